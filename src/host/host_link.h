// The host application link: the registered messages exchanged with the host (names WM_APP_* in, WM_USER_*
// out) and the values shared with it in the host's registry key.
//
// Everything here runs on the user-interface thread. Outgoing messages go through CORVADlg::PostToHost, so
// nothing leaves the process without "/r".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/host_messages.h"
#include "platform/window.h"

namespace core { class CORVADlg; }
namespace plat { class HostTransport; class RegKey; }

namespace host {

// The registered message ids of this process, under their names.
struct HostMessages {
  // host -> program
  uint32_t WM_APP_CONFIG = 0;
  uint32_t WM_APP_EXIT = 0;
  uint32_t WM_APP_vxHWND = 0;
  uint32_t WM_APP_STATUS = 0;
  uint32_t WM_APP_CONNECT_CHK = 0;
  uint32_t WM_APP_VXLINE_Enabled = 0;
  uint32_t WM_APP_COMMAND = 0;
  uint32_t WM_APP_START = 0;    // registered, not acted upon
  uint32_t WM_APP_KESTRAM = 0;  // registered, not acted upon
  // program -> host
  uint32_t WM_USER_START = 0;
  uint32_t WM_USER_STATUS = 0;
  uint32_t WM_USER_EXIT = 0;
  uint32_t WM_USER_CONFIG = 0;
  uint32_t WM_USER_vxHWND = 0;
  uint32_t WM_USER_KESTRAM = 0;
  uint32_t WM_USER_CONNECT_CHK = 0;     // registered, never sent
  uint32_t WM_USER_VXLINE_Enabled = 0;  // registered, never sent
  uint32_t WM_USER_COMMAND = 0;         // registered, never sent
};


class HostLink {
 public:
  // Opens and installs the host transport when the process has none yet, so that the main window (created
  // published) can be reached by the host.
  explicit HostLink(core::CORVADlg& dlg);
  ~HostLink();

  // ---- Host message protocol ----

  // Start-up step 13: registers every name above.
  void RegisterMessages();
  const HostMessages& ids() const { return ids_; }

  // A registered host message, tested in the dispatcher's order; false when msg is none of them (or gets the
  // default processing, as a repeated WM_APP_EXIT does).
  bool OnHostMessage(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam);
  // Timers 30, 31 (settings hand-shake with the box) and 40 (exit after a host request).
  void OnTimer(uint32_t id);
  // WM_APP+0x16 from the conversion worker: relayed unchanged to the host as WM_USER_KESTRAM.
  void RelayFileName(plat::WPARAM code, plat::LPARAM lParam);

  // The box answered while a host settings request waits for it (g_configPending): ack = ACK, else NAK.
  // Does nothing (returns false) when no request is pending. Called by the box's ACK/NAK handler.
  bool OnConfigBoxAnswer(bool ack);

  // Outgoing notifications, through PostToHost.
  void PostStart();                       // WM_USER_START (0, this window's handle)
  void PostStatus(int wParam, int lParam);  // WM_USER_STATUS
  void PostExitAnswer(int wParam, int lParam);    // WM_USER_EXIT
  void PostConfigAnswer(int wParam, int lParam);  // WM_USER_CONFIG

  // ---- Host registry exchange ----

  // Start-up read under "/r": folders and the host's window handle. 1 on success; on failure 0, after the
  // collected failure text was shown in a warning box captioned "Orvane" (the caller then reports and exits).
  int ReadHostRegistry();
  // Per-call re-read of the two folders (any mode). 1 or 0; failures fall back to g_dataDir + "faxtmp/" and are
  // traced and shown in a notice that does not block the caller.
  int ReReadDestFolders();
  // OrvHWND = hwnd (0 = none). Silent on failure.
  void WriteOrvHwnd(plat::HWND hwnd);
  // "PSTN NO" = text (empty = none). Silent on failure.
  void WritePstnNo(std::string_view text);

  // The test mode of the modem initialisation last set by WM_APP_COMMAND code 2 (read by the fax engine).
  int initTestMode() const { return initTestMode_; }

  // The failure text of the last registry read (empty when it succeeded); for tests and the status line.
  const std::string& lastRegistryError() const { return lastRegistryError_; }

  // ---- Helpers, public for the tests ----

  // A folder read from the registry with its trailing separator.
  static std::string WithTrailingSeparator(std::string folder);

 private:
  void OnConfigRequest();
  void OnExitRequest();
  void OnHostWindow(plat::WPARAM wParam);
  void OnStatusQuery();
  void OnConnectCheck();
  void OnLineEnable(plat::WPARAM wParam);
  void OnCommand(plat::WPARAM wParam, plat::LPARAM lParam);
  // Timer 40 and the step-3 refusals of an exit request: the refusal code, or 0 when the exit may go on.
  int ExitRefusal() const;
  void OpenSettingsDialog();
  void Post(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam);
  std::string FallbackFolder() const;
  // Opens the host key into *key and reads RecvPath and SendPath from it; each failure adds a line to *error
  // (a folder value by failedFormat) and leaves faxtmp in its place. False when the key does not open.
  bool OpenKeyAndReadFolders(plat::RegKey* key, const char* failedFormat, std::string* error);
  void MakeFolders();

  core::CORVADlg& dlg_;
  HostMessages ids_;
  std::string lastRegistryError_;
  int initTestMode_ = 0;
  std::unique_ptr<plat::HostTransport> transport_;
};

}  // namespace host
