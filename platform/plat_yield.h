// Yield: where Windows let other tasks run, the workbench calls the registered idle hook (the
// engine's yield point), which returns at once.
#pragma once

using PlatIdleFn = void (*)();

// Registers the idle hook (null: none). Returns the previous one.
PlatIdleFn plat_yield_set_hook(PlatIdleFn fn);
// Calls the idle hook when one is registered.
void plat_yield();
