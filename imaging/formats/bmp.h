// Windows and OS/2 bitmap files (".bmp", ".dib", ".rle").
//
//   ReadBMP     one image (or its parameters only) from the stream's position
//   ReadBMPEx   the same with a known data size and without a file header (icon images)
//
// The file level lives here: the 14-byte file header ("BM", file size, pixel-data offset), the
// extent of the data (the smaller of what the file header claims and what the stream holds; a
// claim that does not reach the pixel data is ignored) and the parameter record. The DIB itself (header
// forms, colour table, bit fields, rows, RLE4/RLE8) is parsed and decoded by dib.h, which checks
// every size before allocating.
//
// Record fields set: width, height, bitsPerSample / samplesPerPixel (1/1, 2/1, 4/1, 8/1, 5/3 for
// 16 bits, 8/3, 8/4), dpiX / dpiY (pixels per metre to dpi, rounded; 0 gives 300), bmpVersion (2
// for the 12-byte core header, 3 for the 64-byte OS/2 2.x header, 1 for 40 bytes, 0 otherwise),
// bmpCompression (1 for run-length data), colorMap / colorMapCount (the colour table as
// stored), imageCount 1. Pixel formats: see DecodeDibPixels; params.nativePixelFormat keeps
// palette images as vl8p; params.bmpAlpha keeps the alpha of 32-bit images as the alpha plane.
// Pixel data shorter than the image: the rows that are there are kept, the rest is white, and
// the call fails with `truncated` (the image is usable).
#pragma once

#include <cstdint>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/status.h"
#include "imaging/stream.h"

// `bitmap` may be null with paramsOnly.
TVlStatus ReadBMP(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly);

// dataSize > 0: the BMP occupies that many bytes from the position. noFileHeader: the DIB header
// starts at the position. ignoreAlpha: 32-bit images get no alpha plane.
TVlStatus ReadBMPEx(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                    bool paramsOnly, std::int64_t dataSize, bool noFileHeader, bool ignoreAlpha);
