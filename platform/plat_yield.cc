// The yield point: a call of the registered idle hook.
#include "plat_yield.h"

namespace {
PlatIdleFn idle_hook = nullptr;
PlatIdleFn poll_hook = nullptr;
}

PlatIdleFn plat_yield_set_hook(PlatIdleFn fn) {
  PlatIdleFn old = idle_hook;
  idle_hook = fn;
  return old;
}

PlatIdleFn plat_yield_set_poll(PlatIdleFn fn) {
  PlatIdleFn old = poll_hook;
  poll_hook = fn;
  return old;
}

void plat_yield() {
  if (poll_hook) poll_hook();
  if (idle_hook) idle_hook();
}
