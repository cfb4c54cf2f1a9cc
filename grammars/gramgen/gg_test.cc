// Tests of the generator: reading grammar sources, the LALR(1) construction, conflict resolution
// and reports, rule numbers, default reductions, packing, names, stamp and the command.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "gg_tables.h"
#include "tests/gg_driver.h"

namespace {

// Runs small grammar texts through the generator and judges the result at three levels: the error
// text, the states of the automaton, and the packed tables as a parser driver executes them.
// compile keeps result and errors together, and the helpers find tokens, states and exca groups in
// it by their text, so a test need not know state numbers. gg_drive then replays token codes and
// gives back the rule numbers in the order of reduction, which fixes the parse tree from the
// bottom up. The GramgenCommand fixture covers gg_run and the built program through files in a
// temporary directory made anew for each test.
struct Compiled {
  GgResult res;
  std::vector<std::string> errors;
  bool ok;
  // Joins the entries with line ends so that one find can search the whole report, whichever entry
  // holds the text.
  std::string all_errors() const {
    std::string s;
    for (const auto &e : errors) s += e + "\n";
    return s;
  }
};

// The file name t.y shows up in messages such as "t.y:3:", and the name t gives the namespace
// t_grammar in the stamp header. A grammar refused for its conflicts still leaves its automaton in
// res, which the conflict tests read.
Compiled compile(const std::string &text) {
  Compiled c;
  c.ok = gg_compile_text(text, "t.y", "t", c.res, c.errors);
  return c;
}

// Token codes of a grammar by symbol text ('x', NAME or "alias").
int code(const Compiled &c, const std::string &text) {
  // Symbols below nterminals are the terminals, so the name of a nonterminal is not found here.
  for (int s = 0; s < c.res.grammar.nterminals; s++)
    if (gg_symbol_text(c.res.grammar, s) == text || c.res.grammar.symbols[s].name == text)
      return c.res.grammar.symbols[s].code;
  // ADD_FAILURE marks the test as failed but lets it run on, so the caller goes on with -1 as a
  // token code.
  ADD_FAILURE() << "no token " << text;
  return -1;
}

// Splits at white space and turns each word into a token code. With id as the first named token,
// "id = * id" becomes 257, 61, 42, 257.
std::vector<int> tokens(const Compiled &c, const std::string &words) {
  std::istringstream in(words);
  std::vector<int> v;
  for (std::string w; in >> w;) {
    bool is_char = false;
    // A word counts as a character only when the grammar has it in quotes: n in the expression
    // grammar is a named token, while a in the conflict grammar is the character 'a'.
    for (int s = 0; s < c.res.grammar.nterminals; s++) is_char |= c.res.grammar.symbols[s].name == "'" + w + "'";
    v.push_back(is_char ? static_cast<unsigned char>(w[0]) : code(c, w));
  }
  return v;
}

// The state whose kernel holds the item written as `item`.
int state_with(const Compiled &c, const std::string &item) {
  const GgAutomaton &a = c.res.automaton;
  // Only kernel items are searched, so an item that closure adds, with its dot at the start, is
  // not found. The text must match gg_item_text to the blank; when several states hold the item,
  // the lowest number wins.
  for (size_t s = 0; s < a.states.size(); s++)
    for (int it : a.states[s].kernel)
      if (gg_item_text(c.res.grammar, a, it) == item) return static_cast<int>(s);
  // The fallback is state 0 and not -1 because callers index the tables and the state list with
  // the result.
  ADD_FAILURE() << "no state with " << item;
  return 0;
}

// Returns the pairs that follow the header pair (-1, state), including the closing pair with its
// negative token. For state 5, the words -1 5 99 6 -2 5 give 99 6 -2 5.
std::vector<int16_t> exca_group(const KpPdfTables &t, int state) {
  const auto &x = t.tables[KP_EXCA];
  // Steps by whole pairs: an accept action is also stored as -1, but it is the second word of its
  // pair and so is never taken for a header.
  for (size_t i = 0; i + 1 < x.size(); i += 2)
    if (x[i] == -1 && x[i + 1] == state) {
      std::vector<int16_t> g;
      for (i += 2; i + 1 < x.size(); i += 2) {
        g.push_back(x[i]);
        g.push_back(x[i + 1]);
        // The closing pair is pushed before this test, so its action, the default for all other
        // tokens, is part of the result.
        if (x[i] < 0) break;
      }
      return g;
    }
  // Empty means that the state has no group; a group without token entries still returns its
  // closing pair.
  return {};
}

TEST(GramgenLalr, LookaheadsAreLalrNotSlr) {
  // SLR puts '=' into the lookahead of r: l and so has a conflict; LALR(1) does not.
  Compiled c = compile("%token id\n%%\ns: l '=' r { 1 } | r { 2 } ;\nl: '*' r { 3 } | id { 4 } ;\nr: l { 5 } ;\n");
  ASSERT_TRUE(c.ok) << c.all_errors();
  EXPECT_EQ(c.res.automaton.sr_conflicts, 0);
  // After l the parser is in a state with two kernel items, this one and the finished r: l . whose
  // reduction competes with the shift of '='.
  const int s = state_with(c, "s: l . '=' r");
  const GgState &st = c.res.automaton.states[s];
  ASSERT_EQ(st.reductions.size(), 1u);
  int eq_sym = -1;
  for (int x = 0; x < c.res.grammar.nterminals; x++)
    if (c.res.grammar.symbols[x].name == "'='") eq_sym = x;
  // lookahead[0] belongs to the state's single reduction, r: l. An '=' can follow r only after '*'
  // r, which is reached through another state.
  EXPECT_FALSE(st.lookahead[0].has(eq_sym));
  EXPECT_TRUE(st.lookahead[0].has(GG_END));
  struct Case {
    const char *input;
    std::vector<int> rules;
    int nerrs;
  } cases[] = {
      {"id = * id", {4, 4, 5, 3, 5, 1}, 0},
      {"* id", {4, 5, 3, 5, 2}, 0},
      {"id", {4, 5, 2}, 0},
      {"id = id = id", {4, 4, 5, 1}, 1},  // default reductions run before the error shows
  };
  // Trace of "id = * id": both id reduce by 4, then the inner l becomes r by 5, '*' r becomes l by
  // 3, that l becomes r by 5, and rule 1 closes the sentence. In "id = id = id" the second '=' is
  // refused only once s is complete, and with no error rule the parse returns 1.
  for (const Case &k : cases) {
    GgRunResult r = gg_drive(c.res.tables, tokens(c, k.input));
    EXPECT_EQ(r.rules, k.rules) << k.input;
    EXPECT_EQ(r.nerrs, k.nerrs) << k.input;
    EXPECT_EQ(r.ret, k.nerrs ? 1 : 0) << k.input;
  }
}

TEST(GramgenLalr, MergedLookaheadsGiveReduceReduceConflicts) {
  // LR(1) but not LALR(1): merging the states after 'e' makes both reductions see 'c' and 'd'.
  const std::string g =
      "%%\ns: 'a' e 'c' { 1 } | 'a' f 'd' { 2 } | 'b' f 'c' { 3 } | 'b' e 'd' { 4 } ;\n"
      "e: 'e' { 5 } ;\nf: 'e' { 6 } ;\n";
  Compiled bad = compile(g);
  EXPECT_FALSE(bad.ok);
  // Both conflicts lie in the one merged state after 'e'. They are counted per token, one for 'c'
  // and one for 'd'.
  EXPECT_EQ(bad.res.automaton.rr_conflicts, 2);
  const std::string report = bad.all_errors();
  EXPECT_NE(report.find("0 shift/reduce and 2 reduce/reduce conflicts, expected 0 and 0"), std::string::npos) << report;
  EXPECT_NE(report.find("reduce/reduce conflict on 'c', rule 5 chosen over rule 6"), std::string::npos) << report;
  EXPECT_NE(report.find("e: 'e' .   [rule 5]"), std::string::npos) << report;
  EXPECT_NE(report.find("f: 'e' .   [rule 6]"), std::string::npos) << report;

  // The same grammar with its conflicts declared: the choice between the rules does not change,
  // only the verdict.
  Compiled ok = compile("%expect-rr 2\n" + g);
  ASSERT_TRUE(ok.ok) << ok.all_errors();
  // The earlier rule wins: after 'a' 'e' only e reduces, so "a e d" fails.
  EXPECT_EQ(gg_drive(ok.res.tables, tokens(ok, "a e c")).rules, (std::vector<int>{5, 1}));
  // Reading 'd' after 'a' would need rule 6, but rule 5 was chosen for both tokens, so the parser
  // stands after e and wants 'c'.
  EXPECT_EQ(gg_drive(ok.res.tables, tokens(ok, "a e d")).nerrs, 1);
}

// Precedence rises from one line to the next, so '+' and '-' bind loosest and NEG tightest. NEG is
// never read as a token; it only lends its level to rule 6. The command test replaces the text "|
// n { 8 }" in here, so that alternative must keep its exact spelling.
const char *kExpr =
    "%token n\n%left '+' '-'\n%left '*'\n%right '^'\n%nonassoc '<'\n%right NEG\n%%\n"
    "e: e '+' e { 1 } | e '-' e { 2 } | e '*' e { 3 } | e '^' e { 4 } | e '<' e { 5 }\n"
    "  | '-' e %prec NEG { 6 } | '(' e ')' { 7 } | n { 8 } ;\n";

TEST(GramgenLalr, PrecedenceAndAssociativityResolveConflicts) {
  Compiled c = compile(kExpr);
  ASSERT_TRUE(c.ok) << c.all_errors();
  // A conflict settled by precedence is not counted; it is recorded in resolutions instead, which
  // the next line relies on.
  EXPECT_EQ(c.res.automaton.sr_conflicts, 0);
  EXPECT_FALSE(c.res.automaton.resolutions.empty());
  struct Case {
    const char *input;
    std::vector<int> rules;
    int nerrs;
  } cases[] = {
      {"n + n * n", {8, 8, 8, 3, 1}, 0},   // '*' binds tighter
      {"n * n + n", {8, 8, 3, 8, 1}, 0},
      {"n - n - n", {8, 8, 2, 8, 2}, 0},   // left associative
      {"n ^ n ^ n", {8, 8, 8, 4, 4}, 0},   // right associative
      {"- n * n", {8, 6, 8, 3}, 0},        // %prec NEG binds tighter than '*'
      {"n < n", {8, 8, 5}, 0},
      {"n < n < n", {8, 8}, 1},            // nonassociative: an error
      {"( n + n ) * n", {8, 8, 1, 7, 8, 3}, 0},
  };
  // In "- n * n" rule 6 runs before the second n is read, giving 8 6 8 3. In "n < n < n" the
  // second '<' is an explicit error, so rule 5 must be missing from the list; a default reduction
  // there would add it.
  for (const Case &k : cases) {
    GgRunResult r = gg_drive(c.res.tables, tokens(c, k.input));
    EXPECT_EQ(r.rules, k.rules) << k.input;
    EXPECT_EQ(r.nerrs, k.nerrs) << k.input;
  }
}

// Rule 1 writes the name and rule 2 the alias. Both alternatives meet in one state, and so
// conflict, only because the two spellings are the same token. There is no %expect here, so each
// test puts its own in front.
const char *kDangling =
    "%token IF \"IF\" ELSE \"ELSE\" c s\n%%\n"
    "st: IF c st { 1 } | \"IF\" c st \"ELSE\" st { 2 } | s { 3 } ;\n";

TEST(GramgenConflicts, UnresolvedConflictIsReportedAndExpectChecked) {
  Compiled bad = compile(kDangling);
  EXPECT_FALSE(bad.ok);
  const std::string report = bad.all_errors();
  // The report names the state by number, so the number is looked up from the item instead of
  // being written into the test.
  const int s = state_with(bad, "st: \"IF\" c st . \"ELSE\" st");
  EXPECT_NE(report.find("state " + std::to_string(s) + ": shift/reduce conflict on \"ELSE\", shift chosen over rule 1"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("st: \"IF\" c st .   [rule 1]"), std::string::npos) << report;
  EXPECT_NE(report.find("st: \"IF\" c st . \"ELSE\" st"), std::string::npos) << report;

  // Expecting too many conflicts fails like expecting too few: the counts must agree exactly.
  Compiled wrong = compile(std::string("%expect 2\n") + kDangling);
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.all_errors().find("1 shift/reduce and 0 reduce/reduce conflicts, expected 2 and 0"),
            std::string::npos);

  Compiled ok = compile(std::string("%expect 1\n") + kDangling);
  ASSERT_TRUE(ok.ok) << ok.all_errors();
  // Conflicts that were declared leave no message; they appear only in the listing, which is
  // checked below.
  EXPECT_TRUE(ok.errors.empty());
  // The shift wins: ELSE belongs to the inner IF.
  EXPECT_EQ(gg_drive(ok.res.tables, tokens(ok, "IF c IF c s ELSE s")).rules, (std::vector<int>{3, 3, 2, 1}));
  EXPECT_NE(ok.res.listing.find("shift/reduce on \"ELSE\""), std::string::npos);
}

TEST(GramgenRules, ExplicitAndFreeNumbers) {
  Compiled c = compile("%%\ns: a { 2 } | b ;\na: 'x' { 1 } ;\nb: 'y' ;\nb: 'z' { 7 } ;\n");
  ASSERT_TRUE(c.ok) << c.all_errors();
  // Free numbers in file order: s: b takes 3, b: 'y' takes 4.
  EXPECT_EQ(gg_drive(c.res.tables, tokens(c, "y")).rules, (std::vector<int>{4, 3}));
  EXPECT_EQ(gg_drive(c.res.tables, tokens(c, "x")).rules, (std::vector<int>{1, 2}));
  EXPECT_EQ(gg_drive(c.res.tables, tokens(c, "z")).rules, (std::vector<int>{7, 3}));
  const auto &r1 = c.res.tables.tables[KP_R1], &r2 = c.res.tables.tables[KP_R2];
  // Slot 0 plus rules 1 to 7 make eight entries, since r1 and r2 are indexed by rule number.
  ASSERT_EQ(r1.size(), 8u);  // up to the highest number; 5 and 6 unused
  // r2 holds the length of the right side: rule 3 is s: b, one symbol. The two slots compared next
  // are both rules of b, so their left sides agree.
  EXPECT_EQ(r2[3], 1);
  EXPECT_EQ(r1[4], r1[7]);
  EXPECT_EQ(r2[5], 0);

  Compiled dup = compile("%%\ns: 'x' { 3 } | 'y' { 3 } ;\n");
  EXPECT_FALSE(dup.ok);
  EXPECT_NE(dup.all_errors().find("t.y:2: rule number 3 given twice (lines 2 and 2)"), std::string::npos)
      << dup.all_errors();
}

TEST(GramgenTables, DefaultReductions) {
  Compiled c = compile(
      "%%\ns: 'a' x 'b' { 1 } | 'a' y 'c' { 2 } | 'a' w { 3 } | l { 4 } ;\n"
      "x: 'q' { 5 } ;\ny: 'q' { 6 } ;\nw: 'q' 'r' { 7 } ;\nl: l 'k' { 8 } | 'k' { 9 } ;\n");
  ASSERT_TRUE(c.ok) << c.all_errors();
  const KpPdfTables &t = c.res.tables;
  const auto &pact = t.tables[KP_PACT], &def = t.tables[KP_DEF];
  // Only one reduction: no lookahead is read.
  int only = state_with(c, "w: 'q' 'r' .");
  // A value of -1000 or less tells the parse loop that the state shifts nothing, so def can be
  // applied without asking the lexer for a token.
  EXPECT_LE(pact[only], -1000);
  EXPECT_EQ(def[only], 7);
  // Shifts and one reduction: the reduction is the default.
  int one = state_with(c, "s: l .");
  EXPECT_GT(pact[one], -1000);
  // The state also shifts 'k', so it does read a token; whatever is not 'k' reduces by 4 and needs
  // no exca group.
  EXPECT_EQ(def[one], 4);
  EXPECT_TRUE(exca_group(t, one).empty());
  // Several reductions: an exca group; the earlier rule is the default on a tie.
  int several = state_with(c, "x: 'q' .");
  EXPECT_GT(pact[several], -1000);  // also shifts 'r'
  // -2 in def sends the parser to the exca group. There 'c' reduces by 6 and any other token by 5;
  // the two rules have one lookahead each, which is the tie.
  EXPECT_EQ(def[several], -2);
  EXPECT_EQ(exca_group(t, several), (std::vector<int16_t>{'c', 6, -2, 5}));
  // The accepting state: accept at the end of input, error otherwise.
  int acc = state_with(c, "$accept: s . $end");
  EXPECT_EQ(def[acc], -2);
  // Token 0 is the end of input and maps to -1, accept; the closing pair gives 0, an error, for
  // everything else.
  EXPECT_EQ(exca_group(t, acc), (std::vector<int16_t>{0, -1, -2, 0}));
  EXPECT_EQ(gg_drive(t, tokens(c, "a q r")).rules, (std::vector<int>{7, 3}));
  EXPECT_EQ(gg_drive(t, tokens(c, "a q c")).rules, (std::vector<int>{6, 2}));
  EXPECT_EQ(gg_drive(t, tokens(c, "k k")).rules, (std::vector<int>{9, 8, 4}));
}

TEST(GramgenTables, StateShiftingErrorHasNoDefaultReduction) {
  Compiled c = compile("%%\np: ss { 1 } ;\nss: %empty { 2 } | ss st { 3 } ;\nst: error ';' { 4 } | 'x' ';' { 5 } ;\n");
  ASSERT_TRUE(c.ok) << c.all_errors();
  const int s = state_with(c, "p: ss .");
  EXPECT_EQ(c.res.tables.tables[KP_DEF][s], -2);
  // The state shifts the error token, so rule 1 is bound to the end of input and other tokens are
  // errors here. As a default, rule 1 would remove ss from the stack before the error was seen,
  // and with it the state that can shift error.
  EXPECT_EQ(exca_group(c.res.tables, s), (std::vector<int16_t>{0, 1, -2, 0}));
  // So a bad token at a statement start is recovered from instead of ending the parse.
  GgRunResult r = gg_drive(c.res.tables, tokens(c, "; x ; x x ; x ;"));
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.nerrs, 2);
  // Rule 2 starts the empty list. The stray ';' gives 4 3, "x ;" gives 5 3, "x x ;" is cut off at
  // its second x and gives 4 3, the last "x ;" gives 5 3, and the end of input gives 1.
  EXPECT_EQ(r.rules, (std::vector<int>{2, 4, 3, 5, 3, 4, 3, 5, 3, 1}));
}

// A state whose only reduction became an error through %nonassoc has no action at all: it still
// reads a token (an exca group of only its closing pair), so the tables pass the check and error
// recovery can discard what it reads.
TEST(GramgenTables, StateWithoutActionsReadsAToken) {
  Compiled c = compile("%nonassoc '<'\n%%\ns: e '<' 'x' { 1 } | error 'x' { 2 } ;\ne: e '<' e { 3 } | 'a' { 4 } ;\n");
  ASSERT_TRUE(c.ok) << c.all_errors();
  // The only lookahead of rule 3 is '<', and %nonassoc turns both its shift and its reduction into
  // an error, so nothing is left for this state.
  const int s = state_with(c, "e: e '<' e .");
  EXPECT_LE(c.res.tables.tables[KP_PACT][s], -1000);
  EXPECT_EQ(c.res.tables.tables[KP_DEF][s], -2);
  EXPECT_EQ(exca_group(c.res.tables, s), (std::vector<int16_t>{-2, 0}));
  EXPECT_EQ(gg_drive(c.res.tables, tokens(c, "a < x")).ret, 0);
  GgRunResult r = gg_drive(c.res.tables, tokens(c, "a < a < x"));
  EXPECT_EQ(r.nerrs, 1);
  // The second '<' is the error: the stack is cut back to the start, error is shifted, '<' is
  // discarded and 'x' completes rule 2.
  EXPECT_EQ(r.rules, (std::vector<int>{4, 4, 2}));
}

TEST(GramgenReader, Errors) {
  // The message is searched as a fragment, so other errors may stand beside it. Where it begins
  // with t.y and a number, the reported line is tested too: an unterminated comment is reported
  // where it opens.
  struct Case {
    const char *text, *message;
  } cases[] = {
      {"%token A\n%%\ns: A B ;\n", "t.y:3: symbol B is used, but is not defined as a token and has no rules"},
      {"%token A\n%%\ns: A ;\nA: 'x' ;\n", "t.y:4: rule given for A, which is a token"},
      {"%%\ns: 'x' { x = 1; } ;\n", "t.y:2: an action holds only a rule number"},
      {"%%\ns: 'x' { 1 } 'y' ;\n", "actions are allowed only at the end of an alternative"},
      {"%%\ns: 'x' { } 'y' ;\n", "actions are allowed only at the end of an alternative"},
      {"%%\ns: 'x' { 1 } { 2 } ;\n", "two actions in one alternative"},
      {"%union { int x; }\n%%\ns: 'x' ;\n", "t.y:1: unsupported directive %union"},
      {"/* open\n%%\ns: 'x' ;\n", "t.y:1: unterminated comment"},
      {"%%\ns: s 'x' ;\n", "nonterminal s derives no sentence"},
      {"%token A \"a\" B \"a\"\n%%\ns: A B ;\n", "alias \"a\" given to two tokens"},
      {"%%\ns: \"IF\" ;\n", "string \"IF\" is not a declared token alias"},
      {"%start t\n%%\ns: 'x' ;\n", "start symbol t has no rules"},
      {"%%\ns: 'x' %prec t ;\nt: 'y' ;\n", "%prec needs a token"},
      {"%token A 300\n%%\ns: A ;\n", "token codes are assigned by the generator"},
      {"%token A\n", "missing %%"},
      {"%%\n", "no rules"},
      {"%left '+'\n%left '+'\n%%\ns: '+' ;\n", "precedence of '+' given twice"},
  };
  for (const Case &k : cases) {
    Compiled c = compile(k.text);
    EXPECT_FALSE(c.ok) << k.text;
    EXPECT_NE(c.all_errors().find(k.message), std::string::npos) << k.text << "\n" << c.all_errors();
  }
}

TEST(GramgenReader, SyntaxVariants) {
  // Prologue, comments, %empty, aliases in rules and precedence lists, an epilogue, rules
  // without ';', character escapes.
  Compiled c = compile(
      "%{\n#include <stdio.h>\n%}\n// comment\n%token IF \"IF\" ident\n%left \"IF\" '\\n'\n%%\n"
      "s: %empty { 1 } | s t { 2 }\n"
      "t: \"IF\" ident { 3 } | IF '\\n' /* same token */ { 4 }\n"
      "%%\nint main(void) { return 0; }\n");
  ASSERT_TRUE(c.ok) << c.all_errors();
  // The codes are written out: IF is 257 and ident 258. The empty s gives 1, the pair 257 258
  // gives 3 2, and 257 with the line end gives 4 2.
  EXPECT_EQ(gg_drive(c.res.tables, {257, 258, 257, '\n'}).rules, (std::vector<int>{1, 3, 2, 4, 2}));
  EXPECT_EQ(c.res.grammar.symbols[2].prec, 1);
  // CR LF line ends read as LF ones.
  std::string crlf;
  // Only the line ends differ between the two texts, so every table must come out identical.
  for (char ch : std::string(kExpr)) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  Compiled a = compile(kExpr), b = compile(crlf);
  ASSERT_TRUE(b.ok) << b.all_errors();
  for (int i = 0; i < KP_NTABLES; i++) EXPECT_EQ(a.res.tables.tables[i], b.res.tables.tables[i]);
}

TEST(GramgenTables, NamesCodesAndStampHeader) {
  Compiled c = compile(
      "%token IF \"IF\" K_PID \"PROGRAM-ID\" ident number\n%left '+' NEWTOK\n%%\n"
      "s: \"PROGRAM-ID\" '.' ident { 1 } | K_PID IF number '+' NEWTOK { 2 } ;\n");
  ASSERT_TRUE(c.ok) << c.all_errors();
  // A token with an alias is a keyword and is listed under the alias; the others are listed under
  // their names. NEWTOK is declared only by %left and still gets the next code, while '+' gets no
  // entry because a character is its own code.
  struct Want {
    bool keyword;
    int code;
    const char *text;
  } want[] = {{true, 257, "IF"}, {true, 258, "PROGRAM-ID"}, {false, 259, "ident"}, {false, 260, "number"},
              {false, 261, "NEWTOK"}};
  const auto &names = c.res.tables.names;
  // Must stop the test on a mismatch, because the loop indexes want by the size of names.
  ASSERT_EQ(names.size(), std::size(want));
  for (size_t i = 0; i < names.size(); i++) {
    EXPECT_EQ(names[i].keyword, want[i].keyword) << i;
    EXPECT_EQ(names[i].code, want[i].code) << i;
    EXPECT_EQ(names[i].text, want[i].text) << i;
  }
  EXPECT_EQ(gg_drive(c.res.tables, {258, '.', 259}).rules, (std::vector<int>{1}));
  const std::string h = gg_stamp_header(c.res.grammar, c.res.tables);
  char stamp[32];
  snprintf(stamp, sizeof stamp, "stamp = 0x%08Xu;", c.res.tables.stamp);
  EXPECT_NE(h.find(stamp), std::string::npos) << h;
  EXPECT_NE(h.find("namespace t_grammar {"), std::string::npos);
  // The header uses the grammar's token name, since the alias PROGRAM-ID could not be part of a
  // C++ identifier.
  EXPECT_NE(h.find("constexpr int tok_K_PID = 258;"), std::string::npos) << h;
  EXPECT_NE(h.find("constexpr int tok_NEWTOK = 261;"), std::string::npos) << h;
  EXPECT_NE(c.res.tables.stamp, 0u);
  // The tables already carry their stamp here; hashing them again gives the same value because the
  // stamp field counts as 0.
  EXPECT_EQ(c.res.tables.stamp, gg_stamp(c.res.tables));
}

// Every action and goto of the automaton, read back from the packed tables as the parse loop
// reads them, for the test grammars.
TEST(GramgenTables, PackedTablesReproduceEveryActionAndGoto) {
  // A grammar file that cannot be opened reads as empty text, which the generator refuses, so the
  // assertion on ok catches it.
  for (const char *name : {"calc", "recover", "stmt", "nullable"}) {
    std::ifstream in(std::string(TEV_SOURCE_DIR) + "/grammars/tests/" + name + ".y");
    std::stringstream ss;
    ss << in.rdbuf();
    Compiled c = compile(ss.str());
    ASSERT_TRUE(c.ok) << name << c.all_errors();
    const GgGrammar &g = c.res.grammar;
    const GgAutomaton &a = c.res.automaton;
    const KpPdfTables &t = c.res.tables;
    const auto &act = t.tables[KP_ACT], &pact = t.tables[KP_PACT], &pgo = t.tables[KP_PGO], &chk = t.tables[KP_CHK],
               &def = t.tables[KP_DEF], &exca = t.tables[KP_EXCA];
    for (size_t s = 0; s < a.states.size(); s++) {
      for (int sym = 0; sym < g.nterminals; sym++) {
        const int tok = g.symbols[sym].code;
        // What the tables do: shift target, else the default or exca action (rule, 0, accept < 0).
        int shift = -1, n = pact[s] + tok;
        // Rows overlap in act, so a slot may belong to another state. The entry counts only if the
        // state it leads to is entered by this token: with pact 10 and token 43, slot 53 may hold
        // state 7, which is valid only if chk[7] is 43.
        if (pact[s] > -1000 && n >= 0 && n < t.last && chk[act[n]] == tok) shift = act[n];
        int other = def[s];
        if (other == -2) {
          size_t i = 0;
          while (!(exca[i] == -1 && exca[i + 1] == static_cast<int>(s))) i += 2;
          // Skips the header pair, then stops at the token's own entry or at the negative closing
          // token; either way the action is the word beside it. The search above has no bound
          // because def -2 promises a group for the state.
          for (i += 2; exca[i] >= 0 && exca[i] != tok; i += 2) {
          }
          other = exca[i + 1];
        }
        const GgAction &x = a.action[s][sym];
        const std::string where = std::string(name) + " state " + std::to_string(s) + " token " + std::to_string(tok);
        if (x.kind == GG_ACT_SHIFT) {
          EXPECT_EQ(shift, x.value) << where;
          continue;
        }
        EXPECT_EQ(shift, -1) << where;
        // A token the automaton left open must show the state's default rule, or 0 where it has
        // none. Accept is stored as a negative number, so only its sign is compared.
        if (x.kind == GG_ACT_REDUCE) EXPECT_EQ(other, g.rules[x.value].number) << where;
        else if (x.kind == GG_ACT_ACCEPT) EXPECT_LT(other, 0) << where;
        else if (x.kind == GG_ACT_ERROR) EXPECT_EQ(other, 0) << where;
        else if (a.default_rule[s] >= 0) EXPECT_EQ(other, g.rules[a.default_rule[s]].number) << where;
        else EXPECT_EQ(other, 0) << where;
      }
      for (auto [sym, to] : a.states[s].trans) {
        if (g.symbols[sym].terminal) continue;
        const int nt = g.symbols[sym].nt;
        // The first slot of a nonterminal's row holds its default target, hence the + 1. With pgo
        // 20, the goto from state 3 is looked up in slot 24 and falls back to slot 20 if the state
        // found there is not entered by this nonterminal.
        const int j = pgo[nt] + static_cast<int>(s) + 1;
        const int got = j < t.last && chk[act[j]] == -nt ? act[j] : act[pgo[nt]];
        EXPECT_EQ(got, to) << name << " goto from " << s << " on " << g.symbols[sym].name;
        // Each state is entered by one symbol, stored negated in chk for a nonterminal; the lookup
        // above depends on it.
        EXPECT_EQ(chk[to], -nt);
      }
    }
  }
}

class GramgenCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the template has to be a writable array and not a
    // string literal.
    char t[] = "/tmp/gramgen_test_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before gg_run or the program opens it.
  void write(const std::string &name, const std::string &text) { std::ofstream(dir + "/" + name) << text; }
  // A missing file reads as an empty string, which is why tests for absence use exists instead.
  std::string read(const std::string &name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string &name) {
    struct stat st;
    return stat((dir + "/" + name).c_str(), &st) == 0;
  }
  std::string dir;
};

TEST_F(GramgenCommand, WritesTablesHeaderAndListingDeterministically) {
  write("expr.y", kExpr);
  std::vector<std::string> errors;
  ASSERT_EQ(gg_run(dir + "/expr.y", dir, errors), 0);
  const std::string pdf = read("p_expr.pdf");
  ASSERT_FALSE(pdf.empty());
  // The table file is made of whole blocks of 1024 bytes.
  EXPECT_EQ(pdf.size() % 1024, 0u);
  KpPdfTables t;
  std::string why;
  ASSERT_TRUE(kp_pdf_decode(reinterpret_cast<const uint8_t *>(pdf.data()), pdf.size(), t, &why)) << why;
  Compiled c = compile(kExpr);
  for (int i = 0; i < KP_NTABLES; i++) EXPECT_EQ(t.tables[i], c.res.tables.tables[i]) << i;
  // The comparison grammar was compiled under the name t and this one under expr, so equal stamps
  // also show that the name does not enter the stamp.
  EXPECT_EQ(t.stamp, c.res.tables.stamp);
  EXPECT_NE(read("expr_stamp.h").find("namespace expr_grammar"), std::string::npos);
  EXPECT_NE(read("expr.output").find("State 0"), std::string::npos);
  // Running again over the existing output must reproduce the file byte for byte.
  ASSERT_EQ(gg_run(dir + "/expr.y", dir, errors), 0);
  EXPECT_EQ(read("p_expr.pdf"), pdf);
  // Another grammar gets another stamp.
  write("expr.y", std::string(kExpr) + "  | '!' e { 9 } ;\n");
  Compiled other = compile(std::string(kExpr) + "  | '!' e { 9 } ;\n");
  EXPECT_FALSE(other.ok);  // the extra alternative after ';' starts no rule
  // The 9 is the length of "| n { 8 }". The new alternative changes the tables and with them the
  // stamp.
  write("expr.y", std::string(kExpr).replace(std::string(kExpr).find("| n { 8 }"), 9, "| n { 8 } | '!' n { 9 }"));
  ASSERT_EQ(gg_run(dir + "/expr.y", dir, errors), 0) << (errors.empty() ? "" : errors[0]);
  KpPdfTables t2;
  const std::string pdf2 = read("p_expr.pdf");
  ASSERT_TRUE(kp_pdf_decode(reinterpret_cast<const uint8_t *>(pdf2.data()), pdf2.size(), t2, &why));
  EXPECT_NE(t2.stamp, t.stamp);
}

TEST_F(GramgenCommand, ProgramFailsOnBadGrammar) {
  write("bad.y", kDangling);
  const std::string cmd = std::string(TEV_BIN_DIR) + "/gramgen " + dir + "/bad.y " + dir + " 2> " + dir + "/err";
  EXPECT_NE(std::system(cmd.c_str()), 0);
  EXPECT_NE(read("err").find("shift/reduce conflict on \"ELSE\""), std::string::npos) << read("err");
  // With a conflict that was not expected, neither tables nor header are written, so a build
  // cannot pick them up; the listing is still produced because it explains the conflict.
  EXPECT_FALSE(exists("p_bad.pdf"));
  EXPECT_FALSE(exists("bad_stamp.h"));
  EXPECT_TRUE(exists("bad.output"));
  write("good.y", std::string("%expect 1\n") + kDangling);
  EXPECT_EQ(std::system((std::string(TEV_BIN_DIR) + "/gramgen " + dir + "/good.y " + dir).c_str()), 0);
  EXPECT_TRUE(exists("p_good.pdf"));
  EXPECT_NE(std::system((std::string(TEV_BIN_DIR) + "/gramgen " + dir + "/missing.y " + dir + " 2>/dev/null").c_str()), 0);
}

// A grammar with thousands of conflicts, each in a state of thousands of items: stderr gets the
// counts and a few examples, the listing one line per conflict up to its bound.
TEST_F(GramgenCommand, ManyConflictsGiveBoundedReports) {
  std::ostringstream y;
  const int n = 1500;
  y << "%token X";
  for (int i = 0; i < n; i++) y << " T" << i;
  // After X the parser can shift any T or reduce the empty y on that same T, which makes one
  // conflict per token, 1500 in all, in a single state.
  y << "\n%%\ns: X T0 | X y T0";
  for (int i = 1; i < n; i++) y << " | X T" << i << " | X y T" << i;
  y << " ;\ny: %empty ;\n";
  write("many.y", y.str());
  const std::string cmd = std::string(TEV_BIN_DIR) + "/gramgen " + dir + "/many.y " + dir + " 2> " + dir + "/err";
  EXPECT_NE(std::system(cmd.c_str()), 0);
  const std::string err = read("err");
  EXPECT_LT(err.size(), 4096u) << err.substr(0, 4096);
  // rfind from position 0 matches only at the start, so the counts have to be the first line of
  // the report.
  EXPECT_EQ(err.rfind("many: 1500 shift/reduce and 0 reduce/reduce conflicts, expected 0 and 0\n", 0), 0u) << err;
  EXPECT_NE(err.find("shift/reduce conflict on T0, shift chosen over rule"), std::string::npos) << err;
  EXPECT_NE(err.find("    y: .   [rule "), std::string::npos) << err;
  // 1500 conflicts less the 1495 counted here leave five shown in full.
  EXPECT_NE(err.find("... and 1495 more conflicts, listed in many.output"), std::string::npos) << err;
  const std::string listing = read("many.output");
  // The listing stops at 1000 conflict lines, so 500 remain of the 1500.
  EXPECT_NE(listing.find("  ... and 500 more conflicts\n"), std::string::npos);
  EXPECT_LT(listing.size(), 2000000u);

  // one conflict of 50 duplicated alternatives: its line names a few rules and counts the rest
  std::string dup = "%%\ns: 'a'";
  // Starts at 1 because the first alternative is already in the text; the rules are numbered 1 to
  // 50.
  for (int i = 1; i < 50; i++) dup += " | 'a'";
  write("dup.y", dup + " ;\n");
  EXPECT_NE(std::system((std::string(TEV_BIN_DIR) + "/gramgen " + dir + "/dup.y " + dir + " 2> " + dir + "/err").c_str()), 0);
  // Seven losing rules are named and 42 counted, 49 in all beside the winner. The listing names
  // the winner among its eight, so it also has 42 left.
  EXPECT_NE(read("err").find("reduce/reduce conflict on $end, rule 1 chosen over rule 2 3 4 5 6 7 8 and 42 more\n"),
            std::string::npos)
      << read("err");
  EXPECT_LT(read("err").size(), 2048u);
  EXPECT_NE(read("dup.output").find("rules 1 2 3 4 5 6 7 8 and 42 more\n"), std::string::npos);
}

}  // namespace
