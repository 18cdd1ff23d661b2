// TVlMIO: the TIFF page loop (insertion point, records, resolution, progress, a reader failing
// midway), on-demand pages and their names, the save loops with their writer modes and progress,
// failing writers, PDF output, downloads into the store and acquisition.
#include "imaging/io/vlmio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "imaging/formats/png.h"
#include "imaging/io/codecs.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/http.h"
#include "imaging/io/pagestore.h"
#include "test_paths.h"
#include "test_streams.h"

namespace {

// Always 24-bit, written with a default record; seed shifts every byte, so files made with
// different seeds differ.
std::vector<std::uint8_t> MakePNG(std::int32_t w, std::int32_t h, int seed) {
  TVlBitmap img(w, h, vl24RGB);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < img.RowLength(); ++i) img.RowPointer(y)[i] = static_cast<std::uint8_t>(i * 3 + y * 5 + seed);
  TIOParamsVals p;
  TVlMemoryStream out;
  ProgressRecord pr;
  EXPECT_TRUE(WritePNG(out, img, p, pr, nullptr).ok());
  return {out.Data(), out.Data() + out.Size()};
}

// Appends n pages that are 10+i wide and 10 high, with gray level 10*i and info text "p<i>". The
// tests use these widths and texts to see where pages moved.
void AddPages(TVlPageStore& s, int n) {
  for (int i = 0; i < n; ++i) {
    TVlBitmap b(10 + i, 10, vl8g);
    b.FillImage(i * 10);
    // Inserting at PageCount appends; NoSelect leaves the current page alone.
    const std::int32_t k = s.InsertPageNoSelect(s.PageCount());
    s.SetPageImage(k, b);
    s.SetPageInfoText(k, "p" + std::to_string(i));
  }
}

// A TIFF with one 8-row gray page per width, page k filled with the level 40 k, at `dpi`.
std::vector<std::uint8_t> MakeTIFF(const std::vector<std::int32_t>& widths, std::int32_t dpi) {
  // A single stream holds every page.
  TVlMemoryStream s;
  for (std::size_t k = 0; k < widths.size(); ++k) {
    TVlBitmap img(widths[k], 8, vl8g);
    // Level 40*k: page 0 is 0, page 1 is 40, page 2 is 80.
    img.FillImage(static_cast<int>(40 * k));
    TIOParamsVals p;
    p.SetDpiX(dpi);
    p.SetDpiY(dpi);
    p.SetImageIndex(static_cast<std::int32_t>(k));
    ProgressRecord pr;
    // Rewinds before each page. The second argument is true for every page after the first, so the
    // page is added to the TIFF already in the stream rather than starting a new one.
    s.Seek(0);
    EXPECT_TRUE(VlWriteTIFFPage(s, k > 0, img, p, pr).ok());
  }
  return {s.Data(), s.Data() + s.Size()};
}

// The whole-list events of the store's runs in the order they came, separated by spaces:
// "p<percent>", "refresh" and "finish".
struct RunLog {
  std::string events;
  // Merges the MIO's progress and finish events and the store's refresh into one string, so the
  // tests can check their order; for example, "p0 p33 p66 refresh p100 finish" for three pages.
  explicit RunLog(TVlPageStore& s) {
    s.MIO().OnProgress = [this](TVlMIO*, int p) { Add("p" + std::to_string(p)); };
    s.MIO().OnFinishWork = [this](TVlMIO*) { Add("finish"); };
    s.OnRefresh = [this] { Add("refresh"); };
  }
  // A copy would leave the lambdas pointing at the original object.
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  // Joins the events with single spaces, with none before the first.
  void Add(const std::string& e) { events += (events.empty() ? "" : " ") + e; }
};

// One page-writer call as SaveAllToFile makes it. record holds the address, so the test can check
// that the writer received the page's own record.
struct WriterCall {
  bool insert;
  TIOParamsVals* record;
  std::int32_t imageIndex;
  std::int32_t width;
};

// Hands over the whole body at once and reports its full size once. The result of progress is
// ignored, so the transfer cannot be stopped midway.
class FakeFetcher : public TVlHttpFetcher {
 public:
  std::vector<std::uint8_t> body;
  std::string contentType;
  TVlStatus Get(const TVlHttpRequest&, TVlHttpResponse& resp,
                const std::function<bool(std::int64_t, std::int64_t)>& progress) override {
    resp.status = 200;
    resp.contentType = contentType;
    resp.body = body;
    progress(static_cast<std::int64_t>(body.size()), static_cast<std::int64_t>(body.size()));
    return TVlStatus::Ok();
  }
};

}  // namespace

TEST(TVlMIO, TiffPagesGoToTheInsertionPointWithTheirOwnRecords) {
  // Progress is 100*k/n for page k before that page is read, then comes refresh, then 100 and
  // finish: three pages give 0, 33, 66 and two pages give 0, 50.
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::int32_t> widths;
    std::int32_t dpi;   // stated in the file
    std::int32_t want;  // resolution of every page afterwards
    int before;         // pages already in the store
    int selected;       // the current page (the insertion point), -1 none
    const char* events;
  } cases[] = {
      {"3 pages into an empty store", "doc.tif", {11, 12, 13}, 200, 200, 0, -1, "p0 p33 p66 refresh p100 finish"},
      {"upper-case extension", "DOC.TIF", {11, 12}, 150, 150, 0, -1, "p0 p50 refresh p100 finish"},
      {"resolution 0: the default", "zero.tiff", {11}, 0, 300, 0, -1, "p0 refresh p100 finish"},
      {"resolution 1: the default", "one.fax", {11}, 1, 300, 0, -1, "p0 refresh p100 finish"},
      {"2 pages while page 1 of 4 is current", "two.tif", {11, 12}, 200, 200, 4, 1, "p0 p50 refresh p100 finish"},
  };
  TTempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(dir / c.file, MakeTIFF(c.widths, c.dpi));
    TVlPageStore s;
    AddPages(s, c.before);
    if (c.selected >= 0)
      s.SelectPage(c.selected);
    RunLog log(s);
    s.MIO().LoadAllFromFile((dir / c.file).string());
    ASSERT_FALSE(s.MIO().aborting) << DescribeStatus(s.MIO().LastFailure());
    const auto n = static_cast<std::int32_t>(c.widths.size());
    // New pages go in front of the selected page, or at the end when none is selected.
    const std::int32_t at = c.selected >= 0 ? c.selected : c.before;
    EXPECT_EQ(s.PageCount(), c.before + n);
    // One record per page, kept in step with the page list.
    EXPECT_EQ(s.MIO().ParamsCount(), s.PageCount());
    EXPECT_EQ(s.SelectedPage(), c.selected);  // not shifted
    EXPECT_EQ(log.events, c.events);
    for (std::int32_t k = 0; k < n; ++k) {
      const std::int32_t i = at + k;
      const TIOParamsVals* r = s.PageParams(i);
      EXPECT_TRUE(s.PageHasImage(i));
      EXPECT_EQ(s.PageImageWidth(i), c.widths[static_cast<std::size_t>(k)]) << "page " << k;
      EXPECT_EQ(r->imageIndex, i) << "page " << k;  // the page's position, not the source image
      EXPECT_EQ(r->fileType, vlftTIFF);
      // The TIFF pages are decoded at once and keep no file name in their records.
      EXPECT_EQ(r->fileName, "");
      EXPECT_EQ(r->dpiX, c.want);
      EXPECT_EQ(r->dpiY, c.want);
      // Every loaded page gets a delay time of 100.
      EXPECT_EQ(s.PageDelayTime(i), 100);
    }
    // The pages that were at the insertion point and after it follow the new ones.
    for (int j = at; j < c.before; ++j) {
      // Each old page j has moved up by n.
      EXPECT_EQ(s.PageInfoText(j + n), "p" + std::to_string(j));
    }
  }
}

TEST(TVlMIO, AReaderFailingMidwayCostsOnlyItsPage) {
  struct Case {
    const char* name;
    std::function<TVlStatus(ProgressRecord&)> fail;  // what the reader does on page 1
    const char* reason;
  } cases[] = {
      {"failed status", [](ProgressRecord& pr) { return pr.Fail(TVlStatus::BadData("broken strip")); }, "broken strip"},
      {"exception", [](ProgressRecord&) -> TVlStatus { throw std::runtime_error("codec bug"); }, "the reader failed"},
      {"out of memory", [](ProgressRecord&) -> TVlStatus { throw std::bad_alloc(); },
       "out of memory while reading a page"},
  };
  TTempFolder dir;
  WriteWholeFile(dir / "doc.tif", MakeTIFF({11, 12, 13}, 200));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TVlPageStore s;
    // Two pages with page 1 selected: the new pages go in at index 1, and the old page "p1" ends
    // up at index 4.
    AddPages(s, 2);
    s.SelectPage(1);
    RunLog log(s);
    std::vector<std::int32_t> read;
    // Replaces the reader the loop uses. It still decodes every page, so the widths come out
    // right, and then substitutes the case's failure for page 1.
    s.MIO().tiffPageReader = [&](TVlStream& st, TVlBitmap& img, TIOParamsVals& r, ProgressRecord& pr,
                                 std::unique_ptr<TVlMask>& alpha, std::int32_t& pages) {
      read.push_back(r.tiffImageIndex);
      TVlStatus status = VlReadTIFFPage(st, &img, r, pr, false, alpha, pages);
      return r.tiffImageIndex == 1 ? c.fail(pr) : status;  // page 1 is decoded, then fails
    };
    s.MIO().LoadAllFromFile((dir / "doc.tif").string());
    EXPECT_TRUE(s.MIO().aborting);
    EXPECT_STREQ(s.MIO().LastFailure().reason, c.reason);
    EXPECT_EQ(read, (std::vector<std::int32_t>{0, 1, 2}));  // the loop goes on past the failing page
    EXPECT_EQ(s.PageCount(), 5);                            // pages 0 and 2, and a placeholder for page 1
    EXPECT_EQ(s.MIO().ParamsCount(), 5);
    // The file's page 0 lands at index 1 (11 wide) and its page 2 at index 3 (13 wide); the
    // placeholder sits at index 2.
    EXPECT_EQ(s.PageImageWidth(1), 11);
    EXPECT_EQ(s.PageImageWidth(3), 13);
    EXPECT_EQ(s.PageInfoText(4), "p1");
    ASSERT_EQ(s.MIO().PageFailures().size(), 1u);
    EXPECT_EQ(s.MIO().PageFailures()[0].page, 1);
    // page is the file's image number; index is the position in the store.
    EXPECT_EQ(s.MIO().PageFailures()[0].index, 2);
    EXPECT_STREQ(s.MIO().PageFailures()[0].status.reason, c.reason);
    // The placeholder: a colour page in the page's proportions, marked in red at its corner.
    TVlBitmap mark;
    ASSERT_TRUE(s.CopyPageImage(2, mark));
    EXPECT_EQ(mark.PixelFormat(), vl24RGB);
    EXPECT_EQ(s.PageParams(2)->fileType, vlftTIFF);
    // middle is sampled a quarter of the way across at mid height, away from the marked corner;
    // gray there means equal r and g.
    const TVlRGB corner = mark.PixelAsRGB(0, 0), middle = mark.PixelAsRGB(mark.Width() / 4, mark.Height() / 2);
    EXPECT_GT(corner.r, 150);
    EXPECT_LT(corner.g, 100);
    EXPECT_EQ(middle.r, middle.g);
    EXPECT_EQ(s.SelectedPage(), 1);
    // A failure must not leave the store update-locked.
    EXPECT_FALSE(s.IsUpdateLocked());
    // The same sequence as a clean load: the failing page does not change the events.
    EXPECT_EQ(log.events, "p0 p33 p66 refresh p100 finish");
  }
}

TEST(TVlMIO, TheUsersCancelStillEndsTheLoad) {
  TTempFolder dir;
  WriteWholeFile(dir / "doc.tif", MakeTIFF({11, 12, 13}, 200));
  TVlPageStore s;
  s.MIO().tiffPageReader = [&](TVlStream& st, TVlBitmap& img, TIOParamsVals& r, ProgressRecord& pr,
                               std::unique_ptr<TVlMask>& alpha, std::int32_t& pages) {
    TVlStatus status = VlReadTIFFPage(st, &img, r, pr, false, alpha, pages);
    // An Aborted status from the reader counts as the user's cancel.
    return r.tiffImageIndex == 1 ? pr.Fail(TVlStatus::Aborted()) : status;
  };
  s.MIO().LoadAllFromFile((dir / "doc.tif").string());
  EXPECT_TRUE(s.MIO().aborting);
  // Only page 0 is kept. A cancel stops the loop, unlike a failing page, and records no page
  // failure.
  EXPECT_EQ(s.PageCount(), 1);
  EXPECT_TRUE(s.MIO().PageFailures().empty());
}

TEST(TVlMIO, DamagedAndCutDocumentsKeepEveryReadablePage) {
  struct Case {
    const char* fixture;
    std::int32_t bad;  // the page that cannot be read
    TVlStatusCode code;
    const char* reason;
  } cases[] = {
      {"damaged-middle-page.tif", 1, TVlStatusCode::badData, "Unsupported marker type 0xb9"},
      {"cut-last-directory.tif", 2, TVlStatusCode::truncated, "the file ends inside the directory of this page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    TVlPageStore s;
    // Each fixture holds three 30-wide pages, one of which cannot be read.
    s.MIO().LoadAllFromFile(FixturePath(std::string("tiff/") + c.fixture).string());
    EXPECT_TRUE(s.MIO().aborting);
    ASSERT_EQ(s.PageCount(), 3);
    ASSERT_EQ(s.MIO().PageFailures().size(), 1u);
    EXPECT_EQ(s.MIO().PageFailures()[0].page, c.bad);
    EXPECT_EQ(s.MIO().PageFailures()[0].status.code, c.code);
    EXPECT_STREQ(s.MIO().PageFailures()[0].status.reason, c.reason);
    // The expected green level of each page; -1 marks the damaged middle page, which the loop
    // below skips.
    const int levels[3] = {50, c.bad == 1 ? -1 : 120, 200};
    for (std::int32_t i = 0; i < 3; ++i) {
      TVlBitmap page;
      // Copying succeeds even for the bad page, which holds a placeholder.
      ASSERT_TRUE(s.CopyPageImage(i, page));
      if (i == c.bad)
        continue;
      EXPECT_EQ(page.Width(), 30);
      EXPECT_EQ(page.PixelAsRGB(3, 3).g, levels[i]) << "page " << i;
    }
  }
}

TEST(TVlMIO, PageNamesWithDoubleColonsKeepTheFrameApart) {
  TTempFolder dir;
  const std::string tiff = (dir / "scan::2.tif").string();  // "::2" is part of the name
  const std::string png = (dir / "a::1.png").string();
  WriteWholeFile(tiff, MakeTIFF({11, 12, 13}, 200));
  WriteWholeFile(png, MakePNG(9, 4, 1));
  TVlPageStore s;
  s.MIO().LoadAllFromFile(png);  // a single image: one page that loads on demand
  ASSERT_FALSE(s.MIO().aborting) << DescribeStatus(s.MIO().LastFailure());
  s.SetPageFileName(s.AppendPage(), tiff);     // the file's own image
  s.SetPageFileName(s.AppendPage(), tiff, 2);  // frame 2 of it
  s.DeselectAll();
  struct Case {
    std::string name;
    std::int32_t frame;
    TVlThumbState first;  // frames load at once, other pages in the background
    std::int32_t width;
  } cases[] = {
      {png, -1, TVlThumbState::pending, 9},
      {tiff, -1, TVlThumbState::pending, 11},
      {tiff, 2, TVlThumbState::ready, 13},
  };
  for (std::int32_t i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(s.PageFileName(i), c.name);
    EXPECT_EQ(s.PageFrame(i), c.frame);
    TVlBitmap t;
    // The first request returns pending for whole-file pages, which load in the background, and
    // ready at once for a frame page.
    EXPECT_EQ(s.PageThumbnail(i, t), c.first);
    s.WaitBackgroundLoads();
    // After the wait, every thumbnail must be ready; PageLoadError explains a failure.
    ASSERT_EQ(s.PageThumbnail(i, t), TVlThumbState::ready) << s.PageLoadError(i);
    EXPECT_EQ(s.PageImageWidth(i), c.width);
    // The names come back unchanged: "::2" and "::1" are not taken as frame suffixes.
    EXPECT_EQ(s.PageFileName(i), c.name);
  }
}

TEST(TVlMIO, SingleImageFilesBecomeOnDemandPagesAtTheInsertionPoint) {
  TTempFolder dir;
  WriteWholeFile(dir / "a.png", MakePNG(11, 7, 1));
  WriteWholeFile(dir / "b.PNG", MakePNG(13, 5, 2));
  TVlPageStore s;
  AddPages(s, 4);
  s.SelectPage(1);
  std::vector<int> progress;
  int finished = 0;
  s.MIO().OnProgress = [&](TVlMIO*, int p) { progress.push_back(p); };
  s.MIO().OnFinishWork = [&](TVlMIO*) { ++finished; };
  // The name is padded with spaces, yet PageFileName(2) returns it without them: the spaces are
  // trimmed.
  s.MIO().LoadAllFromFile("  " + (dir / "a.png").string() + " ");
  ASSERT_FALSE(s.MIO().aborting) << DescribeStatus(s.MIO().LastFailure());
  // An upper-case .PNG also becomes a single on-demand page.
  s.MIO().LoadAllFromFile((dir / "b.PNG").string());
  // Four old pages and two new ones.
  EXPECT_EQ(s.PageCount(), 6);
  EXPECT_EQ(s.SelectedPage(), 1);  // not shifted
  // Each later file lands in front of the one before it.
  EXPECT_EQ(s.PageFileName(1), (dir / "b.PNG").string());
  EXPECT_EQ(s.PageFileName(2), (dir / "a.png").string());
  EXPECT_EQ(s.PageInfoText(3), "p1");
  // The page holds only its file name until the image is asked for.
  EXPECT_FALSE(s.PageHasImage(2));
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(progress.back(), 100);
  TVlBitmap page;
  // Copying loads the image on demand from the file: 11 wide.
  ASSERT_TRUE(s.CopyPageImage(2, page));
  EXPECT_EQ(page.Width(), 11);
  EXPECT_EQ(s.PageParams(2)->fileType, vlftPNG);
  // A record exists for each of the six pages.
  EXPECT_EQ(s.MIO().ParamsCount(), 6);

  // Without a current page, pages are appended.
  TVlPageStore t;
  AddPages(t, 2);
  t.MIO().LoadAllFromFile((dir / "a.png").string());
  // Index 2 is right after the two existing pages.
  EXPECT_EQ(t.PageFileName(2), (dir / "a.png").string());
}

TEST(TVlMIO, NamesThatLoadNothing) {
  TTempFolder dir;
  WriteWholeFile(dir / "notes.txt", {'h', 'i'});
  TVlPageStore s;
  int finished = 0;
  s.MIO().OnFinishWork = [&](TVlMIO*) { ++finished; };
  // A blank name sets the abort flag but fires no finish event.
  s.MIO().LoadAllFromFile("   ");
  EXPECT_TRUE(s.MIO().aborting);
  EXPECT_EQ(finished, 0);  // a blank name does nothing else
  // A text file aborts with a single finish event.
  s.MIO().LoadAllFromFile((dir / "notes.txt").string());
  EXPECT_TRUE(s.MIO().aborting);
  EXPECT_EQ(finished, 1);
  // A video name aborts too and adds no page.
  s.MIO().LoadAllFromFile((dir / "clip.avi").string());
  EXPECT_TRUE(s.MIO().aborting);
  EXPECT_EQ(s.PageCount(), 0);
  // A missing file throws instead of setting the abort flag.
  EXPECT_THROW(s.MIO().LoadAllFromFile((dir / "missing.tif").string()), TVlFileError);
}

TEST(TVlMIO, SaveAllToFileCallsTheWriterOncePerPageInItsMode) {
  TTempFolder dir;
  TVlPageStore s;
  AddPages(s, 3);
  std::vector<WriterCall> calls;
  std::vector<int> progress;
  int finished = 0;
  TVlMIO& m = s.MIO();
  m.OnProgress = [&](TVlMIO*, int p) { progress.push_back(p); };
  m.OnFinishWork = [&](TVlMIO*) { ++finished; };
  // Records each call and writes a marker, so the file has content.
  m.tiffPageWriter = [&](TVlStream& st, bool insert, TVlBitmap& img, TIOParamsVals& r, ProgressRecord&) {
    calls.push_back({insert, &r, r.imageIndex, img.Width()});
    (void)st.WriteString(insert ? "+page" : "first");
    return TVlStatus::Ok();
  };
  // The upper-case .TIF extension still selects the TIFF page writer.
  const auto target = dir / "doc.TIF";
  m.SaveAllToFile(target.string());
  ASSERT_FALSE(m.aborting) << DescribeStatus(m.LastFailure());
  ASSERT_EQ(calls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // insert is false only for the first page.
    EXPECT_EQ(calls[static_cast<std::size_t>(i)].insert, i > 0);
    // The same address: the writer gets the store's own record for the page.
    EXPECT_EQ(calls[static_cast<std::size_t>(i)].record, s.PageParams(i));
    EXPECT_EQ(calls[static_cast<std::size_t>(i)].imageIndex, i);
    EXPECT_EQ(calls[static_cast<std::size_t>(i)].width, 10 + i);
  }
  // One step per page before it is written, then 100.
  EXPECT_EQ(progress, (std::vector<int>{0, 33, 66, 100}));
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(std::filesystem::exists(target));

  // A writer failing on the second page: the previous file stays, no temporary file is left.
  const auto before = ReadWholeFile(target);
  calls.clear();
  m.tiffPageWriter = [&](TVlStream& st, bool insert, TVlBitmap& img, TIOParamsVals& r, ProgressRecord& pr) {
    calls.push_back({insert, &r, r.imageIndex, img.Width()});
    (void)st.WriteString("junk");
    // Fails on the second call, the first one with insert set.
    return insert ? pr.Fail(TVlStatus::IoError("disk full")) : TVlStatus::Ok();
  };
  m.SaveAllToFile(target.string());
  EXPECT_TRUE(m.aborting);
  EXPECT_EQ(calls.size(), 2u);  // the loop stops after the failing page
  EXPECT_EQ(ReadWholeFile(target), before);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"doc.TIF"}));
  // A writer that throws is a failure too.
  m.tiffPageWriter = [](TVlStream&, bool, TVlBitmap&, TIOParamsVals&, ProgressRecord&) -> TVlStatus {
    throw std::runtime_error("boom");
  };
  m.SaveAllToFile((dir / "other.tif").string());
  EXPECT_TRUE(m.aborting);
  // Only the earlier file remains: the throwing save left neither other.tif nor a temporary file.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"doc.TIF"}));
}

TEST(TVlMIO, ExtensionsWithoutAMultiPageWriter) {
  TTempFolder dir;
  TVlPageStore s;
  AddPages(s, 2);
  int finished = 0;
  s.MIO().OnFinishWork = [&](TVlMIO*) { ++finished; };
  // .bmp returns silently: no file and no finish event.
  s.MIO().SaveAllToFile((dir / "pages.bmp").string());
  EXPECT_TRUE(dir.Names().empty());
  EXPECT_EQ(finished, 0);
  // An empty name sets the abort flag.
  s.MIO().SaveAllToFile("");
  EXPECT_TRUE(s.MIO().aborting);
  // .gif is refused with "unsupported", and nothing is written.
  s.MIO().SaveAllToFile((dir / "pages.gif").string());
  EXPECT_TRUE(s.MIO().aborting);
  EXPECT_STREQ(s.MIO().LastFailure().reason, "unsupported");
  EXPECT_TRUE(dir.Names().empty());
}

TEST(TVlMIO, PdfOutput) {
  TTempFolder dir;
  TVlPageStore empty;
  WriteWholeFile(dir / "empty.pdf", {'o', 'l', 'd'});
  // With no pages, the old file is emptied and the call succeeds.
  empty.MIO().SaveAllToPDF((dir / "empty.pdf").string());
  EXPECT_FALSE(empty.MIO().aborting);
  EXPECT_TRUE(ReadWholeFile(dir / "empty.pdf").empty());  // an empty file, no document

  TVlPageStore s;
  AddPages(s, 3);
  // SaveAllToFile with a .pdf name reaches the PDF writer.
  s.MIO().SaveAllToFile((dir / "doc.pdf").string());
  ASSERT_FALSE(s.MIO().aborting) << DescribeStatus(s.MIO().LastFailure());
  const auto bytes = ReadWholeFile(dir / "doc.pdf");
  const std::string text(bytes.begin(), bytes.end());
  // rfind at position 0 checks that the text starts with "%PDF-".
  EXPECT_EQ(text.rfind("%PDF-", 0), 0u);
  // "/Count 3" shows a page tree with three pages.
  EXPECT_NE(text.find("/Count 3"), std::string::npos);
  // A page whose paper size is invalid makes the save fail and leaves no file.
  s.PageParams(1)->pdfPaperWidth = 0;
  s.MIO().SaveAllToPDF((dir / "bad.pdf").string());
  EXPECT_TRUE(s.MIO().aborting);
  // No partial file is left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.pdf"));
}

TEST(TVlMIO, DownloadedImagesAreDecodedAtOnce) {
  auto f = std::make_shared<FakeFetcher>();
  // Installed globally; the test removes it near the end.
  VlInstallHttpFetcher(f);
  TVlPageStore s;
  AddPages(s, 1);
  f->body = MakePNG(21, 9, 3);
  f->contentType = "image/png";
  // The URL has no extension, so the PNG is recognised by its content.
  s.MIO().LoadAllFromFile("http://example.invalid/scan");
  ASSERT_FALSE(s.MIO().aborting) << DescribeStatus(s.MIO().LastFailure());
  ASSERT_EQ(s.PageCount(), 2);
  EXPECT_TRUE(s.PageHasImage(1));  // nothing depends on a deleted temporary file
  EXPECT_EQ(s.PageImageWidth(1), 21);
  EXPECT_EQ(s.PageParams(1)->fileType, vlftPNG);
  // Content nobody recognises, with a content type that must not choose a file name.
  f->body.assign(200, 0x11);
  f->contentType = "image/../../x";
  s.MIO().LoadAllFromFile("http://example.invalid/scan2");
  EXPECT_TRUE(s.MIO().aborting);
  // The refused download added no page.
  EXPECT_EQ(s.PageCount(), 2);
  VlInstallHttpFetcher(nullptr);
  // Without a fetcher, the download aborts.
  s.MIO().LoadAllFromFile("http://example.invalid/scan3");
  EXPECT_TRUE(s.MIO().aborting);
}

TEST(TVlMIO, DownloadsOfContentOnlyItsTypeNamesGoThroughATemporaryFile) {
  // An external type no content test recognises: two bytes of size, then one gray level. Its
  // reader notes the name it was given.
  auto seen = std::make_shared<std::string>();
  FileTypeRecord r;
  r.id = 902;
  r.name = "size and level";
  r.extensions = "VLX";
  // Held by shared_ptr, so the reader copy kept by the registry writes values that the test can
  // read.
  auto mode = std::make_shared<unsigned>(0);
  r.reader = [seen, mode](TVlStream& st, TVlBitmap& b, TIOParamsVals& p, bool, ProgressRecord& pr) {
    *seen = p.fileName;
    struct stat info {};
    // lstat does not follow a symbolic link, so a mode is recorded only for a regular file.
    if (::lstat(p.fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      *mode = info.st_mode & 0777;
    std::uint8_t h[3];
    // The first three bytes are width, height and level. A short read or a failed allocation fails
    // the read as truncated.
    if (!st.ReadExact(h, 3) || !b.AllocateImage(h[0], h[1], vl8g)) {
      (void)pr.Fail(TVlStatus::Truncated("short"));
      return;
    }
    b.FillImage(h[2]);
    p.width = h[0];
    p.height = h[1];
  };
  RegisterFileType(r);
  auto f = std::make_shared<FakeFetcher>();
  VlInstallHttpFetcher(f);
  TVlPageStore s;
  // A 6x4 page filled with 77.
  f->body = {6, 4, 77};
  // The subtype "vlx" names the registered VLX type, so the data goes through a temporary file
  // with that extension.
  f->contentType = "image/vlx";
  s.MIO().LoadAllFromFile("http://example.invalid/level");
  EXPECT_FALSE(s.MIO().aborting) << DescribeStatus(s.MIO().LastFailure());
  ASSERT_EQ(s.PageCount(), 1);
  EXPECT_TRUE(s.PageHasImage(0));  // decoded before the temporary file went
  EXPECT_EQ(s.PageImageWidth(0), 6);
  // The page's record keeps no name of the temporary file.
  EXPECT_EQ(s.PageParams(0)->fileName, "");
  const std::filesystem::path temp(*seen);
  EXPECT_EQ(temp.extension(), ".vlx");
  // The temporary name starts with "vltemp-".
  EXPECT_EQ(temp.filename().string().rfind("vltemp-", 0), 0u) << temp;
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(*mode, 0600u);  // a new regular file, for its owner only (the folder may be shared)
  // The same content under a type that names no reader is refused, and nothing is written.
  seen->clear();
  // "x-level" names no registered type, so the reader is never called and no file is written.
  f->contentType = "image/x-level";
  s.MIO().LoadAllFromFile("http://example.invalid/level");
  EXPECT_TRUE(s.MIO().aborting);
  EXPECT_STREQ(s.MIO().LastFailure().reason, "downloaded data of unknown type");
  EXPECT_EQ(*seen, "");
  EXPECT_EQ(s.PageCount(), 1);
  VlInstallHttpFetcher(nullptr);
  UnregisterFileType(902);
}

TEST(TVlMIO, DownloadsEndAtTheTimeLimit) {
  // One fetcher keeps reporting progress (the core stops it), one ignores it and is late.
  class SlowFetcher : public TVlHttpFetcher {
   public:
    bool reports = true;
    TVlStatus Get(const TVlHttpRequest&, TVlHttpResponse& resp,
                  const std::function<bool(std::int64_t, std::int64_t)>& progress) override {
      resp.status = 200;
      resp.contentType = "image/png";
      resp.body = MakePNG(5, 5, 1);
      // Forty sleeps of 10 ms, about 400 ms in all, well past the 100 ms limit.
      for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // When reports is true, the core returns false once the limit has passed. When it is
        // false, the fetcher runs to the end and returns Ok, late.
        if (reports && !progress(i, 40))
          return TVlStatus::Aborted();
      }
      return TVlStatus::Ok();
    }
  };
  auto f = std::make_shared<SlowFetcher>();
  VlInstallHttpFetcher(f);
  for (bool reports : {true, false}) {
    SCOPED_TRACE(reports ? "stopped by the core" : "late");
    f->reports = reports;
    TVlPageStore s;
    RunLog log(s);
    s.MIO().httpTimeoutMs = 100;
    s.MIO().LoadAllFromFile("http://example.invalid/slow.png");
    EXPECT_TRUE(s.MIO().aborting);
    // Both ways end with the same reason.
    EXPECT_STREQ(s.MIO().LastFailure().reason, "download took longer than the time limit");
    EXPECT_EQ(s.PageCount(), 0);
    // The last logged event is finish.
    EXPECT_EQ(log.events.substr(log.events.rfind(' ') + 1), "finish");
  }
  VlInstallHttpFetcher(nullptr);
}

TEST(TVlMIO, AcquiredImagesGoToTheAcquirePosition) {
  TVlPageStore s;
  AddPages(s, 2);
  TVlMIO& m = s.MIO();
  m.acquirePosition = 7;  // clamped to the page count
  TVlBitmap scan(5, 5, vl1g);
  // Position 7 is clamped to 2, the page count; the image goes to index 2, and acquirePosition
  // moves past it to 3.
  EXPECT_EQ(m.AcquireImage(scan), 2);
  EXPECT_EQ(m.acquirePosition, 3);
  EXPECT_EQ(s.PageDelayTime(2), 100);
  m.OnAcquireBitmap = [](TVlBitmap&) { return true; };
  // When the handler returns true, AcquireImage returns -1 and the page count stays at 3.
  EXPECT_EQ(m.AcquireImage(scan), -1);
  EXPECT_EQ(s.PageCount(), 3);
}

// ".dcx": every page, in page-list order, in one container of PCX pages; a record's
// dcxImageIndex does not reorder them.
TEST(TVlMIO, DcxOutputHoldsEveryPageInOrder) {
  TTempFolder dir;
  TVlPageStore s;
  AddPages(s, 3);
  // Every record says 0; the output order must still follow the page list.
  for (std::int32_t i = 0; i < 3; ++i) s.PageParams(i)->dcxImageIndex = 0;
  int finished = 0;
  s.MIO().OnFinishWork = [&](TVlMIO*) { ++finished; };
  s.MIO().SaveAllToFile((dir / "pages.dcx").string());
  ASSERT_FALSE(s.MIO().aborting);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"pages.dcx"}));
  const std::vector<std::uint8_t> d = ReadWholeFile(dir / "pages.dcx");
  // Reads a little-endian 32-bit value. d.at throws when out of range, so a short file fails the
  // test instead of reading past the end.
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(d.at(at) | d.at(at + 1) << 8 | d.at(at + 2) << 16 | std::uint32_t(d.at(at + 3)) << 24);
  };
  // The first four bytes must equal the container's signature.
  ASSERT_EQ(u32(0), 0x3ADE68B1u);
  std::vector<std::uint32_t> widths;
  // After the signature comes a list of 32-bit page offsets that ends with 0.
  for (std::size_t k = 4; u32(k) != 0; k += 4) {
    const std::uint32_t off = u32(k);
    // Each offset points to a PCX header, whose first byte is 10.
    ASSERT_EQ(d.at(off), 10);  // a PCX header
    // Bytes 8-9 of the header hold the last x coordinate, so the width is that value plus 1; a
    // 12-wide page stores 11.
    widths.push_back((d.at(off + 8) | d.at(off + 9) << 8) + 1u);
  }
  std::vector<std::uint32_t> expected;
  for (std::int32_t i = 0; i < 3; ++i) expected.push_back(std::uint32_t(s.PageImageWidth(i)));
  EXPECT_EQ(widths, expected);
}
