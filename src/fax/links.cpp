/*
 * Gives the fax engine plain functions for reaching the ports, the box, the main window, the
 * converter, the device supervision and the host. Nearly all of them fetch the subsystem from the
 * dialog and pass the call straight on, so its rules on order and failure apply unchanged. The
 * only state kept here is the replaceable port scan and the registered id of the status message.
 */
#include "fax/links.h"

#include <functional>

#include "box/box_protocol.h"
#include "convert/conversion_worker.h"
#include "core/main_dialog.h"
#include "devices/devices.h"
#include "devices/port_discovery.h"
#include "fax/fax_engine.h"
#include "platform/window.h"
#include "serial/ports.h"
#include "ui/main_window.h"

namespace fax::links {

namespace {
std::function<bool(core::CORVADlg&)>& PortScan() {
  // Being local to the function, the object is built on first use, so SetPortScan does not depend
  // on the order in which the program's statics are set up.
  static std::function<bool(core::CORVADlg&)> scan;
  return scan;
}
}  // namespace

void SetPortScan(std::function<bool(core::CORVADlg&)> scan) { PortScan() = std::move(scan); }

// An empty function tests false, so a scan that was never set and one set to nullptr both lead to
// the port discovery.
bool ScanPorts(core::CORVADlg& dlg) { return PortScan() ? PortScan()(dlg) : devices::ScanPorts(dlg); }

bool OpenPort(core::CORVADlg& dlg, int port) { return dlg.ports().OpenPort(port); }

void ClosePort(core::CORVADlg& dlg, int port) { dlg.ports().ClosePort(port); }

bool IsPortOpen(core::CORVADlg& dlg, int port) { return dlg.ports().IsOpen(port); }

bool WritePort(core::CORVADlg& dlg, const std::string& bytes, int port) {
  // The length goes along with the pointer, so zero bytes inside the data, as in a DIS frame, do
  // not cut the write short.
  return dlg.ports().WritePort(bytes.data(), bytes.size(), port);
}

void ArmTraining(core::CORVADlg& dlg) { dlg.ports().ArmReceiveMode(serial::ArmedMode::Training); }
void ArmPageData(core::CORVADlg& dlg) { dlg.ports().ArmReceiveMode(serial::ArmedMode::PageData); }
void ArmEcmData(core::CORVADlg& dlg) { dlg.ports().ArmReceiveMode(serial::ArmedMode::EcmData); }
void LeaveReceiveMode(core::CORVADlg& dlg) { dlg.ports().LeaveReceiveMode(); }
void ResetCallCounters(core::CORVADlg& dlg) { dlg.ports().ResetCallCounters(); }
void ResetPageBuffers(core::CORVADlg& dlg) { dlg.ports().ResetPageBuffers(); }
bool PageDataActive(core::CORVADlg& dlg) { return dlg.ports().PageDataActive(); }
bool TrainingCheckActive(core::CORVADlg& dlg) { return dlg.ports().TrainingCheckActive(); }
serial::TrainingCounts TrainingCounts(core::CORVADlg& dlg) { return dlg.ports().GetTrainingCounts(); }
bool TakePageBlock(core::CORVADlg& dlg, std::string& bytes, int& index) {
  serial::PageBlock block;
  // With no block waiting, bytes and index keep their old contents, so the result has to be tested
  // before they are used.
  if (!dlg.ports().TakePageBlock(block)) return false;
  bytes.assign(block.bytes.begin(), block.bytes.end());
  index = block.index;
  return true;
}
void FlushPageData(core::CORVADlg& dlg) { dlg.ports().FlushPageData(); }

void SendBoxCommand(core::CORVADlg& dlg, int kind, int parameter) { dlg.box().SendBoxCommand(kind, parameter); }
int BoxReply(core::CORVADlg& dlg) { return dlg.box().boxReply(); }
void ClearBoxReply(core::CORVADlg& dlg) { dlg.box().clearBoxReply(); }
std::string CallerFilePart(const std::string& callerString) { return box::CallerFilePart(callerString); }

void SetTrayState(core::CORVADlg& dlg, int state) { dlg.mainWindow().SetTrayState(state); }
void StatusCheck(core::CORVADlg& dlg) { dlg.mainWindow().StatusCheck(); }
void StartConversion(core::CORVADlg& dlg) { dlg.converter().StartConversion(); }

void FailedInitHandOver(core::CORVADlg& dlg) { dlg.devices().FailedInitHandOver(); }
void StartRecovery(core::CORVADlg& dlg) { dlg.devices().StartRecovery(); }

void HostStatus(core::CORVADlg& dlg, int64_t wParam, int64_t lParam) {
  // Registered on the first call and kept for later ones. The host has to register the same name
  // to get the same id.
  static const uint32_t status = plat::RegisterWindowMessage("WM_USER_STATUS");
  dlg.PostToHost(status, static_cast<plat::WPARAM>(wParam), static_cast<plat::LPARAM>(lParam));
}

}  // namespace fax::links
