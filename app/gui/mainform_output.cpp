// The main window's Save as and Export commands, forwarded to the shell (app/shell/save_export.h).
#include "app/gui/mainform.h"
#include "app/shell/save_export.h"

void TMainForm::sbSaveAsClick() {
  SaveAs(*shell_);
}

void TMainForm::sbExportPageClick() {
  ExportSelectedPages(*shell_);
}

void TMainForm::mnExportAllClick() {
  ExportAllPages(*shell_);
}
