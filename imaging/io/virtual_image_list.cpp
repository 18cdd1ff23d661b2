/*
 * Keeps images as entries whose bytes live in a growable backing file, or in memory when the file
 * cannot be created or grown. An entry's buffer holds rows bottom-up, then a 768-byte palette for
 * vl8p, then an alpha-full byte and the 8-bit alpha rows. Alpha-free gray vl24RGB images are
 * packed to one byte or one bit per pixel. File-backed buffers are loaded on demand and tracked in
 * lru_, which holds at most maxLoaded_ of them; buffers loaded for writing are written back when
 * evicted. File space comes first-fit from freed blocks, or else from the end.
 */
#include "imaging/io/virtual_image_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/limits.h"

TVlVirtualImageList::TVlVirtualImageList(std::string prefix, std::int32_t maxLoaded)
    : prefix_(std::move(prefix)), maxLoaded_(std::max<std::int32_t>(1, maxLoaded)) {}

TVlVirtualImageList::~TVlVirtualImageList() {
  Clear();
}

// Returns the byte size of an entry's buffer, or -1 when height is below 1 or a product overflows;
// rowLength receives the pixel row length. Example: row length 32 and height 5 give 160, plus 768
// for vl8p. With alpha, the 8-bit alpha rows and one flag byte are added.
std::int64_t TVlVirtualImageList::EntrySize(std::int32_t width, std::int32_t height, TVlPixelFormat format, bool alpha,
                                            std::int32_t* rowLength) {
  auto rl = CheckedRowLength(width, VlBitsPerPixel(format), 32);
  if (!rl || height < 1)
    return -1;
  if (rowLength)
    *rowLength = *rl;
  auto size = CheckedMul(*rl, height);
  if (!size)
    return -1;
  std::int64_t total = *size;
  if (format == vl8p)
    total += 256 * 3;
  if (alpha) {
    auto arl = CheckedRowLength(width, 8, 32);
    auto asize = arl ? CheckedMul(*arl, height) : std::nullopt;
    if (!asize)
      return -1;
    total += *asize + 1;
  }
  return total;
}

TVlVirtualImageList::Entry::Packing TVlVirtualImageList::PackingOf(TVlBitmap& image) {
  // Any pixel whose three bytes differ, or any missing row, keeps the raw layout. Example: only
  // (0,0,0) and (255,255,255) pixels give packBilevel; a single (200,200,200) pixel makes it
  // packGray.
  if (image.PixelFormat() != vl24RGB || image.HasAlpha() || image.Width() < 1)
    return Entry::packRaw;
  bool bilevel = true;
  const std::int32_t w = image.Width();
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* p = image.RowPointer(y);
    if (!p)
      return Entry::packRaw;
    for (std::int32_t x = 0; x < w; ++x, p += 3) {
      if (p[0] != p[1] || p[1] != p[2])
        return Entry::packRaw;
      bilevel = bilevel && (p[0] == 0 || p[0] == 255);
    }
  }
  return bilevel ? Entry::packBilevel : Entry::packGray;
}

bool TVlVirtualImageList::SetLayout(Entry& e, TVlBitmap& image) {
  e.width = image.Width();
  e.height = image.Height();
  e.pixelFormat = image.PixelFormat();
  e.bitsPerPixel = VlBitsPerPixel(e.pixelFormat);
  // An image that is itself an alpha plane stores no separate alpha.
  e.hasAlpha = image.HasAlpha() && !image.IsAlphaPlane();
  e.packing = PackingOf(image);
  // Packed entries are sized as vl1g or vl8g while pixelFormat still records vl24RGB, which CopyTo
  // relies on to rebuild the image.
  const TVlPixelFormat kept = e.packing == Entry::packBilevel ? vl1g
                              : e.packing == Entry::packGray  ? vl8g
                                                              : e.pixelFormat;
  e.usedSize = EntrySize(e.width, e.height, kept, e.hasAlpha, &e.rowLength);
  return e.usedSize >= 0;
}

void TVlVirtualImageList::EnsureFile() {
  // Creation is tried only once; after a failure every entry stays in memory.
  if (fileTried_)
    return;
  fileTried_ = true;
  if (file_.Create(kInitialSize))
    fileSize_ = kInitialSize;
}

void TVlVirtualImageList::ResetFile() {
  // Used when no entries are left. All offsets restart at 0, and the file keeps one growth step of
  // space, or none if resizing fails.
  freeList_.clear();
  usedEnd_ = 0;
  lastRequest_ = 0;
  if (file_.IsOpen()) {
    // Truncating first discards the old contents.
    (void)file_.Resize(0);
    if (file_.Resize(growthStep_))
      fileSize_ = growthStep_;
    else
      fileSize_ = 0;
  }
}

TVlStatus TVlVirtualImageList::AllocateBlock(Entry& e, std::int64_t size) {
  EnsureFile();
  if (!file_.IsOpen()) {
    e.inFile = false;
    e.reservedSize = size;
    return TVlStatus::Ok();
  }
  // First fit: the first free block large enough is reused whole, so reservedSize may exceed the
  // request. Blocks are neither split nor merged.
  for (auto it = freeList_.begin(); it != freeList_.end(); ++it) {
    if (it->size >= size) {
      e.offset = it->offset;
      e.reservedSize = it->size;
      e.inFile = true;
      freeList_.erase(it);
      lastRequest_ = size;
      return TVlStatus::Ok();
    }
  }
  // A request larger than the growth step raises the step to the request plus the previous one.
  // Example: step 100, previous 40, request 150 gives a step of 190, and the file grows by 190
  // until usedEnd_ + 150 fits.
  if (size > growthStep_)
    growthStep_ = size + lastRequest_;
  lastRequest_ = size;
  auto end = CheckedAdd(usedEnd_, size);
  if (!end)
    return TVlStatus::LimitExceeded("image store offset overflow");
  std::int64_t newSize = fileSize_;
  while (*end > newSize) newSize += growthStep_;
  if (newSize != fileSize_) {
    if (!file_.Resize(newSize)) {
      // The disk is full: keep this image in memory instead.
      e.inFile = false;
      e.reservedSize = size;
      return TVlStatus::Ok();
    }
    fileSize_ = newSize;
  }
  e.offset = usedEnd_;
  e.reservedSize = size;
  e.inFile = true;
  usedEnd_ = *end;
  return TVlStatus::Ok();
}

void TVlVirtualImageList::FreeBlock(Entry& e) {
  // Only file blocks go back to the free list; memory-only entries just lose their reservation.
  if (e.inFile && e.reservedSize > 0)
    freeList_.push_back({e.offset, e.reservedSize});
  e.inFile = false;
  e.reservedSize = 0;
}

void TVlVirtualImageList::Touch(Entry& e) {
  // The back of lru_ is the most recently used entry, and the front is the next to be evicted.
  auto it = std::find(lru_.begin(), lru_.end(), &e);
  if (it != lru_.end())
    lru_.splice(lru_.end(), lru_, it);
}

void TVlVirtualImageList::DropData(Entry& e) {
  e.data = nullptr;
  e.buffer.reset();
  e.rows.reset();
  e.loadMode = 0;
}

void TVlVirtualImageList::Unload(Entry& e) {
  if (!e.data)
    return;
  // Only buffers loaded with vlLoadWrite are written back; read-only ones are simply dropped.
  if (e.inFile && (e.loadMode & vlLoadWrite)) {
    if (!file_.WriteAt(e.offset, e.data, e.usedSize)) {
      // The write failed: the buffer is the only copy, so it stays in memory.
      FreeBlock(e);
      // Leaving lru_ also lets the eviction loops in Load and Take move on to the next entry.
      lru_.remove(&e);
      return;
    }
    ++writeBacks_;
  }
  if (!e.inFile)
    return;  // memory-only entries keep their data
  DropData(e);
  lru_.remove(&e);
}

// Before a new buffer is allocated, entries are evicted from the front of lru_ until one more
// file-backed buffer fits under maxLoaded_. Memory-only entries are not counted.
TVlStatus TVlVirtualImageList::Load(Entry& e, std::uint8_t mode) {
  if (e.data) {
    e.loadMode |= mode;  // the buffer always holds the whole entry, so a wider mode is safe
    Touch(e);
    return TVlStatus::Ok();
  }
  while (!lru_.empty() && static_cast<std::int32_t>(lru_.size()) + 1 > maxLoaded_) Unload(*lru_.front());
  e.buffer.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(e.usedSize)]);
  if (!e.buffer)
    return TVlStatus::LimitExceeded("out of memory for a stored image");
  e.data = e.buffer.get();
  e.loadMode = mode;
  // A write-only load leaves the new buffer uninitialised for the caller to fill. On a read
  // failure the buffer is released.
  if ((mode & vlLoadRead) && e.inFile && !file_.ReadAt(e.offset, e.data, e.usedSize)) {
    DropData(e);
    return TVlStatus::IoError("image store read failed");
  }
  // Only file-backed entries enter lru_, since only they can be unloaded.
  if (e.inFile)
    lru_.push_back(&e);
  return TVlStatus::Ok();
}

void TVlVirtualImageList::FillBuffer(Entry& e, TVlBitmap& image) {
  std::uint8_t* p = e.data;
  const std::int32_t rl = e.rowLength;
  if (e.packing != Entry::packRaw) {
    // One blue byte of every pixel tells it all (red and green are the same).
    std::memset(p, 0, static_cast<std::size_t>(e.usedSize));
    // The first stored row is the image's last one.
    for (std::int32_t y = e.height - 1; y >= 0; --y, p += rl) {
      const std::uint8_t* row = image.RowPointer(y);
      if (!row)
        continue;
      if (e.packing == Entry::packGray) {
        for (std::int32_t x = 0; x < e.width; ++x) p[x] = row[3 * x];
      } else {
        // The buffer was zeroed, so only set bits are written: any nonzero value counts as white,
        // with the leftmost pixel in the high bit. Example: x = 10 sets bit 0x20 of byte 1.
        for (std::int32_t x = 0; x < e.width; ++x)
          if (row[3 * x])
            p[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
      }
    }
    return;
  }
  // Rows are copied up to the shorter row length and padded with zeros.
  const std::int32_t copy = std::min(rl, image.RowLength());
  for (std::int32_t y = e.height - 1; y >= 0; --y) {
    const std::uint8_t* row = image.RowPointer(y);
    if (row)
      std::memcpy(p, row, static_cast<std::size_t>(copy));
    if (copy < rl)
      std::memset(p + copy, 0, static_cast<std::size_t>(rl - copy));
    p += rl;
  }
  if (e.pixelFormat == vl8p) {
    for (int i = 0; i < 256; ++i) {
      TVlRGB c{};
      // All 256 palette entries are stored blue, green, red.
      image.PaletteColor(i, c);
      *p++ = c.b, *p++ = c.g, *p++ = c.r;
    }
  }
  if (e.hasAlpha) {
    TVlBitmap* a = image.AlphaChannel();
    // The plane's own flag: pixel writes (SetAlphaAt) clear it there, not on the image.
    *p++ = a->AlphaFull() ? 1 : 0;
    // Dereferenced directly because EntrySize already got a value from the same call when it laid
    // out this entry.
    const std::int32_t arl = *CheckedRowLength(e.width, 8, 32);
    const std::int32_t acopy = std::min(arl, a->RowLength());
    for (std::int32_t y = e.height - 1; y >= 0; --y) {
      const std::uint8_t* row = a->RowPointer(y);
      if (row)
        std::memcpy(p, row, static_cast<std::size_t>(acopy));
      if (acopy < arl)
        std::memset(p + acopy, 0, static_cast<std::size_t>(arl - acopy));
      p += arl;
    }
  }
}

TVlVirtualImageList::Entry* TVlVirtualImageList::Add(TVlBitmap& image, std::int32_t callerWidth,
                                                     std::int32_t callerHeight, TVlStatus* status) {
  auto fail = [&](TVlStatus s) -> Entry* {
    if (status)
      *status = s;
    return nullptr;
  };
  if (image.IsEmpty() || image.PixelFormat() == vlNone)
    return fail(TVlStatus::BadData("empty image"));
  auto e = std::make_unique<Entry>();
  e->callerWidth = callerWidth;
  e->callerHeight = callerHeight;
  // The layout gives the size, and the size is checked before any file space is taken. A failed
  // load returns the block before the failure is reported.
  if (!SetLayout(*e, image))
    return fail(TVlStatus::LimitExceeded("stored image too large"));
  const std::int64_t size = e->usedSize;
  if (TVlStatus s = CheckBufferSize(size); !s)
    return fail(s);
  if (TVlStatus s = AllocateBlock(*e, size); !s)
    return fail(s);
  // Loading for writing may evict other buffers; FillBuffer fills the new one right after.
  if (TVlStatus s = Load(*e, vlLoadWrite); !s) {
    FreeBlock(*e);
    return fail(s);
  }
  FillBuffer(*e, image);
  entries_.push_back(std::move(e));
  if (status)
    *status = TVlStatus::Ok();
  return entries_.back().get();
}

TVlVirtualImageList::Entry* TVlVirtualImageList::Take(TVlBitmap& image, std::int32_t callerWidth,
                                                      std::int32_t callerHeight, TVlStatus* status) {
  auto fail = [&](TVlStatus s) -> Entry* {
    image.FreeImage();
    if (status)
      *status = s;
    return nullptr;
  };
  // Rows are adopted without copying only for an in-memory image with no alpha and no palette
  // whose row length matches the entry's. Otherwise the image is copied through Add and then
  // freed. The caller's image is emptied in every case, failures included.
  const bool asLaidOut = image.Location() == vlInMemory && !image.HasAlpha() && image.PixelFormat() != vl8p &&
                         image.PixelFormat() != vlNone && !image.IsEmpty();
  std::int32_t rowLength = 0;
  const std::int64_t size =
      asLaidOut ? EntrySize(image.Width(), image.Height(), image.PixelFormat(), false, &rowLength) : -1;
  if (size < 0 || rowLength != image.RowLength()) {
    Entry* e = Add(image, callerWidth, callerHeight, status);
    image.FreeImage();
    return e;
  }
  auto e = std::make_unique<Entry>();
  e->callerWidth = callerWidth;
  e->callerHeight = callerHeight;
  e->width = image.Width();
  e->height = image.Height();
  e->pixelFormat = image.PixelFormat();
  e->bitsPerPixel = VlBitsPerPixel(e->pixelFormat);
  e->rowLength = rowLength;
  e->usedSize = size;
  if (TVlStatus s = AllocateBlock(*e, size); !s)
    return fail(s);
  while (!lru_.empty() && static_cast<std::int32_t>(lru_.size()) + 1 > maxLoaded_) Unload(*lru_.front());
  // The eviction just above makes room, as Load does, before the adopted rows count as a loaded
  // buffer.
  e->rows = std::make_unique<TVlBitmap>();
  if (TVlStatus s = e->rows->TakeImage(image); !s) {
    FreeBlock(*e);
    return fail(s);
  }
  // Rows in memory run bottom-up from the bottom row: the entry's own layout.
  e->data = e->rows->RowPointer(e->height - 1);
  // Marked for writing so the adopted rows reach the file when evicted.
  e->loadMode = vlLoadWrite;
  if (e->inFile)
    lru_.push_back(e.get());
  entries_.push_back(std::move(e));
  if (status)
    *status = TVlStatus::Ok();
  return entries_.back().get();
}

void TVlVirtualImageList::Remove(Entry* e) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [e](const auto& p) { return p.get() == e; });
  if (it == entries_.end())
    return;
  lru_.remove(e);
  DropData(*e);
  FreeBlock(*e);
  entries_.erase(it);
  // Removing the last entry resets the file and its free list.
  if (entries_.empty())
    ResetFile();
}

void TVlVirtualImageList::Clear() {
  // Entries are destroyed without returning their blocks, since ResetFile empties the free list
  // anyway.
  lru_.clear();
  entries_.clear();
  ResetFile();
}

void TVlVirtualImageList::SetMaxLoaded(std::int32_t n) {
  // Evicts at once down to the new limit, which is at least 1.
  maxLoaded_ = std::max<std::int32_t>(1, n);
  while (static_cast<std::int32_t>(lru_.size()) > maxLoaded_) Unload(*lru_.front());
}

std::int64_t TVlVirtualImageList::LoadedBytes() const {
  std::int64_t n = 0;
  // Counts every loaded buffer, memory-only entries included.
  for (const auto& e : entries_)
    if (e->data)
      n += e->usedSize;
  return n;
}

TVlStatus TVlVirtualImageList::CopyTo(Entry* e, TVlBitmap& target) {
  if (!e)
    return TVlStatus::BadData("no stored image");
  VL_TRY(Load(*e, vlLoadRead));
  // A packed entry still records vl24RGB, so each packed byte or bit is spread back to three equal
  // channels.
  VL_TRY(target.AllocateImage(e->width, e->height, e->pixelFormat));
  if (target.IsEmpty())
    return TVlStatus::LimitExceeded("cannot allocate the page image");
  const std::uint8_t* p = e->data;
  const std::int32_t rl = e->rowLength;
  if (e->packing != Entry::packRaw) {
    for (std::int32_t y = e->height - 1; y >= 0; --y, p += rl) {
      std::uint8_t* row = target.RowPointer(y);
      if (!row)
        continue;
      for (std::int32_t x = 0; x < e->width; ++x) {
        const std::uint8_t v = e->packing == Entry::packGray ? p[x] : (p[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
      }
    }
    target.FreeAlpha();
    return TVlStatus::Ok();
  }
  const std::int32_t copy = std::min(rl, target.RowLength());
  for (std::int32_t y = e->height - 1; y >= 0; --y) {
    if (std::uint8_t* row = target.RowPointer(y))
      std::memcpy(row, p, static_cast<std::size_t>(copy));
    p += rl;
  }
  if (e->pixelFormat == vl8p) {
    for (int i = 0; i < 256; ++i, p += 3) target.SetPaletteColor(i, TVlRGB{p[0], p[1], p[2]});
  }
  // A flag byte of 0 has the plane copied back and both planes marked not full. A set flag
  // restores no plane, and the target's alpha is freed.
  if (e->hasAlpha && *p == 0) {
    ++p;
    TVlBitmap* a = target.AlphaChannel();
    if (!a)
      return TVlStatus::LimitExceeded("cannot allocate the alpha plane");
    const std::int32_t arl = *CheckedRowLength(e->width, 8, 32);
    const std::int32_t acopy = std::min(arl, a->RowLength());
    for (std::int32_t y = e->height - 1; y >= 0; --y) {
      if (std::uint8_t* row = a->RowPointer(y))
        std::memcpy(row, p, static_cast<std::size_t>(acopy));
      p += arl;
    }
    a->SetAlphaFull(false);
    target.SetAlphaFull(false);
  } else {
    target.FreeAlpha();
  }
  return TVlStatus::Ok();
}

TVlStatus TVlVirtualImageList::Replace(Entry* e, TVlBitmap& image) {
  if (!e)
    return TVlStatus::BadData("no stored image");
  if (image.IsEmpty())
    return TVlStatus::BadData("empty image");
  Entry layout;
  if (!SetLayout(layout, image))
    return TVlStatus::LimitExceeded("stored image too large");
  // Any layout change needs a block of the new size; otherwise the existing buffer is reused in
  // place.
  if (layout.width != e->width || layout.height != e->height || layout.pixelFormat != e->pixelFormat ||
      layout.hasAlpha != e->hasAlpha || layout.packing != e->packing) {
    const std::int64_t size = layout.usedSize;
    VL_TRY(CheckBufferSize(size));
    // The old contents are replaced as a whole: drop the buffer without writing it back.
    lru_.remove(e);
    DropData(*e);
    FreeBlock(*e);
    e->width = layout.width;
    e->height = layout.height;
    e->pixelFormat = layout.pixelFormat;
    e->bitsPerPixel = layout.bitsPerPixel;
    e->rowLength = layout.rowLength;
    e->hasAlpha = layout.hasAlpha;
    e->packing = layout.packing;
    e->usedSize = size;
    VL_TRY(AllocateBlock(*e, size));
    VL_TRY(Load(*e, vlLoadWrite));
  } else {
    // Loaded for reading too, so an unloaded entry's buffer starts from the stored bytes before
    // FillBuffer overwrites it.
    VL_TRY(Load(*e, vlLoadBoth));
  }
  FillBuffer(*e, image);
  return TVlStatus::Ok();
}
