/*
 * Builds and runs the main window of a multi-page image editor: menus and a toolbar, the page list
 * on the left, and the single-page view with its floating navigator on the right. Commands are
 * QActions created with object names and later connected by looking those names up. Each slot
 * hands its work to the shell (TVlShell), which holds the document, settings, page store and undo
 * history. The window's routines for status, progress, busy state and image changes keep the
 * widgets in step with the shell. Long work is bracketed by BeginBusy and EndBusy, which nest by a
 * counter, disable the window, close an input gate and show a wait form. ProcessEvents lets
 * painting and timers run meanwhile without starting a second command.
 */
#include "app/gui/mainform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSplitter>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "app/gui/aboutform.h"
#include "app/gui/busyinput.h"
#include "app/gui/glyphs.h"
#include "app/gui/imageconv.h"
#include "app/gui/imageview.h"
#include "app/gui/pagelist.h"
#include "app/gui/paintscope.h"
#include "app/gui/qt_clipboard.h"
#include "app/gui/qt_prompter.h"
#include "app/gui/statusbar.h"
#include "app/gui/tifquickprocessform.h"
#include "app/gui/waitform.h"
#include "app/shell/status.h"
#include "app/shell/version.h"
#include "devices/qt/qt_printer.h"
#include "proc/page_operations.h"

namespace {

// Converts a UTF-8 std::string for captions and status texts; file paths go through QPath instead.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
// Decodes a path held in the local file-name encoding. It is the counterpart of QFile::encodeName
// in dropEvent, so a dropped path and the same path shown in a menu make the same round trip.
QString QPath(const std::string& p) {
  return QFile::decodeName(QByteArray::fromStdString(p));
}

// Release notes shown under the version header by mnRecentChangesClick; the items are separated by
// CRLF.
const char* const kRecentChanges =
    "1) 输出PDF时，PDF页面大小可自动旋转和调整\r\n2) 修正了打印菜单误响应的错误\r\n3) 修改了软件界面套件\r\n4) "
    "修正了选项中部分参数无法保存的错误\r\n5) 图像粘贴后，自动跳转显示新增图像帧\r\n6) 改进和美化了部分菜单及窗体界面";

}  // namespace

// With no prompter supplied, the window creates and owns a Qt one; ownPrompter_ being set also
// decides later whether the batch window gets an outside prompter. The escape key reaches
// RequestCancel through the input gate, which makes cancelling possible while the window is
// disabled.
TMainForm::TMainForm(TPrompter* prompter, std::filesystem::path iniPath) : QMainWindow(nullptr) {
  setObjectName(QStringLiteral("MainForm"));
  if (!prompter) {
    ownPrompter_ = std::make_unique<TQtPrompter>(this);
    prompter = ownPrompter_.get();
  }
  prompter_ = prompter;
  inputGate_ = new TBusyInputGate(this);
  inputGate_->onEscape = [this] { RequestCancel(); };
  shell_ = std::make_unique<TVlShell>(*prompter_, *this, std::move(iniPath));
  setWindowIcon(ProgramIcon());
  setWindowTitle(QString::fromUtf8(kAppTitle));

  status_ = new TVlStatusBar(this);
  status_->setObjectName(QStringLiteral("StatusBar"));
  setStatusBar(status_);

  // Every widget must exist before ConnectCommands and before the start-up colours are applied:
  // actions are found by object name, and imageView_ and navView_ are created by BuildRightPane.
  BuildMenus();
  BuildToolbar();
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName(QStringLiteral("Splitter"));
  splitter_->addWidget(BuildLeftPane());
  splitter_->addWidget(BuildRightPane());
  // Only the right pane grows when the window is resized; the page list keeps its width and can't
  // be collapsed away.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setCollapsible(0, false);
  // Asks for the page list's minimum width on the left and a large share on the right. pageList_
  // exists here because BuildLeftPane ran as the argument to addWidget.
  splitter_->setSizes({pageList_->minimumWidth(), 1000});
  setCentralWidget(splitter_);
  resize(1024, 700);

  connect(&updateChecker_, &TUpdateChecker::Finished, this, &TMainForm::UpdateCheckFinished);
  InstallClipboardPngCodecs();

  // Start-up: settings (background colour of the view and navigator, undo limit), the empty
  // view with its navigator, the recent-file list, then the first status.
  shell_->Startup();
  const TVlColor bg = shell_->settings.backgroundColor;
  // The settings colour holds red in the low byte, then green, then blue: 0x00A4A0A0 gives red
  // 160, green 160, blue 164.
  const QColor background(bg & 0xFF, (bg >> 8) & 0xFF, (bg >> 16) & 0xFF);
  imageView_->SetBackground(background);
  navView_->SetBackground(background);
  // Pushes the shell's image, background and selection into the view, fitted, and rebuilds the
  // navigator picture.
  ViewImageChanged(true);
  ConnectCommands();
  RefreshStatus();
  setAcceptDrops(true);
}

TMainForm::~TMainForm() {
  // The update check and any wait form are stopped first, ahead of the shell's shutdown.
  updateChecker_.Stop();
  if (waitForm_)
    waitForm_->Stop();
  // The page list's model goes with the window's children, after the shell: detach it first,
  // with no background load left that could still report to it.
  shell_->Store().CancelBackgroundLoads();
  shell_->Store().WaitBackgroundLoads();
  shell_->SetPageListObserver(nullptr);
  shell_->Shutdown();
  // The list view is deleted before its model, and both before the window deletes its remaining
  // children; the pointers are cleared afterwards.
  delete pageList_;
  delete pageModel_;
  pageList_ = nullptr;
  pageModel_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Building the window

QAction* TMainForm::MakeAction(const QString& name, const QString& caption, const QKeySequence& shortcut, int tag) {
  // Each action is a child of the window, so ActionByName can find it by object name. A negative
  // tag leaves the data unset; a tag of zero or more is stored for the handler to read, such as
  // the page-operation code on the rotate items or the level 1 to 3 on the blur items.
  auto* a = new QAction(caption, this);
  a->setObjectName(name);
  if (!shortcut.isEmpty())
    a->setShortcut(shortcut);
  if (tag >= 0)
    a->setData(tag);
  return a;
}

QAction* TMainForm::MakeButtonAction(const QString& name, const QString& caption, const QString& hint, int glyph,
                                     int tag) {
  // The hint becomes the status tip that event() shows in the status bar; the tooltip falls back
  // to the caption when no hint is given. A negative glyph leaves the action without an icon.
  QAction* a = MakeAction(name, caption, {}, tag);
  a->setStatusTip(hint);
  a->setToolTip(hint.isEmpty() ? caption : hint);
  if (glyph >= 0)
    a->setIcon(GlyphIcon(static_cast<TGlyph>(glyph)));
  return a;
}

QToolButton* TMainForm::MakeBarButton(QWidget* bar, const QString& name, const QString& caption, const QString& hint,
                                      int glyph) {
  // The action takes the bare name and the button gets "Button" appended, so ActionByName and
  // Connect reach the action and never the button. With no caption, the button shows its icon only
  // and the action's icon text is emptied.
  auto* b = new QToolButton(bar);
  b->setObjectName(name + QStringLiteral("Button"));
  QAction* a = MakeButtonAction(name, caption, hint, glyph);
  b->setDefaultAction(a);
  b->setAutoRaise(true);
  b->setToolButtonStyle(caption.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
  if (caption.isEmpty())
    a->setIconText(QString());
  return b;
}

void TMainForm::BuildMenus() {
  // The exit, home-page, feedback, recent-changes and about items are connected right here; every
  // other item is connected later by its object name, so renaming one leaves it dead without any
  // error.
  QMenuBar* bar = menuBar();

  QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
  file->setObjectName(QStringLiteral("mnFile"));
  file->addAction(
      MakeAction(QStringLiteral("mnOpenFile"), QStringLiteral("打开(&O)..."), QKeySequence(Qt::CTRL | Qt::Key_O)));
  // Filled by BuildHistoryMenu, which clears and rebuilds it each time.
  mnRecentFiles_ = file->addMenu(QStringLiteral("最近打开的文件(&R)..."));
  mnRecentFiles_->setObjectName(QStringLiteral("mnRecentFiles"));
  file->addAction(
      MakeAction(QStringLiteral("mnSaveAs"), QStringLiteral("另存(&S)..."), QKeySequence(Qt::CTRL | Qt::Key_S)));
  file->addAction(MakeAction(QStringLiteral("mnOpenAgain"), QStringLiteral("重新打开...(&T)")));
  file->addSeparator();
  file->addAction(MakeAction(QStringLiteral("mnScan"), QStringLiteral("扫描(&A)...")));
  QMenu* exportMenu = file->addMenu(QStringLiteral("导出分页(&E)"));
  exportMenu->setObjectName(QStringLiteral("mnExport"));
  exportMenu->addAction(MakeAction(QStringLiteral("mnExportSelected"), QStringLiteral("导出选定的页面(&S)...")));
  exportMenu->addAction(MakeAction(QStringLiteral("mnExportAll"), QStringLiteral("导出全部页面(&A)...")));
  QMenu* printMenu = file->addMenu(QStringLiteral("打印(&P)"));
  printMenu->setObjectName(QStringLiteral("mnPrint"));
  printMenu->addAction(MakeAction(QStringLiteral("mnPrintCurrent"), QStringLiteral("打印当前页面(&C)...")));
  printMenu->addAction(MakeAction(QStringLiteral("mnPrintAll"), QStringLiteral("打印全部页面(&A)...")));
  file->addSeparator();
  file->addAction(MakeAction(QStringLiteral("mnOption"), QStringLiteral("选项(&O)...")));
  file->addSeparator();
  QAction* exit = MakeAction(QStringLiteral("mnExit"), QStringLiteral("退出(&Q)"));
  connect(exit, &QAction::triggered, this, &TMainForm::mnExitClick);
  file->addAction(exit);

  QMenu* edit = bar->addMenu(QStringLiteral("编辑(&E)"));
  edit->setObjectName(QStringLiteral("mnEdit"));
  edit->addAction(MakeAction(QStringLiteral("mnUndo"), QStringLiteral("撤消(&U)"), QKeySequence(Qt::CTRL | Qt::Key_Z)));
  edit->addAction(MakeAction(QStringLiteral("mnRedo"), QStringLiteral("重做(&R)"), QKeySequence(Qt::CTRL | Qt::Key_Y)));
  edit->addSeparator();
  edit->addAction(MakeAction(QStringLiteral("mnCopyImage"), QStringLiteral("复制页面图像(&C)"),
                             QKeySequence(Qt::CTRL | Qt::Key_C)));
  edit->addAction(MakeAction(QStringLiteral("mnPasteImage"), QStringLiteral("粘贴为新页面(&N)"),
                             QKeySequence(Qt::CTRL | Qt::Key_V)));

  QMenu* page = bar->addMenu(QStringLiteral("页面(&P)"));
  page->setObjectName(QStringLiteral("mnPage"));
  page->addAction(
      MakeAction(QStringLiteral("mnSelectAll"), QStringLiteral("全选"), QKeySequence(Qt::CTRL | Qt::Key_A)));
  page->addAction(
      MakeAction(QStringLiteral("mnInvertSelect"), QStringLiteral("反选"), QKeySequence(Qt::CTRL | Qt::Key_I)));
  page->addSeparator();
  page->addAction(MakeAction(QStringLiteral("mnAddFiles"), QStringLiteral("当前位置插入新页面...")));
  page->addAction(MakeAction(QStringLiteral("mnDelete"), QStringLiteral("移除选中页面")));
  page->addAction(MakeAction(QStringLiteral("mnEmptyAll"), QStringLiteral("清空所有页面")));

  QMenu* image = bar->addMenu(QStringLiteral("图像(&G)"));
  image->setObjectName(QStringLiteral("mnImage"));
  QMenu* rotate = image->addMenu(QStringLiteral("旋转和翻转(&R)"));
  rotate->setObjectName(QStringLiteral("mnRotateMenu"));
  // Object names must be unique among the window's children, because findChild returns a single
  // match; that is why the toolbar's rotate popup uses pm names for the same operations and tags.
  rotate->addAction(MakeAction(QStringLiteral("mnRotateLeft"), QStringLiteral("左转90度(&A)"), {}, poRotateLeft));
  rotate->addAction(MakeAction(QStringLiteral("mnRotateRight"), QStringLiteral("右转90度(&C)"), {}, poRotateRight));
  rotate->addAction(MakeAction(QStringLiteral("mnRotate180"), QStringLiteral("转动180度(&B)"), {}, poRotate180));
  rotate->addAction(MakeAction(QStringLiteral("mnFlipVertical"), QStringLiteral("垂直翻转(&V)"), {}, poFlipVertical));
  rotate->addAction(
      MakeAction(QStringLiteral("mnFlipHorizontal"), QStringLiteral("水平翻转(&H)"), {}, poFlipHorizontal));
  QMenu* scanned = image->addMenu(QStringLiteral("扫描图像处理(&S)"));
  scanned->setObjectName(QStringLiteral("mnScanProcess"));
  scanned->addAction(MakeAction(QStringLiteral("mnCorrect"), QStringLiteral("倾斜校正(&O)...")));
  scanned->addAction(MakeAction(QStringLiteral("mnTrimBorders"), QStringLiteral("裁边(&C)"), {}, poTrimBorders));
  scanned->addAction(
      MakeAction(QStringLiteral("mnWhiteBalance"), QStringLiteral("白纸底色校正(&W)"), {}, poWhiteBalance));
  scanned->addAction(MakeAction(QStringLiteral("mnConvertBW"), QStringLiteral("转为黑白图(&B)"), {}, poConvertBW));
  scanned->addAction(MakeAction(QStringLiteral("mnConvertGray"), QStringLiteral("转为灰阶色(&G)"), {}, poConvertGray));
  image->addSeparator();
  image->addAction(MakeAction(QStringLiteral("mnNegative"), QStringLiteral("反色(&I)"), {}, poNegative));
  image->addAction(MakeAction(QStringLiteral("mnAutoContrast"), QStringLiteral("自动对比度(&E)"), {}, poAutoContrast));
  image->addAction(MakeAction(QStringLiteral("mnSharpen"), QStringLiteral("锐化(&S)"), {}, poSharpen));
  image->addAction(MakeAction(QStringLiteral("mnResize"), QStringLiteral("缩放(&R)...")));

  QMenu* tools = bar->addMenu(QStringLiteral("工具(&T)"));
  tools->setObjectName(QStringLiteral("mnTools"));
  tools->addAction(
      MakeAction(QStringLiteral("mnTifQuick"), QStringLiteral("快速统计和拆分TIF页面(&T)"), QKeySequence(Qt::Key_F3)));

  QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
  help->setObjectName(QStringLiteral("mnHelp"));
  QAction* home = MakeAction(QStringLiteral("mnHomePage"), QStringLiteral("访问主页(&P)..."));
  connect(home, &QAction::triggered, this, &TMainForm::mnHomePageClick);
  help->addAction(home);
  QAction* feedback = MakeAction(QStringLiteral("mnFeedback"), QStringLiteral("意见反馈(&G)..."));
  connect(feedback, &QAction::triggered, this, &TMainForm::mnFeedbackClick);
  help->addAction(feedback);
  help->addSeparator();
  QAction* changes = MakeAction(QStringLiteral("mnRecentChanges"), QStringLiteral("最近更新(&U)..."));
  connect(changes, &QAction::triggered, this, &TMainForm::mnRecentChangesClick);
  help->addAction(changes);
  help->addAction(MakeAction(QStringLiteral("mnCheckUpdate"), QStringLiteral("检查新版本(&C)")));
  help->addSeparator();
  QAction* about = MakeAction(QStringLiteral("mnAbout"), QStringLiteral("关于(&A)..."));
  connect(about, &QAction::triggered, this, &TMainForm::mnAboutClick);
  help->addAction(about);
}

void TMainForm::BuildToolbar() {
  // A fixed toolbar with text under the icons; its right-click menu is suppressed.
  QToolBar* tb = addToolBar(QStringLiteral("ToolBar"));
  tb->setObjectName(QStringLiteral("ToolBar"));
  tb->setMovable(false);
  tb->setFloatable(false);
  tb->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tb->setContextMenuPolicy(Qt::PreventContextMenu);
  tb->addAction(MakeButtonAction(QStringLiteral("sbOpen"), QStringLiteral("打开"),
                                 QStringLiteral("打开多页TIF图像文件"), int(TGlyph::open)));
  tb->addAction(MakeButtonAction(QStringLiteral("sbSaveAs"), QStringLiteral("另存"),
                                 QStringLiteral("所有页面打包成一个TIF文件输出"), int(TGlyph::save)));
  tb->addSeparator();
  tb->addAction(MakeButtonAction(QStringLiteral("sbScan"), QStringLiteral("扫描"), QStringLiteral("从扫描仪进行扫描"),
                                 int(TGlyph::scan)));
  tb->addAction(MakeButtonAction(QStringLiteral("sbPrint"), QStringLiteral("打印"), QStringLiteral("打印输出"),
                                 int(TGlyph::print)));
  tb->addAction(MakeButtonAction(QStringLiteral("sbExportPage"), QStringLiteral("导出"),
                                 QStringLiteral("把每个页面导出成一个独立图像文件"), int(TGlyph::exportPages)));
  tb->addSeparator();

  // The rotate button pops up the same five items as the image menu, with the same tags.
  rotatePopup_ = new QMenu(this);
  rotatePopup_->setObjectName(QStringLiteral("pmRotate"));
  rotatePopup_->addAction(MakeAction(QStringLiteral("pmRotateLeft"), QStringLiteral("左转90度(&A)"), {}, poRotateLeft));
  rotatePopup_->addAction(
      MakeAction(QStringLiteral("pmRotateRight"), QStringLiteral("右转90度(&C)"), {}, poRotateRight));
  rotatePopup_->addAction(MakeAction(QStringLiteral("pmRotate180"), QStringLiteral("转动180度(&B)"), {}, poRotate180));
  rotatePopup_->addAction(
      MakeAction(QStringLiteral("pmFlipVertical"), QStringLiteral("垂直翻转(&V)"), {}, poFlipVertical));
  rotatePopup_->addAction(
      MakeAction(QStringLiteral("pmFlipHorizontal"), QStringLiteral("水平翻转(&H)"), {}, poFlipHorizontal));
  QAction* rotate = MakeButtonAction(QStringLiteral("sbRotate"), QStringLiteral("旋转"),
                                     QStringLiteral("旋转和翻转图像"), int(TGlyph::rotate));
  // The menu is attached to the action, but the toolbar creates the button itself. Its popup mode
  // is therefore set through widgetForAction, so a click opens the menu at once instead of
  // triggering the action.
  rotate->setMenu(rotatePopup_);
  tb->addAction(rotate);
  if (auto* b = qobject_cast<QToolButton*>(tb->widgetForAction(rotate)))
    b->setPopupMode(QToolButton::InstantPopup);

  tb->addAction(MakeButtonAction(QStringLiteral("sbResize"), QStringLiteral("缩放"),
                                 QStringLiteral("自动调整图像的长宽大小"), int(TGlyph::resize)));
  // The negative and auto-contrast buttons carry the same page-operation tags as their image-menu
  // items.
  tb->addAction(MakeButtonAction(QStringLiteral("sbNegative"), QStringLiteral("反色"), QStringLiteral("黑白反色"),
                                 int(TGlyph::negative), poNegative));
  tb->addAction(MakeButtonAction(QStringLiteral("sbCorrect"), QStringLiteral("倾斜"),
                                 QStringLiteral("自动识别和校正图像的倾斜角度"), int(TGlyph::deskew)));
  tb->addAction(MakeButtonAction(QStringLiteral("sbAutoContrast"), QStringLiteral("自动对比"),
                                 QStringLiteral("自动调节图像的对比度"), int(TGlyph::contrast), poAutoContrast));
}

QWidget* TMainForm::BuildLeftPane() {
  auto* pane = new QWidget(this);
  pane->setObjectName(QStringLiteral("pnlLeft"));
  auto* v = new QVBoxLayout(pane);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* top = new QWidget(pane);
  top->setObjectName(QStringLiteral("pnlPageTop"));
  auto* th = new QHBoxLayout(top);
  th->setContentsMargins(2, 2, 2, 2);
  th->addWidget(MakeBarButton(top, QStringLiteral("sbSelectAll"), QStringLiteral("全选"),
                              QStringLiteral("选择所有页面"), int(TGlyph::selectAll)));
  th->addWidget(MakeBarButton(top, QStringLiteral("sbInvertSelect"), QStringLiteral("反选"), QStringLiteral("页面反选"),
                              int(TGlyph::invertSelection)));
  th->addStretch(1);
  v->addWidget(top);

  // The model reads from the shell. The list is created after the model and deleted before it in
  // the destructor. When the user finishes a selection in the list, the status bar is refreshed.
  pageModel_ = new TPageListModel(*shell_, this);
  pageList_ = new TPageListView(*pageModel_, pane);
  connect(pageList_, &TPageListView::UserSelectionDone, this, [this] { RefreshStatus(); });
  v->addWidget(pageList_, 1);

  auto* bottom = new QWidget(pane);
  bottom->setObjectName(QStringLiteral("pnlPageBottom"));
  auto* bh = new QHBoxLayout(bottom);
  bh->setContentsMargins(2, 2, 2, 2);
  // Buttons with an empty caption show only their icon; the hint still serves as the tooltip and
  // status tip.
  bh->addWidget(
      MakeBarButton(bottom, QStringLiteral("sbMoveUp"), QString(), QStringLiteral("向上移"), int(TGlyph::moveUp)));
  bh->addWidget(
      MakeBarButton(bottom, QStringLiteral("sbMoveDown"), QString(), QStringLiteral("向下移"), int(TGlyph::moveDown)));
  bh->addWidget(MakeBarButton(bottom, QStringLiteral("sbAddFiles"), QStringLiteral("新增"),
                              QStringLiteral("当前位置插入新页面新图像"), int(TGlyph::addFiles)));
  bh->addWidget(MakeBarButton(bottom, QStringLiteral("sbDelete"), QString(), QStringLiteral("移除选择的页面"),
                              int(TGlyph::remove)));
  bh->addWidget(MakeBarButton(bottom, QStringLiteral("sbEmptyAll"), QString(), QStringLiteral("清空所有页面"),
                              int(TGlyph::emptyAll)));
  bh->addStretch(1);
  v->addWidget(bottom);
  return pane;
}

QWidget* TMainForm::BuildRightPane() {
  auto* pane = new QWidget(this);
  pane->setObjectName(QStringLiteral("pnlRight"));
  auto* v = new QVBoxLayout(pane);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* bar = new QWidget(pane);
  bar->setObjectName(QStringLiteral("pnlViewBar"));
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(2, 2, 2, 2);
  h->addWidget(
      MakeBarButton(bar, QStringLiteral("sbZoomIn"), QString(), QStringLiteral("放大查看"), int(TGlyph::zoomIn)));
  h->addWidget(
      MakeBarButton(bar, QStringLiteral("sbZoomOut"), QString(), QStringLiteral("缩小查看"), int(TGlyph::zoomOut)));
  h->addWidget(
      MakeBarButton(bar, QStringLiteral("sbFit"), QString(), QStringLiteral("缩放到满屏查看"), int(TGlyph::fit)));
  h->addWidget(
      MakeBarButton(bar, QStringLiteral("sb100"), QString(), QStringLiteral("100%大小查看"), int(TGlyph::actualSize)));
  h->addWidget(MakeBarButton(bar, QStringLiteral("sbNavigator"), QString(),
                             QStringLiteral("图像导航，当显示大图时可实现快速定位"), int(TGlyph::navigator)));
  QToolButton* crop = MakeBarButton(bar, QStringLiteral("sbCropPage"), QStringLiteral("裁剪"),
                                    QStringLiteral("选定内容，双击完成裁剪"), int(TGlyph::crop));
  // Checkable: sbCropPageClick reads the checked state to turn rectangle selection on or off.
  crop->defaultAction()->setCheckable(true);
  h->addWidget(crop);
  QToolButton* blur =
      MakeBarButton(bar, QStringLiteral("SpeedButton1"), QString(),
                    QStringLiteral("对选择的区域进行模糊处理，若未选择区域则全图模糊"), int(TGlyph::blur));
  // The three blur levels share one handler, mnBlur1Click, which takes the level from each
  // action's data (1, 2 or 3). Their status tips describe the strength.
  auto* blurMenu = new QMenu(this);
  blurMenu->setObjectName(QStringLiteral("pmBlur"));
  QAction* b1 = MakeAction(QStringLiteral("mnBlur1"), QStringLiteral("轻度模糊(&1)"), {}, 1);
  b1->setStatusTip(QStringLiteral("对选择的区域进行模糊处理－模糊程度低"));
  QAction* b2 = MakeAction(QStringLiteral("mnBlur2"), QStringLiteral("中度模糊(&2)"), {}, 2);
  b2->setStatusTip(QStringLiteral("对选择的区域进行模糊处理－模糊程度中"));
  QAction* b3 = MakeAction(QStringLiteral("mnBlur3"), QStringLiteral("重度模糊(&3)"), {}, 3);
  b3->setStatusTip(QStringLiteral("对选择的区域进行模糊处理－模糊程度高"));
  blurMenu->addActions({b1, b2, b3});
  blur->defaultAction()->setMenu(blurMenu);
  // Instant popup: clicking the blur button opens the level menu rather than running a blur.
  blur->setPopupMode(QToolButton::InstantPopup);
  h->addWidget(blur);
  h->addWidget(MakeBarButton(bar, QStringLiteral("sbUndo"), QString(), QStringLiteral("撤消"), int(TGlyph::undo)));
  h->addWidget(MakeBarButton(bar, QStringLiteral("sbRedo"), QString(), QStringLiteral("重做"), int(TGlyph::redo)));
  h->addStretch(1);
  v->addWidget(bar);

  imageView_ = new TVlImageView(pane);
  v->addWidget(imageView_, 1);
  // A plain click on the image hides the navigator. A double click crops only in
  // rectangle-selection mode. Selection changes made with the mouse are copied into the shell.
  connect(imageView_, &TVlImageView::Clicked, this, &TMainForm::HideNavigator);
  connect(imageView_, &TVlImageView::DoubleClicked, this, &TMainForm::ImageVDblClick);
  connect(imageView_, &TVlImageView::SelectionChanged, this, &TMainForm::ViewSelectionChanged);

  // The navigator floats inside the view, hidden at start.
  pnlNavigator_ = new QFrame(imageView_);
  pnlNavigator_->setObjectName(QStringLiteral("pnlNavigator"));
  pnlNavigator_->setFrameShape(QFrame::Box);
  pnlNavigator_->setLineWidth(1);
  pnlNavigator_->resize(150, 200);
  auto* nl = new QVBoxLayout(pnlNavigator_);
  nl->setContentsMargins(1, 1, 1, 1);
  navView_ = new TVlNavigatorView(imageView_, pnlNavigator_);
  nl->addWidget(navView_);
  // Toggles between fit and 100 %: fitZoom_ holds the last zoom that fit or auto-shrink chose, so
  // any other zoom returns to fit, and the fitted zoom goes to 100 %.
  connect(navView_, &TVlNavigatorView::DoubleClicked, this, [this] {
    if (imageView_->Zoom() != fitZoom_)
      sbFitClick();
    else
      sb100Click();
  });
  pnlNavigator_->hide();
  return pane;
}

QAction* TMainForm::ActionByName(const QString& name) const {
  // Searches all descendants and returns null for an unknown name; every caller in this file then
  // does nothing.
  return findChild<QAction*>(name);
}

void TMainForm::SetEnabledByName(const QString& name, bool enabled) {
  if (QAction* a = ActionByName(name)) {
    a->setEnabled(enabled);
    // A popup menu passes its own enabled state on to its button's action whenever the window
    // is enabled again (after a command): it must agree.
    if (QMenu* m = a->menu())
      m->setEnabled(enabled);
  }
}

// An unknown name leaves the command unconnected without any error.
void TMainForm::Connect(const QString& action, void (TMainForm::*slot)()) {
  if (QAction* a = ActionByName(action))
    connect(a, &QAction::triggered, this, slot);
}

void TMainForm::ConnectCommands() {
  // The commands of this window, menu item and button alike.
  Connect(QStringLiteral("mnOpenFile"), &TMainForm::mnOpenFileClick);
  Connect(QStringLiteral("sbOpen"), &TMainForm::mnOpenFileClick);
  Connect(QStringLiteral("mnAddFiles"), &TMainForm::sbAddFilesClick);
  Connect(QStringLiteral("sbAddFiles"), &TMainForm::sbAddFilesClick);
  Connect(QStringLiteral("mnOpenAgain"), &TMainForm::mnOpenAgainClick);
  Connect(QStringLiteral("mnDelete"), &TMainForm::sbDeleteClick);
  Connect(QStringLiteral("sbDelete"), &TMainForm::sbDeleteClick);
  Connect(QStringLiteral("mnEmptyAll"), &TMainForm::sbEmptyAllClick);
  Connect(QStringLiteral("sbEmptyAll"), &TMainForm::sbEmptyAllClick);
  Connect(QStringLiteral("sbMoveUp"), &TMainForm::sbMoveUpClick);
  Connect(QStringLiteral("sbMoveDown"), &TMainForm::sbMoveDownClick);
  Connect(QStringLiteral("mnSelectAll"), &TMainForm::sbSelectAllClick);
  Connect(QStringLiteral("sbSelectAll"), &TMainForm::sbSelectAllClick);
  Connect(QStringLiteral("mnInvertSelect"), &TMainForm::sbInvertSelectClick);
  Connect(QStringLiteral("sbInvertSelect"), &TMainForm::sbInvertSelectClick);
  Connect(QStringLiteral("sbZoomIn"), &TMainForm::sbZoomInClick);
  Connect(QStringLiteral("sbZoomOut"), &TMainForm::sbZoomOutClick);
  Connect(QStringLiteral("sbFit"), &TMainForm::sbFitClick);
  Connect(QStringLiteral("sb100"), &TMainForm::sb100Click);
  Connect(QStringLiteral("sbNavigator"), &TMainForm::sbNavigatorClick);
  Connect(QStringLiteral("sbCropPage"), &TMainForm::sbCropPageClick);
  // All three levels go to one handler, which reads the level from the sender's data.
  Connect(QStringLiteral("mnBlur1"), &TMainForm::mnBlur1Click);
  Connect(QStringLiteral("mnBlur2"), &TMainForm::mnBlur1Click);
  Connect(QStringLiteral("mnBlur3"), &TMainForm::mnBlur1Click);
  Connect(QStringLiteral("mnUndo"), &TMainForm::sbUndoClick);
  Connect(QStringLiteral("sbUndo"), &TMainForm::sbUndoClick);
  Connect(QStringLiteral("mnRedo"), &TMainForm::sbRedoClick);
  Connect(QStringLiteral("sbRedo"), &TMainForm::sbRedoClick);
  Connect(QStringLiteral("mnCheckUpdate"), &TMainForm::mnCheckUpdateClick);
  Connect(QStringLiteral("mnCopyImage"), &TMainForm::mnCopyImageClick);
  Connect(QStringLiteral("mnPasteImage"), &TMainForm::mnPasteImageClick);
  Connect(QStringLiteral("mnSaveAs"), &TMainForm::sbSaveAsClick);
  Connect(QStringLiteral("sbSaveAs"), &TMainForm::sbSaveAsClick);
  Connect(QStringLiteral("mnExportSelected"), &TMainForm::sbExportPageClick);
  Connect(QStringLiteral("sbExportPage"), &TMainForm::sbExportPageClick);
  Connect(QStringLiteral("mnExportAll"), &TMainForm::mnExportAllClick);
  Connect(QStringLiteral("mnScan"), &TMainForm::mnScanClick);
  Connect(QStringLiteral("sbScan"), &TMainForm::mnScanClick);
  Connect(QStringLiteral("mnOption"), &TMainForm::mnOptionClick);
  ConnectEditCommands();
  // The batch window: created when opened, modal, freed when closed.
  if (QAction* a = ActionByName(QStringLiteral("mnTifQuick")))
    connect(a, &QAction::triggered, this, [this] {
      // The batch window is handed the outside prompter only; when this window made its own
      // prompter, nullptr is passed.
      TTifQuickProcessForm form(this, ownPrompter_ ? nullptr : prompter_);
      form.exec();
    });

  ConnectPrintCommands();

  // When update checks are disabled, the menu item stays greyed.
  if (TUpdateChecker::Disabled())
    SetEnabledByName(QStringLiteral("mnCheckUpdate"), false);
}

// ---------------------------------------------------------------------------------------------
// Routines

void TMainForm::LoadArguments(const std::vector<std::string>& files) {
  // The files load one after another, in the order given.
  for (const std::string& f : files) LoadFile(f);
}

// Returns the placeholder panel text when no document is open. Otherwise the path is elided in the
// middle to 300 pixels of the status-bar font, and if that leaves nothing, the bare file name is
// used.
QString TMainForm::CompactDocumentPath() const {
  const std::string& doc = shell_->DocumentPath();
  if (doc.empty())
    return QString::fromLatin1(kBlankPanel);
  QFontMetrics fm(status_->font());
  QString shortened = fm.elidedText(QPath(doc), Qt::ElideMiddle, 300).trimmed();
  if (shortened.isEmpty())
    shortened = QPath(std::filesystem::path(doc).filename().string());
  return shortened;
}

// Rebuilds the title, the three status panels and the undo buttons from the shell's status, then
// records the fit zoom and reshapes the navigator. EndBusy and the zoom commands call it.
void TMainForm::RefreshStatus() {
  const TShellStatus st = shell_->Status();
  const QString title = Q(st.title);
  setWindowTitle(title);

  QString info = Q(st.imageInfo);
  // The zoom suffix is rounded to a whole percent, so 66.67 shows as "(67%)". It is left off when
  // the info is blank or the view is no more than 1 pixel wide.
  if (!st.imageInfoBlank && imageView_->width() > 1)
    info += QStringLiteral(" (%1%)").arg(static_cast<int>(std::nearbyint(imageView_->Zoom())));
  const QString texts[3] = {CompactDocumentPath(), Q(st.pagePosition), info};
  // Each panel's width is its text width plus 5, scaled: a page-position text 95 pixels wide gets
  // round(100 × 1.5) = 150.
  const double factors[3] = {1.1, 1.5, 1.1};
  QFontMetrics fm(status_->font());
  for (int i = 0; i < 3; ++i)
    status_->SetPanel(i, texts[i], static_cast<int>(std::nearbyint((fm.horizontalAdvance(texts[i]) + 5) * factors[i])));
  // Lets the new texts paint before the work goes on; this does nothing during a paint.
  ProcessEvents();
  UpdateUndoButtons();

  // fitZoom_ follows the view only while fit or auto-shrink decides the zoom. After a manual zoom
  // it keeps the last fitted value, which sb100Click and the navigator's double click rely on.
  if (imageView_->ShrinkingToFit())
    fitZoom_ = imageView_->Zoom();
  if (!imageView_->HasImage())
    pnlNavigator_->hide();
  // The navigator takes the image's orientation.
  const QSize sz = pnlNavigator_->size();
  // For a 150×200 panel and a landscape image, wanted is 200×150; a square or portrait image gets
  // the tall shape. After a resize, the panel is moved back to the view's top-right corner.
  const int longer = std::max(sz.width(), sz.height()), shorter = std::min(sz.width(), sz.height());
  const QImage& img = imageView_->Image();
  const QSize wanted = img.width() > img.height() ? QSize(longer, shorter) : QSize(shorter, longer);
  if (wanted != sz) {
    pnlNavigator_->resize(wanted);
    PlaceNavigator();
  }
}

void TMainForm::UpdateUndoButtons() {
  // Menu items and buttons are separate actions, so each pair is set together.
  const bool undo = shell_->Proc().UndoDepth() > 0, redo = shell_->Proc().RedoDepth() > 0;
  SetEnabledByName(QStringLiteral("mnUndo"), undo);
  SetEnabledByName(QStringLiteral("sbUndo"), undo);
  SetEnabledByName(QStringLiteral("mnRedo"), redo);
  SetEnabledByName(QStringLiteral("sbRedo"), redo);
}

void TMainForm::ShowStatusHint(const std::string& text) {
  status_->SetSimpleText(Q(text));
}

void TMainForm::ClearStatusHint() {
  // The repaint takes the drawn progress bar away too: a finished load or a parameters-only
  // read (which ends at 100 %) leaves no full bar behind.
  status_->ClearProgress();
  status_->update();
  status_->LeaveSimpleMode();
  // After the repaint runs, every override cursor on the stack is popped, whichever code pushed
  // it.
  ProcessEvents();
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// The wait cursor is pushed only when none is set, so repeated calls leave just one on the stack;
// 100 or more pops them all. Above 98 the hint is cleared as well, which also drops the bar: at 99
// the cursor is pushed and the bar drawn, then both are removed at once.
void TMainForm::ShowProgress(int percent) {
  status_->LeaveSimpleMode();
  ProcessEvents();
  if (percent < 100) {
    if (!QApplication::overrideCursor())
      QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  }
  status_->SetProgress(percent);
  if (percent > 98)
    ClearStatusHint();
}

// Forwarded only while a wait form exists, that is, during a busy command.
void TMainForm::ShowPageProgress(std::int32_t number, std::int32_t total) {
  if (waitForm_)
    waitForm_->SetPageProgress(number, total);
}

// Ignored outside a command; inside one, it sets cancelRequested_ and marks the wait form as
// cancelling.
void TMainForm::RequestCancel() {
  if (busyDepth_ == 0)
    return;
  cancelRequested_ = true;
  if (waitForm_)
    waitForm_->MarkCancelling();
}

// Calls nest. Only the outermost BeginBusy resets the cancel flag, shows the wait form, disables
// the window and closes the input gate; inner calls just count.
void TMainForm::BeginBusy() {
  if (busyDepth_++ > 0)
    return;
  cancelRequested_ = false;
  if (!waitForm_) {
    waitForm_ = std::make_unique<TWaitForm>(this);
    // The wait form is let through the input gate so that its cancel button still works while the
    // window is closed to input.
    TBusyInputGate::PassWhileBusy(waitForm_.get());  // its cancel button
    connect(waitForm_.get(), &TWaitForm::CancelClicked, this, [this] { cancelRequested_ = true; });
  }
  // Remembered before the wait form starts, because the form takes activation; EndBusy reactivates
  // this window only if it had activation.
  wasActive_ = isActiveWindow();
  waitForm_->Start();
  setEnabled(false);
  inputGate_->Close();
  ProcessEvents();
}

// An unmatched EndBusy is ignored. Only the call that brings the depth back to zero stops the wait
// form, reopens input, re-enables the window and refreshes the status.
void TMainForm::EndBusy() {
  if (busyDepth_ == 0)
    return;
  if (--busyDepth_ > 0)
    return;
  if (waitForm_) {
    waitForm_->Stop();
    waitForm_.reset();
  }
  inputGate_->Open();  // drops what was typed or clicked meanwhile
  setEnabled(true);
  if (wasActive_)
    activateWindow();  // the busy window took the keyboard; it comes back here
  RefreshStatus();
  // An update-check result held back during the command is shown now. The call is queued, so its
  // message box runs from the event loop after this command has returned, not inside it.
  if (pendingOutcome_.set) {
    pendingOutcome_.set = false;
    const auto o = pendingOutcome_;
    QMetaObject::invokeMethod(
        this, [this, o] { UpdateCheckFinished(o.outcome, true, o.version); }, Qt::QueuedConnection);
  }
}

void TMainForm::ProcessEvents() {
  // Work that a paint started (a thumbnail read on demand) runs no event loop: it would paint
  // again into the painter that is still open.
  if (TPaintScope::Active())
    return;
  // Painting, timers and the background loader's results run. While busy, clicks and keys are
  // taken and dropped by the input gate; otherwise they wait until the command is done. Either
  // way no second command can start inside this one.
  QApplication::processEvents(inputGate_->IsClosed() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

// Repaints the visible rows and recomputes which rows are in view.
void TMainForm::PageListChanged() {
  pageList_->viewport()->update();
  pageList_->UpdateVisibleRange();
}

// Copies the shell's image (a null image when there is none), background and selection into the
// view. fitToWindow resets the zoom mode to auto-shrink at 100 %; otherwise the current zoom
// stays. The navigator picture is rebuilt last, from the image just set.
void TMainForm::ViewImageChanged(bool fitToWindow) {
  TShellView& v = shell_->View();
  imageView_->SetImage(v.HasImage() ? VlToQImage(v.image) : QImage());
  if (fitToWindow)
    imageView_->ShowFitted();
  const TVlColor bg = v.background;
  imageView_->SetBackground(QColor(bg & 0xFF, (bg >> 8) & 0xFF, (bg >> 16) & 0xFF));
  // Shell selections use inclusive corners; a QRect built from two points keeps them inclusive, so
  // its right() and bottom() match the shell's values.
  if (v.HasSelection())
    imageView_->SetSelection(
        QRect(QPoint(v.selection->left, v.selection->top), QPoint(v.selection->right, v.selection->bottom)));
  else
    imageView_->ClearSelection();
  navView_->ImageChanged();
}

void TMainForm::ScrollToSelected() {
  pageList_->ScrollToSelected();
}

void TMainForm::StartQuietUpdateCheck() {
  updateChecker_.Start(false);
}

void TMainForm::BuildHistoryMenu() {
  // Nothing to do before BuildMenus has created the submenu.
  if (!mnRecentFiles_)
    return;
  mnRecentFiles_->clear();
  const std::vector<HistoryFileRecord> entries = shell_->RecentMenuEntries();
  // An empty history shows one disabled placeholder item.
  if (entries.empty()) {
    QAction* none = mnRecentFiles_->addAction(QStringLiteral("[无]"));
    none->setObjectName(QStringLiteral("mnRecentNone"));
    none->setEnabled(false);
    return;
  }
  // The third entry gets the caption "&3 path", with accelerator 3 and data 2, which is the
  // zero-based index OpenRecent receives.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    QString caption = QStringLiteral("&%1 %2").arg(i + 1).arg(QPath(entries[i].path));
    QAction* a = mnRecentFiles_->addAction(caption);
    a->setData(static_cast<int>(i));
    a->setObjectName(QStringLiteral("mnRecent%1").arg(i));
    connect(a, &QAction::triggered, this, &TMainForm::RecentFileClick);
  }
}

// The viewport geometry is in the coordinates of the image view, the navigator's parent. The panel
// sits about 8 pixels in from the viewport's right and top edges and is raised above the viewport.
void TMainForm::PlaceNavigator() {
  const QRect area = imageView_->viewport()->geometry();
  pnlNavigator_->move(area.right() - pnlNavigator_->width() - 8, area.top() + 8);
  pnlNavigator_->raise();
}

void TMainForm::HideNavigator() {
  pnlNavigator_->hide();
}

// An empty rectangle clears the shell's selection; otherwise its inclusive corners are passed on
// unchanged.
void TMainForm::ViewSelectionChanged(const QRect& r) {
  if (r.isEmpty())
    shell_->View().SelectNone();
  else
    shell_->View().SelectRect(r.left(), r.top(), r.right(), r.bottom());
}

// ---------------------------------------------------------------------------------------------
// Events

bool TMainForm::event(QEvent* event) {
  // Status tips from hovered actions go to the custom status bar's simple-text mode, and an empty
  // tip clears the hint. Returning true keeps QMainWindow's own handling from running.
  if (event->type() == QEvent::StatusTip) {
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    if (tip.isEmpty())
      ClearStatusHint();
    else
      ShowStatusHint(tip.toStdString());
    return true;
  }
  return QMainWindow::event(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Closing is refused while a command runs, or when the shell declines to close.
  if (busyDepth_ > 0 || !shell_->ConfirmClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Keeps the navigator in the view's top-right corner after the window changes size.
  PlaceNavigator();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  // Only drops that carry URLs are accepted, and none while a command runs.
  if (event->mimeData()->hasUrls() && !IsBusy())
    event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  // Full local paths of any length, in the order the desktop lists them.
  std::vector<std::string> paths;
  // Non-local URLs are skipped; local paths are converted to the local file-name encoding that
  // QPath decodes.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile())
      paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  event->acceptProposedAction();
  // Each file loads in turn, after the drop has been accepted.
  for (const std::string& p : paths) LoadFile(p);
}

// ---------------------------------------------------------------------------------------------
// Page-list commands

void TMainForm::mnOpenFileClick() {
  shell_->OpenDocument();
}
void TMainForm::sbAddFilesClick() {
  shell_->InsertFiles();
}
void TMainForm::mnOpenAgainClick() {
  shell_->Reopen();
}
void TMainForm::sbDeleteClick() {
  shell_->RemoveSelected();
}
void TMainForm::sbEmptyAllClick() {
  shell_->EmptyAll();
}

// Keeps the moved selection visible in the page list.
void TMainForm::sbMoveUpClick() {
  shell_->MoveUp();
  ScrollToSelected();
}

void TMainForm::sbMoveDownClick() {
  shell_->MoveDown();
  ScrollToSelected();
}

void TMainForm::sbSelectAllClick() {
  shell_->SelectAll();
}

void TMainForm::mnCopyImageClick() {
  // The clipboard wrapper lives only for this call.
  TQtClipboard clipboard;
  shell_->CopyPageImage(clipboard);
}

void TMainForm::mnPasteImageClick() {
  TQtClipboard clipboard;
  shell_->PasteAsNewPage(clipboard);
}
void TMainForm::sbInvertSelectClick() {
  shell_->InvertSelection();
}

void TMainForm::RecentFileClick() {
  // sender() is the recent-file item; its data is the index set by BuildHistoryMenu.
  auto* a = qobject_cast<QAction*>(sender());
  if (a)
    shell_->OpenRecent(a->data().toInt());
}

// ---------------------------------------------------------------------------------------------
// View bar

void TMainForm::sbZoomInClick() {
  // Each step scales by 1.2, so 100 → 120 → 144, and zooming out divides, so 144 → 120. SetZoom
  // turns fit and auto-shrink off, and the navigator is hidden.
  imageView_->SetZoom(imageView_->Zoom() * 1.2);
  RefreshStatus();
  HideNavigator();
}

void TMainForm::sbZoomOutClick() {
  imageView_->SetZoom(imageView_->Zoom() / 1.2);
  RefreshStatus();
  HideNavigator();
}

// Turns fit mode on; RefreshStatus then records the fitted zoom in fitZoom_.
void TMainForm::sbFitClick() {
  imageView_->SetFit(true);
  RefreshStatus();
  HideNavigator();
}

// A last fitted zoom under 100 means the image is larger than the window at 100 %, so the
// navigator is shown to move around it. fitZoom_ is not updated here, because after SetZoom the
// view no longer shrinks to fit.
void TMainForm::sb100Click() {
  imageView_->SetZoom(100);
  RefreshStatus();
  if (fitZoom_ < 100)
    sbNavigatorClick();
}

// Does nothing for an empty view; otherwise the navigator is placed, shown and its picture
// rebuilt.
void TMainForm::sbNavigatorClick() {
  if (!imageView_->HasImage())
    return;
  PlaceNavigator();
  pnlNavigator_->show();
  navView_->ImageChanged();
}

// Turning crop mode on selects the whole image in both shell and view; turning it off, or having
// no image, clears both. For an 800×600 image the shell gets 0,0,799,599 (inclusive), and the view
// gets QRect(0,0,800,600), whose right() and bottom() are the same 799 and 599.
void TMainForm::sbCropPageClick() {
  QAction* crop = ActionByName(QStringLiteral("sbCropPage"));
  const bool on = crop && crop->isChecked();
  TShellView& v = shell_->View();
  imageView_->SetRectSelection(on);
  if (on && v.HasImage()) {
    v.SelectRect(0, 0, v.image.Width() - 1, v.image.Height() - 1);
    imageView_->SetSelection(QRect(0, 0, v.image.Width(), v.image.Height()));
  } else {
    v.SelectNone();
    imageView_->ClearSelection();
  }
}

// A double click crops only in crop mode; otherwise it does nothing here.
void TMainForm::ImageVDblClick() {
  if (!imageView_->RectSelection())
    return;
  shell_->CropToSelection();
}

// The level comes from the action's data (1 to 3), or 2 when the sender isn't an action.
void TMainForm::mnBlur1Click() {
  auto* a = qobject_cast<QAction*>(sender());
  shell_->Blur(a ? a->data().toInt() : 2);
}

void TMainForm::sbUndoClick() {
  shell_->Undo();
}
void TMainForm::sbRedoClick() {
  shell_->Redo();
}

// ---------------------------------------------------------------------------------------------
// Help

void TMainForm::mnCheckUpdateClick() {
  // true: the result is reported even when there is no newer version; StartQuietUpdateCheck passes
  // false.
  updateChecker_.Start(true);
}

void TMainForm::UpdateCheckFinished(TUpdateChecker::TOutcome outcome, bool report, const QString& version) {
  // While busy, only results that would show a message are kept, the latest replacing any earlier
  // one, and EndBusy replays it with report set. Any other quiet result is dropped.
  if (busyDepth_ > 0) {
    // No message box inside a running command: keep it for the end of the command.
    if (report || outcome == TUpdateChecker::TOutcome::newer)
      pendingOutcome_ = {true, outcome, version};
    return;
  }
  // A newer version is announced even for a quiet check; the other outcomes show a message only
  // when report is set.
  switch (outcome) {
    case TUpdateChecker::TOutcome::newer:
      prompter_->MessageBox(TMsgKind::information,
                            "发现新版本：" + version.toStdString() + "，请访问主页下载。\n" + kHomePageUrl, mbOK);
      break;
    case TUpdateChecker::TOutcome::upToDate:
    case TUpdateChecker::TOutcome::noInfo:
      if (report)
        prompter_->MessageBox(TMsgKind::information, "没有发现新版本，当前版本已经是最新版。", mbOK);
      break;
    case TUpdateChecker::TOutcome::noConnection:
      if (report)
        prompter_->MessageBox(TMsgKind::error, "无法连接主站，请检查网络状态。", mbOK);
      break;
  }
}

void TMainForm::mnExitClick() {
  // Goes through closeEvent, so exiting is refused while busy or when the shell declines.
  close();
}

void TMainForm::mnHomePageClick() {
  QDesktopServices::openUrl(QUrl(QString::fromUtf8(kHomePageUrl)));
}

void TMainForm::mnFeedbackClick() {
  QDesktopServices::openUrl(QUrl(QString::fromUtf8(kFeedbackUrl)));
}

void TMainForm::mnRecentChangesClick() {
  // snprintf cuts the header to fit the 128-byte buffer, terminator included, if the version text
  // is long.
  char head[128];
  std::snprintf(head, sizeof head, "软件版本 - %s 更新内容：", kVersionText);
  prompter_->MessageBox(TMsgKind::information, std::string(head) + "\n\n" + kRecentChanges, mbOK);
}

void TMainForm::mnAboutClick() {
  // Modal and on the stack, so it is gone once closed.
  TAboutForm about(this);
  about.exec();
}
