// Queue test agent: one master or one slave of the job queue in its own process, for the tests that
// run several builders on one queue directory.
//
//   qagent master DIR N [WAIT_MS]   submits and posts N jobs, collects their completions; prints
//                                   "collected N" and exits 0 when every job came back exactly once
//   qagent slave DIR OUT [WAIT_MS]  prints its builder id on its standard output, then takes jobs,
//                                   appends each job's id to OUT and reports it done, until its stop
//                                   marker ends it with the exit code 11
//
//   qagent hold DIR                 takes one job, prints its id, then proves life every 10 ms until
//                                   the master withdraws the job, which ends it with the exit code 5
//   qagent build ARGS...            runs one build with the build command line ARGS (the program
//                                   name is "build"); its exit code is the build's
//
// WAIT_MS replaces the 300 ms waits of the queue's retry pauses; a slave waits QARN_DELAY milliseconds
// (1000 when unset) after finding no job, a master the same between two collections.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/mem.h"
#include "engine/make/jobqueue.h"
#include "engine/make/qarnapi.h"
#include "platform/plat_lock.h"

namespace {

unsigned g_wait_ms = 300;
unsigned g_delay_ms = 1000;

void wait_ms(unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(g_wait_ms)); }
void idle() { std::this_thread::sleep_for(std::chrono::milliseconds(g_delay_ms)); }

int run_master(const char *dir, int n) {
  void *m = nullptr;
  QueueError err = 0;
  if (!DibAttach(0, dir, "AGENT", "AGENT", &m, nullptr, &err)) {
    std::fprintf(stderr, "attach: %s", DibErrorText(err));
    return 2;
  }
  std::vector<int> seen(size_t(n), 0), cookies(size_t(n), 0);
  for (int i = 0; i < n; ++i) {
    std::string desc = "%%NAME\njob" + std::to_string(i) + std::string(1, '\0') + std::string(1, '\0');
    const char env[] = "AGENT=1\0";
    JobScriptWriter w{DibWriteJobScript, m, &cookies[size_t(i)], &err};
    if (!DibSubmitJob(m, desc.data(), uint32_t(desc.size()), env, sizeof env, &cookies[size_t(i)], &err) ||
        !DibWriteJobScript("all:\n", &w) || !DibPostJob(m, &cookies[size_t(i)], &err)) {
      std::fprintf(stderr, "submit %d: %s", i, DibErrorText(err));
      return 2;
    }
  }
  int collected = 0;
  while (collected < n) {
    void *got[64];
    uint32_t pos = 0;
    bool any = false;
    for (;;) {
      uint32_t count = 64;
      if (!DibGetDoneJobs(m, &pos, got, &count, &err)) break;
      for (uint32_t k = 0; k < count; ++k) {
        size_t i = size_t(static_cast<int *>(got[k]) - cookies.data());
        DoneJobInfo info{};
        if (!DibTakeDoneJob(m, got[k], &info, &err)) {
          std::fprintf(stderr, "take: %s", DibErrorText(err));
          return 2;
        }
        mem_free(info.slave_id);
        seen[i]++;
        collected++;
        any = true;
      }
      if (count < 64 || pos == 0) break;
    }
    if (!any) idle();
  }
  for (int i = 0; i < n; ++i)
    if (seen[size_t(i)] != 1) {
      std::fprintf(stderr, "job %d collected %d times\n", i, seen[size_t(i)]);
      return 3;
    }
  DibDetach(m, &err);
  std::printf("collected %d\n", collected);
  return 0;
}

int run_slave(const char *dir, const char *out) {
  void *s = nullptr;
  QueueError err = 0;
  if (!DibAttach(1, dir, "", "AGENT", &s, nullptr, &err)) {
    std::fprintf(stderr, "attach: %s", DibErrorText(err));
    return 2;
  }
  FILE *f = std::fopen(out, "w");
  if (f == nullptr) return 2;
  std::printf("%s\n", QueueFindBuilder(s)->id);
  std::fflush(stdout);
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
    std::fprintf(f, "%s\n", static_cast<QueueJob *>(job)->job_id);
    std::fflush(f);
    if (!DibJobDone(s, job, 1, &err)) std::fprintf(stderr, "done: %s", DibErrorText(err));
  }
  std::fclose(f);
  DibDetach(s, &err);
  return 11;
}

int run_hold(const char *dir) {
  void *s = nullptr;
  QueueError err = 0;
  if (!DibAttach(1, dir, "", "AGENT", &s, nullptr, &err)) return 2;
  void *job = nullptr;
  for (;;) {
    uint32_t pos = 0, len = 512;
    uint16_t ver = 0;
    char buf[512];
    if (DibGetJob(s, &job, &pos, buf, &len, &ver, &err)) break;
    idle();
  }
  std::printf("%s\n", static_cast<QueueJob *>(job)->job_id);
  std::fflush(stdout);
  while (DibJobCheckpoint(s, job, &err)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int code = err == 7 ? 5 : 2;
  DibDetach(s, &err);
  return code;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "build") == 0) {
    std::vector<char *> args(argv + 1, argv + argc);
    args.push_back(nullptr);
    return QARNHANDLEBUILDCMDLINE(uint16_t(argc - 1), args.data(), nullptr);
  }
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
    plat_lockwait_set_hook(wait_ms);
    g_delay_ms = 10;
    return run_hold(argv[2]);
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: qagent master DIR N [WAIT_MS] | slave DIR OUT [WAIT_MS]\n");
    return 2;
  }
  if (argc > 4) g_wait_ms = unsigned(std::atoi(argv[4]));
  if (const char *d = std::getenv("QARN_DELAY"); d && *d) g_delay_ms = unsigned(std::atoi(d));
  plat_lockwait_set_hook(wait_ms);
  if (std::strcmp(argv[1], "master") == 0) return run_master(argv[2], std::atoi(argv[3]));
  if (std::strcmp(argv[1], "slave") == 0) return run_slave(argv[2], argv[3]);
  return 2;
}
