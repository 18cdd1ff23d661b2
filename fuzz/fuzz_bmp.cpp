// Fuzz target: BMP files through ReadBMP / ReadBMPEx. The first byte picks the mode (parameters
// only, palette images kept, alpha kept, no file header); the rest is the file.
#include "fuzz/fuzz_reader.h"
#include "imaging/formats/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzModeReader(
      data, size, [size](TVlStream& s, TVlBitmap& image, TIOParamsVals& params, ProgressRecord& pr, std::uint8_t mode) {
        params.nativePixelFormat = mode & 2;
        return ReadBMPEx(s, &image, params, pr, mode & 1, (mode & 16) ? std::int64_t(size / 2) : 0, (mode & 8) != 0,
                         (mode & 4) == 0);
      });
}
