// Distributed build set-up, periodic tasks, the master's result collection and the slave's side
// effects, on a build context with a queue directory and a slave handle in the same process.
#include "engine/make/distq.h"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/make/distmaster.h"
#include "engine/make/jobqueue.h"
#include "engine/make/mkpass.h"
#include "engine/make/sidefx.h"
#include "engine/script/reader_fixture.h"
#include "platform/plat_ftime.h"
#include "platform/plat_lock.h"

namespace {

// Runs the master and a slave of one distributed build against a temporary queue directory, with
// time under the tests' control. The fixture attaches the build context as master and opens a
// second queue handle as the slave, so one test can farm a job out, take it, answer it and collect
// it without a second process. Time moves only when a test changes g_clock, which the platform
// clock reads through a hook, so time-outs of minutes are reached at once. The hooks and
// environment variables belong to the whole process, so they have to be put back after use.
time_t g_clock;
time_t clock_now() { return g_clock; }
// Stands in for the pause between lock retries, so that no test really sleeps.
void no_wait(unsigned) {}

TEST(IntervalTimers, EnvironmentIntervals) {
  struct Case {
    const char *value;  // null: unset
    // The first four values give the default: unset, empty, zero, and text that parses as zero.
    // The last one shows that trailing text after the digits is ignored.
    uint32_t seconds;
  } cases[] = {{nullptr, 15}, {"", 15}, {"0", 15}, {"abc", 15}, {"120", 120}, {"7x", 7}};
  for (const Case &c : cases) {
    if (c.value) setenv("QARN_CHECKPOINT_TIME", c.value, 1);
    else unsetenv("QARN_CHECKPOINT_TIME");
    // Follows each change of the variable and comes before the read, so that a case is not
    // answered from an environment loaded earlier.
    FREEENVIRONMENT();
    EXPECT_EQ(interval_from_env("QARN_CHECKPOINT_TIME", 15), c.seconds) << (c.value ? c.value : "unset");
  }
  unsetenv("QARN_CHECKPOINT_TIME");
  FREEENVIRONMENT();
}

TEST(IntervalTimers, FireWhenDueNewestFirst) {
  g_clock = 1000000;
  plat_time_set_hook(clock_now);
  std::string fired;
  void *list = nullptr;
  auto note = [](void *arg) { *static_cast<std::string *>(arg) += "a"; };
  auto note_b = [](void *arg) { *static_cast<std::string *>(arg) += "b"; };
  AddIntervalTimer(&list, "A", 10, &fired, note);
  // All bits set means that the timer never fires. It shares note_b with C, so a wrong firing
  // would show up as an extra "b".
  AddIntervalTimer(&list, "B", 0xFFFFFFFFu, &fired, note_b);
  AddIntervalTimer(&list, "C", 30, &fired, note_b);
  // The list runs C, B, A because new timers go in front. C adds "b", B is skipped and A adds "a".
  FireIntervalTimers(list);  // a new timer fires at its first poll
  EXPECT_EQ(fired, "ba");
  g_clock += 9;
  FireIntervalTimers(list);
  EXPECT_EQ(fired, "ba");
  // Ten seconds after the first pass A has reached its interval of 10, while C still waits for 30.
  g_clock += 1;
  FireIntervalTimers(list);
  EXPECT_EQ(fired, "baa");
  // With an interval of 1, C would be due at once if the clock had not been set back below its
  // last firing.
  EXPECT_EQ(SetIntervalTimer(list, "C", 1), 0);
  EXPECT_EQ(SetIntervalTimer(list, "D", 1), 1);
  // The clock is now 999910, so the differences are -90 for C and -100 for A, both below their
  // intervals.
  g_clock -= 100;  // the clock set back: nothing is due
  FireIntervalTimers(list);
  EXPECT_EQ(fired, "baa");
  IntervalTimer *b = FindIntervalTimer(list, "B");
  ASSERT_NE(b, nullptr);
  // Polls are counted for a disabled timer as well: four passes, no firing.
  EXPECT_EQ(b->polls, 4u);
  EXPECT_EQ(b->firings, 0u);
  ClearIntervalTimers(&list);
  EXPECT_EQ(list, nullptr);
  plat_time_set_hook(nullptr);
}

// Holds the master's context in ctx_ and the slave's handle in slave_. A test that attaches in
// another role, or frees ctx_ itself, must leave both in a state that TearDown can handle.
class DistBuild : public reader_test::Reader {
 protected:
  void SetUp() override {
    Reader::SetUp();
    // Starts from the real time so that the times of files in the queue directory can be compared
    // with it.
    g_clock = time(nullptr);
    plat_time_set_hook(clock_now);
    old_wait_ = plat_lockwait_set_hook(no_wait);
    qdir_ = dir_.string() + "/q";
    std::filesystem::create_directory(qdir_);
    // A fixed host id makes the job description and the slave's name predictable on any machine.
    setenv("QARN_HOST_ID", "MASTERHOST", 1);
    FREEENVIRONMENT();
  }
  void TearDown() override {
    QueueError err = 0;
    if (slave_) DibDetach(slave_, &err);
    if (ctx_ && ctx_->job_queue) {
      DETACHDISTQ(ctx_->job_queue);
      // Freeing a context also detaches its queue, so the handle is cleared before the base class
      // frees the context.
      ctx_->job_queue = nullptr;
    }
    unsetenv("QARN_HOST_ID");
    plat_lockwait_set_hook(old_wait_);
    plat_time_set_hook(nullptr);
    Reader::TearDown();
  }

  void attach_master() {
    ctx_->role = ROLE_MASTER;
    // Has to be allocated text, because ATTACHDISTQ frees it when it puts the full path in its
    // place.
    ctx_->queue_dir = mem_strdup(qdir_.c_str());
    ASSERT_NE(ATTACHDISTQ(ctx_), nullptr);
    QueueError err = 0;
    // The slave gets no yield callback, so its waits never run the master's periodic tasks.
    ASSERT_EQ(DibAttach(1, qdir_.c_str(), "", "SLAVEHOST", &slave_, nullptr, &err), 1);
  }

  // Farms the target out and lets the slave take it.
  void *farm(Symbol *target) {
    if (FarmOutTarget(ctx_, nullptr, target, nullptr) != 0) return nullptr;
    return farm_take();
  }
  void *farm_take() {
    void *job = nullptr;
    // len goes in as the size of the buffer and comes back as the length of the description.
    uint32_t pos = 0, len = 1024;
    uint16_t ver = 0;
    char buf[1024];
    QueueError err = 0;
    if (!DibGetJob(slave_, &job, &pos, buf, &len, &ver, &err)) return nullptr;
    // The description has NUL bytes inside, so it is copied by length and not as a C string.
    desc_.assign(buf, len);
    return job;
  }

  std::vector<std::string> state_lines(Symbol *target) {
    // Works on a copy of the state structure, while the lines themselves still belong to the
    // context.
    FileState fs = *GetFileState(ctx_, JobStateSymbol(ctx_, target));
    std::vector<std::string> out;
    VListNode node{};
    for (void *d = vl_first(&fs.names, &node); d; d = vl_next(&fs.names, &node))
      out.emplace_back(static_cast<const char *>(d));
    return out;
  }

  // Job files have names such as j0000000.ctl. The master's own build000.mst starts with another
  // letter and does not count.
  bool job_files_left() const {
    for (auto &e : std::filesystem::directory_iterator(qdir_))
      if (e.path().filename().string()[0] == 'j') return true;
    return false;
  }

  std::string qdir_;
  void *slave_ = nullptr;
  std::string desc_;
  PlatWaitFn old_wait_ = nullptr;
};

TEST_F(DistBuild, MasterAttachRegistersItsTasksAndDescribesJobs) {
  attach_master();
  EXPECT_NE(FindIntervalTimer(ctx_->periodic, "GetDistJobResults"), nullptr);
  EXPECT_EQ(FindIntervalTimer(ctx_->periodic, "CheckForHungJobs")->interval, 60u);
  EXPECT_EQ(FindIntervalTimer(ctx_->periodic, "DibCheckpoint"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(qdir_ + "/build000.mst"));
  Symbol *t = defsym(ctx_, "t.o", 10);
  ASSERT_NE(farm(t), nullptr);
  EXPECT_TRUE(IsFarmedOut(ctx_, "t.o"));
  std::string cwd = std::filesystem::current_path().string();
  // The NULs are added as separate one-character strings because a string literal would be cut off
  // at the first one. The %%HNDL entry is the symbol's address in decimal, which is how the cookie
  // travels. The two NULs at the end close the empty %%ATTR entry and then the whole description.
  std::string expect = "%%CWDS\n3" + cwd + "\n1" + cwd + "\n" + std::string(1, '\0') + "%%HOST\nMASTERHOST" +
                       std::string(1, '\0') + "%%HNDL\n" + std::to_string(reinterpret_cast<intptr_t>(t)) +
                       std::string(1, '\0') + "%%NAME\nt.o" + std::string(1, '\0') + "%%ATTR\n" +
                       std::string(2, '\0');
  EXPECT_EQ(desc_, expect);
}

TEST_F(DistBuild, HungJobIsAbortedOnlyPastItsTimeout) {
  attach_master();
  // The 2 is the value that JobTimeoutMinutes reads back for t.o; u.o has no such entry and keeps
  // 15 minutes.
  setsymint(ctx_, "t.o", 2, 26);  // .JobTimeout 2 t.o
  Symbol *t = defsym(ctx_, "t.o", 10);
  Symbol *u = defsym(ctx_, "u.o", 10);
  ASSERT_NE(farm(t), nullptr);
  ASSERT_NE(farm(u), nullptr);
  EXPECT_EQ(JobTimeoutMinutes(ctx_, "u.o"), 15u);
  CheckForHungJobs(ctx_);  // first seen taken
  // Exactly 2 minutes idle: 120 is not greater than 120, so the job stays.
  g_clock += 120;
  CheckForHungJobs(ctx_);
  EXPECT_TRUE(IsFarmedOut(ctx_, "t.o"));
  // At 121 seconds t.o is past its limit, while u.o is far below its own 900.
  g_clock += 1;
  CheckForHungJobs(ctx_);
  EXPECT_FALSE(IsFarmedOut(ctx_, "t.o"));
  EXPECT_TRUE(IsFarmedOut(ctx_, "u.o"));
  EXPECT_EQ(GetFileState(ctx_, JobStateSymbol(ctx_, t))->status, 2);
  EXPECT_EQ(ctx_->results_arrived, 1);
  // Job files are numbered in the order of farming out, so 0 belongs to t.o and 1 to u.o.
  EXPECT_FALSE(std::filesystem::exists(qdir_ + "/j0000000.ctl"));
  EXPECT_TRUE(std::filesystem::exists(qdir_ + "/j0000001.ctl"));
}

TEST_F(DistBuild, CollectedJobShowsItsOutputAndPassesOnLinesAndStatus) {
  attach_master();
  Symbol *t = defsym(ctx_, "t.o", 10);
  void *job = farm(t);
  ASSERT_NE(job, nullptr);
  QueueError err = 0;
  std::string output = "compiling t.c\n";
  // At 1213 characters the line is longer than two read blocks of 511, so the collector has to
  // join pieces to get it back whole.
  std::string long_line = "%setenv LONG=" + std::string(1200, 'v');
  // The empty line in the middle is dropped and must not appear among the collected lines.
  std::string feedback = "%setenv FOO=bar\n\n" + long_line + "\n.RemoveOnExit /tmp/x\n";
  ASSERT_EQ(DibWriteResults(slave_, job, 0, output.data(), uint32_t(output.size()), &err), 1);
  ASSERT_EQ(DibWriteResults(slave_, job, 1, feedback.data(), uint32_t(feedback.size()), &err), 1);
  // Exit code 2 makes the collector add the %echo and %exit lines after the slave's own; the tests
  // that finish with 1 get no such lines.
  ASSERT_EQ(DibJobDone(slave_, job, 2, &err), 1);
  reader_test::g_output.clear();
  EXPECT_EQ(CollectJobResults(ctx_), 1);
  EXPECT_NE(reader_test::g_output.find("compiling t.c\n"), std::string::npos);
  EXPECT_EQ(state_lines(t), (std::vector<std::string>{"%setenv FOO=bar", long_line, ".RemoveOnExit /tmp/x",
                                                      "%echo Error:  Exit code 2 from Slave Job", "%exit 2"}));
  FileState *fs = GetFileState(ctx_, JobStateSymbol(ctx_, t));
  EXPECT_EQ(fs->status, 3);
  EXPECT_EQ(fs->maker, 2u);
  EXPECT_FALSE(IsFarmedOut(ctx_, "t.o"));
  EXPECT_FALSE(job_files_left());
  // The first call took the job out of the queue, so nothing is left to collect.
  EXPECT_EQ(CollectJobResults(ctx_), 0);
}

TEST_F(DistBuild, FeedbackLineLongerThanABlockWithoutLineEnd) {
  attach_master();
  Symbol *t = defsym(ctx_, "t.o", 10);
  void *job = farm(t);
  ASSERT_NE(job, nullptr);
  QueueError err = 0;
  // 1022 is 2 * 511, so the data ends exactly on a block boundary and no shorter block marks the
  // end of the line.
  std::string line(1022, 'w');  // two full blocks, no line end at all
  ASSERT_EQ(DibWriteResults(slave_, job, 1, line.data(), uint32_t(line.size()), &err), 1);
  ASSERT_EQ(DibJobDone(slave_, job, 1, &err), 1);
  EXPECT_EQ(CollectJobResults(ctx_), 1);
  EXPECT_EQ(state_lines(t), std::vector<std::string>{line});
}

TEST_F(DistBuild, SlaveSideEffectsReachTheFeedbackFile) {
  attach_master();
  Symbol *t = defsym(ctx_, "t.o", 10);
  void *job = farm(t);
  ASSERT_NE(job, nullptr);
  GlobalSymTab *sctx = nullptr;
  ALLOCATESYMTAB(&sctx);
  INITSYM(sctx);
  // Makes the master's context the current one again after the second context has been set up.
  SETGLOBALSYMTABPTR(ctx_);
  sctx->role = ROLE_SLAVE;
  // The slave's context only borrows the fixture's handle.
  sctx->job_queue = slave_;
  sctx->current_job = job;
  WriteSideEffects(sctx);  // nothing recorded: nothing written
  // A side command is passed on with a "%" in front, whereas a side effect goes through as it was
  // recorded.
  RecordSideCommand(sctx, "setenv FOO=bar");
  RecordSideEffect(sctx, ".RemoveOnExit /tmp/y");
  WriteSideEffects(sctx);
  QueueError err = 0;
  ASSERT_EQ(DibJobDone(slave_, job, 1, &err), 1);
  // Cleared before the context is freed, since freeing it would detach the handle that TearDown
  // still has to detach.
  sctx->job_queue = nullptr;
  sctx->current_job = nullptr;
  FreeSymTab(sctx);
  EXPECT_EQ(CollectJobResults(ctx_), 1);
  EXPECT_EQ(state_lines(t), (std::vector<std::string>{"%setenv FOO=bar", ".RemoveOnExit /tmp/y"}));
}

TEST_F(DistBuild, SlaveCheckpointProvesLifeAndStopsWhenBusy) {
  attach_master();
  Symbol *t = defsym(ctx_, "t.o", 10);
  void *job = farm(t);
  ASSERT_NE(job, nullptr);
  GlobalSymTab *sctx = nullptr;
  ALLOCATESYMTAB(&sctx);
  INITSYM(sctx);
  SETGLOBALSYMTABPTR(ctx_);
  sctx->role = ROLE_SLAVE;
  sctx->job_queue = slave_;
  sctx->current_job = job;
  // Lets the master see the job as taken, so that its idle time is counted from here.
  CheckForHungJobs(ctx_);
  g_clock += 600;
  std::string ctl = qdir_ + "/j0000000.ctl";
  QueueFindBuilder(slave_)->busy = 1;  // inside a retry pause: the task does nothing
  DibCheckpoint(sctx);
  time_t before = 0;
  plat_file_mtime(ctl.c_str(), &before);
  // The control file still has its old time, about 600 seconds back, because the busy flag stopped
  // the checkpoint.
  EXPECT_LT(before, g_clock - 500);
  QueueFindBuilder(slave_)->busy = 0;
  DibCheckpoint(sctx);
  time_t after = 0;
  plat_file_mtime(ctl.c_str(), &after);
  // The checkpoint stamps the control file with the hooked clock, so the two times match exactly.
  EXPECT_EQ(after, g_clock);
  uint32_t idle = 99;
  QueueError err = 0;
  ASSERT_EQ(DibGetTime(ctx_->job_queue, t, &idle, &err), 1);
  // The master reads the fresh stamp as a sign of life, and the 600 idle seconds are gone.
  EXPECT_EQ(idle, 0u);
  sctx->job_queue = nullptr;
  sctx->current_job = nullptr;
  FreeSymTab(sctx);
}

}  // namespace

namespace {

TEST_F(DistBuild, JobsPerSlaveLimit) {
  attach_master();
  ctx_->jobs_per_slave = 5;
  Symbol *rule = defsym(ctx_, "r.o", 10);
  // Sets the rule's own flag to distribute, so that only the job limit can turn the answer to 0.
  static_cast<RuleInfo *>(rule->value)->kind = 1;
  Symbol *target = defsym(ctx_, "x.o", 10);
  std::vector<Symbol *> targets;
  for (int i = 0; i < 24; ++i) targets.push_back(defsym(ctx_, ("t" + std::to_string(i) + ".o").c_str(), 10));
  // 23 unfinished, 4 of them taken: (23 - 4) / 4 = 4 stays under the limit.
  for (int i = 0; i < 23; ++i) ASSERT_EQ(FarmOutTarget(ctx_, nullptr, targets[size_t(i)], nullptr), 0);
  // Takes four of the 23 jobs, which leaves 19 waiting. Integer division makes 19 / 4 = 4, one
  // below the limit of 5.
  for (int i = 0; i < 4; ++i) {
    void *job = nullptr;
    uint32_t pos = 0, len = 512;
    uint16_t ver = 0;
    char buf[512];
    QueueError err = 0;
    ASSERT_EQ(DibGetJob(slave_, &job, &pos, buf, &len, &ver, &err), 1);
  }
  EXPECT_EQ(MayFarmOut(ctx_, rule, target), 1);
  ASSERT_EQ(FarmOutTarget(ctx_, nullptr, targets[23], nullptr), 0);
  // One more job makes it 20 waiting, and 20 / 4 = 5 is no longer below the limit.
  EXPECT_EQ(MayFarmOut(ctx_, rule, target), 0);  // (24 - 4) / 4 = 5 reaches it
}

TEST_F(DistBuild, DistributionDecisions) {
  attach_master();
  // Type 23 entries are the distribution markers, and their kind says whether matching targets may
  // be farmed out.
  auto marker = [&](const char *name, uint16_t kind) {
    static_cast<RuleInfo *>(defsym(ctx_, name, 23)->value)->kind = kind;
  };
  marker(".o", 1);  // .DISTRIBUTE .o
  marker(".obj", 0);  // .NODISTRIBUTE .obj
  struct Case {
    const char *what;
    const char *target;
    bool generalized;
    // 2 leaves the rule undecided, so attributes and then markers are consulted; 0 and 1 are
    // decisions already made.
    uint16_t flag;
    const char *attr;  // null: none
    int expect;
  } cases[] = {
      {"-nodist beats a matching marker", "a1.o", false, 2, "-nodist", 0},
      {"-dist on the rule", "a2.x", false, 2, "-dist", 1},
      {"undecided rule: the marker of its name", "a3.o", false, 2, nullptr, 1},
      {"undecided rule, .NODISTRIBUTE marker", "a4.obj", false, 2, nullptr, 0},
      {"decided rule keeps its flag", "a5.o", false, 0, nullptr, 0},
      {"generalized rule: named marker", "b1.o", true, 0, nullptr, 1},
      {"generalized rule: no marker", "b2.z", true, 1, nullptr, 0},
  };
  int k = 0;
  for (const Case &c : cases) {
    // An explicit rule is the target's own entry; a generalized rule is one of its own.
    Symbol *target = defsym(ctx_, c.target, 10);
    // The counter gives each generalized rule a name of its own, so one case's flag and attributes
    // do not leak into the next.
    Symbol *rule = c.generalized ? defsym(ctx_, (".g" + std::to_string(k++) + ".o").c_str(), 10) : target;
    auto *r = static_cast<RuleInfo *>(rule->value);
    r->kind = c.flag;
    if (c.attr) append_namelist(&r->names2, c.attr, 0);
    // Member 14 marks the rule as generalized. Its own flag is then passed over in favour of the
    // target's marker: b1.o is farmed out despite 0, and b2.z is not despite 1.
    if (c.generalized) bigset_add(14, &rule->attrs);
    EXPECT_EQ(MayFarmOut(ctx_, rule, target), c.expect) << c.what;
  }
}

TEST_F(DistBuild, CriteriaComeFromTheRuleElseTheMarker) {
  attach_master();
  auto *m = static_cast<RuleInfo *>(defsym(ctx_, ".c", 23)->value);
  append_namelist(&m->names2, "-dist:$(OS)==linux", 0);
  Symbol *rule = defsym(ctx_, "a.c", 10);
  // The rule has no "-dist" of its own yet, so the text comes from the .c marker, with its macro
  // reference left unexpanded.
  EXPECT_EQ(JobCriteria(ctx_, rule, "a.c"), "$(OS)==linux");
  append_namelist(&static_cast<RuleInfo *>(rule->value)->names2, "-dist:1", 0);
  // Once the rule has an attribute of its own, the marker's is not used.
  EXPECT_EQ(JobCriteria(ctx_, rule, "a.c"), "1");
  EXPECT_EQ(JobCriteria(ctx_, nullptr, "b.h"), "");
}

TEST_F(DistBuild, PulledBackJobsLeaveTheQueue) {
  attach_master();
  Symbol *t = defsym(ctx_, "t.o", 10);
  ASSERT_EQ(FarmOutTarget(ctx_, nullptr, t, nullptr), 0);
  Symbol *got = nullptr;
  // Only a job that no slave has taken can be pulled back this way; its target comes back through
  // the cookie.
  ASSERT_EQ(PullBackPendingJob(ctx_, &got), 1);
  EXPECT_EQ(got, t);
  EXPECT_FALSE(job_files_left());
  EXPECT_EQ(PullBackPendingJob(ctx_, &got), 0);
  // Rejected by the only slave.
  ASSERT_EQ(FarmOutTarget(ctx_, nullptr, t, nullptr), 0);
  void *job = farm_take();
  ASSERT_NE(job, nullptr);
  QueueError err = 0;
  // With a single slave attached, one rejection means that nobody is left to take the job.
  ASSERT_EQ(DibRejectJob(slave_, job, &err), 1);
  ASSERT_EQ(PullBackRejectedJob(ctx_, &got), 1);
  EXPECT_EQ(got, t);
  EXPECT_FALSE(job_files_left());
  EXPECT_EQ(PullBackRejectedJob(ctx_, &got), 0);
}

}  // namespace

namespace {

TEST_F(DistBuild, AttachWithoutAUsableQueueDirectoryEndsTheBuild) {
  struct Case {
    const char *dir;  // null: none given
    const char *text;
  } cases[] = {
      {nullptr, "Error:  Use -QueueDir/.QueueDir to specify a queue directory"},
      {"no/such/dir", "Error:  The named Queue Directory does not exist"},
  };
  for (const Case &c : cases) {
    // The exit in the previous case released the context, so the next case needs a new one with
    // its output captured again.
    if (ctx_ == nullptr) {
      ALLOCATESYMTAB(&ctx_);
      INITSYM(ctx_);
      ctx_->output_cb = reader_test::capture;
    }
    reader_test::g_output.clear();
    ctx_->role = ROLE_MASTER;
    ctx_->queue_dir = c.dir ? mem_strdup(c.dir) : nullptr;
    EXPECT_EQ(exit_code([](GlobalSymTab *ctx) { ATTACHDISTQ(ctx); }), 11) << c.text;
    EXPECT_NE(reader_test::g_output.find(c.text), std::string::npos) << reader_test::g_output;
  }
  // Both checks come before the queue is attached, so no master file was created.
  EXPECT_FALSE(std::filesystem::exists(qdir_ + "/build000.mst"));
}

TEST_F(DistBuild, SlaveAttachNamesTheSlave) {
  ctx_->role = ROLE_SLAVE;
  ctx_->queue_dir = mem_strdup(qdir_.c_str());
  ASSERT_NE(ATTACHDISTQ(ctx_), nullptr);
  // The name is the host id followed by the slave's number in the queue directory.
  EXPECT_EQ(macro("_SlaveID"), "MASTERHOST(slave000)");
  EXPECT_NE(FindIntervalTimer(ctx_->periodic, "DibCheckpoint"), nullptr);
  reader_test::g_output.clear();
  ShowSlaveBanner(ctx_);
  EXPECT_EQ(reader_test::g_output,
            "\n[Slave 'MASTERHOST(slave000)'.\nTo interrupt, press X to exit immediately,\nor Q to quit after current job.]\n");
  // Freeing the build leaves the queue directory.
  FreeSymTab(ctx_);
  // Tells TearDown that the context is already gone.
  ctx_ = nullptr;
  EXPECT_TRUE(std::filesystem::is_empty(qdir_));
}

}  // namespace

#ifdef TEV_QAGENT
#include <signal.h>
#include <sys/wait.h>

#include "engine/make/qagent_fixture.h"

namespace {

// A slave process stopped while it runs a job: the master's hung-job check (with its clock moved on)
// withdraws the job and fails the target; the slave, let go again, finds its job gone.
TEST_F(DistBuild, StoppedSlaveProcessLosesItsJob) {
  attach_master();
  setsymint(ctx_, "t.o", 2, 26);
  Symbol *t = defsym(ctx_, "t.o", 10);
  ASSERT_EQ(FarmOutTarget(ctx_, nullptr, t, nullptr), 0);
  int fd = -1;
  pid_t pid = qagent::spawn({TEV_QAGENT, "hold", qdir_}, "", &fd);
  // Waits until the child reports the job it holds; stopping it earlier could leave the job
  // untaken.
  EXPECT_EQ(qagent::read_line(fd), "j0000000");
  close(fd);
  kill(pid, SIGSTOP);
  int status = 0;
  // Returns once the child has really stopped, so it can no longer send a checkpoint that would
  // reset the idle time.
  waitpid(pid, &status, WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status));
  // The first check starts the idle count; the second, 121 seconds later, is past the 2 minutes.
  CheckForHungJobs(ctx_);
  g_clock += 121;
  CheckForHungJobs(ctx_);
  EXPECT_FALSE(IsFarmedOut(ctx_, "t.o"));
  EXPECT_EQ(GetFileState(ctx_, JobStateSymbol(ctx_, t))->status, 2);
  EXPECT_FALSE(job_files_left());
  kill(pid, SIGCONT);
  // Exit code 5 is the one DibCheckpoint uses when the master has withdrawn the job.
  EXPECT_EQ(qagent::wait_exit(pid), 5);
}

}  // namespace
#endif
