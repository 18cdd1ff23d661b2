// Rotation by any angle (see rotate.h for the method per pixel format).
#include "proc/rotate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/bitops.h"
#include "imaging/limits.h"
#include "proc/kernel_support.h"
#include "proc/turns.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;

// clamp0..255(Round((prev * a + cur * b + 2048) / 4096)), exact in integers: with v the
// numerator, the quotient rounded half to even is (v + 2047 + (v >> 12 & 1)) >> 12.
inline std::uint8_t Blend(int prev, int cur, int a, int b) {
  const int v = prev * a + cur * b + 2048;
  return std::uint8_t(std::clamp((v + 2047 + ((v >> 12) & 1)) >> 12, 0, 255));
}

// out[i] = Blend(prev[i], cur[i], a, 4096 - a) for i < n, with the weight a of every byte
// (kPerByte: the pairs ab[2i], ab[2i + 1]) or one weight a for all. Each weight lies in
// -2048 .. 6144, so prev * a + cur * b is one multiply-add of 16-bit pairs into 32 bits.
template <bool kPerByte>
void BlendBytes(const std::uint8_t* prev, const std::uint8_t* cur, const std::int16_t* ab, int a, std::uint8_t* out,
                std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi32(1);
  const __m128i half = _mm_set1_epi32(2048), almostHalf = _mm_set1_epi32(2047);
  const std::int16_t b = std::int16_t(4096 - a);
  const __m128i same = _mm_setr_epi16(std::int16_t(a), b, std::int16_t(a), b, std::int16_t(a), b, std::int16_t(a), b);
  auto round = [&](__m128i v) {
    v = _mm_add_epi32(v, half);
    const __m128i odd = _mm_and_si128(_mm_srai_epi32(v, 12), one);
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(v, almostHalf), odd), 12);
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i pl = _mm_unpacklo_epi8(p, zero), ph = _mm_unpackhi_epi8(p, zero);
    const __m128i cl = _mm_unpacklo_epi8(c, zero), chi = _mm_unpackhi_epi8(c, zero);
    __m128i w0 = same, w1 = same, w2 = same, w3 = same;
    if constexpr (kPerByte) {
      const __m128i* w = reinterpret_cast<const __m128i*>(ab + 2 * i);
      w0 = _mm_loadu_si128(w), w1 = _mm_loadu_si128(w + 1), w2 = _mm_loadu_si128(w + 2), w3 = _mm_loadu_si128(w + 3);
    }
    const __m128i v0 = round(_mm_madd_epi16(_mm_unpacklo_epi16(pl, cl), w0));
    const __m128i v1 = round(_mm_madd_epi16(_mm_unpackhi_epi16(pl, cl), w1));
    const __m128i v2 = round(_mm_madd_epi16(_mm_unpacklo_epi16(ph, chi), w2));
    const __m128i v3 = round(_mm_madd_epi16(_mm_unpackhi_epi16(ph, chi), w3));
    // Signed saturation to 16 bits, then unsigned to 8: the clamp to 0 .. 255.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_packs_epi32(v0, v1), _mm_packs_epi32(v2, v3)));
  }
#endif
  for (; i < n; ++i) {
    if constexpr (kPerByte)
      out[i] = Blend(prev[i], cur[i], ab[2 * i], ab[2 * i + 1]);
    else
      out[i] = Blend(prev[i], cur[i], a, 4096 - a);
  }
}

// The same weight a for every byte.
inline void BlendBytes(const std::uint8_t* prev, const std::uint8_t* cur, int a, std::uint8_t* out, std::size_t n) {
  BlendBytes<false>(prev, cur, nullptr, a, out, n);
}
// The weight pairs of each byte.
inline void BlendBytes(const std::uint8_t* prev, const std::uint8_t* cur, const std::int16_t* ab, std::uint8_t* out,
                       std::size_t n) {
  BlendBytes<true>(prev, cur, ab, 0, out, n);
}

// A line of pixels with one background pixel before and after it: the "previous pixel" of a
// shear's first pixel is the background, and so is the "current" one of its trailing pixel.
class FramedLine {
 public:
  FramedLine(std::size_t pixels, int N, const std::uint8_t* bg) : N_(N), data_((pixels + 2) * size_t(N)), bg_(bg) {
    std::memcpy(data_.data(), bg, size_t(N));
  }
  // Puts `count` pixels in, followed by the background.
  std::uint8_t* Fill(const std::uint8_t* pixels, std::size_t count) {
    std::memcpy(data_.data() + N_, pixels, count * size_t(N_));
    std::memcpy(data_.data() + (count + 1) * size_t(N_), bg_, size_t(N_));
    return data_.data();
  }

 private:
  int N_;
  std::vector<std::uint8_t> data_;
  const std::uint8_t* bg_;
};

// Three shears of an N-channel byte plane by c degrees (-45 .. 45) into `out`.
template <int N>
TVlStatus ShearPlane(TVlBitmap& src, TVlBitmap& out, TVlPixelFormat format, bool aa, const std::uint8_t* bg, double c,
                     const TVlProcProgress& progress) {
  const std::int64_t W = src.Width(), H = src.Height();
  const TVlShearGeometry g = VlShearGeometry(W, H, c);
  const bool positive = g.positive;
  const double T = g.T, S = g.S;
  const std::int64_t W1 = g.W1, dY = g.dY, H2 = g.H2, dX = g.dX, W3 = g.W3;
  VL_TRY(CheckImageSize(W1, H, 8 * N));
  VL_TRY(CheckImageSize(W3, H2, 8 * N));
  TVlPercent pct(progress, double(H + W1 + H2));
  const std::int64_t widest = std::max({W, W1, W3});
  std::vector<std::uint8_t> bgRow(static_cast<size_t>(widest * N));
  for (std::int64_t x = 0; x < widest; ++x) std::memcpy(bgRow.data() + x * N, bg, N);
  FramedLine line(static_cast<size_t>(std::max(W, W1)), N, bg);

  // Pass 1: horizontal shear into W1 x H. Source pixel x goes to column shift + x, blended
  // with source pixel x - 1 (the background before the first).
  std::vector<std::uint8_t> buf1;
  VL_TRY(VlAllocBuffer(buf1, W1 * H * N));
  for (std::int64_t y = 0; y < H; ++y) {
    pct(double(y));
    const double offset = double(positive ? y : H - y) * T;
    const std::int64_t shift = VlRound(offset);
    const int a = int(VlTrunc((offset - double(shift)) * 4096));
    std::uint8_t* row = buf1.data() + y * W1 * N;
    std::memcpy(row, bgRow.data(), size_t(W1 * N));
    const std::uint8_t* l = line.Fill(src.RowPointer(std::int32_t(y)), size_t(W));
    const std::int64_t x0 = std::max<std::int64_t>(0, -shift), x1 = std::min(W, W1 - shift);
    if (x0 < x1) {
      if (aa)
        BlendBytes(l + x0 * N, l + (x0 + 1) * N, a, row + (shift + x0) * N, size_t((x1 - x0) * N));
      else
        std::memcpy(row + (shift + x0) * N, l + (x0 + 1) * N, size_t((x1 - x0) * N));
    }
    const std::int64_t tail = shift + W;
    if (aa && a > 0 && tail >= 0 && tail < W1)
      BlendBytes(l + W * N, l + (W + 1) * N, a, row + tail * N, N);
  }

  // Pass 2: vertical shear into W1 x H2, done row by row: destination row Y of column x takes
  // buffer-1 row Y - shift[x], blended with the row above it when that was placed too. Columns
  // with the same shift form runs whose rows are contiguous.
  std::vector<std::int64_t> sh2(static_cast<size_t>(W1));
  std::vector<int> a2(static_cast<size_t>(W1));
  std::vector<std::int16_t> weights(static_cast<size_t>(2 * W1 * N));  // (a, 4096 - a) per byte
  std::int16_t* ab2 = weights.data();
  for (std::int64_t x = 0; x < W1; ++x) {
    const double offset = double(positive ? W1 - x : x) * S;
    const std::int64_t n = VlRound(offset);
    a2[size_t(x)] = int(VlRound((offset - double(n)) * 4096));
    sh2[size_t(x)] = n - dY;
    for (int ch = 0; ch < N; ++ch) {
      ab2[2 * (x * N + ch)] = std::int16_t(a2[size_t(x)]);
      ab2[2 * (x * N + ch) + 1] = std::int16_t(4096 - a2[size_t(x)]);
    }
  }
  std::vector<std::int64_t> runs;  // first column of each run, then W1
  for (std::int64_t x = 0; x < W1; ++x)
    if (x == 0 || sh2[size_t(x)] != sh2[size_t(x - 1)])
      runs.push_back(x);
  runs.push_back(W1);
  std::vector<std::uint8_t> buf2;
  VL_TRY(VlAllocBuffer(buf2, W1 * H2 * N));
  for (std::int64_t Y = 0; Y < H2; ++Y) {
    pct(double(H) + double(Y) * double(W1) / double(H2));
    std::uint8_t* row = buf2.data() + Y * W1 * N;
    for (size_t r = 0; r + 1 < runs.size(); ++r) {
      const std::int64_t x0 = runs[r], x1 = runs[r + 1], n = (x1 - x0) * N;
      const std::int64_t shift = sh2[size_t(x0)];
      const std::int64_t y = Y - shift;
      std::uint8_t* d = row + x0 * N;
      if (y >= 0 && y < H) {
        const std::uint8_t* cur = buf1.data() + (y * W1 + x0) * N;
        if (!aa)
          std::memcpy(d, cur, size_t(n));
        else
          BlendBytes(y >= 1 && Y >= 1 ? cur - W1 * N : bgRow.data(), cur, ab2 + 2 * x0 * N, d, size_t(n));
      } else if (aa && y == H) {
        // The trailing pixel below the column, from its last pixel (if placed) and the background.
        const std::uint8_t* last = Y >= 1 ? buf1.data() + ((H - 1) * W1 + x0) * N : bgRow.data();
        BlendBytes(last, bgRow.data(), ab2 + 2 * x0 * N, d, size_t(n));
        for (std::int64_t x = x0; x < x1; ++x)
          if (a2[size_t(x)] <= 0)
            std::memcpy(d + (x - x0) * N, bg, N);
      } else {
        std::memcpy(d, bgRow.data(), size_t(n));
      }
    }
  }
  std::vector<std::uint8_t>().swap(buf1);

  // Pass 3: horizontal shear into the result, W3 x H2. The pixels that land inside are blended
  // with the previous one that landed (the background before the first).
  VL_TRY(out.AllocateImage(std::int32_t(W3), std::int32_t(H2), format));
  for (std::int64_t y = 0; y < H2; ++y) {
    pct(double(H + W1 + y));
    const double offset = double(positive ? y : H2 - y) * T;
    const std::int64_t n = VlRound(offset);
    const int a = int(VlRound((offset - double(n)) * 4096));
    const std::int64_t shift = n - dX;
    std::uint8_t* d = out.RowPointer(std::int32_t(y));
    std::memset(d + W3 * N, 0, size_t(out.RowLength() - W3 * N));
    std::memcpy(d, bgRow.data(), size_t(W3 * N));
    const std::int64_t x0 = std::max<std::int64_t>(0, -shift), x1 = std::min(W1, W3 - shift);
    const std::int64_t placed = std::max<std::int64_t>(0, x1 - x0);
    const std::uint8_t* l = line.Fill(buf2.data() + (y * W1 + std::min(x0, W1)) * N, size_t(placed));
    if (placed > 0) {
      if (aa)
        BlendBytes(l, l + N, a, d + (x0 + shift) * N, size_t(placed * N));
      else
        std::memcpy(d + (x0 + shift) * N, l + N, size_t(placed * N));
    }
    const std::int64_t tail = shift + W1;
    if (aa && a > 0 && tail >= 0 && tail < W3)
      BlendBytes(l + placed * N, l + (placed + 1) * N, a, d + tail * N, N);
  }
  out.RowPointer(0);
  return TVlStatus::Ok();
}

// Puts `plane` (a vl8g image) in as the alpha plane of `image` (same size).
TVlStatus AttachAlpha(TVlBitmap& image, TVlBitmap& plane) {
  TVlBitmap* a = image.AlphaChannel();
  VL_TRY(a->AssignImage(plane));
  a->RecheckAlphaFull();
  return TVlStatus::Ok();
}

// The bytes of one pixel of `image`'s format painted with `colour`.
void BackgroundPixel(const TVlBitmap& image, TVlColor colour, std::uint8_t out[8]) {
  std::memset(out, 0, 8);
  TVlBitmap one(1, 1, image.PixelFormat());
  if (one.IsEmpty())
    return;
  one.FillImage(VlFillValue(image, colour));
  std::memcpy(out, one.RowPointer(0), size_t(std::max(1, image.BitsPerPixel() / 8)));
}

}  // namespace

TVlShearGeometry VlShearGeometry(std::int64_t W, std::int64_t H, double c) {
  TVlShearGeometry g;
  const double theta = c * kPi / 180.0;
  g.positive = theta > 0;
  g.T = std::fabs(std::sin(theta / 2) / std::cos(theta / 2));
  g.S = std::fabs(std::sin(theta));
  g.W1 = VlRound(double(H) * g.T + double(W) + 1);
  g.dY = VlRound(double(g.W1 - W) * g.S);
  const std::int64_t h2 = VlRound(double(g.W1) * g.S + double(H) + 1);
  g.dX = VlRound(double(h2 - H - g.dY) * g.T);
  g.H2 = VlRound(double(h2) - 2.0 * double(g.dY));
  g.W3 = VlRound(double(g.H2) * g.T + double(g.W1) + 1 - 2.0 * double(g.dX));
  return g;
}

std::string VlShortestDecimal(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

TVlStatus VlShearRotate(TVlBitmap& image, bool antialias, TVlColor background, double c,
                        const TVlProcProgress& progress) {
  if (image.IsEmpty() || c == 0 || !(std::fabs(c) <= 45))
    return TVlStatus::Ok();
  TVlBitmap result;
  result.bilevelMethod = image.bilevelMethod;
  result.quantizeColors = image.quantizeColors;
  if (image.PixelFormat() == vl24RGB) {
    TVlRGB c3 = VlColorToRGB(background);
    const std::uint8_t bg[3] = {c3.b, c3.g, c3.r};
    VL_TRY(ShearPlane<3>(image, result, vl24RGB, antialias, bg, c, progress));
  } else if (image.PixelFormat() == vl8g) {
    const std::uint8_t bg[1] = {std::uint8_t(background & 0xFF)};
    VL_TRY(ShearPlane<1>(image, result, vl8g, antialias, bg, c, progress));
  } else {
    return TVlStatus::Unsupported("three-shear rotation needs vl24RGB or vl8g");
  }
  if (image.HasAlpha() && !image.IsAlphaPlane()) {
    TVlBitmap alpha;
    const std::uint8_t zero[1] = {0};
    VL_TRY(ShearPlane<1>(*image.AlphaChannel(), alpha, vl8g, antialias, zero, c, {}));
    VL_TRY(AttachAlpha(result, alpha));
  }
  return image.AssignImage(result);
}

TVlStatus VlRotateBitsNearest(TVlBitmap& image, TVlColor background, double angle, const TVlProcProgress& progress) {
  if (image.IsEmpty() || image.PixelFormat() != vl1g || !std::isfinite(angle))
    return TVlStatus::Ok();
  const std::int64_t W = image.Width(), H = image.Height();
  const double a = -angle / 57.295779513082320877;
  const double C = double(VlTrunc(std::cos(a) * 10000)) / 10000;
  const double S = double(VlTrunc(std::sin(a) * 10000)) / 10000;
  const std::int64_t Wn = std::max<std::int64_t>(1, VlTrunc(std::fabs(double(W) * C) + std::fabs(double(H) * S)));
  const std::int64_t Hn = std::max<std::int64_t>(1, VlTrunc(std::fabs(S * double(-W)) + std::fabs(C * double(H))));
  VL_TRY(CheckImageSize(Wn, Hn, 1));
  const TVlRGB bgc = VlColorToRGB(background);
  const bool bgBit = bgc.r != 0 && bgc.g != 0 && bgc.b != 0;

  std::vector<std::int64_t> P(static_cast<size_t>(Wn)), Q(static_cast<size_t>(Wn));
  for (std::int64_t k = 0; k < Wn; ++k) {
    const double ox = double(k) - (double(Wn) / 2 - 0.5);
    P[size_t(k)] = VlTrunc(C * ox);
    Q[size_t(k)] = VlTrunc(S * (0 - ox));
  }
  TVlAllRows src;
  VL_TRY(src.Load(image));
  const bool alpha = image.HasAlpha();
  TVlAllRows srcAlpha;
  if (alpha)
    VL_TRY(srcAlpha.Load(*image.AlphaChannel()));

  TVlBitmap result, resultAlpha;
  result.bilevelMethod = image.bilevelMethod;
  VL_TRY(result.AllocateImage(std::int32_t(Wn), std::int32_t(Hn), vl1g));
  if (alpha)
    VL_TRY(resultAlpha.AllocateImage(std::int32_t(Wn), std::int32_t(Hn), vl8g));
  TVlPercent pct(progress, double(Hn));
  for (std::int64_t r = 0; r < Hn; ++r) {
    pct(double(r));
    const double oy = double(r) - (double(Hn) / 2 - 0.5);
    const std::int64_t u = VlTrunc((double(W) / 2 - 0.5) + S * oy);
    const std::int64_t v = VlTrunc((double(H) / 2 - 0.5) + C * oy);
    std::uint8_t* d = result.RowPointer(std::int32_t(r));
    std::memset(d, 0, size_t(result.RowLength()));
    for (std::int64_t k = 0; k < Wn; ++k) {
      const std::int64_t sx = u + P[size_t(k)], sy = v + Q[size_t(k)];
      const bool inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
      const bool bit = inside ? VlGetBit(src[std::int32_t(sy)], sx) : bgBit;
      if (bit)
        d[k >> 3] |= std::uint8_t(0x80u >> (k & 7));
    }
    if (alpha) {
      std::uint8_t* da = resultAlpha.RowPointer(std::int32_t(r));
      for (std::int64_t k = 0; k < Wn; ++k) {
        const std::int64_t sx = u + P[size_t(k)], sy = v + Q[size_t(k)];
        const bool inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
        da[k] = inside ? srcAlpha[std::int32_t(sy)][sx] : 0;
      }
    }
  }
  result.RowPointer(0);
  if (alpha) {
    resultAlpha.RowPointer(0);
    VL_TRY(AttachAlpha(result, resultAlpha));
  }
  return image.AssignImage(result);
}

TVlStatus VlRotateNearest(TVlBitmap& image, TVlColor background, double angle, const TVlProcProgress& progress) {
  if (image.IsEmpty() || image.BitsPerPixel() < 8 || !std::isfinite(angle))
    return TVlStatus::Ok();
  const int B = image.BitsPerPixel() / 8;
  const std::int64_t W = image.Width(), H = image.Height();
  const std::int64_t We = W + 6, He = H + 6;  // with the 3-pixel border
  const double phi = angle * kPi / 180.0;
  const double cs = std::cos(phi), sn = std::sin(phi);
  const std::int64_t Bw = VlRound(std::fabs(cs) * double(We - 1) + std::fabs(sn) * double(He - 1));
  const std::int64_t Bh = VlRound(std::fabs(sn) * double(We - 1) + std::fabs(cs) * double(He - 1));
  // The border is cut off again: the result is the inner part from (3, 3).
  const std::int64_t Fw = std::max<std::int64_t>(1, Bw - 6), Fh = std::max<std::int64_t>(1, Bh - 6);
  VL_TRY(CheckImageSize(Fw, Fh, image.BitsPerPixel()));
  std::uint8_t bg[8];
  BackgroundPixel(image, background, bg);

  std::vector<std::int64_t> X(static_cast<size_t>(Fw)), Y(static_cast<size_t>(Fw));
  for (std::int64_t i = 0; i < Fw; ++i) {
    const double dj = double(i + 3) - double(Bw - 1) / 2;
    X[size_t(i)] = VlTrunc(double(We - 1) / 2 + cs * dj);
    Y[size_t(i)] = VlTrunc(double(He - 1) / 2 + sn * dj);
  }
  TVlAllRows src;
  VL_TRY(src.Load(image));
  const bool alpha = image.HasAlpha() && !image.IsAlphaPlane();
  TVlAllRows srcAlpha;
  if (alpha)
    VL_TRY(srcAlpha.Load(*image.AlphaChannel()));

  TVlBitmap result, resultAlpha;
  result.bilevelMethod = image.bilevelMethod;
  result.quantizeColors = image.quantizeColors;
  result.display = image.display;
  VL_TRY(result.AllocateImage(std::int32_t(Fw), std::int32_t(Fh), image.PixelFormat()));
  if (image.Palette() && result.Palette())
    std::memcpy(result.Palette(), image.Palette(), 256 * sizeof(TVlRGB));
  if (alpha)
    VL_TRY(resultAlpha.AllocateImage(std::int32_t(Fw), std::int32_t(Fh), vl8g));
  TVlPercent pct(progress, double(Fh));
  for (std::int64_t r = 0; r < Fh; ++r) {
    pct(double(r));
    const double m = double(r + 3) - double(Bh - 1) / 2;
    const std::int64_t Nn = VlTrunc(sn * m), O = VlTrunc(cs * m);
    std::uint8_t* d = result.RowPointer(std::int32_t(r));
    std::memset(d, 0, size_t(result.RowLength()));
    std::uint8_t* da = alpha ? resultAlpha.RowPointer(std::int32_t(r)) : nullptr;
    for (std::int64_t i = 0; i < Fw; ++i) {
      // Position in the bordered source; the original pixels start at (3, 3).
      const std::int64_t sx = X[size_t(i)] - Nn - 3, sy = Y[size_t(i)] + O - 3;
      const bool inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
      std::memcpy(d + i * B, inside ? src[std::int32_t(sy)] + sx * B : bg, size_t(B));
      if (da)
        da[i] = inside ? srcAlpha[std::int32_t(sy)][sx] : 0;
    }
  }
  result.RowPointer(0);
  if (alpha) {
    resultAlpha.RowPointer(0);
    VL_TRY(AttachAlpha(result, resultAlpha));
  }
  return image.AssignImage(result);
}

TVlStatus VlRotate(TVlBitmap& image, bool antialias, TVlColor background, double angle,
                   const TVlProcProgress& progress) {
  if (image.IsEmpty() || angle == 0 || !std::isfinite(angle))
    return TVlStatus::Ok();
  background &= 0xFFFFFF;
  if (image.PixelFormat() == vl24RGB) {
    // Thousandths of a degree, reduced modulo 360 (remainder with the sign of the angle).
    const double t = std::fmod(std::trunc(angle * 1000), 360000.0);
    double c = double(std::int64_t(t)) / 1000;
    int turns = 0;
    while (c > 45) c -= 90, ++turns;
    while (c < -45) c += 90, --turns;
    VL_TRY(VlTurn(image, turns));
    if (c == 0)
      return TVlStatus::Ok();
    return VlShearRotate(image, antialias, background, c, progress);
  }
  // Exact turns for the angles a page is turned by.
  if (angle == 90)
    return VlTurn(image, 1);
  if (angle == -90 || angle == 270)
    return VlTurn(image, -1);
  if (angle == 180 || angle == -180)
    return VlTurn(image, 2);
  if (image.PixelFormat() == vl1g)
    return VlRotateBitsNearest(image, background, angle, progress);
  return VlRotateNearest(image, background, angle, progress);
}
