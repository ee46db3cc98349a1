/*
 * Keeps one unowned, process-wide backend pointer; Ui aborts the process when SetUi has not stored
 * one yet.
 */
#include "platform/ui.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace plat {

namespace {
std::atomic<UiBackend*> g_backend{nullptr};
}

UiBackend& Ui() {
  UiBackend* b = g_backend.load();
  if (!b) {
    std::fputs("no user-interface backend installed\n", stderr);
    std::abort();
  }
  return *b;
}

void SetUi(UiBackend* backend) { g_backend.store(backend); }

}  // namespace plat
