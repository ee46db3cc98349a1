// The conversion worker in the engine: a real page file converted on the worker thread, the start and end
// messages, the delivered name sent byte by byte to the main dialog and relayed to the host window under "/r".
#include "convert/conversion_worker.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "../support/engine_fixture.h"
#include "config/config_store.h"
#include "fax_images.h"
#include "host/host_link.h"
#include "platform/codec.h"
#include "platform/file.h"
#include "platform/ui.h"

namespace {

using convert_test::Bitmap;

struct Message {
  uint32_t msg;
  plat::WPARAM w;
  plat::LPARAM l;
};

// Stands in for the host application's window.
class HostWindow final : public plat::Window {
 public:
  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM w, plat::LPARAM l) override {
    got.push_back({msg, w, l});
    return 0;
  }
  std::vector<Message> got;
};

class Worker : public orva_test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    OpenWindowOnly();
    dlg().host().RegisterMessages();
    kestram_ = dlg().host().ids().WM_USER_KESTRAM;
    st().g_hostMode = 1;  // "/r"
    st().g_dataDir = DataDir();
    faxtmp_ = DataDir() + "faxtmp/";
    st().g_recvDir = env().root + "/recv/";
    st().g_sendDir = env().root + "/send/";
    for (const auto& d : {faxtmp_, st().g_recvDir, st().g_sendDir}) std::filesystem::create_directories(d);
  }
  void TearDown() override {
    if (host_.hwnd() != 0) plat::DestroyWindow(host_.hwnd());
    EngineFixture::TearDown();
  }
  // The host window, found through g_hostWnd, or by its title "WinMSGTest" under "/b".
  void OpenHost(bool switchB) {
    plat::CreateWindowFor(&host_, loop(), switchB ? "WinMSGTest" : "", false);
    if (switchB) st().g_hostTestTarget = 1;
    else st().g_hostWnd = host_.hwnd();
  }

  // A page file of `pages` synthetic fine pages under faxtmp.
  std::string PageFile(const std::string& name, int pages) {
    std::vector<convert_test::PageSpec> specs;
    for (int i = 0; i < pages; ++i)
      specs.push_back({4, convert_test::EncodeMh(convert_test::SyntheticPage(1728, 80, uint32_t(i) + 3))});
    const std::vector<uint8_t> bytes = convert_test::BuildPageFile(specs);
    const std::string path = faxtmp_ + name;
    orva_test::WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  void Hand(const std::string& pageFile) {
    st().g_pageFilePath = pageFile;
    dlg().converter().StartConversion();
  }
  bool WaitIdle() {
    return loop().WaitExternal([&] { return st().converterBusy == 0 && st().g_convRunning == 0; }, 20000);
  }

  // The names the host window assembled, each with its end code.
  std::vector<std::pair<std::string, int>> Names() const {
    std::vector<std::pair<std::string, int>> names;
    std::string bytes;
    bool open = false;
    for (const Message& m : host_.got) {
      if (m.msg != kestram_) continue;
      if (m.w == 0) {
        open = true;
        bytes.clear();
      } else if (m.w == 1 && open) {
        bytes += static_cast<char>(m.l);
      } else if (m.w == 2 || m.w == 3) {
        names.push_back({plat::Cp932ToUtf8(bytes), static_cast<int>(m.w)});
        open = false;
      }
    }
    return names;
  }
  std::vector<Message> Kestram() const {
    std::vector<Message> out;
    for (const Message& m : host_.got)
      if (m.msg == kestram_) out.push_back(m);
    return out;
  }

  HostWindow host_;
  uint32_t kestram_ = 0;
  std::string faxtmp_;
};

TEST_F(Worker, ShiftJisNameReachesTheHostByteByByteAfterDelivery) {
  OpenHost(false);
  dlg().cfg().recvFormatCopy = "受信%s_%s";
  const std::string P = PageFile("R0312345678@20261217105411.dat", 3);
  Hand(P);
  EXPECT_EQ(st().converterBusy, 1);
  ASSERT_TRUE(WaitIdle());

  const std::string name = "受信20261217105411_0312345678_N.tif";
  const std::string sjis = plat::Utf8ToCp932(name);
  std::vector<Message> expected{{kestram_, 0, 0}};
  for (const char c : sjis) expected.push_back({kestram_, 1, static_cast<plat::LPARAM>(static_cast<int8_t>(c))});
  expected.push_back({kestram_, 3, 0});
  const std::vector<Message> got = Kestram();
  ASSERT_EQ(got.size(), expected.size());
  int negative = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].w, expected[i].w) << i;
    EXPECT_EQ(got[i].l, expected[i].l) << i;
    negative += got[i].l < 0;
  }
  EXPECT_EQ(negative, 3);  // 受 8E F3, 信 90 4D: the trail byte 4D stays positive

  EXPECT_FALSE(std::filesystem::exists(P));
  EXPECT_FALSE(std::filesystem::exists(faxtmp_ + "R0312345678@20261217105411.tif"));
  const convert_test::TiffRead tiff = convert_test::ReadTiff(st().g_recvDir + name);
  ASSERT_TRUE(tiff.opened);
  EXPECT_EQ(tiff.pages.size(), 3u);
  EXPECT_TRUE(st().g_lastErrorText.get().empty());
  loop().ServeReady();
  EXPECT_TRUE(HasTraceLine("MD(DAT) ->->-> TIFF 変換開始"));
  EXPECT_TRUE(HasTraceLine("MD(DAT) ->->-> TIFF 変換終了"));
  EXPECT_TRUE(HasTraceLine("TIFF ファイル完了 " + faxtmp_ + "R0312345678@20261217105411.tif -->> " +
                           st().g_recvDir + name));
}

TEST_F(Worker, LocalFaxUnderSwitchBGoesToTheTestWindowWithEndCode2) {
  OpenHost(true);
  Hand(PageFile("S0398765432@20261217105411.dat", 1));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Names(), (std::vector<std::pair<std::string, int>>{{"MLSF20261217105411_0398765432.tif", 2}}));
  EXPECT_TRUE(std::filesystem::exists(st().g_sendDir + "MLSF20261217105411_0398765432.tif"));
}

TEST_F(Worker, EmptyNameFormatsAndFoldersAreRefusedWithATrace) {
  OpenHost(false);
  st().g_dataDir = DataDir();
  orva_test::WriteFileBytes(DataDir() + "Config.ini", "[CONFIG]\r\nSEND FILENAME FORMAT=\r\nRECV FILENAME FORMAT=\"\"\r\n");
  ASSERT_EQ(dlg().configStore().Loadini(), 1);
  ASSERT_EQ(dlg().cfg().sendFilenameFormat, "");
  st().g_recvDir.clear();
  Hand(PageFile("S0398765432@20261217105411.dat", 1));
  ASSERT_TRUE(WaitIdle());
  Hand(PageFile("R0311111111@20261217105412.dat", 1));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Names(), (std::vector<std::pair<std::string, int>>{{"MLSF20261217105411_0398765432.tif", 2},
                                                               {"MLRF20261217105412_0311111111_N.tif", 3}}));
  EXPECT_TRUE(std::filesystem::exists(st().g_sendDir + "MLSF20261217105411_0398765432.tif"));
  EXPECT_TRUE(std::filesystem::exists(faxtmp_ + "MLRF20261217105412_0311111111_N.tif"));
  loop().ServeReady();
  EXPECT_TRUE(HasTraceLine("[FileName] name format refused: \"\" -> \"MLSF%s_%s\""));
  EXPECT_TRUE(HasTraceLine("[FileName] destination folder refused: \"\" -> \"" + faxtmp_ + "\""));
}

TEST_F(Worker, SecondPageFileWaitsForTheRunningConversionAndFollowsIt) {
  OpenHost(false);
  // The second call's settings are taken when it is handed over, not when its turn comes.
  Hand(PageFile("R0311111111@20261217105411.dat", 2));
  Hand(PageFile("S0322222222@20261217105530.dat", 1));
  EXPECT_EQ(dlg().converter().waiting(), 1u);
  EXPECT_EQ(st().converterBusy, 1);
  const std::string firstRecv = st().g_recvDir;
  st().g_sendDir = env().root + "/elsewhere/";
  ASSERT_TRUE(WaitIdle());
  loop().ServeReady();
  EXPECT_TRUE(HasTraceLine("MHtoTIFF_Thread Busy"));
  EXPECT_EQ(dlg().converter().waiting(), 0u);
  EXPECT_EQ(Names(), (std::vector<std::pair<std::string, int>>{{"MLRF20261217105411_0311111111_N.tif", 3},
                                                                {"MLSF20261217105530_0322222222.tif", 2}}));
  EXPECT_TRUE(std::filesystem::exists(firstRecv + "MLRF20261217105411_0311111111_N.tif"));
  EXPECT_TRUE(std::filesystem::exists(env().root + "/send/MLSF20261217105530_0322222222.tif"));
  EXPECT_EQ(CountTraceLines("MD(DAT) ->->-> TIFF 変換終了"), 2);
  for (const auto& e : std::filesystem::directory_iterator(faxtmp_)) ADD_FAILURE() << "left in faxtmp: " << e.path();
}

TEST_F(Worker, FailedMoveTellsTheHostNothingAndExistingNameGetsAFreeOne) {
  OpenHost(false);
  // The destination name is taken: the file arrives under another name, and that name is the one announced.
  const std::string taken = st().g_recvDir + "MLRF20261217105411_0311111111_N.tif";
  orva_test::WriteFileBytes(taken, "older fax");
  Hand(PageFile("R0311111111@20261217105411.dat", 1));
  ASSERT_TRUE(WaitIdle());
  const auto names = Names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0].first, "MLRF20261217105411_0311111111_N.tif");
  EXPECT_TRUE(std::filesystem::exists(st().g_recvDir + names[0].first)) << names[0].first;
  EXPECT_EQ(orva_test::ReadFileBytes(taken), "older fax");

  // The receive folder is gone: the TIFF stays in faxtmp, the error is kept, and no name is sent.
  host_.got.clear();
  std::filesystem::remove_all(st().g_recvDir);
  Hand(PageFile("R0311111111@20261217110000.dat", 1));
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(Kestram().empty());
  EXPECT_TRUE(std::filesystem::exists(faxtmp_ + "R0311111111@20261217110000.tif"));
  EXPECT_EQ(st().g_lastErrorText.get().rfind("TiffFileMove:", 0), 0u) << st().g_lastErrorText.get();
  loop().ServeReady();
  EXPECT_EQ(CountTraceLines("MD(DAT) ->->-> TIFF 変換終了"), 2);
}

// Under "/r" a TIFF whose move failed is moved at the next delivery, or when RetryStrandedTiffs runs (after
// WM_USER_START), and announced to the host when it lands; meanwhile the status text says why it waits.
TEST_F(Worker, StrandedTiffIsDeliveredAndAnnouncedLater) {
  OpenHost(false);
  const std::string recv = st().g_recvDir;
  std::filesystem::remove_all(recv);
  Hand(PageFile("R0311111111@20261217110000.dat", 1));
  ASSERT_TRUE(WaitIdle());
  loop().ServeReady();
  const std::string stranded = faxtmp_ + "R0311111111@20261217110000.tif";
  ASSERT_TRUE(std::filesystem::exists(stranded));
  EXPECT_EQ(ui().GetControlText(dlg().hwnd(), 1029).rfind("TiffFileMove:" + recv + "MLRF20261217110000_0311111111_N.tif ", 0), 0u)
      << ui().GetControlText(dlg().hwnd(), 1029);
  // Not stranded: a TIFF whose page file is still there (its conversion failed or has not run), other names.
  orva_test::WriteFileBytes(faxtmp_ + "R0399999999@20261217120000.dat", "page file");
  orva_test::WriteFileBytes(faxtmp_ + "R0399999999@20261217120000.tif", "");
  orva_test::WriteFileBytes(faxtmp_ + "notes.tif", "");
  orva_test::WriteFileBytes(faxtmp_ + "R03@2026121712.tif", "");

  std::filesystem::create_directories(recv);
  host_.got.clear();
  Hand(PageFile("S0322222222@20261217113000.dat", 1));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Names(), (std::vector<std::pair<std::string, int>>{{"MLSF20261217113000_0322222222.tif", 2},
                                                                {"MLRF20261217110000_0311111111_N.tif", 3}}));
  EXPECT_EQ(convert_test::ReadTiff(recv + "MLRF20261217110000_0311111111_N.tif").pages.size(), 1u);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(faxtmp_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"R0399999999@20261217120000.dat", "R0399999999@20261217120000.tif",
                                            "R03@2026121712.tif", "notes.tif"}));

  // Stranded again; this time the retry after the host's start picks it up.
  std::filesystem::remove_all(recv);
  Hand(PageFile("R0333333333@20261217114000.dat", 1));
  ASSERT_TRUE(WaitIdle());
  std::filesystem::create_directories(recv);
  host_.got.clear();
  dlg().converter().RetryStrandedTiffs();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Names(), (std::vector<std::pair<std::string, int>>{{"MLRF20261217114000_0333333333_N.tif", 3}}));
  loop().ServeReady();
  EXPECT_TRUE(HasTraceLine("TIFF ファイル再移動完了 " + faxtmp_ + "R0333333333@20261217114000.tif -->> " + recv +
                           "MLRF20261217114000_0333333333_N.tif"));
  // Nothing stranded: no conversion starts.
  const int ends = CountTraceLines("MD(DAT) ->->-> TIFF 変換終了");
  dlg().converter().RetryStrandedTiffs();
  EXPECT_EQ(st().converterBusy, 0);
  ASSERT_TRUE(WaitIdle());
  loop().ServeReady();
  EXPECT_EQ(CountTraceLines("MD(DAT) ->->-> TIFF 変換終了"), ends);
}

// Without "/r" faxtmp is the destination itself: nothing there is retried.
TEST_F(Worker, WithoutTheHostNothingIsRetried) {
  OpenHost(false);
  st().g_hostMode = 0;
  orva_test::WriteFileBytes(faxtmp_ + "R0311111111@20261217110000.tif", "");
  dlg().converter().RetryStrandedTiffs();
  EXPECT_EQ(st().converterBusy, 0);
  Hand(PageFile("S0322222222@20261217113000.dat", 1));
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(std::filesystem::exists(st().g_sendDir + "MLSF20261217113000_0322222222.tif"));
  EXPECT_TRUE(std::filesystem::exists(faxtmp_ + "R0311111111@20261217110000.tif"));
}

// Page files that a process ending during a call left in faxtmp, found at the next start.
class Recovery : public Worker {
 protected:
  std::vector<uint8_t> Pages(int pages, uint32_t seed) {
    std::vector<convert_test::PageSpec> specs;
    for (int i = 0; i < pages; ++i)
      specs.push_back({4, convert_test::EncodeMh(convert_test::SyntheticPage(1728, 60, seed + uint32_t(i)))});
    return convert_test::BuildPageFile(specs);
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    orva_test::WriteFileBytes(faxtmp_ + name, std::string(bytes.begin(), bytes.end()));
  }
  std::string CommLog() {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(DataDir() + "log"))
      all += plat::Cp932ToUtf8(orva_test::ReadFileBytes(e.path().string()));
    return all;
  }
  std::vector<std::string> Left(const std::string& dir) {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    return left;
  }
};

TEST_F(Recovery, PagesOfAnEndedProcessAreDeliveredWithTheirRecordAndTheRestIsSetAside) {
  OpenHost(false);
  std::filesystem::create_directories(DataDir() + "log");
  const std::vector<uint8_t> partial(500, 0x5A);
  // Ended during page 3: pages 1 and 2 count.
  Put("R0311111111@20261217100000.dat", convert_test::LeftByAKilledCall(Pages(2, 10), partial, true));
  // Ended during page 1, with what a failed conversion left beside it: nothing counts.
  Put("S0322222222@20261217100500.dat", convert_test::LeftByAKilledCall(Pages(0, 0), partial, true));
  Put("S0322222222@20261217100500.tif", {1, 2, 3});
  // Ended during its conversion: the call had ended and logged it.
  Put("R0333333333@20261217101000.dat", Pages(1, 20));
  Put("R0333333333@20261217101000.tif", {1, 2, 3});
  Put("notes.dat", {1, 2, 3});

  dlg().converter().RetryStrandedTiffs();
  ASSERT_TRUE(WaitIdle());
  loop().ServeReady();
  EXPECT_EQ(Names(), (std::vector<std::pair<std::string, int>>{{"MLRF20261217100000_0311111111_N.tif", 3},
                                                                {"MLRF20261217101000_0333333333_N.tif", 3}}));
  EXPECT_EQ(convert_test::ReadTiff(st().g_recvDir + "MLRF20261217100000_0311111111_N.tif").pages.size(), 2u);
  EXPECT_EQ(convert_test::ReadTiff(st().g_recvDir + "MLRF20261217101000_0333333333_N.tif").pages.size(), 1u);
  EXPECT_EQ(Left(faxtmp_), (std::vector<std::string>{"incomplete", "notes.dat"}));
  EXPECT_EQ(Left(faxtmp_ + "incomplete"),
            (std::vector<std::string>{"S0322222222@20261217100500.dat", "S0322222222@20261217100500.tif"}));
  EXPECT_TRUE(HasTraceLine("[Recover] 受信済みページなし:" + faxtmp_ + "S0322222222@20261217100500.dat -->> " + faxtmp_ +
                           "incomplete/S0322222222@20261217100500.dat"));
  // One record, for the call that was cut off; its start from the file's name.
  const std::string log = CommLog();
  EXPECT_EQ(log.find("[通信ログ "), log.rfind("[通信ログ ")) << log;
  EXPECT_NE(log.find("  通信開始 2026/12/17 10:00:00-000\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  ファイル名= " + st().g_recvDir + "MLRF20261217100000_0311111111_N.tif\r\n"
                     "  内容= プログラム終了により受信中断\r\n  MPS= 2\r\n  TSI= -" + std::string(20, ' ') +
                     "-\r\n  解像度= 4\r\n"),
            std::string::npos)
      << log;
}

// Without "/r" the recovered fax is delivered where such a fax goes then: faxtmp itself.
TEST_F(Recovery, WithoutTheHostTheFaxStaysInFaxtmp) {
  st().g_hostMode = 0;
  st().g_recvDir = st().g_sendDir = faxtmp_;
  Put("S0322222222@20261217100500.dat", convert_test::LeftByAKilledCall(Pages(1, 30), {}, false));
  dlg().converter().RetryStrandedTiffs();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Left(faxtmp_), (std::vector<std::string>{"MLSF20261217100500_0322222222.tif"}));
}

TEST_F(Worker, MissingPageFileEndsWithoutNameAndKeepsTheError) {
  OpenHost(false);
  Hand(faxtmp_ + "R0311111111@20261217105411.dat");
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(Kestram().empty());
  EXPECT_EQ(st().g_lastErrorText.get().rfind("MHFileOpen:", 0), 0u) << st().g_lastErrorText.get();
}

TEST_F(Worker, WriteFailureShowsTheFileErrorBoxOnTheUserInterfaceThread) {
  OpenHost(false);
  const std::string P = PageFile("R0311111111@20261217105411.dat", 1);
  const std::thread::id uiThread = std::this_thread::get_id();
  std::vector<std::thread::id> shownOn;
  ui().SetPolicy([&](const std::string&, const std::string&, unsigned style) {
    shownOn.push_back(std::this_thread::get_id());
    return ui::HeadlessUi::DefaultAnswer(style);
  });
  // Files of this process may not grow past 300 bytes: the TIFF's first block fits, its strip does not.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 300;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Hand(P);
  const bool idle = WaitIdle();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, SIG_DFL);
  ASSERT_TRUE(idle);
  loop().ServeReady();

  const std::string T = faxtmp_ + "R0311111111@20261217105411.tif";
  const auto boxes = ui().Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].caption, "Orvane");
  // EFBIG has no cause of its own: the generic one.
  EXPECT_EQ(boxes[0].text, plat::FileErrorText(plat::kFileGeneric, T)) << boxes[0].text;
  EXPECT_EQ(boxes[0].style, plat::MB_OK | plat::MB_ICONWARNING);
  for (const auto& id : shownOn) EXPECT_EQ(id, uiThread);
}

TEST_F(Worker, DialogEndingWhileTheWorkerWaitsOnANameMessageDoesNotHang) {
  OpenHost(false);
  Hand(PageFile("R0311111111@20261217105411.dat", 1));
  // Nobody serves the loop: the worker blocks on its first name message until the window goes away.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(st().g_convRunning, 1);
  dlg().Destroy();
}

}  // namespace
