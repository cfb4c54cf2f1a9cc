// Packing of a grammar's resolved automaton into the table set of the parser engine, the
// grammar's stamp, the stamp header and the listing; gg_compile runs the whole generator.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gg_grammar.h"
#include "gg_lalr.h"
#include "runtime/kppdf.h"

// Fills `t` from the automaton: actions packed into act/pact/chk with shared rows, gotos packed
// into act/pgo with a default per nonterminal, default reductions in def, other reductions,
// explicit errors and accept in exca groups; names and stamp included. false, with the reason in
// *why, when the tables do not fit the table file (its counts are 16-bit, its words signed 16-bit).
bool gg_pack(const GgGrammar &g, const GgAutomaton &a, KpPdfTables &t, std::string *why = nullptr);

// 32-bit hash of the encoded tables (stamp field taken as 0); never 0.
uint32_t gg_stamp(const KpPdfTables &t);

// C++ header text with the stamp and the token codes.
std::string gg_stamp_header(const GgGrammar &g, const KpPdfTables &t);

// Human-readable listing: terminals, rules, conflicts, states with items and actions.
std::string gg_listing(const GgGrammar &g, const GgAutomaton &a, const KpPdfTables *t);

// Compiles the grammar source at `path` into the tables (and optionally grammar and automaton).
// Errors and unexpected conflicts go to `errors`; the listing is always produced when the grammar
// could be read.
struct GgResult {
  GgGrammar grammar;
  GgAutomaton automaton;
  KpPdfTables tables;
  std::string listing;
  bool read_ok = false;
  bool ok = false;
};
bool gg_compile_text(const std::string &text, const std::string &file, const std::string &name,
                     GgResult &res, std::vector<std::string> &errors);

// The command: reads GRAMMAR.y, writes OUTDIR/p_<name>.pdf, OUTDIR/<name>_stamp.h and
// OUTDIR/<name>.output. Returns the exit status; errors go to `errors`.
int gg_run(const std::string &path, const std::string &outdir, std::vector<std::string> &errors);
