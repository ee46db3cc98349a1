// Windows, messages and timers with the Win32 semantics the engine relies on.
//
// A process-wide window table maps 32-bit handles to a handler and the loop of the thread that owns it.
// PostMessage is a thread-safe enqueue (FIFO per target); SendMessage is a direct call on the owner's thread
// and an enqueue that blocks the sender until handled from any other thread. Timers belong to the owner's loop:
// periodic until killed, re-set restarts, at most one pending tick, delivered only when no message waits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

using HWND = uint32_t;  // 0 is the null handle
using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;

inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_DEVICECHANGE = 0x0219;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;
inline constexpr uint32_t kFirstRegisteredMessage = 0xC000;

class MessageLoop;

// A message target. WM_TIMER arrives through WindowProc with wParam = timer id.
class Window {
 public:
  virtual ~Window() = default;
  virtual LRESULT WindowProc(uint32_t msg, WPARAM wParam, LPARAM lParam) = 0;
  // A posted message dropped unhandled (window destroyed with it queued): free any heap payload it carries.
  virtual void DiscardMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) {}
  HWND hwnd() const { return hwnd_; }

 private:
  friend HWND CreateWindowFor(Window*, MessageLoop&, std::string_view, bool);
  HWND hwnd_ = 0;
};

// Reaches windows of other processes (the host link). Installed by the host transport.
class RemoteTransport {
 public:
  virtual ~RemoteTransport() = default;
  virtual bool Post(HWND target, uint32_t msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual HWND Find(std::string_view title) = 0;
  // A window that other processes may address was created or destroyed.
  virtual void Published(HWND hwnd, std::string_view title) = 0;
  virtual void Withdrawn(HWND hwnd) = 0;
  // A handle unique among the processes that share the transport.
  virtual HWND AllocateHandle() = 0;
};

// Creates a window for handler on loop (the loop of the calling thread, normally). A published window is
// announced to the remote transport so other processes can post to it and find it by title.
HWND CreateWindowFor(Window* handler, MessageLoop& loop, std::string_view title = {}, bool published = false);
// Removes the window: its timers stop, queued posted messages are discarded, blocked senders get 0.
void DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
std::string GetWindowTitle(HWND hwnd);
void SetWindowTitle(HWND hwnd, std::string_view title);

// Returns false (and the caller keeps ownership of any payload) when the target does not exist.
bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
// Returns 0 at once when the target does not exist or its loop has ended.
LRESULT SendMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);

// Registered message ids (0xC000 and up), stable within the process; across processes they travel by name.
uint32_t RegisterWindowMessage(std::string_view name);
// Empty when id is not a registered message.
std::string RegisteredMessageName(uint32_t id);

// Local windows first, then the remote transport.
HWND FindWindow(std::string_view title);

bool SetTimer(HWND hwnd, uint32_t id, uint32_t periodMs);
bool KillTimer(HWND hwnd, uint32_t id);

void SetRemoteTransport(RemoteTransport* transport);
RemoteTransport* GetRemoteTransport();

}  // namespace plat
