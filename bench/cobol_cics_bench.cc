// A PROCEDURE DIVISION of 2,000 EXEC CICS commands (maps sent and received, files read, written
// and browsed, programs linked and transferred to, HANDLE CONDITION, queues, RETURN TRANSID)
// loaded by tevcob: the load time and the commands per second, syntax-only and into a new
// repository.
//   cobol_cics_bench [commands]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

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
  const long commands = argc > 1 ? atol(argv[1]) : 2000;
  char tmpl[] = "/tmp/cobol_cics_benchXXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("cobol_cics_bench");
    return 1;
  }
  const std::string dir = tmpl;
  {
    std::ofstream src(dir + "/cics.cbl");
    src << "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. CICSBNCH.\n       DATA DIVISION.\n"
           "       WORKING-STORAGE SECTION.\n       01  WS-REC PIC X(80).\n       01  WS-KEY PIC X(8).\n"
           "       01  WS-PGM PIC X(8).\n       01  WS-RESP PIC S9(8) COMP.\n       01  M1O PIC X(200).\n"
           "       01  M1I PIC X(200).\n       PROCEDURE DIVISION.\n       P0.\n";
    const char *forms[] = {
        "EXEC CICS SEND MAP('M%ld') MAPSET('S%ld') FROM(M1O) ERASE",
        "EXEC CICS RECEIVE MAP('M%ld') MAPSET('S%ld') INTO(M1I)",
        "EXEC CICS READ DATASET('F%ld') INTO(WS-REC) RIDFLD(WS-KEY)\n                RESP(WS-RESP)",
        "EXEC CICS WRITE FILE('F%ld') FROM(WS-REC) RIDFLD(WS-KEY)",
        "EXEC CICS LINK PROGRAM('P%ld') COMMAREA(WS-REC)",
        "EXEC CICS LINK PROGRAM(WS-PGM) COMMAREA(WS-REC)",
        "EXEC CICS HANDLE CONDITION NOTFND(L%ld) ERROR(L0)",
        "EXEC CICS WRITEQ TS QUEUE('Q%ld') FROM(WS-REC)\n                LENGTH(LENGTH OF WS-REC)",
        "EXEC CICS STARTBR FILE('F%ld') RIDFLD(WS-KEY)",
        "EXEC CICS RETURN TRANSID('T%ld') COMMAREA(WS-REC)",
    };
    const long labels = commands / 50 + 1;
    for (long i = 0; i < commands; ++i) {
      if (i % 50 == 0) src << "       L" << i / 50 << ".\n";
      char line[256];
      long n = i % 100;
      if (i % 10 == 6) n = (i / 10) % labels;
      snprintf(line, sizeof line, forms[i % 10], n, n);
      src << "           " << line << "\n                END-EXEC.\n";
    }
    src << "           STOP RUN.\n";
  }
  const std::string bin = TEV_BIN_DIR;
  double syntax_s = 0, load_s = 0, create_s = 0;
  int rc_syntax = timed(dir, bin + "/tevcob -SYNTAX cics.cbl > syntax.log 2>&1", &syntax_s);
  int rc_create = timed(dir, "TEVCRTDB_PASSWORD=bench " + bin + "/tevcrtdb -USER admin -REPOS " + dir +
                                 "/rep > crt.log 2>&1",
                        &create_s);
  int rc_load = rc_create == 0 ? timed(dir, "ZTR=" + dir + "/rep " + bin + "/tevcob -TYPE COBOL cics.cbl > load.log 2>&1",
                                       &load_s)
                               : -1;
  printf("cobol_cics_bench: %ld EXEC CICS commands\n", commands);
  printf("  tevcob -SYNTAX      %8.3f s  %10.0f commands/second  (exit code %d)\n", syntax_s,
         syntax_s > 0 ? commands / syntax_s : 0.0, rc_syntax);
  if (rc_load >= 0)
    printf("  tevcob load         %8.3f s  %10.0f commands/second  (exit code %d; new repository)\n", load_s,
           load_s > 0 ? commands / load_s : 0.0, rc_load);
  else
    printf("  tevcob load         not run: tevcrtdb failed (exit code %d)\n", rc_create);
  if (has_error(dir + "/syntax.log") || has_error(dir + "/load.log"))
    printf("  (a run reported syntax errors: the figures are not those of a full parse)\n");
  std::filesystem::remove_all(dir);
  return rc_syntax == 0 && rc_load == 0 ? 0 : 1;
}
