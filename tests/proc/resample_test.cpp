// Resample: invariants over every filter and format, the numeric cases of each family, the size
// arguments and the resize command's size rule.
#include "proc/resample.h"

#include <gtest/gtest.h>

#include "imaging/limits.h"
#include "proc/proc.h"
#include "proc_test_util.h"

using namespace proctest;

namespace {

constexpr TResampleFilter kAllFilters[] = {rfNone,     rfTriangle, rfHermite,   rfBell,     rfBSpline,
                                           rfLanczos3, rfMitchell, rfNearest,   rfLinear,   rfFastLinear,
                                           rfBilinear, rfBicubic,  rfProjectBW, rfProjectWB};

bool IsProjection(TResampleFilter f) {
  return f == rfProjectBW || f == rfProjectWB;
}

// The format the family gives for a source format.
TVlPixelFormat ExpectedFormat(TVlPixelFormat src, TResampleFilter f, bool sameSize) {
  if (f == rfNone)
    return src;
  if (IsProjection(f))
    return vl1g;
  if (src == vl1g && sameSize && (f == rfFastLinear || f == rfBilinear || f == rfBicubic))
    return vl1g;
  return src == vl8g ? vl8g : vl24RGB;
}

// The gray value of pixel (x, y) of a vl1g, vl8g or gray vl24RGB image.
int Gray(TVlBitmap& b, int x, int y) {
  const std::uint8_t* r = b.RowPointer(y);
  switch (b.PixelFormat()) {
    case vl1g:
      return VlGetBit(r, x) ? 255 : 0;
    case vl8g:
      return r[x];
    default:
      EXPECT_TRUE(r[3 * x] == r[3 * x + 1] && r[3 * x] == r[3 * x + 2]) << "not gray at " << x << "," << y;
      return r[3 * x + 1];
  }
}

struct Page {
  TVlSimpleView view;
  TVlProc proc{&view};
  Page() { proc.SetUndoLimit(5); }
};

}  // namespace

TEST(Resample, ConstantImageStaysConstantUnderEveryFilter) {
  struct Source {
    TVlPixelFormat format;
    TVlRGB colour;  // vl1g: white when r != 0
  };
  const Source sources[] = {{vl24RGB, {30, 140, 250}}, {vl24RGB, {255, 255, 255}}, {vl8g, {77, 77, 77}},
                            {vl8g, {255, 255, 255}},   {vl1g, {255, 255, 255}},    {vl1g, {0, 0, 0}},
                            {vl16g, {90, 90, 90}}};
  struct Size {
    int W, H, w, h;
  };
  const Size sizes[] = {{37, 23, 11, 7}, {37, 23, 80, 51}, {37, 23, 60, 9}, {37, 23, 37, 23},
                        {1, 1, 5, 3},    {1, 1, 1, 1},     {9, 1, 4, 3},    {2480 / 40, 3508 / 40, 23, 32}};
  for (const Source& s : sources)
    for (const Size& z : sizes)
      for (TResampleFilter f : kAllFilters) {
        TVlBitmap src(z.W, z.H, s.format), out;
        if (s.format == vl24RGB)
          src.FillImage(VlRGBToColor(s.colour));
        else if (s.format == vl16g)
          src.FillImage(s.colour.r * 257.0);
        else
          src.FillImage(s.format == vl1g ? (s.colour.r ? 1 : 0) : s.colour.r);
        ASSERT_TRUE(VlResample(src, z.w, z.h, f, out).ok());
        const std::string what = std::string(VlPixelFormatName(s.format)) + " " + VlResampleFilterName(f) + " " +
                                 std::to_string(z.W) + "x" + std::to_string(z.H) + " to " + std::to_string(z.w) + "x" +
                                 std::to_string(z.h);
        ASSERT_EQ(out.Width(), z.w) << what;
        ASSERT_EQ(out.Height(), z.h) << what;
        const TVlPixelFormat src24 = s.format == vl16g ? vl24RGB : s.format;
        EXPECT_EQ(out.PixelFormat(),
                  s.format == vl16g && f == rfNone ? vl16g : ExpectedFormat(src24, f, z.W == z.w && z.H == z.h))
            << what;
        // Projections threshold the colour; every other filter keeps it exactly.
        TVlRGB expect = s.colour;
        if (IsProjection(f)) {
          const bool dark = s.colour.r <= 127 && s.colour.g <= 127 && s.colour.b <= 127;
          const bool light = s.colour.r > 128 && s.colour.g > 128 && s.colour.b > 128;
          const bool white = f == rfProjectBW ? !dark : light;
          expect = white ? TVlRGB{255, 255, 255} : TVlRGB{0, 0, 0};
        }
        bool same = true;
        for (int y = 0; y < z.h && same; ++y)
          for (int x = 0; x < z.w && same; ++x) same = out.PixelAsRGB(x, y) == expect;
        EXPECT_TRUE(same) << what;
      }
}

TEST(Resample, GrayPagesGiveTheValuesOfTheirColourCopy) {
  // A vl8g page is resampled in its one channel: every filter fills the whole destination with
  // the values the same page in vl24RGB gray gets.
  TVlBitmap gray;
  MakeImage(gray, 41, 29, vl8g, 7);
  TVlBitmap colour;
  Copy(colour, gray);
  ASSERT_TRUE(colour.ConvertToFormat(vl24RGB).ok());
  for (TResampleFilter f : kAllFilters)
    for (auto [w, h] : {std::pair{13, 9}, std::pair{90, 70}, std::pair{20, 50}}) {
      TVlBitmap a, b;
      ASSERT_TRUE(VlResample(gray, w, h, f, a).ok());
      ASSERT_TRUE(VlResample(colour, w, h, f, b).ok());
      ASSERT_EQ(a.PixelFormat(), IsProjection(f) ? vl1g : vl8g);
      bool same = true;
      for (int y = 0; y < h && same; ++y)
        for (int x = 0; x < w && same; ++x) same = Gray(a, x, y) == Gray(b, x, y);
      EXPECT_TRUE(same) << VlResampleFilterName(f) << " " << w << "x" << h;
    }
}

TEST(Resample, FileHeldSourcesGiveTheSameResult) {
  TVlBitmap mem;
  MakeImage(mem, 45, 31, vl24RGB, 3);
  TVlBitmap bits;
  MakeImage(bits, 45, 31, vl1g, 4);
  for (TVlBitmap* src : {&mem, &bits})
    for (TResampleFilter f : {rfLanczos3, rfFastLinear, rfBicubic, rfProjectBW, rfNone}) {
      TVlBitmap file;
      file.fileThreshold = 0;
      ASSERT_TRUE(file.AssignImage(*src).ok());
      ASSERT_EQ(file.Location(), vlTempFile);
      TVlBitmap a, b;
      ASSERT_TRUE(VlResample(*src, 20, 47, f, a).ok());
      ASSERT_TRUE(VlResample(file, 20, 47, f, b).ok());
      EXPECT_TRUE(SamePixels(a, b)) << VlResampleFilterName(f);
    }
}

TEST(Resample, FamilyNumbers) {
  // rfFastLinear: one row 0, 255, 0, 255 to two pixels averages columns 0..2, then column 2 alone.
  TVlBitmap row(4, 1, vl24RGB), out;
  for (int x = 0; x < 4; ++x) SetPx(row, x, 0, x % 2 ? 0xFFFFFF : 0);
  ASSERT_TRUE(VlResample(row, 2, 1, rfFastLinear, out).ok());
  EXPECT_EQ(Rgb(out, 0, 0), (TVlRGB{85, 85, 85}));
  EXPECT_EQ(Rgb(out, 1, 0), (TVlRGB{0, 0, 0}));

  // Mitchell at the same size: 228 for the centre, 14 for each neighbour (1/256).
  TVlContributorTable t;
  ASSERT_TRUE(VlKernelContributors(100, 100, rfMitchell, t).ok());
  ASSERT_EQ(t.first[51] - t.first[50], 3);
  EXPECT_EQ(t.items[size_t(t.first[50])].weight, 14);
  EXPECT_EQ(t.items[size_t(t.first[50]) + 1].weight, 228);
  EXPECT_EQ(t.items[size_t(t.first[50]) + 1].pixel, 50);
  EXPECT_EQ(t.items[size_t(t.first[50]) + 2].weight, 14);
  EXPECT_EQ(t.sum[50], 256);
  // ... so an edge is softened: a white pixel between black ones keeps 228 / 256 of its value.
  TVlBitmap line(5, 1, vl24RGB);
  line.FillImage(0);
  SetPx(line, 2, 0, 0xFFFFFF);
  ASSERT_TRUE(VlResample(line, 5, 1, rfMitchell, out).ok());
  EXPECT_EQ(Rgb(out, 2, 0).g, 255 * 228 / 256);
  EXPECT_EQ(Rgb(out, 1, 0).g, 255 * 14 / 256);
  // Edge indices are mirrored: at index 0 the left neighbour -1 reads pixel 1.
  EXPECT_EQ(t.items[size_t(t.first[0])].pixel, 1);

  // rfFastLinear at the same size is a copy.
  TVlBitmap page, copy;
  MakeImage(page, 100, 100, vl24RGB, 5);
  ASSERT_TRUE(VlResample(page, 100, 100, rfFastLinear, copy).ok());
  EXPECT_TRUE(SamePixels(page, copy));

  // A 1-bit page shrunk by the linear filters: the white fraction of each box times 255. Eight
  // columns to two: boxes are columns 0..2 and 2..6 (rows likewise); the left half is white.
  TVlBitmap half(8, 8, vl1g);
  for (int y = 0; y < 8; ++y) half.RowPointer(y)[0] = 0xF0;
  for (TResampleFilter f : {rfFastLinear, rfBilinear, rfBicubic}) {
    ASSERT_TRUE(VlResample(half, 2, 2, f, out).ok());
    ASSERT_EQ(out.PixelFormat(), vl24RGB);
    EXPECT_EQ(Gray(out, 0, 0), 255) << VlResampleFilterName(f);
    EXPECT_EQ(Gray(out, 1, 1), 255 * 2 * 5 / 25) << VlResampleFilterName(f);
    ASSERT_TRUE(VlResample(half, 8, 8, f, out).ok());
    EXPECT_TRUE(SamePixels(half, out)) << "same size keeps the 1-bit page";
  }

  // rfProjectBW halving a 1-bit page keeps a black line at any source row but the last.
  for (int line = 0; line < 8; ++line) {
    TVlBitmap bw(16, 8, vl1g);
    bw.FillImage(1);
    std::memset(bw.RowPointer(line), 0, 2);
    ASSERT_TRUE(VlResample(bw, 8, 4, rfProjectBW, out).ok());
    ASSERT_EQ(out.PixelFormat(), vl1g);
    int blackRows = 0;
    for (int y = 0; y < 4; ++y) blackRows += out.RowPointer(y)[0] == 0;
    EXPECT_EQ(blackRows > 0, line < 7) << "line at row " << line;
    // rfProjectWB of the same page stays white everywhere but where the whole box is black.
    ASSERT_TRUE(VlResample(bw, 8, 4, rfProjectWB, out).ok());
    EXPECT_EQ(out.RowPointer(0)[0] | 0x00, line == 0 ? 0 : 0xFF) << "line at row " << line;
  }

  // rfBilinear enlarging a ramp stays monotone; each destination pixel is the area average of
  // values taken at the ends of its pieces, so the first one is 5/17 of the way to the next.
  TVlBitmap ramp(5, 1, vl8g);
  for (int x = 0; x < 5; ++x) ramp.RowPointer(0)[x] = std::uint8_t(x * 60);
  ASSERT_TRUE(VlResample(ramp, 17, 3, rfBilinear, out).ok());
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(out.RowPointer(y)[0], 60 * 5 / 17);
    for (int x = 1; x < 17; ++x) EXPECT_GE(out.RowPointer(y)[x], out.RowPointer(y)[x - 1]);
  }
}

TEST(Resample, ColourProjectionGivesOneBitPage) {
  TVlBitmap rgb(6, 4, vl24RGB), out;
  FillRGB(rgb, 200, 200, 200);
  SetPx(rgb, 3, 2, 0x101010);  // one dark pixel
  ASSERT_TRUE(VlResample(rgb, 3, 2, rfProjectWB, out).ok());
  EXPECT_EQ(out.PixelFormat(), vl1g);
  ASSERT_TRUE(VlResample(rgb, 6, 4, rfProjectBW, out).ok());
  EXPECT_EQ(out.PixelFormat(), vl1g);
  // The box of destination (k, j) is source columns k - 1..k and rows j - 1..j.
  for (auto [x, y] : {std::pair{3, 2}, std::pair{3, 3}, std::pair{4, 2}, std::pair{4, 3}})
    EXPECT_EQ(Px(out, x, y), 0u) << x << "," << y;
  for (auto [x, y] : {std::pair{2, 2}, std::pair{5, 2}, std::pair{3, 1}}) EXPECT_EQ(Px(out, x, y), 1u) << x << "," << y;
}

TEST(Resample, AlphaPlaneFollowsAndTransparentPixelsCountAsGray) {
  TVlBitmap src(8, 8, vl24RGB), out;
  FillRGB(src, 255, 0, 0);
  TVlBitmap* a = src.AlphaChannel();
  a->FillImage(0);
  ASSERT_TRUE(VlResample(src, 4, 4, rfTriangle, out).ok());
  ASSERT_TRUE(out.HasAlpha());
  EXPECT_EQ(out.AlphaChannel()->Width(), 4);
  EXPECT_EQ(out.AlphaAt(1, 1), 0);
  EXPECT_EQ(Rgb(out, 1, 1), (TVlRGB{128, 128, 128}));
}

TEST(Resample, OperationSizesCaptionAndNothingToDo) {
  struct Case {
    int argW, argH, w, h;
  };
  const Case cases[] = {
      {-1, 100, 150, 100},  // keeps the proportions: 100 x 300 / 200
      {60, -1, 60, 40},    {0, 50, 300, 50}, {-30, 0, 30, 200}, {-1, 1, 1, 1}, {7, 9, 7, 9},
  };
  for (const Case& c : cases) {
    Page p;
    MakeImage(p.view.image, 300, 200, vl24RGB, 1);
    p.proc.Resample(c.argW, c.argH, rfFastLinear);
    EXPECT_EQ(p.view.image.Width(), c.w) << c.argW << "," << c.argH;
    EXPECT_EQ(p.view.image.Height(), c.h) << c.argW << "," << c.argH;
    EXPECT_EQ(p.proc.UndoCaption(), "Resample " + std::to_string(c.argW) + "," + std::to_string(c.argH));
  }
  // Both negative: nothing at all. Beyond the ceilings: the page stays, with no undo record.
  Page p;
  MakeImage(p.view.image, 30, 20, vl1g, 2);
  TVlBitmap before;
  Copy(before, p.view.image);
  p.proc.Resample(-1, -5, rfBicubic);
  TVlSizeLimits small;
  small.maxDimension = 1000;
  {
    TVlScopedSizeLimits limits(small);
    p.proc.Resample(5000, 0, rfBicubic);
  }
  EXPECT_EQ(p.proc.UndoDepth(), 0);
  EXPECT_TRUE(SamePixels(p.view.image, before));
  // A vl1g page stays 1-bit with rfProjectWB, becomes gray vl24RGB with a kernel filter.
  p.proc.Resample(15, 10, rfProjectWB);
  EXPECT_EQ(p.view.image.PixelFormat(), vl1g);
  p.proc.Resample(30, 20, rfLanczos3);
  EXPECT_EQ(p.view.image.PixelFormat(), vl24RGB);
}

TEST(Resample, ResizeCommandSizeRule) {
  struct Case {
    int W, H, side, apply, target;
    bool resample;
    int w, h;
  };
  const Case cases[] = {
      {2480, 3508, 0, 1, 1280, true, 904, 1280},  // longer side, only shrink
      {1000, 800, 0, 1, 1280, false, 0, 0},       // would grow: nothing
      {1000, 800, 0, 2, 800, false, 0, 0},        // only enlarge, would shrink: nothing
      {1000, 800, 0, 2, 2000, true, 2000, 1600},  //
      {1000, 1000, 1, 0, 500, true, 500, 500},    // shorter side of a square
      {1000, 1000, 0, 0, 1000, false, 0, 0},      // already that size
      {600, 400, 2, 0, 300, true, 300, 200},      // width
      {600, 400, 3, 0, 100, true, 150, 100},      // height
      {600, 400, 9, 0, 100, true, 150, 100},      // any other side: height
      {10000, 3, 0, 0, 100, true, 100, 1},        // the thin side truncates to 0: kept at 1
      {3, 10000, 1, 0, 100, true, 100, 333333},   // shorter side of a strip
  };
  for (const Case& c : cases) {
    std::int32_t w = 0, h = 0;
    EXPECT_EQ(VlResizeViewSize(c.W, c.H, c.side, c.apply, c.target, c.target, w, h), c.resample)
        << c.W << "x" << c.H << " side " << c.side << " apply " << c.apply << " target " << c.target;
    if (c.resample) {
      EXPECT_EQ(w, c.w) << c.W << "x" << c.H << " side " << c.side;
      EXPECT_EQ(h, c.h) << c.W << "x" << c.H << " side " << c.side;
    }
  }
  // The dialog's list and the names.
  const char* names[] = {"hermite", "bell",     "bspline", "lanczos3",   "mitchell",  "nearest",  "bilinear",
                         "bicubic", "triangle", "linear",  "fastlinear", "projectbw", "projectwb"};
  for (int i = 0; i < 13; ++i) {
    EXPECT_STREQ(VlResampleFilterName(VlResizeDialogFilter(i)), names[i]);
    TResampleFilter f = rfNone;
    EXPECT_TRUE(VlResampleFilterByName(names[i], f));
    EXPECT_EQ(f, VlResizeDialogFilter(i));
  }
  EXPECT_EQ(VlResizeDialogFilter(10), rfFastLinear);
  TResampleFilter f;
  EXPECT_FALSE(VlResampleFilterByName("gaussian", f));
}
