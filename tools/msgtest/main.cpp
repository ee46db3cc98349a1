// orva-msgtest: the host side of the host link, for tests, integrators and the demo.
//
// It publishes a window titled "WinMSGTest", prints every registered message it receives, assembles the
// WM_USER_KESTRAM characters into file names, sends WM_APP_* messages and waits for conditions, step by step,
// each wait bounded by a time limit. See README.md beside this file.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host_messages.h"
#include "hostside/host_side.h"
#include "platform/exit_requests.h"
#include "platform/host_transport.h"
#include "platform/loop.h"
#include "platform/process.h"
#include "platform/window.h"

namespace {

constexpr uint32_t kStepLine = plat::WM_APP + 1;  // a step read from standard input (heap string)
// Posted by the reader thread after its last line; it carries no data.
constexpr uint32_t kStdinEnd = plat::WM_APP + 2;
constexpr uint32_t kTick = 1;
// The tick drives time limits, sleeps and the check on the child when no message arrives, so these
// are noticed about 20 ms late at worst while the loop is idle.
constexpr uint32_t kTickMs = 20;

// Indexed by the --family number; entry 0 is also the default key in Options.
const char* const kFamilyKeys[] = {"HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO",
                                   "HKEY_CURRENT_USER\\SOFTWARE\\TELVIX\\QX-LINK"};

void Usage(std::FILE* out = stderr) {
  std::fputs(
      "usage: orva-msgtest [options] [step ...]\n"
      "options:\n"
      "  --title T        window title (default WinMSGTest)\n"
      "  --registry       write RecvPath, SendPath and WndHWND (this window) into the host key\n"
      "  --family N       host key of product family N: 0 (default) or 1\n"
      "  --key K          host key, e.g. HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO\n"
      "  --recv DIR       RecvPath for --registry (default ./recv/)\n"
      "  --send DIR       SendPath for --registry (default ./send/)\n"
      "  --host-handle H  WndHWND for --registry instead of this window (e.g. to test \"/b\")\n"
      "  --to HANDLE      the program's window (default: from WM_USER_START, else OrvHWND, else \"Orvane\")\n"
      "  --to-title T     the window titled T instead (another msgtest, say)\n"
      "  --timeout SEC    limit of each wait (default 10)\n"
      "  --run \"CMD ...\"  start the program once the window is up (split as Windows splits a command\n"
      "                   line: blanks separate, \"...\" groups; no shell)\n"
      "  --stdin          read steps from standard input after the arguments (default when no step is given)\n"
      "  --listen         keep printing after the last step until interrupted\n"
      "  --quiet-chars    do not print each WM_USER_KESTRAM character\n"
      "steps:\n"
      "  send NAME [W [L]]   post a message to the program (a bare WM_APP_* name works too; W or L 'self'\n"
      "                      is this window's handle)\n"
      "  wait NAME [W [L]]   wait for a received message not matched before\n"
      "  status W L          wait WM_USER_STATUS W L\n"
      "  names N             wait until N file names have been delivered\n"
      "  sleep MS            pause\n"
      "  exit [CODE]         wait for the --run program to end (with CODE, if given)\n"
      "  quit                end now\n"
      "exit status: 0 every step succeeded, 1 a step failed, timed out, was not understood (stdin) or its\n"
      "message was lost (no program window), 2 usage or setup error\n",
      out);
}

// A usage error: what was wrong, then the usage; exit status 2.
int Usage(const std::string& what) {
  std::fprintf(stderr, "orva-msgtest: %s\n", what.c_str());
  Usage();
  return 2;
}

// Any run of white space separates words and there is no quoting, so a word of a step cannot
// contain a blank.
std::vector<std::string> Split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Base 0 lets the prefix choose: "16" is 16, "0x10" is 16 and "010" is 8. The whole text must be a
// number; on failure *out is left alone.
bool ParseNumber(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') {
    // Handles above 0x7FFFFFFF as hex are fine too.
    errno = 0;
    // Reached by values above the signed 64-bit range: "0xFFFFFFFFFFFFFFFF" becomes -1. The minus
    // sign is refused below because strtoull would wrap a negative number instead of failing.
    unsigned long long u = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || text[0] == '-') return false;
    v = static_cast<long long>(u);
  }
  *out = v;
  return true;
}

// One message as it arrived. matched is set once a wait step has used it, so a single message
// cannot satisfy two waits.
struct Received {
  std::string name;
  int64_t w, l;
  bool matched = false;
};

// One parsed line. count is the number of names, the milliseconds or the exit status, depending on
// kind; hasCount tells a plain "exit" from "exit 0". args stay text because "self" has no value
// until the window exists.
struct Step {
  enum Kind { Send, Wait, Names, Sleep, Exit, Quit } kind;
  std::string text;  // as written, for the report
  std::string name;
  std::vector<std::string> args;
  int64_t count = 0;
  bool hasCount = false;
};

// The host window and the runner of the steps. Messages, timer ticks and lines from standard input
// arrive in WindowProc, which updates the state and calls Advance. The state has no lock: the
// stdin thread must post messages and not touch this object.
class MsgTest : public plat::Window {
 public:
  struct Options {
    std::string title = "WinMSGTest";
    bool writeRegistry = false;
    std::string key = kFamilyKeys[0];
    std::string recv, send;
    plat::HWND to = 0;
    std::string toTitle;
    plat::HWND hostHandle = 0;  // WndHWND written by --registry; 0: this window
    int timeoutSec = 10;
    std::string run;
    bool readStdin = false;
    bool listen = false;
    bool quietChars = false;
  };

  MsgTest(plat::PollLoop& loop, plat::HostTransport& transport, Options opt)
      : loop_(loop), transport_(transport), opt_(std::move(opt)) {}

  // Parses one line and queues it without running it. Blank lines and lines starting with '#'
  // succeed and queue nothing. On false the queue is unchanged and *error names the line.
  bool AddStep(const std::string& line, std::string* error) {
    auto words = Split(line);
    if (words.empty() || words[0][0] == '#') return true;
    Step s;
    s.text = line;
    const std::string& verb = words[0];
    auto args = [&](size_t from) { return std::vector<std::string>(words.begin() + from, words.end()); };
    if (verb == "send" && words.size() >= 2) {
      s.kind = Step::Send, s.name = words[1], s.args = args(2);
    } else if (verb.rfind("WM_", 0) == 0) {
      // The message name doubles as the verb: "WM_APP_EXIT 0 0" gives that name and the arguments
      // 0 and 0.
      s.kind = Step::Send, s.name = verb, s.args = args(1);
    } else if (verb == "wait" && words.size() >= 2) {
      s.kind = Step::Wait, s.name = words[1], s.args = args(2);
    } else if (verb == "status" && words.size() >= 1) {
      // Shorthand for a wait: "status 3 0" waits for WM_USER_STATUS with W 3 and L 0.
      s.kind = Step::Wait, s.name = "WM_USER_STATUS", s.args = args(1);
    } else if ((verb == "names" || verb == "sleep") && words.size() == 2 && ParseNumber(words[1], &s.count)) {
      s.kind = verb == "names" ? Step::Names : Step::Sleep;
    } else if (verb == "exit" && words.size() <= 2) {
      s.kind = Step::Exit;
      // Without a code any exit status will do. A code that is not a number is refused here, or it
      // would pass for a plain "exit".
      s.hasCount = words.size() == 2 && ParseNumber(words[1], &s.count);
      if (words.size() == 2 && !s.hasCount) return Bad(line, error);
    } else if (verb == "quit" && words.size() == 1) {
      s.kind = Step::Quit;
    } else {
      return Bad(line, error);
    }
    // A message carries just W and L, so a third argument cannot be meant.
    if (s.args.size() > 2) return Bad(line, error);
    // Checked at this point so that Value can later convert the arguments without handling errors.
    for (const auto& a : s.args) {
      int64_t v;
      if (a != "self" && !ParseNumber(a, &v)) return Bad(line, error);
    }
    steps_.push_back(std::move(s));
    return true;
  }

  // Window up, registry written, program started: then the steps run as messages arrive.
  bool Start() {
    plat::HWND h = plat::CreateWindowFor(this, loop_, opt_.title, true);
    if (!transport_.IsLive(h)) {  // a window of this process only: no other could reach it
      std::fprintf(stderr, "orva-msgtest: the window could not be published\n");
      return false;
    }
    // WindowProc records a message just when its number has a registered name, so the known names
    // are registered before the program is started.
    for (const char* name : host::kHostMessageNames) plat::RegisterWindowMessage(name);
    Print("window %08X \"%s\"", h, opt_.title.c_str());
    // The host key is written before the program starts, so that the program can find the values
    // when it comes up.
    if (opt_.writeRegistry && !WriteRegistry()) return false;
    if (!opt_.run.empty() && !Spawn()) return false;
    plat::SetTimer(h, kTick, kTickMs);
    // Steps that need not wait run at once instead of after the first tick.
    Advance();
    return true;
  }

  // Once the input is closed, an empty queue may end the run, which Advance checks.
  void StdinEnded() {
    stdinOpen_ = false;
    Advance();
  }
  void SetStdinOpen(bool open) { stdinOpen_ = open; }
  int result() const { return failed_ ? 1 : 0; }

  // Every branch ends in Advance, since whatever just arrived may be what the front step waits
  // for.
  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM w, plat::LPARAM l) override {
    if (msg == plat::WM_TIMER) {
      // Reaped before Advance so that an "exit" step sees the end of the program in the same tick.
      ReapChild();
      Advance();
    } else if (msg == kStepLine) {
      // Takes over the string that the reader thread allocated; the message carried its address in
      // L.
      std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(l));
      std::string error;
      if (!AddStep(*line, &error)) {
        Print("?? %s", error.c_str());
        failed_ = true;  // reported in the exit status; the other steps still run
      }
      Advance();
    } else if (msg == kStdinEnd) {
      StdinEnded();
    } else {
      std::string name = plat::RegisteredMessageName(msg);
      if (!name.empty()) OnReceived(name, static_cast<int64_t>(w), l);
      Advance();
    }
    return 0;
  }
  // A step line that is discarded instead of handled still owns its string, which would leak here.
  void DiscardMessage(uint32_t msg, plat::WPARAM, plat::LPARAM l) override {
    if (msg == kStepLine) delete reinterpret_cast<std::string*>(l);
  }

  // Called by main after the loop has returned. Reaping first means that a program which has
  // already ended is reported with its exit status and not as terminated.
  void Stop() {
    ReapChild();
    if (child_.Running()) {
      Print("program %u still running: terminated", child_.Id());
      child_.Stop(3000);
    }
    plat::DestroyWindow(hwnd());
  }

 private:
  static bool Bad(const std::string& line, std::string* error) {
    *error = "not a step: " + line;
    return false;
  }

  // The format is argument 2 because the hidden this counts as argument 1. Each line is flushed so
  // that a reader on a pipe sees it when it happens.
  void Print(const char* format, ...) __attribute__((format(gnu_printf, 2, 3))) {
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::putchar('\n');
    std::fflush(stdout);
  }

  // Publishes the two folders and the window handle under the host key. Folders given as options
  // are written exactly as given.
  bool WriteRegistry() {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    const auto folder = [&](const char* name) {
      // Appending the empty name adds the trailing separator: in /tmp the result is "/tmp/recv/".
      // If the current folder cannot be read, it is "./recv/".
      const std::u8string utf8 = ((ec ? std::filesystem::path(".") : here) / name / "").u8string();
      return std::string(utf8.begin(), utf8.end());
    };
    std::string recv = opt_.recv.empty() ? folder("recv") : opt_.recv;
    std::string send = opt_.send.empty() ? folder("send") : opt_.send;
    const plat::HWND published = opt_.hostHandle ? opt_.hostHandle : hwnd();
    std::string error;
    if (!hostside::WriteHostValues(opt_.key, recv, send, published, &error)) {
      std::fprintf(stderr, "orva-msgtest: %s\n", error.c_str());
      return false;
    }
    Print("registry %s RecvPath=%s SendPath=%s WndHWND=%08X", opt_.key.c_str(), recv.c_str(), send.c_str(),
          published);
    return true;
  }

  // The first word of the command is the program and the rest are its arguments. A failure here
  // makes Start fail, and main then returns 2.
  bool Spawn() {
    std::vector<std::string> args = plat::SplitCommandLine(opt_.run);
    if (args.empty()) return false;
    const std::string program = args.front();
    args.erase(args.begin());
    const int rc = child_.Start(program, args);
    if (rc != 0) {
      std::fprintf(stderr, "orva-msgtest: cannot start %s: %s\n", program.c_str(), plat::ProcessErrorText(rc).c_str());
      return false;
    }
    Print("program started: pid %u: %s", child_.Id(), opt_.run.c_str());
    return true;
  }

  // Keeps the exit status in childExit_ and childEnded_, because the "exit" step that asks for it
  // may come to the front much later.
  void ReapChild() {
    if (!child_.Ended(&childExit_)) return;
    Print("program exited: %d", childExit_);
    childEnded_ = true;
  }

  // Prints a message, feeds file name characters to the assembler and stores the message for the
  // wait steps.
  void OnReceived(const std::string& name, int64_t w, int64_t l) {
    const bool kestram = name == "WM_USER_KESTRAM";
    // L holds the program's window. Target uses it for later sends, and a newer WM_USER_START
    // replaces it.
    if (name == "WM_USER_START" && l != 0) startHandle_ = static_cast<plat::HWND>(l);
    // --quiet-chars silences just the printing of messages with W 1; they are still assembled and
    // stored below.
    if (!(kestram && w == 1 && opt_.quietChars)) {
      if (name == "WM_USER_START" || name == "WM_USER_vxHWND") {
        Print("<- %s (%lld, %lld) [%08X]", name.c_str(), static_cast<long long>(w), static_cast<long long>(l),
              static_cast<unsigned>(name == "WM_USER_START" ? l : w));
      } else {
        Print("<- %s (%lld, %lld)", name.c_str(), static_cast<long long>(w), static_cast<long long>(l));
      }
    }
    if (kestram) {
      // Feed yields a value when a file name is complete; other messages give nothing to count.
      if (auto delivered = assembler_.Feed(w, l)) {
        ++names_;
        Print("== name %d %s", delivered->kind, delivered->utf8.c_str());
      }
    }
    // Kept for the whole run, so a wait can match a message that came before the step was reached.
    received_.push_back({name, w, l});
  }

  int64_t Value(const std::string& a) {
    if (a == "self") return hwnd();
    int64_t v = 0;
    ParseNumber(a, &v);
    return v;
  }

  // Asked again for each send, so a window that appears later is found. The order is --to,
  // --to-title, the last WM_USER_START, the handle in the host key and finally the title "Orvane".
  // With --to-title there is no fallback to the later ones.
  plat::HWND Target() {
    if (opt_.to) return opt_.to;
    if (!opt_.toTitle.empty()) return plat::FindWindow(opt_.toTitle);
    if (startHandle_) return startHandle_;
    if (plat::HWND published = hostside::ReadProgramWindow(opt_.key)) return published;
    return plat::FindWindow("Orvane");
  }

  // Arguments left out match anything. The others are compared in their low 32 bits, so
  // "0xFFFFFFFF" (4294967295) matches a received -1: both become -1 as int32_t.
  bool Matches(const Step& s, const Received& r) {
    if (r.matched || r.name != s.name) return false;
    if (s.args.size() >= 1 && static_cast<int32_t>(Value(s.args[0])) != static_cast<int32_t>(r.w)) return false;
    if (s.args.size() >= 2 && static_cast<int32_t>(Value(s.args[1])) != static_cast<int32_t>(r.l)) return false;
    return true;
  }

  // Runs the steps that can run now; stops at the first that has to wait.
  void Advance() {
    if (finished_) return;
    const uint64_t now = loop_.NowMs();
    while (!steps_.empty()) {
      Step& s = steps_.front();
      // The clock starts when a step reaches the front, not when it was queued. At now = 1000,
      // "sleep 250" gets the deadline 1250, and a wait with the default 10 seconds gets 11000.
      if (!started_) {
        started_ = true;
        deadline_ = now + (s.kind == Step::Sleep ? static_cast<uint64_t>(s.count) : opt_.timeoutSec * 1000ull);
      }
      bool done = false;
      switch (s.kind) {
        case Step::Send: {
          uint32_t id = plat::FindRegisteredMessage(s.name);
          // A name not registered yet is registered here, so a step can send names outside the
          // known list.
          if (id == 0) id = plat::RegisterWindowMessage(s.name);
          int64_t w = s.args.size() >= 1 ? Value(s.args[0]) : 0;
          int64_t l = s.args.size() >= 2 ? Value(s.args[1]) : 0;
          plat::HWND to = Target();
          bool ok = to != 0 && plat::PostMessage(to, id, static_cast<plat::WPARAM>(w), l);
          Print("-> %s (%lld, %lld) to %08X%s", s.name.c_str(), static_cast<long long>(w), static_cast<long long>(l),
                to, ok ? "" : " (lost: no such window)");
          if (!ok) failed_ = true;  // reported in the exit status; the other steps still run
          done = true;
          break;
        }
        case Step::Wait:
          // Takes the oldest unused match. Two equal waits therefore need two messages, while
          // waits for different names may be met in either order of arrival.
          for (auto& r : received_) {
            if (Matches(s, r)) {
              r.matched = true;
              done = true;
              break;
            }
          }
          break;
        case Step::Names:
          // names_ counts from the start of the run, not from this step: after "names 2", "names
          // 3" needs one more.
          done = names_ >= s.count;
          break;
        case Step::Sleep:
          done = now >= deadline_;
          break;
        case Step::Exit:
          // Three outcomes: the program has ended and its status is compared if a code was given
          // ("exit 0" fails on status 3); it was not started, which fails at once; or it still
          // runs, and the step waits until its deadline.
          if (childEnded_) {
            done = true;
            if (s.hasCount && childExit_ != s.count) {
              Print("FAILED %s: exit status %d", s.text.c_str(), childExit_);
              return Finish(true);
            }
          } else if (!child_.Running()) {
            Print("FAILED %s: no program was started", s.text.c_str());
            return Finish(true);
          }
          break;
        case Step::Quit:
          // Ends with the failures so far; steps still in the queue are dropped.
          return Finish(failed_);
      }
      if (!done) {
        // A sleep is exempt because reaching its deadline is its success.
        if (s.kind != Step::Sleep && now >= deadline_) {
          Print("TIMEOUT %s (%d s)", s.text.c_str(), opt_.timeoutSec);
          return Finish(true);
        }
        return;
      }
      // A send has already printed its own line, and a sleep has nothing to report.
      if (s.kind != Step::Send && s.kind != Step::Sleep) Print("ok %s", s.text.c_str());
      steps_.pop_front();
      // Makes the next step take a fresh deadline.
      started_ = false;
    }
    // With standard input open or --listen the run stays alive on an empty queue, and steps that
    // arrive later still run.
    if (!stdinOpen_ && !opt_.listen) Finish(failed_);
  }

  // Sets the final result. Callers pass true or failed_ itself, so an earlier failure is not lost.
  // finished_ turns later Advance calls into no-ops while the loop winds down.
  void Finish(bool failed) {
    failed_ = failed;
    finished_ = true;
    loop_.Quit(failed ? 1 : 0);
  }

  plat::PollLoop& loop_;
  plat::HostTransport& transport_;
  Options opt_;
  std::deque<Step> steps_;
  // Tells whether deadline_ already belongs to the step at the front of the queue.
  bool started_ = false;
  uint64_t deadline_ = 0;
  std::vector<Received> received_;
  hostside::NameAssembler assembler_;
  int64_t names_ = 0;
  plat::HWND startHandle_ = 0;
  plat::ChildProcess child_;
  bool childEnded_ = false;
  int childExit_ = -1;
  bool stdinOpen_ = false;
  bool failed_ = false;
  bool finished_ = false;
};

// Set by the exit request callback and read by main after the loop, to tell an interruption from a
// normal end.
std::atomic<bool> g_interrupted{false};

}  // namespace

int main(int argc, char** argv) {
  plat::ExitRequests exitRequests;  // before any thread: it decides how they see the exit signals
  MsgTest::Options opt;
  std::vector<std::string> stepArgs;
  bool stdinRequested = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i past the value, so the loop does not read it as an option or a step. The next word
    // is taken even if it begins with "--".
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    // The options that take a value; a missing one is a usage error of its own.
    static const char* const kWithValue[] = {"--title", "--family", "--key",         "--recv",    "--send",
                                             "--to",    "--to-title", "--host-handle", "--timeout", "--run"};
    bool takesValue = false;
    for (const char* o : kWithValue) takesValue = takesValue || a == o;
    if (takesValue && !value(&v)) return Usage(a + " needs a value");
    int64_t h = 0;
    if (a == "--title") {
      opt.title = v;
    } else if (a == "--registry") {
      opt.writeRegistry = true;
    } else if (a == "--family") {
      if (v != "0" && v != "1") return Usage("--family takes 0 or 1, not " + v);
      // The comparison gives index 0 or 1. --family and --key set the same field, so the later one
      // on the command line wins.
      opt.key = kFamilyKeys[v == "1"];
    } else if (a == "--key") {
      opt.key = v;
    } else if (a == "--recv") {
      opt.recv = v;
    } else if (a == "--send") {
      opt.send = v;
    } else if (a == "--to") {
      // Zero is refused because Target reads 0 as "not given"; the upper bound keeps the cast to a
      // handle from cutting off bits.
      if (!ParseNumber(v, &h) || h <= 0 || h > 0xFFFFFFFFll) return Usage("--to takes a window handle, not " + v);
      opt.to = static_cast<plat::HWND>(h);
    } else if (a == "--to-title") {
      opt.toTitle = v;
    } else if (a == "--host-handle") {
      // Unlike --to, zero is allowed: WriteRegistry then publishes this window.
      if (!ParseNumber(v, &h) || h < 0 || h > 0xFFFFFFFFll)
        return Usage("--host-handle takes a window handle, not " + v);
      opt.hostHandle = static_cast<plat::HWND>(h);
    } else if (a == "--timeout") {
      // atoi gives 0 for text that is not a number, which the check below refuses.
      opt.timeoutSec = std::atoi(v.c_str());
      if (opt.timeoutSec <= 0) return Usage("--timeout takes a number of seconds above 0, not " + v);
    } else if (a == "--run") {
      opt.run = v;
    } else if (a == "--stdin") {
      stdinRequested = true;
    } else if (a == "--listen") {
      opt.listen = true;
    } else if (a == "--quiet-chars") {
      opt.quietChars = true;
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("orva-msgtest %s\n", ORVA_VERSION);
      return 0;
    } else if (a.rfind("--", 0) == 0) {
      return Usage("unknown option " + a);
    } else {
      stepArgs.push_back(a);
    }
  }
  // Each argument is one step; words of an unquoted step continue it ("send WM_APP_EXIT 0 0" as four words).
  std::vector<std::string> steps;
  auto isVerb = [](const std::string& w) {
    return w == "send" || w == "wait" || w == "status" || w == "names" || w == "sleep" || w == "exit" ||
           w == "quit";
  };
  for (const auto& a : stepArgs) {
    int64_t number;
    // An argument with a blank in it is a whole step. Otherwise a number or "self" continues the
    // step before it, and so does the name right after a lone "send" or "wait". The words send,
    // WM_APP_EXIT, 0, 0 thus become one step, while a WM_ name after them starts the next.
    bool continues = !steps.empty() && a.find(' ') == std::string::npos &&
                     (ParseNumber(a, &number) || a == "self" || steps.back() == "send" || steps.back() == "wait");
    // A verb starts a new step even right after "send" or "wait".
    if (continues && !isVerb(a)) {
      steps.back() += " " + a;
    } else {
      steps.push_back(a);
    }
  }
  opt.readStdin = stdinRequested || steps.empty();

  auto transport = plat::HostTransport::Open();
  if (!transport) {
    std::fprintf(stderr, "orva-msgtest: no usable runtime folder for the host link\n");
    return 2;
  }
  // Set before the window is created, because Start checks that the window is live on this
  // transport. The transport stays owned here until the process ends.
  plat::SetRemoteTransport(transport.get());
  transport->SetDiagnostic([](const std::string& t) { std::printf("!! %s\n", t.c_str()); std::fflush(stdout); });

  plat::PollLoop loop;
  MsgTest app(loop, *transport, opt);
  for (const auto& s : steps) {
    std::string error;
    // A bad step on the command line stops everything before a window or program exists. One from
    // standard input just marks the run as failed.
    if (!app.AddStep(s, &error)) {
      std::fprintf(stderr, "orva-msgtest: %s\n", error.c_str());
      return 2;
    }
  }
  // Must come before Start: its first Advance would end the run on an empty queue if the input
  // still counted as closed.
  app.SetStdinOpen(opt.readStdin);
  if (!app.Start()) return 2;

  exitRequests.Start([&loop] {
    g_interrupted = true;
    loop.Quit(1);
  });

  if (opt.readStdin) {
    // The detached thread gets a copy of the handle and no reference to app, so the two share
    // nothing but posted messages.
    plat::HWND target = app.hwnd();
    std::thread([target] {
      char buf[4096];
      while (std::fgets(buf, sizeof buf, stdin)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        auto* p = new std::string(line);
        // A successful post hands the string to the window. After a failed one it is still owned
        // here, and there is no window left to read for.
        if (!plat::PostMessage(target, kStepLine, 0, reinterpret_cast<plat::LPARAM>(p))) {
          delete p;
          return;
        }
      }
      plat::PostMessage(target, kStdinEnd, 0, 0);
    }).detach();
  }

  int rc = loop.Run();
  exitRequests.Stop();
  // An interruption quits the loop with 1, but the exit status should tell how the steps went:
  // stopping a --listen run without failures gives 0.
  if (g_interrupted) rc = app.result();
  // _Exit runs no destructors, so the program and the window are dealt with explicitly, and the
  // output is flushed by hand.
  app.Stop();
  std::fflush(stdout);
  // The stdin reader may still block in fgets: leave without unwinding it.
  std::_Exit(rc);
}
