// Internal commands of operation lines, their batch-file text, and %ForEach loops.
#include "engine/make/intcmd.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/base/taskenv.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/oplines.h"
#include "engine/make/output.h"
#include "engine/make/runcmd.h"
#include "engine/make/sidefx.h"
#include "engine/make/stampcmd.h"
#include "engine/script/condline.h"
#include "engine/script/keywords.h"
#include "engine/script/symtab.h"
#include "platform/plat_fs.h"

namespace {

// Carries out the built-in commands of operation lines, either directly or as text for a batch
// file, and steps through loops over a word list. RunInternalCommand and
// WriteInternalCommandToBatch both split a line with parse, which looks the command word up in
// this table, and then switch on its code. Both use ParseAssignment for setenv; a set in batch
// mode is handed to RunInternalCommand. A loop keeps its place in a ForEachState: StartForEach
// fills it and stores the first value, and NextForEach is then called with the same state until it
// returns 0.
constexpr IntCommand kCommands[] = {
    {"set", IC_SET, 0},           {"setenv", IC_SETENV, 0},     {"exit", IC_EXIT, 0},
    {"abort", IC_ABORT, 0},       {"echo", IC_ECHO, 0},         {"do", IC_DO, 0},
    {"cd", IC_CD, 0},             {"ObjStamp", IC_OBJSTAMP, 0}, {"ExeStamp", IC_EXESTAMP, 0},
    {"EAStamp", IC_EASTAMP, 0},   {"if", IC_IF, 1},             {"elseif", IC_ELSEIF, 1},
    {"else", IC_ELSE, 1},         {"end", IC_ENDIF, 1},         {"endif", IC_ENDIF, 1},
    {"endfor", IC_ENDFOR, 1},     {nullptr, 0, 0},
};

bool blank(char c) { return c == ' ' || c == '\t'; }

size_t word_length(const char *p) {
  size_t n = 0;
  while (p[n] != 0 && !blank(p[n]) && p[n] != '\n') ++n;
  return n;
}

// Takes off spaces and tabs only, so a newline at the end stays, along with any blanks before it.
std::string trim_right(std::string s) {
  while (!s.empty() && blank(s.back())) s.pop_back();
  return s;
}

const char *program_of(GlobalSymTab *ctx) {
  return ctx->program_name != nullptr ? ctx->program_name : "Build";
}

// The parts of an internal command line: the command word and the text after it.
struct Parsed {
  // Null when the word is not in the table; word still holds it as typed, for the error messages.
  const IntCommand *cmd = nullptr;
  std::string word;
  std::string args;
};

// Echo loses only the one blank that separates it from its text, so "echo   hi" gives args "  hi";
// other commands lose all the blanks there. Trailing blanks stay in args and are trimmed later by
// the commands that mind them.
Parsed parse(const char *text) {
  Parsed out;
  const char *p = text;
  while (blank(*p)) ++p;
  size_t n = word_length(p);
  out.word.assign(p, n);
  // The lookup measures the word again from its start, so it has to run before p moves on.
  out.cmd = FindInternalCommand(p);
  p += n;
  if (out.cmd != nullptr && out.cmd->code == IC_ECHO) {
    if (blank(*p)) ++p;
  } else {
    while (blank(*p)) ++p;
  }
  out.args = p;
  return out;
}

std::string first_word(const std::string &s) {
  size_t b = 0;
  while (b < s.size() && blank(s[b])) ++b;
  size_t e = b;
  while (e < s.size() && !blank(s[e])) ++e;
  return s.substr(b, e - b);
}

// The value of a setenv: the new text joined with the variable's current value.
std::string joined_env(const std::string &name, const std::string &value, int append,
                       int prepend) {
  // A variable that is not set counts as empty, and append wins if both flags are given. The texts
  // are joined without a separator: "a" with ";b" appended gives "a;b".
  const char *old = InstanceGetenv(name.c_str());
  std::string o = old != nullptr ? old : "";
  if (append) return o + value;
  if (prepend) return value + o;
  return value;
}

// Abort arguments come through here as well as exit ones, so the line text handed to the evaluator
// reads %exit for both.
int eval_argument(GlobalSymTab *ctx, const std::string &args) {
  std::string line = "%exit " + args;
  return EvalExpression(ctx, line.c_str(), args.c_str(), MSGCAT_GETS(1, 32, "operation line"));
}

// The exit and abort cases have no return after their call to this function, so it must not come
// back; control would run on into the next case.
[[noreturn]] void end_build(GlobalSymTab *ctx, int code) {
  FINISH_MAKE(ctx);
  MK_EXIT(ctx, code);
}

// With no batch stream open, the text is dropped without an error.
void batch_write(GlobalSymTab *ctx, const std::string &text) {
  if (ctx->batch_stream != nullptr) std::fputs(text.c_str(), ctx->batch_stream);
}

}  // namespace

// The lengths must agree before the letters are compared, so "settings" does not match "set" while
// "SetEnv" matches "setenv". An empty word has length 0, which no row has, and gives null.
const IntCommand *FindInternalCommand(const char *text) {
  if (text == nullptr) return nullptr;
  size_t n = word_length(text);
  for (const IntCommand *c = kCommands; c->name != nullptr; ++c)
    if (std::strlen(c->name) == n && strncasecmp(c->name, text, n) == 0) return c;
  return nullptr;
}

// The name ends at the first "=", "+" or blank. "A = b " gives A and "b"; "A+=;x" gives A, append
// and ";x"; "A=+x;" gives A, prepend and "x;". Without an operator the rest of the text is the
// value, so "A b" gives "b".
void ParseAssignment(const char *text, int *append, int *prepend, std::string *name,
                     std::string *value) {
  *append = *prepend = 0;
  const char *p = text;
  while (blank(*p)) ++p;
  const char *start = p;
  while (*p != 0 && *p != '=' && *p != '+' && !blank(*p)) {
    // A double-byte character passes whole.
    if (static_cast<unsigned char>(*p) >= 0x80 && p[1] != 0) ++p;
    ++p;
  }
  name->assign(start, static_cast<size_t>(p - start));
  while (blank(*p)) ++p;
  std::string v;
  // Tested before the plain "=", which would otherwise match and leave the "+" at the front of the
  // value.
  if (p[0] == '=' && p[1] == '+') {
    *prepend = 1;
    v = p + 2;
  } else if (p[0] == '+' && p[1] == '=') {
    *append = 1;
    v = p + 2;
  } else if (p[0] == '=') {
    v = p + 1;
    size_t k = 0;
    while (k < v.size() && blank(v[k])) ++k;
    v.erase(0, k);
  } else {
    v = p;
  }
  if (!*append && !*prepend) {
    size_t k = 0;
    while (k < v.size() && blank(v[k])) ++k;
    v.erase(0, k);
  }
  // Trailing blanks of a prepended value will stand between it and the old text, so they are kept.
  if (!*prepend) v = trim_right(v);
  *value = v;
}

// Joins without a separator, taking an undefined macro as empty. The 5 given to PUTMACRO is the
// same attribute that NextForEach puts on a loop variable when its loop ends.
void SetMacroCommand(GlobalSymTab *ctx, const char *name, const char *value, int append,
                     int prepend) {
  std::string v = value;
  if (append || prepend) {
    char *old = GetMacroValue(ctx, name);
    std::string o = old != nullptr ? old : "";
    mem_free(old);
    v = append ? o + v : v + o;
  }
  PUTMACRO(ctx, name, mem_strdup(v.c_str()), 5);
}

void RunInternalCommand(GlobalSymTab *ctx, const char *text, int *status) {
  *status = 0;
  Parsed c = parse(text);
  uint16_t code = c.cmd != nullptr ? c.cmd->code : 0;
  // Recorded before the switch because abort, and exit with an argument, end the process inside it
  // and would never reach a later call. The "%" that the caller stripped is put back.
  if (ctx->role == ROLE_SLAVE &&
      (code == IC_SET || code == IC_SETENV || code == IC_EXIT || code == IC_ABORT || code == IC_CD))
    RecordSideEffect(ctx, (std::string("%") + text).c_str());
  switch (code) {
    case IC_SET: {
      int append = 0, prepend = 0;
      std::string name, value;
      ParseAssignment(c.args.c_str(), &append, &prepend, &name, &value);
      // An empty name or one bad character refuses the whole assignment: the message is shown, no
      // macro is changed and status stays 0.
      bool valid = !name.empty();
      for (char ch : name)
        if (!is_macro_name_char(static_cast<unsigned char>(ch))) valid = false;
      if (!valid) {
        ShowAlways(ctx, MSGCAT_GETS(1, 0, "%s: Illegal character in macro name \"%s\" in %%set directive\n"),
                   program_of(ctx), name.c_str());
        return;
      }
      SetMacroCommand(ctx, name.c_str(), value.c_str(), append, prepend);
      return;
    }
    case IC_SETENV: {
      int append = 0, prepend = 0;
      std::string name, value;
      ParseAssignment(c.args.c_str(), &append, &prepend, &name, &value);
      std::string v = joined_env(name, value, append, prepend);
      if (InstanceSetenv(name.c_str(), v.c_str()) != 0) *status = 1;
      if (ctx->executor_window != 0) {
        // The message carries the finished value with a plain "=", so a += or =+ is joined once,
        // here, and is not applied a second time by the receiver.
        std::string msg = "%setenv " + name + "=" + v;
        RunCommand(ctx, msg.c_str(), 0, 0);
      } else {
        GLOBALSETTING(ctx, GS_ENV_CHANGED, 1);
      }
      return;
    }
    case IC_EXIT: {
      ctx->stop_list = STOP_EXIT;
      std::string arg = trim_right(c.args);
      // A bare exit returns to the caller with stop_list set to STOP_EXIT; with an argument the
      // process ends here and the value becomes its exit code.
      if (arg.empty()) {
        ResetCondDepth(ctx);
        return;
      }
      end_build(ctx, eval_argument(ctx, arg));
    }
    case IC_ABORT: {
      ctx->stop_list = STOP_ABORT;
      std::string arg = trim_right(c.args);
      // Unlike exit, abort ends the process even without an argument, then with code 0.
      int value = arg.empty() ? 0 : eval_argument(ctx, arg);
      ResetCondDepth(ctx);
      end_build(ctx, value);
    }
    case IC_ECHO:
      ShowAlways(ctx, "%s\n", c.args.c_str());
      if (ctx->out_stream != nullptr) std::fflush(ctx->out_stream);
      return;
    case IC_CD: {
      // Only the first word names the directory, and no word means the current one. The executor,
      // when there is one, is sent the full argument text even if the change failed here.
      std::string dir = first_word(c.args);
      char *full = full_path(dir.empty() ? "." : dir.c_str());
      if (full == nullptr || plat_chdir(full) != 0) *status = 1;
      mem_free(full);
      if (ctx->executor_window != 0) {
        std::string msg = "%" + c.word + " " + c.args;
        RunCommand(ctx, msg.c_str(), 0, 0);
      }
      return;
    }
    case IC_OBJSTAMP: *status = ObjStampCommand(ctx, c.args.c_str()); return;
    case IC_EXESTAMP: *status = ExeStampCommand(ctx, c.args.c_str()); return;
    case IC_EASTAMP: return;
    // Table words without a case above, such as the conditionals, end here just like unknown
    // words.
    default:
      _SHOWERROR(ctx, MSGCAT_GETS(1, 0, "%s: Unknown internal command \"%s\"\n"), program_of(ctx),
                 c.word.c_str());
      *status = 1;
      return;
  }
}

// The line still has its prefix here, whereas RunInternalCommand expects the text after it. Lines
// without "%" or "!" are ordinary commands and are copied unchanged.
void WriteInternalCommandToBatch(GlobalSymTab *ctx, const char *line) {
  if (line[0] != '%' && line[0] != '!') {
    batch_write(ctx, std::string(line) + "\n");
    return;
  }
  Parsed c = parse(line + 1);
  if (c.cmd == nullptr)
    _CRASH(ctx, 5, MSGCAT_GETS(1, 0, "%s: Unknown internal command \"%s\"\n"), program_of(ctx),
           c.word.c_str());
  switch (c.cmd->code) {
    // Macros belong to this process and not to the shell, so the assignment is done now and the
    // batch file gets nothing.
    case IC_SET: {
      int status = 0;
      RunInternalCommand(ctx, line + 1, &status);
      return;
    }
    case IC_SETENV: {
      int append = 0, prepend = 0;
      std::string name, value;
      ParseAssignment(c.args.c_str(), &append, &prepend, &name, &value);
      // The old value is left as a %name% reference, so the shell joins it when the batch runs:
      // "PATH+=;x" becomes "set PATH=%PATH%;x".
      if (append) batch_write(ctx, "set " + name + "=%" + name + "%" + value + "\n");
      else if (prepend) batch_write(ctx, "set " + name + "=" + value + "%" + name + "%\n");
      else batch_write(ctx, "set " + name + "=" + value + "\n");
      return;
    }
    case IC_EXIT: {
      std::string arg = trim_right(c.args);
      if (arg.empty()) return;
      eval_argument(ctx, arg);
      batch_write(ctx, "exit\n");
      return;
    }
    case IC_ABORT: batch_write(ctx, "exit\n"); return;
    case IC_ECHO:
      // A bare "echo" would make the shell report its echo state; "echo." prints an empty line.
      batch_write(ctx, c.args.empty() ? std::string("@echo.\n") : "@echo " + c.args + "\n");
      return;
    case IC_CD: batch_write(ctx, "cd " + trim_right(c.args) + "\n"); return;
    default: return;
  }
}

// "f in a b" stores f as the variable and a and b as the values, then sets f to a. A missing
// variable or an empty list returns 0 without setting a macro.
int StartForEach(GlobalSymTab *ctx, const char *text, const SpecialMacros *sp, ForEachState *st) {
  st->var.clear();
  st->values.clear();
  st->next = 0;
  const char *p = text;
  while (blank(*p)) ++p;
  if (*p == 0) {
    ShowScriptError(ctx, "%s", MSGCAT_GETS(1, 0, "%%ForEach is missing loop variable.\n"));
    return 0;
  }
  size_t n = word_length(p);
  st->var.assign(p, n);
  p += n;
  while (blank(*p)) ++p;
  // The keyword must stand alone, so a word such as "index" is not taken for it. When it is
  // missing the error is shown, and the text after the variable still serves as the list.
  if ((p[0] == 'i' || p[0] == 'I') && (p[1] == 'n' || p[1] == 'N') && (p[2] == 0 || blank(p[2]))) {
    p += 2;
  } else {
    ShowScriptError(ctx, "%s", MSGCAT_GETS(1, 681, "%%ForEach is missing keyword 'in'.\n"));
  }
  std::string rest = p;
  // The text is split again after expansion, so one macro reference can yield several loop values,
  // or none when it expands to nothing. NextWord works through a cursor into a private copy.
  auto add_words = [&](const std::string &expanded) {
    std::string buf = expanded;
    char *cursor = buf.data();
    for (char *w = NextWord(&cursor); w != nullptr; w = NextWord(&cursor))
      if (*w != 0) st->values.emplace_back(w);
  };
  auto expanded = [&](const std::string &t) {
    char *e = ExpandMacrosFor(ctx, t.c_str(), 1, sp);
    std::string out = e != nullptr ? e : "";
    mem_free(e);
    return out;
  };
  bool whole_done = false;
  size_t k = 0;
  while (k < rest.size()) {
    while (k < rest.size() && blank(rest[k])) ++k;
    if (k >= rest.size()) break;
    // A reference with blanks or arguments inside its brackets is expanded with the rest at once.
    if (!whole_done && rest[k] == '$' && k + 1 < rest.size() && (rest[k + 1] == '(' || rest[k + 1] == '[')) {
      char open = rest[k + 1], close = open == '(' ? ')' : ']';
      int depth = 0;
      bool inner = false;
      // Depth counts nested brackets of the same kind, and only separators at depth 1 set inner.
      // "$(SRC)" closes with inner false and is handled as a word below; "$(SRC:x)" sets it at the
      // colon.
      for (size_t j = k + 1; j < rest.size(); ++j) {
        if (rest[j] == open) ++depth;
        else if (rest[j] == close && --depth == 0) break;
        else if (depth == 1 && (blank(rest[j]) || rest[j] == ',' || rest[j] == ':')) inner = true;
      }
      whole_done = true;
      if (inner) {
        add_words(expanded(rest.substr(k)));
        break;
      }
    }
    std::string buf = rest.substr(k);
    char *cursor = buf.data();
    char *w = NextWord(&cursor);
    if (w == nullptr) break;
    std::string word = w;
    // Moves k by as much of the copy as NextWord consumed, so the next round starts after this
    // word.
    k += static_cast<size_t>(cursor - buf.data());
    add_words(expanded(word));
  }
  if (st->values.empty()) return 0;
  PUTMACRO(ctx, st->var.c_str(), mem_strdup(st->values[0].c_str()), 8);
  // Value 0 is already in the macro, so NextForEach goes on with value 1.
  st->next = 1;
  return 1;
}

// With three values, StartForEach sets the first, two calls here return 1 and the third returns 0.
// The list is emptied at the end, so a further call returns 0 again.
int NextForEach(GlobalSymTab *ctx, ForEachState *st) {
  if (st->next < st->values.size()) {
    PUTMACRO(ctx, st->var.c_str(), mem_strdup(st->values[st->next].c_str()), 8);
    ++st->next;
    return 1;
  }
  Symbol *s = looksym(ctx, st->var.c_str(), 1, nullptr);
  if (s != nullptr) {
    // Attribute 8 marks the variable while the loop runs; it is exchanged for 5, which
    // SetMacroCommand also uses.
    bigset_remove(8, &s->attrs);
    bigset_add(5, &s->attrs);
  }
  st->values.clear();
  return 0;
}
