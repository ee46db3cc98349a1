// orva-inbox: a host for people without one. It publishes its folders and window in the host key, runs
// `orva /r` under it, asks for on-line operation, and for each delivered fax logs a line, shows a desktop
// notification with a picture of the first page and runs the configured command. Stopping asks orva to exit
// until it has; a dead orva is started again after a pause that grows while it keeps dying.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "hostside/host_side.h"
#include "inbox/fax_facts.h"
#include "inbox/inbox_config.h"
#include "inbox/notifier.h"
#include "platform/loop.h"
#include "platform/window.h"

namespace inbox {

constexpr uint32_t kStopRequest = plat::WM_APP + 1;  // posted by the signal relay

class Inbox : public plat::Window {
 public:
  Inbox(plat::MessageLoop& loop, Settings settings) : loop_(loop), s_(std::move(settings)) {}
  // Window, folders, host key, notifications, program: false (after a line saying why) when one is missing.
  bool Start();

  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM w, plat::LPARAM l) override;

  // Observers (the demonstration's): orva went on-line; a fax was delivered.
  std::function<void()> onOnline;
  std::function<void(const std::string& path)> onDelivered;
  // Stops as a signal would; a non-zero code is the exit status once orva has ended.
  void Stop(int code = 0);
  // Stops with status 1 and the line why when still running at the loop's time atMs.
  void SetDeadline(uint64_t atMs, std::string why);

 private:
  void StartProgram();
  void OnTick();
  void OnProgramEnded(int status, bool signalled);
  void OnStop();
  void AskExit();
  void OnHostMessage(const std::string& name, int64_t w, int64_t l);
  void OnStatus(int64_t w, int64_t l);
  void SetState(const std::string& text, bool warning = false);
  void PublishState();  // for orva-inbox --status
  void OnDelivered(const hostside::DeliveredName& name);
  void RunCommand(const FaxFacts& facts);
  void Finish(int code);

  plat::MessageLoop& loop_;
  Settings s_;
  std::string program_;          // resolved orva executable
  std::string dataDir_;          // orva's data folder: its Config.ini and communication logs
  Notifier notifier_;
  bool notifying_ = false;
  hostside::NameAssembler names_;
  pid_t child_ = 0;
  uint64_t childStartedMs_ = 0;
  plat::HWND programWnd_ = 0;    // from WM_USER_START
  uint64_t restartAtMs_ = 0;     // 0: no restart pending
  uint64_t backoffMs_ = 1000;
  std::deque<uint64_t> recentEndsMs_;  // when orva last ended on its own
  bool stopping_ = false;
  int stopCode_ = 0;
  uint64_t deadlineMs_ = 0;
  std::string deadlineWhy_;
  std::string startedAt_, state_;
  bool windowed_ = false;  // orva runs with its window
  bool finished_ = false;
  int64_t lastStatusW_ = -1, lastStatusL_ = -1;
  std::map<pid_t, std::string> commands_;  // running commands and the file each was given
};

// orva's data folder (trailing '/') for the configured program (empty: the one orva-inbox would run).
std::string ProgramDataDir(const std::string& configuredProgram);
// Makes the missing folders of a path with mode 0700; false and why when it cannot.
bool MakePrivateFolders(const std::string& dir, std::string* error);
// The folder of a path ("." for a bare name).
std::string Dir(const std::string& path);
// The executable file a command's first word names (a path, else a name on PATH); empty when there is none.
std::string OnPath(const std::string& name);

// A line on standard output: time-stamped, or with the journal's priority prefix when run as a service.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace inbox
