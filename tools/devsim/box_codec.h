// Byte-level protocol of the simulated adapter box: the frames the PC sends it, the frames and lines it
// sends the PC, and the routing settings it keeps. No I/O here, so the tests can drive it directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsim::box {

constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t END = 0xFF;

// Exclusive-or of the text bytes and the ETX (the STX is not included).
uint8_t CheckByte(std::string_view text);

// STX, text, ETX, 0x30 + high nibble, 0x30 + low nibble, 0xFF.
std::string FrameCommand(std::string_view text);

// STX "R" <code as two digits> ":" <data> 0xFF, the box's notification frame.
std::string Notification(int code, std::string_view data);

// Processing code 00: call type ('0' local fax machine, '1' public line, other), two-digit length, number.
std::string CallNotification(char callType, std::string_view number);

// "12 ab ff" style dump, for the one-line-per-frame printout.
std::string Hex(std::string_view bytes);

// Parses "02 53 30" / "025330" / "02,53" hex text; nullopt on a malformed byte.
std::optional<std::string> ParseHex(std::string_view text);

// One framed command as the PC sent it, checked.
struct CheckedFrame {
  std::string raw;       // STX through 0xFF
  std::string text;      // between STX and ETX
  bool hasEtx = false;   // ETX found at raw.size() - 4
  uint8_t received = 0;  // check byte as sent (0 if the characters were not 0x30..0x3F)
  uint8_t expected = 0;  // check byte computed from the text
  bool checkCharsValid = false;
  bool ok() const { return hasEtx && checkCharsValid && received == expected; }
  std::string problem() const;  // empty when ok()
};
CheckedFrame CheckFrame(std::string raw);

// What the box reads from the PC, cut into frames and single control bytes.
struct InputEvent {
  enum Kind { Frame, Ack, Nak, Stray, Overlong } kind;
  std::string bytes;  // the frame (STX..0xFF), the control byte, or the stray / dropped bytes
};

class InputParser {
 public:
  // Feeds one byte; appends the events it completes (a stray run ends before the byte that follows it).
  void Feed(uint8_t c, std::vector<InputEvent>& out);
  // Bytes seen outside any frame that are not ACK/NAK are gathered until Flush, so a run prints once.
  void Flush(std::vector<InputEvent>& out);

 private:
  static constexpr size_t kMaxFrame = 128;
  bool inFrame_ = false;
  std::string frame_;
  std::string stray_;
};

// Fields of the setting command "S00:" (six fields, minimum widths 2, 2, 2, 1, 1, 1).
struct Setting {
  int changeTime = 0;
  int callTime = 0;
  int selectMode = 1;  // before any setting the fax machine works alone
  int lineVoltage = 0;
  int outLineMode = 0;
  int dialDetect = 0;
};
// Parses the text after "S00:". The three one-digit fields are the last three characters and the
// routing mode is the two before them; a wider value can only have widened the first two fields.
std::optional<Setting> ParseSetting(std::string_view fields);

// Routing modes: 0 local sends to line, line calls to PC; 1 to line / to fax machine;
// 2 to PC / to fax machine; 3 to PC / to PC.
inline bool PublicCallsToPc(int mode) { return mode == 0 || mode == 3; }
inline bool LocalCallsToPc(int mode) { return mode == 2 || mode == 3; }
std::string RoutingText(int mode);

}  // namespace devsim::box
