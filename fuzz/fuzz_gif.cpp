// Fuzz target: GIF files (ReadGIF of one frame, the composed frame, the parameters-only read).
// The first byte picks the frame and the options; the rest is the file.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/formats/gif.h"
#include "imaging/formats/gif_writer.h"
#include "imaging/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  TVlSizeLimits limits;
  limits.maxPixels = std::int64_t(1) << 22;
  limits.maxBytes = std::int64_t(64) << 20;
  TVlScopedSizeLimits scoped(limits);
  const std::uint8_t mode = data[0];
  TVlMemoryStream s(data + 1, std::int64_t(size - 1));
  TIOParamsVals params;
  params.SetImageIndex(mode & 3);
  params.nativePixelFormat = mode & 4;
  std::atomic<bool> abort{false};
  ProgressRecord pr;
  pr.abortFlag = &abort;
  TVlBitmap image;
  std::unique_ptr<TVlMask> alpha;
  std::int32_t frames = 0;
  TVlStatus st;
  if (mode & 8)
    st = ReadGIFComposed(s, &image, params, pr, mode & 16, alpha, frames);
  else
    st = ReadGIF(s, (mode & 16) ? nullptr : &image, params, pr, mode & 16, &alpha, &frames);
  if (!image.IsEmpty()) {
    volatile std::uint8_t sink = 0;
    for (std::int32_t y = 0; y < image.Height(); ++y) sink = sink ^ image.RowPointer(y)[0];
    if (alpha && (alpha->Width() != image.Width() || alpha->Height() != image.Height()))
      __builtin_trap();
    // What was read can be written again.
    TVlMemoryStream out;
    abort = false;
    ProgressRecord wpr;
    wpr.abortFlag = &abort;
    if (image.Width() <= 4096 && image.Height() <= 4096)
      (void)WriteGIF(out, image, params, wpr);
  }
  (void)st;
  return 0;
}
