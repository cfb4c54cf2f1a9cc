// Tasks: the id is the process id folded into 1..65535.
#include "platform/plat_task.h"

#include <pthread.h>
#include <unistd.h>

namespace {
uint16_t g_hook_task = 0;
// The process's id, asked once: every swap-file and environment access asks for the task. A
// forked child forgets it.
uint16_t g_task = 0;
void forget_task() { g_task = 0; }
}

uint16_t plat_current_task() {
  if (g_hook_task != 0) return g_hook_task;
  if (g_task == 0) {
    static bool registered = (pthread_atfork(nullptr, nullptr, forget_task), true);
    (void)registered;
    g_task = (uint16_t)((unsigned long)getpid() % 0xFFFFu + 1u);
  }
  return g_task;
}

uint16_t plat_task_set_hook(uint16_t task) {
  uint16_t old = g_hook_task;
  g_hook_task = task;
  return old;
}
