// Strip and tile decoding of TIFF pages (see tiff_strips.h for the method).
#include "tiff/tiff_strips.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/ccitt.h"
#include "codecs/deflate.h"
#include "codecs/lzw.h"
#include "codecs/packbits.h"
#include "codecs/predictor.h"
#include "codecs/tiff_tags.h"
#include "imaging/bitops.h"
#include "imaging/limits.h"
#include "imaging/params.h"
#include "imaging/stream.h"
#include "tiff/tiff_jpeg.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Layout of a page: what the samples mean and how they reach the bitmap.

enum class TKind : std::uint8_t { bilevel, gray, palette, rgb, rgb555, cmyk, lab, ycbcr, jpeg };

// Covers the three fax codings, whose compression values are consecutive.
bool IsCCITT(int compression) {
  return compression >= tiffcompression::CCITTHuffman && compression <= tiffcompression::CCITTT6;
}
// Covers both old-style and new-style JPEG compression.
bool IsJPEG(int compression) {
  return compression == tiffcompression::OldJPEG || compression == tiffcompression::JPEG;
}
bool IsDeflate(int compression) {
  return compression == tiffcompression::AdobeDeflate || compression == tiffcompression::Deflate;
}

// Gives a message naming the coding for the known codes that the reader does not decode; any other
// code gets a generic message.
const char* CompressionReason(int c) {
  switch (c) {
    case 32771:
      return "unsupported compression: CCITT RLE with word alignment (32771)";
    case 32809:
      return "unsupported compression: ThunderScan (32809)";
    case 32908:
    case 32909:
      return "unsupported compression: Pixar (32908/32909)";
    case 34676:
      return "unsupported compression: SGILog (34676)";
    case 34677:
      return "unsupported compression: SGILog24 (34677)";
    case 34661:
      return "unsupported compression: JBIG (34661)";
    case 34712:
      return "unsupported compression: JPEG 2000 (34712)";
    case 34887:
      return "unsupported compression: LERC (34887)";
    case 34925:
      return "unsupported compression: LZMA (34925)";
    case 50000:
      return "unsupported compression: ZSTD (50000)";
    case 50001:
      return "unsupported compression: WebP (50001)";
    case 50002:
      return "unsupported compression: JPEG XL (50002)";
    case 32766:
      return "unsupported compression: NeXT 2-bit RLE (32766)";
    default:
      return "unsupported compression";
  }
}

// Returns the number of samples that carry colour for a photometric interpretation: 3 for RGB,
// YCbCr and CIELab, 4 for Separated, and 1 for gray, palette and the rest. Any samples beyond this
// count are extra samples, such as alpha.
int ColourSamples(int photometric) {
  switch (photometric) {
    case tiffphotometric::RGB:
    case tiffphotometric::YCbCr:
    case tiffphotometric::CIELab:
      return 3;
    case tiffphotometric::Separated:
      return 4;
    default:
      return 1;
  }
}

// BuildLayout derives this description of a page once, and the row converters read it for every
// row.
struct TLayout {
  TKind kind = TKind::gray;
  int spp = 1, bits = 8;
  int compression = 1;
  bool planar = false;
  int planes = 1;           // blocks per strip or tile
  int planeSamples = 1;     // samples in one plane row (spp contiguous, 1 planar)
  int hsub = 1, vsub = 1;   // YCbCr subsampling, 1 elsewhere
  int alphaIndex = -1;      // sample holding alpha, -1 none
  bool associated = false;  // the colour samples are premultiplied by alpha (ExtraSamples 1)
  bool invert = false;      // bilevel rows are inverted
  bool unpack = false;      // samples of < 8 bits are unpacked to one byte each
  bool swap16 = false;      // 16-bit samples to host order
  bool predictor = false;   // horizontal differencing to undo
  int grayShift = 8;        // 16-bit gray into 8 bits
  TVlPixelFormat target = vl24RGB;
  std::uint8_t map[256] = {};    // gray values (bits <= 8) to 8-bit output
  std::uint8_t scale[256] = {};  // other samples of < 8 bits to 8 bits (alpha)
};

// A level of `bits` bits scaled to 0..255, rounded (exact for 1, 2, 4 and 8 bits).
int ScaleLevel(int v, int bits) {
  // For example, with 4 bits the maximum is 15, so level 7 gives (1785 + 7) / 15 = 119 and level
  // 15 gives 255.
  int max = (1 << bits) - 1;
  return (v * 255 + max / 2) / max;
}

// Checks that the page can be decoded and fills L. Each refusal returns BadData for inconsistent
// tags or Unsupported for valid ones the reader does not handle.
TVlStatus BuildLayout(const TTIFFVars& v, TLayout& L) {
  // Resets every field, so nothing is left over from an earlier page.
  L = TLayout{};
  L.spp = v.samplesPerPixel;
  L.bits = v.bitsPerSample;
  L.compression = v.compression;
  const int ph = v.photometric;
  const int c = v.compression;
  // A planar page with a single sample is stored just like a contiguous one, so it is treated as
  // contiguous.
  L.planar = v.planarConfig == tiffplanar::Separate && v.samplesPerPixel > 1;
  L.planes = L.planar ? L.spp : 1;
  L.planeSamples = L.planar ? 1 : L.spp;

  if (L.spp < 1 || L.spp > 64)
    return TVlStatus::BadData("samples per pixel outside 1..64");
  if (L.bits < 1 || L.bits > 64)
    return TVlStatus::BadData("bits per sample outside 1..64");
  if (v.planarConfig != tiffplanar::Contig && v.planarConfig != tiffplanar::Separate)
    return TVlStatus::BadData("planar configuration other than 1 or 2");

  // Only these codings are decoded; any other code is refused with a message naming it where one
  // is known.
  switch (c) {
    case tiffcompression::None:
    case tiffcompression::CCITTHuffman:
    case tiffcompression::CCITTT4:
    case tiffcompression::CCITTT6:
    case tiffcompression::LZW:
    case tiffcompression::OldJPEG:
    case tiffcompression::JPEG:
    case tiffcompression::AdobeDeflate:
    case tiffcompression::PackBits:
    case tiffcompression::Deflate:
      break;
    default:
      return TVlStatus::Unsupported(CompressionReason(c));
  }
  if (v.sampleFormat == tiffsampleformat::Float)
    return TVlStatus::Unsupported("floating-point samples are not supported");
  if (v.sampleFormat == tiffsampleformat::ComplexInt || v.sampleFormat == tiffsampleformat::ComplexFloat)
    return TVlStatus::Unsupported("complex samples are not supported");

  // The fax codings can only describe single 1-bit samples.
  if (IsCCITT(c) && (L.bits != 1 || L.spp != 1))
    return TVlStatus::BadData("CCITT compression on a page that is not 1 sample of 1 bit");

  // JPEG pages return from this branch, so they never reach the predictor, unpacking or alpha
  // setup below, which the JPEG reader takes care of itself.
  if (IsJPEG(c)) {
    if (L.bits != 8)
      return TVlStatus::Unsupported("JPEG pages of other than 8 bits per sample");
    switch (ph) {
      case tiffphotometric::WhiteIsZero:
      case tiffphotometric::BlackIsZero:
      case tiffphotometric::RGB:
      case tiffphotometric::Separated:
      case tiffphotometric::YCbCr:
        break;
      default:
        return TVlStatus::Unsupported("JPEG page with an unsupported photometric interpretation");
    }
    if (ph == tiffphotometric::Separated && L.spp < 4)
      return TVlStatus::BadData("separated JPEG page with fewer than 4 samples");
    // A planar JPEG page needs one of the three colour models and at least as many samples as that
    // model has colours.
    if (L.planar && ((ph != tiffphotometric::RGB && ph != tiffphotometric::Separated && ph != tiffphotometric::YCbCr) ||
                     L.spp < ColourSamples(ph)))
      return TVlStatus::Unsupported("planar JPEG pages other than RGB, CMYK or YCbCr");
    // Planar YCbCr JPEG chroma planes may be stored subsampled, so the factors are clamped to 1..4
    // rather than refused.
    if (L.planar && ph == tiffphotometric::YCbCr) {
      L.hsub = std::clamp(v.ycbcrSubsampling[0], 1, 4);
      L.vsub = std::clamp(v.ycbcrSubsampling[1], 1, 4);
    }
    L.kind = TKind::jpeg;
    L.target = vl24RGB;
    // Native output is kept only for single-sample gray and for CMYK; every other JPEG page
    // becomes 24-bit colour.
    if (v.nativePixelFormat && (ph == tiffphotometric::WhiteIsZero || ph == tiffphotometric::BlackIsZero) && L.spp == 1)
      L.target = vl8g;
    else if (v.nativePixelFormat && ph == tiffphotometric::Separated)
      L.target = vlCMYK;
    return TVlStatus::Ok();
  }

  const bool bitsOk8 = L.bits <= 8;
  switch (ph) {
    case tiffphotometric::WhiteIsZero:
    case tiffphotometric::BlackIsZero:
      // Inverts for WhiteIsZero data that are not fax-coded and for BlackIsZero data that are
      // fax-coded; the other two cases are copied as they are.
      if (L.bits == 1) {
        if (L.spp != 1)
          return TVlStatus::Unsupported("bilevel pages with extra samples");
        L.kind = TKind::bilevel;
        // Fax decoders deliver 1 bits for white whatever the photometric; stored bits are
        // 1 = white for BlackIsZero only.
        L.invert = (ph == tiffphotometric::WhiteIsZero) != IsCCITT(c);
        break;
      }
      // Gray pages may have 2 to 8 bits or exactly 16 bits per sample.
      if (!bitsOk8 && L.bits != 16)
        return TVlStatus::Unsupported("gray samples of 9 to 15 or more than 16 bits are not supported");
      L.kind = TKind::gray;
      break;
    case tiffphotometric::RGB:
      // A single 16-bit RGB sample is read as a packed 5-5-5 pixel.
      if (L.spp == 1 && L.bits == 16) {
        L.kind = TKind::rgb555;
        break;
      }
      if (L.spp < 3)
        return TVlStatus::BadData("RGB page with fewer than 3 samples");
      if (L.bits != 8 && L.bits != 16)
        return TVlStatus::Unsupported("RGB samples of other than 8 or 16 bits are not supported");
      L.kind = TKind::rgb;
      break;
    case tiffphotometric::Palette:
      if (!bitsOk8)
        return TVlStatus::Unsupported("palette pages of more than 8 bits are not supported");
      // Needs one colour map entry per possible index: a 4-bit page needs exactly 16 entries.
      if (v.colorMap.size() != (std::size_t(1) << L.bits))
        return TVlStatus::BadData("palette page without a ColorMap of 3 x 2^bits values");
      L.kind = TKind::palette;
      break;
    case tiffphotometric::Separated:
      if (L.spp < 4)
        return TVlStatus::Unsupported("separated pages with fewer than 4 inks are not supported");
      if (L.bits != 8 && L.bits != 16)
        return TVlStatus::Unsupported("separated samples of other than 8 or 16 bits are not supported");
      L.kind = TKind::cmyk;
      break;
    case tiffphotometric::YCbCr:
      if (L.spp != 3 || L.bits != 8)
        return TVlStatus::Unsupported("YCbCr pages other than 3 samples of 8 bits are not supported");
      // A planar YCbCr page with the horizontal predictor is refused for the codings that would
      // undo it.
      if (L.planar && v.predictor == tiffpredictor::Horizontal && (c == tiffcompression::LZW || IsDeflate(c)))
        return TVlStatus::Unsupported("horizontal predictor on planar YCbCr data");
      L.hsub = v.ycbcrSubsampling[0];
      L.vsub = v.ycbcrSubsampling[1];
      // Each factor must be 1, 2 or 4, with the vertical one no larger than the horizontal one: 2
      // x 1 is accepted, 1 x 2 is refused.
      if ((L.hsub != 1 && L.hsub != 2 && L.hsub != 4) || (L.vsub != 1 && L.vsub != 2 && L.vsub != 4) || L.vsub > L.hsub)
        return TVlStatus::BadData("YCbCr subsampling outside 1, 2, 4 with vertical <= horizontal");
      L.kind = TKind::ycbcr;
      break;
    case tiffphotometric::CIELab:
      if (L.spp < 3 || L.bits != 8)
        return TVlStatus::Unsupported("CIE L*a*b* pages other than 8-bit samples are not supported");
      L.kind = TKind::lab;
      break;
    case tiffphotometric::TransparencyMask:
      return TVlStatus::Unsupported("transparency mask pages are not supported");
    case tiffphotometric::ICCLab:
    case tiffphotometric::ITULab:
      return TVlStatus::Unsupported("ICC and ITU L*a*b* pages are not supported");
    case tiffphotometric::CFA:
      return TVlStatus::Unsupported("colour filter array (raw) pages are not supported");
    case tiffphotometric::LogL:
    case tiffphotometric::LogLuv:
      return TVlStatus::Unsupported("SGI LogL and LogLuv pages are not supported");
    case tiffphotometric::LinearRaw:
      return TVlStatus::Unsupported("linear raw pages are not supported");
    default:
      return TVlStatus::Unsupported("unknown photometric interpretation");
  }

  // A subsampled contiguous YCbCr page stores its samples in blocks rather than pixel rows, so
  // horizontal differencing is refused for it as well.
  if (L.kind == TKind::ycbcr && (L.hsub > 1 || L.vsub > 1) && v.predictor == tiffpredictor::Horizontal &&
      (c == tiffcompression::LZW || IsDeflate(c)))
    return TVlStatus::Unsupported("horizontal predictor on subsampled YCbCr data");
  // The predictor is only examined for LZW and Deflate data; with the other codings it is ignored.
  if (c == tiffcompression::LZW || IsDeflate(c)) {
    if (v.predictor == tiffpredictor::Horizontal) {
      if (L.bits != 8 && L.bits != 16)
        return TVlStatus::Unsupported("horizontal predictor with samples of other than 8 or 16 bits");
      L.predictor = true;
    } else if (v.predictor == tiffpredictor::FloatingPoint) {
      return TVlStatus::Unsupported("floating-point predictor");
    } else if (v.predictor != tiffpredictor::None) {
      return TVlStatus::BadData("unknown predictor");
    }
  }

  // Samples below 8 bits are widened to a byte each, except bilevel rows, which PutBits copies bit
  // for bit.
  L.unpack = L.bits < 8 && L.kind != TKind::bilevel;
  // 16-bit samples of a big-endian file are swapped before use.
  L.swap16 = L.bits == 16 && !v.littleEndian;
  // For files whose Software tag begins with this string, 16-bit gray is shifted by 4 instead of
  // 8, so a value of 0x0FFF maps to 255.
  if (L.kind == TKind::gray && L.bits == 16 && v.software.compare(0, 15, "Look@Molli v1.1") == 0)
    L.grayShift = 4;

  // Alpha is the first sample after the colour samples. Premultiplied values are undone only for
  // 8-bit gray, RGB and CMYK.
  if (TIFFPageHasAlpha(v)) {
    L.alphaIndex = ColourSamples(ph);
    L.associated =
        v.extraSamples == 1 && L.bits == 8 && (L.kind == TKind::gray || L.kind == TKind::rgb || L.kind == TKind::cmyk);
  }

  // Builds the lookup tables for samples of up to 8 bits. For example, 2-bit WhiteIsZero gives
  // map[0] = 255, map[3] = 0 and scale[1] = 85.
  if (L.bits <= 8) {
    int max = (1 << L.bits) - 1;
    for (int i = 0; i <= max; ++i) {
      L.scale[i] = std::uint8_t(ScaleLevel(i, L.bits));
      L.map[i] = std::uint8_t(ScaleLevel(ph == tiffphotometric::WhiteIsZero ? max - i : i, L.bits));
    }
  }

  // Target pixel format.
  const bool native = v.nativePixelFormat;
  // Without nativePixelFormat, every non-bilevel page becomes 24-bit colour. With it, the formats
  // that match the samples are kept.
  L.target = vl24RGB;
  if (L.kind == TKind::bilevel)
    L.target = vl1g;
  else if (native && L.spp == 1 && L.bits == 8 && L.kind == TKind::palette)
    L.target = vl8p;
  else if (native && L.spp == 1 && L.bits == 8 && L.kind == TKind::gray)
    L.target = vl8g;
  else if (native && L.spp == 1 && L.bits == 16 && L.kind == TKind::gray)
    L.target = vl16g;
  else if (native && L.kind == TKind::cmyk && (L.bits == 8 || L.spp == 4))
    L.target = vlCMYK;
  else if (native && L.kind == TKind::rgb && L.spp == 3 && L.bits == 16)
    L.target = vlRGB48;
  return TVlStatus::Ok();
}

// ---------------------------------------------------------------------------------------------
// Colour conversions.

inline std::uint8_t Clamp255(int v) {
  return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Rounded to the nearest level (values below -0.5 clamp to 0 either way).
inline void YCbCrToBGR(int y, int cb, int cr, std::uint8_t* d) {
  // Uses the full-range YCbCr-to-RGB coefficients that JPEG uses, and writes the result in B, G, R
  // order.
  double r = y + 1.402 * (cr - 128);
  double g = y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128);
  double b = y + 1.772 * (cb - 128);
  d[0] = Clamp255(int(b + 0.5));
  d[1] = Clamp255(int(g + 0.5));
  d[2] = Clamp255(int(r + 0.5));
}

// Premultiplied 8-bit colour samples (and inks) of one row back to straight values:
// c * 255 / a, rounded and capped (a colour above its alpha is no valid premultiplied value).
// A pixel of alpha 0 keeps 0.
void Unpremultiply(std::uint8_t* s, std::int32_t n, int spp, int alphaIndex) {
  // Only the samples before the alpha sample are rescaled. For example, c = 64 with a = 128 gives
  // (16320 + 64) / 128 = 128.
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint8_t* p = s + std::int64_t(i) * spp;
    const unsigned a = p[alphaIndex];
    if (a == 0 || a == 255)
      continue;
    for (int k = 0; k < alphaIndex; ++k) p[k] = std::uint8_t(std::min(255u, (p[k] * 255u + a / 2) / a));
  }
}

// Uses a plain conversion without colour management. C = M = Y = 0 with K = 128 gives kk = 127,
// and each channel becomes 255 * 127 / 255 = 127.
inline void CMYKToBGR(int c, int m, int y, int k, std::uint8_t* d) {
  // Inverted inks: c' = 255 - C ...
  int kk = 255 - k;
  d[0] = std::uint8_t((255 - y) * kk / 255);
  d[1] = std::uint8_t((255 - m) * kk / 255);
  d[2] = std::uint8_t((255 - c) * kk / 255);
}

// Inverts the CIE L*a*b* companding function f, using the linear part below the threshold.
double LabFInverse(double t) {
  double c = t * t * t;
  return c > 0.008856 ? c : (t - 16.0 / 116.0) / 7.787;
}

// Applies the sRGB transfer curve to a linear value in 0..1.
double SRGBCompand(double c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// Scales L from 0..255 to 0..100, reads a and b as signed bytes, goes to XYZ with the D65 white
// point and then to linear sRGB. L8 = 255 with a = b = 0 gives white.
void LabToBGR(int L8, int a8, int b8, std::uint8_t* d) {
  double L = L8 * 100.0 / 255.0;
  double a = static_cast<std::int8_t>(a8);
  double b = static_cast<std::int8_t>(b8);
  double fy = (L + 16.0) / 116.0;
  double fx = fy + a / 500.0;
  double fz = fy - b / 200.0;
  double X = LabFInverse(fx) * 0.95047;
  double Y = LabFInverse(fy);
  double Z = LabFInverse(fz) * 1.08883;
  double R = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
  double G = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
  double B = 0.0557 * X - 0.204 * Y + 1.057 * Z;
  auto out = [](double c) {
    // Negative values are set to 0 before companding, and values are capped at 300 before the int
    // conversion so that very large results stay in range before clamping.
    double v = std::nearbyint(SRGBCompand(c < 0 ? 0 : c) * 255.0);
    return Clamp255(int(v > 300 ? 300 : v));
  };
  d[0] = out(B);
  d[1] = out(G);
  d[2] = out(R);
}

// Reads a 16-bit sample with the low byte first.
inline std::uint16_t U16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | p[1] << 8);
}

// ---------------------------------------------------------------------------------------------
// Sample helpers.

// Unpacks `count` samples of `bits` bits (most significant first) into one byte each.
void UnpackSamples(const std::uint8_t* src, std::uint8_t* dst, std::int64_t count, int bits) {
  // In the 4-bit path, two samples come from each byte, high nibble first. An odd count takes the
  // high nibble of the last byte.
  if (bits == 4) {
    std::int64_t i = 0;
    for (; i + 1 < count; i += 2) {
      std::uint8_t b = *src++;
      dst[i] = b >> 4;
      dst[i + 1] = b & 15;
    }
    if (i < count)
      dst[i] = *src >> 4;
    return;
  }
  if (bits == 1) {
    for (std::int64_t i = 0; i < count; ++i) dst[i] = (src[i >> 3] >> (7 - (i & 7))) & 1;
    return;
  }
  // The general path handles other depths (2, 3, 5, 6, 7) through a bit accumulator. For example,
  // 2-bit samples in the byte 11100100 give 3, 2, 1, 0. Bits shifted out at the top do not matter,
  // because the mask keeps only the low bits.
  std::uint32_t acc = 0;
  int have = 0;
  const std::uint32_t mask = (1u << bits) - 1;
  for (std::int64_t i = 0; i < count; ++i) {
    while (have < bits) {
      acc = (acc << 8) | *src++;
      have += 8;
    }
    have -= bits;
    dst[i] = std::uint8_t((acc >> have) & mask);
  }
}

// Copies n bits from src (from bit 0) into dst at bit dx, optionally inverted.
void PutBits(std::uint8_t* dst, std::int64_t dx, const std::uint8_t* src, std::int64_t n, bool invert) {
  // A zero or negative count writes nothing.
  if (n <= 0)
    return;
  // When the destination starts on a byte, whole bytes are copied (inverted 8 at a time where
  // needed). The remaining bits are merged under a mask that keeps the destination's other bits: 3
  // remaining bits give the mask 0xE0.
  if ((dx & 7) == 0) {
    std::uint8_t* d = dst + (dx >> 3);
    std::int64_t whole = n >> 3;
    if (invert) {
      std::int64_t i = 0;
      for (; i + 8 <= whole; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, src + i, 8);
        w = ~w;
        std::memcpy(d + i, &w, 8);
      }
      for (; i < whole; ++i) d[i] = std::uint8_t(~src[i]);
    } else {
      std::memcpy(d, src, std::size_t(whole));
    }
    int rest = int(n & 7);
    if (rest) {
      std::uint8_t m = std::uint8_t(0xFF00 >> rest);
      std::uint8_t s = invert ? std::uint8_t(~src[whole]) : src[whole];
      d[whole] = std::uint8_t((d[whole] & ~m) | (s & m));
    }
    return;
  }
  // An unaligned start is copied bit by bit.
  for (std::int64_t i = 0; i < n; ++i) {
    bool b = VlGetBit(src, i);
    VlSetBit(dst, dx + i, invert ? !b : b);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public helpers.

bool TIFFPageHasAlpha(const TTIFFVars& v) {
  // When alpha is to be ignored, no page is reported as having it.
  if (v.ignoreAlpha)
    return false;
  // For JPEG pages, alpha is reported only for 4-sample, 8-bit, contiguous RGB with new-style
  // JPEG.
  if (IsJPEG(v.compression))  // JPEG data carry alpha as a fourth component of RGB only
    return v.compression == tiffcompression::JPEG && v.photometric == tiffphotometric::RGB && v.samplesPerPixel == 4 &&
           v.bitsPerSample == 8 && v.planarConfig != tiffplanar::Separate;
  const int ph = v.photometric;
  if (ph != tiffphotometric::WhiteIsZero && ph != tiffphotometric::BlackIsZero && ph != tiffphotometric::RGB &&
      ph != tiffphotometric::Palette && ph != tiffphotometric::Separated && ph != tiffphotometric::CIELab)
    return false;
  // With no samples beyond the colour ones, there is no extra sample to hold alpha.
  if (v.samplesPerPixel <= ColourSamples(ph))
    return false;
  // A 1-bit page other than palette has no alpha.
  if (v.bitsPerSample == 1 && ph != tiffphotometric::Palette)
    return false;
  // ExtraSamples values 1 and 2 mark alpha explicitly.
  if (v.extraSamples == 1 || v.extraSamples == 2)
    return true;
  // A fourth RGB sample, or a second sample of 8-bit gray, is taken as alpha even without
  // ExtraSamples saying so.
  if (ph == tiffphotometric::RGB && v.samplesPerPixel == 4)
    return true;
  return (ph == tiffphotometric::WhiteIsZero || ph == tiffphotometric::BlackIsZero) && v.samplesPerPixel == 2 &&
         v.bitsPerSample == 8;
}

// Reports whether the page can be decoded. On failure the target format is vlNone.
TVlStatus CheckTIFFLayout(const TTIFFVars& vars, TVlPixelFormat& target) {
  TLayout L;
  TVlStatus st = BuildLayout(vars, L);
  target = st.ok() ? L.target : vlNone;
  return st;
}

// Converts one row of pixels into 3-byte B, G, R.
void ConvertRowToBGR(const std::uint8_t* s, TVlRowLayout layout, std::uint8_t* d, const TIOParamsVals*,
                     std::int32_t pixels) {
  switch (layout) {
    // These inks are stored inverted, so the fourth sample scales the others directly: s[0] = 255
    // with s[3] = 255 gives 255 in the red byte.
    case TVlRowLayout::cmykInverted:
      for (std::int32_t i = 0; i < pixels; ++i, s += 4, d += 3) {
        d[0] = std::uint8_t(s[2] * s[3] / 255);
        d[1] = std::uint8_t(s[1] * s[3] / 255);
        d[2] = std::uint8_t(s[0] * s[3] / 255);
      }
      break;
    case TVlRowLayout::ycbcr:
      for (std::int32_t i = 0; i < pixels; ++i, s += 3, d += 3) YCbCrToBGR(s[0], s[1], s[2], d);
      break;
    case TVlRowLayout::cieLab:
      for (std::int32_t i = 0; i < pixels; ++i, s += 3, d += 3) LabToBGR(s[0], s[1], s[2], d);
      break;
    // Keeps the high byte of each low-byte-first 16-bit sample.
    case TVlRowLayout::rgb48:
      for (std::int32_t i = 0; i < pixels; ++i, s += 6, d += 3) {
        d[0] = s[5];
        d[1] = s[3];
        d[2] = s[1];
      }
      break;
  }
}

// A call with null data and zero lengths is how the LZW state is handed back to the decoder.
TTIFFRowState::~TTIFFRowState() {
  if (lzw && lzwState)
    lzw(nullptr, 0, 0, lzwState);
}

namespace {

// DecodeRow without the copy: `out` points at the row, in `row` or (uncompressed, LZW and
// Deflate data) in the codec's own memory, valid until the next call.
TVlStatus DecodeRowInPlace(TTIFFRowState& st, std::uint8_t* row, std::int64_t rowLength, std::int32_t width,
                           std::int64_t rowsInBlock, const TTIFFVars& vars, bool& produced, const std::uint8_t*& out) {
  // Leaves produced false with an Ok status when the data end before a whole row. Callers then
  // stop and keep the rows made so far.
  produced = false;
  out = row;
  const std::uint8_t* data = st.data;
  const std::size_t length = st.length;
  // Fill order 2 is passed to the fax decoders, which read LSBFirst bytes themselves; other
  // codings get bit-reversed copies from their callers.
  const int fo = vars.fillOrder == tifffillorder::LSBFirst ? 2 : 1;
  switch (vars.compression) {
    case tiffcompression::None:
      // A partial last row of uncompressed data is dropped. Otherwise out points straight into the
      // data, with no copy.
      if (st.cursor + std::uint64_t(rowLength) > length)
        return TVlStatus::Ok();
      out = data + st.cursor;
      st.cursor += std::size_t(rowLength);
      break;
    case tiffcompression::CCITTHuffman: {
      if (st.cursor >= length)
        return TVlStatus::Ok();
      // The cursor moves by at least one byte, so a row that decodes nothing cannot stall the
      // loop.
      std::size_t used = DecodeMHRowAligned(row, data + st.cursor, width, fo, length - st.cursor);
      st.cursor += used ? used : 1;
      break;
    }
    case tiffcompression::CCITTT4:
      if (st.bitPosition >= std::int64_t(length) * 8)
        return TVlStatus::Ok();
      // Bit value 1 of T4Options selects 2-D coding. The reference row carries the previous row
      // from one call to the next.
      if (vars.t4Options & 1)
        st.bitPosition = Decode2DRow(row, data, length, true, fo, st.bitPosition, st.referenceRow.data(), width);
      else
        st.bitPosition = DecodeMHRow(row, data, length, fo, st.bitPosition, width);
      break;
    case tiffcompression::CCITTT6:
      if (st.bitPosition >= std::int64_t(length) * 8)
        return TVlStatus::Ok();
      // T6 rows are always 2-D, so the reference row carries over from row to row.
      st.bitPosition =
          Decode2DRow(row, data, length, (vars.t4Options & 4) != 0, fo, st.bitPosition, st.referenceRow.data(), width);
      break;
    case tiffcompression::LZW: {
      if (!st.lzw)
        return TVlStatus::Unsupported("no LZW decoder");
      // Returns a row in the decoder's own memory, or null on an error or at the end of the data.
      const std::uint8_t* p = st.lzw(data, length, std::int32_t(rowLength), st.lzwState);
      if (!p) {
        TVlStatus why = st.lzw == &TIFFLzwDecode ? LzwDecodeStatus(st.lzwState)
                                                 : TVlStatus::BadData("LZW decoder reported an error");
        // A truncated stream keeps the rows already decoded.
        if (why.code == TVlStatusCode::truncated)
          return TVlStatus::Ok();
        return why.ok() ? TVlStatus::BadData("LZW decoder reported an error") : why;
      }
      out = p;
      break;
    }
    case tiffcompression::AdobeDeflate:
    case tiffcompression::Deflate: {
      // The whole block is inflated once, on its first row, to at most rowLength x rowsInBlock
      // bytes. A size limit fails at once, while damaged data are reported only after the rows
      // inflated before the damage have been used.
      if (!st.inflatedDone) {
        st.inflatedDone = true;
        auto expected = CheckedMul(rowLength, rowsInBlock);
        if (!expected)
          return TVlStatus::LimitExceeded("strip too large");
        st.deflateStatus = InflateStrip(data, length, std::size_t(*expected), st.inflated);
        if (st.deflateStatus.code == TVlStatusCode::limitExceeded)
          return st.deflateStatus;
      }
      if (st.cursor + std::uint64_t(rowLength) > st.inflated.size()) {
        if (st.deflateStatus.code == TVlStatusCode::badData)
          return st.deflateStatus;
        return TVlStatus::Ok();
      }
      out = st.inflated.data() + st.cursor;
      st.cursor += std::size_t(rowLength);
      break;
    }
    case tiffcompression::PackBits: {
      if (st.cursor >= length)
        return TVlStatus::Ok();
      // PackBits data that end inside a row end the block quietly.
      TVlStatus s = PackBitsDecodeRow(data, length, st.cursor, row, std::int32_t(rowLength));
      if (!s.ok())
        return TVlStatus::Ok();  // the strip ended inside the row: keep the rows before it
      break;
    }
    default:
      return TVlStatus::Unsupported(CompressionReason(vars.compression));
  }
  produced = true;
  return TVlStatus::Ok();
}

}  // namespace

// Copies into row only when the decoder returned a pointer elsewhere.
TVlStatus DecodeRow(TTIFFRowState& st, std::uint8_t* row, std::int64_t rowLength, std::int32_t width,
                    std::int64_t rowsInBlock, const TTIFFVars& vars, bool& produced) {
  const std::uint8_t* out = row;
  VL_TRY(DecodeRowInPlace(st, row, rowLength, width, rowsInBlock, vars, produced, out));
  if (produced && out != row)
    std::memcpy(row, out, std::size_t(rowLength));
  return TVlStatus::Ok();
}

// ---------------------------------------------------------------------------------------------
// The page decoder: the layout and the buffers reused from strip to strip.

namespace {

// Decodes the strips or tiles of one page into a bitmap, and its alpha mask when there is one.
// Init must succeed before Decode is called; the row buffers are kept between blocks so they are
// not reallocated for each block.
class TPageDecoder {
 public:
  TPageDecoder(TTIFFVars& vars, TVlBitmap& bitmap, ProgressRecord& progress) : v_(vars), bm_(bitmap), pr_(progress) {}

  TVlStatus Init() {
    VL_TRY(BuildLayout(v_, L_));
    // JPEG blocks are exempt because the JPEG reader writes the bitmap in its own format.
    if (bm_.PixelFormat() != L_.target && L_.kind != TKind::jpeg)
      return TVlStatus::BadData("bitmap format does not match the page");
    if (bm_.Width() != v_.imageWidth || bm_.Height() != v_.imageLength)
      return TVlStatus::BadData("bitmap size does not match the page");
    if (v_.alpha && (v_.alpha->Width() != v_.imageWidth || v_.alpha->Height() != v_.imageLength))
      return TVlStatus::BadData("alpha mask size does not match the page");
    return TVlStatus::Ok();
  }

  const TLayout& Layout() const { return L_; }

  // Rows written so far are recorded when TrackRows() was called; FillUntouchedRows() then
  // paints the others white (palette index 0), so a page whose strips end early or are missing
  // shows white there instead of leftover memory.
  void TrackRows() { done_.assign(std::size_t(v_.imageLength), 0); }
  // The page is a single strip or tile (the JPEG reader then reports progress itself).
  void SetSingleBlock(bool single) { singleBlock_ = single; }
  void FillUntouchedRows() {
    if (done_.empty())
      return;
    // Untouched rows get palette index 0 in vl8p bitmaps and 0xFF bytes in all others. done_ is
    // cleared afterwards, so a second call does nothing.
    const int fill = bm_.PixelFormat() == vl8p ? 0 : 0xFF;
    for (std::int32_t y = 0; y < v_.imageLength; ++y)
      if (!done_[std::size_t(y)]) {
        std::uint8_t* d = bm_.RowPointer(y);
        if (d)
          std::memset(d, fill, std::size_t(bm_.RowLength()));
      }
    done_.clear();
  }

  TVlStatus Decode(std::int32_t firstRow, std::int32_t rows, std::int32_t width, const TTIFFBlock* blocks,
                   std::int32_t firstColumn);

 private:
  TVlStatus DecodeJPEGBlock(std::int32_t firstRow, std::int32_t rows, std::int32_t width, const TTIFFBlock& b,
                            std::int32_t firstColumn);
  TVlStatus DecodePlanarJPEG(std::int32_t firstRow, std::int32_t rows, std::int32_t width, const TTIFFBlock* blocks,
                             std::int32_t firstColumn);
  TVlStatus DecodePlanarYCbCr(std::int32_t firstRow, std::int32_t rows, std::int32_t width, const TTIFFBlock* blocks,
                              std::int32_t firstColumn);
  // One plane of a strip or tile decompressed whole, in rows of `rowLength` bytes, at most
  // `maxRows` of them (fewer when the data end first).
  TVlStatus DecodePlane(const TTIFFBlock& block, std::int64_t rowLength, std::int64_t maxRows,
                        std::vector<std::uint8_t>& out);
  // Rows firstRow .. firstRow + outRows - 1 (n pixels from firstColumn) from whole planes: plane p
  // is planeWidth[p] samples a row, each sample covering fx[p] x fy[p] pixels.
  void ComposePlanes(const std::uint8_t* const* planes, const std::int64_t* planeWidth, const int* fx, const int* fy,
                     std::int32_t firstRow, std::int32_t outRows, std::int32_t firstColumn, std::int32_t n);
  void ConvertUnit(const std::uint8_t* s, std::int32_t y, std::int32_t x0, std::int32_t n);
  void ConvertYCbCrUnit(const std::uint8_t* s, std::int32_t y, std::int32_t x0, std::int32_t n, std::int32_t width);
  void PutAlpha(std::int32_t y, std::int32_t x0, const std::uint8_t* s, std::int32_t n);

  TTIFFVars& v_;
  TVlBitmap& bm_;
  ProgressRecord& pr_;
  TLayout L_;
  // Per-plane decoded rows and their unpacked forms, the planes interleaved into pixels, and one
  // row of converted YCbCr output.
  std::vector<std::vector<std::uint8_t>> planeRows_, unpacked_;
  std::vector<std::uint8_t> interleaved_, bgr_;
  std::vector<std::uint8_t> done_;
  bool singleBlock_ = false;
  std::vector<std::uint8_t> straight_;  // a row of premultiplied samples made straight

  // Rows outside the page are ignored; for example, the last YCbCr unit can reach below the page.
  void MarkRow(std::int64_t y) {
    if (!done_.empty() && y >= 0 && y < std::int64_t(done_.size()))
      done_[std::size_t(y)] = 1;
  }
};

// Takes the high byte of 16-bit alpha and scales alpha below 8 bits. The mask's full flag is only
// ever cleared here, never set.
void TPageDecoder::PutAlpha(std::int32_t y, std::int32_t x0, const std::uint8_t* s, std::int32_t n) {
  if (L_.alphaIndex < 0 || !v_.alpha)
    return;
  std::uint8_t* a = v_.alpha->RowPointer(y) + x0;
  const int spp = L_.spp;
  const int ai = L_.alphaIndex;
  bool opaque = true;
  if (L_.bits == 16) {
    for (std::int32_t i = 0; i < n; ++i) {
      a[i] = s[(std::int64_t(i) * spp + ai) * 2 + 1];
      opaque &= a[i] == 255;
    }
  } else {
    for (std::int32_t i = 0; i < n; ++i) {
      a[i] = L_.bits == 8 ? s[std::int64_t(i) * spp + ai] : L_.scale[s[std::int64_t(i) * spp + ai]];
      opaque &= a[i] == 255;
    }
  }
  if (!opaque)
    v_.alpha->full = false;
}

// One row of samples (unpacked, host order, interleaved) of the strip or tile, pixels
// 0 .. n-1 of which land at columns x0 .. x0 + n - 1 of row y.
void TPageDecoder::ConvertUnit(const std::uint8_t* s, std::int32_t y, std::int32_t x0, std::int32_t n) {
  // Rows without a pointer are skipped.
  std::uint8_t* d = bm_.RowPointer(y);
  if (!d)
    return;
  const int spp = L_.spp;
  // Works on a copy, because s may point into the block data or into the codec's memory, which
  // must stay unchanged.
  if (L_.associated) {
    straight_.assign(s, s + std::size_t(n) * std::size_t(spp));
    Unpremultiply(straight_.data(), n, spp, L_.alphaIndex);
    s = straight_.data();
  }
  switch (L_.kind) {
    case TKind::bilevel:
      // Bilevel data have one sample per pixel, so there is no alpha to write.
      PutBits(d, x0, s, n, L_.invert);
      return;
    case TKind::gray:
      // vl16g output is written low byte first. WhiteIsZero is inverted with a bitwise NOT, so 0
      // becomes 65535.
      if (L_.bits == 16) {
        const bool invert = v_.photometric == tiffphotometric::WhiteIsZero;
        if (L_.target == vl16g) {
          std::uint8_t* o = d + std::int64_t(x0) * 2;
          for (std::int32_t i = 0; i < n; ++i) {
            std::uint16_t g = U16(s + std::int64_t(i) * spp * 2);
            if (invert)
              g = std::uint16_t(~g);
            o[2 * i] = std::uint8_t(g);
            o[2 * i + 1] = std::uint8_t(g >> 8);
          }
        } else {
          std::uint8_t* o = d + std::int64_t(x0) * 3;
          const int sh = L_.grayShift;
          for (std::int32_t i = 0; i < n; ++i, o += 3) {
            int g = U16(s + std::int64_t(i) * spp * 2);
            if (invert)
              g = 65535 - g;
            std::uint8_t b = Clamp255(g >> sh);
            o[0] = o[1] = o[2] = b;
          }
        }
      } else if (L_.target == vl8g) {
        std::uint8_t* o = d + x0;
        // The map already applies both the inversion and the scaling to 8 bits.
        for (std::int32_t i = 0; i < n; ++i) o[i] = L_.map[s[std::int64_t(i) * spp]];
      } else {
        std::uint8_t* o = d + std::int64_t(x0) * 3;
        for (std::int32_t i = 0; i < n; ++i, o += 3) o[0] = o[1] = o[2] = L_.map[s[std::int64_t(i) * spp]];
      }
      break;
    case TKind::palette:
      if (L_.target == vl8p) {
        std::uint8_t* o = d + x0;
        // vl8p is only chosen for 8-bit samples, so the index is copied as it is.
        for (std::int32_t i = 0; i < n; ++i) o[i] = s[std::int64_t(i) * spp];
      } else {
        std::uint8_t* o = d + std::int64_t(x0) * 3;
        const TVlRGB* cm = v_.colorMap.data();
        const std::size_t cmn = v_.colorMap.size();
        for (std::int32_t i = 0; i < n; ++i, o += 3) {
          std::size_t k = s[std::int64_t(i) * spp];
          // An index beyond the colour map gives a zero-valued colour.
          TVlRGB c = k < cmn ? cm[k] : TVlRGB{};
          o[0] = c.b;
          o[1] = c.g;
          o[2] = c.r;
        }
      }
      break;
    case TKind::rgb:
      if (L_.bits == 8) {
        std::uint8_t* o = d + std::int64_t(x0) * 3;
        // Three-sample rows have no alpha, so this path returns without PutAlpha.
        if (spp == 3) {
          for (std::int32_t i = 0; i < n; ++i, o += 3, s += 3) {
            o[0] = s[2];
            o[1] = s[1];
            o[2] = s[0];
          }
          return;
        }
        for (std::int32_t i = 0; i < n; ++i, o += 3) {
          const std::uint8_t* p = s + std::int64_t(i) * spp;
          o[0] = p[2];
          o[1] = p[1];
          o[2] = p[0];
        }
      } else if (L_.target == vlRGB48) {
        // vlRGB48 is only chosen for exactly 3 samples, so the row is copied 6 bytes per pixel.
        std::memcpy(d + std::int64_t(x0) * 6, s, std::size_t(n) * 6);
      } else {
        // Keeps the high byte of each 16-bit sample.
        std::uint8_t* o = d + std::int64_t(x0) * 3;
        for (std::int32_t i = 0; i < n; ++i, o += 3) {
          const std::uint8_t* p = s + std::int64_t(i) * spp * 2;
          o[0] = p[5];
          o[1] = p[3];
          o[2] = p[1];
        }
      }
      break;
    case TKind::rgb555: {
      std::uint8_t* o = d + std::int64_t(x0) * 3;
      for (std::int32_t i = 0; i < n; ++i, o += 3) {
        // The lowest 5 bits go to the first output byte: 0x7FFF gives 248 in each byte.
        int c = U16(s + 2 * std::int64_t(i));
        o[0] = std::uint8_t((c & 31) << 3);
        o[1] = std::uint8_t(((c >> 5) & 31) << 3);
        o[2] = std::uint8_t(((c >> 10) & 31) << 3);
      }
      break;
    }
    case TKind::cmyk: {
      // 16-bit inks are read through their high byte. vlCMYK stores the inks inverted, so ink 255
      // is stored as 0.
      const int step = L_.bits == 16 ? 2 : 1;
      const int hi = L_.bits == 16 ? 1 : 0;
      if (L_.target == vlCMYK) {
        std::uint8_t* o = d + std::int64_t(x0) * 4;
        for (std::int32_t i = 0; i < n; ++i, o += 4) {
          const std::uint8_t* p = s + std::int64_t(i) * spp * step + hi;
          o[0] = std::uint8_t(255 - p[0]);
          o[1] = std::uint8_t(255 - p[step]);
          o[2] = std::uint8_t(255 - p[2 * step]);
          o[3] = std::uint8_t(255 - p[3 * step]);
        }
      } else {
        std::uint8_t* o = d + std::int64_t(x0) * 3;
        for (std::int32_t i = 0; i < n; ++i, o += 3) {
          const std::uint8_t* p = s + std::int64_t(i) * spp * step + hi;
          CMYKToBGR(p[0], p[step], p[2 * step], p[3 * step], o);
        }
      }
      break;
    }
    case TKind::lab: {
      std::uint8_t* o = d + std::int64_t(x0) * 3;
      for (std::int32_t i = 0; i < n; ++i, o += 3) {
        const std::uint8_t* p = s + std::int64_t(i) * spp;
        LabToBGR(p[0], p[1], p[2], o);
      }
      break;
    }
    // These kinds are converted elsewhere, and no alpha is written here.
    case TKind::ycbcr:
    case TKind::jpeg:
      return;
  }
  // The alpha sample is the same in the straight copy as in the source.
  PutAlpha(y, x0, s, n);
}

// One row of YCbCr blocks (hsub x vsub pixels each: the Y values row by row, then Cb, Cr)
// covering rows y .. y + vsub - 1 and pixels 0 .. width-1 of the strip or tile.
void TPageDecoder::ConvertYCbCrUnit(const std::uint8_t* s, std::int32_t y, std::int32_t x0, std::int32_t n,
                                    std::int32_t width) {
  // Each block holds h x vv luma values followed by one Cb and one Cr value: 2 x 2 subsampling
  // gives 6 bytes per block. Rows below the page are skipped, and n pixels of each row are copied
  // to column x0.
  const int h = L_.hsub, vv = L_.vsub;
  const std::int64_t blocks = (width + h - 1) / h;
  const int blockBytes = h * vv + 2;
  bgr_.resize(std::size_t(width) * 3);
  for (int r = 0; r < vv; ++r) {
    std::int32_t yy = y + r;
    if (yy >= v_.imageLength)
      break;
    std::uint8_t* o = bgr_.data();
    for (std::int64_t b = 0; b < blocks; ++b) {
      const std::uint8_t* blk = s + b * blockBytes;
      int cb = blk[h * vv], cr = blk[h * vv + 1];
      for (int c = 0; c < h; ++c) {
        std::int64_t x = b * h + c;
        if (x >= width)
          break;
        YCbCrToBGR(blk[r * h + c], cb, cr, o + x * 3);
      }
    }
    std::uint8_t* d = bm_.RowPointer(yy);
    if (d)
      std::memcpy(d + std::int64_t(x0) * 3, bgr_.data(), std::size_t(n) * 3);
  }
}

TVlStatus TPageDecoder::Decode(std::int32_t firstRow, std::int32_t rows, std::int32_t width, const TTIFFBlock* blocks,
                               std::int32_t firstColumn) {
  const std::int32_t W = v_.imageWidth, H = v_.imageLength;
  // Blocks that start outside the page, or that are empty, have nothing to draw.
  if (rows < 1 || width < 1 || firstRow < 0 || firstColumn < 0 || firstRow >= H || firstColumn >= W)
    return TVlStatus::Ok();
  // A missing colour plane leaves the rows as they are; a missing extra plane (alpha or
  // unspecified) reads as all 255.
  bool missing[64] = {};
  // A missing colour plane (or a missing first plane) skips the whole block, so its rows keep what
  // they held or are painted white later. A missing extra plane reads as 255 instead.
  for (int p = 0; p < L_.planes; ++p) {
    missing[p] = !blocks[p].data || blocks[p].length == 0;
    if (missing[p] && (!L_.planar || p < ColourSamples(v_.photometric) || p == 0))
      return TVlStatus::Ok();
  }

  // The JPEG and planar YCbCr cases decode whole planes through their own methods.
  if (L_.kind == TKind::jpeg && L_.planar)
    return DecodePlanarJPEG(firstRow, rows, width, blocks, firstColumn);
  if (L_.kind == TKind::jpeg)
    return DecodeJPEGBlock(firstRow, rows, width, blocks[0], firstColumn);
  if (L_.kind == TKind::ycbcr && L_.planar)
    return DecodePlanarYCbCr(firstRow, rows, width, blocks, firstColumn);

  // Columns beyond the page are cut off. With W = 1000, a tile at column 768 that is 256 wide
  // keeps 232 pixels.
  const std::int32_t n = std::min<std::int64_t>(width, std::int64_t(W) - firstColumn);
  // A unit is one pixel row, or vsub rows for YCbCr blocks.
  const int unitRows = L_.vsub;
  const std::int64_t units = (std::int64_t(rows) + unitRows - 1) / unitRows;

  // Bytes of one unit (row, or row of YCbCr blocks) of one plane.
  std::int64_t unitLength;
  if (L_.kind == TKind::ycbcr) {
    // For example, a width of 100 with 2 x 2 blocks gives 50 blocks of 6 bytes, 300 bytes a unit.
    unitLength = (std::int64_t(width) + L_.hsub - 1) / L_.hsub * (L_.hsub * L_.vsub + 2);
  } else {
    // For example, 100 contiguous 8-bit RGB pixels take 2400 bits (300 bytes), and 100 one-bit
    // pixels take 13 bytes.
    auto bits = CheckedMul(std::int64_t(width) * L_.planeSamples, L_.bits);
    if (!bits)
      return TVlStatus::LimitExceeded("row too long");
    unitLength = (*bits + 7) / 8;
  }
  // Applies the buffer size limit to the row buffers before any are sized.
  VL_TRY(CheckBufferSize(unitLength * 4));
  const std::int64_t samplesInPlaneRow = std::int64_t(width) * L_.planeSamples;
  const int bytesPerSample = L_.bits == 16 ? 2 : 1;

  planeRows_.resize(std::size_t(L_.planes));
  unpacked_.resize(std::size_t(L_.planes));
  // Each plane keeps its own cursor and codec state.
  std::vector<TTIFFRowState> states(std::size_t(L_.planes));
  // LSBFirst data are bit-reversed byte by byte into a copy, except for fax data, whose decoders
  // take the fill order instead.
  const bool reverse = v_.fillOrder == tifffillorder::LSBFirst && !IsCCITT(L_.compression);
  for (int p = 0; p < L_.planes; ++p) {
    TTIFFRowState& st = states[std::size_t(p)];
    planeRows_[std::size_t(p)].resize(std::size_t(unitLength) + 8);
    if (L_.unpack)
      unpacked_[std::size_t(p)].resize(std::size_t(samplesInPlaneRow) + 8);
    if (missing[p])
      continue;
    if (reverse) {
      st.reversed.resize(blocks[p].length);
      for (std::size_t i = 0; i < blocks[p].length; ++i) st.reversed[i] = kVlReverseBits[blocks[p].data[i]];
      st.data = st.reversed.data();
    } else {
      st.data = blocks[p].data;
    }
    st.length = blocks[p].length;
    st.lzw = v_.lzwDecoder;
    if (IsCCITT(L_.compression))
      st.referenceRow.assign(std::size_t((std::int64_t(width) + 31) / 32 * 4), 0xFF);
  }
  if (L_.planar)
    interleaved_.resize(std::size_t(std::int64_t(width) * L_.spp * bytesPerSample) + 8);

  // Fax pages straight into the bitmap rows: the decoder paints whole rows (white where the
  // data end), and WhiteIsZero needs no inversion.
  if (L_.kind == TKind::bilevel && !L_.invert && IsCCITT(L_.compression) && firstColumn == 0 && width == W) {
    TTIFFRowState& st = states[0];
    for (std::int64_t u = 0; u < units; ++u) {
      const std::int64_t y = firstRow + u;
      if (y >= H)
        break;
      if (pr_.Aborted())
        return TVlStatus::Aborted();
      std::uint8_t* d = bm_.RowPointer(std::int32_t(y));
      bool produced = false;
      VL_TRY(DecodeRow(st, d, unitLength, width, units, v_, produced));
      // Once the data end, the remaining rows are left untouched.
      if (!produced)
        return TVlStatus::Ok();
      MarkRow(y);
      pr_.ReportRow(++pr_.rowCounter);
    }
    return TVlStatus::Ok();
  }

  for (std::int64_t u = 0; u < units; ++u) {
    const std::int64_t y = firstRow + u * unitRows;
    if (y >= H)
      break;
    if (pr_.Aborted())
      return TVlStatus::Aborted();
    const std::uint8_t* planeData[64];
    for (int p = 0; p < L_.planes; ++p) {
      std::uint8_t* row = planeRows_[std::size_t(p)].data();
      // A missing extra plane is filled with its highest level: 0xFF bytes, or (1 << bits) - 1
      // once unpacked, which scales to 255.
      if (missing[p]) {
        std::memset(row, 0xFF, planeRows_[std::size_t(p)].size());
        planeData[p] = row;
        if (L_.unpack) {
          std::memset(unpacked_[std::size_t(p)].data(), (1 << L_.bits) - 1, unpacked_[std::size_t(p)].size());
          planeData[p] = unpacked_[std::size_t(p)].data();
        }
        continue;
      }
      bool produced = false;
      const std::uint8_t* got = row;
      TVlStatus st = DecodeRowInPlace(states[std::size_t(p)], row, unitLength, width, units, v_, produced, got);
      if (!st.ok())
        return st;
      if (!produced)
        return TVlStatus::Ok();  // the data ended: the rows decoded so far stay
      // The row is moved into its own buffer before byte swapping or predictor undoing, because
      // got may point into data that must not change. The swap comes first because the predictor
      // works on host-order values.
      if (L_.swap16 || L_.predictor) {
        if (got != row)
          std::memcpy(row, got, std::size_t(unitLength));
        got = row;
        if (L_.swap16)
          SwapBytes16(row, std::size_t(samplesInPlaneRow));
        if (L_.predictor)
          (void)UndoHorizontalPredictor(row, width, L_.planeSamples, L_.bits);
      }
      if (L_.unpack) {
        UnpackSamples(got, unpacked_[std::size_t(p)].data(), samplesInPlaneRow, L_.bits);
        planeData[p] = unpacked_[std::size_t(p)].data();
      } else {
        planeData[p] = got;
      }
    }
    const std::uint8_t* samples = planeData[0];
    // Planar samples are interleaved into pixels: for planar RGB, plane p lands at o[i * 3 + p].
    if (L_.planar) {
      std::uint8_t* o = interleaved_.data();
      const int spp = L_.spp;
      if (bytesPerSample == 1) {
        for (int p = 0; p < spp; ++p) {
          const std::uint8_t* s = planeData[p];
          for (std::int32_t i = 0; i < width; ++i) o[std::int64_t(i) * spp + p] = s[i];
        }
      } else {
        for (int p = 0; p < spp; ++p) {
          const std::uint8_t* s = planeData[p];
          for (std::int32_t i = 0; i < width; ++i) {
            o[(std::int64_t(i) * spp + p) * 2] = s[2 * i];
            o[(std::int64_t(i) * spp + p) * 2 + 1] = s[2 * i + 1];
          }
        }
      }
      samples = o;
    }
    if (L_.kind == TKind::ycbcr)
      ConvertYCbCrUnit(samples, std::int32_t(y), firstColumn, n, width);
    else
      ConvertUnit(samples, std::int32_t(y), firstColumn, n);
    // Every row of the unit is marked, including YCbCr rows that MarkRow then ignores beyond the
    // page.
    for (int r = 0; r < unitRows; ++r) MarkRow(y + r);
    pr_.ReportRow(pr_.rowCounter += unitRows);
  }
  return TVlStatus::Ok();
}

TVlStatus TPageDecoder::DecodeJPEGBlock(std::int32_t firstRow, std::int32_t rows, std::int32_t width,
                                        const TTIFFBlock& b, std::int32_t firstColumn) {
  // Passes the block, the shared tables and the target area to the TIFF JPEG strip reader.
  TTIFFJpegStrip strip;
  strip.data = b.data;
  strip.size = b.length;
  strip.tables = v_.jpegTables.empty() ? nullptr : v_.jpegTables.data();
  strip.tablesSize = v_.jpegTables.size();
  strip.x = firstColumn;
  strip.y = firstRow;
  strip.width = width;
  strip.rows = rows;
  strip.rgbData = v_.photometric == tiffphotometric::RGB;
  strip.rgbaData = v_.photometric == tiffphotometric::RGB && v_.samplesPerPixel == 4;
  strip.associatedAlpha = v_.extraSamples == 1;
  strip.alpha = v_.alpha;
  // A page of one strip or tile lets the JPEG reader report progress; otherwise one step per
  // strip or tile.
  ProgressRecord quiet;
  // The quiet record still shares the abort flag, so cancelling works while the JPEG reader is
  // working.
  quiet.abortFlag = pr_.abortFlag;
  std::int32_t copied = 0;
  TVlStatus st = ReadTIFFJpegStrip(strip, bm_, singleBlock_ ? pr_ : quiet, &copied);
  for (std::int32_t r = 0; r < copied; ++r) MarkRow(firstRow + r);
  // With shared JPEGTables a damaged strip keeps the rows it gave and the page goes on (the rest
  // of the strip shows white); without them the error ends the page.
  if (!st.ok() && (st.code == TVlStatusCode::aborted || !strip.tables))
    return st;
  // Progress counts the strip's rows inside the page, even for a damaged strip that was kept.
  const std::int32_t needed = std::min<std::int32_t>(rows, v_.imageLength - firstRow);
  if (!singleBlock_) {
    pr_.rowCounter += needed;
    pr_.ReportRow(pr_.rowCounter);
  }
  return TVlStatus::Ok();
}

// Decodes a whole plane, reversing LSBFirst data first. rowLength also serves as the width, which
// the non-fax codings passed here do not use.
TVlStatus TPageDecoder::DecodePlane(const TTIFFBlock& block, std::int64_t rowLength, std::int64_t maxRows,
                                    std::vector<std::uint8_t>& out) {
  out.clear();
  if (!block.data || block.length == 0 || rowLength < 1)
    return TVlStatus::Ok();
  VL_TRY(CheckBufferSize(rowLength * maxRows));
  TTIFFRowState st;
  if (v_.fillOrder == tifffillorder::LSBFirst) {
    st.reversed.resize(block.length);
    for (std::size_t i = 0; i < block.length; ++i) st.reversed[i] = kVlReverseBits[block.data[i]];
    st.data = st.reversed.data();
  } else {
    st.data = block.data;
  }
  st.length = block.length;
  st.lzw = v_.lzwDecoder;
  std::vector<std::uint8_t> row(std::size_t(rowLength) + 8);
  out.reserve(std::size_t(rowLength * maxRows));
  for (std::int64_t r = 0; r < maxRows; ++r) {
    bool produced = false;
    const std::uint8_t* got = row.data();
    VL_TRY(DecodeRowInPlace(st, row.data(), rowLength, std::int32_t(rowLength), maxRows, v_, produced, got));
    if (!produced)
      break;
    // Rows are appended from got, which may point into codec memory.
    out.insert(out.end(), got, got + rowLength);
  }
  return TVlStatus::Ok();
}

// Each output pixel takes plane p's sample at row r / fy[p] and column x / fx[p], with the column
// clamped to the plane's last one. With hsub 2, column 5 reads chroma sample 2.
void TPageDecoder::ComposePlanes(const std::uint8_t* const* planes, const std::int64_t* planeWidth, const int* fx,
                                 const int* fy, std::int32_t firstRow, std::int32_t outRows, std::int32_t firstColumn,
                                 std::int32_t n) {
  const int ph = v_.photometric;
  const bool cmykTarget = bm_.PixelFormat() == vlCMYK;
  for (std::int32_t r = 0; r < outRows; ++r) {
    const std::int32_t y = firstRow + r;
    if (y >= v_.imageLength)
      break;
    std::uint8_t* d = bm_.RowPointer(y);
    if (!d)
      continue;
    d += std::int64_t(firstColumn) * (cmykTarget ? 4 : 3);
    const std::uint8_t* rowOf[4];
    // Row r counts from the block's first row, which is also where each plane starts.
    for (int p = 0; p < ColourSamples(ph); ++p) rowOf[p] = planes[p] + std::int64_t(r / fy[p]) * planeWidth[p];
    for (std::int32_t x = 0; x < n; ++x) {
      int s[4] = {0, 0, 0, 0};
      for (int p = 0; p < ColourSamples(ph); ++p) s[p] = rowOf[p][std::min<std::int64_t>(x / fx[p], planeWidth[p] - 1)];
      if (ph == tiffphotometric::YCbCr) {
        YCbCrToBGR(s[0], s[1], s[2], d + 3 * x);
      } else if (ph == tiffphotometric::Separated && cmykTarget) {
        for (int k = 0; k < 4; ++k) d[4 * x + k] = std::uint8_t(255 - s[k]);
      } else if (ph == tiffphotometric::Separated) {
        CMYKToBGR(s[0], s[1], s[2], s[3], d + 3 * x);
      } else {
        d[3 * x] = std::uint8_t(s[2]);
        d[3 * x + 1] = std::uint8_t(s[1]);
        d[3 * x + 2] = std::uint8_t(s[0]);
      }
    }
    MarkRow(y);
  }
  pr_.rowCounter += std::max(outRows, 0);
  pr_.ReportRow(pr_.rowCounter);
}

// Planar YCbCr: the luma plane is a whole row of samples per row; the chroma planes hold one
// sample per subsampling block (TIFF 6.0 section 21), or, as some writers store them, one per
// pixel. Which of the two a strip holds is told by how much the chroma data decode to.
TVlStatus TPageDecoder::DecodePlanarYCbCr(std::int32_t firstRow, std::int32_t rows, std::int32_t width,
                                          const TTIFFBlock* blocks, std::int32_t firstColumn) {
  // needed cuts the block at the page bottom. cw is the width of the subsampled chroma rows.
  const std::int64_t w = width, needed = std::min<std::int64_t>(rows, std::int64_t(v_.imageLength) - firstRow);
  const std::int64_t cw = (w + L_.hsub - 1) / L_.hsub;
  std::vector<std::uint8_t> plane[3];
  VL_TRY(DecodePlane(blocks[0], w, needed, plane[0]));
  // With w = 100, needed = 16 and hsub = 2, cw is 50 and chromaRows is 1600 / 50 = 32, so chroma
  // stored at full size still fits.
  const std::int64_t chromaRows = (w * needed + cw - 1) / cw;  // enough for full-size chroma too
  VL_TRY(DecodePlane(blocks[1], cw, chromaRows, plane[1]));
  VL_TRY(DecodePlane(blocks[2], cw, chromaRows, plane[2]));
  // Chroma decoded to at least w x needed bytes is taken as full size; otherwise it is taken as
  // subsampled.
  const bool full = std::int64_t(plane[1].size()) >= w * needed;
  const std::int64_t pw[3] = {w, full ? w : cw, full ? w : cw};
  const int fx[3] = {1, full ? 1 : L_.hsub, full ? 1 : L_.hsub};
  const int fy[3] = {1, full ? 1 : L_.vsub, full ? 1 : L_.vsub};
  std::int64_t avail = needed;
  // Only rows that every plane can supply are drawn: 400 bytes of 50-wide chroma with fy = 2 give
  // 8 x 2 = 16 rows.
  for (int p = 0; p < 3; ++p) avail = std::min(avail, std::int64_t(plane[p].size()) / pw[p] * fy[p]);
  const std::uint8_t* planes[3] = {plane[0].data(), plane[1].data(), plane[2].data()};
  const std::int32_t n = std::int32_t(std::min<std::int64_t>(w, std::int64_t(v_.imageWidth) - firstColumn));
  ComposePlanes(planes, pw, fx, fy, firstRow, std::int32_t(avail), firstColumn, n);
  return TVlStatus::Ok();
}

// Planar JPEG: every plane of a strip or tile is a JPEG stream of one component. The chroma
// planes of YCbCr pages may be subsampled (as libtiff writes them); the others are whole.
TVlStatus TPageDecoder::DecodePlanarJPEG(std::int32_t firstRow, std::int32_t rows, std::int32_t width,
                                         const TTIFFBlock* blocks, std::int32_t firstColumn) {
  // Each colour plane is decoded as an 8-bit gray JPEG; extra planes are not read. The first
  // failure is remembered while the other planes are still decoded.
  const int planes = ColourSamples(v_.photometric);
  const std::int32_t needed = std::min<std::int32_t>(rows, v_.imageLength - firstRow);
  TVlBitmap scratch[4];
  std::int64_t pw[4] = {};
  int fx[4] = {1, 1, 1, 1}, fy[4] = {1, 1, 1, 1};
  std::int64_t avail = needed;
  TVlStatus failure;
  std::vector<std::vector<std::uint8_t>> samples(static_cast<std::size_t>(planes));
  for (int p = 0; p < planes; ++p) {
    TVlMemoryStream data(blocks[p].data, std::int64_t(blocks[p].length));
    TVlMemoryStream tables(v_.jpegTables.empty() ? nullptr : v_.jpegTables.data(), std::int64_t(v_.jpegTables.size()));
    TJpegReadOptions o;
    o.tables = v_.jpegTables.empty() ? nullptr : &tables;
    o.format = vl8g;
    std::int32_t decoded = 0;
    o.rowsDecoded = &decoded;
    ProgressRecord quiet;
    quiet.abortFlag = pr_.abortFlag;
    const TVlStatus st = ReadJPEG(data, &scratch[p], nullptr, quiet, o);
    if (st.code == TVlStatusCode::aborted)
      return st;
    if (!st.ok() && failure.ok())
      failure = st;
    const std::int64_t sw = scratch[p].IsEmpty() ? 0 : scratch[p].Width();
    const bool chroma = v_.photometric == tiffphotometric::YCbCr && p > 0;
    // A plane that gave no frame leaves nothing to compose.
    if (sw == 0) {
      avail = 0;
      continue;
    }
    // A frame must be as wide as the block, or as wide as the subsampled chroma for YCbCr.
    if (sw != width && !(chroma && sw == (width + L_.hsub - 1) / L_.hsub))
      return TVlStatus::BadData("JPEG frame size differs from its strip");
    fx[p] = sw == width ? 1 : L_.hsub;
    fy[p] = chroma && fx[p] > 1 ? L_.vsub : 1;
    pw[p] = sw;
    samples[std::size_t(p)].resize(std::size_t(sw) * std::size_t(std::max(decoded, 0)));
    for (std::int32_t r = 0; r < decoded; ++r)
      std::memcpy(samples[std::size_t(p)].data() + std::size_t(r) * std::size_t(sw), scratch[p].RowPointer(r),
                  std::size_t(sw));
    // Only rows that every plane supplies are drawn, with subsampled rows counted vsub times.
    avail = std::min<std::int64_t>(avail, std::int64_t(decoded) * fy[p]);
  }
  const std::uint8_t* rowsOf[4] = {};
  for (int p = 0; p < planes; ++p) rowsOf[p] = samples[std::size_t(p)].data();
  const std::int32_t n = std::int32_t(std::min<std::int64_t>(width, std::int64_t(v_.imageWidth) - firstColumn));
  if (avail > 0)
    ComposePlanes(rowsOf, pw, fx, fy, firstRow, std::int32_t(avail), firstColumn, n);
  // As for contiguous strips: with shared tables a damaged strip keeps what it gave.
  if (!failure.ok() && v_.jpegTables.empty())
    return failure;
  return TVlStatus::Ok();
}

// Reads one block of the stream into `buffer`: offsets past the end give an empty block;
// byte counts that are 0, missing or past the end become the bytes left; no block is read
// beyond what its rows can possibly need (`cap`).
TTIFFBlock ReadBlock(TTIFFVars& v, const std::vector<std::uint32_t>& offsets, const std::vector<std::uint32_t>& counts,
                     std::int64_t index, std::int64_t cap, std::vector<std::uint8_t>& buffer) {
  // Returns an empty block when the index, offset, seek or read fails. buffer owns the bytes that
  // the returned block points into.
  TTIFFBlock b;
  if (index < 0 || index >= std::int64_t(offsets.size()))
    return b;
  const std::int64_t size = v.stream->Size();
  // Offset 0 would put the data on the header: the block is absent.
  if (offsets[std::size_t(index)] == 0)
    return b;
  const std::int64_t pos = v.base + offsets[std::size_t(index)];
  if (pos >= size || pos < 0)
    return b;
  std::int64_t left = size - pos;
  // A missing byte count also reads as the bytes left in the file.
  std::int64_t n = index < std::int64_t(counts.size()) ? counts[std::size_t(index)] : 0;
  if (n <= 0 || n > left)
    n = left;
  if (n > cap)
    n = cap;
  // A read shorter than n gives a block of the bytes actually read.
  buffer.resize(std::size_t(n));
  if (!v.stream->Seek(pos))
    return b;
  std::int64_t got = v.stream->Read(buffer.data(), n);
  if (got <= 0)
    return b;
  b.data = buffer.data();
  b.length = std::size_t(got);
  return b;
}

// The most bytes a strip or tile of `rows` rows of `width` pixels can usefully hold: every
// codec's worst case stays below this (fax codes spend at most about 14 bits per pixel).
std::int64_t BlockCap(const TLayout& L, std::int64_t width, std::int64_t rows) {
  // Uncompressed data are capped at their exact size. A fax strip 1728 pixels wide with 100 rows
  // is capped at 345600 + 65536 bytes.
  std::int64_t raw = (width * L.planeSamples * L.bits + 7) / 8 * rows;
  if (L.kind == TKind::ycbcr)
    raw = (width + L.hsub - 1) / L.hsub * (L.hsub * L.vsub + 2) * ((rows + L.vsub - 1) / L.vsub);
  std::int64_t cap;
  if (IsCCITT(L.compression))
    cap = width * rows * 2 + 65536;
  else if (L.compression == tiffcompression::None)
    cap = raw;
  else if (IsJPEG(L.compression))
    cap = raw * 8 + (std::int64_t(1) << 20);
  else
    cap = raw * 2 + 65536;
  return cap;
}

}  // namespace

// Each call builds a new decoder that tracks no rows, so nothing is painted white afterwards.
TVlStatus DecodeRows(TTIFFVars& vars, TVlBitmap& bitmap, std::int32_t firstRow, ProgressRecord& progress,
                     std::int32_t rows, std::int32_t width, const TTIFFBlock* blocks, std::int32_t firstColumn) {
  TPageDecoder dec(vars, bitmap, progress);
  TVlStatus st = dec.Init();
  if (st.ok())
    st = dec.Decode(firstRow, rows, width, blocks, firstColumn);
  return st;
}

// Decodes a stripped page. The TFillRest guard paints every row no strip wrote, on each return
// path, including errors and aborts.
TVlStatus ReadTIFFStrips(TTIFFVars& v, TVlBitmap& bitmap, ProgressRecord& progress) {
  TPageDecoder dec(v, bitmap, progress);
  TVlStatus st = dec.Init();
  if (!st.ok())
    return st;
  dec.TrackRows();
  struct TFillRest {
    TPageDecoder& d;
    ~TFillRest() { d.FillUntouchedRows(); }
  } fillRest{dec};
  const TLayout& L = dec.Layout();
  const std::int64_t H = v.imageLength;
  // A rows-per-strip value outside 1..height means one strip for the page.
  std::int64_t rps = v.rowsPerStrip < 1 || v.rowsPerStrip > H ? H : v.rowsPerStrip;
  std::int64_t perPlane = (H + rps - 1) / rps;
  // Rows per strip that disagree with the strip count: a single strip holds the whole page;
  // a page claiming one strip per plane but holding more has its rows spread evenly.
  const std::int64_t count = std::int64_t(v.stripOffsets.size());
  // With 1000 rows, 100 rows per strip but a single strip offset, that strip is read as the whole
  // page. Otherwise, with 10 rows, 1 strip per plane claimed and 6 offsets, perPlane becomes 6,
  // rps becomes 2 and perPlane ends at 5.
  if (L.planes == 1 && count == 1 && perPlane > 1) {
    rps = H;
    perPlane = 1;
  } else if (perPlane == 1 && count > L.planes && count % L.planes == 0) {
    perPlane = std::min<std::int64_t>(count / L.planes, H);
    rps = (H + perPlane - 1) / perPlane;
    perPlane = (H + rps - 1) / rps;
  }
  // A page of one strip lets the JPEG reader report progress itself.
  dec.SetSingleBlock(perPlane == 1);
  std::vector<std::vector<std::uint8_t>> buffers(std::size_t(L.planes));
  std::vector<TTIFFBlock> blocks(std::size_t(L.planes));
  for (std::int64_t s = 0; s < perPlane; ++s) {
    if (progress.Aborted())
      return TVlStatus::Aborted();
    const std::int64_t y0 = s * rps;
    const std::int64_t rows = std::min(rps, H - y0);
    const std::int64_t cap = BlockCap(L, v.imageWidth, rows);
    bool any = false;
    for (int p = 0; p < L.planes; ++p) {
      // Separate planes are stored one after another, so plane p's strip s has index p x perPlane
      // + s.
      blocks[std::size_t(p)] =
          ReadBlock(v, v.stripOffsets, v.stripByteCounts, p * perPlane + s, cap, buffers[std::size_t(p)]);
      any |= blocks[std::size_t(p)].data != nullptr;
    }
    // A strip with no readable plane is skipped, and its rows are painted white at the end.
    if (!any)
      continue;
    st = dec.Decode(std::int32_t(y0), std::int32_t(rows), v.imageWidth, blocks.data(), 0);
    if (!st.ok())
      return st;
  }
  return TVlStatus::Ok();
}

// Decodes a tiled page. Unlike ReadTIFFStrips, it tracks no rows, so tiles that are missing are
// not painted white.
TVlStatus ReadTIFFTiles(TTIFFVars& v, TVlBitmap& bitmap, ProgressRecord& progress,
                        const std::vector<std::uint32_t>& offsets, const std::vector<std::uint32_t>& counts) {
  TPageDecoder dec(v, bitmap, progress);
  TVlStatus st = dec.Init();
  if (!st.ok())
    return st;
  const TLayout& L = dec.Layout();
  const std::int64_t W = v.imageWidth, H = v.imageLength;
  const std::int64_t tw = v.tileWidth, tl = v.tileLength;
  if (tw < 1 || tl < 1)
    return TVlStatus::BadData("tile width or length below 1");
  // The size of a single tile is checked against the image size ceiling.
  st = CheckImageSize(tw, tl, std::int64_t(L.spp) * L.bits);
  if (!st.ok())
    return st.code == TVlStatusCode::limitExceeded ? TVlStatus::LimitExceeded("tile size above the ceiling") : st;
  // YCbCr blocks must tile evenly inside each tile.
  if (L.kind == TKind::ycbcr && (tw % L.hsub != 0 || tl % L.vsub != 0))
    return TVlStatus::BadData("tile size not a multiple of the YCbCr subsampling");
  const std::int64_t across = (W + tw - 1) / tw;
  const std::int64_t down = (H + tl - 1) / tl;
  const std::int64_t perPlane = across * down;
  // Each tile reports its own rows, so the whole page counts H x across rows.
  progress.percentPerRow = 100.0 / double(H * across);
  dec.SetSingleBlock(across * down == 1);
  std::vector<std::vector<std::uint8_t>> buffers(std::size_t(L.planes));
  std::vector<TTIFFBlock> blocks(std::size_t(L.planes));
  for (std::int64_t ty = 0; ty < down; ++ty) {
    const std::int64_t y0 = ty * tl;
    const std::int64_t rows = std::min(tl, H - y0);
    // The cap covers a whole tile, because edge tiles are stored at full size.
    const std::int64_t cap = BlockCap(L, tw, tl);
    for (std::int64_t tx = 0; tx < across; ++tx) {
      if (progress.Aborted())
        return TVlStatus::Aborted();
      bool any = false;
      for (int p = 0; p < L.planes; ++p) {
        blocks[std::size_t(p)] =
            ReadBlock(v, offsets, counts, p * perPlane + ty * across + tx, cap, buffers[std::size_t(p)]);
        any |= blocks[std::size_t(p)].data != nullptr;
      }
      if (!any)
        continue;
      // JPEG tiles hold whole tiles; every other codec needs only the rows inside the page.
      std::int32_t decodeRows = std::int32_t(L.kind == TKind::jpeg ? tl : rows);
      st = dec.Decode(std::int32_t(y0), decodeRows, std::int32_t(tw), blocks.data(), std::int32_t(tx * tw));
      if (!st.ok())
        return st;
    }
  }
  return TVlStatus::Ok();
}
