// TWaitForm: the busy window shown while a command works.
//
// Borderless, 289 x 71 pixels, always on top, centred on the main window, with the hourglass
// cursor and the text "请稍候，正在执行中……" beside a 32 x 32 animation of 6 frames at 300 ms.
// The window has no parent widget, so disabling the main window leaves it painting.
//
// A command that works through pages shows below the text "第 %d / %d 页", a bar and a cancel
// button ("取消", object name "btnCancel"); the window then grows to fit them. The button (and
// Esc, which the window's input gate turns into the same request) only asks: the command stops
// after the page at hand.
#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class TWaitForm final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFrameCount = 6;
  static constexpr int kFrameMs = 300;
  static constexpr int kWidth = 289, kHeight = 71, kPagesHeight = 71 + 60;

  explicit TWaitForm(QWidget* owner);
  // Centres on the owner, shows, paints at once and starts the animation.
  void Start();
  void Stop();
  int Frame() const { return frame_; }
  QString Text() const;

  // Page `number` (from 1; 0 before the first) of `total`; a total below 1 hides the page line.
  void SetPageProgress(int number, int total);
  // "第 %d / %d 页", empty without pages.
  QString PageText() const;
  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelButton() const { return cancel_; }
  // The button was pressed (or Esc): it is disabled until the window goes.
  void MarkCancelling();

 signals:
  void CancelClicked();
  // Emitted after the page line changed (tests act on a given page).
  void PageProgressShown(int number, int total);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Advance();
  QWidget* owner_;
  QTimer timer_;
  int frame_ = 0;
  QLabel* pageLabel_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* cancel_ = nullptr;
};
