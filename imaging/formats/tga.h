// Truevision TGA files (".tga" and its aliases), with the version 2.0 footer and extension area.
//
//   ReadTGA   one image (or its parameters only) from the stream's position
//
// Header (18 bytes): ID length, colour-map type, image type (1 colour-mapped, 2 true colour,
// 3 gray; 9, 10, 11 the same run-length encoded), colour map (first entry, length, entry size
// 15, 16, 24 or 32 bits; other entry sizes are skipped by their size), origin, width, height,
// pixel depth (1, 8, 15, 16, 24, 32) and descriptor. Bit 5 of the descriptor alone gives the
// vertical order (set: the first row is the top row); bit 4 stores each row right to left, and
// the rows are mirrored back (1-bit and alpha rows too).
//
// Pixels: depth 1 vl1g (a set bit is white); every other depth vl24RGB: 8-bit indices through
// the colour map (or a gray ramp without one), 15/16-bit colours widened by shifting (0x7FFF
// reads 248, 248, 248), gray and alpha bytes for 16-bit gray images, blue-green-red(-alpha)
// bytes. Alpha (32-bit pixels, 32-bit colour-map entries, 16-bit gray) becomes the image's alpha
// plane unless every alpha value is 0. Run-length packets carry over from row to row; a run of
// 1-bit data repeats one byte of 8 pixels.
//
// Refused before allocating: an unknown image type or depth, a colour-mapped image whose depth
// is not 8, a width or height of 0, an image larger than its data could describe. Data that ends
// before the last row: the rows read are kept, the rest is white, and the call fails with
// `truncated`.
//
// Record: width, height, dpiX / dpiY 300, bitsPerSample / samplesPerPixel (1/1, 8/1, 5/3, 8/2,
// 8/3, 8/4), colorMap / colorMapCount, tgaGrayLevel, tgaCompressed, tgaDescription (the ID field
// whole), tgaXPosition / tgaYPosition, and from the extension area of a file with the
// "TRUEVISION-XFILE." footer: tgaAuthor, tgaDate (when the stored date and time are valid;
// otherwise today at 0:00), tgaImageName, tgaBackgroundColor, tgaAspectRatio (1.0), tgaGamma
// (2.2).
#pragma once

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/status.h"
#include "imaging/stream.h"

// `bitmap` may be null with paramsOnly. ignoreAlpha: no alpha plane is made.
TVlStatus ReadTGA(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly, bool ignoreAlpha = false);
