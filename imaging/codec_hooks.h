// Replaceable coder routines a parameter record may carry. A record without them (the default)
// gets the coders its codec links: the TIFF LZW coders of codecs/lzw.h, the GIF codec's own.
#pragma once

#include <cstddef>
#include <cstdint>

class TVlStream;
struct TLzwDecoderState;  // defined by the TIFF LZW coder
struct TLzwEncoderState;

// Returns the next decoded row of `rowLength` bytes, or nullptr on error or when the strip is
// exhausted (see the coder for the distinction). The first call (state == nullptr) creates the
// state for the strip held in data[0 .. dataLength); a call with data == nullptr releases it.
// The decoder never reads outside data[0 .. dataLength).
using LzwDecodeHook = const std::uint8_t* (*)(const std::uint8_t* data, std::size_t dataLength, std::int32_t rowLength,
                                              TLzwDecoderState*& state);

// Codes one row into the stream. The first call (state == nullptr) creates the state and writes
// the initial Clear code; a call with row == nullptr ends the strip (EOI, flush) and releases the
// state. Returns false when the stream refused a write.
using LzwEncodeHook = bool (*)(const std::uint8_t* row, std::int32_t rowLength, TVlStream& stream,
                               TLzwEncoderState*& state);

// GIF image data (code size byte, sub-blocks, terminator) at the stream's position into an index
// buffer of width x height bytes, rows top-down (in interlaced order when `interlaced`). Returns
// the number of indices stored; the stream is left after the data, or put back where it was
// when the data cannot be decoded at all.
using GifLzwDecodeHook = std::int64_t (*)(TVlStream& stream, std::int32_t height, std::int32_t width,
                                          std::uint8_t* buffer, bool interlaced);
// Writes the GIF image data of an index buffer; false when the stream refused a write.
using GifLzwEncodeHook = bool (*)(TVlStream& stream, std::int32_t height, std::int32_t width, std::int32_t codeSize,
                                  const std::uint8_t* buffer, bool interlaced);
