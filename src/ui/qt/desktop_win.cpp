// Windows has no desktop backend yet: the program runs with the console backend, as with --headless.
#include "ui/qt/desktop.h"

#include <cstdlib>

namespace ui::qt {

bool DesktopBuilt() { return false; }
bool DisplayAvailable() { return false; }

struct Desktop::Impl {};
Desktop::Desktop(int&, char**) { std::abort(); }
Desktop::~Desktop() = default;
plat::MessageLoop& Desktop::loop() { std::abort(); }
plat::UiBackend& Desktop::ui() { std::abort(); }

}  // namespace ui::qt
