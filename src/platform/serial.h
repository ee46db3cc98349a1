// Serial devices: what a port channel needs of one, and the system's devices behind COM numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Applies the fixed settings with this speed; false when the device refuses them (system error code in err).
  virtual bool ApplySettings(uint32_t baudRate, int& err) = 0;
  // Starts delivering received bytes (on a reader thread for the system's devices). onFail is called once when
  // the device fails (hang-up, removal). onNoWaitEvent is called when the reader cannot make the event it
  // waits on; it then ends at once and the device stays open without a reader.
  virtual void StartReader(std::function<void(const uint8_t*, size_t)> onBytes, std::function<void(int err)> onFail,
                           std::function<void()> onNoWaitEvent) = 0;
  // Writes all bytes, waiting at most 1000 ms for the device to take them.
  virtual bool Write(const void* data, size_t length) = 0;
  // The system error code of the last failed write (a time-out: the system's own code for it).
  virtual int LastError() const { return 0; }
  virtual void Purge() = 0;
  // Stops the reader (joined: no callback runs after Close returns) and closes the device.
  virtual void Close() = 0;
};

// Where an Open failed: an overlapped device makes its read and write completion events before it opens the
// device itself.
enum class OpenStep { ReadEvent, WriteEvent, Device };

class DeviceFactory {
 public:
  virtual ~DeviceFactory() = default;
  // Opens "COM<n>"; nullptr, a system error code and the step that failed on failure (the caller sets
  // failedAt to Device first; devices without events leave it). path receives the device name used.
  virtual std::unique_ptr<SerialDevice> Open(int comNumber, std::string& path, int& err, OpenStep& failedAt) = 0;
};

// The system's serial devices.
std::unique_ptr<DeviceFactory> MakeSystemDeviceFactory();

// What the last Open of the system's factory on this thread found beyond its error code: the device node the
// COM name led to, the process that holds the node's lock, and lines for the trace (a stale lock removed, a
// lock folder that cannot be written, a node that leads to another device). Each Open starts it afresh.
struct OpenDetail {
  std::string node;
  int holderPid = 0;
  std::string lockFile;
  std::vector<std::string> notes;
};
OpenDetail& LastOpenDetail();

// An open that failed because the device is someone else's (another program holds it, this user may not open
// it, the name leads to another device): switching the device off and on cannot mend that.
bool OpenRefused(int err);
// For such a failure, one line a user can act on: the node, the cause in words and the remedy; empty for
// other failures.
std::string OpenFailureAdvice(int err, const OpenDetail& detail);

// Tests: the next reader to start fails to make its wait event, a failure that cannot be provoked from
// outside. Readers ask TakeReaderWaitEventFailure once as they start.
void FailNextReaderWaitEvent();
bool TakeReaderWaitEventFailure();
// Likewise the next Open fails to make its read or its write completion event (system error 8, not enough
// memory). Devices that make events ask TakeOpenEventFailure for each event they make.
void FailNextOpenEvent(OpenStep which);
bool TakeOpenEventFailure(OpenStep which);

// COM number mapping on Linux: $ORVA_DOSDEVICES (default $XDG_CONFIG_HOME/orvane/dosdevices) "/comN" when
// that symlink exists, else the device that the device view's COM database gives N, else /dev/ttyS{N-1}.
// On Windows the name is "\\.\COMN".
std::string DosDevicesDir();
#ifdef _WIN32
// Tests: the system handle of a device of the system's factory, to read its settings back.
void* CommHandleOf(SerialDevice& device);
#endif
std::string ComDevicePath(int comNumber);

}  // namespace plat
