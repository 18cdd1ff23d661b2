/*
 * Drives the real main window through Qt. Each test builds a TMainForm on a TScriptedPrompter and
 * a settings file in its own temporary folder. It then inspects or pokes the menus, toolbar,
 * status bar, busy window, recent-file menu, close handling, drag-and-drop and argument loading.
 * The prompter records each message it is asked to show and replies from queued answers, so an
 * unplanned question shows up in its records. The last tests step outside the window: the font
 * choice, Qt's own translations, and the built program's command-line options, which must run with
 * no display at all.
 */
#include "app/gui/mainform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/gui/fonts.h"
#include "app/gui/qt_texts.h"
#include "app/gui/statusbar.h"
#include "app/shell/ini.h"
#include "shell_test_support.h"
#include "test_paths.h"

namespace {

// Captions of the menu's items as shown (submenus by their title), separators left out.
QStringList Captions(QMenu* m) {
  // Separators are left out so the expected lists name only real items. A submenu appears through
  // its owning action, whose text is the submenu's title.
  QStringList out;
  for (QAction* a : m->actions())
    if (!a->isSeparator())
      out << a->text();
  return out;
}

// Matches the exact caption, accelerator marker included, so titles must be passed as shown on the
// bar. Returns null when no top-level item has that text.
QMenu* TopMenu(TMainForm& f, const QString& title) {
  for (QAction* a : f.menuBar()->actions())
    if (a->text() == title)
      return a->menu();
  return nullptr;
}

}  // namespace

TEST(MainForm, MenusItemsShortcutsAndTags) {
  TTempFolder dir("menus");
  TScriptedPrompter prompter;
  TMainForm form(&prompter, dir / "vellumo.ini");
  EXPECT_EQ(form.windowTitle(), "Vellumo");

  QStringList tops;
  for (QAction* a : form.menuBar()->actions()) tops << a->text();
  // The order is compared, not just membership, so inserting or moving a top menu breaks this
  // line.
  EXPECT_EQ(tops, (QStringList{"文件(&F)", "编辑(&E)", "页面(&P)", "图像(&G)", "工具(&T)", "帮助(&H)"}));
  EXPECT_EQ(Captions(TopMenu(form, "文件(&F)")),
            (QStringList{"打开(&O)...", "最近打开的文件(&R)...", "另存(&S)...", "重新打开...(&T)", "扫描(&A)...",
                         "导出分页(&E)", "打印(&P)", "选项(&O)...", "退出(&Q)"}));
  EXPECT_EQ(Captions(TopMenu(form, "编辑(&E)")),
            (QStringList{"撤消(&U)", "重做(&R)", "复制页面图像(&C)", "粘贴为新页面(&N)"}));
  EXPECT_EQ(Captions(TopMenu(form, "页面(&P)")),
            (QStringList{"全选", "反选", "当前位置插入新页面...", "移除选中页面", "清空所有页面"}));
  EXPECT_EQ(Captions(TopMenu(form, "图像(&G)")), (QStringList{"旋转和翻转(&R)", "扫描图像处理(&S)", "反色(&I)",
                                                              "自动对比度(&E)", "锐化(&S)", "缩放(&R)..."}));
  EXPECT_EQ(Captions(TopMenu(form, "帮助(&H)")),
            (QStringList{"访问主页(&P)...", "意见反馈(&G)...", "最近更新(&U)...", "检查新版本(&C)", "关于(&A)..."}));

  // Each row names an action found by object name, with its caption, shortcut and data tag. A tag
  // of -1 marks an action that carries no data. The rotate items in the main menu and the popup
  // carry equal tags (left 1, 180 2, right 3), and the blur items reuse 1 to 3 in their own group.
  struct Item {
    const char* name;
    const char* caption;
    QKeySequence shortcut;
    int tag;
  } items[] = {
      {"mnOpenFile", "打开(&O)...", QKeySequence("Ctrl+O"), -1},
      {"mnSaveAs", "另存(&S)...", QKeySequence("Ctrl+S"), -1},
      {"mnUndo", "撤消(&U)", QKeySequence("Ctrl+Z"), -1},
      {"mnRedo", "重做(&R)", QKeySequence("Ctrl+Y"), -1},
      {"mnCopyImage", "复制页面图像(&C)", QKeySequence("Ctrl+C"), -1},
      {"mnPasteImage", "粘贴为新页面(&N)", QKeySequence("Ctrl+V"), -1},
      {"mnSelectAll", "全选", QKeySequence("Ctrl+A"), -1},
      {"mnInvertSelect", "反选", QKeySequence("Ctrl+I"), -1},
      {"mnTifQuick", "快速统计和拆分TIF页面(&T)", QKeySequence("F3"), -1},
      {"mnRotateLeft", "左转90度(&A)", {}, 1},
      {"mnRotate180", "转动180度(&B)", {}, 2},
      {"mnRotateRight", "右转90度(&C)", {}, 3},
      {"mnFlipVertical", "垂直翻转(&V)", {}, 4},
      {"mnFlipHorizontal", "水平翻转(&H)", {}, 5},
      {"mnNegative", "反色(&I)", {}, 6},
      {"mnAutoContrast", "自动对比度(&E)", {}, 7},
      {"mnSharpen", "锐化(&S)", {}, 8},
      {"mnTrimBorders", "裁边(&C)", {}, 9},
      {"mnWhiteBalance", "白纸底色校正(&W)", {}, 10},
      {"mnConvertBW", "转为黑白图(&B)", {}, 11},
      {"mnConvertGray", "转为灰阶色(&G)", {}, 12},
      {"mnCorrect", "倾斜校正(&O)...", {}, -1},
      {"mnResize", "缩放(&R)...", {}, -1},
      {"pmRotateLeft", "左转90度(&A)", {}, 1},
      {"pmRotateRight", "右转90度(&C)", {}, 3},
      {"pmRotate180", "转动180度(&B)", {}, 2},
      {"pmFlipVertical", "垂直翻转(&V)", {}, 4},
      {"pmFlipHorizontal", "水平翻转(&H)", {}, 5},
      {"sbNegative", "反色", {}, 6},
      {"sbAutoContrast", "自动对比", {}, 7},
      {"mnBlur1", "轻度模糊(&1)", {}, 1},
      {"mnBlur2", "中度模糊(&2)", {}, 2},
      {"mnBlur3", "重度模糊(&3)", {}, 3},
  };
  for (const Item& it : items) {
    QAction* a = form.ActionByName(it.name);
    // ASSERT ends the test at the first missing action, so the lines below never run on a null
    // pointer.
    ASSERT_NE(a, nullptr) << it.name;
    EXPECT_EQ(a->text(), QString::fromUtf8(it.caption)) << it.name;
    EXPECT_EQ(a->shortcut(), it.shortcut) << it.name;
    // data() is invalid when no tag was set. That case maps to -1, so it matches the rows marked
    // -1, while tagged rows need the exact number.
    EXPECT_EQ(a->data().isValid() ? a->data().toInt() : -1, it.tag) << it.name;
  }
}

TEST(MainForm, ToolbarAndBarButtonsWithTheirHints) {
  TTempFolder dir("toolbar");
  TScriptedPrompter prompter;
  TMainForm form(&prompter, dir / "vellumo.ini");
  // The toolbar is found by its object name, so renaming it breaks this lookup.
  QToolBar* tb = form.findChild<QToolBar*>("ToolBar");
  ASSERT_NE(tb, nullptr);
  QStringList captions, hints;
  // Captions and status tips are gathered in toolbar order with separators skipped, so the two
  // expected lists compare position by position.
  for (QAction* a : tb->actions())
    if (!a->isSeparator()) {
      captions << a->text();
      hints << a->statusTip();
    }
  EXPECT_EQ(captions,
            (QStringList{"打开", "另存", "扫描", "打印", "导出", "旋转", "缩放", "反色", "倾斜", "自动对比"}));
  EXPECT_EQ(hints, (QStringList{"打开多页TIF图像文件", "所有页面打包成一个TIF文件输出", "从扫描仪进行扫描", "打印输出",
                                "把每个页面导出成一个独立图像文件", "旋转和翻转图像", "自动调整图像的长宽大小",
                                "黑白反色", "自动识别和校正图像的倾斜角度", "自动调节图像的对比度"}));
  // The rotate button pops up the five rotate items.
  QAction* rotate = form.ActionByName("sbRotate");
  // The rotate button owns a popup menu; the ASSERT keeps Captions from being handed null.
  ASSERT_NE(rotate->menu(), nullptr);
  EXPECT_EQ(Captions(rotate->menu()),
            (QStringList{"左转90度(&A)", "右转90度(&C)", "转动180度(&B)", "垂直翻转(&V)", "水平翻转(&H)"}));
  // After a command every toolbar button is enabled again.
  form.show();
  // One full busy cycle must leave each toolbar button's widget enabled. The form is shown first
  // so its widgets exist on screen during the cycle.
  form.BeginBusy();
  form.EndBusy();
  // Lets queued events run, so state changes that are posted rather than applied at once are
  // settled before the checks.
  QApplication::processEvents();
  for (const char* name : {"sbOpen", "sbSaveAs", "sbScan", "sbPrint", "sbExportPage", "sbRotate", "sbResize",
                           "sbNegative", "sbCorrect", "sbAutoContrast"})
    EXPECT_TRUE(tb->widgetForAction(form.ActionByName(name))->isEnabled()) << name;
  EXPECT_TRUE(form.ActionByName("mnScan")->isEnabled());  // the File menu's Scan item too

  // Side-bar and panel buttons are checked by status tip only, since their captions differ from
  // the hints. The check on sbAddFiles below shows this.
  struct Hint {
    const char* name;
    const char* hint;
  } bar[] = {
      {"sbSelectAll", "选择所有页面"},
      {"sbInvertSelect", "页面反选"},
      {"sbMoveUp", "向上移"},
      {"sbMoveDown", "向下移"},
      {"sbAddFiles", "当前位置插入新页面新图像"},
      {"sbDelete", "移除选择的页面"},
      {"sbEmptyAll", "清空所有页面"},
      {"sbZoomIn", "放大查看"},
      {"sbZoomOut", "缩小查看"},
      {"sbFit", "缩放到满屏查看"},
      {"sb100", "100%大小查看"},
      {"sbNavigator", "图像导航，当显示大图时可实现快速定位"},
      {"sbCropPage", "选定内容，双击完成裁剪"},
      {"SpeedButton1", "对选择的区域进行模糊处理，若未选择区域则全图模糊"},
      {"sbUndo", "撤消"},
      {"sbRedo", "重做"},
  };
  for (const Hint& h : bar) {
    QAction* a = form.ActionByName(h.name);
    ASSERT_NE(a, nullptr) << h.name;
    EXPECT_EQ(a->statusTip(), QString::fromUtf8(h.hint)) << h.name;
  }
  // The crop button is a toggle: its hint asks for a selection first, then a double click to
  // finish.
  EXPECT_TRUE(form.ActionByName("sbCropPage")->isCheckable());
  EXPECT_EQ(form.ActionByName("sbAddFiles")->text(), "新增");
  // The blur submenu items also carry status tips, one per strength.
  EXPECT_EQ(form.ActionByName("mnBlur2")->statusTip(), "对选择的区域进行模糊处理－模糊程度中");
}

TEST(MainForm, StatusBarPanelsAndHints) {
  TTempFolder dir("status");
  TScriptedPrompter prompter;
  TMainForm form(&prompter, dir / "vellumo.ini");
  TVlStatusBar* sb = form.StatusPanels();
  // Panels 3 and 4 have fixed widths, while panels 0 to 2 are sized from their text below.
  EXPECT_EQ(sb->PanelWidth(3), 103);
  EXPECT_EQ(sb->PanelWidth(4), 100);
  // The first three panels start out holding eight spaces, which is the text their widths are
  // measured from.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sb->PanelText(i), "        ") << i;
  // Panel widths follow (text width + 5) x 1.1 / 1.5 / 1.1, rounded half to even.
  QFontMetrics fm(sb->font());
  // Worked example: if eight spaces measure 22 px, panel 0 gets nearbyint(27 × 1.1) =
  // nearbyint(29.7) = 30. Panel 1 gets nearbyint(27 × 1.5) = nearbyint(40.5) = 40, because the
  // default rounding mode sends the half to the even neighbour.
  const int w = fm.horizontalAdvance(QStringLiteral("        "));
  EXPECT_EQ(sb->PanelWidth(0), static_cast<int>(std::nearbyint((w + 5) * 1.1)));
  EXPECT_EQ(sb->PanelWidth(1), static_cast<int>(std::nearbyint((w + 5) * 1.5)));

  // A status-tip event with text switches the bar into simple mode and shows that text in place of
  // the panels.
  QStatusTipEvent tip(QStringLiteral("打开多页TIF图像文件"));
  QApplication::sendEvent(&form, &tip);
  EXPECT_TRUE(sb->SimpleMode());
  EXPECT_EQ(sb->SimpleText(), "打开多页TIF图像文件");
  // An empty tip brings the panels back. The progress steps below rely on this, since each one
  // expects panel mode.
  QStatusTipEvent none{QString()};
  QApplication::sendEvent(&form, &none);
  EXPECT_FALSE(sb->SimpleMode());

  // The bar shows below 99 %; from there on the hint is cleared and the bar with it, so a
  // finished read never leaves a full bar behind. The hourglass goes at 100 %.
  struct Step {
    // bar is the expected progress value, with -1 meaning no bar shown; hourglass is whether an
    // override cursor is set.
    int percent, bar;
    bool hourglass;
  } steps[] = {{40, 40, true}, {98, 98, true}, {99, -1, false}, {100, -1, false}, {40, 40, true}, {100, -1, false}};
  for (const Step& s : steps) {
    form.ShowProgress(s.percent);
    EXPECT_FALSE(sb->SimpleMode()) << s.percent;
    EXPECT_EQ(sb->Progress(), s.bar) << s.percent;
    // The hourglass is observed through the application-wide override cursor, so any cursor still
    // pushed from earlier would show up here.
    EXPECT_EQ(QApplication::overrideCursor() != nullptr, s.hourglass) << s.percent;
  }
  // The progress bar starts one pixel past the first three panels. For example, widths 30, 40 and
  // 30 put it at 101.
  EXPECT_EQ(sb->ProgressLeft(), sb->PanelWidth(0) + sb->PanelWidth(1) + sb->PanelWidth(2) + 1);
}

TEST(MainForm, BusyWindowDisablesTheWindowAndAlwaysGoes) {
  TTempFolder dir("busy");
  TScriptedPrompter prompter;
  TMainForm form(&prompter, dir / "vellumo.ini");
  form.show();
  {
    // TBusyGuard is scoped: while it lives, the form is disabled and busy. Its end, including end
    // by an exception as tested below, gives the form back.
    TBusyGuard outer(form);
    EXPECT_FALSE(form.isEnabled());
    EXPECT_TRUE(form.IsBusy());
    {
      // IsBusy stays true after the inner guard ends, so an inner end must not undo the outer one.
      TBusyGuard inner(form);  // nested work keeps one busy window
    }
    EXPECT_TRUE(form.IsBusy());
    QWidget* wait = nullptr;
    // The wait window is a separate top-level widget, found by object name and visibility rather
    // than by pointer.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "WaitForm" && w->isVisible())
        wait = w;
    ASSERT_NE(wait, nullptr);
    // Fixed size 289 × 71 and kept on top, so it stays in front of the disabled form.
    EXPECT_EQ(wait->size(), QSize(289, 71));
    EXPECT_TRUE(wait->windowFlags() & Qt::WindowStaysOnTopHint);
    // Closing while busy is refused.
    QCloseEvent close;
    // A close event sent during work is ignored by the form instead of being accepted.
    QApplication::sendEvent(&form, &close);
    EXPECT_FALSE(close.isAccepted());
  }
  EXPECT_TRUE(form.isEnabled());
  EXPECT_FALSE(form.IsBusy());
  // Once the outer guard is gone, no visible wait window may remain among the top-level widgets.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->objectName() == "WaitForm" && w->isVisible());
  // An exception inside the work still removes the busy window.
  try {
    TBusyGuard g(form);
    // Unwinding runs the guard's destructor, which is what must re-enable the form.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(form.isEnabled());
}

TEST(MainForm, RecentMenuAndSettingsWrittenAtExit) {
  TTempFolder dir("recent");
  const auto ini = dir / "vellumo.ini";
  {
    // The file holds three history entries but a limit of two, one unrelated key, and a section
    // the program does not use. All of it is meant to survive the rewrite at exit.
    std::ofstream out(ini);
    out << "[Parameter]\nRecentFileNumber=2\nLastOpen=/scans/x.tif\nMyOwnKey=stays\n"
           "[HistoryMenu]\nTime0=2020-01-01T10:00:00\nFile0=/scans/old.tif\n"
           "Time1=2021-01-01T10:00:00\nFile1=/scans/new.tif\nTime2=2019-01-01T10:00:00\nFile2=/scans/oldest.tif\n"
           "[Unknown]\nA=B\n";
  }
  {
    TScriptedPrompter prompter;
    TMainForm form(&prompter, ini);
    // Entries are ordered newest first by their time and cut at RecentFileNumber = 2, so the
    // oldest file is dropped. Each caption is prefixed with an accelerator such as "&1 ".
    QStringList items = Captions(form.RecentFilesMenu());
    EXPECT_EQ(items, (QStringList{"&1 /scans/new.tif", "&2 /scans/old.tif"}));
    // Changed in memory only; the scope's end destroys the form, and the destruction is what
    // writes the settings file.
    form.Shell().settings.lastExport = "/out/p.png";
  }
  TVlIniFile back(ini);
  EXPECT_EQ(back.ReadString("Parameter", "MyOwnKey", ""), "stays");
  EXPECT_EQ(back.ReadString("Unknown", "A", ""), "B");
  EXPECT_EQ(back.ReadString("Parameter", "LastOpen", ""), "/scans/x.tif");
  EXPECT_EQ(back.ReadString("Parameter", "LastExport", ""), "/out/p.png");
  // LastSaveFormat was absent from the input, yet it comes back as "0", so exit writes it too.
  EXPECT_EQ(back.ReadString("Parameter", "LastSaveFormat", ""), "0");
  // The history section is rewritten renumbered from 0, newest first, holding only the two entries
  // the menu kept.
  EXPECT_EQ(back.KeyNames("HistoryMenu"), (std::vector<std::string>{"Time0", "File0", "Time1", "File1"}));
  EXPECT_EQ(back.ReadString("HistoryMenu", "File0", ""), "/scans/new.tif");
  // Only the first 19 characters are compared, since the stored time may carry more after the
  // seconds.
  EXPECT_EQ(back.ReadString("HistoryMenu", "Time0", "").substr(0, 19), "2021-01-01T10:00:00");

  // Count 0: only the disabled "[无]" item, and the section is written empty.
  {
    std::ofstream out(ini, std::ios::app);
    out << "";
  }
  TVlIniFile edit(ini);
  // A limit of 0 is written through the ini class, and UpdateFile must succeed before a new form
  // reads the file.
  edit.WriteInteger("Parameter", "RecentFileNumber", 0);
  ASSERT_TRUE(edit.UpdateFile());
  {
    TScriptedPrompter prompter;
    TMainForm form(&prompter, ini);
    QMenu* m = form.RecentFilesMenu();
    // With a zero limit the menu holds a single placeholder item, not the file entries.
    ASSERT_EQ(m->actions().size(), 1);
    EXPECT_EQ(m->actions()[0]->text(), "[无]");
    EXPECT_FALSE(m->actions()[0]->isEnabled());
  }
  TVlIniFile after(ini);
  EXPECT_FALSE(after.SectionExists("HistoryMenu"));
  EXPECT_EQ(after.ReadString("Unknown", "A", ""), "B");
}

TEST(MainForm, ClosingWithoutPagesNeverAsks) {
  TTempFolder dir("close");
  TScriptedPrompter prompter;  // any question would fail the test
  TMainForm form(&prompter, dir / "vellumo.ini");
  // Confirmation on quit is on, so the accepted close comes from the window having no pages, not
  // from the setting.
  ASSERT_TRUE(form.Shell().settings.quitConfirm);
  QCloseEvent close;
  QApplication::sendEvent(&form, &close);
  EXPECT_TRUE(close.isAccepted());
  EXPECT_TRUE(prompter.messages.empty());
}

TEST(MainForm, RecentChangesMessage) {
  TTempFolder dir("changes");
  TScriptedPrompter prompter;
  // One OK reply is queued for the information box that the command shows.
  prompter.answers.push_back(TModalResult::mrOK);
  TMainForm form(&prompter, dir / "vellumo.ini");
  form.ActionByName("mnRecentChanges")->trigger();
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].kind, TMsgKind::information);
  EXPECT_EQ(prompter.messages[0].buttons, mbOK);
  // rfind with start position 0 can only match at the beginning, so this is a starts-with check on
  // the message.
  EXPECT_EQ(prompter.messages[0].text.rfind("软件版本 - 0.4 更新内容：\n\n1) 输出PDF时", 0), 0u);
  EXPECT_NE(prompter.messages[0].text.find("6) 改进和美化了部分菜单及窗体界面"), std::string::npos);
}

TEST(ProgramFont, PreferenceOrderOverRealFamilies) {
  // The choice follows a fixed preference among the offered families, not their order in the list:
  // here the second entry beats the first and the third.
  EXPECT_EQ(ChooseProgramFont({"DejaVu Sans", "Microsoft YaHei", "Noto Sans CJK SC"}).family(), "Microsoft YaHei");
  EXPECT_EQ(ChooseProgramFont({"WenQuanYi Micro Hei", "Noto Sans CJK SC"}).family(), "Noto Sans CJK SC");
  EXPECT_EQ(ChooseProgramFont({"WenQuanYi Micro Hei"}).family(), "WenQuanYi Micro Hei");
  // When the chosen family comes with a pixel size, it is 12.
  QFont song = ChooseProgramFont({"DejaVu Sans", "SimSun"});
  EXPECT_EQ(song.family(), "SimSun");
  EXPECT_EQ(song.pixelSize(), 12);
  // Even with no family offered, the returned font still has the 12-pixel size.
  EXPECT_EQ(ChooseProgramFont({}).pixelSize(), 12);
  // This machine has the Noto CJK fonts (scripts/bootstrap installs them).
  if (QFontDatabase::families().contains("Noto Sans CJK SC")) {
    EXPECT_EQ(QApplication::font().family(), "Noto Sans CJK SC");
  }
}

TEST(QtTexts, FileDialogsSpeakChinese) {
  // Without the translation file there is nothing to load, so the test is skipped rather than
  // failed.
  if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm"))
    GTEST_SKIP() << "Qt's translations are not installed (qt6-translations-l10n)";
  EXPECT_TRUE(InstallQtTranslations());  // done at start already; a second call only reports
  QFileDialog dialog;
  // A non-native dialog makes Qt build its own widgets, so the label can be found by its object
  // name.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  auto* lookIn = dialog.findChild<QLabel*>("lookInLabel");
  ASSERT_NE(lookIn, nullptr);
  EXPECT_EQ(lookIn->text(), "查找范围：");
}

TEST(ProgramOptions, HelpAndVersionNeedNoDisplay) {
  // The build folder comes from the environment, and the test skips when it is absent or the
  // program was not built.
  const char* build = std::getenv("VELLUMO_BUILD");
  if (!build)
    GTEST_SKIP() << "VELLUMO_BUILD not set";
  const std::string exe = std::string(build) + "/app/vellumo";
  if (!std::filesystem::exists(exe))
    GTEST_SKIP() << exe << " not built";
  for (const char* arg : {"--help", "--version"}) {
    // env -u clears every display variable, so the program must answer without a windowing system.
    // The path is single-quoted, and stderr is merged into the output so a failure shows its
    // messages.
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + exe + "' " + arg + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // pclose gives the child's exit status, and zero is expected for both options.
    const int rc = ::pclose(p);
    EXPECT_EQ(rc, 0) << arg << ": " << out;
    if (std::string(arg) == "--version") {
      // The version output is compared exactly, trailing newline included.
      EXPECT_EQ(out, "vellumo 0.4 (2024-06-01)\n");
    } else {
      EXPECT_NE(out.find("usage: vellumo [FILE...]"), std::string::npos) << out;
    }
  }
}

TEST(MainForm, DroppedFilesLoadWithTheirFullPathsInOrder) {
  TTempFolder dir("drop");
  TScriptedPrompter prompter;
  TMainForm form(&prompter, dir / "vellumo.ini");
  std::vector<std::string> seen;
  // The image reader is replaced to record each path and report zero pages, so no real decoding
  // happens and the call order can be checked.
  form.Shell().readImageCount = [&](const std::string& p) {
    seen.push_back(p);
    return 0;
  };
  // A path far beyond 255 characters, and a second one.
  std::filesystem::path deep = dir.Path();
  // Eight folder names of 40 characters each already give over 320 characters, which the ASSERT
  // below confirms with the file name added.
  for (int i = 0; i < 8; ++i) deep /= std::string(40, char('a' + i));
  std::filesystem::create_directories(deep);
  // A non-ASCII file name also checks that the path survives the URL conversion unchanged.
  const std::string first = (deep / "第一份扫描文件.tif").string();
  const std::string second = (dir / "b.tif").string();
  ASSERT_GT(first.size(), 300u);
  std::ofstream(first).flush();  // the files exist (empty: no readable page)
  std::ofstream(second).flush();
  // A document is set before the drop, and RefreshStatus brings the title in line with it, so the
  // checks at the end can tell that the drop did not replace it.
  form.Shell().SetDocumentPath("/already/open.tif");
  form.RefreshStatus();

  QMimeData data;
  // The third URL is not a local file. The expected list holds only the two local paths, so that
  // URL is passed over and the local order is kept.
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(first)), QUrl::fromLocalFile(QString::fromStdString(second)),
                QUrl(QStringLiteral("https://example.org/x.tif"))});
  // As the desktop does it: the window accepts the drag when it enters, then the drop.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
  EXPECT_EQ(seen, (std::vector<std::string>{first, second}));
  EXPECT_EQ(form.Shell().DocumentPath(), "/already/open.tif");  // a drop adds pages, the title stays
  EXPECT_EQ(form.windowTitle(), "Vellumo - open.tif");
}

TEST(MainForm, TwoArgumentsLoadInOrderAndTheFirstIsTheDocument) {
  TTempFolder dir("args");
  TScriptedPrompter prompter;
  TMainForm form(&prompter, dir / "vellumo.ini");
  std::vector<std::string> seen;
  form.Shell().readImageCount = [&](const std::string& p) {
    seen.push_back(p);
    return 0;
  };
  const std::string a = (dir / "a.tif").string(), b = (dir / "b.tif").string();
  std::ofstream(a).flush();  // the files exist (empty: no readable page)
  std::ofstream(b).flush();
  // Both files are read in argument order. Only the first becomes the document: it alone enters
  // the history, lastOpen and the recent menu.
  form.LoadArguments({a, b});
  EXPECT_EQ(seen, (std::vector<std::string>{a, b}));
  EXPECT_EQ(form.Shell().DocumentPath(), a);
  EXPECT_EQ(form.windowTitle(), "Vellumo - a.tif");
  // A single history entry shows that the second argument added pages without being recorded as a
  // document.
  ASSERT_EQ(form.Shell().History().Size(), 1u);
  EXPECT_EQ(form.Shell().History().Entries()[0].path, a);
  EXPECT_EQ(form.Shell().settings.lastOpen, a);
  EXPECT_EQ(form.RecentFilesMenu()->actions()[0]->text(), QString::fromStdString("&1 " + a));
}

// The first document names itself in the title and status panel 0 as soon as it is loaded,
// whether it came as an argument or through Open.
TEST(MainForm, TheLoadedDocumentIsShownAtOnce) {
  TTempFolder dir("document");
  // The sample image lies in a samples folder two levels above the fixture path's folder; the test
  // skips when it is missing.
  const std::string sample = (FixturePath().parent_path().parent_path() / "samples" / "sample.tif").string();
  if (!std::filesystem::exists(sample))
    GTEST_SKIP() << sample << " missing";
  // The same checks run through both ways in, and SCOPED_TRACE labels any failure with the way
  // that failed.
  for (bool throughOpen : {false, true}) {
    SCOPED_TRACE(throughOpen ? "Open" : "argument");
    TScriptedPrompter prompter;
    TMainForm form(&prompter, dir / "vellumo.ini");
    if (throughOpen) {
      // The queued answer is what the open dialog returns, so OpenDocument loads the sample with
      // no user input.
      prompter.openAnswers.push_back({sample});
      form.Shell().OpenDocument();
    } else {
      form.LoadArguments({sample});
    }
    EXPECT_EQ(form.windowTitle(), "Vellumo - sample.tif");
    EXPECT_TRUE(form.StatusPanels()->PanelText(0).contains("sample.tif"))
        << form.StatusPanels()->PanelText(0).toStdString();
  }
}
