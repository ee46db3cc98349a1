#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "../support/engine_fixture.h"
#include "box/box_frames.h"
#include "box/box_protocol.h"
#include "fax/call_end.h"
#include "log/trace.h"
#include "platform/codec.h"
#include "ui/main_window.h"

namespace {

using orva_test::LocalMs;

class EventLogTest : public orva_test::EngineFixture {
 protected:
  void StartLogging(int64_t at = LocalMs(2026, 12, 17, 10, 0, 0)) {
    ASSERT_TRUE(StartAt(at));
    st().g_eventFileLog = 1;
  }
  std::string HourFile(const char* name) { return st().g_evtLogDir + plat::kPathSep + name; }
  // The hour's file as it is on disk with nothing pending. Windows lets no one read it while the program
  // holds it (not shared), so there the event log is closed first, which then writes nothing more.
  std::string WrittenHourFile(const char* name) {
    EXPECT_EQ(log().channel().pendingLines, 0);
#ifdef _WIN32
    log().Destroy();
#endif
    return orva_test::ReadFileBytes(HourFile(name));
  }
  void Emit(int n, const char* tag = "line") {
    for (int i = 0; i < n; ++i) Trace("%s %d", tag, i);
    loop().ServeReady();
  }
  static int CountCrLf(const std::string& s) {
    int n = 0;
    for (std::size_t p = 0; (p = s.find("\r\n", p)) != std::string::npos; p += 2) ++n;
    return n;
  }
  logging::EventLog& log() { return dlg().eventLog(); }
};

TEST_F(EventLogTest, TraceBeforeTheWindowExistsIsDropped) {
  MakeDialog();
  EXPECT_EQ(Trace("early %d", 1), 0);
  // A window that is gone: the post fails and the line is freed (the leak checker watches this).
  struct Dead : plat::Window {
    plat::LRESULT WindowProc(uint32_t, plat::WPARAM, plat::LPARAM) override { return 0; }
  } dead;
  const plat::HWND h = plat::CreateWindowFor(&dead, loop());
  plat::DestroyWindow(h);
  logging::SetTraceWindow(h);
  EXPECT_EQ(Trace("late %d", 2), 0);
  logging::SetTraceWindow(0);
}

TEST_F(EventLogTest, LineCarriesTheLocalTimeStamp) {
  ASSERT_TRUE(StartAt(LocalMs(2026, 12, 17, 10, 54, 11) + 42));
  Trace("hello %s", "world");
  loop().ServeReady();
  EXPECT_EQ(TraceLines().back(), "hello world T[12/17 10:54:11.042]");
}

TEST_F(EventLogTest, LongMessageIsCutOnACharacterBoundaryAndKeepsItsStamp) {
  ASSERT_TRUE(Start());
  std::string longText;
  for (int i = 0; i < 700; ++i) longText += "あ";  // 1400 CP932 bytes
  Trace("x%s", longText.c_str());
  loop().ServeReady();
  const std::string line = TraceLines().back();
  const std::string cp = plat::Utf8ToCp932(line);
  EXPECT_LE(cp.size(), 1023u);
  EXPECT_GE(cp.size(), 1023u - 1);  // at most the half of a character is left unused
  EXPECT_EQ(line.substr(line.size() - 22), " T[12/17 10:00:00.000]");
  EXPECT_EQ(plat::Cp932ToUtf8(cp), line);  // nothing was split
}

TEST_F(EventLogTest, TraceFromAnotherThreadArrivesInOrder) {
  ASSERT_TRUE(Start());
  const std::size_t before = TraceLines().size();
  std::thread worker([] {
    for (int i = 0; i < 50; ++i) Trace("worker %d", i);
  });
  worker.join();
  ASSERT_TRUE(loop().WaitExternal([&] { return TraceLines().size() >= before + 50; }, 2000));
  const auto lines = TraceLines();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(lines[before + i].rfind("worker " + std::to_string(i) + " ", 0), 0u);
}

// The user-interface thread holds at most 10,000 lines that wait: the rest are dropped, and how many were is the
// next line that gets through.
TEST_F(EventLogTest, LinesBeyondTheBoundAreDroppedAndCounted) {
  ASSERT_TRUE(Start());
  loop().ServeReady();
  int taken = 0;
  for (int i = 0; i < 10003; ++i) taken += Trace("flood %d", i);
  EXPECT_EQ(taken, 10000);
  loop().ServeReady();
  EXPECT_EQ(Trace("after"), 1);
  loop().ServeReady();
  const auto lines = TraceLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3].rfind("flood 9999 T[", 0), 0u) << lines[lines.size() - 3];
  EXPECT_EQ(lines[lines.size() - 2].rfind("[Trace] 3 trace lines dropped: the event log did not keep up T[", 0), 0u)
      << lines[lines.size() - 2];
  EXPECT_EQ(lines.back().rfind("after T[", 0), 0u);
}

TEST_F(EventLogTest, ErrorAndUnusualAreCountedInTheTitle) {
  ASSERT_TRUE(Start());
  const plat::HWND h = log().Hwnd();
  Trace("Unusual thing");
  Trace("an Error and something Unusual");
  Trace("error in lower case does not count");
  loop().ServeReady();
  EXPECT_EQ(log().errorCount(), 1);
  EXPECT_EQ(log().unusualCount(), 2);
  EXPECT_EQ(ui().Window(h).title, "Event Log [Error:1,Unusual:2]");
}

TEST_F(EventLogTest, ListKeeps301LinesAndTheSelectionFollowsOnlyNearTheEnd) {
  ASSERT_TRUE(Start());
  const plat::HWND h = log().Hwnd();
  const auto selection = [&] { return ui().Window(h).controls[logging::EventLog::kListId].selection; };
  // The first line was selected automatically and the selection has followed since.
  EXPECT_EQ(selection(), static_cast<int>(TraceLines().size()) - 1);
  // With no selection, lines at index 4 and beyond are not selected automatically.
  ui().ListSetSelection(h, logging::EventLog::kListId, -1);
  Emit(10);
  EXPECT_EQ(selection(), -1);

  Emit(300);
  auto lines = TraceLines();
  ASSERT_EQ(lines.size(), 301u);
  EXPECT_EQ(lines.back().rfind("line 299 ", 0), 0u);
  EXPECT_EQ(lines.front().rfind("line 9 ", 0), 0u);  // 310 + start lines, the oldest gone

  // Selection on the newest line: it follows.
  ui().ListSetSelection(h, logging::EventLog::kListId, 300);
  Emit(1, "follow");
  EXPECT_EQ(selection(), 300);
  // Ten lines further up: it stays (on the same entry, which moved up by one).
  ui().ListSetSelection(h, logging::EventLog::kListId, 290);
  Emit(1, "stay");
  EXPECT_EQ(selection(), 289);
  EXPECT_EQ(TraceLines().size(), 301u);
}

TEST_F(EventLogTest, FilesAreWrittenInBatchesOf26) {
  StartLogging();
  // The start-up lines were handled before file logging was on: the file starts with what follows.
  const std::string file = HourFile("20261217_10.txt");
  Emit(25);
  EXPECT_EQ(orva_test::ReadFileBytes(file), "");
  Emit(1);
  const std::string content = WrittenHourFile("20261217_10.txt");
  EXPECT_EQ(CountCrLf(content), 26);
  EXPECT_EQ(content.rfind("line 0 T[12/17 10:00:00.000]\r\n", 0), 0u);
}

TEST_F(EventLogTest, CrLfInsideALineBecomesOneFileLine) {
  StartLogging();
  Trace("first\r\nsecond\r\nthird");
  Emit(25);
  EXPECT_EQ(TraceLines()[TraceLines().size() - 26].rfind("first\r\nsecond\r\nthird T[", 0), 0u);
  const std::string content = WrittenHourFile("20261217_10.txt");
  EXPECT_NE(content.find("first[CRLF]second[CRLF]third T[12/17 10:00:00.000]\r\n"), std::string::npos);
  EXPECT_EQ(CountCrLf(content), 26);
}

TEST_F(EventLogTest, LinesAreShiftJisOnDisk) {
  StartLogging();
  Trace("ステータスチェック");
  Emit(25);
  const std::string content = WrittenHourFile("20261217_10.txt");
  EXPECT_NE(content.find(plat::Utf8ToCp932("ステータスチェック T[")), std::string::npos);
}

TEST_F(EventLogTest, BoxFramesInTraceLinesReachTheFileByteForByte) {
  StartLogging();
  dlg().box().SendBoxCommand(box::kLineRelease, 0);  // and its failure line: the port is closed
  Emit(24);
  const std::string frame = box::BuildBoxMessage(box::kLineRelease, 0, dlg().cfg());
  ASSERT_EQ(static_cast<unsigned char>(frame.back()), 0xFF);
  const std::string content = WrittenHourFile("20261217_10.txt");
  EXPECT_NE(content.find("MAC Write[7]:" + frame + " T["), std::string::npos);
}

TEST_F(EventLogTest, HourRolloverFlushesToTheOldHourFile) {
  StartLogging(LocalMs(2026, 12, 17, 10, 59, 58));
  Emit(3, "ten");
  loop().Advance(2000);  // 11:00:00
  Emit(1, "eleven");
  // The 10 o'clock lines (and the first tick's time change) are in the 10 o'clock file, nothing later.
  const std::string ten = orva_test::ReadFileBytes(HourFile("20261217_10.txt"));
  EXPECT_EQ(ten.rfind("ten 0 T[12/17 10:59:58.000]\r\n", 0), 0u);
  EXPECT_NE(ten.find("TimeChange -1 -> 10 T[12/17 10:59:59.000]\r\n"), std::string::npos);
  EXPECT_EQ(ten.find("eleven"), std::string::npos);
  EXPECT_EQ(ten.find("-> 11"), std::string::npos);
  // The 11 o'clock file is open, without a sequence number, its lines pending.
  EXPECT_TRUE(std::filesystem::exists(HourFile("20261217_11.txt")));
  EXPECT_EQ(orva_test::ReadFileBytes(HourFile("20261217_11.txt")), "");
  EXPECT_EQ(log().channel().sequence, 0);
  EXPECT_GE(log().channel().pendingLines, 2);
}

TEST_F(EventLogTest, BatchOverOneMebibyteRotatesToTheNextNumber) {
  StartLogging();
  const std::string file = HourFile("20261217_10.txt");
  orva_test::WriteFileBytes(file, std::string(1048576 - 100, 'x'));
  Emit(26, "big");  // the batch goes wholly into the first file
  EXPECT_NE(orva_test::ReadFileBytes(file).find("big 25 "), std::string::npos);
  EXPECT_GT(std::filesystem::file_size(file), 1048576u);
  EXPECT_EQ(log().channel().sequence, 1);
  Emit(26, "next");
  const std::string next = WrittenHourFile("20261217_10_1.txt");
  EXPECT_EQ(CountCrLf(next), 26);
  EXPECT_EQ(next.rfind("next 0 ", 0), 0u);
}

TEST_F(EventLogTest, PendingLinesWaitWhileFileLoggingIsOff) {
  StartLogging();
  Emit(10, "on");
  st().g_eventFileLog = 0;
  Emit(30, "off");  // not added while off
  st().g_eventFileLog = 1;
  Emit(16, "again");  // 10 + 16 = 26: the earlier lines go with this batch
  const std::string content = WrittenHourFile("20261217_10.txt");
  EXPECT_EQ(CountCrLf(content), 26);
  EXPECT_EQ(content.find("off "), std::string::npos);
  EXPECT_EQ(content.rfind("on 0 ", 0), 0u);
}

TEST_F(EventLogTest, CloseOutWritesWhatIsPending) {
  StartLogging();
  Emit(5, "last");
  const std::string file = HourFile("20261217_10.txt");
  log().Destroy();
  EXPECT_EQ(CountCrLf(orva_test::ReadFileBytes(file)), 5);
  EXPECT_EQ(Trace("after close-out"), 0);
}

TEST_F(EventLogTest, CloseOutWritesTheLinesStillQueued) {
  StartLogging();
  Emit(3, "served");
  Trace("queued %d", 1);  // the exit step's own lines: traced, the loop not run again
  Trace("queued %d", 2);
  const std::string file = HourFile("20261217_10.txt");
  log().Destroy();
  const std::string content = orva_test::ReadFileBytes(file);
  EXPECT_EQ(CountCrLf(content), 5);
  EXPECT_NE(content.find("queued 2 T["), std::string::npos);
}

class ErrorCsvTest : public EventLogTest {
 protected:
  // The hour's file name taken by a folder: opening it fails with "access denied".
  void BlockHourFile() { std::filesystem::create_directories(HourFile("20261217_10.txt")); }
  std::string CsvPath(const char* day) { return DataDir() + orva_test::Native("Error/ER") + day + ".CSV"; }
};

TEST_F(ErrorCsvTest, OpenFailureGoesToTheDailyCsvWithItsHeaderOnce) {
  StartLogging();
  std::filesystem::create_directories(DataDir() + "Error");
  BlockHourFile();
  Emit(2, "lost");
  const std::string csv = ReadCp932File(CsvPath("20261217"));
  const std::string path = HourFile("20261217_10.txt");
  const std::string record = "2026/12/17,10:00:00,EventLogWrite2,EvwntLog File[1] Open Error 5:" + path +
                             " へのアクセスは拒否されました。\r\n";
  EXPECT_EQ(csv, "日付,時刻,場所,内容\r\n" + record + record);
  // The lines stay in the list.
  EXPECT_EQ(TraceLines().back().rfind("lost 1 ", 0), 0u);
}

TEST_F(ErrorCsvTest, MissingErrorFolderLosesTheRecordSilently) {
  StartLogging();
  BlockHourFile();
  Emit(1);
  EXPECT_FALSE(std::filesystem::exists(DataDir() + "Error"));
}

TEST_F(ErrorCsvTest, AFailureAfterMidnightGoesToTheNewDay) {
  StartLogging(LocalMs(2026, 12, 17, 23, 59, 59));
  std::filesystem::create_directories(DataDir() + "Error");
  std::filesystem::create_directories(HourFile("20261218_00.txt"));
  loop().Advance(1000);  // the tick's time change is the first line of the new day
  EXPECT_FALSE(std::filesystem::exists(CsvPath("20261217")));
  EXPECT_NE(ReadCp932File(CsvPath("20261218")).find("2026/12/18,00:00:00,EventLogWrite2,"),
            std::string::npos);
}

#ifndef _WIN32  // a full disk: /dev/full
TEST_F(ErrorCsvTest, WriteFailuresAreRecordedAndTheLinesDropped) {
  StartLogging(LocalMs(2026, 12, 17, 10, 59, 0));
  std::filesystem::create_directories(DataDir() + "Error");
  // Every write to the hour's file fails: the disk is full.
  const std::string path = HourFile("20261217_10.txt");
  std::filesystem::create_symlink("/dev/full", path);
  Emit(26, "batch");
  EXPECT_EQ(log().channel().pendingLines, 0);
  Emit(3, "rollover");
  loop().Advance(60 * 1000);  // 11:00: the pending lines cannot be written at the rollover
  Emit(1, "eleven");
  const std::string csv = ReadCp932File(CsvPath("20261217"));
  const std::string full = "EvwntLog File[1] Write Error 13:" + path + " へのアクセス中にディスクがいっぱいになりました。";
  EXPECT_NE(csv.find("2026/12/17,10:59:00,EventLogWrite3," + full + "\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("2026/12/17,11:00:00,EventLogWrite1," + full + "\r\n"), std::string::npos) << csv;
  // The 11 o'clock file took the next lines.
  log().Destroy();
  EXPECT_NE(orva_test::ReadFileBytes(HourFile("20261217_11.txt")).find("eleven 0 "), std::string::npos);
}

// The whole data folder full: neither the hour's file nor the error CSV takes a line, which is said once on
// standard error and in the status text.
TEST_F(ErrorCsvTest, AFullDataFolderIsSaidOnce) {
  StartLogging();
  std::filesystem::create_directories(DataDir() + "Error");
  std::filesystem::create_symlink("/dev/full", HourFile("20261217_10.txt"));
  std::filesystem::create_symlink("/dev/full", CsvPath("20261217"));
  testing::internal::CaptureStderr();
  Emit(26 * 3, "batch");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "orva: the disk of " + DataDir() + " is full: failures are no longer recorded in its logs\n");
  EXPECT_EQ(ControlText(ui::kCtlStatus), "データフォルダのディスクがいっぱいです。\r\n障害を記録できません。");
}

// Without event-log files the communication log is the record a full disk takes away: said once as well.
TEST_F(ErrorCsvTest, ACommunicationLogOnAFullDiskIsSaidOnce) {
  ASSERT_TRUE(StartAt(LocalMs(2026, 12, 17, 10, 0, 0)));
  std::filesystem::create_symlink("/dev/full", DataDir() + orva_test::Native("log/LOG_2026_12_17.txt"));
  fax::CommLogRecord record;
  record.now = static_cast<std::time_t>(LocalMs(2026, 12, 17, 10, 0, 0) / 1000);
  testing::internal::CaptureStderr();
  fax::AppendCommLog(DataDir(), record);
  fax::AppendCommLog(DataDir(), record);
  loop().ServeReady();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "orva: the disk of " + DataDir() + " is full: failures are no longer recorded in its logs\n");
  EXPECT_EQ(ControlText(ui::kCtlStatus), "データフォルダのディスクがいっぱいです。\r\n障害を記録できません。");
  EXPECT_EQ(CountTraceLines("エラーログファイル:"), 2);
}

#endif

}  // namespace
