// LR(0) automaton, LALR(1) lookaheads and the resolved action table of a grammar.
//
// The lookaheads are computed as DeRemer and Pennello do it: direct reads, the reads and
// includes relations over the nonterminal transitions, and lookback from each reduction; this
// gives the same sets as propagating lookaheads between LR(0) kernels.
//
// Conflicts are resolved as yacc does: between a shift and a reduction by the precedence of the
// token and of the rule (equal levels: left reduces, right shifts, nonassoc makes the token an
// error); without both precedences the shift wins; between reductions the earlier rule in the file
// wins. Conflicts that precedence did not resolve are recorded.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gg_grammar.h"

// A set of terminals (by symbol index).
struct GgBits {
  std::vector<uint64_t> w;
  void init(int n) { w.assign((n + 63) / 64, 0); }
  bool has(int i) const { return (w[i >> 6] >> (i & 63)) & 1; }
  void set(int i) { w[i >> 6] |= uint64_t{1} << (i & 63); }
  void clear(int i) { w[i >> 6] &= ~(uint64_t{1} << (i & 63)); }
  bool merge(const GgBits &o) {
    bool changed = false;
    for (size_t k = 0; k < w.size(); k++) {
      uint64_t v = w[k] | o.w[k];
      changed |= v != w[k];
      w[k] = v;
    }
    return changed;
  }
};

enum GgActKind { GG_ACT_NONE, GG_ACT_SHIFT, GG_ACT_REDUCE, GG_ACT_ERROR, GG_ACT_ACCEPT };

// Four bytes: the automaton holds one per state and terminal.
struct GgAction {
  GgActKind kind : 4 = GG_ACT_NONE;
  int value : 28 = 0;  // shift: target state; reduce: rule index (into GgGrammar::rules)
};

// A state's actions: the terminals that have one, by symbol index (a dense row per state would
// take states x terminals words).
struct GgActionRow {
  std::vector<std::pair<int, GgAction>> entries;  // (terminal symbol, action), by symbol
  // The action on sym; GG_ACT_NONE when it has none.
  GgAction operator[](int sym) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), sym,
                               [](const std::pair<int, GgAction> &e, int s) { return e.first < s; });
    return it != entries.end() && it->first == sym ? it->second : GgAction{};
  }
};

struct GgState {
  int symbol = -1;                          // accessing symbol; -1 for state 0
  std::vector<int> kernel;                  // items, sorted
  std::vector<int> items;                   // kernel and closure items, sorted
  std::vector<std::pair<int, int>> trans;   // (symbol, target state), by symbol
  std::vector<int> reductions;              // rule indices, in file order
  std::vector<GgBits> lookahead;            // per reduction
  bool accepting = false;                   // holds $accept: start . $end
};

// Reports and memory stay bounded however many conflicts a grammar has: a conflict keeps the
// first GG_CONFLICT_RULES reductions involved, the report details the first GG_REPORT_CONFLICTS
// conflicts with at most GG_REPORT_ITEMS items each, the listing the first GG_LISTING_CONFLICTS.
constexpr int GG_CONFLICT_RULES = 8;
constexpr int GG_REPORT_CONFLICTS = 5;
constexpr int GG_REPORT_ITEMS = 10;
constexpr int GG_LISTING_CONFLICTS = 1000;

struct GgConflict {
  int state = 0;
  int token = 0;                 // symbol index
  bool shift_reduce = true;      // else reduce/reduce
  std::vector<int> rules;        // the first reductions involved (rule indices), in file order
  int nrules = 0;                // all reductions involved
  GgAction chosen;
};

// How precedence settled a shift/reduce choice (for the listing).
struct GgResolution {
  int state, token, rule;
  const char *how;  // "shift", "reduce", "error (nonassociative)"
};

struct GgAutomaton {
  std::vector<int> item_rule, item_dot;     // per item
  std::vector<int> rule_item;               // first item of each rule
  std::vector<GgState> states;
  std::vector<GgActionRow> action;          // [state][terminal symbol]
  std::vector<int> default_rule;            // per state: rule index reduced by default, -1 = error
  std::vector<GgConflict> conflicts;
  std::vector<GgResolution> resolutions;
  int sr_conflicts = 0, rr_conflicts = 0;
};

// Builds the automaton, the lookaheads and the resolved actions with the default reductions.
void gg_build(const GgGrammar &g, GgAutomaton &a);

// Symbol after the dot of an item, or -1 when the item is complete.
int gg_item_next(const GgGrammar &g, const GgAutomaton &a, int item);

// "lhs: a . b c" for an item.
std::string gg_item_text(const GgGrammar &g, const GgAutomaton &a, int item);

// Checks the conflicts against %expect / %expect-rr (0 when absent). Returns false with the
// report lines in `report` when they differ: the counts, then the first conflicts with their
// state, token, rules and items, and how many more the listing holds.
bool gg_check_conflicts(const GgGrammar &g, const GgAutomaton &a, std::vector<std::string> &report);
