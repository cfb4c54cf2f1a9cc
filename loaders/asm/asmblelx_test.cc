// Assembler-macro lexer: tokens, remarks, comment lines and continuations, driven by a real parse
// of a small test grammar.
#include "asmblelx.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asmtest_stamp.h"
#include "loaders/sql/tests/lexer_fixture.h"

namespace {


// Drives the assembler-macro lexer through a real parse of a small grammar and compares what it
// delivered with expected lists. The wrapper around asmblelx_next_token records each token here,
// and the binding's comment stub records comments and remarks, so nothing reaches a repository.
// The fixture empties both vectors before each case and initialises the lexer before it starts the
// parser. The history and uninitialised-lexer tests call the lexer functions directly, without a
// parse.
std::vector<std::string> tokens;
std::vector<std::string> comments;

// For rule -1 the first argument is not a parser but a pointer to a uint32_t that must receive the
// grammar stamp. Other rules do nothing, because the tests look only at the token stream.
int16_t action(void *parser_or_stamp, int16_t rule) {
  if (rule == -1) *static_cast<uint32_t *>(parser_or_stamp) = asmtest_grammar::stamp;
  return 0;
}

// Returns the lexer's code unchanged, so the parser runs as if it called the lexer itself. End of
// input and endline are handled first, before the symbol in lval is read.
int16_t lex() {
  int16_t code = asmblelx_next_token();
  if (code == -1) {
    tokens.push_back("<eof>");
    return code;
  }
  if (code == asmblelx_endline) {
    tokens.push_back("<endline>");
    return code;
  }
  KP_SYMBOL *t = loader_parser->lval;
  // The class letter follows the terminal code: the grammar's named terminals first, then codes
  // below 256 as single characters, and the rest as keywords. An opening bracket is recorded as
  // "(/c" and POS as "POS/k".
  std::string cls = code == asmblelx_ident           ? "i"
                    : code == asmblelx_number        ? "n"
                    : code == asmblelx_quoted_string ? "q"
                    : code == asmblelx_label         ? "L"
                    : code < 256                     ? "c"
                                                     : "k";
  tokens.push_back(std::string(t->text) + "/" + cls);
  return code;
}

// Keeps only type, text, line and column, for example "COMMENT XYZ@1:39", and returns 0 because no
// construct record is made.
uint32_t comment_stub(const char *type, const char *text, int16_t, KP_OLIST *, KP_OLIST *, int32_t line, int16_t column,
                      int32_t, int32_t, int32_t) {
  comments.push_back(std::string(type) + " " + text + "@" + std::to_string(line) + ":" + std::to_string(column));
  return 0;
}

int16_t not_storing() { return 0; }

const SqlBinding kBinding = [] {
  SqlBinding b;
  b.store_comment = comment_stub;
  b.storing = not_storing;
  return b;
}();

class AsmLexer : public LoaderLexerTest {
 protected:
  AsmLexer() : LoaderLexerTest(&kBinding, asmblelx_reset) {}
  void SetUp() override {
    LoaderLexerTest::SetUp();
    tokens.clear();
    comments.clear();
  }
  // Gives -9 when the source cannot be opened. The initialising call must come after the open and
  // before the parse, and the flag must be back at 0, or the parser's first request for a token
  // would get -4 as well. Standard output is captured to keep parser messages out of the test log.
  int parse(const std::string &text) {
    if (!open_source("src.bms", text, "asmtest", lex, action)) return -9;
    asmblelx_initialise = 1;
    EXPECT_EQ(asmblelx_next_token(), -4);
    asmblelx_initialise = 0;
    testing::internal::CaptureStdout();
    int r = kp_parse(&loader_parser);
    testing::internal::GetCapturedStdout();
    return r;
  }
};

// A line with a character in column 72 and a sequence number after it.
std::string marked(const std::string &text, char mark = 'X') {
  std::string line = text;
  // Padding to 71 characters puts the mark in column 72 and the sequence number in column 73;
  // longer text would be cut.
  line.resize(71, ' ');
  return line + mark + "00010000\n";
}

struct LexCase {
  const char *name;
  std::string source;
  std::vector<std::string> tokens;
  std::vector<std::string> comments;
};

TEST_F(AsmLexer, TokensRemarksAndContinuations) {
  // Tokens of the statement that several cases share, up to its first endline. A remark after the
  // operands adds a second endline, which those cases append.
  const std::vector<std::string> dfhmdf = {"DFHMDF/k", "POS/k", "=/c", "(/c", "1/n", "1/n", ")/c",
                                           "LENGTH/k", "=/c", "10/n", "<endline>"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const LexCase cases[] = {
      {"operands and a remark", "         DFHMDF POS=(1,1),LENGTH=10   XYZ\n",
       with(dfhmdf, {"<endline>", "<eof>"}), {"COMMENT XYZ@1:39"}},
      {"plain statement", "         DFHMDF POS=(1,1),LENGTH=10\n", with(dfhmdf, {"<eof>"}), {}},
      {"comma blank, next line at column 16 continues",
       "         DFHMDF POS=(1,1), first\n               LENGTH=10\n", with(dfhmdf, {"<eof>"}),
       {"COMMENT first@1:28"}},
      {"comma blank, next line at column 10 ends",
       "         DFHMDF POS=(1,1), \n         DFHMDF LENGTH=10\n",
       {"DFHMDF/k", "POS/k", "=/c", "(/c", "1/n", "1/n", ")/c", "<endline>", "DFHMDF/k", "LENGTH/k", "=/c", "10/n",
        "<endline>", "<eof>"},
       {}},
      {"column-72 mark continues", marked("         DFHMDF POS=(1,1),") + "               LENGTH=10\n",
       with(dfhmdf, {"<eof>"}), {}},
      {"statement ends at a line end", "         DFHMDF LENGTH=3\n         DFHMDF LENGTH=4   R\n",
       {"DFHMDF/k", "LENGTH/k", "=/c", "3/n", "<endline>", "DFHMDF/k", "LENGTH/k", "=/c", "4/n", "<endline>",
        "<endline>", "<eof>"},
       {"COMMENT R@2:28"}},
      {"number then letters is one ident", "         DFHMDF 12AB\n",
       {"DFHMDF/k", "12AB/i", "<endline>", "<eof>"}, {}},
      {"comment line", "* a   comment\n         DFHMDF\n",
       {"DFHMDF/k", "<endline>", "<eof>"}, {"COMMENT * a comment@1:1"}},
      {"lone star", "*\n", {"<endline>", "<eof>"}, {"COMMENT *@1:1"}},
      {"star in column 2 is a token", " *\n", {"*/c", "<endline>", "<eof>"}, {}},
      {"label", "MAP1     DFHMDF LENGTH=3\n",
       {"MAP1/L", "DFHMDF/k", "LENGTH/k", "=/c", "3/n", "<endline>", "<eof>"}, {}},
      {"quoted string", "         DFHMDF INITIAL='it''s'\n",
       {"DFHMDF/k", "INITIAL/i", "=/c", "'it's'/q", "<endline>", "<eof>"}, {}},
      {"string continued from column 16",
       marked("         DFHMDF INITIAL='ABC" + std::string(43, 'D')) + "xxxxxxxxxxxxxxxEF'\n",
       {"DFHMDF/k", "INITIAL/i", "=/c", "'ABC" + std::string(43, 'D') + "EF'/q", "<endline>", "<eof>"},
       {}},
      {"columns 73 on take no part", marked("         DFHMDF LENGTH=3", ' '),
       {"DFHMDF/k", "LENGTH/k", "=/c", "3/n", "<endline>", "<eof>"}, {}},
  };
  for (const LexCase &c : cases) {
    if (c.tokens.empty()) continue;
    SCOPED_TRACE(c.name);
    // The fixture is restarted by hand because all cases run inside one test; otherwise tokens of
    // one case would stay in the vectors for the next.
    TearDown();
    SetUp();
    parse(c.source);
    EXPECT_EQ(tokens, c.tokens);
    EXPECT_EQ(comments, c.comments);
  }
}

TEST_F(AsmLexer, NameSplitAtColumn72GoesOnNextLine) {
  // Five POS operands fill columns 17 to 66; LENGT stands in columns 67 to 71, the mark in 72.
  std::string line = "         DFHMDF ";
  for (int i = 0; i < 5; i++) line += "POS=(1,1),";
  line += "LENGT";
  // Fifteen blanks put "H=3" in column 16, where the continued name resumes. The two parts must be
  // joined before the keyword is looked up, so one LENGTH/k is expected and no LENGT.
  parse(marked(line) + "               H=3\n");
  std::vector<std::string> want = {"DFHMDF/k"};
  for (int i = 0; i < 5; i++) want.insert(want.end(), {"POS/k", "=/c", "(/c", "1/n", "1/n", ")/c"});
  want.insert(want.end(), {"LENGTH/k", "=/c", "3/n", "<endline>", "<eof>"});
  EXPECT_EQ(tokens, want);
}

TEST_F(AsmLexer, HistoryKeepsTenNewestLineStarts) {
  // Twelve pushes into ten places drop 100 and 200 and leave 300 to 1200. A position maps to the
  // newest line start not after it, and one older than the whole history maps to itself plus one.
  for (int i = 1; i <= 12; i++) asmblelx_history_push(i * 100);
  EXPECT_EQ(asmblelx_history_map(1250), 1200);
  EXPECT_EQ(asmblelx_history_map(350), 300);
  EXPECT_EQ(asmblelx_history_map(250), 251);  // 200 was dropped
  EXPECT_EQ(asmblelx_history_pop(), 1100);
  // The pop before this returned the new top, 1100. Eight more remove 1100 down to 400, and the
  // last entry, 300, survives a further pop, which returns 0.
  for (int i = 0; i < 8; i++) asmblelx_history_pop();
  EXPECT_EQ(asmblelx_history_pop(), 0);  // one entry left
  EXPECT_EQ(asmblelx_history_map(5000), 300);
}

TEST_F(AsmLexer, UninitialisedLexerReportsAndStops) {
  loader_input = nullptr;
  EXPECT_EQ(asmblelx_next_token(), -4);
  // With severity 10 set, the same call gives -3 instead of -4.
  kp_maxsev = 10;
  EXPECT_EQ(asmblelx_next_token(), -3);
}

}  // namespace
