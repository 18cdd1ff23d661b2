// Windows icon (.ico) and cursor (.cur) files.
//
//   ReadICO          one image of an icon file (params.icoImageIndex), or its parameters only
//   ReadCUR          one image of a cursor file (params.curImageIndex), with its hot spot
//   IconImageCount   the number of images the file's directory lists (position unchanged)
//
// Layout (little-endian): a 6-byte header (reserved, type 1 icon / 2 cursor, count), count
// 16-byte directory entries (width, height, colour count, reserved, planes and bit count — for
// cursors the hot spot —, data size, data offset from the start of the file), then each image:
// either a PNG file, or a device-independent bitmap whose header height covers the colour rows
// and the 1-bit transparency rows (AND rows, a set bit is transparent) together, both stored
// bottom-up.
//
// Every directory entry is an image (an entry whose width or height byte is 0 — 256 pixels or
// more — takes its size from the image's own header); only the entries the stream holds are
// walked. The image data must start inside the stream; its own header (not the directory's data
// size, which writers often get wrong) says how much it takes, and data that ends early gives a
// truncated image. Sizes pass the checked-size helpers before anything is allocated.
//
// Pixels: the bitmap rows decode as BMP rows do (vl1g for black-and-white 1-bit images, vl24RGB
// otherwise; a PNG entry as the PNG reader gives it). Transparency: 32-bit images keep their
// alpha bytes as the alpha plane; when every alpha byte is 0 (older 32-bit icons), and for every
// other depth, the AND rows give the transparency: alpha 0 where the bit is set, and palette
// images show the background colour (icoBackgroundColor / curBackgroundColor) there — a 1-bit
// black-and-white image is inverted there against a white background, as the screen would show
// it. An image that turns out fully opaque gets no alpha plane. A ".ico" file that is really a
// "BM" bitmap file is read as that bitmap.
//
// Record fields set: width, height, bitsPerSample, samplesPerPixel, dpiX, dpiY (the header's
// pixels per metre, the default 300 when it states none), imageCount (the directory's entries), colorMap /
// colorMapCount (palette images), icoSizes / icoBitCounts (the first 16 entries as listed),
// curHotSpotX / curHotSpotY (cursors). An index outside the directory fails.
#pragma once

#include <cstdint>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/status.h"
#include "imaging/stream.h"

// `bitmap` may be null with paramsOnly. A failure is returned (the caller sets the abort flag); a
// truncated image is usable (the rows that are missing are white) and reported as `truncated`.
TVlStatus ReadICO(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly);
TVlStatus ReadCUR(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly);

// The number of directory entries the stream holds (0 when it is not an icon or cursor file; 1
// for a "BM" bitmap). The position is left unchanged.
std::int32_t IconImageCount(TVlStream& stream);
