// What a port channel needs of a serial device. Two kinds: the termios device on Linux (its reader thread
// calls onBytes), and the in-memory device of the tests (onBytes runs on the thread that injects the bytes, so
// a whole call runs deterministically on a VirtualLoop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace serial {

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Applies the fixed settings with this speed; false when the device refuses them (errno-style code in err).
  virtual bool ApplySettings(uint32_t baudRate, int& err) = 0;
  // Starts delivering received bytes. onFail is called once when the device fails (hang-up, removal).
  virtual void StartReader(std::function<void(const uint8_t*, size_t)> onBytes, std::function<void(int err)> onFail) = 0;
  // Writes all bytes, waiting at most 1000 ms for the device to take them.
  virtual bool Write(const void* data, size_t length) = 0;
  virtual void Purge() = 0;
  // Stops the reader (joined: no callback runs after Close returns) and closes the device.
  virtual void Close() = 0;
};

// COM number mapping of the termios devices: $ORVA_DOSDEVICES (default $XDG_CONFIG_HOME/orvane/dosdevices)
// "/comN" when that symlink exists, else /dev/ttyS{N-1}.
std::string DosDevicesDir();
std::string ComDevicePath(int comNumber);

class DeviceFactory {
 public:
  virtual ~DeviceFactory() = default;
  // Opens "COM<n>"; nullptr and an errno-style code on failure. path receives the device name used.
  virtual std::unique_ptr<SerialDevice> Open(int comNumber, std::string& path, int& err) = 0;
};

// Test devices: per COM number, bytes written by the program are recorded and bytes can be injected.
class MemoryDeviceFactory : public DeviceFactory {
 public:
  std::unique_ptr<SerialDevice> Open(int comNumber, std::string& path, int& err) override;
  // Feeds bytes as received from the device on COM n (runs the framer on this thread). False if not open.
  bool Inject(int comNumber, const std::string& bytes);
  // Bytes the program wrote to COM n since the last call.
  std::string TakeWritten(int comNumber);
  bool IsOpen(int comNumber) const;
  // Makes the next Open of COM n fail (err), or its settings be refused.
  void FailOpen(int comNumber, int err);
  void RefuseSettings(int comNumber, bool refuse);
  // Simulates the device failing under the reader (hang-up, removal): onFail(err) runs, no more bytes flow.
  bool Fail(int comNumber, int err);
  // Speed of the last accepted settings of COM n (0 if none).
  uint32_t BaudRate(int comNumber) const;

  struct Line;  // shared state of one COM number

 private:
  std::shared_ptr<Line> LineFor(int comNumber) const;
  mutable std::mutex linesMu_;
  mutable std::vector<std::pair<int, std::shared_ptr<Line>>> lines_;
};

}  // namespace serial
