/*
 * Tests the file-type layer: header sniffing on a stream (DetectStreamType), the table of built-in
 * formats with its lookups by id, row and extension, registration of external types, and the
 * file-level decision DetectFileType, which weighs the extension against the content. The helpers
 * in the anonymous namespace build tiny headers byte by byte. DetectBytes runs them through a
 * TVlMemoryStream and also checks that detection leaves the stream position where it found it.
 * File tests write into a temporary directory and remove it afterwards, and the corpus test reads
 * real files behind VL_REQUIRE_CORPUS.
 */
#include "imaging/io/filetypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Grows b to n bytes with fill and never truncates, so a longer input comes back unchanged;
// several cases rely on this to reach a detector's minimum length (GIF padded to 14 passes, to 13
// fails).
Bytes Pad(Bytes b, size_t n, std::uint8_t fill = 0x20) {
  if (b.size() < n)
    b.resize(n, fill);
  return b;
}

// A minimal little-endian TIFF: one directory with ImageWidth and ImageLength (and, when
// asked, the DNG version tag that marks camera raw).
Bytes TinyTiff(bool dng = false) {
  // "II" selects little-endian, 42 is the TIFF magic, and the first directory offset 8 points just
  // past this 8-byte header.
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // Directory entry count, written as a little-endian 16-bit value (low byte, then 0).
  std::uint16_t n = dng ? 3 : 2;
  b.push_back(std::uint8_t(n));
  b.push_back(0);
  // Each directory entry is 12 bytes: tag and type as 16-bit, count and value as 32-bit, all
  // little-endian.
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    for (int i = 0; i < 2; ++i) b.push_back(std::uint8_t(tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) b.push_back(std::uint8_t(type >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(count >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(value >> (8 * i)));
  };
  // Tags 256 and 257 with type 3 (SHORT) give a 16 by 16 image.
  entry(256, 3, 1, 16);
  entry(257, 3, 1, 16);
  if (dng)
    entry(50706, 1, 4, 0x00000401);
  // A zero next-directory offset ends the chain; the whole thing is 46 bytes (50 with DNG) before
  // padding to 64.
  for (int i = 0; i < 4; ++i) b.push_back(0);
  return Pad(b, 64, 0);
}

// Puts the JPEG start-of-image and APP0 markers at offset at behind 0x11 filler; the tests show a
// marker at 99 is found and one at 100 is not.
Bytes Jpeg(size_t at) {
  Bytes b(at, 0x11);
  b.insert(b.end(), {0xFF, 0xD8, 0xFF, 0xE0});
  return Pad(b, at + 64, 0x11);
}

// Seeks first so detection can be tested away from offset 0, and the EXPECT_EQ enforces that the
// detector restores the position.
std::int32_t DetectBytes(const Bytes& b, std::int64_t at = 0) {
  TVlMemoryStream s(b.data(), std::int64_t(b.size()));
  s.Seek(at);
  std::int32_t t = DetectStreamType(s);
  EXPECT_EQ(s.Position(), at);
  return t;
}

Bytes Le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// Concatenates in argument order, so offsets inside the built buffers can be counted from the
// parts.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Icon directory: reserved 0, type (1 icon, 2 cursor) and one image, followed by one entry for a
// 16x16, 32-bit image.
Bytes Icon(std::uint16_t type) {
  Bytes b = {0, 0, std::uint8_t(type), 0, 1, 0};
  Bytes entry = {16, 16, 0, 0, 1, 0, 32, 0};
  b.insert(b.end(), entry.begin(), entry.end());
  // The image data size is 40 and its offset 22 = 6-byte header + 16-byte entry, right after the
  // directory.
  auto size = Le32(40), off = Le32(22);
  b.insert(b.end(), size.begin(), size.end());
  b.insert(b.end(), off.begin(), off.end());
  return Pad(b, 64, 0);
}

}  // namespace

TEST(FileTypes, DetectsEachFormatFromItsHeader) {
  // Only its 13 characters are copied below, without the terminating NUL.
  const char kLayers[] = "VELLUMOLAYERS";
  Bytes tga(18, 0);
  // Byte 2 is image type 2, bytes 12 and 14 give width and height 4, byte 16 gives 24 bits per
  // pixel.
  tga[2] = 2, tga[12] = 4, tga[14] = 4, tga[16] = 24;
  // "8BPS", version 1, six reserved bytes, then 3 channels, height 8, width 8, depth 8 and colour
  // mode 3.
  Bytes psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 8, 0, 0, 0, 8, 0, 8, 0, 3};
  Bytes emf(64, 0);
  // An EMF starts with record type 1 and carries " EMF" at offset 40.
  emf[0] = 1;
  std::memcpy(&emf[40], " EMF", 4);
  // WMF header: type 1, header size 9 words, version 0x0300.
  Bytes wmf = {1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Cases also pin down bounds checks: a DCX, or a combined layers-and-objects file, whose offset
  // points past the end is rejected, as are a layers file with zero layers and VLV version 2. In
  // "layers and objects" the leading offset 24 equals 4 + 13 + 4 + 3 bytes, landing exactly on
  // "VLV1".
  const struct {
    const char* name;
    Bytes data;
    std::int32_t id;
  } cases[] = {
      {"stream-header JPEG", Pad({'J', 'F', 'I', 'F', 0}, 20), vlftJPEG},
      {"GIF", Pad({'G', 'I', 'F', '8', '9', 'a'}, 14), vlftGIF},
      {"GIF of 13 bytes", Pad({'G', 'I', 'F', '8', '9', 'a'}, 13), vlftUnknown},
      {"stream-header PCX", Pad({'P', 'C', 'X', '2', 0}, 20), vlftPCX},
      {"BMP", Pad({'B', 'M'}, 20), vlftBMP},
      {"PCX", Pad({0x0A, 5, 1, 8}, 200, 0), vlftPCX},
      {"stream-header TIFF", Pad({'T', 'I', 'F', 'F', 0}, 20), vlftTIFF},
      {"TIFF", TinyTiff(), vlftTIFF},
      {"TIFF of a camera (DNG)", TinyTiff(true), vlftUnknown},
      {"PNG", Pad({0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 20), vlftPNG},
      {"icon", Icon(1), vlftICO},
      {"cursor", Icon(2), vlftCUR},
      {"TGA", tga, vlftTGA},
      {"PNM", Pad({'P', '6', '\n', '#', ' ', 'c', '\n', '0', ' ', '6', '4', ' ', '4', '8', '\n'}, 40, '\n'), vlftPNM},
      {"PNM without height", Pad({'P', '5', ' ', '6', '4'}, 8, ' '), vlftUnknown},
      {"JPEG at 99", Jpeg(99), vlftJPEG},
      {"JPEG at 100", Jpeg(100), vlftUnknown},
      {"JP2", Cat({{0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}, Bytes(8, 0)}), vlftJP2},
      {"J2K", Pad({0xFF, 0x4F, 0xFF, 0x51}, 16, 0), vlftJ2K},
      {"AVI", Pad({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, 16, 0), vlftAVI},
      {"DCX", Cat({Le32(0x3ADE68B1), Le32(12), Le32(0), Bytes(8, 0)}), vlftDCX},
      {"DCX offset past end", Cat({Le32(0x3ADE68B1), Le32(900), Le32(0)}), vlftUnknown},
      {"WMF", wmf, vlftWMF},
      {"EMF", emf, vlftEMF},
      {"PSD", psd, vlftPSD},
      {"vector objects", Pad({'V', 'L', 'V', '1'}, 16, 0), vlftVLV},
      {"vector objects of a newer version", Pad({'V', 'L', 'V', '2'}, 16, 0), vlftUnknown},
      {"layers", Cat({Bytes(kLayers, kLayers + 13), Le32(2)}), vlftLYR},
      {"layers, none", Cat({Bytes(kLayers, kLayers + 13), Le32(0)}), vlftUnknown},
      {"layers and objects", Cat({Le32(24), Bytes(kLayers, kLayers + 13), Le32(1), Bytes(3, 0), {'V', 'L', 'V', '1'}}),
       vlftALL},
      {"layers and objects, offset past the end", Cat({Le32(99), Bytes(kLayers, kLayers + 13), Le32(1)}), vlftUnknown},
      // The first test that succeeds decides.
      {"BM before a JPEG marker", Pad({'B', 'M', 0xFF, 0xD8, 0xFF}, 20, 0), vlftBMP},
      {"PNG before a JPEG marker", Pad({0x89, 'P', 'N', 'G', 0xFF, 0xD8, 0xFF}, 20, 0), vlftPNG},
      {"JPEG marker before DCX", Cat({Le32(0x3ADE68B1), Le32(0), {0xFF, 0xD8, 0xFF}, Bytes(8, 0)}), vlftJPEG},
      {"empty", {}, vlftUnknown},
      {"garbage", Bytes(300, 0x5A), vlftUnknown},
  };
  // The case name is streamed into the failure message so a mismatch identifies its case.
  for (const auto& c : cases) EXPECT_EQ(DetectBytes(c.data), c.id) << c.name;
}

TEST(FileTypes, DetectsAtTheStreamPosition) {
  // Ten zero bytes precede the TIFF, so it is found only if detection starts at the current
  // position rather than at 0.
  Bytes b = Cat({Bytes(10, 0), TinyTiff()});
  EXPECT_EQ(DetectBytes(b, 10), vlftTIFF);
}

TEST(FileTypes, TableRowsInOrder) {
  // id, readable, writable, option pages.
  const struct {
    std::int32_t id;
    bool read, write;
    std::int32_t pages;
  } rows[] = {
      {1, true, true, 8},    {2, true, true, 16},  {3, true, true, 4},   {4, true, true, 64},   {5, true, true, 32},
      {6, true, true, 0},    {7, true, false, 0},  {8, true, true, 128}, {9, true, false, 0},   {10, true, false, 0},
      {11, true, true, 256}, {12, true, true, 0},  {16, true, true, 0},  {13, true, true, 512}, {14, true, true, 512},
      {17, false, true, 0},  {18, false, true, 0}, {19, true, true, 0},  {20, true, false, 0},  {24, true, true, 0},
      {25, true, true, 0},   {26, true, true, 0},  {27, true, true, 0},
  };
  // Only a prefix of the table is checked, so extra rows such as registered external types do not
  // fail this test.
  ASSERT_GE(FileTypeCount(), int(std::size(rows)));
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Rows follow table order, not id order: id 16 sits before 13, and ids 15 and 21 to 23 are
    // absent.
    const FileTypeRecord* r = FileTypeAt(int(i));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, rows[i].id) << "row " << i;
    // Every built-in row is marked internal; RegisterFileType clears this flag for added types.
    EXPECT_TRUE(r->internal) << r->id;
    EXPECT_EQ(bool(r->reader), rows[i].read) << r->id;
    EXPECT_EQ(bool(r->writer), rows[i].write) << r->id;
    EXPECT_EQ(r->optionPages, rows[i].pages) << r->id;
    EXPECT_LE(r->name.size(), 80u);
  }
}

TEST(FileTypes, TableOrderAndLookups) {
  // Extension lookup ignores case and accepts the extension with or without a leading dot.
  EXPECT_EQ(FileTypeOfExtension(".JPG"), vlftJPEG);
  EXPECT_EQ(FileTypeOfExtension("tif"), vlftTIFF);
  EXPECT_EQ(FileTypeOfExtension(".pix"), vlftTGA);
  EXPECT_EQ(FileTypeOfExtension(".nef"), vlftRAW);
  // AVI is recognised by content yet maps from no extension, and an empty extension gives 0.
  EXPECT_EQ(FileTypeOfExtension(".avi"), 0);
  EXPECT_EQ(FileTypeOfExtension(""), 0);
  EXPECT_EQ(FileTypeExtension(vlftTIFF, 2), "FAX");
  // An index past the type's extension list yields an empty string rather than failing.
  EXPECT_EQ(FileTypeExtension(vlftTIFF, 6), "");
  EXPECT_EQ(FileTypeExtensionCount(vlftRAW), 13);
  EXPECT_EQ(FileTypeById(vlftPNM)->name, "Portable Pixmap, GrayMap, BitMap");
  EXPECT_EQ(FileTypeById(vlftJ2K)->optionPages, vlopJ2K);
  EXPECT_EQ(FileTypeById(15), nullptr);
  EXPECT_EQ(FileTypeAt(12)->id, vlftWBMP);  // row order, not id order
  EXPECT_TRUE(IsReadableExtension("a.TIFF"));
  EXPECT_FALSE(IsReadableExtension("a.pdf"));  // written, not read
  EXPECT_FALSE(IsReadableExtension("a.txt"));
}

// The registration changes the shared table, so the type is unregistered at the end and detection
// of its signature checked to return 0 again.
TEST(FileTypes, ExternalTypes) {
  FileTypeRecord r;
  r.id = 500;
  r.name = "Test";
  r.extensions = "TST";
  r.reader = [](TVlStream&, TVlBitmap&, TIOParamsVals&, bool, ProgressRecord&) {};
  // Reads three bytes and matches "TST"; a short read fails the test.
  r.detector = [](TVlStream& s, std::int32_t) {
    std::uint8_t b[3] = {};
    return s.Read(b, 3) == 3 && b[0] == 'T' && b[1] == 'S' && b[2] == 'T';
  };
  r.internal = true;  // ignored: registered types are external
  RegisterFileType(r);
  EXPECT_FALSE(FileTypeById(500)->internal);
  EXPECT_EQ(FileTypeAt(FileTypeCount() - 1)->id, 500);  // at the end of the table
  EXPECT_EQ(DetectBytes(Pad({'T', 'S', 'T'}, 10, 0)), 500);
  // The JPEG marker at offset 3 wins because built-in detectors run before external ones.
  EXPECT_EQ(DetectBytes(Pad({'T', 'S', 'T', 0xFF, 0xD8, 0xFF}, 10, 0)), vlftJPEG);  // the built-in tests come first
  EXPECT_TRUE(IsReadableExtension("x.tst"));
  // A file named for an external type is that type, whatever its content and even when verifying.
  fs::path dir = fs::temp_directory_path() / "vl_filetypes_external";
  fs::create_directories(dir);
  const Bytes tiff = TinyTiff();
  std::ofstream(dir / "a.tst", std::ios::binary)
      .write(reinterpret_cast<const char*>(tiff.data()), std::streamsize(tiff.size()));
  // For an external type the extension alone decides, with or without verification, even over TIFF
  // content.
  EXPECT_EQ(DetectFileType(dir / "a.tst", true), 500);
  EXPECT_EQ(DetectFileType(dir / "a.tst", false), 500);
  fs::remove_all(dir);
  UnregisterFileType(500);
  EXPECT_EQ(FileTypeById(500), nullptr);
  EXPECT_EQ(DetectBytes(Pad({'T', 'S', 'T'}, 10, 0)), 0);
}

TEST(FileTypes, FileDecisionWithAndWithoutVerification) {
  fs::path dir = fs::temp_directory_path() / "vl_filetypes_test";
  fs::create_directories(dir);
  auto write = [&](const char* name, const Bytes& b) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return p;
  };
  // Without verification the content decides; with it, content and extension must agree or the
  // result is 0. Exceptions shown: TIFF content named .nef gives RAW either way, and icon content
  // named .cur gives CUR.
  const struct {
    const char* name;
    Bytes data;
    bool verify;
    std::int32_t id;
  } cases[] = {
      {"jpeg.tif", Jpeg(0), false, vlftJPEG},  // content wins when loading
      {"jpeg.tif", Jpeg(0), true, 0},          // and disagrees when verifying
      {"raw.nef", TinyTiff(), false, vlftRAW}, {"raw.nef", TinyTiff(), true, vlftRAW},
      {"tiff.xyz", TinyTiff(), true, 0},       {"tiff.xyz", TinyTiff(), false, vlftTIFF},
      {"icon.cur", Icon(1), true, vlftCUR},    {"plain.tif", TinyTiff(), true, vlftTIFF},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DetectFileType(write(c.name, c.data), c.verify), c.id) << c.name << " verify " << c.verify;
  // A missing file and an empty path both give 0 instead of an error.
  EXPECT_EQ(DetectFileType(dir / "missing.tif", true), 0);
  EXPECT_EQ(DetectFileType("", false), 0);
  EXPECT_EQ(ImageCountOfFile(write("one.png", Pad({0x89, 'P', 'N', 'G'}, 20))), 1);
  EXPECT_EQ(ImageCountOfFile(write("two.tif", TinyTiff())), 1);
  // The file is never written, so the count is 0.
  EXPECT_EQ(ImageCountOfFile(dir / "x.avi"), 0);
  fs::remove_all(dir);
}

// Real files of every readable kind, as `vellumo-cli type` sees them (content verified against
// the extension); WBMP has no signature, so a verified decision cannot name it.
TEST(FileTypes, CorpusFilesOfEachKind) {
  VL_REQUIRE_CORPUS("pillow");
  const struct {
    const char* path;
    std::int32_t id;
  } cases[] = {
      {"libtiff/pics/jello.tif", vlftTIFF},
      {"pillow/background_outside_palette.gif", vlftGIF},
      {"pillow/app13-multiple.jpg", vlftJPEG},
      {"pillow/01r_00.pcx", vlftPCX},
      {"reference-suites/bmpsuite/g/pal8.bmp", vlftBMP},
      {"pillow/black_and_white.ico", vlftICO},
      {"pillow/deerstalker.cur", vlftCUR},
      {"pillow/1_trns.png", vlftPNG},
      {"pillow/drawing.wmf", vlftWMF},
      {"pillow/drawing.emf", vlftEMF},
      {"pillow/200x32_p_bl_raw_origin.tga", vlftTGA},
      {"libtiff/image-tiff-tests/minisblack-1c-8b.pgm", vlftPNM},
      {"pillow/00r0_gray_l.jp2", vlftJP2},
      {"pillow/16bit.cropped.j2k", vlftJ2K},
      {"pillow/hopper.dcx", vlftDCX},
      {"pillow/combined_larger_than_size.psd", vlftPSD},
      {"reference-suites/wuffs-data/hat.wbmp", vlftUnknown},
      {"pillow/courB08.pbm", vlftUnknown},  // a PNG named .pbm
  };
  for (const auto& c : cases) {
    fs::path p = CorpusPath(c.path);
    // A missing corpus file is recorded as a failure, but the loop continues so the other files
    // are still checked.
    if (!fs::exists(p)) {
      ADD_FAILURE() << "missing corpus file " << c.path;
      continue;
    }
    EXPECT_EQ(DetectFileType(p, true), c.id) << c.path;
  }
}
