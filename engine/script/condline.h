// Conditional lines of build scripts (%if, !ifdef, %foreach ... lines) and of operation lines,
// and conditional expressions.
//
//   int  FindCondKeyword(const char *text)     1 when text (after the "%" or "!" and blanks) begins
//        with a conditional keyword ended by a delimiter
//   int  HandleConditionalLine(ctx, VList *ops, const char *line)   1 when the (expanded,
//        squeezed) line was a conditional line and has been handled; ops null for script lines,
//        else the operation list being run (%if, %elseif, %else, %end, %endif, %endfor)
//   int  CondLoopActive(ctx)                   1 inside a script-level %foreach body
//   int  CondOpenDepth(ctx)                    open conditionals and loops of the current input
//   void ResetCondDepth(ctx)                   empties the current conditional stack
//   int16_t EvalCondExpr(ctx, line, expr, file)   the value of a macro-expanded expression; errors
//        end the build with exit code 6 naming file and line
//   Operation lists: PushCondStack(ctx) before a list runs, PopCondStack(ctx) after it (exit
//        code 5 with open levels), CondIf(ctx, truth), CondBranch(ctx, truth, name),
//        CondEndIf(ctx, name, code)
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
int16_t EvalExpression(GlobalSymTab *ctx, const char *line, const char *expr, const char *file);
int IsCondPrefix(int c);
int IsCondPrefixText(const char *text);
int IsCondCommand(const char *word);
// Drops the conditional state kept for a context that is being freed.
void CondForgetContext(GlobalSymTab *ctx);
void PushCondStack(GlobalSymTab *ctx);
void PopCondStack(GlobalSymTab *ctx);
void CondIf(GlobalSymTab *ctx, int truth);
void CondBranch(GlobalSymTab *ctx, int truth, const char *name);
void CondEndIf(GlobalSymTab *ctx, const char *name, int code);

#endif
