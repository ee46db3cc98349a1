// Device-change notices, device control and the recovery timers on the whole engine (VirtualLoop, scripted box
// and modem).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "box/box_protocol.h"
#include "core/messages.h"
#include "devices/devices.h"
#include "fax_harness.h"
#include "platform/device_events.h"
#include "platform/process.h"
#include "platform/system.h"

namespace {

using faxtest::FaxHarness;

// Posting alone runs nothing: the one-millisecond Advance makes the virtual loop deliver the
// notice, so a caller can check traces as soon as this returns. That millisecond counts towards
// the timings below, and any timer the notice set is still pending.
void DeviceChange(FaxHarness& h, plat::WPARAM code) {
  plat::PostMessage(h.dlg->hwnd(), plat::WM_DEVICECHANGE, code, 0);
  h.loop.Advance(1);
}

// A stand-in for the device-control tool in the program folder: it records its arguments, one per line.
struct StandIn {
  explicit StandIn(FaxHarness& h) : dir(h.dir + "app") {
    std::filesystem::create_directories(dir);
    // The log lies beside the script ($0.log) and is opened for appending, so the arguments of
    // several runs follow one another. The temporary stream closes at the end of this statement,
    // so the script is completely written before chmod and before it is started.
    std::ofstream(dir + "/hwctl64") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.log\"\n";
    ::chmod((dir + "/hwctl64").c_str(), 0755);
    // DeviceControl looks for its tool in g_appDir, so from here on this harness starts the script
    // instead.
    h.st().g_appDir = dir;
  }
  // The arguments of every run so far, waiting (real time) until n runs have written them.
  std::string Log(int lines) const {
    // The limit counts lines, not runs: a run with three arguments needs 3, two such runs need 6.
    // The script is a real process the virtual clock cannot drive, hence real sleeps, 200 times 10
    // ms or about two seconds. On a timeout the text read so far is returned and the caller's
    // comparison shows what is lacking.
    std::string text;
    for (int i = 0; i < 200; ++i) {
      // Opened anew in each round, because the log does not exist until the first run writes it; a
      // failed open simply gives an empty text.
      std::ifstream in(dir + "/hwctl64.log");
      text.assign(std::istreambuf_iterator<char>(in), {});
      if (std::count(text.begin(), text.end(), '\n') >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }
  std::string dir;
};

TEST(DeviceChange, EventsWithoutActionOnlyTrace) {
  FaxHarness h;
  // The last entry is a code without a name of its own. It is traced in hexadecimal, so 0x17 must
  // appear as 17 and not as 23.
  const std::pair<plat::WPARAM, const char*> cases[] = {
      {plat::DBT_DEVNODES_CHANGED, "---USB--- DEVNODES CHANGED"},
      {plat::DBT_DEVICEQUERYREMOVE, "---USB--- DEVICE QUERYREMOVE"},
      {plat::DBT_DEVICEQUERYREMOVEFAILED, "---USB--- DEVICE QUERY REMOVE FAILED"},
      {plat::DBT_DEVICEREMOVEPENDING, "---USB--- DEVICE REMOVE PENDING"},
      {plat::DBT_DEVICETYPESPECIFIC, "---USB--- DEVICE TYPE SPECIFIC"},
      {plat::DBT_CUSTOMEVENT, "---USB--- CUSTOM EVENT"},
      {0x17, "---USB--- Other[17]"},
  };
  for (const auto& [code, text] : cases) {
    DeviceChange(h, code);
    EXPECT_EQ(h.CountTrace(text), 1) << text;
  }
  // Checked once after all seven codes, so a start caused by one of them would show here.
  EXPECT_EQ(h.CountTrace("InitModem Start"), 0);
}

TEST(DeviceChange, ArrivalWhileReadyOnlyCountsAndTheCountClearsAfterThirtySeconds) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  // Initialise has already traced its own start, so the test compares with this number at the end
  // instead of with zero.
  const int inits = h.CountTrace("***InitModem Start***");
  DeviceChange(h, plat::DBT_DEVICEARRIVAL);
  DeviceChange(h, plat::DBT_DEVICEARRIVAL);
  EXPECT_TRUE(h.HasTrace("---USB--- DEVICE ARRIVAL[2]"));
  // Two sides of the thirty-second limit: about 29.0 s after the arrivals the count must still
  // stand, and 1.1 s later, at about 30.1 s, it must have been cleared.
  h.loop.Advance(29000);
  EXPECT_FALSE(h.HasTrace("---USB--- ARRIVAL Counter Clear"));
  h.loop.Advance(1100);
  EXPECT_EQ(h.CountTrace("---USB--- ARRIVAL Counter Clear"), 1);
  h.loop.Advance(60000);
  EXPECT_EQ(h.CountTrace("---USB--- ARRIVAL Counter Clear"), 1);  // one-shot
  DeviceChange(h, plat::DBT_DEVICEARRIVAL);
  // The text with [1] is traced a second time, once for the very first arrival and once now.
  // Without the clearing this arrival would have been number 3.
  EXPECT_EQ(h.CountTrace("---USB--- DEVICE ARRIVAL[1]"), 2);
  // Ten more seconds leave room for a delayed restart to show itself, since a restart after an
  // arrival would not come at once.
  h.loop.Advance(10000);
  EXPECT_EQ(h.CountTrace("***InitModem Start***"), inits);
}

TEST(DeviceChange, ArrivalWhileNotReadyRestartsOnceAfterTheWaitTime) {
  // A negative wait (outside its values) waits the default 3000 ms, not the 49 days its unsigned form would.
  for (const int16_t wait : {3000, -5}) {
    SCOPED_TRACE(wait);
    FaxHarness h;
    h.dlg->cfg().faxInitWaitTime = wait;
    h.st().g_modemReady = 0;
    DeviceChange(h, plat::DBT_DEVICEARRIVAL);
    h.loop.Advance(2900);
    DeviceChange(h, plat::DBT_DEVICEARRIVAL);  // restarts the wait; 1110 has not fired yet
    h.loop.Advance(2900);
    EXPECT_EQ(h.CountTrace("***InitModem Start***"), 0);
    h.loop.Advance(200);
    EXPECT_EQ(h.CountTrace("***InitModem Start***"), 1);
    EXPECT_EQ(h.st().g_reinitPending, 1);
    // While that initialisation runs, further arrivals do not restart it.
    DeviceChange(h, plat::DBT_DEVICEARRIVAL);
    h.loop.Advance(3100);
    EXPECT_EQ(h.CountTrace("***InitModem Start***"), 1);
    ASSERT_TRUE(h.RunUntil([&] { return h.st().g_modemReady == 1; }, 30000));
    EXPECT_EQ(h.st().g_reinitPending, 0);
  }
}

TEST(DeviceChange, RemovalTestsTheModemWhenReadyAndIdleOnlyTracesOtherwise) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  // Any value other than -1 serves here; it makes the reset of the search count by the removal
  // visible.
  h.st().g_modemSearchCount = 8;
  // Forgets the commands of the initialisation, so that whatever is found afterwards was sent
  // because of the removal.
  h.modem->commands.clear();
  DeviceChange(h, plat::DBT_DEVICEREMOVECOMPLETE);
  EXPECT_TRUE(h.HasTrace("---USB--- DEVICE REMOVE COMPLETE"));
  // State 10 lasts while the answer to the AT is awaited; once the modem has answered, the state
  // is back at 0.
  EXPECT_EQ(h.st().modemState, 10);
  EXPECT_EQ(h.st().g_modemSearchCount, -1);
  ASSERT_FALSE(h.modem->commands.empty());
  EXPECT_EQ(h.modem->commands.back(), "AT");
  h.loop.Advance(400);
  EXPECT_TRUE(h.HasTrace("-+-+- MODEM TEST OK -+-+-"));
  EXPECT_EQ(h.st().modemState, 0);

  // During a call: only the step is traced.
  h.st().callStep = 10005;
  h.modem->commands.clear();
  DeviceChange(h, plat::DBT_DEVICEREMOVECOMPLETE);
  EXPECT_TRUE(h.HasTrace("+++ USB RecvState:10005 +++"));
  EXPECT_TRUE(h.modem->commands.empty());
  // Must return to 0 before the next case. Otherwise the call step would still hold the test back,
  // and the case would say nothing about g_modemReady.
  h.st().callStep = 0;

  // Not ready: likewise.
  h.st().g_modemReady = 0;
  DeviceChange(h, plat::DBT_DEVICEREMOVECOMPLETE);
  EXPECT_TRUE(h.HasTrace("+++ USB RecvState:0 +++"));
  EXPECT_TRUE(h.modem->commands.empty());
}

TEST(DeviceChange, ARemovalWithTheModemGoneRunsTheFullInitialisation) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.modem->mute = true;
  DeviceChange(h, plat::DBT_DEVICEREMOVECOMPLETE);
  h.loop.Advance(600);
  EXPECT_TRUE(h.HasTrace("-+-+- MODEM TEST Failed -+-+-"));
  EXPECT_EQ(h.st().g_modemReady, 0);
  h.modem->mute = false;
  ASSERT_TRUE(h.RunUntil([&] { return h.st().g_modemReady == 1; }, 30000));
}

#ifndef _WIN32  // Windows reports a vanished device itself
// A modem whose reader fails is one removal: the reader's failure alone (a pseudo-terminal whose far end
// closed) or with the system's notice before or after it.
TEST(DeviceChange, AFailingReaderIsOneRemovalWithOrWithoutTheSystemsNotice) {
  enum Notice { None, Before, After };
  for (const Notice notice : {None, Before, After}) {
    SCOPED_TRACE(notice);
    FaxHarness h;
    ASSERT_TRUE(h.Initialise());
    if (notice == Before) {
      // The system tells first; the reader of the gone modem fails just after.
      h.factory->Unplug(2, false);
      DeviceChange(h, plat::DBT_DEVICEREMOVECOMPLETE);
      plat::PostMessage(h.dlg->hwnd(), core::WM_APP_PORT_LOST, 1, EIO);
    } else {
      h.factory->Unplug(2);
    }
    h.loop.Advance(100);
    if (notice == After) DeviceChange(h, plat::DBT_DEVICEREMOVECOMPLETE);
    h.loop.Advance(2000);
    EXPECT_EQ(h.CountTrace("---USB--- DEVICE REMOVE COMPLETE"), 1);
    EXPECT_TRUE(h.HasTrace("-+-+- MODEM TEST Failed -+-+-"));  // the modem test ran, on the gone modem
    EXPECT_EQ(h.st().g_modemReady, 0);
  }
  // The box's and the modem's failures and one notice: two removals.
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.factory->Unplug(2);
  h.loop.Advance(10);
  h.factory->Unplug(1);
  h.loop.Advance(10);
  DeviceChange(h, plat::DBT_DEVICEREMOVECOMPLETE);
  h.loop.Advance(2000);
  EXPECT_EQ(h.CountTrace("---USB--- DEVICE REMOVE COMPLETE"), 2);
}
#endif

// ---- the box's adapter unplugged and plugged back ----

bool HostHeard(const FaxHarness& h, size_t from, std::pair<int64_t, int64_t> status) {
  const auto& v = h.capture->hostStatus;
  return std::find(v.begin() + static_cast<long>(std::min(from, v.size())), v.end(), status) != v.end();
}

TEST(BoxReplug, WhileReadyThePortClosesAndTheArrivalInitialisesAgain) {
  for (const bool readerNotices : {true, false}) {
    SCOPED_TRACE(readerNotices ? "the reader fails" : "a write fails");
    FaxHarness h;
    ASSERT_TRUE(h.Initialise());
    const size_t heard = h.capture->hostStatus.size();
    if (readerNotices) {
      h.factory->Unplug(1);
    } else {
      h.factory->Unplug(1, false);
      h.dlg->box().SendBoxCommand(1, 0);  // the write fails: the box has gone
      h.loop.Advance(1);
      EXPECT_TRUE(h.HasTrace("MAC Write[2] Failed: the box's port did not take it"));
    }
    h.loop.Advance(10);
    EXPECT_TRUE(h.HasTrace("[装置]ポート異常:1 device gone (Input/output error)")) << h.TraceDump();
    EXPECT_TRUE(h.HasTrace("[装置]ポートクローズ成功:1"));
    EXPECT_FALSE(h.st().g_boxPortOpen.load());
    EXPECT_EQ(h.st().g_modemReady, 0);
    EXPECT_EQ(h.dlg->GetControlText(1029), "Orvane の検索に失敗しました。\nOrvane の接続を確認してください。");
    EXPECT_TRUE(HostHeard(h, heard, {0, 0}));
    // A command meanwhile is a failure in the trace, not kept for later.
    h.box->commands.clear();
    h.dlg->box().SendBoxCommand(6, 0);
    h.loop.Advance(1);
    EXPECT_TRUE(h.HasTrace("MAC Write[7] Failed: the box's port is closed"));

    h.factory->Replug(1);
    DeviceChange(h, plat::DBT_DEVICEARRIVAL);
    ASSERT_TRUE(h.RunUntil([&] { return h.st().g_modemReady == 1; }, 30000)) << h.TraceDump();
    EXPECT_TRUE(h.st().g_boxPortOpen.load());
    EXPECT_TRUE(HostHeard(h, heard, {1, 1}));
    ASSERT_FALSE(h.box->commands.empty());  // only what the new port carried
    EXPECT_EQ(h.box->commands.front().substr(0, 4), "S00:");
  }
}

TEST(BoxReplug, DuringACallTheCallKeepsItsFaxAndTheRestartWaitsForTheLine) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  h.dlg->cfg().faxInitWaitTime = 100;
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep >= 10005; })) << h.TraceDump();
  const size_t heard = h.capture->hostStatus.size();
  h.factory->Unplug(1);
  h.loop.Advance(10);
  EXPECT_TRUE(h.HasTrace("[装置]ポートクローズ成功:1"));
  EXPECT_TRUE(HostHeard(h, heard, {0, 0}));
  h.factory->Replug(1);
  DeviceChange(h, plat::DBT_DEVICEARRIVAL);  // back before the call ends
  ASSERT_TRUE(h.RunUntil([&] { return HostHeard(h, heard, {11, 10}); }, 120000)) << h.TraceDump();
  EXPECT_EQ(h.fs().g_pagesReceived, 1);
  EXPECT_TRUE(h.HasTrace("MAC Write[7] Failed: the box's port is closed"));  // the line release
  ASSERT_TRUE(h.RunUntil([&] { return h.st().g_boxPortOpen.load() && h.st().g_modemReady == 1; }, 60000))
      << h.TraceDump();
  EXPECT_TRUE(HostHeard(h, heard, {1, 1}));
}

// ---- timers 121 and 120 ----

TEST(Recovery, AutomaticSearchRestartsAtTheNinthTickThenRestsUntilReset) {
  FaxHarness h;
  // With 0 a failed initialisation leads to the counted search; the device-control test further
  // down sets 1 to have the box switched off and on instead.
  h.dlg->cfg().deviceCheck = 0;
  h.factory->failOpenCom = 2;  // the modem port cannot be opened: state 10
  h.fax().StartInitialisation();
  ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("Modem Port Error"); }, 10000));
  EXPECT_EQ(h.st().g_modemSearchCount, -1);
  // The count starts at -1 and rises by one each second: the first tick makes it 0, the eighth 7.
  // After 8.5 s the eighth has passed and the ninth, which makes it 8 and restarts, has not.
  h.loop.Advance(8500);
  EXPECT_TRUE(h.HasTrace("DevChk Counter 7"));
  EXPECT_FALSE(h.HasTrace("DevChk Counter 8"));
  EXPECT_EQ(h.CountTrace("***InitModem Start***"), 1);
  h.loop.Advance(600);
  EXPECT_TRUE(h.HasTrace("DevChk Counter 8"));
  EXPECT_TRUE(h.HasTrace("モデム自動検索[DEVICE CHECK]"));
  EXPECT_EQ(h.CountTrace("***InitModem Start***"), 2);
  // The restart fails again: the count stays at 8 and no new search starts.
  ASSERT_TRUE(h.RunUntil([&] { return h.CountTrace("Modem Port Error") == 2; }, 10000));
  // Unlike the first failure, this one does not set the count back to -1. That keeps a modem that
  // stays away from causing endless restarts.
  EXPECT_EQ(h.st().g_modemSearchCount, 8);
  h.loop.Advance(30000);
  EXPECT_FALSE(h.HasTrace("DevChk Counter 9"));
  EXPECT_EQ(h.CountTrace("***InitModem Start***"), 2);
  // The host hears of the first start and failure only: the restart runs as a forced reset.
  EXPECT_EQ(std::count(h.capture->hostStatus.begin(), h.capture->hostStatus.end(), std::make_pair<int64_t, int64_t>(0, 0)),
            2);
}

TEST(Recovery, AutomaticSearchEndsWhenTheModemIsReady) {
  FaxHarness h;
  h.dlg->cfg().deviceCheck = 0;
  // Starting from 0 instead of -1 selects the slow ticks. The count is raised before it is traced,
  // so the first tick says 1.
  h.st().g_modemSearchCount = 0;
  // Called directly, without an initialisation, so nothing but the test itself can set
  // g_modemReady.
  h.dlg->devices().FailedInitHandOver();  // count 0: ten-second ticks
  h.loop.Advance(9900);
  EXPECT_FALSE(h.HasTrace("DevChk Counter"));
  h.loop.Advance(200);
  EXPECT_TRUE(h.HasTrace("DevChk Counter 1"));
  h.st().g_modemReady = 1;
  // The second tick falls at 20 s and the clock now stands at 20.1 s. It sees the modem ready,
  // ends the timer and sets the count to -1.
  h.loop.Advance(10000);
  EXPECT_TRUE(h.HasTrace("モデム発見のためタイマー終了[DEVICE CHECK]"));
  EXPECT_EQ(h.st().g_modemSearchCount, -1);
  h.loop.Advance(30000);
  // The bare prefix matches each counter line whatever its number, so a total of 1 shows that
  // neither the ending tick nor a later one counted.
  EXPECT_EQ(h.CountTrace("DevChk Counter"), 1);
}

TEST(Recovery, RecoveryTimerRestartsOnceAMinuteAndEndsWhenReadyOrTheSettingsOpen) {
  FaxHarness h;
  h.dlg->devices().StartRecovery();
  // Ticks come every ten seconds. Five have passed here without a restart; the sixth, at 60 s,
  // carries the counter 6 and restarts.
  h.loop.Advance(50000);
  EXPECT_EQ(h.CountTrace("***InitModem Start***"), 0);
  h.loop.Advance(10100);
  EXPECT_TRUE(h.HasTrace("モデム自動検索 検索カウンター:6"));
  EXPECT_EQ(h.CountTrace("***InitModem Start***"), 1);
  ASSERT_TRUE(h.RunUntil([&] { return h.st().g_modemReady == 1; }, 30000));

  // Ready: the next tick ends it with its count.
  h.dlg->devices().StartRecovery();
  // One tick is enough. Readiness is looked at before counting, which is why the trace gives the
  // counter as 0.
  h.loop.Advance(10000);
  EXPECT_TRUE(h.HasTrace("モデム発見に付き検索終了 検索カウンター:0"));
  h.st().g_modemReady = 0;
  // Two minutes would hold two more restarts if the timer still ran. The modem is marked not ready
  // first, so readiness cannot be what holds them back.
  h.loop.Advance(120000);
  EXPECT_EQ(h.CountTrace("***InitModem Start***"), 1);

  // The settings dialog open: likewise, after two ticks.
  h.dlg->devices().StartRecovery();
  h.loop.Advance(20000);
  // g_modemReady is still 0 from above, so the open dialog alone ends the search. The third tick
  // finds the flag and reports the two ticks counted before it.
  h.st().configOpen = 1;
  h.loop.Advance(10000);
  EXPECT_TRUE(h.HasTrace("モデム発見に付き検索終了 検索カウンター:2"));
}

// ---- device control ----

TEST(DeviceControl, CommandLineModeRules) {
  const std::string def = "/ID:\"VID_047E&PID_2892\" /t:5 /m:10";
  const std::string tool = std::string("\"/opt/o") + plat::kPathSep + "hwctl64" + plat::kProgramSuffix + "\"";
  const struct {
    std::string params;
    int enable;
    std::string expected;
  } cases[] = {
      {def, 0, tool + " /ID:\"VID_047E&PID_2892\" /t:5 /m:0"},
      {def, 1, tool + " /ID:\"VID_047E&PID_2892\" /t:5 /m:1"},
      {"/m:0 /t:5", 1, tool + " /m:1 /t:5"},
      {"/m:1", 0, tool + " /m:0"},
      {"/m:1", 1, tool + " /m:1"},
      {"/ID:\"X\" /m:5", 0, tool + " /ID:\"X\" /m:5"},
      {"/ID:\"X\" /m:5", 1, tool + " /ID:\"X\" /m:5"},
      {"/ID:\"X\"", 0, tool + " /ID:\"X\""},
      {"/m:", 1, tool + " /m:"},
  };
  // A "/m:" in the program's own folder is not the mode.
  const std::string odd = std::string("\"/opt/m:0") + plat::kPathSep + "hwctl64" + plat::kProgramSuffix + "\"";
  EXPECT_EQ(devices::DeviceControlCommandLine("/opt/m:0", def, 1), odd + " /ID:\"VID_047E&PID_2892\" /t:5 /m:1");
  for (const auto& c : cases)
    EXPECT_EQ(devices::DeviceControlCommandLine("/opt/o", c.params, c.enable), c.expected) << c.params << " " << c.enable;
}

TEST(DeviceControl, OsBitsFromTheSystemClassAndWhatTheSystemSaysOfTheProcess) {
  // A 64-bit process settles the answer at 3 by itself. For a 32-bit one the architecture counts
  // only if wow64 is true: AMD64 and IA64 then give 3, anything else or nothing gives 2. If wow64
  // is false or unknown the answer is 1.
  struct {
    int processBits;
    std::optional<bool> wow64;
    std::optional<int> arch;
    int expected;
  } rule[] = {
      {64, std::nullopt, std::nullopt, 3},  // a 64-bit build runs only on 64-bit Windows
      {64, false, plat::kArchAmd64, 3},
      {32, std::nullopt, std::nullopt, 1},  // IsWow64Process missing or failed
      {32, false, plat::kArchAmd64, 1},
      {32, true, plat::kArchAmd64, 3},
      {32, true, plat::kArchIa64, 3},
      {32, true, 12, 2},  // ARM64
      {32, true, std::nullopt, 2},  // GetNativeSystemInfo missing
  };
  for (const auto& r : rule)
    EXPECT_EQ(devices::OsBitsFor(r.processBits, r.wow64, r.arch), r.expected)
        << r.processBits << " " << r.wow64.value_or(false) << " " << r.arch.value_or(-1);

  // Only XP SP2 and the classes above it are asked; the rest are 32-bit with the trace line.
  FaxHarness h;
  // The service pack matters for kind 1 only: 1/1 is not asked, 1/2 is. Kind 0 is not asked even
  // with service pack 4, and kinds 2 and 3 are asked with none.
  const struct {
    int kind, servicePack;
    bool asked;
  } classes[] = {{1, 1, false}, {1, 2, true}, {0, 4, false}, {-3, 0, false}, {2, 0, true}, {3, 0, true}};
  for (const auto& c : classes) {
    h.st().g_osKind = c.kind;
    h.st().g_servicePack = c.servicePack;
    // The harness keeps its traces over the whole loop, so each round looks at the difference and
    // not at the total.
    const int before = h.CountTrace("***ＯＳビット判定が実行できない環境のため３２ビットＯＳとする***");
    const int bits = h.dlg->devices().DetectOsBits();
    h.loop.Advance(1);
    const int traced = h.CountTrace("***ＯＳビット判定が実行できない環境のため３２ビットＯＳとする***") - before;
    EXPECT_EQ(traced, c.asked ? 0 : 1) << c.kind << "/" << c.servicePack;
    EXPECT_EQ(bits, c.asked ? 3 : 1) << c.kind << "/" << c.servicePack;  // this build is 64-bit
  }
}

// Backslashes are special only before a quote: two of them and a quote give one backslash and open
// a quoted part, one and a quote give a plain quote, and the one in d\e stays.
TEST(DeviceControl, SplitCommandLineFollowsTheWindowsRules) {
  using V = std::vector<std::string>;
  // Quotes disappear even in the middle of an argument, and the double space after /t:5 yields no
  // empty argument.
  EXPECT_EQ(plat::SplitCommandLine("\"/a b/hwctl64\" /ID:\"VID_047E&PID_2892\" /t:5  /m:0"),
            (V{"/a b/hwctl64", "/ID:VID_047E&PID_2892", "/t:5", "/m:0"}));
  // The program's own name (the first argument) follows simpler rules of its own on Windows.
  EXPECT_EQ(plat::SplitCommandLine("p a\\\\\"b c\" d\\e \\\"q"), (V{"p", "a\\b c", "d\\e", "\"q"}));
  // No shell takes part in the splitting, so semicolon, dollar sign and backquotes are ordinary
  // characters and nothing is expanded.
  EXPECT_EQ(plat::SplitCommandLine("x;rm -rf $HOME `id`"), (V{"x;rm", "-rf", "$HOME", "`id`"}));
  EXPECT_TRUE(plat::SplitCommandLine("   ").empty());
}

#ifndef _WIN32  // the stand-in tool is a shell script
TEST(DeviceControl, StartsTheToolOfTheProgramFolderWithTheModeAndDoesNotWait) {
  FaxHarness h;
  StandIn tool(h);
  // The value 3 leads to hwctl64, seen as [64] in the traces; the value 1 takes the other way,
  // traced as [32].
  h.st().g_osBits = 3;
  h.dlg->cfg().hwctl64 = "/ID:\"VID_047E&PID_2892\" /t:5 /m:10";
  EXPECT_EQ(h.dlg->devices().DeviceControl(0), 0);
  h.loop.Advance(1);
  EXPECT_TRUE(h.HasTrace("==*==*==*==*==DeviceControl Start[64]==*==*==*==*=="));
  EXPECT_TRUE(h.HasTrace("Process[hwctl64] SUCCESS [\"" + tool.dir + "/hwctl64\" /ID:\"VID_047E&PID_2892\" /t:5 /m:0]"));
  EXPECT_TRUE(h.HasTrace("==*==*==*==*==DeviceControl End[64]==*==*==*==*=="));
  // The End trace was checked before this wait for the script's output. The quotes around the ID
  // are gone because the command line was split into arguments before the start.
  EXPECT_EQ(tool.Log(3), "/ID:VID_047E&PID_2892\n/t:5\n/m:0\n");
}
#endif

TEST(DeviceControl, SpawnFailureAndNoDeviceSetAreTraced) {
  FaxHarness h;
  h.st().g_appDir = h.dir + "nowhere";
  h.st().g_osBits = 3;
  h.dlg->cfg().hwctl64 = "/m:0";
  EXPECT_EQ(h.dlg->devices().DeviceControl(1), 1);
  h.loop.Advance(1);
#ifdef _WIN32
  const std::string missing = "3";  // ERROR_PATH_NOT_FOUND
#else
  const std::string missing = "2";  // ENOENT
#endif
  EXPECT_TRUE(h.HasTrace("Process[hwctl64] ERROR [" + missing + ":\"" + h.dir + orva_test::Native("nowhere/hwctl64") +
                         plat::kProgramSuffix + "\" /m:1]"))
      << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("***** DevConProc Error1 Exit *****"));
  EXPECT_FALSE(h.HasTrace("DeviceControl End"));
#ifndef _WIN32
  // A 32-bit system here has no class installer either: the tool is the switch.
  h.st().g_osBits = 1;
  EXPECT_EQ(h.dlg->devices().DeviceControl(0), 1);
  h.loop.Advance(1);
  EXPECT_TRUE(h.HasTrace("==*==*==*==*==DeviceControl Start[32]==*==*==*==*=="));
  EXPECT_EQ(h.CountTrace("***** DevConProc Error1 Exit *****"), 2);
  EXPECT_FALSE(h.HasTrace("DeviceControl Failed2"));
#endif
}

#ifndef _WIN32  // the stand-in tool is a shell script
TEST(DeviceControl, FailedInitialisationDisablesTheBoxAndEnablesItFiveSecondsLater) {
  FaxHarness h;
  StandIn tool(h);
  h.st().g_osBits = 3;
  h.dlg->cfg().deviceCheck = 1;
  h.dlg->cfg().hwctl64 = "/ID:\"VID_047E&PID_2892\" /t:5 /m:10";
  h.factory->failOpenCom = 1;
  h.fax().StartInitialisation();
  ASSERT_TRUE(h.RunUntil([&] { return h.HasTrace("Modem Port Error"); }, 10000));
  EXPECT_EQ(tool.Log(3), "/ID:VID_047E&PID_2892\n/t:5\n/m:0\n");
  h.loop.Advance(4900);
  EXPECT_EQ(h.CountTrace("Process[hwctl64] SUCCESS"), 1);
  h.loop.Advance(200);
  EXPECT_EQ(h.CountTrace("Process[hwctl64] SUCCESS"), 2);
  EXPECT_EQ(tool.Log(6), "/ID:VID_047E&PID_2892\n/t:5\n/m:0\n/ID:VID_047E&PID_2892\n/t:5\n/m:1\n");
}

#endif

}  // namespace
