// The conversion worker thread: page file to TIFF, delivery, file name to the host.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace core { class CORVADlg; }

namespace convert {

class ConversionWorker {
 public:
  explicit ConversionWorker(core::CORVADlg& dlg) : dlg_(dlg) {}
  void StartConversion() {}
  // WM_APP+0x14: 0 started, 99 finished.
  void OnWorkerMessage(plat::WPARAM code) {}

 private:
  core::CORVADlg& dlg_;
};

}  // namespace convert
