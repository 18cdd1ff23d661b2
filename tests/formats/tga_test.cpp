// TGA reader: row order and mirroring, run-length packets across rows, depths and colour maps,
// alpha, the footer's extension area, hostile headers, and the public TGA files against their
// PNG twins and Pillow.
#include "imaging/formats/tga.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/limits.h"
#include "tests/formats/reader_oracle.h"
#include "tests/test_paths.h"

namespace {

using oracle::Bytes;

// Assembles a TGA file: the 18-byte little-endian header, then the ID field, the colour map, the
// pixel data and any tail, in that order. The defaults give a 2 x 2 uncompressed 24-bit image with
// no colour map.
struct Tga {
  int type = 2, depth = 24, descriptor = 0;
  int width = 2, height = 2;
  int mapType = 0, mapFirst = 0, mapLength = 0, mapEntry = 0;
  std::string id;
  Bytes map, pixels, tail;
  Bytes Build() const {
    Bytes b(18, 0);
    b[0] = std::uint8_t(id.size()), b[1] = std::uint8_t(mapType), b[2] = std::uint8_t(type);
    // Stores v as two little-endian bytes, low byte first.
    auto put16 = [&](int at, int v) { b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8); };
    put16(3, mapFirst), put16(5, mapLength);
    b[7] = std::uint8_t(mapEntry);
    // The image origin is fixed at x 3, y 4, and the footer test reads these back as tgaXPosition
    // and tgaYPosition.
    put16(8, 3), put16(10, 4);
    put16(12, width), put16(14, height);
    b[16] = std::uint8_t(depth), b[17] = std::uint8_t(descriptor);
    // The length byte in b[0] counts every byte of id, so an embedded zero byte stays part of the
    // field.
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  }
};

// Adapts ReadTGA to the callable shape oracle::Run takes. Its status passes through VlSettle with
// the same progress record.
auto kRead = [](TVlStream& s, TVlBitmap* b, TIOParamsVals& p, ProgressRecord& pr, bool po) {
  return VlSettle(pr, ReadTGA(s, b, p, pr, po));
};

TVlRGB At(TVlBitmap& b, int x, int y) {
  return b.PixelAsRGB(x, y);
}

// 2 x 2 at 24 bits, stored pixels A B / C D (blue bytes 1, 2, 3, 4).
Tga Abcd(int descriptor) {
  Tga t;
  t.descriptor = descriptor;
  // Each 24-bit pixel is three bytes with blue first, so only the first byte of each triple is
  // set: A to D in storage order.
  t.pixels = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
  return t;
}

// Descriptor bit 5 (0x20) makes the first stored row the top one, and bit 4 (0x10) stores each row
// right to left. For 0x10 the top row shown is the stored second row C D read as D C, so top-left
// is 4 and top-right is 3. The bottom row A B becomes B A, which puts 2 at bottom-left.
TEST(Tga, RowOrderAndMirroring) {
  struct Case {
    int descriptor;
    int topLeft, topRight, bottomLeft;
  } cases[] = {
      {0x00, 3, 4, 1},  // bottom-up
      {0x20, 1, 2, 3},  // top-down
      {0x10, 4, 3, 2},  // bottom-up, right to left
      {0x30, 2, 1, 4},  // top-down, right to left
  };
  for (const Case& c : cases) {
    TVlBitmap img;
    TIOParamsVals p;
    ASSERT_TRUE(oracle::Run(kRead, Abcd(c.descriptor).Build(), &img, p, false).ok());
    EXPECT_EQ(At(img, 0, 0).b, c.topLeft) << c.descriptor;
    EXPECT_EQ(At(img, 1, 0).b, c.topRight) << c.descriptor;
    EXPECT_EQ(At(img, 0, 1).b, c.bottomLeft) << c.descriptor;
  }
}

TEST(Tga, RunLengthPacketsCrossRows) {
  // 4 x 3 gray, top-down: a run of 6 (value 9) covers row 0 and half of row 1; a raw packet of 6
  // finishes row 1 and fills row 2.
  Tga t;
  // Type 11 is run-length gray, and depth 8 gives one byte per pixel.
  t.type = 11, t.depth = 8, t.descriptor = 0x20, t.width = 4, t.height = 3;
  // A packet byte with the high bit set is a run of (byte & 0x7F) + 1 copies of the next value, so
  // 0x85 gives six 9s: x 0 to 3 of row 0 and x 0 to 1 of row 1. Without the high bit, 0x05 is a
  // raw packet of 6 literal bytes: 10 and 11 end row 1, and 12 to 15 fill row 2.
  t.pixels = {0x85, 9, 0x05, 10, 11, 12, 13, 14, 15};
  TVlBitmap img;
  TIOParamsVals p;
  ASSERT_TRUE(oracle::Run(kRead, t.Build(), &img, p, false).ok());
  EXPECT_EQ(At(img, 3, 0).r, 9);
  EXPECT_EQ(At(img, 1, 1).r, 9);
  EXPECT_EQ(At(img, 2, 1).r, 10);
  EXPECT_EQ(At(img, 0, 2).r, 12);
  EXPECT_EQ(At(img, 3, 2).r, 15);
  // Both flags follow from type 11, which is gray and compressed.
  EXPECT_TRUE(p.tgaGrayLevel);
  EXPECT_TRUE(p.tgaCompressed);
}

TEST(Tga, DepthsAndColourMaps) {
  TVlBitmap img;
  TIOParamsVals p;
  Tga c16;
  // The bytes FF 7F form 0x7FFF little-endian, so each 5-bit field is 31. Shifted left by 3 that
  // gives 248, not 255, which means the expected widening is a shift alone.
  c16.depth = 16, c16.width = 1, c16.height = 1, c16.pixels = {0xFF, 0x7F};
  ASSERT_TRUE(oracle::Run(kRead, c16.Build(), &img, p, false).ok());
  EXPECT_EQ(At(img, 0, 0), (TVlRGB{248, 248, 248}));
  EXPECT_EQ(p.bitsPerSample, 5);

  Tga mapped;
  mapped.type = 1, mapped.depth = 8, mapped.width = 2, mapped.height = 1;
  // With mapFirst 1, pixel index i reads stored entry i - 1, so indices 1 and 2 pick the two
  // three-byte entries in order.
  mapped.mapType = 1, mapped.mapFirst = 1, mapped.mapLength = 2, mapped.mapEntry = 24;
  mapped.map = {10, 20, 30, 40, 50, 60};  // entries 1 and 2, blue first
  mapped.pixels = {1, 2};
  ASSERT_TRUE(oracle::Run(kRead, mapped.Build(), &img, p, false).ok());
  EXPECT_EQ(At(img, 0, 0), (TVlRGB{10, 20, 30}));
  EXPECT_EQ(At(img, 1, 0), (TVlRGB{40, 50, 60}));
  // p is reused across the three reads here, so these fields hold what the mapped read stored over
  // the 16-bit read's values.
  EXPECT_FALSE(p.tgaGrayLevel);
  EXPECT_EQ(p.colorMapCount, 2);

  Tga bilevel;
  // Type 3 gray at depth 1: width 10 needs (10 + 7) / 8 = 2 bytes per row, and those bytes land in
  // the vl1g row unchanged.
  bilevel.type = 3, bilevel.depth = 1, bilevel.width = 10, bilevel.height = 1, bilevel.pixels = {0x80, 0x40};
  ASSERT_TRUE(oracle::Run(kRead, bilevel.Build(), &img, p, false).ok());
  EXPECT_EQ(img.PixelFormat(), vl1g);
  EXPECT_EQ(img.RowPointer(0)[0], 0x80);
  EXPECT_EQ(img.RowPointer(0)[1], 0x40);
}

TEST(Tga, AlphaKeptOnlyWhenSomethingShows) {
  Tga t;
  // Descriptor 8 declares 8 alpha bits, and depth 32 stores blue, green, red and alpha for each
  // pixel.
  t.depth = 32, t.width = 2, t.height = 1, t.descriptor = 8;
  t.pixels = {1, 2, 3, 0, 4, 5, 6, 0};
  TVlBitmap img;
  TIOParamsVals p;
  ASSERT_TRUE(oracle::Run(kRead, t.Build(), &img, p, false).ok());
  // Every alpha byte is 0 here, and the reader keeps no alpha channel.
  EXPECT_FALSE(img.HasAlpha());
  // Byte 7 is the second pixel's alpha. Once one pixel is non-zero, the channel is kept with both
  // values as stored.
  t.pixels[7] = 128;
  ASSERT_TRUE(oracle::Run(kRead, t.Build(), &img, p, false).ok());
  ASSERT_TRUE(img.HasAlpha());
  EXPECT_EQ(img.AlphaAt(0, 0), 0);
  EXPECT_EQ(img.AlphaAt(1, 0), 128);
  EXPECT_EQ(p.samplesPerPixel, 4);
}

TEST(Tga, FooterAndExtensionArea) {
  Tga t = Abcd(0x20);
  // Six bytes including the terminating zero, and Build writes that length, 6, into b[0].
  t.id = std::string("hello", 6);  // the zero byte is part of the field
  // The extension area starts after the 18-byte header, the 6-byte ID and the 12 pixel bytes, so
  // its offset is 36.
  const std::size_t extAt = 18 + 6 + 12;
  // The extension area is 495 bytes long, and its first two bytes hold that size, little-endian.
  Bytes ext(495, 0);
  ext[0] = 495 & 0xFF, ext[1] = 495 >> 8;
  std::memcpy(&ext[2], "Ann", 3);
  auto put16 = [&](int at, int v) {
    ext[std::size_t(at)] = std::uint8_t(v), ext[std::size_t(at) + 1] = std::uint8_t(v >> 8);
  };
  // The timestamp fields from 367 to 377 are month, day, year, hour, minute and second, each 16
  // bits, so hour 12 adds the half day to the expected value.
  put16(367, 2), put16(369, 29), put16(371, 2024), put16(373, 12), put16(375, 0), put16(377, 0);
  std::memcpy(&ext[379], "job", 3);
  // Bytes 471 to 473 are the key colour, and the expected TVlRGB below lists them in reverse.
  ext[471] = 200, ext[472] = 100, ext[473] = 50;
  // The aspect ratio is 3 over 2, giving 1.5, and the gamma is 18 over 10, giving 1.8.
  put16(474, 3), put16(476, 2), put16(478, 18), put16(480, 10);
  Bytes footer(26, 0);
  // The footer's first four bytes are the extension offset, 36, little-endian. The next four, the
  // developer directory offset, stay zero.
  for (int i = 0; i < 4; ++i) footer[std::size_t(i)] = std::uint8_t(extAt >> (8 * i));
  // Eighteen bytes copies the 17 signature characters plus the literal's terminating zero.
  std::memcpy(&footer[8], "TRUEVISION-XFILE.", 18);
  t.tail = ext;
  t.tail.insert(t.tail.end(), footer.begin(), footer.end());
  TIOParamsVals p;
  // A null bitmap with the last flag true reads parameters only, so the whole footer path is
  // checked without decoding pixels.
  ASSERT_TRUE(oracle::Run(kRead, t.Build(), nullptr, p, true).ok());
  EXPECT_EQ(p.tgaDescription, std::string("hello", 6));
  EXPECT_EQ(p.tgaAuthor, "Ann");
  EXPECT_EQ(p.tgaImageName, "job");
  EXPECT_DOUBLE_EQ(p.tgaDate, 45351.5);  // 2024-02-29 12:00
  EXPECT_EQ(p.tgaBackgroundColor, (TVlRGB{50, 100, 200}));
  EXPECT_DOUBLE_EQ(p.tgaAspectRatio, 1.5);
  EXPECT_DOUBLE_EQ(p.tgaGamma, 1.8);
  EXPECT_EQ(p.tgaXPosition, 3);
  EXPECT_EQ(p.tgaYPosition, 4);
  // An impossible date leaves today; no footer gives the defaults.
  put16(369, 31), put16(367, 4);
  // Overwrites only the extension area at the front of tail, and the footer after it stays in
  // place.
  std::copy(ext.begin(), ext.end(), t.tail.begin());
  TIOParamsVals q;
  ASSERT_TRUE(oracle::Run(kRead, t.Build(), nullptr, q, true).ok());
  // A new record holds the current moment, so any value past that day shows the impossible stamp
  // was not stored.
  EXPECT_GT(q.tgaDate, 45351.0);
  TIOParamsVals r;
  // Abcd(0) has no tail, so no footer signature is found and the record keeps its defaults.
  ASSERT_TRUE(oracle::Run(kRead, Abcd(0).Build(), nullptr, r, true).ok());
  EXPECT_EQ(r.tgaAuthor, "");
  EXPECT_DOUBLE_EQ(r.tgaGamma, 2.2);
  EXPECT_DOUBLE_EQ(r.tgaAspectRatio, 1.0);
}

TEST(Tga, HostileHeadersAreRefused) {
  TVlSizeLimits lim;
  // The limit is 64 MiB, and the scoped object applies it only while this test runs.
  lim.maxBytes = std::int64_t(64) << 20;
  TVlScopedSizeLimits scoped(lim);
  struct Case {
    const char* what;
    Tga tga;
    TVlStatusCode code;
  };
  auto with = [](auto f) {
    Tga t = Abcd(0);
    f(t);
    return t;
  };
  // Type 4 is not a TGA image type. Depth 4 is refused as unsupported rather than as bad data, and
  // so is a colour-mapped type with 24-bit indices and no map. 65535 squared at 3 bytes per pixel
  // is about 12.9 GB, far past 64 MiB, so the header alone must trip the limit for raw and
  // run-length data alike.
  const Case cases[] = {
      {"type 4", with([](Tga& t) { t.type = 4; }), TVlStatusCode::badData},
      {"depth 4", with([](Tga& t) { t.depth = 4; }), TVlStatusCode::unsupported},
      {"width 0", with([](Tga& t) { t.width = 0; }), TVlStatusCode::badData},
      {"height 0", with([](Tga& t) { t.height = 0; }), TVlStatusCode::badData},
      {"colour-mapped 24 bits", with([](Tga& t) { t.type = 1; }), TVlStatusCode::unsupported},
      {"65535 squared, raw", with([](Tga& t) { t.width = t.height = 65535; }), TVlStatusCode::limitExceeded},
      {"65535 squared, run-length", with([](Tga& t) { t.type = 10, t.width = t.height = 65535; }),
       TVlStatusCode::limitExceeded},
  };
  for (const Case& c : cases) {
    TVlBitmap img;
    TIOParamsVals p;
    bool aborted = false;
    const TVlStatus s = oracle::Run(kRead, c.tga.Build(), &img, p, false, &aborted);
    EXPECT_EQ(s.code, c.code) << c.what << ": " << s.reason;
    // Every refusal must set the abort flag and leave no image behind.
    EXPECT_TRUE(aborted) << c.what;
    EXPECT_TRUE(img.IsEmpty()) << c.what;
  }
  TVlBitmap img;
  TIOParamsVals p;
  // Ten bytes cannot hold the 18-byte header.
  EXPECT_EQ(oracle::Run(kRead, Bytes(10, 2), &img, p, false).code, TVlStatusCode::truncated);
}

TEST(Tga, DataEndingEarlyStopsCleanly) {
  for (int type : {2, 10}) {
    Tga t;
    t.type = type, t.width = 2, t.height = 3, t.descriptor = 0x20;
    // Each 2 x 3 image gets exactly its first row of six 7s and then stops. The raw data has one
    // stray byte after that row. The run-length data has a run of 2 (0x81) of 7 7 7, then a packet
    // byte 0x85 with no value after it.
    t.pixels = type == 2 ? Bytes{7, 7, 7, 7, 7, 7, 8} : Bytes{0x81, 7, 7, 7, 0x85};
    TVlBitmap img;
    TIOParamsVals p;
    bool aborted = false;
    EXPECT_EQ(oracle::Run(kRead, t.Build(), &img, p, false, &aborted).code, TVlStatusCode::truncated) << type;
    EXPECT_TRUE(aborted);
    // The image is still allocated at full height, and rows never read stay white.
    ASSERT_EQ(img.Height(), 3);
    EXPECT_EQ(At(img, 1, 0), (TVlRGB{7, 7, 7})) << type;
    EXPECT_EQ(At(img, 0, 2), (TVlRGB{255, 255, 255})) << type;
  }
}

TEST(TgaCorpus, CommonSetExactAgainstItsPngs) {
  VL_REQUIRE_CORPUS("pillow/tga/common");
  int exact = 0, total = 0;
  for (const auto& e : std::filesystem::directory_iterator(CorpusPath("pillow/tga/common"))) {
    if (e.path().extension() != ".tga")
      continue;
    ++total;
    // "200x32_rgb_bl_raw.tga" -> "200x32_rgb.png"
    const std::string stem = e.path().stem().string();
    // Cuts the stem at its second underscore, keeping the size and colour kind. With no second
    // underscore, find returns npos and the whole stem is kept.
    const std::string png = stem.substr(0, stem.find('_', stem.find('_') + 1)) + ".png";
    TVlBitmap img;
    TIOParamsVals p;
    const TVlStatus s = oracle::Run(kRead, oracle::FileBytes(e.path()), &img, p, false);
    oracle::Decoded d;
    // A file counts only if our read succeeds, its PNG decodes, and the pixels match exactly.
    if (s.ok() && oracle::PngRgb(e.path().parent_path() / png, d) && oracle::Compare(img, d) == oracle::Match::exact)
      ++exact;
    else
      ADD_FAILURE() << e.path().filename() << ": " << DescribeStatus(s);
  }
  std::printf("[tga common] exact %d/%d\n", exact, total);
}

TEST(TgaCorpus, AgreesWithPillow) {
  VL_REQUIRE_CORPUS("pillow");
  VL_REQUIRE_PILLOW();
  int exact = 0, significant = 0, refused = 0, total = 0;
  // The second folder is optional and is skipped when it is absent.
  for (const char* dir : {"pillow", "reference-suites/wuffs-data"}) {
    if (!std::filesystem::exists(CorpusPath(dir)))
      continue;
    for (const auto& e : std::filesystem::directory_iterator(CorpusPath(dir))) {
      if (e.path().extension() != ".tga")
        continue;
      ++total;
      TVlBitmap img;
      TIOParamsVals p;
      bool aborted = false;
      const TVlStatus s = oracle::Run(kRead, oracle::FileBytes(e.path()), &img, p, false, &aborted);
      oracle::Decoded d;
      const bool pillow = oracle::PillowRgb(e.path(), d);
      // Pixels are compared only when both decoders succeed, and a failure on either side counts
      // as a difference for the branches below.
      const oracle::Match m = s.ok() && pillow ? oracle::Compare(img, d) : oracle::Match::differ;
      if (m == oracle::Match::exact) {
        ++exact;
      } else if (m == oracle::Match::significant) {
        ++significant;
      } else if (!s.ok() && !pillow) {
        ++refused;
      } else if (s.code == TVlStatusCode::truncated && aborted) {
        ++refused;  // Pillow pads a cut file silently; ours says it is cut
        std::printf("    %s: ours %s\n", e.path().filename().c_str(), DescribeStatus(s).c_str());
      } else {
        ADD_FAILURE() << e.path().filename() << ": ours " << DescribeStatus(s) << ", Pillow "
                      << (pillow ? "decodes" : "refuses");
      }
    }
  }
  std::printf("[tga pillow+wuffs] exact %d/%d, significant bits %d, refused %d\n", exact, total, significant, refused);
}

}  // namespace
