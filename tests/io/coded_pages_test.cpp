// Unedited TIFF pages leave Save as PDF and Save as TIFF as they are coded; everything else
// (edited pages, a changed file, codings a PDF filter cannot carry, another compression chosen)
// is encoded from the image as before. Identity of the pixels is checked with our reader and
// with poppler's pdfimages and libtiff's tiffinfo when they are installed.
#include "imaging/io/coded_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imaging/formats/jpeg_join.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlio.h"
#include "imaging/io/vlmio.h"
#include "imaging/params.h"
#include "imaging/stream.h"
#include "pdf/pdf_coded.h"
#include "pdf/pdf_paper.h"
#include "tests/test_paths.h"
#include "tests/tiff/tiff_bytes.h"
#include "tiff/tiff_source.h"
#include "tiff/tiff_writer.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Contains(const std::vector<std::uint8_t>& hay, const std::vector<std::uint8_t>& needle) {
  return !needle.empty() && std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

bool Contains(const std::vector<std::uint8_t>& hay, const std::string& needle) {
  return Contains(hay, std::vector<std::uint8_t>(needle.begin(), needle.end()));
}

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A page like a scanned letter: white with black blocks of text-like runs.
void MakeBilevel(TVlBitmap& b, std::int32_t w, std::int32_t h) {
  ASSERT_TRUE(b.AllocateImage(w, h, vl1g).ok());
  std::uint32_t seed = 12345;
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* row = b.RowPointer(y);
    std::fill(row, row + (w + 7) / 8, 0xFF);
    if ((y / 24) % 2 == 1)
      continue;
    for (std::int32_t x = 16; x < w - 16; ++x) {
      seed = seed * 1103515245u + 12345u;
      if ((seed >> 16) % 5 == 0)
        row[x / 8] &= std::uint8_t(~(0x80 >> (x % 8)));
    }
  }
}

void MakeColour(TVlBitmap& b, std::int32_t w, std::int32_t h) {
  ASSERT_TRUE(b.AllocateImage(w, h, vl24RGB).ok());
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* row = b.RowPointer(y);
    for (std::int32_t x = 0; x < w; ++x) {
      row[3 * x] = std::uint8_t(x * 3);
      row[3 * x + 1] = std::uint8_t(y * 2 + x);
      row[3 * x + 2] = std::uint8_t((x ^ y) & 0xF0);
    }
  }
}

// One page written by our TIFF writer with the record's TIFF compression (0..11).
void WriteFixture(const fs::path& path, TVlBitmap& image, std::uint8_t compression, std::int32_t fillOrder = 1) {
  TIOParamsVals p;
  p.tiffCompression = compression;
  p.tiffFillOrder = fillOrder;
  if (image.PixelFormat() == vl1g) {
    p.bitsPerSample = 1;
    p.samplesPerPixel = 1;
    p.tiffPhotometric = 0;
  }
  p.SetDpiX(300);
  p.SetDpiY(300);
  TVlFileStream f(path, TVlFileStream::Mode::create);
  ProgressRecord pr;
  WriteTIFF(f, false, &image, pr, p);
  ASSERT_TRUE(pr.failure.ok()) << pr.failure.reason;
}

struct TDocument {
  TVlPageStore store;
  TDocument() { store.SetLoaderPoolSize(0); }
  void Load(const fs::path& p) {
    store.DeselectAll();  // appended at the end
    store.MIO().LoadAllFromFile(p.string());
    ASSERT_FALSE(store.MIO().aborting) << store.MIO().LastFailure().reason;
  }
  void SaveAs(const fs::path& p, int pdfCompression = -1) {
    for (std::int32_t i = 0; i < store.PageCount(); ++i) {
      TIOParamsVals& r = *store.PageParams(i);
      if (pdfCompression >= 0) {
        TPDFOutputOptions o;
        o.compression = pdfCompression;
        ApplyPDFOutputOptions(r, o, store.PageImageWidth(i), store.PageImageHeight(i));
      }
    }
    store.MIO().SaveAllToFile(p.string());
    ASSERT_FALSE(store.MIO().aborting) << store.MIO().LastFailure().reason;
  }
};

// Every image of a PDF, decoded by pdfimages to PNM and read back.
std::vector<std::unique_ptr<TVlBitmap>> PdfImages(const fs::path& pdf, const fs::path& dir) {
  std::vector<std::unique_ptr<TVlBitmap>> out;
  const fs::path prefix = dir / "img";
  const std::string cmd = "pdfimages '" + pdf.string() + "' '" + prefix.string() + "'";
  if (std::system(cmd.c_str()) != 0)
    return out;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("img-", 0) == 0)
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    TVlIO io;
    auto b = std::make_unique<TVlBitmap>();
    io.SetTargetBitmap(b.get());
    io.LoadImageFile(f.string());
    out.push_back(std::move(b));
    fs::remove(f);
  }
  return out;
}

// Pixel identity as shown: both images as 24-bit colour.
bool SamePixels(const TVlBitmap& a0, const TVlBitmap& b0) {
  TVlBitmap a, b;
  if (!a.AssignImage(a0).ok() || !b.AssignImage(b0).ok() || !a.ConvertToFormat(vl24RGB).ok() ||
      !b.ConvertToFormat(vl24RGB).ok())
    return false;
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return false;
  for (std::int32_t y = 0; y < a.Height(); ++y)
    if (!std::equal(a.RowPointer(y), a.RowPointer(y) + 3 * a.Width(), b.RowPointer(y)))
      return false;
  return true;
}

class CodedPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vl-coded-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The first strip of page 0 of a TIFF file, as stored.
std::vector<std::uint8_t> FirstStrip(const fs::path& tif) {
  TVlFileStream f(tif, TVlFileStream::Mode::read);
  TIOParamsVals p;
  auto s = ReadTIFFCodedSource(f, 0, p);
  std::vector<std::uint8_t> b;
  if (s)
    (void)ReadTIFFCodedBlock(f, *s, 0, b);
  return b;
}

TEST_F(CodedPagesTest, RecordDescribesThePageAndNoticesAChangedFile) {
  TVlBitmap page;
  MakeBilevel(page, 1728, 400);
  const fs::path tif = dir_ / "fax.tif";
  WriteFixture(tif, page, 4);
  TVlFileStream f(tif, TVlFileStream::Mode::read);
  TIOParamsVals p;
  p.tiffCompression = 4;
  auto s = ReadTIFFCodedSource(f, 0, p);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->compression, 4);
  EXPECT_EQ(s->width, 1728);
  EXPECT_EQ(s->height, 400);
  EXPECT_EQ(s->BlockCount(), 1);
  EXPECT_EQ(s->rowsPerStrip, 400);
  EXPECT_EQ(s->photometric, 0);
  EXPECT_EQ(s->fillOrder, 1);
  EXPECT_TRUE(s->RecordUnchanged(p));
  EXPECT_TRUE(TIFFSourceUnchanged(*s));
  EXPECT_FALSE(ReadTIFFCodedSource(f, 1, p)) << "no second page";

  p.tiffCompression = 5;
  EXPECT_FALSE(s->RecordUnchanged(p)) << "another compression asked for";
  fs::last_write_time(tif, fs::last_write_time(tif) + std::chrono::seconds(5));
  EXPECT_FALSE(TIFFSourceUnchanged(*s)) << "a new modification time";

  // Another file of the same size and time renamed over the path.
  auto again = ReadTIFFCodedSource(f, 0, p);
  ASSERT_TRUE(again);
  const fs::path twin = dir_ / "twin.tif";
  fs::copy_file(tif, twin);
  fs::last_write_time(twin, fs::last_write_time(tif));
  fs::rename(twin, tif);
  EXPECT_FALSE(TIFFSourceUnchanged(*again)) << "another file under the same name";
}

// A hostile page whose strips all point at the same bytes is not described (a copy would
// multiply them); an honest one with the same layout is.
TEST_F(CodedPagesTest, OverlappingStripsAreNotDescribed) {
  for (const bool overlap : {false, true}) {
    SCOPED_TRACE(overlap ? "overlapping" : "separate");
    const std::uint32_t rows = 400, width = 64;
    TTiffBytes b(true);
    const std::uint32_t data = b.Pos();
    b.Raw(std::vector<std::uint8_t>(overlap ? width : width * rows, 0x80));
    std::vector<std::uint64_t> offsets, counts;
    for (std::uint32_t y = 0; y < rows; ++y) {
      offsets.push_back(data + (overlap ? 0 : y * width));
      counts.push_back(width);
    }
    b.Link(TTiffBytes::HeaderLink(), b.Directory({{256, 3, {width}},
                                                  {257, 3, {rows}},
                                                  {258, 3, {8}},
                                                  {259, 3, {1}},
                                                  {262, 3, {1}},
                                                  {273, 4, offsets},
                                                  {277, 3, {1}},
                                                  {278, 3, {1}},
                                                  {279, 4, counts}}));
    const fs::path tif = dir_ / "strips.tif";
    {
      std::ofstream out(tif, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(b.bytes.data()), std::streamsize(b.bytes.size()));
    }
    TVlFileStream f(tif, TVlFileStream::Mode::read);
    TIOParamsVals p;
    EXPECT_EQ(ReadTIFFCodedSource(f, 0, p) == nullptr, overlap);
  }
}

// Which codings a PDF filter carries, for which choice of the PDF compression.
TEST(PDFCanCarryTest, DecidesByCodingLayoutAndChoice) {
  auto base = [] {
    TTIFFCodedSource s;
    s.width = 100;
    s.height = 50;
    s.offsets = {8};
    s.byteCounts = {10};
    s.rowsPerStrip = 50;
    return s;
  };
  struct Case {
    const char* name;
    void (*set)(TTIFFCodedSource&);
    std::uint8_t choice;
    bool carried;
  } cases[] = {
      {"G4 one strip", [](TTIFFCodedSource& s) { s.compression = 4; }, pdfG4, true},
      {"G4 with LZW chosen", [](TTIFFCodedSource& s) { s.compression = 4; }, pdfLzw, false},
      {"G4 fill order 2",
       [](TTIFFCodedSource& s) {
         s.compression = 4;
         s.fillOrder = 2;
       },
       pdfG4, true},
      {"G4 in two strips",
       [](TTIFFCodedSource& s) {
         s.compression = 4;
         s.offsets = {8, 20};
         s.byteCounts = {10, 10};
         s.rowsPerStrip = 25;
       },
       pdfG4, false},
      {"MH in two strips",
       [](TTIFFCodedSource& s) {
         s.compression = 2;
         s.offsets = {8, 20};
         s.byteCounts = {10, 10};
         s.rowsPerStrip = 25;
       },
       pdfG3TwoD, true},
      {"T.4 2-D",
       [](TTIFFCodedSource& s) {
         s.compression = 3;
         s.t4Options = 5;
       },
       pdfG3TwoD, true},
      {"T.4 unknown option bit",
       [](TTIFFCodedSource& s) {
         s.compression = 3;
         s.t4Options = 8;
       },
       pdfG3TwoD, false},
      {"CCITT of 8-bit samples",
       [](TTIFFCodedSource& s) {
         s.compression = 4;
         s.bitsPerSample = 8;
       },
       pdfG4, false},
      {"LZW RGB predictor 2",
       [](TTIFFCodedSource& s) {
         s.compression = 5;
         s.photometric = 2;
         s.samplesPerPixel = 3;
         s.bitsPerSample = 8;
         s.predictor = 2;
       },
       pdfLzw, true},
      {"LZW float predictor 3",
       [](TTIFFCodedSource& s) {
         s.compression = 5;
         s.photometric = 1;
         s.bitsPerSample = 8;
         s.predictor = 3;
       },
       pdfLzw, false},
      {"LZW 16-bit",
       [](TTIFFCodedSource& s) {
         s.compression = 5;
         s.photometric = 1;
         s.bitsPerSample = 16;
       },
       pdfLzw, false},
      {"Deflate gray",
       [](TTIFFCodedSource& s) {
         s.compression = 8;
         s.photometric = 1;
         s.bitsPerSample = 8;
       },
       pdfLzw, true},
      {"LZW palette",
       [](TTIFFCodedSource& s) {
         s.compression = 5;
         s.photometric = 3;
         s.bitsPerSample = 8;
         s.hasColorMap = true;
       },
       pdfLzw, false},
      {"LZW fill order 2",
       [](TTIFFCodedSource& s) {
         s.compression = 5;
         s.photometric = 1;
         s.bitsPerSample = 8;
         s.fillOrder = 2;
       },
       pdfLzw, false},
      {"JPEG YCbCr",
       [](TTIFFCodedSource& s) {
         s.compression = 7;
         s.photometric = 6;
         s.samplesPerPixel = 3;
         s.bitsPerSample = 8;
       },
       pdfJpeg, true},
      {"JPEG CMYK",
       [](TTIFFCodedSource& s) {
         s.compression = 7;
         s.photometric = 5;
         s.samplesPerPixel = 4;
         s.bitsPerSample = 8;
       },
       pdfJpeg, true},
      {"JPEG in two strips: joined if their data allow",
       [](TTIFFCodedSource& s) {
         s.compression = 7;
         s.photometric = 6;
         s.samplesPerPixel = 3;
         s.bitsPerSample = 8;
         s.offsets = {8, 20};
         s.byteCounts = {10, 10};
         s.rowsPerStrip = 25;
       },
       pdfJpeg, true},
      {"JPEG CMYK in two strips",
       [](TTIFFCodedSource& s) {
         s.compression = 7;
         s.photometric = 5;
         s.samplesPerPixel = 4;
         s.bitsPerSample = 8;
         s.offsets = {8, 20};
         s.byteCounts = {10, 10};
         s.rowsPerStrip = 25;
       },
       pdfJpeg, false},
      {"a CMYK JPEG file",
       [](TTIFFCodedSource& s) {
         s.compression = 7;
         s.photometric = 5;
         s.samplesPerPixel = 4;
         s.bitsPerSample = 8;
         s.jpegFile = true;
       },
       pdfJpeg, false},
      {"old-style JPEG",
       [](TTIFFCodedSource& s) {
         s.compression = 6;
         s.photometric = 6;
         s.samplesPerPixel = 3;
         s.bitsPerSample = 8;
       },
       pdfJpeg, false},
      {"tiles",
       [](TTIFFCodedSource& s) {
         s.compression = 4;
         s.tiled = true;
       },
       pdfG4, false},
      {"uncompressed", [](TTIFFCodedSource& s) { s.compression = 1; }, pdfNone, false},
  };
  for (const Case& c : cases) {
    TTIFFCodedSource s = base();
    c.set(s);
    const char* why = "";
    EXPECT_EQ(PDFCanCarry(s, c.choice, &why), c.carried) << c.name << ": " << why;
  }
}

// Pages the PDF carries as they are coded, and the fallbacks, with the pixels as shown equal to
// the page images in every case.
TEST_F(CodedPagesTest, PdfCarriesUneditedPagesAndEncodesTheRest) {
  TVlBitmap fax, a4, colour;
  MakeBilevel(fax, 1728, 600);
  MakeBilevel(a4, 2480, 3508);  // our writer's strips of about 512 KiB: three strips
  MakeColour(colour, 300, 200);
  TVlBitmap bigColour;
  MakeColour(bigColour, 1000, 700);  // about 2 MB of samples: several of our writer's strips
  struct Case {
    const char* name;
    TVlBitmap* image;
    std::uint8_t tiffCompression;
    std::int32_t fillOrder;
    int pdfCompression;
    bool carried;                // the page's data went in as they are coded
    const char* marker;          // text the carried image dictionary has
    bool severalStrips = false;  // the fixture is checked to have more than one strip
  } cases[] = {
      {"G4, one strip", &fax, 4, 1, pdfG4, true, nullptr},
      {"G4, fill order 2 (bit-reversed)", &fax, 4, 2, pdfG4, true, nullptr},
      {"G3 2-D, one strip", &fax, 3, 1, pdfG3TwoD, true, "/K 1"},
      {"Modified Huffman in three strips, joined", &a4, 1, 1, pdfG3TwoD, true, "/EncodedByteAlign true"},
      {"G4 in three strips: encoded", &a4, 4, 1, pdfG4, false, nullptr},
      {"G4 with LZW chosen: encoded", &fax, 4, 1, pdfLzw, false, nullptr},
      {"LZW colour with its predictor", &colour, 5, 1, pdfLzw, true, "/Predictor 2"},
      {"JPEG colour", &colour, 7, 1, pdfJpeg, true, nullptr},
      {"JPEG colour with G4 chosen: encoded", &colour, 7, 1, pdfG4, false, nullptr},
      {"LZW colour in several strips: decoded, written losslessly", &bigColour, 5, 1, pdfLzw, false, nullptr, true},
      {"Deflate colour in several strips: decoded, written losslessly", &bigColour, 8, 1, pdfLzw, false, nullptr, true},
  };
  const bool oracle = Have("pdfimages");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path tif = dir_ / "in.tif", pdf = dir_ / "out.pdf";
    WriteFixture(tif, *c.image, c.tiffCompression, c.fillOrder);
    TDocument doc;
    doc.Load(tif);
    ASSERT_EQ(doc.store.PageCount(), 1);
    if (c.severalStrips) {
      ASSERT_TRUE(doc.store.PageCodedSource(0));
      ASSERT_GT(doc.store.PageCodedSource(0)->BlockCount(), 1);
    }
    doc.SaveAs(pdf, c.pdfCompression);
    const std::vector<std::uint8_t> bytes = FileBytes(pdf);
    const std::vector<std::uint8_t> strip = FirstStrip(tif);
    // The encoder's CCITT dictionaries state /EndOfLine; carried ones leave it to the default.
    if (c.image != &colour && (c.pdfCompression == pdfG4 || c.pdfCompression == pdfG3TwoD)) {
      EXPECT_EQ(Contains(bytes, std::string("/EndOfLine")), !c.carried);
    }
    if (c.marker) {
      EXPECT_TRUE(Contains(bytes, std::string(c.marker)));
    }
    if (c.fillOrder == 1 && (c.carried || c.tiffCompression != 4)) {  // our G4 coder may code a strip alike
      EXPECT_EQ(Contains(bytes, strip), c.carried) << "the first strip as it is stored";
    }
    if (Have("qpdf")) {
      EXPECT_EQ(std::system(("qpdf --check '" + pdf.string() + "' >/dev/null 2>&1").c_str()), 0);
    }
    if (oracle) {
      std::vector<std::unique_ptr<TVlBitmap>> shown = PdfImages(pdf, dir_);
      ASSERT_EQ(shown.size(), 1u);
      TVlBitmap page;
      ASSERT_TRUE(doc.store.CopyPageImage(0, page));
      // JPEG pages: the decoders of two libraries may differ in the last bit; the data are ours.
      if (c.tiffCompression != 7) {
        EXPECT_TRUE(SamePixels(*shown[0], page));
      }
    }
  }
  if (!oracle)
    GTEST_SKIP() << "pdfimages not installed: pixels not compared";
}

TEST_F(CodedPagesTest, EditedPagesAndChangedFilesAreEncoded) {
  TVlBitmap fax;
  MakeBilevel(fax, 1728, 600);
  const fs::path tif = dir_ / "in.tif";
  WriteFixture(tif, fax, 4);
  const std::vector<std::uint8_t> strip = FirstStrip(tif);
  {
    SCOPED_TRACE("an edited page");
    TDocument doc;
    doc.Load(tif);
    ASSERT_TRUE(doc.store.PageCodedSource(0));
    TVlBitmap page;
    ASSERT_TRUE(doc.store.CopyPageImage(0, page));
    page.RowPointer(0)[0] = 0;  // a black mark
    ASSERT_TRUE(doc.store.SetPageImage(0, page));
    EXPECT_FALSE(doc.store.PageCodedSource(0)) << "storing an image forgets the source";
  }
  {
    SCOPED_TRACE("a written-back checked-out image");
    TDocument doc;
    doc.Load(tif);
    ASSERT_TRUE(doc.store.CheckOutPageImage(0));
    EXPECT_FALSE(doc.store.PageCodedSource(0)) << "not while checked out";
    doc.store.ReleasePageImage(0, false);
    EXPECT_TRUE(doc.store.PageCodedSource(0));
    ASSERT_TRUE(doc.store.CheckOutPageImage(0));
    doc.store.ReleasePageImage(0, true);
    EXPECT_FALSE(doc.store.PageCodedSource(0));
  }
  for (const char* target : {"out.pdf", "out.tif"}) {
    SCOPED_TRACE(std::string("a file changed on disk, ") + target);
    TDocument doc;
    doc.Load(tif);
    fs::last_write_time(tif, fs::last_write_time(tif) + std::chrono::seconds(10));
    doc.SaveAs(dir_ / target, pdfG4);
    // Encoded again from the image: our G4 coder's output differs from the strip by the
    // strip's end-of-block code, and the PDF path says EndOfLine.
    const std::vector<std::uint8_t> bytes = FileBytes(dir_ / target);
    if (std::string(target) == "out.pdf") {
      EXPECT_TRUE(Contains(bytes, std::string("/EndOfLine false")));
    }
  }
  {
    SCOPED_TRACE("reencode asked for");
    TDocument doc;
    doc.Load(tif);
    doc.store.MIO().reencodePages = true;
    doc.SaveAs(dir_ / "re.pdf", pdfG4);
    EXPECT_TRUE(Contains(FileBytes(dir_ / "re.pdf"), std::string("/EndOfLine false")));
  }
}

// Save as TIFF copies unedited pages whose record asks for their own compression, byte for byte
// in their strips, and re-encodes only the edited page.
TEST_F(CodedPagesTest, TiffCopiesUneditedPagesAndEncodesTheEditedOne) {
  TVlBitmap fax, colour;
  MakeBilevel(fax, 1728, 600);
  MakeColour(colour, 300, 200);
  const fs::path a = dir_ / "a.tif", b = dir_ / "b.tif", out = dir_ / "out.tif";
  WriteFixture(a, fax, 4, 2);
  WriteFixture(b, colour, 7);
  TDocument doc;
  doc.Load(a);
  doc.Load(b);
  doc.Load(a);
  ASSERT_EQ(doc.store.PageCount(), 3);
  TVlBitmap edited;
  ASSERT_TRUE(doc.store.CopyPageImage(2, edited));
  edited.RowPointer(5)[3] = 0;
  ASSERT_TRUE(doc.store.SetPageImage(2, edited));
  doc.SaveAs(out);

  const std::vector<std::uint8_t> bytes = FileBytes(out);
  EXPECT_TRUE(Contains(bytes, FirstStrip(a))) << "G4 page copied";
  EXPECT_TRUE(Contains(bytes, FirstStrip(b))) << "JPEG page copied";
  TDocument back;
  back.Load(out);
  ASSERT_EQ(back.store.PageCount(), 3);
  for (std::int32_t i = 0; i < 3; ++i) {
    TVlBitmap x, y;
    ASSERT_TRUE(doc.store.CopyPageImage(i, x));
    ASSERT_TRUE(back.store.CopyPageImage(i, y));
    EXPECT_TRUE(SamePixels(x, y)) << "page " << i;
  }
  EXPECT_EQ(back.store.PageParams(0)->tiffFillOrder, 2) << "the copy keeps the page's fill order";
  if (Have("tiffinfo")) {
    const std::string cmd = "tiffinfo -D '" + out.string() + "' 2>&1 >/dev/null | grep -qi -e error -e warning";
    EXPECT_NE(std::system(cmd.c_str()), 0) << "tiffinfo -D reports a problem";
  }
}

// Pages the TIFF page loop leaves unread (deferCodedPages): the record holds what the reader
// would have put there, a save that copies them never decodes them, an on-demand read gives the
// page's pixels and keeps the record, and a page that cannot be decoded fails the save that
// needs its image instead of writing its placeholder.
TEST_F(CodedPagesTest, DeferredPagesLoadOnlyWhenTheirImageIsNeeded) {
  TVlBitmap fax, colour;
  MakeBilevel(fax, 1728, 600);
  MakeColour(colour, 300, 200);
  const fs::path a = dir_ / "a.tif", b = dir_ / "b.tif", two = dir_ / "two.tif";
  WriteFixture(a, fax, 4, 2);
  WriteFixture(b, colour, 1);
  {
    TDocument both;
    both.Load(a);
    both.Load(b);
    both.SaveAs(two);
  }
  TDocument eager, lazy;
  eager.Load(two);
  lazy.store.MIO().deferCodedPages = true;
  lazy.Load(two);
  ASSERT_EQ(lazy.store.PageCount(), 2);
  for (std::int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    EXPECT_FALSE(lazy.store.PageHasImage(i));
    EXPECT_TRUE(lazy.store.PageCodedSource(i));
    const TIOParamsVals &e = *eager.store.PageParams(i), &l = *lazy.store.PageParams(i);
    EXPECT_EQ(l.width, e.width);
    EXPECT_EQ(l.height, e.height);
    EXPECT_EQ(l.dpiX, e.dpiX);
    EXPECT_EQ(l.dpiY, e.dpiY);
    EXPECT_EQ(l.tiffCompression, e.tiffCompression);
    EXPECT_EQ(l.tiffFillOrder, e.tiffFillOrder);
    EXPECT_EQ(l.bitsPerSample, e.bitsPerSample);
    EXPECT_EQ(l.samplesPerPixel, e.samplesPerPixel);
    EXPECT_EQ(l.tiffImageIndex, e.tiffImageIndex);
    EXPECT_EQ(l.fileType, e.fileType);
  }
  lazy.SaveAs(dir_ / "copy.tif");
  const std::vector<std::uint8_t> copied = FileBytes(dir_ / "copy.tif");
  EXPECT_TRUE(Contains(copied, FirstStrip(a)));
  EXPECT_TRUE(Contains(copied, FirstStrip(b)));
  EXPECT_FALSE(lazy.store.PageHasImage(0)) << "copying a page does not decode it";
  EXPECT_FALSE(lazy.store.PageHasImage(1));

  // The record's options survive the on-demand read, which keeps the coded form.
  lazy.store.PageParams(1)->tiffCompression = 5;
  TVlBitmap x, y;
  ASSERT_TRUE(eager.store.CopyPageImage(1, x));
  ASSERT_TRUE(lazy.store.CopyPageImage(1, y));
  EXPECT_TRUE(SamePixels(x, y));
  EXPECT_EQ(lazy.store.PageParams(1)->tiffCompression, 5);
  EXPECT_EQ(lazy.store.PageParams(1)->tiffImageIndex, 1);
  EXPECT_TRUE(lazy.store.PageCodedSource(1));
  ASSERT_TRUE(eager.store.CopyPageImage(0, x));
  ASSERT_TRUE(lazy.store.CopyPageImage(0, y));
  EXPECT_TRUE(x.Width() == y.Width() && x.Height() == y.Height() && x.PixelFormat() == y.PixelFormat());
  for (std::int32_t r = 0; r < x.Height(); ++r)
    ASSERT_TRUE(std::equal(x.RowPointer(r), x.RowPointer(r) + (x.Width() + 7) / 8, y.RowPointer(r))) << "row " << r;

  // A page whose on-demand read fails, needed by a save.
  for (const char* target : {"bad-out.tif", "bad-out.pdf"}) {
    SCOPED_TRACE(target);
    TVlPageStore store;
    store.SetLoaderPoolSize(0);
    store.MIO().deferCodedPages = true;
    store.MIO().LoadAllFromFile(a.string());
    ASSERT_EQ(store.PageCount(), 1);
    EXPECT_FALSE(store.PageHasImage(0));
    store.SetPageLoader([](const TVlPageLoadRequest&, TVlPageLoadResult& r) {
      r.status = TVlStatus::BadData("the page cannot be decoded");
    });
    store.PageParams(0)->tiffCompression = 5;  // no longer a copy: the save needs the image
    store.PageParams(0)->pdfCompression = pdfNone;
    store.MIO().SaveAllToFile((dir_ / target).string());
    EXPECT_TRUE(store.MIO().aborting) << "the placeholder is not written as the page";
    EXPECT_TRUE(store.PageLoadFailed(0));
    EXPECT_FALSE(fs::exists(dir_ / target));
  }
}

// An unedited JPEG-in-TIFF page of one strip gives its JPEG data as stored, the tables put in
// after the SOI; a changed quality, an edit or a page of another coding gives none.
TEST_F(CodedPagesTest, JpegPagesGiveTheirJpegData) {
  TVlBitmap colour, fax;
  MakeColour(colour, 300, 200);
  MakeBilevel(fax, 1728, 100);
  const fs::path j = dir_ / "j.tif", g = dir_ / "g.tif";
  WriteFixture(j, colour, 7);
  WriteFixture(g, fax, 4);
  TDocument doc;
  doc.Load(j);
  doc.Load(g);
  auto src = doc.store.PageCodedSource(0);
  ASSERT_TRUE(src);
  ASSERT_EQ(src->BlockCount(), 1) << "the fixture is one strip";
  std::vector<std::uint8_t> want = FirstStrip(j);
  ASSERT_GE(want.size(), 4u);
  if (!src->jpegTables.empty())
    want.insert(want.begin() + 2, src->jpegTables.begin() + 2, src->jpegTables.end() - 2);
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(VlCodedJPEGPage(doc.store, 0, *doc.store.PageParams(0), got));
  EXPECT_TRUE(got == want);
  {
    TVlBitmap decoded, stored;
    TVlIO io;
    io.SetTargetBitmap(&decoded);
    io.LoadImageBuffer(got.data(), static_cast<std::int64_t>(got.size()), vlftJPEG);
    ASSERT_FALSE(io.aborting);
    ASSERT_TRUE(doc.store.CopyPageImage(0, stored));
    EXPECT_TRUE(SamePixels(decoded, stored)) << "the JPEG data decode to the page";
  }
  EXPECT_FALSE(VlCodedJPEGPage(doc.store, 1, *doc.store.PageParams(1), got)) << "a G4 page";
  TIOParamsVals asked(*doc.store.PageParams(0));
  asked.tiffJpegQuality = asked.tiffJpegQuality == 50 ? 60 : 50;
  asked.jpegQuality = asked.tiffJpegQuality;
  EXPECT_FALSE(VlCodedJPEGPage(doc.store, 0, asked, got)) << "a quality asked for";
  TVlBitmap page;
  ASSERT_TRUE(doc.store.CopyPageImage(0, page));
  ASSERT_TRUE(doc.store.SetPageImage(0, page));
  EXPECT_FALSE(VlCodedJPEGPage(doc.store, 0, *doc.store.PageParams(0), got)) << "an edited page";
}

// A JPEG file's image, unedited, leaves as the file's bytes: into a JPEG file as they are, into
// a PDF with JPEG compression as /DCTDecode data; a quality asked for, an edit, a file changed
// on disk since it was read, or another target encodes it from its image.
TEST_F(CodedPagesTest, JpegFilesLeaveAsTheirBytes) {
  TVlBitmap colour, gray;
  MakeColour(colour, 300, 200);
  ASSERT_TRUE(gray.AllocateImage(120, 90, vl8g).ok());
  for (std::int32_t y = 0; y < 90; ++y)
    for (std::int32_t x = 0; x < 120; ++x) gray.RowPointer(y)[x] = std::uint8_t(x * 2 + y);
  const bool oracle = Have("pdfimages");
  for (TVlBitmap* image : {&colour, &gray}) {
    SCOPED_TRACE(image == &colour ? "colour" : "gray");
    const fs::path jpg = dir_ / "in.jpg";
    {
      TVlIO io;
      io.SetTargetBitmap(image);
      io.Params().jpegQuality = 70;
      io.Params().jpegColorSpace = image == &gray ? 1 : 2;
      io.SaveImageFile(jpg.string());
      ASSERT_FALSE(io.aborting);
    }
    const std::vector<std::uint8_t> file = FileBytes(jpg);
    auto load = [&](TDocument& doc) {
      doc.Load(jpg);
      ASSERT_TRUE(doc.store.LoadPage(0));
      ASSERT_FALSE(doc.store.PageLoadFailed(0));
    };
    TDocument doc;
    load(doc);
    auto src = doc.store.PageCodedSource(0);
    ASSERT_TRUE(src);
    EXPECT_TRUE(src->jpegFile);
    EXPECT_FALSE(src->Copyable()) << "no TIFF copy of a JPEG file";
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(VlCodedJPEGPage(doc.store, 0, *doc.store.PageParams(0), got));
    EXPECT_TRUE(got == file);
    {
      // The record is made only when the file is still the one stamped before the read.
      std::int64_t size = 0, modified = 0;
      std::uint64_t identity = 0;
      ASSERT_TRUE(TIFFFileStamp(jpg, size, modified, &identity));
      const TIOParamsVals& read = *doc.store.PageParams(0);
      EXPECT_TRUE(VlJPEGFileSource(jpg, size, modified, identity, read));
      EXPECT_FALSE(VlJPEGFileSource(jpg, size - 1, modified, identity, read)) << "another size";
      EXPECT_FALSE(VlJPEGFileSource(jpg, size, modified - 1, identity, read)) << "another time";
      TIOParamsVals rotated(read);
      rotated.jpegAdjustOrientation = true;
      rotated.exifOrientation = 6;
      EXPECT_FALSE(VlJPEGFileSource(jpg, size, modified, identity, rotated)) << "an orientation applied";
    }

    doc.SaveAs(dir_ / "out.pdf", pdfJpeg);
    EXPECT_TRUE(Contains(FileBytes(dir_ / "out.pdf"), file)) << "the file as /DCTDecode data";
    EXPECT_EQ(Contains(FileBytes(dir_ / "out.pdf"), std::string("/DeviceGray")), image == &gray);
    if (oracle) {
      std::vector<std::unique_ptr<TVlBitmap>> shown = PdfImages(dir_ / "out.pdf", dir_);
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0]->Width(), image->Width());
      EXPECT_EQ(shown[0]->Height(), image->Height());
    }
    doc.SaveAs(dir_ / "lzw.pdf", pdfLzw);
    EXPECT_FALSE(Contains(FileBytes(dir_ / "lzw.pdf"), file));
    doc.SaveAs(dir_ / "out.tif");
    EXPECT_FALSE(Contains(FileBytes(dir_ / "out.tif"), file));

    TIOParamsVals asked(*doc.store.PageParams(0));
    asked.jpegQuality = 40;
    EXPECT_FALSE(VlCodedJPEGPage(doc.store, 0, asked, got)) << "a quality asked for";
    {
      TDocument changed;
      load(changed);
      fs::last_write_time(jpg, fs::last_write_time(jpg) + std::chrono::seconds(10));
      EXPECT_FALSE(VlCodedJPEGPage(changed.store, 0, *changed.store.PageParams(0), got)) << "a changed file";
      changed.SaveAs(dir_ / "changed.pdf", pdfJpeg);
      EXPECT_FALSE(Contains(FileBytes(dir_ / "changed.pdf"), file));
    }
    TVlBitmap page;
    ASSERT_TRUE(doc.store.CopyPageImage(0, page));
    ASSERT_TRUE(doc.store.SetPageImage(0, page));
    EXPECT_FALSE(VlCodedJPEGPage(doc.store, 0, *doc.store.PageParams(0), got)) << "an edited page";
  }
  if (!oracle)
    GTEST_SKIP() << "pdfimages not installed: the PDF's images not examined";
}

// Deferred pages of codings whose reader can reject their data (JPEG, LZW): decoded once at
// loading to see that they read, then held as their coded form only; a page that does not read
// is reported at loading as always; the filter keeps pages the save would encode in memory.
TEST_F(CodedPagesTest, DeferredPagesOfCheckedCodingsAreReadOnceAndDropped) {
  TVlBitmap colour;
  MakeColour(colour, 300, 200);
  const fs::path j = dir_ / "j.tif", l = dir_ / "l.tif", two = dir_ / "two.tif", bad = dir_ / "bad.tif";
  WriteFixture(j, colour, 7);
  WriteFixture(l, colour, 5);
  {
    TDocument both;
    both.Load(j);
    both.Load(l);
    both.SaveAs(two);
  }
  TDocument eager, lazy;
  eager.Load(two);
  lazy.store.MIO().deferCodedPages = true;
  lazy.Load(two);
  ASSERT_EQ(lazy.store.PageCount(), 2);
  for (std::int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    EXPECT_FALSE(lazy.store.PageHasImage(i)) << "the pixels read at loading were dropped";
    ASSERT_TRUE(lazy.store.PageCodedSource(i));
    const TIOParamsVals &e = *eager.store.PageParams(i), &d = *lazy.store.PageParams(i);
    EXPECT_EQ(d.tiffCompression, e.tiffCompression);
    EXPECT_EQ(d.tiffJpegQuality, e.tiffJpegQuality);
    EXPECT_EQ(d.tiffPhotometric, e.tiffPhotometric);
    EXPECT_EQ(d.samplesPerPixel, e.samplesPerPixel);
    EXPECT_EQ(d.dpiX, e.dpiX);
    TVlBitmap x, y;
    ASSERT_TRUE(eager.store.CopyPageImage(i, x));
    ASSERT_TRUE(lazy.store.CopyPageImage(i, y));
    EXPECT_TRUE(SamePixels(x, y));
  }

  // A JPEG page whose data start with no SOI: the reader rejects it.
  std::vector<std::uint8_t> bytes = FileBytes(j);
  {
    TVlFileStream f(j, TVlFileStream::Mode::read);
    TIOParamsVals p;
    auto s = ReadTIFFCodedSource(f, 0, p);
    ASSERT_TRUE(s);
    bytes[s->offsets[0]] = 0;
    bytes[s->offsets[0] + 1] = 0;
  }
  std::ofstream(bad, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  TVlPageStore store;
  store.SetLoaderPoolSize(0);
  store.MIO().deferCodedPages = true;
  store.MIO().LoadAllFromFile(bad.string());
  ASSERT_EQ(store.PageCount(), 1);
  EXPECT_EQ(store.MIO().PageFailures().size(), 1u) << "reported at loading";
  EXPECT_FALSE(store.PageCodedSource(0));

  // Pages the filter turns down are read as without deferring.
  TDocument kept;
  int asked = 0;
  kept.store.MIO().deferCodedPages = true;
  kept.store.MIO().deferCodedPage = [&](const TTIFFCodedSource& s, const TIOParamsVals&) {
    ++asked;
    return s.compression != 7;
  };
  kept.Load(two);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(kept.store.PageHasImage(0)) << "the JPEG page";
  EXPECT_FALSE(kept.store.PageHasImage(1)) << "the LZW page";
}

// A JPEG stream of `image`'s rows [y, y + rows), by our writer at `quality` (YCbCr 4:2:0 for
// colour, one component for gray).
std::vector<std::uint8_t> JpegBand(const TVlBitmap& image, std::int32_t y, std::int32_t rows, int quality) {
  TVlBitmap band;
  if (!band.AllocateImage(image.Width(), rows, image.PixelFormat()).ok())
    return {};
  const std::size_t row = std::size_t(image.Width()) * (image.PixelFormat() == vl8g ? 1 : 3);
  for (std::int32_t r = 0; r < rows; ++r) std::copy_n(image.RowPointer(y + r), row, band.RowPointer(r));
  TVlIO io;
  io.SetTargetBitmap(&band);
  io.Params().jpegQuality = quality;
  io.Params().jpegColorSpace = image.PixelFormat() == vl8g ? 1 : 2;
  TVlMemoryStream m;
  io.SaveImageStream(m, vlftJPEG);
  return io.aborting ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(m.Data(), m.Data() + m.Size());
}

// The stream decoded by our reader, as 24-bit colour.
bool DecodeJpeg(const std::vector<std::uint8_t>& data, TVlBitmap& b) {
  TVlIO io;
  io.SetTargetBitmap(&b);
  io.LoadImageBuffer(data.data(), static_cast<std::int64_t>(data.size()), vlftJPEG);
  return !io.aborting && b.ConvertToFormat(vl24RGB).ok();
}

// JPEG bands (a TIFF page's strips) joined into one stream: the quantized coefficients are
// copied, so the joined stream decodes to the pixels the bands decode to; with chroma of half
// height the two rows at a band boundary may differ by the decoder's smoothing, which now sees
// across it. Bands that cannot be joined exactly are refused.
TEST_F(CodedPagesTest, JpegBandsAreJoinedWithoutLoss) {
  TVlBitmap colour, gray;
  MakeColour(colour, 300, 200);
  ASSERT_TRUE(gray.AllocateImage(300, 200, vl8g).ok());
  for (std::int32_t y = 0; y < 200; ++y)
    for (std::int32_t x = 0; x < 300; ++x) gray.RowPointer(y)[x] = std::uint8_t((x * 3) ^ y);
  struct Case {
    const char* name;
    TVlBitmap* image;
    std::int32_t rows;      // rows per band
    bool joined;            // else refused
    int seamRows = 0;       // rows next to a band boundary that may differ
    int otherQuality = 75;  // the quality of the third band
    bool cut = false;       // the second band cut short: damaged data
  } cases[] = {
      {"YCbCr 4:2:0, bands of 16 rows", &colour, 16, true, 1},
      {"YCbCr 4:2:0, bands of 64 rows, the last of 8", &colour, 64, true, 1},
      {"YCbCr 4:2:0, bands of 8 rows: half an MCU", &colour, 8, false},
      {"gray, bands of 8 rows", &gray, 8, true},
      {"gray, one band of another quality", &gray, 8, false, 0, 40},
      {"gray, one band cut short", &gray, 8, false, 0, 75, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::uint8_t>> bands;
    for (std::int32_t y = 0; y < 200; y += c.rows) {
      bands.push_back(JpegBand(*c.image, y, std::min(c.rows, 200 - y), bands.size() == 2 ? c.otherQuality : 75));
      ASSERT_FALSE(bands.back().empty());
    }
    if (c.cut)
      bands[1].resize(bands[1].size() / 2);
    std::vector<std::uint8_t> joined;
    const TVlStatus s = JoinJPEGBands(bands, {}, 300, 200, c.rows, joined);
    ASSERT_EQ(s.ok(), c.joined) << s.reason;
    if (!c.joined)
      continue;
    TVlBitmap whole;
    ASSERT_TRUE(DecodeJpeg(joined, whole));
    ASSERT_EQ(whole.Width(), 300);
    ASSERT_EQ(whole.Height(), 200);
    for (std::size_t b = 0; b < bands.size(); ++b) {
      TVlBitmap part;
      ASSERT_TRUE(DecodeJpeg(bands[b], part));
      for (std::int32_t r = 0; r < part.Height(); ++r) {
        const std::int32_t y = std::int32_t(b) * c.rows + r;
        if ((r < c.seamRows && b > 0) || (r >= part.Height() - c.seamRows && b + 1 < bands.size()))
          continue;
        ASSERT_TRUE(std::equal(part.RowPointer(r), part.RowPointer(r) + 900, whole.RowPointer(y))) << "row " << y;
      }
    }
  }
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(JoinJPEGBands({JpegBand(colour, 0, 16, 75)}, {}, 300, 200, 16, out).ok()) << "bands short of the page";
  EXPECT_FALSE(JoinJPEGBands({JpegBand(colour, 0, 16, 75)}, {}, 301, 16, 16, out).ok()) << "another width";
}

// A JPEG-in-TIFF page in strips (libtiff's ppm2tiff makes them) goes into a PDF with JPEG
// compression as one joined stream; poppler and qpdf read the file.
TEST_F(CodedPagesTest, JpegStripsGoIntoPdfJoined) {
  if (!Have("ppm2tiff"))
    GTEST_SKIP() << "ppm2tiff not installed: no JPEG-in-TIFF fixtures in strips";
  TVlBitmap colour;
  MakeColour(colour, 300, 200);
  const fs::path ppm = dir_ / "in.ppm", tif = dir_ / "in.tif", pdf = dir_ / "out.pdf";
  {
    TVlIO io;
    io.SetTargetBitmap(&colour);
    io.SaveImageFile(ppm.string());
    ASSERT_FALSE(io.aborting);
  }
  const std::string cmd = "ppm2tiff -c jpeg:75 -r 32 '" + ppm.string() + "' '" + tif.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  TDocument doc;
  doc.Load(tif);
  auto src = doc.store.PageCodedSource(0);
  ASSERT_TRUE(src);
  ASSERT_GT(src->BlockCount(), 2);
  std::vector<std::vector<std::uint8_t>> strips(std::size_t(src->BlockCount()));
  {
    TVlFileStream f(tif, TVlFileStream::Mode::read);
    for (std::int64_t i = 0; i < src->BlockCount(); ++i)
      ASSERT_TRUE(ReadTIFFCodedBlock(f, *src, i, strips[std::size_t(i)]).ok());
  }
  std::vector<std::uint8_t> joined;
  ASSERT_TRUE(
      JoinJPEGBands(strips, src->jpegTables, src->width, src->height, std::int32_t(src->rowsPerStrip), joined).ok());
  EXPECT_TRUE(VlPageLeavesCoded(
      doc.store, 0,
      [&] {
        TIOParamsVals r(*doc.store.PageParams(0));
        r.pdfCompression = pdfJpeg;
        return r;
      }(),
      true));
  doc.SaveAs(pdf, pdfJpeg);
  EXPECT_TRUE(Contains(FileBytes(pdf), joined)) << "the joined stream is the page's image";
  if (Have("qpdf")) {
    EXPECT_EQ(std::system(("qpdf --check '" + pdf.string() + "' >/dev/null 2>&1").c_str()), 0);
  }
  if (Have("pdfimages")) {
    std::vector<std::unique_ptr<TVlBitmap>> shown = PdfImages(pdf, dir_);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->Width(), 300);
    EXPECT_EQ(shown[0]->Height(), 200);
  }
  // Exported to a JPEG file, the page is the same joined stream.
  std::vector<std::uint8_t> asJpeg;
  ASSERT_TRUE(VlCodedJPEGPage(doc.store, 0, *doc.store.PageParams(0), asJpeg));
  EXPECT_EQ(asJpeg, joined);
}

// Every TIFF page of the public corpus: saved to PDF with the PDF compression of its own family
// and to TIFF, pages show the pixels the source page decodes to.
TEST_F(CodedPagesTest, CorpusPagesKeepTheirPixels) {
  VL_REQUIRE_CORPUS("libtiff/test-images");
  // Not here: libtiff/test-images/testfax4.tiff, whose G4 rows code more pixels than the width;
  // libtiff and our reader cut them, poppler's decoder (the oracle) reports them and shows
  // other rows, for tiff2pdf's copy of the same data too.
  const char* files[] = {
      "libtiff/test-images/testfax3_bug54_1dnoEOL.tif",
      "libtiff/test-images/testfax3_bug_513.tiff",
      "libtiff/test-images/lzw-single-strip.tiff",
      "libtiff/test-refs/o-deflate-last-strip-extra-data.tiff",
      "libtiff/pics/fax2d.tif",
      "libtiff/pics/g3test.tif",
      "libtiff/pics/quad-jpeg.tif",
      "libtiff/image-tiff-tests/fax4.tiff",
      "libtiff/image-tiff-tests/imagemagick_group4.tiff",
      "libtiff/image-tiff-tests/tiled-jpeg-ycbcr.tif",
      "pillow/g4-fillorder-test.tif",
      "pillow/g4-multi.tiff",
      "pillow/g4_orientation_5.tif",
  };
  const bool oracle = Have("pdfimages");
  for (const char* rel : files) {
    const fs::path src = CorpusPath(rel);
    if (!fs::exists(src))
      continue;
    SCOPED_TRACE(rel);
    TDocument doc;
    doc.store.MIO().LoadAllFromFile(src.string());
    if (doc.store.MIO().aborting || doc.store.PageCount() == 0)
      continue;  // a page our reader refuses has nothing to keep
    const std::int32_t pages = doc.store.PageCount();
    int family = -1;
    if (auto s = doc.store.PageCodedSource(0))
      family = s->compression == 4 ? pdfG4 : s->compression <= 3 ? pdfG3TwoD : s->compression == 7 ? pdfJpeg : pdfLzw;
    doc.SaveAs(dir_ / "c.tif");
    doc.SaveAs(dir_ / "c.pdf", family < 0 ? pdfLzw : family);
    TDocument back;
    back.Load(dir_ / "c.tif");
    ASSERT_EQ(back.store.PageCount(), pages);
    std::vector<std::unique_ptr<TVlBitmap>> shown;
    if (oracle)
      shown = PdfImages(dir_ / "c.pdf", dir_);
    if (oracle) {
      ASSERT_EQ(static_cast<std::int32_t>(shown.size()), pages);
    }
    for (std::int32_t i = 0; i < pages; ++i) {
      TVlBitmap x, y;
      ASSERT_TRUE(doc.store.CopyPageImage(i, x));
      ASSERT_TRUE(back.store.CopyPageImage(i, y));
      EXPECT_TRUE(SamePixels(x, y)) << "TIFF page " << i;
      if (oracle && family != pdfJpeg) {
        EXPECT_TRUE(SamePixels(x, *shown[std::size_t(i)])) << "PDF page " << i;
      }
    }
  }
}

}  // namespace
