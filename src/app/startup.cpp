#include "app/startup.h"

#include "config/config_store.h"
#include "config/host_key.h"
#include "convert/mh_decoder.h"
#include "core/main_dialog.h"
#include "devices/devices.h"
#include "fax/fax_engine.h"
#include "host/host_link.h"
#include "box/box_protocol.h"
#include "convert/conversion_worker.h"
#include "log/event_log.h"
#include "log/maintenance.h"
#include "log/trace.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "serial/ports.h"
#include "ui/main_window.h"

#ifndef ORVA_PRODUCT_VERSION
#define ORVA_PRODUCT_VERSION ""
#endif

namespace app {

namespace p = plat;

namespace {

// The folder test is an attempt to enter it, so the current directory ends in the last folder that existed.
void EnterOrCreate(const std::string& path) {
  if (!p::SetCurrentDir(path)) p::CreateDirectories(path);
}

void ErrorBox(core::CORVADlg& dlg, const char* text) {
  plat::Ui().MessageBox(dlg.hwnd(), text, "Orvane", plat::MB_OK | plat::MB_ICONERROR);
}

}  // namespace

void Startup::MakeFolders() {
  auto& st = dlg_.st();
  const std::string appData = p::RoamingAppDataDir();
  st.g_dataDir = appData + p::kPathSep + config::DataFolderName(st.g_viewerMode) + p::kPathSep;
  EnterOrCreate(st.g_dataDir);
  for (const char* name : {"faxtmp", "faxtif", "log", "EvtLog", "faxerr"}) {
    const std::string path = st.g_dataDir + name;
    EnterOrCreate(path);
    if (std::string_view(name) == "EvtLog") st.g_evtLogDir = path;
  }
}

void Startup::ReadCommandLine() {
  auto& st = dlg_.st();
  st.g_hostMode = 0;
  st.g_hostTestTarget = 0;
  st.g_boxAckForced = 0;
  st.g_monitoring = 0;
  // Only the arguments are searched: executable paths hold "/b" (…/bin/…), "/r" and "/p" too often. The
  // leading blank keeps the "after the first character" rule harmless for a switch given first.
  const std::string text = " " + commandLine_;
  auto has = [&](const char* sw) {
    const std::size_t at = text.find(sw);
    return at != std::string::npos && at > 0;
  };
  if (has("/r")) st.g_hostMode = 1;
  if (has("/b")) st.g_hostTestTarget = 1;
  if (has("/p")) st.g_boxAckForced = 1;
}

bool Startup::OnInitDialog() {
  auto& st = dlg_.st();
  auto& u = plat::Ui();
  const plat::HWND h = dlg_.hwnd();

  // 1-4: the dialog itself and the version resource.
  dlg_.mainWindow().InitControls();
  st.g_productVersion = ORVA_PRODUCT_VERSION;

  // 5-8: switches of the event log, folders.
  st.g_eventFileLog = 0;
  st.g_mainWnd = h;
  st.g_appDir = p::ExecutableDir();
  st.g_viewerMode = static_cast<int>(p::GetPrivateProfileInt("SYSTEM", "MODE", 0, st.g_appDir + p::kPathSep + "Mode.ini"));
  MakeFolders();

  // 9: the event-log window, hidden at once.
  dlg_.eventLog().Create(h);
  dlg_.mainWindow().ToggleEventLog();
  // The registry store keeps lines of its files it cannot read; the trace says once that they are there.
  p::SetRegistryDiagnostic([](const std::string& text) { Trace("%s", text.c_str()); });

  // 10-13
  Trace("ORVA Start");
  Trace("Folder : %s", st.g_dataDir.c_str());
  logging::ReportOperatingSystem(st);
  logging::ReportVersion(st);
  st.g_osBits = dlg_.devices().DetectOsBits();
  dlg_.host().RegisterMessages();

  // 14
  ReadCommandLine();

  // 15: the page-data buffers.
  if (!dlg_.ports().AllocatePageBuffers()) {
    ErrorBox(dlg_, "ＦＡＸ受信用バッファの確保に失敗しました。(リトライ)\nOrvane を終了します。");
    OnCancel(false);
  }

  // 16: configuration.
  if (dlg_.configStore().Loadini() == 0) {
    u.ShowWindow(h, true);
    ErrorBox(dlg_, "設定情報の読み込みに失敗しました。\nOrvane を終了します。");
    dlg_.ports().FreePageBuffers();
    OnCancel(false);
  }

  // 17
  convert::BuildCodeTables();

  // 18: destination folders.
  if (st.g_hostMode == 0) {
    st.g_recvDir = st.g_dataDir + "faxtmp" + p::kPathSep;
    st.g_sendDir = st.g_recvDir;
  } else if (dlg_.host().ReadHostRegistry() == 0) {
    u.ShowWindow(h, true);
    ErrorBox(dlg_, "上位アプリケーションが確認できません。\nOrvane を終了します。");
    dlg_.ports().FreePageBuffers();
    OnCancel(false);
  }

  // 19
  Trace("Config Info");
  Trace("  FAX Recv Folder:%s", st.g_recvDir.c_str());
  Trace("  FAX Send Folder:%s", st.g_sendDir.c_str());
  Trace("  HWCTL64Param:%s", st.config.hwctl64.c_str());
  Trace("  DeviceID:%s", st.config.deviceId.c_str());

  // 20-21
  dlg_.mainWindow().AddTrayIcon();
  dlg_.SetControlText(ui::kCtlMsg1, st.g_hostStatusText);
  dlg_.SetControlText(ui::kCtlMsg2, st.g_recvDir);
  dlg_.SetControlText(ui::kCtlMsg3, st.g_sendDir);

  // 22: under "/r" the host starts the modem; alone, start it now.
  if (st.g_hostMode == 1) {
    dlg_.host().WriteOrvHwnd(h);
    dlg_.host().PostStart();
    // The host now listens: faxes an earlier run left in faxtmp are delivered and announced.
    dlg_.converter().RetryStrandedTiffs();
  } else {
    dlg_.converter().RetryStrandedTiffs();
    dlg_.fax().StartInitialisation();
  }

  // 23: size; shown explicitly (no framework shows it at the first idle moment). Under "/r" timer 20 hides it.
  if (st.g_hostMode == 1) {
    u.SetWindowSize(h, 304, 140, false);
    dlg_.SetTimer(20, 250);
  } else {
    u.SetWindowSize(h, 304, 210, true);
  }
  u.ShowWindow(h, true);

  // 24
  st.running = 1;
  dlg_.SetTimer(1000, 1000);
  return true;
}

bool Startup::CallRuns() const {
  const auto& st = dlg_.st();
  // The per-call initialisation holds the modem for a second before the line is taken.
  return st.callStep > 0 || st.g_lineInUse == 1 || st.ringConfirmed != 0;
}

void Startup::OnCancel(bool confirm) {
  auto& st = dlg_.st();
  auto refuse = [&] {
    if (st.g_hostMode == 0)
      plat::Ui().MessageBox(dlg_.hwnd(), "現在通信中のため終了することが出来ません。\n通信が終了してから再操作してください。",
                            "Orvane", plat::MB_OK | plat::MB_ICONINFORMATION);
  };
  if (CallRuns()) {
    refuse();
    return;
  }
  if (confirm && st.g_hostMode == 0) {
    if (plat::Ui().MessageBox(dlg_.hwnd(), "Orvane を終了します。\nよろしいですか？", "Orvane",
                              plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
      return;
    // The question runs a nested loop: a call may have begun while it was open.
    if (CallRuns()) {
      refuse();
      return;
    }
  }
  monitoringBeforeExit_ = st.g_monitoring;
  exitAccepted_ = true;
  dlg_.box().SendBoxCommand(0, 0);
  dlg_.SetTimer(999, 1000);
}

void Startup::OnSystemExit() {
  if (exitAccepted_) {
    Trace("Exit: already ending");
    return;
  }
  // A signal's sender hears nothing of a refusal (under the host nobody sees one either): the trace says it.
  if (CallRuns()) Trace("Exit: refused, a call is in progress");
  OnCancel(false);
}

void Startup::OnExitStep() {
  auto& st = dlg_.st();
  // A running conversion would be cut off under the worker: give it time to deliver its file.
  if ((st.converterBusy != 0 || st.g_convRunning != 0) && exitRetries_ < kMaxExitRetries) {
    ++exitRetries_;
    Trace("Exit: conversion running, waiting (%d)", exitRetries_);
    dlg_.SetTimer(999, 1000);
    return;
  }
  dlg_.KillTimer(999);
  // A call confirmed during the last second would lose its ports: refuse as the request itself would have, and
  // give the box its routing back.
  if (CallRuns()) {
    Trace("Exit: call running, exit refused");
    exitRetries_ = 0;
    st.exitRequested = 0;
    if (st.g_hostMode == 0) {
      plat::Ui().MessageBox(dlg_.hwnd(), "現在通信中のため終了することが出来ません。\n通信が終了してから再操作してください。",
                            "Orvane", plat::MB_OK | plat::MB_ICONINFORMATION);
    } else {
      dlg_.host().PostExitAnswer(1, 10);
    }
    if (monitoringBeforeExit_) dlg_.box().SendBoxCommand(1, 0);
    return;
  }
  st.running = 0;
  // After a failed load the record is half read: writing it would damage the files.
  if (st.configLoaded) dlg_.configStore().SaveConfig();
  dlg_.ports().ClosePort(0);
  dlg_.ports().ClosePort(1);
  dlg_.EndDialog(plat::IDCANCEL);
}

void Startup::OnDestroy() {
  dlg_.eventLog().Destroy();
  dlg_.ports().FreePageBuffers();
  dlg_.mainWindow().RemoveTrayIcon();
  // What the host reads after the exit, with or without "/r".
  dlg_.host().WriteOrvHwnd(0);
  dlg_.host().WritePstnNo("");
}

}  // namespace app
