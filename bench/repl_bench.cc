// The copybook replacing report over a construct database of 10,000 programs that copy 5 copybooks
// each (from 500 copybooks; two of the five COPY statements of a program with REPLACING): the
// seconds each pass takes through the whole program (repository open, pass, report written).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/plat_proc.h"
#include "repository/access.h"
#include "repository/ztr.h"
#include "tools/report/repl.h"
#include "tools/report/repl_fixture.h"

// Fills one repository, closes it, then runs both passes over it, so the passes read the same data
// and the fill has its own time. The optional argument sets the number of programs.
int main(int argc, char **argv) {
  int programs = argc > 1 ? atoi(argv[1]) : 10000;
  const int per_program = 5, copybooks = 500;
  char tmpl[] = "/tmp/repl_benchXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  // The relative names used below, such as construct, log.txt and report.txt, resolve in the
  // working directory, so it must change before the repository is created.
  std::filesystem::current_path(dir);
  ztr_set_admin("admin", "secret");
  plat_exepath_set_hook(TEV_BIN_DIR "/tevrepl");

  auto t0 = std::chrono::steady_clock::now();
  RepoSession *s = access_create("admin", "construct", static_cast<uint32_t>(programs * 20));
  if (!s) {
    fprintf(stderr, "repl_bench: cannot create the repository\n");
    return 1;
  }
  {
    // The block ends the fixture's life before access_close closes the session whose database it
    // uses.
    ReplFixture f(s->construct);
    std::vector<uint32_t> sources;
    for (int c = 0; c < copybooks; ++c) sources.push_back(f.source("COPY" + std::to_string(c) + ".CPY"));
    for (int p = 0; p < programs; ++p) {
      uint32_t program = f.program("PROG" + std::to_string(p));
      // Program 100 gets 700 % 500 = 200, then 301, 402, 3 and 104. The five are distinct because
      // the offsets 0 to 404 stay below 500.
      for (int k = 0; k < per_program; ++k) f.copy(program, sources[(p * 7 + k * 101) % copybooks], k < 2);
    }
    if (!f.ok()) {
      fprintf(stderr, "repl_bench: the construct database could not be filled\n");
      return 1;
    }
  }
  // The fill time below includes this close.
  access_close(s);
  double fill = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  printf("repl_bench: %d programs x %d copybooks (%d copybooks in all)\n", programs, per_program, copybooks);
  printf("  construct database filled     %8.3f s\n", fill);
  for (const char *pass : {"PROG", "COPY"}) {
    std::string args = std::string("-L log.txt -O report.txt -S ") + pass;
    auto t = std::chrono::steady_clock::now();
    int rc = repl_main(nullptr, nullptr, args.c_str(), 1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    // The second pass reuses the name report.txt, so the size is read before the next round.
    // file_size throws if there is no report.
    printf("  %s pass                  %8.3f s (exit code %d, report %ju bytes)\n",
           pass[0] == 'P' ? "program/copybook" : "copybook/program", seconds, rc,
           static_cast<uintmax_t>(std::filesystem::file_size("report.txt")));
  }
  // Leaves the directory before it is deleted.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
