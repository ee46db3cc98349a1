// The whole road of a fax into the host's folders: orva-devsim's remote fax sends a document, `orva --headless /r`
// receives it, converts it and delivers a TIFF, and orva-msgtest (the host) assembles its name from the
// WM_USER_KESTRAM characters. One call from the public line, one from the local fax machine; each delivered file
// opens with libtiff, has the pages that were sent with the same image, and passes tiffinfo and tiffcp.
#include <signal.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
#include "delivery_check.h"
#include "devsim_rig.h"

namespace {

using namespace std::chrono_literals;
using orva_test::Child;

// The files here are read every poll: a slower pace than the default.
bool WaitFor(const std::function<bool()>& pred, int ms) { return orva_test::WaitFor(pred, ms, 50ms); }

class DeliveryRoad : public orva_test::HostAndDevsimTest {
 protected:
  void SetUp() override {
    TIFFSetWarningHandler(nullptr);
    HostAndDevsimTest::SetUp();
  }
  std::vector<std::pair<int, std::string>> Names() const { return orva_test::DeliveredNames(Out("host.out")); }
  void MakeSample(const std::string& path, const std::vector<std::string>& options) {
    std::vector<std::string> args{"--make-sample", path};
    args.insert(args.end(), options.begin(), options.end());
    Child sample(ORVA_DEVSIM_BIN, args, Path("sample.out"));
    ASSERT_EQ(sample.Wait(20000), 0);
  }
  void CheckDelivered(const std::string& path, const std::string& document, size_t pages) {
    orva_test::CheckDelivered(path, document, pages, Path("copy.tif"));
  }
};

TEST_F(DeliveryRoad, PublicLineAndLocalFaxArriveInTheHostFoldersUnderTheirNames) {
  const std::string publicDoc = Path("public.tif"), localDoc = Path("local.tif");
  MakeSample(publicDoc, {"--pages", "2", "--fine", "--lines", "500"});
  MakeSample(localDoc, {"--pages", "3", "--standard", "--lines", "250"});

  Child devsim(ORVA_DEVSIM_BIN, orva_test::DevsimArgs(env_, 1000), Path("devsim.out"), true);
  ASSERT_TRUE(devsim.Started());
  ASSERT_TRUE(WaitFor([&] { return Out("devsim.out").find("orva-devsim: ready") != std::string::npos; }, 10000));
  Child host(ORVA_MSGTEST_BIN,
             {"--registry", "--recv", recv_, "--send", send_, "--quiet-chars", "--timeout", "240", "--run",
              orva_test::HostedOrva(env_), "wait WM_USER_START",
              "send WM_APP_VXLINE_Enabled 1", "status 1 1", "names 2",
              // After the last call's end notice: an exit request while it runs is refused.
              "status 11 11", "sleep 500", "send WM_APP_EXIT", "wait WM_USER_EXIT 0 0", "exit 0"},
             Path("host.out"));
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(WaitFor([&] { return Out("host.out").find("ok status 1 1") != std::string::npos; }, 90000))
      << Out("host.out");

  // Each call: its name, and the end of the call on both sides (the name may come before the line is released).
  const auto call = [&](int n, const std::string& request, const std::string& ended) {
    devsim.Say("call " + request);
    const std::string record = "{\"event\":\"call_end\",\"call\":" + std::to_string(n) + ",";
    return WaitFor([&] {
      return Names().size() >= static_cast<size_t>(n) && Out("devsim.out").find(record) != std::string::npos &&
             Out("host.out").find(ended) != std::string::npos;
    }, 240000);
  };
  ASSERT_TRUE(call(1, "R 0312345678 " + publicDoc, "<- WM_USER_STATUS (11, 10)")) << Out("host.out") << Out("devsim.out");
  // What a person at the terminal read from the start to the end of the 2-page call: the program's stamped
  // lines, each a change of status, monitoring or tray state, and one line per page.
  std::vector<std::string> shown;
  static const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ([^\n]*))", std::regex::multiline);
  const std::string firstCall = Out("host.out");
  for (auto it = std::sregex_iterator(firstCall.begin(), firstCall.end(), stamped); it != std::sregex_iterator(); ++it)
    shown.push_back((*it)[1]);
  std::string listing;
  for (const auto& line : shown) listing += line + "\n";
  EXPECT_LT(shown.size(), 40u) << listing;
  const auto count = [&](const std::string& start) {
    return std::count_if(shown.begin(), shown.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  EXPECT_EQ(count("progress: page 1, "), 1) << listing;
  EXPECT_EQ(count("progress: page 2, "), 1) << listing;
  EXPECT_EQ(count("progress: "), 2) << listing;
  EXPECT_EQ(count("status: ＦＡＸ受信が完了しました。(外線FAX受信) / 受信ページ数：2"), 1) << listing;
  EXPECT_EQ(count("monitoring: ＦＡＸ監視中"), 1) << listing;
  EXPECT_EQ(count("tray: Orvane / 受信中"), 1) << listing;
  EXPECT_EQ(count("tray: Orvane / 受信完了"), 1) << listing;
  for (const auto& line : shown) {
    EXPECT_TRUE(std::regex_match(line, std::regex("(status|monitoring|tray|progress): .*"))) << line;
    EXPECT_FALSE(line.find("(フェーズＣ)") != std::string::npos && line.find("受信サイズ") != std::string::npos)
        << "a size update: " << line;
  }
  std::printf("the headless lines up to the end of the 2-page call (%zu):\n%s", shown.size(), listing.c_str());
  ASSERT_TRUE(call(2, "S 0398765432 " + localDoc, "<- WM_USER_STATUS (11, 11)")) << Out("host.out") << Out("devsim.out");
  EXPECT_EQ(host.Wait(30000), 0) << Out("host.out");  // the host ended the program after both names

  const auto names = Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].first, 3);
  EXPECT_TRUE(std::regex_match(names[0].second, std::regex(R"(MLRF\d{14}_0312345678_N\.tif)"))) << names[0].second;
  EXPECT_EQ(names[1].first, 2);
  EXPECT_TRUE(std::regex_match(names[1].second, std::regex(R"(MLSF\d{14}_0398765432\.tif)"))) << names[1].second;
  // The trace copy of both calls is UTF-8 throughout: the frames' bytes that are not text are written out.
  std::string iconv;
  EXPECT_EQ(convert_test::RunCommand("iconv -f UTF-8 -t UTF-8 '" + Path("trace.log") + "' >/dev/null", &iconv), 0)
      << iconv;
  const std::string trace = orva_test::TraceCopy(env_);
  EXPECT_NE(trace.find(" MAC Write[1]:\\x02S00:"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" FAX Write[1]:\\xFF\\x03"), std::string::npos);
  // The event log's Shift-JIS files keep the bytes as they went to the devices.
  std::string events;
  for (const auto& e : std::filesystem::directory_iterator(env_.DataDir() + "EvtLog"))
    events += orva_test::ReadFileBytes(e.path().string());
  EXPECT_NE(events.find("\r\nMAC Write[1]:\x02S00:"), std::string::npos);
  EXPECT_NE(events.find("\r\nFAX Write[1]:\xFF\x03"), std::string::npos);
  CheckDelivered(recv_ + names[0].second, publicDoc, 2);
  CheckDelivered(send_ + names[1].second, localDoc, 3);
  // Nothing is left behind in faxtmp: page files and TIFFs have gone their way.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(env_.DataDir() + "faxtmp", ec))
    ADD_FAILURE() << "left in faxtmp: " << e.path();
  devsim.Say("quit");
  EXPECT_EQ(devsim.Wait(10000), 0);
}

// The host stopped (SIGSTOP) for the end of a call: the end notices and the fax's name wait for it, and it gets
// them, the name whole, once it runs again.
TEST_F(DeliveryRoad, HostStoppedWhileTheFaxIsDeliveredGetsItsNameWhenItRunsAgain) {
  const std::string doc = Path("doc.tif");
  MakeSample(doc, {"--pages", "1", "--standard", "--lines", "250"});
  Child devsim(ORVA_DEVSIM_BIN, orva_test::DevsimArgs(env_, 1000), Path("devsim.out"), true);
  ASSERT_TRUE(devsim.Started());
  ASSERT_TRUE(WaitFor([&] { return Out("devsim.out").find("orva-devsim: ready") != std::string::npos; }, 10000));
  Child host(ORVA_MSGTEST_BIN,
             {"--registry", "--recv", recv_, "--send", send_, "--quiet-chars", "--timeout", "240", "--run",
              orva_test::HostedOrva(env_), "wait WM_USER_START", "send WM_APP_VXLINE_Enabled 1", "status 1 1",
              "names 1", "status 11 10", "send WM_APP_EXIT", "wait WM_USER_EXIT 0 0", "exit 0"},
             Path("host.out"));
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(WaitFor([&] { return Out("host.out").find("ok status 1 1") != std::string::npos; }, 90000))
      << Out("host.out");
  devsim.Say("call R 0312345678 " + doc);
  const auto traced = [&](const std::string& text) { return orva_test::TraceCopy(env_).find(text) != std::string::npos; };
  // The last page's EOP: from here on the call ends, and the fax is converted and announced, within seconds.
  ASSERT_TRUE(WaitFor([&] { return traced("ST10016:EOP 次ページは無い"); }, 180000)) << Out("devsim.out");
  host.Signal(SIGSTOP);
  const auto stopped = std::chrono::steady_clock::now();
  // The name went to the host while it was stopped.
  const bool delivered = WaitFor([&] { return traced("TIFF ファイル完了"); }, 60000);
  std::this_thread::sleep_for(std::max(std::chrono::milliseconds(1000),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           stopped + 5s - std::chrono::steady_clock::now())));
  const std::string seenWhileStopped = Out("host.out");
  host.Signal(SIGCONT);
  ASSERT_TRUE(delivered) << orva_test::TraceCopy(env_);
  EXPECT_EQ(seenWhileStopped.find("== name"), std::string::npos);
  EXPECT_EQ(host.Wait(60000), 0) << Out("host.out");

  const auto names = Names();
  ASSERT_EQ(names.size(), 1u) << Out("host.out");
  EXPECT_EQ(names[0].first, 3);
  EXPECT_TRUE(std::regex_match(names[0].second, std::regex(R"(MLRF\d{14}_0312345678_N\.tif)"))) << names[0].second;
  CheckDelivered(recv_ + names[0].second, doc, 1);
  EXPECT_TRUE(traced(": the window takes its messages again after ")) << orva_test::TraceCopy(env_);
  devsim.Say("quit");
  EXPECT_EQ(devsim.Wait(10000), 0);
}

}  // namespace
