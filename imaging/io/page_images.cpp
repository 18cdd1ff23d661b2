/*
 * Keeps page images in one virtual image list and their thumbnails in another, reached through
 * handles in each TVlPageRecord. Store replaces a page's image, shrinking it to thumbnail size
 * under vltThumb. CheckOut and Release lend one shared bitmap per page, counted by refs; Release
 * can write it back. Thumbnails are cached and dropped whenever the stored image changes.
 */
#include "imaging/io/page_images.h"

#include "imaging/io/thumbnail.h"

TVlPageImages::TVlPageImages()
    : images_(std::make_unique<TVlVirtualImageList>("ILIST", 10)),
      thumbs_(std::make_unique<TVlVirtualImageList>("ICACHE", 10)) {}

// An empty image returns false with the page untouched. After that the old image, coded data and
// thumbnail are discarded first, so a later failure leaves the page with no image.
bool TVlPageImages::Store(TVlPageRecord& p, TVlBitmap& image, std::int32_t sourceWidth, std::int32_t sourceHeight,
                          bool take, bool thumbnail) {
  if (image.IsEmpty())
    return false;
  p.coded.reset();  // a new image: whatever it is, it is no longer the one read from the file
  if (p.image) {
    images_->Remove(p.image);
    p.image = nullptr;
  }
  DropThumbnail(p);
  bool reduce = storeType == vltThumb;
  // With a 120x90 box, a 100x80 image is kept at full size unless reduceSmallImages is set; 200x80
  // is always reduced.
  if (reduce && !reduceSmallImages && image.Width() <= thumbWidth && image.Height() <= thumbHeight)
    reduce = false;
  // The thumbnail comes from the image in hand, rather than by reading the stored page back
  // when it is drawn (made first: a taken image is gone once stored).
  TVlBitmap thumb;
  // A reduced image gets no thumbnail now; Thumbnail makes one on demand. A failed thumbnail is
  // simply left out.
  if (!reduce && thumbnail && !MakeThumbnail(image, false, thumb))
    thumb.FreeImage();
  TVlStatus st;
  if (reduce) {
    std::int32_t w = 0, h = 0;
    VlFitThumbnailSize(image.Width(), image.Height(), thumbWidth, thumbHeight, true, w, h);
    TVlBitmap small;
    if (!VlMakeThumbnail(image, w, h, thumbnailFilter, small))
      return false;
    if (take)
      image.FreeImage();
    p.image = images_->Add(small, sourceWidth, sourceHeight, &st);
  } else {
    p.image = take ? images_->Take(image, sourceWidth, sourceHeight, &st)
                   : images_->Add(image, sourceWidth, sourceHeight, &st);
  }
  if (!p.image)
    return false;
  // The thumbnail is added only once the image is stored.
  if (!thumb.IsEmpty())
    p.thumb = thumbs_->Add(thumb, sourceWidth, sourceHeight);
  return true;
}

// With holders, the stored image is copied into the lent bitmap; with none, the leftover copy is
// dropped.
void TVlPageImages::RefreshShared(TVlPageRecord& p) {
  if (!p.shared)
    return;
  if (p.refs > 0)
    (void)images_->CopyTo(p.image, *p.shared);  // other holders see the new image
  else
    p.shared.reset();
}

void TVlPageImages::Remove(TVlPageRecord& p) {
  p.shared.reset();
  p.refs = 0;
  if (p.image) {
    images_->Remove(p.image);
    p.image = nullptr;
  }
  DropThumbnail(p);
}

void TVlPageImages::DropThumbnail(TVlPageRecord& p) {
  if (p.thumb) {
    thumbs_->Remove(p.thumb);
    p.thumb = nullptr;
  }
}

void TVlPageImages::DropAllThumbnails(const std::vector<std::unique_ptr<TVlPageRecord>>& pages) {
  // Handles are nulled before the list is cleared, so no page points at a removed entry.
  for (const auto& p : pages) p->thumb = nullptr;
  thumbs_->Clear();
}

void TVlPageImages::Reset() {
  images_ = std::make_unique<TVlVirtualImageList>("ILIST", imageCacheSize_);
  thumbs_ = std::make_unique<TVlVirtualImageList>("ICACHE", 10);
}

bool TVlPageImages::CopyTo(TVlPageRecord& p, TVlBitmap& target) {
  // The lent bitmap goes first, since it may hold holders' edits not yet written back.
  if (p.shared)
    return target.AssignImage(*p.shared).ok();
  return images_->CopyTo(p.image, target).ok();
}

// The first CheckOut copies the stored image and marks the entry checked out; later ones return
// the same pointer. A failed copy returns null and leaves refs unchanged.
TVlBitmap* TVlPageImages::CheckOut(TVlPageRecord& p) {
  if (!p.shared) {
    auto b = std::make_unique<TVlBitmap>();
    if (!images_->CopyTo(p.image, *b))
      return nullptr;
    p.shared = std::move(b);
    p.image->checkedOut = true;
  }
  ++p.refs;
  return p.shared.get();
}

bool TVlPageImages::Release(TVlPageRecord& p, bool writeBack) {
  if (p.refs <= 0 || !p.shared)
    return false;
  // Write-back replaces the stored image and drops coded data and the thumbnail. The last Release
  // frees the lent bitmap, so its pointer is then invalid.
  const bool written = writeBack && p.image;
  if (written) {
    p.coded.reset();  // the holder may have edited it
    (void)images_->Replace(p.image, *p.shared);
    DropThumbnail(p);
  }
  if (--p.refs == 0) {
    p.shared.reset();
    if (p.image)
      p.image->checkedOut = false;
  }
  return written;
}

bool TVlPageImages::Thumbnail(TVlPageRecord& p, bool enlarge, TVlBitmap& out) {
  if (p.thumb)
    return thumbs_->CopyTo(p.thumb, out).ok();
  if (!p.image)
    return false;
  TVlBitmap full;
  // The source is the lent bitmap when one exists, so the thumbnail shows holders' current state.
  TVlBitmap* src = p.shared.get();
  if (!src) {
    if (!images_->CopyTo(p.image, full))
      return false;
    src = &full;
  }
  if (!MakeThumbnail(*src, enlarge, out))
    return false;
  p.thumb = thumbs_->Add(out, p.image->callerWidth, p.image->callerHeight);
  return true;
}

bool TVlPageImages::MakeThumbnail(TVlBitmap& src, bool enlarge, TVlBitmap& out) const {
  std::int32_t w = 0, h = 0;
  VlFitThumbnailSize(src.Width(), src.Height(), thumbWidth, thumbHeight, enlarge, w, h);
  // A same-size image without alpha is copied as is; one with alpha always goes through
  // VlMakeThumbnail.
  if (w == src.Width() && h == src.Height() && !src.HasAlpha())
    return out.AssignImage(src).ok();
  return VlMakeThumbnail(src, w, h, thumbnailFilter, out).ok();
}

bool TVlPageImages::Placeholder(TVlBitmap& out) const {
  return VlMakePlaceholder(thumbWidth, thumbHeight, out).ok();
}

void TVlPageImages::SetImageCacheSize(std::int32_t n) {
  // Clamped so the cache holds at least one image: 0 becomes 1.
  imageCacheSize_ = std::max(1, n);
  images_->SetMaxLoaded(imageCacheSize_);
}
