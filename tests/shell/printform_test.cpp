// The print dialogs (offscreen) and the window's print commands.
#include "app/gui/printform.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QRadioButton>

#include "app/gui/mainform.h"
#include "devices/print_test_support.h"
#include "shell_test_support.h"

namespace {

// A request over `count` pages of 200 x 100 + 10 * i pixels that counts its page loads.
TPrintDialogRequest Request(TVlPrinter& printer, std::int32_t count, std::vector<std::int32_t>& loads) {
  // multiPage is set only for more than one page. Captions and page indexes are filled to match.
  TPrintDialogRequest r;
  r.multiPage = count > 1;
  r.printer = &printer;
  r.pageCount = count;
  for (std::int32_t i = 0; i < count; ++i) {
    r.captions.push_back("Image " + std::to_string(i + 1));
    r.pages.push_back(i);
  }
  // loads is captured by reference, so it must outlive the request; each call appends the index it
  // was asked for. Page 2 gets a height of 100 + 10 * 2 = 120.
  r.loadPage = [&loads](std::int32_t index, TVlBitmap& image, double& rx, double& ry) {
    loads.push_back(index);
    rx = ry = 100;
    // A failed allocation makes the load report false instead of filling the image.
    if (!image.AllocateImage(200, 100 + 10 * index, vl8g).ok())
      return false;
    image.FillImage(0);
    return true;
  };
  return r;
}

}  // namespace

TEST(PrintForm, SettingsPositionsPagesAndOnePreviewPageAtATime) {
  TRecordingPrinter printer;
  std::vector<std::int32_t> loads;
  TPrintDialogRequest request = Request(printer, 3, loads);
  request.layout.sizeMode = 0;
  // Building the form loads only the page the preview opens on.
  TPrintForm form(request);
  EXPECT_EQ(form.objectName(), "PrintPagesForm");
  EXPECT_EQ(loads, (std::vector<std::int32_t>{0}));  // only the page the preview shows
  EXPECT_EQ(form.PreviewPage(), 0);
  ASSERT_NE(form.PageList(), nullptr);
  EXPECT_EQ(form.PageList()->item(2)->text(), "Image 3");
  // Selecting row 2 loads page 2 on demand, which is why its 120-row image becomes the preview.
  form.PageList()->setCurrentRow(2);
  EXPECT_EQ(loads, (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(form.PreviewImage().height(), 120);
  form.grab();  // paints the preview

  // Defaults as given; the buttons give the position by row and column.
  TPrintLayout l = form.Layout();
  EXPECT_EQ(l.horizontal, 1);
  EXPECT_EQ(l.vertical, 1);
  EXPECT_EQ(l.sizeMode, 0);
  EXPECT_DOUBLE_EQ(l.specifiedWidth, 6);
  // PositionButton takes (column, row), so (2, 0) yields horizontal 2 and vertical 0, the top
  // right.
  form.PositionButton(2, 0)->click();
  EXPECT_EQ(form.PositionButton(2, 0)->objectName(), "Top Right");
  l = form.Layout();
  EXPECT_EQ(l.horizontal, 2);
  EXPECT_EQ(l.vertical, 0);

  // All pages by default; the selected ones of the list on request.
  EXPECT_EQ(form.Pages(), (std::vector<std::int32_t>{0, 1, 2}));
  form.PageList()->clearSelection();
  form.PageList()->item(0)->setSelected(true);
  form.PageList()->item(2)->setSelected(true);
  // Choosing selected pages makes Apply write only the selected rows, 0 and 2, together with the
  // layout.
  form.findChild<QRadioButton*>("rbSelectedPages")->setChecked(true);
  form.Apply(request);
  EXPECT_EQ(request.pages, (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(request.layout.horizontal, 2);
}

TEST(PrintForm, CentimetresAreShownAndHandedBackInInches) {
  TRecordingPrinter printer;
  std::vector<std::int32_t> loads;
  TPrintDialogRequest request = Request(printer, 1, loads);
  request.centimetres = true;
  request.layout.top = 1;
  TPrintForm form(request);
  EXPECT_EQ(form.objectName(), "PrintPageForm");
  // The single-page form has no page list, and Pages gives just page 0.
  EXPECT_EQ(form.PageList(), nullptr);
  auto* top = form.findChild<QDoubleSpinBox*>("edTop");
  // Inches are shown multiplied by 2.54, so a top of 1 appears as 2.54, and 5.08 is handed back as
  // 2.
  EXPECT_NEAR(top->value(), 2.54, 1e-9);
  top->setValue(5.08);
  EXPECT_NEAR(form.Layout().top, 2, 1e-9);
  EXPECT_EQ(form.Pages(), (std::vector<std::int32_t>{0}));
}

TEST(PrintWindow, PrintButtonsOpenTheDialogs) {
  TTempFolder dir{"printwin"};
  TScriptedPrompter prompter;
  TMainForm form{&prompter, dir / "vellumo.ini"};
  TVlPageStore& s = form.Shell().Store();
  for (int i = 0; i < 2; ++i) {
    TVlBitmap b(40, 30, vl8g);
    b.FillImage(0);
    ASSERT_TRUE(s.SetPageImage(s.InsertPageNoSelect(s.PageCount()), b));
  }
  s.SelectPage(0);
  form.ShowPage(0);
  // Each action is triggered with a declining answer queued, so a dialog request is recorded but
  // nothing prints.
  for (const char* name : {"mnPrintCurrent", "mnPrintAll", "sbPrint"}) {
    QAction* a = form.ActionByName(QString::fromLatin1(name));
    ASSERT_NE(a, nullptr) << name;
    EXPECT_TRUE(a->isEnabled()) << name;
    prompter.printAnswers.push_back([](TPrintDialogRequest&) { return false; });
    a->trigger();
  }
  // The current-page command gives a single-page request and print all a multi-page one. The print
  // button's request lists both pages.
  ASSERT_EQ(prompter.printRequests.size(), 3u);
  EXPECT_FALSE(prompter.printRequests[0].multiPage);
  EXPECT_TRUE(prompter.printRequests[1].multiPage);
  EXPECT_EQ(prompter.printRequests[2].captions.size(), 2u);
}
