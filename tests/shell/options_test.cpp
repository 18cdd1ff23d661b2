// The options dialog: the command in the shell (what it opens with, what OK writes and applies,
// Cancel), the form's controls and texts, and the menu item in the window.
#include "app/shell/options.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "app/gui/imageview.h"
#include "app/gui/mainform.h"
#include "app/gui/optionform.h"
#include "app/gui/qt_prompter.h"
#include "app/shell/ini.h"
#include "app/shell/shell.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;

namespace {

// Read in binary so the line endings compare byte for byte against the expected text.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The starting settings file: a key the options do not own, a blank line and a second section. The
// tests expect all of these kept, with new keys added at the end of the Parameter section.
const char* const kIniBefore =
    "[Parameter]\n"
    "LastOpen=/docs/a.tif\n"
    "UndoCount=3\n"
    "Unknown=keep me\n"
    "\n"
    "[PDF]\n"
    "Author=someone\n";

// A shell started from a settings file, inside a desktop of its own.
class OptionsTest : public ::testing::Test {
 protected:
  TXdgSandbox xdg;
  TTempFolder dir{"options"};
  TScriptedPrompter prompter;
  TRecordingHost host;
  std::unique_ptr<TVlShell> shell;

  // The file is written before the shell is made, so Startup reads these values.
  void SetUp() override {
    std::ofstream(dir / "vellumo.ini", std::ios::binary) << kIniBefore;
    shell = std::make_unique<TVlShell>(prompter, host, dir / "vellumo.ini");
    shell->Startup();
  }
  std::string Ini() { return ReadText(dir / "vellumo.ini"); }
  // Each call builds a fresh model from the current environment, so every dialog opening sees the
  // associations as they stand at that moment.
  bool Show() {
    TOptionsModel model(TXdgPaths::FromEnvironment(), "vellumo");
    return ShowOptions(*shell, model);
  }
};

}  // namespace

TEST_F(OptionsTest, OpensWithTheRunningValuesAndTheDesktopsAssociations) {
  // Values changed since the start count, not the settings file's.
  shell->Proc().SetUndoLimit(7);
  shell->View().background = 0x123456;
  shell->settings.showResolution = true;
  shell->settings.recentFileNumber = 9;
  {
    TFileAssociations a;
    a.runCacheTools = false;
    a.AddVerb(".png");
    a.AddVerb(".g3n");  // not the TIFF item's first extension: the item stays unticked
    ASSERT_TRUE(a.Commit());
  }
  // Answering false acts as Cancel, so the test only inspects what the dialog was opened with.
  prompter.optionAnswers.push_back([](TOptionsModel&) { return false; });
  EXPECT_FALSE(Show());
  ASSERT_EQ(prompter.optionRequests.size(), 1u);
  const TOptionsModel& m = prompter.optionRequests[0];
  // Field order, traced from the OK test below: colour, undo limit, page numbers, resolution,
  // recent-file count, quit confirmation.
  EXPECT_EQ(m.general, (TGeneralOptions{0x123456, 7, true, true, 9, true}));
  // 21 file-type items; only item 7, the PNG one, is found ticked, and each item opens with
  // applied equal to checked.
  ASSERT_EQ(m.fileTypes.size(), 21u);
  for (std::size_t i = 0; i < m.fileTypes.size(); ++i) {
    EXPECT_EQ(m.fileTypes[i].checked, i == 7) << m.fileTypes[i].text;
    EXPECT_EQ(m.fileTypes[i].applied, m.fileTypes[i].checked);
  }
}

TEST_F(OptionsTest, OKWritesTheSixKeysAndAppliesThemAtOnce) {
  // The counters are recorded first so the test can show that OK rebuilds the history menu and
  // repaints the page list.
  const int menus = host.historyMenu, repaints = host.pageListChanged;
  prompter.optionAnswers.push_back([](TOptionsModel& m) {
    m.general = {0xFFFFFF, 12, false, true, 0, false};
    return true;
  });
  EXPECT_TRUE(Show());
  // Known keys are updated in place and the missing ones are appended after Unknown, before the
  // blank line. The other section is untouched, and the colour is written by its name.
  EXPECT_EQ(Ini(),
            "[Parameter]\n"
            "LastOpen=/docs/a.tif\n"
            "UndoCount=12\n"
            "Unknown=keep me\n"
            "BackgrdColor=clWhite\n"
            "ShowPageNumber=0\n"
            "ShowResolution=1\n"
            "RecentFileNumber=0\n"
            "QuitConfirm=0\n"
            "\n"
            "[PDF]\n"
            "Author=someone\n");
  EXPECT_EQ(shell->View().background, 0xFFFFFFu);
  EXPECT_EQ(shell->settings.backgroundColor, 0xFFFFFFu);
  EXPECT_EQ(shell->Proc().UndoLimit(), 12);
  EXPECT_FALSE(shell->settings.showPageNumber);
  EXPECT_TRUE(shell->settings.showResolution);
  EXPECT_FALSE(shell->settings.quitConfirm);
  EXPECT_EQ(shell->settings.recentFileNumber, 0);
  EXPECT_GT(host.historyMenu, menus);
  EXPECT_GT(host.pageListChanged, repaints);
  // The recent-file list now shows nothing.
  shell->AddToHistory("/docs/a.tif", HistoryTimeNow());
  EXPECT_TRUE(shell->RecentMenuEntries().empty());
  // No association was touched.
  EXPECT_FALSE(fs::exists(xdg.MimeApps()));

  // A colour without a name is written as its value; spins outside their ranges come inside.
  prompter.optionAnswers.push_back([](TOptionsModel& m) {
    // Traced: 0x123456 has no name, so it is written as "$00123456"; 50 comes down to the maximum
    // 20, and -3 comes up to 0.
    m.general.background = 0x123456;
    m.general.undoCount = 50;
    m.general.recentFileNumber = -3;
    return true;
  });
  EXPECT_TRUE(Show());
  TVlIniFile ini(dir / "vellumo.ini");
  EXPECT_EQ(ini.ReadString("Parameter", "BackgrdColor", ""), "$00123456");
  EXPECT_EQ(ini.ReadInteger("Parameter", "UndoCount", 0), 20);
  EXPECT_EQ(ini.ReadInteger("Parameter", "RecentFileNumber", -1), 0);
  // The clamped value is applied to the running processor as well, not only written to the file.
  EXPECT_EQ(shell->Proc().UndoLimit(), 20);
}

TEST_F(OptionsTest, CancelKeepsEverythingButAssociationsAlreadyApplied) {
  const TShellSettings before = shell->settings;
  prompter.optionAnswers.push_back([](TOptionsModel& m) {
    m.general = {0xFFFFFF, 12, false, true, 0, false};
    m.fileTypes[7].checked = true;  // PNG, applied with "应用"
    // ApplyAssociations writes at once, so this change outlives the Cancel that follows.
    EXPECT_TRUE(m.ApplyAssociations());
    m.fileTypes[1].checked = true;  // GIF, ticked but not applied
    return false;
  });
  EXPECT_FALSE(Show());
  // Cancel leaves the settings file byte-identical to how it started.
  EXPECT_EQ(Ini(), kIniBefore);
  EXPECT_EQ(shell->settings.recentFileNumber, before.recentFileNumber);
  EXPECT_EQ(shell->Proc().UndoLimit(), 3);
  EXPECT_EQ(shell->View().background, before.backgroundColor);
  TFileAssociations a;
  EXPECT_TRUE(a.HasVerb(".png"));
  EXPECT_FALSE(a.HasVerb(".gif"));
}

TEST_F(OptionsTest, OKAppliesOnlyTheItemsThatChanged) {
  prompter.optionAnswers.push_back([](TOptionsModel& m) {
    // Ticking this item checks all six extensions listed below.
    m.fileTypes[0].checked = true;  // TIFF: all six extensions
    m.fileTypes[3].checked = true;  // PCX: ticked and unticked again, nothing written
    m.fileTypes[3].checked = false;
    return true;
  });
  EXPECT_TRUE(Show());
  {
    TFileAssociations a;
    for (const char* ext : {".tif", ".tiff", ".fax", ".g3n", ".g3f", ".xif"}) EXPECT_TRUE(a.HasVerb(ext)) << ext;
    EXPECT_FALSE(a.HasVerb(".pcx"));
    // Exactly the types of the six extensions: no bare entry from the text after ")".
    std::vector<std::string> types = a.AssociatedTypes();
    std::sort(types.begin(), types.end());
    // Six extensions give five types, so two of the extensions share one type.
    EXPECT_EQ(types, (std::vector<std::string>{"image/tiff", "image/x-vellumo-fax", "image/x-vellumo-g3f",
                                               "image/x-vellumo-g3n", "image/x-vellumo-xif"}));
  }
  // An item ticked by someone else meanwhile and unchanged in the dialog is not written again.
  {
    // Removing .fax outside the dialog leaves the TIFF item half applied.
    TFileAssociations a;
    a.runCacheTools = false;
    a.RemoveVerb(".fax");
    ASSERT_TRUE(a.Commit());
  }
  prompter.optionAnswers.push_back([](TOptionsModel& m) {
    EXPECT_TRUE(m.fileTypes[0].checked);  // follows .tif alone
    return true;
  });
  EXPECT_TRUE(Show());
  // The item was unchanged in the dialog, so OK did not write it again and .fax stays removed.
  EXPECT_FALSE(TFileAssociations().HasVerb(".fax"));
  // Unticking removes them all.
  prompter.optionAnswers.push_back([](TOptionsModel& m) {
    // Unticking every item and pressing OK removes each association the dialog had made.
    m.CheckAll(false);
    return true;
  });
  EXPECT_TRUE(Show());
  EXPECT_TRUE(TFileAssociations().AssociatedTypes().empty());
}

// ---------------------------------------------------------------------------------------------
// The form

TEST(OptionForm, ControlsTextsAndHints) {
  TXdgSandbox xdg;
  TOptionsModel model(TXdgPaths::FromEnvironment(), "vellumo");
  // 0xA4A0A0 is a colour with a name, so the colour box shows that name below, not the custom
  // entry.
  model.general = {0xA4A0A0, 5, true, false, 5, true};
  model.FillFileTypes();
  // Item 2 is marked both checked and applied, so the list must show it ticked.
  model.fileTypes[2].checked = model.fileTypes[2].applied = true;
  TOptionForm f(model);
  EXPECT_EQ(f.windowTitle(), "选项");
  auto* tabs = f.findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), "常规");
  EXPECT_EQ(tabs->tabText(1), "文件关联");
  QStringList groups;
  for (QGroupBox* g : f.findChildren<QGroupBox*>()) groups << g->title();
  // The groups' order among the children is not fixed, so both lists are sorted before comparing.
  groups.sort();
  QStringList expected{"图像编辑", "缩略图信息", "文件", "图像文件类型"};
  expected.sort();
  EXPECT_EQ(groups, expected);
  QStringList labels;
  for (QLabel* l : f.findChildren<QLabel*>()) labels << l->text();
  for (const char* text : {"图像查看器的背景色", "图像处理可撤消的次数限制：", "文件菜单中保存最近打开的文件数量：",
                           "文件被关联以后，图像文件的右键菜单中将出现与“Vellumo”相关的菜单项。"})
    EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;

  auto* undo = f.findChild<QSpinBox*>("rseMaxUndoCount");
  auto* recent = f.findChild<QSpinBox*>("rseMaxRecentFileNumber");
  ASSERT_TRUE(undo && recent);
  // Undo runs from 1 to 20 and recent files from 0 to 20; these match the clamping seen in the OK
  // test.
  EXPECT_EQ(undo->minimum(), 1);
  EXPECT_EQ(undo->maximum(), 20);
  EXPECT_EQ(recent->minimum(), 0);
  EXPECT_EQ(recent->maximum(), 20);
  EXPECT_EQ(undo->toolTip(), "可撤消记忆会占用内存，建议不超过10");
  EXPECT_EQ(recent->statusTip(), "该参数会影响文件打开时界面更新的速度，建议值5");
  struct Box {
    const char* name;
    const char* caption;
    const char* hint;
  } boxes[] = {
      {"cbShowPageNumber", "缩略图下方显示页面序号", "左侧缩略图下显示页数"},
      {"cbShowResolution", "缩略图下方显示页面图像分辨率", "左侧缩略图下显示图像的长和宽"},
      {"cbConfirmOnQuit", "退出软件前需提示确认", "如果图像内容为空，则退出时亦不会提示确认"},
  };
  for (const Box& b : boxes) {
    auto* cb = f.findChild<QCheckBox*>(b.name);
    ASSERT_NE(cb, nullptr) << b.name;
    EXPECT_EQ(cb->text(), QString::fromUtf8(b.caption));
    EXPECT_EQ(cb->toolTip(), QString::fromUtf8(b.hint));
  }
  auto* apply = f.findChild<QPushButton*>("btnApply");
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->text(), "应用");
  EXPECT_EQ(apply->toolTip(), "立即把关联应用到系统");
  EXPECT_EQ(f.findChild<QPushButton*>("btnSelectAll")->text(), "全选");
  EXPECT_EQ(f.findChild<QPushButton*>("btnSelectNone")->text(), "全不选");
  EXPECT_EQ(f.findChild<QPushButton*>("btnOK")->text(), "确定");
  EXPECT_EQ(f.findChild<QPushButton*>("btnCancel")->text(), "取消");

  // The colour box: named colours by name, any other value as the custom colour.
  auto* colours = f.findChild<QComboBox*>("cbBackground");
  ASSERT_NE(colours, nullptr);
  EXPECT_EQ(colours->count(), 21);  // custom, 16 standard, 4 extended
  EXPECT_EQ(colours->currentText(), "MedGray");
  EXPECT_EQ(f.Background(), 0xA4A0A0u);
  // A value with no name is kept as the custom colour and read back unchanged.
  f.SetBackground(0x123456);
  EXPECT_EQ(f.Background(), 0x123456u);
  f.SetBackground(0x000000);
  EXPECT_EQ(colours->currentText(), "Black");

  // The check list: the 21 items with the marks of the model.
  auto* list = f.findChild<QListWidget*>("clbFileType");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 21);
  for (int i = 0; i < 21; ++i) {
    EXPECT_EQ(list->item(i)->text().toStdString(), model.fileTypes[static_cast<std::size_t>(i)].text);
    EXPECT_EQ(list->item(i)->checkState() == Qt::Checked, i == 2);
  }
  // Select-all and select-none change only the list widget, and WriteBack below copies that state
  // into the model.
  f.btnSelectAllClick();
  for (int i = 0; i < 21; ++i) EXPECT_EQ(list->item(i)->checkState(), Qt::Checked);
  f.btnSelectNoneClick();
  for (int i = 0; i < 21; ++i) EXPECT_EQ(list->item(i)->checkState(), Qt::Unchecked);

  undo->setValue(9);
  recent->setValue(0);
  f.findChild<QCheckBox*>("cbConfirmOnQuit")->setChecked(false);
  list->item(13)->setCheckState(Qt::Checked);
  // WriteBack copies the controls into the model: black from SetBackground(0), undo 9, recent 0,
  // no quit confirmation. Item 13 becomes ticked, and item 2 is off after select-none.
  f.WriteBack();
  EXPECT_EQ(model.general, (TGeneralOptions{0x000000, 9, true, false, 0, false}));
  EXPECT_TRUE(model.fileTypes[13].checked);
  EXPECT_FALSE(model.fileTypes[2].checked);
}

TEST(OptionForm, ApplyWritesTheAssociationsAtOnce) {
  TXdgSandbox xdg;
  TOptionsModel model(TXdgPaths::FromEnvironment(), "vellumo");
  model.FillFileTypes();
  TOptionForm f(model);
  auto* list = f.findChild<QListWidget*>("clbFileType");
  list->item(7)->setCheckState(Qt::Checked);
  // Apply writes the ticked items to the system at once and marks them applied in the model.
  f.findChild<QPushButton*>("btnApply")->click();
  EXPECT_TRUE(TFileAssociations().HasVerb(".png"));
  EXPECT_TRUE(model.fileTypes[7].applied);
}

TEST(OptionForm, ThePrompterReturnsTheValuesOnlyOnOK) {
  TXdgSandbox xdg;
  TQtPrompter prompter;
  TOptionsModel model(TXdgPaths::FromEnvironment(), "vellumo");
  model.FillFileTypes();
  // The timer fires once the modal loop is running, finds the dialog as the active modal widget
  // and closes it by code.
  QTimer::singleShot(0, [] {
    auto* f = qobject_cast<TOptionForm*>(QApplication::activeModalWidget());
    ASSERT_NE(f, nullptr);
    f->findChild<QSpinBox*>("rseMaxUndoCount")->setValue(11);
    f->accept();
  });
  // On accept, the prompter copies the controls back into the model.
  EXPECT_TRUE(prompter.OptionDialog(model));
  EXPECT_EQ(model.general.undoCount, 11);
  QTimer::singleShot(0, [] {
    auto* f = qobject_cast<TOptionForm*>(QApplication::activeModalWidget());
    ASSERT_NE(f, nullptr);
    f->findChild<QSpinBox*>("rseMaxUndoCount")->setValue(2);
    f->reject();
  });
  // On reject, the model keeps its earlier 11 and the 2 typed into the dialog is dropped.
  EXPECT_FALSE(prompter.OptionDialog(model));
  EXPECT_EQ(model.general.undoCount, 11);
}

// ---------------------------------------------------------------------------------------------
// The window

TEST(OptionsWindow, TheMenuItemOpensTheDialogAndTheWindowFollowsAtOnce) {
  TXdgSandbox xdg;
  TTempFolder dir("optwin");
  TScriptedPrompter prompter;
  TMainForm form(&prompter, dir / "vellumo.ini");
  QAction* item = form.ActionByName(QStringLiteral("mnOption"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "选项(&O)...");
  EXPECT_TRUE(item->isEnabled());
  // One history entry is added so the menu holds a real item before the options shrink the count
  // to 0.
  form.Shell().AddToHistory("/docs/a.tif", HistoryTimeNow());
  form.BuildHistoryMenu();
  ASSERT_NE(form.RecentFilesMenu()->actions().first()->text(), "[无]");

  prompter.optionAnswers.push_back([](TOptionsModel& m) {
    m.general.background = 0x0000FF;  // clRed
    m.general.recentFileNumber = 0;
    return true;
  });
  // The scripted answer returns at once, so the window is already updated when trigger returns.
  item->trigger();
  ASSERT_EQ(prompter.optionRequests.size(), 1u);
  EXPECT_EQ(form.RecentFilesMenu()->actions().size(), 1);
  EXPECT_EQ(form.RecentFilesMenu()->actions().first()->text(), "[无]");
  // The stored 0x0000FF is shown as QColor(255, 0, 0), so the red part sits in the low byte of the
  // stored value; both views take the new colour.
  EXPECT_EQ(form.ImageV()->Background(), QColor(255, 0, 0));
  EXPECT_EQ(form.ImageVNav()->Background(), QColor(255, 0, 0));
  EXPECT_EQ(TVlIniFile(dir / "vellumo.ini").ReadString("Parameter", "BackgrdColor", ""), "clRed");
}
