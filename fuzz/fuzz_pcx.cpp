// Fuzz target: PCX images and DCX containers (ReadPCX, ReadDCX, IsDCXStream). The first byte
// picks the reader, parameters only and the DCX page; the rest is the file.
#include "fuzz/fuzz_reader.h"
#include "imaging/formats/pcx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzModeReader(
      data, size, [](TVlStream& s, TVlBitmap& image, TIOParamsVals& params, ProgressRecord& pr, std::uint8_t mode) {
        params.dcxImageIndex = mode >> 4;
        if (mode & 2) {
          (void)IsDCXStream(s);
          return ReadDCX(s, &image, params, pr, mode & 1);
        }
        return ReadPCX(s, &image, params, pr, mode & 1);
      });
}
