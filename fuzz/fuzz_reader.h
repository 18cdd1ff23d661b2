// The body shared by the reader fuzz targets whose first input byte picks a mode: low size
// ceilings, the rest of the input as the file, and every row of the image the reader returned
// (also a truncated one) touched. Any outcome is fine as long as it is a status, not a crash, a
// hang or a runaway allocation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/bitmap.h"
#include "imaging/limits.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/stream.h"

// read(stream, image, params, progress, mode) sets up the record as the mode says and reads.
template <typename Read>
int FuzzModeReader(const std::uint8_t* data, std::size_t size, Read read) {
  if (size < 1)
    return 0;
  TVlSizeLimits limits;
  limits.maxPixels = std::int64_t(1) << 20;
  limits.maxBytes = std::int64_t(64) << 20;
  TVlScopedSizeLimits scoped(limits);
  TVlMemoryStream s(data + 1, std::int64_t(size - 1));
  TVlBitmap image;
  TIOParamsVals params;
  std::atomic<bool> abortFlag{false};
  ProgressRecord pr;
  pr.abortFlag = &abortFlag;
  const TVlStatus st = read(s, image, params, pr, data[0]);
  if (st.ok() || st.code == TVlStatusCode::truncated) {
    volatile std::uint8_t sink = 0;
    for (std::int32_t y = 0; y < image.Height(); ++y) sink = sink ^ image.RowPointer(y)[0];
  }
  return 0;
}
