// All pages of the store saved as one DCX container, in page-list order (its pages are loaded
// by the table's frame loop, TVlMIO::LoadFramePages).
//
// Saving inserts each page after the pages before it (whatever the record's dcxImageIndex says,
// which is kept as it is) into a container built in memory; the file is written and takes the
// target's place only when every page was written.
#include "imaging/io/atomic_file.h"
#include "imaging/io/codecs.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlmio.h"

void TVlMIO::SaveAllAsDCX(const std::string& name) {
  TVlAtomicFile file(name);  // a target that cannot be created raises to the caller
  const std::int32_t count = store_ ? store_->PageCount() : 0;
  TVlMemoryStream container;
  TVlBitmap page;
  SavePages(count, [&](std::int32_t i, ProgressRecord& pr) {
    if (!CopyPageForSave(i, page))
      return false;
    TIOParamsVals* r = PageParams(i);
    r->SetImageIndex(i);
    TIOParamsVals record(*r);
    record.dcxImageIndex = i;  // after the pages written so far
    page.bilevelMethod = saveBilevelMethod;
    container.Seek(0);
    TVlWriteCall call(container, page, record, pr);
    if (const TVlStatus s = VlWriteFile(vlftDCX, call); !s)
      Fail(s);
    return true;
  });
  if (!aborting && container.Size() > 0 && !file.Stream().WriteAll(container.Data(), container.Size()))
    Fail(TVlStatus::IoError("DCX write failed"));
  if (!aborting) {
    if (TVlStatus c = file.Commit(); !c)
      Fail(c);
  } else {
    file.Discard();
  }
}
