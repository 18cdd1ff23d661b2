// Synthetic DNG files for the camera raw tests and the fuzz seeds (the public corpus holds
// no raw files).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// A little-endian TIFF writer just good enough for a DNG: an IFD0 that is either the raw CFA
// image itself or an 8-bit RGB preview with the raw image in a SubIFD.
class DngBuilder {
 public:
  std::int32_t width = 64, height = 48;
  std::uint16_t level = 20000;  // every CFA sample
  bool withPreview = false;
  std::int32_t previewWidth = 16, previewHeight = 12;
  std::vector<std::uint8_t> jpegPreview;  // when set, the preview is this JPEG stream

  // Lays the file out in one pass: the 8-byte header with a zero placeholder for the IFD0 offset,
  // then pixel data, strings and the matrix, and the directories last so every offset they hold is
  // already known. out_ is reset first, so each call returns a fresh file.
  std::vector<std::uint8_t> Build() {
    // The header's last four bytes hold the IFD0 offset, which stays zero until Patch(4, ...)
    // fills it in once the first directory exists.
    out_.assign({'I', 'I', 42, 0, 0, 0, 0, 0});
    // Pixel data first, then the directories.
    const std::uint32_t rawOffset = Here();
    // Raw samples start at offset 8, right after the header; the default 64x48 gives 6144 bytes,
    // each sample little-endian.
    for (std::int32_t i = 0; i < width * height; ++i) U16(level);
    std::uint32_t previewOffset = 0;
    if (withPreview) {
      previewOffset = Here();
      if (!jpegPreview.empty())
        out_.insert(out_.end(), jpegPreview.begin(), jpegPreview.end());
      else
        for (std::int32_t i = 0; i < previewWidth * previewHeight; ++i) out_.insert(out_.end(), {200, 100, 50});
    }
    // Strings must precede the directories that point at them. Text aligns each one to 4 bytes, so
    // no string offset can be 0, and RawIfd relies on that.
    const std::uint32_t make = Text("Vellumo"), model = Text("Synthetic"), unique = Text("Vellumo Synthetic");
    const std::uint32_t matrix = Here();
    // Nine SRATIONAL pairs (numerator, then denominator 1) form a 3x3 identity matrix: i % 4 == 0
    // holds for i = 0, 4 and 8, the diagonal.
    for (int i = 0; i < 9; ++i) {
      U32(i % 4 == 0 ? 1 : 0);
      U32(1);
    }
    Align();
    std::uint32_t rawIfd = 0;
    if (withPreview) {
      // The raw directory is written first with every string and matrix offset at 0, which drops
      // its metadata entries; its offset then becomes the sub-directory pointer in the preview
      // IFD0.
      rawIfd = RawIfd(rawOffset, 0, 0, 0, 0);
      Patch(4, Ifd0Preview(previewOffset, make, model, unique, matrix, rawIfd));
    } else {
      Patch(4, RawIfd(rawOffset, make, model, unique, matrix));
    }
    return out_;
  }

 private:
  // One 12-byte directory entry. value holds the datum itself when it fits in four bytes, and
  // otherwise an offset into out_.
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  std::uint32_t Here() const { return static_cast<std::uint32_t>(out_.size()); }
  // Both writers emit little-endian bytes, matching the 'II' byte order in the header.
  void U16(std::uint16_t v) { out_.insert(out_.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
  void U32(std::uint32_t v) {
    out_.insert(out_.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  }
  void Align() {
    while (out_.size() % 4) out_.push_back(0);
  }
  std::uint32_t Text(const char* s) {
    Align();
    const std::uint32_t at = Here();
    out_.insert(out_.end(), s, s + std::strlen(s) + 1);
    return at;
  }
  // Overwrites four bytes in place, low byte first; at + 3 must already lie inside out_.
  void Patch(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = std::uint8_t(v >> (8 * i));
  }
  // Writes the entry count, 12 bytes per entry in the given order, then a zero next-directory
  // offset, so each directory stands alone. Callers list their tags in ascending order.
  std::uint32_t WriteIfd(std::vector<Entry> e) {
    Align();
    const std::uint32_t at = Here();
    U16(static_cast<std::uint16_t>(e.size()));
    for (const Entry& x : e) {
      U16(x.tag);
      U16(x.type);
      U32(x.count);
      U32(x.value);
    }
    U32(0);
    return at;
  }
  // Counts the bytes of the string at `at` including its NUL, which is the count an ASCII entry
  // needs; "Synthetic" gives 10.
  std::uint32_t TextLen(std::uint32_t at) const {
    std::uint32_t n = 0;
    while (out_[at + n]) ++n;
    return n + 1;
  }
  // SHORT = 3, LONG = 4, BYTE = 1, ASCII = 2, SRATIONAL = 10.
  std::uint32_t RawIfd(std::uint32_t data, std::uint32_t make, std::uint32_t model, std::uint32_t unique,
                       std::uint32_t matrix) {
    // A nonzero make adds the make, model, version, unique-name, matrix and tag-50778 entries; the
    // SubIFD call passes 0 and gets only the image-layout entries.
    std::vector<Entry> e = {
        {254, 4, 1, 0},
        {256, 4, 1, static_cast<std::uint32_t>(width)},
        {257, 4, 1, static_cast<std::uint32_t>(height)},
        {258, 3, 1, 16},
        {259, 3, 1, 1},
        {262, 3, 1, 32803},
    };
    if (make)
      e.push_back({271, 2, TextLen(make), make}), e.push_back({272, 2, TextLen(model), model});
    e.push_back({273, 4, 1, data});
    e.push_back({277, 3, 1, 1});
    e.push_back({278, 4, 1, static_cast<std::uint32_t>(height)});
    // Byte count of the single strip: 2 bytes per sample, 64 * 48 * 2 = 6144 by default.
    e.push_back({279, 4, 1, static_cast<std::uint32_t>(width * height * 2)});
    e.push_back({284, 3, 1, 1});
    // Two SHORTs packed into the value field, low half first: 2 and 2.
    e.push_back({33421, 3, 2, 2 | 2u << 16});
    // Four inline BYTEs read in file order as 0, 1, 1, 2.
    e.push_back({33422, 1, 4, 0x02010100});  // R G / G B
    if (make) {
      e.push_back({50706, 1, 4, 0x00000401});  // DNG 1.4.0.0
      e.push_back({50708, 2, TextLen(unique), unique});
    }
    e.push_back({50717, 4, 1, 65535});
    if (make) {
      // Nine SRATIONALs take 72 bytes, too many to store inline, so value is the matrix offset.
      e.push_back({50721, 10, 9, matrix});
      e.push_back({50778, 3, 1, 21});
    }
    return WriteIfd(e);
  }
  std::uint32_t Ifd0Preview(std::uint32_t data, std::uint32_t make, std::uint32_t model, std::uint32_t unique,
                            std::uint32_t matrix, std::uint32_t sub) {
    Align();
    // Three bits-per-sample SHORTs take 6 bytes, more than fit inline, so they are written out
    // here and referenced by offset.
    const std::uint32_t bps = Here();
    U16(8), U16(8), U16(8);
    const bool jpeg = !jpegPreview.empty();
    // Strip size: the JPEG length, or 3 bytes per pixel, so 16 * 12 * 3 = 576 by default.
    const std::uint32_t bytes = jpeg ? static_cast<std::uint32_t>(jpegPreview.size())
                                     : static_cast<std::uint32_t>(previewWidth * previewHeight * 3);
    // Subfile type 1 and the entry pointing at sub mark this as a reduced preview whose full raw
    // image sits in the other directory; compression and photometric switch between the JPEG and
    // plain RGB values.
    return WriteIfd({
        {254, 4, 1, 1},
        {256, 4, 1, static_cast<std::uint32_t>(previewWidth)},
        {257, 4, 1, static_cast<std::uint32_t>(previewHeight)},
        {258, 3, 3, bps},
        {259, 3, 1, jpeg ? 7u : 1u},
        {262, 3, 1, jpeg ? 6u : 2u},
        {271, 2, TextLen(make), make},
        {272, 2, TextLen(model), model},
        {273, 4, 1, data},
        {277, 3, 1, 3},
        {278, 4, 1, static_cast<std::uint32_t>(previewHeight)},
        {279, 4, 1, bytes},
        {284, 3, 1, 1},
        {330, 4, 1, sub},
        {50706, 1, 4, 0x00000401},
        {50708, 2, TextLen(unique), unique},
        {50721, 10, 9, matrix},
        {50778, 3, 1, 21},
    });
  }
  std::vector<std::uint8_t> out_;
};
