// Port discovery and USB device events.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace core { class CORVADlg; }

namespace devices {

class Devices {
 public:
  explicit Devices(core::CORVADlg& dlg) : dlg_(dlg) {}
  void OnTimer(uint32_t id) {}
  void OnDeviceChange(plat::WPARAM wParam, plat::LPARAM lParam) {}

 private:
  core::CORVADlg& dlg_;
};

}  // namespace devices
