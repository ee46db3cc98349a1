// Loads and saves Config.ini and portset.dat into the configuration record (all in g_dataDir).
#pragma once

#include <cstdint>
#include <string>

#include "config/host_key.h"
#include "platform/window.h"

namespace core { class CORVADlg; }

namespace config {

// The 85-byte portset record used when "portset.dat" cannot be opened.
void DefaultPortset(uint8_t* record85);

class ConfigStore {
 public:
  explicit ConfigStore(core::CORVADlg& dlg) : dlg_(dlg) {}
  // 1 on success; 0 after a read error of portset.dat (the start-up then ends the program).
  int Loadini();
  void SaveConfig();

  std::string IniPath() const;
  std::string PortsetPath() const;

 private:
  core::CORVADlg& dlg_;
};

}  // namespace config
