// The scanner's line preprocessor: comment removal, directive recognition and the conditional
// state stack (ppline.h).
#include "engine/script/ppline.h"

#include <cstring>
#include <string>

#include "engine/base/eregex.h"
#include "engine/base/mem.h"

namespace {

// A state and its own copies of the pattern tables, in one allocation.
struct PpStateBlock {
  // Must stay the first member: PpFreeState casts the PpState pointer back to the whole block.
  PpState state;
  PpPattern comment_start[2];
  PpPattern comment_end[2];
  PpPattern line_comment[2];
  // Thirteen patterns and the end row. The size has to follow kDirectives, which PpNewState copies
  // here by the size of the source table.
  PpPattern directives[14];
};

// These tables are only templates. Each state works on its own copy, because compile_table stores
// the compiled programs in the rows.
const PpPattern kCommentStart[] = {{"/\\*", PPC_COMMENT_START, nullptr}, {nullptr, 0, nullptr}};
const PpPattern kCommentEnd[] = {{"\\*/", PPC_COMMENT_END, nullptr}, {nullptr, 0, nullptr}};
const PpPattern kLineComment[] = {{"//", PPC_LINE_COMMENT, nullptr}, {nullptr, 0, nullptr}};
// The first matching row wins, so the order of rows counts. In the #define rows the "@" signs set
// the two marks that PpProcessLine reads as the start of the name and of the value: "#define F(x)
// ((x)+1)" gives the name F and the value "(x) ((x)+1)".
const PpPattern kDirectives[] = {
    {"^[ \t]*#[ \t]*define[ \t][ \t]*@[A-Z_a-z][A-Z_a-z0-9]*[ \t]*@", PPC_DEFINE, nullptr},
    {"^[ \t]*#[ \t]*define[ \t][ \t]*@[A-Z_a-z][A-Z_a-z0-9]*[ \t]*(.*)[ \t]*@", PPC_DEFINE_ARGS,
     nullptr},
    {"^[ \t]*#[ \t]*undef[ \t][ \t]*", PPC_UNDEF, nullptr},
    {"^[ \t]*#[ \t]*ifdef[ \t][ \t]*", PPC_IFDEF, nullptr},
    {"^[ \t]*#[ \t]*ifndef[ \t][ \t]*", PPC_IFNDEF, nullptr},
    {"^[ \t]*#[ \t]*if[ \t][ \t]*", PPC_IF, nullptr},
    {"^[ \t]*#[ \t]*elif[ \t][ \t]*", PPC_ELIF, nullptr},
    {"^[ \t]*#[ \t]*else", PPC_ELSE, nullptr},
    {"^[ \t]*#[ \t]*endif", PPC_ENDIF, nullptr},
    {"^[ \t]*#[ \t]*line", PPC_IGNORED, nullptr},
    {"^[ \t]*#[ \t]*error", PPC_IGNORED, nullptr},
    {"^[ \t]*#[ \t]*pragma", PPC_IGNORED, nullptr},
    {"^[ \t]*#[ \t]*$", PPC_IGNORED, nullptr},
    {nullptr, 0, nullptr},
};

// The one buffer behind PpExtractName; a result that must outlast another extraction has to be
// copied.
char g_name[PP_NAME_MAX + 1];

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void compile_table(PpPattern *t, int16_t fold) {
  for (; t->code != 0; ++t) {
    // PpInit may run again on the same state, so the program of the earlier run is released before
    // its pointer is replaced.
    mem_free(t->prog);
    t->prog = nullptr;
    regex_compile(t->pattern, &t->prog, fold);
  }
}

void free_table(PpPattern *t) {
  for (; t != nullptr && t->code != 0; ++t) {
    mem_free(t->prog);
    t->prog = nullptr;
  }
}

// The code of the first row that matches text, 0 for none; the match cells stay those of that row.
uint16_t match_table(const PpPattern *t, const char *text) {
  // Rows without a compiled program are passed over, so a table can be searched before PpInit and
  // simply matches nothing.
  for (; t != nullptr && t->code != 0; ++t)
    if (t->prog != nullptr && regex_exec(text, t->prog) == 1) return t->code;
  return 0;
}

// Where the first row of t matches in text (null for none) and where that match ends.
const char *find(const PpPattern *t, const char *text, const char **end) {
  // The match bounds are globals of the regex engine that a later match overwrites; handing them
  // out as pointers into text lets the caller search again and still compare positions.
  if (match_table(t, text) == 0) return nullptr;
  *end = regex_match_end;
  return regex_match_start;
}

bool push(PpState *s, uint16_t v) {
  // Entry 0 is the base state, which leaves 19 places: at depth 19 the next entry would be 20, one
  // past the array.
  if (s->depth + 1 >= PP_STACK_DEPTH) return false;
  s->stack[++s->depth] = v;
  return true;
}

bool pop(PpState *s) {
  // The base state is never popped; false tells the caller that nothing was open.
  if (s->depth == 0) return false;
  --s->depth;
  return true;
}

}  // namespace

// Skips to the first name character and copies from there. Text without one gives an empty string,
// and a name longer than PP_NAME_MAX is cut.
const char *PpExtractName(const char *pos) {
  while (*pos != 0 && !name_char(*pos)) ++pos;
  int n = 0;
  while (name_char(pos[n]) && n < PP_NAME_MAX) {
    g_name[n] = pos[n];
    ++n;
  }
  g_name[n] = 0;
  return g_name;
}

PpState *PpNewState() {
  // Zeroed memory leaves callbacks, depth and directive_prog empty, which PpInit relies on when it
  // frees the old program.
  auto *b = static_cast<PpStateBlock *>(mem_calloc(1, sizeof(PpStateBlock)));
  if (b == nullptr) return nullptr;
  std::memcpy(b->comment_start, kCommentStart, sizeof kCommentStart);
  std::memcpy(b->comment_end, kCommentEnd, sizeof kCommentEnd);
  std::memcpy(b->line_comment, kLineComment, sizeof kLineComment);
  std::memcpy(b->directives, kDirectives, sizeof kDirectives);
  PpState &s = b->state;
  s.extensions = ".c.h";
  s.fold = 0;
  s.comment_start = b->comment_start;
  s.comment_end = b->comment_end;
  s.line_comment = b->line_comment;
  s.directives = b->directives;
  s.directive_line = "^[ \t]*#";
  return &s;
}

void PpFreeState(PpState *state) {
  if (state == nullptr) return;
  // The tables lie inside the block, so their programs have to go before the block itself.
  free_table(state->comment_start);
  free_table(state->comment_end);
  free_table(state->line_comment);
  free_table(state->directives);
  mem_free(state->directive_prog);
  mem_free(reinterpret_cast<PpStateBlock *>(state));
}

void PpInit(PpState *state, PpDefineFn define, PpUndefFn undef, PpIsDefinedFn defined,
            PpSpareFn spare, PpEvaluateFn evaluate) {
  state->define = define;
  state->undef = undef;
  state->defined = defined;
  state->spare = spare;
  state->evaluate = evaluate;
  // Conditionals or a comment left open by earlier input are forgotten, so a state can be reused
  // for the next source.
  state->depth = 0;
  state->overflow = 0;
  state->stack[0] = PPS_ACTIVE;
  int16_t fold = static_cast<int16_t>(state->fold);
  compile_table(state->comment_start, fold);
  compile_table(state->comment_end, fold);
  compile_table(state->line_comment, fold);
  compile_table(state->directives, fold);
  mem_free(state->directive_prog);
  state->directive_prog = nullptr;
  if (state->directive_line != nullptr)
    regex_compile(state->directive_line, &state->directive_prog, fold);
}

int PpProcessLine(PpState *s, char *line) {
  // 1. The rest of a comment opened on an earlier line.
  if (s->stack[s->depth] == PPS_COMMENT) {
    const char *end = nullptr;
    if (find(s->comment_end, line, &end) == nullptr) {
      line[0] = 0;
      return PPL_OK;
    }
    // Source and target overlap, hence memmove; the extra byte carries the terminator. The pop
    // brings back the conditional state that held when the comment began.
    std::memmove(line, end, std::strlen(end) + 1);
    pop(s);
  }
  // 2. Comments on this line.
  bool left_open = false;
  for (;;) {
    const char *lc_end = nullptr;
    const char *lc = find(s->line_comment, line, &lc_end);
    const char *cs_end = nullptr;
    const char *cs = find(s->comment_start, line, &cs_end);
    if (cs != nullptr) {
      if (lc != nullptr && lc <= cs) {
        line[lc - line] = 0;
        break;
      }
      const char *ce_end = nullptr;
      if (find(s->comment_end, cs_end, &ce_end) != nullptr) {
        std::memmove(line + (cs - line), ce_end, std::strlen(ce_end) + 1);
        continue;
      }
      line[cs - line] = 0;
      left_open = true;
      break;
    }
    if (lc == nullptr) break;
    line[lc - line] = 0;
  }
  // 3. The directive.
  uint16_t code = PPC_NONE;
  const char *mark1 = nullptr, *mark2 = nullptr, *after = nullptr;
  // A cheap first test that spares ordinary lines the whole directive table; without a compiled
  // program every line goes through the table.
  if (s->directive_prog == nullptr || regex_exec(line, s->directive_prog) == 1) {
    code = match_table(s->directives, line);
    // Copied at once, since the callbacks below may run further matches. The values mean something
    // only when code is not PPC_NONE.
    mark1 = regex_mark1;
    mark2 = regex_mark2;
    after = regex_match_end;
  }
  // 4. The directive in the current state.
  int result = PPL_OK;
  // Refers to the entry that was on top before any push, so #elif and #else change the state of
  // their conditional in place.
  uint16_t &cur = s->stack[s->depth];
  bool is_if = code == PPC_IFDEF || code == PPC_IFNDEF || code == PPC_IF;
  if (s->overflow > 0) {
    // Inside conditionals beyond the stack: only their nesting is followed.
    if (is_if) ++s->overflow;
    else if (code == PPC_ENDIF) --s->overflow;
    line[0] = 0;
    return PPL_OK;
  }
  if (code != PPC_NONE && code != PPC_IGNORED) {
    if (is_if) {
      // A conditional inside an inactive section starts as done: its condition is not evaluated,
      // and neither #elif nor #else can open a branch.
      uint16_t v = PPS_DONE;
      if (cur == PPS_ACTIVE) {
        bool truth;
        if (code == PPC_IF) {
          truth = s->evaluate != nullptr && s->evaluate(after) != 0;
        } else {
          const char *name = PpExtractName(after);
          bool def = s->defined != nullptr && s->defined(name) != 0;
          truth = code == PPC_IFDEF ? def : !def;
        }
        v = truth ? PPS_ACTIVE : PPS_WAITING;
      }
      if (!push(s, v)) {
        // Only the first conditional that finds no room reports PPL_STACK_FULL; deeper ones are
        // counted above and return PPL_OK.
        ++s->overflow;
        line[0] = 0;
        return PPL_STACK_FULL;
      }
    } else if (code == PPC_ENDIF) {
      // Returns before the line is emptied, so an unmatched #endif stays in the text.
      if (!pop(s)) return PPL_NO_IF;
    } else if (cur == PPS_ACTIVE) {
      if (code == PPC_DEFINE || code == PPC_DEFINE_ARGS) {
        if (s->define != nullptr && mark1 != nullptr) {
          std::string value = mark2 != nullptr ? mark2 : "";
          // Copied out of the shared name buffer, so the callback may itself call PpExtractName.
          std::string name = PpExtractName(mark1);
          s->define(name.c_str(), value.c_str());
        }
      } else if (code == PPC_UNDEF) {
        if (s->undef != nullptr) s->undef(PpExtractName(after));
      } else if (code == PPC_ELIF) {
        // The branch just ended was the one taken, so this condition is not evaluated and later
        // branches stay closed.
        cur = PPS_DONE;
      } else if (code == PPC_ELSE) {
        cur = PPS_WAITING;
      }
    } else if (cur == PPS_WAITING) {
      if (code == PPC_ELIF) {
        // Reached only while no branch has been taken. For "#if 0", "#elif 1", "#elif 1" the state
        // goes waiting, active, done.
        if (s->evaluate != nullptr && s->evaluate(after) != 0) cur = PPS_ACTIVE;
      } else if (code == PPC_ELSE) {
        cur = PPS_ACTIVE;
      }
    }
  }
  // 5. Directive lines and inactive lines are emptied.
  if (s->stack[s->depth] != PPS_ACTIVE || code != PPC_NONE) line[0] = 0;
  // 6. A comment that goes on past the line.
  if (left_open && !push(s, PPS_COMMENT)) result = PPL_STACK_FULL;
  return result;
}
