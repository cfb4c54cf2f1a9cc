// Tasks: one process is one task, named by a 16-bit non-zero id made from the process id.
#ifndef TEV_PLATFORM_PLAT_TASK_H
#define TEV_PLATFORM_PLAT_TASK_H

#include <cstdint>

// The calling task's id: never 0.
uint16_t plat_current_task();

// Test hook: while a non-zero id is set, plat_current_task returns it, so that one test process
// can play several tasks. 0 returns to the real id. Returns the id set before.
uint16_t plat_task_set_hook(uint16_t task);

#endif
