// DetectSkewAngle and RotateAndCrop: the candidate lists, the mapped row profiles against turned
// copies, accuracy on drawn text pages skewed by known angles, ties, and the crop search.
#include "proc/skew.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "proc/proc.h"
#include "proc_test_util.h"

using namespace proctest;

namespace {

// A page of text lines (rows of word-sized ink blocks on white) turned counter-clockwise by
// `angle` degrees about its centre, drawn by sampling the straight layout.
void DrawTextPage(TVlBitmap& page, int W, int H, TVlPixelFormat f, double angle, unsigned seed) {
  ASSERT_TRUE(page.AllocateImage(W, H, f).ok());
  page.FillImage(f == vl1g ? 1 : double(clWhite));
  // Words of each line: [start, end) in x, lines 30 pixels apart with 11-pixel-high ink.
  std::mt19937 rng(seed);
  const int margin = W / 10, lineGap = 18, inkHeight = 7;
  std::vector<std::vector<std::pair<int, int>>> lines;
  for (int y = H / 10; y + inkHeight < H - H / 10; y += lineGap) {
    std::vector<std::pair<int, int>> words;
    for (int x = margin + int(rng() % 40); x < W - margin;) {
      const int len = 8 + int(rng() % 40);
      words.push_back({x, std::min(x + len, W - margin)});
      x += len + 5 + int(rng() % 6);
    }
    lines.push_back(words);
  }
  const int firstLine = H / 10;
  const double a = angle * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a);
  const double cx = W / 2.0, cy = H / 2.0;
  for (int Y = 0; Y < H; ++Y) {
    std::uint8_t* row = page.RowPointer(Y);
    for (int X = 0; X < W; ++X) {
      const double dx = X + 0.5 - cx, dy = Y + 0.5 - cy;
      const double x = dx * c - dy * s + cx, y = dx * s + dy * c + cy;
      const int k = int(std::floor((y - firstLine) / lineGap));
      if (y < firstLine || k >= int(lines.size()) || y - firstLine - k * lineGap >= inkHeight)
        continue;
      bool ink = false;
      for (auto [x0, x1] : lines[size_t(k)]) ink = ink || (x >= x0 && x < x1);
      if (!ink)
        continue;
      if (f == vl1g)
        VlSetBit(row, X, false);
      else
        std::memset(row + 3 * X, 0, 3);
    }
  }
}

}  // namespace

TEST(Skew, CandidateLists) {
  const std::vector<double> r5 = VlSkewCandidates(10, 0.5);
  const std::vector<double> expect5 = {0,   -0.5, -1,  -1.5, -2,  -2.5, -3,  -3.5, -4, -4.5,
                                       0.5, 1,    1.5, 2,    2.5, 3,    3.5, 4,    4.5};
  EXPECT_EQ(r5, expect5);
  EXPECT_EQ(VlSkewCandidates(6, 1.0), (std::vector<double>{0, -1, -2, 1, 2}));
  // Step 0.1 accumulates: the sweeps end just short of +-5 (101 angles) and at about +-29.9 (599).
  const std::vector<double> fine = VlSkewCandidates(10, 0.1);
  ASSERT_EQ(fine.size(), 101u);
  EXPECT_NEAR(fine[50], -4.999999999999998, 1e-12);
  EXPECT_NEAR(fine.back(), 4.999999999999998, 1e-12);
  const std::vector<double> wide = VlSkewCandidates(60, 0.1);
  ASSERT_EQ(wide.size(), 599u);
  EXPECT_NEAR(wide.back(), 29.9, 1e-9);
  // Nothing to try: no step, no range, or more angles than anyone could wait for.
  EXPECT_TRUE(VlSkewCandidates(10, 0).empty());
  EXPECT_TRUE(VlSkewCandidates(10, -0.5).empty());
  EXPECT_TRUE(VlSkewCandidates(0, 0.5).empty());
  EXPECT_TRUE(VlSkewCandidates(10, 1e-9).empty());
}

TEST(Skew, MappedProfilesEqualThoseOfTurnedCopies) {
  const double angles[] = {0, 0.5, -0.5, 2, -4.5, 13.7, 29.9, -44.9, 45, 60, 90, -90, 180, 0.0004, -0.3};
  for (TVlPixelFormat f : {vl1g, vl24RGB})
    for (auto [W, H] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{37, 23}, std::pair{64, 90}}) {
      TVlBitmap page;
      MakeImage(page, W, H, f, unsigned(W * H));
      TVlSkewProfiler profiler;
      ASSERT_TRUE(profiler.Load(page).ok());
      for (double a : angles) {
        std::vector<std::int64_t> mapped, turned;
        ASSERT_TRUE(profiler.Profile(a, mapped).ok());
        ASSERT_TRUE(VlRotatedRowProfile(page, a, turned).ok());
        EXPECT_EQ(mapped, turned) << VlPixelFormatName(f) << " " << W << "x" << H << " angle " << a;
      }
    }
}

TEST(Skew, DetectsKnownAnglesWithinHalfAStep) {
  // Pages of the size the deskew command detects on (1280 pixels on the longer side) whose
  // lines rise to the right by `skew` degrees are straightened by turning them by -skew, found
  // to within half a step. The 24-bit path is the one the command takes for every page larger
  // than that (its reduced copy is vl24RGB).
  struct Case {
    TVlPixelFormat format;
    double skew, step, tolerance;
  };
  // The 1-bit rotation truncates its source offsets toward zero, which turns the page by about
  // 1 / (half the width) radian less than asked (0.13 degrees here); its result carries that.
  const Case cases[] = {{vl24RGB, 1.3, 0.1, 0.05},    {vl24RGB, -2.7, 0.1, 0.05}, {vl24RGB, 3.2, 0.5, 0.25},
                        {vl24RGB, -3.4, 0.5, 0.25},   {vl24RGB, 0.7, 0.5, 0.25},  {vl24RGB, 0, 0.5, 0},
                        {vl24RGB, 1.3, 1.0, 0.5},     {vl24RGB, -3.4, 1.0, 0.5},  {vl1g, -4.1, 0.5, 0.25},
                        {vl1g, 1.3, 0.1, 0.05 + 0.13}};
  for (const Case& c : cases) {
    TVlSimpleView view;
    TVlProc proc(&view);
    DrawTextPage(view.image, 905, 1280, c.format, c.skew, 11);
    const double a = proc.DetectSkewAngle(10, true, c.step, 0.0);
    EXPECT_LE(std::fabs(a + c.skew), c.tolerance + 1e-9)
        << VlPixelFormatName(c.format) << " skew " << c.skew << " step " << c.step << " found " << a;
    EXPECT_EQ(proc.UndoDepth(), 0);
  }
  // The reduced working copy (useAsIs false) finds it too; start is added to every candidate.
  TVlSimpleView view;
  TVlProc proc(&view);
  DrawTextPage(view.image, 2480, 3508, vl1g, 2.5, 5);
  EXPECT_NEAR(proc.DetectSkewAngle(10, false, 0.5, 0.0), -2.5, 0.5);
  EXPECT_EQ(view.image.PixelFormat(), vl1g) << "the page itself is only read";
}

TEST(Skew, BlankPagesAndTiesKeepTheFirstCandidate) {
  TVlSimpleView view;
  TVlProc proc(&view);
  // No image: start.
  EXPECT_EQ(proc.DetectSkewAngle(10, true, 0.5, 1.25), 1.25);
  // Every score 0 (nothing but black, the colour of the uncovered corners): start + 0.
  ASSERT_TRUE(view.image.AllocateImage(60, 40, vl24RGB).ok());
  view.image.FillImage(clBlack);
  EXPECT_EQ(proc.DetectSkewAngle(10, true, 0.5, 0.75), 0.75);
  // A blank white page too, though the black corners of its turned copies would score.
  view.image.FillImage(clWhite);
  EXPECT_EQ(proc.DetectSkewAngle(10, true, 0.5, 0.75), 0.75);
  ASSERT_TRUE(view.image.AllocateImage(37, 50, vl1g).ok());
  view.image.FillImage(1);
  EXPECT_EQ(proc.DetectSkewAngle(10, true, 0.5, 0.0), 0.0);
  // One white pixel on black scores the same at every angle: the first candidate, 0, wins.
  ASSERT_TRUE(view.image.AllocateImage(61, 41, vl1g).ok());
  view.image.FillImage(0);
  VlSetBit(view.image.RowPointer(20), 30, true);
  EXPECT_EQ(proc.DetectSkewAngle(10, true, 0.5, 0.0), 0.0);
}

TEST(Skew, ContentSizeMatchesTheOrderedSearch) {
  auto plain = [](int W, int H, double angle, int& w, int& h) {
    const double t = std::fabs(angle * 3.14159265358979323846 / 180), C = std::cos(t), S = std::sin(t);
    const int n = int(std::trunc(std::sqrt(double(W) * W + double(H) * H)));
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        const double r = double(j) / i;
        const long long m = (long long)std::trunc(j * C + (j / r) * S);
        const long long o = (long long)std::trunc(i * C + (i * r) * S);
        if (m >= W - 1 && m <= W + 1 && o >= H - 1 && o <= H + 1) {
          w = j, h = i;
          return;
        }
      }
    w = h = 0;
  };
  for (auto [W, H] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{40, 30}, std::pair{61, 97}, std::pair{200, 13}})
    for (double a : {0.0, 0.1, -0.5, 2.0, -4.5, 10.0, 30.0, 45.0, 60.0, -89.0, 90.0, 135.0, 180.0, 270.0}) {
      int ew, eh;
      std::int32_t w, h;
      plain(W, H, a, ew, eh);
      VlSkewContentSize(W, H, a, w, h);
      EXPECT_EQ(w, ew) << W << "x" << H << " angle " << a;
      EXPECT_EQ(h, eh) << W << "x" << H << " angle " << a;
    }
}

TEST(Skew, RotateAndCrop) {
  // Angle 0 leaves a straight page alone: no turn, no cut, no undo record.
  for (TVlPixelFormat f : {vl1g, vl24RGB}) {
    TVlSimpleView view;
    TVlProc proc(&view);
    proc.SetUndoLimit(5);
    MakeImage(view.image, 33, 21, f, 1);
    TVlBitmap before;
    Copy(before, view.image);
    proc.RotateAndCrop(0);
    EXPECT_TRUE(SamePixels(view.image, before));
    EXPECT_EQ(proc.UndoDepth(), 0);
  }
  // A turn by -2 degrees: three records, and the page cut to the content size around the centre.
  TVlSimpleView view;
  TVlProc proc(&view);
  proc.SetUndoLimit(5);
  DrawTextPage(view.image, 300, 400, vl1g, 2, 3);
  std::int32_t w, h;
  VlSkewContentSize(300, 400, -2, w, h);
  ASSERT_GT(w, 0);
  proc.RotateAndCrop(-2);
  EXPECT_EQ(view.image.Width(), w);
  EXPECT_EQ(view.image.Height(), h);
  EXPECT_EQ(view.image.PixelFormat(), vl1g);
  EXPECT_EQ(proc.UndoDepth(), 3);
  EXPECT_EQ(proc.UndoCaption(0), "ImageResize " + std::to_string(w) + "," + std::to_string(h));
  EXPECT_EQ(proc.UndoCaption(1), "Rotate -2");
  EXPECT_EQ(proc.UndoCaption(2), "RotateAndCrop");
  // Undoing twice gives back the scanned page.
  proc.ApplyUndo(2);
  EXPECT_EQ(view.image.Width(), 300);
  EXPECT_EQ(view.image.Height(), 400);
  // The straightened page is detected as straight.
  DrawTextPage(view.image, 560, 760, vl24RGB, 3, 8);
  proc.RotateAndCrop(proc.DetectSkewAngle(10, true, 0.5, 0.0));
  EXPECT_EQ(proc.DetectSkewAngle(10, true, 0.5, 0.0), 0.0);
}
