// While the window is busy, what the user types or clicks is dropped, not kept for later: a
// Ctrl+Z or Ctrl+S pressed during a three-minute loop must not act on the state the loop leaves.
//
// The gate filters every event of the application while it is closed. Input to a modal dialog
// (a question asked during the work) and to widgets marked with PassWhileBusy (a cancel button)
// gets through. Esc pressed anywhere while the gate is closed is dropped too, after telling
// onEscape (the busy window's cancel).
#pragma once

#include <QObject>
#include <functional>

class QEvent;
class QWidget;

class TBusyInputGate final : public QObject {
  Q_OBJECT
 public:
  explicit TBusyInputGate(QObject* parent = nullptr);
  ~TBusyInputGate() override;

  // Closing and opening nest; the gate is open again when every Close has had its Open.
  void Close();
  void Open();
  bool IsClosed() const { return depth_ > 0; }
  // Number of events dropped since the gate was made (for tests).
  int Dropped() const { return dropped_; }

  // Lets input through to `w` and its children while the window is busy.
  static void PassWhileBusy(QWidget* w);
  static bool IsUserInput(const QEvent* event);

  std::function<void()> onEscape;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int depth_ = 0;
  int dropped_ = 0;
};
