// Skew detection and correction.
//
// Entry points: VlDetectSkew (what TVlProc::DetectSkewAngle computes), VlSkewCandidates,
// TVlSkewProfiler (row profiles of a page turned by a candidate angle), VlSkewScore,
// VlSkewContentSize (the crop of RotateAndCrop).
//
// Method: text lines that run exactly horizontal make neighbouring rows alternate between ink
// and paper. Every candidate angle turns the page (the fast rotation without antialiasing and
// with a black background: three shears for vl24RGB, nearest neighbour for vl1g), sums each row
// (the luma of vl24RGB pixels, 1 per white vl1g pixel), scales the sums to 0..1000 of the
// largest and scores the sum of squared differences of neighbouring rows; the sharpest profile
// wins, ties going to the earlier candidate (0, then -step, -2 step ..., then step, 2 step ...).
//
// The profile of a turned page is computed without building the turned image: both rotations
// move every source pixel to one destination pixel or drop it, so each source pixel adds its
// value to the row it lands in. This gives exactly the sums of the turned image.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/status.h"
#include "proc/proc.h"

// The candidate angles for range2 (twice the largest angle) and step: 0, -step, -2 step, ...
// while |angle| < range2 / 2, then step, 2 step, ... (accumulated by repeated subtraction and
// addition). Empty for a step that is not > 0 or that would give more than a million angles.
std::vector<double> VlSkewCandidates(std::int32_t range2, double step);

// Sum of squared differences of neighbouring rows, each row sum scaled to Trunc(sum / largest
// x 1000) (all 0 when the largest is 0).
std::int64_t VlSkewScore(const std::vector<std::int64_t>& rowSum);

// Row profiles of one vl1g or vl24RGB image turned by any angle (other formats: empty profiles).
class TVlSkewProfiler {
 public:
  TVlStatus Load(TVlBitmap& image);
  // rowSum gets one entry per row of the image turned by `angle` degrees (counter-clockwise)
  // with a black background and without antialiasing.
  TVlStatus Profile(double angle, std::vector<std::int64_t>& rowSum);
  // True when every pixel has the same value (luma, or bit).
  bool Uniform() const;

 private:
  TVlBitmap* image_ = nullptr;
  std::int32_t width_ = 0, height_ = 0;
  bool bits_ = false;
  std::vector<std::uint8_t> luma_;  // vl24RGB: one byte per pixel
  std::vector<const std::uint8_t*> rows_;
  std::vector<std::uint8_t> copy_;  // vl1g rows of a file-held image
};

// The row profile of `image` turned by `angle` built the plain way: a turned copy, then its
// row sums. Used for angles the profiler does not map itself, and by tests.
TVlStatus VlRotatedRowProfile(TVlBitmap& image, double angle, std::vector<std::int64_t>& rowSum);

// The skew angle of `image` (vl1g or vl24RGB): start plus the best candidate. With useAsIs
// false the search runs on a vl24RGB reduction to max(W div 8, 256) pixels across. A uniform
// page (every pixel alike) gives start.
TVlStatus VlDetectSkew(TVlBitmap& image, std::int32_t range2, bool useAsIs, double step, double start, double& angle,
                       const TVlProcProgress& progress = {});

// The angle the deskew command corrects a page by: a copy of the page whose longer side is
// above 1280 pixels is first shrunk to 1280 with rfFastLinear, then DetectSkewAngle(Round(range
// x 2), true, step, 0) runs on the copy. The page is not changed.
double VlPageSkewAngle(TVlBitmap& page, double range, double step);

// The size (width, height) of the straightened content of a width x height page turned by
// `angle`: the first j (then i) from 1 to Trunc(sqrt(W^2 + H^2)) for which the box of a j x i
// rectangle turned by the angle, Trunc(j C + (j / r) S) by Trunc(i C + (i r) S) with r = j / i,
// is W or H give or take 1. (0, 0) when no pair qualifies.
void VlSkewContentSize(std::int32_t width, std::int32_t height, double angle, std::int32_t& contentWidth,
                       std::int32_t& contentHeight);
