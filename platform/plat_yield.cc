// The yield point: a call of the registered idle hook.
#include "plat_yield.h"

namespace {
PlatIdleFn idle_hook = nullptr;
}

PlatIdleFn plat_yield_set_hook(PlatIdleFn fn) {
  PlatIdleFn old = idle_hook;
  idle_hook = fn;
  return old;
}

void plat_yield() {
  if (idle_hook) idle_hook();
}
