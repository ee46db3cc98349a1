/*
 * Simulates serial ports in memory: the factory and an opened device share one Line per COM
 * number. Open claims the line and StartReader stores the callbacks; Inject and Fail then run them
 * on the calling thread, while Write collects bytes for TakeWritten. Where both locks are needed,
 * deliverMu is taken before mu. Callbacks run with deliverMu held but mu released, so they can
 * write to the device or close it.
 */
#include <mutex>

#include "serial/device.h"

namespace serial {

struct MemoryDeviceFactory::Line {
  std::mutex mu;
  std::recursive_mutex deliverMu;  // held while bytes are delivered; Close waits for it
  bool open = false;
  bool failed = false;
  // One-shot: Open reports it and sets it back to 0, which means no failure is planned. refuse, in
  // contrast, stays until changed.
  int failOpenErr = 0;
  bool refuse = false;
  uint32_t baud = 0;
  std::string written;
  std::function<void(const uint8_t*, size_t)> onBytes;
  std::function<void(int)> onFail;
};

namespace {

class MemoryDevice : public SerialDevice {
 public:
  explicit MemoryDevice(std::shared_ptr<MemoryDeviceFactory::Line> line) : line_(std::move(line)) {}
  ~MemoryDevice() override { Close(); }

  bool ApplySettings(uint32_t baudRate, int& err) override {
    std::lock_guard lock(line_->mu);
    if (line_->refuse) {
      err = 22;  // EINVAL
      return false;
    }
    line_->baud = baudRate;
    return true;
  }
  void StartReader(std::function<void(const uint8_t*, size_t)> onBytes, std::function<void(int)> onFail,
                   std::function<void()> onNoWaitEvent) override {
    if (plat::TakeReaderWaitEventFailure()) {
      onNoWaitEvent();  // no reader: nothing injected reaches the framer
      return;
    }
    std::lock_guard d(line_->deliverMu);
    std::lock_guard lock(line_->mu);
    line_->onBytes = std::move(onBytes);
    line_->onFail = std::move(onFail);
  }
  bool Write(const void* data, size_t length) override {
    std::lock_guard lock(line_->mu);
    // closed_ is tested too because another device may since have opened the same line.
    if (!line_->open || closed_) return false;
    line_->written.append(static_cast<const char*>(data), length);
    return true;
  }
  void Purge() override {}
  void Close() override {
    // A second Close, such as the destructor's after an explicit one, must not shut a line that a
    // newer device has opened.
    if (closed_) return;
    closed_ = true;
    // Waits for a delivery on another thread, so none is still running there when Close returns. A
    // callback that closes its own device gets through because the mutex is recursive.
    std::lock_guard d(line_->deliverMu);
    std::lock_guard lock(line_->mu);
    line_->open = false;
    line_->onBytes = nullptr;
    line_->onFail = nullptr;
  }

 private:
  std::shared_ptr<MemoryDeviceFactory::Line> line_;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<MemoryDeviceFactory::Line> MemoryDeviceFactory::LineFor(int comNumber) const {
  std::lock_guard lock(linesMu_);
  for (auto& [n, line] : lines_) {
    if (n == comNumber) return line;
  }
  // Created on first mention, so FailOpen or RefuseSettings can prepare a port before it is
  // opened.
  lines_.emplace_back(comNumber, std::make_shared<Line>());
  return lines_.back().second;
}

std::unique_ptr<SerialDevice> MemoryDeviceFactory::Open(int comNumber, std::string& path, int& err,
                                                        plat::OpenStep& failedAt) {
  // The completion events of a Windows port, made before the device is opened.
  for (plat::OpenStep step : {plat::OpenStep::ReadEvent, plat::OpenStep::WriteEvent}) {
    // Checked before the line is touched: a failure here leaves it free and a planned FailOpen
    // error still pending. failedAt is set only on this path.
    if (plat::TakeOpenEventFailure(step)) {
      failedAt = step;
      err = 8;  // ERROR_NOT_ENOUGH_MEMORY
      return nullptr;
    }
  }
  auto line = LineFor(comNumber);
  path = "mem:COM" + std::to_string(comNumber);
  std::lock_guard lock(line->mu);
  if (line->failOpenErr != 0) {
    err = line->failOpenErr;
    line->failOpenErr = 0;
    return nullptr;
  }
  if (line->open) {
    err = 16;  // EBUSY: exclusive, like a real port
    return nullptr;
  }
  line->open = true;
  // Only the failure mark is cleared; written bytes not yet taken and the baud rate carry over
  // from the previous opening.
  line->failed = false;
  return std::make_unique<MemoryDevice>(line);
}

bool MemoryDeviceFactory::Inject(int comNumber, const std::string& bytes) {
  auto line = LineFor(comNumber);
  std::lock_guard d(line->deliverMu);
  std::function<void(const uint8_t*, size_t)> cb;
  {
    std::lock_guard lock(line->mu);
    if (!line->open || line->failed || !line->onBytes) return false;
    // Copied so that the function lives on if the callback closes the device, which clears
    // onBytes.
    cb = line->onBytes;
  }
  if (!bytes.empty()) cb(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return true;
}

bool MemoryDeviceFactory::Fail(int comNumber, int err) {
  auto line = LineFor(comNumber);
  std::lock_guard d(line->deliverMu);
  std::function<void(int)> cb;
  {
    std::lock_guard lock(line->mu);
    if (!line->open || line->failed) return false;
    // The line stays open until Close, so IsOpen is still true, but Inject and a second Fail now
    // return false.
    line->failed = true;
    cb = line->onFail;
  }
  if (cb) cb(err);
  return true;
}

std::string MemoryDeviceFactory::TakeWritten(int comNumber) {
  auto line = LineFor(comNumber);
  std::lock_guard lock(line->mu);
  std::string out;
  out.swap(line->written);
  return out;
}

bool MemoryDeviceFactory::IsOpen(int comNumber) const {
  auto line = LineFor(comNumber);
  std::lock_guard lock(line->mu);
  return line->open;
}

void MemoryDeviceFactory::FailOpen(int comNumber, int err) {
  auto line = LineFor(comNumber);
  std::lock_guard lock(line->mu);
  line->failOpenErr = err;
}

void MemoryDeviceFactory::RefuseSettings(int comNumber, bool refuse) {
  auto line = LineFor(comNumber);
  std::lock_guard lock(line->mu);
  line->refuse = refuse;
}

uint32_t MemoryDeviceFactory::BaudRate(int comNumber) const {
  auto line = LineFor(comNumber);
  std::lock_guard lock(line->mu);
  return line->baud;
}

}  // namespace serial
