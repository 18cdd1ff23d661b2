// The page loops of DCX files: every PCX page of the container becomes a page of the store,
// and all pages of the store are saved as one container, in page-list order.
//
// Saving inserts each page after the pages before it (whatever the record's dcxImageIndex says,
// which is kept as it is) into a container built in memory; the file is written and takes the
// target's place only when every page was written.
#include "imaging/formats/pcx.h"
#include "imaging/io/atomic_file.h"
#include "imaging/io/codecs.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlmio.h"

std::int32_t TVlMIO::LoadDCXPages(TVlStream& stream) {
  if (!store_)
    return 0;
  store_->LockUpdate();
  const std::int32_t selected = store_->SelectedPage();
  std::int32_t i = selected >= 0 ? selected : store_->PageCount();
  const std::int64_t start = stream.Position();
  const std::int32_t n = static_cast<std::int32_t>(DCXPageOffsets(stream).size());
  if (n == 0)
    Fail(IsDCXStream(stream) ? TVlStatus::BadData("DCX file without pages") : TVlStatus::BadData("not a DCX file"));
  std::int32_t inserted = 0;
  for (std::int32_t k = 0; k < n; ++k) {
    store_->InsertPageNoSelect(i);
    TIOParamsVals* r = PageParams(i);
    TVlBitmap bitmap;
    bool ok = false;
    try {
      stream.Seek(start);
      r->dcxImageIndex = k;
      ProgressRecord pr;
      pr.abortFlag = &aborting;
      const TVlStatus s = ReadDCX(stream, &bitmap, *r, pr, false);
      if (!s)
        Fail(s);
      if (!aborting) {
        if (r->dpiX < 2)
          r->SetDpiX(300);
        if (r->dpiY < 2)
          r->SetDpiY(300);
        if (AutoAdjustDPI)
          AdjustDPI(bitmap, *r);
      }
      r->SetImageIndex(i);
      r->fileType = vlftDCX;
      r->fileName.clear();
      ok = !aborting && !bitmap.IsEmpty() && store_->SetPageImage(i, bitmap);
      if (!aborting && !bitmap.IsEmpty() && !ok)
        Fail(TVlStatus::LimitExceeded("the page image cannot be stored"));
    } catch (const std::bad_alloc&) {
      Fail(TVlStatus::LimitExceeded("out of memory while reading a page"));
    } catch (const std::exception&) {
      Fail(TVlStatus::BadData("the reader failed"));
    }
    if (!ok) {
      std::lock_guard<std::recursive_mutex> l(store_->mutex_);
      store_->RemoveRecord(i);
    } else {
      store_->SetPageDelayTime(i, 100);
      ++inserted;
      ++i;
    }
    if (aborting)
      break;
    ReportProgress(static_cast<int>(std::int64_t(k + 1) * 100 / n));
  }
  stream.Seek(start);
  store_->UnlockUpdate();
  return inserted;
}

void TVlMIO::SaveAllAsDCX(const std::string& name) {
  TVlAtomicFile file(name);  // a target that cannot be created raises to the caller
  const std::int32_t count = store_ ? store_->PageCount() : 0;
  TVlMemoryStream container;
  TVlBitmap page;
  for (std::int32_t i = 0; i < count; ++i) {
    if (!BeforePage(i, count))
      break;
    try {
      if (!store_->CopyPageImage(i, page)) {
        Fail(TVlStatus::BadData("a page image cannot be read"));
        break;
      }
      TIOParamsVals* r = PageParams(i);
      r->SetImageIndex(i);
      TIOParamsVals record(*r);
      record.dcxImageIndex = i;  // after the pages written so far
      page.bilevelMethod = saveBilevelMethod;
      container.Seek(0);
      ProgressRecord pr;
      pr.abortFlag = &aborting;
      if (const TVlStatus s = VlWriteByType(vlftDCX, container, page, record, pr, nullptr); !s)
        Fail(s);
    } catch (const std::bad_alloc&) {
      Fail(TVlStatus::LimitExceeded("out of memory while writing a page"));
    } catch (const std::exception&) {
      Fail(TVlStatus::IoError("the writer failed"));
    }
    ReportProgress(static_cast<int>(std::int64_t(i) * 100 / count));
    if (aborting)
      break;
  }
  if (!aborting && container.Size() > 0 && !file.Stream().WriteAll(container.Data(), container.Size()))
    Fail(TVlStatus::IoError("DCX write failed"));
  if (!aborting) {
    if (TVlStatus c = file.Commit(); !c)
      Fail(c);
  } else {
    file.Discard();
  }
}
