// GIF writer (see gif_writer.h).
#include "imaging/formats/gif_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imaging/formats/gif_lzw.h"
#include "imaging/formats/two_colour.h"
#include "imaging/limits.h"
#include "imaging/quantizer.h"

namespace {

// Sum of the absolute channel differences: (10,20,30) against (13,20,26) gives 3 + 0 + 4 = 7, so
// the largest possible distance is 765.
int Distance(TVlRGB a, TVlRGB b) {
  return std::abs(int(a.r) - int(b.r)) + std::abs(int(a.g) - int(b.g)) + std::abs(int(a.b) - int(b.b));
}

// Returns the first of the n entries with the smallest Distance, because a tie never replaces an
// earlier entry; n = 0 returns 0. The start value 1 << 30 lies above any real distance.
int Nearest(const TVlRGB* palette, int n, TVlRGB c) {
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < n; ++i) {
    const int d = Distance(palette[i], c);
    if (d < bestD)
      best = i, bestD = d;
  }
  return best;
}

// Appends the low byte, then the high byte, as GIF's 16-bit fields require: 300 gives 0x2C, 0x01.
// Bits above 16 are dropped, so callers check or clamp first.
void Put16(std::vector<std::uint8_t>& v, std::int32_t x) {
  v.push_back(std::uint8_t(x));
  v.push_back(std::uint8_t(x >> 8));
}

// Alpha values of the image as a plane (empty when every pixel is opaque).
std::vector<std::uint8_t> TransparentPixels(TVlBitmap& image) {
  if (!image.HasAlpha())
    return {};
  TVlBitmap* a = image.AlphaChannel();
  if (!a || a->IsEmpty())
    return {};
  const std::int32_t w = image.Width(), h = image.Height();
  // Packed row after row at the same index as WriteGIF's index buffer, so one offset i addresses
  // both planes.
  std::vector<std::uint8_t> plane(size_t(w) * size_t(h));
  bool any = false;
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* r = a->RowPointer(y);
    for (std::int32_t x = 0; x < w; ++x) {
      plane[size_t(y) * w + size_t(x)] = r[x];
      // Any value below 255 counts, so a pixel with alpha 254 is later written fully transparent.
      any |= r[x] != 255;
    }
  }
  // Clearing a fully opaque plane lets the caller test transparency by emptiness alone.
  if (!any)
    plane.clear();
  return plane;
}

}  // namespace

// Fills one index byte per pixel, builds the palette, then writes the header block, the LZW data
// and the tail in that order. Progress reports 0, 30, 70 and 100 at those stages.
TVlStatus WriteGIF(TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress) {
  progress.Report(0);
  if (bitmap.IsEmpty())
    return TVlStatus::BadData("empty image");
  const std::int32_t W = bitmap.Width(), H = bitmap.Height();
  // GIF keeps both sides in 16-bit fields.
  if (W > 65535 || H > 65535)
    return TVlStatus::LimitExceeded("GIF images are at most 65535 pixels wide and high");
  // Checked before the W*H index buffer below is allocated.
  if (TVlStatus s = CheckBufferSize(std::int64_t(W) * H); !s)
    return s;

  const std::vector<std::uint8_t> alpha = TransparentPixels(bitmap);
  const bool transparent = !alpha.empty();
  int b = std::clamp(params.bitsPerSample, 1, 8);
  // One bit leaves no spare index, so depth 2 holds black 0, white 1 and transparent 3.
  if (b == 1 && transparent)
    b = 2;  // black, white, and a transparent index
  // n entries go into the global table; with transparency the last one is reserved, e.g. b = 8
  // gives colours 0..254 and index 255 transparent.
  const int n = 1 << b;
  const int colours = transparent ? n - 1 : n;

  // Entries the image does not fill stay value-initialised and are still written into the table.
  std::array<TVlRGB, 256> palette{};
  std::vector<std::uint8_t> index;
  try {
    index.assign(size_t(W) * size_t(H), 0);
  } catch (const std::bad_alloc&) {
    return TVlStatus::LimitExceeded("GIF image too large for memory");
  }
  int backgroundIndex = 0, transparentIndex = 0;
  TVlBitmap working;

  // The second case is the depth raised from 1 above, so only 1-bit requests take the
  // black-and-white path.
  if (b == 1 || (b == 2 && params.bitsPerSample <= 1)) {
    // Black and white by the two-colour rule.
    TVlBitmap* img = &bitmap;
    TVlRGB dark{}, light{};
    if (TVlStatus s = VlApplyTwoColourRule(bitmap, working, img, dark, light); !s)
      return s;
    palette[0] = TVlRGB{0, 0, 0};
    palette[1] = TVlRGB{255, 255, 255};
    for (std::int32_t y = 0; y < H; ++y) {
      const std::uint8_t* r = img->RowPointer(y);
      std::uint8_t* d = index.data() + size_t(y) * W;
      // Rows are read one bit per pixel, most significant bit first: x = 10 reads bit 5 of byte 1,
      // and a set bit becomes index 1, white.
      for (std::int32_t x = 0; x < W; ++x) d[x] = (r[x >> 3] >> (7 - (x & 7))) & 1;
    }
    backgroundIndex = Nearest(palette.data(), 2, params.gifBackgroundColor);
  } else {
    TVlBitmap* img = &bitmap;
    TVlPixelFormat f = bitmap.PixelFormat();
    bool keepIndices = false;
    // A paletted image keeps its own indices only when each is below colours; with transparency
    // that also leaves index n - 1 free.
    if (f == vl8p) {
      keepIndices = true;
      for (std::int32_t y = 0; y < H && keepIndices; ++y) {
        const std::uint8_t* r = bitmap.RowPointer(y);
        for (std::int32_t x = 0; x < W; ++x)
          if (r[x] >= colours) {
            keepIndices = false;
            break;
          }
      }
    }
    // Other formats, and paletted images with an index out of range, are copied without alpha into
    // 24-bit RGB; the caller's bitmap stays as it is.
    if ((f != vl8p && f != vl8g && f != vl24RGB) || (f == vl8p && !keepIndices)) {
      if (TVlStatus s = working.AssignImage(bitmap); !s)
        return s;
      working.FreeAlpha();
      if (TVlStatus s = working.ConvertToFormat(vl24RGB); !s)
        return s;
      img = &working;
      f = vl24RGB;
    }
    if (keepIndices) {
      for (int i = 0; i < colours; ++i) bitmap.PaletteColor(i, palette[size_t(i)]);
      // Paletted rows hold one byte per pixel, so each row copies straight as W index bytes.
      for (std::int32_t y = 0; y < H; ++y) std::memcpy(index.data() + size_t(y) * W, bitmap.RowPointer(y), size_t(W));
      backgroundIndex = Nearest(palette.data(), colours, params.gifBackgroundColor);
    } else {
      // The quantizer writes up to colours entries into palette; pixels are then mapped one by
      // one.
      TVlQuantizer q(*img, 0, -1, colours, palette.data());
      std::vector<TVlRGB> row(static_cast<size_t>(W));
      for (std::int32_t y = 0; y < H; ++y) {
        const std::uint8_t* r = img->RowPointer(y);
        for (std::int32_t x = 0; x < W; ++x)
          row[size_t(x)] = f == vl24RGB ? TVlRGB{r[3 * x], r[3 * x + 1], r[3 * x + 2]} : TVlRGB{r[x], r[x], r[x]};
        std::uint8_t* d = index.data() + size_t(y) * W;
        for (std::int32_t x = 0; x < W; ++x) {
          const std::int32_t i = q.MapColour(row[size_t(x)]);
          // A quantizer answer outside 0..colours-1 falls back to the nearest palette entry.
          d[x] = std::uint8_t(i >= 0 && i < colours ? i : Nearest(palette.data(), colours, row[size_t(x)]));
        }
      }
      // Only RGB images ask the quantizer; gray ones and any out-of-range answer use the nearest
      // search.
      const std::int32_t bi = f == vl24RGB ? q.MapColour(params.gifBackgroundColor) : -1;
      backgroundIndex = bi >= 0 && bi < colours ? bi : Nearest(palette.data(), colours, params.gifBackgroundColor);
    }
  }
  // Every pixel with alpha below 255 gets the reserved last index, which is black in the table;
  // setting gifTransparent turns on the control extension's flag below.
  if (transparent) {
    transparentIndex = n - 1;
    palette[size_t(transparentIndex)] = TVlRGB{};
    for (size_t i = 0; i < index.size(); ++i)
      if (alpha[i] != 255)
        index[i] = std::uint8_t(transparentIndex);
    params.gifTransparent = true;
  } else if (params.gifTransparent) {
    // Without an alpha plane the nearest search covers all n entries, unused ones included.
    transparentIndex = Nearest(palette.data(), n, params.gifTransparentColor);
  }
  progress.Report(30);

  // Header, logical screen and global colour table.
  std::vector<std::uint8_t> head;
  const char* version = "GIF89a";  // the extensions below are GIF89a's
  head.insert(head.end(), version, version + 6);
  Put16(head, W);
  Put16(head, H);
  // Bit 7 marks the global table, bits 4-6 the colour resolution and bits 0-2 the table size, each
  // b - 1: b = 8 gives 0xF7.
  head.push_back(std::uint8_t(0x80 | (b - 1) << 4 | (b - 1)));
  head.push_back(std::uint8_t(backgroundIndex));
  // A pixel aspect ratio of 0 states no aspect ratio.
  head.push_back(0);
  for (int i = 0; i < n; ++i) {
    head.push_back(palette[size_t(i)].r);
    head.push_back(palette[size_t(i)].g);
    head.push_back(palette[size_t(i)].b);
  }
  // Graphic control extension.
  head.insert(head.end(), {0x21, 0xF9, 4});
  // Disposal keeps 3 bits at bits 2-4, and bit 0 is the transparency flag: disposal 2 with
  // transparency gives 0x09.
  head.push_back(std::uint8_t((params.gifDisposal & 7) << 2 | (params.gifTransparent ? 1 : 0)));
  Put16(head, std::clamp(params.gifDelayTime, 0, 65535));
  // Written even when the flag is clear; readers then ignore it.
  head.push_back(std::uint8_t(transparentIndex));
  head.push_back(0);
  // Image descriptor (no local colour table).
  head.push_back(0x2C);
  Put16(head, std::clamp(params.gifXPosition, 0, 65535));
  Put16(head, std::clamp(params.gifYPosition, 0, 65535));
  Put16(head, W);
  Put16(head, H);
  // Only the interlace bit is set, so no local colour table follows.
  head.push_back(params.gifInterlaced ? 0x40 : 0);
  if (!stream.WriteAll(head.data(), std::int64_t(head.size())))
    return TVlStatus::IoError("GIF write failed");
  progress.Report(70);
  if (progress.Aborted())
    return TVlStatus::Aborted();

  // A hook in the record replaces the built-in encoder; both get the row-major index bytes and b
  // as the code size.
  const bool written = params.gifLzwEncoder ? params.gifLzwEncoder(stream, H, W, b, index.data(), params.gifInterlaced)
                                            : GIFLzwEncode(stream, H, W, b, index.data(), params.gifInterlaced);
  if (!written)
    return TVlStatus::IoError("GIF write failed");

  // Comment extension and trailer.
  std::vector<std::uint8_t> tail = {0x21, 0xFE};
  for (const std::string& line : params.gifComments)
    for (size_t at = 0; at < line.size(); at += 255) {
      const size_t len = std::min<size_t>(255, line.size() - at);
      tail.push_back(std::uint8_t(len));
      tail.insert(tail.end(), line.begin() + std::ptrdiff_t(at), line.begin() + std::ptrdiff_t(at + len));
    }
  // The zero ends the comment extension's sub-blocks; 0x3B ends the file.
  tail.push_back(0);
  tail.push_back(0x3B);
  if (!stream.WriteAll(tail.data(), std::int64_t(tail.size())))
    return TVlStatus::IoError("GIF write failed");
  progress.Report(100);
  return TVlStatus::Ok();
}
