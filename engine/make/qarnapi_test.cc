// A client of libtevutl.so: the exported build functions, pending defaults, redirection, the task
// table, the exit path and the API trace.
#include "engine/make/qarnapi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/breakh.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/taskenv.h"
#include "engine/make/globsym.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/apitrace.h"
#include "engine/make/output.h"
#include "engine/make/outwin.h"
#include "engine/script/readmf.h"
#include "engine/script/symtab.h"
#include "platform/plat_heap.h"
#include "platform/plat_task.h"
#include "platform/plat_yield.h"

// Exercises the build engine through its exported C functions, using small scripts written to a
// temporary directory. A typical test reads a script into a context, builds or prints through it
// and closes it; when a call ends through the exit path the context is already gone, so the test
// checks the freed task rows instead of closing. The library keeps state outside the contexts
// (task table, pending defaults, hooks, output window), so the fixture resets it around each test.
// Results show up in return codes, the two capture strings, the recorded window text and files in
// the directory.
void qarnapi_reset_pending();

namespace fs = std::filesystem;

namespace {

// The callbacks carry no user pointer, so the text has to go to a global. It grows over calls,
// which lets a test compare the whole sequence of messages; SetUp empties it.
std::string g_captured;  // what the output callback received, formatted
std::string g_box;       // what the fatal message boxes showed

// The non-zero result marks the text as consumed, so it does not go on to the output window. Text
// longer than 4095 characters would be cut.
uint16_t capture(const char *fmt, va_list ap) {
  char buf[4096];
  vsnprintf(buf, sizeof buf, fmt, ap);
  g_captured += buf;
  return 1;
}

void box(const char *text, const char *) { g_box += text; }

// A file that does not exist gives an empty string, so comparing with non-empty text also proves
// that the file was made.
std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own working directory and a reset library. Hooks set by a test body are
// mostly undone in TearDown, so they go away even when an ASSERT leaves the body early.
class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qarnapiXXXXXX";
    // mkdtemp writes the final name into its argument, which therefore has to be a writable array.
    dir_ = mkdtemp(tmpl);
    old_cwd_ = fs::current_path();
    // Scripts, logs, redirection files and the message catalog are all named relative to this
    // directory.
    fs::current_path(dir_);
    unsetenv("QARN_DEBUG_TRACE");
    unsetenv("QARN_TRACE_FILE");
    setenv("TMP", dir_.c_str(), 1);
    // Called after the changes to the process environment; tests that use setenv themselves keep
    // the same order before they read a script.
    FREEENVIRONMENT();
    g_captured.clear();
    g_box.clear();
    outwin_reset();
    // Keeps the exit path from waiting on an open output window, which would hang a test that has
    // no user.
    outwin_set_interactive(0);
    task_table_reset();
    qarnapi_reset_pending();
    mkexit_set_message_box(box);
    readmf_set_line_hook(nullptr);
    QARNSAVEWINMAINPARAMS(1, 0, "client", 1);
  }
  void TearDown() override {
    QARNUNSAVEWINMAINPARAMS();
    mkpass_set_walk(nullptr);
    mem_stats.flags = 0;
    apitrace_reset();
    plat_heap_set_hook(nullptr, nullptr);
    plat_task_set_hook(0);
    readmf_set_line_hook(nullptr);
    outwin_set_interactive(-1);
    mkexit_set_message_box(nullptr);
    break_reset();
    mem_set_handler(nullptr);
    // Leaves the directory before it is deleted, so the next test does not start in a removed
    // working directory.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before it is read. The default text is one target with no dependents and no commands: it reads
  // without error and leaves the build nothing to run.
  void script(const char *name, const char *text = "all:\n") { std::ofstream(name) << text; }
  // A row is free when its task is 0. After an exit path this shows that the library released the
  // context itself, with no close call.
  static bool rows_free() {
    for (int i = 0; i < TASK_SLOTS; ++i)
      if (task_table_rows()[i].task != 0) return false;
    return true;
  }

  fs::path dir_, old_cwd_;
};

// The callback is registered with a null handle because no context exists yet, and the error comes
// before the caller could get one. The handle stays null, so there is nothing to close.
TEST_F(Client, MissingScriptEndsTheReadAndTheCallbackGetsTheReport) {
  QARNREGISTERBUILDCALLBACK(nullptr, QARN_CB_OUTPUT, reinterpret_cast<QarnCallback>(capture));
  GlobalSymTab *h = nullptr;
  EXPECT_EQ(QARNREADBUILDSCRIPT("missing.bld", 148, "", &h), 4);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(g_captured, "Build: Can't open build script \"missing.bld\".\n");
  EXPECT_TRUE(rows_free());
}

// An empty script name leaves the reader to find a default script, and the new directory contains
// none.
TEST_F(Client, NoScriptNamedAndNoDefaultScript) {
  QARNREGISTERBUILDCALLBACK(nullptr, QARN_CB_OUTPUT, reinterpret_cast<QarnCallback>(capture));
  GlobalSymTab *h = nullptr;
  EXPECT_EQ(QARNREADBUILDSCRIPT("", 148, "", &h), 4);
  EXPECT_EQ(g_captured, "Build: Error:  No build script found or specified.\n");
}

TEST_F(Client, ExistingScriptReadsDefinesCommandLineMacrosAndCloses) {
  script("x.bld");
  GlobalSymTab *h = nullptr;
  // Blanks separate the definitions and the first equals sign ends the name: A gets "1", C gets
  // "x=y", and B, which has no equals sign, defines nothing.
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "A=1 B C=x=y", &h), 0);
  ASSERT_NE(h, nullptr);
  Symbol *a = looksym(h, "A", 1, nullptr);
  Symbol *c = looksym(h, "C", 1, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(static_cast<char *>(a->value), "1");
  EXPECT_STREQ(static_cast<char *>(c->value), "x=y");
  EXPECT_EQ(macro_origin(a), 6);
  EXPECT_EQ(macro_origin(c), 6);
  EXPECT_EQ(looksym(h, "B", 1, nullptr), nullptr);
  // Flags 148: environment macros, no banner, silent.
  EXPECT_TRUE(QUERYGLOBALSETTING(h, GS_SILENT));
  EXPECT_FALSE(QUERYGLOBALSETTING(h, GS_SIGNON));
  EXPECT_NE(looksym(h, "PATH", 1, nullptr), nullptr);
  Symbol *make = looksym(h, "MAKE", 1, nullptr);
  ASSERT_NE(make, nullptr);
  EXPECT_EQ(fs::path(static_cast<char *>(make->value)).filename(), "build.exe");
  EXPECT_EQ(GETGLOBALSYMTABPTR(), h);
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
  EXPECT_TRUE(rows_free());
}

// A default registered with a null handle is used up by the next read, so the second context has
// no callback. The refused type 2 in between leaves the pending output callback in place.
TEST_F(Client, PendingDefaultsReachOnlyTheNextContext) {
  script("x.bld");
  QARNREGISTERBUILDCALLBACK(nullptr, QARN_CB_OUTPUT, reinterpret_cast<QarnCallback>(capture));
  EXPECT_EQ(QARNREGISTERBUILDCALLBACK(nullptr, 2, nullptr), 1);
  GlobalSymTab *first = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &first), 0);
  EXPECT_EQ(first->output_cb, reinterpret_cast<QarnOutputCallback>(capture));
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(first), 0);
  GlobalSymTab *second = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &second), 0);
  EXPECT_EQ(second->output_cb, nullptr);
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(second), 0);
}

TEST_F(Client, PendingFileNamesAreCopies) {
  script("x.bld");
  std::string name = "pending.txt";
  QARNREDIRECTBUILDOUTPUT(nullptr, name.c_str(), nullptr);
  // The new text is as long as the old one (11 characters) and fits the same storage, so a library
  // that had kept only the pointer would now see the wrong name.
  name.assign("overwritten");
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 0);
  ShowMessage(h, "to the file\n");
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
  EXPECT_EQ(slurp("pending.txt"), "to the file\n");
}

// Both channels name the same file and are written in turn. If each had its own file position or
// buffer, the lines could overwrite each other or change order; the file is read only after the
// close.
TEST_F(Client, OutputAndErrorsShareOneFileInPrintOrder) {
  script("x.bld");
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 0);
  EXPECT_EQ(QARNREDIRECTBUILDOUTPUT(h, "out.txt", "out.txt"), 0);
  ShowMessage(h, "one %d\n", 1);
  _SHOWERROR(h, "two\n");
  ShowMessage(h, "three\n");
  EXPECT_TRUE(ALLOUTPUTREDIRECTED(h));
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
  EXPECT_EQ(slurp("out.txt"), "one 1\ntwo\nthree\n");
  EXPECT_EQ(outwin_recorded(), "");  // no window opened
}

// A name made only of blanks counts as no name: output still goes to the window while errors go to
// their file.
TEST_F(Client, BlankOutputNameLeavesOutputAlone) {
  script("x.bld");
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 0);
  EXPECT_EQ(QARNREDIRECTBUILDOUTPUT(h, "  ", "err.txt"), 0);
  EXPECT_EQ(h->out_name, nullptr);
  ShowMessage(h, "out\n");
  _SHOWERROR(h, "err\n");
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
  EXPECT_EQ(slurp("err.txt"), "err\n");
  EXPECT_EQ(outwin_recorded(), "out\n");
}

TEST_F(Client, SixtyFifthBuildTaskIsRefusedAndTheRowsComeFree) {
  script("x.bld");
  GlobalSymTab *h[64];
  for (int t = 0; t < 64; ++t) {
    // Makes the library see a different current task on each pass, so tasks 200 to 263 each take
    // one of the 64 rows and task 300 finds none left.
    plat_task_set_hook(static_cast<uint16_t>(200 + t));
    ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h[t]), 0) << t;
  }
  plat_task_set_hook(300);
  GlobalSymTab *extra = nullptr;
  EXPECT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &extra), 4);
  EXPECT_EQ(extra, nullptr);
  // The library puts "Build: " before an error text and a period and newline after it. This text
  // already ends in a newline, so the period stands on a line of its own.
  EXPECT_EQ(outwin_recorded(), "Build: You cannot run more than 64 build processes at a time.\n.\n");
  for (int t = 0; t < 64; ++t) {
    // The close has to run as the task that read the script, so the task is switched back before
    // each one.
    plat_task_set_hook(static_cast<uint16_t>(200 + t));
    EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h[t]), 0);
  }
  plat_task_set_hook(0);
  EXPECT_TRUE(rows_free());
}

// Runs as the line hook of the script reader and raises an error when the context's line counter
// reaches 12.
void crash_at_line_12(GlobalSymTab *ctx, const char *, uint16_t) {
  if (ctx->lineno == 12) _CRASH(ctx, 6, "Unexpected %s", "colon");
}

TEST_F(Client, ScriptErrorNamesItsLineAndEndsTheRead) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "# line\n";
  script("x.bld", text.c_str());
  readmf_set_line_hook(crash_at_line_12);
  QARNREGISTERBUILDCALLBACK(nullptr, QARN_CB_OUTPUT, reinterpret_cast<QarnCallback>(capture));
  GlobalSymTab *h = nullptr;
  EXPECT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 4);
  EXPECT_EQ(g_captured, "Build: Line 12: Unexpected colon.\n");
  EXPECT_TRUE(rows_free());
}

TEST_F(Client, CtrlBreakDuringBuildEndsItThroughTheExitPath) {
  script("x.bld");
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 0);
  // The signal arrives before the build starts. It is only noted at this point, and the build ends
  // when it finds the break. The script must have been read first, since by default SIGINT would
  // kill the test process.
  raise(SIGINT);
  uint16_t status = 99;
  EXPECT_EQ(QARNBUILD(h, "all", &status), 2);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(outwin_recorded(), "\r\nReceived <Ctrl-Break>: cleaning up.\n");
  EXPECT_TRUE(rows_free());
}

// The counterpart of the exit-path tests: a result other than 2 leaves the context current, and
// the client still has to close it. The starting value 99 shows that the status was really
// written.
TEST_F(Client, BuildWithoutAnExitReturnsTheStatusAndKeepsTheContext) {
  script("x.bld", "all:\nother:\n");
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 0);
  uint16_t status = 99;
  EXPECT_EQ(QARNBUILD(h, "all other", &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(GETGLOBALSYMTABPTR(), h);
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
}

// An idle callback gets no arguments, so it has to look up the current context itself.
uint16_t crash_while_waiting() {
  _CRASH(GETGLOBALSYMTABPTR(), 9, "second exit");
  return 0;
}

// The break starts the exit path with code 4, and its wait on the window calls the idle callback,
// which raises a second error with code 9. That error goes to the message box, the first code is
// kept, and the window and task row are still released.
TEST_F(Client, SecondExitDuringTheExitPathIsReportedAndCleanUpGoesOn) {
  script("x.bld");
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 0);
  // Without an open window the exit path would have nothing to wait on, and the idle callback
  // would not run.
  ShowMessage(h, "opens the window\n");
  ASSERT_TRUE(OutputWindowIsOpen());
  QARNREGISTERBUILDCALLBACK(h, QARN_CB_IDLE, reinterpret_cast<QarnCallback>(crash_while_waiting));
  outwin_set_interactive(1);  // the exit path waits on the window and calls the idle callback
  raise(SIGINT);
  uint16_t status = 0;
  EXPECT_EQ(QARNBUILD(h, "all", &status), 2);
  outwin_set_interactive(0);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(g_box, "Build: second exit.\n");
  EXPECT_FALSE(OutputWindowIsOpen());
  EXPECT_TRUE(rows_free());
}

// The allocation size to refuse, and how often it has been refused.
struct FailSize {
  size_t size;
  int calls;
};

// A result of 1 makes the allocation fail. Only the exact size is refused, so the library's other
// allocations, including those it needs to report the error, go on working.
int fail_size(void *user, size_t size) {
  auto *f = static_cast<FailSize *>(user);
  if (size != f->size) return 0;
  ++f->calls;
  return 1;
}

// An unusual size, so that fail_size hits this request and not one of the library's own.
void allocate_odd_block(GlobalSymTab *, const char *, uint16_t) { mem_alloc(12345); }

// The line hook makes the refused request while the makefile is being read, so a context exists
// and the memory handler can end the run through the exit path. The command-line main returns the
// exit code directly.
TEST_F(Client, ExhaustedMemoryEndsTheBuildWithExitCode5) {
  script("makefile");
  readmf_set_line_hook(allocate_odd_block);
  FailSize f{12345, 0};
  plat_heap_set_hook(fail_size, &f);
  char arg0[] = "build", arg1[] = "-NoLogo";
  char *argv[] = {arg0, arg1, nullptr};
  EXPECT_EQ(QARNHANDLEBUILDCMDLINE(2, argv, nullptr), 5);
  EXPECT_EQ(f.calls, 3);  // the request, retried after the handler's first two attempts
  EXPECT_NE(outwin_recorded().find("Build: All available dynamic memory used up."),
            std::string::npos);
  EXPECT_TRUE(rows_free());
}

// With no context there is no build to end: the report goes to the message box and the caller gets
// a null pointer. The handlers are installed by hand because no script has been read.
TEST_F(Client, ExhaustedMemoryWithoutAContextFailsTheAllocation) {
  INSTALLHANDLERS();
  FailSize f{777, 0};
  plat_heap_set_hook(fail_size, &f);
  EXPECT_EQ(mem_alloc(777), nullptr);
  EXPECT_EQ(f.calls, 3);
  EXPECT_NE(g_box.find("All available dynamic memory used up."), std::string::npos);
}

void user_closes_window() { DestroyOutputWindow(); }

TEST_F(Client, UserClosingTheWindowEndsTheBuildWithExitCodeZero) {
  script("x.bld");
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 0);
  ShowMessage(h, "opens the window\n");
  // Set only once the window is open, since the hook destroys it the next time the library yields.
  PlatIdleFn old = plat_yield_set_hook(user_closes_window);
  uint16_t status = 99;
  EXPECT_EQ(QARNBUILD(h, "all", &status), 2);
  // Put back here because TearDown does not reset this hook.
  plat_yield_set_hook(old);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(rows_free());
}

// Each call is logged as a line with its name, followed by one numbered line per argument. Strings
// are quoted, numbers are decimal and pointers are hexadecimal.
TEST_F(Client, TraceRecordsTheCallsWithTheirArguments) {
  script("x.bld");
  setenv("QARN_DEBUG_TRACE", "1", 1);
  FREEENVIRONMENT();
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 0);
  uint16_t status = 0;
  EXPECT_EQ(QARNBUILD(h, "all", &status), 0);
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
  unsetenv("QARN_DEBUG_TRACE");
  std::string log = slurp("qarnzel.log");
  std::istringstream lines(log);
  std::string line;
  std::getline(lines, line);
  // rfind with position 0 tests whether the line starts with the text. The rest of a call line,
  // and the pointer values below, are not fixed and so are not compared.
  EXPECT_EQ(line.rfind("QarnReadBuildScript, ", 0), 0u) << line;
  std::getline(lines, line);
  EXPECT_EQ(line, " 1: \"x.bld\"");
  std::getline(lines, line);
  EXPECT_EQ(line, " 2: 148");
  std::getline(lines, line);
  EXPECT_EQ(line, " 3: \"\"");
  std::getline(lines, line);
  EXPECT_EQ(line.rfind(" 4: 0x", 0), 0u) << line;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("QarnBuild, ", 0), 0u) << line;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind(" 1: 0x", 0), 0u) << line;
  std::getline(lines, line);
  EXPECT_EQ(line, " 2: \"all\"");
  std::getline(lines, line);
  EXPECT_EQ(line.rfind(" 3: 0x", 0), 0u) << line;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("QarnCloseBuildScript, ", 0), 0u) << line;
}

TEST_F(Client, ThousandReadCloseCyclesLeaveNothingBehind) {
  script("x.bld");
  long in_use = -1;
  for (int i = 0; i < 1000; ++i) {
    GlobalSymTab *h = nullptr;
    ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "A=1", &h), 0);
    ASSERT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
    // The baseline is taken after the first cycle, so memory that the library allocates once and
    // keeps does not count as a leak. The other 999 cycles must then add nothing.
    if (i == 0) in_use = mem_stats.in_use;
  }
  EXPECT_EQ(mem_stats.in_use, in_use);
  EXPECT_TRUE(rows_free());
  size_t left = 0;
  // SetUp points TMP at this directory, so temporary files left over from the reads would show up
  // here under names starting with "virt".
  for (auto &e : fs::directory_iterator(dir_)) left += e.path().filename().string().rfind("virt", 0) == 0;
  EXPECT_EQ(left, 0u);
}

}  // namespace

namespace {

// Reads the script once for each flag and checks the setting it controls. Flag 0x0020 has no
// setting: it changes the builder type from 1 to 4.
TEST_F(Client, OptionFlagsSwitchTheirSettings) {
  script("x.bld");
  struct Case {
    uint32_t flag;
    int16_t setting;  // 0: the builder type is checked
  } cases[] = {
      {0x0008, GS_NOREDEFINE}, {0x0040, GS_DEBUG},   {0x0080, GS_SILENT},
      {0x0100, GS_NOEXECUTE},  {0x0200, GS_ALL},     {0x0400, GS_IGNORE},
      {0x0800, GS_KEEPWORKING}, {0x1000, GS_SUMMARY}, {0x2000, GS_TOUCH},
      {0x4000, GS_REBUILD},    {0x0020, 0},
  };
  for (const Case &c : cases) {
    GlobalSymTab *h = nullptr;
    // Bit 0x10 keeps the environment and bit 0x8000 is one of the ignored bits, set to show that
    // it changes nothing. For the first case the flags are 0x8018.
    ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 0x10 | c.flag | 0x8000, "", &h), 0);
    if (c.setting != 0) {
      EXPECT_TRUE(QUERYGLOBALSETTING(h, c.setting)) << c.flag;
      EXPECT_EQ(h->builder_type, 1);
    } else {
      EXPECT_EQ(h->builder_type, 4);
    }
    // The read prints the banner unless bit 7 switched it off.
    EXPECT_EQ(QUERYGLOBALSETTING(h, GS_SIGNON_DONE), c.flag == 0x0080 ? 0 : 1) << c.flag;
    EXPECT_EQ(looksym(h, "PATH", 1, nullptr), nullptr);  // no environment macros without bit 2
    EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
  }
}

// Without flag 0x10 only COMSPEC survives. COMSPECX and the lower-case name check that the whole
// name is compared, and with case.
TEST_F(Client, EnvironmentIsWipedUnlessKept) {
  script("x.bld");
  setenv("SOME_VARIABLE", "1", 1);
  setenv("COMSPEC", "/bin/sh", 1);
  setenv("COMSPECX", "x", 1);
  setenv("comspec", "y", 1);
  FREEENVIRONMENT();
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 0, "", &h), 0);
  EXPECT_EQ(dll_getenv("SOME_VARIABLE"), nullptr);
  EXPECT_EQ(dll_getenv("COMSPECX"), nullptr);
  EXPECT_EQ(dll_getenv("comspec"), nullptr);
  EXPECT_STREQ(dll_getenv("COMSPEC"), "/bin/sh");
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
  // The variable is visible again without a new setenv, so the first read did not remove it from
  // the process environment.
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 0x10, "", &h), 0);
  EXPECT_STREQ(dll_getenv("SOME_VARIABLE"), "1");
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
  for (const char *v : {"SOME_VARIABLE", "COMSPECX", "comspec"}) unsetenv(v);
}

TEST_F(Client, CallbacksRegisteredWithAHandleOrTheSecondReadFunction) {
  script("x.bld");
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT2("x.bld", 148, "", &h, QARN_CB_OUTPUT,
                                 reinterpret_cast<QarnCallback>(capture)),
            0);
  EXPECT_EQ(h->output_cb, reinterpret_cast<QarnOutputCallback>(capture));
  ShowMessage(h, "taken %d\n", 1);
  EXPECT_EQ(g_captured, "taken 1\n");
  // Registering a null callback removes the old one, and output goes back to the window.
  EXPECT_EQ(QARNREGISTERBUILDCALLBACK(h, QARN_CB_OUTPUT, nullptr), 0);
  ShowMessage(h, "to the window\n");
  EXPECT_EQ(outwin_recorded(), "to the window\n");
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
  // An unknown type given to the second read function is ignored.
  ASSERT_EQ(QARNREADBUILDSCRIPT2("x.bld", 148, "", &h, 5, nullptr), 0);
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
}

// Takes the place of the target walk and reports status 2 without going through the exit path.
void unmade_targets(GlobalSymTab *ctx, NameList) { ctx->build_status = 2; }

// Result 2 from QARNBUILD means that the context has been released. A build status of 2 with the
// context still alive is therefore returned as 3, so that the client knows it still has to close.
TEST_F(Client, UnmadeTargetsWithALiveContextAreNotResult2) {
  script("x.bld");
  mkpass_set_walk(unmade_targets);
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148 | QARN_OPT_KEEPWORKING, "", &h), 0);
  uint16_t status = 99;
  EXPECT_EQ(QARNBUILD(h, "all", &status), 3);
  EXPECT_EQ(GETGLOBALSYMTABPTR(), h);
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
}

void crash_in_walk(GlobalSymTab *ctx, NameList) { _CRASH(ctx, 5, "Can't complete target"); }

// The two results are separate: the return value 2 says that the context is gone, and the exit
// code 5 of the error comes back through the status pointer.
TEST_F(Client, CrashDuringTheBuildReleasesTheContext) {
  script("x.bld");
  mkpass_set_walk(crash_in_walk);
  QARNREGISTERBUILDCALLBACK(nullptr, QARN_CB_OUTPUT, reinterpret_cast<QarnCallback>(capture));
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 0);
  uint16_t status = 0;
  EXPECT_EQ(QARNBUILD(h, "all", &status), 2);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(g_captured, "Build: Can't complete target.\n");
  EXPECT_TRUE(rows_free());
}

// The quiet setting suppresses only the text; the build still ends with exit code 5.
TEST_F(Client, QuietBuildCrashesSilently) {
  script("x.bld");
  mkpass_set_walk(crash_in_walk);
  QARNREGISTERBUILDCALLBACK(nullptr, QARN_CB_OUTPUT, reinterpret_cast<QarnCallback>(capture));
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 0);
  GLOBALSETTING(h, GS_QUIET, 1);
  uint16_t status = 0;
  EXPECT_EQ(QARNBUILD(h, "all", &status), 2);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(g_captured, "");
}

// With keep-working on, this error returns to its caller, so the line after it runs and sets the
// build status.
void no_rule_keep_working(GlobalSymTab *ctx, NameList) {
  _CRASH(ctx, 10, "don't know how to build \"%s\"", "x.obj");
  ctx->build_status = 4;
}

// The error is reported, but the exiting flag stays clear and the context stays open, so the build
// status 4 comes back as the result and the close is still needed.
TEST_F(Client, NoRuleWithKeepWorkingReportsAndGoesOn) {
  script("x.bld");
  mkpass_set_walk(no_rule_keep_working);
  QARNREGISTERBUILDCALLBACK(nullptr, QARN_CB_OUTPUT, reinterpret_cast<QarnCallback>(capture));
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148 | QARN_OPT_KEEPWORKING, "", &h), 0);
  uint16_t status = 0;
  EXPECT_EQ(QARNBUILD(h, "all", &status), 4);
  EXPECT_EQ(g_captured, "Build: don't know how to build \"x.obj\".\n");
  EXPECT_EQ(h->crash_flags & CRASH_EXITING, 0);
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
}

TEST_F(Client, CatalogTextsReplaceTheBuiltInOnes) {
  // A catalog of one set with message 101.
  const std::string text = "No script \"%s\" here";
  // The layout is header, one set entry, one index entry, then the text. The extra byte stays zero
  // and ends the text; the length stored in the index entry leaves it out.
  std::vector<uint8_t> cat(MSGCAT_HEADER_SIZE + MSGCAT_SET_ENTRY_SIZE + MSGCAT_INDEX_ENTRY_SIZE +
                           text.size() + 1);
  uint32_t index_at = MSGCAT_HEADER_SIZE + MSGCAT_SET_ENTRY_SIZE;
  // Offsets count from the start of the file, so the text begins right after the single index
  // entry.
  uint32_t text_at = index_at + MSGCAT_INDEX_ENTRY_SIZE;
  msgcat_put_header(cat.data(), MsgCatHeader{MSGCAT_MAGIC1, MSGCAT_MAGIC2, MSGCAT_VERSION, 0, 1,
                                             MSGCAT_KIND_FILE});
  msgcat_put_set_entry(cat.data() + MSGCAT_HEADER_SIZE, MsgCatSetEntry{1, 1, index_at});
  msgcat_put_index_entry(cat.data() + index_at,
                         MsgCatIndexEntry{101, text_at, static_cast<uint16_t>(text.size())});
  std::copy(text.begin(), text.end(), cat.begin() + text_at);
  std::ofstream("qarnrk.cat", std::ios::binary)
      .write(reinterpret_cast<const char *>(cat.data()), static_cast<std::streamsize>(cat.size()));
  QARNREGISTERBUILDCALLBACK(nullptr, QARN_CB_OUTPUT, reinterpret_cast<QarnCallback>(capture));
  GlobalSymTab *h = nullptr;
  // Message 101 is the text for a script that can't be opened. The catalog replaces only that
  // text; "Build: " and the closing period are still added around it.
  EXPECT_EQ(QARNREADBUILDSCRIPT("missing.bld", 148, "", &h), 4);
  EXPECT_EQ(g_captured, "Build: No script \"missing.bld\" here.\n");
}

TEST_F(Client, CommandLineMainWithoutAScriptEndsWithExitCode5) {
  char arg0[] = "build", arg1[] = "-NoLogo";
  char *argv[] = {arg0, arg1, nullptr};
  EXPECT_EQ(QARNHANDLEBUILDCMDLINE(2, argv, nullptr), 5);
  EXPECT_EQ(outwin_recorded(), "Build: Error:  No build script found or specified.\n");
  EXPECT_TRUE(rows_free());
}

// The name after "-xbmtm:" labels the statistics. The times differ from run to run, so those lines
// are compared only by their beginning, and the last getline shows that nothing follows them.
TEST_F(Client, CommandLineMainRunsTheBuildAndReportsTheStatistics) {
  script("makefile");
  char arg0[] = "build", arg1[] = "-xbmtm:mybuild", arg2[] = "all", arg3[] = "-NoLogo";
  char *argv[] = {arg0, arg1, arg2, arg3, nullptr};
  EXPECT_EQ(QARNHANDLEBUILDCMDLINE(4, argv, nullptr), 0);
  EXPECT_EQ(arg1[0], 0);  // the benchmark option is blanked
  std::string report = outwin_recorded();
  std::istringstream lines(report);
  std::string line;
  // The build's own lines come first: "all" has no dependents and no commands.
  std::getline(lines, line);
  EXPECT_EQ(line, "\"all\" is up to date.") << report;
  std::getline(lines, line);
  EXPECT_EQ(line, "build complete.") << report;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("|** mybuild ", 0), 0u) << report;
  EXPECT_NE(line.find(" TEV_551.2"), std::string::npos);
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("|**\tElapsed time: ", 0), 0u) << report;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("|**\tSet up  time: ", 0), 0u) << report;
  EXPECT_FALSE(std::getline(lines, line)) << report;
}

TEST_F(Client, ScannerMainWarnsWhenNoFilesAreGiven) {
  char arg0[] = "quorix";
  char *argv[] = {arg0, nullptr};
  EXPECT_EQ(QARNHANDLEQUORIXCMDLINE(1, argv, nullptr), 0);
  std::string shown = outwin_recorded();
  // The scanner's banner names Quorix.
  EXPECT_EQ(shown.rfind("Network QARN Quorix TEV_551.2 for Microsoft Windows\n", 0), 0u) << shown;
  const std::string warnings = "quorix: warning, no files found.\nquorix: warning, no files processed.\n";
  // Guards the subtraction below, which would wrap round to a huge offset if the output were
  // shorter than the warnings.
  ASSERT_GE(shown.size(), warnings.size());
  EXPECT_EQ(shown.substr(shown.size() - warnings.size()), warnings);
  EXPECT_TRUE(rows_free());
}

TEST_F(Client, InheritedDescriptorsStayOpen) {
  int fd = open(".", O_RDONLY);
  ASSERT_GE(fd, 0);
  // F_DUPFD returns the lowest free descriptor that is at least 9, which gives one well above the
  // standard ones without closing anything already in use.
  int high = fcntl(fd, F_DUPFD, 9);
  CLOSENONSTANDARDINHERITEDFILES();
  // F_GETFD gives -1 for a closed descriptor, so any other value shows that the call left it open.
  EXPECT_NE(fcntl(high, F_GETFD), -1);
  close(high);
  close(fd);
}

TEST_F(Client, TraceTypeWithoutAnArgumentTakesNone) {
  // The list ends at 0. Type 8 is not recognized and takes no argument, so "text" still goes to
  // type 24 and the pointer to type 26, which prints the number it points to.
  static const int16_t types[] = {8, 24, 26, 0};
  uint16_t value = 7;
  TraceApiCall("Probe", types, "text", &value);
  std::string log = slurp("qarnzel.log");
  EXPECT_NE(log.find("Probe, "), std::string::npos);
  EXPECT_NE(log.find("\n 1: unrecognized data type\n 2: \"text\"\n 3: 7\n"), std::string::npos)
      << log;
}

// The name "-" means "use the other channel's file", so the order of calls matters: it has no
// effect until output has a file of its own.
TEST_F(Client, RedirectionFollowsTheOtherChannelOrStaysOnTheConsole) {
  script("x.bld");
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 0);
  RedirectErrors(h, "-");  // no file to follow: errors stay on the console
  EXPECT_EQ(h->err_name, nullptr);
  RedirectOutput(h, "all.log");
  RedirectOutput(h, "other.log");  // a channel redirected once stays so
  RedirectErrors(h, "-");          // now errors follow output into its file
  ShowMessage(h, "out\n");
  _SHOWERROR(h, "err\n");
  EXPECT_EQ(QARNCLOSEBUILDSCRIPT(h), 0);
  EXPECT_EQ(slurp("all.log"), "out\nerr\n");
  EXPECT_FALSE(fs::exists("other.log"));
}

TEST_F(Client, RedirectionFileThatCannotBeMadeEndsTheBuild) {
  script("x.bld");
  QARNREGISTERBUILDCALLBACK(nullptr, QARN_CB_OUTPUT, reinterpret_cast<QarnCallback>(capture));
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 0);
  // The redirection itself ends through the exit path and returns exit code 5. The context is
  // released, so no close follows.
  EXPECT_EQ(QARNREDIRECTBUILDOUTPUT(h, "no/such/dir/out.txt", nullptr), 5);
  EXPECT_EQ(g_captured, "Build: Error:  Can't open file \"no/such/dir/out.txt\" for redirection.\n");
  EXPECT_TRUE(rows_free());
}

TEST_F(Client, CtrlBreakInASlaveEndsWithExitCode11) {
  script("x.bld");
  GlobalSymTab *h = nullptr;
  ASSERT_EQ(QARNREADBUILDSCRIPT("x.bld", 148, "", &h), 0);
  // The role is set directly in the context after the read. It changes the exit code of a break
  // from 4 to 11, while the build still returns 2.
  h->role = ROLE_SLAVE;
  raise(SIGINT);
  uint16_t status = 0;
  EXPECT_EQ(QARNBUILD(h, "all", &status), 2);
  EXPECT_EQ(status, 11);
  EXPECT_TRUE(rows_free());
}

}  // namespace
