#include "log/event_log.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "core/main_dialog.h"
#include "core/messages.h"
#include "log/error_csv.h"
#include "log/trace.h"
#include "platform/codec.h"
#include "platform/loop.h"
#include "platform/ui.h"
#include "platform/system.h"
#include "platform/folders.h"
#include "ui/main_window.h"

namespace logging {

namespace p = plat;

namespace {

bool LocalNow(std::tm* tm) {
  const std::time_t now = static_cast<std::time_t>(plat::WallClockMs() / 1000);
  return plat::LocalTime(now, tm);
}

// Keeps a trace line on one line of the file: "a\r\nb" becomes "a[CRLF]b". A lone CR or LF passes
// through unchanged.
std::string ReplaceCrLf(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      out += "[CRLF]";
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::atomic<bool> g_dataFolderFull{false};

void NoteDataFolderFull() { g_dataFolderFull.store(true); }

EventLog::EventLog(core::CORVADlg& dlg) : dlg_(dlg) {}

EventLog::~EventLog() { Destroy(); }

void EventLog::Create(plat::HWND owner) {
  if (created_) return;
  ownerWnd_ = owner;
  g_dataFolderFull.store(false);  // a note of an earlier run in this process
  plat::CreateWindowFor(this, dlg_.loop(), "EventLog");
  created_ = true;
  auto& ui = plat::Ui();
  ui.CreateDialog(hwnd(), 136);
  ui.SetTitle(hwnd(), "EventLog");
  // The dialog shows itself at the end of its initialisation; the owner hides it right afterwards.
  ui.ShowWindow(hwnd(), true);
  initialised_ = 1;
  dlg_.st().g_eventLogWnd.store(hwnd());
  SetTraceWindow(hwnd());
}

void EventLog::Destroy() {
  if (!created_) return;
  // Late lines from other threads find no window and are dropped by the trace function itself.
  if (TraceWindow() == hwnd()) SetTraceWindow(0);
  dlg_.st().g_eventLogWnd.store(0);
  // Lines still queued (the exit step's own: the port closes, a failed save) belong in the list and the file:
  // the window goes first, and each line it still had is handled as it is handed back.
  const plat::HWND h = hwnd();
  draining_ = true;
  plat::DestroyWindow(h);
  draining_ = false;
  // Runs after the drain, since the lines handed back there can still add to pending or even open
  // the file.
  if (dlg_.st().g_eventFileLog != 0) {
    if (!channel_.pending.empty()) {
      if (channel_.file.SeekToEnd() < 0 || !channel_.file.Write(channel_.pending)) WriteFailure("EventLogWrite3");
      channel_.pending.clear();
      channel_.pendingLines = 0;
    }
    channel_.file.Close();
    channel_.isOpen = 0;
  }
  created_ = false;
  plat::Ui().DestroyDialog(h);
}

void EventLog::RequestHide() {
  if (ownerWnd_ != 0) plat::SendMessage(ownerWnd_, core::WM_APP_EVENTLOG, 99, 0);
}

plat::LRESULT EventLog::WindowProc(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (msg == core::WM_APP_EVENTLOG && wParam == 1) {
    auto line = core::TakePayload(lParam);
    OnTraceLine(line->bytes);
    return 0;
  }
  // Enter, Escape and the title bar's close ask the owner to hide the window; it is never destroyed here.
  if (msg == plat::WM_CLOSE || (msg == plat::WM_SYSCOMMAND && wParam == plat::SC_CLOSE) ||
      (msg == plat::WM_COMMAND && (wParam == plat::IDOK || wParam == plat::IDCANCEL))) {
    RequestHide();
    return 0;
  }
  return 0;
}

void EventLog::DiscardMessage(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (msg != core::WM_APP_EVENTLOG || wParam != 1) return;
  // The payload is taken before draining_ is tested, so the line is claimed even when it is then
  // dropped.
  auto line = core::TakePayload(lParam);
  if (draining_) OnTraceLine(line->bytes);
}

void EventLog::OnTraceLine(const std::string& line) {
  auto& ui = plat::Ui();
  const plat::HWND h = hwnd();
  ui.ListAddString(h, kListId, line);
  if (copy_) copy_->Write(line, plat::WallClockMs());
  int n = ui.ListCount(h, kListId) - 1;

  auto showCounts = [&] {
    char title[64];
    std::snprintf(title, sizeof title, "Event Log [Error:%d,Unusual:%d]", errorCount_, unusualCount_);
    ui.SetTitle(h, title);
  };
  if (line.find("Unusual") != std::string::npos) {
    ++unusualCount_;
    showCounts();
  }
  if (line.find("Error") != std::string::npos) {
    ++errorCount_;
    showCounts();
  }
  if (g_dataFolderFull.exchange(false)) SayDataFolderFull();

  if (dlg_.st().g_eventFileLog != 0) FilePart(line);

  if (n > kMaxIndex) {
    for (int k = n - kMaxIndex; k > 0; --k) ui.ListDeleteString(h, kListId, 0);
    n = kMaxIndex;
  }
  // The selection follows new lines only while it is on one of the last lines.
  if (ui.ListGetSelection(h, kListId) > n - 5) ui.ListSetSelection(h, kListId, n);
}

std::string EventLog::CurrentFileName() const {
  std::tm tm {};
  char stamp[32] = "";
  if (LocalNow(&tm)) std::strftime(stamp, sizeof stamp, "%Y%m%d_%H", &tm);
  std::string name = dlg_.st().g_evtLogDir + plat::kPathSep + stamp;
  if (channel_.sequence > 0) name.append("_").append(std::to_string(channel_.sequence));
  return name + ".txt";
}

void EventLog::FilePart(const std::string& line) {
  std::tm tm {};
  const int hour = LocalNow(&tm) ? tm.tm_hour : -1;
  // Checked before the line is queued, so lines already pending go to the old hour's file and this
  // one starts the new file. The first line also comes through here, with nothing open to flush.
  if (hour != lastLogHour_) {
    lastLogHour_ = hour;
    RollOver();
  }
  // When the open fails, the line is missing from the file only, as the list already has it. The
  // next line tries the open again.
  if (!channel_.isOpen && !OpenFile()) return;

  channel_.pending += p::Utf8ToCp932(ReplaceCrLf(line));
  channel_.pending += "\r\n";
  ++channel_.pendingLines;

  if (channel_.pendingLines > kBatchLines) {
    const int64_t before = channel_.file.Length();
    const int64_t size = static_cast<int64_t>(channel_.pending.size());
    if (channel_.file.SeekToEnd() < 0 || !channel_.file.Write(channel_.pending)) WriteFailure("EventLogWrite3");
    // The length was taken before the write, so adding the batch gives the new size: 1048000 +
    // 1000 exceeds 1048576, and the next line opens a file with the next number. A length that
    // could not be read counts as 0.
    if ((before < 0 ? 0 : before) + size > kRotateBytes) {
      ++channel_.sequence;
      channel_.file.Close();
      channel_.isOpen = 0;
    }
    // Cleared even after a failed write: the batch is given up, so pending cannot grow while the
    // disk refuses it.
    channel_.pending.clear();
    channel_.pendingLines = 0;
  }
}

void EventLog::RollOver() {
  channel_.sequence = 0;
  if (channel_.isOpen) {
    if (channel_.file.SeekToEnd() < 0 || !channel_.file.Write(channel_.pending)) WriteFailure("EventLogWrite1");
    channel_.file.Close();
    channel_.pending.clear();
    channel_.pendingLines = 0;
  }
  channel_.isOpen = 0;
}

bool EventLog::OpenFile() {
  const std::string name = CurrentFileName();
  if (channel_.file.Open(name, p::kFileReadWrite | p::kFileCreate | p::kFileNoTruncate | p::kFileNotShared)) {
    channel_.isOpen = 1;
    channel_.fileError = {};
    return true;
  }
  channel_.fileError = channel_.file.LastError();
  char text[600];
  std::snprintf(text, sizeof text, "EvwntLog File[%d] Open Error %d:%s", 1, channel_.fileError.cause,
                channel_.fileError.Text().c_str());
  RecordFailure(channel_.fileError, text, "EventLogWrite2");
  return false;
}

void EventLog::WriteFailure(const char* location) {
  const auto& err = channel_.file.LastError();
  char text[600];
  std::snprintf(text, sizeof text, "EvwntLog File[%d] Write Error %d:%s", 1, err.cause, err.Text().c_str());
  RecordFailure(err, text, location);
}

void EventLog::RecordFailure(const plat::FileError& failure, const char* text, const char* location) {
  plat::FileError csvFailure;
  if (WriteErrorCsv(dlg_.st().g_dataDir, text, location, &csvFailure)) return;
  // The error CSV is the last record of failures: when the data folder's disk is full nothing would say that
  // failures go unrecorded, so it is said once, where a person can see it.
  if (failure.cause == plat::kFileDiskFull || csvFailure.cause == plat::kFileDiskFull) SayDataFolderFull();
}

void EventLog::SayDataFolderFull() {
  if (toldFull_) return;
  toldFull_ = true;
  std::fprintf(stderr, "orva: the disk of %s is full: failures are no longer recorded in its logs\n",
               dlg_.st().g_dataDir.c_str());
  dlg_.SetControlText(ui::kCtlStatus, kDiskFullStatus);
}

}  // namespace logging
