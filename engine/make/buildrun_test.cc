// Builds of small scripts in a temporary directory through the run driver, with a command runner
// that records the command texts and answers scripted statuses.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/filesys.h"
#include "engine/make/mkpass.h"
#include "engine/make/omf_fixture.h"
#include "engine/make/runcmd.h"
#include "engine/make/srcpath.h"
#include "engine/script/condline.h"
#include "engine/script/directives.h"
#include "engine/script/rdhooks.h"
#include "engine/script/reader_fixture.h"

namespace {

using reader_test::g_output;

std::vector<std::string> g_commands;
std::map<std::string, std::vector<int>> g_statuses;  // per command text, consumed in order
std::map<std::string, std::string> g_creates;        // command text -> file it writes

int fake_runner(GlobalSymTab *, const char *command, int, int) {
  g_commands.emplace_back(command);
  auto made = g_creates.find(command);
  if (made != g_creates.end()) {
    std::FILE *f = std::fopen(made->second.c_str(), "w");
    if (f != nullptr) std::fclose(f);
  }
  auto it = g_statuses.find(command);
  if (it == g_statuses.end() || it->second.empty()) return 0;
  int s = it->second.front();
  it->second.erase(it->second.begin());
  return s;
}

namespace fs = std::filesystem;

class Build : public reader_test::Reader {
 protected:
  void SetUp() override {
    Reader::SetUp();
    g_commands.clear();
    g_statuses.clear();
    g_creates.clear();
    old_ = SetRunCommand(fake_runner);
    now_ = fs::file_time_type::clock::now();
  }
  void TearDown() override {
    SetRunCommand(old_);
    Reader::TearDown();
  }
  // A file whose time is age seconds before the test's start.
  void file(const std::string &name, int age) {
    write(name, "x");
    fs::last_write_time(name, now_ - std::chrono::seconds(age));
  }
  // Runs the walk over the targets; the exit code, 0 when the build ran to its end.
  int build(std::vector<std::string> targets) {
    NameList list = nullptr;
    for (const std::string &t : targets) append_namelist(&list, t.c_str(), 0);
    int code = exit_code([&](GlobalSymTab *ctx) { DORUNTIME(ctx, list); });
    FREE_NAMELIST(&list);
    return code == -100 ? 0 : code;
  }
  // A fresh context for a second build in the same directory.
  void renew() {
    if (ctx_ != nullptr) FreeSymTab(ctx_);
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    ctx_->output_cb = reader_test::capture;
    g_output.clear();
    g_commands.clear();
  }
  RunCommandFn old_ = nullptr;
  fs::file_time_type now_;
};

TEST_F(Build, NewerDependentRunsTheRuleOnceAndASecondBuildIsUpToDate) {
  file("in1", 300);
  file("out", 200);
  file("in2", 100);
  read("out: in1 in2\n\techo new=$? all=$**\n");
  EXPECT_EQ(build({"out"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"echo new=in2 all=in1 in2"}));
  EXPECT_NE(g_output.find("build complete.\n"), std::string::npos) << g_output;
  fs::last_write_time("out", now_);
  renew();
  read("out: in1 in2\n\techo new=$? all=$**\n");
  EXPECT_EQ(build({"out"}), 0);
  EXPECT_TRUE(g_commands.empty());
  EXPECT_NE(g_output.find("\"out\" is up to date.\n"), std::string::npos) << g_output;
}

TEST_F(Build, NewerDependentsAreListedOnceInTheirOrderWhateverTheirLetterCase) {
  file("b.c", 100);
  file("a.c", 100);
  read("out: b.c a.c B.C b.c\n\techo new=$?\n");
  EXPECT_EQ(build({"out"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"echo new=b.c a.c"}));
}

TEST_F(Build, NewerDependentIsShownAsItsFileStateWasFirstWritten) {
  struct Case {
    const char *script;
    std::vector<std::string> commands;
  };
  for (const Case &c :
       {Case{"all: x y\nx: a.h\n\techo x=$?\ny: A.H\n\techo y=$?\n", {"echo x=a.h", "echo y=a.h"}},
        Case{"all: x\nx: a.h a.h\n\techo x=$? all=$**\n", {"echo x=a.h all=a.h a.h"}}}) {
    renew();
    file("x", 200);
    file("y", 200);
    file("a.h", 100);
    read(c.script);
    EXPECT_EQ(build({"all"}), 0) << c.script << g_output;
    EXPECT_EQ(g_commands, c.commands) << c.script;
  }
}

TEST_F(Build, ManyNewerDependentsAreListedOnceWhateverTheirLetterCase) {
  // Enough names that the set which drops repeats has to grow several times.
  std::string deps, upper, expected;
  for (int i = 0; i < 40; ++i) {
    std::string n = "dep" + std::to_string(i) + ".c";
    file(n, 100);
    deps += " " + n;
    upper += " DEP" + std::to_string(i) + ".C";
    expected += (i == 0 ? "" : " ") + n;
  }
  read("out:" + deps + upper + " dep7.c\n\techo new=$?\n");
  EXPECT_EQ(build({"out"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"echo new=" + expected}));
}

TEST_F(Build, MissingTargetIsMadeAndATargetSharedByTwoIsDecidedOnce) {
  file("src", 100);
  read("all: a b\na: mid\n\tmake a\nb: mid\n\tmake b\nmid: src\n\tmake mid\n");
  EXPECT_EQ(build({"all"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"make mid", "make a", "make b"}));
}

TEST_F(Build, IgnoreLimitGoesOnUpToItsValue) {
  read("t:\n\t-3 first\n\tsecond\n\t-3 third\n\tfourth\n");
  g_statuses["first"] = {3};
  g_statuses["third"] = {4};
  EXPECT_EQ(build({"t"}), 5);
  EXPECT_EQ(g_commands, std::vector<std::string>({"first", "second", "third"}));
  EXPECT_NE(g_output.find("error exit 4 from command:\n\t\"third\""), std::string::npos) << g_output;
}

TEST_F(Build, ErrorRuleOfTheExtensionIsUsedBeforeThePlainOne) {
  file("x.c", 100);
  read("x.obj: x.c\n\tcompile\n\tnever\n.ERROR.obj:\n\terrobj\n.ERROR:\n\terr\n");
  g_statuses["compile"] = {2};
  EXPECT_EQ(build({"x.obj"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"compile", "errobj"}));
}

TEST_F(Build, FailingCommandWithoutErrorRuleEndsWithExit5) {
  read("t:\n\tbad\n");
  g_statuses["bad"] = {1};
  EXPECT_EQ(build({"t"}), 5);
}

TEST_F(Build, CycleEndsTheBuildAndKeepWorkingFailsTheTargetsAbove) {
  read("a: b\n\tmake a\nb: a\n\tmake b\n");
  EXPECT_EQ(build({"a"}), 10);
  EXPECT_NE(g_output.find("Cycle in dependency tree for target \"a\""), std::string::npos) << g_output;
  renew();
  read("a: b\n\tmake a\nb: a\n\tmake b\n");
  GLOBALSETTING(ctx_, GS_KEEPWORKING, 1);
  EXPECT_EQ(build({"a"}), 5);
  EXPECT_NE(g_output.find("Cycle in dependency tree for target \"a\""), std::string::npos) << g_output;
  EXPECT_NE(g_output.find("can't complete target \"a\""), std::string::npos) << g_output;
  EXPECT_TRUE(g_commands.empty());
}

TEST_F(Build, NoRuleAndNoFileIsDontKnowHow) {
  read("t: missing\n\tmake t\n");
  EXPECT_EQ(build({"t"}), 10);
  EXPECT_NE(g_output.find("don't know how to build \"missing\""), std::string::npos) << g_output;
}

TEST_F(Build, NoTargetBuildsTheFirstAndNoneAtAllIsExit3) {
  read("first:\n\tone\nsecond:\n\ttwo\n");
  EXPECT_EQ(build({}), 0);
  EXPECT_EQ(g_commands, std::vector<std::string>({"one"}));
  renew();
  read("X = 1\n");
  EXPECT_EQ(build({}), 3);
}

TEST_F(Build, GeneralizedRuleOfTheDependentWinsOverTheSuffixOrder) {
  file("prog.c", 100);
  file("prog.asm", 100);
  read(".SUFFIXES: .asm .c\n.asm.obj:\n\tasm $<\n.c.obj:\n\tcc $<\nprog.obj: prog.c\n");
  EXPECT_EQ(build({"prog.obj"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"cc prog.c"}));
}

TEST_F(Build, TargetWithoutExtensionTakesDefaultDotFirst) {
  read(".DEFAULT.:\n\tdot $@\n.DEFAULT:\n\tplain $@\n");
  EXPECT_EQ(build({"noext"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"dot noext"}));
  renew();
  read(".DEFAULT.:\n\tdot $@\n.DEFAULT:\n\tplain $@\n");
  EXPECT_EQ(build({"with.ext"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"plain with.ext"}));
}

// The decision settings each do their own part: .ALL remakes a target that is up to date, the
// decisions trace shows the newer dependents' times (starred), the internals trace every time.
TEST_F(Build, DecisionSettingsRemakeOrShowTheTimesTheyAreFor) {
  struct Case {
    int16_t setting;  // 0: none
    std::vector<std::string> commands;
    bool old_shown, new_shown;
  };
  for (const Case &c : {Case{0, {"make out"}, false, false},
                        Case{GS_ALL, {"make out"}, false, false},
                        Case{GS_DEBUG_DECISIONS, {"make out"}, false, true},
                        Case{GS_DEBUG_INTERNALS, {"make out"}, true, true},
                        Case{GS_REBUILD, {"make out"}, false, false}}) {
    for (bool with_new : {false, true}) {
      renew();
      file("old.c", 300);
      file("out", 200);
      file("new.c", 100);
      read(with_new ? "out: old.c new.c\n\tmake out\n" : "out: old.c\n\tmake out\n");
      if (c.setting != 0) GLOBALSETTING(ctx_, c.setting, 1);
      EXPECT_EQ(build({"out"}), 0) << c.setting << g_output;
      const bool runs = with_new || c.setting == GS_ALL;
      EXPECT_EQ(g_commands, runs ? c.commands : std::vector<std::string>{}) << c.setting << with_new;
      const size_t old_at = g_output.find("TIME(old.c)=");
      const size_t new_at = g_output.find("TIME(new.c)=");
      EXPECT_EQ(old_at != std::string::npos, c.old_shown) << c.setting << g_output;
      EXPECT_EQ(new_at != std::string::npos, c.new_shown && with_new) << c.setting << g_output;
      if (new_at != std::string::npos) {
        const size_t line = g_output.rfind('\n', new_at);
        EXPECT_EQ(g_output[line == std::string::npos ? 0 : line + 1], '*') << g_output;
      }
    }
  }
}

TEST_F(Build, DefaultRulesSpelledInAnyCaseMakeTargetsWithoutRules) {
  struct Case {
    const char *script, *target, *command;
  };
  for (const Case &c : {Case{".default:\n\tplain $@\n", "a.x", "plain a.x"},
                        Case{".Default.x:\n\text $@\n", "b.x", "ext b.x"},
                        Case{"all: c.x\n\tlink\n.DEFAULT.X:\n\text $@\n", "all", "ext c.x"}}) {
    renew();
    read(c.script);
    EXPECT_EQ(build({c.target}), 0) << c.script << g_output;
    ASSERT_FALSE(g_commands.empty()) << c.script;
    EXPECT_EQ(g_commands.front(), c.command) << c.script;
  }
}

TEST_F(Build, RuleTriedAfterAnExplicitRuleWithoutLinesSeesItsDependentsInTheMacros) {
  struct Case {
    const char *script;
    std::vector<std::string> commands;
  };
  for (const Case &c :
       {Case{".c.obj:\n\tcc $< all=$** at=$@\nprog.obj: extra.h\n",
             {"cc prog.c all=extra.h prog.c at=prog.obj"}},
        Case{"prog.obj: extra.h prog.c\n.DEFAULT:\n\tdef $@ src=$< all=$**\n",
             {"def extra.h src= all=", "def prog.c src= all=",
              "def prog.obj src=extra.h all=extra.h prog.c"}},
        Case{"prog.obj: extra.h prog.c\n\tcc $< all=$** at=$@\n",
             {"cc extra.h all=extra.h prog.c at=prog.obj"}}}) {
    renew();
    file("prog.obj", 200);
    file("prog.c", 100);
    file("extra.h", 100);
    read(c.script);
    EXPECT_EQ(build({"prog.obj"}), 0) << c.script << g_output;
    EXPECT_EQ(g_commands, c.commands) << c.script;
  }
}

TEST_F(Build, NewerDependentsOfARuleWithoutLinesReachTheRuleTriedNext) {
  // The last rule without lines is followed by none: its target's lines see their own $?.
  struct Case {
    const char *script, *target;
    std::vector<std::string> commands;
  };
  for (const Case &c :
       {Case{".c.obj:\n\tcc new=$? at=$@\nprog.obj: extra.h\n", "prog.obj",
             {"cc new=extra.h prog.c at=prog.obj"}},
        Case{"prog.obj: extra.h\n.DEFAULT:\n\tdef $@ new=$?\n", "prog.obj",
             {"def extra.h new=", "def prog.obj new=extra.h"}},
        Case{"all: prog.obj\nprog.obj: extra.h old.h\n\tcc new=$?\n", "all", {"cc new=extra.h"}}}) {
    renew();
    file("prog.obj", 200);
    file("old.h", 300);
    file("prog.c", 100);
    file("extra.h", 100);
    read(c.script);
    EXPECT_EQ(build({c.target}), 0) << c.script << g_output;
    EXPECT_EQ(g_commands, c.commands) << c.script;
  }
}

TEST_F(Build, FailingDefaultRuleUnderKeepWorkingLeavesTheTargetFailed) {
  file("there.x", 100);
  read("all: there.x\n\tnever\n.DEFAULT:\n\tbad\n");
  g_statuses["bad"] = {1};
  GLOBALSETTING(ctx_, GS_KEEPWORKING, 1);
  EXPECT_EQ(build({"all"}), 5) << g_output;
  EXPECT_NE(g_output.find("can't complete target \"all\""), std::string::npos) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"bad"}));
}

TEST_F(Build, OperationLineConditionals) {
  read("t:\n\t%if 1 == 2\n\tno\n\t%elseif 3 > 2\n\tyes\n\t%else\n\tno2\n\t%endif\n\tafter\n");
  EXPECT_EQ(build({"t"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"yes", "after"}));
  renew();
  read("t:\n\t%if 1\n\tin\n");
  EXPECT_EQ(build({"t"}), 5);
  EXPECT_NE(g_output.find("Open conditionals in operation lines"), std::string::npos) << g_output;
  renew();
  read("t:\n\t%else\n");
  EXPECT_EQ(build({"t"}), 5);
  EXPECT_NE(g_output.find("ELSE without preceding IF in operation lines"), std::string::npos);
}

TEST_F(Build, PredefinedMacros) {
  SETPREDEFINEDMACROS(ctx_, "/usr/bin/tev");
  EXPECT_EQ(macro("MAKEVER"), "TEV_551.2");
  EXPECT_EQ(macro("_BuilderType"), "Microsoft Windows");
  EXPECT_EQ(macro("MAKE"), "/usr/bin/tev");
  EXPECT_EQ(macro("SYSTEM"), "MSDOS");
  EXPECT_EQ(macro("SYSMODE"), "REAL");
  EXPECT_EQ(macro("PCTSTATUS"), "0");
  EXPECT_EQ(macro("CC"), "cl");
  EXPECT_EQ(macro("MAKEDIR"), fs::current_path().string());
  EXPECT_EQ(macro("CWD"), fs::current_path().string());
  EXPECT_EQ(macro("_MasterID"), "UNKNOWN");
  std::string ver = macro("SYSVER");
  ASSERT_EQ(ver.size(), 4u);
  EXPECT_EQ(ver[1], '.');
}

}  // namespace

// Dependents are looked for along a brace list or the .SOURCE directories of their extension.
TEST_F(Build, DependentsFoundAlongSourcePathsAndBraceLists) {
  fs::create_directories("src");
  fs::create_directories("inc");
  file("prog.obj", 200);
  file("src/prog.c", 100);
  file("inc/defs.h", 300);
  read(".SOURCE.c : lib src\n"
       "prog.obj : prog.c {inc;src}defs.h\n\tcc $< new=$? all=$**\n");
  EXPECT_EQ(build({"prog.obj"}), 0) << g_output;
  EXPECT_EQ(g_commands,
            std::vector<std::string>({"cc src/prog.c new=src/prog.c all=src/prog.c inc/defs.h"}));
}

// The path a name stands for and the name without its brace list, with a search path declared
// for one extension only.
TEST_F(Build, NamesResolveAlongTheSearchPathOfTheirExtension) {
  fs::create_directories("src");
  fs::create_directories("inc");
  file("src/a.c", 100);
  file("inc/a.c", 100);
  read(".SOURCE.c : lib src\nall :\n");
  struct Case {
    const char *name;
    const char *path;
    const char *bare;
  } cases[] = {
      {"a.c", "src/a.c", "a.c"},       // found in the second directory
      {"gone.c", "lib/gone.c", "gone.c"},  // found nowhere: the first directory
      {"sub/a.c", "sub/a.c", "sub/a.c"},   // a path is not searched for
      {"a.h", "a.h", "a.h"},           // no search path for its extension
      {"noext", "noext", "noext"},
      {"{inc}a.c", "inc/a.c", "a.c"},  // a brace list stands in for the search path
  };
  for (const Case &c : cases) {
    std::string bare = "unset";
    EXPECT_EQ(ResolveName(ctx_, c.name, &bare), c.path) << c.name;
    EXPECT_EQ(bare, c.bare) << c.name;
  }
}

TEST(SourcePaths, BraceListsAndResolution) {
  struct Case {
    const char *text;
    bool found;
    const char *rest;
    std::vector<std::string> dirs;
  } cases[] = {
      {"{a;b c}x.c", true, "x.c", {"a", "b", "c"}},
      {"  {a -ref}x", true, "x", {"a"}},
      {"{a^}b}x", true, "x", {"a^}b"}},
      {"{open x", false, "{open x", {}},
      {"x.c", false, "x.c", {}},
  };
  for (const Case &c : cases) {
    std::string text = c.text;
    std::vector<std::string> dirs;
    EXPECT_EQ(ParseBraceList(&text, &dirs), c.found) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
    EXPECT_EQ(dirs, c.dirs) << c.text;
  }
}

TEST_F(Build, FirstTargetOfALineWithAttributesIsItsName) {
  read("{-c;-O1}t.obj :\n\tcc $@\n");
  EXPECT_EQ(build({}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"cc t.obj"}));
}

// An intermediate dependent (in square brackets) of an existing target is only checked against
// the target's time; it is made, in a second pass after the other dependents, only when the
// target has to be made, and a made intermediate that was not there before goes at the end.
TEST_F(Build, IntermediateDependentsAreMadeOnlyForATargetThatIsOutOfDate) {
  struct Case {
    const char *what;
    int a_c, b_c, lib;  // ages of the sources and of the other dependent; prog is 100
    std::vector<std::string> commands;
  } cases[] = {
      {"all older", 300, 300, 300, {}},
      // b.o comes after the target is known to be out of date: it is made in the first pass.
      {"other dependent newer", 300, 300, 50, {"cc b.c", "cc a.c", "link"}},
      {"the last intermediate's source newer", 300, 50, 300, {"cc a.c", "cc b.c", "link"}},
      {"the first intermediate's source newer", 50, 300, 300, {"cc b.c", "cc a.c", "link"}},
  };
  const char *script =
      "prog: [a.o] lib.a [b.o]\n\tlink\na.o: a.c\n\tcc a.c\nb.o: b.c\n\tcc b.c\n";
  for (const Case &c : cases) {
    renew();
    g_creates = {{"cc a.c", "a.o"}, {"cc b.c", "b.o"}};
    fs::remove("a.o");
    fs::remove("b.o");
    file("prog", 100);
    file("a.c", c.a_c);
    file("b.c", c.b_c);
    file("lib.a", c.lib);
    read(script);
    EXPECT_EQ(build({"prog"}), 0) << c.what << g_output;
    EXPECT_EQ(g_commands, c.commands) << c.what;
    if (c.commands.empty()) {
      EXPECT_NE(g_output.find("\"prog\" is up to date.\n"), std::string::npos) << g_output;
    }
    EXPECT_FALSE(fs::exists("a.o")) << c.what;
    EXPECT_FALSE(fs::exists("b.o")) << c.what;
  }
}

// An intermediate that is there and newer than its sources is kept and not remade; a missing
// target makes its intermediates at once.
TEST_F(Build, IntermediateThatExistsIsKeptAndAMissingTargetMakesItsIntermediates) {
  file("a.c", 300);
  file("a.o", 200);
  file("prog", 250);
  read("prog: [a.o]\n\tlink\na.o: a.c\n\tcc a.c\n");
  EXPECT_EQ(build({"prog"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"link"}));
  EXPECT_TRUE(fs::exists("a.o"));
  renew();
  fs::remove("a.o");
  fs::remove("prog");
  g_creates = {{"cc a.c", "a.o"}};
  read("prog: [a.o]\n\tlink\na.o: a.c\n\tcc a.c\n");
  EXPECT_EQ(build({"prog"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"cc a.c", "link"}));
}

// An ARC archive holding the members with the given DOS times.
void write_arc(const std::string &path, const std::vector<std::pair<std::string, DosTime>> &members) {
  std::vector<std::tuple<std::string, uint16_t, uint16_t, std::string>> list;
  for (const auto &[name, t] : members)
    list.emplace_back(name, static_cast<uint16_t>(t >> 16), static_cast<uint16_t>(t & 0xFFFF), "x");
  omf_test::write_file(path, omf_test::arc(list));
}

// A dependent container(member) is found by its container along the .SOURCE directories and
// compares with the member's time inside it; a member that is not there cannot be made.
TEST_F(Build, MemberReferencesTakeTheirTimeFromTheirContainer) {
  fs::create_directories("sub");
  file("prog", 100);
  DosTime prog = mtime("prog", nullptr);
  write_arc("sub/a.arc", {{"OLD.C", prog - (1u << 16)}, {"NEW.C", prog + (1u << 16)}});
  struct Case {
    const char *dep;
    int code;
    std::vector<std::string> commands;
  } cases[] = {
      {"a.arc(OLD.C)", 0, {}},
      {"a.arc(NEW.C)", 0, {"link all=sub/a.arc(NEW.C) new=sub/a.arc"}},
      {"a.arc(NONE.C)", 10, {}},
  };
  for (const Case &c : cases) {
    renew();
    read(".ARCFILE a.arc\n.SOURCE.arc: sub\nprog: " + std::string(c.dep) +
         "\n\tlink all=$** new=$?\n");
    EXPECT_EQ(build({"prog"}), c.code) << c.dep << g_output;
    EXPECT_EQ(g_commands, c.commands) << c.dep;
  }
  EXPECT_NE(g_output.find("don't know how to build \"a.arc(NONE.C)\""), std::string::npos)
      << g_output;
}

// The dependents of a container are its members: each is newer when it is newer than its copy
// inside the container or not in it at all.
TEST_F(Build, ContainerTargetComparesEachDependentWithItsMember) {
  file("old.c", 300);
  file("new.c", 100);
  file("gone.c", 300);
  // The members went in between the two sources' times.
  DosTime t = dostime_from_time(dostime_to_time(mtime("old.c", nullptr)) + 100);
  write_arc("a.arc", {{"old.c", t}, {"new.c", t}});
  fs::last_write_time("a.arc", now_ - std::chrono::seconds(50));
  read(".ARCFILE a.arc\na.arc: old.c new.c gone.c\n\tarc $?\n");
  EXPECT_EQ(build({"a.arc"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"arc new.c gone.c"}));
}

// With a batch file named, the commands go into it and the build says how to run it; a batch
// file that cannot be created ends the build.
TEST_F(Build, BatchFileTakesTheCommands) {
  write("upd.bat", "stale\n");
  ctx_->batch_file = mem_strdup("upd.bat");
  ctx_->batch_kind = mem_strdup("batch file");  // as the command line names it
  read("t:\n\techo one\n\techo two\n");
  EXPECT_EQ(build({"t"}), 0) << g_output;
  EXPECT_TRUE(g_commands.empty());
  std::ifstream in("upd.bat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("stale"), std::string::npos) << text;
  EXPECT_NE(text.find("echo one"), std::string::npos) << text;
  EXPECT_LT(text.find("echo one"), text.find("echo two")) << text;
  EXPECT_NE(g_output.find("Run the batch file \"upd.bat\" to perform the update.\n"),
            std::string::npos)
      << g_output;
  renew();
  ctx_->batch_file = mem_strdup("nodir/upd.bat");
  ctx_->batch_kind = mem_strdup("batch file");
  read("t:\n\techo one\n");
  EXPECT_EQ(build({"t"}), 5);
  EXPECT_NE(g_output.find("Can't create batch file nodir/upd.bat"), std::string::npos) << g_output;
}

// A source that a generalized rule needs and that is made for it goes at the end of the build,
// unless intermediates are kept.
TEST_F(Build, MadeSourceOfAGeneralizedRuleIsAnIntermediate) {
  for (bool keep : {false, true}) {
    renew();
    fs::remove("prog.c");
    fs::remove("prog.obj");
    file("prog.y", 100);
    g_creates = {{"yacc", "prog.c"}, {"cc prog.c", "prog.obj"}};
    read(".c.obj:\n\tcc $<\nprog.c: prog.y\n\tyacc\n");
    GLOBALSETTING(ctx_, GS_PRECIOUS_ALL, keep ? 1 : 0);
    EXPECT_EQ(build({"prog.obj"}), 0) << g_output;
    EXPECT_EQ(g_commands, std::vector<std::string>({"yacc", "cc prog.c"}));
    EXPECT_TRUE(fs::exists("prog.obj"));
    EXPECT_EQ(fs::exists("prog.c"), keep);
  }
}

// A working file declared with .Archive takes the time of the wanted revision in its archive:
// the declaration's option, the revision written in its parentheses, or the newest; with
// .Rebuild an older revision counts too, and a revision the archive lacks cannot be made.
TEST_F(Build, VersionControlWorkingFilesTakeTheirRevisionsTime) {
  file("a.obj", 1000);
  DosTime obj = mtime("a.obj", nullptr);
  DosTime older = dostime_from_time(dostime_to_time(obj) - 4000);
  DosTime newer = dostime_from_time(dostime_to_time(obj) + 900);
  omf_test::write_file("a.c_v", omf_test::vcs_archive({{"1.1", older}, {"1.2", newer}},
                                                      {{'S', "REL", "1.1"}}));
  struct Case {
    const char *script;  // before the rule
    const char *dep;
    int code;
    std::vector<std::string> commands;
  } cases[] = {
      {".Archive a.c(a.c_v)\n", "a.c", 0, {"cc new=a.c src=a.c"}},
      {".Archive a.c(a.c_v -r1.1)\n", "a.c", 0, {}},
      {".Archive a.c(a.c_v -v\"REL\")\n", "a.c", 0, {}},
      {".Archive a.c(a.c_v -r1.1)\n", "a.c(r1.2)", 0, {"cc new=a.c src=a.c(r1.2)"}},
      {".Archive .c(.c_v)\n", "a.c", 0, {"cc new=a.c src=a.c"}},
      {".Archive a.c(a.c_v -r1.1)\n.Rebuild\n", "a.c", 0, {"cc new=a.c src=a.c"}},
      {".Archive a.c(a.c_v -r3)\n", "a.c", 10, {}},
      // found along the search directories, still declared by its file name
      {".SOURCE.c: src\n.Archive a.c(a.c_v -r1.1)\n.Rebuild\n", "a.c", 0,
       {"cc new=src/a.c src=src/a.c"}},
  };
  for (const Case &c : cases) {
    renew();
    read(std::string(c.script) + "a.obj: " + c.dep + "\n\tcc new=$? src=$<\n");
    EXPECT_EQ(build({"a.obj"}), c.code) << c.script << g_output;
    EXPECT_EQ(g_commands, c.commands) << c.script << c.dep;
  }
  EXPECT_FALSE(fs::exists("a.c"));
  // The decision trace names the working file with its archive and revision.
  renew();
  read(".Archive a.c(a.c_v -v\"REL\")\na.obj: a.c\n\tcc\n");
  GLOBALSETTING(ctx_, GS_DEBUG_INTERNALS, 1);
  EXPECT_EQ(build({"a.obj"}), 0) << g_output;
  EXPECT_NE(g_output.find("TIME(a.c(a.c_v -v\"REL\"))="), std::string::npos) << g_output;
}

// A default version label from .Rebuild goes to the archives declared without a revision (or
// with a bare -r or -v); $& and $&& give the revision option of the source and of the target.
TEST_F(Build, DefaultVersionLabelAndTheRevisionMacros) {
  file("a.obj", 1000);
  DosTime t = dostime_from_time(dostime_to_time(mtime("a.obj", nullptr)) + 100);
  for (const char *f : {"a.c_v", "b.c_v", "c.c_v", "d.c_v", "e.c_v"})
    omf_test::write_file(f, omf_test::vcs_archive({{"1.1", t}, {"1.2", t}},
                                                  {{'S', "REL", "1.1"}, {'S', "MY REL", "1.2"}}));
  // The target is a working file too, of an older revision.
  DosTime old = dostime_from_time(dostime_to_time(t) - 4000);
  omf_test::write_file("a.obj_v", omf_test::vcs_archive({{"1.1", old}}, {}));
  struct Case {
    const char *decl;
    const char *label;  // .Rebuild's, or none
    const char *source_option;
  } cases[] = {
      {"a.c(a.c_v)", "REL", "-vREL"},
      {"b.c(b.c_v -V)", "REL", "-vREL"},
      {"c.c(c.c_v -r)", "REL", "-vREL"},
      {"d.c(d.c_v -r1.2)", "REL", "-r1.2"},
      {"e.c(e.c_v -v\"MY REL\")", nullptr, "-v\"MY REL\""},
      {"a.c(a.c_v)", nullptr, "-r"},
  };
  for (const Case &c : cases) {
    renew();
    std::string decl = c.decl;
    std::string src = decl.substr(0, decl.find('('));
    std::string script = ".Archive " + decl + " a.obj(a.obj_v -r1.1)\n";
    if (c.label != nullptr) script += ".Rebuild \"" + std::string(c.label) + "\"\n";
    read(script + "a.obj: " + src + "\n\tcc $& $&&\n");
    EXPECT_EQ(build({"a.obj"}), 0) << c.decl << g_output;
    EXPECT_EQ(g_commands, std::vector<std::string>({"cc " + std::string(c.source_option) + " -r1.1"}))
        << c.decl;
  }
  renew();
  fs::create_directories("src");
  read(".SOURCE.c: src\n.Archive d.c(d.c_v -r1.2) a.obj(a.obj_v -r1.1)\na.obj: d.c\n\tcc $& $&&\n");
  EXPECT_EQ(build({"a.obj"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>({"cc -r1.2 -r1.1"}));
}

// Every rule of a double-colon target runs when its own dependents are newer than the target
// was before the first rule ran, and the target counts as made when any of them ran.
TEST_F(Build, DoubleColonRulesEachCompareWithTheTargetAsItWas) {
  struct Case {
    int a_age, b_age;  // seconds before the start; the target is 500 seconds old
    std::vector<std::string> commands;
  } cases[] = {
      {100, 100, {"one", "two"}},
      {900, 100, {"two"}},
      {100, 900, {"one"}},
      {900, 900, {}},
  };
  for (const Case &c : cases) {
    renew();
    file("t", 500);
    file("a", c.a_age);
    file("b", c.b_age);
    g_creates = {{"one", "t"}, {"two", "t"}};
    read("t:: a\n\tone\nt:: b\n\ttwo\n");
    EXPECT_EQ(build({"t"}), 0) << g_output;
    EXPECT_EQ(g_commands, c.commands) << c.a_age << " " << c.b_age;
    EXPECT_EQ(g_output.find("\"t\" is up to date.") != std::string::npos, c.commands.empty())
        << g_output;
  }
}

// The source of a generalized rule is made through the walk: it is found along the .SOURCE
// directories of its extension (and named by the path found), or made by another generalized
// rule from a source of its own; a missing source that nothing makes lets the next rule try.
TEST_F(Build, GeneralizedRuleSourcesAreFoundAndMadeThroughTheWalk) {
  struct Case {
    std::vector<std::pair<std::string, int>> files;  // name, age
    const char *script;
    int code;
    std::vector<std::string> commands;
  } cases[] = {
      {{{"src/prog.c", 100}},
       ".SOURCE.c: src\n.c.obj:\n\tcc $< new=$?\n",
       0,
       {"cc src/prog.c new=src/prog.c"}},
      {{{"prog.y", 100}},
       ".y.c:\n\tyacc $<\n.c.obj:\n\tcc $<\n",
       0,
       {"yacc prog.y", "cc prog.c"}},
      {{{"prog.asm", 100}},
       ".SUFFIXES: .c .asm\n.y.c:\n\tyacc $<\n.c.obj:\n\tcc $<\n.asm.obj:\n\tasm $<\n",
       0,
       {"asm prog.asm"}},
      {{{"prog.obj", 50}, {"prog.y", 100}},
       ".y.c:\n\tyacc $<\n.c.obj:\n\tcc $<\n",
       0,
       {}},
      {{{"prog.obj", 100}, {"prog.y", 50}},
       ".y.c:\n\tyacc $<\n.c.obj:\n\tcc $<\n",
       0,
       {"yacc prog.y", "cc prog.c"}},
      {{}, ".c.obj:\n\tcc $<\n.obj.c:\n\tuncc $<\n", 10, {}},
  };
  for (const Case &c : cases) {
    renew();
    fs::remove_all("src");
    for (const char *f : {"prog.c", "prog.y", "prog.asm", "prog.obj"}) fs::remove(f);
    fs::create_directories("src");
    for (const auto &f : c.files) file(f.first, f.second);
    g_creates = {{"yacc prog.y", "prog.c"}};
    read(c.script);
    EXPECT_EQ(build({"prog.obj"}), c.code) << c.script << g_output;
    EXPECT_EQ(g_commands, c.commands) << c.script;
    EXPECT_EQ(g_output.find("Cycle"), std::string::npos) << g_output;
    EXPECT_FALSE(fs::exists("prog.c"));  // made for the rule, removed at the end
  }
}

// An intermediate made by a chain of generalized rules: whether the existing target is out of
// date follows the first source of the chain.
TEST_F(Build, IntermediateMadeThroughAChainFollowsItsFirstSource) {
  struct Case {
    int y_age;  // the target app is 500 seconds old
    std::vector<std::string> commands;
  } cases[] = {
      {900, {}},
      {100, {"yacc prog.y", "cc prog.c", "link"}},
  };
  for (const Case &c : cases) {
    renew();
    for (const char *f : {"prog.c", "prog.obj"}) fs::remove(f);
    file("app", 500);
    file("prog.y", c.y_age);
    g_creates = {{"yacc prog.y", "prog.c"}, {"cc prog.c", "prog.obj"}};
    read(".y.c:\n\tyacc $<\n.c.obj:\n\tcc $<\napp: [prog.obj]\n\tlink\n");
    EXPECT_EQ(build({"app"}), 0) << g_output;
    EXPECT_EQ(g_commands, c.commands) << c.y_age;
  }
}

// The revision of a working file comes from its parentheses or its declaration's option; the
// name shown gives the archive and the revision as a number or a label.
TEST_F(Build, WorkingFileRevisionsAndTheirShownNames) {
  read(".Archive a.c(a.c_v) b.c(b.c_v -r1.3) c.c(c.c_v  -vREL) d.c(d.c_v -xyz) .h(.h_v)\n"
       "REV = -g PROD\n.Archive e.c(e.c_v $(REV))\n");
  struct Case {
    const char *ref;
    const char *revision, *shown;
  } cases[] = {
      {"a.c", "r", "a.c(a.c_v -r)"},
      {"b.c", "r1.3", "b.c(b.c_v -r1.3)"},
      {"c.c", "vREL", "c.c(c.c_v -v\"REL\")"},
      {"d.c", "r", "d.c(d.c_v -r)"},
      {"a.c(rREL)", "rREL", "a.c(a.c_v -v\"REL\")"},
      {"a.c(r)", "r", "a.c(a.c_v -r)"},
      {"sub/x.h", "r", "sub/x.h(sub/x.h_v -r)"},
      {"e.c", "gPROD", "e.c(e.c_v -v\"PROD\")"},
  };
  for (const Case &c : cases) {
    std::string container, member;
    Symbol *decl = FindArchiveDecl(ctx_, c.ref, 2);
    ASSERT_NE(decl, nullptr) << c.ref;
    auto *d = static_cast<const DeclRecord *>(decl->value);
    ParseMemberReference(ctx_, c.ref, &container, &member, 2, d);
    EXPECT_EQ(member, c.revision) << c.ref;
    EXPECT_EQ(FormatMemberName(container, member, d, 2), c.shown) << c.ref;
  }
  std::string container, member;
  ParseMemberReference(ctx_, "lib.lib", &container, &member, 4, nullptr);
  EXPECT_EQ(container, "lib.lib");
  EXPECT_EQ(member, "");
  std::string big = "lib.lib(" + std::string(300, 'm') + ")";
  EXPECT_EQ(exit_code([&](GlobalSymTab *ctx) {
              ParseMemberReference(ctx, big.c_str(), &container, &member, 0x24, nullptr);
            }),
            6);
  EXPECT_NE(g_output.find("member reference too long"), std::string::npos) << g_output;
}

namespace {

// A member reference found in its container takes the member's time and status 3 into its file
// state; the maker that state already names (a slave's, here) stays.
TEST_F(Build, MemberReferenceKeepsTheMakerOfItsFileState) {
  file("prog", 100);
  DosTime prog = mtime("prog", nullptr);
  write_arc("a.arc", {{"OLD.C", prog - (1u << 16)}});
  read(".ARCFILE a.arc\nprog: a.arc(OLD.C)\n\tlink\n");
  SetFileState(ctx_, defsym(ctx_, "a.arc(OLD.C)", 15), 2, 0, 0, 0);
  EXPECT_EQ(build({"prog"}), 0) << g_output;
  EXPECT_TRUE(g_commands.empty());
  Symbol *s = looksym(ctx_, "a.arc(OLD.C)", 15, nullptr);
  ASSERT_NE(s, nullptr);
  FileState *st = GetFileState(ctx_, s);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->maker, 2u);
  EXPECT_EQ(st->status, 3);
  EXPECT_EQ(st->time, prog - (1u << 16));
}

}  // namespace
