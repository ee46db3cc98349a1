// The Qt loop adapter: the engine's loop (sent and posted messages, timers with their Win32 order) waits
// inside Qt's event dispatcher, so widgets, the tray and the engine share one thread and one loop. Nested
// engine loops (modal dialogs, questions, menus) wait the same way.
#pragma once

#include <QTimer>
#include <atomic>

#include "platform/loop.h"

class QAbstractEventDispatcher;

namespace ui::qt {

class QtLoop : public plat::MessageLoop {
 public:
  QtLoop();
  ~QtLoop() override;
  uint64_t NowMs() const override;

 protected:
  void WaitForWork(uint64_t deadlineMs) override;
  void Wake() override;

 private:
  QTimer deadline_;
  std::atomic<QAbstractEventDispatcher*> dispatcher_{nullptr};
};

}  // namespace ui::qt
