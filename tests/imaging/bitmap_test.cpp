#include "imaging/bitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "imaging/bitops.h"
#include "imaging/limits.h"
#include "imaging/stream.h"
#include "imaging/tempfile.h"

namespace {

// Fills a bitmap with a deterministic pattern (every byte of every row, padding included).
void Pattern(TVlBitmap& b, unsigned seed = 1) {
  std::mt19937 rng(seed);
  for (int y = 0; y < b.Height(); ++y) {
    std::uint8_t* r = b.RowPointer(y);
    for (int i = 0; i < b.RowLength(); ++i) r[i] = std::uint8_t(rng());
  }
}

bool SamePixels(TVlBitmap& a, TVlBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  size_t bytes = (size_t(a.Width()) * size_t(a.BitsPerPixel()) + 7) / 8;
  std::vector<std::uint8_t> ra(bytes);
  for (int y = 0; y < a.Height(); ++y) {
    std::memcpy(ra.data(), a.RowPointer(y), bytes);
    const std::uint8_t* rb = b.RowPointer(y);
    if (a.PixelFormat() == vl1g) {
      for (int x = 0; x < a.Width(); ++x)
        if (VlGetBit(ra.data(), x) != VlGetBit(rb, x))
          return false;
    } else if (std::memcmp(ra.data(), rb, bytes) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

TEST(Bitmap, RowLengthsAndFormats) {
  struct Case {
    int w;
    TVlPixelFormat f;
    int rowLength, bpp, channels;
  } cases[] = {
      {1, vl1g, 4, 1, 1},      {33, vl1g, 8, 1, 1},  {3, vl24RGB, 12, 24, 3}, {5, vl8g, 8, 8, 1},
      {3, vl16g, 8, 16, 1},    {1, vl32f, 4, 32, 1}, {3, vlCMYK, 12, 32, 4},  {3, vlRGB48, 20, 48, 3},
      {2, vlCIELab, 8, 24, 3}, {7, vl8p, 8, 8, 1},
  };
  for (const auto& c : cases) {
    TVlBitmap b(c.w, 2, c.f);
    EXPECT_EQ(b.RowLength(), c.rowLength) << VlPixelFormatName(c.f);
    EXPECT_EQ(b.BitsPerPixel(), c.bpp);
    EXPECT_EQ(b.Channels(), c.channels);
    EXPECT_EQ(b.PaletteUsed(), c.f == vl8p ? 256 : 0);
  }
}

TEST(Bitmap, ReallocationOnlyWhenNeeded) {
  TVlBitmap b;
  ASSERT_TRUE(b.AllocateImage(4, 4, vl8g).ok());
  b.RowPointer(1)[2] = 77;
  b.AlphaChannel();
  ASSERT_TRUE(b.AllocateImage(4, 4, vl8g).ok());  // same arguments: nothing happens
  EXPECT_EQ(b.RowPointer(1)[2], 77);
  EXPECT_TRUE(b.HasAlpha());

  TVlBitmap src(4, 4, vl8g);
  src.AlphaChannel();
  ASSERT_TRUE(b.AssignImage(src).ok());
  EXPECT_TRUE(b.HasAlpha());
  ASSERT_TRUE(b.AllocateImage(4, 4, vl8g).ok());  // after an assignment: rebuilt, alpha freed
  EXPECT_FALSE(b.HasAlpha());
}

TEST(Bitmap, CopyImageKeepsAlphaPlaneAndBilevelMethod) {
  TVlBitmap b(4, 4, vl8g);
  b.bilevelMethod = 0;
  b.SetAlphaAt(1, 1, 9);
  TVlBitmap src(6, 3, vl8g);
  src.FillImage(50);
  src.SetAlphaAt(0, 0, 1);  // the source's plane is not taken
  ASSERT_TRUE(b.CopyImage(src).ok());
  EXPECT_EQ(b.bilevelMethod, 0);
  EXPECT_EQ(b.RowPointer(2)[5], 50);
  // The kept plane follows the new size: its top-left part stays, the new part is opaque.
  ASSERT_TRUE(b.HasAlpha());
  EXPECT_EQ(b.AlphaChannel()->Width(), 6);
  EXPECT_EQ(b.AlphaChannel()->Height(), 3);
  EXPECT_EQ(b.AlphaAt(1, 1), 9);
  EXPECT_EQ(b.AlphaAt(0, 0), 255);
  EXPECT_EQ(b.AlphaAt(5, 2), 255);
  TVlBitmap empty;
  ASSERT_TRUE(b.CopyImage(empty).ok());  // an empty source changes nothing
  EXPECT_EQ(b.Width(), 6);
}

TEST(Bitmap, TakeImageHandsTheStorageOver) {
  // Source kept in memory or in a temporary file, target plain or in the display location
  // (which keeps rows its own way, so the rows are copied there).
  struct Case {
    std::int64_t sourceThreshold;
    TVlLocation target;
    bool moved;
  } cases[] = {{1 << 30, vlInMemory, true}, {0, vlTempFile, true}, {1 << 30, vlTBitmap, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.target));
    TVlBitmap src;
    src.fileThreshold = c.sourceThreshold;
    ASSERT_TRUE(src.AllocateImage(7, 5, vl8p).ok());
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) src.RowPointer(y)[x] = static_cast<std::uint8_t>(10 * y + x);
    src.SetPaletteColor(3, TVlRGB{1, 2, 3});
    src.SetAlphaAt(2, 2, 40);
    src.bilevelMethod = 0;
    TVlBitmap ref;
    ASSERT_TRUE(ref.AssignImage(src).ok());
    const std::uint8_t* rows = c.sourceThreshold ? src.RowPointer(0) : nullptr;

    TVlBitmap b;
    ASSERT_TRUE(b.ChangeLocation(c.target).ok());
    b.fileThreshold = 1234;
    ASSERT_TRUE(b.AllocateImage(3, 3, vl24RGB).ok());
    ASSERT_TRUE(b.TakeImage(src).ok());
    EXPECT_TRUE(src.IsEmpty());
    EXPECT_FALSE(src.HasAlpha());
    EXPECT_EQ(b.Width(), 7);
    EXPECT_EQ(b.Height(), 5);
    EXPECT_TRUE(SamePixels(ref, b));
    TVlRGB entry;
    b.PaletteColor(3, entry);
    EXPECT_EQ(entry, (TVlRGB{1, 2, 3}));
    EXPECT_TRUE(b.HasAlpha());
    if (c.sourceThreshold)  // the plane's values are checked where it lives in memory
      EXPECT_EQ(b.AlphaAt(2, 2), 40);
    EXPECT_EQ(b.bilevelMethod, 0);
    EXPECT_EQ(b.fileThreshold, 1234);  // the target's own setting stays
    if (rows)
      EXPECT_EQ(b.RowPointer(0) == rows, c.moved);
    // Taken like an assignment: the next allocation builds new storage.
    ASSERT_TRUE(b.AllocateImage(7, 5, b.PixelFormat()).ok());
    EXPECT_FALSE(b.HasAlpha());
  }
}

TEST(Bitmap, LocationFollowsThreshold) {
  const std::int64_t size = 8 * 10;  // 8-byte rows of a 5-pixel vl8g image, 10 rows
  struct Case {
    TVlLocation requested;
    std::int64_t threshold;
    TVlLocation result;
  } cases[] = {
      {vlTempFile, size, vlTempFile},                                          // equal keeps the request
      {vlTempFile, size + 1, vlInMemory},                                      // small images stay in memory
      {vlInMemory, size, vlInMemory},     {vlInMemory, size - 1, vlTempFile},  // large images go to a file
      {vlTBitmap, 0, vlTBitmap},
  };
  for (const auto& c : cases) {
    TVlBitmap b;
    b.fileThreshold = c.threshold;
    ASSERT_TRUE(b.ChangeLocation(c.requested).ok());
    ASSERT_TRUE(b.AllocateImage(5, 10, vl8g).ok());
    EXPECT_EQ(b.Location(), c.result) << int(c.requested) << " at " << c.threshold;
  }
}

TEST(Bitmap, FileThresholdIsHalfTheAvailableMemory) {
  // 64 bits: with more than 8 GiB available, half of it no longer fits 32 bits.
  static_assert(sizeof(TVlBitmap::fileThreshold) == 8);
  const std::int64_t avail = VlAvailablePhysicalMemory();
  TVlBitmap b;
  if (avail > 0)
    EXPECT_NEAR(double(b.fileThreshold), avail / 2.0, avail * 0.1);  // memory moves a little meanwhile
  else
    EXPECT_EQ(b.fileThreshold, 33554432);
}

TEST(Bitmap, NoTemporaryFileKeepsTheImageInMemory) {
  const std::string saved = VlTempDirectoryOverride();
  VlTempDirectoryOverride() = (std::filesystem::temp_directory_path() / "vl-no-such-folder" / "x").string();
  TVlBitmap b;
  b.fileThreshold = 0;
  ASSERT_TRUE(b.AllocateImage(20, 30, vl8g).ok());
  VlTempDirectoryOverride() = saved;
  EXPECT_EQ(b.Location(), vlInMemory);
  Pattern(b, 4);
  TVlBitmap ref(20, 30, vl8g);
  Pattern(ref, 4);
  EXPECT_TRUE(SamePixels(ref, b));
}

TEST(Bitmap, TempFileRowsPinsAndCopies) {
  TVlBitmap a;
  a.fileThreshold = 0;
  ASSERT_TRUE(a.AllocateImage(37, 23, vl24RGB).ok());
  ASSERT_EQ(a.Location(), vlTempFile);
  Pattern(a, 7);
  TVlBitmap mem(37, 23, vl24RGB);
  Pattern(mem, 7);
  EXPECT_TRUE(SamePixels(a, mem));

  // Two rows at once through pins; writes through pins land in the file.
  std::uint8_t* r3 = a.PinRow(3);
  std::uint8_t* r4 = a.PinRow(4);
  r3[0] = 1;
  r4[0] = 2;
  a.RowPointer(10)[0] = 3;
  a.UnpinRow(3);
  a.UnpinRow(4);
  EXPECT_EQ(a.RowPointer(3)[0], 1);
  EXPECT_EQ(a.RowPointer(4)[0], 2);
  EXPECT_EQ(a.RowPointer(10)[0], 3);

  // File to file copies go in chunks; then convert the copy in place.
  TVlBitmap b;
  b.fileThreshold = 0;
  ASSERT_TRUE(b.AssignImage(a).ok());
  EXPECT_EQ(b.Location(), vlTempFile);
  EXPECT_TRUE(SamePixels(a, b));
  ASSERT_TRUE(b.ConvertToFormat(vl8g).ok());
  ASSERT_TRUE(mem.AssignImage(a).ok());
  ASSERT_TRUE(mem.ConvertToFormat(vl8g).ok());
  EXPECT_TRUE(SamePixels(mem, b));
  ASSERT_TRUE(b.ChangeLocation(vlInMemory).ok());
  EXPECT_TRUE(SamePixels(mem, b));
}

TEST(Bitmap, MeanThresholdBilevel) {
  // Uniform mid-gray: every gray equals the mean, so all white.
  TVlBitmap g(9, 5, vl24RGB);
  g.FillImage(VlColor(128, 128, 128));
  ASSERT_TRUE(g.ConvertToFormat(vl1g).ok());
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_TRUE(VlGetBit(g.RowPointer(y), x));
}

TEST(Bitmap, MeanThresholdSumsIn64Bits) {
  // 4700 x 4700 pixels of 200 sum past 2^32; a wrapped sum would make the threshold tiny and
  // the dark pixel white.
  TVlBitmap b(4700, 4700, vl8g);
  ASSERT_FALSE(b.IsEmpty());
  b.FillImage(200);
  b.RowPointer(10)[10] = 100;
  ASSERT_TRUE(b.ConvertToFormat(vl1g).ok());
  EXPECT_FALSE(VlGetBit(b.RowPointer(10), 10));
  EXPECT_TRUE(VlGetBit(b.RowPointer(10), 11));
}

TEST(Bitmap, OrderedDither) {
  TVlBitmap b(16, 16, vl8g);
  b.bilevelMethod = 0;
  b.FillImage(128);  // g div 4 = 32: white where the table value is below 32
  ASSERT_TRUE(b.ConvertToFormat(vl1g).ok());
  EXPECT_TRUE(VlGetBit(b.RowPointer(0), 0));   // T[0][0] = 0
  EXPECT_FALSE(VlGetBit(b.RowPointer(1), 0));  // T[0][1] = 32
  EXPECT_FALSE(VlGetBit(b.RowPointer(0), 1));  // T[1][0] = 48
  EXPECT_TRUE(VlGetBit(b.RowPointer(1), 1));   // T[1][1] = 16
}

TEST(Bitmap, ConversionRules) {
  struct Case {
    const char* name;
    TVlPixelFormat from, to;
    std::vector<std::uint8_t> in;  // one pixel
    std::vector<std::uint8_t> out;
  };
  auto f32 = [](float v) {
    std::vector<std::uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  const std::vector<Case> cases = {
      {"24->CMYK black", vl24RGB, vlCMYK, {0, 0, 0}, {0, 0, 0, 1}},
      {"CMYK->24 black", vlCMYK, vl24RGB, {0, 0, 0, 1}, {0, 0, 0}},
      {"24->CMYK colour", vl24RGB, vlCMYK, {50, 100, 200}, {255, 127, 63, 200}},  // B,G,R in; C',M',Y',K' out
      {"24->8g luma", vl24RGB, vl8g, {0, 0, 255}, {53}},                          // (21*255) div 100
      {"24->16g", vl24RGB, vl16g, {255, 255, 255}, {0xFF, 0xFF}},
      {"16g->8g", vl16g, vl8g, {0x34, 0x12}, {0x12}},
      {"8g->16g", vl8g, vl16g, {0x80}, {0x80, 0x80}},
      {"8g->48", vl8g, vlRGB48, {1}, {1, 1, 1, 1, 1, 1}},
      {"48->24 high bytes", vlRGB48, vl24RGB, {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC}, {0xCC, 0xBB, 0xAA}},
      {"48->32f white is 1.0", vlRGB48, vl32f, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, f32(1.0f)},
      {"32f->8g", vl32f, vl8g, f32(0.5f), {127}},
      {"32f->16g", vl32f, vl16g, f32(1.0f), {0xFF, 0xFF}},
      {"1g->24 white", vl1g, vl24RGB, {0x80}, {255, 255, 255}},
      {"1g->32f black", vl1g, vl32f, {0x00}, f32(0.0f)},
      {"8g->32f", vl8g, vl32f, {255}, f32(1.0f)},
      {"CMYK->8g through 24", vlCMYK, vl8g, {255, 255, 255, 255}, {255}},
  };
  for (const auto& c : cases) {
    TVlBitmap b(1, 1, c.from);
    std::memcpy(b.RowPointer(0), c.in.data(), c.in.size());
    ASSERT_TRUE(b.ConvertToFormat(c.to).ok()) << c.name;
    ASSERT_EQ(b.PixelFormat(), c.to) << c.name;
    std::vector<std::uint8_t> got(b.RowPointer(0), b.RowPointer(0) + c.out.size());
    if (c.to == vl32f) {
      float g, e;
      std::memcpy(&g, got.data(), 4);
      std::memcpy(&e, c.out.data(), 4);
      EXPECT_NEAR(g, e, 1e-6) << c.name;
    } else {
      EXPECT_EQ(got, c.out) << c.name;
    }
  }
}

// One case per line of the conversion table: a row of source pixels (with a palette for vl8p)
// and the pixels the rule gives. vl1g results are listed one byte per pixel (0 black, 1 white);
// vl32f results as floats.
TEST(Bitmap, EveryConversionRule) {
  struct Case {
    const char* name;
    TVlPixelFormat from, to;
    int width;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    std::vector<float> outF = {};
    std::vector<TVlRGB> palette = {};  // first entries of a vl8p source
    int probe = -1;                    // a vl8p result: this entry must be `entry`
    TVlRGB entry = {};
  };
  auto f32 = [](std::initializer_list<float> v) {
    std::vector<std::uint8_t> b;
    for (float f : v) {
      std::uint8_t x[4];
      std::memcpy(x, &f, 4);
      b.insert(b.end(), x, x + 4);
    }
    return b;
  };
  // Palette entries as blue, green, red: red 200, green 10, blue 10 has gray 49 (luma 21/71/8),
  // and red 10, green 200, blue 10 gray 144.
  const TVlRGB reddish{10, 10, 200}, greenish{10, 200, 10};
  const std::vector<Case> cases = {
      {"1g->8g", vl1g, vl8g, 2, {0x40}, {0, 255}},
      {"1g->16g", vl1g, vl16g, 2, {0x80}, {0xFF, 0xFF, 0, 0}},
      {"1g->48", vl1g, vlRGB48, 1, {0x80}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"1g->8p", vl1g, vl8p, 2, {0x40}, {0, 1}, {}, {}, 1, {255, 255, 255}},
      // Mean colour (105, 105, 10) has gray 97: the reddish entry is black, the greenish white.
      {"8p->1g", vl8p, vl1g, 2, {0, 1}, {0, 1}, {}, {reddish, greenish}},
      {"8p->8g", vl8p, vl8g, 1, {0}, {49}, {}, {reddish}},
      {"8p->16g", vl8p, vl16g, 1, {0}, {0x79, 0x32}, {}, {reddish}},  // 50280 * 257 div 1000 = 12921
      {"8p->24", vl8p, vl24RGB, 1, {1}, {10, 200, 10}, {}, {reddish, greenish}},
      {"8p->32f", vl8p, vl32f, 1, {0}, {}, {0.1976235f}, {reddish}},
      {"8p->48", vl8p, vlRGB48, 1, {0}, {0xC8, 0xC8, 0x0A, 0x0A, 0x0A, 0x0A}, {}, {reddish}},
      {"8g->8p", vl8g, vl8p, 1, {77}, {77}, {}, {}, 77, {77, 77, 77}},
      {"8g->24", vl8g, vl24RGB, 1, {77}, {77, 77, 77}},
      {"8g->48", vl8g, vlRGB48, 1, {0x12}, {0x12, 0x12, 0x12, 0x12, 0x12, 0x12}},
      {"16g->1g", vl16g, vl1g, 2, {0xFF, 0x10, 0x00, 0xF0}, {0, 1}},  // mean of the high bytes 128
      {"16g->8p", vl16g, vl8p, 1, {0xCD, 0xAB}, {0xAB}, {}, {}, 0xAB, {0xAB, 0xAB, 0xAB}},
      {"16g->24", vl16g, vl24RGB, 1, {0xCD, 0xAB}, {0xAB, 0xAB, 0xAB}},
      {"16g->32f", vl16g, vl32f, 1, {0xCD, 0xAB}, {}, {0.6711070f}},
      {"16g->48", vl16g, vlRGB48, 1, {0xCD, 0xAB}, {0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB}},
      {"24->1g", vl24RGB, vl1g, 2, {10, 10, 200, 10, 200, 10}, {0, 1}},
      {"24->16g", vl24RGB, vl16g, 1, {10, 10, 200}, {0x79, 0x32}},
      {"24->32f", vl24RGB, vl32f, 1, {10, 10, 200}, {}, {0.1976235f}},
      {"24->48", vl24RGB, vlRGB48, 1, {10, 20, 200}, {0xC8, 0xC8, 0x14, 0x14, 0x0A, 0x0A}},
      // Trunc(0.2 * 255) = 51 and Trunc(0.9 * 255) = 229; the mean gray 140 parts them.
      {"32f->1g", vl32f, vl1g, 2, f32({0.2f, 0.9f}), {0, 1}},
      {"32f->8p", vl32f, vl8p, 1, f32({0.5f}), {127}, {}, {}, 127, {127, 127, 127}},
      {"32f->24", vl32f, vl24RGB, 1, f32({0.5f}), {127, 127, 127}},
      {"32f->48", vl32f, vlRGB48, 1, f32({0.5f}), {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F}},
      {"CMYK->24", vlCMYK, vl24RGB, 1, {255, 127, 63, 200}, {49, 99, 200}},
      // The high bytes 16 and 240 on either side of their mean gray 128.
      {"48->1g", vlRGB48, vl1g, 2, {0xFF, 0x10, 0xFF, 0x10, 0xFF, 0x10, 0, 0xF0, 0, 0xF0, 0, 0xF0}, {0, 1}},
      {"48->8g", vlRGB48, vl8g, 1, {0x12, 0xC8, 0xFF, 0x0A, 0x00, 0x0A}, {49}},
      {"48->16g", vlRGB48, vl16g, 1, {0xC8, 0xC8, 0x0A, 0x0A, 0x0A, 0x0A}, {0x79, 0x32}},  // 12951960 div 1000
      {"48->32f", vlRGB48, vl32f, 1, {0xC8, 0xC8, 0x0A, 0x0A, 0x0A, 0x0A}, {}, {0.1976235f}},
      // Pairs without a rule of their own go through vl24RGB.
      {"1g->CMYK", vl1g, vlCMYK, 2, {0x40}, {0, 0, 0, 1, 255, 255, 255, 255}},
      {"16g->CMYK", vl16g, vlCMYK, 1, {0x00, 0x80}, {255, 255, 255, 0x80}},
      {"CMYK->1g", vlCMYK, vl1g, 2, {0, 0, 0, 1, 255, 255, 255, 255}, {0, 1}},
      {"48->8p", vlRGB48, vl8p, 1, {0, 0x11, 0, 0x22, 0, 0x33}, {0}, {}, {}, 0, {0x33, 0x22, 0x11}},
      {"Lab->8g", vlCIELab, vl8g, 1, {255, 0, 0}, {255}},
  };
  // The same rules whether the rows are in memory or in a temporary file.
  for (std::int64_t threshold : {std::int64_t(1) << 40, std::int64_t(0)})
    for (const auto& c : cases) {
      TVlBitmap b;
      b.fileThreshold = threshold;
      ASSERT_TRUE(b.AllocateImage(c.width, 1, c.from).ok()) << c.name;
      ASSERT_EQ(b.Location(), threshold ? vlInMemory : vlTempFile);
      std::memcpy(b.RowPointer(0), c.in.data(), c.in.size());
      for (size_t i = 0; i < c.palette.size(); ++i) b.SetPaletteColor(std::int32_t(i), c.palette[i]);
      ASSERT_TRUE(b.ConvertToFormat(c.to).ok()) << c.name;
      ASSERT_EQ(b.PixelFormat(), c.to) << c.name;
      const std::uint8_t* row = b.RowPointer(0);
      if (c.to == vl1g) {
        std::vector<std::uint8_t> bits;
        for (int x = 0; x < c.width; ++x) bits.push_back(VlGetBit(row, x));
        EXPECT_EQ(bits, c.out) << c.name << " threshold " << threshold;
      } else if (c.to == vl32f) {
        for (size_t i = 0; i < c.outF.size(); ++i) {
          float v;
          std::memcpy(&v, row + 4 * i, 4);
          EXPECT_NEAR(v, c.outF[i], 1e-6) << c.name << " threshold " << threshold;
        }
      } else {
        EXPECT_EQ(std::vector<std::uint8_t>(row, row + c.out.size()), c.out) << c.name << " threshold " << threshold;
      }
      if (c.probe >= 0) {
        TVlRGB e;
        b.PaletteColor(c.probe, e);
        EXPECT_EQ(e, c.entry) << c.name;
      }
    }
}

TEST(Bitmap, CIELabRoundTripAndPassThrough) {
  // vl1g -> vlCIELab has no rule of its own: through vl24RGB, and it ends.
  TVlBitmap b(2, 1, vl1g);
  b.RowPointer(0)[0] = 0x80;  // white, black
  ASSERT_TRUE(b.ConvertToFormat(vlCIELab).ok());
  EXPECT_EQ(b.PixelFormat(), vlCIELab);
  EXPECT_EQ(b.RowPointer(0)[0], 255);  // L* 100
  EXPECT_EQ(b.RowPointer(0)[3], 0);

  // Colours survive RGB -> Lab -> RGB within the rounding of the byte storage.
  TVlBitmap c(4, 1, vl24RGB);
  const std::uint8_t px[] = {255, 255, 255, 0, 0, 0, 40, 120, 200, 200, 30, 90};
  std::memcpy(c.RowPointer(0), px, sizeof px);
  ASSERT_TRUE(c.ConvertToFormat(vlCIELab).ok());
  ASSERT_TRUE(c.ConvertToFormat(vl24RGB).ok());
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(c.RowPointer(0)[i], px[i], 6) << i;
  EXPECT_EQ(c.RowPointer(0)[0], 255);  // white stays white with one white constant both ways

  // The D65 white's Z is 1.08883: with 1.088883 this blue's b* truncates to -79 instead of -80.
  TVlBitmap blue(1, 1, vl24RGB);
  const std::uint8_t bgr[] = {172, 2, 0};
  std::memcpy(blue.RowPointer(0), bgr, sizeof bgr);
  ASSERT_TRUE(blue.ConvertToFormat(vlCIELab).ok());
  EXPECT_EQ(static_cast<std::int8_t>(blue.RowPointer(0)[1]), 58);
  EXPECT_EQ(static_cast<std::int8_t>(blue.RowPointer(0)[2]), -80);
}

TEST(Bitmap, PaletteConversions) {
  TVlBitmap b(3, 1, vl1g);
  b.RowPointer(0)[0] = 0x40;  // black, white, black
  ASSERT_TRUE(b.ConvertToFormat(vl8p).ok());
  EXPECT_EQ(b.RowPointer(0)[1], 1);
  EXPECT_EQ(b.Palette()[1], (TVlRGB{255, 255, 255}));
  EXPECT_EQ(b.Palette()[0], (TVlRGB{0, 0, 0}));
  ASSERT_TRUE(b.ConvertToFormat(vl24RGB).ok());
  EXPECT_EQ(b.PixelAsRGB(1, 0), (TVlRGB{255, 255, 255}));

  // Few colours quantize exactly, in order of first appearance.
  TVlBitmap c(4, 1, vl24RGB);
  const std::uint8_t px[] = {1, 2, 3, 9, 9, 9, 1, 2, 3, 4, 5, 6};
  std::memcpy(c.RowPointer(0), px, sizeof px);
  ASSERT_TRUE(c.ConvertToFormat(vl8p).ok());
  const std::uint8_t want[] = {0, 1, 0, 2};
  EXPECT_EQ(0, std::memcmp(c.RowPointer(0), want, 4));
  EXPECT_EQ(c.Palette()[2], (TVlRGB{4, 5, 6}));
}

// FillImage writes each format's form of the value, PixelAsRGB reads it back as a colour, and
// alphaFull is set exactly for the format's "full" value.
TEST(Bitmap, FillImageAndPixelAsRGBInEveryFormat) {
  const TVlColor orange = VlColor(255, 102, 0);  // exact through CMYK: K' 255
  struct Case {
    TVlPixelFormat f;
    double value;
    TVlRGB rgb;
    bool full;
  } cases[] = {
      {vl1g, 1, {255, 255, 255}, true},           {vl1g, 0, {0, 0, 0}, false},
      {vl8g, 200, {200, 200, 200}, false},        {vl8g, 255, {255, 255, 255}, true},
      {vl16g, 0xABCD, {0xAB, 0xAB, 0xAB}, false}, {vl16g, 65535, {255, 255, 255}, true},
      {vl24RGB, orange, {0, 102, 255}, false},    {vl24RGB, clWhite, {255, 255, 255}, true},
      {vl32f, 0.5, {127, 127, 127}, false},       {vl32f, 1.0, {255, 255, 255}, true},
      {vlCMYK, orange, {0, 102, 255}, false},     {vlRGB48, orange, {0, 102, 255}, false},
      {vlCIELab, clWhite, {255, 255, 255}, true}, {vlCIELab, clBlack, {0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    TVlBitmap b(3, 2, c.f);
    b.FillImage(c.value);
    EXPECT_EQ(b.PixelAsRGB(2, 1), c.rgb) << VlPixelFormatName(c.f) << " " << c.value;
    EXPECT_EQ(b.AlphaFull(), c.full) << VlPixelFormatName(c.f) << " " << c.value;
  }
  TVlBitmap p(2, 1, vl8p);
  p.SetPaletteColor(7, {1, 2, 3});
  p.FillImage(7);
  EXPECT_EQ(p.PixelAsRGB(1, 0), (TVlRGB{1, 2, 3}));
  EXPECT_EQ(p.PixelAsRGB(2, 0), (TVlRGB{}));  // outside: black
  TVlBitmap rgb48(1, 1, vlRGB48);
  rgb48.FillImage(orange);
  const std::uint8_t* r = rgb48.RowPointer(0);
  EXPECT_EQ(std::vector<int>(r, r + 6), (std::vector<int>{0xFF, 0xFF, 0x66, 0x66, 0, 0}));  // red first
}

TEST(Bitmap, RowAlignmentAndLocationChangesKeepPixels) {
  TVlBitmap b(13, 3, vl8p);
  Pattern(b, 5);
  b.SetPaletteColor(3, {9, 8, 7});
  TVlBitmap ref;
  ASSERT_TRUE(ref.AssignImage(b).ok());
  ASSERT_TRUE(b.SetRowAlignment(8).ok());
  EXPECT_EQ(b.RowLength(), 13);
  ASSERT_TRUE(b.SetRowAlignment(64).ok());
  EXPECT_EQ(b.RowLength(), 16);
  EXPECT_FALSE(b.SetRowAlignment(12).ok());
  EXPECT_TRUE(SamePixels(ref, b));

  // Through a temporary file and the display location and back; the palette comes along.
  for (TVlLocation loc : {vlTempFile, vlTBitmap, vlInMemory}) {
    b.fileThreshold = loc == vlTempFile ? 0 : std::int64_t(1) << 40;  // else the size decides
    ASSERT_TRUE(b.ChangeLocation(loc).ok());
    EXPECT_EQ(b.Location(), loc);
    EXPECT_TRUE(SamePixels(ref, b)) << int(loc);
    TVlRGB e;
    b.PaletteColor(3, e);
    EXPECT_EQ(e, (TVlRGB{9, 8, 7})) << int(loc);
  }

  // A format the display location cannot hold stays where it was, pixels and all.
  TVlBitmap f(2, 2, vl32f);
  f.FillImage(0.25);
  EXPECT_FALSE(f.ChangeLocation(vlTBitmap).ok());
  EXPECT_EQ(f.Location(), vlInMemory);
  EXPECT_EQ(f.PixelAsRGB(1, 1), (TVlRGB{63, 63, 63}));
}

TEST(Bitmap, MergeAlphaAreaKeepsTheLarger) {
  TVlBitmap a(3, 1, vl8g), b(3, 1, vl8g);
  const std::uint8_t av[] = {10, 200, 30}, bv[] = {100, 20, 0};
  for (int x = 0; x < 3; ++x) {
    a.SetAlphaAt(x, 0, av[x]);
    b.SetAlphaAt(x, 0, bv[x]);
  }
  a.MergeAlphaArea(b, 0, 0, 3, 1, 0, 0);
  EXPECT_EQ(b.AlphaAt(0, 0), 100);
  EXPECT_EQ(b.AlphaAt(1, 0), 200);
  EXPECT_EQ(b.AlphaAt(2, 0), 30);
  EXPECT_FALSE(b.AlphaChannel()->AlphaFull());
}

TEST(Bitmap, FillAreaClipsAndIgnoresEmpty) {
  TVlBitmap b(10, 10, vl8g);
  b.FillImage(0);
  b.FillArea(5, 0, 4, 9, 255);  // x1 > x2
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(b.RowPointer(y)[x], 0);
  b.FillArea(-3, 8, 2, 20, 9);
  EXPECT_EQ(b.RowPointer(9)[2], 9);
  EXPECT_EQ(b.RowPointer(9)[3], 0);
  EXPECT_EQ(b.RowPointer(7)[0], 0);

  TVlBitmap w(13, 2, vl1g);
  w.FillImage(0);
  w.FillArea(3, 1, 11, 1, 1);
  for (int x = 0; x < 13; ++x) EXPECT_EQ(VlGetBit(w.RowPointer(1), x), x >= 3 && x <= 11) << x;
}

TEST(Bitmap, CopyAreaClipsNegativeOffsets) {
  TVlBitmap src(8, 8, vl8g), dst(8, 8, vl8g);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.RowPointer(y)[x] = std::uint8_t(y * 8 + x);
  dst.FillImage(0);
  src.CopyArea(dst, 2, 2, 4, 4, -1, -1);  // moves the source start to (3, 3), 3 x 3 at (0, 0)
  EXPECT_EQ(dst.RowPointer(0)[0], 27);
  EXPECT_EQ(dst.RowPointer(2)[2], 45);
  EXPECT_EQ(dst.RowPointer(3)[3], 0);
  // Bits at unaligned offsets match a pixel-by-pixel copy, for widths that break packing.
  for (int w : {1, 7, 8, 9, 31, 32, 33}) {
    TVlBitmap a(40, 3, vl1g), b(45, 3, vl1g);
    Pattern(a, unsigned(w));
    b.FillImage(0);
    a.CopyArea(b, 3, 0, w, 3, 5, 0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 45; ++x) {
        bool want = x >= 5 && x < 5 + w ? VlGetBit(a.RowPointer(y), x - 2) : false;
        ASSERT_EQ(VlGetBit(b.RowPointer(y), x), want) << "w " << w << " x " << x;
      }
  }
}

TEST(Bitmap, ResizeCanvasAnchors) {
  struct Case {
    int newW, newH, h, v;
    int x, y, expected;  // a probe pixel of the result
  } cases[] = {
      {6, 4, 0, 0, 0, 0, 11},  // grow right/bottom: old content at the origin
      {6, 4, 2, 2, 2, 1, 11},  // grow left/top: content moved by (2, 1)
      {6, 4, 1, 1, 1, 0, 11},  // centred: (6 - 4) div 2 = 1, (4 - 3) div 2 = 0
      {6, 4, 0, 0, 5, 3, 99},  // new area filled
      {2, 1, 1, 1, 0, 0, 22},  // shrink centred: keeps columns 1..2 of row 1
      {2, 1, 2, 2, 1, 0, 34},  // shrink to the last part
  };
  for (const auto& c : cases) {
    TVlBitmap b(4, 3, vl8g);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) b.RowPointer(y)[x] = std::uint8_t(10 * (y + 1) + x + 1);
    b.AlphaChannel();
    ASSERT_TRUE(b.ResizeCanvas(c.newW, c.newH, c.h, c.v, 99, 0).ok());
    ASSERT_EQ(b.Width(), c.newW);
    ASSERT_EQ(b.Height(), c.newH);
    EXPECT_EQ(b.RowPointer(c.y)[c.x], c.expected) << c.newW << "x" << c.newH << " " << c.h << c.v;
    ASSERT_TRUE(b.HasAlpha());
    EXPECT_EQ(b.AlphaChannel()->Width(), c.newW);
  }
}

TEST(Bitmap, AlphaPlaneAndDropAlpha) {
  TVlBitmap b(2, 1, vl24RGB);
  std::uint8_t* p = b.RowPointer(0);
  p[0] = 0, p[1] = 100, p[2] = 200, p[3] = 255, p[4] = 255, p[5] = 255;
  EXPECT_EQ(b.AlphaAt(0, 0), 255);  // no plane yet
  b.SetAlphaAt(0, 0, 128);
  b.SetAlphaAt(1, 0, 0);
  EXPECT_FALSE(b.AlphaChannel()->AlphaFull());
  b.DropAlpha(true, VlColor(0, 0, 0));  // blend on black: p * a / 256, flooring
  EXPECT_FALSE(b.HasAlpha());
  EXPECT_EQ(b.RowPointer(0)[1], 50);
  EXPECT_EQ(b.RowPointer(0)[2], 100);
  EXPECT_EQ(b.RowPointer(0)[3], 0);
  // A negative product rounds toward minus infinity: bg 255, p 0, a 1 -> 255 + floor(-255/256) = 254.
  TVlBitmap c(1, 1, vl24RGB);
  c.FillImage(0);
  c.SetAlphaAt(0, 0, 1);
  c.DropAlpha(true, clWhite);
  EXPECT_EQ(c.RowPointer(0)[0], 254);
}

TEST(Bitmap, VlTBitmapRefusesWideFormats) {
  const struct {
    TVlPixelFormat f;
    const char* message;
  } cases[] = {
      {vl32f, "vl32f pixel format not allowed when Location=vlTBitmap"},
      {vlCMYK, "vlCMYK pixel format not allowed when Location=vlTBitmap"},
      {vlRGB48, "vlRGB48 pixel format not allowed when Location=vlTBitmap"},
      {vlCIELab, "vlCIELab pixel format not allowed when Location=vlTBitmap"},
  };
  for (const auto& c : cases) {
    TVlBitmap b;
    ASSERT_TRUE(b.ChangeLocation(vlTBitmap).ok());
    TVlStatus s = b.AllocateImage(3, 3, c.f);
    EXPECT_FALSE(s.ok());
    EXPECT_STREQ(s.reason, c.message);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_TRUE(b.IsEmpty());
  }
  TVlBitmap g;
  ASSERT_TRUE(g.ChangeLocation(vlTBitmap).ok());
  ASSERT_TRUE(g.AllocateImage(3, 3, vl16g).ok());
  EXPECT_EQ(g.PixelFormat(), vl8g);  // kept as 8-bit gray for display
  EXPECT_NE(g.DisplayBits(), nullptr);
  EXPECT_EQ(g.RowPointer(1) - g.RowPointer(0), g.RowLength());  // top-down

  // A 16-bit gray image copied into the display location is converted to its 8-bit levels.
  TVlBitmap deep(4, 1, vl16g);
  const std::uint16_t levels[] = {0x1000, 0x8000, 0xFF00, 0x4000};
  std::memcpy(deep.RowPointer(0), levels, sizeof levels);
  for (bool assign : {true, false}) {
    TVlBitmap shown;
    ASSERT_TRUE(shown.ChangeLocation(vlTBitmap).ok());
    ASSERT_TRUE((assign ? shown.AssignImage(deep) : shown.CopyImage(deep)).ok());
    ASSERT_EQ(shown.PixelFormat(), vl8g);
    const std::uint8_t* row = shown.RowPointer(0);
    EXPECT_EQ(std::vector<int>(row, row + 4), (std::vector<int>{0x10, 0x80, 0xFF, 0x40})) << assign;
  }
}

TEST(Bitmap, SizeCeilingRefusesAllocation) {
  TVlScopedSizeLimits limits({1000, 1 << 20, 1 << 16});
  TVlBitmap b;
  TVlStatus s = b.AllocateImage(100, 11, vl8g);
  EXPECT_EQ(s.code, TVlStatusCode::limitExceeded);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_TRUE(b.AllocateImage(100, 10, vl8g).ok());
}

TEST(Bitmap, RawSnapshotLayout) {
  TVlBitmap b(2, 2, vl8g);
  EXPECT_EQ(b.RawSnapshotSize(), 84);
  std::vector<std::uint8_t> snap = b.WriteRawSnapshot();
  EXPECT_EQ(snap.size(), 84u);
  EXPECT_EQ(0, std::memcmp(snap.data(), "TVLBITMAPRAW", 12));

  // Every item at its offset: a 3 x 1 vl8g image with 8-bit row alignment.
  TVlBitmap s(3, 1, vl8g);
  ASSERT_TRUE(s.SetRowAlignment(8).ok());
  const std::uint8_t px[] = {7, 8, 9};
  std::memcpy(s.RowPointer(0), px, 3);
  s.quantizeColors = 17;
  s.display.low = 1.5;
  s.display.extra[15] = 0xEE;
  s.display.flag = 3;
  s.display.contrast = -2;
  std::vector<std::uint8_t> v = s.WriteRawSnapshot();
  ASSERT_EQ(v.size(), 79u);
  auto i32 = [&](size_t at) {
    std::int32_t x;
    std::memcpy(&x, v.data() + at, 4);
    return x;
  };
  double low;
  std::memcpy(&low, v.data() + 34, 8);
  EXPECT_EQ(i32(12), 0);  // version
  EXPECT_EQ(i32(16), 0);  // paletteUsed
  EXPECT_EQ(i32(20), 3);
  EXPECT_EQ(i32(24), 1);
  EXPECT_EQ(v[28], vl8g);
  EXPECT_EQ(v[29], 0);  // alphaFull
  EXPECT_EQ(i32(30), 17);
  EXPECT_EQ(low, 1.5);
  EXPECT_EQ(v[65], 0xEE);
  EXPECT_EQ(v[66], 3);
  EXPECT_EQ(i32(67), -2);
  EXPECT_EQ(i32(71), 8);
  EXPECT_EQ(std::vector<std::uint8_t>(v.begin() + 75, v.begin() + 78), std::vector<std::uint8_t>(px, px + 3));
  EXPECT_EQ(v[78], 0);  // no alpha plane
  TVlBitmap t;
  ASSERT_TRUE(t.ReadRawSnapshot(v.data(), std::int64_t(v.size())));
  EXPECT_EQ(t.RowAlignBits(), 8);
  EXPECT_EQ(t.quantizeColors, 17);
  EXPECT_EQ(t.display.contrast, -2);
  EXPECT_TRUE(SamePixels(s, t));

  // A palette image keeps its colours; the alpha plane comes along.
  TVlBitmap p(3, 2, vl8p);
  Pattern(p, 3);
  for (int i = 0; i < 256; ++i) p.Palette()[i] = {std::uint8_t(i), std::uint8_t(255 - i), 7};
  p.SetAlphaAt(1, 1, 9);
  std::vector<std::uint8_t> ps = p.WriteRawSnapshot();
  EXPECT_EQ(std::int64_t(ps.size()), p.RawSnapshotSize());
  TVlBitmap q;
  ASSERT_TRUE(q.ReadRawSnapshot(ps.data(), std::int64_t(ps.size())));
  EXPECT_TRUE(SamePixels(p, q));
  EXPECT_EQ(q.Palette()[200], (TVlRGB{200, 55, 7}));
  EXPECT_EQ(q.AlphaAt(1, 1), 9);
}

TEST(Bitmap, RawSnapshotRejectsHostileFields) {
  TVlBitmap b(2, 2, vl8g);
  const std::vector<std::uint8_t> good = b.WriteRawSnapshot();
  auto patch32 = [](std::vector<std::uint8_t> v, size_t at, std::int32_t x) {
    std::memcpy(v.data() + at, &x, 4);
    return v;
  };
  auto patch8 = [](std::vector<std::uint8_t> v, size_t at, std::uint8_t x) {
    v[at] = x;
    return v;
  };
  // Offsets without palette: version 12, paletteUsed 16, width 20, height 24, format 28,
  // rowAlignBits 71, rows 75, has-alpha 83.
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"signature", patch8(good, 0, 'X')},
      {"negative version", patch32(good, 12, -1)},
      {"palette above 256", patch32(good, 16, 257)},
      {"negative palette", patch32(good, 16, -5)},
      {"zero width", patch32(good, 20, 0)},
      {"huge height", patch32(good, 24, 0x7FFFFFFF)},
      {"format 0", patch8(good, 28, 0)},
      {"format 10", patch8(good, 28, 10)},
      {"alignment 12", patch32(good, 71, 12)},
      {"rows beyond the block", patch32(good, 24, 1000)},
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 3)},
      {"has-alpha flag without plane", patch8(good, 83, 1)},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    TVlBitmap t(5, 1, vl24RGB);
    t.RowPointer(0)[0] = 42;
    EXPECT_FALSE(t.ReadRawSnapshot(c.data.data(), std::int64_t(c.data.size()))) << c.name;
    EXPECT_EQ(t.Width(), 5) << c.name;  // untouched
    EXPECT_EQ(t.RowPointer(0)[0], 42) << c.name;
  }
  TVlBitmap ok;
  EXPECT_TRUE(ok.ReadRawSnapshot(good.data(), std::int64_t(good.size())));
}

TEST(Bitmap, MaskBoundingBox) {
  TVlMask m;
  ASSERT_TRUE(m.Allocate(10, 10, 1).ok());
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.left, INT32_MAX);
  m.SetPixel(3, 4, 1);
  m.SetPixel(7, 2, 1);
  m.SetPixel(20, 20, 1);  // outside: ignored
  EXPECT_EQ(m.left, 3);
  EXPECT_EQ(m.top, 2);
  EXPECT_EQ(m.right, 7);
  EXPECT_EQ(m.bottom, 4);
  EXPECT_EQ(m.GetPixel(-1, 0), 0);
  ASSERT_TRUE(m.Resize(5, 3).ok());
  EXPECT_EQ(m.right, 4);
  EXPECT_EQ(m.bottom, 2);
  EXPECT_EQ(m.GetPixel(3, 2), 0);
}

TEST(Bitmap, MaskAndAlphaExchange) {
  TVlBitmap b(4, 1, vl24RGB);
  b.FillImage(clWhite);
  TVlMask m;
  b.MaskFromImage(m);
  EXPECT_EQ(m.BitsPerPixel(), 8);
  EXPECT_EQ(m.GetPixel(0, 0), 255 / 4);
  EXPECT_TRUE(m.full);
  TVlMask bits;
  ASSERT_TRUE(bits.Allocate(4, 1, 1).ok());
  bits.SetPixel(2, 0, 1);
  b.AlphaFromMask(&bits);
  EXPECT_EQ(b.AlphaAt(2, 0), 255);
  EXPECT_EQ(b.AlphaAt(1, 0), 0);
  b.AlphaFromMask(nullptr);
  EXPECT_EQ(b.AlphaAt(1, 0), 255);
}
