// Event loop: what the Windows message loop gave a program that waits on timers. One loop per
// process; timers repeat, as Windows timers do, until they are killed. The loop reads the tick
// clock (plat_clock.h) and waits for the next due timer through a delay that tests replace.
#pragma once
#include <cstdint>

// Called with the timer's id and the data given when it was set.
using PlatTimerFn = void (*)(uint32_t id, void *data);

// Starts a timer that fires every ms milliseconds (at least 1) from now: its id (never 0).
uint32_t plat_timer_set(uint32_t ms, PlatTimerFn fn, void *data);
// Stops the timer: 0, or -1 when no such timer runs. A timer may kill itself while it fires.
int plat_timer_kill(uint32_t id);

// Runs the loop: fires the due timers in the order they fall due, waiting between them, until
// plat_event_quit is called or no timer is left. Returns at once when the loop is already running.
void plat_event_run();
// Ends the running loop after the event in progress (also one called for before the loop runs).
void plat_event_quit();

// Test hook: how the loop waits ms milliseconds for the next timer (null: it sleeps). A test hook
// normally moves an injected tick clock forward. Returns the previous hook.
using PlatWaitFn = void (*)(uint32_t ms);
PlatWaitFn plat_event_set_wait(PlatWaitFn fn);
// Test support: kills every timer and forgets a pending quit.
void plat_event_reset();
