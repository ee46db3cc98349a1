// The simulated devices as one event loop: the adapter box on one pseudo-terminal, the fax modem on
// another, the public line with the remote fax between them, and the control interface (stdin and an
// optional Unix socket). Everything runs on one thread, so spandsp's state needs no locking; the line
// audio is paced by a timer on absolute 20 ms deadlines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "box_codec.h"
#include "call_record.h"
#include "modem.h"
#include "out_queue.h"
#include "peer_line.h"
#include "pty.h"
#include "sender.h"

namespace devsim {

struct Options {
  std::string boxLink;
  std::string modemLink;
  std::string control;
  std::string logFile;
  bool verbose = false;
  bool lenient = false;
  bool modemRing = false;
  bool hardware = false;  // --modem-profile hardware
  bool delayGiven = false;
  int rate = 14400;
  bool noise = false;
  double noiseDbm0 = -60;
  int delayMs = 30;
  std::string ident = "DEVSIM";
  int rings = 10;
  int ringIntervalMs = 3000;
  int notifyWaitMs = 5000;
  int answerWaitMs = 15000;
  int routing = 1;  // before the PC sends a setting the fax machine takes every call
  // A second modem for an outside fax program: what it dials reaches the PC as a public-line call.
  std::string peerLink;
  std::string peerCaller;
};

class Simulator : public Modem::Observer {
 public:
  explicit Simulator(Options options);
  ~Simulator() override;

  bool Start(std::string& error);
  int Run();  // until quit or a signal; returns the exit status

  // A control command line; returns the one-line reply.
  std::string Execute(const std::string& line);

  // Modem::Observer
  void ModemCommand(const std::string& line) override;
  void ModemResult(const std::string& line) override;
  void ModemPcFrame(const std::string& bytes) override;
  void ModemRxFrame(const std::string& bytes) override;
  void ModemRxData(int64_t bytes, int64_t firstNs, int64_t endNs) override;
  void ModemPcStray(uint8_t byte) override;
  void ModemHook(bool offHook) override;
  void ModemLfDropped() override;

 private:
  struct Call {
    enum State { Notified, Ringing, Connected } state = Notified;
    CallRecord rec;
    int64_t t0 = 0;
    SenderParams params;
    std::unique_ptr<Sender> sender;
    bool peer = false;                 // the far end is the outside program's modem
    std::unique_ptr<PeerLine> line;    // set once the PC has answered a peer call
    bool peerHungUp = false;
    bool badFcs = false;  // the first DCS and post-page command reach the PC with a bad check sequence
    int fcErrorPage = 0;  // the PC's receive command for this page is answered "+FCERROR"
    int damagePageReceive = 0;  // the data of this receive after the first CFR reach the PC damaged
    std::vector<int> damageFrames;  // ECM frame numbers that reach the PC damaged ...
    int damageTimes = 1;            // ... in their first this many transmissions
    int maxRings = 0;
    int ringsSent = 0;
    int64_t nextRingNs = 0;
    int64_t lastRingNs = 0;
    int64_t deadlineNs = 0;  // reply to the notification
    int64_t takeNs = 0;
    int64_t phaseENs = 0;
    int64_t releaseNs = 0;
    int64_t dropNs = 0;
    bool routed = false;  // the box has switched the line to the modem
    bool dropped = false;
    bool released = false;
  };

  struct Client {
    int fd;
    std::string in;
  };

  int64_t CallMs() const;
  std::string At() const;  // " @123ms" while a call runs
  void Note(const std::string& who, const std::string& text);

  void AudioBlocks();
  void Timers(int64_t now);
  void HandleModemRequests();
  bool PathOpen() const;

  void OnBoxReadable();
  void HandleBoxEvent(const box::InputEvent& e);
  bool BoxCommand(const std::string& text, std::string& why);
  void PcAck();
  void PcNak();
  void SendBox(const std::string& bytes, const std::string& what);
  void SendRing();

  std::string StartCall(const std::vector<std::string>& args);
  void StartPeerCall();
  // The notification of a call routed to the PC, or the end of one routed away; true when notified.
  bool OfferCall(const std::string& what);
  void EndCall(const std::string& outcome);
  std::string Status() const;

  void OnControlReadable(Client& c);
  void OnStdinReadable();

  Options opt_;
  Pty box_;
  OutQueue boxOut_;
  box::InputParser boxParser_;
  Modem modem_;
  // The outside program's modem and what it does, printed with its own prefix.
  class PeerWatch : public Modem::Observer {
   public:
    explicit PeerWatch(Simulator& sim) : sim_(sim) {}
    void ModemCommand(const std::string& line) override;
    void ModemResult(const std::string& line) override;
    void ModemPcFrame(const std::string& bytes) override;
    void ModemRxFrame(const std::string& bytes) override;
    void ModemRxData(int64_t bytes, int64_t firstNs, int64_t endNs) override;
    void ModemPcStray(uint8_t) override {}
    void ModemHook(bool offHook) override;
    void ModemLfDropped() override {}

   private:
    Simulator& sim_;
  };
  PeerWatch peerWatch_{*this};
  Modem peer_;
  bool peerOpen_ = false;
  box::Setting setting_;
  bool settingReceived_ = false;
  bool nakNext_ = false;
  int rawRingsLeft_ = 0;
  int64_t nextRawRingNs_ = 0;
  int64_t noCarrierAtNs_ = 0;
  std::unique_ptr<Call> call_;
  int nextCallId_ = 1;
  int logLevel_ = 0;
  FILE* logFile_ = nullptr;

  int timerFd_ = -1;
  int signalFd_ = -1;
  int listenFd_ = -1;
  bool stdinOpen_ = true;
  std::string stdinBuf_;
  std::vector<Client> clients_;
  int64_t clockStartNs_ = 0;
  int64_t blocksDone_ = 0;
  int64_t maxLateUs_ = 0;
  bool quit_ = false;
};

}  // namespace devsim
