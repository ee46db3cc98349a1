// The desktop module's entry: Qt's application object, the Qt loop adapter and the Qt backend, made by the
// program (through the loader) once it knows windows are wanted.
#include <QApplication>
#include <QIcon>

#include "ui/desktop.h"
#include "ui/qt/desktop_module.h"
#include "ui/qt/qt_loop.h"
#include "ui/qt/qt_ui.h"

#ifndef ORVA_VERSION
#define ORVA_VERSION ""
#endif

// Kept outside any namespace, as Q_INIT_RESOURCE requires.
static void InitImages() { Q_INIT_RESOURCE(orva_images); }

namespace {

class QtDesktop : public ui::Desktop {
 public:
  QtDesktop(int& argc, char** argv) : app_(argc, argv), ui_(loop_) {
    QApplication::setQuitOnLastWindowClosed(false);  // the program lives on in the tray
    QApplication::setApplicationName("orva");
    QApplication::setWindowIcon(QIcon(":/res/ready_48.png"));
    ui::qt::InstallJapaneseTranslation();
  }
  plat::MessageLoop& loop() override { return loop_; }
  plat::UiBackend& ui() override { return ui_; }

 private:
  QApplication app_;
  ui::qt::QtLoop loop_;
  ui::qt::QtUi ui_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const char* OrvaDesktopBuild() { return ORVA_VERSION; }

extern "C" __attribute__((visibility("default"))) ui::Desktop* OrvaOpenDesktop(int* argc, char** argv) {
  InitImages();
  return new QtDesktop(*argc, argv);
}
