// TVlScanAssembler: turns the frames a scanner sends into one page image.
//
// A scanner delivers an image as one frame (gray or pixel-interleaved RGB) or as three frames
// (red, green and blue in any order, "three-pass"), each a run of rows of bytesPerLine bytes
// that arrive in pieces of any size. The assembler is told each frame's parameters
// (BeginFrame), fed its bytes (Feed), told where it ends (EndFrame), and finally hands the
// page over (Finish). It knows nothing about the scanner interface, so it is tested with
// made-up frames.
//
// Pixel formats of the page:
//   gray depth 1 (lineart)   vl1g; the scanner's set bit is black, ours is white: inverted
//   everything else          vl24RGB (blue, green, red); gray is copied into all three
//                            channels, 16-bit samples (host byte order) keep their high byte,
//                            1-bit colour samples become 0 or 255
// The parameter record gets 1 bit / 1 sample for lineart, 8 / 1 for gray and 8 / 3 for colour
// (whatever the scanner's depth: the page holds 8-bit samples).
//
// Sizes. Every frame is checked before anything is allocated: depth 1, 8 or 16; at least one
// pixel per line; bytesPerLine at least what pixelsPerLine needs and at most that plus a
// bounded padding; the image through the size ceilings of imaging/limits.h. Later frames of a
// three-pass image must have the first frame's width, height and depth. Bytes beyond the
// announced rows are ignored. lines = -1 means the length is not known: the page grows as
// rows arrive (each row through the ceilings) and gets its height at Finish. A frame that ends
// before its announced rows leaves the rest of the page white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/status.h"

enum class TVlFrameFormat : std::uint8_t { gray = 0, rgb = 1, red = 2, green = 3, blue = 4 };

// One frame's parameters, as the scanner reports them once the frame has started.
struct TVlFrameParams {
  TVlFrameFormat format = TVlFrameFormat::gray;
  bool lastFrame = true;
  std::int32_t bytesPerLine = 0;
  std::int32_t pixelsPerLine = 0;
  std::int32_t lines = 0;  // -1: not known in advance
  std::int32_t depth = 8;
};

class TVlScanAssembler {
 public:
  // The most padding accepted at the end of a row beyond what its pixels need: the larger of
  // this and the pixels' own bytes.
  static constexpr std::int32_t kMaxRowPadding = 4096;

  TVlScanAssembler() = default;
  TVlScanAssembler(const TVlScanAssembler&) = delete;
  TVlScanAssembler& operator=(const TVlScanAssembler&) = delete;

  // Starts a frame. The first frame of a page sets its size and format.
  TVlStatus BeginFrame(const TVlFrameParams& params);
  // The next `size` bytes of the current frame, in any piece size.
  TVlStatus Feed(const std::uint8_t* data, std::size_t size);
  // The current frame has ended (end of data). A partial last row is dropped.
  TVlStatus EndFrame();
  // True once the frame marked last has ended.
  bool Complete() const { return complete_; }
  // Hands the finished page over: the image (moved into `image`) and the general group of
  // `params` (size, bits per sample, samples per pixel; colour map cleared). Resolution is
  // the caller's. Fails before the last frame has ended or when no row arrived.
  TVlStatus Finish(TVlBitmap& image, TIOParamsVals& params);

  // Progress over all frames of the page, 0..100 (0 while the length is unknown).
  int Percent() const;
  // Rows of the current frame received so far.
  std::int64_t RowsReceived() const { return row_; }
  std::int32_t Width() const { return width_; }
  bool Lineart() const { return lineart_; }

 private:
  TVlStatus CheckFrame(const TVlFrameParams& p) const;
  TVlStatus StoreRow(const std::uint8_t* src);
  std::uint8_t* DestRow(std::int64_t y);

  bool started_ = false;  // the first frame has begun
  bool inFrame_ = false;
  bool complete_ = false;
  bool lineart_ = false;
  bool unknownLength_ = false;
  bool threePass_ = false;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;  // announced; 0 while unknown
  std::int32_t depth_ = 8;
  std::int32_t rowLength_ = 0;  // of the page's rows
  int framesDone_ = 0;
  TVlFrameParams frame_;
  std::vector<std::uint8_t> pending_;  // the row being received
  std::size_t pendingFill_ = 0;
  std::int64_t row_ = 0;        // rows of this frame received
  std::int64_t grownRows_ = 0;  // rows held in grown_ (unknown length)
  std::vector<std::uint8_t> grown_;
  TVlBitmap image_;
};
