// Yield: where Windows let other tasks run, the workbench calls the registered idle hook (the
// engine's yield point), which returns at once.
#pragma once

using PlatIdleFn = void (*)();

// Registers the idle hook (null: none). Returns the previous one.
PlatIdleFn plat_yield_set_hook(PlatIdleFn fn);
// Registers the poll hook (null: none), which every yield calls before the idle hook: the
// engine takes a recorded break there. Returns the previous one.
PlatIdleFn plat_yield_set_poll(PlatIdleFn fn);
// Calls the poll hook and then the idle hook, each when one is registered.
void plat_yield();
