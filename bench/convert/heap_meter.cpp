/*
 * Replaces the C allocation functions with wrappers that call glibc's own allocator and keep the
 * bytes in use and their peak in two atomics. Sizes come from malloc_usable_size, so the figures
 * include the allocator's rounding up.
 */
#include "heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace convert_bench {
namespace {

std::atomic<size_t> g_inUse{0};
std::atomic<size_t> g_peak{0};

void* Counted(void* p) {
  if (p) {
    // fetch_add returns the total before the addition, so the size is added again: 1000 in use
    // plus a 24-byte block gives 1024.
    const size_t now = g_inUse.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    size_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once another thread has stored a peak at
    // least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  return p;
}

void Uncount(void* p) {
  if (p) g_inUse.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

}  // namespace

size_t HeapInUse() { return g_inUse.load(); }
size_t HeapPeak() { return g_peak.load(); }
void ResetHeapPeak() { g_peak.store(g_inUse.load()); }

}  // namespace convert_bench

using convert_bench::Counted;
using convert_bench::Uncount;

extern "C" {
void* malloc(size_t n) { return Counted(__libc_malloc(n)); }
void* calloc(size_t n, size_t size) { return Counted(__libc_calloc(n, size)); }
void free(void* p) {
  // The size must be read while the block is still allocated.
  Uncount(p);
  __libc_free(p);
}
void* realloc(void* p, size_t n) {
  Uncount(p);
  return Counted(__libc_realloc(p, n));
}
void* memalign(size_t align, size_t n) { return Counted(__libc_memalign(align, n)); }
void* aligned_alloc(size_t align, size_t n) { return Counted(__libc_memalign(align, n)); }
int posix_memalign(void** out, size_t align, size_t n) {
  void* p = Counted(__libc_memalign(align, n));
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}
