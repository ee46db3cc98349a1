// Whole calls through the step machine: the normal paths, the sender's variations, the guards and the cancel.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/codec.h"
#include "platform/file.h"

#include "fax/page_file.h"
#include "fax_harness.h"

namespace faxtest {
namespace {

uint32_t Le32(const std::string& s, size_t at) { return fax::GetLe32(reinterpret_cast<const uint8_t*>(s.data() + at)); }

int Count(const std::vector<std::string>& v, const std::string& what) {
  return static_cast<int>(std::count(v.begin(), v.end(), what));
}

bool HasStatus(const FaxHarness& h, int64_t w, int64_t l) {
  for (auto& [a, b] : h.capture->hostStatus)
    if (a == w && b == l) return true;
  return false;
}

std::string LogText(FaxHarness& h) {
  const auto logs = h.Files("log");
  return logs.empty() ? std::string() : plat::Cp932ToUtf8(h.ReadFile(logs[0]));
}

TEST(FaxCall, TwoPagesMpsThenEopGiveTwoChainedRecords) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise()) << h.TraceDump();
  const std::string page1 = WhitePage(40, 1);
  const std::string page2 = WhitePage(3000, 2);  // longer than one 2048-byte block
  h.ScriptPhaseB(8, true);
  h.ScriptPage(page1, 0x4F);
  h.ScriptPage(page2, 0x2F);
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring('R', "0451234567");
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10022; })) << h.TraceDump();
  const auto files = h.Files("faxtmp");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find(orva_test::Native("/faxtmp/R0451234567@20261218")), std::string::npos) << files[0];
  const std::string file = h.ReadFile(files[0]);
  ASSERT_GE(file.size(), 64u);
  EXPECT_EQ(file.substr(0, 4), "MHDT");
  EXPECT_EQ(Le32(file, 4), file.size());
  EXPECT_EQ(file[16], 1);  // one training
  EXPECT_EQ(file.substr(32, 4), "MHPG");
  EXPECT_EQ(Le32(file, 36), 4u);  // fine, 215 mm
  EXPECT_EQ(Le32(file, 40), 16 + page1.size());
  const uint32_t second = Le32(file, 44);
  EXPECT_EQ(second, 32 + 16 + page1.size());
  EXPECT_EQ(file.substr(48, page1.size()), page1);
  EXPECT_EQ(file.substr(second, 4), "MHPG");
  EXPECT_EQ(Le32(file, second + 8), 16 + page2.size());
  EXPECT_EQ(Le32(file, second + 12), 0u);
  EXPECT_EQ(file.substr(second + 16), page2);
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_EQ(h.box->commands.back(), "S01:0");
  EXPECT_EQ(h.modem->lineFeeds, 0);
  EXPECT_EQ(h.modem->commands.back(), "ATH0");
  EXPECT_EQ(h.fs().g_pagesReceived, 2);
  EXPECT_NE(LogText(h).find("内容= 正常終了\r\n  MPS= 2\r\n  TSI= -          0312345678-"), std::string::npos)
      << LogText(h);
}

// Both call kinds: host codes, file name, log record, line release; the engine is ready for the next call.
class FaxCallKind : public ::testing::TestWithParam<char> {};

TEST_P(FaxCallKind, OnePageCallEndsCleanAndTheNextOneToo) {
  const char kind = GetParam();
  const int k = kind == 'S' ? 1 : 0;
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  for (int call = 0; call < 2; ++call) {
    h.capture->hostStatus.clear();
    h.ScriptPhaseB(1, false);  // 9600 V.29, standard
    h.ScriptPage(WhitePage(10), 0x2F);
    h.modem->remote.push_back(FrameEvent(DcnFrame()));
    h.Ring(kind, kind == 'S' ? "0312345678" : "0451234567");
    ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10023; })) << h.TraceDump();
    ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
    EXPECT_TRUE(HasStatus(h, 10, 10 + k));
    EXPECT_TRUE(HasStatus(h, 11, 10 + k));
    EXPECT_FALSE(HasStatus(h, 90, 10010 + k));
    EXPECT_EQ(h.st().g_callDirection, -1);
    EXPECT_EQ(h.st().g_cancelRequested, 0);
    EXPECT_EQ(h.box->commands.back(), "S01:0");
    h.capture->traces.clear();
  }
  EXPECT_EQ(Count(h.modem->commands, "AT+FRM=96"), 4);  // training and page, twice
  const std::string log = LogText(h);
  if (kind == 'S') {
    EXPECT_NE(log.find("ファイル名= " + h.st().g_sendDir + "MLSF20261218"), std::string::npos) << log;
    EXPECT_EQ(log.find("_N.tif"), std::string::npos);
  } else {
    EXPECT_NE(log.find("ファイル名= " + h.st().g_recvDir + "MLRF20261218"), std::string::npos) << log;
    EXPECT_NE(log.find("_0451234567_N.tif"), std::string::npos);
  }
  EXPECT_NE(log.find("解像度= 0\r\n  通信速度= 1\r\n  HDLC= 21"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaxCallKind, ::testing::Values('R', 'S'));

// After MCF has answered EOP or EOM the sender reports success: whatever goes wrong while closing, the fax is
// delivered and the host hears a normal end.
struct ClosingTrouble {
  const char* name;
  uint8_t postFcf;
  std::function<void(FaxHarness&)> after;  // what the line does after the MCF
  const char* traced;                       // the closing failure, traced only
};

void PrintTo(const ClosingTrouble& c, std::ostream* os) { *os << c.name; }

class ConfirmedFax : public ::testing::TestWithParam<ClosingTrouble> {};

TEST_P(ConfirmedFax, IsDeliveredAndReportedAsReceived) {
  const ClosingTrouble& c = GetParam();
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.ScriptPhaseB(8, true);
  h.ScriptPage(WhitePage(20), c.postFcf);
  c.after(h);
  h.Ring();
  ASSERT_TRUE(h.RunToIdle(60000)) << h.TraceDump();
  EXPECT_TRUE(HasStatus(h, 11, 10));
  EXPECT_FALSE(HasStatus(h, 90, 10010));
  EXPECT_TRUE(h.HasTrace(c.traced)) << h.TraceDump();
  EXPECT_FALSE(h.HasTrace("Error FAX File Delete"));
  const std::string log = LogText(h);
  EXPECT_NE(log.find("内容= 正常終了"), std::string::npos) << log;
  EXPECT_EQ(log.find("通信異常"), std::string::npos) << log;
  EXPECT_NE(h.st().g_lastErrorText.get().find("ＦＡＸ受信が完了しました。"), std::string::npos)
      << h.st().g_lastErrorText.get();
  ASSERT_TRUE(h.loop.WaitExternal([&] { return h.st().converterBusy == 0; }, 20000)) << h.TraceDump();
  // Without host folders in this rig the destination is faxtmp itself.
  const auto files = h.Files("faxtmp");
  ASSERT_EQ(files.size(), 1u) << h.TraceDump();
  EXPECT_NE(files[0].find(orva_test::Native("/MLRF20261218")), std::string::npos) << files[0];
}

INSTANTIATE_TEST_SUITE_P(
    Closing, ConfirmedFax,
    ::testing::Values(
        // EOM: the sender starts a new phase B instead of DCN; the call sends its own DCN.
        ClosingTrouble{"EomWithoutDcn", 0x8F,
                       [](FaxHarness& h) { h.modem->remote.push_back(FrameEvent(DcsFrame(8, true))); },
                       "ST10009:DCN送信"},
        // The sender hangs up without DCN: only the watchdog ends the wait.
        ClosingTrouble{"SilenceAfterEop", 0x2F, [](FaxHarness&) {}, "通信タイムアウト"},
        // The DCN arrived with a bad FCS.
        ClosingTrouble{"DcnWithBadFcs", 0x2F, [](FaxHarness& h) { h.modem->remote.push_back(ResultEvent("ERROR")); },
                       "AT+FRH=3送信失敗[ERROR]"}),
    [](const ::testing::TestParamInfo<ClosingTrouble>& p) { return std::string(p.param.name); });

// Each page is judged by the cleaner at its end; a call none of whose pages holds an acceptable line delivers
// nothing and ends as failed, although the sender had its MCF for every page.
struct PageQuality {
  const char* name;
  std::vector<bool> legible;  // per page: a readable page or one of noise
  bool failed;
};

void PrintTo(const PageQuality& c, std::ostream* os) { *os << c.name; }

class NoisyPages : public ::testing::TestWithParam<PageQuality> {};

TEST_P(NoisyPages, ACallWithoutAnAcceptableLineIsAFailedCall) {
  const PageQuality& c = GetParam();
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.ScriptPhaseB(8, true);
  for (size_t i = 0; i < c.legible.size(); ++i)
    h.ScriptPage(c.legible[i] ? WhitePage(20) : NoisePage(3000, static_cast<uint32_t>(i + 7)),
                 i + 1 == c.legible.size() ? 0x2F : 0x4F);
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring();
  ASSERT_TRUE(h.RunToIdle(60000)) << h.TraceDump();
  ASSERT_TRUE(h.loop.WaitExternal([&] { return h.st().converterBusy == 0; }, 20000)) << h.TraceDump();
  int mcf = 0;
  for (const auto& frame : h.modem->sentFrames) mcf += frame.substr(0, 3) == "\xFF\x13\x8C";
  EXPECT_EQ(mcf, static_cast<int>(c.legible.size())) << "every page confirmed";
  for (size_t i = 0; i < c.legible.size(); ++i)
    EXPECT_EQ(h.HasTrace("ST10015:ページ" + std::to_string(i + 1) + " 有効ライン数:0"), !c.legible[i]) << h.TraceDump();
  EXPECT_EQ(HasStatus(h, 90, 10010), c.failed);
  EXPECT_EQ(HasStatus(h, 11, 10), !c.failed);
  const std::string log = LogText(h);
  const auto files = h.Files("faxtmp");
  if (c.failed) {
    EXPECT_NE(log.find("内容= 受信データ異常\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("正常終了"), std::string::npos) << log;
    EXPECT_EQ(h.st().g_lastErrorText.get(), "受信データ異常");
    EXPECT_TRUE(files.empty()) << files[0];
    EXPECT_FALSE(h.HasTrace("TIFF コンバート"));
  } else {
    EXPECT_NE(log.find("内容= 正常終了\r\n"), std::string::npos) << log;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find(orva_test::Native("/MLRF20261218")), std::string::npos) << files[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, NoisyPages,
    ::testing::Values(PageQuality{"OneOfNoise", {false}, true}, PageQuality{"TwoOfNoise", {false, false}, true},
                      // The conversion drops the page of noise and delivers the other.
                      PageQuality{"NoiseThenReadable", {false, true}, false}),
    [](const ::testing::TestParamInfo<PageQuality>& p) { return std::string(p.param.name); });

// Bytes from the sender and the modem reach the communication log cleaned: a TSI with CR LF cannot fake a log
// line, and page data that a stalled modem delivers as a "result line" arrive as '?' and cut.
TEST(FaxCall, PeerTextReachesTheLogCleaned) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.modem->remote.push_back(FrameEvent(TsiFrame("12\r\n[\x1B\x10\x03")));
  h.modem->remote.push_back(FrameEvent(DcsFrame(8, true)));
  h.modem->remote.push_back(DataEvent(std::string(1800, '\0')));
  h.modem->remote.push_back(DataEvent(WhitePage(5) + std::string(40, '\0')));
  std::string garbage;
  while (garbage.size() < 189) garbage += "\x1B" "7\x10\x03\xE0";
  h.modem->remote.push_back(ResultEvent(garbage));  // the "answer" to the post-page receive
  h.Ring();
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  const std::string log = LogText(h);
  EXPECT_NE(log.find("\r\n  TSI= -            12??[???" "-\r\n"), std::string::npos) << log;
  std::string shown;
  while (shown.size() < 64) shown += "?7???";
  shown.resize(64);
  EXPECT_NE(log.find("AT+FRH=3送信失敗[" + shown + "](外線FAX受信)"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1B'), std::string::npos);
}

TEST(FaxCall, NssBeforeDcsAsksForOneMoreFrame) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.modem->remote.push_back(FrameEvent(TsiFrame("123")));
  h.modem->remote.push_back(FrameEvent(NssFrame()));
  h.modem->remote.push_back(FrameEvent(DcsFrame(8, true)));
  h.modem->remote.push_back(DataEvent(std::string(1800, '\0')));
  h.ScriptPage(WhitePage(5), 0x2F);
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring();
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("    未対応HDLCコマンド:22"));
  // Three frames before the training, then the post-page message and the DCN.
  EXPECT_EQ(Count(h.modem->commands, "AT+FRH=3"), 5);
  EXPECT_TRUE(HasStatus(h, 11, 10));
}

TEST(FaxCall, DcnWhileWaitingAt10005FreezesUntilTheWatchdog) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 999; })) << h.TraceDump();
  const size_t sent = h.modem->commands.size();
  h.loop.Advance(14000);
  EXPECT_EQ(h.modem->commands.size(), sent);  // nothing sent while frozen
  EXPECT_EQ(h.st().callStep, 999);
  ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("処理タイムアウト 9999"); }, 5000));
  ASSERT_TRUE(h.RunUntilCallEnds(60000)) << h.TraceDump();
  EXPECT_TRUE(HasStatus(h, 90, 10010));
  EXPECT_TRUE(h.Files("faxtmp").empty());  // nothing received: deleted
}

TEST(FaxCall, MistrainingRetriesThreeTimesThenFails) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  for (int i = 0; i < 4; ++i) {
    h.modem->remote.push_back(FrameEvent(TsiFrame("123")));
    h.modem->remote.push_back(FrameEvent(DcsFrame(8, true)));
    h.modem->remote.push_back(ResultEvent("+FCERROR"));
  }
  h.Ring();
  ASSERT_TRUE(h.RunUntilCallEnds()) << h.TraceDump();
  EXPECT_EQ(h.CountTrace("ミストレーニング"), 3 + 0);  // "ST10008:ミストレーニング n [...]" for each retry
  EXPECT_EQ(Count(h.modem->commands, "AT+FTH=3"), 3);
  EXPECT_TRUE(h.HasTrace("コマンドエラーA +FCERROR"));
  EXPECT_EQ(h.fs().trainRetry, 3);
  const std::string log = LogText(h);
  EXPECT_NE(log.find("ミストレーニングが発生しました。4 [+FCERROR](外線FAX受信)\nＦＡＸ受信を終了します。\r\nコード:10010"),
            std::string::npos)
      << log;
  // The DCN of the error exit goes out without "AT+FTH=3": the modem meets it in command mode.
  EXPECT_NE(h.modem->stray.find("\xFF\x13\xFB\x10\x03"), std::string::npos);
  EXPECT_TRUE(HasStatus(h, 90, 10010));
}

TEST(FaxCall, FrameGuardAt10005RetrainsAndTheCallSucceeds) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.modem->remote.push_back(SilentEvent());
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("コマンドタイムアウト Step:10005 Retry:0"));
  EXPECT_TRUE(h.HasTrace("ST10008:AT+FTH=3(Retry)送信成功->10003"));
  EXPECT_EQ(h.modem->stray, "\x18");  // the CAN ended the pending receive
  EXPECT_EQ(h.fs().g_pagesReceived, 1);
  EXPECT_TRUE(HasStatus(h, 11, 10));
}

TEST(FaxCall, ThirdFrameTimeoutFailsTheCanStepAndResetsTheModem) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  for (int i = 0; i < 3; ++i) h.modem->remote.push_back(SilentEvent());
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("回線強制切断"); }, 120000)) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("コマンドタイムアウト Step:10005 Retry:2"));
  EXPECT_EQ(h.CountTrace("ST10007:CAN送信  成功"), 3);
  EXPECT_NE(LogText(h).find("CANSEL送信失敗[OK](外線FAX受信)"), std::string::npos);
  // The forced reset restarts the initialisation without telling the host "not ready".
  ASSERT_TRUE(h.RunUntil([&] { return h.st().g_modemReady == 1 && h.st().modemState == 0 && h.CountTrace("Modem Init End") == 2; }, 60000));
  EXPECT_EQ(h.fs().cancelFailed, 0);
}

TEST(FaxCall, FrameGuardAt10008EndsTheCallWithoutAnotherRetraining) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.modem->remote.push_back(SilentEvent());
  h.modem->overrides["AT+FTH=3"] = {"<busy>"};  // the retry never connects
  h.Ring();
  ASSERT_TRUE(h.RunUntilCallEnds(60000)) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("コマンドタイムアウト Step:10008 Retry:1"));
  EXPECT_EQ(Count(h.modem->commands, "AT+FTH=3"), 1);
  EXPECT_NE(LogText(h).find("通信異常が発生しました。(外線FAX受信)\nＦＡＸ受信を終了します。\r\nコード:10007"), std::string::npos);
  EXPECT_TRUE(HasStatus(h, 90, 10010));
  EXPECT_LT(h.loop.NowMs(), 90000u);
}

TEST(FaxCall, WatchdogDuringPageDataFlushesThePartialPageOutsideTheChain) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.dlg->cfg().checkFaxerror = 0;  // keep the failed call's pages
  const std::string page1 = WhitePage(20);
  h.ScriptPhaseB();
  h.ScriptPage(page1, 0x4F);
  const std::string partial = WhitePage(1000).substr(0, 3000);  // no RTC: the page never ends
  h.modem->remote.push_back(PartialEvent(partial));
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10022; }, 60000)) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("FAX 受信 異常終了"));
  EXPECT_TRUE(h.HasTrace("ST10015:処理タイムアウトの理由 [AT+FRM=146] の後 ページデータの続き が 16 秒間ありません"))
      << h.TraceDump();
  const std::string file = h.ReadFile(h.Files("faxtmp")[0]);
  EXPECT_EQ(Le32(file, 44), 0u);  // the first page ends the chain
  const uint32_t second = 32 + 16 + static_cast<uint32_t>(page1.size());
  EXPECT_EQ(file.substr(second, 4), "MHPG");
  EXPECT_EQ(Le32(file, second + 8), 0u);  // never completed
  EXPECT_EQ(file.substr(second + 16), partial);
  EXPECT_NE(h.modem->stray.find("\xFF\x13\xFB\x10\x03"), std::string::npos);  // DCN
  ASSERT_TRUE(h.RunUntilCallEnds(60000));
  EXPECT_TRUE(HasStatus(h, 90, 10010));
  const std::string log = LogText(h);
  EXPECT_NE(log.find("内容= 外線FAX受信"), std::string::npos);  // the watchdog's record
  EXPECT_NE(log.find("内容= 正常終了\r\n  MPS= 1"), std::string::npos);  // delivered all the same
}

// The page's receive never connects: the watchdog's record has no content text of its own, so the trace says
// what the call waited for.
TEST(FaxCall, WatchdogWithoutConnectForThePageTracesWhyTheCallEnded) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.ScriptPhaseB();
  h.modem->remote.push_back(SilentEvent());
  h.Ring();
  ASSERT_TRUE(h.RunUntilCallEnds(60000)) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("処理タイムアウト 9999"));
  EXPECT_TRUE(h.HasTrace("ST10014:処理タイムアウトの理由 [AT+FRM=146] の後 CONNECT が 16 秒間ありません")) << h.TraceDump();
  EXPECT_NE(LogText(h).find("内容= 外線FAX受信\r\n"), std::string::npos) << LogText(h);
  EXPECT_TRUE(HasStatus(h, 90, 10010));
}

TEST(FaxCall, ModemThatStopsAnsweringIsResetAndTheNextCallSucceeds) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.modem->answerDelayMs = 1000000;  // "ATA" never connects
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10002 && h.fs().offHookStep == 6; }));
  h.modem->mute = true;
  ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("回線強制切断"); }, 60000)) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("？？？ＦＡＸモデム応答無し[15]？？？　強制リセット"));
  EXPECT_EQ(h.st().g_lineInUse, 0);
  EXPECT_EQ(h.st().forcedReset, 1);
  EXPECT_TRUE(HasStatus(h, 90, 10010));
  h.modem->mute = false;
  h.modem->answerDelayMs = 50;
  h.capture->hostStatus.clear();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().g_modemReady == 1 && h.st().modemState == 0 && h.st().forcedReset == 0; }, 60000))
      << h.TraceDump();
  EXPECT_FALSE(HasStatus(h, 0, 0));  // the forced reset's restart is not announced
  EXPECT_FALSE(HasStatus(h, 1, 1));
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return HasStatus(h, 11, 10); }, 60000)) << h.TraceDump();
}

TEST(FaxCall, CancelBefore10003HangsUpWithoutDcn) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.st().g_hostMode = 0;
  h.ui.SetPolicy([](const std::string&, const std::string&, unsigned) { return plat::IDYES; });
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10002 && h.fs().offHookStep == 6; }));
  h.fax().OnCancelCommand();
  EXPECT_EQ(h.st().g_cancelRequested, 1);
  ASSERT_TRUE(h.RunUntilCallEnds(30000)) << h.TraceDump();
  EXPECT_EQ(Count(h.modem->commands, "ATA"), 0);
  EXPECT_TRUE(h.modem->sentFrames.empty());
  EXPECT_TRUE(h.Files("faxtmp").empty());
  EXPECT_EQ(h.box->commands.back(), "S01:0");
  EXPECT_EQ(h.st().g_cancelRequested, 0);
}

TEST(FaxCall, CancelAfter10003EndsThroughCanAndDcnWithoutRetraining) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.st().g_hostMode = 0;
  h.ui.SetPolicy([](const std::string&, const std::string&, unsigned) { return plat::IDYES; });
  h.modem->remote.push_back(SilentEvent());
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10005 && h.modem->commands.back() == "AT+FRH=3"; }));
  h.fax().OnCancelCommand();
  ASSERT_TRUE(h.RunUntilCallEnds(60000)) << h.TraceDump();
  EXPECT_EQ(Count(h.modem->commands, "AT+FTH=3"), 0);
  EXPECT_EQ(h.modem->stray.substr(0, 1), "\x18");
  EXPECT_NE(LogText(h).find("コード:10007"), std::string::npos) << h.TraceDump();
  EXPECT_EQ(h.modem->sentFrames.size(), 2u);  // CSI and DIS only; the DCN went out in command mode
}

TEST(FaxCall, CancelAnsweredAfterTheCallEndedIsForgotten) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.st().g_hostMode = 0;
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10005; }));
  // The question stays open until the call is over.
  h.ui.SetPolicy([&](const std::string& text, const std::string&, unsigned) {
    if (text == "通信を中断しますか？") h.RunToIdle();
    return plat::IDYES;
  });
  h.fax().OnCancelCommand();
  EXPECT_EQ(h.st().g_callDirection, -1);
  EXPECT_EQ(h.st().g_cancelRequested, 0);
  h.ui.SetPolicy(nullptr);
  h.st().g_hostMode = 1;
  // The next call is answered.
  h.ScriptOnePageCall();
  h.capture->hostStatus.clear();
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return HasStatus(h, 11, 10); }, 60000)) << h.TraceDump();
}

TEST(FaxCall, CancelDuringTheClosingStepsLetsTheCallEndAsItWas) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.st().g_hostMode = 0;
  h.ui.SetPolicy([](const std::string&, const std::string&, unsigned) { return plat::IDYES; });
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10022; }));
  h.fax().OnCancelCommand();
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("ST10022:通信中断要求 終了処理中のため無視"));
  EXPECT_EQ(h.CountTrace("ST10021:AT送信  成功"), 1);
  const std::string log = LogText(h);
  EXPECT_NE(log.find("内容= 正常終了"), std::string::npos);
  EXPECT_EQ(log.find("コード:"), std::string::npos);  // no failure record
}

TEST(FaxCall, CancelAnsweredNoChangesNothing) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.st().g_hostMode = 0;
  h.ui.SetPolicy([](const std::string&, const std::string&, unsigned) { return plat::IDNO; });
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10014; }));
  h.fax().OnCancelCommand();
  EXPECT_EQ(h.st().g_cancelRequested, 0);
  ASSERT_TRUE(h.RunToIdle());
  EXPECT_EQ(h.fs().g_pagesReceived, 1);
  EXPECT_NE(LogText(h).find("内容= 正常終了"), std::string::npos);
}

TEST(FaxCall, PageFileOpenFailureEndsTheCallThroughTheWatchdog) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  std::filesystem::remove_all(h.dir + "faxtmp");
  { std::ofstream(h.dir + "faxtmp") << "not a folder"; }
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("OpenError"); }));
  EXPECT_TRUE(HasStatus(h, 90, 10010));
  EXPECT_EQ(Count(h.modem->commands, "ATA"), 0);
  ASSERT_TRUE(h.RunUntilCallEnds(60000)) << h.TraceDump();
  EXPECT_NE(LogText(h).find("内容= FileOpen:" + h.dir + orva_test::Native("faxtmp/R0451234567@")), std::string::npos) << LogText(h);
  EXPECT_FALSE(h.HasTrace("ＦＡＸデータ書き込みエラー6"));  // the file that never opened is not touched
}

// "COPY QUALITY CHECK" 1: a page with more than 1 % of its lines bad, or more than 16 bad lines in a row, is
// answered RTN; the sender trains again and sends the page again, and the file keeps only the copy confirmed.
struct CopyQualityRow {
  const char* name;
  int check;
  int lines, firstBad, bad;
  bool rtn;
};

void PrintTo(const CopyQualityRow& r, std::ostream* os) { *os << r.name; }

int SentCount(const FaxHarness& h, const char* fcf) {
  int n = 0;
  for (const auto& frame : h.modem->sentFrames) n += frame.substr(0, 3) == std::string("\xFF\x13", 2) + fcf;
  return n;
}

// The page file's records: offset, length field and next field of each, by the chain.
struct Record {
  uint32_t at, length, next;
};
std::vector<Record> Records(const std::string& file) {
  std::vector<Record> records;
  for (uint32_t at = 32; at != 0 && at + 16 <= file.size() && file.substr(at, 4) == "MHPG";) {
    records.push_back({at, Le32(file, at + 8), Le32(file, at + 12)});
    at = records.back().next;
  }
  return records;
}

class CopyQuality : public ::testing::TestWithParam<CopyQualityRow> {};

TEST_P(CopyQuality, ADamagedPageIsAskedForAgainAndOnlyTheGoodCopyKept) {
  const CopyQualityRow& r = GetParam();
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.dlg->cfg().copyQualityCheck = static_cast<int8_t>(r.check);
  const std::string first = WhitePage(30, 1);
  const std::string damaged = DamagedPage(r.lines, r.firstBad, r.bad);
  const std::string clean = WhitePage(r.lines, 2);
  h.ScriptPhaseB(8, true);
  h.ScriptPage(first, 0x4F);
  h.ScriptPage(damaged, 0x2F);
  if (r.rtn) {
    h.ScriptPhaseB(1, true);  // the sender steps down to 9,600 and sends the page again
    h.ScriptPage(clean, 0x2F);
  }
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10022; })) << h.TraceDump();
  EXPECT_EQ(SentCount(h, "\x4C"), r.rtn ? 1 : 0);
  EXPECT_EQ(SentCount(h, "\x8C"), 2);
  // The training and the page again at 9,600.
  EXPECT_EQ(Count(h.modem->commands, "AT+FRM=96"), r.rtn ? 2 : 0);
  EXPECT_EQ(h.HasTrace("ST10015:ページ2 不良ライン数:" + std::to_string(r.bad)), r.check == 1) << h.TraceDump();
  EXPECT_EQ(h.HasTrace("ST10018:RTN送信 ページ2 再送要求 1回目->10005"), r.rtn);
  const auto files = h.Files("faxtmp");
  ASSERT_EQ(files.size(), 1u);
  const std::string file = h.ReadFile(files[0]);
  const std::vector<Record> records = Records(file);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].next, 32 + 16 + first.size());
  const std::string& kept = r.rtn ? clean : damaged;
  EXPECT_EQ(records[1].length, 16 + kept.size());
  EXPECT_EQ(records[1].next, 0u);
  EXPECT_EQ(file.substr(records[1].at + 16), kept);
  EXPECT_EQ(Le32(file, 4), file.size());
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_EQ(h.fs().g_pagesReceived, 2);
  EXPECT_TRUE(HasStatus(h, 11, 10));
  EXPECT_NE(LogText(h).find("内容= 正常終了\r\n  MPS= 2\r\n"), std::string::npos) << LogText(h);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CopyQuality,
    ::testing::Values(CopyQualityRow{"OffKeepsTheDamagedPage", 0, 100, 10, 5, false},
                      CopyQualityRow{"OnePercentPasses", 1, 100, 50, 1, false},
                      CopyQualityRow{"TwoPercentAskedAgain", 1, 100, 50, 2, true},
                      CopyQualityRow{"SixteenInARowPass", 1, 2000, 500, 16, false},
                      CopyQualityRow{"SeventeenInARowAskedAgain", 1, 2000, 500, 17, true}),
    [](const ::testing::TestParamInfo<CopyQualityRow>& p) { return std::string(p.param.name); });

// A sender that hangs up after the RTN instead of sending the page again: the refused copy is not delivered,
// the page confirmed before it is.
TEST(FaxCall, ASenderThatGivesUpAfterRtnLeavesOnlyTheConfirmedPages) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.dlg->cfg().copyQualityCheck = 1;
  h.ScriptPhaseB(8, true);
  h.ScriptPage(WhitePage(30, 1), 0x4F);
  h.ScriptPage(DamagedPage(100, 10, 5), 0x2F);
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring();
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  ASSERT_TRUE(h.loop.WaitExternal([&] { return h.st().converterBusy == 0; }, 20000));
  EXPECT_TRUE(h.HasTrace("ST10018:RTN送信 ページ2 再送要求 1回目->10005"));
  EXPECT_TRUE(HasStatus(h, 90, 10010));
  EXPECT_NE(LogText(h).find("内容= 正常終了\r\n  MPS= 1\r\n"), std::string::npos) << LogText(h);
  const auto files = h.Files("faxtmp");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("MLRF20261218"), std::string::npos) << files[0];
}

// After three RTNs for one page the fourth copy is confirmed, and the file keeps the best of the four.
TEST(FaxCall, AfterThreeRtnsTheBestCopyIsTakenWithMcf) {
  struct Row {
    std::vector<int> bad;  // bad lines of each copy
    int best;              // the copy kept, from 1
  };
  for (const Row& r : {Row{{10, 4, 8, 6}, 2}, Row{{10, 8, 6, 4}, 4}, Row{{5, 5, 9, 7}, 1}}) {
    SCOPED_TRACE(r.best);
    FaxHarness h;
    ASSERT_TRUE(h.Initialise());
    h.dlg->cfg().copyQualityCheck = 1;
    std::vector<std::string> copies;
    h.ScriptPhaseB(8, true);
    for (int bad : r.bad) {
      if (!copies.empty()) h.ScriptPhaseB(1, true);
      copies.push_back(DamagedPage(200, 20, bad));
      h.ScriptPage(copies.back(), 0x2F);
    }
    h.modem->remote.push_back(FrameEvent(DcnFrame()));
    h.Ring();
    ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10022; })) << h.TraceDump();
    EXPECT_EQ(SentCount(h, "\x4C"), 3);
    EXPECT_EQ(SentCount(h, "\x8C"), 1);
    const int bestBad = r.bad[static_cast<size_t>(r.best - 1)];
    EXPECT_TRUE(h.HasTrace("ST10018:ページ1 RTN 3回 最良の受信 " + std::to_string(r.best) + "回目 (不良ライン数:" +
                           std::to_string(bestBad) + ") を採用->MCF"))
        << h.TraceDump();
    const std::string file = h.ReadFile(h.Files("faxtmp").at(0));
    const std::vector<Record> records = Records(file);
    ASSERT_EQ(records.size(), 1u);
    const std::string& kept = copies[static_cast<size_t>(r.best - 1)];
    EXPECT_EQ(records[0].length, 16 + kept.size());
    EXPECT_EQ(file.substr(48), kept);
    EXPECT_EQ(Le32(file, 4), file.size());
    ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
    EXPECT_EQ(h.fs().g_pagesReceived, 1);
    EXPECT_TRUE(HasStatus(h, 11, 10));
  }
}

#ifndef _WIN32
// Writes beyond a size limit fail (EFBIG): the page record header (FileWrite2) or the page data (FileWrite7).
// Windows has no such limit for a process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
};

// A page with a block that could not be written is not confirmed: the post-page answer is DCN, the sender
// reports the failure, and the stored part stays only when "CHECK FAXERROR" is off.
class PageWriteFailure : public ::testing::TestWithParam<int> {};

TEST_P(PageWriteFailure, IsAnsweredWithDcnInsteadOfMcf) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.dlg->cfg().checkFaxerror = GetParam();
  h.ScriptPhaseB();
  h.ScriptPage(WhitePage(3000), 0x2F);  // more than one block
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring();
  std::string status;
  {
    FileSizeLimit limit(48 + 2048);  // file header, record header and the first block fit, the rest does not
    ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10016; })) << h.TraceDump();
    status = h.st().g_lastErrorText.get();
  }
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("ＦＡＸデータ書き込みエラー7"));
  const std::string path = h.st().pageFilePath;
  EXPECT_EQ(status, "FileWrite7:" + path + " " + plat::FileErrorText(plat::kFileGeneric, path));
  for (const auto& frame : h.modem->sentFrames) EXPECT_NE(frame.substr(0, 3), "\xFF\x13\x8C") << "MCF sent";
  ASSERT_FALSE(h.modem->sentFrames.empty());
  EXPECT_EQ(h.modem->sentFrames.back().substr(0, 3), "\xFF\x13\xFB");  // DCN as the post-page answer
  EXPECT_TRUE(HasStatus(h, 90, 10010));
  EXPECT_FALSE(HasStatus(h, 11, 10));
  EXPECT_EQ(h.st().g_lastErrorText.get().find("ＦＡＸ受信が完了しました"), std::string::npos);
  ASSERT_TRUE(h.loop.WaitExternal([&] { return h.st().converterBusy == 0; }, 20000));
  if (GetParam() == 1) {
    EXPECT_TRUE(h.HasTrace("Error FAX File Delete"));
    EXPECT_TRUE(h.Files("faxtmp").empty());
  } else {
    EXPECT_FALSE(h.HasTrace("Error FAX File Delete"));
    EXPECT_TRUE(h.HasTrace("TIFF ファイル完了"));
  }
}

INSTANTIATE_TEST_SUITE_P(CheckFaxerror, PageWriteFailure, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param ? "On" : "Off"; });

TEST(FaxCall, PageRecordWriteFailureFailsTheCfrStep) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.ScriptPhaseB();
  h.Ring();
  {
    FileSizeLimit limit(40);
    ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10009; })) << h.TraceDump();
  }
  ASSERT_TRUE(h.RunUntilCallEnds(60000));
  EXPECT_TRUE(h.HasTrace("ＦＡＸデータ書き込みエラー2"));
  // The log cannot grow under the limit either: its failure is traced, the texts are still shown.
  EXPECT_TRUE(h.HasTrace("エラーログファイル:"));
  EXPECT_NE(h.st().g_lastErrorText.get().find("ファイル異常が発生しました。(10013)[OK](外線FAX受信)"), std::string::npos);
  EXPECT_EQ(std::count(h.capture->hostStatus.begin(), h.capture->hostStatus.end(), (std::pair<int64_t, int64_t>(90, 10010))), 2);
}

#endif  // !_WIN32

}  // namespace
}  // namespace faxtest
