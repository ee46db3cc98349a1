// Every failing step of the call: its message, its exit (with or without DCN), the log record and the host code.
// A step of the page phase fails once on the first page and once on the page after one the sender was told
// arrived (MCF after MPS): that page is delivered all the same.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "fax_harness.h"
#include "platform/codec.h"

namespace faxtest {
namespace {

// setup gets the number of pages the sender has sent and had confirmed before the failing one (0 or 1).
struct FailureRow {
  int step;
  const char* text;  // the message up to its common end
  bool dcn;          // the exit sends DCN first
  std::function<void(FaxHarness&, int)> setup;
  int at = 0;  // when the call reaches this step, late() runs
  std::function<void(FaxHarness&)> late = nullptr;
  bool pagePhase = false;  // the step can fail on a later page too
};

// Phase B and the confirmed pages before the failing one.
void PhaseB(FaxHarness& h, int before = 0) {
  h.ScriptPhaseB(8, true);
  for (int i = 0; i < before; ++i) h.ScriptPage(WhitePage(5, static_cast<uint8_t>(i + 1)), 0x4F);
}
void Page(FaxHarness& h) { h.modem->remote.push_back(DataEvent(WhitePage(5))); }
void Normal(FaxHarness& h, int) { h.ScriptOnePageCall(); }
// n answers, then the one that fails.
std::deque<std::string> Then(std::deque<std::string> answers, int more, const std::string& ok, const std::string& last) {
  for (int i = 0; i < more; ++i) answers.push_back(ok);
  answers.push_back(last);
  return answers;
}

const std::vector<FailureRow>& Rows() {
  static const std::vector<FailureRow> rows = {
      {10001, "通信異常が発生しました。AT+FCLASS=1失敗[ERROR](外線FAX受信)", false, [](FaxHarness&, int) {}, 10001,
       [](FaxHarness& h) { h.modem->overrides["AT"] = {"ERROR"}; }},
      {10002, "通信異常が発生しました。ATA失敗[NO CARRIER](外線FAX受信)", false,
       [](FaxHarness& h, int) { h.modem->overrides["ATA"] = {"NO CARRIER"}; }},
      {10003, "通信異常が発生しました。CSI送信失敗[ERROR](外線FAX受信)", true,
       [](FaxHarness& h, int) { h.modem->frameReplies = {"ERROR"}; }},
      {10004, "通信異常が発生しました。DIS送信失敗[ERROR](外線FAX受信)", true,
       [](FaxHarness& h, int) { h.modem->frameReplies = {"CONNECT", "ERROR"}; }},
      {10005, "通信異常が発生しました。HDLC取得失敗[ERROR](外線FAX受信)", true,
       [](FaxHarness& h, int) {
         for (int i = 0; i < 4; ++i) h.modem->remote.push_back(ResultEvent("ERROR"));  // three receives again
       }},
      {10006, "通信異常が発生しました。AT+FRH=3送信失敗[ERROR](外線FAX受信)", true,
       [](FaxHarness& h, int) {
         h.modem->remote.push_back(FrameEvent(TsiFrame("1")));
         h.modem->remote.push_back(ResultEvent("ERROR"));
       }},
      {10007, "通信異常が発生しました。CANSEL送信失敗[ERROR](外線FAX受信)", true,
       [](FaxHarness& h, int) {
         h.modem->remote.push_back(SilentEvent());
         h.modem->abortReply = "ERROR";
       }},
      {10008, "通信異常が発生しました。AT+FTH=3(Retry)送信失敗[ERROR](外線FAX受信)", true,
       [](FaxHarness& h, int) {
         h.modem->remote.push_back(SilentEvent());
         h.modem->overrides["AT+FTH=3"] = {"ERROR"};
       }},
      {10011, "FAXトレーニングが失敗しました。1 [ERROR](外線FAX受信)", true,
       [](FaxHarness& h, int) {
         h.modem->remote.push_back(FrameEvent(TsiFrame("1")));
         h.modem->remote.push_back(FrameEvent(DcsFrame(8, true)));
         h.modem->remote.push_back(DataEvent(std::string(100, '\0'), "ERROR"));
       }},
      {10012, "通信異常が発生しました。AT+FTH=3送信失敗[ERROR](外線FAX受信)", true,
       [](FaxHarness& h, int) {
         PhaseB(h);
         h.modem->overrides["AT+FTH=3"] = {"ERROR"};
       }},
      {10013, "通信異常が発生しました。CFR送信失敗[ERROR](外線FAX受信)", true,
       [](FaxHarness& h, int) {
         PhaseB(h);
         h.modem->frameReplies = {"CONNECT", "OK", "ERROR"};
       }},
      // The modem hears another modulation than the one asked for.
      {10014, "通信異常が発生しました。AT+FRM=146送信失敗[+FCERROR](外線FAX受信)", true,
       [](FaxHarness& h, int before) {
         PhaseB(h, before);
         h.modem->remote.push_back(ResultEvent("+FCERROR"));
       }, 0, nullptr, true},
      {10016, "通信異常が発生しました。AT+FRH=3送信失敗[ERROR](外線FAX受信)", true,
       [](FaxHarness& h, int before) {
         PhaseB(h, before);
         Page(h);
         h.modem->remote.push_back(ResultEvent("ERROR"));
       }, 0, nullptr, true},
      {10017, "通信異常が発生しました。AT+FTH=3送信失敗[ERROR](外線FAX受信)", true,
       [](FaxHarness& h, int before) {
         PhaseB(h, before);
         h.ScriptPage(WhitePage(5), 0x2F);
         h.modem->overrides["AT+FTH=3"] = Then({"CONNECT"}, before, "CONNECT", "ERROR");
       }, 0, nullptr, true},
      {10018, "通信異常が発生しました。MCF送信失敗[ERROR](外線FAX受信)", true,
       [](FaxHarness& h, int before) {
         PhaseB(h, before);
         h.ScriptPage(WhitePage(5), 0x2F);
         h.modem->frameReplies = Then({"CONNECT", "OK", "OK"}, before, "OK", "ERROR");
       }, 0, nullptr, true},
      {10020, "通信異常が発生しました。AT+FRH=3送信失敗[ERROR](外線FAX受信)", true,
       [](FaxHarness& h, int) {
         PhaseB(h);
         h.ScriptPage(WhitePage(5), 0x2F);
         h.modem->remote.push_back(ResultEvent("ERROR"));
       }},
      {10021, "通信異常が発生しました。AT送信失敗[ERROR](外線FAX受信)", false, Normal, 10021,
       [](FaxHarness& h) { h.modem->overrides["AT"] = {"ERROR"}; }},
      {10022, "通信異常が発生しました。AT送信失敗[ERROR](外線FAX受信)", false, Normal, 10022,
       [](FaxHarness& h) { h.modem->overrides["AT"] = {"ERROR"}; }},
  };
  return rows;
}

struct FailureCase {
  size_t row;
  int before;  // confirmed pages before the failing one
};

std::vector<FailureCase> Cases() {
  std::vector<FailureCase> cases;
  for (size_t i = 0; i < Rows().size(); ++i) {
    cases.push_back({i, 0});
    if (Rows()[i].pagePhase) cases.push_back({i, 1});
  }
  return cases;
}

class StepFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StepFailure, ShowsItsMessageTakesItsExitAndEndsTheCall) {
  const FailureRow& row = Rows()[GetParam().row];
  const int before = GetParam().before;
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  row.setup(h, before);
  h.Ring();
  if (row.at != 0) {
    ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == row.at; })) << h.TraceDump();
    row.late(h);
  }
  ASSERT_TRUE(h.RunUntilCallEnds()) << h.TraceDump();
  const std::string message =
      std::string(row.text) + "\nＦＡＸ受信を終了します。\r\nコード:" + std::to_string(row.step);
  const auto logs = h.Files("log");
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = plat::Cp932ToUtf8(h.ReadFile(logs[0]));
  const bool dcnSent = h.modem->stray.find("\xFF\x13\xFB\x10\x03") != std::string::npos;
  EXPECT_EQ(dcnSent, row.dcn);
  EXPECT_EQ(h.st().g_exitRes, 0);
  EXPECT_EQ(h.fs().g_failedStep, 0);
  int failedResults = 0, okResults = 0;
  for (auto& [w, l] : h.capture->hostStatus) {
    failedResults += w == 90 && l == 10010;
    okResults += w == 11 && l == 10;
  }
  ASSERT_TRUE(h.loop.WaitExternal([&] { return h.st().converterBusy == 0; }, 20000)) << h.TraceDump();
  if (row.step >= 10020) {
    // MCF has answered the EOP: the sender reports success, so the fax is kept and the call ends as received;
    // the closing failure is only traced.
    EXPECT_TRUE(h.HasTrace(message)) << h.TraceDump();
    EXPECT_EQ(log.find(message), std::string::npos) << log;
    EXPECT_NE(log.find("内容= 正常終了"), std::string::npos) << log;
    EXPECT_FALSE(h.HasTrace("Error FAX File Delete"));
    EXPECT_EQ(failedResults, 0);
    EXPECT_EQ(okResults, 1);
  } else {
    EXPECT_NE(log.find("内容= " + message + "\r\n"), std::string::npos) << log << h.TraceDump();
    EXPECT_EQ(failedResults, 1);
    EXPECT_EQ(okResults, 0);
    const auto files = h.Files("faxtmp");
    if (before == 0) {
      // The failed call's page file is not kept ("CHECK FAXERROR" on).
      EXPECT_EQ(log.find("正常終了"), std::string::npos) << log;
      EXPECT_TRUE(files.empty());
    } else {
      // The confirmed page is cut out of the page file and delivered (faxtmp is this rig's destination).
      EXPECT_NE(log.find("内容= 正常終了\r\n  MPS= 1\r\n"), std::string::npos) << log;
      EXPECT_TRUE(h.HasTrace("受信確認済み 1 ページまで切り詰め")) << h.TraceDump();
      EXPECT_FALSE(h.HasTrace("Error FAX File Delete"));
      ASSERT_EQ(files.size(), 1u) << h.TraceDump();
      EXPECT_NE(files[0].find(orva_test::Native("/MLRF20261218")), std::string::npos) << files[0];
      EXPECT_TRUE(h.HasTrace("TIFF ファイル完了")) << h.TraceDump();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StepFailure, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& p) {
                           return "Step" + std::to_string(Rows()[p.param.row].step) +
                                  (p.param.before ? "AfterAConfirmedPage" : "");
                         });

}  // namespace
}  // namespace faxtest
