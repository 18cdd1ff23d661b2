// TVlPageImages: the page store's images. It keeps every page image in the "ILIST" image
// store (at most imageCacheSize of them in memory; vltThumb stores keep them reduced) and the
// reduced copies the grid draws in the "ICACHE" store, lends a page's image out for editing
// (check-out, shared by every holder until the last release writes it back) and makes the
// thumbnails. No lock and no events: the store (imaging/io/pagestore.h) calls it under its
// lock and tells its listeners.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/io/page_record.h"
#include "imaging/io/virtual_image_list.h"

class TVlPageImages {
 public:
  TVlPageImages();

  // Stores `image` as the page's image (reduced in vltThumb stores), with the source size it
  // reports; the page's previous image and thumbnail go. With `thumbnail` the page also gets
  // its thumbnail now, from the image in hand. `take`: the image store may take the image's
  // rows (the image is left empty). False when nothing could be stored.
  bool Store(TVlPageRecord& p, TVlBitmap& image, std::int32_t sourceWidth, std::int32_t sourceHeight, bool take,
             bool thumbnail);
  // After Store: holders of the page's checked-out image see the new one (or, without
  // holders, the shared copy goes).
  void RefreshShared(TVlPageRecord& p);
  // The image and thumbnail of a page that goes.
  void Remove(TVlPageRecord& p);
  void DropThumbnail(TVlPageRecord& p);
  void DropAllThumbnails(const std::vector<std::unique_ptr<TVlPageRecord>>& pages);
  // Both stores emptied (every page must have dropped its entries).
  void Reset();

  // The page's image (its checked-out copy when one exists) into `target`.
  bool CopyTo(TVlPageRecord& p, TVlBitmap& target);
  // The shared image of a stored page; null when it cannot be read.
  TVlBitmap* CheckOut(TVlPageRecord& p);
  // One holder fewer; with `writeBack` the shared image is written into the store first and
  // the thumbnail dropped. True when it was written back.
  bool Release(TVlPageRecord& p, bool writeBack);

  // The page's thumbnail: its cached copy, or one made now from its stored image (and cached).
  bool Thumbnail(TVlPageRecord& p, bool enlarge, TVlBitmap& out);
  // `src` fitted into the thumbnail size (enlarged only with `enlarge`).
  bool MakeThumbnail(TVlBitmap& src, bool enlarge, TVlBitmap& out) const;
  // The image shown for a page that cannot be read.
  bool Placeholder(TVlBitmap& out) const;

  void SetImageCacheSize(std::int32_t n);
  std::int32_t ImageCacheSize() const { return imageCacheSize_; }
  const TVlVirtualImageList& ImageList() const { return *images_; }
  const TVlVirtualImageList& ThumbnailCache() const { return *thumbs_; }

  TVlStoreType storeType = vltNormal;
  std::int32_t thumbWidth = 100, thumbHeight = 100;
  std::int32_t thumbnailFilter = 9;
  bool reduceSmallImages = true;

 private:
  std::int32_t imageCacheSize_ = 10;
  std::unique_ptr<TVlVirtualImageList> images_;
  std::unique_ptr<TVlVirtualImageList> thumbs_;
};
