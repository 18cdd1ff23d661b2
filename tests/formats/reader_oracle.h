// Helpers of the raster-reader tests: running a reader on bytes or a file, a bitmap as plain
// red-green-blue bytes, and Pillow's decoding of a file (the oracle of the corpus comparisons;
// tests skip when /usr/bin/python3 has no PIL).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/formats/png.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/stream.h"

namespace oracle {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FileBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One reader call on a memory block with a fresh progress record; `aborted` tells whether the
// abort flag was set.
template <class Reader>
TVlStatus Run(Reader reader, const Bytes& data, TVlBitmap* image, TIOParamsVals& params, bool paramsOnly,
              bool* aborted = nullptr) {
  TVlMemoryStream s(data.data(), static_cast<std::int64_t>(data.size()));
  std::atomic<bool> flag{false};
  ProgressRecord pr;
  pr.abortFlag = &flag;
  TVlStatus st = reader(s, image, params, pr, paramsOnly);
  if (aborted)
    *aborted = flag.load();
  return st;
}

// The image as red, green, blue bytes, row after row.
inline Bytes Rgb(TVlBitmap& b) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(b.Width()) * b.Height() * 3);
  for (std::int32_t y = 0; y < b.Height(); ++y)
    for (std::int32_t x = 0; x < b.Width(); ++x) {
      const TVlRGB c = b.PixelAsRGB(x, y);
      out.push_back(c.r), out.push_back(c.g), out.push_back(c.b);
    }
  return out;
}

struct Decoded {
  std::int32_t width = 0, height = 0;
  Bytes rgb;
};

// A PNG decoded by our own PNG reader, as RGB.
inline bool PngRgb(const std::filesystem::path& p, Decoded& out) {
  Bytes data = FileBytes(p);
  TVlBitmap b;
  TIOParamsVals params;
  auto reader = [](TVlStream& s, TVlBitmap* bm, TIOParamsVals& pa, ProgressRecord& pr, bool po) {
    return VlSettle(pr, ReadPNG(s, bm, pa, pr, po));
  };
  if (!Run(reader, data, &b, params, false).ok())
    return false;
  out.width = b.Width(), out.height = b.Height();
  out.rgb = Rgb(b);
  return true;
}

inline bool PillowAvailable() {
  static const bool ok = std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  return ok;
}

// Pillow's decoding of frame `frame` of a file, converted to RGB (16-bit gray: the high bytes).
// False when Pillow refuses it.
inline bool PillowRgb(const std::filesystem::path& p, Decoded& out, int frame = 0) {
  const std::filesystem::path tmp =
      std::filesystem::temp_directory_path() / ("vl_pillow_" + std::to_string(::getpid()) + ".raw");
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
      "im.seek(int(sys.argv[3])); "
      "im=Image.frombytes('L', im.size, bytes([v >> 8 for v in im.getdata()])) "
      "if im.mode.startswith('I') else im; im=im.convert('RGB'); "
      "f=open(sys.argv[2],'wb'); f.write(b'%d %d\\n' % im.size); f.write(im.tobytes())\" '" +
      p.string() + "' '" + tmp.string() + "' " + std::to_string(frame) + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0)
    return false;
  Bytes all = FileBytes(tmp);
  std::filesystem::remove(tmp);
  auto nl = std::find(all.begin(), all.end(), '\n');
  if (nl == all.end())
    return false;
  if (std::sscanf(std::string(all.begin(), nl).c_str(), "%d %d", &out.width, &out.height) != 2)
    return false;
  out.rgb.assign(nl + 1, all.end());
  return out.rgb.size() == static_cast<std::size_t>(out.width) * out.height * 3;
}

// Whether an image equals a decoded reference exactly.
inline bool SameAs(TVlBitmap& b, const Decoded& d) {
  return b.Width() == d.width && b.Height() == d.height && Rgb(b) == d.rgb;
}

// Exact, or equal in the significant bits: samples of fewer than 8 bits are widened by shifting
// (a 5-bit 31 reads 248) where a reference replicates the bits (255), and 16-bit samples keep
// their high byte where a reference scales them (one above it).
enum class Match { exact, significant, differ };
inline Match Compare(TVlBitmap& b, const Decoded& d) {
  if (b.Width() != d.width || b.Height() != d.height)
    return Match::differ;
  const Bytes o = Rgb(b);
  if (o == d.rgb)
    return Match::exact;
  for (std::size_t i = 0; i < o.size(); ++i)
    if ((o[i] > d.rgb[i] || d.rgb[i] - o[i] > 7) && o[i] - d.rgb[i] != 1)
      return Match::differ;
  return Match::significant;
}

}  // namespace oracle

#define VL_REQUIRE_PILLOW()                                              \
  do {                                                                   \
    if (!oracle::PillowAvailable())                                      \
      GTEST_SKIP() << "python3-pil not installed: no oracle to compare"; \
  } while (0)
