// The editing commands in the window (offscreen): the resize and deskew dialogs, the tagged
// items and buttons, undo and redo enabled by the histories, crop mode.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "app/gui/correctform.h"
#include "app/gui/imageview.h"
#include "app/gui/mainform.h"
#include "app/gui/qt_prompter.h"
#include "app/gui/resizeform.h"
#include "shell_test_support.h"

namespace {

// Collects each item caption of the combo box in index order, so a test can compare the whole
// list, order included, with a single QStringList equality.
QStringList Items(QComboBox* cb) {
  QStringList out;
  for (int i = 0; i < cb->count(); ++i) out << cb->itemText(i);
  return out;
}

// Gathers the text of every QLabel below the widget, nested ones included because findChildren
// searches recursively; callers only test membership with contains, so the order of the list does
// not matter.
QStringList Labels(QWidget* w) {
  QStringList out;
  for (QLabel* l : w->findChildren<QLabel*>()) out << l->text();
  return out;
}

// A window over `n` pages of w x h (page i filled with gray 10 * i + 50), page 0 selected and
// shown.
class EditWindowTest : public ::testing::Test {
 protected:
  TTempFolder dir{"editwin"};
  TScriptedPrompter prompter;
  // Members are built in declaration order, so the temporary folder and the scripted prompter
  // already exist when the form is constructed with a pointer to one and an ini path inside the
  // other.
  TMainForm form{&prompter, dir / "vellumo.ini"};

  // Each page is a uniform gray of 10 * i + 50 (page 0 is 50, page 1 is 60), which lets a test
  // read one byte back and tell an edited page from an untouched one. Page 0 is then selected and
  // shown so the form has a current page.
  void AddPages(int n, int w, int h) {
    TVlPageStore& s = form.Shell().Store();
    for (int i = 0; i < n; ++i) {
      const int at = s.InsertPageNoSelect(s.PageCount());
      TVlBitmap b(w, h, vl24RGB);
      b.FillImage(VlColor(10 * i + 50, 10 * i + 50, 10 * i + 50));
      ASSERT_TRUE(s.SetPageImage(at, b));
    }
    s.SelectPage(0);
    form.ShowPage(0);
  }
  std::pair<int, int> PageSize(int i) {
    return {form.Shell().Store().PageImageWidth(i), form.Shell().Store().PageImageHeight(i)};
  }
  // Actions are looked up by their object name, which is passed as Latin-1.
  bool Enabled(const char* name) { return form.ActionByName(QString::fromLatin1(name))->isEnabled(); }
  void Trigger(const char* name) { form.ActionByName(QString::fromLatin1(name))->trigger(); }
};

}  // namespace

TEST(ResizeForm, ControlsQuickSizesAndSettings) {
  TResizeForm f;
  EXPECT_EQ(f.windowTitle(), "页面缩放");
  auto* side = f.findChild<QComboBox*>("cbWhichSide");
  auto* size = f.findChild<QSpinBox*>("RxToSize");
  auto* sample = f.findChild<QComboBox*>("cbSample");
  auto* apply = f.findChild<QComboBox*>("cbApplyOption");
  ASSERT_TRUE(side && size && sample && apply);
  EXPECT_EQ(Items(side), (QStringList{"较长的边", "较短的边", "横边", "竖边"}));
  EXPECT_EQ(Items(apply), (QStringList{"处理所有大小的图片", "仅缩小较大尺寸的图片", "仅放大较小尺寸的图片"}));
  EXPECT_EQ(Items(sample), (QStringList{"Hermite", "Bell", "BSpline", "Lanczos3", "Mitchell", "Nearest", "Bilinear",
                                        "Bicubic（高画质推荐）", "Triangle", "Linear", "FastLinear（高速度推荐）",
                                        "ProjectBW（黑底白字推荐）", "ProjectWB（白底黑字推荐）"}));
  EXPECT_EQ(size->minimum(), 10);
  EXPECT_EQ(size->maximum(), 10000);
  EXPECT_EQ(size->singleStep(), 10);
  // The line edit inside the spin box accepts at most 5 characters, exactly enough for the maximum
  // of 10000.
  EXPECT_EQ(size->findChild<QLineEdit*>()->maxLength(), 5);
  // Opened without settings it shows the defaults.
  EXPECT_EQ(f.Settings(), TResizeSettings{});
  EXPECT_EQ(sample->currentText(), "Bicubic（高画质推荐）");

  auto* quick = f.findChild<QPushButton*>("btnQuickSize");
  ASSERT_NE(quick, nullptr);
  EXPECT_EQ(quick->text(), "快速设置");
  EXPECT_EQ(quick->menu(), f.QuickSizeMenu());
  QStringList captions;
  for (QAction* a : f.QuickSizeMenu()->actions()) captions << a->text();
  EXPECT_EQ(captions,
            (QStringList{"3058像素（A4高度）", "2480像素（A4宽度）", "2048像素", "1280像素", "1024像素", " 800像素"}));
  // A quick-size menu action writes its pixel count into the size spin box: the first sets 3058
  // and the sixth (index 5) sets 800.
  f.QuickSizeMenu()->actions()[0]->trigger();
  EXPECT_EQ(size->value(), 3058);
  f.QuickSizeMenu()->actions()[5]->trigger();
  EXPECT_EQ(size->value(), 800);

  // Every field differs from the defaults, so the round trip through SetSettings and Settings
  // checks each control separately.
  const TResizeSettings s{3, 1280, 11, 2};
  f.SetSettings(s);
  EXPECT_EQ(f.Settings(), s);
  EXPECT_EQ(f.findChild<QPushButton*>("btnOK")->text(), "确定");
  EXPECT_EQ(f.findChild<QPushButton*>("btnCancel")->text(), "取消");
}

TEST(CorrectForm, ControlsAndSettings) {
  TCorrectForm f;
  EXPECT_EQ(f.windowTitle(), "倾斜校正");
  auto* range = f.findChild<QDoubleSpinBox*>("rseRange");
  auto* precision = f.findChild<QComboBox*>("cbPrecision");
  auto* box = f.findChild<QCheckBox*>("cbNoPrompt");
  ASSERT_TRUE(range && precision && box);
  EXPECT_TRUE(Labels(&f).contains("识别的最大角度 （±）"));
  EXPECT_TRUE(Labels(&f).contains("识别精度"));
  EXPECT_EQ(range->minimum(), 3.0);
  EXPECT_EQ(range->maximum(), 30.0);
  EXPECT_EQ(Items(precision), (QStringList{"高 （较慢）", "中", "低 （较快）"}));
  EXPECT_EQ(box->text(), "本次运行不再提示此参数窗口");
  EXPECT_FALSE(f.NoMorePrompt());
  EXPECT_EQ(f.Settings(), TCorrectSettings{});
  f.SetSettings({7.5, 2});
  EXPECT_EQ(f.Settings(), (TCorrectSettings{7.5, 2}));
  box->setChecked(true);
  EXPECT_TRUE(f.NoMorePrompt());
}

// ResizeDialog and CorrectDialog run a real modal dialog. A zero-delay timer queued beforehand
// fires inside that dialog's event loop, finds the form as the active modal widget, changes a
// control and then accepts or rejects it.
TEST(QtPrompter, DialogsReturnTheChosenSettingsOnlyOnOK) {
  TQtPrompter prompter;
  TResizeSettings s{1, 500, 3, 1};
  // The dialog opens with the settings given; OK returns what it shows.
  QTimer::singleShot(0, [] {
    auto* f = qobject_cast<TResizeForm*>(QApplication::activeModalWidget());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Settings(), (TResizeSettings{1, 500, 3, 1}));
    f->findChild<QComboBox*>("cbWhichSide")->setCurrentIndex(2);
    f->accept();
  });
  EXPECT_TRUE(prompter.ResizeDialog(s));
  // On OK the settings passed by reference are overwritten with what the form shows: whichSide
  // goes from 1 to 2.
  EXPECT_EQ(s, (TResizeSettings{2, 500, 3, 1}));
  QTimer::singleShot(0, [] {
    auto* f = qobject_cast<TResizeForm*>(QApplication::activeModalWidget());
    ASSERT_NE(f, nullptr);
    f->findChild<QComboBox*>("cbWhichSide")->setCurrentIndex(0);
    f->reject();
  });
  EXPECT_FALSE(prompter.ResizeDialog(s));
  // On Cancel the combo change to 0 is discarded, so s still holds 2 from the accepted run.
  EXPECT_EQ(s.whichSide, 2);

  TCorrectSettings c{10, 0};
  bool noMore = false;
  QTimer::singleShot(0, [] {
    auto* f = qobject_cast<TCorrectForm*>(QApplication::activeModalWidget());
    ASSERT_NE(f, nullptr);
    f->findChild<QCheckBox*>("cbNoPrompt")->setChecked(true);
    f->findChild<QComboBox*>("cbPrecision")->setCurrentIndex(2);
    f->accept();
  });
  // On OK both the precision index and the ticked box come back, the box through the noMore flag.
  EXPECT_TRUE(prompter.CorrectDialog(c, noMore));
  EXPECT_EQ(c, (TCorrectSettings{10, 2}));
  EXPECT_TRUE(noMore);
}

// All editing actions start enabled, while undo and redo start disabled because the history is
// still empty.
TEST_F(EditWindowTest, TaggedItemsAndButtonsEditThePagesAndUndoFollowsTheHistory) {
  AddPages(2, 30, 20);
  for (const char* name : {"mnRotateLeft", "pmRotateLeft", "mnResize", "sbResize", "mnCorrect", "sbCorrect",
                           "sbNegative", "sbAutoContrast", "mnConvertGray"})
    EXPECT_TRUE(Enabled(name)) << name;
  EXPECT_FALSE(Enabled("mnUndo"));
  EXPECT_FALSE(Enabled("sbUndo"));

  form.Shell().Store().DeselectAll();
  Trigger("pmRotateLeft");  // nothing selected: every page
  // Rotating left swaps each side, so both 30x20 pages become 20x30.
  EXPECT_EQ(PageSize(0), std::make_pair(20, 30));
  EXPECT_EQ(PageSize(1), std::make_pair(20, 30));
  EXPECT_TRUE(form.isEnabled());  // the busy window is gone
  EXPECT_TRUE(Enabled("mnUndo"));
  EXPECT_TRUE(Enabled("sbUndo"));
  EXPECT_FALSE(Enabled("sbRedo"));

  // The undo history holds only the last page edited, so undo restores page 1, leaves page 0
  // turned and enables redo.
  Trigger("mnUndo");  // the last page edited, page 1
  EXPECT_EQ(PageSize(1), std::make_pair(30, 20));
  EXPECT_EQ(PageSize(0), std::make_pair(20, 30));
  EXPECT_FALSE(Enabled("sbUndo"));
  EXPECT_TRUE(Enabled("mnRedo"));
  EXPECT_TRUE(Enabled("sbRedo"));
  Trigger("sbRedo");
  EXPECT_EQ(PageSize(1), std::make_pair(20, 30));

  // The resize item asks through the prompter and resizes with the answer.
  prompter.resizeAnswers.push_back(TResizeSettings{2, 10, 10, 0});
  // Side 2 set to 10 scales the 20 wide page by half, giving 10 x 15 (30 * 10 / 20 = 15). The
  // override cursor is expected to be cleared once resampling ends.
  Trigger("mnResize");
  EXPECT_EQ(prompter.resizeRequests.size(), 1u);
  EXPECT_EQ(PageSize(0), std::make_pair(10, 15));
  EXPECT_EQ(PageSize(1), std::make_pair(10, 15));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  form.Shell().Store().DeselectAll();
  form.Shell().Store().SelectPage(0);
  form.ShowPage(0);
  Trigger("sbNegative");  // only the selected page
  TVlBitmap b;
  ASSERT_TRUE(form.Shell().Store().CopyPageImage(0, b));
  // The pixels are 24-bit with all three channels equal, so byte 5 of row 5 stands for the whole
  // gray. Page 0 goes from 50 to 205, while page 1 keeps 60 because it is not selected.
  EXPECT_EQ(b.RowPointer(5)[5], 255 - 50);
  ASSERT_TRUE(form.Shell().Store().CopyPageImage(1, b));
  EXPECT_EQ(b.RowPointer(5)[5], 60);
}

TEST_F(EditWindowTest, CropModeSelectsTheWholePageAndADoubleClickCrops) {
  AddPages(1, 40, 30);
  QAction* crop = form.ActionByName("sbCropPage");
  TVlImageView* view = form.ImageV();
  TShellView& v = form.Shell().View();
  crop->trigger();  // on
  ASSERT_TRUE(crop->isChecked());
  EXPECT_TRUE(view->RectSelection());
  // Switching crop mode on selects the whole 40x30 page. The shell's selection uses inclusive
  // edges, so right and bottom are width - 1 and height - 1 (39 and 29).
  EXPECT_EQ(view->Selection(), QRect(0, 0, 40, 30));
  ASSERT_TRUE(v.HasSelection());
  EXPECT_EQ(v.selection->right, 39);
  EXPECT_EQ(v.selection->bottom, 29);

  // The user shrinks the rectangle, then double-clicks: the page is cropped, crop mode stays.
  const QRect r(5, 4, 20, 10);
  view->SetSelection(r);
  // The view's signals are emitted directly instead of sending mouse events: first the new
  // rectangle, then the double click that crops to 20x10.
  emit view->SelectionChanged(r);
  emit view->DoubleClicked();
  EXPECT_EQ(PageSize(0), std::make_pair(20, 10));
  EXPECT_TRUE(crop->isChecked());
  EXPECT_TRUE(view->RectSelection());
  EXPECT_TRUE(view->Selection().isEmpty());  // no stale rectangle on the cropped page
  EXPECT_FALSE(v.HasSelection());
  EXPECT_TRUE(Enabled("sbUndo"));
  // After the crop no selection remains, so a second double click changes nothing, and the undo
  // depth stays at 1 for the single crop.
  emit view->DoubleClicked();  // without a selection: nothing
  EXPECT_EQ(PageSize(0), std::make_pair(20, 10));
  EXPECT_EQ(form.Shell().Proc().UndoDepth(), 1);

  // Switching crop mode off clears both the rectangle mode of the view and the shell's selection.
  crop->trigger();  // off: selection and rectangle selection go
  EXPECT_FALSE(crop->isChecked());
  EXPECT_FALSE(view->RectSelection());
  EXPECT_FALSE(v.HasSelection());
}
