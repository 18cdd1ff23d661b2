/*
 * Writes one image as a BMP. It picks a depth from the record and the image, then prepares a pixel
 * source for that depth: a two-colour 1-bit image, an index mapper with its palette, or colour
 * rows. It writes a placeholder file header, the info header, the colour table and the rows
 * bottom-up, either raw and padded to four bytes or run-length coded. Once the rows are out it
 * seeks back to fill in the file size, the pixel-data offset and the image size, then returns the
 * stream to the end of the image.
 */
#include "imaging/formats/bmp_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/formats/two_colour.h"
#include "imaging/formats/writer_support.h"

namespace {

constexpr const char* kShort = "BMP write failed";

// Run-length codes one row of indices (one per byte) by the BMP rules and ends it with the
// end-of-line code. `nibbles` selects RLE4 (runs and absolute stretches count pixels of 4 bits).
void EncodeRow(const std::uint8_t* p, std::int32_t w, bool nibbles, std::vector<std::uint8_t>& out) {
  std::int32_t i = 0;
  // Gives the length of the run of equal pixels starting at `at`. The run is capped at 255,
  // because the count must fit in one byte, and it stops at the row end.
  auto runAt = [&](std::int32_t at) {
    std::int32_t r = 1;
    while (at + r < w && r < 255 && p[at + r] == p[at]) ++r;
    return r;
  };
  // For the row 5 5 5 7 8 9 3 3 in RLE8, this loop emits 3 5 (a run), then 0 3 7 8 9 0 (an
  // absolute stretch padded to an even byte count), then 2 3 (a run), and finally 0 0.
  while (i < w) {
    const std::int32_t run = runAt(i);
    if (run >= 2) {
      out.push_back(std::uint8_t(run));
      // RLE4 repeats the pixel in both nibbles, because a run alternates between the high and low
      // nibble of its data byte.
      out.push_back(nibbles ? std::uint8_t(p[i] << 4 | (p[i] & 15)) : p[i]);
      i += run;
      continue;
    }
    // A stretch of unequal pixels up to the next run of two or more.
    std::int32_t len = 1;
    while (i + len < w && len < 255 && runAt(i + len) < 2) ++len;
    if (len < 3) {  // absolute mode needs three pixels at least: single pixels as runs of one
      // After a zero byte, the counts 0, 1 and 2 are the end-of-line, end-of-bitmap and delta
      // escapes. A stretch of one or two pixels is therefore written as runs of length one.
      for (std::int32_t k = 0; k < len; ++k) {
        out.push_back(1);
        out.push_back(nibbles ? std::uint8_t(p[i + k] << 4) : p[i + k]);
      }
    } else {
      out.push_back(0);
      out.push_back(std::uint8_t(len));
      std::size_t bytes = 0;
      if (nibbles) {
        for (std::int32_t k = 0; k < len; k += 2) {
          const std::uint8_t hi = std::uint8_t(p[i + k] << 4);
          const std::uint8_t lo = k + 1 < len ? std::uint8_t(p[i + k + 1] & 15) : 0;
          out.push_back(hi | lo);
          ++bytes;
        }
      } else {
        out.insert(out.end(), p + i, p + i + len);
        bytes = std::size_t(len);
      }
      // Absolute data must end on a 16-bit boundary, so an odd byte count gets a zero pad byte.
      if (bytes & 1)
        out.push_back(0);
    }
    i += len;
  }
  // End-of-line escape.
  out.push_back(0);
  out.push_back(0);
}

std::int32_t PelsPerMetre(std::int32_t dpi) {
  // 300 dpi gives 300 / 2.54 * 100 = 11811.02, which is stored as 11811.
  return static_cast<std::int32_t>(std::nearbyint(double(dpi) / 2.54 * 100.0));
}

}  // namespace

TVlStatus WriteBMP(TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress) {
  if (bitmap.IsEmpty())
    return TVlStatus::BadData("empty image");
  const std::int32_t w = bitmap.Width(), h = bitmap.Height();
  const bool core = params.bmpVersion == 2;
  if (core && (w > 65535 || h > 65535))
    return TVlStatus::LimitExceeded("BMP core header holds at most 65535 pixels per side");

  int d;
  if (params.bitsPerSample == 1 || params.bitsPerSample == 4)
    d = params.bitsPerSample;
  else if (params.samplesPerPixel == 1)
    d = 8;
  else if (bitmap.HasAlpha() && !core)
    d = 32;
  else
    d = 24;

  // The pixel source of each depth.
  TVlBitmap bilevelCopy;
  // bilevelCopy is declared at function scope, so whatever the two-colour rule leaves in bilevel
  // stays valid through the row loop.
  TVlBitmap* bilevel = nullptr;
  TVlIndexedRows indexed;
  TVlColourRows colour;
  std::vector<TVlRGB> palette;
  if (d == 1) {
    TVlRGB dark{}, light{};
    if (TVlStatus s = VlApplyTwoColourRule(bitmap, bilevelCopy, bilevel, dark, light); !s)
      return s;
    palette = {dark, light};
  } else if (d == 4 || d == 8) {
    if (TVlStatus s = indexed.Prepare(bitmap, 1 << d); !s)
      return s;
    palette = indexed.Palette();
  } else {
    if (TVlStatus s = colour.Prepare(bitmap); !s)
      return s;
  }
  // Run-length coding needs a 40- or 64-byte header and a depth of 4 or 8 bits. The compression
  // field takes 1 for RLE8 and 2 for RLE4.
  const bool rle = !core && params.bmpCompression == 1 && (d == 4 || d == 8);
  const std::uint32_t compression = rle ? (d == 8 ? 1u : 2u) : 0u;
  if (!palette.empty()) {
    params.colorMap = palette;
    params.colorMapCount = static_cast<std::int32_t>(palette.size());
  }

  // Offsets and sizes below are measured from this position, so the BMP may start anywhere in the
  // stream.
  const std::int64_t start = stream.Position();
  // File header, filled in at the end.
  std::uint8_t fileHeader[14] = {'B', 'M'};
  // Writes 'B', 'M' and twelve zero bytes. The size and pixel-data offset are patched in once the
  // data is out.
  VL_TRY(VlWriteBytes(stream, fileHeader, 14, kShort));

  std::vector<std::uint8_t> info;
  // The core header holds 16-bit width, height, planes and bit count, which the 65535 check above
  // guarantees will fit.
  if (core) {
    info.assign(12, 0);
    VlPutU32(&info[0], 12);
    VlPutU16(&info[4], std::uint32_t(w));
    VlPutU16(&info[6], std::uint32_t(h));
    VlPutU16(&info[8], 1);
    VlPutU16(&info[10], std::uint32_t(d));
  } else {
    const std::uint32_t size = params.bmpVersion == 3 ? 64 : 40;
    info.assign(size, 0);
    VlPutU32(&info[0], size);
    VlPutU32(&info[4], std::uint32_t(w));
    VlPutU32(&info[8], std::uint32_t(h));
    VlPutU16(&info[12], 1);
    VlPutU16(&info[14], std::uint32_t(d));
    VlPutU32(&info[16], compression);
    // info[20..24): image size, filled in at the end
    VlPutU32(&info[24], std::uint32_t(PelsPerMetre(params.dpiX)));
    VlPutU32(&info[28], std::uint32_t(PelsPerMetre(params.dpiY)));
    // Colours used: the full table of 2^d entries for palette depths (16 for 4 bits), and 0 for
    // direct colour.
    VlPutU32(&info[32], d <= 8 ? 1u << d : 0u);
    VlPutU32(&info[36], d == 32 ? 1u : 1u << d);
  }
  VL_TRY(VlWriteBytes(stream, info.data(), std::int64_t(info.size()), kShort));
  if (!palette.empty()) {
    std::vector<std::uint8_t> table;
    for (const TVlRGB& c : palette) {
      // Entries are stored blue, green, red. A fourth zero byte follows each entry, except under
      // the core header, whose table has three bytes per entry.
      table.insert(table.end(), {c.b, c.g, c.r});
      if (!core)
        table.push_back(0);
    }
    VL_TRY(VlWriteBytes(stream, table.data(), std::int64_t(table.size()), kShort));
  }
  // The pixel-data offset written into the file header is dataStart - start.
  const std::int64_t dataStart = stream.Position();

  // Rows are padded to a multiple of four bytes. For w = 5 at 24 bits, the pixels take 15 bytes
  // and (120 + 31) / 32 * 4 gives a 16-byte row.
  const std::size_t rowBytes = static_cast<std::size_t>(((std::int64_t(w) * d + 31) / 32) * 4);
  std::vector<std::uint8_t> row(rowBytes), indices(static_cast<std::size_t>(w)), encoded;
  // The alpha plane is written only for 32-bit output with bmpAlpha set; otherwise every pixel
  // gets alpha 255.
  TVlBitmap* alpha = d == 32 && params.bmpAlpha ? colour.Image().AlphaChannel() : nullptr;
  progress.percentPerRow = 100.0 / h;
  for (std::int32_t k = 0; k < h; ++k) {
    if (progress.Aborted())
      return TVlStatus::Aborted();
    const std::int32_t y = h - 1 - k;  // bottom row first
    // The row buffer starts zeroed and each depth below overwrites the same leading bytes on
    // every row, so the padding stays zero; only 4-bit rows are assembled by or-ing nibbles.
    if (d == 1) {
      const std::uint8_t* src = bilevel->RowPointer(y);
      std::memcpy(row.data(), src, static_cast<std::size_t>((w + 7) / 8));
    } else if (d == 4 || d == 8) {
      indexed.MapRow(y, indices.data());
      // Run-length rows have no fixed size and no padding, so they are written straight from the
      // coder and skip the shared row write below.
      if (rle) {
        encoded.clear();
        EncodeRow(indices.data(), w, d == 4, encoded);
        if (k == h - 1) {  // the end of the bitmap follows the last row's end of line
          encoded.push_back(0);
          encoded.push_back(1);
        }
        VL_TRY(VlWriteBytes(stream, encoded.data(), std::int64_t(encoded.size()), kShort));
        progress.ReportRow(k);
        continue;
      }
      if (d == 8) {
        std::memcpy(row.data(), indices.data(), indices.size());
      } else {
        std::fill(row.begin(), row.end(), 0);
        // The even pixel takes the high nibble: x = 0 shifts by 4 and x = 1 by 0, both landing in
        // byte 0.
        for (std::int32_t x = 0; x < w; ++x)
          row[std::size_t(x / 2)] |= std::uint8_t((indices[std::size_t(x)] & 15) << (x % 2 ? 0 : 4));
      }
    } else if (d == 24) {
      if (rowBytes == std::size_t(w) * 3) {  // no padding: the bitmap row as it is held
        VL_TRY(VlWriteBytes(stream, colour.Row(y), std::int64_t(rowBytes), kShort));
        progress.ReportRow(k);
        continue;
      }
      std::memcpy(row.data(), colour.Row(y), std::size_t(w) * 3);
    } else {
      const std::uint8_t* src = colour.Row(y);
      const std::uint8_t* a = alpha ? alpha->RowPointer(y) : nullptr;
      std::uint8_t* out = row.data();
      // Each three-byte colour pixel gains a fourth byte for alpha.
      for (std::int32_t x = 0; x < w; ++x, src += 3, out += 4) {
        out[0] = src[0];
        out[1] = src[1];
        out[2] = src[2];
        out[3] = a ? a[x] : 255;
      }
    }
    VL_TRY(VlWriteBytes(stream, row.data(), std::int64_t(row.size()), kShort));
    progress.ReportRow(k);
  }
  // An abort raised during the last row is still honoured before the headers are patched.
  if (progress.Aborted())
    return TVlStatus::Aborted();

  // The sizes, now that they are known.
  const std::int64_t end = stream.Position();
  const std::int64_t fileSize = end - start, dataSize = end - dataStart;
  // The file size field is 32-bit.
  if (fileSize > 0xFFFFFFFFll)
    return TVlStatus::LimitExceeded("BMP file above 4 GiB");
  VlPutU32(fileHeader + 2, std::uint32_t(fileSize));
  VlPutU32(fileHeader + 10, std::uint32_t(dataStart - start));
  bool ok = stream.Seek(start) && stream.WriteAll(fileHeader, 14);
  // Only the 40- and 64-byte headers have an image-size field, 20 bytes into the info header; the
  // core header has none.
  if (ok && !core) {
    std::uint8_t size[4];
    VlPutU32(size, std::uint32_t(dataSize));
    ok = stream.Seek(start + 14 + 20) && stream.WriteAll(size, 4);
  }
  // The stream is left after the image, whether or not the image-size patch applied.
  ok = ok && stream.Seek(end);
  if (!ok)
    return TVlStatus::IoError(kShort);
  progress.Report(100);
  return TVlStatus::Ok();
}
