/*
 * Builds and takes apart the byte messages of a simulated box's serial link. Outgoing text is
 * wrapped as a checked command frame or as a notification, which has no check characters. Incoming
 * bytes go one at a time through InputParser, which cuts them into events; a completed frame can
 * then go to CheckFrame, whose result explains itself through problem(). Both directions share
 * CheckByte, so framing and checking agree. Only InputParser keeps state between calls.
 */
#include "box_codec.h"

#include <cctype>
#include <cstdio>

namespace devsim::box {

// XOR of the text's bytes with ETX folded in last, so callers pass the text without its ETX; empty
// text gives ETX itself.
uint8_t CheckByte(std::string_view text) {
  uint8_t x = 0;
  for (unsigned char c : text) x ^= c;
  return x ^ ETX;
}

std::string FrameCommand(std::string_view text) {
  const uint8_t check = CheckByte(text);
  std::string out;
  out.reserve(text.size() + 5);
  out.push_back(char(STX));
  out.append(text);
  out.push_back(char(ETX));
  // Each half of the check byte travels as one character in 0x30..0x3F: 0x5A is sent as 0x35 0x3A.
  // So neither can be mistaken for END (FF).
  out.push_back(char(0x30 + (check >> 4)));
  out.push_back(char(0x30 + (check & 0x0F)));
  out.push_back(char(END));
  return out;
}

std::string Notification(int code, std::string_view data) {
  char head[8];
  // Keeps the code to two digits: negative codes become 00 and 100 wraps to 00.
  std::snprintf(head, sizeof head, "R%02d:", code < 0 ? 0 : code % 100);
  std::string out(1, char(STX));
  out += head;
  out.append(data);
  out.push_back(char(END));
  return out;
}

std::string CallNotification(char callType, std::string_view number) {
  // The length field has two digits, so longer numbers are cut to 99 characters; "117" is sent as
  // "03117" after the call type.
  if (number.size() > 99) number = number.substr(0, 99);
  char len[4];
  std::snprintf(len, sizeof len, "%02zu", number.size());
  std::string data(1, callType);
  data += len;
  data.append(number);
  return Notification(0, data);
}

std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Without the unsigned char step, a byte such as FF could sign-extend and overrun the two
    // digits b has room for.
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", unsigned(static_cast<unsigned char>(bytes[i])));
    out += b;
  }
  return out;
}

std::optional<std::string> ParseHex(std::string_view text) {
  std::string out;
  int nibbles = 0;
  int value = 0;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == ':' || c == '\t') {
      // A separator may not split a byte: "1b 03" and "1b03" both give two bytes, "1 b" is
      // refused.
      if (nibbles == 1) return std::nullopt;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    value = value * 16 + v;
    if (++nibbles == 2) {
      out.push_back(char(value));
      nibbles = 0;
      value = 0;
    }
  }
  if (nibbles != 0) return std::nullopt;
  return out;
}

std::string CheckedFrame::problem() const {
  if (!hasEtx) return "no ETX before the check characters";
  if (!checkCharsValid) return "check characters outside 0x30..0x3f";
  if (received != expected) {
    char b[64];
    std::snprintf(b, sizeof b, "check byte %02x, expected %02x", received, expected);
    return b;
  }
  return {};
}

CheckedFrame CheckFrame(std::string raw) {
  CheckedFrame f;
  f.raw = std::move(raw);
  const std::string& r = f.raw;
  // Smallest frame: STX ETX c1 c2 FF.
  if (r.size() < 5 || static_cast<unsigned char>(r.front()) != STX || static_cast<unsigned char>(r.back()) != END) {
    f.text = r.size() > 1 ? r.substr(1, r.size() - 2) : std::string();
    return f;
  }
  // Counted from the end: ETX, two check characters, END.
  const size_t etx = r.size() - 4;
  f.hasEtx = static_cast<unsigned char>(r[etx]) == ETX;
  f.text = r.substr(1, f.hasEtx ? etx - 1 : r.size() - 2);
  const auto c1 = static_cast<unsigned char>(r[r.size() - 3]);
  const auto c2 = static_cast<unsigned char>(r[r.size() - 2]);
  f.checkCharsValid = (c1 & 0xF0) == 0x30 && (c2 & 0xF0) == 0x30;
  if (f.checkCharsValid) f.received = uint8_t(((c1 - 0x30) << 4) | (c2 - 0x30));
  f.expected = CheckByte(f.text);
  return f;
}

// Inside a frame every byte but END is data, even STX, ACK or NAK. A frame reaching kMaxFrame
// without END is given up as Overlong, and the bytes after it are read as outside a frame.
void InputParser::Feed(uint8_t c, std::vector<InputEvent>& out) {
  if (inFrame_) {
    frame_.push_back(char(c));
    if (c == END) {
      inFrame_ = false;
      out.push_back({InputEvent::Frame, std::move(frame_)});
      frame_.clear();
    } else if (frame_.size() >= kMaxFrame) {
      inFrame_ = false;
      out.push_back({InputEvent::Overlong, std::move(frame_)});
      frame_.clear();
    }
    return;
  }
  if (c == STX) {
    // Pending stray bytes go out first, so events keep the order of arrival.
    Flush(out);
    inFrame_ = true;
    frame_.assign(1, char(c));
    return;
  }
  if (c == ACK || c == NAK) {
    Flush(out);
    out.push_back({c == ACK ? InputEvent::Ack : InputEvent::Nak, std::string(1, char(c))});
    return;
  }
  stray_.push_back(char(c));
  if (stray_.size() >= kMaxFrame) Flush(out);
}

void InputParser::Flush(std::vector<InputEvent>& out) {
  if (stray_.empty()) return;
  out.push_back({InputEvent::Stray, std::move(stray_)});
  stray_.clear();
}

// Fixed-width fields sit at both ends and callTime takes the digits between, at least two.
// "1003002101" gives changeTime 10, callTime 30, selectMode 2, then 1, 0, 1.
std::optional<Setting> ParseSetting(std::string_view fields) {
  if (fields.size() < 9) return std::nullopt;
  for (char c : fields)
    if (c < '0' || c > '9') return std::nullopt;
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (fields[i] - '0');
    return v;
  };
  const size_t n = fields.size();
  Setting s;
  s.changeTime = num(0, 2);
  s.callTime = num(2, n - 5 - 2);
  s.selectMode = num(n - 5, 2);
  s.lineVoltage = num(n - 3, 1);
  s.outLineMode = num(n - 2, 1);
  s.dialDetect = num(n - 1, 1);
  return s;
}

std::string RoutingText(int mode) {
  switch (mode) {
    case 0: return "local fax machine -> public line, public line -> PC";
    case 1: return "local fax machine -> public line, public line -> fax machine";
    case 2: return "local fax machine -> PC, public line -> fax machine";
    case 3: return "local fax machine -> PC, public line -> PC";
    default: return "unknown routing mode";
  }
}

}  // namespace devsim::box
