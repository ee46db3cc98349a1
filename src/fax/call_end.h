// Failure handling of the call steps, the host result codes and the daily communication log.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace core { class CORVADlg; }

namespace fax {

struct FaxState;
class Hdlc;

// "外線FAX受信" for a public-line call (g_callDirection 1), "ローカルFAX送信" for the local fax machine (0).
const char* KindText(int callDirection);
// k of the host result codes: 0 public line, 1 local.
inline int KindIndex(int callDirection) { return callDirection == 0 ? 1 : 0; }

// The failure text of a step and the exit it selects; exitRes is the value before the failure.
struct StepFailure {
  std::string message;
  int exitRes;
};
StepFailure FailureFor(int step, const std::string& line, const char* kind, int exitRes, int trainRetry,
                       int failedStep);

// One record of the communication log, as CP932 bytes.
struct CommLogRecord {
  std::string deliveredName;  // UTF-8
  std::string content;        // UTF-8
  int pages = 0;
  std::string remoteId;  // raw bytes of the TSI
  int pageParams = 0;
  int dcsRate = 0;
  int receivedFrames = 0;
  std::time_t now = 0;
  std::time_t start = 0;
};
std::string FormatCommLog(const CommLogRecord& record);
// Appends the record to the day's file "<dataDir>log/LOG_<date>.txt" (the date of record.now); a file that
// cannot be written is traced and the record lost.
void AppendCommLog(const std::string& dataDir, const CommLogRecord& record);

class CallEnd {
 public:
  CallEnd(core::CORVADlg& dlg, FaxState& s, Hdlc& hdlc) : dlg_(dlg), s_(s), hdlc_(hdlc) {}

  void HandleStepFailure(const std::string& line);
  // Appends one record; content absent = the call kind, pages absent = the pages received.
  void WriteCommLog(const std::string& pageFilePath, const std::optional<std::string>& content,
                    std::optional<int> pages = std::nullopt);
  // The record of a call whose process ended during it, from what its page file tells: the pages kept and the
  // last one's parameter value; the start time from the file's name, no sender identification or rate.
  void WriteInterruptedCallLog(const std::string& pageFilePath, int pages, int pageParams);
  // The name the page file's TIFF gets in the host's folder.
  std::string DeliveredName(const std::string& pageFilePath) const;
  void ShowStatus(const std::string& text);
  // The same for a status text that shows the size received so far of page `page`.
  void ShowProgress(const std::string& text, int page, int64_t bytes);
  void HostResult(int64_t wParam, int64_t lParamBase);
  // A failure after the document was confirmed: traced only, the call still ends as received.
  void TraceClosingFailure(int step, const std::string& message);

 private:
  core::CORVADlg& dlg_;
  FaxState& s_;
  Hdlc& hdlc_;
};

}  // namespace fax
