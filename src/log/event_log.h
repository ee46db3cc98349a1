// The event-log window (CEVENTLOG): the list of recent trace lines, the Error/Unusual counts in its title, and,
// while file logging is on, the hourly files under g_evtLogDir, written in batches and rotated past 1 MiB.
// Everything here runs on the user-interface thread, when a posted trace line arrives.
#pragma once

#include <cstdint>
#include <string>

#include "log/trace_out.h"
#include "platform/file.h"
#include "platform/window.h"

namespace core { class CORVADlg; }

namespace logging {

// The event-log file channel.
struct LogChannel {
  plat::File file;
  plat::FileError fileError;
  int isOpen = 0;
  int sequence = 0;     // rotation number of the current file; 0: no number in the name
  std::string pending;  // CP932 lines, each ending in CR LF
  int pendingLines = 0;
};

// A writer of the data folder whose write failed on a full disk says so here, from any thread; the event log
// tells the user once, with the next line it handles (see RecordFailure).
void NoteDataFolderFull();

class EventLog : public plat::Window {
 public:
  static constexpr int kListId = 1000;
  static constexpr int kMaxIndex = 300;          // the list keeps indexes 0..300
  static constexpr int kBatchLines = 25;          // written with the line after the 25th
  static constexpr int64_t kRotateBytes = 1048576;
  // The status text once neither log file can be written on a full disk.
  static constexpr const char* kDiskFullStatus = "データフォルダのディスクがいっぱいです。\r\n障害を記録できません。";

  explicit EventLog(core::CORVADlg& dlg);
  ~EventLog() override;

  // Creates the window (template 136) hidden, with the main dialog as its owner, and makes it the
  // target of trace lines.
  void Create(plat::HWND owner);
  // Close-out: stops taking trace lines, flushes and closes the file, destroys the window.
  void Destroy();
  bool Exists() const { return hwnd() != 0 && created_; }
  plat::HWND Hwnd() const { return created_ ? hwnd() : 0; }

  // Enter, Escape or the close box: asks the owner to hide the window (code 99).
  void RequestHide();

  int errorCount() const { return errorCount_; }
  int unusualCount() const { return unusualCount_; }
  const LogChannel& channel() const { return channel_; }
  // Path of the file for the current hour and sequence.
  std::string CurrentFileName() const;

  // A copy of each handled line goes here too (--trace); null: none.
  void SetCopy(TraceOut* out) { copy_ = out; }

  // One trace line (WM_APP+0x10 code 1).
  void OnTraceLine(const std::string& line);

  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void DiscardMessage(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

 private:
  void FilePart(const std::string& line);
  void RollOver();
  bool OpenFile();
  void WriteFailure(const char* location);
  // A failure of the event-log file goes to the error CSV; if that cannot take it either on a full disk, the
  // user is told once (standard error and the status text), as for a note of NoteDataFolderFull.
  void RecordFailure(const plat::FileError& failure, const char* text, const char* location);
  void SayDataFolderFull();

  core::CORVADlg& dlg_;
  bool created_ = false;
  bool draining_ = false;
  TraceOut* copy_ = nullptr;  // the close-out hands back queued lines to be handled
  plat::HWND ownerWnd_ = 0;
  int initialised_ = 0;
  int errorCount_ = 0;
  int unusualCount_ = 0;
  int lastLogHour_ = -1;
  bool toldFull_ = false;
  LogChannel channel_;
};

}  // namespace logging
