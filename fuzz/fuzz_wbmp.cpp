// Fuzz target: WBMP files through ReadWBMP. The first byte picks parameters only; the rest is
// the file.
#include "fuzz/fuzz_reader.h"
#include "imaging/formats/wbmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzModeReader(
      data, size, [](TVlStream& s, TVlBitmap& image, TIOParamsVals& params, ProgressRecord& pr, std::uint8_t mode) {
        return ReadWBMP(s, &image, params, pr, mode & 1);
      });
}
