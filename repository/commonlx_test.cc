// Lexer and parser support: statement text buffer, capture, line reading, unquoting, callbacks.
#include "commonlx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "loader.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kptrace.h"

namespace {

// Reads positions 1 to end - 1; position 0 holds the blank of the reset and is no text. When the
// buffer is full, end is 1000 and the result would also take in the terminator at 999, so the
// full-buffer tests look at single positions instead.
std::string held() { return std::string(commonlx_text + 1, commonlx_text + commonlx_text_end); }

// Goes through unsigned char so that a byte such as 0xA0 arrives as 160 and not as a negative int.
void add(const std::string &s) {
  for (unsigned char c : s) commonlx_text_add(c);
}

// The functions under test keep their state in globals, so each test starts from commonlx_reset
// and an emptied statement buffer, with a parser of its own and messages going to a temporary log
// that logged() can read back.
class CommonLx : public ::testing::Test {
 protected:
  std::string dir;
  KP_PIB *parser = nullptr;
  FILE *log = nullptr;

  void SetUp() override {
    char tmpl[] = "/tmp/commonlx.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    commonlx_reset();
    // Puts the blank at position 0 and sets end to 1. White space at the start of a statement then
    // follows a blank and folds away.
    commonlx_text_mark(COMMONLX_TEXT_RESET);
    parser = kp_newparser();
    log = tmpfile();
    kp_logfp = log;
    kp_maxsev = 0;
  }

  void TearDown() override {
    kp_freeparser(parser);
    // Cleared before the stream is closed, so that nothing in the rest of the teardown can write
    // to a closed log.
    kp_logfp = nullptr;
    fclose(log);
    commonlx_reset();
    // A test may have closed its input while loader_input still points to it; both globals are
    // cleared so that no pointer carries over into the next test.
    loader_parser = nullptr;
    loader_input = nullptr;
    kp_clrerrfn();
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // A token of -1 means that the parser holds no look-ahead; 59 merely stands for a token that has
  // been read. The take, restart and capture functions choose their cut position by this.
  void lookahead(bool on) { parser->token = on ? 59 : -1; }

  // Reads from the beginning and stops at the end of the log, so later messages are appended and a
  // second call returns the old text as well. Tests can therefore compare sizes before and after a
  // call.
  std::string logged() {
    fflush(log);
    rewind(log);
    std::string s;
    for (int c; (c = fgetc(log)) != EOF;) s += char(c);
    return s;
  }

  // Binary mode keeps CR, LF and NUL bytes exactly as the test gives them.
  std::string file(const std::string &name, const std::string &text) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// ---- statement text buffer ----

TEST_F(CommonLx, FoldsWhiteSpaceAfterReset) {
  // The two leading blanks fold into the blank at position 0, the tab becomes a blank, and the run
  // of two line ends and a blank becomes one. The last line end stays as a trailing blank.
  add("  MOVE  A\tTO\n\n B\n");
  EXPECT_EQ(held(), "MOVE A TO B ");
  commonlx_text_mark(COMMONLX_TEXT_RESET);
  add(" AB  CD\n");
  EXPECT_EQ(held(), "AB CD ");
  commonlx_text_raw = 1;
  add("'x   y'");
  EXPECT_EQ(held(), "AB CD 'x   y'");
  add("\xA0\xA0");  // bytes above 0x7F are no white space
  EXPECT_EQ(held(), "AB CD 'x   y'\xA0\xA0");
}

TEST_F(CommonLx, FullBufferKeepsTheNewestCharacterLast) {
  // Fills positions 1 to 997, with i equal to the position. The next character takes position 998,
  // and end jumps from 998 to 1000 instead of counting to 999.
  for (int i = 1; i < 998; i++) ASSERT_EQ(commonlx_text_add('a' + i % 26), 0) << i;
  EXPECT_EQ(commonlx_text_end, 998);
  EXPECT_EQ(commonlx_text_add('X'), 1);
  EXPECT_EQ(commonlx_text_end, COMMONLX_TEXT_FULL);
  EXPECT_EQ(commonlx_text[998], 'X');
  EXPECT_EQ(commonlx_text[999], 0);
  EXPECT_EQ(commonlx_text_add('Y'), 1);
  EXPECT_EQ(commonlx_text[998], 'Y');
  EXPECT_EQ(commonlx_text[997], 'a' + 997 % 26);
  // Taking a character off a full buffer brings end from 1000 back to 998, so that Z lands in the
  // last text position again.
  commonlx_text_unget();
  EXPECT_EQ(commonlx_text_end, 998);
  EXPECT_EQ(commonlx_text_add('Z'), 1);
  EXPECT_EQ(commonlx_text[998], 'Z');
}

TEST_F(CommonLx, UngetTakesTheLastCharacterOff) {
  add("AB");
  commonlx_text_unget();
  EXPECT_EQ(held(), "A");
  commonlx_text_unget();
  // The third call finds no text left: end stays at 1, and the blank at position 0 is kept.
  commonlx_text_unget();
  EXPECT_EQ(commonlx_text_end, 1);
}

TEST_F(CommonLx, MarkCommands) {
  add("ONE TWO");
  EXPECT_EQ(commonlx_text_mark(COMMONLX_TEXT_SAVE), 1);
  EXPECT_EQ(commonlx_text_mark(COMMONLX_TEXT_MARK), 1);
  EXPECT_EQ(commonlx_text_start, 7);  // the 'O' of TWO
  add(" THREE");
  // THREE and its blank stand at 8 to 13. Dropping sets end back to the mark at 7, which takes off
  // the O at the mark too.
  EXPECT_EQ(commonlx_text_mark(COMMONLX_TEXT_DROP), 1);
  EXPECT_EQ(held(), "ONE TW");
  add("O!");
  // Restoring brings back the two positions, not the characters. The O had to be written to
  // position 7 again; the ! at position 8 falls outside once end is back at 8.
  EXPECT_EQ(commonlx_text_mark(COMMONLX_TEXT_RESTORE), 1);
  EXPECT_EQ(held(), "ONE TWO");
  EXPECT_EQ(commonlx_text_start, 1);
  EXPECT_EQ(commonlx_text_mark(COMMONLX_TEXT_RESET), 1);
  EXPECT_EQ(commonlx_text_end, 1);
  EXPECT_EQ(commonlx_text[0], ' ');
  EXPECT_EQ(kp_maxsev, 0);
  // 1405 is a capture command; here it is refused with 0 and message 150 at severity 5.
  EXPECT_EQ(commonlx_text_mark(1405), 0);
  EXPECT_EQ(kp_maxsev, 5);
  EXPECT_NE(logged().find("150"), std::string::npos);
}

TEST_F(CommonLx, MarkOnAFullBuffer) {
  // When full, the mark must be 998, the newest character; end - 1 would give 999, the terminator.
  for (int i = 0; i < 1000; i++) commonlx_text_add('x');
  commonlx_text_mark(COMMONLX_TEXT_MARK);
  EXPECT_EQ(commonlx_text_start, 998);
}

TEST_F(CommonLx, TakeWithLookaheadLeavesTheNextStatement) {
  add("MOVE A TO B NEXT");
  // Position 10 is the blank before B. The take hands out 1 to 9, moves the rest to the front and
  // sets the mark back to 1.
  commonlx_text_start = 10;  // "B NEXT" already belongs to what follows
  lookahead(true);
  char dest[100];
  EXPECT_EQ(commonlx_text_take(parser, dest, sizeof dest), dest);
  EXPECT_STREQ(dest, "MOVE A TO");  // positions 1-9
  EXPECT_EQ(held(), " B NEXT");
  EXPECT_EQ(commonlx_text_start, 1);
}

TEST_F(CommonLx, TakeFromAFullBufferStopsAtTheStartMark) {
  // Positions 1 to 997 keep the first 997 characters, and 998 is overwritten until it holds number
  // 1199, counted from 0. A full buffer is cut at the start mark even without a look-ahead: 499
  // characters go out and the 499 at 500 to 998 stay.
  for (int i = 0; i < 1200; i++) commonlx_text_add('a' + i % 26);
  ASSERT_EQ(commonlx_text_end, COMMONLX_TEXT_FULL);
  commonlx_text_start = 500;
  lookahead(false);
  char dest[1000];
  commonlx_text_take(parser, dest, sizeof dest);
  EXPECT_EQ(strlen(dest), 499u);
  EXPECT_EQ(commonlx_text_end, 500);  // positions 500-998 moved to the front
  EXPECT_EQ(commonlx_text[1], 'a' + 499 % 26);
  EXPECT_EQ(commonlx_text[499], 'a' + 1199 % 26);  // the newest character
}

TEST_F(CommonLx, TakeWithoutLookaheadTakesEverything) {
  add("STOP RUN ");
  lookahead(false);
  char dest[100];
  commonlx_text_take(parser, dest, sizeof dest);
  EXPECT_STREQ(dest, "STOP RUN");  // one trailing blank cut
  EXPECT_EQ(commonlx_text_end, 1);
  EXPECT_EQ(commonlx_text_start, 1);
  commonlx_text_take(parser, dest, sizeof dest);
  EXPECT_STREQ(dest, "");
}

TEST_F(CommonLx, TakeIntoASmallDestination) {
  add("ABCDEFG");
  char dest[5];
  // Four characters and the terminator fit. The whole statement still leaves the buffer: EFG is
  // gone, as the later check for XY alone shows.
  commonlx_text_take(parser, dest, sizeof dest);
  EXPECT_STREQ(dest, "ABCD");
  EXPECT_EQ(commonlx_text_take(nullptr, dest, sizeof dest), nullptr);
  EXPECT_EQ(commonlx_text_take(parser, nullptr, 5), nullptr);
  // start mark at 1 with a lookahead: empty, nothing changes
  add("XY");
  lookahead(true);
  commonlx_text_take(parser, dest, sizeof dest);
  EXPECT_STREQ(dest, "");
  EXPECT_EQ(held(), "XY");
}

TEST_F(CommonLx, RestartKeepsTheLookaheadText) {
  add("END-IF MOVE");
  // Position 8 is the M of MOVE, the look-ahead's text. Without a look-ahead the restart empties
  // the buffer whatever the mark says.
  commonlx_text_start = 8;
  lookahead(true);
  commonlx_text_restart(nullptr, parser);
  EXPECT_EQ(held(), "MOVE");
  EXPECT_EQ(commonlx_text_start, 1);
  lookahead(false);
  commonlx_text_restart(nullptr, parser);
  EXPECT_EQ(commonlx_text_end, 1);
  // a bad parser counts as holding a lookahead
  add("AB CD");
  commonlx_text_start = 4;
  commonlx_text_restart(nullptr, nullptr);
  EXPECT_EQ(held(), "CD");
}

TEST_F(CommonLx, CaptureWithinTheBuffer) {
  add("CALL ");
  lookahead(false);
  // Command -1 only asks: it returns the position where the open capture began, or -1 when none is
  // open. CALL and its blank fill 1 to 5, so the capture opens at 6.
  EXPECT_EQ(commonlx_capture_mark(parser, -1), -1);
  commonlx_capture_mark(parser, COMMONLX_CAPTURE_OPEN);
  EXPECT_EQ(commonlx_capture_mark(parser, -1), 6);
  add("A, B, ");
  commonlx_capture_mark(parser, COMMONLX_CAPTURE_CLOSE);
  EXPECT_EQ(commonlx_capture_mark(parser, -1), -1);
  char dest[50];
  EXPECT_EQ(commonlx_capture_take(dest, sizeof dest), dest);
  EXPECT_STREQ(dest, "A, B");  // trailing blank and comma cut
  // taken once: the capture end is gone
  EXPECT_EQ(commonlx_capture_take(dest, sizeof dest), nullptr);
  EXPECT_EQ(kp_maxsev, 5);
  EXPECT_NE(logged().find("151"), std::string::npos);
  EXPECT_EQ(commonlx_capture_take(nullptr, 5), nullptr);
  // No capture is left here, yet the result is an empty string and not null: an unusable size is
  // answered before the missing capture is reported.
  EXPECT_EQ(commonlx_capture_take(dest, -1), dest);
  EXPECT_STREQ(dest, "");
}

TEST_F(CommonLx, CaptureMarksAtTheStartMarkWhileALookaheadIsHeld) {
  add("X = 1 Y");
  commonlx_text_start = 7;
  lookahead(true);
  commonlx_capture_mark(parser, COMMONLX_CAPTURE_OPEN);
  EXPECT_EQ(commonlx_capture_mark(parser, -1), 7);
  add(" = 2 Z");
  // The capture runs from 7 up to, but not including, 12, which is "Y = 2". A destination of 4
  // bytes keeps the first three characters.
  commonlx_text_start = 12;
  commonlx_capture_mark(parser, COMMONLX_CAPTURE_CLOSE);
  char dest[50];
  commonlx_capture_take(dest, 4);
  EXPECT_STREQ(dest, "Y =");
}

TEST_F(CommonLx, CaptureNeverClosedFails) {
  char dest[50];
  EXPECT_EQ(commonlx_capture_take(dest, sizeof dest), nullptr);
  commonlx_capture_mark(parser, COMMONLX_CAPTURE_OPEN);
  add("ABC");
  EXPECT_EQ(commonlx_capture_take(dest, sizeof dest), nullptr);
}

TEST_F(CommonLx, CaptureSurvivesATakeThroughTheSideCopy) {
  add("x ");
  lookahead(false);
  // The take below removes "aa b" from the buffer while the capture is still open, so that part
  // has to be kept aside. Closing joins it to the "b cc" then in the buffer.
  commonlx_capture_mark(parser, COMMONLX_CAPTURE_OPEN);  // at position 3
  add("aa bb");
  commonlx_text_mark(COMMONLX_TEXT_MARK);  // the last 'b' begins the next statement
  lookahead(true);
  char dest[50];
  commonlx_text_take(parser, dest, sizeof dest);
  EXPECT_STREQ(dest, "x aa b");
  EXPECT_EQ(held(), "b");
  add(" cc");
  lookahead(false);
  commonlx_capture_mark(parser, COMMONLX_CAPTURE_CLOSE);
  commonlx_capture_take(dest, sizeof dest);
  EXPECT_STREQ(dest, "aa bb cc");
}

// ---- source text ----

struct ReadCase {
  const char *text;     // with '|' for the line end
  int limit;
  const char *line;
  int cut;
  const char *rest;     // what the next read returns
};

TEST_F(CommonLx, ReadLineOnLfAndCrLfFiles) {
  const ReadCase cases[] = {
      {"  first   line  |second|", 255, "first line", 0, "second"},
      {"x|", 255, "x", 0, ""},
      {"|next|", 255, "", 0, "next"},
      {"tail at end", 255, "tail at end", 0, ""},
      // '#' stands for a NUL byte: data inside the line, never its end.
      {"a#b  c#|d|", 255, "a b c", 0, "d"},
      {"#x\x01y|#|z", 255, "x\x01y", 0, ""},
  };
  // Each case runs with both line ends, since a CR before the LF must not show in the text, the
  // counts or the next read.
  for (const char *eol : {"\n", "\r\n"}) {
    for (const ReadCase &c : cases) {
      std::string text = c.text;
      for (size_t at; (at = text.find('|')) != std::string::npos;) text.replace(at, 1, eol);
      for (char &ch : text)
        if (ch == '#') ch = '\0';
      SCOPED_TRACE(std::string(c.text) + (eol[1] ? " crlf" : " lf"));
      KP_INPUT *in = kp_open(nullptr, file("f", text).c_str(), 0);
      ASSERT_NE(in, nullptr);
      char buf[100];
      commonlx_text_mark(COMMONLX_TEXT_RESET);
      EXPECT_STREQ(commonlx_read_line(buf, sizeof buf, in, 0, int16_t(c.limit)), c.line);
      EXPECT_EQ(commonlx_line_cut, c.cut);
      bool ended = std::string(c.text).find('|') != std::string::npos;
      // One read passes at most one line end, so the count is 1 even for cases with two, and stays
      // 0 when the input ends without one.
      EXPECT_EQ(in->line, ended ? 1 : 0);
      EXPECT_EQ(in->column, 0);
      commonlx_read_line(buf, sizeof buf, in, 0, int16_t(c.limit));
      EXPECT_STREQ(buf, c.rest);
      kp_close(in);
    }
  }
}

TEST_F(CommonLx, ReadLineStopsAtTheColumnLimit) {
  for (const char *eol : {"\n", "\r\n"}) {
    // 6 + 9 + 56 + 1 characters put the X in column 72, and the 8 of IDENT001 make 80. In the
    // second card column 73 is a blank, and that read reports no cut although DENT002 is left out
    // of the text as well.
    std::string l1 = std::string(6, ' ') + "* COMMENT" + std::string(56, ' ') + "X" + "IDENT001";
    std::string l2 = std::string(6, ' ') + "* SHORT" + std::string(60, ' ') + "DENT002";
    ASSERT_EQ(l1.size(), 80u);
    ASSERT_EQ(l2.size(), 80u);
    KP_INPUT *in = kp_open(nullptr, file("card", l1 + eol + l2 + eol + "NEXT" + eol).c_str(), 0);
    ASSERT_NE(in, nullptr);
    char buf[200];
    commonlx_text_mark(COMMONLX_TEXT_RESET);
    add("A");
    commonlx_read_line(buf, sizeof buf, in, 0, 73);
    EXPECT_EQ(held(), "A");  // a cut line adds no line end to the statement text
    // columns 1-72 are read; the X stands in column 72, the I of IDENT001 in column 73
    EXPECT_EQ(std::string(buf), "* COMMENT" + std::string(1, ' ') + "X");
    EXPECT_EQ(commonlx_line_cut, 1);
    EXPECT_EQ(in->line, 1);
    commonlx_read_line(buf, sizeof buf, in, 0, 73);
    EXPECT_STREQ(buf, "* SHORT");
    EXPECT_EQ(commonlx_line_cut, 0);
    EXPECT_EQ(held(), "A ");  // the line end went into the statement text as a blank
    EXPECT_EQ(in->line, 2);
    commonlx_read_line(buf, sizeof buf, in, 0, 73);
    EXPECT_STREQ(buf, "NEXT");
    kp_close(in);
  }
}

TEST_F(CommonLx, ReadLineRecordsTheEndOfItsText) {
  KP_INPUT *in = kp_open(nullptr, file("f", "ab cd   \nx").c_str(), 0);
  char buf[100];
  commonlx_read_line(buf, sizeof buf, in, 0, 255);
  EXPECT_EQ(commonlx_line_end, 6);  // offset 5 after the 'd', plus one
  char small[4];
  commonlx_read_line(small, sizeof small, in, 0, 255);
  EXPECT_STREQ(small, "x");
  kp_close(in);
  in = kp_open(nullptr, file("g", "abcdef\nz").c_str(), 0);
  commonlx_read_line(small, sizeof small, in, 0, 255);
  EXPECT_STREQ(small, "abc");  // length - 1 stored, the rest of the line skipped
  commonlx_read_line(small, sizeof small, in, 0, 255);
  EXPECT_STREQ(small, "z");
  kp_close(in);
  EXPECT_EQ(commonlx_read_line(nullptr, 5, nullptr, 0, 255), nullptr);
}

TEST_F(CommonLx, SkipLineEndsAtLfWithOrWithoutCr) {
  KP_INPUT *in = kp_open(nullptr, file("f", "abc\r\ndef\nghi").c_str(), 0);
  // A column other than 0 makes it visible that passing a line end resets it, while reaching the
  // end of input below leaves line and column alone.
  in->column = 3;
  EXPECT_EQ(commonlx_skip_line(in, 0), '\n');
  EXPECT_EQ(in->line, 1);
  EXPECT_EQ(in->column, 0);
  EXPECT_EQ(commonlx_skip_line(in, 0), '\n');
  EXPECT_EQ(in->line, 2);
  in->column = 2;
  EXPECT_EQ(commonlx_skip_line(in, 0), -1);
  EXPECT_EQ(in->line, 2);
  EXPECT_EQ(in->column, 2);
  kp_close(in);
}

// The first character decides which quote counts. A closing quote is taken off only when it
// matches, so 'a" keeps its ", and a lone quote gives length 0, not -1.
TEST_F(CommonLx, Unquote) {
  struct Case {
    const char *in;
    int len;
    const char *out;
  } cases[] = {
      {"'abc'", 3, "abc"}, {"\"abc", 3, "abc"}, {"\"ab\"", 2, "ab"}, {"'a\"", 2, "a\""},
      {"abc", 3, "abc"},   {"", 0, ""},         {"''", 0, ""},       {"'", 0, ""},
  };
  for (const Case &c : cases) {
    char buf[20];
    strcpy(buf, c.in);
    int16_t len = int16_t(strlen(c.in));
    EXPECT_EQ(commonlx_unquote(buf, &len), c.len) << c.in;
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(std::string(buf, len), c.out);
  }
  int16_t len = 3;
  EXPECT_EQ(commonlx_unquote(nullptr, &len), -1);
}

TEST_F(CommonLx, HasText) {
  EXPECT_EQ(commonlx_has_text(nullptr), 0);
  EXPECT_EQ(commonlx_has_text(""), 0);
  EXPECT_EQ(commonlx_has_text(" \t\r\n\v\f"), 0);
  EXPECT_EQ(commonlx_has_text("  x "), 1);
  EXPECT_EQ(commonlx_has_text("\xA0"), 1);
}

// ---- symbol lists ----

TEST_F(CommonLx, DropSyntaxKeepsOnlyTheNewestEntry) {
  // Starts once from the oldest entry and once from the middle one. Either way s[0] and s[1] are
  // freed and must not be touched again; s[2] remains the caller's to free.
  for (int which = 0; which < 2; which++) {
    KP_SYMBOL *s[3];
    for (auto &e : s) e = kp_newsym();
    kp_sappend(s[1], s[0]);
    kp_sappend(s[2], s[1]);
    kp_settext(s[0], "one");
    EXPECT_EQ(commonlx_drop_syntax(s[which]), 0);
    EXPECT_EQ(s[2]->prev, nullptr);
    EXPECT_EQ(s[2]->next, nullptr);
    EXPECT_EQ(commonlx_drop_syntax(s[2]), -1);
    kp_freesym(s[2]);
  }
  EXPECT_EQ(commonlx_drop_syntax(nullptr), -1);
}

// ---- callbacks and parser helpers ----

TEST_F(CommonLx, SyntaxErrorLinePerNewError) {
  KP_INPUT *in = kp_open(nullptr, file("prog.cbl", "x").c_str(), 0);
  loader_input = in;
  loader_parser = parser;
  KP_SYMBOL *tok = kp_newsym();
  kp_settext(tok, "MOVEE");
  tok->line = 12;
  tok->column = 8;
  kp_setlval(parser, tok);
  kp_seterrfn(commonlx_syntax_error);
  // The number in the message comes from this count, and a repeated call at an unchanged count
  // prints nothing, so it has to start from 0 here.
  kp_errcount = 0;
  kp_error(tok, "syntax error");
  commonlx_syntax_error("ignored");  // same count: nothing
  kp_error(tok, "syntax error");
  std::string want = "ERROR #1: found unexpected 'MOVEE' at row 12 column 8 on " + dir + "/prog.cbl \n";
  want += "ERROR #2: found unexpected 'MOVEE' at row 12 column 8 on " + dir + "/prog.cbl \n";
  EXPECT_EQ(logged(), want);
  kp_freesym(tok);
  kp_close(in);
}

TEST_F(CommonLx, ReportSyntaxFollowsTheReportFlag) {
  commonlx_report_syntax("...ERROR occurred near 'X', line 3\n");
  EXPECT_NE(logged().find("90"), std::string::npos);
  EXPECT_EQ(kp_maxsev, 3);
  size_t before = logged().size();
  EXPECT_EQ(commonlx_set_report_flag(COMMONLX_REPORT_OFF), 1);
  commonlx_report_syntax("text");
  EXPECT_EQ(logged().size(), before);
  EXPECT_EQ(commonlx_set_report_flag(1600), 1);  // other codes change nothing
  commonlx_report_syntax("text");
  EXPECT_EQ(logged().size(), before);
  commonlx_set_report_flag(COMMONLX_REPORT_ON);
  commonlx_report_syntax("text");
  EXPECT_GT(logged().size(), before);
}

TEST_F(CommonLx, LoopGuardTripsOnThe21stUnchangedCall) {
  KP_INPUT *in = kp_open(nullptr, file("f", "abc").c_str(), 0);
  for (int i = 0; i < 20; i++) EXPECT_EQ(commonlx_loop_guard(in), 0) << i;
  EXPECT_EQ(commonlx_loop_guard(in), 1);
  EXPECT_EQ(commonlx_loop_guard(in), 1);
  kp_getc(in);
  EXPECT_EQ(commonlx_loop_guard(in), 0);
  // A changed lexdata restarts the count just as a consumed character does. Without that, the call
  // before this line would count as the first and the last one in the loop as the 21st, which
  // would trip.
  in->lexdata = 7;
  for (int i = 0; i < 20; i++) EXPECT_EQ(commonlx_loop_guard(in), 0) << i;
  EXPECT_EQ(commonlx_loop_guard(in), 1);
  kp_close(in);
}

TEST_F(CommonLx, ParserHelpers) {
  EXPECT_EQ(commonlx_parser_recovering(parser), 0);
  parser->errflag = 3;
  EXPECT_EQ(commonlx_parser_recovering(parser), 3);
  EXPECT_EQ(commonlx_value_code(parser), 0);
  KP_SYMBOL *v = kp_newsym();
  v->code = 300;
  parser->val = v;
  EXPECT_EQ(commonlx_value_code(parser), 300);
  EXPECT_EQ(commonlx_value_code(nullptr), 0);
  // Detached before the symbol is freed, so that the parser holds no pointer to it when TearDown
  // frees the parser.
  parser->val = nullptr;
  kp_freesym(v);
}

}  // namespace
