// Side effects of a distributed slave's job: the lines that change the build's state ("%" + the
// internal commands set, setenv, exit, abort and cd; run-time directive lines; ".RemoveOnExit <path>")
// are recorded while the job runs and written to the job's feedback file when it ends, one line
// each with "\n", so that the master replays them on the target.
//
//   void RecordSideEffect(ctx, line)    appends the line unchanged
//   void RecordSideCommand(ctx, text)   appends "%" + the command text
//   void WriteSideEffects(ctx)          every line to the current job's feedback file; a failed
//                                       write does not stop the others
// The list (ctx->side_effects) lives on the context's swap file and is made on first use.
#ifndef TEV_ENGINE_MAKE_SIDEFX_H
#define TEV_ENGINE_MAKE_SIDEFX_H

#include "engine/make/globsym.h"

void RecordSideEffect(GlobalSymTab *ctx, const char *line);
void RecordSideCommand(GlobalSymTab *ctx, const char *text);
void WriteSideEffects(GlobalSymTab *ctx);

#endif
