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
  TVlGifCanvas canvas(stream.Size());
  std::int32_t delay = 100;
  const auto read = [&](std::int32_t, TIOParamsVals& r, TVlBitmap& page, std::int32_t& count) {
    ProgressRecord pr;
    pr.abortFlag = &aborting;
    TVlBitmap frame;
    std::unique_ptr<TVlMask> alpha;
    TVlStatus s = VlSettle(pr, ReadGIF(stream, &frame, r, pr, false, &alpha, &count));
    if (!s || frame.IsEmpty())
      return s;
    if (count == 1) {
      s = page.AssignImage(frame);
      if (s && alpha)
        page.AlphaFromMask(alpha.get());
      return s;
    }
    s = canvas.Add(frame, alpha.get(), r);
    std::unique_ptr<TVlMask> composed;
    if (s)
      s = canvas.Result(frame.PixelFormat(), page, composed);
    if (s && composed)
      page.AlphaFromMask(composed.get());
    r.width = canvas.Width();
    r.height = canvas.Height();
    r.gifXPosition = r.gifYPosition = 0;
    r.gifDisposal = 2;
    return s;
  };
  return LoadPageRun(stream, vlftGIF, read, [&](std::int32_t index, const TIOParamsVals& r) {
    // The frame's delay in 1/100 s, or the previous frame's when it gives none.
    if (r.gifDelayTime >= 1)
      delay = r.gifDelayTime * 10;
    store_->SetPageDelayTime(index, delay);
    store_->SetPageBackground(index, VlRGBToColor(r.gifBackgroundColor));
  });
}
