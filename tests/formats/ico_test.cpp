// Icon and cursor reading: the directory, each depth with its transparency rows, PNG images,
// bitmap files named .ico, hot spots, and clean refusals of damaged files; the public icons and
// cursors against Pillow's decoding.
#include "imaging/formats/ico.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "imaging/formats/dib.h"
#include "imaging/formats/png.h"
#include "imaging/limits.h"
#include "test_paths.h"
#include "test_streams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low 16 bits of v little-endian, low byte first, so 0x1234 becomes 0x34 then 0x12;
// any higher bits are dropped.
void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v)), b.push_back(std::uint8_t(v >> 8));
}
// Appends all four bytes of v least significant first, the byte order of every multi-byte field in
// the icon directory and the bitmap header.
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// One bitmap image of an icon: the 40-byte header (height doubled), the palette, the colour rows
// (pixel(x, y) gives the index or the 0xAARRGGBB value) and, unless withMask is false, the AND
// rows (transparent(x, y)); rows bottom-up.
struct DibSpec {
  // Defaults describe a 4 by 4 image at 8 bits per pixel whose pixels are all index 0 and none
  // transparent.
  std::int32_t w = 4, h = 4, bits = 8;
  std::vector<TVlRGB> palette;
  std::function<std::uint32_t(int, int)> pixel = [](int, int) { return 0u; };
  std::function<bool(int, int)> transparent = [](int, int) { return false; };
  bool withMask = true;
  // headerHeight 0 makes Dib write 2 h, covering both the colour rows and the AND rows; any other
  // value is written unchanged, which lets a test put a height into the header that the rows do
  // not match.
  std::int32_t headerHeight = 0;  // 0: 2 h
  std::int32_t pelsPerMeter = 0;
  // Written into the header's colours-used field; at 8 bits or fewer a nonzero value also caps how
  // many palette entries Dib writes.
  std::uint32_t colorsUsed = 0;
};

// The fields follow the 40-byte layout in order: size, width, height, one plane, bit count, no
// compression, image size 0, both resolutions, colours used and important colours 0. The palette,
// the colour rows and the AND rows come after it.
Bytes Dib(const DibSpec& s) {
  Bytes b;
  Put32(b, 40);
  Put32(b, std::uint32_t(s.w));
  Put32(b, std::uint32_t(s.headerHeight ? s.headerHeight : 2 * s.h));
  Put16(b, 1);
  Put16(b, std::uint32_t(s.bits));
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, std::uint32_t(s.pelsPerMeter));
  Put32(b, std::uint32_t(s.pelsPerMeter));
  Put32(b, s.colorsUsed);
  Put32(b, 0);
  if (s.bits <= 8) {
    // Entry count example: colorsUsed 1 at 8 bits writes 1 entry, while colorsUsed 0 at 4 bits
    // writes 16. Palette slots past the end of s.palette are written as zeroed colours.
    const int entries = s.colorsUsed ? int(std::min<std::uint32_t>(s.colorsUsed, 1u << s.bits)) : 1 << s.bits;
    for (int i = 0; i < entries; ++i) {
      const TVlRGB c = i < int(s.palette.size()) ? s.palette[size_t(i)] : TVlRGB{};
      // Palette entries are stored blue, green, red and then a zero byte, so the reader sees
      // TVlRGB fields in bitmap order.
      b.insert(b.end(), {c.b, c.g, c.r, 0});
    }
  }
  // Rows are padded to whole 32-bit words. For example w 3 at 4 bits is 12 bits, so (12 + 31) / 32
  // * 4 = 4 bytes, and w 5 at 24 bits is 120 bits, so 16 bytes.
  const std::int64_t row = (std::int64_t(s.w) * s.bits + 31) / 32 * 4;
  for (int r = 0; r < s.h; ++r) {
    // The first row stored is the bottom one (y = h - 1), so pixel(x, y) keeps top-down
    // coordinates.
    const int y = s.h - 1 - r;
    Bytes line(size_t(row), 0);
    for (int x = 0; x < s.w; ++x) {
      const std::uint32_t v = s.pixel(x, y);
      if (s.bits <= 8) {
        const int bit = x * s.bits;
        // Indices are packed most significant bits first. At 4 bits, x 0 shifts by 4 into the high
        // nibble and x 1 by 0 into the low nibble; at 1 bit, x 2 shifts by 5.
        line[size_t(bit / 8)] |= std::uint8_t(v << (8 - s.bits - bit % 8));
      } else {
        // Deeper pixels take the bytes of v low byte first, so 0x102030 is stored 0x30, 0x20,
        // 0x10, the blue, green and red order of bitmap rows, with the top byte as alpha at 32
        // bits.
        for (int k = 0; k < s.bits / 8; ++k) line[size_t(x * (s.bits / 8) + k)] = std::uint8_t(v >> (8 * k));
      }
    }
    b.insert(b.end(), line.begin(), line.end());
  }
  if (s.withMask) {
    // Mask rows use 1 bit per pixel, also padded to 32 bits, so widths 3 and 8 both give 4-byte
    // rows.
    const std::int64_t andRow = (std::int64_t(s.w) + 31) / 32 * 4;
    for (int r = 0; r < s.h; ++r) {
      const int y = s.h - 1 - r;
      Bytes line(size_t(andRow), 0);
      for (int x = 0; x < s.w; ++x)
        if (s.transparent(x, y))
          line[size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
      b.insert(b.end(), line.begin(), line.end());
    }
  }
  return b;
}

// Holds one 16-byte directory entry together with the image bytes it points to; the w and h bytes
// are written unchanged, with 0 standing for 256 as the first test uses them.
struct EntrySpec {
  Bytes data;
  std::uint8_t w = 0, h = 0, colors = 0;
  std::uint16_t word1 = 1, word2 = 0;  // planes, bits (icons) or the hot spot (cursors)
  // -1 makes IconFile write the real data size or the computed offset; any other value is written
  // as given, cut to 32 bits.
  std::int64_t sizeOverride = -1, offsetOverride = -1;
};

// Writes a reserved 0 word, the type (1 for icons and 2 for cursors in these tests) and the count,
// then one 16-byte entry per image, then the images in entry order. declaredCount -1 writes the
// real count.
Bytes IconFile(std::uint16_t type, const std::vector<EntrySpec>& entries, std::int32_t declaredCount = -1) {
  Bytes b;
  Put16(b, 0);
  Put16(b, type);
  Put16(b, std::uint32_t(declaredCount >= 0 ? declaredCount : std::int32_t(entries.size())));
  // The first image starts right after the directory, so with one entry its offset is 6 + 16 = 22.
  std::uint32_t offset = std::uint32_t(6 + 16 * entries.size());
  for (const EntrySpec& e : entries) {
    b.insert(b.end(), {e.w, e.h, e.colors, 0});
    Put16(b, e.word1);
    Put16(b, e.word2);
    Put32(b, std::uint32_t(e.sizeOverride >= 0 ? e.sizeOverride : std::int64_t(e.data.size())));
    Put32(b, std::uint32_t(e.offsetOverride >= 0 ? e.offsetOverride : offset));
    // The running offset grows by the real data size even when an entry uses overrides, so the
    // entries after it still point at their own data.
    offset += std::uint32_t(e.data.size());
  }
  for (const EntrySpec& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
  return b;
}

// word2 carries the bit count for icon entries. The size bytes are cut to 8 bits, so a 256-pixel
// side is written as 0.
EntrySpec Entry(const DibSpec& s) {
  EntrySpec e;
  e.data = Dib(s);
  e.w = std::uint8_t(s.w);
  e.h = std::uint8_t(s.h);
  e.word2 = std::uint16_t(s.bits);
  return e;
}

// aborted records whether the reader raised the abort flag, which the tests expect on every
// failure.
struct Result {
  TVlStatus status;
  bool aborted = false;
  TVlBitmap image;
  TIOParamsVals params;
};

// r.params is left as the caller set it apart from the image index, so presets such as
// icoBackgroundColor reach the reader. paramsOnly passes a null image, so only the parameters are
// filled.
void Read(const Bytes& file, Result& r, bool cursor = false, std::int32_t index = 0, bool paramsOnly = false) {
  TVlMemoryStream s(file.data(), std::int64_t(file.size()));
  std::atomic<bool> abort{false};
  ProgressRecord pr;
  pr.abortFlag = &abort;
  r.params.SetImageIndex(index);
  r.status = cursor ? VlSettle(pr, ReadCUR(s, paramsOnly ? nullptr : &r.image, r.params, pr, paramsOnly))
                    : VlSettle(pr, ReadICO(s, paramsOnly ? nullptr : &r.image, r.params, pr, paramsOnly));
  r.aborted = abort;
}

// The 16 colours fill the 4-bit palettes; the 4-bit transparency case paints every pixel with
// entry 12.
const std::vector<TVlRGB> kPalette16 = {{0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
                                        {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {192, 192, 192},
                                        {128, 128, 128}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                        {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

}  // namespace

TEST(ICO, DirectoryListsEverySizeAndEachLoadsAsItsOwnImage) {
  std::vector<EntrySpec> entries;
  // Three 8-bit images whose pixels alternate between index 0 and index 1, a checkerboard.
  for (int size : {16, 32, 48}) {
    DibSpec d;
    d.w = d.h = size;
    d.bits = 8;
    d.palette = {{0, 0, 0}, {10, 20, 30}};
    d.pixel = [](int x, int y) { return std::uint32_t((x + y) & 1); };
    entries.push_back(Entry(d));
  }
  // A 256-pixel image: its size bytes are 0 and its header says how large it is.
  DibSpec big;
  big.w = big.h = 256;
  big.bits = 4;
  big.palette = kPalette16;
  entries.push_back(Entry(big));
  // Entry already cut 256 to 0; setting it again keeps the zero size bytes explicit, so only the
  // header can give the size.
  entries.back().w = entries.back().h = 0;
  const Bytes file = IconFile(1, entries);

  Result p;
  // A parameters-only read of index 0 must still list the size of every entry in the directory.
  Read(file, p, false, 0, true);
  ASSERT_TRUE(p.status.ok()) << DescribeStatus(p.status);
  EXPECT_EQ(p.params.imageCount, 4);
  EXPECT_EQ(p.params.icoSizes[0], (std::array<std::int32_t, 2>{16, 16}));
  EXPECT_EQ(p.params.icoSizes[1], (std::array<std::int32_t, 2>{32, 32}));
  EXPECT_EQ(p.params.icoSizes[2], (std::array<std::int32_t, 2>{48, 48}));
  EXPECT_EQ(p.params.icoSizes[3], (std::array<std::int32_t, 2>{256, 256}));
  // The slot after the last entry reads {0, 0}.
  EXPECT_EQ(p.params.icoSizes[4], (std::array<std::int32_t, 2>{0, 0}));
  EXPECT_EQ(p.params.icoBitCounts[3], 4);
  {
    TVlMemoryStream s(file.data(), std::int64_t(file.size()));
    // At offset 3 the stream is not at a directory header, so the count is 0. After a good count
    // the position must be back at 0.
    s.Seek(3);
    EXPECT_EQ(IconImageCount(s), 0);  // not at a header
    s.Seek(0);
    EXPECT_EQ(IconImageCount(s), 4);
    EXPECT_EQ(s.Position(), 0);
  }
  const int sizes[] = {16, 32, 48, 256};
  for (int k = 0; k < 4; ++k) {
    Result r;
    Read(file, r, false, k);
    ASSERT_TRUE(r.status.ok()) << k << " " << DescribeStatus(r.status);
    EXPECT_EQ(r.image.Width(), sizes[k]);
    EXPECT_EQ(r.image.Height(), sizes[k]);
    EXPECT_EQ(r.params.width, sizes[k]);
    // No AND bit is set, so the reader must not create an alpha plane.
    EXPECT_FALSE(r.image.HasAlpha()) << "all AND bits 0: no alpha plane";
    if (k < 3) {
      // (1 + 0) & 1 is 1, so pixel (1, 0) takes palette entry 1, {10, 20, 30}.
      EXPECT_EQ(r.image.PixelAsRGB(1, 0), (TVlRGB{10, 20, 30}));
      EXPECT_EQ(r.image.PixelAsRGB(0, 0), (TVlRGB{0, 0, 0}));
    }
  }
  // -1 and 4 both lie outside the valid indexes 0 to 3; each must fail and raise the abort flag.
  for (int bad : {-1, 4}) {
    Result r;
    Read(file, r, false, bad);
    EXPECT_FALSE(r.status.ok());
    EXPECT_TRUE(r.aborted) << "index " << bad;
  }
}

TEST(ICO, TransparencyOfEachDepth) {
  // This is the colour the asserts expect under the hole at 4 and 8 bits when the background is
  // left at its default.
  const TVlRGB bg{255, 255, 255};
  // Because Dib writes rows bottom-up, y 2 is still the third row from the top of the decoded
  // image.
  auto holes = [](int x, int y) { return x == 1 && y == 2; };  // the one transparent pixel
  struct Case {
    const char* name;
    DibSpec dib;
    TVlPixelFormat format;
    TVlRGB atHole;  // colour of the transparent pixel
    TVlRGB opaque;  // colour of pixel (0, 0)
    bool alpha;     // an alpha plane is expected
    std::uint8_t alphaAt00;
  };
  std::vector<Case> cases;
  {
    DibSpec d;  // 1-bit black and white: the hole's black bit shows white against white
    d.w = 3, d.h = 4, d.bits = 1;
    d.palette = {{0, 0, 0}, {255, 255, 255}};
    d.transparent = holes;
    // Every colour bit is 0 (black); the hole is expected to read white and the image to stay in
    // vl1g.
    cases.push_back({"1-bit", d, vl1g, {255, 255, 255}, {0, 0, 0}, true, 255});
  }
  {
    DibSpec d;  // 4-bit, odd width: the hole shows the background colour
    d.w = 3, d.h = 4, d.bits = 4;
    d.palette = kPalette16;
    d.pixel = [](int, int) { return 12u; };
    d.transparent = holes;
    cases.push_back({"4-bit odd width", d, vl24RGB, bg, kPalette16[12], true, 255});
  }
  {
    DibSpec d;
    d.w = 5, d.h = 4, d.bits = 8;
    d.palette = {{1, 2, 3}, {4, 5, 6}};
    d.pixel = [](int, int) { return 1u; };
    d.transparent = holes;
    cases.push_back({"8-bit", d, vl24RGB, bg, {4, 5, 6}, true, 255});
  }
  {
    DibSpec d;  // an index beyond the palette reads black
    d.w = 2, d.h = 2, d.bits = 8;
    d.palette = {{9, 9, 9}};
    // colorsUsed 1 writes a single palette entry, so index 200 points past the palette.
    d.colorsUsed = 1;
    d.pixel = [](int, int) { return 200u; };
    cases.push_back({"8-bit short palette", d, vl24RGB, {0, 0, 0}, {0, 0, 0}, false, 255});
  }
  {
    DibSpec d;  // 24-bit: the AND rows give alpha; colours stay
    d.w = 3, d.h = 3, d.bits = 24;
    d.pixel = [](int, int) { return 0x102030u; };
    d.transparent = holes;
    // h is raised to 4 before the spec is copied into the case, and Dib reads the fields only when
    // it builds the bytes, so this image is 3 by 4.
    d.h = 4;
    cases.push_back({"24-bit", d, vl24RGB, {0x30, 0x20, 0x10}, {0x30, 0x20, 0x10}, true, 255});
  }
  {
    DibSpec d;  // 32-bit with alpha bytes: they are the alpha plane, the AND rows are not used
    d.w = 3, d.h = 4, d.bits = 32;
    // Column 0 carries alpha 0x80 and the others 0xFF. Every AND bit is set, yet only (0, 0) is
    // checked, and it must read 0x80.
    d.pixel = [](int x, int) { return (x == 0 ? 0x80000000u : 0xFF000000u) | 0x405060u; };
    d.transparent = [](int, int) { return true; };
    cases.push_back({"32-bit alpha", d, vl24RGB, {0x60, 0x50, 0x40}, {0x60, 0x50, 0x40}, true, 0x80});
  }
  {
    DibSpec d;  // 32-bit whose alpha bytes are all 0: the AND rows decide
    d.w = 3, d.h = 4, d.bits = 32;
    d.pixel = [](int, int) { return 0x405060u; };
    d.transparent = holes;
    cases.push_back({"32-bit without alpha", d, vl24RGB, {0x60, 0x50, 0x40}, {0x60, 0x50, 0x40}, true, 255});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r;
    Read(IconFile(1, {Entry(c.dib)}), r);
    ASSERT_TRUE(r.status.ok()) << DescribeStatus(r.status);
    EXPECT_EQ(r.image.PixelFormat(), c.format);
    EXPECT_EQ(r.image.Width(), c.dib.w);
    EXPECT_EQ(r.image.Height(), c.dib.h);
    EXPECT_EQ(r.image.PixelAsRGB(0, 0), c.opaque);
    EXPECT_EQ(r.image.HasAlpha(), c.alpha);
    if (c.alpha) {
      EXPECT_EQ(r.image.PixelAsRGB(1, 2), c.atHole);
      EXPECT_EQ(r.image.AlphaAt(0, 0), c.alphaAt00);
      // In the 32-bit alpha case the hole is not special, because the alpha bytes decide, so its
      // zero alpha is checked only where the AND rows apply.
      if (c.dib.bits != 32 || c.alphaAt00 == 255) {
        EXPECT_EQ(r.image.AlphaAt(1, 2), 0);
      }
    }
  }
  // With a black background the 1-bit hole keeps its bit.
  Result r;
  // The background is preset before Read, which keeps it; against black the hole's black bit stays
  // black while its alpha is still 0.
  r.params.icoBackgroundColor = {0, 0, 0};
  Read(IconFile(1, {Entry(cases[0].dib)}), r);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.image.PixelAsRGB(1, 2), (TVlRGB{0, 0, 0}));
  EXPECT_EQ(r.image.AlphaAt(1, 2), 0);
}

TEST(ICO, PngImagesBitmapFilesAndCursors) {
  // A PNG image inside the icon.
  TVlBitmap png(20, 10, vl24RGB);
  png.FillImage(double(VlColor(200, 100, 50)));
  TIOParamsVals wp;
  TVlMemoryStream pngData;
  ProgressRecord wpr;
  ASSERT_TRUE(VlSettle(wpr, WritePNG(pngData, png, wp, wpr, nullptr)).ok());
  EntrySpec pe;
  pe.data.assign(pngData.Data(), pngData.Data() + pngData.Size());
  // For this entry the directory gives 20 by 10 and a bit count of 32; its data is the PNG file as
  // written.
  pe.w = 20, pe.h = 10, pe.word2 = 32;
  DibSpec small;
  small.w = small.h = 2;
  small.palette = {{1, 1, 1}};
  // The PNG is the second entry, so index 1 reads it.
  const Bytes withPng = IconFile(1, {Entry(small), pe});
  Result r;
  Read(withPng, r, false, 1);
  ASSERT_TRUE(r.status.ok()) << DescribeStatus(r.status);
  EXPECT_EQ(r.image.Width(), 20);
  // The expected triple lists the fill's three values in TVlRGB field order, the same ordering the
  // bitmap case below relies on.
  EXPECT_EQ(r.image.PixelAsRGB(5, 5), (TVlRGB{50, 100, 200}));
  EXPECT_EQ(r.params.imageCount, 2) << "the icon's count, not the PNG's";
  EXPECT_EQ(r.params.dpiX, 300);

  // A "BM" bitmap file named .ico.
  TVlBitmap bmp(7, 3, vl24RGB);
  bmp.FillImage(double(VlColor(1, 2, 3)));
  // The bitmap file is written at 96, which the test then expects back as dpiX.
  const Bytes bm = WriteBmpFile(bmp, 96);
  Result b;
  Read(bm, b);
  ASSERT_TRUE(b.status.ok()) << DescribeStatus(b.status);
  EXPECT_EQ(b.image.Width(), 7);
  EXPECT_EQ(b.image.PixelAsRGB(6, 2), (TVlRGB{3, 2, 1}));
  EXPECT_EQ(b.params.imageCount, 1);
  EXPECT_EQ(b.params.dpiX, 96);

  // A cursor: the hot spot, every entry counted, the resolution from the header.
  DibSpec c1;
  c1.w = c1.h = 8;
  c1.bits = 1;
  c1.palette = {{0, 0, 0}, {255, 255, 255}};
  // 2835 pixels per metre is 2835 * 0.0254, about 72.009, which is 72 dots per inch.
  c1.pelsPerMeter = 2835;
  EntrySpec ce = Entry(c1);
  // In a cursor entry these two words are the hot spot, here x 5 and y 7.
  ce.word1 = 5, ce.word2 = 7;
  EntrySpec zero = ce;
  // This entry carries a different hot spot (1, 2); index 1 is read, so 5 and 7 are the values
  // expected.
  zero.w = 0;  // an entry with a zero size byte still counts
  zero.word1 = 1, zero.word2 = 2;
  const Bytes cur = IconFile(2, {zero, ce});
  Result c;
  Read(cur, c, true, 1);
  ASSERT_TRUE(c.status.ok()) << DescribeStatus(c.status);
  EXPECT_EQ(c.params.curHotSpotX, 5);
  EXPECT_EQ(c.params.curHotSpotY, 7);
  EXPECT_EQ(c.params.imageCount, 2);
  EXPECT_EQ(c.params.dpiX, 72);
  // A 1-bit image with a two-colour palette should come back as vl1g with 1 bit per sample and 2
  // colour map entries.
  EXPECT_EQ(c.image.PixelFormat(), vl1g);
  EXPECT_EQ(c.params.bitsPerSample, 1);
  EXPECT_EQ(c.params.colorMapCount, 2);
}

TEST(ICO, DamagedFilesFailCleanly) {
  DibSpec ok;
  ok.w = ok.h = 8;
  ok.palette = {{1, 2, 3}};
  // An 8 by 8 image at 8 bits whose pixels are all index 0, so every pixel reads {1, 2, 3}.
  const EntrySpec good = Entry(ok);
  Bytes truncatedRows = IconFile(1, {good});
  // 8 * 4 is the 32 bytes of AND rows (8 rows of 4 bytes), and the other 16 bytes are the last
  // stored colour rows of 8 bytes each. Because rows go bottom-up, these hold the top of the
  // image.
  truncatedRows.resize(truncatedRows.size() - 8 * 4 - 4 * 4);  // AND rows and half the colour rows gone
  Bytes hugeHeader = IconFile(1, {good});
  // The bitmap header starts at byte 22 (the 6-byte header plus one entry); +4 is the low byte of
  // its width and +8 of its height.
  hugeHeader[6 + 16 + 4] = 64;                                   // width 64: one row is there
  hugeHeader[6 + 16 + 8] = 0xFE, hugeHeader[6 + 16 + 9] = 0xFF;  // height 65534 (two halves)
  Bytes wideHeader = hugeHeader;
  wideHeader[6 + 16 + 4] = 0xFF, wideHeader[6 + 16 + 5] = 0x7F;  // width 32767: not even a row
  DibSpec manyColours = ok;
  // Dib caps the written palette at 256 entries, but the header still claims this many colours.
  manyColours.colorsUsed = 0x10000000;
  EntrySpec offsetOut = good;
  offsetOut.offsetOverride = 100000;
  EntrySpec offsetInHeader = good;
  // Offset 2 falls inside the 6-byte file header.
  offsetInHeader.offsetOverride = 2;
  EntrySpec zeroSize = good;
  zeroSize.sizeOverride = 0xFFFFFFFF;  // far beyond the file: the header decides
  struct Case {
    const char* name;
    Bytes file;
    TVlStatusCode code;
    bool image;  // a usable (truncated) image
  } cases[] = {
      {"empty", {}, TVlStatusCode::truncated, false},
      {"count 0", IconFile(1, {}), TVlStatusCode::badData, false},
      {"type 3", IconFile(3, {good}), TVlStatusCode::badData, false},
      {"count beyond the file", IconFile(1, {}, 5000), TVlStatusCode::truncated, false},
      {"offset beyond the file", IconFile(1, {offsetOut}), TVlStatusCode::badData, false},
      {"offset inside the directory", IconFile(1, {offsetInHeader}), TVlStatusCode::badData, false},
      {"header asks for more than the file holds", hugeHeader, TVlStatusCode::limitExceeded, false},
      {"header asks for rows longer than the file", wideHeader, TVlStatusCode::truncated, false},
      {"palette larger than the file", IconFile(1, {Entry(manyColours)}), TVlStatusCode::truncated, false},
      {"rows cut short", truncatedRows, TVlStatusCode::truncated, true},
      {"data size beyond the file", IconFile(1, {zeroSize}), TVlStatusCode::ok, true},
  };
  // Each case must give its listed code and raise the abort flag exactly when the code is not ok;
  // an image must be kept only in the cut-rows and size-beyond-the-file cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r;
    Read(c.file, r);
    EXPECT_EQ(r.status.code, c.code) << DescribeStatus(r.status);
    EXPECT_EQ(r.aborted, c.code != TVlStatusCode::ok);
    EXPECT_EQ(!r.image.IsEmpty(), c.image);
    if (c.image && c.code == TVlStatusCode::truncated) {
      // Row 7 is the bottom row, stored first and therefore present; row 0 is gone and must be
      // filled white.
      EXPECT_EQ(r.image.PixelAsRGB(0, 7), (TVlRGB{1, 2, 3})) << "the rows that are there";
      EXPECT_EQ(r.image.PixelAsRGB(0, 0), (TVlRGB{255, 255, 255})) << "the rest white";
    }
  }
}

// ---------------------------------------------------------------------- the public corpus

namespace {

// The Python that has Pillow, or empty.
std::string PillowPython() {
  // The absolute path is tried first and then python3 from PATH; the first interpreter where
  // `import PIL` exits with 0 is returned.
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    const std::string cmd = std::string(py) + " -c 'import PIL' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0)
      return py;
  }
  return {};
}

struct PillowImage {
  std::string kind;
  std::uint32_t offset = 0;
  std::int32_t w = 0, h = 0;
  Bytes rgba;
};

// Runs the fixture script on the file and reads its output: a line "image kind offset w h"
// followed by one line of hex RGBA bytes. Other lines are skipped, and a non-zero exit gives an
// empty vector, which the test takes as a refusal.
std::vector<PillowImage> PillowDecode(const std::string& py, const std::filesystem::path& file,
                                      const std::filesystem::path& out) {
  const std::string cmd = py + " " + FixturePath("ico/pillow_dump.py").string() + " '" + file.string() + "' > '" +
                          out.string() + "' 2>/dev/null";
  std::vector<PillowImage> v;
  if (std::system(cmd.c_str()) != 0)
    return v;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    if (word != "image")
      continue;
    PillowImage p;
    ls >> p.kind >> p.offset >> p.w >> p.h;
    std::string hex;
    std::getline(in, hex);
    // Two hex digits make one byte; an odd trailing digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      p.rgba.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    v.push_back(std::move(p));
  }
  return v;
}

}  // namespace

TEST(ICO, PublicIconsAndCursorsMatchPillow) {
  VL_REQUIRE_CORPUS("pillow");
  const std::string py = PillowPython();
  if (py.empty())
    GTEST_SKIP() << "Pillow (python3-pil) not installed";
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"pillow", "reference-suites/wuffs-data"})
    if (std::filesystem::is_directory(CorpusPath(dir)))
      for (const auto& e : std::filesystem::directory_iterator(CorpusPath(dir))) {
        const std::string ext = e.path().extension().string();
        if (ext == ".ico" || ext == ".cur")
          files.push_back(e.path());
      }
  // Sorting makes the order of the files, and so of any failures, the same on every run.
  std::sort(files.begin(), files.end());
  TTempFolder tmp;
  int images = 0, exact = 0, refused = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    const Bytes bytes = ReadWholeFile(f);
    const bool cursor = f.extension() == ".cur";
    const auto pillow = PillowDecode(py, f, tmp / "out.txt");
    if (pillow.empty()) {  // Pillow refuses it: so must we
      Result r;
      Read(bytes, r, cursor);
      EXPECT_FALSE(r.status.ok());
      EXPECT_TRUE(r.aborted);
      ++refused;
      continue;
    }
    // Our index of the image Pillow names by its offset.
    Result dir;
    Read(bytes, dir, cursor, 0, true);
    ASSERT_TRUE(dir.status.ok()) << DescribeStatus(dir.status);
    for (const PillowImage& p : pillow) {
      ++images;
      std::int32_t index = -1;
      // Bytes 12 to 15 of entry k hold its image offset, little-endian; the bounds check skips
      // entries past the end of the file. If several entries match, the last one wins.
      for (std::int32_t k = 0; k < dir.params.imageCount; ++k)
        if (6 + 16 * size_t(k) + 16 <= bytes.size() &&
            (bytes[6 + 16 * k + 12] | bytes[6 + 16 * k + 13] << 8 | bytes[6 + 16 * k + 14] << 16 |
             std::uint32_t(bytes[6 + 16 * k + 15]) << 24) == p.offset)
          index = k;
      ASSERT_GE(index, 0) << "offset " << p.offset;
      Result r;
      Read(bytes, r, cursor, index);
      ASSERT_TRUE(r.status.ok()) << index << " " << DescribeStatus(r.status);
      ASSERT_EQ(r.image.Width(), p.w);
      ASSERT_EQ(r.image.Height(), p.h);
      bool pillowAlpha = false;
      // The image counts as having alpha in Pillow if any alpha byte differs from 255.
      for (size_t i = 3; i < p.rgba.size(); i += 4) pillowAlpha |= p.rgba[i] != 255;
      int wrong = 0;
      for (std::int32_t y = 0; y < p.h; ++y)
        for (std::int32_t x = 0; x < p.w; ++x) {
          const std::uint8_t* q = p.rgba.data() + 4 * (std::int64_t(y) * p.w + x);
          const std::uint8_t a = r.image.HasAlpha() ? r.image.AlphaAt(x, y) : 255;
          if (a == 0) {  // transparent: its colour does not matter
            // For icons, or for cursors where Pillow reports alpha, Pillow must also be
            // transparent at that pixel.
            wrong += (p.kind == "ico" || pillowAlpha) && q[3] != 0;
            continue;
          }
          const TVlRGB c = r.image.PixelAsRGB(x, y);
          wrong += c.r != q[0] || c.g != q[1] || c.b != q[2];
          // Cursors whose Pillow decoding is fully opaque have their alpha left out of the
          // comparison.
          wrong += (p.kind == "ico" || pillowAlpha) && a != q[3];
        }
      EXPECT_EQ(wrong, 0) << "image " << index;
      exact += wrong == 0;
    }
  }
  std::printf("[ icons and cursors ] %d of %d images exact against Pillow; %d files refused by both\n", exact, images,
              refused);
  // At least 11 images must have been compared across the corpus.
  EXPECT_GT(images, 10);
}
