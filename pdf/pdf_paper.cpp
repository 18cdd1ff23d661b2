/*
 * Maps page-size and compression items to their table rows, taking any page-size item outside 0 to
 * 12 as A4, and derives a page's size from its image, turning fixed sizes to the image's
 * orientation when asked. ApplyPDFOutputOptions is the path the options take into a page record:
 * PDFPageSizeForImage chooses the size, the compression item is checked against the six items, and
 * the texts and producer are copied over.
 */
#include "pdf/pdf_paper.h"

#include <algorithm>

#include "imaging/params.h"

namespace {

// One page-size item: the caption the dialog lists and the portrait size in points; the image-size
// row holds 0 x 0 and is never used as a size.
struct TPaperRow {
  const char* caption;
  std::int32_t width, height;
};

// Points, as width x height; row 12 takes its size from the image.
constexpr TPaperRow kPaperRows[kPDFPaperItemCount] = {
    {"A0", 2380, 3368},
    {"A1", 1684, 2380},
    {"A2", 1190, 1684},
    {"A3", 842, 1190},
    {"A4 - 推荐", 595, 842},
    {"A5", 421, 595},
    {"A6", 297, 421},
    {"B5", 501, 709},
    {"letter (8.5\"x11\")", 612, 792},
    {"Legal (8.5\"x14\")", 612, 1008},
    {"ledger (17\"x11\")", 1224, 792},
    {"11\"x17\"", 792, 1224},
    {"【自动根据图像尺寸决定页面大小】", 0, 0},
};

// Indexed by compression item, so the order must stay that of TPDFCompression.
constexpr const char* kCompressionCaptions[kPDFCompressionCount] = {
    "不压缩 - 文件很大 不推荐", "RLE", "G4FAX - 仅适用黑白图像", "G3FAX2D - 仅适用黑白图像", "JPEG - 高效有损压缩",
    "LZW - 无损压缩推荐",
};

// Any item outside the table, such as -1 or 13, becomes item 4 (A4).
int ValidItem(int item) {
  return item >= 0 && item < kPDFPaperItemCount ? item : kPDFPaperA4;
}

}  // namespace

TPDFPaperSize PDFPaperSize(int item) {
  item = ValidItem(item);
  // The image-size row has no size of its own (0 x 0), so callers without an image get A4 instead.
  if (item == kPDFPaperImageSize)
    item = kPDFPaperA4;
  return {kPaperRows[item].width, kPaperRows[item].height};
}

const char* PDFPaperCaption(int item) {
  return kPaperRows[ValidItem(item)].caption;
}

const char* PDFCompressionCaption(int item) {
  return item >= 0 && item < kPDFCompressionCount ? kCompressionCaptions[item] : "";
}

// Example: A4 (595 x 842) for a 1000 x 800 image is portrait against a landscape image, so the
// result is 842 x 595.
TPDFPaperSize PDFAutoRotate(TPDFPaperSize paper, std::int32_t imageWidth, std::int32_t imageHeight) {
  if ((imageHeight >= imageWidth && paper.height < paper.width) ||
      (imageHeight <= imageWidth && paper.height > paper.width))
    std::swap(paper.width, paper.height);
  return paper;
}

TPDFPaperSize PDFPageSizeForImage(int item, bool autoRotate, std::int32_t imageWidth, std::int32_t imageHeight) {
  item = ValidItem(item);
  if (item == kPDFPaperImageSize)
    return {std::max<std::int32_t>(imageWidth, 1), std::max<std::int32_t>(imageHeight, 1)};
  TPDFPaperSize paper = PDFPaperSize(item);
  return autoRotate ? PDFAutoRotate(paper, imageWidth, imageHeight) : paper;
}

void ApplyPDFOutputOptions(TIOParamsVals& params, const TPDFOutputOptions& options, std::int32_t imageWidth,
                           std::int32_t imageHeight) {
  const TPDFPaperSize paper = PDFPageSizeForImage(options.pageSize, options.autoRotate, imageWidth, imageHeight);
  params.pdfPaperWidth = paper.width;
  params.pdfPaperHeight = paper.height;
  // An item such as 7 or -1 falls back to LZW (5); every stored value thus lies in 0..5 and fits
  // the byte cast below.
  const bool valid = options.compression >= 0 && options.compression < kPDFCompressionCount;
  params.pdfCompression = static_cast<std::uint8_t>(valid ? options.compression : kPDFDefaultCompression);
  params.pdfTitle = options.title;
  params.pdfAuthor = options.author;
  params.pdfSubject = options.subject;
  params.pdfKeywords = options.keywords;
  params.pdfCreator = options.creator;
  params.pdfProducer = kPDFProducer;
}
