// Running a target's operation lines: whether the rule runs at all, the bookkeeping of times and
// file states around it, .INIT once per build, touch mode, and each line with its prefix, its
// iterations, its here-documents and the status its command returns.
#include "engine/make/oplines.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/base/taskenv.h"
#include "engine/make/distmaster.h"
#include "engine/make/distwait.h"
#include "engine/make/intcmd.h"
#include "engine/make/localscr.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/make/rundrv.h"
#include "engine/make/runcmd.h"
#include "engine/make/stampcmd.h"
#include "engine/make/sidefx.h"
#include "engine/script/condline.h"
#include "engine/script/deplines.h"
#include "engine/script/heredoc.h"
#include "engine/script/keywords.h"
#include "engine/script/symtab.h"
#include "platform/plat_exec.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs only; other white space such as a newline stays.
std::string trimmed(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Copies of operation lines are released with mem_free, so the default deleter of unique_ptr would
// not fit them.
struct MemFree {
  void operator()(void *p) const { mem_free(p); }
};
using OpCopy = std::unique_ptr<OpLine, MemFree>;

// Takes over the expanded text and frees it; a null result becomes an empty string.
std::string expand(GlobalSymTab *ctx, const std::string &text, int mode, const SpecialMacros *sp) {
  char *e = ExpandMacrosFor(ctx, text.c_str(), mode, sp);
  std::string out = e != nullptr ? e : "";
  mem_free(e);
  return out;
}

bool nmake(GlobalSymTab *ctx) { return ctx->builder_type == BUILDER_NMAKE; }

// Word modifiers, in table order.
struct Modifier {
  const char *word;
  // ParseLinePrefix switches on this number, so a new row needs a matching case there.
  int code;
};
// The closing parenthesis is part of each word, so no entry is the beginning of another and the
// order of rows does not affect the match.
constexpr Modifier kModifiers[] = {
    {"(shell)", 0},  {"(noshell)", 1},     {"(memswap)", 2}, {"(iterate)", 3},   {"(reevaluate)", 4},
    {"(silent)", 5}, {"(trackerrors)", 6}, {"(always)", 7},  {"(extraline)", 8}, {"(ignore)", 9},
};

// The conditional command word at p ("if", "elseif", "else", "end", "endif", "endfor").
bool conditional_word_at(const char *p) {
  while (blank(*p)) ++p;
  const IntCommand *c = FindInternalCommand(p);
  return c != nullptr && c->conditional;
}

// Moves p past the digits. given tells a missing number from a written 0, which matters because
// "-0" ignores nothing while "-" ignores every status.
uint16_t read_limit(const char **p, bool *given) {
  unsigned n = 0;
  *given = false;
  while (std::isdigit(static_cast<unsigned char>(**p))) {
    *given = true;
    n = n * 10 + static_cast<unsigned>(**p - '0');
    // Clamped at each digit, so a long number cannot overflow: 99999 ends as 65535.
    if (n > 0xFFFF) n = 0xFFFF;
    ++*p;
  }
  return static_cast<uint16_t>(n);
}

// The first of "$?", "$(_NewSources)", "$**", "$(_Sources)" in text: 1 for all dependents
// ("$**", "$(_Sources)"), 0 for the newer ones (also when none is named).
int iteration_mode(const std::string &text) {
  struct Ref {
    const char *text;
    int all;
  };
  constexpr Ref refs[] = {{"$?", 0}, {"$(_newsources)", 0}, {"$**", 1}, {"$(_sources)", 1}};
  size_t best = std::string::npos;
  int mode = 0;
  for (const Ref &r : refs) {
    size_t n = std::strlen(r.text);
    // Searching only before the best position makes the leftmost reference win. In "copy $** $?"
    // the first row finds "$?" at 9, then "$**" is found at 5 and replaces it.
    for (size_t k = 0; k + n <= text.size() && k < best; ++k) {
      if (strncasecmp(text.c_str() + k, r.text, n) == 0) {
        best = k;
        mode = r.all;
        break;
      }
    }
  }
  return mode;
}

// The text of the first record of a nested list.
std::string first_line_of(VList *list) {
  VListNode node{};
  auto *rec = static_cast<OpLine *>(vl_first(list, &node));
  // An empty nested list gives an empty text, which iteration_mode reads as the newer dependents.
  if (rec == nullptr) return "";
  OpCopy copy(CopyOpLine(rec));
  const char *t = OpLineText(copy.get());
  return t != nullptr ? t : "";
}

// "lib/x.lib(foo.obj)" gives ".lib", since the member is cut off first. A dot in a directory does
// not count, so "dir.d/prog" gives ".", as does a null target.
std::string extension_of(const char *target) {
  std::string t = target != nullptr ? target : "";
  size_t paren = t.find('(');
  if (paren != std::string::npos) t.resize(paren);
  size_t slash = t.find_last_of('/');
  size_t dot = t.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return ".";
  return t.substr(dot);
}

// The command's status is only shown in the message; the build itself exits with 5.
[[noreturn]] void error_exit(GlobalSymTab *ctx, int status, const std::string &line) {
  _CRASH(ctx, 5, MSGCAT_GETS(1, 0, "error exit %d from command:\n\t\"%s\""), status, line.c_str());
  MK_EXIT(ctx, 5);
}

// Runs a rule's list and closes the conditional levels it left: open ones end the build.
int run_rule_list(GlobalSymTab *ctx, Symbol *rule, int *reevaluate, int in_error,
                  SpecialMacros *sp) {
  // The stack and depth at entry are the mark to return to: levels above them were opened by this
  // list.
  CondStack *outer = ctx->cond;
  int16_t depth = outer != nullptr ? outer->depth : 0;
  int any = RunOperationList(ctx, rule, &static_cast<RuleInfo *>(rule->value)->ops, reevaluate,
                             in_error, sp);
  // A list that was stopped may have left conditionals open in the normal course, so they are
  // reset here rather than reported as an error below.
  if (ctx->stop_list != STOP_NONE && ctx->cond != outer) ResetCondDepth(ctx);
  // Removes stacks that nested groups pushed and did not pop, stopping at the entry stack or at
  // the context's base.
  while (ctx->cond != outer && ctx->cond != nullptr && ctx->cond != &ctx->cond_base)
    PopCondStack(ctx);
  if (ctx->cond == outer && outer != nullptr && outer->depth > depth && ctx->stop_list == STOP_NONE)
    _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 15, "Open conditionals in operation lines"));
  return any;
}

// The error handler of a failing line that does not keep working.
void handle_error(GlobalSymTab *ctx, int status, const std::string &line, int in_error,
                  SpecialMacros *sp) {
  const char *target = sp != nullptr ? sp->target : nullptr;
  // in_error is set while the lines of an error rule run, so a failure there does not start the
  // handler again.
  if (!in_error) {
    ResetCondDepth(ctx);
    // For the target "prog.obj" the rule ".ERROR.obj" is tried first, then plain ".ERROR".
    std::string name = ".ERROR" + extension_of(target);
    Symbol *er = looksym(ctx, name.c_str(), 10, nullptr);
    if (er == nullptr) er = looksym(ctx, ".ERROR", 10, nullptr);
    if (er != nullptr && er->value != nullptr) {
      int reeval = 0;
      RunOperationList(ctx, er, &static_cast<RuleInfo *>(er->value)->ops, &reeval, 1, sp);
      // Set after the handler's list has run, because RunOperationList clears stop_list before
      // each of its lines. The value then stops the list in which the failure happened.
      ctx->stop_list = STOP_ERROR_RULE;
      return;
    }
    error_exit(ctx, status, line);
  }
  // Reached when a line of the error rule itself failed. The target is removed before the exit
  // unless nothing is being executed or targets are kept as precious.
  if (target != nullptr && !QUERYGLOBALSETTING(ctx, GS_NOEXECUTE) &&
      !QUERYGLOBALSETTING(ctx, GS_PRECIOUS_ALL))
    std::remove(target);
  error_exit(ctx, status, line);
}

// Run-time directives of operation lines; 1 when the line was one.
int run_time_directive(GlobalSymTab *ctx, const std::string &line) {
  size_t end = 0;
  while (end < line.size() && !blank(line[end])) ++end;
  // Only the first word is compared, as a whole and without case, so a command such as "./tool" is
  // no directive.
  std::string word = line.substr(0, end);
  std::string arg = trimmed(line.substr(end));
  auto is = [&](const char *w) { return strcasecmp(word.c_str(), w) == 0; };
  auto first_word = [&](const std::string &s) {
    size_t e = 0;
    while (e < s.size() && !blank(s[e])) ++e;
    return s.substr(0, e);
  };
  enum { SHELL, NOSHELL, RENAME, KEEP, NOKEEP, MEMSWAP, NOMEMSWAP, REMOVE, NONE } kind = NONE;
  if (is(".SHELL")) kind = SHELL;
  else if (is(".NOSHELL")) kind = NOSHELL;
  else if (is(".LIS_FILE") || is(".RenameTemp")) kind = RENAME;
  else if (is(".KEEP_LIS") || is(".KeepTemp")) kind = KEEP;
  else if (is(".NOKEEP_LIS") || is(".NoKeepTemp")) kind = NOKEEP;
  else if (is(".MEMSWAP")) kind = MEMSWAP;
  else if (is(".NOMEMSWAP")) kind = NOMEMSWAP;
  else if (is(".RemoveOnExit")) kind = REMOVE;
  if (kind == NONE) return 0;
  // Recorded only once the word is known to be a directive, so ordinary commands that start with a
  // dot leave no record.
  if (ctx->role == ROLE_SLAVE) RecordSideEffect(ctx, line.c_str());
  switch (kind) {
    case SHELL:
      directive_globalsetting(ctx, GS_SHELL, 1);
      // Without an argument the directive turns the setting on and keeps the shell text that was
      // there.
      if (!arg.empty()) {
        mem_free(ctx->shell_text);
        ctx->shell_text = mem_strdup(arg.c_str());
      }
      break;
    case NOSHELL: directive_globalsetting(ctx, GS_SHELL, 0); break;
    case RENAME:
      if (!first_word(arg).empty()) {
        mem_free(ctx->lis_pattern);
        ctx->lis_pattern = mem_strdup(first_word(arg).c_str());
      }
      directive_globalsetting(ctx, GS_RENAMETEMP, 1);
      break;
    case KEEP: directive_globalsetting(ctx, GS_KEEPTEMP, 1); break;
    case NOKEEP: directive_globalsetting(ctx, GS_KEEPTEMP, 0); break;
    case MEMSWAP: {
      size_t colon = arg.find(':');
      // Names follow the colon if there is one; otherwise the whole argument is the list.
      std::string names = colon != std::string::npos ? arg.substr(colon + 1) : arg;
      // The new list replaces the old one. If no names follow, it stays empty, and memswap_line
      // then takes the setting to cover all commands.
      FREE_NAMELIST(&ctx->memswap_cmds);
      // NextWord works through a mutable cursor, so it gets a copy of its own.
      std::string buf = names;
      char *cursor = buf.data();
      for (char *w = NextWord(&cursor); w != nullptr; w = NextWord(&cursor))
        if (*w != 0) append_namelist(&ctx->memswap_cmds, w, 0);
      directive_globalsetting(ctx, GS_MEMSWAP, 1);
      break;
    }
    case NOMEMSWAP: cmdline_globalsetting(ctx, GS_MEMSWAP, 0); break;
    case REMOVE: {
      std::string file = first_word(arg);
      if (!file.empty()) {
        char *full = full_path(file.c_str());
        // The full path is stored so that the file is still found if the current directory
        // changes; the name as given is used when no full path is available.
        defsym(ctx, full != nullptr ? full : file.c_str(), 17);
        mem_free(full);
      }
      break;
    }
    case NONE: break;
  }
  return 1;
}

}  // namespace

int RunTimeDirective(GlobalSymTab *ctx, const char *line) {
  return line != nullptr ? run_time_directive(ctx, line) : 0;
}

namespace {

// A conditional command of an operation line: text is the line after its "%" or "!".
void conditional_command(GlobalSymTab *ctx, const std::string &line, const IntCommand *c,
                         const char *after_word) {
  // after_word must point into this same line string: the default case below computes the length
  // of the word from the distance between the two.
  if (QUERYGLOBALSETTING(ctx, GS_VIEW)) EchoOperationLine(ctx, line.c_str());
  std::string arg = trimmed(after_word);
  const char *where = MSGCAT_GETS(1, 32, "operation line");
  switch (c->code) {
    case IC_IF: {
      // An IF among inactive lines is not evaluated, but it still opens a level. Without that, its
      // %endif would close the enclosing conditional.
      int truth = ctx->lines_active ? EvalExpression(ctx, line.c_str(), arg.c_str(), where) != 0 : 0;
      CondIf(ctx, truth);
      break;
    }
    case IC_ELSEIF: {
      // Active lines mean that an earlier branch is being run, so this one is false and its
      // expression is not evaluated.
      int truth = ctx->lines_active ? 0 : EvalExpression(ctx, line.c_str(), arg.c_str(), "ELSEIF") != 0;
      CondBranch(ctx, truth, "ELSEIF");
      break;
    }
    case IC_ELSE: CondBranch(ctx, 1, "ELSE"); break;
    default: {
      // Passes on the closing word as it was written, with "%" in front even if the line used "!":
      // "!endif" becomes "%endif".
      std::string word(line.c_str() + 1, static_cast<size_t>(after_word - line.c_str() - 1));
      CondEndIf(ctx, trimmed("%" + word).c_str(), IC_ENDIF);
      break;
    }
  }
}

// "%do target": the rule of the target (or generalized rule) runs with the current macros.
void do_command(GlobalSymTab *ctx, const char *args, SpecialMacros *sp, int *reevaluate) {
  // Only the first word of the arguments names the target; anything after it is ignored.
  std::string rest = trimmed(args);
  size_t e = 0;
  while (e < rest.size() && !blank(rest[e])) ++e;
  std::string name = rest.substr(0, e);
  Symbol *rule = FindRuleOfName(ctx, name.c_str());
  if (rule == nullptr || rule->value == nullptr) {
    // A name without a rule is reported and the calling list goes on.
    ShowMessage(ctx, MSGCAT_GETS(1, 0, "%sCan't do %s, continuing.\n"),
                ctx->debug_indent_ptr != nullptr ? ctx->debug_indent_ptr : "", name.c_str());
    return;
  }
  RunOperationList(ctx, rule, &static_cast<RuleInfo *>(rule->value)->ops, reevaluate, 0, sp);
  // The stop reason of the inner list is cleared so that it does not end the list that holds the
  // %do line.
  ctx->stop_list = STOP_NONE;
}

// The line's own modifier comes first, then the global setting. An empty name list covers all
// commands; otherwise the command must begin with a listed name, so "link" also matches "linker
// x".
bool memswap_line(GlobalSymTab *ctx, const LineSettings &st, const std::string &cmd) {
  if (st.memswap) return true;
  if (!QUERYGLOBALSETTING(ctx, GS_MEMSWAP)) return false;
  if (ctx->memswap_cmds == nullptr) return true;
  for (NameListNode *n = ctx->memswap_cmds; n != nullptr; n = n->next)
    if (strncasecmp(cmd.c_str(), n->text, std::strlen(n->text)) == 0) return true;
  return false;
}

// The status of an internal function call record. The implicit stamps give theirs here.
int run_callback_op(GlobalSymTab *ctx, OpLine *rec, Symbol *rule, int status, SpecialMacros *sp) {
  return RunCallbackOp(ctx, rec, rule, status, sp);
}

// Closes the files of here-documents that were named but not written (an exit thrown between
// the two, or a line that did not run). It touches no record: after an exit they are gone.
struct ScriptFilesGuard {
  // Set just before the files are named, so lines without here-documents release nothing.
  bool armed;
  ~ScriptFilesGuard() {
    if (armed) ReleaseLocalScriptFiles();
  }
};

// One pass of a plain line. Returns false when the line failed (the loop stops).
bool run_plain(GlobalSymTab *ctx, Symbol *rule, OpLine *rec, const std::string &line,
               uint32_t flags, const LineSettings &st, int *reevaluate, int in_error,
               SpecialMacros *sp) {
  std::string cmd;
  if (rec->callback == nullptr) {
    // A line with here-documents is not expanded here: RunOperationLine has already passed it,
    // with its macros, through PutLocalScriptNames.
    cmd = (flags & OP_SCRIPTS) ? line : expand(ctx, line, 1, sp);
    // StripLinePrefix edits in place and needs a writable, NUL-terminated buffer. It runs after
    // the expansion because a macro may itself supply prefix characters.
    std::vector<char> buf(cmd.begin(), cmd.end());
    buf.push_back(0);
    StripLinePrefix(ctx, buf.data());
    cmd = buf.data();
  }
  const IntCommand *ic = nullptr;
  const char *after_word = nullptr;
  if (!cmd.empty() && (cmd[0] == '%' || cmd[0] == '!')) {
    const char *p = cmd.c_str() + 1;
    while (blank(*p)) ++p;
    ic = FindInternalCommand(p);
    if (ic != nullptr) after_word = p + std::strlen(ic->name);
  }
  // Directives are handled before the NoExecute and batch tests, so they take effect in those
  // modes too.
  if (!cmd.empty() && cmd[0] == '.' && ctx->lines_active && run_time_directive(ctx, cmd)) return true;
  // Conditionals must come before the test of lines_active. An %else or %endif among skipped lines
  // would otherwise go unseen and the lines after it would stay skipped.
  if (ic != nullptr && ic->conditional) {
    conditional_command(ctx, cmd, ic, after_word);
    return true;
  }
  if (!ctx->lines_active) return true;
  if (ic != nullptr && ic->code == IC_DO) {
    do_command(ctx, after_word, sp, reevaluate);
    return true;
  }
  // A callback record has no command text either, so it is excluded here and goes on to its own
  // branch.
  if (rec->callback == nullptr && cmd.empty()) return true;
  bool swap = rec->callback == nullptr && memswap_line(ctx, st, cmd);
  (void)swap;  // the command seam has no swap choice: commands run as they are
  // The "&" prefix or "(always)" makes a line run even under NoExecute.
  bool noexec = QUERYGLOBALSETTING(ctx, GS_NOEXECUTE) && !st.always;
  // With a batch stream open, commands are written to it instead of being run. Implicit stamps are
  // left out, and here-documents end the build.
  if (ctx->batch_stream != nullptr) {
    if (rec->callback != nullptr) return true;
    if (noexec) {
      EchoOperationLine(ctx, cmd.c_str());
      return true;
    }
    if (flags & OP_SCRIPTS)
      _CRASH(ctx, 5, MSGCAT_GETS(1, 0, "Local input script usage invalid in %s mode"),
             ctx->batch_kind != nullptr ? ctx->batch_kind : "batch");
    WriteInternalCommandToBatch(ctx, cmd.c_str());
    return true;
  }
  int status = 0;
  if (noexec) {
    // An implicit stamp shows itself under -NoExecute and writes nothing.
    if (rec->callback != nullptr) {
      run_callback_op(ctx, rec, rule, 0, sp);
      return true;
    }
    EchoOperationLine(ctx, cmd.c_str());
    if (flags & OP_SCRIPTS) WriteLocalScripts(ctx, rec, 1, sp);
    // These three act on the build itself rather than start a program, so they run even when
    // commands are only shown. Their status is not examined.
    if (ic != nullptr && (ic->code == IC_SET || ic->code == IC_EXIT || ic->code == IC_ABORT))
      RunInternalCommand(ctx, cmd.c_str() + 1, &status);
    return true;
  }
  if (rec->callback != nullptr) {
    // An implicit stamp: a failed line has stopped the list before it, so the lines before it
    // succeeded (an ignored failure counts as success). Its failure fails the target but never
    // ends the build.
    const int result = run_callback_op(ctx, rec, rule, 0, sp);
    ctx->last_exit_status = static_cast<uint16_t>(result);
    if (result != 0) {
      ctx->stop_list = STOP_FAILED;
      return false;
    }
    return true;
  }
  if (!(flags & OP_SILENT)) EchoOperationLine(ctx, cmd.c_str());
  // The files have to exist before the command that reads them starts; the 0 in place of the 1
  // used above marks a real run.
  if (flags & OP_SCRIPTS) WriteLocalScripts(ctx, rec, 0, sp);
  if (cmd[0] == '%' || cmd[0] == '!') {
    RunInternalCommand(ctx, cmd.c_str() + 1, &status);
  } else {
    status = RunCommand(ctx, cmd.c_str(), st.shell ? 1 : 0, 1);
    int err = ctx->last_exec_error;
    if (err != 0) {
      ReportExecError(ctx, err, cmd.c_str());
      // The command never ran: it failed, whatever status came with the error.
      if (status == 0) status = err;
    }
    // Sixteen bytes hold any 32-bit int: "-2147483648" needs eleven and the NUL.
    char num[16];
    std::snprintf(num, sizeof num, "%d", status);
    PUTMACRO(ctx, "PCTSTATUS", mem_strdup(num), 5);
  }
  ctx->last_exit_status = static_cast<uint16_t>(status);
  if (st.extraline) ShowMessage(ctx, "\n");
  // The command may have asked for a stop itself. True is returned because the line did not fail;
  // RunOperationLine looks at stop_list on its own.
  if (ctx->stop_list != STOP_NONE) return true;
  if (status == 0 || st.trackerrors) return true;
  // An ignored status is still an error when it exceeds a given limit: with "-4" the statuses 1 to
  // 4 pass and 5 fails. Without a number any status passes.
  bool error = !(flags & OP_IGNORE) || (st.limit_given && status > st.ignore_limit);
  if (!error) return true;
  // Ends this target's list but not the build; MakeTargetByRule turns STOP_FAILED into its result
  // 4.
  if (flags & OP_KEEPWORKING) {
    ctx->stop_list = STOP_FAILED;
    return false;
  }
  handle_error(ctx, status, cmd, in_error, sp);
  return false;
}

}  // namespace

// Collects settings from the front of a line and returns a pointer into text where the command
// starts. flags and s are added to, so the caller sets the defaults. "@-4*cl x.c" gives silent, an
// ignore limit of 4, no shell, and "cl x.c". A blank ends the prefix: "@ -cl" returns "-cl".
const char *ParseLinePrefix(GlobalSymTab *ctx, const char *text, uint32_t *flags, LineSettings *s) {
  const char *p = text;
  while (blank(*p)) ++p;
  for (;;) {
    char c = *p;
    if (c == '@') {
      *flags |= OP_SILENT;
      ++p;
    } else if (c == '-') {
      *flags |= OP_IGNORE;
      ++p;
      bool given = false;
      uint16_t n = read_limit(&p, &given);
      if (given) {
        s->ignore_limit = n;
        s->limit_given = true;
      }
    } else if (c == '=') {
      s->reevaluate = true;
      ++p;
    } else if (c == '!') {
      // "!if" is a conditional command and "!copy" an iterated one. Breaking off here leaves the
      // "!" in the returned text, where run_plain needs it to recognise the command.
      if (conditional_word_at(p + 1)) break;
      s->iterate = true;
      ++p;
    } else if (c == '*') {
      s->shell = false;
      ++p;
    } else if (c == '+') {
      s->shell = true;
      ++p;
    } else if (c == '&') {
      s->always = true;
      ++p;
    } else if (c == '>') {
      s->extraline = true;
      ++p;
    } else if (c == '~') {
      s->trackerrors = true;
      ++p;
    } else if (c == ':') {
      s->memswap = true;
      ++p;
    } else if (c == '^' && !nmake(ctx)) {
      // Outside NMAKE mode the character is skipped and changes no setting.
      ++p;
    } else if (c == '(') {
      const Modifier *m = nullptr;
      for (const Modifier &row : kModifiers)
        if (strncasecmp(p, row.word, std::strlen(row.word)) == 0) m = &row;
      // An unknown word in parentheses belongs to the command, so "(cd x; make)" is returned
      // whole.
      if (m == nullptr) break;
      p += std::strlen(m->word);
      switch (m->code) {
        case 0: s->shell = true; break;
        case 1: s->shell = false; break;
        case 2: s->memswap = true; break;
        case 3: s->iterate = true; break;
        case 4: s->reevaluate = true; break;
        case 5: *flags |= OP_SILENT; break;
        case 6: s->trackerrors = true; break;
        case 7: s->always = true; break;
        case 8: s->extraline = true; break;
        case 9: {
          *flags |= OP_IGNORE;
          bool given = false;
          // The limit follows the closing parenthesis: "(ignore)4" means the same as "-4".
          uint16_t n = read_limit(&p, &given);
          if (given) {
            s->ignore_limit = n;
            s->limit_given = true;
          }
          break;
        }
      }
    } else {
      break;
    }
  }
  // One such character ends the prefix for good, so a command may begin with a prefix character:
  // "|-x" returns "-x".
  if (*p == '|' || (*p == '^' && nmake(ctx))) ++p;
  while (blank(*p)) ++p;
  return p;
}

void StripLinePrefix(GlobalSymTab *ctx, char *text) {
  if (text == nullptr) return;
  // The flags and settings found here are thrown away; RunOperationLine has already collected them
  // from its own parse.
  uint32_t flags = 0;
  LineSettings s{};
  const char *rest = ParseLinePrefix(ctx, text, &flags, &s);
  // Source and target overlap in the same buffer, hence memmove; the extra byte carries the NUL.
  std::memmove(text, rest, std::strlen(rest) + 1);
}

int RunOperationList(GlobalSymTab *ctx, Symbol *rule, VList *list, int *reevaluate, int in_error,
                     SpecialMacros *sp) {
  // The periodic tasks wait while the list runs. They are held in the context, so that an exit
  // from the list (which releases the context at once) releases them too.
  const bool holding = ctx->periodic != nullptr && ctx->periodic_held == nullptr;
  if (holding) {
    // Only the outermost list takes the tasks. A nested one finds periodic_held set, leaves it
    // alone and does not give the tasks back too early.
    ctx->periodic_held = ctx->periodic;
    ctx->periodic = nullptr;
  }
  int any = 0;
  VListNode node{};
  for (void *data = vl_first(list, &node); data != nullptr; data = vl_next(list, &node)) {
    // The copy lives for one turn of the loop, so nothing that outlasts the line may point into
    // it.
    OpCopy rec(CopyOpLine(static_cast<OpLine *>(data)));
    // Cleared before each line, so a stop seen below comes from this line. It is left set on
    // return for the caller to read, and a caller that wants a stop of its own must set it
    // afterwards.
    ctx->stop_list = STOP_NONE;
    int completed = 0;
    RunOperationLine(ctx, rule, rec.get(), reevaluate, in_error, sp, &completed);
    if (ctx->stop_list != STOP_NONE) break;
    // The result tells whether at least one line completed, even if a later one stopped the list.
    if (completed) any = 1;
  }
  if (holding) {
    ctx->periodic = ctx->periodic_held;
    ctx->periodic_held = nullptr;
  }
  return any;
}

void RunOperationLine(GlobalSymTab *ctx, Symbol *rule, OpLine *rec, int *reevaluate, int in_error,
                      SpecialMacros *sp, int *completed) {
  *completed = 0;
  // The global settings can only add to the line's own flags. The local copy leaves the record
  // unchanged.
  uint32_t flags = rec->flags;
  if (QUERYGLOBALSETTING(ctx, GS_IGNORE)) flags |= OP_IGNORE;
  if (QUERYGLOBALSETTING(ctx, GS_KEEPWORKING)) flags |= OP_KEEPWORKING;
  if (QUERYGLOBALSETTING(ctx, GS_SILENT)) flags |= OP_SILENT;
  if (ctx->builder_type == BUILDER_MAKE && reevaluate != nullptr) *reevaluate = 1;
  bool group = (flags & OP_GROUP) != 0, foreach = (flags & OP_FOREACH) != 0;
  std::string line;
  std::string raw;
  if (rec->callback == nullptr) {
    const char *t = OpLineText(rec);
    // The unchanged text is kept for iteration_mode, because PutLocalScriptNames may alter line
    // and the reference to the dependents with it.
    raw = t != nullptr ? t : "";
    line = raw;
    size_t k = 0;
    while (k < line.size() && blank(line[k])) ++k;
    line.erase(0, k);
  }
  ScriptFilesGuard files{false};
  if ((flags & OP_SCRIPTS) && ctx->lines_active && rec->scripts != nullptr) {
    // Armed before the call, so that an exit thrown while the files are being named still releases
    // them.
    files.armed = true;
    PutLocalScriptNames(ctx, sp, rec, &line);
  }
  while (!line.empty() && blank(line.back())) line.pop_back();
  LineSettings st{};
  // These are the defaults from the global settings; the prefix parsed below can override the
  // shell choice for this line.
  st.shell = QUERYGLOBALSETTING(ctx, GS_SHELL) != 0;
  st.extraline = QUERYGLOBALSETTING(ctx, GS_EXTRALINE) != 0;
  if (!group && !foreach && !line.empty()) {
    // This expansion serves only to read the prefix. run_plain expands the line again in each
    // pass, when the current dependent is known.
    std::string once = expand(ctx, line, 0, sp);
    ParseLinePrefix(ctx, once.c_str(), &flags, &st);
    if (st.reevaluate && ctx->lines_active && reevaluate != nullptr) *reevaluate = 1;
  }

  // Iteration: over dependents for a group or an iterated line, over values for %ForEach.
  NameListNode *dep = nullptr;
  int all = 0;
  ForEachState each;
  if (foreach) {
    // A loop that is inactive or has no values runs nothing and counts as completed, so the list
    // goes on.
    if (!ctx->lines_active || !StartForEach(ctx, line.c_str(), sp, &each)) {
      *completed = 1;
      return;
    }
  } else if (group && !ctx->lines_active) {
    *completed = 1;
    // An inactive group is skipped as a whole; conditionals inside it are not looked at.
    return;
  } else if (group || st.iterate) {
    all = iteration_mode(group ? first_line_of(&rec->nested) : raw);
    dep = all ? sp->all_list : sp->newer_list;
    // With no dependents of the chosen kind the line runs zero times, which is no failure.
    if (dep == nullptr) {
      *completed = 1;
      return;
    }
  }
  // A shallow copy whose strings still belong to sp or to the dependent list, so it must not be
  // given to FreeSpecialMacros.
  SpecialMacros cur = *sp;
  bool ok = true;
  for (;;) {
    BuildYield(ctx);
    if (dep != nullptr) {
      // Only the macro being iterated is narrowed to one name. With a.c and b.c newer, "!copy $?
      // out" runs "copy a.c out", then "copy b.c out".
      if (all) cur.all = dep->text;
      else cur.newer = dep->text;
    }
    if (group || foreach) {
      // Each pass gets a conditional stack of its own, so an %if inside the group cannot change
      // the state of the lines around it.
      PushCondStack(ctx);
      RunOperationList(ctx, rule, &rec->nested, reevaluate, in_error, &cur);
      // A stop can leave levels open inside the group; they are reset before the stack is popped.
      if (ctx->stop_list != STOP_NONE) ResetCondDepth(ctx);
      PopCondStack(ctx);
      if (ctx->stop_list != STOP_NONE) return;
    } else {
      ok = run_plain(ctx, rule, rec, line, flags, st, reevaluate, in_error, &cur);
      // Returning here leaves completed at 0, so RunOperationList does not count a stopped line.
      if (!ok || ctx->stop_list != STOP_NONE) return;
    }
    if (foreach) {
      if (!NextForEach(ctx, &each)) break;
    } else if (dep != nullptr) {
      dep = dep->next;
      if (dep == nullptr) break;
    } else {
      break;
    }
  }
  *completed = 1;
}

void RunSpecialTarget(GlobalSymTab *ctx, const char *name) {
  Symbol *rule = looksym(ctx, name, 10, nullptr);
  // Special targets are optional: without a rule nothing happens.
  if (rule == nullptr || rule->value == nullptr) return;
  // The destructor frees the macros even when an exit is thrown from one of the lines.
  struct Guard {
    SpecialMacros sp{};
    ~Guard() { FreeSpecialMacros(&sp); }
  } g;
  // The strings are allocated one by one because FreeSpecialMacros releases them; literals could
  // not be used.
  g.sp.target = mem_strdup(name);
  g.sp.newer = mem_strdup("");
  g.sp.source = mem_strdup("");
  g.sp.all = mem_strdup("");
  int reeval = 0;
  run_rule_list(ctx, rule, &reeval, 0, &g.sp);
  ctx->stop_list = STOP_NONE;
}

// With dependents, the rule runs if one of them is newer or force is set. Without them, it runs if
// the target has no time (0), if GS_ALL is set, or if force is set.
int RuleWouldRun(GlobalSymTab *ctx, Symbol *rule, const SpecialMacros *sp, const TimeRecord *tt,
                 int force) {
  auto *r = static_cast<RuleInfo *>(rule->value);
  // A generalized rule's source is a dependent of the target.
  bool has_deps = bigset_member(14, &rule->attrs) || !vl_is_empty(&r->deps);
  return (sp->newer_list != nullptr || !has_deps || force) &&
         (has_deps || tt->time == 0 || QUERYGLOBALSETTING(ctx, GS_ALL) || force);
}

// Returns 0 when nothing had to be done, 1 when the target was made or touched, 4 when its lines
// failed and 5 when it waits for a slave. A negative would_run means the question has not been
// answered yet and is asked here.
int MakeTargetByRule(GlobalSymTab *ctx, Symbol *rule, const char *target, SpecialMacros *sp,
                     TimeRecord *tt, int force, SymKey *target_key, int would_run) {
  SymKey own_key(target);
  // The caller's key is reused only if it was built from this very string; otherwise a local one
  // stands in.
  SymKey *key = target_key != nullptr && target_key->name == target ? target_key : &own_key;
  auto *r = static_cast<RuleInfo *>(rule->value);
  bool runs = would_run >= 0 ? would_run != 0 : RuleWouldRun(ctx, rule, sp, tt, force) != 0;
  bool master = ctx->role == ROLE_MASTER;
  // The short way for an up-to-date target: only its state is recorded. A master first has to
  // check what the slaves are doing.
  if (!master && !runs) {
    ++ctx->make_seq;
    DefineFileStateKeyed(ctx, key, 0, 3, ctx->make_seq, tt->time);
    tt->seq = ctx->make_seq;
    return 0;
  }
  const bool has_deps = bigset_member(14, &rule->attrs) || !vl_is_empty(&r->deps);
  // Found, or made: defining an existing file state would start it afresh and lose what the
  // walk recorded (a job taken back, the lines a slave reported).
  Symbol *fs = looksym_or_define(ctx, target, 15);
  if (master) {
    // A target decided in this build stays decided; one that a slave makes, or that needs what a
    // slave makes, waits for the slave's results.
    // The further rules of a double-colon target run after the first one decided it.
    Symbol *first = looksym(ctx, target, 10, nullptr);
    bool further_rule = first != nullptr && first != rule && !bigset_member(14, &rule->attrs);
    FileState *cur = GetFileState(ctx, fs);
    if (cur != nullptr && cur->status == 3 && !further_rule) return 0;
    // Status 1 is what a farmed-out target is given further down, so a target in that state is not
    // started a second time.
    if ((cur != nullptr && cur->status == 1) || DependentAtSlave(ctx, sp->all_list)) return 5;
  }
  if (!runs) {
    ++ctx->make_seq;
    SetFileState(ctx, fs, 0, 3, ctx->make_seq, tt->time);
    tt->seq = ctx->make_seq;
    return 0;
  }
  // Read before SetFileState below overwrites the status; afterwards it could not be seen that the
  // job was taken back.
  FileState *before = GetFileState(ctx, fs);
  bool taken_back = before != nullptr && before->status == 2;
  ++ctx->make_seq;
  tt->seq = ctx->make_seq;
  // The current time stands for the target until its real time is read after the lines have run.
  tt->time = dostime_now(nullptr);
  SetFileState(ctx, fs, 1, 3, ctx->make_seq, tt->time);
  if (!QUERYGLOBALSETTING(ctx, GS_DEINIT_DUE)) {
    // Set before .INIT runs, so targets made from within .INIT do not start it again.
    GLOBALSETTING(ctx, GS_DEINIT_DUE, 1);
    RunSpecialTarget(ctx, ".INIT");
  }
  // Touch mode replaces the lines of targets with dependents; a target without them still has its
  // lines run.
  if (QUERYGLOBALSETTING(ctx, GS_TOUCH) && has_deps) {
    DirCacheFlush(ctx);
    SetFileState(ctx, fs, 1, 3, ctx->make_seq, tt->time);
    touch_now(target, 1);
    return 1;
  }
  // The text of $? is rebuilt from the current list, so the old string is released first. Empty
  // strings stand in for null in the macros below.
  mem_free_null(reinterpret_cast<void **>(&sp->newer));
  sp->newer = join_namelist(sp->newer_list);
  if (sp->newer == nullptr) sp->newer = mem_strdup("");
  if (sp->source == nullptr) sp->source = mem_strdup("");
  // $** is joined here, when it can be read, rather than each time its list changes.
  if (sp->all == nullptr) sp->all = join_namelist(sp->all_list);
  if (sp->all == nullptr) sp->all = mem_strdup("");
  // A job that was taken back is run here instead of being handed out again.
  if (master && ctx->job_queue != nullptr && !taken_back && SlavesCanSee(ctx, sp) && MayFarmOut(ctx, rule, fs)) {
    if (FarmOutTarget(ctx, rule, fs, sp) == 0) {
      // The target now waits with status 1 and no time; a later visit by the master returns 5
      // while that status lasts.
      SetFileState(ctx, fs, 0xFFFFFFFFu, 1, 0, 0);
      tt->time = 0;
      return 5;
    }
    // If handing the job out fails, control falls through and the lines run locally.
    ShowMessage(ctx, "Attempt to farm out %s failed.\n", target);
  }
  int reeval = 0;
  int any = run_rule_list(ctx, rule, &reeval, 0, sp);
  // Read before the next statement clears it; an ignored failure does not set this value.
  bool failed = ctx->stop_list == STOP_FAILED;
  ctx->stop_list = STOP_NONE;
  if (failed) {
    // The failed target is recorded as decided, but with time 0 instead of the provisional time.
    SetFileState(ctx, fs, 1, 3, ctx->make_seq, 0);
    tt->time = 0;
    return 4;
  }
  SetFileState(ctx, fs, 1, 3, ctx->make_seq, tt->time);
  if (any) {
    // The lines may have created or removed files, so cached directory contents are dropped before
    // the target's time is read.
    DirCacheFlush(ctx);
    // In these modes the commands were not run, so the time on disk says nothing and the
    // provisional time stays.
    if (ctx->batch_stream == nullptr && !QUERYGLOBALSETTING(ctx, GS_NOEXECUTE)) {
      DosTime t = mtime(target, nullptr);
      // A target that does not exist after its lines ran has time 0. It keeps the provisional
      // time, and so counts as new, unless a line asked for reevaluation.
      if (t != 0 || reeval) {
        FileState *cur = GetFileState(ctx, fs);
        // The state is read again because the lines may have changed it; maker and sequence number
        // are kept and only the time is replaced.
        if (cur != nullptr) SetFileState(ctx, fs, cur->maker, 3, cur->seq, t);
        tt->time = t;
      }
    }
  }
  return 1;
}

// The caller owns the returned string. An unset or empty COMSPEC gives "/bin/sh", which is not
// checked.
char *GetComspec(GlobalSymTab *ctx) {
  const char *v = InstanceGetenv("COMSPEC");
  if (v == nullptr || *v == 0) return mem_strdup("/bin/sh");
  std::string value = v;
  size_t cut = value.find(' ');
  if (cut == std::string::npos) cut = value.find('\t');
  // Only the program part is checked, but the whole value is returned: for "/bin/bash -x" the
  // check sees "/bin/bash".
  std::string program = value.substr(0, cut);
  if (!plat_is_program(program.c_str()))
    _CRASH(ctx, 5, MSGCAT_GETS(1, 0, "Can't access \"%s\""), program.c_str());
  return mem_strdup(value.c_str());
}

// Turns an execution error into its message. A code without a case shows nothing, and run_plain
// goes on to treat the command as failed.
void ReportExecError(GlobalSymTab *ctx, int code, const char *command) {
  const char *cmd = command != nullptr ? command : "";
  switch (code) {
    case 1: _CRASH(ctx, 5, MSGCAT_GETS(1, 20, "Non-existent command:\n  %s"), cmd); break;
    case 2: _CRASH(ctx, 5, MSGCAT_GETS(1, 21, "Not enough memory to execute command:\n  %s"), cmd); break;
    case 3:
    case 5: _CRASH(ctx, 5, MSGCAT_GETS(1, 22, "Trouble executing command:\n  %s"), cmd); break;
    case 4: _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 23, "Memory allocation error.  Reboot")); break;
    case 6: _CRASH(ctx, 5, MSGCAT_GETS(1, 24, "Command line too long:\n  %s"), cmd); break;
    case 7: _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 25, "Can't execute under DOS V1.1")); break;
    case 8: _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 26, "Unknown DOS error during system call")); break;
    case 12:
    case 13:
    case 17:
    case 18:
      _CRASH(ctx, 5, MSGCAT_GETS(1, 27, "Memory control block error %d:\n\t%s"), code, cmd);
      break;
    case 14: _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 28, "Unable to create temp file")); break;
    case 15: _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 29, "Error saving memory to temp file")); break;
    // Leaves with exit code 16 and without a message. MK_EXIT does not come back, so no break
    // follows.
    case 16: MK_EXIT(ctx, 16);
    case 19: _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 31, "Error reading memory from temp file")); break;
    default: break;
  }
}
