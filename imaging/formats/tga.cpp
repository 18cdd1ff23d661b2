// Truevision TGA reader (see tga.h).
#include "imaging/formats/tga.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "imaging/formats/read_block.h"

namespace {

// Allowance added to the bound in the size check below, so small images with short or tightly
// packed data are not refused: 1 << 20 is 1,048,576 bytes.
constexpr std::int64_t kSlack = std::int64_t(1) << 20;

// Days from 1899-12-30 to the civil date y-m-d.
std::int64_t DaysOf(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so the leap day falls at the end of a year and January and February
  // belong to the year before. Worked: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe
  // 135080, and 4 * 146097 + 135080 = 719468, so the result is 0 + 25569 = 25569.
  y -= m <= 2;
  // Floor division for negative years, so each era is a whole 400-year block of 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // Day of the March-based year: March 1 is 0 and January 1 is 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + std::int64_t(doe) - 719468 + 25569;  // 1970-01-01 is day 25569
}

// Gregorian rule: a year divisible by 4 is leap unless it is divisible by 100 and not by 400.
// February 29 passes in 2000 and fails in 1900; a month of 0 or 13, or a day of 0, fails.
bool ValidDate(unsigned y, unsigned m, unsigned d) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1)
    return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Takes the local calendar date with no time part, so the value is a whole day count (today at
// 0:00).
double Today() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return double(DaysOf(t.tm_year + 1900, unsigned(t.tm_mon + 1), unsigned(t.tm_mday)));
}

// Stops at the first NUL or after n bytes, whichever comes first; a field with no NUL gives all n
// bytes.
std::string Text(const std::uint8_t* p, std::size_t n) {
  std::size_t k = 0;
  while (k < n && p[k]) ++k;
  return std::string(reinterpret_cast<const char*>(p), k);
}

// Reads bytes of the TGA data; reads past the end give 0 and set `ended`.
struct Cursor {
  // Every read checks pos against n, so the header and colour map are parsed with no length checks
  // of their own. A skip may move pos past n; U8, Copy and Remaining all treat that as no data
  // left.
  const std::uint8_t* p;
  std::size_t n, pos = 0;
  bool ended = false;
  std::uint8_t U8() {
    if (pos >= n) {
      ended = true;
      return 0;
    }
    return p[pos++];
  }
  // Little-endian: the first byte is the low byte. The first read is in its own statement, so the
  // two reads happen in file order.
  std::uint16_t U16() {
    const std::uint16_t a = U8();
    return std::uint16_t(a | U8() << 8);
  }
  // Copies k bytes; false (and the rest 0) when the data ends first.
  bool Copy(std::uint8_t* d, std::size_t k) {
    // With 3 bytes left and k of 4, three bytes are copied, the fourth is 0, ended is set and
    // false is returned.
    const std::size_t have = pos < n ? std::min(k, n - pos) : 0;
    std::memcpy(d, p + pos, have);
    std::memset(d + have, 0, k - have);
    pos += have;
    if (have < k)
      ended = true;
    return have == k;
  }
  std::size_t Remaining() const { return pos < n ? n - pos : 0; }
};

// Each 5-bit field is shifted up 3 bits, so 31 becomes 248 and the low three bits are always 0.
TVlRGB From15(std::uint16_t v) {
  return {std::uint8_t((v & 31) << 3), std::uint8_t(((v >> 5) & 31) << 3), std::uint8_t(((v >> 10) & 31) << 3)};
}

// Offsets are into the 495-byte extension area; the caller has checked that all 495 bytes lie
// inside the data. Fields that stay unset keep the defaults the caller gave them.
void ReadExtension(const std::uint8_t* e, TIOParamsVals& p) {
  auto u16 = [e](int at) { return unsigned(e[at] | e[at + 1] << 8); };
  p.tgaAuthor = Text(e + 2, 41);
  const unsigned month = u16(367), day = u16(369), year = u16(371), hour = u16(373), minute = u16(375),
                 second = u16(377);
  // A month, day or year of 0 means no date; if any check fails, tgaDate keeps today. The time
  // becomes the day fraction: 12:00:00 adds 0.5.
  if (month && day && year && year < 2500 && month < 13 && day < 32 && hour < 24 && minute < 60 && second < 60 &&
      ValidDate(year, month, day))
    p.tgaDate = double(DaysOf(year, month, day)) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  p.tgaImageName = Text(e + 379, 41);
  p.tgaBackgroundColor = TVlRGB{e[473], e[472], e[471]};
  // The ratio is stored as a numerator and a denominator; a zero in either leaves the default.
  if (u16(474) && u16(476))
    p.tgaAspectRatio = double(u16(474)) / u16(476);
  if (u16(478) && u16(480))
    p.tgaGamma = double(u16(478)) / u16(480);
}

}  // namespace

TVlStatus ReadTGA(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly, bool ignoreAlpha) {
  if (!paramsOnly && !bitmap)
    return TVlStatus::BadData("no target image");
  std::vector<std::uint8_t> data;
  // The rest of the stream is read into memory once, through the buffer ceiling, and every later
  // step works on this copy.
  if (TVlStatus s = vlread::ReadRange(stream, stream.Size(), data); !s)
    return s;
  if (data.size() < 18)
    return TVlStatus::Truncated("TGA header cut short");

  // Footer and extension area.
  params.tgaAuthor.clear();
  params.tgaImageName.clear();
  // The defaults are set before the footer is examined, so a file without an extension area still
  // gets them.
  params.tgaDate = Today();
  params.tgaBackgroundColor = TVlRGB{};
  params.tgaAspectRatio = 1.0;
  params.tgaGamma = 2.2;
  // The 26-byte footer sits at the very end: its first 4 bytes are the extension-area offset, and
  // the signature is at bytes 8..24.
  if (data.size() >= 18 + 26) {
    const std::uint8_t* f = data.data() + data.size() - 26;
    if (std::memcmp(f + 8, "TRUEVISION-XFILE.", 17) == 0) {
      const std::uint32_t ext = vlread::LE32(f);
      // An offset of 0 means no extension area; the 64-bit sum keeps a large offset from wrapping.
      if (ext != 0 && std::uint64_t(ext) + 495 <= data.size())
        ReadExtension(data.data() + ext, params);
    }
  }

  // Header.
  Cursor c{data.data(), data.size()};
  // Header fields in file order; the cursor starts at byte 0, apart from the footer read.
  const int idLength = c.U8(), mapType = c.U8(), type = c.U8();
  const int mapFirst = c.U16(), mapLength = c.U16(), mapEntry = c.U8();
  params.tgaXPosition = c.U16();
  params.tgaYPosition = c.U16();
  const std::int32_t W = c.U16(), H = c.U16();
  const int depth = c.U8(), descriptor = c.U8();
  // Clears the run-length bit: types 9, 10 and 11 give 1, 2 and 3.
  const int base = type & 7;  // 1 colour-mapped, 2 true colour, 3 gray
  if ((type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11))
    return TVlStatus::BadData("TGA image type unknown");
  if (depth != 1 && depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
    return TVlStatus::Unsupported("TGA pixel depth not supported");
  if (base == 1 && depth != 8)
    return TVlStatus::Unsupported("TGA colour-mapped image not of 8 bits");
  if (W == 0 || H == 0)
    return TVlStatus::BadData("TGA width or height 0");
  // A 16-bit gray pixel is a gray byte followed by an alpha byte, not a 5-5-5 colour.
  const bool grayAlpha = base == 3 && depth == 16;

  // ID field, colour map.
  params.tgaDescription.assign(reinterpret_cast<const char*>(data.data() + 18),
                               std::min<std::size_t>(std::size_t(idLength), data.size() - 18));
  // Skips the ID field. A length that runs past the data leaves pos beyond n, which the check
  // before the pixels catches.
  c.pos += std::size_t(idLength);
  TVlRGB palette[256];
  std::uint8_t paletteAlpha[256];
  std::memset(paletteAlpha, 255, sizeof paletteAlpha);
  bool paletteHasAlpha = false;
  // Default colours for indices that no colour map sets: entry 0 is 60, 28, 28 and entry 255 is
  // 252, 252, 252.
  for (int i = 0; i < 256; ++i)
    palette[i] = {std::uint8_t((i % 4) * 64 + 60), std::uint8_t(((i / 4) % 8) * 32 + 28),
                  std::uint8_t((i / 32) * 32 + 28)};
  params.colorMap.clear();
  params.colorMapCount = 0;
  if (mapType == 1) {
    for (int k = 0; k < mapLength; ++k) {
      // Entries are placed from mapFirst on; entries that land at index 256 or above are read only
      // to move the cursor.
      const int i = mapFirst + k;
      TVlRGB e{};
      std::uint8_t a = 255;
      switch (mapEntry) {
        case 15:
        case 16:
          e = From15(c.U16());
          break;
        case 24:
          e.b = c.U8(), e.g = c.U8(), e.r = c.U8();
          break;
        case 32:
          e.b = c.U8(), e.g = c.U8(), e.r = c.U8(), a = c.U8();
          break;
        default:
          // Entries of another size are skipped by their byte count and leave the palette as it
          // was.
          c.pos += std::size_t((mapEntry + 7) / 8);
          continue;
      }
      if (i < 256) {
        palette[i] = e;
        if (mapEntry == 32) {
          paletteAlpha[i] = a;
          paletteHasAlpha = true;
        }
      }
    }
    // colorMap records palette entries from index 0, at most 256, whatever mapFirst is.
    const int kept = std::min(mapLength, 256);
    params.colorMap.assign(palette, palette + kept);
    params.colorMapCount = kept;
    params.tgaGrayLevel = false;
  } else if (depth == 8) {
    for (int i = 0; i < 256; ++i) palette[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
    params.tgaGrayLevel = true;
  } else if (depth == 1) {
    palette[0] = {0, 0, 0};
    palette[1] = {255, 255, 255};
  }
  params.tgaCompressed = type >= 9;

  params.width = W;
  params.height = H;
  params.SetDpiX(vlread::kDefaultDpi);
  params.SetDpiY(vlread::kDefaultDpi);
  switch (depth) {
    case 1:
      params.bitsPerSample = 1, params.samplesPerPixel = 1;
      break;
    case 8:
      params.bitsPerSample = 8, params.samplesPerPixel = 1;
      break;
    case 15:
    case 16:
      // 16-bit gray with alpha records 8/2; 15- and 16-bit colour records 5/3.
      params.bitsPerSample = grayAlpha ? 8 : 5, params.samplesPerPixel = grayAlpha ? 2 : 3;
      break;
    case 24:
      params.bitsPerSample = 8, params.samplesPerPixel = 3;
      break;
    default:
      params.bitsPerSample = 8, params.samplesPerPixel = 4;
      break;
  }
  params.SetImageCount(1);
  // Returns before any pixel checks, so a file with no pixel data still gives its parameters.
  if (paramsOnly)
    return TVlStatus::Ok();
  // c.ended means the header or the colour map ran past the data; c.pos > size means the ID field
  // did.
  if (c.ended || c.pos > data.size())
    return TVlStatus::Truncated("TGA data ends before the pixels");

  // Sizes: checked, and within what the data could describe (a run packet of 1 + unit bytes
  // gives at most 128 units).
  const TVlPixelFormat fmt = depth == 1 ? vl1g : vl24RGB;
  if (TVlStatus s = CheckImageSize(W, H, VlBitsPerPixel(fmt)); !s)
    return s;
  // 1-bit rows are handled as bytes of 8 pixels; other depths as whole pixels of 1 to 4 bytes (15
  // bits gives 2).
  const std::int64_t unit = depth == 1 ? 1 : (depth + 7) / 8;  // bytes per unit
  const std::int64_t units = depth == 1 ? (W + 7) / 8 : W;     // units per row
  const std::int64_t needed = units * unit * H;
  const std::int64_t present = std::int64_t(c.Remaining());
  // The bound is 2 times the bytes present plus the slack for raw data, and 128 times for
  // run-length data. Example: 1000 x 1000 at 24 bits needs 3,000,000 bytes, so raw data with fewer
  // than 975,712 bytes present is refused.
  if (needed > (type >= 9 ? 128 : 2) * present + kSlack)
    return TVlStatus::LimitExceeded("TGA image larger than its data");

  TVlBitmap out;
  if (TVlStatus s = out.AllocateImage(W, H, fmt); !s)
    return s;
  // Colour-map alpha counts only when some entry was 32 bits; ignoreAlpha drops all alpha.
  const bool wantAlpha = !ignoreAlpha && (depth == 32 || grayAlpha || (base == 1 && paletteHasAlpha));
  // Starts opaque, so rows that are never decoded stay 255.
  std::vector<std::uint8_t> alpha;
  if (wantAlpha)
    alpha.assign(std::size_t(W) * std::size_t(H), 255);

  const bool topDown = descriptor & 0x20;
  const bool rightToLeft = descriptor & 0x10;
  std::vector<std::uint8_t> row(std::size_t(units * unit));
  // The pending run-length packet: units still owed, whether it is a run, and the run's value.
  std::int64_t owed = 0;
  // These are declared outside the row loop, so a packet that runs past the end of one row
  // finishes in the next.
  bool run = false;
  std::uint8_t value[4] = {};
  progress.percentPerRow = 100.0 / H;
  std::int32_t done = 0;
  bool ended = false;
  for (; done < H; ++done) {
    if (progress.Aborted())
      return TVlStatus::Aborted();
    // One row of units.
    if (type < 9) {
      // A short copy zero-fills the rest of the row, but the break below then drops that row.
      ended = !c.Copy(row.data(), row.size());
    } else {
      std::int64_t u = 0;
      while (u < units && !ended) {
        if (owed == 0) {
          const std::uint8_t h = c.U8();
          // The low 7 bits give 1 to 128 units. With the high bit set, one unit follows and is
          // repeated; otherwise that many raw units follow.
          owed = (h & 0x7F) + 1;
          run = h & 0x80;
          if (run && !c.Copy(value, std::size_t(unit)))
            ended = true;
          // A packet header read past the end also ends decoding.
          if (c.ended)
            ended = true;
        }
        // Takes only what fits in the row, and the rest of the packet stays owed. Example: a
        // 128-unit run with 100 units left in the row fills them and leaves 28 for the next row.
        const std::int64_t k = std::min(owed, units - u);
        if (run) {
          for (std::int64_t i = 0; i < k; ++i) std::memcpy(row.data() + (u + i) * unit, value, std::size_t(unit));
        } else if (!c.Copy(row.data() + u * unit, std::size_t(k * unit))) {
          ended = true;
        }
        u += k;
        owed -= k;
      }
    }
    if (ended)
      break;
    // Without bit 5, the first row in the file is the bottom row.
    const std::int32_t y = topDown ? done : H - 1 - done;
    std::uint8_t* d = out.RowPointer(y);
    std::uint8_t* a = wantAlpha ? alpha.data() + std::size_t(y) * std::size_t(W) : nullptr;
    const std::uint8_t* s = row.data();
    if (depth == 1) {
      std::memcpy(d, s, std::size_t(units));
      // Reads each bit from the copy at the mirrored position W - 1 - x and sets it in the cleared
      // row.
      if (rightToLeft) {
        std::vector<std::uint8_t> copy(d, d + units);
        std::memset(d, 0, std::size_t(units));
        for (std::int32_t x = 0; x < W; ++x) {
          const std::int32_t from = W - 1 - x;
          if (copy[std::size_t(from >> 3)] & (0x80 >> (from & 7)))
            d[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
        }
      }
      // Clears the bits past the last pixel: a W of 10 keeps the top 2 bits of the last byte (mask
      // 0xC0).
      if (W % 8)
        d[(W - 1) / 8] &= std::uint8_t(0xFF << (8 - W % 8));
    } else {
      for (std::int32_t x = 0; x < W; ++x) {
        // A mirrored row writes pixel x to column W - 1 - x, and its alpha goes to the same
        // column.
        const std::int32_t to = rightToLeft ? W - 1 - x : x;
        const std::uint8_t* px = s + x * unit;
        TVlRGB col;
        std::uint8_t al = 255;
        switch (depth) {
          case 8:
            col = palette[px[0]];
            // paletteAlpha is 255 except where a 32-bit map entry set it.
            al = paletteAlpha[px[0]];
            break;
          case 15:
          case 16:
            if (grayAlpha) {
              col = {px[0], px[0], px[0]};
              al = px[1];
            } else {
              col = From15(std::uint16_t(px[0] | px[1] << 8));
            }
            break;
          case 24:
            col = {px[0], px[1], px[2]};
            break;
          default:
            col = {px[0], px[1], px[2]};
            al = px[3];
            break;
        }
        // The bitmap row holds 3 bytes per pixel.
        d[3 * to] = col.b, d[3 * to + 1] = col.g, d[3 * to + 2] = col.r;
        if (a)
          a[to] = al;
      }
    }
    progress.ReportRow(done + 1);
  }
  // Rows that are not in the data are white (and opaque).
  for (std::int32_t r = done; r < H; ++r)
    std::memset(out.RowPointer(topDown ? r : H - 1 - r), 0xFF, std::size_t(out.RowLength()));
  // An alpha array that is 0 everywhere gives no alpha plane. Unread rows stay 255, so this
  // happens only when every decoded alpha is 0.
  if (wantAlpha && std::any_of(alpha.begin(), alpha.end(), [](std::uint8_t v) { return v != 0; })) {
    TVlBitmap* ap = out.AlphaChannel();
    if (!ap)
      return TVlStatus::LimitExceeded("cannot allocate the alpha plane");
    for (std::int32_t y = 0; y < H; ++y)
      std::memcpy(ap->RowPointer(y), alpha.data() + std::size_t(y) * std::size_t(W), std::size_t(W));
    out.RecheckAlphaFull();
  }
  out.RowPointer(0);
  // The partial image is handed over before the truncated status is returned, so the caller keeps
  // the rows that were read.
  if (TVlStatus s = bitmap->AssignImage(out); !s)
    return s;
  if (done < H)
    return TVlStatus::Truncated("TGA data ends before the last row");
  return TVlStatus::Ok();
}
