// What the fax engine needs of the other subsystems, in one place: ports and framer modes, the box, the status
// display, the converter, the device supervision and the host notices.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "serial/framer.h"

namespace core { class CORVADlg; }

namespace fax::links {

bool ScanPorts(core::CORVADlg& dlg);
// Replaces the port scan (engine tests on in-memory devices, whose COM numbers are set directly); nullptr
// restores the scan of the port discovery.
void SetPortScan(std::function<bool(core::CORVADlg&)> scan);
bool OpenPort(core::CORVADlg& dlg, int port);
void ClosePort(core::CORVADlg& dlg, int port);
bool IsPortOpen(core::CORVADlg& dlg, int port);
bool WritePort(core::CORVADlg& dlg, const std::string& bytes, int port);

// Framer modes of the modem port: armed before "AT+FRM=", entered by the framer at the CONNECT.
void ArmTraining(core::CORVADlg& dlg);
void ArmPageData(core::CORVADlg& dlg);
// Error correction: the page data are HDLC frames, ended by the modem's end of data alone.
void ArmEcmData(core::CORVADlg& dlg);
void LeaveReceiveMode(core::CORVADlg& dlg);
// Call start: RTC, training and EOL counters cleared. Page record start after CFR: buffer index 0.
void ResetCallCounters(core::CORVADlg& dlg);
void ResetPageBuffers(core::CORVADlg& dlg);
bool PageDataActive(core::CORVADlg& dlg);
bool TrainingCheckActive(core::CORVADlg& dlg);
serial::TrainingCounts TrainingCounts(core::CORVADlg& dlg);
// The oldest announced page-data block; false when none waits.
bool TakePageBlock(core::CORVADlg& dlg, std::string& bytes, int& index);
// Watchdog: announces the partly filled buffer, leaves page-data mode and traces the end.
void FlushPageData(core::CORVADlg& dlg);

void SendBoxCommand(core::CORVADlg& dlg, int kind, int parameter);
// The box's last ACK/NAK (0 when none since the last clear).
int BoxReply(core::CORVADlg& dlg);
void ClearBoxReply(core::CORVADlg& dlg);
// The caller part of the page file name.
std::string CallerFilePart(const std::string& callerString);

void SetTrayState(core::CORVADlg& dlg, int state);
void StatusCheck(core::CORVADlg& dlg);
void StartConversion(core::CORVADlg& dlg);

// Device supervision after a failed start-up initialisation (states 10 and 11).
void FailedInitHandOver(core::CORVADlg& dlg);
// Recovery timer 120 with its counter cleared.
void StartRecovery(core::CORVADlg& dlg);

// WM_USER_STATUS to the host.
void HostStatus(core::CORVADlg& dlg, int64_t wParam, int64_t lParam);

}  // namespace fax::links
