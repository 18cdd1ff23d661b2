// Frames put together into a page: sizes that contradict each other are refused before
// anything is allocated, data beyond the announced rows is ignored, a page of unknown length
// stays within the size ceilings, and a short frame leaves the rest of the page white.
#include "devices/scan_assembler.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/limits.h"

namespace {

// Describes one frame; the frame is the last one unless `last` is given as false.
TVlFrameParams Frame(TVlFrameFormat f, int ppl, int bpl, int lines, int depth, bool last = true) {
  TVlFrameParams p;
  p.format = f;
  p.pixelsPerLine = ppl;
  p.bytesPerLine = bpl;
  p.lines = lines;
  p.depth = depth;
  p.lastFrame = last;
  return p;
}

struct BadFrame {
  const char* label;
  TVlFrameParams params;
  TVlStatusCode code;
};

TEST(ScanAssembler, FramesWhoseSizesDisagreeAreRefused) {
  // Each case is refused at BeginFrame, before any page is allocated. 100 RGB pixels at 8 bits
  // need 300 bytes, and at 16 bits they need 600. 9 one-bit pixels need 2 bytes. Depth 4 reports
  // unsupported, not bad data, and a 2^20-square page reports limitExceeded.
  const BadFrame cases[] = {
      {"bytes per line below the pixels' need", Frame(TVlFrameFormat::rgb, 100, 299, 10, 8), TVlStatusCode::badData},
      {"16-bit colour rows need six bytes a pixel", Frame(TVlFrameFormat::rgb, 100, 300, 10, 16),
       TVlStatusCode::badData},
      {"lineart rows need whole bytes", Frame(TVlFrameFormat::gray, 9, 1, 10, 1), TVlStatusCode::badData},
      {"bytes per line far beyond the pixels", Frame(TVlFrameFormat::gray, 10, 1 << 30, 10, 8), TVlStatusCode::badData},
      {"negative bytes per line", Frame(TVlFrameFormat::gray, 10, -4, 10, 8), TVlStatusCode::badData},
      {"no pixels", Frame(TVlFrameFormat::gray, 0, 0, 10, 8), TVlStatusCode::badData},
      {"no lines", Frame(TVlFrameFormat::gray, 10, 10, 0, 8), TVlStatusCode::badData},
      {"depth 4", Frame(TVlFrameFormat::gray, 10, 5, 10, 4), TVlStatusCode::unsupported},
      {"image beyond the ceilings", Frame(TVlFrameFormat::gray, 1 << 20, 1 << 20, 1 << 20, 8),
       TVlStatusCode::limitExceeded},
  };
  for (const BadFrame& c : cases) {
    TVlScanAssembler a;
    EXPECT_EQ(a.BeginFrame(c.params).code, c.code) << c.label;
  }
  // Padding at the end of a row is fine.
  TVlScanAssembler padded;
  // 304 bytes for the 300 that 100 RGB pixels need is accepted as row padding.
  EXPECT_TRUE(padded.BeginFrame(Frame(TVlFrameFormat::rgb, 100, 304, 10, 8)).ok());
}

TEST(ScanAssembler, LaterThreePassFramesMustMatchTheFirst) {
  // In three-pass scanning the first single-channel frame fixes the width, lines and depth. Each
  // later frame must match all three and carry one channel; an RGB frame after a red frame is
  // refused.
  const TVlFrameParams red = Frame(TVlFrameFormat::red, 4, 4, 2, 8, false);
  const struct {
    const char* label;
    TVlFrameParams next;
  } cases[] = {
      {"wider", Frame(TVlFrameFormat::green, 5, 5, 2, 8, false)},
      {"longer", Frame(TVlFrameFormat::green, 4, 4, 3, 8, false)},
      {"deeper", Frame(TVlFrameFormat::green, 4, 8, 2, 16, false)},
      {"not one channel", Frame(TVlFrameFormat::rgb, 4, 12, 2, 8)},
  };
  // Eight bytes are the red frame's two rows of four bytes.
  const std::vector<std::uint8_t> rows(8, 7);
  for (const auto& c : cases) {
    TVlScanAssembler a;
    ASSERT_TRUE(a.BeginFrame(red).ok());
    ASSERT_TRUE(a.Feed(rows.data(), rows.size()).ok());
    ASSERT_TRUE(a.EndFrame().ok());
    EXPECT_EQ(a.BeginFrame(c.next).code, TVlStatusCode::badData) << c.label;
  }
}

TEST(ScanAssembler, RowsBeyondTheAnnouncedOnesAreIgnoredAndShortFramesLeaveWhite) {
  TVlScanAssembler a;
  // Three gray pixels per row, with four bytes per line (one byte of padding).
  ASSERT_TRUE(a.BeginFrame(Frame(TVlFrameFormat::gray, 3, 4, 2, 8)).ok());
  const std::vector<std::uint8_t> data(4 * 50, 0);  // 50 black rows for a page of 2
  // Feeding 50 rows to a page announced as 2 rows still succeeds; the rows past the second are
  // dropped, and the finished page is 2 high.
  ASSERT_TRUE(a.Feed(data.data(), data.size()).ok());
  ASSERT_TRUE(a.EndFrame().ok());
  TVlBitmap image;
  TIOParamsVals params;
  ASSERT_TRUE(a.Finish(image, params).ok());
  EXPECT_EQ(image.Height(), 2);

  TVlScanAssembler shortFrame;
  ASSERT_TRUE(shortFrame.BeginFrame(Frame(TVlFrameFormat::gray, 3, 4, 3, 8)).ok());
  // Six bytes are row 0 whole plus two bytes of row 1. Only the complete row is kept, so row 1 and
  // row 2 stay white (255). Byte 8 of row 2 lies in its third pixel.
  ASSERT_TRUE(shortFrame.Feed(data.data(), 6).ok());  // one row and a half
  ASSERT_TRUE(shortFrame.EndFrame().ok());
  ASSERT_TRUE(shortFrame.Finish(image, params).ok());
  ASSERT_EQ(image.Height(), 3);
  EXPECT_EQ(image.RowPointer(0)[0], 0);
  EXPECT_EQ(image.RowPointer(1)[0], 255);
  EXPECT_EQ(image.RowPointer(2)[8], 255);
}

TEST(ScanAssembler, UnknownLengthGrowsWithinTheCeilings) {
  TVlScanAssembler a;
  // A lines value of −1 means the length is unknown. The 12 bytes arrive as 5 and 7, splitting the
  // first 6-byte row, and are joined into 2 rows.
  ASSERT_TRUE(a.BeginFrame(Frame(TVlFrameFormat::rgb, 2, 6, -1, 8)).ok());
  const std::uint8_t rows[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_TRUE(a.Feed(rows, 5).ok());
  ASSERT_TRUE(a.Feed(rows + 5, 7).ok());
  // With no known length there is nothing to measure progress against, so Percent stays 0.
  EXPECT_EQ(a.Percent(), 0);
  ASSERT_TRUE(a.EndFrame().ok());
  TVlBitmap image;
  TIOParamsVals params;
  ASSERT_TRUE(a.Finish(image, params).ok());
  ASSERT_EQ(image.Height(), 2);
  EXPECT_EQ(params.height, 2);
  EXPECT_EQ(params.samplesPerPixel, 3);
  const std::uint8_t* r1 = image.RowPointer(1);
  // The page stores pixels blue first: the fed row 7, 8, 9 reads back as 9 at byte 0 and 7 at byte
  // 2.
  EXPECT_EQ(r1[0], 9);  // blue
  EXPECT_EQ(r1[2], 7);  // red

  TVlSizeLimits small;
  small.maxPixels = 100;
  TVlScopedSizeLimits limits(small);
  TVlScanAssembler endless;
  ASSERT_TRUE(endless.BeginFrame(Frame(TVlFrameFormat::gray, 10, 10, -1, 8)).ok());
  const std::vector<std::uint8_t> data(10 * 20, 128);
  // With the pixel ceiling lowered to 100, twenty 10-pixel rows (200 pixels) make Feed fail with
  // limitExceeded as the page grows.
  EXPECT_EQ(endless.Feed(data.data(), data.size()).code, TVlStatusCode::limitExceeded);

  TVlScanAssembler empty;
  ASSERT_TRUE(empty.BeginFrame(Frame(TVlFrameFormat::gray, 10, 10, -1, 8)).ok());
  ASSERT_TRUE(empty.EndFrame().ok());
  // A frame of unknown length that received no rows cannot become a page.
  EXPECT_FALSE(empty.Finish(image, params).ok());
}

TEST(ScanAssembler, PageIsHandedOverOnlyAfterItsLastFrame) {
  TVlScanAssembler a;
  ASSERT_TRUE(a.BeginFrame(Frame(TVlFrameFormat::red, 1, 1, 1, 8, false)).ok());
  const std::uint8_t v = 200;
  ASSERT_TRUE(a.Feed(&v, 1).ok());
  ASSERT_TRUE(a.EndFrame().ok());
  TVlBitmap image;
  TIOParamsVals params;
  // After a red frame marked not last, Finish reports truncated, and progress is one pass of
  // three: 33 %.
  EXPECT_EQ(a.Finish(image, params).code, TVlStatusCode::truncated);
  EXPECT_EQ(a.Percent(), 33);
  TVlScanAssembler single;
  ASSERT_TRUE(single.BeginFrame(Frame(TVlFrameFormat::gray, 1, 1, 1, 8, false)).ok());
  // A gray frame marked not last is refused at EndFrame.
  EXPECT_FALSE(single.EndFrame().ok());  // a gray frame cannot be followed by more
}

}  // namespace
