// The build run: the walk of the targets and their dependents, the out-of-date decision and the
// choice of rule, and the running of a target's operation lines.
//
//   TimeRecord                 DosTime (0: absent), make sequence number (0: not made in this
//                              run), display name (owned, may be null; with name_borrowed set it
//                              is the name of a file state, which outlives the record, and is
//                              not freed)
//   int  CheckTarget(ctx, name, TimeRecord *t, int try_default, int *exists, int check_only)
//        target status: 0 up to date, 1 made, 2 no way to make it, 3 no rule, 4 failed,
//        5 waiting, 6 undecided. In check-only mode t comes in with a time (the time of the
//        target that depends on the name, when the name does not exist): nothing runs and no
//        decision is recorded for the name; 1 says it would be made.
//   void ReportTargetStatus(ctx, name, status)   message of the final status; ends the build
//        for 2, 3 (exit 10, returns with keep-working), 4 (exit 5) and 6 (exit 9)
//   int  IsDependentNewer(ctx, dep, dep time, target, target time, NameList *newer)   1 out of date
//   int  CompareTimes(a, b)    sign of the DosTime difference, else the sequence difference
//   uint32_t FileTime(ctx, name, TimeRecord *t)   a file state of this run, else the file's time
//   int  MakeTargetByRule(ctx, rule, target, SpecialMacros *, TimeRecord *target time, int force)
//        0 nothing done, 1 made, 4 failed (keep-working)
//   int  RuleWouldRun(ctx, rule, SpecialMacros *, TimeRecord *target time, int force)   1 when
//        MakeTargetByRule would run the rule's lines
//   void RunSpecialTarget(ctx, name)   the operation lines of .INIT, .PROLOG, .EPILOG, .DEINIT
//   void OpenBatchFile(ctx)   a named batch file not yet open is made afresh for the commands
//        (exit 5 when it cannot be created)
#ifndef TEV_ENGINE_MAKE_RUNDRV_H
#define TEV_ENGINE_MAKE_RUNDRV_H

#include <cstdint>

#include "engine/base/namelist.h"
#include "engine/make/globsym.h"
#include "engine/script/macros.h"

struct Symbol;
struct SymKey;

struct TimeRecord {
  uint32_t time;
  uint16_t seq;
  char *name;
  bool name_borrowed = false;
};

int CheckTarget(GlobalSymTab *ctx, const char *name, TimeRecord *t, int try_default, int *exists,
                int check_only = 0);
void ReportTargetStatus(GlobalSymTab *ctx, const char *name, int status);
int IsDependentNewer(GlobalSymTab *ctx, const char *dep, const TimeRecord *dt, const char *target,
                     const TimeRecord *tt, NameList *newer);
int CompareTimes(const TimeRecord *a, const TimeRecord *b);
uint32_t FileTime(GlobalSymTab *ctx, const char *name, TimeRecord *t);
// target_key, when given, is the key of target already made by the caller's look-ups; would_run,
// when 0 or 1, is what RuleWouldRun gave the caller for these very arguments.
int MakeTargetByRule(GlobalSymTab *ctx, Symbol *rule, const char *target, SpecialMacros *sp,
                     TimeRecord *tt, int force, SymKey *target_key = nullptr, int would_run = -1);
int RuleWouldRun(GlobalSymTab *ctx, Symbol *rule, const SpecialMacros *sp, const TimeRecord *tt,
                 int force);
void RunSpecialTarget(GlobalSymTab *ctx, const char *name);
void OpenBatchFile(GlobalSymTab *ctx);
int TryGeneralizedRules(GlobalSymTab *ctx, const char *target, SpecialMacros *sp,
                        TimeRecord *tt, int force, int check_only = 0);
int TryDefaultRule(GlobalSymTab *ctx, const char *target, SpecialMacros *sp, TimeRecord *tt,
                   int check_only = 0);

#endif
