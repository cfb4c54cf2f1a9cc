// Copybook replacing report on a repository whose construct database holds two programs and the
// copybooks they copy, with and without REPLACING.
#include "repl.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/plat_ftime.h"
#include "platform/plat_proc.h"
#include "repl_fixture.h"
#include "repository/access.h"
#include "repository/ztr.h"
#include "runtime/kptoken.h"

namespace {

namespace fs = std::filesystem;

// Runs the report against a small repository built in a temporary directory and compares the
// output files with the expected text. The fixture creates the repository and fixes the clock and
// the executable path through process-wide hooks; tests then load records, close their session and
// call repl_main, which opens the repository again by name. The helper test needs no repository
// and sets the clock itself. The last test starts the built program through the shell, where the
// hooks have no effect.
time_t g_now;
time_t fixed_now() { return g_now; }

time_t local(int year, int month, int day, int hour, int minute) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return plat_local_mktime(&tm);
}

// A file that cannot be opened reads as an empty string, so a missing log or report shows up as a
// failed comparison.
std::string read(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The date is the one SetUp puts into g_now, so the two must be changed together.
const char kHeaderTop[] =
    "\n\n+--------------------------------------------------------+\n"
    "|               Copybook Replacing Report                |\n"
    "|                                                        |\n"
    "|    Generated on:  Mon  12-28-26 9:05am                 |\n";
const char kRule[] = "|========================================================|\n";
const char kFooter[] = "+--------------------------------------------------------+\n\n";

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    char tmpl[] = "/tmp/tevreplXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The tests name the database, the log and the report by relative paths, so the working
    // directory must be the temporary one before anything is created.
    fs::current_path(dir_);
    // The administrator has to be set before access_create, which makes a new repository.
    ASSERT_EQ(ztr_set_admin("admin", "secret"), 1);
    RepoSession *s = access_create("admin", "construct", 1000);
    ASSERT_NE(s, nullptr);
    session_ = s;
    g_now = local(2026, 12, 28, 9, 5);
    plat_time_set_hook(fixed_now);
    // The tests run inside the test binary; the hook makes the executable path that of tevrepl in
    // the build directory.
    plat_exepath_set_hook(TEV_BIN_DIR "/tevrepl");
  }
  void TearDown() override {
    // The session is null when SetUp stopped early or the test has closed it. It is closed before
    // its files are removed, and the working directory is restored before the temporary one is
    // deleted.
    if (session_) access_close(session_);
    plat_exepath_set_hook(nullptr);
    plat_time_set_hook(nullptr);
    ztr_clear_admin();
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  // PROGA copies COPYA without REPLACING, then COPYB twice with REPLACING; PROGB copies COPYB
  // without and COPYC and X.B.CPY with REPLACING. PROGA.CBL is a source that is no copybook.
  void load_two_programs() {
    ReplFixture f(session_->construct);
    // The fixture numbers codes from 1, so PROGA gets "1" and PROGB "2".
    uint32_t a = f.program("PROGA"), b = f.program("PROGB");
    f.source("PROGA.CBL");
    uint32_t ca = f.source("COPYA.CPY"), cb = f.source("COPYB.CPY"), cc = f.source("COPYC.cpy"),
             cx = f.source("X.B.CPY");
    f.copy(a, ca, false);
    // The two COPY statements for COPYB make the constructs "2 8 1 1 1" and "3 8 1 1 1" but a
    // single link from COPYB to the PROGA record. That is why the two passes print different
    // numbers of rows for it.
    f.copy(a, cb, true);
    f.copy(a, cb, true);
    f.copy(b, cb, false);
    f.copy(b, cc, true);
    f.copy(b, cx, true);
    ASSERT_TRUE(f.ok());
    DB_HANDLE *db = session_->construct;
    EXPECT_EQ(repl_includes_with_replace(db, f.code_of(a).c_str(), cb), 1);
    // COPYB does have replacing constructs, but their code is PROGA's, so the answer for PROGB
    // must be 0.
    EXPECT_EQ(repl_includes_with_replace(db, f.code_of(b).c_str(), cb), 0);
    EXPECT_EQ(repl_includes_with_replace(db, f.code_of(a).c_str(), ca), 0);
  }
  // Called before report, which opens the repository itself. Clearing the pointer keeps TearDown
  // from closing the session twice.
  void close_repository() {
    access_close(session_);
    session_ = nullptr;
  }
  int report(const std::string &args) { return repl_main(nullptr, nullptr, args.c_str(), 1); }

  std::string header(const char *user, const char *titles) {
    // Pads the user as the report's 36-wide field does: "Joe" gets 33 spaces. A name over 36
    // characters would make the unsigned subtraction wrap.
    return std::string(kHeaderTop) + "|    By user:       " + user + std::string(36 - strlen(user), ' ') + " |\n" +
           "|    For MDB:       admin                                |\n" + kRule + titles + kRule;
  }

  fs::path dir_, old_cwd_;
  RepoSession *session_ = nullptr;
};

const char kProgramTitles[] = "|      Program                     Copybook              |\n";
const char kCopybookTitles[] = "|      Copybook                    Program               |\n";

TEST_F(Report, ProgramsWithTheirCopybooks) {
  load_two_programs();
  close_repository();
  // The lower-case "-s prog" checks that both options and the PROG value ignore case.
  EXPECT_EQ(report("-L log.txt -O out.txt -R admin -U Joe -s prog"), 0);
  // COPYB is listed once for PROGA although it is copied twice, and not for PROGB, whose COPY has
  // no REPLACING. X.B.CPY appears because this pass does not test copybook names.
  EXPECT_EQ(read("out.txt"), header("Joe", kProgramTitles) +
                                 "|    PROGA                       COPYB.CPY               |\n"
                                 "|    PROGB                       COPYC.cpy               |\n"
                                 "|                                X.B.CPY                 |\n" +
                                 kFooter);
  EXPECT_FALSE(fs::exists("log.txt"));
}

TEST_F(Report, CopybooksWithTheProgramsThatCopyThem) {
  load_two_programs();
  close_repository();
  // Leaves out -R and -U and puts -O first: the repository falls back to "admin", and the user
  // field is expected blank.
  EXPECT_EQ(report("-O out.txt -L log.txt -S COPY"), 0);
  // PROGA has two rows, one per construct. COPYC.cpy passes the name test in lower case, while
  // X.B.CPY is dropped because its first dot starts ".B.CPY".
  EXPECT_EQ(read("out.txt"), header("", kCopybookTitles) +
                                 "|    COPYB.CPY                   PROGA                   |\n"
                                 "|                                PROGA                   |\n"
                                 "|    COPYC.cpy                   PROGB                   |\n" +
                                 kFooter);
}

TEST_F(Report, EmptyConstructDatabaseGivesTheNotApplicableRow) {
  close_repository();
  for (const char *pass : {"PROG", "copy"}) {
    // Both rounds write the same out.txt; opening it for writing empties it, so the second
    // comparison sees the second report alone.
    EXPECT_EQ(report(std::string("-L log.txt -O out.txt -S ") + pass), 0) << pass;
    EXPECT_EQ(read("out.txt"), header("", strcmp(pass, "PROG") == 0 ? kProgramTitles : kCopybookTitles) +
                                   "|        N/A                         N/A                 |\n" + kFooter)
        << pass;
  }
}

TEST_F(Report, AProgramWithoutACodeEndsThePassWithoutTheNotApplicableRow) {
  DB_HANDLE *db = session_->construct;
  uint32_t uqp = db_store(db, ConstructModel.UnqualifiedProgram, "LONELY", nullptr, 0);
  // The program is never related to a ProgramCode, so the pass returns before it reaches the N/A
  // row; the footer and exit code 0 still follow.
  uint32_t program = db_store(db, ConstructModel.Program, "LONELY 9", nullptr, 0);
  ASSERT_TRUE(db_relate(db, ConstructModel.hasInstances, uqp, program));
  close_repository();
  EXPECT_EQ(report("-L log.txt -O out.txt"), 0);
  EXPECT_EQ(read("out.txt"), header("", kProgramTitles) + kFooter);
}

TEST_F(Report, BadArgumentsAndAMissingRepositoryGiveOne) {
  close_repository();
  struct Case {
    const char *args;
    bool usage;
  } cases[] = {
      {"-L log.txt -O out.txt -R", true},
      {"-L log.txt -O out.txt -X value", true},
      {"-L log.txt", true},  // no report file
      {"-L log.txt -O nodir/out.txt", true},
      {"-L log.txt -O a -R b -S c -U d -O e", true},  // more than five pairs
  };
  for (const Case &c : cases) {
    // Removing the log first makes each case prove that it wrote its own usage message.
    fs::remove("log.txt");
    EXPECT_EQ(report(c.args), 1) << c.args;
    EXPECT_NE(read("log.txt").find("186: Usage: TEVREPL"), std::string::npos) << c.args;
  }
  // These three have no usable -L: it is absent, lacks its value, or the command line is empty.
  // With nowhere to send the message, the exit code is all there is to check.
  EXPECT_EQ(report("-O out.txt"), 1);
  EXPECT_EQ(report("-O out.txt -L"), 1);
  EXPECT_EQ(report(""), 1);

  fs::remove("log.txt");
  // A repository that cannot be opened is reported in the report file, without a box, and must
  // leave the log uncreated.
  EXPECT_EQ(report("-L log.txt -O out.txt -R missing"), 1);
  EXPECT_EQ(read("out.txt"), "\nRepository open failure.\n");
  EXPECT_FALSE(fs::exists("log.txt"));
}

TEST(ReportHelpers, TimestampAndCopybookNames) {
  struct Case {
    int year, month, day, hour, minute;
    const char *text;
  } cases[] = {
      {1994, 7, 25, 9, 20, "Mon  7-25-94 9:20am"},
      {2000, 1, 1, 0, 5, "Sat  1-1-00 12:05am"},
      {2026, 12, 26, 12, 0, "Sat  12-26-26 12:00pm"},
      {2026, 12, 27, 23, 59, "Sun  12-27-26 11:59pm"},
  };
  // The cases cover both twelves of the clock, a two-digit year of 00 and the zero before a
  // one-digit minute.
  for (const Case &c : cases) {
    g_now = local(c.year, c.month, c.day, c.hour, c.minute);
    plat_time_set_hook(fixed_now);
    char buf[40];
    repl_timestamp(buf);
    EXPECT_STREQ(buf, c.text);
  }
  // The hook is process-wide and would otherwise stay set for later tests.
  plat_time_set_hook(nullptr);
  EXPECT_EQ(repl_is_copybook_name("A.CPY"), 1);
  EXPECT_EQ(repl_is_copybook_name("a.cpy"), 1);
  EXPECT_EQ(repl_is_copybook_name("A.B.CPY"), 0);
  EXPECT_EQ(repl_is_copybook_name("ACPY"), 0);
  char *code = repl_construct_code("12 8 1 7 3");
  EXPECT_STREQ(code, "7");
  repl_free_and_clear(&code);
  EXPECT_EQ(code, nullptr);
  EXPECT_EQ(repl_construct_code("single"), nullptr);
}

TEST_F(Report, ProgramTakesItsArgumentsFromTheCommandLine) {
  load_two_programs();
  close_repository();
  // The quotes keep the blanks in the report name and the user name within one shell argument.
  std::string command = "cd '" + dir_.string() + "' && " TEV_BIN_DIR "/tevrepl -L log.txt -O 'my report.txt' -U 'A User'";
  int status = system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string out = read(dir_ / "my report.txt");
  // The new process prints the real time, so single lines are searched for instead of comparing
  // the whole report.
  EXPECT_NE(out.find("|    By user:       A User                               |\n"), std::string::npos) << out;
  EXPECT_NE(out.find("|    PROGA                       COPYB.CPY               |\n"), std::string::npos) << out;
}

}  // namespace
