// The GIF page loop of TVlMIO: every frame of an animation becomes a page as it is shown.
//
// Frame k is read from the file's start each time (ReadGIF walks the blocks of all frames to
// count them) and drawn on a canvas that lives for the whole run, so that page k shows what a
// viewer shows after frame k. A single-frame file gives the frame itself. A frame of no pixels
// adds no page but is counted. A frame cut short by the end of the file fails like any
// truncated read (imaging/io/codecs.h): the frames before it stay.
#include "imaging/formats/gif.h"
#include "imaging/io/codecs.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlmio.h"

std::int32_t TVlMIO::LoadGIFPages(TVlStream& stream) {
  if (!store_)
    return 0;
  store_->LockUpdate();
  const std::int32_t selected = store_->SelectedPage();
  std::int32_t i = selected >= 0 ? selected : store_->PageCount();
  const std::int64_t start = stream.Position();
  TVlGifCanvas canvas(stream.Size());
  std::int32_t inserted = 0, n = 1, delay = 100;
  for (std::int32_t k = 0; k < n; ++k) {
    store_->InsertPageNoSelect(i);
    TIOParamsVals* r = PageParams(i);
    TVlBitmap page;
    bool ok = false;
    try {
      stream.Seek(start);
      r->SetImageIndex(k);
      ProgressRecord pr;
      pr.abortFlag = &aborting;
      TVlBitmap frame;
      std::unique_ptr<TVlMask> alpha;
      TVlStatus s = VlSettle(pr, ReadGIF(stream, &frame, *r, pr, false, &alpha, &n));
      if (!s)
        Fail(s);
      if (!aborting && !frame.IsEmpty()) {
        if (n == 1) {
          s = page.AssignImage(frame);
          if (s && alpha)
            page.AlphaFromMask(alpha.get());
        } else {
          s = canvas.Add(frame, alpha.get(), *r);
          std::unique_ptr<TVlMask> composed;
          if (s)
            s = canvas.Result(frame.PixelFormat(), page, composed);
          if (s && composed)
            page.AlphaFromMask(composed.get());
          r->width = canvas.Width();
          r->height = canvas.Height();
          r->gifXPosition = r->gifYPosition = 0;
          r->gifDisposal = 2;
        }
        if (!s)
          Fail(s);
        else if (AutoAdjustDPI)
          AdjustDPI(page, *r);
      }
      r->SetImageIndex(i);
      r->fileType = vlftGIF;
      r->fileName.clear();
      ok = !aborting && !page.IsEmpty() && store_->SetPageImage(i, page);
      if (!aborting && !page.IsEmpty() && !ok)
        Fail(TVlStatus::LimitExceeded("the page image cannot be stored"));
    } catch (const std::bad_alloc&) {
      Fail(TVlStatus::LimitExceeded("out of memory while reading a frame"));
    } catch (const std::exception&) {
      Fail(TVlStatus::BadData("the reader failed"));
    }
    if (!ok) {
      std::lock_guard<std::recursive_mutex> l(store_->mutex_);
      store_->RemoveRecord(i);
    } else {
      // The frame's delay in 1/100 s, or the previous frame's when it gives none.
      if (r->gifDelayTime >= 1)
        delay = r->gifDelayTime * 10;
      store_->SetPageDelayTime(i, delay);
      store_->SetPageBackground(i, VlRGBToColor(r->gifBackgroundColor));
      ++inserted;
    }
    if (aborting)
      break;
    if (n > 0)
      ReportProgress(static_cast<int>(std::int64_t(k) * 100 / n));
    if (ok)
      ++i;
  }
  store_->UnlockUpdate();
  return inserted;
}
