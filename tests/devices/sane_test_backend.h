// Points the scanner library at its test backend (a virtual scanner shipped with the library)
// for the rest of the process, and reads what scanimage writes for the same options.
//
// SANE reads its configuration folder once, at the first initialisation: call
// UseSaneTestBackend() before anything scans. It writes a dll.conf that lists only "test" and
// a test.conf for its devices (two of them, "test:0" and "test:1") into a fresh folder.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// False when the test backend is not installed (tests then skip).
inline bool UseSaneTestBackend() {
  static const bool ready = [] {
    bool found = false;
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/sane", "/usr/lib/aarch64-linux-gnu/sane", "/usr/lib/sane",
                            "/usr/local/lib/sane"})
      found = found || std::filesystem::exists(std::filesystem::path(dir) / "libsane-test.so.1");
    if (!found)
      return false;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vl_sane_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "dll.conf") << "test\n";
    std::ofstream(folder / "test.conf") << "number_of_devices 2\n"
                                           "mode Gray\n"
                                           "depth 8\n"
                                           "resolution_min 1.0\n"
                                           "resolution_max 1200.0\n"
                                           "resolution_quant 1.0\n"
                                           "resolution 50.0\n"
                                           "test-picture \"Color pattern\"\n"
                                           "geometry_min 0.0\n"
                                           "geometry_max 200.0\n"
                                           "geometry_quant 1.0\n"
                                           "tl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n";
    ::setenv("SANE_CONFIG_DIR", folder.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("vl_sane_" + std::to_string(::getpid())),
                                  ec);
    });
    return true;
  }();
  return ready;
}

// True when scanimage can be run.
inline bool HaveScanimage() { return std::system("scanimage --version >/dev/null 2>&1") == 0; }

// A PNM image as scanimage writes it: P4 (1 = black), P5 or P6 with 8- or 16-bit samples
// (16-bit big-endian).
struct TPnm {
  char kind = 0;  // '4', '5', '6'
  int width = 0, height = 0, maxval = 1;
  std::vector<unsigned char> data;
  // Sample c of pixel (x, y) as 8 bits (the high byte of 16-bit samples); P4: 0 black, 255 white.
  int At(int x, int y, int c = 0) const {
    if (kind == '4') {
      const int stride = (width + 7) / 8;
      return (data[std::size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
    const int channels = kind == '6' ? 3 : 1, bytes = maxval > 255 ? 2 : 1;
    return data[((std::size_t(y) * width + x) * channels + c) * bytes];
  }
};

// Runs scanimage with `options` on test:0 and reads its PNM output; false on failure.
inline bool Scanimage(const std::string& options, TPnm& out) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vl_scanimage_" + std::to_string(::getpid()) + ".pnm");
  const std::string cmd = "scanimage -d test:0 --format=pnm " + options + " > '" + file.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0)
    return false;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  in >> magic;
  auto number = [&in](int& v) {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string line;
      std::getline(in, line);
      in >> std::ws;
    }
    in >> v;
  };
  if (magic.size() != 2 || magic[0] != 'P')
    return false;
  out.kind = magic[1];
  number(out.width);
  number(out.height);
  if (out.kind != '4')
    number(out.maxval);
  in.get();
  out.data.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(file);
  return out.width > 0 && out.height > 0;
}
