/*
 * Writes an image as a PCX file, and inserts such a page into a DCX container of PCX pages.
 * WritePCX picks the bit depth and plane count from the params and prepares the rows with one of
 * three helpers: the two-colour rule, the indexed quantizer or the colour rows. It then writes a
 * 128-byte header and each row, either raw or run-length coded by EncodePcxLine, and for 8-bit
 * single-plane images a 769-byte palette tail. WriteDCX reads everything from the stream's
 * position to its end and parses the offset table. It renders the new page through WritePCX into a
 * memory stream, rebuilds the whole container with that page inserted, and writes it back over the
 * old data.
 */
#include "imaging/formats/pcx_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/formats/two_colour.h"
#include "imaging/formats/writer_support.h"
#include "imaging/limits.h"

namespace {
// The one message used for every failed write in this file.
constexpr const char* kShort = "PCX write failed";
// First four bytes of a DCX container, compared through Le32, so it is stored little-endian.
constexpr std::uint32_t kDcxMagic = 0x3ADE68B1;
// Largest number of pages accepted. An old container that already holds this many pages is refused
// because the new page would not fit.
constexpr std::size_t kDcxMaxPages = 1023;

// Little-endian 32-bit read, low byte first: bytes 01 02 00 00 give 0x201, which is 513.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The run-length codes of one plane line at `o`, which has room for 2 x n + 1 bytes (two bytes
// per input byte at most, and the pad byte); returns the end of the codes.
std::uint8_t* EncodePcxLine(const std::uint8_t* data, std::size_t n, std::uint8_t* o) {
  const std::uint8_t* const end = data + n;
  while (data < end) {
    const std::uint8_t v = *data;
    // A byte that differs from its successor, or is the last byte, is written as a literal.
    if (end - data == 1 || data[1] != v) {
      // A single byte (the common case in noisy rows), escaped as a run of one when it looks
      // like a count: written without a branch on the value.
      const bool escape = v >= 0xC0;
      // Both bytes are always stored, and `o` then advances by one or two. For v = 0x41 this
      // writes 41 41, advances one, and the next code overwrites the spare byte. For v = 0xC5 it
      // writes C1 C5 and advances two. This is why the buffer needs two bytes per input byte.
      o[0] = escape ? std::uint8_t(0xC1) : v;
      o[1] = v;
      o += 1 + int(escape);
      ++data;
      continue;
    }
    // The count lives in the low six bits of 0xC0 | count, so a run stops at 63 bytes. For
    // example, 100 equal bytes become a run of 63 followed by a run of 37.
    const std::uint8_t* stop = end - data > 63 ? data + 63 : end;
    // data[1] is already known to equal v, so the scan starts at the third byte and every run is
    // at least 2 long.
    const std::uint8_t* r = data + 2;
    while (r < stop && *r == v) ++r;
    o[0] = std::uint8_t(0xC0 | (r - data));
    o[1] = v;
    o += 2;
    data = r;
  }
  // The pad is coded as a literal zero, since 0 is below 0xC0.
  if (n & 1)
    *o++ = 0;
  return o;
}
}  // namespace

// Grows `out` by the worst case for n bytes, encodes in place after the old end, then shrinks
// `out` to the last byte written. Existing contents are kept.
void VlEncodePcxLine(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + 2 * n + 1);
  out.resize(std::size_t(EncodePcxLine(data, n, out.data() + at) - out.data()));
}

TVlStatus WritePCX(TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress) {
  if (bitmap.IsEmpty())
    return TVlStatus::BadData("empty image");
  const std::int32_t w = bitmap.Width(), h = bitmap.Height();
  // The header stores width − 1 and height − 1 as 16-bit values, so 65535 is the largest size that
  // fits.
  if (w > 65535 || h > 65535)
    return TVlStatus::LimitExceeded("PCX holds at most 65535 pixels per side");

  // Examples: bitsPerSample 8 with 3 samples gives a product of 24, so 3 planes of 8 bits. 4 × 1
  // gives 4 bits in one plane. 2 × 1 gives a product of 2 and falls through to 8 bits in one
  // plane.
  const int product = params.bitsPerSample * params.samplesPerPixel;
  int bits = 8, planes = 1;
  if (params.bitsPerSample == 1)
    bits = 1;
  else if (product == 4)
    bits = 4;
  else if (product > 8)
    planes = 3;

  TVlBitmap bilevelCopy;
  TVlBitmap* bilevel = nullptr;
  TVlIndexedRows indexed;
  TVlColourRows colour;
  std::vector<TVlRGB> palette;
  // `bilevel` receives the 1-bit image the rows are copied from, and `bilevelCopy` is there for it
  // to use. The two-entry palette lists the dark colour first.
  if (bits == 1) {
    TVlRGB dark{}, light{};
    if (TVlStatus s = VlApplyTwoColourRule(bitmap, bilevelCopy, bilevel, dark, light); !s)
      return s;
    palette = {dark, light};
  } else if (planes == 1) {
    // Asks for at most 16 or 256 colours, matching the 4-bit or 8-bit index range.
    if (TVlStatus s = indexed.Prepare(bitmap, 1 << bits); !s)
      return s;
    palette = indexed.Palette();
  } else if (TVlStatus s = colour.Prepare(bitmap); !s) {
    return s;
  }

  // dataBytes is the width in bits rounded up to whole bytes, and lineBytes pads that to an even
  // count. With w = 5 at 4 bits: 20 bits give 3 data bytes and a 4-byte line. With w = 13 at 1
  // bit: 2 bytes, already even.
  const std::size_t dataBytes = static_cast<std::size_t>((std::int64_t(w) * bits + 7) / 8);
  const std::size_t lineBytes = dataBytes + (dataBytes & 1);
  // Fields left zero include the window origin at bytes 4–7 and the unused colour-map entries.
  std::uint8_t header[128] = {};
  header[0] = 10;
  header[1] = std::uint8_t(params.pcxVersion);
  header[2] = params.pcxCompression != 0 ? 1 : 0;
  header[3] = std::uint8_t(bits);
  VlPutU16(header + 8, std::uint32_t(w - 1));
  VlPutU16(header + 10, std::uint32_t(h - 1));
  // The clamp keeps a negative or oversized DPI within the 16-bit field.
  VlPutU16(header + 12, std::uint32_t(std::clamp(params.dpiX, 0, 65535)));
  VlPutU16(header + 14, std::uint32_t(std::clamp(params.dpiY, 0, 65535)));
  // Only the 1- and 4-bit depths use the header's 16-entry colour map, which occupies 48 bytes
  // from offset 16.
  if (bits == 1 || bits == 4)
    for (std::size_t i = 0; i < palette.size() && i < 16; ++i) {
      header[16 + 3 * i] = palette[i].r;
      header[17 + 3 * i] = palette[i].g;
      header[18 + 3 * i] = palette[i].b;
    }
  header[65] = std::uint8_t(planes);
  VlPutU16(header + 66, std::uint32_t(lineBytes));
  VlPutU16(header + 68, planes == 3 ? 0 : 1);
  VL_TRY(VlWriteBytes(stream, header, 128, kShort));

  // Holds `planes` consecutive segments of lineBytes. Only the first dataBytes (1 bit), or w bytes
  // (8 bits, or the 3 planes), of a segment are ever written, so the pad byte stays zero from
  // construction.
  std::vector<std::uint8_t> line(lineBytes * std::size_t(planes));
  // Sized for the worst case of EncodePcxLine on every plane of one row.
  std::vector<std::uint8_t> encoded(params.pcxCompression != 0 ? std::size_t(planes) * (2 * dataBytes + 1) : 0);
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(w));
  progress.percentPerRow = 100.0 / h;
  for (std::int32_t y = 0; y < h; ++y) {
    if (progress.Aborted())
      return TVlStatus::Aborted();
    if (bits == 4)  // nibbles are or-ed in; other depths overwrite the same bytes each row
      std::fill(line.begin(), line.end(), 0);
    if (bits == 1) {
      std::memcpy(line.data(), bilevel->RowPointer(y), dataBytes);
      // Clears the unused low bits of the last byte. With w = 13, w % 8 is 5, so the mask 0xFF <<
      // 3 becomes 0xF8 once cast to 8 bits.
      if (w % 8)
        line[dataBytes - 1] &= std::uint8_t(0xFF << (8 - w % 8));
    } else if (planes == 1) {
      indexed.MapRow(y, indices.data());
      // In 4-bit rows an even x fills the high nibble and an odd x the low one: x = 0 shifts by 4,
      // x = 1 by 0, and both land in byte 0.
      if (bits == 8)
        std::memcpy(line.data(), indices.data(), indices.size());
      else
        for (std::int32_t x = 0; x < w; ++x)
          line[std::size_t(x / 2)] |= std::uint8_t((indices[std::size_t(x)] & 15) << (x % 2 ? 0 : 4));
    } else {
      const std::uint8_t* src = colour.Row(y);
      std::uint8_t* red = line.data();
      std::uint8_t* green = red + lineBytes;
      std::uint8_t* blue = green + lineBytes;
      for (std::int32_t x = 0; x < w; ++x, src += 3) {
        // Colour rows are read blue first, so src[2] feeds the red plane.
        red[x] = src[2];
        green[x] = src[1];
        blue[x] = src[0];
      }
    }
    // Each plane is coded from its dataBytes only. EncodePcxLine adds the pad byte itself when
    // that count is odd, so the decoded line still reaches lineBytes.
    if (params.pcxCompression != 0) {
      std::uint8_t* codes = encoded.data();
      for (int p = 0; p < planes; ++p)
        codes = EncodePcxLine(line.data() + std::size_t(p) * lineBytes, dataBytes, codes);
      VL_TRY(VlWriteBytes(stream, encoded.data(), codes - encoded.data(), kShort));
    } else {
      VL_TRY(VlWriteBytes(stream, line.data(), std::int64_t(line.size()), kShort));
    }
    progress.ReportRow(y);
  }
  // Catches an abort raised while the last row was reported, before the palette tail is written.
  if (progress.Aborted())
    return TVlStatus::Aborted();
  // The tail is the marker byte 12 followed by 256 RGB triples; entries beyond the palette stay
  // zero.
  if (bits == 8 && planes == 1) {
    std::vector<std::uint8_t> tail(769, 0);
    tail[0] = 12;
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
      tail[1 + 3 * i] = palette[i].r;
      tail[2 + 3 * i] = palette[i].g;
      tail[3 + 3 * i] = palette[i].b;
    }
    VL_TRY(VlWriteBytes(stream, tail.data(), std::int64_t(tail.size()), kShort));
  }
  progress.Report(100);
  return TVlStatus::Ok();
}

TVlStatus WriteDCX(TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress) {
  // The container is taken to start at the current position and run to the end of the stream.
  const std::int64_t start = stream.Position();
  // The max with 0 gives an empty container when the position lies past the end.
  const std::int64_t size = std::max<std::int64_t>(stream.Size() - start, 0);
  if (TVlStatus s = CheckBufferSize(size); !s)
    return s;
  std::vector<std::uint8_t> old(static_cast<std::size_t>(size));
  if (size > 0 && !stream.ReadExact(old.data(), size))
    return TVlStatus::IoError("DCX container cannot be read");

  // The old pages: offsets from the table up to its zero entry, each page running to the next
  // larger offset (or the end of the data).
  std::vector<std::uint32_t> offsets;
  // An empty stream starts a new container with no pages.
  if (!old.empty()) {
    if (old.size() < 8 || Le32(old.data()) != kDcxMagic)
      return TVlStatus::BadData("the file is not a DCX container");
    // Table entries are read from byte 4 until a zero entry, the end of the data, or more than
    // kDcxMaxPages entries. The check below then refuses counts of kDcxMaxPages or more.
    for (std::size_t k = 4; k + 4 <= old.size() && offsets.size() <= kDcxMaxPages; k += 4) {
      const std::uint32_t off = Le32(&old[k]);
      if (off == 0)
        break;
      // An offset must point inside the data and past the magic and the first table entry.
      if (off >= old.size() || off < 8)
        return TVlStatus::BadData("the file is not a DCX container");
      offsets.push_back(off);
    }
    if (offsets.size() >= kDcxMaxPages)
      return TVlStatus::LimitExceeded("a DCX container holds at most 1023 pages");
  }
  // Example: offsets 40, 900 and 300 sort to 40, 300, 900. The page at 300 ends at 900, and the
  // page at 900 runs to the end of the old data. Duplicate offsets still find the next strictly
  // larger one.
  std::vector<std::uint32_t> sorted(offsets);
  std::sort(sorted.begin(), sorted.end());
  auto pageEnd = [&](std::uint32_t off) -> std::size_t {
    auto it = std::upper_bound(sorted.begin(), sorted.end(), off);
    return it == sorted.end() ? old.size() : *it;
  };

  // The new page, written by the PCX writer.
  TVlMemoryStream page;
  // The page is rendered into memory first, so a failing PCX write leaves the stream as it was.
  VL_TRY(WritePCX(page, bitmap, params, progress));
  if (progress.Aborted())
    return TVlStatus::Aborted();

  const std::size_t count = offsets.size() + 1;
  // A negative index becomes 0, and an index past the page count becomes the count. For example,
  // 10 with 2 old pages places the new page third.
  const std::size_t at = std::size_t(std::clamp<std::int64_t>(params.dcxImageIndex, 0, std::int64_t(offsets.size())));
  // Magic plus count + 1 table entries; the last stays zero as the terminator. With 3 pages that
  // is 4 + 16 = 20 bytes before the first page.
  std::vector<std::uint8_t> out(4 + 4 * (count + 1), 0);
  VlPutU32(out.data(), kDcxMagic);
  // Each entry receives the current size of `out`, which is exactly where the page appended next
  // begins.
  for (std::size_t i = 0; i < count; ++i) {
    // An offset must fit in 32 bits, so the check runs before each entry is stored.
    if (out.size() > 0xFFFFFFFFu)
      return TVlStatus::LimitExceeded("DCX container above 4 GiB");
    VlPutU32(&out[4 + 4 * i], std::uint32_t(out.size()));
    if (i == at) {
      out.insert(out.end(), page.Data(), page.Data() + page.Size());
    } else {
      // Old pages before the insertion point keep their index, and those after it are shifted back
      // by one.
      const std::uint32_t off = offsets[i < at ? i : i - 1];
      out.insert(out.end(), old.begin() + off, old.begin() + std::ptrdiff_t(pageEnd(off)));
    }
  }
  // The new container overwrites the old one from its start.
  if (!stream.Seek(start))
    return TVlStatus::IoError(kShort);
  VL_TRY(VlWriteBytes(stream, out.data(), std::int64_t(out.size()), kShort));
  // When the stream is a memory stream holding more than was just written, it is cut at the new
  // end so no bytes of a longer old container remain.
  if (auto* memory = dynamic_cast<TVlMemoryStream*>(&stream);
      memory && memory->Size() > stream.Position() && !memory->Bytes().empty())
    memory->Bytes().resize(static_cast<std::size_t>(stream.Position()));
  return TVlStatus::Ok();
}
