// USB device events and device control: the reaction to device-change notices, disabling and re-enabling the
// box's USB device, the restart loops after a failed initialisation (timers 120, 121) and the delayed restart
// (timer 1110).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/window.h"

namespace core { class CORVADlg; }
namespace plat { class DeviceEventSource; }

namespace devices {

// The device-control tool's command line for the enable flag: "\"<folder>/hwctl64\" <parameters>" (with the
// system's separator, and ".exe" on Windows) with the "/m:" rule applied (a /m:0, /m:1 or /m:10 after the
// first character becomes "/m:<enable>"; any other number, or none, leaves the parameters as configured).
std::string DeviceControlCommandLine(const std::string& appDir, const std::string& parameters, int enable);

// The bitness of the system from what it says of this process: a 64-bit program answers 3 at once (it runs only
// on 64-bit Windows and never under WOW64); a 32-bit one not under WOW64 (or unable to tell) answers 1; under
// WOW64, 3 when the native processor is AMD64 or IA64, else 2.
int OsBitsFor(int processBits, std::optional<bool> underWow64, std::optional<int> nativeArchitecture);

class Devices {
 public:
  explicit Devices(core::CORVADlg& dlg);
  ~Devices();

  // Starts the device-change notices for the main dialog (after its window exists); stops them again.
  void StartEvents();
  void StopEvents();

  void OnTimer(uint32_t id);
  void OnDeviceChange(plat::WPARAM wParam, plat::LPARAM lParam);
  // The device of an open port is gone (WM_APP_PORT_LOST): the box's port is closed until its device
  // returns, whose arrival runs the initialisation again.
  void OnPortLost(int port, int err);
  // 1 32-bit system, 2 32-bit process under WOW64, 3 64-bit system.
  int DetectOsBits();
  // 0 when the operation ran to its end, 1 on failure.
  int DeviceControl(int enable);
  // Called by the start-up initialisation when it ends in state 10 or 11.
  void FailedInitHandOver();
  // Recovery timer 120 (10 s) with its counter cleared, after a modem error with no requester waiting.
  void StartRecovery();

 private:
  int DeviceControlSetupApi(int enable, const char* mode);
  int DeviceControlTool(int enable);

  core::CORVADlg& dlg_;
  int16_t recoveryTicks_ = 0;
  int arrivalCount_ = 0;
  bool boxLost_ = false;  // the box's port was closed when its device went; cleared by the restart
  // A port whose reader failed and the system's removal notice are one removal when they come within this.
  static constexpr uint32_t kRemovalWindowMs = 1500;
  void RemovalComplete();
  int readerLosses_ = 0;    // failed readers waiting (timer 1120) for the system's notice
  int systemRemovals_ = 0;  // system notices not yet matched by a failed reader
  uint64_t lastSystemRemovalMs_ = 0;
  std::unique_ptr<plat::DeviceEventSource> events_;
};

}  // namespace devices
