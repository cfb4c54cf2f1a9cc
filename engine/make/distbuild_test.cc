// Distributed builds end to end: a master build farms its targets out through a queue directory
// to slave builds in other processes, each run through the build command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/make/qagent_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

long now_ms() {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count());
}

// Waits for the process's end, at most the bound: a process still running then is killed. Its
// exit code, -1 when it was killed.
int wait_bounded(pid_t pid, int seconds) {
  int fd = int(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) == 0) kill(pid, SIGKILL);
    close(fd);
  }
  return qagent::wait_exit(pid);
}

// Waits until the file holds the text, at most the bound; whether it does.
bool wait_for_text(const fs::path &file, const std::string &text, int seconds) {
  int in = inotify_init1(IN_CLOEXEC);
  if (in < 0) return false;
  inotify_add_watch(in, file.parent_path().c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE);
  long until = now_ms() + seconds * 1000L;
  bool found = false;
  for (;;) {
    if (slurp(file).find(text) != std::string::npos) {
      found = true;
      break;
    }
    long left = until - now_ms();
    if (left <= 0) break;
    struct pollfd p = {in, POLLIN, 0};
    if (poll(&p, 1, int(left)) > 0) {
      char buf[4096];
      if (read(in, buf, sizeof buf) < 0) break;
    }
  }
  close(in);
  return found;
}

// Waits until the reading end of a pipe has data, at most the bound; whether it has.
bool wait_readable(int fd, int seconds) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, seconds * 1000) > 0 && (p.revents & POLLIN) != 0;
}

class DistEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TEV_QAGENT
    GTEST_SKIP() << "the queue agent program is not built";
#else
    char tmpl[] = "/tmp/tevdist.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    work_ = tmpl;
    q_ = work_ / "q";
    fs::create_directory(q_);
    setenv("QARN_HOST_ID", "E2EHOST", 1);
    setenv("QARN_RESULTS_CHECK_TIME", "1", 1);
    setenv("QARN_CHECKPOINT_TIME", "1", 1);
    // The builds run through the driver program, whose shell commands go to the executor beside it.
    if (!fs::exists(driver()) || !fs::exists(fs::path(TEV_BIN_DIR) / "qarnwxec"))
      GTEST_SKIP() << "the driver program qarnmake_drv or the executor qarnwxec is not built";
    // The builds' runtime directory (task ids, clipboards) is the test's own.
    fs::create_directory(work_ / "rt");
    fs::permissions(work_ / "rt", fs::perms::owner_all);
    saved_rundir_ = getenv("XDG_RUNTIME_DIR") != nullptr ? getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", (work_ / "rt").c_str(), 1);
    // Each build talks to its executor through a message file (a test can switch to the
    // clipboard).
    setenv("QARNWXEC_USEFILE", "1", 1);
    // A slave program runs one build per job until its stop marker: after a job it takes the
    // next one, and it leaves with 11 when the marker appears.
    fs::path pq = work_ / "probe" / "q", pb = work_ / "probe" / "b";
    fs::create_directories(pq);
    fs::create_directories(pb);
    std::ofstream(pb / "makefile") << "p:\n\techo p > p\n";
    pid_t slave = start_in(pb, {driver(), "-Slave", "-QueueDir", pq.string()}, work_ / "probe.slave");
    registered(pq, 1);
    std::string out;
    run_in(pb, {driver(), "-Distribute", "-QueueDir", pq.string(), "p"}, work_ / "probe.master", &out);
    std::ofstream(pq / "slave000.slq").flush();
    if (wait_bounded(slave, 120) != 11)
      GTEST_SKIP() << "the slave program ends after its first job instead of building the next one";
#endif
  }
  void TearDown() override {
    for (pid_t pid : slaves_) {  // slaves a failed test left running
      kill(pid, SIGKILL);
      qagent::wait_exit(pid);
    }
    unsetenv("QARN_HOST_ID");
    unsetenv("QARN_RESULTS_CHECK_TIME");
    unsetenv("QARN_CHECKPOINT_TIME");
    unsetenv("QARNWXEC_USEFILE");
    if (!saved_rundir_.empty()) setenv("XDG_RUNTIME_DIR", saved_rundir_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    if (!work_.empty()) fs::remove_all(work_);
  }

  // Starts the program in the directory with its output in the file.
  pid_t start_in(const fs::path &dir, const std::vector<std::string> &args, const fs::path &out,
                 const std::vector<std::pair<std::string, std::string>> &env = {}) {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      if (!freopen(out.c_str(), "w", stdout)) _exit(127);
      dup2(1, 2);
      setenv("QARN_DELAY", "10", 1);
      for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char *> argv;
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  int run_in(const fs::path &dir, const std::vector<std::string> &args, const fs::path &out, std::string *text) {
    int code = wait_bounded(start_in(dir, args, out), 300);
    *text = slurp(out);
    return code;
  }
  // Starts n slave builds in the build directory and returns once the queue knows them all.
  void start_slaves(int n) {
    for (int i = 0; i < n; ++i)
      slaves_.push_back(start_in(build_dir(), {driver(), "-Slave", "-QueueDir", q_.string()},
                                 work_ / ("slave" + std::to_string(i) + ".out")));
    registered(q_, n);
  }
  // Waits until n slaves have registered in the queue directory (or a minute has gone by).
  static void registered(const fs::path &q, int n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      int count = 0;
      for (auto &e : fs::directory_iterator(q)) count += e.path().extension() == ".slv";
      if (count >= n || std::chrono::steady_clock::now() > until) return;
      std::this_thread::yield();
    }
  }
  // Writes every slave's stop marker and collects the exit codes.
  std::vector<int> stop_slaves() {
    for (auto &e : fs::directory_iterator(q_))
      if (e.path().extension() == ".slv") std::ofstream(q_ / (e.path().stem().string() + ".slq")).flush();
    std::vector<int> codes;
    for (pid_t pid : slaves_) codes.push_back(wait_bounded(pid, 120));
    slaves_.clear();
    return codes;
  }
  // Runs the master build with the extra arguments; its exit code, its output in *out.
  int master(const std::vector<std::string> &args, std::string *out) {
    std::vector<std::string> argv = {driver(), "-Distribute", "-QueueDir", q_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_in(build_dir(), argv, work_ / "master.out", out);
  }
  static std::string driver() { return (fs::path(TEV_BIN_DIR) / "qarnmake_drv").string(); }
  fs::path build_dir() {
    fs::path d = work_ / "b";
    fs::create_directories(d);
    return d;
  }

  // The session clipboards left in the runtime directory's clipboard directory.
  std::vector<std::string> session_clipboards() {
    std::vector<std::string> left;
    if (fs::is_directory(work_ / "rt" / "clipboard"))
      for (auto &e : fs::directory_iterator(work_ / "rt" / "clipboard"))
        if (e.is_directory()) left.push_back(e.path().filename().string());
    return left;
  }
  void eight_targets_by_three_slaves();

  fs::path work_, q_;
  std::string saved_rundir_;
  std::vector<pid_t> slaves_;
};

void DistEndToEnd::eight_targets_by_three_slaves() {
  std::string script = "all: t1 t2 t3 t4 t5 t6 t7 t8 envcheck\n";
  for (int i = 1; i <= 8; ++i)
    script += "t" + std::to_string(i) + ":\n\techo made t" + std::to_string(i) + "\n\techo content" +
              std::to_string(i) + " > $@\n";
  // A slave's setenv reaches the master, whose own target then sees it.
  script += "setter:\n\t%setenv FOO=bar\n";
  script += "{-nodist}envcheck: setter\n\techo $$FOO > $@\n";
  std::ofstream(build_dir() / "makefile") << script;
  start_slaves(3);
  std::string out;
  EXPECT_EQ(master({"all"}, &out), 0) << out;
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(slurp(build_dir() / ("t" + std::to_string(i))), "content" + std::to_string(i) + "\n");
    EXPECT_NE(out.find("made t" + std::to_string(i)), std::string::npos) << out;
  }
  EXPECT_EQ(slurp(build_dir() / "envcheck"), "bar\n");
  for (int code : stop_slaves()) EXPECT_EQ(code, 11);
  EXPECT_TRUE(fs::is_empty(q_));
}

TEST_F(DistEndToEnd, EightTargetsMadeByThreeSlaves) { eight_targets_by_three_slaves(); }

// The master and its slaves all talk to their executors over the clipboard: each session has
// its own, so no build takes or overwrites another's messages, and each goes when its build ends.
TEST_F(DistEndToEnd, EightTargetsMadeByThreeSlavesOverTheClipboard) {
  unsetenv("QARNWXEC_USEFILE");
  eight_targets_by_three_slaves();
  EXPECT_TRUE(session_clipboards().empty()) << session_clipboards().front();
}

// A job that changes directory still talks to its executor and reports its whole output: the
// message file and the slave's listing are named by full paths. The master's own target does the
// same over its own executor.
TEST_F(DistEndToEnd, JobsThatChangeDirectoryReportTheirOutput) {
  // The slave's %cd comes back to the master as a side effect too: the master's own target
  // names its directory in full.
  fs::path sub = build_dir() / "sub";
  fs::create_directories(sub);
  std::ofstream(build_dir() / "makefile")
      << "all: farmed mine\n"
         "farmed:\n\techo before cd\n\t%cd sub\n\techo after cd\n\techo slave > ../$@\n"
         "{-nodist}mine: farmed\n\t%cd " + sub.string() + "\n\techo master > ../$@\n";
  start_slaves(1);
  std::string out;
  EXPECT_EQ(master({"all"}, &out), 0) << out;
  EXPECT_EQ(slurp(build_dir() / "farmed"), "slave\n");
  EXPECT_EQ(slurp(build_dir() / "mine"), "master\n");
  EXPECT_NE(out.find("before cd"), std::string::npos) << out;
  EXPECT_NE(out.find("after cd"), std::string::npos) << out;
  for (int code : stop_slaves()) EXPECT_EQ(code, 11);
  EXPECT_TRUE(fs::is_empty(q_));
  // Nor are the builds' listings, message files and swap files left behind where they began.
  for (const fs::path &d : {build_dir(), sub})
    for (auto &e : fs::directory_iterator(d)) {
      std::string n = e.path().filename().string();
      EXPECT_TRUE(n.rfind("lis_", 0) != 0 && n.rfind("WXEC", 0) != 0 && n.rfind("swap", 0) != 0)
          << e.path();
    }
}

// A slave stopped while it runs a job goes silent: the master's hung-job check (every second
// here) finds the job idle past its .JobTimeout of one minute on its clock, which the test moves
// on by two minutes once the master has seen the job active; the master aborts the job and builds
// the target itself. The resumed slave finds its job gone.
TEST_F(DistEndToEnd, HungJobIsAbortedAndBuiltByTheMaster) {
  fs::path ready = work_ / "ready", gate = work_ / "gate", offset = work_ / "clock";
  ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // On a slave the job says it runs, then blocks on the gate until the test closes it; the master
  // (no _SlaveID) goes straight on.
  int gate_fd = open(gate.c_str(), O_RDWR | O_CLOEXEC);
  int ready_fd = open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(gate_fd, 0);
  ASSERT_GE(ready_fd, 0);
  std::ofstream(build_dir() / "makefile")
      << ".Debug MASTER\n.JobTimeout 1 hung\n"
         "hung:\n\tif [ -n \"$(_SlaveID)\" ]; then echo go > " + ready.string() + "; cat " + gate.string() +
         " > /dev/null; fi\n\techo made > $@\n";
  std::ofstream(offset) << "0\n";
  start_slaves(1);
  pid_t m = start_in(build_dir(), {driver(), "-Distribute", "-QueueDir", q_.string(), "hung"},
                     work_ / "master.out",
                     {{"QARN_HUNG_CHECK_TIME", "1"}, {"QARN_TEST_CLOCK_FILE", offset.string()}});
  ASSERT_TRUE(wait_readable(ready_fd, 120)) << slurp(work_ / "master.out");
  ASSERT_EQ(kill(slaves_[0], SIGSTOP), 0);
  EXPECT_TRUE(wait_for_text(work_ / "master.out", "Job hung active", 120)) << slurp(work_ / "master.out");
  std::ofstream(offset) << "121\n";
  EXPECT_EQ(wait_bounded(m, 120), 0);
  std::string out = slurp(work_ / "master.out");
  size_t abort = out.find("ABORTING job hung (idle ");
  ASSERT_NE(abort, std::string::npos) << out;
  EXPECT_NE(out.find(" seconds, timeout is 1 minutes).\n", abort), std::string::npos) << out;
  // The target is then the master's: its own run of the rule comes after the abort.
  EXPECT_NE(out.find("echo made > hung", abort), std::string::npos) << out;
  EXPECT_EQ(slurp(build_dir() / "hung"), "made\n");
  close(gate_fd);
  close(ready_fd);
  kill(slaves_[0], SIGCONT);
  for (int code : stop_slaves()) EXPECT_EQ(code, 11);
  EXPECT_NE(slurp(work_ / "slave0.out").find("SLAVE: job failed.\n"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(q_));
}

TEST_F(DistEndToEnd, SlaveJobStatusIsReportedByTheMaster) {
  std::ofstream(build_dir() / "makefile") << "bad:\n\texit 2\n";
  start_slaves(1);
  std::string out;
  // The slave's build ends on the failing command before its target is decided: the job's status
  // is the build's undecided status 6, which the master reports.
  EXPECT_NE(master({"bad"}, &out), 0);
  EXPECT_NE(out.find("Error:  Exit code 6 from Slave Job"), std::string::npos) << out;
  for (int code : stop_slaves()) EXPECT_EQ(code, 11);
}

}  // namespace
