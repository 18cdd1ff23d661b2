// LoadFile, Open and Insert with real multi-page TIFF files (written by our TIFF writer).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "app/shell/shell.h"
#include "app/shell/status.h"
#include "cut_picture.h"
#include "imaging/io/codecs.h"
#include "imaging/io/vlio.h"
#include "imaging/io/vlmio.h"
#include "shell_test_support.h"
#include "test_paths.h"

namespace {

// A TIFF file with one bilevel page per width (height 16), so pages are told apart by width.
void WriteTiff(const std::filesystem::path& path, const std::vector<int>& widths) {
  TVlPageStore s;
  for (int w : widths) {
    const int at = s.InsertPageNoSelect(s.PageCount());
    TVlBitmap b(w, 16, vl1g);
    ASSERT_FALSE(b.IsEmpty());
    b.FillImage(1);
    b.FillArea(0, 0, w / 2, 3, 0);
    ASSERT_TRUE(s.SetPageImage(at, b));
    s.PageParams(at)->bitsPerSample = 1;
    s.PageParams(at)->samplesPerPixel = 1;
  }
  s.MIO().SaveAllToFile(path.string());
  ASSERT_FALSE(s.MIO().aborting) << DescribeStatus(s.MIO().LastFailure());
}

class LoadingTest : public ::testing::Test {
 protected:
  TTempFolder dir{"loading"};
  TScriptedPrompter prompter;
  TRecordingHost host;
  TVlShell shell{prompter, host, dir / "vellumo.ini"};

  void SetUp() override { shell.Startup(); }
  std::string File(const std::string& name, const std::vector<int>& widths) {
    const auto p = dir / name;
    WriteTiff(p, widths);
    return p.string();
  }
  std::vector<int> Widths() {
    std::vector<int> w;
    for (int i = 0; i < shell.Store().PageCount(); ++i) w.push_back(shell.Store().PageImageWidth(i));
    return w;
  }
};

}  // namespace

TEST_F(LoadingTest, TwoFilesAtStartTheSecondLandsInFrontOfTheFirst) {
  const std::string a = File("a.tif", {10, 11}), b = File("b.tif", {20, 21, 22});
  ASSERT_TRUE(shell.LoadFile(a));
  EXPECT_EQ(shell.Store().SelectedPage(), 0);  // page 0 became current and was shown
  EXPECT_EQ(shell.ShownPage(), 0);
  EXPECT_EQ(shell.View().image.Width(), 10);
  ASSERT_TRUE(shell.LoadFile(b));
  EXPECT_EQ(Widths(), (std::vector<int>{20, 21, 22, 10, 11}));
  EXPECT_EQ(shell.Store().SelectedPage(), 0);  // the index, not the page, stays current
  EXPECT_EQ(shell.ShownPage(), 3);             // the view still shows the first file's page 0
  EXPECT_EQ(shell.DocumentPath(), a);
  ASSERT_EQ(shell.History().Size(), 1u);
  EXPECT_EQ(shell.History().Entries()[0].path, a);
  EXPECT_EQ(host.busyDepth, 0);
  EXPECT_EQ(host.beginBusy, 2);
  // The colour text of a loaded bilevel page.
  EXPECT_EQ(shell.Status().imageInfo, "20 x 16 x 2");
  EXPECT_EQ(shell.Status().pagePosition, " 1/5 ");
}

TEST_F(LoadingTest, InsertPositions) {
  const std::string doc = File("doc.tif", {10, 11, 12, 13, 14});
  const std::string x = File("x.tif", {30, 31}), y = File("y.tif", {40});
  ASSERT_TRUE(shell.LoadFile(doc));

  // No current page: appended at the end.
  shell.Store().DeselectAll();
  prompter.openAnswers.push_back({y});
  shell.InsertFiles();
  EXPECT_EQ(Widths(), (std::vector<int>{10, 11, 12, 13, 14, 40}));

  // Page 3 current: the file's pages start at index 3, the former page 3 follows them; and of
  // two files inserted in one go, the second's pages come first.
  shell.Store().SelectPage(3);
  prompter.openAnswers.push_back({x, y});
  shell.InsertFiles();
  EXPECT_EQ(Widths(), (std::vector<int>{10, 11, 12, 40, 30, 31, 13, 14, 40}));
  EXPECT_EQ(shell.Store().SelectedPage(), 3);
  EXPECT_EQ(shell.ShownPage(), 3);  // Insert ends by showing the current index
  EXPECT_EQ(shell.View().image.Width(), 40);
  EXPECT_EQ(shell.DocumentPath(), doc);
}

// A file that cannot be read, whatever its name says, gets an error box naming it and saying
// why in Chinese; the pages in the list, the document, the title and the recent files stay as
// they were — through LoadFile (arguments, Insert, drops) and through Open, Reopen and a recent
// file, which replace the list only with something readable.
TEST_F(LoadingTest, AFileThatCannotBeReadIsReportedAndLeavesEverythingAsItWas) {
  const std::string doc = File("doc.tif", {10, 11});
  const auto write = [&](const char* name, const std::string& bytes) {
    const auto p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  };
  std::string pdf;
  {
    TVlBitmap b(20, 10, vl8g);
    ASSERT_FALSE(b.IsEmpty());
    b.FillImage(128);
    TVlIO io;
    io.SetTargetBitmap(&b);
    pdf = (dir / "written.pdf").string();
    io.SaveImageFile(pdf);
    ASSERT_FALSE(io.aborting);
  }
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {(dir / "missing.tif").string(), "文件不存在或无法读取。"},
      {write("empty.tif", ""), "文件已损坏，或者不是它的扩展名所表示的图像格式。"},
      {write("text.tif", "This is a text file, not a TIFF file.\n"),
       "文件已损坏，或者不是它的扩展名所表示的图像格式。"},
      {write("text.jpg", "This is a text file, not a JPEG file.\n"),
       "文件已损坏，或者不是它的扩展名所表示的图像格式。"},
      {pdf, "不支持此文件类型。"},
  };
  ASSERT_TRUE(shell.LoadFile(doc));
  const std::vector<int> pages = Widths();
  const THistoryTime start = HistoryTimeNow() + 1000;
  THistoryTime when = start;
  for (const Case& c : cases) {
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(c.path + (way == 0 ? " LoadFile" : way == 1 ? " Open" : " recent file"));
      // An entry made before the file went bad (the list keeps image types only).
      if (way == 2) {
        if (!shell.History().AddToHistory(c.path, when + 1))
          continue;
        ++when;
      }
      prompter.messages.clear();
      prompter.answers.push_back(TModalResult::mrOK);
      if (way == 0) {
        EXPECT_FALSE(shell.LoadFile(c.path));
      } else if (way == 1) {
        prompter.openAnswers.push_back({c.path});
        shell.OpenDocument();
      } else {
        (void)shell.RecentMenuEntries();  // sorts the list as the menu shows it
        const auto& entries = shell.History().Entries();
        const auto at = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.path == c.path; });
        ASSERT_NE(at, entries.end());
        shell.OpenRecent(static_cast<std::int32_t>(at - entries.begin()));
      }
      ASSERT_EQ(prompter.messages.size(), 1u);
      EXPECT_EQ(prompter.messages[0].kind, TMsgKind::error);
      EXPECT_EQ(prompter.messages[0].buttons, mbOK);
      EXPECT_EQ(prompter.messages[0].text, "无法打开文件：\n" + c.path + "\n" + c.reason);
      EXPECT_EQ(Widths(), pages);
      EXPECT_EQ(shell.DocumentPath(), doc);
      EXPECT_EQ(shell.Status().title, "Vellumo - doc.tif");
      EXPECT_EQ(shell.settings.lastOpen, doc);
      EXPECT_EQ(host.busyDepth, 0);
    }
  }
  // Nothing was recorded beyond the document and the entries made here.
  EXPECT_EQ(shell.History().Size(), 1u + static_cast<std::size_t>(when - start));
  // Reopen of a document that became unreadable (the PDF the program wrote last).
  shell.SetDocumentPath(pdf);
  prompter.messages.clear();
  prompter.answers.push_back(TModalResult::mrOK);
  shell.Reopen();
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(Widths(), pages);
  EXPECT_EQ(shell.DocumentPath(), pdf);
}

TEST_F(LoadingTest, UnreadablePagesBecomePlaceholdersAndAreNamedOnceAfterTheLoad) {
  // A damaged middle page, a bad directory in the middle and first, and a file cut inside its
  // last directory.
  struct Case {
    const char* fixture;
    const char* pages;  // as the message lists them
  } cases[] = {
      {"damaged-middle-page.tif", "第 2 页"},
      {"bad-directory-middle-page.tif", "第 2 页"},
      {"bad-directory-first-page.tif", "第 1 页"},
      {"cut-last-directory.tif", "第 3 页"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    TVlShell window{prompter, host, dir / "vellumo.ini"};
    window.Startup();
    prompter.messages.clear();
    prompter.answers = {TModalResult::mrOK};
    const std::string path = FixturePath(std::string("tiff/") + c.fixture).string();
    ASSERT_TRUE(window.LoadFile(path));
    EXPECT_EQ(window.Store().PageCount(), 3);  // the readable pages and the placeholder
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::warning);
    EXPECT_NE(prompter.messages[0].text.find(path), std::string::npos);
    EXPECT_NE(prompter.messages[0].text.find(c.pages), std::string::npos) << prompter.messages[0].text;
  }
}

TEST_F(LoadingTest, ACutSingleImageShowsTheRowsReadAndIsNamedOnce) {
  const auto write = [&](const char* name) {
    const std::string path = (dir / name).string();
    EXPECT_TRUE(WriteCutPicture(path, VlColor(30, 160, 90)));
    return path;
  };
  const std::string doc = File("doc.tif", {10, 11});
  for (const char* name : {"cut.jpg", "cut.png"}) {
    const std::string path = write(name);
    for (const bool insert : {false, true}) {
      SCOPED_TRACE(std::string(name) + (insert ? " inserted into a document" : " opened"));
      TVlShell window{prompter, host, dir / "vellumo.ini"};
      window.Startup();
      if (insert)
        ASSERT_TRUE(window.LoadFile(doc));
      prompter.messages.clear();
      prompter.answers = {TModalResult::mrOK};
      ASSERT_TRUE(window.LoadFile(path));
      ASSERT_EQ(window.Store().PageCount(), insert ? 3 : 1);
      // The new page stands in front of the current one: index 0 either way.
      EXPECT_EQ(window.Store().PageImageWidth(0), kCutPictureWidth);  // the page itself, not a "?" placeholder
      EXPECT_EQ(window.Store().PageImageHeight(0), kCutPictureHeight);
      if (!insert) {
        EXPECT_EQ(window.View().image.Width(), kCutPictureWidth);
        const TVlRGB c = window.View().image.PixelAsRGB(200, 100);  // a row read before the cut
        EXPECT_NEAR(c.g, 160, 3);
        EXPECT_EQ(window.DocumentPath(), path);
      }
      ASSERT_EQ(prompter.messages.size(), 1u);
      EXPECT_EQ(prompter.messages[0].kind, TMsgKind::warning);
      EXPECT_EQ(prompter.messages[0].text, "文件数据不完整，页面只显示了文件结束之前读出的部分。\n文件名　：" + path);
      EXPECT_EQ(host.busyDepth, 0);
    }
  }
  // A whole file of the same kind says nothing.
  TVlShell window{prompter, host, dir / "vellumo.ini"};
  window.Startup();
  prompter.messages.clear();
  TVlBitmap b(20, 10, vl24RGB);
  ASSERT_FALSE(b.IsEmpty());
  b.FillImage(0.0);
  TVlIO io;
  io.SetTargetBitmap(&b);
  io.SaveImageFile((dir / "whole.png").string());
  ASSERT_TRUE(window.LoadFile((dir / "whole.png").string()));
  EXPECT_TRUE(prompter.messages.empty());
  EXPECT_EQ(window.View().image.Width(), 20);

  // Damaged pixel data behind a sound header: the page holds the question mark and the user
  // hears why, once.
  const std::string damaged = (dir / "damaged.png").string();
  std::filesystem::copy_file(dir / "whole.png", damaged);
  {
    // The compressed data's own header, right after the chunk type "IDAT", made invalid.
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto at = bytes.find("IDAT");
    ASSERT_NE(at, std::string::npos);
    f.clear();
    f.seekp(static_cast<std::streamoff>(at + 4));
    f.write("\x55\xAA", 2);
  }
  TVlShell other{prompter, host, dir / "vellumo.ini"};
  other.Startup();
  prompter.answers = {TModalResult::mrOK};
  ASSERT_TRUE(other.LoadFile(damaged));
  EXPECT_TRUE(other.Store().PageLoadFailed(0));
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].kind, TMsgKind::warning);
  EXPECT_EQ(prompter.messages[0].text, "无法读取文件中的图像，已用问号页代替。\n文件名　：" + damaged + "\n" +
                                           ReadFailureText(other.Store().PageLoadStatus(0)));
}

TEST_F(LoadingTest, PageCountsComeFromAParametersOnlyRead) {
  const std::string four = File("four.tif", {8, 9, 10, 11});
  EXPECT_EQ(shell.readImageCount(four), 4);
  EXPECT_EQ(shell.readImageCount((dir / "none.tif").string()), 0);
  const auto sample = FixturePath().parent_path().parent_path() / "samples" / "sample.tif";
  if (std::filesystem::exists(sample)) {
    EXPECT_EQ(shell.readImageCount(sample.string()), 4);
  }
}

TEST_F(LoadingTest, FiveHundredPagesLoadWithoutAQuestionFiveHundredAndOneAsk) {
  std::vector<int> widths(500, 8);
  const std::string p500 = File("p500.tif", widths);
  widths.push_back(9);
  const std::string p501 = File("p501.tif", widths);
  ASSERT_TRUE(shell.LoadFile(p500));
  EXPECT_TRUE(prompter.messages.empty());
  EXPECT_EQ(shell.Store().PageCount(), 500);
  EXPECT_EQ(shell.Status().pagePosition, " 1/500 ");
  prompter.answers.push_back(TModalResult::mrNo);
  EXPECT_FALSE(shell.LoadFile(p501));
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_NE(prompter.messages[0].text.find("页面数量：501"), std::string::npos);
  EXPECT_EQ(shell.Store().PageCount(), 500);
  // Declined through Open: the list, the title and the status bar still describe what is shown.
  prompter.answers.push_back(TModalResult::mrNo);
  prompter.openAnswers.push_back({p501});
  shell.OpenDocument();
  EXPECT_EQ(shell.Store().PageCount(), 500);
  EXPECT_EQ(shell.Status().title, "Vellumo - p500.tif");
  EXPECT_EQ(shell.Status().pagePosition, " 1/500 ");
  // Progress went up to 100 while loading.
  ASSERT_FALSE(host.progress.empty());
  EXPECT_EQ(host.progress.back(), 100);
}

TEST_F(LoadingTest, SampleDocumentLoadsWithThumbnails) {
  const auto sample = FixturePath().parent_path().parent_path() / "samples" / "sample.tif";
  if (!std::filesystem::exists(sample))
    GTEST_SKIP() << sample << " missing";
  ASSERT_TRUE(shell.LoadFile(sample.string()));
  ASSERT_EQ(shell.Store().PageCount(), 4);
  const std::vector<std::string> colours = {"2", "2", "256", "24b"};
  for (int i = 0; i < 4; ++i) {
    shell.Store().SelectPage(i);
    EXPECT_EQ(shell.Status().imageInfo.substr(shell.Status().imageInfo.rfind(' ') + 1), colours[i]) << i;
    TVlBitmap thumb;
    EXPECT_EQ(shell.Store().PageThumbnail(i, thumb), TVlThumbState::ready) << i;
    EXPECT_LE(std::max(thumb.Width(), thumb.Height()), 180) << i;
  }
  EXPECT_EQ(shell.Store().PageOriginalWidth(0), 1240);
}

// A window paints while a page loads: its progress handler runs the event loop, which paints
// the page list, which asks the store for thumbnails and for the page being read. Nothing may
// start a second read of that page inside the first (each would report progress and paint
// again, without end), and the page must arrive whole.
namespace {
class TRepaintingHost : public TRecordingHost {
 public:
  TVlShell* shell = nullptr;
  bool painting = false;
  int paints = 0;
  void ShowProgress(int percent) override {
    TRecordingHost::ShowProgress(percent);
    // As the window does: work that a paint started runs no event loop of its own.
    if (!shell || painting)
      return;
    painting = true;
    ++paints;
    TVlPageStore& s = shell->Store();
    for (int i = 0; i < s.PageCount(); ++i) {
      TVlBitmap thumb;
      (void)s.PageThumbnail(i, thumb);
    }
    painting = false;
  }
};
}  // namespace

TEST(LoadingReentryTest, LargePhotosLoadWhileTheProgressHandlerPaints) {
  TTempFolder dir{"reentry"};
  std::vector<std::string> files;
  for (const char* name : {"photo.jpg", "photo.png"}) {
    TVlBitmap b(1600, 1000, vl24RGB);
    ASSERT_FALSE(b.IsEmpty());
    for (int y = 0; y < b.Height(); ++y) {
      std::uint8_t* row = b.RowPointer(y);
      for (int x = 0; x < b.Width(); ++x) {
        row[3 * x] = static_cast<std::uint8_t>(x);
        row[3 * x + 1] = static_cast<std::uint8_t>(y);
        row[3 * x + 2] = static_cast<std::uint8_t>(x + y);
      }
    }
    TVlIO io;
    io.SetTargetBitmap(&b);
    io.SaveImageFile((dir / name).string());
    ASSERT_FALSE(io.aborting) << name;
    files.push_back((dir / name).string());
  }
  TScriptedPrompter prompter;
  TRepaintingHost host;
  TVlShell shell{prompter, host, dir / "vellumo.ini"};
  // Reads of one file inside a read of the same file are counted.
  std::map<std::string, int> reading;
  int nested = 0;
  shell.Store().SetPageLoader([&, inner = VlDefaultPageLoader()](const TVlPageLoadRequest& r, TVlPageLoadResult& out) {
    if (reading[r.fileName]++ > 0)
      ++nested;
    inner(r, out);
    --reading[r.fileName];
  });
  host.shell = &shell;
  shell.Startup();
  for (const std::string& f : files) ASSERT_TRUE(shell.LoadFile(f)) << f;
  shell.ShowPage(1);
  ASSERT_EQ(shell.Store().PageCount(), 2);
  EXPECT_GT(host.paints, 0);  // the handler did paint during the reads
  EXPECT_EQ(nested, 0) << "a read of a page started inside a read of it";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(shell.Store().PageImageWidth(i), 1600) << i;
    TVlBitmap thumb;
    EXPECT_EQ(shell.Store().PageThumbnail(i, thumb), TVlThumbState::ready) << i;
  }
  EXPECT_EQ(shell.View().image.Width(), 1600);
  EXPECT_EQ(host.busyDepth, 0);
}
