// Event loop over the tick clock: a list of timers, the earliest due one fired first.
#include "platform/plat_event.h"

#include <time.h>

#include <vector>

#include "platform/plat_clock.h"

namespace {

struct Timer {
  uint32_t id;
  uint32_t period;
  uint32_t due;  // tick count at which it fires next
  PlatTimerFn fn;
  void *data;
};

std::vector<Timer> g_timers;
uint32_t g_next_id = 1;
bool g_quit = false;
bool g_running = false;
PlatWaitFn g_wait = nullptr;

void sleep_ms(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Ticks until the timer is due; 0 when it is due already (the tick count wraps at 32 bits).
uint32_t remaining(const Timer &t, uint32_t now) {
  int32_t left = static_cast<int32_t>(t.due - now);
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

}  // namespace

uint32_t plat_timer_set(uint32_t ms, PlatTimerFn fn, void *data) {
  if (!fn) return 0;
  if (ms == 0) ms = 1;
  uint32_t id = g_next_id++;
  if (g_next_id == 0) g_next_id = 1;
  g_timers.push_back(Timer{id, ms, plat_tick_count() + ms, fn, data});
  return id;
}

int plat_timer_kill(uint32_t id) {
  for (size_t i = 0; i < g_timers.size(); ++i) {
    if (g_timers[i].id == id) {
      g_timers.erase(g_timers.begin() + static_cast<long>(i));
      return 0;
    }
  }
  return -1;
}

void plat_event_run() {
  if (g_running) return;
  g_running = true;
  while (!g_quit && !g_timers.empty()) {
    uint32_t now = plat_tick_count();
    size_t next = 0;
    for (size_t i = 1; i < g_timers.size(); ++i)
      if (remaining(g_timers[i], now) < remaining(g_timers[next], now)) next = i;
    if (uint32_t wait = remaining(g_timers[next], now)) {
      if (g_wait) g_wait(wait); else sleep_ms(wait);
      continue;
    }
    Timer t = g_timers[next];
    g_timers[next].due = now + t.period;
    t.fn(t.id, t.data);
  }
  g_quit = false;
  g_running = false;
}

void plat_event_quit() { g_quit = true; }

PlatWaitFn plat_event_set_wait(PlatWaitFn fn) {
  PlatWaitFn old = g_wait;
  g_wait = fn;
  return old;
}

void plat_event_reset() {
  g_timers.clear();
  g_quit = false;
}
