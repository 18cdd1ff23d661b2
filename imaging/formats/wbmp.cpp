// Wireless bitmap reader (see wbmp.h).
#include "imaging/formats/wbmp.h"

#include <cstring>
#include <vector>

#include "imaging/formats/read_block.h"

namespace {

// Extra bytes (1 MiB) allowed above twice the remaining stream when the pixel data is checked
// against the data left.
constexpr std::int64_t kSlack = std::int64_t(1) << 20;

// One multi-byte integer; false when the stream ends inside it.
bool ReadMultiByte(TVlStream& s, std::int64_t& value) {
  // Each byte adds 7 bits, high bits first; four bytes give at most 268,435,455, which fits the
  // int32 width and height. The fourth byte ends the integer whatever its top bit.
  value = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t b;
    if (s.Read(&b, 1) != 1)
      return false;
    value = value * 128 + (b & 0x7F);
    if (!(b & 0x80))
      return true;
  }
  return true;
}

}  // namespace

TVlStatus ReadWBMP(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                   bool paramsOnly) {
  if (!paramsOnly && !bitmap)
    return TVlStatus::BadData("no target image");
  std::int64_t type = 0, fixed = 0, W = 0, H = 0;
  if (!ReadMultiByte(stream, type) || !ReadMultiByte(stream, fixed) || !ReadMultiByte(stream, W) ||
      !ReadMultiByte(stream, H))
    return TVlStatus::Truncated("WBMP header cut short");
  if (type != 0 || fixed != 0)
    return TVlStatus::BadData("not a WBMP of type 0");
  if (W == 0 || H == 0)
    return TVlStatus::BadData("WBMP width or height 0");
  params.colorMap.clear();
  params.colorMapCount = 0;
  params.width = std::int32_t(W);
  params.height = std::int32_t(H);
  params.bitsPerSample = 1;
  params.samplesPerPixel = 1;
  params.SetDpiX(vlread::kDefaultDpi);
  params.SetDpiY(vlread::kDefaultDpi);
  params.SetImageCount(1);
  if (paramsOnly)
    return TVlStatus::Ok();

  if (TVlStatus s = CheckImageSize(W, H, 1); !s)
    return s;
  const std::int64_t rowBytes = (W + 7) / 8;
  // Example: width 100,000 gives 12,500 bytes a row; at height 100,000 that is 1,250,000,000
  // bytes, refused unless at least 624,475,712 bytes remain.
  if (rowBytes * H > 2 * stream.Remaining() + kSlack)
    return TVlStatus::LimitExceeded("WBMP image larger than its data");
  TVlBitmap out;
  if (TVlStatus s = out.AllocateImage(std::int32_t(W), std::int32_t(H), vl1g); !s)
    return s;
  progress.percentPerRow = 100.0 / double(H);
  std::int32_t y = 0;
  for (; y < H; ++y) {
    if (progress.Aborted())
      return TVlStatus::Aborted();
    std::uint8_t* d = out.RowPointer(y);
    if (!stream.ReadExact(d, rowBytes))
      break;
    // Clears the padding bits of the last byte: for width 10 the mask 0xFF << 6, cut to 0xC0,
    // keeps only the two real pixels.
    if (W % 8)
      d[rowBytes - 1] &= std::uint8_t(0xFF << (8 - W % 8));
    progress.ReportRow(y);
  }
  // Rows that were not read are filled with set bits, which are white.
  for (std::int32_t r = y; r < H; ++r) std::memset(out.RowPointer(r), 0xFF, std::size_t(out.RowLength()));
  // Touching row 0 makes a file-held image write back the last row it filled.
  out.RowPointer(0);
  // The image is handed over before the truncation status is returned, so the rows read are kept.
  if (TVlStatus s = bitmap->AssignImage(out); !s)
    return s;
  if (y < H)
    return TVlStatus::Truncated("WBMP rows end before the last row");
  return TVlStatus::Ok();
}
