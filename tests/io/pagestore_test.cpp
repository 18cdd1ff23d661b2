// The page store: selection rules, page moves and deletions, the image store with its LRU,
// check-out, on-demand and background loading, thumbnails.
#include "imaging/io/pagestore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <tuple>

#include "cut_picture.h"
#include "imaging/io/thumbnail.h"
#include "imaging/io/vlmio.h"
#include "proc/resample.h"
#include "test_streams.h"

namespace {

// A bitmap whose bytes depend on (x, y, seed), so copies can be compared.
void Fill(TVlBitmap& b, std::int32_t w, std::int32_t h, TVlPixelFormat f, int seed) {
  // ASSERT_TRUE in a void helper returns only from Fill, so on a failed allocation the caller
  // carries on with an empty bitmap and its own checks fail later.
  ASSERT_TRUE(b.AllocateImage(w, h, f).ok());
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* r = b.RowPointer(y);
    // Every byte up to RowLength is written, row padding included, so SameImage must skip padding.
    // The value wraps to 8 bits: with seed 1, row 0 starts 31, 38, 45, and row 1 starts 44.
    for (std::int32_t i = 0; i < b.RowLength(); ++i) r[i] = static_cast<std::uint8_t>(i * 7 + y * 13 + seed * 31);
  }
  // Only palette images get a palette. The seed changes one component of each entry, so fills with
  // different seeds also differ in their palettes.
  if (f == vl8p)
    for (int i = 0; i < 256; ++i)
      b.SetPaletteColor(i, TVlRGB{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i ^ seed)});
}

// Compares the meaningful bits of every row (padding excluded), palette and alpha.
bool SameImage(TVlBitmap& a, TVlBitmap& b) {
  // Size and format are compared first because the row comparison below reads a's width and bit
  // depth for both images.
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  // Counts the pixel bits of a row in 64 bits, so padding is left out. A 9-pixel vl1g row gives 9
  // bits: one whole byte for memcmp and one leftover bit for the mask.
  const std::int64_t bits = std::int64_t(a.Width()) * a.BitsPerPixel();
  for (std::int32_t y = 0; y < a.Height(); ++y) {
    std::vector<std::uint8_t> ra(a.RowPointer(y), a.RowPointer(y) + a.RowLength());
    const std::uint8_t* rb = b.RowPointer(y);
    if (std::memcmp(ra.data(), rb, static_cast<std::size_t>(bits / 8)))
      return false;
    // The leftover bits are taken from the high end of the last byte. For bits = 33, four bytes
    // are compared and the mask is 0xFF << 7, cut to 0x80.
    if (bits % 8) {
      const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
      if ((ra[static_cast<std::size_t>(bits / 8)] ^ rb[bits / 8]) & mask)
        return false;
    }
  }
  // Goes through a's used entries only. The palette size of b is not compared on its own.
  for (int i = 0; i < a.PaletteUsed(); ++i) {
    TVlRGB ca{}, cb{};
    a.PaletteColor(i, ca);
    b.PaletteColor(i, cb);
    if (!(ca == cb))
      return false;
  }
  if (a.IsAlphaPlane())
    return true;
  if (a.HasAlpha() != b.HasAlpha())
    return false;
  // Alpha channels are compared with this same function. They reach the IsAlphaPlane exit above,
  // so the recursion stops after one level.
  if (a.HasAlpha())
    return SameImage(*a.AlphaChannel(), *b.AlphaChannel());
  return true;
}

// Tags every page with its original position in the info caption.
void Populate(TVlPageStore& s, int n) {
  for (int i = 0; i < n; ++i) {
    // Inserting at PageCount() appends the page without selecting it. The returned index is where
    // the caption goes.
    const std::int32_t k = s.InsertPageNoSelect(s.PageCount());
    // The caption "p<i>" follows the page through moves and deletions, so Order and the selection
    // checks can tell which page is where.
    s.SetPageInfoText(k, "p" + std::to_string(i));
  }
}

// Each caption is followed by a space, so every expected order string in the tests ends with a
// space.
std::string Order(const TVlPageStore& s) {
  std::string o;
  for (int i = 0; i < s.PageCount(); ++i) o += s.PageInfoText(i) + " ";
  return o;
}

}  // namespace

// Example from the cases: with 4 pages and p2 current, deleting page 0 shifts p2 to index 1, and
// the selection follows it there.
TEST(PageStore, DeleteMovesTheSelectionAsTheListRulesSay) {
  struct Case {
    const char* name;
    int count, selected, deleted;
    int wantSelected;
    const char* wantCurrentTag;  // caption of the page that is current afterwards ("" none)
  } cases[] = {
      {"current last page -> new last page", 3, 2, 2, 1, "p1"},
      {"only page -> none", 1, 0, 0, -1, ""},
      {"page before current keeps the same page", 4, 2, 0, 1, "p2"},
      {"page after current keeps the index", 4, 1, 3, 1, "p1"},
      {"current middle page -> its successor", 4, 1, 1, 1, "p2"},
      {"no current page stays none", 3, -1, 1, -1, ""},
  };
  for (const auto& c : cases) {
    TVlPageStore s;
    Populate(s, c.count);
    if (c.selected >= 0)
      s.SelectPage(c.selected);
    EXPECT_TRUE(s.DeletePage(c.deleted)) << c.name;
    EXPECT_EQ(s.SelectedPage(), c.wantSelected) << c.name;
    // For the cases with no current page, the expected "" relies on PageInfoText(-1) returning an
    // empty caption.
    EXPECT_EQ(s.PageInfoText(s.SelectedPage()), c.wantCurrentTag) << c.name;
    // The I/O object's parameter records must stay in step with the pages after every deletion.
    EXPECT_EQ(s.MIO().ParamsCount(), s.PageCount()) << c.name;
  }
  TVlPageStore s;
  Populate(s, 2);
  // Out-of-range indexes on either side are refused with false and change nothing.
  EXPECT_FALSE(s.DeletePage(2));
  EXPECT_FALSE(s.DeletePage(-1));
}

TEST(PageStore, DeleteSelectedPagesRemovesEverySelectedPage) {
  TVlPageStore s;
  s.SetEnableMultiSelect(true);
  Populate(s, 6);
  // With multi-select enabled, a plain SelectPage also puts page 3 into the selection list. That
  // is why page 3 is deleted along with 1 and 4, which leaves p0 p2 p5.
  s.SelectPage(3);
  s.SetMultiSelectionMode(true);
  s.SelectPage(1);
  s.SelectPage(4);
  s.SetMultiSelectionMode(false);
  s.DeleteSelectedPages();
  EXPECT_EQ(Order(s), "p0 p2 p5 ");
  EXPECT_EQ(s.MIO().ParamsCount(), 3);
}

TEST(PageStore, MovePage) {
  {  // past the end: to the last position, selection stays in range
    TVlPageStore s;
    s.SetEnableMultiSelect(true);
    Populate(s, 3);
    s.SelectPage(0);
    // The target 5 is clamped to the last index, 2. The current page moves with the page, so index
    // 2 holds p0 afterwards.
    s.MovePage(0, 5);
    EXPECT_EQ(Order(s), "p1 p2 p0 ");
    EXPECT_EQ(s.SelectedPage(), 2);
    EXPECT_EQ(s.SelectedPageAt(0), 2);
    EXPECT_EQ(s.PageInfoText(s.SelectedPage()), "p0");
  }
  {  // the moved-over page keeps its selection
    TVlPageStore s;
    s.SetEnableMultiSelect(true);
    Populate(s, 3);
    s.SelectPage(2);
    // Moving p0 behind p2 shifts p2 from index 2 to 1. Its selection entry shifts with it, so the
    // count stays 1.
    s.MovePage(0, 2);
    EXPECT_EQ(s.SelectedPageCount(), 1);
    EXPECT_EQ(s.SelectedPageAt(0), 1);
    EXPECT_EQ(s.SelectedPage(), 1);
    EXPECT_EQ(s.PageInfoText(1), "p2");
  }
  {  // without EnableMultiSelect the multi-selection stays empty: the position stays current
    struct Case {
      int from, to;
      const char* order;
      const char* current;  // the page at the current position afterwards
    } cases[] = {{3, 0, "p3 p0 p1 p2 ", "p0"}, {1, 3, "p0 p2 p3 p1 ", "p2"}, {0, 9, "p1 p2 p3 p0 ", "p2"}};
    for (const auto& c : cases) {
      TVlPageStore s;
      Populate(s, 4);
      s.SelectPage(1);
      EXPECT_EQ(s.SelectedPageCount(), 0);
      s.MovePage(c.from, c.to);
      EXPECT_EQ(Order(s), c.order) << c.from << "->" << c.to;
      EXPECT_EQ(s.SelectedPage(), 1) << c.from << "->" << c.to;
      EXPECT_EQ(s.PageInfoText(1), c.current) << c.from << "->" << c.to;
      EXPECT_EQ(s.SelectedPageCount(), 0);
    }
    TVlPageStore s;
    Populate(s, 4);
    s.SelectPage(1);
    // After the deselect no page is current, and a move does not make one current: SelectedPage
    // stays -1.
    s.DeselectPage(1);
    s.MovePage(3, 0);
    EXPECT_EQ(Order(s), "p3 p0 p1 p2 ");
    EXPECT_EQ(s.SelectedPage(), -1);
  }
  {  // nothing for bad arguments
    TVlPageStore s;
    Populate(s, 3);
    // Four bad calls in a row: from equal to the count, a negative target, from equal to to, and a
    // target that clamps to from. None of them changes the order.
    s.MovePage(3, 0);
    s.MovePage(0, -1);
    s.MovePage(1, 1);
    s.MovePage(2, 9);  // clamps to 2 == from
    EXPECT_EQ(Order(s), "p0 p1 p2 ");
  }
  {  // parameter records move with their pages
    TVlPageStore s;
    Populate(s, 3);
    // The JPEG quality serves only as a per-record marker, so the test can see records travel with
    // their pages.
    for (int i = 0; i < 3; ++i) s.PageParams(i)->tiffJpegQuality = 10 + i;
    s.MovePage(0, 2);
    EXPECT_EQ(s.PageParams(0)->tiffJpegQuality, 11);
    EXPECT_EQ(s.PageParams(2)->tiffJpegQuality, 10);
  }
}

TEST(PageStore, SelectionEventsFireOnlyForUserInput) {
  TVlPageStore s;
  s.SetEnableMultiSelect(true);
  Populate(s, 4);
  std::vector<std::string> log;
  s.OnImageSelect = [&](int i) { log.push_back("+" + std::to_string(i)); };
  s.OnImageDeselect = [&](int i) { log.push_back("-" + std::to_string(i)); };

  // Without SetUserInput(true), selection changes made by program code raise no select or deselect
  // events.
  s.SelectPage(1);  // program code: no events
  EXPECT_TRUE(log.empty());
  s.SetUserInput(true);
  s.SelectPage(1);  // already current, mode off: nothing
  EXPECT_TRUE(log.empty());
  // With multi-selection mode off, choosing another page first deselects the old current page and
  // then selects the new one. The log shows this as "-1" then "+2".
  s.SelectPage(2);
  EXPECT_EQ(log, (std::vector<std::string>{"-1", "+2"}));
  log.clear();
  s.SetMultiSelectionMode(true);
  s.SelectPage(0);  // added
  // In multi-selection mode, selecting a page that is already selected toggles it off. It was the
  // current page, so afterwards no page is current, while page 0 stays selected.
  s.SelectPage(2);  // toggled off; no page current any more
  EXPECT_EQ(log, (std::vector<std::string>{"+0", "-2"}));
  EXPECT_EQ(s.SelectedPage(), -1);
  EXPECT_EQ(s.SelectedPageCount(), 1);
  EXPECT_TRUE(s.IsPageSelected(0));
  s.SetMultiSelectionMode(false);
  log.clear();
  // DeselectAll raises one deselect event for each page still selected, here only page 0.
  s.DeselectAll();
  EXPECT_EQ(log, (std::vector<std::string>{"-0"}));
  EXPECT_EQ(s.SelectedPageCount(), 0);
}

TEST(PageStore, SelectionQueries) {
  TVlPageStore s;
  Populate(s, 3);
  // With multi-select disabled, SelectAllPages changes nothing, not even the current page.
  s.SelectAllPages();  // multi-selection disabled: nothing
  EXPECT_EQ(s.SelectedPage(), -1);
  EXPECT_EQ(s.SelectedPageCount(), 0);
  s.SetEnableMultiSelect(true);
  s.SelectAllPages();
  EXPECT_EQ(s.Selection(), (std::vector<std::int32_t>{0, 1, 2}));
  // Selecting all makes the last page current.
  EXPECT_EQ(s.SelectedPage(), 2);
  // SelectedPageAt gives -1 for any position outside the selection list.
  EXPECT_EQ(s.SelectedPageAt(-1), -1);
  EXPECT_EQ(s.SelectedPageAt(3), -1);
  EXPECT_EQ(s.SelectedPageAt(1), 1);
  s.SelectPage(7);  // out of range: ignored
  EXPECT_EQ(s.SelectedPage(), 2);
}

TEST(PageStore, InsertionKeepsSelectionIndexesAndCopiesWriteOptions) {
  TVlPageStore s;
  Populate(s, 4);
  s.PageParams(1)->tiffCompression = 4;
  s.PageParams(3)->tiffCompression = 5;
  s.SelectPage(1);
  // Inserting at 1 does not shift the selection: index 1 stays current and now names the new page,
  // while p1 moves to 2. The new record copies the write options of the record that was at 1, so
  // its compression is 4.
  const std::int32_t i = s.InsertPageNoSelect(1);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(s.SelectedPage(), 1);                  // indexes are not shifted
  EXPECT_EQ(s.PageParams(1)->tiffCompression, 4);  // from the record that was at 1
  EXPECT_EQ(s.PageInfoText(2), "p1");
  // At this point there are 5 pages, so 99 is clamped to 5. The new record copies from the last
  // record, p3 with compression 5.
  const std::int32_t j = s.InsertPageNoSelect(99);
  EXPECT_EQ(j, 5);
  EXPECT_EQ(s.PageParams(5)->tiffCompression, 5);  // from the last record
  // AppendPage, unlike InsertPageNoSelect, also makes the new page current.
  EXPECT_EQ(s.AppendPage(), 6);
  EXPECT_EQ(s.SelectedPage(), 6);

  TVlPageStore fresh;
  fresh.AppendPage();
  // With no record to copy from, the first page gets default options (compression 0). PageParams
  // answers an out-of-range index with nullptr.
  EXPECT_EQ(fresh.PageParams(0)->tiffCompression, 0);
  EXPECT_EQ(fresh.PageParams(1), nullptr);
}

TEST(PageStore, StructureEventsComeInPairs) {
  TVlPageStore s;
  std::vector<std::string> log;
  auto name = [](const TVlPageChange& c) {
    return std::to_string(int(c.kind)) + ":" + std::to_string(c.index) + "," + std::to_string(c.index2);
  };
  s.OnBeforeChange = [&](const TVlPageChange& c) { log.push_back("b" + name(c)); };
  s.OnAfterChange = [&](const TVlPageChange& c) { log.push_back("a" + name(c)); };
  // Each insert, move, delete and clear sends a before event and an after event with the same kind
  // and indexes. Setting a caption sends neither.
  Populate(s, 2);
  // The target 7 is logged after clamping: with two pages it becomes 1, hence "3:0,1".
  s.MovePage(0, 7);
  s.DeletePage(0);
  s.ClearPages();
  EXPECT_EQ(log, (std::vector<std::string>{"b1:0,-1", "a1:0,-1", "b1:1,-1", "a1:1,-1", "b3:0,1", "a3:0,1", "b2:0,-1",
                                           "a2:0,-1", "b4:-1,-1", "a4:-1,-1"}));
  EXPECT_EQ(s.PageCount(), 0);
  EXPECT_EQ(s.MIO().ParamsCount(), 0);
}

TEST(PageStore, ImagesRoundTripThroughTheStore) {
  struct Case {
    std::int32_t w, h;
    TVlPixelFormat f;
    bool alpha;
  } cases[] = {{1, 1, vl1g, false},    {7, 3, vl1g, false},    {8, 2, vl1g, false},    {9, 5, vl1g, false},
               {31, 4, vl1g, false},   {32, 4, vl1g, false},   {33, 9, vl1g, false},   {5, 5, vl8g, false},
               {17, 3, vl8p, false},   {3, 7, vl24RGB, false}, {33, 2, vl24RGB, true}, {4, 4, vl16g, false},
               {6, 3, vlRGB48, false}, {2, 2, vlCMYK, false}};
  TVlPageStore s;
  for (const auto& c : cases) {
    TVlBitmap in;
    // The width serves as the seed, so each case gets its own byte pattern.
    Fill(in, c.w, c.h, c.f, c.w);
    if (c.alpha) {
      // Called only for its effect of creating the alpha plane. Then one pixel is given a value
      // other than opaque.
      in.AlphaChannel();
      in.SetAlphaAt(1, 1, 7);
    }
    const std::int32_t i = s.AppendPage();
    ASSERT_TRUE(s.SetPageImage(i, in));
    TVlBitmap out;
    ASSERT_TRUE(s.CopyPageImage(i, out));
    EXPECT_TRUE(SameImage(in, out)) << c.w << "x" << c.h << " " << VlPixelFormatName(c.f);
    EXPECT_EQ(s.PageImageWidth(i), c.w);
    // In an ordinary store, the stored size and the original size both equal the input size.
    EXPECT_EQ(s.PageOriginalHeight(i), c.h);
  }
}

TEST(PageStore, CheckOutSharesOneImageAndReleaseWritesBack) {
  TVlPageStore s;
  TVlBitmap in;
  Fill(in, 40, 30, vl24RGB, 1);
  s.SetPageImage(s.AppendPage(), in);
  // Checking out the same page twice returns the same bitmap pointer. Each checkout is later
  // matched by one ReleasePageImage.
  TVlBitmap* a = s.CheckOutPageImage(0);
  TVlBitmap* b = s.CheckOutPageImage(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  TVlBitmap thumb;
  EXPECT_EQ(s.PageThumbnail(0, thumb), TVlThumbState::ready);
  EXPECT_EQ(s.ThumbnailCache().EntryCount(), 1);
  // Widening the canvas from 40 to 60 changes the row layout. The first release has to store the
  // new size; the asserted width of 60 shows it does.
  ASSERT_TRUE(a->ResizeCanvas(60, 30, 0, 0, 0, 255).ok());  // the layout changes
  a->RowPointer(0)[0] = 0xAB;
  s.ReleasePageImage(0);
  // Releasing the page after the edit discards its cached thumbnail, so the next one is made from
  // the edited image.
  EXPECT_EQ(s.ThumbnailCache().EntryCount(), 0);  // dropped after editing
  EXPECT_EQ(s.PageImageWidth(0), 60);
  s.ReleasePageImage(0);
  TVlBitmap out;
  ASSERT_TRUE(s.CopyPageImage(0, out));
  EXPECT_EQ(out.Width(), 60);
  EXPECT_EQ(out.RowPointer(0)[0], 0xAB);
  // A release with no checkout left is ignored, and an out-of-range index gives no bitmap to check
  // out.
  s.ReleasePageImage(0);  // unmatched release: ignored
  EXPECT_EQ(s.CheckOutPageImage(5), nullptr);
}

TEST(PageStore, CurrentPageImageIsReleasedWhenTheSelectionChanges) {
  TVlPageStore s;
  TVlBitmap in;
  Fill(in, 10, 10, vl8g, 2);
  s.SetPageImage(s.AppendPage(), in);
  s.SetPageImage(s.AppendPage(), in);
  s.SelectPage(0);
  // The current page's image is handed out for direct editing. Selecting another page is what
  // stores the edit.
  TVlBitmap* cur = s.CurrentPageImage();
  ASSERT_NE(cur, nullptr);
  cur->RowPointer(3)[3] = 0x55;
  s.SelectPage(1);  // writes the edit back
  TVlBitmap out;
  s.CopyPageImage(0, out);
  EXPECT_EQ(out.RowPointer(3)[3], 0x55);
}

TEST(VirtualImageList, LeastRecentlyUsedUnloadWritesBackOnlyWrittenEntries) {
  // At most 10 entries stay loaded. The first entry added is the first one unloaded.
  TVlVirtualImageList list("ILIST", 10);
  TVlBitmap img;
  Fill(img, 200, 300, vl24RGB, 3);
  std::vector<TVlVirtualImageList::Entry*> e;
  for (int i = 0; i < 10; ++i) e.push_back(list.Add(img, 200, 300));
  EXPECT_EQ(list.LoadedCount(), 10);
  EXPECT_EQ(list.WriteBackCount(), 0);
  // Entries that were added count as written, so unloading entry 0 to make room for the eleventh
  // writes it to the file once.
  e.push_back(list.Add(img, 200, 300));  // the eleventh
  EXPECT_EQ(list.LoadedCount(), 10);
  EXPECT_EQ(list.WriteBackCount(), 1);  // entry 0 was loaded for writing
  EXPECT_FALSE(list.IsLoaded(e[0]));
  TVlBitmap out;
  // Reading entry 0 loads it again and pushes out the oldest loaded entry, 1. Entry 1 was also
  // added, so it is written as well and the count reaches 2.
  ASSERT_TRUE(list.CopyTo(e[0], out).ok());  // reloads 0 for reading, unloads 1 (written)
  EXPECT_TRUE(SameImage(img, out));
  EXPECT_EQ(list.WriteBackCount(), 2);
  EXPECT_FALSE(list.IsLoaded(e[1]));
  // Unload everything written so entry 0 becomes the oldest read-only one.
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(list.CopyTo(e[static_cast<std::size_t>(i)], out).ok());
  const std::int64_t before = list.WriteBackCount();
  // Once the loop has read entries 1 to 10, entry 0 is pushed out unchanged. An entry that was
  // only read is unloaded without another write.
  ASSERT_TRUE(list.CopyTo(e[1], out).ok());  // pushes out entry 0, which was only read
  EXPECT_FALSE(list.IsLoaded(e[0]));
  EXPECT_EQ(list.WriteBackCount(), before);
}

TEST(VirtualImageList, FreedBlocksAreReusedFirstFitAndTheFileGrowsInSteps) {
  // At most two entries stay loaded, so further Adds move older entries out to the backing file.
  TVlVirtualImageList list("ILIST", 2);
  TVlBitmap small, big;
  Fill(small, 100, 100, vl8g, 1);  // 10,000 bytes
  Fill(big, 1000, 400, vl8g, 2);   // 400,000 bytes: above the 256 KiB growth step
  auto* a = list.Add(small, 0, 0);
  auto* b = list.Add(small, 0, 0);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(list.HasFile());
  // The file starts at kInitialSize as soon as the first entries are stored.
  EXPECT_EQ(list.FileSize(), TVlVirtualImageList::kInitialSize);
  const std::int64_t end = list.UsedEnd();
  list.Remove(a);
  EXPECT_EQ(list.FreeBlockCount(), 1u);
  // The 10,000-byte block freed by Remove(a) is reused from the start of the file (offset 0). The
  // used end stays where it was.
  auto* c = list.Add(small, 0, 0);  // takes a's block
  EXPECT_EQ(list.FreeBlockCount(), 0u);
  EXPECT_EQ(list.UsedEnd(), end);
  EXPECT_EQ(c->offset, 0);
  auto* d = list.Add(big, 0, 0);
  // The 400,000-byte request does not fit, so the growth step becomes its size plus the previous
  // 10,000-byte request.
  EXPECT_EQ(list.GrowthStep(), 400000 + 10000);  // size + the previous request
  EXPECT_GE(list.FileSize(), list.UsedEnd());
  TVlBitmap out;
  ASSERT_TRUE(list.CopyTo(d, out).ok());
  EXPECT_TRUE(SameImage(big, out));
  ASSERT_TRUE(list.CopyTo(b, out).ok());
  EXPECT_TRUE(SameImage(small, out));
  list.Remove(b);
  list.Remove(c);
  list.Remove(d);
  EXPECT_EQ(list.EntryCount(), 0);
  EXPECT_EQ(list.UsedEnd(), 0);
  // With every entry removed the used end returns to 0, and the file shrinks to one growth step.
  EXPECT_EQ(list.FileSize(), list.GrowthStep());  // reset to one growth step
}

// Colour images whose pixels are all black or white, or all gray, take one bit or one byte per
// pixel in the store and come back exactly, also after Replace changes the kind of content.
TEST(VirtualImageList, BilevelAndGrayColourImagesArePackedAndComeBackExactly) {
  // The expected sizes come from rows of 37 pixels. Bilevel: 37 bits rounded up to 64 bits gives 8
  // bytes per row. Gray: 37 bytes rounded up to 40. Colour: 111 bytes rounded up to 112.
  const std::int32_t w = 37, h = 11;  // rows that do not fill whole words
  auto make = [&](TVlBitmap& b, int kind) {
    ASSERT_TRUE(b.AllocateImage(w, h, vl24RGB).ok());
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        std::uint8_t* p = b.RowPointer(y) + 3 * x;
        // Kind 0 writes only 0 or 255. Kinds 1 and 2 write a gray ramp that wraps at 256. Kind 2
        // then flips the low bit of the last pixel's third byte, which makes the image colour.
        const std::uint8_t v = kind == 0 ? ((x * 3 + y) % 5 < 2 ? 0 : 255) : std::uint8_t(x * 7 + y * 3);
        p[0] = p[1] = v;
        p[2] = kind == 2 && x == w - 1 && y == h - 1 ? std::uint8_t(v ^ 1) : v;  // kind 2: one coloured pixel
      }
  };
  struct Case {
    const char* name;
    int kind;
    std::int64_t bytes;
  } cases[] = {
      {"black and white", 0, 8 * h},  // one bit per pixel, 32-bit rows
      {"gray", 1, 40 * h},            // one byte per pixel
      {"colour", 2, 112 * h},         // as it is
  };
  // A list that keeps only one entry loaded, so adding the second image pushes e out to the file.
  TVlVirtualImageList list("ILIST", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVlBitmap img, out;
    make(img, c.kind);
    auto* e = list.Add(img, w, h);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->usedSize, c.bytes);
    TVlBitmap other;
    Fill(other, 5, 5, vl8g, 4);
    ASSERT_NE(list.Add(other, 5, 5), nullptr);  // unloads e (maximum 1): read back from the file
    ASSERT_TRUE(list.CopyTo(e, out).ok());
    EXPECT_EQ(out.PixelFormat(), vl24RGB);
    EXPECT_TRUE(SameImage(img, out));
    // Replaced by content of every other kind, it still comes back exactly.
    for (int k = 0; k < 3; ++k) {
      TVlBitmap next;
      make(next, k);
      ASSERT_TRUE(list.Replace(e, next).ok());
      ASSERT_TRUE(list.CopyTo(e, out).ok());
      EXPECT_TRUE(SameImage(next, out)) << k;
    }
  }
}

TEST(PageStore, MemoryStaysBoundedByImageCacheSize) {
  TVlPageStore s;
  // At most 3 page images stay in memory. The other 17 of the 20 pages live only in the backing
  // file.
  s.SetImageCacheSize(3);
  TVlBitmap img;
  Fill(img, 300, 300, vl24RGB, 4);
  for (int i = 0; i < 20; ++i) s.SetPageImage(s.AppendPage(), img);
  EXPECT_LE(s.ImageList().LoadedCount(), 3);
  TVlBitmap out;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(s.CopyPageImage(i, out));
    EXPECT_TRUE(SameImage(img, out));
  }
  EXPECT_LE(s.ImageList().LoadedCount(), 3);
}

TEST(PageStore, ThumbStoresReduceImages) {
  TVlPageStore s;
  // In a thumb store every image is fitted into the 150 x 150 box before it is stored. 600 x 300
  // becomes 150 x 75, and the original width of 600 is still reported.
  s.SetStoreType(vltThumb);
  s.SetThumbSize(150, 150);
  TVlBitmap big, small;
  Fill(big, 600, 300, vl24RGB, 5);
  Fill(small, 40, 20, vl1g, 6);
  s.SetPageImage(s.AppendPage(), big);
  EXPECT_EQ(s.PageImageWidth(0), 150);
  EXPECT_EQ(s.PageImageHeight(0), 75);
  EXPECT_EQ(s.PageOriginalWidth(0), 600);
  s.SetPageImage(s.AppendPage(), small);
  // The 40 x 20 image is enlarged to fit the box. Once SetReduceSmallImages(false) is set, it is
  // stored at its own size instead.
  EXPECT_EQ(s.PageImageWidth(1), 150);  // small images are enlarged to the thumbnail size
  s.SetReduceSmallImages(false);
  s.SetPageImage(1, small);
  EXPECT_EQ(s.PageImageWidth(1), 40);
}

TEST(PageStore, ThumbStoresReduceWithTheThumbnailFilter) {
  // A 300 x 200 page into 150 x 150: what the resampler makes of it with the store's filter
  // (bilevel pages as gray), or point samples in the page's own format.
  struct Case {
    TVlPixelFormat format;
    int filter;
    TResampleFilter used;
    TVlPixelFormat stored;
  } cases[] = {
      {vl24RGB, 9, rfFastLinear, vl24RGB},
      {vl24RGB, 5, rfLanczos3, vl24RGB},
      {vl24RGB, 0, rfNone, vl24RGB},
      {vl1g, 9, rfFastLinear, vl8g},
      {vl1g, 0, rfNone, vl1g},
      {vl8g, 9, rfFastLinear, vl8g},
      {vl8p, 9, rfNone, vl8p},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.format)) + " filter " + std::to_string(c.filter));
    TVlPageStore s;
    s.SetStoreType(vltThumb);
    s.SetThumbSize(150, 150);
    s.SetThumbnailFilter(c.filter);
    TVlBitmap page, want, stored;
    Fill(page, 300, 200, c.format, 3);
    // The expected image comes straight from the resampler with the case's filter. The 1-bit cases
    // store gray when a filter applies, and keep 1 bit with filter 0.
    ASSERT_TRUE(VlResample(page, 150, 100, c.used, want).ok());
    ASSERT_TRUE(s.SetPageImage(s.AppendPage(), page));
    ASSERT_TRUE(s.CopyPageImage(0, stored));
    ASSERT_EQ(stored.PixelFormat(), c.stored);
    ASSERT_EQ(stored.Width(), 150);
    ASSERT_EQ(stored.Height(), 100);
    // Pixels are compared on a sparse grid: every 7th row and every 5th column.
    for (int y = 0; y < 100; y += 7)
      for (int x = 0; x < 150; x += 5) ASSERT_EQ(stored.PixelAsRGB(x, y), want.PixelAsRGB(x, y)) << x << "," << y;
  }
}

TEST(PageStore, ThumbnailsFitTheBoxAndAreDroppedWhenTheImageChanges) {
  TVlPageStore s;
  s.SetThumbSize(180, 180);
  TVlBitmap page;
  Fill(page, 2480, 350, vl1g, 7);
  s.SetPageImage(s.AppendPage(), page);
  TVlBitmap t;
  ASSERT_EQ(s.PageThumbnail(0, t), TVlThumbState::ready);
  EXPECT_EQ(t.Width(), 180);
  // A 2480-wide page in a 180 box is scaled by 180/2480. The height becomes 350 * 180 / 2480 =
  // 63000 / 2480, which truncates to 25.
  EXPECT_EQ(t.Height(), 350 * 180 / 2480);
  EXPECT_EQ(t.PixelFormat(), vl8g);  // bilevel pages reduce to gray
  EXPECT_EQ(s.ThumbnailCache().EntryCount(), 1);
  // Storing a new image, changing the page background and changing the thumbnail size each discard
  // the cached thumbnail.
  s.SetPageImage(0, page);
  EXPECT_EQ(s.ThumbnailCache().EntryCount(), 0);
  s.PageThumbnail(0, t);
  s.SetPageBackground(0, clBlack);
  EXPECT_EQ(s.ThumbnailCache().EntryCount(), 0);
  s.PageThumbnail(0, t);
  s.SetThumbSize(100, 100);
  EXPECT_EQ(s.ThumbnailCache().EntryCount(), 0);
  TVlBitmap tiny;
  Fill(tiny, 20, 10, vl24RGB, 8);
  s.SetPageImage(0, tiny);
  ASSERT_EQ(s.PageThumbnail(0, t), TVlThumbState::ready);
  EXPECT_EQ(t.Width(), 20);  // images smaller than the cell keep their size
  // A page that does not exist gets the state none, not failed.
  EXPECT_EQ(s.PageThumbnail(3, t), TVlThumbState::none);
}

// A page the grid shows gets its thumbnail when its image is stored, made from that image (the
// same as drawing would make); pages out of sight get none until drawn.
TEST(PageStore, PagesInSightGetTheirThumbnailWhenStored) {
  TVlPageStore s;
  s.SetThumbSize(180, 180);
  for (int i = 0; i < 4; ++i) s.AppendPage();
  // Only pages 0 and 1 count as in sight. Storing an image there makes its thumbnail at once.
  s.SetVisibleRange(0, 1);
  TVlBitmap page;
  Fill(page, 2480, 350, vl1g, 7);
  ASSERT_TRUE(s.SetPageImage(1, page));
  EXPECT_EQ(s.ThumbnailCache().EntryCount(), 1);
  ASSERT_TRUE(s.SetPageImage(3, page));
  EXPECT_EQ(s.ThumbnailCache().EntryCount(), 1);  // out of sight
  TVlBitmap eager, drawn;
  ASSERT_EQ(s.PageThumbnail(1, eager), TVlThumbState::ready);
  ASSERT_EQ(s.PageThumbnail(3, drawn), TVlThumbState::ready);  // made now, from the stored page
  // The thumbnail made at store time equals the one made later from the stored page.
  EXPECT_TRUE(SameImage(eager, drawn));
  EXPECT_EQ(s.PageOriginalWidth(1), 2480);
}

TEST(PageStore, OnDemandLoadingUsesTheLoaderOnceAndShowsAPlaceholderOnFailure) {
  TVlPageStore s;
  int calls = 0;
  // The loader counts its calls. It fails for "bad.png" and otherwise fills a 64 x 32 image with
  // its own parameters, source size and background.
  s.SetPageLoader([&](const TVlPageLoadRequest& r, TVlPageLoadResult& out) {
    ++calls;
    if (r.fileName == "bad.png") {
      out.status = TVlStatus::BadData("broken file");
      return;
    }
    Fill(out.image, 64, 32, vl24RGB, 9);
    out.params.bitsPerSample = 8;
    out.params.fileType = 8;
    out.sourceWidth = 640;
    out.sourceHeight = 320;
    out.background = clBlack;
    out.status = TVlStatus::Ok();
  });
  s.SetPageFileName(s.InsertPageNoSelect(0), "good.png");
  s.SetPageFileName(s.InsertPageNoSelect(1), "bad.png");
  EXPECT_FALSE(s.PageHasImage(0));
  TVlBitmap out;
  ASSERT_TRUE(s.CopyPageImage(0, out));
  // The second copy is served from the stored image, so the loader runs only once for page 0.
  ASSERT_TRUE(s.CopyPageImage(0, out));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out.Width(), 64);
  // The original width comes from the loader's sourceWidth (640), not from the 64-pixel image.
  EXPECT_EQ(s.PageOriginalWidth(0), 640);
  EXPECT_EQ(s.PageParams(0)->fileType, 8);
  EXPECT_EQ(s.PageBackground(0), clBlack);
  EXPECT_FALSE(s.PageLoadFailed(0));

  ASSERT_TRUE(s.CopyPageImage(1, out));  // the placeholder
  EXPECT_TRUE(s.PageLoadFailed(1));
  // The error text is the status code's name, a colon, and the loader's message.
  EXPECT_EQ(s.PageLoadError(1), "badData: broken file");
  // A failed load leaves a placeholder of thumbnail width in 24-bit RGB. Its corner is white and
  // its centre is not.
  EXPECT_EQ(out.Width(), s.ThumbWidth());
  EXPECT_EQ(out.PixelFormat(), vl24RGB);
  TVlRGB corner = out.PixelAsRGB(0, 0), centre = out.PixelAsRGB(out.Width() / 2, out.Height() / 2);
  EXPECT_EQ(corner, (TVlRGB{255, 255, 255}));
  EXPECT_FALSE(centre == corner);

  TVlBitmap wrong;
  Fill(wrong, 5, 5, vl8g, 1);
  // OnWrongImage may supply its own image for a page whose load failed. The page then holds that
  // image instead of the placeholder.
  s.OnWrongImage = [&](std::int32_t, TVlBitmap& b) { return b.AssignImage(wrong).ok(); };
  s.SetPageFileName(s.AppendPage(), "bad.png");
  ASSERT_TRUE(s.CopyPageImage(2, out));
  EXPECT_TRUE(SameImage(out, wrong));

  s.SetPageImageId(s.AppendPage(), 42);
  // A page with an image id gets its image from OnImageIDRequest. Here the id is used as the
  // width, so 42 comes back.
  s.OnImageIDRequest = [&](std::int32_t id, TVlBitmap& b) {
    Fill(b, id, 2, vl8g, 0);
    return true;
  };
  ASSERT_TRUE(s.CopyPageImage(3, out));
  EXPECT_EQ(out.Width(), 42);
}

TEST(PageStore, BackgroundLoaderRunsAtMostFiveJobsAndStoresResultsUnderTheLock) {
  TVlPageStore s;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> running{0}, peak{0}, calls{0};
  s.SetPageLoader([&](const TVlPageLoadRequest& r, TVlPageLoadResult& out) {
    // Tracks how many loaders run at the same time and the highest number seen.
    const int now = ++running;
    int p = peak.load();
    // On failure compare_exchange_weak reloads p with the current peak. The loop ends once the
    // peak is at least now or the swap succeeds.
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    ++calls;
    {
      std::unique_lock<std::mutex> l(m);
      // A loader also stops waiting when its request's abort flag is set, so cancelling does not
      // leave it blocked.
      cv.wait(l, [&] { return release || (r.abort && r.abort->load()); });
    }
    // The seed is the file name's length, for example 9 for "page1.png" and 10 for "page10.png".
    Fill(out.image, 30, 20, vl8g, static_cast<int>(r.fileName.size()));
    out.status = TVlStatus::Ok();
    --running;
  });
  std::atomic<int> ready{0};
  s.OnThumbnailReady = [&](std::int32_t) { ++ready; };
  for (int i = 0; i < 12; ++i) s.SetPageFileName(s.InsertPageNoSelect(i), "page" + std::to_string(i) + ".png");
  TVlBitmap t;
  // With the default pool, a thumbnail for a page without an image is queued and reported as
  // pending.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.PageThumbnail(i, t), TVlThumbState::pending);
  // Polls for up to 200 x 5 ms = 1 s until five loaders have started. All five then block, so a
  // sixth start would show a limit above five.
  for (int tries = 0; tries < 200 && calls.load() < 5; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(calls.load(), 5);
  // Page 11 is removed while its job is still queued, so only 11 loads ever run and 11 ready
  // notices arrive.
  s.DeletePage(11);  // still queued: dropped
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  // New jobs start only after earlier ones finished; wake waiting loaders as they come.
  for (int tries = 0; tries < 400 && calls.load() < 11; ++tries) {
    cv.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Waits for every job that is queued or running. Only after that are the peak and the counters
  // final.
  s.WaitBackgroundLoads();
  EXPECT_LE(peak.load(), 5);
  EXPECT_EQ(calls.load(), 11);
  EXPECT_EQ(ready.load(), 11);
  for (int i = 0; i < s.PageCount(); ++i) {
    EXPECT_TRUE(s.PageHasImage(i)) << i;
    EXPECT_EQ(s.PageThumbnail(i, t), TVlThumbState::ready);
  }
}

TEST(PageStore, PagesDeletedWhileTheirJobRunsAreLeftAlone) {
  // The store lives on the heap so that it can be destroyed at a chosen point with jobs still
  // pending.
  auto s = std::make_unique<TVlPageStore>();
  std::atomic<bool> go{false};
  std::atomic<int> started{0};
  s->SetPageLoader([&](const TVlPageLoadRequest& r, TVlPageLoadResult& out) {
    ++started;
    while (!go && !(r.abort && *r.abort)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Fill(out.image, 8, 8, vl8g, 0);
    out.status = TVlStatus::Ok();
  });
  for (int i = 0; i < 3; ++i) s->SetPageFileName(s->AppendPage(), "x.png");
  s->DeselectAll();
  TVlBitmap t;
  for (int i = 0; i < 3; ++i) s->PageThumbnail(i, t);
  while (started < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Page 1 is deleted while its job runs. The results for the other two pages still land on them
  // at their new indexes, 0 and 1.
  s->DeletePage(1);
  go = true;
  s->WaitBackgroundLoads();
  EXPECT_EQ(s->PageCount(), 2);
  EXPECT_TRUE(s->PageHasImage(0));
  EXPECT_TRUE(s->PageHasImage(1));
  // Destroying the store with jobs queued and running cancels them.
  for (int i = 0; i < 6; ++i) s->SetPageFileName(s->AppendPage(), "y.png");
  s->DeselectAll();
  go = false;
  // go is false, so these six jobs block until the abort flag set by destruction lets them return.
  for (int i = 2; i < 8; ++i) s->PageThumbnail(i, t);
  s.reset();
}

TEST(PageStore, DestructionWaitsABoundedTimeForJobsThatDoNotReturn) {
  // Two readers stuck in a read that ignores the abort flag (a hung network share). What they
  // share with the test outlives the store.
  struct Stuck {
    std::mutex m;
    std::condition_variable cv;
    int started = 0, done = 0, sawAbort = 0;
    bool release = false;
  };
  // Shared ownership keeps the mutex and the counters alive for the loader copies still running
  // after the store is gone.
  auto stuck = std::make_shared<Stuck>();
  auto s = std::make_unique<TVlPageStore>();
  s->SetPageLoader([stuck](const TVlPageLoadRequest& r, TVlPageLoadResult& out) {
    std::unique_lock<std::mutex> l(stuck->m);
    ++stuck->started;
    stuck->cv.notify_all();
    // Waits only for release, never for the abort flag. Whether the flag was set by then is
    // recorded in sawAbort.
    stuck->cv.wait(l, [&] { return stuck->release; });
    stuck->sawAbort += r.abort && r.abort->load();
    Fill(out.image, 8, 8, vl8g, 0);
    out.status = TVlStatus::Ok();
    ++stuck->done;
    stuck->cv.notify_all();
  });
  // Any result delivered after destruction would reach this hook and fail the test.
  s->OnThumbnailReady = [](std::int32_t) { ADD_FAILURE() << "a result reached a destroyed store"; };
  for (int i = 0; i < 2; ++i) s->SetPageFileName(s->AppendPage(), "slow.png");
  s->DeselectAll();
  TVlBitmap t;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(s->PageThumbnail(i, t), TVlThumbState::pending);
  {
    std::unique_lock<std::mutex> l(stuck->m);
    // Waits up to 10 s until both readers are blocked inside the loader.
    ASSERT_TRUE(stuck->cv.wait_for(l, std::chrono::seconds(10), [&] { return stuck->started == 2; }));
  }
  // A store that waited for its jobs without limit would only return once the watchdog lets
  // the readers go.
  std::atomic<bool> destroyed{false}, releasedByWatchdog{false};
  std::thread watchdog([&] {
    // The watchdog waits up to 300 x 100 ms = 30 s, or until destruction has returned. Either way
    // it then releases the readers.
    for (int i = 0; i < 300 && !destroyed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> l(stuck->m);
    // Set only when the store was still being destroyed after 30 s, which would mean destruction
    // waited for the jobs without limit.
    releasedByWatchdog = !destroyed && !stuck->release;
    stuck->release = true;
    stuck->cv.notify_all();
  });
  s.reset();
  destroyed = true;
  watchdog.join();
  EXPECT_FALSE(releasedByWatchdog);
  std::unique_lock<std::mutex> l(stuck->m);
  ASSERT_TRUE(stuck->cv.wait_for(l, std::chrono::seconds(10), [&] { return stuck->done == 2; }));
  // Both readers saw their abort flag set once released, so destruction did cancel the jobs.
  EXPECT_EQ(stuck->sawAbort, 2);  // the jobs were cancelled
  l.unlock();
  // The detached jobs end by dropping their loaders (the last copies of `stuck`).
  for (int i = 0; i < 1000 && stuck.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(stuck.use_count(), 1);
}

TEST(PageStore, ImmediateLoadsForTheCurrentPageAndWithoutAPool) {
  TVlPageStore s;
  // With a pool size of 0, loads run in the calling thread. PageThumbnail then returns ready or
  // failed at once, never pending.
  s.SetLoaderPoolSize(0);
  s.SetRemoveCorrupted(true);
  s.SetPageLoader([](const TVlPageLoadRequest& r, TVlPageLoadResult& out) {
    if (r.fileName == "bad") {
      out.status = TVlStatus::BadData("bad");
      return;
    }
    Fill(out.image, 8, 8, vl8g, 0);
    out.status = TVlStatus::Ok();
  });
  s.SetPageFileName(s.InsertPageNoSelect(0), "good");
  s.SetPageFileName(s.InsertPageNoSelect(1), "bad");
  int notices = 0;
  s.OnCorruptedPage = [&] { ++notices; };
  TVlBitmap t;
  EXPECT_EQ(s.PageThumbnail(0, t), TVlThumbState::ready);
  EXPECT_EQ(s.PageThumbnail(1, t), TVlThumbState::failed);
  // The corrupted-page notice fires once for the failed page. RemoveCorruptedPages then deletes it
  // and reports how many pages it removed.
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(s.RemoveCorruptedPages(), 1);
  EXPECT_EQ(s.PageCount(), 1);
  EXPECT_EQ(s.RunningLoads(), 0);
}

TEST(PageStore, LockUpdateNestsAndTheLastUnlockRefreshes) {
  TVlPageStore s;
  int refreshes = 0;
  s.OnRefresh = [&] { ++refreshes; };
  // Locks nest through a counter. Only the unlock that brings it back to zero calls OnRefresh.
  s.LockUpdate();
  s.LockUpdate();
  s.UnlockUpdate();
  EXPECT_TRUE(s.IsUpdateLocked());
  EXPECT_EQ(refreshes, 0);
  s.UnlockUpdate();
  EXPECT_FALSE(s.IsUpdateLocked());
  EXPECT_EQ(refreshes, 1);
  s.UnlockUpdate();  // unmatched: ignored
  EXPECT_EQ(refreshes, 1);
}

TEST(Thumbnail, FitAndReduce) {
  struct Case {
    std::int32_t w, h, bw, bh;
    bool enlarge;
    std::int32_t ow, oh;
  } cases[] = {{2480, 3508, 180, 180, false, 127, 180}, {3508, 2480, 180, 180, false, 180, 127},
               {100, 50, 180, 180, false, 100, 50},     {100, 50, 180, 180, true, 180, 90},
               {1, 10000, 100, 100, false, 1, 100},     {10000, 1, 100, 100, false, 100, 1}};
  for (const auto& c : cases) {
    std::int32_t ow = 0, oh = 0;
    VlFitThumbnailSize(c.w, c.h, c.bw, c.bh, c.enlarge, ow, oh);
    EXPECT_EQ(ow, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(oh, c.oh) << c.w << "x" << c.h;
  }
  // A half-black, half-white bilevel image reduces to gray averages: rfFastLinear takes the
  // white fraction of each box (columns 0..4 and 4..12 for two pixels, 0..8 for one).
  TVlBitmap bw(16, 2, vl1g), g;
  for (int y = 0; y < 2; ++y) {
    std::uint8_t* r = bw.RowPointer(y);
    // In vl1g a set bit is white, and the leftmost pixel is the highest bit, so each row is 8
    // white pixels followed by 8 black.
    r[0] = 0xFF;  // 8 white
    r[1] = 0x00;  // 8 black
  }
  ASSERT_TRUE(VlReduceImage(bw, 2, 1, 9, g).ok());
  EXPECT_EQ(g.PixelFormat(), vl8g);
  EXPECT_EQ(g.RowPointer(0)[0], 255);
  // Integer results: 255 * 4 / 9 is 113, and below 255 * 8 / 9 is 226.
  EXPECT_EQ(g.RowPointer(0)[1], 255 * 4 / 9);
  ASSERT_TRUE(VlReduceImage(bw, 1, 1, 9, g).ok());
  EXPECT_EQ(g.RowPointer(0)[0], 255 * 8 / 9);
  ASSERT_TRUE(VlReduceImage(bw, 4, 1, 12, g).ok());  // rfProjectBW keeps it 1-bit
  EXPECT_EQ(g.PixelFormat(), vl1g);
  ASSERT_TRUE(VlReduceImage(bw, 4, 1, 0, g).ok());  // plain stretch keeps vl1g
  EXPECT_EQ(g.PixelFormat(), vl1g);
  // The high nibble 1100 means output pixels 0 and 1 are white and pixels 2 and 3 black, the same
  // halves as the source.
  EXPECT_EQ(g.RowPointer(0)[0] & 0xF0, 0xC0);
}

TEST(PageStore, AddFolderPagesAddsReadableFilesInNameOrder) {
  TTempFolder dir;
  // The same three bytes are written to every file, so the choice of files goes by name rather
  // than by content. The directory named sub.png is not added either.
  for (const char* n : {"b.png", "a.PNG", "notes.txt", "scan.tif", "x.nef"}) WriteWholeFile(dir / n, {1, 2, 3});
  std::filesystem::create_directory(dir / "sub.png");
  TVlPageStore s;
  s.SetStoreType(vltThumb);
  // Four pages are added: notes.txt and the directory are left out. Each page gets its file name
  // as caption and its full path as file name, and no image is loaded yet.
  EXPECT_EQ(s.AddFolderPages(dir.Path()), 4);
  std::vector<std::string> names;
  for (int i = 0; i < s.PageCount(); ++i) {
    names.push_back(s.PageInfoText(i));
    EXPECT_EQ(s.PageFileName(i), (dir / s.PageInfoText(i)).string());
    EXPECT_FALSE(s.PageHasImage(i));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.PNG", "b.png", "scan.tif", "x.nef"}));
  TVlPageStore limited;
  // The last argument limits how many pages are added: 1 adds one, and 0 adds none.
  EXPECT_EQ(limited.AddFolderPages(dir.Path(), 1), 1);
  EXPECT_EQ(limited.AddFolderPages(dir.Path(), 0), 0);
}

TEST(PageStore, ThumbStoresAskForReducedReads) {
  TVlPageStore s;
  s.SetStoreType(vltThumb);
  s.SetThumbSize(150, 150);
  s.SetLoaderPoolSize(0);
  TVlPageLoadRequest seen;
  // The loader keeps the request it is given. The request must ask for a thumbnail read and carry
  // the store's thumbnail width.
  s.SetPageLoader([&](const TVlPageLoadRequest& r, TVlPageLoadResult& out) {
    seen = r;
    Fill(out.image, 300, 200, vl24RGB, 1);
    out.sourceWidth = 3000;
    out.sourceHeight = 2000;
    out.status = TVlStatus::Ok();
  });
  s.SetPageFileName(s.InsertPageNoSelect(0), "photo.jpg");
  TVlBitmap t;
  ASSERT_EQ(s.PageThumbnail(0, t), TVlThumbState::ready);
  EXPECT_TRUE(seen.thumbnail);
  EXPECT_EQ(seen.thumbWidth, 150);
  // The loader returns 300 x 200, which the store still fits to 150 x 100. The original width
  // comes from sourceWidth, 3000.
  EXPECT_EQ(s.PageImageWidth(0), 150);
  EXPECT_EQ(s.PageImageHeight(0), 100);
  EXPECT_EQ(s.PageOriginalWidth(0), 3000);
}

// An alpha plane taken from a mask that is not all opaque survives the store, also on an image
// that was filled with a colour first (a tiled page is painted white before its tiles arrive).
TEST(PageStore, AlphaFromAMaskSurvivesTheStoreAfterAColourFill) {
  TVlBitmap b(6, 2, vl24RGB);
  ASSERT_FALSE(b.IsEmpty());
  b.FillImage(double(clWhite));
  TVlMask m;
  ASSERT_TRUE(m.Allocate(6, 2, 8).ok());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) m.RowPointer(y)[x] = std::uint8_t(x * 40);
  m.full = false;
  b.AlphaFromMask(&m);
  EXPECT_FALSE(b.AlphaFull());
  TVlPageStore s;
  const int at = s.InsertPageNoSelect(0);
  ASSERT_TRUE(s.SetPageImage(at, b));
  TVlBitmap out;
  ASSERT_TRUE(s.CopyPageImage(at, out));
  ASSERT_TRUE(out.HasAlpha());
  EXPECT_EQ(out.AlphaAt(3, 1), 120);
}

TEST(PageStore, AlphaSetByPixelSurvivesTheStoreInMemoryAndInATemporaryFile) {
  // A page filled white (which marks its alpha as full) gets alpha pixels one by one, held
  // in memory or, with a file threshold of 0, in temporary files.
  const std::int64_t saved = TVlBitmap::DefaultFileThreshold();
  // Threshold -1 holds the pages in memory and 0 sends them to temporary files; both paths must
  // keep alpha set pixel by pixel. The saved default is restored after the loop.
  for (const std::int64_t threshold : {std::int64_t(-1), std::int64_t(0)}) {
    SCOPED_TRACE(threshold);
    TVlBitmap::DefaultFileThreshold() = threshold;
    TVlBitmap b(6, 4, vl24RGB);
    ASSERT_FALSE(b.IsEmpty());
    b.FillImage(double(clWhite));
    b.SetAlphaAt(2, 1, 77);
    b.SetAlphaAt(3, 2, 10);
    EXPECT_EQ(b.AlphaAt(2, 1), 77);
    EXPECT_EQ(b.AlphaAt(3, 2), 10);
    TVlPageStore s;
    ASSERT_TRUE(s.SetPageImage(s.InsertPageNoSelect(0), b));
    const int at = 0;
    TVlBitmap out;
    ASSERT_TRUE(s.CopyPageImage(at, out) && out.HasAlpha());
    // Pixel (0, 0) was never set, so it keeps the opaque 255 left by the white fill.
    for (const auto& [x, y, v] : {std::tuple{2, 1, 77}, {3, 2, 10}, {0, 0, 255}}) EXPECT_EQ(out.AlphaAt(x, y), v);
    // And back through a check-out that changes one more pixel.
    TVlBitmap* shared = s.CheckOutPageImage(at);
    ASSERT_NE(shared, nullptr);
    // Alpha changed through a checked-out image must survive the release and a later copy.
    shared->SetAlphaAt(5, 3, 0);
    s.ReleasePageImage(at);
    ASSERT_TRUE(s.CopyPageImage(at, out));
    EXPECT_EQ(out.AlphaAt(5, 3), 0);
    EXPECT_EQ(out.AlphaAt(2, 1), 77);
  }
  TVlBitmap::DefaultFileThreshold() = saved;
}

TEST(PageStore, ACutFileKeepsTheRowsReadBeforeItsEndAndStillCountsAsFailed) {
  TTempFolder dir;
  for (const char* name : {"cut.jpg", "cut.png"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    ASSERT_TRUE(WriteCutPicture(path, VlColor(200, 40, 40)));
    TVlPageStore s;
    s.SetPageFileName(s.InsertPageNoSelect(0), path);
    // LoadPage returns true for the cut file. The failure is reported separately, through
    // PageLoadFailed and a truncated status.
    ASSERT_TRUE(s.LoadPage(0));
    EXPECT_TRUE(s.PageLoadFailed(0));
    EXPECT_EQ(s.PageLoadStatus(0).code, TVlStatusCode::truncated) << s.PageLoadError(0);
    TVlBitmap out;
    ASSERT_TRUE(s.CopyPageImage(0, out));
    // A cut file keeps the full page size: the image is kCutPictureWidth by kCutPictureHeight, not
    // the placeholder.
    ASSERT_EQ(out.Width(), kCutPictureWidth);  // the page at full size, not the placeholder
    ASSERT_EQ(out.Height(), kCutPictureHeight);
    EXPECT_EQ(s.PageOriginalWidth(0), kCutPictureWidth);
    EXPECT_EQ(s.PageParams(0)->width, kCutPictureWidth);
    for (int y : {0, 70, 140}) {  // JPEG's colour conversion may round by a step or two
      const TVlRGB c = out.PixelAsRGB(80, y);
      EXPECT_NEAR(c.r, 200, 3) << y;
      EXPECT_NEAR(c.g, 40, 3) << y;
      EXPECT_NEAR(c.b, 40, 3) << y;
    }
    // Any later store is the caller's own image: the failure is forgotten.
    ASSERT_TRUE(s.SetPageImage(0, out));
    EXPECT_FALSE(s.PageLoadFailed(0));
    EXPECT_TRUE(s.PageLoadStatus(0).ok());
  }
}

TEST(VirtualImageList, TakenImagesKeepTheirRowsAndComeBackExactly) {
  // Images whose rows are an entry's layout are taken as they are; the others (palette,
  // alpha plane) are copied. Either way the image is left empty and every entry survives
  // being pushed out to the file and read back.
  struct Case {
    TVlPixelFormat format;
    bool alpha;
    bool taken;
  } cases[] = {
      {vl24RGB, false, true}, {vl8g, false, true}, {vl1g, false, true}, {vl8p, false, false}, {vl24RGB, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VlPixelFormatName(c.format) + std::string(c.alpha ? " with alpha" : ""));
    TVlVirtualImageList list("ILIST", 2);
    TVlBitmap img, keep;
    Fill(img, 37, 23, c.format, 5);
    if (c.alpha)
      img.SetAlphaAt(3, 4, 9);
    // A copy is made first because Take leaves img empty.
    ASSERT_TRUE(keep.AssignImage(img).ok());
    // The address of the bottom row is taken before Take. If the rows were handed over rather than
    // copied, the entry's data starts at this address.
    const std::uint8_t* rows = img.RowPointer(img.Height() - 1);
    TVlVirtualImageList::Entry* e = list.Take(img, 370, 230);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(img.IsEmpty());
    EXPECT_EQ(e->data == rows, c.taken);
    EXPECT_EQ(e->callerWidth, 370);
    TVlBitmap out;
    ASSERT_TRUE(list.CopyTo(e, out).ok());
    EXPECT_TRUE(SameImage(keep, out));
    TVlBitmap other;
    Fill(other, 8, 8, vl8g, 1);
    (void)list.Add(other, 8, 8);
    (void)list.Add(other, 8, 8);  // the taken entry goes out to the file
    EXPECT_FALSE(list.IsLoaded(e));
    ASSERT_TRUE(list.CopyTo(e, out).ok());
    EXPECT_TRUE(SameImage(keep, out));
  }
}

TEST(PageStore, TakePageImageStoresWithoutACopyAndReducesInThumbStores) {
  TVlPageStore s;
  TVlBitmap img, keep;
  Fill(img, 300, 200, vl24RGB, 2);
  ASSERT_TRUE(keep.AssignImage(img).ok());
  const int at = s.InsertPageNoSelect(0);
  // TakePageImage empties the source bitmap. The page still reports the source's original width,
  // 300.
  ASSERT_TRUE(s.TakePageImage(at, img));
  EXPECT_TRUE(img.IsEmpty());
  EXPECT_EQ(s.PageOriginalWidth(at), 300);
  TVlBitmap out;
  ASSERT_TRUE(s.CopyPageImage(at, out));
  EXPECT_TRUE(SameImage(keep, out));

  TVlPageStore thumbs;
  thumbs.SetStoreType(vltThumb);
  ASSERT_TRUE(img.AssignImage(keep).ok());
  const int t = thumbs.InsertPageNoSelect(0);
  ASSERT_TRUE(thumbs.TakePageImage(t, img));
  EXPECT_TRUE(img.IsEmpty());
  // A thumb store fits the taken image to its thumbnail width but keeps 300 as the original width.
  EXPECT_EQ(thumbs.PageImageWidth(t), thumbs.ThumbWidth());
  EXPECT_EQ(thumbs.PageOriginalWidth(t), 300);
}
