// The GIF writer: one image as a new GIF89a file.
//
//   WriteGIF   the image with the record's GIF fields
//
// Depth b = bitsPerSample, kept within 1..8 (records of 16-bit or unknown depth give 8 or 1).
// b = 1: the two-colour rule, written black and white. Otherwise the colour quantizer builds
// 2^b colours (a paletted image whose indices fit keeps them; gray images get a gray ramp).
// An alpha plane with transparent pixels reserves the last index for them: the palette holds
// 2^b - 1 colours and the graphic control extension names index 2^b - 1 (a 1-bit image with
// transparency is written at depth 2). Without such a plane a record that asks for transparency
// names the palette entry nearest gifTransparentColor. Layout: header and logical screen of the
// image's size with a global colour table of 2^b entries, background index nearest
// gifBackgroundColor, a graphic control extension (disposal, delay, transparency), the image
// descriptor at gifXPosition, gifYPosition (interlaced with gifInterlaced), the LZW data (the
// record's gifLzwEncoder, else GIFLzwEncode), a comment extension with one sub-block per line of
// gifComments (lines longer than 255 characters continue in further sub-blocks), the trailer.
// Sizes above 65535 fail before anything is written; positions and the delay are clamped to 16 bits.
// Sets gifTransparent when the image has transparent pixels.
#pragma once

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/status.h"
#include "imaging/stream.h"

TVlStatus WriteGIF(TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress);
