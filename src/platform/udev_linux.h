// Shared by the Linux realisations that use libudev: its contexts are separate per thread, but it keeps a few
// globals of its own (a hash seed set on first use), so the program's calls into it take turns.
#pragma once

#include <mutex>

namespace plat {
std::mutex& UdevMutex();
}  // namespace plat
