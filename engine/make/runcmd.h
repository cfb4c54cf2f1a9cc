// The seam every command of a build passes: operation lines, "[command]" operands of
// conditional expressions, "%abort" to the DOS box and replayed side effects.
//
//   int RunCommand(ctx, command, shell, want_status)   the command's exit status, also kept in
//        ctx->last_exit_status; an exec error (the command could not be started) is kept in
//        ctx->last_exec_error. shell: run through the command interpreter; want_status: the
//        caller uses the status.
//   RunCommandFn SetRunCommand(fn)   puts fn in place of the runner (tests, the command-execution
//        layer); null restores the built-in one; returns the previous runner
//
// The built-in runner starts nothing: every command reports exec error 2 and status 1, so that
// no command counts as done while no command can be run.
#ifndef TEV_ENGINE_MAKE_RUNCMD_H
#define TEV_ENGINE_MAKE_RUNCMD_H

#include "engine/make/globsym.h"

typedef int (*RunCommandFn)(GlobalSymTab *ctx, const char *command, int shell, int want_status);

int RunCommand(GlobalSymTab *ctx, const char *command, int shell, int want_status);
RunCommandFn SetRunCommand(RunCommandFn fn);

#endif
