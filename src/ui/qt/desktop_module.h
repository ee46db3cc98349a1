// What the desktop module exports to the program that loads it: C names, looked up by the loader
// (src/ui/desktop_loader.cpp), and the build they come from, so that a module of another build is refused
// rather than called.
#pragma once

namespace ui { class Desktop; }

extern "C" {
// The build of the module: the program's version string.
using OrvaDesktopBuildFn = const char* ();
// The Qt application and the desktop on it; argc and argv as main received them (Qt takes its own options).
using OrvaOpenDesktopFn = ui::Desktop* (int* argc, char** argv);
}

inline constexpr const char* kOrvaDesktopBuildSymbol = "OrvaDesktopBuild";
inline constexpr const char* kOrvaOpenDesktopSymbol = "OrvaOpenDesktop";
