// The COBOL lexer on a probe grammar that can shift every token: each snippet, with CR LF and
// with LF line ends, gives the expected (class or code, text, line, column) sequence.
#include "cob232lx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cobact.h"
#include "cobprobe_stamp.h"
#include "repository/loader.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"

namespace {

// One token as the grammar received it. Equality covers all four fields, so a right token at a
// wrong column still fails a case. For a keyword, kind is its text in upper case.
struct Tok {
  std::string kind;  // class name, keyword text, the character, or "EOF"
  std::string text;
  long line;
  int column;
  bool operator==(const Tok &o) const {
    return kind == o.kind && text == o.text && line == o.line && column == o.column;
  }
};

// The test framework prints mismatching tokens through this operator, found by argument-dependent
// lookup because it shares the namespace of Tok. Without it a failure would show raw bytes.
std::ostream &operator<<(std::ostream &os, const Tok &t) {
  return os << "{" << t.kind << " '" << t.text << "' " << t.line << ":" << t.column << "}";
}

// Points at the vector local to the running lex() call and is null outside it. recording_lexer
// uses it unchecked, so that callback may run only while lex() is parsing.
std::vector<Tok> *recorded = nullptr;

// The order of the tests matters: terminal classes first, then codes below 256 as characters, and
// what is left is a keyword. The class codes are valid only after cob232lx_bind_terminals. The
// argument in DFHRESP(NORMAL) shows the character branch: its code is '*', so kind is "*" while
// text stays NORMAL.
std::string kind_of(int16_t code, const char *text) {
  if (code == -1) return "EOF";
  for (int i = 0; i < CLS_COUNT; ++i)
    if (code == cob232lx_class_code[i]) return cob232lx_class_names[i];
  if (code < 256) return std::string(1, static_cast<char>(code));
  std::string k = text;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and plain char may be signed.
  for (char &c : k) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return k;
}

// Stands between the parser and the lexer: it passes the code on unchanged and copies the token
// found in lval. The copies are strings of their own, so they outlive cob232lx_release. The end of
// input is recorded too, which makes it the last entry of a completed run.
int16_t recording_lexer() {
  int16_t code = cob232lx_next_token();
  const KP_SYMBOL *t = loader_parser->lval;
  recorded->push_back({kind_of(code, t->text), t->text, static_cast<long>(t->line), t->column});
  return code;
}

// On rule -1 a cell that is still zero receives the stamp of the probe grammar, and a cell already
// filled is left alone. Other rules do nothing, so a parse leaves only the recorded tokens and the
// printed messages.
int16_t probe_action(void *cell, int16_t rule) {
  if (rule == -1 && cell && !*static_cast<uint32_t *>(cell)) *static_cast<uint32_t *>(cell) = cobprobe_grammar::stamp;
  return 0;
}

// Gives each test its own directory and message table. lex() builds and takes down the stream, the
// parser and the token records on each call, so one test can lex many snippets in a row.
class Lexer : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/coblxXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Allocated with kp_strdup because TearDown releases it with kp_freemem; a plain literal here
    // would be freed by an allocator that never owned it.
    kp_pdfdir = kp_strdup(TEV_BIN_DIR "/");
    ASSERT_EQ(kp_msgload(TEV_BIN_DIR "/loader.msg"), 1);
    syntax_only = 1;
  }
  void TearDown() override {
    kp_msgunload("loader.msg");
    kp_freemem(kp_pdfdir);
    kp_pdfdir = nullptr;
    syntax_only = 0;
    std::system(("rm -rf " + dir_).c_str());
  }

  // Lexes the lines joined by the line end; messages printed go to *out.
  std::vector<Tok> lex(const std::vector<std::string> &lines, const char *eol, uint32_t mode = 0,
                       std::string *out = nullptr) {
    std::string path = dir_ + "/src.cbl";
    // Binary mode keeps the line ends exactly as passed, and opening for write drops the snippet
    // of the previous call, which used the same path.
    FILE *f = fopen(path.c_str(), "wb");
    // The last line gets a line end as well, so the end of input falls on the line after it.
    for (const auto &l : lines) fprintf(f, "%s%s", l.c_str(), eol);
    fclose(f);
    std::vector<Tok> toks;
    recorded = &toks;
    // Cleared on each call, so a severity left by an earlier snippet does not carry over into this
    // run.
    kp_maxsev = 0;
    testing::internal::CaptureStdout();
    loader_input = kp_open(nullptr, path.c_str(), 0);
    loader_parser = kp_pushparser(nullptr, "cobprobe", recording_lexer, probe_action);
    if (loader_input && loader_parser) {
      cob232lx_file_start();
      cob232lx_bind_terminals(loader_parser);
      // Set after cob232lx_file_start, which clears the mode flags; assigned earlier, the
      // requested mode would be lost.
      cob232lx_mode = mode;
      kp_parse(&loader_parser);
    }
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    while (loader_parser) loader_parser = kp_popparser(loader_parser);
    while (loader_input) loader_input = kp_close(loader_input);
    // Comes after the parsers are popped, because their value stacks may still name the records
    // freed here.
    cob232lx_release();
    recorded = nullptr;
    return toks;
  }

  std::string dir_;
};

// A line of Area B text: eleven blanks, the text from column 12.
std::string b(const std::string &text) { return std::string(11, ' ') + text; }
// Area A text from column 8.
std::string a(const std::string &text) { return std::string(7, ' ') + text; }
// Fills with blanks up to width, but also cuts a longer string. pad(b("X"), 72) is 11 blanks, the
// X and 60 more blanks, so text appended next starts in column 73, the identification area.
std::string pad(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

// Twelve lines of 80 columns, then a 40-character word from column 20: with either line end
// the word crosses the stream's 1024-byte buffer.
std::vector<std::string> across_buffer() {
  // With LF the twelve lines take 12 * 81 = 972 bytes and the word covers offsets 991 to 1030;
  // with CR LF they take 984 and it covers 1003 to 1042. Offset 1024 lies inside the word both
  // times. Changing a line length can move the word off the boundary, and the case would then pass
  // without testing it.
  std::vector<std::string> lines(12, pad(b("X"), 72) + "SEQ00001");
  lines.push_back(std::string(19, ' ') + "ABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789-AB");
  lines.push_back(b("Y."));
  return lines;
}

// One snippet with the tokens it must give. The mode is 0 unless a case sets flags, as the picture
// strings do.
struct Case {
  const char *what;
  std::vector<std::string> lines;
  std::vector<Tok> tokens;  // before the two periods and the end of input
  uint32_t mode = 0;
};

std::vector<Tok> across_buffer_tokens() {
  std::vector<Tok> toks;
  for (long line = 1; line <= 12; ++line) toks.push_back({"ident", "X", line, 12});
  toks.push_back({"ident", "ABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789-AB", 13, 20});
  toks.push_back({"ident", "Y", 14, 12});
  toks.push_back({".", ".", 14, 13});
  return toks;
}

// A continued token is expected at the line and column of its first part, while the tokens after
// it take their positions from the continuation line. A repaired period has the position of the
// Area-A name that caused it: after "MOVE A", both the period and PARA stand at 2:8.
std::vector<Case> cases() {
  // The quote stands in column 17 and ABC ends in column 20. The blanks up to column 72 belong to
  // an open literal, so the expected text holds 72 - 20 = 52 of them before DEF.
  std::string lit1 = pad(b("MOVE \"ABC"), 72);
  // ABCD fills columns 69 to 72, so the word runs up to the margin and EFG on the continuation
  // line joins it without a blank: ABCDEFG at 1:69.
  std::string word1 = pad(b("MOVE"), 68) + "ABCD";
  return {
      {"sequence and identification areas",
       {"000100 MOVE A TO B." + std::string(53, ' ') + "IDENT001"},
       {{"MOVE", "MOVE", 1, 8}, {"ident", "A", 1, 13}, {"TO", "TO", 1, 15}, {"ident", "B", 1, 18}, {".", ".", 1, 19}}},
      {"Area A and Area B",
       {b("MOVE 1 TO X."), a("PARA-1."), b("05 Y")},
       {{"MOVE", "MOVE", 1, 12}, {"number", "1", 1, 17}, {"TO", "TO", 1, 19}, {"ident", "X", 1, 22}, {".", ".", 1, 23},
        {"a_ident", "PARA-1", 2, 8}, {".", ".", 2, 14}, {"number", "05", 3, 12}, {"ident", "Y", 3, 15}}},
      {"a period directly followed by a word ends the sentence",
       {b("MOVE A TO B.PERFORM P2.")},
       {{"MOVE", "MOVE", 1, 12}, {"ident", "A", 1, 17}, {"TO", "TO", 1, 19}, {"ident", "B", 1, 22}, {".", ".", 1, 23},
        {"ident", "PERFORM", 1, 24}, {"ident", "P2", 1, 32}, {".", ".", 1, 34}}},
      {"period repair before an Area-A name",
       {b("MOVE A"), a("PARA.")},
       {{"MOVE", "MOVE", 1, 12}, {"ident", "A", 1, 17}, {".", ".", 2, 8}, {"a_ident", "PARA", 2, 8}, {".", ".", 2, 12}}},
      {"comment, page, form-feed and debugging lines",
       {"      * a comment", "      /page", "      \fform", "      D  MOVE", "       * also", b("X.")},
       {{"ident", "X", 6, 12}, {".", ".", 6, 13}}},
      {"continued literal",
       {lit1, "      -    \"DEF\"."},
       {{"MOVE", "MOVE", 1, 12}, {"quotationString", "\"ABC" + std::string(52, ' ') + "DEF\"", 1, 17}, {".", ".", 2, 17}}},
      {"continued number",
       {pad(b("MOVE     4"), 72), "      -             5 TO X."},
       {{"MOVE", "MOVE", 1, 12}, {"number", "45", 1, 21}, {"TO", "TO", 2, 23}, {"ident", "X", 2, 26},
        {".", ".", 2, 27}}},
      {"continued word",
       {word1, "      -    EFG."},
       {{"MOVE", "MOVE", 1, 12}, {"ident", "ABCDEFG", 1, 69}, {".", ".", 2, 15}}},
      {"hexadecimal and doubled quotes",
       {b("X'4F' \"A\"\"B\" 'C''D' `E`.")},
       {{"quotationString", "X'4F'", 1, 12}, {"quotationString", "\"A\"\"B\"", 1, 18},
        {"quotationString", "'C''D'", 1, 25}, {"quotationString", "`E`", 1, 32}, {".", ".", 1, 35}}},
      {"numbers with sign, decimal point and comma",
       {b("+12 -3.5 .25 1,100 7. 1, 2 - X")},
       {{"number", "+12", 1, 12}, {"number", "-3.5", 1, 16}, {"number", ".25", 1, 21}, {"number", "1,100", 1, 25},
        {"number", "7", 1, 31}, {".", ".", 1, 32}, {"number", "1", 1, 34}, {"number", "2", 1, 37},
        {"-", "-", 1, 39}, {"ident", "X", 1, 41}}},
      {"picture strings",
       {b("9(5)V99 X( 10 ) ZZ,ZZ9.99.")},
       {{"ident", "9(5)V99", 1, 12}, {"ident", "X(10)", 1, 20}, {"ident", "ZZ,ZZ9.99.", 1, 28}},
       LXM_PICTURE | LXM_COMMAS},
      {"relational symbols and ==",
       {b("A >= B <= C == D = = E > F < G")},
       {{"ident", "A", 1, 12}, {"greaterThanSymbol", ">=", 1, 14}, {"ident", "B", 1, 17},
        {"lessThanSymbol", "<=", 1, 19}, {"ident", "C", 1, 22}, {"doubleEqualSymbol", "==", 1, 24},
        {"ident", "D", 1, 27}, {"=", "=", 1, 29}, {"=", "=", 1, 31}, {"ident", "E", 1, 33}, {">", ">", 1, 35},
        {"ident", "F", 1, 37}, {"<", "<", 1, 39}, {"ident", "G", 1, 41}}},
      {"TABs",
       {"\tMOVE A\tTO B."},
       {{"MOVE", "MOVE", 1, 8}, {"ident", "A", 1, 13}, {"TO", "TO", 1, 20}, {"ident", "B", 1, 23}, {".", ".", 1, 24}}},
      {"DFHRESP argument",
       {b("IF R = DFHRESP(NORMAL)")},
       {{"IF", "IF", 1, 12}, {"ident", "R", 1, 15}, {"=", "=", 1, 17}, {"ident", "DFHRESP", 1, 19},
        {"(", "(", 1, 26}, {"*", "NORMAL", 1, 27}, {")", ")", 1, 33}}},
      {"EJECT and SKIP1 are no tokens",
       {b("EJECT"), a("SKIP1"), b("X.")},
       {{"ident", "X", 3, 12}, {".", ".", 3, 13}}},
      // Words reach the parser in upper case: "end" is the keyword END, not a_end.
      {"END in Area A",
       {a("END"), b("END"), a("end")},
       {{"a_end", "END", 1, 8}, {"END", "END", 2, 12}, {"END", "END", 3, 8}}},
      {"words in lower case",
       {b("move ws-a to Ws-B 'lit'.")},
       {{"MOVE", "MOVE", 1, 12}, {"ident", "WS-A", 1, 17}, {"TO", "TO", 1, 22}, {"ident", "WS-B", 1, 25},
        {"quotationString", "'lit'", 1, 30}, {".", ".", 1, 35}}},
      // Both include statements are read by the COPY grammar (their members are missing): only
      // the period before each reaches the grammar.
      {"-INC in column 1 and in column 7",
       {b("X."), "-INC MEMBER1", "      -INC MEMBER2"},
       {{"ident", "X", 1, 12}, {".", ".", 1, 13}, {".", ".", 2, 1}, {".", ".", 3, 7}}},
      {"byte 255 between tokens",
       {b("A \xff B.")},
       {{"ident", "A", 1, 12}, {"ident", "B", 1, 16}, {".", ".", 1, 17}}},
      {"a line beyond column 255",
       {pad(b("A"), 300) + "Z", b("B.")},
       {{"ident", "A", 1, 12}, {"ident", "B", 2, 12}, {".", ".", 2, 13}}},
      {"a word and a number that reach column 72 end there",
       {pad(b("MOVE"), 68) + "ABCD" + "EFGH1234", pad(b("MOVE"), 69) + "123" + "45678", b("X.")},
       {{"MOVE", "MOVE", 1, 12}, {"ident", "ABCD", 1, 69}, {"MOVE", "MOVE", 2, 12}, {"number", "123", 2, 70},
        {"ident", "X", 3, 12}, {".", ".", 3, 13}}},
      {"a word across the end of the stream's buffer", across_buffer(), across_buffer_tokens()},
      {"characters pushed back after long runs", {b("MOVE ABCDEFGHIJKL(1) 123456789)X.")},
       {{"MOVE", "MOVE", 1, 12}, {"ident", "ABCDEFGHIJKL", 1, 17}, {"(", "(", 1, 29}, {"number", "1", 1, 30},
        {")", ")", 1, 31}, {"number", "123456789", 1, 33}, {")", ")", 1, 42}, {"ident", "X", 1, 43},
        {".", ".", 1, 44}}},
      {"blanks and commas after words", {b("MOVE A ,, B   ,C.")},
       {{"MOVE", "MOVE", 1, 12}, {"ident", "A", 1, 17}, {"ident", "B", 1, 22}, {"ident", "C", 1, 27}, {".", ".", 1, 28}}},
      {"a literal the line ends", {b("MOVE \"AB"), b("X.")},
       {{"MOVE", "MOVE", 1, 12}, {"quotationString", "\"AB", 1, 17}, {"ident", "X", 2, 12}, {".", ".", 2, 13}}},
  };
}

TEST_F(Lexer, CaseTable) {
  // The expected positions are the same for both line ends, so a CR may neither count as a column
  // nor give a token.
  for (const char *eol : {"\r\n", "\n"}) {
    for (const Case &c : cases()) {
      std::vector<Tok> want = c.tokens;
      long last = static_cast<long>(c.lines.size()) + 1;
      // At the end the grammar takes two more periods, then the end of input on the line after.
      std::vector<Tok> got = lex(c.lines, eol, c.mode);
      // Guards the calls of back() and pop_back() below: two periods and the end of input are the
      // least a run can give.
      ASSERT_GE(got.size(), 3u) << c.what;
      EXPECT_EQ(got.back().kind, "EOF") << c.what;
      EXPECT_EQ(got.back().line, last) << c.what;
      got.pop_back();
      // Only the kind of the two closing periods is checked, not their position. For "X." the run
      // gives X, three periods and the end; one period is left to compare with the table.
      for (int i = 0; i < 2; ++i) {
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().kind, ".") << c.what;
        got.pop_back();
      }
      EXPECT_EQ(got, want) << c.what << (eol[0] == '\r' ? " (CR LF)" : " (LF)");
    }
  }
}

TEST_F(Lexer, LongTokenIsCutWithOneMessagePerCharacter) {
  // A literal of 1,100 characters continued over many lines.
  std::string body(1098, 'X');
  std::vector<std::string> lines;
  // Eleven blanks, the quote and 60 characters fill the line exactly to column 72. A shorter part
  // would add blanks to the literal and upset the count of 1,100.
  lines.push_back(b("\"" + body.substr(0, 60)));
  for (size_t at = 60; at < body.size(); at += 60) {
    std::string part = body.substr(at, 60);
    // The parts start at 60, 120 and so on up to 1080. Only the last, with 18 characters,
    // satisfies 1080 + 60 >= 1098 and gets the closing quote and the period.
    bool last = at + 60 >= body.size();
    lines.push_back("      -    \"" + part + (last ? "\"." : ""));
  }
  std::string out;
  std::vector<Tok> got = lex(lines, "\n", 0, &out);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].kind, "quotationString");
  // The 1,098 letters and two quotes make 1,100 characters, of which the token keeps 1,023.
  EXPECT_EQ(got[0].text.size(), 1023u);
  size_t count = 0;
  for (size_t p = out.find("608:"); p != std::string::npos; p = out.find("608:", p + 1)) ++count;
  // One message for each character that did not fit: 1100 - 1023 = 77.
  EXPECT_EQ(count, 1100u - 1023u);
}

TEST_F(Lexer, UnexpectedCharacterIsReported) {
  std::string out;
  // The blank after \xff also ends the escape; a B directly behind it would be taken as another
  // hexadecimal digit.
  lex({b("A \xff B.")}, "\n", 0, &out);
  EXPECT_NE(out.find("603:"), std::string::npos) << out;
  // In skip mode nothing is reported.
  lex({b("A \xff B.")}, "\n", LXM_SKIP | LXM_NOQUOTES, &out);
  EXPECT_EQ(out.find("603:"), std::string::npos) << out;
}

// MOVE comes back as an identifier and not a keyword, and 12 as an identifier and not a number.
// The quotes give no tokens but still take up columns, which puts A in column 18 and B in column
// 22.
TEST_F(Lexer, SkipModeMakesWordsIdentifiersAndIgnoresQuotes) {
  std::vector<Tok> got = lex({b("MOVE \"A\" 'B 12"), a("X1")}, "\n", LXM_SKIP | LXM_NOQUOTES);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], (Tok{"ident", "MOVE", 1, 12}));
  EXPECT_EQ(got[1], (Tok{"ident", "A", 1, 18}));
  EXPECT_EQ(got[2], (Tok{"ident", "B", 1, 22}));
  EXPECT_EQ(got[3], (Tok{"ident", "12", 1, 24}));
}

// A replaced text of a lexer token and a zone text given to one both end with the source's
// records: nothing is freed that the allocator does not own, and the zone text is freed.
TEST(LexerTokens, ReplacedTextsAreReleasedWithTheRecords) {
  KP_PIB *parser = kp_newparser();
  loader_parser = parser;
  // Taken before the tokens are made, so bad frees counted by earlier tests do not affect the
  // comparison.
  const KpMemStats before = kp_memcounters();
  KP_SYMBOL *lexed = cob232lx_make_token(300, "WORD", 1, 12);
  KP_SYMBOL *other = cob232lx_make_token(301, "OTHER", 1, 20);
  EXPECT_STREQ(cob232lx_settext(lexed, "WORD OF RECORD"), "WORD OF RECORD");
  EXPECT_STREQ(lexed->text, "WORD OF RECORD");
  other->text = kp_strdup("ZONE");  // a text some user gave it
  EXPECT_STREQ(cob232lx_settext(other, "ZONE AGAIN"), "ZONE AGAIN");
  // Counted after both replacements, so the difference is what the release alone gives back: one
  // small-zone object, the text held by other. The text of lexed must not show up in this count.
  const uint32_t zone_objects = kp_memcounters().zone[KP_ZONE_SMALL].objects;
  cob232lx_release();
  EXPECT_EQ(kp_memcounters().bad_frees, before.bad_frees);
  EXPECT_EQ(kp_memcounters().zone[KP_ZONE_SMALL].objects, zone_objects - 1);
  // The global is cleared before the parser is freed, so it never points at freed memory.
  loader_parser = nullptr;
  kp_freeparser(parser);
}

struct LevelCase {
  const char *text;
  int16_t level;
};

// The table sits on the edges of the accepted ranges: 1 and 49 pass while 0 and 50 do not, and 66,
// 77 and 88 pass as single values. A leading zero is allowed, but three digits, a letter or an
// empty text are refused.
TEST(LevelNumber, OneAndTwoDigitLevels) {
  const LevelCase table[] = {{"1", 1},  {"01", 1}, {"5", 1},  {"49", 1}, {"50", 0},  {"66", 1}, {"77", 1},
                             {"88", 1}, {"0", 0},  {"00", 0}, {"100", 0}, {"A1", 0}, {"", 0}};
  // Captured only to keep messages about refused levels out of the test output; the text is thrown
  // away.
  testing::internal::CaptureStdout();
  for (const LevelCase &c : table) {
    KP_SYMBOL t{};
    // The cast drops const from a string literal, so the check may read this text but must not
    // write to it.
    t.text = const_cast<char *>(c.text);
    EXPECT_EQ(cobolst1_check_level(&t), c.level) << c.text;
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
