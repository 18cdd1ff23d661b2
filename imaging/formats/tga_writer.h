// The TGA writer (Truevision TGA 2.0: image ID, colour map, rows from the top, extension area
// and footer).
//
//   WriteTGA   one image at the stream's position; `alphaMask` (8-bit, or null) is the image's
//              alpha plane
//
// Depth by the record: one sample per pixel with 1 bit gives depth 1 (gray type, set bit
// white; a two-colour image whose colours are not black and white is written colour-mapped at
// depth 8 instead, so that it keeps them); 4 bits give depth 8 colour-mapped with a 16-entry map
// (TGA has no 4-bit depth); 8 bits give depth 8 with a 256-entry map, or gray levels with
// tgaGrayLevel. Other sample counts: depth 32 with an alpha mask that is not fully opaque,
// else 24. Depths 1 and 32 and the 16-entry map are written uncompressed (tgaCompressed is
// cleared); otherwise tgaCompressed gives run-length packets within each row.
//
// The image ID is tgaDescription without trailing zeros, at most 254 characters, and a zero
// byte, so that reading and writing again does not make it grow. Width, height and origin are
// 16-bit: an image wider or higher than 65535 pixels fails and nothing is written.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/status.h"
#include "imaging/stream.h"

TVlStatus WriteTGA(TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress,
                   const TVlMask* alphaMask = nullptr);

// Run-length packets of one row of `count` pixels of `bytes` bytes each.
void VlEncodeTgaRow(const std::uint8_t* pixels, std::int32_t count, int bytes, std::vector<std::uint8_t>& out);
