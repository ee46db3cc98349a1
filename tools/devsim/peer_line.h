// The line between the PC's modem and a second modem driven by an outside fax program: a one-way delay in
// each direction (two modems answering each other need one) and optional white noise.
#pragma once

#include <cstdint>
#include <deque>

struct awgn_state_s;

namespace devsim {

class PeerLine {
 public:
  PeerLine(int delayMs, bool noise, double noiseDbm0);
  ~PeerLine();
  PeerLine(const PeerLine&) = delete;
  PeerLine& operator=(const PeerLine&) = delete;

  // One block each way; with the path cut both modems hear silence.
  void Block(const int16_t* fromPc, int16_t* toPc, const int16_t* fromPeer, int16_t* toPeer, int n, bool open);

 private:
  std::deque<int16_t> toPcDelay_;
  std::deque<int16_t> toPeerDelay_;
  awgn_state_s* noiseToPc_ = nullptr;
  awgn_state_s* noiseToPeer_ = nullptr;
};

}  // namespace devsim
