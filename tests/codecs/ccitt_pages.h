// Synthetic bilevel pages for the CCITT tests and benchmarks.
//
//   TFaxTestPage     rows of ceil(width / 8) bytes, 1 bits = black, pad bits 0
//   MakeTextPage     a printed-text page: margins, lines of words made of round and straight
//                    glyph strokes, ragged line ends, paragraph gaps
//   MakeNoisePage    independent pixels, blackPercent black (worst case for run coding)
//   MakeRunPage      random run lengths 1..maxRun, rows unrelated (horizontal-mode heavy)
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// A packed bilevel page whose row y starts at byte y * rowBytes and whose pixel x is bit 0x80 >>
// (x & 7) of byte x / 8; for example, x = 9 is bit 0x40 of byte 1. Equality compares width, height
// and every byte, pad bits included, so any page built from decoded data must have its pad bits
// cleared before it is compared.
struct TFaxTestPage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t rowBytes = 0;
  std::vector<std::uint8_t> bits;

  TFaxTestPage() = default;
  // rowBytes rounds the width up to whole bytes (width 9 gives 2 bytes), and the zero-filled bits
  // make a new page all white.
  TFaxTestPage(std::int32_t w, std::int32_t h)
      : width(w), height(h), rowBytes((static_cast<std::size_t>(w) + 7) / 8), bits(rowBytes * h) {}
  std::uint8_t* Row(std::int32_t y) { return bits.data() + rowBytes * y; }
  const std::uint8_t* Row(std::int32_t y) const { return bits.data() + rowBytes * y; }
  // Unlike Set, Black does no bounds check, so x and y must already lie on the page.
  bool Black(std::int32_t x, std::int32_t y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void Set(std::int32_t x, std::int32_t y) {
    // Off-page coordinates are ignored, so the glyph and span drawers can run past the margins or
    // page edges without clipping themselves.
    if (x >= 0 && x < width && y >= 0 && y < height)
      Row(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
  }
  // The span is clipped to [0, width); an empty or reversed range sets nothing.
  void Span(std::int32_t y, std::int32_t x0, std::int32_t x1) {  // [x0, x1)
    for (std::int32_t x = std::max(x0, 0); x < std::min(x1, width); ++x) Set(x, y);
  }
  bool operator==(const TFaxTestPage& o) const { return width == o.width && height == o.height && bits == o.bits; }
};

// All randomness comes from one mt19937 drawn in a fixed order, so a seed always gives the same
// page.
inline TFaxTestPage MakeTextPage(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  TFaxTestPage p(width, height);
  std::mt19937 rnd(seed);
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd); };
  // The x-height follows the width: 1728 / 110 gives 15, so the stroke is 2 pixels and the
  // baselines are 15 * 5 / 2 = 37 pixels apart.
  const int xh = std::clamp(width / 110, 3, 22);  // x-height in pixels (about 22 at 300 dpi)
  const int stroke = std::max(1, xh / 6);
  const int pitch = xh * 5 / 2;
  const int left = width / 12, right = width - width / 12;
  const int top = std::max(height / 16, xh), bottom = height - height / 16;

  // One glyph with its left edge at x and baseline at base; returns its advance.
  auto glyph = [&](int x, int base) {
    int kind = uni(0, 7);
    int w = xh * uni(6, 11) / 10;
    int asc = xh * 14 / 10, desc = xh * 4 / 10;
    // Draws an elliptical outline filling the gw x gh box. Each row spans between the outer
    // half-width and the half-width of an ellipse shrunk by the stroke. With openRight, the right
    // side is left out over the middle third of the height, which gives c and e their opening.
    auto ring = [&](int x0, int y0, int gw, int gh, bool openRight) {
      double cx = x0 + gw / 2.0, cy = y0 + gh / 2.0, rx = gw / 2.0, ry = gh / 2.0;
      for (int y = y0; y < y0 + gh; ++y) {
        double dy = (y + 0.5 - cy) / ry;
        if (std::abs(dy) >= 1)
          continue;
        double half = rx * std::sqrt(1 - dy * dy);
        // The inner half-width is 0 for rows within one stroke of the top or bottom, and those
        // rows are filled solid.
        double in = std::abs(dy) < 1 - stroke / ry
                        ? (rx - stroke) * std::sqrt(1 - std::pow(std::abs(y + 0.5 - cy) / (ry - stroke), 2))
                        : 0;
        int o0 = static_cast<int>(std::lround(cx - half)), o1 = static_cast<int>(std::lround(cx + half));
        int i0 = static_cast<int>(std::lround(cx - in)), i1 = static_cast<int>(std::lround(cx + in));
        if (in <= 0) {
          p.Span(y, o0, o1);
        } else {
          p.Span(y, o0, i0);
          if (!(openRight && y > cy - ry / 3 && y < cy + ry / 3))
            p.Span(y, i1, o1);
        }
      }
    };
    auto bar = [&](int x0, int y0, int x1, int y1) {
      for (int y = y0; y < y1; ++y) p.Span(y, x0, x1);
    };
    switch (kind) {
      case 0:  // l
        bar(x, base - asc, x + stroke, base);
        w = stroke;
        break;
      case 1:  // o
        ring(x, base - xh, w, xh, false);
        break;
      case 2:  // n
        bar(x, base - xh, x + stroke, base);
        bar(x, base - xh, x + w, base - xh + stroke);
        bar(x + w - stroke, base - xh, x + w, base);
        break;
      case 3:  // e
        ring(x, base - xh, w, xh, true);
        bar(x, base - xh / 2, x + w, base - xh / 2 + stroke);
        break;
      case 4:  // i
        bar(x, base - xh, x + stroke, base);
        bar(x, base - asc, x + stroke, base - asc + stroke);
        w = stroke;
        break;
      case 5:  // p
        ring(x, base - xh, w, xh, false);
        bar(x, base - xh, x + stroke, base + desc);
        break;
      case 6:  // c
        ring(x, base - xh, w, xh, true);
        break;
      default:  // t
        bar(x + w / 3, base - asc + xh / 3, x + w / 3 + stroke, base);
        bar(x, base - xh, x + w * 3 / 4, base - xh + stroke);
        break;
    }
    // The advance is the glyph width plus a one-stroke gap; for l and i the width was reset to the
    // stroke.
    return w + std::max(1, stroke);
  };

  // The first baseline sits 1.4 x-heights below the top margin, so ascenders of the first line
  // stay below it.
  for (int base = top + xh * 14 / 10; base < bottom; base += pitch) {
    // One baseline in ten is left empty.
    if (uni(0, 9) == 0)
      continue;  // paragraph gap
    // One line in six is indented by two x-heights, and one in seven stops at 20 to 80 percent of
    // the text width.
    int x = left + (uni(0, 5) == 0 ? xh * 2 : 0);
    int lineEnd = uni(0, 6) == 0 ? left + (right - left) * uni(20, 80) / 100 : right;
    // A new word starts only while more than three x-heights remain. The glyph loop can still
    // overshoot lineEnd by one glyph, but Set clips at the page edge.
    while (x < lineEnd - xh * 3) {
      int letters = uni(2, 9);
      for (int i = 0; i < letters && x < lineEnd; ++i) x += glyph(x, base);
      x += xh * 6 / 10 + uni(0, xh / 4);
    }
  }
  return p;
}

// Each pixel is black when rnd() % 100 < blackPercent, so 0 gives a white page and 100 a black
// one.
inline TFaxTestPage MakeNoisePage(std::int32_t width, std::int32_t height, std::uint32_t seed, int blackPercent) {
  TFaxTestPage p(width, height);
  std::mt19937 rnd(seed);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      if (static_cast<int>(rnd() % 100) < blackPercent)
        p.Set(x, y);
  return p;
}

inline TFaxTestPage MakeRunPage(std::int32_t width, std::int32_t height, std::uint32_t seed, int maxRun) {
  TFaxTestPage p(width, height);
  std::mt19937 rnd(seed);
  for (std::int32_t y = 0; y < height; ++y) {
    // The starting colour is drawn afresh for each row, so neighbouring rows share no edges.
    bool black = rnd() & 1;
    for (std::int32_t x = 0; x < width;) {
      // Runs are 1..maxRun long, so maxRun must be at least 1 because it is the divisor. The last
      // run of a row is clipped to the width by Span.
      int run = 1 + static_cast<int>(rnd() % maxRun);
      if (black)
        p.Span(y, x, x + run);
      x += run;
      black = !black;
    }
  }
  return p;
}
