// Loads and saves Config.ini and portset.dat into the configuration record.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace core { class CORVADlg; }

namespace config {

class ConfigStore {
 public:
  explicit ConfigStore(core::CORVADlg& dlg) : dlg_(dlg) {}
  int Loadini() { return 1; }
  void SaveConfig() {}

 private:
  core::CORVADlg& dlg_;
};

}  // namespace config
