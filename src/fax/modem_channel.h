// The modem command channel: commands out, result lines classified by substring.
#pragma once

#include <string>
#include <string_view>

namespace core { class CORVADlg; }

namespace fax {

struct FaxState;

// A result line "contains" a text: the only classification used for modem answers.
inline bool Contains(std::string_view line, std::string_view text) { return line.find(text) != std::string_view::npos; }

// The line is the echo of the last command when that command (terminator included) contains it.
// Commands are case-insensitive (V.250): some modems echo them in lower case.
inline bool IsEcho(std::string_view lastCommand, std::string_view line) {
  if (line.empty() || line.size() > lastCommand.size()) return false;
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (size_t i = 0; i + line.size() <= lastCommand.size(); ++i) {
    size_t k = 0;
    while (k < line.size() && upper(lastCommand[i + k]) == upper(line[k])) ++k;
    if (k == line.size()) return true;
  }
  return false;
}

class ModemChannel {
 public:
  ModemChannel(core::CORVADlg& dlg, FaxState& s) : dlg_(dlg), s_(s) {}

  // Stores text (with its "\r\n") as the port's last command, shows it in control 1005 and writes it. On the
  // wire a command ends at its CR: a strict T.31 modem takes a LF after the CR as an abort of the receive it
  // has just started (or as the first byte of a frame to send), so the LF is never sent.
  void SendModemCommand(int port, const std::string& text);
  // Raw bytes (HDLC frames) to the modem port.
  void WriteModem(const std::string& bytes);

 private:
  core::CORVADlg& dlg_;
  FaxState& s_;
};

}  // namespace fax
