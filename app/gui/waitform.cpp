/*
 * Shows a frameless, always-on-top tool window with no parent widget: a six-dot spinner, a fixed
 * wait text and, when a command reports pages, a page line, a progress bar and a cancel button.
 * Start places the window over the owner, or over the primary screen's work area, and starts the
 * timer. Each timer tick advances frame_ and repaints, and Stop stops the timer and hides the
 * window. SetPageProgress shows or hides the page widgets and switches the window between its two
 * heights. The cancel button only disables itself and emits CancelClicked, so the listener decides
 * what stopping means.
 */
#include "app/gui/waitform.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {
const char* const kWaitText = "请稍候，正在执行中……";
}

TWaitForm::TWaitForm(QWidget* owner)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), owner_(owner) {
  setObjectName(QStringLiteral("WaitForm"));
  setFixedSize(kWidth, kHeight);
  setCursor(Qt::WaitCursor);
  // Showing the window does not take activation from the main window, so keyboard focus stays
  // where it was.
  setAttribute(Qt::WA_ShowWithoutActivating);
  timer_.setInterval(kFrameMs);
  connect(&timer_, &QTimer::timeout, this, &TWaitForm::Advance);

  pageLabel_ = new QLabel(this);
  pageLabel_->setObjectName(QStringLiteral("lblPages"));
  // The page widgets sit below kHeight and are only inside the window at kPagesHeight (131). For
  // example, the label spans y 65–85, the bar 89–111 and the button 87–113.
  pageLabel_->setGeometry(16, kHeight - 6, kWidth - 32, 20);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("pbPages"));
  bar_->setTextVisible(false);
  bar_->setGeometry(16, kHeight + 18, kWidth - 32 - 80, 22);
  cancel_ = new QPushButton(QStringLiteral("取消"), this);
  cancel_->setObjectName(QStringLiteral("btnCancel"));
  cancel_->setCursor(Qt::ArrowCursor);
  // NoFocus keeps the button from taking keyboard focus in a window that is never activated.
  cancel_->setFocusPolicy(Qt::NoFocus);
  cancel_->setGeometry(kWidth - 16 - 72, kHeight + 16, 72, 26);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    MarkCancelling();
    emit CancelClicked();
  });
  // Everything starts hidden, and SetPageProgress compares this visibility with the wanted state
  // to decide whether to resize.
  for (QWidget* w : {static_cast<QWidget*>(pageLabel_), static_cast<QWidget*>(bar_), static_cast<QWidget*>(cancel_)})
    w->hide();
}

void TWaitForm::SetPageProgress(int number, int total) {
  const bool pages = total > 0;
  if (pages) {
    pageLabel_->setText(QStringLiteral("第 %1 / %2 页").arg(number).arg(total));
    bar_->setRange(0, total);
    // Keeps the bar value inside its range: 0 before the first page, and 5 of 3 is shown as 3.
    bar_->setValue(std::clamp(number, 0, total));
  } else {
    pageLabel_->clear();
  }
  // Resizes only when the page widgets must appear or disappear, not on every page.
  if (pages != cancel_->isVisible() || pages != pageLabel_->isVisible()) {
    setFixedSize(kWidth, pages ? kPagesHeight : kHeight);
    pageLabel_->setVisible(pages);
    bar_->setVisible(pages);
    cancel_->setVisible(pages);
    // The height changed by 60 while the window was showing, so it is centred on the owner again;
    // a hidden window is placed by Start.
    if (isVisible() && owner_) {
      const QRect area = owner_->frameGeometry();
      if (!area.isEmpty())
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  // Emitted on every call, even when the visible state did not change.
  emit PageProgressShown(number, total);
}

QString TWaitForm::PageText() const {
  return pageLabel_->text();
}

void TWaitForm::MarkCancelling() {
  cancel_->setEnabled(false);
}

QString TWaitForm::Text() const {
  return QString::fromUtf8(kWaitText);
}

void TWaitForm::Start() {
  // Falls back to the primary screen's work area when there is no owner or its frame is empty.
  QRect area = owner_ ? owner_->frameGeometry() : QRect();
  if (area.isEmpty() && QGuiApplication::primaryScreen())
    area = QGuiApplication::primaryScreen()->availableGeometry();
  move(area.center() - QPoint(width() / 2, height() / 2));
  if (owner_ && owner_->windowHandle()) {
    // winId() creates the native window, so windowHandle() is non-null for setTransientParent.
    winId();
    windowHandle()->setTransientParent(owner_->windowHandle());
  }
  frame_ = 0;
  show();
  raise();
  update();
  timer_.start();
}

void TWaitForm::Stop() {
  timer_.stop();
  hide();
}

void TWaitForm::Advance() {
  // Cycles 0..5, wrapping after kFrameCount ticks.
  frame_ = (frame_ + 1) % kFrameCount;
  update();
}

void TWaitForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), palette().window());
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  // The animation: six dots on a circle, the frame's dot darkest.
  const QRectF anim(16, (kHeight - 32) / 2.0, 32, 32);
  const QPointF c = anim.center();
  for (int i = 0; i < kFrameCount; ++i) {
    // Dot 0 sits at the top (−90°), and the following dots run clockwise because screen y points
    // down.
    const double a = 2 * M_PI * i / kFrameCount - M_PI / 2;
    // A dot's age is how many frames ago it was current. With frame 2 and i 3 the age is 5, so
    // alpha is 255−190=65; the current dot has age 0 and alpha 255.
    const int age = (frame_ - i + kFrameCount) % kFrameCount;
    QColor dot(30, 100, 180);
    dot.setAlpha(255 - age * 38);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    p.drawEllipse(c + QPointF(std::cos(a) * 11, std::sin(a) * 11), 4, 4);
  }
  p.setPen(palette().color(QPalette::WindowText));
  // The text box stays within the first kHeight pixels, so the text stays beside the spinner when
  // the window grows.
  p.drawText(QRect(60, 0, width() - 68, kHeight), Qt::AlignVCenter | Qt::AlignLeft, Text());
}
