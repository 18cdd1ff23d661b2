/*
 * A scrollable, zoomable image viewer with a rectangle selection, plus a navigator thumbnail that
 * steers it. manualZoom_ holds the requested percent, and UpdateLayout derives the effective zoom_
 * from it together with fit_ and autoShrink_. Each zoom change goes through ZoomChanged, which
 * paints unsmoothed at once and restarts a timer that later repaints smoothed. ImageOrigin anchors
 * every mapping between viewport and image coordinates. The selection is kept in inclusive image
 * pixels. Below 100 % painting uses a cached reduced copy, or reduces only the visible part when
 * the copy would be too large. The navigator repaints on ViewChanged and moves the view through
 * CenterOn.
 */
#include "app/gui/imageview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "app/gui/imageconv.h"
#include "app/gui/paintscope.h"

TVlImageView::TVlImageView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("ImageV"));
  setFrameShape(QFrame::NoFrame);
  // Tracking delivers move events without a button held; mouseMoveEvent ignores them unless a drag
  // is in progress.
  viewport()->setMouseTracking(true);
  // Each zoom change restarts the single-shot timer, so smoothing happens once zooming has paused
  // for kSmoothDelayMs.
  smoothTimer_.setSingleShot(true);
  smoothTimer_.setInterval(kSmoothDelayMs);
  connect(&smoothTimer_, &QTimer::timeout, this, &TVlImageView::ApplySmooth);
  horizontalScrollBar()->setSingleStep(20);
  verticalScrollBar()->setSingleStep(20);
}

void TVlImageView::SetImage(const QImage& image) {
  src_ = image;
  // A non-empty new image keeps the current selection rectangle; only an empty one clears it.
  if (!HasImage())
    selection_ = QRect();
  // The reduced copy belongs to the old image, so it is dropped and rebuilt on the next paint.
  cache_ = QImage();
  cacheZoom_ = -1;
  UpdateLayout();
  // Called even when the zoom stays the same, so the view repaints and ViewChanged is emitted.
  ZoomChanged();
}

void TVlImageView::SetBackground(const QColor& colour) {
  background_ = colour;
  viewport()->update();
}

QSize TVlImageView::ZoomedSize() const {
  if (!HasImage())
    return {0, 0};
  // Each side is at least 1 pixel; a side of 3 at 10 % rounds to 0 and becomes 1.
  return {std::max(1, static_cast<int>(std::lround(src_.width() * zoom_ / 100.0))),
          std::max(1, static_cast<int>(std::lround(src_.height() * zoom_ / 100.0)))};
}

double TVlImageView::FitZoom() const {
  if (!HasImage())
    return 100;
  // This is the size without scroll bars, so the result does not depend on whether bars are
  // showing now.
  const QSize area = maximumViewportSize();
  // A 1600 × 1000 image in an 800 × 600 area gives zx = 50 and zy = 60, so the fit zoom is 50.
  const double zx = 100.0 * std::max(1, area.width()) / src_.width();
  const double zy = 100.0 * std::max(1, area.height()) / src_.height();
  return std::clamp(std::min(zx, zy), kMinZoom, kMaxZoom);
}

bool TVlImageView::ShrinkingToFit() const {
  if (!HasImage())
    return fit_ || autoShrink_;
  // Auto-shrink counts only when the image would not fit at the manual zoom.
  return fit_ || (autoShrink_ && FitZoom() < manualZoom_);
}

void TVlImageView::UpdateLayout() {
  const double old = zoom_;
  if (fit_)
    zoom_ = FitZoom();
  else if (autoShrink_)
    zoom_ = std::min(manualZoom_, FitZoom());
  else
    zoom_ = manualZoom_;
  const QSize z = ZoomedSize();
  const QSize vp = viewport()->size();
  // While the image is shrunk to fit, it fits entirely, so the bars are hidden.
  const bool fitting = fit_ || (autoShrink_ && zoom_ < manualZoom_);
  setHorizontalScrollBarPolicy(fitting ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(fitting ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  // The scroll range is the overflow beyond the viewport; it is 0 when the image fits.
  horizontalScrollBar()->setRange(0, std::max(0, z.width() - vp.width()));
  horizontalScrollBar()->setPageStep(vp.width());
  verticalScrollBar()->setRange(0, std::max(0, z.height() - vp.height()));
  verticalScrollBar()->setPageStep(vp.height());
  // The change is announced only when the effective zoom moved, for example after a resize under
  // fit.
  if (old != zoom_)
    ZoomChanged();
}

void TVlImageView::ZoomChanged() {
  // The next paint is quick and unsmoothed; ApplySmooth repaints smoothed when the timer fires.
  smooth_ = false;
  smoothTimer_.start();
  viewport()->update();
  emit ViewChanged();
}

void TVlImageView::ApplySmooth() {
  smooth_ = true;
  viewport()->update();
}

void TVlImageView::SetZoom(double percent) {
  if (!std::isfinite(percent))
    return;
  // Keep the image point at the window's centre where it is.
  const QPointF centre = ToImage(viewport()->rect().center());
  fit_ = false;
  autoShrink_ = false;
  manualZoom_ = std::clamp(percent, kMinZoom, kMaxZoom);
  const double old = zoom_;
  UpdateLayout();
  // UpdateLayout announces only real changes, so this makes sure ZoomChanged runs exactly once
  // either way.
  if (old == zoom_)
    ZoomChanged();
  // Centring comes after the layout, so the scroll ranges already match the new zoom.
  CenterOn(centre);
}

void TVlImageView::SetFit(bool on) {
  fit_ = on;
  UpdateLayout();
  ZoomChanged();
}

void TVlImageView::SetAutoShrink(bool on) {
  autoShrink_ = on;
  UpdateLayout();
}

void TVlImageView::ShowFitted() {
  fit_ = false;
  autoShrink_ = true;
  // Shows the image at 100 % unless it is larger than the window, in which case it is shrunk, and
  // scrolls to the top left.
  manualZoom_ = 100;
  UpdateLayout();
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
}

QPoint TVlImageView::ImageOrigin() const {
  const QSize z = ZoomedSize();
  const QSize vp = viewport()->size();
  // An image narrower than the viewport is centred; a wider one follows the scroll bar. An
  // 800-pixel viewport with a 600-pixel image gives x = 100.
  const int x = z.width() < vp.width() ? (vp.width() - z.width()) / 2 : -horizontalScrollBar()->value();
  const int y = z.height() < vp.height() ? (vp.height() - z.height()) / 2 : -verticalScrollBar()->value();
  return {x, y};
}

QPointF TVlImageView::ToImage(const QPoint& p) const {
  const QPoint o = ImageOrigin();
  // This is the inverse of ToViewport apart from ToViewport's rounding to whole pixels.
  return {(p.x() - o.x()) * 100.0 / zoom_, (p.y() - o.y()) * 100.0 / zoom_};
}

QPoint TVlImageView::ToViewport(const QPointF& ip) const {
  const QPoint o = ImageOrigin();
  return {o.x() + static_cast<int>(std::lround(ip.x() * zoom_ / 100.0)),
          o.y() + static_cast<int>(std::lround(ip.y() * zoom_ / 100.0))};
}

QRectF TVlImageView::VisibleImageRect() const {
  if (!HasImage())
    return {};
  // The viewport corners are mapped to image coordinates, and the result is clipped to the image
  // bounds.
  QRectF r(ToImage(QPoint(0, 0)), ToImage(QPoint(viewport()->width(), viewport()->height())));
  return r.intersected(QRectF(0, 0, src_.width(), src_.height()));
}

void TVlImageView::CenterOn(const QPointF& ip) {
  const QSize vp = viewport()->size();
  // Scroll bars clamp values to their ranges, so centring near an edge stops at that edge.
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(ip.x() * zoom_ / 100.0 - vp.width() / 2.0)));
  verticalScrollBar()->setValue(static_cast<int>(std::lround(ip.y() * zoom_ / 100.0 - vp.height() / 2.0)));
  viewport()->update();
  emit ViewChanged();
}

void TVlImageView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateLayout();
  viewport()->update();
}

// Nothing is shifted here: the whole viewport is repainted, because painting reads the scroll
// values through ImageOrigin.
void TVlImageView::scrollContentsBy(int, int) {
  viewport()->update();
  emit ViewChanged();
}

void TVlImageView::paintEvent(QPaintEvent* event) {
  const TPaintScope scope;
  QPainter p(viewport());
  p.fillRect(event->rect(), background_);
  if (!HasImage())
    return;
  const QPoint o = ImageOrigin();
  const QSize z = ZoomedSize();
  const QRect target(o, z);
  // Only the overlap of the image, the dirty area and the viewport is painted.
  const QRect visible = target.intersected(event->rect()).intersected(viewport()->rect());
  if (visible.isEmpty())
    return;
  if (zoom_ < 100.0) {
    // The whole image is cached at the current zoom only while its pixel count is at most
    // kCacheLimit.
    if (qint64(z.width()) * z.height() <= kCacheLimit) {
      // The cache is rebuilt when the zoom, the smoothing flag or the size differ from those it
      // was made with.
      if (cache_.isNull() || cacheZoom_ != zoom_ || cacheSmooth_ != smooth_ || cache_.size() != z) {
        cache_ = VlScaleForScreen(src_, z.width(), z.height(), smooth_);
        cacheZoom_ = zoom_;
        cacheSmooth_ = smooth_;
      }
      // The visible rectangle shifted by the origin is the same area in cache coordinates.
      p.drawImage(visible.topLeft(), cache_, visible.translated(-o));
    } else {
      // Reduce only the visible part: its source rectangle, one pixel wider on each side.
      const QRectF src = QRectF(ToImage(visible.topLeft()), ToImage(visible.bottomRight() + QPoint(1, 1)));
      // The one-pixel margin covers rounding at the edges, and the result is clipped to the image.
      const QRect s = src.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(src_.rect());
      // The source rectangle is mapped back to the viewport, so the reduced part lands where those
      // pixels belong.
      const QRect dest(ToViewport(s.topLeft()), ToViewport(s.bottomRight() + QPoint(1, 1)) - QPoint(1, 1));
      QImage part = VlScaleForScreen(src_.copy(s), std::max(1, dest.width()), std::max(1, dest.height()), smooth_);
      p.drawImage(dest.topLeft(), part);
    }
  } else {
    const QRectF src = QRectF(ToImage(visible.topLeft()), ToImage(visible.bottomRight() + QPoint(1, 1)));
    const QRect s = src.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(src_.rect());
    const QRectF dest(QPointF(o.x() + s.x() * zoom_ / 100.0, o.y() + s.y() * zoom_ / 100.0),
                      QSizeF(s.width() * zoom_ / 100.0, s.height() * zoom_ / 100.0));
    // At 100 % or more the painter scales the copied part itself, smoothly only after the
    // smoothing timer has fired.
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth_);
    p.drawImage(dest, src_.copy(s));
  }
  if (!selection_.isEmpty()) {
    const QPoint a = ToViewport(selection_.topLeft());
    // The selection is inclusive, so right() + 1 and bottom() + 1 put the outline around the last
    // pixel.
    const QPoint b = ToViewport(QPointF(selection_.right() + 1, selection_.bottom() + 1));
    // One is subtracted because QRect built from two points includes both.
    QRect r(a, b - QPoint(1, 1));
    p.setBrush(Qt::NoBrush);
    // A solid white line under a black dashed one keeps the outline visible on both light and dark
    // images.
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(r);
    p.setPen(QPen(Qt::black, 1, Qt::DashLine));
    p.drawRect(r);
  }
}

// ---- mouse ----

void TVlImageView::mousePressEvent(QMouseEvent* event) {
  // Buttons other than the left one go to the base class.
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  pressPos_ = event->position().toPoint();
  pressScroll_ = {horizontalScrollBar()->value(), verticalScrollBar()->value()};
  pressSelection_ = selection_;
  moved_ = false;
  // A press scrolls by default; in selection mode it starts a new rectangle unless it lands on an
  // edge or inside the current one.
  drag_ = Drag::scroll;
  if (rectSelection_ && HasImage()) {
    drag_ = Drag::newRect;
    if (!selection_.isEmpty()) {
      const QRect r(ToViewport(selection_.topLeft()),
                    ToViewport(QPointF(selection_.right() + 1, selection_.bottom() + 1)));
      // The grip tolerance is 5 viewport pixels at any zoom.
      const int grip = 5;
      const QPoint q = pressPos_;
      const bool inY = q.y() >= r.top() - grip && q.y() <= r.bottom() + grip;
      const bool inX = q.x() >= r.left() - grip && q.x() <= r.right() + grip;
      // Edges are tested left, right, top, bottom and then the inside, so near a corner the side
      // edge wins.
      if (inY && std::abs(q.x() - r.left()) <= grip)
        drag_ = Drag::left;
      else if (inY && std::abs(q.x() - r.right()) <= grip)
        drag_ = Drag::right;
      else if (inX && std::abs(q.y() - r.top()) <= grip)
        drag_ = Drag::top;
      else if (inX && std::abs(q.y() - r.bottom()) <= grip)
        drag_ = Drag::bottom;
      else if (r.contains(q))
        drag_ = Drag::moveRect;
    }
  }
  if (drag_ == Drag::scroll)
    viewport()->setCursor(Qt::ClosedHandCursor);
}

void TVlImageView::mouseMoveEvent(QMouseEvent* event) {
  if (drag_ == Drag::none)
    return;
  const QPoint pos = event->position().toPoint();
  // The pointer must move 3 pixels (Manhattan distance) before a drag starts, so a slight wobble
  // still counts as a click.
  if (!moved_ && (pos - pressPos_).manhattanLength() < 3)
    return;
  moved_ = true;
  const QPoint d = pos - pressPos_;
  if (drag_ == Drag::scroll) {
    // Scrolling runs against the pointer, so the image follows the hand.
    horizontalScrollBar()->setValue(pressScroll_.x() - d.x());
    verticalScrollBar()->setValue(pressScroll_.y() - d.y());
    return;
  }
  const QRect bounds = src_.rect();
  const QPointF ip = ToImage(pos);
  // The pointer is clamped to a valid pixel, so the selection never leaves the image.
  const int ix = std::clamp(static_cast<int>(std::floor(ip.x())), 0, src_.width() - 1);
  const int iy = std::clamp(static_cast<int>(std::floor(ip.y())), 0, src_.height() - 1);
  QRect r = pressSelection_;
  switch (drag_) {
    case Drag::newRect: {
      const QPointF start = ToImage(pressPos_);
      const int sx = std::clamp(static_cast<int>(std::floor(start.x())), 0, src_.width() - 1);
      const int sy = std::clamp(static_cast<int>(std::floor(start.y())), 0, src_.height() - 1);
      // The rectangle spans from the pressed pixel to the current one, both included; the same
      // pixel gives a 1 × 1 selection.
      r = QRect(QPoint(std::min(sx, ix), std::min(sy, iy)), QPoint(std::max(sx, ix), std::max(sy, iy)));
      break;
    }
    case Drag::moveRect: {
      // The viewport offset is converted to image pixels; at 200 % a 10-pixel drag moves the
      // rectangle 5 pixels.
      const QPoint shift(static_cast<int>(std::lround(d.x() * 100.0 / zoom_)),
                         static_cast<int>(std::lround(d.y() * 100.0 / zoom_)));
      r.translate(shift);
      // The moved rectangle is pushed back inside the image while keeping its size.
      if (r.left() < 0)
        r.moveLeft(0);
      if (r.top() < 0)
        r.moveTop(0);
      if (r.right() > bounds.right())
        r.moveRight(bounds.right());
      if (r.bottom() > bounds.bottom())
        r.moveBottom(bounds.bottom());
      break;
    }
    case Drag::left:
      // An edge cannot cross the opposite one, so the selection stays at least one pixel wide or
      // high.
      r.setLeft(std::min(ix, r.right()));
      break;
    case Drag::right:
      r.setRight(std::max(ix, r.left()));
      break;
    case Drag::top:
      r.setTop(std::min(iy, r.bottom()));
      break;
    case Drag::bottom:
      r.setBottom(std::max(iy, r.top()));
      break;
    default:
      break;
  }
  // The result is clipped to the image once more, which also trims a moved rectangle larger than
  // the image.
  selection_ = r.intersected(bounds);
  viewport()->update();
}

void TVlImageView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || drag_ == Drag::none) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  const Drag d = drag_;
  drag_ = Drag::none;
  viewport()->unsetCursor();
  // A press without a drag past the threshold is a click, and the selection stays as it was.
  if (!moved_) {
    emit Clicked();
    return;
  }
  // Only selection drags that actually changed the rectangle emit SelectionChanged.
  if (d != Drag::scroll && selection_ != pressSelection_)
    emit SelectionChanged(selection_);
}

void TVlImageView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    emit DoubleClicked();
}

void TVlImageView::SetRectSelection(bool on) {
  rectSelection_ = on;
  // Turning selection mode off also clears the selection.
  if (!on)
    selection_ = QRect();
  viewport()->update();
}

void TVlImageView::SetSelection(const QRect& r) {
  // An incoming rectangle is clipped to the image; with no image the selection is cleared.
  selection_ = HasImage() ? r.intersected(src_.rect()) : QRect();
  viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// Navigator

TVlNavigatorView::TVlNavigatorView(TVlImageView* view, QWidget* parent) : QWidget(parent), view_(view) {
  setObjectName(QStringLiteral("ImageVNav"));
  setCursor(Qt::PointingHandCursor);
  // The navigator repaints its frame on every view change.
  if (view_)
    connect(view_, &TVlImageView::ViewChanged, this, qOverload<>(&QWidget::update));
}

void TVlNavigatorView::SetBackground(const QColor& colour) {
  background_ = colour;
  update();
}

QRectF TVlNavigatorView::PictureRect() const {
  if (!view_ || !view_->HasImage())
    return {};
  const QImage& img = view_->Image();
  // A uniform scale fits the whole image in the widget, and the picture is centred.
  const double s = std::min(double(width()) / img.width(), double(height()) / img.height());
  const double w = img.width() * s, h = img.height() * s;
  return {(width() - w) / 2.0, (height() - h) / 2.0, w, h};
}

// picture_ is rebuilt only here and on resize, so after the view's image changes this must be
// called or the thumbnail stays stale.
void TVlNavigatorView::ImageChanged() {
  picture_ = QImage();
  const QRectF r = PictureRect();
  if (!r.isEmpty())
    picture_ = VlScaleForScreen(view_->Image(), std::max(1, int(r.width())), std::max(1, int(r.height())), true);
  update();
}

void TVlNavigatorView::resizeEvent(QResizeEvent*) {
  ImageChanged();
}

QRectF TVlNavigatorView::VisibleFrame() const {
  const QRectF pic = PictureRect();
  if (pic.isEmpty())
    return {};
  const QImage& img = view_->Image();
  const double s = pic.width() / img.width();
  const QRectF v = view_->VisibleImageRect();
  // The view's visible image rectangle is scaled into thumbnail coordinates.
  return {pic.x() + v.x() * s, pic.y() + v.y() * s, v.width() * s, v.height() * s};
}

void TVlNavigatorView::paintEvent(QPaintEvent*) {
  const TPaintScope scope;
  QPainter p(this);
  p.fillRect(rect(), background_);
  const QRectF pic = PictureRect();
  if (pic.isEmpty() || picture_.isNull())
    return;
  p.drawImage(pic.topLeft(), picture_);
  p.setPen(QPen(Qt::red, 2));
  p.setBrush(Qt::NoBrush);
  // The inset keeps the 2-pixel pen inside the frame's area.
  p.drawRect(VisibleFrame().adjusted(1, 1, -1, -1));
}

void TVlNavigatorView::MoveViewTo(const QPoint& pos) {
  const QRectF pic = PictureRect();
  if (pic.isEmpty())
    return;
  const double s = pic.width() / view_->Image().width();
  // The point under the pointer becomes the view's centre; at s = 0.1, a click 50 pixels right of
  // the picture's left edge gives image x = 500.
  view_->CenterOn(QPointF((pos.x() - pic.x()) / s, (pos.y() - pic.y()) / s));
}

void TVlNavigatorView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    MoveViewTo(event->position().toPoint());
}

void TVlNavigatorView::mouseMoveEvent(QMouseEvent* event) {
  // Dragging with the left button held keeps moving the view.
  if (event->buttons() & Qt::LeftButton)
    MoveViewTo(event->position().toPoint());
}

void TVlNavigatorView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    emit DoubleClicked();
}
