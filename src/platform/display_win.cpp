#include "platform/display.h"

#include "platform/wide_win.h"

namespace plat {

std::string DisplayProblem() {
  // A desktop that takes windows (Wine without a display and without its null driver has none).
  const ::HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                         ::GetModuleHandleW(nullptr), nullptr);
  if (!probe) return "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)";
  ::DestroyWindow(probe);
  return {};
}

}  // namespace plat
