/*
 * Turns an image into rows a writer can emit. TVlIndexedRows::Prepare either reuses a paletted
 * image's indices or sets up a quantizer over the image or over a vl24RGB copy held in copy_.
 * MapRow then yields one index byte per pixel from whichever source was chosen. TVlColourRows
 * likewise points at the image or at a vl24RGB copy. Prepare must run before MapRow, Row or Image.
 */
#include "imaging/formats/writer_support.h"

#include <algorithm>

TVlStatus TVlIndexedRows::Prepare(TVlBitmap& image, int n) {
  n_ = n;
  palette_.assign(std::size_t(n), TVlRGB{});
  image_ = &image;
  if (image.PixelFormat() == vl8p) {
    // The image's own indices when every one of them fits the palette.
    bool fits = true;
    for (std::int32_t y = 0; y < image.Height() && fits; ++y) {
      const std::uint8_t* r = image.RowPointer(y);
      for (std::int32_t x = 0; x < image.Width(); ++x)
        if (r[x] >= n) {
          fits = false;
          break;
        }
    }
    if (fits) {
      ownIndices_ = true;
      for (int i = 0; i < n; ++i) image.PaletteColor(i, palette_[std::size_t(i)]);
      return TVlStatus::Ok();
    }
  }
  // A vl8p image whose indices do not all fit also takes this copy.
  if (image.PixelFormat() != vl24RGB && image.PixelFormat() != vl8g) {
    VL_TRY(copy_.AssignImage(image));
    VL_TRY(copy_.ConvertToFormat(vl24RGB));
    image_ = &copy_;
  }
  quantizer_ = std::make_unique<TVlQuantizer>(*image_, 0, -1, n, palette_.data());
  return TVlStatus::Ok();
}

void TVlIndexedRows::MapRow(std::int32_t y, std::uint8_t* out) {
  const std::uint8_t* r = image_->RowPointer(y);
  const std::int32_t w = image_->Width();
  if (ownIndices_) {
    std::copy(r, r + w, out);
    return;
  }
  const bool gray = image_->PixelFormat() == vl8g;
  // No 24-bit key equals this value, so the first pixel is always mapped; a run of one colour then
  // reuses the last index.
  std::uint32_t lastKey = 0xFFFFFFFF;
  std::uint8_t lastIndex = 0;
  for (std::int32_t x = 0; x < w; ++x) {
    const TVlRGB c = gray ? TVlRGB{r[x], r[x], r[x]} : TVlRGB{r[3 * x], r[3 * x + 1], r[3 * x + 2]};
    const std::uint32_t key = std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
    if (key != lastKey) {
      lastKey = key;
      // The quantizer's answer is clamped to 0 .. n-1 so that an index never points past the
      // palette.
      lastIndex = std::uint8_t(std::clamp(quantizer_->MapColour(c), 0, n_ - 1));
    }
    out[x] = lastIndex;
  }
}

TVlStatus TVlColourRows::Prepare(TVlBitmap& image) {
  image_ = &image;
  if (image.PixelFormat() != vl24RGB) {
    VL_TRY(copy_.AssignImage(image));
    VL_TRY(copy_.ConvertToFormat(vl24RGB));
    image_ = &copy_;
  }
  return TVlStatus::Ok();
}

TVlStatus VlWriteBytes(TVlStream& stream, const void* data, std::int64_t n, const char* reason) {
  if (n > 0 && !stream.WriteAll(data, n))
    return TVlStatus::IoError(reason);
  return TVlStatus::Ok();
}

std::string VlTextField(const std::string& text, std::size_t maxChars) {
  // Without a zero, find gives npos and the whole text stays.
  std::string s = text.substr(0, text.find('\0'));
  if (s.size() > maxChars)
    s.resize(maxChars);
  return s;
}
