// The main window's print commands, forwarded to the shell (app/shell/print_commands.h).
#include "app/gui/mainform.h"
#include "app/shell/print_commands.h"
#include "devices/qt/qt_printer.h"

// Made on the first print command and kept in printer_, so every later print command reuses the
// same printer object.
TQtPrinter& TMainForm::Printer() {
  if (!printer_)
    printer_ = std::make_unique<TQtPrinter>();
  return *printer_;
}

void TMainForm::ConnectPrintCommands() {
  if (QAction* a = ActionByName(QStringLiteral("mnPrintCurrent")))
    connect(a, &QAction::triggered, this, [this] { PrintCurrentPage(*shell_, Printer()); });
  // The menu item and the toolbar button both print all pages; a name with no action is skipped.
  for (const QString& name : {QStringLiteral("mnPrintAll"), QStringLiteral("sbPrint")})
    if (QAction* a = ActionByName(name))
      connect(a, &QAction::triggered, this, [this] { PrintAllPages(*shell_, Printer()); });
}
