// The scan command ("扫描(&A)...", toolbar "扫描"): choose a scanner, scan, and append what came
// as new pages.
//
//   SelectScanSource  lists the scanners off the GUI thread (network backends can take
//                     seconds) and shows the source chooser; the chosen device's unique name
//                     is remembered for the run
//   AcquirePages      opens the remembered scanner (none chosen: the default device), sends
//                     the settings that are set, shows the scanner's options dialog (unless
//                     showUI is off), then transfers on a worker thread with the window busy,
//                     the progress shown and the transfer window's cancel button polled. A
//                     scanner whose source is a document feeder scans every sheet until the
//                     feeder is empty. Each page is appended at the end of the page list as it
//                     arrives (it becomes the current page) with its parameter record; the last
//                     one is shown
//   Scan              SelectScanSource; if a source was chosen, AcquirePages
// Nothing is reported to the user: a library that cannot be initialised, a scanner that does
// not open, a cancelled dialog or transfer, a failed transfer all just add no page (pages a
// feeder delivered before a cancel or a failure stay).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/scanner.h"

class TVlShell;

// The scan command's own questions (the program shows Qt dialogs, tests answer from scripts).
class TScanPrompter {
 public:
  virtual ~TScanPrompter() = default;
  // The source chooser over `devices` (shown by vendor and model), preset with `name` when it
  // is one of them. True when the user chose one; its unique name is then in `name`.
  virtual bool ChooseScanSource(const std::vector<TVlScanDevice>& devices, std::string& name) = 0;
  // The scanner's options dialog, built from its option descriptors; changes go to the open
  // scanner at once. True to scan, false when cancelled.
  virtual bool ScanOptionsDialog(TVlScanner& scanner) = 0;
  // The transfer window with its cancel button, shown while pages come in.
  virtual void BeginScanTransfer() {}
  // Polled on the GUI thread during the transfer: true once the user asked to stop.
  virtual bool ScanCancelRequested() { return false; }
  virtual void EndScanTransfer() {}
};

// What scanning keeps for the run.
struct TScanParameters {
  bool showUI = true;          // show the scanner's options dialog before the transfer
  std::string selectedSource;  // unique device name; empty: the default device
  TVlScanSettings settings;    // sent to the scanner before the options dialog, when set
};

bool SelectScanSource(TVlShell& shell, TScanPrompter& prompter, TScanParameters& parameters);
// The number of pages appended.
std::int32_t AcquirePages(TVlShell& shell, TScanPrompter& prompter, TScanParameters& parameters);
std::int32_t Scan(TVlShell& shell, TScanPrompter& prompter, TScanParameters& parameters);
