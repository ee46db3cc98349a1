// Port channels: open, close, write and the receive events, on in-memory devices and on real pseudo-terminals
// reached through the COM mapping.
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "devices/devices.h"
#include "port_fixture.h"

namespace {

using orva_test::PortFixture;

class Ports : public PortFixture {};

TEST_F(Ports, OpenTracesAndShowsThePortState) {
  EXPECT_TRUE(dlg().ports().OpenPort(0));
  EXPECT_TRUE(Traced("[装置]ポートオープン:1"));
  EXPECT_TRUE(Traced("[装置]ポートオープン:1(\\\\.\\COM3)"));
  EXPECT_TRUE(Traced("[装置]ポートオープン成功:1"));
  EXPECT_EQ(ControlText(1032), "OPEN CLOSE");
  EXPECT_TRUE(mem.IsOpen(kBoxCom));
  EXPECT_EQ(st().g_boxPortOpen.load(), 1);
  EXPECT_EQ(mem.BaudRate(kBoxCom), 9600u);
}

TEST_F(Ports, ReopenClosesFirstSoOnlyOneReaderFeedsTheFramer) {
  ASSERT_TRUE(dlg().ports().OpenPort(1));
  ASSERT_TRUE(dlg().ports().OpenPort(1));
  EXPECT_TRUE(Traced("[モデム]ポートオープンすでにオープンされています。:2"));
  EXPECT_TRUE(Traced("[モデム]ポートクローズ成功:2"));
  orva_test::Recorder events(loop());
  st().g_mainWnd = events.hwnd();
  ASSERT_TRUE(mem.Inject(kModemCom, "\r\nOK\r\n"));
  loop().ServeReady();
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].code, 200);
  EXPECT_EQ(events.events[0].text, "OK");
}

// Bytes of a line, a frame or a page cut off by the close must not reach the first answer after the reopen.
TEST_F(Ports, ReopenStartsTheFramersAfresh) {
  orva_test::Recorder events(loop());
  st().g_mainWnd = events.hwnd();
  ASSERT_TRUE(dlg().ports().OpenPort(1));
  ASSERT_TRUE(dlg().ports().OpenPort(0));
  dlg().ports().ArmReceiveMode(serial::ArmedMode::PageData);
  ASSERT_TRUE(mem.Inject(kModemCom, "\r\nCONNECT\r\n\x3f"));
  ASSERT_TRUE(mem.Inject(kBoxCom, "\x02R00:1"));
  loop().ServeReady();
  ASSERT_EQ(st().g_pageDataActive.load(), 1);
  dlg().ports().ClosePort(1);
  dlg().ports().ClosePort(0);
  events.events.clear();
  ASSERT_TRUE(dlg().ports().OpenPort(1));
  ASSERT_TRUE(dlg().ports().OpenPort(0));
  EXPECT_EQ(st().g_pageDataActive.load(), 0);
  ASSERT_TRUE(mem.Inject(kModemCom, "AT\r\nOK\r\n"));
  ASSERT_TRUE(mem.Inject(kBoxCom, "\xFF\x02R00:0\xFF"));
  loop().ServeReady();
  ASSERT_EQ(events.events.size(), 3u);
  EXPECT_EQ(events.events[0].text, "AT");
  EXPECT_EQ(events.events[1].text, "OK");
  EXPECT_EQ(events.events[2].text, "\x02R00:0\xFF");
}

TEST_F(Ports, FailuresLeaveThePortClosed) {
  mem.FailOpen(kBoxCom, 2);
  EXPECT_FALSE(dlg().ports().OpenPort(0));
  EXPECT_TRUE(Traced("[装置]ポートオープン失敗:1 CreateFile Failed Err:2"));
  EXPECT_EQ(ControlText(1032), "") << "a failed device open leaves the port text alone";

  mem.RefuseSettings(kModemCom, true);
  EXPECT_FALSE(dlg().ports().OpenPort(1));
  EXPECT_TRUE(Traced("[モデム]ポートオープン失敗:2 Setup Failed Err:22"));
  EXPECT_FALSE(mem.IsOpen(kModemCom));
  EXPECT_FALSE(dlg().ports().IsOpen(1));
  EXPECT_EQ(ControlText(1032), "CLOSE CLOSE");
  EXPECT_FALSE(dlg().ports().WritePort("AT\r", 3, 1)) << "a closed port takes no bytes";
}

// The completion events are made before the device: their failure is traced without the device's name, and
// leaves the port and its state text alone.
TEST_F(Ports, AnEventThatCannotBeMadeFailsTheOpenBeforeTheDevice) {
  const struct {
    plat::OpenStep step;
    const char* line;
  } cases[] = {{plat::OpenStep::ReadEvent, "[装置]ポートオープン失敗:1 CreateEvent Failed Read Err:8"},
               {plat::OpenStep::WriteEvent, "[装置]ポートオープン失敗:1 CreateEvent Failed Write Err:8"}};
  for (const auto& c : cases) {
    ClearLines();
    plat::FailNextOpenEvent(c.step);
    EXPECT_FALSE(dlg().ports().OpenPort(0));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"[装置]ポートオープン:1", c.line}));
    EXPECT_FALSE(mem.IsOpen(kBoxCom));
    EXPECT_FALSE(dlg().ports().IsOpen(0));
    EXPECT_EQ(ControlText(1032), "");
  }
  EXPECT_TRUE(dlg().ports().OpenPort(0)) << "only the one open fails";
}

TEST_F(Ports, CloseOfAClosedPortOnlyTraces) {
  dlg().ports().ClosePort(1);
  EXPECT_TRUE(Traced("[モデム]ポートクローズ:2"));
  EXPECT_TRUE(Traced("[モデム]ポートクローズすでに閉じられています。:2"));
  EXPECT_EQ(ControlText(1032), "CLOSE CLOSE");
}

TEST_F(Ports, DeviceFailureIsTracedTheBoxPortClosesTheModemPortStaysOpenUntilClosed) {
  ASSERT_TRUE(dlg().ports().OpenPort(0));
  ASSERT_TRUE(dlg().ports().OpenPort(1));
  ASSERT_TRUE(mem.Fail(kBoxCom, 5));
  EXPECT_TRUE(Traced("***シリアルポート異常発生***　WaitCommEvent[0] RC:0 Error:5"));
  EXPECT_TRUE(Traced("[装置]ポートクローズ成功:1"));
  EXPECT_FALSE(dlg().ports().IsOpen(0));
  EXPECT_FALSE(mem.IsOpen(kBoxCom));
  EXPECT_TRUE(dlg().ports().OpenPort(0));

  ASSERT_TRUE(mem.Fail(kModemCom, 5));
  EXPECT_TRUE(Traced("***モデム異常発生*** WaitCommEvent[1] RC:0 Error:5"));
  EXPECT_TRUE(dlg().ports().IsOpen(1));
  dlg().ports().ClosePort(1);
  EXPECT_FALSE(mem.IsOpen(kModemCom));
  EXPECT_TRUE(dlg().ports().OpenPort(1));
}

// The box of a reader that could not make its wait event: shown on the user-interface thread, the port open
// without a reader until it is closed; the next open has its reader again.
bool ShowsNoWaitEventBox(ui::HeadlessUi& u) {
  for (const auto& b : u.Boxes())
    if (b.text == "ｵｰﾊﾞｰﾗｯﾌﾟ用CreateEvent失敗!" && b.caption == "通信ｴﾗｰ!" && b.style == (plat::MB_OK | plat::MB_ICONWARNING))
      return true;
  return false;
}

TEST_F(Ports, AReaderWithoutItsWaitEventShowsTheBoxAndReadsNothing) {
  plat::FailNextReaderWaitEvent();
  ASSERT_TRUE(dlg().ports().OpenPort(0));
  EXPECT_FALSE(ShowsNoWaitEventBox(ui())) << "shown by the loop, not the reader";
  loop().ServeReady();
  EXPECT_TRUE(ShowsNoWaitEventBox(ui()));
  EXPECT_TRUE(Traced("[装置]ポートオープン成功:1"));
  EXPECT_EQ(CountTraced("***シリアルポート異常発生***　WaitCommEvent[0] RC:0 Error:0"), 0);
  EXPECT_TRUE(dlg().ports().IsOpen(0));
  EXPECT_FALSE(mem.Inject(kBoxCom, "\x06"));  // no reader takes it
  dlg().ports().ClosePort(0);
  ASSERT_TRUE(dlg().ports().OpenPort(0));
  EXPECT_TRUE(mem.Inject(kBoxCom, "\x06"));
  EXPECT_EQ(ui().Boxes().size(), 1u);
}

TEST_F(Ports, PayloadsOfAGoneWindowAreFreed) {
  ASSERT_TRUE(dlg().ports().OpenPort(1));
  loop().ServeReady();
  const long before = core::Payload::live.load();
  st().g_mainWnd = 0x7FFFFFF0;  // no such window: every post fails and must free its copy
  ASSERT_TRUE(mem.Inject(kModemCom, "\r\nOK\r\n\xFF\x03\x01\x10\x03"));
  EXPECT_EQ(core::Payload::live.load(), before);
  // The same bytes to the live window: the payloads wait until the window takes them.
  st().g_mainWnd = dlg().hwnd();
  ASSERT_TRUE(mem.Inject(kModemCom, "\r\nOK\r\n\xFF\x03\x01\x10\x03"));
  EXPECT_GT(core::Payload::live.load(), before);
  loop().ServeReady();
  EXPECT_EQ(core::Payload::live.load(), before);
}

// ---------------------------------------------------------------- real pseudo-terminals

#ifndef _WIN32  // Windows: tests/win/serial_win_test.cpp on a COM port that Wine maps to one

struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    int s = -1;
    char name[256];
    if (::openpty(&master, &s, name, nullptr, nullptr) == 0) {
      slave = name;
      ::close(s);  // the program opens it through the COM mapping
    }
  }
  ~Pty() { Hangup(); }
  void Hangup() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  void Write(const std::string& b) { ASSERT_EQ(::write(master, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  std::string ReadFor(size_t n, int ms = 2000) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      char b[256];
      ssize_t r = ::read(master, b, sizeof b);
      if (r > 0) {
        out.append(b, static_cast<size_t>(r));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return out;
  }
};

class PtyPorts : public PortFixture {
 protected:
  void SetUp() override {
    PortFixture::SetUp();
    serial::SetDeviceFactory(nullptr);  // the termios devices
    ASSERT_FALSE(pty.slave.empty());
    std::filesystem::create_symlink(pty.slave, env().dosDevices + "/com7");
    dlg().cfg().faxPort = 7;
    recorder = std::make_unique<orva_test::Recorder>(loop());
    st().g_mainWnd = recorder->hwnd();
  }
  void TearDown() override {
    dlg().ports().ClosePort(1);  // no reader may post into the recorder while it goes
    recorder.reset();
    PortFixture::TearDown();
  }
  bool WaitEvents(size_t n) {
    return loop().WaitExternal([&] {
      std::lock_guard lock(recorder->mu);
      return recorder->events.size() >= n;
    }, 3000);
  }
  // The first trace line that contains part.
  bool TracedPart(const std::string& part, std::string* line = nullptr) {
    for (const auto& l : Lines()) {
      if (l.find(part) == std::string::npos) continue;
      if (line) *line = l;
      return true;
    }
    return false;
  }
  Pty pty;
  std::unique_ptr<orva_test::Recorder> recorder;
};

TEST_F(PtyPorts, ComMappingFollowsTheSymlinkElseTtyS) {
  EXPECT_EQ(serial::ComDevicePath(7), env().dosDevices + "/com7");
  EXPECT_EQ(serial::ComDevicePath(12), "/dev/ttyS11");
}

TEST_F(PtyPorts, ExchangesBytesClosesReopensAndSurvivesHangUp) {
  ASSERT_TRUE(dlg().ports().OpenPort(1));
  EXPECT_TRUE(Traced("[モデム]ポートオープン:2(\\\\.\\COM7)"));

  // Program to device.
  ASSERT_TRUE(dlg().ports().WritePort("ATZ\r", 4, 1));
  EXPECT_EQ(pty.ReadFor(4), "ATZ\r");
  // Device to program through the reader thread and the framer, the line split across writes.
  pty.Write("\r\nO");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pty.Write("K\r\n\xFF\x03\x10\x10\x10\x03");
  ASSERT_TRUE(WaitEvents(2)) << [&] {
    std::string all;
    for (auto& e : recorder->events) all += std::to_string(e.code) + ":" + e.text + "|";
    for (auto& l : Lines()) all += l + "\n";
    return all;
  }();
  {
    std::lock_guard lock(recorder->mu);
    auto& ev = recorder->events;
    EXPECT_EQ(ev[0].code, 200);
    EXPECT_EQ(ev[0].text, "OK");
    EXPECT_EQ(ev[1].code, 201);
    EXPECT_EQ(ev[1].text, "\xFF\x03\x10\x10\x03");
  }

  // A second open of the same COM while it is held is refused (exclusive).
  std::string path;
  int err = 0;
  plat::OpenStep step = plat::OpenStep::Device;
  EXPECT_EQ(serial::CurrentDeviceFactory().Open(7, path, err, step), nullptr);
  EXPECT_EQ(err, EBUSY);

  dlg().ports().ClosePort(1);
  EXPECT_FALSE(dlg().ports().IsOpen(1));
  ASSERT_TRUE(dlg().ports().OpenPort(1)) << "reopen after close";
  pty.Write("\r\nRING\r\n");
  ASSERT_TRUE(WaitEvents(3));

  // The far end goes away: the reader reports the failure, the program keeps running and closes cleanly.
  pty.Hangup();
  ASSERT_TRUE(loop().WaitExternal([&] { return Traced("***モデム異常発生*** WaitCommEvent[1] RC:0 Error:5"); }, 3000));
  EXPECT_TRUE(dlg().ports().IsOpen(1));
  EXPECT_FALSE(dlg().ports().WritePort("AT\r", 3, 1));
  dlg().ports().ClosePort(1);
  EXPECT_TRUE(Traced("[モデム]ポートクローズ成功:2"));
}

TEST_F(PtyPorts, AReaderWithoutItsWaitEventShowsTheBoxFromItsThread) {
  plat::FailNextReaderWaitEvent();
  ASSERT_TRUE(dlg().ports().OpenPort(1));
  ASSERT_TRUE(loop().WaitExternal([&] { return ShowsNoWaitEventBox(ui()); }, 3000));
  pty.Write("\r\nOK\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  loop().ServeReady();
  {
    std::lock_guard lock(recorder->mu);
    EXPECT_TRUE(recorder->events.empty());
  }
  dlg().ports().ClosePort(1);
  ASSERT_TRUE(dlg().ports().OpenPort(1));
  pty.Write("\r\nOK\r\n");
  EXPECT_TRUE(WaitEvents(1));
}

// ---- UUCP lock files in the lock folder, and what a user is told of a port that is someone else's

std::string LockFileOf(const std::string& lockDir, const std::string& slave) {
  std::string name = slave.substr(5);  // below /dev
  std::replace(name.begin(), name.end(), '/', '_');
  return lockDir + "/LCK.." + name;
}

void WriteLock(const std::string& file, int pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", pid);
  orva_test::WriteFileBytes(file, text);
}

int DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<int>(child);
}

TEST_F(PtyPorts, ALockFileIsWrittenWhileOpenAStaleOneRemovedALiveOneHonoured) {
  const std::string lock = LockFileOf(env().lockDir, pty.slave);
  ASSERT_EQ(lock.find("LCK..pts_"), env().lockDir.size() + 1);
  ASSERT_TRUE(dlg().ports().OpenPort(1));
  char mine[16];
  std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(::getpid()));
  EXPECT_EQ(orva_test::ReadFileBytes(lock), mine);
  dlg().ports().ClosePort(1);
  EXPECT_FALSE(std::filesystem::exists(lock));

  const int dead = DeadPid();
  WriteLock(lock, dead);
  ASSERT_TRUE(dlg().ports().OpenPort(1));
  EXPECT_TRUE(Traced("[モデム] stale lock " + lock + " of process " + std::to_string(dead) + " removed"));
  EXPECT_EQ(orva_test::ReadFileBytes(lock), mine);
  dlg().ports().ClosePort(1);

  // Another program's lock: the Part's line, then one that names the node, the holder and the remedy; and no
  // device control, since switching the box cannot free the modem.
  const int holder = static_cast<int>(::getppid());
  WriteLock(lock, holder);
  EXPECT_FALSE(dlg().ports().OpenPort(1));
  EXPECT_TRUE(Traced("[モデム]ポートオープン失敗:2 CreateFile Failed Err:16"));
  std::string line;
  ASSERT_TRUE(TracedPart("[モデム] COM7 " + pty.slave + ": in use: process " + std::to_string(holder), &line));
  EXPECT_NE(line.find("holds its lock " + lock + "; end that program"), std::string::npos) << line;
  EXPECT_TRUE(dlg().ports().OpenRefused(1));
  dlg().cfg().deviceCheck = 1;
  st().g_osBits = 3;
  dlg().devices().FailedInitHandOver();
  EXPECT_TRUE(TracedPart("DeviceControl not run: a port is in use"));
  EXPECT_FALSE(TracedPart("DeviceControl Start"));
  EXPECT_TRUE(std::filesystem::exists(lock)) << "someone else's lock stays";
  std::filesystem::remove(lock);

  // Held with flock by another program, without a lock file: in use, holder unknown.
  const int other = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_FALSE(dlg().ports().OpenPort(1));
  EXPECT_TRUE(TracedPart("[モデム] COM7 " + pty.slave + ": in use: another program has it open for itself; end that "
                         "program or let it use another device"));
  EXPECT_TRUE(dlg().ports().OpenRefused(1));
  EXPECT_FALSE(std::filesystem::exists(lock)) << "the refused open leaves no lock of its own";
  ::close(other);

  // A lock folder this program cannot write: the port opens all the same, and the trace says so.
  ::setenv("ORVA_LOCK_DIR", (env().root + "/no-such-folder").c_str(), 1);
  EXPECT_TRUE(dlg().ports().OpenPort(1));
  EXPECT_TRUE(TracedPart("[モデム] lock folder " + env().root + "/no-such-folder not writable ("));
  ::setenv("ORVA_LOCK_DIR", env().lockDir.c_str(), 1);
}

// As a user who may not open the node (under root, a child that has dropped to nobody): the advice names the
// node, the group that owns it, the user and the command that mends it.
TEST_F(PtyPorts, AForbiddenNodeIsExplainedWithItsGroupAndTheUser) {
  const bool root = ::geteuid() == 0;
  if (!root) {
    ASSERT_EQ(::chmod(pty.slave.c_str(), 0), 0);  // not even its owner may open it
  }
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    const gid_t nobody = 65534;
    if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                 ::setresuid(nobody, nobody, nobody) != 0))
      ::_exit(3);
    std::string path;
    int err = 0;
    plat::OpenStep step = plat::OpenStep::Device;
    auto dev = serial::CurrentDeviceFactory().Open(7, path, err, step);
    const std::string text = std::to_string(err) + " " + std::to_string(plat::OpenRefused(err)) + " " +
                             plat::OpenFailureAdvice(err, plat::LastOpenDetail());
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(dev ? 1 : 0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << text;
  struct stat node {};
  ASSERT_EQ(::stat(pty.slave.c_str(), &node), 0);
  const group* owner = ::getgrgid(node.st_gid);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(text.rfind("13 1 " + pty.slave + ": permission denied: ", 0), 0u) << text;
  EXPECT_NE(text.find(std::string("group ") + owner->gr_name), std::string::npos) << text;
  if (root) {
    EXPECT_NE(text.find("user nobody is not in it; add the user to it (sudo usermod -aG " + std::string(owner->gr_name) +
                        " nobody) and log in again"), std::string::npos) << text;
  }
}

TEST_F(PtyPorts, AMissingDeviceFailsClearlyAndASpeedOutsideItsValuesOpensAtTheDefault) {
  std::filesystem::create_symlink(env().dosDevices + "/nothing", env().dosDevices + "/com8");
  dlg().cfg().faxPort = 8;
  EXPECT_FALSE(dlg().ports().OpenPort(1));
  EXPECT_TRUE(Traced("[モデム]ポートオープン失敗:2 CreateFile Failed Err:2"));

  const auto speed = [&] {
    termios t {};
    return ::tcgetattr(pty.master, &t) == 0 ? ::cfgetospeed(&t) : B0;
  };
  dlg().cfg().faxPort = 7;
  for (const auto& [stored, used] : {std::pair{12345, B9600}, std::pair{115200, B115200}}) {
    dlg().cfg().faxBaudrate = stored;
    ASSERT_TRUE(dlg().ports().OpenPort(1)) << stored;
    EXPECT_EQ(speed(), used) << stored;
    dlg().ports().ClosePort(1);
  }
  EXPECT_EQ(dlg().cfg().faxBaudrate, 115200);
  EXPECT_FALSE(Traced("Setup Failed"));
}

#endif

}  // namespace
