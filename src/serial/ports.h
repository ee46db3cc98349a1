// The two serial port channels (0 box, 1 modem), their reader threads and receive framing.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>

#include "platform/window.h"

namespace core { class CORVADlg; }

namespace serial {

class Ports {
 public:
  explicit Ports(core::CORVADlg& dlg) : dlg_(dlg) {}
  bool OpenPort(int port) { return false; }
  void ClosePort(int port) {}
  bool WritePort(const void* data, size_t length, int port) { return false; }

 private:
  core::CORVADlg& dlg_;
};

}  // namespace serial
