// The host message protocol and the registry exchange on a VirtualLoop, with a local window standing in for the
// host application.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "../support/engine_fixture.h"
#include "core/messages.h"
#include "convert/dest_name.h"
#include "host/host_link.h"
#include "platform/folders.h"
#include "platform/registry.h"

namespace {

namespace reg = plat;

// One message as the host window saw it. Both parameters are held as signed 64-bit values, so
// expected lists can be written with plain numbers, negative ones included, and equality covers
// the name and both parameters.
struct Msg {
  std::string name;
  int64_t w, l;
  bool operator==(const Msg& o) const { return name == o.name && w == o.w && l == o.l; }
};

// Found by gtest when a comparison fails, so a mismatch prints as name(w, l) instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Msg& m) { return os << m.name << "(" << m.w << ", " << m.l << ")"; }

// The host's window: records what the program posts to it.
class HostWindow : public plat::Window {
 public:
  // Turns the message number back into its registered name, because the tests compare by name. A
  // message without a registered name is dropped, so ordinary window traffic cannot upset the
  // exact list comparisons.
  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM w, plat::LPARAM l) override {
    std::string name = plat::RegisteredMessageName(msg);
    if (!name.empty()) got.push_back({name, static_cast<int64_t>(w), static_cast<int64_t>(l)});
    return 0;
  }
  // Hands over what was recorded and leaves the list empty, so a check sees just the messages
  // since the previous Take.
  std::vector<Msg> Take() { return std::exchange(got, {}); }
  std::vector<Msg> got;
};

// The key as the program gets it, with the root spelled out in front. The registry helpers below
// use the same path without the root, which they pass separately as RegRoot::CurrentUser.
constexpr const char* kKey = "HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO";

// Puts the program in host mode with a recording window as the host. A test sets the state fields
// by hand, sends a host message and compares the complete list of answers, so an unexpected extra
// answer fails as well as a missing one.
class HostLinkTest : public orva_test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The order matters: host() is reached through the dialog, and the message names must be
    // registered before ids() is used to send or the host window looks names up.
    OpenWindowOnly();
    host().RegisterMessages();
    hostWnd_ = plat::CreateWindowFor(&hostWindow_, loop(), "Host");
    // Host mode and the host window are set directly, so the tests need neither a registry read
    // nor a WM_APP_vxHWND message before answers can arrive.
    st().g_hostMode = 1;
    st().g_hostWnd = hostWnd_;
    st().g_dataDir = DataDir();
    st().g_RegKey = kKey;
    std::filesystem::create_directories(DataDir());
  }
  // The host window was created on the fixture's loop, so it is destroyed before the base class
  // tears down.
  void TearDown() override {
    plat::DestroyWindow(hostWnd_);
    EngineFixture::TearDown();
  }

  host::HostLink& host() { return dlg().host(); }
  const host::HostMessages& ids() { return host().ids(); }

  // Posts a host message to the program and serves it (and anything due within ms).
  void Send(uint32_t msg, plat::WPARAM w = 0, plat::LPARAM l = 0, uint64_t ms = 1) {
    // A failed ASSERT here leaves this helper but not the calling test, which then goes on to its
    // own checks.
    ASSERT_TRUE(plat::PostMessage(dlg().hwnd(), msg, w, l));
    // Time is virtual, so the default of 1 ms serves the message but not a timer of, say, 100 ms.
    // Callers that want such a timer to fire pass a larger ms.
    loop().Advance(ms);
  }
  std::vector<Msg> Got() { return hostWindow_.Take(); }
  // The expected list for exactly one WM_USER_STATUS answer.
  static std::vector<Msg> Status(int w, int l) { return {{"WM_USER_STATUS", w, l}}; }

  HostWindow hostWindow_;
  plat::HWND hostWnd_ = 0;
};

// ---------------------------------------------------------------- messages

TEST_F(HostLinkTest, StatusQueryAnswersByStateInOrder) {
  // The rows fix the precedence: an open settings dialog gives (20, 20) whatever the rest says,
  // then a modem that is not ready gives (0, 0) even with the line in use, then a busy line gives
  // (10, 10), and (1, 1) is left for ready and idle.
  struct Case {
    int configOpen, modemReady, lineInUse;
    int w, l;
  } cases[] = {
      {1, 1, 1, 20, 20},  // settings dialog open wins even over a busy line
      {1, 0, 0, 20, 20}, {0, 0, 1, 0, 0}, {0, 1, 1, 10, 10}, {0, 1, 0, 1, 1},
  };
  for (const auto& c : cases) {
    st().configOpen = c.configOpen;
    st().g_modemReady = c.modemReady;
    st().g_lineInUse = c.lineInUse;
    Send(ids().WM_APP_STATUS);
    EXPECT_EQ(Got(), Status(c.w, c.l)) << c.configOpen << c.modemReady << c.lineInUse;
  }
  // Of the five rows just {0, 0, 1} gets as far as the modem check and fails it. The row {1, 0, 0}
  // also has no ready modem, but the open dialog answers first and leaves no such trace.
  EXPECT_EQ(CountTraceLines("WM_STATUS FALSE"), 1);
}

TEST_F(HostLinkTest, ConnectCheckBeforeFirstInitialisationAnswersTenTwo) {
  // The whole test rests on this starting value: -1 means that no initialisation has completed for
  // the host yet.
  ASSERT_EQ(st().g_hostRequest, -1);
  Send(ids().WM_APP_CONNECT_CHK);
  EXPECT_EQ(Got(), Status(10, 2));
  st().g_lineInUse = 1;  // also while busy
  Send(ids().WM_APP_CONNECT_CHK);
  EXPECT_EQ(Got(), Status(10, 2));
}

TEST_F(HostLinkTest, ConnectCheckAfterInitialisation) {
  // Moves past the first-initialisation stage by hand; with -1 the answer would be (10, 2)
  // whatever the row holds.
  st().g_hostRequest = 0;
  // On an idle line the last result decides: 2 gives (1, 1), while 3 and 4 give (0, 0). On a busy
  // line the call direction decides instead, 0 giving (10, 11) and 1 giving (10, 10).
  struct Case {
    int configOpen, lineInUse, direction, modemReady, initResult;
    std::vector<Msg> expected;
  } cases[] = {
      {0, 0, -1, 1, 2, Status(1, 1)},
      {0, 0, -1, 1, 3, Status(0, 0)},
      {0, 1, 0, 1, 2, Status(10, 11)},  // local fax machine call
      {0, 1, 1, 1, 2, Status(10, 10)},  // public line call
      {1, 0, -1, 0, 2, Status(1, 1)},   // settings open: by the last result
      {1, 0, -1, 0, 4, Status(0, 0)},
  };
  for (const auto& c : cases) {
    st().configOpen = c.configOpen;
    st().g_lineInUse = c.lineInUse;
    st().g_callDirection = c.direction;
    st().g_modemReady = c.modemReady;
    st().g_initResult = c.initResult;
    Send(ids().WM_APP_CONNECT_CHK);
    EXPECT_EQ(Got(), c.expected) << c.configOpen << c.lineInUse << c.direction << c.modemReady << c.initResult;
  }
  // Not ready after an initialisation: the status window is shown (timer 21).
  st().configOpen = st().g_lineInUse = 0;
  st().g_callDirection = -1;
  st().g_modemReady = 1;
  st().g_initResult = 3;
  // Hidden first, so that finding it visible below proves the request showed it. The 10 ms in the
  // next call leave time for the timer.
  plat::Ui().ShowWindow(dlg().hwnd(), false);
  Send(ids().WM_APP_CONNECT_CHK, 0, 0, 10);
  EXPECT_EQ(Got(), Status(0, 0));
  EXPECT_TRUE(plat::Ui().IsWindowVisible(dlg().hwnd()));
}

TEST_F(HostLinkTest, ConnectCheckWithModemNotReadyRestartsTheInitialisation) {
  st().g_hostRequest = 0;
  // With g_hostRequest at 0 the early (10, 2) answer is out of the way, so the missing modem alone
  // decides what happens.
  st().g_modemReady = 0;
  Send(ids().WM_APP_CONNECT_CHK);
  // The status check restarts the modem initialisation, whose start is the only answer.
  EXPECT_EQ(Got(), Status(0, 0));
  EXPECT_TRUE(HasTraceLine("ステータスチェック"));
  EXPECT_TRUE(HasTraceLine("***InitModem Start***"));
}

TEST_F(HostLinkTest, LineEnableWithoutHostModeOnlySetsMonitoring) {
  st().g_hostMode = 0;
  Send(ids().WM_APP_VXLINE_Enabled, 1);
  EXPECT_EQ(st().g_monitoring, 1);
  Send(ids().WM_APP_VXLINE_Enabled, 2);  // not 0 or 1: no change
  EXPECT_EQ(st().g_monitoring, 1);
  Send(ids().WM_APP_VXLINE_Enabled, 0);
  EXPECT_EQ(st().g_monitoring, 0);
  EXPECT_EQ(st().g_hostRequest, -1);
  EXPECT_TRUE(Got().empty());
  // The value 2 is traced as a request too, although it changes nothing, hence three lines for
  // three messages.
  EXPECT_EQ(CountTraceLines("要求受付(ローカル)"), 3);
}

TEST_F(HostLinkTest, FirstLineEnableSetsMonitoringAndWaitsForTheInitialisation) {
  Send(ids().WM_APP_VXLINE_Enabled, 0);
  EXPECT_EQ(st().g_monitoring, 0);
  EXPECT_EQ(st().g_hostRequest, -1);  // the completed initialisation clears it
  // The status check ran and restarted the initialisation.
  for (const char* line : {"上位  0:オフライン 要求", "要求初回受付", "要求反映", "FAX ENABLED", "ステータスチェック",
                           "***InitModem Start***"}) {
    EXPECT_TRUE(HasTraceLine(line)) << line;
  }
  // No (1, 1) yet: the initialisation's end tells the host; here it can only restart or fail.
  for (const auto& m : Got()) EXPECT_NE(m, (Msg{"WM_USER_STATUS", 1, 1}));
}

TEST_F(HostLinkTest, LaterLineEnableRequestsAnswerOneOne) {
  st().g_hostRequest = 0;
  st().g_modemReady = 1;
  // The value 2 leaves monitoring as it was, yet it is still answered and still sends the routing
  // that fits the current state: before 1 expects MAC Write[2], before 0 expects MAC Write[1].
  struct Case {
    plat::WPARAM w;
    int before, after;
  } cases[] = {{1, 0, 1}, {0, 1, 0}, {2, 1, 1}, {2, 0, 0}};
  for (const auto& c : cases) {
    st().g_monitoring = c.before;
    // The box is told the routing for the new state: kind 1 (configured routing) when on, 0 when off.
    const std::string routing = c.after ? "MAC Write[2]:" : "MAC Write[1]:";
    // Trace lines pile up over the whole test, so the count before the request is kept and exactly
    // one more is expected after it.
    const int sent = CountTraceLines(routing);
    Send(ids().WM_APP_VXLINE_Enabled, c.w);
    EXPECT_EQ(st().g_monitoring, c.after) << c.w;
    EXPECT_EQ(Got(), Status(1, 1)) << c.w;
    EXPECT_EQ(CountTraceLines(routing), sent + 1) << c.w;
  }
  EXPECT_EQ(CountTraceLines("ステータスチェック"), 0);  // the modem was ready
  st().g_modemReady = 0;
  Send(ids().WM_APP_VXLINE_Enabled, 1);
  EXPECT_TRUE(HasTraceLine("ステータスチェック"));
  // Four requests from the table and the one sent after the modem was marked not ready.
  EXPECT_EQ(CountTraceLines("要求受付(２回目以降)"), 5);
  EXPECT_TRUE(HasTraceLine("上位  2:オンライン 要求"));
}

TEST_F(HostLinkTest, LineEnableDuringACallIsIgnored) {
  // Covers a first request (-1) and a later one (0). Adding 1 gives the call direction, 0 and then
  // 1, so both refusal texts are reached. The test sets no g_lineInUse: the direction is what it
  // relies on for the refusal.
  for (int hostRequest : {-1, 0}) {
    st().g_hostRequest = hostRequest;
    st().g_callDirection = hostRequest + 1;  // local fax machine, then public line
    st().g_monitoring = 1;
    Send(ids().WM_APP_VXLINE_Enabled, 0);
    EXPECT_EQ(st().g_monitoring, 1);
    EXPECT_EQ(st().g_hostRequest, hostRequest);
    EXPECT_TRUE(Got().empty());
  }
  EXPECT_TRUE(HasTraceLine("通信中は設定変更できません。[ローカルFAX送信]"));
  EXPECT_TRUE(HasTraceLine("通信中は設定変更できません。[外線FAX受信]"));
  // A refused request never reaches the trace that names the requested state.
  EXPECT_EQ(CountTraceLines("上位  "), 0);
}

TEST_F(HostLinkTest, ExitWhenIdleAnswersZeroAfterTimerFortyAndIgnoresRepeats) {
  Send(ids().WM_APP_EXIT);
  EXPECT_EQ(st().g_hostRequest, 0);
  EXPECT_EQ(st().exitRequested, 1);
  // One millisecond after the request the exit is only noted; the answer has to wait for the
  // timer, which decides whether the exit is granted.
  EXPECT_TRUE(Got().empty());
  loop().Advance(100);
  EXPECT_EQ(Got(), (std::vector<Msg>{{"WM_USER_EXIT", 0, 0}}));
  // The repeat gets 200 ms, enough for another timer round, and still brings neither a second
  // answer nor a second trace line.
  Send(ids().WM_APP_EXIT, 0, 0, 200);
  EXPECT_TRUE(Got().empty());
  EXPECT_EQ(CountTraceLines("GET Message vxAPP_EXIT"), 1);
}

TEST_F(HostLinkTest, ExitRefusedWhileBusyCanBeAskedAgain) {
  // A busy line or a running conversion refuses with 10, an open settings dialog with 20. The last
  // row sets all three and expects 10, so here busy wins over the dialog, the reverse of the
  // status query.
  struct Case {
    int lineInUse, configOpen, convRunning, code;
  } cases[] = {{1, 0, 0, 10}, {0, 1, 0, 20}, {0, 0, 1, 10}, {1, 1, 1, 10}};
  for (const auto& c : cases) {
    st().g_lineInUse = c.lineInUse;
    st().configOpen = c.configOpen;
    st().g_convRunning = c.convRunning;
    Send(ids().WM_APP_EXIT, 0, 0, 200);
    EXPECT_EQ(Got(), (std::vector<Msg>{{"WM_USER_EXIT", 1, c.code}}));
    // A refusal must leave the flag at 0; the request after the loop shows that the exit can then
    // still be granted.
    EXPECT_EQ(st().exitRequested, 0);
  }
  st().g_lineInUse = st().configOpen = 0;
  st().g_convRunning = 0;
  Send(ids().WM_APP_EXIT, 0, 0, 200);
  EXPECT_EQ(Got(), (std::vector<Msg>{{"WM_USER_EXIT", 0, 0}}));
}

TEST_F(HostLinkTest, CallAcceptedBeforeTimerFortyRefusesTheExit) {
  Send(ids().WM_APP_EXIT);
  // Set between the request and its timer, so the state has to be looked at again when the timer
  // fires. An answer based on the idle state at request time would wrongly grant the exit.
  st().callStep = 10001;  // the call began within the 100 ms
  loop().Advance(100);
  EXPECT_EQ(Got(), (std::vector<Msg>{{"WM_USER_EXIT", 1, 10}}));
  EXPECT_EQ(st().exitRequested, 0);
}

TEST_F(HostLinkTest, ConfigRefusals) {
  st().g_lineInUse = 1;
  // The 3000 ms outlast the 2000 ms after which a silent box would let the dialog open, so this
  // also shows that a refused request opens nothing later.
  Send(ids().WM_APP_CONFIG, 0, 0, 3000);
  EXPECT_EQ(Got(), (std::vector<Msg>{{"WM_USER_CONFIG", 1, 10}}));
  EXPECT_EQ(st().g_configPending, 0);
  EXPECT_TRUE(HasTraceLine("GET Message vxAPP_CONFIG"));
  EXPECT_TRUE(HasTraceLine("回線操作中のため設定画面は開かない"));
  st().g_lineInUse = 0;
  st().configOpen = 1;
  Send(ids().WM_APP_CONFIG, 0, 0, 3000);
  EXPECT_EQ(Got(), (std::vector<Msg>{{"WM_USER_CONFIG", 1, 20}}));
}

TEST_F(HostLinkTest, ConfigHandshakeWithTheBox) {
  // The stub dialog closes at once, so the answer for opening and the status sent after closing
  // arrive together, in this order.
  const std::vector<Msg> opened = {{"WM_USER_CONFIG", 0, 0}, {"WM_USER_STATUS", 1, 1}};  // stub dialog: cancel
  // ACK: the dialog opens 10 ms after it.
  Send(ids().WM_APP_CONFIG, 0, 0, 10);
  ASSERT_EQ(st().g_configPending, 1);
  EXPECT_TRUE(host().OnConfigBoxAnswer(true));
  EXPECT_EQ(st().g_configPending, 0);
  // The steps of 9 ms and 1 ms pin the delay to exactly 10 ms; one larger step would also accept
  // an earlier opening.
  loop().Advance(9);
  EXPECT_TRUE(Got().empty());
  loop().Advance(1);
  EXPECT_EQ(Got(), opened);
  EXPECT_EQ(st().configOpen, 0);
  // NAK: refused, nothing opens later.
  Send(ids().WM_APP_CONFIG, 0, 0, 10);
  // True means that the answer was taken for a pending request, not that the box agreed: a refusal
  // returns true as well. Once nothing is pending the result is false, as checked below.
  EXPECT_TRUE(host().OnConfigBoxAnswer(false));
  loop().Advance(3000);
  EXPECT_EQ(Got(), (std::vector<Msg>{{"WM_USER_CONFIG", 1, 10}}));
  EXPECT_FALSE(host().OnConfigBoxAnswer(true));  // nothing pending any more
  // Silence: opens after 2000 ms.
  Send(ids().WM_APP_CONFIG, 0, 0, 10);
  // The dialog opens 2010 ms after the request was posted: 10 ms inside Send, then 1999 with
  // nothing, then 1.
  loop().Advance(1999);
  EXPECT_TRUE(Got().empty());
  loop().Advance(1);
  EXPECT_EQ(Got(), opened);
  EXPECT_EQ(st().g_configPending, 0);
}

TEST_F(HostLinkTest, CommandCodes) {
  // Code 1 stores the number as given, so 5 stays 5. Code 0 further down differs: there 7 counts
  // simply as shown and is stored as 1.
  Send(ids().WM_APP_COMMAND, 1, 5);
  EXPECT_EQ(st().g_eventFileLog.load(), 5);
  Send(ids().WM_APP_COMMAND, 1, 0);
  EXPECT_EQ(st().g_eventFileLog.load(), 0);

  // Both fields start at the opposite of what is expected, so the checks prove that code 2 changed
  // them.
  st().g_modemReady = 1;
  st().modemState = 0;
  Send(ids().WM_APP_COMMAND, 2, 1);
  EXPECT_EQ(host().initTestMode(), 1);
  EXPECT_EQ(st().g_modemReady, 0);
  EXPECT_EQ(st().modemState, 1);

  for (int l : {1, 0, 7, 0}) {  // lands on the requested state whatever it was
    Send(ids().WM_APP_COMMAND, 0, l);
    EXPECT_EQ(st().eventLogShown, l != 0 ? 1 : 0) << l;
  }
  Send(ids().WM_APP_COMMAND, 9, 1);  // other codes: nothing
  EXPECT_TRUE(Got().empty());
}

// The new window itself gets the confirmation, carrying its own handle, and becomes the target for
// later answers.
TEST_F(HostLinkTest, HostWindowMustBeALiveWindow) {
  HostWindow other;
  plat::HWND otherWnd = plat::CreateWindowFor(&other, loop(), "Other");
  Send(ids().WM_APP_vxHWND, otherWnd);
  EXPECT_EQ(st().g_hostWnd, otherWnd);
  EXPECT_EQ(other.Take(), (std::vector<Msg>{{"WM_USER_vxHWND", otherWnd, 0}}));
  plat::DestroyWindow(otherWnd);
  // The refused values are zero, the handle of a window already destroyed, a live handle with bit
  // 32 set, and two windows of the program itself. The third would pass if the value were cut to
  // 32 bits before the lookup.
  for (plat::WPARAM bad : {plat::WPARAM{0}, plat::WPARAM{otherWnd}, plat::WPARAM{hostWnd_} | (plat::WPARAM{1} << 32),
                           plat::WPARAM{dlg().hwnd()}, plat::WPARAM{dlg().eventLog().Hwnd()}}) {
    Send(ids().WM_APP_vxHWND, bad);
    EXPECT_EQ(st().g_hostWnd, otherWnd) << bad;
  }
  // This reads the first host window, the one the cut handle would have named, so a confirmation
  // sent by mistake would show up here.
  EXPECT_TRUE(Got().empty());
}

TEST_F(HostLinkTest, FileNameRelayedUnchanged) {
  // -126 and -96 are the bytes 0x82 and 0xA0 as signed characters. The relay must keep the sign:
  // masking them to 130 and 160 would break the comparison.
  const std::vector<std::pair<plat::WPARAM, plat::LPARAM>> seq = {{0, 0}, {1, 'M'}, {1, -126}, {1, -96}, {3, 0}};
  // The window procedure is called directly, but the relayed messages are posted, so the loop has
  // to run before the host window has them.
  for (auto [w, l] : seq) dlg().WindowProc(core::WM_APP_FILENAME, w, l);
  loop().Advance(1);
  std::vector<Msg> expected;
  for (auto [w, l] : seq) expected.push_back({"WM_USER_KESTRAM", static_cast<int64_t>(w), l});
  EXPECT_EQ(Got(), expected);
}

TEST_F(HostLinkTest, WithoutHostModeNothingReachesTheHost) {
  // The host window stays set and alive; switching the mode off must be enough to silence the
  // answers. The exit gets 200 ms so that a late answer from its timer would be caught too.
  st().g_hostMode = 0;
  st().g_hostRequest = 0;
  Send(ids().WM_APP_STATUS);
  Send(ids().WM_APP_CONNECT_CHK);
  Send(ids().WM_APP_EXIT, 0, 0, 200);
  EXPECT_TRUE(Got().empty());
}

// ---------------------------------------------------------------- registry

class HostRegistryTest : public HostLinkTest {
 protected:
  // Opens the key and creates it if needed, keeping values already there. A failure is reported
  // with EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
  reg::RegKey Key() {
    reg::RegKey k;
    EXPECT_EQ(k.Create(reg::RegRoot::CurrentUser, "SOFTWARE\\OMNIVEX\\PARLO"), reg::kRegSuccess);
    return k;
  }
  // Writes the three values the program reads from the host, with the types it expects: strings
  // for the folders, a DWORD for the window.
  void WriteHost(const std::string& recv, const std::string& send, uint32_t wnd) {
    reg::RegKey k = Key();
    k.SetString("RecvPath", recv);
    k.SetString("SendPath", send);
    k.SetDword("WndHWND", wnd);
  }
  // Where a folder points when its registry value cannot be read. DataDir() must already end in a
  // separator, since the name is appended directly.
  std::string Fallback() { return DataDir() + "faxtmp" + plat::kPathSep; }
  std::string Dir(const std::string& name) { return env().root + plat::kPathSep + name; }
};

TEST_F(HostRegistryTest, StartupReadTakesFoldersAndHandle) {
  // One folder comes without a separator and one with it, to show that exactly one ends up there.
  // The handle has its top bit set, so a conversion through a signed 32-bit number would change
  // it.
  WriteHost(Dir("recv"), Dir("send") + plat::kPathSep, 0x80000007u);
  EXPECT_EQ(host().ReadHostRegistry(), 1);
  EXPECT_EQ(st().g_recvDir, Dir("recv") + plat::kPathSep);  // separator appended
  EXPECT_EQ(st().g_sendDir, Dir("send") + plat::kPathSep);  // already there: unchanged
  EXPECT_EQ(st().g_hostWnd, 0x80000007u);
  EXPECT_EQ(st().g_hostStatusText, "");
  EXPECT_TRUE(std::filesystem::is_directory(Dir("recv")));  // created
  EXPECT_TRUE(std::filesystem::is_directory(Dir("send")));
  EXPECT_TRUE(ui().Boxes().empty());
}

TEST_F(HostRegistryTest, StartupReadFailureTexts) {
  // One faulty registry state and what start-up makes of it: regKey is the key string given to the
  // program, text the message shown, status the short text kept in the state, and recvFallback
  // whether the receive folder ends up in faxtmp.
  struct Case {
    const char* what;
    std::function<void(reg::RegKey&)> setup;  // null: no key at all
    std::string regKey;
    std::string text;
    std::string status;
    bool recvFallback;
  };
  const std::string ok = env().root;  // an absolute folder
  // The number in brackets is hexadecimal: 2 for a missing value, 65E for one of the wrong type,
  // EA for one that is too long. A missing or mistyped WndHWND yields two lines, the failed read
  // and then the NULL value. An empty SendPath is no failure and adds no line. The status text
  // stays empty when the handle was read, even if a folder was not.
  std::vector<Case> cases = {
      {"no key", nullptr, kKey, "レジストリ情報の取得に失敗しました。\r\n", "--reg none--", true},
      {"no root in the key", [&](reg::RegKey& k) { k.SetString("RecvPath", ok); }, "SOFTWARE\\OMNIVEX\\PARLO",
       "レジストリ情報の取得に失敗しました。\r\n", "--reg none--", true},
      {"no WndHWND",
       [&](reg::RegKey& k) {
         k.SetString("RecvPath", ok);
         k.SetString("SendPath", ok);
       },
       kKey, "WndHWND の取得に失敗しました。[2(Mode:0)]\r\nWndHWND の値が NULL です。\r\n", "none", false},
      {"WndHWND 0",
       [&](reg::RegKey& k) {
         k.SetString("RecvPath", ok);
         k.SetString("SendPath", ok);
         k.SetDword("WndHWND", 0);
       },
       kKey, "WndHWND の値が NULL です。\r\n", "none", false},
      {"WndHWND a string",
       [&](reg::RegKey& k) {
         k.SetString("RecvPath", ok);
         k.SetString("SendPath", ok);
         k.SetString("WndHWND", "5");
       },
       kKey, "WndHWND の取得に失敗しました。[65E(Mode:0)]\r\nWndHWND の値が NULL です。\r\n", "none", false},
      {"no RecvPath, empty SendPath",
       [&](reg::RegKey& k) {
         k.SetString("SendPath", "");
         k.SetDword("WndHWND", 9);
       },
       kKey, "RecvPath の取得に失敗しました。[2(Mode:0)]\r\n", "", true},
      {"RecvPath a number, SendPath too long",
       [&](reg::RegKey& k) {
         k.SetDword("RecvPath", 1);
         k.SetString("SendPath", "/" + std::string(4096, 'a'));
         k.SetDword("WndHWND", 9);
       },
       kKey, "RecvPath の取得に失敗しました。[65E(Mode:0)]\r\nSendPath の取得に失敗しました。[EA(Mode:0)]\r\n", "", true},
  };
  for (const auto& c : cases) {
    // Deletes from the parent key down, so no row inherits values from the one before it.
    reg::RegDeleteKeyTree(reg::RegRoot::CurrentUser, "SOFTWARE\\OMNIVEX");
    // Without a setup the key must stay absent, and Key() would create it.
    if (c.setup) {
      reg::RegKey k = Key();
      c.setup(k);
    }
    st().g_RegKey = c.regKey;
    st().g_hostWnd = 0;
    st().g_hostStatusText.clear();
    // A value that no row expects, so a folder left untouched cannot pass for one that was set.
    st().g_recvDir = st().g_sendDir = "unset";
    size_t boxes = ui().Boxes().size();
    EXPECT_EQ(host().ReadHostRegistry(), 0) << c.what;
    EXPECT_EQ(host().lastRegistryError(), c.text) << c.what;
    EXPECT_EQ(st().g_hostStatusText, c.status) << c.what;
    EXPECT_EQ(st().g_recvDir, c.recvFallback ? Fallback() : ok + plat::kPathSep) << c.what;
    auto all = ui().Boxes();
    // One box holds all the lines, also for rows with two failures. Stopping here on a wrong count
    // keeps back() from reading an older box or an empty list.
    ASSERT_EQ(all.size(), boxes + 1) << c.what;
    EXPECT_EQ(all.back().text, c.text);
    EXPECT_EQ(all.back().caption, "Orvane");
    // The mask 0xF0 keeps the icon bits of the style, so the button bits do not matter for this
    // check.
    EXPECT_EQ(all.back().style & 0xF0, plat::MB_ICONWARNING);
  }
  EXPECT_TRUE(std::filesystem::is_directory(Fallback()));
}

// A host folder is taken as it is, whatever its form; the system's rule says whether faxes go there (on Windows
// drive, UNC and rooted folders, on Linux a leading '/'). Any other is traced, and its faxes stay in faxtmp.
TEST_F(HostRegistryTest, FoldersAreTakenAndTheSystemsRuleSaysWhereFaxesGo) {
  struct Case {
    std::string folder;
    bool onLinux, onWindows;
  };
  // The absolute ones name folders that cannot be made (their parent is missing).
  const Case cases[] = {
      {"/orva-no-such/fax", true, true},  // on Windows the current drive's root
      {"\\\\orva-no-such\\share\\fax", false, true},
      {"\\orva-no-such\\Recv\\", false, true},
      {"C:\\orva-no-such\\fax", false, true},
      {"z:/orva-no-such/fax", false, true},
      {"C:fax", false, false},
      {"orva-relative", false, false},
      {"orva-relative\\sub", false, false},
      {" ", false, false},
      {"", false, false},
  };
#ifdef _WIN32
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  const std::string faxtmp = DataDir() + "faxtmp" + plat::kPathSep;
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.folder + "\"");
    // The same table serves both systems; the platform picks the column that applies.
    const bool usable = kWindows ? c.onWindows : c.onLinux;
    EXPECT_EQ(plat::IsAbsolutePath(c.folder), usable);
    WriteHost(c.folder, Dir("send"), 9);
    const size_t boxes = ui().Boxes().size();
    EXPECT_EQ(host().ReadHostRegistry(), 1);  // not a start-up failure
    loop().Advance(1);                        // the trace lines are served
    EXPECT_EQ(ui().Boxes().size(), boxes);
    // Taken as it is means that just the closing separator is added: on Linux "C:fax" becomes
    // "C:fax/", a folder that already ends in a separator is unchanged, and an empty one stays
    // empty instead of turning into the root.
    const std::string taken =
        c.folder.empty() || plat::IsPathSep(c.folder.back()) ? c.folder : c.folder + plat::kPathSep;
    EXPECT_EQ(st().g_recvDir, taken);
    // The quoted folder is the host's own text, without the added separator. It differs from row
    // to row, so lines left by earlier rows cannot match.
    EXPECT_EQ(HasTraceLine("[HostLink] RecvPath \"" + c.folder +
                           "\" is not an absolute folder: faxes for it stay beside their page files"),
              !usable);
    convert::NameSettings names;
    names.recvDir = st().g_recvDir;
    EXPECT_EQ(convert::DestinationPath(names, faxtmp + "R1@2.dat", nullptr), (usable ? taken : faxtmp) + "MLRF2_1_N.tif");
  }
  EXPECT_FALSE(std::filesystem::exists("orva-relative"));  // nothing made where the program runs
}

TEST_F(HostRegistryTest, FolderEndingInAJapaneseCharacterGetsItsSeparator) {
  // Folders are UTF-8 here, so no byte of "表" can pass for the separator; the Shift-JIS form, whose trail
  // byte 0x5C is a backslash, is the codec's business (its lead-byte-aware search is tested there).
  WriteHost(Dir("受信表"), Dir("ソ"), 3);
  EXPECT_EQ(host().ReadHostRegistry(), 1);
  EXPECT_EQ(st().g_recvDir, Dir("受信表") + plat::kPathSep);
  EXPECT_EQ(st().g_sendDir, Dir("ソ") + plat::kPathSep);
}

TEST_F(HostRegistryTest, PerCallReReadTouchesOnlyFoldersAndDoesNotWait) {
  WriteHost(Dir("r1"), Dir("s1"), 5);
  ASSERT_EQ(host().ReadHostRegistry(), 1);
  WriteHost(Dir("r2"), Dir("s2"), 6);
  EXPECT_EQ(host().ReReadDestFolders(), 1);
  EXPECT_EQ(st().g_recvDir, Dir("r2") + plat::kPathSep);
  // The registry now says 6, but a re-read during operation must not move the host window, so the
  // 5 from start-up remains.
  EXPECT_EQ(st().g_hostWnd, 5u);
  EXPECT_TRUE(std::filesystem::is_directory(Dir("s2")));

  // Each folder falls back on its own: the send folder goes to faxtmp while the receive folder
  // keeps r2. The "_2" in the text marks the re-read, as the start-up read words it without.
  Key().DeleteValue("SendPath");
  EXPECT_EQ(host().ReReadDestFolders(), 0);
  EXPECT_EQ(host().lastRegistryError(), "SendPath の取得に失敗しました_2。[2(Mode:0)]\r\n");
  EXPECT_EQ(st().g_sendDir, Fallback());
  EXPECT_EQ(st().g_recvDir, Dir("r2") + plat::kPathSep);

  // A key that does not exist, so neither folder can be read and both fall back.
  st().g_RegKey = "HKEY_CURRENT_USER\\SOFTWARE\\NOBODY";
  st().g_hostMode = 0;  // shown also without "/r"
  size_t boxes = ui().Boxes().size();
  EXPECT_EQ(host().ReReadDestFolders(), 0);
  EXPECT_EQ(st().g_recvDir, Fallback());
  EXPECT_EQ(st().g_sendDir, Fallback());
  auto all = ui().Boxes();
  ASSERT_EQ(all.size(), boxes + 1);
  EXPECT_EQ(all.back().text, "レジストリ情報の取得に失敗しました。\r\n");
  EXPECT_EQ(all.back().style & 0xF, plat::MB_OK);  // a notice: returns at once
}

TEST_F(HostRegistryTest, WritesCreateTheKeyAndSkipWithoutRoot) {
  host().WriteOrvHwnd(0x80000010u);
  host().WritePstnNo("0312345678");
  reg::RegKey k;
  // Open, unlike Create, fails on a missing key, so success proves that the writes made it.
  ASSERT_EQ(k.Open(reg::RegRoot::CurrentUser, "SOFTWARE\\OMNIVEX\\PARLO"), reg::kRegSuccess);
  uint32_t v = 0;
  EXPECT_EQ(k.QueryDword("OrvHWND", &v), reg::kRegSuccess);
  EXPECT_EQ(v, 0x80000010u);
  std::string s;
  EXPECT_EQ(k.QueryString("PSTN NO", &s), reg::kRegSuccess);
  EXPECT_EQ(s, "0312345678");
  // Zero and the empty string are stored as values rather than deleting the entry, so the reads
  // below must still succeed.
  host().WriteOrvHwnd(0);
  host().WritePstnNo("");
  EXPECT_EQ(k.QueryDword("OrvHWND", &v), reg::kRegSuccess);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(k.QueryString("PSTN NO", &s), reg::kRegSuccess);
  EXPECT_EQ(s, "");

  // Without a root in front the write is skipped. The check uses Open again, because Create would
  // make the very key whose absence it tests.
  st().g_RegKey = "SOFTWARE\\ELSEWHERE";
  host().WriteOrvHwnd(7);
  reg::RegKey none;
  EXPECT_NE(none.Open(reg::RegRoot::CurrentUser, "SOFTWARE\\ELSEWHERE"), reg::kRegSuccess);
}

}  // namespace
