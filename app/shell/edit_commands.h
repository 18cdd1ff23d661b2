// The page editing commands' tags and the resize routine.
//
// Entry points: TPageOperationTag (the numbers that menu items and buttons carry as their tag),
// ResizeViewImage (the size rule applied to a view's image). The commands themselves are
// members of TVlShell (RunPageOperation, ApplyPageOperation, ResizePages, CorrectPages in
// edit_commands.cpp).
#pragma once

#include <cstdint>

class TShellHost;
class TVlProc;

// Tags of the commands that run one fixed operation on every selected page.
enum TPageOperationTag : std::uint8_t {
  poNone = 0,            // the page is only stored back
  poRotateLeft = 1,      // "左转90度(&A)": a quarter turn counter-clockwise
  poRotate180 = 2,       // "转动180度(&B)"
  poRotateRight = 3,     // "右转90度(&C)": a quarter turn clockwise
  poFlipVertical = 4,    // "垂直翻转(&V)": top-bottom mirror
  poFlipHorizontal = 5,  // "水平翻转(&H)": left-right mirror
  poNegative = 6,        // "反色(&I)"
  poAutoContrast = 7,    // "自动对比度(&E)"
  poSharpen = 8,         // "锐化(&S)"
  poTrimBorders = 9,     // "裁边(&C)"
  poWhiteBalance = 10,   // "白纸底色校正(&W)"
  poConvertBW = 11,      // "转为黑白图(&B)"
  poConvertGray = 12,    // "转为灰阶色(&G)"
};

inline constexpr const char* kSelectPagesFirst = "在使用本功能前，请先选定需要进行处理的页面。";

// Resizes the image of `view` (a processing object) by the size rule of the resize command
// (VlResizeViewSize: side 0 longer, 1 shorter, 2 horizontal, 3 vertical; applyOption 0 always,
// 1 only shrink, 2 only enlarge) with the filter of item `filterIndex` of the dialog's list,
// under the hourglass cursor. Returns false when the size rule leaves the image alone (no
// resampling, no undo record).
bool ResizeViewImage(TVlProc& view, TShellHost& host, int side, int applyOption, std::int32_t targetHeight,
                     std::int32_t targetWidth, int filterIndex);
