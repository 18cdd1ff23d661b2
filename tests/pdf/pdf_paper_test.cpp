// Page-size items, the auto-rotate rule and the page records of PDF output.
#include "pdf/pdf_paper.h"

#include <gtest/gtest.h>

#include <string>

#include "imaging/params.h"

// Each row pairs a page-size item with the point size and caption that PDFPaperSize and
// PDFPaperCaption must return. Item 12 is the image-size row, whose stored size equals A4's. Items
// -1 and 13 lie outside the list and must give the same size and caption as item 4.
TEST(PdfPaper, TableRows) {
  struct Case {
    int item;
    TPDFPaperSize size;
    const char* caption;
  };
  const Case cases[] = {
      {0, {2380, 3368}, "A0"},
      {3, {842, 1190}, "A3"},
      {4, {595, 842}, "A4 - 推荐"},
      {7, {501, 709}, "B5"},
      {8, {612, 792}, "letter (8.5\"x11\")"},
      {9, {612, 1008}, "Legal (8.5\"x14\")"},
      {10, {1224, 792}, "ledger (17\"x11\")"},
      {11, {792, 1224}, "11\"x17\""},
      {12, {595, 842}, "【自动根据图像尺寸决定页面大小】"},
      {-1, {595, 842}, "A4 - 推荐"},
      {13, {595, 842}, "A4 - 推荐"},
  };
  for (const Case& c : cases) {
    // The item number is streamed into the message so that a failure names its row.
    EXPECT_EQ(PDFPaperSize(c.item), c.size) << c.item;
    EXPECT_STREQ(PDFPaperCaption(c.item), c.caption) << c.item;
  }
  // Compression item 6 lies past the list, so its caption must be an empty string; EXPECT_STREQ
  // would fail on a null pointer.
  EXPECT_STREQ(PDFCompressionCaption(0), "不压缩 - 文件很大 不推荐");
  EXPECT_STREQ(PDFCompressionCaption(5), "LZW - 无损压缩推荐");
  EXPECT_STREQ(PDFCompressionCaption(6), "");
}

// With auto-rotate on, a fixed row turns to match the image's orientation. A square image gets the
// opposite of the row's own orientation: landscape for portrait A4, portrait for the landscape
// ledger row. Item 12 uses the image's pixel size as the page and never turns it; a 0x0 image
// gives a 1x1 page.
TEST(PdfPaper, PageSizeForImage) {
  struct Case {
    int item;
    bool autoRotate;
    std::int32_t w, h;
    TPDFPaperSize page;
  };
  const Case cases[] = {
      {4, true, 2480, 3508, {595, 842}},    // portrait image, portrait row
      {4, true, 3508, 2480, {842, 595}},    // landscape image turns the page
      {4, true, 1000, 1000, {842, 595}},    // a square image gets the opposite of the row
      {4, false, 3508, 2480, {595, 842}},   // no rotation without the option
      {10, true, 2480, 3508, {792, 1224}},  // ledger with a portrait image
      {10, true, 3508, 2480, {1224, 792}},  {10, true, 1000, 1000, {792, 1224}}, {10, false, 2480, 3508, {1224, 792}},
      {12, true, 2480, 3508, {2480, 3508}},  // the image's own size, never rotated
      {12, true, 3508, 2480, {3508, 2480}}, {12, false, 17, 5, {17, 5}},         {12, true, 0, 0, {1, 1}},
  };
  for (const Case& c : cases) {
    // The size is kept in `got` so the message can print it when it differs from the row.
    const TPDFPaperSize got = PDFPageSizeForImage(c.item, c.autoRotate, c.w, c.h);
    EXPECT_EQ(got, c.page) << "item " << c.item << " rotate " << c.autoRotate << " image " << c.w << "x" << c.h
                           << " got " << got.width << "x" << got.height;
  }
  // A square page never turns.
  EXPECT_EQ(PDFAutoRotate({500, 500}, 10, 20), (TPDFPaperSize{500, 500}));
  EXPECT_EQ(PDFAutoRotate({500, 500}, 20, 10), (TPDFPaperSize{500, 500}));
}

// ApplyPDFOutputOptions copies the metadata strings into the parameter record and turns the page
// item into a point size for the image. Here ledger row 10 with the portrait 2480x3508 image gives
// 792x1224 rather than the row's 1224x792. An unknown compression value falls back to pdfLzw.
TEST(PdfPaper, ApplyOutputOptionsFillsThePageRecord) {
  TPDFOutputOptions o;
  o.title = "年度报告";
  o.author = "a";
  o.subject = "s";
  o.keywords = "k";
  o.creator = "c";
  o.pageSize = 10;
  o.compression = 9;  // not an item: the default
  TIOParamsVals p;
  // A producer set beforehand is overwritten, not kept.
  p.pdfProducer = "someone else";
  ApplyPDFOutputOptions(p, o, 2480, 3508);
  EXPECT_EQ(p.pdfPaperWidth, 792);
  EXPECT_EQ(p.pdfPaperHeight, 1224);
  EXPECT_EQ(p.pdfCompression, pdfLzw);
  EXPECT_EQ(p.pdfTitle, "年度报告");
  EXPECT_EQ(p.pdfAuthor, "a");
  EXPECT_EQ(p.pdfSubject, "s");
  EXPECT_EQ(p.pdfKeywords, "k");
  EXPECT_EQ(p.pdfCreator, "c");
  EXPECT_EQ(p.pdfProducer, "vELLUMO");
  // The second call reuses the same record, so every checked field must be rewritten. The
  // image-size item puts the image's own 2480x3508 pixels in the page fields.
  o.compression = pdfG4;
  o.pageSize = kPDFPaperImageSize;
  ApplyPDFOutputOptions(p, o, 2480, 3508);
  EXPECT_EQ(p.pdfCompression, pdfG4);
  EXPECT_EQ(p.pdfPaperWidth, 2480);
  EXPECT_EQ(p.pdfPaperHeight, 3508);
}
