// The whole road of a fax into the host's folders: orva-devsim's remote fax sends a document, `orva --headless /r`
// receives it, converts it and delivers a TIFF, and orva-msgtest (the host) assembles its name from the
// WM_USER_KESTRAM characters. One call from the public line, one from the local fax machine; each delivered file
// opens with libtiff, has the pages that were sent with the same image, and passes tiffinfo and tiffcp.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../support/engine_fixture.h"
#include "platform/registry.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

class Child {
 public:
  Child(const std::string& bin, std::vector<std::string> args, const std::string& out, bool withInput) {
    std::vector<char*> argv;
    std::string b = bin;
    argv.push_back(b.data());
    args_ = std::move(args);
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int in[2] = {-1, -1};
    if (withInput && ::pipe2(in, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
      input_ = in[1];
    } else {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (in[0] >= 0) ::close(in[0]);
  }
  ~Child() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      if (Wait(5000) < 0) {
        ::kill(pid_, SIGKILL);
        Wait(5000);
      }
    }
  }
  bool Started() const { return pid_ > 0; }
  void Say(const std::string& line) {
    const std::string l = line + "\n";
    if (::write(input_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) ADD_FAILURE() << "write to child";
  }
  int Wait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  std::vector<std::string> args_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
};

bool WaitFor(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

// Every page of a TIFF decoded by libtiff: rows of packed bits, with the width.
struct Page {
  uint32_t width = 0;
  std::vector<std::string> rows;
};
bool ReadPages(const std::string& path, std::vector<Page>& pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  bool ok = true;
  do {
    Page p;
    uint32_t length = 0;
    ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length) == 1;
    std::string row(static_cast<size_t>(TIFFScanlineSize(tif)), '\0');
    for (uint32_t r = 0; ok && r < length; ++r) {
      ok = TIFFReadScanline(tif, row.data(), r) == 1;
      p.rows.push_back(row);
    }
    pages.push_back(std::move(p));
  } while (ok && TIFFReadDirectory(tif) == 1);
  TIFFClose(tif);
  return ok;
}

int RunShell(const std::string& command, std::string* output) {
  const std::string cmd = command + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output->append(buf, n);
  const int st = ::pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class DeliveryRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    TIFFSetWarningHandler(nullptr);
    std::vector<std::string> problems;
    ASSERT_EQ(plat::RegImportFile(std::string(ORVA_E2E_DIR) + "/box_link_hklm.reg", &problems), 0);
    orva_test::WriteFileBytes(env_.DataDir() + "Config.ini",
                              "[CONFIG]\r\nMACHINE PORT=7\r\nFAX PORT=10\r\nRING MAX=1\r\nSELECT MODE=3\r\n");
    recv_ = env_.root + "/recv/";
    send_ = env_.root + "/send/";
  }
  std::string Path(const std::string& name) const { return env_.root + "/" + name; }
  std::string Out(const std::string& name) const { return orva_test::ReadFileBytes(Path(name)); }
  // The names msgtest assembled: "== name <code> <name>".
  std::vector<std::pair<int, std::string>> Names() const {
    std::vector<std::pair<int, std::string>> names;
    const std::string host = Out("host.out");
    static const std::regex line(R"(^== name (\d) (.*)$)", std::regex::multiline);
    for (auto it = std::sregex_iterator(host.begin(), host.end(), line); it != std::sregex_iterator(); ++it)
      names.push_back({std::stoi((*it)[1]), (*it)[2]});
    return names;
  }
  void MakeSample(const std::string& path, const std::vector<std::string>& options) {
    std::vector<std::string> args{"--make-sample", path};
    args.insert(args.end(), options.begin(), options.end());
    Child sample(ORVA_DEVSIM_BIN, args, Path("sample.out"), false);
    ASSERT_EQ(sample.Wait(20000), 0);
  }
  // The delivered file against the sent document: every page, row by row; tiffinfo and tiffcp accept it.
  void CheckDelivered(const std::string& path, const std::string& document, size_t pages) {
    std::vector<Page> got, sent;
    ASSERT_TRUE(ReadPages(path, got)) << path;
    ASSERT_TRUE(ReadPages(document, sent));
    ASSERT_EQ(sent.size(), pages);
    ASSERT_EQ(got.size(), pages) << path;
    for (size_t i = 0; i < pages; ++i) {
      EXPECT_EQ(got[i].width, sent[i].width) << "page " << i + 1;
      ASSERT_EQ(got[i].rows.size(), sent[i].rows.size()) << "page " << i + 1;
      size_t differing = 0;
      for (size_t r = 0; r < sent[i].rows.size(); ++r) differing += got[i].rows[r] != sent[i].rows[r];
      EXPECT_EQ(differing, 0u) << "page " << i + 1 << ": rows that differ from the sent image";
    }
    std::string info, copy;
    EXPECT_EQ(RunShell("tiffinfo -D '" + path + "'", &info), 0) << info;
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    EXPECT_EQ(RunShell("tiffcp '" + path + "' '" + Path("copy.tif") + "'", &copy), 0) << copy;
  }

  orva_test::TempEnv env_;
  std::string recv_, send_;
};

TEST_F(DeliveryRoad, PublicLineAndLocalFaxArriveInTheHostFoldersUnderTheirNames) {
  const std::string publicDoc = Path("public.tif"), localDoc = Path("local.tif");
  MakeSample(publicDoc, {"--pages", "2", "--fine", "--lines", "500"});
  MakeSample(localDoc, {"--pages", "3", "--standard", "--lines", "250"});

  Child devsim(ORVA_DEVSIM_BIN,
               {"--box-link", env_.dosDevices + "/com7", "--modem-link", env_.dosDevices + "/com10", "--ring-interval",
                "1000"},
               Path("devsim.out"), true);
  ASSERT_TRUE(devsim.Started());
  ASSERT_TRUE(WaitFor([&] { return Out("devsim.out").find("orva-devsim: ready") != std::string::npos; }, 10000));
  Child host(ORVA_MSGTEST_BIN,
             {"--registry", "--recv", recv_, "--send", send_, "--quiet-chars", "--timeout", "240", "--run",
              std::string(ORVA_BIN) + " --headless /r --event-log-files", "wait WM_USER_START",
              "send WM_APP_VXLINE_Enabled 1", "status 1 1", "names 2",
              // After the last call's end notice: an exit request while it runs is refused.
              "status 11 11", "sleep 500", "send WM_APP_EXIT", "wait WM_USER_EXIT 0 0", "exit 0"},
             Path("host.out"), false);
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(WaitFor([&] { return Out("host.out").find("ok status 1 1") != std::string::npos; }, 90000))
      << Out("host.out");

  // Each call: its name, and the end of the call on both sides (the name may come before the line is released).
  const auto call = [&](int n, const std::string& spec, const std::string& ended) {
    devsim.Say("call " + spec);
    const std::string record = "{\"event\":\"call_end\",\"call\":" + std::to_string(n) + ",";
    return WaitFor([&] {
      return Names().size() >= static_cast<size_t>(n) && Out("devsim.out").find(record) != std::string::npos &&
             Out("host.out").find(ended) != std::string::npos;
    }, 240000);
  };
  ASSERT_TRUE(call(1, "R 0312345678 " + publicDoc, "<- WM_USER_STATUS (11, 10)")) << Out("host.out") << Out("devsim.out");
  ASSERT_TRUE(call(2, "S 0398765432 " + localDoc, "<- WM_USER_STATUS (11, 11)")) << Out("host.out") << Out("devsim.out");
  EXPECT_EQ(host.Wait(30000), 0) << Out("host.out");  // the host ended the program after both names

  const auto names = Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].first, 3);
  EXPECT_TRUE(std::regex_match(names[0].second, std::regex(R"(MLRF\d{14}_0312345678_N\.tif)"))) << names[0].second;
  EXPECT_EQ(names[1].first, 2);
  EXPECT_TRUE(std::regex_match(names[1].second, std::regex(R"(MLSF\d{14}_0398765432\.tif)"))) << names[1].second;
  CheckDelivered(recv_ + names[0].second, publicDoc, 2);
  CheckDelivered(send_ + names[1].second, localDoc, 3);
  // Nothing is left behind in faxtmp: page files and TIFFs have gone their way.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(env_.DataDir() + "faxtmp", ec))
    ADD_FAILURE() << "left in faxtmp: " << e.path();
  devsim.Say("quit");
  EXPECT_EQ(devsim.Wait(10000), 0);
}

}  // namespace
