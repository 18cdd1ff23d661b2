// TMainForm's page editing commands over the selected pages: the items and buttons that carry
// an operation tag, Resize and Deskew. The shell runs them (app/shell/edit_commands.cpp).
#include <QAction>
#include <QApplication>

#include "app/gui/mainform.h"
#include "app/shell/edit_commands.h"

namespace {

// Every menu item and button that runs a fixed operation (its tag is the action's data).
const char* const kTaggedActions[] = {
    "mnRotateLeft",   "mnRotateRight",  "mnRotate180", "mnFlipVertical", "mnFlipHorizontal",
    "pmRotateLeft",   "pmRotateRight",  "pmRotate180", "pmFlipVertical", "pmFlipHorizontal",
    "mnTrimBorders",  "mnWhiteBalance", "mnConvertBW", "mnConvertGray",  "mnNegative",
    "mnAutoContrast", "mnSharpen",      "sbNegative",  "sbAutoContrast",
};

}  // namespace

void TMainForm::ConnectEditCommands() {
  for (const char* name : kTaggedActions) Connect(QString::fromLatin1(name), &TMainForm::sbRotate1Click);
  Connect(QStringLiteral("mnResize"), &TMainForm::sbResizeClick);
  Connect(QStringLiteral("sbResize"), &TMainForm::sbResizeClick);
  Connect(QStringLiteral("mnCorrect"), &TMainForm::sbCorrectClick);
  Connect(QStringLiteral("sbCorrect"), &TMainForm::sbCorrectClick);
}

void TMainForm::sbRotate1Click() {
  auto* a = qobject_cast<QAction*>(sender());
  shell_->RunPageOperation(a && a->data().isValid() ? a->data().toInt() : poNone);
}

void TMainForm::sbResizeClick() {
  shell_->ResizePages();
}

void TMainForm::sbCorrectClick() {
  shell_->CorrectPages();
}

void TMainForm::ShowWaitCursor(bool on) {
  if (on)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}
