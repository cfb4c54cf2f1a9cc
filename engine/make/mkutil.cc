// Predefined macros of a build, the sign-on banner, the closing steps of a build run, temporary
// names and the argument-vector insertion of the command-line main.
#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <strings.h>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/nlstime.h"
#include "engine/base/taskenv.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/make/rundrv.h"
#include "engine/make/runcmd.h"
#include "engine/script/macros.h"
#include "engine/script/symtab.h"

namespace {

// Defines name with the origin level; attribute 3 on as well for the engine's fixed names.
void define(GlobalSymTab *ctx, const char *name, const std::string &value, uint16_t level,
            bool fixed) {
  PUTMACRO(ctx, name, mem_strdup(value.c_str()), level);
  if (!fixed) return;
  Symbol *s = looksym(ctx, name, 1, nullptr);
  if (s != nullptr) bigset_add(3, &s->attrs);
}

}  // namespace

void SETPREDEFINEDMACROS(GlobalSymTab *ctx, const char *progpath) {
  if (ctx->role != ROLE_SLAVE) {
    char *dir = curdir(0);
    std::string cwd = dir != nullptr ? dir : "/";
    if (dir != nullptr) mem_free(dir);
    std::string with_dot = cwd;
    if (!with_dot.empty() && (with_dot.back() == '/' || with_dot.back() == '\\')) with_dot += '.';
    define(ctx, "CWD", with_dot, 7, false);
    define(ctx, "MAKEDIR", cwd, 7, false);
  }
  const char *host = InstanceGetenv("QARN_HOST_ID");
  define(ctx, "_MasterID", host != nullptr && *host != 0 ? host : "UNKNOWN", 7, false);
  define(ctx, "_BuilderType", "Microsoft Windows", 7, true);
  define(ctx, "MAKE", progpath != nullptr ? progpath : "", 7, true);
  define(ctx, "MAKEVER", "TEV_551.2", 7, true);
  define(ctx, "PCTSTATUS", "0", 5, false);
  unsigned major = *os_major_ptr(), minor = *os_minor_ptr();
  char ver[16];
  std::snprintf(ver, sizeof ver, "%u.%02u", major >= 10 ? major / 10 : major, minor);
  define(ctx, "SYSVER", ver, 7, true);
  define(ctx, "SYSTEM", major >= 10 ? "OS/2" : "MSDOS", 5, true);
  define(ctx, "SYSMODE", "REAL", 5, true);
  define(ctx, "DEFAULT_SUFFIXES", ".exe .lib .obj .asm .c .h .inc .bas .res .rc", 2, false);
  define(ctx, "BC", "bc", 2, false);
  define(ctx, "CC", "cl", 2, false);
  define(ctx, "AS", "masm", 2, false);
  define(ctx, "RC", "rc", 2, false);
}

void EndOfBuild(GlobalSymTab *ctx) {
  if (QUERYGLOBALSETTING(ctx, GS_DEINIT_DONE) && QUERYGLOBALSETTING(ctx, GS_EPILOG_DONE)) return;
  if (ctx->run_state != RUN_ABORTED) {
    if (QUERYGLOBALSETTING(ctx, GS_DEINIT_DUE) && !QUERYGLOBALSETTING(ctx, GS_DEINIT_DONE)) {
      GLOBALSETTING(ctx, GS_DEINIT_DONE, 1);
      RunSpecialTarget(ctx, ".DEINIT");
    }
    if (QUERYGLOBALSETTING(ctx, GS_EPILOG_DUE) && !QUERYGLOBALSETTING(ctx, GS_EPILOG_DONE)) {
      GLOBALSETTING(ctx, GS_EPILOG_DONE, 1);
      RunSpecialTarget(ctx, ".EPILOG");
    }
  }
  if (ctx->dosbox_tag != nullptr) {
    RunCommand(ctx, "%abort", 0, 0);
    mem_free_null(reinterpret_cast<void **>(&ctx->dosbox_tag));
  }
}

void FINISH_MAKE(GlobalSymTab *ctx) {
  EndOfBuild(ctx);
  if (ctx->batch_stream != nullptr) {
    std::fclose(ctx->batch_stream);
    ctx->batch_stream = nullptr;
  }
  if (ctx->batch_file != nullptr && ctx->build_status == 1)
    ShowMessage(ctx, MSGCAT_GETS(1, 446, "Run the %s \"%s\" to perform the update.\n"),
                ctx->batch_kind != nullptr ? ctx->batch_kind : "", ctx->batch_file);
  else
    RemoveBuildTempFiles(ctx);
  if (!QUERYGLOBALSETTING(ctx, GS_SILENT) && !QUERYGLOBALSETTING(ctx, GS_QUIET) &&
      !QUERYGLOBALSETTING(ctx, 42) && ctx->role != ROLE_SLAVE && ctx->builder_type != 4)
    ShowMessage(ctx, "%s", MSGCAT_GETS(1, 447, "build complete.\n"));
  if (ctx->option_flags & 0x08) {
    long elapsed = static_cast<long>(std::time(nullptr)) - ctx->start_time;
    if (elapsed < 0) elapsed = 0;
    auto hms = [&](int num, const char *text, long s) {
      ShowMessage(ctx, MSGCAT_GETS(1, num, text), s / 3600, (s / 60) % 60, s % 60);
    };
    hms(706, "Elapsed time - %02ld:%02ld:%02ld\n", elapsed);
    if (ctx->role == ROLE_MASTER) {
      long alone = elapsed + ctx->slave_seconds - ctx->dist_overhead;
      if (alone < 0) alone = 0;
      hms(707, "Same build with no slaves would have taken %02ld:%02ld:%02ld\n", alone);
      hms(708, "Allowance for distribution overhead: %02ld:%02ld:%02ld\n", ctx->dist_overhead);
    }
  }
}

// A fresh temporary file from the pattern, created exclusively (no other process can have made
// or swapped in a file of that name between the test and the creation).
char *MakeTempName(GlobalSymTab *ctx, const char *pattern) {
  std::string pat = pattern != nullptr ? pattern : "lis_%04x.tmp";
  char name[1024] = "";
  for (unsigned n = 0; n <= 0xFFFF; ++n) {
    std::snprintf(name, sizeof name, pat.c_str(), n);
    int fd = ::open(name, O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    if (errno != EEXIST) pat = "lis_%04x.tmp";
    if (pat.find('%') == std::string::npos) break;
    BuildYield(ctx);
  }
  return mem_strdup(name);
}

void SIGNON(GlobalSymTab *ctx) {
  if (QUERYGLOBALSETTING(ctx, GS_SIGNON) && !(ctx->option_flags & 0x04)) {
    bool nmake = ctx->builder_type == BUILDER_NMAKE;
    if (nmake) ShowMessage(ctx, "\n");
    const char *prog = ctx->program_name != nullptr ? ctx->program_name : "";
    const char *product = strncasecmp(prog, "quorix", 6) == 0 ? MSGCAT_GETS(1, 453, "Quorix")
                                                              : MSGCAT_GETS(1, 454, "Trevalon");
    ShowMessage(ctx, MSGCAT_GETS(1, 456, "%s%s QARN %s %s%s for %s\n"),
                (ctx->option_flags & 0x10) ? "I18N " : "", MSGCAT_GETS(1, 451, "Network"), product,
                "", "TEV_551.2", "Microsoft Windows");
    ShowMessage(ctx, "%s", MSGCAT_GETS(1, 238, "Build engine for Linux.\n"));
    if (nmake) {
      ShowMessage(ctx, "\n");
    } else {
      DosTime now = 0;
      dostime_now(&now);
      ShowMessage(ctx, MSGCAT_GETS(1, 457, "Today's date is %s.\n"), dostime_locale_text(&now));
    }
    GLOBALSETTING(ctx, GS_SIGNON, 0);
    GLOBALSETTING(ctx, GS_SIGNON_DONE, 1);
  }
  // Redirection files are written and closed per message: only the console streams buffer.
  std::fflush(stdout);
  std::fflush(stderr);
}

void ADD_ARGV(uint16_t *argc, char ***argv, const char *text) {
  if (text == nullptr) return;
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (const char *p = text; *p != 0; ++p) {
    char c = *p;
    if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && (p[1] == '"' || p[1] == '\\')) {
      word.push_back(*++p);
    } else {
      word.push_back(c);
    }
  }
  if (in_word) words.push_back(word);
  if (words.empty()) return;
  uint16_t old = *argc;
  size_t count = static_cast<size_t>(old) + words.size();
  auto **out = static_cast<char **>(mem_calloc(count + 1, sizeof(char *)));
  size_t k = 0;
  if (old > 0) out[k++] = (*argv)[0];
  for (const std::string &w : words) out[k++] = mem_strdup(w.c_str());
  for (uint16_t i = 1; i < old; ++i) out[k++] = (*argv)[i];
  *argc = static_cast<uint16_t>(k);
  *argv = out;
}
