// The desktop user interface (Qt 6 Widgets) behind a Qt-free face: the program's main chooses it, the engine
// never sees Qt. It owns the application object, the Qt loop adapter and the Qt backend of the UI interface.
#pragma once

#include <memory>

#include "platform/loop.h"
#include "platform/ui.h"

namespace ui::qt {

// Whether this build has a desktop backend; without one the program always runs on the console backend.
bool DesktopBuilt();

// A display to open windows on: X11, Wayland, or a Qt platform chosen explicitly (offscreen in tests).
bool DisplayAvailable();

class Desktop {
 public:
  Desktop(int& argc, char** argv);
  ~Desktop();
  plat::MessageLoop& loop();
  plat::UiBackend& ui();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui::qt
