// Build command line: the argument reader, the two passes, the flag and argument macros, the
// switches directive.
#include "engine/script/cmdline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/script/argread.h"
#include "engine/script/reader_fixture.h"

namespace {

using reader_test::g_output;

// Feeds literal word lists to the argument reader and the two passes, then checks settings,
// macros, name lists and captured output. The fixture holds the variables that the passes write,
// so a test can run start(), first() and second() by hand or both() for the whole sequence. The
// reader tests call NextArg directly and open "@" files themselves. Cases that end the build run
// inside exit_code(), which hands them a context and returns the exit code.
class CmdLine : public reader_test::Reader {
 protected:
  // Also called by hand between table cases, which is why it puts the variables back to their
  // starting values. The reader is stopped while ctx_ still exists, before the base class runs;
  // ctx_ is null when the exit path has released it.
  void TearDown() override {
    if (ctx_ != nullptr) StopArgReader(ctx_);
    FREE_NAMELIST(&targets_);
    for (char **t : {&args_, &flags_, &macros_, &builtins_file_, &compile_name_}) mem_free_null(t);
    builtins_ = toolsini_ = envmacros_ = keepenv_ = ini_pending_ = 1;
    question_ = compile_ = 0;
    Reader::TearDown();
  }
  // argv[0] is the program; the rest are the words.
  void start(std::vector<std::string> words, GlobalSymTab *ctx = nullptr) {
    argv_store_ = std::move(words);
    argv_store_.insert(argv_store_.begin(), "build");
    argv_.clear();
    // The pointers lead into argv_store_, a member so that the strings outlive this call; changing
    // it while the reader is in use would leave them dangling.
    for (std::string &w : argv_store_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    StartArgReader(ctx != nullptr ? ctx : ctx_, static_cast<uint16_t>(argv_store_.size()),
                   argv_.data());
  }
  void first() { FIRSTCMDLINEPASS(ctx_, &builtins_, &toolsini_, &question_, &envmacros_, &keepenv_); }
  // The 0 says that there is no compiled script, so -f and -b names are kept.
  void second() {
    SECONDCMDLINEPASS(ctx_, 0, &compile_, &compile_name_, &ini_pending_, &toolsini_, &builtins_,
                      &args_, &flags_, &macros_, &builtins_file_, &targets_, &question_,
                      &envmacros_, &keepenv_);
  }
  // Both passes over the words, then the flag and argument macros, as the command-line main runs.
  void both(const std::vector<std::string> &words) {
    start(words);
    first();
    // The first pass has consumed the words, so the reader is started afresh for the second.
    start(words);
    second();
    DEFINEFLAGANDARGUMENTMACROS(ctx_, flags_, macros_, args_);
  }
  int count(const std::string &text) {
    int n = 0;
    for (size_t p = g_output.find(text); p != std::string::npos; p = g_output.find(text, p + 1)) ++n;
    return n;
  }

  std::vector<std::string> argv_store_;
  std::vector<char *> argv_;
  // With ini_pending_ at 1 the second pass begins in its early phase.
  uint16_t builtins_ = 1, toolsini_ = 1, question_ = 0, envmacros_ = 1, keepenv_ = 1;
  uint16_t compile_ = 0, ini_pending_ = 1;
  char *args_ = nullptr, *flags_ = nullptr, *macros_ = nullptr, *builtins_file_ = nullptr;
  char *compile_name_ = nullptr;
  NameList targets_ = nullptr;
};

TEST_F(CmdLine, StackedFlagsMacroAndTarget) {
  both({"-dn", "CFLAGS=-O", "all"});
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_DEBUG), 1);
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_NOEXECUTE), 1);
  EXPECT_EQ(names(targets_), std::vector<std::string>{"all"});
  EXPECT_EQ(macro("CFLAGS"), "-O");
  Symbol *cflags = looksym(ctx_, "CFLAGS", 1, nullptr);
  ASSERT_NE(cflags, nullptr);
  EXPECT_EQ(macro_origin(cflags), 6);
  EXPECT_EQ(macro("_Flags"), "-d -n");
  EXPECT_EQ(macro("MAKEFLAGS"), "d -n");
  EXPECT_EQ(macro("_FlagsMacros"), "-d -n CFLAGS=-O");
  EXPECT_EQ(macro("_Macros"), "CFLAGS=-O");
  EXPECT_EQ(macro("_Arguments"), "-dn CFLAGS=-O all");
  EXPECT_EQ(macro("FIRSTTARGET"), "all");
  // Counting proves that the warning comes from one pass and not from both.
  EXPECT_EQ(count("Warning:  Flag stacking:  -dn processed as -d.\n"), 1);
  EXPECT_EQ(count("Warning:  Flag stacking:  -dn processed as -n.\n"), 1);
  // The n in "-dn" is not an early option, so the second pass has read TOOLS.INI.
  EXPECT_EQ(ini_pending_, 0);
}

// Words of argument files: continued lines, quotes, Ctrl-Z, nesting.
TEST_F(CmdLine, ArgumentFilesGiveTheirWords) {
  // In the third case Ctrl-Z ends the file, so nothing behind it arrives. Its hex escape stops at
  // the t of "three"; a letter from a to f there would become part of the escape.
  struct Case {
    const char *file;
    std::vector<std::string> words;
  } cases[] = {
      {"-d \\\n-n\n", {"-d", "-n"}},
      {"\"a b\" c\\\"d 'e\\'f'\r\n", {"a b", "c\"d", "e'f"}},
      {"one\n\n   \ntwo\x1athree\nfour\n", {"one", "two"}},
      {"x\\y \"p\\\\q\"\n", {"x\\y", "p\\q"}},
  };
  for (const Case &c : cases) {
    write("words.rsp", c.file);
    start({"@words.rsp", "last"});
    std::vector<std::string> got;
    while (char *w = NextArg(ctx_, 0)) {
      // NextArg returns the "@" word unchanged; opening the file is the caller's task, as
      // Pass::word() does it.
      if (w[0] == '@') {
        OpenArgFile(ctx_, w);
        continue;
      }
      got.emplace_back(w);
    }
    std::vector<std::string> want = c.words;
    // The word after the file shows that reading returns to the command line when the file ends.
    want.push_back("last");
    EXPECT_EQ(got, want) << c.file;
  }
}

TEST_F(CmdLine, NestedArgumentFilesContinueTheOuterOne) {
  write("outer.rsp", "a @inner.rsp\nd\n");
  write("inner.rsp", "b\nc\n");
  start({"@outer.rsp", "e"});
  std::vector<std::string> got;
  while (char *w = NextArg(ctx_, 0)) {
    if (w[0] == '@')
      OpenArgFile(ctx_, w);
    else
      got.emplace_back(w);
  }
  // The d stands on the line after the "@" word, so the outer file must resume where it was left.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(CmdLine, MacroValuedWordIsReadAsAList) {
  PUTMACRO(ctx_, "OPTS", mem_strdup("-n  x.bld"), 6);
  start({"$(OPTS)", "t"});
  std::vector<std::string> got;
  while (char *w = NextArg(ctx_, 1)) got.emplace_back(w);
  EXPECT_EQ(got, (std::vector<std::string>{"-n", "x.bld", "t"}));
}

// Errors of the command line: exit code and the message shown.
TEST_F(CmdLine, ErrorsEndTheBuild) {
  write("self.rsp", "-n @self.rsp\n");
  // The quotes leave a bare "@" that comes from a file. It gets the reader's own message, while a
  // bare "@" on the command line gets the missing filespec one.
  write("empty.rsp", "@\"\"\n");
  struct Case {
    std::vector<std::string> words;
    int code;
    const char *text;
  } cases[] = {
      {{"-f", "-n"}, 5, "Build: filespec must follow \"-f\" flag.\n"},
      {{"-Emulate", "gnu"}, 5, "-Emulate flag requires \"Make\", \"Nmake\", or \"Builder\" argument"},
      {{"-Diag", "12"}, 5, "expected hex digit after -Diag flag"},
      {{"@self.rsp"}, 6, "Build: command file loop \"@self.rsp\".\n"},
      {{"@missing.rsp"}, 5, "can't find argument file \"missing.rsp\""},
      {{"@empty.rsp"}, 5, "filespec must immediately follow @ flag"},
      {{"@"}, 5, "filespec must follow \"-@\" flag"},
      {{"-Slave", "-xo", "out.log"}, 5, "You cannot use -xo with the -Slave flag"},
      {{"-QueueDir"}, 5, "The \"-QueueDir\" flag must be followed with a directory"},
      {{"-DirectAll", "-"}, 5, "You cannot use - as an argument for the -DirectAll flag"},
  };
  for (const Case &c : cases) {
    // Cleared for each case, or text from an earlier one could satisfy the search.
    g_output.clear();
    int code = exit_code([&](GlobalSymTab *ctx) {
      start(c.words, ctx);
      // The first pass is enough here, as these errors arise before the second would start.
      FIRSTCMDLINEPASS(ctx, &builtins_, &toolsini_, &question_, &envmacros_, &keepenv_);
    });
    EXPECT_EQ(code, c.code) << c.words[0];
    EXPECT_NE(g_output.find(c.text), std::string::npos) << c.words[0] << ": " << g_output;
    // The failed run ended its context, so the fixture gets a fresh one with output capture on and
    // the sign-on off.
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    ctx_->output_cb = reader_test::capture;
    GLOBALSETTING(ctx_, GS_SIGNON, 0);
  }
}

TEST_F(CmdLine, UnknownFlagShowsTheUsageOnceAndExits1) {
  int code = exit_code([&](GlobalSymTab *ctx) {
    start({"-y"}, ctx);
    FIRSTCMDLINEPASS(ctx, &builtins_, &toolsini_, &question_, &envmacros_, &keepenv_);
  });
  EXPECT_EQ(code, 1);
  // Comparing the complete output shows that nothing is printed before or after the usage.
  EXPECT_EQ(g_output,
            "Build:  Unknown flag \"-y\"\n"
            "Usage:  build [macro=string...] [flag [argument]...] [target...]\n");
}

TEST_F(CmdLine, InitAfterATargetMustComeFirst) {
  write("x.ini", "");
  int code = exit_code([&](GlobalSymTab *ctx) {
    // both() works on ctx_, so it has to be the context that exit_code() supplies.
    ctx_ = ctx;
    // The first pass accepts the late -Init. In the second, "all" has already caused TOOLS.INI to
    // be read, so the option is refused.
    both({"all", "-Init", "x.ini"});
  });
  ctx_ = nullptr;  // released by the exit path
  EXPECT_EQ(code, 5);
  EXPECT_NE(g_output.find("\"-Init\" flag must occur first"), std::string::npos) << g_output;
}

// Options and what they switch, both passes run.
TEST_F(CmdLine, OptionsSetTheirSettings) {
  struct Case {
    std::vector<std::string> words;
    std::vector<int> on;
    std::vector<int> off;
    const char *flags;  // _Flags, or null when not defined
  } cases[] = {
      {{"-Debug"}, {GS_DEBUG, GS_DEBUG_DECISIONS, GS_DEBUG_SLAVE}, {GS_NOEXECUTE}, "-Debug"},
      {{"-debug"}, {GS_DEBUG}, {}, "-Debug"},
      {{"-Distribute"}, {GS_DISTRIBUTE_GIVEN}, {GS_DEBUG}, "-Distribute"},
      {{"-#2"}, {GS_KEEPTEMP}, {}, "-#2"},
      {{"-Diag", "2"}, {GS_KEEPTEMP}, {}, "-Diag 2"},
      {{"-s", "-i", "-k", "-t", "-p", "-a"},
       {GS_SILENT, GS_IGNORE, GS_KEEPWORKING, GS_TOUCH, GS_SUMMARY, GS_ALL}, {GS_SIGNON}, "-s -i -k -t -p -a"},
      {{"-r"}, {GS_NO_INIFILE, GS_NO_BUILTINS}, {}, nullptr},
      {{"-Quiet"}, {GS_QUIET}, {GS_SIGNON}, "-Quiet"},
      {{"-NoDebug"}, {GS_NODEBUG}, {GS_DEBUG_MACROS}, "-NoDebug"},
      {{"-Emulate", "nm"}, {GS_EMULATION_GIVEN}, {GS_REMAKE}, "-Emulate nm"},
      {{"-m"}, {GS_EMULATION_GIVEN, GS_REMAKE}, {}, "-m"},
  };
  // Each case runs on a context of its own, made by the TearDown() and SetUp() calls at the end.
  // That "-Distribute" leaves GS_DEBUG off shows that the long name is matched before d.
  for (const Case &c : cases) {
    both(c.words);
    for (int n : c.on) EXPECT_EQ(QUERYGLOBALSETTING(ctx_, static_cast<int16_t>(n)), 1) << c.words[0] << " " << n;
    for (int n : c.off) EXPECT_EQ(QUERYGLOBALSETTING(ctx_, static_cast<int16_t>(n)), 0) << c.words[0] << " " << n;
    // "-r" is not recorded as a flag, so its text is empty, comes back as null and leaves _Flags
    // undefined.
    EXPECT_EQ(macro("_Flags"), c.flags != nullptr ? c.flags : "<undefined>") << c.words[0];
    TearDown();
    SetUp();
  }
}

TEST_F(CmdLine, EmulationDistributionAndScripts) {
  both({"-Emulate", "nmake", "-f", "a.bld", "-Distribute", "-q", "t1", "-Script", "b.bld", "t2"});
  EXPECT_EQ(ctx_->builder_type, BUILDER_NMAKE);
  EXPECT_EQ(ctx_->role, ROLE_MASTER);
  EXPECT_EQ(question_, 1);  // -q is the query option in Nmake emulation
  std::vector<std::pair<std::string, int>> got;
  for (NameListNode *n = targets_; n != nullptr; n = n->next) got.emplace_back(n->text, n->value);
  // Scripts and targets share one list in the order given, told apart by the value. The script
  // name a.bld comes first but does not become FIRSTTARGET.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"a.bld", 1}, {"t1", 0}, {"b.bld", 1}, {"t2", 0}}));
  EXPECT_EQ(macro("FIRSTTARGET"), "t1");
  Symbol *marker = looksym(ctx_, "", 23, nullptr);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(static_cast<RuleInfo *>(marker->value)->kind, 1);
  EXPECT_EQ(macro("_Arguments"), "-Emulate nmake -f a.bld -Distribute -q t1 -Script b.bld t2");
}

TEST_F(CmdLine, WordsFromArgumentFilesAreNotArguments) {
  write("more.rsp", "-n \"two words\"\n");
  both({"@more.rsp", "\"a b\"", "X=1"});
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_NOEXECUTE), 1);
  // The words of the file are missing although they took effect. The quotes of "a b" belong to the
  // word itself, and recording a word with a blank adds another pair.
  EXPECT_EQ(macro("_Arguments"), "@more.rsp \"\"a b\"\" X=1");
  EXPECT_EQ(names(targets_), (std::vector<std::string>{"two words", "\"a b\""}));
}

TEST_F(CmdLine, RebuildListAndBatchFile) {
  // The blank in the list needs the quotes, which are stripped before it is stored; "out" has no
  // extension and gets one.
  both({"-Rebuild", "\"x y\"", "-Batch", "out"});
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_REBUILD), 1);
  EXPECT_STREQ(ctx_->rebuild_list, "x y");
  EXPECT_STREQ(ctx_->batch_file, "out.bat");
  EXPECT_STREQ(ctx_->batch_kind, "batch file");
}

// The option's argument is the default version label, as the directive's is.
TEST_F(CmdLine, RebuildLabelBecomesTheDefaultVersionLabel) {
  both({"-Rebuild", "REL"});
  EXPECT_STREQ(ctx_->default_version, "-vREL");
}

TEST_F(CmdLine, SwitchesDirectiveChangesSettingsAndFlags) {
  both({"-d", "-i"});
  ASSERT_EQ(macro("_Flags"), "-d -i");
  CmdSwitchesDirective(ctx_, "+s -d");
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_SILENT), 1);
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_DEBUG), 0);
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_DEBUG_MACROS), 0);
  // The text goes from "-d -i" to "-d -i -s" and then loses -d, so the new switch stands last.
  EXPECT_EQ(macro("_Flags"), "-i -s");
  EXPECT_EQ(macro("MAKEFLAGS"), "i -s");
  g_output.clear();
  // The option table knows k, but the directive does not accept it, so it must warn and leave the
  // setting alone.
  CmdSwitchesDirective(ctx_, "+k");
  EXPECT_NE(g_output.find("unsupported flag \"+k\" ignored in !CmdSwitches directive"),
            std::string::npos)
      << g_output;
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_KEEPWORKING), 0);
}

TEST_F(CmdLine, SwitchesDirectiveInAScript) {
  // No pass has run here, so the directive starts from an undefined _Flags and creates it.
  read("!cmdswitches +n\n");
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_NOEXECUTE), 1);
  EXPECT_EQ(macro("_Flags"), "-n");
}

// The command-line main puts the words of MAKEOPTS and BUILD in front of its arguments.
TEST_F(CmdLine, MainTakesWordsFromTheEnvironment) {
  write("makefile", "all :\n");
  // The single quotes are for the shell. The double quotes reach the program and keep "1 2" in one
  // word, which _Arguments then shows quoted as a whole; -p makes the run print its macros.
  std::string cmd = std::string("MAKEOPTS='-p' BUILD='X=\"1 2\"' ") + TEV_QARNMAKE_DRV +
                    " -NoLogo all > run.out 2>&1";
  int st = std::system(cmd.c_str());
  std::ifstream in("run.out");
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(st, 0) << out;
  EXPECT_NE(out.find("\tX = 1 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\t_Arguments = -p \"X=1 2\" -NoLogo all\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\"all\" is up to date."), std::string::npos) << out;
}

}  // namespace
