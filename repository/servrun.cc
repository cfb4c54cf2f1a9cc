// Command runner: a command list as a temporary build script for the build engine library.
#include "servrun.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/make/qarnapi.h"
#include "platform/plat_exec.h"
#include "platform/plat_yield.h"
#include "runtime/kpfile.h"
#include "runtime/kpmem.h"
#include "runtime/kptrace.h"

namespace {

constexpr uint32_t kRunnerFlags = QARN_OPT_ENVMACROS | QARN_OPT_KEEPENV | QARN_OPT_SILENT;  // 148
constexpr char kRunnerMacros[] = "MEMORY_MODEL=LARGE";
constexpr char kTarget[] = "TARGET";
// Build statuses of targets that were not made: without a rule or not made under keep-working (3),
// failed (4).
constexpr uint16_t kBuildNotMade = 3;
constexpr uint16_t kBuildFailed = 4;

// Creates the first SCRIPTn.BLD that does not exist yet, exclusively, so that nothing is overwritten.
FILE *create_script(char *name, size_t size) {
  for (unsigned n = 0; n <= 0xFFFF; ++n) {
    snprintf(name, size, "SCRIPT%u.BLD", n);
    FILE *f = fopen(name, "wx");
    if (f) return f;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // namespace

int serv_escape_command(const char *command, char *out) {
  size_t n = 0;
  for (const char *p = command; *p; ++p) {
    if (*p == '\r' || *p == '\n') return 0;
    if (*p == '$' || *p == '#') {
      if (n >= SERV_MAX_LINE) return 0;
      out[n++] = '^';
    }
    if (n >= SERV_MAX_LINE) return 0;
    out[n++] = *p;
  }
  out[n] = '\0';
  if (n > 0 && (out[n - 1] == '^' || out[n - 1] == '\\')) return 0;
  return 1;
}

// A line that redirects, pipes or chains commands needs the shell even when its program exists
// as a file (echo and the like are programs on Linux as well as shell commands).
static bool needs_shell(const char *escaped) { return strpbrk(escaped, "<>|&;`") != nullptr; }

int serv_program_found(const char *escaped) {
  const char *end = strchr(escaped, ' ');
  std::string word(escaped, end ? size_t(end - escaped) : strlen(escaped));
  size_t slash = word.rfind('/');
  std::string name = slash == std::string::npos ? word : word.substr(slash + 1);
  if (name.empty()) return 0;
  char *dir = kp_pathfind(name.c_str(), "PATH", 1);
  if (!dir) return 0;
  std::string path = std::string(dir) + name;
  kp_freemem(dir);
  return plat_is_program(path.c_str());
}

uint16_t serv_run_commands(const char *const *commands, uint16_t hInstance, uint16_t hPrevInstance,
                           const char *lpCmdLine, uint16_t nCmdShow) {
  char line[SERV_MAX_LINE + 1];
  for (const char *const *c = commands; c && *c; ++c) {
    if (!serv_escape_command(*c, line)) {
      // Only the program is named: the rest of a command may carry a password.
      serv_trace("Command does not fit one operation line: %.*s\n",
                 static_cast<int>(strcspn(*c, " \r\n")), *c);
      return 1;
    }
  }

  char script[32];
  FILE *f = create_script(script, sizeof script);
  if (!f) {
    serv_trace("Unable to open temporary file %s\n", script);
    return 1;
  }
  fputs(".Ignore\n", f);
  fputs("TARGET:\n", f);
  for (const char *const *c = commands; c && *c; ++c) {
    serv_escape_command(*c, line);
    if (!needs_shell(line) && serv_program_found(line))
      fprintf(f, "     (NoShell)%s\n", line);
    else
      fprintf(f, "     %s\n", line);
  }
  bool written = fclose(f) == 0;
  bool failed = true;

  if (written) {
    QARNSAVEWINMAINPARAMS(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
    GlobalSymTab *handle = nullptr;
    if (QARNREADBUILDSCRIPT(script, kRunnerFlags, kRunnerMacros, &handle) == 0) {
      uint16_t status = 0;
      uint16_t built = QARNBUILD(handle, kTarget, &status);
      plat_yield();
      // 2 alone means the exit path has released the context; any other result leaves it open.
      if (built != 2) QARNCLOSEBUILDSCRIPT(handle);
      // status: the last command's exit status, or the exit code of a build that ended early.
      failed = built == kBuildNotMade || built == kBuildFailed || status != 0;
    }
    QARNUNSAVEWINMAINPARAMS();
  } else {
    serv_trace("Unable to open temporary file %s\n", script);
  }
  remove(script);
  return failed ? 1 : 0;
}
