// Tick clock: milliseconds since an arbitrary start, wrapping at 32 bits.
#ifndef TEV_PLATFORM_PLAT_CLOCK_H
#define TEV_PLATFORM_PLAT_CLOCK_H

#include <cstdint>

uint32_t plat_tick_count();

// Test hook: while set, plat_tick_count returns what the function returns. Null removes it.
typedef uint32_t (*PlatClockHook)();
void plat_clock_set_hook(PlatClockHook hook);

#endif
