// The Netpbm writer: the variant each record and pixel format gives, the header with its
// comment lines, the samples of every variant, and failures.
#include "imaging/formats/pnm_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "test_streams.h"

namespace {

struct Written {
  TVlStatus status;
  std::string header;              // up to and including the line feed that ends it
  std::vector<std::uint8_t> data;  // the samples after the header
  bool aborted = false;
};

Written Write(TVlBitmap& image, int bits, int samples, std::vector<std::string> comments = {}) {
  TIOParamsVals p;
  p.bitsPerSample = static_cast<std::uint8_t>(bits);
  p.samplesPerPixel = static_cast<std::uint8_t>(samples);
  p.pnmComments = std::move(comments);
  TVlMemoryStream out;
  std::atomic<bool> abort{false};
  ProgressRecord pr;
  pr.abortFlag = &abort;
  Written w;
  w.status = VlSettle(pr, WritePNM(out, image, p, pr));
  w.aborted = abort;
  const std::string all(reinterpret_cast<const char*>(out.Data()), static_cast<std::size_t>(out.Size()));
  // The header ends at the line feed after the size (or after the maximum value).
  std::size_t end = 0;
  int numbers = 0;
  const int wanted = all.rfind("P4", 0) == 0 ? 2 : 3;
  for (std::size_t i = 3; i < all.size(); ++i) {
    if (all[i] == '#') {
      i = all.find('\n', i);
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(all[i])) && !std::isdigit(static_cast<unsigned char>(all[i - 1])))
      ++numbers;
    if (numbers == wanted && all[i] == '\n') {
      end = i + 1;
      break;
    }
  }
  w.header = all.substr(0, end);
  w.data.assign(all.begin() + static_cast<std::ptrdiff_t>(end), all.end());
  return w;
}

void SetRGB(TVlBitmap& b, int x, int y, TVlRGB c) {
  std::uint8_t* p = b.RowPointer(y) + x * 3;
  p[0] = c.b, p[1] = c.g, p[2] = c.r;
}

}  // namespace

// Bilevel rows: 1 = black in the file, every row ceil(W / 8) bytes with the bits past the width
// clear, for widths that break the byte packing.
TEST(PnmWriter, BilevelRowsAreInvertedAndPadded) {
  for (int w : {1, 7, 8, 9, 33}) {
    SCOPED_TRACE(w);
    TVlBitmap img(w, 2, vl1g);
    std::memset(img.RowPointer(0), 0xFF, static_cast<std::size_t>(img.RowLength()));  // white row
    std::memset(img.RowPointer(1), 0x00, static_cast<std::size_t>(img.RowLength()));  // black row
    img.RowPointer(1)[0] = 0x80;                                                      // its first pixel white
    // A vl1g image is written as bits whatever the record says.
    const Written out = Write(img, 8, 3);
    ASSERT_TRUE(out.status.ok());
    EXPECT_EQ(out.header, "P4 " + std::to_string(w) + " 2\n");
    const std::size_t row = static_cast<std::size_t>((w + 7) / 8);
    ASSERT_EQ(out.data.size(), 2 * row);
    const std::uint8_t lastMask = static_cast<std::uint8_t>(w % 8 ? 0xFF << (8 - w % 8) : 0xFF);
    for (std::size_t i = 0; i < row; ++i) {
      EXPECT_EQ(out.data[i], 0) << "white row, byte " << i;
      const std::uint8_t black = i + 1 == row ? lastMask : 0xFF;
      EXPECT_EQ(out.data[row + i], i == 0 ? (black & 0x7F) : black) << "black row, byte " << i;
    }
  }
}

// Which variant a record and a pixel format give, with the header and the first pixel's
// samples (red 200, green 100, blue 10 unless the image is gray).
TEST(PnmWriter, VariantByRecordAndPixelFormat) {
  struct Case {
    const char* name;
    TVlPixelFormat format;
    int bits, samples;
    const char* header;
    std::vector<std::uint8_t> first;  // the first pixel's bytes in the file
  } cases[] = {
      {"8 bits, 3 samples", vl24RGB, 8, 3, "P6 3 2 255\n", {200, 100, 10}},
      {"gray from colour", vl24RGB, 8, 1, "P5 3 2 255\n", {(21 * 200 + 71 * 100 + 8 * 10) / 100}},
      {"gray image", vl8g, 8, 1, "P5 3 2 255\n", {77}},
      {"16 bits from a vl24RGB image", vl24RGB, 16, 3, "P6 3 2 65535\n", {200, 200, 100, 100, 10, 10}},
      {"vlRGB48", vlRGB48, 16, 3, "P6 3 2 65535\n", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
      {"vlRGB48 whatever the record", vlRGB48, 8, 3, "P6 3 2 65535\n", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
      {"16 bits of a gray image: 8-bit colour", vl8g, 16, 3, "P6 3 2 255\n", {77, 77, 77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVlBitmap img(3, 2, c.format);
    if (c.format == vl24RGB) {
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) SetRGB(img, x, y, TVlRGB{10, 100, 200});  // blue, green, red
    } else if (c.format == vl8g) {
      for (int y = 0; y < 2; ++y) std::memset(img.RowPointer(y), 77, 3);
    } else {
      // Samples red 0x1234, green 0x5678, blue 0x9ABC, little-endian in the buffer.
      const std::uint8_t px[6] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) std::memcpy(img.RowPointer(y) + x * 6, px, 6);
    }
    const Written out = Write(img, c.bits, c.samples);
    ASSERT_TRUE(out.status.ok());
    EXPECT_EQ(out.header, c.header);
    const std::size_t per = c.first.size();
    ASSERT_EQ(out.data.size(), 6 * per);
    EXPECT_EQ(std::vector<std::uint8_t>(out.data.begin(), out.data.begin() + static_cast<std::ptrdiff_t>(per)),
              c.first);
    if (std::string(c.header).find("65535") != std::string::npos && c.format == vl24RGB) {
      for (std::size_t i = 0; i + 1 < out.data.size(); i += 2)
        EXPECT_EQ((out.data[i] << 8 | out.data[i + 1]) % 257, 0) << "sample " << i / 2;
    }
  }
}

// A record that asks for 1 bit with a colour image: P4 holds only black and white, so a page of
// two other colours keeps them at the depth that can (P5 for two grays, P6 otherwise); black
// and white stays P4.
TEST(PnmWriter, OneBitRecordsKeepTwoColours) {
  TVlBitmap img(2, 1, vl24RGB);
  SetRGB(img, 0, 0, TVlRGB{0, 0, 255});  // red
  SetRGB(img, 1, 0, TVlRGB{255, 0, 0});  // blue
  Written out = Write(img, 1, 1);
  ASSERT_TRUE(out.status.ok());
  EXPECT_EQ(out.header, "P6 2 1 255\n");
  EXPECT_EQ(out.data, (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 255}));

  SetRGB(img, 0, 0, TVlRGB{76, 76, 76});
  SetRGB(img, 1, 0, TVlRGB{150, 150, 150});
  out = Write(img, 1, 1);
  EXPECT_EQ(out.header, "P5 2 1 255\n");
  EXPECT_EQ(out.data, (std::vector<std::uint8_t>{76, 150}));

  SetRGB(img, 0, 0, TVlRGB{255, 255, 255});
  SetRGB(img, 1, 0, TVlRGB{0, 0, 0});
  out = Write(img, 1, 1);
  EXPECT_EQ(out.header, "P4 2 1\n");
  ASSERT_EQ(out.data.size(), 1u);
  EXPECT_EQ(out.data[0], 0x40);  // white, black (1 = black)
}

TEST(PnmWriter, CommentLinesComeBeforeTheSize) {
  TVlBitmap img(1, 1, vl8g);
  const Written out = Write(img, 8, 1, {"made by a test", ""});
  ASSERT_TRUE(out.status.ok());
  EXPECT_EQ(out.header, "P5 \n# made by a test\n\n# \n1 1 255\n");
  EXPECT_EQ(out.data.size(), 1u);
}

TEST(PnmWriter, FailuresSetTheAbortFlag) {
  TVlBitmap img(40, 30, vl24RGB);
  TIOParamsVals p;
  for (std::int64_t limit : {0, 5, 200}) {  // in the header, in the first row, later
    TLimitedStream out(limit);
    std::atomic<bool> abort{false};
    ProgressRecord pr;
    pr.abortFlag = &abort;
    const TVlStatus s = VlSettle(pr, WritePNM(out, img, p, pr));
    EXPECT_EQ(s.code, TVlStatusCode::ioError) << limit;
    EXPECT_TRUE(abort) << limit;
  }
  // Aborted by the caller: stops before the next row.
  TVlMemoryStream out;
  std::atomic<bool> abort{true};
  ProgressRecord pr;
  pr.abortFlag = &abort;
  EXPECT_EQ(VlSettle(pr, WritePNM(out, img, p, pr)).code, TVlStatusCode::aborted);
  EXPECT_EQ(out.Size(), static_cast<std::int64_t>(std::string("P6 40 30 255\n").size()));
  // An empty image writes nothing.
  TVlBitmap empty;
  TVlMemoryStream none;
  std::atomic<bool> flag{false};
  ProgressRecord pe;
  pe.abortFlag = &flag;
  EXPECT_FALSE(VlSettle(pe, WritePNM(none, empty, p, pe)).ok());
  EXPECT_EQ(none.Size(), 0);
}
