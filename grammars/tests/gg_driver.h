// Test support: a table-driven parse over a KpPdfTables in memory, with the parse loop of the
// runtime engine (same stack limit, default reductions, exca groups, yacc error recovery), used to
// run generated tables without the loader.
#pragma once
#include <vector>

#include "runtime/kppdf.h"

struct GgRunResult {
  int ret = 0;                  // 0 accepted, 1 aborted
  int nerrs = 0;                // syntax errors met
  int first_error_at = -1;      // tokens read when the first syntax error was found
  bool overflow = false;        // the parse stack overflowed
  std::vector<int> rules;       // rules reduced, in order
  std::vector<int> rules_at_read;  // rules.size() when token k (k = 0, 1, ...) was read
};

// Parses the token codes (end of input appended) with the tables.
GgRunResult gg_drive(const KpPdfTables &t, const std::vector<int> &tokens);
