// A whole engine on a VirtualLoop: the main dialog with its real subsystems, the scripted box and modem on
// COM 1 and COM 2, the headless UI, a folder of its own, and a window that collects trace lines and the
// status codes posted to the host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/main_dialog.h"
#include "fax/fax_engine.h"
#include "platform/loop.h"
#include "scripted_devices.h"
#include "../support/test_env.h"
#include "ui/headless/headless_ui.h"

namespace faxtest {

class Capture : public plat::Window {
 public:
  explicit Capture(plat::VirtualLoop& loop);
  ~Capture() override;
  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void DiscardMessage(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) override;
  std::vector<std::string> traces;
  std::vector<std::pair<int64_t, int64_t>> hostStatus;
  std::vector<std::pair<int64_t, int64_t>> hostExit;
};

// Builders of the sender's frames (address, control, FCF, FIF; the modem adds the FCS).
std::string TsiFrame(const std::string& number);             // non-final
std::string DcsFrame(int rateBits, bool fine, bool final = true, int width = 0);  // rateBits: dcsRate value
std::string PostPageFrame(uint8_t fcf);                      // MPS 0x4F, EOP 0x2F, EOM 0x8F (final)
std::string DcnFrame();
std::string NssFrame();                                      // non-final, unsupported

// One MH page: lines all white (1728 pels), then RTC; the last byte completes the RTC. lines >= 1.
std::string WhitePage(int lines, uint8_t salt = 0);
// A white page whose lines [firstBad, firstBad + badCount) came damaged: one pel too long, so the cleaner drops them.
std::string DamagedPage(int lines, int firstBad, int badCount);
// A page the line turned into noise: `bytes` pseudo-random bytes (no line the cleaner accepts), then RTC.
std::string NoisePage(size_t bytes, uint32_t seed = 1);

class FaxHarness {
 public:
  // 2026-12-18 10:00:00 local time.
  FaxHarness();
  ~FaxHarness();

  plat::VirtualLoop loop;
  ui::HeadlessUi ui;
  std::unique_ptr<Scheduler> sched;
  std::unique_ptr<ScriptedModem> modem;
  std::unique_ptr<ScriptedBox> box;
  std::unique_ptr<ScriptedFactory> factory;
  std::unique_ptr<Capture> capture;
  std::unique_ptr<core::CORVADlg> dlg;
  std::string dir;  // data folder, with the trailing separator

  core::EngineState& st() { return dlg->st(); }
  fax::FaxEngine& fax() { return dlg->fax(); }
  fax::FaxState& fs() { return dlg->fax().state(); }

  bool RunUntil(const std::function<bool()>& pred, uint64_t maxMs = 120000) { return loop.AdvanceUntil(pred, maxMs); }
  // Start-up initialisation until ready.
  bool Initialise();
  // The box reports a call, rings once; runs until the step machine has answered (step 10003).
  void Ring(char kind = 'R', const std::string& number = "0451234567");
  // Runs until the line is released and the modem back on hook (callStep 0, line free, timers quiet).
  bool RunToIdle(uint64_t maxMs = 120000);
  // Runs until a call has taken the line and then until it has ended (line free, step 0).
  bool RunUntilCallEnds(uint64_t maxMs = 120000);

  bool HasTrace(const std::string& part) const;
  int CountTrace(const std::string& part) const;
  std::string TraceDump() const;
  std::vector<std::string> Files(const std::string& sub) const;
  std::string ReadFile(const std::string& path) const;
  // The remote sends a normal phase B: TSI then DCS; training succeeds.
  void ScriptPhaseB(int rateBits = 8, bool fine = true);
  void ScriptPage(const std::string& page, uint8_t postFcf);
  // A whole call from the remote: phase B, one white page of five lines with EOP, then DCN.
  void ScriptOnePageCall();
};

}  // namespace faxtest
