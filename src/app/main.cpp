// orva: the program. One instance per user session; the main dialog runs until its exit step ends it.
//
//   orva [--headless] [--answer yes|no] [--event-log-files] [--trace[=FILE]] [/r] [/b] [/p]
//
// SIGTERM and SIGINT are the exit request ("終了") answered yes; a second one while the program ends changes
// nothing. --answer decides how the headless backend answers questions (default yes). --event-log-files turns
// the event log's files on from the start, as the host's command would. See `orva --help`.
#include <cstdio>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"
#include "core/main_dialog.h"
#include "devices/devices.h"
#include "log/event_log.h"
#include "log/trace_out.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/exit_requests.h"
#include "platform/instance.h"
#include "platform/loop.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "ui/desktop.h"
#include "ui/headless/headless_ui.h"
#include "ui/main_window.h"

#ifndef ORVA_VERSION
#define ORVA_VERSION ""
#endif

int main(int argc, char** argv) {
  // Before any thread exists, so only the relay receives them.
  plat::ExitRequests exitRequests;
  plat::UseParentConsole();
  plat::IgnoreBrokenPipe();

  const app::Options opt = app::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!opt.error.empty()) {
    std::fprintf(stderr, "orva: %s\n%s", opt.error.c_str(), app::UsageText().c_str());
    return 2;
  }
  if (opt.help) {
    std::fputs(app::UsageText().c_str(), stdout);
    return 0;
  }
  if (opt.version) {
    std::printf("orva %s\n", ORVA_VERSION);
    return 0;
  }

  // A second instance ends with status 0, as it always did; a person at a terminal is told why.
  plat::InstanceLock lock;
  const auto held = lock.Acquire("orvMonitor5050");
  if (held == plat::InstanceLock::kHeldElsewhere) {
    if (plat::StderrIsTerminal()) std::fprintf(stderr, "orva: already running for this user\n");
    return 0;
  }
  if (held == plat::InstanceLock::kFailed)
    std::fprintf(stderr, "orva: no runtime folder for the instance lock; running without it\n");

  logging::TraceOut traceOut;
  if (opt.trace) {
    std::string error;
    if (!traceOut.Open(opt.traceFile, &error)) {
      std::fprintf(stderr, "orva: --trace: %s\n", error.c_str());
      return 2;
    }
  }

  // Without --headless the program is a desktop application: it needs a display that answers, and the desktop,
  // whose toolkit is loaded only now.
  std::unique_ptr<ui::Desktop> desktop;
  if (!opt.headless) {
    const std::string problem = plat::DisplayProblem();
    if (!problem.empty()) {
      std::fprintf(stderr, "orva: %s; use \"orva --headless\" to run without one\n", problem.c_str());
      return 2;
    }
    std::string error;
    desktop = ui::OpenDesktop(argc, argv, &error);
    if (!desktop) {
      std::fprintf(stderr, "orva: %s\n", error.c_str());
      return 2;
    }
  }

  const int answer = opt.answerYes ? plat::IDYES : plat::IDNO;
  ui::HeadlessUi headlessUi;
  headlessUi.SetEcho(stdout);
  headlessUi.SetStamped(true);
  // What a person watches: the status and the monitoring texts (the tray, pages and boxes have lines of their
  // own; the event log keeps everything).
  headlessUi.SetControlRoles({{ui::kCtlStatus, "status"}, {ui::kCtlMonitoring, "monitoring"}});
  headlessUi.SetPolicy([answer](const std::string&, const std::string&, unsigned style) {
    return (style & 0xF) == plat::MB_YESNO ? answer : ui::HeadlessUi::DefaultAnswer(style);
  });
  plat::SetUi(desktop ? &desktop->ui() : &headlessUi);

  int rc = 0;
  {
    std::unique_ptr<plat::PollLoop> pollLoop;
    if (!desktop) pollLoop = std::make_unique<plat::PollLoop>();
    plat::MessageLoop& loop = desktop ? desktop->loop() : *pollLoop;
    core::CORVADlg dlg(loop);
    dlg.startup().SetCommandLine(opt.switchText);
    if (dlg.Create()) {
      // Lines traced during the initialisation are still queued, so they reach the files and the copy too.
      if (opt.eventLogFiles) dlg.st().g_eventFileLog = 1;
      if (opt.trace) dlg.eventLog().SetCopy(&traceOut);
      // Asked to show the window (the menu entry while reception runs), the program does what a double-click
      // on its tray icon does.
      exitRequests.Start([h = dlg.hwnd()] { plat::PostMessage(h, plat::WM_COMMAND, ui::kCmdSystemExit, 0); },
                         [h = dlg.hwnd(), tray = dlg.st().g_trayMessage] {
                           plat::PostMessage(h, tray, 0, plat::WM_LBUTTONDBLCLK);
                         });
      dlg.devices().StartEvents();
      rc = dlg.Run();
    }
    dlg.devices().StopEvents();
    exitRequests.Stop();
    dlg.Destroy();
  }
  plat::SetUi(nullptr);
  desktop.reset();
  lock.Release();
  return rc;
}
