// Skew detection and correction (see skew.h), and TVlProc::DetectSkewAngle and RotateAndCrop.
#include "proc/skew.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "imaging/bitops.h"
#include "proc/kernel_support.h"
#include "proc/resample.h"
#include "proc/rotate.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// White pixels of a vl1g row of `width` pixels.
std::int64_t CountBits(const std::uint8_t* row, std::int32_t width) {
  std::int64_t n = 0;
  const std::int32_t whole = width / 8;
  for (std::int32_t i = 0; i < whole; ++i) n += std::popcount(unsigned(row[i]));
  if (width % 8)
    n += std::popcount(unsigned(row[whole] & std::uint8_t(0xFF00u >> (width % 8))));
  return n;
}

// Row sums of an image as it stands (vl24RGB luma, vl1g white pixels).
void RowSums(TVlBitmap& image, std::vector<std::int64_t>& rowSum) {
  const std::int32_t W = image.Width(), H = image.Height();
  rowSum.assign(size_t(H), 0);
  for (std::int32_t y = 0; y < H; ++y) {
    const std::uint8_t* r = image.RowPointer(y);
    if (image.PixelFormat() == vl1g) {
      rowSum[size_t(y)] = CountBits(r, W);
      continue;
    }
    std::int64_t s = 0;
    for (std::int32_t x = 0; x < W; ++x, r += 3) s += VlGray(r[2], r[1], r[0]);
    rowSum[size_t(y)] = s;
  }
}

}  // namespace

std::vector<double> VlSkewCandidates(std::int32_t range2, double step) {
  std::vector<double> out;
  const double half = range2 / 2.0;
  if (!(step > 0) || !std::isfinite(step) || half / step > 1e6)
    return out;
  for (double l = 0; std::fabs(l) < half; l -= step) out.push_back(l);
  for (double l = step; std::fabs(l) < half; l += step) out.push_back(l);
  return out;
}

std::int64_t VlSkewScore(const std::vector<std::int64_t>& rowSum) {
  std::int64_t m = 0;
  for (std::int64_t v : rowSum) m = std::max(m, v);
  if (m <= 0 || rowSum.size() < 2)
    return 0;
  double sum = 0;
  std::int64_t prev = VlTrunc(double(rowSum[0]) / double(m) * 1000);
  for (size_t y = 1; y < rowSum.size(); ++y) {
    const std::int64_t q = VlTrunc(double(rowSum[y]) / double(m) * 1000);
    const double d = double(q - prev);
    sum += d * d;
    prev = q;
  }
  // Kept in 64 bits: a tall page of sharp bands can pass 2^31.
  return VlTrunc(sum);
}

TVlStatus VlRotatedRowProfile(TVlBitmap& image, double angle, std::vector<std::int64_t>& rowSum) {
  TVlBitmap turned;
  VL_TRY(turned.AssignImage(image));
  turned.FreeAlpha();
  VL_TRY(VlRotate(turned, false, clBlack, angle));
  if (turned.PixelFormat() != vl1g && turned.PixelFormat() != vl24RGB) {
    rowSum.assign(size_t(turned.Height()), 0);
    return TVlStatus::Ok();
  }
  RowSums(turned, rowSum);
  return TVlStatus::Ok();
}

TVlStatus TVlSkewProfiler::Load(TVlBitmap& image) {
  image_ = &image;
  width_ = image.Width();
  height_ = image.Height();
  bits_ = image.PixelFormat() == vl1g;
  luma_.clear();
  rows_.clear();
  if (image.PixelFormat() == vl24RGB) {
    VL_TRY(VlAllocBuffer(luma_, std::int64_t(width_) * height_));
    for (std::int32_t y = 0; y < height_; ++y) {
      const std::uint8_t* r = image.RowPointer(y);
      std::uint8_t* d = luma_.data() + std::int64_t(width_) * y;
      for (std::int32_t x = 0; x < width_; ++x, r += 3) d[x] = std::uint8_t(VlGray(r[2], r[1], r[0]));
    }
  } else if (bits_) {
    rows_.resize(size_t(height_));
    const std::int64_t len = image.RowLength();
    if (image.Location() == vlTempFile)
      VL_TRY(VlAllocBuffer(copy_, len * height_));
    for (std::int32_t y = 0; y < height_; ++y) {
      const std::uint8_t* r = image.RowPointer(y);
      if (!copy_.empty()) {
        std::memcpy(copy_.data() + len * y, r, size_t(len));
        r = copy_.data() + len * y;
      }
      rows_[size_t(y)] = r;
    }
  }
  return TVlStatus::Ok();
}

bool TVlSkewProfiler::Uniform() const {
  if (!luma_.empty())
    return std::all_of(luma_.begin(), luma_.end(), [&](std::uint8_t v) { return v == luma_[0]; });
  if (!bits_ || rows_.empty())
    return true;
  const std::int64_t first = CountBits(rows_[0], width_);
  if (first != 0 && first != width_)
    return false;
  for (const std::uint8_t* r : rows_)
    if (CountBits(r, width_) != first)
      return false;
  return true;
}

TVlStatus TVlSkewProfiler::Profile(double angle, std::vector<std::int64_t>& rowSum) {
  if (!image_ || image_->IsEmpty() || (!bits_ && luma_.empty())) {
    rowSum.assign(size_t(std::max(height_, 0)), 0);
    return TVlStatus::Ok();
  }
  const std::int64_t W = width_, H = height_;
  if (bits_) {
    if (angle == 90 || angle == -90 || angle == 270 || angle == 180 || angle == -180 || !std::isfinite(angle))
      return VlRotatedRowProfile(*image_, angle, rowSum);
    if (angle == 0) {
      rowSum.resize(size_t(H));
      for (std::int64_t y = 0; y < H; ++y) rowSum[size_t(y)] = CountBits(rows_[size_t(y)], width_);
      return TVlStatus::Ok();
    }
    // The nearest-neighbour rotation (rotate.cpp): destination (k, r) reads source
    // (u[r] + P[k], v[r] + Q[k]); outside the source the background is black.
    const double a = -angle / 57.295779513082320877;
    const double C = double(VlTrunc(std::cos(a) * 10000)) / 10000;
    const double S = double(VlTrunc(std::sin(a) * 10000)) / 10000;
    const std::int64_t Wn = std::max<std::int64_t>(1, VlTrunc(std::fabs(double(W) * C) + std::fabs(double(H) * S)));
    const std::int64_t Hn = std::max<std::int64_t>(1, VlTrunc(std::fabs(S * double(-W)) + std::fabs(C * double(H))));
    VL_TRY(CheckImageSize(Wn, Hn, 1));
    std::vector<std::int64_t> P(static_cast<size_t>(Wn)), Q(static_cast<size_t>(Wn));
    for (std::int64_t k = 0; k < Wn; ++k) {
      const double ox = double(k) - (double(Wn) / 2 - 0.5);
      P[size_t(k)] = VlTrunc(C * ox);
      Q[size_t(k)] = VlTrunc(S * (0 - ox));
    }
    rowSum.assign(size_t(Hn), 0);
    for (std::int64_t r = 0; r < Hn; ++r) {
      const double oy = double(r) - (double(Hn) / 2 - 0.5);
      const std::int64_t u = VlTrunc((double(W) / 2 - 0.5) + S * oy);
      const std::int64_t v = VlTrunc((double(H) / 2 - 0.5) + C * oy);
      std::int64_t n = 0;
      for (std::int64_t k = 0; k < Wn; ++k) {
        const std::int64_t sx = u + P[size_t(k)], sy = v + Q[size_t(k)];
        if (std::uint64_t(sx) < std::uint64_t(W) && std::uint64_t(sy) < std::uint64_t(H))
          n += VlGetBit(rows_[size_t(sy)], sx);
      }
      rowSum[size_t(r)] = n;
    }
    return TVlStatus::Ok();
  }

  // vl24RGB: the angle in thousandths of a degree, modulo 360; beyond +-45 degrees the page is
  // first turned by quarter turns, which the plain way handles.
  if (!std::isfinite(angle))
    return VlRotatedRowProfile(*image_, angle, rowSum);
  const double t = std::fmod(std::trunc(angle * 1000), 360000.0);
  const double c = double(std::int64_t(t)) / 1000;
  if (c > 45 || c < -45)
    return VlRotatedRowProfile(*image_, angle, rowSum);
  if (c == 0 || angle == 0) {
    rowSum.assign(size_t(H), 0);
    for (std::int64_t y = 0; y < H; ++y) {
      const std::uint8_t* l = luma_.data() + W * y;
      std::int64_t s = 0;
      for (std::int64_t x = 0; x < W; ++x) s += l[x];
      rowSum[size_t(y)] = s;
    }
    return TVlStatus::Ok();
  }
  // The three shears (rotate.cpp): source (x, y) goes to column x + s1[y] of the first buffer,
  // then to row Y = y + s2[column] of the second, then to column + s3[Y] of the result; a pixel
  // that falls outside a buffer is dropped.
  const TVlShearGeometry g = VlShearGeometry(W, H, c);
  const bool positive = g.positive;
  const double T = g.T, S = g.S;
  const std::int64_t W1 = g.W1, dY = g.dY, H2 = g.H2, dX = g.dX, W3 = g.W3;
  VL_TRY(CheckImageSize(W1, H, 24));
  VL_TRY(CheckImageSize(W3, H2, 24));
  std::vector<std::int64_t> s2(static_cast<size_t>(W1)), s3(static_cast<size_t>(H2));
  for (std::int64_t x = 0; x < W1; ++x) s2[size_t(x)] = VlRound(double(positive ? W1 - x : x) * S) - dY;
  for (std::int64_t Y = 0; Y < H2; ++Y) s3[size_t(Y)] = VlRound(double(positive ? Y : H2 - Y) * T) - dX;
  rowSum.assign(size_t(H2), 0);
  for (std::int64_t y = 0; y < H; ++y) {
    const std::int64_t s1 = VlRound(double(positive ? y : H - y) * T);
    const std::int64_t x0 = std::max<std::int64_t>(0, -s1), x1 = std::min<std::int64_t>(W, W1 - s1);
    const std::uint8_t* l = luma_.data() + W * y;
    for (std::int64_t x = x0; x < x1; ++x) {
      const std::int64_t col = x + s1;
      const std::int64_t Y = y + s2[size_t(col)];
      if (std::uint64_t(Y) >= std::uint64_t(H2))
        continue;
      if (std::uint64_t(col + s3[size_t(Y)]) < std::uint64_t(W3))
        rowSum[size_t(Y)] += l[x];
    }
  }
  return TVlStatus::Ok();
}

TVlStatus VlDetectSkew(TVlBitmap& image, std::int32_t range2, bool useAsIs, double step, double start, double& angle,
                       const TVlProcProgress& progress) {
  angle = start;
  if (image.IsEmpty())
    return TVlStatus::Ok();
  TVlBitmap reduced;
  TVlBitmap* work = &image;
  if (!useAsIs) {
    const std::int32_t W = image.Width(), H = image.Height();
    const std::int32_t w = std::max(std::min(W / 8, W), 256);
    const std::int32_t h = std::int32_t(std::max<std::int64_t>(1, VlTrunc(double(H) / W * w)));
    VL_TRY(VlResample(image, w, h, rfFastLinear, reduced));
    if (reduced.PixelFormat() != vl24RGB)
      VL_TRY(reduced.ConvertToFormat(vl24RGB));
    work = &reduced;
  }
  const std::vector<double> candidates = VlSkewCandidates(range2, step);
  TVlSkewProfiler profiler;
  VL_TRY(profiler.Load(*work));
  // A uniform page has no lines to straighten. (A white one would otherwise score best at
  // some turn, from the black corners the turns uncover.)
  if (profiler.Uniform())
    return TVlStatus::Ok();
  TVlPercent pct(progress, double(candidates.size()));
  std::vector<std::int64_t> rowSum;
  double best = 0;
  std::int64_t bestScore = 0;
  for (size_t k = 0; k < candidates.size(); ++k) {
    pct(double(k));
    VL_TRY(profiler.Profile(start + candidates[k], rowSum));
    const std::int64_t score = VlSkewScore(rowSum);
    if (score > bestScore) {  // ties keep the earlier candidate
      bestScore = score;
      best = candidates[k];
    }
  }
  angle = start + best;
  return TVlStatus::Ok();
}

double VlPageSkewAngle(TVlBitmap& page, double range, double step) {
  if (page.IsEmpty() || !std::isfinite(range))
    return 0;
  TVlSimpleView scratch;
  if (!scratch.image.AssignImage(page).ok())
    return 0;
  scratch.image.FreeAlpha();
  TVlProc proc(&scratch);
  proc.AutoUndo = false;
  proc.SetUndoLimit(0);
  std::int32_t w, h;
  if (VlResizeViewSize(page.Width(), page.Height(), 0, 1, 1280, 1280, w, h))
    proc.Resample(w, h, rfFastLinear);
  const double range2 = std::clamp(std::nearbyint(range * 2), -1e9, 1e9);
  return proc.DetectSkewAngle(std::int32_t(range2), true, step, 0.0);
}

void VlSkewContentSize(std::int32_t width, std::int32_t height, double angle, std::int32_t& contentWidth,
                       std::int32_t& contentHeight) {
  contentWidth = contentHeight = 0;
  if (width < 1 || height < 1 || !std::isfinite(angle))
    return;
  const double theta = std::fabs(angle * kPi / 180);
  const double C = std::cos(theta), S = std::sin(theta);
  const std::int64_t W = width, H = height;
  const std::int64_t n = VlTrunc(std::sqrt(double(W) * double(W) + double(H) * double(H)));
  auto fits = [&](std::int64_t j, std::int64_t i) {
    const double r = double(j) / double(i);
    const std::int64_t m = VlTrunc(double(j) * C + (double(j) / r) * S);
    const std::int64_t o = VlTrunc(double(i) * C + (double(i) * r) * S);
    return m >= W - 1 && m <= W + 1 && o >= H - 1 && o <= H + 1;
  };
  // Since j / r and i r are j and i up to rounding, the box is Trunc(j C + i S) by
  // Trunc(i C + j S): for each j only a few i, near where the larger of the two linear terms
  // in i reaches the target, can qualify. The window is widened by 3 on each side, far beyond
  // the rounding, and searched upwards like the plain double loop.
  const bool byHeight = std::fabs(C) >= std::fabs(S);
  const double slope = byHeight ? C : S;
  for (std::int64_t j = 1; j <= n; ++j) {
    const double target = byHeight ? double(H) - double(j) * S : double(W) - double(j) * C;
    double a = (target - 3) / slope, b = (target + 3) / slope;
    if (a > b)
      std::swap(a, b);
    const std::int64_t lo = std::max<std::int64_t>(1, VlToInt64(std::floor(a)) - 1);
    const std::int64_t hi = std::min<std::int64_t>(n, VlToInt64(std::ceil(b)) + 1);
    for (std::int64_t i = lo; i <= hi; ++i)
      if (fits(j, i)) {
        contentWidth = std::int32_t(j);
        contentHeight = std::int32_t(i);
        return;
      }
  }
}

// ===================================================================== operations

double TVlProc::DetectSkewAngle(std::int32_t range2, bool useAsIs, double step, double start) {
  TVlProcFrame::Options options;
  options.admitted = VlFormats({vl1g, vl24RGB});
  options.region = true;
  options.readOnly = true;
  options.undo = false;
  TVlProcFrame frame(*this, "DetectSkewAngle", options);
  if (!frame.Active())
    return start;
  double angle = start;
  if (!VlDetectSkew(frame.Target(), range2, useAsIs, step, start, angle, frame.ProgressHandler()).ok())
    return start;
  return angle;
}

void TVlProc::RotateAndCrop(double angle) {
  // An angle of 0 changes nothing: the page is neither turned nor cut.
  if (angle == 0 || !std::isfinite(angle))
    return;
  std::int32_t W, H;
  {
    TVlProcFrame frame(*this, "RotateAndCrop");
    if (!frame.Active())
      return;
    W = frame.Image().Width();
    H = frame.Image().Height();
  }
  Rotate(true, -1, angle);
  std::int32_t w, h;
  VlSkewContentSize(W, H, angle, w, h);
  ImageResize(w, h, 1, 1);  // nothing when no size qualified (0 x 0)
}
