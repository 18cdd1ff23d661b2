/*
 * Builds PDF pages from bitmaps: each image is encoded straight into the builder's spool stream,
 * and the PDF objects keep only an offset and a length into that spool. AddImagePage checks the
 * record, converts any format other than vl1g and vl24RGB to 24-bit colour, and hands the bitmap
 * to EncodeBilevel or EncodeColour. Those encoders write to the spool and fill the image
 * dictionary with its filter, colour space and bits. AddImageXObjectPage then numbers the image,
 * content and page objects, and EndPDF adds the page tree and the information dictionary last and
 * writes everything. TRowProgress is shared by every row loop: it reports each row and turns the
 * abort flag into an Aborted status.
 */
#include "pdf/pdf_images.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <string>

#include "codecs/ccitt.h"
#include "codecs/lzw.h"
#include "imaging/bitmap.h"
#include "imaging/codec_hooks.h"
#include "imaging/formats/jpeg.h"
#include "imaging/limits.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/stream.h"
#include "pdf/pdf_runlength.h"

namespace {

// Every failed spool write below returns this one status, so callers see a single I/O error text
// for any of them.
constexpr TVlStatus kSpoolWriteFailed = TVlStatus::IoError("PDF image spool refused a write");

std::string Decimal(std::int64_t v) {
  return std::to_string(v);
}

// The spool of encoded image data, created on first use.
TVlStream& Spool(TPDFBuilder& b) {
  // The spool is created lazily and held by shared_ptr. Each image stream gets a share of it
  // through SetSpooledData, so it stays alive as long as any stream object needs to read from it.
  if (!b.spool) {
    if (!b.spoolInMemory) {
      try {
        b.spool.reset(TVlFileStream::CreateTemporary(b.spoolDirectory));
      } catch (const TVlFileError&) {
        b.spool.reset();  // no temporary file: keep the data in memory instead
      }
    }
    // This point is reached both when spoolInMemory is set and when creating the temporary file
    // threw.
    if (!b.spool)
      b.spool = std::make_shared<TVlMemoryStream>();
  }
  return *b.spool;
}

// Reports rows and polls the abort flag.
struct TRowProgress {
  ProgressRecord& progress;
  explicit TRowProgress(ProgressRecord& p, std::int32_t rows) : progress(p) {
    // Each reported row advances progress by percentPerRow. For example, 200 rows give 0.5 per
    // row, and zero rows give 0 instead of dividing by zero.
    progress.percentPerRow = rows > 0 ? 100.0 / rows : 0.0;
  }
  bool Row(std::int32_t y) {
    // y is zero-based, so y + 1 rows are finished. A false return makes every encoder below stop
    // with Aborted.
    progress.ReportRow(y + 1);
    return !progress.Aborted();
  }
};

// A bilevel row of ceil(width / 8) bytes with the padding bits of its last byte set (white),
// so that the output does not depend on what the buffer holds beyond the width.
void CopyBilevelRow(const std::uint8_t* src, std::int32_t width, std::uint8_t* dst) {
  // Example: width 13 gives r = 2 and used = 5. The last byte is ORed with 0xFF >> 5 = 0x07, which
  // sets the three bits past column 13.
  const std::int32_t r = (width + 7) / 8;
  std::memcpy(dst, src, static_cast<std::size_t>(r));
  // A width that is a multiple of 8 has no padding bits and leaves the last byte as copied.
  if (const int used = width % 8)
    dst[r - 1] |= static_cast<std::uint8_t>(0xFF >> used);
}

// B, G, R pixels to R, G, B.
void CopyColourRow(const std::uint8_t* src, std::int32_t width, std::uint8_t* dst) {
  for (std::int32_t x = 0; x < width; ++x, src += 3, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

LzwEncodeHook ChooseLzwEncoder(const TIOParamsVals& params) {
  // The hook installed in the record is used when there is one; otherwise the linked TIFFLzwEncode
  // is used.
  return params.tiffLzwEncoder ? params.tiffLzwEncoder : &TIFFLzwEncode;
}

// Rows (prepared by `prepare` into `row`) to the LZW hook, then its closing call.
template <class Prepare>
TVlStatus EncodeLzwRows(TVlBitmap& bitmap, std::int32_t rowBytes, LzwEncodeHook hook, TVlStream& sink,
                        TRowProgress& rows, Prepare prepare) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
  // The state starts null and is passed by reference to every call, so the hook carries it from
  // row to row and into the closing call.
  TLzwEncoderState* state = nullptr;
  TVlStatus status = TVlStatus::Ok();
  // The loop stops at the first failure or abort, but the closing call after it still runs.
  for (std::int32_t y = 0; y < bitmap.Height() && status.ok(); ++y) {
    prepare(bitmap.RowPointer(y), row.data());
    if (!hook(row.data(), rowBytes, sink, state))
      status = kSpoolWriteFailed;
    else if (!rows.Row(y))
      status = TVlStatus::Aborted();
  }
  if (!hook(nullptr, 0, sink, state) && status.ok())  // always release the coder state
    status = kSpoolWriteFailed;
  return status;
}

// Plain rows, each prepared into `row`, written one after another.
template <class Prepare>
TVlStatus WriteRawRows(TVlBitmap& bitmap, std::int32_t rowBytes, TVlStream& sink, TRowProgress& rows, Prepare prepare) {
  // One row buffer is reused for every row. The first failure returns at once, with nothing to
  // release.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    prepare(bitmap.RowPointer(y), row.data());
    if (!sink.WriteAll(row.data(), rowBytes))
      return kSpoolWriteFailed;
    if (!rows.Row(y))
      return TVlStatus::Aborted();
  }
  return TVlStatus::Ok();
}

// The CCITT codings of a bilevel image (ITU-T T.6, or T.4 two-dimensional), fill order 1.
// The rows go in as the buffer holds them; their 1 bits are coded as black runs, which the
// BlackIs1 entry turns back into white.
TVlStatus EncodeFaxRows(TVlBitmap& bitmap, bool groupFour, TVlStream& sink, TRowProgress& rows,
                        ProgressRecord& progress) {
  const std::int32_t width = bitmap.Width();
  const std::int32_t r = (width + 7) / 8;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(r));
  // These four variables are shared by every call of `write`, including the final null call, so
  // the coder's state passes from one row to the next.
  std::vector<std::uint8_t> reference;
  int carriedBits = 0;
  std::uint8_t carriedByte = 0;
  std::atomic<bool> localAbort{false};
  // The record's abort flag is used when there is one, so the coder itself can see an abort.
  // Otherwise a local flag that is never set stands in.
  std::atomic<bool>& abortFlag = progress.abortFlag ? *progress.abortFlag : localAbort;
  auto write = [&](const std::uint8_t* data) {
    return groupFour ? WriteT6Row(data, width, sink, 1, abortFlag, reference, carriedBits, carriedByte)
                     : WriteT4Row(data, width, sink, 1, abortFlag, true, reference, carriedBits, carriedByte);
  };
  TVlStatus status = TVlStatus::Ok();
  for (std::int32_t y = 0; y < bitmap.Height() && status.ok(); ++y) {
    CopyBilevelRow(bitmap.RowPointer(y), width, row.data());
    status = write(row.data());
    if (status.ok() && !rows.Row(y))
      status = TVlStatus::Aborted();
  }
  const TVlStatus end = write(nullptr);  // always ends the strip and releases the reference row
  return status.ok() ? end : status;
}

// k is -1 for T.6 and 1 for two-dimensional T.4, as EncodeBilevel passes it. Columns and Rows give
// the exact image size, which the reader needs because EndOfBlock is false.
void AddCcittEntries(TVlPDFDictionaryObject& d, int k, std::int32_t width, std::int32_t height) {
  d.AddName("Filter", "CCITTFaxDecode");
  auto* parms = d.Add("DecodeParms", std::make_unique<TVlPDFDictionaryObject>());
  parms->AddNumber("K", k);
  parms->AddBoolean("BlackIs1", true);
  parms->AddNumber("Columns", width);
  parms->AddNumber("Rows", height);
  parms->AddBoolean("EndOfLine", false);
  parms->AddBoolean("Uncompressed", true);
  parms->AddBoolean("EncodedByteAlign", false);
  parms->AddBoolean("EndOfBlock", false);
}

TVlStatus EncodeBilevel(TVlBitmap& bitmap, TIOParamsVals& params, TVlStream& sink, TVlPDFDictionaryObject& dict,
                        TRowProgress& rows, ProgressRecord& progress) {
  const std::int32_t width = bitmap.Width(), height = bitmap.Height();
  const std::int32_t r = (width + 7) / 8;
  // The record is changed in place, so after the call the caller sees G3 2-D as the compression
  // actually used.
  if (params.pdfCompression == pdfJpeg)
    params.pdfCompression = pdfG3TwoD;
  auto bilevel = [width](const std::uint8_t* s, std::uint8_t* d) { CopyBilevelRow(s, width, d); };
  LzwEncodeHook lzw = params.pdfCompression == pdfLzw ? ChooseLzwEncoder(params) : nullptr;
  switch (params.pdfCompression) {
    case pdfRunLength: {
      // The whole image is gathered in one buffer because RunLengthEncode runs once over the
      // block. The 64-bit product is checked before allocating. Example: width 2550 and height
      // 3300 give r = 319 and 1,052,700 bytes.
      const std::int64_t blockBytes = std::int64_t(r) * height;
      VL_TRY(CheckBufferSize(blockBytes));
      std::vector<std::uint8_t> block(static_cast<std::size_t>(blockBytes));
      for (std::int32_t y = 0; y < height; ++y) {
        CopyBilevelRow(bitmap.RowPointer(y), width, block.data() + std::size_t(y) * std::size_t(r));
        if (!rows.Row(y))
          return TVlStatus::Aborted();
      }
      const std::vector<std::uint8_t> coded = RunLengthEncode(block.data(), block.size());
      if (!sink.WriteAll(coded.data(), static_cast<std::int64_t>(coded.size())))
        return kSpoolWriteFailed;
      // Here Filter is an array holding one name, while the other codings use a plain name. PDF
      // accepts both forms.
      dict.Add("Filter", std::make_unique<TVlPDFArrayObject>())->Add(new TVlPDFNameObject("RunLengthDecode"));
      break;
    }
    case pdfG4:
      VL_TRY(EncodeFaxRows(bitmap, true, sink, rows, progress));
      AddCcittEntries(dict, -1, width, height);
      break;
    case pdfG3TwoD:
      VL_TRY(EncodeFaxRows(bitmap, false, sink, rows, progress));
      AddCcittEntries(dict, 1, width, height);
      break;
    case pdfLzw:
      if (lzw) {
        VL_TRY(EncodeLzwRows(bitmap, r, lzw, sink, rows, bilevel));
        dict.AddName("Filter", "LZWDecode");
        break;
      }
      [[fallthrough]];  // no LZW coder installed: uncompressed
    default:
      VL_TRY(WriteRawRows(bitmap, r, sink, rows, bilevel));
      break;
  }
  // These entries are added after any filter entries, and for every branch including the
  // uncompressed one.
  dict.AddName("ColorSpace", "DeviceGray");
  dict.AddNumber("BitsPerComponent", 1);
  return TVlStatus::Ok();
}

// A baseline JPEG of the whole image: one gray component, or three YCbCr components, which a
// PDF reader shows as DeviceGray or DeviceRGB. Never CMYK or YCCK, which DeviceRGB cannot show.
TVlStatus EncodePdfJpeg(TVlBitmap& bitmap, std::int32_t quality, bool gray, TVlStream& sink, ProgressRecord& progress) {
  TJpegWriteOptions options;
  // The quality is clamped into 1..100 whatever the record holds.
  options.quality = std::clamp(quality, 1, 100);
  options.colorSpace = gray ? 1 : 2;
  return WriteJPEGImage(sink, bitmap, options, progress);
}

TVlStatus EncodeColour(TVlBitmap& bitmap, TIOParamsVals& params, TVlStream& sink, TVlPDFDictionaryObject& dict,
                       TRowProgress& rows, ProgressRecord& progress) {
  const std::int32_t width = bitmap.Width();
  // 24 bits per pixel padded to 8 bits give width * 3 bytes. The result is empty when that length
  // overflows.
  const auto rowBytes = CheckedRowLength(width, 24, 8);
  if (!rowBytes)
    return TVlStatus::LimitExceeded("PDF image row too long");
  auto colour = [width](const std::uint8_t* s, std::uint8_t* d) { CopyColourRow(s, width, d); };
  LzwEncodeHook lzw = params.pdfCompression == pdfLzw ? ChooseLzwEncoder(params) : nullptr;
  // lzw is non-null only when LZW is the chosen compression.
  if (lzw) {
    VL_TRY(EncodeLzwRows(bitmap, *rowBytes, lzw, sink, rows, colour));
    dict.AddName("Filter", "LZWDecode");
    dict.AddName("ColorSpace", "DeviceRGB");
  } else if (params.pdfCompression == pdfJpeg) {
    // Only jpegColorSpace 1 gives a one-component gray stream. Any other value gives three
    // components shown as DeviceRGB.
    const bool gray = params.jpegColorSpace == 1;
    VL_TRY(EncodePdfJpeg(bitmap, params.jpegQuality, gray, sink, progress));
    dict.AddName("Filter", "DCTDecode");
    dict.AddName("ColorSpace", gray ? "DeviceGray" : "DeviceRGB");
  } else {
    // Every compression other than LZW and JPEG stores uncompressed RGB rows with no Filter entry.
    VL_TRY(WriteRawRows(bitmap, *rowBytes, sink, rows, colour));
    dict.AddName("ColorSpace", "DeviceRGB");
  }
  dict.AddNumber("BitsPerComponent", 8);
  return TVlStatus::Ok();
}

std::string CreationDate() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  // The date uses local time, and the string carries no time-zone offset. localtime_r is the POSIX
  // reentrant form.
  localtime_r(&now, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, "D:%Y%m%d%H%M%S", &t);
  return buf;
}

}  // namespace

TPDFDrawnSize FitImageToPage(std::int64_t width, std::int64_t height, std::int64_t paperWidth,
                             std::int64_t paperHeight) {
  TPDFDrawnSize d;
  if (width < 1 || height < 1 || paperWidth < 1 || paperHeight < 1)
    return d;
  // scale = min(paperHeight / height, paperWidth / width), compared without rounding.
  if (paperWidth * height <= paperHeight * width) {
    d.width = paperWidth;
    d.height = height * paperWidth / width;
  } else {
    d.height = paperHeight;
    d.width = width * paperHeight / height;
  }
  // Integer division can give 0 for a very thin image, so both sides are raised to at least 1.
  d.width = std::max<std::int64_t>(d.width, 1);
  d.height = std::max<std::int64_t>(d.height, 1);
  return d;
}

std::unique_ptr<TPDFBuilder> BeginPDF() {
  auto b = std::make_unique<TPDFBuilder>();
  // The catalog is added first so that it becomes object 1, which the trailer's /Root 1 0 R relies
  // on. The resources then become object 2.
  b->catalog = MakeCatalog(b->objects);
  b->resources = std::make_unique<TVlPDFDictionaryObject>();
  // Marking the resources shared keeps any container that holds them from freeing them; the
  // builder owns them through its unique_ptr.
  b->resources->shared = true;
  auto* procSet = b->resources->Add("ProcSet", std::make_unique<TVlPDFArrayObject>());
  procSet->Add(new TVlPDFNameObject("PDF"));
  procSet->Add(new TVlPDFNameObject("ImageB"));
  b->xobjects = b->resources->Add("XObject", std::make_unique<TVlPDFDictionaryObject>());
  AddIndirectObject(b->objects, b->resources.get());
  return b;
}

TVlStatus AddImagePage(TPDFBuilder& builder, TVlBitmap& source, TIOParamsVals& params, ProgressRecord& progress) {
  // All checks run before the spool or the builder is touched.
  if (params.pdfCompression > pdfLzw)
    return TVlStatus::BadData("PDF compression outside 0 to 5");
  if (params.pdfPaperWidth < 1 || params.pdfPaperHeight < 1)
    return TVlStatus::BadData("PDF paper size below one point");
  if (source.IsEmpty())
    return TVlStatus::BadData("PDF page without an image");

  // Other formats go in as 24-bit colour.
  TVlBitmap converted;
  TVlBitmap* bitmap = &source;
  if (source.PixelFormat() != vl1g && source.PixelFormat() != vl24RGB) {
    // The image is copied first and the copy converted, so the caller's bitmap keeps its format.
    VL_TRY(converted.AssignImage(source));
    VL_TRY(converted.ConvertToFormat(vl24RGB));
    bitmap = &converted;
  }
  const bool bilevel = bitmap->PixelFormat() == vl1g;
  // The record is updated to report the sample layout of the page as coded.
  params.bitsPerSample = bilevel ? 1 : 8;
  params.samplesPerPixel = bilevel ? 1 : 3;
  const std::int32_t width = bitmap->Width(), height = bitmap->Height();

  TVlStream& sink = Spool(builder);
  // Stream WriteTo seeks the shared spool to read it, so the position may not be at the end.
  // Seeking to Size makes each image append after all data already spooled.
  const std::int64_t start = sink.Size();
  if (!sink.Seek(start))
    return kSpoolWriteFailed;
  auto image = std::make_unique<TVlPDFStreamObject>();
  TVlPDFDictionaryObject& dict = image->Dictionary();
  TRowProgress rows(progress, height);
  VL_TRY(bilevel ? EncodeBilevel(*bitmap, params, sink, dict, rows, progress)
                 : EncodeColour(*bitmap, params, sink, dict, rows, progress));
  // Buffered bytes must reach the spool before EndPDF reads them back through the stream object.
  if (!sink.Flush())
    return kSpoolWriteFailed;
  // Position minus start is exactly the number of bytes this image's encoder wrote.
  image->SetSpooledData(builder.spool, start, sink.Position() - start);
  AddImageXObjectPage(builder, std::move(image), width, height, params);
  return TVlStatus::Ok();
}

TVlStream& PDFImageSpool(TPDFBuilder& builder) {
  return Spool(builder);
}

void AddImageXObjectPage(TPDFBuilder& builder, std::unique_ptr<TVlPDFStreamObject> image, std::int32_t width,
                         std::int32_t height, const TIOParamsVals& params) {
  TVlPDFDictionaryObject& dict = image->Dictionary();
  // Inserting at 0 and 1 puts Type and Subtype ahead of the Length entry placed first by the
  // stream constructor and ahead of the filter entries.
  dict.Insert(0, "Type", new TVlPDFNameObject("XObject"));
  dict.Insert(1, "Subtype", new TVlPDFNameObject("Image"));
  dict.AddNumber("Width", width);
  dict.AddNumber("Height", height);
  AddIndirectObject(builder.objects, image.get());
  builder.images.push_back(std::move(image));
  // The name is built from the count after the push, so the first image is lm1 and names stay
  // unique within one builder.
  const std::string name = "lm" + Decimal(static_cast<std::int64_t>(builder.images.size()));

  const TPDFDrawnSize drawn = FitImageToPage(width, height, params.pdfPaperWidth, params.pdfPaperHeight);
  // The cm matrix scales the unit image square to the drawn size and lifts it by the paper height
  // minus the drawn height, so the image touches the top edge. Example: 612 x 306 on paper 792
  // points high gives "612 0 0 306 0 486 cm".
  const std::string content = "q\n" + Decimal(drawn.width) + " 0 0 " + Decimal(drawn.height) + " 0 " +
                              Decimal(params.pdfPaperHeight - drawn.height) + " cm\n/" + name + " Do\nQ";
  auto contentStream = std::make_unique<TVlPDFStreamObject>(content.data(), static_cast<std::int64_t>(content.size()));
  AddIndirectObject(builder.objects, contentStream.get());
  const std::int32_t contentNumber = contentStream->objectNumber;
  builder.contents.push_back(std::move(contentStream));

  // Every image is referenced from the one shared XObject dictionary, so the Resources of every
  // page list all images.
  builder.xobjects->AddReference(name, builder.images.back()->objectNumber);

  auto box = std::make_unique<TVlPDFArrayObject>();
  // The MediaBox runs from the origin to the paper size in points.
  for (double v : {0.0, 0.0, double(params.pdfPaperWidth), double(params.pdfPaperHeight)})
    box->Add(new TVlPDFNumericObject(v));
  builder.pageObjects.push_back(
      MakePage(builder.objects, builder.pages, builder.resources.get(), contentNumber, std::move(box)));
}

TVlStatus EndPDF(std::unique_ptr<TPDFBuilder> builder, TVlStream& output, const TIOParamsVals& params) {
  if (!builder)
    return TVlStatus::BadData("PDF document not begun");
  TPDFBuilder& b = *builder;
  // The page tree is built only after all pages exist, so it becomes object 3n + 3 and can set
  // Parent on every page.
  std::unique_ptr<TVlPDFDictionaryObject> root = MakePagesNode(b.objects, b.pages);
  auto info = std::make_unique<TVlPDFDictionaryObject>();
  const std::pair<const char*, const std::string*> texts[] = {
      {"Title", &params.pdfTitle},       {"Author", &params.pdfAuthor},   {"Subject", &params.pdfSubject},
      {"Keywords", &params.pdfKeywords}, {"Creator", &params.pdfCreator}, {"Producer", &params.pdfProducer},
  };
  // Empty texts are left out, while CreationDate is always added.
  for (const auto& [key, text] : texts)
    if (!text->empty())
      info->Add(key, TVlPDFStringObject::FromText(*text));
  info->Add("CreationDate", std::make_unique<TVlPDFStringObject>(CreationDate()));
  // The information dictionary is added as the last indirect object, 3n + 4, and its number goes
  // into the trailer's /Info.
  AddIndirectObject(b.objects, info.get());

  // The header comes first, then the objects, which record their offsets, and then the
  // cross-reference table built from those offsets.
  VL_TRY(WritePDFHeader(output));
  VL_TRY(WriteIndirectObjects(output, b.objects));
  VL_TRY(WriteXrefAndTrailer(output, b.objects, *info));
  if (!output.Flush())
    return TVlStatus::IoError("PDF output stream refused a write");
  return TVlStatus::Ok();
}

TVlStatus SaveImageAsPDF(TVlStream& output, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress) {
  // EndPDF takes ownership of the builder. If AddImagePage fails, the unique_ptr frees the builder
  // on return.
  std::unique_ptr<TPDFBuilder> builder = BeginPDF();
  VL_TRY(AddImagePage(*builder, bitmap, params, progress));
  return EndPDF(std::move(builder), output, params);
}
