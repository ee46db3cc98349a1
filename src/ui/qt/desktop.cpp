/*
 * Creates the Qt application, the loop adapter and the UI backend together and hands the last two
 * out by their Qt-free interfaces.
 */
#include "ui/desktop.h"

#include <QApplication>
#include <QIcon>
#include <cstdlib>

#include "ui/qt/qt_loop.h"
#include "ui/qt/qt_ui.h"

// Kept outside any namespace, as Q_INIT_RESOURCE requires.
static void InitImages() { Q_INIT_RESOURCE(orva_images); }

namespace ui {

using qt::QtLoop;
using qt::QtUi;

bool DesktopBuilt() { return true; }

bool DisplayAvailable() {
  auto set = [](const char* name) {
    // An empty variable counts as unset.
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

// Member order matters: the application is built first and destroyed last, around the Qt objects
// that need it.
struct Desktop::Impl {
  Impl(int& argc, char** argv) : app(argc, argv), loop(), ui(loop) {}
  QApplication app;
  QtLoop loop;
  QtUi ui;
};

Desktop::Desktop(int& argc, char** argv) {
  InitImages();
  impl_ = std::make_unique<Impl>(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // the program lives on in the tray
  QApplication::setApplicationName("orva");
  QApplication::setWindowIcon(QIcon(":/res/ready_48.png"));
}

Desktop::~Desktop() = default;

plat::MessageLoop& Desktop::loop() { return impl_->loop; }
plat::UiBackend& Desktop::ui() { return impl_->ui; }

}  // namespace ui
