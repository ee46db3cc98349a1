/*
 * Connects two serial channels, the box on port 0 and the modem on port 1, to the main window.
 * OpenPort takes a device from the current factory, applies the speed, resets the port's framer
 * and starts the reader. Received bytes then run through FrameReceivedBytes into that framer,
 * whose sink posts the results as window messages; commands leave through WritePort. The open
 * flags and the modem's two mode flags live in the dialog's state, so the dialog must outlive this
 * object.
 */
#include "serial/ports.h"

#include <cstdio>

#include "config/setting_values.h"
#include "core/main_dialog.h"
#include "core/messages.h"
#include "log/trace.h"
#include "platform/ui.h"
#include "ui/main_window.h"

namespace serial {

namespace {

// Null selects the system's factory. The pointer is not owned, so an installed factory must stay
// alive while ports can be opened.
std::atomic<DeviceFactory*> g_factory{nullptr};

// Built on the first call that finds no installed factory, then kept for the rest of the run.
DeviceFactory& DefaultFactory() {
  static std::unique_ptr<DeviceFactory> system = plat::MakeSystemDeviceFactory();
  return *system;
}

}  // namespace

void SetDeviceFactory(DeviceFactory* factory) { g_factory.store(factory); }

DeviceFactory& CurrentDeviceFactory() {
  DeviceFactory* f = g_factory.load();
  return f != nullptr ? *f : DefaultFactory();
}

const char* PortLabel(int port) { return port == 0 ? "装置" : "モデム"; }

// Turns framer results into posted messages to the main window; a failed post frees its copy.
class Ports::Sink : public FrameSink {
 public:
  explicit Sink(core::CORVADlg& dlg) : dlg_(dlg) {}
  void BoxText(std::string text) override { Post(core::kRecvBoxText, std::move(text)); }
  // The byte itself (6 or 21) travels in lParam, so a failed post leaves nothing to free.
  void BoxAck(int byte) override { plat::PostMessage(Target(), core::WM_APP_RECEIVE, core::kRecvBoxAck, byte); }
  void ModemLine(std::string text) override { Post(core::kRecvModemLine, std::move(text)); }
  void HdlcFrame(std::string frame) override { Post(core::kRecvHdlcFrame, std::move(frame)); }
  // Posts just the buffer number; the block waits in the framer until TakePageBlock. The framer
  // calls this holding its page lock, so a blocking send could deadlock with a window thread
  // waiting for that lock.
  void PageBuffer(int index) override {
    plat::PostMessage(Target(), core::WM_APP_RECEIVE, core::kRecvPageBuffer, index);
  }
  // Passed through "%s" so that a percent sign in received data is not read as a format.
  void Trace(const char* text) override { ::Trace("%s", text); }

 private:
  // Looked up at each post: results go to the dialog's own window until g_mainWnd is set.
  plat::HWND Target() const { return dlg_.st().g_mainWnd != 0 ? dlg_.st().g_mainWnd : dlg_.hwnd(); }
  void Post(plat::WPARAM code, std::string bytes) {
    core::PostPayload(Target(), core::WM_APP_RECEIVE, code, std::move(bytes));
  }
  core::CORVADlg& dlg_;
};

// A window of its own on the user-interface loop: a reader that could not start posts to it, and the box is
// shown there, so the reader thread never waits on it.
class Ports::BoxWindow final : public plat::Window {
 public:
  explicit BoxWindow(plat::MessageLoop& loop) { plat::CreateWindowFor(this, loop); }
  ~BoxWindow() override {
    if (hwnd() != 0) plat::DestroyWindow(hwnd());
  }

  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM, plat::LPARAM) override {
    if (msg == kNoWaitEventMessage)
      plat::Ui().MessageBox(0, "ｵｰﾊﾞｰﾗｯﾌﾟ用CreateEvent失敗!", "通信ｴﾗｰ!", plat::MB_OK | plat::MB_ICONWARNING);
    return 0;
  }
};

// The sinks come first because each framer keeps a reference to its sink.
Ports::Ports(core::CORVADlg& dlg)
    : dlg_(dlg), boxSink_(std::make_unique<Sink>(dlg)), modemSink_(std::make_unique<Sink>(dlg)) {
  boxFramer_ = std::make_unique<BoxFramer>(*boxSink_);
  modemFramer_ = std::make_unique<ModemFramer>(*modemSink_, dlg.st().g_trainingCheck, dlg.st().g_pageDataActive);
  ch_[0].isOpen = &dlg.st().g_boxPortOpen;
  ch_[1].isOpen = &dlg.st().g_modemPortOpen;
}

// Does not go through ClosePort, which would touch the tray and the state text.
Ports::~Ports() {
  for (auto& c : ch_) {
    // Quietly: the window and the UI may already be gone.
    c.isOpen->store(0);
    if (c.device) c.device->Close();
    c.device.reset();
  }
  // Must follow the closing of the devices, whose readers feed this framer.
  modemFramer_->FreePageBuffers();
}

bool Ports::IsOpen(int port) const {
  if (port < 0 || port > 1) return false;
  return ch_[port].isOpen->load() != 0;
}

bool Ports::OpenPort(int port) {
  if (port < 0 || port > 1) return false;
  Channel& c = ch_[port];
  const char* label = PortLabel(port);
  // Traces count from 1: the box shows as 1 and the modem as 2, whatever COM numbers are
  // configured.
  const int number = port + 1;
  Trace("[%s]ポートオープン:%d", label, number);
  // An open port is closed and opened again, so a changed COM number or speed takes effect.
  if (c.isOpen->load()) {
    Trace("[%s]ポートオープンすでにオープンされています。:%d", label, number);
    ClosePort(port);
  }
  const auto& cfg = dlg_.cfg();
  c.comNumber = static_cast<int>(port == 0 ? config::InUse(config::kMachinePortValues, cfg.machinePort)
                                            : config::InUse(config::kFaxPortValues, cfg.faxPort));
  c.baudRate = static_cast<uint32_t>(port == 0 ? config::InUse(config::kMachineBaudrateValues, cfg.machineBaudrate)
                                               : config::InUse(config::kFaxBaudrateValues, cfg.faxBaudrate));

  std::string path;
  int err = 0;
  plat::OpenStep failedAt = plat::OpenStep::Device;
  // Cleared first, so that notes of an earlier attempt are not traced as belonging to this one.
  plat::LastOpenDetail() = {};
  std::unique_ptr<SerialDevice> dev = CurrentDeviceFactory().Open(c.comNumber, path, err, failedAt);
  const plat::OpenDetail detail = plat::LastOpenDetail();
  for (const std::string& note : detail.notes) Trace("[%s] %s", label, note.c_str());
  // Describes the latest attempt only: a successful opening sets it back to false.
  openRefused_[port] = !dev && plat::OpenRefused(err);
  // The completion events come before the device; the device's name is traced only once they exist.
  if (!dev && failedAt == plat::OpenStep::ReadEvent) {
    Trace("[%s]ポートオープン失敗:%d CreateEvent Failed Read Err:%d", label, number, err);
    return false;
  }
  if (!dev && failedAt == plat::OpenStep::WriteEvent) {
    Trace("[%s]ポートオープン失敗:%d CreateEvent Failed Write Err:%d", label, number, err);
    return false;
  }
  // For the trace alone, for example \\.\COM3 for number 3; the factory was given the plain
  // number.
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\COM%d", c.comNumber);
  Trace("[%s]ポートオープン:%d(%s)", label, number, name);
  if (!dev) {
    Trace("[%s]ポートオープン失敗:%d CreateFile Failed Err:%d", label, number, err);
    if (const std::string advice = plat::OpenFailureAdvice(err, detail); !advice.empty()) {
      const std::string line = "[" + std::string(label) + "] COM" + std::to_string(c.comNumber) + " " + advice;
      Trace("%s", line.c_str());
      plat::Ui().Hint(line);
    }
    return false;
  }
  dev->Purge();
  // Stored before the settings are applied, because ApplyPortSettings works on the channel's
  // device.
  c.device = std::move(dev);
  bool ok = ApplyPortSettings(port);
  if (ok) {
    // A port that was closed in the middle of a line or a page must not lend those bytes to the first answer.
    if (port == 0) {
      boxFramer_->Reset();
    } else {
      modemFramer_->Reset();
    }
    // The flags are set before the reader starts: a loss may be reported at once, and an early
    // answer must find the port open for WritePort.
    c.lostReported.store(false);
    c.isOpen->store(1);
    if (!boxes_) boxes_ = std::make_unique<BoxWindow>(dlg_.loop());
    c.device->StartReader(
        [this, port](const uint8_t* b, size_t n) { FrameReceivedBytes(b, n, port); },
        [this, port](int failErr) {
          if (port == 0) {
            Trace("***シリアルポート異常発生***　WaitCommEvent[0] RC:%d Error:%d", 0, failErr);
          } else {
            Trace("***モデム異常発生*** WaitCommEvent[1] RC:%d Error:%d", 0, failErr);
          }
          ReportLost(port, failErr);
        },
        [boxWnd = boxes_->hwnd()] { plat::PostMessage(boxWnd, kNoWaitEventMessage, 0, 0); });
    Trace("[%s]ポートオープン成功:%d", label, number);
  } else {
    Trace("[%s]ポートオープン失敗:%d Setup Failed Err:%d", label, number, lastSettingsErr_);
    // isOpen was not set, so ClosePort would skip this device; it is released here.
    c.device->Close();
    c.device.reset();
  }
  UpdatePortStateText();
  return ok;
}

// Uses the speed read at the last OpenPort and leaves the device's error in lastSettingsErr_ for
// the caller's trace.
bool Ports::ApplyPortSettings(int port) {
  if (port < 0 || port > 1 || !ch_[port].device) return false;
  lastSettingsErr_ = 0;
  return ch_[port].device->ApplySettings(ch_[port].baudRate, lastSettingsErr_);
}

void Ports::ClosePort(int port) {
  if (port < 0 || port > 1) return;
  Channel& c = ch_[port];
  const char* label = PortLabel(port);
  const int number = port + 1;
  Trace("[%s]ポートクローズ:%d", label, number);
  if (!c.isOpen->load()) {
    Trace("[%s]ポートクローズすでに閉じられています。:%d", label, number);
  } else {
    dlg_.mainWindow().SetTrayState(3);
    // Cleared before the device goes, so that later writes are turned away.
    c.isOpen->store(0);
    // Close wakes the reader and joins it before the descriptor goes, so no old reader outlives the port.
    if (c.device) {
      c.device->Purge();
      c.device->Close();
      c.device.reset();
    }
    Trace("[%s]ポートクローズ成功:%d", label, number);
  }
  UpdatePortStateText();
}

bool Ports::WritePort(const void* data, size_t length, int port) {
  if (port < 0 || port > 1) return false;
  Channel& c = ch_[port];
  if (!c.isOpen->load() || !c.device) return false;
  if (c.device->Write(data, length)) return true;
  // The box takes every command at once: a write it does not take means its adapter is gone. (A modem may
  // hold bytes back; its failures are judged by the answers that do not come.)
  if (port == 0) ReportLost(port, c.device->LastError());
  return false;
}

// May run on the reader thread, so it only posts: closing the port here would make that thread
// join itself.
void Ports::ReportLost(int port, int err) {
  // Once per opening: the reader and a write may both notice.
  if (ch_[port].lostReported.exchange(true)) return;
  plat::PostMessage(dlg_.hwnd(), core::WM_APP_PORT_LOST, static_cast<plat::WPARAM>(port), err);
}

void Ports::UpdatePortStateText() {
  char text[32];
  std::snprintf(text, sizeof text, "%s %s", IsOpen(0) ? "OPEN" : "CLOSE", IsOpen(1) ? "OPEN" : "CLOSE");
  dlg_.SetControlText(1032, text);
}

// Runs on the reader thread. The framers copy what they keep, so the buffer need only last for the
// call.
void Ports::FrameReceivedBytes(const uint8_t* bytes, size_t count, int port) {
  if (count == 0) return;
  if (port == 0) {
    boxFramer_->FrameReceivedBytes(bytes, count);
  } else {
    modemFramer_->FrameReceivedBytes(bytes, count);
  }
}

// Arm before sending the command: the mode starts at the next CONNECT, and any other result line
// except the command's echo disarms it.
void Ports::ArmReceiveMode(ArmedMode m) { modemFramer_->Arm(m); }
void Ports::LeaveReceiveMode() { modemFramer_->Leave(); }
TrainingCounts Ports::GetTrainingCounts() const { return modemFramer_->GetTrainingCounts(); }
bool Ports::TrainingCheckActive() const { return dlg_.st().g_trainingCheck.load() != 0; }
bool Ports::PageDataActive() const { return dlg_.st().g_pageDataActive.load() != 0; }
// Gives out blocks oldest first, and false when none is queued.
bool Ports::TakePageBlock(PageBlock& out) { return modemFramer_->TakePageBlock(out); }
// Ends a page whose end did not arrive, handing over what was collected; false when no page data
// is being received.
bool Ports::FlushPageData() { return modemFramer_->FlushPageData(); }
// Drops the partly filled block but keeps queued ones; ResetCallCounters discards those too.
void Ports::ResetPageBuffers() { modemFramer_->ResetPageBuffers(); }
void Ports::ResetCallCounters() { modemFramer_->ResetCallCounters(); }
int Ports::RtcCount() const { return modemFramer_->RtcCount(); }
bool Ports::AllocatePageBuffers() { return modemFramer_->AllocatePageBuffers(); }
void Ports::FreePageBuffers() { modemFramer_->FreePageBuffers(); }

}  // namespace serial
