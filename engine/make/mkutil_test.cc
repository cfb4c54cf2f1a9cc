// Engine utilities: text helpers, the default build script, the base environment, the yield
// point's keys and idle callback, the argument-vector insertion and the banner.
#include "engine/make/mkutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "engine/base/taskenv.h"
#include "engine/make/mkpass.h"
#include "engine/make/outwin.h"
#include "engine/script/reader_fixture.h"

namespace {

using reader_test::g_output;

// Runs the text helpers and the argument insertion on plain buffers, and the parts that need a
// build context on the reader fixture. Through this class a test gets ctx_, files written by write
// and messages collected in g_output, while exit_code turns an ending build into a number to
// compare. The environment tests follow a fixed order: set, save, change, then restore or look up.
class Util : public reader_test::Reader {};

TEST(UtilText, StripQuotesSqueezeAndNameCut) {
  // The last row has a backslash outside quotes: it stays, and the quote after it opens a quoting
  // that never ends, hence 1.
  struct Strip {
    const char *in, *out;
    int open;
  } strips[] = {
      {"\"a b\"c rest", "a bc", 0},   {"'it\\'s' x", "it's", 0}, {"\"a\\\\b\"", "a\\b", 0},
      {"plain\tnext", "plain", 0},    {"\"open", "open", 1},     {"x\\\"y", "x\\y", 1},
  };
  for (const Strip &c : strips) {
    std::string buf = c.in;
    EXPECT_EQ(StripQuotes(buf.data()), c.open) << c.in;
    EXPECT_STREQ(buf.c_str(), c.out) << c.in;
  }
  struct Pair {
    const char *in, *out;
  } squeezes[] = {{"a  b\t\tc", "a b c"}, {"a\tb", "a\tb"}, {"  x ", " x "}, {"", ""}};
  for (const Pair &c : squeezes) {
    std::string buf = c.in;
    SqueezeBlanks(buf.data());
    EXPECT_STREQ(buf.c_str(), c.out) << c.in;
  }
  Pair cuts[] = {{"dir/a-b_c.obj(x){y}", "dir/a-b_c.obj(x){y}"}, {"name;rest", "name"},
                 {"a b", "a"}, {"$@:!%'`&#\\", "$@:!%'`&#\\"}, {"x=1", "x"}};
  for (const Pair &c : cuts) {
    std::string buf = c.in;
    // The expected result follows from the row: 1 when the name should come through unchanged, 0
    // when it should be cut.
    EXPECT_EQ(CutInvalidNameChars(buf.data()), std::string(c.in) == c.out ? 1 : 0) << c.in;
    EXPECT_STREQ(buf.c_str(), c.out) << c.in;
  }
}

TEST_F(Util, DefaultBuildScriptName) {
  struct Case {
    std::vector<const char *> files;
    uint16_t builder;
    const char *name;  // null: no default script
  } cases[] = {
      {{}, BUILDER_NATIVE, "script.bld"},
      {{"makefile", "script"}, BUILDER_NATIVE, "script"},
      {{"makefile.mak"}, BUILDER_NATIVE, "makefile.mak"},
      {{"script"}, BUILDER_NMAKE, "script.bld"},
      {{"makefile"}, BUILDER_MAKE, "makefile"},
  };
  for (const Case &c : cases) {
    // The rows share one directory, so a file left by the row before could win the search.
    for (const char *f : {"script.bld", "script", "makefile", "makefile.mak"}) std::remove(f);
    for (const char *f : c.files) write(f, "");
    ctx_->builder_type = c.builder;
    char *name = DefaultBuildScriptName(ctx_);
    EXPECT_STREQ(name, c.name);
    mem_free(name);
  }
  std::remove("makefile");
  write("makefile.mak", "");
  // makefile.mak is now the only candidate; ".MAK" must refuse it despite the letter case.
  PUTMACRO(ctx_, "DEFAULT_SUFFIXES", mem_strdup(".obj .MAK .bld"), 5);
  ctx_->builder_type = BUILDER_NATIVE;
  EXPECT_EQ(DefaultBuildScriptName(ctx_), nullptr);  // makefile.mak, listed
}

TEST_F(Util, BaseEnvironmentIsRestored) {
  InstanceSetenv("KEEP", "1");
  SAVEBASEENVIRONMENT(ctx_);
  char *before = nullptr;
  // The old entry has to be found before InstanceSetenv replaces it in the array; afterwards its
  // block could no longer be reached from there.
  for (char **e = *GET_ENVIRON(); *e != nullptr; ++e)
    if (std::strncmp(*e, "KEEP=", 5) == 0) before = *e;
  InstanceSetenv("KEEP", "changed");
  mem_free(before);  // setting a variable leaves its old entry to the caller
  InstanceSetenv("ADDED", "x");
  RESTOREBASEENVIRONMENT(ctx_);
  EXPECT_STREQ(InstanceGetenv("KEEP"), "1");
  EXPECT_EQ(InstanceGetenv("ADDED"), nullptr);
  // TMP is not set by this test: it shows that variables present at the save survive the wipe.
  EXPECT_STREQ(InstanceGetenv("TMP"), dir_.c_str());
}

// The saved base environment answers by name whatever the letter case, the task's own
// environment through the exported look-ups.
TEST_F(Util, BaseEnvironmentValuesAndTheTasksVariables) {
  InstanceSetenv("Base_Var", "one=two");
  // This longer name shares its beginning with Base_Var, so a look-up that compared only a prefix
  // could pick the wrong entry.
  InstanceSetenv("BASE_VARX", "other");
  SAVEBASEENVIRONMENT(ctx_);
  char *before = nullptr;
  for (char **e = *GET_ENVIRON(); *e != nullptr; ++e)
    if (std::strncmp(*e, "Base_Var=", 9) == 0) before = *e;
  InstanceSetenv("Base_Var", "changed");
  mem_free(before);
  char *v = GetBaseEnvValue(ctx_, "BASE_VAR");
  EXPECT_STREQ(v, "one=two");
  mem_free(v);
  EXPECT_EQ(GetBaseEnvValue(ctx_, "BASE_V"), nullptr);
  EXPECT_EQ(GetBaseEnvValue(ctx_, "MISSING"), nullptr);
  EXPECT_STREQ(QARNRKGETINSTANCEENVVAR("Base_Var"), "changed");
  // Unlike the saved list, the task's environment is searched with letter case counting.
  EXPECT_EQ(QARNRKGETINSTANCEENVVAR("BASE_VAR"), nullptr);
  EXPECT_EQ(QARNRK_GET_ENVIRON(), GET_ENVIRON());
}

uint16_t g_idle_answer;
int g_idle_calls;
uint16_t idle() {
  ++g_idle_calls;
  return g_idle_answer;
}

TEST_F(Util, YieldTakesKeysAndAsksTheIdleCallback) {
  ctx_->idle_cb = idle;
  g_idle_answer = 0;
  g_idle_calls = 0;
  ASSERT_NE(OpenOutputWindow(0, 0, 1, 0), 0);  // the keys come from the output window
  GLOBALSETTING(ctx_, GS_DEBUG_TOGGLE, 1);
  // The same key switches the setting on in the first round and off in the second.
  for (int i = 0; i < 2; ++i) {
    outwin_type_key('D');
    BuildYield(ctx_);
    EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_DEBUG_MACROS), i == 0 ? 1 : 0);
  }
  EXPECT_EQ(g_output, ".Debug (all forms) is ON.\n.Debug (all forms) is OFF.\n");
  outwin_type_key('d');  // neither master nor slave: nothing
  BuildYield(ctx_);
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_DEBUG_MASTER), 0);
  ctx_->role = ROLE_SLAVE;
  g_output.clear();
  outwin_type_key('q');
  BuildYield(ctx_);
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_SLAVE_EXIT), 1);
  EXPECT_EQ(g_output, "Slave will exit after current job.\n");
  // One call for each of the four yields so far: two with 'D', one with 'd' and one with 'q'.
  EXPECT_EQ(g_idle_calls, 4);
  // 'X' ends the build with code 11, unlike the idle callback's interruption below, which gives 5.
  outwin_type_key('X');
  EXPECT_EQ(exit_code([](GlobalSymTab *ctx) { BuildYield(ctx); }), 11);
}

TEST_F(Util, IdleCallbackInterrupts) {
  ctx_->idle_cb = idle;
  // A non-zero answer from the callback is what ends the build; the test above answers 0 and
  // carries on.
  g_idle_answer = 1;
  EXPECT_EQ(exit_code([](GlobalSymTab *ctx) { BuildYield(ctx); }), 5);
}

TEST(UtilArgv, WordsGoAfterTheProgramName) {
  char a0[] = "build", a1[] = "all";
  char *argv[] = {a0, a1, nullptr};
  char **v = argv;
  uint16_t argc = 2;
  // Covers blanks at both ends, a double blank, a quoted blank, an escaped quote and a tab. The
  // four words land between "build" and "all".
  ADD_ARGV(&argc, &v, " -n  \"two words\" a\\\"b\tlast ");
  std::vector<std::string> got(v, v + argc);
  EXPECT_EQ(got, (std::vector<std::string>{"build", "-n", "two words", "a\"b", "last", "all"}));
  EXPECT_EQ(v[argc], nullptr);
  // a0 and a1 are local arrays, so this also relies on the original words not being freed.
  FreeAddedArgv(v, argv, 2);
}

TEST_F(Util, BannerNamesTheProductOnce) {
  GLOBALSETTING(ctx_, GS_SIGNON, 1);
  SIGNON(ctx_);
  // The second call must add nothing: the first has cleared GS_SIGNON, and the search from
  // position 1 below finds no second "Network".
  SIGNON(ctx_);
  EXPECT_EQ(g_output.rfind("Network QARN Trevalon TEV_551.2 for Microsoft Windows\n", 0), 0u) << g_output;
  EXPECT_EQ(g_output.find("Network", 1), std::string::npos);
  EXPECT_NE(g_output.find("Today's date is "), std::string::npos);
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_SIGNON_DONE), 1);
}

}  // namespace
