// Every TIFF page of the public corpus against libtiff's own decoding.
//
// For each page the test decides from the directory alone whether the page is one this reader
// covers (classic TIFF; compression none, CCITT 2/3/4, LZW, JPEG 6/7, Deflate 8/32946, PackBits;
// integer samples of 1 to 8 or 16 bits in a gray, RGB, palette, CMYK, YCbCr or CIE L*a*b*
// layout). Covered pages must decode and match the reference; every other page must be refused
// with the abort flag and a reason.
//
// References are made at test time by libtiff's tools (scripts/bootstrap installs them) and
// cached under the build folder:
//   tiff2rgba -c none FILE OUT      8-bit RGBA of every page, for pages of up to 8-bit samples
//   tiffcp -c none -p contig -s FILE OUT   the raw samples, for 16-bit pages, 3-, 5-, 6- and
//                                          7-bit gray pages (libtiff's RGBA path refuses those)
//                                          and pages stored with an orientation other than 1
// From the raw samples the expected pixel is what this reader documents: 16-bit samples by
// their high byte, gray levels of n bits scaled by 255 / (2^n - 1). JPEG pages and YCbCr or
// L*a*b* pages may differ from libtiff by colour-conversion rounding (at most 2 per sample for
// JPEG); they are counted apart. The summary is printed at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/io/codecs.h"
#include "imaging/limits.h"
#include "imaging/params.h"
#include "imaging/stream.h"
#include "test_paths.h"
#include "tiff/tiff_container.h"
#include "tiff/tiff_pages.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_reader_reference.h"

namespace {

// ---- running the tools, with a cache in the build folder ----

fs::path CacheDir() {
  const char* b = std::getenv("VELLUMO_BUILD");
  fs::path d = fs::path(b ? b : fs::temp_directory_path().string()) / "tiff-corpus-refs";
  fs::create_directories(d);
  return d;
}

// Runs `tool` on `file` into a cached output; returns its pages (empty when the tool failed).
std::vector<TRefPage> Reference(const std::string& tool, const fs::path& file) {
  std::string key = file.string();
  for (char& c : key)
    if (c == '/' || c == ' ')
      c = '_';
  fs::path out = CacheDir() / (tool + "_" + key + ".tif");
  fs::path stamp = CacheDir() / (tool + "_" + key + ".done");
  if (!fs::exists(stamp)) {
    std::string cmd = tool == "rgba" ? "tiff2rgba -c none " + Quote(file.string()) + " " + Quote(out.string())
                                     : "tiffcp -c none -s " + Quote(file.string()) + " " + Quote(out.string());
    fs::path err = CacheDir() / (tool + "_" + key + ".err");
    (void)std::system((cmd + " >/dev/null 2>" + Quote(err.string())).c_str());
    // libtiff reports decoding errors (not warnings) on stderr; its output is then unreliable.
    std::ifstream e(err);
    std::string line;
    bool failed = false;
    while (std::getline(e, line))
      if (!line.empty() && line.find("Warning") == std::string::npos && line.find("warning") == std::string::npos &&
          line.find("can not handle") == std::string::npos && line.find("Cannot handle") == std::string::npos)
        failed = true;
    std::ofstream(stamp) << (failed ? "failed" : "ok");
  }
  std::vector<TRefPage> pages;
  std::ifstream st(stamp);
  std::string state;
  st >> state;
  if (state == "ok" && fs::exists(out))
    ParseRefTIFF(Slurp(out), pages);
  return pages;
}

// The same for page `page` alone, copied out of the file by tiffcp first: libtiff's tools give up
// on a whole file when one of its pages is beyond them.
std::vector<TRefPage> PageReference(const std::string& tool, const fs::path& file, std::int32_t page) {
  std::string key = file.string();
  for (char& c : key)
    if (c == '/' || c == ' ')
      c = '_';
  const fs::path one = CacheDir() / ("page" + std::to_string(page) + "_" + key + ".tif");
  if (!fs::exists(one)) {
    const std::string cmd = "tiffcp " + Quote(file.string() + "," + std::to_string(page)) + " " + Quote(one.string());
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) {
      std::error_code ec;
      fs::remove(one, ec);
      return {};
    }
  }
  return Reference(tool, one);
}

// ---- what the reader covers, judged from the directory ----

enum class TRefKind { rgba, raw };

bool Covered(const TTIFFVars& v, std::string& why) {
  const int c = v.compression, ph = v.photometric, b = v.bitsPerSample;
  switch (c) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 32773:
    case 32946:
      break;
    default:
      why = "compression " + std::to_string(c);
      return false;
  }
  if (v.sampleFormat == 3) {
    why = "floating-point samples";
    return false;
  }
  bool jpeg = c == 6 || c == 7;
  if (jpeg)
    return ph == 0 || ph == 1 || ph == 2 || ph == 5 || ph == 6;
  switch (ph) {
    case 0:
    case 1:
      if (b == 1 && v.samplesPerPixel != 1) {
        why = "bilevel with extra samples";
        return false;
      }
      if (b > 8 && b != 16) {
        why = std::to_string(b) + "-bit gray";
        return false;
      }
      return true;
    case 2:
      if (b != 8 && b != 16) {
        why = std::to_string(b) + "-bit RGB";
        return false;
      }
      return v.samplesPerPixel >= 3 || (v.samplesPerPixel == 1 && b == 16);
    case 3:
      if (b > 8) {
        why = std::to_string(b) + "-bit palette";
        return false;
      }
      return true;
    case 5:
      if ((b != 8 && b != 16) || v.samplesPerPixel < 4) {
        why = "separated layout";
        return false;
      }
      return true;
    case 6:
      if (b != 8 || v.samplesPerPixel != 3) {
        why = "YCbCr layout";
        return false;
      }
      return true;
    case 8:
      if (b != 8) {
        why = "L*a*b* layout";
        return false;
      }
      return true;
    default:
      why = "photometric " + std::to_string(ph);
      return false;
  }
}

struct TStats {
  int pages = 0, covered = 0, exact = 0, nearly = 0, noReference = 0, refused = 0, knownLimits = 0;
  std::vector<std::string> failures, notes, refusals;
};

// Our pixel (x, y) as R, G, B.
void OurRGB(TVlBitmap& bm, int x, int y, int& r, int& g, int& b) {
  TVlRGB c = bm.PixelAsRGB(x, y);
  r = c.r;
  g = c.g;
  b = c.b;
}

// The expected pixel from raw samples, as this reader documents the mapping.
void RawExpected(const TRefPage& p, const TTIFFVars& v, int x, int y, int& r, int& g, int& b, int& a) {
  const std::uint8_t* row = p.px.data() + std::size_t(y) * p.rowBytes();
  a = 255;
  auto sample = [&](int i) -> int {
    std::int64_t k = std::int64_t(x) * p.spp + i;
    if (p.bits == 16)
      return row[2 * k] | row[2 * k + 1] << 8;
    if (p.bits == 8)
      return row[k];
    std::int64_t bit = k * p.bits;
    int val = 0;
    for (int j = 0; j < p.bits; ++j) val = val << 1 | ((row[(bit + j) >> 3] >> (7 - ((bit + j) & 7))) & 1);
    return val;
  };
  const int ph = v.photometric;
  auto to8 = [&](int s) { return p.bits == 16 ? s >> 8 : s; };
  if (ph == 0 || ph == 1) {
    int s = sample(0);
    int level;
    if (p.bits == 16) {
      level = (ph == 0 ? 65535 - s : s) >> 8;
    } else {
      int max = (1 << p.bits) - 1;
      level = ((ph == 0 ? max - s : s) * 255 + max / 2) / max;
    }
    r = g = b = level;
    if (p.spp >= 2 && (v.extraSamples == 1 || v.extraSamples == 2 || (p.spp == 2 && p.bits == 8)))
      a = to8(sample(1));
  } else if (ph == 2) {
    r = to8(sample(0));
    g = to8(sample(1));
    b = to8(sample(2));
    if (p.spp >= 4)
      a = to8(sample(3));
  } else if (ph == 5) {
    int c = to8(sample(0)), m = to8(sample(1)), yy = to8(sample(2)), k = to8(sample(3));
    r = (255 - c) * (255 - k) / 255;
    g = (255 - m) * (255 - k) / 255;
    b = (255 - yy) * (255 - k) / 255;
  } else if (ph == 3 && !v.colorMap.empty()) {
    const TVlRGB& c = v.colorMap[std::size_t(sample(0)) % v.colorMap.size()];
    r = c.r;
    g = c.g;
    b = c.b;
  } else {
    r = g = b = -1000;
  }
}

void CheckFile(const fs::path& file, const std::string& rel, TStats& stats) {
  TVlFileStream stream(file, TVlFileStream::Mode::read);
  TTIFFHeader header;
  if (!ReadTIFFHeader(stream, 0, header).ok() || header.firstOffset == 0) {
    // Not a classic TIFF (BigTIFF, damaged header): must be refused cleanly.
    TIOParamsVals params;
    std::atomic<bool> abort{false};
    ProgressRecord pr;
    pr.abortFlag = &abort;
    TVlBitmap bm;
    std::int32_t count = 0;
    std::unique_ptr<TVlMask> mask;
    stream.Seek(0);
    (void)VlSettle(pr, ReadTIFF(&bm, stream, count, &params, pr, false, &mask, false, false, false));
    ++stats.pages;
    ++stats.refused;
    if (header.firstOffset != 0 || !abort) {
      EXPECT_TRUE(abort.load() && *pr.failure.reason) << rel << ": a file that is not a classic TIFF must be refused";
    }
    return;
  }
  stream.Seek(0);
  const std::int32_t pages = CountTIFFPages(stream);
  std::vector<TRefPage> rgba, raw;
  bool haveRgba = false, haveRaw = false;
  for (std::int32_t k = 0; k < pages && k < 16; ++k) {
    ++stats.pages;
    const std::string name = rel + (pages > 1 ? "[" + std::to_string(k) + "]" : "");
    TTIFFDirectory dir;
    dir.stream = &stream;
    dir.littleEndian = header.littleEndian;
    std::int32_t n = 0;
    if (!ReadDirectoryChain(k, header.firstOffset, dir, n))
      continue;
    TTIFFVars v;
    bool varsOk = FillTIFFVars(dir, v).ok();
    std::string why;
    const bool covered = varsOk && Covered(v, why) && v.imageWidth > 0 && v.imageLength > 0;

    TIOParamsVals params;
    params.SetImageIndex(k);
    std::atomic<bool> abort{false};
    ProgressRecord pr;
    pr.abortFlag = &abort;
    TVlBitmap bm;
    std::unique_ptr<TVlMask> mask;
    std::int32_t count = 0;
    stream.Seek(0);
    TVlStatus st = VlSettle(pr, ReadTIFF(&bm, stream, count, &params, pr, false, &mask, false, false, false));
    if (!covered) {
      ++stats.refused;
      stats.refusals.push_back(name + ": " + why + " -> " + DescribeStatus(st));
      EXPECT_TRUE(!st.ok() && abort.load() && *st.reason)
          << name << ": a page outside the covered layouts (" << why << ") must be refused with a reason";
      continue;
    }
    ++stats.covered;
    if (!st.ok() || abort) {
      stats.failures.push_back(name + ": " + DescribeStatus(st));
      continue;
    }
    const bool jpeg = v.compression == 6 || v.compression == 7;
    const bool approx = jpeg || v.photometric == 6;
    if (v.photometric == 8 && !jpeg) {
      // libtiff converts CIE L*a*b* with the page's white point; this reader uses D65 (sRGB).
      ++stats.noReference;
      stats.notes.push_back(name + ": L*a*b* page, libtiff's conversion differs by design");
      continue;
    }
    const bool useRaw = !jpeg && (v.bitsPerSample == 16 || v.orientation != 1 ||
                                  ((v.photometric <= 1) && (v.bitsPerSample == 3 || v.bitsPerSample == 5 ||
                                                            v.bitsPerSample == 6 || v.bitsPerSample == 7)));
    const TRefPage* ref = nullptr;
    if (useRaw) {
      if (!haveRaw) {
        raw = Reference("raw", file);
        haveRaw = true;
      }
      if (std::size_t(k) < raw.size())
        ref = &raw[std::size_t(k)];
    } else {
      if (!haveRgba) {
        // libtiff's own test suite keeps the expected decoding of some files beside them.
        fs::path expected = file.parent_path().parent_path() / "test-refs" / ("o-" + file.stem().string() + ".tiff");
        rgba =
            Reference("rgba", fs::exists(expected) && file.parent_path().filename() == "test-images" ? expected : file);
        haveRgba = true;
      }
      if (std::size_t(k) < rgba.size())
        ref = &rgba[std::size_t(k)];
    }
    auto usable = [&](const TRefPage* r) {
      return r && r->w == bm.Width() && r->h == bm.Height() &&
             r->px.size() >= std::size_t(r->rowBytes()) * std::size_t(r->h);
    };
    std::vector<TRefPage> single;
    if (!usable(ref) && pages > 1) {
      single = PageReference(useRaw ? "raw" : "rgba", file, k);
      ref = single.empty() ? nullptr : &single[0];
    }
    if (!usable(ref)) {
      ++stats.noReference;
      stats.notes.push_back(name + ": no libtiff reference");
      continue;
    }
    // libtiff's RGBA path gives premultiplied colour: it premultiplies unassociated alpha and
    // keeps associated alpha as stored, where our reader gives straight colour for both.
    const bool associated = !useRaw && mask && v.extraSamples == 1 && v.bitsPerSample == 8;
    const bool premultiply = associated || (!useRaw && mask && v.photometric == 2 && v.extraSamples == 2);
    int worst = 0;
    std::int64_t diffs = 0, sum = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < ref->h; ++y) {
      for (int x = 0; x < ref->w; ++x) {
        int er, eg, eb, ea = 255;
        if (useRaw) {
          if (v.bitsPerSample == 1) {
            const std::uint8_t* row = ref->px.data() + std::size_t(y) * ref->rowBytes();
            bool bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
            bool white = ref->photometric == 0 ? !bit : bit;
            er = eg = eb = white ? 255 : 0;
          } else {
            RawExpected(*ref, v, x, y, er, eg, eb, ea);
          }
        } else {
          const std::uint8_t* p = ref->px.data() + (std::size_t(y) * ref->w + x) * std::size_t(ref->spp);
          er = p[0];
          eg = p[1];
          eb = p[2];
          ea = ref->spp >= 4 ? p[3] : 255;
          if (associated) {  // a stored colour above its alpha is no valid premultiplied value
            er = std::min(er, ea);
            eg = std::min(eg, ea);
            eb = std::min(eb, ea);
          }
        }
        int r, g, b;
        OurRGB(bm, x, y, r, g, b);
        if (premultiply) {
          int a = mask->RowPointer(y)[x];
          r = (r * a + 127) / 255;
          g = (g * a + 127) / 255;
          b = (b * a + 127) / 255;
        }
        int d = std::max({std::abs(r - er), std::abs(g - eg), std::abs(b - eb)});
        sum += std::abs(r - er) + std::abs(g - eg) + std::abs(b - eb);
        if (mask && (v.photometric == 2 || v.bitsPerSample == 16) && v.photometric != 3)
          d = std::max(d, std::abs(int(mask->RowPointer(y)[x]) - ea));
        if (d) {
          if (!diffs) {
            firstX = x;
            firstY = y;
          }
          ++diffs;
          worst = std::max(worst, d);
        }
      }
    }
    const double mean = double(sum) / (double(ref->w) * ref->h * 3);
    if (diffs == 0) {
      ++stats.exact;
    } else if (approx && worst <= (jpeg ? 2 : 3)) {
      ++stats.nearly;
      stats.notes.push_back(name + ": within " + std::to_string(worst) + " (colour conversion)");
    } else {
      std::ostringstream o;
      o << name << ": " << diffs << " pixels differ, worst " << worst << ", mean " << mean << ", first at (" << firstX
        << ", " << firstY << ")";
      stats.failures.push_back(o.str());
    }
  }
}

}  // namespace

TEST(TIFFCorpus, EveryPageMatchesLibtiff) {
  VL_REQUIRE_CORPUS("tiff-inventory.tsv");
  if (!ToolsPresent())
    GTEST_SKIP() << "libtiff tools (tiff2rgba, tiffcp) not installed";
  std::ifstream inv(CorpusPath("tiff-inventory.tsv"));
  std::string line;
  std::getline(inv, line);
  TStats stats;
  int files = 0;
  while (std::getline(inv, line)) {
    std::string rel = line.substr(0, line.find('\t'));
    fs::path file = CorpusPath(rel);
    if (!fs::exists(file))
      continue;
    ++files;
    CheckFile(file, rel, stats);
  }
  std::printf(
      "TIFF corpus: %d files, %d pages; covered %d: exact %d, within tolerance %d, no reference %d, "
      "known limitations %d, failed %zu; refused (outside the covered layouts) %d\n",
      files, stats.pages, stats.covered, stats.exact, stats.nearly, stats.noReference, stats.knownLimits,
      stats.failures.size(), stats.refused);
  for (const std::string& n : stats.refusals) std::printf("  refused: %s\n", n.c_str());
  for (const std::string& n : stats.notes) std::printf("  note: %s\n", n.c_str());
  for (const std::string& f : stats.failures) std::printf("  FAIL: %s\n", f.c_str());
  EXPECT_TRUE(stats.failures.empty());
}

// Pillow keeps the same picture stored in strips and in tiles, contiguous and planar; where
// libtiff's tools give no reference (16-bit planar tiles) the layouts must still agree.
TEST(TIFFCorpus, StripAndTileLayoutsAgree) {
  VL_REQUIRE_CORPUS("pillow/tiff_strip_raw.tif");
  const char* groups[][4] = {
      {"pillow/tiff_strip_raw.tif", "pillow/tiff_tiled_raw.tif", "pillow/tiff_strip_planar_raw.tif",
       "pillow/tiff_tiled_planar_raw.tif"},
      {"pillow/tiff_strip_planar_lzw.tiff", "pillow/tiff_tiled_planar_lzw.tiff", nullptr, nullptr},
      {"pillow/tiff_strip_planar_16bit_RGB.tiff", "pillow/tiff_tiled_planar_16bit_RGB.tiff",
       "pillow/tiff_16bit_RGB.tiff", nullptr},
      {"pillow/tiff_strip_planar_16bit_RGBa.tiff", "pillow/tiff_tiled_planar_16bit_RGBa.tiff",
       "pillow/tiff_16bit_RGBa.tiff", nullptr},
  };
  for (auto& g : groups) {
    std::vector<std::unique_ptr<TVlBitmap>> pages;
    for (const char* rel : g) {
      if (!rel || !fs::exists(CorpusPath(rel)))
        continue;
      TVlFileStream s(CorpusPath(rel), TVlFileStream::Mode::read);
      TIOParamsVals p;
      p.nativePixelFormat = true;
      std::atomic<bool> abort{false};
      ProgressRecord pr;
      pr.abortFlag = &abort;
      auto bm = std::make_unique<TVlBitmap>();
      std::int32_t n = 0;
      std::unique_ptr<TVlMask> mask;
      ASSERT_TRUE(ReadTIFF(bm.get(), s, n, &p, pr, false, &mask, false, false, false).ok()) << rel;
      if (!pages.empty()) {
        TVlBitmap& a = *pages[0];
        ASSERT_EQ(a.Width(), bm->Width()) << rel;
        ASSERT_EQ(a.Height(), bm->Height()) << rel;
        ASSERT_EQ(a.PixelFormat(), bm->PixelFormat()) << rel;
        const std::size_t bytes = std::size_t(a.Width()) * std::size_t(a.BitsPerPixel() / 8);
        for (int y = 0; y < a.Height(); ++y)
          ASSERT_EQ(std::memcmp(a.RowPointer(y), bm->RowPointer(y), bytes), 0) << rel << " row " << y;
      }
      pages.push_back(std::move(bm));
    }
    EXPECT_GE(pages.size(), 2u);
  }
}
