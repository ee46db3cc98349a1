// The host transport on Windows: a published window is a real (hidden) system window with its title, so other
// processes find it with FindWindow and post to it; a registered message arriving there is handed to the
// window's own queue under the local id of its name. Posting to another process is the system's PostMessage
// of the registered message of the same name. Handles are the system's (32 significant bits), so the host
// can keep one in the registry; the system may reuse a handle after its window is gone.
#include "platform/host_transport.h"

#include "platform/wide_win.h"

namespace plat {

namespace {

constexpr wchar_t kClassName[] = L"OrvaneHostLink";

// The name of a registered message id of the system (they share the atom table with clipboard formats).
std::string SystemMessageName(UINT id) {
  if (id < 0xC000 || id > 0xFFFF) return {};
  wchar_t name[256];
  const int n = ::GetClipboardFormatNameW(id, name, 256);
  return n > 0 ? win::Narrow(std::wstring_view(name, static_cast<std::size_t>(n))) : std::string();
}

HostTransport* g_transport = nullptr;  // the one that owns the window class

LRESULT CALLBACK HostLinkProc(::HWND hwnd, UINT msg, ::WPARAM w, ::LPARAM l) {
  if (msg == WM_DEVICECHANGE) {
    // The system's device notices reach the top-level windows; the event code is all the program reads.
    PostMessage(static_cast<HWND>(reinterpret_cast<uintptr_t>(hwnd)), WM_DEVICECHANGE, w, 0);
    return TRUE;
  }
  if (msg >= 0xC000 && msg <= 0xFFFF) {
    const std::string name = SystemMessageName(msg);
    const uint32_t local = name.empty() ? 0 : FindRegisteredMessage(name);
    const auto target = static_cast<HWND>(reinterpret_cast<uintptr_t>(hwnd));
    if (local != 0) {
      // The 32-bit values, as a 32-bit program would see them.
      PostMessage(target, local, static_cast<uint32_t>(w), static_cast<int32_t>(l));
      return 0;
    }
  }
  return ::DefWindowProcW(hwnd, msg, w, l);
}

::HWND Real(HWND h) { return reinterpret_cast<::HWND>(static_cast<uintptr_t>(h)); }

}  // namespace

struct HostTransport::Endpoint {
  ::HWND window = nullptr;
};

// The system queues posted messages itself.
struct HostTransport::Outbox {};

std::size_t HostTransport::Waiting(HWND) { return 0; }

std::unique_ptr<HostTransport> HostTransport::Open(std::string dir) {
  WNDCLASSEXW wc {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = HostLinkProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  auto t = std::unique_ptr<HostTransport>(new HostTransport(std::move(dir)));
  g_transport = t.get();
  return t;
}

HostTransport::HostTransport(std::string dir) : dir_(std::move(dir)) {}

HostTransport::~HostTransport() {
  if (GetRemoteTransport() == this) SetRemoteTransport(nullptr);
  std::lock_guard lock(mu_);
  for (auto& [h, ep] : endpoints_) ::DestroyWindow(ep->window);
  endpoints_.clear();
  if (g_transport == this) g_transport = nullptr;
}

std::string HostTransport::SocketPath(HWND) const { return {}; }
std::string HostTransport::TitlePath(HWND) const { return {}; }

bool HostTransport::Post(HWND target, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  const std::string name = RegisteredMessageName(msg);
  if (name.empty() || name.size() > 255 || !IsTransportableMessageName(name) || target == 0) return false;
  const UINT id = ::RegisterWindowMessageW(win::Wide(name).c_str());
  if (id == 0 || !::IsWindow(Real(target))) return false;
  if (!::PostMessageW(Real(target), id, static_cast<::WPARAM>(wParam), static_cast<::LPARAM>(lParam))) {
    Report("[HostLink] " + name + ": the window does not take its messages; lost");
    return false;
  }
  delivered_.fetch_add(1);
  return true;
}

HWND HostTransport::AllocateHandle() {
  // Made on the thread that creates the window, whose loop serves its system messages.
  ::HWND w = ::CreateWindowExW(0, kClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
  if (w == nullptr) return 0;
  const auto h = static_cast<HWND>(reinterpret_cast<uintptr_t>(w));
  auto ep = std::make_unique<Endpoint>();
  ep->window = w;
  std::lock_guard lock(mu_);
  endpoints_[h] = std::move(ep);
  return h;
}

void HostTransport::Published(HWND hwnd, std::string_view title) {
  std::lock_guard lock(mu_);
  const auto it = endpoints_.find(hwnd);
  if (it != endpoints_.end()) ::SetWindowTextW(it->second->window, win::Wide(title).c_str());
}

void HostTransport::Withdrawn(HWND hwnd) {
  std::unique_ptr<Endpoint> ep;
  {
    std::lock_guard lock(mu_);
    const auto it = endpoints_.find(hwnd);
    if (it == endpoints_.end()) return;
    ep = std::move(it->second);
    endpoints_.erase(it);
  }
  ::DestroyWindow(ep->window);
}

HWND HostTransport::Find(std::string_view title) {
  ::HWND w = ::FindWindowW(nullptr, win::Wide(title).c_str());
  return static_cast<HWND>(reinterpret_cast<uintptr_t>(w));
}

bool HostTransport::IsLive(HWND hwnd) { return hwnd != 0 && ::IsWindow(Real(hwnd)); }

void HostTransport::Receive(Endpoint*) {}

}  // namespace plat
