// The private messages of the main dialog and their codes.
#pragma once

#include <atomic>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/window.h"

namespace core {

inline constexpr uint32_t WM_APP_EVENTLOG = plat::WM_APP + 0x10;   // 99: toggle event log; 1: trace line
inline constexpr uint32_t WM_APP_RECEIVE = plat::WM_APP + 0x12;    // framer events, codes below
inline constexpr uint32_t WM_APP_SETTINGS = plat::WM_APP + 0x13;   // settings dialog requests/answers, 11
inline constexpr uint32_t WM_APP_CONVERT = plat::WM_APP + 0x14;    // 0 started, 99 finished
inline constexpr uint32_t WM_APP_BLINK = plat::WM_APP + 0x15;      // 1 start, 0 stop line-activity blink
inline constexpr uint32_t WM_APP_FILENAME = plat::WM_APP + 0x16;   // 0 begin, 1 char, 2/3 end
// A port's device is gone under it (its reader failed, or a write did): wParam the port, lParam the error.
inline constexpr uint32_t WM_APP_PORT_LOST = plat::WM_APP + 0x17;

inline constexpr plat::WPARAM kRecvBoxText = 100;
inline constexpr plat::WPARAM kRecvBoxAck = 101;
inline constexpr plat::WPARAM kRecvModemLine = 200;
inline constexpr plat::WPARAM kRecvHdlcFrame = 201;
inline constexpr plat::WPARAM kRecvPageBuffer = 202;

// Heap payload of codes 100, 200, 201 (and of trace lines): the bytes with their length, since HDLC frames
// contain NUL bytes. The receiver owns it; a sender whose post fails frees it.
struct Payload {
  explicit Payload(std::string b, std::atomic<long>* onTheWay = nullptr) : bytes(std::move(b)), onTheWay_(onTheWay) {
    ++live;
    if (onTheWay_) ++*onTheWay_;
  }
  ~Payload() {
    --live;
    if (onTheWay_) --*onTheWay_;
  }
  Payload(const Payload&) = delete;
  Payload& operator=(const Payload&) = delete;
  std::string bytes;
  // Payloads allocated and not yet freed, in the whole process: what a lost message would leave behind.
  static inline std::atomic<long> live{0};

 private:
  std::atomic<long>* onTheWay_;  // the sender's count of its payloads not yet freed, if it keeps one
};

// Posts a payload message; frees the payload when the post fails.
inline bool PostPayload(plat::HWND target, uint32_t msg, plat::WPARAM code, std::string bytes) {
  auto* p = new Payload(std::move(bytes));
  if (plat::PostMessage(target, msg, code, reinterpret_cast<plat::LPARAM>(p))) return true;
  delete p;
  return false;
}

// Takes ownership of a payload carried in lParam.
inline std::unique_ptr<Payload> TakePayload(plat::LPARAM lParam) {
  return std::unique_ptr<Payload>(reinterpret_cast<Payload*>(lParam));
}

}  // namespace core
