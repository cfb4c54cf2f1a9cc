// Distributed build set-up and periodic tasks.
//
// A build in the master or slave role attaches to the queue directory (ATTACHDISTQ) and registers
// its periodic tasks: a slave's DibCheckpoint proves to the master that its job is alive; a master's
// GetDistJobResults collects finished jobs and its CheckForHungJobs aborts jobs whose slave went
// silent for longer than the target's .JobTimeout (15 minutes by default). Periodic tasks are
// interval timers kept in the build context (ctx->periodic) and fired only from the build's yield
// point (BuildYield), never while the queue client waits in a retry pause (DibIsBusy).
//
// Intervals (seconds) come from QARN_CHECKPOINT_TIME (15), QARN_RESULTS_CHECK_TIME (10) and
// QARN_HUNG_CHECK_TIME (60): a missing, empty or zero value gives the default. The host id is
// QARN_HOST_ID, else the host name, else the _MasterID macro's value.
#ifndef TEV_ENGINE_MAKE_DISTQ_H
#define TEV_ENGINE_MAKE_DISTQ_H

#include <cstdint>

#include "engine/make/globsym.h"

typedef void (*IntervalFn)(void *arg);

struct IntervalTimer {
  const char *name;    // the caller's text, not copied
  uint32_t interval;   // seconds; all bits set: never fires
  uint32_t last;       // time of the last firing; all bits set: never fired
  uint32_t polls;
  uint32_t firings;
  void *arg;
  IntervalFn fn;
};

struct IntervalNode {
  IntervalNode *next;
  IntervalTimer *timer;
};

constexpr uint32_t kDefaultJobTimeoutMinutes = 15;

IntervalTimer *AddIntervalTimer(void **head, const char *name, uint32_t interval, void *arg, IntervalFn fn);
void FireIntervalTimers(void *head);
int SetIntervalTimer(void *head, const char *name, uint32_t interval);
IntervalTimer *FindIntervalTimer(void *head, const char *name);
void ClearIntervalTimers(void **head);
void FreeIntervalTimers(void **head);

// Runs the due periodic tasks of the build: the list is taken out of the context while they run,
// so a task that reaches the yield point does not fire them again.
void FireBuildTimers(GlobalSymTab *ctx);

void ShowSlaveBanner(GlobalSymTab *ctx);
void QueuePollYield();
void DibCheckpoint(GlobalSymTab *ctx);
void GetDistJobResults(GlobalSymTab *ctx);
void CheckForHungJobs(GlobalSymTab *ctx);

// The job time-out in minutes of the target: its .JobTimeout entry, else 15.
uint32_t JobTimeoutMinutes(GlobalSymTab *ctx, const char *target);

// An interval variable's value in seconds, or the default.
uint32_t interval_from_env(const char *name, uint32_t def);

#endif
