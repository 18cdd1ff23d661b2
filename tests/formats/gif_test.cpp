// GIF: the LZW coders, the reader on hand-built and damaged files, writer -> reader round trips,
// the animation canvas, and the public GIF corpus (the GIF test suite's frames, Pillow's GIFs
// against Pillow's own decoding).
#include "imaging/formats/gif.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <random>

#include "formats/gif_builder.h"
#include "imaging/formats/gif_lzw.h"
#include "imaging/formats/gif_writer.h"
#include "imaging/formats/png.h"
#include "imaging/limits.h"
#include "test_paths.h"
#include "test_streams.h"

namespace {

// ---------------------------------------------------------------------- helpers

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& idx, int w, int h, int codeSize, bool interlaced) {
  // Encodes into a memory stream; an encoder failure is recorded as a non-fatal expectation, and
  // whatever bytes were written are still returned.
  TVlMemoryStream m;
  EXPECT_TRUE(GIFLzwEncode(m, h, w, codeSize, idx.data(), interlaced));
  return m.Bytes();
}

// The codes of encoded data (code size byte and sub-blocks), read as a decoder reads them.
std::vector<int> Codes(const std::vector<std::uint8_t>& data) {
  // s is the code size byte. The clear code is 2^s, the end code is clear + 1, and the first free
  // code is clear + 2; s = 2 gives clear 4, end 5 and 3-bit codes.
  const int s = data[0], clear = 1 << s;
  std::vector<std::uint8_t> bytes;
  // Concatenates the sub-block payloads until a zero length byte is reached.
  for (std::size_t p = 1; p < data.size() && data[p] != 0; p += data[p] + 1)
    bytes.insert(bytes.end(), data.begin() + std::ptrdiff_t(p + 1), data.begin() + std::ptrdiff_t(p + 1 + data[p]));
  std::vector<int> codes;
  int width = s + 1, next = clear + 2;
  bool first = true;
  std::size_t bit = 0;
  // Reads codes least significant bit first and stops when fewer than `width` bits remain.
  while (bit + std::size_t(width) <= bytes.size() * 8) {
    int c = 0;
    for (int i = 0; i < width; ++i, ++bit) c |= ((bytes[bit / 8] >> (bit % 8)) & 1) << i;
    codes.push_back(c);
    if (c == clear + 1)
      break;
    if (c == clear) {
      width = s + 1, next = clear + 2, first = true;
      continue;
    }
    // Mirrors a decoder's table. The first code after a clear adds no entry; each later code adds
    // one, and the width grows when next reaches 2^width, capped at 12 bits and 4096 entries. With
    // s = 2 the width goes from 3 to 4 once next reaches 8.
    if (!first && next < 4096 && ++next == (1 << width) && width < 12)
      ++width;
    first = false;
  }
  return codes;
}

// Everything one Read call yields. alpha stays null unless the reader builds a mask, and frames
// receives the file's frame count.
struct Decoded {
  TVlStatus status;
  TVlBitmap image;
  TIOParamsVals params;
  std::unique_ptr<TVlMask> alpha;
  std::int32_t frames = 0;
  bool aborted = false;
};

// Uses a fresh abort flag on every call; VlSettle turns the reader's result into the final status,
// and aborted records whether the flag was raised. paramsOnly passes a null bitmap.
void Read(const std::vector<std::uint8_t>& bytes, Decoded& d, int frame = 0, bool native = false,
          bool paramsOnly = false) {
  TVlMemoryStream s(bytes.data(), std::int64_t(bytes.size()));
  std::atomic<bool> abort{false};
  ProgressRecord pr;
  pr.abortFlag = &abort;
  d.params.gifImageIndex = frame;
  d.params.nativePixelFormat = native;
  d.status = VlSettle(pr, ReadGIF(s, paramsOnly ? nullptr : &d.image, d.params, pr, paramsOnly, &d.alpha, &d.frames));
  d.aborted = abort;
}

// The aggregate is initialised blue first, so this helper takes red, green and blue and reverses
// them.
TVlRGB Rgb(int r, int g, int b) {
  return TVlRGB{std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)};
}

// Colour of every pixel of a bitmap (any format), with alpha from a mask or the plane.
std::vector<std::uint32_t> Pixels(TVlBitmap& b, const TVlMask* mask = nullptr) {
  std::vector<std::uint32_t> v;
  for (std::int32_t y = 0; y < b.Height(); ++y)
    for (std::int32_t x = 0; x < b.Width(); ++x) {
      const TVlRGB c = b.PixelAsRGB(x, y);
      std::uint32_t a = 255;
      if (mask)
        a = mask->RowPointer(y)[x];
      else if (b.HasAlpha())
        a = b.AlphaAt(x, y);
      // Any fully transparent pixel collapses to 0, so its colour never affects a comparison;
      // opaque red becomes 0xFFFF0000.
      v.push_back(a == 0 ? 0 : (a << 24 | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b));
    }
  return v;
}

// Produces n indices in runs of 1 to runMax equal values, deterministic for a given seed; the last
// run is cut at n, and runMax 1 forces no runs.
std::vector<std::uint8_t> RandomIndices(int n, int colours, unsigned seed, int runMax = 1) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v;
  while (int(v.size()) < n) {
    const std::uint8_t c = std::uint8_t(rng() % unsigned(colours));
    const int run = 1 + int(rng() % unsigned(runMax));
    for (int i = 0; i < run && int(v.size()) < n; ++i) v.push_back(c);
  }
  return v;
}

// A plain LZW coder as other writers make it: a string table, a clear code only at the start,
// and with `deferredClear` no clear when the table is full (the codes just stay 12 bits wide).
std::vector<std::uint8_t> ReferenceEncode(const std::vector<std::uint8_t>& idx, int s) {
  // The table maps a (prefix code, next index) pair to its code, so a run of input only grows the
  // prefix until a pair is missing.
  const int clear = 1 << s;
  std::map<std::pair<int, int>, int> table;
  int next = clear + 2, width = s + 1;
  std::vector<std::uint8_t> bytes;
  std::uint32_t acc = 0;
  int bits = 0;
  // Packs each code LSB-first at the current width and flushes whole bytes as they fill.
  auto put = [&](int code) {
    acc |= std::uint32_t(code) << bits;
    bits += width;
    while (bits >= 8) {
      bytes.push_back(std::uint8_t(acc));
      acc >>= 8, bits -= 8;
    }
  };
  put(clear);
  int prefix = idx[0];
  for (std::size_t i = 1; i < idx.size(); ++i) {
    auto it = table.find({prefix, idx[i]});
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    put(prefix);
    // Once 4096 entries exist, no entry is added and no clear is sent, so the codes stay 12 bits
    // wide.
    if (next < 4096) {
      table[{prefix, idx[i]}] = next++;
      // Widening when next exceeds 2^width, rather than when it equals it, keeps step with a
      // decoder that adds no entry for the first code and so runs one entry behind.
      if (next > (1 << width) && width < 12)
        ++width;
    }
    prefix = idx[i];
  }
  put(prefix);
  put(clear + 1);
  // Flushes the last partial byte, padded with zero bits.
  if (bits > 0)
    bytes.push_back(std::uint8_t(acc));
  std::vector<std::uint8_t> out{std::uint8_t(s)};
  // Splits the bytes into sub-blocks of at most 255; 600 bytes become blocks of 255, 255 and 90,
  // followed by the 0 terminator.
  for (std::size_t p = 0; p < bytes.size(); p += 255) {
    const std::size_t n = std::min<std::size_t>(255, bytes.size() - p);
    out.push_back(std::uint8_t(n));
    out.insert(out.end(), bytes.begin() + std::ptrdiff_t(p), bytes.begin() + std::ptrdiff_t(p + n));
  }
  out.push_back(0);
  return out;
}

// ---------------------------------------------------------------------- LZW

TEST(GifLzw, OnePixelWithCodeSizeOne) {
  // Code size 1 becomes 2: clear 4, the pixel, end 5, as 3-bit codes.
  const std::vector<std::uint8_t> px{1};
  // Byte 0 packs clear 4 into bits 0-2, pixel 1 into bits 3-5 and the low two bits of end code 5
  // into bits 6-7; the top bit of 5 spills into byte 1.
  EXPECT_EQ(Encode(px, 1, 1, 1, false), (std::vector<std::uint8_t>{2, 2, 4 | 1 << 3 | (5 & 3) << 6, 5 >> 2, 0}));
}

TEST(GifLzw, RunsUseTheCodesTheDecoderLearns) {
  // Ten equal pixels after the clear: the pixel, then runs of 2, 3 and 4 (base, base+1, base+2).
  const std::vector<std::uint8_t> px(10, 3);
  // After 3 the decoder learns code 6 as "3 3"; codes 6, 7 and 8 then give runs of 2, 3 and 4, so
  // 1 + 2 + 3 + 4 = 10 pixels before end code 5.
  EXPECT_EQ(Codes(Encode(px, 10, 1, 2, false)), (std::vector<int>{4, 3, 6, 7, 8, 5}));
}

TEST(GifLzw, NoRepetitionKeepsTheWidthSmall) {
  // Every pixel differs from its neighbour: plain codes with a clear now and then.
  for (int s : {2, 4, 8}) {
    std::vector<std::uint8_t> px(5000);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t((i * 7 + i / 3) % (1u << s));
    for (std::size_t i = 1; i < px.size(); ++i)
      if (px[i] == px[i - 1])
        px[i] = std::uint8_t((px[i] + 1) % (1u << s));
    const std::vector<std::uint8_t> data = Encode(px, 100, 50, s, false);
    // Widths: re-read with the largest code seen.
    int maxCode = 0;
    for (int c : Codes(data)) maxCode = std::max(maxCode, c);
    // A largest code below 2^(s+2) means the width never grows more than one bit past the starting
    // s + 1.
    EXPECT_LT(maxCode, 1 << (s + 2)) << s;
  }
}

TEST(GifLzw, RoundTrips) {
  const struct Case {
    int w, h, s, runMax;
    bool interlaced;
  } cases[] = {
      {1, 1, 2, 1, false},        {7, 3, 2, 1, false},         {9, 17, 3, 4, true},       {33, 9, 4, 40, false},
      {64, 64, 8, 1, false},      {64, 64, 8, 300, true},      {500, 40, 1, 2000, false}, {300, 300, 5, 9, true},
      {2000, 30, 8, 5000, false}, {31, 1000, 7, 30000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " s" << c.s << " run" << c.runMax);
    // Uses 2^s colours, with at least 2 when s = 1; the seed is derived from the size, so each
    // case is repeatable.
    const std::vector<std::uint8_t> px =
        RandomIndices(c.w * c.h, 1 << std::max(c.s, 1), unsigned(c.w * 31 + c.h), c.runMax);
    const std::vector<std::uint8_t> data = Encode(px, c.w, c.h, c.s, c.interlaced);
    // The 0xEE fill exposes any pixel the decoder fails to write.
    std::vector<std::uint8_t> out(px.size(), 0xEE);
    TVlMemoryStream m(data.data(), std::int64_t(data.size()));
    TVlStatus st;
    EXPECT_EQ(GIFLzwDecodeStatus(m, c.h, c.w, out.data(), c.interlaced, st), std::int64_t(px.size()));
    EXPECT_TRUE(st.ok());
    // The stream must end exactly after the terminating zero block.
    EXPECT_EQ(m.Position(), std::int64_t(data.size()));
    EXPECT_TRUE(out == px);
  }
}

TEST(GifLzw, DecodingEdgeCases) {
  // Code size 10: nothing decoded, the stream stays at the code size byte.
  {
    // An out-of-range code size: the decoder returns 0 and does not advance the stream.
    const std::vector<std::uint8_t> data{10, 1, 0, 0};
    TVlMemoryStream m(data.data(), 4);
    std::uint8_t out[4] = {};
    EXPECT_EQ(GIFLzwDecode(m, 2, 2, out, false), 0);
    EXPECT_EQ(m.Position(), 0);
  }
  // A code beyond the table (clear, 1, then 7 while the next free code is 6): decoding stops
  // with the pixel before it.
  {
    // After clear, code 1 adds no entry, so the next free code is 6; 6 itself would be the valid
    // self-referencing case, but 7 lies beyond the table.
    const std::vector<std::uint8_t> data{2, 2, 4 | 1 << 3 | (7 & 3) << 6, 7 >> 2, 0};
    TVlMemoryStream m(data.data(), 5);
    std::uint8_t out[4] = {};
    TVlStatus st;
    EXPECT_EQ(GIFLzwDecodeStatus(m, 2, 2, out, false, st), 1);
    EXPECT_EQ(st.code, TVlStatusCode::badData);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(m.Position(), 5);
  }
  // Data cut short: what was decoded is kept, the rest of the buffer is as it was.
  {
    const std::vector<std::uint8_t> px = RandomIndices(400, 16, 5);
    std::vector<std::uint8_t> data = Encode(px, 20, 20, 4, false);
    // Halving the data cuts it in the middle of a sub-block.
    data.resize(data.size() / 2);
    TVlMemoryStream m(data.data(), std::int64_t(data.size()));
    std::vector<std::uint8_t> out(400, 0xEE);
    TVlStatus st;
    const std::int64_t n = GIFLzwDecodeStatus(m, 20, 20, out.data(), false, st);
    EXPECT_EQ(st.code, TVlStatusCode::truncated);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 400);
    EXPECT_TRUE(std::equal(px.begin(), px.begin() + n, out.begin()));
    // The first pixel not decoded still holds the fill value.
    EXPECT_EQ(out[size_t(n)], 0xEE);
  }
}

TEST(GifLzw, FullTableWithoutClearGoesOn) {
  // Noise fills the 4096 entries long before the end; the writer sends no clear code and the
  // decoder carries on with the table as it is (deferred clear).
  const std::vector<std::uint8_t> px = RandomIndices(200 * 200, 256, 11);
  // 40000 random pixels in 256 colours fill all 4096 entries long before the end.
  const std::vector<std::uint8_t> data = ReferenceEncode(px, 8);
  std::vector<std::uint8_t> out(px.size(), 0);
  TVlMemoryStream m(data.data(), std::int64_t(data.size()));
  TVlStatus st;
  EXPECT_EQ(GIFLzwDecodeStatus(m, 200, 200, out.data(), false, st), std::int64_t(px.size()));
  EXPECT_TRUE(st.ok());
  EXPECT_TRUE(out == px);
}

// ---------------------------------------------------------------------- reader

const std::vector<TVlRGB> kFour{Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 255)};

TEST(GifReader, PixelFormatsAndTransparency) {
  TGifTestFrame f;
  // A 3x2 frame whose rows are indices 0 1 1 and 1 0 0.
  f.width = 3, f.height = 2, f.indices = {0, 1, 1, 1, 0, 0};
  // Black then white: vl1g (1 = white).
  {
    Decoded d;
    Read(BuildGif(3, 2, {Rgb(0, 0, 0), Rgb(255, 255, 255)}, 0, {f}), d);
    ASSERT_TRUE(d.status.ok()) << d.status.reason;
    EXPECT_EQ(d.image.PixelFormat(), vl1g);
    // vl1g packs pixels MSB first; row 0 is black, white, white, which is bits 011, or 0x60 under
    // the mask 0xE0.
    EXPECT_EQ(d.image.RowPointer(0)[0] & 0xE0, 0x60);
    EXPECT_EQ(d.params.bitsPerSample, 1);
    EXPECT_EQ(d.alpha, nullptr);
  }
  // White then black: vl24RGB; with nativePixelFormat vl8p.
  for (bool native : {false, true}) {
    Decoded d;
    // The same indices with the table order reversed: the test expects 24-bit RGB here, or the
    // palette kept as vl8p when the native format is asked for.
    Read(BuildGif(3, 2, {Rgb(255, 255, 255), Rgb(0, 0, 0)}, 0, {f}), d, 0, native);
    ASSERT_TRUE(d.status.ok());
    EXPECT_EQ(d.image.PixelFormat(), native ? vl8p : vl24RGB);
    EXPECT_EQ(d.image.PixelAsRGB(0, 0), Rgb(255, 255, 255));
    EXPECT_EQ(d.image.PixelAsRGB(1, 0), Rgb(0, 0, 0));
  }
  // A transparent index: exactly those pixels are 0 in the mask.
  {
    TGifTestFrame t = f;
    // The packed byte sets the transparency flag and disposal 2; index 1 is green in kFour, so the
    // mask is 0 at the three pixels with index 1.
    t.gce = true, t.gcePacked = 1 | 2 << 2, t.transparent = 1, t.delay = 7;
    Decoded d;
    Read(BuildGif(3, 2, kFour, 3, {t}), d);
    ASSERT_TRUE(d.status.ok());
    ASSERT_NE(d.alpha, nullptr);
    EXPECT_EQ(Pixels(d.image, d.alpha.get()),
              (std::vector<std::uint32_t>{0xFFFF0000, 0, 0, 0, 0xFFFF0000, 0xFFFF0000}));
    EXPECT_TRUE(d.params.gifTransparent);
    EXPECT_EQ(d.params.gifTransparentColor, Rgb(0, 255, 0));
    EXPECT_EQ(d.params.gifBackgroundColor, Rgb(255, 255, 255));
    EXPECT_EQ(d.params.gifDelayTime, 7);
    EXPECT_EQ(d.params.gifDisposal, 2);
  }
  // A graphic control extension without the transparency flag: no mask.
  {
    TGifTestFrame t = f;
    t.gce = true, t.transparent = 1;
    Decoded d;
    Read(BuildGif(3, 2, kFour, 0, {t}), d);
    EXPECT_EQ(d.alpha, nullptr);
  }
}

TEST(GifReader, FramesCommentsAndControlExtensions) {
  std::vector<TGifTestFrame> frames(3);
  for (int k = 0; k < 3; ++k) {
    frames[size_t(k)].width = 2, frames[size_t(k)].height = 1;
    frames[size_t(k)].indices = {std::uint8_t(k), std::uint8_t(k)};
    frames[size_t(k)].comments = {"c" + std::to_string(k)};
  }
  // Only frame 0 carries a control extension: delay 50, with the transparency flag set for index
  // 0.
  frames[0].gce = true, frames[0].delay = 50, frames[0].gcePacked = 1;
  const std::vector<std::uint8_t> file = BuildGif(2, 1, kFour, 0, frames);
  Decoded d;
  // Frame index 2 holds indices 2 2, which is blue in kFour.
  Read(file, d, 2);
  ASSERT_TRUE(d.status.ok());
  EXPECT_EQ(d.frames, 3);
  EXPECT_EQ(d.params.imageCount, 3);
  EXPECT_EQ(d.image.PixelAsRGB(0, 0), Rgb(0, 0, 255));
  EXPECT_EQ(d.params.gifComments, (std::vector<std::string>{"c0", "c1", "c2"}));
  // Frame 2 has no control extension of its own.
  EXPECT_EQ(d.params.gifDelayTime, 0);
  EXPECT_FALSE(d.params.gifTransparent);
  // Comments are collected also when only frame 0 is read; parameters only leave no image.
  Decoded p;
  Read(file, p, 0, false, true);
  EXPECT_EQ(p.params.gifComments.size(), 3u);
  EXPECT_EQ(p.params.gifDelayTime, 50);
  EXPECT_TRUE(p.image.IsEmpty());
  EXPECT_EQ(p.params.width, 2);
  // A frame beyond the last reads nothing and is no failure.
  Decoded past;
  Read(file, past, 7);
  EXPECT_TRUE(past.status.ok());
  EXPECT_FALSE(past.aborted);
  EXPECT_TRUE(past.image.IsEmpty());
  EXPECT_EQ(past.frames, 3);
  EXPECT_EQ(CountGIFFramesOfFile("/nonexistent/x.gif"), 0);
}

TEST(GifReader, OddTablesAndSizes) {
  // An index beyond the table's two entries reads black, as do the transparent and background
  // indices beyond it.
  {
    TGifTestFrame f;
    // The two-entry table gets no padding, since GifTestSizeCode(2) is 0; pixel index 3,
    // transparent index 9 and background index 200 all lie beyond it.
    f.width = 2, f.height = 1, f.indices = {3, 1}, f.gce = true, f.gcePacked = 1, f.transparent = 9;
    Decoded d;
    Read(BuildGif(2, 1, {Rgb(255, 0, 0), Rgb(0, 255, 0)}, 200, {f}), d);
    ASSERT_TRUE(d.status.ok());
    EXPECT_EQ(d.image.PixelAsRGB(0, 0), Rgb(0, 0, 0));
    EXPECT_EQ(d.image.PixelAsRGB(1, 0), Rgb(0, 255, 0));
    EXPECT_EQ(d.params.gifBackgroundColor, Rgb(0, 0, 0));
    EXPECT_EQ(d.params.gifTransparentColor, Rgb(0, 0, 0));
    EXPECT_EQ(d.alpha, nullptr);
  }
  // No colour table at all: black and white.
  {
    TGifTestFrame f;
    f.width = 2, f.height = 1, f.indices = {0, 1};
    Decoded d;
    // With an empty global table and no local table, the builder writes no table flag at all.
    Read(BuildGif(2, 1, {}, 0, {f}), d);
    ASSERT_TRUE(d.status.ok());
    EXPECT_EQ(d.image.PixelFormat(), vl1g);
    // Indices 0 and 1 become bits 01, which is 0x40 under the mask 0xC0.
    EXPECT_EQ(d.image.RowPointer(0)[0] & 0xC0, 0x40);
  }
  // A frame of width 0 is counted and skipped; the next one decodes.
  {
    TGifTestFrame empty;
    empty.width = 0, empty.height = 5;
    TGifTestFrame f;
    f.width = 2, f.height = 2, f.indices = {1, 1, 1, 1};
    const std::vector<std::uint8_t> file = BuildGif(2, 2, kFour, 0, {empty, f});
    Decoded d0, d1;
    Read(file, d0, 0);
    EXPECT_TRUE(d0.status.ok());
    EXPECT_TRUE(d0.image.IsEmpty());
    // The empty frame still counts, so the file reports 2 frames.
    EXPECT_EQ(d0.frames, 2);
    Read(file, d1, 1);
    ASSERT_TRUE(d1.status.ok());
    EXPECT_EQ(d1.image.PixelAsRGB(1, 1), Rgb(0, 255, 0));
  }
}

TEST(GifReader, DamagedFiles) {
  TGifTestFrame f;
  // A 40x40 noise image in 16 colours with code size 4.
  f.width = 40, f.height = 40, f.codeSize = 4;
  f.indices = RandomIndices(1600, 16, 3);
  std::vector<TVlRGB> table(16);
  for (int i = 0; i < 16; ++i) table[size_t(i)] = Rgb(i * 16, 0, 0);
  const std::vector<std::uint8_t> good = BuildGif(40, 40, table, 0, {f});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    TVlStatusCode code;
    bool rowsKept;  // the rows decoded before the data ended are in the image
  };
  std::vector<Case> cases = {
      {"not GIF", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0}, TVlStatusCode::badData, false},
      {"empty", {}, TVlStatusCode::badData, false},
      {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 13), TVlStatusCode::truncated, false},
      {"header and table only", std::vector<std::uint8_t>(good.begin(), good.begin() + 13 + 48),
       TVlStatusCode::truncated, false},
      {"cut in the data", std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)),
       TVlStatusCode::truncated, true},
      {"no trailer", std::vector<std::uint8_t>(good.begin(), good.end() - 1), TVlStatusCode::ok, false},
  };
  // Image data whose code size is out of range cannot be decoded at all.
  {
    std::vector<std::uint8_t> bad = good;
    // The 10-byte image descriptor follows the table, so this byte is the frame's code size byte.
    bad[13 + 48 + 10] = 11;
    cases.push_back({"code size 11", bad, TVlStatusCode::badData, false});
  }
  // A frame that asks for far more pixels than its data could produce: refused before allocating.
  {
    TGifTestFrame huge;
    huge.width = 65535, huge.height = 65535;
    // Code size 2 and one 2-byte block whose 3-bit codes are 4, 1 and 5: clear, a single pixel,
    // end, which is nowhere near 65535 * 65535 pixels.
    huge.raw = {2, 2, 0x4C, 0x01, 0};
    cases.push_back({"huge frame", BuildGif(1, 1, kFour, 0, {huge}), TVlStatusCode::limitExceeded, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    Read(c.bytes, d);
    EXPECT_EQ(d.status.code, c.code) << d.status.reason;
    // Every non-ok status must leave the abort flag set, and an ok one must leave it clear.
    EXPECT_EQ(d.aborted, c.code != TVlStatusCode::ok);  // every failure raises the flag once settled
    if (c.rowsKept) {
      // Rows decoded so far are kept, the rest is white.
      ASSERT_EQ(d.image.Width(), 40);
      // The top-left pixel comes from the first decoded row; the bottom-right one was never
      // reached and keeps the white fill.
      EXPECT_EQ(d.image.PixelAsRGB(0, 0), table[f.indices[0]]);
      EXPECT_EQ(d.image.PixelAsRGB(39, 39), Rgb(255, 255, 255));
    }
  }
}

// ---------------------------------------------------------------------- writer

struct RoundTrip {
  const char* name;
  TVlPixelFormat format;
  int bitsPerSample;
  // Number of distinct colours drawn, not the size of any palette.
  int colours;  // distinct colours drawn
  bool interlaced;
  bool alpha;
  // When false, colours may shift, and only the share of far-off pixels is checked.
  bool exact;  // the colours come back exactly
};

// Draws a grey ramp for vl8g and random RGB colours otherwise; one generator supplies both the
// colours and the pixel choices, so each seed repeats exactly.
void Paint(TVlBitmap& b, const RoundTrip& c, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<TVlRGB> colours;
  for (int i = 0; i < c.colours; ++i)
    colours.push_back(c.format == vl8g ? Rgb(i * 255 / std::max(c.colours - 1, 1), i * 255 / std::max(c.colours - 1, 1),
                                             i * 255 / std::max(c.colours - 1, 1))
                                       : Rgb(int(rng() % 256), int(rng() % 256), int(rng() % 256)));
  if (c.format == vl8p)
    for (int i = 0; i < c.colours; ++i) b.SetPaletteColor(i, colours[size_t(i)]);
  for (std::int32_t y = 0; y < b.Height(); ++y) {
    std::uint8_t* r = b.RowPointer(y);
    for (std::int32_t x = 0; x < b.Width(); ++x) {
      const int k = int(rng() % unsigned(c.colours));
      const TVlRGB col = colours[size_t(k)];
      switch (c.format) {
        case vl1g:
          // One bit per pixel, MSB first; k is only ever 0 or 1 here, since these cases draw 2
          // colours.
          if (k)
            r[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
          else
            r[x >> 3] &= std::uint8_t(~(0x80 >> (x & 7)));
          break;
        case vl8p:
          r[x] = std::uint8_t(k);
          break;
        case vl8g:
          // For vl8g the three channels are equal, so red alone is the grey value.
          r[x] = col.r;
          break;
        default:
          r[3 * x] = col.b, r[3 * x + 1] = col.g, r[3 * x + 2] = col.r;
          break;
      }
    }
  }
  if (c.alpha)
    for (std::int32_t y = 0; y < b.Height(); ++y)
      for (std::int32_t x = 0; x < b.Width(); ++x) b.SetAlphaAt(x, y, (x + y) % 3 == 0 ? 0 : 255);
}

TEST(GifWriter, RoundTrips) {
  const RoundTrip cases[] = {
      {"1-bit", vl1g, 1, 2, false, false, true},
      {"1-bit interlaced", vl1g, 1, 2, true, false, true},
      {"gray 8-bit", vl8g, 8, 256, false, false, true},
      {"4-bit palette", vl8p, 4, 16, false, false, true},
      {"8-bit palette", vl8p, 8, 256, true, false, true},
      {"RGB 200 colours", vl24RGB, 8, 200, false, false, true},
      {"RGB 20 colours at 4 bits", vl24RGB, 4, 12, true, false, true},
      {"RGB many colours", vl24RGB, 8, 4000, false, false, false},
      {"RGB with alpha", vl24RGB, 8, 100, false, true, true},
      {"palette with alpha", vl8p, 8, 200, false, true, true},
      {"1-bit with alpha", vl1g, 1, 2, false, true, true},
      {"record says 16 bits", vl24RGB, 16, 50, false, false, true},
      {"record says 0 bits", vl1g, 0, 2, false, false, true},
  };
  for (const RoundTrip& c : cases) {
    // Widths 9 and 33 leave a partial byte at the end of each 1-bit row.
    for (int w : {1, 9, 33}) {
      SCOPED_TRACE(testing::Message() << c.name << " width " << w);
      TVlBitmap b;
      ASSERT_TRUE(b.AllocateImage(w, 13, c.format).ok());
      Paint(b, c, unsigned(w));
      TIOParamsVals p;
      p.bitsPerSample = c.bitsPerSample;
      p.gifInterlaced = c.interlaced;
      // The 300-character comment is expected back split at 255 characters, as 255 and 45.
      p.gifComments = {"made by a test", std::string(300, 'x')};
      p.gifDelayTime = 12;
      TVlMemoryStream out;
      std::atomic<bool> abort{false};
      ProgressRecord pr;
      pr.abortFlag = &abort;
      ASSERT_TRUE(VlSettle(pr, WriteGIF(out, b, p, pr)).ok());
      // The writer sets gifTransparent in the parameters when the bitmap has alpha.
      EXPECT_EQ(p.gifTransparent, c.alpha);
      Decoded d;
      Read(out.Bytes(), d);
      ASSERT_TRUE(d.status.ok()) << d.status.reason;
      ASSERT_EQ(d.image.Width(), w);
      ASSERT_EQ(d.image.Height(), 13);
      EXPECT_EQ(d.params.gifVersion, "GIF89a");
      EXPECT_EQ(d.params.gifInterlaced, c.interlaced);
      EXPECT_EQ(d.params.gifDelayTime, 12);
      EXPECT_EQ(d.params.gifComments,
                (std::vector<std::string>{"made by a test", std::string(255, 'x'), std::string(45, 'x')}));
      // The requested depth is clamped to 1..8, so 16 reads back as 8 and 0 as 1. One bit with
      // alpha reads back as 2, which makes room for a transparent index.
      const int bits = std::clamp(c.bitsPerSample, 1, 8);
      EXPECT_EQ(d.params.bitsPerSample, c.alpha && bits == 1 ? 2 : bits);
      if (c.format == vl1g && !c.alpha) {
        EXPECT_EQ(d.image.PixelFormat(), vl1g);
      }
      std::vector<std::uint32_t> want = Pixels(b), got = Pixels(d.image, d.alpha.get());
      if (c.exact) {
        EXPECT_TRUE(want == got);
      } else {
        int far = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
          const int dr = int((want[i] >> 16) & 255) - int((got[i] >> 16) & 255);
          const int dg = int((want[i] >> 8) & 255) - int((got[i] >> 8) & 255);
          const int db = int(want[i] & 255) - int(got[i] & 255);
          // A pixel counts as far off when its summed channel difference exceeds 120; fewer than
          // 10% may be.
          far += std::abs(dr) + std::abs(dg) + std::abs(db) > 120;
        }
        EXPECT_LT(far, int(want.size()) / 10);
      }
    }
  }
}

TEST(GifWriter, RefusesWhatGifCannotHold) {
  TVlBitmap b;
  // A width of 65536 does not fit GIF's 16-bit size field.
  ASSERT_TRUE(b.AllocateImage(65536, 1, vl1g).ok());
  TIOParamsVals p;
  TVlMemoryStream out;
  std::atomic<bool> abort{false};
  ProgressRecord pr;
  pr.abortFlag = &abort;
  EXPECT_EQ(VlSettle(pr, WriteGIF(out, b, p, pr)).code, TVlStatusCode::limitExceeded);
  EXPECT_TRUE(abort);
  // The refusal happens before a single byte is written.
  EXPECT_EQ(out.Size(), 0);
  // A stream that refuses writes fails the same way.
  TVlBitmap small(4, 4, vl24RGB);
  TLimitedStream limited(20);
  abort = false;
  EXPECT_EQ(VlSettle(pr, WriteGIF(limited, small, p, pr)).code, TVlStatusCode::ioError);
  EXPECT_TRUE(abort);
}

// ---------------------------------------------------------------------- canvas

TEST(GifCanvas, DisposalAndPositions) {
  // Screen 4x2: frame 0 fills it red; frame 1 (disposal 2) puts green at (1,0) 1x1; frame 2 puts
  // blue at (3,1), partly outside the screen (clipped).
  TGifTestFrame f0, f1, f2;
  f0.width = 4, f0.height = 2, f0.indices = std::vector<std::uint8_t>(8, 0);
  // Disposal 2 sits in bits 2-4; the transparency flag is not set.
  f1.left = 1, f1.width = 1, f1.height = 1, f1.indices = {1}, f1.gce = true, f1.gcePacked = 2 << 2;
  f2.left = 3, f2.top = 1, f2.width = 2, f2.height = 2, f2.indices = {2, 2, 2, 2};
  const std::vector<std::uint8_t> file = BuildGif(4, 2, kFour, 3, {f0, f1, f2});
  const std::uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF;
  const std::vector<std::uint32_t> want[3] = {
      {R, R, R, R, R, R, R, R}, {R, G, R, R, R, R, R, R}, {R, 0, R, R, R, R, R, B}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    TVlMemoryStream s(file.data(), std::int64_t(file.size()));
    TIOParamsVals p;
    p.SetImageIndex(k);
    std::atomic<bool> abort{false};
    ProgressRecord pr;
    pr.abortFlag = &abort;
    TVlBitmap b;
    std::unique_ptr<TVlMask> alpha;
    std::int32_t n = 0;
    // Composes the frames up to the requested index onto the screen and reports the total frame
    // count in n.
    ASSERT_TRUE(VlSettle(pr, ReadGIFComposed(s, &b, p, pr, false, alpha, n)).ok());
    EXPECT_EQ(n, 3);
    EXPECT_EQ(p.imageIndex, k);
    EXPECT_EQ(Pixels(b, alpha.get()), want[k]);
  }
}

TEST(GifCanvas, ScreenLargerThanTheFileCanFillIsRefused) {
  // Two 1x1 frames on a 40000 x 40000 screen (within the image ceilings) in a file of a few dozen bytes: the canvas is
  // refused before it is allocated; a screen the data can fill is fine.
  TGifTestFrame f;
  f.width = 1, f.height = 1, f.indices = {1};
  // 40000 per side is expected to be refused, and 300 per side to be accepted.
  for (int side : {40000, 300}) {
    SCOPED_TRACE(side);
    const std::vector<std::uint8_t> file = BuildGif(side, side, kFour, 0, {f, f});
    TVlMemoryStream s(file.data(), std::int64_t(file.size()));
    TIOParamsVals p;
    p.SetImageIndex(1);
    std::atomic<bool> abort{false};
    ProgressRecord pr;
    pr.abortFlag = &abort;
    TVlBitmap b;
    std::unique_ptr<TVlMask> alpha;
    std::int32_t n = 0;
    const TVlStatus st = VlSettle(pr, ReadGIFComposed(s, &b, p, pr, false, alpha, n));
    if (side > 1000) {
      EXPECT_EQ(st.code, TVlStatusCode::limitExceeded);
      EXPECT_TRUE(abort);
      EXPECT_TRUE(b.IsEmpty());
    } else {
      EXPECT_TRUE(st.ok());
      EXPECT_EQ(b.Width(), side);
      ASSERT_NE(alpha, nullptr);  // the screen outside the frames is transparent
      // The 1x1 frame covers only (0,0); (1,1) is screen that no frame reaches.
      EXPECT_EQ(alpha->RowPointer(0)[0], 255);
      EXPECT_EQ(alpha->RowPointer(1)[1], 0);
    }
  }
}

// ---------------------------------------------------------------------- corpus

bool DecodePng(const std::filesystem::path& p, TVlBitmap& b) {
  const std::vector<std::uint8_t> bytes = ReadWholeFile(p);
  TVlMemoryStream s(bytes.data(), std::int64_t(bytes.size()));
  TIOParamsVals params;
  std::atomic<bool> abort{false};
  ProgressRecord pr;
  pr.abortFlag = &abort;
  return VlSettle(pr, ReadPNG(s, &b, params, pr, false)).ok();
}

// Every frame as shown, as 0xAARRGGBB (0 where transparent).
std::vector<std::vector<std::uint32_t>> ComposedFrames(const std::filesystem::path& file, std::int32_t& w,
                                                       std::int32_t& h) {
  const std::vector<std::uint8_t> bytes = ReadWholeFile(file);
  std::vector<std::vector<std::uint32_t>> out;
  // n starts at 1 so the loop runs once; ReadGIFComposed then sets n to the file's frame count,
  // which extends the loop.
  std::int32_t n = 1;
  for (std::int32_t k = 0; k < n; ++k) {
    TVlMemoryStream s(bytes.data(), std::int64_t(bytes.size()));
    TIOParamsVals p;
    p.SetImageIndex(k);
    std::atomic<bool> abort{false};
    ProgressRecord pr;
    pr.abortFlag = &abort;
    TVlBitmap b;
    std::unique_ptr<TVlMask> alpha;
    // A failure with no image ends the walk, while a failure that still produced an image keeps
    // that frame.
    if (!VlSettle(pr, ReadGIFComposed(s, &b, p, pr, false, alpha, n)).ok() && b.IsEmpty())
      break;
    if (b.IsEmpty())
      continue;
    w = b.Width(), h = b.Height();
    out.push_back(Pixels(b, alpha.get()));
  }
  return out;
}

TEST(GifCorpus, TestSuiteFramesAsShown) {
  VL_REQUIRE_CORPUS("reference-suites/gif-test-suite/gifs");
  const std::filesystem::path dir = CorpusPath("reference-suites/gif-test-suite/gifs");
  int exact = 0, total = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".gif")
      continue;
    std::int32_t w = 0, h = 0;
    const auto frames = ComposedFrames(e.path(), w, h);
    for (std::size_t k = 0;; ++k) {
      // Reference frames are named <stem>-<k>.png in the frames folder; the first missing index
      // ends the walk.
      const std::filesystem::path png = dir / "frames" / (e.path().stem().string() + "-" + std::to_string(k) + ".png");
      if (!std::filesystem::exists(png))
        break;
      ++total;
      TVlBitmap ref;
      // A missing frame, an unreadable PNG or a size mismatch each count as a failure.
      if (k >= frames.size() || !DecodePng(png, ref) || ref.Width() != w || ref.Height() != h) {
        ADD_FAILURE() << png << " missing or of another size";
        continue;
      }
      const bool same = Pixels(ref) == frames[k];
      exact += same;
      EXPECT_TRUE(same) << png;
    }
  }
  std::printf("GIF test suite frames: exact %d/%d\n", exact, total);
  EXPECT_GT(total, 0);
}

TEST(GifCorpus, PillowGifsAgainstPillow) {
  VL_REQUIRE_CORPUS("pillow");
  // Skips the test when python3 cannot import PIL.
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-pil not installed";
  TTempFolder tmp;
  const std::filesystem::path dir = CorpusPath("pillow");
  int exact = 0, total = 0;
  std::vector<std::string> misses;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".gif")
      continue;
    ++total;
    // Pillow's frame 0 as RGBA (its own composition of the first frame).
    const std::filesystem::path raw = tmp / "frame.raw";
    // The Python one-liner writes "w h " followed by the raw RGBA bytes of frame 0.
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "im = im.convert('RGBA'); open(sys.argv[2], 'wb').write(b'%d %d ' % im.size + im.tobytes())\" '" +
        e.path().string() + "' '" + raw.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      misses.push_back(e.path().filename().string() + " (Pillow cannot read it)");
      continue;
    }
    const std::vector<std::uint8_t> ref = ReadWholeFile(raw);
    int pw = 0, ph = 0, consumed = 0;
    // %n records where the pixel bytes start, right after the two numbers and their trailing
    // space.
    if (std::sscanf(reinterpret_cast<const char*>(ref.data()), "%d %d %n", &pw, &ph, &consumed) < 2) {
      misses.push_back(e.path().filename().string());
      continue;
    }
    std::vector<std::uint32_t> want;
    // Converts RGBA to 0xAARRGGBB, with every zero-alpha pixel mapped to 0, the same form Pixels
    // produces.
    for (std::size_t i = std::size_t(consumed); i + 3 < ref.size(); i += 4)
      want.push_back(ref[i + 3] == 0 ? 0
                                     : std::uint32_t(ref[i + 3]) << 24 | std::uint32_t(ref[i]) << 16 |
                                           std::uint32_t(ref[i + 1]) << 8 | ref[i + 2]);
    const std::vector<std::uint8_t> bytes = ReadWholeFile(e.path());
    TVlMemoryStream s(bytes.data(), std::int64_t(bytes.size()));
    TIOParamsVals p;
    std::atomic<bool> abort{false};
    ProgressRecord pr;
    pr.abortFlag = &abort;
    TVlBitmap b;
    std::unique_ptr<TVlMask> alpha;
    std::int32_t n = 0;
    (void)VlSettle(pr, ReadGIFComposed(s, &b, p, pr, false, alpha, n));
    if (!b.IsEmpty() && b.Width() == pw && b.Height() == ph && Pixels(b, alpha.get()) == want)
      ++exact;
    else
      misses.push_back(e.path().filename().string());
  }
  std::printf("Pillow GIFs, frame 0 against Pillow: exact %d/%d\n", exact, total);
  for (const std::string& m : misses) std::printf("  differs: %s\n", m.c_str());
  EXPECT_GT(total, 0);
}

}  // namespace
