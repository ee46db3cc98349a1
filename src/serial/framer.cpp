#include "serial/framer.h"

#include <cstdio>

namespace serial {

namespace {

template <typename... Args>
void TraceTo(FrameSink& sink, const char* format, Args... args) {
  char line[256];
  std::snprintf(line, sizeof line, format, args...);
  sink.Trace(line);
}

// Bytes from `from` forward (wrapping) through `to`, both included.
std::string Copy(const ReceiveRing& ring, uint32_t from, uint32_t to) {
  std::string out;
  for (uint32_t p = from;; p = ReceiveRing::Next(p)) {
    out.push_back(static_cast<char>(ring.At(p)));
    if (p == to) break;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- box

void BoxFramer::FrameReceivedBytes(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = ring_.writeIndex;
    ring_.bytes[p] = data[i];
    ring_.writeIndex = ReceiveRing::Next(p);
    const uint8_t c = data[i];
    if (c == 0xFF) {
      // The frame runs from the first STX after scanStart through this end mark.
      uint32_t q = ring_.scanStart;
      while (q != p && ring_.At(q) != kStx) q = ReceiveRing::Next(q);
      if (q != p) sink_.BoxText(Copy(ring_, q, p));
      ring_.scanStart = ReceiveRing::Next(p);
    } else if (c == kAck || c == kNak) {
      sink_.BoxAck(c);
      ring_.scanStart = p;
    } else if (c == kLf && ring_.At(ReceiveRing::Prev(p)) == kCr) {
      sink_.BoxText(Copy(ring_, ring_.scanStart, p));
      ring_.scanStart = ReceiveRing::Next(p);
    }
  }
}

// ---------------------------------------------------------------- modem

void ModemFramer::FrameReceivedBytes(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = ring_.writeIndex;
    ring_.bytes[p] = data[i];
    ring_.writeIndex = ReceiveRing::Next(p);
    // The mode is chosen per byte: a CONNECT line switches the bytes right behind it.
    if (trainingCheck_.load(std::memory_order_acquire)) {
      TrainingByte(p, data[i]);
    } else if (pageDataActive_.load(std::memory_order_acquire)) {
      PageByte(p, data[i]);
    } else {
      CommandByte(p, data[i]);
    }
  }
}

void ModemFramer::CommandByte(uint32_t p, uint8_t c) {
  const uint8_t before = ring_.At(ReceiveRing::Prev(p));
  if (!hdlcActive_ && (c == 0x03 || c == 0x13) && before == 0xFF) {
    hdlcActive_ = true;
    hdlcDlePending_ = false;
    hdlcFrame_.assign(1, static_cast<char>(0xFF));
  }
  if (hdlcActive_) {
    // T.31 sends a data octet 0x10 as DLE DLE: keep one, and end the frame only at an unpaired DLE ETX.
    bool complete = false;
    if (hdlcDlePending_) {
      hdlcDlePending_ = false;
      if (c == kEtx) {
        hdlcFrame_.push_back(static_cast<char>(c));
        complete = true;
      } else if (c != kDle) {
        hdlcFrame_.push_back(static_cast<char>(c));
      }
      // c == DLE: the doubled DLE is already stored once.
    } else {
      hdlcFrame_.push_back(static_cast<char>(c));
      if (c == kDle) hdlcDlePending_ = true;
    }
    if (complete) {
      sink_.HdlcFrame(hdlcFrame_);
      hdlcActive_ = false;
    }
    if (hdlcFrame_.size() >= kHdlcMax && (hdlcActive_ || complete)) {
      TraceTo(sink_, "Recv[%s] %03d:HDLC Buff Overflow", "FAX", static_cast<int>(hdlcFrame_.size()));
      hdlcActive_ = false;
    }
    if (!hdlcActive_) hdlcFrame_.clear();
    // The frame's ETX is not the start of the next result line.
    ring_.scanStart = complete ? ReceiveRing::Next(p) : p;
    return;
  }
  if (c == kLf && before == kCr) EmitLine(p);
}

void ModemFramer::EmitLine(uint32_t p) {
  std::string line;
  for (uint32_t q = ring_.scanStart; q != p; q = ReceiveRing::Next(q)) {
    if (ring_.At(q) == kCr && ring_.At(ReceiveRing::Next(q)) == kLf) break;
    line.push_back(static_cast<char>(ring_.At(q)));
  }
  ring_.scanStart = ReceiveRing::Next(p);
  if (line.size() >= 2) {
    // An armed receive mode starts right behind its CONNECT; any other result disarms it. The echo of the
    // command itself is not a result.
    const bool echo = (line[0] == 'A' || line[0] == 'a') && (line[1] == 'T' || line[1] == 't');
    if (!echo) {
      const auto armed = static_cast<ArmedMode>(armed_.exchange(static_cast<int>(ArmedMode::None)));
      if (line.find("CONNECT") != std::string::npos) {
        if (armed == ArmedMode::Training) {
          trainDlePending_ = false;
          trainZeroRun_ = 0;
          trainingCheck_.store(1, std::memory_order_release);
        }
        if (armed == ArmedMode::PageData || armed == ArmedMode::EcmData) {
          pageDataActive_.store(1, std::memory_order_release);
        }
      }
    }
    sink_.ModemLine(std::move(line));
  } else if (line.size() == 1) {
    TraceTo(sink_, "---DBG--- GetData[%X]", static_cast<unsigned>(static_cast<int>(static_cast<signed char>(line[0]))));
  }
}

void ModemFramer::TrainingByte(uint32_t p, uint8_t c) {
  // A data byte 0x10 arrives as DLE DLE and counts once; only an unpaired DLE before ETX ends the signal.
  if (trainDlePending_) {
    trainDlePending_ = false;
    if (c == kEtx) {
      TraceTo(sink_, "FAX Train 終了 0x00:%04d, 0xff:%04d, Other:%04d", trainZeros_.load(), trainOnes_.load(),
              trainOther_.load());
      trainingCheck_.store(0, std::memory_order_release);
      // The ETX is not the start of the next result line.
      ring_.scanStart = ReceiveRing::Next(p);
      return;
    }
    if (c == kDle) return;
  } else if (c == kDle) {
    trainDlePending_ = true;
  }
  if (c == 0x00) {
    trainZeros_.fetch_add(1, std::memory_order_relaxed);
  } else if (c == 0xFF) {
    trainOnes_.fetch_add(1, std::memory_order_relaxed);
  } else {
    trainOther_.fetch_add(1, std::memory_order_relaxed);
  }
  // Noise spread over the whole signal shortens the longest run, a burst at its start or end does not.
  if (c != 0x00) {
    trainZeroRun_ = 0;
  } else if (++trainZeroRun_ > trainLongestZeroRun_.load(std::memory_order_relaxed)) {
    trainLongestZeroRun_.store(trainZeroRun_, std::memory_order_relaxed);
  }
}

void ModemFramer::PageByte(uint32_t p, uint8_t c) {
  std::lock_guard lock(pageMu_);
  // The watchdog may have ended the page between the mode test and the lock.
  if (!pageDataActive_.load(std::memory_order_acquire)) {
    CommandByte(p, c);
    return;
  }
  ring_.scanStart = p;
  const bool afterDle = ring_.At(ReceiveRing::Prev(p)) == kDle;
  const bool wasPending = dlePending_ != 0;
  const bool endOfData = !wasPending && c == kEtx && afterDle;
  // A full block ending in a DLE waits for this byte: only now is it known whether that DLE was page data.
  if (!endOfData && filling_.size() >= kPageBlockSize) HandOverLocked();
  if (!wasPending && c == kDle && afterDle) {
    dlePending_ = 1;
    return;
  }
  dlePending_ = 0;
  if (endOfData) {
    // The modem's end of data: the page is over even when its RTC was damaged. The DLE was not page data.
    if (!filling_.empty() && filling_.back() == kDle) filling_.pop_back();
    ring_.scanStart = ReceiveRing::Next(p);
    EndPageLocked("FAX 受信 終了  [EOL:%d,RTC:%d(%d)]", !filling_.empty());
    return;
  }
  for (int bit = 0; bit < 8 && !ecmData_; ++bit) {
    if (((c >> bit) & 1) == 0) {
      ++zeroRun_;
    } else if (zeroRun_ >= 11) {
      ++eolTotal_;
      ++eolRun_;
      zeroRun_ = 0;
      if (eolRun_ >= 6) {
        StoreLocked(c);
        rtcCount_.fetch_add(1);
        EndPageLocked("FAX 受信 終了  [EOL:%d,RTC:%d(%d)]");
        return;
      }
    } else {
      eolRun_ = 0;
      zeroRun_ = 0;
    }
  }
  StoreLocked(c);
  if (filling_.size() >= kPageBlockSize && c != kDle) HandOverLocked();
}

void ModemFramer::StoreLocked(uint8_t c) {
  if (filling_.capacity() < kPageBlockSize) filling_.reserve(kPageBlockSize);
  filling_.push_back(c);
}

void ModemFramer::HandOverLocked() {
  const int index = pageBufIndex_;
  filled_.push_back(PageBlock{std::move(filling_), index});
  filling_ = std::vector<uint8_t>();
  filling_.reserve(kPageBlockSize);
  pageBufIndex_ ^= 1;
  sink_.PageBuffer(index);
}

void ModemFramer::EndPageLocked(const char* format, bool handOver) {
  // Data that ended exactly at a block's end leave nothing to hand over: no empty block.
  if (handOver) HandOverLocked();
  pageDataActive_.store(0, std::memory_order_release);
  TraceTo(sink_, format, eolTotal_, rtcCount_.load(), eolRun_);
  eolTotal_ = 0;
  eolRun_ = 0;
  zeroRun_ = 0;
}

void ModemFramer::Reset() {
  std::lock_guard lock(pageMu_);
  ring_ = ReceiveRing{};
  hdlcActive_ = false;
  hdlcDlePending_ = false;
  hdlcFrame_.clear();
  trainDlePending_ = false;
  armed_.store(static_cast<int>(ArmedMode::None));
  trainingCheck_.store(0);
  pageDataActive_.store(0);
  dlePending_ = 0;
  zeroRun_ = 0;
  eolRun_ = 0;
  eolTotal_ = 0;
  filling_.clear();
}

void ModemFramer::Arm(ArmedMode m) {
  std::lock_guard lock(pageMu_);
  if (m == ArmedMode::Training) {
    trainZeros_ = 0;
    trainOnes_ = 0;
    trainOther_ = 0;
    trainLongestZeroRun_ = 0;
  } else if (m == ArmedMode::PageData || m == ArmedMode::EcmData) {
    ecmData_ = m == ArmedMode::EcmData;
    filling_.clear();
    dlePending_ = 0;
    zeroRun_ = 0;
    eolRun_ = 0;
    eolTotal_ = 0;
  }
  armed_.store(static_cast<int>(m));
}

void ModemFramer::Leave() {
  std::lock_guard lock(pageMu_);
  armed_.store(static_cast<int>(ArmedMode::None));
  trainingCheck_.store(0);
  pageDataActive_.store(0);
}

TrainingCounts ModemFramer::GetTrainingCounts() const {
  return TrainingCounts{trainZeros_.load(), trainOnes_.load(), trainOther_.load(), trainLongestZeroRun_.load()};
}

bool ModemFramer::TakePageBlock(PageBlock& out) {
  std::lock_guard lock(pageMu_);
  if (filled_.empty()) return false;
  out = std::move(filled_.front());
  filled_.pop_front();
  return true;
}

bool ModemFramer::FlushPageData() {
  std::lock_guard lock(pageMu_);
  if (!pageDataActive_.load()) return false;
  HandOverLocked();
  TraceTo(sink_, "FAX 受信 異常終了  [EOL:%d,RTC:%d(%d)]", eolTotal_, rtcCount_.load(), eolRun_);
  pageDataActive_.store(0);
  eolTotal_ = 0;
  zeroRun_ = 0;
  return true;
}

void ModemFramer::ResetPageBuffers() {
  std::lock_guard lock(pageMu_);
  pageBufIndex_ = 0;
  filling_.clear();
}

void ModemFramer::ResetCallCounters() {
  std::lock_guard lock(pageMu_);
  armed_.store(static_cast<int>(ArmedMode::None));
  trainingCheck_.store(0);
  pageDataActive_.store(0);
  trainZeros_ = 0;
  trainOnes_ = 0;
  trainOther_ = 0;
  trainLongestZeroRun_ = 0;
  rtcCount_ = 0;
  dlePending_ = 0;
  zeroRun_ = 0;
  eolRun_ = 0;
  eolTotal_ = 0;
  pageBufIndex_ = 0;
  filling_.clear();
  // Blocks of an earlier call that nobody took must not end up in this call's page file.
  filled_.clear();
}

size_t ModemFramer::QueuedBlocks() const {
  std::lock_guard lock(pageMu_);
  return filled_.size();
}

bool ModemFramer::AllocatePageBuffers() {
  std::lock_guard lock(pageMu_);
  filling_.reserve(kPageBlockSize);
  buffersAllocated_ = true;
  return true;
}

void ModemFramer::FreePageBuffers() {
  std::lock_guard lock(pageMu_);
  filling_ = std::vector<uint8_t>();
  filled_.clear();
  buffersAllocated_ = false;
}

}  // namespace serial
