// Fuzz target: copying pages 0 to 2 into memory streams without decoding. A copied page must
// be a one-page TIFF whose own copy succeeds and is no larger (the first copy may still hold
// blocks of sub-directories it could not finish), and that copy must copy again to the same
// bytes.
#include <cstdint>
#include <cstring>

#include "tiff/tiff_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TVlMemoryStream s(data, static_cast<std::int64_t>(size));
  for (std::int32_t page = 0; page < 3; ++page) {
    s.Seek(0);
    TVlMemoryStream out;
    if (!ExtractTIFFPage(s, page, out).ok())
      continue;
    if (out.Size() > 3 * static_cast<std::int64_t>(size) + 65536 + 8)
      __builtin_trap();  // copied data are bounded by the source
    out.Seek(0);
    if (CountTIFFPages(out) != 1)
      __builtin_trap();
    out.Seek(0);
    TVlMemoryStream again;
    if (!ExtractTIFFPage(out, 0, again).ok() || again.Size() > out.Size())
      __builtin_trap();
    again.Seek(0);
    TVlMemoryStream third;
    if (!ExtractTIFFPage(again, 0, third).ok() || third.Bytes() != again.Bytes())
      __builtin_trap();
  }
  return 0;
}
