// Rotate: exact turns by format, the three-shear path, the nearest-neighbour paths, background
// and alpha handling.
#include "proc/rotate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "proc/proc.h"
#include "proc/turns.h"
#include "proc_test_util.h"

using namespace proctest;

namespace {

// Pairs a view holding a generated image with a processor bound to it. The undo limit of 5 lets
// UndoDepth count the records each Rotate call leaves.
struct Page {
  TVlSimpleView view;
  TVlProc proc{&view};
  Page(int w, int h, TVlPixelFormat f, unsigned seed = 1) {
    MakeImage(view.image, w, h, f, seed);
    proc.SetUndoLimit(5);
  }
};

}  // namespace

// For every page format and width, Rotate by a multiple of 90 degrees must equal VlTurn on a copy
// with the listed quarter turns: positive for 90, negative for -90 and 270. Only the 24-bit page
// reduces -270, 450 and the full turns, so those rows run for vl24RGB alone.
TEST(Rotate, PageTurnsAreExactForEveryPageFormat) {
  // The shell's angles (and the equivalent ones a 24-bit page reduces) are exact pixel moves.
  struct Case {
    double angle;
    int turns;  // 0: unchanged
  };
  const Case common[] = {{90, 1}, {-90, -1}, {270, -1}, {180, 2}, {-180, 2}};
  const Case rgbOnly[] = {{-270, 1}, {450, 1}, {360, 0}, {-360, 0}, {720, 0}};
  for (TVlPixelFormat f : {vl1g, vl8g, vl24RGB, vl16g, vl8p})
    for (int W : {1, 7, 10, 13, 33}) {
      std::vector<Case> cases(std::begin(common), std::end(common));
      if (f == vl24RGB)
        cases.insert(cases.end(), std::begin(rgbOnly), std::end(rgbOnly));
      for (const Case& c : cases) {
        // A fresh page for each case, so the undo depth checked below counts this one call only.
        Page p(W, 4, f, unsigned(W));
        TVlBitmap expect;
        Copy(expect, p.view.image);
        ASSERT_TRUE(VlTurn(expect, c.turns).ok());
        p.proc.Rotate(true, -1, c.angle);
        EXPECT_TRUE(SamePixels(p.view.image, expect)) << VlPixelFormatName(f) << " width " << W << " angle " << c.angle;
        // A page one pixel wide leaves no undo record; any wider page leaves exactly one per call.
        EXPECT_EQ(p.proc.UndoDepth(), W >= 2 ? 1 : 0);
      }
    }
}

// Turning left maps destination (j, k) to source (9 - k, j), so the source's last column becomes
// the top row.
TEST(Rotate, EightBitQuarterTurnKeepsEveryRowAndColumn) {
  // A 10 x 4 gray image turned left becomes 4 x 10 with no row or column lost.
  Page p(10, 4, vl8g, 9);
  TVlBitmap src;
  Copy(src, p.view.image);
  p.proc.Rotate(true, -1, 90);
  ASSERT_EQ(p.view.image.Width(), 4);
  ASSERT_EQ(p.view.image.Height(), 10);
  for (int k = 0; k < 10; ++k)
    for (int j = 0; j < 4; ++j) ASSERT_EQ(Px(p.view.image, j, k), Px(src, 9 - k, j)) << j << "," << k;
}

// A quarter turn undone by the opposite one, and two half turns, must give back the exact pixels
// at odd and even widths.
TEST(Rotate, TurnThereAndBackRestoresPages) {
  for (TVlPixelFormat f : {vl1g, vl8g, vl24RGB})
    for (int W : {8, 9, 31, 33}) {
      Page p(W, 21, f, 4);
      TVlBitmap src;
      Copy(src, p.view.image);
      p.proc.Rotate(true, -1, 90);
      p.proc.Rotate(true, -1, -90);
      EXPECT_TRUE(SamePixels(p.view.image, src)) << VlPixelFormatName(f) << " " << W;
      p.proc.Rotate(true, -1, 180);
      p.proc.Rotate(true, -1, 180);
      EXPECT_TRUE(SamePixels(p.view.image, src)) << VlPixelFormatName(f) << " " << W;
    }
}

// Angle 0 returns before any work is done: no undo record, no OnFinishWork call and no view
// refresh.
TEST(Rotate, ZeroAngleDoesNothingAtAll) {
  Page p(5, 5, vl24RGB);
  int finished = 0;
  // The counter records whether OnFinishWork ran and how many times.
  p.proc.OnFinishWork = [&](TVlProc&) { ++finished; };
  p.proc.Rotate(true, -1, 0);
  EXPECT_EQ(p.proc.UndoDepth(), 0);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(p.view.refreshCount, 0);
  // A full turn of a 24-bit page reduces to 0: unchanged, but recorded.
  TVlBitmap src;
  Copy(src, p.view.image);
  p.proc.Rotate(true, -1, 360);
  EXPECT_TRUE(SamePixels(p.view.image, src));
  EXPECT_EQ(p.proc.UndoDepth(), 1);
  EXPECT_EQ(p.proc.UndoCaption(), "Rotate 360");
  EXPECT_EQ(finished, 1);
}

TEST(Rotate, ShearSizesFollowTheRoundedShears) {
  // 100 x 50 by 10 degrees: W1 = 105, dY = 1, H2 = 69 -> 67, dX = 2, W3 = 108.
  TVlBitmap img;
  MakeImage(img, 100, 50, vl24RGB, 2);
  // The sizes follow the formulas in PlainShears, with tan 5° ≈ 0.0875 and sin 10° ≈ 0.1736. For
  // example, W1 = round(50 · 0.0875 + 101) = 105, and W3 = round(67 · 0.0875 + 105 + 1 - 4) = 108.
  ASSERT_TRUE(VlRotate(img, true, clBlack, 10).ok());
  EXPECT_EQ(img.Width(), 108);
  EXPECT_EQ(img.Height(), 67);
  // The angle counts in thousandths of a degree.
  TVlBitmap a, b;
  MakeImage(a, 40, 30, vl24RGB, 3);
  Copy(b, a);
  // A difference of 0.0004 degrees must not change a single pixel.
  ASSERT_TRUE(VlRotate(a, true, clBlack, 10.0004).ok());
  ASSERT_TRUE(VlRotate(b, true, clBlack, 10.0).ok());
  EXPECT_TRUE(SamePixels(a, b));
}

namespace {

// The three shears written out pixel by pixel, one channel of one byte plane at a time: `src`
// holds W x H bytes of channel values, the result W3 x H2.
std::vector<int> PlainShears(const std::vector<int>& src, int W, int H, double c, bool aa, int bg, int& W3, int& H2) {
  // std::nearbyint rounds halves to even in the default rounding mode, so 2.5 gives 2 and 3.5
  // gives 4.
  auto round = [](double v) { return int(std::nearbyint(v)); };
  // The weights a and b sum to 4096 (12 fractional bits), and 2048 is added before dividing. For
  // example, prev 100, cur 200 and a = 1024 give (102400 + 614400 + 2048) / 4096 = 175.5, which
  // rounds to 176 and is clamped to 0..255.
  auto blend = [](int prev, int cur, int a, int b) {
    return std::clamp(int(std::nearbyint((double(prev) * a + double(cur) * b + 2048) / 4096)), 0, 255);
  };
  // T = |tan(θ/2)| drives the two horizontal shears and S = |sin θ| the vertical one. Only the
  // sign of θ decides which way each pass slants.
  const double th = c * 3.14159265358979323846 / 180;
  const double T = std::fabs(std::tan(th / 2)), S = std::fabs(std::sin(th));
  // W1 is the width after the first shear. dY and dX are the rows and columns trimmed from each
  // side: H2 loses 2·dY and W3 loses 2·dX, and the later passes shift their pixels back by dY and
  // dX.
  const int W1 = round(H * T + W + 1), dY = round((W1 - W) * S);
  H2 = round(W1 * S + H + 1);
  const int dX = round((H2 - H - dY) * T);
  H2 = round(H2 - 2.0 * dY);
  W3 = round(H2 * T + W1 + 1 - 2.0 * dX);
  // Every buffer starts as background, so any position no source pixel lands on stays bg.
  std::vector<int> b1(size_t(W1 * H), bg), b2(size_t(W1 * H2), bg), out(size_t(W3 * H2), bg);
  for (int y = 0; y < H; ++y) {
    // In the first pass the weight a is truncated toward zero; the later passes round it instead.
    const double off = (th > 0 ? y : H - y) * T;
    const int shift = round(off), a = int(std::trunc((off - shift) * 4096)), b = 4096 - a;
    for (int x = 0; x < W; ++x) {
      // The left neighbour of column 0 is the background.
      const int cur = src[size_t(y * W + x)], prev = x > 0 ? src[size_t(y * W + x - 1)] : bg;
      b1[size_t(y * W1 + shift + x)] = aa ? blend(prev, cur, a, b) : cur;
    }
    // The blended pixel past the row's last one is written only when it still fits inside W1.
    if (aa && a > 0 && shift + W < W1)
      b1[size_t(y * W1 + shift + W)] = blend(src[size_t(y * W + W - 1)], bg, a, b);
  }
  // The second pass works down each column with offset x·S or (W1 - x)·S. Rows shifted outside
  // 0..H2 are dropped, and prev advances only over pixels that were written.
  for (int x = 0; x < W1; ++x) {
    const double off = (th > 0 ? W1 - x : x) * S;
    const int n = round(off), a = round((off - n) * 4096), b = 4096 - a, shift = n - dY;
    int prev = bg;
    for (int y = 0; y < H; ++y)
      if (y + shift >= 0 && y + shift < H2) {
        const int cur = b1[size_t(y * W1 + x)];
        b2[size_t((y + shift) * W1 + x)] = aa ? blend(prev, cur, a, b) : cur;
        prev = cur;
      }
    if (aa && a > 0 && shift + H >= 0 && shift + H < H2)
      b2[size_t((shift + H) * W1 + x)] = blend(prev, bg, a, b);
  }
  // The third pass shears rows again with T, shifted left by dX and clipped to W3 columns.
  for (int y = 0; y < H2; ++y) {
    const double off = (th > 0 ? y : H2 - y) * T;
    const int n = round(off), a = round((off - n) * 4096), b = 4096 - a, shift = n - dX;
    int prev = bg;
    for (int x = 0; x < W1; ++x)
      if (x + shift >= 0 && x + shift < W3) {
        const int cur = b2[size_t(y * W1 + x)];
        out[size_t(y * W3 + x + shift)] = aa ? blend(prev, cur, a, b) : cur;
        prev = cur;
      }
    if (aa && a > 0 && shift + W1 >= 0 && shift + W1 < W3)
      out[size_t(y * W3 + shift + W1)] = blend(prev, bg, a, b);
  }
  return out;
}

}  // namespace

// VlShearRotate must match PlainShears byte for byte, one channel at a time, including the output
// size.
TEST(Rotate, ShearsBlendLikeThePlainPixelByPixelRules) {
  // Random pages (odd and even values, lines longer and shorter than a vector) in both byte
  // formats, with and without antialiasing, by angles of both signs up to 45 degrees.
  std::mt19937 rng(17);
  const double angles[] = {0.5, -0.5, 3.5, -7.25, 17.123, -29.9, 44.999, -45, 45};
  for (auto [W, H] : {std::pair{1, 1}, std::pair{6, 3}, std::pair{37, 23}, std::pair{150, 40}})
    for (TVlPixelFormat f : {vl24RGB, vl8g}) {
      TVlBitmap img;
      MakeImage(img, W, H, f, rng());
      const int N = f == vl24RGB ? 3 : 1;
      const TVlColor bg = VlColor(161, 150, 140);
      // These are the background's bytes in the order a 24-bit row stores its channels, the
      // reverse of VlColor's argument order. For vl8g the low byte of bg is used.
      const int bgBytes[3] = {140, 150, 161};
      for (double angle : angles)
        for (bool aa : {true, false}) {
          TVlBitmap turned;
          Copy(turned, img);
          ASSERT_TRUE(VlShearRotate(turned, aa, bg, angle).ok());
          for (int ch = 0; ch < N; ++ch) {
            std::vector<int> plane(size_t(W * H));
            for (int y = 0; y < H; ++y)
              for (int x = 0; x < W; ++x) plane[size_t(y * W + x)] = img.RowPointer(y)[x * N + ch];
            int W3, H2;
            const std::vector<int> want =
                PlainShears(plane, W, H, angle, aa, N == 3 ? bgBytes[ch] : int(bg & 0xFF), W3, H2);
            ASSERT_EQ(turned.Width(), W3);
            ASSERT_EQ(turned.Height(), H2);
            for (int y = 0; y < H2; ++y)
              for (int x = 0; x < W3; ++x)
                ASSERT_EQ(turned.RowPointer(y)[x * N + ch], want[size_t(y * W3 + x)])
                    << VlPixelFormatName(f) << " " << W << "x" << H << " angle " << angle << " antialias " << aa
                    << " at " << x << "," << y << " channel " << ch;
          }
        }
    }
}

// On a 24-bit page an angle beyond 45 degrees splits into quarter turns and a shear within ±45:
// 135 = 90 + 45, 100 = 90 + 10, -100 = -90 - 10 and 200 = 180 + 20. An angle of -45 stays a pure
// shear.
TEST(Rotate, RgbAnglesBeyond45TurnFirstThenShear) {
  struct Case {
    double angle;
    int turns;
    double shear;
  } cases[] = {{135, 1, 45}, {-45, 0, -45}, {100, 1, 10}, {-100, -1, -10}, {200, 2, 20}};
  for (const auto& c : cases) {
    Page p(23, 17, vl24RGB, 5);
    TVlBitmap expect;
    Copy(expect, p.view.image);
    ASSERT_TRUE(VlTurn(expect, c.turns).ok());
    ASSERT_TRUE(VlShearRotate(expect, true, p.view.background, c.shear).ok());
    p.proc.Rotate(true, -1, c.angle);
    EXPECT_TRUE(SamePixels(p.view.image, expect)) << c.angle;
  }
}

TEST(Rotate, EvenGrayStaysConstantInsideTheShearedPage) {
  TVlBitmap img;
  ASSERT_TRUE(img.AllocateImage(60, 40, vl24RGB).ok());
  // The channel values are even because blending two equal values v gives v + 0.5, which rounds
  // back to v only when v is even: 200.5 gives 200, but 51.5 would give 52.
  FillRGB(img, 200, 100, 50);
  ASSERT_TRUE(VlRotate(img, true, clWhite, 7).ok());
  // The centre region lies well inside the rotated page.
  for (int y = img.Height() / 2 - 8; y < img.Height() / 2 + 8; ++y)
    for (int x = img.Width() / 2 - 15; x < img.Width() / 2 + 15; ++x) {
      TVlRGB c = Rgb(img, x, y);
      ASSERT_EQ(c.r, 200);
      ASSERT_EQ(c.g, 100);
      ASSERT_EQ(c.b, 50);
    }
  // Corners are background.
  TVlRGB corner = Rgb(img, 0, 0);
  // The uncovered corner takes the clWhite background.
  EXPECT_EQ(corner, (TVlRGB{255, 255, 255}));
}

TEST(Rotate, AllThreeAlgorithmsTurnTheSameWay) {
  // A bright mark right of the centre of a dark page moves up-right when turned by +30 degrees
  // (counter-clockwise on screen), whichever algorithm runs.
  const int W = 61, H = 41, mx = 50, my = 20;
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  const double th = 30 * 3.14159265358979 / 180;
  // The mark's offset from the centre is (20, 0), so with y pointing down it should land near
  // (17.3, -10) from the new centre.
  const double ex = (mx - cx) * std::cos(th) + (my - cy) * std::sin(th);
  const double ey = -(mx - cx) * std::sin(th) + (my - cy) * std::cos(th);
  for (TVlPixelFormat f : {vl24RGB, vl8g, vl1g}) {
    TVlBitmap img;
    ASSERT_TRUE(img.AllocateImage(W, H, f).ok());
    img.FillImage(0);
    for (int y = my - 1; y <= my + 1; ++y)
      for (int x = mx - 1; x <= mx + 1; ++x) SetPx(img, x, y, f == vl24RGB ? 0xFFFFFF : f == vl8g ? 255 : 1);
    ASSERT_TRUE(VlRotate(img, false, clBlack, 30).ok());
    // The centroid of all nonzero pixels is measured from the rotated image's centre and must lie
    // within 2.5 pixels of that point.
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < img.Height(); ++y)
      for (int x = 0; x < img.Width(); ++x)
        if (Px(img, x, y) != 0)
          sx += x, sy += y, n += 1;
    ASSERT_GT(n, 0) << VlPixelFormatName(f);
    const double gx = sx / n - (img.Width() - 1) / 2.0, gy = sy / n - (img.Height() - 1) / 2.0;
    EXPECT_NEAR(gx, ex, 2.5) << VlPixelFormatName(f);
    EXPECT_NEAR(gy, ey, 2.5) << VlPixelFormatName(f);
  }
}

// Each 1-bit page is black and turned by 30 degrees. The corner takes white or black from the
// background colour: light gray and white give white, black and magenta give black. The centre
// stays black.
TEST(Rotate, OneBitCornersTakeTheBackgroundBit) {
  struct Case {
    TVlColor bg;
    bool white;
  } cases[] = {{VlColor(160, 160, 164), true}, {clBlack, false}, {VlColor(255, 0, 255), false}, {clWhite, true}};
  for (const auto& c : cases) {
    Page p(40, 30, vl1g);
    p.view.image.FillImage(0);  // black page
    p.view.background = c.bg;
    p.proc.Rotate(true, -1, 30);
    // std::hex prints the background colour in hexadecimal in the failure message.
    EXPECT_EQ(Px(p.view.image, 0, 0), c.white ? 1u : 0u) << std::hex << c.bg;
    EXPECT_EQ(Px(p.view.image, p.view.image.Width() / 2, p.view.image.Height() / 2), 0u);
  }
  // A full turn of a 1-bit page is not reduced: it goes through the nearest-neighbour path,
  // which keeps the size.
  Page p(21, 12, vl1g);
  p.proc.Rotate(true, -1, 360);
  EXPECT_EQ(p.view.image.Width(), 21);
  EXPECT_EQ(p.view.image.Height(), 12);
}

// The alpha plane starts fully opaque. After the turn it must have the page's new size, a
// transparent corner and an opaque centre, in each of the three formats.
TEST(Rotate, AlphaPlaneIsRotatedWithTransparentCorners) {
  for (TVlPixelFormat f : {vl24RGB, vl1g, vl8g}) {
    TVlBitmap img;
    MakeImage(img, 30, 20, f, 8);
    img.AlphaChannel()->FillImage(255);
    ASSERT_TRUE(VlRotate(img, true, clWhite, 20).ok());
    ASSERT_TRUE(img.HasAlpha()) << VlPixelFormatName(f);
    TVlBitmap* a = img.AlphaChannel();
    ASSERT_EQ(a->Width(), img.Width());
    ASSERT_EQ(a->Height(), img.Height());
    EXPECT_EQ(a->RowPointer(0)[0], 0) << VlPixelFormatName(f);
    EXPECT_EQ(a->RowPointer(img.Height() / 2)[img.Width() / 2], 255) << VlPixelFormatName(f);
  }
}

// A 1x1 image must keep at least one pixel each way at tiny, near-90, negative and over-360
// angles.
TEST(Rotate, TinyImagesNeverBecomeEmpty) {
  for (TVlPixelFormat f : {vl1g, vl8g, vl24RGB})
    for (double angle : {0.001, 1.0, 44.9, 89.99, -30.0, 1000.5}) {
      TVlBitmap img;
      MakeImage(img, 1, 1, f, 1);
      ASSERT_TRUE(VlRotate(img, true, clWhite, angle).ok());
      EXPECT_GE(img.Width(), 1);
      EXPECT_GE(img.Height(), 1);
    }
}

// VlShortestDecimal prints whole numbers without a decimal point and keeps the sign. Rotate's undo
// caption is "Rotate " followed by that text.
TEST(Rotate, CaptionUsesTheShortestDecimal) {
  EXPECT_EQ(VlShortestDecimal(90), "90");
  EXPECT_EQ(VlShortestDecimal(-90), "-90");
  EXPECT_EQ(VlShortestDecimal(-0.5), "-0.5");
  EXPECT_EQ(VlShortestDecimal(2.25), "2.25");
  Page p(4, 4, vl1g);
  p.proc.Rotate(true, -1, -2.5);
  EXPECT_EQ(p.proc.UndoCaption(), "Rotate -2.5");
}
