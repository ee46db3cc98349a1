// orva-inbox: receives faxes for a person with no host application. See orva-inbox(1).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "inbox/demo.h"
#include "inbox/fax_list.h"
#include "inbox/inbox.h"
#include "inbox/page_png.h"
#include "platform/host_transport.h"
#include "platform/instance.h"

#ifndef ORVA_VERSION
#define ORVA_VERSION ""
#endif

namespace {

void Usage(FILE* out) {
  std::fprintf(out,
      "usage: orva-inbox [options]\n"
      "       orva-inbox --list [--json] | --status | --events [FILE...]\n"
      "       orva-inbox --demo\n"
      "       orva-inbox --render TIFF PNG [--width N]\n"
      "Runs orva under itself as the host and receives faxes into folders of yours.\n"
      "options:\n"
      "  --config FILE     settings file (default %s)\n"
      "  --received DIR    folder for faxes from the public line (default ~/Documents/Faxes/Received)\n"
      "  --sent DIR        folder for faxes from the local fax machine (default ~/Documents/Faxes/Sent)\n"
      "  --command \"CMD\"   run CMD with the file's path as its last argument for each fax (no shell)\n"
      "  --program PATH    the orva to run (default: beside orva-inbox, else on PATH)\n"
      "  --desktop         run orva's desktop window when a display is there (default: headless)\n"
      "  --no-notify       no desktop notifications\n"
      "  --list [--json]   list the calls of orva's communication logs (JSON for scripts) and exit\n"
      "  --status          say whether reception runs, on which devices, and the last call\n"
      "  --events [FILE..] print orva's event-log files in UTF-8 (bytes that are not text as \\xHH)\n"
      "  --demo            receive one fax from simulated devices into your inbox, then end (no hardware)\n"
      "  --render TIFF PNG write the first page of TIFF as a PNG picture (--width N pixels) and exit\n"
      "  -h, --help        this text\n"
      "  --version         the version\n"
      "SIGTERM or SIGINT asks orva to exit (again while a call runs) and ends when it has.\n"
      "exit status: 0 stopped; 1 could not start, or orva could not be run or kept failing; 2 usage error (or\n"
      "orva refused to start); --status: 0 reception runs, 3 it does not\n",
      inbox::DefaultConfigPath().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string configPath, render, renderOut;
  bool configGiven = false;
  int width = 0;
  inbox::Settings cli;
  bool haveRecv = false, haveSent = false, haveCommand = false, haveProgram = false, desktop = false,
       noNotify = false, list = false, json = false, status = false, demo = false, events = false;
  std::vector<std::string> eventFiles;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("orva-inbox %s\n", ORVA_VERSION);
      return 0;
    } else if (a == "--config" && value(&configPath)) {
      configGiven = true;
    } else if (a == "--received" && value(&v)) {
      cli.received = inbox::NormalFolder(v), haveRecv = true;
    } else if (a == "--sent" && value(&v)) {
      cli.sent = inbox::NormalFolder(v), haveSent = true;
    } else if (a == "--command" && value(&v) && inbox::SplitWords(v, &cli.command)) {
      haveCommand = true;
    } else if (a == "--program" && value(&cli.program)) {
      haveProgram = true;
    } else if (a == "--desktop") {
      desktop = true;
    } else if (a == "--no-notify") {
      noNotify = true;
    } else if (a == "--list") {
      list = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--status") {
      status = true;
    } else if (a == "--demo") {
      demo = true;
    } else if (a == "--events") {
      events = true;
      while (i + 1 < argc && argv[i + 1][0] != '-') eventFiles.push_back(argv[++i]);
    } else if (a == "--render" && value(&render) && value(&renderOut)) {
    } else if (a == "--width" && value(&v) && (width = std::atoi(v.c_str())) > 0) {
    } else {
      std::fprintf(stderr, "orva-inbox: unknown option or missing value: %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (!render.empty()) {
    std::string error;
    if (!inbox::RenderFirstPage(render, renderOut, width, &error)) {
      std::fprintf(stderr, "orva-inbox: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }

  inbox::Settings s = inbox::DefaultSettings();
  std::string error;
  if (!inbox::LoadSettings(configGiven ? configPath : inbox::DefaultConfigPath(), configGiven, &s, &error)) {
    std::fprintf(stderr, "orva-inbox: %s\n", error.c_str());
    return 2;
  }
  if (haveProgram) s.program = cli.program;
  if (events) return inbox::PrintEventLogs(stdout, inbox::ProgramDataDir(s.program), eventFiles) ? 0 : 1;
  if (list || json || status) {
    if (json && !list) {
      std::fprintf(stderr, "orva-inbox: --json goes with --list\n");
      return 2;
    }
    const std::string dataDir = inbox::ProgramDataDir(s.program);
    if (status) return inbox::PrintStatus(stdout, dataDir);
    const auto calls = inbox::ListCalls(dataDir);
    if (json)
      inbox::PrintJson(stdout, calls);
    else
      inbox::PrintList(stdout, calls);
    return 0;
  }
  if (haveRecv) s.received = cli.received;
  if (haveSent) s.sent = cli.sent;
  if (haveCommand) s.command = cli.command;
  if (haveProgram) s.program = cli.program;
  if (desktop) s.desktop = true;
  if (noNotify) s.notify = false;
  // A command that cannot run would fail for every fax, unseen: refuse it now.
  if (!s.command.empty() && inbox::OnPath(s.command[0]).empty()) {
    std::fprintf(stderr, "orva-inbox: the command for each fax cannot be run: %s is not an executable file%s\n",
                 s.command[0].c_str(), s.command[0].find('/') == std::string::npos ? " on PATH" : "");
    return 2;
  }

  // The demonstration's devices and orva live in folders of their own, set before the lock and the host link.
  inbox::Demo demonstration;
  if (demo && !demonstration.Prepare(&s)) return 1;

  // Two hosts would take turns at the host key: one per user.
  plat::InstanceLock lock;
  if (lock.Acquire("orva-inbox") == plat::InstanceLock::kHeldElsewhere) {
    if (!s.desktop) {
      std::fprintf(stderr, "orva-inbox: already running for this user\n");
      return 1;
    }
    // Started from the menu while reception runs: show its window, or say where it is rather than nothing.
    auto running = inbox::ReadStatusFile();
    const bool windowed = running["ui"] == "desktop";
    const pid_t orva = static_cast<pid_t>(std::atoi(running["orva_pid"].c_str()));
    if (windowed && orva > 0 && inbox::IsChildOf(orva, std::atoi(running["pid"].c_str())) && ::kill(orva, SIGUSR1) == 0) {
      std::fprintf(stderr, "orva-inbox: reception already runs; its window is shown\n");
      return 0;
    }
    const std::string summary = "Fax reception already runs";
    const std::string body = windowed ? "Its window opens from the Orvane icon in the tray (状態確認)."
                                      : "As a service, without a window: orva-inbox --status tells its state, "
                                        "journalctl --user -u orva-inbox shows its log.";
    std::fprintf(stderr, "orva-inbox: %s. %s\n", summary.c_str(), body.c_str());
    inbox::Notifier notifier;
    std::string why;
    if (s.notify && notifier.Connect(&why)) notifier.Notify(summary, body, "", "", &why);
    return 0;
  }
  auto transport = plat::HostTransport::Open();
  if (!transport) {
    std::fprintf(stderr, "orva-inbox: no usable runtime folder for the host link\n");
    return 1;
  }
  plat::SetRemoteTransport(transport.get());
  transport->SetDiagnostic([](const std::string& t) { inbox::Log("host link: %s", t.c_str()); });

  int rc = 1;
  {
    plat::PollLoop loop;
    inbox::Inbox app(loop, s);
    if (demo) demonstration.Attach(app, loop.NowMs());
    if (app.Start()) {
      const plat::HWND target = app.hwnd();
      std::thread relay([&set, target] {
        for (;;) {
          int sig = 0;
          if (sigwait(&set, &sig) != 0) continue;
          if (sig == SIGUSR2) return;
          plat::PostMessage(target, inbox::kStopRequest, 0, 0);
        }
      });
      rc = loop.Run();
      pthread_kill(relay.native_handle(), SIGUSR2);
      relay.join();
    }
    plat::DestroyWindow(app.hwnd());
  }
  plat::SetRemoteTransport(nullptr);
  lock.Release();
  return rc;
}
