/*
 * Counts calls of a registered hook to show that plat_yield runs it once per call and stops once
 * it is replaced.
 */
#include "plat_yield.h"

#include <gtest/gtest.h>

namespace {

int idle_calls;
void idle() { ++idle_calls; }

TEST(PlatYield, CallsTheRegisteredHook) {
  idle_calls = 0;
  plat_yield();  // no hook: nothing happens
  PlatIdleFn old = plat_yield_set_hook(idle);
  plat_yield();
  plat_yield();
  EXPECT_EQ(idle_calls, 2);
  EXPECT_EQ(plat_yield_set_hook(old), idle);
  plat_yield();
  EXPECT_EQ(idle_calls, 2);
}

}  // namespace
