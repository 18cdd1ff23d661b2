// Fuzz target: BMP files through ReadBMP / ReadBMPEx. The first byte picks the mode (parameters
// only, palette images kept, alpha kept, no file header); the rest is the file.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/formats/bmp.h"
#include "imaging/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  TVlSizeLimits limits;
  limits.maxPixels = std::int64_t(1) << 20;
  limits.maxBytes = std::int64_t(64) << 20;
  TVlScopedSizeLimits scoped(limits);
  const std::uint8_t mode = data[0];
  TVlMemoryStream s(data + 1, std::int64_t(size - 1));
  TVlBitmap image;
  TIOParamsVals params;
  params.nativePixelFormat = mode & 2;
  std::atomic<bool> abortFlag{false};
  ProgressRecord pr;
  pr.abortFlag = &abortFlag;
  const TVlStatus st = ReadBMPEx(s, &image, params, pr, mode & 1, (mode & 16) ? std::int64_t(size / 2) : 0,
                                 (mode & 8) != 0, (mode & 4) == 0);
  if (st.ok() || st.code == TVlStatusCode::truncated) {
    volatile std::uint8_t sink = 0;
    for (std::int32_t y = 0; y < image.Height(); ++y) sink = sink ^ image.RowPointer(y)[0];
  }
  return 0;
}
