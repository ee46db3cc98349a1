// The desktop on Linux: the Qt module (src/ui/qt) loaded by its full path, so that only a program that shows
// windows maps Qt. It lies beside the program in a build tree, and in the package's private library folder
// once installed.
#include <filesystem>

#include "platform/file.h"
#include "platform/folders.h"
#include "platform/module.h"
#include "ui/desktop.h"
#include "ui/qt/desktop_module.h"

#ifndef ORVA_VERSION
#define ORVA_VERSION ""
#endif
// The package's folder of the program's modules, relative to the folder of the installed program.
#ifndef ORVA_MODULE_DIR
#define ORVA_MODULE_DIR "../lib/orva"
#endif

namespace ui {

namespace {

constexpr const char* kPackage = "orva";

std::string Normal(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

}  // namespace

std::unique_ptr<Desktop> OpenDesktop(int& argc, char** argv, std::string* error) {
  const std::string name = std::string("orva-qt") + plat::kModuleSuffix;
  const std::string dir = plat::ExecutableDir(), installed = Normal(dir + "/" + ORVA_MODULE_DIR);
  std::string path;
  for (const std::string& folder : {dir, installed}) {
    if (plat::FileExists(folder + "/" + name)) {
      path = folder + "/" + name;
      break;
    }
  }
  const std::string reinstall = "install the package \"" + std::string(kPackage) + "\" again";
  if (path.empty()) {
    *error = "the desktop module " + name + " is missing (looked in " + dir + " and " + installed + "); " +
             reinstall + ", or run \"orva --headless\"";
    return nullptr;
  }
  plat::Module module;
  std::string why;
  if (!module.Load(path, &why)) {
    *error = "the desktop module cannot be loaded: " + why + "; " + reinstall;
    return nullptr;
  }
  const auto build = reinterpret_cast<OrvaDesktopBuildFn*>(module.Symbol(kOrvaDesktopBuildSymbol));
  const auto open = reinterpret_cast<OrvaOpenDesktopFn*>(module.Symbol(kOrvaOpenDesktopSymbol));
  if (!build || !open || std::string(build()) != ORVA_VERSION) {
    *error = "the desktop module " + path + " is not of this program's build " + ORVA_VERSION + "; " + reinstall;
    return nullptr;
  }
  return std::unique_ptr<Desktop>(open(&argc, argv));
}

}  // namespace ui
