// PCX and DCX readers: layouts, runs across lines, colour tables, hostile headers and page
// tables, and the public PCX/DCX files against Pillow.
#include "imaging/formats/pcx.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/limits.h"
#include "tests/formats/reader_oracle.h"
#include "tests/test_paths.h"

namespace {

using oracle::Bytes;

// In-memory PCX builder whose defaults make a valid 4 x 2 image of 8 bits and 1 plane with 4 bytes
// per line; each test changes only the fields it needs and then calls Build.
struct Pcx {
  int bits = 8, planes = 1, encoding = 1;
  // Bounds are inclusive, so the width is xmax - xmin + 1: the defaults give 4 x 2.
  int xmin = 0, ymin = 0, xmax = 3, ymax = 1;
  int bytesPerLine = 4;
  int dpiX = 72, dpiY = 72;
  TVlRGB header16[16] = {};  // stored as red, green, blue
  Bytes data;
  Bytes palette256;  // appended after a marker byte 12 when not empty
  // Writes a 128-byte header, then data unchanged, then the marker and palette256 when it is not
  // empty; no field is checked, so tests can build headers the reader must refuse.
  Bytes Build() const {
    Bytes b(128, 0);
    b[0] = 10, b[1] = 5, b[2] = std::uint8_t(encoding), b[3] = std::uint8_t(bits);
    // Little-endian 16-bit store: 0x1234 put at 12 writes 0x34 to b[12] and 0x12 to b[13]; bits
    // above 0xFFFF are lost.
    auto put16 = [&](int at, int v) { b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8); };
    put16(4, xmin), put16(6, ymin), put16(8, xmax), put16(10, ymax);
    put16(12, dpiX), put16(14, dpiY);
    // The 16-entry table fills bytes 16 to 63, three bytes per entry.
    for (int i = 0; i < 16; ++i) {
      b[16 + 3 * i] = header16[i].r, b[17 + 3 * i] = header16[i].g, b[18 + 3 * i] = header16[i].b;
    }
    b[65] = std::uint8_t(planes);
    put16(66, bytesPerLine);
    b.insert(b.end(), data.begin(), data.end());
    if (!palette256.empty()) {
      b.push_back(12);
      b.insert(b.end(), palette256.begin(), palette256.end());
    }
    return b;
  }
};

// Adapts ReadPCX to the reader signature that oracle::Run calls, passing its status through
// VlSettle with the same progress record; kDcx does the same for ReadDCX.
auto kPcx = [](TVlStream& s, TVlBitmap* b, TIOParamsVals& p, ProgressRecord& pr, bool po) {
  return VlSettle(pr, ReadPCX(s, b, p, pr, po));
};
auto kDcx = [](TVlStream& s, TVlBitmap* b, TIOParamsVals& p, ProgressRecord& pr, bool po) {
  return VlSettle(pr, ReadDCX(s, b, p, pr, po));
};

TVlRGB At(TVlBitmap& b, int x, int y) {
  return b.PixelAsRGB(x, y);
}

// Entry i is the triple (i, 255 - i, 7) in file order red, green, blue, so index 3 reads back as
// TVlRGB{7, 252, 3}, whose fields are written blue first.
Bytes Ramp256() {
  Bytes p;
  for (int i = 0; i < 256; ++i) p.insert(p.end(), {std::uint8_t(i), std::uint8_t(255 - i), 7});
  return p;
}

TEST(Pcx, EightBitRunAcrossLines) {
  // 4 x 2, 8 bits: a run of 6 bytes of index 3 covers the first line and half the second.
  Pcx m;
  // 0xC6 has its top two bits set and holds the count 6 in its low six bits, followed by the value
  // 3; 9 and 10 are single literal bytes, so the 8 pixels are 3, 3, 3, 3 on row 0 and 3, 3, 9, 10
  // on row 1.
  m.data = {0xC6, 3, 9, 10};
  m.palette256 = Ramp256();
  TVlBitmap img;
  TIOParamsVals p;
  ASSERT_TRUE(oracle::Run(kPcx, m.Build(), &img, p, false).ok());
  EXPECT_EQ(At(img, 3, 0), (TVlRGB{7, 252, 3}));
  EXPECT_EQ(At(img, 1, 1), (TVlRGB{7, 252, 3}));
  // Index 9 of Ramp256 is (9, 246, 7) in file order.
  EXPECT_EQ(At(img, 2, 1), (TVlRGB{7, 246, 9}));
  EXPECT_EQ(p.bitsPerSample, 8);
  EXPECT_EQ(p.colorMapCount, 256);
  EXPECT_EQ(p.dpiX, 72);
  EXPECT_EQ(p.imageCount, 1);
}

TEST(Pcx, LayoutsAndRecord) {
  // EGA: 1 bit, 4 planes; pixel 0 has bits in planes 0 and 2 (index 5), pixel 1 none.
  Pcx ega;
  ega.bits = 1, ega.planes = 4, ega.encoding = 0, ega.xmax = 1, ega.ymax = 0, ega.bytesPerLine = 2;
  ega.header16[5] = {30, 20, 10};  // b, g, r
  ega.header16[0] = {1, 2, 3};
  // Four plane lines of 2 bytes each, plane 0 first: 0x80 sets the leftmost pixel, here in planes
  // 0 and 2, so pixel 0 is 1 + 4 = 5.
  ega.data = {0x80, 0, 0, 0, 0x80, 0, 0, 0};
  ega.dpiY = 0;
  TVlBitmap img;
  TIOParamsVals p;
  ASSERT_TRUE(oracle::Run(kPcx, ega.Build(), &img, p, false).ok());
  EXPECT_EQ(img.PixelFormat(), vl24RGB);
  EXPECT_EQ(At(img, 0, 0), (TVlRGB{30, 20, 10}));
  EXPECT_EQ(At(img, 1, 0), (TVlRGB{1, 2, 3}));
  // The reported depth is bits times planes, 1 x 4.
  EXPECT_EQ(p.bitsPerSample, 4);
  EXPECT_EQ(p.samplesPerPixel, 1);
  EXPECT_EQ(p.dpiX, 300);  // one resolution 0: both default
  EXPECT_EQ(p.dpiY, 300);

  // 24 bits: three plane lines, red first.
  Pcx rgb;
  // 8 bits by default; each plane line is 2 bytes for a 1-pixel image, so only the first byte of
  // each line is a sample and the second is padding.
  rgb.planes = 3, rgb.encoding = 0, rgb.xmax = 0, rgb.ymax = 0, rgb.bytesPerLine = 2;
  rgb.data = {10, 0, 20, 0, 30, 0};
  // img and p are reused from the EGA read, so this also reads into a bitmap that already holds an
  // image.
  ASSERT_TRUE(oracle::Run(kPcx, rgb.Build(), &img, p, false).ok());
  EXPECT_EQ(At(img, 0, 0), (TVlRGB{30, 20, 10}));

  // 1 bit, 1 plane: the bytes as they are.
  Pcx bw;
  // Ten pixels need 2 bytes per line; 0x40 in the second byte sets pixel 9, the last one in range.
  bw.bits = 1, bw.encoding = 0, bw.xmax = 9, bw.ymax = 0, bw.bytesPerLine = 2;
  bw.data = {0x80, 0x40};
  ASSERT_TRUE(oracle::Run(kPcx, bw.Build(), &img, p, false).ok());
  EXPECT_EQ(img.PixelFormat(), vl1g);
  EXPECT_EQ(img.RowPointer(0)[0], 0x80);
  EXPECT_EQ(img.RowPointer(0)[1], 0x40);

  // Parameters only leave the image alone.
  TIOParamsVals q;
  // No bitmap and parameters only: width comes from xmax - xmin + 1 = 1 and samplesPerPixel from
  // the 3 planes.
  ASSERT_TRUE(oracle::Run(kPcx, rgb.Build(), nullptr, q, true).ok());
  EXPECT_EQ(q.samplesPerPixel, 3);
  EXPECT_EQ(q.width, 1);
}

TEST(Pcx, ShortImageGetsAGrayRamp) {
  // Fewer than 768 bytes after the header: no 256-entry table to read.
  Pcx m;
  m.encoding = 0;
  // Eight data bytes make a 136-byte file; under the gray ramp index 100 becomes gray 100.
  m.data = {0, 100, 200, 255, 1, 2, 3, 4};
  TVlBitmap img;
  TIOParamsVals p;
  ASSERT_TRUE(oracle::Run(kPcx, m.Build(), &img, p, false).ok());
  EXPECT_EQ(At(img, 1, 0), (TVlRGB{100, 100, 100}));
}

TEST(Pcx, HostileHeadersAreRefused) {
  TVlSizeLimits lim;
  // A 64 MiB limit, in force only while scoped is alive.
  lim.maxBytes = std::int64_t(64) << 20;
  TVlScopedSizeLimits scoped(lim);
  struct Case {
    const char* what;
    Pcx pcx;
    TVlStatusCode code;
  };
  // Each case starts from the valid default 4 x 2 image with 8 data bytes and changes one field,
  // so the status must come from that change.
  auto with = [](auto f) {
    Pcx m;
    m.data = {1, 2, 3, 4, 5, 6, 7, 8};
    f(m);
    return m;
  };
  const Case cases[] = {
      {"encoding 2", with([](Pcx& m) { m.encoding = 2; }), TVlStatusCode::badData},
      {"bits 0", with([](Pcx& m) { m.bits = 0; }), TVlStatusCode::badData},
      {"bits 16", with([](Pcx& m) { m.bits = 16; }), TVlStatusCode::badData},
      {"xmax below xmin", with([](Pcx& m) { m.xmin = 5, m.xmax = 3; }), TVlStatusCode::badData},
      {"ymax below ymin", with([](Pcx& m) { m.ymin = 2, m.ymax = 0; }), TVlStatusCode::badData},
      {"bytes per line too small", with([](Pcx& m) { m.bytesPerLine = 3; }), TVlStatusCode::badData},
      {"2 planes of 8 bits", with([](Pcx& m) { m.planes = 2; }), TVlStatusCode::unsupported},
      {"65535 squared from a tiny file",
       with([](Pcx& m) { m.xmax = 65535, m.ymax = 65535, m.xmin = m.ymin = 1, m.bytesPerLine = 65535; }),
       TVlStatusCode::limitExceeded},
  };
  // Every refusal must also raise the abort flag and leave the bitmap empty.
  for (const Case& c : cases) {
    TVlBitmap img;
    TIOParamsVals p;
    bool aborted = false;
    const TVlStatus s = oracle::Run(kPcx, c.pcx.Build(), &img, p, false, &aborted);
    EXPECT_EQ(s.code, c.code) << c.what << ": " << s.reason;
    EXPECT_TRUE(aborted) << c.what;
    EXPECT_TRUE(img.IsEmpty()) << c.what;
  }
  TVlBitmap img;
  TIOParamsVals p;
  // Zero bytes give badData, while 30 bytes of 10 start like a header but are shorter than its 128
  // bytes and give truncated.
  Bytes notPcx(200, 0);
  EXPECT_EQ(oracle::Run(kPcx, notPcx, &img, p, false).code, TVlStatusCode::badData);
  EXPECT_EQ(oracle::Run(kPcx, Bytes(30, 10), &img, p, false).code, TVlStatusCode::truncated);
}

TEST(Pcx, TruncatedDataKeepsTheRowsDecoded) {
  Pcx m;
  m.encoding = 0;
  m.data = {1, 1, 1, 1, 2};  // the second line is cut
  TVlBitmap img;
  TIOParamsVals p;
  bool aborted = false;
  EXPECT_EQ(oracle::Run(kPcx, m.Build(), &img, p, false, &aborted).code, TVlStatusCode::truncated);
  EXPECT_TRUE(aborted);
  ASSERT_EQ(img.Height(), 2);
  EXPECT_EQ(At(img, 0, 0), (TVlRGB{1, 1, 1}));
  // The partial second line is not kept: its first pixel reads 255 white rather than index 2,
  // while the height stays 2.
  EXPECT_EQ(At(img, 0, 1), (TVlRGB{255, 255, 255}));
}

// A DCX container of the given pages (offsets from the container's start).
Bytes Dcx(const std::vector<Bytes>& pages) {
  Bytes b;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  };
  put32(0x3ADE68B1);
  // The table holds the magic, one offset per page and a zero terminator, 4 bytes each; with 3
  // pages the first page starts at 4 + 16 = 20.
  std::uint32_t at = std::uint32_t(4 + 4 * (pages.size() + 1));
  for (const Bytes& p : pages) {
    put32(at);
    at += std::uint32_t(p.size());
  }
  put32(0);
  for (const Bytes& p : pages) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// An uncompressed 4 x 2 page of value v with no 256-entry table, so the gray ramp makes its red
// channel v.
Pcx Gray(std::uint8_t v) {
  Pcx m;
  m.encoding = 0;
  m.data = Bytes(8, v);
  return m;
}

TEST(Dcx, PagesAndIndexClamping) {
  const Bytes file = Dcx({Gray(10).Build(), Gray(20).Build(), Gray(30).Build()});
  TVlMemoryStream s(file.data(), std::int64_t(file.size()));
  // The probe must leave the stream at the position where it found it.
  EXPECT_TRUE(IsDCXStream(s));
  EXPECT_EQ(s.Position(), 0);
  // Indices out of range are clamped, 5 to 2 and -3 to 0, and the clamped value is written back to
  // both dcxImageIndex and imageIndex; page k is Gray(10 * (k + 1)).
  for (int want : {0, 1, 2, 5, -3}) {
    TVlBitmap img;
    TIOParamsVals p;
    p.dcxImageIndex = want;
    ASSERT_TRUE(oracle::Run(kDcx, file, &img, p, false).ok()) << want;
    const int page = std::clamp(want, 0, 2);
    EXPECT_EQ(p.dcxImageIndex, page);
    EXPECT_EQ(p.imageIndex, page);
    EXPECT_EQ(p.imageCount, 3);
    EXPECT_EQ(At(img, 0, 0).r, 10 * (page + 1)) << want;
  }
}

TEST(Dcx, HostileTables) {
  struct Case {
    const char* what;
    Bytes file;
    TVlStatusCode code;
  };
  // Only the magic and the zero terminator, 8 bytes.
  Bytes empty = Dcx({});
  Bytes beyond = Dcx({Gray(1).Build()});
  // Bytes 4 and 5 are the low half of the first offset, which is 4 + 4 * 2 = 12 for one page;
  // 0xFFFF points far past the file.
  beyond[4] = 0xFF, beyond[5] = 0xFF;                        // first offset past the end
  Bytes shortPage = Dcx({Bytes(100, 10), Gray(5).Build()});  // a page of 100 bytes
  Bytes tinyTail = Dcx({Gray(1).Build()});
  // 12 table bytes for one page plus 60 page bytes, fewer than the 128 a page header needs.
  tinyTail.resize(12 + 60);  // the only page is cut to 60 bytes
  const Case cases[] = {
      {"no pages", empty, TVlStatusCode::badData},
      {"offset beyond the file", beyond, TVlStatusCode::badData},
      {"page shorter than a header", shortPage, TVlStatusCode::truncated},
      {"page cut by the end of the file", tinyTail, TVlStatusCode::truncated},
      {"not DCX", Bytes(64, 1), TVlStatusCode::badData},
  };
  for (const Case& c : cases) {
    TVlBitmap img;
    TIOParamsVals p;
    bool aborted = false;
    const TVlStatus s = oracle::Run(kDcx, c.file, &img, p, false, &aborted);
    EXPECT_EQ(s.code, c.code) << c.what << ": " << s.reason;
    EXPECT_TRUE(aborted) << c.what;
    EXPECT_TRUE(img.IsEmpty()) << c.what;
  }
  TIOParamsVals p;
  // The failed parameters-only read must reset imageCount from 7 to 0.
  p.imageCount = 7;
  EXPECT_FALSE(oracle::Run(kDcx, empty, nullptr, p, true).ok());
  EXPECT_EQ(p.imageCount, 0);
}

TEST(PcxCorpus, AgreesWithPillow) {
  VL_REQUIRE_CORPUS("pillow");
  VL_REQUIRE_PILLOW();
  int exact = 0, refused = 0, known = 0, total = 0;
  for (const auto& e : std::filesystem::directory_iterator(CorpusPath("pillow"))) {
    const std::string ext = e.path().extension().string();
    if (ext != ".pcx" && ext != ".dcx")
      continue;
    const Bytes bytes = oracle::FileBytes(e.path());
    // A DCX file is read once per page listed by DCXPageOffsets; a PCX file counts as one page.
    int pages = 1;
    if (ext == ".dcx") {
      TVlMemoryStream s(bytes.data(), std::int64_t(bytes.size()));
      pages = int(DCXPageOffsets(s).size());
    }
    for (int k = 0; k < pages; ++k) {
      ++total;
      TVlBitmap img;
      TIOParamsVals p;
      p.dcxImageIndex = k;
      const TVlStatus s = oracle::Run(ext == ".dcx" ? kDcx : kPcx, bytes, &img, p, false);
      oracle::Decoded d;
      const bool pillow = oracle::PillowRgb(e.path(), d, k);
      // A page counts as exact when both decode to the same pixels, as refused when both refuse,
      // as known for the one listed difference, and fails the test otherwise.
      if (s.ok() && pillow && oracle::Compare(img, d) == oracle::Match::exact)
        ++exact;
      else if (!s.ok() && !pillow)
        ++refused;
      else if (e.path().filename() == "p_4_planes.pcx" && s.ok() && At(img, 0, 0) == (TVlRGB{0, 0, 255}))
        ++known;  // Pillow takes each plane line as 1 byte where the header says 2: index 5, not 3
      else
        ADD_FAILURE() << e.path().filename() << " page " << k << ": ours " << DescribeStatus(s) << ", Pillow "
                      << (pillow ? "decodes" : "refuses");
    }
  }
  std::printf("[pcx/dcx] exact %d/%d, both refuse %d, known difference %d\n", exact, total, refused, known);
}

}  // namespace
