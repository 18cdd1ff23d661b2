// The main window's Scan command (menu "扫描(&A)...", toolbar "扫描"), run by the shell
// (app/shell/scan.h) with the dialogs of app/gui/scanforms.h.
#include "app/gui/mainform.h"
#include "app/gui/scanforms.h"
#include "app/shell/scan.h"

void TMainForm::mnScanClick() {
  // The chosen source and the scan settings are kept for the run.
  static TScanParameters parameters;
  TQtScanPrompter prompter(this);
  Scan(*shell_, prompter, parameters);
}
