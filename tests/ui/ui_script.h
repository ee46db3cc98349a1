// Drives a modal dialog from inside its nested loop: each step runs on a 10 ms timer of a helper window and
// returns true when it is done (false: try again at the next tick).
#pragma once

#include <functional>
#include <vector>

#include "platform/window.h"

namespace orva_test {

class UiScript : public plat::Window {
 public:
  using Step = std::function<bool()>;
  explicit UiScript(plat::MessageLoop& loop) : loop_(loop) {}
  ~UiScript() override {
    if (hwnd() != 0) plat::DestroyWindow(hwnd());
  }
  void Then(Step s) { steps_.push_back(std::move(s)); }
  // Starts ticking (call it from the modal hook, or before posting the command that opens the dialog).
  void Start() {
    if (hwnd() == 0) plat::CreateWindowFor(this, loop_, "script");
    plat::SetTimer(hwnd(), 1, 10);
  }
  bool Done() const { return next_ >= steps_.size(); }
  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM, plat::LPARAM) override {
    if (msg == plat::WM_TIMER && next_ < steps_.size() && steps_[next_]()) ++next_;
    if (Done() && hwnd() != 0) plat::KillTimer(hwnd(), 1);
    return 0;
  }

 private:
  plat::MessageLoop& loop_;
  std::vector<Step> steps_;
  size_t next_ = 0;
};

}  // namespace orva_test
