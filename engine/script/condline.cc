// Conditional lines of build scripts (%if, !ifdef, %foreach ... %endfor) and of operation lines
// (%if, %elseif, %else, %endif while an operation list runs).
//
// Each level of an open conditional is one byte: 0x01 a branch was taken, 0x02 the current branch
// is true, 0x04 the enclosing level is active, 0x08 a %foreach level. Level 0 (0x06) is the
// outer state. Script levels belong to the input file being read; operation-line levels to the
// stack pushed for the operation list being run.
#include "engine/script/condline.h"

#include "engine/script/cmdline.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/mkexit.h"
#include "engine/make/output.h"
#include "engine/script/keywords.h"
#include "engine/script/macros.h"
#include "engine/script/symtab.h"

// Decides which lines of a script or operation list count, by keeping a stack of level bytes and
// putting the top one's verdict in ctx->lines_active. HandleConditionalLine sends a line to
// script_line or op_line; both look the keyword up, evaluate its condition and open, switch or
// close a level. Script levels and %foreach loops live in g_inputs, keyed by context and input
// file; operation levels live in g_opstacks, keyed by the CondStack node in ctx->cond.
// PushCondStack and PopCondStack have to bracket a list, and lines_active has to be recomputed
// after a level is opened, switched or closed.
int16_t EvalExpression(GlobalSymTab *ctx, const char *line, const char *expr, const char *file);

namespace {

enum : uint8_t { L_TAKEN = 0x01, L_TRUE = 0x02, L_OUTER = 0x04, L_LOOP = 0x08 };

// CondEndIf takes one of these codes from its caller and compares it with K_ENDFOR, so callers in
// other files depend on the values staying as they are.
enum : int {
  K_IF = 1, K_ELSEIF = 2, K_ELSE = 3, K_END = 4, K_ERROR = 5, K_UNKNOWN = 9, K_FOREACH = 13,
  K_ENDFOR = 14, K_ENDIF = 15, K_ECHO = 16, K_IFDEF = 17, K_IFNDEF = 18, K_UNDEF = 19,
  K_CMDSWITCHES = 20,
};

struct Keyword {
  const char *name;
  int code;
};
constexpr Keyword kKeywords[] = {
    {"if", K_IF},         {"else", K_ELSE},       {"elseif", K_ELSEIF},  {"end", K_END},
    {"endif", K_ENDIF},   {"endfor", K_ENDFOR},   {"foreach", K_FOREACH}, {"echo", K_ECHO},
    {"ifdef", K_IFDEF},   {"ifndef", K_IFNDEF},   {"cmdswitches", K_CMDSWITCHES},
    {"error", K_ERROR},   {"undef", K_UNDEF},
};

// An opening parenthesis counts, so "ifndef(NOPE)" yields the keyword ifndef; NUL counts too,
// which keeps the scan in keyword_at inside the string.
bool is_delim(char c) {
  return c == 0 || std::strchr(" \t\r\n\x1a()[]{}<>=,.\\/-!&|#$*%~'\":", c) != nullptr;
}

// The keyword at the start of text: its code and length, K_UNKNOWN when none.
int keyword_at(const char *text, size_t *len) {
  size_t n = 0;
  while (!is_delim(text[n])) ++n;
  *len = n;
  // Length and letters must both match, case aside: "IFDEF" finds ifdef and not its prefix if, and
  // "ifx" finds nothing.
  for (const Keyword &k : kKeywords)
    if (std::strlen(k.name) == n && strncasecmp(k.name, text, n) == 0) return k.code;
  return K_UNKNOWN;
}

// What %endfor needs to run the body again: the stream position and line number noted at %foreach,
// and the index in words of the next value.
struct Loop {
  long pos;
  uint16_t lineno;
  std::string var;
  std::vector<std::string> words;
  size_t next;
};

// The conditional state of one input file.
struct InputConds {
  std::string name;
  std::vector<uint8_t> levels{0x06};
  std::vector<Loop> loops;
};

std::map<std::pair<GlobalSymTab *, InputFile *>, InputConds> g_inputs;
std::map<CondStack *, std::vector<uint8_t>> g_opstacks;

InputConds &input_conds(GlobalSymTab *ctx) {
  InputConds &c = g_inputs[{ctx, ctx->input}];
  const char *name = ctx->input != nullptr && ctx->input->name != nullptr ? ctx->input->name : "";
  // The key holds the address of the InputFile, which can come back for another file; a different
  // name therefore throws the old levels and loops away.
  if (c.name != name) {
    c = InputConds{};
    c.name = name;
  }
  return c;
}

// Erases the record once only level 0 is left. A reference obtained from input_conds dangles after
// that, so callers must be done with it.
void forget_if_closed(GlobalSymTab *ctx) {
  auto it = g_inputs.find({ctx, ctx->input});
  if (it != g_inputs.end() && it->second.levels.size() == 1 && it->second.loops.empty())
    g_inputs.erase(it);
}

// Both bits are needed: a true branch inside a skipped block is 0x03 and stays inactive, one
// inside an active block is 0x07.
bool active(uint8_t level) { return (level & L_OUTER) && (level & L_TRUE); }

// The new level has no branch taken yet and keeps in L_OUTER whether the level around it is
// active: under 0x07 it starts as 0x04, under a skipped 0x04 as 0x00. L_LOOP is cleared so that an
// %if in a loop body is not taken for a loop.
void open_level(std::vector<uint8_t> &levels) {
  uint8_t enclosing = levels.back();
  uint8_t lv = enclosing;
  if (!(enclosing & L_TRUE) || !(enclosing & L_OUTER)) lv &= static_cast<uint8_t>(~L_OUTER);
  else lv |= L_OUTER;
  lv &= static_cast<uint8_t>(~(L_TAKEN | L_TRUE | L_LOOP));
  levels.push_back(lv);
}

// The first true branch wins. For %if 0, %elseif 1, %else the byte goes 0x04, 0x07, 0x05: L_TAKEN
// survives, so the %else turns L_TRUE off although it passes 1.
void set_branch(std::vector<uint8_t> &levels, int truth) {
  uint8_t &lv = levels.back();
  if (truth == 0 || (lv & L_TAKEN)) lv &= static_cast<uint8_t>(~L_TRUE);
  else lv |= L_TAKEN | L_TRUE;
}

const char *file_name(GlobalSymTab *ctx) {
  return ctx->input != nullptr && ctx->input->name != nullptr ? ctx->input->name : "";
}

std::string skip_white(const char *p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

void print_text(GlobalSymTab *ctx, const char *line, const std::string &arg) {
  if (ctx->option_flags & 1) {
    ShowAlways(ctx, "%s\n", line);
    return;
  }
  ShowAlways(ctx, "%s\n", arg.c_str());
}

// One leading blank of the argument is dropped: the text after the keyword's first blank.
std::string echo_arg(const char *after_keyword) {
  return *after_keyword == ' ' || *after_keyword == '\t' ? after_keyword + 1 : after_keyword;
}

// A skipped %foreach is not parsed, yet it still pushes a level and an empty Loop, so that its
// %endfor has something to pop from both stacks.
void script_foreach(GlobalSymTab *ctx, InputConds &c, const char *arg) {
  bool was_active = ctx->lines_active != 0;
  open_level(c.levels);
  Loop loop{};
  int truth = 0;
  if (was_active) {
    std::string rest = skip_white(arg);
    size_t e = 0;
    while (e < rest.size() && rest[e] != ' ' && rest[e] != '\t') ++e;
    loop.var = rest.substr(0, e);
    if (loop.var.empty())
      _CRASH(ctx, 6, MSGCAT_GETS(1, 85, "%%foreach without <variable> in file \"%s\""),
             file_name(ctx));
    rest = skip_white(rest.c_str() + e);
    // "in" counts only as a whole word, in either case; "inc" would be a value. Without it the
    // message is shown and the whole rest becomes the list, so "H a b" still loops over a and b.
    if (rest.size() >= 2 && std::toupper(static_cast<unsigned char>(rest[0])) == 'I' &&
        std::toupper(static_cast<unsigned char>(rest[1])) == 'N' &&
        (rest.size() == 2 || rest[2] == ' ' || rest[2] == '\t')) {
      rest = rest.substr(2);
    } else {
      ShowScriptError(ctx, "%s", MSGCAT_GETS(1, 681, "%%ForEach is missing keyword 'in'.\n"));
    }
    std::vector<char> buf(rest.begin(), rest.end());
    buf.push_back(0);
    char *cursor = buf.data();
    for (char *w = NextWord(&cursor); w != nullptr; w = NextWord(&cursor))
      if (*w != 0) loop.words.emplace_back(w);
    // With an empty list truth stays 0: the body is skipped once and %endfor finds no word left.
    if (!loop.words.empty()) {
      PUTMACRO(ctx, loop.var.c_str(), mem_strdup(loop.words[0].c_str()), 8);
      // Word 0 is already in the variable, so the first %endfor takes word 1.
      loop.next = 1;
      loop.pos = ctx->input != nullptr && ctx->input->stream != nullptr
                     ? std::ftell(ctx->input->stream) : -1;
      loop.lineno = ctx->lineno;
      truth = 1;
    }
  }
  set_branch(c.levels, truth);
  // Has to follow open_level, which clears the bit. A running loop is 0x0F, a loop over nothing in
  // active text 0x0C.
  c.levels.back() |= L_LOOP;
  c.loops.push_back(std::move(loop));
  ctx->lines_active = active(c.levels.back());
}

// A loop variable that is done keeps its last value as an ordinary script macro.
void end_loop_variable(GlobalSymTab *ctx, const Loop &loop) {
  if (loop.var.empty() || loop.words.empty()) return;
  Symbol *s = looksym(ctx, loop.var.c_str(), 1, nullptr);
  if (s == nullptr) return;
  bigset_remove(8, &s->attrs);
  bigset_add(5, &s->attrs);
}

// Closes the top level, or, for a loop with words left, goes back to the start of its body and
// keeps the level open. %end closes either kind, while %endif and %endfor must match theirs.
void script_end(GlobalSymTab *ctx, InputConds &c, int code, const char *written) {
  bool loop_level = c.levels.size() > 1 && (c.levels.back() & L_LOOP);
  if (c.levels.size() == 1 || (code == K_ENDIF && loop_level) || (code == K_ENDFOR && !loop_level))
    _CRASH(ctx, 6, MSGCAT_GETS(1, 86, "Unmatched \"%s\" in file \"%s\""), written, file_name(ctx));
  if (loop_level) {
    Loop &loop = c.loops.back();
    // With words a, b, c the first two %endfor lines set b and c and jump back; at the third, next
    // is 3 and the loop ends. A position of -1 leaves nothing to rewind to, so the body is read
    // just once.
    if (loop.next < loop.words.size() && loop.pos >= 0) {
      PUTMACRO(ctx, loop.var.c_str(), mem_strdup(loop.words[loop.next].c_str()), 8);
      ++loop.next;
      std::fseek(ctx->input->stream, loop.pos, SEEK_SET);
      // The line number goes back with the stream, or messages from the second pass would name
      // lines beyond the body.
      ctx->lineno = loop.lineno;
      ctx->lines_active = active(c.levels.back());
      return;
    }
    end_loop_variable(ctx, loop);
    c.loops.pop_back();
  }
  c.levels.pop_back();
  ctx->lines_active = active(c.levels.back());
}

int script_line(GlobalSymTab *ctx, const char *line) {
  const char *p = line;
  if (*p != '%' && *p != '!') return 0;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  size_t len = 0;
  int code = keyword_at(p, &len);
  // Leaving before input_conds keeps ordinary lines from creating a record.
  if (code == K_UNKNOWN) return 0;
  std::string written(p, len);
  const char *after = p + len;
  std::string arg = skip_white(after);
  InputConds &c = input_conds(ctx);
  switch (code) {
    case K_IF: {
      // In skipped text the expression is not evaluated, as an error in it would end the build;
      // the level is opened all the same, to pair with its %endif.
      int truth = ctx->lines_active ? EvalExpression(ctx, line, arg.c_str(), file_name(ctx)) != 0 : 0;
      open_level(c.levels);
      set_branch(c.levels, truth);
      break;
    }
    case K_ELSEIF:
    case K_ELSE: {
      int truth = 1;
      if (code == K_ELSEIF) truth = EvalExpression(ctx, line, arg.c_str(), file_name(ctx)) != 0;
      if (c.levels.size() == 1)
        _CRASH(ctx, 6, MSGCAT_GETS(1, 87, "%s without preceding IF in file \"%s\""),
               code == K_ELSE ? "ELSE" : "ELSEIF", file_name(ctx));
      set_branch(c.levels, truth);
      c.levels.back() &= static_cast<uint8_t>(~L_LOOP);
      break;
    }
    case K_END:
    case K_ENDIF:
    case K_ENDFOR:
      script_end(ctx, c, code, written.c_str());
      forget_if_closed(ctx);
      return 1;
    case K_IFDEF:
    case K_IFNDEF: {
      std::string name = arg;
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
      if (!name.empty() && name.front() == '(' && name.back() == ')')
        name = name.substr(1, name.size() - 2);
      bool found = looksym(ctx, name.c_str(), 1, nullptr) != nullptr;
      open_level(c.levels);
      set_branch(c.levels, code == K_IFDEF ? found : !found);
      break;
    }
    case K_FOREACH:
      script_foreach(ctx, c, after);
      return 1;
    case K_ECHO:
      if (ctx->lines_active) print_text(ctx, line, echo_arg(after));
      return 1;
    case K_ERROR:
      if (ctx->lines_active) {
        print_text(ctx, line, echo_arg(after));
        MK_EXIT(ctx, 1);
      }
      return 1;
    case K_UNDEF:
      if (ctx->lines_active) {
        std::string name = arg;
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        Symbol *s = looksym(ctx, name.c_str(), 1, nullptr);
        if (s != nullptr) freesym(ctx, s);
      }
      return 1;
    case K_CMDSWITCHES:
      CmdSwitchesDirective(ctx, arg.c_str());
      return 1;
  }
  // Read from c first, because forget_if_closed may erase the record c refers to.
  ctx->lines_active = active(c.levels.back());
  forget_if_closed(ctx);
  return 1;
}

std::vector<uint8_t> &op_levels(GlobalSymTab *ctx) {
  std::vector<uint8_t> &l = g_opstacks[ctx->cond];
  if (l.empty()) l.push_back(0x06);
  return l;
}

// depth and active in the CondStack are copies derived from the level vector. PopCondStack relies
// on both, so this must run after each change to the levels.
void op_recompute(GlobalSymTab *ctx) {
  ctx->cond->depth = static_cast<int16_t>(op_levels(ctx).size() - 1);
  ctx->cond->active = active(op_levels(ctx).back());
  ctx->lines_active = ctx->cond->active;
}

}  // namespace

int IsCondPrefix(int c) { return c == '%' || c == '!'; }
int IsCondPrefixText(const char *text) { return text != nullptr && IsCondPrefix(*text); }

int FindCondKeyword(const char *text) {
  if (text == nullptr) return 0;
  size_t len = 0;
  return keyword_at(text, &len) != K_UNKNOWN;
}

// Compares the whole word, unlike FindCondKeyword, which stops at a delimiter: "if(x" matches
// there but not here. The other directives, foreach and echo among them, give 0.
int IsCondCommand(const char *word) {
  if (word == nullptr) return 0;
  for (const char *k : {"if", "elseif", "else", "end", "endif", "endfor"})
    if (strcasecmp(word, k) == 0) return 1;
  return 0;
}

// A list starts with an active level 0 of its own, whatever the state below it; PopCondStack
// brings that state back.
void PushCondStack(GlobalSymTab *ctx) {
  auto *s = static_cast<CondStack *>(mem_calloc(1, sizeof(CondStack)));
  s->prev = ctx->cond;
  s->depth = 0;
  s->active = 1;
  ctx->cond = s;
  g_opstacks[s] = {0x06};
  ctx->lines_active = 1;
}

// The base stack is a member of the context, so it is neither popped nor freed here.
void PopCondStack(GlobalSymTab *ctx) {
  if (ctx->cond == nullptr || ctx->cond == &ctx->cond_base) return;
  if (ctx->cond->depth != 0)
    _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 15, "Open conditionals in operation lines"));
  CondStack *s = ctx->cond;
  ctx->cond = s->prev;
  g_opstacks.erase(s);
  mem_free(s);
  ctx->lines_active = ctx->cond != nullptr ? ctx->cond->active : 1;
}

void CondIf(GlobalSymTab *ctx, int truth) {
  if (ctx->cond == &ctx->cond_base) PushCondStack(ctx);
  open_level(op_levels(ctx));
  set_branch(op_levels(ctx), truth);
  op_recompute(ctx);
}

void CondBranch(GlobalSymTab *ctx, int truth, const char *name) {
  if (ctx->cond == &ctx->cond_base || op_levels(ctx).size() == 1)
    _CRASH(ctx, 5, MSGCAT_GETS(1, 14, "%s without preceding IF in operation lines"), name);
  set_branch(op_levels(ctx), truth);
  op_recompute(ctx);
}

void CondEndIf(GlobalSymTab *ctx, const char *name, int code) {
  // Operation lines have no loops, so %endfor is unmatched here whatever is open.
  if (code == K_ENDFOR || ctx->cond == &ctx->cond_base || op_levels(ctx).size() == 1)
    _CRASH(ctx, 5, MSGCAT_GETS(1, 13, "Unmatched \"%s\" in operation lines"), name);
  op_levels(ctx).pop_back();
  op_recompute(ctx);
}

// An operation line "%if expr", "%elseif expr", "%else", "%end", "%endif" or "%endfor".
int op_line(GlobalSymTab *ctx, const char *line) {
  const char *p = line;
  // The keyword must directly follow "%": unlike in script lines, "!if" and "% if" return 0.
  if (*p != '%') return 0;
  ++p;
  size_t len = 0;
  int code = keyword_at(p, &len);
  std::string written(line, static_cast<size_t>(p - line) + len);
  std::string arg = skip_white(p + len);
  const char *where = MSGCAT_GETS(1, 32, "operation line");
  switch (code) {
    case K_IF: {
      int truth = ctx->lines_active ? EvalExpression(ctx, line, arg.c_str(), where) != 0 : 0;
      CondIf(ctx, truth);
      return 1;
    }
    case K_ELSEIF: {
      int truth = 0;
      // While lines are active an earlier branch is running, so this one cannot win and its
      // expression is left alone; passing 0 then turns the level from 0x07 to 0x05.
      if (!ctx->lines_active) truth = EvalExpression(ctx, line, arg.c_str(), where) != 0;
      CondBranch(ctx, truth, "ELSEIF");
      return 1;
    }
    case K_ELSE:
      CondBranch(ctx, 1, "ELSE");
      return 1;
    case K_END:
    case K_ENDIF:
    case K_ENDFOR:
      CondEndIf(ctx, written.c_str(), code);
      return 1;
  }
  return 0;
}

int HandleConditionalLine(GlobalSymTab *ctx, VList *ops, const char *line) {
  if (line == nullptr) return 0;
  return ops != nullptr ? op_line(ctx, line) : script_line(ctx, line);
}

void CondForgetContext(GlobalSymTab *ctx) {
  for (auto it = g_inputs.begin(); it != g_inputs.end();)
    it = it->first.first == ctx ? g_inputs.erase(it) : std::next(it);
  for (CondStack *s = ctx->cond; s != nullptr && s != &ctx->cond_base; s = s->prev)
    g_opstacks.erase(s);
}

// Uses find rather than input_conds so that asking creates no record. A loop in skipped text
// counts too.
int CondLoopActive(GlobalSymTab *ctx) {
  auto it = g_inputs.find({ctx, ctx->input});
  return it != g_inputs.end() && !it->second.loops.empty() ? 1 : 0;
}

// Level 0 is not counted: the levels 0x06, 0x07 give 1.
int CondOpenDepth(GlobalSymTab *ctx) {
  auto it = g_inputs.find({ctx, ctx->input});
  return it != g_inputs.end() ? static_cast<int>(it->second.levels.size() - 1) : 0;
}

// Drops open levels without an error, so that a later PopCondStack passes its depth check.
void ResetCondDepth(GlobalSymTab *ctx) {
  if (ctx->cond == nullptr) return;
  ctx->cond->depth = 0;
  auto it = g_opstacks.find(ctx->cond);
  if (it != g_opstacks.end()) it->second.assign(1, 0x06);
}
