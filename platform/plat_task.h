// Tasks: one process is one task, named by a 16-bit non-zero id made from the process id.
#ifndef TEV_PLATFORM_PLAT_TASK_H
#define TEV_PLATFORM_PLAT_TASK_H

#include <cstdint>

// The calling task's id: never 0.
uint16_t plat_current_task();

namespace plat_task_detail {
// The test hook's id (0: none) and the id the process claimed (0: not yet), each copy of the
// platform layer with its own; claim_once claims the id on the first call in a process.
[[gnu::visibility("hidden")]] extern uint16_t hook_task;
[[gnu::visibility("hidden")]] extern uint16_t task;
[[gnu::visibility("hidden"), gnu::cold]] uint16_t claim_once();
}  // namespace plat_task_detail

// plat_current_task inline, for the code linked with this copy of the platform layer (every
// swap-file access asks for the task).
inline uint16_t plat_current_task_inline() {
  if (plat_task_detail::hook_task != 0) return plat_task_detail::hook_task;
  return plat_task_detail::task != 0 ? plat_task_detail::task : plat_task_detail::claim_once();
}

// Test hook: while a non-zero id is set, plat_current_task returns it, so that one test process
// can play several tasks. 0 returns to the real id. Returns the id set before.
uint16_t plat_task_set_hook(uint16_t task);

#endif
