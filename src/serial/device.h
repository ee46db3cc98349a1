// Serial devices of a port channel: the system's (platform/serial.h) and the in-memory device of the tests
// (onBytes runs on the thread that injects the bytes, so a whole call runs deterministically on a VirtualLoop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace serial {

using plat::SerialDevice;
using plat::DeviceFactory;
using plat::DosDevicesDir;
using plat::ComDevicePath;

// Test devices: per COM number, bytes written by the program are recorded and bytes can be injected.
class MemoryDeviceFactory : public DeviceFactory {
 public:
  std::unique_ptr<SerialDevice> Open(int comNumber, std::string& path, int& err, plat::OpenStep& failedAt) override;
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
