// The page editing commands over the selected pages (tagged operations, resize, deskew),
// driven without any window; the dialogs are answered by the scripted prompter.
#include "app/shell/edit_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "app/shell/ini.h"
#include "app/shell/shell.h"
#include "proc/proc_test_util.h"
#include "shell_test_support.h"

namespace {

using proctest::SamePixels;

// A host that can fail (the n-th call of ProcessEvents, one per shown page, throws) and that
// lets a test watch every status refresh.
class TFailingHost : public TRecordingHost {
 public:
  int failAt = -1;
  int processEvents = 0;
  std::function<void()> onRefresh;
  std::function<void(int number)> onPage;
  void ShowPageProgress(std::int32_t number, std::int32_t total) override {
    TRecordingHost::ShowPageProgress(number, total);
    if (onPage)
      onPage(number);
  }
  void RefreshStatus() override {
    TRecordingHost::RefreshStatus();
    if (onRefresh)
      onRefresh();
  }
  void ProcessEvents() override {
    if (++processEvents == failAt)
      throw std::runtime_error("the page could not be read");
  }
};

class EditTest : public ::testing::Test {
 protected:
  TTempFolder dir{"edit"};
  TScriptedPrompter prompter;
  TFailingHost host;
  std::unique_ptr<TVlShell> shell = NewShell();

  std::unique_ptr<TVlShell> NewShell() {
    auto s = std::make_unique<TVlShell>(prompter, host, dir / "vellumo.ini");
    s->Startup();
    return s;
  }
  TVlPageStore& Store() { return shell->Store(); }

  void AddPage(TVlBitmap& image) {
    const int at = Store().InsertPageNoSelect(Store().PageCount());
    ASSERT_TRUE(Store().SetPageImage(at, image));
  }
  // A page of random pixels (seeded by its index).
  void AddRandomPage(int w, int h, TVlPixelFormat format = vl24RGB) {
    TVlBitmap b;
    proctest::MakeImage(b, w, h, format, 100u + static_cast<unsigned>(Store().PageCount()));
    AddPage(b);
  }
  void Select(std::initializer_list<int> pages) {
    Store().DeselectAll();
    Store().SetMultiSelectionMode(true);
    for (int p : pages) Store().SelectPage(p);
    Store().SetMultiSelectionMode(false);
  }
  void Page(int index, TVlBitmap& out) { EXPECT_TRUE(Store().CopyPageImage(index, out)); }
  std::pair<int, int> PageSize(int index) { return {Store().PageImageWidth(index), Store().PageImageHeight(index)}; }
  TVlIniFile Ini() { return TVlIniFile(dir / "vellumo.ini"); }
  void ExpectBusyPaired() {
    EXPECT_EQ(host.busyDepth, 0);
    EXPECT_EQ(host.beginBusy, host.endBusy);
  }
};

}  // namespace

TEST_F(EditTest, EachTagRunsItsOperationOnEverySelectedPage) {
  struct Case {
    int tag;
    std::function<void(TVlProc&)> expected;  // what the page must look like afterwards
  } cases[] = {
      {0, [](TVlProc&) {}},
      {1, [](TVlProc& p) { p.Rotate(true, -1, 90); }},
      {2, [](TVlProc& p) { p.Rotate(true, -1, 180); }},
      {3, [](TVlProc& p) { p.Rotate(true, -1, -90); }},
      {4, [](TVlProc& p) { p.Flip(1); }},
      {5, [](TVlProc& p) { p.Flip(0); }},
      {6, [](TVlProc& p) { p.Negative(); }},
      {7, [](TVlProc& p) { p.AutoContrast(); }},
      {8, [](TVlProc& p) { p.AutoSharp(68, 0.035); }},
      {9, [](TVlProc& p) { p.TrimBorders(6); }},
      {10, [](TVlProc& p) { p.WhiteBalance_AutoWhite(); }},
      {11, [](TVlProc& p) { p.ConvertToBW_FloyedSteinberg(); }},
      {12, [](TVlProc& p) { p.ConvertToGray(); }},
      {13, [](TVlProc&) {}},  // any other tag: no operation
      {-1, [](TVlProc&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("tag " + std::to_string(c.tag));
    shell->EmptyAll();
    AddRandomPage(13, 9);
    AddRandomPage(9, 13, vl1g);
    TVlBitmap before[2];
    Page(0, before[0]);
    Page(1, before[1]);
    Store().DeselectAll();  // nothing selected: every page
    shell->RunPageOperation(c.tag);
    for (int i = 0; i < 2; ++i) {
      TVlSimpleView ref;
      ref.background = shell->View().background;
      ASSERT_TRUE(ref.image.AssignImage(before[i]).ok());
      TVlProc proc(&ref);
      c.expected(proc);
      TVlBitmap page;
      Page(i, page);
      EXPECT_TRUE(SamePixels(page, ref.image)) << "page " << i;
    }
    ExpectBusyPaired();
  }
  EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(EditTest, PagesAreEditedInSelectionOrderAndOnlyTheLastCanBeUndone) {
  for (int i = 0; i < 3; ++i) AddRandomPage(10 + i, 8);
  Select({2, 0, 1});
  // The page shown when the next one begins is the one just done.
  std::vector<int> shown;
  host.onPage = [&](int number) {
    if (number > 1)
      shown.push_back(shell->ShownPage());
  };
  const int busy = host.beginBusy;
  shell->RunPageOperation(poRotateLeft);
  host.onPage = nullptr;
  shown.push_back(shell->ShownPage());
  EXPECT_EQ(shown, (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(host.beginBusy, busy + 1);  // one busy window around the whole run
  ExpectBusyPaired();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PageSize(i), std::make_pair(8, 10 + i)) << i;
  EXPECT_EQ(shell->ShownPage(), 1);
  ASSERT_EQ(shell->Proc().UndoDepth(), 1);
  shell->Undo();  // page 1 only
  EXPECT_EQ(PageSize(1), std::make_pair(11, 8));
  EXPECT_EQ(PageSize(0), std::make_pair(8, 10));
  EXPECT_EQ(PageSize(2), std::make_pair(8, 12));
  EXPECT_EQ(shell->Proc().UndoDepth(), 0);
}

TEST_F(EditTest, AnEmptyPageListIsLeftAloneWithoutAQuestion) {
  shell->RunPageOperation(poNegative);
  shell->ResizePages();
  shell->CorrectPages();
  EXPECT_EQ(host.beginBusy, 0);
  EXPECT_TRUE(prompter.messages.empty());
  EXPECT_TRUE(prompter.resizeRequests.empty());
  EXPECT_TRUE(prompter.correctRequests.empty());
}

TEST_F(EditTest, AFailureInTheMiddleEndsTheRunAndKeepsTheEditsMadeBefore) {
  for (int i = 0; i < 3; ++i) AddRandomPage(10 + i, 8);
  Select({0, 1, 2});
  host.processEvents = 0;
  host.failAt = 2;  // showing the second page fails
  prompter.answers.push_back(TModalResult::mrOK);
  shell->RunPageOperation(poRotateRight);
  ExpectBusyPaired();
  EXPECT_EQ(PageSize(0), std::make_pair(8, 10));  // done before: kept
  EXPECT_EQ(PageSize(1), std::make_pair(11, 8));
  EXPECT_EQ(PageSize(2), std::make_pair(12, 8));
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].kind, TMsgKind::error);
  EXPECT_NE(prompter.messages[0].text.find("第 2 页"), std::string::npos) << prompter.messages[0].text;
  EXPECT_NE(prompter.messages[0].text.find("the page could not be read"), std::string::npos);
}

TEST_F(EditTest, ResizeFollowsTheSizeRuleAndTheApplyCondition) {
  struct Case {
    const char* name;
    int w, h;
    TResizeSettings settings;
    int newW, newH;  // 0: unchanged
  } cases[] = {
      {"A4 scan, longer side 1280, only shrink", 2480, 3508, {0, 1280, 7, 1}, 904, 1280},
      {"landscape, longer side 1280, only shrink", 1000, 800, {0, 1280, 7, 1}, 0, 0},
      {"landscape, longer side 800, only enlarge", 1000, 800, {0, 800, 7, 2}, 0, 0},
      {"landscape, longer side 2000, only enlarge", 1000, 800, {0, 2000, 7, 2}, 2000, 1600},
      {"square, shorter side 500", 1000, 1000, {1, 500, 7, 0}, 500, 500},
      {"already the size", 1280, 905, {0, 1280, 10, 0}, 0, 0},
      {"horizontal side", 100, 40, {2, 50, 5, 0}, 50, 20},
      {"vertical side", 100, 40, {3, 20, 5, 0}, 50, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell->EmptyAll();
    TVlBitmap b(c.w, c.h, vl1g);
    ASSERT_FALSE(b.IsEmpty());
    b.FillImage(1);
    AddPage(b);
    prompter.resizeAnswers.push_back(c.settings);
    shell->ResizePages();
    if (c.newW == 0) {
      EXPECT_EQ(PageSize(0), std::make_pair(c.w, c.h));
      EXPECT_EQ(shell->Proc().UndoDepth(), 0);  // nothing resampled, nothing recorded
    } else {
      EXPECT_EQ(PageSize(0), std::make_pair(c.newW, c.newH));
      EXPECT_EQ(shell->Proc().UndoDepth(), 1);
    }
    ExpectBusyPaired();
    EXPECT_EQ(host.waitCursorDepth, 0);
  }
  EXPECT_EQ(host.waitCursors, 5);  // the hourglass only while resampling
}

TEST_F(EditTest, ResizeSettingsComeFromTheIniAndAreWrittenOnlyOnOK) {
  AddRandomPage(40, 20);
  AddRandomPage(30, 60);
  // The first dialog opens with the defaults; Cancel changes nothing and writes nothing.
  prompter.resizeAnswers.push_back(std::nullopt);
  shell->ResizePages();
  ASSERT_EQ(prompter.resizeRequests.size(), 1u);
  EXPECT_EQ(prompter.resizeRequests[0], TResizeSettings{});
  EXPECT_FALSE(Ini().SectionExists("Resize"));
  EXPECT_EQ(PageSize(0), std::make_pair(40, 20));
  EXPECT_EQ(host.beginBusy, 0);

  // OK: both pages (nothing was selected: all of them) resized, the settings stored.
  prompter.resizeAnswers.push_back(TResizeSettings{1, 10, 12, 0});
  shell->ResizePages();
  EXPECT_EQ(PageSize(0), std::make_pair(20, 10));  // shorter side 10, ProjectWB keeps 1 bit
  EXPECT_EQ(PageSize(1), std::make_pair(10, 20));
  TVlBitmap page;
  Page(0, page);
  EXPECT_EQ(page.PixelFormat(), vl1g);
  TVlIniFile ini = Ini();
  EXPECT_EQ(ini.ReadInteger("Resize", "WhichSide", -1), 1);
  EXPECT_EQ(ini.ReadInteger("Resize", "ToSize", -1), 10);
  EXPECT_EQ(ini.ReadInteger("Resize", "SampleMethod", -1), 12);
  EXPECT_EQ(ini.ReadInteger("Resize", "ApplyOption", -1), 0);

  // The next dialog opens with them; values a hand edit broke come back into range.
  prompter.resizeAnswers.push_back(std::nullopt);
  shell->ResizePages();
  EXPECT_EQ(prompter.resizeRequests.back(), (TResizeSettings{1, 10, 12, 0}));
  ini.WriteInteger("Resize", "WhichSide", 9);
  ini.WriteInteger("Resize", "ToSize", 0);
  ini.WriteInteger("Resize", "SampleMethod", 13);
  ini.WriteInteger("Resize", "ApplyOption", -1);
  ASSERT_TRUE(ini.UpdateFile());
  prompter.resizeAnswers.push_back(std::nullopt);
  shell->ResizePages();
  EXPECT_EQ(prompter.resizeRequests.back(), (TResizeSettings{0, 10, 7, 0}));
}

namespace {

// A white vl1g page with black bars like lines of text, turned by `angle` degrees.
void TextLikePage(int w, int h, double angle, TVlBitmap& out) {
  TVlSimpleView v;
  v.background = clWhite;
  EXPECT_TRUE(v.image.AllocateImage(w, h, vl1g).ok());
  v.image.FillImage(1);
  for (int y = 60; y + 8 < h - 60; y += 24)
    for (int dy = 0; dy < 8; ++dy)
      for (int x = 60; x < w - 60; ++x)
        VlSetBit(v.image.RowPointer(y + dy), x, (x / 9) % 5 != 4 ? 0 : 1);  // words and gaps
  TVlProc proc(&v);
  proc.Rotate(false, clWhite, angle);
  EXPECT_TRUE(out.AssignImage(v.image).ok());
}

}  // namespace

TEST_F(EditTest, DeskewStraightensEachSelectedPageFromAReducedCopy) {
  TVlBitmap skewed;
  TextLikePage(1600, 1200, 2.0, skewed);  // longer than 1280: detected on a reduction
  AddPage(skewed);
  AddRandomPage(20, 20);
  Select({0});
  prompter.correctAnswers.push_back(TScriptedPrompter::CorrectAnswer{{5.0, 1}, false});
  shell->CorrectPages();
  ASSERT_EQ(prompter.correctRequests.size(), 1u);
  EXPECT_EQ(prompter.correctRequests[0], TCorrectSettings{});  // Range 5, Precision 1
  ExpectBusyPaired();
  // RotateAndCrop recorded its state, the turn back by -2 degrees and the cut.
  TVlProc& proc = shell->Proc();
  ASSERT_EQ(proc.UndoDepth(), 3);
  EXPECT_EQ(proc.UndoCaption(2), "RotateAndCrop");
  EXPECT_EQ(proc.UndoCaption(1), "Rotate -2");
  EXPECT_EQ(proc.UndoCaption(0).rfind("ImageResize ", 0), 0u);
  EXPECT_NE(PageSize(0), std::make_pair(skewed.Width(), skewed.Height()));
  EXPECT_EQ(PageSize(1), std::make_pair(20, 20));  // not selected: untouched
  // Undoing twice gives back the scanned page.
  shell->Undo();
  shell->Undo();
  TVlBitmap back;
  Page(0, back);
  EXPECT_TRUE(SamePixels(back, skewed));
}

TEST_F(EditTest, TheDeskewBoxSuppressesTheDialogForTheRunOnly) {
  AddRandomPage(30, 20);
  // Cancel: no page changes, nothing is written.
  prompter.correctAnswers.push_back(std::nullopt);
  shell->CorrectPages();
  EXPECT_FALSE(Ini().SectionExists("Correct"));
  EXPECT_EQ(PageSize(0), std::make_pair(30, 20));
  EXPECT_FALSE(shell->deskewPromptSuppressed);

  // OK with the box ticked: the settings are stored (the range rounded) and the dialog stays
  // away for the rest of the run.
  prompter.correctAnswers.push_back(TScriptedPrompter::CorrectAnswer{{12.5, 0}, true});
  shell->CorrectPages();
  EXPECT_TRUE(shell->deskewPromptSuppressed);
  EXPECT_EQ(Ini().ReadInteger("Correct", "Range", -1), 12);
  EXPECT_EQ(Ini().ReadInteger("Correct", "Precision", -1), 0);
  const std::size_t asked = prompter.correctRequests.size();
  TVlIniFile ini = Ini();
  ini.WriteInteger("Correct", "Range", 3);  // a later command uses what is stored
  ASSERT_TRUE(ini.UpdateFile());
  shell->CorrectPages();
  shell->CorrectPages();
  EXPECT_EQ(prompter.correctRequests.size(), asked);
  EXPECT_EQ(Ini().ReadInteger("Correct", "Range", -1), 3);
  ExpectBusyPaired();

  // After a restart the dialog is shown again, with the stored settings.
  shell = NewShell();
  EXPECT_FALSE(shell->deskewPromptSuppressed);
  AddRandomPage(30, 20);
  prompter.correctAnswers.push_back(std::nullopt);
  shell->CorrectPages();
  ASSERT_EQ(prompter.correctRequests.size(), asked + 1);
  EXPECT_EQ(prompter.correctRequests.back(), (TCorrectSettings{3.0, 0}));
  // Values a hand edit broke come back into range (no angle step of 0, no endless search).
  ini = Ini();
  ini.WriteInteger("Correct", "Range", 99);
  ini.WriteInteger("Correct", "Precision", 7);
  ASSERT_TRUE(ini.UpdateFile());
  prompter.correctAnswers.push_back(std::nullopt);
  shell->CorrectPages();
  EXPECT_EQ(prompter.correctRequests.back(), (TCorrectSettings{30.0, 1}));
}
