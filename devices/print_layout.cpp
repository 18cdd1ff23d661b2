// The layout rule and the strips of printing; see print_layout.h.
#include "devices/print_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "proc/resample.h"

namespace {

// Truncation toward zero into a device coordinate, saturating instead of overflowing.
std::int32_t TruncPixels(double v) {
  // Non-finite input gives 0, and values past the int32 range saturate before the cast, because
  // converting such a double is undefined; 3.9 gives 3 and -2.7 gives -2.
  if (!std::isfinite(v))
    return 0;
  v = std::trunc(v);
  if (v > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(v);
}

bool IsProjection(TResampleFilter f) {
  return f == rfProjectBW || f == rfProjectWB;
}

// A copy of rows y0 .. y0 + rows - 1 of `source` (same format and palette).
TVlStatus CopyStrip(TVlBitmap& source, std::int32_t y0, std::int32_t rows, TVlBitmap& strip) {
  // The strip is allocated anew on every call, so a reused strip takes the height of the latest
  // copy; only the first PaletteUsed colours are carried over.
  VL_TRY(strip.AllocateImage(source.Width(), rows, source.PixelFormat()));
  for (std::int32_t i = 0; i < source.PaletteUsed(); ++i) {
    TVlRGB c{};
    source.PaletteColor(i, c);
    strip.SetPaletteColor(i, c);
  }
  // Copying the shorter of the two row lengths keeps each memcpy inside both rows even if their
  // padding differs.
  const std::size_t bytes = std::size_t(std::min(source.RowLength(), strip.RowLength()));
  for (std::int32_t y = 0; y < rows; ++y) std::memcpy(strip.RowPointer(y), source.RowPointer(y0 + y), bytes);
  return TVlStatus::Ok();
}

}  // namespace

TPrintPlacement VlPrintPlacement(const TPrintDevice& device, const TPrintLayout& layout, std::int32_t imageWidth,
                                 std::int32_t imageHeight, double resX, double resY) {
  // Margins are subtracted from the printable area in inches; margins wider than the page make
  // these negative, which carries into the stretch size and the offsets below.
  const double availableHeight = device.PageHeight() - (layout.top + layout.bottom);
  const double availableWidth = device.PageWidth() - (layout.left + layout.right);
  double h = 0, w = 0;
  switch (layout.sizeMode) {
    case kPrintSizeNormal: {
      // A resolution of 1 or less counts as unknown; the device's dpi then prints one image pixel
      // per device pixel.
      const double ry = resY > 1 ? resY : device.dpiY;
      const double rx = resX > 1 ? resX : device.dpiX;
      h = ry > 0 ? imageHeight / ry : 0;
      w = rx > 0 ? imageWidth / rx : 0;
      break;
    }
    case kPrintSizeFit: {
      // Only the ratio of e to f matters, since k rescales both. Example: a 600 dpi device of 3900
      // x 6000 px with 1-inch margins leaves 4.5 x 8 in; a 3000 x 2000 image gives f = 5, e =
      // 3.333, k = min(2.4, 0.9) = 0.9, so 4.5 x 3 in.
      const double e = device.dpiY > 0 ? imageHeight / device.dpiY : 0;
      const double f = device.dpiX > 0 ? imageWidth / device.dpiX : 0;
      // A zero-pixel image or a device without dpi leaves the size at 0, so the rectangle is empty
      // and nothing prints.
      if (e > 0 && f > 0) {
        const double k = std::min(availableHeight / e, availableWidth / f);
        h = e * k;
        w = f * k;
      }
      break;
    }
    case kPrintSizeStretch:
      h = availableHeight;
      w = availableWidth;
      break;
    case kPrintSizeSpecified:
      h = layout.specifiedHeight;
      w = layout.specifiedWidth;
      break;
    // Modes outside 0..3 keep the size at 0, which VlPrintImage treats as an empty rectangle.
    default:
      break;
  }
  TPrintPlacement p;
  p.width = w;
  p.height = h;
  // Anything other than 0 or 2 centres. An image wider than the available area starts left of the
  // margin: 5 in centred in 4.5 in from a 1 in margin gives x = 0.75.
  switch (layout.horizontal) {
    case 0:
      p.x = layout.left;
      break;
    case 2:
      p.x = layout.left + availableWidth - w;
      break;
    default:
      p.x = layout.left + (availableWidth - w) / 2;
      break;
  }
  switch (layout.vertical) {
    case 0:
      p.y = layout.top;
      break;
    case 2:
      p.y = layout.top + availableHeight - h;
      break;
    default:
      p.y = layout.top + (availableHeight - h) / 2;
      break;
  }
  return p;
}

// Position and size are truncated separately, so the right edge can fall short of truncating x +
// width: at 3 dpi, x = 0.5 and width 0.5 give left 1 and width 1, an edge at 2 rather than 3.
TPrintRect VlPrintDeviceRect(const TPrintDevice& device, const TPrintPlacement& p) {
  return {TruncPixels(device.dpiX * p.x), TruncPixels(device.dpiY * p.y), TruncPixels(device.dpiX * p.width),
          TruncPixels(device.dpiY * p.height)};
}

TPrintRect VlPrintRect(const TPrintDevice& device, const TPrintLayout& layout, std::int32_t imageWidth,
                       std::int32_t imageHeight, double resX, double resY) {
  return VlPrintDeviceRect(device, VlPrintPlacement(device, layout, imageWidth, imageHeight, resX, resY));
}

// Gamma 2 maps 64 to round(sqrt(64 / 255) * 255) = round(127.75) = 128; gamma <= 0 leaves every
// entry equal to its index.
std::array<std::uint8_t, 256> VlPrintGammaTable(double gamma) {
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    double out = v;
    if (gamma > 0)
      out = std::nearbyint(std::pow(v / 255.0, 1.0 / gamma) * 255.0);  // round half to even
    table[v] = std::uint8_t(std::clamp(out, 0.0, 255.0));
  }
  return table;
}

void VlApplyPrintGamma(TVlBitmap& image, const std::array<std::uint8_t, 256>& table) {
  std::int32_t samples;
  // Only the first width * 3 or width bytes of each row are mapped, so row padding is untouched;
  // palette and 1-bit rows hold indices or packed bits rather than levels, so they are skipped.
  if (image.PixelFormat() == vl24RGB)
    samples = image.Width() * 3;
  else if (image.PixelFormat() == vl8g)
    samples = image.Width();
  else
    return;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    std::uint8_t* row = image.RowPointer(y);
    for (std::int32_t i = 0; i < samples; ++i) row[i] = table[row[i]];
  }
}

// Rows of 14,400 bytes (4800 RGB pixels) give 41,943,040 / 14,400 = 2912 rows per strip; a row
// larger than the limit still gets strips of 1 row, and a non-positive row length sends the whole
// height at once.
std::int32_t VlPrintStripHeight(std::int64_t rowBytes, std::int32_t height) {
  if (height <= 0)
    return 0;
  if (rowBytes <= 0)
    return height;
  const std::int64_t fit = kPrintStripBytes / rowBytes;
  return std::int32_t(std::clamp<std::int64_t>(fit, 1, height));
}

TVlStatus VlPrintImage(TPrintCanvas& canvas, TVlBitmap& image, double resX, double resY, const TPrintLayout& layout,
                       TResampleFilter filter) {
  if (image.IsEmpty())
    return TVlStatus::Ok();
  const TPrintDevice device = canvas.Device();
  const TPrintRect rect = VlPrintRect(device, layout, image.Width(), image.Height(), resX, resY);
  if (rect.Empty())
    return TVlStatus::Ok();  // nothing visible to print
  const bool gamma = VlPrintGammaApplies(layout.gamma);

  // This branch runs only when the page is reduced across its width; a page that is enlarged or
  // kept at the same width goes to the device unresampled.
  if (filter != rfNone && rect.width < image.Width()) {
    // Resampled to the device's pixels here, then sent one device pixel per image pixel.
    const TVlPixelFormat format = image.PixelFormat();
    TResampleFilter use = filter;
    // Formats other than vl1g and vl24RGB resample with rfNone, and the projections are kept for
    // vl1g only.
    if (format != vl1g && format != vl24RGB)
      use = rfNone;
    else if (format == vl24RGB && IsProjection(filter))
      use = rfFastLinear;  // the projections make 1-bit pages only
    TVlBitmap device_image;
    VL_TRY(VlResample(image, rect.width, rect.height, use, device_image));
    // A 1-bit result from a filter other than a projection, and any result outside vl1g, vl8g and
    // vl24RGB, becomes 24-bit before gamma and drawing.
    if (device_image.PixelFormat() == vl1g && !IsProjection(use))
      VL_TRY(device_image.ConvertToFormat(vl24RGB));
    else if (device_image.PixelFormat() != vl1g && device_image.PixelFormat() != vl8g &&
             device_image.PixelFormat() != vl24RGB)
      VL_TRY(device_image.ConvertToFormat(vl24RGB));
    if (gamma)
      VlApplyPrintGamma(device_image, VlPrintGammaTable(layout.gamma));
    const std::int32_t stripRows = VlPrintStripHeight(device_image.RowLength(), device_image.Height());
    TVlBitmap strip;
    // Each strip is drawn at rect.top + y with its own row count, so rows map one to one; a
    // 7000-row page with 2912-row strips goes out as 2912, 2912 and 1176 rows.
    for (std::int32_t y = 0; y < device_image.Height(); y += stripRows) {
      const std::int32_t rows = std::min(stripRows, device_image.Height() - y);
      VL_TRY(CopyStrip(device_image, y, rows, strip));
      canvas.DrawImage(strip, {rect.left, rect.top + y, rect.width, rows});
    }
    return TVlStatus::Ok();
  }

  // The device stretches the page; a copy only when the gamma table must change its pixels.
  const TVlPixelFormat format = image.PixelFormat();
  const bool plain = format == vl1g || format == vl8g || format == vl24RGB || format == vl8p;
  // A vl8p page that needs gamma, and any format outside the plain four, are converted on a copy;
  // on this path a vl1g page is drawn without gamma, and the caller's image is drawn as is when no
  // pixel must change.
  if (!plain || (gamma && format != vl1g)) {
    TVlBitmap copy;
    VL_TRY(copy.AssignImage(image));
    if (copy.PixelFormat() != vl1g && copy.PixelFormat() != vl8g && copy.PixelFormat() != vl24RGB)
      VL_TRY(copy.ConvertToFormat(vl24RGB));
    if (gamma)
      VlApplyPrintGamma(copy, VlPrintGammaTable(layout.gamma));
    canvas.DrawImage(copy, rect);
  } else {
    canvas.DrawImage(image, rect);
  }
  return TVlStatus::Ok();
}

// An empty page list starts no job. Once BeginDoc succeeds, every failure inside the loop calls
// Abort before returning, so the job is not left open.
TVlStatus VlPrintJob(TVlPrinter& printer, const std::string& title, const std::vector<std::int32_t>& pages,
                     const TPrintPageSource& source, const TPrintLayout& layout, TResampleFilter filter,
                     const TPrintJobProgress& progress) {
  if (pages.empty())
    return TVlStatus::Ok();
  if (!printer.BeginDoc(title))
    return TVlStatus::IoError("the printer cannot start a job");
  TVlBitmap image;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (progress && !progress(std::int32_t(i), std::int32_t(pages.size()))) {
      printer.Abort();
      return TVlStatus::Aborted("the print job was cancelled");
    }
    if (i > 0 && !printer.NewPage()) {
      printer.Abort();
      return TVlStatus::IoError("the printer cannot start a new sheet");
    }
    // Resolutions are reset to 0 for each page, so a source that leaves them alone means unknown
    // and the device's dpi is used; after FreeImage, a source that reports success without filling
    // the image gives an empty page that prints nothing.
    double resX = 0, resY = 0;
    image.FreeImage();
    if (!source(pages[i], image, resX, resY)) {
      printer.Abort();
      return TVlStatus::BadData("a page could not be read");
    }
    TVlStatus s = VlPrintImage(printer, image, resX, resY, layout, filter);
    if (!s.ok()) {
      printer.Abort();
      return s;
    }
  }
  if (!printer.EndDoc())
    return TVlStatus::IoError("the print job failed");
  return TVlStatus::Ok();
}
