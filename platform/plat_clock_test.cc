// Tick clock.
#include "platform/plat_clock.h"

#include <gtest/gtest.h>

namespace {

uint32_t fixed_ticks() { return 123456u; }

TEST(PlatClock, TicksAreMonotonicAndInjectable) {
  const uint32_t a = plat_tick_count();
  const uint32_t b = plat_tick_count();
  EXPECT_LE(a, b);
  plat_clock_set_hook(fixed_ticks);
  EXPECT_EQ(plat_tick_count(), 123456u);
  // The hook is shared by the whole process, so it is removed before another test reads the clock.
  plat_clock_set_hook(nullptr);
}

}  // namespace
