// BMP files: the file level (file header, data extent, record fields), hostile headers, and the
// public bitmap suite against its PNG renderings and Pillow.
#include "imaging/formats/bmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>

#include "imaging/limits.h"
#include "tests/formats/reader_oracle.h"
#include "tests/test_paths.h"

namespace {

using oracle::Bytes;

// Appends v least significant byte first, so 40 becomes 28 00 00 00; the fields written by Build
// use this order.
void Le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
// Two-byte counterpart of Le32: 0x0118 becomes 18 01.
void Le16(Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}

// Describes one BMP with a 40-byte info header, built in memory so a test can alter a single field
// before Build.
struct Bmp {
  std::int32_t width = 2, height = 2;
  std::uint16_t bitCount = 24;
  std::uint16_t planes = 1;
  std::uint32_t compression = 0;
  // 2835 pixels per metre is 2835 × 0.0254 = 72.009 dots per inch, which the reader reports as 72.
  std::int32_t ppm = 2835;
  std::uint32_t fileSize = 0;  // 0: the real size
  std::uint32_t offset = 0;    // 0: right after the table
  Bytes table;                 // 4-byte entries
  Bytes rows;
  // Lays out the 14-byte file header and the 40-byte info header, then the table, so the table
  // starts at byte 54. The file size and data offset are written as 0 and overwritten at bytes 2
  // and 10 once the full length is known.
  Bytes Build() const {
    Bytes b{'B', 'M'};
    Le32(b, 0);
    Le32(b, 0);
    Le32(b, 0);
    Le32(b, 40);
    Le32(b, std::uint32_t(width));
    Le32(b, std::uint32_t(height));
    Le16(b, planes);
    Le16(b, bitCount);
    Le32(b, compression);
    // The image size field is the byte count of rows as given, padding included.
    Le32(b, std::uint32_t(rows.size()));
    Le32(b, std::uint32_t(ppm));
    Le32(b, std::uint32_t(ppm));
    Le32(b, std::uint32_t(table.size() / 4));
    Le32(b, 0);
    b.insert(b.end(), table.begin(), table.end());
    // An offset beyond the table is reached by zero padding. An offset inside the table adds no
    // padding, but the offset is still written, so the table and rows keep their places.
    const std::uint32_t off = offset ? offset : std::uint32_t(b.size());
    b.resize(std::max<std::size_t>(b.size(), off), 0);
    b.insert(b.end(), rows.begin(), rows.end());
    const std::uint32_t fs = fileSize ? fileSize : std::uint32_t(b.size());
    std::memcpy(&b[2], &fs, 4);
    std::memcpy(&b[10], &off, 4);
    return b;
  }
};

// Has the reader signature oracle::Run calls, so each test passes ReadBMP through it together with
// its progress record.
auto kRead = [](TVlStream& s, TVlBitmap* b, TIOParamsVals& p, ProgressRecord& pr, bool po) {
  return VlSettle(pr, ReadBMP(s, b, p, pr, po));
};

TVlRGB At(TVlBitmap& b, int x, int y) {
  return b.PixelAsRGB(x, y);
}

// 24-bit 2 x 2: bottom row (stored first) red, green; top row blue, white.
Bmp Rgb24() {
  Bmp m;
  // Each row holds two 3-byte pixels, 6 bytes, padded with two zeros to 8, giving 16 bytes. The
  // first stored pixel is the bytes 0, 0, 255.
  m.rows = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  return m;
}

TEST(Bmp, FileLevelAndRecord) {
  Bmp m = Rgb24();
  TVlBitmap img;
  TIOParamsVals p;
  ASSERT_TRUE(oracle::Run(kRead, m.Build(), &img, p, false).ok());
  EXPECT_EQ(At(img, 0, 1), (TVlRGB{0, 0, 255}));  // first stored row at the bottom
  EXPECT_EQ(At(img, 1, 0), (TVlRGB{255, 255, 255}));
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.height, 2);
  EXPECT_EQ(p.bitsPerSample, 8);
  EXPECT_EQ(p.samplesPerPixel, 3);
  // Derived from the default ppm of 2835 (see the field).
  EXPECT_EQ(p.dpiX, 72);
  EXPECT_EQ(p.bmpVersion, 1);
  EXPECT_EQ(p.bmpCompression, 0);
  EXPECT_EQ(p.imageCount, 1);

  // With no density in the header, the reader falls back to 300 dpi on both axes.
  m.ppm = 0;
  ASSERT_TRUE(oracle::Run(kRead, m.Build(), &img, p, false).ok());
  EXPECT_EQ(p.dpiX, 300);
  EXPECT_EQ(p.dpiY, 300);
}

TEST(Bmp, ParamsOnlyLeavesTheImage) {
  Bmp m;
  m.bitCount = 8;
  m.width = 4, m.height = 1;
  // Entry i is i, 0, 0, 0, so only the first byte varies. That byte lands in colorMap[i].b, and
  // entry 7 gives 7.
  for (int i = 0; i < 256; ++i) m.table.insert(m.table.end(), {std::uint8_t(i), 0, 0, 0});
  // Four 8-bit indices fill exactly 4 bytes, so the row needs no padding.
  m.rows = {1, 2, 3, 4};
  TIOParamsVals p;
  // A null bitmap with paramsOnly set; only p is filled.
  ASSERT_TRUE(oracle::Run(kRead, m.Build(), nullptr, p, true).ok());
  EXPECT_EQ(p.bitsPerSample, 8);
  EXPECT_EQ(p.samplesPerPixel, 1);
  EXPECT_EQ(p.colorMapCount, 256);
  ASSERT_EQ(p.colorMap.size(), 256u);
  EXPECT_EQ(p.colorMap[7].b, 7);
  // nativePixelFormat keeps the palette.
  TVlBitmap img;
  p.nativePixelFormat = true;
  // p still holds the parameters from the first run. Setting nativePixelFormat makes the reader
  // return the indices themselves, so byte 2 of row 0 is the third stored index, 3.
  ASSERT_TRUE(oracle::Run(kRead, m.Build(), &img, p, false).ok());
  EXPECT_EQ(img.PixelFormat(), vl8p);
  EXPECT_EQ(img.RowPointer(0)[2], 3);
}

TEST(Bmp, FileSizeClaimLimitsTheData) {
  // The file header claims one row fewer than the stream holds: the second row is not read.
  Bmp m = Rgb24();
  Bytes b = m.Build();
  // The built file is 54 + 16 = 70 bytes; a claim of 62 leaves out the last 8 bytes, which are the
  // whole second stored row.
  const std::uint32_t claim = std::uint32_t(b.size() - 8);
  std::memcpy(&b[2], &claim, 4);
  TVlBitmap img;
  TIOParamsVals p;
  bool aborted = false;
  const TVlStatus s = oracle::Run(kRead, b, &img, p, false, &aborted);
  EXPECT_EQ(s.code, TVlStatusCode::truncated);
  EXPECT_TRUE(aborted);
  ASSERT_EQ(img.Width(), 2);
  EXPECT_EQ(At(img, 0, 1), (TVlRGB{0, 0, 255}));      // the stored row is kept
  EXPECT_EQ(At(img, 0, 0), (TVlRGB{255, 255, 255}));  // the missing one is white
  // A claim larger than the stream changes nothing.
  m.fileSize = 100000;
  ASSERT_TRUE(oracle::Run(kRead, m.Build(), &img, p, false).ok());
}

TEST(Bmp, HostileHeadersAreRefusedBeforeAllocating) {
  TVlSizeLimits lim;
  // 64 << 20 is 67,108,864 bytes.
  lim.maxBytes = std::int64_t(64) << 20;
  TVlScopedSizeLimits scoped(lim);
  struct Case {
    const char* what;
    Bmp bmp;
    TVlStatusCode code;
  };
  auto with = [](auto f) {
    Bmp m = Rgb24();
    f(m);
    return m;
  };
  // Every case must fail with the abort flag set and an empty bitmap. The claimed 60000 × 60000 ×
  // 3 bytes, about 10.8 GB, is far past the limit, yet the file is only 70 bytes, so the size
  // check must come before any allocation. INT32_MIN has no positive int32 counterpart for a
  // top-down height. RLE8 is defined only for 8-bit data.
  const Case cases[] = {
      {"width 0", with([](Bmp& m) { m.width = 0; }), TVlStatusCode::badData},
      {"negative width", with([](Bmp& m) { m.width = -2; }), TVlStatusCode::badData},
      {"height INT32_MIN", with([](Bmp& m) { m.height = INT32_MIN; }), TVlStatusCode::badData},
      {"bit count 3", with([](Bmp& m) { m.bitCount = 3; }), TVlStatusCode::unsupported},
      {"bit count 64", with([](Bmp& m) { m.bitCount = 64; }), TVlStatusCode::unsupported},
      {"planes 0", with([](Bmp& m) { m.planes = 0; }), TVlStatusCode::badData},
      {"huge from a tiny file", with([](Bmp& m) { m.width = 60000, m.height = 60000; }), TVlStatusCode::limitExceeded},
      {"offset past the end", with([](Bmp& m) {
         // Build pads the file with zeros up to byte 5000 and writes the offset 5000. With the
         // rows removed, the pixel data would begin exactly at the end of the file.
         m.offset = 5000;
         m.rows.clear();
       }),
       TVlStatusCode::truncated},
      {"RLE8 on 24 bits", with([](Bmp& m) { m.compression = 1; }), TVlStatusCode::badData},
  };
  for (const Case& c : cases) {
    TVlBitmap img;
    TIOParamsVals p;
    bool aborted = false;
    const TVlStatus s = oracle::Run(kRead, c.bmp.Build(), &img, p, false, &aborted);
    EXPECT_EQ(s.code, c.code) << c.what << ": " << s.reason;
    EXPECT_TRUE(aborted) << c.what;
    EXPECT_TRUE(img.IsEmpty()) << c.what;
  }
  TVlBitmap img;
  TIOParamsVals p;
  // Four bytes cannot hold the 14-byte file header and are reported as truncated, even though the
  // signature is also wrong. Twenty bytes of text are long enough to hold it and are rejected as
  // bad data.
  EXPECT_EQ(oracle::Run(kRead, Bytes{'B', 'A', 0, 0}, &img, p, false).code, TVlStatusCode::truncated);
  EXPECT_EQ(oracle::Run(kRead, Bytes(20, 'x'), &img, p, false).code, TVlStatusCode::badData);
}

TEST(Bmp, RunLengthStaysInsideTheImage) {
  // RLE8 4 x 2: a run longer than the row, a delta far outside, then end of bitmap.
  Bmp m;
  m.width = 4, m.height = 2, m.bitCount = 8, m.compression = 1;
  // A gray table, so index i decodes to i, i, i and the expected colours can be read straight from
  // the indices.
  for (int i = 0; i < 256; ++i) m.table.insert(m.table.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
  // Traced: 200,9 is a run of 200 pixels of 9, clipped to the 4 pixels of the bottom row; 0,0 ends
  // the line; 3,7 sets x 0 to 2 of the top row to 7. Then 0,2,250,250 moves 250 right and 250 up,
  // outside the image, the run 5,5 there writes nothing, and 0,1 ends the bitmap.
  m.rows = {200, 9, 0, 0, 3, 7, 0, 2, 250, 250, 5, 5, 0, 1};
  TVlBitmap img;
  TIOParamsVals p;
  ASSERT_TRUE(oracle::Run(kRead, m.Build(), &img, p, false).ok());
  EXPECT_EQ(At(img, 3, 1), (TVlRGB{9, 9, 9}));
  EXPECT_EQ(At(img, 2, 0), (TVlRGB{7, 7, 7}));
  // x 3 of the top row is never written and keeps index 0. If the 200-pixel run wrapped instead of
  // being clipped, this pixel would be 9.
  EXPECT_EQ(At(img, 3, 0), (TVlRGB{0, 0, 0}));
  EXPECT_EQ(p.bmpCompression, 1);
}

// ---------------------------------------------------------------------- corpus

// The suite's page pairs each bitmap with the PNG renderings shown before it.
std::map<std::string, std::vector<std::string>> SuiteReferences(const std::filesystem::path& html) {
  const Bytes b = oracle::FileBytes(html);
  const std::string text(b.begin(), b.end());
  // Maps "folder/name.bmp" to the PNG paths that appear before it on the page and after the
  // previous bitmap.
  std::map<std::string, std::vector<std::string>> refs;
  std::vector<std::string> pending;
  const std::regex src("src=\"([^\"]+)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), src); it != std::sregex_iterator(); ++it) {
    const std::string s = (*it)[1];
    // The length check rejects a bare ".png". PNGs that come after the last bitmap are dropped. A
    // bitmap listed twice keeps only its last group.
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".png") == 0) {
      pending.push_back(s);
    } else if (s.size() > 4 && s.compare(s.size() - 4, 4, ".bmp") == 0) {
      refs[s.substr(3)] = pending;  // "../g/pal1.bmp" -> "g/pal1.bmp"
      pending.clear();
    }
  }
  return refs;
}

struct Tally {
  // Each decoded or refused file increments total and exactly one of the four counters; notes
  // explain every result that is not exact.
  int exact = 0, significant = 0, refused = 0, differ = 0, total = 0;
  std::vector<std::string> notes;
};

Tally RunSuiteFolder(const std::string& folder) {
  Tally t;
  const std::filesystem::path root = CorpusPath("reference-suites/bmpsuite");
  const auto refs = SuiteReferences(root / "html/bmpsuite.html");
  for (const auto& e : std::filesystem::directory_iterator(root / folder)) {
    if (e.path().extension() != ".bmp")
      continue;
    ++t.total;
    TVlBitmap img;
    TIOParamsVals p;
    bool aborted = false;
    const TVlStatus s = oracle::Run(kRead, oracle::FileBytes(e.path()), &img, p, false, &aborted);
    const std::string name = folder + "/" + e.path().filename().string();
    if (!s.ok()) {
      // Any refusal must also raise the abort flag.
      EXPECT_TRUE(aborted) << name;
      ++t.refused;
      t.notes.push_back(name + ": refused (" + DescribeStatus(s) + ")");
      continue;
    }
    // Starts at differ, so a bitmap with no entry on the page, or whose PNGs all fail to load,
    // counts as differing. Otherwise the smallest result of Compare over its references wins.
    oracle::Match best = oracle::Match::differ;
    auto it = refs.find(name);
    if (it != refs.end())
      for (const std::string& png : it->second) {
        oracle::Decoded d;
        if (oracle::PngRgb(root / "html" / png, d))
          best = std::min(best, oracle::Compare(img, d));
      }
    if (best == oracle::Match::exact) {
      ++t.exact;
    } else if (best == oracle::Match::significant) {
      ++t.significant;
      t.notes.push_back(name + ": equal in the significant bits");
    } else {
      ++t.differ;
      // Separates bitmaps the page never pairs with a PNG from ones that decode differently.
      t.notes.push_back(name + (it == refs.end() ? ": decoded, no reference" : ": differs from its reference"));
    }
  }
  return t;
}

void Print(const char* what, const Tally& t) {
  std::printf("[bmpsuite %s] exact %d/%d, significant bits %d, refused %d, other %d\n", what, t.exact, t.total,
              t.significant, t.refused, t.differ);
  for (const std::string& n : t.notes) std::printf("    %s\n", n.c_str());
}

TEST(BmpCorpus, SuiteGoodFilesExact) {
  VL_REQUIRE_CORPUS("reference-suites/bmpsuite/g");
  const Tally t = RunSuiteFolder("g");
  Print("g", t);
  // In the good folder, no file may be refused or differ.
  EXPECT_EQ(t.exact + t.significant, t.total);
}

TEST(BmpCorpus, SuiteQuestionableFilesExactOrRefused) {
  VL_REQUIRE_CORPUS("reference-suites/bmpsuite/q");
  const Tally t = RunSuiteFolder("q");
  Print("q", t);
  // Each one decodes or is refused with the abort flag (checked inside); most decode exactly.
  EXPECT_GE(t.exact + t.significant, t.total / 2);
}

TEST(BmpCorpus, SuiteBadFilesRefusedCleanly) {
  VL_REQUIRE_CORPUS("reference-suites/bmpsuite/b");
  const Tally t = RunSuiteFolder("b");
  Print("b", t);
  // Refused with the abort flag (checked inside), or decoded within bounds where the damage is
  // harmless (a wrong file size, density or image-size field, indices past the table, run-length
  // data that strays outside the image).
  EXPECT_GE(t.refused, 7);
}

TEST(BmpCorpus, PillowFilesAgreeWithPillow) {
  VL_REQUIRE_CORPUS("pillow");
  VL_REQUIRE_PILLOW();
  // strict counts exact matches. exact counts every agreement: a match in any degree, or both
  // decoders refusing the file.
  int exact = 0, strict = 0, total = 0;
  std::vector<std::filesystem::path> files;
  // Either folder is skipped when it is not present.
  for (const char* dir : {"pillow", "reference-suites/wuffs-data"})
    if (std::filesystem::exists(CorpusPath(dir)))
      for (const auto& e : std::filesystem::directory_iterator(CorpusPath(dir)))
        if (e.path().extension() == ".bmp")
          files.push_back(e.path());
  for (const auto& path : files) {
    const std::filesystem::directory_entry e(path);
    ++total;
    TVlBitmap img;
    TIOParamsVals p;
    const TVlStatus s = oracle::Run(kRead, oracle::FileBytes(e.path()), &img, p, false);
    oracle::Decoded d;
    const bool pillow = oracle::PillowRgb(e.path(), d);
    // Compared only when both decoders succeed; a failure on either side counts as differ.
    const oracle::Match m = s.ok() && pillow ? oracle::Compare(img, d) : oracle::Match::differ;
    if (m == oracle::Match::exact)
      ++strict;
    // A refusal by both sides counts as agreement; every other mismatch fails the test with both
    // outcomes in the message.
    if (m != oracle::Match::differ || (!s.ok() && !pillow))
      ++exact;
    else
      ADD_FAILURE() << e.path().filename() << ": ours " << DescribeStatus(s) << ", Pillow "
                    << (pillow ? "ok" : "refused");
  }
  std::printf("[pillow+wuffs bmp] exact %d/%d, agree %d/%d\n", strict, total, exact, total);
}

}  // namespace
