// The whole program with no box and no modem and "DEVICE CHECK" 1: the device-control tool runs and the
// automatic search restarts the initialisation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
#include "devsim_rig.h"

namespace {

namespace fs = std::filesystem;
using orva_test::Child;
using orva_test::WaitFor;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// No box and no modem, "DEVICE CHECK" 1: the device-control tool of the program folder (a stand-in that
// records its arguments) is started with /m:0 and five seconds later with /m:1, and the automatic search
// restarts the initialisation at the ninth second.
TEST(DeviceControlRun, NoDevicesRunsTheToolAndRestartsTheSearch) {
  orva_test::TempEnv env;
  const std::string app = env.root + "/app";
  fs::create_directories(app);
  fs::copy_file(ORVA_BIN, app + "/orva");
  orva_test::WriteFileBytes(app + "/hwctl64",
                            "#!/bin/sh\nprintf '%s %s\\n' \"$(date +%s.%N)\" \"$*\" >> \"$0.log\"\n");
  ::chmod((app + "/hwctl64").c_str(), 0755);
  orva_test::WriteFileBytes(env.DataDir() + "Config.ini", "[SYSTEM]\r\nDEVICE CHECK=1\r\n[CONFIG]\r\nMACHINE PORT=7\r\nFAX PORT=10\r\n");
  const auto started = std::chrono::steady_clock::now();
  // The --trace copy has every line at once; the event-log files take theirs in batches.
  const std::string trace = env.root + "/trace.log";
  Child orva(app + "/orva", {"--headless", "--event-log-files", "--trace=" + trace}, env.root + "/orva.out");
  ASSERT_TRUE(orva.Started());
  const auto log = [&] { return orva_test::ReadFileBytes(app + "/hwctl64.log"); };
  ASSERT_TRUE(WaitFor([&] {
    const std::string l = log();
    return std::count(l.begin(), l.end(), '\n') >= 2;
  }, 15000)) << log();
  const std::string runs = log();
  const size_t nl = runs.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const double t0 = std::stod(runs.substr(0, runs.find(' ')));
  const double t1 = std::stod(runs.substr(nl + 1, runs.find(' ', nl + 1) - nl - 1));
  EXPECT_EQ(runs.substr(runs.find(' ') + 1, nl - runs.find(' ') - 1), "/ID:VID_047E&PID_2892 /t:5 /m:0");
  EXPECT_NE(runs.find("/ID:VID_047E&PID_2892 /t:5 /m:1", nl), std::string::npos) << runs;
  EXPECT_NEAR(t1 - t0, 5.0, 0.5);
  // The ninth tick of the search (1 s each) restarts the initialisation.
  ASSERT_TRUE(WaitFor([&] { return Has(orva_test::ReadFileBytes(trace), "モデム自動検索[DEVICE CHECK]"); }, 20000))
      << orva_test::ReadFileBytes(trace);
  const double restartAfter =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(restartAfter, 9.0);
  const std::string events = orva_test::ReadFileBytes(trace);
  EXPECT_TRUE(Has(events, "DevChk Counter 8"));
  EXPECT_TRUE(Has(events, "Process[hwctl64] SUCCESS [\"" + app + "/hwctl64\" /ID:\"VID_047E&PID_2892\" /t:5 /m:0]"))
      << events;
  orva.Signal(SIGTERM);
  EXPECT_EQ(orva.Wait(10000), 0);
}

}  // namespace
