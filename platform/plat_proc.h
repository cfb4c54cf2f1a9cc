// The running program: its own path and its environment.
#pragma once
#include <cstddef>

// Absolute path of the running program (from /proc/self/exe) into buf: its length, or -1 when it cannot
// be read or does not fit.
int plat_exepath(char *buf, size_t size);
// Test hook: makes plat_exepath report path (null restores the real one).
void plat_exepath_set_hook(const char *path);

// Value of an environment variable, or null when it is not set.
const char *plat_getenv(const char *name);
