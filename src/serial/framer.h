// Receive framing: the box framer (port 0) and the modem framer (port 1). Each runs on its port's reader thread
// and reports complete messages to a sink; the sink posts them to the main window. No I/O, no waiting.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace serial {

inline constexpr size_t kRingSize = 1280;
inline constexpr size_t kPageBlockSize = 2048;
inline constexpr size_t kHdlcMax = 128;

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kLf = 0x0A;
inline constexpr uint8_t kCr = 0x0D;
inline constexpr uint8_t kDle = 0x10;
inline constexpr uint8_t kNak = 0x15;

// Mode the call arms before it asks the modem for data; entered by the framer at the modem's "CONNECT".
// EcmData is page data carrying HDLC frames (error correction): it ends only at the modem's DLE ETX, since
// the image data inside the frames hold EOL and RTC codes of their own.
enum class ArmedMode { None, Training, PageData, EcmData };

struct TrainingCounts {
  int zeros, ones, other;
  int longestZeroRun;  // the most 0x00 bytes in a row
};

// One filled page-data block, handed over through the FIFO (index: the alternating buffer number, for traces).
struct PageBlock {
  std::vector<uint8_t> bytes;
  int index;
};

// Where the framers' results go. Implemented by the port channels (posting to the main window) and by tests.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void BoxText(std::string text) = 0;   // code 100
  virtual void BoxAck(int byte) = 0;            // code 101 (6 or 21)
  virtual void ModemLine(std::string text) = 0; // code 200
  virtual void HdlcFrame(std::string frame) = 0;  // code 201, address byte through DLE ETX, un-doubled
  virtual void PageBuffer(int index) = 0;       // code 202
  virtual void Trace(const char* text) = 0;     // one finished trace line
};

// The receive ring of one port.
struct ReceiveRing {
  std::array<uint8_t, kRingSize> bytes{};
  uint32_t writeIndex = 0;
  uint32_t scanStart = 0;

  static uint32_t Next(uint32_t p) { return p + 1 == kRingSize ? 0 : p + 1; }
  static uint32_t Prev(uint32_t p) { return p == 0 ? kRingSize - 1 : p - 1; }
  uint8_t At(uint32_t p) const { return bytes[p]; }
};

// Port 0: frames STX … 0xFF, ACK, NAK, lines ending in CR LF.
class BoxFramer {
 public:
  explicit BoxFramer(FrameSink& sink) : sink_(sink) {}
  void FrameReceivedBytes(const uint8_t* data, size_t count);
  // Port open, before the reader starts: nothing of the closed port's bytes survives into the new one.
  void Reset() { ring_ = ReceiveRing{}; }

 private:
  FrameSink& sink_;
  ReceiveRing ring_;
};

// Port 1: command mode (result lines, HDLC frames), training-check mode, page-data mode. The two flags are the
// engine's `g_trainingCheck` and `g_pageDataActive`, shared with the user-interface thread.
class ModemFramer {
 public:
  ModemFramer(FrameSink& sink, std::atomic<int>& trainingCheck, std::atomic<int>& pageDataActive)
      : sink_(sink), trainingCheck_(trainingCheck), pageDataActive_(pageDataActive) {}

  // Reader thread.
  void FrameReceivedBytes(const uint8_t* data, size_t count);

  // Port open, before the reader starts: ring, line, HDLC frame and receive modes start afresh; blocks already
  // announced stay for their 202 handler.
  void Reset();

  // User-interface thread.
  void Arm(ArmedMode m);
  void Leave();
  TrainingCounts GetTrainingCounts() const;
  bool TakePageBlock(PageBlock& out);
  bool FlushPageData();
  void ResetPageBuffers();
  void ResetCallCounters();
  int RtcCount() const { return rtcCount_.load(); }
  size_t QueuedBlocks() const;
  bool AllocatePageBuffers();
  void FreePageBuffers();

 private:
  void CommandByte(uint32_t p, uint8_t c);
  void TrainingByte(uint32_t p, uint8_t c);
  void PageByte(uint32_t p, uint8_t c);
  void EmitLine(uint32_t p);
  // Under pageMu_.
  void StoreLocked(uint8_t c);
  void HandOverLocked();
  void EndPageLocked(const char* format, bool handOver = true);

  FrameSink& sink_;
  std::atomic<int>& trainingCheck_;
  std::atomic<int>& pageDataActive_;
  std::atomic<int> armed_{static_cast<int>(ArmedMode::None)};
  ReceiveRing ring_;

  // HDLC frame being collected (reader thread only).
  bool hdlcActive_ = false;
  bool hdlcDlePending_ = false;  // the last stored byte is an unpaired DLE
  std::string hdlcFrame_;

  bool trainDlePending_ = false;  // training: the last byte is an unpaired DLE (reader thread only)
  int trainZeroRun_ = 0;  // training: the run of 0x00 bytes being counted (reader thread only)
  std::atomic<int> trainZeros_{0}, trainOnes_{0}, trainOther_{0};
  std::atomic<int> trainLongestZeroRun_{0};
  std::atomic<int> rtcCount_{0};

  // Page-data state, shared with the user-interface thread's flush and hand-over.
  mutable std::mutex pageMu_;
  int dlePending_ = 0;  // `g_dlePending`
  int zeroRun_ = 0;     // `g_zeroRun`
  int eolRun_ = 0;      // `g_eolRun`
  int eolTotal_ = 0;    // `g_eolTotal`
  int pageBufIndex_ = 0;  // `g_pageBufIndex`
  std::vector<uint8_t> filling_;  // the buffer being filled; its size is its count
  std::deque<PageBlock> filled_;  // handed over, not yet taken
  bool buffersAllocated_ = false;
  bool ecmData_ = false;  // the page data being received are ECM frames: no RTC end
};

}  // namespace serial
