/*
 * Holds one fixed table row per page operation, pairing its tag with its command-line option,
 * option value, help text and a function that runs it on a processing object. Lookup by tag is a
 * linear scan of the same table.
 */
#include "proc/page_operations.h"

#include "proc/proc.h"

namespace {

// Rows stay in tag order 1 to 12; the rotations pass 90 for counter-clockwise and -90 for
// clockwise, and Flip takes 1 for top-bottom and 0 for left-right.
constexpr TPageOperationRow kRows[] = {
    {poRotateLeft, nullptr, nullptr, "turn a quarter counter-clockwise", [](TVlProc& p) { p.Rotate(true, -1, 90); }},
    {poRotate180, nullptr, nullptr, "turn half round", [](TVlProc& p) { p.Rotate(true, -1, 180); }},
    {poRotateRight, nullptr, nullptr, "turn a quarter clockwise", [](TVlProc& p) { p.Rotate(true, -1, -90); }},
    {poFlipVertical, "--flip", "v", "mirror top-bottom", [](TVlProc& p) { p.Flip(1); }},
    {poFlipHorizontal, "--flip", "h", "mirror left-right", [](TVlProc& p) { p.Flip(0); }},
    {poNegative, "--negative", nullptr, "invert the page", [](TVlProc& p) { p.Negative(); }},
    {poAutoContrast, "--autocontrast", nullptr, "stretch between the histogram's black and white points",
     [](TVlProc& p) { p.AutoContrast(); }},
    {poSharpen, "--sharpen", nullptr, "sharpen along edges", [](TVlProc& p) { p.AutoSharp(68, 0.035); }},
    {poTrimBorders, "--trim", nullptr, "crop the scanner's borders", [](TVlProc& p) { p.TrimBorders(6); }},
    {poWhiteBalance, "--whiten", nullptr, "make the paper background white",
     [](TVlProc& p) { p.WhiteBalance_AutoWhite(); }},
    {poConvertBW, "--bw", nullptr, "black and white by Floyd-Steinberg error diffusion",
     [](TVlProc& p) { p.ConvertToBW_FloyedSteinberg(); }},
    {poConvertGray, "--gray", nullptr, "colour pages to gray", [](TVlProc& p) { p.ConvertToGray(); }},
};

}  // namespace

// The span views the static table, so it stays valid for the whole run of the program.
std::span<const TPageOperationRow> VlPageOperations() {
  return kRows;
}

// No row carries poNone, so tag 0 and any tag above 12 fall through to null.
const TPageOperationRow* VlPageOperationByTag(int tag) {
  for (const TPageOperationRow& row : kRows)
    if (row.tag == tag)
      return &row;
  return nullptr;
}
