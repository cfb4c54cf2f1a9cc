// The script readers' calls into the conditionals (!if, %ifdef, %foreach... lines) and their
// expressions. The conditional pass fills the bodies; until then a script has no conditional
// lines: no keyword is recognised, so a line such as "!if x" is an ordinary (and, as a rule,
// unrecognized) line, and every line is active.
//
//   int  FindCondKeyword(const char *text)     1 when text begins with a conditional keyword
//        (the text after the "%" or "!" and blanks): 0 until conditionals are built
//   int  HandleConditionalLine(ctx, VList *ops, const char *line)   1 when the (expanded,
//        squeezed) line was a conditional line and has been handled; ops null for script lines
//   int  CondLoopActive(ctx)                   1 inside a script-level %foreach body: 0
//   int  CondOpenDepth(ctx)                    open conditionals of the current input file: 0
//   void ResetCondDepth(ctx)                   empties the current conditional stack
//   int16_t EvalCondExpr(ctx, line, expr, file)   the value of an expression (the "abort" line):
//        until the expression evaluator is built, a decimal number, else 1
#ifndef TEV_ENGINE_SCRIPT_CONDLINE_H
#define TEV_ENGINE_SCRIPT_CONDLINE_H

#include <cstdint>

#include "engine/base/vmlist.h"
#include "engine/make/globsym.h"

int FindCondKeyword(const char *text);
int HandleConditionalLine(GlobalSymTab *ctx, VList *ops, const char *line);
int CondLoopActive(GlobalSymTab *ctx);
int CondOpenDepth(GlobalSymTab *ctx);
void ResetCondDepth(GlobalSymTab *ctx);
int16_t EvalCondExpr(GlobalSymTab *ctx, const char *line, const char *expr, const char *file);

#endif
