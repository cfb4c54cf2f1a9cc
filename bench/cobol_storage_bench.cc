// A WORKING-STORAGE SECTION of 10,000 data entries (groups, elementary items with pictures,
// VALUE clauses, 88-level condition values, OCCURS and REDEFINES) loaded by tevcob: the load time
// and the entries per second, syntax-only and into a new repository.
//   cobol_storage_bench [entries]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Runs a command in dir; its exit code, the time in seconds in *seconds.
int timed(const std::string &dir, const std::string &cmd, double *seconds) {
  std::string full = "cd " + dir + " && " + cmd;
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(full.c_str());
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

int main(int argc, char **argv) {
  const long entries = argc > 1 ? atol(argv[1]) : 10000;
  char tmpl[] = "/tmp/cobol_storage_benchXXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("cobol_storage_bench");
    return 1;
  }
  const std::string dir = tmpl;
  {
    std::ofstream src(dir + "/ws.cbl");
    src << "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. WSBENCH.\n       DATA DIVISION.\n"
           "       WORKING-STORAGE SECTION.\n";
    long n = 0;
    for (long g = 0; n < entries; ++g) {
      char line[128];
      snprintf(line, sizeof line, "       01  GRP-%05ld.\n", g);
      src << line;
      ++n;
      for (int i = 0; i < 9 && n < entries; ++i, ++n) {
        switch (i % 5) {
          case 0: snprintf(line, sizeof line, "           05 A%ld-%d PIC X(20) VALUE SPACES.\n", g, i); break;
          case 1: snprintf(line, sizeof line, "           05 N%ld-%d PIC S9(7)V99 COMP-3 VALUE 12.5.\n", g, i); break;
          case 2: snprintf(line, sizeof line, "              88 C%ld-%d VALUE 1 2 3.\n", g, i); break;
          case 3: snprintf(line, sizeof line, "           05 T%ld-%d OCCURS 10 PIC ZZ,ZZ9.99.\n", g, i); break;
          default: snprintf(line, sizeof line, "           05 R%ld-%d REDEFINES A%ld-0 PIC X(20).\n", g, i, g); break;
        }
        src << line;
      }
    }
    src << "       PROCEDURE DIVISION.\n           STOP RUN.\n";
  }
  const std::string bin = TEV_BIN_DIR;
  double syntax_s = 0, load_s = 0, create_s = 0;
  int rc_syntax = timed(dir, bin + "/tevcob -SYNTAX ws.cbl > syntax.log 2>&1", &syntax_s);
  int rc_create = timed(dir, "TEVCRTDB_PASSWORD=bench " + bin + "/tevcrtdb -USER admin -REPOS " + dir +
                                 "/rep > crt.log 2>&1",
                        &create_s);
  int rc_load = rc_create == 0 ? timed(dir, "ZTR=" + dir + "/rep " + bin + "/tevcob -TYPE COBOL ws.cbl > load.log 2>&1",
                                       &load_s)
                               : -1;
  printf("cobol_storage_bench: %ld WORKING-STORAGE entries\n", entries);
  printf("  tevcob -SYNTAX      %8.3f s  %10.0f entries/second  (exit code %d)\n", syntax_s,
         syntax_s > 0 ? entries / syntax_s : 0.0, rc_syntax);
  if (rc_load >= 0)
    printf("  tevcob load         %8.3f s  %10.0f entries/second  (exit code %d; new repository)\n", load_s,
           load_s > 0 ? entries / load_s : 0.0, rc_load);
  else
    printf("  tevcob load         not run: tevcrtdb failed (exit code %d)\n", rc_create);
  // A syntax message would mean the figures are not those of a full parse.
  {
    std::ifstream log(dir + "/syntax.log");
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (all.find("ERROR") != std::string::npos) printf("  (the syntax-only run reported syntax errors)\n");
  }
  std::filesystem::remove_all(dir);
  return rc_syntax == 0 && rc_load == 0 ? 0 : 1;
}
