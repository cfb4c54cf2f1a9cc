// gramgen's grammar model and the reader of grammar sources.
//
// A grammar source is a subset of the bison input language: declarations (%token with optional
// string aliases, %left, %right, %nonassoc, %start, %expect, %expect-rr), "%%", rules whose
// alternatives may end in an action "{ N }" giving the rule its table number, and an optional
// "%%" epilogue that is ignored. Actions hold nothing but that number; there are no mid-rule
// actions and no semantic types.
//
// Symbols live in one array: terminals first (index 0 = end of input, 1 = error), then the
// nonterminals (the first one is the augmented start symbol $accept). Rule 0 is the augmented
// rule $accept: start $end; the others follow in file order.
#pragma once
#include <string>
#include <vector>

enum GgAssoc { GG_NONE, GG_LEFT, GG_RIGHT, GG_NONASSOC };

struct GgSymbol {
  std::string name;   // token or nonterminal name; a character literal as written ('+')
  std::string alias;  // a keyword's text (the string alias, unquoted); empty when none
  bool terminal = false;
  int code = -1;      // terminals: the token code
  int nt = -1;        // nonterminals: number (pgo index, negated in chk)
  int prec = 0;       // precedence level, 0 = none
  GgAssoc assoc = GG_NONE;
  int line = 0;       // line of its first declaration or use
};

struct GgRule {
  int lhs = -1;           // symbol index
  std::vector<int> rhs;   // symbol indices
  int number = -1;        // the rule's number in the tables
  int explicit_number = -1;
  int prec = 0;           // from %prec or the last terminal of rhs
  GgAssoc assoc = GG_NONE;
  int line = 0;
};

struct GgGrammar {
  std::string name;              // base name of the source file
  std::vector<GgSymbol> symbols;
  int nterminals = 0;            // symbols[0 .. nterminals-1] are the terminals
  std::vector<GgRule> rules;     // rules[0] is the augmented rule; the rest in file order
  int start = -1;                // start symbol (index)
  int expect = -1;               // %expect, -1 when absent
  int expect_rr = -1;            // %expect-rr, -1 when absent
  int max_rule_number = 0;       // highest rule number in use
};

constexpr int GG_END = 0;    // symbol index of the end of input
constexpr int GG_ERROR = 1;  // symbol index of the error token

// Reads a grammar source. `file` names the source in messages; `name` becomes the grammar's name.
// On errors, returns false with one "file:line: message" line per error in `errors`.
bool gg_read_grammar(const std::string &text, const std::string &file, const std::string &name,
                     GgGrammar &g, std::vector<std::string> &errors);

// A symbol as the listing and the reports write it: its alias in quotes when it has one.
std::string gg_symbol_text(const GgGrammar &g, int sym);
