#include "imaging/io/coded_pages.h"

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
  std::shared_ptr<const TTIFFCodedSource> s = store.PageCodedSource(index);
  if (!s || !s->RecordUnchanged(params))
    return nullptr;
  if (store.PageImageWidth(index) != s->width || store.PageImageHeight(index) != s->height)
    return nullptr;
  if (s->orientation != 1 && params.tiffAdjustOrientation)
    return nullptr;
  return TIFFSourceUnchanged(*s) ? s : nullptr;
}

}  // namespace

void VlRememberTIFFPage(TVlPageStore& store, std::int32_t index, TVlStream& stream, std::int32_t pageInFile,
                        const TIOParamsVals& params) {
  auto* file = dynamic_cast<TVlFileStream*>(&stream);
  if (!file || params.tiffSubIndex >= 0)
    return;
  store.SetPageCodedSource(index, ReadTIFFCodedSource(*file, pageInFile, params));
}

std::shared_ptr<const TTIFFCodedSource> VlCopyableTIFFPage(TVlPageStore& store, std::int32_t index,
                                                           const TIOParamsVals& params) {
  std::shared_ptr<const TTIFFCodedSource> s = UneditedPage(store, index, params);
  return s && s->Copyable() ? s : nullptr;
}

bool VlAddCodedPDFPage(TPDFBuilder& builder, TVlPageStore& store, std::int32_t index, const TIOParamsVals& params,
                       ProgressRecord& progress, TVlStatus& status) {
  std::shared_ptr<const TTIFFCodedSource> s = UneditedPage(store, index, params);
  if (!s || !PDFCanCarry(*s, params.pdfCompression))
    return false;
  status = AddCodedImagePage(builder, *s, params, progress);
  return status.code != TVlStatusCode::unsupported;
}

TVlStatus VlWriteCodedTIFFPage(TVlStream& stream, bool insert, const TTIFFCodedSource& source, TIOParamsVals& params,
                               ProgressRecord& progress) {
  const std::int32_t pages = WriteTIFF(stream, insert, nullptr, progress, params, &source);
  if (progress.Aborted())
    return progress.failure.ok() ? TVlStatus::Aborted("aborted") : progress.failure;
  if (insert && pages == 0)
    return progress.Fail(TVlStatus::BadData("the file to insert into is not a little-endian TIFF"));
  return TVlStatus::Ok();
}
