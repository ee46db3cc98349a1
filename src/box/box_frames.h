// The box's byte formats: framed commands with their check byte, and the call notifications it sends. Pure
// functions, no engine state, so the parser can be fuzzed on its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace config { struct ConfigRecord; }

namespace box {

// Command kinds of SendBoxCommand.
inline constexpr int kRouteToFaxMachine = 0;
inline constexpr int kRouteConfigured = 1;
inline constexpr int kAnswerAck = 2;
inline constexpr int kAnswerNak = 3;
inline constexpr int kLineRelease = 6;

// The check byte of a framed command: XOR of the text bytes and the ETX.
uint8_t CheckByte(std::string_view text);
// STX, text, ETX, the two check characters (0x30 + nibble), 0xFF.
std::string FrameBoxText(std::string_view text);
// The bytes of a command kind as written to the box; empty for an unknown kind.
std::string BuildBoxMessage(int kind, int parameter, const config::ConfigRecord& cfg);

// A parsed call notification (processing code 00 or 01).
struct Notification {
  bool valid = false;   // STX "R" digit digit ":"
  int code = -1;        // processing code
  uint8_t callType = 0; // code 00: position 5
  std::string digits;   // code 00: the digits of the number
  uint8_t reason[4] = {0, 0, 0, 0};  // code 01
};
Notification ParseNotification(std::string_view text);
// Local origination: area code insertion and the 186/184/00 prefix removals, deletions clamped to the text.
std::string NormaliseDialledNumber(std::string callerString, std::string_view areaNo);
// The caller part of file names: every byte outside [0-9A-Za-z] becomes '_' (the caller string itself keeps
// the text for traces and status texts).
std::string CallerFilePart(std::string_view callerString);

}  // namespace box
