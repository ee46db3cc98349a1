#include "host/host_link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "app/startup.h"
#include "box/box_protocol.h"
#include "core/main_dialog.h"
#include "core/messages.h"
#include "fax/fax_engine.h"
#include "log/event_log.h"
#include "log/trace.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/host_transport.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "ui/main_window.h"

namespace host {

namespace reg = plat;

namespace {

constexpr const char* kLineBusyText = "回線操作中のため設定画面は開かない";
// A folder value longer than this (CP932 bytes) is refused as a read failure.
constexpr size_t kMaxFolderBytes = 4096;

std::string Format(const char* format, const std::string& name, long code, int mode) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, name.c_str(), static_cast<unsigned>(code), mode);
  return buf;
}

// The host key named by g_RegKey: the root by searching the text, the sub-key after the first backslash.
bool SplitHostKey(const std::string& regKey, reg::RegRoot* root, std::string* subkey) {
  if (regKey.find("HKEY_LOCAL_MACHINE") != std::string::npos) {
    *root = reg::RegRoot::LocalMachine;
  } else if (regKey.find("HKEY_CURRENT_USER") != std::string::npos) {
    *root = reg::RegRoot::CurrentUser;
  } else {
    return false;
  }
  size_t slash = regKey.find('\\');
  *subkey = slash == std::string::npos ? std::string() : regKey.substr(slash + 1);
  return true;
}

bool OpenHostKey(const std::string& regKey, reg::RegKey* key) {
  reg::RegRoot root;
  std::string subkey;
  if (!SplitHostKey(regKey, &root, &subkey)) return false;
  return key->Open(root, subkey) == reg::kRegSuccess;
}

bool CreateHostKey(const std::string& regKey, reg::RegKey* key) {
  reg::RegRoot root;
  std::string subkey;
  if (!SplitHostKey(regKey, &root, &subkey)) return false;
  return key->Create(root, subkey) == reg::kRegSuccess;
}

// A folder value of at most kMaxFolderBytes, taken as it is. One that is not absolute by the system's rule is
// traced: the delivery refuses it and leaves the faxes beside their page files.
long ReadFolderValue(const reg::RegKey& key, const char* name, std::string* folder) {
  std::string text;
  long rc = key.QueryString(name, &text, kMaxFolderBytes + 1);
  if (rc != reg::kRegSuccess) return rc;
  if (!plat::IsAbsolutePath(text))
    Trace("[HostLink] %s \"%s\" is not an absolute folder: faxes for it stay beside their page files", name,
          text.c_str());
  *folder = HostLink::WithTrailingSeparator(std::move(text));
  return reg::kRegSuccess;
}

}  // namespace

HostLink::HostLink(core::CORVADlg& dlg) : dlg_(dlg) {
  if (plat::GetRemoteTransport() == nullptr) {
    transport_ = plat::HostTransport::Open();
    if (transport_) plat::SetRemoteTransport(transport_.get());
  }
}

// The transport uninstalls itself.
HostLink::~HostLink() = default;

// ---------------------------------------------------------------- messages

void HostLink::RegisterMessages() {
  uint32_t* slots[] = {
      &ids_.WM_APP_CONFIG,       &ids_.WM_APP_EXIT,           &ids_.WM_APP_vxHWND,  &ids_.WM_APP_STATUS,
      &ids_.WM_APP_CONNECT_CHK,  &ids_.WM_APP_VXLINE_Enabled, &ids_.WM_APP_COMMAND, &ids_.WM_APP_START,
      &ids_.WM_APP_KESTRAM,      &ids_.WM_USER_START,         &ids_.WM_USER_STATUS, &ids_.WM_USER_EXIT,
      &ids_.WM_USER_CONFIG,      &ids_.WM_USER_vxHWND,        &ids_.WM_USER_KESTRAM, &ids_.WM_USER_CONNECT_CHK,
      &ids_.WM_USER_VXLINE_Enabled, &ids_.WM_USER_COMMAND,
  };
  for (size_t i = 0; i < std::size(slots); ++i) *slots[i] = plat::RegisterWindowMessage(kHostMessageNames[i]);
  // Refusals of the transport (another user, malformed datagrams) belong in the trace.
  if (auto* transport = dynamic_cast<plat::HostTransport*>(plat::GetRemoteTransport())) {
    transport->SetDiagnostic([](const std::string& text) { Trace("%s", text.c_str()); });
    // Other processes may send only what a host sends: the WM_APP_ names. The program's own WM_USER_ names
    // and the tray message stay inside.
    std::array<uint32_t, kHostToProgramNames> hostToProgram{};
    for (size_t i = 0; i < kHostToProgramNames; ++i) hostToProgram[i] = *slots[i];
    transport->SetAcceptedNames([hostToProgram](std::string_view name) {
      const uint32_t id = plat::FindRegisteredMessage(name);
      return std::find(hostToProgram.begin(), hostToProgram.end(), id) != hostToProgram.end();
    });
    // A delivered name travels as begin, its characters, end: a host that does not keep up loses it whole or
    // gets it whole.
    const uint32_t kestram = ids_.WM_USER_KESTRAM;
    transport->SetSeries([kestram](std::string_view name, plat::WPARAM w) {
      using Part = plat::HostTransport::SeriesPart;
      if (plat::FindRegisteredMessage(name) != kestram) return Part::kAlone;
      return w == 0 ? Part::kFirst : w == 1 ? Part::kInside : Part::kLast;
    });
  } else if (plat::GetRemoteTransport() == nullptr) {
    Trace("[HostLink] no runtime folder for the host link: other processes cannot reach this program");
  }
}

bool HostLink::OnHostMessage(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (msg < plat::kFirstRegisteredMessage || ids_.WM_APP_CONFIG == 0) return false;
  if (msg == ids_.WM_APP_CONFIG) {
    OnConfigRequest();
  } else if (msg == ids_.WM_APP_EXIT) {
    if (dlg_.st().exitRequested) return false;  // an accepted request is not repeated
    OnExitRequest();
  } else if (msg == ids_.WM_APP_vxHWND) {
    OnHostWindow(wParam);
  } else if (msg == ids_.WM_APP_STATUS) {
    OnStatusQuery();
  } else if (msg == ids_.WM_APP_CONNECT_CHK) {
    OnConnectCheck();
  } else if (msg == ids_.WM_APP_VXLINE_Enabled) {
    OnLineEnable(wParam);
  } else if (msg == ids_.WM_APP_COMMAND) {
    OnCommand(wParam, lParam);
  } else {
    return false;
  }
  return true;
}

void HostLink::Post(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) { dlg_.PostToHost(msg, wParam, lParam); }

void HostLink::PostStart() { Post(ids_.WM_USER_START, 0, static_cast<plat::LPARAM>(dlg_.hwnd())); }
void HostLink::PostStatus(int wParam, int lParam) {
  Post(ids_.WM_USER_STATUS, static_cast<plat::WPARAM>(wParam), lParam);
}
void HostLink::PostExitAnswer(int wParam, int lParam) {
  Post(ids_.WM_USER_EXIT, static_cast<plat::WPARAM>(wParam), lParam);
}
void HostLink::PostConfigAnswer(int wParam, int lParam) {
  Post(ids_.WM_USER_CONFIG, static_cast<plat::WPARAM>(wParam), lParam);
}

void HostLink::OnConfigRequest() {
  auto& st = dlg_.st();
  Trace("GET Message vxAPP_CONFIG");
  if (st.g_lineInUse) {
    PostConfigAnswer(1, 10);
    Trace("%s", kLineBusyText);
  } else if (!st.configOpen) {
    dlg_.SetTimer(30, 10);
  } else {
    PostConfigAnswer(1, 20);
  }
}

bool HostLink::OnConfigBoxAnswer(bool ack) {
  auto& st = dlg_.st();
  if (!st.g_configPending) return false;
  st.g_configPending = 0;
  dlg_.KillTimer(31);
  if (ack) {
    dlg_.SetTimer(31, 10);  // open the settings dialog at once
  } else {
    PostConfigAnswer(1, 10);
    Trace("%s", kLineBusyText);
  }
  return true;
}

int HostLink::ExitRefusal() const {
  auto& st = dlg_.st();
  if (st.g_lineInUse || st.ringConfirmed) return 10;
  if (st.configOpen) return 20;
  if (st.g_convRunning.load()) return 10;
  return 0;
}

void HostLink::OnExitRequest() {
  auto& st = dlg_.st();
  st.g_hostRequest = 0;
  Trace("GET Message vxAPP_EXIT");
  st.exitRequested = 1;
  if (int refusal = ExitRefusal()) {
    PostExitAnswer(1, refusal);
    // A refused request may be asked again once the call or the conversion is over.
    st.exitRequested = 0;
    return;
  }
  dlg_.SetTimer(20, 10);
  dlg_.SetTimer(40, 100);
}

void HostLink::OnHostWindow(plat::WPARAM wParam) {
  // Only a live window of this user may take the host's messages and the delivered file names, and not one of
  // the program's own (its messages would come back to it as host requests).
  const auto h = static_cast<plat::HWND>(wParam);
  if (wParam == 0 || wParam > 0xFFFFFFFFu || !plat::IsLiveWindow(h) || h == dlg_.hwnd() ||
      h == dlg_.eventLog().Hwnd()) {
    Trace("GET Message vxAPP_vxHWND:%08llX 無効なウィンドウ", static_cast<unsigned long long>(wParam));
    return;
  }
  dlg_.st().g_hostWnd = static_cast<plat::HWND>(wParam);
  Post(ids_.WM_USER_vxHWND, wParam, 0);
}

void HostLink::OnStatusQuery() {
  auto& st = dlg_.st();
  if (st.configOpen) {
    PostStatus(20, 20);
  } else if (!st.g_modemReady) {
    Trace("WM_STATUS FALSE \r\n");
    PostStatus(0, 0);
  } else if (st.g_lineInUse) {
    PostStatus(10, 10);
  } else {
    PostStatus(1, 1);
  }
}

void HostLink::OnConnectCheck() {
  auto& st = dlg_.st();
  auto readyOrShow = [&] {
    if (st.g_initResult == 2) {
      PostStatus(1, 1);
    } else {
      PostStatus(0, 0);
      dlg_.SetTimer(21, 10);
    }
  };
  if (!st.configOpen && !st.g_lineInUse) {
    if (st.g_hostRequest != 0) {
      PostStatus(10, 2);
    } else if (st.g_modemReady) {
      readyOrShow();
    } else {
      plat::PostMessage(dlg_.hwnd(), core::WM_APP_SETTINGS, 11, 0);  // the status check restarts the modem
    }
  } else if (st.g_hostRequest != 0) {
    PostStatus(10, 2);
  } else if (st.g_lineInUse) {
    PostStatus(10, st.g_callDirection == 0 ? 11 : 10);
  } else {
    readyOrShow();
  }
}

void HostLink::OnLineEnable(plat::WPARAM wParam) {
  auto& st = dlg_.st();
  if (!st.g_hostMode) {
    Trace("要求受付(ローカル)");
    if (wParam == 0 || wParam == 1) st.g_monitoring = static_cast<int>(wParam);
    return;
  }
  if (st.g_callDirection >= 0) {
    Trace("通信中は設定変更できません。[%s]", st.g_callDirection == 1 ? "外線FAX受信" : "ローカルFAX送信");
    return;
  }
  Trace("上位  %d:%s 要求", static_cast<int>(wParam), wParam != 0 ? "オンライン" : "オフライン");
  if (st.g_hostRequest == -1) {
    Trace("要求初回受付");
    Trace("要求反映");
    Trace("FAX ENABLED \r\n");
    if (wParam == 0 || wParam == 1) st.g_monitoring = static_cast<int>(wParam);
    // The status check restarts the modem initialisation when line, modem and settings are idle; its end
    // switches monitoring on and tells the host (1, 1).
    dlg_.mainWindow().OnSettingsMessage(11, 0);
    return;
  }
  Trace("要求受付(２回目以降)");
  if (wParam == 0) {
    st.g_monitoring = 0;
  } else if (wParam == 1) {
    st.g_monitoring = 1;
    if (!st.g_modemReady) dlg_.mainWindow().OnSettingsMessage(11, 0);
  }
  dlg_.box().SendBoxCommand(st.g_monitoring ? 1 : 0, 0);
  PostStatus(1, 1);
}

void HostLink::OnCommand(plat::WPARAM wParam, plat::LPARAM lParam) {
  auto& st = dlg_.st();
  switch (wParam) {
    case 0:
      // The toggle inverts eventLogShown: preset it so that it lands on the requested state.
      st.eventLogShown = lParam != 0 ? 0 : 1;
      dlg_.mainWindow().ToggleEventLog();
      break;
    case 1:
      st.g_eventFileLog = static_cast<int>(lParam);
      break;
    case 2:
      // The modem initialisation owns the test mode; it postpones the restart while a call runs.
      initTestMode_ = static_cast<int>(lParam);
      dlg_.fax().RequestTestReinit(static_cast<int>(lParam));
      break;
    default:
      break;
  }
}

void HostLink::OnTimer(uint32_t id) {
  auto& st = dlg_.st();
  switch (id) {
    case 30:
      dlg_.KillTimer(30);
      st.g_configPending = 1;
      dlg_.box().SendBoxCommand(st.g_monitoring ? 1 : 0, 0);
      dlg_.SetTimer(31, 2000);
      break;
    case 31:
      dlg_.KillTimer(31);
      PostConfigAnswer(0, 0);
      st.g_configPending = 0;
      OpenSettingsDialog();
      break;
    case 40: {
      dlg_.KillTimer(40);
      // A call may have been accepted since the request: the host must not be told "exiting" in vain.
      int refusal = ExitRefusal();
      if (refusal == 0 && st.callStep > 0) refusal = 10;
      if (refusal) {
        PostExitAnswer(1, refusal);
        st.exitRequested = 0;
        break;
      }
      PostExitAnswer(0, 0);
      dlg_.startup().OnCancel();
      break;
    }
    default:
      break;
  }
}

void HostLink::OpenSettingsDialog() { dlg_.mainWindow().OpenSettingsDialog(); }

void HostLink::RelayFileName(plat::WPARAM code, plat::LPARAM lParam) { Post(ids_.WM_USER_KESTRAM, code, lParam); }

// ---------------------------------------------------------------- registry

std::string HostLink::WithTrailingSeparator(std::string folder) {
  // Tested on the UTF-8 form: no trail byte of a double-byte character can pass for the separator. An empty
  // folder stays empty: with a separator it would name the disk's root.
  if (!folder.empty() && !plat::IsPathSep(folder.back())) folder += plat::kPathSep;
  return folder;
}

std::string HostLink::FallbackFolder() const { return dlg_.st().g_dataDir + "faxtmp" + plat::kPathSep; }

void HostLink::MakeFolders() {
  auto& st = dlg_.st();
  for (const std::string* dir : {&st.g_recvDir, &st.g_sendDir}) {
    // One level; failures show later. A folder that is not absolute is not used, so not made either.
    if (plat::IsAbsolutePath(*dir) && !plat::DirectoryExists(*dir)) plat::CreateOneDirectory(*dir);
  }
}

bool HostLink::OpenKeyAndReadFolders(reg::RegKey* key, const char* failedFormat, std::string* error) {
  auto& st = dlg_.st();
  if (!OpenHostKey(st.g_RegKey, key)) {
    *error += "レジストリ情報の取得に失敗しました。\r\n";
    st.g_recvDir = st.g_sendDir = FallbackFolder();
    return false;
  }
  struct Folder {
    const char* name;
    std::string* dir;
  } folders[] = {{"RecvPath", &st.g_recvDir}, {"SendPath", &st.g_sendDir}};
  for (auto& f : folders) {
    if (long rc = ReadFolderValue(*key, f.name, f.dir)) {
      *error += Format(failedFormat, f.name, rc, st.g_viewerMode);
      *f.dir = FallbackFolder();
    }
  }
  return true;
}

int HostLink::ReadHostRegistry() {
  auto& st = dlg_.st();
  Trace("レジストリデータ取得");
  std::string error;
  reg::RegKey key;
  if (!OpenKeyAndReadFolders(&key, "%s の取得に失敗しました。[%X(Mode:%d)]\r\n", &error)) {
    st.g_hostStatusText = "--reg none--";
  } else {
    uint32_t hostWnd = 0;
    if (long rc = key.QueryDword("WndHWND", &hostWnd)) {
      error += Format("%s の取得に失敗しました。[%X(Mode:%d)]\r\n", "WndHWND", rc, st.g_viewerMode);
      st.g_hostStatusText = "none";
    } else {
      st.g_hostWnd = hostWnd;
    }
    if (st.g_hostWnd == 0) {
      error += "WndHWND の値が NULL です。\r\n";
      st.g_hostStatusText = "none";
    }
  }
  MakeFolders();
  key.Close();
  lastRegistryError_ = error;
  if (error.empty()) return 1;
  plat::Ui().MessageBox(dlg_.hwnd(), error, "Orvane", plat::MB_OK | plat::MB_ICONWARNING);
  return 0;
}

int HostLink::ReReadDestFolders() {
  Trace("レジストリデータ取得２(受信，送信のみ)");
  std::string error;
  reg::RegKey key;
  OpenKeyAndReadFolders(&key, "%s の取得に失敗しました_2。[%X(Mode:%d)]\r\n", &error);
  MakeFolders();
  key.Close();
  lastRegistryError_ = error;
  if (error.empty()) return 1;
  // The call handler goes on at once: the text is traced and shown as a notice that does not wait.
  for (size_t pos = 0; pos < error.size();) {
    size_t end = error.find("\r\n", pos);
    if (end == std::string::npos) end = error.size();
    Trace("%s", error.substr(pos, end - pos).c_str());
    pos = end + 2;
  }
  plat::Ui().MessageBox(dlg_.hwnd(), error, "Orvane", plat::MB_OK | plat::MB_ICONWARNING);
  return 0;
}

void HostLink::WriteOrvHwnd(plat::HWND hwnd) {
  reg::RegKey key;
  if (!CreateHostKey(dlg_.st().g_RegKey, &key)) return;
  key.SetDword("OrvHWND", hwnd);
}

void HostLink::WritePstnNo(std::string_view text) {
  reg::RegKey key;
  if (!CreateHostKey(dlg_.st().g_RegKey, &key)) return;
  key.SetString("PSTN NO", text);
}

}  // namespace host
