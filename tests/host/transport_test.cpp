// The host transport: registered messages between processes by name, handles, titles, and the refusal of
// peers that are not this user.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/engine_fixture.h"
#include "host/host_link.h"
#include "platform/host_transport.h"
#include "platform/loop.h"

namespace {

// One message as the window procedure saw it. The id is this process's own number for a registered
// name, so tests compare it with what RegisterWindowMessage returned here.
struct Msg {
  uint32_t id;
  plat::WPARAM w;
  plat::LPARAM l;
};

// Stands in for a real window: it stores each message in arrival order and returns 0, so got[i] is
// the i-th message dispatched to it.
class Recorder : public plat::Window {
 public:
  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM w, plat::LPARAM l) override {
    got.push_back({msg, w, l});
    return 0;
  }
  std::vector<Msg> got;
};

// A peer that is not a transport: a bare datagram socket, optionally claiming credentials.
bool SendRaw(const std::string& path, const std::string& bytes, const ucred* claimed = nullptr) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most one byte less than the array leaves the last zero of addr{} in place, so the
  // path stays terminated. A longer path would be cut, not overrun.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr mh{};
  mh.msg_name = &addr;
  mh.msg_namelen = sizeof addr;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  // The buffer is read and written as a cmsghdr, hence the alignment. CMSG_SPACE counts the
  // trailing padding the whole buffer needs, while cmsg_len below takes CMSG_LEN, which leaves it
  // out.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
  // Without claimed ids no control data is attached. With them the kernel checks the claim: an
  // unprivileged sender may name only its own ids, otherwise sendmsg fails and this returns false.
  if (claimed) {
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_CREDENTIALS;
    c->cmsg_len = CMSG_LEN(sizeof(ucred));
    std::memcpy(CMSG_DATA(c), claimed, sizeof(ucred));
  }
  // A datagram goes out whole or not at all. True means only that the kernel queued it on the
  // socket; a record the transport later refuses still counts as sent here.
  bool ok = ::sendmsg(fd, &mh, 0) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

// Gives each test its own temporary directory. The transport is opened by the first Publish rather
// than in SetUp, so a test can fork first.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orva-transport-XXXXXX";
    root_ = mkdtemp(tmpl);
    // This subdirectory is not created here, so the first Open is given a path that does not exist
    // yet.
    dir_ = root_ + "/orvane";
  }
  void TearDown() override {
    // The order matters: windows are destroyed while their Recorder objects and the transport
    // still exist, then the recorders go, then the transport. Resetting the transport here also
    // ends its use of reports_, which is declared after it and would otherwise be destroyed first.
    for (auto& w : windows_) plat::DestroyWindow(w->hwnd());
    windows_.clear();
    transport_.reset();
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Opens the transport (after any fork: it starts threads) and publishes a recording window.
  plat::HWND Publish(const char* title = "Peer") {
    // Later calls reuse the open transport, so all windows of a test share its counters and
    // reports. It is installed before the window is created, so that creation already finds it.
    if (!transport_) {
      transport_ = plat::HostTransport::Open(dir_);
      EXPECT_TRUE(transport_);
      transport_->SetDiagnostic([this](const std::string& t) { reports_.push_back(t); });
      plat::SetRemoteTransport(transport_.get());
    }
    // The window is given a raw pointer to its Recorder. Holding recorders by unique_ptr keeps
    // those addresses fixed when the vector grows with a second Publish.
    auto& r = windows_.emplace_back(std::make_unique<Recorder>());
    plat::HWND h = plat::CreateWindowFor(r.get(), loop_, title, true);
    return h;
  }
  Recorder& Rec(size_t i = 0) { return *windows_[i]; }
  // Waits through the loop until window i holds at least n messages or ms runs out. More than n
  // also succeeds, so tests that need an exact count check the size themselves.
  bool WaitFor(size_t n, size_t i = 0, int ms = 3000) {
    return loop_.WaitExternal([&] { return Rec(i).got.size() >= n; }, ms);
  }
  bool WaitRefused(uint64_t n) {
    // Polls for about 3 seconds (300 times 10 ms) without running loop_, because refusals are
    // counted while this thread sleeps.
    for (int i = 0; i < 300 && transport_->refused() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return transport_->refused() >= n;
  }

  std::string root_, dir_;
  plat::VirtualLoop loop_;
  std::unique_ptr<plat::HostTransport> transport_;
  std::vector<std::unique_ptr<Recorder>> windows_;
  std::vector<std::string> reports_;
};

TEST_F(TransportTest, WireRecordRoundTripAndMalformedRecords) {
  std::string d = plat::HostTransport::Encode("WM_USER_STATUS", 0x123456789, -5);
  // Six bytes of header, the 14 characters of the name and two 8-byte values make 36 bytes.
  EXPECT_EQ(d.size(), 6u + 14 + 16);
  std::string name;
  int64_t w, l;
  ASSERT_TRUE(plat::HostTransport::Decode(d, &name, &w, &l));
  EXPECT_EQ(name, "WM_USER_STATUS");
  // This value needs 33 bits, so the record itself carries 64-bit values. The 32-bit limit is
  // applied at delivery, not by Decode.
  EXPECT_EQ(w, 0x123456789);
  EXPECT_EQ(l, -5);
  std::string badMagic = d, badVersion = d, badName = plat::HostTransport::Encode("WM X", 0, 0);
  badMagic[0] = 'X';
  badVersion[4] = 2;
  // In order: nothing, a header alone, one byte short, one byte too many, a wrong first byte,
  // another version at offset 4, a name with a space, and an empty name. The length must match
  // exactly, in both directions.
  for (const std::string& bad : {std::string(), d.substr(0, 6), d.substr(0, d.size() - 1), d + "x", badMagic,
                                 badVersion, badName, plat::HostTransport::Encode("", 0, 0)}) {
    EXPECT_FALSE(plat::HostTransport::Decode(bad, &name, &w, &l)) << bad.size();
  }
}

TEST_F(TransportTest, DeliversByNameWithThirtyTwoBitValues) {
  plat::HWND h = Publish();
  ASSERT_NE(h & 0x80000000u, 0u);
  uint32_t id = plat::RegisterWindowMessage("WM_TEST_DELIVER");
  // The lower-case spelling must arrive under the id registered in upper case, so names match
  // without regard to case.
  EXPECT_TRUE(SendRaw(transport_->SocketPath(h), plat::HostTransport::Encode("wm_test_deliver", 0xFFFFFFFF, -126)));
  // As a 64-bit number 0x80000005 is positive and above INT32_MAX, yet it is accepted: a value may
  // fit 32 bits either as signed, like -126, or as unsigned.
  EXPECT_TRUE(SendRaw(transport_->SocketPath(h), plat::HostTransport::Encode("WM_TEST_DELIVER", 1, 0x80000005)));
  ASSERT_TRUE(WaitFor(2));
  EXPECT_EQ(Rec().got[0].id, id);
  EXPECT_EQ(Rec().got[0].w, 0xFFFFFFFFu);
  EXPECT_EQ(Rec().got[0].l, -126);
  EXPECT_EQ(static_cast<uint32_t>(Rec().got[1].l), 0x80000005u);  // a handle in lParam survives as 32 bits

  // Unknown names, malformed records, values that 32 bits would cut into others, and names the owner does not
  // take from other processes are refused and reported, never delivered.
  plat::RegisterWindowMessage("WM_TEST_INSIDE_ONLY");
  // The name was registered just above, so this predicate is the only reason for its refusal,
  // unlike WM_NOBODY_KNOWS.
  transport_->SetAcceptedNames([](std::string_view name) { return name != "WM_TEST_INSIDE_ONLY"; });
  const std::string refused[] = {plat::HostTransport::Encode("WM_NOBODY_KNOWS", 0, 0), "garbage",
                                 plat::HostTransport::Encode("WM_TEST_DELIVER", 0x180000001, 0),
                                 plat::HostTransport::Encode("WM_TEST_DELIVER", 0, int64_t{INT32_MIN} - 1),
                                 plat::HostTransport::Encode("WM_TEST_INSIDE_ONLY", 0, 0)};
  for (const std::string& d : refused) EXPECT_TRUE(SendRaw(transport_->SocketPath(h), d));
  ASSERT_TRUE(WaitRefused(5));
  // Runs whatever is queued before counting, so a message that was both refused and posted would
  // show up as a third entry.
  loop_.ServeReady();
  EXPECT_EQ(Rec().got.size(), 2u);
  ASSERT_EQ(reports_.size(), 5u);
  // Reports come in sending order, so index 2 is the 0x180000001 record. Its values are printed in
  // hexadecimal.
  EXPECT_NE(reports_[2].find(": message WM_TEST_DELIVER with values beyond 32 bits (180000001, 0) refused"),
            std::string::npos) << reports_[2];
  EXPECT_NE(reports_[4].find(": message WM_TEST_INSIDE_ONLY from another process refused"), std::string::npos);
}

TEST_F(TransportTest, PostsOnlyRegisteredMessagesAndFailsSilentlyForMissingWindows) {
  plat::HWND h = Publish();
  uint32_t id = plat::RegisterWindowMessage("WM_TEST_POST");
  plat::HWND gone = h + 1000;
  EXPECT_FALSE(transport_->Post(gone, id, 0, 0));
  // The window is live, so this fails because of the message alone: the number was not registered
  // and has no name to send.
  EXPECT_FALSE(transport_->Post(h, plat::WM_APP + 0x12, 100, 12345));  // private: stays in the process
  EXPECT_TRUE(transport_->Post(h, id, 7, 8));
  ASSERT_TRUE(WaitFor(1));
  EXPECT_EQ(Rec().got[0].w, 7u);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(TransportTest, HandlesAreUniqueAcrossTransportsAndNotReused) {
  Publish();
  auto second = plat::HostTransport::Open(dir_);
  ASSERT_TRUE(second);
  std::set<plat::HWND> seen;
  for (int i = 0; i < 50; ++i) {
    plat::HWND a = transport_->AllocateHandle(), b = second->AllocateHandle();
    // The set takes handles from both transports, so the 100 values must differ across the two as
    // well as within each.
    EXPECT_TRUE(seen.insert(a).second);
    EXPECT_TRUE(seen.insert(b).second);
    EXPECT_NE(a & 0x80000000u, 0u);
  }
  // The window published first is found by its title and destroyed. A new window with the same
  // title must then get a different handle.
  plat::HWND h = windows_.empty() ? 0 : plat::FindWindow("Peer");
  plat::DestroyWindow(h);
  EXPECT_NE(Publish("Peer"), h);
}

TEST_F(TransportTest, FindByTitleSkipsStaleEntries) {
  plat::HWND h = Publish("WinMSGTest");
  Publish("Other");
  // A window of a process that died without withdrawing it: a title file with no bound socket.
  orva_test::WriteFileBytes(dir_ + "/8000FFFF.title", "WinMSGTest");
  // Two entries carry this title and only one has a live socket. Find must return that one, and it
  // removes the dead title file along the way, as the next check shows.
  EXPECT_EQ(transport_->Find("WinMSGTest"), h);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/8000FFFF.title"));
  EXPECT_TRUE(transport_->IsLive(h));
  EXPECT_EQ(transport_->Find("Nobody"), 0u);
  plat::DestroyWindow(h);
  EXPECT_EQ(transport_->Find("WinMSGTest"), 0u);
  EXPECT_FALSE(transport_->IsLive(h));
  EXPECT_FALSE(std::filesystem::exists(transport_->SocketPath(h)));
}

TEST_F(TransportTest, TwoProcessesExchangeMessagesByName) {
  // The child registers the names in another order, so the numbers differ between the processes.
  pid_t pid = ::fork();
  // The fork comes before Publish because the transport starts threads, and a forked child keeps
  // only the thread that called fork.
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    plat::RegisterWindowMessage("WM_CHILD_ONLY");
    uint32_t ping = plat::RegisterWindowMessage("WM_TEST_PING");
    uint32_t pong = plat::RegisterWindowMessage("WM_TEST_PONG");
    auto t = plat::HostTransport::Open(dir_);
    // The child leaves through _exit so that it never runs the test framework's own shutdown. The
    // parent sees the code in waitpid.
    if (!t) ::_exit(10);
    plat::SetRemoteTransport(t.get());
    plat::PollLoop loop;
    struct Echo : plat::Window {
      uint32_t ping, pong;
      plat::MessageLoop* loop;
      plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM w, plat::LPARAM l) override {
        if (msg == ping) {
          // wParam carries the sender's handle, so the reply goes back to it with lParam one
          // higher: 41 returns as 42. Posting comes before Quit, so the reply is sent before the
          // child ends.
          plat::PostMessage(static_cast<plat::HWND>(w), pong, w, l + 1);
          loop->Quit(0);
        }
        return 0;
      }
    } echo;
    echo.ping = ping;
    echo.pong = pong;
    echo.loop = &loop;
    plat::CreateWindowFor(&echo, loop, "Echo", true);
    loop.Run();
    // _exit runs no destructors, so the window has to be withdrawn by hand.
    plat::DestroyWindow(echo.hwnd());
    ::_exit(0);
  }
  uint32_t pong = plat::RegisterWindowMessage("WM_TEST_PONG");
  uint32_t ping = plat::RegisterWindowMessage("WM_TEST_PING");
  plat::HWND self = Publish("Parent");
  plat::HWND echo = 0;
  // The child starts at its own pace, so the title is looked up for up to about 5 seconds.
  for (int i = 0; i < 500 && echo == 0; ++i) {
    echo = plat::FindWindow("Echo");
    if (!echo) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(echo, 0u);
  EXPECT_TRUE(plat::PostMessage(echo, ping, self, 41));
  ASSERT_TRUE(WaitFor(1));
  // The id is the parent's number for the name, although the child posted it under a different
  // one.
  EXPECT_EQ(Rec().got[0].id, pong);
  EXPECT_EQ(Rec().got[0].l, 42);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int i = 0; i < 100 && transport_->IsLive(echo); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(transport_->IsLive(echo));
  EXPECT_FALSE(plat::PostMessage(echo, ping, self, 0));  // gone: fails silently
}

TEST_F(TransportTest, PeerClaimingAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "claiming another uid needs CAP_SETUID";
  plat::HWND h = Publish();
  plat::RegisterWindowMessage("WM_TEST_CRED");
  // The pid is the real one, so only the user and group are foreign. Root may make this claim, so
  // the kernel passes it on and the refusal has to come from the transport.
  ucred other{::getpid(), 65534, 65534};
  ASSERT_TRUE(SendRaw(transport_->SocketPath(h), plat::HostTransport::Encode("WM_TEST_CRED", 1, 1), &other));
  ASSERT_TRUE(WaitRefused(1));
  // The same kind of control message with true ids must be delivered, which shows that the foreign
  // user caused the refusal and not the presence of credentials. The value 2 tells the two records
  // apart.
  ucred self{::getpid(), ::geteuid(), ::getegid()};
  ASSERT_TRUE(SendRaw(transport_->SocketPath(h), plat::HostTransport::Encode("WM_TEST_CRED", 2, 2), &self));
  ASSERT_TRUE(WaitFor(1));
  EXPECT_EQ(Rec().got.size(), 1u);
  EXPECT_EQ(Rec().got[0].w, 2u);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("user 65534"), std::string::npos);
}

// The program itself: a process of another user reaching the main window's socket changes nothing.
class ForeignPeerTest : public orva_test::EngineFixture {};

TEST_F(ForeignPeerTest, ProcessOfAnotherUserCannotMakeTheProgramDoAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child under another uid";
  // The pipe holds the child back until the parent has a socket for it to reach, and carries the
  // path.
  int pipeFd[2];
  ASSERT_EQ(::pipe(pipeFd), 0);
  pid_t pid = ::fork();  // before any thread exists
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipeFd[1]);
    char path[256] = {};
    // Blocks until the parent writes. The child has closed its own copy of the write end, so if
    // the parent goes away the read returns 0 and the child exits instead of hanging. The last
    // byte of path stays zero as terminator.
    if (::read(pipeFd[0], path, sizeof path - 1) <= 0) ::_exit(10);
    // The group must change first: once the user is no longer root, the process may not change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(11);
    bool ok = true;
    for (const char* name : {"WM_APP_EXIT", "WM_APP_VXLINE_Enabled", "WM_APP_COMMAND", "WM_APP_vxHWND"}) {
      // SendRaw stands before ok in the expression, so each name is still sent after an earlier
      // failure.
      ok = SendRaw(path, plat::HostTransport::Encode(name, 1, 1)) && ok;
    }
    ::_exit(ok ? 0 : 12);
  }
  ::close(pipeFd[0]);
  MakeDialog();
  auto* transport = dynamic_cast<plat::HostTransport*>(plat::GetRemoteTransport());
  ASSERT_NE(transport, nullptr);  // the host link opened it
  plat::CreateWindowFor(&dlg(), loop(), "Orvane", true);
  plat::Ui().CreateDialog(dlg().hwnd(), 102);
  dlg().host().RegisterMessages();
  st().g_hostMode = 1;
  // Let the other user reach the socket, so that only the credential check stands in the way.
  std::string path = transport->SocketPath(dlg().hwnd());
  // Mode 0711 lets other users pass through a directory without listing it, and each directory on
  // the way to the socket needs that.
  for (const std::string& d : {env().root, env().runtimeDir, transport->dir()}) ::chmod(d.c_str(), 0711);
  ::chmod(path.c_str(), 0666);
  // This write releases the child, so it must follow the chmod calls.
  ASSERT_EQ(::write(pipeFd[1], path.data(), path.size()), static_cast<ssize_t>(path.size()));
  ::close(pipeFd[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 0 means the kernel took all four datagrams, so the refusals counted below come from
  // the transport and not from file permissions.
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not reach the socket";
  for (int i = 0; i < 300 && transport->refused() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(transport->refused(), 4u);
  // The loop has to run before the state is checked, or a message still waiting in it would go
  // unnoticed.
  loop().Advance(1000);
  EXPECT_EQ(st().exitRequested, 0);
  EXPECT_EQ(st().g_monitoring, 0);
  EXPECT_EQ(st().g_eventFileLog.load(), 0);
  EXPECT_EQ(st().g_hostWnd, 0u);
  EXPECT_EQ(transport->delivered(), 0u);
}

// The program takes from other processes only the names a host sends, and a host window that is really another
// process's.
TEST_F(ForeignPeerTest, OtherProcessesReachOnlyTheHostRequests) {
  ASSERT_TRUE(Start());
  auto* transport = dynamic_cast<plat::HostTransport*>(plat::GetRemoteTransport());
  ASSERT_NE(transport, nullptr);
  plat::RegisterWindowMessage("VEXPOSTDlgMessage");
  const std::string path = transport->SocketPath(dlg().hwnd());
  // Start has already run the program, so the test measures from these counts rather than from
  // zero.
  const uint64_t refused = transport->refused(), delivered = transport->delivered();
  const char* inside[] = {"VEXPOSTDlgMessage", "WM_USER_STATUS", "WM_USER_EXIT"};
  for (const char* name : inside) ASSERT_TRUE(SendRaw(path, plat::HostTransport::Encode(name, 1, 1)));
  // The low 32 bits are the dialog's own handle and bit 32 is set on top, so cutting the value
  // would turn it into a valid handle. It must be refused for its range.
  ASSERT_TRUE(SendRaw(path, plat::HostTransport::Encode("WM_APP_vxHWND", int64_t{dlg().hwnd()} | (int64_t{1} << 32), 0)));
  // A host handle naming one of the program's own windows passes the transport; the host link refuses it.
  for (plat::HWND own : {dlg().hwnd(), dlg().eventLog().Hwnd()})
    ASSERT_TRUE(SendRaw(path, plat::HostTransport::Encode("WM_APP_vxHWND", own, 0)));
  ASSERT_TRUE(loop().WaitExternal([&] { return transport->delivered() >= delivered + 2; }, 3000));
  for (int i = 0; i < 300 && transport->refused() < refused + 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Three inside names and the one value beyond 32 bits make four.
  EXPECT_EQ(transport->refused(), refused + 4);
  loop().ServeReady();
  EXPECT_EQ(st().g_hostWnd, 0u);
  char handle[16];
  std::snprintf(handle, sizeof handle, "%08X", static_cast<unsigned>(dlg().hwnd()));
  for (const char* name : inside)
    EXPECT_TRUE(HasTraceLine(std::string("[HostLink] ") + handle + ": message " + name + " from another process refused"))
        << name;
  // One line for each delivered handle: the host link saw both and took neither, while the
  // oversized value never reached it.
  EXPECT_EQ(CountTraceLines("GET Message vxAPP_vxHWND:"), 2);
}

}  // namespace

namespace {

TEST_F(TransportTest, ReceiverThatStopsTakingMessagesLosesThemWithOneReport) {
  Publish();
  uint32_t id = plat::RegisterWindowMessage("WM_TEST_FLOOD");
  // A bound socket nobody reads, as of a stopped process.
  const plat::HWND stalled = 0x8000FFF1u;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, transport_->SocketPath(stalled).c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int sent = 0;
  // Posts until the receiver's queue is full; the bound of 1000 ends the loop if that never
  // happens. The first failed Post makes the one report, and the five that follow add none.
  for (int i = 0; i < 1000 && transport_->Post(stalled, id, i, 0); ++i) ++sent;
  EXPECT_GT(sent, 0);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(transport_->Post(stalled, id, 0, 0));
  EXPECT_EQ(reports_.size(), 1u);
  // Once it reads again, messages flow again.
  char buf[256];
  // MSG_DONTWAIT makes recv return -1 once the queue is empty, which ends the loop instead of
  // blocking.
  while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  EXPECT_TRUE(transport_->Post(stalled, id, 1, 1));
  ::close(fd);
  ::unlink(transport_->SocketPath(stalled).c_str());
}

}  // namespace
