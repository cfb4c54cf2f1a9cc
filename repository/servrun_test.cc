// Command runner against a stand-in build engine library that records the calls.
#include "servrun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stub/qarnstub.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a new temporary directory that is also the current directory, with PATH
// reduced to its own bin. Script numbers therefore start from what the test puts there, and no
// program of the host is found by chance.
class CommandRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/servrunXXXXXX";
    // mkdtemp replaces the X characters in tmpl itself, so the name has to be a writable array.
    dir_ = mkdtemp(tmpl);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    const char *path = getenv("PATH");
    old_path_ = path ? path : "";
    fs::create_directory(dir_ / "bin");
    // With only this bin on PATH, even echo counts as not found unless a test creates it.
    setenv("PATH", (dir_ / "bin").c_str(), 1);
    qarnstub_reset();
  }
  // The current directory is left before it is removed, and PATH is put back because the
  // environment belongs to the whole test process.
  void TearDown() override {
    fs::current_path(old_cwd_);
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // The file's content does not matter, since the stub engine only records calls. What counts is
  // the mode: 0755 makes it a program, 0644 a plain file.
  void make_program(const fs::path &p, bool executable = true) {
    std::ofstream(p) << "#!/bin/sh\n";
    chmod(p.c_str(), executable ? 0755 : 0644);
  }
  std::vector<std::string> call_names() const {
    std::vector<std::string> names;
    for (auto &c : qarnstub().calls) names.push_back(c.name);
    return names;
  }
  // The runner takes no count and stops at the first null, so the terminator is added here, to the
  // by-value copy of the list.
  uint16_t run(std::vector<const char *> cmds) {
    cmds.push_back(nullptr);
    return serv_run_commands(cmds.data(), 1, 0, "cmdline", 1);
  }

  fs::path dir_, old_cwd_;
  std::string old_path_;
};

// SCRIPT0 and SCRIPT1 exist, so two exclusive creates fail with EEXIST and the third makes
// SCRIPT2.BLD.
TEST_F(CommandRunner, WritesNextFreeScriptAndCallsEngineInOrder) {
  std::ofstream("SCRIPT0.BLD") << "keep";
  std::ofstream("SCRIPT1.BLD") << "keep";
  make_program(dir_ / "bin" / "copy");

  // Only the last path component is looked up: /opt/tools/copy is found as copy in bin and gets
  // (NoShell), although that directory is not searched. The program nothere is found nowhere, so
  // its line is left to the shell.
  EXPECT_EQ(run({"copy a$b #c", "/opt/tools/copy x", "nothere y"}), 0);

  EXPECT_EQ(call_names(), (std::vector<std::string>{"SAVE", "READ", "BUILD", "CLOSE", "UNSAVE"}));
  const QarnStubCall &read = qarnstub().calls[1];
  EXPECT_EQ(read.text, "SCRIPT2.BLD");
  EXPECT_EQ(read.flags, 148u);
  EXPECT_EQ(read.macros, "MEMORY_MODEL=LARGE");
  EXPECT_EQ(read.script,
            ".Ignore\n"
            "TARGET:\n"
            "     (NoShell)copy a^$b ^#c\n"
            "     (NoShell)/opt/tools/copy x\n"
            "     nothere y\n");
  EXPECT_EQ(qarnstub().calls[2].text, "TARGET");
  EXPECT_EQ(qarnstub().calls[0].text, "cmdline");
  EXPECT_FALSE(fs::exists("SCRIPT2.BLD"));
  EXPECT_TRUE(fs::exists("SCRIPT0.BLD"));
  EXPECT_TRUE(fs::exists("SCRIPT1.BLD"));
}

// A match on PATH is not enough: plain is there but lacks the execute bit, so its line goes to the
// shell. The file local lies outside bin and is found only through the current directory.
TEST_F(CommandRunner, ProgramMustBeExecutableAndIsFoundInCurrentDirectoryFirst) {
  make_program(dir_ / "bin" / "plain", false);
  make_program(dir_ / "local");
  EXPECT_EQ(run({"plain x", "local y"}), 0);
  EXPECT_EQ(qarnstub().calls[1].script, ".Ignore\nTARGET:\n     plain x\n     (NoShell)local y\n");
}

TEST_F(CommandRunner, LinesThatRedirectOrPipeGoThroughTheShellEvenWhenTheProgramExists) {
  make_program(dir_ / "local");
  EXPECT_EQ(run({"local > out.txt", "local | local", "local a; local b", "local y"}), 0);
  EXPECT_EQ(qarnstub().calls[1].script,
            ".Ignore\nTARGET:\n     local > out.txt\n     local | local\n     local a; local b\n"
            "     (NoShell)local y\n");
}

// A list with nothing but its terminator still gives a script with a target and no operation
// lines, and the result comes from the engine as usual.
TEST_F(CommandRunner, EmptyListStillRunsTheBuild) {
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(call_names(), (std::vector<std::string>{"SAVE", "READ", "BUILD", "CLOSE", "UNSAVE"}));
  EXPECT_EQ(qarnstub().calls[1].script, ".Ignore\nTARGET:\n");
}

TEST_F(CommandRunner, EngineResultsDecideWhichCallsFollowAndWhetherTheCommandsFailed) {
  struct Case {
    uint16_t read, build, status;
    uint16_t result;
    std::vector<std::string> calls;
  } cases[] = {
      {4, 0, 0, 1, {"SAVE", "READ", "UNSAVE"}},                    // script not read
      {0, 2, 0, 0, {"SAVE", "READ", "BUILD", "UNSAVE"}},           // early end with exit code 0
      {0, 2, 5, 1, {"SAVE", "READ", "BUILD", "UNSAVE"}},           // early end with exit code 5
      {0, 1, 0, 0, {"SAVE", "READ", "BUILD", "CLOSE", "UNSAVE"}},  // made, last command exit 0
      {0, 0, 0, 0, {"SAVE", "READ", "BUILD", "CLOSE", "UNSAVE"}},  // up to date
      {0, 1, 1, 1, {"SAVE", "READ", "BUILD", "CLOSE", "UNSAVE"}},  // last command exit 1
      {0, 4, 0, 1, {"SAVE", "READ", "BUILD", "CLOSE", "UNSAVE"}},  // build failed
      // Targets that could not be made while the context lives (keep-working) come back as 3.
      {0, 3, 0, 1, {"SAVE", "READ", "BUILD", "CLOSE", "UNSAVE"}},
  };
  // The stub collects calls and keeps its set results, so it is reset before each case. The script
  // must be gone after every outcome, a failed read included.
  for (const Case &c : cases) {
    qarnstub_reset();
    qarnstub().read_result = c.read;
    qarnstub().build_result = c.build;
    qarnstub().build_status = c.status;
    EXPECT_EQ(run({"echo hi"}), c.result) << "read " << c.read << " build " << c.build << " status " << c.status;
    EXPECT_EQ(call_names(), c.calls) << "read " << c.read << " build " << c.build;
    EXPECT_FALSE(fs::exists("SCRIPT0.BLD"));
  }
}

// Creating the file fails with an error other than EEXIST, so the search for a free number stops
// at once instead of trying all 65536 names.
TEST_F(CommandRunner, ScriptThatCannotBeCreatedCallsNothing) {
  // A current directory that no longer exists refuses new files, whoever runs the test.
  fs::path gone = dir_ / "gone";
  fs::create_directory(gone);
  fs::current_path(gone);
  fs::remove(gone);
  EXPECT_EQ(run({"echo hi"}), 1);
  EXPECT_TRUE(qarnstub().calls.empty());
}

TEST_F(CommandRunner, CommandsThatWouldNotStayOneOperationLineAreRefused) {
  // The limit applies to the escaped text: too_long has 256 characters, fits has 254, and
  // grows_past has 255 that become 256 once '$' gets its caret.
  std::string too_long(SERV_MAX_LINE + 1, 'x');
  std::string fits(SERV_MAX_LINE - 1, 'x');
  std::string grows_past = std::string(SERV_MAX_LINE - 1, 'x') + "$";
  struct Case {
    std::string command;
    bool accepted;
  } cases[] = {
      {"echo a\nrm -rf x", false}, {"echo a\r", false}, {"echo continued \\", false},
      {"echo continued ^", false}, {too_long, false},   {grows_past, false},
      {fits, true},                {"echo a\\b", true}, {"echo ^a", true},
  };
  // The tested command comes second, behind a valid one. An empty call list shows that all
  // commands are checked before the script is created or the engine called.
  for (const Case &c : cases) {
    qarnstub_reset();
    EXPECT_EQ(run({"echo first", c.command.c_str()}), c.accepted ? 0 : 1) << c.command;
    EXPECT_EQ(qarnstub().calls.empty(), !c.accepted) << c.command;
    EXPECT_FALSE(fs::exists("SCRIPT0.BLD"));
  }
}

// Each '$' gets a caret of its own, so "$$" becomes "^$^$". Empty text is accepted, as there is no
// last character that could continue the line.
TEST(CommandEscape, CaretBeforeDollarAndHashOnly) {
  char out[SERV_MAX_LINE + 1];
  ASSERT_EQ(serv_escape_command("a$b#c$$ d", out), 1);
  EXPECT_STREQ(out, "a^$b^#c^$^$ d");
  ASSERT_EQ(serv_escape_command("", out), 1);
  EXPECT_STREQ(out, "");
}

}  // namespace
