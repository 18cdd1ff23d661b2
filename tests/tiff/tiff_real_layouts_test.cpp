// Page layouts of real files beyond the common ones, each against a peer's decoding: CMYK JPEG
// under an Adobe marker, RGB plus alpha in JPEG, old-style JPEG from its table tags alone,
// planar YCbCr (uncompressed, LZW, JPEG) and planar JPEG CMYK; and libjpeg's whole messages.
// Fixtures: tests/fixtures/tiff/*.txt say how each was made (make-page-fixtures.py). The peers
// (libtiff's tiffcp and tiff2rgba, Pillow) run at test time; a test skips when its peer is absent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/io/codecs.h"
#include "imaging/params.h"
#include "imaging/stream.h"
#include "test_paths.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_reader_reference.h"

namespace {

struct TPage {
  TVlBitmap bitmap;
  std::unique_ptr<TVlMask> alpha;
  TVlStatus status;
  bool aborted = false;
};

// Page `index` of a fixture, in the native pixel format when asked.
void ReadFixturePage(const std::string& name, TPage& page, bool native, std::int32_t index = 0) {
  TVlFileStream s(FixturePath("tiff/" + name), TVlFileStream::Mode::read);
  TIOParamsVals p;
  p.nativePixelFormat = native;
  p.SetImageIndex(index);
  std::atomic<bool> abort{false};
  ProgressRecord pr;
  pr.abortFlag = &abort;
  std::int32_t n = 0;
  page.status = VlSettle(pr, ReadTIFF(&page.bitmap, s, n, &p, pr, false, &page.alpha, false, false, false));
  page.aborted = abort.load();
}

// libtiff's decoding of a fixture: "raw" samples (tiffcp -c none -p contig) or "rgba" (tiff2rgba).
bool LibtiffPage(const std::string& name, const std::string& how, TRefPage& out) {
  if (!ToolsPresent())
    return false;
  const fs::path src = FixturePath("tiff/" + name);
  const fs::path dst = fs::temp_directory_path() / ("vellumo-ref-" + std::to_string(::getpid()) + "-" + name);
  const std::string cmd = how == "rgba" ? "tiff2rgba -c none " + Quote(src.string()) + " " + Quote(dst.string())
                                        : "tiffcp -c none -p contig " + Quote(src.string()) + " " + Quote(dst.string());
  std::string err;
  const int rc = RunCapture(cmd, err);
  std::vector<TRefPage> pages;
  const bool ok = rc == 0 && ParseRefTIFF(Slurp(dst), pages) && !pages.empty();
  std::error_code ec;
  fs::remove(dst, ec);
  if (ok)
    out = pages[0];
  return ok;
}

// Pillow's decoding of a file in `mode` ("CMYK", "RGB" ...): its raw bytes.
bool PillowBytes(const fs::path& file, const std::string& mode, std::vector<std::uint8_t>& out) {
  const fs::path dst = fs::temp_directory_path() / ("vellumo-pil-" + std::to_string(::getpid()) + ".raw");
  const std::string code =
      "import sys; from PIL import Image; open(sys.argv[2], 'wb').write(Image.open(sys.argv[1])"
      ".convert('" +
      mode + "').tobytes())";
  std::string err;
  const int rc =
      RunCapture("/usr/bin/python3 -c " + Quote(code) + " " + Quote(file.string()) + " " + Quote(dst.string()), err);
  out = rc == 0 ? Slurp(dst) : std::vector<std::uint8_t>{};
  std::error_code ec;
  fs::remove(dst, ec);
  return rc == 0 && !out.empty();
}

// Largest difference between our page (as R, G, B) and reference pixels of `spp` bytes R, G, B, ...
int WorstRGB(TVlBitmap& page, const std::vector<std::uint8_t>& ref, int spp) {
  int worst = 0;
  for (std::int32_t y = 0; y < page.Height(); ++y)
    for (std::int32_t x = 0; x < page.Width(); ++x) {
      const TVlRGB c = page.PixelAsRGB(x, y);
      const std::uint8_t* r = ref.data() + (std::size_t(y) * std::size_t(page.Width()) + std::size_t(x)) * spp;
      worst = std::max({worst, std::abs(c.r - r[0]), std::abs(c.g - r[1]), std::abs(c.b - r[2])});
    }
  return worst;
}

TEST(TIFFRealLayouts, AdobeCmykJpegHoldsTheComplementOfTheInk) {
  // Pillow honours the Adobe marker: its CMYK decoding of the strip's JPEG stream is the ink.
  std::vector<std::uint8_t> ink;
  if (!PillowBytes(FixturePath("tiff/cmyk-jpeg-adobe.jpg"), "CMYK", ink))
    GTEST_SKIP() << "Pillow not available";
  // The marker in the strip's own stream, and among the tables of JPEGTables.
  for (const char* name : {"cmyk-jpeg-adobe.tif", "cmyk-jpeg-adobe-tables.tif"}) {
    SCOPED_TRACE(name);
    TPage page;
    ReadFixturePage(name, page, true);
    ASSERT_TRUE(page.status.ok()) << DescribeStatus(page.status);
    ASSERT_EQ(page.bitmap.PixelFormat(), vlCMYK);
    ASSERT_EQ(ink.size(), std::size_t(page.bitmap.Width()) * page.bitmap.Height() * 4);
    int worst = 0;
    for (std::int32_t y = 0; y < page.bitmap.Height(); ++y) {
      const std::uint8_t* p = page.bitmap.RowPointer(y);
      for (std::int32_t i = 0; i < page.bitmap.Width() * 4; ++i)
        worst = std::max(worst, std::abs((255 - p[i]) - ink[std::size_t(y) * page.bitmap.Width() * 4 + i]));
    }
    EXPECT_EQ(worst, 0);
    // Decoded to RGB, the page is the ink's conversion (not its negative, nor black).
    TPage rgb;
    ReadFixturePage(name, rgb, false);
    ASSERT_TRUE(rgb.status.ok());
    std::vector<std::uint8_t> expected(ink.size() / 4 * 3);
    for (std::size_t i = 0; i < ink.size() / 4; ++i)
      for (int k = 0; k < 3; ++k)
        expected[3 * i + k] = std::uint8_t((255 - ink[4 * i + k]) * (255 - ink[4 * i + 3]) / 255);
    EXPECT_EQ(WorstRGB(rgb.bitmap, expected, 3), 0);
  }
}

TEST(TIFFRealLayouts, PagesMatchLibtiff) {
  if (!ToolsPresent())
    GTEST_SKIP() << "libtiff tools (tiffcp, tiff2rgba) not installed";
  struct Case {
    const char* name;
    const char* how;  // libtiff's decoding
    int tolerance;    // libtiff converts YCbCr with its own rounding
    bool alpha;       // the fourth sample is alpha and must match the mask
  } cases[] = {
      {"rgba-jpeg.tif", "raw", 0, true},
      {"old-jpeg-tables-only.tif", "rgba", 2, false},
      {"old-jpeg-tables-only-gray.tif", "raw", 0, false},
      {"ycbcr-contig-2x2.tif", "rgba", 2, false},
      {"ycbcr-planar-1x1-jpeg.tif", "rgba", 2, false},
      {"cmyk-planar-jpeg.tif", "rgba", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRefPage ref;
    ASSERT_TRUE(LibtiffPage(c.name, c.how, ref));
    TPage page;
    ReadFixturePage(c.name, page, false);
    ASSERT_TRUE(page.status.ok() && !page.aborted) << DescribeStatus(page.status);
    ASSERT_EQ(page.bitmap.Width(), ref.w);
    ASSERT_EQ(page.bitmap.Height(), ref.h);
    std::vector<std::uint8_t> rgb(std::size_t(ref.w) * ref.h * 3);
    for (std::size_t i = 0; i < std::size_t(ref.w) * ref.h; ++i) {
      const std::uint8_t* s = ref.px.data() + i * std::size_t(ref.spp);
      if (ref.photometric == 5) {  // ink
        for (int k = 0; k < 3; ++k) rgb[3 * i + k] = std::uint8_t((255 - s[k]) * (255 - s[3]) / 255);
      } else if (ref.spp == 1) {
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = s[0];
      } else {
        std::memcpy(&rgb[3 * i], s, 3);
      }
    }
    EXPECT_LE(WorstRGB(page.bitmap, rgb, 3), c.tolerance);
    if (c.alpha) {
      ASSERT_TRUE(page.alpha);
      int worst = 0;
      for (std::int32_t y = 0; y < ref.h; ++y)
        for (std::int32_t x = 0; x < ref.w; ++x)
          worst =
              std::max(worst, std::abs(page.alpha->RowPointer(y)[x] - ref.px[(std::size_t(y) * ref.w + x) * 4 + 3]));
      EXPECT_EQ(worst, 0);
      EXPECT_FALSE(page.alpha->full);
    }
  }
}

TEST(TIFFRealLayouts, PlanarYCbCrDecodesLikeContiguous) {
  // The same samples stored contiguous and in planes (uncompressed, LZW, JPEG of flat 8 x 8
  // blocks, which JPEG keeps exactly; chroma subsampled 2 x 2 or repeated at 1 x 1).
  TPage contig;
  ReadFixturePage("ycbcr-contig-2x2.tif", contig, false);
  ASSERT_TRUE(contig.status.ok()) << DescribeStatus(contig.status);
  for (const char* name :
       {"ycbcr-planar-2x2.tif", "ycbcr-planar-2x2-lzw.tif", "ycbcr-planar-2x2-jpeg.tif", "ycbcr-planar-1x1-jpeg.tif"}) {
    SCOPED_TRACE(name);
    TPage page;
    ReadFixturePage(name, page, false);
    ASSERT_TRUE(page.status.ok() && !page.aborted) << DescribeStatus(page.status);
    ASSERT_EQ(page.bitmap.Width(), contig.bitmap.Width());
    ASSERT_EQ(page.bitmap.Height(), contig.bitmap.Height());
    for (std::int32_t y = 0; y < page.bitmap.Height(); ++y)
      ASSERT_EQ(
          std::memcmp(page.bitmap.RowPointer(y), contig.bitmap.RowPointer(y), std::size_t(page.bitmap.Width()) * 3), 0)
          << "row " << y;
  }
}

TEST(TIFFRealLayouts, JpegFailuresCarryLibjpegsWholeMessage) {
  TPage page;
  ReadFixturePage("damaged-middle-page.tif", page, false, 1);
  EXPECT_TRUE(page.aborted);
  EXPECT_STREQ(page.status.reason, "Unsupported marker type 0xb9");
}

}  // namespace
