// The fax reception engine: modem initialisation, the T.30 receive steps, HDLC analysis, call end.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace core { class CORVADlg; }

namespace fax {

class FaxEngine {
 public:
  explicit FaxEngine(core::CORVADlg& dlg) : dlg_(dlg) {}
  void OnTimer(uint32_t id) {}
  void OnModemLine(const std::string& line) {}
  void OnHdlcFrame(const std::string& frame) {}
  void OnPageBuffer(int index) {}
  // Starts the start-up modem and port initialisation sequence.
  void StartInitialisation() {}

 private:
  core::CORVADlg& dlg_;
};

}  // namespace fax
