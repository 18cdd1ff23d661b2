// Resampling (see resample.h for the families) and TVlProc::Resample.
#include "proc/resample.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/bitops.h"
#include "imaging/limits.h"
#include "proc/kernel_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Lerp17 shifts by this many bits, and every caller passes a fraction computed as Trunc(fraction *
// 131072), which lies in 0 .. 131071.
constexpr int kFix = 17;  // fixed-point bits of the linear interpolation (1/131072)

// Truncates toward zero; for example, -2.7 gives -2. NaN is the only value for which v == v is
// false, and it gives 0. Clamping to ±9e18 first keeps the conversion to int64 in range for huge
// or infinite inputs.
inline std::int64_t Trunc(double v) {
  if (!(v == v))
    return 0;
  return std::int64_t(std::clamp(std::trunc(v), -9.0e18, 9.0e18));
}
inline std::int32_t Clamp(std::int64_t v, std::int32_t lo, std::int32_t hi) {
  return std::int32_t(std::clamp<std::int64_t>(v, lo, hi));
}
// Saturates to 0..255 instead of wrapping, so an overshooting filter sum gives 255 rather than a
// small value.
inline std::uint8_t Byte(std::int64_t v) {
  return std::uint8_t(std::clamp<std::int64_t>(v, 0, 255));
}

// a + floor((b - a) * p / 131072), p in 0 .. 131071.
inline std::uint8_t Lerp17(int a, int b, std::int32_t p) {
  // For example, a = 0, b = 255, p = 65536 (one half) gives 255 * 65536 >> 17 = 127. The product
  // is at most 255 * 131071, so it fits an int.
  return std::uint8_t(a + (((b - a) * p) >> kFix));
}

// ---------------------------------------------------------------- rows in and out

// The rows of a vl24RGB, vl8g or vl1g source as bytes per channel (vl1g as 0 / 255).
class ByteRows {
 public:
  // The one-byte line buffer is only needed for a 1-bit source, because its rows are expanded on
  // the fly.
  TVlStatus Load(TVlBitmap& b) {
    bits_ = b.PixelFormat() == vl1g;
    width_ = b.Width();
    if (bits_)
      line_.resize(size_t(width_));
    return rows_.Load(b);
  }
  // Valid until the next call.
  const std::uint8_t* Row(std::int32_t y) {
    // For 8-bit and 24-bit sources the stored row is returned directly, with no copy.
    const std::uint8_t* r = rows_[y];
    if (!bits_)
      return r;
    // A set bit becomes 255 and a clear bit 0. Every call on a 1-bit source overwrites the same
    // line_, so a pointer from the previous Row() call then shows the new row.
    for (std::int32_t x = 0; x < width_; ++x) line_[size_t(x)] = VlGetBit(r, x) ? 255 : 0;
    return line_.data();
  }
  // Gives the packed row without expansion. Callers that read bits themselves use VlGetBit on it.
  const std::uint8_t* Raw(std::int32_t y) const { return rows_[y]; }

 private:
  TVlAllRows rows_;
  std::vector<std::uint8_t> line_;
  std::int32_t width_ = 0;
  bool bits_ = false;
};

// Writes rows of `channels` bytes per pixel into `out`; a one-channel gray row goes into all
// three channels of a vl24RGB destination.
class RowSink {
 public:
  // Spreading is chosen once: only a one-channel producer writing into a vl24RGB image has its
  // gray value copied into all three bytes.
  RowSink(TVlBitmap& out, int channels) : out_(out), spread_(channels == 1 && out.PixelFormat() == vl24RGB) {}
  void Put(std::int32_t y, const std::uint8_t* v) {
    std::uint8_t* d = out_.RowPointer(y);
    const std::int32_t w = out_.Width();
    if (!spread_) {
      // When channel counts match, the destination row is filled by a single copy of width times
      // bytes per pixel.
      std::memcpy(d, v, size_t(w) * size_t(out_.BitsPerPixel() / 8));
      return;
    }
    for (std::int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v[x];
  }

 private:
  TVlBitmap& out_;
  bool spread_;
};

// Frees `out` first and copies the two conversion settings from the source, so the result converts
// the way the source would.
TVlStatus Allocate(TVlBitmap& out, const TVlBitmap& like, std::int32_t w, std::int32_t h, TVlPixelFormat f) {
  out.FreeImage(true);
  out.bilevelMethod = like.bilevelMethod;
  out.quantizeColors = like.quantizeColors;
  // The size is checked before allocating, so an oversized request fails with the check's status
  // and no allocation is attempted.
  VL_TRY(CheckImageSize(w, h, VlBitsPerPixel(f)));
  VL_TRY(out.AllocateImage(w, h, f));
  // An image still empty after a successful allocation call is also reported as a limit failure.
  if (out.IsEmpty())
    return TVlStatus::LimitExceeded("cannot allocate the resampled image");
  return TVlStatus::Ok();
}

// ---------------------------------------------------------------- kernel filters

// Value of one output channel from a weighted sum: truncating division by the weight sum,
// clamped; a zero sum divides the sum, read as unsigned 32 bits, by 256.
struct Divisor {
  std::int32_t sum;
  double inverse;
  // A zero sum gets inverse 0 so that no division by zero happens; the zero-sum path below never
  // uses it.
  explicit Divisor(std::int32_t s) : sum(s), inverse(s ? 1.0 / s : 0) {}
  std::uint8_t operator()(std::int32_t acc) const {
    // For a positive weight sum the quotient is computed with a float multiply, then corrected by
    // one step either way, so it equals exact integer floor division. For example, sum 256 and acc
    // 1000 give q = 3, because 768 ≤ 1000 < 1024.
    if (sum > 0) {
      if (acc <= 0)
        return 0;
      if (acc >= 255 * sum)
        return 255;
      std::int32_t q = std::int32_t(acc * inverse);
      if (q * sum > acc)
        --q;
      else if ((q + 1) * sum <= acc)
        ++q;
      return std::uint8_t(q);
    }
    // A negative weight sum divides with truncation toward zero, and Byte then clamps the result.
    if (sum < 0)
      return Byte(acc / sum);
    // With a zero sum, a negative acc read as unsigned is a very large number, so it gives 255.
    return std::uint8_t(std::min<std::uint32_t>(std::uint32_t(acc) / 256u, 255u));
  }
};

// Separable two-pass kernel resampling with 8-bit rounding between the passes. Pass 1 filters each
// source row across into a w x H byte buffer, and pass 2 filters that buffer down into the h
// output rows. The progress scale covers both passes: pass 1 reports 0 .. H-1, and pass 2 reports
// H plus w units spread over its h rows.
template <int N>
TVlStatus KernelResample(ByteRows& src, std::int32_t W, std::int32_t H, TResampleFilter filter, TVlBitmap& out,
                         const TVlProcProgress& progress) {
  const std::int32_t w = out.Width(), h = out.Height();
  TVlContributorTable xs, ys;
  // Each contributor table lists, for every destination pixel, the source pixels and 256-scaled
  // integer weights along one axis.
  VL_TRY(VlKernelContributors(W, w, filter, xs));
  VL_TRY(VlKernelContributors(H, h, filter, ys));
  std::vector<Divisor> xd, yd;
  // Each destination column (and, below, each row) gets one divisor built from its own weight sum,
  // because rounding leaves the sums unequal.
  for (std::int32_t s : xs.sum) xd.emplace_back(s);
  for (std::int32_t s : ys.sum) yd.emplace_back(s);
  TVlPercent pct(progress, double(H) + double(w) + 0.5);

  // Pass 1: every source row across into w x H.
  const std::int64_t stride = std::int64_t(w) * N;
  std::vector<std::uint8_t> mid;
  // The intermediate image is the largest buffer; if it cannot be allocated, the status is
  // returned before any output row is written.
  VL_TRY(VlAllocBuffer(mid, stride * H));
  for (std::int32_t y = 0; y < H; ++y) {
    pct(y);
    const std::uint8_t* s = src.Row(y);
    std::uint8_t* d = mid.data() + stride * y;
    for (std::int32_t x = 0; x < w; ++x) {
      std::int32_t acc[N] = {};
      // The contributors of column x are items first[x] .. first[x+1]-1, a compressed row layout
      // with m+1 offsets.
      const TVlContributor* c = xs.items.data() + xs.first[size_t(x)];
      const TVlContributor* e = xs.items.data() + xs.first[size_t(x) + 1];
      for (; c < e; ++c) {
        const std::uint8_t* p = s + std::int64_t(c->pixel) * N;
        // Weights are integers near 256 per unit, so a sum of byte samples stays far inside int32
        // for the supports used here.
        for (int ch = 0; ch < N; ++ch) acc[ch] += c->weight * p[ch];
      }
      for (int ch = 0; ch < N; ++ch) d[std::int64_t(x) * N + ch] = xd[size_t(x)](acc[ch]);
    }
  }

  // Pass 2: down, one destination row at a time.
  std::vector<std::int32_t> acc(static_cast<size_t>(stride));
  std::vector<std::uint8_t> row(static_cast<size_t>(stride));
  RowSink sink(out, N);
  for (std::int32_t y = 0; y < h; ++y) {
    pct(double(H) + double(y) * w / h);
    std::fill(acc.begin(), acc.end(), 0);
    // The contributors of destination row y select rows of the intermediate buffer, and each whole
    // row is accumulated at once.
    for (std::int32_t k = ys.first[size_t(y)]; k < ys.first[size_t(y) + 1]; ++k) {
      const std::int32_t wt = ys.items[size_t(k)].weight;
      const std::uint8_t* s = mid.data() + stride * ys.items[size_t(k)].pixel;
      for (std::int64_t i = 0; i < stride; ++i) acc[size_t(i)] += wt * s[i];
    }
    const Divisor& dv = yd[size_t(y)];
    for (std::int64_t i = 0; i < stride; ++i) row[size_t(i)] = dv(acc[size_t(i)]);
    sink.Put(y, row.data());
  }
  return TVlStatus::Ok();
}

// ---------------------------------------------------------------- rfFastLinear

template <int N>
TVlStatus FastLinear(ByteRows& src, std::int32_t W, std::int32_t H, TVlBitmap& out, const TVlProcProgress& progress) {
  const std::int32_t w = out.Width(), h = out.Height();
  const double sx = double(w) / W, sy = double(h) / H;
  TVlPercent pct(progress, double(H) + double(h) + 0.5);
  std::vector<std::int32_t> q(static_cast<size_t>(w)), p(static_cast<size_t>(w)), r(static_cast<size_t>(w));
  for (std::int32_t i = 0; i < w; ++i) {
    const double f = i / sx;
    q[size_t(i)] = Clamp(Trunc(f), 0, W - 1);
    p[size_t(i)] = std::int32_t(Trunc((f - q[size_t(i)]) * 131072));
    // The tiny addend keeps an exact quotient that floating point delivers just below a whole
    // number from truncating one column lower. Example: W = 4, w = 2, sx = 0.5 gives boxes 0..2
    // for column 0 and 2..2 for column 1.
    r[size_t(i)] = Clamp(Trunc(std::min(i + 1, w - 1) / sx + 0.0000000001), q[size_t(i)], W - 1);
  }
  const std::int64_t stride = std::int64_t(w) * N;
  std::vector<std::uint8_t> mid;
  VL_TRY(VlAllocBuffer(mid, stride * H));
  for (std::int32_t y = 0; y < H; ++y) {
    pct(y);
    const std::uint8_t* s = src.Row(y);
    std::uint8_t* d = mid.data() + stride * y;
    for (std::int32_t i = 0; i < w; ++i) {
      const std::int64_t a = std::int64_t(q[size_t(i)]) * N;
      if (sx > 1) {
        // The right neighbour is clamped to the last column, so the rightmost destination pixels
        // repeat the edge.
        const std::int64_t b = std::int64_t(std::min(q[size_t(i)] + 1, W - 1)) * N;
        for (int ch = 0; ch < N; ++ch) d[std::int64_t(i) * N + ch] = Lerp17(s[a + ch], s[b + ch], p[size_t(i)]);
      } else {
        const std::int32_t n = r[size_t(i)] - q[size_t(i)] + 1;
        for (int ch = 0; ch < N; ++ch) {
          std::uint32_t sum = 0;
          for (std::int32_t x = 0; x < n; ++x) sum += s[a + std::int64_t(x) * N + ch];
          // The average truncates; for example, box values 10, 11, 11 give 32 / 3 = 10.
          d[std::int64_t(i) * N + ch] = std::uint8_t(sum / std::uint32_t(n));
        }
      }
    }
  }
  // Sums of bytes over the box rows are kept in 32 bits, so a tall box cannot overflow.
  std::vector<std::uint32_t> acc(static_cast<size_t>(stride));
  std::vector<std::uint8_t> row(static_cast<size_t>(stride));
  RowSink sink(out, N);
  for (std::int32_t j = 0; j < h; ++j) {
    pct(double(H) + j);
    const double g = j / sy;
    // The vertical step mirrors the horizontal one: interpolation between rows top and top+1 when
    // enlarging, otherwise the average of rows top .. bottom of the intermediate buffer.
    const std::int32_t top = Clamp(Trunc(g), 0, H - 1);
    if (sy > 1) {
      const std::int32_t wt = std::int32_t(Trunc((g - top) * 131072));
      const std::uint8_t* a = mid.data() + stride * top;
      const std::uint8_t* b = mid.data() + stride * std::min(top + 1, H - 1);
      for (std::int64_t i = 0; i < stride; ++i) row[size_t(i)] = Lerp17(a[i], b[i], wt);
    } else {
      const std::int32_t bottom = Clamp(Trunc(std::min(j + 1, h - 1) / sy), top, H - 1);
      std::fill(acc.begin(), acc.end(), 0u);
      for (std::int32_t y = top; y <= bottom; ++y) {
        const std::uint8_t* s = mid.data() + stride * y;
        for (std::int64_t i = 0; i < stride; ++i) acc[size_t(i)] += s[i];
      }
      const std::uint32_t n = std::uint32_t(bottom - top + 1);
      for (std::int64_t i = 0; i < stride; ++i) row[size_t(i)] = std::uint8_t(acc[size_t(i)] / n);
    }
    sink.Put(j, row.data());
  }
  return TVlStatus::Ok();
}

// 1-bit source with rfFastLinear, rfBilinear or rfBicubic: a vl24RGB gray result.
TVlStatus BitsLinearBox(ByteRows& src, std::int32_t W, std::int32_t H, TVlBitmap& out,
                        const TVlProcProgress& progress) {
  const std::int32_t w = out.Width(), h = out.Height();
  const double sx = double(w) / W, sy = double(h) / H;
  TVlPercent pct(progress, double(h));
  RowSink sink(out, 1);
  std::vector<std::uint8_t> row(static_cast<size_t>(w));
  if (sx >= 1 || sy >= 1) {
    // Interpolation across, then down (the intermediate rows are made when first needed).
    std::vector<std::int32_t> q(static_cast<size_t>(w)), q2(static_cast<size_t>(w)), p(static_cast<size_t>(w));
    for (std::int32_t i = 0; i < w; ++i) {
      const double f = i / sx;
      q[size_t(i)] = Clamp(Trunc(f), 0, W - 1);
      q2[size_t(i)] = std::min(q[size_t(i)] + 1, W - 1);
      p[size_t(i)] = std::int32_t(Trunc((f - q[size_t(i)]) * 131072));
    }
    std::vector<std::uint8_t> lines[2];
    std::int32_t lineY[2] = {-1, -1};
    // Two interpolated source rows are cached. Because top never decreases from one output row to
    // the next, a request either hits a slot or replaces the slot with the lower row index, and
    // the pointer from the first call stays valid through the second.
    auto across = [&](std::int32_t y) -> const std::uint8_t* {
      for (int k = 0; k < 2; ++k)
        if (lineY[k] == y)
          return lines[k].data();
      // At the start both slots hold -1, so slot 1 is filled first. With rows 3 and 4 cached, a
      // request for row 5 overwrites the slot of row 3.
      const int k = lineY[0] < lineY[1] ? 0 : 1;  // replace the older (lower) row
      lines[k].resize(size_t(w));
      const std::uint8_t* s = src.Raw(y);
      for (std::int32_t i = 0; i < w; ++i)
        lines[k][size_t(i)] =
            Lerp17(VlGetBit(s, q[size_t(i)]) ? 255 : 0, VlGetBit(s, q2[size_t(i)]) ? 255 : 0, p[size_t(i)]);
      lineY[k] = y;
      return lines[k].data();
    };
    for (std::int32_t j = 0; j < h; ++j) {
      pct(j);
      const double g = j / sy;
      const std::int32_t top = Clamp(Trunc(g), 0, H - 1);
      // This is the vertical fraction in 1/131072 units between rows top and top+1.
      const std::int32_t wt = std::int32_t(Trunc((g - top) * 131072));
      const std::uint8_t* a = across(top);
      const std::uint8_t* b = across(std::min(top + 1, H - 1));
      for (std::int32_t i = 0; i < w; ++i) row[size_t(i)] = Lerp17(a[i], b[i], wt);
      sink.Put(j, row.data());
    }
    return TVlStatus::Ok();
  }
  // Both axes shrink: the white fraction of each box.
  const double rx = double(W) / w, ry = double(H) / h;
  std::vector<std::int32_t> left(static_cast<size_t>(w)), right(static_cast<size_t>(w));
  for (std::int32_t i = 0; i < w; ++i) {
    // Each box is centred on rx * i with half-width rx / 2, clipped to the image. For example, W =
    // 10 and w = 4 (rx = 2.5) give columns 0..1 for i = 0 and 1..3 for i = 1.
    left[size_t(i)] = Clamp(Trunc(rx * i - rx / 2), 0, W - 1);
    right[size_t(i)] = Clamp(Trunc(rx / 2 + rx * i), left[size_t(i)], W - 1);
  }
  std::vector<std::int32_t> prefix(static_cast<size_t>(W) + 1), count(static_cast<size_t>(w));
  for (std::int32_t j = 0; j < h; ++j) {
    pct(j);
    const std::int32_t top = Clamp(Trunc(ry * j - ry / 2), 0, H - 1);
    // The lower edge adds half of the truncated ry rather than half of ry. For example, H = 10 and
    // h = 4 give rows 1..3 for j = 1.
    const std::int32_t bottom = Clamp(Trunc(double(Trunc(ry)) / 2 + ry * j), top, H - 1);
    std::fill(count.begin(), count.end(), 0);
    for (std::int32_t y = top; y <= bottom; ++y) {
      const std::uint8_t* s = src.Raw(y);
      // prefix[x] counts set bits in columns 0 .. x-1. prefix[0] is never written and stays 0, so
      // each box's count is one subtraction.
      for (std::int32_t x = 0; x < W; ++x) prefix[size_t(x) + 1] = prefix[size_t(x)] + VlGetBit(s, x);
      for (std::int32_t i = 0; i < w; ++i)
        count[size_t(i)] += prefix[size_t(right[size_t(i)]) + 1] - prefix[size_t(left[size_t(i)])];
    }
    const std::int32_t rows = bottom - top + 1;
    for (std::int32_t i = 0; i < w; ++i)
      row[size_t(i)] = std::uint8_t(255 * count[size_t(i)] / ((right[size_t(i)] - left[size_t(i)] + 1) * rows));
    sink.Put(j, row.data());
  }
  return TVlStatus::Ok();
}

// ---------------------------------------------------------------- area walk

struct Segment {
  std::int32_t source;       // source column (row)
  std::int32_t destination;  // destination column (row) the segment adds to
  double position;           // offset of the segment's end within the source pixel (1: its end)
  // This is the segment's length in source pixels; products of a horizontal and a vertical length
  // are the area weights in AreaWalk.
  double length;
  bool closes;  // ends at a destination boundary
};

// Cuts 0 .. n along an axis of n source pixels into segments at source and destination
// boundaries (destination pixels `g` source pixels long).
std::vector<Segment> Walk(std::int32_t n, std::int32_t m, double g) {
  std::vector<Segment> segs;
  segs.reserve(size_t(n) + size_t(m) + 2);
  // pos is the last cut made, and nextDst is the next destination boundary in source units.
  double pos = 0, nextDst = g;
  std::int32_t l = 0, d = 0;
  // For example, n = 3, m = 2, g = 1.5 gives four segments. They are source 0 (length 1,
  // destination 0), source 1 (length 0.5, closes destination 0, position 0.5), source 1 (length
  // 0.5, destination 1) and source 2 (length 1, closes destination 1).
  while (d < m && l <= n) {
    const double nextSrc = l + 1;
    // The source index is clamped to n-1, so a segment reached past the last pixel through
    // rounding still reads the last pixel.
    Segment s{std::min(l, n - 1), d, 1.0, 0.0, false};
    double end;
    // A destination boundary within 0.0001 past the next source boundary is cut at the destination
    // boundary alone, so no sliver segment is made. A closing cut does not advance l, so the rest
    // of that source pixel starts the next segment.
    if (nextSrc + 0.0001 >= nextDst) {
      end = nextDst;
      s.position = end - l;
      s.closes = true;
      ++d;
      nextDst += g;
    } else {
      end = nextSrc;
      ++l;
    }
    s.length = end - pos;
    pos = end;
    segs.push_back(s);
  }
  return segs;
}

// Cubic convolution (a = -1) at t of samples at -1, 0, 1, 2; clamped to 0..255.
inline double Cubic(double a, double b, double c, double d, double t) {
  // These are the distances from t to the four sample positions. At t = 0 the weights are 0, 1, 0,
  // 0, so the result is exactly b.
  const double u = std::fabs(t + 1), v = std::fabs(t), w = std::fabs(t - 1), z = std::fabs(t - 2);
  const double r = a * (5 * u * u - u * u * u - 8 * u + 4) + b * (v * v * v - 2 * v * v + 1) +
                   c * (w * w * w - 2 * w * w + 1) + d * (5 * z * z - z * z * z - 8 * z + 4);
  return std::clamp(r, 0.0, 255.0);
}

// Added before a truncation: weights that add up to a whole value in exact arithmetic (a
// constant image) would otherwise truncate to one less.
constexpr double kSlack = 1e-7;

// Area-weighted resampling. Every pair of a horizontal and a vertical segment adds its value times
// the area (length product) into the destination pixel it covers. A closing vertical segment
// divides the row by gx * gy, the area of a destination pixel in source pixels, and writes it. On
// an enlarged axis the value is interpolated within the source pixel at the segment's end offset;
// on a reduced axis it is the pixel itself. For example, halving both axes gives area-1 segments
// and norm 4, which is the mean of four pixels.
template <int N>
TVlStatus AreaWalk(ByteRows& src, std::int32_t W, std::int32_t H, bool cubic, TVlBitmap& out,
                   const TVlProcProgress& progress) {
  const std::int32_t w = out.Width(), h = out.Height();
  const double gx = double(W) / w, gy = double(H) / h;
  // A g below 1 means the axis is enlarged, so values on it are interpolated.
  const bool ex = gx < 1, ey = gy < 1;
  const std::vector<Segment> hs = Walk(W, w, gx), vs = Walk(H, h, gy);
  // Per source row j, the horizontal value of every horizontal segment on the rows the vertical
  // interpolation needs (j for reduction; j - 1 .. j + 2 cubic, j .. j + 1 linear).
  const int taps = ey ? (cubic ? 4 : 2) : 1;
  const int first = ey && cubic ? -1 : 0;
  // Only cubic enlargement of both axes truncates the across values to whole numbers before the
  // vertical interpolation.
  const bool truncateRows = cubic && ex && ey;
  std::vector<double> across;
  VL_TRY(VlAllocBuffer(across, std::int64_t(hs.size()) * taps * N));
  std::vector<double> acc(static_cast<size_t>(w) * N, 0.0);
  std::vector<std::uint8_t> row(static_cast<size_t>(w) * N);
  RowSink sink(out, N);
  TVlPercent pct(progress, double(vs.size()));
  auto at = [&](const std::uint8_t* r, std::int32_t x, int ch) -> double {
    // Reads past either edge repeat the edge pixel.
    return r[std::int64_t(std::clamp(x, 0, W - 1)) * N + ch];
  };
  const double norm = gx * gy;
  // Consecutive vertical segments on the same source row reuse the horizontal values already in
  // `across`, so each source row is processed across once per tap.
  std::int32_t loaded = -1;
  for (size_t v = 0; v < vs.size(); ++v) {
    pct(double(v));
    const Segment& vseg = vs[v];
    if (vseg.source != loaded) {
      loaded = vseg.source;
      for (int t = 0; t < taps; ++t) {
        const std::uint8_t* r = src.Raw(std::clamp(loaded + first + t, 0, H - 1));
        for (size_t k = 0; k < hs.size(); ++k) {
          const std::int32_t l = hs[k].source;
          const double M = hs[k].position;
          double* dst = across.data() + (k * taps + size_t(t)) * N;
          for (int ch = 0; ch < N; ++ch) {
            double val;
            if (!ex)
              val = at(r, l, ch);
            else if (cubic)
              val = Cubic(at(r, l - 1, ch), at(r, l, ch), at(r, l + 1, ch), at(r, l + 2, ch), M);
            else
              val = (1 - M) * at(r, l, ch) + M * at(r, l + 1, ch);
            dst[ch] = truncateRows ? std::trunc(val + kSlack) : val;
          }
        }
      }
    }
    const double D = vseg.position, E = vseg.length;
    for (size_t k = 0; k < hs.size(); ++k) {
      const double* a = across.data() + k * taps * N;
      double* sum = acc.data() + size_t(hs[k].destination) * N;
      // This is the area of the rectangle the two segments cut out, in source pixels squared.
      const double wt = hs[k].length * E;
      for (int ch = 0; ch < N; ++ch) {
        double val;
        if (!ey)
          val = a[ch];
        else if (cubic)
          val = Cubic(a[ch], a[N + ch], a[2 * N + ch], a[3 * N + ch], D);
        else
          val = (1 - D) * a[ch] + D * a[N + ch];
        sum[ch] += val * wt;
      }
    }
    if (vseg.closes) {
      // The slack keeps an exact whole value from truncating one lower, for example a constant
      // image at 200.
      for (size_t i = 0; i < acc.size(); ++i) row[i] = Byte(Trunc(acc[i] / norm + kSlack));
      sink.Put(vseg.destination, row.data());
      std::fill(acc.begin(), acc.end(), 0.0);
    }
  }
  return TVlStatus::Ok();
}

// ---------------------------------------------------------------- projections

TVlStatus Project(ByteRows& src, TVlBitmap& image, bool keepBlack, TVlBitmap& out, const TVlProcProgress& progress) {
  const std::int32_t W = image.Width(), H = image.Height(), w = out.Width(), h = out.Height();
  const TVlPixelFormat f = image.PixelFormat();
  std::vector<std::int32_t> X(static_cast<size_t>(w));
  for (std::int32_t i = 0; i < w; ++i) X[size_t(i)] = Clamp(Trunc(double(W) / w * i), 0, W - 1);
  const double ry = double(H) / h;
  // hit[x]: some pixel of column x in the box rows has the kept colour.
  std::vector<std::uint8_t> hit(static_cast<size_t>(W));
  TVlPercent pct(progress, double(h));
  for (std::int32_t j = 0; j < h; ++j) {
    pct(j);
    const std::int32_t top = j == 0 ? 0 : Clamp(Trunc(ry * (j - 1)), 0, H - 1);
    const std::int32_t bottom = j == 0 ? 0 : Clamp(Trunc(ry * j), top, H - 1);
    std::fill(hit.begin(), hit.end(), 0);
    for (std::int32_t y = top; y <= bottom; ++y) {
      const std::uint8_t* s = src.Raw(y);
      // A clear bit counts as black, so with keepBlack a pixel is hit when its bit is clear.
      if (f == vl1g) {
        for (std::int32_t x = 0; x < W; ++x) hit[size_t(x)] |= std::uint8_t(VlGetBit(s, x) != keepBlack);
      } else if (f == vl24RGB) {
        for (std::int32_t x = 0; x < W; ++x) {
          const std::uint8_t* p = s + 3 * std::int64_t(x);
          hit[size_t(x)] |=
              keepBlack ? (p[0] <= 127 && p[1] <= 127 && p[2] <= 127) : (p[0] > 128 && p[1] > 128 && p[2] > 128);
        }
      } else {
        // This branch reads one byte per pixel; only vl8g reaches it, because ResamplePixels
        // routes other formats to point sampling.
        for (std::int32_t x = 0; x < W; ++x) hit[size_t(x)] |= keepBlack ? s[x] <= 127 : s[x] > 128;
      }
    }
    std::uint8_t* d = out.RowPointer(j);
    // The row starts all black, and only white bits are set.
    std::memset(d, 0, size_t(out.RowLength()));
    for (std::int32_t k = 0; k < w; ++k) {
      // This destination column covers source columns X[k-1] .. X[k]; neighbouring columns share
      // their boundary column.
      const std::int32_t c0 = k == 0 ? 0 : X[size_t(k) - 1], c1 = k == 0 ? 0 : X[size_t(k)];
      bool any = false;
      for (std::int32_t x = c0; x <= c1 && !any; ++x) any = hit[size_t(x)] != 0;
      if (any != keepBlack)  // black-keeping: white unless hit; white-keeping: white when hit
        VlSetBit(d, k, true);
    }
  }
  out.RowPointer(0);
  return TVlStatus::Ok();
}

// ---------------------------------------------------------------- point sampling

TVlStatus PointSample(TVlBitmap& src, TVlBitmap& out) {
  // Nearest-lower sampling in the source's own format. For example, W = 5 and w = 2 give source
  // columns 0 and 2. Pixels are copied by whole bytes, or by bit for 1-bit images.
  const std::int32_t W = src.Width(), H = src.Height(), w = out.Width(), h = out.Height();
  const int bpp = src.BitsPerPixel(), bytes = bpp / 8;
  std::vector<std::int32_t> X(static_cast<size_t>(w));
  for (std::int32_t i = 0; i < w; ++i) X[size_t(i)] = Clamp(Trunc(double(W) / w * i), 0, W - 1);
  std::vector<std::uint8_t> line(static_cast<size_t>(src.RowLength()));
  std::int32_t loaded = -1;
  for (std::int32_t j = 0; j < h; ++j) {
    const std::int32_t sy = Clamp(Trunc(double(H) / h * j), 0, H - 1);
    // A source row is copied only when the sampled row changes, so enlarging vertically reuses the
    // copy.
    if (sy != loaded) {
      std::memcpy(line.data(), src.RowPointer(sy), line.size());
      loaded = sy;
    }
    std::uint8_t* d = out.RowPointer(j);
    if (bpp == 1) {
      // The 1-bit row is cleared first, and only the set bits are written.
      std::memset(d, 0, size_t(out.RowLength()));
      for (std::int32_t i = 0; i < w; ++i)
        if (VlGetBit(line.data(), X[size_t(i)]))
          VlSetBit(d, i, true);
    } else {
      for (std::int32_t i = 0; i < w; ++i)
        std::memcpy(d + std::int64_t(i) * bytes, line.data() + std::int64_t(X[size_t(i)]) * bytes, size_t(bytes));
    }
  }
  out.RowPointer(0);
  // The palette is copied only when both images have one, so indices keep their colours.
  if (src.Palette() && out.Palette())
    std::memcpy(out.Palette(), src.Palette(), 256 * sizeof(TVlRGB));
  out.display = src.display;
  return TVlStatus::Ok();
}

// Filters 1..8 are the ones with a kernel function, and they go through the contributor tables.
bool IsKernel(TResampleFilter f) {
  return f >= rfTriangle && f <= rfLinear;
}

// The pixels of `src` (no alpha handling) into `out`.
TVlStatus ResamplePixels(TVlBitmap& src, std::int32_t w, std::int32_t h, TResampleFilter filter, TVlBitmap& out,
                         const TVlProcProgress& progress) {
  const TVlPixelFormat f = src.PixelFormat();
  const std::int32_t W = src.Width(), H = src.Height();
  // rfNone, and any format other than vl1g, vl8g and vl24RGB, keeps the source format through
  // point sampling.
  if (filter == rfNone || (f != vl1g && f != vl8g && f != vl24RGB)) {
    VL_TRY(Allocate(out, src, w, h, f));
    return PointSample(src, out);
  }
  ByteRows rows;
  VL_TRY(rows.Load(src));
  // Both projection filters always give a 1-bit result.
  if (filter == rfProjectBW || filter == rfProjectWB) {
    VL_TRY(Allocate(out, src, w, h, vl1g));
    return Project(rows, src, filter == rfProjectBW, out, progress);
  }
  const bool sameSize = w == W && h == H;
  // A 1-bit source with the three interpolating filters becomes 24-bit gray. At the same size the
  // source is copied unchanged and stays 1-bit.
  if (f == vl1g && (filter == rfFastLinear || filter == rfBilinear || filter == rfBicubic)) {
    if (sameSize)
      return out.AssignImage(src);
    VL_TRY(Allocate(out, src, w, h, vl24RGB));
    return BitsLinearBox(rows, W, H, out, progress);
  }
  // Otherwise vl8g stays vl8g, while vl1g and vl24RGB give vl24RGB. A 1-bit source with a kernel
  // filter is filtered as one channel and spread to gray RGB.
  VL_TRY(Allocate(out, src, w, h, f == vl8g ? vl8g : vl24RGB));
  const bool three = f == vl24RGB;
  if (IsKernel(filter))
    return three ? KernelResample<3>(rows, W, H, filter, out, progress)
                 : KernelResample<1>(rows, W, H, filter, out, progress);
  if (filter == rfFastLinear) {
    if (sameSize)
      return out.AssignImage(src);
    return three ? FastLinear<3>(rows, W, H, out, progress) : FastLinear<1>(rows, W, H, out, progress);
  }
  if (filter == rfBilinear || filter == rfBicubic) {
    const bool cubic = filter == rfBicubic;
    return three ? AreaWalk<3>(rows, W, H, cubic, out, progress) : AreaWalk<1>(rows, W, H, cubic, out, progress);
  }
  // Only a filter value outside the list above reaches this line.
  return TVlStatus::BadData("unknown resampling filter");
}

struct FilterName {
  TResampleFilter filter;
  const char* name;
};
// In the order of the resize dialog's list.
constexpr FilterName kDialogFilters[] = {
    {rfHermite, "hermite"},     {rfBell, "bell"},       {rfBSpline, "bspline"},       {rfLanczos3, "lanczos3"},
    {rfMitchell, "mitchell"},   {rfNearest, "nearest"}, {rfBilinear, "bilinear"},     {rfBicubic, "bicubic"},
    {rfTriangle, "triangle"},   {rfLinear, "linear"},   {rfFastLinear, "fastlinear"}, {rfProjectBW, "projectbw"},
    {rfProjectWB, "projectwb"},
};

}  // namespace

// ===================================================================== kernels

double VlKernelSupport(TResampleFilter filter) {
  // This is the kernel's half-width in source pixels at scale 1. It is widened when shrinking, and
  // the filters not listed use 1.
  switch (filter) {
    case rfBell:
      return 1.5;
    case rfBSpline:
    case rfMitchell:
      return 2.0;
    case rfLanczos3:
      return 3.0;
    default:
      return 1.0;
  }
}

// The kernel weight at distance x. For example, rfTriangle gives 0.75 at x = 0.25, and rfMitchell
// gives 16/18 at 0. rfNearest covers the half-open interval (-0.5, 0.5], so a point midway between
// two pixels belongs to exactly one of them.
double VlKernelValue(TResampleFilter filter, double x) {
  const double a = std::fabs(x);
  switch (filter) {
    case rfTriangle:
      return a < 1 ? 1 - a : 0;
    case rfHermite:
      return a < 1 ? (2 * a - 3) * x * x + 1 : 0;
    case rfBell:
      if (a < 0.5)
        return 0.75 - x * x;
      return a < 1.5 ? 0.5 * (a - 1.5) * (a - 1.5) : 0;
    case rfBSpline:
      if (a < 1)
        return 0.5 * a * a * a - x * x + 2.0 / 3.0;
      return a < 2 ? (2 - a) * (2 - a) * (2 - a) / 6 : 0;
    case rfLanczos3: {
      if (a >= 3)
        return 0;
      auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(kPi * v) / (kPi * v); };
      return sinc(x) * sinc(x / 3);
    }
    case rfMitchell:
      if (a < 1)
        return (7 * a * a * a - 12 * x * x + 16.0 / 3.0) / 6;
      return a < 2 ? (-7.0 / 3.0 * a * a * a + 12 * x * x - 20 * a + 32.0 / 3.0) / 6 : 0;
    case rfNearest:
      return x > -0.5 && x <= 0.5 ? 1 : 0;
    case rfLinear:
      if (x >= -1 && x < 0)
        return x + 1;
      return x >= 0 && x < 1 ? 1 - x : 0;
    default:
      return 0;
  }
}

TVlStatus VlKernelContributors(std::int32_t n, std::int32_t m, TResampleFilter filter, TVlContributorTable& table) {
  if (n < 1 || m < 1 || !IsKernel(filter))
    return TVlStatus::BadData("no contributors for this filter or size");
  const double support = VlKernelSupport(filter);
  // The scale maps the first and last pixel centres onto each other, (m-1)/(n-1); when either side
  // is 1 it falls back to m/n.
  const double scale = n == 1 || m == 1 ? double(m) / n : double(m - 1) / (n - 1);
  // When shrinking, the kernel is stretched by 1/scale, so it covers more source pixels.
  const double width = scale >= 1 ? support : support / scale;
  // The table size is bounded by m times (2 * width + 3) entries, and this bound is checked before
  // reserving.
  VL_TRY(CheckBufferSize((std::int64_t(m) * std::int64_t(2 * width + 3)) * std::int64_t(sizeof(TVlContributor))));
  table.first.assign(size_t(m) + 1, 0);
  table.sum.assign(size_t(m), 0);
  table.items.clear();
  table.items.reserve(size_t(m) * size_t(2 * width + 3));
  for (std::int32_t i = 0; i < m; ++i) {
    table.first[size_t(i)] = std::int32_t(table.items.size());
    // For n = 1, each destination pixel gets the single source pixel at weight 256.
    if (n == 1) {  // a single source pixel fills every destination pixel
      table.items.push_back({0, 256});
      table.sum[size_t(i)] = 256;
      continue;
    }
    const double centre = i / scale;
    const std::int64_t left = std::int64_t(std::floor(centre - width));
    const std::int64_t right = std::int64_t(std::ceil(centre + width));
    std::int32_t sum = 0;
    for (std::int64_t j = left; j <= right; ++j) {
      const double v = scale >= 1 ? VlKernelValue(filter, centre - double(j)) * 256
                                  : VlKernelValue(filter, (centre - double(j)) * scale) * 256 * scale;
      // Weights are rounded to the nearest integer, and those that round to 0 are left out of the
      // table.
      const std::int32_t wt = std::int32_t(std::nearbyint(v));
      if (wt == 0)
        continue;
      // Positions outside the image are mirrored: -1 becomes 1 and n becomes n-1. The clamp
      // catches reflections that still fall outside when the kernel is wider than the image.
      std::int64_t p = j < 0 ? -j : (j >= n ? 2 * std::int64_t(n) - 1 - j : j);
      p = std::clamp<std::int64_t>(p, 0, n - 1);
      table.items.push_back({std::int32_t(p), wt});
      sum += wt;
    }
    // The stored sum may differ from 256 after rounding; Divisor divides by this actual sum.
    table.sum[size_t(i)] = sum;
  }
  table.first[size_t(m)] = std::int32_t(table.items.size());
  return TVlStatus::Ok();
}

// ===================================================================== entry points

TVlStatus VlResample(TVlBitmap& source, std::int32_t width, std::int32_t height, TResampleFilter filter,
                     TVlBitmap& target, const TVlProcProgress& progress) {
  if (source.IsEmpty())
    return TVlStatus::BadData("empty image");
  if (width < 1 || height < 1)
    return TVlStatus::BadData("resampled size below 1");
  if (filter > rfProjectWB)
    return TVlStatus::BadData("unknown resampling filter");
  // Alpha is handled separately only for an image that has alpha and is not itself an alpha plane.
  const bool alpha = source.HasAlpha() && !source.IsAlphaPlane();
  const TVlPixelFormat f = source.PixelFormat();
  TVlBitmap* src = &source;
  TVlBitmap work;
  // When a real filter is used, formats the filters do not handle are resampled from a vl24RGB
  // copy without alpha, and the source stays unchanged.
  if (filter != rfNone && f != vl1g && f != vl8g && f != vl24RGB) {
    VL_TRY(work.AssignImage(source));
    work.FreeAlpha();
    VL_TRY(work.ConvertToFormat(vl24RGB));
    src = &work;
  }
  if (alpha && filter != rfNone && src->PixelFormat() == vl24RGB) {
    // Transparent pixels count as gray.
    if (src == &source) {
      VL_TRY(work.AssignImage(source));
      work.FreeAlpha();
      src = &work;
    }
    TVlBitmap* a = source.AlphaChannel();
    for (std::int32_t y = 0; y < src->Height(); ++y) {
      // Each alpha row is read as one byte per pixel. Zero alpha replaces the pixel with mid-gray,
      // so the stored colour no longer enters neighbouring results.
      std::vector<std::uint8_t> av(a->RowPointer(y), a->RowPointer(y) + src->Width());
      std::uint8_t* p = src->RowPointer(y);
      for (std::int32_t x = 0; x < src->Width(); ++x)
        if (av[size_t(x)] == 0)
          p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = 128;
    }
    src->RowPointer(0);
  }
  TVlBitmap result;
  VL_TRY(ResamplePixels(*src, width, height, filter, result, progress));
  result.FreeAlpha();
  if (alpha) {
    // The alpha plane is resampled with the same filter, except that the 1-bit projections use
    // rfFastLinear. No progress is reported for the plane.
    const TResampleFilter af = filter == rfProjectBW || filter == rfProjectWB ? rfFastLinear : filter;
    TVlBitmap plane;
    VL_TRY(ResamplePixels(*source.AlphaChannel(), width, height, af, plane, {}));
    TVlBitmap* a = result.AlphaChannel();
    if (!a)
      return TVlStatus::LimitExceeded("cannot allocate the alpha plane");
    VL_TRY(a->AssignImage(plane));
    a->RecheckAlphaFull();
  }
  // Every failure above returns before this line, so `target` is changed only on success.
  return target.AssignImage(result);
}

bool VlResampleSize(std::int32_t width, std::int32_t height, std::int32_t newWidth, std::int32_t newHeight,
                    std::int32_t& outWidth, std::int32_t& outHeight) {
  if ((newWidth < 0 && newHeight < 0) || width < 1 || height < 1)
    return false;
  // 0 keeps the old side, and any other negative value means its absolute value.
  auto side = [](std::int32_t v, std::int32_t old) { return v == 0 ? std::int64_t(old) : std::llabs(v); };
  std::int64_t w = side(newWidth, width), h = side(newHeight, height);
  // -1 makes that side proportional, with truncation. For a 400 x 300 image, (-1, 150) gives 200 x
  // 150 and (0, -1) gives 400 x 300.
  if (newWidth == -1)
    w = h * width / height;
  else if (newHeight == -1)
    h = w * height / width;
  // A proportional side that truncates to 0 is raised to 1. For example, 1000 x 1 with (10, -1)
  // gives 10 x 1.
  w = std::max<std::int64_t>(w, 1);
  h = std::max<std::int64_t>(h, 1);
  if (w > std::numeric_limits<std::int32_t>::max() || h > std::numeric_limits<std::int32_t>::max())
    return false;
  outWidth = std::int32_t(w);
  outHeight = std::int32_t(h);
  return true;
}

bool VlResizeViewSize(std::int32_t width, std::int32_t height, int side, int applyOption, std::int32_t targetHeight,
                      std::int32_t targetWidth, std::int32_t& outWidth, std::int32_t& outHeight) {
  if (width < 1 || height < 1)
    return false;
  const std::int64_t W = width, H = height, tw = targetWidth, th = targetHeight;
  std::int64_t w, h;
  // Side 0 fits the longer side (width when W >= H), side 1 the shorter side, side 2 the width,
  // and any other value the height.
  const bool byWidth = side == 0 ? !(W < H) : side == 1 ? W < H : side == 2;
  // For example, 4000 x 3000 with side 0 and target width 800 gives 800 x 600.
  if (byWidth)
    w = tw, h = tw * H / W;
  else
    h = th, w = th * W / H;
  // A proportional side that truncates to 0 (a thin strip) is kept at 1 pixel.
  w = std::clamp<std::int64_t>(w, 1, std::numeric_limits<std::int32_t>::max());
  h = std::clamp<std::int64_t>(h, 1, std::numeric_limits<std::int32_t>::max());
  // An unchanged size returns false, so the caller does nothing.
  if (w == W && h == H)
    return false;
  // Option 1 applies only when at least one side shrinks, and option 2 only when at least one side
  // grows.
  if (applyOption == 1 && w >= W && h >= H)
    return false;
  if (applyOption == 2 && w <= W && h <= H)
    return false;
  outWidth = std::int32_t(w);
  outHeight = std::int32_t(h);
  return true;
}

TResampleFilter VlResizeDialogFilter(int index) {
  // An index outside the dialog table gives rfBicubic.
  if (index < 0 || index >= int(std::size(kDialogFilters)))
    return rfBicubic;
  return kDialogFilters[index].filter;
}

const char* VlResampleFilterName(TResampleFilter filter) {
  // rfNone and any filter not in the dialog table are named "none".
  for (const FilterName& n : kDialogFilters)
    if (n.filter == filter)
      return n.name;
  return "none";
}

bool VlResampleFilterByName(const std::string& name, TResampleFilter& filter) {
  std::string lower(name);
  // Matching ignores case, so "Bicubic" and "BICUBIC" both give rfBicubic.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const FilterName& n : kDialogFilters)
    if (lower == n.name) {
      filter = n.filter;
      return true;
    }
  if (lower == "none") {
    filter = rfNone;
    return true;
  }
  return false;
}

// ===================================================================== operation

void TVlProc::Resample(std::int32_t newWidth, std::int32_t newHeight, TResampleFilter filter) {
  TVlBitmap* img = Image();
  if (!img || img->IsEmpty())
    return;
  std::int32_t w, h;
  // The size is worked out before the frame is opened, so an unusable request leaves no undo entry
  // and fires no events.
  if (!VlResampleSize(img->Width(), img->Height(), newWidth, newHeight, w, h))
    return;  // both sizes negative: nothing at all
  // A size beyond the image ceilings leaves the page as it is, without an undo record.
  if (!CheckImageSize(w, h, std::max(24, img->BitsPerPixel())).ok())
    return;
  // The caption carries the requested arguments, not the computed size. For example, Resample(-1,
  // 600, ...) is captioned "Resample -1,600".
  TVlProcFrame frame(*this, "Resample " + std::to_string(newWidth) + "," + std::to_string(newHeight));
  if (!frame.Active())
    return;
  TVlBitmap result;
  // On failure the page image stays as it was, but the frame still ends and keeps the undo record
  // it made when it opened.
  if (VlResample(frame.Image(), w, h, filter, result, frame.ProgressHandler()).ok())
    frame.Replace(result);
}
