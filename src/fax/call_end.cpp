/*
 * Gives a failed call step its text, its exit code and the step that follows, and writes the
 * records of the daily communication log. CallSteps notes the failed step in g_failedStep and
 * hands over the modem's line; HandleStepFailure looks the step up in FailureFor, reports it and
 * arms the step timer again. A log record passes through FormatCommLog and is added to the day's
 * file by AppendCommLog. HostResult reads g_callDirection, so it has to run before the direction
 * is reset.
 */
#include "fax/call_end.h"

#include <cstdio>

#include "convert/dest_name.h"
#include "core/main_dialog.h"
#include "fax/fax_state.h"
#include "fax/hdlc.h"
#include "fax/links.h"
#include "fax/text.h"
#include "log/event_log.h"
#include "log/trace.h"
#include "platform/codec.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/loop.h"
#include "platform/system.h"

namespace fax {

namespace {

constexpr const char* kEnd = "\nＦＡＸ受信を終了します。\r\nコード:%d";

// "通信異常が発生しました。<what>[line](kind)" + the common end.
std::string CommError(const char* what, const std::string& line, const char* kind, int step) {
  return Fmt("通信異常が発生しました。%s[%s](%s)", what, line.c_str(), kind) + Fmt(kEnd, step);
}

std::string LocalTime(std::time_t t, const char* fmt) {
  std::tm tm{};
  plat::LocalTime(t, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

}  // namespace

const char* KindText(int callDirection) { return callDirection == 0 ? "ローカルFAX送信" : "外線FAX受信"; }

// The exit code tells HandleStepFailure where to go: 1 leads to the DCN step, 2 straight to the
// hang-up, 3 and 4 on to the next closing step. Steps 10001 and 10002 give 2 because no fax
// exchange has begun there that a DCN could end.
StepFailure FailureFor(int step, const std::string& line, const char* kind, int exitRes, int trainRetry,
                       int failedStep) {
  switch (step) {
    case 10001: return {CommError("AT+FCLASS=1失敗", line, kind, step), 2};
    case 10002: return {CommError("ATA失敗", line, kind, step), 2};
    case 10003: return {CommError("CSI送信失敗", line, kind, step), 1};
    case 10004: return {CommError("DIS送信失敗", line, kind, step), 1};
    case 10005: return {CommError("HDLC取得失敗", line, kind, step), 1};
    case 10006:
    case 10016:
    case 10020:
    case 10033: return {CommError("AT+FRH=3送信失敗", line, kind, step), 1};
    case 10007:
      // OnLine also reports step 10007 as failed when the cancel went out properly but the call
      // had already chosen its end. exitRes is non-zero then, and the text blames no command.
      if (exitRes != 0) return {Fmt("通信異常が発生しました。(%s)", kind) + Fmt(kEnd, step), 1};
      return {CommError("CANSEL送信失敗", line, kind, step), 1};
    case 10008: return {CommError("AT+FTH=3(Retry)送信失敗", line, kind, step), 1};
    case 10010:
      // trainRetry counts the retries already made: Mistraining gives up when it is 3, so the text
      // then shows 4, the attempt that failed last.
      return {Fmt("ミストレーニングが発生しました。%d [%s](%s)", trainRetry + 1, line.c_str(), kind) +
                  Fmt(kEnd, step), 1};
    case 10011:
      return {Fmt("FAXトレーニングが失敗しました。%d [%s](%s)", trainRetry + 1, line.c_str(), kind) +
                  Fmt(kEnd, step), 1};
    case 10012:
    case 10017:
    case 10019:
    case 10034: return {CommError("AT+FTH=3送信失敗", line, kind, step), 1};
    case 10013:
      // StartPageRecord sets the exit to 1 before a failure is reported for this step, so the
      // value tells a page file failure from a CFR that was not sent.
      if (exitRes != 0) {
        return {Fmt("ファイル異常が発生しました。(%d)[%s](%s)", failedStep, line.c_str(), kind) + Fmt(kEnd, step), 1};
      }
      return {CommError("CFR送信失敗", line, kind, step), 1};
    case 10014:
    case 10031: return {CommError("AT+FRM=146送信失敗", line, kind, step), 1};
    case 10015:
      return {Fmt("ファイル異常が発生しました。(%d)[%s](%s)", failedStep, line.c_str(), kind) + Fmt(kEnd, step), 1};
    case 10018:
    case 10035: return {CommError("MCF送信失敗", line, kind, step), 1};
    case 10021: return {CommError("AT送信失敗", line, kind, step), 3};
    case 10022: return {CommError("AT送信失敗", line, kind, step), 4};
    default: return {Fmt("通信異常が発生しました。(%s)", kind) + Fmt(kEnd, step), exitRes};
  }
}

// The text parts are converted to CP932 piece by piece so that remoteId can go in between
// unconverted; a conversion of the finished record would treat those raw bytes as UTF-8.
std::string FormatCommLog(const CommLogRecord& r) {
  const std::string now = LocalTime(r.now, "%Y/%m/%d %X");
  const std::string start = LocalTime(r.start, "%Y/%m/%d %X");
  std::string out = plat::Utf8ToCp932(Fmt("\r\n[通信ログ %s]  通信開始 %s-%03d\r\n  通信終了 %s-%03d\r\n  ファイル名= ",
                                           now.c_str(), start.c_str(), 0, now.c_str(), 0));
  out += plat::Utf8ToCp932(r.deliveredName);
  out += plat::Utf8ToCp932("\r\n  内容= ");
  out += plat::Utf8ToCp932(r.content);
  out += Fmt("\r\n  MPS= %d\r\n  TSI= -", r.pages);
  out += r.remoteId;  // the sender's bytes as they arrived
  // The rate shown is the low byte of dcsRate: 0x0149 is printed as 73.
  out += Fmt("-\r\n  %s= %d\r\n  %s= %d\r\n  HDLC= %d\r\n\r\n", plat::Utf8ToCp932("解像度").c_str(), r.pageParams,
                plat::Utf8ToCp932("通信速度").c_str(), r.dcsRate & 0xFF, r.receivedFrames);
  return out;
}

void CallEnd::ShowStatus(const std::string& text) {
  dlg_.st().g_lastErrorText.set(text);
  dlg_.SetControlText(1029, text);
}

void CallEnd::ShowProgress(const std::string& text, int page, int64_t bytes) {
  dlg_.st().g_lastErrorText.set(text);
  dlg_.SetProgressText(1029, text, page, bytes);
}

void CallEnd::TraceClosingFailure(int step, const std::string& message) {
  Trace("ST%d:受信確認済み 終了手続きの異常は受信結果に含めません:%s", step, message.c_str());
}

// The call kind is added to the base: 10010 stays 10010 for the public line and becomes 10011 for
// the local machine.
void CallEnd::HostResult(int64_t wParam, int64_t lParamBase) {
  links::HostStatus(dlg_, wParam, lParamBase + KindIndex(dlg_.st().g_callDirection));
}

std::string CallEnd::DeliveredName(const std::string& pageFilePath) const {
  const auto& st = dlg_.st();
  const auto& cfg = dlg_.cfg();
  convert::NameSettings names;
  names.recvDir = st.g_recvDir;
  names.sendDir = st.g_sendDir;
  names.recvFormat = cfg.recvFormatCopy.empty() ? cfg.recvFilenameFormat : cfg.recvFormatCopy;
  names.sendFormat = cfg.sendFormatCopy.empty() ? cfg.sendFilenameFormat : cfg.sendFormatCopy;
  names.recvTimeFirst = cfg.recvFilename;
  names.sendTimeFirst = cfg.sendFilename;
  return convert::DestinationPath(names, pageFilePath, [](const std::string& line) { Trace("%s", line.c_str()); });
}

void AppendCommLog(const std::string& dataDir, const CommLogRecord& r) {
  const std::string record = FormatCommLog(r);
  const std::string path = dataDir + "log" + plat::kPathSep + "LOG_" + LocalTime(r.now, "%Y_%m_%d") + ".txt";
  plat::File file;
  // Opened without truncation and positioned at the end, so the day's earlier records stay. The
  // chain stops at the first step that fails, so nothing is written at a wrong position.
  if (!file.Open(path, plat::kFileReadWrite | plat::kFileCreate | plat::kFileNoTruncate | plat::kFileNotShared) ||
      file.SeekToEnd() < 0 || !file.Write(record)) {
    if (file.LastError().cause == plat::kFileDiskFull) logging::NoteDataFolderFull();
    Trace("エラーログファイル:%s 書き込み失敗  理由:%s", path.c_str(), file.LastError().Text().c_str());
  }
  file.Close();
}

void CallEnd::WriteCommLog(const std::string& pageFilePath, const std::optional<std::string>& content,
                           std::optional<int> pages) {
  const auto& st = dlg_.st();
  CommLogRecord r;
  r.deliveredName = DeliveredName(pageFilePath);
  r.content = content ? *content : std::string(KindText(st.g_callDirection));
  r.pages = pages.value_or(s_.g_pagesReceived);
  r.remoteId = hdlc_.RemoteIdText();
  r.pageParams = s_.frame.pageParams;
  r.dcsRate = s_.frame.dcsRate;
  r.receivedFrames = s_.frame.receivedFrames;
  r.now = static_cast<std::time_t>(plat::WallClockMs() / 1000);
  r.start = s_.callStartTime;
  AppendCommLog(st.g_dataDir, r);
}

void CallEnd::WriteInterruptedCallLog(const std::string& pageFilePath, int pages, int pageParams) {
  CommLogRecord r;
  r.deliveredName = DeliveredName(pageFilePath);
  r.content = "プログラム終了により受信中断";
  r.pages = pages;
  r.remoteId = std::string(20, ' ');
  r.pageParams = pageParams;
  r.now = static_cast<std::time_t>(plat::WallClockMs() / 1000);
  // Stays in force when the file name has no 14-digit stamp or mktime cannot convert it: the
  // record then shows the same time for start and end.
  r.start = r.now;
  const std::string stamp = convert::ParsePageFileName(pageFilePath).time;
  std::tm tm{};
  if (stamp.size() == 14 && std::sscanf(stamp.c_str(), "%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec) == 6) {
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // The stamp does not say whether summer time applied; -1 lets mktime work it out. The 0 left
    // by tm{} would claim standard time and could put the start an hour off.
    tm.tm_isdst = -1;
    const std::time_t start = std::mktime(&tm);
    if (start != static_cast<std::time_t>(-1)) r.start = start;
  }
  AppendCommLog(dlg_.st().g_dataDir, r);
}

void CallEnd::HandleStepFailure(const std::string& line) {
  auto& st = dlg_.st();
  const int step = s_.g_failedStep;
  StepFailure f = FailureFor(step, line, KindText(st.g_callDirection), st.g_exitRes, s_.trainRetry, s_.g_failedStep);
  // Has to be tested before the next line overwrites the exit. The flag makes CallEnded run the
  // forced modem reset in place of the usual box command.
  if (step == 10007 && st.g_exitRes == 0) s_.cancelFailed = 1;
  st.g_exitRes = f.exitRes;
  if (s_.documentConfirmed) {
    TraceClosingFailure(step, f.message);
  } else {
    ShowStatus(f.message);
    WriteCommLog(st.pageFilePath, f.message);
  }
  switch (st.g_exitRes) {
    case 0: st.callStep = 0; break;
    case 1: st.callStep = 10009; break;
    case 2: st.callStep = 10021; break;
    case 3: st.callStep = 10022; break;
    case 4: st.callStep = 10023; break;
    default: break;
  }
  s_.g_failedStep = 0;
  // Lines arriving in the 100 ms before the tick are late answers to the old step; with this flag
  // set OnModemLine does not judge them by the new one.
  s_.commandDue = 1;
  dlg_.SetTimer(10001, 100);
}

}  // namespace fax
