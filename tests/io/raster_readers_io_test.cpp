// The BMP, PNM, PCX, DCX and TGA readers through the I/O objects: content detection, loads by
// detection and by type, parameters-only reads with the image count, the page loop of DCX files
// and the image count of a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/io/filetypes.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlio.h"
#include "imaging/io/vlmio.h"
#include "test_streams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t at, int v) {
  b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// A 24-bit BMP of w x 1 gray pixels.
Bytes Bmp(int w) {
  const int row = (3 * w + 3) / 4 * 4;
  Bytes b(54 + std::size_t(row), 0);
  b[0] = 'B', b[1] = 'M';
  Put32(b, 2, std::uint32_t(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, std::uint32_t(w));
  Put32(b, 22, 1);
  Put16(b, 26, 1);
  Put16(b, 28, 24);
  for (int i = 0; i < 3 * w; ++i) b[54 + std::size_t(i)] = 99;
  return b;
}

// An uncompressed 24-bit PCX of w x 1 pixels.
Bytes Pcx(int w) {
  const int L = (w + 1) / 2 * 2;
  Bytes b(128 + 3 * std::size_t(L), 50);
  std::fill(b.begin(), b.begin() + 128, 0);
  b[0] = 10, b[1] = 5, b[2] = 0, b[3] = 8;
  Put16(b, 8, w - 1);
  Put16(b, 12, 150), Put16(b, 14, 150);
  b[65] = 3;
  Put16(b, 66, L);
  return b;
}

Bytes Dcx(const std::vector<int>& widths) {
  Bytes b(4 + 4 * (widths.size() + 1), 0);
  Put32(b, 0, 0x3ADE68B1);
  for (std::size_t k = 0; k < widths.size(); ++k) {
    Put32(b, 4 + 4 * k, std::uint32_t(b.size()));
    const Bytes page = Pcx(widths[k]);
    b.insert(b.end(), page.begin(), page.end());
  }
  return b;
}

// A top-down 24-bit TGA of w x 2 pixels.
Bytes Tga(int w) {
  Bytes b(18 + 6 * std::size_t(w), 77);
  std::fill(b.begin(), b.begin() + 18, 0);
  b[2] = 2;
  Put16(b, 12, w), Put16(b, 14, 2);
  b[16] = 24, b[17] = 0x20;
  return b;
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(RasterReadersIO, EveryWayOfReading) {
  struct Case {
    const char* file;
    std::int32_t type;
    Bytes data;
    std::int32_t width;
    std::int32_t pages;
  } cases[] = {
      {"a.bmp", vlftBMP, Bmp(5), 5, 1}, {"a.pgm", vlftPNM, Text("P5 3 2 255\n123456"), 3, 1},
      {"a.pcx", vlftPCX, Pcx(7), 7, 1}, {"a.dcx", vlftDCX, Dcx({4, 6, 8}), 4, 3},
      {"a.tga", vlftTGA, Tga(9), 9, 1},
  };
  TTempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir / c.file).string();
    WriteWholeFile(path, c.data);
    {
      TVlMemoryStream s(c.data);
      EXPECT_EQ(DetectStreamType(s), c.type);
    }
    {
      TVlIO io;
      io.LoadImageFile(path);
      ASSERT_FALSE(io.aborting.load()) << DescribeStatus(io.LastFailure());
      EXPECT_EQ(io.Target()->Width(), c.width);
      EXPECT_EQ(io.Params().fileType, c.type);
    }
    {
      TVlIO io;
      io.ReadFileParams(path);
      ASSERT_FALSE(io.aborting.load()) << DescribeStatus(io.LastFailure());
      EXPECT_EQ(io.Params().width, c.width);
      EXPECT_EQ(io.Params().imageCount, c.pages);
      EXPECT_EQ(io.Params().fileType, c.type);
    }
    EXPECT_EQ(ImageCountOfFile(path), c.pages);
    TVlPageStore store;
    store.MIO().LoadAllFromFile(path);
    ASSERT_FALSE(store.MIO().aborting) << DescribeStatus(store.MIO().LastFailure());
    ASSERT_EQ(store.PageCount(), c.pages);
    TVlBitmap page;
    ASSERT_TRUE(store.CopyPageImage(0, page));
    EXPECT_EQ(page.Width(), c.width);
    EXPECT_FALSE(store.PageLoadFailed(0));
  }
}

TEST(RasterReadersIO, DcxPagesLoadInOrderAtTheSelection) {
  TTempFolder dir;
  const std::string path = (dir / "doc.dcx").string();
  WriteWholeFile(path, Dcx({4, 6, 8}));
  TVlPageStore store;
  store.MIO().LoadAllFromFile(path);
  ASSERT_FALSE(store.MIO().aborting);
  ASSERT_EQ(store.PageCount(), 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(store.PageImageWidth(k), 4 + 2 * k);
    const TIOParamsVals* r = store.PageParams(k);
    EXPECT_EQ(r->fileType, vlftDCX);
    EXPECT_EQ(r->imageIndex, k);
    EXPECT_EQ(r->dpiX, 150);
  }
  // A page that cannot be read ends the run; the pages before it stay.
  Bytes broken = Dcx({4, 6});
  Put32(broken, 8, std::uint32_t(broken.size() - 10));  // page 1 starts 10 bytes before the end
  WriteWholeFile(path, broken);
  TVlPageStore other;
  other.MIO().LoadAllFromFile(path);
  EXPECT_TRUE(other.MIO().aborting);
  EXPECT_EQ(other.PageCount(), 1);
  // An empty page table: no pages.
  WriteWholeFile(path, Dcx({}));
  TVlPageStore none;
  none.MIO().LoadAllFromFile(path);
  EXPECT_TRUE(none.MIO().aborting);
  EXPECT_EQ(none.PageCount(), 0);
  EXPECT_EQ(ImageCountOfFile(path), 0);
}

}  // namespace

namespace {

// WBMP has no signature: it is known by its extension, and read by type.
TEST(RasterReadersIO, WbmpByExtensionAndType) {
  TTempFolder dir;
  const std::string path = (dir / "a.wbmp").string();
  WriteWholeFile(path, Bytes{0, 0, 12, 2, 0xFF, 0xF0, 0x00, 0x00});
  TVlIO io;
  io.LoadImageFile(path);
  ASSERT_FALSE(io.aborting.load()) << DescribeStatus(io.LastFailure());
  EXPECT_EQ(io.Target()->Width(), 12);
  EXPECT_EQ(io.Params().fileType, vlftWBMP);
  TVlIO params;
  params.ReadFileParamsAs(path, vlftWBMP);
  ASSERT_FALSE(params.aborting.load());
  EXPECT_EQ(params.Params().height, 2);
  EXPECT_EQ(ImageCountOfFile(path), 1);
  TVlPageStore store;
  store.MIO().LoadAllFromFile(path);
  ASSERT_EQ(store.PageCount(), 1);
  TVlBitmap page;
  ASSERT_TRUE(store.CopyPageImage(0, page));
  EXPECT_EQ(page.Width(), 12);
  EXPECT_FALSE(store.PageLoadFailed(0));
}

}  // namespace
