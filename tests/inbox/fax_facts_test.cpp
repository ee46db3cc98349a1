/*
 * Runs fax call records from the text the program logs to what a person is shown. Records built by
 * one helper go through the program's own log writer and are read back by the parser, the per-file
 * facts and the call list, so the writing and reading sides are held to one format. Other tests
 * take the caller from a file name, run the mail script as a child process against a fake
 * sendmail, and turn event log bytes into readable text. The tests that need a log write it under
 * a temporary data folder and must close it before the reader runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fax/call_end.h"
#include "hostside/comm_log.h"
#include "inbox/fax_facts.h"
#include "inbox/fax_list.h"
#include "platform/codec.h"
#include "../support/child_process.h"
#include "../support/engine_fixture.h"

namespace {

namespace fs = std::filesystem;

// Builds one call's record with fixed fields that the tests expect back as text: rate 10 reads as
// 12000, page parameter 0x04 as fine. The call ends 65 seconds after its start, so the two printed
// times differ.
fax::CommLogRecord Record(const std::string& name, const std::string& content, std::time_t start) {
  fax::CommLogRecord r;
  r.deliveredName = name;
  r.content = content;
  r.pages = 2;
  r.remoteId = std::string("  +81 3 1234\xFF 5678  ", 20);  // the sender's bytes, one not text
  r.pageParams = 0x04;
  r.dcsRate = 10;
  r.receivedFrames = 3;
  r.start = start;
  r.now = start + 65;
  return r;
}

TEST(CommLog, ReadsBackWhatTheProgramWrites) {
  // The leading line belongs to no record; the parser must skip it and still find both records.
  const std::string bytes = plat::Utf8ToCp932("garbage before\r\n") +
                            fax::FormatCommLog(Record("/f/Received/MLRF20270104210000_0312345678_N.tif", "外線FAX受信", 1800000000)) +
                            fax::FormatCommLog(Record("", "ATA失敗 [x]", 1800000100));
  const auto records = hostside::ParseCommLog(bytes);
  ASSERT_EQ(records.size(), 2u);
  const hostside::CommRecord& r = records[0];
  EXPECT_EQ(r.file, "/f/Received/MLRF20270104210000_0312345678_N.tif");
  EXPECT_EQ(r.content, "外線FAX受信");
  EXPECT_EQ(r.pages, 2);
  // The padding spaces are trimmed and the 0xFF byte comes back as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(r.senderId, "+81 3 1234\xEF\xBF\xBD 5678");
  EXPECT_STREQ(hostside::ResolutionName(r.pageParams), "fine");
  EXPECT_EQ(hostside::RateText(r.rate), "12000");
  // Only the length and the difference of the times are checked, so no clock reading or time zone
  // is built into the test.
  EXPECT_EQ(r.started.size(), 19u);
  EXPECT_EQ(r.ended.size(), 19u);
  EXPECT_NE(r.started, r.ended);
  EXPECT_EQ(records[1].content, "ATA失敗 [x]");
  EXPECT_EQ(records[1].file, "");
}

TEST(FaxFacts, CallerFromTheDeliveredName) {
  struct Case {
    const char* name;
    const char* format;
    // Tells which field holds the time. In MLRF0312345678_20270104210000_N it is false, so the
    // caller is the first field.
    bool timeFirst;
    // In the rows that fit their format, true goes with a trailing _N, which must not end up in
    // the caller.
    bool fromLine;
    const char* caller;
  } cases[] = {
      {"MLRF20270104210000_0312345678_N.tif", "MLRF%s_%s", true, true, "0312345678"},
      {"MLRF0312345678_20270104210000_N.tif", "MLRF%s_%s", false, true, "0312345678"},
      {"MLRF20270104210000_03_1234_N.tif", "MLRF%s_%s", true, true, "03_1234"},  // sanitised '-'
      {"MLRF20270104210000_Guest_N.tif", "MLRF%s_%s", true, true, ""},           // no number from the box
      {"MLSF20270104210000_Guest.tif", "MLSF%s_%s", true, false, ""},
      {"fax-0312345678.tif", "fax-%s", false, false, "0312345678"},              // one field: the first part
      {"fax-20270104210000.tif", "fax-%s", true, false, ""},
      {"other.tif", "MLRF%s_%s", true, true, ""},
      {"MLRF2027_03_N.tif", "ML+F%s_%s", true, true, ""},  // the format's own characters are literal
  };
  for (const Case& c : cases)
    EXPECT_EQ(inbox::CallerFromName(c.name, c.format, c.timeFirst, c.fromLine), c.caller) << c.name;
}

TEST(FaxFacts, APartialCallIsToldAsSuch) {
  // The process id keeps parallel runs apart; the folder is emptied first in case an earlier run
  // left one behind.
  const fs::path data = fs::temp_directory_path() / ("fax-facts-" + std::to_string(::getpid()));
  fs::remove_all(data);
  fs::create_directories(data / "log");
  const std::string name = "MLRF20270104210000_0312345678_N.tif";
  // The fax itself is not created: the facts come from its name and the log alone.
  const std::string path = (data / "Received" / name).string();
  {
    // The inner block closes the stream, so the records are on disk before FactsFor reads them.
    std::ofstream log(data / "log" / "LOG_2027_01_04.txt", std::ios::binary);
    // The first record names another file and must not count. The other two share path and start,
    // a failure followed by a normal end, and the failure has to win.
    log << fax::FormatCommLog(Record("/elsewhere/MLRF20270104200000_0399999999_N.tif", "正常終了", 1799990000))
        << fax::FormatCommLog(Record(path, "FCERROR [ST10014]", 1800000000))
        << fax::FormatCommLog(Record(path, "正常終了", 1800000000));
  }
  const inbox::FaxFacts f = inbox::FactsFor(path, name, true, data.string() + "/");
  EXPECT_EQ(f.caller, "0312345678");
  EXPECT_EQ(f.pages, 2);
  EXPECT_EQ(f.result, "partial");
  EXPECT_EQ(f.resultText, "FCERROR [ST10014]");
  EXPECT_EQ(inbox::Summary(f), "from 0312345678, 2 pages");
  const auto env = inbox::Environment(f);
  EXPECT_EQ(env.front(), std::make_pair(std::string("ORVA_FAX_FILE"), path));

  // No record (a log that is gone): the name's facts only, and the sender's identification stands in.
  const inbox::FaxFacts none = inbox::FactsFor("/x/other.tif", "other.tif", true, data.string() + "/");
  // -1 means the page count is unknown, and the summary then leaves the pages out instead of
  // printing a number.
  EXPECT_EQ(none.pages, -1);
  EXPECT_EQ(inbox::Summary(none), "from an unknown sender");
  inbox::FaxFacts byId = none;
  byId.senderId = "DEVSIM";
  byId.pages = 1;
  EXPECT_EQ(inbox::Summary(byId), "from DEVSIM, 1 page");
  fs::remove_all(data);
}

// The shipped mail example, as orva-inbox runs it: the facts from the environment, a control character from
// the sender kept out of the headers, the fax attached.
TEST(MailExample, MailsTheFaxWithWhatArrived) {
  orva_test::TempEnv env;
  const std::string fax = env.root + "/MLRF20270104210000_0312345678_N.tif";
  // The explicit length keeps the zero byte, at which a plain C string would end.
  orva_test::WriteFileBytes(fax, std::string("II*\0fax", 7));
  // The script writes its arguments and its standard input to files beside itself, where the test
  // reads them back.
  orva_test::WriteFileBytes(env.root + "/sendmail", "#!/bin/sh\necho \"$@\" > \"$0.args\"\ncat > \"$0.mail\"\n");
  std::filesystem::permissions(env.root + "/sendmail", std::filesystem::perms::owner_all);
  ::setenv("SENDMAIL", (env.root + "/sendmail").c_str(), 1);
  ::setenv("ORVA_FAX_CALLER", "", 1);
  ::setenv("ORVA_FAX_SENDER_ID", "EVIL\nBcc: x@example.org", 1);
  ::setenv("ORVA_FAX_PAGES", "2", 1);
  // The child inherits the variables set above, so they must be in place before it starts.
  orva_test::Child mail(ORVA_MAIL_FAX, {"office@example.org", fax}, env.root + "/mail.out");
  EXPECT_EQ(mail.Wait(10000), 0) << orva_test::ReadFileBytes(env.root + "/mail.out.err");
  // Unset again so that later tests in this process do not inherit them.
  for (const char* name : {"SENDMAIL", "ORVA_FAX_CALLER", "ORVA_FAX_SENDER_ID", "ORVA_FAX_PAGES"}) ::unsetenv(name);
  const std::string text = orva_test::ReadFileBytes(env.root + "/sendmail.mail");
  EXPECT_EQ(orva_test::ReadFileBytes(env.root + "/sendmail.args"), "-t -oi\n");
  // With the caller empty, the sender's identification takes its place. Its line break is dropped,
  // so the Bcc text stays inside the subject and starts no header of its own.
  EXPECT_NE(text.find("To: office@example.org\nSubject: Fax from EVILBcc: x@example.org, 2 page(s)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\nBcc:"), std::string::npos);
  EXPECT_NE(text.find("filename=\"MLRF20270104210000_0312345678_N.tif\""), std::string::npos);
  EXPECT_NE(text.find("\nSUkqAGZheA==\n"), std::string::npos) << text;  // base64 of the file
}

// The event log as a person reads it: Shift-JIS to UTF-8, a box frame's bytes and a backslash escaped as in
// orva's --trace copy, one line per CR LF.
TEST(EventLogText, ShiftJisWithBoxFrameBytesReadsAsUtf8) {
  // The six frame bytes are joined on raw, after the conversion, because 0xFF is not text in
  // either encoding.
  const std::string line = plat::Utf8ToCp932("受信 [box] ") + std::string("\x02S01\x03\xFF", 6) + " C:\\fax\r\n";
  EXPECT_EQ(inbox::ReadableLog(line + plat::Utf8ToCp932("次の行") + "\r\n"),
            "受信 [box] \\x02S01\\x03\\xFF C:\\\\fax\n次の行\n");
}

// The list gives one line per call, whatever the log's text holds.
TEST(FaxList, OneLinePerCallWithTheLogsTextEscaped) {
  const fs::path data = fs::temp_directory_path() / ("fax-list-" + std::to_string(::getpid()));
  fs::remove_all(data);
  fs::create_directories(data / "log");
  {
    std::ofstream log(data / "log" / "LOG_2027_01_04.txt", std::ios::binary);
    // The content holds a bare LF and a CR LF; the list shows the first as a space and the second
    // as " / ".
    fax::CommLogRecord failed =
        Record("/gone/MLRF20270104210000_0312345678_N.tif", "ATA失敗[x]\nＦＡＸ受信を終了します。\r\nコード:10002", 1800000000);
    // ESC ]0; up to BEL is the terminal sequence that sets a window title; printed raw it would
    // act on the reader's terminal.
    failed.remoteId = std::string("BAD\x1b]0;title\x07", 13);
    log << fax::FormatCommLog(failed);
  }
  const auto calls = inbox::ListCalls(data.string() + "/");
  ASSERT_EQ(calls.size(), 1u);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  inbox::PrintList(out, calls);
  // The buffer and size of open_memstream are only valid after a flush or close, so this comes
  // before text is read.
  std::fclose(out);
  const std::string line(text, size);
  std::free(text);
  // The one newline is the end of the line itself; a line break let through from the content would
  // raise the count.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_NE(line.find("  public  0312345678  BAD\\x1B]0;title\\x07  2 pages  failed  (no file) ATA失敗[x] ＦＡＸ受信を終了します。 / "
                      "コード:10002\n"),
            std::string::npos)
      << line;
  fs::remove_all(data);
}

}  // namespace
