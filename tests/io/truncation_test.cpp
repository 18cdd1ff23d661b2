// The truncation rule of the readers (imaging/io/codecs.h), the same for every format in the
// table: a valid file of each readable type, cut at a few points, is read through TVlIO. Every
// cut either fails with a reason (and an image left behind has the whole image's size: the rows
// decoded before the end, the rest as allocated), or succeeds with exactly the whole image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/io/filetypes.h"
#include "imaging/io/vlio.h"
#include "test_streams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kW = 40, kH = 32;

void Put16(Bytes& b, int v) {
  b.push_back(std::uint8_t(v)), b.push_back(std::uint8_t(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void PutBE16(Bytes& b, int v) {
  b.push_back(std::uint8_t(v >> 8)), b.push_back(std::uint8_t(v));
}
void PutBE32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// A picture that does not compress to almost nothing, so that every cut lands in pixel data
// for some cut points.
std::uint8_t Sample(int x, int y, int c) {
  return std::uint8_t((x * 37 + y * 91 + c * 53) ^ (x * y * 7));
}

// A file of the type written by its own writer.
Bytes Written(std::int32_t type) {
  TVlBitmap picture;
  EXPECT_TRUE(picture.AllocateImage(kW, kH, vl24RGB).ok());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) picture.RowPointer(y)[3 * x + c] = Sample(x, y, c);
  TVlIO io;
  io.SetTargetBitmap(&picture);
  TVlMemoryStream out;
  io.SaveImageStream(out, type);
  EXPECT_FALSE(io.aborting) << type << ": " << DescribeStatus(io.LastFailure());
  return Bytes(out.Data(), out.Data() + out.Size());
}

// An icon (type 1) or cursor (type 2) of one 32-bit image.
Bytes Icon(int type) {
  Bytes b;
  Put16(b, 0), Put16(b, type), Put16(b, 1);
  const std::uint32_t size = 40 + kW * kH * 4 + (kW + 31) / 32 * 4 * kH;
  b.push_back(std::uint8_t(kW)), b.push_back(std::uint8_t(kH)), b.push_back(0), b.push_back(0);
  Put16(b, 1), Put16(b, 32), Put32(b, size), Put32(b, 6 + 16);
  Put32(b, 40), Put32(b, kW), Put32(b, 2 * kH), Put16(b, 1), Put16(b, 32);
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      for (int c = 0; c < 3; ++c) b.push_back(Sample(x, y, c));
      b.push_back(255);
    }
  b.resize(b.size() + (kW + 31) / 32 * 4 * kH, 0);
  return b;
}

Bytes Wbmp() {
  Bytes b = {0, 0, std::uint8_t(kW), std::uint8_t(kH)};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < (kW + 7) / 8; ++x) b.push_back(Sample(x, y, 0));
  return b;
}

// An uncompressed RGB Photoshop file.
Bytes Psd() {
  Bytes b = {'8', 'B', 'P', 'S'};
  PutBE16(b, 1);
  b.resize(b.size() + 6, 0);
  PutBE16(b, 3), PutBE32(b, kH), PutBE32(b, kW), PutBE16(b, 8), PutBE16(b, 3);
  PutBE32(b, 0), PutBE32(b, 0), PutBE32(b, 0);
  PutBE16(b, 0);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) b.push_back(Sample(x, y, c));
  return b;
}

struct Read {
  bool failed = false;
  TVlStatus failure;
  TVlBitmap image;
};

void Load(const Bytes& file, std::size_t length, std::int32_t type, Read& r) {
  TVlIO io;
  io.SetTargetBitmap(&r.image);
  io.LoadImageBuffer(file.data(), std::int64_t(length), type);
  r.failed = io.aborting;
  r.failure = io.LastFailure();
}

TEST(Truncation, EveryReaderFailsOrGivesTheWholeImage) {
  const struct {
    std::int32_t type;
    Bytes file;
  } formats[] = {
      {vlftTIFF, Written(vlftTIFF)},
      {vlftGIF, Written(vlftGIF)},
      {vlftJPEG, Written(vlftJPEG)},
      {vlftPCX, Written(vlftPCX)},
      {vlftDCX, Written(vlftDCX)},
      {vlftBMP, Written(vlftBMP)},
      {vlftPNG, Written(vlftPNG)},
      {vlftTGA, Written(vlftTGA)},
      {vlftPNM, Written(vlftPNM)},
      {vlftJP2, Written(vlftJP2)},
      {vlftJ2K, Written(vlftJ2K)},
      {vlftICO, Icon(1)},
      {vlftCUR, Icon(2)},
      {vlftWBMP, Wbmp()},
      {vlftPSD, Psd()},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(FileTypeById(f.type)->name);
    Read whole;
    Load(f.file, f.file.size(), f.type, whole);
    ASSERT_FALSE(whole.failed) << DescribeStatus(whole.failure);
    ASSERT_FALSE(whole.image.IsEmpty());
    const std::size_t n = f.file.size();
    for (const std::size_t cut : {std::size_t(0), n / 4, n / 2, 3 * n / 4, n - 1}) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(n));
      Read r;
      Load(f.file, cut, f.type, r);
      if (r.failed) {
        EXPECT_FALSE(r.failure.ok());
        EXPECT_STRNE(r.failure.reason, "");
        if (r.failure.code == TVlStatusCode::truncated && !r.image.IsEmpty()) {
          EXPECT_EQ(r.image.Width(), whole.image.Width());
          EXPECT_EQ(r.image.Height(), whole.image.Height());
        }
        continue;
      }
      // A read that succeeded gave the whole image.
      ASSERT_EQ(r.image.Width(), whole.image.Width());
      ASSERT_EQ(r.image.Height(), whole.image.Height());
      int differ = 0;
      for (int y = 0; y < r.image.Height(); ++y)
        for (int x = 0; x < r.image.Width(); ++x) differ += !(r.image.PixelAsRGB(x, y) == whole.image.PixelAsRGB(x, y));
      EXPECT_EQ(differ, 0);
    }
  }
}

}  // namespace
