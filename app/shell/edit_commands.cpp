// The editing commands over the selected pages: each page is shown in the view, the operation
// runs on the view's image through the view's processing object (which records its own undo
// state), and the view's image is stored back into the page. Showing the next page forgets the
// history of the previous one, so after a run over several pages only the last page's last
// step can be undone.
#include "app/shell/edit_commands.h"

#include <exception>
#include <new>

#include "app/shell/shell.h"

// ---------------------------------------------------------------------------------------------
// Commands

void TVlShell::EditSelectedPages(const std::function<bool(std::int32_t index)>& edit) {
  const std::vector<std::int32_t> pages = store_->Selection();
  std::int32_t failedPage = -1;
  std::string reason;
  {
    TBusyGuard busy(host_);
    for (const std::int32_t index : pages) {
      try {
        ShowPage(index);
        if (!edit(index))
          reason = "页面图像无法写入页面列表。";
      } catch (const std::bad_alloc&) {
        reason = "内存不足。";
      } catch (const std::exception& e) {
        reason = e.what();
      }
      if (!reason.empty()) {
        failedPage = index;
        break;
      }
    }
  }
  if (failedPage >= 0)
    prompter_.MessageBox(TMsgKind::error,
                         "处理第 " + std::to_string(failedPage + 1) + " 页时出错，其后的页面未处理：\n" + reason, mbOK);
}

void TVlShell::RunPageOperation(int tag) {
  if (CheckPageSelection(kSelectPagesFirst))
    return;
  EditSelectedPages([this, tag](std::int32_t index) { return ApplyPageOperation(tag, index); });
}

bool TVlShell::ApplyPageOperation(int tag, std::int32_t index) {
  switch (tag) {
    case poRotateLeft:
      proc_.Rotate(true, -1, 90);
      break;
    case poRotate180:
      proc_.Rotate(true, -1, 180);
      break;
    case poRotateRight:
      proc_.Rotate(true, -1, -90);
      break;
    case poFlipVertical:
      proc_.Flip(1);
      break;
    case poFlipHorizontal:
      proc_.Flip(0);
      break;
    case poNegative:
      proc_.Negative();
      break;
    case poAutoContrast:
      proc_.AutoContrast();
      break;
    case poSharpen:
      proc_.AutoSharp(68, 0.035);
      break;
    case poTrimBorders:
      proc_.TrimBorders(6);
      break;
    case poWhiteBalance:
      proc_.WhiteBalance_AutoWhite();
      break;
    case poConvertBW:
      proc_.ConvertToBW_FloyedSteinberg();
      break;
    case poConvertGray:
      proc_.ConvertToGray();
      break;
    default:  // poNone and unknown tags: the page is only stored back
      break;
  }
  const bool stored = StorePage(index);
  host_.RefreshStatus();
  return stored;
}
