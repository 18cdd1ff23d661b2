/*
 * Writes one image as a TGA file. The kind is chosen from params and the image: 1-bit bilevel,
 * 8-bit colour-mapped with a 24-bit map, 8-bit gray, 24-bit colour, or 32-bit colour whose fourth
 * byte comes from an 8-bit alpha mask that is not all 255. The header, the ID field with a
 * trailing NUL and the map come first. Then every row follows from the top, run-length encoded by
 * VlEncodeTgaRow only at depths 8 and 24 with tgaCompressed set. Last come a 495-byte extension
 * area and a 26-byte footer whose offset counts from where writing began. params changes too:
 * tgaCompressed is cleared for bilevel, 1- and 4-bit mapped and 32-bit images, and colorMapCount
 * is set for mapped ones.
 */
#include "imaging/formats/tga_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/formats/two_colour.h"
#include "imaging/formats/writer_support.h"

namespace {
// The message given with every failed write.
constexpr const char* kShort = "TGA write failed";

bool SamePixel(const std::uint8_t* a, const std::uint8_t* b, int n) {
  return std::memcmp(a, b, std::size_t(n)) == 0;
}

// A ratio as 16-bit numerator over 10000 (four decimals kept).
std::uint32_t Numerator(double v) {
  // Zero, negative and NaN ratios give 0, which the reader takes as no ratio.
  if (!(v > 0))
    return 0;
  // Truncates to four decimals and caps at 65535: 2.2 gives 22000, 1.0 gives 10000, and anything
  // from 6.5535 up gives 65535.
  return std::uint32_t(std::min(std::trunc(v * 10000.0), 65535.0));
}

// Days since 1899-12-30 (with the time as the fraction) as month, day, year, hour, minute,
// second.
void DateFields(double date, std::uint16_t out[6]) {
  // All six fields stay 0 when the date is out of range; the reader takes a month of 0 as no date.
  std::fill(out, out + 6, 0);
  if (!(date > -657435.0 && date < 2958466.0))  // years 0100 .. 9999
    return;
  const double dayPart = std::floor(date);
  // Rounded to the second; a fraction that rounds to 86400 moves to 0:00 of the next day.
  std::int64_t seconds = std::int64_t(std::llround((date - dayPart) * 86400.0));
  std::int64_t days = std::int64_t(dayPart) - 25569;  // to days since 1970-01-01
  if (seconds >= 86400)
    seconds -= 86400, ++days;
  // Civil date of a day count.
  const std::int64_t z = days + 719468;
  // Inverse of the reader's day count, working in 400-year eras counted from 0000-03-01. Worked:
  // days 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, d 1, m 1 and y 1970.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March; 10 and 11 are January and February, which belong to the next
  // civil year.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  out[0] = std::uint16_t(m);
  out[1] = std::uint16_t(d);
  out[2] = std::uint16_t(y);
  // Example: a fraction of 0.75 is 64800 seconds, which gives 18:00:00.
  out[3] = std::uint16_t(seconds / 3600);
  out[4] = std::uint16_t(seconds / 60 % 60);
  out[5] = std::uint16_t(seconds % 60);
}

// The extension area is zeroed beforehand, so the bytes after the copied text stay 0.
void PutText(std::uint8_t* field, const std::string& text, std::size_t maxChars) {
  const std::string s = VlTextField(text, maxChars);
  std::memcpy(field, s.data(), s.size());
}
}  // namespace

// A run packet covers 2 to 128 equal pixels and is written as 0x80 | (count - 1) followed by one
// pixel. A raw packet carries up to 128 pixels and ends before a pair of equal pixels. Example: A
// A A B C D D gives 0x82 A, 0x01 B C, 0x81 D. Packets never cross rows.
void VlEncodeTgaRow(const std::uint8_t* p, std::int32_t count, int bytes, std::vector<std::uint8_t>& out) {
  auto px = [&](std::int32_t i) { return p + std::size_t(i) * std::size_t(bytes); };
  std::int32_t i = 0;
  while (i < count) {
    std::int32_t run = 1;
    while (i + run < count && run < 128 && SamePixel(px(i + run), px(i), bytes)) ++run;
    if (run >= 2) {
      out.push_back(std::uint8_t(0x80 | (run - 1)));
      out.insert(out.end(), px(i), px(i) + bytes);
      i += run;
      continue;
    }
    // Raw pixels up to the next run of two.
    std::int32_t len = 1;
    // Stops before px(i + len) when it equals the pixel after it, so that pair starts a run
    // packet.
    while (i + len < count && len < 128 && !(i + len + 1 < count && SamePixel(px(i + len), px(i + len + 1), bytes)))
      ++len;
    out.push_back(std::uint8_t(len - 1));
    out.insert(out.end(), px(i), px(i + len));
    i += len;
  }
}

TVlStatus WriteTGA(TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress,
                   const TVlMask* alphaMask) {
  if (bitmap.IsEmpty())
    return TVlStatus::BadData("empty image");
  const std::int32_t w = bitmap.Width(), h = bitmap.Height();
  // Width and height are 16-bit header fields.
  if (w > 65535 || h > 65535)
    return TVlStatus::LimitExceeded("TGA holds at most 65535 pixels per side");

  enum class Kind { bilevel, mapped, gray, rgb, rgba } kind;
  int mapEntries = 0;
  TVlBitmap bilevelCopy;
  TVlBitmap* bilevel = nullptr;
  TVlIndexedRows indexed;
  TVlColourRows colour;
  const TVlMask* mask = nullptr;
  if (params.samplesPerPixel == 1) {
    TVlRGB dark{}, light{};
    // Only 1-bit images that are not already vl1g are checked for two colours.
    const bool twoColours =
        params.bitsPerSample == 1 && bitmap.PixelFormat() != vl1g && VlFindTwoColours(bitmap, dark, light);
    const bool blackAndWhite = dark == TVlRGB{0, 0, 0} && light == TVlRGB{255, 255, 255};
    // Written as 1-bit data when the image lacks two colours or its two colours are exactly black
    // and white. Other two-colour images go colour-mapped, so their colours survive.
    if (params.bitsPerSample == 1 && (!twoColours || blackAndWhite)) {
      kind = Kind::bilevel;
      if (TVlStatus s = VlApplyTwoColourRule(bitmap, bilevelCopy, bilevel, dark, light); !s)
        return s;
      params.tgaCompressed = false;
    } else {
      // 4 bits: a 16-entry map at depth 8. Two colours other than black and white: colour-mapped
      // at depth 8 (the exact palette keeps them).
      mapEntries = params.bitsPerSample == 4 ? 16 : 256;
      // 8-bit images flagged tgaGrayLevel are written as gray levels with no map.
      kind = params.bitsPerSample == 8 && params.tgaGrayLevel ? Kind::gray : Kind::mapped;
      if (params.bitsPerSample == 4 || params.bitsPerSample == 1)
        params.tgaCompressed = false;
      if (TVlStatus s = indexed.Prepare(bitmap, mapEntries); !s)
        return s;
      if (kind == Kind::mapped)
        params.colorMapCount = mapEntries;
    }
  } else {
    if (TVlStatus s = colour.Prepare(bitmap); !s)
      return s;
    kind = Kind::rgb;
    // A mask of another size or depth is ignored, and a mask that is all 255 also gives 24-bit
    // output.
    if (alphaMask && alphaMask->Width() == w && alphaMask->Height() == h && alphaMask->BitsPerPixel() == 8) {
      bool opaque = true;
      for (std::int32_t y = 0; y < h && opaque; ++y) {
        const std::uint8_t* m = alphaMask->RowPointer(y);
        opaque = std::all_of(m, m + w, [](std::uint8_t v) { return v == 255; });
      }
      if (!opaque) {
        kind = Kind::rgba;
        mask = alphaMask;
        params.tgaCompressed = false;
      }
    }
  }
  const int depth = kind == Kind::bilevel ? 1 : kind == Kind::rgb ? 24 : kind == Kind::rgba ? 32 : 8;
  // Only depths 8 and 24 are run-length encoded; 1-bit and 32-bit data is always raw.
  const bool rle = params.tgaCompressed && (depth == 8 || depth == 24);

  // Trailing NULs are trimmed, since the reader keeps the ID field whole with its NUL. At most 254
  // bytes plus the NUL added below keeps the length within the 1-byte ID length.
  std::string id = params.tgaDescription;
  while (!id.empty() && id.back() == '\0') id.pop_back();
  if (id.size() > 254)
    id.resize(254);
  std::uint8_t header[18] = {};
  header[0] = std::uint8_t(id.size() + 1);
  header[1] = kind == Kind::mapped ? 1 : 0;
  // Image type 1 is colour-mapped, 3 is gray (bilevel too) and 2 is true colour; run-length
  // encoding adds 8.
  std::uint8_t type = kind == Kind::mapped ? 1 : (kind == Kind::bilevel || kind == Kind::gray) ? 3 : 2;
  header[2] = std::uint8_t(rle ? type + 8 : type);
  if (kind == Kind::mapped) {
    // The map length goes at bytes 5..6 and the entry size of 24 at byte 7; the first-entry index
    // at bytes 3..4 stays 0.
    VlPutU16(header + 5, std::uint32_t(mapEntries));
    header[7] = 24;
  }
  VlPutU16(header + 8, std::uint32_t(std::clamp(params.tgaXPosition, 0, 65535)));
  VlPutU16(header + 10, std::uint32_t(std::clamp(params.tgaYPosition, 0, 65535)));
  VlPutU16(header + 12, std::uint32_t(w));
  VlPutU16(header + 14, std::uint32_t(h));
  header[16] = std::uint8_t(depth);
  // Bit 5 marks top-down rows, which matches the loop below writing row 0 first; 32-bit images
  // also give 8 alpha bits in the low nibble.
  header[17] = std::uint8_t(0x20 | (depth == 32 ? 8 : 0));
  // The footer's extension offset is measured from here, just as the reader counts from the start
  // of its data.
  const std::int64_t start = stream.Position();
  VL_TRY(VlWriteBytes(stream, header, 18, kShort));
  id.push_back('\0');
  VL_TRY(VlWriteBytes(stream, id.data(), std::int64_t(id.size()), kShort));
  if (kind == Kind::mapped) {
    std::vector<std::uint8_t> map;
    // Each map entry is 3 bytes in blue, green, red order.
    for (const TVlRGB& c : indexed.Palette()) map.insert(map.end(), {c.b, c.g, c.r});
    VL_TRY(VlWriteBytes(stream, map.data(), std::int64_t(map.size()), kShort));
  }

  // bytes is 0 at depth 1; VlEncodeTgaRow is never called then, since rle needs depth 8 or 24.
  const int bytes = depth == 1 ? 0 : depth / 8;
  const std::size_t rowBytes = depth == 1 ? std::size_t((w + 7) / 8) : std::size_t(w) * std::size_t(bytes);
  std::vector<std::uint8_t> row(rowBytes), encoded;
  std::vector<std::uint8_t> grayOf;
  // Index-to-gray table: each palette colour is replaced by its VlGray level.
  if (kind == Kind::gray)
    for (const TVlRGB& c : indexed.Palette()) grayOf.push_back(std::uint8_t(VlGray(c)));
  progress.percentPerRow = 100.0 / h;
  for (std::int32_t y = 0; y < h; ++y) {
    if (progress.Aborted())
      return TVlStatus::Aborted();
    switch (kind) {
      case Kind::bilevel:
        std::memcpy(row.data(), bilevel->RowPointer(y), rowBytes);
        // Clears the padding bits after the last pixel, as the reader does.
        if (w % 8)
          row[rowBytes - 1] &= std::uint8_t(0xFF << (8 - w % 8));
        break;
      case Kind::mapped:
        indexed.MapRow(y, row.data());
        break;
      case Kind::gray:
        indexed.MapRow(y, row.data());
        for (std::uint8_t& v : row) v = grayOf[v];
        break;
      case Kind::rgb:
        std::memcpy(row.data(), colour.Row(y), rowBytes);
        break;
      case Kind::rgba: {
        const std::uint8_t* src = colour.Row(y);
        const std::uint8_t* m = mask->RowPointer(y);
        for (std::int32_t x = 0; x < w; ++x) {
          // The first three bytes of each source pixel, then the mask byte as alpha.
          std::memcpy(&row[std::size_t(x) * 4], src + 3 * x, 3);
          row[std::size_t(x) * 4 + 3] = m[x];
        }
        break;
      }
    }
    if (rle) {
      encoded.clear();
      VlEncodeTgaRow(row.data(), w, bytes, encoded);
      VL_TRY(VlWriteBytes(stream, encoded.data(), std::int64_t(encoded.size()), kShort));
    } else {
      VL_TRY(VlWriteBytes(stream, row.data(), std::int64_t(row.size()), kShort));
    }
    progress.ReportRow(y);
  }
  if (progress.Aborted())
    return TVlStatus::Aborted();

  // Extension area.
  const std::int64_t extensionAt = stream.Position() - start;
  std::uint8_t ext[495] = {};
  // The area's first field is its own size, 495.
  VlPutU16(ext, 495);
  PutText(ext + 2, params.tgaAuthor, 40);
  std::uint16_t date[6];
  DateFields(params.tgaDate, date);
  // Month, day, year, hour, minute and second go at 367..377, where the reader looks for them.
  for (int i = 0; i < 6; ++i) VlPutU16(ext + 367 + 2 * i, date[i]);
  PutText(ext + 379, params.tgaImageName, 40);
  ext[471] = params.tgaBackgroundColor.r;
  ext[472] = params.tgaBackgroundColor.g;
  ext[473] = params.tgaBackgroundColor.b;
  VlPutU16(ext + 474, Numerator(params.tgaAspectRatio));
  // Denominators are fixed at 10000.
  VlPutU16(ext + 476, 10000);
  VlPutU16(ext + 478, Numerator(params.tgaGamma));
  VlPutU16(ext + 480, 10000);
  VL_TRY(VlWriteBytes(stream, ext, 495, kShort));
  std::uint8_t footer[26] = {};
  // The offset is capped to what fits in 32 bits.
  VlPutU32(footer, std::uint32_t(std::min<std::int64_t>(extensionAt, 0xFFFFFFFFll)));
  std::memcpy(footer + 8, "TRUEVISION-XFILE.", 17);
  // Bytes 4..7 and the last byte of the footer stay 0.
  VL_TRY(VlWriteBytes(stream, footer, 26, kShort));
  progress.Report(100);
  return TVlStatus::Ok();
}
