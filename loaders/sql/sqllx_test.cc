// SQL lexer: tokens, positions, comments and line ends in both layouts, driven by a real parse
// of a small test grammar (COMMIT is a keyword only where a statement may start).
#include "sqllx.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loaders/sql/tests/lexer_fixture.h"
#include "sqltest_stamp.h"

namespace {


// Filled by lex and comment_stub during a parse and emptied by SetUp, so each case sees only its
// own output.
std::vector<std::string> tokens;    // "text@line:col/class"
std::vector<std::string> comments;  // "text@line:col start-end"

// Rule -1 asks for the grammar's stamp, and the first argument is then where to write it. Other
// rules do nothing, so a parse result of 0 says only that the grammar accepted the tokens.
int16_t action(void *parser_or_stamp, int16_t rule) {
  if (rule == -1) *static_cast<uint32_t *>(parser_or_stamp) = sqltest_grammar::stamp;
  return 0;
}

// Stands between the parser and the lexer and passes each code on unchanged. The codes looked up
// by name are compared before the limit of 256, below which a token is a single character.
int16_t lex() {
  int16_t code = sqllx_next_token();
  KP_SYMBOL *t = loader_parser->lval;
  std::string cls = code == -1                     ? "eof"
                    : code == sqllx_ident          ? "i"
                    : code == sqllx_number         ? "n"
                    : code == sqllx_quoted_string  ? "q"
                    : code < 256                   ? "c"
                                                   : "k";
  if (code == -1)
    tokens.push_back("<eof>");
  else
    tokens.push_back(std::string(t->text) + "@" + std::to_string(t->line) + ":" + std::to_string(t->column) + "/" + cls);
  return code;
}

// Gets its calls through the SQL binding in place of the core's comment store, and returns 0
// because no construct is made.
uint32_t comment_stub(const char *type, const char *text, int16_t, KP_OLIST *, KP_OLIST *, int32_t line, int16_t column,
                      int32_t start, int32_t end, int32_t) {
  comments.push_back(std::string(type) + " " + text + "@" + std::to_string(line) + ":" + std::to_string(column) + " " +
                     std::to_string(start) + "-" + std::to_string(end));
  return 0;
}

// With storing off, the lexer writes no line records and pushes no line starts, so these parses
// need no database. Comments still arrive, since their store depends on syntax_only.
int16_t not_storing() { return 0; }

const SqlBinding kBinding = [] {
  SqlBinding b;
  b.store_comment = comment_stub;
  b.storing = not_storing;
  return b;
}();

class SqlLexer : public LoaderLexerTest {
 protected:
  SqlLexer() : LoaderLexerTest(&kBinding, sqllx_reset) {}
  void SetUp() override {
    LoaderLexerTest::SetUp();
    tokens.clear();
    comments.clear();
  }
  // Parses text with the lexer in the given layout; the parse result; output in *out.
  int parse(const std::string &text, bool free_form, std::string *out = nullptr, bool cut = true) {
    if (!open_source("src.sql", text, "sqltest", lex, action)) return -9;
    sqllx_free_form = free_form ? 1 : 0;
    // The cut applies to free form only, so the cut argument has no effect on a reference-format
    // source.
    sqllx_cut72 = free_form && cut ? 1 : 0;
    testing::internal::CaptureStdout();
    sqllx_init();
    int r = kp_parse(&loader_parser);
    std::string o = testing::internal::GetCapturedStdout();
    if (out) *out = o;
    return r;
  }
};

std::string crlf(const std::string &s) {
  std::string r;
  for (char c : s) {
    if (c == '\n') r += '\r';
    r += c;
  }
  return r;
}

struct LexCase {
  const char *name;
  bool free_form;
  std::string source;
  std::vector<std::string> tokens;
  std::vector<std::string> comments;
};

// Pads or cuts to 72 columns, then adds eight characters that the lexer must skip. With a
// six-character sequence number, each card takes 81 bytes with its LF, so column 7 of the third
// card is position 2 * 81 + 7 = 169, the comment start expected below.
std::string card(const std::string &seq, const std::string &text) {
  std::string line = seq + text;
  line.resize(72, ' ');
  return line + "IDENTZZZ\n";
}

TEST_F(SqlLexer, CaseTableWithCrLfAndLf) {
  const std::vector<LexCase> cases = {
      {"free form create table with comment", true, "CREATE TABLE U.T1 (A CHAR(10), B-X DEC(5,2)); -- note\n",
       {"CREATE@1:1/k", "TABLE@1:8/k", "U@1:14/i", ".@1:15/c", "T1@1:16/i", "(@1:19/c", "A@1:20/i", "CHAR@1:22/k",
        "(@1:26/c", "10@1:27/n", ")@1:29/c", ",@1:30/c", "B-X@1:32/i", "DEC@1:36/k", "(@1:39/c", "5@1:40/n",
        ",@1:41/c", "2@1:42/n", ")@1:43/c", ")@1:44/c", ";@1:45/c", "<eof>"},
       {"COMMENT - note@1:48 48-54"}},
      {"card with sequence number and identification area", false,
       card("000100", " SELECT A") + card("000200", " FROM T;") + card("000300", "*  A COMMENT") +
           card("000400", "*") + card("000500", " COMMIT;"),
       {"SELECT@1:8/k", "A@1:15/i", "FROM@2:8/k", "T@2:13/i", ";@2:14/c", "COMMIT@5:8/k", ";@5:14/c", "<eof>"},
       {"COMMENT * A COMMENT@3:7 169-181"}},
      {"doubled quote", true, "SELECT 'IT''S' FROM T;\n",
       {"SELECT@1:1/k", "'IT'S'@1:8/q", "FROM@1:16/k", "T@1:21/i", ";@1:22/c", "<eof>"}, {}},
      {"end of source in a statement", true, "SELECT A\nFROM T",
       {"SELECT@1:1/k", "A@1:8/i", "FROM@2:1/k", "T@2:6/i", "End of File@2:6/c", "<eof>"}, {}},
      {"COMMIT as keyword and as column name", true, "COMMIT;\nSELECT COMMIT FROM T;\n",
       {"COMMIT@1:1/k", ";@1:7/c", "SELECT@2:1/k", "COMMIT@2:8/i", "FROM@2:15/k", "T@2:20/i", ";@2:21/c", "<eof>"},
       {}},
      {"numbers, signs, host variables and stray characters", true, "SELECT -1.5E+3, - 2, 12AB, :WS-X % ~ FROM T;\n",
       {"SELECT@1:1/k", "-1.5E+3@1:8/n", ",@1:15/c", "-@1:17/c", "2@1:19/n", ",@1:20/c", "12AB@1:22/i", ",@1:26/c",
        ":WS-X@1:28/i", "FROM@1:38/k", "T@1:43/i", ";@1:44/c", "<eof>"},
       {}},
      {"continuation line", false, card("000100", " SELECT AB") + card("000200", "-    CD;"),
       {"SELECT@1:8/k", "AB@1:15/i", "CD@2:12/i", ";@2:14/c", "<eof>"}, {}},
  };
  for (const LexCase &c : cases) {
    for (bool cr : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cr ? " (CR LF)" : " (LF)"));
      // One test runs many parses, so the fixture is taken down and set up by hand to give each
      // source and each line-end style a fresh lexer.
      TearDown();
      SetUp();
      std::string out;
      EXPECT_EQ(parse(cr ? crlf(c.source) : c.source, c.free_form, &out), 0) << out;
      // Tokens carry line and column but no byte position, so the same list has to hold for both
      // line-end styles.
      EXPECT_EQ(tokens, c.tokens);
      // Positions count the CR of each earlier line too.
      if (!cr) {
        EXPECT_EQ(comments, c.comments);
      }
      EXPECT_EQ(comments.size(), c.comments.size());
    }
  }
}

TEST_F(SqlLexer, ColumnCutJoinsTokensAcrossLines) {
  // With the column-72 cut, a word ending in column 72 runs into the next line's first word.
  ASSERT_EQ(parse(std::string(70, ' ') + "AB\nCD EF;\n", true), 0);
  EXPECT_EQ(tokens, (std::vector<std::string>{"ABCD@1:71/i", "EF@2:4/i", ";@2:6/c", "<eof>"}));
}

TEST_F(SqlLexer, LongWordsAndLiteralsAreCutWithAMessage) {
  std::string word(1500, 'W');
  std::string lit = "'" + std::string(1500, 'L') + "'";
  std::string out;
  // The cut is off, or the text after column 72 would be skipped. The word takes columns 8 to
  // 1507, which puts the literal at column 1509.
  ASSERT_EQ(parse("SELECT " + word + " " + lit + ";\n", true, &out, false), 0);
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[1], std::string(1023, 'W') + "@1:8/i");
  // Opening quote, 1021 letters and the quote that replaces the last character kept make 1023.
  EXPECT_EQ(tokens[2], "'" + std::string(1021, 'L') + "'@1:1509/q");
  EXPECT_NE(out.find("A word or number at line 1 is longer than 1023"), std::string::npos) << out;
  EXPECT_NE(out.find("A literal at line 1 is longer than 1023"), std::string::npos) << out;
}

TEST_F(SqlLexer, UnclosedLiteralIsReportedWithItsLine) {
  std::string out;
  // The parse result is not checked; what counts is the message and that the open literal still
  // arrives as a token.
  parse("SELECT A\n  'OPEN TEXT", true, &out);
  EXPECT_NE(out.find("begun at line 2"), std::string::npos) << out;
  ASSERT_GE(tokens.size(), 3u);
  EXPECT_EQ(tokens[2], "'OPEN TEXT@2:3/q");
}

TEST_F(SqlLexer, ScanBeforeInitialisationAndAfterAFatalMessage) {
  std::string out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(sqllx_next_token(), -4);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("174"), std::string::npos) << out;
  // The lexer is still not initialised here, so -3 also shows that the severity is tested before
  // the token buffer.
  kp_maxsev = 10;
  EXPECT_EQ(sqllx_next_token(), -3);
}

TEST(SqlHistory, PushPopAndMap) {
  sqllx_reset();
  // Flag 0 clears the history, so the three pushes below are its only entries.
  sqllx_history_pop(0);
  for (int32_t p : {1, 40, 90}) sqllx_history_push(p);
  EXPECT_EQ(sqllx_history_map(95), 90);
  EXPECT_EQ(sqllx_history_map(60), 40);
  EXPECT_EQ(sqllx_history_map(0), 1);  // none is at or below: the position plus one
  EXPECT_EQ(sqllx_history_pop(1), 40);
  EXPECT_EQ(sqllx_history_pop(1), 1);
  EXPECT_EQ(sqllx_history_pop(1), 0);  // the last entry stays
  EXPECT_EQ(sqllx_history_count(), 1);
  // These pushes add 2 to 601 on top of the 1 that stayed. Only the newest 512 remain, 90 to 601,
  // so 100 is found and 5 has no entry at or below it.
  for (int i = 0; i < 600; ++i) sqllx_history_push(i + 2);
  EXPECT_EQ(sqllx_history_count(), SQLLX_HISTORY_SIZE);
  EXPECT_EQ(sqllx_history_map(100), 100);
  EXPECT_EQ(sqllx_history_map(5), 6);  // the oldest entries fell off
  sqllx_reset();
}

}  // namespace
