/*
 * Keeps an exclusive flock for as long as the lock file's descriptor stays open; the file itself
 * is left in place on release.
 */
#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folders.h"

namespace plat {

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Result InstanceLock::Acquire(std::string_view name, std::string_view folder) {
  // A flock belongs to the open file, so taking the same name again without this would collide
  // with the object's own lock.
  Release();
  const std::string dir = folder.empty() ? OrvaneRuntimeDir() : std::string(folder);
  if (dir.empty() || name.empty() || name.find('/') != std::string_view::npos) return kFailed;
  const std::string path = dir + "/" + std::string(name) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return kFailed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is read before close can change it.
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? kHeldElsewhere : kFailed;
  }
  handle_ = fd;
  return kAcquired;
}

void InstanceLock::Release() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));  // closing drops the flock
    handle_ = -1;
  }
}

}  // namespace plat
