// Netpbm reader: header tokens and comments, each magic, scaling and clamping, hostile headers,
// truncation, and the public PNM files against Pillow.
#include "imaging/formats/pnm.h"

#include <gtest/gtest.h>

#include <string>

#include "imaging/formats/pnm_writer.h"
#include "imaging/limits.h"
#include "tests/formats/reader_oracle.h"
#include "tests/test_paths.h"

namespace {

using oracle::Bytes;

// The string's bytes as a Bytes buffer, with no terminator.
Bytes B(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

auto kRead = [](TVlStream& s, TVlBitmap* b, TIOParamsVals& p, ProgressRecord& pr, bool po) {
  return VlSettle(pr, ReadPNM(s, b, p, pr, po));
};

// Gray level of pixel (x, y) (red channel), or 255 / 0 for vl1g white / black.
int Px(TVlBitmap& b, int x, int y) {
  return b.PixelAsRGB(x, y).r;
}

TEST(Pnm, Variants) {
  struct Case {
    const char* what;
    std::string file;
    TVlPixelFormat format;
    int bits, samples;
    std::vector<int> firstRow;  // red of each pixel of row 0
  };
  // In P1 text 0 is white and 1 black; gray values scale by 255 / maxval, so with maxval 15 the
  // value 7 gives 7 * 17 = 119 and 5 gives 85, while samples above maxval read as 255.
  const Case cases[] = {
      {"P1 with blanks", "P1\n4 1\n0 1 0 1\n", vl1g, 1, 1, {255, 0, 255, 0}},
      {"P1 without blanks", "P1 4 1 0101", vl1g, 1, 1, {255, 0, 255, 0}},
      {"P2 max 15", "P2 3 1 15\n15 7 0\n", vl24RGB, 8, 1, {255, 119, 0}},
      {"P2 sample above max clamped", "P2 2 1 15 99 x", vl24RGB, 8, 1, {255, 0}},
      {"P3", "P3 2 1 255 10 20 30 40 50 60", vl24RGB, 8, 3, {10, 40}},
      {"P4 width 10",
       std::string("P4 10 1\n") + char(0x40) + char(0x00),
       vl1g,
       1,
       1,
       {255, 0, 255, 255, 255, 255, 255, 255, 255, 255}},
      {"P5 max 15", std::string("P5 3 1 15\n") + char(15) + char(5) + char(20), vl24RGB, 8, 1, {255, 85, 255}},
      {"P5 16-bit keeps the high byte",
       std::string("P5 2 1 65535\n") + char(0x12) + char(0x34) + char(0xFF) + char(0x01),
       vl24RGB,
       8,
       1,
       {0x12, 0xFF}},
      {"P6 max 100 unscaled", std::string("P6 1 1 100\n") + char(100) + char(50) + char(0), vl24RGB, 8, 3, {100}},
      {"P6 16-bit",
       std::string("P6 1 1 65535\n") + char(0xAB) + char(0xCD) + char(0) + char(0) + char(0) + char(0),
       vl24RGB,
       16,
       3,
       {0xAB}},
  };
  // In P4 the byte 0x40 makes only pixel 1 black, and 10 pixels take 2 bytes; 16-bit samples are
  // big-endian, so 0x12 0x34 reads as 0x12.
  for (const Case& c : cases) {
    TVlBitmap img;
    TIOParamsVals p;
    const TVlStatus s = oracle::Run(kRead, B(c.file), &img, p, false);
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.reason;
    EXPECT_EQ(img.PixelFormat(), c.format) << c.what;
    EXPECT_EQ(p.bitsPerSample, c.bits) << c.what;
    EXPECT_EQ(p.samplesPerPixel, c.samples) << c.what;
    ASSERT_EQ(img.Width(), int(c.firstRow.size())) << c.what;
    for (std::size_t x = 0; x < c.firstRow.size(); ++x)
      EXPECT_EQ(Px(img, int(x), 0), c.firstRow[x]) << c.what << " x=" << x;
  }
}

TEST(Pnm, CommentsAndParamsOnly) {
  TIOParamsVals p;
  // Comments may follow any token, even on the width line, and come back without the '#' and
  // surrounding blanks, one entry per comment.
  ASSERT_TRUE(oracle::Run(kRead, B("P2\n# one \n3 # two\n2\n#three\n255\n1 2 3 4 5 6"), nullptr, p, true).ok());
  EXPECT_EQ(p.pnmComments, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(p.width, 3);
  EXPECT_EQ(p.height, 2);
  // dpi 300 and one image are what the reader reports for PNM, which stores neither.
  EXPECT_EQ(p.dpiX, 300);
  EXPECT_EQ(p.imageCount, 1);
}

TEST(Pnm, SixteenBitNative) {
  TVlBitmap img;
  TIOParamsVals p;
  p.nativePixelFormat = true;
  const std::string f =
      std::string("P6 1 1 65535\n") + char(0x01) + char(0x02) + char(0x03) + char(0x04) + char(0x05) + char(0x06);
  ASSERT_TRUE(oracle::Run(kRead, B(f), &img, p, false).ok());
  ASSERT_EQ(img.PixelFormat(), vlRGB48);
  // The two big-endian file bytes become one 16-bit sample, 0x01 0x02 read as 0x0102; s[2] is the
  // third sample of the pixel, which holds 0x0506.
  const auto* s = reinterpret_cast<const std::uint16_t*>(img.RowPointer(0));
  EXPECT_EQ(s[0], 0x0102);
  EXPECT_EQ(s[2], 0x0506);
}

TEST(Pnm, HostileHeadersAreRefused) {
  TVlSizeLimits lim;
  lim.maxBytes = std::int64_t(64) << 20;
  TVlScopedSizeLimits scoped(lim);
  struct Case {
    const char* what;
    std::string file;
    TVlStatusCode code;
  };
  // 99999999999 exceeds the int32 maximum of 2147483647; 65535 x 65535 bytes is about 4.3 GB and
  // 60000 x 60000 bits about 450 MB, both over the 64 MiB limit set above.
  const Case cases[] = {
      {"not PNM", "P7 1 1 255 x", TVlStatusCode::badData},
      {"empty", "", TVlStatusCode::badData},
      {"width 0", "P5 0 1 255 x", TVlStatusCode::badData},
      {"height beyond int32", "P5 1 99999999999 255 x", TVlStatusCode::badData},
      {"width not a number", "P5 a1 1 255 x", TVlStatusCode::badData},
      {"maxval 0", "P2 1 1 0 0", TVlStatusCode::badData},
      {"maxval 65536", "P6 1 1 65536 xxxxxx", TVlStatusCode::badData},
      {"header cut", "P6 10 ", TVlStatusCode::truncated},
      {"huge from 30 bytes", "P5 65535 65535 255\nabcdefghij", TVlStatusCode::limitExceeded},
      {"huge text", "P1 60000 60000 0101", TVlStatusCode::limitExceeded},
  };
  for (const Case& c : cases) {
    TVlBitmap img;
    TIOParamsVals p;
    bool aborted = false;
    const TVlStatus s = oracle::Run(kRead, B(c.file), &img, p, false, &aborted);
    EXPECT_EQ(s.code, c.code) << c.what << ": " << s.reason;
    EXPECT_TRUE(aborted) << c.what;
    EXPECT_TRUE(img.IsEmpty()) << c.what;
  }
}

TEST(Pnm, TruncatedDataKeepsTheRowsRead) {
  TVlBitmap img;
  TIOParamsVals p;
  bool aborted = false;
  // A 2 x 3 image at one byte per sample needs 6 bytes; 3 give row 0 and one sample of row 1.
  const std::string f = std::string("P5 2 3 255\n") + char(10) + char(20) + char(30);
  const TVlStatus s = oracle::Run(kRead, B(f), &img, p, false, &aborted);
  EXPECT_EQ(s.code, TVlStatusCode::truncated);
  EXPECT_TRUE(aborted);
  ASSERT_EQ(img.Height(), 3);
  EXPECT_EQ(Px(img, 1, 0), 20);
  // The partial row is not kept, and rows never read stay 255 white.
  EXPECT_EQ(Px(img, 0, 1), 255);
  EXPECT_EQ(Px(img, 0, 2), 255);
}

TEST(Pnm, ReadsWhatTheWriterWrites) {
  TVlBitmap src;
  ASSERT_TRUE(src.AllocateImage(5, 2, vl24RGB).ok());
  // 15 bytes per row for 5 RGB pixels; the comment must come back through the reader.
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 15; ++i) src.RowPointer(y)[i] = std::uint8_t(17 * i + y);
  TVlMemoryStream m;
  TIOParamsVals wp;
  wp.bitsPerSample = 8;
  wp.samplesPerPixel = 3;
  wp.pnmComments = {"hello"};
  ProgressRecord pr;
  ASSERT_TRUE(VlSettle(pr, WritePNM(m, src, wp, pr)).ok());
  TVlBitmap back;
  TIOParamsVals p;
  ASSERT_TRUE(oracle::Run(kRead, m.Bytes(), &back, p, false).ok());
  EXPECT_EQ(oracle::Rgb(back), oracle::Rgb(src));
  EXPECT_EQ(p.pnmComments, std::vector<std::string>{"hello"});
}

TEST(PnmCorpus, AgreesWithPillow) {
  VL_REQUIRE_CORPUS("pillow");
  VL_REQUIRE_PILLOW();
  const char* dirs[] = {"pillow", "reference-suites/wuffs-data", "libtiff/test-images", "libtiff/image-tiff-tests"};
  int agree = 0, exact = 0, total = 0;
  for (const char* dir : dirs) {
    if (CorpusPath(dir).empty() || !std::filesystem::exists(CorpusPath(dir)))
      continue;
    for (const auto& e : std::filesystem::directory_iterator(CorpusPath(dir))) {
      const std::string ext = e.path().extension().string();
      if (ext != ".pbm" && ext != ".pgm" && ext != ".ppm" && ext != ".pnm")
        continue;
      const Bytes bytes = oracle::FileBytes(e.path());
      // Skips files that lack the P magic.
      if (bytes.size() < 2 || bytes[0] != 'P')
        continue;  // another format under a PNM name
      ++total;
      TVlBitmap img;
      TIOParamsVals p;
      bool aborted = false;
      const TVlStatus s = oracle::Run(kRead, bytes, &img, p, false, &aborted);
      oracle::Decoded d;
      const bool pillow = oracle::PillowRgb(e.path(), d);
      // Only a file both sides decode is compared; any other result starts as differ.
      const oracle::Match m = s.ok() && pillow ? oracle::Compare(img, d) : oracle::Match::differ;
      if (!s.ok())
        EXPECT_TRUE(aborted) << e.path();
      if (m == oracle::Match::exact)
        ++exact;
      // Any match other than differ counts as agreement, as does both sides refusing, and every
      // file must agree.
      if (m != oracle::Match::differ || (!s.ok() && !pillow)) {
        ++agree;
      } else {
        std::printf("    %s: ours %s, Pillow %s\n", e.path().filename().c_str(), DescribeStatus(s).c_str(),
                    pillow ? "decodes" : "refuses");
      }
    }
  }
  std::printf("[pnm] exact %d/%d, agree %d/%d\n", exact, total, agree, total);
  EXPECT_EQ(agree, total);
}

}  // namespace
