// Modem preparation: the start-up initialisation (timers 100-102) with the box recognition, the per-call
// initialisation (201, 202), the modem test (110) and the test-mode re-initialisation (11111).
#pragma once

#include <cstdint>
#include <string>

namespace core { class CORVADlg; }

namespace fax {

struct FaxState;
class ModemChannel;

class ModemInit {
 public:
  ModemInit(core::CORVADlg& dlg, FaxState& s, ModemChannel& channel) : dlg_(dlg), s_(s), channel_(channel) {}

  void InitModem();
  void OnTimer(uint32_t id);
  // Result line while modemState is 1..7.
  void OnInitLine(const std::string& line);
  // Result line while modemState is 10.
  void OnTestLine(const std::string& line);
  void StartModemTest();
  void RequestTestReinit(int testMode);

 private:
  void OnPortsTimer();       // 100
  void OnStepTimer();        // 101
  void OnCallStepTimer();    // 201
  void OnResultTimeout(bool perCall);  // 102, 202
  void OnTestTimeout();      // 110
  void OnTestModeTick();     // 11111
  // Sends the command of states 1..7; false for other states.
  bool SendInitCommand(int state, uint32_t resultTimer);
  void Ready();
  void BoxRecognition();
  void ErrorState(int state);
  void ErrorTail(int state);
  void ReleaseAfterFailure();
  void PerCallReady();
  void PerCallError();
  void AnswerRequester();
  bool CallRunning() const;

  core::CORVADlg& dlg_;
  FaxState& s_;
  ModemChannel& channel_;
};

}  // namespace fax
