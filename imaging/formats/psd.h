// Layered image files ("8BPS", file type 24): the composite (merged) image and the metadata.
//
//   ReadPSD   the composite image with its alpha plane, or the parameters only
//
// Sections, big-endian: a 26-byte header (signature, version 1, channels 1..24, height, width,
// depth 1..16, colour mode), the colour-mode data (a 768-byte palette for indexed images), the
// image resources, the layer and mask information (skipped), and the composite image: a 16-bit
// compression (0 raw, 1 PackBits with a table of every row's byte count), then channel after
// channel, row after row.
//
// Colour modes and depths decoded (pixel formats with params.nativePixelFormat; otherwise every
// format but vl1g becomes vl24RGB): bitmap 1-bit vl1g (a set bit in the file is black); gray and
// duotone 8-bit vl8g, 16-bit vl16g, channel 1 alpha; indexed 8-bit vl8p (the transparency index
// resource gives alpha 0 on that index); RGB 8-bit vl24RGB, 16-bit vlRGB48, channel 3 alpha;
// CMYK 8/16-bit vlCMYK (as stored: 255 minus the ink), channel 4 alpha; Lab 8/16-bit vlCIELab
// (a and b signed), channel 3 alpha. 16-bit samples give their high byte where 8 bits are kept.
// Other modes and depths (multichannel, 32-bit), other compressions and the large-document
// form (version 2) are refused as unsupported. Channels the mode expects but the file lacks are 0; an indexed image
// without its 768-byte palette gets a black (zero) palette.
//
// Resources read: 1005 resolution (dpiX, dpiY; 96 without it), 1028 IPTC (iptcInfo), 1036 JPEG
// thumbnail (exifThumbnail; with thumbnailHint the thumbnail is the image and the composite is
// not decoded), 1039 ICC profile (inputProfile), 1047 transparency index, 1060 XMP
// (xmpPacket). Names are read in their padded Pascal form; a block shorter than what its id is
// read as is skipped; a block that is not "8BIM" or runs past its section ends the walk.
//
// Untrusted input: every section length is checked against the stream; the size ceilings are
// checked before the row byte-count table is read, and that table must fit in the bytes left;
// an image far larger than its data could describe is refused before anything is allocated;
// PackBits rows never expand beyond their row. Data that ends early gives a truncated image:
// the rows read are kept, the rest is white.
#pragma once

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/status.h"
#include "imaging/stream.h"

// `bitmap` may be null with paramsOnly. A failure is returned; the caller sets the abort flag.
TVlStatus ReadPSD(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly);
