// The Class 1 fax modem: spandsp's T.31 engine behind a pseudo-terminal. It watches both directions
// of its port so a call can record every command, result line and frame with its time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "out_queue.h"
#include "pty.h"

struct t31_state_s;

namespace devsim {

class Modem {
 public:
  // Told about the traffic as it happens; all calls come from the main loop's thread.
  struct Observer {
    virtual ~Observer() = default;
    virtual void ModemCommand(const std::string& line) = 0;     // PC command line, without its CR
    virtual void ModemResult(const std::string& line) = 0;      // line the modem sent (echo included)
    virtual void ModemPcFrame(const std::string& bytes) = 0;    // HDLC frame from the PC (DLE removed)
    virtual void ModemRxFrame(const std::string& bytes) = 0;    // HDLC frame delivered to the PC
    virtual void ModemRxData(int64_t bytes, int64_t firstNs, int64_t endNs) = 0;  // non-HDLC receive data
    virtual void ModemPcStray(uint8_t byte) = 0;                // byte sent while the modem was receiving
    virtual void ModemHook(bool offHook) = 0;
    virtual void ModemLfDropped() = 0;
  };

  Modem() = default;
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;
  ~Modem();

  bool Open(const std::string& linkPath, bool lenient, Observer* observer, std::string& error);
  // Behave like many hardware modems instead of spandsp's tolerant defaults: an idle receive ends with
  // "NO CARRIER" after receiveTimeoutMs, result lines come with an extra blank line, the echo is in lower case.
  void SetHardware(int receiveTimeoutMs) { hardwareTimeoutMs_ = receiveTimeoutMs; }
  bool hardware() const { return hardwareTimeoutMs_ > 0; }
  // The next DCS and the next post-page command (MPS, EOP, EOM) the modem delivers end with "ERROR", as after a
  // bad check sequence.
  void SpoilFirstFrames(bool on) { spoilDcs_ = spoilPostPage_ = on; }
  // The PC's receive command for page `page` (the n-th "AT+FRM=" after its CFR; 0: none) is answered "+FCERROR",
  // as when the modem hears another modulation than the one asked for, and the modem stays in command mode.
  void FailPageReceive(int page) {
    fcErrorPage_ = page;
    pageReceives_ = 0;
    cfrSent_ = false;
  }
  // Error correction: each listed FCD frame number reaches the PC damaged (one bit flipped, so its check
  // sequence fails) in its first `times` transmissions of the call. Empty: none.
  void DamageEcmFrames(const std::vector<int>& numbers, int times);
  // The data of the n-th "AT+FRM=" receive after the first CFR (counted as for FailPageReceive; 0: none) reach the
  // PC with one byte in kPageDamageEvery damaged (a bit flipped): the lines they fall in miss the page width.
  static constexpr int kPageDamageEvery = 100;
  void DamagePageReceive(int receive) { damagePageReceive_ = receive; }
  // Called by the owner's timer: ends a receive that waited too long (hardware only).
  void Tick(int64_t nowNs);

  // The modem's USB device goes (its terminal hangs up, its link goes, what waited for the PC is lost) and
  // comes back on a new terminal.
  void Unplug() {
    pty_.Close();
    out_.Clear();
  }
  bool Plug(const std::string& linkPath, std::string& error) { return pty_.Open(linkPath, error); }
  void CheckClosed() { pty_.CheckClosed(); }
  int fd() const { return pty_.master(); }
  const Pty& pty() const { return pty_; }
  // Back-pressure: the port is not read while spandsp holds data back or unfed input remains.
  bool WantRead() const { return !holding_ && pendingPos_ >= pending_.size(); }
  bool WantWrite() const { return !out_.empty(); }
  void OnReadable();
  void OnWritable() { out_.Flush(pty_.master()); }
  // Gives spandsp what was read but not yet taken (after its buffers drained).
  void Feed();

  // One block of line audio in each direction.
  void Rx(const int16_t* amp, int n);
  void Tx(int16_t* amp, int n);

  // "ATA" arrived; the owner decides whether a call is there to answer.
  bool TakeAnswerRequest() {
    const bool r = answerRequested_;
    answerRequested_ = false;
    return r;
  }
  bool TakeDialRequest() {
    const bool r = dialRequested_;
    dialRequested_ = false;
    return r;
  }
  void Answer();        // the call is there: spandsp answers (CED, then V.21)
  void NoCarrier();     // no call on the line: "NO CARRIER" and back on hook
  void NoDialtone();    // "ATD" cannot be served
  void LineDropped();   // the far end went away during a call
  void Alerting();      // "RING" on the modem port
  void Connected();     // a call this modem dialled has been answered

  bool offHook() const { return offHook_; }
  int mode() const;     // spandsp's AT receive mode (command, delivery, HDLC, stuffed)
  int s7Seconds() const;
  int64_t commandsSinceMark() const { return commandCount_ - commandMark_; }
  void MarkCommands() { commandMark_ = commandCount_; }

  void SetLogging(int level);

  // spandsp callbacks.
  int AtTx(const uint8_t* buf, size_t len);
  int Control(int op, const char* num);

 private:
  void TrackPcByte(uint8_t c, int mode, bool& feed);
  void TrackModemBytes(uint8_t* buf, size_t len);
  // One byte of page data (DLE doubling removed) on its way to the PC; true: flip a bit of it.
  bool DamageByte(uint8_t c);
  void EmitResult();

  Pty pty_;
  t31_state_s* t31_ = nullptr;
  Observer* obs_ = nullptr;
  bool lenient_ = false;
  bool holding_ = false;
  bool dropping_ = false;
  bool offHook_ = false;
  bool answerRequested_ = false;
  bool dialRequested_ = false;
  OutQueue out_;
  std::string pending_;
  size_t pendingPos_ = 0;
  int64_t commandCount_ = 0;
  int hardwareTimeoutMs_ = 0;
  int64_t receiveDeadlineNs_ = 0;
  bool noCarrierForOk_ = false;  // the next "OK" ends an aborted receive: say "NO CARRIER"
  bool spoilDcs_ = false, spoilPostPage_ = false;
  bool errorForOk_ = false;      // the frame just delivered is spoiled: its "OK" becomes "ERROR"
  int fcErrorPage_ = 0;
  int pageReceives_ = 0;         // "AT+FRM=" commands since the PC's CFR
  bool cfrSent_ = false;
  int damagePageReceive_ = 0;
  bool damagingPage_ = false;  // this receive's data are damaged
  int pageDamageCount_ = 0;
  int64_t commandMark_ = 0;

  // PC -> modem tracking.
  std::string cmdLine_;
  bool lastWasCommandCr_ = false;
  std::string pcFrame_;
  bool pcDle_ = false;
  int64_t pcStuffedBytes_ = 0;

  // modem -> PC tracking.
  bool expectRxData_ = false;  // the last command was a receive (+FRH / +FRM)
  bool rxIsHdlc_ = false;
  bool inRxData_ = false;
  bool skipLf_ = false;
  bool rxDle_ = false;
  std::string resultLine_;
  std::string rxFrame_;
  int64_t rxBytes_ = 0;
  int64_t rxFirstNs_ = 0;

  // ECM frame damage: a bit-level view of the HDLC frames in page data.
  std::vector<int> damageLeft_ = std::vector<int>(256, 0);  // transmissions still to damage, per frame number
  bool damageOn_ = false;
  int ecmOnes_ = 0, ecmBits_ = 0;
  uint8_t ecmOctet_ = 0;
  std::string ecmFrame_;  // octets of the frame being received (up to its header and a little more)
  bool ecmDamageDone_ = false;  // the current frame has been damaged (or will not be)
  bool damagePending_ = false;  // the next plain data byte is to be damaged
};

int64_t MonotonicNs();

}  // namespace devsim
