// Service runner (tevexec): runs one service file of workbench commands and ends.
//
// The interpreter reads the file line by line: comments ("!" or empty), directives ("$"), settings
// ("#ZTR=", "#DEVPATH=", "#BATCHPATH=", the "-B" batch switch), and command lines. Drive, cd, call
// and set lines it handles itself; workbench tool lines (with " -L <temporary log>" added) and every
// other command line go through the repository's command runner into the build engine. Command
// lines are echoed to a temporary log in DEVPATH and shown in the window (kpspscr.h), passwords
// masked; at the end the temporary log is appended to the service log DEVPATH/<name>.LOG, a batch
// working copy is stored in BATCHPATH and the service file is deleted. A failed command leaves the
// empty marker file "abort.$$$" in DEVPATH.
//
// Lines keep their letter case on their way to the file system and the commands; keywords,
// directives, settings and tool names are compared ignoring case.
#pragma once
#include <cstdint>
#include <cstdio>

struct KpspWindow;

// One set line's text "NAME=value".
struct KpspSetNode {
  char *text;
  KpspSetNode *next;
};

// One program run. Every text is a zone copy owned by the record.
struct ServiceRun {
  char *batch_copy_name;     // BATCHPATH + the service file's base name; may become a numbered .svc name
  FILE *batch_copy_stream;   // open while a line is appended
  char *working_copy_name;   // the service file's name with its extension replaced by ".TMP"
  char *service_file_name;   // the program's one argument, as given
  char *temp_log_name;       // DEVPATH + "tmp" + number + ".log"
  FILE *temp_log_stream;
  char *service_log_name;    // DEVPATH + log base name + ".LOG"
  FILE *service_log_stream;
  char *date_text;           // yymmdd, taken when the logs were opened
  char *time_text;           // hhmmss
  char *log_base_name;       // base name of the service file + ".LOG"
  char *devpath;             // ends in '/'
  char *batchpath;           // ends in '/'
  char *repository_name;     // last "#ZTR=" value
  int16_t failure_state;     // 1 under ABORTONERROR after a failure: command lines are skipped
  int16_t log_setting;       // 1: command lines are echoed (message 112)
  int16_t abort_on_error;
  int16_t echo_success;      // kept; nothing depends on it
  int16_t any_failure;       // a command line of the run (or of a called file) failed
  KpspSetNode *set_variables;
};

// Runs a null-terminated array of command lines: 0 when they ran, 1 when they failed or could
// not be run (the command runner's contract, servrun.h).
using KpspRunFn = uint16_t (*)(const char *const *commands, uint16_t hInstance, uint16_t hPrevInstance,
                               const char *lpCmdLine, uint16_t nCmdShow);

// Program-wide state of the run.
struct KpspState {
  int16_t log_opened;          // the logs have been opened (never reset)
  int16_t batch_started;       // 1 until the batch working copy has been started
  int16_t abort_notice_shown;  // message 116 has been written
  uint16_t instance;           // start-up values handed to the command runner
  uint16_t prev_instance;
  char *command_line;
  uint16_t display_mode;
  ServiceRun *current;
  int16_t run_result;          // the program's exit code
  KpspWindow *window;          // where command lines are shown; null: nowhere
};
extern KpspState kpsp_state;

// The program: returns its exit code.
int kpsp_main(int argc, char **argv);
// A new run for argv[1], or null when argc is not 2.
ServiceRun *kpsp_new_service(int argc, char **argv);
// Interprets one service file; nested 0 for the program's own file, 1 for a called one. For the
// program's file it also performs the end-of-run steps, frees run and returns the run's result:
// 1 when a command line of the run failed or could not be run, or when the run stopped early,
// else 0. For a called file it returns the result of its last line.
int16_t kpsp_run_service_file(ServiceRun *run, const char *name, int nested);
void kpsp_free_service(ServiceRun *run);
// Copies a file byte by byte: 0, or 1 when a name is missing or a file cannot be opened.
int16_t kpsp_copy_file(const char *from, const char *to);

// The line as it may be shown or logged: the value of every "PW:" word (any letter case) masked.
void kpsp_mask_line(const char *line, char *out, size_t size);

// The command runner the interpreter calls (serv_run_commands unless a test sets another; null
// restores it). Returns the previous one.
KpspRunFn kpsp_set_runner(KpspRunFn fn);
// Test support: the program-wide state as at program start (the runner is kept).
void kpsp_reset();
