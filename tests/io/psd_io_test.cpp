// PSD files through the I/O layer: a load by content, a parameters read, and the on-demand page
// of the page store.
#include <gtest/gtest.h>

#include "imaging/io/filetypes.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlio.h"
#include "imaging/io/vlmio.h"
#include "test_paths.h"
#include "test_streams.h"

namespace {

// A 5 x 3 RGB file, raw, every pixel red 200, green 100, blue 50, at 150 dpi.
std::vector<std::uint8_t> MakePSD() {
  // Header bytes in order: signature, version 1, six reserved zeros, 3 channels, height 3, width
  // 5, depth 8, colour mode 3 (RGB).
  std::vector<std::uint8_t> b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 5, 0, 8, 0, 3};
  // Appends v big-endian, most significant byte first, so 28 becomes 0, 0, 0, 28.
  auto be32 = [&](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
  };
  be32(0);  // colour-mode data
  // One 8BIM resolution block (0x03ED) with an empty name and 16 data bytes, where each 16.16
  // fixed value 0,150,0,0 reads as 150 dpi.
  const std::vector<std::uint8_t> res = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0,   0, 0, 0, 16, 0, 150,
                                         0,   0,   0,   1,   0,    2,    0, 150, 0, 0, 0, 1,  0, 2};
  be32(std::uint32_t(res.size()));
  b.insert(b.end(), res.begin(), res.end());
  be32(0);                         // layers
  b.push_back(0), b.push_back(0);  // raw
  // Planar order: all 15 red samples, then all green, then all blue.
  for (std::uint8_t v : {200, 100, 50}) b.insert(b.end(), 15, v);
  return b;
}

}  // namespace

TEST(PsdIO, LoadsParametersAndPages) {
  TTempFolder dir;
  const std::string path = (dir / "doc.psd").string();
  WriteWholeFile(path, MakePSD());
  EXPECT_EQ(ImageCountOfFile(path), 1);

  TVlIO io;
  io.LoadImageFile(path);
  ASSERT_FALSE(io.aborting) << DescribeStatus(io.LastFailure());
  EXPECT_EQ(io.Params().fileType, vlftPSD);
  EXPECT_EQ(io.Target()->Width(), 5);
  // The last pixel, written in TVlRGB's field order, which lists blue first.
  EXPECT_EQ(io.Target()->PixelAsRGB(4, 2), (TVlRGB{50, 100, 200}));
  EXPECT_EQ(io.Params().dpiX, 150);

  TVlIO params;
  params.ReadFileParams(path);
  ASSERT_FALSE(params.aborting) << DescribeStatus(params.LastFailure());
  EXPECT_EQ(params.Params().fileType, vlftPSD);
  EXPECT_EQ(params.Params().height, 3);
  // A parameters read fills Params but decodes no pixels.
  EXPECT_TRUE(params.Target()->IsEmpty());

  TVlPageStore store;
  store.MIO().LoadAllFromFile(path);
  ASSERT_FALSE(store.MIO().aborting);
  ASSERT_EQ(store.PageCount(), 1);
  TVlBitmap page;
  // The page is decoded when it is copied, so PageLoadFailed is checked only after this.
  ASSERT_TRUE(store.CopyPageImage(0, page));
  EXPECT_FALSE(store.PageLoadFailed(0));
  EXPECT_EQ(page.PixelAsRGB(0, 0), (TVlRGB{50, 100, 200}));
}
