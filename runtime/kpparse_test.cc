// Parser engine: table loading, the parse loop with recovery and nested grammars, the lookups.
//
// The table files are built here from hand-written LALR automata through the table-file encoder,
// packed the way yacc packs them (per-state bases into act, per-nonterminal goto rows with a
// default, exca groups for states with several reductions or an accept).
#include "kpparse.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kpmsg.h"
#include "kppdf.h"
#include "kptrace.h"

namespace {

// ---- automaton description and packer ----

struct State {
  std::map<int, int> shift;   // token -> state
  std::map<int, int> go;      // nonterminal -> state
  std::map<int, int> reduce;  // token -> rule (-1 accept), put into an exca group
  int def = 0;                // default rule (0 error) when reduce is empty
};

struct Automaton {
  std::vector<std::pair<int, int>> rules;  // rule -> (lhs nonterminal, rhs length); rule 0 first
  int nnonterms = 0;                       // including 0, the augmented start symbol
  std::vector<State> states;
  std::vector<KpPdfName> names;
  uint32_t stamp = 0;
};

KpPdfTables pack(const Automaton &a) {
  KpPdfTables t;
  std::vector<int16_t> act;
  std::vector<bool> used;
  auto slot_free = [&](int i) { return i >= (int)used.size() || !used[i]; };
  auto put = [&](int i, int v) {
    if (i >= (int)act.size()) act.resize(i + 1, 0), used.resize(i + 1, false);
    act[i] = int16_t(v);
    used[i] = true;
  };
  const int ns = int(a.states.size());
  std::vector<int16_t> pact(ns, KP_PDF_FLAG), chk(ns, KP_PDF_FLAG), def(ns, 0), exca;
  std::set<int> bases;
  for (int s = 0; s < ns; s++) {
    const State &st = a.states[s];
    for (auto [tok, to] : st.shift) chk[to] = int16_t(tok);
    for (auto [nt, to] : st.go) chk[to] = int16_t(-nt);
    if (st.shift.empty()) continue;
    int base = -st.shift.begin()->first;
    for (;; base++) {
      if (bases.count(base)) continue;
      bool ok = true;
      for (auto [tok, to] : st.shift) ok = ok && slot_free(base + tok);
      if (ok) break;
    }
    bases.insert(base);
    pact[s] = int16_t(base);
    for (auto [tok, to] : st.shift) put(base + tok, to);
  }
  std::vector<int16_t> pgo(a.nnonterms, 0);
  for (int nt = 1; nt < a.nnonterms; nt++) {
    std::map<int, int> row, freq;  // from state -> to state
    for (int s = 0; s < ns; s++)
      if (a.states[s].go.count(nt)) row[s] = a.states[s].go.at(nt), freq[row[s]]++;
    if (row.empty()) continue;
    int dflt = row.begin()->second;
    for (auto [to, f] : freq)
      if (f > freq[dflt]) dflt = to;
    int b = 0;
    for (;; b++) {
      bool ok = slot_free(b);
      for (auto [from, to] : row)
        if (to != dflt) ok = ok && slot_free(b + from + 1);
      if (ok) break;
    }
    pgo[nt] = int16_t(b);
    put(b, dflt);
    for (auto [from, to] : row)
      if (to != dflt) put(b + from + 1, to);
  }
  for (int s = 0; s < ns; s++) {
    const State &st = a.states[s];
    if (st.reduce.empty()) {
      def[s] = int16_t(st.def);
      continue;
    }
    def[s] = KP_PDF_DEF_EXCA;
    exca.push_back(-1), exca.push_back(int16_t(s));
    for (auto [tok, rule] : st.reduce) exca.push_back(int16_t(tok)), exca.push_back(int16_t(rule));
    exca.push_back(-2), exca.push_back(int16_t(st.def));
  }
  std::vector<int16_t> r1, r2;
  for (auto [lhs, len] : a.rules) r1.push_back(int16_t(lhs)), r2.push_back(int16_t(len));
  if (act.empty()) act.push_back(0);
  t.tables[KP_EXCA] = exca;
  t.tables[KP_ACT] = act;
  t.tables[KP_PACT] = pact;
  t.tables[KP_PGO] = pgo;
  t.tables[KP_R1] = r1;
  t.tables[KP_R2] = r2;
  t.tables[KP_CHK] = chk;
  t.tables[KP_DEF] = def;
  t.last = uint16_t(act.size());
  t.stamp = a.stamp;
  t.names = a.names;
  return t;
}

// ---- the test grammars ----

enum : int { ID = 257, NUM = 258, SET = 259, SUB = 260, END = 261, ERR = 256, SEMI = ';', EQ = '=' };

// stmt grammar:
//   1 prog : (empty)          2 prog : prog stmt
//   3 stmt : SET ID '=' NUM ';'   4 stmt : error ';'   5 stmt : SUB ';'  (its action pushes "inner")
Automaton stmt_grammar() {
  Automaton a;
  a.rules = {{0, 2}, {1, 0}, {1, 2}, {2, 5}, {2, 2}, {2, 2}};
  a.nnonterms = 3;
  a.states.resize(12);
  a.states[0].def = 1;
  a.states[0].go = {{1, 1}};
  a.states[1].shift = {{SET, 2}, {ERR, 3}, {SUB, 4}};
  a.states[1].go = {{2, 5}};
  a.states[1].reduce = {{0, -1}};
  a.states[2].shift = {{ID, 6}};
  a.states[3].shift = {{SEMI, 7}};
  a.states[4].shift = {{SEMI, 8}};
  a.states[5].def = 2;
  a.states[6].shift = {{EQ, 9}};
  a.states[7].def = 4;
  a.states[8].def = 5;
  a.states[9].shift = {{NUM, 10}};
  a.states[10].shift = {{SEMI, 11}};
  a.states[11].def = 3;
  a.names = {{true, SET, "SET"}, {false, ID, "ident"}, {true, SUB, "SUB"},
             {false, NUM, "number"}, {true, END, "END"}};
  a.stamp = 0xC0FFEE01;
  return a;
}

// inner grammar:  1 body : items END  (its action pops)   2 items : (empty)   3 items : items ID
Automaton inner_grammar() {
  Automaton a;
  a.rules = {{0, 2}, {1, 2}, {2, 0}, {2, 2}};
  a.nnonterms = 3;
  a.states.resize(5);
  a.states[0].def = 2;
  a.states[0].go = {{1, 1}, {2, 2}};
  a.states[1].reduce = {{0, -1}};
  a.states[2].shift = {{END, 3}, {ID, 4}};
  a.states[3].def = 1;
  a.states[4].def = 3;
  a.names = {{true, END, "END"}, {false, ID, "ident"}};
  return a;
}

// deep grammar:  1 r : 'a' r    2 r : 'a'   (right recursion: one stack entry per 'a')
Automaton deep_grammar() {
  Automaton a;
  a.rules = {{0, 2}, {1, 2}, {1, 1}};
  a.nnonterms = 2;
  a.states.resize(4);
  a.states[0].shift = {{'a', 2}};
  a.states[0].go = {{1, 1}};
  a.states[1].reduce = {{0, -1}};
  a.states[2].shift = {{'a', 2}};
  a.states[2].go = {{1, 3}};
  a.states[2].def = 2;
  a.states[3].def = 1;
  return a;
}

// ---- lexer, actions and fixture ----

KP_PIB *cell = nullptr;

// A token as the test writes it; its code is looked up in the parser that reads it, as a
// loader's lexer does: keywords with kp_keyword, "a", "b" and punctuation as characters, numbers and
// other words through kp_tokcode.
constexpr int RESOLVE = -1000;
struct Tok {
  std::string text;
  int line = 1, column = 1;
  int code = RESOLVE;
};

int16_t code_of(const std::string &w) {
  if (w == "a" || w == "b" || (w.size() == 1 && ispunct(static_cast<unsigned char>(w[0])))) return w[0];
  if (isdigit(static_cast<unsigned char>(w[0]))) return kp_tokcode(cell, "number", 0);
  int16_t c = kp_keyword(cell, w.c_str(), nullptr, nullptr, 0);
  return c > 0 ? c : kp_tokcode(cell, "ident", 0);
}

std::vector<Tok> input;
size_t next_tok = 0;
std::vector<KP_SYMBOL *> made;
std::vector<std::string> events;
std::vector<std::string> reports;
std::function<void(size_t)> before_token;  // called with the index of the token about to go out
std::function<void(KP_PIB *, int)> after_action;
uint32_t stmt_stamp = 0xC0FFEE01;
int pop_outer_on_rule = 0;
bool inner_pops = true;   // the inner grammar's rule 1 pops its parser
bool copy_mode = false;   // the lexer runs "COPY ..." through a recursive parse of inner
int16_t inner_act(void *pv, int16_t rule);

int16_t lex() {
  Tok t = next_tok < input.size() ? input[next_tok] : Tok{"", 99, 1, 0};
  if (before_token) before_token(next_tok);
  next_tok++;
  if (t.text == "COPY" && copy_mode) {
    // a self-contained sub-language: push, parse it to acceptance, pop, then deliver the next token
    events.push_back("lex " + std::string(kp_grammar(cell)) + " COPY");
    inner_pops = false;
    cell = kp_pushparser(cell, "inner", lex, inner_act);
    int r = kp_parse(&cell);
    events.push_back("copy " + std::to_string(r));
    cell = kp_popparser(cell);
    inner_pops = true;
    return lex();
  }
  if (t.code == RESOLVE) t.code = code_of(t.text);
  KP_SYMBOL *s = kp_newsym();
  kp_settext(s, t.text.c_str());
  s->code = s->code2 = int16_t(t.code);
  s->line = t.line;
  s->column = int16_t(t.column);
  made.push_back(s);
  kp_setlval(cell, s);
  events.push_back("lex " + std::string(kp_grammar(cell)) + " " + (t.code > 0 ? t.text : "<end>"));
  return int16_t(t.code);
}

int16_t inner_act(void *pv, int16_t rule) {
  if (rule == -1) return 0;
  auto *p = static_cast<KP_PIB *>(pv);
  events.push_back("I" + std::to_string(rule));
  if (rule == 1 && inner_pops) cell = kp_popparser(p);
  return 0;
}

int16_t stmt_act(void *pv, int16_t rule) {
  if (rule == -1) {
    *static_cast<uint32_t *>(pv) = stmt_stamp;
    return 0;
  }
  auto *p = static_cast<KP_PIB *>(pv);
  std::string e = "S" + std::to_string(rule);
  if (rule == 3) e += "(" + std::string(p->vtop[2 - 5]->text) + "=" + p->vtop[4 - 5]->text + ")";
  events.push_back(e);
  if (rule == 5) cell = kp_pushparser(p, "inner", lex, inner_act);
  if (rule == pop_outer_on_rule) cell = kp_popparser(p);
  if (after_action) after_action(p, rule);
  return 0;
}

int16_t deep_act(void *, int16_t rule) {
  if (rule != -1) events.push_back("D" + std::to_string(rule));
  return 0;
}

int record_report(const char *text) {
  reports.push_back(text);
  return 0;
}

std::vector<Tok> toks(const std::string &src) {
  std::vector<Tok> out;
  std::istringstream in(src);
  std::string w;
  int col = 1;
  while (in >> w) out.push_back({w, 1, col++});
  return out;
}

class Parse : public ::testing::Test {
 protected:
  std::string dir;
  std::string pdfdir;

  void SetUp() override {
    char tmpl[] = "/tmp/kpparse.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    pdfdir = dir + "/";
    kp_pdfdir = pdfdir.data();
    write("stmt", stmt_grammar());
    write("inner", inner_grammar());
    write("deep", deep_grammar());
    kp_tracereset();
    kp_parsereset();
    kp_seterrfn(record_report);
    kp_maxsev = 0;
    kp_errcount = 0;
    cell = nullptr;
    input.clear();
    next_tok = 0;
    events.clear();
    reports.clear();
    before_token = nullptr;
    after_action = nullptr;
    stmt_stamp = 0xC0FFEE01;
    pop_outer_on_rule = 0;
    inner_pops = true;
    copy_mode = false;
  }

  void TearDown() override {
    while (cell) cell = kp_popparser(cell);
    for (KP_SYMBOL *s : made) kp_freesym(s);
    made.clear();
    kp_tracereset();
    kp_maxsev = 0;
    kp_pdfdir = nullptr;
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  void write(const std::string &name, const Automaton &a) { write_bytes(name, encode(pack(a))); }

  static std::vector<uint8_t> encode(const KpPdfTables &t) {
    std::vector<uint8_t> b;
    std::string why;
    EXPECT_TRUE(kp_pdf_check(t, &why)) << why;
    EXPECT_TRUE(kp_pdf_encode(t, b));
    return b;
  }

  void write_bytes(const std::string &name, const std::vector<uint8_t> &b) {
    std::ofstream f(dir + "/p_" + name + ".pdf", std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), b.size());
  }

  int run(const std::string &grammar, const std::string &src, KP_ACTFN act = stmt_act) {
    input = toks(src);
    cell = kp_pushparser(nullptr, grammar.c_str(), lex, act);
    EXPECT_NE(cell, nullptr);
    return kp_parse(&cell);
  }

  std::string rules() const {
    std::string s;
    for (const std::string &e : events)
      if (e.rfind("lex", 0) != 0) s += (s.empty() ? "" : " ") + e;
    return s;
  }
};

// The same behaviours on the hand-built tables and on the tables that the grammar generator
// compiles from testdata/*.y (same grammars, its own state numbers and token codes).
class ParseBoth : public Parse, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Parse::SetUp();
    if (!GetParam()) return;
    for (const char *g : {"stmt", "inner", "deep"}) {
      std::string cmd = std::string(TEV_BIN_DIR) + "/gramgen " + TEV_SOURCE_DIR + "/runtime/testdata/" + g +
                        ".y '" + dir + "' >/dev/null";
      ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    std::ifstream h(dir + "/stmt_stamp.h");
    std::string text((std::istreambuf_iterator<char>(h)), std::istreambuf_iterator<char>());
    size_t at = text.find("stamp = 0x");
    ASSERT_NE(at, std::string::npos);
    stmt_stamp = uint32_t(std::stoul(text.substr(at + 8), nullptr, 16));
  }
};

INSTANTIATE_TEST_SUITE_P(Tables, ParseBoth, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Generated" : "HandBuilt"; });

// ---- parse loop ----

TEST_P(ParseBoth, ReducesInRuleOrderWithRightHandValues) {
  EXPECT_EQ(run("stmt", "SET x = 1 ; SET y = 22 ;"), 0);
  EXPECT_EQ(rules(), "S1 S3(x=1) S2 S3(y=22) S2");
  EXPECT_EQ(cell->nerrs, 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(kp_lookahead(cell), 1);  // the end-of-input token is held
}

struct RecoveryCase {
  const char *src;
  int result;
  const char *rules;
  int reports;
  int nerrs;
};

TEST_P(ParseBoth, ErrorRecoveryResumesAtNextStatement) {
  const RecoveryCase cases[] = {
      {"SET x 5 ; SET y = 2 ;", 0, "S1 S4 S2 S3(y=2) S2", 1, 1},
      {"x ; SET y = 2 ;", 0, "S1 S4 S2 S3(y=2) S2", 1, 1},
      // a second error before three tokens were shifted is not reported nor counted
      {"x ; y ; SET v = 1 ;", 0, "S1 S4 S2 S4 S2 S3(v=1) S2", 1, 1},
      {"SET = ; ; SET w = 3 ;", 0, "S1 S4 S2 S4 S2 S3(w=3) S2", 1, 1},
      // recovery that meets the end of input gives up instead of discarding it
      {"SET x", 1, "S1", 1, 1},
      {"SET x = 1 ; SET", 1, "S1 S3(x=1) S2", 1, 1},
  };
  for (const RecoveryCase &c : cases) {
    SCOPED_TRACE(c.src);
    kp_parsereset();
    while (cell) cell = kp_popparser(cell);
    next_tok = 0;
    events.clear();
    reports.clear();
    EXPECT_EQ(run("stmt", c.src), c.result);
    EXPECT_EQ(rules(), c.rules);
    EXPECT_EQ(int(reports.size()), c.reports);
    EXPECT_EQ(cell->nerrs, c.nerrs);
  }
}

TEST_P(ParseBoth, SyntaxErrorReportNamesTheToken) {
  EXPECT_EQ(run("stmt", "SET x 5 ;"), 0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "...ERROR occurred near '5', line 1\n");
  EXPECT_EQ(kp_errcount, 1);
}

TEST_P(ParseBoth, OneReportPerSourcePosition) {
  // the second bad token has the line and column of the first
  input = toks("x ; SET v = 1 ; y ;");
  input[7].column = input[0].column;
  cell = kp_pushparser(nullptr, "stmt", lex, stmt_act);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(kp_parse(&cell), 0);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(cell->nerrs, 2);
  // the position is remembered across parses and parsers too
  next_tok = 0;
  input = toks("x ;");
  EXPECT_EQ(kp_parse(&cell), 0);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(cell->nerrs, 1);
}

TEST_P(ParseBoth, UnrecoverableErrorAborts) {
  EXPECT_EQ(run("deep", "a b", deep_act), 1);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(run("deep", "b", deep_act), 1);
}

TEST_P(ParseBoth, NestedGrammarSwitchesAtOnceAndOuterReadsFreshToken) {
  EXPECT_EQ(run("stmt", "SUB ; p q END SET x = 1 ;"), 0);
  std::string all;
  for (const std::string &e : events) all += e + "\n";
  EXPECT_EQ(all,
            "S1\nlex stmt SUB\nlex stmt ;\nS5\n"
            "I2\nlex inner p\nI3\nlex inner q\nI3\nlex inner END\nI1\n"
            "S2\nlex stmt SET\nlex stmt x\nlex stmt =\nlex stmt 1\nlex stmt ;\nS3(x=1)\nS2\n"
            "lex stmt <end>\n");
  EXPECT_EQ(cell->inner, nullptr);
  EXPECT_EQ(cell->outer, nullptr);
}

TEST_P(ParseBoth, LexerRunsANestedParseOfItsOwn) {
  copy_mode = true;
  input = toks("SET x = 1 ; COPY p q END <eof> SET y = 2 ;");
  input[9].code = 0;  // the end of the copied text
  cell = kp_pushparser(nullptr, "stmt", lex, stmt_act);
  EXPECT_EQ(kp_parse(&cell), 0);
  std::string all;
  for (const std::string &e : events) all += e + "\n";
  EXPECT_EQ(all,
            "S1\nlex stmt SET\nlex stmt x\nlex stmt =\nlex stmt 1\nlex stmt ;\nS3(x=1)\nS2\n"
            "lex stmt COPY\nI2\nlex inner p\nI3\nlex inner q\nI3\nlex inner END\nI1\nlex inner <end>\n"
            "copy 0\nlex stmt SET\nlex stmt y\nlex stmt =\nlex stmt 2\nlex stmt ;\nS3(y=2)\nS2\n"
            "lex stmt <end>\n");
  EXPECT_EQ(cell->inner, nullptr);
}

TEST_P(ParseBoth, PushedParserIsLinkedUnderTheOuter) {
  KP_PIB *outer = nullptr;
  after_action = [&](KP_PIB *p, int rule) {
    if (rule != 5) return;
    outer = p;
    EXPECT_EQ(cell->outer, p);
    EXPECT_EQ(p->inner, cell);
    EXPECT_EQ(cell->state, 0);
    EXPECT_EQ(kp_lookahead(cell), 0);
    EXPECT_STREQ(kp_grammar(cell), "inner");
  };
  EXPECT_EQ(run("stmt", "SUB ; END"), 0);
  EXPECT_EQ(cell, outer);
  EXPECT_EQ(rules(), "S1 S5 I2 I1 S2");
}

TEST_P(ParseBoth, PoppingTheOutermostParserReturns0) {
  pop_outer_on_rule = 3;
  EXPECT_EQ(run("stmt", "SET x = 1 ; garbage garbage"), 0);
  EXPECT_EQ(cell, nullptr);
  EXPECT_EQ(rules(), "S1 S3(x=1)");
  EXPECT_EQ(next_tok, 5u);  // nothing read after the pop
}

TEST_P(ParseBoth, StackHolds300Entries) {
  std::string a299, a300;
  for (int i = 0; i < 299; i++) a299 += "a ";
  a300 = a299 + "a";
  EXPECT_EQ(run("deep", a299, deep_act), 0);
  EXPECT_EQ(events.size(), 299u * 2 + 1);  // 299 tokens, the end, 299 reductions (minus the last)

  // the 301st push fails with the library's internal error
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ASSERT_NE(kp_opendebug(), nullptr);
  while (cell) cell = kp_popparser(cell);
  next_tok = 0;
  events.clear();
  EXPECT_EQ(run("deep", a300, deep_act), 1);
  kp_tracereset();
  ASSERT_EQ(chdir(cwd), 0);
  std::ifstream f(dir + "/KP_DEBUG");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "kplib_error: Internal KPLIB Error: parser stack overflow\n\n");
  EXPECT_EQ(rules(), "");
}

TEST_P(ParseBoth, NegativeLexerCodeIsEndOfInput) {
  input = toks("SET x = 1 ;");
  input.push_back({"", 2, 1, -5});
  input.push_back({"SET", 2, 2});
  cell = kp_pushparser(nullptr, "stmt", lex, stmt_act);
  EXPECT_EQ(kp_parse(&cell), 0);
  EXPECT_EQ(cell->token, 0);
  EXPECT_EQ(next_tok, 6u);
}

TEST_P(ParseBoth, SevereMessageStopsTheParse) {
  before_token = [](size_t i) {
    if (i == 2) kp_maxsev = 10;
  };
  EXPECT_EQ(run("stmt", "SET x = 1 ;"), 1);
  EXPECT_EQ(next_tok, 3u);
  kp_maxsev = 0;
  before_token = nullptr;
  after_action = [](KP_PIB *, int rule) {
    if (rule == 3) kp_maxsev = 10;
  };
  while (cell) cell = kp_popparser(cell);
  next_tok = 0;
  events.clear();
  EXPECT_EQ(run("stmt", "SET x = 1 ; SET y = 2 ;"), 1);
  EXPECT_EQ(rules(), "S1 S3(x=1)");
}

TEST_F(Parse, BadParserInTheCell) {
  KP_PIB *none = nullptr;
  EXPECT_EQ(kp_parse(&none), -1);
  EXPECT_EQ(kp_parse(nullptr), -1);
  KP_PIB fake{};
  KP_PIB *f = &fake;
  EXPECT_EQ(kp_parse(&f), -1);
  KP_PIB *empty = kp_newparser();  // no tables loaded
  KP_PIB *e = empty;
  EXPECT_EQ(kp_parse(&e), -1);
  EXPECT_EQ(kp_canshift(empty, 1), -1);
  kp_freeparser(empty);
  EXPECT_EQ(kp_canshift(nullptr, 1), -1);
  EXPECT_EQ(kp_keyword(f, "SET", nullptr, nullptr, 0), -1);
  EXPECT_EQ(kp_tokcode(f, "ident", 0), -1);
  EXPECT_EQ(kp_setlval(f, nullptr), 0);
  EXPECT_EQ(kp_lookahead(f), -1);
  EXPECT_EQ(kp_freeparser(f), -1);
  EXPECT_EQ(kp_grammar(f), nullptr);
  EXPECT_EQ(kp_popparser(f), nullptr);
  EXPECT_EQ(kp_pushparser(f, "stmt", lex, stmt_act), nullptr);
  EXPECT_EQ(kp_loadgrammar("stmt", f, stmt_act), nullptr);
}

TEST_F(Parse, TracesTheLoopWhenSwitchedOn) {
  std::string trace = dir + "/trace.txt";
  kp_settrace(trace.c_str());
  kp_debug = 1;
  EXPECT_EQ(run("stmt", "SET x 1 ; SUB ; END"), 0);
  kp_debug = 0;
  kp_tracereset();
  std::ifstream f(trace);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  for (const char *want : {"[stmt] state 0\n", "kp_debug: [stmt] reduce by 1 \n",
                           "kp_debug: [stmt] received token type 259, token (SET)\n",
                           "kp_debug: shift to [stmt] state 2\n", "kp_debug: sim shift to [stmt] state 3",
                           "kp_debug: [stmt] recovery pops 6, uncovers 2\n",
                           "kp_debug: [stmt] recovery discards tok 258\n",
                           "kp_debug: ***** push parser inner\n", "kp_debug: ***** pop parser inner\n",
                           "kp_debug: [stmt] accept\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
}

// ---- kp_canshift ----

TEST_P(ParseBoth, CanShiftFollowsReductionsWithoutRunningActions) {
  std::vector<std::pair<int, int>> seen;
  before_token = [&](size_t i) {
    if (i != 1) return;
    // deep: after one 'a' the parser is in state 2
    seen.push_back({kp_canshift(cell, 'a'), 1});
    seen.push_back({kp_canshift(cell, 0), 0});    // reduces twice, then accepts: 0
    seen.push_back({kp_canshift(cell, 'b'), 0});  // reduces, then error
    cell->errflag = 2;
    seen.push_back({kp_canshift(cell, 'a'), 1});
    EXPECT_EQ(cell->errflag, 1);
    seen.push_back({kp_canshift(cell, 'b'), 0});
    EXPECT_EQ(cell->errflag, 1);
    cell->errflag = 0;
  };
  EXPECT_EQ(run("deep", "a a", deep_act), 0);
  for (auto [got, want] : seen) EXPECT_EQ(got, want);
  EXPECT_EQ(rules(), "D2 D1");  // the trials ran no action

  events.clear();
  seen.clear();
  before_token = [&](size_t i) {
    if (i != 0) return;
    // stmt in state 1 (after the empty prog)
    seen.push_back({kp_canshift(cell, code_of("SET")), 1});
    seen.push_back({kp_canshift(cell, code_of("x")), 0});
    seen.push_back({kp_canshift(cell, 0), 0});
  };
  while (cell) cell = kp_popparser(cell);
  next_tok = 0;
  EXPECT_EQ(run("stmt", "SET x = 1 ;"), 0);
  for (auto [got, want] : seen) EXPECT_EQ(got, want);
  EXPECT_EQ(seen.size(), 3u);
}

// A state reached after a reduction whose goto state is the state it uncovers: the trial must
// run on the stack with that state pushed again. In "a a b" the second A is reduced in state u
// back to u; only with two u's on the trial stack does s reduce to the state that shifts 'b'.
int16_t canshift_act(void *pv, int16_t rule) {
  if (rule == -1) return 0;
  auto *p = static_cast<KP_PIB *>(pv);
  if (rule == 4) events.push_back("A" + std::to_string(kp_canshift(p, 'b')) + std::to_string(kp_canshift(p, 'a')) +
                                  std::to_string(kp_canshift(p, 0)) + std::to_string(kp_canshift(p, 'x')));
  else events.push_back("R" + std::to_string(rule));
  return 0;
}

TEST_F(Parse, CanShiftFromAnActionWhoseGotoEqualsTheUncoveredState) {
  std::ofstream(dir + "/loop.y") << "%expect 1\n%%\ns: A s { 1 } | A s 'b' { 2 } | A { 3 } ;\nA: 'a' { 4 } ;\n";
  std::string cmd = std::string(TEV_BIN_DIR) + "/gramgen '" + dir + "/loop.y' '" + dir + "' >/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  EXPECT_EQ(run("loop", "a a b", canshift_act), 0);
  // after the first A the state is pushed on no equal state; after the second it is
  EXPECT_EQ(rules(), "A0100 A1100 R3 R2") << "the trials' answers for 'b', 'a', end, 'x'";
}

// ---- tables that would make the loop run for ever ----

int reductions = 0;
std::vector<int> trials;
int16_t cycle_act(void *pv, int16_t rule) {
  if (rule == -1) return 0;
  if (++reductions == 1)
    for (int16_t t : {0, int('a')}) trials.push_back(kp_canshift(static_cast<KP_PIB *>(pv), t));
  return 0;
}

TEST_F(Parse, CycleOfReductionsEndsTheParse) {
  // Each automaton reads 'a', reduces r : 'a', then reduces round a cycle that reads nothing.
  std::vector<Automaton> cases(3);
  {  // r : r, a unit rule back to the same state
    Automaton &a = cases[0];
    a.rules = {{0, 2}, {1, 1}, {1, 1}};
    a.nnonterms = 2;
    a.states.resize(3);
    a.states[0].shift = {{'a', 2}};
    a.states[0].go = {{1, 1}};
    a.states[1].def = 2;
    a.states[2].def = 1;
  }
  {  // e : (empty) pushes, r : r e pops two: the depth stays
    Automaton &a = cases[1];
    a.rules = {{0, 2}, {1, 1}, {2, 0}, {1, 2}};
    a.nnonterms = 3;
    a.states.resize(4);
    a.states[0].shift = {{'a', 2}};
    a.states[0].go = {{1, 1}};
    a.states[1].def = 2;
    a.states[1].go = {{2, 3}};
    a.states[2].def = 1;
    a.states[3].def = 3;
  }
  {  // s : r, t : s, r : t, through three states
    Automaton &a = cases[2];
    a.rules = {{0, 2}, {1, 1}, {2, 1}, {3, 1}, {1, 1}};
    a.nnonterms = 4;
    a.states.resize(5);
    a.states[0].shift = {{'a', 2}};
    a.states[0].go = {{1, 1}, {2, 3}, {3, 4}};
    a.states[1].def = 2;
    a.states[2].def = 1;
    a.states[3].def = 3;
    a.states[4].def = 4;
  }
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(i);
    write("cycle", cases[i]);
    while (cell) cell = kp_popparser(cell);
    next_tok = 0;
    reductions = 0;
    trials.clear();
    EXPECT_EQ(run("cycle", "a a", cycle_act), 1);
    EXPECT_LT(reductions, 5000);
    EXPECT_EQ(trials, (std::vector<int>{0, 0}));
  }
}

TEST_F(Parse, StateThatReadsNoTokenWithErrorDefaultIsRefused) {
  // stmt's state 3, entered by the error token, loses its shift of ';'
  Automaton a = stmt_grammar();
  a.states[3].shift.clear();
  KpPdfTables t = pack(a);
  std::string why;
  EXPECT_FALSE(kp_pdf_check(t, &why));
  EXPECT_EQ(why, "state 3 reads no token and has no action");
  std::vector<uint8_t> b;
  ASSERT_TRUE(kp_pdf_encode(t, b));
  write_bytes("noread", b);
  EXPECT_EQ(kp_pushparser(nullptr, "noread", lex, stmt_act), nullptr);

  // the loop itself gives up when recovery has nothing left to discard
  input = toks("x ; SET y = 2 ;");
  cell = kp_pushparser(nullptr, "stmt", lex, stmt_act);
  ASSERT_NE(cell, nullptr);
  cell->pact[3] = KP_PDF_FLAG;
  EXPECT_EQ(kp_parse(&cell), 1);
  EXPECT_EQ(next_tok, 1u);  // 'x' was discarded, nothing else read
}

// A sound grammar may reduce many times between two tokens: 2^10 empty reductions are no loop.
TEST_F(Parse, LongRunOfReductionsWithoutTokensIsNoLoop) {
  std::ostringstream y;
  y << "%%\ns: e0 'a' { 1 } ;\n";
  for (int i = 0; i < 10; i++) y << "e" << i << ": e" << i + 1 << " e" << i + 1 << " ;\n";
  y << "e10: %empty ;\n";
  std::ofstream(dir + "/many.y") << y.str();
  std::string cmd = std::string(TEV_BIN_DIR) + "/gramgen '" + dir + "/many.y' '" + dir + "' >/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  reductions = 0;
  EXPECT_EQ(run("many", "a", cycle_act), 0);
  EXPECT_EQ(reductions, 2047 + 1);
}

// ---- lookups ----

TEST_F(Parse, KeywordAndTokenNameLookups) {
  cell = kp_pushparser(nullptr, "stmt", lex, stmt_act);
  ASSERT_NE(cell, nullptr);
  int16_t code = 5, code2 = 5;
  EXPECT_EQ(kp_keyword(cell, "set", &code, &code2, 0), SET);
  EXPECT_EQ(code, SET);
  EXPECT_EQ(code2, SET);
  EXPECT_EQ(kp_keyword(cell, "End", &code, &code2, 0), END);
  EXPECT_EQ(kp_keyword(cell, "SUBX", &code, &code2, 0), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(code2, 0);
  EXPECT_EQ(kp_keyword(cell, "ident", &code, &code2, 0), 0);  // a token name is no keyword
  for (int i = 0; i < cell->nkeywords; i++)
    if (std::string(cell->keywords[i].text) == "SUB") cell->keywords[i].code2 = 600;
  EXPECT_EQ(kp_keyword(cell, "sub", &code, &code2, 0), SUB);
  EXPECT_EQ(code2, 600);
  EXPECT_EQ(kp_tokcode(cell, "IDENT", 0), ID);
  EXPECT_EQ(kp_tokcode(cell, "number", 0), NUM);
  EXPECT_EQ(kp_tokcode(cell, "SET", 0), -1);
  EXPECT_EQ(kp_tokcode(cell, "quotationString", 0), -1);
}

TEST_F(Parse, KeywordsSortedIgnoringCaseLaterFirst) {
  Automaton a = deep_grammar();
  a.names = {{true, 300, "b"}, {true, 301, "A"}, {true, 302, "a"}, {true, 303, "\xE9t"},
             {true, 304, "Z"}, {false, 305, "tok"}};
  for (int i = 0; i < 300; i++) a.names.push_back({true, uint16_t(400 + i), "K" + std::to_string(i)});
  write("kw", a);
  cell = kp_pushparser(nullptr, "kw", lex, deep_act);
  ASSERT_NE(cell, nullptr);
  ASSERT_EQ(cell->nkeywords, 305);
  EXPECT_EQ(cell->ntoknames, 1);
  EXPECT_STREQ(cell->keywords[0].text, "a");
  EXPECT_STREQ(cell->keywords[1].text, "A");
  EXPECT_STREQ(cell->keywords[2].text, "b");
  EXPECT_STREQ(cell->keywords[304].text, "\xE9t");  // bytes compare unsigned
  EXPECT_EQ(kp_keyword(cell, "A", nullptr, nullptr, 0), 302);
  EXPECT_EQ(kp_keyword(cell, "z", nullptr, nullptr, 0), 304);
  for (int i = 0; i < 300; i++)
    EXPECT_EQ(kp_keyword(cell, ("k" + std::to_string(i)).c_str(), nullptr, nullptr, 0), 400 + i);
}

// ---- loading ----

int16_t stmt_rules_act(void *, int16_t rule) {
  if (rule == 3 || rule == 4 || (rule >= 10 && rule < 30)) events.push_back(std::to_string(rule));
  return 0;
}

// A grammar of 3000 keywords, whose keyword table and exca (over 24,000 words) are each larger
// than one allocator request, compiled by the generator and run.
TEST_F(Parse, LargeGeneratedGrammarLoadsAndParses) {
  const int n = 3000;
  const std::string pre = "([{<+-*/";
  std::ostringstream y;
  y << "%token ident\n";
  for (int i = 0; i < n; i++) y << "%token K" << i << " \"K" << i << "\"\n";
  y << "%%\nprog: %empty { 1 } | prog stmt { 2 } ;\n"
    // a state whose only shift is on a keyword code above 1000
    << "stmt: kw ';' { 3 } | K2998 K2999 ';' { 4 }";
  // one state per prefix with two empty reductions, one for the odd keywords, one for the even
  for (size_t i = 0; i < pre.size(); i++)
    y << " | '" << pre[i] << "' p" << i << " odd ';' { " << 10 + i << " } | '" << pre[i] << "' q" << i
      << " even ';' { " << 20 + i << " }";
  y << " ;\nkw: odd | even ;\nodd: K1";
  for (int i = 3; i < n; i += 2) y << " | K" << i;
  y << " ;\neven: K0";
  for (int i = 2; i < n; i += 2) y << " | K" << i;
  y << " ;\n";
  for (size_t i = 0; i < pre.size(); i++) y << "p" << i << ": %empty ;\nq" << i << ": %empty ;\n";
  std::ofstream(dir + "/big.y") << y.str();
  std::string cmd = std::string(TEV_BIN_DIR) + "/gramgen '" + dir + "/big.y' '" + dir + "' >/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

  EXPECT_EQ(run("big", "K0 ; K2999 ; ( K1 ; ( K2 ; [ K2999 ; / K0 ; K2998 K2999 ; K2998 ;", stmt_rules_act), 0);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->nkeywords, n);
  EXPECT_GT(cell->nexca, 15872);
  EXPECT_EQ(cell->nerrs, 0);
  EXPECT_EQ(rules(), "3 3 10 20 11 27 4 3");
  EXPECT_EQ(kp_keyword(cell, "k1234", nullptr, nullptr, 0), kp_keyword(cell, "K1234", nullptr, nullptr, 0));

  // a wrong keyword after a prefix is a syntax error
  while (cell) cell = kp_popparser(cell);
  next_tok = 0;
  events.clear();
  EXPECT_EQ(run("big", "( K2 K4 ;", stmt_rules_act), 1);
  EXPECT_EQ(reports.size(), 1u);
}


int16_t stampless_act(void *, int16_t) { return 0; }

TEST_P(ParseBoth, StampMustMatchTheActionRoutine) {
  KP_PIB *p = kp_newparser();
  EXPECT_EQ(kp_loadpdf("stmt", p, stmt_act), p);
  stmt_stamp ^= 1;
  EXPECT_EQ(kp_loadpdf("stmt", p, stmt_act), nullptr);
  EXPECT_EQ(kp_pushparser(nullptr, "stmt", lex, stmt_act), nullptr);
  EXPECT_EQ(kp_loadpdf("stmt", p, stampless_act), p);  // no stamp: any file
  kp_freeparser(p);
}

TEST_F(Parse, PdfDirIsAPlainPrefix) {
  KP_PIB *p = kp_newparser();
  std::string prefix = dir + "/x";
  kp_pdfdir = prefix.data();
  EXPECT_EQ(kp_loadpdf("deep", p, deep_act), nullptr);
  std::string from = dir + "/p_deep.pdf", to = dir + "/xp_deep.pdf";
  ASSERT_EQ(rename(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(kp_loadpdf("deep", p, deep_act), p);
  kp_pdfdir = nullptr;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_EQ(kp_loadpdf("inner", p, inner_act), p);  // current directory
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(kp_loadpdf("missing", p, deep_act), nullptr);
  kp_freeparser(p);
}

TEST_F(Parse, MalformedFilesFailTheLoad) {
  std::vector<uint8_t> good = encode(pack(stmt_grammar()));
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> edit;
  };
  auto set16 = [](std::vector<uint8_t> &b, size_t off, int v) {
    b[off] = uint8_t(v >> 8);
    b[off + 1] = uint8_t(v);
  };
  const std::vector<Case> cases = {
      {"empty file", [](std::vector<uint8_t> &b) { b.clear(); }},
      {"short header", [](std::vector<uint8_t> &b) { b.resize(1000); }},
      {"ends in the names", [](std::vector<uint8_t> &b) { b.resize(KP_PDF_BLOCK + 10); }},
      {"ends before the tables", [](std::vector<uint8_t> &b) { b.resize(2 * KP_PDF_BLOCK); }},
      {"ends inside a table", [](std::vector<uint8_t> &b) { b.resize(b.size() - KP_PDF_BLOCK - 1); }},
      {"last block short", [](std::vector<uint8_t> &b) { b.resize(b.size() - 1); }},
      {"magic", [](std::vector<uint8_t> &b) { b[0] = 0; }},
      {"total names", [&](std::vector<uint8_t> &b) { set16(b, KP_PDF_OFF_NNAMES, 9); }},
      {"keyword count", [&](std::vector<uint8_t> &b) { set16(b, KP_PDF_OFF_NKEYWORDS, 2), set16(b, KP_PDF_OFF_NTOKNAMES, 3); }},
      {"last", [&](std::vector<uint8_t> &b) { set16(b, KP_PDF_OFF_LAST, 0x7FFF); }},
      {"pact count", [&](std::vector<uint8_t> &b) { set16(b, KP_PDF_OFF_NPACT, 0); }},
      {"huge act count", [&](std::vector<uint8_t> &b) { set16(b, KP_PDF_OFF_NACT, 0xFFFF); }},
      {"huge exca count", [&](std::vector<uint8_t> &b) { set16(b, KP_PDF_OFF_NEXCA, 0x8000); }},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> b = good;
    c.edit(b);
    write_bytes("bad", b);
    KP_PIB *p = kp_newparser();
    EXPECT_EQ(kp_loadpdf("bad", p, stampless_act), nullptr) << c.what;
    KP_PIB *q = p;  // tables that failed the load are never run
    EXPECT_EQ(kp_parse(&q), -1) << c.what;
    EXPECT_EQ(kp_canshift(p, ';'), -1) << c.what;
    EXPECT_EQ(kp_freeparser(p), 0);
  }
  write_bytes("bad", good);
  KP_PIB *p = kp_newparser();
  EXPECT_EQ(kp_loadpdf("bad", p, stampless_act), p);
  kp_freeparser(p);
}

// A file loaded again is read again: its bytes as they are now give the tables (another grammar,
// a damaged file), and parsers of the same file run on after one of them is freed.
TEST_F(Parse, LoadingAgainReadsTheFileAsItIsNow) {
  const std::vector<uint8_t> stmt = encode(pack(stmt_grammar())), inner = encode(pack(inner_grammar()));
  write_bytes("again", stmt);
  KP_PIB *first = kp_pushparser(nullptr, "again", lex, stmt_act);
  ASSERT_NE(first, nullptr);
  cell = kp_pushparser(nullptr, "again", lex, stmt_act);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->nkeywords, first->nkeywords);
  first->keywords[0].code2 = 700;  // the parser's own name entries
  EXPECT_NE(cell->keywords[0].code2, 700);
  EXPECT_EQ(kp_freeparser(first), 0);
  input = toks("SET x = 1 ; SET y = 22 ;");
  EXPECT_EQ(kp_parse(&cell), 0);
  EXPECT_EQ(rules(), "S1 S3(x=1) S2 S3(y=22) S2");
  while (cell) cell = kp_popparser(cell);

  KP_PIB *running = kp_newparser();  // on the former bytes while the file changes
  ASSERT_EQ(kp_loadpdf("again", running, stampless_act), running);
  write_bytes("again", inner);
  KP_PIB *p = kp_newparser();
  ASSERT_EQ(kp_loadpdf("again", p, stampless_act), p);
  int16_t set_code = 0, set_code2 = 0;
  EXPECT_EQ(kp_keyword(running, "SET", &set_code, &set_code2, 0), SET);
  kp_freeparser(running);
  EXPECT_EQ(p->nkeywords, 1);
  EXPECT_EQ(p->ntoknames, 1);
  int16_t code = 0, code2 = 0;
  EXPECT_EQ(kp_keyword(p, "END", &code, &code2, 0), END);
  EXPECT_EQ(kp_keyword(p, "SET", &code, &code2, 0), 0);
  std::vector<uint8_t> damaged = inner;
  damaged[0] = 0;
  write_bytes("again", damaged);
  EXPECT_EQ(kp_loadpdf("again", p, stampless_act), nullptr);
  write_bytes("again", stmt);
  EXPECT_EQ(kp_loadpdf("again", p, stampless_act), p);
  EXPECT_EQ(kp_keyword(p, "SET", &code, &code2, 0), SET);
  kp_freeparser(p);
}

// Damaged tables either fail the load or run without reading outside them; the loop is cut
// short through the severity stop when damaged tables never finish.
std::mt19937 fuzz_rng(11);
int fuzz_steps = 0;

int16_t fuzz_lex() {
  static const int16_t codes[] = {0, ID, NUM, SET, SUB, END, SEMI, EQ, 'a', 256, 300, -3, 32767, -32768};
  KP_SYMBOL *s = kp_newsym();
  made.push_back(s);
  kp_setlval(cell, s);
  if (++fuzz_steps > 400) kp_maxsev = 10;
  return codes[fuzz_rng() % (sizeof codes / sizeof codes[0])];
}

int16_t fuzz_act(void *, int16_t rule) {
  if (rule != -1 && ++fuzz_steps > 400) kp_maxsev = 10;
  return 0;
}

TEST_F(Parse, DamagedTablesNeverReadOutside) {
  std::vector<uint8_t> good = encode(pack(stmt_grammar()));
  int loaded = 0;
  for (int round = 0; round < 500; round++) {
    std::vector<uint8_t> b = good;
    int flips = 1 + fuzz_rng() % 3;
    for (int i = 0; i < flips; i++) {
      size_t at = fuzz_rng() % 2 ? 2 + fuzz_rng() % 26 : KP_PDF_BLOCK + fuzz_rng() % (b.size() - KP_PDF_BLOCK);
      if (at % KP_PDF_BLOCK > 64) at -= at % KP_PDF_BLOCK - fuzz_rng() % 64;  // where the tables' words are
      b[at] = uint8_t(fuzz_rng());
    }
    write_bytes("fuzz", b);
    cell = kp_pushparser(nullptr, "fuzz", fuzz_lex, fuzz_act);
    if (!cell) continue;
    loaded++;
    kp_maxsev = 0;
    fuzz_steps = 0;
    int r = kp_parse(&cell);
    EXPECT_TRUE(r == 0 || r == 1) << round;
    for (int t = 0; t < 20; t++) kp_canshift(cell, int16_t(fuzz_rng() % 400 - 50));
    kp_freeparser(cell);
    cell = nullptr;
    for (KP_SYMBOL *sym : made) kp_freesym(sym);
    made.clear();
  }
  kp_maxsev = 0;
  EXPECT_GT(loaded, 0);
}

}  // namespace
