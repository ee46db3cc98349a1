/*
 * Runs a whole fax reception against simulated devices. Prepare builds a temporary folder tree,
 * points the process at it through environment variables, and starts orva-devsim with a pipe as
 * its standard input. Attach then hooks the inbox: going on-line writes a call command into that
 * pipe, and the first delivery stops the inbox. Prepare has to succeed before Attach, which uses
 * the pipe and the sample document, and the Demo object has to live as long as the inbox can call
 * the hooks. The destructor ends the simulator and removes the tree.
 */
#include "inbox/demo.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "config/host_key.h"
#include "platform/folders.h"
#include "platform/registry.h"

// Handed to posix_spawn, so that a child sees the variables Prepare has set.
extern char** environ;

namespace inbox {

namespace {

namespace fs = std::filesystem;

// Four minutes; the message in Attach states the same figure in words and has to change with it.
constexpr uint64_t kDemoLimitMs = 240000;

// orva-devsim beside orva-inbox (an install), or in the build tree's tools folder.
std::string FindDevsim() {
  // The first executable match wins, so an installed simulator comes before the one in the build
  // tree.
  for (const char* rel : {"/orva-devsim", "/../devsim/orva-devsim"}) {
    const std::string p = plat::ExecutableDir() + rel;
    if (::access(p.c_str(), X_OK) == 0) return fs::weakly_canonical(p).string();
  }
  return OnPath("orva-devsim");
}

// The simulated devices' entries of the device map: installed beside the programs' data, or in the sources.
std::string FindDeviceMap() {
  std::vector<std::string> places{plat::ExecutableDir() + "/../share/orva/devices.reg"};
#ifdef ORVA_SOURCE_DIR
  places.push_back(std::string(ORVA_SOURCE_DIR) + "/tools/devsim/devices.reg");
#endif
  for (const std::string& p : places)
    if (::access(p.c_str(), R_OK) == 0) return p;
  return "";
}

// Starts words[0] with the given input (-1 means /dev/null) and both outputs appended to one file.
// The result is the process id, which the caller must wait for, or 0 when it could not be started.
// posix_spawn does not search PATH, so words[0] has to be a path.
pid_t Run(const std::vector<std::string>& words, int input, const std::string& output) {
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0)
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending lets the sample run and the simulator share one log without the second wiping the
  // first. The actions run in the order they are added, so descriptor 2 is copied from 1 after 1
  // has become the log.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

}  // namespace

// Also cleans up after a Prepare that stopped half-way, since the members hold whatever had been
// started by then. The simulator is asked to quit and its input is closed; it then has about 5
// seconds (50 waits of 100 ms) before it is killed.
Demo::~Demo() {
  if (devsimInput_ >= 0) {
    if (::write(devsimInput_, "quit\n", 5) < 0) {}
    ::close(devsimInput_);
  }
  if (devsim_ > 0) {
    int status = 0;
    for (int i = 0; i < 50 && ::waitpid(devsim_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Zero means it is still running. If the loop has already collected it, this call returns -1,
    // and no signal goes to a process id that may be in use again.
    if (::waitpid(devsim_, &status, WNOHANG) == 0) {
      ::kill(devsim_, SIGKILL);
      ::waitpid(devsim_, &status, 0);
    }
  }
  // The error code keeps remove_all from throwing out of the destructor. The folder goes last
  // because the simulator's log lies in it.
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
}

bool Demo::Prepare(Settings* s) {
  const std::string devsim = FindDevsim(), deviceMap = FindDeviceMap();
  if (devsim.empty() || deviceMap.empty()) {
    LogError("demo: %s not found (it comes with orva-inbox)", devsim.empty() ? "orva-devsim" : "the simulated devices' map");
    return false;
  }
  // mkdtemp overwrites the six X in place, so the string is the real folder name afterwards; the
  // folder is open to its owner alone.
  std::string tmpl = fs::temp_directory_path().string() + "/orva-demo-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    LogError("demo: no private folder: %s", std::strerror(errno));
    return false;
  }
  root_ = tmpl;
  // Everything of orva's own in the private folder; the user's inbox stays where the settings say.
  for (const char* dir : {"data", "config", "run", "registry", "dosdevices"}) fs::create_directories(root_ + "/" + dir);
  ::chmod((root_ + "/run").c_str(), 0700);
  ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
  ::setenv("ORVA_REGISTRY_DIR", (root_ + "/registry").c_str(), 1);
  ::setenv("ORVA_DOSDEVICES", (root_ + "/dosdevices").c_str(), 1);
  ::setenv("ORVA_DEVICE_VIEW", "0", 1);  // the machine's own serial ports play no part
  // The import and DataDir come after the environment is set, as both are meant for the private
  // folders.
  std::vector<std::string> problems;
  if (plat::RegImportFile(deviceMap, &problems) != 0) {
    LogError("demo: the device map %s could not be read", deviceMap.c_str());
    return false;
  }
  const std::string data = config::DataDir(0);
  fs::create_directories(data);
  // Ports 7 and 10 have to agree with the com7 and com10 links given to the simulator below. The
  // stream is a temporary object, so the file is closed and complete at the end of this statement.
  std::ofstream(data + "Config.ini", std::ios::binary) << "[CONFIG]\r\nMACHINE PORT=7\r\nFAX PORT=10\r\nRING MAX=1\r\n"
                                                          "SELECT MODE=3\r\n";
  const std::string log = root_ + "/devsim.log";
  // A separate run that is waited for, so that doc.tif is finished before any call can name it.
  const pid_t sample = Run({devsim, "--make-sample", root_ + "/doc.tif", "--pages", "1", "--standard", "--lines", "300"},
                           -1, log);
  int status = 0;
  if (sample <= 0 || ::waitpid(sample, &status, 0) != sample || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    LogError("demo: orva-devsim could not make the sample document (see %s)", log.c_str());
    return false;
  }
  int pipeFds[2];
  // Close-on-exec keeps the write end out of the child; if the child held it, closing ours would
  // never give it an end of input. The copy made on descriptor 0 does not carry the flag and stays
  // open.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  devsim_ = Run({devsim, "--box-link", root_ + "/dosdevices/com7", "--modem-link", root_ + "/dosdevices/com10",
                 "--ring-interval", "1000"},
                pipeFds[0], log);
  ::close(pipeFds[0]);
  devsimInput_ = pipeFds[1];
  // orva needs the links to the pseudo-terminals before it looks for its ports.
  for (int i = 0; i < 100 && !fs::exists(root_ + "/dosdevices/com10"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The loop above waits up to 10 seconds. exists follows the link, so a link that leads nowhere
  // counts as missing.
  if (devsim_ <= 0 || !fs::exists(root_ + "/dosdevices/com10")) {
    LogError("demo: the simulated devices did not start (see %s)", log.c_str());
    return false;
  }
  // A demonstration fax is not one to print or mail.
  s->command.clear();
  s->key.clear();
  Log("demo: the simulated box and modem run in %s; a fax from 0312345678 will arrive in %s", root_.c_str(),
      s->received.c_str());
  return true;
}

// The hooks keep this and a reference to the inbox, so neither object may be moved or destroyed
// while they can run.
void Demo::Attach(Inbox& inbox, uint64_t nowMs) {
  inbox.SetDeadline(nowMs + kDemoLimitMs, "demo: no fax arrived within 4 minutes (see " + root_ + "/devsim.log)");
  inbox.onOnline = [this] {
    // Going on-line a second time must not place a second call.
    if (called_) return;
    called_ = true;
    Log("demo: the remote fax machine calls");
    const std::string line = "call R 0312345678 " + root_ + "/doc.tif\n";
    if (::write(devsimInput_, line.data(), line.size()) < 0) LogError("demo: orva-devsim does not listen");
  };
  inbox.onDelivered = [this, &inbox](const std::string& path) {
    // Later deliveries neither log again nor repeat the stop.
    if (arrived_) return;
    arrived_ = true;
    Log("demo: done; the fax is %s", path.c_str());
    inbox.Stop(0);
  };
}

}  // namespace inbox
