// The host application link: registered messages and the shared registry values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace core { class CORVADlg; }

namespace host {

class HostLink {
 public:
  explicit HostLink(core::CORVADlg& dlg) : dlg_(dlg) {}
  void RegisterMessages() {}
  // A registered host message; false when msg is none of them.
  bool OnHostMessage(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) { return false; }
  void OnTimer(uint32_t id) {}
  // WM_APP+0x16 from the conversion worker: relayed to the host as WM_USER_KESTRAM.
  void RelayFileName(plat::WPARAM code, plat::LPARAM lParam) {}

 private:
  core::CORVADlg& dlg_;
};

}  // namespace host
