// The event-log window (CEVENTLOG): trace lines, counts, hourly files.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace core { class CORVADlg; }

namespace logging {

class EventLog {
 public:
  explicit EventLog(core::CORVADlg& dlg) : dlg_(dlg) {}
  void Create() {}
  void Destroy() {}

 private:
  core::CORVADlg& dlg_;
};

}  // namespace logging
