// The PDF options dialog (offscreen): its controls, lists and focus; the real prompter behind
// it and behind the save dialog's filters and advanced options; the window's Save as and
// Export commands reaching the shell, and Export's overwrite question in the real box.
#include "app/gui/pdfoutputform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "../pdf/pdf_test_util.h"
#include "app/gui/mainform.h"
#include "app/gui/qt_prompter.h"
#include "app/gui/qt_texts.h"
#include "app/gui/saveoptionsform.h"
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

// The user picks entry `index` (1-based) in a file dialog's file-type list, as a click does.
void PickFileType(QFileDialog* dlg, int index) {
  auto* types = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  ASSERT_NE(types, nullptr);
  ASSERT_GE(types->count(), index);
  types->setCurrentIndex(index - 1);
  emit types->activated(index - 1);
  emit types->textActivated(types->currentText());
}

// The save and export filters in the real file dialog: a name typed without an extension gets
// the chosen entry's, and the entry is reported by its position even where two entries share
// their pattern (the two bitmap entries), also when the user picks another entry than the one
// the dialog opened with (the list shows the entries without their patterns).
TEST(PDFOutputForm, SaveDialogFiltersGiveTheirExtension) {
  QStringList suffixes;
  for (int i = 1; i <= 15; ++i) suffixes << FilterDefaultSuffix(kExportFilter, i);
  EXPECT_EQ(suffixes, (QStringList{"jpg", "gif", "tif", "pcx", "png", "bmp", "bmp", "tga", "pxm", "ppm", "pgm", "pbm",
                                   "jp2", "j2k", "dcx"}));
  EXPECT_EQ(FilterDefaultSuffix(kSaveAsFilter, 1), "tif");
  EXPECT_EQ(FilterDefaultSuffix(kSaveAsFilter, 2), "pdf");

  const QStringList qtFilters = QtNameFilters(kExportFilter);
  EXPECT_EQ(FilterEntryIndex(kExportFilter, qtFilters[efOS2BMP - 1]), efOS2BMP);
  EXPECT_EQ(FilterEntryIndex(kExportFilter, "OS/2 Bitmap (BMP)"), efOS2BMP);
  EXPECT_EQ(FilterEntryIndex(kExportFilter, "Windows Bitmap (BMP)"), efWindowsBMP);
  EXPECT_EQ(FilterEntryIndex(kSaveAsFilter, "Adobe PDF文档 (*.pdf)"), sfPDF);
  EXPECT_EQ(FilterEntryIndex(kSaveAsFilter, "Adobe PDF文档"), 0);
  EXPECT_EQ(FilterEntryIndex(kSaveAsFilter, ""), 0);

  TTempFolder dir("save_dialog");
  TQtPrompter prompter;
  const struct Case {
    const char* filter;
    int opened;  // the entry the dialog opens with
    int picked;  // the entry the user picks, 0 none
    const char* expected;
    int index;
  } cases[] = {
      {kExportFilter, efOS2BMP, 0, "scan.bmp", efOS2BMP},
      {kExportFilter, efPNG, 0, "scan.png", efPNG},
      {kSaveAsFilter, sfPDF, 0, "scan.pdf", sfPDF},
      {kSaveAsFilter, sfTIFF, sfPDF, "scan.pdf", sfPDF},
      {kExportFilter, efJPEG, efOS2BMP, "scan.bmp", efOS2BMP},
      {kExportFilter, efOS2BMP, efWindowsBMP, "scan.bmp", efWindowsBMP},
      {kExportFilter, efJPEG, efJ2K, "scan.j2k", efJ2K},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expected) + " picked " + std::to_string(c.picked));
    TSaveDialogRequest request;
    request.title = "导出页面";
    request.filter = c.filter;
    request.filterIndex = c.opened;
    request.initialDir = dir.Path().string();
    QTimer::singleShot(0, [&c] {
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      if (c.picked)
        PickFileType(dlg, c.picked);
      dlg->selectFile(QStringLiteral("scan"));
      static_cast<QDialog*>(dlg)->accept();  // as the dialog's save button does
    });
    const TSaveDialogResult r = prompter.SaveFileDialog(request);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.path, (dir / c.expected).string());
    EXPECT_EQ(r.filterIndex, c.index);
  }
}

// Export of all pages from the window with the real dialogs: the file dialog's PNG entry and a
// typed base name, then the overwrite question as a confirmation box with the buttons 是, 否,
// 中止 and 全部, asked only about targets that exist. 否 keeps page 1's old file, 全部 replaces
// page 3's and page 4's without asking again, page 2's is new.
TEST(PDFOutputForm, WindowExportAsksAboutExistingFilesWithTheRealBoxes) {
  TTempFolder dir("window_export");
  TMainForm form(nullptr, dir / "vellumo.ini");
  TVlPageStore& s = form.Shell().Store();
  for (int i = 0; i < 4; ++i) {
    const int at = s.InsertPageNoSelect(s.PageCount());
    TVlBitmap b(10 + i, 8, vl1g);
    b.FillImage(1);
    ASSERT_TRUE(s.SetPageImage(at, b));
  }
  auto target = [&](int page) { return dir / ("p_000" + std::to_string(page) + ".png"); };
  auto contents = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  for (int page : {1, 3, 4}) std::ofstream(target(page), std::ios::binary) << "old";

  struct TAsked {
    QString title, text;
    QStringList buttons;
  };
  std::vector<TAsked> asked;
  const QStringList answers = {QStringLiteral("否"), QStringLiteral("全部")};
  int fileDialogs = 0;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dlg = qobject_cast<QFileDialog*>(modal)) {
      ++fileDialogs;
      EXPECT_EQ(dlg->windowTitle(), "导出页面");
      PickFileType(dlg, efPNG);  // the dialog opened on the first entry
      dlg->setDirectory(QString::fromStdString(dir.Path().string()));
      dlg->selectFile(QStringLiteral("p"));
      static_cast<QDialog*>(dlg)->accept();
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      TAsked a{box->windowTitle(), box->text(), {}};
      QAbstractButton* answer = nullptr;
      for (QAbstractButton* b : box->buttons()) {
        a.buttons << b->text();
        if (asked.size() < static_cast<std::size_t>(answers.size()) &&
            b->text() == answers[static_cast<int>(asked.size())])
          answer = b;
      }
      asked.push_back(a);
      if (answer)
        answer->click();
      else
        box->reject();
    }
  });
  poll.start();
  form.ActionByName(QStringLiteral("mnExportAll"))->trigger();
  poll.stop();

  EXPECT_EQ(fileDialogs, 1);
  ASSERT_EQ(asked.size(), 2u);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const int page = i == 0 ? 1 : 3;
    EXPECT_EQ(asked[i].title, "确认");
    EXPECT_EQ(asked[i].text,
              QString::fromStdString("输出图象文件已经存在：\n" + target(page).string() + "\n是否覆盖该文件？"));
    QStringList buttons = asked[i].buttons;
    buttons.sort();
    QStringList expected = {"是", "否", "中止", "全部"};
    expected.sort();
    EXPECT_EQ(buttons, expected);
  }
  EXPECT_EQ(contents(target(1)), "old");
  for (int page : {2, 3, 4}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(contents(target(page)).substr(1, 3), "PNG");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "p.png"));
  EXPECT_EQ(form.Shell().settings.lastExportFormat, efPNG);
  EXPECT_FALSE(form.IsBusy());
  EXPECT_TRUE(form.isEnabled());
}

// The advanced options: the fields of each format's page, a round trip that changes nothing, a
// TIFF compression the list does not offer kept as it was, and the page shown per extension.
TEST(SaveOptionsForm, EditsItsFieldsOnly) {
  TSaveOptionsForm form;
  EXPECT_EQ(form.windowTitle(), "保存选项");
  TIOParamsVals p;
  p.tiffCompression = 6;  // old-style JPEG, as read from a file
  p.tiffJpegQuality = 61;
  p.tiffZipLevel = 2;
  p.jpegQuality = 33;
  p.jpegProgressive = true;
  p.pngCompression = 9;
  p.pngFilter = 2;
  p.pngInterlaced = true;
  p.j2kRate = 0.25;
  p.j2kProgression = 1;
  p.pdfTitle = "kept";
  p.bmpVersion = 2;
  form.SetParams(p);
  auto* compression = Child<QComboBox>(form, "cbTiffCompression");
  EXPECT_EQ(compression->currentText(), "6");
  TIOParamsVals back = p;
  form.ApplyTo(back);
  EXPECT_EQ(back.tiffCompression, 6);
  EXPECT_EQ(back.tiffJpegQuality, 61);
  EXPECT_EQ(back.tiffZipLevel, 2);
  EXPECT_EQ(back.jpegQuality, 33);
  EXPECT_TRUE(back.jpegProgressive);
  EXPECT_FALSE(back.jpegOptimalHuffman);
  EXPECT_EQ(back.pngCompression, 9);
  EXPECT_EQ(back.pngFilter, 2);
  EXPECT_TRUE(back.pngInterlaced);
  EXPECT_DOUBLE_EQ(back.j2kRate, 0.25);
  EXPECT_EQ(back.j2kProgression, 1);

  compression->setCurrentIndex(compression->findData(4));
  Child<QSpinBox>(form, "rseJpegQuality")->setValue(90);
  Child<QCheckBox>(form, "cbJpegOptimalHuffman")->setChecked(true);
  Child<QComboBox>(form, "cbPngFilter")->setCurrentIndex(1);
  Child<QDoubleSpinBox>(form, "rseJ2kRate")->setValue(1.0);
  TIOParamsVals edited;
  edited.pdfTitle = "kept";
  edited.bmpVersion = 2;
  form.ApplyTo(edited);
  EXPECT_EQ(edited.tiffCompression, 4);
  EXPECT_EQ(edited.jpegQuality, 90);
  EXPECT_TRUE(edited.jpegOptimalHuffman);
  EXPECT_EQ(edited.pngFilter, 1);
  EXPECT_DOUBLE_EQ(edited.j2kRate, 1.0);
  EXPECT_EQ(edited.pdfTitle, "kept");
  EXPECT_EQ(edited.bmpVersion, 2);

  // A record with a listed compression drops the extra item again.
  form.SetParams(TIOParamsVals{});
  EXPECT_EQ(compression->findText("6"), -1);
  EXPECT_EQ(compression->currentData().toInt(), 0);

  auto* tabs = Child<QTabWidget>(form, "tabFormats");
  const struct {
    const char* extension;
    const char* page;
  } pages[] = {{"tif", "tsTIFF"},     {"JPG", "tsJPEG"}, {"png", "tsPNG"}, {"jp2", "tsJPEG2000"},
               {"j2k", "tsJPEG2000"}, {"pdf", "tsTIFF"}, {"", "tsTIFF"}};
  for (const auto& c : pages) {
    form.ShowPageFor(QString::fromLatin1(c.extension));
    EXPECT_EQ(tabs->currentWidget()->objectName(), c.page) << c.extension;
  }
}

// The save dialog's advanced-options button opens the options on the page of the chosen file
// type and writes them into the given record only with "确定"; without a record there is no
// button.
TEST(SaveOptionsForm, SaveDialogButtonEditsTheGivenRecord) {
  TTempFolder dir("advanced");
  TQtPrompter prompter;
  TIOParamsVals params;
  params.jpegQuality = 80;
  const struct Case {
    bool withRecord;
    bool confirm;
    int expectedQuality;
  } cases[] = {{true, true, 17}, {true, false, 80}, {false, false, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.withRecord) + std::to_string(c.confirm));
    params.jpegQuality = 80;
    TSaveDialogRequest request;
    request.title = "导出页面";
    request.filter = kExportFilter;
    request.filterIndex = efJPEG;
    request.initialDir = dir.Path().string();
    request.saveParams = c.withRecord ? &params : nullptr;
    int buttons = 0, forms = 0;
    QString page;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* form = qobject_cast<TSaveOptionsForm*>(modal)) {
        ++forms;
        page = form->findChild<QTabWidget*>("tabFormats")->currentWidget()->objectName();
        form->findChild<QSpinBox*>("rseJpegQuality")->setValue(17);
        if (c.confirm)
          form->accept();
        else
          form->reject();
      } else if (auto* dlg = qobject_cast<QFileDialog*>(modal)) {
        auto* advanced = dlg->findChild<QPushButton*>("btnAdvanced");
        if (advanced && buttons == 0) {
          ++buttons;
          EXPECT_EQ(advanced->text(), "高级选项(&V)...");
          // Clicked from the event loop: this handler does not run again until it returns.
          QTimer::singleShot(0, advanced, &QPushButton::click);
          return;
        }
        dlg->selectFile(QStringLiteral("x"));
        static_cast<QDialog*>(dlg)->accept();
      }
    });
    poll.start();
    const TSaveDialogResult r = prompter.SaveFileDialog(request);
    poll.stop();
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(buttons, c.withRecord ? 1 : 0);
    EXPECT_EQ(forms, c.withRecord ? 1 : 0);
    if (c.withRecord) {
      EXPECT_EQ(page, "tsJPEG");
    }
    EXPECT_EQ(params.jpegQuality, c.expectedQuality);
  }
}

// With Qt's translations installed (as the program does at start), the save dialog's own texts
// are Chinese: its buttons and its question before it replaces a file.
TEST(QtChineseTexts, SaveDialogAndItsOverwriteQuestion) {
  if (!InstallQtTranslations())
    GTEST_SKIP() << "Qt's translations are not installed";
  TTempFolder dir("chinese");
  std::ofstream(dir / "old.tif") << "x";
  TQtPrompter prompter;
  TSaveDialogRequest request;
  request.title = "另存";
  request.filter = kSaveAsFilter;
  request.initialDir = dir.Path().string();
  QStringList dialogButtons, questionButtons;
  QString question;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      question = box->text();
      for (QAbstractButton* b : box->buttons()) questionButtons << b->text();
      box->button(QMessageBox::Yes)->click();
    } else if (auto* dlg = qobject_cast<QFileDialog*>(modal); dlg && dialogButtons.isEmpty()) {
      for (QPushButton* b : dlg->findChildren<QPushButton*>()) dialogButtons << b->text();
      dlg->selectFile(QStringLiteral("old.tif"));
      QTimer::singleShot(0, dlg, [dlg] { static_cast<QDialog*>(dlg)->accept(); });
    }
  });
  poll.start();
  const TSaveDialogResult r = prompter.SaveFileDialog(request);
  poll.stop();
  EXPECT_TRUE(r.accepted);
  EXPECT_TRUE(dialogButtons.join(' ').contains(QStringLiteral("取消"))) << dialogButtons.join(' ').toStdString();
  EXPECT_TRUE(question.contains(QStringLiteral("old.tif"))) << question.toStdString();
  EXPECT_FALSE(question.contains(QStringLiteral("replace"))) << question.toStdString();
  EXPECT_TRUE(questionButtons.join(' ').contains(QStringLiteral("是"))) << questionButtons.join(' ').toStdString();
}

// Save as from the window with the real dialogs: the user picks the PDF entry (the dialog opens
// on the TIFF entry at the first Save as of a run) and types a name without extension; the PDF
// options dialog opens with that name, and "保存" writes the document with its title.
TEST(PDFOutputForm, WindowSaveAsPdfThroughTheRealDialogs) {
  TTempFolder dir("window_pdf");
  TMainForm form(nullptr, dir / "vellumo.ini");
  TVlPageStore& s = form.Shell().Store();
  const int at = s.InsertPageNoSelect(0);
  TVlBitmap b(40, 30, vl1g);
  b.FillImage(1);
  ASSERT_TRUE(s.SetPageImage(at, b));
  const auto path = dir / "doc.pdf";
  QString pdfFileName;
  int fileDialogs = 0;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* pdf = qobject_cast<TPDFOutputForm*>(modal)) {
      pdfFileName = pdf->findChild<QLineEdit*>("edFileName")->text();
      pdf->findChild<QLineEdit*>("edTitle")->setText(QStringLiteral("年度报告"));
      pdf->findChild<QComboBox*>("cbPageSize")->setCurrentIndex(kPDFPaperImageSize);
      pdf->findChild<QPushButton*>("btnSave")->click();
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      ADD_FAILURE() << box->text().toStdString();
      box->reject();
    } else if (auto* dlg = qobject_cast<QFileDialog*>(modal)) {
      ++fileDialogs;
      EXPECT_EQ(dlg->windowTitle(), "另存");
      PickFileType(dlg, sfPDF);
      dlg->setDirectory(QString::fromStdString(dir.Path().string()));
      dlg->selectFile(QStringLiteral("doc"));
      static_cast<QDialog*>(dlg)->accept();
    }
  });
  poll.start();
  form.ActionByName(QStringLiteral("mnSaveAs"))->trigger();
  poll.stop();
  EXPECT_EQ(fileDialogs, 1);
  EXPECT_EQ(pdfFileName.toStdString(), path.string());
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(form.Shell().DocumentPath(), path.string());
  EXPECT_EQ(form.Shell().settings.lastSaveFormat, sfPDF);
  std::string out;
  if (ToolAvailable("pdfinfo")) {
    ASSERT_EQ(RunTool("pdfinfo '" + path.string() + "'", out), 0) << out;
    EXPECT_NE(out.find("Title:           年度报告"), std::string::npos) << out;
    EXPECT_NE(out.find("Page size:       40 x 30 pts"), std::string::npos) << out;
  }
  if (ToolAvailable("qpdf")) {
    EXPECT_EQ(RunTool("qpdf --check '" + path.string() + "'", out), 0) << out;
  }
}
