/*
 * Simulates a fax line for a PC program: a box port that announces calls, a modem port driven by
 * AT commands, and optionally a second modem for an outside program. One poll loop serves the
 * ports, signals, stdin and a control socket, and a 20 ms timer moves audio between the modem and
 * the far end. A control command or a dialling outside modem creates the single call in call_;
 * bytes from the PC, modem requests and deadlines then take it from Notified through Ringing to
 * Connected. EndCall finishes it from any state, writes its record to stdout as JSON and destroys
 * it. Everything runs on one thread without locks, so a handler that blocks also delays the audio.
 */
#include "simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "log.h"
#include "spandsp_inc.h"

namespace devsim {

namespace {

constexpr int kBlock = 160;                // samples: 20 ms at 8000 samples/s
// Must stay equal to the playing time of kBlock: 160 samples / 8000 per second = 20 ms. The timer
// interval and the count of due blocks both rest on it.
constexpr int64_t kBlockNs = 20'000'000;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kMaxCatchUp = 50;        // blocks run back to back after a stall (1 s)
constexpr int64_t kReleaseGraceMs = 3000;  // after "S01:0", wait this long for the modem to hang up
constexpr int64_t kAfterEndMs = 60000;     // the PC has this long to release the line after the fax ended
constexpr int64_t kMaxCallMs = 30 * 60000;
constexpr int64_t kFirstRingMs = 500;
constexpr int kHardwareReceiveMs = 8000;  // idle "AT+FRH=3" / "AT+FRM=" before "NO CARRIER"
constexpr int kHardwareDelayMs = 300;     // one-way line delay of the hardware profile

// Splits on white space with no quoting, so a control command cannot carry a path or an ident that
// contains a space. A blank line gives an empty vector.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Accepts a whole decimal number within lo..hi. Trailing text ("12x") is caught by *end and
// overflow by errno. v is written only on success, so a caller's default survives a refused value.
bool ParseInt(const std::string& s, int& v, int lo, int hi) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long x = std::strtol(s.c_str(), &end, 10);
  if (errno || *end || x < lo || x > hi) return false;
  v = int(x);
  return true;
}

// Like ParseInt, the whole string must be consumed and v keeps its old value on failure.
bool ParseDouble(const std::string& s, double& v, double lo, double hi) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double x = std::strtod(s.c_str(), &end);
  if (errno || *end || x < lo || x > hi) return false;
  v = x;
  return true;
}

bool ValidRate(int r) { return r == 14400 || r == 12000 || r == 9600 || r == 7200 || r == 4800 || r == 2400; }

std::string Readable(const std::string& bytes) {
  std::string out;
  // The loop variable is unsigned on purpose: as a signed char, 0xFF would be negative and match
  // neither its case below nor the range test as intended.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(char(c));
    } else {
      switch (c) {
        case 0x02: out += "<STX>"; break;
        case 0x03: out += "<ETX>"; break;
        case 0x06: out += "<ACK>"; break;
        case 0x15: out += "<NAK>"; break;
        case 0x0D: out += "<CR>"; break;
        case 0x0A: out += "<LF>"; break;
        case 0xFF: out += "<FF>"; break;
        default: {
          // The longest text is "<1f>" plus the terminating zero, 5 bytes.
          char b[8];
          std::snprintf(b, sizeof b, "<%02x>", c);
          out += b;
        }
      }
    }
  }
  return out;
}

// Reads the current flags first so that setting O_NONBLOCK does not clear the others.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// The routing mode from the options holds until the PC sends an S00 setting or the "route" command
// changes it.
Simulator::Simulator(Options options) : opt_(std::move(options)) { setting_.selectMode = opt_.routing; }

// The control path is removed only while this object holds the listening socket, so a path that
// Start refused is left alone. spandsp's log is detached before the file under it is closed.
Simulator::~Simulator() {
  for (auto& c : clients_) ::close(c.fd);
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(opt_.control.c_str());
  }
  if (timerFd_ >= 0) ::close(timerFd_);
  if (signalFd_ >= 0) ::close(signalFd_);
  SetSpandspLog(nullptr);
  if (logFile_ && logFile_ != stderr) std::fclose(logFile_);
}

// Stops at the first failure with the reason in error; what was opened until then is released by
// the destructor. Logging comes first because the modems take logLevel_ when they are opened.
bool Simulator::Start(std::string& error) {
  if (!opt_.logFile.empty()) {
    logFile_ = std::fopen(opt_.logFile.c_str(), "a");
    if (!logFile_) {
      error = "cannot open log file " + opt_.logFile + ": " + std::strerror(errno);
      return false;
    }
  } else if (opt_.verbose) {
    logFile_ = stderr;
  }
  if (logFile_) {
    SetSpandspLog(logFile_);
    logLevel_ = SPAN_LOG_SHOW_SEVERITY | SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_SHOW_TAG | SPAN_LOG_FLOW;
  }

  if (!box_.Open(opt_.boxLink, error)) return false;
  if (!modem_.Open(opt_.modemLink, opt_.lenient, this, error)) return false;
  if (logLevel_) modem_.SetLogging(logLevel_);
  // The hardware profile replaces the line delay only when the user gave none, so an explicit
  // delay still wins over the 300 ms.
  if (opt_.hardware) {
    modem_.SetHardware(kHardwareReceiveMs);
    if (!opt_.delayGiven) opt_.delayMs = kHardwareDelayMs;
  }
  if (!opt_.peerLink.empty()) {
    if (!peer_.Open(opt_.peerLink, false, &peerWatch_, error)) return false;
    peerOpen_ = true;
    if (logLevel_) peer_.SetLogging(logLevel_);
  }

  // The signals must be blocked for signalfd to receive them; otherwise their default action would
  // kill the process before Run could end the call and write its record.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  signalFd_ = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  // Without this, writing to a pipe whose reader has gone would kill the process instead of
  // returning an error.
  signal(SIGPIPE, SIG_IGN);

  if (!opt_.control.empty()) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because strcpy below also needs room for the
    // terminating zero.
    if (opt_.control.size() >= sizeof addr.sun_path) {
      error = "control socket path too long: " + opt_.control;
      return false;
    }
    std::strcpy(addr.sun_path, opt_.control.c_str());
    struct stat st{};
    // lstat does not follow links, so a symbolic link counts as "not a socket" and is refused.
    // Only a real socket is ever unlinked here.
    if (lstat(opt_.control.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        error = opt_.control + " exists and is not a socket";
        return false;
      }
      ::unlink(opt_.control.c_str());  // left behind by an earlier run
    }
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 8) != 0) {
      // The message is built before close, which may change errno. Resetting listenFd_ to -1 keeps
      // the destructor from closing the descriptor again and from unlinking the path.
      error = "control socket " + opt_.control + ": " + std::strerror(errno);
      if (listenFd_ >= 0) ::close(listenFd_);
      listenFd_ = -1;
      return false;
    }
  }

  timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  // The timer is armed with an absolute time derived from clockStartNs_, the same origin
  // AudioBlocks counts from, so expirations and block boundaries line up: the first falls at start
  // + 20 ms. MonotonicNs therefore has to read the clock the timer was created with.
  clockStartNs_ = MonotonicNs();
  itimerspec its{};
  const int64_t first = clockStartNs_ + kBlockNs;
  its.it_value.tv_sec = first / 1000000000;
  its.it_value.tv_nsec = first % 1000000000;
  its.it_interval.tv_nsec = kBlockNs;
  timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &its, nullptr);

  // The loop must never wait in a read of stdin; OnStdinReadable treats EAGAIN as "nothing yet".
  SetNonBlocking(STDIN_FILENO);
  Say("orva-devsim: box port %s%s%s", box_.slavePath().c_str(), box_.linkPath().empty() ? "" : " link ",
      box_.linkPath().c_str());
  Say("orva-devsim: modem port %s%s%s", modem_.pty().slavePath().c_str(),
      modem_.pty().linkPath().empty() ? "" : " link ", modem_.pty().linkPath().c_str());
  if (peerOpen_)
    Say("orva-devsim: outside modem port %s%s%s (its calls reach the PC from %s)", peer_.pty().slavePath().c_str(),
        peer_.pty().linkPath().empty() ? "" : " link ", peer_.pty().linkPath().c_str(),
        opt_.peerCaller.empty() ? "no number" : opt_.peerCaller.c_str());
  if (listenFd_ >= 0) Say("orva-devsim: control socket %s", opt_.control.c_str());
  Say("orva-devsim: routing mode %d (%s), %s V.250%s", setting_.selectMode, box::RoutingText(setting_.selectMode).c_str(),
      opt_.lenient ? "lenient" : "strict", opt_.lenient ? " (LF after a command's CR dropped)" : "");
  Say("orva-devsim: ready");
  return true;
}

// Returns 0 after a requested stop and 1 when poll fails. The poll list is rebuilt on each pass
// because clients come and go, ports can be unplugged, and the wish to read or write changes.
int Simulator::Run() {
  while (!quit_) {
    std::vector<pollfd> fds;
    // Returns an index rather than a pointer, as later push_backs may move the entries.
    auto add = [&](int fd, short ev) {
      fds.push_back({fd, ev, 0});
      return fds.size() - 1;
    };
    const size_t iTimer = add(timerFd_, POLLIN);
    const size_t iSig = add(signalFd_, POLLIN);
    // An unplugged port has a negative descriptor. poll ignores such entries and leaves revents at
    // 0, so the handlers below need no check of their own. POLLOUT is requested only while output
    // waits; a writable port would otherwise wake the loop constantly.
    const size_t iBox = add(box_.master(), short(POLLIN | (boxOut_.empty() ? 0 : POLLOUT)));
    // While the modem does not want input, POLLIN is left out: the PC's bytes stay in the port and
    // do not make poll return at once over and over.
    const size_t iModem =
        add(modem_.fd(), short((modem_.WantRead() ? POLLIN : 0) | (modem_.WantWrite() ? POLLOUT : 0)));
    // SIZE_MAX marks a descriptor that is not in the list; each use below tests for it before
    // indexing.
    const size_t iPeer =
        peerOpen_ ? add(peer_.fd(), short((peer_.WantRead() ? POLLIN : 0) | (peer_.WantWrite() ? POLLOUT : 0)))
                  : SIZE_MAX;
    const size_t iStdin = stdinOpen_ ? add(STDIN_FILENO, POLLIN) : SIZE_MAX;
    const size_t iListen = listenFd_ >= 0 ? add(listenFd_, POLLIN) : SIZE_MAX;
    const size_t iClients = fds.size();
    for (auto& c : clients_) add(c.fd, POLLIN);

    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      Say("orva-devsim: poll: %s", std::strerror(errno));
      return 1;
    }
    // quit_ is looked at only at the top of the loop, so the rest of this pass is still handled.
    if (fds[iSig].revents & POLLIN) {
      signalfd_siginfo si{};
      if (read(signalFd_, &si, sizeof si) == sizeof si) {
        Say("orva-devsim: signal %u, stopping", si.ssi_signo);
        quit_ = true;
      }
    }
    // The ports are served before the control input further down, which can unplug them. The
    // descriptors polled are thus still the ones in use here.
    if (fds[iBox].revents & POLLOUT) boxOut_.Flush(box_.master());
    if (fds[iBox].revents & POLLIN) OnBoxReadable();
    if (fds[iModem].revents & POLLOUT) modem_.OnWritable();
    if (fds[iModem].revents & POLLIN) modem_.OnReadable();
    if (iPeer != SIZE_MAX && (fds[iPeer].revents & POLLOUT)) peer_.OnWritable();
    if (iPeer != SIZE_MAX && (fds[iPeer].revents & POLLIN)) peer_.OnReadable();
    if (fds[iTimer].revents & POLLIN) {
      // The read is needed to make the timer unreadable again. The number of expirations is not
      // used, since AudioBlocks works out from the clock how many blocks are due.
      uint64_t expirations = 0;
      if (read(timerFd_, &expirations, sizeof expirations) < 0) expirations = 0;
      box_.CheckClosed();
      modem_.CheckClosed();
      if (peerOpen_) peer_.CheckClosed();
      AudioBlocks();
    }
    if (iStdin != SIZE_MAX && (fds[iStdin].revents & (POLLIN | POLLHUP | POLLERR))) OnStdinReadable();
    if (iListen != SIZE_MAX && (fds[iListen].revents & POLLIN)) {
      // One client is accepted per pass; poll reports the listener again if more are waiting. The
      // new client is not in this pass's list and is first read in the next one.
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) clients_.push_back({fd, {}});
    }
    // Clients may be removed while handled, so walk the poll results by descriptor.
    std::vector<int> ready;
    for (size_t i = iClients; i < fds.size(); ++i)
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ready.push_back(fds[i].fd);
    for (int fd : ready) {
      auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.fd == fd; });
      if (it != clients_.end()) OnControlReadable(*it);
    }
  }
  // A call cut short by the stop still gets its JSON record.
  if (call_) EndCall("aborted");
  boxOut_.Flush(box_.master());
  modem_.OnWritable();
  Say("orva-devsim: stopped");
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Line audio and timers

void Simulator::AudioBlocks() {
  // The number of blocks comes from elapsed time, so a late or missed timer event loses nothing:
  // 65 ms after the start due is 3, and with one block done two are run now.
  const int64_t now = MonotonicNs();
  const int64_t due = (now - clockStartNs_) / kBlockNs;
  // After a long stall the backlog is written off instead of being played in a burst. With 80
  // blocks outstanding, lateBlocks grows by 80 and blocksDone_ moves to due - 1, which leaves one
  // block to run now.
  if (due - blocksDone_ > kMaxCatchUp) {
    Say("orva-devsim: %lld audio blocks late, skipping them", static_cast<long long>(due - blocksDone_));
    if (call_) call_->rec.lateBlocks += int(due - blocksDone_);
    blocksDone_ = due - 1;
  }
  while (blocksDone_ < due) {
    ++blocksDone_;
    // Lateness is measured from the moment the block was due, with now fixed for the whole run. At
    // 65 ms with nothing done, blocks 1 to 3 are 45, 25 and 5 ms late; the first two exceed one
    // block length and count as late.
    const int64_t lateUs = (now - (clockStartNs_ + blocksDone_ * kBlockNs)) / 1000;
    maxLateUs_ = std::max(maxLateUs_, lateUs);
    if (call_) {
      call_->rec.maxLateUs = std::max(call_->rec.maxLateUs, lateUs);
      if (lateUs > kBlockNs / 1000) ++call_->rec.lateBlocks;
    }
    // The line is answered at a block boundary, as a modem's hook relay takes its time: the rest of
    // the PC's write (the LF of a CR LF) still reaches the command parser, whatever its chunking.
    HandleModemRequests();
    // The modem's output is taken first, handed to the far end, and the far end's answer is fed
    // back in the same block. toModem starts as zeros, so the modem hears silence when no far end
    // exists.
    int16_t fromModem[kBlock];
    int16_t toModem[kBlock] = {};
    modem_.Tx(fromModem, kBlock);
    if (call_ && call_->sender) call_->sender->Block(fromModem, toModem, kBlock, PathOpen());
    if (peerOpen_) {
      // The outside modem runs all the time: its own timers count in samples.
      int16_t fromPeer[kBlock];
      int16_t toPeer[kBlock] = {};
      peer_.Tx(fromPeer, kBlock);
      if (call_ && call_->line) call_->line->Block(fromModem, toModem, fromPeer, toPeer, kBlock, PathOpen());
      peer_.Rx(toPeer, kBlock);
      peer_.Feed();
    }
    modem_.Rx(toModem, kBlock);
    // spandsp may have drained its transmit buffer and lifted the hold.
    modem_.Feed();
  }
  // Deadlines are checked once per timer wake-up, after the audio, so they have a grain of about
  // 20 ms.
  Timers(now);
}

// Sound passes only while the PC has taken the line, neither side has given it up and the modem is
// off hook; for an outside call its modem must be off hook too. Otherwise the blocks still run,
// but with the path cut.
bool Simulator::PathOpen() const {
  return call_ && call_->routed && !call_->dropped && !call_->released && modem_.offHook() &&
         (!call_->peer || peer_.offHook());
}

// Acts on what the modems asked for since the last block. Taking a request is meant to consume it,
// so each one is answered in the branch that takes it.
void Simulator::HandleModemRequests() {
  if (modem_.TakeDialRequest()) {
    Say("modem: dialling is not simulated: NO DIALTONE%s", At().c_str());
    modem_.NoDialtone();
  }
  if (peerOpen_ && peer_.TakeDialRequest()) StartPeerCall();
  if (peerOpen_ && peer_.TakeAnswerRequest()) {
    Say("outside modem: ATA, but nobody calls it: NO CARRIER");
    peer_.NoCarrier();
  }
  if (!modem_.TakeAnswerRequest()) return;
  const int64_t now = MonotonicNs();
  // An outside program's call joins two modems through a PeerLine, so no Sender is involved. Both
  // modems are told in the same block, and their training starts together.
  if (call_ && call_->peer && call_->state == Call::Connected && call_->routed && !call_->released &&
      !call_->peerHungUp) {
    // The line is created once per call; a second ATA finds it in place.
    if (!call_->line) call_->line = std::make_unique<PeerLine>(call_->params.delayMs, call_->params.noise,
                                                               call_->params.noiseDbm0);
    call_->rec.tAnswered = CallMs();
    Say("modem: ATA with the outside modem's call on the line: answering%s", At().c_str());
    noCarrierAtNs_ = 0;
    modem_.Answer();
    peer_.Connected();
    return;
  }
  // Reached when the far end is the built-in sender. ATA before the PC has taken the line, or
  // after a release or drop, falls through to the delayed NO CARRIER.
  if (call_ && call_->state == Call::Connected && call_->routed && !call_->dropped && !call_->released) {
    if (!call_->sender) {
      // The sender keeps a raw pointer to this call's record and asks this object for the time. It
      // must not outlive the call, which is why the call owns it.
      auto sender = std::make_unique<Sender>(call_->params, &call_->rec, [this] { return CallMs(); });
      std::string error;
      if (!sender->Start(logLevel_, error)) {
        Say("sender: cannot start: %s", error.c_str());
        EndCall("aborted");
        return;
      }
      call_->sender = std::move(sender);
    }
    // Also runs for a repeated ATA: the sender is kept, but tAnswered moves to the latest answer.
    call_->rec.tAnswered = CallMs();
    Say("modem: ATA with the call on the line: answering%s", At().c_str());
    noCarrierAtNs_ = 0;
    modem_.Answer();
    return;
  }
  // A modem that hears no carrier gives up only after the time in its S7 register, so the result
  // is scheduled, not sent now. With S7 = 60 it comes 60 s later, unless ModemCommand clears it
  // first. The cast keeps the product out of 32-bit arithmetic.
  const int s7 = modem_.s7Seconds();
  Say("modem: ATA but no call is switched to the modem: NO CARRIER in %d s (S7)%s", s7, At().c_str());
  noCarrierAtNs_ = now + int64_t(s7) * 1000 * kMs;
}

void Simulator::Timers(int64_t now) {
  modem_.Tick(now);
  // Zero means that nothing is pending, so the field is cleared before the result goes out.
  if (noCarrierAtNs_ && now >= noCarrierAtNs_) {
    noCarrierAtNs_ = 0;
    modem_.NoCarrier();
  }
  // Rings ordered by the "ring" command, independent of any call. The next one is timed from now
  // and not from the planned time, so a stall does not make them bunch up.
  if (rawRingsLeft_ > 0 && now >= nextRawRingNs_) {
    SendRing();
    --rawRingsLeft_;
    nextRawRingNs_ = now + int64_t(opt_.ringIntervalMs) * kMs;
  }
  if (!call_) return;
  // EndCall destroys the object behind c. Each path that calls it must leave without touching c
  // again, and values for messages are used before the call.
  Call& c = *call_;
  if (now - c.t0 > kMaxCallMs * kMs) {
    EndCall("timeout");
    return;
  }
  switch (c.state) {
    case Call::Notified:
      // No answer counts as a refusal: the call goes where the box would send it without a PC, the
      // fax machine for a public-line call and the public line for a local one.
      if (now >= c.deadlineNs) {
        Say("box: no answer from the PC to the notification; the call goes to the %s",
            c.rec.kind == 'R' ? "fax machine" : "public line");
        c.rec.routedTo = c.rec.kind == 'R' ? "fax_machine" : "public_line";
        EndCall("no_reply");
      }
      break;
    case Call::Ringing:
      // Rings are spaced by ringIntervalMs until maxRings have gone out; then the caller waits
      // answerWaitMs after the last one. With 3 rings, 3000 ms apart, and a wait of 5000 ms, the
      // call ends 11 s after the first ring.
      if (now >= c.nextRingNs && c.ringsSent < c.maxRings) {
        SendRing();
        ++c.ringsSent;
        c.rec.rings.push_back(CallMs());
        c.lastRingNs = now;
        c.nextRingNs = now + int64_t(opt_.ringIntervalMs) * kMs;
      } else if (c.ringsSent >= c.maxRings && now >= c.lastRingNs + int64_t(opt_.answerWaitMs) * kMs) {
        Say("box: the PC did not take the line after %d rings; the caller gives up", c.ringsSent);
        EndCall("unanswered");
      }
      break;
    case Call::Connected: {
      // Remembers when the sender was first seen finished. Zero means "not yet", and the later
      // release deadline counts from here.
      if (c.sender && c.sender->finished() && !c.phaseENs) c.phaseENs = now;
      // c.line exists only once the PC's modem has answered, so an on-hook state before that is
      // not taken for the end of the call. peerHungUp makes this happen once.
      if (c.peer && c.line && !peer_.offHook() && !c.peerHungUp) {
        c.peerHungUp = true;
        c.phaseENs = now;
        c.rec.tPhaseE = CallMs();
        Say("outside modem: on hook, its call is over%s", At().c_str());
      }
      // A release outranks the other endings. The call closes as soon as the modem is on hook, or
      // after the 3 s grace if it stays off hook. The empty outcome lets EndCall judge by the
      // transfer's result.
      if (c.released) {
        // The box switched the line away: the remote fax hears nothing from here on.
        if (c.sender && !c.sender->finished()) c.sender->Terminate();
        if (!modem_.offHook() || now - c.releaseNs > kReleaseGraceMs * kMs) EndCall("");
      } else if (c.phaseENs && now - c.phaseENs > kAfterEndMs * kMs) {
        Say("box: the PC did not release the line within %lld s of the end of the fax",
            static_cast<long long>(kAfterEndMs / 1000));
        EndCall("");
      } else if (c.dropped && now - c.dropNs > kAfterEndMs * kMs) {
        EndCall("");
      } else if (!c.sender && !c.line && now - c.takeNs > kAfterEndMs * kMs) {
        Say("box: the PC took the line but its modem never answered");
        EndCall("not_answered");
      }
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Box port

int64_t Simulator::CallMs() const { return call_ ? (MonotonicNs() - call_->t0) / kMs : -1; }

std::string Simulator::At() const { return call_ ? " @" + std::to_string(CallMs()) + "ms" : std::string(); }

void Simulator::Note(const std::string& who, const std::string& text) {
  if (call_) call_->rec.box.push_back({CallMs(), who + ": " + text});
}

// The events of one read are collected first and then handled in order, so handling never runs in
// the middle of parsing. A negative or empty read is ignored; CheckClosed deals with the port's
// state on the timer.
void Simulator::OnBoxReadable() {
  uint8_t buf[256];
  const ssize_t n = ::read(box_.master(), buf, sizeof buf);
  if (n <= 0) return;
  std::vector<box::InputEvent> events;
  for (ssize_t i = 0; i < n; ++i) boxParser_.Feed(buf[i], events);
  boxParser_.Flush(events);
  for (const auto& e : events) HandleBoxEvent(e);
}

// Single ACK and NAK bytes are the PC's answers and move the call. A framed command gets exactly
// one ACK or NAK back, and stray bytes get no reply.
void Simulator::HandleBoxEvent(const box::InputEvent& e) {
  switch (e.kind) {
    case box::InputEvent::Ack:
      Say("box <- ACK [06]%s", At().c_str());
      Note("pc", "ACK");
      PcAck();
      return;
    case box::InputEvent::Nak:
      Say("box <- NAK [15]%s", At().c_str());
      Note("pc", "NAK");
      PcNak();
      return;
    case box::InputEvent::Stray:
      Say("box <- %s [%s] outside a frame, ignored%s", Readable(e.bytes).c_str(), box::Hex(e.bytes).c_str(),
          At().c_str());
      return;
    // Refused at once, without using up a pending nak-next, which waits for a complete frame.
    case box::InputEvent::Overlong:
      Say("box <- frame without end mark after %zu bytes, dropped [%s]%s", e.bytes.size(), box::Hex(e.bytes).c_str(),
          At().c_str());
      SendBox(std::string(1, char(box::NAK)), "NAK");
      return;
    case box::InputEvent::Frame:
      break;
  }
  // The order matters: a damaged frame and one refused by nak-next never reach BoxCommand, so a
  // command answered with NAK here has changed nothing. why also carries the description of an
  // accepted command for the log.
  const box::CheckedFrame f = box::CheckFrame(e.bytes);
  std::string why;
  bool accept = false;
  if (!f.ok()) {
    why = f.problem();
  } else if (nakNext_) {
    why = "refused as told (nak-next)";
  } else {
    accept = BoxCommand(f.text, why);
  }
  Say("box <- %s [%s] %s%s%s", Readable(f.text).c_str(), box::Hex(f.raw).c_str(), f.ok() ? "check ok" : "BAD",
      why.empty() ? "" : ": ", (why + At()).c_str());
  Note("pc", Readable(f.text));
  nakNext_ = false;  // told for one frame, whatever that frame was
  SendBox(std::string(1, char(accept ? box::ACK : box::NAK)), accept ? "ACK" : "NAK");
  // The release takes effect after the box has answered it.
  if (accept && f.text.rfind("S01:", 0) == 0 && call_ && call_->state != Call::Connected) EndCall("released");
}

// Carries out a checked command and returns whether it is accepted. why is filled either way, with
// the refusal or with a description for the log.
bool Simulator::BoxCommand(const std::string& text, std::string& why) {
  if (text.rfind("S00:", 0) == 0) {
    const auto s = box::ParseSetting(std::string_view(text).substr(4));
    if (!s) {
      why = "setting fields are not nine or more digits";
      return false;
    }
    // The new mode affects later calls only; a call reads it once, when it starts. A setting that
    // cannot be parsed leaves the old one in force.
    setting_ = *s;
    settingReceived_ = true;
    char b[200];
    std::snprintf(b, sizeof b, "routing mode %d (%s), change time %d, call time %d, line voltage %d, line mode %d, dial detect %d",
                  s->selectMode, box::RoutingText(s->selectMode).c_str(), s->changeTime, s->callTime, s->lineVoltage,
                  s->outLineMode, s->dialDetect);
    why = b;
    return true;
  }
  if (text.rfind("S01:", 0) == 0) {
    why = "line release, back to standby";
    // Only a connected call is marked here, and Timers ends it once the modem hangs up. A notified
    // or ringing call is ended by HandleBoxEvent after the ACK has gone out. A repeated S01 keeps
    // the first release time, so it cannot extend the grace period.
    if (call_ && call_->state == Call::Connected && !call_->released) {
      call_->released = true;
      call_->releaseNs = MonotonicNs();
      call_->rec.tRelease = CallMs();
    }
    return true;
  }
  why = "unknown command";
  return false;
}

// The same byte means different things by state: the first ACK accepts the announced call, the
// next takes the line, and later ones are ignored.
void Simulator::PcAck() {
  if (!call_) return;
  Call& c = *call_;
  switch (c.state) {
    case Call::Notified:
      c.rec.tAccept = CallMs();
      c.rec.acceptAnswer = "ACK";
      c.state = Call::Ringing;
      c.nextRingNs = MonotonicNs() + kFirstRingMs * kMs;
      Say("box: the PC accepts the call; ringing (at most %d rings)%s", c.maxRings, At().c_str());
      break;
    // No ring needs to have gone out: a second ACK within the 500 ms before the first ring already
    // takes the line.
    case Call::Ringing:
      c.rec.tTake = CallMs();
      c.takeNs = MonotonicNs();
      c.state = Call::Connected;
      c.routed = true;
      Say("box: the PC takes the line; the call is switched to the modem%s", At().c_str());
      if (opt_.modemRing) modem_.Alerting();
      break;
    case Call::Connected:
      break;
  }
}

// Refuses a call that is announced or ringing; once connected, a NAK has no effect. acceptAnswer
// is set only for a notified call, since a ringing one has its ACK recorded already.
void Simulator::PcNak() {
  if (!call_ || call_->state == Call::Connected) return;
  Call& c = *call_;
  if (c.state == Call::Notified) {
    c.rec.tAccept = CallMs();
    c.rec.acceptAnswer = "NAK";
  }
  c.rec.routedTo = c.rec.kind == 'R' ? "fax_machine" : "public_line";
  Say("box: the PC refuses the call; it goes to the %s%s", c.rec.kind == 'R' ? "fax machine" : "public line",
      At().c_str());
  EndCall("refused");
}

// Output goes through boxOut_. While that is not empty, Run polls the port for POLLOUT and flushes
// the rest.
void Simulator::SendBox(const std::string& bytes, const std::string& what) {
  if (!boxOut_.Write(box_.master(), bytes.data(), bytes.size()))
    Say("box: the PC is not reading its port; %s dropped", what.c_str());
  Say("box -> %s [%s]%s", what.c_str(), box::Hex(bytes).c_str(), At().c_str());
  Note("box", what);
}

// Shared by real calls and the "ring" command, so both look the same to the PC.
void Simulator::SendRing() {
  SendBox("RING\r\n", "RING");
  // A modem on the line hears the call ring too, also while the PC prepares it.
  if (opt_.hardware) modem_.Alerting();
}

// ---------------------------------------------------------------------------------------------------
// Calls

std::string Simulator::StartCall(const std::vector<std::string>& a) {
  // Everything is checked on a local Call first. An error reply therefore leaves call_, the
  // modem's settings and the next call number as they were.
  if (call_) return "error a call is already in progress (call " + std::to_string(call_->rec.id) + ")";
  if (a.size() < 4) return "error usage: call R|S <number> <document.tif> [rings=N] [rate=BPS] [noise=DBM0|off] [snr=DB] [seed=N] [delay=MS] [ident=TEXT] [bad-fcs=1] [fcerror=PAGE] [damage-page=N] [ecm=1] [damage=N,N,...] [damage-times=K]";
  if (a[1] != "R" && a[1] != "S" && a[1] != "r" && a[1] != "s") return "error call kind must be R (public line) or S (local fax machine)";
  auto c = std::make_unique<Call>();
  c->rec.kind = char(std::toupper(static_cast<unsigned char>(a[1][0])));
  c->rec.number = a[2] == "-" ? "" : a[2];
  for (char ch : c->rec.number)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E)
      return "error the number must be printable ASCII";
  char resolved[PATH_MAX];
  // The document is made absolute where possible. If it cannot be resolved the text is kept as
  // typed, and TiffPageCount below reports the problem.
  c->params.document = realpath(a[3].c_str(), resolved) ? resolved : a[3];
  c->params.rate = opt_.rate;
  c->params.noise = opt_.noise;
  c->params.noiseDbm0 = opt_.noiseDbm0;
  c->params.delayMs = opt_.delayMs;
  c->params.ident = opt_.ident;
  c->maxRings = opt_.rings;
  bool seedGiven = false;
  // Options are applied left to right over the defaults, so a repeated key takes its last value.
  // Only the first "=" separates, which lets a value contain more of them.
  for (size_t i = 4; i < a.size(); ++i) {
    const auto eq = a[i].find('=');
    if (eq == std::string::npos) return "error expected key=value, got " + a[i];
    const std::string k = a[i].substr(0, eq);
    const std::string v = a[i].substr(eq + 1);
    if (k == "rings") {
      if (!ParseInt(v, c->maxRings, 1, 100)) return "error rings must be 1 to 100";
    } else if (k == "rate") {
      if (!ParseInt(v, c->params.rate, 0, 100000) || !ValidRate(c->params.rate))
        return "error rate must be 14400, 12000, 9600, 7200, 4800 or 2400";
    } else if (k == "noise") {
      if (v == "off") {
        c->params.noise = false;
      } else {
        // Giving a level also switches the noise on, whatever the default was.
        if (!ParseDouble(v, c->params.noiseDbm0, -100, 0)) return "error noise must be a level in dBm0 (-100 to 0) or off";
        c->params.noise = true;
      }
    } else if (k == "delay") {
      if (!ParseInt(v, c->params.delayMs, 0, 2000)) return "error delay must be 0 to 2000 ms";
    } else if (k == "snr") {
      if (!ParseDouble(v, c->params.snrDb, 1, 60)) return "error snr must be 1 to 60 dB";
    } else if (k == "seed") {
      int seed = 0;
      if (!ParseInt(v, seed, 0, 1000000000)) return "error seed must be 0 to 1000000000";
      c->params.snrSeed = uint32_t(seed);
      seedGiven = true;
    } else if (k == "bad-fcs") {
      if (v != "0" && v != "1") return "error bad-fcs must be 0 or 1";
      c->badFcs = v == "1";
    } else if (k == "fcerror") {
      if (!ParseInt(v, c->fcErrorPage, 1, 1000)) return "error fcerror must be a page number (1 to 1000)";
    } else if (k == "damage-page") {
      if (!ParseInt(v, c->damagePageReceive, 1, 1000)) return "error damage-page must be a receive number (1 to 1000)";
    } else if (k == "ecm") {
      if (v != "0" && v != "1") return "error ecm must be 0 or 1";
      c->params.ecm = v == "1";
    } else if (k == "damage") {
      // The list replaces any earlier one. For "3,17" the first pass takes "3" and sets from to 2,
      // the second finds no comma, takes "17" and stops. An empty item, as in "3,,5", "3," or an
      // empty value, fails in ParseInt.
      c->damageFrames.clear();
      size_t from = 0;
      while (from <= v.size()) {
        const size_t comma = v.find(',', from);
        int n = 0;
        if (!ParseInt(v.substr(from, comma - from), n, 0, 255)) return "error damage is a list of frame numbers 0 to 255";
        c->damageFrames.push_back(n);
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    } else if (k == "damage-times") {
      if (!ParseInt(v, c->damageTimes, 1, 100)) return "error damage-times must be 1 to 100";
    } else if (k == "ident") {
      if (v.size() > 20) return "error ident is at most 20 characters";
      c->params.ident = v;
    } else {
      return "error unknown option " + k;
    }
  }
  std::string error;
  const int pages = TiffPageCount(c->params.document, error);
  if (pages < 0) return "error " + error;

  c->rec.id = nextCallId_++;
  // Repeated calls at one noise level are independent trials unless a seed repeats one.
  if (!seedGiven) c->params.snrSeed = uint32_t(c->rec.id);
  // The record is what remains in the output after the call is gone, so it needs its own copy of
  // these parameters.
  c->rec.document = c->params.document;
  c->rec.rate = c->params.rate;
  c->rec.noise = c->params.noise;
  c->rec.noiseDbm0 = c->params.noiseDbm0;
  c->rec.delayMs = c->params.delayMs;
  c->rec.ident = c->params.ident;
  c->rec.pagesInFile = pages;
  // The call's clock starts after the document has been examined, so a slow file does not shift
  // the times in the record.
  c->t0 = MonotonicNs();
  call_ = std::move(c);
  Call& call = *call_;
  // Set for each of these calls, defaults included, so that faults ordered for the previous call
  // do not carry over.
  modem_.SpoilFirstFrames(call.badFcs);
  modem_.FailPageReceive(call.fcErrorPage);
  modem_.DamageEcmFrames(call.damageFrames, call.damageTimes);
  modem_.DamagePageReceive(call.damagePageReceive);

  // R calls follow the rule for public calls and S calls the one for the local machine. The route
  // is fixed here.
  const int mode = setting_.selectMode;
  const bool toPc = call.rec.kind == 'R' ? box::PublicCallsToPc(mode) : box::LocalCallsToPc(mode);
  const std::string what = call.rec.kind == 'R' ? "public-line call from " : "local fax machine dialling ";
  Say("call %d: %s%s, %s, %d page(s), rate %d, %s, delay %d ms", call.rec.id, what.c_str(),
      call.rec.number.empty() ? "(no number)" : call.rec.number.c_str(), call.rec.document.c_str(), pages,
      call.params.rate, call.params.noise ? ("noise " + std::to_string(call.params.noiseDbm0) + " dBm0").c_str() : "no noise",
      call.params.delayMs);
  if (!toPc) {
    call.rec.routedTo = call.rec.kind == 'R' ? "fax_machine" : "public_line";
    Say("box: routing mode %d sends this call to the %s%s", mode, call.rec.kind == 'R' ? "fax machine" : "public line",
        settingReceived_ ? "" : " (no setting received from the PC yet)");
    // Built before EndCall, which destroys the call that the text is made from.
    const std::string reply = "ok call " + std::to_string(call.rec.id) + " routed to the " +
                              (call.rec.kind == 'R' ? "fax machine" : "public line") + " (routing mode " +
                              std::to_string(mode) + ")";
    EndCall("routed_away");
    return reply;
  }
  call.rec.routedTo = "pc";
  call.rec.tNotify = 0;
  call.deadlineNs = call.t0 + int64_t(opt_.notifyWaitMs) * kMs;
  // The notification's type is '1' for a public-line call and '0' for one from the local fax
  // machine.
  SendBox(box::CallNotification(call.rec.kind == 'R' ? '1' : '0', call.rec.number),
          "notification " + Readable(box::CallNotification(call.rec.kind == 'R' ? '1' : '0', call.rec.number)));
  return "ok call " + std::to_string(call.rec.id) + " notified";
}

// The counterpart of StartCall for a call dialled by the outside modem. It has no control reply to
// give, so problems are reported to that modem and the log. From the notification on, the call
// follows the same states.
void Simulator::StartPeerCall() {
  if (call_) {
    Say("outside modem: dials, but a call is in progress: NO CARRIER");
    peer_.NoCarrier();
    return;
  }
  auto c = std::make_unique<Call>();
  c->peer = true;
  c->rec.kind = 'R';
  c->rec.number = opt_.peerCaller;
  c->rec.document = "(outside program)";
  c->params.noise = opt_.noise;
  c->params.noiseDbm0 = opt_.noiseDbm0;
  c->params.delayMs = opt_.delayMs;
  c->maxRings = opt_.rings;
  c->rec.id = nextCallId_++;
  c->rec.rate = 0;
  // An empty list clears ECM damage left from an earlier control call.
  modem_.DamageEcmFrames({}, 0);
  c->rec.noise = c->params.noise;
  c->rec.noiseDbm0 = c->params.noiseDbm0;
  c->rec.delayMs = c->params.delayMs;
  c->t0 = MonotonicNs();
  call_ = std::move(c);
  Call& call = *call_;
  Say("call %d: the outside modem dials; a public-line call from %s, %s, delay %d ms", call.rec.id,
      call.rec.number.empty() ? "(no number)" : call.rec.number.c_str(),
      call.params.noise ? ("noise " + std::to_string(call.params.noiseDbm0) + " dBm0").c_str() : "no noise",
      call.params.delayMs);
  if (!box::PublicCallsToPc(setting_.selectMode)) {
    call.rec.routedTo = "fax_machine";
    Say("box: routing mode %d sends this call to the fax machine", setting_.selectMode);
    // For an outside call this also tells the dialling modem that the line is gone, through
    // LineDropped in EndCall.
    EndCall("routed_away");
    return;
  }
  call.rec.routedTo = "pc";
  call.rec.tNotify = 0;
  call.deadlineNs = call.t0 + int64_t(opt_.notifyWaitMs) * kMs;
  const std::string frame = box::CallNotification('1', call.rec.number);
  SendBox(frame, "notification " + Readable(frame));
}

// The way every call ends. A non-empty outcome is recorded as given; an empty one is worked out
// from what happened. Without a call it does nothing. On return call_ is empty, and references to
// the call are dead.
void Simulator::EndCall(const std::string& outcome) {
  if (!call_) return;
  Call& c = *call_;
  // Terminating comes before the outcome is judged, because the sender's phase E result is part of
  // that judgement.
  if (c.sender && !c.sender->finished()) c.sender->Terminate();
  modem_.SpoilFirstFrames(false);
  // The outside program hears the line go: NO CARRIER, however far its call got.
  if (c.peer && !c.peerHungUp) peer_.LineDropped();
  std::string o = outcome;
  // Without a Sender there is no page count to judge by, so only the way the line ended decides.
  // Hanging up first takes precedence over a release by the PC.
  if (o.empty() && c.peer) o = c.peerHungUp ? "ended_by_peer" : c.released ? "released" : "failed";
  if (o.empty()) {
    // spandsp reports OK also when the receiver answered the last page with RTN, so the confirmed
    // pages decide between a complete and an incomplete transfer.
    const bool ok = c.rec.phaseE && c.rec.completionCode == T30_ERR_OK;
    // A drop outranks the transfer's result. Otherwise, with phase E OK, 3 of 3 pages confirmed is
    // "completed" and 2 of 3 is "incomplete"; without an OK, a release by the PC gives "released"
    // and the rest "failed".
    if (c.dropped) o = "dropped";
    else if (ok && c.rec.pagesConfirmed >= c.rec.pagesInFile) o = "completed";
    else if (ok) o = "incomplete";
    else if (c.released) o = "released";
    else o = "failed";
  }
  c.rec.outcome = o;
  c.rec.tEnd = CallMs();
  Say("call %d: ended, %s%s", c.rec.id, o.c_str(),
      c.rec.phaseE ? (", " + c.rec.completionText + ", " + std::to_string(c.rec.pagesConfirmed) + "/" +
                      std::to_string(c.rec.pagesInFile) + " pages confirmed").c_str()
                   : "");
  const std::string json = c.rec.ToJson();
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed per call so that a program reading stdout through a pipe gets the record at once, not
  // when the buffer fills.
  std::fflush(stdout);
  call_.reset();
}

// One line of key=value fields. "(default)" follows the routing mode until the PC has sent a
// setting, and max_late_us covers the whole run, not just the current call.
std::string Simulator::Status() const {
  std::ostringstream s;
  s << "ok box=";
  if (!call_) s << "standby";
  else if (call_->state == Call::Notified) s << "notified";
  else if (call_->state == Call::Ringing) s << "ringing";
  else s << (call_->released ? "released" : "line-to-modem");
  s << " routing=" << setting_.selectMode << (settingReceived_ ? "" : "(default)");
  s << " modem=" << (modem_.offHook() ? "off-hook" : "on-hook") << " at_mode=" << modem_.mode();
  if (call_) {
    const auto& r = call_->rec;
    s << " call=" << r.id << " kind=" << r.kind << " number=" << (r.number.empty() ? "-" : r.number)
      << " elapsed_ms=" << CallMs() << " rings=" << r.rings.size();
    if (call_->sender) s << " sender=" << (call_->sender->finished() ? "finished" : "running");
    s << " pages_confirmed=" << r.pagesConfirmed;
  } else {
    s << " call=none";
  }
  s << " max_late_us=" << maxLateUs_;
  return s.str();
}

// ---------------------------------------------------------------------------------------------------
// Control

std::string Simulator::Execute(const std::string& line) {
  // Shared by stdin and the control socket. Every reply is a single line that begins with "ok" or
  // "error", so a script can test its first word.
  const auto a = Split(line);
  if (a.empty()) return "error empty command";
  const std::string& cmd = a[0];
  if (cmd == "call") return StartCall(a);
  // Sends a notification without creating a call, so the PC's ACK to it moves nothing. Code 0
  // takes a type character and a number; other codes take free data, whose words are joined again
  // with single spaces.
  if (cmd == "notify") {
    int code = 0;
    if (a.size() < 2 || !ParseInt(a[1], code, 0, 99))
      return "error usage: notify 00 <type> <number|-> | notify <code> [data]";
    std::string frame;
    if (code == 0) {
      if (a.size() < 4 || a[2].size() != 1) return "error usage: notify 00 <type 0|1|other char> <number|->";
      frame = box::CallNotification(a[2][0], a[3] == "-" ? "" : a[3]);
    } else {
      std::string data;
      for (size_t i = 2; i < a.size(); ++i) data += (i > 2 ? " " : "") + a[i];
      frame = box::Notification(code, data);
    }
    SendBox(frame, "notification " + Readable(frame));
    return "ok sent " + box::Hex(frame);
  }
  if (cmd == "raw") {
    std::string hex;
    for (size_t i = 1; i < a.size(); ++i) hex += a[i] + " ";
    const auto bytes = box::ParseHex(hex);
    if (!bytes || bytes->empty()) return "error usage: raw <hex bytes>";
    SendBox(*bytes, "raw " + Readable(*bytes));
    return "ok sent " + std::to_string(bytes->size()) + " bytes";
  }
  if (cmd == "ring") {
    int n = 1;
    if (a.size() > 1 && !ParseInt(a[1], n, 1, 100)) return "error usage: ring [1-100]";
    rawRingsLeft_ += n;
    // Makes the next ring due at once: a planned time in the future is pulled back to now, and
    // INT64_MAX stands in for "none planned". The ring itself goes out from Timers.
    nextRawRingNs_ = std::min(nextRawRingNs_ ? nextRawRingNs_ : INT64_MAX, MonotonicNs());
    return "ok " + std::to_string(n) + " ring(s) queued";
  }
  if (cmd == "nak-next") {
    nakNext_ = true;
    return "ok the next framed command gets NAK";
  }
  if (cmd == "route") {
    int m = 0;
    if (a.size() < 2 || !ParseInt(a[1], m, 0, 3)) return "error usage: route 0|1|2|3";
    setting_.selectMode = m;
    return "ok routing mode " + std::to_string(m) + " (" + box::RoutingText(m) + ")";
  }
  if (cmd == "drop") {
    if (!call_) return "error no call";
    // Before the PC has the line, a hang-up ends the call directly. Once connected the call stays,
    // with silence on the path, so the PC can be seen noticing it and releasing; Timers closes it
    // after 60 s otherwise.
    if (call_->state != Call::Connected) {
      Say("call %d: the caller hangs up before the PC took the line", call_->rec.id);
      EndCall("dropped");
      return "ok dropped";
    }
    if (call_->dropped) return "ok already dropped";
    call_->dropped = true;
    call_->dropNs = MonotonicNs();
    Say("call %d: the remote fax hangs up%s", call_->rec.id, At().c_str());
    if (call_->sender) call_->sender->Terminate();
    return "ok dropped";
  }
  if (cmd == "unplug" || cmd == "plug") {
    const bool isBox = a.size() == 2 && a[1] == "box";
    if (a.size() != 2 || (!isBox && a[1] != "modem")) return "error usage: " + cmd + " box|modem";
    const bool present = isBox ? box_.master() >= 0 : modem_.fd() >= 0;
    if (cmd == "unplug") {
      if (!present) return "error the " + a[1] + " is not plugged in";
      // Unsent output and a half-received frame belong to the old connection and must not reach
      // the next one. The call, if any, goes on without the port.
      if (isBox) {
        box_.Close();
        boxOut_.Clear();
        boxParser_ = box::InputParser();
      } else {
        modem_.Unplug();
      }
      Say("orva-devsim: %s unplugged", a[1].c_str());
      return "ok " + a[1] + " unplugged";
    }
    if (present) return "error the " + a[1] + " is plugged in";
    std::string error;
    if (!(isBox ? box_.Open(opt_.boxLink, error) : modem_.Plug(opt_.modemLink, error))) return "error " + error;
    const std::string& slave = isBox ? box_.slavePath() : modem_.pty().slavePath();
    Say("orva-devsim: %s plugged in on %s", a[1].c_str(), slave.c_str());
    return "ok " + a[1] + " on " + slave;
  }
  if (cmd == "status") return Status();
  if (cmd == "quit" || cmd == "exit") {
    // The reply still reaches the client, because Run tests quit_ only after this pass.
    quit_ = true;
    return "ok bye";
  }
  if (cmd == "help")
    return "ok commands: call R|S <number> <doc.tif> [rings=N rate=BPS noise=DBM0|off delay=MS ident=TEXT], "
           "notify <code> ..., raw <hex>, ring [n], nak-next, route <0-3>, drop, unplug|plug box|modem, status, quit";
  return "error unknown command " + cmd + " (try help)";
}

// Collects input until a line is complete, so a command may arrive in pieces and one read may
// bring several. Only stdin is abandoned at its end or on an error.
void Simulator::OnStdinReadable() {
  char buf[1024];
  const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    stdinOpen_ = false;  // keep running: the control socket or a signal ends the program
    return;
  }
  if (n < 0) return;
  stdinBuf_.append(buf, size_t(n));
  size_t pos;
  while ((pos = stdinBuf_.find('\n')) != std::string::npos) {
    std::string line = stdinBuf_.substr(0, pos);
    stdinBuf_.erase(0, pos + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Say("%s", Execute(line).c_str());
  }
  // Complete lines have been taken out by now, so the limit applies to the unfinished rest only.
  if (stdinBuf_.size() > 4096) {
    Say("error control line longer than 4096 bytes, dropped");
    stdinBuf_.clear();
  }
}

void Simulator::OnControlReadable(Client& c) {
  char buf[1024];
  const ssize_t n = ::read(c.fd, buf, sizeof buf);
  // c refers to an element of clients_ and is invalid after drop, so the descriptor is copied and
  // nothing uses c once drop has run.
  const int fd = c.fd;
  auto drop = [&] {
    ::close(fd);
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [&](const Client& x) { return x.fd == fd; }),
                   clients_.end());
  };
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    drop();
    return;
  }
  if (n < 0) return;
  c.in.append(buf, size_t(n));
  size_t pos;
  while ((pos = c.in.find('\n')) != std::string::npos) {
    std::string line = c.in.substr(0, pos);
    c.in.erase(0, pos + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Say("control: %s", line.c_str());
    const std::string reply = Execute(line) + "\n";
    // The socket does not block, so a client that leaves its replies unread until the buffer is
    // full is disconnected like one that has gone. MSG_NOSIGNAL turns a closed peer into an error
    // return.
    if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
      drop();
      return;
    }
  }
  if (c.in.size() > 4096) {
    Say("control: line longer than 4096 bytes, client disconnected");
    drop();
  }
}

// ---------------------------------------------------------------------------------------------------
// Modem port traffic

void Simulator::ModemCommand(const std::string& line) {
  noCarrierAtNs_ = 0;  // any character aborts a pending answer
  Say("modem <- %s%s", line.c_str(), At().c_str());
  if (!call_) return;
  call_->rec.commands.push_back({CallMs(), line});
  // Compared in upper case because AT commands may be typed in either. Only the call's first ATA
  // sets tAta; repeats still appear in the list of commands.
  std::string upper;
  for (char ch : line) upper.push_back(char(std::toupper(static_cast<unsigned char>(ch))));
  if (upper.rfind("ATA", 0) == 0 && call_->rec.tAta < 0) call_->rec.tAta = CallMs();
}

void Simulator::ModemResult(const std::string& line) {
  Say("modem -> %s%s", line.c_str(), At().c_str());
  if (!call_) return;
  call_->rec.results.push_back({CallMs(), line});
  // Only the first CONNECT after the answer counts, so one seen before the call was answered does
  // not set the time.
  if (line == "CONNECT" && call_->rec.tAnswered >= 0 && call_->rec.tConnect < 0) call_->rec.tConnect = CallMs();
}

void Simulator::ModemPcFrame(const std::string& bytes) {
  // Text that starts with "data " is passed on as it stands; anything else is raw bytes and is
  // shown in hex.
  const std::string hex = bytes.rfind("data ", 0) == 0 ? bytes : box::Hex(bytes);
  Say("modem <- frame %s%s", hex.c_str(), At().c_str());
  if (call_) call_->rec.pcFrames.push_back({CallMs(), hex});
}

void Simulator::ModemRxFrame(const std::string& bytes) {
  Say("modem -> frame %s%s", box::Hex(bytes).c_str(), At().c_str());
  if (call_) call_->rec.modemFrames.push_back({CallMs(), box::Hex(bytes)});
}

void Simulator::ModemRxData(int64_t bytes, int64_t firstNs, int64_t endNs) {
  Say("modem -> data %lld bytes in %lld ms%s", static_cast<long long>(bytes),
      static_cast<long long>((endNs - firstNs) / kMs), At().c_str());
  // Both times are converted from the monotonic clock to the call's own: data from t0 + 12.5 s to
  // t0 + 20 s is stored as 12500 and 20000 ms.
  if (call_) call_->rec.modemData.push_back({(firstNs - call_->t0) / kMs, (endNs - call_->t0) / kMs, bytes});
}

void Simulator::ModemPcStray(uint8_t byte) {
  Say("modem <- byte %02x while receiving (aborts the receive)%s", byte, At().c_str());
  if (call_) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", byte);
    call_->rec.pcStray.push_back({CallMs(), b});
  }
}

void Simulator::ModemHook(bool offHook) {
  Say("modem: %s%s", offHook ? "off hook" : "on hook", At().c_str());
  // Takes the first on-hook after the answer; going on hook earlier is no end of the call and is
  // left out.
  if (call_ && !offHook && call_->rec.tAnswered >= 0 && call_->rec.tOnHook < 0) call_->rec.tOnHook = CallMs();
}

// The outside modem's traffic is only logged. It stays out of the call record, whose lists
// describe the PC's modem.
void Simulator::PeerWatch::ModemCommand(const std::string& line) {
  Say("outside <- %s%s", line.c_str(), sim_.At().c_str());
}
void Simulator::PeerWatch::ModemResult(const std::string& line) {
  Say("outside -> %s%s", line.c_str(), sim_.At().c_str());
}
void Simulator::PeerWatch::ModemPcFrame(const std::string& bytes) {
  Say("outside <- frame %s%s", (bytes.rfind("data ", 0) == 0 ? bytes : box::Hex(bytes)).c_str(), sim_.At().c_str());
}
void Simulator::PeerWatch::ModemRxFrame(const std::string& bytes) {
  Say("outside -> frame %s%s", box::Hex(bytes).c_str(), sim_.At().c_str());
}
void Simulator::PeerWatch::ModemRxData(int64_t bytes, int64_t firstNs, int64_t endNs) {
  Say("outside -> data %lld bytes in %lld ms%s", static_cast<long long>(bytes),
      static_cast<long long>((endNs - firstNs) / kMs), sim_.At().c_str());
}
void Simulator::PeerWatch::ModemHook(bool offHook) {
  Say("outside modem: %s%s", offHook ? "off hook" : "on hook", sim_.At().c_str());
}

void Simulator::ModemLfDropped() {
  if (call_) ++call_->rec.lfDropped;
}

}  // namespace devsim
