// Fuzz target: TGA files through ReadTGA. The first byte picks parameters only and whether
// alpha is ignored; the rest is the file.
#include "fuzz/fuzz_reader.h"
#include "imaging/formats/tga.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzModeReader(
      data, size, [](TVlStream& s, TVlBitmap& image, TIOParamsVals& params, ProgressRecord& pr, std::uint8_t mode) {
        return ReadTGA(s, &image, params, pr, mode & 1, mode & 2);
      });
}
