// Modem preparation: the start-up list with the box recognition, time-outs, errors and their tails, the
// per-call list, the modem test, the test-mode restart and the guard of the call-request tick.
#include <gtest/gtest.h>

#include "fax_harness.h"
#include "serial/ports.h"

namespace faxtest {
namespace {

// Searches the whole record of host statuses, so a match says that the pair was sent at some time,
// not when.
bool HasStatus(const FaxHarness& h, int64_t w, int64_t l) {
  for (auto& [a, b] : h.capture->hostStatus)
    if (a == w && b == l) return true;
  return false;
}

int Count(const std::vector<std::string>& v, const std::string& what) {
  return static_cast<int>(std::count(v.begin(), v.end(), what));
}

// Whole-list comparisons with kList also fail on a repeated or extra command. The position in the
// list is the number in the engine's traces: ATZ is third and times out as ST:3, AT+FCLASS=0 is
// seventh and times out as ST:7.
const std::vector<std::string> kList = {"AT",          "ATH0",   "ATZ",        "AT&F&C1&D2X3Q0E0V1",
                                        "ATS0=0S7=50", "ATM0L0", "AT+FCLASS=0"};

TEST(ModemInit, StartUpListThenReadyWithTheHostsMonitoring) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  EXPECT_EQ(h.modem->commands, kList);
  EXPECT_EQ(h.modem->lineFeeds, 0);  // commands end at their CR on the wire
  EXPECT_EQ(h.fs().g_lastPortCommand[1], "AT+FCLASS=0\r\n");
  EXPECT_EQ(h.fs().lastModemCommand, "AT+FCLASS=0\r\n");
  EXPECT_EQ(h.st().g_initResult, 2);
  EXPECT_EQ(h.st().g_monitoring, 1);
  ASSERT_EQ(h.box->commands.size(), 2u);
  EXPECT_EQ(h.box->commands[0].substr(0, 4), "S00:");
  EXPECT_TRUE(HasStatus(h, 0, 0));
  EXPECT_EQ(h.capture->hostStatus.back(), (std::pair<int64_t, int64_t>(1, 1)));
  EXPECT_EQ(h.ui.Window(h.dlg->hwnd()).title, "Orvane[2.0]  Version ");
}

TEST(ModemInit, EchoedCommandsAreSkipped) {
  FaxHarness h;
  // The modem echoes a line before it acts on the E0 in it, so the first four commands come back,
  // the fourth included. It records each command once, which leaves kList unchanged as long as the
  // engine resends nothing.
  h.modem->echo = true;  // until "E0"
  ASSERT_TRUE(h.Initialise());
  EXPECT_TRUE(h.HasTrace("エコーコマンド受信:ATZ"));
  EXPECT_EQ(h.modem->commands, kList);
}

TEST(ModemInit, EchoFollowedBySilenceIsAnOrdinaryTimeout) {
  FaxHarness h;
  h.modem->echo = true;
  // One empty answer silences the first ATZ only, and the echo still goes out because it is queued
  // before the override is looked up. The resent ATZ finds the queue used up and gets OK, which
  // makes two ATZ in all.
  h.modem->overrides["ATZ"] = {""};
  ASSERT_TRUE(h.Initialise()) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("エコーコマンド受信:ATZ"));
  EXPECT_TRUE(h.HasTrace("モデム初期化タイムアウト ST:3 Retry:1"));
  EXPECT_EQ(Count(h.modem->commands, "ATZ"), 2);
}

TEST(ModemInit, ThreeTimeoutsAnywhereEndInTheErrorState) {
  FaxHarness h;
  // Each of the three commands is silent once and answers when resent. An answer in between does
  // not reset the count: ATZ brings it to 1, ATS0=0S7=50 to 2 and AT+FCLASS=0 to 3, which ends the
  // start-up.
  h.modem->overrides["ATZ"] = {""};
  h.modem->overrides["ATS0=0S7=50"] = {""};
  h.modem->overrides["AT+FCLASS=0"] = {""};
  h.fax().StartInitialisation();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().modemState == 11 && h.HasTrace("Modem Init Error"); }, 60000))
      << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("モデム初期化タイムアウト ST:7 Retry:3"));
  EXPECT_EQ(h.st().g_initResult, 3);
  EXPECT_EQ(h.fs().initRetries, 0);
}

TEST(ModemInit, TimeoutsOfTheStartUpDoNotCountAgainstTheCall) {
  FaxHarness h;
  // Two silences leave the start-up one short of the three that end it. The later silence in the
  // call must then read Retry:1; a count carried over would already have reached 3.
  h.modem->overrides["ATZ"] = {"", ""};
  ASSERT_TRUE(h.Initialise()) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("モデム初期化タイムアウト ST:3 Retry:2"));
  h.modem->overrides["ATZ"] = {""};
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("モデム初期化タイムアウト２[1] ST:3 Retry:1"));
  EXPECT_TRUE(HasStatus(h, 11, 10));
}

TEST(ModemInit, RingDuringInitialisationRunsTheErrorTailBeforeTheNotice) {
  FaxHarness h;
  h.st().g_hostMode = 0;
  bool portsClosedAtNotice = false;
  // The policy runs while the notice is being shown, so it samples the ports at that very moment.
  // Checking them after RunUntil would pass even if they were closed after the notice.
  h.ui.SetPolicy([&](const std::string& text, const std::string& caption, unsigned) {
    if (caption == "Orvane" && text.find("設定中に異常") != std::string::npos)
      portsClosedAtNotice = !h.dlg->ports().IsOpen(0) && !h.dlg->ports().IsOpen(1);
    return plat::IDOK;
  });
  h.modem->overrides["ATH0"] = {"RING"};
  h.fax().StartInitialisation();
  ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("Modem Init Error"); }, 60000));
  EXPECT_TRUE(h.HasTrace("コマンドエラー3 RING"));
  EXPECT_EQ(h.st().modemState, 11);
  EXPECT_EQ(h.st().g_initResult, 3);
  EXPECT_TRUE(portsClosedAtNotice);
  EXPECT_EQ(h.ui.GetControlText(h.dlg->hwnd(), 1029), "設定中に異常が発生しました。\nOrvane の接続を確認してください。");
}

TEST(ModemInit, BoxThatNeverAcknowledgesIsAskedOnceMore) {
  FaxHarness h;
  // The box still records each command but sends no ACK. Two records and two NG traces with one
  // resend trace are therefore the first try and its single repeat, and the modem list must not
  // start before the box has answered.
  h.box->ackCommands = false;
  h.fax().StartInitialisation();
  ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("Machine Init Error"); }, 60000)) << h.TraceDump();
  EXPECT_EQ(h.CountTrace("装置認識NG:00"), 2);
  EXPECT_EQ(h.CountTrace("装置初期化再送"), 1);
  EXPECT_EQ(h.box->commands.size(), 2u);
  EXPECT_EQ(h.st().modemState, 12);
  EXPECT_EQ(h.st().g_initResult, 4);
  EXPECT_TRUE(h.modem->commands.empty());
  EXPECT_FALSE(h.dlg->ports().IsOpen(0));
}

TEST(ModemInit, ModemPortThatCannotOpenIsThePortError) {
  FaxHarness h;
  h.factory->failOpenCom = 2;
  h.fax().StartInitialisation();
  ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("Modem Port Error"); }, 60000)) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("***InitModem End*** NextState:10[NG]"));
  EXPECT_EQ(h.st().g_initResult, 1);
  EXPECT_EQ(h.capture->hostStatus.back(), (std::pair<int64_t, int64_t>(0, 0)));
}

TEST(ModemInit, PerCallListThenTheLineIsTaken) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.modem->commands.clear();
  h.box->commands.clear();
  h.Ring('R', "045");
  ASSERT_TRUE(h.RunUntil([&] { return h.st().g_lineInUse == 1; }));
  // Only seven are compared because commands of the call itself may follow once the line is taken.
  // The wait above matters: taking begin() + 7 needs the full list to have been sent.
  std::vector<std::string> first(h.modem->commands.begin(), h.modem->commands.begin() + 7);
  EXPECT_EQ(first, kList);
  EXPECT_EQ(h.box->commands, (std::vector<std::string>{"ACK", "ACK"}));  // notification accepted, line taken
  EXPECT_EQ(h.st().ringConfirmed, 0);
  EXPECT_EQ(h.st().callStep, 1);
}

TEST(ModemInit, OtherCallKindCompletesWithoutStartingACall) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.box->commands.clear();
  h.Ring('O', "123");
  ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("---RING--- 着信種別不定"); }));
  h.loop.Advance(5000);
  EXPECT_EQ(h.st().g_lineInUse, 0);
  EXPECT_EQ(h.st().callStep, 0);
  EXPECT_EQ(Count(h.box->commands, "ACK"), 1);  // only the notification
  EXPECT_EQ(Count(h.modem->commands, "AT+FCLASS=1"), 0);
}

TEST(ModemInit, PerCallErrorClosesThePortsAndStartsNoCall) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  // Set after Initialise, so the start-up gets its OK and the ERROR is left for the ATZ of the
  // per-call list.
  h.modem->overrides["ATZ"] = {"ERROR"};
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("Modem Error2"); }));
  EXPECT_TRUE(h.HasTrace("コマンドエラー2 ERROR"));
  EXPECT_EQ(h.st().ringConfirmed, 0);
  EXPECT_EQ(h.st().g_initResult, 3);
  EXPECT_EQ(h.st().g_lineInUse, 0);
  EXPECT_FALSE(h.dlg->ports().IsOpen(1));
  EXPECT_EQ(h.capture->hostStatus.back(), (std::pair<int64_t, int64_t>(0, 0)));
  EXPECT_EQ(h.ui.GetControlText(h.dlg->hwnd(), 1029), "初期化中に異常が発生しました。\nOrvane の接続を確認してください。");
}

TEST(ModemInit, ModemTestAnsweredOrNot) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.fax().StartModemTest();
  ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("-+-+- MODEM TEST OK -+-+-"); }, 2000));
  EXPECT_EQ(h.st().modemState, 0);
  // A muted modem still records commands but its answers are dropped at delivery. After the failed
  // test the engine must recover by itself: once mute is off, nothing here asks for a new
  // initialisation.
  h.modem->mute = true;
  h.fax().StartModemTest();
  ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("-+-+- MODEM TEST Failed -+-+-"); }, 2000));
  EXPECT_EQ(h.st().g_modemReady, 0);
  EXPECT_EQ(h.st().g_monitoring, 0);
  EXPECT_EQ(h.st().modemState, 1);
  h.modem->mute = false;
  ASSERT_TRUE(h.RunUntil([&] { return h.st().g_modemReady == 1; }, 30000)) << h.TraceDump();
}

TEST(ModemInit, StrayCallTickWhileIdleStartsNothing) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.modem->commands.clear();
  h.dlg->SetTimer(10001, 10);
  h.loop.Advance(3000);
  EXPECT_TRUE(h.HasTrace("ST0:着信要求なし"));
  EXPECT_TRUE(h.modem->commands.empty());
  EXPECT_TRUE(h.Files("faxtmp").empty());
}

TEST(ModemInit, TestModeRestartWaitsForTheRunningCall) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10005; }));
  h.fax().RequestTestReinit(1);
  // Still 0 right after the request: the restart has not begun while the call runs.
  EXPECT_EQ(h.st().modemState, 0);
  ASSERT_TRUE(h.RunUntil([&] { return HasStatus(h, 11, 10); }, 60000)) << h.TraceDump();
  ASSERT_TRUE(h.RunUntil([&] { return h.CountTrace("Modem Init End") == 2; }, 60000)) << h.TraceDump();
  EXPECT_EQ(h.fs().testInitActive, 1);  // the test mode's countdown runs again after the restart
}

}  // namespace
}  // namespace faxtest
