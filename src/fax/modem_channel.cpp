/*
 * Sends text to the modem ports; a command is recorded and shown whole before its wire copy loses
 * the LF.
 */
#include "fax/modem_channel.h"

#include "core/main_dialog.h"
#include "fax/fax_state.h"
#include "fax/links.h"

namespace fax {

void ModemChannel::SendModemCommand(int port, const std::string& text) {
  // Ports other than 0 and 1 are dropped before they can index g_lastPortCommand.
  if (port < 0 || port > 1) return;
  s_.g_lastPortCommand[port] = text;
  dlg_.SetControlText(1005, text);
  std::string wire = text;
  if (wire.size() >= 2 && wire[wire.size() - 1] == '\n' && wire[wire.size() - 2] == '\r') wire.pop_back();
  links::WritePort(dlg_, wire, port);
}

void ModemChannel::WriteModem(const std::string& bytes) { links::WritePort(dlg_, bytes, 1); }

}  // namespace fax
