#include "imaging/io/pagestore.h"

#include <algorithm>
#include <chrono>

#include "imaging/io/atomic_file.h"
#include "imaging/io/page_images.h"
#include "imaging/io/page_list.h"
#include "imaging/io/thumbnail_loader.h"
#include "imaging/io/vlmio.h"

// Provided by the single-image I/O: whether a file's extension names a readable type.
bool VlIsReadableFileName(const std::filesystem::path& name);

// The store as the background loader sees it.
struct TVlPageStore::LoaderClient final : TVlThumbnailClient {
  explicit LoaderClient(TVlPageStore& s) : store(s) {}
  TVlPageLoadRequest BackgroundRequest(const TVlPageRecord& page) override { return store.MakeRequest(page, true); }
  TVlPageLoader PageLoader() override { return store.pageLoader_; }
  std::function<void(std::int32_t)> Deliver(TVlPageRecord& page, TVlPageLoadResult& result) override {
    store.ApplyLoadResult(page, result, true);
    return store.OnThumbnailReady;
  }
  TVlPageStore& store;
};

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}

TVlPageStore::TVlPageStore()
    : link_(std::make_shared<TVlThumbnailLink>()),
      mutex_(link_->mutex),
      list_(std::make_unique<TVlPageList>()),
      images_(std::make_unique<TVlPageImages>()),
      client_(std::make_unique<LoaderClient>(*this)),
      loader_(std::make_unique<TVlThumbnailLoader>(link_, *list_)),
      pageLoader_(VlDefaultPageLoader()),
      mio_(std::make_unique<TVlMIO>(this)) {
  link_->client = client_.get();
  // A page that still loads from a file about to be replaced is loaded first, so that saving
  // over a page's own source cannot lose the page.
  replaceListener_ = VlAddFileReplaceListener([this](const std::filesystem::path& f) { LoadPagesReadingFrom(f); });
}

void TVlPageStore::LoadPagesReadingFrom(const std::filesystem::path& file) {
  Lock l(mutex_);
  for (std::int32_t i = 0; i < list_->Count(); ++i) {
    Page* p = PageAt(i);
    if (!p->image && !p->fileName.empty() && VlSameFile(p->fileName, file))
      EnsureLoaded(i);
  }
}

bool TVlPageStore::LoadPage(std::int32_t index) {
  Lock l(mutex_);
  return EnsureLoaded(index);
}

TVlPageStore::~TVlPageStore() {
  VlRemoveFileReplaceListener(replaceListener_);
  loader_->Stop();
  // No events while the store goes away.
  OnImageSelect = nullptr;
  OnImageDeselect = nullptr;
  OnBeforeChange = OnAfterChange = nullptr;
  OnPageChanged = OnThumbnailReady = nullptr;
  OnSelectionChanged = OnRefresh = OnCorruptedPage = nullptr;
  Lock l(mutex_);
  currentImagePage_ = 0;
  while (list_->Count() > 0) list_->Erase(list_->Count() - 1);
  mio_.reset();
}

// ===================================================================== helpers

TVlPageStore::Page* TVlPageStore::PageAt(std::int32_t index) const {
  return list_->At(index);
}

std::int32_t TVlPageStore::IndexOf(std::uint64_t pageId) const {
  return list_->IndexOf(pageId);
}

void TVlPageStore::Notify(void (TVlMIO::*fn)(std::int32_t, std::int32_t), std::int32_t a, std::int32_t b) {
  if (mio_)
    ((*mio_).*fn)(a, b);
}

void TVlPageStore::FireSelect(std::int32_t index) {
  if (list_->userInput && OnImageSelect)
    OnImageSelect(index);
}

void TVlPageStore::FireDeselect(std::int32_t index) {
  if (list_->userInput && OnImageDeselect)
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

// ===================================================================== page list

std::int32_t TVlPageStore::PageCount() const {
  Lock l(mutex_);
  return list_->Count();
}

std::int32_t TVlPageStore::InsertRecord(std::int32_t index) {
  index = std::clamp(index, 0, list_->Count());
  // The page at the current index changes: give the store's own check-out back first.
  if (list_->selected >= index)
    ReleaseCurrentImage(true);
  TVlPageChange change{TVlPageChange::insert, index, -1};
  if (OnBeforeChange)
    OnBeforeChange(change);
  list_->Insert(index, background_);
  Notify(&TVlMIO::PageInserted, index, 0);
  if (OnAfterChange)
    OnAfterChange(change);
  return index;
}

std::int32_t TVlPageStore::AppendPage() {
  Lock l(mutex_);
  return InsertPage(list_->Count());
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

void TVlPageStore::RemoveRecord(std::int32_t index) {
  Page* p = PageAt(index);
  if (!p)
    return;
  TVlPageChange change{TVlPageChange::remove, index, -1};
  if (OnBeforeChange)
    OnBeforeChange(change);
  if (currentImagePage_ == p->id)
    currentImagePage_ = 0;
  images_->Remove(*p);
  loader_->Forget(*p);
  list_->Erase(index);
  Notify(&TVlMIO::PageDeleted, index, 0);
  if (OnAfterChange)
    OnAfterChange(change);
}

bool TVlPageStore::DeletePage(std::int32_t index) {
  Lock l(mutex_);
  if (!PageAt(index))
    return false;
  const std::int32_t s = list_->selected;
  DeselectAll();
  RemoveRecord(index);
  const std::int32_t count = list_->Count();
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
  std::vector<std::int32_t> doomed = list_->selection;
  if (doomed.empty() && list_->selected >= 0)
    doomed.push_back(list_->selected);
  std::sort(doomed.begin(), doomed.end());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  LockUpdate();
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) DeletePage(*it);
  UnlockUpdate();
}

void TVlPageStore::MovePage(std::int32_t from, std::int32_t to) {
  Lock l(mutex_);
  const std::int32_t count = list_->Count();
  if (!PageAt(from) || to < 0)
    return;
  if (to >= count)
    to = count - 1;  // "past the end" is the last position; keeps the selection in range
  if (to == from)
    return;
  ReleaseCurrentImage(true);
  TVlPageChange change{TVlPageChange::move, from, to};
  if (OnBeforeChange)
    OnBeforeChange(change);
  std::vector<std::int32_t> mapped = list_->Move(from, to);
  Notify(&TVlMIO::PageMoved, from, to);
  if (mapped.empty()) {
    const std::int32_t s = list_->selected;
    DeselectAll();
    SelectPage(s);
  } else {
    list_->selection = std::move(mapped);
    list_->selected = list_->selection.front();
  }
  if (OnAfterChange)
    OnAfterChange(change);
  FireSelectionChanged();
}

void TVlPageStore::ClearPages() {
  Lock l(mutex_);
  DeselectAll();
  CancelBackgroundLoads();
  TVlPageChange change{TVlPageChange::reset, -1, -1};
  if (OnBeforeChange)
    OnBeforeChange(change);
  currentImagePage_ = 0;
  while (list_->Count() > 0) {
    list_->Erase(list_->Count() - 1);
    Notify(&TVlMIO::PageDeleted, list_->Count(), 0);
  }
  images_->Reset();
  corrupted_.clear();
  if (OnAfterChange)
    OnAfterChange(change);
  FireSelectionChanged();
  if (lockCount_ == 0 && OnRefresh)
    OnRefresh();
}

// ===================================================================== page images

bool TVlPageStore::StoreImage(Page& p, TVlBitmap& image, std::int32_t sourceWidth, std::int32_t sourceHeight,
                              bool take) {
  // A page the grid shows gets its thumbnail now; pages out of sight get theirs when drawn.
  const std::int32_t index = IndexOf(p.id);
  const bool thumbnail = loader_->HasVisibleRange() && index >= 0 && loader_->IsVisible(index);
  if (!images_->Store(p, image, sourceWidth, sourceHeight, take, thumbnail))
    return false;
  if (currentImagePage_ == p.id) {
    // The store's cached copy of the current page is out of date: drop it without write-back.
    currentImagePage_ = 0;
    if (p.refs > 0)
      --p.refs;
  }
  images_->RefreshShared(p);
  return true;
}

bool TVlPageStore::SetPageImage(std::int32_t index, TVlBitmap& image) {
  return SetPageImageWithSource(index, image, image.Width(), image.Height());
}

bool TVlPageStore::SetPageImageWithSource(std::int32_t index, TVlBitmap& image, std::int32_t sourceWidth,
                                          std::int32_t sourceHeight) {
  return PutPageImage(index, image, sourceWidth, sourceHeight, false);
}

bool TVlPageStore::TakePageImage(std::int32_t index, TVlBitmap& image) {
  return PutPageImage(index, image, image.Width(), image.Height(), true);
}

bool TVlPageStore::PutPageImage(std::int32_t index, TVlBitmap& image, std::int32_t sourceWidth,
                                std::int32_t sourceHeight, bool take) {
  Lock l(mutex_);
  Page* p = PageAt(index);
  if (!p)
    return false;
  if (!StoreImage(*p, image, sourceWidth, sourceHeight, take))
    return false;
  p->loadStatus = TVlStatus::Ok();
  FirePageChanged(index);
  return true;
}

TVlPageLoadRequest TVlPageStore::MakeRequest(const Page& p, bool background) const {
  TVlPageLoadRequest r;
  r.fileName = p.fileName;
  r.frame = p.frame;
  r.background = p.background;
  r.thumbnail = images_->storeType == vltThumb;
  r.thumbWidth = images_->thumbWidth;
  r.thumbHeight = images_->thumbHeight;
  r.backgroundLoader = background;
  if (!background && OnIOProgress)
    r.progress = OnIOProgress;
  return r;
}

void TVlPageStore::StorePlaceholder(Page& p) {
  TVlBitmap ph;
  const std::int32_t index = IndexOf(p.id);
  bool supplied = OnWrongImage && OnWrongImage(index, ph) && !ph.IsEmpty();
  if (!supplied && !images_->Placeholder(ph))
    return;
  (void)StoreImage(p, ph, ph.Width(), ph.Height());
}

void TVlPageStore::ApplyLoadResult(Page& p, TVlPageLoadResult& r, bool fromLoader) {
  const std::int32_t index = IndexOf(p.id);
  // A cut file gives the rows before its end: the page shows them, and still counts as failed.
  const bool cut = r.status.code == TVlStatusCode::truncated;
  bool ok = (r.status.ok() || cut) && !r.image.IsEmpty();
  // A page left unread with its coded form already holds the reader's record (which options may
  // have changed since), and its image read now is still the one coded in the file.
  std::shared_ptr<const TTIFFCodedSource> coded = std::move(p.coded);
  const bool recordKept = coded != nullptr;
  if (!coded)
    coded = std::move(r.coded);
  if (ok) {
    if (TIOParamsVals* rec = PageParams(index); rec && !recordKept)
      rec->CopyParams(r.params);
    p.background = r.background;
    if (r.delayTime >= 0)
      p.delayTime = r.delayTime;
    std::int32_t sw = r.sourceWidth > 0 ? r.sourceWidth : r.image.Width();
    std::int32_t sh = r.sourceHeight > 0 ? r.sourceHeight : r.image.Height();
    ok = StoreImage(p, r.image, sw, sh);
    if (!ok)
      r.status = TVlStatus::LimitExceeded("the page image cannot be stored");
  }
  if (ok) {
    p.loadStatus = r.status;
    if (!cut)
      p.coded = std::move(coded);  // a cut page is not the one coded in the file
  } else {
    p.loadStatus = r.status.ok() ? TVlStatus::BadData("no image read") : r.status;
    StorePlaceholder(p);
  }
  if (!fromLoader)
    FirePageChanged(index);
}

bool TVlPageStore::EnsureLoaded(std::int32_t index) {
  Page* p = PageAt(index);
  if (!p)
    return false;
  if (p->image)
    return true;
  if (p->fileName.empty() && p->imageId >= 0 && OnImageIDRequest) {
    TVlBitmap b;
    if (OnImageIDRequest(p->imageId, b) && !b.IsEmpty() && StoreImage(*p, b, b.Width(), b.Height())) {
      p->loadStatus = TVlStatus::Ok();
    } else {
      p->loadStatus = TVlStatus::BadData("no image for the page's id");
      StorePlaceholder(*p);
    }
    FirePageChanged(index);
    return p->image != nullptr;
  }
  if (p->fileName.empty() || p->loadingNow)
    return false;
  const std::uint64_t id = p->id;
  TVlPageLoadRequest req = MakeRequest(*p, false);
  TVlPageLoadResult res;
  p->loadingNow = true;
  if (pageLoader_) {
    try {
      pageLoader_(req, res);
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
  if (p->image)
    return true;
  ApplyLoadResult(*p, res, false);
  return p->image != nullptr;
}

bool TVlPageStore::CopyPageImage(std::int32_t index, TVlBitmap& target) {
  Lock l(mutex_);
  if (!EnsureLoaded(index))
    return false;
  return images_->CopyTo(*PageAt(index), target);
}

TVlBitmap* TVlPageStore::CheckOutPageImage(std::int32_t index) {
  Lock l(mutex_);
  if (!EnsureLoaded(index))
    return nullptr;
  return images_->CheckOut(*PageAt(index));
}

void TVlPageStore::ReleasePageImage(std::int32_t index, bool writeBack) {
  Lock l(mutex_);
  Page* p = PageAt(index);
  if (p && images_->Release(*p, writeBack))
    FirePageChanged(index);
}

TVlBitmap* TVlPageStore::CurrentPageImage() {
  Lock l(mutex_);
  Page* p = PageAt(list_->selected);
  if (!p)
    return nullptr;
  if (currentImagePage_ == p->id && p->shared)
    return p->shared.get();
  ReleaseCurrentImage(true);
  TVlBitmap* b = CheckOutPageImage(list_->selected);
  if (b)
    currentImagePage_ = p->id;
  return b;
}

void TVlPageStore::ReleaseCurrentImage(bool writeBack) {
  if (!currentImagePage_)
    return;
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
  return p && !p->loadStatus.ok();
}

std::string TVlPageStore::PageLoadError(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  return p && !p->loadStatus.ok() ? DescribeStatus(p->loadStatus) : std::string();
}

TVlStatus TVlPageStore::PageLoadStatus(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  return p ? p->loadStatus : TVlStatus::Ok();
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
  if (Page* p = PageAt(index); p && (p->image || (!p->fileName.empty() && p->frame >= 0)))
    p->coded = std::move(source);
}

std::shared_ptr<const TTIFFCodedSource> TVlPageStore::PageCodedSource(std::int32_t index) const {
  Lock l(mutex_);
  const Page* p = PageAt(index);
  return p && p->refs == 0 ? p->coded : nullptr;
}

void TVlPageStore::SetPageFileName(std::int32_t index, const std::string& name, std::int32_t frame) {
  Lock l(mutex_);
  Page* p = PageAt(index);
  if (!p)
    return;
  p->fileName = name;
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
  images_->DropThumbnail(*p);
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
  if (!p || which > vlcpBottom)
    return {};
  return p->captions[which];
}

void TVlPageStore::SetPageCaption(std::int32_t index, TVlCaptionPosition which, const std::string& text) {
  Lock l(mutex_);
  Page* p = PageAt(index);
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
  return list_->selected;
}

void TVlPageStore::SelectPage(std::int32_t index) {
  Lock l(mutex_);
  if (!PageAt(index) || (index == list_->selected && !list_->multiSelectionMode))
    return;
  ReleaseCurrentImage(true);
  if (list_->enableMultiSelect) {
    if (!list_->multiSelectionMode) {
      std::vector<std::int32_t> old;
      old.swap(list_->selection);
      for (std::int32_t i : old) FireDeselect(i);
    } else {
      auto it = std::find(list_->selection.begin(), list_->selection.end(), index);
      if (it != list_->selection.end()) {
        list_->selection.erase(it);
        FireDeselect(index);
        list_->selected = -1;
        FireSelectionChanged();
        return;
      }
    }
    list_->selection.push_back(index);
  }
  // Without EnableMultiSelect the multi-selection is left alone: moves then keep the position,
  // not the page, current.
  list_->selected = index;
  FireSelect(index);
  FireSelectionChanged();
}

void TVlPageStore::DeselectPage(std::int32_t index) {
  Lock l(mutex_);
  auto it = std::find(list_->selection.begin(), list_->selection.end(), index);
  const bool listed = it != list_->selection.end();
  if (listed)
    list_->selection.erase(it);
  if (index == list_->selected && index >= 0) {
    ReleaseCurrentImage(true);
    list_->selected = -1;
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
  old.swap(list_->selection);
  const std::int32_t s = list_->selected;
  list_->selected = -1;
  if (list_->enableMultiSelect) {
    for (std::int32_t i : old) FireDeselect(i);
  } else if (s >= 0) {
    FireDeselect(s);
  }
  if (!old.empty() || s >= 0)
    FireSelectionChanged();
}

void TVlPageStore::SelectAllPages() {
  Lock l(mutex_);
  if (!list_->enableMultiSelect)
    return;
  DeselectAll();
  const auto count = list_->Count();
  if (count == 0)
    return;
  for (std::int32_t i = 0; i < count; ++i) list_->selection.push_back(i);
  list_->selected = count - 1;
  FireSelect(list_->selected);
  FireSelectionChanged();
}

std::int32_t TVlPageStore::SelectedPageCount() const {
  Lock l(mutex_);
  return static_cast<std::int32_t>(list_->selection.size());
}

std::int32_t TVlPageStore::SelectedPageAt(std::int32_t i) const {
  Lock l(mutex_);
  if (i < 0 || i >= static_cast<std::int32_t>(list_->selection.size()))
    return -1;
  return list_->selection[static_cast<std::size_t>(i)];
}

bool TVlPageStore::IsPageSelected(std::int32_t index) const {
  Lock l(mutex_);
  return list_->IsSelected(index);
}

void TVlPageStore::SortSelection() {
  Lock l(mutex_);
  std::sort(list_->selection.begin(), list_->selection.end());
}

std::vector<std::int32_t> TVlPageStore::Selection() const {
  Lock l(mutex_);
  return list_->selection;
}

void TVlPageStore::SetMultiSelectionMode(bool on) {
  Lock l(mutex_);
  list_->multiSelectionMode = on;
}
bool TVlPageStore::MultiSelectionMode() const {
  Lock l(mutex_);
  return list_->multiSelectionMode;
}
void TVlPageStore::SetEnableMultiSelect(bool on) {
  Lock l(mutex_);
  list_->enableMultiSelect = on;
}
bool TVlPageStore::EnableMultiSelect() const {
  Lock l(mutex_);
  return list_->enableMultiSelect;
}
void TVlPageStore::SetUserInput(bool on) {
  Lock l(mutex_);
  list_->userInput = on;
}
bool TVlPageStore::UserInput() const {
  Lock l(mutex_);
  return list_->userInput;
}

// ===================================================================== thumbnails

TVlThumbState TVlPageStore::PageThumbnail(std::int32_t index, TVlBitmap& out, bool enlarge) {
  Lock l(mutex_);
  Page* p = PageAt(index);
  if (!p)
    return TVlThumbState::none;
  if (!p->thumb && !p->image) {
    if (p->fileName.empty() && !(p->imageId >= 0 && OnImageIDRequest))
      return TVlThumbState::none;
    if (p->loadingNow)
      return TVlThumbState::pending;  // asked again from inside its own read's progress
    const bool now = index == list_->selected || p->frame >= 0 || poolSize_ == 0 || p->fileName.empty();
    if (!now) {
      loader_->Queue(*p);
      return TVlThumbState::pending;
    }
    EnsureLoaded(index);
    p = PageAt(index);
    if (!p || !p->image)
      return TVlThumbState::none;
    if (!p->loadStatus.ok() && removeCorrupted_ &&
        std::find(corrupted_.begin(), corrupted_.end(), p->id) == corrupted_.end()) {
      corrupted_.push_back(p->id);
      if (OnCorruptedPage)
        OnCorruptedPage();
    }
  }
  if (!images_->Thumbnail(*p, enlarge, out))
    return TVlThumbState::none;
  return p->loadStatus.ok() ? TVlThumbState::ready : TVlThumbState::failed;
}

std::int32_t TVlPageStore::RemoveCorruptedPages() {
  Lock l(mutex_);
  std::vector<std::uint64_t> ids;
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

void TVlPageStore::SetVisibleRange(std::int32_t first, std::int32_t last) {
  Lock l(mutex_);
  loader_->SetVisibleRange(first, last);
}

void TVlPageStore::CancelBackgroundLoads() {
  Lock l(mutex_);
  loader_->Cancel();
}

void TVlPageStore::WaitBackgroundLoads() {
  std::unique_lock<std::recursive_mutex> l(mutex_);
  loader_->Wait(l);
}

std::int32_t TVlPageStore::RunningLoads() const {
  Lock l(mutex_);
  return loader_->Running();
}

// ===================================================================== settings

TVlStoreType TVlPageStore::StoreType() const {
  Lock l(mutex_);
  return images_->storeType;
}
void TVlPageStore::SetStoreType(TVlStoreType t) {
  Lock l(mutex_);
  images_->storeType = t;
}
std::int32_t TVlPageStore::ThumbWidth() const {
  Lock l(mutex_);
  return images_->thumbWidth;
}
std::int32_t TVlPageStore::ThumbHeight() const {
  Lock l(mutex_);
  return images_->thumbHeight;
}
void TVlPageStore::SetThumbSize(std::int32_t width, std::int32_t height) {
  Lock l(mutex_);
  width = std::max(1, width);
  height = std::max(1, height);
  if (width == images_->thumbWidth && height == images_->thumbHeight)
    return;
  images_->thumbWidth = width;
  images_->thumbHeight = height;
  images_->DropAllThumbnails(list_->Records());
  if (OnRefresh)
    OnRefresh();
}
std::int32_t TVlPageStore::ImageCacheSize() const {
  Lock l(mutex_);
  return images_->ImageCacheSize();
}
void TVlPageStore::SetImageCacheSize(std::int32_t n) {
  Lock l(mutex_);
  images_->SetImageCacheSize(n);
}
std::int32_t TVlPageStore::ThumbnailFilter() const {
  Lock l(mutex_);
  return images_->thumbnailFilter;
}
void TVlPageStore::SetThumbnailFilter(std::int32_t f) {
  Lock l(mutex_);
  images_->thumbnailFilter = std::clamp(f, 0, 13);
}
bool TVlPageStore::ReduceSmallImages() const {
  Lock l(mutex_);
  return images_->reduceSmallImages;
}
void TVlPageStore::SetReduceSmallImages(bool on) {
  Lock l(mutex_);
  images_->reduceSmallImages = on;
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
  poolSize_ = std::clamp(n, 0, 5);
  loader_->poolSize = poolSize_;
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
  pageLoader_ = std::move(loader);
}

const TVlVirtualImageList& TVlPageStore::ImageList() const {
  return images_->ImageList();
}

const TVlVirtualImageList& TVlPageStore::ThumbnailCache() const {
  return images_->ThumbnailCache();
}
