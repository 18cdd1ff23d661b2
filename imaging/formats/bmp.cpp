// Windows and OS/2 bitmap files: the file level over the DIB decoder (see bmp.h).
#include "imaging/formats/bmp.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/formats/dib.h"
#include "imaging/formats/read_block.h"

namespace {

std::int32_t DpiOf(std::int32_t pelsPerMeter) {
  if (pelsPerMeter <= 0)
    return vlread::kDefaultDpi;
  const double d = std::nearbyint(double(pelsPerMeter) / 100.0 * 2.54);
  return d < 1 ? vlread::kDefaultDpi : std::int32_t(std::min(d, 1.0e6));
}

void FillParams(const TVlDibHeader& h, TIOParamsVals& p) {
  p.width = h.width;
  p.height = h.height;
  switch (h.bitCount) {
    case 16:
      p.bitsPerSample = 5, p.samplesPerPixel = 3;
      break;
    case 24:
      p.bitsPerSample = 8, p.samplesPerPixel = 3;
      break;
    case 32:
      p.bitsPerSample = 8, p.samplesPerPixel = 4;
      break;
    default:
      p.bitsPerSample = h.bitCount, p.samplesPerPixel = 1;
      break;
  }
  p.SetDpiX(DpiOf(h.xPelsPerMeter));
  p.SetDpiY(DpiOf(h.yPelsPerMeter));
  p.bmpVersion = h.core ? 2 : h.headerSize == 64 ? 3 : h.headerSize == 40 ? 1 : 0;
  p.bmpCompression = (h.compression == dibRLE8 || h.compression == dibRLE4) ? 1 : 0;
  p.colorMap.assign(h.palette.begin(), h.palette.end());
  p.colorMapCount = std::int32_t(h.palette.size());
  p.SetImageCount(1);
}

}  // namespace

TVlStatus ReadBMPEx(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                    bool paramsOnly, std::int64_t dataSize, bool noFileHeader, bool ignoreAlpha) {
  if (!paramsOnly && !bitmap)
    return TVlStatus::BadData("no target image");
  std::int64_t offset = 0;  // pixel data, from the start
  const std::int64_t headerBytes = noFileHeader ? 0 : 14;
  if (!noFileHeader) {
    std::uint8_t fh[14];
    if (!stream.ReadExact(fh, 14))
      return TVlStatus::Truncated("BMP file header cut short");
    if (fh[0] != 'B' || fh[1] != 'M')
      return TVlStatus::BadData("not a BMP file");
    const std::int64_t fileSize = vlread::LE32(fh + 2);
    if (dataSize < 1)
      dataSize = fileSize;
    offset = vlread::LE32(fh + 10);
  }
  std::vector<std::uint8_t> block;  // the DIB: header, masks, colour table, rows
  if (TVlStatus s = vlread::ReadRange(stream, stream.Size(), block); !s)
    return s;
  TVlDibHeader h;
  if (TVlStatus s = ParseDibHeader(block.data(), block.size(), h); !s)
    return s;

  // The rows start at the pixel-data offset; 0 or an offset inside the headers or the colour
  // table (a writer that forgot the table) means right after the table. An OS/2 core header has
  // no colour count: an offset inside its table ends the table there.
  std::int64_t at = offset - headerBytes;
  if (h.core && at > h.headerSize && at < h.tableEnd) {
    h.palette.resize(std::min<std::size_t>(h.palette.size(), std::size_t((at - h.headerSize) / 3)));
  } else if (at < h.tableEnd) {
    at = h.tableEnd;
  }
  // The extent of the data: what the header claims, never more than the stream holds. A claim
  // that does not reach the pixel data is a writer's mistake and is ignored.
  std::int64_t end = std::int64_t(block.size());
  if (dataSize > 0 && dataSize - headerBytes > at && dataSize - headerBytes < end)
    end = dataSize - headerBytes;

  params.colorMap.clear();
  params.colorMapCount = 0;
  FillParams(h, params);
  if (paramsOnly)
    return TVlStatus::Ok();
  if (at >= end)
    return TVlStatus::Truncated("pixel data offset beyond the end of the file");
  progress.percentPerRow = 100.0 / h.height;
  if (progress.Aborted())
    return TVlStatus::Aborted();
  TVlDibOptions o;
  o.paletteAs8p = params.nativePixelFormat;
  o.alpha = !ignoreAlpha;
  const TVlStatus s = DecodeDibPixels(h, block.data() + at, std::size_t(end - at), *bitmap, o);
  if (!s)
    return s;
  progress.ReportRow(h.height);
  return s;
}

TVlStatus ReadBMP(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly) {
  return ReadBMPEx(stream, bitmap, params, progress, paramsOnly, 0, false, paramsOnly || !params.bmpAlpha);
}
