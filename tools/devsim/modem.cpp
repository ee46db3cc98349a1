#include "modem.h"

#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "spandsp_inc.h"

namespace devsim {

namespace {

constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kDle = 0x10;
constexpr uint8_t kSub = 0x1A;
constexpr size_t kMaxLine = 256;
constexpr size_t kMaxFrame = 512;

int AtTxThunk(at_state_t*, void* user, const uint8_t* buf, size_t len) {
  return static_cast<Modem*>(user)->AtTx(buf, len);
}

int ControlThunk(t31_state_t*, void* user, int op, const char* num) {
  return static_cast<Modem*>(user)->Control(op, num);
}

bool IsCommandMode(int mode) { return mode == AT_MODE_ONHOOK_COMMAND || mode == AT_MODE_OFFHOOK_COMMAND; }

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(char(c));
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "<%02x>", c);
      out += b;
    }
  }
  return out;
}

bool ContainsNoCase(const std::string& s, const char* what) {
  const size_t n = std::strlen(what);
  for (size_t i = 0; i + n <= s.size(); ++i) {
    size_t k = 0;
    while (k < n && std::toupper(static_cast<unsigned char>(s[i + k])) == what[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

}  // namespace

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Modem::~Modem() {
  if (!t31_) return;
  // spandsp 0.0.6's t31_free leaves the queue of received frames allocated.
  if (t31_->rx_queue) queue_free(t31_->rx_queue);
  t31_->rx_queue = nullptr;
  t31_free(t31_);
}

bool Modem::Open(const std::string& linkPath, bool lenient, Observer* observer, std::string& error) {
  if (!pty_.Open(linkPath, error)) return false;
  lenient_ = lenient;
  obs_ = observer;
  t31_ = t31_init(nullptr, AtTxThunk, this, ControlThunk, this, nullptr, nullptr);
  if (!t31_) {
    error = "t31_init failed";
    return false;
  }
  // Keep audio flowing while idle, as a real modem's line interface does.
  t31_set_transmit_on_idle(t31_, 1);
  return true;
}

void Modem::SetLogging(int level) {
  logging_state_t* l = t31_get_logging_state(t31_);
  span_log_set_level(l, level);
  span_log_set_tag(l, "T.31");
  span_log_set_message_handler(l, SpandspLogLine);
}

int Modem::mode() const { return t31_->at_state.at_rx_mode; }

int Modem::s7Seconds() const {
  const int s7 = t31_->at_state.p.s_regs[7];
  return s7 > 0 ? s7 : 50;
}

void Modem::OnReadable() {
  if (pendingPos_ < pending_.size()) return;
  uint8_t buf[256];
  const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
  if (n <= 0) return;  // EAGAIN, or EIO with no slave open: nothing to take
  pending_.assign(reinterpret_cast<const char*>(buf), size_t(n));
  pendingPos_ = 0;
  Feed();
}

void Modem::Feed() {
  // One byte at a time: the receive mode can change at any byte (a CR ends a command and starts a
  // receive), and the tracking must see each byte in the mode spandsp will handle it in.
  while (pendingPos_ < pending_.size() && !holding_) {
    const auto c = static_cast<uint8_t>(pending_[pendingPos_++]);
    bool feed = true;
    const int m = mode();
    TrackPcByte(c, m, feed);
    // Lower-case input gives a lower-case echo; the commands mean the same (V.250).
    const char in = hardware() && IsCommandMode(m) ? char(std::tolower(c)) : char(c);
    if (feed) t31_at_rx(t31_, &in, 1);
  }
  if (pendingPos_ >= pending_.size()) {
    pending_.clear();
    pendingPos_ = 0;
  }
}

void Modem::TrackPcByte(uint8_t c, int m, bool& feed) {
  const bool afterCommandCr = lastWasCommandCr_;
  lastWasCommandCr_ = false;
  // The CR has already ended the command and may have started a receive or a transmit; the LF that a
  // CR LF sender puts after it belongs to the command line, whatever mode the modem is in now.
  if (lenient_ && afterCommandCr && c == '\n') {
    feed = false;
    if (obs_) obs_->ModemLfDropped();
    return;
  }
  if (IsCommandMode(m)) {
    pcDle_ = false;
    pcFrame_.clear();
    if (c == '\r') {
      lastWasCommandCr_ = true;
      if (!cmdLine_.empty()) {
        ++commandCount_;
        expectRxData_ = ContainsNoCase(cmdLine_, "+FRH") || ContainsNoCase(cmdLine_, "+FRM");
        rxIsHdlc_ = ContainsNoCase(cmdLine_, "+FRH");
        receiveDeadlineNs_ =
            expectRxData_ && hardware() ? MonotonicNs() + int64_t(hardwareTimeoutMs_) * 1000000 : 0;
        if (obs_) obs_->ModemCommand(cmdLine_);
        damagingPage_ = false;
        if (cfrSent_ && ContainsNoCase(cmdLine_, "+FRM") && ++pageReceives_ == damagePageReceive_) {
          damagingPage_ = true;
          pageDamageCount_ = 0;
          Say("modem: data of receive %d damaged, one byte in %d", pageReceives_, kPageDamageEvery);
        }
        if (cfrSent_ && ContainsNoCase(cmdLine_, "+FRM") && pageReceives_ == fcErrorPage_) {
          // spandsp never sees the command's end: its line is dropped and the result is ours.
          feed = false;
          t31_->at_state.line_ptr = 0;
          receiveDeadlineNs_ = 0;
          Say("modem: receive of page %d answered +FCERROR", pageReceives_);
          at_put_response_code(&t31_->at_state, AT_RESPONSE_CODE_FCERROR);
        }
      }
      cmdLine_.clear();
    } else if (c == '\n') {
      // Not part of the command text.
    } else if (cmdLine_.size() < kMaxLine) {
      if (c >= 0x20 && c < 0x7F) {
        cmdLine_.push_back(char(c));
      } else {
        char b[8];
        std::snprintf(b, sizeof b, "<%02x>", c);
        cmdLine_ += b;
      }
    }
    return;
  }
  cmdLine_.clear();
  if (m == AT_MODE_HDLC || m == AT_MODE_STUFFED) {
    // Data from the PC: DLE ETX ends it, DLE DLE is one DLE, DLE SUB two.
    const bool hdlc = m == AT_MODE_HDLC;
    if (pcDle_) {
      pcDle_ = false;
      if (c == kEtx) {
        if (hdlc) {
          if (pcFrame_.size() > 2 && (uint8_t(pcFrame_[2]) & 0xFE) == 0x84) cfrSent_ = true;
          if (obs_) obs_->ModemPcFrame(pcFrame_);
        } else {
          if (obs_) obs_->ModemPcFrame("data " + std::to_string(pcStuffedBytes_) + " bytes");
        }
        pcFrame_.clear();
        pcStuffedBytes_ = 0;
        return;
      }
      const int count = c == kSub ? 2 : 1;
      const uint8_t v = (c == kSub || c == kDle) ? kDle : c;
      for (int i = 0; i < count; ++i) {
        if (hdlc && pcFrame_.size() < kMaxFrame) pcFrame_.push_back(char(v));
        ++pcStuffedBytes_;
      }
      return;
    }
    if (c == kDle) {
      pcDle_ = true;
      return;
    }
    if (hdlc && pcFrame_.size() < kMaxFrame) pcFrame_.push_back(char(c));
    ++pcStuffedBytes_;
    return;
  }
  // Receiving (or waiting for the answer): any byte from the PC aborts, as V.250 says.
  if (obs_) obs_->ModemPcStray(c);
}

int Modem::AtTx(const uint8_t* buf, size_t len) {
  const bool wasData = inRxData_;
  std::string out(reinterpret_cast<const char*>(buf), len);
  TrackModemBytes(reinterpret_cast<uint8_t*>(out.data()), out.size());
  auto replaceOk = [&](bool& flag, const char* with) {
    const size_t p = out.find("\r\nOK\r\n");
    if (!flag || p == std::string::npos) return;
    out.replace(p + 2, 2, with);
    flag = false;
  };
  replaceOk(noCarrierForOk_, "NO CARRIER");
  replaceOk(errorForOk_, "ERROR");
  if (hardware() && !wasData && !inRxData_ && out.rfind("\r\n", 0) == 0 && out.size() > 2) out.insert(0, "\r\n");
  const bool kept = out_.Write(pty_.master(), reinterpret_cast<const uint8_t*>(out.data()), out.size());
  if (!kept && !dropping_) Say("modem: the PC is not reading its port; output dropped until it does");
  if (kept && dropping_) Say("modem: the PC reads its port again");
  dropping_ = !kept;
  return int(len);
}

void Modem::EmitResult() {
  if (resultLine_.empty()) return;
  const std::string line = Printable(resultLine_);
  resultLine_.clear();
  if (obs_) obs_->ModemResult(line);
  receiveDeadlineNs_ = 0;
  if (line == "CONNECT") {
    if (expectRxData_) {
      inRxData_ = true;
      skipLf_ = true;  // the CR of "CONNECT" has ended the line; its LF is not data
      rxDle_ = false;
      rxFrame_.clear();
      rxBytes_ = 0;
      rxFirstNs_ = 0;
      ecmOnes_ = ecmBits_ = 0;
      ecmOctet_ = 0;
      ecmFrame_.clear();
      ecmDamageDone_ = true;  // until the first flag
      damagePending_ = false;
    }
  } else if (line == "OK" || line == "ERROR" || line == "NO CARRIER" || line == "+FCERROR") {
    expectRxData_ = false;
  }
}

void Modem::DamageEcmFrames(const std::vector<int>& numbers, int times) {
  std::fill(damageLeft_.begin(), damageLeft_.end(), 0);
  for (int n : numbers)
    if (n >= 0 && n < 256) damageLeft_[size_t(n)] = times;
  damageOn_ = !numbers.empty() && times > 0;
}

bool Modem::DamageByte(uint8_t c) {
  bool flip = false;
  for (int b = 0; b < 8; ++b) {
    const int bit = (c >> b) & 1;
    if (bit) {
      if (++ecmOnes_ >= 6) continue;
    } else {
      const int ones = ecmOnes_;
      ecmOnes_ = 0;
      if (ones == 5) continue;  // inserted zero
      if (ones == 6) {          // flag: a new frame starts
        ecmFrame_.clear();
        ecmBits_ = 0;
        ecmOctet_ = 0;
        ecmDamageDone_ = false;
        continue;
      }
      if (ones > 6) continue;
    }
    ecmOctet_ = uint8_t(ecmOctet_ | (bit << ecmBits_));
    if (++ecmBits_ < 8) continue;
    if (ecmFrame_.size() < 64) ecmFrame_.push_back(char(ecmOctet_));
    ecmOctet_ = 0;
    ecmBits_ = 0;
    // Well inside an FCD frame of a listed number: damage this byte, once per transmission.
    if (!ecmDamageDone_ && ecmFrame_.size() == 40 && uint8_t(ecmFrame_[2]) == 0x06) {
      ecmDamageDone_ = true;
      int& left = damageLeft_[uint8_t(ecmFrame_[3])];
      if (left > 0) {
        --left;
        flip = true;
        Say("modem: ECM frame %d damaged on its way to the PC (%d more time(s))", uint8_t(ecmFrame_[3]), left);
      }
    }
  }
  return flip;
}

void Modem::TrackModemBytes(uint8_t* buf, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    const uint8_t c = buf[i];
    if (inRxData_) {
      if (skipLf_) {
        skipLf_ = false;
        if (c == '\n') continue;
      }
      if (rxBytes_ == 0 && rxFirstNs_ == 0) rxFirstNs_ = MonotonicNs();
      if (rxDle_) {
        rxDle_ = false;
        if (c == kEtx) {
          inRxData_ = false;
          if (rxIsHdlc_) {
            const uint8_t fcf = rxFrame_.size() > 2 ? uint8_t(rxFrame_[2]) & 0xFE : 0;
            bool* spoil = fcf == 0x82                                     ? &spoilDcs_
                          : (fcf == 0x2E || fcf == 0x4E || fcf == 0x8E) ? &spoilPostPage_
                                                                        : nullptr;
            if (spoil && *spoil) {
              *spoil = false;
              errorForOk_ = true;
              Say("modem: frame %02x delivered with a bad check sequence (ERROR)", fcf);
            }
            if (obs_) obs_->ModemRxFrame(rxFrame_);
          } else if (obs_) {
            obs_->ModemRxData(rxBytes_, rxFirstNs_, MonotonicNs());
          }
          continue;
        }
        if (damageOn_ && !rxIsHdlc_) {
          if (c != kDle && DamageByte(kDle)) damagePending_ = true;
          if (DamageByte(c)) damagePending_ = true;
        }
        // DLE DLE is one DLE of data; anything else after a DLE is passed on as data too.
        if (c != kDle) {
          if (rxIsHdlc_ && rxFrame_.size() < kMaxFrame) rxFrame_.push_back(char(kDle));
          ++rxBytes_;
        }
      } else if (c == kDle) {
        rxDle_ = true;
        continue;
      } else if (damagingPage_ && !rxIsHdlc_) {
        if (++pageDamageCount_ % kPageDamageEvery == 0 && (c ^ 0x20) != kDle) buf[i] = uint8_t(c ^ 0x20);
      } else if (damageOn_ && !rxIsHdlc_) {
        if (DamageByte(c)) damagePending_ = true;
        // A byte that would become a DLE is left alone: the next one takes the damage.
        if (damagePending_ && (c ^ 0x20) != kDle) {
          buf[i] = uint8_t(c ^ 0x20);
          damagePending_ = false;
        }
      }
      if (rxIsHdlc_ && rxFrame_.size() < kMaxFrame) rxFrame_.push_back(char(c));
      ++rxBytes_;
      continue;
    }
    if (c == '\r' || c == '\n') {
      EmitResult();
    } else if (resultLine_.size() < kMaxLine) {
      resultLine_.push_back(char(c));
    }
  }
}

int Modem::Control(int op, const char* num) {
  switch (op) {
    case AT_MODEM_CONTROL_ANSWER:
      answerRequested_ = true;
      break;
    case AT_MODEM_CONTROL_CALL:
      dialRequested_ = true;
      break;
    case AT_MODEM_CONTROL_HANGUP:
    case AT_MODEM_CONTROL_ONHOOK:
      if (offHook_) {
        offHook_ = false;
        if (obs_) obs_->ModemHook(false);
      }
      break;
    case AT_MODEM_CONTROL_OFFHOOK:
      if (!offHook_) {
        offHook_ = true;
        if (obs_) obs_->ModemHook(true);
      }
      break;
    case AT_MODEM_CONTROL_CTS:
      // spandsp passes the new CTS state in the pointer argument: 0 hold, 1 send more.
      holding_ = num == nullptr;
      break;
    default:
      break;
  }
  return 0;
}

void Modem::Tick(int64_t nowNs) {
  if (!receiveDeadlineNs_ || nowNs < receiveDeadlineNs_) return;
  receiveDeadlineNs_ = 0;
  if (IsCommandMode(mode())) return;
  // A character aborts the receive; spandsp's "OK" for it goes out as the modem's own time-out result.
  Say("modem: no carrier within %d ms: NO CARRIER", hardwareTimeoutMs_);
  noCarrierForOk_ = true;
  const char abort = ' ';
  t31_at_rx(t31_, &abort, 1);
}

void Modem::Rx(const int16_t* amp, int n) {
  int16_t buf[320];
  std::memcpy(buf, amp, size_t(n) * sizeof(int16_t));
  t31_rx(t31_, buf, n);
}

void Modem::Tx(int16_t* amp, int n) {
  const int got = t31_tx(t31_, amp, n);
  for (int i = got < 0 ? 0 : got; i < n; ++i) amp[i] = 0;
}

void Modem::Answer() {
  if (!offHook_) {
    offHook_ = true;
    if (obs_) obs_->ModemHook(true);
  }
  t31_call_event(t31_, AT_CALL_EVENT_ANSWERED);
}

void Modem::NoCarrier() {
  // spandsp itself would wait for ever for a call that is not there; a real modem gives up after S7.
  at_put_response_code(&t31_->at_state, AT_RESPONSE_CODE_NO_CARRIER);
  t31_call_event(t31_, AT_CALL_EVENT_HANGUP);
}

void Modem::NoDialtone() { t31_call_event(t31_, AT_CALL_EVENT_NO_DIALTONE); }

void Modem::LineDropped() { t31_call_event(t31_, AT_CALL_EVENT_HANGUP); }

void Modem::Alerting() { t31_call_event(t31_, AT_CALL_EVENT_ALERTING); }

void Modem::Connected() {
  if (!offHook_) {
    offHook_ = true;
    if (obs_) obs_->ModemHook(true);
  }
  t31_call_event(t31_, AT_CALL_EVENT_CONNECTED);
}

}  // namespace devsim
