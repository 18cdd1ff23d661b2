// Icons and cursors through the I/O layer: every image of the file becomes a page of the store,
// the image count of the file, loads and parameters reads by type and by content.
#include <gtest/gtest.h>

#include "imaging/io/filetypes.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlio.h"
#include "imaging/io/vlmio.h"
#include "test_paths.h"
#include "test_streams.h"

namespace {

// An icon (type 1) or cursor (type 2) with one 8-bit image per size, image k filled with the
// palette colour (20 k, 0, 0); a zero size byte for 256.
std::vector<std::uint8_t> MakeIcon(std::uint16_t type, const std::vector<int>& sizes) {
  std::vector<std::uint8_t> b;
  auto p16 = [&](std::uint32_t v) { b.push_back(std::uint8_t(v)), b.push_back(std::uint8_t(v >> 8)); };
  auto p32 = [&](std::uint32_t v) { p16(v & 0xFFFF), p16(v >> 16); };
  p16(0), p16(type), p16(std::uint32_t(sizes.size()));
  std::vector<std::vector<std::uint8_t>> images;
  for (size_t k = 0; k < sizes.size(); ++k) {
    const std::uint32_t n = std::uint32_t(sizes[k]);
    std::vector<std::uint8_t> d(40 + 1024 + n * n + (n + 31) / 32 * 4 * n, 0);
    d[0] = 40;
    d[4] = std::uint8_t(n), d[5] = std::uint8_t(n >> 8);
    d[8] = std::uint8_t(2 * n), d[9] = std::uint8_t((2 * n) >> 8);
    d[12] = 1, d[14] = 8;
    d[40 + 4 + 2] = std::uint8_t(20 * k + 20);  // entry 1: red
    std::fill(d.begin() + 40 + 1024, d.begin() + 40 + 1024 + n * n, 1);
    images.push_back(std::move(d));
  }
  std::uint32_t offset = std::uint32_t(6 + 16 * sizes.size());
  for (size_t k = 0; k < sizes.size(); ++k) {
    b.insert(b.end(), {std::uint8_t(sizes[k] & 255), std::uint8_t(sizes[k] & 255), 0, 0});
    p16(type == 1 ? 1 : 3), p16(type == 1 ? 8 : 4);
    p32(std::uint32_t(images[k].size()));
    p32(offset);
    offset += std::uint32_t(images[k].size());
  }
  for (const auto& d : images) b.insert(b.end(), d.begin(), d.end());
  return b;
}

}  // namespace

TEST(IconPages, EveryImageOfAnIconOrCursorBecomesAPage) {
  struct Case {
    const char* file;
    std::uint16_t type;
    std::int32_t fileType;
  } cases[] = {{"three.ico", 1, vlftICO}, {"THREE.CUR", 2, vlftCUR}};
  TTempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir / c.file).string();
    WriteWholeFile(path, MakeIcon(c.type, {16, 32, 256}));
    EXPECT_EQ(ImageCountOfFile(path), 3);

    TVlPageStore store;
    store.MIO().LoadAllFromFile(path);
    ASSERT_FALSE(store.MIO().aborting) << DescribeStatus(store.MIO().LastFailure());
    ASSERT_EQ(store.PageCount(), 3);
    const int widths[] = {16, 32, 256};
    for (std::int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(store.PageImageWidth(i), widths[i]);
      EXPECT_EQ(store.PageParams(i)->imageIndex, i);
      EXPECT_EQ(store.PageParams(i)->fileType, c.fileType);
      EXPECT_EQ(store.PageDelayTime(i), 100);
      TVlBitmap page;
      ASSERT_TRUE(store.CopyPageImage(i, page));
      EXPECT_EQ(page.PixelAsRGB(3, 3), (TVlRGB{0, 0, std::uint8_t(20 * i + 20)}));
    }

    // One image by type and by content, and the parameters read of the file.
    TVlIO io;
    io.Params().SetImageIndex(1);
    io.LoadImageFile(path);
    ASSERT_FALSE(io.aborting) << DescribeStatus(io.LastFailure());
    EXPECT_EQ(io.Target()->Width(), 32);
    EXPECT_EQ(io.Params().fileType, c.fileType);
    TVlIO params;
    params.ReadFileParams(path);
    ASSERT_FALSE(params.aborting) << DescribeStatus(params.LastFailure());
    EXPECT_EQ(params.Params().fileType, c.fileType);
    EXPECT_EQ(params.Params().imageCount, 3);
    EXPECT_EQ(params.Params().width, 16);
    EXPECT_TRUE(params.Target()->IsEmpty());
  }
}

TEST(IconPages, ADamagedIconAddsNoPage) {
  TTempFolder dir;
  auto bytes = MakeIcon(1, {16, 16});
  bytes[6 + 16 + 12] = 0xFF, bytes[6 + 16 + 13] = 0xFF;  // image 2 starts far beyond the file
  const std::string path = (dir / "bad.ico").string();
  WriteWholeFile(path, bytes);
  TVlPageStore store;
  store.MIO().LoadAllFromFile(path);
  EXPECT_TRUE(store.MIO().aborting);
  EXPECT_EQ(store.PageCount(), 1) << "the page read before the damaged one stays";
}
