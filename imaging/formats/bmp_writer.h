// The BMP writer: Windows bitmaps with the 40-byte header, OS/2 bitmaps with the 12-byte core
// header or the 64-byte 2.x header.
//
//   WriteBMP   one image at the stream's position
//
// Depth: bitsPerSample 1 or 4 as asked; otherwise 8 for one sample per pixel, 32 for an image
// with an alpha plane (24 with the core header, which has no 32-bit form) and 24 for the rest.
// bmpVersion 2 gives the core header (width and height are 16-bit there: a larger image fails
// and nothing is written), 3 the 64-byte header (its last 24 bytes zero), anything else the
// 40-byte header. With bmpCompression 1, 8- and 4-bit rows are run-length coded (RLE8, RLE4),
// except under the core header.
//
// Palettes: 1 bit keeps the two colours of a two-colour image (darker at 0), black and white
// otherwise; 4 and 8 bits come from the colour quantizer, or from a paletted image whose indices
// fit. The palette written becomes the record's colorMap/colorMapCount.
//
// The 14-byte file header is written first with zero size and offset and again at the end,
// which a failed or aborted write skips. Progress per row; the abort flag stops the writer at
// the next row.
#pragma once

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/status.h"
#include "imaging/stream.h"

TVlStatus WriteBMP(TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress);
