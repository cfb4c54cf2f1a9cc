// Loading through the loader framework: a generated source of 100,000 statements, one a line, is
// loaded by the test loader into a new repository (per line one Construct, one LineNo, and the
// relationships to its type, its line and its predecessor). Prints lines per second and the
// peak resident memory of the process.
#include <sys/resource.h>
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

int main(int argc, char **argv) {
  long lines = argc > 1 ? atol(argv[1]) : 100000;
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

  auto t0 = std::chrono::steady_clock::now();
  int rc = testldr_main(static_cast<int>(words.size()), args.data());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);

  printf("loader_bench: %ld lines loaded (exit code %d)\n", lines, rc);
  printf("  time            %10.3f s\n", seconds);
  printf("  lines/second    %10.0f\n", seconds > 0 ? lines / seconds : 0.0);
  printf("  peak memory     %10ld KiB (resident)\n", ru.ru_maxrss);
  std::filesystem::remove_all(dir);
  return rc;
}
