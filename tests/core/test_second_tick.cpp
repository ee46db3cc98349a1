/*
 * Checks the work done on the engine's one-second tick by starting at a chosen local time and
 * advancing the loop to just before and just after a boundary. It covers the hour change with its
 * nightly maintenance, the five-minute status check and the monitoring text. Results are read from
 * trace lines, message boxes and control texts.
 */
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"

namespace {

using orva_test::LocalMs;

class SecondTickTest : public orva_test::EngineFixture {};

TEST_F(SecondTickTest, HourChangeAndNightlyMaintenance) {
  // Start at 01:30: a change to 01 at the first tick, nothing more until hour 2, which runs the maintenance.
  ASSERT_TRUE(StartAt(LocalMs(2026, 12, 17, 1, 30, 0)));
  // No hour is known before the first tick (-1), so that tick counts as a change.
  loop().Advance(1000);
  EXPECT_TRUE(HasTraceLine("TimeChange -1 -> 01 T[12/17 01:30:01.000]"));
  // One second has passed already: 1 + 1798 = 1799 seconds after 01:30:00 is 01:59:59.
  loop().Advance((30 * 60 - 2) * 1000);  // 01:59:59
  EXPECT_EQ(CountTraceLines("TimeChange"), 1);
  EXPECT_FALSE(HasTraceLine("<<<Maintenance Start"));
  loop().Advance(1000);  // 02:00:00
  EXPECT_TRUE(HasTraceLine("TimeChange 01 -> 02 T[12/17 02:00:00.000]"));
  EXPECT_EQ(CountTraceLines("<<<Maintenance Start Mode:0>>>"), 1);
  loop().Advance(3600 * 1000);  // 03:00:00: no second run
  EXPECT_TRUE(HasTraceLine("TimeChange 02 -> 03"));
  EXPECT_EQ(CountTraceLines("<<<Maintenance Start Mode:0>>>"), 1);
}

struct StartCase {
  int hour, minute;
  bool maintenance;
};

class StartHourTest : public SecondTickTest, public ::testing::WithParamInterface<StartCase> {};

// The first tick falls one second after the start. From 02:59:00 it is still in hour 2 and runs
// the maintenance; from 01:59:00 it is in hour 1 and does not.
TEST_P(StartHourTest, MaintenanceAtTheFirstTickOnlyBetweenTwoAndThree) {
  const StartCase c = GetParam();
  ASSERT_TRUE(StartAt(LocalMs(2026, 12, 17, c.hour, c.minute, 0)));
  EXPECT_FALSE(HasTraceLine("<<<Maintenance Start"));  // not before the first tick
  loop().Advance(1000);
  EXPECT_EQ(HasTraceLine("<<<Maintenance Start Mode:0>>>"), c.maintenance);
}

INSTANTIATE_TEST_SUITE_P(Hours, StartHourTest,
                         ::testing::Values(StartCase{2, 0, true}, StartCase{2, 30, true}, StartCase{2, 59, true},
                                           StartCase{3, 0, false}, StartCase{1, 59, false}));

TEST_F(SecondTickTest, StatusCheckEveryFiveMinutesWhileTheBoxPortIsClosed) {
  ASSERT_TRUE(StartAt(LocalMs(2026, 12, 17, 10, 3, 30)));
  loop().Advance(89 * 1000);  // 10:04:59
  EXPECT_EQ(CountTraceLines("ステータスチェック"), 0);
  loop().Advance(1000);  // 10:05:00
  EXPECT_EQ(CountTraceLines("ステータスチェック T[12/17 10:05:00.000]"), 1);
  loop().Advance(59 * 1000);  // the rest of minute 5: once only
  EXPECT_EQ(CountTraceLines("ステータスチェック"), 1);
  // An open box port: the minute is taken, but no check runs.
  st().g_boxPortOpen = 1;
  // Minute 10 passes entirely with the port open.
  loop().Advance(5 * 60 * 1000);  // 10:10:59
  EXPECT_EQ(CountTraceLines("ステータスチェック"), 1);
  st().g_boxPortOpen = 0;
  // Closing the port does not make up for the check skipped in minute 10; the next one comes at
  // 10:15.
  loop().Advance(60 * 1000);  // minute 11: not a multiple of five
  EXPECT_EQ(CountTraceLines("ステータスチェック"), 1);
  loop().Advance(4 * 60 * 1000);  // 10:15:59
  EXPECT_EQ(CountTraceLines("ステータスチェック"), 2);
}

TEST_F(SecondTickTest, StatusCheckRefusesDuringACall) {
  ASSERT_TRUE(StartAt(LocalMs(2026, 12, 17, 10, 4, 59)));
  st().g_lineInUse = 1;
  // This tick reaches 10:05:00, when a check is due, and the busy line appears as MDM HOOK:1.
  loop().Advance(1000);
  EXPECT_TRUE(HasTraceLine("MDM HOOK:1, MDMSCSN:0, CONFIG:0"));
  int refusals = 0;
  // Counts by text, so unrelated boxes do not matter.
  for (const auto& b : ui().Boxes())
    if (b.text == "通信中は設定を行うことが出来ません。\n通信が終了してから再送してください。") ++refusals;
  EXPECT_EQ(refusals, 1);
}

TEST_F(SecondTickTest, MonitoringTextFollowsTheFlag) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(ControlText(1050), "ＦＡＸ未監視");
  st().g_monitoring = 1;
  // The text is refreshed by the tick, not by setting the flag.
  loop().Advance(1000);
  EXPECT_EQ(ControlText(1050), "ＦＡＸ監視中");
  st().g_monitoring = 0;
  loop().Advance(1000);
  EXPECT_EQ(ControlText(1050), "ＦＡＸ未監視");
}

}  // namespace
