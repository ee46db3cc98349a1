#include "core/main_dialog.h"

#include <ctime>

#include "app/startup.h"
#include "box/box_protocol.h"
#include "config/config_store.h"
#include "convert/conversion_worker.h"
#include "core/messages.h"
#include "devices/devices.h"
#include "fax/fax_engine.h"
#include "host/host_link.h"
#include "log/event_log.h"
#include "log/maintenance.h"
#include "log/trace.h"
#include "platform/ui.h"
#include "serial/ports.h"
#include "ui/main_window.h"
#include "platform/system.h"

namespace core {

// Runs before a window exists, so a subsystem's constructor may keep the reference but can't use
// the window or a subsystem further down the list. st_ is declared ahead of the subsystems: it is
// ready when they are built and outlives them on destruction.
CORVADlg::CORVADlg(plat::MessageLoop& loop)
    : loop_(loop),
      startup_(std::make_unique<app::Startup>(*this)),
      eventLog_(std::make_unique<logging::EventLog>(*this)),
      configStore_(std::make_unique<config::ConfigStore>(*this)),
      mainWindow_(std::make_unique<ui::MainWindow>(*this)),
      host_(std::make_unique<host::HostLink>(*this)),
      ports_(std::make_unique<serial::Ports>(*this)),
      devices_(std::make_unique<devices::Devices>(*this)),
      box_(std::make_unique<box::BoxProtocol>(*this)),
      fax_(std::make_unique<fax::FaxEngine>(*this)),
      converter_(std::make_unique<convert::ConversionWorker>(*this)) {}

// In the destructor's body the members are still alive, so the tear-down can use the subsystems if
// nobody called Destroy before.
CORVADlg::~CORVADlg() { Destroy(); }

bool CORVADlg::Create() {
  // The window comes first because the dialog call below needs its handle.
  plat::CreateWindowFor(this, loop_, "Orvane", true);
  plat::Ui().CreateDialog(hwnd(), 102);
  return startup_->OnInitDialog();
}

// Goes back into the message loop if it returns before ended_ is set, so EndDialog is the way out.
// The result passed to EndDialog goes to the loop; this method returns 0 whatever it was.
int CORVADlg::Run() {
  while (!ended_) loop_.Run();
  return 0;
}

void CORVADlg::EndDialog(int result) {
  if (ended_) return;
  // Raised before Quit, so Run finds it set when the loop returns. A second call is ignored and
  // the first result stands.
  ended_ = true;
  loop_.Quit(result);
}

void CORVADlg::Destroy() {
  // Without a window there is nothing to tear down. The flag is set before the work starts, so a
  // nested or later call, such as the destructor's, returns here.
  if (destroyed_ || hwnd() == 0) return;
  destroyed_ = true;
  // Start-up's clean-up runs while the window and its controls still exist; the window itself goes
  // last.
  startup_->OnDestroy();
  plat::Ui().DestroyDialog(hwnd());
  plat::DestroyWindow(hwnd());
}

void CORVADlg::DiscardMessage(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  // These three codes carry a Payload that the message owns; the temporary from TakePayload frees
  // it at once. The other receive codes carry a plain number in lParam and must not be treated as
  // a pointer. A new payload code needs an entry here as well as in OnPrivateReceive.
  if (msg == WM_APP_RECEIVE && (wParam == kRecvBoxText || wParam == kRecvModemLine || wParam == kRecvHdlcFrame)) {
    TakePayload(lParam);
  }
}

plat::LRESULT CORVADlg::WindowProc(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_TIMER:
      OnTimer(static_cast<uint32_t>(wParam));
      return 0;
    case plat::WM_COMMAND:  // buttons and tray-menu commands
      mainWindow_->OnCommand(wParam);
      return 0;
    case plat::WM_SYSCOMMAND:
      mainWindow_->OnSysCommand(wParam);
      return 0;
    case plat::WM_DEVICECHANGE:
      devices_->OnDeviceChange(wParam, lParam);
      return 0;
    case WM_APP_EVENTLOG:
      if (wParam == 99) mainWindow_->ToggleEventLog();
      return 0;
    case WM_APP_RECEIVE:
      OnPrivateReceive(wParam, lParam);
      return 0;
    case WM_APP_SETTINGS:
      mainWindow_->OnSettingsMessage(wParam, lParam);
      return 0;
    case WM_APP_CONVERT:
      converter_->OnWorkerMessage(wParam);
      return 0;
    case WM_APP_BLINK:
      mainWindow_->OnBlink(wParam);
      return 0;
    case WM_APP_FILENAME:
      host_->RelayFileName(wParam, lParam);
      return 0;
    case WM_APP_PORT_LOST:
      devices_->OnPortLost(static_cast<int>(wParam), static_cast<int>(lParam));
      return 0;
    default:
      if (msg == st_.g_trayMessage && msg != 0) {
        mainWindow_->OnTrayNotify(lParam);
        return 0;
      }
      // The registered host messages; anything else gets the default processing, which does nothing.
      host_->OnHostMessage(msg, wParam, lParam);
      return 0;
  }
}

void CORVADlg::OnPrivateReceive(plat::WPARAM code, plat::LPARAM lParam) {
  switch (code) {
    case kRecvBoxText:
      // The payload lives until the end of this statement, so the handler may read the bytes but
      // must not keep a reference to them.
      box_->OnBoxText(TakePayload(lParam)->bytes);
      break;
    case kRecvBoxAck:
      box_->OnBoxAck(static_cast<int>(lParam));
      break;
    case kRecvModemLine:
      fax_->OnModemLine(TakePayload(lParam)->bytes);
      break;
    case kRecvHdlcFrame:
      fax_->OnHdlcFrame(TakePayload(lParam)->bytes);
      break;
    case kRecvPageBuffer:
      fax_->OnPageBuffer(static_cast<int>(lParam));
      break;
    default:
      break;  // unknown codes do nothing
  }
}

void CORVADlg::OnTimer(uint32_t id) {
  switch (id) {
    case 20:  // status window hide
    case 21:  // status window show
    case 60:  // tray state 6 count-down
    case 61:  // tray menu after the double-click time
    case 70:  // line-activity blink
      mainWindow_->OnTimer(id);
      break;
    case 30:  // host settings request: routing command to the box
    case 31:  // host settings request: open the settings dialog
    case 40:  // host exit request
      host_->OnTimer(id);
      break;
    case 100:  // modem and box initialisation steps, time-outs and retries
    case 101:
    case 102:
    case 110:
    case 201:
    case 202:
    case 11111:
    case 130:  // line release: no acknowledgement from the box
    case 131:
    case 132:  // line release acknowledged: hang-up commands, then the forced reset
    case 133:
    case 134:
    case 135:
    case 136:
    case 137:
    case 138:
    case 139:
    case 1003:  // HDLC frame guard
    case 9998:  // forced reset
    case 9999:  // watchdog
    case 10001:  // call step clock
    case 10011:  // disconnect supervision
    case 10031:  // error correction: waiting for a block's carrier
      fax_->OnTimer(id);
      break;
    case 120:  // USB device supervision
    case 121:
    case 300:
    case 400:
    case 1110:
    case 1120:
      devices_->OnTimer(id);
      break;
    case 160:   // routing re-synchronisation
    case 1001:  // ring counter reset
      box_->OnTimer(id);
      break;
    case 999:  // the exit step; returns at once
      startup_->OnExitStep();
      return;
    case 1000:
      OnSecondTick();
      break;
    default:
      break;
  }
}

void CORVADlg::OnSecondTick() {
  // monitoringShown holds what the window last showed, so the display is touched only when the
  // flag has changed.
  if (st_.g_monitoring != st_.monitoringShown) {
    st_.monitoringShown = st_.g_monitoring;
    mainWindow_->ShowMonitoring(st_.monitoringShown);
  }
  const std::time_t now = static_cast<std::time_t>(plat::WallClockMs() / 1000);
  std::tm tm {};
  if (!plat::LocalTime(now, &tm)) return;
  // Comparing with the last hour seen, instead of testing for minute 0, still catches the change
  // when a tick comes late. Going from 1 to 2 runs the maintenance once; further ticks in that
  // hour find lastHour equal to 2.
  if (tm.tm_hour != st_.lastHour) {
    Trace("TimeChange %02d -> %02d", st_.lastHour, tm.tm_hour);
    st_.lastHour = tm.tm_hour;
    if (tm.tm_hour == 2) logging::RunMaintenance(st_, 0);
  }
  // Acts once in a minute divisible by five: at 10:05 the first tick stores 5 and the rest of that
  // minute is skipped. The minute is stored even when the box port is open, so a port that closes
  // later in that minute waits for 10:10.
  if (tm.tm_min % 5 == 0 && tm.tm_min != st_.lastCheckMinute) {
    st_.lastCheckMinute = tm.tm_min;
    if (st_.g_boxPortOpen == 0) mainWindow_->StatusCheck();
  }
}

int CORVADlg::PostToHost(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (st_.g_hostMode != 1) return 1;
  // The test window is looked up at each post, so it may be started or restarted at any time. With
  // no target nothing is posted, and the caller isn't told.
  plat::HWND target = st_.g_hostTestTarget == 1 ? plat::FindWindow("WinMSGTest") : st_.g_hostWnd;
  if (target != 0) plat::PostMessage(target, msg, wParam, lParam);
  return 1;
}

void CORVADlg::SetControlText(int controlId, std::string_view text) {
  plat::Ui().SetControlText(hwnd(), controlId, text);
  plat::Ui().Invalidate(hwnd());
}

void CORVADlg::SetProgressText(int controlId, std::string_view text, int page, int64_t bytes) {
  plat::Ui().SetProgressText(hwnd(), controlId, text, page, bytes);
  plat::Ui().Invalidate(hwnd());
}

std::string CORVADlg::GetControlText(int controlId) { return plat::Ui().GetControlText(hwnd(), controlId); }

// All subsystems share the ids of this one window. A new id must not be in use already and needs a
// case in OnTimer, or its ticks are dropped there.
void CORVADlg::SetTimer(uint32_t id, uint32_t ms) { plat::SetTimer(hwnd(), id, ms); }

void CORVADlg::KillTimer(uint32_t id) { plat::KillTimer(hwnd(), id); }

}  // namespace core
