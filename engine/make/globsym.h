// The build context (GlobalSymTab) and the per-task table that finds the current build.
//
// All state of one build lives in one GlobalSymTab, which is also the opaque handle of the
// exported build functions (qarnapi.h). The library's data is shared by every client, so the
// engine finds the build of the calling task through a 64-row table keyed by the task id
// (plat_current_task). The same rows record the programs a build starts, with their parent task,
// the parent's environment, their exit code and a still-running flag.
//
// The context is allocated zero-filled by ALLOCATESYMTAB and filled by INITSYM; FreeSymTab
// (engine/script/symtab.h) releases it and clears the task's row.
//
// Task table:
//   void ALLOCATESYMTAB(GlobalSymTab **out)          zero-filled context (never null: the memory
//                                                    handler ends the build first)
//   void SETGLOBALSYMTABPTR(GlobalSymTab *ctx)       the task's context; a full table ends the build
//                                                    with exit code 5 (message 570)
//   GlobalSymTab *GETGLOBALSYMTABPTR()               the task's context or null (takes a row)
//   int  SetTaskContext(GlobalSymTab *ctx)           0, or 1 when the table is full
//   void ClearTaskContext()                          clears the context; frees a row left empty
//   void RegisterChildTask(uint16_t task)            a program the build started
//   void SetTaskExitCode(uint16_t task, uint16_t code)
//   uint16_t IsTaskRunning(uint16_t task)            0 when the table is full or no row
//   uint16_t GetTaskExitCode(uint16_t task, uint16_t *code)   1 and the code, 0 when full
//   void ReleaseTask(uint16_t task)
//   char **GetParentEnvironment()                    the parent's environment cell or null
//   uint16_t FindTaskByInstance(uint16_t instance)   the task whose instance it is (one process
//                                                    is one task: the instance names the task)
//   const TaskSlot *task_table_rows()                the 64 rows (tests and the exit report)
//   void task_table_reset()                          test hook: every row free
#ifndef TEV_ENGINE_MAKE_GLOBSYM_H
#define TEV_ENGINE_MAKE_GLOBSYM_H

#include <cstdint>
#include <cstdio>

#include "engine/base/bigset.h"
#include "engine/base/globalset.h"
#include "engine/base/namelist.h"
#include "engine/base/vmlist.h"
#include "engine/make/qarnapi.h"

struct BigSet;
struct TypeRow;
struct Symbol;

constexpr int TASK_SLOTS = 64;

// The engine's exit path: MK_EXIT throws it, the exported function that drives the build catches
// it and turns it into its result. It never crosses the C interface. code is the exit code as it
// travels: -1 stands for exit code 0. released is set when the exit path has freed the context;
// an exit thrown while another exit path runs (or before one could start) carries its context
// so that the catching export finishes the clean-up.
struct MkExit {
  int code;
  bool released;
  GlobalSymTab *ctx;
};

// One entry of the input-file stack of the script readers: the base entry lives in the context.
struct InputFile {
  InputFile *prev;   // the including file's entry, null for the base
  char *name;        // the file's name (owned), null for the base
  FILE *stream;      // open while the file is read
  uint16_t lineno;   // line number to restore after an included file
};

// One level of the conditional stack of the script and operation-line conditionals.
struct CondStack {
  CondStack *prev;   // the enclosing stack, null for the context's own base stack
  int16_t depth;     // nesting depth of the open conditionals
  uint16_t active;   // truth of the current level
};

// Run states.
enum : uint16_t {
  RUN_EXIT_LINE = 3,  // an exit line was read
  RUN_ABORTED = 4,    // the build is being aborted
};

// Out-of-memory and crash flags.
enum : uint16_t {
  CRASH_MEMREPORT = 1,  // the memory report has been printed
  CRASH_EXITING = 2,    // an error exit is in progress
};

// Distributed roles.
enum : uint16_t { ROLE_NONE = 0, ROLE_MASTER = 1, ROLE_SLAVE = 2 };

// Builder types.
enum : uint16_t { BUILDER_NATIVE = 1, BUILDER_MAKE = 2, BUILDER_NMAKE = 4 };

struct GlobalSymTab {
  int armed;                     // exports driving this context (the exit path returns to them)
  uint16_t role;                 // ROLE_*
  char *batch_file;              // operation lines are written here instead of being run
  char *batch_kind;              // names the batch file in messages
  char *default_batch;           // "script"
  char *debug_indent_ptr;        // into debug_indent
  char *dosbox_tag;              // copy of the DOS-box session tag
  QarnIdleCallback idle_cb;      // type 1
  QarnOutputCallback output_cb;  // type 16
  QarnStartupCallback startup_cb;  // type 17
  int16_t executor_window;       // 0 none, -1 being started, else the DOS box
  uint16_t last_exit_status;     // of the last command run
  InputFile input_base;          // base entry of the input-file stack
  InputFile *input;              // current entry
  FILE *out_stream;              // channel 1: stdout on the console, null when redirected
  FILE *err_stream;              // channel 2: stderr on the console, null when redirected
  char *out_name;                // redirection file names, null when none
  char *err_name;
  uint16_t lines_active;         // truth of the current conditional level
  FILE *batch_stream;            // open batch file: channel-1 output goes there
  char *path_seps;               // "\\/"
  char *program_name;            // "Build"; prefix of messages
  char *lis_pattern;             // temporary name patterns
  char *swap_pattern;
  char *temp_pattern;
  char *virt_pattern;
  uint16_t walk_pass;
  uint16_t run_state;            // RUN_*
  uint16_t results_arrived;
  uint16_t no_recursion;
  char debug_indent[50];
  uint32_t option_flags;
  uint16_t builder_type;         // BUILDER_*
  uint16_t make_seq;
  uint16_t build_status;         // target status after the run; 6 = nothing decided
  char *shell_text;
  int32_t start_time;            // seconds of the local time when the context was set up
  int32_t slave_seconds;
  int32_t dist_overhead;
  int16_t cmp_threshold;
  char *default_version;
  char *rebuild_list;            // the -Rebuild option's list of names
  uint16_t jobs_per_slave;
  void *job_queue;
  uint16_t keep_job_queue;        // a slave's next build cycle takes the queue handle over
  char *queue_dir;
  void *current_job;
  uint16_t reclaim_count;
  char *builtins_read;
  FILE *compiled_stream;         // stdout, or the compiled build script being written
  NameList first_targets;
  uint16_t lineno;               // script line number
  NameList precious;
  NameList memswap_cmds;
  BigSet *case_types;            // symbol types whose names keep their case
  char *toolsini_read;
  uint16_t deps_path_mode;
  char *scan_output;
  char *scan_config;
  NameList check_stack;
  uint16_t check_depth;
  uint16_t builtin_line;
  uint16_t last_exec_error;
  VmFile vmfile;                 // the swap file
  VList values;                  // file states and swapped-out values
  VList envlist;                 // the saved base environment
  VList runlist;                 // farmed-out jobs awaiting results
  CondStack cond_base;
  CondStack *cond;
  uint16_t pushback;             // a pushed-back logical line waits
  char *pushback_text;
  uint16_t pushback_origin;
  uint16_t member_case;          // default case rule of member names
  TypeRow *type_rows;
  TypeRow **type_table;
  uint16_t crash_flags;          // CRASH_*
  uint16_t exiting;              // MK_EXIT is cleaning this context up
  uint16_t transport;            // 1: message-file transport to the DOS box
  uint16_t saved_clip;
  uint16_t next_viewer;
  VList *side_effects;
  void *periodic;
  void *periodic_held;           // the periodic tasks while a list or a task runs (released with the context)
  GlobalSettings settings;
  char *vcsid;
  void *argsrc;
  uint16_t argsrc_nesting;
  uint16_t stop_list;            // the rest of the operation list is skipped (oplines.h STOP_*)
  // In memory only, for the release of the context: whether any operation line was given local
  // input scripts, and any file state an owned block. Without them the records on the swap file
  // hold nothing to free, so a release that removes the file need not read them.
  bool op_scripts_attached;
  bool owned_file_states;
  // In memory only: set up by INITSYM and cleared when a target whose name starts with
  // ".DEFAULT" is entered; while set, the look-ups for default rules find nothing.
  bool no_default_rules;
  // In memory only: whether ADDIMPLICITSTAMPS ever gave a rule a footprint method. Until it
  // has, every rule's method is the 0 a reset gives it.
  bool stamp_methods_given;
};

// One row of the task table: free when task is 0.
struct TaskSlot {
  uint16_t task;
  uint16_t parent;           // the task that started this task's program, 0 for a build's task
  GlobalSymTab *context;
  char **parent_env;         // the parent's environment at the time the program was started
  uint16_t exit_code;
  uint16_t running;
};

// Setting n as QUERYGLOBALSETTING gives it, read in place: the walk asks settings for every
// target, and the exported function reaches the same bit through two calls.
inline bool setting_on(const GlobalSymTab *ctx, int16_t n) {
  return bigset_member(n, ctx->settings.current) != 0;
}

extern "C" {
void ALLOCATESYMTAB(GlobalSymTab **out);
void SETGLOBALSYMTABPTR(GlobalSymTab *ctx);
GlobalSymTab *GETGLOBALSYMTABPTR();
}
int SetTaskContext(GlobalSymTab *ctx);
void ClearTaskContext();
void RegisterChildTask(uint16_t task);
void SetTaskExitCode(uint16_t task, uint16_t code);
uint16_t IsTaskRunning(uint16_t task);
uint16_t GetTaskExitCode(uint16_t task, uint16_t *code);
void ReleaseTask(uint16_t task);
char **GetParentEnvironment();
uint16_t FindTaskByInstance(uint16_t instance);
const TaskSlot *task_table_rows();
void task_table_reset();

#endif
