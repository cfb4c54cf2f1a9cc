// The terminal a build runs on, for the engine's text windows: whether there is one, drawing on
// it and reading keys from it without waiting.
#pragma once
#include <cstddef>

// 1 when standard input and standard output are both terminals.
int plat_term_interactive();
// Keys are delivered one by one without echo (on 1), or the terminal is as it was (0).
void plat_term_keys(int on);
// Writes n bytes to the terminal (standard output).
void plat_term_write(const char *text, size_t n);
// The next key typed, or -1 when none is waiting (never waits).
int plat_term_read_key();
// Waits until a key is waiting or ms milliseconds have passed.
void plat_term_wait_key(int ms);
