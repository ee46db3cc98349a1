// The far end of the line: spandsp's T.30 terminal as the calling fax that sends a TIFF, with the line
// between it and the modem (one-way delay in each direction, optional white noise).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "call_record.h"

struct fax_state_s;
struct awgn_state_s;

namespace devsim {

struct SenderParams {
  std::string document;
  int rate = 14400;  // 14400, 9600, 7200 or 4800: highest rate the sender offers
  std::string ident;
  bool noise = false;
  double noiseDbm0 = -60;
  double snrDb = 0;  // > 0: noise that follows the signal's power, this far below it
  uint32_t snrSeed = 1;  // the noise sequence of snrDb: calls with other seeds hear independent noise
  int delayMs = 30;
  bool ecm = false;  // offer error correction (used when the receiver's DIS offers it too)
};

class Sender {
 public:
  // phaseE is called once, from inside the audio processing, when the sender's call has ended.
  Sender(const SenderParams& params, CallRecord* record, std::function<int64_t()> nowMs);
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  bool Start(int logLevel, std::string& error);

  // One block: what the modem sent (heard by the sender after the delay), and what reaches the modem.
  // With the path cut both sides hear silence.
  void Block(const int16_t* fromModem, int16_t* toModem, int n, bool pathOpen);

  // The far end hangs up: spandsp ends the call at once (its phase E reports the state it was in).
  void Terminate();

  bool finished() const { return finished_; }

  // spandsp callbacks.
  void PhaseB(int result);
  void PhaseD(int result);
  void PhaseE(int completionCode);

 private:
  void Collect();
  void StoreRemoteIdent();

  SenderParams params_;
  CallRecord* rec_;
  std::function<int64_t()> nowMs_;
  fax_state_s* fax_ = nullptr;
  awgn_state_s* noiseToModem_ = nullptr;
  awgn_state_s* noiseToFax_ = nullptr;
  std::deque<int16_t> delayToFax_;
  std::deque<int16_t> delayToModem_;
  uint64_t snrSeed_ = 0x9E3779B97F4A7C15ull;
  double Gaussian();
  bool finished_ = false;
};

// Writes a small multi-page MH TIFF (1728 wide, LSB-first fill order) for tests and demos.
bool MakeSampleTiff(const std::string& path, int pages, bool fine, int lines, std::string& error);

// Pages in a TIFF file, or -1 when it cannot be read as one.
int TiffPageCount(const std::string& path, std::string& error);

}  // namespace devsim
