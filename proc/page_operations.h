// The fixed page operations: one row per operation that the editor's menu items and buttons
// run on every selected page (by the tag they carry), the shell applies, and vellumo-cli convert
// offers as an option. Each row says what the operation does to a processing object, with the
// arguments the editor uses (the view's background, its undo state).
//
// Entry points: TPageOperationTag, VlPageOperations (the table), VlPageOperationByTag.
#pragma once

#include <cstdint>
#include <span>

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

struct TPageOperationRow {
  TPageOperationTag tag;
  // vellumo-cli convert: the option that runs it ("--negative"), and the value that chooses it
  // when the option takes one ("h" of "--flip h"); null option for the quarter and half turns,
  // which convert's --rotate makes from its angle.
  const char* option;
  const char* value;
  const char* help;  // what the option does, for convert --help
  void (*apply)(TVlProc& proc);
};

// Every operation, in tag order from poRotateLeft (poNone has no row).
std::span<const TPageOperationRow> VlPageOperations();
// The row of `tag`, or null for poNone and unknown tags.
const TPageOperationRow* VlPageOperationByTag(int tag);
