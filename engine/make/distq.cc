// Distributed build set-up (attach, detach, the slave's banner) and the periodic tasks that the
// build's yield point fires: checkpoint, result collection and the hung-job check.
#include "engine/make/distq.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/base/taskenv.h"
#include "engine/make/distmaster.h"
#include "engine/make/jobqueue.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/script/macros.h"
#include "engine/script/symtab.h"
#include "platform/plat_dl.h"
#include "platform/plat_ftime.h"

namespace {

// Attaches a master or slave build to its queue directory and keeps the interval timers that do
// the distributed work. ATTACHDISTQ stores the queue handle in the context and adds the role's
// timers to ctx->periodic; FireBuildTimers later runs those that are due. The tasks share that
// handle and first test whether the queue client is busy, because the client's wait callback leads
// back to the yield point. A job's cookie is its target symbol, through which the hung-job check
// fails the target.
constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr int kHungBatch = 50;
constexpr uint16_t kOriginEngine = 7;

const char *program_of(GlobalSymTab *ctx) { return ctx->program_name ? ctx->program_name : "Build"; }

}  // namespace

uint32_t interval_from_env(const char *name, uint32_t def) {
  const char *v = dll_getenv(name);
  if (v == nullptr || *v == 0) return def;
  // Text without leading digits gives 0 and parsing stops at the first other character, so "abc"
  // falls back to the default and "7x" gives 7. A negative number also gives the default.
  long n = std::strtol(v, nullptr, 10);
  return n <= 0 ? def : uint32_t(n);
}

IntervalTimer *AddIntervalTimer(void **head, const char *name, uint32_t interval, void *arg, IntervalFn fn) {
  auto *t = static_cast<IntervalTimer *>(mem_calloc(1, sizeof(IntervalTimer)));
  auto *n = static_cast<IntervalNode *>(mem_calloc(1, sizeof(IntervalNode)));
  if (t == nullptr || n == nullptr) {
    mem_free(t);
    mem_free(n);
    return nullptr;
  }
  t->name = name;
  t->interval = interval;
  // Makes the timer due at its first poll, unless its interval is kNever.
  t->last = kNever;
  t->arg = arg;
  t->fn = fn;
  n->timer = t;
  n->next = static_cast<IntervalNode *>(*head);
  *head = n;
  return t;
}

void FireIntervalTimers(void *head) {
  // One clock reading, taken before the tasks run, serves the whole pass, so a task's own running
  // time counts toward its next interval.
  uint32_t now = uint32_t(plat_time_now());
  for (auto *n = static_cast<IntervalNode *>(head); n; n = n->next) {
    IntervalTimer *t = n->timer;
    t->polls++;
    if (t->interval == kNever) continue;
    // A clock set back gives a negative difference: the timer waits until it reaches the interval.
    int64_t since = int64_t(int32_t(now - t->last));
    // The difference is signed: with last at 1000010 and the clock set back to 999910 it is -100,
    // below an interval of 10. An unsigned difference would be huge and fire at once.
    if (t->last == kNever || since >= int64_t(t->interval)) {
      t->fn(t->arg);
      t->firings++;
      t->last = now;
    }
  }
}

IntervalTimer *FindIntervalTimer(void *head, const char *name) {
  for (auto *n = static_cast<IntervalNode *>(head); n; n = n->next)
    if (std::strcmp(n->timer->name, name) == 0) return n->timer;
  return nullptr;
}

int SetIntervalTimer(void *head, const char *name, uint32_t interval) {
  IntervalTimer *t = FindIntervalTimer(head, name);
  if (t == nullptr) return 1;
  t->interval = interval;
  return 0;
}

void ClearIntervalTimers(void **head) {
  auto *n = static_cast<IntervalNode *>(*head);
  while (n) {
    IntervalNode *next = n->next;
    mem_free(n->timer);
    mem_free(n);
    n = next;
  }
  *head = nullptr;
}

void FreeIntervalTimers(void **head) { ClearIntervalTimers(head); }

void FireBuildTimers(GlobalSymTab *ctx) {
  // The held list is tested too, because a task that registers a timer makes ctx->periodic
  // non-null again during the pass.
  if (ctx == nullptr || ctx->periodic == nullptr || ctx->periodic_held != nullptr) return;
  // The list is held in the context while its tasks run, so that an exit from a task (which
  // releases the context at once) releases it too. Timers registered meanwhile go in front.
  ctx->periodic_held = ctx->periodic;
  ctx->periodic = nullptr;
  FireIntervalTimers(ctx->periodic_held);
  void *list = ctx->periodic_held;
  ctx->periodic_held = nullptr;
  // With C and A held and N registered by a task, the result is N, C, A: the old list is hung on
  // the end of the new one.
  if (ctx->periodic != nullptr) {
    auto *n = static_cast<IntervalNode *>(ctx->periodic);
    while (n->next) n = n->next;
    n->next = static_cast<IntervalNode *>(list);
  } else {
    ctx->periodic = list;
  }
}

void QueuePollYield() {
  if (GlobalSymTab *ctx = GETGLOBALSYMTABPTR()) BuildYield(ctx);
}

namespace {
void *g_kept_queue = nullptr;
}

void KeepJobQueue(void *handle) { g_kept_queue = handle; }

// Empties the slot, so a second call returns null until KeepJobQueue is called again.
void *TakeKeptJobQueue() {
  void *h = g_kept_queue;
  g_kept_queue = nullptr;
  return h;
}

// Returns null for a build with no role. A handle already in the context is used as it is, but the
// timers are added on each call, so call this once per context.
void *ATTACHDISTQ(GlobalSymTab *ctx) {
  if (ctx->role == ROLE_NONE) return nullptr;
  if (ctx->job_queue == nullptr) {
    if (ctx->queue_dir == nullptr || *ctx->queue_dir == 0)
      _CRASH(ctx, 11, "%s", MSGCAT_GETS(1, 579, "Error:  Use -QueueDir/.QueueDir to specify a queue directory"));
    char *full = full_path(ctx->queue_dir);
    if (full != nullptr) {
      // The old text is freed here, so queue_dir must come from the mem_ allocator. When full_path
      // gives null, the text stays as given.
      mem_free(ctx->queue_dir);
      ctx->queue_dir = full;
    }
    if (!is_dir(ctx->queue_dir)) {
      _SHOWERROR(ctx, MSGCAT_GETS(1, 580, "%s:  Queue Directory:  %s\n"), program_of(ctx), ctx->queue_dir);
      _CRASH(ctx, 11, "%s", MSGCAT_GETS(1, 581, "Error:  The named Queue Directory does not exist"));
    }
    char *mv = GetMacroValue(ctx, "_MasterID");
    std::string master = mv ? mv : "";
    mem_free(mv);
    std::string host;
    if (const char *h = dll_getenv("QARN_HOST_ID"); h && *h) {
      host = h;
    } else {
      char name[256];
      host = plat_hostname(name, sizeof name) == 0 && name[0] ? name : master;
    }
    if (host.size() > 108) host.resize(108);
    QueueError err = 0;
    if (!DibAttach(ctx->role == ROLE_SLAVE, ctx->queue_dir, master.c_str(), host.c_str(), &ctx->job_queue,
                   QueuePollYield, &err)) {
      ctx->job_queue = nullptr;
      ShowMessage(ctx, "%s\n", DibErrorText(err));
      _CRASH(ctx, 11, "%s", MSGCAT_GETS(1, 590, "Error:  Cannot initialize the distributed build job queuing system"));
    }
  }
  if (ctx->role == ROLE_SLAVE) {
    QueueError err = 0;
    const char *name = DibBuilderName(ctx->job_queue, &err);
    PUTMACRO(ctx, "_SlaveID", mem_strdup(name ? name : ""), kOriginEngine);
    AddIntervalTimer(&ctx->periodic, "DibCheckpoint", interval_from_env("QARN_CHECKPOINT_TIME", 15), ctx,
                     [](void *c) { DibCheckpoint(static_cast<GlobalSymTab *>(c)); });
  } else {
    AddIntervalTimer(&ctx->periodic, "GetDistJobResults", interval_from_env("QARN_RESULTS_CHECK_TIME", 10), ctx,
                     [](void *c) { GetDistJobResults(static_cast<GlobalSymTab *>(c)); });
    AddIntervalTimer(&ctx->periodic, "CheckForHungJobs", interval_from_env("QARN_HUNG_CHECK_TIME", 60), ctx,
                     [](void *c) { CheckForHungJobs(static_cast<GlobalSymTab *>(c)); });
  }
  return ctx->job_queue;
}

// Takes only the handle, so a caller that keeps it in a context must clear that field itself. The
// result is 1 for a non-null handle, whatever DibDetach reports.
int DETACHDISTQ(void *handle) {
  if (handle == nullptr) return 0;
  QueueError err = 0;
  DibDetach(handle, &err);
  return 1;
}

void ShowSlaveBanner(GlobalSymTab *ctx) {
  if (ctx->role != ROLE_SLAVE) return;
  QueueError err = 0;
  const char *name = DibBuilderName(ctx->job_queue, &err);
  ShowMessage(ctx,
              MSGCAT_GETS(1, 591, "\n[Slave '%s'.\nTo interrupt, press X to exit immediately,\nor Q to quit after current job.]\n"),
              name ? name : "");
}

namespace {

bool busy(GlobalSymTab *ctx) {
  QueueError err = 0;
  return ctx->job_queue != nullptr && DibIsBusy(ctx->job_queue, &err) == 1;
}

}  // namespace

void DibCheckpoint(GlobalSymTab *ctx) {
  if (busy(ctx)) return;
  if (ctx->role != ROLE_SLAVE || ctx->current_job == nullptr) return;
  if (QUERYGLOBALSETTING(ctx, GS_DEBUG_SLAVE)) ShowAlways(ctx, "%s", MSGCAT_GETS(1, 587, "Performing slave checkpoint.\n"));
  QueueError err = 0;
  if (DibJobCheckpoint(ctx->job_queue, ctx->current_job, &err)) return;
  // Error 7 means that the master withdrew the job, so the slave ends with exit code 5. Other
  // errors are only shown, and the next firing tries again.
  if (err == 7) _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 588, "\r\nSlave job aborted by Master:  cleaning up.\n"));
  ShowMessage(ctx, MSGCAT_GETS(1, 589, "%s:  Slave checkpoint failed:  %s\n"), program_of(ctx), DibErrorText(err));
}

void GetDistJobResults(GlobalSymTab *ctx) {
  if (busy(ctx)) return;
  CollectJobResults(ctx);
}

uint32_t JobTimeoutMinutes(GlobalSymTab *ctx, const char *target) {
  Symbol *s = looksymext(ctx, target, 26);
  if (s == nullptr) return kDefaultJobTimeoutMinutes;
  // The number sits in the pointer field itself, not behind it, and only its low 16 bits count.
  return uint32_t(reinterpret_cast<uintptr_t>(s->value) & 0xFFFF);
}

void CheckForHungJobs(GlobalSymTab *ctx) {
  if (busy(ctx) || ctx->job_queue == nullptr) return;
  bool debug = QUERYGLOBALSETTING(ctx, GS_DEBUG_MASTER) != 0;
  void *cookies[kHungBatch];
  uint32_t pos = 0, count = 0;
  do {
    if (debug) ShowAlways(ctx, "%s", MSGCAT_GETS(1, 584, "\nChecking for hung jobs..."));
    // count is both the room in cookies and the number returned, so it is set again for each batch
    // while pos carries the place reached. A full batch asks for another: 120 jobs come as 50, 50
    // and 20.
    count = kHungBatch;
    QueueError err = 0;
    if (!DibGetActiveJobs(ctx->job_queue, &pos, cookies, &count, &err)) {
      ShowMessage(ctx, "%s:  %s\n", program_of(ctx), DibErrorText(err));
      return;
    }
    if (debug) {
      if (count) ShowAlways(ctx, MSGCAT_GETS(1, 585, "%ld active jobs.\n"), long(count));
      else ShowAlways(ctx, "%s", MSGCAT_GETS(1, 586, "No active jobs.\n"));
    }
    for (uint32_t i = 0; i < count; ++i) {
      auto *target = static_cast<Symbol *>(cookies[i]);
      uint32_t idle = 0;
      if (!DibGetTime(ctx->job_queue, target, &idle, &err)) {
        ShowMessage(ctx, "%s:  DibGetTime(%s), %s\n", program_of(ctx), target->name, DibErrorText(err));
        continue;
      }
      uint32_t minutes = JobTimeoutMinutes(ctx, target->name);
      // The limit itself is still allowed: with 2 minutes, 120 idle seconds leave the job alone
      // and 121 abort it.
      if (idle > minutes * 60) {
        if (debug)
          ShowAlways(ctx, MSGCAT_GETS(1, 582, "ABORTING job %s (idle %ld seconds, timeout is %d minutes).\n"),
                     target->name, long(idle), int(minutes));
        // The target is failed even when the removal reports an error; otherwise it would stay
        // listed as farmed out.
        DibRemoveJob(ctx->job_queue, target, &err);
        ForgetFarmedJob(ctx, target);
        SetFileState(ctx, JobStateSymbol(ctx, target), 0xFFFFFFFFu, 2, -1, 0xFFFFFFFFu);
        ctx->results_arrived = 1;
        ctx->walk_pass = 1;
      } else if (debug) {
        ShowAlways(ctx, MSGCAT_GETS(1, 583, "Job %s active %ld seconds ago (timeout is %d minutes).\n"), target->name,
                   long(idle), int(minutes));
      }
    }
  } while (count == uint32_t(kHungBatch));
}
