// Error correction (T.30 Annex A): the HDLC frames of phase C taken out of the modem's data, and the frames of
// one partial page (block) collected by number until every one has arrived.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fax {

inline constexpr uint8_t kFcdFcf = 0x06;  // facsimile coded data: frame number, then image data
inline constexpr uint8_t kRcpFcf = 0x86;  // return to control for partial page
inline constexpr int kEcmMaxFrames = 256;

// The bit stream of a high-speed receive as the modem delivers it (the first received bit in bit 0 of each
// byte) turned into HDLC frames: flags found, inserted zeros removed, the check sequence tested. A frame is
// reported without its two check octets.
class HdlcBitReceiver {
 public:
  using FrameFn = std::function<void(const std::string& frame, bool fcsGood)>;

  void Reset();
  void Push(const uint8_t* data, size_t size, const FrameFn& onFrame);

 private:
  void EndFrame(const FrameFn& onFrame);

  int ones_ = 0;
  uint8_t octet_ = 0;
  int bits_ = 0;
  bool inFrame_ = false;  // a flag has been seen: the bits after it are a frame
  std::string frame_;
};

// CRC-16 of ITU-T (the HDLC frame check sequence) over data, as sent: the complement, low octet first.
uint16_t HdlcFcs(const uint8_t* data, size_t size);

// The frames of one block, by frame number.
class EcmBlock {
 public:
  void Clear();
  // An FCD frame (address, control, FCF, number, data). False when it is not one.
  bool TakeFcd(const std::string& frame);
  bool Has(int number) const { return have_.test(static_cast<size_t>(number)); }
  int Count() const { return static_cast<int>(have_.count()); }
  // Frames 0 .. frames-1 not received, as the PPR map: bit (n mod 8) of octet n / 8 for frame n.
  int Missing(int frames, std::array<uint8_t, 32>& map) const;
  // The data of frames 0 .. frames-1 in order (missing frames left out).
  std::string Data(int frames) const;

 private:
  std::array<std::string, kEcmMaxFrames> data_;
  std::bitset<kEcmMaxFrames> have_;
};

}  // namespace fax
