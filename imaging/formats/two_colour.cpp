/*
 * Reduces an image to one bit per pixel for the writers. VlFindTwoColours reads every pixel
 * through ColourAt and succeeds only for exactly two distinct colours. VlApplyTwoColourRule then
 * takes one of three paths: it uses a vl1g image as it is, maps the two colours to clear and set
 * bits in `working`, or converts a copy in `working` by the ordinary format conversion.
 */
#include "imaging/formats/two_colour.h"

#include <cstring>

namespace {
TVlRGB ColourAt(TVlBitmap& b, const std::uint8_t* r, std::int32_t x) {
  switch (b.PixelFormat()) {
    case vl24RGB:
      return TVlRGB{r[x * 3], r[x * 3 + 1], r[x * 3 + 2]};
    case vl8g:
      return TVlRGB{r[x], r[x], r[x]};
    // Any format other than vl24RGB and vl8g is read as a palette index.
    default: {
      TVlRGB c{};
      b.PaletteColor(r[x], c);
      return c;
    }
  }
}
}  // namespace

bool VlFindTwoColours(TVlBitmap& b, TVlRGB& dark, TVlRGB& light) {
  const TVlPixelFormat f = b.PixelFormat();
  if (f != vl24RGB && f != vl8g && f != vl8p)
    return false;
  TVlRGB c[2]{};
  int n = 0;
  for (std::int32_t y = 0; y < b.Height(); ++y) {
    const std::uint8_t* r = b.RowPointer(y);
    for (std::int32_t x = 0; x < b.Width(); ++x) {
      const TVlRGB v = ColourAt(b, r, x);
      if ((n > 0 && v == c[0]) || (n > 1 && v == c[1]))
        continue;
      // A third distinct colour ends the scan at once.
      if (n == 2)
        return false;
      c[n++] = v;
    }
  }
  // An image of a single colour fails here, as does one of three or more.
  if (n != 2)
    return false;
  // On equal gray the first colour seen counts as the darker.
  const bool firstDarker = VlGray(c[0]) <= VlGray(c[1]);
  dark = firstDarker ? c[0] : c[1];
  light = firstDarker ? c[1] : c[0];
  return true;
}

TVlStatus VlApplyTwoColourRule(TVlBitmap& image, TVlBitmap& working, TVlBitmap*& result, TVlRGB& dark, TVlRGB& light) {
  // The defaults are set first so that they stand for the vl1g path and the converted path.
  dark = TVlRGB{0, 0, 0};
  light = TVlRGB{255, 255, 255};
  if (image.PixelFormat() == vl1g) {
    result = &image;
    return TVlStatus::Ok();
  }
  TVlRGB d{}, l{};
  if (VlFindTwoColours(image, d, l)) {
    VL_TRY(working.AllocateImage(image.Width(), image.Height(), vl1g));
    for (std::int32_t y = 0; y < image.Height(); ++y) {
      const std::uint8_t* src = image.RowPointer(y);
      std::uint8_t* out = working.RowPointer(y);
      // Clearing the whole row first leaves the padding bits past the width at zero, since only
      // set bits are written below.
      std::memset(out, 0, static_cast<std::size_t>(working.RowLength()));
      for (std::int32_t x = 0; x < image.Width(); ++x)
        if (ColourAt(image, src, x) == l)
          out[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
    dark = d, light = l;
    result = &working;
    return TVlStatus::Ok();
  }
  VL_TRY(working.AssignImage(image));
  VL_TRY(working.ConvertToFormat(vl1g));
  result = &working;
  return TVlStatus::Ok();
}
