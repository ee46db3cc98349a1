// The desktop user interface behind a toolkit-free face: the program's main opens it, the engine never sees the
// toolkit. It owns the loop the windows need and the backend of the UI interface: Qt 6 Widgets on Linux
// (src/ui/qt, a module loaded only when windows are wanted, so that the headless program maps no toolkit),
// Win32 dialogs on Windows (src/ui/win, linked in).
#pragma once

#include <memory>
#include <string>

#include "platform/loop.h"
#include "platform/ui.h"

namespace ui {

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual plat::MessageLoop& loop() = 0;
  virtual plat::UiBackend& ui() = 0;
};

// The desktop on the display (plat::DisplayProblem() has found one). nullptr when it cannot be opened, with one
// line in *error that says why and what to do (the module missing or not loadable, and its package).
std::unique_ptr<Desktop> OpenDesktop(int& argc, char** argv, std::string* error);

}  // namespace ui
