// The desktop on Windows: the Win32 dialogs of src/ui/win on the platform's loop, which also serves the
// system's window messages.
#include "ui/desktop.h"

#include "ui/win/win_ui.h"
#include "ui/win/win32.h"

namespace ui {

bool DesktopBuilt() { return true; }

bool DisplayAvailable() {
  // A desktop that takes windows (Wine without a display and without its null driver has none).
  const ::HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                         ::GetModuleHandleW(nullptr), nullptr);
  if (!probe) return false;
  ::DestroyWindow(probe);
  return true;
}

struct Desktop::Impl {
  plat::PollLoop loop;
  win::WinUi ui {loop};
};

Desktop::Desktop(int&, char**) : impl_(std::make_unique<Impl>()) {}
Desktop::~Desktop() = default;
plat::MessageLoop& Desktop::loop() { return impl_->loop; }
plat::UiBackend& Desktop::ui() { return impl_->ui; }

}  // namespace ui
