// Netpbm reader (see pnm.h).
#include "imaging/formats/pnm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/formats/read_block.h"

namespace {

// Headroom in ReadPNM's size check: a header may declare up to 2^20 more pixels than twice what
// the remaining bytes can hold before it is refused.
constexpr std::int64_t kSlack = std::int64_t(1) << 20;

// Only ASCII letters and digits count, so whitespace, punctuation and every byte of 128 or above
// separate tokens.
bool IsAlnum(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Strips only spaces and tabs from both ends. It is used on comment text, which never contains the
// CR or LF that ended it.
std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// The token reader over any byte source: Next() gives the next byte or -1 at the end.
template <class Source>
std::string Token(Source& src) {
  int c = src.Next();
  while (c >= 0 && c != '#' && !IsAlnum(c)) c = src.Next();
  if (c < 0)
    return {};
  std::string t;
  if (c == '#') {
    std::string text;
    // The CR or LF that ends a comment is consumed. The end of the data also ends the comment.
    for (c = src.Next(); c >= 0 && c != '\n' && c != '\r'; c = src.Next()) text.push_back(char(c));
    return "#" + Trim(text);
  }
  // The first byte that is not a letter or digit ends the token and is consumed. For P4, P5 and P6
  // this is the single blank after the last header number, so the pixel bytes start at the next
  // position.
  while (c >= 0 && IsAlnum(c)) {
    t.push_back(char(c));
    c = src.Next();
  }
  return t;
}

// Byte source over the file held in memory. Next still advances pos past n at the end, so AtEnd
// stays true, and Remaining clamps to 0 instead of wrapping.
struct MemorySource {
  const std::uint8_t* p;
  std::size_t n, pos = 0;
  int Next() { return pos < n ? p[pos++] : (++pos, -1); }
  bool AtEnd() const { return pos >= n; }
  std::size_t Remaining() const { return pos < n ? n - pos : 0; }
};

// Byte source that reads one byte per call from the stream; only ReadPNMToken uses it.
struct StreamSource {
  TVlStream& s;
  int Next() {
    std::uint8_t b;
    return s.Read(&b, 1) == 1 ? b : -1;
  }
};

// A decimal integer token, or -1 (also for values beyond int32).
std::int64_t Number(const std::string& t) {
  // More than ten digits is refused up front, so v (at most 9,999,999,999) cannot overflow int64.
  // A -1 result later fails the header's positive and range checks.
  if (t.empty() || t.size() > 10)
    return -1;
  std::int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9')
      return -1;
    v = v * 10 + (c - '0');
  }
  return v <= INT32_MAX ? v : -1;
}

}  // namespace

std::string ReadPNMToken(TVlStream& stream) {
  StreamSource src{stream};
  return Token(src);
}

TVlStatus ReadPNM(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly) {
  if (!paramsOnly && !bitmap)
    return TVlStatus::BadData("no target image");
  std::vector<std::uint8_t> data;
  // The whole stream is loaded into data; header tokens and rows are then read from this buffer
  // through src.
  if (TVlStatus s = vlread::ReadRange(stream, stream.Size(), data); !s)
    return s;
  MemorySource src{data.data(), data.size()};

  // Header.
  params.pnmComments.clear();
  std::string magic;
  std::int64_t width = 0, height = 0, maxval = 0;
  int numbers = 0;
  bool complete = false;
  // A comment may appear anywhere in the header. The first other token is the magic, and the next
  // ones are width, height and maxval. For "P4 8 2" the magic presets maxval to 1, so the header
  // is complete after two numbers and the byte after "2" ends it.
  while (!complete) {
    const std::string t = Token(src);
    if (t.empty())
      break;
    if (t[0] == '#') {
      params.pnmComments.push_back(t.substr(1));
      continue;
    }
    if (magic.empty()) {
      magic = t;
      if (magic == "P1" || magic == "P4")
        maxval = 1;
      continue;
    }
    const std::int64_t v = Number(t);
    if (numbers == 0)
      width = v;
    else if (numbers == 1)
      height = v;
    else
      maxval = v;
    ++numbers;
    complete = numbers == 3 || (numbers == 2 && maxval == 1 && (magic == "P1" || magic == "P4"));
  }
  // The magic is only checked after the loop, so an unknown first token still has the rest of its
  // header read.
  if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6')
    return TVlStatus::BadData("not a PNM file");
  if (!complete)
    return TVlStatus::Truncated("PNM header cut short");
  if (width <= 0 || height <= 0)
    return TVlStatus::BadData("PNM width or height not positive");
  if (maxval < 1 || maxval > 65535)
    return TVlStatus::BadData("PNM maximum value out of range");

  const int kind = magic[1] - '0';
  const bool wide = maxval > 255;
  params.colorMap.clear();
  params.colorMapCount = 0;
  params.width = std::int32_t(width);
  params.height = std::int32_t(height);
  params.SetDpiX(vlread::kDefaultDpi);
  params.SetDpiY(vlread::kDefaultDpi);
  params.SetImageCount(1);
  const bool bilevel = kind == 1 || kind == 4;
  const bool gray = kind == 2 || kind == 5;
  // Only P6 with 2-byte samples records 16 bits; a wide P5 still records 8, because only its high
  // byte is kept.
  params.bitsPerSample = bilevel ? 1 : (kind == 6 && wide) ? 16 : 8;
  params.samplesPerPixel = (bilevel || gray) ? 1 : 3;
  // A params-only call stops here, before any size check, allocation or pixel read.
  if (paramsOnly)
    return TVlStatus::Ok();

  // Sizes: checked, and no larger than what the rest of the stream can describe.
  const TVlPixelFormat fmt = bilevel ? vl1g : (kind == 6 && wide && params.nativePixelFormat) ? vlRGB48 : vl24RGB;
  if (TVlStatus s = CheckImageSize(width, height, VlBitsPerPixel(fmt)); !s)
    return s;
  const std::int64_t present = std::int64_t(src.Remaining());
  const std::int64_t sampleBytes = wide ? 2 : 1;
  std::int64_t deliverable;  // pixels the remaining bytes can hold at most
  // Upper bound on the pixels the remaining bytes can encode. For example, P6 with 8-bit samples
  // and 300 bytes left gives 100, so 1000x1000 (1,000,000 <= 200 + 1,048,576) passes and 2000x1000
  // is refused. Text kinds add 1 so that the bound never reaches zero.
  switch (kind) {
    case 4:
      deliverable = present * 8;
      break;
    case 5:
      deliverable = present / sampleBytes;
      break;
    case 6:
      deliverable = present / (3 * sampleBytes);
      break;
    case 3:
      deliverable = present / 3 + 1;
      break;
    default:
      deliverable = present + 1;
      break;
  }
  const auto pixels = CheckedMul(width, height);
  if (!pixels || *pixels > 2 * deliverable + kSlack)
    return TVlStatus::LimitExceeded("PNM image larger than its data");

  TVlBitmap out;
  if (TVlStatus s = out.AllocateImage(std::int32_t(width), std::int32_t(height), fmt); !s)
    return s;
  const std::int32_t W = std::int32_t(width), H = std::int32_t(height);
  const std::int64_t m = maxval;
  // Maps 0..m onto 0..255 with truncation after clamping. For m = 15, v = 7 gives 7*255/15 = 119.
  // For m = 1023, v = 1023 gives 255.
  auto scale = [m](std::int64_t v) -> std::uint8_t {
    v = std::clamp<std::int64_t>(v, 0, m);
    return std::uint8_t(m == 255 ? v : v * 255 / m);
  };
  // Returns the next non-comment token as a number. A malformed or over-int32 token becomes 0. At
  // the end of the data it sets ended and returns 0.
  auto textSample = [&](bool& ended) -> std::int64_t {
    for (;;) {
      const std::string t = Token(src);
      if (t.empty()) {
        ended = true;
        return 0;
      }
      if (t[0] == '#')
        continue;
      const std::int64_t v = Number(t);
      return v < 0 ? 0 : v;
    }
  };
  // Big-endian sample clamped to m, keeping the high byte: bytes 0x12 0x34 with m = 65535 give
  // 0x12.
  auto sample16 = [&](const std::uint8_t* p) -> std::uint8_t {
    const std::int64_t v = std::min<std::int64_t>(m, std::int64_t(p[0]) << 8 | p[1]);
    return std::uint8_t(v >> 8);
  };
  // Bytes per binary row; text kinds read token by token and use 0.
  const std::int64_t rowBytes = kind == 4   ? (W + 7) / 8
                                : kind == 5 ? W * sampleBytes
                                : kind == 6 ? 3 * W * sampleBytes
                                            : 0;

  progress.percentPerRow = 100.0 / H;
  std::int32_t y = 0;
  bool ended = false;
  for (; y < H && !ended; ++y) {
    if (progress.Aborted())
      return TVlStatus::Aborted();
    std::uint8_t* d = out.RowPointer(y);
    if (kind == 4 || kind == 5 || kind == 6) {
      // A binary row is only decoded when all of its bytes are present; otherwise reading stops
      // with this row unwritten.
      if (std::int64_t(src.Remaining()) < rowBytes) {
        ended = true;
        break;
      }
      const std::uint8_t* s = data.data() + src.pos;
      src.pos += std::size_t(rowBytes);
      if (kind == 4) {
        // Bits are inverted between the file and vl1g, and the padding bits past W are cleared.
        // For W = 10 the mask is 0xFF << 6 = 0xC0, which keeps 2 bits of the last byte.
        for (std::int64_t i = 0; i < rowBytes; ++i) d[i] = std::uint8_t(~s[i]);
        if (W % 8)
          d[rowBytes - 1] &= std::uint8_t(0xFF << (8 - W % 8));
      } else if (kind == 5 && !wide && m == 255) {
        for (std::int32_t x = 0; x < W; ++x, d += 3) d[0] = d[1] = d[2] = s[x];
      } else if (kind == 5) {
        for (std::int32_t x = 0; x < W; ++x) {
          const std::uint8_t v = wide ? sample16(s + 2 * x) : scale(s[x]);
          d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v;
        }
      } else if (fmt == vlRGB48) {
        // Each big-endian sample is rebuilt into a 16-bit value and clamped to m. The channels
        // stay in file order, with no red/blue swap.
        auto* d16 = reinterpret_cast<std::uint16_t*>(d);
        for (std::int32_t x = 0; x < W; ++x)
          for (int c = 0; c < 3; ++c) {
            const std::uint8_t* p = s + 6 * x + 2 * c;
            d16[3 * x + c] = std::uint16_t(std::min<std::int64_t>(m, std::int64_t(p[0]) << 8 | p[1]));
          }
      } else if (!wide && m == 255) {  // the common case: RGB bytes to BGR, no clamping needed
        for (std::int32_t x = 0; x < W; ++x, s += 3, d += 3) {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
        }
      } else {
        // The remaining P6 cases: 8-bit samples are clamped to m but not scaled, and wide samples
        // go through sample16. Channel c lands at byte 2 - c, giving B, G, R order.
        for (std::int32_t x = 0; x < W; ++x)
          for (int c = 0; c < 3; ++c)
            d[3 * x + (2 - c)] =
                wide ? sample16(s + 6 * x + 2 * c) : std::uint8_t(std::min<std::int64_t>(m, s[3 * x + c]));
      }
    } else if (kind == 1) {
      // A P1 row starts all white and each '1' clears its bit. Only '0' and '1' advance x, so
      // digits may run together ("0110") or be separated by any other byte.
      std::memset(d, 0xFF, std::size_t(out.RowLength()));
      for (std::int32_t x = 0; x < W;) {
        const int c = src.Next();
        if (c < 0) {
          ended = true;
          break;
        }
        if (c == '1')
          d[x >> 3] &= std::uint8_t(~(0x80 >> (x & 7)));
        if (c == '0' || c == '1')
          ++x;
      }
      if (W % 8)
        d[(W - 1) / 8] &= std::uint8_t(0xFF << (8 - W % 8));
    } else {
      // The row is prefilled white, so if the data ends mid-row, the pixels not yet read stay
      // white.
      std::memset(d, 0xFF, std::size_t(out.RowLength()));
      const int per = kind == 2 ? 1 : 3;
      for (std::int32_t x = 0; x < W && !ended; ++x)
        for (int c = 0; c < per && !ended; ++c) {
          const std::uint8_t v = scale(textSample(ended));
          if (per == 1)
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v;
          else
            d[3 * x + (2 - c)] = v;
        }
    }
    if (ended)
      break;
    progress.ReportRow(y + 1);
  }
  // A row cut short keeps the samples read; the rows after it are white.
  if (ended && y < H && (kind == 4 || kind == 5 || kind == 6))
    std::memset(out.RowPointer(y), 0xFF, std::size_t(out.RowLength()));
  // Rows after the stopping row become white. When nothing ended, y equals H and this loop does
  // nothing.
  for (std::int32_t r = y + 1; r < H; ++r) std::memset(out.RowPointer(r), 0xFF, std::size_t(out.RowLength()));
  out.RowPointer(0);
  // bitmap is non-null here, since the null case was refused at the top unless paramsOnly, which
  // returned earlier.
  if (TVlStatus s = bitmap->AssignImage(out); !s)
    return s;
  // The image is assigned before Truncated is returned, so the caller still gets the rows that
  // were read.
  if (ended && y < H)
    return TVlStatus::Truncated("PNM data ends before the last row");
  return TVlStatus::Ok();
}
