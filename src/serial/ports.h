// The two serial port channels (0 box, 1 modem), their reader threads and receive framing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window.h"
#include "serial/device.h"
#include "serial/framer.h"

namespace core { class CORVADlg; }

namespace serial {

// The factory every OpenPort uses (process-wide). Default: the termios devices; tests set a
// MemoryDeviceFactory before they open ports. nullptr restores the default.
void SetDeviceFactory(DeviceFactory* factory);
DeviceFactory& CurrentDeviceFactory();

// Trace label of a port: "装置" for the box, "モデム" for the modem.
const char* PortLabel(int port);

class Ports {
 public:
  explicit Ports(core::CORVADlg& dlg);
  ~Ports();  // closes both ports (readers joined) and frees the page buffers
  Ports(const Ports&) = delete;
  Ports& operator=(const Ports&) = delete;

  // User-interface thread. COM number and speed come from the configuration record ("MACHINE PORT",
  // "MACHINE BAUDRATE" for port 0, "FAX PORT", "FAX BAUDRATE" for port 1) at the time of opening.
  bool OpenPort(int port);
  // Stops and joins the reader, purges, closes. Harmless on a closed port.
  void ClosePort(int port);
  // False at once when the port is not open, or when the device does not take the bytes within 1000 ms.
  bool WritePort(const void* data, size_t length, int port);
  bool ApplyPortSettings(int port);
  bool IsOpen(int port) const;
  // The last OpenPort of the port failed because the device is someone else's (busy, forbidden, another
  // device behind the name).
  bool OpenRefused(int port) const { return port >= 0 && port <= 1 && openRefused_[port]; }
  // A new port scan: the refusals of the openings before it no longer say anything.
  void ForgetOpenRefusals() { openRefused_[0] = openRefused_[1] = false; }

  // Modem receive modes. ArmReceiveMode is called before "AT+FRM=" is sent: it clears the training counters
  // (Training) or starts a new page (PageData: partial block emptied, EOL counters cleared); the framer then
  // sets `g_trainingCheck` / `g_pageDataActive` itself right after the next result line containing "CONNECT",
  // and disarms on any other result line.
  void ArmReceiveMode(ArmedMode m);
  // Back to command framing: disarms and clears both mode flags (the call's time-outs).
  void LeaveReceiveMode();
  TrainingCounts GetTrainingCounts() const;
  bool TrainingCheckActive() const;
  bool PageDataActive() const;

  // Page data. Every code 202 (framer or flush) pushes exactly one block; the 202 handler pops the oldest.
  bool TakePageBlock(PageBlock& out);
  // Watchdog: when page data is active, pushes the partial block, posts 202 for it, traces
  // "FAX 受信 異常終了  [EOL:%d,RTC:%d(%d)]" and clears `g_pageDataActive`, `g_eolTotal`, `g_zeroRun`, all under
  // the page-data lock. True when it flushed.
  bool FlushPageData();
  // Page record start (after CFR): buffer index 0, partial block emptied. Queued blocks are kept.
  void ResetPageBuffers();
  // Call start: `g_rtcCount`, training and EOL counters cleared, modes left, partial and untaken blocks dropped.
  void ResetCallCounters();
  int RtcCount() const;
  bool AllocatePageBuffers();
  void FreePageBuffers();

  // Reader thread of the port (the termios reader, or the injecting thread of a memory device).
  void FrameReceivedBytes(const uint8_t* bytes, size_t count, int port);

  // Posted by a reader that could not make its wait event, to the ports' own window: the box is shown there.
  static constexpr uint32_t kNoWaitEventMessage = plat::WM_APP + 0x41;

 private:
  class Sink;
  class BoxWindow;
  struct Channel {
    int16_t comNumber = 0;
    uint32_t baudRate = 9600;
    std::unique_ptr<SerialDevice> device;
    std::atomic<int>* isOpen = nullptr;  // `g_boxPortOpen` / `g_modemPortOpen`
    std::atomic<bool> lostReported{false};
  };
  void UpdatePortStateText();
  // Tells the main dialog (WM_APP_PORT_LOST) that the device of an open port is gone; any thread.
  void ReportLost(int port, int err);

  core::CORVADlg& dlg_;
  std::unique_ptr<Sink> boxSink_;
  std::unique_ptr<Sink> modemSink_;
  std::unique_ptr<BoxFramer> boxFramer_;
  std::unique_ptr<ModemFramer> modemFramer_;
  std::array<Channel, 2> ch_;
  int lastSettingsErr_ = 0;
  bool openRefused_[2] = {false, false};
  std::unique_ptr<BoxWindow> boxes_;
};

}  // namespace serial
