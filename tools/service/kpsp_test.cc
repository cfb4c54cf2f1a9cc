// Service-file interpreter with a fake command runner: what each kind of line does, the logs, the
// batch working copy and the run's result.
#include "kpsp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "service_testutil.h"

namespace service_test {
namespace {

using Strings = std::vector<std::string>;

// Every case here gives its service file a "#DEVPATH=dev" line or builds on what its absence does.
// The fixture's run_file returns the interpreter's result, and the fake runner records what
// reached it in g_calls.
class Interpreter : public ServiceTest {
 protected:
  // The trailing '/' matches what directory_setting stores, so dev() + "tmp0.log" equals the
  // interpreter's own log name character for character.
  std::string dev() const { return (dir_ / "dev").string() + "/"; }
  std::string service_log(const std::string &name = "job.LOG") const { return read(dir_ / "dev" / name); }
};

// The whole first word is compared with the tool table ignoring case: "tevCkIn" matches TEVCKIN,
// while "TEVSTATEX" is not in the table and goes to the runner unchanged.
TEST_F(Interpreter, ToolLinesGetTheTemporaryLogAndOtherLinesRunAsWritten) {
  EXPECT_EQ(run_file("#DEVPATH=dev\n"
                     "TEVINLD Src/Prog.cbl -Q\n"
                     "tevCkIn a.cbl\n"
                     "TEVSTATEX one\n"
                     "Echo Mixed Case > Out.txt\n"),
            0);
  // open_logs counts up from 0 and takes the first free name, which is tmp0.log when dev holds no
  // temporary log yet.
  std::string tmp = dev() + "tmp0.log";
  EXPECT_EQ(commands(), (Strings{"TEVINLD Src/Prog.cbl -Q -L " + tmp, "tevCkIn a.cbl -L " + tmp,
                                 "TEVSTATEX one", "Echo Mixed Case > Out.txt"}));
  // The echo is written before " -L ..." is added, so the log shows the line as typed. The blank
  // line after each command is the newline handle_command appends once the runner has returned.
  EXPECT_EQ(service_log(),
            "\nDate={261226} Time={140509}\n\n"
            "INFO 112: TEVINLD Src/Prog.cbl -Q\n"
            "tool wrote this\n\n"
            "INFO 112: tevCkIn a.cbl\n"
            "tool wrote this\n\n"
            "INFO 112: TEVSTATEX one\n\n"
            "INFO 112: Echo Mixed Case > Out.txt\n\n");
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_FALSE(fs::exists(dir_ / "job.svc"));
  EXPECT_FALSE(fs::exists(dir_ / "dev" / "abort.$$$"));
}

// $NOABORT clears abort_on_error but not failure_state. That state returns to 0 after a line has
// been executed with success, and skipped lines are not executed, so "echo four" is skipped as
// well.
TEST_F(Interpreter, AbortOnErrorSkipsLaterLinesButStillShowsThem) {
  EXPECT_EQ(run_file("#DEVPATH=dev\n"
                     "$AbortOnError\n"
                     "echo one\n"
                     "FAIL two\n"
                     "echo three\n"
                     "$NOABORT\n"
                     "echo four\n"),
            1);
  EXPECT_EQ(commands(), (Strings{"echo one", "FAIL two"}));
  std::string log = service_log();
  // The echo comes before the failure_state check in the loop, which is why skipped lines still
  // reach the log.
  for (const char *line : {"INFO 112: echo three\n", "INFO 112: echo four\n", "ERROR 120:"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  size_t notice = log.find("INFO 116:");
  ASSERT_NE(notice, std::string::npos);
  EXPECT_EQ(log.find("INFO 116:", notice + 1), std::string::npos);  // once only
  EXPECT_TRUE(fs::exists(dir_ / "dev" / "abort.$$$"));
}

// any_failure keeps the failure of the first command although the second one succeeds and sets
// failure_state back to 0.
TEST_F(Interpreter, WithoutAbortOnErrorTheRunGoesOnAfterAFailure) {
  EXPECT_EQ(run_file("#DEVPATH=dev\nFAIL one\necho two\n"), 1);
  EXPECT_EQ(commands(), (Strings{"FAIL one", "echo two"}));
  EXPECT_TRUE(fs::exists(dir_ / "dev" / "abort.$$$"));
  EXPECT_EQ(service_log().find("ERROR 120"), std::string::npos);
}

// The result comes from any_failure, not from the last line read. A called file shares the
// caller's record, so a failing command inside inner.svc counts, while the call line itself yields
// 0 even when its file cannot be opened.
TEST_F(Interpreter, RunResultIsOneExactlyWhenSomeCommandFailed) {
  struct Case {
    const char *text;
    int16_t result;
  } cases[] = {
      {"echo a\n! a last comment\n", 0},
      {"echo a\n\n", 0},
      {"echo a\n#ZTR=X\n", 0},
      {"echo a\n$LOG\n", 0},
      {"! nothing but comments\n", 0},
      {"FAIL a\necho b\n", 1},
      {"echo a\nFAIL b\n! comment\n", 1},
      {"$ABORTONERROR\nFAIL a\necho skipped\n", 1},
      {"call inner.svc\necho b\n", 1},  // inner.svc: a failing command
      {"call nothere\necho b\n", 0},    // a missing called file is reported, not a failure
  };
  for (const Case &c : cases) {
    // log_opened outlives a run. Without the reset, open_logs would return at once for the next
    // record and leave it without log names.
    kpsp_reset();
    g_calls.clear();
    write(dir_ / "inner.svc", "FAIL inner\n");
    EXPECT_EQ(run_file(std::string("#DEVPATH=dev\n") + c.text), c.result) << c.text;
  }
}

// Take SVC_C: "%SVC_D%x" becomes "1%SVC_E%x", the scan resumes where the reference began, and the
// result is "12x". SVC_SELF is replaced by itself 256 times, then left as written. In SVC_B the
// backslash hides the first '%', so the second one opens a reference that is not closed.
TEST_F(Interpreter, SetLinesExpandReferences) {
  setenv("SVC_D", "1%SVC_E%", 1);
  setenv("SVC_E", "2", 1);
  setenv("SVC_SELF", "%SVC_SELF%", 1);
  unsetenv("SVC_UNSET");
  struct Case {
    const char *line, *name, *value;
  } cases[] = {
      {"set SVC_A=%SVC_UNSET%;X", "SVC_A", ";X"},
      {"set SVC_B=\\%SVC_B%", "SVC_B", "\\%SVC_B%"},
      {"SET SVC_C=%SVC_D%x", "SVC_C", "12x"},  // an inserted value is scanned again
      {"set svc_lower=Mixed Value", "svc_lower", "Mixed Value"},
      {"set SVC_S=a%SVC_SELF%b", "SVC_S", "a%SVC_SELF%b"},  // refers to itself: stops
  };
  for (const Case &c : cases) {
    kpsp_reset();
    EXPECT_EQ(run_file(std::string("#DEVPATH=dev\n") + c.line + "\n"), 0) << c.line;
    const char *v = getenv(c.name);
    ASSERT_NE(v, nullptr) << c.line;
    EXPECT_STREQ(v, c.value) << c.line;
    unsetenv(c.name);
  }
  // Set lines are handled inside the interpreter and do not reach the command runner.
  EXPECT_TRUE(g_calls.empty());

  // With PATH itself unset, as a service file may meet it.
  kpsp_reset();
  unsetenv("PATH");
  EXPECT_EQ(run_file("#DEVPATH=dev\nset SVC_P=%PATH%;X\n"), 0);
  EXPECT_STREQ(getenv("SVC_P"), ";X");
  unsetenv("SVC_P");
  unsetenv("SVC_D");
  unsetenv("SVC_E");
  unsetenv("SVC_SELF");
}

// Both names lack a '.', so ".bat" is added before the search. OnPath.bat is not in the current
// directory and opens only because kp_pathfind supplies its directory.
TEST_F(Interpreter, CallLinesRunTheirFileAndAMissingOneIsReported) {
  fs::create_directory(dir_ / "bin");
  write(dir_ / "bin" / "OnPath.bat", "echo from path\n");
  write(dir_ / "Local.bat", "echo local\n");
  EXPECT_EQ(run_file("#DEVPATH=dev\n"
                     "call Local\n"
                     "call OnPath\n"
                     "call nothere\n"
                     "echo after\n"),
            0);
  EXPECT_EQ(commands(), (Strings{"echo local", "echo from path", "echo after"}));
  std::string log = service_log();
  // The message carries the name after ".bat" was added, not the word written on the call line.
  EXPECT_NE(log.find("ERROR 102: Cannot open the service file nothere.bat"), std::string::npos) << log;
}

// A first word starting with a letter and ':' is taken as a drive line: "C:/TOOLS/PROG.EXE"
// selects drive 3 and the rest of the line is dropped, so the runner sees two commands.
TEST_F(Interpreter, DriveAndDirectoryLinesKeepTheirCase) {
  fs::create_directory(dir_ / "Work");
  EXPECT_EQ(run_file("#DEVPATH=dev\n"
                     "C:/TOOLS/PROG.EXE with words\n"
                     "cd Work\n"
                     "echo in work\n"
                     "CD ..\n"
                     "echo back\n"),
            0);
  ASSERT_EQ(commands(), (Strings{"echo in work", "echo back"}));
  EXPECT_EQ(g_calls[0].cwd, (dir_ / "Work").string());
  EXPECT_EQ(g_calls[1].cwd, dir_.string());
  // The logs stay where DEVPATH named them when the run started.
  EXPECT_NE(service_log().find("INFO 112: echo back"), std::string::npos);
}

// kpsp_mask_line works on a copy and turns "pw:" into "PW:" before masking. Secret1 and other both
// show as eight stars, so the log does not give away their length.
TEST_F(Interpreter, PasswordsAreMaskedInTheLogButReachTheCommand) {
  EXPECT_EQ(run_file("#DEVPATH=dev\n"
                     "TEVSTATE f.cbl PW:Secret1 -L x\n"
                     "tevstate g.cbl pw:other\n"),
            0);
  EXPECT_EQ(commands(), (Strings{"TEVSTATE f.cbl PW:Secret1 -L x", "tevstate g.cbl pw:other"}));
  std::string log = service_log();
  EXPECT_EQ(log.find("Secret1"), std::string::npos);
  EXPECT_EQ(log.find("other"), std::string::npos);
  EXPECT_NE(log.find("INFO 112: TEVSTATE f.cbl PW:******** -L x"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO 112: tevstate g.cbl PW:********"), std::string::npos) << log;
}

// The '@' suppresses the log entry but stays in the text handed to the runner.
TEST_F(Interpreter, EchoFollowsLogSettingAndAtSign) {
  EXPECT_EQ(run_file("#DEVPATH=dev\n$NOLOG\necho quiet\n$LOG\n@echo silent\necho loud\n"), 0);
  EXPECT_EQ(commands(), (Strings{"echo quiet", "@echo silent", "echo loud"}));
  std::string log = service_log();
  EXPECT_EQ(log.find("quiet"), std::string::npos);
  EXPECT_EQ(log.find("silent"), std::string::npos);
  EXPECT_NE(log.find("INFO 112: echo loud"), std::string::npos);
}

// DEVPATH has to come before the first command line. Here the logs cannot open at "echo a", so the
// interpreter returns before reading the setting and before end_of_run, which would have deleted
// the service file.
TEST_F(Interpreter, WithoutDevpathNothingRunsAndTheFileStays) {
  EXPECT_EQ(run_file("echo a\n#DEVPATH=dev\necho b\n"), 1);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(fs::exists(dir_ / "job.svc"));
}

TEST_F(Interpreter, MissingServiceFileGivesOne) {
  char *argv[] = {const_cast<char *>("tevexec"), const_cast<char *>("missing.svc"), nullptr};
  ServiceRun *run = kpsp_new_service(2, argv);
  // A file that cannot be opened returns before end_of_run frees the record. Storing it as current
  // lets kpsp_reset release it.
  kpsp_state.current = run;
  EXPECT_EQ(kpsp_run_service_file(run, run->service_file_name, 0), 1);
  EXPECT_EQ(kpsp_new_service(1, argv), nullptr);
  EXPECT_EQ(kpsp_new_service(3, argv), nullptr);
}

TEST_F(Interpreter, TemporaryLogIsAppendedToTheServiceLogThenDeleted) {
  write(dir_ / "dev" / "job.LOG", "earlier run\n");
  // Temporary logs are created exclusively, so the existing tmp0.log is passed over and this run
  // uses tmp1.log.
  write(dir_ / "dev" / "tmp0.log", "another run's log\n");
  EXPECT_EQ(run_file("#DEVPATH = dev\necho a\n"), 0);
  EXPECT_EQ(service_log(), "earlier run\n\nDate={261226} Time={140509}\n\nINFO 112: echo a\n\n");
  EXPECT_EQ(read(dir_ / "dev" / "tmp0.log"), "another run's log\n");
  EXPECT_FALSE(fs::exists(dir_ / "dev" / "tmp1.log"));
}

// The name is cut at the first '.', which turns "Load.01.svc" into "Load", and the six-character
// limit applies to names made of digits alone.
TEST_F(Interpreter, ServiceLogIsNamedAfterTheServiceFile) {
  struct Case {
    const char *file, *log;
  } cases[] = {
      {"1234567890.svc", "123456.LOG"},  // a long all-digit name is cut to six
      {"123456789", "123456.LOG"},
      {"12345.svc", "12345.LOG"},
      {"abcdefghij.svc", "abcdefghij.LOG"},
      {"Load.01.svc", "Load.LOG"},
  };
  for (const Case &c : cases) {
    kpsp_reset();
    EXPECT_EQ(run_file("#DEVPATH=dev\necho a\n", c.file), 0) << c.file;
    EXPECT_TRUE(fs::exists(dir_ / "dev" / c.log)) << c.file;
    EXPECT_FALSE(fs::exists(dir_ / c.file)) << c.file;
  }
}

// The "-B" line is cut before "-B", keeping its trailing blank, and starts the copy. "#123 456"
// holds just digits and blanks, so it leaves batch mode on and is copied whole. The first numbered
// candidate, LOAD01.svc, differs from the stored LOAD01.SVC in letter case alone and counts as
// taken, so 02 is used.
TEST_F(Interpreter, BatchModeWritesTheHeaderAndTheNextFreeNumberedCopy) {
  fs::create_directory(dir_ / "batch");
  write(dir_ / "batch" / "LOAD01.SVC", "an earlier batch\n");
  EXPECT_EQ(run_file("#ZTR=Repo1\n"
                     "#DEVPATH=dev\n"
                     "#BATCHPATH=batch\n"
                     "# TevInLd Prog.cbl -B\n"
                     "TEVCKIN Other.cbl\n"
                     "$NOLOG\n"
                     "! comment\n"
                     "#123 456\n",
                     "LOAD01.SVC"),
            0);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(read(dir_ / "batch" / "LOAD01.SVC"), "an earlier batch\n");
  EXPECT_EQ(read(dir_ / "batch" / "LOAD02.svc"),
            "#ZTR=Repo1\n"
            "#DevPath=" + dev() + "\n"
            "#Date={261226} Time={140509} \n"
            "TevInLd Prog.cbl \n"
            "TEVCKIN Other.cbl\n"
            "$NOLOG\n"
            "#123 456\n");
  EXPECT_FALSE(fs::exists(dir_ / "LOAD01.TMP"));
  EXPECT_FALSE(fs::exists(dir_ / "LOAD01.SVC"));
  std::string log = service_log("LOAD01.LOG");
  EXPECT_NE(log.find("INFO 118: Batch mode has started"), std::string::npos) << log;
  // Lines collected in batch mode are neither echoed nor run, so message 112 does not appear.
  EXPECT_EQ(log.find("INFO 112"), std::string::npos) << log;
}

// "#plain setting" has no "-B" and switches batch mode off before the write check, so it is
// missing from the copy and "echo runs" is executed.
TEST_F(Interpreter, BatchModeEndsWithoutMinusBAndMakesItsDirectory) {
  EXPECT_EQ(run_file("#DEVPATH=dev\n"
                     "#BATCHPATH=new/\n"
                     "#TEVINLD a -b\n"
                     "#plain setting\n"
                     "echo runs\n",
                     "LOAD07.svc"),
            0);
  EXPECT_EQ(commands(), (Strings{"echo runs"}));
  EXPECT_EQ(read(dir_ / "new" / "LOAD07.svc"),
            "#DevPath=" + dev() + "\n#Date={261226} Time={140509} \nTEVINLD a \n");
}

// The working copy is opened for writing while the service file is still being read. Were both
// names the same, that open would empty the service file.
TEST_F(Interpreter, ServiceFileWithoutExtensionKeepsItsWorkingCopyApart) {
  fs::create_directory(dir_ / "batch");
  EXPECT_EQ(run_file("#DEVPATH=dev\n#BATCHPATH=batch\n#TEVINLD a -B\nTEVCKIN b\n", "LOAD03"), 0);
  EXPECT_EQ(read(dir_ / "batch" / "LOAD03"),
            "#DevPath=" + dev() + "\n#Date={261226} Time={140509} \nTEVINLD a \nTEVCKIN b\n");
  EXPECT_FALSE(fs::exists(dir_ / "LOAD03.TMP"));
}

// A directory cannot be created below a regular file. The "#" line sets any_failure without
// leaving a marker; batch mode stays on, so the next line tries again, fails, and that failure
// creates abort.$$$.
TEST_F(Interpreter, BatchCopyThatCannotBeStartedFailsTheRun) {
  write(dir_ / "plainfile", "x");
  EXPECT_EQ(run_file("#DEVPATH=dev\n#BATCHPATH=plainfile/sub\n#TEVINLD a -B\nTEVCKIN b\n", "LOAD01.svc"), 1);
  std::string log = service_log("LOAD01.LOG");
  EXPECT_NE(log.find("ERROR 101: Cannot create the batch directory " + (dir_ / "plainfile" / "sub").string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INFO 117"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(dir_ / "dev" / "abort.$$$"));
}

TEST(ServiceRunnerProgram, RunsAServiceFileThroughTheBuildEngine) {
  // mkdtemp writes the generated name into this array, so it must be writable and not a pointer to
  // a literal.
  char tmpl[] = "/tmp/tevexec_e2eXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  ServiceTest::write(dir / "job.svc", "#DEVPATH=" + dir.string() + "\necho hi > out.txt\n");
  std::string command = "cd " + dir.string() + " && " TEV_BIN_DIR "/tevexec job.svc </dev/null >/dev/null 2>&1";
  int status = system(command.c_str());
  bool ran = fs::exists(dir / "out.txt");
  // Both files are read before the directory is removed, so a failing expectation can still print
  // the log.
  std::string out = ServiceTest::read(dir / "out.txt"), log = ServiceTest::read(dir / "job.LOG");
  fs::remove_all(dir);
  EXPECT_TRUE(ran) << log;
  // kpsp_reset presets run_result to 1, so an exit code of 0 shows that the run set its own
  // result.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "hi\n");
  EXPECT_NE(log.find("INFO 112: echo hi > out.txt"), std::string::npos) << log;
}

}  // namespace
}  // namespace service_test
