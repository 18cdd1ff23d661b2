// Fuzz target: frames from a scanner put together into a page (TVlScanAssembler). Each frame
// is a 14-byte header (format, last-frame flag, depth, bytes per line, pixels per line and
// lines as 16-bit little-endian values, lines 0xFFFF meaning unknown, a 16-bit data length
// and a piece size) followed by its data, fed in pieces of that size.
#include <cstddef>
#include <cstdint>

#include "devices/scan_assembler.h"
#include "imaging/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TVlSizeLimits limits;
  limits.maxPixels = std::int64_t(1) << 20;
  limits.maxBytes = std::int64_t(64) << 20;
  TVlScopedSizeLimits scoped(limits);
  TVlScanAssembler assembler;
  auto u16 = [](const std::uint8_t* p) { return std::int32_t(p[0] | p[1] << 8); };
  std::size_t at = 0;
  for (int frame = 0; frame < 4 && size - at >= 14; ++frame) {
    const std::uint8_t* h = data + at;
    TVlFrameParams p;
    p.format = static_cast<TVlFrameFormat>(h[0] % 6);
    p.lastFrame = h[1] & 1;
    p.depth = h[2];
    p.bytesPerLine = u16(h + 3);
    p.pixelsPerLine = u16(h + 5);
    p.lines = u16(h + 7) == 0xFFFF ? -1 : u16(h + 7);
    std::size_t length = static_cast<std::size_t>(u16(h + 9));
    const std::size_t piece = static_cast<std::size_t>(u16(h + 11)) + 1;
    at += 14;
    if (length > size - at)
      length = size - at;
    if (!assembler.BeginFrame(p).ok())
      return 0;
    for (std::size_t k = 0; k < length; k += piece)
      if (!assembler.Feed(data + at + k, k + piece > length ? length - k : piece).ok())
        return 0;
    at += length;
    (void)assembler.Percent();
    if (!assembler.EndFrame().ok())
      return 0;
    if (assembler.Complete()) {
      TVlBitmap image;
      TIOParamsVals params;
      if (assembler.Finish(image, params).ok()) {
        volatile std::uint8_t sink = 0;
        for (std::int32_t y = 0; y < image.Height(); ++y) sink = sink ^ image.RowPointer(y)[0];
      }
      return 0;
    }
  }
  return 0;
}
