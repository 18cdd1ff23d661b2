// GIF LZW coding (see gif_lzw.h).
#include "imaging/formats/gif_lzw.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxCodes = 4096;  // 12-bit codes
constexpr int kMaxWidth = 12;

// Walks the rows of an image in sending order (plain, or the four interlace passes).
class TRowWalker {
 public:
  // Interlaced walks begin with pass 0 (row 0, step 8); a height of 0 or less is done before any
  // row is given.
  TRowWalker(std::int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {
    step_ = interlaced ? 8 : 1;
    if (height_ <= 0)
      done_ = true;
  }
  bool Done() const { return done_; }
  std::int32_t Row() const { return row_; }
  void Next() {
    row_ += step_;
    // This is a loop because a later pass may also start beyond the last row. For height 3 the
    // order is 0, then 8 and pass 1's row 4 are both past the end, then 2, then pass 3 gives 1.
    while (row_ >= height_) {
      if (!interlaced_ || pass_ >= 3) {
        done_ = true;
        return;
      }
      ++pass_;
      static constexpr std::int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      row_ = kStart[pass_];
      step_ = kStep[pass_];
    }
  }

 private:
  std::int32_t height_;
  bool interlaced_;
  std::int32_t row_ = 0, step_ = 1;
  int pass_ = 0;
  bool done_ = false;
};

// ---------------------------------------------------------------------- encoder

class TGifEncoder {
 public:
  // The constructor mirrors the decoder. After count_ plain codes since a clear, the next free
  // code is 2^s + 1 + count_, so the width grows when count_ reaches 2^s - 1 (255 for s = 8). A
  // clear at 2^s - 2 codes keeps the width at s + 1. For s = 2 the clear comes at 9 codes, after
  // one widening at 3, so the width stays at most s + 2.
  TGifEncoder(TVlStream& s, int codeSize) : s_(s), size_(codeSize) {
    clear_ = 1 << size_;
    end_ = clear_ + 1;
    base_ = clear_ + 2;
    initWidth_ = size_ + 1;
    initBumpAt_ = clear_ - 1;
    initClearAt_ = initWidth_ <= 3 ? 9 : clear_ - 2;
    // This caps the codes between clears inside a run, so the decoder's next free code never
    // passes 4094 and its table is never full.
    maxCodes_ = 4093 - clear_;
    Reset();
  }

  void Start() { Send(clear_); }

  // An equal pixel only lengthens the pending run. A different pixel first flushes the run, then
  // starts a new run of 1.
  void Pixel(std::uint8_t c) {
    if (runLength_ > 0 && c != runPixel_)
      FlushRun();
    if (runLength_ > 0 && c == runPixel_) {
      ++runLength_;
    } else {
      runPixel_ = c;
      runLength_ = 1;
    }
  }

  // The end code goes at the current width. The partial byte is padded with zero bits, then the
  // last sub-block and the zero-length block that ends the image are written. The result is false
  // once any write failed.
  bool Finish() {
    if (runLength_ > 0)
      FlushRun();
    Send(end_);
    if (bits_ > 0) {
      Byte(std::uint8_t(acc_));
      acc_ = 0, bits_ = 0;
    }
    WriteBlock();
    const std::uint8_t zero = 0;
    if (!s_.WriteAll(&zero, 1))
      ok_ = false;
    return ok_;
  }

  bool Ok() const { return ok_; }

 private:
  // Puts a code into the bit accumulator at the current width (least significant bit first).
  void Send(int code) {
    // acc_ holds fewer than 8 bits between calls and a code has at most 12 bits, so at most 19
    // bits are ever pending.
    acc_ |= std::uint32_t(code) << bits_;
    bits_ += width_;
    while (bits_ >= 8) {
      Byte(std::uint8_t(acc_));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  void Byte(std::uint8_t b) {
    block_[blockLen_++] = b;
    if (blockLen_ == 255)
      WriteBlock();
  }
  void WriteBlock() {
    if (blockLen_ == 0)
      return;
    const std::uint8_t n = std::uint8_t(blockLen_);
    if (!s_.WriteAll(&n, 1) || !s_.WriteAll(block_, blockLen_))
      ok_ = false;
    blockLen_ = 0;
  }

  void Reset() {
    width_ = initWidth_;
    bumpAt_ = initBumpAt_;
    clearAt_ = initClearAt_;
    count_ = 0;
    tableMax_ = 0;
    justCleared_ = true;
  }
  void SendClear() {
    Send(clear_);
    Reset();
  }

  // A code the decoder adds a table entry for (every code but clear and end).
  void Plain(int code) {
    // The widening check comes after the code is sent, because the decoder reads this code at the
    // old width and only then adds its entry. For s = 8 the width is 9 until count 255, then 10
    // until 767.
    justCleared_ = false;
    Send(code);
    ++count_;
    if (count_ == bumpAt_) {
      bumpAt_ += 1 << width_;
      ++width_;
    }
    if (count_ == clearAt_)
      SendClear();
  }

  // Runs raise clearAt_ to maxCodes_ so the entries they build are not cleared mid-run. Afterwards
  // the usual limit returns, and a count already past it clears at once.
  void RestoreClearAt() {
    clearAt_ = initClearAt_;
    if (count_ >= clearAt_)
      SendClear();
  }

  // Codes needed to send n pixels of one value starting right after a clear: runs of 1, 2, 3 …
  // pixels, at most maxCodes_ codes between clears.
  std::int64_t T(std::int64_t n) const {
    const std::int64_t c = maxCodes_;
    const std::int64_t per = c * (c + 1) / 2;
    // Each cycle of c codes covers 1 + 2 + … + c pixels. The remainder r needs the smallest k with
    // k(k + 1) ≥ 2r; r = 10 gives k = 4 (1 + 2 + 3 + 4). Clear codes between cycles are not
    // counted.
    std::int64_t t = c * (n / per);
    const std::int64_t r = n % per;
    if (r > 0) {
      std::int64_t k = 1;
      while (k * k < 2 * r) ++k;  // start below the answer
      while (k > 1 && (k - 1) * k >= 2 * r) --k;
      while (k * (k + 1) < 2 * r) ++k;
      t += k;
    }
    return t;
  }

  // After a clear, code p sends one pixel. Each next code base_ + k - 2 is the entry the decoder
  // is about to define (prev plus its first index), so it sends k pixels of p. For n = 7 the codes
  // are p, base, base + 1 (1 + 2 + 3 pixels), then p for the last pixel. That still makes the
  // decoder add the 4-pixel entry, so tableMax_ ends at 4.
  void RunFromClear(std::int64_t n, std::uint8_t p) {
    clearAt_ = maxCodes_;
    tablePixel_ = p;
    int k = 1;
    while (n > 0) {
      if (k == 1) {
        tableMax_ = 1;
        Plain(p);
        n -= 1;
      } else if (n >= k) {
        tableMax_ = k;
        Plain(base_ + k - 2);
        n -= k;
      } else {
        ++tableMax_;
        Plain(n == 1 ? int(p) : base_ + int(n) - 2);
        n = 0;
      }
      // If Plain reached clearAt_ and sent a clear, count_ is 0 and the runs start again from a
      // single pixel.
      k = count_ == 0 ? 1 : k + 1;
    }
    RestoreClearAt();
  }

  void RunByClearOrRepetition(std::int64_t n, std::uint8_t p) {
    // This compares code counts: a clear plus T(n) codes against n single codes. For n = 10, 1 + 4
    // < 10, so a clear is sent. For n = 3, 1 + 2 is not less than 3, so p is repeated.
    if (1 + T(n) < n) {
      SendClear();
      RunFromClear(n, p);
    } else {
      for (std::int64_t i = 0; i < n; ++i) Plain(p);
    }
  }

  void RunWithTable(std::int64_t n, std::uint8_t p) {
    const int m = tableMax_;
    // The table holds runs of p up to m pixels at base_ + m - 2, so n costs n / m such codes plus
    // one for the rest. If that would pass maxCodes_, the codes stop there, Plain clears, and the
    // rest costs 1 + T(left).
    std::int64_t r = n / m, left = n % m, extra = left > 0 ? 1 : 0;
    if (count_ + r + extra > maxCodes_) {
      r = maxCodes_ - count_;
      left = n - r * m;
      extra = 1 + T(left);
    }
    if (1 + T(n) < r + extra) {
      SendClear();
      RunFromClear(n, p);
      return;
    }
    // When the last of the r codes brings count_ to maxCodes_, Plain clears and justCleared_ sends
    // the rest from a fresh table.
    clearAt_ = maxCodes_;
    for (std::int64_t i = 0; i < r; ++i) Plain(base_ + m - 2);
    if (left > 0) {
      if (justCleared_) {
        RunFromClear(left, p);  // restores clearAt itself
        return;
      }
      // Here left < m, so its run entry already exists; a single pixel goes as p itself.
      Plain(left == 1 ? int(p) : base_ + int(left) - 2);
    }
    RestoreClearAt();
  }

  void FlushRun() {
    const std::int64_t n = runLength_;
    const std::uint8_t p = runPixel_;
    runLength_ = 0;
    // A fresh table takes the run directly. A table whose runs are of another pixel, or no longer
    // than 1, gives no help, leaving a clear or repetition. Otherwise the table's runs of p are
    // reused.
    if (n == 1)
      Plain(p);
    else if (justCleared_)
      RunFromClear(n, p);
    else if (tableMax_ < 2 || tablePixel_ != p)
      RunByClearOrRepetition(n, p);
    else
      RunWithTable(n, p);
  }

  TVlStream& s_;
  int size_;
  int clear_ = 0, end_ = 0, base_ = 0;
  int initWidth_ = 0, width_ = 0;
  std::int64_t initBumpAt_ = 0, bumpAt_ = 0, initClearAt_ = 0, clearAt_ = 0, maxCodes_ = 0, count_ = 0;
  std::uint8_t runPixel_ = 0, tablePixel_ = 0;
  std::int64_t runLength_ = 0;
  // The longest run of tablePixel_ held in the decoder's table since the last clear; it is 0 right
  // after a clear.
  int tableMax_ = 0;
  bool justCleared_ = true;
  std::uint32_t acc_ = 0;
  int bits_ = 0;
  std::uint8_t block_[255] = {};
  int blockLen_ = 0;
  bool ok_ = true;
};

// ---------------------------------------------------------------------- decoder

// Stores indices in sending order, dropping what falls outside the image.
class TIndexSink {
 public:
  TIndexSink(std::uint8_t* buffer, std::int32_t width, std::int32_t height, bool interlaced)
      : buf_(buffer), width_(width), rows_(height, interlaced) {}
  bool Full() const { return rows_.Done(); }
  // Indices arriving after the last row are dropped, not stored or counted.
  void Put(std::uint8_t v) {
    if (rows_.Done())
      return;
    buf_[std::size_t(rows_.Row()) * std::size_t(width_) + std::size_t(x_)] = v;
    ++stored_;
    if (++x_ == width_) {
      x_ = 0;
      rows_.Next();
    }
  }
  std::int64_t Stored() const { return stored_; }

 private:
  std::uint8_t* buf_;
  std::int32_t width_;
  TRowWalker rows_;
  std::int32_t x_ = 0;
  std::int64_t stored_ = 0;
};

}  // namespace

std::int32_t GIFRowOfSentRow(std::int32_t k, std::int32_t height, bool interlaced) {
  if (!interlaced)
    return k;
  static constexpr std::int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    // Each pass holds ceil((height - start) / step) rows, and k is reduced by each pass's count
    // until it falls inside one. For height 10 the passes hold 2, 1, 2 and 5 rows, so k = 3 gives
    // row 2.
    const std::int32_t rows = kStart[pass] < height ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    if (k < rows)
      return kStart[pass] + k * kStep[pass];
    k -= rows;
  }
  // A k beyond the last sent row gives height.
  return height;
}

bool GIFLzwEncode(TVlStream& stream, std::int32_t height, std::int32_t width, std::int32_t codeSize,
                  const std::uint8_t* buffer, bool interlaced) {
  codeSize = std::clamp(codeSize, 2, 8);
  const std::uint8_t sizeByte = std::uint8_t(codeSize);
  if (!stream.WriteAll(&sizeByte, 1))
    return false;
  TGifEncoder enc(stream, codeSize);
  enc.Start();
  if (width > 0 && height > 0 && buffer) {
    // Each index is masked to codeSize bits, so a larger index is sent as its low bits.
    const std::uint8_t mask = std::uint8_t((1 << codeSize) - 1);
    // Rows are fed in sending order, and feeding stops once a write has failed.
    for (TRowWalker rows(height, interlaced); !rows.Done() && enc.Ok(); rows.Next()) {
      const std::uint8_t* row = buffer + std::size_t(rows.Row()) * std::size_t(width);
      for (std::int32_t x = 0; x < width; ++x) enc.Pixel(row[x] & mask);
    }
  }
  return enc.Finish();
}

std::int64_t GIFLzwDecode(TVlStream& stream, std::int32_t height, std::int32_t width, std::uint8_t* buffer,
                          bool interlaced) {
  TVlStatus ignored;
  return GIFLzwDecodeStatus(stream, height, width, buffer, interlaced, ignored);
}

std::int64_t GIFLzwDecodeStatus(TVlStream& stream, std::int32_t height, std::int32_t width, std::uint8_t* buffer,
                                bool interlaced, TVlStatus& status) {
  // The start is kept to put the stream back on a bad code size, or on a bad code before any
  // index.
  const std::int64_t start = stream.Position();
  std::uint8_t s = 0;
  if (stream.Read(&s, 1) != 1) {
    status = TVlStatus::Truncated("GIF image data missing");
    return 0;
  }
  if (s < 2 || s > 9) {
    stream.Seek(start);
    status = TVlStatus::BadData("GIF LZW code size out of range");
    return 0;
  }
  // All sub-blocks first (bounded by the stream's size).
  std::vector<std::uint8_t> data;
  // Reading stops at the zero-length block, at the end of the stream or at a short read, keeping
  // the bytes that did arrive.
  for (;;) {
    std::uint8_t n = 0;
    if (stream.Read(&n, 1) != 1)
      break;
    if (n == 0)
      break;
    const std::size_t at = data.size();
    data.resize(at + n);
    const std::int64_t got = stream.Read(data.data() + at, n);
    data.resize(at + std::size_t(std::max<std::int64_t>(got, 0)));
    if (got < n)
      break;
  }
  if (data.empty()) {
    status = TVlStatus::Truncated("GIF image data empty");
    return 0;
  }
  // The sub-blocks are consumed even when there is no buffer or the image is empty.
  if (width <= 0 || height <= 0 || !buffer) {
    status = TVlStatus::Ok();
    return 0;
  }

  // For s = 8: clear is 256, end 257, the first free code 258, and the width stays 9 until the
  // next free code reaches 512.
  const int clear = 1 << s, end = clear + 1;
  int width_ = s + 1, nextFree = clear + 2, limit = 1 << width_;
  std::uint16_t prefix[kMaxCodes];
  std::uint8_t suffix[kMaxCodes];
  std::uint8_t first[kMaxCodes];  // first index of each code's string
  std::uint8_t stack[kMaxCodes];
  // Only the literal codes are set up; entries from clear + 2 on are filled as they are defined.
  for (int i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = std::uint8_t(i);
    first[i] = std::uint8_t(i);
  }

  TIndexSink out(buffer, width, height, interlaced);
  std::size_t pos = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  // Bits are taken least significant first. The lambda returns false when the bytes run out before
  // a whole code, which leaves status truncated.
  auto readCode = [&](int& code) {
    while (bits < width_) {
      if (pos >= data.size())
        return false;
      acc |= std::uint32_t(data[pos++]) << bits;
      bits += 8;
    }
    code = int(acc & ((1u << width_) - 1));
    acc >>= width_;
    bits -= width_;
    return true;
  };
  auto emit = [&](int code) {
    int n = 0;
    // The walk follows prefixes back to a literal, collecting the string last index first, then
    // emits it reversed.
    for (int c = code; n < kMaxCodes; c = prefix[c]) {
      stack[n++] = suffix[c];
      if (c < clear)
        break;
    }
    while (n > 0) out.Put(stack[--n]);
  };

  // The status stays truncated unless an end code or a full image changes it.
  status = TVlStatus::Truncated("GIF image data ended early");
  int prev = -1;  // no previous code: the next one is output as a single index
  int code = 0;
  while (!out.Full() && readCode(code)) {
    if (code == clear) {
      width_ = s + 1;
      nextFree = clear + 2;
      limit = 1 << width_;
      prev = -1;
      continue;
    }
    if (code == end) {
      status = TVlStatus::Ok();
      break;
    }
    // The first code after a clear defines no entry and is output as a single index.
    if (prev < 0) {
      if (code >= clear)
        code = 0;  // a table code with no table yet reads as index 0
      out.Put(std::uint8_t(code));
      prev = code;
      continue;
    }
    std::uint8_t firstIndex;
    if (code < nextFree) {
      firstIndex = first[code];
      emit(code);
    } else if (code == nextFree && nextFree < kMaxCodes) {
      firstIndex = first[prev];
      emit(prev);
      out.Put(firstIndex);
    } else {
      status = TVlStatus::BadData("GIF LZW code beyond the table");
      break;
    }
    if (nextFree < kMaxCodes) {
      // With a full table the entries stay as they are until a clear code (deferred clear).
      prefix[nextFree] = std::uint16_t(prev);
      suffix[nextFree] = firstIndex;
      first[nextFree] = first[prev];
      ++nextFree;
      // At 12 bits the width no longer grows; nextFree then reaches 4096 and no more entries are
      // made.
      if (nextFree == limit && width_ < kMaxWidth) {
        ++width_;
        limit <<= 1;
      }
    }
    prev = code;
  }
  // A full image counts as complete without an end code, since the loop stops before reading
  // further.
  if (out.Full())
    status = TVlStatus::Ok();
  if (status.code == TVlStatusCode::badData && out.Stored() == 0)
    stream.Seek(start);
  return out.Stored();
}
