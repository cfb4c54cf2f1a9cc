// Tests of the trace output and internal errors: debug stream, trace file, parser error report,
// fatal stop and exit codes, zero padding.
#include "kptrace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kpmem.h"
#include "kptoken.h"

namespace {

// Checks the diagnostics by their visible effects: file contents, callback arguments, captured
// output and exit status. The fixture gives each of its tests an empty working directory, so the
// relative name KP_DEBUG refers to a new file, and resets the module before and after. Cases that
// end the program run in a child process through EXPECT_EXIT, so hooks and streams set there do
// not reach the test itself. What the child wrote to disk can still be read afterwards.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test runs in a fresh temporary directory with the module in its start state.
struct KpTrace : ::testing::Test {
  std::string dir, old;
  void SetUp() override {
    kp_tracereset();
    // mkdtemp overwrites the X characters in place, so the template must be a writable array, not
    // a string literal.
    char tmpl[] = "/tmp/kptraceXXXXXX";
    dir = mkdtemp(tmpl);
    char buf[4096];
    old = getcwd(buf, sizeof buf);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    // The reset closes the files while the directory still exists, and the working directory is
    // left before it is removed.
    kp_tracereset();
    ASSERT_EQ(chdir(old.c_str()), 0);
    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string debug_text() {
    // Stream output may still sit in the stdio buffer, so it is flushed before the file is read
    // through a second handle.
    if (kp_debugfp()) fflush(kp_debugfp());
    return slurp("KP_DEBUG");
  }
};

// The record is in no list and belongs to the caller, who ends it with kp_freesym.
KP_SYMBOL *token(const char *text, int16_t code, int32_t line) {
  KP_SYMBOL *t = kp_newsym();
  kp_settext(t, text);
  t->code = t->code2 = code;
  t->line = line;
  return t;
}

// KP_ERRFN is a plain function pointer and cannot carry captured state, so the callback leaves its
// results in globals.
std::string g_seen;
int g_calls;
int record(const char *text) {
  g_seen = text;
  ++g_calls;
  // An unusual value, so that the kp_callerrfn check shows the callback's own result coming back
  // and not a default 0.
  return 77;
}

TEST_F(KpTrace, DebugStreamOpensOnceAndTakesPrints) {
  kp_dprintf("lost %d\n", 1);  // not open: nothing
  EXPECT_EQ(access("KP_DEBUG", F_OK), -1);
  FILE *fp = kp_opendebug();
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(kp_opendebug(), fp);
  EXPECT_EQ(kp_debugfp(), fp);
  kp_dprintf("kept %d\n", 2);
  kplib_error("parser stack overflow");
  EXPECT_EQ(debug_text(), "kept 2\nkplib_error: Internal KPLIB Error: parser stack overflow\n\n");
}

TEST_F(KpTrace, SyntaxErrorGoesToTheCallback) {
  KP_SYMBOL *t = token("MOVE", 300, 12);
  kp_seterrfn(record);
  g_calls = 0;
  uint16_t count = kp_errcount;
  kp_error(t, "syntax error");
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_seen, "...ERROR occurred near 'MOVE', line 12\n");
  EXPECT_EQ(kp_errcount, count + 1);
  kp_error(t, "bad token %d in %s", 3, "X");
  EXPECT_EQ(g_seen, "bad token 3 in X");
  EXPECT_EQ(kp_callerrfn(record), 77);
  // Two calls came from kp_error and the third from kp_callerrfn, which leaves kp_errcount alone;
  // after the callback is removed the error count rises but this one stays at 3.
  EXPECT_EQ(g_calls, 3);
  kp_clrerrfn();
  kp_error(t, "syntax error");
  EXPECT_EQ(g_calls, 3);
  EXPECT_EQ(kp_errcount, count + 3);
  kp_freesym(t);
}

TEST_F(KpTrace, WithoutCallbackErrorsGoToTheDebugStream) {
  KP_SYMBOL *t = token("IF", 5, 3);
  kp_error(t, "syntax error");  // no stream: only counted
  // The absolute count holds because SetUp set kp_errcount to 0.
  EXPECT_EQ(kp_errcount, 1);
  ASSERT_NE(kp_opendebug(), nullptr);
  kp_error(t, "syntax error");
  kp_error(t, "other %s", "fault");
  // The first report, made before the stream was open, is lost. The syntax error text brings its
  // own line end, while the other message gets one from kp_error.
  EXPECT_EQ(debug_text(), "...ERROR occurred near 'IF', line 3\nother fault\n");
  EXPECT_EQ(kp_errcount, 3);
  kp_freesym(t);
}

TEST_F(KpTrace, TraceFileOnlyOnceNamed) {
  kp_trace("nowhere\n");
  EXPECT_STREQ(kp_settrace("trace.out"), "trace.out");
  kp_trace("kp_debug: line %d\n", 1);
  KP_SYMBOL *t = token("END", 7, 40);
  kp_error(t, "syntax error");  // traced whatever kp_debug is
  kp_freesym(t);
  // Closes the trace file, so its buffered text is on disk before slurp reads it.
  kp_tracereset();
  // The two blanks after 'END' come from two trace pieces, one ending and the next starting with a
  // blank.
  EXPECT_EQ(slurp("trace.out"),
            "kp_debug: line 1\nkp_error: occurred token of type 7: 'END'  near line 40\n");
}

TEST_F(KpTrace, UnopenableTraceFileWarnsOnceAndSwitchesTracingOff) {
  kp_debug = 1;
  kp_settrace("no/such/dir/trace.out");
  testing::internal::CaptureStdout();
  kp_trace("a\n");
  kp_trace("b\n");
  // The second kp_trace adds no warning, because the failed open is remembered.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: Cannot open debug file no/such/dir/trace.out\n");
  EXPECT_EQ(kp_debug, 0);
}

TEST_F(KpTrace, ServTraceWritesNothing) {
  EXPECT_EQ(serv_trace("Unable to open temporary file %s\n", "x"), 0);
  EXPECT_EQ(serv_trace(nullptr), 0);
}

struct ExitCase {
  int16_t code;
  int status;
};

TEST_F(KpTrace, ExitCodes) {
  // Only code 1 is a failing end; 2 and -1 also give status 0.
  const ExitCase cases[] = {{1, 1}, {2, 0}, {-1, 0}, {0, 0}};
  for (const ExitCase &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EXIT(kp_exit(c.code), ::testing::ExitedWithCode(c.status), "");
  }
}

TEST_F(KpTrace, AbortWritesItsTextAndExitsWithOne) {
  EXPECT_EXIT(kp_abort("stop %d", 5), ::testing::ExitedWithCode(1), "");
  // The child had no debug stream open, so its stop must not create the file.
  EXPECT_EQ(access("KP_DEBUG", F_OK), -1);
  EXPECT_EXIT(
      {
        kp_opendebug();
        kp_abort("stop %d", 5);
      },
      ::testing::ExitedWithCode(1), "");
  // The child shares this directory, and its exit flushed the stream, so the text is readable
  // here.
  EXPECT_EQ(slurp("KP_DEBUG"), "kp_abort: stop 5\n");
}

void print_fatal(const char *reason, const char *detail) {
  // EXPECT_EXIT matches its pattern against the child's standard error, so the hook prints there.
  fprintf(stderr, "fatal [%s] [%s]\n", reason, detail);
}

TEST_F(KpTrace, FatalHookSeesTheStopAndTheReportBeforeIt) {
  // Without the debug stream open: the hook still gets both texts.
  EXPECT_EXIT(
      {
        kp_setfatal(print_fatal);
        kp_dprintf("\nERROR: size larger than %u while allocating %u bytes.\n", 31744u, 31745u);
        kp_abort("Cannot allocate!\n");
      },
      ::testing::ExitedWithCode(1),
      "fatal \\[Cannot allocate!\\] \\[ERROR: size larger than 31744 while allocating 31745 bytes.\\]");
  // A failing exit without a stop: empty texts; a normal exit does not call the hook.
  EXPECT_EXIT(
      {
        kp_setfatal(print_fatal);
        kp_dprintf("old report");
        kp_exit(1);
      },
      ::testing::ExitedWithCode(1), "fatal \\[\\] \\[\\]");
  // The pattern is anchored at both ends, so one line from the hook would make it fail; "none"
  // shows the child got as far as the exit.
  EXPECT_EXIT(
      {
        kp_setfatal(print_fatal);
        fprintf(stderr, "none\n");
        kp_exit(0);
      },
      ::testing::ExitedWithCode(0), "^none\n$");
  // The hooks were registered in child processes only, so this process still has none.
  EXPECT_EQ(kp_setfatal(nullptr), nullptr);
}

struct PadCase {
  int16_t value;
  uint16_t width;
  const char *text;
};

TEST(KpZeropad, PadsToWidth) {
  // The cases cover plain padding, widths below the length, where nothing is cut, and negative
  // values, where the zeros stand before the sign.
  const PadCase cases[] = {{42, 5, "00042"}, {12345, 3, "12345"}, {0, 1, "0"},
                           {7, 0, "7"},      {-5, 4, "00-5"},     {-32768, 8, "00-32768"}};
  for (const PadCase &c : cases) {
    char buf[16];
    EXPECT_EQ(kp_zeropad(buf, c.value, c.width), buf);
    EXPECT_STREQ(buf, c.text);
  }
}

}  // namespace
