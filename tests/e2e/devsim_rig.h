// orva-devsim as the box on COM7 and the modem on COM10: box_link_hklm.reg maps those ports to the
// pseudo-terminals devsim opens in the test's device folder, and Config.ini names them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/engine_fixture.h"
#include "platform/registry.h"

namespace orva_test {

// The device map of the registry and a Config.ini with the two ports and moreConfig (lines of [CONFIG]);
// returns the result of the registry import.
inline long UseDevsimPorts(const TempEnv& env, const std::string& moreConfig) {
  std::vector<std::string> problems;
  const long rc = plat::RegImportFile(std::string(ORVA_E2E_DIR) + "/box_link_hklm.reg", &problems);
  WriteFileBytes(env.DataDir() + "Config.ini", "[CONFIG]\r\nMACHINE PORT=7\r\nFAX PORT=10\r\n" + moreConfig);
  return rc;
}

// The arguments that start orva-devsim on those ports.
inline std::vector<std::string> DevsimArgs(const TempEnv& env, int ringIntervalMs) {
  return {"--box-link", env.dosDevices + "/com7", "--modem-link", env.dosDevices + "/com10", "--ring-interval",
          std::to_string(ringIntervalMs)};
}

// Every file of a folder of Shift-JIS logs, as UTF-8.
inline std::string ReadLogFolder(const std::string& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    all += plat::Cp932ToUtf8(ReadFileBytes(e.path().string()));
  return all;
}

// The program as its host starts it, with a copy of its trace lines in the test's folder. The event-log files
// are written 25 lines at a time, so a test that looks for a line while the program runs reads the copy.
inline std::string HostedOrva(const TempEnv& env) {
  return std::string(ORVA_BIN) + " --headless /r --event-log-files --trace=" + env.root + "/trace.log";
}
inline std::string TraceCopy(const TempEnv& env) { return ReadFileBytes(env.root + "/trace.log"); }

// The program under orva-msgtest (the host) against orva-devsim: the ports above with "RING MAX" 1, the host's
// folders, and the children's output files in the test's folder.
class HostAndDevsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(UseDevsimPorts(env_, "RING MAX=1\r\nSELECT MODE=3\r\n"), 0);
    recv_ = env_.root + "/recv/";
    send_ = env_.root + "/send/";
  }
  std::string Path(const std::string& name) const { return env_.root + "/" + name; }
  std::string Out(const std::string& name) const { return ReadFileBytes(Path(name)); }

  TempEnv env_;
  std::string recv_, send_;
};

}  // namespace orva_test
