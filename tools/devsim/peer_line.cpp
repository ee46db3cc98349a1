/*
 * Passes audio between two modems in both directions at once: each sample enters its direction's
 * delay queue, the oldest leaves, and the sum with any noise is clipped to 16 bits.
 */
#include "peer_line.h"

#include <algorithm>

#include "spandsp_inc.h"

namespace devsim {

PeerLine::PeerLine(int delayMs, bool noise, double noiseDbm0) {
  // Eight samples make a millisecond, so 30 ms primes 240 zeros, and that queue length stays
  // constant.
  const size_t delay = size_t(std::max(0, delayMs)) * 8;
  toPcDelay_.assign(delay, 0);
  toPeerDelay_.assign(delay, 0);
  if (noise) {
    noiseToPc_ = awgn_init_dbm0(nullptr, 1234567, float(noiseDbm0));
    noiseToPeer_ = awgn_init_dbm0(nullptr, 7654321, float(noiseDbm0));
  }
}

PeerLine::~PeerLine() {
  if (noiseToPc_) awgn_free(noiseToPc_);
  if (noiseToPeer_) awgn_free(noiseToPeer_);
}

void PeerLine::Block(const int16_t* fromPc, int16_t* toPc, const int16_t* fromPeer, int16_t* toPeer, int n,
                     bool open) {
  for (int i = 0; i < n; ++i) {
    // Pushing before reading front() lets a delay of 0 work with queues that start empty.
    toPeerDelay_.push_back(open ? fromPc[i] : 0);
    toPcDelay_.push_back(open ? fromPeer[i] : 0);
    int a = toPcDelay_.front();
    int b = toPeerDelay_.front();
    toPcDelay_.pop_front();
    toPeerDelay_.pop_front();
    if (open && noiseToPc_) a += awgn(noiseToPc_);
    if (open && noiseToPeer_) b += awgn(noiseToPeer_);
    toPc[i] = int16_t(std::clamp(a, -32768, 32767));
    toPeer[i] = int16_t(std::clamp(b, -32768, 32767));
  }
}

}  // namespace devsim
