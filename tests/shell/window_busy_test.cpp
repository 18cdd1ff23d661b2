// The window while it works: large photos that load with progress, input that arrives while busy.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>

#if VELLUMO_HAVE_QPA
#include <qpa/qwindowsysteminterface.h>
#endif

#include "app/gui/busyinput.h"
#include "app/gui/mainform.h"
#include "app/gui/pagelist.h"
#include "app/gui/waitform.h"
#include "app/shell/edit_commands.h"
#include "app/shell/page_loop.h"
#include "imaging/io/vlio.h"
#include "shell_test_support.h"

namespace {

// A photo-like image: every pixel differs from its neighbours a little.
std::string WritePhoto(const std::filesystem::path& path, int w, int h) {
  TVlBitmap b(w, h, vl24RGB);
  if (b.IsEmpty())
    return {};
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = b.RowPointer(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(x * 7 + y);
      row[3 * x + 1] = static_cast<std::uint8_t>(y * 3);
      row[3 * x + 2] = static_cast<std::uint8_t>(x ^ y);
    }
  }
  TVlIO io;
  io.SetTargetBitmap(&b);
  io.SaveImageFile(path.string());
  return io.aborting ? std::string() : path.string();
}

class WindowBusyTest : public ::testing::Test {
 protected:
  TTempFolder dir{"busy-window"};
  TScriptedPrompter prompter;
  std::unique_ptr<TMainForm> form;

  void SetUp() override {
    form = std::make_unique<TMainForm>(&prompter, dir / "vellumo.ini");
    form->resize(1200, 800);
    form->show();
    QApplication::processEvents();
  }
  void TearDown() override { form.reset(); }

  void AddPages(int n) {
    TVlPageStore& s = form->Shell().Store();
    for (int i = 0; i < n; ++i) {
      const int at = s.InsertPageNoSelect(s.PageCount());
      TVlBitmap b(40 + i, 30, vl8g);
      ASSERT_FALSE(b.IsEmpty());
      b.FillImage(200);
      ASSERT_TRUE(s.SetPageImage(at, b));
    }
    s.SelectPage(0);
    form->Shell().ShowPage(0);
    QApplication::processEvents();
  }
};

}  // namespace

// Showing a large JPEG or PNG reads it on demand with progress; the progress used to paint the
// window at once, which painted the page list in the middle of its own paint and crashed.
TEST_F(WindowBusyTest, LargePhotosOpenAndInsertWithoutPaintingInsideAPaint) {
  const std::string jpg = WritePhoto(dir / "photo.jpg", 3000, 2000);
  const std::string png = WritePhoto(dir / "photo.png", 3000, 2000);
  ASSERT_FALSE(jpg.empty());
  ASSERT_FALSE(png.empty());
  prompter.openAnswers.push_back({jpg});
  form->Shell().OpenDocument();
  QApplication::processEvents();
  prompter.openAnswers.push_back({png, jpg});
  form->Shell().InsertFiles();
  QApplication::processEvents();
  TVlPageStore& s = form->Shell().Store();
  ASSERT_EQ(s.PageCount(), 3);
  for (int i = 0; i < 3; ++i) {
    s.SelectPage(i);
    form->Shell().ShowPage(i);
    QApplication::processEvents();
    EXPECT_EQ(s.PageImageWidth(i), 3000) << i;
  }
  form->PageList()->viewport()->repaint();
  EXPECT_EQ(form->Shell().View().image.Width(), 3000);
  EXPECT_TRUE(form->isEnabled());
  EXPECT_EQ(form->windowTitle(), "Vellumo - photo.jpg");
}

// Keys and clicks that arrive during long work are dropped, not run when it ends.
TEST_F(WindowBusyTest, InputDuringBusyWorkIsDroppedNotReplayed) {
  AddPages(4);
  TVlPageStore& s = form->Shell().Store();
  form->Shell().SelectAll();
  QApplication::processEvents();
  ASSERT_EQ(s.Selection().size(), 4u);
  const int current = s.SelectedPage();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QWindow* window = form->windowHandle();
  ASSERT_NE(window, nullptr);
  {
    TBusyGuard busy(*form);
#if VELLUMO_HAVE_QPA
    // Queued as the display server delivers them: Ctrl+I (invert the selection).
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, QEvent::KeyPress, Qt::Key_I, Qt::ControlModifier);
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, QEvent::KeyRelease, Qt::Key_I, Qt::ControlModifier);
#endif
    form->ProcessEvents();  // the work's progress handler
    if (const char* d = std::getenv("VELLUMO_SHOT_DIR"))
      form->grab().save(QString::fromLocal8Bit(d) + "/busy.png");
    // Delivered at once too: a shortcut and a click on a page.
    QTest::keyClick(form.get(), Qt::Key_I, Qt::ControlModifier);
    QTest::mouseClick(form->PageList()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      form->PageList()->visualRect(form->PageModel()->index(2)).center());
  }
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_TRUE(form->isActiveWindow());  // the keyboard is the window's again
  if (const char* d = std::getenv("VELLUMO_SHOT_DIR"))
    form->grab().save(QString::fromLocal8Bit(d) + "/after-busy.png");
  EXPECT_EQ(s.Selection().size(), 4u) << "input given during the work acted afterwards";
  EXPECT_EQ(s.SelectedPage(), current);
  // Afterwards the window listens again.
  QTest::keyClick(window, Qt::Key_I, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_LT(s.Selection().size(), 4u);
}

// A command over several pages shows "第 %d / %d 页" with a bar in the busy window; its cancel
// button and Esc stop the command after the page at hand, and a message says how many were done.
TEST_F(WindowBusyTest, TheBusyWindowCountsPagesAndCancelStopsAfterThePage) {
  struct Case {
    const char* name;
    bool escape;
  } cases[] = {{"cancel button", false}, {"Esc", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVlPageStore& s = form->Shell().Store();
    s.ClearPages();
    AddPages(5);
    form->Shell().SelectAll();
    std::vector<QString> seen;
    bool barShown = false;
    QSize size;
    // Runs at every turn of the event loop the command makes between pages.
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      TWaitForm* wait = form->WaitForm();
      if (!wait || wait->PageText().isEmpty() || (!seen.empty() && seen.back() == wait->PageText()))
        return;
      seen.push_back(wait->PageText());
      barShown = wait->Bar()->isVisible() && wait->Bar()->maximum() == 5;
      size = wait->size();
      if (wait->PageText() == QStringLiteral("第 3 / 5 页")) {
        if (c.escape)
          QTest::keyClick(form.get(), Qt::Key_Escape);
        else
          QTest::mouseClick(wait->CancelButton(), Qt::LeftButton);
      }
    });
    watcher.start();
    prompter.answers.push_back(TModalResult::mrOK);
    form->Shell().RunPageOperation(poRotateLeft);
    watcher.stop();
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("第 1 / 5 页"), QStringLiteral("第 2 / 5 页"),
                                          QStringLiteral("第 3 / 5 页")}));
    EXPECT_TRUE(barShown);
    EXPECT_GT(size.height(), 71);
    // Pages 1 and 2 were turned, the rest are as they were; the view shows page 2.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.PageImageWidth(i), i < 2 ? 30 : 40 + i) << i;
    EXPECT_EQ(form->Shell().ShownPage(), 1);
    ASSERT_FALSE(prompter.messages.empty());
    EXPECT_EQ(prompter.messages.back().text, CancelledPagesText(2, 5));
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(form->WaitForm(), nullptr);
    prompter.messages.clear();
  }
}

// The gate itself: input of every kind is taken while closed, a widget marked to pass (a cancel
// button) and a modal dialog still get theirs, and nothing else is touched.
TEST(BusyInputGate, DropsInputButNotOtherEvents) {
  TBusyInputGate gate;
  QWidget w;
  QWidget cancel;
  TBusyInputGate::PassWhileBusy(&cancel);
  struct Counter : QObject {
    int seen = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (TBusyInputGate::IsUserInput(e))
        ++seen;
      return false;
    }
  } counter;
  w.installEventFilter(&counter);
  cancel.installEventFilter(&counter);
  auto send = [](QWidget& target) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
    QApplication::sendEvent(&target, &key);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&target, &press);
  };
  gate.Close();
  gate.Close();
  send(w);
  EXPECT_EQ(counter.seen, 0);
  EXPECT_GT(gate.Dropped(), 0);
  send(cancel);
  EXPECT_GT(counter.seen, 0);
  QEvent other(QEvent::ToolTipChange);
  EXPECT_FALSE(TBusyInputGate::IsUserInput(&other));
  gate.Open();
  EXPECT_TRUE(gate.IsClosed());  // closing nests
  gate.Open();
  EXPECT_FALSE(gate.IsClosed());
  const int before = counter.seen, dropped = gate.Dropped();
  send(w);
  EXPECT_GT(counter.seen, before);
  EXPECT_EQ(gate.Dropped(), dropped);
}
