// The named mutex itself: the system drops it when the process ends.
#include "platform/instance.h"

#include "platform/wide_win.h"

namespace plat {

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Result InstanceLock::Acquire(std::string_view name, std::string_view) {
  Release();
  if (name.empty()) return kFailed;
  HANDLE h = ::CreateMutexW(nullptr, TRUE, win::Wide(name).c_str());
  // Access denied means that the name exists but this process may not open it, so the lock counts
  // as held.
  if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED ? kHeldElsewhere : kFailed;
  // CreateMutexW also succeeds for an existing mutex; only the last error tells, so it is read
  // before any other call.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(h);
    return kHeldElsewhere;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return kAcquired;
}

void InstanceLock::Release() {
  if (handle_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  ::ReleaseMutex(h);
  ::CloseHandle(h);
  handle_ = -1;
}

}  // namespace plat
