// The batch window (TTifQuickProcessForm) offscreen: its layout and texts, the grid of files,
// the status bar, the busy state during a count or split and its opening from the main window.
#include "app/gui/tifquickprocessform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/gui/mainform.h"
#include "imaging/io/vlmio.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;

namespace {

// Writes a TIFF with the given number of pages, each width x 40, filled with value 1 and given a
// 0-valued strip six rows high over its left half. Each page's params are set to 1 bit and 1
// sample so it is stored as a bilevel page. An ASSERT here returns only from this helper, so the
// calling test goes on after a failure.
void WriteTiff(const fs::path& path, int pages, int width = 64) {
  TVlPageStore s;
  for (int i = 0; i < pages; ++i) {
    // Inserting at PageCount() appends, and the returned index addresses the page in the calls
    // below.
    const int at = s.InsertPageNoSelect(s.PageCount());
    TVlBitmap b(width, 40, vl1g);
    b.FillImage(1);
    b.FillArea(0, 0, width / 2, 6, 0);
    ASSERT_TRUE(s.SetPageImage(at, b));
    s.PageParams(at)->bitsPerSample = 1;
    s.PageParams(at)->samplesPerPixel = 1;
  }
  s.MIO().SaveAllToFile(path.string());
  // The store reports a failed save through the aborting flag, not through a return value.
  ASSERT_FALSE(s.MIO().aborting);
}

// Each test gets its own temporary folder, a scripted prompter that answers the form's dialogs,
// and a form that has been shown with no parent.
class TifQuickFormTest : public ::testing::Test {
 protected:
  TTempFolder dir{"batchform"};
  TScriptedPrompter prompter;
  std::unique_ptr<TTifQuickProcessForm> form;

  void SetUp() override {
    form = std::make_unique<TTifQuickProcessForm>(nullptr, &prompter);
    // A zero progress interval means progress handling is not held back by elapsed time while the
    // tests run.
    form->Session().SetProgressInterval(std::chrono::milliseconds(0));
    form->show();
    QApplication::processEvents();
  }
  // Resets the form explicitly so it is destroyed while the prompter it points to still exists.
  void TearDown() override { form.reset(); }
  QPushButton* ButtonNamed(const char* name) { return form->findChild<QPushButton*>(name); }
  // Lets the background loader finish and its results reach the grid.
  void SettleThumbnails() {
    // Fifty rounds of waiting for background loads, handling events and repainting the grid, with
    // 5 ms sleeps, give at least about 250 ms. The repaint makes the grid paint cells whose
    // thumbnails have just arrived.
    for (int i = 0; i < 50; ++i) {
      form->Session().Store().WaitBackgroundLoads();
      QApplication::processEvents();
      form->Grid()->viewport()->repaint();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

}  // namespace

TEST_F(TifQuickFormTest, LayoutAndTexts) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Vellumo - 快速统计和拆分TIF页面"));
  // With no parent the form keeps its default size.
  EXPECT_EQ(form->size(), QSize(815, 499));
  auto* group = form->findChild<QGroupBox*>("gbFileList");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->title(), QStringLiteral("TIF文件列表"));
  const struct {
    const char* name;
    const char* caption;
    bool inGroup;
  } buttons[] = {{"sbAddFiles", "增加文件", true},    {"sbAddFromDir", "从目录增加", true},
                 {"sbDeleteFile", "移除", true},      {"sbEmptyAll", "全部清空", true},
                 {"sbRefresh", "刷新视图", true},     {"sbHelp", "说明...", false},
                 {"sbQuickCount", "快速统计", false}, {"sbQuickExtract", "快速拆分", false}};
  for (const auto& b : buttons) {
    QPushButton* btn = ButtonNamed(b.name);
    ASSERT_NE(btn, nullptr) << b.name;
    EXPECT_EQ(btn->text(), QString::fromUtf8(b.caption));
    EXPECT_EQ(group->isAncestorOf(btn), b.inGroup) << b.name;
  }
  TBatchStatusBar* st = form->StatusBar();
  EXPECT_EQ(st->PanelWidth(4), 103);
  EXPECT_EQ(st->ProgressLeft(), 201);

  // Maximized main window: 4/5 of its size.
  QWidget main;
  main.showMaximized();
  QApplication::processEvents();
  // The 4/5 check runs only when the platform really maximizes the window, since an offscreen
  // platform may not. For example, a 1920x1080 main window gives 1536x864.
  if (main.isMaximized()) {
    TTifQuickProcessForm f(&main, &prompter);
    EXPECT_EQ(f.width(), static_cast<int>(std::lround(main.width() * 0.8)));
    EXPECT_EQ(f.height(), static_cast<int>(std::lround(main.height() * 0.8)));
  }
}

TEST_F(TifQuickFormTest, FilesShowThumbnailsCaptionsAndStatus) {
  const fs::path a = dir / "fax.tif";
  WriteTiff(a, 3, 96);
  WriteTiff(dir / "b.tif", 1);
  // One scripted answer holds both paths, so the single Add Files click adds two files.
  prompter.openAnswers.push_back({a.string(), (dir / "b.tif").string()});
  QTest::mouseClick(ButtonNamed("sbAddFiles"), Qt::LeftButton);
  ASSERT_EQ(prompter.openRequests.size(), 1u);
  // The filter uses a description|patterns form with patterns separated by semicolons.
  EXPECT_EQ(prompter.openRequests[0].filter, "Tiff 文件|*.tif;*.tiff");
  EXPECT_TRUE(prompter.openRequests[0].multiSelect);
  SettleThumbnails();
  TBatchListModel* model = qobject_cast<TBatchListModel*>(form->Grid()->model());
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->rowCount(), 2);
  // The info and bottom caption roles give each cell's page count and file name.
  EXPECT_EQ(model->index(0).data(TBatchListModel::kInfoTextRole).toString(), QStringLiteral("共 3 页"));
  EXPECT_EQ(model->index(0).data(TBatchListModel::kBottomTextRole).toString(), QStringLiteral("fax.tif"));
  EXPECT_EQ(model->index(1).data(TBatchListModel::kInfoTextRole).toString(), QStringLiteral("共 1 页"));
  EXPECT_FALSE(model->Thumbnail(1).isNull());

  // A click on the first file: it becomes current and the status bar describes it.
  const QPoint cell = form->Grid()->visualRect(model->index(0)).center();
  QTest::mouseClick(form->Grid()->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
  SettleThumbnails();
  TBatchStatusBar* st = form->StatusBar();
  // The 96x40 page written with 1 bit and 1 sample gives the colour text "2", as
  // ColourDepthText(1, 1) does in the status text tests.
  EXPECT_EQ(st->PanelText(1), QStringLiteral("96 x 40 x 2"));
  EXPECT_EQ(st->PanelText(5), QStringLiteral("文件 1/2 "));
  EXPECT_TRUE(st->PanelText(3).startsWith(QStringLiteral("20")));
  EXPECT_EQ(form->Session().RememberedPath(), a.string());
}

TEST_F(TifQuickFormTest, ButtonsAreDisabledWhileCountingAndTheCountCanBeCancelled) {
  for (int i = 0; i < 4; ++i) WriteTiff(dir / ("f" + std::to_string(i) + ".tif"), 2);
  prompter.folderAnswers.push_back(dir.Path().string());
  QTest::mouseClick(ButtonNamed("sbAddFromDir"), Qt::LeftButton);
  // Adding from the folder puts one entry per file into the store, so the four files give 4.
  ASSERT_EQ(form->Session().Store().PageCount(), 4);

  // The summary box arrives after the work: by then the buttons are back.
  bool sawDisabled = false, sawCancel = false;
  auto* group = form->findChild<QGroupBox*>("gbFileList");
  auto* cancel = ButtonNamed("sbCancel");
  // A zero-interval timer fires at each turn of the event loop the work makes. While Working() is
  // true it records whether the file group and the count button were disabled and whether the
  // cancel button was visible.
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (form->Session().Working()) {
      sawDisabled |= !group->isEnabled() && !ButtonNamed("sbQuickCount")->isEnabled();
      sawCancel |= cancel->isVisible();
    }
  });
  probe.start(0);
  // The answer is queued before the click because the summary is requested before the click
  // returns.
  prompter.answers.push_back(TModalResult::mrOK);
  QTest::mouseClick(ButtonNamed("sbQuickCount"), Qt::LeftButton);
  probe.stop();
  EXPECT_TRUE(sawDisabled);
  EXPECT_TRUE(sawCancel);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text,
            "快速统计和拆分TIF页面\n\n总共有4个TIF文件，包含8页面。\n选择了1个TIF文件，包含2页面。");
  EXPECT_TRUE(group->isEnabled());
  EXPECT_FALSE(cancel->isVisible());
  // A progress value of -1 after the work shows that the progress display was reset.
  EXPECT_EQ(form->StatusBar()->Progress(), -1);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The cancel button in the progress state ends a split: no completion message.
  const fs::path out = dir / "out";
  fs::create_directories(out);
  prompter.folderAnswers.push_back(out.string());
  QTimer clicker;
  // Presses cancel at the first loop turn in which it is visible, so the split stops early.
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    if (cancel->isVisible())
      QTest::mouseClick(cancel, Qt::LeftButton);
  });
  clicker.start(0);
  QTest::mouseClick(ButtonNamed("sbQuickExtract"), Qt::LeftButton);
  clicker.stop();
  EXPECT_TRUE(form->Session().LastSplit().cancelled);
  // Still one message: the cancelled split added no completion message.
  EXPECT_EQ(prompter.messages.size(), 1u);
  EXPECT_TRUE(group->isEnabled());
  // Only complete page files (no temporary ones).
  for (const auto& e : fs::directory_iterator(out))
    EXPECT_EQ(e.path().filename().string().rfind("f", 0), 0u) << e.path();
}

// trigger() blocks while the modal form runs its own event loop. The zero-delay single shot
// therefore runs inside that loop, where activeModalWidget() is the batch form, and closing it
// lets trigger() return.
TEST(TifQuickFromMainWindow, F3OpensTheBatchWindowModally) {
  TTempFolder dir{"batchmain"};
  TScriptedPrompter prompter;
  TMainForm main(&prompter, dir / "vellumo.ini");
  main.show();
  QApplication::processEvents();
  QAction* action = main.findChild<QAction*>("mnTifQuick");
  ASSERT_NE(action, nullptr);
  EXPECT_TRUE(action->isEnabled());
  EXPECT_EQ(action->shortcut(), QKeySequence(Qt::Key_F3));
  bool opened = false;
  QTimer::singleShot(0, [&] {
    auto* f = qobject_cast<TTifQuickProcessForm*>(QApplication::activeModalWidget());
    ASSERT_NE(f, nullptr);
    opened = true;
    EXPECT_TRUE(f->isModal());
    // The help button shows a message, so its answer is queued before the click.
    prompter.answers.push_back(TModalResult::mrOK);
    QTest::mouseClick(f->findChild<QPushButton*>("sbHelp"), Qt::LeftButton);
    f->close();
  });
  action->trigger();
  EXPECT_TRUE(opened);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].kind, TMsgKind::information);
}
