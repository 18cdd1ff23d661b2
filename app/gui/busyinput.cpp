#include "app/gui/busyinput.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace {
const char* const kPassProperty = "vellumoPassWhileBusy";

bool Passes(QObject* watched) {
  // A modal dialog opened during the work (a question, a file dialog) is answered normally;
  // Qt keeps its input away from the window below it.
  if (QApplication::activeModalWidget())
    return true;
  for (QObject* o = watched; o; o = o->parent())
    if (o->property(kPassProperty).toBool())
      return true;
  return false;
}
}  // namespace

TBusyInputGate::TBusyInputGate(QObject* parent) : QObject(parent) {}

TBusyInputGate::~TBusyInputGate() {
  if (depth_ > 0)
    qApp->removeEventFilter(this);
}

void TBusyInputGate::Close() {
  if (depth_++ == 0)
    qApp->installEventFilter(this);
}

void TBusyInputGate::Open() {
  if (depth_ == 0)
    return;
  if (--depth_ == 0) {
    // Input that reached the queue during the work is taken out of it and dropped here, before
    // the window listens again.
    QApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(this);
  }
}

void TBusyInputGate::PassWhileBusy(QWidget* w) {
  w->setProperty(kPassProperty, true);
}

bool TBusyInputGate::IsUserInput(const QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

bool TBusyInputGate::eventFilter(QObject* watched, QEvent* event) {
  if (depth_ > 0 && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
      !QApplication::activeModalWidget()) {
    ++dropped_;
    event->accept();
    if (onEscape && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
      onEscape();
    return true;
  }
  if (depth_ > 0 && IsUserInput(event) && !Passes(watched)) {
    ++dropped_;
    event->accept();  // taken: a shortcut override accepted here goes no further either
    return true;
  }
  return false;
}
