// JPEG strips and old-style JPEG pages; see tiff_jpeg.h.
#include "tiff/tiff_jpeg.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/tiff_tags.h"
#include "imaging/limits.h"
#include "imaging/stream.h"
#include "tiff/tiff_codecs.h"

namespace {

// Every format other than gray and CMYK counts as three bytes, as vl24RGB does.
std::int32_t BytesPerPixel(TVlPixelFormat f) {
  return f == vl8g ? 1 : f == vlCMYK ? 4 : 3;
}

// Copies the part of the first `rows` rows of `src` that lies inside `page` when src's top
// left corner is at (x, y); returns the number of page rows written.
std::int32_t CopyInto(TVlBitmap& src, std::int32_t rows, TVlBitmap& page, std::int32_t x, std::int32_t y) {
  // A strip whose corner lies outside the page copies nothing; only parts past the right or bottom
  // edge are cut off.
  if (x >= page.Width() || y >= page.Height() || x < 0 || y < 0)
    return 0;
  const std::int32_t bpp = BytesPerPixel(page.PixelFormat());
  // Clipped to the page; e.g. a 100-wide strip at x = 950 on a 1000-wide page copies 50 pixels per
  // row.
  const std::int32_t w = std::min(src.Width(), page.Width() - x);
  const std::int32_t h = std::min({rows, src.Height(), page.Height() - y});
  for (std::int32_t r = 0; r < h; ++r) {
    // One row of each bitmap at a time: either may live in a temporary file.
    const std::uint8_t* s = src.RowPointer(r);
    std::memcpy(page.RowPointer(y + r) + std::size_t(x) * std::size_t(bpp), s, std::size_t(w) * std::size_t(bpp));
  }
  // h is negative when rows is, so the count is floored at 0.
  return std::max(h, 0);
}

// The same for R, G, B, A components (a vlCMYK scratch holding them as stored) into a vl24RGB
// page and the strip's alpha mask.
std::int32_t CopyRGBAInto(TVlBitmap& src, std::int32_t rows, TVlBitmap& page, const TTIFFJpegStrip& strip) {
  const std::int32_t x = strip.x, y = strip.y;
  if (x >= page.Width() || y >= page.Height() || x < 0 || y < 0)
    return 0;
  TVlMask* alpha = strip.alpha;
  // A mask whose size or depth differs from the page is ignored, and only colour is written.
  if (alpha && (alpha->Width() != page.Width() || alpha->Height() != page.Height() || alpha->BitsPerPixel() != 8))
    alpha = nullptr;
  const std::int32_t w = std::min(src.Width(), page.Width() - x);
  const std::int32_t h = std::min({rows, src.Height(), page.Height() - y});
  for (std::int32_t r = 0; r < h; ++r) {
    const std::uint8_t* s = src.RowPointer(r);
    std::uint8_t* d = page.RowPointer(y + r) + std::size_t(x) * 3;
    std::uint8_t* a = alpha ? alpha->RowPointer(y + r) + x : nullptr;
    for (std::int32_t i = 0; i < w; ++i, s += 4, d += 3) {
      std::uint8_t c[3] = {s[0], s[1], s[2]};
      const unsigned av = s[3];
      // Associated alpha is premultiplied, so each component is divided by alpha with rounding and
      // capped at 255; e.g. v = 64 and av = 128 give (16320 + 64) / 128 = 128. Alpha 0 and 255
      // leave the values unchanged.
      if (strip.associatedAlpha && av != 0 && av != 255)
        for (std::uint8_t& v : c) v = std::uint8_t(std::min(255u, (v * 255u + av / 2) / av));
      // The scratch holds R, G, B in stored order and the page B, G, R, so the first and third are
      // swapped.
      d[0] = c[2];
      d[1] = c[1];
      d[2] = c[0];
      if (a) {
        a[i] = std::uint8_t(av);
        // A single pixel that is not fully opaque clears the mask's full flag.
        if (av != 255)
          alpha->full = false;
      }
    }
  }
  return std::max(h, 0);
}

// [off, off + len) of the stream, clamped to its end.
std::vector<std::uint8_t> ReadClamped(TVlStream& stream, std::int64_t off, std::int64_t len) {
  std::vector<std::uint8_t> out;
  const std::int64_t size = stream.Size();
  // An offset outside the stream or a length of zero or less gives an empty vector.
  if (off < 0 || off >= size || len <= 0)
    return out;
  // e.g. off 90 and len 20 in a 100-byte stream read 10 bytes.
  len = std::min(len, size - off);
  out.resize(std::size_t(len));
  if (!stream.Seek(off))
    out.clear();
  // The vector is cut to the count Read returns, and to empty when that count is negative.
  out.resize(std::size_t(std::max<std::int64_t>(0, stream.Read(out.data(), len))));
  return out;
}

// The first marker segment of a strip, after an SOI when there is one (marker and length
// included); empty when there is none.
std::vector<std::uint8_t> FirstSegment(const std::vector<std::uint8_t>& strip) {
  std::size_t i = 0;
  // A leading SOI is stepped over so the segment after it is the one returned.
  if (strip.size() >= 2 && strip[0] == 0xFF && strip[1] == 0xD8)
    i = 2;
  // The byte after 0xFF must be a marker of 0xC0 or above and not a fill byte; e.g. FF D8 FF C4 00
  // 05 followed by three bytes returns those last seven bytes.
  if (i + 4 > strip.size() || strip[i] != 0xFF || strip[i + 1] < 0xC0 || strip[i + 1] == 0xFF)
    return {};
  const std::size_t len = std::size_t(strip[i + 2]) << 8 | strip[i + 3];
  // The length counts its own two bytes, so below 2 is impossible; a segment running past the
  // strip also gives empty.
  if (len < 2 || i + 2 + len > strip.size())
    return {};
  return std::vector<std::uint8_t>(strip.begin() + std::ptrdiff_t(i), strip.begin() + std::ptrdiff_t(i + 2 + len));
}

void PutSegment(std::vector<std::uint8_t>& j, std::uint8_t marker, const std::vector<std::uint8_t>& body) {
  // The length field covers itself and the body, and is written big-endian.
  const std::size_t len = body.size() + 2;
  j.insert(j.end(), {0xFF, marker, std::uint8_t(len >> 8), std::uint8_t(len)});
  j.insert(j.end(), body.begin(), body.end());
}

// The JPEG header of one strip of an old-style page that holds only its tables: start of image,
// quantisation and Huffman tables of every component, the restart interval, a frame of `rows`
// rows and a scan of every component. Empty when a table lies outside the stream or a Huffman
// table is impossible (no codes, more than 256 values).
std::vector<std::uint8_t> TablesHeader(TVlStream& stream, const TTIFFOldJpeg& info, std::int32_t width,
                                       std::int32_t rows) {
  // YCbCr and RGB have three components, Separated four, every other photometric one.
  const std::size_t n = info.photometric == tiffphotometric::YCbCr || info.photometric == tiffphotometric::RGB ? 3
                        : info.photometric == tiffphotometric::Separated                                       ? 4
                                                                                                               : 1;
  if (info.qTables.empty() || info.dcTables.empty() || info.acTables.empty() || rows < 1 || width < 1 ||
      width > 65535 || rows > 65535)
    return {};
  std::vector<std::uint8_t> j = {0xFF, 0xD8};
  // Components beyond the listed tables reuse the last one; e.g. three components with one offset
  // all read table 0. The lists were checked non-empty above.
  auto table = [&](const std::vector<std::uint32_t>& offsets, std::size_t c) {
    return offsets[std::min(c, offsets.size() - 1)];
  };
  for (std::size_t c = 0; c < n; ++c) {
    // Each quantisation table is 64 bytes at base plus its offset, written with a first body byte
    // of c, so 8-bit precision and table id c.
    const std::vector<std::uint8_t> q = ReadClamped(stream, info.base + table(info.qTables, c), 64);
    if (q.size() != 64)
      return {};
    std::vector<std::uint8_t> body = {std::uint8_t(c)};
    body.insert(body.end(), q.begin(), q.end());
    PutSegment(j, 0xDB, body);
  }
  // DC tables (class 0) for all components come first, then the AC tables (class 1).
  for (int ac = 0; ac < 2; ++ac) {
    for (std::size_t c = 0; c < n; ++c) {
      const std::uint32_t at = table(ac ? info.acTables : info.dcTables, c);
      // A stored Huffman table is 16 code counts followed by as many values as the counts add up
      // to.
      const std::vector<std::uint8_t> counts = ReadClamped(stream, info.base + at, 16);
      if (counts.size() != 16)
        return {};
      std::size_t values = 0;
      for (std::uint8_t k : counts) values += k;
      if (values == 0 || values > 256)
        return {};
      // e.g. counts summing to 12 read 12 values starting 16 bytes after the table offset.
      const std::vector<std::uint8_t> v = ReadClamped(stream, info.base + std::int64_t(at) + 16, std::int64_t(values));
      if (v.size() != values)
        return {};
      // Table class in the high nibble, component number as table id in the low nibble.
      std::vector<std::uint8_t> body = {std::uint8_t(ac << 4 | int(c))};
      body.insert(body.end(), counts.begin(), counts.end());
      body.insert(body.end(), v.begin(), v.end());
      PutSegment(j, 0xC4, body);
    }
  }
  // DRI is written only for an interval that fits its 16-bit field.
  if (info.restartInterval > 0 && info.restartInterval <= 65535)
    PutSegment(j, 0xDD, {std::uint8_t(info.restartInterval >> 8), std::uint8_t(info.restartInterval)});
  // Extended sequential (SOF1): up to four Huffman tables of each class, one per component.
  std::vector<std::uint8_t> frame = {
      8, std::uint8_t(rows >> 8), std::uint8_t(rows), std::uint8_t(width >> 8), std::uint8_t(width), std::uint8_t(n)};
  std::vector<std::uint8_t> scan = {std::uint8_t(n)};
  for (std::size_t c = 0; c < n; ++c) {
    // Every component is 1x1 except the luma of YCbCr, which takes the page's subsampling held to
    // 1..4; e.g. factors 2 and 2 give 0x22.
    std::uint8_t sampling = 0x11;
    if (c == 0 && info.photometric == tiffphotometric::YCbCr)
      sampling = std::uint8_t(std::clamp(info.subsampling[0], 1, 4) << 4 | std::clamp(info.subsampling[1], 1, 4));
    // Component ids start at 1, and component c uses quantisation table c.
    frame.insert(frame.end(), {std::uint8_t(c + 1), sampling, std::uint8_t(c)});
    // Component c + 1 uses DC table c and AC table c, matching the Huffman ids written above.
    scan.insert(scan.end(), {std::uint8_t(c + 1), std::uint8_t(c << 4 | c)});
  }
  // Full spectral range 0..63 with successive approximation 0.
  scan.insert(scan.end(), {0, 63, 0});
  PutSegment(j, 0xC1, frame);
  PutSegment(j, 0xDA, scan);
  return j;
}

// Offset of the first start-of-scan segment of a complete JPEG stream, walking its segments.
std::size_t FirstScanOffset(const std::vector<std::uint8_t>& j) {
  // Starts after the SOI; fill bytes are stepped one at a time and every other segment by its
  // length.
  std::size_t i = 2;
  while (i + 4 <= j.size() && j[i] == 0xFF) {
    if (j[i + 1] == 0xDA)
      return i;
    if (j[i + 1] == 0xFF) {
      ++i;
      continue;
    }
    i += 2 + (std::size_t(j[i + 2]) << 8 | j[i + 3]);
  }
  // Without an SOS the size of the stream is returned.
  return j.size();
}

}  // namespace

TVlStatus ReadTIFFJpegStrip(const TTIFFJpegStrip& strip, TVlBitmap& page, ProgressRecord& progress,
                            std::int32_t* rowsCopied) {
  // Zeroed first so every early return reports no rows.
  if (rowsCopied)
    *rowsCopied = 0;
  const TVlPixelFormat f = page.PixelFormat();
  if (f != vl24RGB && f != vl8g && f != vlCMYK)
    return TVlStatus::Unsupported("JPEG strips need a vl24RGB, vl8g or vlCMYK page");
  if (strip.width < 1 || strip.rows < 1 || !strip.data)
    return TVlStatus::BadData("JPEG strip without pixels");
  TVlMemoryStream data(strip.data, std::int64_t(strip.size));
  TVlMemoryStream tables(strip.tables, std::int64_t(strip.tables ? strip.tablesSize : 0));
  TJpegReadOptions o;
  // Shared tables are passed to the decoder only when present and non-empty.
  o.tables = strip.tables && strip.tablesSize > 0 ? &tables : nullptr;
  o.rgbData = strip.rgbData;
  o.format = f;
  o.frameWidth = strip.width;
  o.frameMaxRows = strip.rows;
  // The page rows left from the strip's top down, held to 1..strip.rows; e.g. a page 100 high with
  // an 8-row strip at y = 96 gives 4.
  o.frameMinRows = std::clamp(page.Height() - strip.y, 1, strip.rows);
  std::int32_t decoded = 0;
  o.rowsDecoded = &decoded;
  // RGB with alpha is decoded as four raw components into a vlCMYK scratch, which CopyRGBAInto
  // then splits into the page and the mask.
  if (strip.rgbaData) {
    if (f != vl24RGB)
      return TVlStatus::Unsupported("JPEG strips of RGB and alpha need a vl24RGB page");
    o.format = vlCMYK;
    o.rawComponents = true;
  }
  TVlBitmap scratch;
  const TVlStatus s = ReadJPEG(data, &scratch, nullptr, progress, o);
  std::int32_t copied = 0;
  // Decoded rows are copied even when ReadJPEG failed, so a damaged strip still fills the rows it
  // reached; its status is returned afterwards.
  if (!scratch.IsEmpty())
    copied = strip.rgbaData ? CopyRGBAInto(scratch, decoded, page, strip)
                            : CopyInto(scratch, decoded, page, strip.x, strip.y);
  if (rowsCopied)
    *rowsCopied = copied;
  return s;
}

namespace {

// YCbCr rows decoded without conversion (B, G, R bytes holding Cr, Cb, Y) into B, G, R, with the
// page's ReferenceBlackWhite coding ranges: each value is first brought to the full range
// (truncated, as libtiff does) and then converted with the ITU-R BT.601 coefficients.
void ConvertCodedYCbCr(TVlBitmap& rows, std::int32_t count, const double* rbw) {
  // A zero coding range would divide by zero, so it is taken as 1.
  auto range = [](double top, double bottom) { return top - bottom != 0 ? top - bottom : 1.0; };
  for (std::int32_t y = 0; y < std::min(count, rows.Height()); ++y) {
    std::uint8_t* p = rows.RowPointer(y);
    for (std::int32_t x = 0; x < rows.Width(); ++x, p += 3) {
      // e.g. with ReferenceBlackWhite 16, 235, 128, 240, 128, 240, a Y byte of 126 gives trunc(110
      // * 255 / 219) = 128, and a Cb byte of 240 gives 127.
      const double Y = std::trunc((p[2] - std::trunc(rbw[0])) * 255.0 / range(rbw[1], rbw[0]));
      const double cb = std::trunc((p[1] - 128 - std::trunc(rbw[2] - 128)) * 127.0 / range(rbw[3], rbw[2]));
      const double cr = std::trunc((p[0] - 128 - std::trunc(rbw[4] - 128)) * 127.0 / range(rbw[5], rbw[4]));
      auto clamp = [](double v) { return std::uint8_t(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); };
      // B goes into p[0] and R into p[2], keeping the B, G, R layout.
      p[0] = clamp(Y + 1.772 * cb);
      p[1] = clamp(Y - 0.34414 * cb - 0.71414 * cr);
      p[2] = clamp(Y + 1.402 * cr);
    }
  }
}

}  // namespace

TVlStatus ReadOldStyleJPEG(TVlStream& stream, const TTIFFOldJpeg& info, TVlBitmap& page, ProgressRecord& progress) {
  VL_TRY(CheckImageSize(info.width, info.height, 24));
  // The page is always vl24RGB at the full image size, whatever the photometric.
  VL_TRY(page.AllocateImage(info.width, info.height, vl24RGB));
  // White remains wherever no strip or tile gets decoded.
  page.FillImage(double(clWhite));
  // A rowsPerStrip of 0, or one at least the height, means a single strip covering the page.
  const std::int32_t rps = info.rowsPerStrip > 0 && info.rowsPerStrip < info.height ? info.rowsPerStrip : info.height;
  TJpegReadOptions o;
  o.format = vl24RGB;
  // TIFF's YCbCr model: a chroma sample holds for its whole sampling block (libtiff decodes
  // these pages so, from the raw YCbCr data).
  o.fancyUpsampling = false;
  // YCbCr coded in other ranges than the full one (ReferenceBlackWhite): decoded without
  // conversion and converted here.
  const bool coded =
      info.photometric == tiffphotometric::YCbCr && info.hasReferenceBlackWhite &&
      (info.referenceBlackWhite[0] != 0 || info.referenceBlackWhite[1] != 255 || info.referenceBlackWhite[2] != 128 ||
       info.referenceBlackWhite[3] != 255 || info.referenceBlackWhite[4] != 128 || info.referenceBlackWhite[5] != 255);
  // Decoded rows get the range conversion only for coded YCbCr, then are copied into the page at
  // (x, y); an empty scratch is skipped.
  auto place = [&](TVlBitmap& scratch, std::int32_t rows, std::int32_t x, std::int32_t y) {
    if (scratch.IsEmpty())
      return;
    if (coded)
      ConvertCodedYCbCr(scratch, rows, info.referenceBlackWhite);
    CopyInto(scratch, rows, page, x, y);
  };

  // Tiles of a page that holds only its tables: each tile a JPEG stream of its own.
  if (info.interchangeFormat == 0 && !info.qTables.empty() && info.tileWidth > 0 && info.tileLength > 0 &&
      !info.tileOffsets.empty()) {
    // rgbData is set for RGB pages and for coded YCbCr, the latter being converted by place after
    // decoding.
    o.rgbData = info.photometric == tiffphotometric::RGB || coded;
    // Rounded up; e.g. a 1000-wide page with 256-wide tiles has 4 tiles across.
    const std::int64_t across = (std::int64_t(info.width) + info.tileWidth - 1) / info.tileWidth;
    const std::int64_t down = (std::int64_t(info.height) + info.tileLength - 1) / info.tileLength;
    // One header built for the tile size serves every tile.
    const std::vector<std::uint8_t> header = TablesHeader(stream, info, info.tileWidth, info.tileLength);
    if (header.empty())
      return TVlStatus::BadData("old-style JPEG tables outside the file or impossible");
    // With several tiles the decoder gets a record that only shares the abort flag, and this loop
    // reports progress per tile.
    ProgressRecord quiet;
    quiet.abortFlag = progress.abortFlag;
    // No more tiles are read than there are offsets.
    const std::int64_t tiles = std::min<std::int64_t>(across * down, std::int64_t(info.tileOffsets.size()));
    for (std::int64_t t = 0; t < tiles; ++t) {
      if (progress.Aborted())
        return TVlStatus::Aborted();
      // A missing or zero byte count reads to the end of the stream, as ReadClamped clamps it.
      const std::int64_t count = std::size_t(t) < info.tileByteCounts.size() ? info.tileByteCounts[std::size_t(t)] : 0;
      const std::vector<std::uint8_t> data =
          ReadClamped(stream, info.base + info.tileOffsets[std::size_t(t)], count > 0 ? count : stream.Size());
      std::vector<std::uint8_t> jpeg = header;
      jpeg.insert(jpeg.end(), data.begin(), data.end());
      // An EOI is appended when the tile data does not already end with one.
      if (data.size() < 2 || data[data.size() - 2] != 0xFF || data.back() != 0xD9)
        jpeg.insert(jpeg.end(), {0xFF, 0xD9});
      TVlMemoryStream ms(jpeg.data(), std::int64_t(jpeg.size()));
      TVlBitmap scratch;
      std::int32_t decoded = 0;
      o.rowsDecoded = &decoded;
      const TVlStatus s = ReadJPEG(ms, &scratch, nullptr, tiles == 1 ? progress : quiet, o);
      // Tile t sits at column t % across and row t / across; e.g. t = 5 with 4 across goes to
      // (tileWidth, tileLength).
      place(scratch, decoded, std::int32_t(t % across * info.tileWidth), std::int32_t(t / across * info.tileLength));
      // Rows decoded before an error are placed before the error is returned.
      if (!s.ok())
        return s;
      progress.Report(int(t * 100 / tiles));
    }
    return TVlStatus::Ok();
  }

  // This path needs exactly one byte count per strip offset.
  if (!info.stripByteCounts.empty() && info.stripByteCounts.size() == info.stripOffsets.size()) {
    // With a length, the JPEGInterchangeFormat bytes become the header put before each strip's
    // data when the page is not tables-only.
    const std::vector<std::uint8_t> header =
        info.interchangeFormatLength > 0
            ? ReadClamped(stream, info.base + info.interchangeFormat, info.interchangeFormatLength)
            : std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> scanHeader;
    const bool tablesOnly = info.interchangeFormat == 0 && !info.qTables.empty();
    o.rgbData = info.photometric == tiffphotometric::RGB || coded;
    const std::size_t strips = info.stripOffsets.size();
    ProgressRecord quiet;  // the strip loop reports progress itself
    quiet.abortFlag = progress.abortFlag;
    for (std::size_t r = 0; r < strips; ++r) {
      const std::int64_t firstRow = std::int64_t(r) * rps;
      if (firstRow >= info.height)
        break;
      if (progress.Aborted())
        return TVlStatus::Aborted();
      const std::vector<std::uint8_t> data =
          ReadClamped(stream, info.base + info.stripOffsets[r], info.stripByteCounts[r]);
      // The first strip's first segment is kept so later strips holding only entropy-coded data
      // can be given a scan header.
      if (r == 0)
        scanHeader = FirstSegment(data);
      const std::int32_t rows = std::int32_t(std::min<std::int64_t>(rps, info.height - firstRow));
      // Tables-only pages get a fresh header sized for this strip's row count.
      std::vector<std::uint8_t> jpeg = tablesOnly ? TablesHeader(stream, info, info.width, rows) : header;
      if (tablesOnly && jpeg.empty())
        return TVlStatus::BadData("old-style JPEG tables outside the file or impossible");
      // A later strip not starting with 0xFF is treated as entropy-coded data and gets the first
      // strip's scan header in front.
      if (!tablesOnly && r > 0 && !data.empty() && data[0] != 0xFF)  // entropy-coded data only
        jpeg.insert(jpeg.end(), scanHeader.begin(), scanHeader.end());
      jpeg.insert(jpeg.end(), data.begin(), data.end());
      // Tables-only strips get an EOI when theirs is missing.
      if (tablesOnly && (data.size() < 2 || data[data.size() - 2] != 0xFF || data.back() != 0xD9))
        jpeg.insert(jpeg.end(), {0xFF, 0xD9});
      TVlMemoryStream ms(jpeg.data(), std::int64_t(jpeg.size()));
      // The decoder is held to this strip's rows; e.g. height 100 with 16 rows per strip gives 4
      // for the seventh strip.
      o.maxRows = std::int32_t(std::min<std::int64_t>(rps, info.height - firstRow));
      TVlBitmap scratch;
      std::int32_t decoded = 0;
      o.rowsDecoded = &decoded;
      const TVlStatus s = ReadJPEG(ms, &scratch, nullptr, strips == 1 ? progress : quiet, o);
      place(scratch, decoded, 0, std::int32_t(firstRow));
      if (!s.ok())
        return s;
      progress.Report(int(std::int64_t(r) * 100 / std::int64_t(strips)));
    }
    return TVlStatus::Ok();
  }

  // Without usable byte counts a single JPEG stream is read, from JPEGInterchangeFormat when it is
  // set or there are no strips, else from the first strip offset.
  const std::int64_t start =
      info.interchangeFormat != 0 || info.stripOffsets.empty() ? info.interchangeFormat : info.stripOffsets[0];
  if (!stream.Seek(info.base + start))
    return TVlStatus::Truncated("old-style JPEG data past the end of the stream");
  // The marker walk finds how many bytes belong to the stream starting at base + start.
  const std::int64_t length = JPEGLength(stream);
  // A zero length, or one running past the end of the stream, is reported as truncated.
  if (length <= 0 || info.base + start + length > stream.Size())
    return TVlStatus::Truncated("old-style JPEG data past the end of the stream");
  const std::vector<std::uint8_t> jpeg = ReadClamped(stream, info.base + start, length);
  TVlMemoryStream ms(jpeg.data(), std::int64_t(jpeg.size()));
  TVlBitmap scratch;
  std::int32_t decoded = 0;
  o.rowsDecoded = &decoded;
  // On this path only coded YCbCr requests rgbData decoding.
  o.rgbData = coded;
  const TVlStatus s = ReadJPEG(ms, &scratch, nullptr, progress, o);
  place(scratch, decoded, 0, 0);
  return s;
}

TJpegWriteOptions TiffJpegWriteOptions(const TIOParamsVals& params) {
  TJpegWriteOptions o;
  o.quality = params.tiffJpegQuality;
  // Colour space values above 3 fall back to 0.
  o.colorSpace = params.tiffJpegColorSpace <= 3 ? params.tiffJpegColorSpace : 0;
  o.dctMethod = params.jpegDctMethod;
  o.optimalHuffman = params.jpegOptimalHuffman;
  o.dpiX = params.dpiX;
  o.dpiY = params.dpiY;
  o.inkCmyk = true;  // photometric separated holds the ink, not its complement
  return o;
}

TVlStatus WriteTIFFJpegStrip(TVlStream& stream, TVlBitmap& page, const TIOParamsVals& params, ProgressRecord& progress,
                             TTIFFJpegWritten& written) {
  written = {};
  // Offset and byte count are taken from the stream positions around the write.
  written.stripOffset = stream.Position();
  const TVlStatus s = WriteJPEGImage(stream, page, TiffJpegWriteOptions(params), progress);
  written.stripByteCount = stream.Position() - written.stripOffset;
  return s;
}

TVlStatus WriteTIFFOldStyleJpeg(TVlStream& stream, TVlBitmap& page, const TIOParamsVals& params,
                                ProgressRecord& progress, TTIFFJpegWritten& written) {
  written = {};
  TJpegWriteOptions o = TiffJpegWriteOptions(params);
  // An odd height turns off vertical chroma subsampling, recorded as a vertical factor of 1.
  if (page.Height() % 2 != 0) {
    o.chromaFullHeight = true;
    written.subsampling[1] = 1;
  }
  // The whole JPEG is encoded in memory first so its scan start can be found before the offsets
  // are recorded.
  TVlMemoryStream jpeg;
  VL_TRY(WriteJPEGImage(jpeg, page, o, progress));
  const std::vector<std::uint8_t>& bytes = jpeg.Bytes();
  const std::int64_t at = stream.Position();
  if (!stream.WriteAll(bytes.data(), std::int64_t(bytes.size())))
    return TVlStatus::IoError("short write");
  // JPEGInterchangeFormat covers the whole stream and the strip runs from the SOS to the end; e.g.
  // 4000 bytes with SOS at 600, written at 1000, give strip offset 1600 and count 3400.
  const std::size_t sos = FirstScanOffset(bytes);
  written.interchangeFormat = at;
  written.interchangeFormatLength = std::int64_t(bytes.size());
  written.stripOffset = at + std::int64_t(sos);
  written.stripByteCount = std::int64_t(bytes.size() - sos);
  return TVlStatus::Ok();
}
