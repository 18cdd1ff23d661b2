// Layered image files: header, resources and the composite image, every size checked (see psd.h).
#include "imaging/formats/psd.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "imaging/formats/jpeg.h"
#include "imaging/limits.h"

namespace {

constexpr std::int64_t kSlack = std::int64_t(1) << 20;  // tolerated shortfall of the data
constexpr std::int32_t kMaxPackBitsGain = 64;           // 2 bytes expand to at most 128

// Values of the header's mode field. Modes of 10 or more are refused; LayoutOf gives no format for
// 5, 6, 7 or unlisted depths.
enum : std::uint16_t {
  modeBitmap = 0,
  modeGray = 1,
  modeIndexed = 2,
  modeRGB = 3,
  modeCMYK = 4,
  modeDuotone = 8,
  modeLab = 9
};

std::uint16_t Be16(const std::uint8_t* p) {
  return std::uint16_t(p[0] << 8 | p[1]);
}
std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// On a short read it returns false and leaves v unchanged.
bool ReadBe32(TVlStream& s, std::uint32_t& v) {
  std::uint8_t b[4];
  if (!s.ReadExact(b, 4))
    return false;
  v = Be32(b);
  return true;
}

// How the channels of one colour mode and depth land in the image.
struct Layout {
  TVlPixelFormat format = vlNone;
  std::int32_t used = 0;           // channels read (colour channels, then alpha)
  std::int32_t alpha = -1;         // the channel that is the alpha plane
  std::int32_t colour = 0;         // colour channels
  bool sixteenBitSamples = false;  // vl16g / vlRGB48 keep both bytes
};

// Any combination not listed keeps the vlNone format, for example indexed 16-bit or RGB 1-bit.
// Gray and duotone expect alpha at channel 1, RGB and Lab at 3, and CMYK at 4. CMYK and Lab at 16
// bits use 8-bit layouts and take one byte per sample.
Layout LayoutOf(std::uint16_t mode, std::uint16_t depth) {
  Layout l;
  switch (mode) {
    case modeBitmap:
      if (depth == 1)
        l = {vl1g, 1, -1, 1, false};
      break;
    case modeGray:
    case modeDuotone:
      if (depth == 8)
        l = {vl8g, 2, 1, 1, false};
      else if (depth == 16)
        l = {vl16g, 2, 1, 1, true};
      break;
    case modeIndexed:
      if (depth == 8)
        l = {vl8p, 1, -1, 1, false};
      break;
    case modeRGB:
      if (depth == 8)
        l = {vl24RGB, 4, 3, 3, false};
      else if (depth == 16)
        l = {vlRGB48, 4, 3, 3, true};
      break;
    case modeCMYK:
      if (depth == 8 || depth == 16)
        l = {vlCMYK, 5, 4, 4, false};
      break;
    case modeLab:
      if (depth == 8 || depth == 16)
        l = {vlCIELab, 4, 3, 3, false};
      break;
    default:
      break;
  }
  return l;
}

// IPTC-NAA records: 0x1C, record, dataset, a 16-bit length (or, with its top bit, the number of
// bytes of an extended length), the data.
void ParseIptc(const std::uint8_t* p, std::size_t n, TVlIPTCList& list) {
  std::size_t i = 0;
  // Parsing stops at the first byte that is not 0x1C or at a record that runs past n; the records
  // before it are kept. An extended length such as 0x8002 means the next 2 bytes, big-endian, hold
  // the data length; more than 4 such bytes stops parsing.
  while (i + 5 <= n && p[i] == 0x1C) {
    TVlIPTCRecord r;
    r.record = p[i + 1];
    r.dataset = p[i + 2];
    std::uint64_t len = Be16(p + i + 3);
    i += 5;
    if (len & 0x8000) {
      const std::size_t k = len & 0x7FFF;
      if (k > 4 || i + k > n)
        break;
      len = 0;
      for (std::size_t j = 0; j < k; ++j) len = len << 8 | p[i + j];
      i += k;
    }
    // i never exceeds n here, so n - i cannot wrap around.
    if (len > n - i)
      break;
    r.data.assign(p + i, p + i + len);
    i += std::size_t(len);
    list.records.push_back(std::move(r));
  }
}

struct Resources {
  bool transparentIndex = false;
  std::uint16_t transparent = 0;
  bool thumbnail = false;
};

// The resource blocks of [begin, end): "8BIM", id, padded Pascal name, 32-bit size, data padded
// to an even size.
void ReadResources(TVlStream& s, std::int64_t begin, std::int64_t end, TIOParamsVals& p, Resources& res) {
  // The walk stops silently at the first block with a bad signature or a size past end; the
  // resources already read stay in p.
  std::int64_t pos = begin;
  while (pos + 12 <= end) {
    std::uint8_t h[7];
    if (!s.ReadAt(pos, h, 7) || std::memcmp(h, "8BIM", 4) != 0)
      return;
    const std::uint16_t id = Be16(h + 4);
    // The length byte plus the name text, rounded up to even: length 0 gives 2 bytes, length 3
    // gives 4.
    const std::int64_t nameBytes = (1 + std::int64_t(h[6]) + 1) & ~std::int64_t(1);
    pos += 6 + nameBytes;
    std::uint32_t size = 0;
    if (pos + 4 > end || !s.Seek(pos) || !ReadBe32(s, size))
      return;
    pos += 4;
    if (std::int64_t(size) > end - pos)
      return;
    // Block data is padded to an even size: a size of 5 advances 6 bytes.
    const std::int64_t next = pos + ((std::int64_t(size) + 1) & ~std::int64_t(1));
    if (size == 0) {  // an empty block: nothing to take, the walk goes on
      pos = next;
      continue;
    }
    // Reads the block's data, refusing sizes that CheckBufferSize rejects.
    auto data = [&](std::vector<std::uint8_t>& out) {
      if (!CheckBufferSize(size).ok())
        return false;
      out.resize(size);
      return s.ReadAt(pos, out.data(), size);
    };
    std::vector<std::uint8_t> d;
    switch (id) {
      case 1005:  // resolution: 16.16 horizontal at 0, vertical at 8
        if (size >= 12 && data(d)) {
          // The high 16 bits are the integer part of the 16.16 value: 0x00480000 gives 72.
          p.SetDpiX(std::int32_t(Be32(d.data()) >> 16));
          p.SetDpiY(std::int32_t(Be32(d.data() + 8) >> 16));
        }
        break;
      case 1028:
        if (data(d)) {
          p.iptcInfo.Clear();
          ParseIptc(d.data(), d.size(), p.iptcInfo);
        }
        break;
      case 1036:  // thumbnail: a 28-byte header, then a JPEG stream
        if (size > 28 && data(d)) {
          TVlMemoryStream m(d.data() + 28, std::int64_t(d.size()) - 28);
          auto thumb = std::make_unique<TVlBitmap>();
          // The thumbnail is decoded with its own progress record, whose abort flag stays false.
          std::atomic<bool> abort{false};
          ProgressRecord quiet;
          quiet.abortFlag = &abort;
          if (ReadJPEG(m, thumb.get(), nullptr, quiet).ok() && !thumb->IsEmpty()) {
            p.exifThumbnail = std::move(thumb);
            res.thumbnail = true;
          }
        }
        break;
      case 1039:
        if (data(d))
          p.inputProfile().data = std::move(d);
        break;
      case 1047:
        if (size >= 2 && data(d)) {
          res.transparentIndex = true;
          res.transparent = Be16(d.data());
        }
        break;
      case 1060:
        if (data(d))
          p.xmpPacket.assign(d.begin(), d.end());
        break;
      default:
        break;
    }
    pos = next;
  }
}

// PackBits into dst[0 .. n): a control byte c from 0 to 127 copies c + 1 bytes, one below 0
// repeats the next byte 1 - c times. Returns the bytes written; a packet that would pass the end
// of the row is cut there.
std::int64_t UnpackBits(const std::uint8_t* src, std::int64_t size, std::uint8_t* dst, std::int64_t n) {
  // A literal packet advances i by c + 1 even when fewer bytes were copied, so the loop always
  // ends. For example, bytes FE 41 give c = -2, which writes three 0x41 bytes.
  std::int64_t i = 0, o = 0;
  while (i < size && o < n) {
    const std::int8_t c = std::int8_t(src[i++]);
    if (c >= 0) {
      const std::int64_t k = std::min<std::int64_t>({std::int64_t(c) + 1, size - i, n - o});
      std::memcpy(dst + o, src + i, size_t(k));
      o += k;
      i += c + 1;
    } else {
      if (i >= size)
        break;
      const std::int64_t k = std::min<std::int64_t>(1 - std::int64_t(c), n - o);
      std::memset(dst + o, src[i++], size_t(k));
      o += k;
    }
  }
  return o;
}

// Places one decoded row of channel c into the image.
void PlaceRow(TVlBitmap& image, const Layout& l, std::uint16_t mode, std::uint16_t depth, std::int32_t c,
              std::int32_t y, const std::uint8_t* s, std::int32_t w) {
  // At 16 bits the alpha plane keeps the first, high byte of each sample.
  if (c == l.alpha) {
    std::uint8_t* a = image.AlphaChannel()->RowPointer(y);
    for (std::int32_t x = 0; x < w; ++x) a[x] = depth == 16 ? s[2 * x] : s[x];
    return;
  }
  std::uint8_t* d = image.RowPointer(y);
  switch (l.format) {
    case vl1g: {
      const std::int32_t n = (w + 7) / 8;
      // The bitmap bytes are inverted for vl1g, and the padding bits past w are cleared.
      for (std::int32_t i = 0; i < n; ++i) d[i] = std::uint8_t(~s[i]);
      if (w % 8)
        d[n - 1] &= std::uint8_t(0xFF << (8 - w % 8));
      return;
    }
    case vl8g:
    case vl8p:
      std::memcpy(d, s, size_t(w));
      return;
    case vl16g:
      // Swaps the two bytes of each 16-bit gray sample.
      for (std::int32_t x = 0; x < w; ++x) d[2 * x] = s[2 * x + 1], d[2 * x + 1] = s[2 * x];
      return;
    case vl24RGB:
      // Channel c goes to byte 2 - c, so red, green and blue end up as B, G, R.
      for (std::int32_t x = 0; x < w; ++x) d[3 * x + 2 - c] = s[x];
      return;
    case vlRGB48:
      // Unlike vl24RGB, channel c keeps its position and only the bytes of each sample are
      // swapped.
      for (std::int32_t x = 0; x < w; ++x) d[6 * x + 2 * c] = s[2 * x + 1], d[6 * x + 2 * c + 1] = s[2 * x];
      return;
    case vlCMYK: {
      const std::int32_t step = depth == 16 ? 2 : 1;
      // At 16 bits step 2 keeps the high byte of each sample.
      for (std::int32_t x = 0; x < w; ++x) d[4 * x + c] = s[step * x];
      return;
    }
    case vlCIELab: {
      const std::int32_t step = depth == 16 ? 2 : 1;
      const std::uint8_t flip = c == 0 ? 0 : 0x80;  // a and b: minus 128, as signed bytes
      for (std::int32_t x = 0; x < w; ++x) d[3 * x + c] = std::uint8_t(s[step * x] ^ flip);
      return;
    }
    default:
      (void)mode;
      return;
  }
}

// Makes rows from fromRow to the last one white in the image's format, and makes their alpha
// opaque.
void FillWhite(TVlBitmap& image, std::int32_t fromRow) {
  for (std::int32_t y = fromRow; y < image.Height(); ++y) {
    std::uint8_t* d = image.RowPointer(y);
    switch (image.PixelFormat()) {
      case vlCMYK:
        std::memset(d, 0xFF, size_t(image.RowLength()));  // no ink
        break;
      case vlCIELab:
        // White in Lab: L = 255, with a and b at 0.
        for (std::int32_t x = 0; x < image.Width(); ++x) d[3 * x] = 255, d[3 * x + 1] = d[3 * x + 2] = 0;
        break;
      case vl8p:
        // Indexed rows get index 0.
        std::memset(d, 0, size_t(image.RowLength()));
        break;
      default:
        std::memset(d, 0xFF, size_t(image.RowLength()));
        break;
    }
    if (image.HasAlpha())
      std::memset(image.AlphaChannel()->RowPointer(y), 0xFF, size_t(image.Width()));
  }
}

}  // namespace

TVlStatus ReadPSD(TVlStream& s, TVlBitmap* bitmap, TIOParamsVals& p, ProgressRecord& progress, bool paramsOnly) {
  if (!paramsOnly && !bitmap)
    return TVlStatus::BadData("no target image");
  progress.Report(0);
  const std::int64_t fileEnd = s.Size();
  // The 26-byte header holds the signature, version at 4, channels at 12, height at 14, width at
  // 18, depth at 22 and mode at 24, all big-endian.
  std::uint8_t h[26];
  if (!s.ReadExact(h, 26))
    return TVlStatus::Truncated("PSD header cut short");
  if (std::memcmp(h, "8BPS", 4) != 0)
    return TVlStatus::BadData("not a PSD file");
  const std::uint16_t version = Be16(h + 4), channels = Be16(h + 12), depth = Be16(h + 22), mode = Be16(h + 24);
  const std::uint32_t height = Be32(h + 14), width = Be32(h + 18);
  if (version == 2)
    return TVlStatus::Unsupported("large-document (PSB) files are not supported");
  if (version == 1 && depth == 32)
    return TVlStatus::Unsupported("32-bit PSD samples are not supported");
  // The PSB and 32-bit cases are tested first so that they get their own messages.
  if (version != 1 || channels == 0 || channels > 24 || depth == 0 || depth > 16 || mode >= 10)
    return TVlStatus::BadData("PSD header out of range");
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
    return TVlStatus::BadData("PSD image size 0 or out of range");
  p.width = std::int32_t(width);
  p.height = std::int32_t(height);
  p.bitsPerSample = depth;
  p.samplesPerPixel = channels;
  p.SetDpiX(96);
  p.SetDpiY(96);
  p.SetImageCount(1);

  // Colour-mode data.
  std::uint32_t len = 0;
  if (!ReadBe32(s, len) || std::int64_t(len) > fileEnd - s.Position())
    return TVlStatus::Truncated("PSD colour-mode data beyond the file");
  std::vector<TVlRGB> palette(256);  // zero unless the file brings one
  bool hasPalette = false;
  // A palette is only taken from exactly 768 bytes in indexed mode: three 256-byte planes for red
  // at 0, green at 256 and blue at 512.
  if (mode == modeIndexed && len == 768) {
    std::uint8_t pal[768];
    if (!s.ReadExact(pal, 768))
      return TVlStatus::Truncated("PSD palette cut short");
    for (int i = 0; i < 256; ++i) palette[size_t(i)] = {pal[512 + i], pal[256 + i], pal[i]};
    hasPalette = true;
  }
  // The end of the colour-mode data, whether or not the palette was read from it.
  std::int64_t pos = s.Position() - (hasPalette ? 768 : 0) + len;
  if (mode == modeIndexed) {
    // An indexed file without a palette gets 256 zero entries.
    p.colorMap = palette;
    p.colorMapCount = 256;
  }

  // Image resources.
  if (!s.Seek(pos) || !ReadBe32(s, len) || std::int64_t(len) > fileEnd - s.Position())
    return TVlStatus::Truncated("PSD image resources beyond the file");
  pos = s.Position() + len;
  Resources res;
  ReadResources(s, s.Position(), pos, p, res);

  if (paramsOnly)
    return TVlStatus::Ok();
  // With thumbnailHint, a decoded resource thumbnail is returned instead of the composite image,
  // which is not read.
  if (p.thumbnailHint && res.thumbnail && p.exifThumbnail) {
    if (TVlStatus st = bitmap->AssignImage(*p.exifThumbnail); !st)
      return st;
    return TVlStatus::Ok();
  }

  // Layer and mask information: skipped.
  if (!s.Seek(pos) || !ReadBe32(s, len) || std::int64_t(len) > fileEnd - s.Position())
    return TVlStatus::Truncated("PSD layer information beyond the file");
  // The layer section is skipped by its length; only the composite image that follows is decoded.
  pos = s.Position() + len;

  // Composite image.
  const Layout l = LayoutOf(mode, depth);
  if (l.format == vlNone)
    return TVlStatus::Unsupported("PSD colour mode or depth not supported");
  std::uint8_t cw[2];
  if (!s.Seek(pos) || !s.ReadExact(cw, 2))
    return TVlStatus::Truncated("PSD composite image missing");
  const std::uint16_t compression = Be16(cw);
  // Compression 0 is raw rows and 1 is PackBits; any other value is refused.
  if (compression > 1)
    return TVlStatus::Unsupported("PSD compression not supported");
  const std::int32_t W = std::int32_t(width), H = std::int32_t(height);
  if (TVlStatus st = CheckImageSize(W, H, VlBitsPerPixel(l.format)); !st)
    return st;
  const auto row = CheckedRowLength(W, depth, 8);
  if (!row)
    return TVlStatus::LimitExceeded("PSD row too long");
  const std::int64_t rowBytes = *row;
  // File channels beyond the layout are ignored. An RGB file with 3 channels gives used = 3, so no
  // alpha is read.
  const std::int32_t used = std::min<std::int32_t>(channels, l.used);

  // Row byte counts: from the table, which must fit in what is left, or all the raw length.
  std::vector<std::uint16_t> counts;
  // The count table holds one 16-bit entry per row of every file channel, including ignored ones,
  // indexed c * H + y.
  if (compression == 1) {
    const std::int64_t rows = std::int64_t(H) * channels;
    if (2 * rows > fileEnd - s.Position())
      return TVlStatus::Truncated("PSD row byte-count table beyond the file");
    std::vector<std::uint8_t> table(size_t(2 * rows));
    if (!s.ReadExact(table.data(), 2 * rows))
      return TVlStatus::Truncated("PSD row byte-count table cut short");
    counts.resize(size_t(rows));
    for (std::int64_t i = 0; i < rows; ++i) counts[size_t(i)] = Be16(table.data() + 2 * i);
  }
  const std::int64_t dataStart = s.Position();
  const std::int64_t present = fileEnd - dataStart;
  const std::int64_t declared = rowBytes * H * used;
  // Each packed byte yields at most 64 bytes. With 1000 bytes left and PackBits, reach is 64,000,
  // so up to 128,000 + 2^20 declared bytes pass.
  const std::int64_t reach = compression == 1 ? kMaxPackBitsGain * present : present;
  if (declared > 2 * reach + kSlack)
    return TVlStatus::LimitExceeded("PSD image far larger than its data");

  TVlBitmap image;
  if (TVlStatus st = image.AllocateImage(W, H, l.format); !st)
    return st;
  if (image.IsEmpty())
    return TVlStatus::LimitExceeded("cannot allocate the image");
  // Zero-filled first, so channels that are not read stay 0.
  for (std::int32_t y = 0; y < H; ++y) std::memset(image.RowPointer(y), 0, size_t(image.RowLength()));
  if (l.format == vl8p)
    for (int i = 0; i < 256; ++i) image.SetPaletteColor(i, palette[size_t(i)]);
  // The image is refused when its alpha channel is read but AlphaChannel() gives no plane.
  if (l.alpha >= 0 && l.alpha < used && !image.AlphaChannel())
    return TVlStatus::LimitExceeded("cannot allocate the alpha plane");

  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> line(static_cast<std::size_t>(rowBytes));
  progress.percentPerRow = 100.0 / (double(H) * used);
  TVlStatus status = TVlStatus::Ok();
  // at is the file offset of the next row. It advances by the raw length, or by the row's packed
  // count even when unpacking yields fewer bytes.
  std::int64_t at = dataStart;
  for (std::int32_t c = 0; c < used && status.ok(); ++c) {
    for (std::int32_t y = 0; y < H; ++y) {
      if (progress.Aborted())
        return TVlStatus::Aborted();
      bool whole = false;
      if (compression == 0) {
        whole = s.ReadAt(at, line.data(), rowBytes);
        at += rowBytes;
      } else {
        const std::uint16_t n = counts[size_t(std::int64_t(c) * H + y)];
        packed.resize(n);
        if (s.ReadAt(at, packed.data(), n)) {
          // Cleared so that a packed row that expands short leaves zeros at its end.
          std::memset(line.data(), 0, line.size());
          UnpackBits(packed.data(), n, line.data(), rowBytes);
          whole = true;
        }
        at += n;
      }
      // A row that cannot be read turns this row and every row below it white in all channels,
      // overwriting earlier channels. The status then stops the channel loop.
      if (!whole) {
        FillWhite(image, y);
        status = TVlStatus::Truncated("PSD image data ends before the last row");
        break;
      }
      PlaceRow(image, l, mode, depth, c, y, line.data(), W);
      progress.ReportRow(std::int64_t(c) * H + y);
    }
  }
  // Alpha from the transparent index is only built when every row was read: pixels equal to the
  // index become 0, and all others 255.
  if (mode == modeIndexed && res.transparentIndex && status.ok()) {
    TVlBitmap* a = image.AlphaChannel();
    if (!a)
      return TVlStatus::LimitExceeded("cannot allocate the alpha plane");
    for (std::int32_t y = 0; y < H; ++y) {
      const std::uint8_t* d = image.RowPointer(y);
      std::uint8_t* ar = a->RowPointer(y);
      for (std::int32_t x = 0; x < W; ++x) ar[x] = d[x] == res.transparent ? 0 : 255;
    }
  }
  if (image.HasAlpha())
    image.RecheckAlphaFull();
  // Unless native formats are asked for, every layout except vl24RGB and vl1g is converted to
  // 24-bit RGB.
  if (!p.nativePixelFormat && l.format != vl24RGB && l.format != vl1g)
    if (TVlStatus st = image.ConvertToFormat(vl24RGB); !st)
      return st;
  // The image is assigned before status is returned, so a truncated read still hands the caller
  // its rows.
  if (TVlStatus st = bitmap->AssignImage(image); !st)
    return st;
  return status;
}
