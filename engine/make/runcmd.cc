// The command seam (runcmd.h).
#include "engine/make/runcmd.h"

namespace {

int no_runner(GlobalSymTab *ctx, const char *, int, int) {
  ctx->last_exec_error = 2;
  return 1;
}

RunCommandFn g_runner = no_runner;

}  // namespace

RunCommandFn SetRunCommand(RunCommandFn fn) {
  RunCommandFn old = g_runner;
  g_runner = fn != nullptr ? fn : no_runner;
  return old;
}

int RunCommand(GlobalSymTab *ctx, const char *command, int shell, int want_status) {
  ctx->last_exec_error = 0;
  int status = g_runner(ctx, command != nullptr ? command : "", shell, want_status);
  ctx->last_exit_status = static_cast<uint16_t>(status);
  return status;
}
