// The scanner's line preprocessor: decides which lines of a C-like source are active and removes
// comments, one line at a time, so that includes inside comments and inactive conditional
// sections are not taken. It recognises directives and comments with the engine's regular
// expressions (eregex.h), keeps a stack of conditional states and reports #define, #undef and
// the tests of #ifdef, #ifndef, #if and #elif to callbacks. It never expands macros in the text.
//
// Conditional states: 0 active; 16 inactive, no branch taken yet; 64 inactive, a branch already
// taken or the whole conditional inside an inactive section; 32 inside an unterminated /*
// comment. Entry 0 of the stack is the file's base state.
//
//   PpState *PpNewState()              a copy of the built-in template (patterns not compiled)
//   void PpFreeState(PpState *)        its compiled patterns too
//   void PpInit(state, define, undef, defined, spare, evaluate)   callbacks, depth and base
//        state 0, the tables compiled with the state's fold flag
//   int PpProcessLine(PpState *, char *line)   in place: comments removed, the line emptied
//        when it is a directive or lies in an inactive section. 0, PPL_STACK_FULL (more than 19
//        nested conditionals: the levels beyond are taken as inactive until their #endif) or
//        PPL_NO_IF (#endif without #if)
//   const char *PpExtractName(const char *pos)   the first name at or after pos (letters, digits,
//        "_", at most 63), in one library buffer valid until the next extraction
#ifndef TEV_ENGINE_SCRIPT_PPLINE_H
#define TEV_ENGINE_SCRIPT_PPLINE_H

#include <cstdint>

struct RegexProgram;

typedef void (*PpDefineFn)(const char *name, const char *value);
typedef void (*PpUndefFn)(const char *name);
typedef int (*PpIsDefinedFn)(const char *name);
typedef void (*PpSpareFn)(void);
typedef int32_t (*PpEvaluateFn)(const char *text);

// Directive and comment codes.
enum : uint16_t {
  PPC_NONE = 0,
  PPC_IGNORED = 1,
  PPC_DEFINE = 2,
  PPC_DEFINE_ARGS = 3,
  PPC_UNDEF = 4,
  PPC_IFDEF = 7,
  PPC_IFNDEF = 8,
  PPC_IF = 9,
  PPC_ELIF = 10,
  PPC_ELSE = 11,
  PPC_ENDIF = 12,
  PPC_COMMENT_START = 13,
  PPC_COMMENT_END = 14,
  PPC_LINE_COMMENT = 15,
};

// Conditional states.
enum : uint16_t {
  PPS_ACTIVE = 0,
  PPS_WAITING = 16,
  PPS_DONE = 64,
  PPS_COMMENT = 32,
};

enum : int { PPL_OK = 0, PPL_STACK_FULL = 1, PPL_NO_IF = 2 };

constexpr int PP_STACK_DEPTH = 20;
constexpr int PP_NAME_MAX = 63;

// A row of a pattern table; a table ends with a row whose code is 0.
struct PpPattern {
  const char *pattern;
  uint16_t code;
  RegexProgram *prog;
};

struct PpState {
  const char *extensions;     // ".c.h"; not read by the engine
  uint16_t fold;              // 0: patterns compiled case-sensitively
  PpPattern *comment_start;
  PpPattern *comment_end;
  PpPattern *line_comment;
  PpPattern *directives;
  const char *directive_line;  // a line that may hold a directive
  RegexProgram *directive_prog;
  uint16_t depth;
  uint16_t stack[PP_STACK_DEPTH];
  uint16_t overflow;           // conditionals opened beyond the stack
  PpDefineFn define;
  PpUndefFn undef;
  PpIsDefinedFn defined;
  PpSpareFn spare;
  PpEvaluateFn evaluate;
};

PpState *PpNewState();
void PpFreeState(PpState *state);
void PpInit(PpState *state, PpDefineFn define, PpUndefFn undef, PpIsDefinedFn defined,
            PpSpareFn spare, PpEvaluateFn evaluate);
int PpProcessLine(PpState *state, char *line);
const char *PpExtractName(const char *pos);

#endif
