// PNG reading against PngSuite, clean failures on damaged files, and writer round trips.
#include "imaging/formats/png.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "imaging/limits.h"
#include "test_paths.h"
#include "test_streams.h"

namespace {

// The whole file as bytes, read through ReadWholeFile.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
  return ReadWholeFile(p);
}

// Collects each run of decimal digits as one number and skips every other character, so "[12,255]"
// gives 12 and 255; the JSON structure itself is never parsed.
std::vector<std::int64_t> ReadJsonNumbers(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::int64_t> v;
  std::string tok;
  char c;
  while (in.get(c)) {
    if (c >= '0' && c <= '9') {
      tok += c;
    } else if (!tok.empty()) {
      v.push_back(std::stoll(tok));
      tok.clear();
    }
  }
  // A number at the very end of the file has no following character to flush it.
  if (!tok.empty())
    v.push_back(std::stoll(tok));
  return v;
}

// Result of one Decode call: status, image, parameters, and whether the abort flag was raised.
struct Decoded {
  TVlStatus status;
  TVlBitmap image;
  TIOParamsVals params;
  bool aborted = false;
};

// Runs ReadPNG over the bytes in memory with an abort flag attached to the progress record; native
// sets nativePixelFormat before the read, and paramsOnly passes no bitmap.
void Decode(const std::vector<std::uint8_t>& bytes, Decoded& d, bool native = false, bool paramsOnly = false) {
  TVlMemoryStream s(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  std::atomic<bool> abort{false};
  ProgressRecord pr;
  pr.abortFlag = &abort;
  d.params.nativePixelFormat = native;
  d.status = VlSettle(pr, ReadPNG(s, paramsOnly ? nullptr : &d.image, d.params, pr, paramsOnly));
  d.aborted = abort;
}

// RGBA of every pixel, row by row.
std::vector<std::int64_t> Rgba(TVlBitmap& b) {
  // Four values per pixel with alpha 255 when the bitmap has none, the same layout as the
  // reference lists, so the two compare index by index.
  std::vector<std::int64_t> v;
  for (std::int32_t y = 0; y < b.Height(); ++y)
    for (std::int32_t x = 0; x < b.Width(); ++x) {
      const TVlRGB c = b.PixelAsRGB(x, y);
      v.insert(v.end(), {c.r, c.g, c.b, b.HasAlpha() ? b.AlphaAt(x, y) : 255});
    }
  return v;
}

}  // namespace

TEST(PNG, PngSuiteDecodesToItsReferenceRGBA) {
  VL_REQUIRE_CORPUS("reference-suites/pngsuite/png");
  const auto dir = CorpusPath("reference-suites/pngsuite");
  int checked = 0, rejected = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "png")) {
    const std::string name = e.path().stem().string();
    const auto bytes = ReadFile(e.path());
    Decoded d;
    Decode(bytes, d);
    if (name[0] == 'x') {  // damaged on purpose
      EXPECT_FALSE(d.status.ok()) << name;
      EXPECT_TRUE(d.aborted) << name;
      ++rejected;
      continue;
    }
    ASSERT_TRUE(d.status.ok()) << name << ": " << DescribeStatus(d.status);
    // The _to8 reference is used when it exists, otherwise the plain one.
    auto ref = dir / "json" / (name + "_to8.json");
    if (!std::filesystem::exists(ref))
      ref = dir / "json" / (name + ".json");
    ASSERT_TRUE(std::filesystem::exists(ref)) << name;
    auto want = ReadJsonNumbers(ref);
    // Scales to 8 bits rounding to nearest: 32768 gives (32768 * 255 + 32767) / 65535 = 128, and
    // 65535 gives 255.
    if (*std::max_element(want.begin(), want.end()) > 255)  // 16-bit reference: scale, rounded
      for (auto& v : want) v = (v * 255 + 32767) / 65535;
    const auto got = Rgba(d.image);
    ASSERT_EQ(got.size(), want.size()) << name;
    // 16-bit references were brought to 8 bits by a converter whose rounding differs by one
    // here and there (the suite's README says so): allow that much for them.
    const std::int64_t tolerance = name.find("16") != std::string::npos ? 1 : 0;
    std::size_t diff = 0, first = 0;
    // !diff++ is true only at the first mismatch, so first keeps that index while diff counts all
    // of them.
    for (std::size_t i = 0; i < got.size(); ++i)
      if (std::abs(got[i] - want[i]) > tolerance && !diff++)
        first = i;
    EXPECT_EQ(diff, 0u) << name << " first at " << first << ": " << got[first] << " vs " << want[first] << " ("
                        << VlPixelFormatName(d.image.PixelFormat()) << ")";
    ++checked;
  }
  // More than 150 decoded files and exactly 14 damaged ones, so a missing or altered suite is
  // noticed.
  EXPECT_GT(checked, 150);
  EXPECT_EQ(rejected, 14);
}

TEST(PNG, NativeFormatsKeepDepthAndPalette) {
  VL_REQUIRE_CORPUS("reference-suites/pngsuite/png");
  const auto dir = CorpusPath("reference-suites/pngsuite");
  struct Case {
    const char* name;
    TVlPixelFormat format;
  } cases[] = {{"basn0g16", vl16g}, {"basn2c16", vlRGB48}, {"basn3p08", vl8p},    {"basn0g08", vl8g},
               {"basn0g04", vl8g},  {"basn0g01", vl1g},    {"basn6a08", vl24RGB}, {"basn4a16", vl16g}};
  for (const auto& c : cases) {
    Decoded d;
    // Read with native set, so the expected format is the file's own depth or palette.
    Decode(ReadFile(dir / "png" / (std::string(c.name) + ".png")), d, true);
    ASSERT_TRUE(d.status.ok()) << c.name;
    EXPECT_EQ(d.image.PixelFormat(), c.format) << c.name;
    const auto want = ReadJsonNumbers(dir / "json" / (std::string(c.name) + ".json"));
    // Compare the first colour channel at full depth.
    const bool deep = c.format == vl16g || c.format == vlRGB48;
    std::size_t diff = 0;
    for (std::int32_t y = 0; y < d.image.Height(); ++y) {
      const std::uint8_t* r = d.image.RowPointer(y);
      for (std::int32_t x = 0; x < d.image.Width(); ++x) {
        // The reference holds four values per pixel, so (y * width + x) * 4 is the first channel
        // of that pixel.
        const std::int64_t ref = want[(static_cast<std::size_t>(y) * d.image.Width() + x) * 4];
        std::int64_t v;
        // 16-bit samples sit in the row low byte first; a vlRGB48 pixel takes 6 bytes, its first
        // channel at x * 6.
        if (c.format == vl16g)
          v = r[x * 2] | r[x * 2 + 1] << 8;
        else if (c.format == vlRGB48)
          v = r[x * 6] | r[x * 6 + 1] << 8;
        else
          v = d.image.PixelAsRGB(x, y).r;
        diff += v != ref;
      }
    }
    EXPECT_EQ(diff, 0u) << c.name << (deep ? " (16-bit)" : "");
  }
}

TEST(PNG, ParametersOnlyReadsTheHeader) {
  VL_REQUIRE_CORPUS("reference-suites/pngsuite/png");
  Decoded d;
  // The last argument asks for parameters only: the bitmap must stay empty while size, depth,
  // interlace and palette size are still filled.
  Decode(ReadFile(CorpusPath("reference-suites/pngsuite/png/basi3p02.png")), d, false, true);
  ASSERT_TRUE(d.status.ok());
  EXPECT_EQ(d.params.width, 32);
  EXPECT_EQ(d.params.height, 32);
  EXPECT_EQ(d.params.bitsPerSample, 2);
  EXPECT_EQ(d.params.samplesPerPixel, 1);
  EXPECT_TRUE(d.params.pngInterlaced);
  EXPECT_EQ(d.params.colorMapCount, 4);
  EXPECT_TRUE(d.image.IsEmpty());
  Decoded t;
  Decode(ReadFile(CorpusPath("reference-suites/pngsuite/png/ct1n0g04.png")), t, false, true);
  ASSERT_TRUE(t.status.ok());
  EXPECT_FALSE(t.params.pngTextKeys.empty());
  EXPECT_EQ(t.params.pngTextKeys.size(), t.params.pngTexts.size());
}

TEST(PNG, TruncatedAndGarbageDataFailCleanly) {
  // Byte i of row y is i * y cut to 8 bits, so rows differ and row 0 is all zero.
  TVlBitmap img(37, 21, vl24RGB);
  for (int y = 0; y < 21; ++y)
    for (int i = 0; i < img.RowLength(); ++i) img.RowPointer(y)[i] = static_cast<std::uint8_t>(i * y);
  TIOParamsVals p;
  TVlMemoryStream out;
  ProgressRecord pr;
  ASSERT_TRUE(VlSettle(pr, WritePNG(out, img, p, pr, nullptr)).ok());
  const std::vector<std::uint8_t> good(out.Data(), out.Data() + out.Size());
  // Cuts at 0, inside the 8-byte signature, right after it, inside the header chunk, right after
  // it at 8 + 25 = 33, in the middle, and one byte into the chunk before the last 12 bytes.
  for (std::size_t k : {std::size_t(0), std::size_t(7), std::size_t(8), std::size_t(20), std::size_t(33),
                        good.size() / 2, good.size() - 13}) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(k));
    Decoded d;
    Decode(cut, d);
    EXPECT_FALSE(d.status.ok()) << "cut at " << k;
    EXPECT_TRUE(d.aborted) << "cut at " << k;
  }
  // The trailing IEND alone missing still gives the complete image.
  std::vector<std::uint8_t> noEnd(good.begin(), good.end() - 12);
  Decoded d;
  Decode(noEnd, d);
  EXPECT_TRUE(d.status.ok());
  std::vector<std::uint8_t> garbage(good);
  // Flips bytes from offset 40 on, past the signature and header chunk that end at 33, and stops
  // 20 bytes before the end.
  for (std::size_t i = 40; i < garbage.size() - 20; i += 7) garbage[i] ^= 0x5A;
  Decoded g;
  Decode(garbage, g);
  EXPECT_FALSE(g.status.ok());
}

TEST(PNG, HugeDimensionsAreRefusedBeforeAllocation) {
  // A valid IHDR of 1,000,000 x 1,000,000 RGB followed by nothing.
  const std::uint8_t ihdr[] = {0x89, 'P',  'N',  'G',  13,   10,   26,   10, 0, 0, 0, 13, 'I',  'H',  'D',  'R', 0x00,
                               0x0F, 0x42, 0x40, 0x00, 0x0F, 0x42, 0x40, 8,  2, 0, 0, 0,  0x00, 0x00, 0x00, 0x00};
  std::vector<std::uint8_t> bytes(std::begin(ihdr), std::end(ihdr));
  // The limits hold only for this scope; the header asks for 1,000,000 x 1,000,000 x 3 bytes, 3 *
  // 10^12, and no image data follows, so the read has only the header to go on.
  TVlScopedSizeLimits limits({std::int64_t(1) << 24, std::int64_t(1) << 26, 1 << 20});
  Decoded d;
  Decode(bytes, d);
  EXPECT_FALSE(d.status.ok());
}

TEST(PNG, WriterRoundTrips) {
  struct Case {
    const char* name;
    TVlPixelFormat format;
    std::int32_t spp, bps;
    bool interlaced;
    bool alpha;
    int wantDepth;
    TVlPixelFormat readBack;  // native read
  } cases[] = {
      {"bilevel", vl1g, 1, 1, false, false, 1, vl1g},
      {"bilevel interlaced", vl1g, 1, 1, true, false, 1, vl1g},
      {"gray 8", vl8g, 1, 8, false, false, 8, vl8g},
      {"gray 16 from 8", vl8g, 1, 16, false, false, 16, vl16g},
      {"gray 16", vl16g, 1, 16, true, false, 16, vl16g},
      {"rgb", vl24RGB, 3, 8, false, false, 8, vl24RGB},
      {"rgb interlaced", vl24RGB, 3, 8, true, false, 8, vl24RGB},
      {"rgba", vl24RGB, 3, 8, false, true, 8, vl24RGB},
      {"palette", vl8p, 1, 8, false, false, 8, vl8p},
      {"odd depth becomes 8", vl8g, 1, 4, false, false, 8, vl8g},
  };
  for (const auto& c : cases) {
    // Widths 7, 8 and 9 give 1-bit rows that end inside a byte, fill one exactly, or spill one bit
    // into a second.
    for (std::int32_t w : {1, 7, 8, 9, 33}) {
      TVlBitmap img(w, 5, c.format);
      for (int y = 0; y < 5; ++y)
        for (int i = 0; i < img.RowLength(); ++i) img.RowPointer(y)[i] = static_cast<std::uint8_t>(i * 37 + y * 11);
      if (c.format == vl8p)
        for (int i = 0; i < 256; ++i)
          img.SetPaletteColor(i, TVlRGB{std::uint8_t(i), std::uint8_t(i * 3), std::uint8_t(255 - i)});
      TVlMask mask;
      if (c.alpha) {
        ASSERT_TRUE(mask.Allocate(w, 5, 8).ok());
        // Alpha x * 40 + y wraps past 255 from x = 7 on, giving 280 - 256 = 24 on row 0.
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < w; ++x) mask.SetPixel(x, y, static_cast<std::uint8_t>(x * 40 + y));
      }
      TIOParamsVals p;
      p.samplesPerPixel = c.spp;
      p.bitsPerSample = c.bps;
      p.pngInterlaced = c.interlaced;
      TVlMemoryStream out;
      ProgressRecord pr;
      ASSERT_TRUE(VlSettle(pr, WritePNG(out, img, p, pr, c.alpha ? &mask : nullptr)).ok()) << c.name;
      // The writer writes back the depth it used: 8-bit gray asked for 4 bits is written at 8, and
      // asked for 16 is written at 16.
      EXPECT_EQ(p.bitsPerSample, c.wantDepth) << c.name;
      std::vector<std::uint8_t> bytes(out.Data(), out.Data() + out.Size());
      Decoded d;
      Decode(bytes, d, true);
      ASSERT_TRUE(d.status.ok()) << c.name << " w=" << w;
      ASSERT_EQ(d.image.PixelFormat(), c.readBack) << c.name;
      EXPECT_EQ(d.params.pngInterlaced, c.interlaced) << c.name;
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < w; ++x) {
          TVlRGB a = img.PixelAsRGB(x, y), b = d.image.PixelAsRGB(x, y);
          // Only a 16-bit source read back at 16 bits compares raw samples; 8-bit gray written at
          // 16 compares as RGB, so the widening must give back the same 8-bit colour.
          if (c.format == vl16g && c.readBack == vl16g) {
            const std::uint8_t* ra = img.RowPointer(y);
            const int va = ra[x * 2] | ra[x * 2 + 1] << 8;
            const std::uint8_t* rb = d.image.RowPointer(y);
            const int vb = rb[x * 2] | rb[x * 2 + 1] << 8;
            ASSERT_EQ(va, vb) << c.name << " " << x << "," << y;
            continue;
          }
          ASSERT_EQ(a, b) << c.name << " w=" << w << " at " << x << "," << y;
          if (c.alpha) {
            ASSERT_EQ(d.image.AlphaAt(x, y), mask.GetPixel(x, y)) << c.name;
          }
        }
    }
  }
}

TEST(PNG, WriterOptions) {
  TVlBitmap img(10, 4, vl24RGB);
  // Exactly two colours, red and blue: with one sample per pixel a 1-bit file whose 2-entry
  // palette keeps them, blue (the darker) first.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) {
      std::uint8_t* px = img.RowPointer(y) + x * 3;
      // Odd x + y is red; bytes are stored blue, green, red, so red puts 255 in byte 2, and pixel
      // (0, 0) is blue.
      const bool red = (x + y) % 2;
      px[0] = red ? 0 : 255, px[1] = 0, px[2] = red ? 255 : 0;
    }
  TIOParamsVals p;
  p.samplesPerPixel = 1;
  p.bitsPerSample = 8;
  p.SetDpiX(300);
  p.SetDpiY(150);
  // The key holding a tab is dropped together with its text, so the keys read back are Title and
  // Comment, and text 1 belongs to Comment.
  p.pngTextKeys = {"Title", "bad\tkey", "Comment"};
  p.pngTexts = {"page one", "dropped", "\xe7\xac\xac 1 \xe9\xa1\xb5"};
  p.pngFilter = 2;
  p.pngCompression = 9;
  TVlMemoryStream out;
  ProgressRecord pr;
  ASSERT_TRUE(VlSettle(pr, WritePNG(out, img, p, pr, nullptr)).ok());
  // One sample per pixel was asked for at 8 bits, but with two colours the writer chose 1 bit and
  // reports it here.
  EXPECT_EQ(p.bitsPerSample, 1);
  Decoded d;
  Decode(std::vector<std::uint8_t>(out.Data(), out.Data() + out.Size()), d);
  ASSERT_TRUE(d.status.ok());
  EXPECT_EQ(d.params.bitsPerSample, 1);
  EXPECT_EQ(d.image.PixelAsRGB(0, 0), (TVlRGB{255, 0, 0}));  // blue
  EXPECT_EQ(d.image.PixelAsRGB(1, 0), (TVlRGB{0, 0, 255}));  // red
  EXPECT_EQ(d.params.dpiX, 300);
  EXPECT_EQ(d.params.dpiY, 150);
  EXPECT_EQ(d.params.pngTextKeys, (std::vector<std::string>{"Title", "Comment"}));
  EXPECT_EQ(d.params.pngTexts[1], "\xe7\xac\xac 1 \xe9\xa1\xb5");

  // A write that fails half way reports an I/O failure.
  TLimitedStream shortOut(40);
  TIOParamsVals q;
  std::atomic<bool> abort{false};
  ProgressRecord pr2;
  pr2.abortFlag = &abort;
  const TVlStatus s = VlSettle(pr2, WritePNG(shortOut, img, q, pr2, nullptr));
  EXPECT_EQ(s.code, TVlStatusCode::ioError);
  EXPECT_TRUE(abort);
}
