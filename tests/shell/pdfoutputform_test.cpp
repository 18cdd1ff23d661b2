// The PDF options dialog (offscreen): its controls, lists and focus; the real prompter behind
// it and behind the save dialog's filters; and the window's Save as and Export commands
// reaching the shell.
#include "app/gui/pdfoutputform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/gui/mainform.h"
#include "app/gui/qt_prompter.h"
#include "app/shell/filters.h"
#include "app/shell/save_export.h"
#include "shell_test_support.h"

namespace {

template <class T>
T* Child(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

QStringList Items(QComboBox* c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  return out;
}

}  // namespace

TEST(PDFOutputForm, ControlsListsAndFocus) {
  TPDFOutputForm form;
  EXPECT_EQ(form.windowTitle(), "输出PDF选项");
  EXPECT_EQ(Child<QGroupBox>(form, "gbPage")->title(), "PDF页面的属性");
  QStringList labels;
  for (QLabel* l : form.findChildren<QLabel*>()) labels << l->text();
  for (const char* label : {"文件名(&F)：", "作者(&A)：", "创建者(&R)：", "主题(&S)：", "标题(&T)：", "关键字(&K)：",
                            "压缩方式(&C)：", "页面大小(&P)："})
    EXPECT_TRUE(labels.contains(QString::fromUtf8(label))) << label;
  EXPECT_EQ(Items(Child<QComboBox>(form, "cbCompressType")),
            (QStringList{"不压缩 - 文件很大 不推荐", "RLE", "G4FAX - 仅适用黑白图像", "G3FAX2D - 仅适用黑白图像",
                         "JPEG - 高效有损压缩", "LZW - 无损压缩推荐"}));
  EXPECT_EQ(Items(Child<QComboBox>(form, "cbPageSize")),
            (QStringList{"A0", "A1", "A2", "A3", "A4 - 推荐", "A5", "A6", "B5", "letter (8.5\"x11\")",
                         "Legal (8.5\"x14\")", "ledger (17\"x11\")", "11\"x17\"", "【自动根据图像尺寸决定页面大小】"}));
  EXPECT_EQ(Child<QCheckBox>(form, "cbAutoRotate")->text(), "自动旋转页面方向");
  EXPECT_EQ(Child<QPushButton>(form, "btnSave")->text(), "保存");
  EXPECT_TRUE(Child<QPushButton>(form, "btnSave")->isDefault());
  EXPECT_EQ(Child<QPushButton>(form, "btnCancel")->text(), "取消");

  // Defaults: LZW, A4, auto-rotate on.
  TPDFOutputOptions d = form.Options();
  EXPECT_EQ(d.compression, 5);
  EXPECT_EQ(d.pageSize, 4);
  EXPECT_TRUE(d.autoRotate);

  TPDFOutputOptions o;
  o.title = "标题";
  o.author = "a";
  o.creator = "c";
  o.subject = "s";
  o.keywords = "k";
  o.compression = 2;
  o.pageSize = 12;
  o.autoRotate = false;
  form.SetOptions("/tmp/文档.pdf", o);
  QLineEdit* name = Child<QLineEdit>(form, "edFileName");
  EXPECT_TRUE(name->isReadOnly());
  EXPECT_EQ(name->text(), "/tmp/文档.pdf");
  const TPDFOutputOptions back = form.Options();
  EXPECT_EQ(back.title, "标题");
  EXPECT_EQ(back.author, "a");
  EXPECT_EQ(back.creator, "c");
  EXPECT_EQ(back.subject, "s");
  EXPECT_EQ(back.keywords, "k");
  EXPECT_EQ(back.compression, 2);
  EXPECT_EQ(back.pageSize, 12);
  EXPECT_FALSE(back.autoRotate);

  // Shown: the file name has the focus, the caret at its end.
  name->setCursorPosition(0);
  form.show();
  form.activateWindow();
  QApplication::processEvents();
  EXPECT_EQ(name->cursorPosition(), name->text().size());
  EXPECT_EQ(form.focusWidget(), name);
  EXPECT_FALSE(name->hasSelectedText());
  form.hide();
}

TEST(PDFOutputForm, PrompterReturnsTheChoicesOnlyWithSave) {
  TQtPrompter prompter;
  TPDFOutputOptions options;
  options.title = "before";
  // "取消": the options stay as they were.
  QTimer::singleShot(0, [] {
    auto* form = qobject_cast<TPDFOutputForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    form->findChild<QLineEdit*>("edTitle")->setText("changed");
    form->findChild<QPushButton*>("btnCancel")->click();
  });
  EXPECT_FALSE(prompter.PDFOutputDialog("/tmp/a.pdf", options));
  EXPECT_EQ(options.title, "before");
  // "保存".
  QTimer::singleShot(0, [] {
    auto* form = qobject_cast<TPDFOutputForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QLineEdit*>("edFileName")->text(), "/tmp/a.pdf");
    form->findChild<QLineEdit*>("edTitle")->setText("after");
    form->findChild<QComboBox*>("cbPageSize")->setCurrentIndex(10);
    form->findChild<QPushButton*>("btnSave")->click();
  });
  EXPECT_TRUE(prompter.PDFOutputDialog("/tmp/a.pdf", options));
  EXPECT_EQ(options.title, "after");
  EXPECT_EQ(options.pageSize, 10);
}

TEST(PDFOutputForm, WindowCommandsReachTheShell) {
  TTempFolder dir("window_save");
  TScriptedPrompter prompter;
  TMainForm form(&prompter, dir / "vellumo.ini");
  TVlPageStore& s = form.Shell().Store();
  for (int i = 0; i < 2; ++i) {
    const int at = s.InsertPageNoSelect(s.PageCount());
    TVlBitmap b(8 + i, 8, vl1g);
    b.FillImage(1);
    ASSERT_TRUE(s.SetPageImage(at, b));
  }
  for (const char* name : {"mnSaveAs", "sbSaveAs", "mnExportSelected", "sbExportPage", "mnExportAll"}) {
    QAction* a = form.ActionByName(name);
    ASSERT_NE(a, nullptr) << name;
    EXPECT_TRUE(a->isEnabled()) << name;
    prompter.saveAnswers.push_back({});  // cancel
    a->trigger();
  }
  ASSERT_EQ(prompter.saveRequests.size(), 5u);
  EXPECT_EQ(prompter.saveRequests[0].title, "另存");
  EXPECT_EQ(prompter.saveRequests[1].title, "另存");
  EXPECT_EQ(prompter.saveRequests[2].title, "导出页面");
  EXPECT_EQ(prompter.saveRequests[3].title, "导出页面");
  EXPECT_EQ(prompter.saveRequests[4].title, "导出页面");
  EXPECT_EQ(s.SelectedPageCount(), 2) << "export of all pages selects them";
}

// The save and export filters in the real file dialog: a name typed without an extension gets
// the chosen entry's, and the entry is reported by its position even where two entries share
// their pattern (the two bitmap entries).
TEST(PDFOutputForm, SaveDialogFiltersGiveTheirExtension) {
  QStringList suffixes;
  for (int i = 1; i <= 15; ++i) suffixes << FilterDefaultSuffix(kExportFilter, i);
  EXPECT_EQ(suffixes, (QStringList{"jpg", "gif", "tif", "pcx", "png", "bmp", "bmp", "tga", "pxm", "ppm", "pgm", "pbm",
                                   "jp2", "j2k", "dcx"}));
  EXPECT_EQ(FilterDefaultSuffix(kSaveAsFilter, 1), "tif");
  EXPECT_EQ(FilterDefaultSuffix(kSaveAsFilter, 2), "pdf");

  TTempFolder dir("save_dialog");
  TQtPrompter prompter;
  const struct Case {
    const char* filter;
    int index;
    const char* expected;
  } cases[] = {
      {kExportFilter, efOS2BMP, "scan.bmp"}, {kExportFilter, efPNG, "scan.png"}, {kSaveAsFilter, sfPDF, "scan.pdf"}};
  for (const Case& c : cases) {
    TSaveDialogRequest request;
    request.title = "导出页面";
    request.filter = c.filter;
    request.filterIndex = c.index;
    request.initialDir = dir.Path().string();
    QTimer::singleShot(0, [] {
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      dlg->selectFile(QStringLiteral("scan"));
      static_cast<QDialog*>(dlg)->accept();  // as the dialog's save button does
    });
    const TSaveDialogResult r = prompter.SaveFileDialog(request);
    EXPECT_TRUE(r.accepted) << c.expected;
    EXPECT_EQ(r.path, (dir / c.expected).string());
    EXPECT_EQ(r.filterIndex, c.index) << c.expected;
  }
}
