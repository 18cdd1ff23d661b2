// Fuzz target of the icon and cursor readers: the image count, the parameters-only read and the
// full decode of the image the first byte picks, as an icon and as a cursor, under low size
// ceilings. Any outcome is fine as long as it is a status, not a crash, a hang or a runaway
// allocation.
#include <atomic>
#include <cstdint>

#include "imaging/formats/ico.h"
#include "imaging/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  TVlScopedSizeLimits limits({std::int64_t(1) << 22, std::int64_t(1) << 26, 1 << 14});
  const std::int32_t index = data[0] & 7;
  TVlMemoryStream s(data + 1, static_cast<std::int64_t>(size - 1));
  (void)IconImageCount(s);
  for (int pass = 0; pass < 4; ++pass) {
    s.Seek(0);
    TVlBitmap bitmap;
    TIOParamsVals params;
    params.SetImageIndex(index);
    params.nativePixelFormat = data[0] & 8;
    std::atomic<bool> abort{false};
    ProgressRecord pr;
    pr.abortFlag = &abort;
    const bool paramsOnly = pass & 1;
    TVlStatus st = pass < 2 ? ReadICO(s, paramsOnly ? nullptr : &bitmap, params, pr, paramsOnly)
                            : ReadCUR(s, paramsOnly ? nullptr : &bitmap, params, pr, paramsOnly);
    volatile std::uint8_t sink = 0;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) sink = sink ^ bitmap.RowPointer(y)[0];
    (void)st;
  }
  return 0;
}
