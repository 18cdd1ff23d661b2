// Writing TIFF pages (see tiff_writer.h).
#include "tiff/tiff_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "codecs/ccitt.h"
#include "codecs/deflate.h"
#include "codecs/exif.h"
#include "codecs/lzw.h"
#include "codecs/packbits.h"
#include "codecs/predictor.h"
#include "codecs/tiff_tags.h"
#include "imaging/limits.h"
#include "imaging/params.h"
#include "imaging/quantizer.h"
#include "imaging/stream.h"
#include "tiff/tiff_jpeg.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_source.h"

namespace {

namespace tt = tifftag;

// Classic TIFF stores every offset and byte count in 32 bits. Each strip start, strip end, JPEG
// end and directory end is checked against this before it is recorded.
constexpr std::int64_t kMaxClassicOffset = 0xFFFFFFFFll;

// A window on a stream that starts at `base`: positions (and so every offset the entry builders
// record) are relative to the TIFF header.
class TOffsetStream final : public TVlStream {
 public:
  // Read, Write, Flush and the current position pass straight through to the wrapped stream. Only
  // Seek, Position and Size are shifted by `base`. A position of 0 is therefore the first byte of
  // the TIFF header, not of the stream.
  TOffsetStream(TVlStream& s, std::int64_t base) : s_(s), base_(base) {}
  std::int64_t Read(void* b, std::int64_t n) override { return s_.Read(b, n); }
  std::int64_t Write(const void* b, std::int64_t n) override { return s_.Write(b, n); }
  // Negative relative positions are refused here, so they never reach the wrapped stream as a
  // position before `base`.
  bool Seek(std::int64_t p) override { return p >= 0 && s_.Seek(base_ + p); }
  std::int64_t Position() const override { return s_.Position() - base_; }
  std::int64_t Size() const override { return s_.Size() - base_; }
  bool Flush() override { return s_.Flush(); }

 private:
  TVlStream& s_;
  std::int64_t base_;
};

// Stores little-endian, matching the 'II' byte order of the header this writer produces. For
// example, 0x12345678 is stored as 78 56 34 12.
void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

// The luma of a colour, rounded to a whole level.
int RoundedLuma(TVlRGB c) {
  // Adding 50 before dividing by 100 rounds the weighted sum to the nearest level. Two colours
  // compare on whole levels, so a tie keeps the first colour met.
  const TVlLumaWeights& w = VlLumaWeights();
  return (w.r * c.r + w.g * c.g + w.b * c.b + 50) / 100;
}

// Reads pixel x directly from a row pointer for the three layouts known here. TwoColourToBilevel
// calls it only for those layouts and uses PixelAsRGB(x, y) itself for every other format.
TVlRGB PixelColour(TVlBitmap& bm, const std::uint8_t* row, std::int32_t x) {
  switch (bm.PixelFormat()) {
    case vl24RGB:
      return TVlRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    case vl8g:
      return TVlRGB{row[x], row[x], row[x]};
    case vl8p: {
      TVlRGB c;
      bm.PaletteColor(row[x], c);
      return c;
    }
    default:
      return bm.PixelAsRGB(x, 0);
  }
}

// A buffer of exactly two colours as bilevel: the darker colour (the first met at equal luma)
// black. False when the buffer does not hold exactly two colours. `pair` (when given) receives
// the darker colour and the other one.
bool TwoColourToBilevel(TVlBitmap& src, TVlBitmap& out, TVlStatus& st, TVlRGB* pair = nullptr) {
  // First pass: collect the distinct colours and stop as soon as a third one appears. Nothing is
  // allocated when the buffer does not qualify.
  TVlRGB colours[2];
  int n = 0;
  const std::int32_t W = src.Width(), H = src.Height();
  const bool direct = src.PixelFormat() == vl24RGB || src.PixelFormat() == vl8g || src.PixelFormat() == vl8p;
  for (std::int32_t y = 0; y < H; ++y) {
    const std::uint8_t* row = direct ? src.RowPointer(y) : nullptr;
    for (std::int32_t x = 0; x < W; ++x) {
      TVlRGB c = direct ? PixelColour(src, row, x) : src.PixelAsRGB(x, y);
      // A colour already seen is skipped. colours[1] is only compared once n is 2, so the unfilled
      // slot is never read.
      if ((n >= 1 && c == colours[0]) || (n == 2 && c == colours[1]))
        continue;
      if (n == 2)
        return false;
      colours[n++] = c;
    }
  }
  // A buffer of a single colour also fails. The caller then converts it with the generic vl1g
  // conversion.
  if (n != 2)
    return false;
  // The strict comparison keeps colours[0], the first colour met, as the black one when both round
  // to the same luma.
  const TVlRGB black = RoundedLuma(colours[1]) < RoundedLuma(colours[0]) ? colours[1] : colours[0];
  if (pair) {
    pair[0] = black;
    pair[1] = black == colours[0] ? colours[1] : colours[0];
  }
  // An allocation failure still returns true, with the failure in `st`. The caller checks `st`
  // right after the call.
  st = out.AllocateImage(W, H, vl1g);
  if (!st.ok())
    return true;
  // One bit per pixel, most significant bit first; a width of 10 gives 2 bytes, the last 6 bits
  // staying 0.
  std::vector<std::uint8_t> bits(std::size_t((W + 7) / 8));
  for (std::int32_t y = 0; y < H; ++y) {
    std::fill(bits.begin(), bits.end(), 0);
    const std::uint8_t* row = direct ? src.RowPointer(y) : nullptr;
    for (std::int32_t x = 0; x < W; ++x) {
      TVlRGB c = direct ? PixelColour(src, row, x) : src.PixelAsRGB(x, y);
      // Every pixel that is not the darker colour becomes a 1 bit. So palette index 0 is pair[0]
      // and index 1 is pair[1], the order PlanTIFFPage copies into the palette.
      if (!(c == black))
        bits[std::size_t(x >> 3)] |= std::uint8_t(0x80 >> (x & 7));
    }
    std::memcpy(out.RowPointer(y), bits.data(), bits.size());
  }
  return true;
}

// A converted copy of `src` into `copy` (`src` may be the previous copy: it stays alive until
// the new one is made).
TVlStatus CopyAs(TVlBitmap& src, TVlPixelFormat format, std::unique_ptr<TVlBitmap>& copy) {
  // The new bitmap is built completely before it replaces `copy`. That lets `src` be *copy itself,
  // and leaves `copy` untouched when assignment or conversion fails.
  auto fresh = std::make_unique<TVlBitmap>();
  VL_TRY(fresh->AssignImage(src));
  VL_TRY(fresh->ConvertToFormat(format));
  copy = std::move(fresh);
  return TVlStatus::Ok();
}

// sRGB to 8-bit CIE L*a*b* (D65), the inverse of the reader's conversion.
void RGBToLab(int r8, int g8, int b8, std::uint8_t* out) {
  // sRGB companding is undone per channel, then a linear RGB to XYZ matrix is applied, then the
  // L*a*b* formula with a D65 white. White (255,255,255) gives Y = 1.0, L* = 100, a* and b* close
  // to 0, and is stored as 255, 0, 0.
  auto lin = [](int c8) {
    double c = c8 / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  double R = lin(r8), G = lin(g8), B = lin(b8);
  double X = 0.412453 * R + 0.35758 * G + 0.180423 * B;
  double Y = 0.212671 * R + 0.71516 * G + 0.072169 * B;
  double Z = 0.019334 * R + 0.119193 * G + 0.950227 * B;
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  double fx = f(X / 0.95047), fy = f(Y), fz = f(Z / 1.08883);
  double L = Y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * Y;
  double a = 500.0 * (fx - fy), b = 200.0 * (fy - fz);
  auto clampTo = [](double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; };
  // L* in 0..100 is scaled to 0..255. a* and b* are clamped to -128..127, truncated toward zero
  // and stored as two's-complement bytes, the cieLab row layout of the reader.
  out[0] = std::uint8_t(int(clampTo(L * 255.0 / 100.0, 0, 255)));
  out[1] = std::uint8_t(std::int8_t(int(clampTo(a, -128, 127))));
  out[2] = std::uint8_t(std::int8_t(int(clampTo(b, -128, 127))));
}

// Only a separate alpha channel counts. A bitmap without alpha, or one that is itself an alpha
// plane, reports false. A channel that is 255 everywhere is opaque, so no extra sample is written
// for it.
bool HasTranslucentAlpha(TVlBitmap& bm) {
  if (!bm.HasAlpha() || bm.IsAlphaPlane())
    return false;
  TVlBitmap* a = bm.AlphaChannel();
  for (std::int32_t y = 0; y < a->Height(); ++y) {
    const std::uint8_t* r = a->RowPointer(y);
    for (std::int32_t x = 0; x < a->Width(); ++x)
      if (r[x] != 255)
        return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::int64_t TIFFRowsPerStrip(std::int64_t height, std::int64_t rowLength) {
  // Aims at strips of about 512 KiB. Example: 1000 rows of 3000 bytes is 3,000,000 bytes, giving 5
  // strips of 200 rows. Pages under 512 KiB get one strip of the whole height. An overflowing
  // product becomes INT64_MAX, and the strip count is then capped at the height, giving 1 row per
  // strip.
  if (height < 1)
    return 1;
  std::int64_t bytes = CheckedMul(height, std::max<std::int64_t>(rowLength, 1)).value_or(INT64_MAX);
  std::int64_t strips = std::max<std::int64_t>(1, bytes / 524288);
  if (strips > height)
    strips = height;
  return std::max<std::int64_t>(1, height / strips);
}

TTIFFPagePlan::TTIFFPagePlan() = default;
TTIFFPagePlan::~TTIFFPagePlan() = default;

// Works in steps whose order matters, and the later steps rely on formats and flags set by earlier
// ones. The steps choose the working buffer, bit depth, samples, photometric, stored kind,
// compression, alpha and predictor, then fill `plan`. The corrected request is written back into P
// (bits, samples, photometric and, for single-sample pages, the compression code).
TVlStatus PlanTIFFPage(TVlBitmap& bitmap, TIOParamsVals& P, TTIFFPagePlan& plan) {
  // The page is planned on the caller's bitmap until a step needs a converted copy. Then plan.copy
  // owns the copy and plan.work points at it.
  plan.work = &bitmap;
  TTIFFWriteOptions& o = plan.options;
  const TVlPixelFormat F0 = bitmap.PixelFormat();
  if (bitmap.IsEmpty())
    return TVlStatus::BadData("empty page");

  // Depths a single-sample page can have.
  if (P.samplesPerPixel == 1 && !(P.bitsPerSample >= 1 && P.bitsPerSample <= 8) && P.bitsPerSample != 16)
    P.bitsPerSample = 8;
  // A request of no samples falls back to three.
  if (P.samplesPerPixel < 1)
    P.samplesPerPixel = 3;

  // 1. Bilevel pages. Two colours other than black and white are kept in a 2-entry palette
  //    (unless fax codes are asked for, which are black and white).
  TVlRGB two[2];
  // Set only when the two colours of a bilevel page are not exactly black then white; such a page
  // gets a 2-entry palette.
  bool twoColours = false;
  if (P.bitsPerSample == 1 && P.samplesPerPixel == 1) {
    if (F0 != vl1g) {
      plan.copy = std::make_unique<TVlBitmap>();
      TVlStatus st = TVlStatus::Ok();
      if (TwoColourToBilevel(bitmap, *plan.copy, st, two)) {
        VL_TRY(st);
        // For a black and white source, pair[0] is (0,0,0) and pair[1] is (255,255,255), so no
        // palette is needed and the page stays plain gray.
        twoColours = !(two[0] == TVlRGB{0, 0, 0} && two[1] == TVlRGB{255, 255, 255});
      } else {
        VL_TRY(CopyAs(bitmap, vl1g, plan.copy));
      }
      plan.work = plan.copy.get();
    }
  } else if (F0 == vl1g) {
    // A bilevel buffer asked to be stored deeper is widened to 24 bits, so that the later steps
    // only meet colour, gray, palette and deeper formats.
    VL_TRY(CopyAs(bitmap, vl24RGB, plan.copy));
    plan.work = plan.copy.get();
  }
  TVlBitmap* W = plan.work;
  // Single-sample pages of 2 bits or more keep only codes 5, 8, 9 and 10. Any other code, such as
  // fax or JPEG, becomes 0, which step 5 turns into no compression.
  auto keepsCompression = [&] {
    std::uint8_t c = P.tiffCompression;
    if (c != 5 && c != 8 && c != 9 && c != 10)
      P.tiffCompression = 0;
  };

  // 2. Pages of one sample of 2 to 8 (or 16) bits: gray or palette through the quantizer;
  //    16-bit gray buffers keep their 16 bits.
  bool indexed = false, gray16 = false;
  if (P.samplesPerPixel == 1 && P.bitsPerSample >= 2) {
    keepsCompression();
    // 16 bits survive only when the buffer is already vl16g. Any other 16-bit request drops to 8
    // bits and goes through the quantizer.
    if (W->PixelFormat() == vl16g && P.bitsPerSample == 16) {
      gray16 = true;
      P.tiffPhotometric = 1;
    } else {
      if (P.bitsPerSample == 16)
        P.bitsPerSample = 8;
      const TVlPixelFormat f = W->PixelFormat();
      // PrepareRow reads vl8g through the gray table, vl24RGB through the quantizer, and vl8p at 8
      // bits as indexes copied unchanged. Every other buffer is first converted to 24 bits.
      if (f != vl8g && f != vl24RGB && !(f == vl8p && P.bitsPerSample == 8)) {
        VL_TRY(CopyAs(*W, vl24RGB, plan.copy));
        plan.work = W = plan.copy.get();
      }
      // The quantizer aims at 2^bits colours; 4 bits gives 16 entries. The palette is sized to
      // match and filled by the quantizer through o.palette.data().
      const int n = std::min(1 << P.bitsPerSample, 256);
      o.palette.assign(std::size_t(1) << P.bitsPerSample, TVlRGB{});
      plan.quantizer = std::make_unique<TVlQuantizer>(*W, 0, -1, n, o.palette.data());
      o.quantizer = plan.quantizer.get();
      // Stored as BlackIsZero when the quantizer reports a gray result, otherwise as a palette
      // page.
      P.tiffPhotometric = plan.quantizer->isGray() ? 1 : 3;
      // For gray buffers, each of the 256 levels is mapped once into grayIndex. PrepareRow then
      // indexes with a table lookup instead of mapping each pixel, and the clamp keeps every entry
      // below n.
      if (W->PixelFormat() == vl8g)
        for (int g = 0; g < 256; ++g) {
          std::uint8_t v = std::uint8_t(g);
          int k = plan.quantizer->MapColour(TVlRGB{v, v, v});
          o.grayIndex[g] = std::uint8_t(std::clamp(k, 0, n - 1));
        }
      indexed = true;
    }
  }

  // 3. Corrections.
  std::int32_t photometric = P.tiffPhotometric;
  // These are the TIFF PhotometricInterpretation values: 0 WhiteIsZero, 1 BlackIsZero, 2 RGB, 3
  // palette, 5 separated, 6 YCbCr, 7 CIE L*a*b*. A palette cannot index several samples, so it
  // becomes RGB.
  if (photometric == 3 && P.samplesPerPixel > 1)
    photometric = 2;
  // A 48-bit buffer is always stored as 3 samples of 16 bits, whatever was asked.
  if (W->PixelFormat() == vlRGB48) {
    P.samplesPerPixel = 3;
    P.bitsPerSample = 16;
    photometric = 2;
  } else if (P.bitsPerSample > 8 && P.samplesPerPixel > 1) {
    P.samplesPerPixel = 3;
    P.bitsPerSample = 8;
    photometric = 2;
  }
  // Gray asked for with 3 samples of 8 bits is stored as RGB.
  if ((photometric == 0 || photometric == 1) && P.samplesPerPixel == 3 && P.bitsPerSample == 8)
    photometric = 2;
  // One 1-bit sample cannot be RGB, so it becomes BlackIsZero.
  if (photometric == 2 && P.samplesPerPixel == 1 && P.bitsPerSample == 1)
    photometric = 1;
  // YCbCr is kept only with request code 7, the code step 5 turns into JPEG.
  if (photometric == 6 && P.tiffCompression != 7)
    photometric = 2;
  // At most 3 colour samples; an alpha sample is added later in step 6 as a fourth.
  if (photometric == 2 && P.samplesPerPixel > 3)
    P.samplesPerPixel = 3;
  // A CMYK buffer is always stored as 4 separated samples of 8 bits, overriding what was asked.
  if (W->PixelFormat() == vlCMYK) {
    P.samplesPerPixel = 4;
    P.bitsPerSample = 8;
    photometric = 5;
  }
  const bool bilevel = W->PixelFormat() == vl1g;
  // Gray or palette without a quantizer (several samples asked for): stored as RGB.
  if (!bilevel && !indexed && !gray16 && (photometric == 0 || photometric == 1 || photometric == 3 || photometric == 4))
    photometric = 2;
  // Written back so the caller sees the photometric that was actually used.
  P.tiffPhotometric = std::uint8_t(photometric);

  // 4. Photometric choice and the stored kind.
  if (bilevel) {
    o.kind = TTIFFStoredKind::bilevel;
    o.photometric = TTIFFPhotometricChoice::gray;
    if (twoColours) {
      o.photometric = TTIFFPhotometricChoice::palette;
      // Bit 0 is the darker colour and bit 1 the other, the order TwoColourToBilevel returned.
      o.palette.assign(two, two + 2);
    }
    o.bits = 1;
    o.samples = 1;
  } else if (gray16) {
    o.kind = TTIFFStoredKind::gray16;
    o.photometric = TTIFFPhotometricChoice::gray;
    o.bits = 16;
    o.samples = 1;
  } else if (indexed) {
    o.kind = TTIFFStoredKind::indexed;
    o.photometric = photometric == 3 ? TTIFFPhotometricChoice::palette : TTIFFPhotometricChoice::gray;
    o.bits = P.bitsPerSample;
    o.samples = 1;
  } else if (photometric == 5) {
    o.kind = TTIFFStoredKind::cmyk;
    o.photometric = TTIFFPhotometricChoice::cmyk;
    o.bits = 8;
    o.samples = 4;
  } else if (photometric == 7 && W->PixelFormat() != vlRGB48) {
    o.kind = TTIFFStoredKind::cieLab;
    o.photometric = TTIFFPhotometricChoice::cieLab;
    o.bits = 8;
    o.samples = 3;
  } else if (W->PixelFormat() == vlRGB48) {
    o.kind = TTIFFStoredKind::rgb48;
    o.photometric = TTIFFPhotometricChoice::rgb;
    o.bits = 16;
    o.samples = 3;
  } else {
    o.kind = TTIFFStoredKind::rgb;
    // YCbCr reaches here only when photometric 6 survived step 3, which needs request code 7.
    o.photometric = photometric == 6 ? TTIFFPhotometricChoice::ycbcr : TTIFFPhotometricChoice::rgb;
    o.bits = 8;
    o.samples = 3;
  }
  // Kinds that need a 24-bit working buffer.
  if ((o.kind == TTIFFStoredKind::rgb || o.kind == TTIFFStoredKind::cieLab ||
       (o.kind == TTIFFStoredKind::cmyk && W->PixelFormat() != vlCMYK)) &&
      W->PixelFormat() != vl24RGB) {
    VL_TRY(CopyAs(*W, vl24RGB, plan.copy));
    plan.work = W = plan.copy.get();
  }

  // 5. Compression.
  o.ccitt = false;
  o.twoDimensional = false;
  // P.tiffCompression is the writer's request code: 1 MH, 2 T4 one-dimensional, 3 T4
  // two-dimensional, 4 T6, 5 LZW, 6 old-style JPEG, 7 JPEG, 8 PackBits, 9 and 10 Deflate. Any
  // other code means none.
  switch (P.tiffCompression) {
    case 1:
      o.compression = tiffcompression::CCITTHuffman;
      o.ccitt = true;
      break;
    case 2:
      o.compression = tiffcompression::CCITTT4;
      o.ccitt = true;
      break;
    case 3:
      o.compression = tiffcompression::CCITTT4;
      o.ccitt = true;
      o.twoDimensional = true;
      break;
    case 4:
      o.compression = tiffcompression::CCITTT6;
      o.ccitt = true;
      break;
    case 5:
      // The caller's encoder hook is used when given, otherwise the built-in encoder. The
      // predictor is switched on tentatively, and step 7 clears it for every layout it does not
      // fit.
      o.lzwEncoder = P.tiffLzwEncoder ? P.tiffLzwEncoder : &TIFFLzwEncode;
      o.compression = tiffcompression::LZW;
      o.predictor = true;
      break;
    case 6:
      o.compression = tiffcompression::OldJPEG;
      break;
    case 7:
      o.compression = tiffcompression::JPEG;
      break;
    case 8:
      o.compression = tiffcompression::PackBits;
      break;
    case 9:
    case 10:
      o.compression = tiffcompression::Deflate;
      break;
    default:
      o.compression = tiffcompression::None;
      break;
  }
  o.jpegQuality = P.tiffJpegQuality;
  o.jpegColorSpace = P.tiffJpegColorSpace;
  o.zipLevel = P.tiffZipLevel;
  // Any fill order other than 2 is written as 1.
  o.fillOrder = P.tiffFillOrder == 2 ? 2 : 1;
  // 6. Fax codes only for bilevel pages; JPEG only for RGB and CMYK pages.
  if (o.ccitt && !bilevel) {
    o.compression = tiffcompression::None;
    o.ccitt = false;
    o.twoDimensional = false;
  }
  // JPEG falls back to no compression for bilevel, gray, palette, 16-bit and L*a*b* kinds.
  if ((o.compression == tiffcompression::OldJPEG || o.compression == tiffcompression::JPEG) &&
      o.kind != TTIFFStoredKind::rgb && o.kind != TTIFFStoredKind::cmyk)
    o.compression = tiffcompression::None;
  // The fax coders get complemented rows (see PrepareRow). Tagging them WhiteIsZero instead of
  // BlackIsZero keeps the page's look, and replaces a two-colour palette.
  if (o.ccitt)
    o.photometric = TTIFFPhotometricChoice::bilevelWhiteIsZero;

  // Alpha: a translucent alpha plane on an RGB page with a lossless code.
  o.alpha = o.kind == TTIFFStoredKind::rgb && HasTranslucentAlpha(bitmap) &&
            (o.compression == tiffcompression::None || o.compression == tiffcompression::LZW ||
             o.compression == tiffcompression::PackBits || o.compression == tiffcompression::Deflate);
  if (o.alpha) {
    o.samples = 4;
    // When the page is written from a copy, the original alpha is copied into the copy's alpha
    // channel, because PrepareRow reads alpha from the working buffer.
    if (W != &bitmap && !W->HasAlpha()) {
      VL_TRY(W->AlphaChannel()->AssignImage(*bitmap.AlphaChannel()));
    }
  }
  // 7. The predictor only for 8-bit RGB without alpha.
  if (!(o.bits == 8 && o.samples == 3 && o.kind == TTIFFStoredKind::rgb && !o.alpha &&
        o.compression == tiffcompression::LZW))
    o.predictor = false;

  // Tag values.
  switch (o.photometric) {
    case TTIFFPhotometricChoice::bilevelWhiteIsZero:
      plan.photometricValue = tiffphotometric::WhiteIsZero;
      break;
    case TTIFFPhotometricChoice::gray:
      plan.photometricValue = tiffphotometric::BlackIsZero;
      break;
    case TTIFFPhotometricChoice::palette:
      plan.photometricValue = tiffphotometric::Palette;
      break;
    case TTIFFPhotometricChoice::cmyk:
      plan.photometricValue = tiffphotometric::Separated;
      break;
    case TTIFFPhotometricChoice::ycbcr:
      plan.photometricValue = tiffphotometric::YCbCr;
      break;
    case TTIFFPhotometricChoice::cieLab:
      plan.photometricValue = tiffphotometric::CIELab;
      break;
    case TTIFFPhotometricChoice::rgb:
      plan.photometricValue = tiffphotometric::RGB;
      break;
  }
  // JPEG data carry neither an alpha sample nor a predictor, so both are dropped after the colour
  // space is chosen.
  if (o.compression == tiffcompression::JPEG || o.compression == tiffcompression::OldJPEG) {
    // The photometric and samples of a JPEG page are those of the JPEG data, whose colour space
    // the JPEG writer takes from tiffJpegColorSpace.
    switch (TiffJpegWriteOptions(P).colorSpace) {
      case 1:
        plan.photometricValue = tiffphotometric::BlackIsZero;
        o.samples = 1;
        break;
      case 2:
        plan.photometricValue = tiffphotometric::YCbCr;
        o.samples = 3;
        break;
      case 3:
        plan.photometricValue = tiffphotometric::Separated;
        o.samples = 4;
        break;
      default:
        plan.photometricValue = tiffphotometric::RGB;
        o.samples = 3;
        break;
    }
    o.alpha = false;
    o.predictor = false;
  }
  // One entry per stored sample, all of the same depth; RGB with alpha gives {8, 8, 8, 8}.
  plan.bitsPerSample.assign(std::size_t(o.samples), std::uint16_t(o.bits));
  return TVlStatus::Ok();
}

// ---------------------------------------------------------------------------------------------
// Strips.

namespace {

// Prepares row y of the working buffer in its stored form.
void PrepareRow(TVlBitmap& bm, std::int32_t y, const TTIFFWriteOptions& o, std::uint8_t* out, std::int64_t rowBytes) {
  // Each case writes one row of the stored form to `out`, which holds rowBytes plus 4 spare bytes.
  const std::uint8_t* s = bm.RowPointer(y);
  const std::int32_t w = bm.Width();
  switch (o.kind) {
    case TTIFFStoredKind::bilevel:
      if (o.ccitt) {
        // Fax rows are complemented bytewise, so the padding bits past the width are complemented
        // too; step 6 tags the page WhiteIsZero to match.
        for (std::int64_t i = 0; i < rowBytes; ++i) out[i] = std::uint8_t(~s[i]);
      } else {
        std::memcpy(out, s, std::size_t(rowBytes));
      }
      return;
    case TTIFFStoredKind::gray16:
      // 16-bit samples are copied in the order the buffer holds them, with no byte swapping.
      std::memcpy(out, s, std::size_t(w) * 2);
      return;
    case TTIFFStoredKind::rgb48:
      std::memcpy(out, s, std::size_t(w) * 6);
      return;
    case TTIFFStoredKind::indexed: {
      const int bits = o.bits;
      std::memset(out, 0, std::size_t(rowBytes));
      const TVlPixelFormat f = bm.PixelFormat();
      const int maxIndex = (1 << bits) - 1;
      std::int64_t bit = 0;
      // Indexes are packed most significant bit first. With 2 bits, x = 1 and k = 3, `bit` starts
      // at 2, sets 0x20 and 0x10 of out[0], ends at 4, and is stepped back to 2 so that the loop's
      // own `bit += bits` lands on 4.
      for (std::int32_t x = 0; x < w; ++x, bit += bits) {
        int k;
        if (f == vl8g) {
          k = o.grayIndex[s[x]];
        } else if (f == vl8p && bits == 8) {
          k = s[x];
        } else {
          k = o.quantizer->MapColour(TVlRGB{s[3 * x], s[3 * x + 1], s[3 * x + 2]});
        }
        // Indexes from the gray table, the palette buffer or the quantizer are clamped to 2^bits -
        // 1, so no index can spill into the next pixel's bits.
        k = std::clamp(k, 0, maxIndex);
        if (bits == 8) {
          out[x] = std::uint8_t(k);
        } else {
          for (int j = bits - 1; j >= 0; --j) {
            if ((k >> j) & 1)
              out[bit >> 3] |= std::uint8_t(0x80 >> (bit & 7));
            ++bit;
          }
          bit -= bits;
        }
      }
      return;
    }
    case TTIFFStoredKind::rgb:
      // With alpha, each pixel becomes R, G, B, A. Step 7 has already cleared the predictor for
      // this layout.
      if (o.alpha) {
        TVlBitmap* a = bm.AlphaChannel();
        const std::uint8_t* al = a->RowPointer(y);
        for (std::int32_t x = 0; x < w; ++x) {
          out[4 * x] = s[3 * x + 2];
          out[4 * x + 1] = s[3 * x + 1];
          out[4 * x + 2] = s[3 * x];
          out[4 * x + 3] = al[x];
        }
        return;
      }
      // Blue, green, red to red, green, blue: the middle byte stays, the outer two swap.
      {
        std::uint8_t* d = out;
        for (const std::uint8_t *p = s, *const e = s + 3 * std::size_t(w); p < e; p += 3, d += 3) {
          d[0] = p[2];
          d[1] = p[1];
          d[2] = p[0];
        }
      }
      // The predictor works in place on the R, G, B bytes after the swap, row by row, because
      // every row is differenced from its own first pixel.
      if (o.predictor)
        (void)ApplyHorizontalPredictor(out, w, 3, 8);
      return;
    case TTIFFStoredKind::cmyk:
      if (bm.PixelFormat() == vlCMYK) {
        // Each CMYK byte is stored as its complement.
        for (std::int64_t i = 0; i < std::int64_t(w) * 4; ++i) out[i] = std::uint8_t(255 - s[i]);
      } else {
        // K is 255 minus the brightest channel, and C, M and Y are the channels stretched by 255 /
        // max and complemented. For r=128, g=64, b=0 this gives C 0, M 128, Y 255, K 127. Black
        // (max 0) uses m = 1 and gives 255 for all four.
        for (std::int32_t x = 0; x < w; ++x) {
          int b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
          int m = std::max({r, g, b});
          if (m == 0)
            m = 1;
          out[4 * x] = std::uint8_t(255 - r * 255 / m);
          out[4 * x + 1] = std::uint8_t(255 - g * 255 / m);
          out[4 * x + 2] = std::uint8_t(255 - b * 255 / m);
          out[4 * x + 3] = std::uint8_t(255 - std::max({r, g, b}));
        }
      }
      return;
    case TTIFFStoredKind::cieLab:
      // The buffer holds B, G, R, so red is the third byte of each pixel.
      for (std::int32_t x = 0; x < w; ++x) RGBToLab(s[3 * x + 2], s[3 * x + 1], s[3 * x], out + 3 * x);
      return;
  }
}

}  // namespace

// Rows are prepared one at a time and fed to the chosen row coder. A strip is opened by `begin` at
// the first row and closed by `end` after every rps rows or at the last row. Its start and length
// are then recorded, relative to the header. The RowsPerStrip, StripOffsets and StripByteCounts
// entries are added last, after all pixel data are written.
TVlStatus WriteTIFFStrips(TVlStream& stream, TVlBitmap& bm, TTIFFEntryList& entries, ProgressRecord& progress,
                          TTIFFWriteOptions& o) {
  std::atomic<bool> shortWrite{false};  // raised by the row coders and entry builders
  const std::int32_t W = bm.Width(), H = bm.Height();
  // Bilevel rows take one bit per pixel; other kinds take bits × samples per pixel, rounded up to
  // whole bytes. 10 pixels of 8-bit RGB take 30 bytes, 10 pixels of 4-bit indexes take 5.
  const std::int64_t rowBytes =
      o.kind == TTIFFStoredKind::bilevel ? (std::int64_t(W) + 7) / 8 : (std::int64_t(W) * o.bits * o.samples + 7) / 8;
  VL_TRY(CheckBufferSize(rowBytes + 4));
  // Deflate pages get a single strip of the whole height, so rps is H.
  std::int64_t rps = (o.compression == tiffcompression::Deflate || o.compression == tiffcompression::JPEG)
                         ? H
                         : TIFFRowsPerStrip(H, bm.RowLength());
  std::vector<std::uint32_t> offsets, counts;
  std::vector<std::uint8_t> row(std::size_t(rowBytes) + 4);
  progress.rowCounter = 0;
  progress.percentPerRow = 100.0 / double(H);

  // Per-strip coder state.
  std::vector<std::uint8_t> reference;
  int carriedBits = 0;
  std::uint8_t carriedByte = 0;
  TLzwEncoderState* lzw = nullptr;
  std::unique_ptr<TVlDeflateStripWriter> zip;
  std::int64_t stripStart = 0;
  bool inStrip = false;

  // Ends a pending LZW encoder with a null call, the same call `end` uses, so its state does not
  // outlive the failure.
  auto fail = [&](TVlStatus s) {
    if (lzw)
      o.lzwEncoder(nullptr, 0, stream, lzw);
    return s;
  };
  // Each strip restarts the CCITT reference row, the carried bits and the Deflate stream, so every
  // strip decodes on its own. The start position is checked against the 32-bit reach before any
  // data are written.
  auto begin = [&]() -> TVlStatus {
    stripStart = stream.Position();
    if (stripStart > kMaxClassicOffset)
      return TVlStatus::LimitExceeded("TIFF file would pass the 4 GiB reach of its 32-bit offsets");
    reference.clear();
    carriedBits = 0;
    carriedByte = 0;
    if (o.compression == tiffcompression::Deflate) {
      zip = std::make_unique<TVlDeflateStripWriter>();
      VL_TRY(zip->Begin(stream, o.zipLevel));
    }
    inStrip = true;
    return TVlStatus::Ok();
  };
  // The cases are TIFF Compression values. T4 and T6 get a null row to flush their carried bits,
  // LZW a null call to emit its last codes, and Deflate (32946) finishes its stream. Only then is
  // the strip length taken as the end position minus the start.
  auto end = [&]() -> TVlStatus {
    inStrip = false;
    switch (o.compression) {
      case 3:
        VL_TRY(WriteT4Row(nullptr, W, stream, o.fillOrder, shortWrite, o.twoDimensional, reference, carriedBits,
                          carriedByte));
        break;
      case 4:
        VL_TRY(WriteT6Row(nullptr, W, stream, o.fillOrder, shortWrite, reference, carriedBits, carriedByte));
        break;
      case 5: {
        bool ok = o.lzwEncoder(nullptr, 0, stream, lzw);
        lzw = nullptr;
        if (!ok)
          return TVlStatus::IoError("short write");
        break;
      }
      case 32946:
        VL_TRY(zip->Finish());
        zip.reset();
        break;
      default:
        break;
    }
    const std::int64_t endPos = stream.Position();
    if (endPos > kMaxClassicOffset)
      return TVlStatus::LimitExceeded("TIFF file would pass the 4 GiB reach of its 32-bit offsets");
    offsets.push_back(std::uint32_t(stripStart));
    counts.push_back(std::uint32_t(endPos - stripStart));
    return TVlStatus::Ok();
  };

  for (std::int32_t y = 0; y < H; ++y) {
    if (progress.Aborted())
      return fail(progress.failure.ok() ? TVlStatus::Aborted() : progress.failure);
    if (!inStrip) {
      TVlStatus s = begin();
      if (!s.ok())
        return fail(s);
    }
    TVlStatus s = TVlStatus::Ok();
    // Uncompressed bilevel rows need no preparation, since fax inversion never applies without a
    // fax code.
    if (o.compression == tiffcompression::None && o.kind == TTIFFStoredKind::bilevel) {
      // Stored as they are held: straight from the bitmap row.
      if (!stream.WriteAll(bm.RowPointer(y), rowBytes))
        s = TVlStatus::IoError("short write");
      if (!s.ok())
        return fail(s);
      progress.ReportRow(++progress.rowCounter);
      // With H = 1000 and rps = 300, strips close after rows 299, 599, 899 and 999; the last strip
      // holds 100 rows.
      if ((y + 1) % rps == 0 || y + 1 == H) {
        s = end();
        if (!s.ok())
          return fail(s);
      }
      continue;
    }
    PrepareRow(bm, y, o, row.data(), rowBytes);
    switch (o.compression) {
      case 1:
        if (!stream.WriteAll(row.data(), rowBytes))
          s = TVlStatus::IoError("short write");
        break;
      case 2:
        s = WriteMHRow(row.data(), W, stream, o.fillOrder, shortWrite);
        break;
      case 3:
        s = WriteT4Row(row.data(), W, stream, o.fillOrder, shortWrite, o.twoDimensional, reference, carriedBits,
                       carriedByte);
        break;
      case 4:
        s = WriteT6Row(row.data(), W, stream, o.fillOrder, shortWrite, reference, carriedBits, carriedByte);
        break;
      case 5:
        if (!o.lzwEncoder(row.data(), std::int32_t(rowBytes), stream, lzw))
          s = TVlStatus::IoError("short write");
        break;
      case 32773:
        s = PackBitsEncodeRow(row.data(), std::int32_t(rowBytes), stream);
        break;
      case 32946:
        s = zip->WriteRow(row.data(), std::int32_t(rowBytes));
        break;
      default:
        // JPEG codes also land here, because pages with JPEG compression are written by the JPEG
        // strip writers instead.
        s = TVlStatus::Unsupported("compression not written by this writer");
        break;
    }
    if (!s.ok())
      return fail(s);
    progress.ReportRow(++progress.rowCounter);
    if ((y + 1) % rps == 0 || y + 1 == H) {
      s = end();
      if (!s.ok())
        return fail(s);
    }
  }
  AddLongEntry(entries, tt::RowsPerStrip, std::uint32_t(std::min<std::int64_t>(rps, 0xFFFFFFFF)));
  // A single strip's offset and count fit inline in their entries. Several values are written to
  // the stream as arrays.
  if (offsets.size() == 1) {
    AddLongEntry(entries, tt::StripOffsets, offsets[0]);
    AddLongEntry(entries, tt::StripByteCounts, counts[0]);
  } else {
    AddLongArrayEntry(entries, stream, tt::StripOffsets, shortWrite, std::int32_t(offsets.size()), offsets.data());
    AddLongArrayEntry(entries, stream, tt::StripByteCounts, shortWrite, std::int32_t(counts.size()), counts.data());
  }
  return shortWrite ? TVlStatus::IoError("short write") : TVlStatus::Ok();
}

// ---------------------------------------------------------------------------------------------

std::int32_t WriteTIFF(TVlStream& real, bool insertMode, TVlBitmap* bitmap, ProgressRecord& progress,
                       TIOParamsVals& params) {
  // The same as the full overload, with no coded source, so the page is always encoded from the
  // bitmap.
  return WriteTIFF(real, insertMode, bitmap, progress, params, nullptr);
}

// Returns the page count that WriteTIFFPage reports. A failure is handed to progress.Fail rather
// than returned.
std::int32_t WriteTIFF(TVlStream& real, bool insertMode, TVlBitmap* bitmap, ProgressRecord& progress,
                       TIOParamsVals& params, const TTIFFCodedSource* coded) {
  std::int32_t pages = 0;
  const TVlStatus st = WriteTIFFPage(real, insertMode, bitmap, params, progress, pages, coded);
  if (!st)
    (void)progress.Fail(st);
  return pages;
}

// The page goes at the stream's current position (`base`). It either starts a new file with a
// header or joins an existing little-endian file. Data blocks and tag data are written first. The
// directory is then aligned and written, and the header or previous directory is patched to point
// at it.
TVlStatus WriteTIFFPage(TVlStream& real, bool insertMode, TVlBitmap* bitmap, TIOParamsVals& params,
                        ProgressRecord& progress, std::int32_t& pageCount, const TTIFFCodedSource* coded) {
  std::atomic<bool> shortWrite{false};  // raised by the entry builders
  const std::int64_t base = real.Position();
  TOffsetStream s(real, base);
  // Failures still set pageCount: 0 in insert mode, 1 for a new file whose header has already been
  // written.
  auto failed = [&](TVlStatus st, std::int32_t result) {
    pageCount = result;
    return st;
  };
  // A short write, or the user's stop (which the strip writer may not have met).
  auto interrupted = [&]() -> TVlStatus {
    if (shortWrite)
      return TVlStatus::IoError("short write");
    if (progress.Aborted())
      return progress.failure.ok() ? TVlStatus::Aborted() : progress.failure;
    return TVlStatus::Ok();
  };

  // Where the new directory is linked in.
  std::int64_t linkPosition = 4;  // relative to the header
  std::uint32_t nextOffset = 0;
  std::int32_t pages = 1;
  // In insert mode, the new directory takes the place of the directory whose index equals
  // tiffImageIndex. It is linked from that directory's link position and points on to it. With no
  // such index the page is appended after the last directory, and all new data go at the end of
  // the stream.
  if (insertMode) {
    std::uint8_t h[8];
    if (!s.Seek(0) || s.Read(h, 8) != 8 || h[0] != 'I' || h[1] != 'I')
      return failed(TVlStatus::BadData("insert mode needs a little-endian TIFF file"), 0);
    TTIFFHeader header;
    TVlStatus st = ReadTIFFHeader(real, base, header);
    if (!st.ok())
      return failed(st, 0);
    TTIFFChainWalker walk(real, base, true, header.firstOffset);
    const std::int32_t index = params.tiffImageIndex;
    bool found = false;
    while (walk.Next()) {
      if (!found && walk.Step().index == index) {
        linkPosition = walk.Step().linkPosition - base;
        nextOffset = walk.Step().offset;
        found = true;
      }
    }
    if (!found) {
      linkPosition = walk.EndLinkPosition() - base;
      nextOffset = 0;
    }
    pages = walk.Count() + 1;
    s.Seek(s.Size());
  } else {
    // 'II', 42, and a zero first-directory offset that is patched after the directory is written.
    const std::uint8_t placeholder[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    if (!WriteChecked(s, shortWrite, placeholder, 8))
      return failed(TVlStatus::IoError("short write"), 1);
  }

  TTIFFEntryList L;
  if (params.hasExif) {
    WriteExifTags(L, s, params, shortWrite);
  } else {
    AddStringEntry(L, s, tt::ImageDescription, shortWrite, params.tiffImageDescription);
    // Negative resolutions are written as 0.
    AddRationalEntry(L, s, tt::XResolution, shortWrite, 1, std::uint32_t(std::max(params.dpiX, 0)));
    AddRationalEntry(L, s, tt::YResolution, shortWrite, 1, std::uint32_t(std::max(params.dpiY, 0)));
    AddShortEntry(L, tt::ResolutionUnit, tiffresunit::Inch);
  }

  TTIFFPagePlan plan;
  if (coded) {
    // An unedited page: its coded blocks and coding tags as they are in its file.
    AddStringEntry(L, s, tt::DocumentName, shortWrite, params.tiffDocumentName);
    // The page's coded blocks and coding tags are copied as they are, without decoding.
    TVlStatus st = WriteTIFFCodedBlocks(s, *coded, L, shortWrite);
    if (st.ok())
      st = interrupted();
    if (!st.ok())
      return failed(st, insertMode ? 0 : 1);
  } else if (bitmap) {
    TVlStatus st = PlanTIFFPage(*bitmap, params, plan);
    if (!st.ok())
      return failed(st, insertMode ? 0 : 1);
    TTIFFWriteOptions& o = plan.options;
    o.progress = &progress;
    TVlBitmap& w = *plan.work;
    AddLongEntry(L, tt::ImageWidth, std::uint32_t(w.Width()));
    AddLongEntry(L, tt::ImageLength, std::uint32_t(w.Height()));
    // Array entries take the number of values less one, the same convention as the ColorMap,
    // PageNumber and YCbCrSubSampling calls.
    AddShortArrayEntry(L, s, tt::BitsPerSample, shortWrite, std::int32_t(plan.bitsPerSample.size()) - 1,
                       plan.bitsPerSample.data());
    AddShortEntry(L, tt::Compression, o.compression);
    AddShortEntry(L, tt::Photometric, plan.photometricValue);
    AddStringEntry(L, s, tt::DocumentName, shortWrite, params.tiffDocumentName);
    if (o.ccitt) {
      AddShortEntry(L, tt::FillOrder, std::uint16_t(o.fillOrder));
      AddShortEntry(L, tt::PlanarConfiguration, tiffplanar::Contig);
      AddShortEntry(L, tt::CleanFaxData, 0);
    }
    if (o.compression == tiffcompression::OldJPEG || o.compression == tiffcompression::JPEG) {
      TTIFFJpegWritten jw;
      st = o.compression == tiffcompression::JPEG ? WriteTIFFJpegStrip(s, w, params, progress, jw)
                                                  : WriteTIFFOldStyleJpeg(s, w, params, progress, jw);
      // JPEG pages are one strip of the whole height, and its end is checked against the 32-bit
      // reach like any strip.
      if (st.ok() && s.Position() > kMaxClassicOffset)
        st = TVlStatus::LimitExceeded("TIFF file would pass the 4 GiB reach of its 32-bit offsets");
      if (st.ok()) {
        AddLongEntry(L, tt::RowsPerStrip, std::uint32_t(w.Height()));
        AddLongEntry(L, tt::StripOffsets, std::uint32_t(jw.stripOffset));
        AddLongEntry(L, tt::StripByteCounts, std::uint32_t(jw.stripByteCount));
        if (o.compression == tiffcompression::OldJPEG) {
          AddShortEntry(L, tt::JPEGProc, 1);
          AddLongEntry(L, tt::JPEGInterchangeFormat, std::uint32_t(jw.interchangeFormat));
          AddLongEntry(L, tt::JPEGInterchangeFormatLength, std::uint32_t(jw.interchangeFormatLength));
          if (plan.photometricValue == tiffphotometric::YCbCr)  // gray or RGB data have no chroma to subsample
            AddShortArrayEntry(L, s, tt::YCbCrSubSampling, shortWrite, 1, jw.subsampling);
        }
      }
    } else {
      st = WriteTIFFStrips(s, w, L, progress, o);
    }
    // Catches short writes by the entry builders and a stop that came after the last row.
    if (st.ok())
      st = interrupted();
    if (!st.ok())
      return failed(st, insertMode ? 0 : 1);
    AddShortEntry(L, tt::SamplesPerPixel, std::uint16_t(o.samples));
    if (o.alpha)
      AddShortEntry(L, tt::ExtraSamples, 2);  // unassociated: the alpha plane is not premultiplied
    if (o.predictor)
      AddShortEntry(L, tt::Predictor, tiffpredictor::Horizontal);
    if (o.compression == tiffcompression::CCITTT4)
      AddLongEntry(L, tt::T4Options, o.twoDimensional ? 1 : 0);
    if (o.compression == tiffcompression::CCITTT6)
      AddLongEntry(L, tt::T6Options, 0);
    // The palette is written as three runs of n values: all reds, then all greens, then all blues.
    // Each 8-bit level is multiplied by 257, so 255 becomes 65535 and 128 becomes 32896. A 4-bit
    // page has 48 values.
    if (o.photometric == TTIFFPhotometricChoice::palette) {
      const std::size_t n = o.palette.size();
      std::vector<std::uint16_t> cm(3 * n);
      for (std::size_t i = 0; i < n; ++i) {
        cm[i] = std::uint16_t(o.palette[i].r * 257);
        cm[n + i] = std::uint16_t(o.palette[i].g * 257);
        cm[2 * n + i] = std::uint16_t(o.palette[i].b * 257);
      }
      AddShortArrayEntry(L, s, tt::ColorMap, shortWrite, std::int32_t(cm.size()) - 1, cm.data());
    }
  }
  AddStringEntry(L, s, tt::PageName, shortWrite, params.tiffPageName);
  // Positions are stored as rationals over 10000; 1.25 is stored as 12500/10000.
  if (params.tiffXPosition != 0)
    AddRationalEntry(L, s, tt::XPosition, shortWrite, 10000, ClampU32(double(params.tiffXPosition) * 10000.0));
  if (params.tiffYPosition != 0)
    AddRationalEntry(L, s, tt::YPosition, shortWrite, 10000, ClampU32(double(params.tiffYPosition) * 10000.0));
  AddLongEntry(L, tt::NewSubfileType, 0);
  // PageNumber is written when either value is given. A value below 0 is written as 0, and
  // anything above 65535 is capped.
  if (params.tiffPageNumber >= 0 || params.tiffPageCount >= 0) {
    std::uint16_t pn[2] = {std::uint16_t(std::clamp(params.tiffPageNumber, 0, 65535)),
                           std::uint16_t(std::clamp(params.tiffPageCount, 0, 65535))};
    AddShortArrayEntry(L, s, tt::PageNumber, shortWrite, 1, pn);
  }
  if (!params.iptcInfo.records.empty()) {
    std::vector<std::uint8_t> iptc = BuildIPTCBlock(params.iptcInfo);
    // The IPTC block is counted in 4-byte LONG units (type 4).
    AddDataEntry(L, s, tt::IPTC, 4, std::uint32_t(iptc.size() / 4), iptc.data(), shortWrite);
  }
  if (!params.xmpPacket.empty())
    AddDataEntry(L, s, tt::XMLPacket, 1, std::uint32_t(params.xmpPacket.size()), params.xmpPacket.data(), shortWrite);
  if (params.HasImagingAnnotations() && !params.imagingAnnotations().data.empty()) {
    const std::vector<std::uint8_t>& a = params.imagingAnnotations().data;
    AddDataEntry(L, s, tt::ImagingAnnotations, 1, std::uint32_t(a.size()), a.data(), shortWrite);
  }
  if (params.HasInputProfile() && !params.inputProfile().data.empty()) {
    const std::vector<std::uint8_t>& icc = params.inputProfile().data;
    // The ICC profile is written as UNDEFINED bytes (type 7).
    AddDataEntry(L, s, tt::ICCProfile, 7, std::uint32_t(icc.size()), icc.data(), shortWrite);
  }
  if (const TVlStatus st = interrupted(); !st.ok())
    return failed(st, insertMode ? 0 : 1);

  // The directory, then the link to it.
  const std::int64_t dir = AlignToWord(s, shortWrite);
  if (dir + 2 + 12 * std::int64_t(L.size()) + 4 > kMaxClassicOffset)
    return failed(TVlStatus::LimitExceeded("TIFF file would pass the 4 GiB reach of its 32-bit offsets"),
                  insertMode ? 0 : 1);
  // `nextOffset` is 0 for the last page, or in insert mode the offset of the directory the new
  // page now precedes.
  WriteDirectory(s, shortWrite, L, nextOffset);
  const std::int64_t endPos = s.Position();
  std::uint8_t link[4];
  // The link is patched only after the directory exists. The stream is then returned to the end,
  // so writing continues after this page.
  Put32(link, std::uint32_t(dir));
  if (!s.Seek(linkPosition) || !WriteChecked(s, shortWrite, link, 4) || !s.Seek(endPos) || shortWrite)
    return failed(TVlStatus::IoError("short write"), insertMode ? 0 : 1);
  pageCount = pages;
  return TVlStatus::Ok();
}
