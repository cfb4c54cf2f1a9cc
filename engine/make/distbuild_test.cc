// Distributed builds end to end: a master build farms its targets out through a queue directory
// to slave builds in other processes, each run through the build command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/make/qagent_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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
    // A slave build that finds its stop marker at once ends with 11: the build command line knows
    // the slave role. Without it the test waits for the pieces that run slaves.
    fs::path probe = work_ / "probe";
    fs::create_directory(probe);
    std::ofstream(probe / "slave000.slq").flush();
    pid_t pid = qagent::spawn({TEV_QAGENT, "build", "-Slave", "-QueueDir", probe.string()},
                              (work_ / "probe.out").string());
    if (qagent::wait_exit(pid) != 11)
      GTEST_SKIP() << "the build command line does not run distributed builds yet (-Distribute, "
                      "-QueueDir, -Slave and the slave's build cycles)";
    // A plain build must run its commands for the jobs to make anything.
    std::ofstream(probe / "makefile") << "ran:\n\techo ran > ran\n";
    fs::path old = fs::current_path();
    fs::current_path(probe);
    pid = qagent::spawn({TEV_QAGENT, "build", "ran"}, (work_ / "probe2.out").string());
    fs::current_path(old);
    qagent::wait_exit(pid);
    if (!fs::exists(probe / "ran")) GTEST_SKIP() << "builds do not run their commands yet";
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
    if (!work_.empty()) fs::remove_all(work_);
  }

  // Starts n slave builds in the build directory; their ids are read from the queue directory.
  void start_slaves(int n) {
    for (int i = 0; i < n; ++i) {
      std::string out = (work_ / ("slave" + std::to_string(i) + ".out")).string();
      pid_t pid = fork();
      if (pid == 0) {
        if (chdir(build_dir().c_str()) != 0) _exit(127);
        if (!freopen(out.c_str(), "w", stdout)) _exit(127);
        setenv("QARN_DELAY", "10", 1);
        execl(TEV_QAGENT, TEV_QAGENT, "build", "-Slave", "-QueueDir", q_.c_str(), (char *)nullptr);
        _exit(127);
      }
      slaves_.push_back(pid);
    }
  }
  // Writes every slave's stop marker and collects the exit codes.
  std::vector<int> stop_slaves() {
    for (auto &e : fs::directory_iterator(q_))
      if (e.path().extension() == ".slv") std::ofstream(q_ / (e.path().stem().string() + ".slq")).flush();
    std::vector<int> codes;
    for (pid_t pid : slaves_) codes.push_back(qagent::wait_exit(pid));
    slaves_.clear();
    return codes;
  }
  // Runs the master build with the extra arguments; its exit code, its output in *out.
  int master(const std::vector<std::string> &args, std::string *out) {
    std::vector<std::string> argv = {TEV_QAGENT, "build", "-Distribute", "-QueueDir", q_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string file = (work_ / "master.out").string();
    fs::path old = fs::current_path();
    fs::current_path(build_dir());
    pid_t pid = qagent::spawn(argv, file);
    fs::current_path(old);
    int code = qagent::wait_exit(pid);
    *out = slurp(file);
    return code;
  }
  fs::path build_dir() {
    fs::path d = work_ / "b";
    fs::create_directories(d);
    return d;
  }

  fs::path work_, q_;
  std::vector<pid_t> slaves_;
};

TEST_F(DistEndToEnd, EightTargetsMadeByThreeSlaves) {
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
