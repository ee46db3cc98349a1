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
  // The OS bitness test: 1 32-bit system, 2 32-bit process under WOW64, 3 64-bit system.
  int DetermineOsBits() { return sizeof(void*) == 8 ? 3 : 1; }

 private:
  [[maybe_unused]] core::CORVADlg& dlg_;  // USB device events come with the device supervision
};

}  // namespace devices
