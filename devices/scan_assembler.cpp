/*
 * Checks each frame's parameters, then collects its bytes into a pending row buffer and converts
 * every complete row into the page. Lineart becomes inverted 1-bit rows; everything else becomes
 * blue, green, red bytes. Pages of known length are allocated at the first frame and written in
 * place. Pages of unknown length grow in a byte buffer one white row at a time and are copied into
 * the image at Finish. The first frame fixes format, size, depth and three-pass mode for the rest
 * of the page, so calls must run BeginFrame, Feed, EndFrame for each frame, then Finish.
 */
#include "devices/scan_assembler.h"

#include <algorithm>
#include <cstring>

#include "imaging/limits.h"

namespace {

int ChannelsOf(TVlFrameFormat f) {
  // Only interleaved RGB carries three samples per pixel; gray and single-channel frames carry
  // one.
  return f == TVlFrameFormat::rgb ? 3 : 1;
}

bool SingleChannel(TVlFrameFormat f) {
  return f == TVlFrameFormat::red || f == TVlFrameFormat::green || f == TVlFrameFormat::blue;
}

// Offset of a single-channel frame's channel in a blue, green, red pixel.
int ChannelOffset(TVlFrameFormat f) {
  // Called only for red, green or blue frames, so anything other than blue or green here is red,
  // at offset 2.
  return f == TVlFrameFormat::blue ? 0 : f == TVlFrameFormat::green ? 1 : 2;
}

// Sample `i` of a row as an 8-bit value.
inline std::uint8_t Sample(const std::uint8_t* row, std::int64_t i, int depth) {
  switch (depth) {
    case 1:
      // The first pixel is the high bit of a byte. For i = 9 the sample is in byte 1, shifted
      // right by 6.
      return (row[i >> 3] >> (7 - (i & 7))) & 1 ? 255 : 0;
    case 16: {
      std::uint16_t v;
      std::memcpy(&v, row + 2 * i, 2);  // host byte order
      // Only the high byte survives: 0x12AB becomes 0x12.
      return static_cast<std::uint8_t>(v >> 8);
    }
    default:
      return row[i];
  }
}

// White as a 24-bit colour, the fill value for vl24RGB pages. Lineart pages use 1.0 instead.
constexpr TVlColor kWhite = 0xFFFFFF;

}  // namespace

TVlStatus TVlScanAssembler::CheckFrame(const TVlFrameParams& p) const {
  // Relies on blue being the last enumerator, so any higher value is an unknown format.
  if (p.format > TVlFrameFormat::blue)
    return TVlStatus::Unsupported("frame format not handled");
  if (p.depth != 1 && p.depth != 8 && p.depth != 16)
    return TVlStatus::Unsupported("sample depth not handled (1, 8 or 16 bits)");
  if (p.pixelsPerLine < 1)
    return TVlStatus::BadData("frame without pixels per line");
  // -1 is the only negative value accepted, meaning the length is unknown.
  if (p.lines == 0 || p.lines < -1)
    return TVlStatus::BadData("frame without lines");
  // Bits per row; an overflow yields no value. For example, 100 RGB pixels at depth 16 are 4800
  // bits, which is 600 bytes needed.
  const auto bits = CheckedMul(p.pixelsPerLine, std::int64_t(ChannelsOf(p.format)) * p.depth);
  if (!bits)
    return TVlStatus::LimitExceeded("row too long");
  const std::int64_t needed = (*bits + 7) / 8;
  if (p.bytesPerLine < needed)
    return TVlStatus::BadData("bytes per line too few for the pixels per line");
  // Padding may reach the larger of the needed bytes and kMaxRowPadding. With 600 bytes needed,
  // bytesPerLine may be up to 600 + 4096 = 4696.
  if (p.bytesPerLine - needed > std::max<std::int64_t>(needed, kMaxRowPadding))
    return TVlStatus::BadData("bytes per line far beyond the pixels per line");
  VL_TRY(CheckBufferSize(p.bytesPerLine));
  if (started_) {
    // Further frames of a three-pass page: one channel each, same geometry as the first.
    if (!threePass_ || !SingleChannel(p.format))
      return TVlStatus::BadData("frame format does not continue the page");
    // Both frames must have known lengths, or both unknown; known lengths must match exactly.
    if (p.pixelsPerLine != width_ || p.depth != depth_ || (p.lines < 0) != unknownLength_ ||
        (!unknownLength_ && p.lines != height_))
      return TVlStatus::BadData("frame size differs from the page's first frame");
  }
  return TVlStatus::Ok();
}

TVlStatus TVlScanAssembler::BeginFrame(const TVlFrameParams& p) {
  if (complete_ || inFrame_)
    return TVlStatus::BadData("frame begun out of order");
  VL_TRY(CheckFrame(p));
  if (!started_) {
    // Lineart is gray at depth 1 only. One-bit colour or single-channel frames go to vl24RGB,
    // where each bit becomes 0 or 255.
    lineart_ = p.format == TVlFrameFormat::gray && p.depth == 1;
    threePass_ = SingleChannel(p.format);
    unknownLength_ = p.lines < 0;
    width_ = p.pixelsPerLine;
    height_ = unknownLength_ ? 0 : p.lines;
    depth_ = p.depth;
    const TVlPixelFormat fmt = lineart_ ? vl1g : vl24RGB;
    const auto rowLength = CheckedRowLength(width_, VlBitsPerPixel(fmt));
    if (!rowLength)
      return TVlStatus::LimitExceeded("row too long");
    rowLength_ = *rowLength;
    // An unknown length is checked for one row here. Every further row is checked as the page
    // grows in DestRow.
    VL_TRY(CheckImageSize(width_, unknownLength_ ? 1 : height_, VlBitsPerPixel(fmt)));
    if (!unknownLength_) {
      VL_TRY(image_.AllocateImage(width_, height_, fmt));
      // A three-pass page starts white, each frame setting one channel; a single frame's rows
      // are written whole, and what it leaves out is made white when it ends (EndFrame).
      if (threePass_)
        image_.FillImage(lineart_ ? 1.0 : double(kWhite));
    }
    started_ = true;
  }
  frame_ = p;
  // The pending row holds one whole source row, padding included, and is emptied at every frame
  // start.
  pending_.assign(static_cast<std::size_t>(p.bytesPerLine), 0);
  pendingFill_ = 0;
  row_ = 0;
  inFrame_ = true;
  return TVlStatus::Ok();
}

std::uint8_t* TVlScanAssembler::DestRow(std::int64_t y) {
  // The null result past the height does not occur through StoreRow, which drops those rows first.
  if (!unknownLength_)
    return y < height_ ? image_.RowPointer(static_cast<std::int32_t>(y)) : nullptr;
  if (y >= grownRows_) {
    // The page grows by one row, white, within the ceilings.
    if (!CheckImageSize(width_, y + 1, lineart_ ? 1 : 24).ok())
      return nullptr;
    // New bytes are 0xFF, which is white in both page formats: set bits in vl1g, full channels in
    // vl24RGB.
    grown_.resize(static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(rowLength_), 0xFF);
    grownRows_ = y + 1;
  }
  return grown_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowLength_);
}

TVlStatus TVlScanAssembler::StoreRow(const std::uint8_t* src) {
  // The row counter advances even for ignored rows, so RowsReceived also counts the surplus.
  const std::int64_t y = row_++;
  if (!unknownLength_ && y >= height_)
    return TVlStatus::Ok();  // beyond the announced rows: ignored
  std::uint8_t* dst = DestRow(y);
  if (!dst)
    return TVlStatus::LimitExceeded("page of unknown length grew beyond the size limits");
  const std::int64_t w = width_;
  if (lineart_) {
    const std::int64_t bytes = (w + 7) / 8;
    // Only the bytes the pixels need are copied, inverted so the scanner's black bits become clear
    // bits. Source padding is not copied.
    for (std::int64_t i = 0; i < bytes; ++i) dst[i] = static_cast<std::uint8_t>(~src[i]);
    return TVlStatus::Ok();
  }
  if (depth_ == 8) {
    // The common case, one byte a sample, in loops the compiler can widen (the pending row and
    // the image never overlap).
    std::uint8_t* __restrict d = dst;
    const std::uint8_t* __restrict s = src;
    switch (frame_.format) {
      case TVlFrameFormat::gray:
        for (std::int64_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
        return TVlStatus::Ok();
      case TVlFrameFormat::rgb:
        for (std::int64_t x = 0; x < w; ++x) {
          // The scanner sends red, green, blue; the page stores blue, green, red.
          d[3 * x] = s[3 * x + 2];
          d[3 * x + 1] = s[3 * x + 1];
          d[3 * x + 2] = s[3 * x];
        }
        return TVlStatus::Ok();
      default:
        break;
    }
  }
  switch (frame_.format) {
    case TVlFrameFormat::gray:
      for (std::int64_t x = 0; x < w; ++x) {
        const std::uint8_t v = Sample(src, x, depth_);
        dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = v;
      }
      break;
    case TVlFrameFormat::rgb:
      for (std::int64_t x = 0; x < w; ++x) {
        dst[3 * x + 2] = Sample(src, 3 * x, depth_);
        dst[3 * x + 1] = Sample(src, 3 * x + 1, depth_);
        dst[3 * x] = Sample(src, 3 * x + 2, depth_);
      }
      break;
    default: {
      const int c = ChannelOffset(frame_.format);
      // A single-channel frame writes one of the three bytes and leaves the others as the white
      // fill or an earlier frame set them.
      for (std::int64_t x = 0; x < w; ++x) dst[3 * x + c] = Sample(src, x, depth_);
      break;
    }
  }
  return TVlStatus::Ok();
}

TVlStatus TVlScanAssembler::Feed(const std::uint8_t* data, std::size_t size) {
  if (!inFrame_)
    return TVlStatus::BadData("data outside a frame");
  while (size > 0) {
    // Each step takes at most the room left in the current row, so one piece can finish a row and
    // start the next. With bytesPerLine 600, 500 bytes already held and a 250-byte piece, 100
    // bytes complete the row and 150 begin another.
    const std::size_t take = std::min(size, pending_.size() - pendingFill_);
    std::memcpy(pending_.data() + pendingFill_, data, take);
    pendingFill_ += take;
    data += take;
    size -= take;
    if (pendingFill_ == pending_.size()) {
      pendingFill_ = 0;
      // The fill count is reset before the row is stored. If storing fails, the remaining bytes of
      // the piece are not consumed.
      VL_TRY(StoreRow(pending_.data()));
    }
  }
  return TVlStatus::Ok();
}

TVlStatus TVlScanAssembler::EndFrame() {
  if (!inFrame_)
    return TVlStatus::BadData("frame ended out of order");
  inFrame_ = false;
  ++framesDone_;
  // Only a single frame of known length needs this: three-pass pages started white, and
  // unknown-length pages hold only the rows received. With height 100 and 80 rows received, rows
  // 80 to 99 are made white.
  if (!threePass_ && !unknownLength_ && row_ < height_)
    image_.FillArea(0, static_cast<std::int32_t>(row_), width_ - 1, height_ - 1, lineart_ ? 1.0 : double(kWhite));
  // Once complete_ is set, BeginFrame refuses further frames. A three-pass page whose third frame
  // is not marked last is refused here.
  if (frame_.lastFrame)
    complete_ = true;
  else if (!threePass_)
    return TVlStatus::BadData("single-frame page announced more frames");
  else if (framesDone_ >= 3)
    return TVlStatus::BadData("three-pass page with more than three frames");
  return TVlStatus::Ok();
}

TVlStatus TVlScanAssembler::Finish(TVlBitmap& image, TIOParamsVals& params) {
  if (!complete_)
    return TVlStatus::Truncated("page ended before its last frame");
  if (unknownLength_) {
    if (grownRows_ < 1)
      return TVlStatus::BadData("page of unknown length without rows");
    const TVlPixelFormat fmt = lineart_ ? vl1g : vl24RGB;
    // The image gets its final height now, the grown rows are copied in, and the grow buffer's
    // memory is released.
    VL_TRY(image_.AllocateImage(width_, static_cast<std::int32_t>(grownRows_), fmt));
    for (std::int64_t y = 0; y < grownRows_; ++y)
      std::memcpy(image_.RowPointer(static_cast<std::int32_t>(y)),
                  grown_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowLength_),
                  static_cast<std::size_t>(rowLength_));
    height_ = static_cast<std::int32_t>(grownRows_);
    grown_.clear();
    grown_.shrink_to_fit();
  }
  VL_TRY(image.TakeImage(image_));  // the rows were written in place: no copy
  params.width = width_;
  params.height = height_;
  params.bitsPerSample = lineart_ ? 1 : 8;
  // frame_ is the last frame's parameters. For a three-pass page that is a single-channel format,
  // which gives 3 samples.
  params.samplesPerPixel = lineart_ || frame_.format == TVlFrameFormat::gray ? 1 : 3;
  params.colorMap.clear();
  params.colorMapCount = 0;
  return TVlStatus::Ok();
}

int TVlScanAssembler::Percent() const {
  if (!started_ || unknownLength_ || height_ < 1)
    return 0;
  const int frames = threePass_ ? 3 : 1;
  // Rows of finished frames plus rows of the current one. For a three-pass page of height 1000,
  // one frame done and 500 rows into the next: 1500 of 3000, which is 50.
  const std::int64_t done =
      std::int64_t(framesDone_) * height_ + (inFrame_ ? std::min<std::int64_t>(row_, height_) : 0);
  return static_cast<int>(std::min<std::int64_t>(100, done * 100 / (std::int64_t(frames) * height_)));
}
