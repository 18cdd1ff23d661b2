// Peer decoders as test oracles for the writers: Pillow, ImageMagick and netpbm turn a written
// file into an 8-bit PPM that the tests compare pixel by pixel. A peer that is not installed is
// left out; tests skip when none is left.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/bitmap.h"

namespace peer {

struct Decoder {
  std::string name;
  std::string command;  // with %IN and %OUT
};

inline bool Has(const char* probe) {
  const std::string cmd = std::string(probe) + " > /dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The Python with Pillow (the system's, which is where the Debian package puts it).
inline std::string PillowPython() {
  static const std::string py = [] {
    for (const char* p : {"/usr/bin/python3", "python3"})
      if (Has((std::string(p) + " -c 'import PIL'").c_str()))
        return std::string(p);
    return std::string();
  }();
  return py;
}

// "pillow", "magick", or a netpbm program name (bmptopnm, pcxtoppm, tgatoppm).
inline bool Available(const std::string& name) {
  if (name == "pillow")
    return !PillowPython().empty();
  if (name == "magick") {
    static const bool ok = Has("identify -version");
    return ok;
  }
  const std::string probe = "command -v " + name;
  return Has(probe.c_str()) && Has("command -v ppmtoppm");
}

inline std::string Quote(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

// Decodes `in` into `out` as vl24RGB; false when the peer refuses the file.
inline bool Decode(const std::string& name, const std::filesystem::path& in, TVlBitmap& out) {
  const std::filesystem::path ppm = in.string() + "." + name + ".ppm";
  std::string cmd;
  if (name == "pillow")
    cmd = PillowPython() +
          " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); im = im.convert('RGB');"
          " open(sys.argv[2], 'wb').write(b'P6 %d %d 255\\n' % im.size + im.tobytes())\" " +
          Quote(in) + " " + Quote(ppm);
  else if (name == "magick")
    cmd = "convert " + Quote(in) + " -depth 8 ppm:" + Quote(ppm);
  else
    cmd = name + " " + Quote(in) + " | ppmtoppm > " + Quote(ppm);
  cmd = "(" + cmd + ") 2> /dev/null";
  if (std::system(cmd.c_str()) != 0)
    return false;
  std::ifstream f(ppm, std::ios::binary);
  std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::size_t p = 2;
  auto token = [&]() -> long {
    while (p < d.size() && (d[p] == ' ' || d[p] == '\n' || d[p] == '\r' || d[p] == '\t' || d[p] == '#')) {
      if (d[p] == '#')
        while (p < d.size() && d[p] != '\n') ++p;
      else
        ++p;
    }
    long v = -1;
    while (p < d.size() && d[p] >= '0' && d[p] <= '9') v = (v < 0 ? 0 : v * 10) + (d[p++] - '0');
    return v;
  };
  if (d.size() < 2 || d[0] != 'P' || d[1] != '6')
    return false;
  const long w = token(), h = token(), maxv = token();
  ++p;
  if (w <= 0 || h <= 0 || maxv != 255 || p + std::size_t(w * h * 3) > d.size())
    return false;
  if (!out.AllocateImage(int(w), int(h), vl24RGB).ok())
    return false;
  for (long y = 0; y < h; ++y) {
    std::uint8_t* r = out.RowPointer(int(y));
    const std::uint8_t* s = d.data() + p + std::size_t(y * w * 3);
    for (long x = 0; x < w; ++x) r[3 * x] = s[3 * x + 2], r[3 * x + 1] = s[3 * x + 1], r[3 * x + 2] = s[3 * x];
  }
  return true;
}

}  // namespace peer
