// Commands that work through many pages: the page progress they report, the user's cancel
// between pages (every page done or untouched, the undo state of the last page done, a message
// with the count), and the view repainted once at the end rather than per page. Driven through
// the shell with a host that asks to stop when a given page is announced.
#include "app/shell/page_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/shell/edit_commands.h"
#include "app/shell/save_export.h"
#include "app/shell/shell.h"
#include "imaging/io/vlmio.h"
#include "proc/proc_test_util.h"
#include "shell_test_support.h"

namespace {

using proctest::SamePixels;

class PageLoopTest : public ::testing::Test {
 protected:
  TTempFolder dir{"pageloop"};
  TScriptedPrompter prompter;
  TRecordingHost host;
  std::unique_ptr<TVlShell> shell;
  std::vector<std::unique_ptr<TVlBitmap>> originals;

  void SetUp() override {
    shell = std::make_unique<TVlShell>(prompter, host, dir / "vellumo.ini");
    shell->Startup();
  }
  TVlPageStore& Store() { return shell->Store(); }

  // `n` bilevel pages of different sizes (so that a turn shows in the size), all selected.
  void AddPages(int n) {
    for (int i = 0; i < n; ++i) {
      TVlBitmap b;
      proctest::MakeImage(b, 40 + i, 24, vl1g, 7u + static_cast<unsigned>(i));
      const int at = Store().InsertPageNoSelect(Store().PageCount());
      ASSERT_TRUE(Store().SetPageImage(at, b));
      originals.push_back(std::make_unique<TVlBitmap>());
      ASSERT_TRUE(originals.back()->AssignImage(b).ok());
    }
    Store().SelectAllPages();
  }
  bool Untouched(int index) {
    TVlBitmap page;
    return Store().CopyPageImage(index, page) && SamePixels(page, *originals[static_cast<std::size_t>(index)]);
  }
  void ExpectBusyPaired() {
    EXPECT_EQ(host.busyDepth, 0);
    EXPECT_EQ(host.beginBusy, host.endBusy);
  }
};

}  // namespace

TEST_F(PageLoopTest, EditingReportsEveryPageAndRepaintsTheViewOnceAtTheEnd) {
  AddPages(8);
  const int viewBefore = host.viewChanged;
  shell->RunPageOperation(poRotateLeft);
  std::vector<std::pair<int, int>> expected;
  for (int n = 0; n <= 8; ++n) expected.emplace_back(n, 8);
  EXPECT_EQ(host.pageProgress, expected);
  // Eight small pages take far less than the repaint interval: only the final repaint.
  EXPECT_LT(host.viewChanged - viewBefore, 8);
  EXPECT_GE(host.viewChanged - viewBefore, 1);
  EXPECT_TRUE(host.progress.empty());  // no percent progress of the single pages
  EXPECT_EQ(shell->ShownPage(), 7);
  EXPECT_EQ(shell->View().image.Width(), 24);  // the last page, turned
  EXPECT_EQ(shell->Proc().UndoDepth(), 1);
  EXPECT_TRUE(prompter.messages.empty());
  ExpectBusyPaired();
}

TEST_F(PageLoopTest, CancelStopsBetweenPagesAndKeepsTheLastPagesUndo) {
  struct Case {
    const char* name;
    std::function<void(TVlShell&, TScriptedPrompter&)> run;
  } cases[] = {
      {"tagged operation", [](TVlShell& s, TScriptedPrompter&) { s.RunPageOperation(poNegative); }},
      {"resize",
       [](TVlShell& s, TScriptedPrompter& p) {
         p.resizeAnswers.push_back(TResizeSettings{0, 20, 5, 0});
         s.ResizePages();
       }},
      {"deskew",
       [](TVlShell& s, TScriptedPrompter& p) {
         p.correctAnswers.push_back(TScriptedPrompter::CorrectAnswer{{5.0, 1}, false});
         s.CorrectPages();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    originals.clear();
    shell.reset();
    host = TRecordingHost();
    prompter.messages.clear();
    SetUp();
    AddPages(5);
    host.cancelAtPage = 3;  // asked while page 3 is announced: pages 1 and 2 are done
    prompter.answers.push_back(TModalResult::mrOK);
    c.run(*shell, prompter);
    ExpectBusyPaired();
    // (Deskew straightens a page in gray: its undo gives the gray page back, so only the pages
    // it never reached are compared.)
    const bool deskew = std::string(c.name) == "deskew";
    if (!deskew) {
      EXPECT_FALSE(Untouched(0));
      EXPECT_FALSE(Untouched(1));
    }
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(Untouched(i)) << i;
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::information);
    EXPECT_EQ(prompter.messages[0].text, CancelledPagesText(2, 5));
    EXPECT_EQ(prompter.messages[0].text, "已取消：已处理 2 / 5 页，其余页面未作改动。");
    // The view shows the last page done, whose edit can still be undone.
    EXPECT_EQ(shell->ShownPage(), 1);
    if (!deskew) {
      ASSERT_EQ(shell->Proc().UndoDepth(), 1);
      shell->Undo();
      EXPECT_TRUE(Untouched(1));
      EXPECT_FALSE(Untouched(0));
    }
  }
}

TEST_F(PageLoopTest, CancelBeforeTheFirstPageChangesNothing) {
  AddPages(3);
  host.cancelAtPage = 1;
  prompter.answers.push_back(TModalResult::mrOK);
  shell->RunPageOperation(poRotateRight);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Untouched(i)) << i;
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, CancelledPagesText(0, 3));
  EXPECT_EQ(shell->Proc().UndoDepth(), 0);
  ExpectBusyPaired();
}

TEST_F(PageLoopTest, CancelledSaveAsLeavesTheTargetAndRecordsNothing) {
  AddPages(4);
  const auto target = dir / "out.tif";
  prompter.saveAnswers.push_back({true, target.string(), sfTIFF});
  host.cancelAtPage = 3;
  prompter.answers.push_back(TModalResult::mrOK);
  SaveAs(*shell);
  ExpectBusyPaired();
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(shell->DocumentPath().empty());
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].kind, TMsgKind::information);
  EXPECT_EQ(prompter.messages[0].text, "已取消保存：已写入 2 / 4 页，文件未保存。");
  const std::vector<std::pair<int, int>> announced{{0, 4}, {1, 4}, {2, 4}, {3, 4}};
  EXPECT_EQ(host.pageProgress, announced);

  // Without a cancel the same save writes every page and reports each.
  host.cancelAtPage = 0;
  host.pageProgress.clear();
  prompter.saveAnswers.push_back({true, target.string(), sfTIFF});
  SaveAs(*shell);
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(shell->DocumentPath(), target.string());
  EXPECT_EQ(host.pageProgress.back(), std::make_pair(4, 4));
  EXPECT_EQ(prompter.messages.size(), 1u);
}

TEST_F(PageLoopTest, CancelledExportKeepsTheFilesWrittenAndSaysHowMany) {
  AddPages(4);
  prompter.saveAnswers.push_back({true, (dir / "scan.png").string(), efPNG});
  host.cancelAtPage = 3;
  prompter.answers.push_back(TModalResult::mrOK);
  ExportPages(*shell);
  ExpectBusyPaired();
  EXPECT_TRUE(std::filesystem::exists(dir / "scan_0001.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "scan_0002.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "scan_0003.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "scan_0004.png"));
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "已取消：已导出 2 / 4 页。");
  EXPECT_EQ(shell->ShownPage(), 1);
}

TEST_F(PageLoopTest, ACancelDuringAnInsertOfSeveralFilesStopsTheWholeInsert) {
  AddPages(3);
  const auto first = dir / "first.tif", second = dir / "second.tif";
  Store().MIO().SaveAllToFile(first.string());
  Store().MIO().SaveAllToFile(second.string());
  Store().ClearPages();

  host.cancelAtPage = 2;
  prompter.openAnswers.push_back({first.string(), second.string()});
  prompter.answers.push_back(TModalResult::mrOK);
  shell->InsertFiles();
  EXPECT_EQ(Store().PageCount(), 1);  // the first page of the first file, nothing of the second
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "已取消：已载入 1 / 3 页。");
  ExpectBusyPaired();
}

TEST_F(PageLoopTest, LoadingCountsPagesAndACancelKeepsThePagesReadWithoutTakingTheFile) {
  AddPages(5);
  const auto file = dir / "five.tif";
  Store().MIO().SaveAllToFile(file.string());
  ASSERT_FALSE(Store().MIO().aborting);
  Store().ClearPages();

  host.pageProgress.clear();
  host.cancelAtPage = 3;
  prompter.answers.push_back(TModalResult::mrOK);
  EXPECT_TRUE(shell->LoadFile(file.string()));
  ExpectBusyPaired();
  EXPECT_EQ(Store().PageCount(), 2);
  EXPECT_TRUE(shell->DocumentPath().empty());  // not the whole file: not the document
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "已取消：已载入 2 / 5 页。");
  EXPECT_EQ(shell->ShownPage(), 0);

  // Uninterrupted, every page is announced and the file becomes the document.
  Store().ClearPages();
  host.cancelAtPage = 0;
  host.pageProgress.clear();
  EXPECT_TRUE(shell->LoadFile(file.string()));
  EXPECT_EQ(Store().PageCount(), 5);
  EXPECT_EQ(shell->DocumentPath(), file.string());
  EXPECT_EQ(host.pageProgress.front(), std::make_pair(0, 5));
  EXPECT_EQ(host.pageProgress.back(), std::make_pair(5, 5));
  EXPECT_EQ(prompter.messages.size(), 1u);
}
