// The page editing commands' tags and the resize routine.
//
// Entry points: TPageOperationTag (proc/page_operations.h: the numbers that menu items and
// buttons carry as their tag, and what each runs), ResizeViewImage (the size rule applied to a
// view's image). The commands themselves are members of TVlShell (RunPageOperation,
// ApplyPageOperation, ResizePages, CorrectPages in edit_commands.cpp).
#pragma once

#include <cstdint>

#include "proc/page_operations.h"

class TShellHost;
class TVlProc;

inline constexpr const char* kSelectPagesFirst = "在使用本功能前，请先选定需要进行处理的页面。";

// Resizes the image of `view` (a processing object) by the size rule of the resize command
// (VlResizeViewSize: side 0 longer, 1 shorter, 2 horizontal, 3 vertical; applyOption 0 always,
// 1 only shrink, 2 only enlarge) with the filter of item `filterIndex` of the dialog's list,
// under the hourglass cursor. Returns false when the size rule leaves the image alone (no
// resampling, no undo record).
bool ResizeViewImage(TVlProc& view, TShellHost& host, int side, int applyOption, std::int32_t targetHeight,
                     std::int32_t targetWidth, int filterIndex);
