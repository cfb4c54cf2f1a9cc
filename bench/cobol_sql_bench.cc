// A COBOL program with 2,000 EXEC SQL blocks (SELECT INTO with a sub-select, DECLARE CURSOR,
// FETCH, UPDATE ... WHERE CURRENT OF, INSERT, COMMIT) loaded by tevcob: the load time and the
// blocks per second, syntax-only and into a new repository.
//   cobol_sql_bench [blocks]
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

bool has_error(const std::string &path) {
  std::ifstream log(path);
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  return all.find("ERROR") != std::string::npos;
}

}  // namespace

int main(int argc, char **argv) {
  const long blocks = argc > 1 ? atol(argv[1]) : 2000;
  char tmpl[] = "/tmp/cobol_sql_benchXXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("cobol_sql_bench");
    return 1;
  }
  const std::string dir = tmpl;
  {
    std::ofstream src(dir + "/sqlb.cbl");
    src << "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. SQLBENCH.\n       DATA DIVISION.\n"
           "       WORKING-STORAGE SECTION.\n"
           "       01  HV.\n           05 HA PIC X(10).\n           05 HB PIC S9(7) COMP-3.\n"
           "           05 HC PIC X(20).\n"
           "       PROCEDURE DIVISION.\n";
    for (long i = 0; i < blocks; ++i) {
      char b[512];
      switch (i % 6) {
        case 0:
          snprintf(b, sizeof b,
                   "           EXEC SQL SELECT A, B INTO :HA, :HB FROM T%ld\n"
                   "               WHERE C = :HC AND B IN (SELECT B FROM U%ld\n"
                   "               WHERE D > 10) END-EXEC.\n",
                   i % 50, i % 20);
          break;
        case 1:
          snprintf(b, sizeof b,
                   "           EXEC SQL DECLARE C%ld CURSOR FOR SELECT A, B FROM T%ld\n"
                   "               WHERE C = :HC ORDER BY A END-EXEC.\n",
                   i, i % 50);
          break;
        case 2: snprintf(b, sizeof b, "           EXEC SQL FETCH C%ld INTO :HA, :HB END-EXEC.\n", i - 1); break;
        case 3:
          snprintf(b, sizeof b,
                   "           EXEC SQL UPDATE T%ld SET B = B + :HB\n"
                   "               WHERE CURRENT OF C%ld END-EXEC.\n",
                   i % 50, i - 2);
          break;
        case 4:
          snprintf(b, sizeof b, "           EXEC SQL INSERT INTO T%ld (A, B, C)\n"
                                "               VALUES (:HA, :HB, 'X') END-EXEC.\n",
                   i % 50);
          break;
        default: snprintf(b, sizeof b, "           EXEC SQL COMMIT END-EXEC.\n"); break;
      }
      src << b << "           MOVE HA TO HC.\n";
    }
    src << "           STOP RUN.\n";
  }
  const std::string bin = TEV_BIN_DIR;
  double syntax_s = 0, load_s = 0, create_s = 0;
  int rc_syntax = timed(dir, bin + "/tevcob -SYNTAX sqlb.cbl > syntax.log 2>&1", &syntax_s);
  int rc_create = timed(dir, "TEVCRTDB_PASSWORD=bench " + bin + "/tevcrtdb -USER admin -REPOS " + dir +
                                 "/rep > crt.log 2>&1",
                        &create_s);
  int rc_load = rc_create == 0 ? timed(dir,
                                       "ZTR=" + dir + "/rep " + bin +
                                           "/tevcob -USER BENCH -TYPE COBOL sqlb.cbl > load.log 2>&1",
                                       &load_s)
                               : -1;
  printf("cobol_sql_bench: %ld EXEC SQL blocks\n", blocks);
  printf("  tevcob -SYNTAX      %8.3f s  %10.0f blocks/second  (exit code %d)\n", syntax_s,
         syntax_s > 0 ? blocks / syntax_s : 0.0, rc_syntax);
  if (rc_load >= 0)
    printf("  tevcob load         %8.3f s  %10.0f blocks/second  (exit code %d; new repository)\n", load_s,
           load_s > 0 ? blocks / load_s : 0.0, rc_load);
  else
    printf("  tevcob load         not run: tevcrtdb failed (exit code %d)\n", rc_create);
  // A syntax message would mean the figures are not those of a full parse.
  if (has_error(dir + "/syntax.log") || has_error(dir + "/load.log")) printf("  (a run reported errors)\n");
  std::filesystem::remove_all(dir);
  return rc_syntax == 0 && rc_load == 0 ? 0 : 1;
}
