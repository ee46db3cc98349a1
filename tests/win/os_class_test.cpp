// The environment report's class and the bitness test at start-up, with Wine set to one Windows version for
// this program (ORVA_WINE_VERSION, ORVA_WINE_MINOR): Windows 7 reports 6.1; Windows 10 shows a program
// without a compatibility manifest 6.2. Both are class 3, so the bitness is asked.
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "platform/system.h"

namespace {

class OsClassAtStart : public orva_test::EngineFixture {};

TEST_F(OsClassAtStart, ClassThreeAndTheBitnessOfA64BitProgram) {
  const plat::OsVersion v = plat::QueryOsVersion();
  ASSERT_EQ(v.major, 6) << "Wine is not set to " ORVA_WINE_VERSION " for this program";
  ASSERT_EQ(v.minor, ORVA_WINE_MINOR);
  ASSERT_TRUE(Start());
  EXPECT_EQ(st().g_osKind, 3);
  EXPECT_TRUE(HasTraceLine("OS(WinNT[7]):6." + std::to_string(ORVA_WINE_MINOR) + " Build ")) << TraceLines()[2];
  // Not under WOW64, on 64-bit Windows.
  EXPECT_EQ(st().g_osBits, 3);
  EXPECT_FALSE(HasTraceLine("***ＯＳビット判定が実行できない環境のため３２ビットＯＳとする***"));
}

}  // namespace
