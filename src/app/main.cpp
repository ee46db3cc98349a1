// orva: the program. One instance per user session; the main dialog runs until its exit step ends it.
//
//   orva [--headless] [--answer yes|no] [--event-log-files] [/r] [/b] [/p]
//
// SIGTERM and SIGINT are the exit request ("終了"), confirmed like the button; --answer decides how the
// headless backend answers questions (default yes). --event-log-files turns the event log's files on from
// the start, as the host's command would.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/startup.h"
#include "core/main_dialog.h"
#include "devices/devices.h"
#include "platform/exit_requests.h"
#include "platform/instance.h"
#include "platform/loop.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "ui/headless/headless_ui.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  // Before any thread exists, so only the relay receives them.
  plat::ExitRequests exitRequests;

  bool headless = false;
  bool fileLog = false;
  int answer = plat::IDYES;
  std::string args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--headless") {
      headless = true;
    } else if (a == "--event-log-files") {
      fileLog = true;
    } else if (a == "--answer" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v != "yes" && v != "no") {
        std::fprintf(stderr, "orva: --answer takes yes or no\n");
        return 2;
      }
      answer = v == "yes" ? plat::IDYES : plat::IDNO;
    } else {
      if (!args.empty()) args += ' ';
      args += a;
    }
  }

  // A second instance ends silently.
  plat::InstanceLock lock;
  const auto held = lock.Acquire("orvMonitor5050");
  if (held == plat::InstanceLock::kHeldElsewhere) return 0;
  if (held == plat::InstanceLock::kFailed)
    std::fprintf(stderr, "orva: no runtime folder for the instance lock; running without it\n");

  if (!headless) std::fprintf(stderr, "orva: no desktop backend in this build; running headless\n");
  ui::HeadlessUi headlessUi;
  headlessUi.SetEcho(stdout);
  // What a person watches: the status, port and monitoring texts and the host/folder lines (not the hidden
  // diagnostic control with the raw bytes of the last command).
  headlessUi.SetEchoedControls({ui::kCtlStatus, ui::kCtlPortState, ui::kCtlMonitoring, ui::kCtlMsg1, ui::kCtlMsg2,
                                ui::kCtlMsg3});
  headlessUi.SetPolicy([answer](const std::string&, const std::string&, unsigned style) {
    return (style & 0xF) == plat::MB_YESNO ? answer : ui::HeadlessUi::DefaultAnswer(style);
  });
  plat::SetUi(&headlessUi);

  int rc = 0;
  {
    plat::PollLoop loop;
    core::CORVADlg dlg(loop);
    dlg.startup().SetCommandLine(args);
    if (dlg.Create()) {
      // Lines traced during the initialisation are still queued, so they reach the files too.
      if (fileLog) dlg.st().g_eventFileLog = 1;
      exitRequests.Start([h = dlg.hwnd()] { plat::PostMessage(h, plat::WM_COMMAND, ui::kCtlExit, 0); });
      dlg.devices().StartEvents();
      rc = dlg.Run();
    }
    dlg.devices().StopEvents();
    exitRequests.Stop();
    dlg.Destroy();
  }
  plat::SetUi(nullptr);
  lock.Release();
  return rc;
}
