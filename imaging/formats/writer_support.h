// Pieces shared by the BMP, PCX, DCX and TGA writers.
//
//   TVlIndexedRows    palette indices of an image for a palette of n colours: a paletted image
//                     whose indices all fit keeps them and its first n palette entries; any
//                     other image goes through the colour quantizer (a vl24RGB copy when the
//                     image is neither vl24RGB nor vl8g)
//   TVlColourRows     the rows of an image as blue, green, red bytes (a vl24RGB copy when needed)
//   VlWriteBytes      a write that fails the progress record on a short write
//   VlTextField       text cut to a fixed field with a terminating zero
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/progress.h"
#include "imaging/quantizer.h"
#include "imaging/status.h"
#include "imaging/stream.h"

class TVlIndexedRows {
 public:
  // Builds the palette (exactly n entries; entries nobody fills are black).
  TVlStatus Prepare(TVlBitmap& image, int n);
  const std::vector<TVlRGB>& Palette() const { return palette_; }
  // Indices of row y, one byte per pixel, into out[0 .. width).
  void MapRow(std::int32_t y, std::uint8_t* out);
  TVlBitmap& Image() { return *image_; }

 private:
  TVlBitmap* image_ = nullptr;
  TVlBitmap copy_;
  std::unique_ptr<TVlQuantizer> quantizer_;
  std::vector<TVlRGB> palette_;
  bool ownIndices_ = false;
  int n_ = 0;
};

class TVlColourRows {
 public:
  TVlStatus Prepare(TVlBitmap& image);
  // Row y as width x (blue, green, red).
  const std::uint8_t* Row(std::int32_t y) { return image_->RowPointer(y); }
  TVlBitmap& Image() { return *image_; }

 private:
  TVlBitmap* image_ = nullptr;
  TVlBitmap copy_;
};

// Writes n bytes; a short write is ioError with the reason given.
TVlStatus VlWriteBytes(TVlStream& stream, const void* data, std::int64_t n, const char* reason);

// `text` cut at its first zero and at `maxChars` characters.
std::string VlTextField(const std::string& text, std::size_t maxChars);

inline void VlPutU16(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
inline void VlPutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}
