// Builds small GIF files for tests: a logical screen, a global table and frames whose data is
// coded by GIFLzwEncode (or given raw).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/formats/gif_lzw.h"
#include "imaging/stream.h"

struct TGifTestFrame {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;  // width x height, rows top-down
  int codeSize = 2;
  std::vector<TVlRGB> local;  // a local table when not empty (2^k entries)
  bool gce = false;
  std::uint8_t gcePacked = 0;  // disposal << 2 | transparent flag
  std::uint16_t delay = 0;
  std::uint8_t transparent = 0;
  bool interlaced = false;
  std::vector<std::uint8_t> raw;      // LZW data (code size byte, sub-blocks, 0) instead of indices
  std::vector<std::string> comments;  // comment extensions before the frame
};

inline int GifTestSizeCode(std::size_t entries) {
  int code = 0;
  while ((std::size_t(2) << code) < entries) ++code;
  return code;
}

inline void GifTestPut16(std::vector<std::uint8_t>& v, int x) {
  v.push_back(std::uint8_t(x));
  v.push_back(std::uint8_t(x >> 8));
}

inline void GifTestTable(std::vector<std::uint8_t>& v, const std::vector<TVlRGB>& t) {
  const std::size_t n = std::size_t(2) << GifTestSizeCode(t.size());
  for (std::size_t i = 0; i < n; ++i) {
    const TVlRGB c = i < t.size() ? t[i] : TVlRGB{};
    v.push_back(c.r), v.push_back(c.g), v.push_back(c.b);
  }
}

// `global` empty: no global table. `trailer` false: the file just ends.
inline std::vector<std::uint8_t> BuildGif(int screenW, int screenH, const std::vector<TVlRGB>& global, int background,
                                          const std::vector<TGifTestFrame>& frames, bool trailer = true,
                                          const char* version = "GIF89a") {
  std::vector<std::uint8_t> v(version, version + 6);
  GifTestPut16(v, screenW);
  GifTestPut16(v, screenH);
  const int g = GifTestSizeCode(global.size());
  v.push_back(std::uint8_t((global.empty() ? 0 : 0x80) | g << 4 | (global.empty() ? 0 : g)));
  v.push_back(std::uint8_t(background));
  v.push_back(0);
  if (!global.empty())
    GifTestTable(v, global);
  for (const TGifTestFrame& f : frames) {
    for (const std::string& c : f.comments) {
      v.insert(v.end(), {0x21, 0xFE, std::uint8_t(c.size())});
      v.insert(v.end(), c.begin(), c.end());
      v.push_back(0);
    }
    if (f.gce) {
      v.insert(v.end(), {0x21, 0xF9, 4, f.gcePacked});
      GifTestPut16(v, f.delay);
      v.push_back(f.transparent);
      v.push_back(0);
    }
    v.push_back(0x2C);
    GifTestPut16(v, f.left);
    GifTestPut16(v, f.top);
    GifTestPut16(v, f.width);
    GifTestPut16(v, f.height);
    const int l = GifTestSizeCode(f.local.size());
    v.push_back(std::uint8_t((f.local.empty() ? 0 : 0x80 | l) | (f.interlaced ? 0x40 : 0)));
    if (!f.local.empty())
      GifTestTable(v, f.local);
    if (!f.raw.empty()) {
      v.insert(v.end(), f.raw.begin(), f.raw.end());
    } else {
      TVlMemoryStream m;
      GIFLzwEncode(m, f.height, f.width, f.codeSize, f.indices.data(), f.interlaced);
      v.insert(v.end(), m.Bytes().begin(), m.Bytes().end());
    }
  }
  if (trailer)
    v.push_back(0x3B);
  return v;
}
