// Fixed pages for byte-exact writer checks: every page kind a writer meets, built from a fixed
// pseudo-random sequence (rows of long runs, short runs and noise, so run-length and LZW
// coders see all their cases), and a 64-bit FNV-1a checksum of the bytes written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/bitmap.h"

enum class TWriterPage { bilevel, gray, palette16, rgb, rgbAlpha };

inline const char* WriterPageName(TWriterPage p) {
  switch (p) {
    case TWriterPage::bilevel:
      return "bilevel";
    case TWriterPage::gray:
      return "gray";
    case TWriterPage::palette16:
      return "palette16";
    case TWriterPage::rgb:
      return "rgb";
    default:
      return "rgb+alpha";
  }
}

// Byte k of row y: a long run in the first third, runs of 1 to 4 in the second, noise after.
inline std::uint8_t WriterPageByte(std::uint32_t& seed, std::int32_t x, std::int32_t w, std::int32_t y,
                                   std::uint8_t& held, int& left) {
  seed = seed * 1103515245u + 12345u;
  const std::uint8_t noise = std::uint8_t(seed >> 16);
  if (x < w / 3)
    return std::uint8_t(y * 5);
  if (x < 2 * w / 3) {
    if (left <= 0)
      held = noise, left = 1 + (noise & 3);
    --left;
    return held;
  }
  return noise;
}

// A page of `kind`, w x h (the width odd to exercise padding).
inline void MakeWriterPage(TWriterPage kind, TVlBitmap& img, std::int32_t w = 301, std::int32_t h = 67) {
  const TVlPixelFormat f = kind == TWriterPage::bilevel     ? vl1g
                           : kind == TWriterPage::gray      ? vl8g
                           : kind == TWriterPage::palette16 ? vl8p
                                                            : vl24RGB;
  if (!img.AllocateImage(w, h, f).ok())
    return;
  std::uint32_t seed = 12345;
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* r = img.RowPointer(y);
    std::uint8_t held = 0;
    int left = 0;
    const std::int32_t n = f == vl24RGB ? 3 * w : f == vl1g ? (w + 7) / 8 : w;
    for (std::int32_t x = 0; x < n; ++x) {
      const std::uint8_t b = WriterPageByte(seed, x, n, y, held, left);
      r[x] = f == vl8p ? std::uint8_t(b & 15) : b;
    }
  }
  if (f == vl8p)
    for (int i = 0; i < 16; ++i)
      img.SetPaletteColor(i, TVlRGB{std::uint8_t(i * 16), std::uint8_t(255 - i * 9), std::uint8_t(i * i)});
  if (kind == TWriterPage::rgbAlpha) {
    TVlBitmap* a = img.AlphaChannel();
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) a->RowPointer(y)[x] = std::uint8_t(x < w / 2 ? 255 : (x * 3 + y) & 255);
  }
}

// "size:checksum" of the bytes, as the tables hold them.
inline std::string WriterChecksum(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  char text[48];
  std::snprintf(text, sizeof text, "%zu:%016llx", bytes.size(), static_cast<unsigned long long>(h));
  return text;
}
