// Event loop: timers fire in the order they fall due, repeat until killed, and the loop ends on
// quit or when no timer is left; the clock and the wait are injected.
#include "platform/plat_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/plat_clock.h"

namespace {

uint32_t g_now = 0;
std::vector<std::string> g_fired;
uint32_t g_kill_after = 0;

uint32_t now() { return g_now; }
// Waiting moves the fake clock by exactly the time asked, so the loop lands on each due tick
// without sleeping.
void advance(uint32_t ms) { g_now += ms; }

void record(uint32_t id, void *data) {
  g_fired.push_back(std::string(static_cast<const char *>(data)) + "@" + std::to_string(g_now));
  // The quit takes effect once this callback returns to the loop.
  if (g_fired.size() >= g_kill_after) plat_event_quit();
  (void)id;
}

void once(uint32_t id, void *data) {
  // Killing the timer first is fine, because the loop calls through its own copy of it.
  plat_timer_kill(id);
  record(id, data);
}

class EventLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    g_fired.clear();
    g_kill_after = 1000;
    plat_clock_set_hook(now);
    plat_event_set_wait(advance);
  }
  void TearDown() override {
    plat_event_reset();
    plat_event_set_wait(nullptr);
    plat_clock_set_hook(nullptr);
  }
};

TEST_F(EventLoop, TimersFireInDueOrderAndRepeatUntilQuit) {
  ASSERT_NE(plat_timer_set(300, record, const_cast<char *>("a")), 0u);
  plat_timer_set(200, record, const_cast<char *>("b"));
  g_kill_after = 4;
  plat_event_run();
  // From 1000, b falls due at 1200, 1400 and 1600, a at 1300 and 1600. At 1600 they tie and a, set
  // first, wins; that fourth firing quits.
  EXPECT_EQ(g_fired, (std::vector<std::string>{"b@1200", "a@1300", "b@1400", "a@1600"}));
}

TEST_F(EventLoop, ATimerThatKillsItselfFiresOnceAndTheLoopEndsWithoutTimers) {
  plat_timer_set(2000, once, const_cast<char *>("start"));
  plat_event_run();
  EXPECT_EQ(g_fired, (std::vector<std::string>{"start@3000"}));
  EXPECT_EQ(plat_timer_kill(12345), -1);
}

TEST_F(EventLoop, TheClockMayWrap) {
  g_now = 0xFFFFFF00u;
  plat_timer_set(0x200, once, const_cast<char *>("w"));
  plat_event_run();
  // 0xFFFFFF00 + 0x200 wraps to 0x100, which is 256; the signed difference still reads it as 512
  // ticks ahead.
  EXPECT_EQ(g_fired, (std::vector<std::string>{"w@256"}));
}

TEST_F(EventLoop, QuitBeforeTheLoopEndsItAtOnce) {
  plat_timer_set(10, record, const_cast<char *>("never"));
  // The flag stays set until the next run, which ends without waiting and clears it.
  plat_event_quit();
  plat_event_run();
  EXPECT_TRUE(g_fired.empty());
}

}  // namespace
