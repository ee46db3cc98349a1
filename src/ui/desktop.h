// The desktop user interface behind a toolkit-free face: the program's main chooses it, the engine never sees
// the toolkit. It owns the loop the windows need and the backend of the UI interface: Qt 6 Widgets on Linux
// (src/ui/qt, with the application object and the Qt loop adapter), Win32 dialogs on Windows (src/ui/win).
#pragma once

#include <memory>

#include "platform/loop.h"
#include "platform/ui.h"

namespace ui {

// Whether this build has a desktop backend; without one the program always runs on the console backend.
bool DesktopBuilt();

// A display to open windows on: X11, Wayland, or a Qt platform chosen explicitly (offscreen in tests); on
// Windows, a desktop that takes windows.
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

}  // namespace ui
