// Several builder processes on one queue directory: a master farms out jobs, slave processes race
// for them, and every job is done exactly once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/make/qagent_fixture.h"

namespace fs = std::filesystem;

namespace {

using qagent::lines;
using qagent::read_line;
using qagent::spawn;
using qagent::wait_exit;

TEST(QueueAgents, OneMasterSixSlavesDoEveryJobOnce) {
#ifndef TEV_QAGENT
  GTEST_SKIP() << "the queue agent program is not built";
#else
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::path("/tmp");
  std::string tmpl = (base / "tevqa.XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path work(tmpl);
  fs::path q = work / "q";
  fs::create_directory(q);
  const int jobs = 200, slaves = 6;

  std::vector<pid_t> pids;
  std::vector<std::string> outs, ids;
  std::vector<int> ready;
  for (int i = 0; i < slaves; ++i) {
    outs.push_back((work / ("slave" + std::to_string(i) + ".out")).string());
    ready.push_back(-1);
    pids.push_back(spawn({TEV_QAGENT, "slave", q.string(), outs.back(), "5"}, "", &ready.back()));
  }
  // Every slave is attached before the master starts.
  for (int fd : ready) {
    ids.push_back(read_line(fd));
    close(fd);
  }
  std::string mout = (work / "master.out").string();
  pid_t master = spawn({TEV_QAGENT, "master", q.string(), std::to_string(jobs), "5"}, mout);
  EXPECT_EQ(wait_exit(master), 0);
  EXPECT_EQ(lines(mout), std::vector<std::string>{"collected 200"});

  // Each slave's stop marker ends it with the shutdown exit code.
  for (const std::string &id : ids) {
    ASSERT_EQ(id.substr(0, 5), "slave");
    std::ofstream((q / (id + ".slq")).string()).flush();
  }
  std::map<std::string, int> done;
  for (size_t i = 0; i < pids.size(); ++i) {
    EXPECT_EQ(wait_exit(pids[i]), 11);
    std::vector<std::string> l = lines(outs[i]);
    for (size_t k = 0; k < l.size(); ++k) done[l[k]]++;
  }
  EXPECT_EQ(done.size(), size_t(jobs));
  for (auto &[id, n] : done) EXPECT_EQ(n, 1) << id;
  std::vector<std::string> left;
  for (auto &e : fs::directory_iterator(q)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.size() << " files left, first " << (left.empty() ? "" : left[0]);
  fs::remove_all(work);
#endif
}

}  // namespace
