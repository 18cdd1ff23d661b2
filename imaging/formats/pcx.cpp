// PCX and DCX readers (see pcx.h).
#include "imaging/formats/pcx.h"

#include <algorithm>
#include <cstring>

#include "imaging/formats/read_block.h"

namespace {

// The first four little-endian bytes of a DCX file, ahead of its table of page offsets.
constexpr std::uint32_t kDcxMagic = 0x3ADE68B1;
// The table buffer holds this many entries, so any pages listed beyond them are not seen.
constexpr int kDcxMaxPages = 1024;
// An allowance of 1 MiB added to what the data could describe, in ReadPCXData's size check.
constexpr std::int64_t kSlack = std::int64_t(1) << 20;

// Run-length or raw plane lines out of the image data, with runs carried across lines.
class LineDecoder {
 public:
  // The decoder borrows the data, so the buffer must outlive it.
  LineDecoder(const std::uint8_t* data, std::size_t size, bool rle) : p_(data), n_(size), rle_(rle) {}
  // Fills `line` with L bytes; false when the data ended first (the rest of the line is 0).
  bool Next(std::uint8_t* line, std::size_t L) {
    std::size_t i = 0;
    while (i < L) {
      // A run left over from an earlier call is used first, so runs cross line and plane
      // boundaries.
      if (run_ > 0) {
        const std::size_t k = std::min<std::size_t>(run_, L - i);
        std::memset(line + i, value_, k);
        i += k;
        run_ -= k;
        continue;
      }
      if (pos_ >= n_) {
        std::memset(line + i, 0, L - i);
        return false;
      }
      const std::uint8_t b = p_[pos_++];
      // A byte of 192 or more is a count of its low 6 bits (0..63) for the next byte: 0xC3 0x41
      // gives three bytes of 0x41, and 0xC0 gives none.
      if (rle_ && b >= 192) {
        // A count with no value byte after it ends the data.
        if (pos_ >= n_) {
          std::memset(line + i, 0, L - i);
          return false;
        }
        run_ = b & 63;
        value_ = p_[pos_++];
      } else {
        line[i++] = b;
      }
    }
    return true;
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_, pos_ = 0;
  bool rle_;
  std::size_t run_ = 0;
  std::uint8_t value_ = 0;
};

// Writes pixel x of a vl24RGB row, blue first.
void PutRGB(std::uint8_t* d, std::int64_t x, TVlRGB c) {
  d[3 * x] = c.b, d[3 * x + 1] = c.g, d[3 * x + 2] = c.r;
}

}  // namespace

TVlStatus ReadPCXData(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                      bool paramsOnly, std::int64_t n) {
  if (!paramsOnly && !bitmap)
    return TVlStatus::BadData("no target image");
  // Every offset is taken from S, the start of this image, so DCX pages can be read in place.
  const std::int64_t S = stream.Position();
  n = std::min(n, stream.Size() - S);  // never past the stream
  if (n < 128)
    return TVlStatus::Truncated("PCX header cut short");
  std::uint8_t h[128];
  if (!stream.ReadExact(h, 128))
    return TVlStatus::Truncated("PCX header cut short");
  // Header offsets: 0 manufacturer, 1 version, 2 encoding, 3 bits per pixel, 4..11 window, 12..15
  // resolutions, 16..63 colour table, 65 planes, 66 bytes per line.
  const int b = h[3], p = h[65];
  if (h[0] != 10)
    return TVlStatus::BadData("not a PCX image");
  if (h[2] > 1)
    return TVlStatus::BadData("PCX encoding unknown");
  if (b < 1 || b > 8)
    return TVlStatus::BadData("PCX bits per pixel out of range");
  // The window is inclusive, so xmin 0 and xmax 639 give 640; 64-bit arithmetic makes max below
  // min negative instead of wrapping.
  const std::int64_t W = std::int64_t(vlread::LE16(h + 8)) - vlread::LE16(h + 4) + 1;
  const std::int64_t H = std::int64_t(vlread::LE16(h + 10)) - vlread::LE16(h + 6) + 1;
  if (W <= 0 || H <= 0)
    return TVlStatus::BadData("PCX window empty");
  const std::int64_t L = vlread::LE16(h + 66);
  // Example: W 100 at 1 bit needs (100 + 7) / 8 = 13 bytes per plane line.
  if (L < (W * b + 7) / 8)
    return TVlStatus::BadData("PCX bytes per line too small for the width");
  enum class Layout { bilevel, indexed, rgb, ega } layout;
  if (p == 1 && b == 1)
    layout = Layout::bilevel;
  else if (p == 1 && (b == 2 || b == 4 || b == 8))
    layout = Layout::indexed;
  else if ((p == 3 || p == 4) && b == 8)
    layout = Layout::rgb;
  else if (p == 4 && b == 1)
    layout = Layout::ega;
  else
    return TVlStatus::Unsupported("PCX plane layout not supported");

  // Colour tables, stored as blue, green, red.
  TVlRGB table16[16];
  for (int i = 0; i < 16; ++i) table16[i] = {h[16 + 3 * i + 2], h[16 + 3 * i + 1], h[16 + 3 * i]};
  std::vector<TVlRGB> table256;
  // The 256-entry table is read from the last 768 bytes of this image's range; when the range has
  // no room for it or the read fails, a gray ramp stands in.
  if (p == 1 && b == 8) {
    table256.resize(256);
    std::uint8_t t[768];
    if (n >= 128 + 768 && stream.ReadAt(S + n - 768, t, 768)) {
      for (int i = 0; i < 256; ++i) table256[size_t(i)] = {t[3 * i + 2], t[3 * i + 1], t[3 * i]};
    } else {
      for (int i = 0; i < 256; ++i) table256[size_t(i)] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
    }
  }

  // Record.
  params.width = std::int32_t(W);
  params.height = std::int32_t(H);
  params.bitsPerSample = b;
  params.samplesPerPixel = p;
  params.pcxVersion = h[1];
  params.pcxCompression = h[2];
  std::int32_t dx = vlread::LE16(h + 12), dy = vlread::LE16(h + 14);
  // Both resolutions fall back together when either is 0.
  if (dx == 0 || dy == 0)
    dx = dy = vlread::kDefaultDpi;
  params.SetDpiX(dx);
  params.SetDpiY(dy);
  params.colorMap.clear();
  if (!table256.empty()) {
    params.colorMap = table256;
  } else if (layout == Layout::ega) {
    params.colorMap.assign(table16, table16 + 16);
    params.bitsPerSample = 4;
    params.samplesPerPixel = 1;
  } else if (b < 8) {
    // b of 1, 2 or 4 takes 2, 4 or 16 entries of the header's table.
    params.colorMap.assign(table16, table16 + (1 << std::min(b, 4)));
  }
  params.colorMapCount = std::int32_t(params.colorMap.size());
  if (paramsOnly)
    return TVlStatus::Ok();

  // Sizes: checked, and within what the data could describe (a run of two bytes gives at most
  // 63 bytes).
  const TVlPixelFormat fmt = layout == Layout::bilevel ? vl1g : vl24RGB;
  if (TVlStatus s = CheckImageSize(W, H, VlBitsPerPixel(fmt)); !s)
    return s;
  const std::int64_t present = n - 128;
  const auto needed = CheckedMul(H, std::int64_t(p) * L);
  // H * p * L bytes are decoded. Raw data is allowed twice its bytes, and run-length data 32
  // times, since a two-byte run gives up to 63. Example: 1000 bytes of run-length data allow 32000
  // plus the slack. An overflowing product is refused.
  if (!needed || *needed > (h[2] ? 32 : 2) * present + kSlack)
    return TVlStatus::LimitExceeded("PCX image larger than its data");
  std::vector<std::uint8_t> data;
  stream.Seek(S + 128);
  // Reads from after the header to S + n, including any trailing colour table.
  if (TVlStatus s = vlread::ReadRange(stream, S + n, data); !s)
    return s;

  TVlBitmap out;
  if (TVlStatus s = out.AllocateImage(std::int32_t(W), std::int32_t(H), fmt); !s)
    return s;
  // One decoder serves the whole image; an encoding of 1 means run length.
  LineDecoder dec(data.data(), data.size(), h[2] == 1);
  std::vector<std::uint8_t> lines(std::size_t(p * L));
  progress.percentPerRow = 100.0 / double(H);
  std::int64_t y = 0;
  bool ended = false;
  for (; y < H; ++y) {
    progress.ReportRow(y);
    if (progress.Aborted())
      return TVlStatus::Aborted();
    // Decodes p plane lines of L bytes each; once the data has ended, no further line is decoded.
    for (int k = 0; k < p && !ended; ++k) ended = !dec.Next(lines.data() + k * L, std::size_t(L));
    if (ended)
      break;
    std::uint8_t* d = out.RowPointer(std::int32_t(y));
    const std::uint8_t* s = lines.data();
    switch (layout) {
      case Layout::bilevel:
        std::memcpy(d, s, std::size_t((W + 7) / 8));
        // Bits past the width in the last byte are cleared: W 10 keeps 0xFF << 6, the top two
        // bits.
        if (W % 8)
          d[(W - 1) / 8] &= std::uint8_t(0xFF << (8 - W % 8));
        break;
      case Layout::indexed:
        for (std::int64_t x = 0; x < W; ++x) {
          if (b == 8) {
            PutRGB(d, x, table256[s[x]]);
          } else {
            const std::int64_t bit = x * b;
            // Pixels pack from the high bit: with b 2, pixel 5 is bit 10 in byte 1, shifted by 8 -
            // 2 - 2 = 4 and masked with 3.
            const int v = (s[bit >> 3] >> (8 - b - (bit & 7))) & ((1 << b) - 1);
            PutRGB(d, x, table16[v]);
          }
        }
        break;
      case Layout::rgb:
        // Plane lines lie one after another, L bytes each; a fourth plane is decoded but not used.
        for (std::int64_t x = 0; x < W; ++x) PutRGB(d, x, {s[2 * L + x], s[L + x], s[x]});
        break;
      case Layout::ega:
        for (std::int64_t x = 0; x < W; ++x) {
          int v = 0;
          // Bit k of the index comes from plane k, with pixel 0 in each byte's high bit.
          for (int k = 0; k < 4; ++k) v |= ((s[k * L + (x >> 3)] >> (7 - (x & 7))) & 1) << k;
          PutRGB(d, x, table16[v]);
        }
        break;
    }
  }
  // Rows that were not decoded are filled with 0xFF bytes, which is white in both formats.
  for (std::int64_t r = y; r < H; ++r) std::memset(out.RowPointer(std::int32_t(r)), 0xFF, std::size_t(out.RowLength()));
  out.RowPointer(0);
  // The image is handed over before the truncated status, so the caller keeps the decoded rows.
  if (TVlStatus s = bitmap->AssignImage(out); !s)
    return s;
  if (y < H)
    return TVlStatus::Truncated("PCX data ends before the last row");
  return TVlStatus::Ok();
}

TVlStatus ReadPCX(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly) {
  const TVlStatus s = ReadPCXData(stream, bitmap, params, progress, paramsOnly, stream.Size() - stream.Position());
  // Only a successful read records an image count.
  if (s)
    params.SetImageCount(1);
  return s;
}

// ---------------------------------------------------------------------- DCX

namespace {

// The table at the position: true with the offsets when the magic is there and every offset
// lies inside the stream.
bool ReadTable(TVlStream& stream, std::vector<std::int64_t>& offsets) {
  offsets.clear();
  // restore puts the stream position back on every return.
  TVlStreamRestore restore(stream);
  const std::int64_t size = stream.Size() - stream.Position();
  std::uint8_t buf[4 + 4 * kDcxMaxPages];
  // A short stream gives fewer bytes, and only whole 4-byte entries are used.
  const std::int64_t got = stream.Read(buf, sizeof buf);
  if (got < 4 || vlread::LE32(buf) != kDcxMagic)
    return false;
  for (std::int64_t k = 4; k + 4 <= got; k += 4) {
    const std::uint32_t off = vlread::LE32(buf + k);
    // A zero offset ends the table.
    if (off == 0)
      break;
    // Offsets count from the table's position; one at or past the end of the stream means the
    // stream is not DCX.
    if (std::int64_t(off) >= size)
      return false;
    offsets.push_back(off);
  }
  return true;
}

}  // namespace

bool IsDCXStream(TVlStream& stream) {
  std::vector<std::int64_t> offsets;
  return ReadTable(stream, offsets);
}

std::vector<std::int64_t> DCXPageOffsets(TVlStream& stream) {
  std::vector<std::int64_t> offsets;
  ReadTable(stream, offsets);
  return offsets;
}

std::int32_t DCXPageCountOfFile(const std::filesystem::path& fileName) {
  try {
    TVlFileStream f(fileName, TVlFileStream::Mode::read);
    // Any exception from opening or reading gives 0, and so does a stream that is not DCX.
    return std::int32_t(DCXPageOffsets(f).size());
  } catch (const std::exception&) {
    return 0;
  }
}

TVlStatus ReadDCX(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly) {
  const std::int64_t base = stream.Position();
  std::vector<std::int64_t> offsets;
  if (!ReadTable(stream, offsets))
    return TVlStatus::BadData("not a DCX file");
  const std::int32_t k = std::int32_t(offsets.size());
  // The count is recorded before the empty check, so a table without pages reports 0.
  params.SetImageCount(k);
  if (k == 0)
    return TVlStatus::BadData("DCX file without pages");
  // An index out of range is clamped and written back, so the params name the page actually read.
  const std::int32_t index = std::clamp(params.dcxImageIndex, 0, k - 1);
  params.dcxImageIndex = index;
  params.SetImageIndex(index);
  // The page runs to the next larger offset of the table, or to the end of the stream. Offsets
  // count from the start of the container.
  const std::int64_t at = offsets[std::size_t(index)];
  std::int64_t length = stream.Size() - (base + at);
  // Example: offsets 4100, 9000, 20000 and page 1 give at = 9000 and a length of at most 20000 -
  // 9000 = 11000; the last page runs to the end of the stream.
  for (std::int64_t o : offsets)
    if (o > at)
      length = std::min(length, o - at);
  stream.Seek(base + at);
  // ReadPCXData clamps the length again to what the stream holds.
  return ReadPCXData(stream, bitmap, params, progress, paramsOnly, length);
}
