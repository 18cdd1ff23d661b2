/*
 * Derives thumbnail sizes and builds reduced page images and a placeholder glyph.
 * VlFitThumbnailSize picks the output size. VlMakeThumbnail hands images without a separate alpha
 * plane straight to VlReduceImage. Otherwise it blends a copy over gray, reduces that, reduces the
 * alpha plane through the same function and copies it row by row into the result.
 * VlMakePlaceholder stands apart: it allocates a vl24RGB image and paints a glyph pixel by pixel
 * from a shape test.
 */
#include "imaging/io/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "proc/resample.h"

void VlFitThumbnailSize(std::int32_t width, std::int32_t height, std::int32_t boxWidth, std::int32_t boxHeight,
                        bool enlarge, std::int32_t& outWidth, std::int32_t& outHeight) {
  // A box side below 1 is raised to 1, so the output is never zero-sized. An image with no valid
  // size simply takes the whole box.
  boxWidth = std::max(1, boxWidth);
  boxHeight = std::max(1, boxHeight);
  if (width < 1 || height < 1) {
    outWidth = boxWidth, outHeight = boxHeight;
    return;
  }
  // Example: 50 x 40 into 100 x 100 without enlarge stays 50 x 40; with enlarge it goes through
  // the scaling below.
  if (!enlarge && width <= boxWidth && height <= boxHeight) {
    outWidth = width, outHeight = height;
    return;
  }
  // Compare boxWidth / width with boxHeight / height exactly in 64 bits.
  if (std::int64_t(boxWidth) * height <= std::int64_t(boxHeight) * width) {
    // Example: 400 x 300 into 100 x 100 gives 100*300 = 30000 <= 100*400 = 40000, so the width is
    // bound and the result is 100 x (300*100/400) = 100 x 75. The division truncates, and the
    // clamp keeps a very thin side at 1.
    outWidth = boxWidth;
    outHeight = static_cast<std::int32_t>(std::max<std::int64_t>(1, std::int64_t(height) * boxWidth / width));
  } else {
    outHeight = boxHeight;
    outWidth = static_cast<std::int32_t>(std::max<std::int64_t>(1, std::int64_t(width) * boxHeight / height));
  }
}

TVlStatus VlReduceImage(TVlBitmap& source, std::int32_t width, std::int32_t height, int filter, TVlBitmap& target) {
  if (source.IsEmpty())
    return TVlStatus::BadData("empty image");
  if (width < 1 || height < 1)
    return TVlStatus::BadData("thumbnail size below 1");
  const TVlPixelFormat f = source.PixelFormat();
  // Any other filter value, or any other source format, falls back to rfNone.
  const bool filtered = filter > rfNone && filter <= rfProjectWB && (f == vl1g || f == vl8g || f == vl24RGB);
  VL_TRY(VlResample(source, width, height, filtered ? TResampleFilter(filter) : rfNone, target));
  target.FreeAlpha();
  // A bilevel page reduced by a filter that averages is kept as 8-bit gray (a third of the
  // gray vl24RGB the resampling gives).
  if (f == vl1g && target.PixelFormat() == vl24RGB)
    VL_TRY(target.ConvertToFormat(vl8g));
  // The bilevel method travels with the image even when the result is now gray.
  target.bilevelMethod = source.bilevelMethod;
  return TVlStatus::Ok();
}

TVlStatus VlMakeThumbnail(TVlBitmap& source, std::int32_t width, std::int32_t height, int filter, TVlBitmap& target) {
  // Images without alpha, and alpha planes themselves, need no blending.
  if (!source.HasAlpha() || source.IsAlphaPlane())
    return VlReduceImage(source, width, height, filter, target);
  // Blend a copy over gray, then reduce the colours and the alpha plane separately.
  TVlBitmap blended;
  VL_TRY(blended.AssignImage(source));
  if (blended.PixelFormat() != vl24RGB)
    VL_TRY(blended.ConvertToFormat(vl24RGB));
  // The conversion to vl24RGB gives the blend a colour format to work in; source itself is left
  // untouched.
  blended.DropAlpha(true, VlColor(128, 128, 128));
  VL_TRY(VlReduceImage(blended, width, height, filter, target));
  TVlBitmap* a = source.AlphaChannel();
  TVlBitmap reducedAlpha;
  // The alpha plane is reduced to the same width x height, so its rows line up with the target's.
  VL_TRY(VlReduceImage(*a, width, height, filter == 0 ? 9 : filter, reducedAlpha));
  TVlBitmap* ta = target.AlphaChannel();
  if (!ta)
    return TVlStatus::LimitExceeded("cannot allocate the thumbnail alpha plane");
  // Each row copy stops at the shorter of the two row lengths, so it never exceeds either plane's
  // row.
  for (std::int32_t y = 0; y < height; ++y)
    std::memcpy(ta->RowPointer(y), reducedAlpha.RowPointer(y),
                static_cast<std::size_t>(std::min(ta->RowLength(), reducedAlpha.RowLength())));
  target.SetAlphaFull(source.AlphaFull());
  return TVlStatus::Ok();
}

TVlStatus VlMakePlaceholder(std::int32_t width, std::int32_t height, TVlBitmap& target) {
  // Sizes below 1 become 1.
  width = std::max(1, width);
  height = std::max(1, height);
  target.FreeImage(true);
  VL_TRY(target.AllocateImage(width, height, vl24RGB));
  if (target.IsEmpty())
    return TVlStatus::LimitExceeded("cannot allocate the placeholder");
  target.FillImage(clWhite);
  // The glyph: a hook (a ring from 160 degrees over the top down to the bottom), a stem below
  // it and a dot, in a box of 0.7 x height centred in the image.
  const double s = 0.7 * std::min(height, width * 3 / 2);
  const double top = (height - s) / 2.0;
  auto inGlyph = [&](double x, double y, double cx) {
    const double cy = top + 0.27 * s, rOut = 0.25 * s, rIn = 0.14 * s, t = 0.11 * s;
    const double dx = x - cx, dy = y - cy;
    const double d = std::sqrt(dx * dx + dy * dy);
    // dy is negated because rows grow downward, so 90 degrees points up. The ring keeps angles
    // from -90 (straight down) through 0 (right) to 160, leaving the left side open.
    const double angle = std::atan2(-dy, dx) * 180.0 / 3.14159265358979;
    if (d >= rIn && d <= rOut && angle >= -90.0 && angle <= 160.0)
      return true;
    // The stem is t wide and runs from the ring's inner edge below the centre down to 0.72 s.
    if (std::fabs(x - cx) <= t / 2 && y >= cy + rIn && y <= top + 0.72 * s)
      return true;
    // The dot is a disc of radius 0.075 s centred 0.9 s below top.
    const double ddx = x - cx, ddy = y - (top + 0.9 * s);
    return ddx * ddx + ddy * ddy <= (0.075 * s) * (0.075 * s);
  };
  const double cx = width / 2.0;
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 tests pixels shifted back by 3, so its gray copy lands 3 pixels right and down. Pass
    // 1 then paints the glyph itself over it.
    const double off = pass == 0 ? 3.0 : 0.0;
    const TVlRGB ink = pass == 0 ? TVlRGB{128, 128, 128} : TVlRGB{255, 0, 0};
    for (std::int32_t y = 0; y < height; ++y) {
      std::uint8_t* row = target.RowPointer(y);
      // Each pixel is tested at its centre, and its bytes are written blue, green, red.
      for (std::int32_t x = 0; x < width; ++x)
        if (inGlyph(x + 0.5 - off, y + 0.5 - off, cx)) {
          row[x * 3] = ink.b, row[x * 3 + 1] = ink.g, row[x * 3 + 2] = ink.r;
        }
    }
  }
  return TVlStatus::Ok();
}
