// Loading through the loader framework: a generated source of statements, one a line, is loaded
// by the test loader into a new repository (per line one Construct, one LineNo, and the
// relationships to its type, its line and its predecessor). Without an argument it loads 10,000,
// 100,000 and 1,000,000 lines, each in a process of its own, and prints lines per second, the
// processor time, peak resident memory, and the last rate against the first (a flat cost per
// line keeps it near 1); with an argument, that many lines.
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

// Loads `lines` lines; the rate through *rate. The exit code of the loader.
int load(long lines, double *rate) {
  char tmpl[] = "/tmp/loader_benchXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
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
    return 1;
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
  double cpu_seconds = cpu(ru) - cpu(before);

  *rate = seconds > 0 ? lines / seconds : 0.0;
  printf("loader_bench: %ld lines loaded (exit code %d)\n", lines, rc);
  printf("  time            %10.3f s\n", seconds);
  printf("  lines/second    %10.0f\n", *rate);
  // Processor time is less disturbed than the elapsed time by other work on the machine.
  printf("  processor time  %10.3f s (user and system; %.0f lines per processor second)\n", cpu_seconds,
         cpu_seconds > 0 ? lines / cpu_seconds : 0.0);
  printf("  peak memory     %10ld KiB (resident, the database files' mapped pages included)\n",
         ru.ru_maxrss);
  fflush(stdout);
  std::filesystem::remove_all(dir);
  return rc;
}

}  // namespace

int main(int argc, char **argv) {
  double rate = 0;
  if (argc > 1) return load(atol(argv[1]), &rate);
  const long sizes[] = {10000, 100000, 1000000};
  double rates[3] = {};
  int rc = 0;
  for (int i = 0; i < 3; ++i) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {  // a process of its own, so that the peak memory is this load's
      close(fds[0]);
      int r = load(sizes[i], &rate);
      if (write(fds[1], &rate, sizeof rate) != sizeof rate) r = 1;
      _exit(r);
    }
    close(fds[1]);
    if (read(fds[0], &rates[i], sizeof rates[i]) != sizeof rates[i]) rates[i] = 0;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
  }
  printf("lines/second at 10,000 / 100,000 / 1,000,000 lines: %.0f / %.0f / %.0f\n", rates[0],
         rates[1], rates[2]);
  printf("rate at 1,000,000 lines against 10,000 lines: %.2f\n", rates[0] > 0 ? rates[2] / rates[0] : 0.0);
  return rc;
}
