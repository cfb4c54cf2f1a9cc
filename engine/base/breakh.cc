/*
 * Turns recorded signals into calls of the installed handler: break_poll and break_release take
 * the record and pass it on to break_signal, which runs the handler or, while handling is held,
 * sets pending for break_release to find.
 */
#include "engine/base/breakh.h"

#include <cstdint>

#include "engine/base/mkserv.h"
#include "platform/plat_signal.h"
#include "platform/plat_yield.h"

namespace {

int16_t handling_on = 1;
int16_t pending = 0;
BreakHandler handler = nullptr;

// Drops the signals recorded while the handler runs, however it ends.
struct DropRecorded {
  ~DropRecorded() { plat_signal_take(); }
};

}  // namespace

void break_install(BreakHandler h) {
  handler = h;
  plat_signal_install();
  plat_yield_set_poll(break_poll);
}

int break_installed() { return handler != nullptr ? 1 : 0; }

int break_hold() {
  int prev = handling_on;
  handling_on = 0;
  return prev;
}

int break_release() {
  int prev = handling_on;
  if (!handling_on) {
    handling_on = 1;
    // Taken even when pending is already set, so a recorded and a pending break merge into one
    // delivery.
    if (plat_signal_take() != 0) pending = 1;
    if (pending) break_signal(0);
  }
  return prev;
}

void break_signal(int) {
  // Cleared before the handler runs, so a handler that throws leaves no pending break.
  pending = 0;
  if (!handling_on) {
    pending = 1;
    return;
  }
  if (handler == nullptr) return;
  int code;
  {
    DropRecorded drop;
    code = handler();
  }
  if (code != 0) ExitCurrentBuild(code);
}

void break_poll() {
  if (plat_signal_take() != 0) break_signal(0);
}

void break_reset() {
  handler = nullptr;
  handling_on = 1;
  pending = 0;
  PlatIdleFn prev = plat_yield_set_poll(nullptr);
  if (prev != break_poll) plat_yield_set_poll(prev);  // someone else's hook stays
  plat_signal_uninstall();
}
