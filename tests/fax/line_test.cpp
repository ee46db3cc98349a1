// What real lines bring that a tolerant sender and modem never do: a sender that starts its training right
// after the DCS, answers that arrive before the step has asked, frames with a bad check sequence, and the
// per-call initialisation meeting the status check and the exit.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "core/messages.h"
#include "host/host_link.h"
#include "fax_harness.h"
#include "serial/ports.h"
#include "ui/main_window.h"

namespace faxtest {
namespace {

int Count(const std::vector<std::string>& v, const std::string& what) {
  return static_cast<int>(std::count(v.begin(), v.end(), what));
}

bool HasStatus(const FaxHarness& h, int64_t w, int64_t l) {
  for (auto& [a, b] : h.capture->hostStatus)
    if (a == w && b == l) return true;
  return false;
}

bool SentFrm(const FaxHarness& h) {
  for (const auto& c : h.modem->commands)
    if (c.rfind("AT+FRM=", 0) == 0) return true;
  return false;
}

// The training follows the DCS by 75 +- 20 ms: the modem must be listening before that, whether the DCS came
// first or after a TSI.
TEST(RealLine, TrainingCommandFollowsTheFinalFrameAtOnce) {
  for (bool tsiFirst : {true, false}) {
    FaxHarness h;
    ASSERT_TRUE(h.Initialise());
    if (tsiFirst) h.modem->remote.push_back(FrameEvent(TsiFrame("0312345678")));
    h.modem->remote.push_back(FrameEvent(DcsFrame(8, true)));
    h.modem->remote.push_back(DataEvent(std::string(1800, '\0')));
    h.ScriptPage(WhitePage(5), 0x2F);
    h.modem->remote.push_back(FrameEvent(DcnFrame()));
    h.Ring();
    ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("HDLCスキャン完了"); })) << h.TraceDump();
    const uint64_t frame = h.loop.NowMs();
    ASSERT_TRUE(h.RunUntil([&] { return SentFrm(h); }, 1000)) << h.TraceDump();
    // The frame's OK comes from the same modem write as the frame: only the loop's turn lies between.
    EXPECT_LE(h.loop.NowMs() - frame, 5u) << (tsiFirst ? "TSI then DCS" : "DCS alone");
    ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
    EXPECT_TRUE(HasStatus(h, 11, 10));
  }
}

// The CONNECT of the sender's repeated DCS arrives after the frame guard chose CAN, before the CAN went out.
TEST(RealLine, AnswerBeforeTheCommandIsSetAsideAndTheCallGoesOn) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.modem->remote.push_back(SilentEvent());
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10007; }, 30000)) << h.TraceDump();
  h.modem->Inject("\r\nCONNECT\r\n");
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("ST10007:コマンド送信前の受信 判定せず [CONNECT]"));
  EXPECT_TRUE(h.HasTrace("ST10007:CAN送信  成功"));
  EXPECT_FALSE(h.HasTrace("CANSEL送信失敗"));
  EXPECT_EQ(h.fs().g_pagesReceived, 1);
  EXPECT_TRUE(HasStatus(h, 11, 10));
  EXPECT_EQ(h.box->commands.back(), "S01:0");
}

// A stray line still ends the call when a DCN has been seen.
TEST(RealLine, StrayLineAfterADcnStillFreezesTheCall) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.modem->remote.push_back(FrameEvent(TsiFrame("0312345678")));
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 999; }, 30000)) << h.TraceDump();
  EXPECT_FALSE(h.HasTrace("判定せず"));
  ASSERT_TRUE(h.RunUntilCallEnds(60000)) << h.TraceDump();
  EXPECT_TRUE(HasStatus(h, 90, 10010));
}

// The sender repeats an unanswered command after T4; one bad frame no longer ends the call.
TEST(RealLine, BadFramesAreReceivedAgain) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.modem->remote.push_back(FrameEvent(TsiFrame("0312345678")));
  h.modem->remote.push_back(BadFrameEvent(DcsFrame(8, true)));  // 10006
  h.modem->remote.push_back(FrameEvent(TsiFrame("0312345678")));
  h.modem->remote.push_back(FrameEvent(DcsFrame(8, true)));
  h.modem->remote.push_back(DataEvent(std::string(1800, '\0')));
  h.modem->remote.push_back(DataEvent(WhitePage(5) + std::string(40, '\0')));
  h.modem->remote.push_back(BadFrameEvent(PostPageFrame(0x2F)));  // 10016
  h.modem->remote.push_back(BadFrameEvent(PostPageFrame(0x2F)));
  h.modem->remote.push_back(FrameEvent(PostPageFrame(0x2F)));
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring();
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("ST10006:HDLC受信エラー 再受信 1/3 [ERROR]"));
  EXPECT_TRUE(h.HasTrace("ST10016:HDLC受信エラー 再受信 2/3 [ERROR]"));
  EXPECT_EQ(Count(h.modem->commands, "AT+FRH=3"), 8);
  EXPECT_EQ(h.fs().g_pagesReceived, 1);
  EXPECT_TRUE(HasStatus(h, 11, 10));
  EXPECT_FALSE(HasStatus(h, 90, 10010));
}

// Three repeats per step, then the step fails as before; a repeat that never comes ends it after 5 s.
TEST(RealLine, FrameRepeatsAreBounded) {
  struct Case {
    const char* name;
    int bad;       // bad post-page frames in a row
    bool silence;  // then nothing more on the line
  };
  for (const Case c : {Case{"four bad frames", 4, false}, Case{"bad frame then silence", 1, true}}) {
    FaxHarness h;
    ASSERT_TRUE(h.Initialise());
    h.ScriptPhaseB();
    h.modem->remote.push_back(DataEvent(WhitePage(5) + std::string(40, '\0')));
    for (int i = 0; i < c.bad; ++i) h.modem->remote.push_back(BadFrameEvent(PostPageFrame(0x2F)));
    if (c.silence) h.modem->remote.push_back(SilentEvent());
    h.Ring();
    ASSERT_TRUE(h.RunUntilCallEnds(60000)) << c.name << h.TraceDump();
    EXPECT_EQ(h.CountTrace("ST10016:HDLC受信エラー 再受信"), c.silence ? 1 : 3) << c.name;
    EXPECT_EQ(c.silence, h.HasTrace("コマンドタイムアウト Step:10016")) << c.name;
    EXPECT_TRUE(HasStatus(h, 90, 10010)) << c.name;
    EXPECT_FALSE(h.HasTrace("処理タイムアウト 9999")) << c.name;
  }
}

// A modem on the line hears the call ring while it is being prepared, and echoes in lower case.
TEST(RealLine, RingAndLowerCaseEchoDuringThePerCallInitialisation) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.modem->echo = true;  // until "E0", as after "ATZ"
  h.modem->lowerCaseEcho = true;
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().ringConfirmed == 1 && h.st().modemState == 3; })) << h.TraceDump();
  h.modem->Inject("\r\nRING\r\n");
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("Modem Init [1] 着信通知 RING 無視"));
  EXPECT_TRUE(h.HasTrace("エコーコマンド受信:at"));
  EXPECT_FALSE(h.HasTrace("Modem Error2"));
  EXPECT_TRUE(HasStatus(h, 11, 10));
}

// "TRAINING CHECK" 1 answers FTT to a training with more than one byte in sixteen wrong, 2 to one whose longest run
// of zero bytes is under 60 % of it; the sender falls back and trains again. 0 (the default) keeps answering CFR,
// whatever the counts.
TEST(RealLine, TrainingCheckAnswersABadTrainingWithFtt) {
  const auto training = [](size_t burst, size_t every) {
    std::string t(1800, '\0');
    for (size_t i = 0; i < burst; ++i) t[i] = '\x5A';
    for (size_t i = 0; every && i < t.size(); i += every) t[i] = '\x5A';
    return t;
  };
  const std::string spread = training(0, 8);     // one byte in eight wrong
  const std::string sparse = training(0, 40);    // one in forty: runs of 39 zero bytes
  const std::string burst = training(300, 0);    // a sixth wrong, all at the start: 1500 zero bytes in a row
  struct Row {
    int check;
    const std::string& bytes;
    bool ftt;
  };
  const Row rows[] = {{0, spread, false}, {1, spread, true},  {2, spread, true}, {1, sparse, false},
                      {2, sparse, true},  {1, burst, true},   {2, burst, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "check " << r.check << " row " << (&r - rows));
    FaxHarness h;
    ASSERT_TRUE(h.Initialise());
    h.dlg->cfg().trainingCheck = static_cast<int8_t>(r.check);
    h.modem->remote.push_back(FrameEvent(TsiFrame("0312345678")));
    h.modem->remote.push_back(FrameEvent(DcsFrame(8, true)));
    h.modem->remote.push_back(DataEvent(r.bytes));
    if (r.ftt) {
      h.modem->remote.push_back(FrameEvent(TsiFrame("0312345678")));
      h.modem->remote.push_back(FrameEvent(DcsFrame(1, true)));  // fallen back to 9,600
      h.modem->remote.push_back(DataEvent(std::string(1200, '\0')));
    }
    h.ScriptPage(WhitePage(5), 0x2F);
    h.modem->remote.push_back(FrameEvent(DcnFrame()));
    h.Ring();
    ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
    EXPECT_EQ(h.HasTrace("ST10013:FTT送信成功->10005"), r.ftt);
    EXPECT_EQ(h.CountTrace("ST10013:CFR送信成功->10014"), 1);
    const std::string ftt("\xFF\x13\x44", 3);
    EXPECT_EQ(std::count(h.modem->sentFrames.begin(), h.modem->sentFrames.end(), ftt), r.ftt ? 1 : 0);
    EXPECT_EQ(Count(h.modem->commands, "AT+FRM=96"), r.ftt ? 2 : 0);
    EXPECT_EQ(h.fs().g_pagesReceived, 1);
    EXPECT_TRUE(HasStatus(h, 11, 10));
    EXPECT_EQ(h.HasTrace("ST10013:トレーニング不良 0x00連続:"), r.check == 2 && r.ftt);
  }
}

// The per-call initialisation runs for about a second before the line is taken: neither the status check
// nor an exit may cut into it.
TEST(RealLine, StatusCheckDuringThePerCallInitialisationIsRefused) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().ringConfirmed == 1 && h.st().modemState >= 2; })) << h.TraceDump();
  const int inits = h.CountTrace("***InitModem Start***");
  plat::PostMessage(h.dlg->hwnd(), core::WM_APP_SETTINGS, 11, 0);  // the host's connection check
  h.dlg->mainWindow().StatusCheck();                               // button 1056
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_EQ(h.CountTrace("***InitModem Start***"), inits);
  EXPECT_EQ(h.CountTrace("MDM HOOK:"), 2);
  EXPECT_FALSE(h.HasTrace("Modem Error2"));
  EXPECT_TRUE(HasStatus(h, 11, 10));
}

TEST(RealLine, ExitDuringThePerCallInitialisationIsRefused) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().ringConfirmed == 1; })) << h.TraceDump();
  h.dlg->host().RegisterMessages();
  plat::PostMessage(h.dlg->hwnd(), h.dlg->host().ids().WM_APP_EXIT, 0, 0);
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  ASSERT_FALSE(h.capture->hostExit.empty());
  EXPECT_EQ(h.capture->hostExit.front(), (std::pair<int64_t, int64_t>(1, 10)));
  EXPECT_TRUE(HasStatus(h, 11, 10));
  EXPECT_TRUE(h.dlg->ports().IsOpen(1));
}

// The exit question runs a nested loop: the call confirmed while it is open must keep its ports.
TEST(RealLine, ExitAnsweredYesDuringThePerCallInitialisationIsRefused) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.st().g_hostMode = 0;
  h.ScriptOnePageCall();
  h.ui.SetPolicy([&](const std::string& text, const std::string&, unsigned) {
    if (text.find("終了します") != std::string::npos) h.RunUntil([&] { return h.st().ringConfirmed == 1; });
    return plat::IDYES;
  });
  h.Ring();
  h.dlg->startup().OnCancel(true);
  h.ui.SetPolicy(nullptr);
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_TRUE(h.dlg->ports().IsOpen(1));
  EXPECT_EQ(h.fs().g_pagesReceived, 1);
  EXPECT_TRUE(h.HasTrace("AT-3送信  成功"));
}

// Timer 999 tests again: a call that began within the second before it keeps its ports, the box gets its
// routing back and the next call is answered.
TEST(RealLine, ExitStepRefusesWhenACallBeganMeanwhile) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().notifyHandshake == 0 && Count(h.box->commands, "ACK") == 1; }))
      << h.TraceDump();
  h.dlg->host().RegisterMessages();
  h.dlg->startup().OnCancel(false);
  // As the box's last counted RING does (once the exit has routed calls away, no RING is counted any more).
  h.st().ringConfirmed = 1;
  h.st().modemState = 1;
  h.dlg->SetTimer(201, 100);
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("Exit: call running, exit refused"));
  EXPECT_TRUE(h.dlg->ports().IsOpen(0));
  EXPECT_TRUE(h.dlg->ports().IsOpen(1));
  ASSERT_FALSE(h.capture->hostExit.empty());
  EXPECT_EQ(h.capture->hostExit.back(), (std::pair<int64_t, int64_t>(1, 10)));
  EXPECT_TRUE(HasStatus(h, 11, 10));
  EXPECT_EQ(h.st().g_monitoring, 1);
  h.capture->hostStatus.clear();
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return HasStatus(h, 11, 10); }, 60000)) << h.TraceDump();
}

}  // namespace
}  // namespace faxtest
