// The fax reception engine: modem initialisation, the T.30 receive steps, HDLC analysis, call end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fax/call_end.h"
#include "fax/call_steps.h"
#include "fax/fax_state.h"
#include "fax/hdlc.h"
#include "fax/modem_channel.h"
#include "fax/modem_init.h"
#include "fax/page_file.h"
#include "platform/window.h"

namespace core { class CORVADlg; }

namespace fax {

// A modem line as it is taken as a result: bytes outside printable ASCII as '?' (but the CR that ends an echo),
// at most kMaxModemLine bytes.
inline constexpr size_t kMaxModemLine = 64;
std::string CleanModemLine(const std::string& line);

class FaxEngine {
 public:
  explicit FaxEngine(core::CORVADlg& dlg);
  ~FaxEngine();

  // Timers 100, 101, 102, 110, 201, 202, 11111, 130-139, 1003, 9998, 9999, 10001, 10011.
  void OnTimer(uint32_t id);
  // Code 200: a result line, sorted by modemState.
  void OnModemLine(const std::string& line);
  // Code 201: an HDLC frame.
  void OnHdlcFrame(const std::string& frame);
  // Code 202: a page-data block is ready.
  void OnPageBuffer(int index);
  // The start-up modem and port initialisation (InitModem).
  void StartInitialisation();
  // The modem test (after a call whose last "AT" went unanswered; after a device removal while idle).
  void StartModemTest();
  // Main-window command 1045: the user's cancel.
  void OnCancelCommand();
  // Host WM_APP_COMMAND code 2: test mode with a fresh initialisation, postponed while a call runs.
  void RequestTestReinit(int testMode);
  // A call holds the line or the step machine runs.
  bool CallRunning() const;

  FaxState& state() { return s_; }
  ModemChannel& channel() { return channel_; }
  ModemInit& init() { return init_; }
  Hdlc& hdlc() { return hdlc_; }
  PageFile& pageFile() { return pageFile_; }
  CallSteps& steps() { return steps_; }
  CallEnd& callEnd() { return callEnd_; }

 private:
  core::CORVADlg& dlg_;
  FaxState s_;
  ModemChannel channel_;
  Hdlc hdlc_;
  PageFile pageFile_;
  CallEnd callEnd_;
  ModemInit init_;
  CallSteps steps_;
};

}  // namespace fax
