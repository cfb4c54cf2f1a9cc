// LR(0) states, DeRemer-Pennello LALR(1) lookaheads, conflict resolution and default reductions.
#include "gg_lalr.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <map>

namespace {

// Turns a grammar into parser actions in four steps that share the automaton `a` and append to it.
// number_items() lays out the items and finds the nullable symbols, lr0() grows the states from
// the start item, lalr() gives each reduction its lookahead set, and actions() merges shifts and
// reductions into one table, recording the conflicts. Each step reads what the earlier ones
// stored, so they must run in that order on an empty automaton, as gg_build() does.
// gg_check_conflicts() then compares the conflict counts with the grammar's expectations and
// formats a bounded report.
struct Builder {
  const GgGrammar &g;
  GgAutomaton &a;
  std::vector<std::vector<int>> rules_of;  // per symbol: its rules
  std::vector<bool> nullable;

  Builder(const GgGrammar &gr, GgAutomaton &au) : g(gr), a(au) {}

  bool is_nt(int s) const { return s >= g.nterminals; }
  int next_sym(int item) const { return gg_item_next(g, a, item); }

  // The items of a rule are consecutive, one per dot position, so item + 1 is the same item with
  // the dot moved over one symbol; lr0() relies on this. Rule 0 has two symbols and takes items 0
  // to 2, so rule 1 starts at item 3.
  void number_items() {
    for (size_t r = 0; r < g.rules.size(); r++) {
      a.rule_item.push_back(static_cast<int>(a.item_rule.size()));
      for (size_t d = 0; d <= g.rules[r].rhs.size(); d++) {
        a.item_rule.push_back(static_cast<int>(r));
        a.item_dot.push_back(static_cast<int>(d));
      }
    }
    rules_of.assign(g.symbols.size(), {});
    for (size_t r = 0; r < g.rules.size(); r++) rules_of[g.rules[r].lhs].push_back(static_cast<int>(r));
    nullable.assign(g.symbols.size(), false);
    // Repeats until a pass changes nothing, since one nullable symbol can make another so. Empty
    // rules start it off: all_of over an empty right side is true.
    for (bool changed = true; changed;) {
      changed = false;
      for (const GgRule &r : g.rules)
        if (!nullable[r.lhs] && std::all_of(r.rhs.begin(), r.rhs.end(), [&](int s) { return nullable[s]; }))
          nullable[r.lhs] = changed = true;
    }
  }

  std::vector<int> closure(const std::vector<int> &kernel) {
    std::vector<int> items = kernel;
    std::vector<bool> done(g.symbols.size(), false);
    // The list grows while it is walked, so it must be indexed rather than iterated. `done`
    // expands each nonterminal once, which also ends the loop on left-recursive rules.
    for (size_t i = 0; i < items.size(); i++) {
      int s = next_sym(items[i]);
      if (s < 0 || !is_nt(s) || done[s]) continue;
      done[s] = true;
      for (int r : rules_of[s]) items.push_back(a.rule_item[r]);
    }
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
  }

  void lr0() {
    std::map<std::vector<int>, int> index;
    GgState s0;
    s0.kernel = {a.rule_item[0]};
    index[s0.kernel] = 0;
    a.states.push_back(s0);
    // New states are appended during the loop and processed in turn; it ends when no state leads
    // to an unseen kernel.
    for (size_t n = 0; n < a.states.size(); n++) {
      std::vector<int> items = closure(a.states[n].kernel);
      // The map is ordered by symbol, which leaves `trans` sorted for goto_state(). Items arrive
      // in ascending order, so each kernel is sorted too and equal kernels compare equal as keys
      // of `index`.
      std::map<int, std::vector<int>> by_sym;
      std::vector<int> reductions;
      bool accepting = false;
      for (int it : items) {
        // $end gets no transition, only the accepting flag. Rule 0 is therefore never completed in
        // a state and never appears among the reductions.
        int s = next_sym(it);
        if (s < 0) reductions.push_back(a.item_rule[it]);
        else if (s == GG_END) accepting = true;  // $accept: start . $end
        else by_sym[s].push_back(it + 1);
      }
      std::vector<std::pair<int, int>> trans;
      for (auto &[sym, kernel] : by_sym) {
        auto found = index.find(kernel);
        int target;
        if (found != index.end()) target = found->second;
        else {
          target = static_cast<int>(a.states.size());
          index[kernel] = target;
          GgState st;
          st.symbol = sym;
          st.kernel = kernel;
          a.states.push_back(st);
        }
        trans.emplace_back(sym, target);
      }
      std::sort(reductions.begin(), reductions.end());
      // The reference is taken only now because the push_back above may move the states in memory.
      GgState &st = a.states[n];
      st.items = std::move(items);
      st.trans = std::move(trans);
      st.reductions = std::move(reductions);
      st.accepting = accepting;
    }
  }

  // Pairing the symbol with INT_MIN makes the binary search land on that symbol's entry whatever
  // its target. The result is -1 when the state has no such transition.
  int goto_state(int state, int sym) const {
    const auto &t = a.states[state].trans;
    auto it = std::lower_bound(t.begin(), t.end(), std::make_pair(sym, INT_MIN));
    return it != t.end() && it->first == sym ? it->second : -1;
  }

  // Nonterminal transitions, numbered.
  std::vector<int> x_from, x_sym, x_to;
  // Maps (state, nonterminal) to the index shared by x_from, x_sym and x_to.
  std::map<std::pair<int, int>, int> x_index;

  // Adds to each f[x] the sets of all nodes reachable from x through `rel`, visiting each node
  // once by finding strongly connected components. A mark of 0 means unvisited, a small number is
  // the depth on the stack, and INT_MAX means finished, so finished nodes cannot lower the
  // minimum.
  static void digraph(const std::vector<std::vector<int>> &rel, std::vector<GgBits> &f) {
    const int n = static_cast<int>(rel.size());
    std::vector<int> mark(n, 0), stack;
    std::function<void(int)> traverse = [&](int x) {
      stack.push_back(x);
      const int d = static_cast<int>(stack.size());
      mark[x] = d;
      for (int y : rel[x]) {
        if (mark[y] == 0) traverse(y);
        mark[x] = std::min(mark[x], mark[y]);
        f[x].merge(f[y]);
      }
      // An unchanged mark means x is the root of its component. Members above it on the stack may
      // have merged incomplete sets, so they all receive the root's complete one.
      if (mark[x] == d) {
        for (;;) {
          int top = stack.back();
          stack.pop_back();
          mark[top] = INT_MAX;
          if (top == x) break;
          f[top] = f[x];
        }
      }
    };
    for (int x = 0; x < n; x++)
      if (mark[x] == 0) traverse(x);
  }

  // f[x] is refined in place: first the terminals readable right after transition x, then those
  // reached over nullable nonterminals, finally everything that may follow x. The second digraph()
  // call needs the finished result of the first.
  void lalr() {
    for (size_t s = 0; s < a.states.size(); s++)
      for (auto [sym, to] : a.states[s].trans)
        if (is_nt(sym)) {
          x_index[{static_cast<int>(s), sym}] = static_cast<int>(x_from.size());
          x_from.push_back(static_cast<int>(s));
          x_sym.push_back(sym);
          x_to.push_back(to);
        }
    const int nx = static_cast<int>(x_from.size());
    std::vector<GgBits> f(nx);
    std::vector<std::vector<int>> reads(nx), includes(nx);
    for (int x = 0; x < nx; x++) {
      f[x].init(g.nterminals);
      const GgState &to = a.states[x_to[x]];
      for (auto [sym, t] : to.trans) {
        if (!is_nt(sym)) f[x].set(sym);
        else if (nullable[sym]) reads[x].push_back(x_index[{x_to[x], sym}]);
      }
      // lr0() stores no transition on $end, so it has to be added by hand.
      if (to.accepting) f[x].set(GG_END);
    }
    digraph(reads, f);

    // includes and lookback
    std::map<std::pair<int, int>, std::vector<int>> lookback;  // (state, rule) -> transitions
    for (int x = 0; x < nx; x++) {
      for (int r : rules_of[x_sym[x]]) {
        const std::vector<int> &rhs = g.rules[r].rhs;
        // path[i] is the state before rhs[i], and q ends as the state where the rule is reduced.
        // The walk cannot fail, because the closure of x_from holds the start items of every rule
        // of this nonterminal. For an empty rule q stays at x_from.
        std::vector<int> path{x_from[x]};
        int q = x_from[x];
        for (int sym : rhs) {
          q = goto_state(q, sym);
          path.push_back(q);
        }
        lookback[{q, r}].push_back(x);
        // Whatever follows the left side also follows rhs[i] when everything after it is nullable.
        // For A: B C, the transition on C always includes that on A, and the one on B does so only
        // if C is nullable.
        for (int i = static_cast<int>(rhs.size()) - 1; i >= 0; i--) {
          if (is_nt(rhs[i])) includes[x_index[{path[i], rhs[i]}]].push_back(x);
          if (!nullable[rhs[i]]) break;
        }
      }
    }
    digraph(includes, f);

    for (size_t s = 0; s < a.states.size(); s++) {
      GgState &st = a.states[s];
      st.lookahead.assign(st.reductions.size(), GgBits());
      for (size_t k = 0; k < st.reductions.size(); k++) {
        st.lookahead[k].init(g.nterminals);
        auto it = lookback.find({static_cast<int>(s), st.reductions[k]});
        if (it == lookback.end()) continue;
        for (int x : it->second) st.lookahead[k].merge(f[x]);
      }
    }
  }

  static void add_rule(GgConflict &c, int r) {
    if (c.nrules++ < GG_CONFLICT_RULES) c.rules.push_back(r);
  }

  void actions() {
    const int ns = static_cast<int>(a.states.size());
    a.action.assign(ns, GgActionRow());
    std::vector<GgAction> row;  // the state's actions by terminal while it is built
    a.default_rule.assign(ns, -1);
    // Shifts and accept enter the row first, then reductions in file order. A reduction that finds
    // its cell taken by an earlier one therefore loses to the earlier rule.
    for (int s = 0; s < ns; s++) {
      GgState &st = a.states[s];
      row.assign(g.nterminals, GgAction());
      for (auto [sym, to] : st.trans)
        if (!is_nt(sym)) row[sym] = GgAction{GG_ACT_SHIFT, to};
      if (st.accepting) row[GG_END] = GgAction{GG_ACT_ACCEPT, 0};
      std::map<int, GgConflict> conflicts;  // by token
      for (size_t k = 0; k < st.reductions.size(); k++) {
        const int r = st.reductions[k];
        const GgRule &rule = g.rules[r];
        for (int t = 0; t < g.nterminals; t++) {
          if (!st.lookahead[k].has(t)) continue;
          GgAction &cur = row[t];
          if (cur.kind == GG_ACT_SHIFT || cur.kind == GG_ACT_ACCEPT) {
            const GgSymbol &tok = g.symbols[t];
            // With '+' at level 1 and '*' at level 2, both left, the rule for '+' meeting '*'
            // shifts (2 > 1), and meeting '+' reduces (equal, left). If either level is 0 the
            // choice falls through to a recorded conflict.
            if (rule.prec && tok.prec && cur.kind == GG_ACT_SHIFT) {
              const char *how;
              if (tok.prec > rule.prec || (tok.prec == rule.prec && tok.assoc == GG_RIGHT)) {
                how = "shift";
              } else if (tok.prec < rule.prec || tok.assoc == GG_LEFT) {
                cur = GgAction{GG_ACT_REDUCE, r};
                how = "reduce";
              } else {
                // The error entry stays in the row: no branch here lets a later reduction replace
                // it, and it is stored as distinct from having no action.
                cur = GgAction{GG_ACT_ERROR, 0};
                how = "error (nonassociative)";
              }
              // Keeps the lookahead set in step with the decision: the token remains only if the
              // reduction won.
              st.lookahead[k].clear(t);
              if (cur.kind == GG_ACT_REDUCE) st.lookahead[k].set(t);
              a.resolutions.push_back(GgResolution{s, t, r, how});
            } else {
              GgConflict &c = conflicts[t];
              c.state = s;
              c.token = t;
              c.shift_reduce = true;
              add_rule(c, r);
              c.chosen = cur;
            }
          } else if (cur.kind == GG_ACT_REDUCE) {
            GgConflict &c = conflicts[t];
            // The first clash on this token also records the reduction already in the row, so the
            // list begins with the winner.
            if (c.nrules == 0) {
              c.state = s;
              c.token = t;
              c.shift_reduce = false;
              add_rule(c, cur.value);
              c.chosen = cur;
            }
            add_rule(c, r);
          } else if (cur.kind == GG_ACT_NONE) {
            cur = GgAction{GG_ACT_REDUCE, r};
          }
        }
      }
      for (auto &[t, c] : conflicts) {
        if (c.shift_reduce) a.sr_conflicts++;
        // All but one of the reductions count. A shift against two reductions gives one
        // shift/reduce and one reduce/reduce conflict; three reductions alone give two
        // reduce/reduce.
        a.rr_conflicts += c.nrules - 1;
        a.conflicts.push_back(std::move(c));
      }
      // Default reduction: the reduction that the most tokens take, the earlier rule on a tie.
      // A state that shifts the error token has none: a syntax error must be found in that state,
      // which can recover, rather than after reductions that leave it.
      int best = -1, best_count = 0;
      if (row[GG_ERROR].kind != GG_ACT_SHIFT)
        for (int r : st.reductions) {
        int count = 0;
        for (int t = 0; t < g.nterminals; t++)
          if (row[t].kind == GG_ACT_REDUCE && row[t].value == r) count++;
        // The strict comparison keeps the earlier rule on a tie and leaves -1 when no reduction
        // holds a token.
        if (count > best_count) {
          best = r;
          best_count = count;
        }
      }
      a.default_rule[s] = best;
      // Ascending order is required, since GgActionRow looks entries up by binary search.
      // Reductions by the default rule are stored as well.
      for (int t = 0; t < g.nterminals; t++)
        if (row[t].kind != GG_ACT_NONE) a.action[s].entries.emplace_back(t, row[t]);
    }
  }
};

}  // namespace

int gg_item_next(const GgGrammar &g, const GgAutomaton &a, int item) {
  const GgRule &r = g.rules[a.item_rule[item]];
  int d = a.item_dot[item];
  return d < static_cast<int>(r.rhs.size()) ? r.rhs[d] : -1;
}

std::string gg_item_text(const GgGrammar &g, const GgAutomaton &a, int item) {
  const GgRule &r = g.rules[a.item_rule[item]];
  std::string s = g.symbols[r.lhs].name + ":";
  // Runs one step past the last symbol so that a complete item still gets its dot at the end.
  for (size_t i = 0; i <= r.rhs.size(); i++) {
    if (static_cast<int>(i) == a.item_dot[item]) s += " .";
    if (i < r.rhs.size()) s += " " + gg_symbol_text(g, r.rhs[i]);
  }
  return s;
}

void gg_build(const GgGrammar &g, GgAutomaton &a) {
  // Clears results of an earlier build, which the steps would otherwise extend.
  a = GgAutomaton();
  Builder b(g, a);
  b.number_items();
  b.lr0();
  b.lalr();
  b.actions();
}

bool gg_check_conflicts(const GgGrammar &g, const GgAutomaton &a, std::vector<std::string> &report) {
  const int want_sr = g.expect < 0 ? 0 : g.expect, want_rr = g.expect_rr < 0 ? 0 : g.expect_rr;
  // The counts must match exactly: fewer conflicts than declared fail as well.
  if (a.sr_conflicts == want_sr && a.rr_conflicts == want_rr) return true;
  report.push_back(g.name + ": " + std::to_string(a.sr_conflicts) + " shift/reduce and " +
                   std::to_string(a.rr_conflicts) + " reduce/reduce conflicts, expected " +
                   std::to_string(want_sr) + " and " + std::to_string(want_rr));
  const size_t shown = std::min(a.conflicts.size(), size_t{GG_REPORT_CONFLICTS});
  for (size_t k = 0; k < shown; k++) {
    const GgConflict &c = a.conflicts[k];
    std::string line = "state " + std::to_string(c.state) + ": " +
                       (c.shift_reduce ? "shift/reduce" : "reduce/reduce") + " conflict on " +
                       gg_symbol_text(g, c.token) + ", ";
    if (c.chosen.kind == GG_ACT_SHIFT) line += "shift chosen over rule";
    else if (c.chosen.kind == GG_ACT_ACCEPT) line += "accept chosen over rule";
    else line += "rule " + std::to_string(g.rules[c.chosen.value].number) + " chosen over rule";
    // Rules are held as indices but printed by table number. The winner of a reduce/reduce
    // conflict is in the list too and is skipped here.
    for (int r : c.rules)
      if (!(c.chosen.kind == GG_ACT_REDUCE && c.chosen.value == r)) line += " " + std::to_string(g.rules[r].number);
    // With 11 reductions involved and 8 kept, this adds "and 3 more".
    if (c.nrules > static_cast<int>(c.rules.size()))
      line += " and " + std::to_string(c.nrules - static_cast<int>(c.rules.size())) + " more";
    report.push_back(line);
    // The items of the reductions involved and those that shift the token first, then the rest
    // of the state's kernel.
    int items = 0, more = 0;
    for (int pass = 0; pass < 2; pass++)
      for (int it : a.states[c.state].items) {
        int r = a.item_rule[it];
        bool complete = gg_item_next(g, a, it) < 0;
        bool involved = complete && std::find(c.rules.begin(), c.rules.end(), r) != c.rules.end();
        bool shifts = gg_item_next(g, a, it) == c.token;
        // Pass 0 takes the items that take part in the conflict. Pass 1 takes the others, leaving
        // out those with the dot at the start, which the closure added.
        if (pass == 0 ? !(involved || shifts) : (involved || shifts || a.item_dot[it] == 0)) continue;
        // The limit spans both passes, so items beyond it are only counted.
        if (++items > GG_REPORT_ITEMS) {
          more++;
          continue;
        }
        report.push_back("    " + gg_item_text(g, a, it) +
                         (involved ? "   [rule " + std::to_string(g.rules[r].number) + "]" : ""));
      }
    if (more) report.push_back("    ... and " + std::to_string(more) + " more items");
  }
  if (a.conflicts.size() > shown)
    report.push_back("... and " + std::to_string(a.conflicts.size() - shown) + " more conflicts, listed in " +
                     g.name + ".output");
  return false;
}
