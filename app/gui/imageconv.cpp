/*
 * Converts the imaging library's bitmaps to QImage and scales QImages down for display. VlToQImage
 * copies rows directly for the four pixel formats that have a QImage counterpart. Any other format
 * is first converted on a copy to 24-bit RGB. VlScaleForScreen reads each source row as RGB values
 * through FetchRow. It then either samples the nearest pixel or, for a smooth reduction, averages
 * every source pixel that falls in a destination pixel's box.
 */
#include "app/gui/imageconv.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/bitmap.h"

namespace {

QImage CopyRows(TVlBitmap& b, QImage::Format format) {
  // A zero size or failed allocation gives a null image, which is returned unchanged.
  QImage img(b.Width(), b.Height(), format);
  if (img.isNull())
    return img;
  // Only the bitmap's packed row bytes are copied, never more than a QImage line; a width of 10 at
  // 1 bit per pixel gives (10 + 7) / 8 = 2 bytes.
  const std::int64_t rowBytes =
      std::min<std::int64_t>(img.bytesPerLine(), (std::int64_t(b.Width()) * b.BitsPerPixel() + 7) / 8);
  for (std::int32_t y = 0; y < b.Height(); ++y) {
    const std::uint8_t* src = b.RowPointer(y);
    // A row with no data is filled with 0xFF bytes: white for 1-bit, grey and 24-bit images, and
    // palette entry 255 for indexed ones.
    if (src)
      std::memcpy(img.scanLine(y), src, static_cast<std::size_t>(rowBytes));
    else
      std::memset(img.scanLine(y), 0xFF, static_cast<std::size_t>(img.bytesPerLine()));
  }
  return img;
}

}  // namespace

QImage VlToQImage(TVlBitmap& b) {
  if (b.IsEmpty())
    return {};
  switch (b.PixelFormat()) {
    case vl1g: {
      QImage img = CopyRows(b, QImage::Format_Mono);
      // Index 0 is black and 1 is white, so a set bit shows as white.
      img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
      return img;
    }
    case vl8p: {
      QImage img = CopyRows(b, QImage::Format_Indexed8);
      // All 256 table entries are filled from the bitmap's palette, whatever it holds.
      QVector<QRgb> table(256);
      for (int i = 0; i < 256; ++i) {
        TVlRGB c;
        b.PaletteColor(i, c);
        table[i] = qRgb(c.r, c.g, c.b);
      }
      img.setColorTable(table);
      return img;
    }
    case vl8g:
      return CopyRows(b, QImage::Format_Grayscale8);
    case vl24RGB:
      // vl24RGB rows are copied byte for byte into Format_BGR888.
      return CopyRows(b, QImage::Format_BGR888);
    default: {
      TVlBitmap copy;
      // If the copy or the conversion fails, a null image is returned.
      if (!copy.AssignImage(b).ok() || !copy.ConvertToFormat(vl24RGB).ok())
        return {};
      return CopyRows(copy, QImage::Format_BGR888);
    }
  }
}

namespace {

// One source row as 0xFFRRGGBB values.
void FetchRow(const QImage& src, int y, std::vector<QRgb>& out) {
  const int w = src.width();
  out.resize(static_cast<std::size_t>(w));
  const uchar* line = src.constScanLine(y);
  switch (src.format()) {
    case QImage::Format_Mono: {
      const QRgb c0 = src.color(0), c1 = src.colorCount() > 1 ? src.color(1) : qRgb(255, 255, 255);
      // Bits are read most significant first; x = 10 reads bit 5 of byte 1.
      for (int x = 0; x < w; ++x) out[static_cast<std::size_t>(x)] = (line[x >> 3] >> (7 - (x & 7))) & 1 ? c1 : c0;
      break;
    }
    case QImage::Format_Indexed8: {
      const QVector<QRgb> table = src.colorTable();
      for (int x = 0; x < w; ++x)
        out[static_cast<std::size_t>(x)] = line[x] < table.size() ? table[line[x]] : qRgb(0, 0, 0);
      break;
    }
    case QImage::Format_Grayscale8:
      for (int x = 0; x < w; ++x) out[static_cast<std::size_t>(x)] = qRgb(line[x], line[x], line[x]);
      break;
    case QImage::Format_BGR888:
      for (int x = 0; x < w; ++x)
        out[static_cast<std::size_t>(x)] = qRgb(line[3 * x + 2], line[3 * x + 1], line[3 * x]);
      break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
      // The 32-bit formats already store QRgb values, so each row is copied whole, alpha included
      // for ARGB32.
      std::memcpy(out.data(), line, static_cast<std::size_t>(w) * 4);
      break;
    default:
      // Any other format goes through QImage::pixel, one pixel at a time.
      for (int x = 0; x < w; ++x) out[static_cast<std::size_t>(x)] = src.pixel(x, y);
      break;
  }
}

}  // namespace

QImage VlScaleForScreen(const QImage& src, int width, int height, bool smooth) {
  if (src.isNull() || width < 1 || height < 1)
    return {};
  const int W = src.width(), H = src.height();
  QImage out(width, height, QImage::Format_RGB32);
  std::vector<QRgb> row;
  // Source column x belongs to destination column x * width / W (boxes of at least one pixel).
  std::vector<int> colOf(static_cast<std::size_t>(W));
  // With W = 10 and width = 4, source columns 0–2 go to 0, 3–4 to 1, 5–7 to 2 and 8–9 to 3.
  for (int x = 0; x < W; ++x) colOf[static_cast<std::size_t>(x)] = static_cast<int>(std::int64_t(x) * width / W);
  // Nearest-pixel sampling is used when smoothing is off or when either side grows, since a box
  // would then be smaller than one pixel.
  if (!smooth || width >= W || height >= H) {
    std::vector<int> srcCol(static_cast<std::size_t>(width));
    for (int dx = 0; dx < width; ++dx)
      srcCol[static_cast<std::size_t>(dx)] = static_cast<int>(std::int64_t(dx) * W / width);
    for (int dy = 0; dy < height; ++dy) {
      FetchRow(src, static_cast<int>(std::int64_t(dy) * H / height), row);
      QRgb* d = reinterpret_cast<QRgb*>(out.scanLine(dy));
      for (int dx = 0; dx < width; ++dx) d[dx] = row[static_cast<std::size_t>(srcCol[static_cast<std::size_t>(dx)])];
    }
    return out;
  }
  // Per-column sums of red, green and blue, plus the pixel count, for the current band of source
  // rows.
  std::vector<std::uint32_t> r(static_cast<std::size_t>(width)), g(r.size()), b(r.size()), n(r.size());
  int sy = 0;
  for (int dy = 0; dy < height; ++dy) {
    std::fill(r.begin(), r.end(), 0);
    std::fill(g.begin(), g.end(), 0);
    std::fill(b.begin(), b.end(), 0);
    std::fill(n.begin(), n.end(), 0);
    // Rows up to the next destination row's first source row; at least one row each.
    const int end = std::min(H, std::max(static_cast<int>(std::int64_t(dy + 1) * H / height), sy + 1));
    for (; sy < end; ++sy) {
      FetchRow(src, sy, row);
      for (int x = 0; x < W; ++x) {
        const std::size_t c = static_cast<std::size_t>(colOf[static_cast<std::size_t>(x)]);
        const QRgb p = row[static_cast<std::size_t>(x)];
        r[c] += qRed(p);
        g[c] += qGreen(p);
        b[c] += qBlue(p);
        ++n[c];
      }
    }
    QRgb* d = reinterpret_cast<QRgb*>(out.scanLine(dy));
    for (int dx = 0; dx < width; ++dx) {
      // Dividing by at least 1 avoids a division by zero for a column that received no pixels.
      const std::uint32_t k = std::max<std::uint32_t>(n[static_cast<std::size_t>(dx)], 1);
      d[dx] = qRgb(static_cast<int>(r[static_cast<std::size_t>(dx)] / k),
                   static_cast<int>(g[static_cast<std::size_t>(dx)] / k),
                   static_cast<int>(b[static_cast<std::size_t>(dx)] / k));
    }
  }
  return out;
}
