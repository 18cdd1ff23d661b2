// The print commands; see print_commands.h.
#include "app/shell/print_commands.h"

#include "app/shell/page_loop.h"
#include "app/shell/shell.h"

namespace {

// The resolution of page `index` from its record, 0 (unknown) when the record has none.
void PageResolution(TVlShell& shell, std::int32_t index, double& resX, double& resY) {
  // Both are zeroed first, so a negative index or a missing record gives 0.
  resX = resY = 0;
  if (const TIOParamsVals* params = index >= 0 ? shell.Store().PageParams(index) : nullptr) {
    resX = params->dpiX;
    resY = params->dpiY;
  }
}

// A failed job is reported to the user.
bool Report(TVlShell& shell, const TVlStatus& s) {
  if (!s.ok()) {
    shell.Prompter().MessageBox(TMsgKind::error, std::string(kPrintFailedMessage) + s.reason, mbOK);
    return false;
  }
  return true;
}

bool SendJob(TVlShell& shell, const std::function<TVlStatus()>& job) {
  TVlStatus s;
  {
    // The wait cursor is scoped to the job, so it is gone before any error box.
    TWaitCursor wait(shell.Host());
    s = job();
  }
  return Report(shell, s);
}

}  // namespace

// Example: index 0 gives "Image 1".
std::string PrintPageCaption(std::int32_t index) {
  return "Image " + std::to_string(index + 1);
}

bool PrintCurrentPage(TVlShell& shell, TVlPrinter& printer) {
  TShellView& view = shell.View();
  TVlBitmap& image = view.image;
  // Nothing is printed when the store is empty, the image is empty, or both sides are under 2
  // pixels; a 1 x 5 image still passes.
  if (shell.Store().PageCount() == 0 || image.IsEmpty() || (image.Width() < 2 && image.Height() < 2))
    return false;
  // The view's resolution: the shown page's record, else the view's own.
  double resX, resY;
  PageResolution(shell, shell.ShownPage(), resX, resY);
  // With no shown page, the view's dpi replaces the record's values.
  if (shell.ShownPage() < 0)
    resX = resY = view.dpi;
  // A resolution of 1 or less falls back to the view's dpi for the default size. Example: 2480
  // pixels at 300 dpi gives 8.27 inches.
  const double sizeX = resX > 1 ? resX : view.dpi, sizeY = resY > 1 ? resY : view.dpi;

  printer.Refresh();
  TPrintPreviewRecord& record = view.printPreview;
  TPrintDialogRequest request;
  request.layout = record.layout;
  // The negated test also replaces zero, negative and NaN widths from the record.
  if (!(request.layout.specifiedWidth > 0))
    request.layout.specifiedWidth = image.Width() / sizeX;
  if (!(request.layout.specifiedHeight > 0))
    request.layout.specifiedHeight = image.Height() / sizeY;
  request.printer = &printer;
  request.pageCount = 1;
  request.pages = {0};
  // The page index is ignored: the single page is always the view's image with the resolution
  // worked out above.
  request.loadPage = [&](std::int32_t, TVlBitmap& target, double& rx, double& ry) {
    rx = resX;
    ry = resY;
    return target.AssignImage(image).ok();
  };
  if (!shell.Prompter().PrintDialog(request))
    return false;
  TPrintLayout layout = request.layout;
  // A zero side left by the dialog is set to 0.814.
  if (layout.specifiedWidth == 0)
    layout.specifiedWidth = 0.814;
  if (layout.specifiedHeight == 0)
    layout.specifiedHeight = 0.814;
  // Stored before the job runs, so the next dialog is preset with these values even if printing
  // fails.
  record.layout = layout;
  return SendJob(shell, [&] {
    if (!printer.BeginDoc(std::string()))
      return TVlStatus::IoError("the printer cannot start a job");
    TVlStatus s = VlPrintImage(printer, image, resX, resY, layout, record.filter);
    if (!s.ok()) {
      // A failed print aborts the open document before its status is returned.
      printer.Abort();
      return s;
    }
    return printer.EndDoc() ? TVlStatus::Ok() : TVlStatus::IoError("the print job failed");
  });
}

bool PrintAllPages(TVlShell& shell, TVlPrinter& printer) {
  TVlPageStore& store = shell.Store();
  const std::int32_t count = store.PageCount();
  if (count == 0)
    return false;
  printer.Refresh();
  TPrintDialogRequest request;
  request.multiPage = true;
  request.title = shell.DocumentPath() + " Vellumo";
  request.printer = &printer;
  request.pageCount = count;
  for (std::int32_t i = 0; i < count; ++i) {
    request.captions.push_back(PrintPageCaption(i));
    request.pages.push_back(i);
  }
  // Each page straight from the page store when it is needed, and let go after.
  const TPrintPageSource source = [&shell](std::int32_t index, TVlBitmap& target, double& rx, double& ry) {
    // The index is checked against the store's current count, and a page whose copy fails yields
    // false.
    if (index < 0 || index >= shell.Store().PageCount() || !shell.Store().CopyPageImage(index, target))
      return false;
    PageResolution(shell, index, rx, ry);
    return true;
  };
  request.loadPage = source;
  if (!shell.Prompter().PrintDialog(request))
    return false;
  std::vector<std::int32_t> pages;
  // Out-of-range choices are dropped; if none remain, nothing prints and the result is false.
  for (std::int32_t p : request.pages)
    if (p >= 0 && p < count)
      pages.push_back(p);
  if (pages.empty())
    return false;
  // The pages go through the page loop: "第 n / N 页" in the busy window, and a cancel between
  // two pages withdraws the whole job.
  TVlStatus s;
  std::int32_t done = 0;
  bool cancelled = false;
  {
    TWaitCursor wait(shell.Host());
    TPageLoop loop(shell, std::int32_t(pages.size()));
    const TPrintJobProgress progress = [&loop](std::int32_t position, std::int32_t) {
      while (loop.Done() < position) loop.EndPage();
      return loop.BeginPage();
    };
    s = VlPrintJob(printer, request.title, pages, source, request.layout, rfFastLinear, progress);
    cancelled = loop.Cancelled();
    // A successful job counts every page as done; otherwise the loop's count is used.
    done = s.ok() ? std::int32_t(pages.size()) : loop.Done();
  }
  // A cancel shows its own message in place of the error box and returns false.
  if (cancelled) {
    shell.Prompter().MessageBox(TMsgKind::information, CancelledPrintText(done, std::int32_t(pages.size())), mbOK);
    return false;
  }
  return Report(shell, s);
}
