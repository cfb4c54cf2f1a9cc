// Tick clock on the monotonic clock.
#include "platform/plat_clock.h"

#include <time.h>

namespace {
PlatClockHook g_hook = nullptr;
}

uint32_t plat_tick_count() {
  if (g_hook != nullptr) return g_hook();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast keeps the low 32 bits, so the count returns to 0 after 4294967295 ms, about 49.7
  // days.
  return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

void plat_clock_set_hook(PlatClockHook hook) { g_hook = hook; }
