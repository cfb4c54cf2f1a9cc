// The per-task table: which build context belongs to the calling task, and the programs that
// builds have started.
#include <cstring>

#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/taskenv.h"
#include "engine/make/globsym.h"
#include "engine/make/mkexit.h"
#include "platform/plat_task.h"

namespace {

// Answers questions about tasks by scanning one static array whose rows are keyed by a nonzero
// task id. A row can hold the context a task set for itself, the record of a started program
// (parent, environment, running flag, exit code), or both. RegisterChildTask opens that record,
// SetTaskExitCode completes it and ReleaseTask wipes the row. Calls that store data, and also
// GETGLOBALSYMTABPTR, claim a row for an unknown task; the other queries leave the table as it is.
TaskSlot g_rows[TASK_SLOTS];  // zero-filled: every row free

// The row of the task and the first free row, each -1 when none. Two rows of one task are an
// internal error.
void ScanTaskTable(uint16_t task, int *found, int *first_free) {
  *found = -1;
  *first_free = -1;
  // The scan doesn't stop at the first hit, because a second row with the same id must be noticed.
  for (int i = 0; i < TASK_SLOTS; ++i) {
    if (g_rows[i].task == 0) {
      if (*first_free < 0) *first_free = i;
    } else if (g_rows[i].task == task) {
      if (*found < 0)
        *found = i;
      else
        _CRASH(nullptr, 9, MSGCAT_GETS(1, 0, "Duplicate entry in in task table for task %x\n"),
               task);
    }
  }
}

// Gives -1 only when the task is unknown and all rows are taken. A claimed row is cleared before
// the id goes in.
int FindOrAddTask(uint16_t task) {
  int found, free_row;
  ScanTaskTable(task, &found, &free_row);
  if (found >= 0) return found;
  if (free_row < 0) return -1;
  g_rows[free_row] = TaskSlot{};
  g_rows[free_row].task = task;
  return free_row;
}

int FindTask(uint16_t task) {
  int found, free_row;
  ScanTaskTable(task, &found, &free_row);
  return found;
}

}  // namespace

void ALLOCATESYMTAB(GlobalSymTab **out) {
  auto *ctx = static_cast<GlobalSymTab *>(mem_alloc(sizeof(GlobalSymTab)));
  if (ctx != nullptr) std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
  *out = ctx;
}

void SETGLOBALSYMTABPTR(GlobalSymTab *ctx) {
  if (SetTaskContext(ctx) != 0)
    _CRASH(ctx, 5, MSGCAT_GETS(1, 570, "You cannot run more than %d build processes at a time.\n"),
           TASK_SLOTS);
}

// Even this lookup takes a row: a task that never set a context gets an empty row and a null
// result.
GlobalSymTab *GETGLOBALSYMTABPTR() {
  int row = FindOrAddTask(plat_current_task());
  return row < 0 ? nullptr : g_rows[row].context;
}

int SetTaskContext(GlobalSymTab *ctx) {
  int row = FindOrAddTask(plat_current_task());
  if (row < 0) return 1;
  g_rows[row].context = ctx;
  return 0;
}

void ClearTaskContext() {
  int row = FindOrAddTask(plat_current_task());
  if (row < 0) return;
  TaskSlot &r = g_rows[row];
  r.context = nullptr;
  // A row that also describes a started program outlives its context, so the exit code can still
  // be fetched until ReleaseTask.
  if (r.parent == 0 && r.parent_env == nullptr && r.exit_code == 0 && r.running == 0)
    r = TaskSlot{};
}

void RegisterChildTask(uint16_t task) {
  int row = FindOrAddTask(task);
  if (row < 0) return;
  g_rows[row].running = 1;
  // The caller is recorded as the parent, so the starting task itself has to make this call.
  g_rows[row].parent = plat_current_task();
  char ***env = GET_ENVIRON();
  g_rows[row].parent_env = env != nullptr ? *env : nullptr;
}

void SetTaskExitCode(uint16_t task, uint16_t code) {
  int row = FindTask(task);
  if (row < 0) return;
  g_rows[row].exit_code = code;
  g_rows[row].running = 0;
}

uint16_t IsTaskRunning(uint16_t task) {
  int row = FindTask(task);
  return row < 0 ? 0 : g_rows[row].running;
}

uint16_t GetTaskExitCode(uint16_t task, uint16_t *code) {
  // The result 1 means only that the row exists. For a program still running, the code is whatever
  // the row holds, so ask IsTaskRunning first.
  int row = FindTask(task);
  if (row < 0) return 0;
  *code = g_rows[row].exit_code;
  return 1;
}

void ReleaseTask(uint16_t task) {
  int row = FindTask(task);
  if (row >= 0) g_rows[row] = TaskSlot{};
}

char **GetParentEnvironment() {
  int row = FindTask(plat_current_task());
  return row < 0 ? nullptr : g_rows[row].parent_env;
}

uint16_t FindTaskByInstance(uint16_t instance) {
  // One process is one task, and its instance is its task id.
  for (const TaskSlot &r : g_rows)
    if (r.task == instance) return r.task;
  // Id 0 marks a free row, so 0 can also mean "not found" here.
  return 0;
}

const TaskSlot *task_table_rows() { return g_rows; }

void task_table_reset() {
  for (TaskSlot &r : g_rows) r = TaskSlot{};
}

// The settings record the base library reads (globalset.h).
GlobalSettings *symtab_globalsettings(GlobalSymTab *ctx) { return &ctx->settings; }
