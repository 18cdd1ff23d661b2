// Horizontal bands of one JPEG-coded image (the strips of a TIFF page, each a whole JPEG stream)
// joined into one interchange stream without loss: the quantized DCT coefficients of every band
// are copied into one frame of the whole image's height and only the entropy coding is done
// again (with optimal Huffman tables), so the joined stream decodes to exactly the pixels the
// bands decode to.
//
// Bands are joined only when that is exact: every band an 8-bit stream of one or three
// components of the same width, sampling, component ids, colour space and quantization tables,
// `bandRows` rows high (the last one the rows left), and every band but the last a whole number
// of MCU rows high (so that no band's padding rows fall inside the image). A band with damaged
// data (libjpeg warns of it) or anything else is refused with a reason; nothing is then joined.
//
// Untrusted input: the page's size comes from a record already checked by the reader, the
// coefficient memory goes through imaging/limits.h, and libjpeg's own memory is capped by the
// byte ceiling.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/status.h"

// `tables` (may be empty): a tables-only stream (TIFF JPEGTables) read before every band.
TVlStatus JoinJPEGBands(const std::vector<std::vector<std::uint8_t>>& bands, const std::vector<std::uint8_t>& tables,
                        std::int32_t width, std::int32_t height, std::int32_t bandRows, std::vector<std::uint8_t>& out);
