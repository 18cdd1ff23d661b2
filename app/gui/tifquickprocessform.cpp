/*
 * Shows the batch TIF window: a thumbnail grid over the session's page store, a row of side
 * buttons, and a six-panel status bar with a drawn progress rectangle and a cancel button.
 * TBatchListModel mirrors the store as rows and turns the store's callbacks into dataChanged
 * signals, some of them queued from the loader thread. TBatchListView draws each cell through
 * TBatchDelegate, keeps the store's visible range current as it scrolls or resizes, and turns
 * clicks and rubber-band drags into store selection calls. TTifQuickProcessForm builds the
 * widgets, sends each button to a TBatchSession handler, and acts as that session's TBatchHost for
 * progress, status and list updates.
 */
#include "app/gui/tifquickprocessform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRubberBand>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/gui/imageconv.h"
#include "app/gui/paintscope.h"
#include "app/gui/qt_prompter.h"

namespace {

// std::string is taken as UTF-8, so this is for display texts and not for paths.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
// Paths go through the local 8-bit file-name encoding, the inverse of QFile::encodeName in
// FolderDialog.
QString QPath(const std::string& p) {
  return QFile::decodeName(QByteArray::fromStdString(p));
}

constexpr int kBorder = 10;   // around the grid
constexpr int kUpperGap = 2;  // above each thumbnail
const QColor kGridBackground(128, 128, 128);
const QColor kNavy(0, 0, 128);

// One cell: the white thumbnail box with a gray 1-pixel border and a white inner border, the
// captions below it on white, a navy frame 2 pixels wide around selected entries.
class TBatchDelegate final : public QStyledItemDelegate {
 public:
  explicit TBatchDelegate(TBatchListModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

  // With a 14-pixel font a line is 16, so a cell is 158 x 192: a 2-pixel gap, the 150-pixel box, 4
  // pixels, two caption lines and 4 more.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    const int line = option.fontMetrics.height() + 2;
    return {TBatchListView::kThumb + 8, kUpperGap + TBatchListView::kThumb + 4 + 2 * line + 4};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // A nested paint of a cell, started while one is running, is dropped instead of drawn.
    if (painting_)
      return;
    const TReentryFlag busy(painting_);
    // ShowBatchProgress checks TPaintScope::Active() before it pumps events, so work started from
    // this paint does not re-enter the event loop.
    const TPaintScope scope;
    const int row = index.row();
    model_.Session().PrepareCaptions(row);
    const QRect cell = option.rect;
    p->save();
    p->fillRect(cell, Qt::white);
    p->setPen(QColor(160, 160, 160));
    p->drawRect(cell.adjusted(0, 0, -1, -1));
    // The box sits centred across the cell and 4 pixels below its top.
    const QRect box(cell.left() + (cell.width() - TBatchListView::kThumb) / 2, cell.top() + kUpperGap + 2,
                    TBatchListView::kThumb, TBatchListView::kThumb);
    const QImage thumb = model_.Thumbnail(row);
    if (!thumb.isNull()) {
      // Images smaller than the box keep their size; larger ones arrive reduced from the store.
      const QSize sz = thumb.size().scaled(box.size(), Qt::KeepAspectRatio).boundedTo(thumb.size());
      const QRect pic(box.left() + (box.width() - sz.width()) / 2, box.top() + (box.height() - sz.height()) / 2,
                      sz.width(), sz.height());
      p->setPen(Qt::NoPen);
      // Three translucent copies offset by 3, 2 and 1 pixels, with alpha 20, 32 and 44, overlap
      // into a shadow that darkens towards the image.
      for (int k = 3; k >= 1; --k) {
        p->setBrush(QColor(0, 0, 0, 20 + (3 - k) * 12));
        p->drawRect(pic.translated(k, k));
      }
      p->setRenderHint(QPainter::SmoothPixmapTransform, true);
      p->drawImage(pic, thumb);
      // The notice is queued so the session runs after this paint instead of inside it; the model
      // as context drops it if the model is gone.
      if (index.data(TBatchListModel::kCurrentRole).toBool())
        QTimer::singleShot(0, &model_, [m = &model_] { m->Session().CurrentThumbnailDrawn(); });
    } else {
      p->setPen(QPen(QColor(200, 200, 200), 1, Qt::DotLine));
      p->setBrush(Qt::NoBrush);
      // A thumbnail still loading gets a dotted square inset 40 pixels on each side, about 70 x 70
      // in the 150 box.
      p->drawRect(box.adjusted(40, 40, -41, -41));
    }
    // Selection lives in the store, not in the view, so it is read per row through kSelectedRole.
    if (index.data(TBatchListModel::kSelectedRole).toBool()) {
      p->setPen(QPen(kNavy, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
      p->setBrush(Qt::NoBrush);
      p->drawRect(cell.adjusted(1, 1, -1, -1));
    }
    p->setPen(Qt::black);
    p->setFont(option.font);
    const int line = option.fontMetrics.height() + 2;
    // Captions start 4 pixels below the box: the info line, then the bottom text elided in the
    // middle to the cell width less 6.
    int y = box.bottom() + 4;
    const QString info = index.data(TBatchListModel::kInfoTextRole).toString();
    const QString bottom = index.data(TBatchListModel::kBottomTextRole).toString();
    p->drawText(QRect(cell.left() + 2, y, cell.width() - 4, line), Qt::AlignCenter, info);
    y += line;
    p->drawText(QRect(cell.left() + 2, y, cell.width() - 4, line), Qt::AlignCenter,
                option.fontMetrics.elidedText(bottom, Qt::ElideMiddle, cell.width() - 6));
    p->restore();
  }

 private:
  TBatchListModel& model_;
  mutable bool painting_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Model

TBatchListModel::TBatchListModel(TBatchSession& session, QObject* parent)
    : QAbstractListModel(parent), session_(session), alive_(std::make_shared<bool>(true)) {
  // rows_ is a snapshot of the store's count and changes only in Reset, so every row check here
  // also tests rows_.
  rows_ = session_.Store().PageCount();
  TVlPageStore& s = session_.Store();
  s.OnPageChanged = [this](std::int32_t i) {
    if (!preparing_)
      RowChanged(i);
  };
  // Loader thread: repaint the row on the GUI thread (dropped once the model is gone).
  std::weak_ptr<bool> alive = alive_;
  // Called on a loader thread; the weak pointer expires in the destructor, and the queued call
  // runs RowChanged on the model's own thread.
  s.OnThumbnailReady = [this, alive](std::int32_t i) {
    if (alive.expired())
      return;
    QMetaObject::invokeMethod(
        this, [this, i] { RowChanged(i); }, Qt::QueuedConnection);
  };
  s.OnSelectionChanged = [this] { RepaintAll(); };
}

TBatchListModel::~TBatchListModel() {
  TVlPageStore& s = session_.Store();
  // The flag goes first so loader callbacks in flight stop queuing, then loads are cancelled and
  // waited for.
  alive_.reset();
  s.CancelBackgroundLoads();
  s.WaitBackgroundLoads();
  // The store's callbacks capture this, so they are cleared before the model's memory goes.
  s.OnPageChanged = nullptr;
  s.OnThumbnailReady = nullptr;
  s.OnSelectionChanged = nullptr;
}

int TBatchListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

QVariant TBatchListModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  TVlPageStore& s = session_.Store();
  // The store can shrink before Reset updates rows_, so a row must be valid in both.
  if (!index.isValid() || row < 0 || row >= rows_ || row >= s.PageCount())
    return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QPath(s.PageFileName(row));
    case kSelectedRole:
      return s.IsPageSelected(row);
    case kCurrentRole:
      return s.SelectedPage() == row;
    case kInfoTextRole:
      return Q(s.PageInfoText(row));
    case kBottomTextRole:
      return Q(s.PageBottomText(row));
    default:
      return {};
  }
}

QImage TBatchListModel::Thumbnail(int row) const {
  if (row < 0 || row >= rows_ || row >= session_.Store().PageCount())
    return {};
  TVlBitmap thumb;
  const TVlThumbState st = session_.Store().PageThumbnail(row, thumb);
  // A failed thumbnail is still converted like a ready one; any other state gives a null image,
  // which the delegate draws as the dotted placeholder.
  if (st != TVlThumbState::ready && st != TVlThumbState::failed)
    return {};
  return VlToQImage(thumb);
}

void TBatchListModel::Reset() {
  beginResetModel();
  rows_ = session_.Store().PageCount();
  endResetModel();
}

void TBatchListModel::RepaintAll() {
  if (rows_ > 0)
    emit dataChanged(index(0), index(rows_ - 1));
}

void TBatchListModel::RowChanged(int row) {
  if (row >= 0 && row < rows_)
    emit dataChanged(index(row), index(row));
}

// ---------------------------------------------------------------------------------------------
// Grid

TBatchListView::TBatchListView(TBatchListModel& model, QWidget* parent) : QListView(parent), model_(model) {
  setObjectName(QStringLiteral("mvThumbnail"));
  setModel(&model_);
  setItemDelegate(new TBatchDelegate(model_, this));
  // The view keeps no selection of its own; clicks go to the store in the mouse handlers.
  setSelectionMode(QAbstractItemView::NoSelection);
  setViewMode(QListView::IconMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
  setUniformItemSizes(true);
  setSpacing(kBorder / 2);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalScrollBar()->setSingleStep(24);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::StyledPanel);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, kGridBackground);
  setPalette(pal);
  setAutoFillBackground(true);
  band_ = new QRubberBand(QRubberBand::Rectangle, viewport());
  // After a reset the visible range is refreshed once the event loop has handled the reset.
  connect(&model_, &QAbstractItemModel::modelReset, this,
          [this] { QTimer::singleShot(0, this, [this] { UpdateVisibleRange(); }); });
}

int TBatchListView::PageAtPoint(const QPoint& p) const {
  const QModelIndex i = indexAt(p);
  return i.isValid() ? i.row() : -1;
}

void TBatchListView::ScrollToSelected() {
  const int current = model_.Session().Store().SelectedPage();
  if (current >= 0 && current < model_.rowCount())
    scrollTo(model_.index(current), QAbstractItemView::PositionAtCenter);
}

void TBatchListView::UpdateVisibleRange() {
  TVlPageStore& s = model_.Session().Store();
  const int rows = model_.rowCount();
  if (rows == 0)
    return;
  // first starts above any row and last below, so either corner hit replaces them.
  int first = rows, last = -1;
  // The cells at the corners of the viewport bound the visible rows.
  const QRect vr = viewport()->rect();
  for (const QPoint& pt :
       {vr.topLeft() + QPoint(kBorder, kBorder), vr.topRight() + QPoint(-kBorder, kBorder),
        vr.bottomLeft() + QPoint(kBorder, -kBorder), vr.bottomRight() + QPoint(-kBorder, -kBorder)}) {
    const QModelIndex i = indexAt(pt);
    if (i.isValid()) {
      first = std::min(first, i.row());
      last = std::max(last, i.row());
    }
  }
  // No corner lands on a cell, say in a viewport wider than all rows, so the whole list counts as
  // visible.
  if (last < 0) {
    first = 0;
    last = rows - 1;
  }
  // The range is widened by 8 rows each way and clamped: corners hitting rows 12 to 23 of 100 give
  // 4 to 31; rows 2 to 5 of 6 give 0 to 5.
  s.SetVisibleRange(std::max(0, first - 8), std::min(rows - 1, last + 8));
}

void TBatchListView::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  UpdateVisibleRange();
}

void TBatchListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  UpdateVisibleRange();
}

void TBatchListView::paintEvent(QPaintEvent* event) {
  QListView::paintEvent(event);
  // Entries whose file could not be read while drawing leave the list.
  if (model_.Session().Store().RemoveCorruptedPages() > 0)
    QTimer::singleShot(0, this, [this] {
      // Deferred so the model is not reset while the view is still painting.
      model_.Reset();
      model_.Session().RefreshFileStatus();
    });
}

void TBatchListView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton)
    return;
  pressed_ = true;
  dragging_ = false;
  // Only a left press arms a click or drag; release compares against this point.
  pressPos_ = event->position().toPoint();
}

void TBatchListView::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_)
    return;
  const QPoint pos = event->position().toPoint();
  // A move of 4 pixels or more, in Manhattan length, turns the press into a rubber-band drag.
  if (!dragging_ && (pos - pressPos_).manhattanLength() >= 4)
    dragging_ = true;
  if (dragging_) {
    band_->setGeometry(QRect(pressPos_, pos).normalized());
    band_->show();
  }
}

void TBatchListView::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_ || event->button() != Qt::LeftButton)
    return;
  pressed_ = false;
  const QPoint pos = event->position().toPoint();
  const Qt::KeyboardModifiers mods = event->modifiers();
  TVlPageStore& s = model_.Session().Store();
  s.SetUserInput(true);
  if (dragging_) {
    band_->hide();
    const QRect region = QRect(pressPos_, pos).normalized();
    if (!(mods & (Qt::ControlModifier | Qt::ShiftModifier)))
      s.DeselectAll();
    // Every cell whose rectangle meets the band is added; without Ctrl or Shift the old selection
    // was cleared first.
    s.SetMultiSelectionMode(true);
    for (int i = 0; i < model_.rowCount(); ++i)
      if (visualRect(model_.index(i)).intersects(region) && !s.IsPageSelected(i))
        s.SelectPage(i);
  } else {
    // A click acts on the cell under the press point, not the release point.
    const int page = PageAtPoint(pressPos_);
    if (page >= 0) {
      if (mods & Qt::ShiftModifier) {
        // Shift selects from the current page to the clicked one, both included, or just the
        // clicked page when none is current.
        const int from = s.SelectedPage() >= 0 ? s.SelectedPage() : page;
        s.SetMultiSelectionMode(true);
        for (int i = std::min(from, page); i <= std::max(from, page); ++i)
          if (i != page && !s.IsPageSelected(i))
            s.SelectPage(i);
        // The clicked page is deselected and selected again so that it is the last page selected.
        if (s.IsPageSelected(page))
          s.DeselectPage(page);
        s.SelectPage(page);
      } else if (mods & Qt::ControlModifier) {
        s.SetMultiSelectionMode(true);
        s.SelectPage(page);
      } else {
        // A plain click on the only selected page keeps it; otherwise the selection is cleared
        // before the page is selected.
        if (s.SelectedPageCount() > 1 || s.SelectedPage() != page)
          s.DeselectAll();
        s.SelectPage(page);
      }
    }
  }
  dragging_ = false;
  // Multi-selection and user-input mode are switched off after every release, whichever branch
  // ran.
  s.SetMultiSelectionMode(false);
  s.SetUserInput(false);
  viewport()->update();
  // The session gets the page under the release point, or -1 when the button is released off any
  // cell.
  model_.Session().MouseReleasedOver(PageAtPoint(pos));
}

void TBatchListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click is treated as a new press, so two clicks give two click
  // selections.
  mousePressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Status bar

TBatchStatusBar::TBatchStatusBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("StatusBar"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TBatchStatusBar::SetPanel(int index, const QString& text, int width) {
  if (index < 0 || index >= kPanelCount)
    return;
  texts_[std::size_t(index)] = text;
  // Widths below 1 become 1; an index outside 0 to 5 is ignored here and in SetPanelText.
  widths_[std::size_t(index)] = std::max(1, width);
  update();
}

void TBatchStatusBar::SetPanelText(int index, const QString& text) {
  if (index < 0 || index >= kPanelCount)
    return;
  texts_[std::size_t(index)] = text;
  update();
}

void TBatchStatusBar::SetProgress(int percent) {
  progress_ = percent;
  // repaint draws now rather than on the next loop turn, so progress shows during long runs.
  repaint();
}

int TBatchStatusBar::ProgressLeft() const {
  // With the starting widths this is 201, inside panel 4 (x 200 to 302), whose frame is 101 wide.
  return widths_[0] + widths_[1] + widths_[2] + widths_[3] + 1;
}

QSize TBatchStatusBar::sizeHint() const {
  return {400, std::max(24, fontMetrics().height() + 8)};
}

void TBatchStatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  int x = 0;
  for (int i = 0; i < kPanelCount; ++i) {
    // The last panel takes the rest of the bar: with default widths on a 500-pixel bar panel 5
    // starts at 303 and is max(50, 197) = 197 wide.
    const int w = i == kPanelCount - 1 ? std::max(widths_[std::size_t(i)], width() - x) : widths_[std::size_t(i)];
    const QRect r(x, 1, w - 2, height() - 2);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(r.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, texts_[std::size_t(i)]);
    x += w;
  }
  if (progress_ >= 0) {
    const int left = ProgressLeft();
    // The bar is one pixel per percent, at most 100 wide, so at 100 % it fills the frame of panel
    // 4 at its starting width; a negative value draws nothing.
    const QRect bar(left, 4, std::min(progress_, 100), 16);
    p.setPen(QColor(128, 128, 128));
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(bar);
  }
}

// ---------------------------------------------------------------------------------------------
// Window

TTifQuickProcessForm::TTifQuickProcessForm(QWidget* mainWindow, TPrompter* prompter) : QDialog(mainWindow) {
  setObjectName(QStringLiteral("TifQuickProcessForm"));
  setWindowTitle(QStringLiteral("Vellumo - 快速统计和拆分TIF页面"));
  setModal(true);
  // Without a given prompter the window's own TQtPrompter is made and kept in ownPrompter_ for the
  // session's lifetime.
  if (!prompter) {
    ownPrompter_ = std::make_unique<TQtPrompter>(this);
    prompter = ownPrompter_.get();
  }
  // The session gets this window as its host and calls the TBatchHost methods below.
  session_ = std::make_unique<TBatchSession>(*prompter, *this);
  model_ = new TBatchListModel(*session_, this);

  files_ = new QGroupBox(QStringLiteral("TIF文件列表"), this);
  files_->setObjectName(QStringLiteral("gbFileList"));
  auto* buttons = new QHBoxLayout;
  // Each entry ties a button's object name and caption to a TBatchSession member; the click lambda
  // calls that member on session_.
  const struct {
    const char* name;
    const char* caption;
    void (TBatchSession::*handler)();
  } left[] = {
      {"sbAddFiles", "增加文件", &TBatchSession::sbAddFilesClick},
      {"sbAddFromDir", "从目录增加", &TBatchSession::sbAddFromDirClick},
      {"sbDeleteFile", "移除", &TBatchSession::sbDeleteFileClick},
      {"sbEmptyAll", "全部清空", &TBatchSession::sbEmptyAllClick},
      {"sbRefresh", "刷新视图", &TBatchSession::sbRefreshClick},
  };
  for (const auto& b : left) {
    QPushButton* btn = Button(QString::fromLatin1(b.name), QString::fromUtf8(b.caption));
    auto handler = b.handler;
    connect(btn, &QPushButton::clicked, this, [this, handler] { ((*session_).*handler)(); });
    buttons->addWidget(btn);
  }
  buttons->addStretch(1);
  grid_ = new TBatchListView(*model_, files_);
  auto* groupLayout = new QVBoxLayout(files_);
  groupLayout->addLayout(buttons);
  groupLayout->addWidget(grid_, 1);

  right_ = new QWidget(this);
  right_->setObjectName(QStringLiteral("pnlRight"));
  auto* rightLayout = new QVBoxLayout(right_);
  rightLayout->setContentsMargins(0, 8, 0, 0);
  const struct {
    const char* name;
    const char* caption;
    void (TBatchSession::*handler)();
  } side[] = {
      {"sbHelp", "说明...", &TBatchSession::sbHelpClick},
      {"sbQuickCount", "快速统计", &TBatchSession::sbQuickCountClick},
      {"sbQuickExtract", "快速拆分", &TBatchSession::sbQuickExtractClick},
  };
  for (const auto& b : side) {
    QPushButton* btn = Button(QString::fromLatin1(b.name), QString::fromUtf8(b.caption));
    auto handler = b.handler;
    connect(btn, &QPushButton::clicked, this, [this, handler] { ((*session_).*handler)(); });
    rightLayout->addWidget(btn);
  }
  rightLayout->addStretch(1);

  status_ = new TBatchStatusBar(this);
  cancel_ = new QPushButton(QStringLiteral("取消"), this);
  cancel_->setObjectName(QStringLiteral("sbCancel"));
  // The cancel button stays hidden until ShowBatchProgress first runs.
  cancel_->setVisible(false);
  connect(cancel_, &QPushButton::clicked, this, [this] { session_->RequestCancel(); });

  auto* body = new QHBoxLayout;
  body->addWidget(files_, 1);
  body->addWidget(right_);
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->addWidget(status_, 1);
  bottom->addWidget(cancel_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 2);
  outer->addLayout(body, 1);
  outer->addLayout(bottom);

  // Size: as designed, or 4/5 of a maximized main window; centred on the main window.
  QSize size(815, 499);
  // A maximized main window of 1920 x 1040 gives 1536 x 832; otherwise the window is 815 x 499.
  if (mainWindow && mainWindow->isMaximized())
    size = QSize(static_cast<int>(std::lround(mainWindow->width() * 4.0 / 5.0)),
                 static_cast<int>(std::lround(mainWindow->height() * 4.0 / 5.0)));
  resize(size);
  if (mainWindow) {
    const QRect g = mainWindow->frameGeometry();
    // The window's centre is placed on the centre of the main window's frame.
    move(g.center() - QPoint(size.width() / 2, size.height() / 2));
  }
}

TTifQuickProcessForm::~TTifQuickProcessForm() {
  // A wait cursor still pushed by ShowBatchProgress is popped so the override stack stays
  // balanced.
  if (waitCursor_)
    QApplication::restoreOverrideCursor();
  // The grid and its model go before the session whose store they watch.
  delete grid_;
  grid_ = nullptr;
  // Qt children are deleted by the base class destructor, which runs after session_ is already
  // destroyed, while the model's destructor still uses the session's store.
  delete model_;
  model_ = nullptr;
}

QPushButton* TTifQuickProcessForm::Button(const QString& name, const QString& caption) {
  auto* b = new QPushButton(caption, this);
  b->setObjectName(name);
  // Not auto-default, so Enter in the dialog does not press one of these buttons.
  b->setAutoDefault(false);
  return b;
}

void TTifQuickProcessForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first show starts the session, and it runs after the window is on screen.
  if (!shown_) {
    shown_ = true;
    QTimer::singleShot(0, this, [this] { session_->FormShow(); });
  }
}

void TTifQuickProcessForm::closeEvent(QCloseEvent* event) {
  // While a count or split runs, closing only asks for cancel; the window stays and must be closed
  // again.
  if (session_->Working()) {
    session_->RequestCancel();
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TTifQuickProcessForm::reject() {
  // Esc maps to reject, so it too cancels a running job instead of closing.
  if (session_->Working()) {
    session_->RequestCancel();  // Esc while counting or splitting
    return;
  }
  QDialog::reject();
}

// ---------------------------------------------------------------------------------------------
// TBatchHost

void TTifQuickProcessForm::SetPanelsEnabled(bool on) {
  files_->setEnabled(on);
  right_->setEnabled(on);
}

void TTifQuickProcessForm::ShowBatchProgress(int percent, const std::string& message) {
  if (!cancel_->isVisible())
    cancel_->setVisible(true);
  // waitCursor_ makes the cursor push once below 100 % and pop once at 100 % or more, however
  // often progress is reported.
  if (percent < 100 && !waitCursor_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    waitCursor_ = true;
  } else if (percent >= 100 && waitCursor_) {
    QApplication::restoreOverrideCursor();
    waitCursor_ = false;
  }
  // Panel 5 is the last panel, the one that also carries the count text.
  status_->SetPanelText(5, Q(message));
  // Pumping events lets the cancel button, Esc and close reach the session between pages.
  status_->SetProgress(percent);
  // A paint in progress must not run the loop again (see TPaintScope).
  if (!TPaintScope::Active())
    QApplication::processEvents();
}

void TTifQuickProcessForm::EndBatchProgress() {
  cancel_->setVisible(false);
  // -1 removes the progress rectangle at once.
  status_->SetProgress(-1);
  if (waitCursor_) {
    QApplication::restoreOverrideCursor();
    waitCursor_ = false;
  }
}

void TTifQuickProcessForm::FileStatusChanged() {
  const TBatchStatus& st = session_->Status();
  const QFontMetrics fm(status_->font());
  // Adds 10 pixels of padding and 10 %: a text 90 pixels wide gets a panel of 110.
  auto sized = [&fm](const QString& t) { return static_cast<int>(std::lround((fm.horizontalAdvance(t) + 10) * 1.1)); };
  if (st.fileInfo) {
    // The path is elided to 250 pixels and its panel takes its width plus 10, without the 10 % of
    // the other panels.
    const QString path = fm.elidedText(QPath(st.path), Qt::ElideMiddle, 250).trimmed();
    status_->SetPanel(0, path, fm.horizontalAdvance(path) + 10);
    status_->SetPanel(1, Q(st.imageInfo), sized(Q(st.imageInfo)));
    status_->SetPanel(2, Q(st.fileSize), sized(Q(st.fileSize)));
    status_->SetPanel(3, Q(st.fileDate), sized(Q(st.fileDate)));
    status_->SetPanel(5, Q(st.countText), sized(Q(st.countText)));
  } else {
    // Without file info the first four texts are cleared but their widths kept.
    for (int i = 0; i < 4; ++i) status_->SetPanelText(i, QString());
    status_->SetPanel(5, Q(st.countText), sized(Q(st.countText)));
  }
}

void TTifQuickProcessForm::ListChanged() {
  // The model is reset first so the visible range is computed from the new rows.
  model_->Reset();
  grid_->UpdateVisibleRange();
}

void TTifQuickProcessForm::ScrollToSelected() {
  grid_->ScrollToSelected();
}

// ---------------------------------------------------------------------------------------------
// The folder browser of TQtPrompter

std::string TQtPrompter::FolderDialog(const std::string& text, const std::string& initialDir) {
  QFileDialog dlg(parent_, QString::fromStdString(text), QPath(initialDir));
  // The Qt dialog is used so the LookIn label can carry the prompt text.
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setOption(QFileDialog::ShowDirsOnly, true);
  dlg.setFileMode(QFileDialog::Directory);
  dlg.setLabelText(QFileDialog::LookIn, QString::fromStdString(text));
  // Cancelling or choosing nothing returns an empty string.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
    return {};
  // The chosen folder returns in the local 8-bit file-name encoding, matching how QPath decodes
  // paths.
  return QFile::encodeName(dlg.selectedFiles().front()).toStdString();
}
