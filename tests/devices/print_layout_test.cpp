// The layout rule of printing, the gamma table, the strips and the job loop.
#include "devices/print_layout.h"

#include <gtest/gtest.h>

#include <memory>

#include "devices/print_options.h"
#include "print_test_support.h"

namespace {

// Builds a layout from a size mode and a position; every other field keeps its default. The
// nine-positions test shows 0, 1 and 2 as left, centre and right (top, middle and bottom for
// vertical), so the defaults centre the picture.
TPrintLayout Layout(int sizeMode, int horizontal = 1, int vertical = 1) {
  TPrintLayout l;
  l.sizeMode = sizeMode;
  l.horizontal = horizontal;
  l.vertical = vertical;
  return l;
}

// Returns a heap bitmap filled with one value; each test binds a reference to it and keeps the
// pointer alive for the whole test.
std::unique_ptr<TVlBitmap> Filled(std::int32_t w, std::int32_t h, TVlPixelFormat f, double value) {
  auto b = std::make_unique<TVlBitmap>(w, h, f);
  b->FillImage(value);
  return b;
}

}  // namespace

// Normal size at the page's own 300 dpi: 2480 / 300 = 8.267 in and 3508 / 300 = 11.693 in.
// Position (0, 0) puts the corner at the one-inch margin, (300, 300) device pixels. The rect is
// not clipped to the sheet: 300 + 3508 runs past 3300.
TEST(PrintLayout, A4PageAt300DpiNormalSizeTopLeftSitsAtTheMarginCorner) {
  const TPrintDevice letter300{300, 300, 2550, 3300};
  const TPrintPlacement p = VlPrintPlacement(letter300, Layout(0, 0, 0), 2480, 3508, 300, 300);
  EXPECT_NEAR(p.width, 8.27, 0.005);
  EXPECT_NEAR(p.height, 11.69, 0.005);
  EXPECT_DOUBLE_EQ(p.x, 1);
  EXPECT_DOUBLE_EQ(p.y, 1);
  EXPECT_EQ(VlPrintDeviceRect(letter300, p), (TPrintRect{300, 300, 2480, 3508}));
  // At 1200 dpi the same page covers four device pixels per image pixel.
  const TPrintDevice letter1200{1200, 1200, 10200, 13200};
  // One-inch margin is 1200 device pixels, and 2480 × 4 = 9920, 3508 × 4 = 14032.
  EXPECT_EQ(VlPrintRect(letter1200, Layout(0, 0, 0), 2480, 3508, 300, 300), (TPrintRect{1200, 1200, 9920, 14032}));
}

TEST(PrintLayout, FitOnLetterFillsTheWidthAndCentresVertically) {
  const TPrintDevice letter{300, 300, 2550, 3300};
  // Mode 1 fits the picture to the space inside one-inch margins. Width 8.5 − 2 = 6.5 in × 300 =
  // 1950, and 3000 : 2000 gives 1300 high. The sheet's centre is 3300 / 2 = 1650, so the top lands
  // near 1000.
  const TPrintRect r = VlPrintRect(letter, Layout(1), 3000, 2000, 200, 200);
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.width, 1950);  // 6.5 inches
  EXPECT_NEAR(r.height, 1300, 1);
  EXPECT_NEAR(r.top + r.height / 2.0, 1650, 1);  // centre of the sheet
  // Fit ignores the page's own resolution: the same at 72 dpi.
  EXPECT_EQ(VlPrintRect(letter, Layout(1), 3000, 2000, 72, 72), r);
}

TEST(PrintLayout, UnknownResolutionPrintsOnePixelPerDevicePixel) {
  const TPrintDevice dev{600, 600, 5100, 6600};
  // Each of 0, 1 and −5 is treated as an unknown resolution, so the width in device pixels equals
  // the image's pixel count.
  for (double res : {0.0, 1.0, -5.0}) {
    const TPrintRect r = VlPrintRect(dev, Layout(0, 0, 0), 1234, 777, res, res);
    EXPECT_EQ(r.width, 1234) << res;
    EXPECT_EQ(r.height, 777) << res;
  }
}

// Mode 3 ignores the image's own 10 × 10 pixels and 300 dpi; the box is 2.5 × 3 in, which is 250 ×
// 300 at 100 dpi. Horizontal slack is 650 − 250 = 400, so left, centre and right are 100, 300 and
// 500. Vertical slack is 900 − 300 = 600, so the tops are 100, 400 and 700.
TEST(PrintLayout, NinePositionsOfASpecifiedSize) {
  const TPrintDevice dev{100, 100, 850, 1100};  // 8.5 x 11 in
  TPrintLayout l = Layout(3);
  l.specifiedWidth = 2.5;
  l.specifiedHeight = 3;
  // available: 6.5 x 9 inches from (1, 1)
  const struct {
    int h, v;
    TPrintRect expected;
  } cases[] = {
      {0, 0, {100, 100, 250, 300}}, {1, 0, {300, 100, 250, 300}}, {2, 0, {500, 100, 250, 300}},
      {0, 1, {100, 400, 250, 300}}, {1, 1, {300, 400, 250, 300}}, {2, 1, {500, 400, 250, 300}},
      {0, 2, {100, 700, 250, 300}}, {1, 2, {300, 700, 250, 300}}, {2, 2, {500, 700, 250, 300}},
  };
  for (const auto& c : cases) {
    l.horizontal = c.h;
    l.vertical = c.v;
    EXPECT_EQ(VlPrintRect(dev, l, 10, 10, 300, 300), c.expected) << c.h << "," << c.v;
  }
}

TEST(PrintLayout, StretchFillsTheMarginsAndOtherModesPrintNothing) {
  TRecordingPrinter printer;
  printer.device = {100, 100, 850, 1100};
  TPrintLayout l = Layout(2);
  l.top = 0.5;
  l.left = 0.25;
  l.right = 0.75;
  l.bottom = 1.5;
  // Stretch uses the layout's own margins at 100 dpi: left 0.25 in → 25 and top 0.5 in → 50. The
  // width is 8.5 − 0.25 − 0.75 = 7.5 in → 750, and the height is 11 − 0.5 − 1.5 = 9 in → 900.
  EXPECT_EQ(VlPrintRect(printer.device, l, 10, 500, 300, 300), (TPrintRect{25, 50, 750, 900}));
  auto pagePtr = Filled(20, 20, vl8g, 0);
  TVlBitmap& page = *pagePtr;
  // Unknown size modes give an empty rect. Printing with one still reports success but draws
  // nothing, which the check on draws after the loop confirms.
  for (int mode : {4, -1, 99}) {
    l.sizeMode = mode;
    EXPECT_TRUE(VlPrintRect(printer.device, l, 20, 20, 300, 300).Empty());
    ASSERT_TRUE(VlPrintImage(printer, page, 300, 300, l).ok());
  }
  EXPECT_TRUE(printer.draws.empty());
}

TEST(PrintLayout, GammaTable) {
  // The table raises to the power 1 / gamma: sqrt(64 / 255) × 255 = 127.75, which rounds to 128.
  // The ends 0 and 255 stay fixed.
  const auto two = VlPrintGammaTable(2);
  EXPECT_EQ(two[64], 128);
  EXPECT_EQ(two[0], 0);
  EXPECT_EQ(two[255], 255);
  const auto one = VlPrintGammaTable(1);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(one[v], v);
  // Gammas of 1, 0 and negative values do not apply, so no table is used for them.
  EXPECT_FALSE(VlPrintGammaApplies(1));
  EXPECT_FALSE(VlPrintGammaApplies(0));
  EXPECT_FALSE(VlPrintGammaApplies(-2));
  EXPECT_TRUE(VlPrintGammaApplies(0.5));
  EXPECT_EQ(VlPrintGammaTable(0.5)[128], 64);  // (128/255)^2 * 255 = 64.25
}

// The limit is 41943040 bytes (40 MiB). 15300 × 2741 = 41937300 fits, while one more row would
// pass the limit. 4096 × 10240 equals the limit exactly, so 10241 rows are cut back to 10240.
TEST(PrintLayout, StripHeightKeepsEveryStripUnder40MiB) {
  const struct {
    std::int64_t rowBytes;
    std::int32_t height, expected;
  } cases[] = {
      {15300, 1000, 1000},   // fits whole
      {15300, 6600, 2741},   // 41943040 / 15300
      {41943040, 10, 1},     // one row is the limit
      {50000000, 10, 1},     // a row above the limit still prints, a row at a time
      {4096, 10240, 10240},  // exactly the limit
      {4096, 10241, 10240},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VlPrintStripHeight(c.rowBytes, c.height), c.expected) << c.rowBytes << " x " << c.height;
}

TEST(PrintRender, NarrowerDeviceGetsResampledPixelsWithGammaInStrips) {
  TRecordingPrinter printer;  // 300 dpi
  auto pagePtr = Filled(600, 400, vl24RGB, double(0x404040));
  TVlBitmap& page = *pagePtr;  // 64, 64, 64 at 600 dpi
  TPrintLayout l = Layout(0, 0, 0);
  l.gamma = 2;
  // The 600 × 400 page at 600 dpi is 1 × 0.667 in, which is 300 × 200 pixels on the 300 dpi device
  // at the (300, 300) margin corner. The page is resampled down to that size, then gamma 2 lifts
  // 64 to 128 in each byte, including the last pixel's third byte.
  ASSERT_TRUE(VlPrintImage(printer, page, 600, 600, l).ok());
  ASSERT_EQ(printer.draws.size(), 1u);
  const auto& d = printer.draws[0];
  EXPECT_EQ(d.rect, (TPrintRect{300, 300, 300, 200}));
  EXPECT_EQ(d.width, 300);  // one image pixel per device pixel
  EXPECT_EQ(d.height, 200);
  EXPECT_EQ(d.format, vl24RGB);
  EXPECT_EQ(d.firstRow[0], 128);
  EXPECT_EQ(d.firstRow[3 * 299 + 2], 128);
  EXPECT_EQ(page.RowPointer(0)[0], 64);  // the page itself is untouched
}

TEST(PrintRender, OneBitPagesStayOneBitOnlyWithTheProjections) {
  const struct {
    TResampleFilter filter;
    TVlPixelFormat expected;
  } cases[] = {{rfProjectBW, vl1g}, {rfProjectWB, vl1g}, {rfFastLinear, vl24RGB}, {rfLanczos3, vl24RGB}};
  // The 900 × 90 one-bit page at 900 dpi shrinks to 300 pixels wide. Only the two projection
  // filters keep it one bit deep; the other filters draw 24-bit colour.
  for (const auto& c : cases) {
    TRecordingPrinter printer;
    auto pagePtr = Filled(900, 90, vl1g, 1);
    TVlBitmap& page = *pagePtr;
    ASSERT_TRUE(VlPrintImage(printer, page, 900, 900, Layout(0, 0, 0), c.filter).ok());
    ASSERT_EQ(printer.draws.size(), 1u);
    EXPECT_EQ(printer.draws[0].format, c.expected) << int(c.filter);
    EXPECT_EQ(printer.draws[0].width, 300);
  }
}

TEST(PrintRender, GrayPagesArePointSampledInTheirFormat) {
  TRecordingPrinter printer;
  auto pagePtr = Filled(900, 90, vl8g, 64);
  TVlBitmap& page = *pagePtr;
  TPrintLayout l = Layout(0, 0, 0);
  l.gamma = 2;
  // The 8-bit gray page stays vl8g while it is shrunk. Gamma 2 still maps 64 to 128.
  ASSERT_TRUE(VlPrintImage(printer, page, 900, 900, l).ok());
  ASSERT_EQ(printer.draws.size(), 1u);
  EXPECT_EQ(printer.draws[0].format, vl8g);
  EXPECT_EQ(printer.draws[0].firstRow[0], 128);
}

TEST(PrintRender, WiderDeviceStretchesThePageItself) {
  TRecordingPrinter printer;
  printer.device = {1200, 1200, 10200, 13200};
  auto pagePtr = Filled(300, 100, vl8g, 64);
  TVlBitmap& page = *pagePtr;
  TPrintLayout l = Layout(0, 0, 0);
  // At 1200 dpi the device is finer than the 300 dpi page, so the page is drawn at its own 300
  // pixels into 300 × 4 by 100 × 4 device pixels. With gamma 1 it is drawn unchanged; gamma 2
  // draws a changed copy and leaves the page at 64.
  ASSERT_TRUE(VlPrintImage(printer, page, 300, 300, l).ok());
  l.gamma = 2;
  ASSERT_TRUE(VlPrintImage(printer, page, 300, 300, l).ok());
  // No printing filter: the page goes whole even when the device is narrower.
  printer.device = {100, 100, 850, 1100};
  // With rfNone at 100 dpi the whole 300-pixel page is still drawn into 100 × 33 device pixels,
  // since 100 / 300 × 100 = 33.3 is cut to 33.
  ASSERT_TRUE(VlPrintImage(printer, page, 300, 300, Layout(0, 0, 0), rfNone).ok());
  ASSERT_EQ(printer.draws.size(), 3u);
  EXPECT_EQ(printer.draws[0].rect, (TPrintRect{1200, 1200, 1200, 400}));
  EXPECT_EQ(printer.draws[0].width, 300);
  EXPECT_EQ(printer.draws[0].firstRow[0], 64);   // gamma 1: unchanged
  EXPECT_EQ(printer.draws[1].firstRow[0], 128);  // gamma 2 on a copy
  EXPECT_EQ(page.RowPointer(0)[0], 64);
  EXPECT_EQ(printer.draws[2].width, 300);
  EXPECT_EQ(printer.draws[2].rect, (TPrintRect{100, 100, 100, 33}));
}

TEST(PrintJob, OneJobOneSheetPerPageLoadedOneAtATime) {
  TRecordingPrinter printer;
  std::vector<std::int32_t> loaded;
  // The source receives an empty bitmap for each page, in the order the list gives. It allocates
  // 100 + index pixels wide at 100 dpi, so the third sheet (index 2) draws 102 pixels wide
  // unscaled, because the 300 dpi device is finer.
  const TPrintPageSource source = [&](std::int32_t index, TVlBitmap& image, double& rx, double& ry) {
    EXPECT_TRUE(image.IsEmpty()) << "the previous page is let go before the next one loads";
    loaded.push_back(index);
    EXPECT_TRUE(image.AllocateImage(100 + index, 50, vl8g).ok());
    image.FillImage(0);
    rx = ry = 100;
    return true;
  };
  ASSERT_TRUE(VlPrintJob(printer, "doc.tif Vellumo", {0, 2, 1}, source, Layout(0, 0, 0)).ok());
  EXPECT_EQ(loaded, (std::vector<std::int32_t>{0, 2, 1}));
  // One document holds three sheets. NewPage runs only between sheets, giving two "new" entries,
  // and each draw carries the sheet counter the recording printer advanced.
  EXPECT_EQ(printer.log, (std::vector<std::string>{"begin doc.tif Vellumo", "new", "new", "end"}));
  ASSERT_EQ(printer.draws.size(), 3u);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(printer.draws[i].sheet, i);
  EXPECT_EQ(printer.draws[1].width, 102);
}

TEST(PrintJob, AnUnreadablePageAbortsTheJob) {
  TRecordingPrinter printer;
  const TPrintPageSource source = [&](std::int32_t index, TVlBitmap& image, double&, double&) {
    if (index == 1)
      return false;
    EXPECT_TRUE(image.AllocateImage(10, 10, vl8g).ok());
    return true;
  };
  // The source fails on index 1, so the job fails and ends with Abort rather than EndDoc.
  EXPECT_FALSE(VlPrintJob(printer, "t", {0, 1, 2}, source, Layout(1)).ok());
  EXPECT_EQ(printer.log.back(), "abort");
  printer.log.clear();
  // When BeginDoc fails, the job stops at once: no sheet, no abort and no end are logged.
  printer.beginOk = false;
  EXPECT_FALSE(VlPrintJob(printer, "t", {0}, source, Layout(1)).ok());
  EXPECT_EQ(printer.log, (std::vector<std::string>{"begin t"}));
}

TEST(PrintOptions, PageListsAndOptions) {
  std::vector<std::int32_t> pages;
  // An empty list selects every page. Entries are 1-based, turned 0-based and kept in the order
  // written, so "3,1-2" gives 2, 0, 1.
  EXPECT_TRUE(VlParsePageList("", 3, pages));
  EXPECT_EQ(pages, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_TRUE(VlParsePageList("3,1-2", 3, pages));
  EXPECT_EQ(pages, (std::vector<std::int32_t>{2, 0, 1}));
  // Refused lists: page 0, a page beyond the count, a descending range, a non-digit, a trailing
  // comma, a leading dash, an open range, and a number too large for the parser.
  for (const char* bad : {"0", "4", "2-1", "a", "1,", "-3", "1-", "99999999999999"})
    EXPECT_FALSE(VlParsePageList(bad, 3, pages)) << bad;

  TPrintCommandOptions o;
  std::string error;
  // "br" sets both horizontal and vertical to 2. The margins read top, left, right, bottom, so 0.5
  // is top, 0.25 is left and 2 is bottom. Arguments after the options become the file list.
  ASSERT_TRUE(VlParsePrintOptions({"--size-mode", "normal", "--position", "br", "--margins", "0.5,0.25,0,2", "--gamma",
                                   "2", "--to-pdf", "out.pdf", "a.tif", "b.tif"},
                                  o, error))
      << error;
  EXPECT_EQ(o.layout.sizeMode, 0);
  EXPECT_EQ(o.layout.horizontal, 2);
  EXPECT_EQ(o.layout.vertical, 2);
  EXPECT_DOUBLE_EQ(o.layout.top, 0.5);
  EXPECT_DOUBLE_EQ(o.layout.left, 0.25);
  EXPECT_DOUBLE_EQ(o.layout.bottom, 2);
  EXPECT_DOUBLE_EQ(o.layout.gamma, 2);
  EXPECT_EQ(o.pdfFile, "out.pdf");
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.tif", "b.tif"}));
  // Refused: no arguments at all, a gamma that is not a number, three margins, an unknown
  // position, an unknown size mode, an unknown option, an option missing its value, and a paper
  // size with a zero side. Each case parses into a fresh options object.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{},
                                                                                   {"--gamma", "x", "a"},
                                                                                   {"--margins", "1,2,3", "a"},
                                                                                   {"--position", "middle", "a"},
                                                                                   {"--size-mode", "huge", "a"},
                                                                                   {"--bogus", "1", "a"},
                                                                                   {"a", "--gamma"},
                                                                                   {"--paper", "0x3", "a"}}) {
    TPrintCommandOptions x;
    EXPECT_FALSE(VlParsePrintOptions(bad, x, error)) << (bad.empty() ? "" : bad[0]);
  }
}
