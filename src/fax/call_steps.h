// The T.30 receive step machine (steps 10001-10024): the step tick, the modem line of each step, the page
// data, the guards (1003, 9999, 9998, 10011), the line release with the box (130-139) and the user's cancel.
#pragma once

#include <cstdint>
#include <string>

namespace core { class CORVADlg; }

namespace fax {

struct FaxState;
class ModemChannel;
class ModemInit;
class Hdlc;
class PageFile;
class CallEnd;

class CallSteps {
 public:
  CallSteps(core::CORVADlg& dlg, FaxState& s, ModemChannel& channel, ModemInit& init, Hdlc& hdlc, PageFile& page,
            CallEnd& end)
      : dlg_(dlg), s_(s), channel_(channel), init_(init), hdlc_(hdlc), page_(page), end_(end) {}

  void OnTimer(uint32_t id);
  // Result line while modemState is 0.
  void OnModemLine(const std::string& line);
  // Code 202.
  void OnPageBuffer(int index);
  void OnCancelCommand();

 private:
  void OnStepTick();
  void CancelTick();
  void CallRequestTick();
  void CallStart();
  void OnLine(const std::string& line);
  void Mistraining(const std::string& line);
  void Next(int step, uint32_t ms);
  void StopTick();
  // "ERROR" to a frame receive: true when "AT+FRH=3" went out again.
  bool RetryFrameReceive(const std::string& line);
  bool TrainingFailed();
  void Fail();
  void Send(const char* command);
  void Status(const std::string& text);
  void FileError(const char* traceFormat, const char* errorFormat);
  bool CreatePageFile();
  bool StartPageRecord();
  // Page data appended to the page file and the progress shown; a failed write marks the page (it is not
  // confirmed) and shows why.
  void StorePageData(const std::string& bytes);
  void PageEnd(int nextStep = 10016);
  void CloseFile();
  // Page end: the page judged by the cleaner, its acceptable lines kept for the delivery decision.
  void CheckPage(int64_t recordOffset, int64_t end);
  // MCF has answered MPS, EOM or EOP: the pages so far count as received.
  void ConfirmPages();
  // The call failed before its document was confirmed.
  bool CallFailed() const;
  // The pages the delivery keeps: after a failure (with "CHECK FAXERROR" on) the confirmed ones, else all.
  int PagesThatCount() const;
  bool AnyPageLegible(int pages) const;
  void CutBackToConfirmed(int pages);
  void DeleteUndelivered();
  void NothingDelivered();
  void DeliveryDecision();
  void StartDueConversion();
  void CallEnded(const std::string* line);
  void OnFrameGuard();
  void OnWatchdog();
  // The command the call waited on when the watchdog ended it, and what did not come.
  void TraceWatchdogReason();
  void OnForcedReset();
  void OnCloseGuard();
  void OnLineRelease(uint32_t id);
  void BlinkMessage(int code);
  const char* Kind() const;

  // "COPY QUALITY CHECK" (copy_quality_steps.cpp): the page judged, the answer to its post-message command, and
  // the copies kept while it is asked for again.
  bool CopyQualityOn() const;
  void JudgeCopy(int page, uint32_t lines, uint32_t bad, uint32_t run);
  int PageAnswer();
  void KeepIfBestCopy();
  bool TakeBestCopy();
  void PageRefused();

  // Error correction, phases C and D (ecm_steps.cpp): steps 10031 to 10035.
  bool EcmStep(int step) const { return step >= 10031 && step <= 10035; }
  void EcmTick(int step);
  void EcmLine(int step, const std::string& line);
  void EcmCallStart();
  void EcmData(const std::string& bytes);
  void EcmBlockTick();
  void EcmBlockLine(const std::string& line);
  void EcmCarrierWait();
  void EcmDataLine(const std::string& line);
  void EcmCommandTick();
  void EcmCommandLine(const std::string& line);
  void EcmAnswerConnectTick();
  void EcmAnswerConnectLine(const std::string& line);
  void EcmAnswerTick();
  void EcmAnswerLine(const std::string& line);
  void EcmCommand();
  void EcmPps();
  void EcmConfirm(int answer, int frames, int fcf2, int page, int block);
  void EcmWriteBlock(int frames);

  core::CORVADlg& dlg_;
  FaxState& s_;
  ModemChannel& channel_;
  ModemInit& init_;
  Hdlc& hdlc_;
  PageFile& page_;
  CallEnd& end_;
};

}  // namespace fax
