// Build command line: option table, the two command-line passes, the flag and argument macros
// and the cmdswitches keyword.
#include "engine/script/cmdline.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/script/argread.h"
#include "engine/script/directives.h"
#include "engine/script/macros.h"
#include "engine/script/readmf.h"
#include "engine/script/symtab.h"
#include "engine/script/usage.h"

namespace {

// Turns the words handed out by NextArg into settings, macros, a name list and the texts of the
// flag macros. A Pass object carries the state of one run: run() fetches a word, word() decides
// what kind it is, options() cuts an option word into table rows and option() acts on them. The
// first pass leaves its results in ctx and in the caller's flags, so the second already knows, for
// example, the builder type on which -c and -q depend. CmdSwitchesDirective edits the flags text
// from a script, using the same table, and defines the macros again.
#define ROW(code, name) {code, name, sizeof(name) - 1}
// Long names first: the first row whose name starts the text wins.
const KeywordRow kOptions[] = {
    ROW(OPT_DIAG, "#"),          ROW(OPT_HELP, "?"),
    ROW(OPT_ALL, "All"),         ROW(OPT_BATCH, "Batch"),
    ROW(OPT_COMPILE, "Compile"), ROW(OPT_CLOSE, "Close"),
    ROW(OPT_DEBUG, "Debug"),     ROW(OPT_DIAG, "Diag"),
    ROW(OPT_DISTRIBUTE, "Distribute"), ROW(OPT_DIRECTALL, "DirectAll"),
    ROW(OPT_DIRECTERRORS, "DirectErrors"), ROW(OPT_DIRECTOUTPUT, "DirectOutput"),
    ROW(OPT_EMULATE, "Emulate"), ROW(OPT_HELP, "Help"),
    ROW(OPT_IGNORE, "Ignore"),   ROW(OPT_INCLUDE, "Include"),
    ROW(OPT_INIT, "Init"),       ROW(OPT_JUSTDOIT, "JustDoIt"),
    ROW(OPT_KEEPWORKING, "KeepWorking"), ROW(OPT_MSHELP, "MsHelp"),
    ROW(OPT_NMAKE, "Nmake"),     ROW(OPT_NODEBUG, "NoDebug"),
    ROW(OPT_NODISTRIBUTE, "NoDistribute"), ROW(OPT_NOENVINHERIT, "NoEnvInherit"),
    ROW(OPT_NOENVMACROS, "NoEnvMacros"), ROW(OPT_NOEXECUTE, "NoExecute"),
    ROW(OPT_NOLOGO, "NoLogo"),   ROW(OPT_NOREDEFINE, "NoRedefine"),
    ROW(OPT_QUEUEDIR, "QueueDir"), ROW(OPT_QUIET, "Quiet"),
    ROW(OPT_REBUILD, "Rebuild"), ROW(OPT_DIRECTERRORS, "Redirect"),
    ROW(OPT_REJECT, "Reject"),   ROW(OPT_SCRIPT, "Script"),
    ROW(OPT_SHOWRULES, "ShowRules"), ROW(OPT_SILENT, "Silent"),
    ROW(OPT_SLAVE, "Slave"),     ROW(OPT_SUMMARY, "Summary"),
    ROW(OPT_TOUCH, "Touch"),     ROW(OPT_VIEW, "View"),
    ROW(OPT_ALL, "a"),           ROW(OPT_BUILTINS, "b"),
    ROW(OPT_BATCH, "c"),         ROW(OPT_DEBUG, "d"),
    ROW(OPT_NOREDEFINE, "e"),    ROW(OPT_SCRIPT, "f"),
    ROW(OPT_HELP, "h"),          ROW(OPT_IGNORE, "i"),
    ROW(OPT_KEEPWORKING, "k"),   ROW(OPT_MAKE, "m"),
    ROW(OPT_NOEXECUTE, "n"),     ROW(OPT_SUMMARY, "p"),
    ROW(OPT_QUIET, "q"),         ROW(OPT_REJECT, "r"),
    ROW(OPT_SILENT, "s"),        ROW(OPT_TOUCH, "t"),
    ROW(OPT_VIEW, "v"),          ROW(OPT_DIRECTALL, "xe+o"),
    ROW(OPT_DIRECTERRORS, "xe"), ROW(OPT_DIRECTALL, "xo+e"),
    ROW(OPT_DIRECTOUTPUT, "xo"), ROW(OPT_DIRECTERRORS, "x"),
    ROW(OPT_Z, "z"),             {0xFFFF, nullptr, 0},
};
#undef ROW

// Compares by prefix and ignores case, so the caller learns from r->len where the next stacked
// option starts: "dn" fails on the long names, gives the row "d" and leaves "n". The zero length
// of the end row stops the loop, and an empty text matches nothing.
const KeywordRow *match_option(const char *text) {
  for (const KeywordRow *r = kOptions; r->len != 0; ++r)
    if (strncasecmp(text, r->text, r->len) == 0) return r;
  return nullptr;
}

// The cast keeps a negative char out of isxdigit, where it would be undefined behaviour.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

void set_on(GlobalSymTab *ctx, int n) { cmdline_globalsetting(ctx, n, 1); }
void set_off(GlobalSymTab *ctx, int n) { cmdline_globalsetting(ctx, n, 0); }

// Relies on the debug class settings being numbered without gaps from GS_DEBUG_DECISIONS to
// GS_DEBUG_SLAVE; a class numbered outside that range would not be switched.
void debug_classes(GlobalSymTab *ctx, int on) {
  for (int n = GS_DEBUG_DECISIONS; n <= GS_DEBUG_SLAVE; ++n) cmdline_globalsetting(ctx, n, on);
}

// Asked anew at each use, because -Emulate, -m and -Nmake can change the builder type in the
// middle of a pass.
bool nmake(GlobalSymTab *ctx) { return ctx->builder_type == BUILDER_NMAKE; }

// Compares just the length of the listed name, so a longer name that starts with one of them, such
// as ".initial", counts as special too.
bool is_special_target(const char *name) {
  for (const char *p : {".init", ".deinit", ".prolog", ".epilog", ".default", ".error"})
    if (strncasecmp(name, p, std::strlen(p)) == 0) return true;
  return false;
}

// The noreturn mark matters to required(), which dereferences its optional right after this call.
[[noreturn]] void missing_argument(GlobalSymTab *ctx, const char *name) {
  _CRASH(ctx, 5, MSGCAT_GETS(1, 231, "filespec must follow \"-%s\" flag"), name);
  MK_EXIT(ctx, 5);
}

// Trims the text and turns each run of blanks into one space. The space is written when the next
// visible character arrives, so trailing blanks vanish: "  -d   -n " becomes "-d -n".
std::string squeeze(const char *text) {
  std::string out;
  bool pending = false;
  for (const char *p = text; *p != 0; ++p) {
    bool w = *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n';
    if (w) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(*p);
  }
  return out;
}

// One pass over the words of the argument reader.
struct Pass {
  GlobalSymTab *ctx = nullptr;
  int number = 1;             // 1 or 2
  uint16_t compiled = 0;      // the program carries a compiled build script
  bool ini_read = false;      // TOOLS.INI has been read by this pass
  // These point at the caller's variables. Options write through them at once, so a -r handled
  // early in the second pass already shows in the values that read_ini() hands on.
  uint16_t *builtins = nullptr, *toolsini = nullptr, *question = nullptr, *envmacros = nullptr,
           *keepenv = nullptr;
  uint16_t compile = 0;
  std::string compile_name;
  // Filled in the second pass alone. Pieces are appended with a leading space, which squeeze()
  // takes off when the macros are defined.
  std::string flags, macros, args;
  std::string builtins_file = "builtins";
  // Stays null in the first pass, so appending to it must remain behind a test for pass 2.
  NameList *targets = nullptr;
  bool slave_seen = false;
  // Set by run() for the current word and changed for a moment by argument(); it decides what
  // enters args and whether -Compile counts.
  bool word_from_cmdline = false;

  // The value goes to NextArg, which with 1 replaces a word such as $(OPTS) by the words of its
  // value. Within the second pass it can change from 0 to 1, when the initialization file has been
  // read.
  int expand() const { return number == 2 && ini_read ? 1 : 0; }

  // Words out of an argument file are left out, since the "@name" word that opened the file is
  // recorded itself. Words with blanks get quotes, so X=1 2 is kept as "X=1 2".
  void note_argument(const std::string &word) {
    if (number != 2 || !word_from_cmdline) return;
    args += ' ';
    if (word.find_first_of(" \t") != std::string::npos)
      args += "\"" + word + "\"";
    else
      args += word;
  }

  // The next word as an option's argument, or nothing (the word is put back) when it starts
  // with "-" (except "-" alone) or "@", holds "=", or is empty.
  std::optional<std::string> argument() {
    char *w = NextArg(ctx, expand());
    if (w == nullptr) return std::nullopt;
    std::string a = w;
    bool ok = !a.empty() && (a == "-" || (a[0] != '-' && a[0] != '@' &&
                                          a.find('=') == std::string::npos));
    if (!ok) {
      // Putting the word back lets run() fetch it next as a word in its own right: in "-Emulate
      // -n" the -n is not lost as a bad argument.
      UngetArg(ctx);
      return std::nullopt;
    }
    // The argument can come from another source than its option, as when an argument file ends
    // with the option name. Its own source decides whether it is recorded; the old value is then
    // restored because -Compile still asks where the option stood.
    bool saved = word_from_cmdline;
    word_from_cmdline = ArgSourceIsFile(ctx) != ARG_FILE;
    note_argument(a);
    word_from_cmdline = saved;
    return a;
  }

  // Runs in both passes, so a missing argument is already reported by the first one.
  std::string required(const KeywordRow *row) {
    std::optional<std::string> a = argument();
    if (!a) missing_argument(ctx, row->text);
    return *a;
  }

  // Setting ini_read ends the early phase: from here on expand() gives 1 in the second pass and
  // word() no longer holds options back.
  void read_ini(const char *path, uint16_t with_toolsini) {
    READ_INI(ctx, path, *builtins, with_toolsini);
    ini_read = true;
  }

  bool early(const KeywordRow *row) const;
  void option(const KeywordRow *row, const char **rest, bool in_early);
  void options(const std::string &word, bool in_early);
  void word(const std::string &w);
};

// Tells which options the second pass may act on before TOOLS.INI is read; others, such as -n or
// -f, make word() read it first. The text is compared for OPT_BATCH because "c" and "Batch" share
// the code but differ under Nmake emulation.
bool Pass::early(const KeywordRow *row) const {
  switch (row->id) {
    case OPT_BATCH: return nmake(ctx) && std::strcmp(row->text, "c") == 0;
    case OPT_COMPILE: case OPT_CLOSE: case OPT_DEBUG: case OPT_NODEBUG: case OPT_DIAG:
    case OPT_DISTRIBUTE: case OPT_NODISTRIBUTE: case OPT_EMULATE: case OPT_MAKE: case OPT_NMAKE:
    case OPT_HELP: case OPT_INCLUDE: case OPT_INIT: case OPT_MSHELP: case OPT_NOENVINHERIT:
    case OPT_NOENVMACROS: case OPT_NOLOGO: case OPT_QUEUEDIR: case OPT_QUIET: case OPT_REJECT:
    case OPT_SHOWRULES: case OPT_SLAVE:
      return true;
    default:
      return false;
  }
}

// Acts on one option; rest points after its name in the word (the "#" digits are taken from it).
void Pass::option(const KeywordRow *row, const char **rest, bool in_early) {
  // Cases that test this act in one pass; the untested ones run twice for the same word and so
  // must give the same result when repeated.
  const bool second = number == 2;
  const char *name = row->text;
  bool listed = second;  // the option goes into the flags text
  std::string flag_arg;
  switch (row->id) {
    case OPT_ALL:
      if (second) set_on(ctx, GS_ALL);
      break;
    case OPT_BATCH:
      listed = false;
      // Under Nmake emulation -c takes no argument and just silences the build, while the long
      // spelling -Batch still names a file.
      if (nmake(ctx) && std::strcmp(name, "c") == 0) {
        GLOBALSETTING(ctx, GS_SIGNON, 0);
        set_on(ctx, GS_SILENT);
        break;
      }
      {
        // Fetched before the pass is tested, so that the first pass consumes the name as well. The
        // first batch file given wins; a later one is read and dropped.
        std::optional<std::string> a = argument();
        if (!second || ctx->batch_file != nullptr) break;
        // Without an argument the name comes from default_batch or, failing that, is "script". An
        // extension is added when there is none, so "out" becomes "out.bat".
        std::string file = a ? *a : std::string(ctx->default_batch != nullptr ? ctx->default_batch
                                                                             : "script");
        if (!has_ext(file.c_str())) file += ".bat";
        ctx->batch_file = mem_strdup(file.c_str());
      }
      break;
    case OPT_BUILTINS: {
      listed = false;
      std::string a = required(row);
      if (second && !compiled) builtins_file = a;
      break;
    }
    case OPT_COMPILE: {
      std::string a = required(row);
      // Inside an argument file the option still consumes its argument but starts no compilation.
      if (second && word_from_cmdline) {
        compile = 1;
        compile_name = a;
        // This is the same flag word that SetDebugFlags() fills, so -#1 sets this bit too.
        ctx->option_flags |= 1;
        GLOBALSETTING(ctx, GS_SIGNON, 0);
      }
      break;
    }
    case OPT_CLOSE:
      set_on(ctx, GS_CLOSE);
      break;
    case OPT_DEBUG:
      set_on(ctx, GS_DEBUG);
      debug_classes(ctx, 1);
      // Under Make emulation -d brings the summary with it in either pass; the long -Debug does so
      // just when it is met in the early phase of the second pass.
      if (ctx->builder_type == BUILDER_MAKE && (std::strcmp(name, "d") == 0 || in_early))
        set_on(ctx, GS_SUMMARY);
      break;
    case OPT_NODEBUG:
      set_on(ctx, GS_NODEBUG);
      debug_classes(ctx, 0);
      break;
    case OPT_DIAG:
      if (name[0] == '#') {
        // The digits must be attached to "#" and are taken greedily: "-#2d" gives the number 2d,
        // not -#2 followed by -d, whereas "-#2n" leaves n as the next option.
        std::string digits;
        while (is_hex(**rest)) digits.push_back(*(*rest)++);
        SetDebugFlags(ctx, OPT_DIAG, digits.empty() ? nullptr : digits.c_str());
        // Written here and not by the common code at the end, which would put a space between the
        // name and the digits.
        if (second) flags += " -#" + digits;
        listed = false;
      } else {
        // Unlike "#", this spelling takes a separate word of exactly one digit, so "-Diag 12" ends
        // the build.
        std::optional<std::string> a = argument();
        if (!a || a->size() != 1 || !is_hex((*a)[0]))
          _CRASH(ctx, 5, MSGCAT_GETS(1, 319, "expected hex digit after -%s flag"), name);
        SetDebugFlags(ctx, OPT_DIAG, a->c_str());
        flag_arg = *a;
      }
      break;
    case OPT_DISTRIBUTE:
    case OPT_NODISTRIBUTE:
      HandleDistributeFlag(ctx, row->id);
      break;
    case OPT_EMULATE: {
      // A missing argument is passed on as null, which SetEmulationMode() rejects with its own
      // message.
      std::optional<std::string> a = argument();
      SetEmulationMode(ctx, a ? a->c_str() : nullptr);
      set_on(ctx, GS_EMULATION_GIVEN);
      if (a) flag_arg = *a;
      break;
    }
    case OPT_MAKE:
      // Has the same effect as "-Emulate Make".
      ctx->builder_type = BUILDER_MAKE;
      set_on(ctx, GS_REMAKE);
      set_on(ctx, GS_EMULATION_GIVEN);
      break;
    case OPT_NMAKE:
      ctx->builder_type = BUILDER_NMAKE;
      set_on(ctx, GS_EMULATION_GIVEN);
      break;
    case OPT_HELP:
      // Reached in the first pass already, so the words after the option are not looked at.
      SIGNON(ctx);
      ShowHelp(ctx);
      MK_EXIT(ctx, 0);
    case OPT_IGNORE:
      if (second) set_on(ctx, GS_IGNORE);
      break;
    case OPT_INCLUDE: {
      listed = false;
      std::string a = required(row);
      // The first pass consumes the name without opening the file, so options in that file take
      // effect in the second pass alone.
      if (second) PushArgSource(ctx, a.c_str(), ARG_FILE);
      break;
    }
    case OPT_INIT: {
      listed = false;
      // In the second pass the option is refused once TOOLS.INI has been read, because it chooses
      // which file that is.
      if (second && !in_early)
        _CRASH(ctx, 5, MSGCAT_GETS(1, 230, "\"-%s\" flag must occur first"), name);
      std::optional<std::string> a = argument();
      if (second) {
        // With a file name the caller's toolsini value is passed along; without one it is replaced
        // by 0. Moving rest to the end of the word then stops options(), so nothing stacked behind
        // -Init is acted on in this pass.
        read_ini(a ? a->c_str() : nullptr, a ? *toolsini : 0);
        *rest += std::strlen(*rest);  // the word ends here
      }
      break;
    }
    case OPT_JUSTDOIT:
      if (second) set_on(ctx, GS_JUSTDOIT);
      break;
    case OPT_KEEPWORKING:
      if (second) set_on(ctx, GS_KEEPWORKING);
      break;
    case OPT_MSHELP:
      if (second) {
        RunQuickHelp(ctx);
        MK_EXIT(ctx, 0);
      }
      break;
    case OPT_NOENVINHERIT:
      *keepenv = 0;
      break;
    case OPT_NOENVMACROS:
      *envmacros = 0;
      break;
    case OPT_NOEXECUTE:
      set_on(ctx, GS_NOEXECUTE);
      break;
    case OPT_NOLOGO:
      set_off(ctx, GS_SIGNON);
      break;
    case OPT_NOREDEFINE:
      if (second) set_on(ctx, GS_NOREDEFINE);
      break;
    case OPT_QUEUEDIR: {
      std::optional<std::string> a = argument();
      if (!a)
        _CRASH(ctx, 5, MSGCAT_GETS(1, 577, "The \"-%s\" flag must be followed with a directory"),
               name);
      // The directory is stored once, in the first pass; ctx owns the copy, so the string of an
      // earlier -QueueDir is freed. The second pass needs the argument just for the flags text.
      if (!second) {
        mem_free(ctx->queue_dir);
        ctx->queue_dir = mem_strdup(a->c_str());
      }
      flag_arg = *a;
      break;
    }
    case OPT_QUIET:
      // The short -q under Nmake emulation reports through the caller's question flag and leaves
      // the quiet settings alone; -Quiet means quiet in each emulation.
      if (nmake(ctx) && std::strcmp(name, "q") == 0) {
        *question = 1;
      } else {
        GLOBALSETTING(ctx, GS_SIGNON, 0);
        set_on(ctx, GS_QUIET);
      }
      break;
    case OPT_REBUILD: {
      // Takes the next plain word if there is one, so in "-Rebuild all" the word all is the list
      // and not a target.
      std::optional<std::string> a = argument();
      if (!second) break;
      set_on(ctx, GS_REBUILD);
      if (a) {
        std::string list = *a;
        // One enclosing pair of quotes is removed. The size test keeps a lone quote character from
        // being counted as both ends.
        if (list.size() >= 2 && list.front() == '"' && list.back() == '"')
          list = list.substr(1, list.size() - 2);
        mem_free(ctx->rebuild_list);
        ctx->rebuild_list = mem_strdup(list.c_str());
        // The list names the version label that archives without a revision of their own take,
        // as the .Rebuild directive's does.
        SetDefaultLabel(ctx, list.c_str());
      }
      break;
    }
    case OPT_DIRECTALL:
    case OPT_DIRECTERRORS:
    case OPT_DIRECTOUTPUT: {
      listed = false;
      // Covers -Slave followed by a redirection; the opposite order is caught in the OPT_SLAVE
      // case through AnyOutputRedirected().
      if (!second && slave_seen)
        _CRASH(ctx, 5, "You cannot use -%s with the -Slave flag", name);
      std::string a = required(row);
      // Done in the first pass, so that messages of both passes can go to the new place, and not
      // repeated in the second.
      if (!second) SetRedirection(ctx, row->id, a.c_str());
      break;
    }
    case OPT_REJECT:
      listed = false;
      set_on(ctx, GS_NO_INIFILE);
      set_on(ctx, GS_NO_BUILTINS);
      *toolsini = 0;
      *builtins = 0;
      break;
    case OPT_SCRIPT: {
      listed = false;
      // Read in both passes: otherwise the first pass would take a.bld in "-f a.bld" for a target
      // and make it FIRSTTARGET. With a compiled script the name is dropped.
      std::string a = required(row);
      if (second && !compiled) append_namelist(targets, a.c_str(), 1);
      break;
    }
    case OPT_SHOWRULES:
      SIGNON(ctx);
      ListBuiltinRules(ctx);
      MK_EXIT(ctx, 0);
    case OPT_SLAVE:
      if (AnyOutputRedirected(ctx))
        _CRASH(ctx, 5, "Output cannot be redirected when using the -%s flag", name);
      ctx->role = ROLE_SLAVE;
      slave_seen = true;
      break;
    case OPT_SILENT:
      set_on(ctx, GS_SILENT);
      GLOBALSETTING(ctx, GS_SIGNON, 0);
      break;
    case OPT_SUMMARY:
      if (second) set_on(ctx, GS_SUMMARY);
      break;
    case OPT_TOUCH:
      if (second) set_on(ctx, GS_TOUCH);
      break;
    case OPT_VIEW:
      if (second) set_on(ctx, GS_VIEW);
      break;
    case OPT_Z:
      listed = false;
      // The argument is consumed and thrown away, so that it is not mistaken for a target.
      required(row);
      break;
  }
  // The table spelling is recorded, not the typed one: "-debug" appears as "-Debug". An argument
  // follows as its own word, as in "-Emulate nm".
  if (listed) {
    flags += " -";
    flags += name;
    if (!flag_arg.empty()) flags += " " + flag_arg;
  }
}

// An option word: each option in turn; in the second pass the flag-stacking warning.
void Pass::options(const std::string &word, bool in_early) {
  // Skips the dash. For a word that is just "-" nothing remains and the loop does not run.
  const char *text = word.c_str() + 1;
  const char *p = text;
  while (*p != 0) {
    const KeywordRow *row = match_option(p);
    if (row == nullptr) {
      ShowUsage(ctx, p);
      MK_EXIT(ctx, 1);
    }
    // Warning in the second pass alone shows it once per option. An option counts as stacked when
    // its row is not the whole word; "#" is exempt because its digits make the word longer than
    // the row.
    if (number == 2 && strcasecmp(text, row->text) != 0 && row->text[0] != '#')
      _SHOWERROR(ctx, "Warning:  Flag stacking:  %s processed as -%s.\n", word.c_str(),
                 row->text);
    // Must come before option(), which may move p further, past the digits of "#" or to the end of
    // the word.
    p += row->len;
    option(row, &p, in_early);
  }
}

// The order of the tests matters. "@" comes before the TOOLS.INI rule, so opening an argument file
// does not trigger the read; "-" comes before "=", so "-n=1" is taken as options and not as a
// macro.
void Pass::word(const std::string &w) {
  if (w.empty()) return;
  if (w[0] == '@') {
    if (w.size() == 1 && ArgSourceIsFile(ctx) != ARG_FILE) missing_argument(ctx, "@");
    note_argument(w);
    OpenArgFile(ctx, w.c_str());
    return;
  }
  bool is_option = w[0] == '-';
  // Before TOOLS.INI is read, a word is acted on just when all its options are early: "-d" runs at
  // once, but "-dn" forces the read because of the n. An unknown option also forces it and is
  // reported after the word is fetched again.
  if (number == 2 && !ini_read) {
    bool all_early = is_option;
    if (is_option) {
      // Every option of the word must be an early one; "#" takes its digits along.
      for (const char *p = w.c_str() + 1; *p != 0 && all_early;) {
        const KeywordRow *row = match_option(p);
        if (row == nullptr || !early(row)) {
          all_early = false;
          break;
        }
        p += row->len;
        if (row->text[0] == '#')
          while (is_hex(*p)) ++p;
      }
    }
    if (!all_early) {
      read_ini(nullptr, *toolsini);
      // The word goes back so that run() fetches it again with macro expansion on. As ini_read is
      // now set, this branch is not entered a second time.
      UngetArg(ctx);
      return;
    }
  }
  // Stands after the put-back above, or the word that caused the read would be recorded twice.
  note_argument(w);
  if (is_option) {
    options(w, number == 2 && !ini_read);
    return;
  }
  // The first "=" divides the word, so X=a=b defines X as a=b. Both passes define the macro, but
  // its text is collected once.
  size_t eq = w.find('=');
  if (eq != std::string::npos) {
    std::string name = w.substr(0, eq);
    PUTMACRO(ctx, name.c_str(), mem_strdup(w.c_str() + eq + 1), 6);
    if (number == 2) macros += " " + w;
    return;
  }
  if (number == 2) append_namelist(targets, w.c_str(), 0);
  // Called for each target in both passes; the function keeps the first name itself.
  SetFirstTarget(ctx, w.c_str());
}

void run(Pass &p) {
  for (;;) {
    char *w = NextArg(p.ctx, p.expand());
    if (w == nullptr) break;
    // Asked right after the fetch, before an option's argument or a newly opened file can change
    // the current source.
    p.word_from_cmdline = ArgSourceIsFile(p.ctx) != ARG_FILE;
    // The copy keeps the text valid while options() points into it and argument() fetches further
    // words.
    p.word(std::string(w));
  }
}

// Empty texts turn into null, so that DEFINEFLAGANDARGUMENTMACROS leaves the matching macro
// undefined.
char *dup_or_null(const std::string &s) { return s.empty() ? nullptr : mem_strdup(s.c_str()); }

}  // namespace

const KeywordRow *build_option_table() { return kOptions; }

void SetFirstTarget(GlobalSymTab *ctx, const char *name) {
  if (is_special_target(name) || ctx->role == ROLE_SLAVE) return;
  // The macro debug setting is switched off for the lookup and must be restored before the return
  // that follows.
  uint16_t dbg = QUERYGLOBALSETTING(ctx, GS_DEBUG_MACROS);
  GLOBALSETTING(ctx, GS_DEBUG_MACROS, 0);
  bool exists = looksym(ctx, "FIRSTTARGET", 1, nullptr) != nullptr;
  GLOBALSETTING(ctx, GS_DEBUG_MACROS, dbg);
  // An existing definition wins, including one from a FIRSTTARGET=name word met earlier.
  if (exists || ctx->first_targets != nullptr) return;
  PUTMACRO(ctx, "FIRSTTARGET", mem_strdup(name), 7);
}

void SetEmulationMode(GlobalSymTab *ctx, const char *arg) {
  struct Mode {
    const char *name;
    uint16_t type;
  };
  const Mode modes[] = {{"Make", BUILDER_MAKE}, {"Nmake", BUILDER_NMAKE}, {"Builder", BUILDER_NATIVE}};
  size_t n = arg != nullptr ? std::strlen(arg) : 0;
  for (const Mode &m : modes) {
    // Accepts an abbreviation in any case: "nm" selects Nmake and "m" Make. Empty or overlong
    // arguments match no mode and reach the error below.
    if (n == 0 || n > std::strlen(m.name) || strncasecmp(arg, m.name, n) != 0) continue;
    ctx->builder_type = m.type;
    if (m.type == BUILDER_MAKE) set_on(ctx, GS_REMAKE);
    return;
  }
  _CRASH(ctx, 5, MSGCAT_GETS(1, 320, "-%s flag requires \"Make\", \"Nmake\", or \"Builder\" argument"),
         "Emulate");
}

void SetDebugFlags(GlobalSymTab *ctx, uint16_t, const char *digits) {
  if (digits == nullptr || *digits == 0)
    _CRASH(ctx, 5, MSGCAT_GETS(1, 319, "expected hex digit after -%s flag"), "#");
  uint32_t value = 0;
  for (const char *p = digits; *p != 0; ++p) {
    if (!is_hex(*p)) break;
    int c = std::tolower(static_cast<unsigned char>(*p));
    // Builds the number digit by digit: "2d" gives 2, then 2 * 16 + 13 = 45. Beyond eight digits
    // the leading ones are shifted out of the 32 bits.
    value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  // Values add up over several options: -#1 and -#4 together leave 5. Bit 2 then also keeps
  // temporary files, whichever option set it.
  ctx->option_flags |= value;
  if (ctx->option_flags & 2) GLOBALSETTING(ctx, GS_KEEPTEMP, 1);
}

void SetRedirection(GlobalSymTab *ctx, uint16_t code, const char *file) {
  switch (code) {
    case OPT_DIRECTALL:
      // A lone "-" is refused for the combined redirection, whereas the two single ones pass it
      // on.
      if (std::strcmp(file, "-") == 0)
        _CRASH(ctx, 5, MSGCAT_GETS(1, 572, "You cannot use - as an argument for the -%s flag"),
               "DirectAll");
      RedirectOutput(ctx, file);
      RedirectErrors(ctx, "-");
      break;
    case OPT_DIRECTERRORS:
      RedirectErrors(ctx, file);
      break;
    case OPT_DIRECTOUTPUT:
      RedirectOutput(ctx, file);
      break;
    default:
      _CRASH(ctx, 5, MSGCAT_GETS(1, 573, "Unrecognized redirection flag: -%s"), file);
  }
}

// The role follows the last of the two options, but both "given" settings stay on when both
// options occur.
void HandleDistributeFlag(GlobalSymTab *ctx, uint16_t code) {
  if (code == OPT_DISTRIBUTE) {
    set_on(ctx, GS_DISTRIBUTE_GIVEN);
    ctx->role = ROLE_MASTER;
    Symbol *marker = defsym(ctx, "", 23);
    if (auto *r = static_cast<RuleInfo *>(marker->value)) r->kind = 1;
  } else if (code == OPT_NODISTRIBUTE) {
    set_on(ctx, GS_NODISTRIBUTE_GIVEN);
    ctx->role = ROLE_NONE;
  } else {
    _CRASH(ctx, 9, MSGCAT_GETS(1, 578, "Internal error:  HandleDistributeFlag(), bad flagId=%d"),
           code);
  }
}

// Sets the caller's flags to their starting values before the first word is read. The Pass object
// and its texts are dropped at the end; what lasts is in ctx and in those flags.
void FIRSTCMDLINEPASS(GlobalSymTab *ctx, uint16_t *builtins, uint16_t *toolsini,
                      uint16_t *question, uint16_t *envmacros, uint16_t *keepenv) {
  *builtins = *toolsini = *envmacros = *keepenv = 1;
  *question = 0;
  Pass p;
  p.ctx = ctx;
  p.builtins = builtins;
  p.toolsini = toolsini;
  p.question = question;
  p.envmacros = envmacros;
  p.keepenv = keepenv;
  run(p);
}

// Needs the argument reader started again, since the first pass has used up the words. The flags
// passed in are not reset here. The caller owns the returned texts, of which all but builtins_file
// can be null.
void SECONDCMDLINEPASS(GlobalSymTab *ctx, uint16_t compiled, uint16_t *compile,
                       char **compile_name, uint16_t *ini_pending, uint16_t *toolsini,
                       uint16_t *builtins, char **arguments, char **flags, char **macros,
                       char **builtins_file, NameList *targets, uint16_t *question,
                       uint16_t *envmacros, uint16_t *keepenv) {
  mem_free(ctx->batch_kind);
  ctx->batch_kind = mem_strdup(MSGCAT_GETS(1, 556, "batch file"));
  Pass p;
  p.ctx = ctx;
  p.number = 2;
  p.compiled = compiled;
  // With ini_pending 0 there is no early phase: macro expansion is on from the first word and
  // -Init is refused.
  p.ini_read = *ini_pending == 0;
  p.builtins = builtins;
  p.toolsini = toolsini;
  p.question = question;
  p.envmacros = envmacros;
  p.keepenv = keepenv;
  p.targets = targets;
  run(p);
  *compile = p.compile;
  *compile_name = dup_or_null(p.compile_name);
  *ini_pending = p.ini_read ? 0 : 1;
  *arguments = dup_or_null(p.args);
  *flags = dup_or_null(p.flags);
  *macros = dup_or_null(p.macros);
  *builtins_file = mem_strdup(p.builtins_file.c_str());
}

void DEFINEFLAGANDARGUMENTMACROS(GlobalSymTab *ctx, const char *flags, const char *macros,
                                 const char *arguments) {
  if (ctx->role == ROLE_SLAVE) return;
  auto put = [&](const char *name, const std::string &value) {
    PUTMACRO(ctx, name, mem_strdup(value.c_str()), 7);
  };
  std::string f = flags != nullptr ? squeeze(flags) : "";
  std::string m = macros != nullptr ? squeeze(macros) : "";
  // Null and empty differ: null leaves a macro as it is, while an empty text defines it as empty.
  if (flags != nullptr) {
    put("_Flags", f);
    // Drops just the first dash, so "-d -n" becomes "d -n".
    put("MAKEFLAGS", !f.empty() && (f[0] == '-' || f[0] == '/') ? f.substr(1) : f);
  }
  if (flags != nullptr || macros != nullptr)
    put("_FlagsMacros", f.empty() ? m : m.empty() ? f : f + " " + m);
  if (macros != nullptr) put("_Macros", m);
  if (arguments != nullptr) put("_Arguments", squeeze(arguments));
}

void CmdSwitchesDirective(GlobalSymTab *ctx, const char *text) {
  // Leaves settings and macros untouched while script lines are inactive.
  if (!ctx->lines_active) return;
  uint16_t dbg = QUERYGLOBALSETTING(ctx, GS_DEBUG_MACROS);
  GLOBALSETTING(ctx, GS_DEBUG_MACROS, 0);
  char *fv = GetMacroValue(ctx, "_Flags");
  char *mv = GetMacroValue(ctx, "_Macros");
  GLOBALSETTING(ctx, GS_DEBUG_MACROS, dbg);
  std::string flags = fv != nullptr ? fv : "";
  std::string macros = mv != nullptr ? mv : "";
  mem_free(fv);
  mem_free(mv);

  // The words of the flags text other than "-short" and "-long" of one option.
  auto remove_option = [&](uint16_t code) {
    std::string out;
    size_t i = 0;
    while (i < flags.size()) {
      while (i < flags.size() && flags[i] == ' ') ++i;
      size_t j = flags.find(' ', i);
      if (j == std::string::npos) j = flags.size();
      std::string w = flags.substr(i, j - i);
      i = j;
      if (w.empty()) continue;
      bool drop = false;
      if (w[0] == '-' || w[0] == '/') {
        const KeywordRow *r = match_option(w.c_str() + 1);
        // match_option() accepts a mere prefix, so the whole word is compared as well. Testing the
        // code and not the spelling lets "-d" remove "-Debug" too.
        drop = r != nullptr && r->id == code && strcasecmp(w.c_str() + 1, r->text) == 0;
      }
      if (!drop) out += (out.empty() ? "" : " ") + w;
    }
    flags = out;
  };
  // Finds whole words: "-d" inside "-debug" is passed over and the search goes on one character
  // later.
  auto has_word = [&](const std::string &w) {
    size_t pos = 0;
    while ((pos = flags.find(w, pos)) != std::string::npos) {
      bool start = pos == 0 || flags[pos - 1] == ' ';
      bool end = pos + w.size() == flags.size() || flags[pos + w.size()] == ' ';
      if (start && end) return true;
      ++pos;
    }
    return false;
  };

  std::string t = text != nullptr ? text : "";
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    size_t j = i;
    while (j < t.size() && t[j] != ' ' && t[j] != '\t') ++j;
    std::string w = t.substr(i, j - i);
    i = j;
    // Words without a sign, or with a sign and nothing behind it, are ignored without a message.
    if (w.size() < 2 || (w[0] != '+' && w[0] != '-')) continue;
    int on = w[0] == '+';
    for (const char *p = w.c_str() + 1; *p != 0;) {
      const KeywordRow *row = match_option(p);
      bool known = row != nullptr;
      if (known) {
        switch (row->id) {
          case OPT_SILENT: GLOBALSETTING(ctx, GS_SILENT, static_cast<uint16_t>(on)); break;
          case OPT_DEBUG:
            GLOBALSETTING(ctx, GS_DEBUG, static_cast<uint16_t>(on));
            for (int n = GS_DEBUG_DECISIONS; n <= GS_DEBUG_SLAVE; ++n)
              GLOBALSETTING(ctx, static_cast<int16_t>(n), static_cast<uint16_t>(on));
            break;
          case OPT_NODEBUG:
            GLOBALSETTING(ctx, GS_NODEBUG, static_cast<uint16_t>(on));
            for (int n = GS_DEBUG_DECISIONS; n <= GS_DEBUG_SLAVE; ++n)
              GLOBALSETTING(ctx, static_cast<int16_t>(n), static_cast<uint16_t>(on));
            break;
          case OPT_IGNORE: GLOBALSETTING(ctx, GS_IGNORE, static_cast<uint16_t>(on)); break;
          case OPT_NOEXECUTE: GLOBALSETTING(ctx, GS_NOEXECUTE, static_cast<uint16_t>(on)); break;
          default: known = false;
        }
      }
      // The break also protects the code below from a null row. Switches earlier in the same word
      // stay in force: "+sk" turns silent on and then reports k.
      if (!known) {
        ShowScriptError(ctx, MSGCAT_GETS(1, 553, "unsupported flag \"%s\" ignored in !CmdSwitches directive\n"),
                        w.c_str());
        break;
      }
      if (on) {
        std::string f = std::string("-") + row->text;
        if (!has_word(f)) flags += (flags.empty() ? "" : " ") + f;
      } else {
        remove_option(row->id);
      }
      p += row->len;
    }
  }
  // Passing the macros text back unchanged keeps it in _FlagsMacros, and the null leaves
  // _Arguments alone. An empty flags text is still passed, so that _Flags loses its last option
  // when that was removed.
  DEFINEFLAGANDARGUMENTMACROS(ctx, flags.c_str(), macros.c_str(), nullptr);
}
