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
#include <string>

#include "engine/make/globsym.h"
#include "engine/make/jobqueue.h"

struct Symbol;

struct SpecialMacros;

// Writes the target's job script through the writer (directives, the target, then the special macros
// made by DefineJobSpecialMacros and the other macros): 1, or 0 when a piece could not be written.
typedef int (*JobScriptFn)(GlobalSymTab *ctx, Symbol *rule, Symbol *target, const SpecialMacros *sp,
                           JobScriptWriter *w);
JobScriptFn distmaster_set_script_writer(JobScriptFn fn);

uint32_t BuildJobDescription(GlobalSymTab *ctx, const char *criteria, const char *host, void *cookie,
                             const char *target, char **out);
int FarmOutTarget(GlobalSymTab *ctx, Symbol *rule, Symbol *target, const SpecialMacros *sp);
int SlavesCanSee(GlobalSymTab *ctx, const SpecialMacros *sp);
int MayFarmOut(GlobalSymTab *ctx, Symbol *rule, Symbol *target);
// The kind of the distribution marker (.DISTRIBUTE 1, .NODISTRIBUTE 0) that matches the name, 0 when
// none; *default_match tells whether the default entry matched. Stored as the flag of a rule that is
// not generalized.
int DistributionMarkerKind(GlobalSymTab *ctx, Symbol *rule, const char *name, int *default_match);
// The rule's "-dist" (flag 1) or "-nodist" (flag 0) attribute, whichever comes first.
void RuleDistributionAttribute(Symbol *rule);
// The selection criteria: the text after "-dist" and its separator of the first "-dist" attribute
// of the rule, else of the target's distribution marker; empty when there is none.
std::string JobCriteria(GlobalSymTab *ctx, Symbol *rule, const char *target);
void DefineJobSpecialMacros(GlobalSymTab *ctx, const SpecialMacros *sp);
int PullBackPendingJob(GlobalSymTab *ctx, Symbol **target);
int PullBackRejectedJob(GlobalSymTab *ctx, Symbol **target);
int CollectJobResults(GlobalSymTab *ctx);
void ShowJobResults(GlobalSymTab *ctx, Symbol *target);
void AddFarmedJob(GlobalSymTab *ctx, Symbol *target);
void ForgetFarmedJob(GlobalSymTab *ctx, void *cookie);
int IsFarmedOut(GlobalSymTab *ctx, const char *name);
// The symbol that holds the target's file state (type 15 of the target's name), made when missing.
Symbol *JobStateSymbol(GlobalSymTab *ctx, Symbol *target);

#endif
