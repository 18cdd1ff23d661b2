/*
 * Connects the file-type table to the codecs. VlReadFile and VlWriteFile look up a type record,
 * refuse a type without a read or write function through the progress record, and pass the codec's
 * status through VlSettle. Each entry function unpacks a TVlReadCall or TVlWriteCall into one
 * codec's arguments and, where the codec reports it, sets the image count and frameCount. A few
 * entries add checks of their own: a TIFF with no page, a JPEG that ends without its end-of-image
 * marker and an oversized metafile count as failed loads.
 */
#include "imaging/io/codecs.h"

#include <algorithm>
#include <climits>

#include "imaging/formats/bmp.h"
#include "imaging/formats/bmp_writer.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/gif_writer.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/metafile.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/pcx_writer.h"
#include "imaging/formats/png.h"
#include "imaging/formats/pnm.h"
#include "imaging/formats/pnm_writer.h"
#include "imaging/formats/psd.h"
#include "imaging/formats/tga.h"
#include "imaging/formats/tga_writer.h"
#include "imaging/formats/wbmp.h"
#include "imaging/io/filetypes.h"
#include "pdf/pdf_images.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_writer.h"

namespace {

// The alpha-mask output a codec fills, or a scratch one when the caller wants none.
std::unique_ptr<TVlMask>& AlphaOut(TVlReadCall& c, std::unique_ptr<TVlMask>& scratch) {
  // A codec that wants an alpha-mask output always gets one; the scratch one is dropped with the
  // entry's locals.
  return c.alphaMask ? *c.alphaMask : scratch;
}

}  // namespace

// ---------------------------------------------------------------------- the adapter

TVlStatus VlReadFile(const FileTypeRecord& type, TVlReadCall& call) {
  if (!type.read)
    return call.progress.Fail(TVlStatus::Unsupported("unsupported"));
  // Reset before the codec runs, so an entry that never sets it reports 0 frames.
  call.frameCount = 0;
  return VlSettle(call.progress, type.read(call));
}

TVlStatus VlReadFile(std::int32_t type, TVlReadCall& call) {
  // An unknown id gives no row and the same unsupported failure.
  const FileTypeRecord* row = FileTypeById(type);
  return row ? VlReadFile(*row, call) : call.progress.Fail(TVlStatus::Unsupported("unsupported"));
}

TVlStatus VlWriteFile(const FileTypeRecord& type, TVlWriteCall& call) {
  if (!type.write)
    return call.progress.Fail(TVlStatus::Unsupported("unsupported"));
  return VlSettle(call.progress, type.write(call));
}

TVlStatus VlWriteFile(std::int32_t type, TVlWriteCall& call) {
  const FileTypeRecord* row = FileTypeById(type);
  return row ? VlWriteFile(*row, call) : call.progress.Fail(TVlStatus::Unsupported("unsupported"));
}

// ---------------------------------------------------------------------- TIFF pages

// Loads of one image and of every page read with the alpha sample; parameters-only reads skip it.
// The I/O layer has already stripped any stream header, so the TIFF starts at the position.
TVlStatus VlReadTIFFPage(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                         bool paramsOnly, std::unique_ptr<TVlMask>& alphaMask, std::int32_t& pageCount) {
  pageCount = 0;
  // A parameters-only read passes no bitmap and no alpha output, and it ignores the alpha sample.
  TVlStatus s = ReadTIFF(paramsOnly ? nullptr : bitmap, stream, pageCount, &params, progress, paramsOnly,
                         paramsOnly ? nullptr : &alphaMask, /*baseAtPosition=*/true, /*ignoreAlpha=*/paramsOnly,
                         /*previewMode=*/false);
  return VlSettle(progress, s);
}

TVlStatus VlWriteTIFFPage(TVlStream& stream, bool insert, TVlBitmap& bitmap, TIOParamsVals& params,
                          ProgressRecord& progress) {
  std::int32_t pages = 0;
  TVlStatus s = WriteTIFFPage(stream, insert, &bitmap, params, progress, pages);
  // A successful insert that counts no page means the file was not a little-endian TIFF, so the
  // call fails.
  if (s && insert && pages == 0)
    s = TVlStatus::BadData("the file to insert into is not a little-endian TIFF");
  return VlSettle(progress, s);
}

// ---------------------------------------------------------------------- codec entries

TVlStatus VlTIFFReadEntry(TVlReadCall& c) {
  std::unique_ptr<TVlMask> scratch;
  std::int32_t pages = 0;
  const TVlStatus s =
      VlReadTIFFPage(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly(), AlphaOut(c, scratch), pages);
  // A zero count leaves the record's image count as the codec left it.
  if (pages > 0)
    c.params.SetImageCount(pages);
  // frameCount gets the page count even when the read failed.
  c.frameCount = pages;
  // A file whose directory chain gives no page (its first directory beyond the end of a cut
  // file) has no image to load: that load has failed, not succeeded with nothing.
  if (s && !c.ParamsOnly() && c.bitmap->IsEmpty())
    return pages == 0 ? TVlStatus::Truncated("no page directory within the TIFF data")
                      : TVlStatus::BadData("the TIFF page gave no image");
  return s;
}

TVlStatus VlTIFFWriteEntry(TVlWriteCall& c) {
  return VlWriteTIFFPage(c.stream, false, c.bitmap, c.params, c.progress);
}

namespace {

// The JPEG decoder pads a stream that ends early with an end-of-image marker and finishes the
// image from what it has. Such a stream stops the decoder at the very end of the data without
// the marker there: under the truncation rule that read has failed (the padded image stays).
bool JPEGDataEndedEarly(TVlStream& stream) {
  // Only a stream read to its very end can have been padded; any other position counts as
  // complete.
  const std::int64_t end = stream.Position();
  if (end != stream.Size())
    return false;
  std::uint8_t last[2] = {};
  // Checks whether the last two bytes of the data are the end-of-image marker 0xFF 0xD9.
  const bool marker =
      end >= 2 && stream.Seek(end - 2) && stream.ReadExact(last, 2) && last[0] == 0xFF && last[1] == 0xD9;
  (void)stream.Seek(end);
  return !marker;
}

}  // namespace

TVlStatus VlJPEGReadEntry(TVlReadCall& c) {
  const TVlStatus s = ReadJPEG(c.stream, c.bitmap, &c.params, c.progress);
  // A failed decode returns before the counts are set.
  if (!s)
    return s;
  c.params.SetImageCount(1);
  c.frameCount = 1;
  // Parameters-only reads stop before the pixel data, so the check applies to full loads only.
  if (!c.ParamsOnly() && JPEGDataEndedEarly(c.stream))
    return TVlStatus::Truncated("JPEG data ends before its end-of-image marker");
  return s;
}

TVlStatus VlJPEGWriteEntry(TVlWriteCall& c) {
  return WriteJPEG(c.stream, c.bitmap, c.params, c.progress);
}

TVlStatus VlPNGReadEntry(TVlReadCall& c) {
  return ReadPNG(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly());
}

TVlStatus VlPNGWriteEntry(TVlWriteCall& c) {
  return WritePNG(c.stream, c.bitmap, c.params, c.progress, c.alphaMask);
}

TVlStatus VlGIFReadEntry(TVlReadCall& c) {
  std::unique_ptr<TVlMask> scratch;
  // The GIF reader sets frameCount itself through the reference.
  return ReadGIFComposed(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly(), AlphaOut(c, scratch), c.frameCount);
}

TVlStatus VlGIFWriteEntry(TVlWriteCall& c) {
  return WriteGIF(c.stream, c.bitmap, c.params, c.progress);
}

TVlStatus VlJP2ReadEntry(TVlReadCall& c) {
  // The JP2 and J2K entries share ReadJ2K; the last argument is false here and true in the J2K
  // entries.
  return ReadJ2K(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly(), false);
}

TVlStatus VlJP2WriteEntry(TVlWriteCall& c) {
  return WriteJ2K(c.stream, c.bitmap, c.params, c.progress, false);
}

TVlStatus VlJ2KReadEntry(TVlReadCall& c) {
  return ReadJ2K(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly(), true);
}

TVlStatus VlJ2KWriteEntry(TVlWriteCall& c) {
  return WriteJ2K(c.stream, c.bitmap, c.params, c.progress, true);
}

TVlStatus VlRawReadEntry(TVlReadCall& c) {
  // jpegPreview is passed on from the call unchanged.
  return ReadCameraRaw(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly(), c.jpegPreview);
}

TVlStatus VlICOReadEntry(TVlReadCall& c) {
  const TVlStatus s = ReadICO(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly());
  // The count is taken from the record even when the read failed.
  c.frameCount = c.params.imageCount;
  return s;
}

TVlStatus VlCURReadEntry(TVlReadCall& c) {
  const TVlStatus s = ReadCUR(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly());
  c.frameCount = c.params.imageCount;
  return s;
}

TVlStatus VlPSDReadEntry(TVlReadCall& c) {
  return ReadPSD(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly());
}

TVlStatus VlBMPReadEntry(TVlReadCall& c) {
  return ReadBMP(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly());
}

TVlStatus VlBMPWriteEntry(TVlWriteCall& c) {
  return WriteBMP(c.stream, c.bitmap, c.params, c.progress);
}

TVlStatus VlPNMReadEntry(TVlReadCall& c) {
  return ReadPNM(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly());
}

TVlStatus VlPNMWriteEntry(TVlWriteCall& c) {
  return WritePNM(c.stream, c.bitmap, c.params, c.progress);
}

TVlStatus VlPCXReadEntry(TVlReadCall& c) {
  return ReadPCX(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly());
}

TVlStatus VlPCXWriteEntry(TVlWriteCall& c) {
  return WritePCX(c.stream, c.bitmap, c.params, c.progress);
}

TVlStatus VlDCXReadEntry(TVlReadCall& c) {
  const TVlStatus s = ReadDCX(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly());
  c.frameCount = c.params.imageCount;
  return s;
}

TVlStatus VlDCXWriteEntry(TVlWriteCall& c) {
  return WriteDCX(c.stream, c.bitmap, c.params, c.progress);
}

TVlStatus VlTGAReadEntry(TVlReadCall& c) {
  return ReadTGA(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly(), c.ParamsOnly());
}

TVlStatus VlTGAWriteEntry(TVlWriteCall& c) {
  // The call's alpha mask is the alpha plane the TGA writer may use for depth 32.
  return WriteTGA(c.stream, c.bitmap, c.params, c.progress, c.alphaMask);
}

TVlStatus VlWBMPReadEntry(TVlReadCall& c) {
  return ReadWBMP(c.stream, c.bitmap, c.params, c.progress, c.ParamsOnly());
}

TVlStatus VlMetafileReadEntry(TVlReadCall& c) {
  std::vector<std::uint8_t> data;
  // The whole rest of the stream is read into memory before the metafile is opened.
  if (!ReadRemaining(c.stream, data))
    return TVlStatus::Truncated("metafile cannot be read");
  TVlMetafile m;
  // A metafile that cannot be opened returns that status before the record is touched.
  VL_TRY(VlOpenMetafile(std::move(data), m));
  TIOParamsVals& params = c.params;
  // Sizes beyond INT32_MAX are clamped for the record.
  params.width = static_cast<std::int32_t>(std::min<std::int64_t>(m.width, INT32_MAX));
  params.height = static_cast<std::int32_t>(std::min<std::int64_t>(m.height, INT32_MAX));
  params.bitsPerSample = 8;
  params.samplesPerPixel = 3;
  params.SetImageCount(1);
  c.frameCount = 1;
  if (c.ParamsOnly())
    return TVlStatus::Ok();
  // The limit applies only to full loads; the record still holds the full size.
  if (m.width > 16000 || m.height > 16000)
    return TVlStatus::LimitExceeded("metafile larger than 16,000 pixels");
  // Renders at the record's size on a white background.
  return VlRenderMetafile(m, params.width, params.height, clWhite, false, *c.bitmap);
}

TVlStatus VlPDFWriteEntry(TVlWriteCall& c) {
  return SaveImageAsPDF(c.stream, c.bitmap, c.params, c.progress);
}

// ---------------------------------------------------------------------- image counts

std::int32_t VlIconImageCountOfFile(const std::filesystem::path& name) {
  // Any exception from opening or counting yields 0 images.
  try {
    TVlFileStream f(name, TVlFileStream::Mode::read);
    return IconImageCount(f);
  } catch (const std::exception&) {
    return 0;
  }
}
