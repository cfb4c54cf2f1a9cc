// Differential check of the generated tables against bison: for each test grammar, random
// sentences and random token mutations are parsed with our tables (by the runtime engine kp_parse
// from the table file, and by the test's own table walk) and with a bison-generated parser of the
// same grammar file; both must agree on acceptance, on where the first syntax error
// is found, on the number of errors and on the sequence of rules reduced (also around every token
// read).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "gg_driver.h"
#include "gg_tables.h"
#include "runtime/kpparse.h"
#include "runtime/kptoken.h"
#include "runtime/kptrace.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Makes random token sequences from the compiled grammar: sentence() derives one from the start
// symbol and mutate() edits a copy. Symbols below g.nterminals are terminals, the rest are
// nonterminals. g is a reference, so the grammar must outlive the generator. All choices are drawn
// from rng in a fixed order, so the same seed gives the same inputs again.
struct Generator {
  const GgGrammar &g;
  std::mt19937 rng;
  std::vector<int> minlen;                  // shortest sentence length per symbol
  std::vector<std::vector<int>> rules_of;   // rule indices per nonterminal symbol
  std::vector<int> terminals;               // codes a lexer can return

  Generator(const GgGrammar &gr, unsigned seed) : g(gr), rng(seed) {
    const int n = static_cast<int>(g.symbols.size());
    minlen.assign(n, 1 << 20);
    rules_of.assign(n, {});
    // A terminal counts as one token. Nonterminals start at 1 << 20, which stands for no length
    // found yet.
    for (int s = 0; s < g.nterminals; s++) minlen[s] = 1;
    for (size_t r = 1; r < g.rules.size(); r++) rules_of[g.rules[r].lhs].push_back(static_cast<int>(r));
    // Repeats until a pass lowers nothing, since a rule can use a nonterminal whose length is
    // found only later. With A: 'x' and B: A A the lengths become 1 and 2; an empty rule gives 0.
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t r = 1; r < g.rules.size(); r++) {
        int len = 0;
        // The cap keeps the sum at 1 << 20 while a symbol of the rule is unresolved, so such a
        // rule fails the test below and the addition cannot overflow.
        for (int s : g.rules[r].rhs) len = std::min(len + minlen[s], 1 << 20);
        if (len < minlen[g.rules[r].lhs]) {
          minlen[g.rules[r].lhs] = len;
          changed = true;
        }
      }
    }
    for (int s = 2; s < g.nterminals; s++) terminals.push_back(g.symbols[s].code);
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  void expand(int sym, int depth, std::vector<int> &out) {
    if (sym < g.nterminals) {
      out.push_back(g.symbols[sym].code);
      return;
    }
    const std::vector<int> &rs = rules_of[sym];
    int r;
    // Recursive rules could keep growing, so a deep or long derivation turns to the rule with the
    // shortest result. On a tie the earlier rule stays.
    if (depth > 7 || out.size() > 60) {
      r = rs[0];
      for (int x : rs) {
        int len = 0;
        for (int s : g.rules[x].rhs) len += minlen[s];
        int best = 0;
        for (int s : g.rules[r].rhs) best += minlen[s];
        if (len < best) r = x;
      }
    } else r = rs[pick(static_cast<int>(rs.size()))];
    for (int s : g.rules[r].rhs)
      if (s != GG_ERROR) expand(s, depth + 1, out);
      else out.push_back(terminals[pick(static_cast<int>(terminals.size()))]);  // garbage for error
  }

  std::vector<int> sentence() {
    std::vector<int> out;
    expand(g.start, 0, out);
    return out;
  }

  // s is a copy, so the original sentence stays usable. An edit whose length condition fails does
  // nothing, such as an erase on an empty sequence, and a token may be replaced by itself. The
  // result can therefore equal the input or still be valid; callers must not expect a rejection.
  std::vector<int> mutate(std::vector<int> s) {
    int edits = 1 + pick(3);
    for (int e = 0; e < edits; e++) {
      int op = pick(4);
      int n = static_cast<int>(s.size());
      int tok = terminals[pick(static_cast<int>(terminals.size()))];
      if (op == 0 && n > 0) s.erase(s.begin() + pick(n));
      else if (op == 1) s.insert(s.begin() + pick(n + 1), tok);
      else if (op == 2 && n > 0) s[pick(n)] = tok;
      else if (op == 3 && n > 1) {
        int i = pick(n - 1);
        std::swap(s[i], s[i + 1]);
      }
    }
    return s;
  }
};

// A run of the runtime engine kp_parse on the table file: the lexer hands out the tokens with a
// distinct source position each, the action routine records the rules.
struct KpRun {
  // The engine gets the lexer and the action routine as plain function pointers, so the state of a
  // run is static. toks points at the caller's vector, which must live until run() returns.
  static inline const std::vector<int> *toks;
  static inline size_t pos;
  static inline KP_PIB *cell;
  static inline std::vector<KP_SYMBOL *> syms;
  static inline GgRunResult res;
  static inline uint32_t stamp;
  static inline int line;

  static int16_t lex() {
    // Entry k is the number of reductions done before token k was asked for, which shows whether a
    // reduction ran with or without reading the lookahead.
    res.rules_at_read.push_back(static_cast<int>(res.rules.size()));
    KP_SYMBOL *sym = kp_newsym();
    sym->line = line;
    sym->column = static_cast<int16_t>(pos);
    syms.push_back(sym);
    // Past the last token the lexer returns 0 as end of input and pos still moves on, so an error
    // found there counts that read too: with two tokens it is at 3.
    int16_t code = pos < toks->size() ? static_cast<int16_t>((*toks)[pos]) : 0;
    pos++;
    sym->code = sym->code2 = code;
    kp_setlval(cell, sym);
    return code;
  }
  static int16_t act(void *p, int16_t rule) {
    // For rule -1 the engine passes p as the place for the table stamp. Nothing is reduced, so the
    // call must not enter res.rules.
    if (rule == -1) *static_cast<uint32_t *>(p) = stamp;
    else res.rules.push_back(rule);
    return 0;
  }
  static int on_error(const char *) {
    // Later errors leave the first position alone. pos already includes the lookahead that was
    // read, as in gg_drive, so the two numbers can be compared.
    if (res.first_error_at < 0) res.first_error_at = static_cast<int>(pos);
    return 0;
  }

  static GgRunResult run(const std::string &grammar, const std::vector<int> &tokens, int input) {
    toks = &tokens;
    pos = 0;
    res = GgRunResult();
    line = input + 1;
    cell = kp_pushparser(nullptr, grammar.c_str(), lex, act);
    if (!cell) {
      res.ret = -2;
      return res;
    }
    KP_PIB *p = cell;
    res.ret = kp_parse(&cell);
    res.nerrs = p->nerrs;
    res.overflow = p->sp - p->sstack >= KP_STACKSIZE;
    kp_freeparser(p);
    for (KP_SYMBOL *s : syms) kp_freesym(s);
    syms.clear();
    return res;
  }
};

struct Outcome {
  int ret, nerrs, first_error_at;
  std::vector<int> rules, at_read;
  bool operator==(const Outcome &o) const {
    return ret == o.ret && nerrs == o.nerrs && first_error_at == o.first_error_at && rules == o.rules &&
           at_read == o.at_read;
  }
};

std::string show(const Outcome &o) {
  std::string s = "ret " + std::to_string(o.ret) + " nerrs " + std::to_string(o.nerrs) + " first error at " +
                  std::to_string(o.first_error_at) + " rules";
  for (int r : o.rules) s += " " + std::to_string(r);
  s += " | reads at";
  for (int r : o.at_read) s += " " + std::to_string(r);
  return s;
}

class BisonDiff : public ::testing::TestWithParam<const char *> {};

TEST_P(BisonDiff, AgreesOnSentencesAndMutations) {
  const std::string name = GetParam();
  const std::string src = std::string(TEV_SOURCE_DIR) + "/grammars/tests/" + name + ".y";
  const std::string helper = std::string(GG_BISON_DIR) + "/bison_" + name;
  GgResult res;
  std::vector<std::string> errors;
  ASSERT_TRUE(gg_compile_text(read_file(src), src, name, res, errors)) << (errors.empty() ? "" : errors[0]);
  // Round trip through the file format, as the engine loads it.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(kp_pdf_encode(res.tables, bytes));
  KpPdfTables tables;
  std::string why;
  ASSERT_TRUE(kp_pdf_decode(bytes.data(), bytes.size(), tables, &why)) << why;

  char dir_template[] = "/tmp/gramgen_diff_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;

  // Token codes of the bison parser, by the name it gives them.
  const std::string names_out = dir + "/names";
  ASSERT_EQ(std::system((helper + " --names > " + names_out).c_str()), 0);
  std::map<std::string, int> bison_code;
  {
    std::ifstream in(names_out);
    int code;
    std::string text;
    while (in >> code && std::getline(in >> std::ws, text)) bison_code[text] = code;
  }
  std::map<int, int> to_bison;
  for (int s = 2; s < res.grammar.nterminals; s++) {
    std::string text = gg_symbol_text(res.grammar, s);
    ASSERT_TRUE(bison_code.count(text)) << text;
    to_bison[res.grammar.symbols[s].code] = bison_code[text];
  }

  // The table file for kp_parse.
  {
    std::ofstream pdf(dir + "/p_" + name + ".pdf", std::ios::binary);
    pdf.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string pdfdir = dir + "/";
  // kp_pdfdir points into pdfdir, so the string must stay unchanged while the engine loads tables.
  // The end of the test sets the pointer back to null before the string goes.
  kp_pdfdir = pdfdir.data();
  KpRun::stamp = res.tables.stamp;
  kp_seterrfn(KpRun::on_error);

  Generator gen(res.grammar, 12345);
  std::vector<std::vector<int>> inputs;
  for (int i = 0; i < 3000; i++) {
    std::vector<int> s = gen.sentence();
    inputs.push_back(s);
    inputs.push_back(gen.mutate(s));
  }
  const std::string in_path = dir + "/in", out_path = dir + "/out";
  {
    std::ofstream in(in_path);
    for (const auto &s : inputs) {
      for (int c : s) in << to_bison[c] << ' ';
      in << '\n';
    }
  }
  ASSERT_EQ(std::system((helper + " " + in_path + " > " + out_path).c_str()), 0);
  std::ifstream out(out_path);
  int mismatches = 0, accepted = 0, overflows = 0;
  for (size_t i = 0; i < inputs.size(); i++) {
    std::string line;
    ASSERT_TRUE(std::getline(out, line)) << "bison helper output ends at input " << i;
    std::istringstream ls(line);
    Outcome b{};
    int nrules;
    // A line holds ret, the error count, the first error position, the rule count, the rules, a
    // bar and the read positions up to the line end. For example "0 0 -1 2 3 1 | 0 0 1" is an
    // accepted input that reduced rules 3 and 1.
    ls >> b.ret >> b.nerrs >> b.first_error_at >> nrules;
    b.rules.resize(nrules);
    for (int &r : b.rules) ls >> r;
    std::string bar;
    ls >> bar;
    for (int v; ls >> v;) b.at_read.push_back(v);

    GgRunResult r = gg_drive(tables, inputs[i]);
    // An overflow says nothing about the tables, so such an input is counted and left out of the
    // comparison before kp_parse runs on it.
    if (r.overflow) {
      overflows++;
      continue;
    }
    Outcome o{r.ret, r.nerrs, r.first_error_at, r.rules, r.rules_at_read};
    kp_parsereset();
    GgRunResult k = KpRun::run(name, inputs[i], static_cast<int>(i));
    Outcome ko{k.ret, k.nerrs, k.first_error_at, k.rules, k.rules_at_read};
    // A parse that recovered from an error also ends with ret 0, so the error count has to be 0 as
    // well.
    if (o.ret == 0 && o.nerrs == 0) accepted++;
    if ((!(o == b) || !(ko == b)) && ++mismatches <= 5) {
      std::string toks;
      for (int c : inputs[i]) toks += " " + std::to_string(c);
      ADD_FAILURE() << name << " input " << i << ":" << toks << "\n  tables:   " << show(o)
                    << "\n  kp_parse: " << show(ko) << "\n  bison:    " << show(b);
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The sample must exercise both sides of the check.
  EXPECT_GT(accepted, 1000);
  // What remains are the inputs with at least one error: with 6000 inputs, 3500 accepted and 4
  // overflows it is 2496.
  EXPECT_GT(static_cast<int>(inputs.size()) - accepted - overflows, 1000);
  EXPECT_LT(overflows, 10);
  kp_clrerrfn();
  kp_pdfdir = nullptr;
  std::system(("rm -rf " + dir).c_str());
}

// The lookahead sets of every reduction in the states that need one, against bison's report of the
// same grammar; states are matched by their item sets.
TEST_P(BisonDiff, LookaheadsEqualBisonReport) {
  const std::string name = GetParam();
  const std::string src = std::string(TEV_SOURCE_DIR) + "/grammars/tests/" + name + ".y";
  GgResult res;
  std::vector<std::string> errors;
  ASSERT_TRUE(gg_compile_text(read_file(src), src, name, res, errors));
  const GgGrammar &g = res.grammar;
  const GgAutomaton &a = res.automaton;
  char dir_template[] = "/tmp/gramgen_report_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  // The itemset report lists the whole item set of a state instead of its kernel, and the keys
  // built from a.states can match only on that basis.
  ASSERT_EQ(std::system((std::string(GG_BISON) + " -Wnone --report=itemset,lookaheads -o " + dir + "/x.c " + src).c_str()), 0);
  std::ifstream rep(dir + "/x.output");
  ASSERT_TRUE(rep);

  std::map<std::vector<std::pair<int, int>>, int> our_state;  // item set -> state
  for (size_t s = 0; s < a.states.size(); s++) {
    std::vector<std::pair<int, int>> key;
    for (int it : a.states[s].items) key.emplace_back(a.item_rule[it], a.item_dot[it]);
    std::sort(key.begin(), key.end());
    our_state[key] = static_cast<int>(s);
  }
  std::map<std::string, int> sym_of;
  for (int x = 0; x < g.nterminals; x++) sym_of[gg_symbol_text(g, x)] = x;

  struct Item {
    int rule, dot;
    bool has_la;
    std::vector<int> la;
  };
  int states_seen = 0, sets_compared = 0;
  std::vector<Item> items;
  bool in_state = false;
  // Checks the state collected so far. It runs at each state heading and once after the loop for
  // the last state; in_state makes it return when nothing was collected yet. A failed ASSERT
  // leaves only this lambda, so the reading goes on.
  auto finish = [&]() {
    if (!in_state) return;
    in_state = false;
    states_seen++;
    std::vector<std::pair<int, int>> key;
    for (const Item &i : items) key.emplace_back(i.rule, i.dot);
    std::sort(key.begin(), key.end());
    // This is rule 0 with both of its symbols passed. The state has no counterpart in our
    // automaton but is already counted in states_seen, hence the + 1 in the final check.
    if (key.size() == 1 && key[0] == std::make_pair(0, 2)) return;  // bison's state after $end
    auto found = our_state.find(key);
    std::string ks;
    for (auto [r, d] : key) ks += " " + std::to_string(r) + "." + std::to_string(d);
    ASSERT_NE(found, our_state.end()) << name << ": bison state " << states_seen - 1 << " has no equal:" << ks;
    const GgState &st = a.states[found->second];
    for (const Item &i : items) {
      if (!i.has_la) continue;
      auto k = std::find(st.reductions.begin(), st.reductions.end(), i.rule);
      ASSERT_NE(k, st.reductions.end());
      std::vector<int> ours;
      for (int x = 0; x < g.nterminals; x++)
        if (st.lookahead[k - st.reductions.begin()].has(x)) ours.push_back(x);
      std::vector<int> theirs = i.la;
      std::sort(theirs.begin(), theirs.end());
      EXPECT_EQ(ours, theirs) << name << " state " << found->second << " rule " << g.rules[i.rule].number;
      sets_compared++;
    }
  };
  std::string line;
  int last_rule = -1;
  while (std::getline(rep, line)) {
    // Only a heading such as "State 12" starts a state. A line like "State 12 conflicts: 1
    // shift/reduce" has text after the number and is passed over.
    if (line.rfind("State ", 0) == 0 && line.find_first_not_of("0123456789", 6) == std::string::npos) {
      finish();
      items.clear();
      in_state = true;
      last_rule = -1;
      continue;
    }
    if (!in_state || line.find("\xE2\x80\xA2") == std::string::npos) continue;  // item lines hold the dot
    std::istringstream ls(line);
    Item it{-1, 0, false, {}};
    std::string w;
    ls >> w;
    // In an item line "2 exp: exp '+' exp" with the dot after the first exp, the rule is 2, the
    // second word is skipped and the one symbol before the dot gives dot 1.
    if (isdigit(static_cast<unsigned char>(w[0]))) {
      it.rule = last_rule = std::stoi(w);
      ls >> w;  // lhs:
    } else it.rule = last_rule;  // "|" continues the previous left-hand side
    while (ls >> w && w != "\xE2\x80\xA2")
      if (w != "\xCE\xB5") it.dot++;
    std::string rest;
    std::getline(ls, rest);
    size_t lb = rest.find("  [");  // the lookaheads follow the item after two spaces
    if (lb != std::string::npos && rest.back() == ']') {
      lb += 2;
      it.has_la = true;
      // The last bracket closes the list, so a quoted bracket inside it is kept: [$end, ']'] gives
      // $end, ']' as the inner text.
      std::string inner = rest.substr(lb + 1, rest.rfind(']') - lb - 1);
      // Tokens separated by ", "; a quoted token may itself be a comma.
      for (size_t k = 0; k < inner.size();) {
        if (inner[k] == ',' || inner[k] == ' ') {
          k++;
          continue;
        }
        size_t e = k + 1;
        // After a backslash the search for the closing quote starts one character later, so '\''
        // is taken whole. For ',' the end lies three characters after k, and the comma inside does
        // not separate tokens.
        if (inner[k] == '\'' || inner[k] == '"') e = inner.find(inner[k], k + 1 + (inner[k + 1] == '\\')) + 1;
        else e = std::min(inner.find(',', k), inner.size());
        std::string tok = inner.substr(k, e - k);
        k = e;
        ASSERT_TRUE(sym_of.count(tok)) << tok;
        it.la.push_back(sym_of[tok]);
      }
    }
    items.push_back(it);
  }
  finish();
  EXPECT_EQ(states_seen, static_cast<int>(a.states.size()) + 1);
  EXPECT_GT(sets_compared, 0);
  std::system(("rm -rf " + dir).c_str());
}

// Both tests run for each name. A new name needs its .y file in grammars/tests and a helper
// program called bison_ plus the name.
INSTANTIATE_TEST_SUITE_P(Grammars, BisonDiff, ::testing::Values("calc", "recover", "stmt", "nullable"));

}  // namespace
