// A PROCEDURE DIVISION of 2,000 EXEC CICS commands (maps sent and received, files read, written
// and browsed, programs linked and transferred to, HANDLE CONDITION, queues, RETURN TRANSID)
// loaded by tevcob: the load time and the commands per second, syntax-only and into a new
// repository.
//   cobol_cics_bench [commands]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/tevcob_runs.h"

int main(int argc, char **argv) {
  const long commands = argc > 1 ? atol(argv[1]) : 2000;
  const std::string dir = tevcob_runs::temp_dir("cobol_cics_bench");
  if (dir.empty()) return 1;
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
  return tevcob_runs::run_and_report("cobol_cics_bench", dir, "cics.cbl", commands, "EXEC CICS commands");
}
