// The whole program receiving faxes: `orva --headless /r` under orva-msgtest (the host, which switches it
// on-line) against orva-devsim (the box, spandsp's T.31 modem and spandsp's T.30 sender on the line). Each call
// is checked at every end: the sender's result, the page file and its pages decoded by libtiff against the sent
// document, the communication log, the box's line release and the host's status codes.
#include <signal.h>
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
#include "delivery_check.h"
#include "devsim_rig.h"
#include "fax_images.h"

namespace {

using namespace std::chrono_literals;
using orva_test::Child;

uint32_t Le32(const std::string& s, size_t at) {
  if (at + 4 > s.size()) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string JsonField(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const size_t p = json.find(key);
  if (p == std::string::npos) return {};
  size_t s = p + key.size();
  if (json[s] == '"') {
    const size_t e = json.find('"', s + 1);
    return json.substr(s + 1, e - s - 1);
  }
  size_t e = json.find_first_of(",}", s);
  return json.substr(s, e - s);
}

struct Page {
  uint32_t params;
  std::string data;
};

// The chain of a closed page file; empty when the file is not a closed page file.
std::vector<Page> PageChain(const std::string& file) {
  std::vector<Page> pages;
  if (file.size() < 32 || file.compare(0, 4, "MHDT") != 0 || Le32(file, 4) != file.size()) return pages;
  for (uint32_t off = 32; off != 0 && off + 16 <= file.size() && pages.size() < 100;) {
    if (file.compare(off, 4, "MHPG") != 0) break;
    const uint32_t len = Le32(file, off + 8);
    if (len < 16 || off + len > file.size()) break;
    pages.push_back({Le32(file, off + 4), file.substr(off + 16, len - 16)});
    off = Le32(file, off + 12);
  }
  return pages;
}

class FaxCalls : public orva_test::HostAndDevsimTest {
 protected:
  void SetUp() override {
    TIFFSetWarningHandler(nullptr);
    HostAndDevsimTest::SetUp();
    if (HasFatalFailure()) return;
    if (!ExtraConfig().empty()) {
      ASSERT_EQ(orva_test::UseDevsimPorts(env_, "RING MAX=1\r\nSELECT MODE=3\r\n" + ExtraConfig()), 0);
    }
    std::filesystem::create_directories(recv_);
    std::filesystem::create_directories(send_);
    std::vector<std::string> args = orva_test::DevsimArgs(env_, 1000);
    for (auto& a : ExtraDevsimArgs()) args.push_back(a);
    devsim_ = std::make_unique<Child>(ORVA_DEVSIM_BIN, args, Path("devsim.out"), true);
    ASSERT_TRUE(devsim_->Started());
    ASSERT_TRUE(Wait([&] { return Out("devsim.out").find("orva-devsim: ready") != std::string::npos; }, 10000));
    StartHost("host.out");
    ASSERT_TRUE(host_->Started());
    host_->Say("wait WM_USER_START");
    host_->Say("send WM_APP_VXLINE_Enabled 1");
    host_->Say("status 1 1");
    ASSERT_TRUE(Wait([&] { return Out("host.out").find("ok status 1 1") != std::string::npos; }, 60000))
        << Out("host.out") << Out("devsim.out");
  }

  void TearDown() override {
    if (host_) {
      host_->Say("send WM_APP_EXIT");
      host_->Say("wait WM_USER_EXIT 0 0");
      host_->Say("exit 0");
      host_->Wait(20000);
    }
    if (devsim_) devsim_->Say("quit");
    host_.reset();
    devsim_.reset();
  }

  // The host, which starts the program; its output in the file `out`.
  void StartHost(const std::string& out) {
    std::vector<std::string> hostArgs{"--registry", "--recv", recv_, "--send", send_, "--timeout", "60", "--stdin", "--run",
                                      orva_test::HostedOrva(env_)};
    std::string hostBin = ORVA_MSGTEST_BIN;
    WrapHost(hostBin, hostArgs);
    host_ = std::make_unique<Child>(hostBin, hostArgs, Path(out), true);
  }

  virtual std::vector<std::string> ExtraDevsimArgs() const { return {}; }
  // More [CONFIG] lines for the program.
  virtual std::string ExtraConfig() const { return {}; }

  // The host (and the program it runs) may be started through another program.
  virtual void WrapHost(std::string& bin, std::vector<std::string>& args) {}

  std::string CommLog() const { return orva_test::ReadLogFolder(env_.DataDir() + "log"); }
  std::string EventLog() const { return orva_test::TraceCopy(env_); }

  // Waits while keeping a copy of every closed page file (the converter may take it away afterwards).
  bool Wait(const std::function<bool()>& pred, int ms) {
    return orva_test::WaitFor([&] {
      Snapshot();
      return pred();
    }, ms);
  }
  void Snapshot() {
    const std::string dir = env_.DataDir() + "faxtmp";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string bytes = orva_test::ReadFileBytes(e.path().string());
      if (!PageChain(bytes).empty()) pageFiles_[e.path().filename().string()] = bytes;
    }
  }

  struct CallResult {
    std::string record;  // devsim's JSON line
    std::string devsim;  // devsim's output during the call
    std::string host;    // the host's output during the call
  };

  // One call from devsim; returns when devsim has reported its end and the program has released the line.
  CallResult Call(const std::string& request, int callNumber, bool expectSuccess) {
    CallResult r;
    const size_t devMark = Out("devsim.out").size();
    const size_t hostMark = Out("host.out").size();
    const auto started = std::chrono::steady_clock::now();
    devsim_->Say("call " + request);
    const std::string ended = "\"event\":\"call_end\",\"call\":" + std::to_string(callNumber) + ",";
    EXPECT_TRUE(Wait([&] { return Out("devsim.out").find(ended, devMark) != std::string::npos; }, 240000))
        << Out("devsim.out").substr(devMark);
    // The program's end of the call: the line released and the modem on hook again.
    Wait([&] {
      const std::string d = Out("devsim.out").substr(devMark);
      return !expectSuccess || d.find("modem: on hook") != std::string::npos;
    }, 30000);
    const std::string dev = Out("devsim.out");
    const size_t p = dev.find(ended, devMark);
    if (p != std::string::npos) {
      const size_t start = dev.rfind('{', p);
      r.record = dev.substr(start, dev.find('\n', p) - start);
    }
    Wait([&] { return Out("host.out").find("WM_USER_STATUS (1", hostMark) != std::string::npos ||
                      Out("host.out").find("WM_USER_STATUS (90", hostMark) != std::string::npos; }, 30000);
    r.devsim = dev.substr(devMark);
    r.host = Out("host.out").substr(hostMark);
    std::printf("call %d: %s, %s pages confirmed, %s ms; the program released the line %lld ms after the start\n",
                callNumber, JsonField(r.record, "outcome").c_str(), JsonField(r.record, "pages_confirmed").c_str(),
                JsonField(r.record, "duration_ms").c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started).count()));
    if (std::getenv("FAX_E2E_DUMP")) std::printf("%s\n%s\n", r.devsim.c_str(), r.host.c_str());
    return r;
  }

  // The page file of a call from the number, checked against the sent document page by page.
  void CheckPages(const std::string& prefix, const std::string& document, bool fine, int pages) {
    const std::string* file = nullptr;
    for (const auto& [name, bytes] : pageFiles_)
      if (name.rfind(prefix + "@", 0) == 0) file = &bytes;
    ASSERT_NE(file, nullptr) << "no closed page file " << prefix;
    const std::vector<Page> chain = PageChain(*file);
    ASSERT_EQ(static_cast<int>(chain.size()), pages);
    const convert_test::TiffRead doc = convert_test::ReadTiff(document);
    ASSERT_EQ(static_cast<int>(doc.pages.size()), pages);
    for (int i = 0; i < pages; ++i) {
      EXPECT_EQ(chain[i].params, fine ? 4u : 0u) << "page " << i + 1;
      const convert_test::Bitmap& sent = doc.pages[i].image;
      ASSERT_TRUE(doc.pages[i].decoded);
      const std::vector<uint8_t> mh(chain[i].data.begin(), chain[i].data.end());
      convert_test::Bitmap received = convert_test::Bitmap::Blank(sent.width, sent.height);
      ASSERT_TRUE(convert_test::MemoryTiff(mh, sent.width, sent.height).DecodeStrip(received.bits) >= 0)
          << "page " << i + 1 << " does not decode";
      ASSERT_EQ(received.height, sent.height);
      EXPECT_EQ(convert_test::DifferingRows(received, sent), 0u)
          << "page " << i + 1 << ": rows that differ from the sent image";
    }
  }

  std::unique_ptr<Child> devsim_;
  std::unique_ptr<Child> host_;
  std::map<std::string, std::string> pageFiles_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

TEST_F(FaxCalls, PublicLineAndLocalCallsAreReceived) {
  // ITU chart 1 when this machine has the charts, else a generated fine page of the same size.
  std::string itu = std::string(ORVA_TESTDATA_DIR) + "/itu/itu1.tif";
  if (std::string(ORVA_TESTDATA_DIR).empty() || ::access(itu.c_str(), R_OK) != 0) {
    itu = Path("fine.tif");
    Child fine(ORVA_DEVSIM_BIN, {"--make-sample", itu, "--pages", "1", "--fine", "--lines", "2376"}, Path("fine.out"));
    ASSERT_EQ(fine.Wait(20000), 0);
  }
  const std::string three = Path("three.tif");
  Child sample(ORVA_DEVSIM_BIN, {"--make-sample", three, "--pages", "3", "--standard", "--lines", "150"},
               Path("sample.out"));
  ASSERT_EQ(sample.Wait(20000), 0);

  // A public-line call: one fine ITU chart at 14,400 bit/s.
  CallResult a = Call("R 0312345678 " + itu + " rate=14400", 1, true);
  EXPECT_EQ(JsonField(a.record, "outcome"), "completed") << a.record;
  EXPECT_EQ(JsonField(a.record, "pages_confirmed"), "1");
  EXPECT_EQ(JsonField(a.record, "bit_rate"), "14400");
  EXPECT_TRUE(Has(a.devsim, "box <- S01:0")) << a.devsim;
  EXPECT_TRUE(Has(a.host, "<- WM_USER_STATUS (10, 10)")) << a.host;
  EXPECT_TRUE(Has(a.host, "<- WM_USER_STATUS (11, 10)")) << a.host;
  CheckPages("R0312345678", itu, true, 1);

  // The next call, from the local fax machine: three standard pages at 9,600 bit/s.
  CallResult b = Call("S 0398765432 " + three + " rate=9600", 2, true);
  EXPECT_EQ(JsonField(b.record, "outcome"), "completed") << b.record;
  EXPECT_EQ(JsonField(b.record, "pages_confirmed"), "3");
  EXPECT_EQ(JsonField(b.record, "bit_rate"), "9600");
  EXPECT_TRUE(Has(b.devsim, "box <- S01:0"));
  EXPECT_TRUE(Has(b.host, "<- WM_USER_STATUS (10, 11)")) << b.host;
  EXPECT_TRUE(Has(b.host, "<- WM_USER_STATUS (11, 11)")) << b.host;
  CheckPages("S0398765432", three, false, 3);

  const std::string log = CommLog();
  size_t normal = 0;
  for (size_t p = log.find("内容= 正常終了"); p != std::string::npos; p = log.find("内容= 正常終了", p + 1)) ++normal;
  EXPECT_EQ(normal, 2u) << log;
  EXPECT_TRUE(Has(log, "DEVSIM")) << log;  // the sender's identification from its TSI
  EXPECT_TRUE(Has(log, "  MPS= 3\r\n"));
}

TEST_F(FaxCalls, NoisyLineEndsThroughTheExitsAndTheNextCleanCallIsReceived) {
  const std::string one = Path("one.tif");
  Child sample(ORVA_DEVSIM_BIN, {"--make-sample", one, "--pages", "1", "--standard", "--lines", "200"},
               Path("sample.out"));
  ASSERT_EQ(sample.Wait(20000), 0);
  // The sender keeps trying for a long time after the program has given up: the line goes away once the program
  // has ended its side of the call.
  std::thread dropper([&] {
    for (int i = 0; i < 1500 && !Has(Out("host.out"), "<- WM_USER_STATUS (90, 10010)"); ++i)
      std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(2s);
    devsim_->Say("drop");
  });
  CallResult bad = Call("R 0311110000 " + one + " rate=14400 noise=-30", 1, false);
  dropper.join();
  EXPECT_NE(JsonField(bad.record, "outcome"), "completed") << bad.record;
  EXPECT_EQ(JsonField(bad.record, "pages_confirmed"), "0") << bad.record;
  EXPECT_TRUE(Has(Out("host.out"), "<- WM_USER_STATUS (90, 10010)")) << Out("host.out");
  // At this noise the modem delivers no frame at all: three frame time-outs at 10005, each followed by CAN; the
  // third fails the CAN step (code 10007), the call sends DCN, hangs up, and resets the modem.
  const std::string log = CommLog(), events = EventLog();
  EXPECT_EQ(Count(log, "[通信ログ "), 1) << log;
  EXPECT_TRUE(Has(log, "  内容= 通信異常が発生しました。CANSEL送信失敗[OK](外線FAX受信)\nＦＡＸ受信を終了します。\r\n"
                       "コード:10007\r\n  MPS= 0\r\n")) << log;
  EXPECT_TRUE(Has(log, "  HDLC= 0\r\n"));
  for (const char* step : {"コマンドタイムアウト Step:10005 Retry:0", "コマンドタイムアウト Step:10005 Retry:2",
                           "ST10009:DCN送信", "ST10021:ＮＧによる回線切断 AT", "強制リセット"})
    EXPECT_TRUE(Has(events, step)) << step << "\n" << events;
  EXPECT_FALSE(Has(events, "処理タイムアウト 9999")) << "not the watchdog's exit";
  EXPECT_FALSE(Has(events, "TIFF コンバート")) << "nothing delivered";
  // The program is back at rest and takes the next call.
  ASSERT_TRUE(Wait([&] { return Has(Out("host.out"), "<- WM_USER_STATUS (1, 1)") || Has(Out("devsim.out"), "modem: on hook"); }, 60000));
  std::this_thread::sleep_for(3s);
  CallResult good = Call("R 0311110000 " + one + " rate=14400 noise=off", 2, true);
  EXPECT_EQ(JsonField(good.record, "outcome"), "completed") << good.record << good.devsim;
  EXPECT_TRUE(Has(good.host, "<- WM_USER_STATUS (11, 10)")) << good.host;
}

// Page 1 is confirmed (MCF after MPS), then the modem answers the receive of page 2 with "+FCERROR": the call
// fails, and page 1, which the sender holds as delivered, reaches the host all the same.
TEST_F(FaxCalls, APageConfirmedBeforeAFailedOneIsDelivered) {
  const std::string three = Path("three.tif");
  Child sample(ORVA_DEVSIM_BIN, {"--make-sample", three, "--pages", "3", "--standard", "--lines", "150"},
               Path("sample.out"));
  ASSERT_EQ(sample.Wait(20000), 0);
  CallResult r = Call("R 0312345678 " + three + " rate=14400 fcerror=2", 1, false);
  EXPECT_NE(JsonField(r.record, "outcome"), "completed") << r.record;
  EXPECT_EQ(JsonField(r.record, "pages_confirmed"), "1") << r.record;
  EXPECT_TRUE(Has(r.devsim, "modem: receive of page 2 answered +FCERROR")) << r.devsim;
  ASSERT_TRUE(Wait([&] { return !orva_test::DeliveredNames(Out("host.out")).empty(); }, 30000)) << Out("host.out");
  const std::string host = Out("host.out");
  EXPECT_NE(host.find("<- WM_USER_STATUS (90, 10010)"), std::string::npos) << host;
  EXPECT_LT(host.find("<- WM_USER_STATUS (90, 10010)"), host.find("== name ")) << "the call's end before the name";
  EXPECT_FALSE(Has(host, "<- WM_USER_STATUS (11, 10)")) << host;
  const auto names = orva_test::DeliveredNames(host);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].first, 3);
  orva_test::CheckDelivered(recv_ + names[0].second, three, 1, Path("copy.tif"));
  const std::string log = CommLog();
  EXPECT_TRUE(Has(log, "  内容= 通信異常が発生しました。AT+FRM=146送信失敗[+FCERROR](外線FAX受信)\nＦＡＸ受信を終了します。\r\n"
                       "コード:10014\r\n  MPS= 1\r\n")) << log;
  EXPECT_TRUE(Has(log, "  ファイル名= " + recv_ + names[0].second + "\r\n  内容= 正常終了\r\n  MPS= 1\r\n")) << log;
  EXPECT_TRUE(Has(EventLog(), "受信確認済み 1 ページまで切り詰め")) << EventLog();
}

// The program is killed while page 2 of 3 arrives. Started again, it finds the page file its predecessor left:
// page 1, whose record was complete, is delivered into the host's folder and announced once the host has had
// WM_USER_START, and the communication log gets the call's record.
TEST_F(FaxCalls, APageFileLeftByAKilledProgramIsDeliveredAtTheNextStart) {
  const std::string shortPage = Path("short.tif"), longPage = Path("long.tif"), three = Path("three.tif");
  Child a(ORVA_DEVSIM_BIN, {"--make-sample", shortPage, "--pages", "1", "--standard", "--lines", "150"}, Path("a.out"));
  Child b(ORVA_DEVSIM_BIN, {"--make-sample", longPage, "--pages", "1", "--standard", "--lines", "800"}, Path("b.out"));
  ASSERT_EQ(a.Wait(20000), 0);
  ASSERT_EQ(b.Wait(20000), 0);
  std::string out;
  ASSERT_EQ(convert_test::RunCommand("tiffcp '" + shortPage + "' '" + longPage + "' '" + shortPage + "' '" + three + "'", &out), 0)
      << out;
  const std::string started = "program started: pid ";
  const std::string first = Out("host.out");
  const size_t at = first.find(started);
  ASSERT_NE(at, std::string::npos) << first;
  const pid_t pid = static_cast<pid_t>(std::stol(first.substr(at + started.size())));

  devsim_->Say("call R 0312345678 " + three + " rate=14400");
  // Some 2 s into page 2's 31 s of data.
  ASSERT_TRUE(Wait([&] { return Count(EventLog(), "ST10014:ＦＡＸ通信開始") == 2; }, 120000)) << EventLog();
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(Wait([&] { return Has(Out("host.out"), "program exited"); }, 10000)) << Out("host.out");
  host_->Say("quit");
  host_->Wait(10000);
  std::vector<std::string> dat;
  for (const auto& e : std::filesystem::directory_iterator(env_.DataDir() + "faxtmp"))
    dat.push_back(e.path().filename().string());
  ASSERT_EQ(dat.size(), 1u);
  EXPECT_EQ(dat[0].rfind("R0312345678@", 0), 0u) << dat[0];

  StartHost("host2.out");
  host_->Say("wait WM_USER_START");
  host_->Say("names 1");
  ASSERT_TRUE(Wait([&] { return Has(Out("host2.out"), "ok names 1"); }, 60000)) << Out("host2.out") << EventLog();
  const std::string host = Out("host2.out");
  EXPECT_LT(host.find("<- WM_USER_START"), host.find("== name ")) << host;
  const auto names = orva_test::DeliveredNames(host);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].first, 3);
  orva_test::CheckDelivered(recv_ + names[0].second, three, 1, Path("copy.tif"));
  const std::string log = CommLog();
  EXPECT_TRUE(Has(log, "  ファイル名= " + recv_ + names[0].second + "\r\n  内容= プログラム終了により受信中断\r\n  MPS= 1\r\n"))
      << log;
  EXPECT_TRUE(Has(EventLog(), "[Recover] 受信中断ファイル:" + env_.DataDir() + "faxtmp/" + dat[0] + " 1 ページ")) << EventLog();
  for (const auto& e : std::filesystem::directory_iterator(env_.DataDir() + "faxtmp"))
    ADD_FAILURE() << "left in faxtmp: " << e.path();
}

// A training and a page that arrive as noise: the sender gets its MCF as always, but nothing the page holds can
// be delivered, so the host and the communication log hear of a failed call, and no file is announced.
TEST_F(FaxCalls, APageOfNoiseIsAFailedCall) {
  const std::string one = Path("one.tif");
  Child sample(ORVA_DEVSIM_BIN, {"--make-sample", one, "--pages", "1", "--standard", "--lines", "200"},
               Path("sample.out"));
  ASSERT_EQ(sample.Wait(20000), 0);
  // At 14 dB spandsp's V.17 modem still trains and gives CONNECT, and hardly a line survives; the noise follows
  // the seed from the carrier's first sample, so the call is the same each time.
  CallResult r = Call("R 0312345678 " + one + " rate=14400 snr=14 seed=3", 1, true);
  EXPECT_EQ(JsonField(r.record, "pages_confirmed"), "1") << r.record;
  const std::string host = Out("host.out");
  EXPECT_TRUE(Has(host, "<- WM_USER_STATUS (90, 10010)")) << host;
  EXPECT_FALSE(Has(host, "<- WM_USER_STATUS (11, 10)")) << host;
  EXPECT_FALSE(Has(host, "== name")) << host;
  EXPECT_TRUE(Has(host, "status: 受信データ異常")) << host;
  const std::string log = CommLog();
  EXPECT_TRUE(Has(log, "  内容= 受信データ異常\r\n  MPS= 1\r\n")) << log;
  EXPECT_FALSE(Has(log, "正常終了")) << log;
  EXPECT_TRUE(Has(EventLog(), "ST10015:ページ1 有効ライン数:0")) << EventLog();
}

// efax (another implementation of a sending fax, driving its own T.31 modem) calls the program through devsim's
// second modem: each call is one page, checked in the delivered TIFF below the header efax puts on top.
class OutsideSender : public FaxCalls {
 protected:
  std::vector<std::string> ExtraDevsimArgs() const override {
    return {"--outside-modem-link", Path("outside"), "--outside-caller", "0312345678"};
  }

  // One efax call at the highest rate `br` (T.30 DIS code: 3 = 9,600, 5 = 14,400); returns efax's exit status.
  int Send(const std::string& page, bool fine, int br, int callNumber, std::string* efaxOut, std::string* devsim) {
    const size_t hostMark = Out("host.out").size();
    const size_t devMark = Out("devsim.out").size();
    const std::string caps = std::string(fine ? "1" : "0") + "," + std::to_string(br) + ",0,2,0,0,0,0";
    const std::string out = Path("efax" + std::to_string(callNumber) + ".out");
    Child efax("/usr/bin/efax", {"-d", Path("outside"), "-o1", "-iZ", "-c", caps, "-l", "0312345678", "-t",
                                 "5551234", page}, out);
    int rc = -1;
    Wait([&] {
      rc = efax.Wait(0);
      return rc != -1;
    }, 240000);
    *efaxOut = orva_test::ReadFileBytes(out);
    // The program's end of the call: the result to the host and the line released.
    Wait([&] { return Out("host.out").find("WM_USER_STATUS (11, 10)", hostMark) != std::string::npos ||
                      Out("host.out").find("WM_USER_STATUS (90", hostMark) != std::string::npos; }, 60000);
    Wait([&] { return Out("host.out").find("WM_USER_KESTRAM", hostMark) != std::string::npos; }, 30000);
    *devsim = Out("devsim.out").substr(devMark);
    return rc;
  }

  // The delivered TIFF files, oldest first.
  std::vector<std::string> Delivered() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(recv_, ec)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
  }

  // The page below efax's header is the sent page, row for row; and what the program delivered is what it
  // received (libtiff's decode of the page data). efax writes its header over the top rows of the page and ends
  // the page with lines of its own, so the sent rows are looked for below the header band.
  void CheckBelowHeader(const std::string& delivered, const std::string& sentPath) {
    constexpr uint32_t kHeaderRows = 24;
    const convert_test::TiffRead got = convert_test::ReadTiff(delivered);
    const convert_test::TiffRead sent = convert_test::ReadTiff(sentPath);
    ASSERT_TRUE(got.Complete()) << delivered;
    ASSERT_TRUE(sent.Complete());
    ASSERT_EQ(got.pages.size(), 1u);
    const convert_test::Bitmap& g = got.pages[0].image;
    const convert_test::Bitmap& s = sent.pages[0].image;
    ASSERT_EQ(g.width, s.width);
    ASSERT_GE(g.height, s.height);
    ASSERT_LE(g.height - s.height, 120u) << "more than a header's worth of extra rows";
    const uint32_t rows = s.height - kHeaderRows;
    convert_test::Bitmap sentBelow = convert_test::Bitmap::Blank(s.width, rows);
    std::copy_n(s.bits.begin() + kHeaderRows * s.stride(), sentBelow.bits.size(), sentBelow.bits.begin());
    size_t best = SIZE_MAX;
    uint32_t at = 0;
    for (uint32_t off = 0; off + s.height <= g.height && best != 0; ++off) {
      convert_test::Bitmap below = convert_test::Bitmap::Blank(s.width, rows);
      std::copy_n(g.bits.begin() + (off + kHeaderRows) * g.stride(), below.bits.size(), below.bits.begin());
      const size_t d = convert_test::DifferingRows(below, sentBelow);
      if (d < best) {
        best = d;
        at = off;
      }
    }
    EXPECT_EQ(best, 0u) << delivered << ": " << g.height << " rows for " << s.height << " sent; best at row " << at;

    const std::string* file = nullptr;
    for (const auto& [name, bytes] : pageFiles_)
      if (name.rfind("R0312345678@", 0) == 0) file = &bytes;
    ASSERT_NE(file, nullptr);
    const std::vector<Page> chain = PageChain(*file);
    ASSERT_EQ(chain.size(), 1u);
    const std::vector<uint8_t> mh(chain[0].data.begin(), chain[0].data.end());
    const convert_test::Bitmap raw = convert_test::DecodeMhWithLibtiff(mh, g.width, g.height);
    ASSERT_FALSE(raw.bits.empty()) << "libtiff cannot decode the received page data";
    EXPECT_EQ(convert_test::DifferingRows(raw, g), 0u) << "the delivered page is not what was received";
    pageFiles_.clear();
  }

  // pageCommands: the page receive commands the rate allows.
  void ThreeCalls(int br, const std::vector<std::string>& pageCommands) {
    const std::string standard = Path("standard.tif");
    const std::string fine = Path("fine.tif");
    Child a(ORVA_DEVSIM_BIN, {"--make-sample", standard, "--standard", "--lines", "200"}, Path("a.out"));
    Child b(ORVA_DEVSIM_BIN, {"--make-sample", fine, "--fine", "--lines", "300"}, Path("b.out"));
    ASSERT_EQ(a.Wait(20000), 0);
    ASSERT_EQ(b.Wait(20000), 0);
    const std::vector<std::pair<std::string, bool>> pages = {{standard, false}, {fine, true}, {standard, false}};
    for (size_t i = 0; i < pages.size(); ++i) {
      std::string efaxOut, devsim;
      const int rc = Send(pages[i].first, pages[i].second, br, int(i) + 1, &efaxOut, &devsim);
      EXPECT_EQ(rc, 0) << efaxOut << devsim;
      EXPECT_TRUE(std::any_of(pageCommands.begin(), pageCommands.end(),
                              [&](const std::string& c) { return Has(devsim, "modem <- " + c + " "); }))
          << devsim;
      const auto files = Delivered();
      ASSERT_EQ(files.size(), i + 1) << Out("host.out");
      CheckBelowHeader(files.back(), pages[i].first);
      std::this_thread::sleep_for(2s);
    }
  }
};

TEST_F(OutsideSender, EfaxThreeCallsAt14400) { ThreeCalls(5, {"AT+FRM=146"}); }
TEST_F(OutsideSender, EfaxThreeCallsAt9600) { ThreeCalls(3, {"AT+FRM=96", "AT+FRM=98"}); }

}  // namespace

namespace {

// devsim's modem behaving as many hardware modems do (lower-case echo, extra blank lines, RING while the
// call is prepared, idle receives ended by NO CARRIER, 300 ms line delay).
class HardwareModem : public FaxCalls {
 protected:
  std::vector<std::string> ExtraDevsimArgs() const override { return {"--modem-profile", "hardware"}; }
};

TEST_F(HardwareModem, CleanCallAndOneWithBadFramesAreReceived) {
  const std::string one = Path("one.tif");
  Child sample(ORVA_DEVSIM_BIN, {"--make-sample", one, "--pages", "1", "--standard", "--lines", "200"},
               Path("sample.out"));
  ASSERT_EQ(sample.Wait(20000), 0);
  CallResult clean = Call("R 0312345678 " + one + " rate=14400", 1, true);
  EXPECT_EQ(JsonField(clean.record, "outcome"), "completed") << clean.record << clean.devsim;
  EXPECT_TRUE(Has(clean.host, "<- WM_USER_STATUS (11, 10)")) << clean.host;
  EXPECT_TRUE(Has(clean.devsim, "modem -> RING")) << clean.devsim;  // during the per-call initialisation
  EXPECT_TRUE(Has(clean.devsim, "modem -> at&f&c1")) << clean.devsim;  // the lower-case echo
  CheckPages("R0312345678", one, false, 1);
  pageFiles_.clear();
  std::this_thread::sleep_for(3s);
  // The sender repeats its DCS and its EOP after T4; the program receives them again.
  CallResult bad = Call("R 0398765432 " + one + " rate=14400 bad-fcs=1", 2, true);
  EXPECT_EQ(JsonField(bad.record, "outcome"), "completed") << bad.record << bad.devsim;
  EXPECT_TRUE(Has(bad.devsim, "modem: frame 82 delivered with a bad check sequence")) << bad.devsim;
  EXPECT_TRUE(Has(bad.devsim, "modem: frame 2e delivered with a bad check sequence")) << bad.devsim;
  EXPECT_TRUE(Has(bad.host, "<- WM_USER_STATUS (11, 10)")) << bad.host;
  CheckPages("R0398765432", one, false, 1);
}

// The program's page-file folder on a file system of 16 KiB, and the receive folder read-only until the test
// makes it writable again: the host and the program run in a user and mount namespace of their own, so no root
// is needed.
class FaxCallsUnderFaults : public FaxCalls {
 protected:
  void SetUp() override {
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user namespaces here (unshare -rm)";
    FaxCalls::SetUp();
  }
  void TearDown() override {
    if (host_) Writable();
    FaxCalls::TearDown();
  }
  void WrapHost(std::string& bin, std::vector<std::string>& args) override {
    const std::string faxtmp = env_.DataDir() + "faxtmp";
    std::filesystem::create_directories(faxtmp);
    const std::string script =
        "set -e; mount -t tmpfs -o size=16k tmpfs '" + faxtmp + "'; mount --bind '" + recv_ + "' '" + recv_ +
        "'; mount -o remount,bind,ro '" + recv_ + "'; (i=0; while [ ! -e '" + Trigger() + "' ] && [ $i -lt 3000 ]; do "
        "sleep 0.1; i=$((i+1)); done; mount -o remount,bind,rw '" + recv_ + "'; touch '" + Trigger() + ".done') & "
        "exec \"$@\"";
    args.insert(args.begin(), {"-rm", "sh", "-c", script, "sh", bin});
    bin = "/usr/bin/unshare";
  }
  std::string Trigger() const { return env_.root + "/writable"; }
  // The receive folder becomes writable again.
  bool Writable() {
    orva_test::WriteFileBytes(Trigger(), "");
    return Wait([&] { return std::filesystem::exists(Trigger() + ".done"); }, 10000);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    const std::string host = Out("host.out");
    for (size_t p = host.find("== name 3 "); p != std::string::npos; p = host.find("== name 3 ", p + 1))
      names.push_back(host.substr(p + 10, host.find('\n', p) - p - 10));
    return names;
  }
};

TEST_F(FaxCallsUnderFaults, FullDiskDuringAPageAndAReadOnlyFolderLoseNoFax) {
  const std::string big = Path("big.tif"), small = Path("small.tif");
  Child a(ORVA_DEVSIM_BIN, {"--make-sample", big, "--pages", "1", "--standard", "--lines", "400"}, Path("big.out"));
  Child b(ORVA_DEVSIM_BIN, {"--make-sample", small, "--pages", "1", "--standard", "--lines", "150"}, Path("small.out"));
  ASSERT_EQ(a.Wait(20000), 0);
  ASSERT_EQ(b.Wait(20000), 0);

  // 1. Page 1 (some 20 KB) does not fit: it is not confirmed, the call ends with DCN, the sender reports the
  // failure, and the status text says the disk is full.
  CallResult full = Call("R 0311110001 " + big + " rate=14400", 1, false);
  EXPECT_NE(JsonField(full.record, "outcome"), "completed") << full.record << full.devsim;
  EXPECT_EQ(JsonField(full.record, "pages_confirmed"), "0") << full.record;
  EXPECT_TRUE(Has(full.host, "<- WM_USER_STATUS (90, 10010)")) << full.host;
  EXPECT_FALSE(Has(full.host, "<- WM_USER_STATUS (11, 10)")) << full.host;
  const std::string events = EventLog();
  EXPECT_TRUE(Has(events, "ＦＡＸデータ書き込みエラー7")) << events;
  EXPECT_TRUE(Has(events, "ST10015:ページデータ書き込み失敗 MCFを送信しません->DCN")) << events;
  EXPECT_TRUE(Has(events, "ST10018:DCN送信成功->10021")) << events;
  EXPECT_TRUE(Has(Out("host.out"), "ディスクがいっぱいになりました。")) << "status text";
  EXPECT_FALSE(Has(Out("host.out"), "== name")) << "nothing delivered";

  // 2. The program kept running: the next call is received, but its file cannot go into the read-only folder.
  ASSERT_TRUE(Wait([&] { return Has(Out("host.out"), "<- WM_USER_STATUS (1, 1)") || Has(Out("devsim.out"), "modem: on hook"); }, 60000));
  std::this_thread::sleep_for(3s);
  CallResult stranded = Call("R 0311110002 " + small + " rate=14400", 2, true);
  EXPECT_EQ(JsonField(stranded.record, "outcome"), "completed") << stranded.record << stranded.devsim;
  EXPECT_TRUE(Has(stranded.host, "<- WM_USER_STATUS (11, 10)")) << stranded.host;
  ASSERT_TRUE(Wait([&] { return Has(EventLog(), "TIFF ファイル移動失敗:"); }, 20000)) << EventLog();
  EXPECT_TRUE(Names().empty());
  EXPECT_TRUE(Has(Out("host.out"), "status: TiffFileMove:" + recv_ + "MLRF")) << "status text";

  // 3. Writable again: the next call's fax and the waiting one are delivered and announced.
  ASSERT_TRUE(Writable());
  std::this_thread::sleep_for(3s);
  CallResult next = Call("R 0311110003 " + small + " rate=14400", 3, true);
  EXPECT_EQ(JsonField(next.record, "outcome"), "completed") << next.record;
  ASSERT_TRUE(Wait([&] { return Names().size() == 2; }, 30000)) << Out("host.out");
  const auto names = Names();
  EXPECT_EQ(names[0].find("_0311110003_N.tif"), names[0].size() - 17) << names[0];
  EXPECT_EQ(names[1].find("_0311110002_N.tif"), names[1].size() - 17) << names[1];
  for (const auto& n : names) {
    const convert_test::TiffRead got = convert_test::ReadTiff(recv_ + n);
    EXPECT_TRUE(got.Complete()) << n;
    EXPECT_EQ(got.pages.size(), 1u) << n;
  }
}

// Page 1 (some 3 KB) fits on the 16 KiB file system, page 2 (some 56 KB) does not: page 2 is answered with DCN,
// and page 1, confirmed before it, is cut out of the page file, delivered and announced after the call's end.
TEST_F(FaxCallsUnderFaults, FullDiskDuringPage2DeliversPage1) {
  ASSERT_TRUE(Writable());
  const std::string shortPage = Path("short.tif"), longPage = Path("long.tif"), three = Path("three.tif");
  Child a(ORVA_DEVSIM_BIN, {"--make-sample", shortPage, "--pages", "1", "--standard", "--lines", "150"}, Path("a.out"));
  Child b(ORVA_DEVSIM_BIN, {"--make-sample", longPage, "--pages", "1", "--standard", "--lines", "800"}, Path("b.out"));
  ASSERT_EQ(a.Wait(20000), 0);
  ASSERT_EQ(b.Wait(20000), 0);
  std::string out;
  ASSERT_EQ(convert_test::RunCommand("tiffcp '" + shortPage + "' '" + longPage + "' '" + shortPage + "' '" + three + "'", &out), 0)
      << out;

  CallResult r = Call("R 0311110004 " + three + " rate=14400", 1, false);
  EXPECT_NE(JsonField(r.record, "outcome"), "completed") << r.record << r.devsim;
  EXPECT_EQ(JsonField(r.record, "pages_confirmed"), "1") << r.record;
  ASSERT_TRUE(Wait([&] { return Names().size() == 1; }, 30000)) << Out("host.out") << EventLog();
  const std::string host = Out("host.out");
  const size_t failed = host.find("<- WM_USER_STATUS (90, 10010)"), name = host.find("== name 3 ");
  EXPECT_NE(failed, std::string::npos) << host;
  EXPECT_LT(failed, name) << "the call's end before the name";
  EXPECT_FALSE(Has(host, "<- WM_USER_STATUS (11, 10)")) << host;
  orva_test::CheckDelivered(recv_ + Names()[0], three, 1, Path("copy.tif"));
  const std::string events = EventLog();
  EXPECT_TRUE(Has(events, "ＦＡＸデータ書き込みエラー7")) << events;
  EXPECT_TRUE(Has(events, "受信確認済み 1 ページまで切り詰め")) << events;
  const std::string log = CommLog();
  EXPECT_TRUE(Has(log, "  ファイル名= " + recv_ + Names()[0] + "\r\n  内容= 正常終了\r\n  MPS= 1\r\n")) << log;
}

// Error correction on: spandsp's sender takes it, and every page arrives as the sent one, also when frames are
// damaged on the line (asked for again with PPR) and when four PPRs lead to CTC.
class EcmCalls : public FaxCalls {
 protected:
  std::string ExtraConfig() const override { return "FAX ECM=1\r\n"; }
};

TEST_F(EcmCalls, CleanDamagedAndAfterCtcThePagesAreTheSentOnes) {
  const std::string fine = Path("fine.tif"), two = Path("two.tif");
  Child a(ORVA_DEVSIM_BIN, {"--make-sample", fine, "--pages", "1", "--fine", "--lines", "1000"}, Path("a.out"));
  Child b(ORVA_DEVSIM_BIN, {"--make-sample", two, "--pages", "2", "--standard", "--lines", "300"}, Path("b.out"));
  ASSERT_EQ(a.Wait(20000), 0);
  ASSERT_EQ(b.Wait(20000), 0);
  // A long fine page is more than one 256-frame block: two partial pages.
  CallResult clean = Call("R 0311111111 " + fine + " rate=14400 ecm=1", 1, true);
  EXPECT_EQ(JsonField(clean.record, "outcome"), "completed") << clean.record << clean.devsim;
  EXPECT_TRUE(Has(clean.host, "<- WM_USER_STATUS (11, 10)")) << clean.host;
  CheckPages("R0311111111", fine, true, 1);
  std::string events = EventLog();
  EXPECT_TRUE(Has(events, "ST10013:誤り訂正方式(ECM)で受信")) << events;
  EXPECT_TRUE(Has(events, "PPS-NULL ページ:0 ブロック:0 フレーム数:256")) << events;
  EXPECT_FALSE(Has(events, "再送要求"));
  std::this_thread::sleep_for(2s);

  // Frames damaged on their way to the program: one PPR names them, the sender sends them again.
  CallResult damaged = Call("R 0322222222 " + two + " rate=14400 ecm=1 damage=2,9,40", 2, true);
  EXPECT_EQ(JsonField(damaged.record, "outcome"), "completed") << damaged.record << damaged.devsim;
  EXPECT_EQ(JsonField(damaged.record, "pages_confirmed"), "2");
  EXPECT_EQ(Count(damaged.devsim, "damaged on its way to the PC"), 3) << damaged.devsim;
  CheckPages("R0322222222", two, false, 2);
  events = EventLog();
  EXPECT_TRUE(Has(events, "ST10033:ECM 再送要求 3/")) << events;
  std::this_thread::sleep_for(2s);

  // A frame that does not get through four times: CTC, CTR, a long training, and the page is confirmed.
  CallResult ctc = Call("R 0333333333 " + two + " rate=14400 ecm=1 damage=5 damage-times=4", 3, true);
  EXPECT_EQ(JsonField(ctc.record, "outcome"), "completed") << ctc.record << ctc.devsim;
  EXPECT_EQ(JsonField(ctc.record, "pages_confirmed"), "2");
  CheckPages("R0333333333", two, false, 2);
  events = EventLog();
  EXPECT_TRUE(Has(events, "(PPR 4 回目)")) << events;
  EXPECT_TRUE(Has(events, "ST10035:CTR送信->10031"));
  EXPECT_TRUE(Has(ctc.devsim, "modem <- AT+FRM=145 ")) << "the long training after CTR";
  EXPECT_EQ(Count(CommLog(), "内容= 正常終了"), 3);
}

// The copy-quality check on: a page that reaches the program damaged is answered RTN, spandsp's sender trains
// again and sends it again, and the page delivered is the sent one.
class CopyQualityCalls : public FaxCalls {
 protected:
  std::string ExtraConfig() const override { return "COPY QUALITY CHECK=1\r\n"; }
};

TEST_F(CopyQualityCalls, ADamagedPageIsAnsweredRtnAndReceivedAgainClean) {
  const std::string two = Path("two.tif");
  Child make(ORVA_DEVSIM_BIN, {"--make-sample", two, "--pages", "2", "--standard", "--lines", "300"}, Path("m.out"));
  ASSERT_EQ(make.Wait(20000), 0);
  CallResult r = Call("R 0344444444 " + two + " rate=14400 damage-page=1", 1, true);
  EXPECT_EQ(JsonField(r.record, "outcome"), "completed") << r.record << r.devsim;
  EXPECT_EQ(JsonField(r.record, "pages_confirmed"), "2");
  EXPECT_EQ(JsonField(r.record, "rtn"), "1") << r.record;
  EXPECT_TRUE(Has(r.devsim, "modem: data of receive 1 damaged")) << r.devsim;
  EXPECT_TRUE(Has(r.host, "<- WM_USER_STATUS (11, 10)")) << r.host;
  CheckPages("R0344444444", two, false, 2);
  const std::string events = EventLog();
  EXPECT_TRUE(Has(events, "品質不良")) << events;
  EXPECT_TRUE(Has(events, "ST10018:RTN送信 ページ1 再送要求 1回目->10005")) << events;
  EXPECT_TRUE(Has(events, "ST10015:ページ1 不良ライン数:0 最長連続:0")) << events;
  EXPECT_TRUE(Has(events, "ST10015:ページ2 不良ライン数:0 最長連続:0")) << events;
  EXPECT_TRUE(Has(CommLog(), "内容= 正常終了\r\n  MPS= 2\r\n")) << CommLog();
}

}  // namespace
