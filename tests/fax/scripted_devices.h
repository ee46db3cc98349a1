// Scripted devices for engine tests: a Class 1 modem that answers the engine's commands the way a strict T.31
// modem does, with a remote fax scripted as a queue of events, and an adapter box that acknowledges every
// framed command. Both run on the test's VirtualLoop: answers are delivered by timers after a short delay.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop.h"
#include "platform/window.h"
#include "serial/device.h"

namespace faxtest {

// Runs callbacks at virtual times on the test loop.
class Scheduler : public plat::Window {
 public:
  explicit Scheduler(plat::VirtualLoop& loop);
  ~Scheduler() override;
  void At(uint64_t delayMs, std::function<void()> fn);
  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

 private:
  void Arm();
  plat::VirtualLoop& loop_;
  std::multimap<uint64_t, std::function<void()>> due_;
};

// What the remote fax does when the engine asks the modem to receive.
struct RemoteEvent {
  enum Kind { Frame, Data, Partial, Silent, Result } kind;
  std::string bytes;  // Frame: address through FIF (no FCS); Data: the received data bytes; Result: a result line
  std::string end = "NO CARRIER";  // Data: the result after the data
  uint64_t afterMs = 5;            // Result: when the line comes
};
RemoteEvent FrameEvent(std::string bytes);
// The frame arrives with a bad check sequence: the modem ends it with "ERROR".
RemoteEvent BadFrameEvent(std::string bytes);
RemoteEvent DataEvent(std::string bytes, std::string end = "NO CARRIER");
// CONNECT and data, then nothing: the carrier stays.
RemoteEvent PartialEvent(std::string bytes);
RemoteEvent SilentEvent();
RemoteEvent ResultEvent(std::string line, uint64_t afterMs = 5);

class ScriptedModem {
 public:
  ScriptedModem(Scheduler& sched) : sched_(sched) {}

  // Events consumed one by one by "AT+FRH=3" and "AT+FRM=".
  std::deque<RemoteEvent> remote;
  // Answers that replace the normal one, per command (the text before its CR), used in order. An empty answer
  // means the modem says nothing; "<busy>" that it waits for a carrier until a character aborts the wait.
  std::map<std::string, std::deque<std::string>> overrides;
  // Answers to the frames the engine sends, in order, instead of CONNECT/OK.
  std::deque<std::string> frameReplies;
  // Answer to a character that aborts a receive.
  std::string abortReply = "OK";
  bool mute = false;          // says nothing at all
  bool echo = false;          // echo every command line before its result
  bool lowerCaseEcho = false; // ... in lower case, as some modems do
  uint64_t answerDelayMs = 50;

  // Everything the engine did.
  std::vector<std::string> commands;   // command lines without CR
  std::vector<std::string> sentFrames; // frames the engine sent, DLE doubling removed, without DLE ETX
  std::string stray;                   // bytes that arrived while the modem was receiving
  int lineFeeds = 0;                   // LF characters the engine sent

  // Device side.
  void Attach(std::function<void(const std::string&)> deliver) { deliver_ = std::move(deliver); }
  void Detach() { deliver_ = nullptr; }
  void Written(const std::string& bytes);

  static std::string Stuff(const std::string& data);  // DLE doubled
  // Bytes from the modem as they are, now.
  void Inject(const std::string& bytes) {
    if (deliver_) deliver_(bytes);
  }

 private:
  enum Mode { Command, SendFrames, Receiving };
  void OnCommand(const std::string& line);
  void Reply(const std::string& text, uint64_t delay = 2);
  void Raw(const std::string& bytes, uint64_t delay = 2);
  bool Override(const std::string& command);
  void Receive(bool hdlc);

  Scheduler& sched_;
  std::function<void(const std::string&)> deliver_;
  Mode mode_ = Command;
  std::string line_;
  std::string frame_;
  bool dlePending_ = false;
  uint64_t serial_ = 0;  // invalidates answers of an aborted receive
};

class ScriptedBox {
 public:
  explicit ScriptedBox(Scheduler& sched) : sched_(sched) {}
  bool ackCommands = true;
  std::vector<std::string> commands;  // framed command texts (between STX and ETX); "ACK"/"NAK" for single bytes
  void Attach(std::function<void(const std::string&)> deliver) { deliver_ = std::move(deliver); }
  void Detach() { deliver_ = nullptr; }
  void Written(const std::string& bytes);
  // The box reports a call: notification frame and one ring line.
  void Call(char kind, const std::string& number);
  void Send(const std::string& bytes, uint64_t delay = 2);

 private:
  Scheduler& sched_;
  std::function<void(const std::string&)> deliver_;
  std::string pending_;
};

// COM 1: the box, COM 2: the modem.
class ScriptedFactory : public serial::DeviceFactory {
 public:
  ScriptedFactory(ScriptedBox& box, ScriptedModem& modem) : box_(box), modem_(modem) {}
  std::unique_ptr<serial::SerialDevice> Open(int comNumber, std::string& path, int& err,
                                             plat::OpenStep& failedAt) override;
  int failOpenCom = 0;
  // The device of COM n vanishes (its reader fails with EIO unless told otherwise; writes and opens fail)
  // and comes back.
  void Unplug(int comNumber, bool readerNotices = true);
  void Replug(int comNumber);

  struct Plug;  // what the open device of one COM number shares with the factory

 private:
  ScriptedBox& box_;
  ScriptedModem& modem_;
  std::shared_ptr<Plug> plugs_[3];
};

}  // namespace faxtest
