// TVlPageRecord: one page of the page store, as its parts (imaging/io/page_list.h,
// page_images.h, thumbnail_loader.h) share it. Every field is read and written under the
// store's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/io/pagestore.h"
#include "imaging/io/virtual_image_list.h"

struct TVlPageRecord {
  std::uint64_t id = 0;  // stable while the page exists (indexes move)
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
  // The last on-demand read: ok, or why it failed (a cut file keeps its rows, see
  // PageLoadFailed).
  TVlStatus loadStatus;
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
