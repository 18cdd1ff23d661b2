/*
 * Decides whether a page can leave a save as its stored coded bytes instead of being encoded again
 * from its image. VlRememberTIFFPage and VlJPEGFileSource build a TTIFFCodedSource record while a
 * file is read, and the page store keeps it for the page. Every later query goes through
 * UneditedPage, which checks the record against the page's current parameters, image size,
 * orientation and source. VlCopyableTIFFPage, VlPageLeavesCoded, VlCodedJPEGPage and
 * VlAddCodedPDFPage then add the conditions of their own target. VlWriteCodedTIFFPage passes the
 * chosen record to the TIFF writer in place of a bitmap.
 */
#include "imaging/io/coded_pages.h"

#include "codecs/tiff_tags.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/pagestore.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/stream.h"
#include "pdf/pdf_coded.h"
#include "tiff/tiff_source.h"
#include "tiff/tiff_writer.h"

namespace {

// The store's record of the page when it still describes the page as the record asks for it.
std::shared_ptr<const TTIFFCodedSource> UneditedPage(TVlPageStore& store, std::int32_t index,
                                                     const TIOParamsVals& params) {
  // A page with no stored record, or whose parameter record now asks for something other than what
  // was read, is refused at once; the later checks also rely on `s` not being null.
  std::shared_ptr<const TTIFFCodedSource> s = store.PageCodedSource(index);
  if (!s || !s->RecordUnchanged(params))
    return nullptr;
  // A page still unread (deferred by the page loop) was checked against its record then.
  if (store.PageHasImage(index) &&
      (store.PageImageWidth(index) != s->width || store.PageImageHeight(index) != s->height))
    return nullptr;
  // With orientation adjustment on, a page whose stored orientation is not 1 was turned on
  // reading, so its image no longer matches the coded rows.
  if (s->orientation != 1 && params.tiffAdjustOrientation)
    return nullptr;
  // The source test comes last, after the cheaper checks on the record and the store.
  return TIFFSourceUnchanged(*s) ? s : nullptr;
}

}  // namespace

void VlRememberTIFFPage(TVlPageStore& store, std::int32_t index, TVlStream& stream, std::int32_t pageInFile,
                        const TIOParamsVals& params) {
  // Only a file stream gives the record a file to reopen later; any other stream, or a read of a
  // sub-image (tiffSubIndex 0 or more), leaves the store as it was.
  auto* file = dynamic_cast<TVlFileStream*>(&stream);
  if (!file || params.tiffSubIndex >= 0)
    return;
  store.SetPageCodedSource(index, ReadTIFFCodedSource(*file, pageInFile, params));
}

std::shared_ptr<const TTIFFCodedSource> VlJPEGFileSource(const std::filesystem::path& path, std::int64_t size,
                                                         std::int64_t modified, std::uint64_t identity,
                                                         const TIOParamsVals& params) {
  // Only an eight-bit frame read whole qualifies: no scaling, the read size equal to the original
  // size, and no EXIF orientation from 2 to 8 that the reader would have applied. For example, a
  // 640×480 JPEG read at scale 2 gives 320×320 parameters that differ from the original, and the
  // function returns null.
  if (params.fileType != vlftJPEG || params.width < 1 || params.height < 1 || params.bitsPerSample != 8 ||
      params.jpegScaleUsed != 1 || params.width != params.jpegOriginalWidth ||
      params.height != params.jpegOriginalHeight ||
      (params.jpegAdjustOrientation && params.exifOrientation >= 2 && params.exifOrientation <= 8))
    return nullptr;
  auto s = std::make_shared<TTIFFCodedSource>();
  std::error_code ec;
  // The record holds an absolute path, and a path that cannot be formed drops the record. The size
  // must be at least 4 bytes and fit the single 32-bit byte count set below.
  s->path = std::filesystem::absolute(path, ec);
  // Stamped again: a file that changed while it was read is not the file the image came from.
  if (ec || size < 4 || size > 0xFFFFFFFFll || !TIFFFileStamp(s->path, s->fileSize, s->modified, &s->fileIdentity) ||
      s->fileSize != size || s->modified != modified || s->fileIdentity != identity)
    return nullptr;
  // The whole file is described as one strip: offset 0, a byte count of the file's size and rows
  // per strip equal to the height. A 50,000-byte grey JPEG of 640×480 becomes one strip of 50,000
  // bytes at offset 0 with one sample, BlackIsZero.
  s->jpegFile = true;
  s->compression = 7;
  s->width = params.width;
  s->height = params.height;
  s->bitsPerSample = 8;
  switch (params.jpegColorSpace) {  // as the reader found the file's components
    case 1:
      s->samplesPerPixel = 1, s->photometric = tiffphotometric::BlackIsZero;
      break;
    case 0:
      s->samplesPerPixel = 3, s->photometric = tiffphotometric::RGB;
      break;
    case 2:
      s->samplesPerPixel = 3, s->photometric = tiffphotometric::YCbCr;
      break;
    default:  // CMYK, YCCK
      s->samplesPerPixel = 4, s->photometric = tiffphotometric::Separated;
      break;
  }
  s->rowsPerStrip = s->height;
  s->offsets = {0};
  s->byteCounts = {static_cast<std::uint32_t>(size)};
  // The record fields copy what the parameter record asked for at read time, so RecordUnchanged
  // can later compare the page's current parameters against them.
  s->recordCompression = params.tiffCompression;
  s->recordBitsPerSample = params.bitsPerSample;
  s->recordSamplesPerPixel = params.samplesPerPixel;
  s->recordPhotometric = params.tiffPhotometric;
  s->recordJpegQuality = params.tiffJpegQuality;
  s->recordJpegFileQuality = params.jpegQuality;
  return s;
}

bool VlSourceLeavesCoded(const TTIFFCodedSource& source, const TIOParamsVals& params, bool pdf) {
  // These are the same record and orientation tests UneditedPage makes, but without the store:
  // only the record and its parameters are examined.
  if (!source.RecordUnchanged(params) || (source.orientation != 1 && params.tiffAdjustOrientation))
    return false;
  return pdf ? PDFCanCarry(source, params.pdfCompression) : source.Copyable();
}

std::shared_ptr<const TTIFFCodedSource> VlCopyableTIFFPage(TVlPageStore& store, std::int32_t index,
                                                           const TIOParamsVals& params) {
  std::shared_ptr<const TTIFFCodedSource> s = UneditedPage(store, index, params);
  // A page that passes the unedited checks may still be refused when its record says it cannot be
  // copied.
  return s && s->Copyable() ? s : nullptr;
}

bool VlPageLeavesCoded(TVlPageStore& store, std::int32_t index, const TIOParamsVals& params, bool pdf) {
  std::shared_ptr<const TTIFFCodedSource> s = UneditedPage(store, index, params);
  return s && VlSourceLeavesCoded(*s, params, pdf);
}

bool VlCodedJPEGPage(TVlPageStore& store, std::int32_t index, const TIOParamsVals& params,
                     std::vector<std::uint8_t>& out) {
  std::shared_ptr<const TTIFFCodedSource> s = UneditedPage(store, index, params);
  // Tiled pages, pages without blocks, and a JPEG-file record with more than its one block cannot
  // be given as a single interchange stream.
  if (!s || s->compression != tiffcompression::JPEG || s->tiled || s->BlockCount() < 1 ||
      (s->jpegFile && s->BlockCount() != 1))
    return false;
  // One baseline stream whose colours a JPEG reader takes as the TIFF reader does: YCbCr or grey.
  if (!s->jpegFile && (s->bitsPerSample != 8 || s->extraSamples != 0 ||
                       !((s->photometric == tiffphotometric::YCbCr && s->samplesPerPixel == 3) ||
                         (s->photometric <= tiffphotometric::BlackIsZero && s->samplesPerPixel == 1))))
    return false;
  std::unique_ptr<TVlFileStream> file = OpenTIFFSource(*s);
  if (!file)
    return false;
  // Several strips go to the joiner, and its status alone decides the result.
  if (s->BlockCount() > 1)  // strips joined into one stream without loss, or encoded
    return ReadJoinedJPEGStrips(*file, *s, out).ok();
  std::vector<std::uint8_t> block;
  if (!ReadTIFFCodedBlock(*file, *s, 0, block))
    return false;
  // The JPEG file's bytes are returned unchanged once they start with an SOI marker; no end marker
  // is required.
  if (s->jpegFile) {  // the file as it is, whatever follows its image
    if (block.size() < 2 || block[0] != 0xFF || block[1] != 0xD8)
      return false;
    out.swap(block);
    return true;
  }
  // The size test comes first, so a block too short for the marker is refused without reading past
  // its end.
  auto marker = [](const std::vector<std::uint8_t>& b, std::size_t at, std::uint8_t m) {
    return b.size() >= at + 2 && b[at] == 0xFF && b[at + 1] == m;
  };
  const std::vector<std::uint8_t>& t = s->jpegTables;
  // A TIFF strip must begin with SOI and end with EOI. Because the first test needs at least 2
  // bytes, `block.size() - 2` cannot wrap.
  if (!marker(block, 0, 0xD8) || !marker(block, block.size() - 2, 0xD9))
    return false;
  // Empty tables are allowed; present tables need at least SOI plus EOI (4 bytes) around their
  // content.
  if (!t.empty() && (t.size() < 4 || !marker(t, 0, 0xD8) || !marker(t, t.size() - 2, 0xD9)))
    return false;
  // The tables' stream without its SOI and EOI goes right after the block's SOI.
  out.assign(block.begin(), block.begin() + 2);
  if (!t.empty())
    out.insert(out.end(), t.begin() + 2, t.end() - 2);
  // For example, tables FF D8 [DQT DHT] FF D9 and a strip FF D8 [SOF SOS data] FF D9 give FF D8
  // [DQT DHT] [SOF SOS data] FF D9.
  out.insert(out.end(), block.begin() + 2, block.end());
  return true;
}

bool VlAddCodedPDFPage(TPDFBuilder& builder, TVlPageStore& store, std::int32_t index, const TIOParamsVals& params,
                       ProgressRecord& progress, TVlStatus& status) {
  std::shared_ptr<const TTIFFCodedSource> s = UneditedPage(store, index, params);
  // When the store lacks the record or the PDF filter for the chosen compression cannot carry it,
  // the function returns false before the builder is touched.
  if (!s || !PDFCanCarry(*s, params.pdfCompression))
    return false;
  status = AddCodedImagePage(builder, *s, params, progress);
  // An "unsupported" status means the coded route was refused and the caller encodes the page
  // instead; any other status, success or failure, counts as handled, and `status` tells which.
  return status.code != TVlStatusCode::unsupported;
}

TVlStatus VlWriteCodedTIFFPage(TVlStream& stream, bool insert, const TTIFFCodedSource& source, TIOParamsVals& params,
                               ProgressRecord& progress) {
  // A null bitmap and a source record ask the writer to copy the coded page rather than encode an
  // image.
  const std::int32_t pages = WriteTIFF(stream, insert, nullptr, progress, params, &source);
  if (progress.Aborted())
    return progress.failure.ok() ? TVlStatus::Aborted("aborted") : progress.failure;
  // When inserting, a return of zero pages from the writer is taken to mean the stream did not
  // hold a TIFF it could insert into.
  if (insert && pages == 0)
    return progress.Fail(TVlStatus::BadData("the file to insert into is not a little-endian TIFF"));
  return TVlStatus::Ok();
}
