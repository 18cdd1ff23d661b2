// The BMP, PCX, TGA and GIF writers against peer decoders: every format variant with every kind
// of page (bilevel, gray, 16 and 256 colours, full colour) is written and decoded by Pillow,
// ImageMagick and netpbm, and the decoded pixels must equal the page's exactly. A full-colour
// page in GIF goes through the quantizer: the peers must see the pixels our reader sees, and
// gifsicle must read every GIF without a warning.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/formats/bmp_writer.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/gif_writer.h"
#include "imaging/formats/pcx_writer.h"
#include "imaging/formats/tga_writer.h"
#include "peer_decode.h"
#include "test_streams.h"

namespace {

using Writer = std::function<TVlStatus(TVlStream&, TVlBitmap&, TIOParamsVals&, ProgressRecord&)>;

enum class Page { bilevel, gray, colours16, colours256, rgb };

const char* PageName(Page p) {
  switch (p) {
    case Page::bilevel:
      return "bilevel";
    case Page::gray:
      return "gray";
    case Page::colours16:
      return "16 colours";
    case Page::colours256:
      return "256 colours";
    default:
      return "rgb";
  }
}

// 37 x 23 pixels: odd widths exercise row padding, runs and literal stretches alike.
void MakePage(Page kind, TVlBitmap& img, TIOParamsVals& p) {
  const int w = 37, h = 23;
  std::mt19937 rng(7);
  switch (kind) {
    case Page::bilevel:
      ASSERT_TRUE(img.AllocateImage(w, h, vl1g).ok());
      for (int y = 0; y < h; ++y) {
        std::uint8_t* r = img.RowPointer(y);
        for (int i = 0; i < img.RowLength(); ++i) r[i] = std::uint8_t(y < 5 ? 0xFF : rng());
      }
      p.bitsPerSample = 1, p.samplesPerPixel = 1;
      break;
    case Page::gray:
      ASSERT_TRUE(img.AllocateImage(w, h, vl8g).ok());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.RowPointer(y)[x] = std::uint8_t(x < 10 ? 200 : (x * 7 + y * 13) & 255);
      p.bitsPerSample = 8, p.samplesPerPixel = 1;
      break;
    case Page::colours16:
    case Page::colours256: {
      const int n = kind == Page::colours16 ? 16 : 256;
      std::vector<TVlRGB> pal(static_cast<std::size_t>(n));
      for (auto& c : pal) c = TVlRGB{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())};
      ASSERT_TRUE(img.AllocateImage(w, h, vl24RGB).ok());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const TVlRGB c = pal[std::size_t(x < 6 ? 0 : (x * 5 + y * 37) % n)];
          std::uint8_t* px = img.RowPointer(y) + 3 * x;
          px[0] = c.b, px[1] = c.g, px[2] = c.r;
        }
      p.bitsPerSample = n == 16 ? 4 : 8, p.samplesPerPixel = 1;
      break;
    }
    case Page::rgb:
      ASSERT_TRUE(img.AllocateImage(w, h, vl24RGB).ok());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x) img.RowPointer(y)[x] = std::uint8_t(x < 30 ? 90 : rng());
      p.bitsPerSample = 8, p.samplesPerPixel = 3;
      break;
  }
}

struct Variant {
  const char* name;
  const char* ext;
  Writer write;
  std::function<void(TIOParamsVals&)> set;
  std::vector<std::string> peers;
};

std::vector<Variant> Variants() {
  auto bmp = [](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& r) {
    return VlSettle(r, WriteBMP(s, b, p, r));
  };
  auto pcx = [](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& r) {
    return VlSettle(r, WritePCX(s, b, p, r));
  };
  auto tga = [](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& r) {
    return VlSettle(r, WriteTGA(s, b, p, r));
  };
  auto gif = [](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& r) {
    return VlSettle(r, WriteGIF(s, b, p, r));
  };
  const std::vector<std::string> bmpPeers{"pillow", "magick", "bmptopnm"};
  const std::vector<std::string> pcxPeers{"pillow", "magick", "pcxtoppm"};
  const std::vector<std::string> tgaPeers{"pillow", "magick", "tgatoppm"};
  const std::vector<std::string> gifPeers{"pillow", "magick", "giftopnm"};
  return {
      {"BMP 40-byte header", "bmp", bmp, [](TIOParamsVals& p) { p.bmpVersion = 1, p.bmpCompression = 0; }, bmpPeers},
      {"BMP run-length", "bmp", bmp, [](TIOParamsVals& p) { p.bmpVersion = 1, p.bmpCompression = 1; }, bmpPeers},
      {"BMP OS/2 core header", "bmp", bmp, [](TIOParamsVals& p) { p.bmpVersion = 2, p.bmpCompression = 1; }, bmpPeers},
      {"BMP OS/2 64-byte header", "bmp", bmp, [](TIOParamsVals& p) { p.bmpVersion = 3, p.bmpCompression = 0; },
       bmpPeers},
      {"PCX run-length", "pcx", pcx, [](TIOParamsVals& p) { p.pcxCompression = 1; }, pcxPeers},
      {"PCX uncompressed", "pcx", pcx, [](TIOParamsVals& p) { p.pcxCompression = 0; }, pcxPeers},
      {"TGA run-length", "tga", tga, [](TIOParamsVals& p) { p.tgaCompressed = true; }, tgaPeers},
      {"TGA uncompressed", "tga", tga, [](TIOParamsVals& p) { p.tgaCompressed = false; }, tgaPeers},
      {"TGA gray levels", "tga", tga, [](TIOParamsVals& p) { p.tgaCompressed = true, p.tgaGrayLevel = true; },
       tgaPeers},
      {"GIF", "gif", gif, [](TIOParamsVals& p) { p.gifInterlaced = false; }, gifPeers},
      {"GIF interlaced", "gif", gif, [](TIOParamsVals& p) { p.gifInterlaced = true; }, gifPeers},
  };
}

// Decoders known to misread a variant are left out of it:
// - the 64-byte OS/2 2.x header: its colour table has four bytes per entry, which ImageMagick
//   reads as three, and netpbm's bmptopnm refuses the header;
// - RLE4: Pillow 9.4 drops the last pixel of an absolute stretch of an odd number of pixels
//   (netpbm and ImageMagick read it);
// - uncompressed PCX (encoding 0): Pillow and pcxtoppm refuse it;
// - 1-bit PCX: ImageMagick takes a set bit as black whatever the colour map says (Pillow and
//   pcxtoppm take it as index 1, white here);
// - 4-bit PCX in one plane: Pillow refuses it;
// - 1-bit TGA: ImageMagick and tgatoppm refuse it.
bool Unsupported(const std::string& variant, Page page, const std::string& peer) {
  if (variant == "BMP OS/2 64-byte header" && (peer == "magick" || peer == "bmptopnm"))
    return true;
  if (variant == "BMP run-length" && page == Page::colours16 && peer == "pillow")
    return true;
  if (variant == "PCX uncompressed" && (peer == "pillow" || peer == "pcxtoppm"))
    return true;
  if (variant.rfind("PCX", 0) == 0 && page == Page::bilevel && peer == "magick")
    return true;
  if (variant.rfind("PCX", 0) == 0 && page == Page::colours16 && peer == "pillow")
    return true;
  return variant.rfind("TGA", 0) == 0 && page == Page::bilevel && (peer == "magick" || peer == "tgatoppm");
}

TEST(WritersPeer, EveryVariantAndPageDecodesExactly) {
  TTempFolder dir;
  int checked = 0;
  for (const Variant& v : Variants())
    for (Page page : {Page::bilevel, Page::gray, Page::colours16, Page::colours256, Page::rgb}) {
      if (std::string(v.name) == "TGA gray levels" && page != Page::gray)
        continue;
      SCOPED_TRACE(std::string(v.name) + ", " + PageName(page));
      TVlBitmap img;
      TIOParamsVals p;
      MakePage(page, img, p);
      v.set(p);
      TVlMemoryStream out;
      std::atomic<bool> abort{false};
      ProgressRecord pr;
      pr.abortFlag = &abort;
      ASSERT_TRUE(v.write(out, img, p, pr).ok()) << pr.failure.reason;
      ASSERT_FALSE(abort.load());
      const auto path = dir / (std::string("w") + std::to_string(checked) + "." + v.ext);
      WriteWholeFile(path, std::vector<std::uint8_t>(out.Data(), out.Data() + out.Size()));
      TVlBitmap* expected = &img;
      TVlBitmap quantized;
      if (std::string(v.ext) == "gif") {
        if (peer::Has("command -v gifsicle")) {
          const std::string cmd = "gifsicle --info " + peer::Quote(path) + " 2>&1 >/dev/null";
          std::string said;
          if (FILE* f = ::popen(cmd.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, f)) said += buf;
            EXPECT_EQ(::pclose(f), 0);
          }
          EXPECT_EQ(said, "") << "gifsicle";
        }
        if (page == Page::rgb) {  // more colours than GIF holds: what our reader decodes
          TVlMemoryStream in(out.Data(), out.Size());
          TIOParamsVals rp;
          ProgressRecord rpr;
          ASSERT_TRUE(VlSettle(rpr, ReadGIF(in, &quantized, rp, rpr, false)).ok());
          ASSERT_TRUE(quantized.ConvertToFormat(vl24RGB).ok());
          expected = &quantized;
        }
      }
      for (const std::string& name : v.peers) {
        if (!peer::Available(name) || Unsupported(v.name, page, name))
          continue;
        SCOPED_TRACE(name);
        TVlBitmap got;
        if (!peer::Decode(name, path, got)) {
          ADD_FAILURE() << "the peer refused the file";
          continue;
        }
        if (got.Width() != expected->Width() || got.Height() != expected->Height()) {
          ADD_FAILURE() << "size " << got.Width() << "x" << got.Height();
          continue;
        }
        int diffs = 0;
        for (int y = 0; y < expected->Height(); ++y)
          for (int x = 0; x < expected->Width(); ++x)
            if (!(got.PixelAsRGB(x, y) == expected->PixelAsRGB(x, y)) && diffs++ == 0)
              ADD_FAILURE() << "first differing pixel at " << x << "," << y;
        EXPECT_EQ(diffs, 0);
        ++checked;
      }
    }
  if (checked == 0)
    GTEST_SKIP() << "no peer decoder is installed";
}

}  // namespace
