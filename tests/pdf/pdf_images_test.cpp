// Image pages to PDF: object layout, image dictionaries per compression, placement, document
// information, spooling, failures; and the peer tools' view of the files (qpdf --check,
// pdfinfo page sizes, pdfimages encodings, pdftoppm pixels at 72 dpi).
#include "pdf/pdf_images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/codec_hooks.h"
#include "imaging/formats/png.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/stream.h"
#include "pdf_test_util.h"

namespace {

// A text-like bilevel page: white with black strokes and blocks, deterministic per seed.
std::unique_ptr<TVlBitmap> Bilevel(std::int32_t w, std::int32_t h, unsigned seed = 1) {
  // The bitmap has 1 bit per pixel, most significant bit first, and a set bit is white (see
  // White). Each row is first filled white, and ink then clears single bits.
  auto b = std::make_unique<TVlBitmap>(w, h, vl1g);
  EXPECT_FALSE(b->IsEmpty());
  std::mt19937 rng(seed);
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* row = b->RowPointer(y);
    // The memset covers RowLength, so padding bits past the width are also white.
    std::memset(row, 0xFF, static_cast<std::size_t>(b->RowLength()));
    for (std::int32_t x = 0; x < w; ++x) {
      // Ink is a diagonal stripe wherever x / 3 + y / 5 is a multiple of 7, plus about one pixel
      // in eleven chosen by the seeded generator. The same seed always gives the same page, with
      // runs of both colours for the encoders.
      const bool ink = ((x / 3 + y / 5) % 7 == 0) || (rng() % 11 == 0);
      if (ink)
        row[x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    }
  }
  return b;
}

// Builds a vl24RGB page stored blue, green, red per pixel. Blue is a horizontal ramp and green a
// vertical ramp. Red is a pattern XORed with 0x55 on about a quarter of the pixels, chosen by the
// seeded generator.
std::unique_ptr<TVlBitmap> Colour(std::int32_t w, std::int32_t h, unsigned seed = 1) {
  auto b = std::make_unique<TVlBitmap>(w, h, vl24RGB);
  EXPECT_FALSE(b->IsEmpty());
  std::mt19937 rng(seed);
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* row = b->RowPointer(y);
    for (std::int32_t x = 0; x < w; ++x) {
      // std::max(w - 1, 1) keeps a one-pixel-wide image from dividing by zero. For w 5 the ramp
      // runs 0, 63, 127, 191, 255.
      row[3 * x + 0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1));                    // blue
      row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1));                    // green
      row[3 * x + 2] = static_cast<std::uint8_t>((x * 7 + y * 13) ^ (rng() % 4 == 0 ? 0x55 : 0));  // red
    }
  }
  return b;
}

// Bit x of row y of a vl1g bitmap: true for white.
bool White(TVlBitmap& b, std::int32_t x, std::int32_t y) {
  // Reads bit 7 - x % 8 of byte x / 8. For x 9 that is bit 6 of byte 1.
  return (b.RowPointer(y)[x / 8] >> (7 - x % 8)) & 1;
}

// One page to write. The bitmap is borrowed and must outlive WritePdf, and compression is one of
// the values 0 to 5.
struct TPage {
  TVlBitmap* bitmap;
  std::uint8_t compression;
  std::int32_t paperWidth = 0, paperHeight = 0;  // 0: the image's own size
};

// status holds the first failing AddImagePage result, or EndPDF's result when every page was
// added.
struct TWritten {
  std::string pdf;
  std::vector<TIOParamsVals> params;  // each page's record after AddImagePage
  TVlStatus status;
};

// Builds a document page by page through BeginPDF, AddImagePage and EndPDF. A page's paper size of
// 0 takes the bitmap's width or height, and then `edit` runs, so a test can override any field on
// every page, paper size included.
TWritten WritePdf(const std::vector<TPage>& pages, const std::function<void(TIOParamsVals&)>& edit = {},
                  bool spoolInMemory = false) {
  TWritten out;
  auto builder = BeginPDF();
  builder->spoolInMemory = spoolInMemory;
  for (const TPage& p : pages) {
    TIOParamsVals params;
    params.pdfCompression = p.compression;
    params.pdfPaperWidth = p.paperWidth ? p.paperWidth : p.bitmap->Width();
    params.pdfPaperHeight = p.paperHeight ? p.paperHeight : p.bitmap->Height();
    if (edit)
      edit(params);
    ProgressRecord progress;
    out.status = AddImagePage(*builder, *p.bitmap, params, progress);
    out.params.push_back(params);
    // Stops at the first failed page without calling EndPDF, so out.pdf stays empty and out.status
    // holds that page's error.
    if (!out.status.ok())
      return out;
  }
  TVlMemoryStream s;
  // EndPDF gets the first page's record, which carries the document information set through
  // `edit`. An empty page list passes a default record.
  TIOParamsVals first = out.params.empty() ? TIOParamsVals() : out.params.front();
  out.status = EndPDF(std::move(builder), s, first);
  out.pdf.assign(s.Bytes().begin(), s.Bytes().end());
  return out;
}

// Objects are numbered from 1, so object n is at index n - 1.
std::string Dict(const TParsedPdf& parsed, std::int64_t n) {
  return parsed.objects[static_cast<std::size_t>(n - 1)].dictionary;
}

// The dictionary text of an image stream without its Length entry.
std::string ImageDictWithoutLength(const TParsedPdf& parsed, std::int64_t n) {
  std::string d = Dict(parsed, n);
  // The stream length depends on the encoder's output, so it becomes the letter L and the rest of
  // the dictionary can be compared as exact text.
  return std::regex_replace(d, std::regex("/Length [0-9]+\n"), "/Length L\n");
}

// A gray or colour raster (PGM P5 / PPM P6) as rendered by pdftoppm.
struct TRaster {
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> pixels;
};

// Reads a binary PGM (P5) or PPM (P6). Any other magic, or a maxval other than 255, gives false.
bool ReadPnm(const std::filesystem::path& path, TRaster& r) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(in >> magic >> r.width >> r.height >> maxval) || maxval != 255)
    return false;
  // Skips the single whitespace byte that separates the header from the binary pixels.
  in.get();
  r.channels = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
  if (!r.channels)
    return false;
  r.pixels.resize(static_cast<std::size_t>(r.width) * r.height * r.channels);
  in.read(reinterpret_cast<char*>(r.pixels.data()), static_cast<std::streamsize>(r.pixels.size()));
  // Returns true only when every pixel byte was present, so a short file gives false.
  return static_cast<std::size_t>(in.gcount()) == r.pixels.size();
}

// Renders one page at `dpi`.
bool Render(const TTempPdf& file, int page, bool gray, int dpi, TRaster& r) {
  // The raster is written next to the temporary PDF. With -singlefile, pdftoppm adds only the
  // extension to this base.
  const std::string base = file.Path().string() + "-render";
  std::string out;
  const std::string cmd = "pdftoppm -r " + std::to_string(dpi) + " " + std::string(gray ? "-gray " : "") + "-f " +
                          std::to_string(page) + " -l " + std::to_string(page) + " -singlefile " + file.Quoted() +
                          " '" + base + "'";
  if (RunTool(cmd, out) != 0)
    return false;
  const std::filesystem::path result = base + (gray ? ".pgm" : ".ppm");
  const bool ok = ReadPnm(result, r);
  std::error_code ec;
  // The raster is removed whether or not it could be read, and a failed removal is ignored through
  // the error_code.
  std::filesystem::remove(result, ec);
  return ok;
}

// Renders one page at 72 dpi with poppler's cairo backend into `image` (vl8g with `gray`,
// else vl24RGB).
bool RenderCairo72(const TTempPdf& file, int page, bool gray, TVlBitmap& image) {
  const std::string base = file.Path().string() + "-cairo";
  std::string out;
  const std::string cmd = "pdftocairo -png -r 72 " + std::string(gray ? "-gray " : "") + "-f " + std::to_string(page) +
                          " -l " + std::to_string(page) + " -singlefile " + file.Quoted() + " '" + base + "'";
  if (RunTool(cmd, out) != 0)
    return false;
  bool ok = false;
  {
    TVlFileStream png(base + ".png", TVlFileStream::Mode::read);
    TIOParamsVals params;
    ProgressRecord progress;
    // Converting gives callers a fixed byte layout, vl8g or vl24RGB, whatever kind of PNG
    // pdftocairo wrote.
    ok = ReadPNG(png, &image, params, progress, false).ok() && image.ConvertToFormat(gray ? vl8g : vl24RGB).ok();
  }
  std::error_code ec;
  std::filesystem::remove(base + ".png", ec);
  return ok;
}

// Maps the values 0 to 5 to names in the order listed, for test traces. Anything else gives "?".
const char* CompressionName(int c) {
  static const char* names[] = {"none", "RunLength", "G4", "G3-2D", "JPEG", "LZW"};
  return c >= 0 && c < 6 ? names[c] : "?";
}

}  // namespace

// Each case is an image w x h, a page pw x ph and the expected drawn size. The image is scaled by
// the smaller of pw / w and ph / h, truncated, and kept at least one unit on each side.
TEST(PdfImages, FitImageToPage) {
  struct Case {
    std::int64_t w, h, pw, ph, dw, dh;
  };
  const Case cases[] = {
      {600, 800, 300, 800, 300, 400},        // limited by the width
      {2480, 3508, 2480, 3508, 2480, 3508},  // the image's own size: scale 1
      {2480, 3508, 595, 842, 595, 841},      // 3508 * 595 / 2480 = 841.6
      {3508, 2480, 842, 595, 841, 595},
      {1000, 1000, 842, 595, 595, 595},
      {10, 1, 595, 842, 595, 59},     // 59.5 rounded down
      {1, 100000, 595, 842, 1, 842},  // at least one unit wide
      {17, 33, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    const TPDFDrawnSize d = FitImageToPage(c.w, c.h, c.pw, c.ph);
    EXPECT_EQ(d.width, c.dw) << c.w << "x" << c.h << " on " << c.pw << "x" << c.ph;
    EXPECT_EQ(d.height, c.dh) << c.w << "x" << c.h << " on " << c.pw << "x" << c.ph;
  }
}

// Objects come in a fixed order: 1 is the catalog and 2 the shared resources. Each page then adds
// its image, content stream and page object (3 to 5, 6 to 8, 9 to 11). Object 12 is the page tree
// and 13 the information dictionary.
TEST(PdfImages, ThreePageLayoutAndObjectNumbers) {
  auto a = Bilevel(600, 800), b = Bilevel(9, 7), c = Colour(5, 3);
  TWritten w = WritePdf({{a.get(), pdfNone, 300, 800}, {b.get(), pdfNone}, {c.get(), pdfNone, 595, 842}},
                        [](TIOParamsVals& p) { p.pdfTitle = "Three"; });
  ASSERT_TRUE(w.status.ok()) << DescribeStatus(w.status);
  TParsedPdf parsed;
  ASSERT_TRUE(ParsePdfStructure(w.pdf, parsed)) << parsed.error;
  // size also counts object 0 of the cross-reference table, so 13 objects give 14.
  ASSERT_EQ(parsed.size, 14);  // objects 1 to 13
  EXPECT_EQ(parsed.info, 13);
  EXPECT_EQ(Dict(parsed, 1), "<< /Type /Catalog\n/Pages 12 0 R\n>>");
  EXPECT_EQ(Dict(parsed, 2), "<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n/lm2 6 0 R\n/lm3 9 0 R\n>>\n>>");
  EXPECT_EQ(ImageDictWithoutLength(parsed, 3),
            "<< /Type /XObject\n/Subtype /Image\n/Length L\n/ColorSpace /DeviceGray\n/BitsPerComponent 1\n"
            "/Width 600\n/Height 800\n>>");
  // The 600 x 800 image on a 300 x 800 page scales by 0.5 to 300 x 400. It sits at the top left,
  // at y offset 800 - 400 = 400.
  EXPECT_EQ(parsed.StreamData(w.pdf, 4), "q\n300 0 0 400 0 400 cm\n/lm1 Do\nQ");
  EXPECT_EQ(Dict(parsed, 5),
            "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 300 800 ]\n/Contents 4 0 R\n/Parent 12 0 R\n>>");
  EXPECT_EQ(parsed.StreamData(w.pdf, 7), "q\n9 0 0 7 0 0 cm\n/lm2 Do\nQ");
  EXPECT_EQ(ImageDictWithoutLength(parsed, 9),
            "<< /Type /XObject\n/Subtype /Image\n/Length L\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n"
            "/Width 5\n/Height 3\n>>");
  // The 5 x 3 image on 595 x 842 scales by 119 to 595 x 357. It is placed at y 842 - 357 = 485,
  // again at the top.
  EXPECT_EQ(parsed.StreamData(w.pdf, 10), "q\n595 0 0 357 0 485 cm\n/lm3 Do\nQ");
  EXPECT_EQ(Dict(parsed, 12), "<< /Type /Pages\n/Kids [5 0 R 8 0 R 11 0 R ]\n/Count 3\n>>");
  // Only the start is compared, because the creation date differs between runs.
  EXPECT_NE(Dict(parsed, 13).find("<< /Title (Three)\n/CreationDate (D:"), std::string::npos) << Dict(parsed, 13);

  // Uncompressed data: the rows top to bottom, bilevel as held (padding bits white), colour as R, G, B.
  const std::string_view bits = parsed.StreamData(w.pdf, 6);
  // A 9-pixel row takes two bytes, so 7 rows give 14 bytes, with no further row padding.
  ASSERT_EQ(bits.size(), 2u * 7);
  for (int y = 0; y < 7; ++y) {
    EXPECT_EQ(static_cast<std::uint8_t>(bits[2 * y]), b->RowPointer(y)[0]);
    // Only the top bit of the second byte is a pixel, and the seven bits after it must come out as
    // 1, white.
    EXPECT_EQ(static_cast<std::uint8_t>(bits[2 * y + 1]), b->RowPointer(y)[1] | 0x7F);
  }
  const std::string_view rgb = parsed.StreamData(w.pdf, 9);
  ASSERT_EQ(rgb.size(), 5u * 3 * 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(static_cast<std::uint8_t>(rgb[(y * 5 + x) * 3 + k]), c->RowPointer(y)[x * 3 + 2 - k]);
}

TEST(PdfImages, ImageDictionaryPerCompression) {
  // %K becomes -1 for G4 and 1 for G3 2-D. The other decode parameters are shared, with 33 columns
  // and 9 rows to match the test image.
  const std::string ccitt =
      "/Filter /CCITTFaxDecode\n/DecodeParms << /K %K\n/BlackIs1 true\n/Columns 33\n/Rows 9\n"
      "/EndOfLine false\n/Uncompressed true\n/EncodedByteAlign false\n/EndOfBlock false\n>>\n";
  auto g4 = std::regex_replace(ccitt, std::regex("%K"), "-1");
  auto g3 = std::regex_replace(ccitt, std::regex("%K"), "1");
  struct Case {
    bool bilevel;
    std::uint8_t chosen;
    std::string entries;  // between Length and Width
    std::uint8_t after;   // pdfCompression afterwards
  };
  // Colour pages asking for RunLength, G4 or G3-2D get no Filter, yet the record keeps the chosen
  // value. A bilevel JPEG request is written as G3 2-D, and the record changes to match.
  const std::vector<Case> cases = {
      {true, pdfNone, "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", pdfNone},
      {true, pdfRunLength, "/Filter [/RunLengthDecode ]\n/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", pdfRunLength},
      {true, pdfG4, g4 + "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", pdfG4},
      {true, pdfG3TwoD, g3 + "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", pdfG3TwoD},
      {true, pdfJpeg, g3 + "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", pdfG3TwoD},  // JPEG is not for bilevel
      {true, pdfLzw, "/Filter /LZWDecode\n/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", pdfLzw},
      {false, pdfNone, "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", pdfNone},
      {false, pdfRunLength, "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", pdfRunLength},
      {false, pdfG4, "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", pdfG4},
      {false, pdfG3TwoD, "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", pdfG3TwoD},
      {false, pdfLzw, "/Filter /LZWDecode\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", pdfLzw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bilevel ? "bilevel " : "colour ") + CompressionName(c.chosen));
    auto bmp = c.bilevel ? Bilevel(33, 9) : Colour(33, 9);
    TWritten w = WritePdf({{bmp.get(), c.chosen}});
    ASSERT_TRUE(w.status.ok()) << DescribeStatus(w.status);
    TParsedPdf parsed;
    ASSERT_TRUE(ParsePdfStructure(w.pdf, parsed)) << parsed.error;
    EXPECT_EQ(ImageDictWithoutLength(parsed, 3),
              "<< /Type /XObject\n/Subtype /Image\n/Length L\n" + c.entries + "/Width 33\n/Height 9\n>>");
    // AddImagePage writes back into the record the compression it used and the sample layout, so
    // the record is checked after the call.
    EXPECT_EQ(w.params[0].pdfCompression, c.after);
    EXPECT_EQ(w.params[0].bitsPerSample, c.bilevel ? 1 : 8);
    EXPECT_EQ(w.params[0].samplesPerPixel, c.bilevel ? 1 : 3);
  }
}

// Components of the first frame of a JPEG stream and whether an Adobe marker asks for YCCK
// (transform 2); -1 when there is no frame header.
int JpegComponents(std::string_view j, bool& ycck) {
  ycck = false;
  // The stream must begin with the bytes FF D8. Anything shorter than four bytes also gives -1.
  if (j.size() < 4 || static_cast<std::uint8_t>(j[0]) != 0xFF || static_cast<std::uint8_t>(j[1]) != 0xD8)
    return -1;
  std::size_t p = 2;
  // The walk ends at the first segment that does not start with FF, or when fewer than four bytes
  // remain.
  while (p + 4 <= j.size() && static_cast<std::uint8_t>(j[p]) == 0xFF) {
    const std::uint8_t m = static_cast<std::uint8_t>(j[p + 1]);
    // The length is big-endian and counts its own two bytes but not the marker, so the next marker
    // is at p + 2 + len.
    const std::size_t len = static_cast<std::uint8_t>(j[p + 2]) * 256u + static_cast<std::uint8_t>(j[p + 3]);
    // In a 0xEE segment that begins with "Adobe", the transform byte is 11 bytes past the length
    // field. The p + 15 bound keeps that read inside the stream.
    if (m == 0xEE && len >= 14 && j.substr(p + 4, 5) == "Adobe" && p + 15 < j.size())
      ycck = static_cast<std::uint8_t>(j[p + 4 + 11]) == 2;
    // For markers C0 to C3, the component count follows marker (2), length (2), precision (1),
    // height (2) and width (2), so it sits at p + 9.
    if ((m >= 0xC0 && m <= 0xC3) && p + 9 < j.size())
      return static_cast<std::uint8_t>(j[p + 9]);
    p += 2 + len;
  }
  return -1;
}

// Every colour JPEG page is a gray (jpegColorSpace 1) or YCbCr stream, whatever colour space
// the record asks for, so that DeviceGray or DeviceRGB describes it; a CMYK or YCCK stream
// labelled DeviceRGB would not show.
TEST(PdfImages, JpegPagesAreGrayOrYCbCr) {
  // The ramps in every channel keep the image smooth, so the lossy stream stays close to the
  // source.
  auto bmp = std::make_unique<TVlBitmap>(40, 24, vl24RGB);  // smooth colours, as JPEG is for
  for (std::int32_t y = 0; y < 24; ++y)
    for (std::int32_t x = 0; x < 40; ++x) {
      std::uint8_t* p = bmp->RowPointer(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(40 + 4 * x);
      p[1] = static_cast<std::uint8_t>(200 - 5 * y);
      p[2] = static_cast<std::uint8_t>(90 + 2 * x + 3 * y);
    }
  struct Case {
    std::uint8_t colorSpace;
    const char* deviceSpace;
    int components;
  };
  // jpegColorSpace 1 gives a one-component stream labelled DeviceGray. Values 0, 2, 3 and 4 give a
  // three-component stream labelled DeviceRGB.
  const Case cases[] = {
      {0, "DeviceRGB", 3}, {1, "DeviceGray", 1}, {2, "DeviceRGB", 3}, {3, "DeviceRGB", 3}, {4, "DeviceRGB", 3}};
  std::vector<TPage> pages;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.colorSpace));
    TWritten w = WritePdf({{bmp.get(), pdfJpeg}}, [&](TIOParamsVals& p) {
      p.jpegColorSpace = c.colorSpace;
      // Quality 90 keeps the loss small enough for the mean-difference bound below.
      p.jpegQuality = 90;
    });
    ASSERT_TRUE(w.status.ok()) << DescribeStatus(w.status);
    TParsedPdf parsed;
    ASSERT_TRUE(ParsePdfStructure(w.pdf, parsed)) << parsed.error;
    EXPECT_EQ(ImageDictWithoutLength(parsed, 3), std::string("<< /Type /XObject\n/Subtype /Image\n/Length L\n") +
                                                     "/Filter /DCTDecode\n/ColorSpace /" + c.deviceSpace +
                                                     "\n/BitsPerComponent 8\n/Width 40\n/Height 24\n>>");
    bool ycck = false;
    EXPECT_EQ(JpegComponents(parsed.StreamData(w.pdf, 3), ycck), c.components);
    // No case may carry an Adobe YCCK transform, including colour spaces 3 and 4.
    EXPECT_FALSE(ycck);
    EXPECT_EQ(w.params[0].pdfCompression, pdfJpeg);

    if (ToolAvailable("pdftoppm")) {  // the page shows the image (JPEG loss aside)
      TTempPdf file(w.pdf);
      TRaster r;
      // At 288 dpi the 40 x 24 point page renders to 160 x 96 pixels. Each source pixel becomes a
      // 4 x 4 block, so y / 4 and x / 4 find it.
      ASSERT_TRUE(Render(file, 1, c.components == 1, 72 * 4, r));
      double error = 0;
      for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
          const std::uint8_t* src = bmp->RowPointer(y / 4) + 3 * (x / 4);
          const std::uint8_t* px = &r.pixels[(static_cast<std::size_t>(y) * r.width + x) * r.channels];
          if (c.components == 1)
            error += std::abs(px[0] - (299 * src[2] + 587 * src[1] + 114 * src[0]) / 1000);  // JPEG luma
          else
            error += (std::abs(px[0] - src[2]) + std::abs(px[1] - src[1]) + std::abs(px[2] - src[0])) / 3.0;
        }
      // The bound is a mean absolute difference of 6 out of 255 per rendered pixel.
      EXPECT_LT(error / (static_cast<double>(r.width) * r.height), 6.0) << "mean difference";
    }
  }
}

TEST(PdfImages, LzwWithoutACoderInTheRecordUsesTheLinkedOne) {
  auto bmp = Bilevel(16, 2);
  // With tiffLzwEncoder cleared, the page must still be LZW-encoded and labelled LZWDecode.
  TWritten w = WritePdf({{bmp.get(), pdfLzw}}, [](TIOParamsVals& p) { p.tiffLzwEncoder = nullptr; });
  ASSERT_TRUE(w.status.ok());
  TParsedPdf parsed;
  ASSERT_TRUE(ParsePdfStructure(w.pdf, parsed)) << parsed.error;
  EXPECT_NE(Dict(parsed, 3).find("/Filter /LZWDecode"), std::string::npos) << Dict(parsed, 3);
}

TEST(PdfImages, OtherPixelFormatsGoInAsColour) {
  // A vl8g bitmap is neither bilevel nor 24-bit colour. It is written as 8-bit DeviceRGB with each
  // gray value in all three components.
  TVlBitmap gray(4, 2, vl8g);
  ASSERT_FALSE(gray.IsEmpty());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) gray.RowPointer(y)[x] = static_cast<std::uint8_t>(40 * x + 100 * y);
  TWritten w = WritePdf({{&gray, pdfNone}});
  ASSERT_TRUE(w.status.ok()) << DescribeStatus(w.status);
  TParsedPdf parsed;
  ASSERT_TRUE(ParsePdfStructure(w.pdf, parsed)) << parsed.error;
  EXPECT_NE(Dict(parsed, 3).find("/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n"), std::string::npos);
  const std::string_view data = parsed.StreamData(w.pdf, 3);
  ASSERT_EQ(data.size(), 4u * 2 * 3);
  // Pixel x 1, y 1 is index 1 * 4 + 1 = 5 and holds 40 * 1 + 100 * 1 = 140.
  EXPECT_EQ(static_cast<std::uint8_t>(data[3 * 5]), 140);  // x 1, y 1: gray kept in all three channels
  EXPECT_EQ(static_cast<std::uint8_t>(data[3 * 5 + 2]), 140);
  // The conversion works on a copy, so the caller's bitmap keeps vl8g.
  EXPECT_EQ(gray.PixelFormat(), vl8g) << "the caller's image is not changed";
}

TEST(PdfImages, DocumentInformation) {
  auto bmp = Bilevel(8, 8);
  {
    TWritten w = WritePdf({{bmp.get(), pdfNone}});
    ASSERT_TRUE(w.status.ok());
    TParsedPdf parsed;
    ASSERT_TRUE(ParsePdfStructure(w.pdf, parsed)) << parsed.error;
    // With no fields set, the dictionary holds only a CreationDate of D: followed by 14 digits.
    EXPECT_TRUE(std::regex_match(Dict(parsed, parsed.info), std::regex("<< /CreationDate \\(D:[0-9]{14}\\)\n>>")))
        << Dict(parsed, parsed.info);
  }
  {
    TWritten w = WritePdf({{bmp.get(), pdfNone}}, [](TIOParamsVals& p) {
      p.pdfTitle = "年度报告";
      p.pdfAuthor = "Li (Lee)";
      p.pdfSubject = "S";
      p.pdfKeywords = "k1 k2";
      p.pdfCreator = "扫描仪";
      p.pdfProducer = "vELLUMO";
    });
    ASSERT_TRUE(w.status.ok());
    TParsedPdf parsed;
    ASSERT_TRUE(ParsePdfStructure(w.pdf, parsed)) << parsed.error;
    // Entries must appear in this order: Title, Author, Subject, Keywords, Creator, Producer,
    // CreationDate. Values with non-ASCII characters become hex strings starting with FEFF, while
    // ASCII values stay literal strings with parentheses escaped by a backslash.
    EXPECT_TRUE(std::regex_match(Dict(parsed, parsed.info),
                                 std::regex("<< /Title <FEFF5E745EA662A5544A>\n/Author \\(Li \\\\\\(Lee\\\\\\)\\)\n"
                                            "/Subject \\(S\\)\n/Keywords \\(k1 k2\\)\n/Creator <FEFF626B63CF4EEA>\n"
                                            "/Producer \\(vELLUMO\\)\n/CreationDate \\(D:[0-9]{14}\\)\n>>")))
        << Dict(parsed, parsed.info);
    if (ToolAvailable("pdfinfo")) {
      TTempPdf file(w.pdf);
      std::string out;
      ASSERT_EQ(RunTool("pdfinfo " + file.Quoted(), out), 0) << out;
      // pdfinfo printing the original characters shows that the hex strings decode as text.
      EXPECT_NE(out.find("Title:           年度报告"), std::string::npos) << out;
      EXPECT_NE(out.find("Creator:         扫描仪"), std::string::npos) << out;
      EXPECT_NE(out.find("Producer:        vELLUMO"), std::string::npos) << out;
    }
  }
}

TEST(PdfImages, SpooledAndInMemoryOutputsAreIdentical) {
  // The pages include one bitmap used twice. Spooled and in-memory output must match byte for
  // byte.
  auto a = Bilevel(200, 150, 3), b = Colour(64, 40, 4), c = Bilevel(31, 33, 5);
  std::vector<TPage> pages = {
      {a.get(), pdfRunLength, 595, 842}, {b.get(), pdfNone, 595, 842}, {c.get(), pdfLzw}, {a.get(), pdfNone}};
  TWritten spooled, inMemory;
  for (int attempt = 0; attempt < 3; ++attempt) {  // the creation date could change between the two
    spooled = WritePdf(pages, {}, false);
    inMemory = WritePdf(pages, {}, true);
    if (spooled.pdf == inMemory.pdf)
      break;
  }
  ASSERT_TRUE(spooled.status.ok());
  // The sizes are compared first so that a mismatch reports both lengths.
  EXPECT_EQ(spooled.pdf.size(), inMemory.pdf.size());
  EXPECT_TRUE(spooled.pdf == inMemory.pdf);
}

TEST(PdfImages, ImagesHeldInTemporaryFilesGiveTheSameBytes) {
  // Both kinds of image and all six compressions are covered. Pixels held in a temporary file must
  // encode to the same bytes as the same pixels in memory.
  for (bool colour : {false, true})
    for (std::uint8_t c = 0; c < 6; ++c) {
      SCOPED_TRACE(std::string(colour ? "colour " : "bilevel ") + CompressionName(c));
      auto inMemory = colour ? Colour(45, 20, 8) : Bilevel(45, 20, 8);
      TVlBitmap inFile;
      inFile.fileThreshold = 0;  // even a small image goes to a temporary file
      // AssignImage copies the pixels, then ChangeLocation moves them to a temporary file. The
      // Location check confirms the move, so the comparison really tests file-held pixels.
      ASSERT_TRUE(inFile.AssignImage(*inMemory).ok());
      ASSERT_TRUE(inFile.ChangeLocation(vlTempFile).ok());
      ASSERT_EQ(inFile.Location(), vlTempFile);
      TWritten a, b;
      for (int attempt = 0; attempt < 3; ++attempt) {  // the creation date could change between the two
        a = WritePdf({{inMemory.get(), c}}, {}, true);
        b = WritePdf({{&inFile, c}}, {}, true);
        if (a.pdf == b.pdf)
          break;
      }
      ASSERT_TRUE(a.status.ok()) << DescribeStatus(a.status);
      EXPECT_TRUE(a.pdf == b.pdf);
    }
}

// Each failure must return the listed code and reason, and leave the builder as BeginPDF made it:
// two objects and no image resources.
TEST(PdfImages, FailuresAddNothing) {
  auto bmp = Bilevel(16, 16);
  struct Case {
    const char* name;
    std::function<void(TIOParamsVals&)> edit;
    bool abort;
    TVlStatusCode code;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"compression 6", [](TIOParamsVals& p) { p.pdfCompression = 6; }, false, TVlStatusCode::badData,
       "PDF compression outside 0 to 5"},
      {"paper width 0", [](TIOParamsVals& p) { p.pdfPaperWidth = 0; }, false, TVlStatusCode::badData,
       "PDF paper size below one point"},
      {"paper height negative", [](TIOParamsVals& p) { p.pdfPaperHeight = -842; }, false, TVlStatusCode::badData,
       "PDF paper size below one point"},
      {"aborted", [](TIOParamsVals& p) { p.pdfCompression = pdfNone; }, true, TVlStatusCode::aborted, "aborted"},
  };
  for (const Case& c : cases) {
    auto builder = BeginPDF();
    builder->spoolInMemory = true;
    TIOParamsVals params;
    c.edit(params);
    // With abort set, the flag is raised before the call, so AddImagePage stops before adding
    // anything.
    std::atomic<bool> abortFlag{c.abort};
    ProgressRecord progress;
    progress.abortFlag = &abortFlag;
    TVlStatus st = AddImagePage(*builder, *bmp, params, progress);
    EXPECT_EQ(st.code, c.code) << c.name;
    EXPECT_STREQ(st.reason, c.reason) << c.name;
    // Two is the object count right after BeginPDF.
    EXPECT_EQ(builder->objects.size(), 2u) << c.name;
    EXPECT_EQ(builder->xobjects->Count(), 0u) << c.name;
  }
  TVlBitmap empty;
  auto builder = BeginPDF();
  TIOParamsVals params;
  ProgressRecord progress;
  // An empty bitmap is rejected as badData even with a default record.
  EXPECT_EQ(AddImagePage(*builder, empty, params, progress).code, TVlStatusCode::badData);
}

TEST(PdfImages, ProgressPerRow) {
  auto bmp = Bilevel(8, 4);
  auto builder = BeginPDF();
  builder->spoolInMemory = true;
  TIOParamsVals params;
  params.pdfCompression = pdfNone;
  std::vector<int> seen;
  ProgressRecord progress;
  progress.handler = [&](int p) { seen.push_back(p); };
  ASSERT_TRUE(AddImagePage(*builder, *bmp, params, progress).ok());
  // Progress is reported once per row as the percentage of rows done. With 4 rows that is 25, 50,
  // 75 and 100.
  EXPECT_EQ(seen, (std::vector<int>{25, 50, 75, 100}));
}

// ---- peer tools ----

TEST(PdfImages, QpdfAcceptsEveryCompressionAndSize) {
  if (!ToolAvailable("qpdf"))
    GTEST_SKIP() << "qpdf not installed";
  std::vector<std::unique_ptr<TVlBitmap>> bitmaps;
  std::vector<TPage> pages;
  // The sizes straddle byte boundaries (7, 8, 9 and 31, 32, 33 wide) and include one pixel, so
  // each encoder meets partial bytes and row padding.
  const std::int32_t sizes[][2] = {{1, 1}, {7, 3}, {8, 8}, {9, 1}, {31, 17}, {32, 32}, {33, 64}, {64, 5}};
  unsigned seed = 10;
  // 8 sizes, 2 kinds and 6 compressions give 96 pages in one document, each page with its own seed
  // and a 595 x 842 page size.
  for (const auto& s : sizes)
    for (int colour = 0; colour < 2; ++colour)
      for (std::uint8_t c = 0; c < 6; ++c) {
        bitmaps.push_back(colour ? Colour(s[0], s[1], seed++) : Bilevel(s[0], s[1], seed++));
        pages.push_back({bitmaps.back().get(), c, 595, 842});
      }
  // A non-ASCII title makes qpdf also check a hex-string information entry.
  TWritten w = WritePdf(pages, [](TIOParamsVals& p) { p.pdfTitle = "检查"; });
  ASSERT_TRUE(w.status.ok()) << DescribeStatus(w.status);
  TParsedPdf parsed;
  ASSERT_TRUE(ParsePdfStructure(w.pdf, parsed)) << parsed.error;
  TTempPdf file(w.pdf);
  std::string out;
  EXPECT_EQ(RunTool("qpdf --check " + file.Quoted(), out), 0) << out;
  // qpdf must both exit with 0 and print this line.
  EXPECT_NE(out.find("No syntax or stream encoding errors"), std::string::npos) << out;
}

TEST(PdfImages, PdfinfoPageSizes) {
  if (!ToolAvailable("pdfinfo"))
    GTEST_SKIP() << "pdfinfo not installed";
  struct Case {
    int item;
    bool autoRotate;
    std::int32_t w, h;
    const char* size;
  };
  // kPDFPaperA4 with autoRotate puts landscape and square images on a landscape sheet.
  // kPDFPaperImageSize makes the page as many points as the image has pixels.
  const Case cases[] = {
      {kPDFPaperA4, true, 2480, 3508, "595 x 842 pts (A4)"},
      {kPDFPaperA4, true, 3508, 2480, "842 x 595 pts (A4)"},
      {kPDFPaperA4, true, 1000, 1000, "842 x 595 pts (A4)"},
      {kPDFPaperImageSize, true, 2480, 3508, "2480 x 3508 pts"},
      {10, true, 2480, 3508, "792 x 1224 pts"},
  };
  for (const Case& c : cases) {
    // The page's pixel content does not matter here: a small image of the same proportions.
    auto bmp = Bilevel(c.w / 40, c.h / 40);
    // The paper size comes from the full dimensions. The bitmap is 1/40 of each, for example 62 x
    // 87 for 2480 x 3508.
    const TPDFPaperSize paper = PDFPageSizeForImage(c.item, c.autoRotate, c.w, c.h);
    TWritten w = WritePdf({{bmp.get(), pdfNone, paper.width, paper.height}});
    ASSERT_TRUE(w.status.ok());
    TTempPdf file(w.pdf);
    std::string out;
    ASSERT_EQ(RunTool("pdfinfo " + file.Quoted(), out), 0) << out;
    std::smatch m;
    // Takes the rest of pdfinfo's "Page size:" line after its spacing.
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Page size: +([^\n]*)"))) << out;
    EXPECT_EQ(m[1].str(), c.size) << "item " << c.item << " image " << c.w << "x" << c.h << "\n" << out;
  }
}

TEST(PdfImages, PdfimagesListsEncodingAndDepth) {
  if (!ToolAvailable("pdfimages"))
    GTEST_SKIP() << "pdfimages not installed";
  auto b = Bilevel(40, 30), c = Colour(20, 10);
  struct Case {
    TVlBitmap* bmp;
    std::uint8_t compression;
    const char* color;
    int bpc;
    const char* enc;
  };
  // Colour G4 is written without a filter, so pdfimages lists it as plain image. Bilevel JPEG
  // shows up as ccitt.
  std::vector<Case> cases = {
      {b.get(), pdfNone, "gray", 1, "image"}, {b.get(), pdfRunLength, "gray", 1, "image"},
      {b.get(), pdfG4, "gray", 1, "ccitt"},   {b.get(), pdfG3TwoD, "gray", 1, "ccitt"},
      {c.get(), pdfNone, "rgb", 8, "image"},  {c.get(), pdfG4, "rgb", 8, "image"},
  };
  cases.push_back({b.get(), pdfLzw, "gray", 1, "image"});
  cases.push_back({c.get(), pdfLzw, "rgb", 8, "image"});
  cases.push_back({b.get(), pdfJpeg, "gray", 1, "ccitt"});  // bilevel: G3 2-D instead
  cases.push_back({c.get(), pdfJpeg, "rgb", 8, "jpeg"});
  std::vector<TPage> pages;
  for (const Case& k : cases) pages.push_back({k.bmp, k.compression, 595, 842});
  TWritten w = WritePdf(pages);
  ASSERT_TRUE(w.status.ok()) << DescribeStatus(w.status);
  TTempPdf file(w.pdf);
  std::string out;
  ASSERT_EQ(RunTool("pdfimages -list " + file.Quoted(), out), 0) << out;
  std::istringstream lines(out);
  std::string line;
  // Skips the two header lines of pdfimages -list: the column names and the rule under them.
  std::getline(lines, line);
  std::getline(lines, line);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << out;
    std::istringstream f(line);
    int page = 0, num = 0, width = 0, height = 0, comp = 0, bpc = 0;
    std::string type, color, enc;
    // Columns are read in pdfimages -list order: page, image number, type, width, height, colour,
    // components, bits per component, encoding.
    f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
    SCOPED_TRACE(line);
    // Each page holds one image, so the rows follow page order.
    EXPECT_EQ(page, static_cast<int>(i) + 1);
    EXPECT_EQ(width, cases[i].bmp->Width());
    EXPECT_EQ(height, cases[i].bmp->Height());
    EXPECT_EQ(color, cases[i].color);
    EXPECT_EQ(bpc, cases[i].bpc);
    EXPECT_EQ(enc, cases[i].enc);
  }
}

// A page of the image's own size holds one pixel per point. pdftoppm (poppler's Splash
// renderer) cannot show it pixel for pixel at 72 dpi, for any producer's file: it widens an
// image's target area by one device pixel and interpolates bilinearly below 400 % scaling. So
// pdftoppm renders at 288 dpi, where each image pixel becomes a 4 x 4 block without
// interpolation, and every block must be uniform and equal to its source pixel; pdftocairo
// renders the same page at exactly 72 dpi, where every pixel must equal its source pixel.
TEST(PdfImages, PdftoppmReproducesThePixelsAtImageSize) {
  if (!ToolAvailable("pdftoppm"))
    GTEST_SKIP() << "pdftoppm not installed";
  // At 288 dpi one point is 4 device pixels.
  constexpr int kZoom = 4;
  auto bilevel = Bilevel(77, 45, 21);
  auto colour = Colour(23, 17, 22);
  std::vector<TPage> pages;
  // The five bilevel pages come first, then two colour pages, one uncompressed and one LZW. Pages
  // before bilevelPages are rendered gray.
  for (std::uint8_t c : {pdfNone, pdfRunLength, pdfG4, pdfG3TwoD, pdfLzw}) pages.push_back({bilevel.get(), c});
  const std::size_t bilevelPages = pages.size();
  pages.push_back({colour.get(), pdfNone});
  pages.push_back({colour.get(), pdfLzw});
  TWritten w = WritePdf(pages);
  ASSERT_TRUE(w.status.ok()) << DescribeStatus(w.status);
  TTempPdf file(w.pdf);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(std::string("page ") + std::to_string(i + 1) + " " + CompressionName(pages[i].compression));
    const bool gray = i < bilevelPages;
    TRaster r;
    ASSERT_TRUE(Render(file, static_cast<int>(i) + 1, gray, 72 * kZoom, r));
    TVlBitmap& src = *pages[i].bitmap;
    // The 77 x 45 bilevel page renders to 308 x 180 pixels, and the 23 x 17 colour page to 92 x
    // 68.
    ASSERT_EQ(r.width, src.Width() * kZoom);
    ASSERT_EQ(r.height, src.Height() * kZoom);
    int wrong = 0;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const std::uint8_t* px = &r.pixels[(static_cast<std::size_t>(y) * r.width + x) * r.channels];
        const int sx = x / kZoom, sy = y / kZoom;
        if (gray)
          wrong += px[0] != (White(src, sx, sy) ? 255 : 0);
        else
          wrong += px[0] != src.RowPointer(sy)[3 * sx + 2] || px[1] != src.RowPointer(sy)[3 * sx + 1] ||
                   px[2] != src.RowPointer(sy)[3 * sx];
      }
    EXPECT_EQ(wrong, 0);

    // The exact 72 dpi check runs only when pdftocairo is installed.
    if (!ToolAvailable("pdftocairo"))
      continue;
    TVlBitmap at72;
    ASSERT_TRUE(RenderCairo72(file, static_cast<int>(i) + 1, gray, at72));
    ASSERT_EQ(at72.Width(), src.Width());
    ASSERT_EQ(at72.Height(), src.Height());
    int wrong72 = 0;
    for (int y = 0; y < src.Height(); ++y)
      for (int x = 0; x < src.Width(); ++x) {
        const std::uint8_t* px = at72.RowPointer(y) + x * (gray ? 1 : 3);
        if (gray)
          wrong72 += px[0] != (White(src, x, y) ? 255 : 0);
        else
          wrong72 += std::memcmp(px, src.RowPointer(y) + 3 * x, 3) != 0;
      }
    EXPECT_EQ(wrong72, 0) << "pdftocairo -r 72";
  }
}
