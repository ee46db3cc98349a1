/*
 * Keeps one process-wide table, guarded by a single mutex, of windows, registered message names
 * and the remote transport. Handles are looked up under the lock, and posts and cross-thread sends
 * are queued there too; window procedures, timer calls, transport calls and the wait for an answer
 * run after it is released. PostMessage and FindWindow turn to the transport when the table has no
 * match. Handlers, loops and the transport are held as plain pointers and must outlive their use
 * here.
 */
#include "platform/window.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/loop.h"
#include "platform/system.h"

namespace plat {

class WindowTable {
 public:
  struct Entry {
    Window* handler;
    MessageLoop* loop;
    std::string title;
    bool published;
  };

  static WindowTable& Get() {
    static WindowTable table;
    return table;
  }

  // Guards all the fields below. It is not recursive, so code holding it must not call Transport()
  // or another function here that locks it.
  std::mutex mu_;
  std::unordered_map<HWND, Entry> windows_;
  std::map<std::string, uint32_t> messageIds_;  // lower-cased name -> id
  std::vector<std::string> messageNames_;       // id - 0xC000 -> name as first registered
  RemoteTransport* transport_ = nullptr;
  HWND lastLocal_ = 0;

  RemoteTransport* Transport() {
    std::lock_guard lock(mu_);
    return transport_;
  }

};

// Used by the loops to find a live window they own.
Window* LookupWindowForLoop(HWND hwnd, const MessageLoop* loop) {
  auto& t = WindowTable::Get();
  std::lock_guard lock(t.mu_);
  auto it = t.windows_.find(hwnd);
  if (it == t.windows_.end() || it->second.loop != loop) return nullptr;
  return it->second.handler;
}

HWND CreateWindowFor(Window* handler, MessageLoop& loop, std::string_view title, bool published) {
  auto& t = WindowTable::Get();
  RemoteTransport* transport = t.Transport();
  HWND h = 0;
  if (published && transport) h = transport->AllocateHandle();
  {
    std::lock_guard lock(t.mu_);
    if (h == 0) {
      // The process id fills the upper half, with the top bit kept clear: id 0x1234 gives
      // 0x12340000, and the first window gets 0x12340001.
      if (t.lastLocal_ == 0) t.lastLocal_ = (CurrentProcessId() & 0x7FFFu) << 16;
      h = ++t.lastLocal_;
    }
    handler->hwnd_ = h;
    t.windows_[h] = WindowTable::Entry{handler, &loop, std::string(title), published};
  }
  // Announced only once the table entry exists, so a post arriving in reply finds its window.
  if (published && transport) transport->Published(h, title);
  return h;
}

void DestroyWindow(HWND hwnd) {
  auto& t = WindowTable::Get();
  WindowTable::Entry e{};
  RemoteTransport* transport = nullptr;
  {
    std::lock_guard lock(t.mu_);
    auto it = t.windows_.find(hwnd);
    if (it == t.windows_.end()) return;
    e = it->second;
    // With the entry gone, no post or send can queue for this handle any more, so ForgetWindow
    // below, called without the lock, comes after all that was queued.
    t.windows_.erase(it);
    transport = t.transport_;
  }
  e.loop->ForgetWindow(hwnd, e.handler);
  if (e.published && transport) transport->Withdrawn(hwnd);
}

bool IsWindow(HWND hwnd) {
  auto& t = WindowTable::Get();
  std::lock_guard lock(t.mu_);
  return t.windows_.count(hwnd) > 0;
}

std::string GetWindowTitle(HWND hwnd) {
  auto& t = WindowTable::Get();
  std::lock_guard lock(t.mu_);
  auto it = t.windows_.find(hwnd);
  return it == t.windows_.end() ? std::string() : it->second.title;
}

void SetWindowTitle(HWND hwnd, std::string_view title) {
  auto& t = WindowTable::Get();
  std::lock_guard lock(t.mu_);
  auto it = t.windows_.find(hwnd);
  if (it != t.windows_.end()) it->second.title = std::string(title);
}

bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == 0) return false;
  auto& t = WindowTable::Get();
  RemoteTransport* transport = nullptr;
  {
    std::lock_guard lock(t.mu_);
    auto it = t.windows_.find(hwnd);
    if (it != t.windows_.end()) {
      // Queued with the lock held, so DestroyWindow cannot remove the window between lookup and
      // enqueue and leave the message behind.
      it->second.loop->EnqueuePosted(hwnd, it->second.handler, msg, wParam, lParam);
      return true;
    }
    transport = t.transport_;
  }
  return transport ? transport->Post(hwnd, msg, wParam, lParam) : false;
}

LRESULT SendMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  auto& t = WindowTable::Get();
  Window* handler = nullptr;
  std::future<LRESULT> answer;
  {
    std::lock_guard lock(t.mu_);
    auto it = t.windows_.find(hwnd);
    // Sends stay inside the process: an unknown handle gives 0 even with a transport installed.
    if (it == t.windows_.end()) return 0;
    MessageLoop* loop = it->second.loop;
    // Queued under the table's lock: DestroyWindow then either finds it and answers it, or came first.
    if (!loop->OnOwnerThread()) {
      answer = loop->EnqueueSent(hwnd, msg, wParam, lParam);
    } else {
      handler = it->second.handler;
    }
  }
  // Runs unlocked on the owner's thread, because the procedure may itself post, send or destroy
  // windows and would deadlock on mu_.
  if (handler) return handler->WindowProc(msg, wParam, lParam);
  return answer.get();
}

static std::string Lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

uint32_t RegisterWindowMessage(std::string_view name) {
  if (name.empty()) return 0;
  auto& t = WindowTable::Get();
  std::lock_guard lock(t.mu_);
  std::string key = Lower(name);
  auto it = t.messageIds_.find(key);
  if (it != t.messageIds_.end()) return it->second;
  // The position in messageNames_ fixes the id: the first name gets 0xC000, the third 0xC002.
  // Names that differ only in case share an id, and the first spelling is kept.
  uint32_t id = kFirstRegisteredMessage + static_cast<uint32_t>(t.messageNames_.size());
  t.messageNames_.emplace_back(name);
  t.messageIds_[key] = id;
  return id;
}

std::string RegisteredMessageName(uint32_t id) {
  auto& t = WindowTable::Get();
  std::lock_guard lock(t.mu_);
  // The lower bound is tested first because the unsigned subtraction would wrap for smaller ids.
  if (id < kFirstRegisteredMessage || id - kFirstRegisteredMessage >= t.messageNames_.size()) return {};
  return t.messageNames_[id - kFirstRegisteredMessage];
}

HWND FindWindow(std::string_view title) {
  auto& t = WindowTable::Get();
  RemoteTransport* transport = nullptr;
  {
    std::lock_guard lock(t.mu_);
    HWND best = 0;
    for (auto& [h, e] : t.windows_) {
      // The map has no fixed order, so the lowest handle wins among equal titles: 5 and 9 give 5.
      if (e.title == title && (best == 0 || h < best)) best = h;
    }
    if (best) return best;
    transport = t.transport_;
  }
  return transport ? transport->Find(title) : 0;
}

bool SetTimer(HWND hwnd, uint32_t id, uint32_t periodMs) {
  auto& t = WindowTable::Get();
  MessageLoop* loop = nullptr;
  {
    std::lock_guard lock(t.mu_);
    auto it = t.windows_.find(hwnd);
    if (it == t.windows_.end()) return false;
    loop = it->second.loop;
  }
  loop->SetTimer(hwnd, id, periodMs);
  return true;
}

bool KillTimer(HWND hwnd, uint32_t id) {
  auto& t = WindowTable::Get();
  MessageLoop* loop = nullptr;
  {
    std::lock_guard lock(t.mu_);
    auto it = t.windows_.find(hwnd);
    if (it == t.windows_.end()) return false;
    loop = it->second.loop;
  }
  return loop->KillTimer(hwnd, id);
}

// Takes no ownership. Other calls use a copy of the pointer after unlocking, so the old transport
// must stay alive until they have returned; nullptr leaves only local windows reachable.
void SetRemoteTransport(RemoteTransport* transport) {
  auto& t = WindowTable::Get();
  std::lock_guard lock(t.mu_);
  t.transport_ = transport;
}

RemoteTransport* GetRemoteTransport() { return WindowTable::Get().Transport(); }

}  // namespace plat
