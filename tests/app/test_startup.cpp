/*
 * Drives the application through start-up, exit and command-line parsing on a headless UI that
 * records its boxes and a loop whose time the tests advance by hand. What the start reads, such as
 * the switches, the host's registry key and files in the data folder, is put in place before
 * Start(). State fields set afterwards imitate a call, a conversion or host mode. An exit request
 * is decided at once, but the program ends in a later timed step, so the tests look at the state
 * both before and after advancing the loop. Destroy() then takes down the dialog and what it
 * published.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/engine_fixture.h"
#include "app/command_line.h"
#include "box/box_frames.h"
#include "log/trace.h"
#include "serial/device.h"
#include "serial/ports.h"
#include "ui/main_window.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace {

// The fixtures below build on this one. Its two texts let a test tell an exit that was asked about
// from one that was refused.
class StartupTest : public orva_test::EngineFixture {
 protected:
  // Counts the boxes recorded since the fixture began, those of Start() included, whose text is
  // equal as a whole.
  int CountBoxes(const std::string& text) {
    int n = 0;
    for (const auto& b : ui().Boxes())
      if (b.text == text) ++n;
    return n;
  }
  // Must equal the program's text byte for byte, line break included. Otherwise the checks that
  // expect zero such boxes would pass without proving anything.
  static constexpr const char* kQuestion = "Orvane を終了します。\nよろしいですか？";
  static constexpr const char* kRefusal = "現在通信中のため終了することが出来ません。\n通信が終了してから再操作してください。";
  // Fixes the answer to yes/no boxes only. The low four bits of the style hold the set of buttons,
  // so the mask ignores icon flags, and other boxes keep their default answer.
  void Answer(int answer) {
    ui().SetPolicy([answer](const std::string&, const std::string&, unsigned style) {
      return (style & 0xF) == plat::MB_YESNO ? answer : ui::HeadlessUi::DefaultAnswer(style);
    });
  }
};

TEST_F(StartupTest, CreatesTheDataFoldersAndTracesTheStart) {
  ASSERT_TRUE(Start());
  // The folder ends in a separator, which is why sub-folder names can be appended to it directly.
  const std::string data = DataDir();
  EXPECT_EQ(st().g_dataDir, data);
  for (const char* sub : {"faxtmp", "faxtif", "log", "EvtLog", "faxerr"})
    EXPECT_TRUE(std::filesystem::is_directory(data + sub)) << sub;
  // The event log folder is kept without a trailing separator, while the receive and send folders
  // carry one. Without a host both of those are the same faxtmp folder.
  EXPECT_EQ(st().g_evtLogDir, data + "EvtLog");
  EXPECT_EQ(st().g_recvDir, data + orva_test::Native("faxtmp/"));
  EXPECT_EQ(st().g_sendDir, data + orva_test::Native("faxtmp/"));
  const auto lines = TraceLines();
  // An assertion rather than an expectation, because the next lines index the first four entries.
  ASSERT_GE(lines.size(), 4u);
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the line unchecked.
  EXPECT_EQ(lines[0].rfind("ORVA Start T[", 0), 0u);
  EXPECT_EQ(lines[1].rfind("Folder : " + data + " T[", 0), 0u);
  EXPECT_EQ(lines[2].rfind(plat::kPathSep == '/' ? "OS(Linux[" : "OS(WinNT[", 0), 0u);
  EXPECT_EQ(lines[3].rfind("Version : ", 0), 0u);
  EXPECT_TRUE(HasTraceLine("  HWCTL64Param:/ID:\"VID_047E&PID_2892\" /t:5 /m:10 T["));
  EXPECT_TRUE(HasTraceLine("  DeviceID:VID_047E&PID_2892 T["));
  // The window, the hidden event log, the tray icon and the tick.
  EXPECT_EQ(st().running, 1);
  // The event log window exists from the start and is merely hidden, so its handle is already
  // valid here.
  EXPECT_EQ(st().eventLogShown, 0);
  EXPECT_FALSE(ui().Window(dlg().eventLog().Hwnd()).visible);
  EXPECT_TRUE(ui().Window(dlg().hwnd()).visible);
  EXPECT_EQ(ui().Window(dlg().hwnd()).width, 304);
  EXPECT_EQ(ui().Window(dlg().hwnd()).height, 210);
  EXPECT_TRUE(ui().TrayPresent());
  EXPECT_EQ(ControlText(1028), data + orva_test::Native("faxtmp/"));
}

TEST_F(StartupTest, TheCurrentFolderEndsInTheLastFolderThatExisted) {
  // Of the start's folders only log exists beforehand. The others are created during the start,
  // yet the process ends up in log.
  std::filesystem::create_directories(DataDir() + "log");
  ASSERT_TRUE(Start());
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(DataDir() + "log"));
}

// The argument text as one string, followed by the three state fields it must produce.
struct SwitchCase {
  const char* args;
  int hostMode, hostTest, boxAck;
};

class CommandLineTest : public StartupTest, public ::testing::WithParamInterface<SwitchCase> {};

// The search takes no notice of word boundaries: "x/p/b" sets both the box and the host test
// switch. "a/rb" holds "/r" but not "/b", so it sets host mode alone. Capital letters do not
// match.
TEST_P(CommandLineTest, SwitchesAreSubstringsOfTheArguments) {
  SetCommandLine(GetParam().args);
  ASSERT_TRUE(Start());
  EXPECT_EQ(st().g_hostMode, GetParam().hostMode);
  EXPECT_EQ(st().g_hostTestTarget, GetParam().hostTest);
  EXPECT_EQ(st().g_boxAckForced, GetParam().boxAck);
}

INSTANTIATE_TEST_SUITE_P(Switches, CommandLineTest,
                         ::testing::Values(SwitchCase{"", 0, 0, 0}, SwitchCase{"/b", 0, 1, 0}, SwitchCase{"/p", 0, 0, 1},
                                           SwitchCase{"/r", 1, 0, 0}, SwitchCase{"x/p/b", 0, 1, 1},
                                           SwitchCase{"/r /b", 1, 1, 0}, SwitchCase{"a/rb", 1, 0, 0},
                                           SwitchCase{"/B /P /R", 0, 0, 0}));

TEST_F(StartupTest, ConfirmedExitRoutesCallsToTheFaxMachineAndEndsOneSecondLaterAfterSaving) {
  serial::MemoryDeviceFactory mem;
  // Has to be in place before the ports are opened, so that they open on the memory devices.
  serial::SetDeviceFactory(&mem);
  ASSERT_TRUE(Start());
  // OpenPort takes an index, not a port number: index 0 opens machinePort (3) and index 1 opens
  // faxPort (4).
  dlg().cfg().machinePort = 3;
  dlg().cfg().faxPort = 4;
  ASSERT_TRUE(dlg().ports().OpenPort(0));
  ASSERT_TRUE(dlg().ports().OpenPort(1));
  // Discards what opening the port wrote, so the next TakeWritten returns just the command sent by
  // the exit.
  mem.TakeWritten(3);
  st().g_monitoring = 1;
  Answer(plat::IDYES);
  dlg().startup().OnCancel();
  EXPECT_EQ(CountBoxes(kQuestion), 1);
  // The box hears at once that calls go to the fax machine again.
  EXPECT_EQ(mem.TakeWritten(3), box::BuildBoxMessage(box::kRouteToFaxMachine, 0, dlg().cfg()));
  EXPECT_EQ(st().g_monitoring, 0);
  // One millisecond short of the exit step: the ports are still open and nothing is saved yet. The
  // next millisecond closes the ports, writes the settings and ends the dialog.
  loop().Advance(999);
  EXPECT_FALSE(dlg().Ended());
  EXPECT_TRUE(mem.IsOpen(3) && mem.IsOpen(4));
  EXPECT_FALSE(std::filesystem::exists(DataDir() + "Config.ini"));
  loop().Advance(1);
  EXPECT_TRUE(dlg().Ended());
  EXPECT_EQ(st().running, 0);
  EXPECT_FALSE(mem.IsOpen(3));
  EXPECT_FALSE(mem.IsOpen(4));
  EXPECT_FALSE(dlg().ports().IsOpen(0) || dlg().ports().IsOpen(1));
  EXPECT_TRUE(std::filesystem::exists(DataDir() + "Config.ini"));
  // The binary settings file has a fixed size of 85 bytes, so a change in the record's layout
  // shows up here.
  EXPECT_EQ(std::filesystem::file_size(DataDir() + "portset.dat"), 85u);
  // The dialog goes before the factory is reset, and the factory is reset before mem, a local
  // object, is destroyed.
  dlg().Destroy();
  serial::SetDeviceFactory(nullptr);
}

TEST_F(StartupTest, ExitButtonAnsweredNoKeepsRunning) {
  ASSERT_TRUE(Start());
  Answer(plat::IDNO);
  // Takes the route of the button, through the window's command handling, instead of calling
  // OnCancel directly.
  plat::SendMessage(dlg().hwnd(), plat::WM_COMMAND, 2, 0);  // "終了"
  EXPECT_EQ(CountBoxes(kQuestion), 1);
  // Well past the one second a confirmed exit needs, so an exit step started by mistake would
  // show.
  loop().Advance(3000);
  EXPECT_FALSE(dlg().Ended());
  EXPECT_EQ(st().running, 1);
}

// The two fields that mark a call. Both cases have the line in use, and only one has a step
// running, so callStep alone cannot decide the refusal.
struct CallCase {
  int callStep, lineInUse;
};

class ExitDuringCallTest : public StartupTest, public ::testing::WithParamInterface<CallCase> {};

// The call is checked before the question is put, so the user sees the refusal alone and no exit
// step is started.
TEST_P(ExitDuringCallTest, RefusedWithoutAQuestion) {
  ASSERT_TRUE(Start());
  st().callStep = GetParam().callStep;
  st().g_lineInUse = GetParam().lineInUse;
  dlg().startup().OnCancel();
  EXPECT_EQ(CountBoxes(kRefusal), 1);
  EXPECT_EQ(CountBoxes(kQuestion), 0);
  loop().Advance(2000);
  EXPECT_FALSE(dlg().Ended());
}

// The system's request (a signal) is refused the same way, and traced: under the host no box shows it.
TEST_P(ExitDuringCallTest, ASystemRequestIsRefusedAndTraced) {
  ASSERT_TRUE(Start());
  // Set after Start(), which therefore ran as a normal start and did not look for a host.
  st().g_hostMode = 1;
  st().callStep = GetParam().callStep;
  st().g_lineInUse = GetParam().lineInUse;
  plat::SendMessage(dlg().hwnd(), plat::WM_COMMAND, ui::kCmdSystemExit, 0);
  loop().Advance(2000);
  EXPECT_FALSE(dlg().Ended());
  EXPECT_EQ(CountBoxes(kRefusal), 0);
  EXPECT_EQ(CountTraceLines("Exit: refused, a call is in progress"), 1);
}

// A running step, and a call accepted before its first step ticked.
INSTANTIATE_TEST_SUITE_P(Calls, ExitDuringCallTest, ::testing::Values(CallCase{10001, 1}, CallCase{0, 1}));

TEST_F(StartupTest, CallStartedWhileTheQuestionWasOpenIsNotCutOff) {
  ASSERT_TRUE(Start());
  // The policy runs while the box is open, so it can change the state as an event in the modal
  // loop would. The line is free at the first check and in use once Yes is returned, so the exit
  // has to check again after the answer.
  ui().SetPolicy([this](const std::string&, const std::string&, unsigned style) {
    if ((style & 0xF) != plat::MB_YESNO) return ui::HeadlessUi::DefaultAnswer(style);
    st().g_lineInUse = 1;  // a ring was answered under the question
    return plat::IDYES;
  });
  dlg().startup().OnCancel();
  EXPECT_EQ(CountBoxes(kRefusal), 1);
  loop().Advance(2000);
  EXPECT_FALSE(dlg().Ended());
}

TEST_F(StartupTest, UnderHostModeTheExitIsNotAsked) {
  ASSERT_TRUE(Start());
  st().g_hostMode = 1;
  // The same call as in the confirmed exit, with no answer set up: host mode alone leaves out the
  // question, and the one-second delay stays.
  dlg().startup().OnCancel();
  EXPECT_EQ(CountBoxes(kQuestion), 0);
  loop().Advance(1000);
  EXPECT_TRUE(dlg().Ended());
}

TEST_F(StartupTest, ExitStepWaitsForARunningConversion) {
  ASSERT_TRUE(Start());
  // The exit step tries again every second while this is set. Five seconds pass without an end,
  // and the first try after it is cleared ends the program.
  st().converterBusy = 1;
  dlg().startup().OnCancel(false);
  loop().Advance(5000);
  EXPECT_FALSE(dlg().Ended());
  EXPECT_EQ(st().running, 1);
  st().converterBusy = 0;
  loop().Advance(1000);
  EXPECT_TRUE(dlg().Ended());
}

TEST_F(StartupTest, ExitStepWaitsAtMostSixtySeconds) {
  ASSERT_TRUE(Start());
  st().converterBusy = 1;
  dlg().startup().OnCancel(false);
  // The first try comes after one second and the others follow each second. At 60 s the program is
  // still waiting; the try at 61 s ends it although converterBusy is still 1.
  loop().Advance(60 * 1000);
  EXPECT_FALSE(dlg().Ended());
  loop().Advance(1000);
  EXPECT_TRUE(dlg().Ended());
  EXPECT_EQ(dlg().startup().exitRetries(), app::Startup::kMaxExitRetries);
}

TEST_F(StartupTest, NoSaveAfterAFailedLoad) {
  ASSERT_TRUE(Start());
  // The flag guards both settings files: saving after a failed load would replace the user's
  // stored settings with values that were not read from them.
  st().configLoaded = false;  // as Loadini leaves it after a read error
  dlg().startup().OnCancel(false);
  loop().Advance(1000);
  EXPECT_TRUE(dlg().Ended());
  EXPECT_FALSE(std::filesystem::exists(DataDir() + "Config.ini"));
  EXPECT_FALSE(std::filesystem::exists(DataDir() + "portset.dat"));
}

TEST_F(StartupTest, TearDownClearsTheTraceTargetAndTheTray) {
  ASSERT_TRUE(Start());
  dlg().Destroy();
  // Trace looks at this handle, which worker threads may read at any time, hence the atomic load.
  // Once it is zero a late line returns 0 instead of going to a destroyed window.
  EXPECT_EQ(st().g_eventLogWnd.load(), 0u);
  EXPECT_EQ(Trace("late line from a worker"), 0);
  EXPECT_FALSE(ui().TrayPresent());
}

}  // namespace

namespace {

namespace p = plat;

// The registry key is the meeting point with the host: the host leaves its folders and window
// there, and the program answers with its own window and line number.
class HostModeStartupTest : public StartupTest {
 protected:
  static constexpr const char* kKey = "SOFTWARE\\OMNIVEX\\PARLO";
  // Call it before Start(). RecvPath is stored without a trailing separator and SendPath with one,
  // so the tests can see that both end up with exactly one.
  void PublishHost(uint32_t hostWnd) {
    p::RegKey key;
    ASSERT_EQ(key.Create(p::RegRoot::CurrentUser, kKey), p::kRegSuccess);
    key.SetString("RecvPath", env().root + orva_test::Native("/recv"));
    key.SetString("SendPath", env().root + orva_test::Native("/send/"));
    key.SetDword("WndHWND", hostWnd);
  }
  // Starts from 0xFFFFFFFF so that a key that cannot be opened is not mistaken for the 0 the
  // program leaves after its exit.
  uint32_t OrvHwnd() {
    p::RegKey key;
    uint32_t v = 0xFFFFFFFF;
    if (key.Open(p::RegRoot::CurrentUser, kKey) == p::kRegSuccess) key.QueryDword("OrvHWND", &v);
    return v;
  }
  // The placeholder separates a key that cannot be opened from the empty number left after the
  // exit.
  std::string PstnNo() {
    p::RegKey key;
    std::string v = "<missing>";
    if (key.Open(p::RegRoot::CurrentUser, kKey) == p::kRegSuccess) key.QueryString("PSTN NO", &v);
    return v;
  }
};

TEST_F(HostModeStartupTest, UnderTheHostTheWindowIsSmallHiddenAndPublished) {
  PublishHost(0x1234);
  // Written ahead of the start, because the line number loaded from here is what gets published as
  // PSTN NO.
  orva_test::WriteFileBytes(DataDir() + "Config.ini", "[CONFIG]\r\nLOCAL LINENO=0312345678\r\n");
  SetCommandLine("/r");
  ASSERT_TRUE(Start());
  EXPECT_EQ(st().g_hostMode, 1);
  EXPECT_EQ(st().g_recvDir, env().root + orva_test::Native("/recv/"));
  EXPECT_EQ(st().g_sendDir, env().root + orva_test::Native("/send/"));
  EXPECT_EQ(OrvHwnd(), dlg().hwnd());
  EXPECT_EQ(PstnNo(), "0312345678");
  // The window comes up visible at 304 x 140, against 304 x 210 without a host, and is hidden
  // within the next 250 ms.
  const auto w = ui().Window(dlg().hwnd());
  EXPECT_EQ(w.width, 304);
  EXPECT_EQ(w.height, 140);
  EXPECT_FALSE(w.topmost);
  EXPECT_TRUE(w.visible);
  loop().Advance(250);
  EXPECT_FALSE(ui().Window(dlg().hwnd()).visible);
  EXPECT_EQ(st().statusShown, 0);
  // After the exit the host reads no window and no number.
  st().converterBusy = 0;
  // The exit step would wait for a busy converter, so the flag is cleared first to make the end
  // fall exactly one second later.
  dlg().startup().OnCancel();
  loop().Advance(1000);
  ASSERT_TRUE(dlg().Ended());
  dlg().Destroy();
  EXPECT_EQ(OrvHwnd(), 0u);
  EXPECT_EQ(PstnNo(), "");
}

#ifndef _WIN32  // the .reg store of the Linux build
TEST_F(HostModeStartupTest, LinesOfTheHostsRegistryFileTheStoreCannotReadSurviveTheRun) {
  const std::string key = "[HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO]\r\n";
  // A comment, an empty line and a line that is no registry value, with raw bytes in it. Only the
  // last counts as not understood, but the whole block has to come back unchanged.
  const std::string kept = "; the host's notes\r\n\r\nHostSetting: 7 {binary junk \x01\xFF}\r\n";
  orva_test::WriteFileBytes(env().registryDir + "/HKEY_CURRENT_USER.reg",
                            "Windows Registry Editor Version 5.00\r\n\r\n" + key + "\"RecvPath\"=\"" + env().root +
                                "/recv\"\r\n" + kept + "\"SendPath\"=\"" + env().root +
                                "/send\"\r\n\"WndHWND\"=dword:00001234\r\n");
  SetCommandLine("/r");
  ASSERT_TRUE(Start());
  EXPECT_EQ(OrvHwnd(), dlg().hwnd());
  // The number follows from the file written above: header 1, empty 2, key 3, RecvPath 4, the note
  // 5, empty 6, HostSetting 7.
  EXPECT_EQ(CountTraceLines("[Registry] HKEY_CURRENT_USER.reg: 1 line(s) not understood, kept as they are when "
                            "the file is rewritten (line 7: not a value line)"),
            1);
  st().converterBusy = 0;
  dlg().startup().OnCancel();
  loop().Advance(1000);
  ASSERT_TRUE(dlg().Ended());
  dlg().Destroy();
  EXPECT_EQ(OrvHwnd(), 0u);
  const std::string file = orva_test::ReadFileBytes(env().registryDir + "/HKEY_CURRENT_USER.reg");
  // Searching for one joined string checks the order as well: the kept block must still stand
  // between RecvPath and SendPath after the file was rewritten.
  EXPECT_NE(file.find(key + "\"RecvPath\"=\"" + env().root + "/recv\"\r\n" + kept + "\"SendPath\""), std::string::npos)
      << file;
}
#endif

TEST_F(HostModeStartupTest, AfterTheStartMessageAStrandedFaxIsDelivered) {
  PublishHost(0x1234);
  std::filesystem::create_directories(DataDir() + "faxtmp");
  // A fax left from an earlier run. Its name holds number and time as R<number>@<time>, and the
  // delivered name turns them round to MLRF<time>_<number>_N.
  orva_test::WriteFileBytes(DataDir() + orva_test::Native("faxtmp/R0311111111@20261217110000.tif"), "a fax");
  SetCommandLine("/r");
  ASSERT_TRUE(Start());
  // Waits for both flags, since the delivery is finished only when neither the converter nor its
  // run is active.
  ASSERT_TRUE(loop().WaitExternal([&] { return st().converterBusy == 0 && st().g_convRunning == 0; }, 20000));
  EXPECT_EQ(orva_test::ReadFileBytes(env().root + orva_test::Native("/recv/MLRF20261217110000_0311111111_N.tif")), "a fax");
  EXPECT_FALSE(std::filesystem::exists(DataDir() + orva_test::Native("faxtmp/R0311111111@20261217110000.tif")));
  st().converterBusy = 0;
  dlg().startup().OnCancel();
  loop().Advance(1000);
  dlg().Destroy();
}

TEST_F(HostModeStartupTest, WithoutAHostTheStartUpEndsOneSecondLater) {
  SetCommandLine("/r");
  // Start() still succeeds when no host is found: it reports the problem in a box and sets off the
  // exit itself, without the question.
  ASSERT_TRUE(Start());
  EXPECT_EQ(CountBoxes("上位アプリケーションが確認できません。\nOrvane を終了します。"), 1);
  // The remaining steps still ran; the exit was not asked.
  EXPECT_EQ(st().running, 1);
  EXPECT_EQ(CountBoxes(kQuestion), 0);
  loop().Advance(1000);
  EXPECT_TRUE(dlg().Ended());
  dlg().Destroy();  // the page buffers were freed at the failure already
  EXPECT_EQ(OrvHwnd(), 0u);
}

#ifndef _WIN32  // a file whose reading fails: the process's own memory
TEST_F(StartupTest, AnUnreadablePortsetEndsTheProgramWithoutOverwritingIt) {
  // The start has not run yet, so the folder that is to hold the link must be made here.
  std::filesystem::create_directories(DataDir());
  // Reading the start of the process's own memory fails with an I/O error.
  std::filesystem::create_symlink("/proc/self/mem", DataDir() + "portset.dat");
  ASSERT_TRUE(Start());
  EXPECT_TRUE(HasTraceLine("データファイル:" + DataDir() + "portset.dat 読み込み失敗  理由:"));
  EXPECT_EQ(st().g_lastErrorText.get().rfind("ConfigRead:" + DataDir() + "portset.dat ", 0), 0u);
  EXPECT_EQ(ControlText(1029), "データの読み込みで異常が発生しました。\nOrvane のインストール状況を確認してください。");
  EXPECT_EQ(CountBoxes("設定情報の読み込みに失敗しました。\nOrvane を終了します。"), 1);
  loop().Advance(1000);
  EXPECT_TRUE(dlg().Ended());
  EXPECT_FALSE(std::filesystem::exists(DataDir() + "Config.ini"));
  // is_symlink looks at the link itself, so this shows that no save put a regular file in its
  // place.
  EXPECT_TRUE(std::filesystem::is_symlink(DataDir() + "portset.dat"));
}
#endif

}  // namespace

// The program's own options are left out of the switch search; everything else is searched as it stands.
struct ArgvCase {
  // The arguments as separate strings, unlike SwitchCase, because here the parser decides which of
  // them reach the switch search.
  std::vector<std::string> argv;
  int host, hostTest, boxAck;
};

class ArgvSwitchTest : public StartupTest, public ::testing::WithParamInterface<ArgvCase> {};

// A trace path such as /run/b/p.log contains "/r", "/b" and "/p". Searched as it stands it would
// turn on host mode and the host test, so the parser must keep it out of switchText.
TEST_P(ArgvSwitchTest, OptionsAreNotSearchedForSwitches) {
  const app::Options o = app::ParseCommandLine(GetParam().argv);
  ASSERT_EQ(o.error, "");
  SetCommandLine(o.switchText);
  Start();  // under "/r" without a host key the start-up ends itself; the switches are read before that
  EXPECT_EQ(st().g_hostMode, GetParam().host);
  EXPECT_EQ(st().g_hostTestTarget, GetParam().hostTest);
  EXPECT_EQ(st().g_boxAckForced, GetParam().boxAck);
}

INSTANTIATE_TEST_SUITE_P(
    Argv, ArgvSwitchTest,
    ::testing::Values(ArgvCase{{"--trace=/run/x.log"}, 0, 0, 0}, ArgvCase{{"--trace=/run/b/p.log", "/p"}, 0, 0, 1},
                      ArgvCase{{"--answer", "no", "--headless", "--event-log-files"}, 0, 0, 0},
                      ArgvCase{{"/r/b"}, 1, 1, 0}, ArgvCase{{"/b", "/r"}, 1, 1, 0}, ArgvCase{{"x/p/b"}, 0, 1, 1},
                      ArgvCase{{"--headless", "/r", "--trace"}, 1, 0, 0}));

TEST(CommandLineOptions, OptionsAndUsageErrors) {
  // Anything starting with a dash that is not a known option is an error, a lone "-" included,
  // while arguments such as "/r" pass. A bare --trace is valid, but "--trace=" without a name is
  // not.
  struct Case {
    std::vector<std::string> argv;
    const char* error;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"/r", "--headles"}, "unknown option --headles"},
      {{"--answer"}, "--answer takes yes or no"},
      {{"--answer", "maybe"}, "--answer takes yes or no"},
      {{"--trace="}, "--trace= needs a file name"},
      {{"-x", "--help"}, "unknown option -x"},  // no option of ours, but an option all the same
      {{"--headless", "-V"}, "unknown option -V"},
      {{"/r", "-"}, "unknown option -"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::ParseCommandLine(c.argv).error, c.error) << c.argv[0];

  // With options only, nothing is left over for the switch search. The answer can be joined with
  // "=" here or follow as a separate argument, as in the cases above.
  const app::Options o = app::ParseCommandLine({"-h", "--version", "--answer=no", "--trace=t.log", "--headless"});
  EXPECT_TRUE(o.help && o.version && o.headless && o.trace);
  EXPECT_FALSE(o.answerYes);
  EXPECT_EQ(o.traceFile, "t.log");
  EXPECT_EQ(o.switchText, "");
  EXPECT_TRUE(app::ParseCommandLine({"--trace"}).traceFile.empty());
  EXPECT_NE(app::UsageText().find("/r"), std::string::npos);
}

// Each build's help names its own host program and folders.
TEST(CommandLineOptions, HelpSpeaksOfThisSystem) {
  const std::string help = app::UsageText();
  // Each branch requires the wording of its own system and rules out that of the other, so a text
  // shared by mistake fails on one of the builds.
  const auto has = [&](const char* part) { return help.find(part) != std::string::npos; };
#ifdef _WIN32
  EXPECT_FALSE(has("orva-inbox")) << help;
  EXPECT_TRUE(has("(orva-msgtest.exe stands in for one)")) << help;
  EXPECT_TRUE(has("files (DATA is %APPDATA%\\Glimra for Parlo+):\n  DATA\\Config.ini, DATA\\portset.dat")) << help;
  EXPECT_FALSE(has("XDG_") || has("iconv") || has("SIGTERM")) << help;
#else
  EXPECT_TRUE(has("  /r                  run under a host application (orva-inbox), which")) << help;
  EXPECT_TRUE(has("files (DATA is $XDG_DATA_HOME/Glimra for Parlo+):\n  DATA/Config.ini, DATA/portset.dat")) << help;
  EXPECT_FALSE(has(".exe") || has("%APPDATA%")) << help;
#endif
}
