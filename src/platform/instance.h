// Single-instance lock: on Windows the named mutex itself; on Linux an exclusive flock on "<name>.lock" in the
// program's runtime folder. The system drops it when the process ends, however it ends; started helper
// programs do not inherit it.
#pragma once

#include <cstdint>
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
  bool Held() const { return handle_ != -1; }
  void Release();

 private:
  intptr_t handle_ = -1;  // the lock file descriptor, or the mutex handle
};

}  // namespace plat
