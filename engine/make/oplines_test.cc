// Operation lines run through the build driver with a command runner that records what it is
// given: prefixes and modifiers, iteration, groups and %ForEach, internal commands, batch text,
// here-document files, exec errors.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/globalset.h"
#include "engine/base/taskenv.h"
#include "engine/make/intcmd.h"
#include "engine/make/mkpass.h"
#include "engine/make/oplines.h"
#include "engine/make/runcmd.h"
#include "engine/script/reader_fixture.h"

namespace {

using reader_test::g_output;
namespace fs = std::filesystem;

// One record per call of the runner. The contents are copied into files during the call, because a
// here-document without KEEP can be gone from disk by the time a test looks at it.
struct Ran {
  std::string command;
  int shell;
  std::map<std::string, std::string> files;  // here-document files named in the command
};

// File scope because fake_runner has no fixture object to keep them in. SetUp clears all three
// maps and lists, while renew() clears only g_ran, so statuses and exec errors set early in a test
// stay in force for its later builds.
std::vector<Ran> g_ran;
std::map<std::string, int> g_status;      // status of a command text
std::map<std::string, int> g_exec_error;  // exec error of a command text

// Reads in binary so that line ends compare byte for byte. A file that can't be opened gives an
// empty string rather than an error.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Stands in for RunCommand. It splits the command at blanks, drops one leading '@' from a word
// ("@list.rsp" is looked up as "list.rsp") and keeps the contents of each word that names a
// regular file. Status and exec error are looked up by the exact command text, prefix already
// removed and macros expanded; a command not listed succeeds with 0.
int fake_runner(GlobalSymTab *ctx, const char *command, int shell, int) {
  Ran r{command, shell, {}};
  std::istringstream words(command);
  for (std::string w; words >> w;) {
    if (!w.empty() && w[0] == '@') w.erase(0, 1);
    if (!w.empty() && fs::is_regular_file(w)) r.files[w] = slurp(w);
  }
  g_ran.push_back(r);
  auto e = g_exec_error.find(command);
  // The return value is not touched here, so a command listed only in g_exec_error returns 0 and
  // the caller can learn of the failure only from last_exec_error.
  if (e != g_exec_error.end()) ctx->last_exec_error = static_cast<uint16_t>(e->second);
  auto s = g_status.find(command);
  return s != g_status.end() ? s->second : 0;
}

class OpLines : public reader_test::Reader {
 protected:
  void SetUp() override {
    Reader::SetUp();
    g_ran.clear();
    g_status.clear();
    g_exec_error.clear();
    // The previous runner is kept and put back in TearDown, since the setting outlives the fixture
    // and would otherwise leak into other tests.
    old_ = SetRunCommand(fake_runner);
  }
  void TearDown() override {
    SetRunCommand(old_);
    Reader::TearDown();
  }
  // Reads the script, builds the named targets in order and gives the exit code. Both a build that
  // returns normally and one that exits with 0 come back as 0, so tests that care about the
  // difference also check the commands or the output.
  int build(const std::string &script, std::vector<std::string> targets = {"t"}) {
    read(script);
    NameList list = nullptr;
    for (const std::string &t : targets) append_namelist(&list, t.c_str(), 0);
    int code = exit_code([&](GlobalSymTab *ctx) { DORUNTIME(ctx, list); });
    FREE_NAMELIST(&list);
    // exit_code gives -100 when the callable returned without ending the build.
    return code == -100 ? 0 : code;
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const Ran &r : g_ran) out.push_back(r.command);
    return out;
  }
  // Starts another build inside one test with a new symbol table, so macros, rules and settings of
  // the last one are gone. The output callback belongs to the table and has to be set again. Files
  // on disk, g_status and g_exec_error are left as they are.
  void renew() {
    if (ctx_ != nullptr) FreeSymTab(ctx_);
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    ctx_->output_cb = reader_test::capture;
    g_output.clear();
    g_ran.clear();
  }
  // Files whose names start with "lis_" in the test directory.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start of the name, which makes it a prefix test.
    for (const auto &e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("lis_", 0) == 0) out.push_back(e.path().string());
    return out;
  }
  RunCommandFn old_ = nullptr;
};

using V = std::vector<std::string>;

// Each row gives a line, the command left after its prefix and what the prefix decided. In "@-3
// cmd" the '@' sets silent, '-' sets ignore and 3 becomes the limit, leaving "cmd". "!if 1" stays
// whole because it is a conditional, but "! cc $?" asks for iteration. An unknown word in
// parentheses is part of the command. '|' ends the prefix, so "-x" survives after it; '^' does so
// only for BUILDER_NMAKE and is otherwise skipped.
TEST_F(OpLines, PrefixCharactersAndWordModifiers) {
  struct Case {
    const char *text;
    const char *rest;
    uint32_t flags;
    int limit;  // -1: none
    bool iterate, shell, always, extraline, trackerrors, memswap, reevaluate;
    uint16_t builder;
  } cases[] = {
      {"@-3 cmd", "cmd", OP_SILENT | OP_IGNORE, 3, false, true, false, false, false, false, false, 1},
      {"-cmd", "cmd", OP_IGNORE, -1, false, true, false, false, false, false, false, 1},
      {"@-(Iterate) cc $?", "cc $?", OP_SILENT | OP_IGNORE, -1, true, true, false, false, false, false, false, 1},
      {"!if 1", "!if 1", 0, -1, false, true, false, false, false, false, false, 1},
      {"! cc $?", "cc $?", 0, -1, true, true, false, false, false, false, false, 1},
      {"*&>~:= x", "x", 0, -1, false, false, true, true, true, true, true, 1},
      {"(NoShell)(ignore)2 x", "x", OP_IGNORE, 2, false, false, false, false, false, false, false, 1},
      {"(TRACKERRORS)(always)(ExtraLine)(MemSwap)(Silent)(Reevaluate)+y", "y", OP_SILENT, -1, false, true,
       true, true, true, true, true, 1},
      {"(unknown) x", "(unknown) x", 0, -1, false, true, false, false, false, false, false, 1},
      {"@|-x", "-x", OP_SILENT, -1, false, true, false, false, false, false, false, 1},
      {"^@x", "x", OP_SILENT, -1, false, true, false, false, false, false, false, 1},
      {"@^-x", "-x", OP_SILENT, -1, false, true, false, false, false, false, false, BUILDER_NMAKE},
  };
  for (const Case &c : cases) {
    ctx_->builder_type = c.builder;
    uint32_t flags = 0;
    LineSettings s{};
    // The parser changes only what the prefix mentions, so the caller supplies the default. Rows
    // without '*' or (NoShell) expect this true to come back.
    s.shell = true;
    std::string rest = ParseLinePrefix(ctx_, c.text, &flags, &s);
    EXPECT_EQ(rest, c.rest) << c.text;
    EXPECT_EQ(flags, c.flags) << c.text;
    // ignore_limit means something only when limit_given is set: "-cmd" ignores a failing status
    // with no limit, which the table writes as -1.
    EXPECT_EQ(s.limit_given ? s.ignore_limit : -1, c.limit) << c.text;
    EXPECT_EQ(s.iterate, c.iterate) << c.text;
    EXPECT_EQ(s.shell, c.shell) << c.text;
    EXPECT_EQ(s.always, c.always) << c.text;
    EXPECT_EQ(s.extraline, c.extraline) << c.text;
    EXPECT_EQ(s.trackerrors, c.trackerrors) << c.text;
    EXPECT_EQ(s.memswap, c.memswap) << c.text;
    EXPECT_EQ(s.reevaluate, c.reevaluate) << c.text;
  }
}

// The times are a.c one hour old, t thirty minutes old and b.c new, so $? holds only b.c while $**
// holds both. Thus "g $?" and "h" run once as a group, and "q $**" runs twice. The status 7 of "cc
// b.c" is passed over because of '-', and PCTSTATUS no longer shows it after the later commands.
TEST_F(OpLines, IteratedLinesAndGroupsRunOncePerDependent) {
  write("a.c", "x");
  write("b.c", "x");
  fs::last_write_time("a.c", fs::file_time_type::clock::now() - std::chrono::hours(1));
  write("t", "x");
  fs::last_write_time("t", fs::file_time_type::clock::now() - std::chrono::minutes(30));
  // b.c is newer than t, a.c is not.
  g_status["cc b.c"] = 7;
  EXPECT_EQ(build("t: a.c b.c\n\t@-(iterate) cc $?\n\t!all $**\n\t{\n\t\tg $?\n\t\th\n\t}\n"
                  "\t{\n\t\tq $**\n\t}\n"),
            0)
      << g_output;
  EXPECT_EQ(commands(), V({"cc b.c", "all a.c", "all b.c", "g b.c", "h", "q a.c", "q b.c"}));
  EXPECT_EQ(g_output.find("cc b.c"), std::string::npos) << "silent line echoed: " << g_output;
  EXPECT_EQ(macro("PCTSTATUS"), "0");

  // Nothing newer: a group over the newer dependents runs nothing.
  renew();
  // With no dependents the list to iterate over is empty, so the group and the '!' line run zero
  // times, while the plain line still runs once.
  EXPECT_EQ(build("u:\n\tmake\n\t{\n\t\tg $?\n\t}\n\t!one $?\n", {"u"}), 0) << g_output;
  EXPECT_EQ(commands(), V({"make"}));
}

// Loop values are split after macro expansion: $(L:x=p q) turns "x y" into "p q y" and so gives
// three rounds. The %if inside the first loop is decided anew for each value, which is why "mid"
// follows only "cc b". Leaving out 'in' is reported, yet the loop still runs over x and y.
TEST_F(OpLines, ForEachRunsTheBlockPerValueAndKeepsTheLast) {
  EXPECT_EQ(build("L = x y\nt:\n\t%ForEach F in a b c\n\tcc $(F)\n\t%if \"$(F)\" == \"b\"\n\tmid\n"
                  "\t%endif\n\t%EndFor\n\t%foreach G $(L)\n\tg $(G)\n\t%endfor\n"
                  "\t%foreach H in $(L:x=p q)\n\th $(H)\n\t%endfor\n\tlast $(F)\n"),
            0)
      << g_output;
  EXPECT_EQ(commands(), V({"cc a", "cc b", "mid", "cc c", "g x", "g y", "h p", "h q", "h y", "last c"}));
  EXPECT_NE(g_output.find("%ForEach is missing keyword 'in'."), std::string::npos) << g_output;
  // The loop macro remains defined after %EndFor with its last value, which is what "last $(F)"
  // relies on. Bit 5 of its attributes is then set and bit 8 clear.
  Symbol *f = looksym(ctx_, "F", 1, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(macro("F"), "c");
  EXPECT_FALSE(bigset_member(8, &f->attrs));
  EXPECT_TRUE(bigset_member(5, &f->attrs));
}

// += appends text and does no arithmetic: A goes from "1" to "12". =+ puts the new text in front
// of the old value, and as B had none it becomes "12x". Blanks around a value are dropped, so C is
// "z". A bad macro name is reported without failing the build.
TEST_F(OpLines, InternalCommands) {
  setenv("OPTEST_PATH", "/bin", 1);
  FREEENVIRONMENT();
  fs::create_directory("sub");
  EXPECT_EQ(build("A = 1\nt:\n\t@%set A +=2\n\t@%set B=+$(A)x\n\t@%SET C = z \n\t@%set bad{ = 1\n"
                  "\t@%setenv OPTEST_PATH+=:/tools\n\t@%ECHO hello $(A) $(B) $(C)\n\t@%echo\n"
                  "\t@%cd sub\n\t@%EAStamp x\n"),
            0)
      << g_output;
  EXPECT_EQ(macro("A"), "12");
  EXPECT_EQ(macro("B"), "12x");
  EXPECT_EQ(macro("C"), "z");
  EXPECT_NE(g_output.find("Illegal character in macro name \"bad{\" in %set directive"), std::string::npos)
      << g_output;
  // The second line end comes from the bare %echo, which prints an empty line.
  EXPECT_NE(g_output.find("hello 12 12x z\n\n"), std::string::npos) << g_output;
  EXPECT_STREQ(InstanceGetenv("OPTEST_PATH"), "/bin:/tools");
  EXPECT_TRUE(QUERYGLOBALSETTING(ctx_, GS_ENV_CHANGED));
  EXPECT_TRUE(commands().empty());
  unsetenv("OPTEST_PATH");
}

// A failing internal command is handled like a failing program: it counts as status 1, and the
// message quotes the line itself as the command.
TEST_F(OpLines, CdIntoAMissingDirectoryFailsTheLine) {
  EXPECT_EQ(build("t:\n\t%cd /no/such/dir\n\tnever\n"), 5);
  EXPECT_NE(g_output.find("error exit 1 from command:\n\t\"%cd /no/such/dir\""), std::string::npos)
      << g_output;
}

// The argument of %exit is an expression, so "1 + 2" ends the build with 3 and target u is not
// built, though .DEINIT still runs. Without an argument %exit skips only the rest of its own
// target, whereas %abort also drops u.
TEST_F(OpLines, ExitAndAbort) {
  struct Case {
    const char *script;
    int code;
    V commands;
    bool deinit;
  } cases[] = {
      // Without an argument the target's other lines are skipped and the build goes on.
      {"all: t u\nt:\n\tone\n\t%exit\n\tnever\nu:\n\ttwo\n.DEINIT:\n\tdeinit\n", 0, {"one", "two", "deinit"}, true},
      {"all: t u\nt:\n\tone\n\t%exit 1 + 2\n\tnever\nu:\n\ttwo\n.DEINIT:\n\tdeinit\n", 3, {"one", "deinit"}, true},
      {"all: t u\nt:\n\t%abort\n\tnever\nu:\n\ttwo\n.DEINIT:\n\tdeinit\n", 0, {"deinit"}, true},
      {"all: t\nt:\n\t%abort 4\n", 4, {}, false},
      {"all: t\nt:\n\t%frobnicate now\n", 5, {}, false},
  };
  for (const Case &c : cases) {
    renew();
    EXPECT_EQ(build(c.script, {"all"}), c.code) << c.script << g_output;
    EXPECT_EQ(commands(), c.commands) << c.script;
  }
  // renew() clears the output at the start of each round, so this sees only the last row. The
  // %frobnicate row must therefore stay last.
  EXPECT_NE(g_output.find("Build: Unknown internal command \"frobnicate\""), std::string::npos)
      << g_output;
}

// The helper's lines run in the context of the calling target: $@ gives "t", not "helper". A name
// without a rule is reported and the list continues.
TEST_F(OpLines, DoRunsAnotherTargetsLines) {
  EXPECT_EQ(build("t:\n\tfirst\n\t%do helper\n\t%do nowhere\n\tlast\nhelper:\n\thelp $@\n"), 0)
      << g_output;
  EXPECT_EQ(commands(), V({"first", "help t", "last"}));
  EXPECT_NE(g_output.find("Can't do nowhere, continuing.\n"), std::string::npos) << g_output;
}

// A name written as a generalized rule names that rule, directory lists included.
TEST_F(OpLines, DoRunsAGeneralizedRuleByItsForm) {
  // Both rules have the suffixes .c and .obj, so the directory lists alone tell them apart. The
  // form .c.exe has no rule and gets the message for an unknown target.
  EXPECT_EQ(build(".c.obj:\n\tcc plain\n{src}.c{obj}.obj:\n\tcc dirs\nt:\n\t%do .c.obj\n"
                  "\t%do {src}.c{obj}.obj\n\t%do .c.exe\n"),
            0)
      << g_output;
  EXPECT_EQ(commands(), V({"cc plain", "cc dirs"}));
  EXPECT_NE(g_output.find("Can't do .c.exe, continuing.\n"), std::string::npos) << g_output;
}

// .NOSHELL changes the default for the lines after it, so "four" gets 0, while '+' overrides that
// for "five" alone. .SHELL sets the shell text and turns the default back on for "six". A dotted
// line that is no directive is run as an ordinary command.
TEST_F(OpLines, ShellChoiceAndRunTimeDirectives) {
  write("gone.txt", "x");
  EXPECT_EQ(build("t:\n\tone\n\t*two\n\t(Shell)three\n\t.NOSHELL\n\tfour\n\t+five\n"
                  "\t.SHELL /bin/bash\n\tsix\n\t.RemoveOnExit gone.txt\n\t.notadirective x\n"),
            0)
      << g_output;
  std::vector<int> shells;
  for (const Ran &r : g_ran) shells.push_back(r.shell);
  EXPECT_EQ(commands(), V({"one", "two", "three", "four", "five", "six", ".notadirective x"}));
  EXPECT_EQ(shells, std::vector<int>({1, 0, 1, 0, 1, 1, 1}));
  EXPECT_STREQ(ctx_->shell_text, "/bin/bash");
  EXPECT_FALSE(fs::exists("gone.txt"));
}

// Under no-execute '@' does not hide a line, so "cc x" is echoed. %set still takes effect because
// later lines may depend on the macro, %echo is only listed, and '&' makes its command run anyway.
TEST_F(OpLines, NoExecuteEchoesAndRunsOnlySetExitAbortAndAlwaysLines) {
  GLOBALSETTING(ctx_, GS_NOEXECUTE, 1);
  EXPECT_EQ(build("t:\n\t@cc x\n\t%set A=1\n\t%echo not shown\n\t&always\n"), 0) << g_output;
  EXPECT_EQ(commands(), V({"always"}));
  EXPECT_NE(g_output.find("cc x\n%set A=1\n%echo not shown\n"), std::string::npos) << g_output;
  // "%echo not shown" is 15 characters long, so the search starts just behind the echoed line.
  // Another hit would mean that %echo had printed its text as well.
  EXPECT_EQ(g_output.find("not shown\n", g_output.find("%echo not shown") + 15), std::string::npos);
  EXPECT_EQ(macro("A"), "1");
}

// In batch mode commands become text instead of running. %set is carried out at once and writes
// nothing, so a later $(M) is already "mv". %setenv refers to the old value as %PATH%, placed
// before or after the new text for += or =+. The three lines with %exit and %abort give two "exit"
// lines without a status, and lines after them are still handled.
TEST_F(OpLines, BatchModeWritesTheBatchText) {
  FILE *f = std::fopen("out.bat", "w+");
  ASSERT_NE(f, nullptr);
  ctx_->batch_stream = f;
  EXPECT_EQ(build("t:\n\tcc -c x.c\n\t%set M=mv\n\t%setenv PATH+=:/tools\n\t%setenv P=+/first:\n"
                  "\t%setenv Q=plain\n\t%echo\n\t%echo hi $(M)\n\t%cd /src/dir\n\t%exit 2 - 1\n"
                  "\t%exit\n\t%abort\n\t%do nothing\n\t%if 0\n\tskipped\n\t%endif\n"),
            0)
      << g_output;
  EXPECT_EQ(slurp("out.bat"),
            "cc -c x.c\nset PATH=%PATH%:/tools\nset P=/first:%P%\nset Q=plain\n@echo.\n@echo hi mv\n"
            "cd /src/dir\nexit\nexit\n");
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(ctx_->batch_stream, nullptr);  // closed at the end of the build
  renew();
  // The finished build closed the first stream, so every further build needs a stream of its own.
  // A here-document can't be expressed in the batch text and ends the build with 5.
  f = std::fopen("out2.bat", "w");
  ctx_->batch_stream = f;
  EXPECT_EQ(build("t:\n\tcmd <<\nline\n<<\n"), 5);
  EXPECT_NE(g_output.find("Local input script usage invalid in"), std::string::npos) << g_output;
  renew();
  f = std::fopen("out3.bat", "w");
  ctx_->batch_stream = f;
  EXPECT_EQ(build("t:\n\t%bogus\n"), 5);
  EXPECT_NE(g_output.find("Unknown internal command \"bogus\""), std::string::npos) << g_output;
}

// The word after the terminator decides in either letter case: KEEP keeps the file and NOKEEP
// removes it, whatever GS_KEEPTEMP says. A bare "<<" follows the setting. The body is expanded
// before it is written, so "line $@" arrives as "line t".
TEST_F(OpLines, HereDocumentsAreWrittenNamedAndRemovedByTheirKeepMode) {
  struct Case {
    const char *terminator;
    bool keeptemp;
    bool kept;
  } cases[] = {
      {"<<", false, false}, {"<<", true, true},     {"<<KEEP", false, true},
      {"<<keep", true, true}, {"<<NOKEEP", true, false},
  };
  for (const Case &c : cases) {
    renew();
    if (c.keeptemp) GLOBALSETTING(ctx_, GS_KEEPTEMP, 1);
    std::string script = std::string("t:\n\tcmd @<<\nline $@\n") + c.terminator + "\n";
    EXPECT_EQ(build(script), 0) << g_output;
    ASSERT_EQ(g_ran.size(), 1u) << c.terminator;
    ASSERT_EQ(g_ran[0].files.size(), 1u) << g_ran[0].command;
    std::string file = g_ran[0].files.begin()->first;
    EXPECT_EQ(g_ran[0].command, "cmd @" + file);
    EXPECT_EQ(fs::path(file).filename().string().rfind("lis_", 0), 0u) << file;
    EXPECT_EQ(g_ran[0].files.begin()->second, "line t\n");
    EXPECT_EQ(fs::exists(file), c.kept) << c.terminator << " keeptemp " << c.keeptemp;
    if (c.kept) fs::remove(file);
  }
}

TEST_F(OpLines, TwoMarkersGiveTwoFilesInOrderWithTheTextBetween) {
  write("b.c", "x");
  EXPECT_EQ(build("t: b.c\n\tlink <<given.rsp mid <<\n!obj $?\n<<KEEP\nsecond $@\n<<NOKEEP tail\n"), 0)
      << g_output;
  ASSERT_EQ(g_ran.size(), 1u);
  const Ran &r = g_ran[0];
  ASSERT_EQ(r.files.size(), 2u) << r.command;
  // Two files were recorded and one has a known name, so the other must be the generated one.
  std::string second;
  for (const auto &f : r.files)
    if (f.first != "given.rsp") second = f.first;
  EXPECT_EQ(r.command, "link given.rsp mid " + second + " tail");
  EXPECT_EQ(r.files.at("given.rsp"), "obj b.c\n");
  EXPECT_EQ(r.files.at(second), "second t\n");
  EXPECT_TRUE(fs::exists("given.rsp"));
  EXPECT_FALSE(fs::exists(second));
}

// t does not exist, so both dependents count as newer. Inside the braces $? and $** both stand for
// the current dependent, giving "in a.c of a.c"; outside, "plain $?" gets the whole list on one
// line.
TEST_F(OpLines, HereDocumentBlocksIterateAndLoop) {
  write("a.c", "x");
  write("b.c", "x");
  EXPECT_EQ(build("t: a.c b.c\n\tcmd <<list.rsp\n(Iterate)new $?\n!all $**\n{\nin $? of $**\n}\n"
                  "%ForEach V in 1 2\nv$(V)\n%EndFor\nplain $?\n<<KEEP\n"),
            0)
      << g_output;
  EXPECT_EQ(slurp("list.rsp"),
            "new a.c\nnew b.c\nall a.c\nall b.c\nin a.c of a.c\nin b.c of b.c\nv1\nv2\n"
            "plain a.c b.c\n");
}

// The body is listed between a Contents and an End line instead of being written. The generated
// name still has to be chosen, because the listing shows it, but no file of that name may be left
// behind.
TEST_F(OpLines, NoExecuteListsHereDocumentsAndWritesNoFile) {
  GLOBALSETTING(ctx_, GS_NOEXECUTE, 1);
  EXPECT_EQ(build("t:\n\tcmd <<\nline $@\n<<KEEP\n\tcmd2 <<named.rsp\nx\n<<\n"), 0) << g_output;
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(temp_files().empty());
  EXPECT_FALSE(fs::exists("named.rsp"));
  size_t c = g_output.find("-- Contents of ");
  ASSERT_NE(c, std::string::npos) << g_output;
  size_t nl = g_output.find(":\n", c);
  // "-- Contents of " has 15 characters, so the name starts at c + 15 and runs up to the ":\n". It
  // is the generated one because that command comes first.
  std::string name = g_output.substr(c + 15, nl - c - 15);
  EXPECT_NE(g_output.find("-- Contents of " + name + ":\nline t\n-- End of " + name + ":\n"),
            std::string::npos)
      << g_output;
  EXPECT_NE(g_output.find("-- Contents of named.rsp:\nx\n-- End of named.rsp:\n"), std::string::npos)
      << g_output;
}

// lis_0000.tmp is taken and lis_0001.tmp is a link to a file that doesn't exist. A plain existence
// check follows the link and would call 0001 free, and writing there would create "victim". The
// name has to be claimed without following links, which leads to 0002. The file must not be
// readable by others.
TEST_F(OpLines, GeneratedNamesNeverReuseOrFollowAnExistingFile) {
  write("lis_0000.tmp", "mine");
  fs::create_symlink(dir_ / "victim", "lis_0001.tmp");
  EXPECT_EQ(build("t:\n\tcmd <<\nsecret\n<<KEEP\n"), 0) << g_output;
  ASSERT_EQ(g_ran.size(), 1u);
  EXPECT_EQ(g_ran[0].command, "cmd " + (dir_ / "lis_0002.tmp").string());
  EXPECT_EQ(slurp("lis_0000.tmp"), "mine");
  EXPECT_FALSE(fs::exists(dir_ / "victim"));
  EXPECT_EQ(slurp("lis_0002.tmp"), "secret\n");
  EXPECT_EQ(fs::status("lis_0002.tmp").permissions() & fs::perms::others_read, fs::perms::none);
}

// Only %03d is replaced, by a counter that starts at 0 and grows with each file. The %s and %n
// stay as plain characters: given to a printf function they would read arguments that were not
// passed, and %n would write through one.
TEST_F(OpLines, RenameTempPatternNamesTheFilesWithoutUsingItAsAFormat) {
  EXPECT_EQ(build("t:\n\t.RenameTemp x%s%n_%03d.rsp\n\tcmd <<\na\n<<KEEP\n\tcmd <<\nb\n<<KEEP\n"), 0)
      << g_output;
  EXPECT_EQ(commands(), V({"cmd x%s%n_000.rsp", "cmd x%s%n_001.rsp"}));
  EXPECT_EQ(slurp("x%s%n_000.rsp"), "a\n");
  EXPECT_EQ(slurp("x%s%n_001.rsp"), "b\n");
}

TEST_F(OpLines, ExecErrorsFailTheCommand) {
  // An exec error whose report lets the build go on still fails the line: never status 0.
  g_exec_error["a"] = 10;
  EXPECT_EQ(build("t:\n\ta\n\tb\n"), 5);
  EXPECT_EQ(commands(), V({"a"}));
  EXPECT_NE(g_output.find("error exit 10 from command:\n\t\"a\""), std::string::npos) << g_output;
  renew();
  // Exec error 10 becomes the status of the line, so this time '-' lets the list go on to "b".
  g_exec_error["a"] = 10;
  EXPECT_EQ(build("t:\n\t-a\n\tb\n"), 0) << g_output;
  EXPECT_EQ(commands(), V({"a", "b"}));
  renew();
  // Exec error 1 is one that ReportExecError ends the build for, and '-' can't prevent that: the
  // ignore prefix covers a status, not a command that could not be started.
  g_exec_error["a"] = 1;
  EXPECT_EQ(build("t:\n\t-a\n\tb\n"), 5);
  EXPECT_NE(g_output.find("Non-existent command:\n  a"), std::string::npos) << g_output;
}

TEST_F(OpLines, AFailingErrorRuleRemovesTheTarget) {
  struct Case {
    bool precious;
    bool kept;
  } cases[] = {{false, false}, {true, true}};
  for (const Case &c : cases) {
    renew();
    write("x.c", "x");
    write("x.obj", "old");
    fs::last_write_time("x.obj", fs::file_time_type::clock::now() - std::chrono::hours(1));
    if (c.precious) GLOBALSETTING(ctx_, GS_PRECIOUS_ALL, 1);
    g_status["compile"] = 2;
    g_status["errobj"] = 3;
    EXPECT_EQ(build("x.obj: x.c\n\tcompile\n.ERROR.obj:\n\terrobj\n\tnever\n", {"x.obj"}), 5);
    EXPECT_EQ(commands(), V({"compile", "errobj"}));
    EXPECT_NE(g_output.find("error exit 3 from command:\n\t\"errobj\""), std::string::npos) << g_output;
    EXPECT_EQ(fs::exists("x.obj"), c.kept);
  }
}

// An exit of -100 marks the codes for which the function returns to its caller. Codes 12 and 18
// share one text that carries the number, and 16 is the code that is passed on as the exit code
// itself.
TEST_F(OpLines, ExecErrorTexts) {
  struct Case {
    int code;
    int exit;
    const char *text;
  } cases[] = {
      {1, 5, "Non-existent command:\n  cmd"},
      {2, 5, "Not enough memory to execute command:\n  cmd"},
      {3, 5, "Trouble executing command:\n  cmd"},
      {5, 5, "Trouble executing command:\n  cmd"},
      {4, 5, "Memory allocation error.  Reboot"},
      {6, 5, "Command line too long:\n  cmd"},
      {7, 5, "Can't execute under DOS V1.1"},
      {8, 5, "Unknown DOS error during system call"},
      {12, 5, "Memory control block error 12:\n\tcmd"},
      {18, 5, "Memory control block error 18:\n\tcmd"},
      {14, 5, "Unable to create temp file"},
      {15, 5, "Error saving memory to temp file"},
      {16, 16, ""},
      {19, 5, "Error reading memory from temp file"},
      {9, -100, ""},
      {11, -100, ""},
      {20, -100, ""},
  };
  for (const Case &c : cases) {
    renew();
    int code = exit_code([&](GlobalSymTab *ctx) { ReportExecError(ctx, c.code, "cmd"); });
    EXPECT_EQ(code, c.exit) << c.code;
    EXPECT_NE(g_output.find(c.text), std::string::npos) << c.code << ": " << g_output;
  }
}

// Only the first word of COMSPEC is checked as a program, but the whole value is returned,
// arguments included. The result belongs to the caller, who releases it with mem_free.
// FREEENVIRONMENT follows each change to the variable here, before the next lookup.
TEST_F(OpLines, ComspecMustNameAProgram) {
  unsetenv("COMSPEC");
  FREEENVIRONMENT();
  char *c = GetComspec(ctx_);
  EXPECT_STREQ(c, "/bin/sh");
  mem_free(c);
  setenv("COMSPEC", "/bin/sh -e", 1);
  FREEENVIRONMENT();
  c = GetComspec(ctx_);
  EXPECT_STREQ(c, "/bin/sh -e");
  mem_free(c);
  setenv("COMSPEC", "/no/such/shell -x", 1);
  FREEENVIRONMENT();
  EXPECT_EQ(exit_code([&](GlobalSymTab *ctx) { mem_free(GetComspec(ctx)); }), 5);
  EXPECT_NE(g_output.find("Can't access \"/no/such/shell\""), std::string::npos) << g_output;
  unsetenv("COMSPEC");
  FREEENVIRONMENT();
}

// A target with dependents is touched instead of built, which creates t if it is missing. u has
// none, so its line runs as usual.
TEST_F(OpLines, TouchModeTouchesTargetsWithDependents) {
  write("dep", "x");
  GLOBALSETTING(ctx_, GS_TOUCH, 1);
  EXPECT_EQ(build("t: dep\n\tcc t\nu:\n\tmake u\n", {"t", "u"}), 0) << g_output;
  EXPECT_EQ(commands(), V({"make u"}));
  EXPECT_TRUE(fs::exists("t"));
}

// The failure of "bad" stops only the rest of t's lines; u is still built, but "all" can't be
// completed and the build ends with 5. In the second build '^' ends the prefix, so "-^-odd"
// ignores failures and runs "-odd".
TEST_F(OpLines, KeepWorkingStopsTheTargetsLinesAndNmakeEchoesWithATab) {
  GLOBALSETTING(ctx_, GS_KEEPWORKING, 1);
  g_status["bad"] = 1;
  EXPECT_EQ(build("all: t u\nt:\n\tbad\n\tnever\nu:\n\tfine\n", {"all"}), 5) << g_output;
  EXPECT_EQ(commands(), V({"bad", "fine"}));
  EXPECT_NE(g_output.find("can't complete target \"all\""), std::string::npos) << g_output;
  renew();
  ctx_->builder_type = BUILDER_NMAKE;
  EXPECT_EQ(build("t:\n\t^cmd\n\t-^-odd\n"), 0) << g_output;
  EXPECT_EQ(commands(), V({"cmd", "-odd"}));
  EXPECT_NE(g_output.find("\tcmd\n"), std::string::npos) << g_output;
}

// A false %if skips a group or %ForEach block as a whole, including the lines inside it. %end
// closes a %if just as %endif does. '>' adds an empty line after its command, seen between "extra"
// and "after".
TEST_F(OpLines, BangConditionalsAndTheViewSetting) {
  EXPECT_EQ(build("t:\n\t!if 1 == 2\n\tno\n\t!else\n\tyes\n\t!endif\n\t%if 1\n\tin\n\t%end\n"
                  "\t%if 0\n\t{\n\t\tgroup\n\t}\n\t%ForEach V in a\n\tloop\n\t%EndFor\n\t%endif\n"
                  "\t>extra\n\tafter\n"),
            0)
      << g_output;
  EXPECT_EQ(commands(), V({"yes", "in", "extra", "after"}));
  EXPECT_NE(g_output.find("extra\n\nafter\n"), std::string::npos) << g_output;
  renew();
  GLOBALSETTING(ctx_, GS_VIEW, 1);
  EXPECT_EQ(build("t:\n\t@%if 1\n\t@x\n\t@%endif\n"), 0) << g_output;
  // The view setting echoes conditional lines even with '@'. That the two stand next to each other
  // shows that the silent "@x" between them was not echoed.
  EXPECT_NE(g_output.find("%if 1\n%endif\n"), std::string::npos) << g_output;
}

}  // namespace
