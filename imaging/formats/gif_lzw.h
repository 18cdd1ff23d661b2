// GIF LZW coding: the image data of one GIF frame.
//
//   GIFLzwEncode   index buffer -> code size byte, sub-blocks, zero terminator
//   GIFLzwDecode   the same data -> index buffer
//
// GIF packs variable-width LZW codes least significant bit first (TIFF packs them most
// significant bit first and widens one code early; GIF widens exactly when the next free code
// reaches 2^width). For a code size s the clear code is 2^s, the end code 2^s + 1, the first
// free code 2^s + 2; codes start s + 1 bits wide and never exceed 12 bits. The data travels in
// sub-blocks of 1 to 255 bytes, each after its length byte; a length of 0 ends the image.
// Interlaced images send rows 0, 8, 16 …, then 4, 12 …, then 2, 6 …, then 1, 3, 5 ….
//
// The encoder keeps no string table. It exploits runs of equal pixels only: a run is sent as
// codes whose meanings the decoder's own table acquires as it goes (right after a clear code
// the codes base, base + 1 … stand for runs of 2, 3 … pixels of the first pixel), and clear
// codes keep the code width small where nothing repeats (width at most s + 2). Any standard
// decoder reads its output back exactly.
//
// The decoder is a full LZW decoder. When the table is full (4096 entries) and no clear code
// follows, it goes on decoding with the table as it is ("deferred clear", which real writers
// use). A code beyond the next free code, or a code size outside 2..9, is damage: the decoder
// stops, and when it has produced nothing it puts the stream back where it was, so that the
// caller can tell. Data that ends early leaves the rest of the buffer as it was.
#pragma once

#include <cstdint>

#include "imaging/status.h"
#include "imaging/stream.h"

// Writes the data of a width x height index buffer (rows top-down, no padding) at the stream's
// position with code size `codeSize` (1 is raised to 2; 2..8 otherwise). Every index must be
// below 2^codeSize. False when the stream refused a write.
bool GIFLzwEncode(TVlStream& stream, std::int32_t height, std::int32_t width, std::int32_t codeSize,
                  const std::uint8_t* buffer, bool interlaced);

// Reads the data at the stream's position into buffer (width x height bytes). Returns the number
// of indices stored (in sending order). The stream is left after the sub-blocks, or put back at
// its starting position when the code size is out of range or a bad code comes before any index
// was stored. `status` (optional) tells how decoding ended: ok (end code, or the image is
// complete), truncated (the data ran out first), badData (a bad code or code size).
std::int64_t GIFLzwDecode(TVlStream& stream, std::int32_t height, std::int32_t width, std::uint8_t* buffer,
                          bool interlaced);
std::int64_t GIFLzwDecodeStatus(TVlStream& stream, std::int32_t height, std::int32_t width, std::uint8_t* buffer,
                                bool interlaced, TVlStatus& status);

// Row y of the image for the k-th row sent (interlaced order or plain), for k in 0 .. height-1.
std::int32_t GIFRowOfSentRow(std::int32_t k, std::int32_t height, bool interlaced);
