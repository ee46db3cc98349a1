/*
 * Plays the far ends of the engine's two serial ports in virtual time: a call box on COM 1 and a
 * fax modem on COM 2. Bytes the engine writes pass through ScriptedDevice straight into the
 * Written method of the box or modem, which records and interprets them at once. Answers go back
 * through the Scheduler at least 1 ms later, so none arrives inside the write that caused it. The
 * modem switches between command, frame sending and receiving modes, and a receive command takes
 * the next event of the scripted remote. ScriptedFactory opens the devices and simulates a pulled
 * plug.
 */
#include "scripted_devices.h"

#include <cerrno>

#include <algorithm>
#include <cctype>

namespace faxtest {

namespace {
constexpr char kDle = 0x10;
constexpr char kEtx = 0x03;
}  // namespace

Scheduler::Scheduler(plat::VirtualLoop& loop) : loop_(loop) { plat::CreateWindowFor(this, loop, "FaxTestScheduler"); }
Scheduler::~Scheduler() { plat::DestroyWindow(hwnd()); }

// A delay of 0 becomes 1 ms, so fn never runs inside its caller.
void Scheduler::At(uint64_t delayMs, std::function<void()> fn) {
  due_.emplace(loop_.NowMs() + std::max<uint64_t>(delayMs, 1), std::move(fn));
  Arm();
}

void Scheduler::Arm() {
  if (due_.empty()) {
    plat::KillTimer(hwnd(), 1);
    return;
  }
  const uint64_t now = loop_.NowMs();
  const uint64_t first = due_.begin()->first;
  // One timer serves the whole queue, set for the earliest entry: with entries due at 105 and 120
  // and the clock at 100 it gets 5 ms. An overdue entry gets 1 ms, since the unsigned subtraction
  // would wrap.
  plat::SetTimer(hwnd(), 1, static_cast<uint32_t>(first > now ? first - now : 1));
}

plat::LRESULT Scheduler::WindowProc(uint32_t msg, plat::WPARAM wParam, plat::LPARAM) {
  if (msg != plat::WM_TIMER) return 0;
  plat::KillTimer(hwnd(), 1);
  while (!due_.empty() && due_.begin()->first <= loop_.NowMs()) {
    // The entry leaves the queue before it runs, because fn may call At and change due_.
    auto fn = std::move(due_.begin()->second);
    due_.erase(due_.begin());
    fn();
  }
  Arm();
  return 0;
}

RemoteEvent FrameEvent(std::string bytes) { return {RemoteEvent::Frame, std::move(bytes), "OK"}; }
// The frame bytes arrive as in FrameEvent; only the result line after them tells the engine that
// the frame was bad.
RemoteEvent BadFrameEvent(std::string bytes) { return {RemoteEvent::Frame, std::move(bytes), "ERROR"}; }
RemoteEvent DataEvent(std::string bytes, std::string end) { return {RemoteEvent::Data, std::move(bytes), std::move(end)}; }
RemoteEvent PartialEvent(std::string bytes) { return {RemoteEvent::Partial, std::move(bytes)}; }
RemoteEvent SilentEvent() { return {RemoteEvent::Silent, {}}; }
RemoteEvent ResultEvent(std::string line, uint64_t afterMs) {
  RemoteEvent ev{RemoteEvent::Result, std::move(line)};
  ev.afterMs = afterMs;
  return ev;
}

// Doubles each DLE so that data cannot be read as DLE ETX: 41 10 42 goes out as 41 10 10 42.
std::string ScriptedModem::Stuff(const std::string& data) {
  std::string out;
  for (char c : data) {
    out.push_back(c);
    if (c == kDle) out.push_back(c);
  }
  return out;
}

void ScriptedModem::Raw(const std::string& bytes, uint64_t delay) {
  // The number at queueing time is kept: an aborted receive raises serial_, and whatever was still
  // on its way is then dropped when due.
  const uint64_t serial = serial_;
  sched_.At(delay, [this, bytes, serial] {
    if (serial == serial_ && deliver_ && !mute) deliver_(bytes);
  });
}

void ScriptedModem::Reply(const std::string& text, uint64_t delay) { Raw("\r\n" + text + "\r\n", delay); }

void ScriptedModem::Written(const std::string& bytes) {
  for (char c : bytes) {
    if (c == '\n') ++lineFeeds;
    switch (mode_) {
      case Receiving:
        // Any character from the DTE ends a receive: the modem answers OK and drops what it was waiting for.
        stray.push_back(c);
        // Raised before the two answers below are queued, so that they survive. The aborting
        // character is lost to the command parser: of AT+FRH=3 written here only T+FRH=3 reaches
        // OnCommand, which files it as noise.
        ++serial_;
        mode_ = Command;
        Raw(std::string{kDle, kEtx});  // as spandsp's modem ends an aborted receive
        Reply(abortReply);
        break;
      case SendFrames:
        // The byte after a DLE decides: ETX ends the frame, another byte is stored alone, so a
        // doubled 0x10 is kept once.
        if (dlePending_) {
          dlePending_ = false;
          if (c == kEtx) {
            sentFrames.push_back(frame_);
            // Control octet 0x13 marks the last frame. A CSI (FF 03 40) is answered CONNECT and
            // sending goes on; the DIS after it (FF 13 80) gets OK.
            const bool final = frame_.size() > 1 && static_cast<uint8_t>(frame_[1]) == 0x13;
            frame_.clear();
            std::string answer = final ? "OK" : "CONNECT";
            if (!frameReplies.empty()) {
              // A scripted reply replaces the computed one, and an empty string leaves the frame
              // unanswered.
              answer = frameReplies.front();
              frameReplies.pop_front();
            }
            if (answer != "CONNECT") mode_ = Command;
            if (!answer.empty()) Reply(answer, 5);
            if (final) mode_ = Command;
          } else {
            frame_.push_back(c);
          }
        } else if (c == kDle) {
          dlePending_ = true;
        } else if (frame_.empty() && c == 0x18) {
          stray.push_back(c);  // CAN while sending: ignored
        } else {
          frame_.push_back(c);
        }
        break;
      case Command:
        if (c == '\r') {
          const std::string line = line_;
          line_.clear();
          OnCommand(line);
        } else if (c != '\n') {
          line_.push_back(c);
        }
        break;
    }
  }
}

// Scripted answers are used once each, in order, for the exact command text; after the last one
// the command is handled normally again. An empty answer still counts as handled, so the command
// gets no result.
bool ScriptedModem::Override(const std::string& command) {
  auto it = overrides.find(command);
  if (it == overrides.end() || it->second.empty()) return false;
  const std::string answer = it->second.front();
  it->second.pop_front();
  if (answer == "<busy>") {
    mode_ = Receiving;  // waits for a carrier until a character aborts it
    return true;
  }
  if (!answer.empty()) Reply(answer, 5);
  if (answer == "CONNECT") mode_ = SendFrames;
  return true;
}

void ScriptedModem::OnCommand(const std::string& raw) {
  // The command parser looks for "AT": anything before it (frame bytes sent in command mode) is noise.
  const size_t at = raw.find("AT");
  if (at == std::string::npos) {
    if (!raw.empty()) stray += raw;
    return;
  }
  if (at > 0) stray += raw.substr(0, at);
  const std::string line = raw.substr(at);
  commands.push_back(line);
  if (echo) {
    std::string shown = line;
    if (lowerCaseEcho)
      for (char& c : shown) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Raw(shown + "\r\n", 1);
  }
  // Tested after the echo, so the command that switches echo off is itself still echoed.
  if (line.find("E0") != std::string::npos) echo = false;
  if (Override(line)) return;
  if (line == "ATA") {
    Reply("CONNECT", answerDelayMs);
    // The mode changes now although CONNECT comes only after answerDelayMs; bytes written in
    // between already count as frame data.
    mode_ = SendFrames;
  } else if (line.rfind("AT+FTH=3", 0) == 0) {
    Reply("CONNECT", 5);
    mode_ = SendFrames;
  } else if (line == "AT+FRH=3") {
    Receive(true);
  } else if (line.rfind("AT+FRM=", 0) == 0) {
    Receive(false);
  } else {
    Reply("OK");
  }
}

// Events are taken strictly in script order, whichever receive command asks; hdlc only sets the
// delay of a Frame event.
void ScriptedModem::Receive(bool hdlc) {
  mode_ = Receiving;
  if (remote.empty()) return;  // nothing on the line: wait until the DTE aborts
  RemoteEvent ev = remote.front();
  remote.pop_front();
  const uint64_t serial = serial_;
  // Without this return to command mode, the next command would abort a receive that is already
  // over. The serial test keeps a late finish from ending a newer receive.
  auto finish = [this, serial] {
    if (serial == serial_) mode_ = Command;
  };
  switch (ev.kind) {
    case RemoteEvent::Silent:
      return;
    case RemoteEvent::Result:
      // In command mode at once, so that a command written before the line arrives does not cancel
      // it.
      mode_ = Command;
      Reply(ev.bytes, ev.afterMs);
      return;
    case RemoteEvent::Frame: {
      // Two FCS octets (their value is not checked by the engine) before DLE ETX, then OK.
      const std::string wire =
          "\r\nCONNECT\r\n" + Stuff(ev.bytes + "\x5A\xA5") + std::string{kDle, kEtx} + "\r\n" + ev.end + "\r\n";
      Raw(wire, hdlc ? 20 : 5);
      sched_.At(hdlc ? 20 : 5, finish);
      return;
    }
    case RemoteEvent::Data: {
      const std::string wire = "\r\nCONNECT\r\n" + Stuff(ev.bytes) + std::string{kDle, kEtx} + "\r\n" + ev.end + "\r\n";
      Raw(wire, 20);
      sched_.At(20, finish);
      return;
    }
    case RemoteEvent::Partial:
      // With no DLE ETX and no result, the modem stays in receiving mode until a character from
      // the engine aborts it.
      Raw("\r\nCONNECT\r\n" + Stuff(ev.bytes), 20);
      return;
  }
}

void ScriptedBox::Send(const std::string& bytes, uint64_t delay) {
  sched_.At(delay, [this, bytes] {
    if (deliver_) deliver_(bytes);
  });
}

void ScriptedBox::Written(const std::string& bytes) {
  for (char c : bytes) {
    // ACK and NAK are recognised only between frames; inside one the same values are data.
    if (pending_.empty() && c == 0x06) {
      commands.push_back("ACK");
      continue;
    }
    if (pending_.empty() && c == 0x15) {
      commands.push_back("NAK");
      continue;
    }
    pending_.push_back(c);
    if (static_cast<uint8_t>(c) == 0xFF) {
      const size_t stx = pending_.find('\x02');
      const size_t etx = pending_.find('\x03');
      // 02 "S01:0" 03, further bytes and FF are recorded as "S01:0"; the bytes after ETX are not
      // checked. A frame without both markers is dropped and gets no ACK.
      if (stx != std::string::npos && etx != std::string::npos && etx > stx) {
        commands.push_back(pending_.substr(stx + 1, etx - stx - 1));
        if (ackCommands) Send("\x06", 5);
      }
      pending_.clear();
    }
  }
}

void ScriptedBox::Call(char kind, const std::string& number) {
  char len[3];
  std::snprintf(len, sizeof len, "%02zu", number.size());
  // The number is preceded by its length in two digits, so it must stay under 100 characters: kind
  // R with 0451234567 gives STX, "R00:1", "10", the number and FF.
  std::string frame = std::string("\x02R00:") + (kind == 'S' ? '0' : kind == 'R' ? '1' : '2') + len + number + "\xFF";
  Send(frame, 5);
  Send("RING\r\n", 100);
}

namespace {

}  // namespace

// Shared by the factory and one open device: Unplug reaches a device the engine owns, and that
// device still sees gone after Replug has dropped the plug.
struct ScriptedFactory::Plug {
  bool gone = false;
  std::function<void(int)> onFail;  // of the open device's reader
};

namespace {

// Closing calls back through lambdas that hold the factory, so a device must not outlive it.
class ScriptedDevice : public serial::SerialDevice {
 public:
  ScriptedDevice(std::function<void(std::function<void(const std::string&)>)> attach, std::function<void()> detach,
                 std::function<void(const std::string&)> written, std::shared_ptr<ScriptedFactory::Plug> plug)
      : attach_(std::move(attach)), detach_(std::move(detach)), written_(std::move(written)), plug_(std::move(plug)) {}
  ~ScriptedDevice() override { Close(); }
  bool ApplySettings(uint32_t, int&) override { return true; }
  void StartReader(std::function<void(const uint8_t*, size_t)> onBytes, std::function<void(int)> onFail,
                   std::function<void()>) override {
    plug_->onFail = std::move(onFail);
    attach_([onBytes](const std::string& bytes) {
      onBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    });
  }
  bool Write(const void* data, size_t length) override {
    if (closed_ || plug_->gone) return false;
    written_(std::string(static_cast<const char*>(data), length));
    return true;
  }
  int LastError() const override { return plug_->gone ? EIO : 0; }
  void Purge() override {}
  void Close() override {
    if (closed_) return;
    closed_ = true;
    // A later Unplug must not call the reader of a closed device.
    plug_->onFail = nullptr;
    detach_();
  }

 private:
  std::function<void(std::function<void(const std::string&)>)> attach_;
  std::function<void()> detach_;
  std::function<void(const std::string&)> written_;
  std::shared_ptr<ScriptedFactory::Plug> plug_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<serial::SerialDevice> ScriptedFactory::Open(int comNumber, std::string& path, int& err,
                                                           plat::OpenStep&) {
  path = "scripted:COM" + std::to_string(comNumber);
  // The range test stands before plugs_ is indexed. A pulled plug keeps failing here until Replug.
  if (comNumber == failOpenCom || (comNumber != 1 && comNumber != 2) ||
      (plugs_[comNumber] && plugs_[comNumber]->gone)) {
    err = 2;
    return nullptr;
  }
  plugs_[comNumber] = std::make_shared<Plug>();
  if (comNumber == 1) {
    return std::make_unique<ScriptedDevice>([this](auto d) { box_.Attach(std::move(d)); }, [this] { box_.Detach(); },
                                            [this](const std::string& b) { box_.Written(b); }, plugs_[1]);
  }
  return std::make_unique<ScriptedDevice>([this](auto d) { modem_.Attach(std::move(d)); },
                                          [this] { modem_.Detach(); },
                                          [this](const std::string& b) { modem_.Written(b); }, plugs_[2]);
}

void ScriptedFactory::Unplug(int comNumber, bool readerNotices) {
  // A port that was never opened gets a plug too, so that its next Open fails.
  if (!plugs_[comNumber]) plugs_[comNumber] = std::make_shared<Plug>();
  Plug& plug = *plugs_[comNumber];
  plug.gone = true;
  // Moved out first, because the handler may close the device, which clears plug.onFail while the
  // function is still running. Without readerNotices the loss shows only when a Write fails, with
  // EIO as LastError.
  if (auto onFail = std::move(plug.onFail); onFail && readerNotices) onFail(EIO);
}

void ScriptedFactory::Replug(int comNumber) {
  // A new plug: the old device's descriptor stays dead, as a real one's does.
  if (plugs_[comNumber] && plugs_[comNumber]->gone) plugs_[comNumber].reset();
}

}  // namespace faxtest
