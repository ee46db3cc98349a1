// The adapter box protocol: commands to the box, its notifications, rings and answers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace core { class CORVADlg; }

namespace box {

class BoxProtocol {
 public:
  explicit BoxProtocol(core::CORVADlg& dlg) : dlg_(dlg) {}
  void SendBoxCommand(int kind, int parameter) {}
  void OnBoxText(const std::string& text) {}
  void OnBoxAck(int byte) {}
  void OnTimer(uint32_t id) {}

 private:
  core::CORVADlg& dlg_;
};

}  // namespace box
