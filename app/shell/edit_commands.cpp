// The editing commands over the selected pages: each page is shown in the view, the operation
// runs on the view's image through the view's processing object (which records its own undo
// state), and the view's image is stored back into the page. Showing the next page forgets the
// history of the previous one, so after a run over several pages only the last page's last
// step can be undone.
#include "app/shell/edit_commands.h"

#include <exception>
#include <new>

#include "app/shell/edit_settings.h"
#include "app/shell/ini.h"
#include "app/shell/page_loop.h"
#include "app/shell/shell.h"
#include "proc/resample.h"
#include "proc/skew.h"

bool ResizeViewImage(TVlProc& view, TShellHost& host, int side, int applyOption, std::int32_t targetHeight,
                     std::int32_t targetWidth, int filterIndex) {
  const TVlBitmap* image = view.Image();
  std::int32_t w = 0, h = 0;
  if (!image || !VlResizeViewSize(image->Width(), image->Height(), side, applyOption, targetHeight, targetWidth, w, h))
    return false;
  TWaitCursor hourglass(host);
  view.Resample(w, h, VlResizeDialogFilter(filterIndex));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Commands

namespace {

constexpr const char* kNotStored = "页面图像无法写入页面列表。";
constexpr const char* kNoMemory = "内存不足。";  // std::bad_alloc

}  // namespace

void TVlShell::EditSelectedPages(const std::function<const char*(std::int32_t index)>& edit) {
  const std::vector<std::int32_t> pages = store_->Selection();
  const auto total = static_cast<std::int32_t>(pages.size());
  std::int32_t failedPage = -1;
  std::string reason;
  bool cancelled = false;
  std::int32_t done = 0;
  {
    TPageLoop loop(*this, total);
    for (const std::int32_t index : pages) {
      try {
        if (!loop.BeginPage())
          break;
        LoadViewPage(index);
        if (const char* failure = edit(index))
          reason = failure;
      } catch (const std::bad_alloc&) {
        reason = kNoMemory;
      } catch (const std::exception& e) {
        reason = e.what();
      }
      if (!reason.empty()) {
        failedPage = index;
        break;
      }
      loop.EndPage();
      if (loop.RepaintDue()) {
        host_.ViewImageChanged(true);
        host_.RefreshStatus();
      }
    }
    cancelled = loop.Cancelled();
    done = loop.Done();
    // The view shows the last page worked on (EndBusy refreshes the status).
    host_.ViewImageChanged(true);
  }
  host_.UpdateUndoButtons();
  if (failedPage >= 0)
    prompter_.MessageBox(TMsgKind::error,
                         "处理第 " + std::to_string(failedPage + 1) + " 页时出错，其后的页面未处理：\n" + reason, mbOK);
  else if (cancelled)
    prompter_.MessageBox(TMsgKind::information, CancelledPagesText(done, total), mbOK);
}

void TVlShell::RunPageOperation(int tag) {
  if (CheckPageSelection(kSelectPagesFirst))
    return;
  EditSelectedPages([this, tag](std::int32_t index) {
    RunOperation(tag);
    return StorePage(index) ? nullptr : kNotStored;
  });
}

bool TVlShell::ApplyPageOperation(int tag, std::int32_t index) {
  RunOperation(tag);
  const bool stored = StorePage(index);
  host_.RefreshStatus();
  return stored;
}

void TVlShell::RunOperation(int tag) {
  if (const TPageOperationRow* op = VlPageOperationByTag(tag))
    op->apply(proc_);  // poNone and unknown tags: the page is only stored back
}

void TVlShell::ResizePages() {
  if (CheckPageSelection(""))
    return;
  TVlIniFile ini(iniPath_);
  TResizeSettings s;
  s.Load(ini);
  if (!prompter_.ResizeDialog(s))
    return;
  s.Save(ini);
  (void)ini.UpdateFile();  // a settings file that cannot be written is not reported
  EditSelectedPages([this, &s](std::int32_t index) {
    ResizeViewImage(proc_, host_, s.whichSide, s.applyOption, s.toSize, s.toSize, s.sampleMethod);
    return StorePage(index) ? nullptr : kNotStored;
  });
}

void TVlShell::CorrectPages() {
  if (CheckPageSelection(""))
    return;
  TVlIniFile ini(iniPath_);
  TCorrectSettings s;
  s.Load(ini);
  bool noMorePrompt = false;
  if (!deskewPromptSuppressed && !prompter_.CorrectDialog(s, noMorePrompt))
    return;
  s.Save(ini);
  (void)ini.UpdateFile();
  if (noMorePrompt)
    deskewPromptSuppressed = true;

  // The angle is found on a copy reduced to at most 1280 pixels on its longer side; the full
  // page is then corrected.
  const double step = PrecisionStep(s.precision);
  EditSelectedPages([&](std::int32_t index) {
    if (!view_.image.IsEmpty())
      proc_.RotateAndCrop(VlPageSkewAngle(view_.image, s.range, step));
    return StorePage(index) ? nullptr : kNotStored;
  });
}
