/*
 * Holds a document's pages in order, with each page's image in the "ILIST" store and its thumbnail
 * in the "ICACHE" store, plus the current page and the multi-selection, and fires events on
 * changes. A page without an image is read on demand: on the caller's thread through EnsureLoaded,
 * either from its file or through OnImageIDRequest, or on background job threads that LoaderMain
 * starts from a queue of page ids. Pages lend their image out through
 * CheckOutPageImage/ReleasePageImage as one shared copy counted by holders. The store also keeps
 * one check-out of its own for the current page, tracked by id in currentImagePage_. All state
 * sits under one recursive mutex that lives in the shared Link, so job threads can outlive the
 * store and find its pointer cleared. The destructor removes the file-replace listener and stops
 * the loader before it frees any page.
 */
#include "imaging/io/pagestore.h"

#include <algorithm>
#include <chrono>

#include "imaging/io/atomic_file.h"
#include "imaging/io/thumbnail.h"
#include "imaging/io/vlmio.h"

// Provided by the single-image I/O: whether a file's extension names a readable type.
bool VlIsReadableFileName(const std::filesystem::path& name);

// One page's record: its entries in the two image stores, where it is read from, its captions, the
// check-out (shared copy plus holder count), the last read's outcome and the flags the loaders
// use. shared lives only while refs is above 0.
struct TVlPageStore::Page {
  std::uint64_t id = 0;
  TVlVirtualImageList::Entry* image = nullptr;
  TVlVirtualImageList::Entry* thumb = nullptr;
  TVlColor background = clWhite;
  std::string fileName;
  std::int32_t frame = -1;
  std::int32_t imageId = -1;
  std::int32_t delayTime = 0;
  TVlPageCaption captions[3];
  std::unique_ptr<TVlBitmap> shared;  // checked-out image
  std::int32_t refs = 0;
  bool loadFailed = false;
  std::string loadError;
  bool queued = false;
  bool loading = false;
  // Being read by EnsureLoaded on the store's own thread. The read reports progress, and a
  // progress handler may paint the list, which asks for this page again: that request waits
  // for the read instead of starting a second one inside it.
  bool loadingNow = false;
  // The coded form of the page in its source file while the image is still the one read from
  // it; every store or write-back of an image forgets it.
  std::shared_ptr<const TTIFFCodedSource> coded;
};

// One background read of one page. The store's job list and the job's own thread both own it, so
// the thread keeps its request and result even after the store lets go. abort reaches the loader
// through request.abort.
struct TVlPageStore::Job {
  std::uint64_t pageId = 0;
  std::thread thread;
  std::atomic<bool> abort{false};
  bool finished = false;    // under the lock
  bool delivering = false;  // under the lock: OnThumbnailReady is being called
  TVlPageLoader loader;
  TVlPageLoadRequest request;
  TVlPageLoadResult result;
};

// Shared by the store and every job thread through shared_ptr, so the mutex and the condition
// variable outlive the store. A job that ends after StopLoader cleared `store` finds null here and
// touches nothing.
struct TVlPageStore::Link {
  std::recursive_mutex mutex;
  TVlPageStore* store = nullptr;         // under the mutex; null once the store has gone
  std::condition_variable_any jobEnded;  // a job finished or stopped delivering
};

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}

// mutex_ is initialised from link_, so link_ must be declared before it: members are initialised
// in declaration order.
TVlPageStore::TVlPageStore()
    : link_(std::make_shared<Link>()),
      mutex_(link_->mutex),
      images_(std::make_unique<TVlVirtualImageList>("ILIST", 10)),
      thumbs_(std::make_unique<TVlVirtualImageList>("ICACHE", 10)),
      loader_(VlDefaultPageLoader()),
      mio_(std::make_unique<TVlMIO>(this)) {
  // Jobs reach the store only through this pointer; StopLoader sets it back to null.
  link_->store = this;
  // A page that still loads from a file about to be replaced is loaded first, so that saving
  // over a page's own source cannot lose the page.
  replaceListener_ = VlAddFileReplaceListener([this](const std::filesystem::path& f) { LoadPagesReadingFrom(f); });
}

// Reads now, on the calling thread, each page that has no image yet and names the same file as
// `file`. A page that already holds an image needs nothing more from the file.
void TVlPageStore::LoadPagesReadingFrom(const std::filesystem::path& file) {
  Lock l(mutex_);
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(pages_.size()); ++i) {
    Page* p = PageAt(i);
    if (!p->image && !p->fileName.empty() && VlSameFile(p->fileName, file))
      EnsureLoaded(i);
  }
}

// Locked public entry to EnsureLoaded; it can return true even when the read failed, because a
// placeholder is stored then.
bool TVlPageStore::LoadPage(std::int32_t index) {
  Lock l(mutex_);
  return EnsureLoaded(index);
}

TVlPageStore::~TVlPageStore() {
  // The listener goes first so that a replace notification cannot call into a store being torn
  // down. StopLoader then ends the loader thread and every job before the pages they look up are
  // freed.
  VlRemoveFileReplaceListener(replaceListener_);
  StopLoader();
  // No events while the store goes away.
  OnImageSelect = nullptr;
  OnImageDeselect = nullptr;
  OnBeforeChange = OnAfterChange = nullptr;
  OnPageChanged = OnThumbnailReady = nullptr;
  OnSelectionChanged = OnRefresh = OnCorruptedPage = nullptr;
  Lock l(mutex_);
  // Forgetting the store's own check-out first means no later step tries to release it; clearing
  // pages_ frees each shared copy along with its page.
  currentImagePage_ = 0;
  pages_.clear();
  mio_.reset();
}

// ===================================================================== helpers

TVlPageStore::Page* TVlPageStore::PageAt(std::int32_t index) const {
  // Gives null for any index outside 0 .. count-1, including -1 for "none", so callers can pass
  // IndexOf's result straight in.
  if (index < 0 || index >= static_cast<std::int32_t>(pages_.size()))
    return nullptr;
  return pages_[static_cast<std::size_t>(index)].get();
}

// A linear search by id. -1 means the page is gone, which is how callers notice a page removed
// while handlers ran.
std::int32_t TVlPageStore::IndexOf(std::uint64_t pageId) const {
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i]->id == pageId)
      return static_cast<std::int32_t>(i);
  return -1;
}

// Forwards a change in the page list to the TVlMIO member that `fn` names; this is skipped once
// mio_ has been reset.
void TVlPageStore::Notify(void (TVlMIO::*fn)(std::int32_t, std::int32_t), std::int32_t a, std::int32_t b) {
  if (mio_)
    ((*mio_).*fn)(a, b);
}

void TVlPageStore::FireSelect(std::int32_t index) {
  // Select and deselect events fire only while userInput_ is set. Selection-changed and
  // page-changed events always fire.
  if (userInput_ && OnImageSelect)
    OnImageSelect(index);
}

void TVlPageStore::FireDeselect(std::int32_t index) {
  if (userInput_ && OnImageDeselect)
    OnImageDeselect(index);
}

void TVlPageStore::FireSelectionChanged() {
  if (OnSelectionChanged)
    OnSelectionChanged();
}

void TVlPageStore::FirePageChanged(std::int32_t index) {
  if (OnPageChanged)
    OnPageChanged(index);
}

bool TVlPageStore::IsVisible(std::int32_t index) const {
  // With no range set (visibleFirst_ < 0), every page counts as visible; otherwise the range
  // first..last is inclusive. With a range of 4..9, page 9 is visible and page 10 is not.
  return visibleFirst_ < 0 || (index >= visibleFirst_ && index <= visibleLast_);
}

void TVlPageStore::DropThumbnail(Page& p) {
  if (p.thumb) {
    thumbs_->Remove(p.thumb);
    p.thumb = nullptr;
  }
}

// Each page's pointer is nulled before Clear, so no page keeps an entry that no longer exists.
void TVlPageStore::DropAllThumbnails() {
  for (auto& p : pages_) p->thumb = nullptr;
  thumbs_->Clear();
}

// ===================================================================== page list

std::int32_t TVlPageStore::PageCount() const {
  Lock l(mutex_);
  return static_cast<std::int32_t>(pages_.size());
}

// Inserts without selecting; the caller holds the lock. OnBeforeChange and OnAfterChange bracket
// the insert, so listeners see the layout both before and after it.
std::int32_t TVlPageStore::InsertRecord(std::int32_t index) {
  const auto count = static_cast<std::int32_t>(pages_.size());
  // Example: in a 4-page list, -3 becomes 0 and 99 becomes 4 (an append).
  index = std::clamp(index, 0, count);
  // The page at the current index changes: give the store's own check-out back first.
  if (selected_ >= index)
    ReleaseCurrentImage(true);
  TVlPageChange change{TVlPageChange::insert, index, -1};
  if (OnBeforeChange)
    OnBeforeChange(change);
  auto p = std::make_unique<Page>();
  // The counter is incremented only here, so a removed page's id is never handed to a later page
  // of this store.
  p->id = nextPageId_++;
  p->background = background_;
  p->captions[0].position = vlcpTop;
  p->captions[1].position = vlcpInfo;
  p->captions[2].position = vlcpBottom;
  pages_.insert(pages_.begin() + index, std::move(p));
  Notify(&TVlMIO::PageInserted, index, 0);
  if (OnAfterChange)
    OnAfterChange(change);
  return index;
}

std::int32_t TVlPageStore::AppendPage() {
  Lock l(mutex_);
  // AppendPage also makes the new page current, through InsertPage.
  return InsertPage(static_cast<std::int32_t>(pages_.size()));
}

std::int32_t TVlPageStore::InsertPage(std::int32_t index) {
  Lock l(mutex_);
  std::int32_t i = InsertRecord(index);
  SelectPage(i);
  return i;
}

std::int32_t TVlPageStore::InsertPageNoSelect(std::int32_t index) {
  Lock l(mutex_);
  return InsertRecord(index);
}

// Frees the page's store entries and its check-out without writing back, takes its id out of the
// load queue and aborts its running jobs, all before the record is erased.
void TVlPageStore::RemoveRecord(std::int32_t index) {
  Page* p = PageAt(index);
  if (!p)
    return;
  TVlPageChange change{TVlPageChange::remove, index, -1};
  if (OnBeforeChange)
    OnBeforeChange(change);
  // Forget the store's own check-out, so ReleaseCurrentImage does not look for this page later.
  if (currentImagePage_ == p->id)
    currentImagePage_ = 0;
  // Any pointer a holder got from CheckOutPageImage dies with the page.
  p->shared.reset();
  p->refs = 0;
  if (p->image)
    images_->Remove(p->image);
  DropThumbnail(*p);
  queue_.erase(std::remove(queue_.begin(), queue_.end(), p->id), queue_.end());
  // The job runs on to its end; JobMain then finds no page with its id and applies nothing.
  for (auto& j : jobs_)
    if (j->pageId == p->id)
      j->abort = true;
  pages_.erase(pages_.begin() + index);
  Notify(&TVlMIO::PageDeleted, index, 0);
  if (OnAfterChange)
    OnAfterChange(change);
}

// Clears the selection, removes the page, then makes current the page that was current before,
// shifted for the removal. With page 5 current: deleting page 2 selects 4, and deleting 7 selects
// 5. Deleting 5 itself in a 6-page list leaves a count of 5, so 4 is selected. With nothing
// current (s = -1), every index is greater, and SelectPage(-1) does nothing.
bool TVlPageStore::DeletePage(std::int32_t index) {
  Lock l(mutex_);
  if (!PageAt(index))
    return false;
  const std::int32_t s = selected_;
  DeselectAll();
  RemoveRecord(index);
  const auto count = static_cast<std::int32_t>(pages_.size());
  if (index < s)
    SelectPage(s - 1);
  else if (index > s)
    SelectPage(s);
  else
    SelectPage(s < count ? s : count - 1);
  FireSelectionChanged();
  return true;
}

void TVlPageStore::DeleteSelectedPages() {
  Lock l(mutex_);
  // Every DeletePage empties the selection, so work from a sorted copy.
  std::vector<std::int32_t> doomed = selection_;
  // With no multi-selection, only the current page is deleted.
  if (doomed.empty() && selected_ >= 0)
    doomed.push_back(selected_);
  std::sort(doomed.begin(), doomed.end());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  LockUpdate();
  // Deleting from the highest index down keeps the lower indexes still in `doomed` valid. The
  // surrounding LockUpdate makes OnRefresh fire once, at the end.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) DeletePage(*it);
  UnlockUpdate();
}

void TVlPageStore::MovePage(std::int32_t from, std::int32_t to) {
  Lock l(mutex_);
  const auto count = static_cast<std::int32_t>(pages_.size());
  if (!PageAt(from) || to < 0)
    return;
  if (to >= count)
    to = count - 1;  // "past the end" is the last position; keeps the selection in range
  if (to == from)
    return;
  // Writes back and returns the store's own check-out before the reorder, as every selection
  // change does.
  ReleaseCurrentImage(true);
  TVlPageChange change{TVlPageChange::move, from, to};
  if (OnBeforeChange)
    OnBeforeChange(change);
  // The same remapping as TVlPageList::Move: each selection entry keeps naming its page.
  std::vector<std::int32_t> mapped;
  mapped.reserve(selection_.size());
  for (std::int32_t b : selection_) {
    if (b == from) {
      mapped.push_back(to);
      continue;
    }
    const std::int32_t c = from < b ? b - 1 : b;
    mapped.push_back(c >= to ? c + 1 : c);
  }
  auto rec = std::move(pages_[static_cast<std::size_t>(from)]);
  pages_.erase(pages_.begin() + from);
  pages_.insert(pages_.begin() + to, std::move(rec));
  Notify(&TVlMIO::PageMoved, from, to);
  // With no multi-selection, the current index is selected again, since s is not remapped. So the
  // position stays current and the moved page does not, and s = -1 leaves nothing current.
  if (mapped.empty()) {
    const std::int32_t s = selected_;
    DeselectAll();
    SelectPage(s);
  } else {
    selection_ = std::move(mapped);
    // The first entry becomes current. It need not be the page that was current before the move.
    selected_ = selection_.front();
  }
  if (OnAfterChange)
    OnAfterChange(change);
  FireSelectionChanged();
}

// Cancels queued and running background reads, then removes pages from the back, so each
// PageDeleted index names the last page. It then replaces both image stores with new ones instead
// of removing their entries one by one.
void TVlPageStore::ClearPages() {
  Lock l(mutex_);
  DeselectAll();
  CancelBackgroundLoads();
  TVlPageChange change{TVlPageChange::reset, -1, -1};
  if (OnBeforeChange)
    OnBeforeChange(change);
  currentImagePage_ = 0;
  while (!pages_.empty()) {
    pages_.pop_back();
    Notify(&TVlMIO::PageDeleted, static_cast<std::int32_t>(pages_.size()), 0);
  }
  // The new ILIST keeps the current imageCacheSize_, while ICACHE starts again at 10.
  images_ = std::make_unique<TVlVirtualImageList>("ILIST", imageCacheSize_);
  thumbs_ = std::make_unique<TVlVirtualImageList>("ICACHE", 10);
  corrupted_.clear();
  if (OnAfterChange)
    OnAfterChange(change);
  FireSelectionChanged();
  // OnRefresh fires here only when no LockUpdate is open; otherwise the last UnlockUpdate fires
  // it.
  if (lockCount_ == 0 && OnRefresh)
    OnRefresh();
}

// ===================================================================== page images

bool TVlPageStore::StoreImage(Page& p, TVlBitmap& image, std::int32_t sourceWidth, std::int32_t sourceHeight) {
  // An empty image is refused before anything of the old one is dropped, so the page keeps its
  // previous image.
  if (image.IsEmpty())
    return false;
  p.coded.reset();  // a new image: whatever it is, it is no longer the one read from the file
  if (p.image) {
    images_->Remove(p.image);
    p.image = nullptr;
  }
  DropThumbnail(p);
  // vltThumb keeps only a reduced copy. With reduceSmallImages_ off, an image already inside the
  // thumbnail box (say 80x60 in a 100x100 box) is stored as it is.
  bool reduce = storeType_ == vltThumb;
  if (reduce && !reduceSmallImages_ && image.Width() <= thumbWidth_ && image.Height() <= thumbHeight_)
    reduce = false;
  TVlStatus st;
  if (reduce) {
    std::int32_t w = 0, h = 0;
    VlFitThumbnailSize(image.Width(), image.Height(), thumbWidth_, thumbHeight_, true, w, h);
    TVlBitmap small;
    if (!VlMakeThumbnail(image, w, h, thumbnailFilter_, small))
      return false;
    // The source size is recorded with the entry, so PageOriginalWidth/Height report it even
    // though a smaller image is stored.
    p.image = images_->Add(small, sourceWidth, sourceHeight, &st);
  } else {
    p.image = images_->Add(image, sourceWidth, sourceHeight, &st);
  }
  if (!p.image)
    return false;
  // A page the grid shows gets its thumbnail now, from the image in hand, rather than by
  // reading the stored page back when it is drawn; pages out of sight get theirs when drawn.
  if (!reduce && visibleFirst_ >= 0) {
    const std::int32_t index = IndexOf(p.id);
    TVlBitmap thumb;
    if (index >= 0 && IsVisible(index) && MakeThumbnail(image, false, thumb))
      p.thumb = thumbs_->Add(thumb, sourceWidth, sourceHeight);
  }
  if (currentImagePage_ == p.id) {
    // The store's cached copy of the current page is out of date: drop it without write-back.
    currentImagePage_ = 0;
    // The store's own check-out held one reference. Clearing currentImagePage_ without taking that
    // reference off would keep the shared copy alive for good.
    if (p.refs > 0)
      --p.refs;
  }
  // With holders left, the shared copy gets the new image. With none, the stale copy is freed, and
  // the next check-out copies the new image.
  if (p.shared) {
    if (p.refs > 0)
      (void)images_->CopyTo(p.image, *p.shared);  // other holders see the new image
    else
      p.shared.reset();
  }
  return true;
}

bool TVlPageStore::SetPageImage(std::int32_t index, TVlBitmap& image) {
  // Without a separate source size, the image's own size is recorded.
  return SetPageImageWithSource(index, image, image.Width(), image.Height());
}

bool TVlPageStore::SetPageImageWithSource(std::int32_t index, TVlBitmap& image, std::int32_t sourceWidth,
                                          std::int32_t sourceHeight) {
  Lock l(mutex_);
  Page* p = PageAt(index);
  if (!p)
    return false;
  if (!StoreImage(*p, image, sourceWidth, sourceHeight))
    return false;
  // A successful store clears any earlier read failure, so PageThumbnail reports ready again.
  p->loadFailed = false;
  p->loadError.clear();
  FirePageChanged(index);
  return true;
}

// Builds the loader's request from the page and the store's settings. Only reads on the caller's
// thread report progress through OnIOProgress; background requests carry none.
TVlPageLoadRequest TVlPageStore::MakeRequest(const Page& p, bool background) const {
  TVlPageLoadRequest r;
  r.fileName = p.fileName;
  r.frame = p.frame;
  r.background = p.background;
  // In vltThumb stores, the reader is asked for a reduced image in the thumbnail box.
  r.thumbnail = storeType_ == vltThumb;
  r.thumbWidth = thumbWidth_;
  r.thumbHeight = thumbHeight_;
  r.backgroundLoader = background;
  if (!background && OnIOProgress)
    r.progress = OnIOProgress;
  return r;
}

// OnWrongImage may supply the image. If it declines or gives an empty one, a generated placeholder
// of thumbnail size is used, and if that fails as well, the page stays without an image.
void TVlPageStore::StorePlaceholder(Page& p) {
  TVlBitmap ph;
  const std::int32_t index = IndexOf(p.id);
  bool supplied = OnWrongImage && OnWrongImage(index, ph) && !ph.IsEmpty();
  if (!supplied && !VlMakePlaceholder(thumbWidth_, thumbHeight_, ph))
    return;
  (void)StoreImage(p, ph, ph.Width(), ph.Height());
}

// Applies a finished read to the page. On success it copies the reader's parameters, background,
// delay and image; otherwise it records the error and stores a placeholder. With fromLoader,
// OnPageChanged is not fired, because the background job reports through OnThumbnailReady instead.
void TVlPageStore::ApplyLoadResult(Page& p, TVlPageLoadResult& r, bool fromLoader) {
  const std::int32_t index = IndexOf(p.id);
  bool ok = r.status.ok() && !r.image.IsEmpty();
  // A page left unread with its coded form already holds the reader's record (which options may
  // have changed since), and its image read now is still the one coded in the file.
  std::shared_ptr<const TTIFFCodedSource> coded = std::move(p.coded);
  const bool recordKept = coded != nullptr;
  if (!coded)
    coded = std::move(r.coded);
  if (ok) {
    // The reader's parameters go into TVlMIO's record only when no coded form was kept, because a
    // kept one means the record is already filled.
    if (TIOParamsVals* rec = PageParams(index); rec && !recordKept)
      rec->CopyParams(r.params);
    p.background = r.background;
    // A negative delay from the reader leaves the page's delay as it was.
    if (r.delayTime >= 0)
      p.delayTime = r.delayTime;
    // A source size of 0 or less falls back to the image read: a 0x0 report with a 640x480 image
    // records 640x480.
    std::int32_t sw = r.sourceWidth > 0 ? r.sourceWidth : r.image.Width();
    std::int32_t sh = r.sourceHeight > 0 ? r.sourceHeight : r.image.Height();
    ok = StoreImage(p, r.image, sw, sh);
    if (!ok)
      r.status = TVlStatus::LimitExceeded("the page image cannot be stored");
  }
  if (ok) {
    p.loadFailed = false;
    p.loadError.clear();
    // The coded form is kept only after a successful store. StoreImage has just reset p.coded,
    // which is why it was moved out beforehand.
    p.coded = std::move(coded);
  } else {
    p.loadFailed = true;
    // A status that says ok with no image is reported as bad data.
    p.loadError = DescribeStatus(r.status.ok() ? TVlStatus::BadData("no image read") : r.status);
    StorePlaceholder(p);
  }
  if (!fromLoader)
    FirePageChanged(index);
}

// Gives the page an image, synchronously on this thread: from OnImageIDRequest for a page without
// a file, otherwise through loader_. Returns true when the page holds an image afterwards. A
// failed read stores a placeholder, so true can follow a failure, and PageLoadFailed tells the two
// apart.
bool TVlPageStore::EnsureLoaded(std::int32_t index) {
  Page* p = PageAt(index);
  if (!p)
    return false;
  if (p->image)
    return true;
  if (p->fileName.empty() && p->imageId >= 0 && OnImageIDRequest) {
    TVlBitmap b;
    if (OnImageIDRequest(p->imageId, b) && !b.IsEmpty() && StoreImage(*p, b, b.Width(), b.Height())) {
      p->loadFailed = false;
    } else {
      p->loadFailed = true;
      p->loadError = "no image for the page's id";
      StorePlaceholder(*p);
    }
    FirePageChanged(index);
    return p->image != nullptr;
  }
  // loadingNow set: a request from this page's own progress handler returns false instead of
  // reading a second time.
  if (p->fileName.empty() || p->loadingNow)
    return false;
  // Keep the id, because handlers run inside loader_ on this thread, and with the recursive lock
  // they may insert or delete pages, which moves or frees p.
  const std::uint64_t id = p->id;
  TVlPageLoadRequest req = MakeRequest(*p, false);
  TVlPageLoadResult res;
  p->loadingNow = true;
  if (loader_) {
    try {
      loader_(req, res);
    } catch (const std::exception&) {
      res.status = TVlStatus::IoError("the page's file cannot be read");
    }
  } else {
    res.status = TVlStatus::Unsupported("no page loader");
  }
  // The progress handlers ran the caller's event loop: the page may have gone meanwhile.
  const std::int32_t now = IndexOf(id);
  if (now < 0)
    return false;
  p = PageAt(now);
  p->loadingNow = false;
  // A handler stored an image during the read, and that image is kept over the result.
  if (p->image)
    return true;
  ApplyLoadResult(*p, res, false);
  return p->image != nullptr;
}

bool TVlPageStore::CopyPageImage(std::int32_t index, TVlBitmap& target) {
  Lock l(mutex_);
  if (!EnsureLoaded(index))
    return false;
  Page* p = PageAt(index);
  // The checked-out copy takes precedence, so the copy includes edits a holder has not written
  // back.
  if (p->shared)
    return target.AssignImage(*p->shared).ok();
  return images_->CopyTo(p->image, target).ok();
}

// The first holder copies the stored image into p->shared and marks the entry checkedOut; later
// holders get the same bitmap. Each successful call must be matched by one ReleasePageImage.
TVlBitmap* TVlPageStore::CheckOutPageImage(std::int32_t index) {
  Lock l(mutex_);
  if (!EnsureLoaded(index))
    return nullptr;
  Page* p = PageAt(index);
  if (!p->shared) {
    auto b = std::make_unique<TVlBitmap>();
    if (!images_->CopyTo(p->image, *b))
      return nullptr;
    p->shared = std::move(b);
    p->image->checkedOut = true;
  }
  ++p->refs;
  return p->shared.get();
}

void TVlPageStore::ReleasePageImage(std::int32_t index, bool writeBack) {
  Lock l(mutex_);
  Page* p = PageAt(index);
  // Does nothing for an unknown page or a page that is not checked out, so an extra release cannot
  // push refs below 0.
  if (!p || p->refs <= 0 || !p->shared)
    return;
  // A write-back from any holder replaces the stored image with the shared copy and drops the
  // thumbnail and the coded form. The shared copy itself lives until the last holder releases it.
  if (writeBack && p->image) {
    p->coded.reset();  // the holder may have edited it
    (void)images_->Replace(p->image, *p->shared);
    DropThumbnail(*p);
    FirePageChanged(index);
  }
  // On the last release the shared copy is freed and the entry is no longer marked as checked out.
  if (--p->refs == 0) {
    p->shared.reset();
    if (p->image)
      p->image->checkedOut = false;
  }
}

// The store holds one check-out of the current page, tracked by id. Repeated calls return the same
// bitmap without adding a reference, and moving to another page writes the previous one back
// first.
TVlBitmap* TVlPageStore::CurrentPageImage() {
  Lock l(mutex_);
  Page* p = PageAt(selected_);
  if (!p)
    return nullptr;
  if (currentImagePage_ == p->id && p->shared)
    return p->shared.get();
  ReleaseCurrentImage(true);
  TVlBitmap* b = CheckOutPageImage(selected_);
  if (b)
    currentImagePage_ = p->id;
  return b;
}

void TVlPageStore::ReleaseCurrentImage(bool writeBack) {
  if (!currentImagePage_)
    return;
  // Looks the page up by id, so a moved page is still found. A page already removed is simply
  // forgotten.
  const std::int32_t i = IndexOf(currentImagePage_);
  currentImagePage_ = 0;
  if (i >= 0)
    ReleasePageImage(i, writeBack);
}

std::int32_t TVlPageStore::PageImageWidth(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  if (!p)
    return 0;
  // The checked-out copy comes first, since holders may have changed it; 0 when the page has no
  // image.
  return p->shared ? p->shared->Width() : p->image ? p->image->width : 0;
}

std::int32_t TVlPageStore::PageImageHeight(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  if (!p)
    return 0;
  return p->shared ? p->shared->Height() : p->image ? p->image->height : 0;
}

std::int32_t TVlPageStore::PageOriginalWidth(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  if (!p)
    return 0;
  // Reports the source size recorded at store time, falling back to the thumbnail entry's. Unlike
  // PageImageWidth, it gives the size before any vltThumb reduction.
  return p->image ? p->image->callerWidth : p->thumb ? p->thumb->callerWidth : 0;
}

std::int32_t TVlPageStore::PageOriginalHeight(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  if (!p)
    return 0;
  return p->image ? p->image->callerHeight : p->thumb ? p->thumb->callerHeight : 0;
}

bool TVlPageStore::PageHasImage(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  return p && p->image;
}

bool TVlPageStore::PageLoadFailed(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  return p && p->loadFailed;
}

std::string TVlPageStore::PageLoadError(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  return p ? p->loadError : std::string();
}

// ===================================================================== per-page values

std::string TVlPageStore::PageFileName(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  return p ? p->fileName : std::string();
}

std::int32_t TVlPageStore::PageFrame(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  return p ? p->frame : -1;
}

void TVlPageStore::SetPageCodedSource(std::int32_t index, std::shared_ptr<const TTIFFCodedSource> source) {
  Lock l(mutex_);
  // Accepted only for a page that has an image or a file frame (frame >= 0) to read; otherwise it
  // is ignored.
  if (Page* p = PageAt(index); p && (p->image || (!p->fileName.empty() && p->frame >= 0)))
    p->coded = std::move(source);
}

std::shared_ptr<const TTIFFCodedSource> TVlPageStore::PageCodedSource(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  // Withheld while the page is checked out, because a holder may have edited the image away from
  // its coded form.
  return p && p->refs == 0 ? p->coded : nullptr;
}

void TVlPageStore::SetPageFileName(std::int32_t index, const std::string& name, std::int32_t frame) {
  Lock l(mutex_);
  Page* p = PageAt(index);
  if (!p)
    return;
  p->fileName = name;
  // A negative frame is normalised to -1. Setting a file clears imageId, so EnsureLoaded reads
  // from the file; any image the page already holds stays until it is replaced.
  p->frame = frame < 0 ? -1 : frame;
  p->imageId = -1;
}

std::int32_t TVlPageStore::PageImageId(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  return p ? p->imageId : -1;
}

void TVlPageStore::SetPageImageId(std::int32_t index, std::int32_t id) {
  Lock l(mutex_);
  if (Page* p = PageAt(index))
    p->imageId = id;
}

TVlColor TVlPageStore::PageBackground(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  return p ? p->background : 0;
}

void TVlPageStore::SetPageBackground(std::int32_t index, TVlColor colour) {
  Lock l(mutex_);
  Page* p = PageAt(index);
  if (!p)
    return;
  p->background = colour;
  // The cached thumbnail is dropped, so the next draw makes a new one.
  DropThumbnail(*p);
  FirePageChanged(index);
}

std::int32_t TVlPageStore::PageDelayTime(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  return p ? p->delayTime : 0;
}

void TVlPageStore::SetPageDelayTime(std::int32_t index, std::int32_t ms) {
  Lock l(mutex_);
  if (Page* p = PageAt(index))
    p->delayTime = ms;
}

TVlPageCaption TVlPageStore::PageCaption(std::int32_t index, TVlCaptionPosition which) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  // Positions past vlcpBottom give an empty caption.
  if (!p || which > vlcpBottom)
    return {};
  return p->captions[which];
}

void TVlPageStore::SetPageCaption(std::int32_t index, TVlCaptionPosition which, const std::string& text) {
  Lock l(mutex_);
  Page* p = PageAt(index);
  // Text that has not changed fires nothing.
  if (!p || which > vlcpBottom || p->captions[which].text == text)
    return;
  p->captions[which].text = text;
  FirePageChanged(index);
}

TIOParamsVals* TVlPageStore::PageParams(std::int32_t index) {
  Lock l(mutex_);
  return mio_ ? mio_->PageParams(index) : nullptr;
}

TVlMIO& TVlPageStore::MIO() {
  return *mio_;
}

// Scans the folder without the lock; files the iterator cannot reach or stat are left out. Files
// are sorted by path and appended in that order, up to `limit` (a negative limit means no limit),
// each with its file name as info text. Returns how many were added.
std::int32_t TVlPageStore::AddFolderPages(const std::filesystem::path& folder, std::int32_t limit) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code fe;
    if (e.is_regular_file(fe) && VlIsReadableFileName(e.path()))
      files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  Lock l(mutex_);
  LockUpdate();
  std::int32_t added = 0;
  for (const auto& f : files) {
    if (limit >= 0 && added >= limit)
      break;
    const std::int32_t i = AppendPage();
    SetPageFileName(i, f.string());
    SetPageInfoText(i, f.filename().string());
    ++added;
  }
  UnlockUpdate();
  return added;
}

// A nesting counter: OnRefresh fires when the last UnlockUpdate brings it back to 0. Unlocks
// without a matching lock are ignored.
void TVlPageStore::LockUpdate() {
  Lock l(mutex_);
  ++lockCount_;
}

void TVlPageStore::UnlockUpdate() {
  Lock l(mutex_);
  if (lockCount_ <= 0)
    return;
  if (--lockCount_ == 0 && OnRefresh)
    OnRefresh();
}

bool TVlPageStore::IsUpdateLocked() const {
  Lock l(mutex_);
  return lockCount_ > 0;
}

// ===================================================================== selection

std::int32_t TVlPageStore::SelectedPage() const {
  Lock l(mutex_);
  return selected_;
}

// Selecting the current page again does nothing, except in multi-selection mode, where it toggles.
// With multi-select enabled but the mode off, this page replaces the whole selection, and each old
// entry gets a deselect event. In the mode, a listed page is taken out and nothing is current,
// while an unlisted one is appended.
void TVlPageStore::SelectPage(std::int32_t index) {
  Lock l(mutex_);
  if (!PageAt(index) || (index == selected_ && !multiSelectionMode_))
    return;
  ReleaseCurrentImage(true);
  if (enableMultiSelect_) {
    if (!multiSelectionMode_) {
      std::vector<std::int32_t> old;
      old.swap(selection_);
      for (std::int32_t i : old) FireDeselect(i);
    } else {
      auto it = std::find(selection_.begin(), selection_.end(), index);
      if (it != selection_.end()) {
        selection_.erase(it);
        FireDeselect(index);
        selected_ = -1;
        FireSelectionChanged();
        return;
      }
    }
    selection_.push_back(index);
  }
  // Without EnableMultiSelect the multi-selection is left alone: moves then keep the position,
  // not the page, current.
  selected_ = index;
  FireSelect(index);
  FireSelectionChanged();
}

void TVlPageStore::DeselectPage(std::int32_t index) {
  Lock l(mutex_);
  auto it = std::find(selection_.begin(), selection_.end(), index);
  const bool listed = it != selection_.end();
  if (listed)
    selection_.erase(it);
  // The current page stops being current even when it is not in the selection list. An index that
  // is neither current nor listed fires nothing.
  if (index == selected_ && index >= 0) {
    ReleaseCurrentImage(true);
    selected_ = -1;
  } else if (!listed) {
    return;
  }
  FireDeselect(index);
  FireSelectionChanged();
}

void TVlPageStore::DeselectAll() {
  Lock l(mutex_);
  ReleaseCurrentImage(true);
  std::vector<std::int32_t> old;
  old.swap(selection_);
  const std::int32_t s = selected_;
  selected_ = -1;
  // Deselect events go to every listed page when multi-select is enabled, and otherwise only to
  // the current page. Selection-changed fires only when something was selected.
  if (enableMultiSelect_) {
    for (std::int32_t i : old) FireDeselect(i);
  } else if (s >= 0) {
    FireDeselect(s);
  }
  if (!old.empty() || s >= 0)
    FireSelectionChanged();
}

void TVlPageStore::SelectAllPages() {
  Lock l(mutex_);
  if (!enableMultiSelect_)
    return;
  DeselectAll();
  const auto count = static_cast<std::int32_t>(pages_.size());
  if (count == 0)
    return;
  for (std::int32_t i = 0; i < count; ++i) selection_.push_back(i);
  // The last page becomes current, and it gets the only select event.
  selected_ = count - 1;
  FireSelect(selected_);
  FireSelectionChanged();
}

std::int32_t TVlPageStore::SelectedPageCount() const {
  Lock l(mutex_);
  return static_cast<std::int32_t>(selection_.size());
}

std::int32_t TVlPageStore::SelectedPageAt(std::int32_t i) const {
  Lock l(mutex_);
  if (i < 0 || i >= static_cast<std::int32_t>(selection_.size()))
    return -1;
  return selection_[static_cast<std::size_t>(i)];
}

bool TVlPageStore::IsPageSelected(std::int32_t index) const {
  Lock l(mutex_);
  return std::find(selection_.begin(), selection_.end(), index) != selection_.end();
}

void TVlPageStore::SortSelection() {
  Lock l(mutex_);
  std::sort(selection_.begin(), selection_.end());
}

std::vector<std::int32_t> TVlPageStore::Selection() const {
  Lock l(mutex_);
  return selection_;
}

void TVlPageStore::SetMultiSelectionMode(bool on) {
  Lock l(mutex_);
  multiSelectionMode_ = on;
}
bool TVlPageStore::MultiSelectionMode() const {
  Lock l(mutex_);
  return multiSelectionMode_;
}
void TVlPageStore::SetEnableMultiSelect(bool on) {
  Lock l(mutex_);
  enableMultiSelect_ = on;
}
bool TVlPageStore::EnableMultiSelect() const {
  Lock l(mutex_);
  return enableMultiSelect_;
}
void TVlPageStore::SetUserInput(bool on) {
  Lock l(mutex_);
  userInput_ = on;
}
bool TVlPageStore::UserInput() const {
  Lock l(mutex_);
  return userInput_;
}

// ===================================================================== thumbnails

TVlThumbState TVlPageStore::PageThumbnail(std::int32_t index, TVlBitmap& out, bool enlarge) {
  // Returns ready with the thumbnail in `out`; failed when the image is the placeholder from a
  // failed read; pending when a background read was queued or this page is being read on this
  // thread already; none when there is nothing to show.
  Lock l(mutex_);
  Page* p = PageAt(index);
  if (!p)
    return TVlThumbState::none;
  const TVlThumbState done = p->loadFailed ? TVlThumbState::failed : TVlThumbState::ready;
  if (p->thumb)
    return thumbs_->CopyTo(p->thumb, out).ok() ? done : TVlThumbState::none;
  if (!p->image) {
    if (p->fileName.empty() && !(p->imageId >= 0 && OnImageIDRequest))
      return TVlThumbState::none;
    if (p->loadingNow)
      return TVlThumbState::pending;  // asked again from inside its own read's progress
    // Read now, on this thread, for the current page, a frame of a multi-image file, a pool size
    // of 0, or a page served by image id. Any other page is queued for the background loader.
    const bool now = index == selected_ || p->frame >= 0 || poolSize_ == 0 || p->fileName.empty();
    if (!now) {
      QueueLoad(*p);
      return TVlThumbState::pending;
    }
    EnsureLoaded(index);
    p = PageAt(index);
    if (!p || !p->image)
      return TVlThumbState::none;
    // Each corrupted page is reported once per id, and RemoveCorruptedPages deletes it later.
    if (p->loadFailed && removeCorrupted_ &&
        std::find(corrupted_.begin(), corrupted_.end(), p->id) == corrupted_.end()) {
      corrupted_.push_back(p->id);
      if (OnCorruptedPage)
        OnCorruptedPage();
    }
    // The page now holds an image (possibly a placeholder), so the recursive call copies or makes
    // its thumbnail and does not recurse again.
    return PageThumbnail(index, out, enlarge);
  }
  TVlBitmap full;
  // The checked-out copy is used when there is one, so the thumbnail shows edits not yet written
  // back.
  TVlBitmap* src = p->shared.get();
  if (!src) {
    if (!images_->CopyTo(p->image, full))
      return TVlThumbState::none;
    src = &full;
  }
  if (!MakeThumbnail(*src, enlarge, out))
    return TVlThumbState::none;
  p->thumb = thumbs_->Add(out, p->image->callerWidth, p->image->callerHeight);
  return done;
}

bool TVlPageStore::MakeThumbnail(TVlBitmap& src, bool enlarge, TVlBitmap& out) const {
  std::int32_t w = 0, h = 0;
  VlFitThumbnailSize(src.Width(), src.Height(), thumbWidth_, thumbHeight_, enlarge, w, h);
  // When the fitted size equals the source and there is no alpha, a plain copy is enough;
  // otherwise the image is resampled with thumbnailFilter_.
  if (w == src.Width() && h == src.Height() && !src.HasAlpha())
    return out.AssignImage(src).ok();
  return VlMakeThumbnail(src, w, h, thumbnailFilter_, out).ok();
}

std::int32_t TVlPageStore::RemoveCorruptedPages() {
  Lock l(mutex_);
  std::vector<std::uint64_t> ids;
  // The list is taken first, so pages reported again during the deletes go into a new list. Ids
  // that are gone are skipped.
  ids.swap(corrupted_);
  std::int32_t removed = 0;
  for (std::uint64_t id : ids) {
    const std::int32_t i = IndexOf(id);
    if (i >= 0 && DeletePage(i))
      ++removed;
  }
  return removed;
}

// ===================================================================== background loader

void TVlPageStore::QueueLoad(Page& p) {
  // A page already queued or being read is not queued twice. The loader thread is started on first
  // use.
  if (p.queued || p.loading)
    return;
  p.queued = true;
  queue_.push_back(p.id);
  StartLoader();
  loaderWake_.notify_all();
}

void TVlPageStore::StartLoader() {
  if (loaderThread_.joinable())
    return;
  loaderStop_ = false;
  loaderThread_ = std::thread(&TVlPageStore::LoaderMain, this);
}

// Stops in this order: set the flag and cancel under the lock; join the loader thread without it,
// since LoaderMain needs the lock to see loaderStop_; wait up to about a second for jobs to
// finish; detach the store from the link; wait without limit for any OnThumbnailReady call in
// progress; then join the finished job threads and detach the rest.
void TVlPageStore::StopLoader() {
  {
    Lock l(mutex_);
    loaderStop_ = true;
    CancelBackgroundLoads();
    loaderWake_.notify_all();
  }
  if (loaderThread_.joinable())
    loaderThread_.join();
  // The jobs were told to abort; give them 10 x 100 ms to return.
  std::unique_lock<std::recursive_mutex> l(mutex_);
  auto allFinished = [&] {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const std::shared_ptr<Job>& j) { return j->finished; });
  };
  for (int round = 0; round < 10 && !allFinished(); ++round)
    link_->jobEnded.wait_for(l, std::chrono::milliseconds(100));
  // From here on no job touches the store; one that is calling OnThumbnailReady is waited for.
  link_->store = nullptr;
  link_->jobEnded.wait(l, [&] {
    return std::none_of(jobs_.begin(), jobs_.end(), [](const std::shared_ptr<Job>& j) { return j->delivering; });
  });
  std::vector<std::shared_ptr<Job>> jobs;
  jobs.swap(jobs_);
  l.unlock();
  for (auto& j : jobs) {
    if (!j->thread.joinable())
      continue;
    if (j->finished)
      j->thread.join();
    else
      j->thread.detach();  // still reading: it owns what it needs and finds the store gone
  }
}

// Holds the mutex except while waiting or joining. It reaps finished jobs, starts jobs from the
// queue up to the pool size (clamped to 1..5), and sleeps until it is woken, or for 50 ms at a
// time while jobs run.
void TVlPageStore::LoaderMain() {
  std::unique_lock<std::recursive_mutex> l(mutex_);
  while (!loaderStop_) {
    // Reap finished jobs outside the lock.
    std::vector<std::shared_ptr<Job>> done;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if ((*it)->finished) {
        done.push_back(std::move(*it));
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
    if (!done.empty()) {
      // Joins happen without the lock, so the store stays usable while the threads are joined.
      // continue then checks loaderStop_ and reaps again.
      l.unlock();
      for (auto& j : done)
        if (j->thread.joinable())
          j->thread.join();
      done.clear();
      l.lock();
      continue;
    }
    const std::int32_t pool = std::clamp(poolSize_, 1, 5);
    while (!queue_.empty() && static_cast<std::int32_t>(jobs_.size()) < pool) {
      const std::uint64_t id = queue_.front();
      queue_.pop_front();
      const std::int32_t index = IndexOf(id);
      Page* p = PageAt(index);
      if (!p)
        continue;
      p->queued = false;
      // Pages that got an image meanwhile, lost their file, or left the visible range are dropped
      // unread.
      if (p->image || p->fileName.empty() || !IsVisible(index))
        continue;
      auto job = std::make_shared<Job>();
      job->pageId = id;
      job->loader = loader_;
      job->request = MakeRequest(*p, true);
      job->request.abort = &job->abort;
      p->loading = true;
      jobs_.push_back(job);
      // The thread gets link_ and the job by shared_ptr rather than `this`, so it can outlive the
      // store.
      job->thread = std::thread(&TVlPageStore::JobMain, link_, job);
    }
    if (queue_.empty() && jobs_.empty()) {
      // Idle: waiters in WaitBackgroundLoads are released, then the loop sleeps until a queue
      // entry or a stop arrives.
      loaderIdle_.notify_all();
      loaderWake_.wait(l, [&] { return loaderStop_ || !queue_.empty(); });
    } else {
      loaderWake_.wait_for(l, std::chrono::milliseconds(50));
    }
  }
  loaderIdle_.notify_all();
}

// Reads without any lock. Then, under the link's mutex, it applies the result only when the store
// still exists, the page still exists without an image, and no abort was set. OnThumbnailReady is
// called outside the lock with `delivering` set, so StopLoader waits for it; `finished` is set
// last.
void TVlPageStore::JobMain(const std::shared_ptr<Link>& link, const std::shared_ptr<Job>& job) {
  if (job->loader) {
    try {
      job->loader(job->request, job->result);
    } catch (const std::exception&) {
      job->result.status = TVlStatus::IoError("the page's file cannot be read");
    }
  } else {
    job->result.status = TVlStatus::Unsupported("no page loader");
  }
  std::int32_t ready = -1;
  std::function<void(std::int32_t index)> notify;
  bool deliver = false;
  {
    Lock l(link->mutex);
    TVlPageStore* s = link->store;
    if (Page* p = s ? s->PageAt(s->IndexOf(job->pageId)) : nullptr) {
      p->loading = false;
      if (!job->abort && !p->image) {
        s->ApplyLoadResult(*p, job->result, true);
        ready = s->IndexOf(job->pageId);
        // The handler is copied under the lock, so clearing OnThumbnailReady later does not affect
        // this call.
        notify = s->OnThumbnailReady;
        deliver = job->delivering = ready >= 0 && notify;
      }
    }
  }
  if (deliver)
    notify(ready);
  Lock l(link->mutex);
  job->delivering = false;
  job->finished = true;
  if (link->store)
    link->store->loaderWake_.notify_all();
  link->jobEnded.notify_all();
}

void TVlPageStore::SetVisibleRange(std::int32_t first, std::int32_t last) {
  Lock l(mutex_);
  // first < 0 clears the range, which makes every page visible. Queued pages outside the new range
  // are unqueued, and their running jobs are aborted.
  visibleFirst_ = first < 0 ? -1 : first;
  visibleLast_ = first < 0 ? -1 : last;
  for (auto it = queue_.begin(); it != queue_.end();) {
    const std::int32_t i = IndexOf(*it);
    if (i < 0 || !IsVisible(i)) {
      if (Page* p = PageAt(i))
        p->queued = false;
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& j : jobs_) {
    const std::int32_t i = IndexOf(j->pageId);
    if (i < 0 || !IsVisible(i))
      j->abort = true;
  }
}

void TVlPageStore::CancelBackgroundLoads() {
  Lock l(mutex_);
  for (std::uint64_t id : queue_)
    if (Page* p = PageAt(IndexOf(id)))
      p->queued = false;
  queue_.clear();
  // Running jobs are only told to abort. Their threads still end in JobMain, which applies nothing
  // after an abort.
  for (auto& j : jobs_) j->abort = true;
  loaderWake_.notify_all();
}

void TVlPageStore::WaitBackgroundLoads() {
  std::unique_lock<std::recursive_mutex> l(mutex_);
  // Returns at once if no loader thread was ever started. Otherwise it blocks until LoaderMain
  // finds the queue and the job list empty, or stops.
  if (!loaderThread_.joinable())
    return;
  loaderWake_.notify_all();
  loaderIdle_.wait(l, [&] { return loaderStop_ || (queue_.empty() && jobs_.empty()); });
}

std::int32_t TVlPageStore::RunningLoads() const {
  Lock l(mutex_);
  std::int32_t n = 0;
  for (const auto& j : jobs_)
    if (!j->finished)
      ++n;
  return n;
}

// ===================================================================== settings

TVlStoreType TVlPageStore::StoreType() const {
  Lock l(mutex_);
  return storeType_;
}
void TVlPageStore::SetStoreType(TVlStoreType t) {
  Lock l(mutex_);
  storeType_ = t;
}
std::int32_t TVlPageStore::ThumbWidth() const {
  Lock l(mutex_);
  return thumbWidth_;
}
std::int32_t TVlPageStore::ThumbHeight() const {
  Lock l(mutex_);
  return thumbHeight_;
}
void TVlPageStore::SetThumbSize(std::int32_t width, std::int32_t height) {
  Lock l(mutex_);
  // Sizes below 1 become 1. A real change drops every cached thumbnail and asks for a repaint;
  // images already reduced in vltThumb stores keep their old size.
  width = std::max(1, width);
  height = std::max(1, height);
  if (width == thumbWidth_ && height == thumbHeight_)
    return;
  thumbWidth_ = width;
  thumbHeight_ = height;
  DropAllThumbnails();
  if (OnRefresh)
    OnRefresh();
}
std::int32_t TVlPageStore::ImageCacheSize() const {
  Lock l(mutex_);
  return imageCacheSize_;
}
void TVlPageStore::SetImageCacheSize(std::int32_t n) {
  Lock l(mutex_);
  // At least 1, and applied to the image store at once.
  imageCacheSize_ = std::max(1, n);
  images_->SetMaxLoaded(imageCacheSize_);
}
std::int32_t TVlPageStore::ThumbnailFilter() const {
  Lock l(mutex_);
  return thumbnailFilter_;
}
void TVlPageStore::SetThumbnailFilter(std::int32_t f) {
  Lock l(mutex_);
  thumbnailFilter_ = std::clamp(f, 0, 13);
}
bool TVlPageStore::ReduceSmallImages() const {
  Lock l(mutex_);
  return reduceSmallImages_;
}
void TVlPageStore::SetReduceSmallImages(bool on) {
  Lock l(mutex_);
  reduceSmallImages_ = on;
}
bool TVlPageStore::RemoveCorrupted() const {
  Lock l(mutex_);
  return removeCorrupted_;
}
void TVlPageStore::SetRemoveCorrupted(bool on) {
  Lock l(mutex_);
  removeCorrupted_ = on;
}
std::int32_t TVlPageStore::LoaderPoolSize() const {
  Lock l(mutex_);
  return poolSize_;
}
void TVlPageStore::SetLoaderPoolSize(std::int32_t n) {
  Lock l(mutex_);
  // 0 makes PageThumbnail read every page on the caller's thread instead of queueing it.
  poolSize_ = std::clamp(n, 0, 5);
}
TVlColor TVlPageStore::Background() const {
  Lock l(mutex_);
  return background_;
}
void TVlPageStore::SetBackground(TVlColor c) {
  Lock l(mutex_);
  background_ = c;
}
void TVlPageStore::SetPageLoader(TVlPageLoader loader) {
  Lock l(mutex_);
  // Jobs already started keep the loader they copied.
  loader_ = std::move(loader);
}
