// Master side of distributed builds: farming a target out as a job, the list of farmed-out jobs,
// and collecting finished jobs (their output, side-effect lines and exit status).
//
// The target's symbol is the job's cookie. The list of farmed-out jobs (ctx->runlist) holds one node
// per job still out: the target name, a NUL, then the cookie's pointer bytes.
//
// The job script is written by a JobScriptFn: the build-script writer (WriteJobDirectives,
// WriteJobTargets, WriteJobMacros) in the build, a fake in tests.
#ifndef TEV_ENGINE_MAKE_DISTMASTER_H
#define TEV_ENGINE_MAKE_DISTMASTER_H

#include <cstdint>

#include "engine/make/globsym.h"
#include "engine/make/jobqueue.h"

struct Symbol;

// Writes the target's job script through the writer: 1, or 0 when a piece could not be written.
typedef int (*JobScriptFn)(GlobalSymTab *ctx, Symbol *rule, Symbol *target, JobScriptWriter *w);
JobScriptFn distmaster_set_script_writer(JobScriptFn fn);

uint32_t BuildJobDescription(GlobalSymTab *ctx, const char *criteria, const char *host, void *cookie,
                             const char *target, char **out);
int FarmOutTarget(GlobalSymTab *ctx, Symbol *rule, Symbol *target, const char *criteria);
int CollectJobResults(GlobalSymTab *ctx);
void ShowJobResults(GlobalSymTab *ctx, Symbol *target);
void AddFarmedJob(GlobalSymTab *ctx, Symbol *target);
void ForgetFarmedJob(GlobalSymTab *ctx, void *cookie);
int IsFarmedOut(GlobalSymTab *ctx, const char *name);
// The symbol that holds the target's file state (type 15 of the target's name), made when missing.
Symbol *JobStateSymbol(GlobalSymTab *ctx, Symbol *target);

#endif
