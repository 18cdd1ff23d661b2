// Fuzz target: Netpbm files through ReadPNM. The first byte picks the mode (parameters only,
// 16-bit samples kept); the rest is the file.
#include "fuzz/fuzz_reader.h"
#include "imaging/formats/pnm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzModeReader(
      data, size, [](TVlStream& s, TVlBitmap& image, TIOParamsVals& params, ProgressRecord& pr, std::uint8_t mode) {
        params.nativePixelFormat = mode & 2;
        return ReadPNM(s, &image, params, pr, mode & 1);
      });
}
