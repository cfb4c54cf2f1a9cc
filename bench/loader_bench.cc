// Loading through the loader framework: a generated source of statements, one a line, is loaded
// by the test loader into a new repository (per line one Construct, one LineNo, and the
// relationships to its type, its line and its predecessor). Without an argument it loads 10,000,
// 100,000 and 1,000,000 lines, each size three times in a process of its own per load, and prints
// for each size the best of the three: lines per second, the processor time and peak resident
// memory; then the last rate against the first (a flat cost per line keeps it near 1). With an
// argument, one load of that many lines.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "repository/access.h"
#include "repository/ztr.h"
#include "testldr.h"

namespace {

struct Result {
  int rc = 1;
  double seconds = 0, cpu_seconds = 0;
  long peak_kib = 0;
};

void print(long lines, const Result &r, const char *what) {
  printf("loader_bench: %ld lines loaded%s (exit code %d)\n", lines, what, r.rc);
  printf("  time            %10.3f s\n", r.seconds);
  printf("  lines/second    %10.0f\n", r.seconds > 0 ? lines / r.seconds : 0.0);
  // Processor time is less disturbed than the elapsed time by other work on the machine.
  printf("  processor time  %10.3f s (user and system; %.0f lines per processor second)\n", r.cpu_seconds,
         r.cpu_seconds > 0 ? lines / r.cpu_seconds : 0.0);
  printf("  peak memory     %10ld KiB (resident, the database files' mapped pages included)\n", r.peak_kib);
  fflush(stdout);
}

// Loads `lines` lines into a new repository.
Result load(long lines) {
  Result res;
  char tmpl[] = "/tmp/loader_benchXXXXXX";
  if (!mkdtemp(tmpl)) return res;
  std::string dir = tmpl;
  std::string source = dir + "/big.src";
  {
    FILE *f = fopen(source.c_str(), "w");
    for (long i = 1; i <= lines; ++i) fprintf(f, "MOVE A%ld TO B%ld.\n", i, i);
    fclose(f);
  }
  std::string repo = dir + "/rep";
  ztr_set_admin("admin", "secret");
  RepoSession *s = access_create(repo.c_str(), (repo + "DB").c_str(), static_cast<uint32_t>(lines * 4));
  if (!s) {
    fprintf(stderr, "loader_bench: cannot create the repository\n");
    return res;
  }
  access_close(s);

  std::string program = std::string(TEV_BIN_DIR) + "/testldr";
  std::string log = dir + "/run.log";
  std::vector<std::string> words{program, "-TYPE", "COBOL", "-REPOS", repo, "-LOG", log, source};
  std::vector<char *> args;
  for (auto &w : words) args.push_back(w.data());
  args.push_back(nullptr);

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto t0 = std::chrono::steady_clock::now();
  int rc = testldr_main(static_cast<int>(words.size()), args.data());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto cpu = [](const rusage &r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  res.rc = rc;
  res.seconds = seconds;
  res.cpu_seconds = cpu(ru) - cpu(before);
  res.peak_kib = ru.ru_maxrss;
  std::filesystem::remove_all(dir);
  return res;
}

// One load in a process of its own, so that the peak memory is that load's.
Result load_apart(long lines) {
  Result res;
  int fds[2];
  if (pipe(fds) != 0) return res;
  pid_t pid = fork();
  if (pid < 0) return res;
  if (pid == 0) {
    close(fds[0]);
    Result r = load(lines);
    if (write(fds[1], &r, sizeof r) != sizeof r) r.rc = 1;
    _exit(r.rc);
  }
  close(fds[1]);
  if (read(fds[0], &res, sizeof res) != sizeof res) res = Result{};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) res.rc = 1;
  return res;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    long lines = atol(argv[1]);
    Result r = load(lines);
    print(lines, r, "");
    return r.rc;
  }
  // Each size is loaded three times and the fastest load counts: a single load of 10,000 lines
  // lasts some 60 ms, so that other work on the machine would decide the ratio below.
  constexpr int kRounds = 3;
  const long sizes[] = {10000, 100000, 1000000};
  double rates[3] = {};
  int rc = 0;
  for (int i = 0; i < 3; ++i) {
    Result best;
    for (int round = 0; round < kRounds; ++round) {
      Result r = load_apart(sizes[i]);
      if (r.rc != 0) rc = 1;
      if (round == 0 || (r.seconds > 0 && r.seconds < best.seconds)) best = r;
    }
    print(sizes[i], best, ", the fastest of 3 loads");
    rates[i] = best.seconds > 0 ? sizes[i] / best.seconds : 0.0;
  }
  printf("lines/second at 10,000 / 100,000 / 1,000,000 lines: %.0f / %.0f / %.0f\n", rates[0],
         rates[1], rates[2]);
  printf("rate at 1,000,000 lines against 10,000 lines: %.2f\n", rates[0] > 0 ? rates[2] / rates[0] : 0.0);
  return rc;
}
