// The shared engine state: the main dialog's fields and the process-wide values, under their documented names.
// Only the user-interface thread writes it, except the few values that cross threads: those are atomics (flags,
// counters, the open flags) or guarded (the page-data state in serial/, g_lastErrorText below).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "platform/window.h"

namespace core {

// A string shared between threads: read and written only through its guard.
class GuardedText {
 public:
  std::string get() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  void set(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

struct EngineState {
  // Process, windows and switches
  plat::HWND g_mainWnd = 0;
  std::atomic<plat::HWND> g_eventLogWnd{0};
  plat::HWND g_hostWnd = 0;
  int g_hostMode = 0;
  int g_hostTestTarget = 0;
  int g_boxAckForced = 0;
  int g_osBits = 0;
  int g_osKind = 0;
  int g_servicePack = 0;
  int g_keepLogDays = 15;  // age limit of event-log files
  int g_viewerMode = 0;
  std::string g_productVersion;
  std::string g_versionText;
  std::string g_dataDir;    // with trailing separator
  std::string g_appDir;     // without trailing separator
  std::string g_evtLogDir;  // without trailing separator
  std::string g_recvDir;    // with trailing separator
  std::string g_sendDir;
  std::string g_RegKey;
  std::string g_hostStatusText;
  GuardedText g_lastErrorText;
  uint32_t g_trayMessage = 0;
  std::atomic<int> g_eventFileLog{0};
  int running = 0;
  int eventLogShown = 1;
  int statusShown = 0;

  // Line, modem and box
  std::atomic<int> g_boxPortOpen{0};
  std::atomic<int> g_modemPortOpen{0};
  int g_monitoring = 0;
  int g_modemReady = 0;
  int g_initResult = 0;
  int g_modemRestarting = 0;
  int g_reinitPending = 0;
  int g_modemSearchCount = -1;
  int modemState = 0;
  int g_lineInUse = 0;
  int g_callDirection = -1;
  std::string callerString;
  int ringCount = 0;
  int ringConfirmed = 0;
  int lastBoxCommand = 0;
  int notifyHandshake = 0;
  int g_configPending = 0;
  int g_boxRequestCode = 0;
  plat::HWND settingsRequester = 0;
  int configOpen = 0;
  int exitRequested = 0;
  int g_hostRequest = -1;

  // Fax call and conversion
  int callStep = 0;
  int receiveIcon = 0;
  int g_exitRes = 0;
  int g_cancelRequested = 0;
  int forcedReset = 0;        // a forced line reset is restarting the modem: no host notice at the restart
  int forcedResetNotify = 0;  // its end notice is not sent either
  int16_t disconnectTicks = 0;  // ticks of the forced-reset timer 9998
  std::atomic<int> g_pageDataActive{0};
  std::atomic<int> g_trainingCheck{0};
  std::string pageFilePath;
  std::string g_pageFilePath;
  int converterBusy = 0;
  std::atomic<int> g_convRunning{0};

  // The one-second tick's memory
  int monitoringShown = 0;
  int lastHour = -1;
  int lastCheckMinute = -1;

  // The configuration record (loaded at start-up, saved after the settings dialog and at exit).
  config::ConfigRecord config;
  bool configLoaded = false;  // a failed load must not be saved over the files at exit
};

}  // namespace core
