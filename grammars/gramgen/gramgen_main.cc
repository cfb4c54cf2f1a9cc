// gramgen GRAMMAR.y OUTDIR: compiles a grammar into OUTDIR/p_<name>.pdf, OUTDIR/<name>_stamp.h
// and OUTDIR/<name>.output; exits non-zero with the errors or conflicts on stderr.
#include <cstdio>

#include "gg_tables.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: gramgen GRAMMAR.y OUTDIR\n");
    return 2;
  }
  std::vector<std::string> errors;
  int rc = gg_run(argv[1], argv[2], errors);
  for (const std::string &e : errors) fprintf(stderr, "%s\n", e.c_str());
  return rc;
}
