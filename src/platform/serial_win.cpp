// Serial devices on Windows: "\\.\COMn" opened for overlapped I/O. One reader thread per open device waits
// for a comm event (or the close event), takes what ClearCommError says is waiting, at most 256 bytes a read.
#include "platform/serial.h"

#include <system_error>
#include <thread>

#include "platform/wide_win.h"

namespace plat {

std::string DosDevicesDir() { return {}; }

std::string ComDevicePath(int comNumber) { return "\\\\.\\COM" + std::to_string(comNumber); }

namespace {

// The pace of reading where the system's waits end at once (see Read).
constexpr DWORD kPollMs = 10;

class CommDevice : public SerialDevice {
 public:
  CommDevice(HANDLE h, HANDLE stop) : h_(h), stop_(stop) {}
  ~CommDevice() override { Close(); }

  bool ApplySettings(uint32_t baudRate, int& err) override {
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h_, &dcb)) {
      err = static_cast<int>(::GetLastError());
      return false;
    }
    // 8N1, binary, DTR and RTS on, no software flow control.
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    COMMTIMEOUTS t {};
    t.ReadIntervalTimeout = MAXDWORD;  // a read returns what is waiting at once
    t.WriteTotalTimeoutConstant = 1000;
    if (!::SetCommState(h_, &dcb) || !::SetCommTimeouts(h_, &t) || !::SetCommMask(h_, EV_RXCHAR | EV_ERR)) {
      err = static_cast<int>(::GetLastError());
      return false;
    }
    return true;
  }

  void StartReader(std::function<void(const uint8_t*, size_t)> onBytes, std::function<void(int)> onFail,
                   std::function<void()> onNoWaitEvent) override {
    if (reader_.joinable()) return;
    try {
      reader_ = std::thread([this, onBytes, onFail, onNoWaitEvent] { Read(onBytes, onFail, onNoWaitEvent); });
    } catch (const std::system_error& e) {
      onFail(e.code().value());
    }
  }

  bool Write(const void* data, size_t length) override {
    if (h_ == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED ov {};
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) return false;
    DWORD written = 0;
    bool ok = ::WriteFile(h_, data, static_cast<DWORD>(length), &written, &ov) != 0;
    if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
      if (::WaitForSingleObject(ov.hEvent, 1000) == WAIT_OBJECT_0) {
        ok = ::GetOverlappedResult(h_, &ov, &written, FALSE) != 0;
      } else {
        ::CancelIoEx(h_, &ov);
        ::GetOverlappedResult(h_, &ov, &written, TRUE);
        ok = false;
      }
    }
    ::CloseHandle(ov.hEvent);
    return ok && written == length;
  }

  void Purge() override {
    if (h_ != INVALID_HANDLE_VALUE) ::PurgeComm(h_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  }

  void Close() override {
    if (stop_ != nullptr) ::SetEvent(stop_);
    if (reader_.joinable()) reader_.join();
    if (h_ != INVALID_HANDLE_VALUE) {
      ::PurgeComm(h_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
      ::CloseHandle(h_);
      h_ = INVALID_HANDLE_VALUE;
    }
    if (stop_ != nullptr) {
      ::CloseHandle(stop_);
      stop_ = nullptr;
    }
  }

 private:
  // Waits for an overlapped operation or the close request; false (with the operation cancelled) on close.
  bool Await(OVERLAPPED& ov, DWORD* transferred, DWORD* err) {
    HANDLE waits[2] = {ov.hEvent, stop_};
    const DWORD r = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0) {
      ::CancelIoEx(h_, &ov);
      ::GetOverlappedResult(h_, &ov, transferred, TRUE);
      *err = 0;
      return false;
    }
    if (!::GetOverlappedResult(h_, &ov, transferred, FALSE)) {
      *err = ::GetLastError();
      return false;
    }
    return true;
  }

  bool DeviceAnswers() {
    COMSTAT stat {};
    DWORD errors = 0;
    return ::ClearCommError(h_, &errors, &stat) != 0;
  }

  void Read(const std::function<void(const uint8_t*, size_t)>& onBytes, const std::function<void(int)>& onFail,
            const std::function<void()>& onNoWaitEvent) {
    OVERLAPPED ov {};
    ov.hEvent = TakeReaderWaitEventFailure() ? nullptr : ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) {
      onNoWaitEvent();
      return;
    }
    uint8_t buf[256];
    for (;;) {
      DWORD mask = 0, n = 0, err = 0;
      ::ResetEvent(ov.hEvent);
      bool waited = ::WaitCommEvent(h_, &mask, &ov) != 0;
      if (!waited) {
        err = ::GetLastError();
        if (err == ERROR_IO_PENDING) {
          waited = Await(ov, &n, &err);
          if (!waited && err == 0) break;  // closed
        }
      }
      // Wine ends every wait on a pseudo-terminal at once (its modem-status query fails there): as cancelled,
      // or, when its waiting thread beats the call, with the event set and the result still marked pending.
      // While the device still answers, such a wait is taken as a poll: what is waiting is read, and the next
      // wait comes a little later. A device that has gone fails the query: that is the failed wait.
      const bool polled =
          !waited && (err == ERROR_OPERATION_ABORTED || err == ERROR_IO_INCOMPLETE) && DeviceAnswers();
      if (!waited && !polled) {
        onFail(static_cast<int>(err));
        break;
      }
      // Only what is already waiting, at most 256 bytes a time.
      bool failed = false, closed = false;
      for (;;) {
        COMSTAT stat {};
        DWORD errors = 0;
        if (!::ClearCommError(h_, &errors, &stat)) {
          onFail(static_cast<int>(::GetLastError()));
          failed = true;
          break;
        }
        if (stat.cbInQue == 0) break;
        const DWORD want = stat.cbInQue < sizeof buf ? stat.cbInQue : sizeof buf;
        ::ResetEvent(ov.hEvent);
        DWORD got = 0;
        if (!::ReadFile(h_, buf, want, &got, &ov)) {
          err = ::GetLastError();
          if (err != ERROR_IO_PENDING) {
            onFail(static_cast<int>(err));
            failed = true;
            break;
          }
          if (!Await(ov, &got, &err)) {
            if (err != 0) onFail(static_cast<int>(err));
            failed = err != 0;
            closed = err == 0;
            break;
          }
        }
        if (got == 0) break;
        onBytes(buf, got);
      }
      if (failed || closed) break;
      if (::WaitForSingleObject(stop_, polled ? kPollMs : 0) == WAIT_OBJECT_0) break;
    }
    ::CloseHandle(ov.hEvent);
  }

  HANDLE h_;
  HANDLE stop_;
  std::thread reader_;
};

class CommFactory : public DeviceFactory {
 public:
  std::unique_ptr<SerialDevice> Open(int comNumber, std::string& path, int& err) override {
    path = ComDevicePath(comNumber);
    if (comNumber <= 0) {
      err = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    HANDLE h = ::CreateFileW(win::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      err = static_cast<int>(::GetLastError());
      return nullptr;
    }
    if (!::SetupComm(h, 4096, 4096)) {
      err = static_cast<int>(::GetLastError());
      ::CloseHandle(h);
      return nullptr;
    }
    HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
      err = static_cast<int>(::GetLastError());
      ::CloseHandle(h);
      return nullptr;
    }
    return std::make_unique<CommDevice>(h, stop);
  }
};

}  // namespace

std::unique_ptr<DeviceFactory> MakeSystemDeviceFactory() { return std::make_unique<CommFactory>(); }

}  // namespace plat
