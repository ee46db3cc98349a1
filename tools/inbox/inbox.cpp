#include "inbox/inbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "config/host_key.h"
#include "host/host_messages.h"
#include "inbox/fax_facts.h"
#include "inbox/fax_list.h"
#include "inbox/page_png.h"
#include "platform/folders.h"
#include "platform/host_transport.h"

extern char** environ;

namespace inbox {

namespace {

constexpr uint32_t kTick = 1, kTickMs = 200;
constexpr uint32_t kExitRetry = 2, kExitRetryMs = 2000;
constexpr uint64_t kMaxBackoffMs = 60000;
constexpr uint64_t kGiveUpWindowMs = 10000;
constexpr size_t kGiveUpEnds = 3;
constexpr int kThumbnailWidth = 256;
constexpr size_t kKeptThumbnails = 50;

std::string FindProgram(const std::string& configured);

}  // namespace

std::string Dir(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool MakePrivateFolders(const std::string& dir, std::string* error) {
  // Only the folders made here are made private: an existing one keeps the mode its owner gave it.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "not a folder";
    return false;
  }
  return true;
}

std::string ProgramDataDir(const std::string& configuredProgram) {
  return config::DataDir(config::ViewerMode(Dir(FindProgram(configuredProgram))));
}

std::string OnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string p = dirs.substr(at, end - at) + "/" + name;
    struct stat st {};
    if (end > at && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return p;
    at = end + 1;
  }
  return "";
}

namespace {

// The orva beside this program (an install or a build tree), else the one on PATH.
std::string FindProgram(const std::string& configured) {
  namespace fs = std::filesystem;
  std::string name = configured.empty() ? "orva" : configured;
  if (name.find('/') != std::string::npos) return name;
  if (configured.empty()) {
    const std::string beside = plat::ExecutableDir() + "/orva";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
    // A build tree keeps the tools one or two levels below the program.
    for (const char* up : {"/../../orva", "/../orva"}) {
      const std::string p = plat::ExecutableDir() + up;
      if (::access(p.c_str(), X_OK) == 0) return fs::weakly_canonical(p).string();
    }
  }
  return OnPath(name);
}



// Children start with the default signal state, whatever this process blocks or ignores. With extra
// variables, they are added to (or replace those of) this process's environment, and standard input is
// /dev/null.
pid_t Spawn(const std::vector<std::string>& words,
            const std::vector<std::pair<std::string, std::string>>* extra = nullptr) {
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> vars;
  std::vector<char*> envp;
  char** env = environ;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (extra) {
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      bool replaced = false;
      for (const auto& [name, value] : *extra) replaced |= v.substr(0, name.size() + 1) == name + "=";
      if (!replaced) envp.push_back(*e);
    }
    for (const auto& [name, value] : *extra) vars.push_back(name + "=" + value);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    env = envp.data();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    LogError("cannot start %s: %s", argv[0], std::strerror(rc));
    return 0;
  }
  return pid;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::string CacheDir() {
  const char* env = std::getenv("XDG_CACHE_HOME");
  return (env && env[0] == '/' ? std::string(env) : plat::HomeDir() + "/.cache") + "/orvane/thumbnails";
}

// The newest pictures stay (a notification may still show one); older ones go.
void PruneThumbnails(const std::string& dir, size_t keep) {
  namespace fs = std::filesystem;
  std::vector<std::pair<fs::file_time_type, fs::path>> pictures;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".png") pictures.emplace_back(it->last_write_time(ec), it->path());
  if (pictures.size() <= keep) return;
  std::sort(pictures.begin(), pictures.end());
  for (size_t i = 0; i + keep < pictures.size(); ++i) fs::remove(pictures[i].second, ec);
}

}  // namespace

namespace {

// Under systemd, standard output is the journal's stream: a "<N>" prefix gives the line its priority, and the
// journal keeps the time itself.
bool ToJournal() {
  static const bool journal = [] {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    unsigned long long dev = 0, ino = 0;
    return stream && std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 && ::fstat(STDOUT_FILENO, &st) == 0 &&
           st.st_dev == dev && st.st_ino == ino;
  }();
  return journal;
}

void LogLine(int priority, const char* format, va_list ap) {
  if (ToJournal()) {
    std::printf("<%d>orva-inbox: ", priority);
  } else {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::printf("%s orva-inbox: ", stamp);
  }
  std::vprintf(format, ap);
  std::putchar('\n');
  std::fflush(stdout);
}

}  // namespace

void Log(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  LogLine(6, format, ap);
  va_end(ap);
}

void LogWarning(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  LogLine(4, format, ap);
  va_end(ap);
}

void LogError(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  LogLine(3, format, ap);
  va_end(ap);
}

bool Inbox::Start() {
  program_ = FindProgram(s_.program);
  if (program_.empty()) {
    LogError("orva not found (set \"program\" in %s or --program)", DefaultConfigPath().c_str());
    return false;
  }
  if (s_.key.empty()) s_.key = config::HostRegistryKey(Dir(program_));
  dataDir_ = config::DataDir(config::ViewerMode(Dir(program_)));
  for (const std::string* dir : {&s_.received, &s_.sent}) {
    std::string error;
    if (!MakePrivateFolders(*dir, &error)) {
      LogError("cannot make the folder %s: %s", dir->c_str(), error.c_str());
      return false;
    }
  }
  const plat::HWND h = plat::CreateWindowFor(this, loop_, "orva-inbox", true);
  if (!plat::IsLiveWindow(h) || !(h & 0x80000000u)) {
    LogError("the host window could not be published (runtime folder %s)", plat::OrvaneRuntimeDir().c_str());
    return false;
  }
  for (const char* name : host::kHostMessageNames) plat::RegisterWindowMessage(name);
  std::string error;
  if (!hostside::WriteHostValues(s_.key, s_.received, s_.sent, h, &error)) {
    LogError("%s", error.c_str());
    return false;
  }
  Log("faxes from the public line go to %s, faxes from the local fax machine to %s", s_.received.c_str(),
      s_.sent.c_str());
  if (s_.notify) {
    notifying_ = notifier_.Connect(&error);
    if (!notifying_) LogWarning("no desktop notifications: %s", error.c_str());
  }
  if (!s_.command.empty()) Log("for each fax: %s <file>", Joined(s_.command).c_str());
  plat::SetTimer(h, kTick, kTickMs);
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  startedAt_ = stamp;
  StartProgram();
  return true;
}

void Inbox::StartProgram() {
  std::vector<std::string> argv{program_};
  const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  windowed_ = s_.desktop && display;
  if (!windowed_) argv.push_back("--headless");
  if (s_.desktop && !display) Log("no display: orva runs headless");
  argv.push_back("/r");
  argv.insert(argv.end(), s_.programArgs.begin(), s_.programArgs.end());
  programWnd_ = 0;
  lastStatusW_ = lastStatusL_ = -1;
  child_ = Spawn(argv);
  childStartedMs_ = loop_.NowMs();
  if (child_ > 0) {
    Log("started %s (pid %d)", Joined(argv).c_str(), static_cast<int>(child_));
    state_ = "starting";
    PublishState();
  } else {
    OnProgramEnded(127, false);
  }
}

plat::LRESULT Inbox::WindowProc(uint32_t msg, plat::WPARAM w, plat::LPARAM l) {
  if (msg == plat::WM_TIMER && w == kTick) {
    OnTick();
  } else if (msg == plat::WM_TIMER && w == kExitRetry) {
    AskExit();
  } else if (msg == kStopRequest) {
    OnStop();
  } else {
    const std::string name = plat::RegisteredMessageName(msg);
    if (!name.empty()) OnHostMessage(name, static_cast<int32_t>(w), static_cast<int32_t>(l));
  }
  return 0;
}

void Inbox::OnTick() {
  int status = 0;
  for (auto it = commands_.begin(); it != commands_.end();) {
    if (::waitpid(it->first, &status, WNOHANG) != it->first) {
      ++it;
      continue;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      LogWarning("the command for %s failed (%s %d)", it->second.c_str(), WIFEXITED(status) ? "status" : "signal",
          WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    it = commands_.erase(it);
  }
  if (child_ > 0 && ::waitpid(child_, &status, WNOHANG) == child_) {
    child_ = 0;
    OnProgramEnded(WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status), !WIFEXITED(status));
  }
  if (deadlineMs_ && loop_.NowMs() >= deadlineMs_ && !stopping_) {
    deadlineMs_ = 0;
    LogError("%s", deadlineWhy_.c_str());
    Stop(1);
  }
  if (restartAtMs_ && loop_.NowMs() >= restartAtMs_) {
    restartAtMs_ = 0;
    StartProgram();
  }
}

void Inbox::OnProgramEnded(int status, bool signalled) {
  plat::KillTimer(hwnd(), kExitRetry);
  if (signalled)
    LogWarning("orva was ended by signal %d", status);
  else if (status == 0 || stopping_)
    Log("orva ended with status %d", status);
  else
    LogWarning("orva ended with status %d", status);
  if (stopping_) return Finish(stopCode_);
  state_ = "orva ended; starting it again";
  PublishState();
  if (!signalled && status == 2) {
    LogError("orva refused to start (status 2: its command line, or no usable display; its message is above): "
             "not started again");
    return Finish(2);
  }
  if (!signalled && status == 127) {
    LogError("orva could not be run (%s): not started again", program_.c_str());
    return Finish(1);
  }
  // A program that keeps failing at once will not get better by trying: give up after the third quick end.
  const uint64_t now = loop_.NowMs();
  recentEndsMs_.push_back(now);
  while (!recentEndsMs_.empty() && now - recentEndsMs_.front() > kGiveUpWindowMs) recentEndsMs_.pop_front();
  if (recentEndsMs_.size() >= kGiveUpEnds) {
    LogError("orva ended %zu times within %llu s: not started again (see its output above)", recentEndsMs_.size(),
             static_cast<unsigned long long>(kGiveUpWindowMs / 1000));
    return Finish(1);
  }
  // A run of a minute or more was a real run: start over with the shortest pause.
  if (loop_.NowMs() - childStartedMs_ >= kMaxBackoffMs) backoffMs_ = 1000;
  Log("starting orva again in %llu s", static_cast<unsigned long long>(backoffMs_ / 1000));
  restartAtMs_ = loop_.NowMs() + backoffMs_;
  backoffMs_ = std::min(backoffMs_ * 2, kMaxBackoffMs);
}

void Inbox::OnStop() {
  if (stopping_) {
    Log("still waiting for orva to end");
    return;
  }
  stopping_ = true;
  restartAtMs_ = 0;
  if (child_ <= 0) return Finish(stopCode_);
  Log("stopping: asking orva to exit");
  if (programWnd_) {
    AskExit();
  } else {
    // Not up yet: orva takes SIGTERM as its exit request.
    ::kill(child_, SIGTERM);
  }
  plat::SetTimer(hwnd(), kExitRetry, kExitRetryMs);
}

void Inbox::AskExit() {
  if (child_ <= 0) return;
  if (!programWnd_ || !plat::PostMessage(programWnd_, plat::FindRegisteredMessage("WM_APP_EXIT"), 0, 0))
    ::kill(child_, SIGTERM);
}

void Inbox::OnHostMessage(const std::string& name, int64_t w, int64_t l) {
  if (name == "WM_USER_START") {
    programWnd_ = static_cast<plat::HWND>(l);
    if (stopping_) return AskExit();
    Log("orva is up (window %08X); asking for on-line operation", programWnd_);
    plat::PostMessage(programWnd_, plat::FindRegisteredMessage("WM_APP_VXLINE_Enabled"), 1, 0);
  } else if (name == "WM_USER_STATUS") {
    OnStatus(w, l);
  } else if (name == "WM_USER_EXIT") {
    // Only logged here: the repeat comes from the kExitRetry timer, and the actual end is noticed
    // by waitpid in OnTick.
    if (w == 0)
      Log("orva is ending");
    else
      Log("orva cannot end now (%s); asking again", l == 20 ? "its settings are open" : "a call or a conversion runs");
  } else if (name == "WM_USER_KESTRAM") {
    if (auto delivered = names_.Feed(w, l)) OnDelivered(*delivered);
  }
}

void Inbox::OnStatus(int64_t w, int64_t l) {
  if (w == lastStatusW_ && l == lastStatusL_) return;
  lastStatusW_ = w, lastStatusL_ = l;
  switch (w) {
    case 0: SetState("not ready: the devices are being prepared, or did not answer (see orva's output)"); break;
    case 1:
      SetState("on-line: waiting for faxes");
      if (onOnline) onOnline();
      break;
    case 10:
      if (l != 2) SetState(std::string("call from ") + (l == 11 ? "the local fax machine" : "the public line"));
      break;
    case 11: SetState("call ended normally"); break;
    case 90: SetState("call failed", true); break;
    default: break;
  }
}

void Inbox::SetState(const std::string& text, bool warning) {
  if (warning)
    LogWarning("%s", text.c_str());
  else
    Log("%s", text.c_str());
  state_ = text;
  PublishState();
}

void Inbox::PublishState() {
  WriteStatusFile({{"pid", std::to_string(::getpid())},
                   {"started", startedAt_},
                   {"orva_pid", child_ > 0 ? std::to_string(child_) : ""},
                   {"ui", windowed_ ? "desktop" : "headless"},
                   {"state", state_}});
}

void Inbox::OnDelivered(const hostside::DeliveredName& name) {
  const bool fromLine = name.kind == 3;
  const std::string path = (fromLine ? s_.received : s_.sent) + name.utf8;
  if (name.utf8.empty() || name.utf8.find('/') != std::string::npos) {
    LogWarning("a delivered name that is not a file name was ignored: \"%s\"", name.utf8.c_str());
    return;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    LogError("orva announced %s, but it is not there", path.c_str());
    return;
  }
  const FaxFacts facts = FactsFor(path, name.utf8, fromLine, dataDir_);
  Log("%s: %s (%s)", fromLine ? "fax received" : "fax from the local fax machine", path.c_str(),
      Summary(facts).c_str());
  if (notifying_) {
    std::string error, thumb = CacheDir() + "/" + name.utf8 + ".png";
    std::error_code ec;
    std::filesystem::create_directories(CacheDir(), ec);
    if (!RenderFirstPage(path, thumb, kThumbnailWidth, &error)) {
      LogWarning("no picture for the notification: %s", error.c_str());
      thumb.clear();
    }
    PruneThumbnails(CacheDir(), kKeptThumbnails);
    if (!notifier_.Notify(fromLine ? "Fax received" : "Fax from the local fax machine",
                          Summary(facts) + "\n" + path, thumb, path, &error))
      LogWarning("notification failed: %s", error.c_str());
  }
  RunCommand(facts);
  if (onDelivered) onDelivered(path);
}

void Inbox::Stop(int code) {
  if (!stopping_) stopCode_ = code;
  OnStop();
}

void Inbox::SetDeadline(uint64_t atMs, std::string why) {
  deadlineMs_ = atMs;
  deadlineWhy_ = std::move(why);
}

void Inbox::RunCommand(const FaxFacts& facts) {
  if (s_.command.empty()) return;
  std::vector<std::string> argv = s_.command;
  argv.push_back(facts.file);
  // The caller's number and the sender's identification come from outside: the environment carries them,
  // never a command line or a shell.
  const auto vars = Environment(facts);
  if (pid_t pid = Spawn(argv, &vars)) commands_[pid] = facts.file;
}

void Inbox::Finish(int code) {
  if (finished_) return;
  finished_ = true;
  RemoveStatusFile();
  loop_.Quit(code);
}

}  // namespace inbox
