// The master's waits between walks of a distributed build, taking jobs back from the queue and
// replaying the side effects of slave jobs.
#include "engine/make/distwait.h"

#include <string>
#include <vector>

#include "engine/base/globalset.h"
#include "engine/base/msgcat.h"
#include "engine/make/distmaster.h"
#include "engine/make/distq.h"
#include "engine/make/intcmd.h"
#include "engine/make/jobqueue.h"
#include "engine/make/mkpass.h"
#include "engine/make/oplines.h"
#include "engine/make/output.h"
#include "engine/make/runcmd.h"
#include "engine/script/symtab.h"
#include "platform/plat_ftime.h"
#include "platform/plat_lock.h"

namespace {

constexpr unsigned kWaitPauseMs = 300;
constexpr uint16_t kIdleChecksBeforeReclaim = 10;
const char kResultsTask[] = "GetDistJobResults";

DistPauseFn g_pause;

bool debug_master(GlobalSymTab *ctx) { return QUERYGLOBALSETTING(ctx, GS_DEBUG_MASTER) != 0; }

}  // namespace

void DistPause(unsigned ms) {
  if (g_pause != nullptr) g_pause(ms);
  else plat_lockwait(ms);
}

DistPauseFn dist_set_pause_hook(DistPauseFn fn) {
  DistPauseFn old = g_pause;
  g_pause = fn;
  return old;
}

int DependentAtSlave(GlobalSymTab *ctx, NameList deps) {
  if (ctx->role != ROLE_MASTER) return 0;
  for (NameListNode *n = deps; n != nullptr; n = n->next) {
    Symbol *s = looksym(ctx, n->text, 15, nullptr);
    FileState *fs = s != nullptr ? GetFileState(ctx, s) : nullptr;
    if (fs != nullptr ? fs->status == 1 : IsFarmedOut(ctx, n->text) != 0) return 1;
  }
  return 0;
}

int ShouldReclaimJob(GlobalSymTab *ctx) {
  uint32_t unfinished = 0, active = 0;
  QueueError err = 0;
  bool counted = DibCountJobs(ctx->job_queue, &unfinished, &active, &err) != 0;
  if (!counted) {
    ShowMessage(ctx, "%s\n", DibErrorText(err));
    unfinished = active = 0;
  }
  if (active > 0) {
    ctx->reclaim_count = 0;
    long queued = long(unfinished) - long(active);
    if (queued / long(active) > long(ctx->jobs_per_slave / 2)) {
      if (debug_master(ctx))
        ShowAlways(ctx, MSGCAT_GETS(1, 695, "Reclaiming a job: %ld jobs pending but only %ld active.\n"), queued,
                   long(active));
      return 1;
    }
    return 0;
  }
  if (++ctx->reclaim_count <= kIdleChecksBeforeReclaim) return 0;
  if (debug_master(ctx)) {
    if (counted)
      ShowAlways(ctx, MSGCAT_GETS(1, 696, "Reclaiming a job:  %ld jobs pending but no jobs active.\n"),
                 long(unfinished));
    else
      ShowAlways(ctx, "%s", MSGCAT_GETS(1, 697, "Reclaiming a job:  no jobs are active.\n"));
  }
  return 1;
}

int ReclaimJob(GlobalSymTab *ctx) {
  Symbol *target = nullptr;
  // A job every slave turned down is never taken: it goes first.
  if (!PullBackRejectedJob(ctx, &target) && !PullBackPendingJob(ctx, &target)) return 0;
  if (target == nullptr) return 0;
  ForgetFarmedJob(ctx, target);
  SetFileState(ctx, JobStateSymbol(ctx, target), 0xFFFFFFFFu, 2, -1, 0xFFFFFFFFu);
  return 1;
}

void WaitForResults(GlobalSymTab *ctx) {
  if (ctx->results_arrived == 0 && !vl_is_empty(&ctx->runlist)) {
    if (debug_master(ctx)) ShowAlways(ctx, "%s", MSGCAT_GETS(1, 698, "Waiting for results every second...\n"));
    time_t start = plat_time_now();
    IntervalTimer *task = FindIntervalTimer(ctx->periodic, kResultsTask);
    uint32_t interval = task != nullptr ? task->interval : 10;
    SetIntervalTimer(ctx->periodic, kResultsTask, 1);
    while (ctx->results_arrived == 0) {
      BuildYield(ctx);
      if (ctx->results_arrived != 0) break;
      if (ShouldReclaimJob(ctx)) {
        ReclaimJob(ctx);
        ctx->walk_pass = 1;
        break;
      }
      DistPause(kWaitPauseMs);
    }
    SetIntervalTimer(ctx->periodic, kResultsTask, interval);
    ctx->dist_overhead += int32_t(plat_time_now() - start);
  }
  ctx->results_arrived = 0;
}

void ReplaySideEffects(GlobalSymTab *ctx, NameList names) {
  if (ctx->role != ROLE_MASTER) return;
  time_t start = plat_time_now();
  for (NameListNode *n = names; n != nullptr; n = n->next) {
    Symbol *s = looksym(ctx, n->text, 15, nullptr);
    FileState *fs = s != nullptr ? GetFileState(ctx, s) : nullptr;
    if (fs == nullptr || vl_is_empty(&fs->names)) continue;
    // The lines are taken off the state first: each is applied once, however often the name is
    // met again in the walk, and a line that ends the build does not leave the others behind.
    std::vector<std::string> lines;
    FileState copy = *fs;
    VListNode node{};
    for (void *d = vl_first(&copy.names, &node); d != nullptr; d = vl_next(&copy.names, &node))
      lines.emplace_back(static_cast<const char *>(d));
    vl_free(&copy.names);
    copy.names.first = copy.names.last = 0;
    PutFileState(ctx, s, &copy);
    for (const std::string &line : lines) {
      if (!line.empty() && line[0] == '.' && RunTimeDirective(ctx, line.c_str())) continue;
      // An internal command changes the master's own state: it goes to the internal-command
      // executor, as the command layer hands such lines on; anything else is run.
      if (!line.empty() && (line[0] == '%' || line[0] == '!')) {
        int status = 0;
        RunInternalCommand(ctx, line.c_str() + 1, &status);
        continue;
      }
      RunCommand(ctx, line.c_str(), 0, 0);
    }
  }
  ctx->dist_overhead += int32_t(plat_time_now() - start);
}
