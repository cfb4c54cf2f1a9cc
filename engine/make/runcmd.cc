// Command execution: programs started directly and commands handed to the DOS box (runcmd.h).
#include "engine/make/runcmd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/base/taskenv.h"
#include "engine/make/dosbox.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkfile.h"
#include "engine/make/mkpass.h"
#include "engine/make/oplines.h"
#include "engine/make/output.h"
#include "engine/script/macros.h"
#include "engine/script/symtab.h"
#include "platform/plat_exec.h"
#include "platform/plat_spawn.h"
#include "platform/plat_task.h"

namespace {

// Declared ahead of its definition because g_runner below is initialised with it.
int real_runner(GlobalSymTab *ctx, const char *command, int shell, int want_status);

// The function that carries out commands for both RunCommand overloads. The longer overload
// compares it with real_runner to decide whether its extra options can be honoured.
RunCommandFn g_runner = real_runner;

// The command interpreter: COMSPEC of the task, else /bin/sh (GetComspec checks its program).
std::string interpreter(GlobalSymTab *ctx) {
  char *v = GetComspec(ctx);
  std::string value = v != nullptr ? v : "/bin/sh";
  mem_free(v);
  return value;
}

void set_pctstatus(GlobalSymTab *ctx, uint16_t status) {
  char num[16];
  std::snprintf(num, sizeof num, "%d", status);
  PUTMACRO(ctx, "PCTSTATUS", mem_strdup(num), 5);
}

// Starts the executor while the session's first message waits to be taken.
void start_executor(GlobalSymTab *ctx) {
  // Passed by exchange to DosBoxExchange for the first message of a session only. The argv
  // pointers refer to the strings in words, so words must stay unchanged until the process has
  // been started.
  char tag[13];
  MakeSessionTag(plat_current_task(), tag);
  std::vector<std::string> words;
  std::string line = MakeExecutorCommandLine(ctx, tag, &words);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int err = 0;
  int16_t window = StartExecutorProcess(argv.data(), &err);
  // Tag and window are cleared before the exit, so a later "%abort" finds no session and returns
  // at once instead of addressing an executor that never ran.
  if (window == 0) {
    mem_free_null(reinterpret_cast<void **>(&ctx->dosbox_tag));
    ctx->executor_window = 0;
    _CRASH(ctx, 5, "Unable to start Dos Box for command:\n\t%s\n\tWinExec() error %d\n",
           line.c_str(), err);
    MK_EXIT(ctx, 5);
  }
  // Replaces the -1 that marks a session being started. It is stored before BuildYield, so code
  // that runs during the yield already sees the real window.
  ctx->executor_window = window;
  BuildYield(ctx);
  mem_free_null(reinterpret_cast<void **>(&ctx->dosbox_tag));
  ctx->dosbox_tag = mem_strdup(tag);
}

[[noreturn]] void not_ready(GlobalSymTab *ctx, const char *command) {
  mem_free_null(reinterpret_cast<void **>(&ctx->dosbox_tag));
  _CRASH(ctx, 5, "QARNWXEC Dos box not ready for command:\n %s", command);
  MK_EXIT(ctx, 5);
}

// One exchange of the session. The executor ending before it has answered the first message
// never became ready; one that ends during a later exchange fails it (below).
bool exchange(GlobalSymTab *ctx, const std::string &text, const char *command) {
  // Read before the exchange because start_executor overwrites executor_window while the exchange
  // runs. Window -1 means nothing has been sent yet; 0, or a window that is gone, ends the build.
  // False is therefore returned only for a later exchange, and the caller decides what that means.
  bool first = ctx->executor_window == -1;
  if (!first && (ctx->executor_window == 0 || !ExecutorWindowExists(ctx->executor_window)))
    not_ready(ctx, command);
  int replied = DosBoxExchange(ctx, text, first ? start_executor : nullptr);
  if (replied) return true;
  if (first) {
    ctx->executor_window = 0;
    not_ready(ctx, command);
  }
  return false;
}

// The executor ended during the command. Ctrl-Break (its status 1, or the interrupt signals)
// ends the build as a break does; an end of its own without a reply (exhausted memory) is a
// fatal DOS-box error; any other end (killed, crashed) fails the command with that status.
void executor_ended(GlobalSymTab *ctx, const char *command) {
  int st = WaitExecutorEnd(ctx, ctx->executor_window);
  if (st == 1 || st == 128 + 2 || st == 128 + 15) {
    mem_free_null(reinterpret_cast<void **>(&ctx->dosbox_tag));
    _CRASH(ctx, 4, "QARNWXEC Dos box ended by Ctrl-Break during command:\n %s", command);
    MK_EXIT(ctx, 4);
  }
  if (st == 0) {
    mem_free_null(reinterpret_cast<void **>(&ctx->dosbox_tag));
    _CRASH(ctx, 5, "QARNWXEC Dos box ended during command:\n %s", command);
    MK_EXIT(ctx, 5);
  }
  // A killed executor with status 137, for example, fails the command with 137, and a negative
  // status becomes 1. The error cell is cleared so that run_full treats this as a failed command
  // and not as one that could not be started.
  ctx->last_exec_error = 0;
  ctx->last_exit_status = static_cast<uint16_t>(st > 0 ? st : 1);
}

// A set-up message of the session: raw, no status.
void send_setup(GlobalSymTab *ctx, const std::string &text) {
  uint16_t scratch = 0;
  RunCommand(ctx, text.c_str(), 0, &scratch, 1, 0, 1);
}

void start_session(GlobalSymTab *ctx, const char *command) {
  // Set before anything is sent: the set-up messages below come back through run_full, which would
  // start another session if it still saw 0. Whichever message goes out first starts the executor,
  // so without a swap file name that is one of the later messages.
  ctx->executor_window = -1;
  char *swap = MakeTempName(ctx, ctx->swap_pattern);
  if (swap != nullptr) {
    // Removed at the end by its full path: the build may change directory meanwhile.
    char *full = full_path(swap);
    defsym(ctx, full != nullptr ? full : swap, 17);
    mem_free(full);
    std::string text = std::string("swapfile is ") + swap;
    mem_free(swap);
    if (!exchange(ctx, text, command)) not_ready(ctx, command);
  }
  if (ctx->out_name != nullptr) send_setup(ctx, std::string("stdout is ") + ctx->out_name);
  if (ctx->err_name != nullptr) send_setup(ctx, std::string("stderr is ") + ctx->err_name);
  if (QUERYGLOBALSETTING(ctx, GS_ENV_CHANGED)) SendEnvironment(ctx);
  SendCurrentDirectory(ctx);
}

// Tries to start the program directly and falls back to the executor session if that fails, or
// goes straight to the session for shell and raw commands. The result is the execution error; the
// command's exit status goes to *status, which must not be null here.
uint16_t run_full(GlobalSymTab *ctx, const char *command, int shell, uint16_t *status,
                  int nostatus, int swap, int raw) {
  ctx->last_exec_error = 0;
  std::string cmd = command != nullptr ? command : "";
  bool done = false;
  // Text starting with % or ! is meant for the executor itself, for example "%cd /tmp". Making it
  // raw keeps it from being looked up as a program and from having its error reported.
  if (!raw && !cmd.empty() && (cmd[0] == '%' || cmd[0] == '!')) raw = 1;
  if (!raw && !shell && RunWindowsProgram(ctx, cmd.c_str(), 1) == 0) done = true;
  if (!done) {
    bool abort = raw && cmd == "%abort";
    if (abort && (ctx->executor_window == 0 || ctx->executor_window == -1 ||
                  !ExecutorWindowExists(ctx->executor_window))) {
      // The session has ended already: nothing to tell the executor.
      if (ctx->executor_window > 0) EndExecutor(ctx, ctx->executor_window, 0);
      ctx->executor_window = 0;
      *status = ctx->last_exit_status;
      return 0;
    }
    // The set-up messages run through this same function, nested, before the command's own text is
    // built and sent.
    if (ctx->executor_window == 0) start_session(ctx, cmd.c_str());
    char *text = MakeCommandText(ctx, shell, cmd.c_str());
    // The swap mark goes in front of the finished text, shell prefix included: "cc a.c" without a
    // shell becomes ":cc a.c".
    std::string message = std::string(swap ? ":" : "") + text;
    mem_free(text);
    // A failed exchange is acceptable for "%abort", since the executor being gone is what was
    // asked for. For other commands executor_ended either ends the build or stores a failing
    // status.
    if (!exchange(ctx, message, cmd.c_str()) && !abort) executor_ended(ctx, cmd.c_str());
    if (abort) {
      // The executor ends after its answer; one that does not (its answer was to an earlier
      // command, cut short by the end of the build) is ended.
      EndExecutor(ctx, ctx->executor_window, 5000);
      ctx->executor_window = 0;
    }
  }
  *status = ctx->last_exit_status;
  uint16_t err = ctx->last_exec_error;
  // Error 2 with status 0 gives status 2; error 0xFFFF reads as -1 and gives status 1. This
  // precedes set_pctstatus so that PCTSTATUS shows the corrected value.
  if (err != 0 && *status == 0) {
    // A command that did not run never counts as done.
    int16_t e = static_cast<int16_t>(err);
    *status = static_cast<uint16_t>(e > 0 ? e : 1);
    ctx->last_exit_status = *status;
  }
  if (!nostatus) set_pctstatus(ctx, *status);
  if (!raw) ReportExecError(ctx, err, cmd.c_str());
  return err;
}

// Turns want_status into the opposite flag, nostatus. Only the status is returned; the execution
// error stays in last_exec_error.
int real_runner(GlobalSymTab *ctx, const char *command, int shell, int want_status) {
  uint16_t status = 0;
  run_full(ctx, command, shell, &status, want_status ? 0 : 1, 0, 0);
  return status;
}

}  // namespace

// Null puts the real runner back. The returned function is never null, so a caller can restore it
// with a second call.
RunCommandFn SetRunCommand(RunCommandFn fn) {
  RunCommandFn old = g_runner;
  g_runner = fn != nullptr ? fn : real_runner;
  return old;
}

// The error cell is cleared first, so a replacement runner that does not touch it reports no
// error. The stored status keeps 16 bits while the returned one keeps the full int.
int RunCommand(GlobalSymTab *ctx, const char *command, int shell, int want_status) {
  ctx->last_exec_error = 0;
  int status = g_runner(ctx, command != nullptr ? command : "", shell, want_status);
  ctx->last_exit_status = static_cast<uint16_t>(status);
  return status;
}

// A replacement runner receives only the command, the shell flag and the status wish; swap and raw
// do not reach it. A caller with no use for the status may pass null.
uint16_t RunCommand(GlobalSymTab *ctx, const char *command, int shell, uint16_t *status,
                    int nostatus, int swap, int raw) {
  uint16_t scratch = 0;
  if (status == nullptr) status = &scratch;
  if (g_runner != real_runner) {
    *status = static_cast<uint16_t>(RunCommand(ctx, command, shell, nostatus ? 0 : 1));
    return ctx->last_exec_error;
  }
  return run_full(ctx, command, shell, status, nostatus, swap, raw);
}

// Returns 1 with an allocated path, or 0 with *path null. The argument text is allocated in both
// cases and keeps its leading blank, so "cc -c a.c" gives " -c a.c"; the caller frees it even
// after a failure. A name containing a slash is tested as it stands, without a PATH search.
int FindProgram(const char *command, char **path, char **args) {
  *path = nullptr;
  if (args != nullptr) *args = nullptr;
  std::string text = command != nullptr ? command : "";
  size_t cut = text.find(' ');
  if (cut == std::string::npos) cut = text.find('\t');
  std::string name = text.substr(0, cut);
  if (args != nullptr) *args = mem_strdup(cut == std::string::npos ? "" : text.c_str() + cut);
  if (name.empty()) return 0;
  std::string found;
  if (name.find('/') != std::string::npos) {
    if (plat_is_program(name.c_str())) found = name;
  } else {
    const char *p = dll_getenv("PATH");
    std::string list = p != nullptr ? p : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
      size_t end = list.find(':', start);
      std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // An empty PATH entry stands for the current directory: "/bin::/usr/bin" tries /bin, then
      // ".", then /usr/bin. The first match wins.
      std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (plat_is_program(cand.c_str())) {
        found = cand;
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  if (found.empty()) return 0;
  *path = mem_strdup(found.c_str());
  return 1;
}

// Returns 0 once the program has been started, whatever its own result, which goes to
// last_exit_status. A nonzero return means it did not start, and run_full then hands the command
// to the executor.
int RunWindowsProgram(GlobalSymTab *ctx, const char *command, int wait) {
  char *path = nullptr, *args = nullptr;
  if (!FindProgram(command, &path, &args)) {
    mem_free(args);
    return 1;
  }
  std::string name(command, std::strcspn(command, " \t"));
  char **words = nullptr;
  uint16_t n = bld_argv(args, &words);
  std::vector<char *> argv;
  argv.push_back(name.data());
  for (uint16_t i = 0; i < n && words != nullptr; ++i) argv.push_back(words[i]);
  argv.push_back(nullptr);
  char ***env = GET_ENVIRON();
  PlatChild child;
  // The argument vector borrows name and the words from bld_argv, so the frees come after the
  // spawn.
  int rc = plat_spawn(path, argv.data(), env != nullptr ? *env : nullptr, &child);
  mem_free(words);
  mem_free(path);
  mem_free(args);
  if (rc != 0) {
    ctx->last_exit_status = 0;
    // Codes 1 to 32 are passed on and others become 1, so 2 stays 2 while 40 and -1 both give 1. A
    // failed start can therefore not be mistaken for success.
    return rc > 0 && rc <= 32 ? rc : 1;
  }
  int status = 0;
  // Waits in slices of kDosBoxWaitMs and calls BuildYield between them until the child ends.
  // Without wait the stored status is 0 and says nothing about the program's result.
  if (wait) {
    while (plat_child_wait(&child, kDosBoxWaitMs, &status) == 0) BuildYield(ctx);
    plat_child_release(&child);
  }
  ctx->last_exit_status = static_cast<uint16_t>(status & 0xFF);
  return 0;
}

// A shell prefix ending in a quote gets that quote closed after the command: "sh -c '" with "ls"
// gives "sh -c 'ls'". Other prefixes are joined with a space, as in "/bin/sh /c ls". The caller
// frees the result.
char *MakeCommandText(GlobalSymTab *ctx, int shell, const char *command) {
  if (!shell) return mem_strdup(command);
  std::string prefix = ctx->shell_text != nullptr ? ctx->shell_text : interpreter(ctx) + " /c";
  std::string text;
  if (!prefix.empty() && prefix.back() == '\'') text = prefix + command + "'";
  else if (!prefix.empty() && prefix.back() == '"') text = prefix + command + "\"";
  else text = prefix + " " + command;
  return mem_strdup(text.c_str());
}

// Builds the same command twice, as one line for error messages and as argv for the start. Both
// hold the optional words from the QARNWXEC variable, the executor's path, the session tag and,
// for transport 1, the message file, so a change to one must be made to the other.
std::string MakeExecutorCommandLine(GlobalSymTab *ctx, const char *tag,
                                    std::vector<std::string> *argv) {
  std::string msgfile = ctx->transport == 1 ? SessionMessageFile(ctx, tag) : "";
  char *exe = GetMacroValue(ctx, "_Exe");
  if (exe == nullptr) {
    ctx->executor_window = 0;
    _CRASH(ctx, 5, "%s", "_Exe system macro is corrupt; unable to locate QARNWXEC.EXE");
    MK_EXIT(ctx, 5);
  }
  std::string dir = exe;
  mem_free(exe);
  // The executor is expected beside the program named by _Exe: "/opt/q/make" gives "/opt/q", and a
  // bare name gives ".". For "/make" the directory is empty, and appending "/qarnwxec" still
  // yields a path in the root.
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  for (const char *file : {"QARNWXEC.PIF", "qarnwxec"}) {
    std::string p = dir + "/" + file;
    if (!exists(p.c_str())) {
      ctx->executor_window = 0;
      _CRASH(ctx, 5, MSGCAT_GETS(1, 200, "File \"%s\" does not exist.\n"), p.c_str());
      MK_EXIT(ctx, 5);
    }
  }
  std::string exe_path = dir + "/qarnwxec";
  std::string line;
  argv->clear();
  const char *pre = dll_getenv("QARNWXEC");
  if (pre != nullptr && *pre != 0) {
    line = std::string(pre) + " ";
    char **words = nullptr;
    uint16_t n = bld_argv(pre, &words);
    for (uint16_t i = 0; i < n && words != nullptr; ++i) argv->push_back(words[i]);
    mem_free(words);
  }
  line += exe_path + " " + tag;
  argv->push_back(exe_path);
  argv->push_back(tag);
  if (!msgfile.empty()) {
    line += " " + msgfile;
    argv->push_back(msgfile);
  }
  return line;
}

// Finds a byte that occurs in no environment string, so it can divide a group message without
// escaping. The search runs from 255 down to 1; 0 means every value is in use.
int PickEnvironmentSeparator(char **env, size_t *size) {
  bool used[256] = {};
  size_t total = 0;
  for (char **e = env; e != nullptr && *e != nullptr; ++e) {
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(*e); *c != 0; ++c)
      used[*c] = true;
    // The 9 extra bytes are the 8 characters of "%setenv " and one separator, so "A=1" counts as
    // 12.
    total += std::strlen(*e) + 9;
  }
  if (size != nullptr) *size = total;
  for (int b = 255; b >= 1; --b)
    if (!used[b]) return b;
  return 0;
}

// Sends the whole environment as one message when a separator is available, for example %CmdGroup,
// %WipeEnvironment and %setenv A=1, each followed by that byte. A nonzero status is taken to mean
// that groups are not understood, and the variables then go one message at a time.
void SendEnvironment(GlobalSymTab *ctx) {
  char ***cell = GET_ENVIRON();
  char **env = cell != nullptr ? *cell : nullptr;
  size_t size = 0;
  int sep = PickEnvironmentSeparator(env, &size);
  uint16_t st = 0;
  if (sep != 0) {
    std::string group = "%CmdGroup";
    group.push_back(static_cast<char>(sep));
    group += "%WipeEnvironment";
    group.push_back(static_cast<char>(sep));
    for (char **e = env; e != nullptr && *e != nullptr; ++e) {
      group += std::string("%setenv ") + *e;
      group.push_back(static_cast<char>(sep));
    }
    if (RunCommand(ctx, group.c_str(), 0, &st, 1, 0, 1) == 0) return;
    ShowMessage(ctx, "%s",
                MSGCAT_GETS(1, 0, "WARNING:  The QARNWXEC.EXE being used does not understand command groups.\n"));
    ShowMessage(ctx, "%s",
                MSGCAT_GETS(1, 0, "The old interface will be used to transfer the environment.  Please wait.\n"));
  }
  // The wipe is sent again here, so the single messages start from an empty environment whatever
  // the group did before it failed. It must precede the %setenv messages, which only add
  // variables.
  RunCommand(ctx, "%WipeEnvironment", 0, &st, 1, 0, 1);
  for (char **e = env; e != nullptr && *e != nullptr; ++e)
    RunCommand(ctx, (std::string("%setenv ") + *e).c_str(), 0, &st, 1, 0, 1);
}

// Sent at the end of session set-up, so the first command runs in the build's directory. If the
// directory cannot be determined, the root is sent, and the status of the message is dropped.
void SendCurrentDirectory(GlobalSymTab *ctx) {
  char *dir = curdir(0);
  std::string text = std::string("%cd ") + (dir != nullptr ? dir : "/");
  mem_free(dir);
  uint16_t st = 0;
  RunCommand(ctx, text.c_str(), 0, &st, 1, 0, 1);
}
