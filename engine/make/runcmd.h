// The seam every command of a build passes: operation lines, "[command]" operands of
// conditional expressions, "%abort" to the DOS box and replayed side effects.
//
//   int RunCommand(ctx, command, shell, want_status)   the command's exit status, also kept in
//        ctx->last_exit_status; an exec error (the command could not be started) is kept in
//        ctx->last_exec_error and the status is then never 0. shell: run through the command
//        interpreter; want_status: the caller uses the status (PCTSTATUS is set). A text starting
//        with "%" or "!" is a message for the DOS box and goes there as it is.
//   uint16_t RunCommand(ctx, command, shell, uint16_t *status, nostatus, swap, raw)
//        the full form: the exec error (0 = none), the status in *status. nostatus: PCTSTATUS is
//        left alone; swap: the executor swaps itself out (":" in the message); raw: no Windows-
//        program attempt and no report of exec errors (protocol messages, the engine's own
//        commands).
//   RunCommandFn SetRunCommand(fn)   puts fn in place of the runner (tests); null restores the
//        real one; returns the previous runner
//
// The real runner (8.117 of the engine's design): a command that does not go through the shell
// and whose program is found (an executable file, found as execvp finds it) is started directly
// and waited for; every other command goes to the DOS-box executor qarnwxec (dosbox.h).
//
//   int RunWindowsProgram(ctx, command, wait)   0 when it ran (status in ctx), 1 when the program
//        was not found, else the start error (1..32)
//   int FindProgram(command, char **path, char **args)   1 found (allocated path; args from the
//        separator on), 0 not
//   char *MakeCommandText(ctx, shell, command)  the command joined with the shell prefix
//   std::string MakeExecutorCommandLine(ctx, tag, std::vector<std::string> *argv)
//   int PickEnvironmentSeparator(char **env, size_t *size)   the separator, 0 when none is free
//   void SendEnvironment(ctx), SendCurrentDirectory(ctx)
#ifndef TEV_ENGINE_MAKE_RUNCMD_H
#define TEV_ENGINE_MAKE_RUNCMD_H

#include <cstddef>
#include <string>
#include <vector>

#include "engine/make/globsym.h"

typedef int (*RunCommandFn)(GlobalSymTab *ctx, const char *command, int shell, int want_status);

int RunCommand(GlobalSymTab *ctx, const char *command, int shell, int want_status);
uint16_t RunCommand(GlobalSymTab *ctx, const char *command, int shell, uint16_t *status,
                    int nostatus, int swap, int raw);
RunCommandFn SetRunCommand(RunCommandFn fn);

int RunWindowsProgram(GlobalSymTab *ctx, const char *command, int wait);
int FindProgram(const char *command, char **path, char **args);
char *MakeCommandText(GlobalSymTab *ctx, int shell, const char *command);
std::string MakeExecutorCommandLine(GlobalSymTab *ctx, const char *tag,
                                    std::vector<std::string> *argv);
int PickEnvironmentSeparator(char **env, size_t *size);
void SendEnvironment(GlobalSymTab *ctx);
void SendCurrentDirectory(GlobalSymTab *ctx);

#endif
