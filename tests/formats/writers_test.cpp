// The BMP, PCX, DCX and TGA writers byte by byte: headers, palettes, run-length codes, the
// two-colour rule, size limits of 16-bit fields, DCX insertion, the TGA image ID, extension area
// and footer, and failures (short writes, the abort flag). Also the JPEG and PNG writers'
// handling of sizes and background chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/formats/bmp_writer.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/pcx_writer.h"
#include "imaging/formats/png.h"
#include "imaging/formats/tga_writer.h"
#include "test_streams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t U16(const Bytes& b, std::size_t at) {
  return std::uint32_t(b.at(at) | b.at(at + 1) << 8);
}
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return U16(b, at) | U16(b, at + 2) << 16;
}

struct Written {
  TVlStatus status;
  Bytes bytes;
  bool aborted = false;
};

template <typename F>
Written Write(F writer, TVlBitmap& img, TIOParamsVals& p, TVlMemoryStream* into = nullptr) {
  TVlMemoryStream own;
  TVlMemoryStream& out = into ? *into : own;
  std::atomic<bool> abort{false};
  ProgressRecord pr;
  pr.abortFlag = &abort;
  Written r;
  r.status = writer(out, img, p, pr);
  r.bytes.assign(out.Data(), out.Data() + out.Size());
  r.aborted = abort.load();
  return r;
}
const auto kBMP = [](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& r) {
  return VlSettle(r, WriteBMP(s, b, p, r));
};
const auto kPCX = [](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& r) {
  return VlSettle(r, WritePCX(s, b, p, r));
};
const auto kDCX = [](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& r) {
  return VlSettle(r, WriteDCX(s, b, p, r));
};
const auto kTGA = [](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& r) {
  return VlSettle(r, WriteTGA(s, b, p, r));
};

void SetRGB(TVlBitmap& img, int x, int y, TVlRGB c) {
  std::uint8_t* px = img.RowPointer(y) + 3 * x;
  px[0] = c.b, px[1] = c.g, px[2] = c.r;
}

// Two colours in a checkerboard.
void TwoColours(TVlBitmap& img, int w, int h, TVlRGB a, TVlRGB b) {
  ASSERT_TRUE(img.AllocateImage(w, h, vl24RGB).ok());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetRGB(img, x, y, (x + y) % 2 ? a : b);
}

constexpr TVlRGB kRed{0, 0, 255}, kBlue{255, 0, 0};

// ------------------------------------------------------------------------------------ BMP

TEST(BmpWriter, HeadersOfEveryForm) {
  TVlBitmap img(5, 3, vl24RGB);
  img.FillImage(double(VlColor(10, 20, 30)));
  TIOParamsVals p;
  p.SetDpiX(300);
  p.SetDpiY(72);
  struct Case {
    int version;
    std::uint32_t infoSize;
  } cases[] = {{0, 40}, {1, 40}, {2, 12}, {3, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    p.bmpVersion = std::uint8_t(c.version);
    const Written r = Write(kBMP, img, p);
    ASSERT_TRUE(r.status.ok());
    const std::uint32_t rowBytes = 16;  // 5 x 3 bytes padded to 4
    ASSERT_EQ(r.bytes.size(), 14 + c.infoSize + 3 * rowBytes);
    EXPECT_EQ(r.bytes[0], 'B');
    EXPECT_EQ(U32(r.bytes, 2), r.bytes.size());
    EXPECT_EQ(U32(r.bytes, 10), 14 + c.infoSize);
    EXPECT_EQ(U32(r.bytes, 14), c.infoSize);
    if (c.infoSize == 12) {
      EXPECT_EQ(U16(r.bytes, 18), 5u);
      EXPECT_EQ(U16(r.bytes, 20), 3u);
      EXPECT_EQ(U16(r.bytes, 24), 24u);
    } else {
      EXPECT_EQ(U32(r.bytes, 18), 5u);
      EXPECT_EQ(U32(r.bytes, 22), 3u);
      EXPECT_EQ(U16(r.bytes, 28), 24u);
      EXPECT_EQ(U32(r.bytes, 34), 3 * rowBytes);  // image size
      EXPECT_EQ(U32(r.bytes, 38), 11811u);        // 300 dpi
      EXPECT_EQ(U32(r.bytes, 42), 2835u);         // 72 dpi
      EXPECT_EQ(U32(r.bytes, 50), 1u << 24);      // important colours
    }
  }
}

// Two colours written with 1 bit keep their colours in the palette, the darker first; the
// palette becomes the record's colour map. Gray levels 76 and 150 alike.
TEST(BmpWriter, TwoColourPagesKeepTheirColours) {
  for (const auto& pair : {std::pair{kRed, kBlue}, std::pair{TVlRGB{150, 150, 150}, TVlRGB{76, 76, 76}}}) {
    TVlBitmap img;
    TwoColours(img, 9, 2, pair.first, pair.second);
    TIOParamsVals p;
    p.bitsPerSample = 1;
    p.samplesPerPixel = 1;
    const Written r = Write(kBMP, img, p);
    ASSERT_TRUE(r.status.ok());
    const TVlRGB dark = pair.second, light = pair.first;  // blue and 76 are the darker ones
    EXPECT_EQ(U16(r.bytes, 28), 1u);
    EXPECT_EQ(Bytes(r.bytes.begin() + 54, r.bytes.begin() + 62),
              (Bytes{dark.b, dark.g, dark.r, 0, light.b, light.g, light.r, 0}));
    ASSERT_EQ(p.colorMapCount, 2);
    EXPECT_EQ(p.colorMap[0], dark);
    EXPECT_EQ(p.colorMap[1], light);
    // Bottom row (y = 1) first: pixel (0,1) has x + y odd, the first colour, the lighter.
    EXPECT_EQ(r.bytes[62] & 0x80, 0x80);
  }
}

// A paletted image written with 8 bits keeps its own indices and its first 256 entries.
TEST(BmpWriter, PalettedImagesKeepTheirIndices) {
  TVlBitmap img(4, 1, vl8p);
  for (int i = 0; i < img.PaletteUsed(); ++i) img.SetPaletteColor(i, TVlRGB{std::uint8_t(i), 7, 9});
  const std::uint8_t idx[4] = {200, 3, 3, 17};
  std::memcpy(img.RowPointer(0), idx, 4);
  TIOParamsVals p;
  p.bitsPerSample = 8;
  p.samplesPerPixel = 1;
  const Written r = Write(kBMP, img, p);
  ASSERT_TRUE(r.status.ok());
  const std::size_t data = U32(r.bytes, 10);
  EXPECT_EQ(data, 14u + 40 + 1024);
  EXPECT_EQ(Bytes(r.bytes.begin() + long(data), r.bytes.begin() + long(data) + 4), (Bytes{200, 3, 3, 17}));
  EXPECT_EQ(r.bytes[54 + 4 * 200], 200);  // entry 200's blue
}

// RLE8: runs, absolute stretches, an end of line per row, the end of the bitmap after the top
// row's end of line; the core header never compresses.
TEST(BmpWriter, RunLengthCodes) {
  TVlBitmap img(8, 2, vl8g);
  const std::uint8_t top[8] = {5, 5, 5, 5, 1, 2, 3, 9};
  const std::uint8_t bottom[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  std::memcpy(img.RowPointer(0), top, 8);
  std::memcpy(img.RowPointer(1), bottom, 8);
  TIOParamsVals p;
  p.bitsPerSample = 8;
  p.samplesPerPixel = 1;
  p.bmpCompression = 1;
  Written r = Write(kBMP, img, p);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(U32(r.bytes, 30), 1u);  // RLE8
  const std::size_t data = U32(r.bytes, 10);
  // Gray pages get the gray ramp, so indices equal the gray levels.
  const Bytes expected{8, 7, 0, 0, 4, 5, 0, 4, 1, 2, 3, 9, 0, 0, 0, 1};
  EXPECT_EQ(Bytes(r.bytes.begin() + long(data), r.bytes.end()), expected);
  EXPECT_EQ(U32(r.bytes, 34), expected.size());

  p.bmpVersion = 2;
  r = Write(kBMP, img, p);
  EXPECT_EQ(r.bytes.size(), 14u + 12 + 3 * 256 + 2 * 8);
}

TEST(BmpWriter, RunLength4) {
  TVlBitmap img(5, 1, vl8p);
  const std::uint8_t idx[5] = {1, 1, 2, 3, 4};
  std::memcpy(img.RowPointer(0), idx, 5);
  TIOParamsVals p;
  p.bitsPerSample = 4;
  p.bmpCompression = 1;
  const Written r = Write(kBMP, img, p);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(U32(r.bytes, 30), 2u);  // RLE4
  const std::size_t data = U32(r.bytes, 10);
  EXPECT_EQ(data, 14u + 40 + 64);
  EXPECT_EQ(Bytes(r.bytes.begin() + long(data), r.bytes.end()), (Bytes{2, 0x11, 0, 3, 0x23, 0x40, 0, 0, 0, 1}));
}

// ------------------------------------------------------------------------------------ PCX

// 33 pixels at 1 bit: 5 data bytes, 6 bytes per line in the header; uncompressed lines are 6
// bytes, compressed ones decode to 6.
TEST(PcxWriter, OddLinesArePaddedToEvenBytes) {
  TVlBitmap img(33, 2, vl1g);
  img.FillImage(1);
  TIOParamsVals p;
  p.bitsPerSample = 1;
  p.samplesPerPixel = 1;
  p.pcxCompression = 0;
  Written r = Write(kPCX, img, p);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(U16(r.bytes, 66), 6u);
  EXPECT_EQ(r.bytes.size(), 128u + 2 * 6);
  EXPECT_EQ(U16(r.bytes, 8), 32u);  // window: width - 1
  EXPECT_EQ(r.bytes[2], 0);
  p.pcxCompression = 1;
  r = Write(kPCX, img, p);
  // Each line: four 0xFF as one run, then 0x80 (a single byte below 0xC0), then the zero pad.
  EXPECT_EQ(Bytes(r.bytes.begin() + 128, r.bytes.end()), (Bytes{0xC4, 0xFF, 0x80, 0, 0xC4, 0xFF, 0x80, 0}));
  EXPECT_EQ(r.bytes[2], 1);
}

TEST(PcxWriter, RunLengthCodesLimitsAndHighBytes) {
  Bytes line(70, 0x11);
  line[69] = 0xC5;  // a single high byte needs a count
  Bytes out;
  VlEncodePcxLine(line.data(), line.size(), out);
  EXPECT_EQ(out, (Bytes{0xFF, 0x11, 0xC6, 0x11, 0xC1, 0xC5}));
}

TEST(PcxWriter, DepthsPalettesAndPlanes) {
  TVlBitmap img;
  TwoColours(img, 4, 2, TVlRGB{150, 150, 150}, TVlRGB{76, 76, 76});
  TIOParamsVals p;
  p.bitsPerSample = 1;
  p.samplesPerPixel = 1;
  Written r = Write(kPCX, img, p);  // two grays: the header's colour map keeps them, darker first
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(Bytes(r.bytes.begin() + 16, r.bytes.begin() + 22), (Bytes{76, 76, 76, 150, 150, 150}));
  EXPECT_EQ(r.bytes[3], 1);

  // 16 quantizer colours in the header: the exact colours in the order they appear.
  TwoColours(img, 4, 2, kRed, kBlue);
  p.bitsPerSample = 4;
  r = Write(kPCX, img, p);
  EXPECT_EQ(r.bytes[3], 4);
  EXPECT_EQ(Bytes(r.bytes.begin() + 16, r.bytes.begin() + 22), (Bytes{0, 0, 255, 255, 0, 0}));

  p.bitsPerSample = 8;
  r = Write(kPCX, img, p);  // 256 colours after the rows
  EXPECT_EQ(r.bytes[3], 8);
  EXPECT_EQ(r.bytes[65], 1);
  ASSERT_GT(r.bytes.size(), 769u);
  EXPECT_EQ(r.bytes[r.bytes.size() - 769], 12);
  EXPECT_EQ(Bytes(r.bytes.end() - 768, r.bytes.end() - 762), (Bytes{0, 0, 255, 255, 0, 0}));

  p.samplesPerPixel = 3;
  p.pcxCompression = 0;
  r = Write(kPCX, img, p);  // three planes, red, green and blue lines
  EXPECT_EQ(r.bytes[65], 3);
  EXPECT_EQ(U16(r.bytes, 68), 0u);
  EXPECT_EQ(r.bytes.size(), 128u + 2 * 3 * 4);
}

// ------------------------------------------------------------------------------------ DCX

TEST(DcxWriter, InsertsPagesIntoTheContainer) {
  TVlBitmap a(3, 1, vl1g), b(5, 1, vl1g), c(7, 1, vl1g);
  TIOParamsVals p;
  p.bitsPerSample = 1;
  p.samplesPerPixel = 1;
  p.dcxImageIndex = 3;  // into a new container: still written, as page 0
  TVlMemoryStream dcx;
  Written r = Write(kDCX, a, p, &dcx);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(U32(r.bytes, 0), 0x3ADE68B1u);
  EXPECT_EQ(U32(r.bytes, 4), 12u);
  EXPECT_EQ(U32(r.bytes, 8), 0u);
  EXPECT_EQ(r.bytes[12], 10);  // a PCX page

  dcx.Seek(0);
  p.dcxImageIndex = 0;  // before the first page
  r = Write(kDCX, b, p, &dcx);
  ASSERT_TRUE(r.status.ok());
  dcx.Seek(0);
  p.dcxImageIndex = 99;  // after the last
  r = Write(kDCX, c, p, &dcx);
  ASSERT_TRUE(r.status.ok());
  std::vector<std::uint32_t> widths;
  for (std::size_t k = 4;; k += 4) {
    const std::uint32_t off = U32(r.bytes, k);
    if (off == 0)
      break;
    widths.push_back(U16(r.bytes, off + 8) + 1);
  }
  EXPECT_EQ(widths, (std::vector<std::uint32_t>{5, 3, 7}));
  EXPECT_EQ(U32(r.bytes, 4), 4u + 4 * 4);
}

TEST(DcxWriter, OtherDataIsLeftUntouched) {
  TVlBitmap a(3, 1, vl1g);
  TIOParamsVals p;
  const Bytes other{'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8};
  TVlMemoryStream s{Bytes(other)};
  const Written r = Write(kDCX, a, p, &s);
  EXPECT_EQ(r.status.code, TVlStatusCode::badData);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.bytes, other);
}

// ------------------------------------------------------------------------------------ TGA

struct Tga {
  Bytes b;
  std::uint32_t idLength() const { return b[0]; }
  std::uint32_t type() const { return b[2]; }
  std::uint32_t depth() const { return b[16]; }
  std::size_t extension() const { return U32(b, b.size() - 26); }
};

TEST(TgaWriter, FooterExtensionAreaAndImageId) {
  TVlBitmap img(3, 2, vl24RGB);
  img.FillImage(double(VlColor(1, 2, 3)));
  TIOParamsVals p;
  p.tgaDescription = std::string("scan") + std::string(3, '\0');  // as a reader may leave it
  p.tgaAuthor = std::string(60, 'a');
  p.tgaImageName = "job";
  p.tgaDate = 45000.5;  // 2023-03-15 12:00:00
  p.tgaGamma = 2.2;
  p.tgaAspectRatio = 1.0;
  p.tgaBackgroundColor = TVlRGB{30, 20, 10};
  p.tgaCompressed = false;
  const Written r = Write(kTGA, img, p);
  ASSERT_TRUE(r.status.ok());
  const Tga t{r.bytes};
  EXPECT_EQ(t.idLength(), 5u);
  EXPECT_EQ(std::string(r.bytes.begin() + 18, r.bytes.begin() + 23), std::string("scan\0", 5));
  EXPECT_EQ(t.type(), 2u);
  EXPECT_EQ(t.depth(), 24u);
  EXPECT_EQ(r.bytes[17], 0x20);
  const std::size_t e = t.extension();
  EXPECT_EQ(e, 18u + 5 + 3 * 2 * 3);
  EXPECT_EQ(U16(r.bytes, e), 495u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.bytes[e + 2])), std::string(40, 'a'));
  EXPECT_EQ(U16(r.bytes, e + 367), 3u);
  EXPECT_EQ(U16(r.bytes, e + 369), 15u);
  EXPECT_EQ(U16(r.bytes, e + 371), 2023u);
  EXPECT_EQ(U16(r.bytes, e + 373), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.bytes[e + 379])), "job");
  EXPECT_EQ(Bytes(r.bytes.begin() + long(e) + 470, r.bytes.begin() + long(e) + 474), (Bytes{0, 10, 20, 30}));
  EXPECT_EQ(U16(r.bytes, e + 474), 10000u);
  EXPECT_EQ(U16(r.bytes, e + 478), 22000u);
  EXPECT_EQ(U16(r.bytes, e + 480), 10000u);
  EXPECT_EQ(e + 495 + 26, r.bytes.size());
  EXPECT_EQ(std::string(r.bytes.end() - 18, r.bytes.end()), std::string("TRUEVISION-XFILE.\0", 18));

  // A long description is cut to 254 characters and its terminator.
  p.tgaDescription = std::string(400, 'd');
  const Written longId = Write(kTGA, img, p);
  EXPECT_EQ(longId.bytes[0], 255);
  EXPECT_EQ(longId.bytes[18 + 254], 0);
}

TEST(TgaWriter, DepthsAndColourMaps) {
  TVlBitmap img;
  TwoColours(img, 6, 2, kRed, kBlue);
  TIOParamsVals p;
  p.samplesPerPixel = 1;
  p.bitsPerSample = 4;  // no 4-bit TGA: depth 8 with a 16-entry map, uncompressed
  Written r = Write(kTGA, img, p);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.bytes[1], 1);
  EXPECT_EQ(r.bytes[2], 1);
  EXPECT_EQ(U16(r.bytes, 5), 16u);
  EXPECT_EQ(r.bytes[7], 24);
  EXPECT_EQ(r.bytes[16], 8);
  EXPECT_EQ(p.colorMapCount, 16);
  EXPECT_FALSE(p.tgaCompressed);

  p.bitsPerSample = 8;
  p.tgaCompressed = true;
  r = Write(kTGA, img, p);
  EXPECT_EQ(r.bytes[2], 9);  // colour-mapped, run-length
  EXPECT_EQ(U16(r.bytes, 5), 256u);

  // 1 bit: two colours other than black and white keep them, colour-mapped at depth 8.
  p.bitsPerSample = 1;
  r = Write(kTGA, img, p);
  EXPECT_EQ(r.bytes[2], 1);
  EXPECT_EQ(r.bytes[16], 8);
  EXPECT_EQ(Bytes(r.bytes.begin() + 19, r.bytes.begin() + 25), (Bytes{255, 0, 0, 0, 0, 255}));  // blue, red
  // Black and white: depth 1, gray type, uncompressed.
  TVlBitmap bw(6, 2, vl1g);
  bw.FillImage(0);
  p.tgaCompressed = true;
  r = Write(kTGA, bw, p);
  EXPECT_EQ(r.bytes[2], 3);
  EXPECT_EQ(r.bytes[16], 1);
  EXPECT_FALSE(p.tgaCompressed);
}

TEST(TgaWriter, AlphaMasks) {
  TVlBitmap img(4, 2, vl24RGB);
  img.FillImage(double(VlColor(5, 6, 7)));
  TVlMask mask;
  ASSERT_TRUE(mask.Allocate(4, 2, 8).ok());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) mask.SetPixel(x, y, 255);
  TIOParamsVals p;
  auto write = [&](TVlStream& s, TVlBitmap& b, TIOParamsVals& q, ProgressRecord& r) {
    return VlSettle(r, WriteTGA(s, b, q, r, &mask));
  };
  Written r = Write(write, img, p);  // opaque: depth 24
  EXPECT_EQ(r.bytes[16], 24);
  EXPECT_EQ(r.bytes[2], 10);
  mask.SetPixel(2, 1, 0);
  r = Write(write, img, p);  // one transparent pixel: depth 32, uncompressed
  EXPECT_EQ(r.bytes[16], 32);
  EXPECT_EQ(r.bytes[2], 2);
  EXPECT_EQ(r.bytes[17], 0x28);
  EXPECT_FALSE(p.tgaCompressed);
  EXPECT_EQ(r.bytes[18 + 1 + 4 * 4 + 2 * 4 + 3], 0);  // (2,1)'s alpha
  EXPECT_EQ(r.bytes[18 + 1 + 3], 255);
}

TEST(TgaWriter, RunLengthPackets) {
  const Bytes row{1, 1, 1, 2, 3, 4, 4};
  Bytes out;
  VlEncodeTgaRow(row.data(), 7, 1, out);
  EXPECT_EQ(out, (Bytes{0x82, 1, 0x01, 2, 3, 0x81, 4}));
  Bytes long130(130, 9);
  out.clear();
  VlEncodeTgaRow(long130.data(), 130, 1, out);
  EXPECT_EQ(out, (Bytes{0xFF, 9, 0x81, 9}));
}

// ------------------------------------------------------------------------------------ failures

// Sizes beyond a 16-bit field fail before anything is written.
TEST(Writers, SizesBeyondSixteenBitFieldsWriteNothing) {
  TVlBitmap wide(70000, 1, vl1g), tall(1, 70000, vl1g);
  TIOParamsVals p;
  p.bitsPerSample = 1;
  p.samplesPerPixel = 1;
  TIOParamsVals core = p;
  core.bmpVersion = 2;
  struct Case {
    const char* name;
    std::function<Written(TVlBitmap&)> run;
  } cases[] = {
      {"BMP core", [&](TVlBitmap& b) { return Write(kBMP, b, core); }},
      {"PCX", [&](TVlBitmap& b) { return Write(kPCX, b, p); }},
      {"DCX", [&](TVlBitmap& b) { return Write(kDCX, b, p); }},
      {"TGA", [&](TVlBitmap& b) { return Write(kTGA, b, p); }},
  };
  for (const Case& c : cases)
    for (TVlBitmap* b : {&wide, &tall}) {
      SCOPED_TRACE(c.name);
      const Written r = c.run(*b);
      EXPECT_EQ(r.status.code, TVlStatusCode::limitExceeded);
      EXPECT_TRUE(r.aborted);
      EXPECT_TRUE(r.bytes.empty());
    }
  // The 40-byte header has 32-bit fields.
  EXPECT_TRUE(Write(kBMP, wide, p).status.ok());
}

TEST(Writers, ShortWritesAndTheAbortFlag) {
  TVlBitmap img(40, 30, vl24RGB);
  img.FillImage(double(VlColor(1, 2, 3)));
  const std::pair<const char*, std::function<TVlStatus(TVlStream&, TVlBitmap&, TIOParamsVals&, ProgressRecord&)>>
      writers[] = {{"BMP", kBMP}, {"PCX", kPCX}, {"TGA", kTGA}, {"DCX", kDCX}};
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    for (std::int64_t limit : {0, 20, 300}) {
      TLimitedStream out(limit);
      std::atomic<bool> abort{false};
      ProgressRecord pr;
      pr.abortFlag = &abort;
      TIOParamsVals p;
      EXPECT_EQ(write(out, img, p, pr).code, TVlStatusCode::ioError) << limit;
      EXPECT_TRUE(abort) << limit;
    }
    TVlMemoryStream out;
    std::atomic<bool> abort{true};
    ProgressRecord pr;
    pr.abortFlag = &abort;
    TIOParamsVals p;
    EXPECT_EQ(write(out, img, p, pr).code, TVlStatusCode::aborted);
    EXPECT_LT(out.Size(), 200);  // no row written
  }
}

// Progress per row up to 100.
TEST(Writers, ReportProgressPerRow) {
  TVlBitmap img(8, 10, vl24RGB);
  img.FillImage(0);
  std::vector<int> seen;
  ProgressRecord pr;
  pr.handler = [&](int v) { seen.push_back(v); };
  TVlMemoryStream out;
  TIOParamsVals p;
  ASSERT_TRUE(VlSettle(pr, WriteBMP(out, img, p, pr)).ok());
  ASSERT_GE(seen.size(), 10u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);
}

// ------------------------------------------------------------------------------------ JPEG, PNG

TEST(JpegWriterSizes, EmptyAndOversizedImagesFail) {
  TVlBitmap empty, wide(65501, 1, vl1g);
  for (TVlBitmap* b : {&empty, &wide}) {
    TVlMemoryStream out;
    std::atomic<bool> abort{false};
    ProgressRecord pr;
    pr.abortFlag = &abort;
    TIOParamsVals p;
    EXPECT_FALSE(VlSettle(pr, WriteJPEG(out, *b, p, pr)).ok());
    EXPECT_TRUE(abort);
    EXPECT_EQ(out.Size(), 0);
  }
}

// The background chunk: RGB components as they are for 8-bit RGB, 0 or 1 for 1-bit gray.
TEST(PngWriterBackground, ChunkValues) {
  auto bkgd = [](const Bytes& png) {
    for (std::size_t at = 8; at + 8 <= png.size();) {
      const std::uint32_t len = std::uint32_t(png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
      if (std::memcmp(&png[at + 4], "bKGD", 4) == 0)
        return Bytes(png.begin() + long(at) + 8, png.begin() + long(at) + 8 + len);
      at += 12 + len;
    }
    return Bytes{};
  };
  TVlBitmap rgb(3, 3, vl24RGB);
  rgb.FillImage(double(VlColor(1, 2, 3)));
  SetRGB(rgb, 1, 1, TVlRGB{9, 8, 7});
  SetRGB(rgb, 2, 1, TVlRGB{4, 5, 6});
  TIOParamsVals p;
  p.pngBackgroundColor = TVlRGB{30, 20, 200};  // blue 30, green 20, red 200
  TVlMemoryStream out;
  ProgressRecord pr;
  ASSERT_TRUE(VlSettle(pr, WritePNG(out, rgb, p, pr, nullptr)).ok());
  EXPECT_EQ(bkgd(Bytes(out.Data(), out.Data() + out.Size())), (Bytes{0, 200, 0, 20, 0, 30}));
  TVlBitmap bw(3, 3, vl1g);
  bw.FillImage(1);
  p.samplesPerPixel = 1;
  p.bitsPerSample = 1;
  p.pngBackgroundColor = TVlRGB{255, 255, 255};
  TVlMemoryStream out1;
  ASSERT_TRUE(VlSettle(pr, WritePNG(out1, bw, p, pr, nullptr)).ok());
  EXPECT_EQ(bkgd(Bytes(out1.Data(), out1.Data() + out1.Size())), (Bytes{0, 1}));
}

}  // namespace
