#include "fax/ecm_frames.h"

namespace fax {

namespace {

// Longest frame taken: 256 octets of data with address, control, FCF, frame number and the check octets.
constexpr size_t kMaxFrameOctets = 4 + 256 + 2;

}  // namespace

uint16_t HdlcFcs(const uint8_t* data, size_t size) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
  }
  return static_cast<uint16_t>(~crc);
}

void HdlcBitReceiver::Reset() { *this = HdlcBitReceiver{}; }

void HdlcBitReceiver::EndFrame(const FrameFn& onFrame) {
  // The flag's first six bits are in the partial octet; anything else means the frame did not end on an octet.
  if (inFrame_ && bits_ == 6 && frame_.size() >= 4) {
    const auto* p = reinterpret_cast<const uint8_t*>(frame_.data());
    const size_t n = frame_.size() - 2;
    const uint16_t fcs = HdlcFcs(p, n);
    const bool good = p[n] == (fcs & 0xFF) && p[n + 1] == (fcs >> 8);
    onFrame(frame_.substr(0, n), good);
  } else if (inFrame_ && frame_.size() >= 4) {
    onFrame(frame_.substr(0, frame_.size() - 2), false);
  }
  frame_.clear();
  octet_ = 0;
  bits_ = 0;
  inFrame_ = true;
}

void HdlcBitReceiver::Push(const uint8_t* data, size_t size, const FrameFn& onFrame) {
  for (size_t i = 0; i < size; ++i) {
    for (int b = 0; b < 8; ++b) {
      const int bit = (data[i] >> b) & 1;
      if (bit) {
        ++ones_;
        if (ones_ == 6) continue;  // a flag or an abort: the next bit says which
        if (ones_ > 6) {
          // Abort (seven ones or more): the frame is lost; hunt for the next flag.
          inFrame_ = false;
          frame_.clear();
          bits_ = 0;
          octet_ = 0;
          continue;
        }
      } else {
        if (ones_ == 5) {
          ones_ = 0;  // the zero inserted after five ones
          continue;
        }
        if (ones_ == 6) {
          ones_ = 0;
          EndFrame(onFrame);
          continue;
        }
        const bool afterAbort = ones_ > 6;
        ones_ = 0;
        if (afterAbort) continue;
      }
      if (!inFrame_) continue;
      octet_ = static_cast<uint8_t>(octet_ | (bit << bits_));
      if (++bits_ == 8) {
        frame_.push_back(static_cast<char>(octet_));
        octet_ = 0;
        bits_ = 0;
        if (frame_.size() > kMaxFrameOctets) {
          inFrame_ = false;  // no flag where one must be: not a frame of ours
          frame_.clear();
        }
      }
    }
  }
}

void EcmBlock::Clear() {
  for (auto& d : data_) d.clear();
  have_.reset();
}

bool EcmBlock::TakeFcd(const std::string& frame) {
  if (frame.size() < 4 || static_cast<uint8_t>(frame[0]) != 0xFF || static_cast<uint8_t>(frame[2]) != kFcdFcf) {
    return false;
  }
  const int number = static_cast<uint8_t>(frame[3]);
  if (!have_.test(static_cast<size_t>(number))) {
    data_[static_cast<size_t>(number)] = frame.substr(4);
    have_.set(static_cast<size_t>(number));
  }
  return true;
}

int EcmBlock::Missing(int frames, std::array<uint8_t, 32>& map) const {
  map.fill(0);
  int missing = 0;
  for (int n = 0; n < frames && n < kEcmMaxFrames; ++n) {
    if (have_.test(static_cast<size_t>(n))) continue;
    map[static_cast<size_t>(n / 8)] = static_cast<uint8_t>(map[static_cast<size_t>(n / 8)] | (1 << (n % 8)));
    ++missing;
  }
  return missing;
}

std::string EcmBlock::Data(int frames) const {
  std::string out;
  for (int n = 0; n < frames && n < kEcmMaxFrames; ++n) out += data_[static_cast<size_t>(n)];
  return out;
}

}  // namespace fax
