// The whole program receiving faxes: `orva --headless /r` under orva-msgtest (the host, which switches it
// on-line) against orva-devsim (the box, spandsp's T.31 modem and spandsp's T.30 sender on the line). Each call
// is checked at every end: the sender's result, the page file and its pages decoded by libtiff against the sent
// document, the communication log, the box's line release and the host's status codes.
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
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
    std::filesystem::create_directories(recv_);
    std::filesystem::create_directories(send_);
    devsim_ = std::make_unique<Child>(ORVA_DEVSIM_BIN, orva_test::DevsimArgs(env_, 1000), Path("devsim.out"), true);
    ASSERT_TRUE(devsim_->Started());
    ASSERT_TRUE(Wait([&] { return Out("devsim.out").find("orva-devsim: ready") != std::string::npos; }, 10000));
    host_ = std::make_unique<Child>(ORVA_MSGTEST_BIN,
                                    std::vector<std::string>{"--registry", "--recv", recv_, "--send", send_, "--timeout",
                                                             "60", "--stdin", "--run",
                                                             std::string(ORVA_BIN) + " --headless /r --event-log-files"},
                                    Path("host.out"), true);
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

  std::string CommLog() const { return orva_test::ReadLogFolder(env_.DataDir() + "log"); }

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
  EXPECT_TRUE(Has(Out("host.out"), "<- WM_USER_STATUS (90, 10010)")) << Out("host.out");
  EXPECT_TRUE(Has(CommLog(), "ＦＡＸ受信を終了します。") || Has(CommLog(), "内容= 外線FAX受信")) << CommLog();
  // The program is back at rest and takes the next call.
  ASSERT_TRUE(Wait([&] { return Has(Out("host.out"), "<- WM_USER_STATUS (1, 1)") || Has(Out("devsim.out"), "modem: on hook"); }, 60000));
  std::this_thread::sleep_for(3s);
  CallResult good = Call("R 0311110000 " + one + " rate=14400 noise=off", 2, true);
  EXPECT_EQ(JsonField(good.record, "outcome"), "completed") << good.record << good.devsim;
  EXPECT_TRUE(Has(good.host, "<- WM_USER_STATUS (11, 10)")) << good.host;
}

}  // namespace
