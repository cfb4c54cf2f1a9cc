// Distributed builds inside the build run, in one process: a master build walks its targets,
// farms them out and waits for their results, while the test plays the slave through a second
// queue handle from the master's pauses; a slave build waits for a job, reads its script and
// reports it. Commands go to a recording runner.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/base/globalset.h"
#include "engine/base/taskenv.h"
#include "engine/make/distmaster.h"
#include "engine/make/distq.h"
#include "engine/make/distwait.h"
#include "engine/make/jobqueue.h"
#include "engine/make/mkpass.h"
#include "engine/make/runcmd.h"
#include "engine/make/rundrv.h"
#include "engine/script/reader_fixture.h"
#include "platform/plat_ftime.h"
#include "platform/plat_lock.h"

namespace {

namespace fs = std::filesystem;
using reader_test::g_output;
using V = std::vector<std::string>;

time_t g_clock;
time_t clock_now() { return g_clock; }
void no_wait(unsigned) {}

struct Ran {
  std::string command;
  std::string foo;  // the task's FOO when the command ran
};
std::vector<Ran> g_ran;

// Records every command with the task's FOO at the time.
int recording_runner(GlobalSymTab *, const char *command, int, int) {
  const char *foo = InstanceGetenv("FOO");
  g_ran.push_back({command, foo != nullptr ? foo : ""});
  return 0;
}

// What the test does at each of the build's pauses (the slave's work, a clock that moves on).
std::function<void(unsigned)> g_on_pause;
void pause_hook(unsigned ms) {
  if (g_on_pause) g_on_pause(ms);
}

std::string section(const std::string &desc, const std::string &header) {
  for (size_t at = 0; at < desc.size() && desc[at] != 0;) {
    if (desc.compare(at, header.size(), header) == 0) return desc.c_str() + at + header.size() + 1;
    at = desc.find('\0', at);
    if (at == std::string::npos) break;
    ++at;
  }
  return "";
}

class DistWalk : public reader_test::Reader {
 protected:
  void SetUp() override {
    Reader::SetUp();
    g_clock = time(nullptr);
    plat_time_set_hook(clock_now);
    old_wait_ = plat_lockwait_set_hook(no_wait);
    old_pause_ = dist_set_pause_hook(pause_hook);
    old_runner_ = SetRunCommand(recording_runner);
    g_ran.clear();
    g_on_pause = nullptr;
    qdir_ = dir_.string() + "/q";
    fs::create_directory(qdir_);
    setenv("QARN_HOST_ID", "MASTERHOST", 1);
    setenv("QARN_HUNG_CHECK_TIME", "1", 1);
    unsetenv("FOO");
    FREEENVIRONMENT();
  }
  void TearDown() override {
    QueueError err = 0;
    if (slave_ != nullptr) DibDetach(slave_, &err);
    if (master_ != nullptr) DibDetach(master_, &err);
    if (ctx_ != nullptr && ctx_->job_queue != nullptr) {
      DETACHDISTQ(ctx_->job_queue);
      ctx_->job_queue = nullptr;
    }
    g_on_pause = nullptr;
    unsetenv("QARN_HOST_ID");
    unsetenv("QARN_HUNG_CHECK_TIME");
    unsetenv("FOO");
    SetRunCommand(old_runner_);
    dist_set_pause_hook(old_pause_);
    plat_lockwait_set_hook(old_wait_);
    plat_time_set_hook(nullptr);
    Reader::TearDown();
  }

  // Reads the script as a master's, attaches it and registers one slave on the master's host.
  void master_with_slave(const std::string &script) {
    read(".DISTRIBUTE\n" + script);
    ASSERT_EQ(ctx_->role, ROLE_MASTER);
    ctx_->queue_dir = mem_strdup(qdir_.c_str());
    ASSERT_NE(ATTACHDISTQ(ctx_), nullptr);
    QueueError err = 0;
    ASSERT_EQ(DibAttach(1, qdir_.c_str(), "", "MASTERHOST", &slave_, nullptr, &err), 1);
  }
  // Walks the targets; the build's exit code, 0 when the walk returned.
  int walk(const V &targets) {
    NameList list = nullptr;
    for (const std::string &t : targets) append_namelist(&list, t.c_str(), 0);
    int code = exit_code([&](GlobalSymTab *ctx) { DORUNTIME(ctx, list); });
    FREE_NAMELIST(&list);
    return code == -100 ? 0 : code;
  }
  // The slave takes the next job: its target name, or "" when there is none.
  std::string take(void **job) {
    *job = nullptr;
    char buf[2048];
    uint32_t pos = 0, len = sizeof buf;
    uint16_t ver = 0;
    QueueError err = 0;
    if (!DibGetJob(slave_, job, &pos, buf, &len, &ver, &err)) return "";
    return section(std::string(buf, len), "%%NAME");
  }
  void finish(void *job, const std::string &output, const std::string &feedback, uint32_t status) {
    QueueError err = 0;
    ASSERT_EQ(DibWriteResults(slave_, job, 0, output.data(), uint32_t(output.size()), &err), 1);
    if (!feedback.empty()) {
      ASSERT_EQ(DibWriteResults(slave_, job, 1, feedback.data(), uint32_t(feedback.size()), &err), 1);
    }
    ASSERT_EQ(DibJobDone(slave_, job, status, &err), 1);
  }
  // A fresh context and queue directory for the next case.
  void renew() {
    QueueError err = 0;
    if (slave_ != nullptr) DibDetach(slave_, &err);
    slave_ = nullptr;
    if (ctx_ != nullptr) FreeSymTab(ctx_);
    fs::remove_all(qdir_);
    fs::create_directory(qdir_);
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    ctx_->output_cb = reader_test::capture;
    g_output.clear();
    g_ran.clear();
  }
  V commands() const {
    V out;
    for (const Ran &r : g_ran) out.push_back(r.command);
    return out;
  }
  bool job_files_left() const {
    for (auto &e : fs::directory_iterator(qdir_))
      if (e.path().filename().string()[0] == 'j') return true;
    return false;
  }

  std::string qdir_;
  void *slave_ = nullptr;
  void *master_ = nullptr;
  PlatWaitFn old_wait_ = nullptr;
  DistPauseFn old_pause_ = nullptr;
  RunCommandFn old_runner_ = nullptr;
};

TEST_F(DistWalk, MasterFarmsTargetsOutWaitsAndAppliesTheSlavesSideEffects) {
  master_with_slave(
      "all: t1 t2 envcheck\n"
      "t1:\n\tmake one\n"
      "t2:\n\tmake two\n"
      "setter:\n\t%setenv FOO=bar\n"
      "{-nodist}envcheck: setter\n\tcheck env\n");
  std::map<std::string, int> taken;
  std::string gone = (dir_ / "gone.tmp").string();
  int pauses = 0;
  g_on_pause = [&](unsigned) {
    ++pauses;
    g_clock += 1;
    void *job = nullptr;
    for (std::string name = take(&job); !name.empty(); name = take(&job)) {
      ++taken[name];
      std::string feedback = name == "setter" ? "%setenv FOO=bar\n"
                             : name == "t1"   ? ".RemoveOnExit " + gone + "\n"
                                              : "";
      finish(job, "slave made " + name + "\n", feedback, 1);
    }
  };
  EXPECT_EQ(walk({"all"}), 0) << g_output;
  // Nothing the slaves made ran here; the master's own target saw the slave's setenv.
  EXPECT_EQ(taken, (std::map<std::string, int>{{"setter", 1}, {"t1", 1}, {"t2", 1}}));
  ASSERT_EQ(g_ran.size(), 1u) << ::testing::PrintToString(commands());
  EXPECT_EQ(g_ran[0].command, "check env");
  EXPECT_EQ(g_ran[0].foo, "bar");
  for (const char *t : {"t1", "t2", "setter"})
    EXPECT_NE(g_output.find(std::string("slave made ") + t + "\n"), std::string::npos) << g_output;
  // A run-time directive line is applied as the directive.
  EXPECT_NE(looksym(ctx_, gone.c_str(), 17, nullptr), nullptr);
  EXPECT_GT(pauses, 0);
  EXPECT_FALSE(job_files_left());
  EXPECT_TRUE(vl_is_empty(&ctx_->runlist));
}

TEST_F(DistWalk, FailedSlaveJobEndsTheMastersBuildWithItsStatus) {
  master_with_slave("bad:\n\tfails\n");
  g_on_pause = [&](unsigned) {
    g_clock += 1;
    void *job = nullptr;
    if (take(&job) == "bad") finish(job, "", "", 2);
  };
  EXPECT_EQ(walk({"bad"}), 2);
  EXPECT_NE(g_output.find("Error:  Exit code 2 from Slave Job"), std::string::npos) << g_output;
  EXPECT_TRUE(g_ran.empty());
}

// Without a slave nothing goes out: the master runs every rule itself, each rule of a double-colon
// target included.
TEST_F(DistWalk, MasterWithoutSlavesBuildsEverythingItself) {
  // The second rule's dependent is newer than the target the first rule made.
  write("a", "");
  write("b", "");
  fs::last_write_time("b", fs::file_time_type::clock::now() + std::chrono::hours(1));
  read(".DISTRIBUTE\nall: t u\nt:: a\n\tfirst t\nt:: b\n\tsecond t\nu:\n\tmake u\n");
  ctx_->queue_dir = mem_strdup(qdir_.c_str());
  ASSERT_NE(ATTACHDISTQ(ctx_), nullptr);
  EXPECT_EQ(walk({"all"}), 0) << g_output;
  EXPECT_EQ(commands(), (V{"first t", "second t", "make u"}));
  EXPECT_FALSE(job_files_left());
}

// Without a .DEFAULT rule a master answers from the file states its slaves left: the target's own
// state first, then whether any dependent is still undecided; a builder that is no master has no
// answer (3).
TEST_F(DistWalk, MasterWithoutADefaultRuleAnswersFromTheFileStates) {
  struct Case {
    int own;        // the target's file state (0: none)
    int dependent;  // the dependent's file state (0: none)
    int expected;
  } cases[] = {{3, 0, 0}, {1, 0, 1}, {3, 2, 0}, {0, 2, 1}, {0, 1, 1}, {0, 3, 3}, {0, 0, 3}, {2, 3, 3}};
  for (const Case &c : cases) {
    renew();
    read(".DISTRIBUTE\nt: d\n");
    ASSERT_EQ(ctx_->role, ROLE_MASTER);
    if (c.own != 0) SetFileState(ctx_, defsym(ctx_, "t", 15), 1, c.own, 0, 0);
    if (c.dependent != 0) SetFileState(ctx_, defsym(ctx_, "d", 15), 2, c.dependent, 0, 0);
    SpecialMacros sp{};
    append_namelist(&sp.all_list, "d", 0);
    TimeRecord tt{};
    EXPECT_EQ(TryDefaultRule(ctx_, "t", &sp, &tt, 0), c.expected) << "own " << c.own << " dependent " << c.dependent;
    ctx_->role = ROLE_NONE;
    EXPECT_EQ(TryDefaultRule(ctx_, "t", &sp, &tt, 0), 3);
    FREE_NAMELIST(&sp.all_list);
  }
}

// Jobs that no slave finishes come back to the master, which builds their targets itself.
TEST_F(DistWalk, JobsTheSlavesDoNotFinishAreBuiltByTheMaster) {
  struct Case {
    const char *what;
    const char *script;
    std::function<void()> slave;  // what the slave does at each pause
  } cases[] = {
      {"never taken", "t:\n\tmake t\n", [] {}},
      {"rejected by every slave", "t:\n\tmake t\n",
       [this] {
         void *job = nullptr;
         QueueError err = 0;
         if (!take(&job).empty()) DibRejectJob(slave_, job, &err);
       }},
      // A slave that took the job and stopped: the hung-job check aborts it after its time-out.
      {"hung", ".JobTimeout 2 t\nt:\n\tmake t\n",
       [this] {
         void *job = nullptr;
         take(&job);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    renew();
    master_with_slave(c.script);
    int pauses = 0;
    g_on_pause = [&](unsigned) {
      ++pauses;
      g_clock += 30;
      c.slave();
    };
    EXPECT_EQ(walk({"t"}), 0) << g_output;
    EXPECT_EQ(commands(), V{"make t"});
    EXPECT_GT(pauses, 0);
    EXPECT_TRUE(vl_is_empty(&ctx_->runlist));
    EXPECT_FALSE(job_files_left());
  }
}

// A slave build: it waits for a job, takes it, reads its script in the master's environment and
// reports its output, side effects and status to the master when the build ends.
class SlaveWalk : public DistWalk {
 protected:
  void SetUp() override {
    DistWalk::SetUp();
    setenv("QARN_DELAY", "250", 1);
    FREEENVIRONMENT();
    QueueError err = 0;
    ASSERT_EQ(DibAttach(0, qdir_.c_str(), "MASTERHOST", "MASTERHOST", &master_, nullptr, &err), 1);
    slave_context();
  }
  // The slave's output goes to its listing file, which the job's results are made from.
  void slave_context() {
    ctx_->role = ROLE_SLAVE;
    ctx_->queue_dir = mem_strdup(qdir_.c_str());
    ctx_->output_cb = nullptr;
  }
  void TearDown() override {
    unsetenv("QARN_DELAY");
    DistWalk::TearDown();
  }
  void post(const std::string &script) {
    std::string cwd = fs::current_path().string();
    std::string nul(1, '\0');
    std::string desc = "%%CWDS\n3" + cwd + "\n" + nul + "%%HOST\nMASTERHOST" + nul + "%%HNDL\n1" + nul +
                       "%%NAME\nt" + nul + "%%ATTR\n" + std::string(2, '\0');
    const char env[] = "FOO=from master\0";
    QueueError err = 0;
    JobScriptWriter w{DibWriteJobScript, master_, &cookie_, &err};
    ASSERT_EQ(DibSubmitJob(master_, desc.data(), uint32_t(desc.size()), env, sizeof env, &cookie_, &err), 1);
    ASSERT_EQ(DibWriteJobScript(script.c_str(), &w), 1);
    ASSERT_EQ(DibPostJob(master_, &cookie_, &err), 1);
  }
  // The slave's whole build: start-up, the walk, the end.
  int slave_build() {
    return exit_code([&](GlobalSymTab *ctx) {
      READALLBUILDSCRIPTS(ctx, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr);
      DORUNTIME(ctx, nullptr);
      MK_EXIT(ctx, ctx->build_status > 1 ? 1 : 0);
    });
  }
  std::string results(int type) {
    char buf[4096];
    uint32_t pos = 0, len = sizeof buf;
    QueueError err = 0;
    if (!DibReadResults(master_, &cookie_, type, &len, buf, &pos, &err)) return "<unread>";
    return std::string(buf, len);
  }
  int cookie_ = 0;
};

TEST_F(SlaveWalk, SlaveWaitsForAJobRunsItAndReportsBack) {
  std::vector<unsigned> pauses;
  g_on_pause = [&](unsigned ms) {
    pauses.push_back(ms);
    if (pauses.size() == 2)
      post("t: dep.c\n\tcompile $@ from $<\n\t%setenv BAR=1\n"
           "_DOLLAR_AT_SIGN_ = t\n_DOLLAR_LESS_THAN_ = dep.c\n_DOLLAR_2_STARS_ = dep.c\n"
           "_DOLLAR_QUESTION_ = dep.c\n");
  };
  write("dep.c", "x");
  setenv("FOO", "slave's own", 1);
  FREEENVIRONMENT();
  EXPECT_EQ(slave_build(), 0) << g_output;
  EXPECT_EQ(pauses, (std::vector<unsigned>{250, 250}));
  ASSERT_EQ(g_ran.size(), 1u) << g_output;
  EXPECT_EQ(g_ran[0].command, "compile t from dep.c");
  EXPECT_EQ(g_ran[0].foo, "from master");
  EXPECT_NE(results(0).find("compile t from dep.c"), std::string::npos) << results(0);
  EXPECT_EQ(results(1), "%setenv BAR=1\n");
  uint32_t pos = 0, count = 4;
  void *done[4];
  QueueError err = 0;
  ASSERT_EQ(DibGetDoneJobs(master_, &pos, done, &count, &err), 1);
  ASSERT_EQ(count, 1u);
  DoneJobInfo info{};
  ASSERT_EQ(DibTakeDoneJob(master_, &cookie_, &info, &err), 1);
  EXPECT_EQ(info.exit_status, 1u);
  mem_free(info.slave_id);
  // The script's temporary copy is gone.
  for (auto &e : fs::directory_iterator(dir_)) EXPECT_TRUE(e.is_directory() || e.path().filename() == "dep.c")
      << e.path();
}

TEST_F(SlaveWalk, SlaveWithoutAJobLeavesWhenAskedTo) {
  struct Case {
    const char *what;
    std::function<void(GlobalSymTab *)> ask;
  } cases[] = {
      {"the operator's Q", [](GlobalSymTab *ctx) { GLOBALSETTING(ctx, GS_SLAVE_EXIT, 1); }},
      {"the stop marker",
       [this](GlobalSymTab *ctx) {
         QueueError err = 0;
         std::string name = DibBuilderName(ctx->job_queue, &err);
         size_t open = name.find('('), close = name.find(')');
         std::ofstream(qdir_ + "/" + name.substr(open + 1, close - open - 1) + ".slq").flush();
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int pauses = 0;
    GlobalSymTab *ctx = ctx_;
    g_on_pause = [&](unsigned) {
      if (++pauses == 3) c.ask(ctx);
    };
    EXPECT_EQ(slave_build(), 11) << g_output;
    EXPECT_EQ(pauses, 3);
    EXPECT_TRUE(g_ran.empty());
    QueueError err = 0;
    if (master_ != nullptr) DibDetach(master_, &err);
    renew();
    ASSERT_EQ(DibAttach(0, qdir_.c_str(), "MASTERHOST", "MASTERHOST", &master_, nullptr, &err), 1);
    slave_context();
  }
}

}  // namespace
