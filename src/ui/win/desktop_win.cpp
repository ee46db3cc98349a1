// The desktop on Windows: the Win32 dialogs of src/ui/win on the platform's loop, which also serves the
// system's window messages.
#include "ui/desktop.h"

#include "ui/win/win_ui.h"

namespace ui {

namespace {

class WinDesktop : public Desktop {
 public:
  plat::MessageLoop& loop() override { return loop_; }
  plat::UiBackend& ui() override { return ui_; }

 private:
  plat::PollLoop loop_;
  win::WinUi ui_{loop_};
};

}  // namespace

std::unique_ptr<Desktop> OpenDesktop(int&, char**, std::string*) { return std::make_unique<WinDesktop>(); }

}  // namespace ui
