// The real program against devsim's box and modem on pseudo-terminals: the start-up setting command, call
// notifications answered as the monitoring state says, and the box's rings counted.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
#include "box/box_frames.h"
#include "devsim_rig.h"

namespace {

using namespace std::chrono_literals;
using orva_test::Child;
using orva_test::WaitFor;

size_t Count(const std::string& text, const std::string& part, size_t from = 0) {
  size_t n = 0;
  for (size_t p = text.find(part, from); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, out.empty() ? "%02x" : " %02x", c);
    out += b;
  }
  return out;
}

class BoxLink : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(ORVA_DEVSIM_BIN)
    GTEST_SKIP() << "orva-devsim is not part of this build";
#else
    devsimBin_ = ORVA_DEVSIM_BIN;
#endif
  }
  std::string Path(const char* name) { return env_.root + "/" + name; }
  std::string Devsim() { return orva_test::ReadFileBytes(Path("devsim.out")); }
  std::string EventLog() { return orva_test::ReadLogFolder(env_.DataDir() + "EvtLog"); }
  orva_test::TempEnv env_;
  std::string devsimBin_;
};

TEST_F(BoxLink, SettingCommandNotificationAnswersAndRings) {
  // The box on COM7, the modem on COM10, in the device map and through the COM mapping.
  ASSERT_EQ(orva_test::UseDevsimPorts(env_, "RING MAX=3\r\n"), 0);
  Child devsim(devsimBin_, orva_test::DevsimArgs(env_, 300), Path("devsim.out"), true);
  ASSERT_TRUE(devsim.Started());
  ASSERT_TRUE(WaitFor([&] { return Devsim().find("orva-devsim: ready") != std::string::npos; }, 10000)) << Devsim();

  Child orva(ORVA_BIN, {"--headless", "--event-log-files"}, Path("orva.out"));
  ASSERT_TRUE(orva.Started());

  // Start-up: the setting command of kind 0 (routing to the fax machine) with a correct check byte.
  const std::string kind0 = box::FrameBoxText("S00:101001000");
  const std::string kind1 = box::FrameBoxText("S00:101002000");
  const std::string seen0 = "box <- S00:101001000 [" + Hex(kind0) + "] check ok";
  const std::string seen1 = "box <- S00:101002000 [" + Hex(kind1) + "] check ok";
  ASSERT_TRUE(WaitFor([&] { return Devsim().find(seen0) != std::string::npos; }, 15000))
      << Devsim() << orva_test::ReadFileBytes(Path("orva.out"));
  // Let the modem initialisation finish (its ready state repeats the routing command).
  WaitFor([&] { return Count(Devsim(), seen0) >= 2; }, 20000);

  // Not monitoring (no host switched it on-line): the notification is refused, and the refusal re-sends the
  // routing until the box acknowledges, then restores the configured routing (monitoring on).
  size_t mark = Devsim().size();
  devsim.Say("notify 00 1 0312345678");
  ASSERT_TRUE(WaitFor([&] { return Devsim().find("box <- NAK [15]", mark) != std::string::npos; }, 5000)) << Devsim();
  EXPECT_EQ(Devsim().find("box <- ACK [06]", mark), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return Devsim().find(seen1, mark) != std::string::npos; }, 12000)) << Devsim();

  // Monitoring now: the same notification is accepted.
  mark = Devsim().size();
  devsim.Say("notify 00 1 0312345678");
  ASSERT_TRUE(WaitFor([&] { return Devsim().find("box <- ACK [06]", mark) != std::string::npos; }, 5000)) << Devsim();
  EXPECT_EQ(Devsim().find("box <- NAK [15]", mark), std::string::npos);

  // Two rings below "RING MAX" 3 are counted, and cleared 6 s after the last one. The event log's file is
  // complete once the program has ended.
  mark = Devsim().size();
  devsim.Say("ring 2");
  ASSERT_TRUE(WaitFor([&] { return Count(Devsim(), "box -> RING [52 49 4e 47 0d 0a]", mark) >= 2; }, 5000))
      << Devsim();
  std::this_thread::sleep_for(7s);
  orva.Signal(SIGTERM);
  EXPECT_EQ(orva.Wait(15000), 0);
  const std::string log = EventLog();
  EXPECT_NE(log.find("[受信]外線着信"), std::string::npos) << log;
  EXPECT_NE(log.find("[受信] 着信 電話番号:R0312345678"), std::string::npos);
  EXPECT_NE(log.find("---RING--- RING カウント未達成[1/3]"), std::string::npos) << log;
  EXPECT_NE(log.find("---RING--- RING カウント未達成[2/3]"), std::string::npos);
  EXPECT_NE(log.find("RING 停止 2"), std::string::npos);
  EXPECT_EQ(log.find("---RING--- RING 確定"), std::string::npos);

  devsim.Signal(SIGTERM);
  devsim.Wait(5000);
}

}  // namespace
