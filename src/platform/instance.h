// Single-instance lock in place of a named mutex: an exclusive flock on "<name>.lock" in the program's
// runtime folder. The kernel drops it when the process ends, however it ends; the descriptor is close-on-exec,
// so started helper programs do not inherit it.
#pragma once

#include <string>
#include <string_view>

namespace plat {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  enum Result { kAcquired, kHeldElsewhere, kFailed };
  // Takes the lock "name" ("orvMonitor5050"). kHeldElsewhere: another live process holds it; kFailed: no
  // lock file could be made (no runtime folder). folder: where the lock file lives, default OrvaneRuntimeDir().
  Result Acquire(std::string_view name, std::string_view folder = {});
  bool Held() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace plat
