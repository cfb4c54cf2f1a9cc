// Side effects of a distributed slave's job: the lines that change the build's state (set,
// setenv, exit, abort, cd, run-time directives, ".RemoveOnExit <path>") are recorded so that the
// master can replay them.
#ifndef TEV_ENGINE_MAKE_SIDEFX_H
#define TEV_ENGINE_MAKE_SIDEFX_H

#include "engine/make/globsym.h"

void RecordSideEffect(GlobalSymTab *ctx, const char *line);

#endif
