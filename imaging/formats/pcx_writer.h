// The PCX writer and the DCX writer (a container of PCX pages).
//
//   WritePCX   one image at the stream's position
//   WriteDCX   inserts one PCX page into the DCX container the stream holds from its position
//              (an empty stream starts a new one)
//
// PCX depth: bitsPerSample 1 gives 1 bit in 1 plane (a two-colour image keeps its two colours
// in the header's colour map, darker first); otherwise bitsPerSample x samplesPerPixel: 4 gives
// 4 bits in 1 plane with the 16 quantizer colours in the header, 8 gives 8 bits in 1 plane with
// a 256-colour palette after the rows, anything above 8 gives 8 bits in 3 planes (red, green,
// blue) and anything else 8 bits in 1 plane. The window is 16-bit: an image wider or higher than
// 65535 pixels fails and nothing is written. With pcxCompression every plane line is
// run-length coded; a line with an odd number of data bytes gets one zero byte so that it
// decodes to the header's even bytes-per-line count.
//
// DCX: the existing pages are copied in order and the new page is placed before page
// dcxImageIndex (after the last page when the index is at or beyond the count). Data that is
// not a DCX container fails and the stream is left untouched; a container can hold 1023 pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/status.h"
#include "imaging/stream.h"

TVlStatus WritePCX(TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress);
TVlStatus WriteDCX(TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress);

// Run-length codes one PCX plane line of `n` data bytes (appending a zero when n is odd).
void VlEncodePcxLine(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& out);
