/*
 * Builds the byte strings written to the box and takes apart the notifications that come from it.
 * BuildBoxMessage formats a command text from the configuration and passes it to FrameBoxText,
 * which adds the check computed by CheckByte. In the other direction ParseNotification reads
 * fields at fixed positions, while NormaliseDialledNumber and CallerFilePart work on a caller
 * string, a kind letter followed by the number.
 */
#include "box/box_frames.h"

#include <cstdio>

#include "config/config_record.h"
#include "config/setting_values.h"

namespace box {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Byte at position i, 0 past the end: notifications come from outside and may be short.
uint8_t At(std::string_view t, size_t i) { return i < t.size() ? static_cast<uint8_t>(t[i]) : 0; }

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Removes up to n characters after the kind letter.
void EraseAfterKind(std::string& s, size_t n) {
  if (s.size() > 1) s.erase(1, n);
}

}  // namespace

uint8_t CheckByte(std::string_view text) {
  // Starting at 0x03 counts the ETX in. For "S01:1" the result is 0x5A, which FrameBoxText sends
  // as 0x35 0x3A: nibbles above 9 go out as ':' to '?', not as hex letters.
  uint8_t x = 0x03;
  for (char c : text) x ^= static_cast<uint8_t>(c);
  return x;
}

std::string FrameBoxText(std::string_view text) {
  const uint8_t check = CheckByte(text);
  std::string out;
  out.reserve(text.size() + 5);
  out.push_back('\x02');
  out.append(text);
  out.push_back('\x03');
  out.push_back(static_cast<char>(0x30 + (check >> 4)));
  out.push_back(static_cast<char>(0x30 + (check & 0x0F)));
  out.push_back(static_cast<char>(0xFF));
  return out;
}

std::string BuildBoxMessage(int kind, int parameter, const config::ConfigRecord& cfg) {
  char text[64] = {};
  // Each field has its fixed width in the frame: a value outside its settings' values goes as the default.
  const auto use = [](const config::SettingValues& values, int stored) {
    return static_cast<int>(config::InUse(values, stored));
  };
  const int changeTime = use(config::kChangeTimeValues, cfg.changeTime);
  const int callTime = use(config::kCallTimeValues, cfg.callTime);
  const int lineVoltage = use(config::kLineVoltageTypeValues, cfg.lineVoltageType);
  const int outLine = use(config::kOutLineSelectModeValues, cfg.outLineSelectMode);
  const int dialDetect = use(config::kDialDetectTimeValues, cfg.dialDetectTime);
  switch (kind) {
    case kRouteToFaxMachine:
      std::snprintf(text, sizeof text, "S00:%02d%02d01%d%d%d", changeTime, callTime, lineVoltage, outLine, dialDetect);
      break;
    case kRouteConfigured:
      std::snprintf(text, sizeof text, "S00:%02d%02d%02d%d%d%d", changeTime, callTime,
                    use(config::kSelectModeValues, cfg.selectMode), lineVoltage, outLine, dialDetect);
      break;
    case kAnswerAck:
      // The two answers are single bare bytes, without STX or check characters.
      return std::string(1, '\x06');
    case kAnswerNak:
      return std::string(1, '\x15');
    case kLineRelease:
      std::snprintf(text, sizeof text, "S01:%d", parameter);
      break;
    default:
      return {};
  }
  return FrameBoxText(text);
}

Notification ParseNotification(std::string_view t) {
  Notification n;
  // The size test comes first, so the five fixed positions can be indexed directly; later fields
  // go through At.
  if (t.size() < 5 || t[0] != '\x02' || t[1] != 'R' || !IsDigit(t[2]) || !IsDigit(t[3]) || t[4] != ':') return n;
  n.valid = true;
  n.code = (t[2] - '0') * 10 + (t[3] - '0');
  if (n.code == 0) {
    n.callType = At(t, 5);
    // Length digits '1' '2' give 12; missing ones read as 0 and give an empty number.
    const size_t len = (At(t, 6) & 0x0F) * 10u + (At(t, 7) & 0x0F);
    // The length counts bytes; a non-digit among them shortens the number, the text's end cuts it.
    for (size_t i = 8; i < 8 + len && i < t.size(); ++i) {
      // With length 5, "12-34" yields "1234": the dash uses up one of the five.
      if (IsDigit(t[i])) n.digits.push_back(t[i]);
    }
  } else if (n.code == 1) {
    for (size_t i = 0; i < 4; ++i) n.reason[i] = At(t, 5 + i);
  }
  return n;
}

std::string NormaliseDialledNumber(std::string s, std::string_view areaNo) {
  // The string must hold at least the kind letter, since inserting at 1 throws on an empty one.
  // With area "03", "S1234" becomes "S031234"; the prefix tests below see the result.
  if (s.size() < 2 || s[1] != '0') s.insert(1, areaNo);
  if (StartsWith(s, "S186") || StartsWith(s, "S184")) {
    EraseAfterKind(s, 3);
  } else if (StartsWith(s, "S00")) {
    // The longer prefixes must be tested before the general case. "S00181312" becomes "S81312",
    // "S009181312" becomes "S312" and "S0033123" becomes "S123".
    if (StartsWith(s, "S001")) {
      EraseAfterKind(s, 3);
    } else if (StartsWith(s, "S0091")) {
      EraseAfterKind(s, 6);
    } else {
      EraseAfterKind(s, 4);
    }
  }
  return s;
}

std::string CallerFilePart(std::string_view callerString) {
  std::string out(callerString);
  // Works byte by byte, so the length is kept and a multi-byte character turns into several '_'.
  for (char& c : out) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!ok) c = '_';
  }
  return out;
}

}  // namespace box
