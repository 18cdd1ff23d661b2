// PCX images and their multi-page container DCX.
//
//   ReadPCX        one PCX image from the stream's position to the end of the stream
//   ReadPCXData    one PCX image of `length` bytes (header included) from the stream's position
//   ReadDCX        page params.dcxImageIndex of the DCX file at the stream's position
//   IsDCXStream    the DCX test: magic 0x3ADE68B1 and every page offset inside the stream
//   DCXPageOffsets the page offsets of a DCX stream (empty when none or not DCX)
//   DCXPageCountOfFile  the number of pages of a DCX file (0 when it is not one)
//
// PCX header (128 bytes, little-endian): manufacturer 10, version, encoding (0 raw, 1 run
// length), bits per pixel per plane b, window xmin..xmax / ymin..ymax, resolutions, a 16-entry
// colour table, planes p, bytes per line L (per plane). Decoded layouts:
//   b 1, p 1      vl1g, bytes as they are (a set bit is white)
//   b 2 or 4, p 1 vl24RGB through the header's table
//   b 8, p 1      vl24RGB through the 256-entry table in the last 768 bytes (a gray ramp when the
//                 image is shorter than 128 + 768 bytes)
//   b 8, p 3 or 4 vl24RGB from the red, green and blue plane lines (a fourth plane is skipped)
//   b 1, p 4      vl24RGB through the header's table, index bit k from plane k (EGA)
// Other combinations are refused. Run-length data: a byte of 192 or more gives a count (its low
// 6 bits) for the next byte; a run may carry over into the next line.
//
// Refused before allocating: a bad manufacturer or encoding, b of 0 or above 8, a width or
// height (max - min + 1) that is not positive, L smaller than a line of the width needs, an
// image larger than its data could describe, a length below 128. Data that ends before the last
// row: the rows decoded are kept, the rest is white, and the call fails with `truncated`.
//
// Record: width, height, dpiX / dpiY (both 300 when either is 0), bitsPerSample = b,
// samplesPerPixel = p (the EGA layout reports 4 / 1), pcxVersion, pcxCompression, colorMap.
// DCX also: imageCount = the page count, dcxImageIndex and imageIndex = the page read (clamped).
// A DCX file whose table is empty has no pages: imageCount 0 and the read fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/status.h"
#include "imaging/stream.h"

// `bitmap` may be null with paramsOnly.
TVlStatus ReadPCX(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly);
TVlStatus ReadPCXData(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                      bool paramsOnly, std::int64_t length);
TVlStatus ReadDCX(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly);

// Position restored.
bool IsDCXStream(TVlStream& stream);
std::vector<std::int64_t> DCXPageOffsets(TVlStream& stream);
std::int32_t DCXPageCountOfFile(const std::filesystem::path& fileName);
