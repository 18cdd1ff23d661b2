// The options of `vellumo-cli print` (run by vellumo-print), parsed by CLI11 without Qt.
//
//   vellumo-cli print [--printer NAME] [--to-pdf OUT.pdf] [--size-mode normal|fit|stretch|specified]
//                     [--size W,H] [--position tl|t|tr|l|c|r|bl|b|br] [--margins T,L,R,B]
//                     [--gamma G] [--pages LIST] [--paper a4|letter|legal|a3|WxH] [--dpi N]
//                     [--filter NAME|none] FILE...
//
// Lengths are inches. LIST is 1-based page numbers and ranges over all pages of all files in
// order ("1,3-5"). --dpi sets the printer's resolution, --paper the sheet (WxH in inches).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/print_layout.h"

struct TPrintCommandOptions {
  std::string printer;
  std::string pdfFile;
  TPrintLayout layout;
  std::string pages;                       // empty: all
  std::string paper;                       // empty: the printer's
  double paperWidth = 0, paperHeight = 0;  // inches, from --paper
  std::int32_t dpi = 0;                    // 0: the printer's
  TResampleFilter filter = rfFastLinear;
  std::vector<std::string> files;
};

// False with `error` set when an option or its value is not understood.
bool VlParsePrintOptions(const std::vector<std::string>& args, TPrintCommandOptions& options, std::string& error);
// The 0-based pages a LIST chooses out of `count` ("1,3-5"; empty: all), in the list's order.
// False when an entry is not a number or range within 1..count.
bool VlParsePageList(const std::string& list, std::int32_t count, std::vector<std::int32_t>& pages);
// Position names: tl t tr l c r bl b br -> horizontal and vertical (0, 1, 2).
bool VlParsePrintPosition(const std::string& name, int& horizontal, int& vertical);

inline constexpr const char* kPrintUsage =
    "  print [--printer NAME] [--to-pdf OUT.pdf] [--size-mode normal|fit|stretch|specified]\n"
    "        [--size W,H] [--position tl|t|tr|l|c|r|bl|b|br] [--margins T,L,R,B] [--gamma G]\n"
    "        [--pages LIST] [--paper a4|letter|legal|a3|WxH] [--dpi N] [--filter NAME|none] FILE...\n"
    "                                  every page of the files, one per sheet, in one job";
