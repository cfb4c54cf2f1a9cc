/*
 * Exercises the message runtime through its public calls and compares the exact bytes it produces.
 * The formatter is checked with a table of formats and typed arguments. The message tests share a
 * fixture that points the runtime's global log stream at a temporary file, writes small message
 * files, loads them, issues messages and reads the log back. Reading the log also empties it, so
 * an expectation covers what was written since the previous read. Because severity, level and
 * loaded file are process-wide globals, the fixture sets the first two before a test and unloads
 * the file after it.
 */
#include "kpmsg.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// ---- the typed formatter ----

struct FormatCase {
  const char *fmt;
  // KpArg stores text as a bare pointer, so whatever the arguments point to must outlive the
  // table.
  std::vector<KpArg> args;
  const char *want;
  // Expected return value: 1 when the conversions fit, 0 when at least one was copied as written.
  int ok;
};

TEST(KpFormat, ConversionsAgainstArguments) {
  int x = 0;
  // Must be a named string: kp_arg keeps only its c_str(), which would dangle in the table if it
  // came from a temporary.
  const std::string xyz = "xyz";
  char ptr_text[32];
  // The text of %p differs between C libraries, so the expected value is made by the local one.
  snprintf(ptr_text, sizeof ptr_text, "%p", static_cast<void *>(&x));
  // Length modifiers narrow the stored 64-bit value: 70000 under %hd gives 70000 - 65536 = 4464,
  // and 257 under %hhu gives 1. A negative '*' width means left-justified, so -3 with 1 prints "1
  // |". Surplus arguments are not an error, but a missing one is.
  const FormatCase cases[] = {
      {"plain text", {}, "plain text", 1},
      {"%d|%i", {kp_arg(-5), kp_arg(7u)}, "-5|7", 1},
      {"%5d|%-5d|%05d", {kp_arg(42), kp_arg(42), kp_arg(42)}, "   42|42   |00042", 1},
      {"%u %x %X %o", {kp_arg(-1), kp_arg(255), kp_arg(255), kp_arg(8)}, "4294967295 ff FF 10", 1},
      {"%hd %hhu", {kp_arg(70000), kp_arg(257)}, "4464 1", 1},
      {"%ld %lld %zu", {kp_arg(1LL << 40), kp_arg(-(1LL << 40)), kp_arg(size_t{3})},
       "1099511627776 -1099511627776 3", 1},
      {"%c%c", {kp_arg('A'), kp_arg(66)}, "AB", 1},
      {"%s|%-4s|%.2s", {kp_arg("abc"), kp_arg("ab"), kp_arg(xyz)}, "abc|ab  |xy", 1},
      {"%s", {kp_arg(nullptr)}, "(null)", 1},
      {"%*d|%.*s", {kp_arg(4), kp_arg(7), kp_arg(2), kp_arg("abcdef")}, "   7|ab", 1},
      {"%-*d|", {kp_arg(-3), kp_arg(1)}, "1  |", 1},
      {"%5.2f %e %g", {kp_arg(3.14159), kp_arg(1.5), kp_arg(0.25f)}, " 3.14 1.500000e+00 0.25", 1},
      {"100%%", {}, "100%", 1},
      {"%d", {kp_arg(1), kp_arg("extra")}, "1", 1},
      {"%p", {kp_arg(static_cast<void *>(&x))}, ptr_text, 1},
      // mismatches: the conversion is copied as written
      {"%d", {kp_arg("text")}, "%d", 0},
      {"%s", {kp_arg(5)}, "%s", 0},
      {"%f", {kp_arg(5)}, "%f", 0},
      {"%d", {kp_arg(1.0)}, "%d", 0},
      {"%d and %s", {kp_arg(5)}, "5 and %s", 0},
      {"%s", {kp_arg(static_cast<void *>(&x))}, "%s", 0},
      {"%n", {kp_arg(static_cast<void *>(&x))}, "%n", 0},
      {"%ls", {kp_arg("a")}, "%ls", 0},
      {"%*d", {kp_arg("w"), kp_arg(1)}, "%*d", 0},
      {"%999999d", {kp_arg(1)}, "%999999d", 0},
      {"%y", {kp_arg(1)}, "%y", 0},
      {"end %", {}, "end %", 0},
  };
  for (const FormatCase &c : cases) {
    std::string out;
    EXPECT_EQ(kp_format(out, c.fmt, c.args.data(), c.args.size()), c.ok) << c.fmt;
    EXPECT_EQ(out, c.want) << c.fmt;
  }
  // A null format is a failure that must leave the caller's text as it was, since kp_format
  // appends.
  std::string out = "keep";
  EXPECT_EQ(kp_format(out, nullptr, nullptr, 0), 0);
  EXPECT_EQ(out, "keep");
}

// ---- messages ----

// Each test gets a temp dir, a log stream it can read back and fresh message globals.
class KpMsg : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kpmsgXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_ = tmpfile();
    ASSERT_NE(log_, nullptr);
    kp_logfp = log_;
    kp_maxsev = 0;
    kp_msglevel = 3;
  }
  void TearDown() override {
    // Unloading comes first because it can itself issue messages, which need the log stream still
    // open. The loaded path serves as the name, so the file is found whatever a test called it.
    if (kp_msgfile) kp_msgunload(kp_msgfile);
    // Cleared before the stream is closed, so the global never refers to a closed stream between
    // tests.
    kp_logfp = nullptr;
    fclose(log_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Creates or replaces a file in the test's directory and returns its full path. Binary mode
  // keeps the bytes as given, which the CRLF and offset checks rely on.
  std::string write(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
  }
  // Everything written to the log since the last call.
  std::string log() {
    // The runtime writes through the same FILE, and C requires a flush or a seek between writing
    // and reading it.
    fflush(log_);
    std::string s;
    fseek(log_, 0, SEEK_SET);
    int c;
    while ((c = fgetc(log_)) != EOF) s.push_back(static_cast<char>(c));
    // A new temporary file empties the log. kp_logfp must follow it, or the next message would go
    // to the closed stream.
    fclose(log_);
    log_ = tmpfile();
    kp_logfp = log_;
    return s;
  }
  std::string load(const std::string &text, const char *name = "loader.msg") {
    std::string path = write(name, text);
    EXPECT_EQ(kp_msgload(path.c_str()), 1);
    // Discards whatever loading wrote, so the test's first log() starts empty.
    log();
    return path;
  }
  std::string dir_;
  FILE *log_ = nullptr;
};

// Covers the file syntax as well as the texts. A backslash at the line end joins the next line
// (40), while a doubled one leaves a single backslash and no join (42). A leading "." is dropped
// but protects what follows it: an empty line or a leading blank in 41, two blanks in 43.
const char kMessages[] =
    "1 [7] Simple error %s\n"
    "214 [10] Fatal text\n"
    "5 [5] A warning\n"
    "\n"
    "3 [3] Info %d\n"
    "20 [2] Hidden\n"
    "95 [7] Message %d was suppressed\n"
    "21 [1] Low severity\n"
    "30 no bracket here\n"
    "31 [ ] zero severity text\n"
    "32 [x] bad severity\n"
    "40 [7] Joined \\\n"
    "   continued here\n"
    "41[ 7 ]First\n"
    "   .\n"
    "   . indented word\n"
    "42 [7] keep one \\\\\n"
    "next\n"
    "43 [3] .  dotted\n"
    "044 [7] Leading zero\n"
    "60 [7] Wrong %d\n"
    "163 [3] No name given (%d)\n"
    "164 [3] Message file %s not loaded (%d)\n";

TEST_F(KpMsg, LabelsAndSeverities) {
  load(kMessages);
  struct Case {
    int number, sev;
    const char *want;
    // Expected kp_maxsev, the larger of the file's and the caller's severity: 214 has 10 in the
    // file and 3 from the caller, giving 10.
    int maxsev;
  } cases[] = {
      {214, 3, "ERROR 214: Fatal text\n", 10},
      {5, 0, "WARNING 5: A warning\n", 5},
      {21, 10, "", 10},  // nothing printed, the caller's severity still counts
      {21, 0, "", 1},
      {30, 9, "", 9},    // no '['
      {31, 0, "", 0},    // "[ ]" is severity 0, below the level
      {32, 0, "", 0},    // no severity where ']' should be
      {40, 0, "ERROR 40: Joined continued here\n", 7},
      {41, 0, "ERROR 41: First\n\n           indented word\n", 7},
      {42, 0, "ERROR 42: keep one \\\n          next\n", 7},
      {44, 0, "ERROR 044: Leading zero\n", 7},
      {-1, 7, "ERROR 1: Simple error (null)", 7},
  };
  for (const Case &c : cases) {
    // kp_maxsev only shows this row's effect if the previous row's value is removed.
    kp_maxsev = 0;
    kp_msg(nullptr, 0, c.number, c.sev, nullptr);
    EXPECT_EQ(log(), c.want) << c.number;
    EXPECT_EQ(kp_maxsev, c.maxsev) << c.number;
  }
  kp_msg(nullptr, 0, 3, 0, 12);
  EXPECT_EQ(log(), "INFO 3: Info 12\n");
  // The negative number leaves the line open, and the free text of number 0 continues it without a
  // label, even at severity 0.
  kp_msg(nullptr, 0, -1, 0, "x");
  kp_msg(nullptr, 0, 0, 0, " and more");
  EXPECT_EQ(log(), "ERROR 1: Simple error x and more\n");
  kp_msglevel = 0;
  kp_msg(nullptr, 0, 31, 0);
  kp_msg(nullptr, 0, 43, 0);
  EXPECT_EQ(log(), "zero severity text\nINFO 43:   dotted\n");
  // The highest severity so far is 7, from message 1, which is still below the error limit.
  EXPECT_EQ(kp_iserror(kp_maxsev), 0);
}

TEST_F(KpMsg, SuppressedSeverityTwoReportsMessage95) {
  load(kMessages);
  kp_msg(nullptr, 0, 20, 0);
  EXPECT_EQ(log(), "ERROR 95: Message 20 was suppressed\n");
  EXPECT_EQ(kp_maxsev, 7);
  kp_message(20, 0);
  EXPECT_EQ(log(), "ERROR 95: Message 20 was suppressed\n");
  // With the level lowered to 2 the message is printed itself, without a label, and 95 is not
  // issued.
  kp_msglevel = 2;
  kp_msg(nullptr, 0, 20, 0);
  EXPECT_EQ(log(), "Hidden\n");
}

TEST_F(KpMsg, DeferredMessageNestsAtMostTwice) {
  // Message 95 is itself suppressed here, so reporting it through 95 again would never end. Both
  // file severities are 2, so the 7 below comes from the severity 95 is issued with.
  load("20 [2] Hidden\n95 [2] Also hidden %d\n");
  kp_msg(nullptr, 0, 20, 0);
  kp_message(20, 0);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(kp_maxsev, 7);  // the deferred message's own severity
}

TEST_F(KpMsg, ArgumentsThatDoNotFitPrintTheFallbackLine) {
  load(kMessages);
  kp_msg(nullptr, 0, 60, 7, "not a number");
  // The fallback line follows the caller's severity, not the file's: 60 is [7] in the file, but a
  // caller's 3 gives "INFO: 60".
  kp_msg(nullptr, 0, 60, 3);
  kp_msg(nullptr, 0, 1, 5, 17);
  EXPECT_EQ(log(), "ERROR 60\nINFO: 60\nWARNING: 1\n");
  kp_msg(nullptr, 0, 0, 3, "free %s text %d", "form", 5);
  kp_msg(nullptr, 0, 0, 3, "free %d", "x");
  // A free text needs a string as its first argument; a number, or no argument at all, gives the
  // fallback for number 0.
  kp_msg(nullptr, 0, 0, 7, 5);
  kp_msg(nullptr, 0, 0, 7);
  EXPECT_EQ(log(), "free form text 5\nINFO: 0\nERROR 0\nERROR 0\n");
}

TEST_F(KpMsg, FallbackWithoutFile) {
  struct Case {
    int sev;
    const char *want;
  } cases[] = {{10, "ERROR 77\n"}, {7, "ERROR 77\n"}, {6, "WARNING: 77\n"}, {5, "WARNING: 77\n"},
               {4, "INFO: 77\n"}, {3, "INFO: 77\n"},  {2, ""},            {0, ""}};
  for (const Case &c : cases) {
    kp_msg(nullptr, 0, 77, c.sev, 1, "two");
    EXPECT_EQ(log(), c.want) << c.sev;
  }
  kp_msglevel = 10;  // the fallback ignores the level
  // The fallback prints the absolute number and ends the line, although a negative number normally
  // leaves it open.
  kp_msg(nullptr, 0, -77, 5);
  EXPECT_EQ(log(), "WARNING: 77\n");
}

TEST_F(KpMsg, LookupFailures) {
  std::string path = load(kMessages);
  // Number 100 lies inside the index, whose highest is 214, but has no entry; 999 lies beyond it.
  // Both give the same diagnostic. At severity 2 no fallback line follows.
  kp_msg(nullptr, 0, 100, 7);
  EXPECT_EQ(log(), "Error: message no 100 not found in message file " + path + "\nERROR 100\n");
  kp_msg(nullptr, 0, 999, 2);
  EXPECT_EQ(log(), "Error: message no 999 not found in message file " + path + "\n");
  // The index stays in memory, but the text is read from the file for every message, so deleting
  // the file makes a known number fail.
  ASSERT_EQ(unlink(path.c_str()), 0);
  kp_msg(nullptr, 0, 1, 5, "x");
  EXPECT_EQ(log(), "SYSTEM error:  cannot open message file \"" + path + "\".\nWARNING: 1\n");
}

TEST_F(KpMsg, WrapsAt79UnderTheLabel) {
  // Words of 9 characters: the prefix "ERROR 50: " and 7 words make 79 columns; the following lines
  // hold 7 words after the 10-blank indent.
  std::string text, want = "ERROR 50: ";
  for (int i = 0; i < 20; ++i) {
    char w[16];
    snprintf(w, sizeof w, "word%02dabc", i);
    text += (i ? " " : "") + std::string(w);
    // The line break replaces the blank between words: words 0-6, 7-13 and 14-19 form the three
    // lines.
    if (i == 7 || i == 14) want += "\n          ";
    else if (i) want += " ";
    want += w;
  }
  want += "\n";
  load("50 [7] " + text + "\n51 [7] %s\n");
  kp_msg(nullptr, 0, 50, 0);
  std::string out = log();
  EXPECT_EQ(out, want);
  // An argument that makes the text long wraps the same way, and an explicit 79-column line stays one.
  kp_msg(nullptr, 0, 51, 0, text.c_str());
  std::string want51 = want;
  want51.replace(6, 2, "51");
  EXPECT_EQ(log(), want51);
  // 69 characters after the 10-character label fill exactly 79 columns.
  std::string line79(69, 'x');
  kp_msg(nullptr, 0, 51, 0, (line79 + "\nnext").c_str());
  EXPECT_EQ(log(), "ERROR 51: " + line79 + "\n          next\n");
  // A long word breaks after the label's blank; on the next lines, with nothing to break at, it is cut.
  std::string word(100, 'y');
  kp_msg(nullptr, 0, 51, 0, word.c_str());
  EXPECT_EQ(log(), "ERROR 51:\n          " + word.substr(0, 69) + "\n          " + word.substr(69) + "\n");
}

TEST_F(KpMsg, CrLfFileReadsLikeLf) {
  std::string lf = kMessages, crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  load(lf, "lf.msg");
  std::vector<int> numbers = {1, 40, 41, 42, 214};
  std::string from_lf;
  for (int n : numbers) kp_msg(nullptr, 0, n, 0, "a");
  from_lf = log();
  load(crlf, "crlf.msg");
  for (int n : numbers) kp_msg(nullptr, 0, n, 0, "a");
  EXPECT_EQ(log(), from_lf);
  // Guards against both logs being equal merely because neither load produced real texts.
  EXPECT_NE(from_lf.find("Joined continued"), std::string::npos);
}

TEST_F(KpMsg, Targets) {
  load(kMessages);
  char buf[40];
  // 22 characters of label and text, 30 of argument and the newline make 53, more than the 40-byte
  // buffer holds.
  std::string full = "ERROR 1: Simple error " + std::string(30, 'z') + "\n";
  const std::string arg(30, 'z');

  // Filling the buffer leaves no stray terminator, so the comparison shows that the call writes
  // its own after 39 characters.
  memset(buf, 'q', sizeof buf);
  kp_msg(buf, 40, 1, 0, arg);
  EXPECT_EQ(std::string(buf), full.substr(0, 39));
  EXPECT_EQ(log(), "");

  memset(buf, 'q', sizeof buf);
  kp_msg(buf, -40, 1, 0, arg);
  EXPECT_EQ(std::string(buf), full.substr(0, 39));
  EXPECT_EQ(log(), full);

  // The message replaces the old content, unlike kp_bprint, which appends.
  strcpy(buf, "old");
  kp_msg(buf, 40, 214, 0);
  EXPECT_STREQ(buf, "ERROR 214: Fatal text\n");

  // The cast selects the buffer overload; a plain nullptr would pick the nullptr_t one. With a
  // positive length and no buffer the message goes nowhere.
  kp_msg(static_cast<char *>(nullptr), 40, 1, 0, "x");
  EXPECT_EQ(log(), "");
  kp_msg(nullptr, -40, 1, 0, "x");
  EXPECT_EQ(log(), "ERROR 1: Simple error x\n");

  std::string file = dir_ + "/run.log";
  kp_msg(file.c_str(), 0, 1, 0, "a");
  kp_msg(file.c_str(), 0, 1, 0, "b");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(kp_logfp, log_);
  FILE *f = fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char got[128] = {};
  // Two messages of 24 bytes, so the second call appended to the file.
  EXPECT_EQ(fread(got, 1, sizeof got - 1, f), 48u);
  fclose(f);
  EXPECT_STREQ(got, "ERROR 1: Simple error a\nERROR 1: Simple error b\n");

  // A file that cannot be opened sends the message to the log stream.
  kp_msg((dir_ + "/no/such/dir.log").c_str(), 0, 1, 0, "c");
  EXPECT_EQ(log(), "ERROR 1: Simple error c\n");
}

TEST_F(KpMsg, LoadIndex) {
  load("junk before any number\n0 [0] zero\n7 [3] seven\n  more\n\n  and more\n0 [1] zero again\n3 [3] three\n");
  ASSERT_NE(kp_msgindex, nullptr);
  EXPECT_EQ(kp_msgmax, 7);
  // 23 bytes of junk line plus 11 bytes of the first 0 entry.
  EXPECT_EQ(kp_msgindex[7].offset, 34);
  // The number line and two continuation lines; the blank line between them is not counted.
  EXPECT_EQ(kp_msgindex[7].count, 3);
  EXPECT_EQ(kp_msgindex[0].offset, 65);  // the second 0 replaces the first
  EXPECT_EQ(kp_msgindex[3].count, 1);
  EXPECT_EQ(kp_msgindex[1].offset, -1);
  EXPECT_EQ(kp_msgindex[8].offset, -1);  // terminator
  kp_msg(nullptr, 0, 7, 0);
  EXPECT_EQ(log(), "INFO 7: seven\n        more\n        and more\n");
}

TEST_F(KpMsg, LoadFailures) {
  struct Case {
    const char *text;
    const char *diag;
  } cases[] = {
      {"1 [3] a\n1001 [3] too big\n", "(2): message number 1001 is too big\n"},
      {"1 [3] a\n\n1 [3] again\n", "(3): message 1 is redefined\n"},
  };
  for (const Case &c : cases) {
    std::string path = write("bad.msg", c.text);
    EXPECT_EQ(kp_msgload(path.c_str()), 0);
    EXPECT_EQ(log(), path + c.diag);
    EXPECT_EQ(kp_msgmax, 0);
    EXPECT_EQ(kp_msgfile, nullptr);
    // Message 1 was read before the error, yet a failed load keeps nothing, so the fallback line
    // appears.
    kp_msg(nullptr, 0, 1, 7);
    EXPECT_EQ(log(), "ERROR 1\n");
  }
  std::string missing = dir_ + "/missing.msg";
  EXPECT_EQ(kp_msgload(missing.c_str()), 0);
  EXPECT_EQ(log(), "Error: cannot open file \"" + missing + "\".\n");
}

TEST_F(KpMsg, Unload) {
  kp_msgunload("loader.msg");
  EXPECT_EQ(log(), "INFO: 164\n");  // nothing loaded: the fallback line
  load(kMessages);
  kp_msgunload(nullptr);
  EXPECT_EQ(log(), "INFO 163: No name given (764)\n");
  kp_msgunload("other.msg");
  EXPECT_EQ(log(), "INFO 164: Message file other.msg not loaded (780)\n");
  // A name that does not match leaves the loaded file in place.
  EXPECT_NE(kp_msgmax, 0);
  // Directory and extension may be left out: "loader" matches the path ending in "/loader.msg".
  kp_msgunload("loader");
  EXPECT_EQ(kp_msgmax, 0);
  EXPECT_EQ(kp_msgfile, nullptr);
  EXPECT_EQ(kp_msgindex, nullptr);
}

TEST_F(KpMsg, PrintAndBprint) {
  kp_print("%s=%d\n", "a", 1);
  std::string long_text(1500, 'L');
  kp_print("%s", long_text);
  EXPECT_EQ(log(), "a=1\n" + long_text.substr(0, 1023));

  char buf[8] = "abc";
  kp_bprint(buf, 8, 0, "%s", "defghij");
  EXPECT_STREQ(buf, "abcdefg");
  // The buffer already holds its 7 characters, so nothing is added, but the log still receives the
  // whole text.
  kp_bprint(buf, 8, 1, "%d", 5);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(log(), "5");
  kp_bprint(buf, 0, 0, "zz");
  kp_bprint(nullptr, 8, 0, "zz");
  EXPECT_STREQ(buf, "abcdefg");
  // Larger than the text, so the cut at 1025 comes from the formatting limit and not from cap.
  char big[2000] = "";
  kp_bprint(big, sizeof big, 0, "%s", long_text);
  EXPECT_EQ(strlen(big), 1025u);

  kp_logfp = nullptr;  // standard output, then stored
  kp_print("");
  EXPECT_EQ(kp_logfp, stdout);
  kp_logfp = log_;
}

TEST(KpIsError, AboveSeven) {
  // Severity 7 is the edge: its messages are labelled "ERROR", yet it does not count as an error
  // here.
  for (int s = 0; s <= 10; ++s) EXPECT_EQ(kp_iserror(static_cast<int16_t>(s)), s > 7 ? 1 : 0) << s;
}

}  // namespace
