// A COBOL program with 2,000 EXEC SQL blocks (SELECT INTO with a sub-select, DECLARE CURSOR,
// FETCH, UPDATE ... WHERE CURRENT OF, INSERT, COMMIT) loaded by tevcob: the load time and the
// blocks per second, syntax-only and into a new repository.
//   cobol_sql_bench [blocks]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/tevcob_runs.h"

// Writes the generated program into a temporary directory and hands it to run_and_report, whose
// result becomes the exit code. The argument goes through atol, so text that is not a number gives
// 0 and a program without EXEC SQL blocks.
int main(int argc, char **argv) {
  const long blocks = argc > 1 ? atol(argv[1]) : 2000;
  const std::string dir = tevcob_runs::temp_dir("cobol_sql_bench");
  if (dir.empty()) return 1;
  {
    // The stream lives in its own scope so that the source is flushed and closed before tevcob is
    // run on it.
    std::ofstream src(dir + "/sqlb.cbl");
    src << "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. SQLBENCH.\n       DATA DIVISION.\n"
           "       WORKING-STORAGE SECTION.\n"
           "       01  HV.\n           05 HA PIC X(10).\n           05 HB PIC S9(7) COMP-3.\n"
           "           05 HC PIC X(20).\n"
           "       PROCEDURE DIVISION.\n";
    for (long i = 0; i < blocks; ++i) {
      char b[512];
      // Six consecutive values of i form one cycle, and the cursor statements in it depend on
      // their order. With i = 7 the program declares C7, i = 8 fetches from C7 (i - 1) and i = 9
      // updates at C7 (i - 2). Moving a case means changing these offsets. Cursor names stay
      // unique because i never repeats, while table names do repeat: i = 54 selects from T4 and
      // U14.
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
      // An ordinary COBOL statement follows each block, so SQL and COBOL alternate; only the SQL
      // blocks are counted in the figure reported.
      src << b << "           MOVE HA TO HC.\n";
    }
    src << "           STOP RUN.\n";
  }
  return tevcob_runs::run_and_report("cobol_sql_bench", dir, "sqlb.cbl", blocks, "EXEC SQL blocks", "-USER BENCH");
}
