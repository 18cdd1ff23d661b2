/*
 * Presents the page store as a Qt list. TPageListModel registers as the shell's page-list observer
 * and keeps its own row count, rows_. The count changes only in AfterChange, so Qt's paired
 * begin/end notifications follow the store's before/after callbacks. The delegate draws each cell
 * from the data roles and Thumbnail, after PrepareCaptions updates the captions. The view turns
 * off Qt's own selection, translates mouse and key input into store selection calls between
 * BeginInput and EndInput, and reports the visible rows so the store loads thumbnails for them.
 */
#include "app/gui/pagelist.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QScrollBar>
#include <algorithm>

#include "app/gui/imageconv.h"
#include "app/gui/paintscope.h"

// ---------------------------------------------------------------------------------------------
// Model

TPageListModel::TPageListModel(TVlShell& shell, QObject* parent) : QAbstractListModel(parent), shell_(shell) {
  // Takes a snapshot of the count; every later change arrives through the observer callbacks
  // below.
  rows_ = shell_.Store().PageCount();
  shell_.SetPageListObserver(this);
}

TPageListModel::~TPageListModel() = default;

int TPageListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has children.
  return parent.isValid() ? 0 : rows_;
}

QVariant TPageListModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  // Rows are checked against rows_, the count Qt has been told about, rather than against the
  // store's current count.
  if (!index.isValid() || row < 0 || row >= rows_)
    return {};
  TVlPageStore& s = shell_.Store();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(s.PageFileName(row));
    case kSelectedRole:
      return s.IsPageSelected(row);
    case kCurrentRole:
      // The current page is the store's SelectedPage, which can differ from the other selected
      // pages.
      return s.SelectedPage() == row;
    case kInfoTextRole:
      return QString::fromStdString(s.PageInfoText(row));
    case kBottomTextRole:
      return QString::fromStdString(s.PageBottomText(row));
    default:
      return {};
  }
}

QImage TPageListModel::Thumbnail(int row) const {
  TVlBitmap thumb;
  const TVlThumbState st = shell_.Store().PageThumbnail(row, thumb);
  // A failed load still converts whatever bitmap PageThumbnail filled in. Any other state gives a
  // null image, which the delegate draws as still loading.
  if (st != TVlThumbState::ready && st != TVlThumbState::failed)
    return {};
  return VlToQImage(thumb);
}

void TPageListModel::RepaintAll() {
  // No signal for an empty list, since index(-1) would be invalid.
  if (rows_ > 0)
    emit dataChanged(index(0), index(rows_ - 1));
}

void TPageListModel::BeforeChange(const TVlPageChange& c) {
  switch (c.kind) {
    case TVlPageChange::insert: {
      // Each change concerns one row. The position is clamped to 0..rows_, so index 7 with 5 rows
      // inserts at 5, the end.
      const int at = std::clamp(c.index, 0, rows_);
      beginInsertRows({}, at, at);
      break;
    }
    case TVlPageChange::remove:
      // An out-of-range remove skips beginRemoveRows; AfterChange repeats the same test with the
      // unchanged rows_, so endRemoveRows is skipped too.
      if (c.index >= 0 && c.index < rows_)
        beginRemoveRows({}, c.index, c.index);
      break;
    case TVlPageChange::move: {
      // Qt names the row the moved one goes in front of.
      const int to = std::clamp(c.index2, 0, rows_ - 1);
      // For a move down, Qt's target is one row further. With 5 rows, moving row 1 to 3 gives dest
      // 4, while moving row 3 to 1 gives dest 1. beginMoveRows returns false for a move onto
      // itself. moving_ records the result so AfterChange calls endMoveRows only after a
      // successful begin.
      const int dest = to > c.index ? to + 1 : to;
      moving_ = c.index >= 0 && c.index < rows_ && beginMoveRows({}, c.index, c.index, {}, dest);
      break;
    }
    case TVlPageChange::reset:
      beginResetModel();
      break;
  }
}

void TPageListModel::AfterChange(const TVlPageChange& c) {
  switch (c.kind) {
    case TVlPageChange::insert:
      // rows_ grows between begin and end, so rowCount already matches when endInsertRows notifies
      // the views.
      ++rows_;
      endInsertRows();
      break;
    case TVlPageChange::remove:
      if (c.index >= 0 && c.index < rows_) {
        --rows_;
        endRemoveRows();
      }
      break;
    case TVlPageChange::move:
      if (moving_)
        endMoveRows();
      moving_ = false;
      break;
    case TVlPageChange::reset:
      // After a reset the count is read again from the store.
      rows_ = shell_.Store().PageCount();
      endResetModel();
      break;
  }
}

void TPageListModel::PrepareCaptions(int row) {
  // While the shell updates the captions, the PageChanged calls it makes emit nothing. Otherwise
  // the cell being painted would request another repaint on every paint.
  preparing_ = true;
  shell_.UpdateCaptions(row);
  preparing_ = false;
}

void TPageListModel::PageChanged(std::int32_t i) {
  if (!preparing_ && i >= 0 && i < rows_)
    emit dataChanged(index(i), index(i));
}

// The row is bounds-checked against rows_ in PageChanged when the queued call runs, not when the
// loader reports it.
void TPageListModel::ThumbnailReady(std::int32_t i) {
  // Loader thread: repaint the row on the GUI thread (dropped if the model is gone).
  QMetaObject::invokeMethod(
      this, [this, i] { PageChanged(i); }, Qt::QueuedConnection);
}

void TPageListModel::SelectionChanged() {
  // A selection change can affect any row's frame, so every row is repainted.
  RepaintAll();
}

void TPageListModel::Refresh() {
  RepaintAll();
}

// ---------------------------------------------------------------------------------------------
// Delegate

TPageDelegate::TPageDelegate(TPageListModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

// The box is centred horizontally and sits kMargin below the cell's top. In a 202-pixel cell at x
// 0, it starts at x 11.
QRect TPageDelegate::BoxRect(const QRect& cell) {
  return {cell.left() + (cell.width() - kThumb) / 2, cell.top() + kMargin, kThumb, kThumb};
}

QSize TPageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // The index is ignored. Because the view uses uniform item sizes, this one size, which depends
  // only on the caption settings and the font, applies to every row.
  const TShellSettings& s = model_.Shell().settings;
  const int line = option.fontMetrics.height() + 2;
  int h = kMargin + kThumb + kMargin;
  if (s.showPageNumber)
    h += line;
  if (s.showResolution)
    h += line + 4;
  // The width is 180 + 16 + 6 = 202. The height is 196, plus one text line for page numbers and
  // one line plus 4 for resolutions. With an 18-pixel line and both captions shown, that is 236.
  return {kThumb + 2 * kMargin + 6, h};
}

void TPageDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // A paint that started inside this one (nothing should start one, but a paint that reads a
  // thumbnail runs codecs and their handlers) draws nothing: the outer paint owns the painter.
  if (painting_)
    return;
  const TReentryFlag busy(painting_);
  // While this scope lives, TPaintScope::Active is true for any work the thumbnail read starts.
  const TPaintScope scope;
  const int row = index.row();
  // Captions must be current before the text roles are read further down.
  model_.PrepareCaptions(row);
  const QRect cell = option.rect;
  p->save();
  p->fillRect(cell, Qt::white);
  const QRect box = BoxRect(cell);
  const QImage thumb = model_.Thumbnail(row);
  QRect pic;
  if (!thumb.isNull()) {
    // Images smaller than the box keep their size; larger ones arrive reduced from the store.
    const QSize sz = thumb.size().boundedTo(box.size());
    // The picture is centred in the box. A 120 x 90 thumbnail in a box at (11, 8) lands at (41,
    // 53).
    pic = QRect(box.left() + (box.width() - sz.width()) / 2, box.top() + (box.height() - sz.height()) / 2, sz.width(),
                sz.height());
    // Soft shadow.
    p->setPen(Qt::NoPen);
    // Four rectangles offset 4 down to 1 pixels, with alpha 18, 28, 38 and 48, overlap so the
    // shadow darkens toward the picture's edge.
    for (int k = 4; k >= 1; --k) {
      p->setBrush(QColor(0, 0, 0, 18 + (4 - k) * 10));
      p->drawRect(pic.translated(k, k));
    }
    p->drawImage(pic, thumb);
    p->setPen(QPen(Qt::black, 1));
    p->setBrush(Qt::NoBrush);
    // With a 1-pixel pen, this outline lies one pixel outside the picture on every side.
    p->drawRect(pic.adjusted(-1, -1, 0, 0));
  } else {
    // Still loading.
    p->setPen(QPen(QColor(200, 200, 200), 1, Qt::DotLine));
    p->setBrush(Qt::NoBrush);
    // Shrinks the box by about 40 pixels on each side, leaving a dotted square of about 100 pixels
    // in its centre.
    p->drawRect(box.adjusted(40, 40, -41, -41));
  }
  if (index.data(TPageListModel::kSelectedRole).toBool()) {
    p->setPen(QPen(Qt::red, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p->setBrush(Qt::NoBrush);
    // The red frame is drawn 4 pixels outside the box whether or not a thumbnail is present.
    p->drawRect(box.adjusted(-4, -4, 4, 4));
  }
  p->setPen(Qt::black);
  p->setFont(option.font);
  const int line = option.fontMetrics.height() + 2;
  // box.bottom() is the box's last pixel row. The captions start kMargin below it, and the bottom
  // text moves up when the info text is empty.
  int y = box.bottom() + kMargin;
  const QString info = index.data(TPageListModel::kInfoTextRole).toString();
  if (!info.isEmpty()) {
    p->drawText(QRect(cell.left(), y, cell.width(), line), Qt::AlignCenter, info);
    y += line;
  }
  const QString bottom = index.data(TPageListModel::kBottomTextRole).toString();
  if (!bottom.isEmpty())
    p->drawText(QRect(cell.left(), y, cell.width(), line), Qt::AlignCenter, bottom);
  // restore matches the save above, so the caller's painter state is unchanged.
  p->restore();
}

// ---------------------------------------------------------------------------------------------
// View

TPageListView::TPageListView(TPageListModel& model, QWidget* parent) : QListView(parent), model_(model) {
  setObjectName(QStringLiteral("ImageMV"));
  setModel(&model_);
  setItemDelegate(new TPageDelegate(model_, this));
  // Qt's own selection is off; the store holds the selection and the delegate draws it from
  // kSelectedRole.
  setSelectionMode(QAbstractItemView::NoSelection);
  setViewMode(QListView::ListMode);
  setFlow(QListView::TopToBottom);
  setUniformItemSizes(true);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalScrollBar()->setSingleStep(24);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::StrongFocus);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::white);
  setPalette(pal);
  // One cell width (202), plus the scroll bar and 4 pixels, so a cell fits without horizontal
  // scrolling.
  setMinimumWidth(TPageDelegate::kThumb + 2 * TPageDelegate::kMargin + 6 + verticalScrollBar()->sizeHint().width() + 4);
  // The band is a child of the viewport, so it uses the same coordinates as the mouse event
  // positions.
  band_ = new QRubberBand(QRubberBand::Rectangle, viewport());
  // New rows or a reset can change what is visible without any scroll or resize, so the range is
  // sent again.
  connect(&model_, &QAbstractItemModel::rowsInserted, this, [this] { UpdateVisibleRange(); });
  connect(&model_, &QAbstractItemModel::modelReset, this, [this] { UpdateVisibleRange(); });
}

int TPageListView::PageAtPoint(const QPoint& p) const {
  const QModelIndex i = indexAt(p);
  return i.isValid() ? i.row() : -1;
}

void TPageListView::ScrollToSelected() {
  const int current = model_.Shell().Store().SelectedPage();
  if (current >= 0 && current < model_.rowCount())
    scrollTo(model_.index(current), QAbstractItemView::PositionAtCenter);
}

void TPageListView::UpdateVisibleRange() {
  TVlPageStore& s = model_.Shell().Store();
  const int rows = model_.rowCount();
  if (rows == 0)
    return;
  // Samples the middle of the viewport just inside its top and bottom edges. When no cell is
  // there, the first or last row is used. Two rows of margin are added and clamped, so rows 3-6
  // visible out of 20 report 1-8.
  const QModelIndex top = indexAt(QPoint(viewport()->width() / 2, 1));
  const QModelIndex bottom = indexAt(QPoint(viewport()->width() / 2, viewport()->height() - 2));
  const int first = top.isValid() ? top.row() : 0;
  const int last = bottom.isValid() ? bottom.row() : rows - 1;
  s.SetVisibleRange(std::max(0, first - 2), std::min(rows - 1, last + 2));
}

void TPageListView::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  UpdateVisibleRange();
}

void TPageListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  UpdateVisibleRange();
}

// The store's user-input flag stays set while the view changes the selection on the user's behalf.
void TPageListView::BeginInput() {
  model_.Shell().Store().SetUserInput(true);
}

void TPageListView::EndInput() {
  TVlPageStore& s = model_.Shell().Store();
  // Order matters: the flag and multi-selection mode are cleared first, then the shell flushes its
  // queued select events. UserSelectionDone goes out last, so its listeners see the final
  // selection.
  s.SetUserInput(false);
  s.SetMultiSelectionMode(false);
  model_.Shell().FlushSelectionEvents();
  viewport()->update();
  emit UserSelectionDone();
}

void TPageListView::mousePressEvent(QMouseEvent* event) {
  // Any button takes focus, but only the left button starts tracking. Nothing is selected until
  // the release.
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton)
    return;
  pressed_ = true;
  dragging_ = false;
  pressPos_ = event->position().toPoint();
  pressModifiers_ = event->modifiers();
}

void TPageListView::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_)
    return;
  const QPoint pos = event->position().toPoint();
  // Movement under 4 pixels (Manhattan) still counts as a click.
  if (!dragging_ && (pos - pressPos_).manhattanLength() >= 4)
    dragging_ = true;
  if (dragging_) {
    band_->setGeometry(QRect(pressPos_, pos).normalized());
    band_->show();
  }
}

void TPageListView::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_ || event->button() != Qt::LeftButton)
    return;
  pressed_ = false;
  const QPoint pos = event->position().toPoint();
  BeginInput();
  if (dragging_) {
    band_->hide();
    // The modifiers held at press and at release are combined, so Ctrl held at either moment
    // counts.
    ApplyRegion(QRect(pressPos_, pos).normalized(), pressModifiers_ | event->modifiers());
  } else {
    // A click selects the cell under the press point, not under the release point.
    ApplyClick(PageAtPoint(pressPos_), pressModifiers_ | event->modifiers());
  }
  dragging_ = false;
  EndInput();
}

void TPageListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double-click is treated as a fresh press, so the release that follows is handled as another
  // click.
  mousePressEvent(event);
}

void TPageListView::ApplyClick(int page, Qt::KeyboardModifiers mods) {
  TVlPageStore& s = model_.Shell().Store();
  // A click on empty space clears the selection unless Ctrl or Shift is held.
  if (page < 0) {
    if (!(mods & (Qt::ControlModifier | Qt::ShiftModifier)))
      s.DeselectAll();
    return;
  }
  if (mods & Qt::ShiftModifier) {
    // Selects the span from the current page, or from the clicked page when none is current. Pages
    // already selected are not touched. For a current page 2 and a Shift-click on 5, pages 3 and 4
    // are added, and then 5 becomes current.
    const int from = s.SelectedPage() >= 0 ? s.SelectedPage() : page;
    s.SetMultiSelectionMode(true);
    const int lo = std::min(from, page), hi = std::max(from, page);
    for (int i = lo; i <= hi; ++i)
      if (i != page && !s.IsPageSelected(i))
        s.SelectPage(i);
    if (s.IsPageSelected(page))
      s.DeselectPage(page);  // selected again below, as the current page
    s.SelectPage(page);
  } else if (mods & Qt::ControlModifier) {
    s.SetMultiSelectionMode(true);
    s.SelectPage(page);  // toggles
  } else {
    // A plain click deselects everything unless this page is already the only selection and the
    // current one.
    if (s.SelectedPageCount() > 1 || s.SelectedPage() != page)
      s.DeselectAll();
    s.SelectPage(page);
  }
}

void TPageListView::ApplyRegion(const QRect& region, Qt::KeyboardModifiers mods) {
  TVlPageStore& s = model_.Shell().Store();
  std::vector<int> hit;
  // Every row is tested against the band, not only the visible rows.
  for (int i = 0; i < model_.rowCount(); ++i)
    if (visualRect(model_.index(i)).intersects(region))
      hit.push_back(i);
  if (!(mods & (Qt::ControlModifier | Qt::ShiftModifier)))
    s.DeselectAll();
  s.SetMultiSelectionMode(true);
  // SelectPage is called only for pages not yet selected, so pages the band touches that were
  // already selected stay selected.
  for (int i : hit)
    if (!s.IsPageSelected(i))
      s.SelectPage(i);
}

void TPageListView::keyPressEvent(QKeyEvent* event) {
  TVlPageStore& s = model_.Shell().Store();
  const int rows = model_.rowCount();
  if (rows == 0) {
    QListView::keyPressEvent(event);
    return;
  }
  const int current = s.SelectedPage();
  // Rows per screen, from the first row's height and at least 1; a 700-pixel viewport with
  // 236-pixel cells gives 2.
  const int perPage = std::max(1, viewport()->height() / std::max(1, sizeHintForRow(0)));
  int target = -1;
  switch (event->key()) {
    case Qt::Key_Up:
      // With no current page, Up and Down go to the first page. PageUp from no current page is
      // clamped to 0 below.
      target = current < 0 ? 0 : current - 1;
      break;
    case Qt::Key_Down:
      target = current < 0 ? 0 : current + 1;
      break;
    case Qt::Key_Home:
      target = 0;
      break;
    case Qt::Key_End:
      target = rows - 1;
      break;
    case Qt::Key_PageUp:
      target = current - perPage;
      break;
    case Qt::Key_PageDown:
      target = current + perPage;
      break;
    default:
      QListView::keyPressEvent(event);
      return;
  }
  // Clamping keeps Up on the first row and Down on the last row where they are.
  target = std::clamp(target, 0, rows - 1);
  BeginInput();
  // The store is changed only when the target is new or several pages are selected. EndInput still
  // runs either way.
  if (target != current || s.SelectedPageCount() > 1) {
    s.DeselectAll();
    s.SelectPage(target);
  }
  EndInput();
  // Scrolls just enough to show the target cell.
  scrollTo(model_.index(target));
}
