/*
 * Paints a custom status bar with five framed panels of set widths, or with one full-width text in
 * simple mode. An optional progress bar is drawn where the fourth panel starts, and that panel's
 * text is not drawn. Any change to a panel's text clears the progress. All drawing happens in
 * paintEvent after update().
 */
#include "app/gui/statusbar.h"

#include <QPainter>
#include <QStyleOption>
#include <algorithm>

TVlStatusBar::TVlStatusBar(QWidget* parent) : QStatusBar(parent) {
  setSizeGripEnabled(false);
  static const int kWidths[kPanelCount] = {50, 50, 50, 103, 100};
  for (int i = 0; i < kPanelCount; ++i) panels_[i].width = kWidths[i];
}

void TVlStatusBar::SetPanel(int index, const QString& text, int width) {
  if (index < 0 || index >= kPanelCount)
    return;
  panels_[index].text = text;
  // A negative width is stored as 0.
  panels_[index].width = std::max(0, width);
  // New panel text hides the progress bar.
  progress_ = -1;
  update();
}

void TVlStatusBar::SetPanelText(int index, const QString& text) {
  if (index < 0 || index >= kPanelCount)
    return;
  panels_[index].text = text;
  progress_ = -1;
  update();
}

QString TVlStatusBar::PanelText(int index) const {
  return index >= 0 && index < kPanelCount ? panels_[index].text : QString();
}

int TVlStatusBar::PanelWidth(int index) const {
  return index >= 0 && index < kPanelCount ? panels_[index].width : 0;
}

void TVlStatusBar::SetSimpleText(const QString& text) {
  simple_ = true;
  simpleText_ = text;
  update();
}

void TVlStatusBar::LeaveSimpleMode() {
  if (!simple_)
    return;
  simple_ = false;
  progress_ = -1;
  update();
}

void TVlStatusBar::SetProgress(int percent) {
  // Any negative percentage hides the bar.
  progress_ = percent < 0 ? -1 : percent;
  // Drawn by the event loop that the progress handler runs; painting here at once would paint
  // the whole window, also from inside a paint that started the work.
  update();
}

void TVlStatusBar::ClearProgress() {
  if (progress_ < 0)
    return;
  progress_ = -1;
  update();
}

// The bar starts just past the first three panels; with widths of 50, 50 and 50 it starts at x =
// 151.
int TVlStatusBar::ProgressLeft() const {
  return panels_[0].width + panels_[1].width + panels_[2].width + 1;
}

QSize TVlStatusBar::sizeHint() const {
  // The height is the font height plus 8, and never less than 24.
  return {400, std::max(24, fontMetrics().height() + 8)};
}
QSize TVlStatusBar::minimumSizeHint() const {
  return {100, 24};
}

void TVlStatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  p.setPen(palette().color(QPalette::WindowText));
  const int h = height();
  // Draws a sunken frame, with a darker top and left edge and a lighter bottom and right edge.
  auto frame = [&](const QRect& r) {
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(palette().color(QPalette::WindowText));
  };
  if (simple_) {
    QRect r(0, 2, width() - 1, h - 4);
    frame(r);
    p.drawText(r.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, simpleText_);
    return;
  }
  int x = 0;
  for (int i = 0; i < kPanelCount; ++i) {
    const Panel& panel = panels_[i];
    // Each frame is two pixels narrower than its panel, which leaves a gap before the next panel.
    QRect r(x, 2, std::max(0, panel.width - 2), h - 4);
    frame(r);
    // The fourth panel's text is skipped, because the progress bar is drawn in that space.
    if (i != 3)
      p.drawText(r.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, panel.text);
    x += panel.width;
  }
  if (progress_ >= 0) {
    const int left = ProgressLeft();
    // The bar is one pixel per percent, up to 100 pixels; 40 gives a bar 40 pixels wide.
    QRect bar(left, 4, std::min(progress_, 100), 16);
    p.fillRect(bar, QColor(166, 202, 240));
    p.setPen(QColor(128, 128, 128));
    p.drawRect(bar.adjusted(0, 0, -1, -1));
  }
}
