// The master's side of the build walk in a distributed build: waiting for the slaves' results
// between passes, taking a job back from the queue when the slaves fall behind, and applying the
// side effects that slave jobs reported for their targets.
//
//   void WaitForResults(ctx)      until a farmed-out target finished or was aborted: the result
//        check runs every second meanwhile; a job taken back (ReclaimJob) also ends the wait
//   int  ShouldReclaimJob(ctx)    1 when the master should build a queued job itself
//   int  ReclaimJob(ctx)          1 when a job was taken back; its target's state becomes 2
//   void ReplaySideEffects(ctx, names)   runs the side-effect lines recorded for each name
//   int  DependentAtSlave(ctx, deps)     1 when a name of the list is being made by a slave
//   void DistPause(ms)            the waits of the walk and of a slave looking for a job;
//        DistPauseFn dist_set_pause_hook(fn) replaces it (tests), null restores the sleep
#ifndef TEV_ENGINE_MAKE_DISTWAIT_H
#define TEV_ENGINE_MAKE_DISTWAIT_H

#include "engine/base/namelist.h"
#include "engine/make/globsym.h"

void WaitForResults(GlobalSymTab *ctx);
int ShouldReclaimJob(GlobalSymTab *ctx);
int ReclaimJob(GlobalSymTab *ctx);
void ReplaySideEffects(GlobalSymTab *ctx, NameList names);
int DependentAtSlave(GlobalSymTab *ctx, NameList deps);

typedef void (*DistPauseFn)(unsigned ms);
void DistPause(unsigned ms);
DistPauseFn dist_set_pause_hook(DistPauseFn fn);

#endif
