#include "fax/fax_engine.h"

#include <algorithm>

#include "core/main_dialog.h"
#include "fax/text.h"
#include "log/trace.h"

namespace fax {

FaxEngine::FaxEngine(core::CORVADlg& dlg)
    : dlg_(dlg),
      channel_(dlg, s_),
      hdlc_(dlg, s_, channel_),
      pageFile_(s_.page),
      callEnd_(dlg, s_, hdlc_),
      init_(dlg, s_, channel_),
      steps_(dlg, s_, channel_, init_, hdlc_, pageFile_, callEnd_) {}

FaxEngine::~FaxEngine() = default;

void FaxEngine::OnTimer(uint32_t id) {
  switch (id) {
    case 100:
    case 101:
    case 102:
    case 110:
    case 201:
    case 202:
    case 11111:
      init_.OnTimer(id);
      break;
    default:
      steps_.OnTimer(id);
      break;
  }
}

std::string CleanModemLine(const std::string& line) {
  // The line goes into traces, status texts and the communication log: a stalled modem can deliver page data
  // here. Result lines are short printable ASCII.
  // The CR that ends an echoed command (CR, then CR LF) stays: the echo test matches it against the command.
  std::string out = line.substr(0, kMaxModemLine);
  for (size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if ((c < 0x20 || c > 0x7E) && !(c == '\r' && i + 1 == line.size())) c = '?';
  }
  return out;
}

void FaxEngine::OnModemLine(const std::string& line) {
  // A modem that ends an aborted receive with DLE ETX leaves those two bytes before its result line: they are
  // framing, not an answer, and must not fail the step that waits for the result.
  if (std::none_of(line.begin(), line.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
    std::string hex;
    for (unsigned char c : line) hex += Fmt(hex.empty() ? "%02X" : ",%02X", c);
    Trace("---DBG--- GetLine[%s]", hex.c_str());
    return;
  }
  const std::string result = CleanModemLine(line);
  const int state = dlg_.st().modemState;
  if (state == 0) {
    steps_.OnModemLine(result);
  } else if (state >= 1 && state <= 7) {
    init_.OnInitLine(result);
  } else if (state == 10) {
    init_.OnTestLine(result);
  }
  // 8, 11, 12, 20 and anything else: dropped
}

void FaxEngine::OnHdlcFrame(const std::string& frame) { hdlc_.AnalyseHdlcFrame(frame); }

void FaxEngine::OnPageBuffer(int index) { steps_.OnPageBuffer(index); }

void FaxEngine::StartInitialisation() { init_.InitModem(); }

void FaxEngine::StartModemTest() { init_.StartModemTest(); }

void FaxEngine::OnCancelCommand() { steps_.OnCancelCommand(); }

void FaxEngine::RequestTestReinit(int testMode) { init_.RequestTestReinit(testMode); }

bool FaxEngine::CallRunning() const { return dlg_.st().g_lineInUse != 0 || dlg_.st().callStep != 0; }

}  // namespace fax
