// Netpbm files, P1 to P6 (".pbm", ".pgm", ".ppm", ".pxm").
//
//   ReadPNM        one image (or its parameters only) from the stream's position
//   ReadPNMToken   one header token from a stream
//
// Tokens: bytes that are not ASCII letters or digits separate tokens, except "#", which starts
// a comment running to the end of the line; the comment is a token of its own ("#" and the
// trimmed text). The byte that ends a token is consumed, so binary rows start right after the
// single blank that follows the last header number. Comment texts of the header go to
// pnmComments, in order.
//
// Header: magic, width, height and (not for P1 and P4) the maximum m. Refused: width or height
// not a positive integer, m < 1 or m > 65535, an unknown magic, and a size the stream could not
// hold (before anything is allocated). Samples above m are clamped to m.
//
// Pixels (record: bitsPerSample / samplesPerPixel):
//   P1, P4   vl1g (1/1): "0" or a clear bit in the file is white
//   P2, P5   vl24RGB gray (8/1): v * 255 / m for m < 255; for m > 255 the samples are 2 bytes,
//            big-endian, and the high byte is kept
//   P3, P6   vl24RGB (8/3): text samples scaled as P2; binary samples with m < 256 taken as
//            they are; with m > 255 (16/3) the high byte of each big-endian sample, or all 16 bits
//            in a vlRGB48 image with params.nativePixelFormat
// Data that ends before the last row: the rows read are kept, the rest is white, and the call
// fails with `truncated` (the image is usable).
#pragma once

#include <string>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/status.h"
#include "imaging/stream.h"

// `bitmap` may be null with paramsOnly.
TVlStatus ReadPNM(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly);

// The next token at the stream's position (empty at the end of the stream).
std::string ReadPNMToken(TVlStream& stream);
