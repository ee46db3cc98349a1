// The host transport: registered window messages between processes of one user.
//
// Every published window binds a Unix datagram socket "<handle as 8 hex digits>.sock" in the per-user runtime
// folder (mode 0700) and announces its title in "<handle>.title", which answers FindWindow. A message travels
// by name, so the two processes need not agree on numbers: a datagram holds
//   "ORVM", version 1, name length n (1 byte), the name (n ASCII bytes), wParam and lParam (int64 little-endian)
// and is delivered to the window as the local registered id with the 32-bit values (wParam zero-extended,
// lParam sign-extended), as a 32-bit Windows program would see them; a value outside -2^31 .. 2^32-1 would
// be cut into another one and is refused. Only registered messages leave the
// process; private ones (WM_APP + n with heap pointers) never do.
//
// A datagram is taken only when the kernel's credentials of its sender (SCM_CREDENTIALS) name this process's
// user; anything else (another user, no credentials, a malformed record, an unknown name or one the owner
// does not accept from other processes, a wParam or lParam that does not fit 32 bits, a datagram carrying
// descriptors) is refused and reported to the diagnostic sink: the first few of a flood in full, then one line
// with a count per interval. Posting to a window that is gone fails silently (false).
//
// Posting never waits. A window whose socket queue is full (a stopped or busy process) gets the messages in
// order from a queue of its own, as soon as it reads again; that queue holds up to kQueueBound messages, and a
// message beyond it is lost, reported with a count. A series (SetSeries) reaches its window whole or not at
// all. Messages still waiting when the window goes are dropped and reported with their count.
//
// Handles of published windows are 0x80000000 | n, n from a counter shared by the user's processes (a file
// under flock), so they are unique across processes, fit in 32 bits, never meet the local handles of
// window.cpp (below 0x80000000) and are not reused while the runtime folder lives.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/window.h"

namespace plat {

class HostTransport : public RemoteTransport {
 public:
  // Opens the endpoint folder (default: the runtime folder's "orvane"); null when it cannot be made safe (not
  // a folder, another owner). The folder's mode is set to 0700.
  static std::unique_ptr<HostTransport> Open(std::string dir = {});
  ~HostTransport() override;

  bool Post(HWND target, uint32_t msg, WPARAM wParam, LPARAM lParam) override;
  HWND Find(std::string_view title) override;
  void Published(HWND hwnd, std::string_view title) override;
  void Withdrawn(HWND hwnd) override;
  HWND AllocateHandle() override;

  // A published window of this user (in any process) that is alive now.
  bool IsLive(HWND hwnd);
  const std::string& dir() const { return dir_; }
  std::string SocketPath(HWND hwnd) const;

  // Where refusals and transport failures are reported (any thread); default: standard error.
  void SetDiagnostic(std::function<void(const std::string&)> sink);
  // Which registered names other processes may send here (called on the receiving thread); a name it refuses
  // is reported and dropped. Default: every registered name.
  void SetAcceptedNames(std::function<bool(std::string_view name)> accept);
  // Which messages form a series that must reach its window whole (a file name sent one character per
  // message): the queue's bound drops a series from its first message to its last, never a part of it.
  // Default: every message stands alone.
  enum class SeriesPart { kAlone, kFirst, kInside, kLast };
  void SetSeries(std::function<SeriesPart(std::string_view name, WPARAM wParam)> part);
  // Datagrams refused so far (credentials, format, unknown name).
  uint64_t refused() const { return refused_.load(); }
  uint64_t delivered() const { return delivered_.load(); }
  // Outgoing messages lost so far: beyond a queue's bound, or waiting when their window went.
  uint64_t lost() const { return lost_.load(); }
  // Outgoing messages waiting for target now.
  std::size_t Waiting(HWND target);

  // Messages that may wait for one window, as many as the system's queue of a Windows thread holds.
  static constexpr std::size_t kQueueBound = 10000;
  // Refusals reported in full before they are only counted, and the interval of the count lines.
  static constexpr int kRefusalsInFull = 10;
  void SetRefusalInterval(int ms) { refusalIntervalMs_.store(ms); }

  // Wire format, for the tests.
  static std::string Encode(std::string_view name, int64_t wParam, int64_t lParam);
  static bool Decode(std::string_view datagram, std::string* name, int64_t* wParam, int64_t* lParam);

 private:
  struct Endpoint;
  struct Outbox;  // messages waiting for one window of another process
  explicit HostTransport(std::string dir);
  void Receive(Endpoint* ep);
  void Refuse(Endpoint* ep, const char* reason);
  void Send();
  void Report(const std::string& text);
  SeriesPart PartOf(std::string_view name, WPARAM wParam);
  std::string TitlePath(HWND hwnd) const;

  std::string dir_;
  std::mutex mu_;
  std::map<HWND, std::unique_ptr<Endpoint>> endpoints_;
  std::mutex outMu_;
  std::map<HWND, std::unique_ptr<Outbox>> outboxes_;  // under outMu_
  std::thread sender_;  // started when a first message has to wait
  int wakeFd_ = -1;
  bool stopping_ = false;  // under outMu_
  std::mutex sinkMu_;
  std::function<void(const std::string&)> sink_;
  std::function<bool(std::string_view)> accept_;  // under sinkMu_
  std::function<SeriesPart(std::string_view, WPARAM)> series_;  // under sinkMu_
  std::atomic<int> refusalIntervalMs_{10000};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> lost_{0};
};

// A live window of this user: a local one, or a published one of another process through the installed
// host transport.
bool IsLiveWindow(HWND hwnd);

// A message name that may travel between processes: printable ASCII without blanks, not empty.
bool IsTransportableMessageName(std::string_view name);

// The local id of an already registered message name (case-insensitive), 0 when the name is not registered.
uint32_t FindRegisteredMessage(std::string_view name);

}  // namespace plat
