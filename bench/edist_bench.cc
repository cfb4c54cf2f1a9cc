// Distributed-build queue figures: jobs per second through a tmpfs queue directory with six slave
// processes, once with the queue's own pauses (300 ms retry waits, 1000 ms between a slave's attempts)
// and once with 10 ms pauses injected, each with every job posted at once and with at most five
// unfinished jobs per slave (the default jobs-per-slave limit of a build); and the master's own time per
// farmed job (submit, script, post, collect, take) for 100 trivial jobs.
//
//   edist_bench [JOBS_PER_SLAVE]   (500 when not given)
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/mem.h"
#include "engine/make/jobqueue.h"
#include "platform/plat_lock.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

unsigned g_wait_ms = 300;
unsigned g_delay_ms = 1000;

void wait_ms(unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(g_wait_ms)); }
void idle() { std::this_thread::sleep_for(std::chrono::milliseconds(g_delay_ms)); }

fs::path make_dir() {
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string tmpl = (base / "tevqb.XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::exit(1);
  return tmpl;
}

bool post(void *m, void *cookie) {
  QueueError err = 0;
  static const char desc[] = "%%NAME\nt\0";
  static const char env[] = "A=1\0";
  JobScriptWriter w{DibWriteJobScript, m, cookie, &err};
  return DibSubmitJob(m, desc, sizeof desc, env, sizeof env, cookie, &err) && DibWriteJobScript("all:\n", &w) &&
         DibPostJob(m, cookie, &err);
}

// A slave process: takes and reports jobs until its stop marker is found.
[[noreturn]] void slave(const fs::path &q, int ready_fd) {
  void *s = nullptr;
  QueueError err = 0;
  if (!DibAttach(1, q.c_str(), "", "BENCH", &s, nullptr, &err)) _exit(2);
  std::string id = QueueFindBuilder(s)->id;
  id += '\n';
  if (write(ready_fd, id.data(), id.size()) < 0) _exit(2);
  close(ready_fd);
  for (;;) {
    void *job = nullptr;
    uint32_t pos = 0, len = 512;
    uint16_t ver = 0;
    char buf[512];
    if (!DibGetJob(s, &job, &pos, buf, &len, &ver, &err)) {
      if (err == 1) break;
      idle();
      continue;
    }
    DibJobDone(s, job, 1, &err);
  }
  DibDetach(s, &err);
  _exit(11);
}

// Seconds for slaves x per_slave jobs from the first submission to the last completion taken. With a
// limit the master keeps at most that many jobs unfinished, as its jobs-per-slave limit does in a
// build; without one (0) every job is posted at once.
double farm(int slaves, int per_slave, int limit) {
  fs::path q = make_dir();
  std::vector<pid_t> pids;
  std::vector<std::string> ids;
  for (int i = 0; i < slaves; ++i) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      slave(q, fds[1]);
    }
    close(fds[1]);
    std::string id;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') id += c;
    close(fds[0]);
    ids.push_back(id);
    pids.push_back(pid);
  }
  void *m = nullptr;
  QueueError err = 0;
  if (!DibAttach(0, q.c_str(), "BENCH", "BENCH", &m, nullptr, &err)) std::exit(1);
  int n = slaves * per_slave;
  std::vector<int> cookies(size_t(n), 0);
  Clock::time_point start = Clock::now();
  int posted = 0, collected = 0;
  while (collected < n) {
    for (; posted < n && (limit == 0 || posted - collected < limit); ++posted)
      if (!post(m, &cookies[size_t(posted)])) std::exit(1);
    void *got[64];
    uint32_t pos = 0, count = 64;
    bool any = false;
    while (DibGetDoneJobs(m, &pos, got, &count, &err) && count > 0) {
      for (uint32_t k = 0; k < count; ++k) {
        DoneJobInfo info{};
        DibTakeDoneJob(m, got[k], &info, &err);
        mem_free(info.slave_id);
        ++collected;
        any = true;
      }
      if (pos == 0) break;
      count = 64;
    }
    if (!any) idle();
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  DibDetach(m, &err);
  for (const std::string &id : ids) fclose(fopen((q / (id + ".slq")).c_str(), "w"));
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  fs::remove_all(q);
  return secs;
}

// Microseconds of master work per job: submit, script and post; then collect and take. A slave in the
// same process does the jobs in between (not timed).
void master_overhead(int n) {
  fs::path q = make_dir();
  void *m = nullptr, *s = nullptr;
  QueueError err = 0;
  DibAttach(0, q.c_str(), "BENCH", "BENCH", &m, nullptr, &err);
  DibAttach(1, q.c_str(), "", "BENCH", &s, nullptr, &err);
  std::vector<int> cookies(size_t(n), 0);
  Clock::time_point t0 = Clock::now();
  for (int i = 0; i < n; ++i) post(m, &cookies[size_t(i)]);
  double farm_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  for (int i = 0; i < n; ++i) {
    void *job = nullptr;
    uint32_t pos = 0, len = 512;
    uint16_t ver = 0;
    char buf[512];
    if (DibGetJob(s, &job, &pos, buf, &len, &ver, &err)) DibJobDone(s, job, 1, &err);
  }
  Clock::time_point t1 = Clock::now();
  int collected = 0;
  void *got[64];
  uint32_t pos = 0, count = 64;
  while (DibGetDoneJobs(m, &pos, got, &count, &err) && count > 0) {
    for (uint32_t k = 0; k < count; ++k) {
      DoneJobInfo info{};
      DibTakeDoneJob(m, got[k], &info, &err);
      mem_free(info.slave_id);
      ++collected;
    }
    count = 64;
    if (pos == 0) break;
  }
  double collect_us = std::chrono::duration<double, std::micro>(Clock::now() - t1).count();
  std::printf("master per farmed job (%d jobs): submit+post %.1f us, collect+take %.1f us, total %.1f us\n",
              n, farm_us / n, collect_us / (collected ? collected : 1), (farm_us + collect_us) / n);
  DibDetach(s, &err);
  DibDetach(m, &err);
  fs::remove_all(q);
}

}  // namespace

int main(int argc, char **argv) {
  int per_slave = argc > 1 ? std::atoi(argv[1]) : 500;
  const int slaves = 6;
  plat_lockwait_set_hook(wait_ms);
  struct Setting {
    const char *name;
    unsigned wait, delay;
  } settings[] = {{"queue pauses (300 ms waits, 1000 ms delay)", 300, 1000}, {"injected 10 ms pauses", 10, 10}};
  for (int limit : {0, 5 * slaves}) {
    for (const Setting &s : settings) {
      g_wait_ms = s.wait;
      g_delay_ms = s.delay;
      double secs = farm(slaves, per_slave, limit);
      std::printf("%d slaves x %d empty jobs, %s, %s: %.2f s, %.1f jobs/s\n", slaves, per_slave, s.name,
                  limit ? "at most 5 unfinished jobs per slave" : "all posted at once", secs,
                  slaves * per_slave / secs);
      std::fflush(stdout);
    }
  }
  g_wait_ms = g_delay_ms = 10;
  master_overhead(100);
  return 0;
}
