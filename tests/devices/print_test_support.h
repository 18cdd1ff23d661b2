// A printer that records what it was asked to draw, for the printing tests.
#pragma once

#include <string>
#include <vector>

#include "devices/print_layout.h"

class TRecordingPrinter : public TVlPrinter {
 public:
  struct Draw {
    std::int32_t sheet;
    TPrintRect rect;
    TVlPixelFormat format;
    std::int32_t width, height;
    std::vector<std::uint8_t> firstRow;  // the drawn image's first row, as stored
  };
  TPrintDevice device{300, 300, 2550, 3300};  // Letter at 300 dpi, whole sheet printable
  std::vector<std::string> log;               // "begin TITLE", "new", "end", "abort", "refresh"
  std::vector<Draw> draws;
  std::int32_t sheet = 0;
  bool beginOk = true;

  TPrintDevice Device() override { return device; }
  void DrawImage(TVlBitmap& image, const TPrintRect& target) override {
    Draw d{sheet, target, image.PixelFormat(), image.Width(), image.Height(), {}};
    const std::uint8_t* row = image.RowPointer(0);
    d.firstRow.assign(row, row + image.RowLength());
    draws.push_back(std::move(d));
  }
  void Refresh() override { log.push_back("refresh"); }
  bool BeginDoc(const std::string& title) override {
    log.push_back("begin " + title);
    sheet = 0;
    return beginOk;
  }
  bool NewPage() override {
    log.push_back("new");
    ++sheet;
    return true;
  }
  bool EndDoc() override {
    log.push_back("end");
    return true;
  }
  void Abort() override { log.push_back("abort"); }
};
