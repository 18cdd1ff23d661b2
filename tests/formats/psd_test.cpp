// PSD reading: every colour mode and depth of the composite image, raw and PackBits, the
// resources, and clean refusals of damaged files; the public files against a peer's decoding.
#include "imaging/formats/psd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "imaging/formats/jpeg.h"
#include "imaging/limits.h"
#include "test_paths.h"
#include "test_streams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low 16 bits of v high byte first, as PSD stores them: 0x1234 gives 0x12 then 0x34.
void Be16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v >> 8)), b.push_back(std::uint8_t(v));
}
// Big-endian 32-bit value as two 16-bit halves, high half first: 0x01020304 gives 01 02 03 04.
void Be32(Bytes& b, std::uint32_t v) {
  Be16(b, v >> 16), Be16(b, v & 0xFFFF);
}

// Builds one image-resource block: signature, id, a zero-length name plus its pad byte, the 32-bit
// size, then the data. A pad byte follows odd-sized data so the next block starts on an even
// offset, so the five-byte XMP block below takes six bytes of data.
Bytes Resource(std::uint16_t id, const Bytes& data) {
  Bytes b = {'8', 'B', 'I', 'M'};
  Be16(b, id);
  b.push_back(0), b.push_back(0);  // empty name, padded
  Be32(b, std::uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1)
    b.push_back(0);
  return b;
}

// Describes a synthetic file for Psd(): by default three 8-bit channels in mode 3 (RGB), 3 by 2
// pixels, raw samples.
struct PsdSpec {
  std::uint16_t channels = 3, depth = 8, mode = 3;
  std::uint32_t w = 3, h = 2;
  Bytes colourData, resources;
  std::uint16_t compression = 0;
  // Sample of channel c at (x, y) (16-bit depths use all 16 bits; 1-bit: the packed byte i).
  std::function<std::uint32_t(int c, int x, int y)> sample = [](int c, int x, int y) {
    // Small enough to fit a byte for every default size: at (2, 1) channel 2 gives 27.
    return std::uint32_t(10 * c + 3 * x + y);
  };
};

// Bytes per row of one channel, rounding bits up: width 10 at depth 1 gives 2, width 3 at depth 16
// gives 6.
std::int64_t RowBytes(const PsdSpec& s) {
  return (std::int64_t(s.w) * s.depth + 7) / 8;
}

// One row of one channel. At depth 1 the sample function is called with the byte index rather than
// x, so it supplies packed bytes; at depth 16 each value is written big-endian; at depth 8 only
// its low byte is kept.
Bytes Row(const PsdSpec& s, int c, int y) {
  Bytes r;
  const std::int64_t n = RowBytes(s);
  for (std::int64_t i = 0; s.depth == 1 && i < n; ++i) r.push_back(std::uint8_t(s.sample(c, int(i), y)));
  for (std::uint32_t x = 0; s.depth != 1 && x < s.w; ++x) {
    const std::uint32_t v = s.sample(c, int(x), y);
    if (s.depth == 16)
      Be16(r, v);
    else
      r.push_back(std::uint8_t(v));
  }
  return r;
}

// PackBits as literal packets of up to 128 bytes.
Bytes Pack(const Bytes& row) {
  Bytes out;
  // Only literal packets, never runs: a 130-byte row becomes header 127 with 128 bytes, then
  // header 1 with 2 bytes.
  for (size_t i = 0; i < row.size(); i += 128) {
    const size_t n = std::min<size_t>(128, row.size() - i);
    out.push_back(std::uint8_t(n - 1));
    out.insert(out.end(), row.begin() + std::ptrdiff_t(i), row.begin() + std::ptrdiff_t(i + n));
  }
  return out;
}

// Lays out a whole file in PSD order: signature, version 1, six reserved zero bytes, channels,
// height, width, depth, mode, the colour-mode data and resources each behind a 32-bit length, the
// layer section, then the composite image.
Bytes Psd(const PsdSpec& s) {
  Bytes b = {'8', 'B', 'P', 'S'};
  Be16(b, 1);
  b.insert(b.end(), 6, 0);
  Be16(b, s.channels);
  Be32(b, s.h);
  Be32(b, s.w);
  Be16(b, s.depth);
  Be16(b, s.mode);
  Be32(b, std::uint32_t(s.colourData.size()));
  b.insert(b.end(), s.colourData.begin(), s.colourData.end());
  Be32(b, std::uint32_t(s.resources.size()));
  b.insert(b.end(), s.resources.begin(), s.resources.end());
  Be32(b, 4);  // layer and mask information: 4 bytes of nothing
  Be32(b, 0);
  Be16(b, s.compression);
  std::vector<Bytes> rows;
  // Planar order: every row of channel 0, then every row of channel 1, and so on.
  for (int c = 0; c < s.channels; ++c)
    for (std::uint32_t y = 0; y < s.h; ++y)
      rows.push_back(s.compression == 1 ? Pack(Row(s, c, int(y))) : Row(s, c, int(y)));
  // With PackBits a table of 16-bit byte counts, one per channel row, precedes all row data, so a
  // 3-channel, 2-row image has six entries.
  if (s.compression == 1)
    for (const Bytes& r : rows) Be16(b, std::uint32_t(r.size()));
  for (const Bytes& r : rows) b.insert(b.end(), r.begin(), r.end());
  return b;
}

struct Result {
  TVlStatus status;
  bool aborted = false;
  TVlBitmap image;
  TIOParamsVals params;
};

// paramsOnly passes a null image so only the header and resources are read; native sets whether
// the reader may keep the file's own pixel format. The abort flag is copied out so tests can check
// that failures set it.
void Read(const Bytes& file, Result& r, bool native = true, bool paramsOnly = false) {
  TVlMemoryStream s(file.data(), std::int64_t(file.size()));
  std::atomic<bool> abort{false};
  ProgressRecord pr;
  pr.abortFlag = &abort;
  r.params.nativePixelFormat = native;
  r.status = VlSettle(pr, ReadPSD(s, paramsOnly ? nullptr : &r.image, r.params, pr, paramsOnly));
  r.aborted = abort;
}

// Returns the bytes of one pixel. For 1-bit images BitsPerPixel() / 8 is 0, so the offset becomes
// x / 8 and one byte is returned: the byte that holds the pixel.
Bytes Pixel(TVlBitmap& b, int x, int y) {
  const std::uint8_t* p = b.RowPointer(y) + std::int64_t(x) * b.BitsPerPixel() / 8;
  return Bytes(p, p + std::max(1, b.BitsPerPixel() / 8));
}

}  // namespace

TEST(PSD, ColourModesAndDepths) {
  // Expected bytes follow the native layout: 8-bit RGB lies blue, green, red; 16-bit samples are
  // low byte first; CMYK at 16 bits keeps only high bytes; Lab's a and b come back with their top
  // bit flipped; a missing RGB channel reads zero.
  struct Case {
    const char* name;
    std::uint16_t mode, depth, channels;
    TVlPixelFormat format;
    Bytes pixel21;  // the bytes of pixel (2, 1) in the native format
    int alpha21;    // -1: no alpha plane
  } cases[] = {
      // sample(c, x, y) = 10 c + 3 x + y: at (2, 1) channel 0 is 7, 1 is 17, 2 is 27, 3 is 37, 4 is 47.
      {"gray", 1, 8, 1, vl8g, {7}, -1},
      {"gray with alpha", 1, 8, 2, vl8g, {7}, 17},
      {"duotone", 8, 8, 1, vl8g, {7}, -1},
      {"gray 16-bit", 1, 16, 2, vl16g, {7, 0x70}, 0x71},
      {"RGB", 3, 8, 3, vl24RGB, {27, 17, 7}, -1},
      {"RGB with alpha", 3, 8, 4, vl24RGB, {27, 17, 7}, 37},
      {"RGB 16-bit", 3, 16, 4, vlRGB48, {7, 0x70, 17, 0x71, 27, 0x72}, 0x73},
      {"RGB lacking two channels", 3, 8, 1, vl24RGB, {0, 0, 7}, -1},
      {"CMYK", 4, 8, 5, vlCMYK, {7, 17, 27, 37}, 47},
      {"CMYK 16-bit", 4, 16, 4, vlCMYK, {0x70, 0x71, 0x72, 0x73}, -1},
      {"Lab", 9, 8, 3, vlCIELab, {7, 17 ^ 0x80, 27 ^ 0x80}, -1},
      {"Lab 16-bit", 9, 16, 4, vlCIELab, {0x70, 0x71 ^ 0x80, 0x72 ^ 0x80}, 0x73},
  };
  // Every case runs raw and PackBits, which must decode to the same pixels.
  for (std::uint16_t compression : {0, 1})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (compression ? " PackBits" : " raw"));
      PsdSpec s;
      s.mode = c.mode, s.depth = c.depth, s.channels = c.channels, s.compression = compression;
      // The high byte 0x70 + c tells which half a reader keeps: gray 16-bit at (2, 1) stored as 7,
      // 0x70 proves both bytes kept, CMYK 16-bit's 0x70 proves the high byte chosen.
      if (c.depth == 16)  // high byte 0x70 + c, low byte 10 c + 3 x + y
        s.sample = [](int ch, int x, int y) { return std::uint32_t((0x70 + ch) << 8 | (10 * ch + 3 * x + y)); };
      Result r;
      Read(Psd(s), r);
      ASSERT_TRUE(r.status.ok()) << DescribeStatus(r.status);
      ASSERT_EQ(r.image.PixelFormat(), c.format);
      EXPECT_EQ(r.image.Width(), 3);
      EXPECT_EQ(r.image.Height(), 2);
      EXPECT_EQ(Pixel(r.image, 2, 1), c.pixel21);
      EXPECT_EQ(r.image.HasAlpha(), c.alpha21 >= 0);
      if (c.alpha21 >= 0) {
        EXPECT_EQ(r.image.AlphaAt(2, 1), c.alpha21);
      }
      EXPECT_EQ(r.params.bitsPerSample, c.depth);
      EXPECT_EQ(r.params.samplesPerPixel, c.channels);
      // No resolution resource, so the resolution reads 96.
      EXPECT_EQ(r.params.dpiX, 96);
      // Without the native format everything is vl24RGB, alpha kept.
      Result rgb;
      Read(Psd(s), rgb, false);
      ASSERT_TRUE(rgb.status.ok());
      EXPECT_EQ(rgb.image.PixelFormat(), vl24RGB);
      EXPECT_EQ(rgb.image.HasAlpha(), c.alpha21 >= 0);
    }
}

TEST(PSD, BitmapIndexedAndResources) {
  // Bitmap mode, width 10: all 10 pixels of every row; a set bit in the file is black.
  PsdSpec bm;
  bm.mode = 0, bm.depth = 1, bm.channels = 1, bm.w = 10;
  // With width 10 each row has two bytes: byte 0 is 0x80, the bit of pixel 0; byte 1 is 0x40, the
  // second bit of the second byte, pixel 9.
  bm.sample = [](int, int i, int) { return i == 0 ? 0x80u : 0x40u; };  // pixel 0 black, pixel 9 black
  Result b;
  Read(Psd(bm), b, false);
  ASSERT_TRUE(b.status.ok()) << DescribeStatus(b.status);
  ASSERT_EQ(b.image.PixelFormat(), vl1g);
  EXPECT_EQ(b.image.PixelAsRGB(0, 0), (TVlRGB{0, 0, 0}));
  EXPECT_EQ(b.image.PixelAsRGB(1, 0), (TVlRGB{255, 255, 255}));
  EXPECT_EQ(b.image.PixelAsRGB(9, 1), (TVlRGB{0, 0, 0}));
  EXPECT_EQ(b.image.PixelAsRGB(8, 1), (TVlRGB{255, 255, 255}));

  // Indexed with its palette and transparency index 5; then without a palette: black.
  PsdSpec ix;
  ix.mode = 2, ix.channels = 1, ix.w = 4;
  // Index x + 4y, so (3, 1) holds 7. The colour data is 256 reds, then 256 greens, then 256 blues:
  // red i, green 255 - i, blue 7, so index 7 is (7, 248, 7).
  ix.sample = [](int, int x, int y) { return std::uint32_t(x + 4 * y); };
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 256; ++i) ix.colourData.push_back(std::uint8_t(k == 0 ? i : k == 1 ? 255 - i : 7));
  // Resource 1047 holds the transparent index as two bytes: index 5 is pixel (1, 1), the only one
  // with alpha 0.
  ix.resources = Resource(1047, {0, 5});
  Result i1;
  Read(Psd(ix), i1);
  ASSERT_TRUE(i1.status.ok()) << DescribeStatus(i1.status);
  ASSERT_EQ(i1.image.PixelFormat(), vl8p);
  EXPECT_EQ(i1.image.PixelAsRGB(3, 1), (TVlRGB{7, 255 - 7, 7}));
  ASSERT_TRUE(i1.image.HasAlpha());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(i1.image.AlphaAt(x, y), x + 4 * y == 5 ? 0 : 255) << x << "," << y;
  EXPECT_EQ(i1.params.colorMapCount, 256);
  // 100 bytes cannot be a 768-byte palette, so every index maps to black and no transparency is
  // set.
  ix.colourData.resize(100);  // not a palette: a zero palette
  ix.resources.clear();
  Result i2;
  Read(Psd(ix), i2);
  ASSERT_TRUE(i2.status.ok());
  EXPECT_EQ(i2.image.PixelAsRGB(3, 1), (TVlRGB{0, 0, 0}));
  EXPECT_FALSE(i2.image.HasAlpha());

  // Resolution, XMP, ICC, IPTC, and a short resolution block that is skipped.
  Bytes res;
  // Resolution block: 300 as 16.16 fixed point, unit 1 and a second unit field 2, then the same
  // for 150 vertically, 16 bytes in all.
  Be32(res, 300 << 16), Be16(res, 1), Be16(res, 2), Be32(res, 150u << 16), Be16(res, 1), Be16(res, 2);
  PsdSpec r;
  r.resources = Resource(1000, {});  // an empty block does not end the walk
  const Bytes resolution = Resource(1005, res);
  r.resources.insert(r.resources.end(), resolution.begin(), resolution.end());
  const Bytes xmp = {'<', 'x', '/', '>', '!'};
  const Bytes icc = {1, 2, 3, 4};
  const Bytes iptc = {0x1C, 2, 5, 0, 3, 'a', 'b', 'c'};
  for (const Bytes& block : {Resource(1060, xmp), Resource(1039, icc), Resource(1028, iptc)})
    r.resources.insert(r.resources.end(), block.begin(), block.end());
  Result m;
  Read(Psd(r), m, true, true);
  ASSERT_TRUE(m.status.ok()) << DescribeStatus(m.status);
  EXPECT_TRUE(m.image.IsEmpty());
  EXPECT_EQ(m.params.dpiX, 300);
  EXPECT_EQ(m.params.dpiY, 150);
  EXPECT_EQ(m.params.xmpPacket, "<x/>!");
  EXPECT_EQ(m.params.inputProfile().data, icc);
  ASSERT_EQ(m.params.iptcInfo.records.size(), 1u);
  EXPECT_EQ(m.params.iptcInfo.records[0].dataset, 5);
  // Eight bytes, shorter than the 16-byte block above, so resolution stays at 96 rather than
  // reading past it.
  r.resources = Resource(1005, Bytes(8, 0xFF));
  Result shortRes;
  Read(Psd(r), shortRes, true, true);
  ASSERT_TRUE(shortRes.status.ok());
  EXPECT_EQ(shortRes.params.dpiX, 96);
}

// Resource 1036 holds a JPEG behind 28 bytes of header, here zeros. With the thumbnail hint the 6
// by 5 JPEG is returned; without it the 3 by 2 composite.
TEST(PSD, ThumbnailHintTakesTheThumbnail) {
  TVlBitmap t(6, 5, vl24RGB);
  t.FillImage(double(VlColor(250, 250, 250)));
  TIOParamsVals jp;
  TVlMemoryStream jpeg;
  ProgressRecord wpr;
  ASSERT_TRUE(VlSettle(wpr, WriteJPEG(jpeg, t, jp, wpr)).ok());
  Bytes thumb(28, 0);
  thumb.insert(thumb.end(), jpeg.Data(), jpeg.Data() + jpeg.Size());
  PsdSpec s;
  s.resources = Resource(1036, thumb);
  Result r;
  r.params.SetThumbnailHint(true);
  Read(Psd(s), r);
  ASSERT_TRUE(r.status.ok()) << DescribeStatus(r.status);
  EXPECT_EQ(r.image.Width(), 6);
  EXPECT_EQ(r.image.Height(), 5);
  ASSERT_TRUE(r.params.exifThumbnail);
  Result full;
  Read(Psd(s), full);
  EXPECT_EQ(full.image.Width(), 3);
}

TEST(PSD, DamagedFilesFailCleanly) {
  PsdSpec big;
  big.compression = 1;
  const Bytes good = Psd(big);
  // A copy of the good PackBits file with v written over the bytes at offset at.
  auto patched = [&](size_t at, std::vector<std::uint8_t> v) {
    Bytes b = good;
    std::copy(v.begin(), v.end(), b.begin() + std::ptrdiff_t(at));
    return b;
  };
  // 26 header bytes, then the lengths of colour data, resources and layers, and the layer
  // section's four bytes, each section empty here, give 42.
  const size_t kComposite = 26 + 4 + 4 + 4 + 4;  // offset of the compression word
  // A PackBits row whose packets run past its row: cut at the row's end.
  Bytes overflow = good;
  // Past the compression word and the six 16-bit byte counts (3 channels by 2 rows) lies the first
  // row's packet header, which was 2 for its 3 bytes.
  overflow[kComposite + 2 + 2 * 6] = 0x7F;  // first row's literal packet claims 128 bytes
  Bytes rleTruncated = good;
  rleTruncated.resize(rleTruncated.size() - 10);
  PsdSpec raw;
  Bytes rawTruncated = Psd(raw);
  rawTruncated.resize(rawTruncated.size() - 2);
  struct Case {
    const char* name;
    Bytes file;
    TVlStatusCode code;
    bool image;
  } cases[] = {
      {"empty", {}, TVlStatusCode::truncated, false},
      {"signature", patched(0, {'8', 'B', 'P', 'T'}), TVlStatusCode::badData, false},
      {"large document", patched(4, {0, 2}), TVlStatusCode::unsupported, false},
      {"no channels", patched(12, {0, 0}), TVlStatusCode::badData, false},
      {"depth 32", patched(22, {0, 32}), TVlStatusCode::unsupported, false},
      {"depth 17", patched(22, {0, 17}), TVlStatusCode::badData, false},
      {"multichannel", patched(24, {0, 7}), TVlStatusCode::unsupported, false},
      {"zip compression", patched(kComposite, {0, 2}), TVlStatusCode::unsupported, false},
      {"colour data beyond the file", patched(26, {0x7F, 0, 0, 0}), TVlStatusCode::truncated, false},
      {"resources beyond the file", patched(30, {0x7F, 0, 0, 0}), TVlStatusCode::truncated, false},
      // 40000 x 40000 with a few bytes: the byte-count table does not fit in what is left.
      {"row table beyond the file", patched(14, {0, 0, 0x9C, 0x40, 0, 0, 0x9C, 0x40}), TVlStatusCode::truncated, false},
      // 1000000 x 1 with byte counts that fit: far more image than the data could describe.
      {"image far larger than its data", patched(14, {0, 0, 0, 1, 0, 0x0F, 0x42, 0x40}), TVlStatusCode::limitExceeded,
       false},
      {"PackBits packet past its row", overflow, TVlStatusCode::ok, true},
      {"PackBits data cut short", rleTruncated, TVlStatusCode::truncated, true},
      {"raw data cut short", rawTruncated, TVlStatusCode::truncated, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r;
    Read(c.file, r);
    EXPECT_EQ(r.status.code, c.code) << DescribeStatus(r.status);
    // The abort flag is set exactly when reading fails.
    EXPECT_EQ(r.aborted, c.code != TVlStatusCode::ok);
    EXPECT_EQ(!r.image.IsEmpty(), c.image);
  }
  // Cut raw data: the red and green planes are whole, the blue one loses its last row, which
  // is white; the rows before it keep their blue.
  Result r;
  Read(rawTruncated, r);
  // Pixel bytes are blue, green, red: at (2, 0) channel 2 gives 26, channel 1 16, channel 0 6. The
  // two cut bytes fall in blue's last row, whose 3 bytes then lack 2.
  EXPECT_EQ(Pixel(r.image, 2, 0), (Bytes{26, 16, 6}));
  EXPECT_EQ(Pixel(r.image, 2, 1), (Bytes{255, 255, 255}));
}

// ---------------------------------------------------------------------- the public corpus

namespace {

// The first interpreter that can import PIL, or empty if none can.
std::string PeerPython() {
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    const std::string cmd = std::string(py) + " -c 'import PIL' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0)
      return py;
  }
  return {};
}

struct PeerImage {
  bool refused = true;
  std::string source;
  std::int32_t w = 0, h = 0, channels = 0, bytes = 1;
  bool alpha = false;
  Bytes samples;
};

// Runs the fixture script on a file. Its output is the word image, the decoder's name, width,
// height, channels, bytes per sample, an alpha flag and the samples in hex; any failed step
// returns with refused still true.
PeerImage PeerDecode(const std::string& py, const std::filesystem::path& file, const std::filesystem::path& out) {
  PeerImage p;
  const std::string cmd = "PATH=/usr/bin:$PATH " + py + " " + FixturePath("psd/oracle_dump.py").string() + " '" +
                          file.string() + "' > '" + out.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0)
    return p;
  std::ifstream in(out);
  std::string word;
  in >> word;
  if (word != "image")
    return p;
  int alpha = 0;
  in >> p.source >> p.w >> p.h >> p.channels >> p.bytes >> alpha;
  p.alpha = alpha;
  std::string hex;
  in >> hex;
  // Two hex digits per byte.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    p.samples.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  p.refused = false;
  return p;
}

// Our image in the peer's form (see oracle_dump.py).
Bytes Canonical(TVlBitmap& b, const PeerImage& p) {
  // Converts our pixels into the peer's order: 16-bit samples, stored low byte first, are emitted
  // high byte first when the peer reports two bytes per sample, else as their high byte only;
  // Lab's flipped top bits are restored; alpha is 255 where we have none.
  Bytes v;
  for (std::int32_t y = 0; y < b.Height(); ++y)
    for (std::int32_t x = 0; x < b.Width(); ++x) {
      const Bytes px = Pixel(b, x, y);
      switch (b.PixelFormat()) {
        case vl1g:
          v.push_back(b.PixelAsRGB(x, y).r);
          break;
        case vl8g:
          v.push_back(px[0]);
          break;
        case vl16g:
          if (p.bytes == 2)
            v.push_back(px[1]);
          v.push_back(p.bytes == 2 ? px[0] : px[1]);
          break;
        case vl8p:
        case vl24RGB: {
          const TVlRGB c = b.PixelAsRGB(x, y);
          v.insert(v.end(), {c.r, c.g, c.b});
          break;
        }
        case vlRGB48:
          for (int k = 0; k < 3; ++k) {
            v.push_back(px[size_t(2 * k + 1)]);
            if (p.bytes == 2)
              v.push_back(px[size_t(2 * k)]);
          }
          break;
        case vlCMYK:
          v.insert(v.end(), px.begin(), px.begin() + 4);
          break;
        case vlCIELab:
          v.insert(v.end(), {px[0], std::uint8_t(px[1] ^ 0x80), std::uint8_t(px[2] ^ 0x80)});
          break;
        default:
          break;
      }
      if (p.alpha)
        v.push_back(b.HasAlpha() ? b.AlphaAt(x, y) : 255);
    }
  return v;
}

}  // namespace

TEST(PSD, PublicFilesMatchPillowOrImageMagick) {
  VL_REQUIRE_CORPUS("reference-suites/psd-tools");
  const std::string py = PeerPython();
  // The test also needs ImageMagick's convert, besides Pillow.
  if (py.empty() || std::system("command -v convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "Pillow (python3-pil) or ImageMagick not installed";
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"pillow", "reference-suites/psd-tools", "reference-suites/psd-tools/colormodes"})
    if (std::filesystem::is_directory(CorpusPath(dir)))
      for (const auto& e : std::filesystem::directory_iterator(CorpusPath(dir)))
        if (e.path().extension() == ".psd")
          files.push_back(e.path());
  // Sorted so the report lists files in a stable order.
  std::sort(files.begin(), files.end());
  TTempFolder tmp;
  int total = 0, exact = 0, bothRefuse = 0, weRefuse = 0;
  std::string report;
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    const Bytes bytes = ReadWholeFile(f);
    const PeerImage peer = PeerDecode(py, f, tmp / "out.txt");
    Result r;
    Read(bytes, r);
    ++total;
    // A file both sides refuse counts as agreement; one only the peers refuse is reported but not
    // failed.
    if (peer.refused) {
      if (!r.status.ok()) {
        ++bothRefuse;
        EXPECT_TRUE(r.aborted);
      }
      report += "  " + f.filename().string() + ": the peers refuse it; ours " + DescribeStatus(r.status) + "\n";
      continue;
    }
    // A file the peer reads but we refuse is reported, not failed, once the abort flag has been
    // checked.
    if (!r.status.ok()) {
      ++weRefuse;
      EXPECT_TRUE(r.aborted);
      report +=
          "  " + f.filename().string() + ": " + peer.source + " reads it; ours " + DescribeStatus(r.status) + "\n";
      continue;
    }
    ASSERT_EQ(r.image.Width(), peer.w);
    ASSERT_EQ(r.image.Height(), peer.h);
    const Bytes ours = Canonical(r.image, peer);
    ASSERT_EQ(ours.size(), peer.samples.size());
    std::int64_t wrong = 0;
    for (size_t i = 0; i < ours.size(); ++i) wrong += ours[i] != peer.samples[i];
    EXPECT_EQ(wrong, 0) << "against " << peer.source;
    exact += wrong == 0;
  }
  std::printf("[ PSD ] %d of %d files exact against the peers; %d refused by both; %d refused by us only:\n%s", exact,
              total, bothRefuse, weRefuse, report.c_str());
  // At least 16 files must match the peers exactly.
  EXPECT_GT(exact, 15);
}
