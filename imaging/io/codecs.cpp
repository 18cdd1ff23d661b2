#include "imaging/io/codecs.h"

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
#include "imaging/formats/psd.h"
#include "imaging/formats/pnm.h"
#include "imaging/formats/pnm_writer.h"
#include "imaging/formats/tga.h"
#include "imaging/formats/wbmp.h"
#include "imaging/formats/tga_writer.h"
#include "imaging/io/filetypes.h"
#include "pdf/pdf_images.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_writer.h"

namespace {
TVlStatus Unsupported(ProgressRecord& pr) {
  return pr.Fail(TVlStatus::Unsupported("unsupported"));
}

// Content detection ends with the camera-raw library's identification step.
const bool kRawIdentifierInstalled = (CameraRawIdentifier() = &IdentifyCameraRaw, true);
// ImageCountOfFile counts GIF frames through the GIF codec.
const bool kGifCounterInstalled = (RegisterImageCounter(vlftGIF, &CountGIFFramesOfFile), true);

// Image counts of multi-image files come from their codecs.
std::int32_t CountInFile(const std::filesystem::path& name, std::int32_t (*count)(TVlStream&)) {
  try {
    TVlFileStream f(name, TVlFileStream::Mode::read);
    return count(f);
  } catch (const std::exception&) {
    return 0;
  }
}
const bool kImageCountersInstalled = (RegisterImageCounter(vlftICO, [](const std::filesystem::path& n) {
                                        return CountInFile(n, IconImageCount);
                                      }),
                                      RegisterImageCounter(vlftCUR, [](const std::filesystem::path& n) {
                                        return CountInFile(n, IconImageCount);
                                      }),
                                      true);
// The page count of a DCX file comes from its page table.
const bool kDcxCounterInstalled = (RegisterImageCounter(vlftDCX, &DCXPageCountOfFile), true);
}  // namespace

void VlInstallCameraRawIdentifier() {
  (void)kRawIdentifierInstalled;
  (void)kGifCounterInstalled;
  (void)kImageCountersInstalled;
  (void)kDcxCounterInstalled;
  CameraRawIdentifier() = &IdentifyCameraRaw;
}

// ---------------------------------------------------------------------- TIFF and JPEG entry points

// Loads of one image and of every page read with the alpha sample; parameters-only reads skip it.
// The I/O layer has already stripped any stream header, so the TIFF starts at the position.
TVlStatus VlReadTIFFPage(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                         bool paramsOnly, std::unique_ptr<TVlMask>& alphaMask, std::int32_t& pageCount) {
  pageCount = 0;
  TVlStatus s = ReadTIFF(paramsOnly ? nullptr : bitmap, stream, pageCount, &params, progress, paramsOnly,
                         paramsOnly ? nullptr : &alphaMask, /*baseAtPosition=*/true, /*ignoreAlpha=*/paramsOnly,
                         /*previewMode=*/false);
  if (s && progress.Aborted())
    return progress.failure.ok() ? TVlStatus::Aborted("aborted") : progress.failure;
  return s;
}

TVlStatus VlWriteTIFFPage(TVlStream& stream, bool insert, TVlBitmap& bitmap, TIOParamsVals& params,
                          ProgressRecord& progress) {
  const std::int32_t pages = WriteTIFF(stream, insert, &bitmap, progress, params);
  if (progress.Aborted())
    return progress.failure.ok() ? TVlStatus::Aborted("aborted") : progress.failure;
  if (insert && pages == 0)
    return progress.Fail(TVlStatus::BadData("the file to insert into is not a little-endian TIFF"));
  return TVlStatus::Ok();
}

// ---------------------------------------------------------------------- dispatch

bool VlHasReader(std::int32_t type) {
  switch (type) {
    case vlftTIFF:
    case vlftGIF:
    case vlftJPEG:
    case vlftPNG:
    case vlftWMF:
    case vlftEMF:
    case vlftJP2:
    case vlftJ2K:
    case vlftRAW:
    case vlftICO:
    case vlftCUR:
    case vlftPSD:
    case vlftBMP:
    case vlftPNM:
    case vlftPCX:
    case vlftDCX:
    case vlftTGA:
    case vlftWBMP:
      return true;
    default:
      return false;
  }
}

bool VlHasWriter(std::int32_t type) {
  switch (type) {
    case vlftTIFF:
    case vlftGIF:
    case vlftJPEG:
    case vlftPNG:
    case vlftPNM:
    case vlftJP2:
    case vlftJ2K:
    case vlftPDF:
    case vlftBMP:
    case vlftPCX:
    case vlftDCX:
    case vlftTGA:
      return true;
    default:
      return false;
  }
}

TVlStatus VlReadByType(std::int32_t type, TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params,
                       ProgressRecord& progress, bool paramsOnly, std::unique_ptr<TVlMask>& alphaMask,
                       std::vector<std::uint8_t>* jpegPreview) {
  switch (type) {
    case vlftTIFF: {
      std::int32_t pages = 0;
      TVlStatus s = VlReadTIFFPage(stream, bitmap, params, progress, paramsOnly, alphaMask, pages);
      if (pages > 0)
        params.SetImageCount(pages);
      return s;
    }
    case vlftJPEG: {
      const TVlStatus s = ReadJPEG(stream, paramsOnly ? nullptr : bitmap, &params, progress);
      if (s)
        params.SetImageCount(1);
      return s;
    }
    case vlftPNG:
      return ReadPNG(stream, bitmap, params, progress, paramsOnly);
    case vlftGIF: {
      std::int32_t frames = 0;
      const TVlStatus s = ReadGIFComposed(stream, bitmap, params, progress, paramsOnly, alphaMask, frames);
      return s.code == TVlStatusCode::truncated ? TVlStatus::Ok() : s;  // a partly decoded frame loads
    }
    case vlftJP2:
      return ReadJ2K(stream, bitmap, params, progress, paramsOnly, false);
    case vlftJ2K:
      return ReadJ2K(stream, bitmap, params, progress, paramsOnly, true);
    case vlftRAW:
      return ReadCameraRaw(stream, bitmap, params, progress, paramsOnly, jpegPreview);
    case vlftICO:
      return ReadICO(stream, bitmap, params, progress, paramsOnly);
    case vlftCUR:
      return ReadCUR(stream, bitmap, params, progress, paramsOnly);
    case vlftPSD:
      return ReadPSD(stream, bitmap, params, progress, paramsOnly);
    case vlftBMP:
      return ReadBMP(stream, bitmap, params, progress, paramsOnly);
    case vlftPNM:
      return ReadPNM(stream, bitmap, params, progress, paramsOnly);
    case vlftPCX:
      return ReadPCX(stream, bitmap, params, progress, paramsOnly);
    case vlftDCX:
      return ReadDCX(stream, bitmap, params, progress, paramsOnly);
    case vlftTGA:
      return ReadTGA(stream, bitmap, params, progress, paramsOnly, paramsOnly);
    case vlftWBMP:
      return ReadWBMP(stream, bitmap, params, progress, paramsOnly);
    case vlftWMF:
    case vlftEMF: {
      std::vector<std::uint8_t> data;
      if (!ReadRemaining(stream, data))
        return progress.Fail(TVlStatus::Truncated("metafile cannot be read"));
      TVlMetafile m;
      if (TVlStatus s = VlOpenMetafile(std::move(data), m); !s)
        return progress.Fail(s);
      params.width = static_cast<std::int32_t>(std::min<std::int64_t>(m.width, INT32_MAX));
      params.height = static_cast<std::int32_t>(std::min<std::int64_t>(m.height, INT32_MAX));
      params.bitsPerSample = 8;
      params.samplesPerPixel = 3;
      params.SetImageCount(1);
      if (paramsOnly)
        return TVlStatus::Ok();
      if (m.width > 16000 || m.height > 16000)
        return progress.Fail(TVlStatus::LimitExceeded("metafile larger than 16,000 pixels"));
      TVlStatus s = VlRenderMetafile(m, params.width, params.height, clWhite, false, *bitmap);
      return s ? s : progress.Fail(s);
    }
    default:
      return Unsupported(progress);
  }
}

TVlStatus VlWriteByType(std::int32_t type, TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params,
                        ProgressRecord& progress, const TVlMask* alphaMask) {
  switch (type) {
    case vlftTIFF:
      return VlWriteTIFFPage(stream, false, bitmap, params, progress);
    case vlftJPEG:
      return WriteJPEG(stream, bitmap, params, progress);
    case vlftPNG:
      return WritePNG(stream, bitmap, params, progress, alphaMask);
    case vlftPNM:
      return WritePNM(stream, bitmap, params, progress);
    case vlftGIF:
      return WriteGIF(stream, bitmap, params, progress);
    case vlftJP2:
      return WriteJ2K(stream, bitmap, params, progress, false);
    case vlftJ2K:
      return WriteJ2K(stream, bitmap, params, progress, true);
    case vlftBMP:
      return WriteBMP(stream, bitmap, params, progress);
    case vlftPCX:
      return WritePCX(stream, bitmap, params, progress);
    case vlftDCX:
      return WriteDCX(stream, bitmap, params, progress);
    case vlftTGA:
      return WriteTGA(stream, bitmap, params, progress, alphaMask);
    case vlftPDF: {
      TVlStatus s = SaveImageAsPDF(stream, bitmap, params, progress);
      return s ? s : progress.Fail(s);
    }
    default:
      return Unsupported(progress);
  }
}
