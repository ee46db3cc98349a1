#include "devices/devices.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/setting_values.h"
#include "core/main_dialog.h"
#include "fax/fax_engine.h"
#include "fax/links.h"
#include "log/trace.h"
#include "platform/device_control.h"
#include "platform/device_events.h"
#include "platform/device_view.h"
#include "platform/loop.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/system.h"
#include "serial/ports.h"

namespace devices {

namespace {
constexpr const char* kToolName = "hwctl64";
}

std::string DeviceControlCommandLine(const std::string& appDir, const std::string& parameters, int enable) {
  const std::string program = "\"" + appDir + plat::kPathSep + kToolName + plat::kProgramSuffix + "\" ";
  // The rule looks at the parameters only: a "/m:" in the program's folder is no mode.
  std::string params = parameters;
  const size_t at = params.find("/m:");
  if (at == std::string::npos) return program + params;
  const char* digits = params.c_str() + at + 3;
  char* end = nullptr;
  const long n = std::strtol(digits, &end, 10);
  if (end == digits || (n != 0 && n != 1 && n != 10)) return program + params;
  const std::string from = "/m:" + std::to_string(n);
  if (const size_t p = params.find(from); p != std::string::npos) params.replace(p, from.size(), "/m:" + std::to_string(enable));
  return program + params;
}

int OsBitsFor(int processBits, std::optional<bool> underWow64, std::optional<int> nativeArchitecture) {
  if (processBits >= 64) return 3;
  if (!underWow64.value_or(false)) return 1;
  // An architecture that couldn't be read is an empty optional, equal to neither constant, and
  // gives 2. DeviceControl only asks whether the value is below 2, so 2 and 3 take the same path
  // there.
  return nativeArchitecture == plat::kArchAmd64 || nativeArchitecture == plat::kArchIa64 ? 3 : 2;
}

Devices::Devices(core::CORVADlg& dlg) : dlg_(dlg) {}
// Defined here because the header only forward-declares DeviceEventSource, and deleting it needs
// the full type.
Devices::~Devices() = default;

void Devices::StartEvents() {
  std::string why;
  events_ = plat::StartDeviceEvents(dlg_.hwnd(), &why);
  if (!why.empty()) Trace("---USB--- %s", why.c_str());
}

void Devices::StopEvents() { events_.reset(); }

int Devices::DetectOsBits() {
  const auto& st = dlg_.st();
  // The system is questioned only from g_osKind 1 with service pack 2 upwards. Kind 1 with service
  // pack 1, or a negative kind, gives 1 without asking.
  if (!((st.g_osKind == 1 && st.g_servicePack >= 2) || st.g_osKind >= 2)) {
    Trace("***ＯＳビット判定が実行できない環境のため３２ビットＯＳとする***");
    return 1;
  }
  return OsBitsFor(plat::kProcessBits, plat::ProcessUnderWow64(), plat::NativeProcessorArchitecture());
}

int Devices::DeviceControl(int enable) {
  const char* mode = dlg_.st().g_osBits < 2 ? "32" : "64";
  Trace("==*==*==*==*==DeviceControl Start[%s]==*==*==*==*==", mode);
  const bool setupApi = dlg_.st().g_osBits < 2 && plat::kUsbDeviceSetSwitches;
  const int rc = setupApi ? DeviceControlSetupApi(enable, mode) : DeviceControlTool(enable);
  if (rc != 0) return rc;
  Trace("==*==*==*==*==DeviceControl End[%s]==*==*==*==*==", mode);
  return 0;
}

int Devices::DeviceControlSetupApi(int enable, const char* mode) {
  std::unique_ptr<plat::UsbDeviceSet> set = plat::OpenUsbDeviceSet();
  if (!set) {
    Trace("==*==*==*==*==DeviceControl Failed2[%s]==*==*==*==*==", mode);
    return 1;
  }
  const std::string& wanted = dlg_.cfg().deviceId;
  int position = 0;
  std::string id;
  bool failed = false;
  while (set->Next(&position, &id, &failed)) {
    // The configured id is matched as a part of the device's id, so several devices can match and
    // each of them is switched.
    if (id.find(wanted) == std::string::npos) continue;
    Trace("***[%02d:%d:%s]***", position, 1, id.c_str());
    const bool ok = set->SetEnabled(enable != 0);
    Trace(ok ? "Device %s Success!" : "Device %s Failed!", enable != 0 ? "Enable" : "Disable");
  }
  // Next also returns false on an error, and this flag tells that from the end of the list. A
  // device that refused the switch is only traced above and doesn't change the result.
  if (failed) {
    Trace("==*==*==*==*==DeviceControl Failed1[%s]==*==*==*==*==", mode);
    return 1;
  }
  return 0;
}

int Devices::DeviceControlTool(int enable) {
  const std::string line = DeviceControlCommandLine(dlg_.st().g_appDir, dlg_.cfg().hwctl64, enable);
  std::vector<std::string> args = plat::SplitCommandLine(line);
  const std::string program = args.empty() ? std::string() : args.front();
  if (!args.empty()) args.erase(args.begin());
  // The result covers the start of the tool; its exit code isn't looked at here.
  const int err = plat::StartDetachedProcess(program, args);
  if (err != 0) {
    Trace("Process[hwctl64] ERROR [%d:%s]", err, line.c_str());
    Trace("***** DevConProc Error1 Exit *****");
    return 1;
  }
  Trace("Process[hwctl64] SUCCESS [%s]", line.c_str());
  return 0;
}

void Devices::OnDeviceChange(plat::WPARAM wParam, plat::LPARAM) {
  auto& st = dlg_.st();
  switch (wParam) {
    case plat::DBT_DEVNODES_CHANGED:
      Trace("---USB--- DEVNODES CHANGED");
      break;
    case plat::DBT_DEVICEARRIVAL:
      ++arrivalCount_;
      dlg_.SetTimer(300, 30000);
      Trace("---USB--- DEVICE ARRIVAL[%d]", arrivalCount_);
      // A box port closed because its device went (while a call kept the modem ready) waits for this too.
      if ((st.g_modemReady == 0 || boxLost_) && st.g_reinitPending == 0)
        dlg_.SetTimer(1110, static_cast<uint32_t>(
                                config::InUse(config::kFaxInitWaitTimeValues, dlg_.cfg().faxInitWaitTime)));
      break;
    case plat::DBT_DEVICEQUERYREMOVE:
      Trace("---USB--- DEVICE QUERYREMOVE");
      break;
    case plat::DBT_DEVICEQUERYREMOVEFAILED:
      Trace("---USB--- DEVICE QUERY REMOVE FAILED");
      break;
    case plat::DBT_DEVICEREMOVEPENDING:
      Trace("---USB--- DEVICE REMOVE PENDING");
      break;
    case plat::DBT_DEVICEREMOVECOMPLETE:
      // The system's notice covers a device whose reader failed just before; else a reader may fail just after.
      if (readerLosses_ > 0) {
        if (--readerLosses_ == 0) dlg_.KillTimer(1120);
      } else {
        ++systemRemovals_;
        lastSystemRemovalMs_ = dlg_.loop().NowMs();
      }
      RemovalComplete();
      break;
    case plat::DBT_DEVICETYPESPECIFIC:
      Trace("---USB--- DEVICE TYPE SPECIFIC");
      break;
    case plat::DBT_CUSTOMEVENT:
      Trace("---USB--- CUSTOM EVENT");
      break;
    default:
      Trace("---USB--- Other[%X]", static_cast<unsigned>(wParam));
      break;
  }
}

void Devices::RemovalComplete() {
  auto& st = dlg_.st();
  Trace("---USB--- DEVICE REMOVE COMPLETE");
  if (st.g_modemReady == 1 && st.callStep == 0) {
    dlg_.fax().StartModemTest();
    st.g_modemSearchCount = -1;
  } else {
    Trace("+++ USB RecvState:%d +++", st.callStep);
  }
}

void Devices::OnPortLost(int port, int err) {
  auto& st = dlg_.st();
  if (port == 0 && dlg_.ports().IsOpen(0)) {
    Trace("[%s]ポート異常:%d device gone (%s): port closed until it returns", serial::PortLabel(0), 1,
          std::strerror(err != 0 ? err : EIO));
    boxLost_ = true;
    st.g_reinitPending = 0;  // a restart under way has lost its box: the arrival starts the next
    dlg_.ports().ClosePort(0);
    fax::links::HostStatus(dlg_, 0, 0);
    if (st.g_lineInUse == 0 && st.callStep == 0) {
      // Not ready without the box; a call in progress goes on on the modem and keeps its fax.
      st.g_monitoring = 0;
      st.g_modemReady = 0;
      st.g_initResult = 1;
      const char* text = "Orvane の検索に失敗しました。\nOrvane の接続を確認してください。";
      st.g_lastErrorText.set(text);
      dlg_.SetControlText(1029, text);
    }
  }
  plat::InvalidateDeviceView();
  if (!plat::kReaderFailureMayBeTheOnlyRemoval) return;
  // One removal per device: a system notice just before covers this failure; else the failure is the removal,
  // unless the system's notice follows within the window.
  if (systemRemovals_ > 0 && dlg_.loop().NowMs() - lastSystemRemovalMs_ < kRemovalWindowMs) {
    --systemRemovals_;
    return;
  }
  systemRemovals_ = 0;
  ++readerLosses_;
  dlg_.SetTimer(1120, kRemovalWindowMs);
}

void Devices::FailedInitHandOver() {
  auto& st = dlg_.st();
  const bool refused = dlg_.ports().OpenRefused(0) || dlg_.ports().OpenRefused(1);
  if (dlg_.cfg().deviceCheck != 0 && refused) {
    Trace("DeviceControl not run: a port is in use or not allowed to this user, which switching the box cannot mend");
  } else if (dlg_.cfg().deviceCheck != 0) {
    DeviceControl(0);
    dlg_.SetTimer(400, 5000);
  }
  st.g_reinitPending = 0;
  if (st.g_modemSearchCount == -1) {
    dlg_.SetTimer(121, 1000);
  } else if (st.g_modemSearchCount == 0) {
    dlg_.SetTimer(121, 10000);
  }
}

void Devices::StartRecovery() {
  recoveryTicks_ = 0;
  dlg_.SetTimer(120, 10000);
}

void Devices::OnTimer(uint32_t id) {
  auto& st = dlg_.st();
  switch (id) {
    case 300:
      dlg_.KillTimer(300);
      arrivalCount_ = 0;
      Trace("---USB--- ARRIVAL Counter Clear");
      break;
    case 1110:
      dlg_.KillTimer(1110);
      if (boxLost_ && (st.g_lineInUse != 0 || st.callStep != 0)) {
        // The call keeps its fax: the restart waits until the line is free.
        dlg_.SetTimer(1110, 1000);
        break;
      }
      st.g_reinitPending = 1;
      boxLost_ = false;
      dlg_.fax().StartInitialisation();
      break;
    case 400:
      dlg_.KillTimer(400);
      DeviceControl(1);
      break;
    case 1120:
      // No notice of the system came for these failed devices: their failures are their removals.
      dlg_.KillTimer(1120);
      for (; readerLosses_ > 0; --readerLosses_) RemovalComplete();
      break;
    case 121:
      if (st.g_modemReady == 1) {
        st.g_modemSearchCount = -1;
        dlg_.KillTimer(121);
        Trace("モデム発見のためタイマー終了[DEVICE CHECK]");
        break;
      }
      ++st.g_modemSearchCount;
      Trace("DevChk Counter %d", st.g_modemSearchCount);
      if (st.g_modemSearchCount >= 8) {
        dlg_.KillTimer(121);
        Trace("モデム自動検索[DEVICE CHECK]");
        st.forcedReset = 1;
        dlg_.SetTimer(1110, 10);
      }
      break;
    case 120:
      if (st.configOpen != 0 || st.g_modemReady == 1) {
        Trace("モデム発見に付き検索終了 検索カウンター:%d", recoveryTicks_);
        recoveryTicks_ = 0;
        dlg_.KillTimer(120);
        break;
      }
      ++recoveryTicks_;
      if (recoveryTicks_ % 6 == 0) {
        Trace("モデム自動検索 検索カウンター:%d", recoveryTicks_);
        st.forcedReset = 1;
        dlg_.SetTimer(1110, 10);
      }
      break;
    default:
      break;
  }
}

}  // namespace devices
