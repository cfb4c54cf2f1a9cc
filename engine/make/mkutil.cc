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
#include <cctype>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/nlstime.h"
#include "engine/base/taskenv.h"
#include "engine/base/dbcs.h"
#include "engine/base/paths.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/mkutil.h"
#include "engine/make/output.h"
#include "engine/make/rundrv.h"
#include "engine/make/runcmd.h"
#include "engine/script/macros.h"
#include "engine/script/symtab.h"
#include "platform/plat_file.h"
#include "platform/plat_task.h"

namespace {

// Defines name with the origin level; attribute 3 on as well for the engine's fixed names.
void define(GlobalSymTab *ctx, const char *name, const std::string &value, uint16_t level,
            bool fixed) {
  // PUTMACRO gets a block of its own rather than the buffer of value, which may belong to a
  // temporary string of the caller.
  PUTMACRO(ctx, name, mem_strdup(value.c_str()), level);
  if (!fixed) return;
  // The attribute needs an existing symbol, so the look-up follows PUTMACRO; when it finds none,
  // the macro simply stays without the attribute.
  Symbol *s = looksym(ctx, name, 1, nullptr);
  if (s != nullptr) bigset_add(3, &s->attrs);
}

}  // namespace

void SETPREDEFINEDMACROS(GlobalSymTab *ctx, const char *progpath) {
  // A slave skips this block, so CWD and MAKEDIR are not set from its own current directory here.
  if (ctx->role != ROLE_SLAVE) {
    char *dir = curdir(0);
    std::string cwd = dir != nullptr ? dir : "/";
    if (dir != nullptr) mem_free(dir);
    std::string with_dot = cwd;
    // A directory that ends in a separator gets a dot in CWD only: "/" gives CWD "/." and MAKEDIR
    // "/", while "/src" is the same in both.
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
  // A major number of 10 or more is stored times ten: 20 and 30 give "2.30", while 5 and 0 give
  // "5.00". The same limit picks SYSTEM below.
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
  // Only both flags together end the call here; with one of them set, the other target can still
  // run.
  if (QUERYGLOBALSETTING(ctx, GS_DEINIT_DONE) && QUERYGLOBALSETTING(ctx, GS_EPILOG_DONE)) return;
  // An aborted build skips both closing targets but still reaches the DOS box step below.
  if (ctx->run_state != RUN_ABORTED) {
    if (QUERYGLOBALSETTING(ctx, GS_DEINIT_DUE) && !QUERYGLOBALSETTING(ctx, GS_DEINIT_DONE)) {
      // The flag goes up before the target runs, so an EndOfBuild reached from inside .DEINIT
      // would not start it a second time. .EPILOG follows the same order.
      GLOBALSETTING(ctx, GS_DEINIT_DONE, 1);
      RunSpecialTarget(ctx, ".DEINIT");
    }
    if (QUERYGLOBALSETTING(ctx, GS_EPILOG_DUE) && !QUERYGLOBALSETTING(ctx, GS_EPILOG_DONE)) {
      GLOBALSETTING(ctx, GS_EPILOG_DONE, 1);
      RunSpecialTarget(ctx, ".EPILOG");
    }
  }
  // The tag also tells whether "%abort" is still owed: freeing and clearing it keeps a later call
  // from sending the command again.
  if (ctx->dosbox_tag != nullptr) {
    RunCommand(ctx, "%abort", 0, 0);
    mem_free_null(reinterpret_cast<void **>(&ctx->dosbox_tag));
  }
}

void FINISH_MAKE(GlobalSymTab *ctx) {
  // The closing targets run while the batch stream is still open; it is closed and cleared only
  // afterwards, before the user is told to run the file.
  EndOfBuild(ctx);
  if (ctx->batch_stream != nullptr) {
    std::fclose(ctx->batch_stream);
    ctx->batch_stream = nullptr;
  }
  // With a batch file and status 1 the temporary files stay, because the update has yet to be
  // performed by running that file. In the other cases they are removed here.
  if (ctx->batch_file != nullptr && ctx->build_status == 1)
    ShowMessage(ctx, MSGCAT_GETS(1, 446, "Run the %s \"%s\" to perform the update.\n"),
                ctx->batch_kind != nullptr ? ctx->batch_kind : "", ctx->batch_file);
  else
    RemoveBuildTempFiles(ctx);
  if (!QUERYGLOBALSETTING(ctx, GS_SILENT) && !QUERYGLOBALSETTING(ctx, GS_QUIET) &&
      !QUERYGLOBALSETTING(ctx, 42) && ctx->role != ROLE_SLAVE && ctx->builder_type != 4)
    ShowMessage(ctx, "%s", MSGCAT_GETS(1, 447, "build complete.\n"));
  if (ctx->option_flags & 0x08) {
    // A clock set back during the build would give a negative time, which counts as zero.
    long elapsed = static_cast<long>(std::time(nullptr)) - ctx->start_time;
    if (elapsed < 0) elapsed = 0;
    // Splits seconds into hours, minutes and seconds: 3725 gives 01:02:05. A translated text must
    // keep three long conversions in this order.
    auto hms = [&](int num, const char *text, long s) {
      ShowMessage(ctx, MSGCAT_GETS(1, num, text), s / 3600, (s / 60) % 60, s % 60);
    };
    hms(706, "Elapsed time - %02ld:%02ld:%02ld\n", elapsed);
    if (ctx->role == ROLE_MASTER) {
      // The slaves' work is added and the cost of distributing taken off: 100 s elapsed, 60 s on
      // slaves and 10 s of overhead give 150 s.
      long alone = elapsed + ctx->slave_seconds - ctx->dist_overhead;
      if (alone < 0) alone = 0;
      hms(707, "Same build with no slaves would have taken %02ld:%02ld:%02ld\n", alone);
      hms(708, "Allowance for distribution overhead: %02ld:%02ld:%02ld\n", ctx->dist_overhead);
    }
  }
}

void SIGNON(GlobalSymTab *ctx) {
  if (QUERYGLOBALSETTING(ctx, GS_SIGNON) && !(ctx->option_flags & 0x04)) {
    bool nmake = ctx->builder_type == BUILDER_NMAKE;
    if (nmake) ShowMessage(ctx, "\n");
    const char *prog = ctx->program_name != nullptr ? ctx->program_name : "";
    // Only the first six characters count, in either letter case; a missing program name was made
    // "" above and so takes the second product.
    const char *product = strncasecmp(prog, "quorix", 6) == 0 ? MSGCAT_GETS(1, 453, "Quorix")
                                                              : MSGCAT_GETS(1, 454, "Trevalon");
    // Six strings fill the format, and a translation must take them in this order. The fifth is
    // empty, so one blank separates product and version.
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
    // Turning the setting off makes the banner a one-time message: a later call goes straight to
    // the flushes below.
    GLOBALSETTING(ctx, GS_SIGNON, 0);
    GLOBALSETTING(ctx, GS_SIGNON_DONE, 1);
  }
  // Redirection files are written and closed per message: only the console streams buffer.
  std::fflush(stdout);
  std::fflush(stderr);
}

// Works in two steps: the text is split into words, then a new array is built from argv[0], those
// words and the remaining old arguments. Null text, or text without words, leaves count and array
// as they were, a case FreeAddedArgv recognizes by the equal pointers.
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
    // A quote alone starts a word, so "" in the text yields an empty argument instead of nothing.
    in_word = true;
    if (c == '"') {
      // The quotes are dropped and need not enclose the whole word: a"b c"d becomes the one word
      // ab cd.
      quoted = !quoted;
    } else if (c == '\\' && (p[1] == '"' || p[1] == '\\')) {
      // Taking the next character here keeps an escaped quote from toggling the quoting. Before
      // other characters a backslash is ordinary, so dir\x stays as it is.
      word.push_back(*++p);
    } else {
      word.push_back(c);
    }
  }
  // Text may end without white space or inside an open quote; what was gathered is still a word.
  if (in_word) words.push_back(word);
  if (words.empty()) return;
  uint16_t old = *argc;
  size_t count = static_cast<size_t>(old) + words.size();
  // The extra slot stays zero from mem_calloc and ends the array; FreeAddedArgv walks up to that
  // null.
  auto **out = static_cast<char **>(mem_calloc(count + 1, sizeof(char *)));
  size_t k = 0;
  if (old > 0) out[k++] = (*argv)[0];
  for (const std::string &w : words) out[k++] = mem_strdup(w.c_str());
  // Old arguments are carried over as pointers, not copies, so their strings must outlive the new
  // array.
  for (uint16_t i = 1; i < old; ++i) out[k++] = (*argv)[i];
  *argc = static_cast<uint16_t>(k);
  *argv = out;
}

void SAVEBASEENVIRONMENT(GlobalSymTab *ctx) {
  // One node per "NAME=value" string: an environment may be larger than one node can hold.
  vl_free(&ctx->envlist);
  // The list was freed just above, so a second save replaces the first instead of adding to it.
  vl_init(&ctx->vmfile, &ctx->envlist);
  char **env = *GET_ENVIRON();
  // Each length counts the NUL, so a node can be read back as a C string by the restore and by
  // GetBaseEnvValue.
  for (char **e = env; e != nullptr && *e != nullptr; ++e)
    vl_append(&ctx->envlist, static_cast<uint16_t>(std::strlen(*e) + 1), *e);
}

void RESTOREBASEENVIRONMENT(GlobalSymTab *ctx) {
  // Without this return, a restore with nothing saved would wipe the whole environment and put
  // nothing back.
  if (vl_is_empty(&ctx->envlist)) return;
  std::vector<std::string> saved;
  VListNode node{};
  for (auto *e = static_cast<const char *>(vl_first(&ctx->envlist, &node)); e != nullptr;
       e = static_cast<const char *>(vl_next(&ctx->envlist, &node)))
    saved.emplace_back(e);
  // With no names to keep, all variables go, including those added since the save. The wipe frees
  // the entries, so each must be a block of its own.
  _WIPEENVIRONMENT(GET_ENVIRON(), 0);
  for (const std::string &entry : saved) {
    // The first '=' splits the entry: "A=b=c" restores A as "b=c". An entry without one is
    // dropped.
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    InstanceSetenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1);
  }
}

char *GetBaseEnvValue(GlobalSymTab *ctx, const char *name) {
  if (name == nullptr) return nullptr;
  // The '=' test after the prefix match demands the whole name: "BASE_V" does not find
  // "BASE_VAR=1". That character is read only once n characters have matched, so it lies within
  // the entry or is its NUL.
  size_t n = std::strlen(name);
  VListNode node{};
  for (auto *e = static_cast<const char *>(vl_first(&ctx->envlist, &node)); e != nullptr;
       e = static_cast<const char *>(vl_next(&ctx->envlist, &node)))
    if (strncasecmp(e, name, n) == 0 && e[n] == '=') return mem_strdup(e + n + 1);
  return nullptr;
}

char ***QARNRK_GET_ENVIRON(void) { return GET_ENVIRON(); }

char *QARNRKGETINSTANCEENVVAR(const char *name) { return InstanceGetenv(name); }

void INHERITPARENTENVIRONMENT(GlobalSymTab *ctx) {
  for (int i = 0; i < 3; ++i) BuildYield(ctx);
  char **parent = GetParentEnvironment();
  if (parent == nullptr) return;
  *GET_ENVIRON() = parent;
  // The cell now points at the parent's array itself; nothing is copied here.
  GLOBALSETTING(ctx, GS_ENV_CHANGED, 1);
  // Only a taken-over environment must carry COMSPEC: a Linux task's own rarely does.
  if (InstanceGetenv("COMSPEC") != nullptr) return;
  _SHOWERROR(ctx, "Task %x failed to inherit parent Build environment.\n", plat_current_task());
  // The values may hold secrets: only the names are listed, unless debugging.
  bool values = QUERYGLOBALSETTING(ctx, GS_DEBUG) != 0;
  for (char **e = parent; *e != nullptr; ++e) {
    std::string entry = *e;
    // Without an '=', find returns npos and substr keeps the entry whole.
    if (!values) entry = entry.substr(0, entry.find('='));
    _SHOWERROR(ctx, "%s\n", entry.c_str());
  }
  MK_EXIT(ctx, 9);
}

// Writing in place works because out never gets ahead of p. Quotes may open in mid-word, and only
// the same character closes them.
int StripQuotes(char *text) {
  char *out = text;
  char quote = 0;
  for (char *p = text; *p != 0;) {
    // Double-byte characters are copied whole first, so a second byte equal to a quote, backslash
    // or blank is not taken for one.
    if (mb_charlen(p, 2) == 2) {
      *out++ = *p++;
      *out++ = *p++;
      continue;
    }
    char c = *p;
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
        ++p;
      } else if (c == '\\' && (p[1] == '\\' || p[1] == quote)) {
        *out++ = p[1];
        p += 2;
      } else {
        *out++ = *p++;
      }
      continue;
    }
    // Outside quotes a backslash has no special meaning: x\"y keeps it, opens a quote and returns
    // 1.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
    if (c == '"' || c == '\'') {
      quote = c;
      ++p;
    } else {
      *out++ = *p++;
    }
  }
  *out = 0;
  return quote != 0 ? 1 : 0;
}

void SqueezeBlanks(char *text) {
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  char *out = text;
  for (char *p = text; *p != 0;) {
    if (!white(*p)) {
      *out++ = *p++;
      continue;
    }
    // The start of the run gives its length: a lone tab stays a tab, while a blank and a tab
    // become one blank. Runs at either end shrink but do not vanish.
    char *run = p;
    while (white(*p)) ++p;
    *out++ = p - run == 1 ? *run : ' ';
  }
  *out = 0;
}

int CutInvalidNameChars(char *name) {
  static const char kAllowed[] = ".:$&#@!%'`()-{}_/\\";
  for (char *p = name; *p != 0;) {
    int len = mb_charlen(p, 2);
    if (len == 2) {
      p += 2;
      continue;
    }
    // isalnum needs a value in the unsigned char range; a plain char may be negative.
    unsigned char c = static_cast<unsigned char>(*p);
    if (std::isalnum(c) || std::strchr(kAllowed, c) != nullptr) {
      ++p;
      continue;
    }
    *p = 0;
    return 0;
  }
  return 1;
}

char *DefaultBuildScriptName(GlobalSymTab *ctx) {
  std::string name = "script.bld";
  if (ctx->builder_type == BUILDER_NATIVE) {
    // The first name found wins, so the order is the precedence; if none is found, "script.bld"
    // stands. Other builders look for "makefile" only.
    for (const char *n : {"script.bld", "script", "makefile", "makefile.mak"})
      if (plat_file_kind(n) == 1) {
        name = n;
        break;
      }
  } else if (plat_file_kind("makefile") == 1) {
    name = "makefile";
  }
  // strtok cuts up this string, which is freed below. A name without a dot, such as "makefile",
  // has no extension to compare and so cannot be refused.
  char *suffixes = GetMacroValue(ctx, "DEFAULT_SUFFIXES");
  if (suffixes != nullptr) {
    size_t dot = name.rfind('.');
    bool listed = false;
    if (dot != std::string::npos) {
      for (char *w = std::strtok(suffixes, " \t\r\n"); w != nullptr && !listed;
           w = std::strtok(nullptr, " \t\r\n"))
        listed = strcasecmp(w, name.c_str() + dot) == 0;
    }
    mem_free(suffixes);
    if (listed) return nullptr;
  }
  return mem_strdup(name.c_str());
}

// Words are told apart by pointer, not by text, so the original array must still be intact. An
// array ADD_ARGV left alone is not freed.
void FreeAddedArgv(char **argv, char **original, uint16_t original_argc) {
  if (argv == nullptr || argv == original) return;
  for (char **w = argv; *w != nullptr; ++w) {
    bool own = false;
    for (uint16_t i = 0; i < original_argc && !own; ++i) own = original[i] == *w;
    if (!own) mem_free(*w);
  }
  mem_free(argv);
}
