// Wireless bitmaps, type 0 (".wbmp").
//
//   ReadWBMP   one image (or its parameters only) from the stream's position
//
// Layout: four multi-byte integers (type, fixed header, width, height; each at most 4 bytes of
// 7 bits, a byte with its top bit clear ending it), then the rows from the top, ceil(width / 8)
// bytes each, most significant bit first, 1 white. The image is vl1g with the bytes as they are.
// Width and height are taken whole (not cut to 8 bits). Refused: a type or fixed header other
// than 0, a width or height of 0, an image larger than its data could describe. Rows that end
// early: the rows read are kept, the rest is white, and the call fails with `truncated`.
// Record: width, height, bitsPerSample 1, samplesPerPixel 1, dpiX / dpiY 300.
#pragma once

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/status.h"
#include "imaging/stream.h"

// `bitmap` may be null with paramsOnly.
TVlStatus ReadWBMP(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                   bool paramsOnly);
