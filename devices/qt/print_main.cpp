// vellumo-print: the print command of vellumo-cli (see devices/print_options.h), on Qt Print
// Support. Pages are read from their files one at a time while the job runs.
#include <QGuiApplication>
#include <QPageSize>
#include <cstdio>
#include <cstdlib>

#include "devices/print_options.h"
#include "devices/qt/qt_printer.h"
#include "imaging/io/vlio.h"

namespace {

// Writes every failure message to standard error under the command's prefix. The caller picks the
// exit code: 2 for bad options or an unfitting page list, 1 for unreadable input or a failed job.
void Error(const std::string& message) {
  std::fprintf(stderr, "vellumo-cli: print: %s\n", message.c_str());
}

struct PageRef {
  std::string file;
  std::int32_t index;
};

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is left out, so only the options and file names reach the parser.
  std::vector<std::string> args(argv + 1, argv + argc);
  TPrintCommandOptions options;
  std::string error;
  if (!VlParsePrintOptions(args, options, error)) {
    Error(error);
    std::fprintf(stderr, "usage: vellumo-cli\n%s\n", kPrintUsage);
    return 2;
  }
  // Printing needs no window: without a display the offscreen platform does.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The application object is built after the platform choice above so that choice takes effect,
  // and before the printer, which needs it.
  QGuiApplication app(argc, argv);

  // Every page of every file, counted without decoding.
  std::vector<PageRef> all;
  for (const std::string& file : options.files) {
    TVlIO io;
    io.ReadFileParams(file);
    // An aborted read or a file type of 0 counts as unreadable and stops the whole command before
    // anything is printed.
    if (io.aborting || io.Params().fileType == 0) {
      Error(file + ": cannot be read" +
            (io.LastFailure().ok() ? std::string() : std::string(" (") + io.LastFailure().reason + ")"));
      return 1;
    }
    // Each file adds one entry per image, and at least one even when it reports no count. For
    // example, a three-image file followed by a file with count 0 gives four entries, numbered 0
    // to 3 across both files.
    const std::int32_t count = std::max(1, io.Params().imageCount);
    for (std::int32_t k = 0; k < count; ++k) all.push_back({file, k});
  }
  std::vector<std::int32_t> chosen;
  // The page list is checked against the combined count of all files, so the chosen numbers index
  // `all` and not a single file.
  if (!VlParsePageList(options.pages, std::int32_t(all.size()), chosen)) {
    Error("--pages '" + options.pages + "' does not fit " + std::to_string(all.size()) + " pages");
    return 2;
  }

  TQtPrinter printer;
  // A PDF target wins over a named printer when both are given.
  if (!options.pdfFile.empty()) {
    printer.SetPdfOutput(options.pdfFile);
  } else if (!options.printer.empty()) {
    if (!printer.SelectPrinter(options.printer)) {
      Error("no printer named '" + options.printer + "'");
      return 1;
    }
  } else if (printer.Printer().outputFormat() != QPrinter::NativeFormat) {
    Error("no default printer (name one with --printer, or print into a file with --to-pdf)");
    return 1;
  }
  // The height is used only together with a positive width. Both are in inches, and ExactMatch
  // keeps Qt from replacing the size with a nearby standard one.
  if (options.paperWidth > 0)
    printer.Printer().setPageSize(
        QPageSize(QSizeF(options.paperWidth, options.paperHeight), QPageSize::Inch, QString(), QPageSize::ExactMatch));
  if (options.dpi > 0)
    printer.Printer().setResolution(options.dpi);

  // One reader serves every page. It is declared outside the page source so the source can reuse
  // it by reference across calls.
  TVlIO io;
  const TPrintPageSource source = [&](std::int32_t index, TVlBitmap& image, double& resX, double& resY) {
    // `index` is one of the numbers from `chosen`, so it selects a file and an image within that
    // file.
    const PageRef& ref = all[std::size_t(index)];
    io.SetTargetBitmap(&image);
    io.Params().SetImageIndex(ref.index);
    try {
      io.LoadImageFile(ref.file);
    } catch (const std::exception& e) {
      Error(e.what());
      return false;
    }
    // An aborted load still counts as a page when it left pixels in the bitmap; only an empty
    // result fails.
    if (io.aborting && image.IsEmpty()) {
      Error(ref.file + ": page " + std::to_string(ref.index + 1) + " cannot be read");
      return false;
    }
    // The page's own resolution is passed back for the layout.
    resX = io.Params().dpiX;
    resY = io.Params().dpiY;
    return true;
  };
  const std::string title = options.files.front() + " Vellumo";
  TVlStatus s = VlPrintJob(printer, title, chosen, source, options.layout, options.filter);
  // After the job the reader no longer refers to the bitmap last given to the page source.
  io.SetTargetBitmap(nullptr);
  if (!s.ok()) {
    Error(s.reason);
    return 1;
  }
  return 0;
}
