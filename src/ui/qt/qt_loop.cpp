#include "ui/qt/qt_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <chrono>

namespace ui::qt {

QtLoop::QtLoop() {
  deadline_.setSingleShot(true);
  deadline_.setTimerType(Qt::PreciseTimer);  // the engine's step timers are in milliseconds
  dispatcher_.store(QAbstractEventDispatcher::instance(QThread::currentThread()));
}

QtLoop::~QtLoop() { dispatcher_.store(nullptr); }

uint64_t QtLoop::NowMs() const {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void QtLoop::WaitForWork(uint64_t deadlineMs) {
  if (HasQueuedMessages()) return;
  if (deadlineMs != UINT64_MAX) {
    const uint64_t now = NowMs();
    if (deadlineMs <= now) return;
    deadline_.start(static_cast<int>(std::min<uint64_t>(deadlineMs - now, 24u * 3600 * 1000)));
  }
  // One round of Qt's events; a post from any thread ends the wait through the dispatcher's wake-up.
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  deadline_.stop();
}

void QtLoop::Wake() {
  if (QAbstractEventDispatcher* d = dispatcher_.load()) d->wakeUp();
}

}  // namespace ui::qt
