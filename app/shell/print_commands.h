// The print commands of the main window, without widgets.
//
//   PrintCurrentPage  "打印当前页面(&C)...": the single-page print dialog for the view's image,
//                     preset from the view's print-preview record, which keeps the settings the
//                     user printed with; then one job (title empty) with the page on one sheet.
//   PrintAllPages     "打印全部页面(&A)..." and the toolbar's "打印": the multi-page print dialog
//                     for the page list (nothing when it is empty), from the fixed defaults every
//                     time, pages captioned "Image N"; then one job titled with the document path
//                     and " Vellumo", one sheet per chosen page.
//
// Before either dialog opens the printer is selected again (TVlPrinter::Refresh). The dialogs
// are questions of the prompter (TPrompter::PrintDialog), which also lets the user choose and set
// up the printer. Pages come from the page store one at a time, for the preview and for the job
// alike; no list of page images is ever built. The hourglass shows while a job is sent; a job the
// printer refuses or that fails ends with an error box.
#pragma once

#include "devices/print_layout.h"

class TVlShell;

// True when the user chose to print (and the job was sent).
bool PrintCurrentPage(TVlShell& shell, TVlPrinter& printer);
bool PrintAllPages(TVlShell& shell, TVlPrinter& printer);

// The caption of page `index` (0-based) in the multi-page dialog: "Image 1", "Image 2", ...
std::string PrintPageCaption(std::int32_t index);
// The error box of a job that failed.
inline constexpr const char* kPrintFailedMessage = "打印失败：";
