// WBMP reader: multi-byte integers, whole widths, hostile headers, cut rows, and the public
// files against ImageMagick's reading (the files' PNG namesakes are colour originals, not twins).
#include "imaging/formats/wbmp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "imaging/formats/pnm.h"
#include "imaging/limits.h"
#include "tests/formats/reader_oracle.h"
#include "tests/test_paths.h"

namespace {

using oracle::Bytes;

// Adapts ReadWBMP to the callable shape oracle::Run takes, with its status passed through
// VlSettle.
auto kRead = [](TVlStream& s, TVlBitmap* b, TIOParamsVals& p, ProgressRecord& pr, bool po) {
  return VlSettle(pr, ReadWBMP(s, b, p, pr, po));
};

// The header is a type byte 0, a fixed-header byte 0, then width and height as multi-byte
// integers. Each byte gives 7 bits, and a set high bit means more bytes follow. So 0x81 0x48 is 1
// x 128 + 72 = 200, and 0x82 0x2C is 2 x 128 + 44 = 300.
TEST(Wbmp, HeadersAndRows) {
  struct Case {
    const char* what;
    Bytes header;
    int width, height;
  } cases[] = {
      {"16 x 16", {0, 0, 16, 16}, 16, 16},
      {"width 200 in two bytes", {0, 0, 0x81, 0x48, 2}, 200, 2},
      {"width 300 taken whole", {0, 0, 0x82, 0x2C, 1}, 300, 1},
  };
  for (const Case& c : cases) {
    Bytes file = c.header;
    // Rows are whole bytes, (width + 7) / 8 each, so width 300 takes 38 bytes a row. 0xFF sets
    // every bit, and set bits read as white.
    file.resize(file.size() + std::size_t((c.width + 7) / 8 * c.height), 0xFF);
    TVlBitmap img;
    TIOParamsVals p;
    ASSERT_TRUE(oracle::Run(kRead, file, &img, p, false).ok()) << c.what;
    EXPECT_EQ(img.PixelFormat(), vl1g) << c.what;
    EXPECT_EQ(img.Width(), c.width) << c.what;
    EXPECT_EQ(img.Height(), c.height) << c.what;
    EXPECT_EQ(img.PixelAsRGB(c.width - 1, c.height - 1), (TVlRGB{255, 255, 255})) << c.what;
    EXPECT_EQ(p.bitsPerSample, 1);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.dpiX, 300);
  }
  // A clear bit is black; parameters only leave the image alone.
  TVlBitmap img;
  TIOParamsVals p;
  // This is width 3, height 1, with row byte 0x40: the leading bit is clear (black) and the next
  // one is set (white).
  ASSERT_TRUE(oracle::Run(kRead, Bytes{0, 0, 3, 1, 0x40}, &img, p, false).ok());
  EXPECT_EQ(img.PixelAsRGB(0, 0), (TVlRGB{0, 0, 0}));
  EXPECT_EQ(img.PixelAsRGB(1, 0), (TVlRGB{255, 255, 255}));
  TVlBitmap untouched;
  // With a null bitmap and the flag true, only the record is filled.
  ASSERT_TRUE(oracle::Run(kRead, Bytes{0, 0, 3, 1, 0x40}, nullptr, p, true).ok());
  EXPECT_EQ(p.height, 1);
}

TEST(Wbmp, HostileHeadersAndCutRows) {
  TVlSizeLimits lim;
  lim.maxBytes = std::int64_t(64) << 20;
  TVlScopedSizeLimits scoped(lim);
  // A non-zero type or fixed-header byte is bad data, and a continuation bit with nothing after it
  // is truncated. 0x83 0xFF 0x7F is 3 x 16384 + 127 x 128 + 127 = 65535, so a nine-byte file
  // claims 65535 rows of 8192 bytes each, about 512 MiB, past the 64 MiB limit.
  struct Case {
    const char* what;
    Bytes file;
    TVlStatusCode code;
  } cases[] = {
      {"type 1", {1, 0, 4, 4, 0, 0, 0, 0}, TVlStatusCode::badData},
      {"fixed header 1", {0, 1, 4, 4, 0, 0, 0, 0}, TVlStatusCode::badData},
      {"width 0", {0, 0, 0, 4, 0, 0, 0, 0}, TVlStatusCode::badData},
      {"header cut", {0, 0, 0x81}, TVlStatusCode::truncated},
      {"huge from a tiny file", {0, 0, 0x83, 0xFF, 0x7F, 0x83, 0xFF, 0x7F, 0}, TVlStatusCode::limitExceeded},
  };
  for (const Case& c : cases) {
    TVlBitmap img;
    TIOParamsVals p;
    bool aborted = false;
    const TVlStatus s = oracle::Run(kRead, c.file, &img, p, false, &aborted);
    EXPECT_EQ(s.code, c.code) << c.what << ": " << s.reason;
    EXPECT_TRUE(aborted) << c.what;
    EXPECT_TRUE(img.IsEmpty()) << c.what;
  }
  TVlBitmap img;
  TIOParamsVals p;
  bool aborted = false;
  // An 8 x 3 image gets only its first row, 0x0F: four black pixels then four white, with rows 1
  // and 2 missing.
  EXPECT_EQ(oracle::Run(kRead, Bytes{0, 0, 8, 3, 0x0F}, &img, p, false, &aborted).code, TVlStatusCode::truncated);
  EXPECT_TRUE(aborted);
  // The bitmap keeps its full height, and unread rows stay white.
  ASSERT_EQ(img.Height(), 3);
  EXPECT_EQ(img.PixelAsRGB(0, 0), (TVlRGB{0, 0, 0}));
  EXPECT_EQ(img.PixelAsRGB(0, 2), (TVlRGB{255, 255, 255}));
}

// ImageMagick's reading of each file, as a PBM read by our PNM reader.
bool MagickPbm(const std::filesystem::path& in, TVlBitmap& out) {
  // The process id keeps concurrent test processes from sharing one temporary file.
  const std::filesystem::path pbm =
      std::filesystem::temp_directory_path() / ("vl_wbmp_" + std::to_string(::getpid()) + ".pbm");
  // ImageMagick picks the output format from the .pbm extension. Its messages are discarded, and
  // only the exit status is used.
  const std::string cmd = "convert '" + in.string() + "' '" + pbm.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0)
    return false;
  TIOParamsVals p;
  auto pnm = [](TVlStream& s, TVlBitmap* b, TIOParamsVals& pa, ProgressRecord& pr, bool po) {
    return VlSettle(pr, ReadPNM(s, b, pa, pr, po));
  };
  // The PBM is read back through this library's PNM reader, so the two bitmaps compared have the
  // same kind.
  const bool ok = oracle::Run(pnm, oracle::FileBytes(pbm), &out, p, false).ok();
  // The temporary file is removed whether or not the read succeeded.
  std::filesystem::remove(pbm);
  return ok;
}

TEST(WbmpCorpus, AgreesWithImageMagick) {
  VL_REQUIRE_CORPUS("reference-suites/wuffs-data/hat.wbmp");
  if (std::system("convert -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ImageMagick not installed: no oracle to compare";
  const std::filesystem::path dir = CorpusPath("reference-suites/wuffs-data");
  int exact = 0, total = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".wbmp")
      continue;
    ++total;
    TVlBitmap img, ref;
    TIOParamsVals p;
    const TVlStatus s = oracle::Run(kRead, oracle::FileBytes(e.path()), &img, p, false);
    EXPECT_TRUE(s.ok()) << e.path().filename() << ": " << DescribeStatus(s);
    // Without ImageMagick's reading there is nothing to compare, so the test stops here.
    ASSERT_TRUE(MagickPbm(e.path(), ref)) << e.path().filename();
    // Width and height must match before the RGB contents are compared.
    if (s.ok() && img.Width() == ref.Width() && img.Height() == ref.Height() && oracle::Rgb(img) == oracle::Rgb(ref))
      ++exact;
    else
      ADD_FAILURE() << e.path().filename() << " differs from ImageMagick's reading";
  }
  std::printf("[wbmp] exact %d/%d against ImageMagick\n", exact, total);
}

}  // namespace
