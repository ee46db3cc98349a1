// orva-inbox as a person uses it: it runs `orva --headless /r` under itself, a fax from orva-devsim's remote
// fax lands in the documents folder, a notification with a picture of the first page reaches a stand-in
// notification service on a private session bus, and the configured command gets the file's path. A SIGTERM
// during the call ends orva and orva-inbox cleanly once the fax is delivered.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
#include "devsim_rig.h"

namespace {

using namespace std::chrono_literals;
using orva_test::Child;
namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& pred, int ms) { return orva_test::WaitFor(pred, ms, 50ms); }

class InboxRoad : public orva_test::HostAndDevsimTest {
 protected:
  void SetUp() override {
    HostAndDevsimTest::SetUp();
    ::setenv("XDG_DOCUMENTS_DIR", (env_.root + "/Documents").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (env_.root + "/cache").c_str(), 1);
    fs::create_directories(Path("copies"));
  }
  void TearDown() override {
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("XDG_CACHE_HOME");
  }
  void WriteInboxConfig(const std::string& text) {
    orva_test::WriteFileBytes(env_.configHome + "/orvane/inbox.conf", text);
  }
  pid_t InboxPid() const {
    std::smatch m;
    const std::string out = Out("inbox.out");
    return std::regex_search(out, m, std::regex(R"(notify-stub: running \S+ \(pid (\d+)\))")) ? std::stoi(m[1]) : 0;
  }
};

TEST_F(InboxRoad, FaxLandsInTheDocumentsFolderWithNotificationAndCommand) {
  Child sample(ORVA_DEVSIM_BIN, {"--make-sample", Path("doc.tif"), "--pages", "1", "--standard", "--lines", "200"},
               Path("sample.out"));
  ASSERT_EQ(sample.Wait(20000), 0);
  WriteInboxConfig("# as a user writes it\nprogram = " + std::string(ORVA_BIN) +
                   "\nprogram-args = --event-log-files\ncommand = sh -c \"cp -t '" + Path("copies") +
                   "' \\\"$0\\\" && env > '" + Path("hook.env") + "' && cat > '" + Path("hook.stdin") + "'\"\n");
  Child devsim(ORVA_DEVSIM_BIN, orva_test::DevsimArgs(env_, 1000), Path("devsim.out"), true);
  ASSERT_TRUE(WaitFor([&] { return Out("devsim.out").find("orva-devsim: ready") != std::string::npos; }, 10000));
  Child inbox("/usr/bin/dbus-run-session", {"--", ORVA_NOTIFY_STUB_BIN, "--run", ORVA_INBOX_BIN}, Path("inbox.out"));
  ASSERT_TRUE(WaitFor([&] { return Out("inbox.out").find("on-line: waiting for faxes") != std::string::npos; },
                      90000))
      << Out("inbox.out");

  {
    Child status(ORVA_INBOX_BIN, {"--status"}, Path("status.out"));
    EXPECT_EQ(status.Wait(5000), 0);
    EXPECT_NE(Out("status.out").find("reception: running (orva-inbox pid "), std::string::npos) << Out("status.out");
    EXPECT_NE(Out("status.out").find(": on-line: waiting for faxes)\ndevices: box COM7 (/dev/pts/"), std::string::npos)
        << Out("status.out");
    EXPECT_NE(Out("status.out").find("\nlast call: none\n"), std::string::npos) << Out("status.out");
  }

  devsim.Say("call R 0312345678 " + Path("doc.tif"));
  // Stopped during the call: orva refuses while the call and the conversion run, is asked again, and ends
  // once the fax is delivered.
  ASSERT_TRUE(WaitFor([&] { return Out("inbox.out").find("orva-inbox: call from the public line") != std::string::npos; },
                      60000)) << Out("inbox.out");
  const pid_t pid = InboxPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTERM);
  const std::string received = env_.root + "/Documents/Faxes/Received/";
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    return Out("inbox.out").find("summary=Fax received") != std::string::npos &&
           !fs::is_empty(Path("copies"), ec);
  }, 240000)) << Out("inbox.out") << Out("devsim.out");

  const std::string out = Out("inbox.out");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(orva-inbox: fax received: (\S+/(MLRF\d{14}_0312345678_N\.tif)))")))
      << out;
  const std::string path = m[1], name = m[2];
  EXPECT_EQ(path, received + name);
  // Faxes are private: the file is the user's alone, and so are the folders orva-inbox made.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  for (const char* made : {"/Documents", "/Documents/Faxes", "/Documents/Faxes/Received"})
    EXPECT_EQ(fs::status(env_.root + made).permissions(), fs::perms::owner_all) << made;
  EXPECT_EQ(orva_test::ReadFileBytes(Path("copies/" + name)), orva_test::ReadFileBytes(path));
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(notify app=orva-inbox summary=Fax received body=([^\n]*) image=(\S+))")))
      << out;
  EXPECT_EQ(std::string(m[1]), "from 0312345678, 1 page | " + path);
  // The hook hears what arrived in its environment, and reads nothing from standard input.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Path("hook.stdin")); }, 10000));
  const std::string env = "\n" + orva_test::ReadFileBytes(Path("hook.env"));
  for (const std::string& line : {"ORVA_FAX_FILE=" + path, std::string("ORVA_FAX_LINE=public"),
                                  std::string("ORVA_FAX_CALLER=0312345678"), std::string("ORVA_FAX_PAGES=1"),
                                  std::string("ORVA_FAX_RESOLUTION=standard"), std::string("ORVA_FAX_RESULT=complete"),
                                  std::string("ORVA_FAX_RESULT_TEXT=正常終了")})
    EXPECT_NE(env.find("\n" + line + "\n"), std::string::npos) << line << "\n" << env;
  EXPECT_TRUE(std::regex_search(env, std::regex(R"(\nORVA_FAX_ENDED=\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)"))) << env;
  EXPECT_EQ(orva_test::ReadFileBytes(Path("hook.stdin")), "");
  EXPECT_EQ(orva_test::ReadFileBytes(m[2]).substr(0, 4), "\x89PNG");

  EXPECT_EQ(inbox.Wait(30000), 0) << Out("inbox.out");
  const std::string stopped = Out("inbox.out");
  EXPECT_NE(stopped.find("orva cannot end now (a call or a conversion runs); asking again"), std::string::npos);
  EXPECT_LT(stopped.find("summary=Fax received"), stopped.find("orva is ending"));
  EXPECT_NE(stopped.find("orva ended with status 0"), std::string::npos);
  devsim.Say("quit");
  EXPECT_EQ(devsim.Wait(10000), 0);

  // The fax list, as a person and as a script read it, and the status once reception has ended.
  Child list(ORVA_INBOX_BIN, {"--list"}, Path("list.out"));
  EXPECT_EQ(list.Wait(5000), 0);
  EXPECT_TRUE(std::regex_match(Out("list.out"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  public  0312345678  DEVSIM  1 page  complete  )" +
                                                            path + "\n")))
      << Out("list.out");
  Child json(ORVA_INBOX_BIN, {"--list", "--json"}, Path("list.json"));
  EXPECT_EQ(json.Wait(5000), 0);
  EXPECT_NE(Out("list.json").find("\"line\": \"public\", \"caller\": \"0312345678\", \"sender_id\": \"DEVSIM\", "
                                  "\"pages\": 1, \"resolution\": \"standard\""),
            std::string::npos)
      << Out("list.json");
  EXPECT_NE(Out("list.json").find("\"file\": \"" + path + "\"}\n]\n"), std::string::npos) << Out("list.json");
  Child status(ORVA_INBOX_BIN, {"--status"}, Path("status.out"));
  EXPECT_EQ(status.Wait(5000), 3);
  EXPECT_NE(Out("status.out").find("reception: not running"), std::string::npos) << Out("status.out");
  EXPECT_NE(Out("status.out").find("last call: "), std::string::npos) << Out("status.out");
  // The event log of the call in UTF-8 (its box frames' bytes escaped), which iconv takes as it is.
  Child events(ORVA_INBOX_BIN, {"--events"}, Path("events.out"));
  EXPECT_EQ(events.Wait(5000), 0);
  EXPECT_NE(Out("events.out").find("\\x03"), std::string::npos);
  Child iconv("/usr/bin/iconv", {"-f", "UTF-8", "-t", "UTF-8", Path("events.out")}, Path("iconv.out"));
  EXPECT_EQ(iconv.Wait(5000), 0) << Out("iconv.out.err");
}

}  // namespace
