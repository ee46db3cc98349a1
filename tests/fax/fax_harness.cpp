/*
 * Runs a whole fax call against scripted devices and supplies the frames and page data that the
 * scripted sender plays. Tests call Initialise, queue the sender's events in the order of the
 * call, ring, and then run the loop until a condition holds or the time is up. The program's
 * dialog talks to the scripted modem and box through the installed device factory. Its trace lines
 * and host messages arrive at the Capture window, where the tests and the waiting methods look for
 * them.
 */
#include "fax_harness.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/engine_fixture.h"
#include "core/messages.h"
#include "fax/links.h"
#include "log/trace.h"
#include "platform/ui.h"
#include "serial/ports.h"

namespace faxtest {

namespace {

// Bits written least significant first, as the modem delivers them.
class BitWriter {
 public:
  void Put(const char* bits) {
    for (const char* p = bits; *p; ++p) Bit(*p == '1');
  }
  void Bit(bool one) {
    if (one) cur_ |= static_cast<uint8_t>(1u << n_);
    if (++n_ == 8) Flush();
  }
  std::string Take() {
    if (n_ > 0) Flush();
    return out_;
  }
  // Counts the bits of the unfinished byte too, which the page builders need to work out their
  // padding.
  size_t bits() const { return out_.size() * 8 + n_; }

 private:
  void Flush() {
    out_.push_back(static_cast<char>(cur_));
    cur_ = 0;
    n_ = 0;
  }
  std::string out_;
  uint8_t cur_ = 0;
  int n_ = 0;
};

}  // namespace

Capture::Capture(plat::VirtualLoop& loop) { plat::CreateWindowFor(this, loop, "FaxTestCapture"); }
Capture::~Capture() { plat::DestroyWindow(hwnd()); }

plat::LRESULT Capture::WindowProc(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (msg == core::WM_APP_EVENTLOG && wParam == 1) {
    std::string line = core::TakePayload(lParam)->bytes;
    const size_t stamp = line.rfind(" T[");
    // Cuts the line at its last " T[", so that traces can be compared without what follows it.
    if (stamp != std::string::npos) line.resize(stamp);
    traces.push_back(line);
    return 0;
  }
  // Registered messages get their numbers at run time, so they are recognised by name.
  if (plat::RegisteredMessageName(msg) == "WM_USER_STATUS") {
    hostStatus.emplace_back(static_cast<int64_t>(wParam), static_cast<int64_t>(lParam));
  } else if (plat::RegisteredMessageName(msg) == "WM_USER_EXIT") {
    hostExit.emplace_back(static_cast<int64_t>(wParam), static_cast<int64_t>(lParam));
  }
  return 0;
}

// Uses the same condition as WindowProc, so a trace payload is taken over on this path as well.
void Capture::DiscardMessage(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (msg == core::WM_APP_EVENTLOG && wParam == 1) core::TakePayload(lParam);
}

// The number goes out last digit first and is filled with spaces to 20: "123" becomes "321" and 17
// spaces. Of a longer number the last 20 digits remain.
std::string TsiFrame(const std::string& number) {
  std::string id(20, ' ');
  for (size_t i = 0; i < number.size() && i < 20; ++i) id[i] = number[number.size() - 1 - i];
  return std::string("\xFF\x03\x43", 3) + id;
}

// The rate takes four bits from bit 2 up: rateBits 8 with fine gives 0x02 | 0x20 | 0x40 = 0x62.
// final only changes the control byte.
std::string DcsFrame(int rateBits, bool fine, bool final, int width) {
  const uint8_t f2 = static_cast<uint8_t>(0x02 | (rateBits & 0x0F) << 2 | (fine ? 0x40 : 0));
  const uint8_t f3 = static_cast<uint8_t>((width & 3) | 0x08);
  std::string f{'\xFF', final ? '\x13' : '\x03', '\x83', '\x00', static_cast<char>(f2), static_cast<char>(f3)};
  return f;
}

std::string PostPageFrame(uint8_t fcf) { return std::string{'\xFF', '\x13', static_cast<char>(fcf)}; }
std::string DcnFrame() { return std::string("\xFF\x13\xFB", 3); }
std::string NssFrame() { return std::string("\xFF\x03\x23\x00\x46\x00", 6); }

// A line has 29 bits plus 0 to 3 fill bits, which make pages differ. Only the two low bits of salt
// count, so 4 gives the same page as 0. Five lines with salt 1 need 222 bits and get 2 of padding:
// 28 bytes.
std::string WhitePage(int lines, uint8_t salt) {
  BitWriter w;
  for (int i = 0; i < lines; ++i) {
    w.Put("000000000001");  // EOL
    w.Put("010011011");     // white make-up 1728
    w.Put("00110101");      // white terminating 0
    for (int k = 0; k < (salt & 3); ++k) w.Put("0");  // fill
  }
  // RTC: six EOLs; the last bit of the sixth ends the page, so pad before it to end on a byte boundary.
  for (int i = 0; i < 5; ++i) w.Put("000000000001");
  while ((w.bits() + 12) % 8 != 0) w.Put("0");
  w.Put("000000000001");
  return w.Take();
}

std::string DamagedPage(int lines, int firstBad, int badCount) {
  BitWriter w;
  for (int i = 0; i < lines; ++i) {
    w.Put("000000000001");
    w.Put("010011011");
    // A damaged line decodes to 1728 + 1 = 1729 pixels, one too many, while its codes and the next
    // EOL stay readable. Lines count from 0.
    w.Put(i >= firstBad && i < firstBad + badCount ? "000111" : "00110101");  // white 1 or white 0
  }
  for (int i = 0; i < 5; ++i) w.Put("000000000001");
  while ((w.bits() + 12) % 8 != 0) w.Put("0");
  w.Put("000000000001");
  return w.Take();
}

std::string NoisePage(size_t bytes, uint32_t seed) {
  BitWriter w;
  // Setting the lowest bit keeps the state from being zero, where the shifts would give zeros for
  // ever. The same seed repeats the same noise; 2 and 3 are the same seed.
  uint32_t x = seed | 1;
  for (size_t i = 0; i < bytes * 8; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    w.Bit((x & 1) != 0);
  }
  for (int i = 0; i < 5; ++i) w.Put("000000000001");
  while ((w.bits() + 12) % 8 != 0) w.Put("0");
  w.Put("000000000001");
  return w.Take();
}

FaxHarness::FaxHarness() : loop(orva_test::LocalMs(2026, 12, 18, 10, 0, 0)) {
  plat::SetUi(&ui);
  dir = orva_test::MakeTempDir("orva-fax").string() + plat::kPathSep;
  std::filesystem::create_directories(dir + "faxtmp");
  std::filesystem::create_directories(dir + "log");
  std::filesystem::create_directories(dir + "recv");
  std::filesystem::create_directories(dir + "send");
  sched = std::make_unique<Scheduler>(loop);
  modem = std::make_unique<ScriptedModem>(*sched);
  box = std::make_unique<ScriptedBox>(*sched);
  factory = std::make_unique<ScriptedFactory>(*box, *modem);
  serial::SetDeviceFactory(factory.get());
  capture = std::make_unique<Capture>(loop);
  // Set before the dialog exists, so that lines traced while it is being built can be captured
  // too.
  logging::SetTraceWindow(capture->hwnd());
  dlg = std::make_unique<core::CORVADlg>(loop);
  plat::CreateWindowFor(dlg.get(), loop, "Orvane", false);
  plat::Ui().CreateDialog(dlg->hwnd(), 102);
  auto& s = dlg->st();
  s.g_mainWnd = dlg->hwnd();
  s.g_dataDir = dir;
  s.g_recvDir = dir + "recv" + plat::kPathSep;
  s.g_sendDir = dir + "send" + plat::kPathSep;
  s.g_hostMode = 1;
  // The capture window also plays the host program, which is how the status pairs reach
  // hostStatus.
  s.g_hostWnd = capture->hwnd();
  auto& cfg = dlg->cfg();
  cfg.machinePort = 1;
  cfg.faxPort = 2;
  cfg.faxCsi = "0312345678";
  dlg->ports().AllocatePageBuffers();
  fax::links::SetPortScan([](core::CORVADlg&) { return true; });
}

FaxHarness::~FaxHarness() {
  // Tracing is detached before the capture window goes. The ports are closed while the dialog that
  // owns them and the scripted devices still exist, and the global factory pointer is cleared
  // before its object is destroyed.
  logging::SetTraceWindow(0);
  dlg->ports().ClosePort(0);
  dlg->ports().ClosePort(1);
  plat::DestroyWindow(dlg->hwnd());
  dlg.reset();
  serial::SetDeviceFactory(nullptr);
  fax::links::SetPortScan(nullptr);
  capture.reset();
  std::filesystem::remove_all(dir);
}

bool FaxHarness::Initialise() {
  fax().StartInitialisation();
  return RunUntil([&] { return st().g_modemReady == 1 && st().modemState == 0; }, 60000);
}

void FaxHarness::Ring(char kind, const std::string& number) { box->Call(kind, number); }

bool FaxHarness::RunToIdle(uint64_t maxMs) {
  return RunUntil(
      [&] {
        // The states can all be zero before the call has begun, so the on-hook trace is required
        // as well. Traces add up over the harness's life, so this suits the first call.
        return st().callStep == 0 && st().g_lineInUse == 0 && st().modemState == 0 &&
               HasTrace("回線切断：モデム：回線オンフック");
      },
      maxMs);
}

bool FaxHarness::RunUntilCallEnds(uint64_t maxMs) {
  // Waits for the line to be taken first; otherwise the idle state right after Ring would pass for
  // the end. maxMs applies to each of the two waits.
  if (st().g_lineInUse == 0 && !RunUntil([&] { return st().g_lineInUse == 1; }, maxMs)) return false;
  return RunUntil([&] { return st().g_lineInUse == 0 && st().callStep == 0; }, maxMs);
}

bool FaxHarness::HasTrace(const std::string& part) const { return CountTrace(part) > 0; }

int FaxHarness::CountTrace(const std::string& part) const {
  int n = 0;
  // Counts lines, not occurrences: a line that contains part twice adds one.
  for (const auto& t : capture->traces) n += t.find(part) != std::string::npos;
  return n;
}

std::string FaxHarness::TraceDump() const {
  std::string out;
  for (const auto& t : capture->traces) out += t + "\n";
  return out;
}

std::vector<std::string> FaxHarness::Files(const std::string& sub) const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir + sub)) out.push_back(e.path().string());
  // The directory iterator gives no fixed order, and tests index the result.
  std::sort(out.begin(), out.end());
  return out;
}

// Binary, so page data comes back byte for byte. A file that cannot be opened gives an empty
// string.
std::string FaxHarness::ReadFile(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void FaxHarness::ScriptPhaseB(int rateBits, bool fine) {
  modem->remote.push_back(FrameEvent(TsiFrame("0312345678")));
  modem->remote.push_back(FrameEvent(DcsFrame(rateBits, fine)));
  // 1800 zero bytes are 14,400 bits, one second of training at 14,400 bit/s.
  modem->remote.push_back(DataEvent(std::string(1800, '\0')));
}

void FaxHarness::ScriptPage(const std::string& page, uint8_t postFcf) {
  modem->remote.push_back(DataEvent(page + std::string(40, '\0')));
  modem->remote.push_back(FrameEvent(PostPageFrame(postFcf)));
}

void FaxHarness::ScriptOnePageCall() {
  ScriptPhaseB();
  ScriptPage(WhitePage(5), 0x2F);
  modem->remote.push_back(FrameEvent(DcnFrame()));
}

}  // namespace faxtest
