// A WORKING-STORAGE SECTION of 10,000 data entries (groups, elementary items with pictures,
// VALUE clauses, 88-level condition values, OCCURS and REDEFINES) loaded by tevcob: the load time
// and the entries per second, syntax-only and into a new repository.
//   cobol_storage_bench [entries]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/tevcob_runs.h"

int main(int argc, char **argv) {
  const long entries = argc > 1 ? atol(argv[1]) : 10000;
  const std::string dir = tevcob_runs::temp_dir("cobol_storage_bench");
  if (dir.empty()) return 1;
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
  return tevcob_runs::run_and_report("cobol_storage_bench", dir, "ws.cbl", entries, "WORKING-STORAGE entries");
}
