// Fuzz target: the image writers (BMP, PCX, DCX, TGA, PNM, PNG, JPEG, GIF) on small bitmaps of
// every pixel format with every record setting they read. Nothing may crash; a writer that
// succeeds must have written something, and a GIF it wrote must read back at its size.
//
// Input: pixel format, writer, width, height, bits per sample, samples per pixel, a flag byte
// (compression, header forms, alpha, gray levels, DCX insertion), then the bytes that fill the
// rows and the palette, repeated as needed.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/bitmap.h"
#include "imaging/formats/bmp_writer.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/gif_writer.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/pcx_writer.h"
#include "imaging/formats/png.h"
#include "imaging/formats/pnm_writer.h"
#include "imaging/formats/tga_writer.h"
#include "imaging/limits.h"
#include "imaging/params.h"
#include "imaging/stream.h"

namespace {
// A stream that refuses every write past `limit` bytes.
class TShortStream final : public TVlStream {
 public:
  explicit TShortStream(std::int64_t limit) : limit_(limit) {}
  std::int64_t Read(void* b, std::int64_t n) override { return m_.Read(b, n); }
  std::int64_t Write(const void* b, std::int64_t n) override { return m_.Position() + n > limit_ ? 0 : m_.Write(b, n); }
  bool Seek(std::int64_t p) override { return m_.Seek(p); }
  std::int64_t Position() const override { return m_.Position(); }
  std::int64_t Size() const override { return m_.Size(); }

 private:
  TVlMemoryStream m_;
  std::int64_t limit_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8)
    return 0;
  TVlSizeLimits limits;
  limits.maxPixels = std::int64_t(1) << 16;
  limits.maxBytes = std::int64_t(64) << 20;
  TVlScopedSizeLimits scoped(limits);

  const TVlPixelFormat format = static_cast<TVlPixelFormat>(1 + data[0] % 9);
  const int writer = data[1] % 9;
  const int w = 1 + data[2] % 48, h = 1 + data[3] % 24;
  static const int kBits[] = {1, 4, 8, 16, 2, 24, 5, 0};
  const int bits = kBits[data[4] % 8];
  const int samples = data[5] % 5;
  const std::uint8_t flags = data[6];
  const std::uint8_t* fill = data + 7;
  const std::size_t fillSize = size - 7;
  std::size_t at = 0;
  auto next = [&]() { return fill[at++ % fillSize]; };

  TVlBitmap image;
  if (!image.AllocateImage(w, h, format).ok())
    return 0;
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* row = image.RowPointer(y);
    if (format == vl32f) {
      float* f = reinterpret_cast<float*>(row);
      for (std::int32_t x = 0; x < w; ++x) f[x] = float(next()) / 255.0f;
    } else {
      for (std::int32_t i = 0; i < image.RowLength(); ++i) row[i] = next();
    }
  }
  for (std::int32_t i = 0; i < image.PaletteUsed(); ++i) image.SetPaletteColor(i, TVlRGB{next(), next(), next()});
  if (flags & 0x40) {
    TVlBitmap* alpha = image.AlphaChannel();
    for (std::int32_t y = 0; alpha && y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) alpha->RowPointer(y)[x] = next() | 0x0F;
  }
  TVlMask mask;
  const bool withMask = (flags & 0x40) && mask.Allocate(w, h, 8).ok();
  if (withMask)
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) mask.SetPixel(x, y, next() > 128 ? 255 : 0);

  TIOParamsVals p;
  p.bitsPerSample = bits;
  p.samplesPerPixel = samples;
  p.bmpVersion = std::uint8_t(flags & 3);
  p.bmpCompression = (flags >> 2) & 1;
  p.bmpAlpha = flags & 0x08;
  p.pcxCompression = (flags >> 2) & 1;
  p.tgaCompressed = flags & 0x10;
  p.tgaGrayLevel = flags & 0x20;
  p.tgaDescription = std::string(std::size_t(next()) * 2, 'x');
  p.dcxImageIndex = next() % 4;
  p.pngInterlaced = flags & 0x80;
  p.pnmComments = {"fuzz"};
  p.gifInterlaced = flags & 0x80;
  p.gifTransparent = flags & 0x20;
  p.gifComments = {"fuzz"};

  std::atomic<bool> abort{false};
  ProgressRecord pr;
  pr.abortFlag = &abort;
  TVlMemoryStream out;
  TVlStatus s;
  switch (writer) {
    case 0:
      s = WriteBMP(out, image, p, pr);
      break;
    case 1:
      s = WritePCX(out, image, p, pr);
      break;
    case 2: {
      s = WriteDCX(out, image, p, pr);  // a new container, then a page inserted into it
      if (s) {
        out.Seek(0);
        abort = false;
        s = WriteDCX(out, image, p, pr);
      }
      break;
    }
    case 3:
      s = WriteTGA(out, image, p, pr, withMask ? &mask : nullptr);
      break;
    case 4:
      s = WritePNM(out, image, p, pr);
      break;
    case 5:
      s = WritePNG(out, image, p, pr, withMask ? &mask : nullptr);
      break;
    case 6:
      s = WriteJPEG(out, image, p, pr);
      break;
    case 7: {
      s = WriteGIF(out, image, p, pr);
      if (s) {
        out.Seek(0);
        TVlBitmap back;
        TIOParamsVals q;
        ProgressRecord qr;
        if (!ReadGIF(out, &back, q, qr, false).ok() || back.Width() != w || back.Height() != h)
          std::abort();
      }
      break;
    }
    default: {
      // A short stream: every writer must stop cleanly.
      const std::int64_t limit = next() * 4;
      TShortStream a(limit), b(limit), c(limit), d(limit), e(limit);
      (void)WriteBMP(a, image, p, pr);
      abort = false;
      (void)WritePCX(b, image, p, pr);
      abort = false;
      (void)WriteTGA(c, image, p, pr, withMask ? &mask : nullptr);
      abort = false;
      (void)WriteDCX(d, image, p, pr);
      abort = false;
      (void)WriteGIF(e, image, p, pr);
      break;
    }
  }
  if (s.ok() && out.Size() == 0 && writer != 8)
    std::abort();
  return 0;
}
