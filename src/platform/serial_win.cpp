// Serial devices on Windows: "\\.\COMn" opened for overlapped I/O, with one completion event for every read
// and one for every write. One reader thread per open device waits for comm events on an event of its own and
// takes what ClearCommError says is waiting, at most 256 bytes a read.
#include "platform/serial.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/wide_win.h"

namespace plat {

std::string DosDevicesDir() { return {}; }

std::string ComDevicePath(int comNumber) { return "\\\\.\\COM" + std::to_string(comNumber); }

namespace {

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kOpenMask = EV_RXCHAR | EV_DSR;
constexpr DWORD kReaderMask = EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_RING;
// The pace of reading where the system's waits end at once (see Read).
constexpr DWORD kPollMs = 10;

// A manual-reset, non-signalled, unnamed event; null (with the last error set) when it cannot be made, or
// when a test has asked this step to fail.
HANDLE MakeEvent(OpenStep step) {
  if (TakeOpenEventFailure(step)) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// Waits for a pending operation without a time limit; false with the system error code when it failed.
bool Finish(HANDLE h, OVERLAPPED& ov, DWORD* transferred, DWORD* err) {
  for (;;) {
    if (::GetOverlappedResult(h, &ov, transferred, TRUE)) return true;
    *err = ::GetLastError();
    if (*err != ERROR_IO_INCOMPLETE) return false;
  }
}

class CommDevice : public SerialDevice {
 public:
  CommDevice(HANDLE h, HANDLE readEvent, HANDLE writeEvent) : h_(h) {
    readOv_.hEvent = readEvent;
    writeOv_.hEvent = writeEvent;
  }
  ~CommDevice() override { Close(); }

  // Reads the driver's settings and changes only the fields this program fixes; the result of SetCommState.
  bool ApplySettings(uint32_t baudRate, int& err) override {
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h_, &dcb)) {
      err = static_cast<int>(::GetLastError());
      return false;
    }
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;  // checking on; with no parity bit there is nothing to check
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
    dcb.fNull = FALSE;
    if (!::SetCommState(h_, &dcb)) {
      err = static_cast<int>(::GetLastError());
      return false;
    }
    return true;
  }

  void StartReader(std::function<void(const uint8_t*, size_t)> onBytes, std::function<void(int)> onFail,
                   std::function<void()> onNoWaitEvent) override {
    if (reader_.joinable()) return;
    readerDone_ = false;
    try {
      reader_ = std::thread([this, onBytes, onFail, onNoWaitEvent] {
        ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
        Read(onBytes, onFail, onNoWaitEvent);
        std::lock_guard lock(doneMu_);
        readerDone_ = true;
        doneCv_.notify_all();
      });
    } catch (const std::system_error& e) {
      onFail(e.code().value());
    }
  }

  // The device's write time-out ends a write it does not take within 1000 ms: then (as when the write fails)
  // false, with fewer bytes written.
  bool Write(const void* data, size_t length) override {
    if (h_ == INVALID_HANDLE_VALUE) return false;
    writeOv_.Offset = writeOv_.OffsetHigh = 0;
    DWORD written = 0;
    if (!::WriteFile(h_, data, static_cast<DWORD>(length), &written, &writeOv_)) {
      DWORD err = ::GetLastError();
      if (err != ERROR_IO_PENDING || !Finish(h_, writeOv_, &written, &err)) {
        ClearErrors();
        return false;
      }
    }
    return written == length;
  }

  void Purge() override {
    if (h_ != INVALID_HANDLE_VALUE) ::PurgeComm(h_, kPurgeAll);
  }

  void Close() override {
    if (reader_.joinable()) {
      stopping_ = true;
      // An empty event mask ends the reader's pending wait. The reader may be between two waits when the mask
      // changes, or the driver may not end the wait; so until it has gone, clear again and cancel its I/O.
      for (int round = 0;; ++round) {
        if (h_ != INVALID_HANDLE_VALUE) {
          ::SetCommMask(h_, 0);
          if (round > 0) ::CancelIoEx(h_, nullptr);
        }
        std::unique_lock lock(doneMu_);
        if (doneCv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return readerDone_; })) break;
      }
      reader_.join();
    }
    if (h_ != INVALID_HANDLE_VALUE) {
      ::PurgeComm(h_, kPurgeAll);
      ::CloseHandle(h_);
      h_ = INVALID_HANDLE_VALUE;
    }
    for (OVERLAPPED* ov : {&readOv_, &writeOv_}) {
      if (ov->hEvent != nullptr) ::CloseHandle(ov->hEvent);
      ov->hEvent = nullptr;
    }
  }

 private:
  bool DeviceAnswers() {
    DWORD errors = 0;
    COMSTAT stat {};
    return ::ClearCommError(h_, &errors, &stat) != 0;
  }

  void ClearErrors() {
    DWORD errors = 0;
    COMSTAT stat {};
    ::ClearCommError(h_, &errors, &stat);
  }

  // Reads at most max of the bytes already waiting; 0 when none wait.
  DWORD ReadWaiting(uint8_t* buf, DWORD max) {
    DWORD errors = 0;
    COMSTAT stat {};
    ::ClearCommError(h_, &errors, &stat);
    const DWORD n = stat.cbInQue < max ? stat.cbInQue : max;
    if (n == 0) return 0;
    readOv_.Offset = readOv_.OffsetHigh = 0;
    DWORD got = 0;
    if (::ReadFile(h_, buf, n, &got, &readOv_)) return got;
    if (::GetLastError() != ERROR_IO_PENDING) {
      ClearErrors();
      return got;
    }
    DWORD err = 0;
    if (!Finish(h_, readOv_, &got, &err)) ClearErrors();
    return got;
  }

  void Read(const std::function<void(const uint8_t*, size_t)>& onBytes, const std::function<void(int)>& onFail,
            const std::function<void()>& onNoWaitEvent) {
    OVERLAPPED ov {};
    ov.hEvent = TakeReaderWaitEventFailure() ? nullptr : ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) {
      onNoWaitEvent();
      return;
    }
    if (!::SetCommMask(h_, kReaderMask)) {
      ::CloseHandle(ov.hEvent);
      return;
    }
    uint8_t buf[256];
    bool charsOnly = false;
    while (!stopping_) {
      DWORD mask = 0, n = 0, err = 0;
      ::ResetEvent(ov.hEvent);
      bool ok = ::WaitCommEvent(h_, &mask, &ov) != 0;
      if (!ok) {
        err = ::GetLastError();
        if (err == ERROR_IO_PENDING) {
          ::WaitForSingleObject(ov.hEvent, INFINITE);
          ok = ::GetOverlappedResult(h_, &ov, &n, FALSE) != 0;
          if (!ok) err = ::GetLastError();
        }
      }
      // A wait ended by Close is no failure of the device.
      if (stopping_) break;
      // A driver without modem lines (Wine on a pseudo-terminal) refuses to wait for their changes. They are
      // not acted upon, so the reader waits for received characters alone.
      if (!ok && err == ERROR_NOT_SUPPORTED && !charsOnly && ::SetCommMask(h_, EV_RXCHAR)) {
        charsOnly = true;
        continue;
      }
      // Wine ends every wait on a pseudo-terminal at once (its modem-status query fails there): as cancelled,
      // or, when its waiting thread beats the call, with the event set and the result still marked pending.
      // While the device still answers, such a wait is taken as a poll: what is waiting is read, and the next
      // wait comes a little later. A device that has gone fails the query: that is the failed wait.
      const bool polled = !ok && (err == ERROR_OPERATION_ABORTED || err == ERROR_IO_INCOMPLETE) && DeviceAnswers();
      if (!ok && !polled) {
        onFail(static_cast<int>(err));
        break;
      }
      if (polled || (mask & EV_RXCHAR) != 0) {
        while (DWORD got = ReadWaiting(buf, sizeof buf)) onBytes(buf, got);
      }
      if (polled) ::Sleep(kPollMs);
    }
    ::CloseHandle(ov.hEvent);
  }

  friend void* plat::CommHandleOf(SerialDevice& device);

  HANDLE h_;
  OVERLAPPED readOv_ {};
  OVERLAPPED writeOv_ {};
  std::atomic<bool> stopping_{false};
  std::thread reader_;
  std::mutex doneMu_;
  std::condition_variable doneCv_;
  bool readerDone_ = false;
};

class CommFactory : public DeviceFactory {
 public:
  std::unique_ptr<SerialDevice> Open(int comNumber, std::string& path, int& err, OpenStep& failedAt) override {
    path = ComDevicePath(comNumber);
    HANDLE readEvent = MakeEvent(OpenStep::ReadEvent);
    if (readEvent == nullptr) {
      err = static_cast<int>(::GetLastError());
      failedAt = OpenStep::ReadEvent;
      return nullptr;
    }
    HANDLE writeEvent = MakeEvent(OpenStep::WriteEvent);
    if (writeEvent == nullptr) {
      err = static_cast<int>(::GetLastError());
      failedAt = OpenStep::WriteEvent;
      ::CloseHandle(readEvent);
      return nullptr;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    if (comNumber > 0) {
      h = ::CreateFileW(win::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
      err = comNumber > 0 ? static_cast<int>(::GetLastError()) : ERROR_FILE_NOT_FOUND;
      failedAt = OpenStep::Device;
      ::CloseHandle(readEvent);
      ::CloseHandle(writeEvent);
      return nullptr;
    }
    // Not checked: a handle that is no comm device fails at GetCommState, which the caller reports.
    ::SetCommMask(h, kOpenMask);
    ::SetupComm(h, 4096, 4096);
    ::PurgeComm(h, kPurgeAll);
    COMMTIMEOUTS t {};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 1000;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 1000;
    ::SetCommTimeouts(h, &t);
    return std::make_unique<CommDevice>(h, readEvent, writeEvent);
  }
};

}  // namespace

void* CommHandleOf(SerialDevice& device) { return static_cast<CommDevice&>(device).h_; }

std::unique_ptr<DeviceFactory> MakeSystemDeviceFactory() { return std::make_unique<CommFactory>(); }

// Windows says which program holds a port to no one; its message for the code is all there is to tell.
bool OpenRefused(int err) { return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION; }

std::string OpenFailureAdvice(int, const OpenDetail&) { return {}; }

}  // namespace plat
