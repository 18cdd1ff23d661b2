// Icons and cursors: the directory walk, then each image as a bounded DIB or PNG (see ico.h).
#include "imaging/formats/ico.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/formats/dib.h"
#include "imaging/formats/png.h"
#include "imaging/limits.h"

namespace {

constexpr std::int64_t kHeaderBytes = 6;
constexpr std::int64_t kEntryBytes = 16;
constexpr std::int32_t kDefaultDpi = 300;

std::uint16_t Le16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | p[1] << 8);
}
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct Entry {
  std::uint8_t width = 0, height = 0, colors = 0;
  std::uint16_t word1 = 0, word2 = 0;  // icons: planes, bit count; cursors: hot spot x, y
  std::uint32_t size = 0, offset = 0;
};

struct Directory {
  std::uint16_t type = 0;
  std::vector<Entry> entries;  // those the stream holds, at most the header's count
};

// ⌈log2 n⌉ for a colour count (1 for 0 and 1).
std::int32_t BitsForColours(std::int64_t n) {
  std::int32_t b = 0;
  while ((std::int64_t(1) << b) < n) ++b;
  return std::max(b, 1);
}

// Reads the header and the directory at `start`. The header's type must be 1 or 2 (a cursor file
// holding icons, or the reverse, is read all the same) and its count not 0.
TVlStatus ReadDirectory(TVlStream& s, std::int64_t start, Directory& d) {
  std::uint8_t h[kHeaderBytes];
  if (!s.ReadAt(start, h, kHeaderBytes))
    return TVlStatus::Truncated("icon header cut short");
  d.type = Le16(h + 2);
  const std::uint16_t count = Le16(h + 4);
  if (Le16(h) != 0 || (d.type != 1 && d.type != 2))
    return TVlStatus::BadData("not an icon or cursor file");
  if (count == 0)
    return TVlStatus::BadData("icon file without images");
  // The walk never runs past the stream, whatever the count says.
  const std::int64_t fit = std::max<std::int64_t>(0, (s.Size() - start - kHeaderBytes) / kEntryBytes);
  const std::int64_t n = std::min<std::int64_t>(count, fit);
  if (n == 0)
    return TVlStatus::Truncated("icon directory cut short");
  std::vector<std::uint8_t> raw(size_t(n * kEntryBytes));
  if (!s.ReadExact(raw.data(), n * kEntryBytes))
    return TVlStatus::Truncated("icon directory cut short");
  d.entries.resize(size_t(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const std::uint8_t* e = raw.data() + i * kEntryBytes;
    Entry& x = d.entries[size_t(i)];
    x.width = e[0], x.height = e[1], x.colors = e[2];
    x.word1 = Le16(e + 4), x.word2 = Le16(e + 6);
    x.size = Le32(e + 8), x.offset = Le32(e + 12);
  }
  return TVlStatus::Ok();
}

// Where an entry's image starts, and the bytes from there to the end of the stream. `cut` when
// the stated data size runs past the end of the stream.
struct Extent {
  std::int64_t begin = 0, length = 0;
  bool cut = false;
};

TVlStatus EntryExtent(const TVlStream& s, std::int64_t start, const Entry& e, Extent& x) {
  const std::int64_t size = s.Size();
  x.begin = start + std::int64_t(e.offset);
  if (e.offset < kHeaderBytes + kEntryBytes || x.begin >= size)
    return TVlStatus::BadData("icon image offset outside the file");
  // Writers are careless with the data size (some state a few bytes only): the image's own
  // header decides how much it takes, up to the end of the stream.
  x.length = size - x.begin;
  x.cut = std::int64_t(e.size) > x.length;
  return TVlStatus::Ok();
}

// Width and height of an entry's image from its own header (PNG IHDR or DIB header, the DIB
// height halved); 0 when they cannot be read or fail the size ceilings.
void SizeFromHeader(TVlStream& s, std::int64_t start, const Entry& e, std::int32_t& w, std::int32_t& h) {
  w = h = 0;
  Extent x;
  if (!EntryExtent(s, start, e, x))
    return;
  std::uint8_t b[24] = {};
  if (s.Seek(x.begin))
    (void)s.Read(b, std::min<std::int64_t>(x.length, sizeof b));
  std::int64_t W = 0, H = 0;
  if (std::memcmp(b, kPngSignature, 8) == 0) {
    W = Be32(b + 16), H = Be32(b + 20);
  } else if (Le32(b) == 12) {
    W = Le16(b + 4), H = Le16(b + 6) / 2;
  } else if (Le32(b) >= 16) {
    W = std::int32_t(Le32(b + 4)), H = std::abs(std::int64_t(std::int32_t(Le32(b + 8)))) / 2;
  }
  if (CheckImageSize(W, H, 32).ok())
    w = std::int32_t(W), h = std::int32_t(H);
}

void FillDirectoryParams(TVlStream& s, std::int64_t start, const Directory& d, TIOParamsVals& p) {
  p.icoSizes = {};
  p.icoBitCounts = {};
  const size_t n = std::min<size_t>(d.entries.size(), p.icoSizes.size());
  for (size_t k = 0; k < n; ++k) {
    const Entry& e = d.entries[k];
    std::int32_t w = e.width, h = e.height;
    if (w == 0 || h == 0) {
      std::int32_t hw = 0, hh = 0;
      SizeFromHeader(s, start, e, hw, hh);
      if (w == 0)
        w = hw;
      if (h == 0)
        h = hh;
    }
    p.icoSizes[k] = {w, h};
    const std::int32_t bits = d.type == 1 ? e.word2 : 0;
    p.icoBitCounts[k] = bits ? bits : e.colors ? BitsForColours(e.colors) : 24;
  }
  p.SetImageCount(std::int32_t(d.entries.size()));
}

std::int32_t DpiOf(std::int32_t pelsPerMeter) {
  const double d = std::nearbyint(double(pelsPerMeter) / 100.0 * 2.54);
  return d >= 1 && d < 1e6 ? std::int32_t(d) : kDefaultDpi;
}

bool ReadBlock(TVlStream& s, std::int64_t begin, std::int64_t length, std::vector<std::uint8_t>& out) {
  if (!CheckBufferSize(length).ok() || !s.Seek(begin))
    return false;
  out.resize(size_t(length));
  return s.ReadExact(out.data(), length);
}

void SetColourMap(TIOParamsVals& p, const TVlDibHeader& h) {
  p.colorMap.clear();
  p.colorMapCount = 0;
  if (h.bitCount <= 8) {
    p.colorMap = h.palette;
    p.colorMapCount = std::int32_t(h.palette.size());
  }
}

void SetDepthParams(TIOParamsVals& p, const TVlDibHeader& h) {
  if (h.bitCount <= 8) {
    p.bitsPerSample = h.bitCount;
    p.samplesPerPixel = 1;
  } else {
    p.bitsPerSample = 8;
    p.samplesPerPixel = h.bitCount == 32 ? 4 : 3;
  }
}

// The AND rows after the colour rows give the transparency: alpha 0 where a bit is set. Palette
// images show `background` there (a black-and-white 1-bit image is inverted against a white
// background instead); other images keep their colours. No alpha plane when nothing is
// transparent.
void ApplyAndMask(const TVlDibHeader& h, const std::uint8_t* mask, std::int64_t andRow, TVlBitmap& image,
                  TVlRGB background) {
  const std::int32_t W = h.width, H = h.height;
  bool any = false;
  for (std::int32_t r = 0; r < H && !any; ++r) {
    const std::uint8_t* m = mask + std::int64_t(r) * andRow;
    for (std::int32_t x = 0; x < W; ++x)
      if (m[x >> 3] & (0x80 >> (x & 7))) {
        any = true;
        break;
      }
  }
  if (!any)
    return;
  TVlBitmap* alpha = image.AlphaChannel();
  if (!alpha)
    return;
  const bool palette = h.bitCount <= 8;
  const bool white = background == TVlRGB{255, 255, 255};
  for (std::int32_t r = 0; r < H; ++r) {
    const std::int32_t y = h.topDown ? r : H - 1 - r;
    const std::uint8_t* m = mask + std::int64_t(r) * andRow;
    std::uint8_t* a = alpha->RowPointer(y);
    std::uint8_t* d = image.RowPointer(y);
    for (std::int32_t x = 0; x < W; ++x) {
      const bool transparent = m[x >> 3] & (0x80 >> (x & 7));
      a[x] = transparent ? 0 : 255;
      if (!transparent || !palette)
        continue;
      if (image.PixelFormat() == vl1g) {
        if (white)
          d[x >> 3] ^= std::uint8_t(0x80 >> (x & 7));
      } else if (image.PixelFormat() == vl24RGB) {
        d[3 * x] = background.b, d[3 * x + 1] = background.g, d[3 * x + 2] = background.r;
      }
    }
  }
  image.RecheckAlphaFull();
}

// One image stored as a DIB. `block` is the entry's data (patched in place: the header's height
// is halved to the colour rows, a bit count of 0 is taken from the directory).
TVlStatus ReadDibEntry(std::vector<std::uint8_t>& block, std::int32_t directoryBits, bool cut, TVlBitmap* bitmap,
                       TIOParamsVals& p, ProgressRecord& progress, bool paramsOnly, TVlRGB background) {
  if (block.size() < 4)
    return TVlStatus::Truncated("icon image header cut short");
  const std::uint32_t hs = Le32(block.data());
  if (hs == 12 && block.size() >= 12) {
    PutLe16(block.data() + 6, std::uint16_t(Le16(block.data() + 6) / 2));
    if (Le16(block.data() + 10) == 0)
      PutLe16(block.data() + 10, std::uint16_t(directoryBits));
  } else if (hs >= 16 && block.size() >= 16) {
    const std::int32_t height = std::int32_t(Le32(block.data() + 8));
    PutLe32(block.data() + 8, std::uint32_t(height / 2));
    if (Le16(block.data() + 14) == 0)
      PutLe16(block.data() + 14, std::uint16_t(directoryBits));
  }
  TVlDibHeader h;
  if (TVlStatus s = ParseDibHeader(block.data(), block.size(), h); !s)
    return s;
  p.width = h.width;
  p.height = h.height;
  SetDepthParams(p, h);
  p.SetDpiX(h.core ? kDefaultDpi : DpiOf(h.xPelsPerMeter));
  p.SetDpiY(h.core ? kDefaultDpi : DpiOf(h.yPelsPerMeter));
  SetColourMap(p, h);
  if (paramsOnly)
    return TVlStatus::Ok();
  if (!bitmap)
    return TVlStatus::BadData("no target image");
  if (progress.Aborted())
    return TVlStatus::Aborted();

  const std::uint8_t* bits = block.data() + h.tableEnd;
  const std::int64_t present = std::int64_t(block.size()) - h.tableEnd;
  TVlDibOptions o;
  o.alpha = h.bitCount == 32;
  TVlBitmap image;
  TVlStatus st = DecodeDibPixels(h, bits, size_t(present), image, o);
  if (!st && st.code != TVlStatusCode::truncated)
    return st;

  // The transparency rows follow the colour rows of an uncompressed image.
  const bool plain = h.compression == dibRGB || h.compression == dibBitFields;
  const std::int64_t andRow = (std::int64_t(h.width) + 31) / 32 * 4;
  const std::int64_t colourBytes = h.rowBytes * h.height;
  const bool haveMask = st.ok() && plain && present - colourBytes >= andRow * h.height;
  bool alphaBytes = false;
  if (h.bitCount == 32 && plain && st.ok()) {
    for (std::int64_t i = 3; i < colourBytes && !alphaBytes; i += 4) alphaBytes = bits[i] != 0;
  }
  if (haveMask && !alphaBytes) {
    image.FreeAlpha();
    ApplyAndMask(h, bits + colourBytes, andRow, image, background);
  }
  if (TVlStatus s = bitmap->AssignImage(image); !s)
    return s;
  if (cut && st.ok() && !haveMask && h.bitCount != 32)
    st = TVlStatus::Truncated("icon image ends before its transparency rows");
  return st;
}

TVlStatus ReadPngEntry(const std::vector<std::uint8_t>& block, TVlBitmap* bitmap, TIOParamsVals& p,
                       ProgressRecord& progress, bool paramsOnly) {
  TVlMemoryStream m(block.data(), std::int64_t(block.size()));
  const std::int32_t count = p.imageCount;
  TVlStatus s = ReadPNG(m, paramsOnly ? nullptr : bitmap, p, progress, paramsOnly);
  p.SetImageCount(count);  // the file's count, not the embedded PNG's
  if (p.dpiX < 1)
    p.SetDpiX(kDefaultDpi);
  if (p.dpiY < 1)
    p.SetDpiY(kDefaultDpi);
  return s;
}

// A ".ico" file that is a plain "BM" bitmap.
TVlStatus ReadBitmapFile(TVlStream& s, std::int64_t start, TVlBitmap* bitmap, TIOParamsVals& p, bool paramsOnly) {
  std::vector<std::uint8_t> data;
  if (!ReadBlock(s, start, s.Size() - start, data) || data.size() < 14)
    return TVlStatus::Truncated("bitmap file cut short");
  TVlDibHeader h;
  if (TVlStatus st = ParseDibHeader(data.data() + 14, data.size() - 14, h); !st)
    return st;
  p.width = h.width;
  p.height = h.height;
  SetDepthParams(p, h);
  p.SetDpiX(h.core ? kDefaultDpi : DpiOf(h.xPelsPerMeter));
  p.SetDpiY(h.core ? kDefaultDpi : DpiOf(h.yPelsPerMeter));
  SetColourMap(p, h);
  p.SetImageCount(1);
  if (paramsOnly)
    return TVlStatus::Ok();
  if (!bitmap)
    return TVlStatus::BadData("no target image");
  TVlDibOptions o;
  o.alpha = true;
  TVlStatus st = ReadBmpBlock(data.data(), data.size(), *bitmap, o);
  return st;
}

TVlStatus ReadIconOrCursor(TVlStream& s, TVlBitmap* bitmap, TIOParamsVals& p, ProgressRecord& progress, bool paramsOnly,
                           bool cursor) {
  if (!paramsOnly && !bitmap)
    return TVlStatus::BadData("no target image");
  progress.Report(0);
  const std::int64_t start = s.Position();
  std::uint8_t magic[2] = {};
  if (!cursor && s.Read(magic, 2) == 2 && magic[0] == 'B' && magic[1] == 'M')
    return ReadBitmapFile(s, start, bitmap, p, paramsOnly);

  Directory d;
  if (TVlStatus st = ReadDirectory(s, start, d); !st)
    return st;
  FillDirectoryParams(s, start, d, p);
  const std::int32_t index = cursor ? p.curImageIndex : p.icoImageIndex;
  if (index < 0 || size_t(index) >= d.entries.size())
    return TVlStatus::BadData("image index outside the icon's directory");
  const Entry& e = d.entries[size_t(index)];
  if (d.type == 2) {
    p.curHotSpotX = e.word1;
    p.curHotSpotY = e.word2;
  }
  Extent x;
  if (TVlStatus st = EntryExtent(s, start, e, x); !st)
    return st;
  std::vector<std::uint8_t> block;
  if (!ReadBlock(s, x.begin, x.length, block))
    return TVlStatus::Truncated("icon image cannot be read");
  if (block.size() >= 8 && std::memcmp(block.data(), kPngSignature, 8) == 0)
    return ReadPngEntry(block, bitmap, p, progress, paramsOnly);
  const std::int32_t directoryBits = d.type == 1 && e.word2 ? e.word2 : e.colors ? BitsForColours(e.colors) : 0;
  return ReadDibEntry(block, directoryBits, x.cut, bitmap, p, progress, paramsOnly,
                      cursor ? p.curBackgroundColor : p.icoBackgroundColor);
}

}  // namespace

TVlStatus ReadICO(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly) {
  return ReadIconOrCursor(stream, bitmap, params, progress, paramsOnly, false);
}

TVlStatus ReadCUR(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly) {
  return ReadIconOrCursor(stream, bitmap, params, progress, paramsOnly, true);
}

std::int32_t IconImageCount(TVlStream& stream) {
  TVlStreamRestore restore(stream);
  const std::int64_t start = stream.Position();
  std::uint8_t magic[2] = {};
  if (stream.Read(magic, 2) == 2 && magic[0] == 'B' && magic[1] == 'M')
    return 1;
  Directory d;
  if (!ReadDirectory(stream, start, d).ok())
    return 0;
  return std::int32_t(d.entries.size());
}
