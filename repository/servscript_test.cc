// Service script tests: parameter expansion, temporary file parameters, reading with comments,
// includes and parameters, the state-move command and its masked form, script listings, path
// search and the text helpers.
#include "repository/servscript.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "repository/adm_testutil.h"
#include "repository/servfile.h"

namespace {

// Gives each test a logged-in session for user DEV, two script directories and an empty command
// list.
class ServScriptTest : public AdminRepoTest {
 protected:
  void SetUp() override {
    AdminRepoTest::SetUp();
    serv_error = 0;
    std::filesystem::create_directories(dir_ + "/svc");
    std::filesystem::create_directories(dir_ + "/common");
    // The search path has an empty element in the middle, one directory without a final slash and
    // one with it, so the tests that find scripts also run the splitting and joining in
    // serv_find_on_path.
    std::string path = dir_ + "/svc;;" + dir_ + "/common/";
    char name[] = "SERVICEPATH", value[51] = {};
    // A longer temporary directory name would be cut by snprintf and make later searches fail for
    // no visible reason, so the length is checked first.
    ASSERT_LT(path.size(), 51u);
    snprintf(value, sizeof value, "%s", path.c_str());
    ASSERT_EQ(adm_global_parameter(s_, 'C', name, value), 1);
    ASSERT_EQ(add_user("DEV", "pw", "SUPERUSER", "/dev"), 1);
    ASSERT_EQ(add_parameter("DEV", "WIDE", std::string(50, 'w').c_str()), 1);
    // These two values hold a line break each, for the expansion test that expects them to be
    // refused.
    ASSERT_EQ(add_parameter("DEV", "LF", "a\nrm -rf /"), 1);
    ASSERT_EQ(add_parameter("DEV", "CR", "a\rb"), 1);
    // Login comes after the parameters are added. Tests that add a parameter or script later log
    // in again before using it.
    ASSERT_EQ(login(), 1);
    list_ = serv_new_command_list();
  }
  // Tests that replace list_ free the old list first, so exactly one list is left to free here.
  void TearDown() override {
    serv_free_command_list(list_);
    AdminRepoTest::TearDown();
  }
  // The strings are local and writable, as adm_login is given pointers to non-const characters.
  int login() {
    std::string u = "dev", p = "pw";
    return adm_login(s_, u.data(), p.data());
  }
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (CommandNode *n = list_->first; n; n = n->next) out.emplace_back(n->text);
    return out;
  }
  CommandList *list_ = nullptr;
};

// Each failing case also shows the lost last character: "now" ends as "no", and the text for CR
// loses its closing bracket. In the overflow cases 200 + 50 fits and the second WIDE is dropped
// with result 1, while four WIDE and 60 plain characters make 260, of which 255 stay with result
// 0.
TEST_F(ServScriptTest, ExpandingParameters) {
  const std::string wide(50, 'w');
  struct {
    std::string line;
    std::string expanded;
    int result;
  } cases[] = {
      {"copy ~devpath~/a.txt", "copy /dev/a.txt", 1},
      {"run ~NOPE~ now", "run (Parm NOPE is missing) no", 0},
      {"run ~nope~ now", "run (Parm NOPE is missing) no", 0},
      {"cost ~5", "cost ~5", 1},
      {"two\nlines\n", "twolines", 1},
      {"~USERID~~userid~", "DEVDEV", 1},
      // Values that would start a new line are refused.
      {"echo ~LF~ x", "echo (Parm LF is missing) ", 0},
      {"echo ~cr~", "echo (Parm CR is missing", 0},
      // A value that does not fit is left out; an overflowing line keeps 255 characters.
      {std::string(200, 'a') + "~WIDE~~WIDE~", std::string(200, 'a') + wide, 1},
      {"~WIDE~~WIDE~~WIDE~~WIDE~" + std::string(60, 'b'),
       wide + wide + wide + wide + std::string(55, 'b'), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // The line sits in a full-size buffer because the expanded text is written back into it and
    // can be longer than the input.
    char line[SERV_LINE_BYTES] = {};
    ASSERT_LT(c.line.size(), sizeof line);
    memcpy(line, c.line.data(), c.line.size());
    EXPECT_EQ(serv_expand_parameters(s_, line), c.result);
    EXPECT_EQ(std::string(line), c.expanded);
  }
}

TEST_F(ServScriptTest, TemporaryParametersOfACommand) {
  char line[SERV_LINE_BYTES] =
      "~FILENAME~ ~FILEROOT~ ~FILEEXT~ ~FILETYPE~ ~LINENO~ ~PGMNAME~ ~ZTR~";
  // Line number 0 is passed and 1 is expected.
  ASSERT_EQ(serv_expand_command(s_, line, "prog.cbl", "COBOL", "PROG", 0), 1);
  EXPECT_STREQ(line, "prog.cbl prog cbl COBOL 1 PROG ZTR");
  char again[SERV_LINE_BYTES] = "~LINENO~ ~FILEROOT~";
  // A name without a dot is its own FILEROOT.
  ASSERT_EQ(serv_expand_command(s_, again, "README", nullptr, nullptr, 42), 1);
  EXPECT_STREQ(again, "42 README");
  // The temporary parameters are gone again; missing sources set none.
  EXPECT_EQ(adm_parameter_value(s_, "FILENAME"), nullptr);
  EXPECT_EQ(adm_parameter_value(s_, "LINENO"), nullptr);
  char ext[SERV_LINE_BYTES] = "~FILEEXT~";
  // The name ends with its dot, so there is no FILEEXT and the expansion fails.
  EXPECT_EQ(serv_expand_command(s_, ext, "NAME.", nullptr, nullptr, 1), 0);
  EXPECT_EQ(serv_expand_command(nullptr, ext, "a", nullptr, nullptr, 1), 0);
}

// The program name passed in must not replace the user's stored PGMNAME, and the stored one must
// outlive the removal of the temporary parameters.
TEST_F(ServScriptTest, StoredParametersKeepTheirValues) {
  ASSERT_EQ(add_parameter("DEV", "PGMNAME", "mine"), 1);
  ASSERT_EQ(login(), 1);
  char line[SERV_LINE_BYTES] = "~PGMNAME~";
  ASSERT_EQ(serv_expand_command(s_, line, "a.b", nullptr, "THEIRS", 1), 1);
  EXPECT_STREQ(line, "mine");
  EXPECT_STREQ(adm_parameter_value(s_, "PGMNAME"), "mine");
}

TEST_F(ServScriptTest, ReadingAScriptWithCommentsIncludesAndParameters) {
  // The include line is indented, ends in CR LF and carries extra words; only "common.svc" may be
  // used as the name. The included file lies in the second directory, has an empty CR LF line and
  // ends without a line break.
  write_file(dir_ + "/svc/main.svc", "! a comment\n\n   @common.svc  trailing words\r\ndir ~userid~\r\n");
  write_file(dir_ + "/common/common.svc", "echo one\n\r\necho two");
  ASSERT_EQ(serv_read_script(s_, list_, "main.svc"), 1);
  EXPECT_EQ(commands(), (std::vector<std::string>{"echo one", "echo two", "dir DEV"}));

  CommandList *copy = serv_copy_command_list(list_);
  ASSERT_NE(copy, nullptr);
  // Different first nodes show that the copy shares none with the original, so freeing it leaves
  // list_ valid for TearDown.
  ASSERT_NE(copy->first, list_->first);
  EXPECT_STREQ(copy->last->text, "dir DEV");
  EXPECT_EQ(serv_free_command_list(copy), 1);
  EXPECT_EQ(serv_copy_command_list(nullptr), nullptr);
  EXPECT_EQ(serv_free_command_list(nullptr), 0);
  EXPECT_EQ(serv_free_command_node(nullptr), 0);
}

// Lines before the failing one stay in the list. In loop.svc depths 0 to 16 each add an "x" before
// the include at depth 17 is refused, which makes 17 entries.
TEST_F(ServScriptTest, ScriptReadFailures) {
  write_file(dir_ + "/svc/bad.svc", "first\nrun ~NOPE~\nnever\n");
  write_file(dir_ + "/svc/inc.svc", "before\n@missing.svc\nafter\n");
  write_file(dir_ + "/svc/loop.svc", "x\n@loop.svc\n");
  struct {
    const char *script;
    std::vector<std::string> kept;
  } cases[] = {
      {"nothing.svc", {}},
      {"bad.svc", {"first"}},
      {"inc.svc", {"before"}},
      {"loop.svc", std::vector<std::string>(SERV_INCLUDE_DEPTH + 1, "x")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    // A new list per case keeps the lines left by one failure out of the next comparison.
    serv_free_command_list(list_);
    list_ = serv_new_command_list();
    EXPECT_EQ(serv_read_script(s_, list_, c.script), 0);
    EXPECT_EQ(commands(), c.kept);
  }
}

TEST_F(ServScriptTest, PreparingAServiceThatMovesFiles) {
  ASSERT_EQ(add_state("TEST"), 1);
  ScriptInfo info{};
  strcpy(info.file_name, "promote.svc");
  // The state given here comes back as TO:TEST in the expected command.
  strcpy(info.state, "TEST");
  ASSERT_EQ(adm_script(s_, 'A', "Promote", &info), 1);
  ASSERT_EQ(login(), 1);
  write_file(dir_ + "/svc/promote.svc", "load ~LOADPATH~ ~FILENAME~ ~FILEROOT~ ~FILEEXT~\n");
  KP_TNODE *node = kp_tfind(s_->scripts, "Promote");
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(serv_find_service(s_, node), 1);
  // FILEROOT comes out as "/src/PROG" with its directory, unlike FILENAME. The source is not
  // registered yet, so the view check does not apply.
  ASSERT_EQ(serv_prepare_service(s_, list_, node, "/src/PROG.CBL", "COBOL", "PROG", 3), 1);
  const std::string move =
      "TEVSTATE DB:ZTR UR:DEV PW:PW FR:NUL TO:TEST FL:/src/PROG.CBL LG:NUL";
  EXPECT_EQ(commands(), (std::vector<std::string>{"load /src PROG.CBL /src/PROG CBL", move}));
  EXPECT_EQ(adm_parameter_value(s_, "LOADPATH"), nullptr);

  // What is shown or logged of the line hides the password.
  char shown[SERV_LINE_BYTES];
  serv_mask_password(move.c_str(), shown, sizeof shown);
  EXPECT_STREQ(shown, "TEVSTATE DB:ZTR UR:DEV PW:******** FR:NUL TO:TEST FL:/src/PROG.CBL LG:NUL");
  // The first "PW:" is inside a word and stays; the second has no value and still gets the full
  // mask.
  serv_mask_password("echo XPW:1 PW:", shown, sizeof shown);
  EXPECT_STREQ(shown, "echo XPW:1 PW:********");

  // A file without a directory has no LOADPATH: the script fails, the move is still added.
  serv_free_command_list(list_);
  list_ = serv_new_command_list();
  EXPECT_EQ(serv_prepare_service(s_, list_, node, "PROG.CBL", "COBOL", "PROG", 3), 0);
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0].rfind("TEVSTATE ", 0), 0u);

  // A state-move line that would not fit is not added.
  serv_free_command_list(list_);
  list_ = serv_new_command_list();
  // The path has 210 characters. The command needs 47 before it and 7 after it, 264 in all, which
  // is more than the 255 that fit. The script line itself succeeds, because the FILEROOT value
  // that does not fit is just left out.
  std::string deep = "/" + std::string(200, 'd') + "/PROG.CBL";
  EXPECT_EQ(serv_prepare_service(s_, list_, node, deep.c_str(), "COBOL", "PROG", 3), 0);
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0].rfind("load ", 0), 0u);

  // A file registered under the path must be in a view.
  ASSERT_NE(store_source("/src/PROG.CBL", "COBOL"), 0u);
  serv_free_command_list(list_);
  list_ = serv_new_command_list();
  EXPECT_EQ(serv_prepare_service(s_, list_, node, "/src/PROG.CBL", "COBOL", "PROG", 3), 0);
  EXPECT_EQ(commands(), std::vector<std::string>{"load /src PROG.CBL /src/PROG CBL"});
}

// This script has no target state, so only its own line is in the list. The negative line number
// shows up as 1.
TEST_F(ServScriptTest, PreparingAServiceThatMovesNoFile) {
  write_file(dir_ + "/svc/checkOut.svc", "out ~FILENAME~ ~LINENO~\n");
  KP_TNODE *node = kp_tfind(s_->scripts, "CheckOut");
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(serv_prepare_service(s_, list_, node, "/src/A.CBL", nullptr, nullptr, -5), 1);
  EXPECT_EQ(commands(), std::vector<std::string>{"out A.CBL 1"});
  EXPECT_EQ(serv_prepare_service(s_, list_, nullptr, "/src/A.CBL", nullptr, nullptr, 1), 0);
  EXPECT_EQ(serv_find_service(s_, kp_tfind(s_->scripts, "Cancel")), 0);
}

TEST_F(ServScriptTest, SessionScriptListing) {
  // A tree built by hand replaces the session's scripts, so the expected order depends on these
  // three entries alone.
  kp_tdestroy(s_->scripts);
  s_->scripts = kp_tinit();
  for (auto [name, reserved] : {std::pair{"A", 0}, {"B", 1}, {"C", 1}}) {
    ScriptInfo i{};
    i.reserved = static_cast<int16_t>(reserved);
    i.kind = reserved ? ADM_KIND_RESERVED : ADM_KIND_PLAIN;
    ASSERT_NE(kp_tstore(s_->scripts, name, &i, sizeof i, 0), nullptr);
  }
  ScriptArray *a = serv_session_scripts(s_);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->count, 3);
  // B and C are reserved and come before A, although A has the smallest key.
  EXPECT_STREQ(a->nodes[0]->key, "B");
  EXPECT_STREQ(a->nodes[1]->key, "C");
  EXPECT_STREQ(a->nodes[2]->key, "A");
  EXPECT_EQ(a->nodes[3], nullptr);
  EXPECT_EQ(serv_status_field(a->nodes[2]), ADM_KIND_PLAIN);
  EXPECT_EQ(serv_status_field(nullptr), ADM_KIND_RESERVED);
  // The pointer array and its holder are separate blocks. The nodes remain in the tree, which is
  // destroyed below.
  kp_freemem(a->nodes);
  kp_freemem(a);

  EXPECT_EQ(serv_session_scripts(nullptr), nullptr);
  EXPECT_EQ(serv_error, SERV_NO_REPOSITORY);
  kp_tdestroy(s_->scripts);
  // A null tree is reported as SERV_NO_SCRIPTS. The pointer is cleared because the tree behind it
  // has just been destroyed.
  s_->scripts = nullptr;
  EXPECT_EQ(serv_session_scripts(s_), nullptr);
  EXPECT_EQ(serv_error, SERV_NO_SCRIPTS);
}

// Each file is in a different directory of the search path. The expected results have exactly one
// slash before the name, whether or not the directory was stored with one.
TEST_F(ServScriptTest, PathSearch) {
  write_file(dir_ + "/common/x.svc", "");
  write_file(dir_ + "/svc/y.svc", "");
  char *found = serv_find_on_path(s_, "SERVICEPATH", "x.svc");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir_ + "/common/x.svc");
  kp_freemem(found);
  found = serv_find_on_path(s_, "SERVICEPATH", "y.svc");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir_ + "/svc/y.svc");
  kp_freemem(found);
  EXPECT_EQ(serv_find_on_path(s_, "SERVICEPATH", "z.svc"), nullptr);
  // A parameter that does not exist gives null, the same answer as a file that is in none of the
  // directories.
  EXPECT_EQ(serv_find_on_path(s_, "NOPATH", "x.svc"), nullptr);

  write_file("src.cbl", "");
  found = serv_find_source(s_, "src.cbl");  // SOURCEPATH is the working directory
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir_ + "/src.cbl");
  kp_freemem(found);
  EXPECT_EQ(serv_find_source(s_, nullptr), nullptr);
  EXPECT_EQ(serv_error, SERV_NO_FILE);
  EXPECT_EQ(serv_find_source(nullptr, "a"), nullptr);
  EXPECT_EQ(serv_error, SERV_NO_REPOSITORY);
}

// The 500-character line is longer than one copy step, so it shows that the pieces join without
// loss or extra line breaks.
TEST_F(ServScriptTest, TextHelpers) {
  char text[] = "abc \t\r\n";
  serv_trim_right(text);
  EXPECT_STREQ(text, "abc");
  char blank[] = " \t ";
  serv_trim_right(blank);
  EXPECT_STREQ(blank, "");

  std::string long_line(500, 'l');
  write_file("in.txt", "one\n" + long_line + "\nthree\n");
  std::filesystem::create_directories("out");
  EXPECT_EQ(serv_copy_text_file("in.txt", "copy.txt"), 1);
  // The directory is given once with a final slash and once without; both calls must write
  // out/in.txt.
  EXPECT_EQ(serv_copy_text_file("in.txt", (dir_ + "/out/").c_str()), 1);
  EXPECT_EQ(serv_copy_text_file("in.txt", "out"), 1);
  for (const char *target : {"copy.txt", "out/in.txt"}) {
    std::ifstream f(target);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), "one\n" + long_line + "\nthree\n") << target;
  }
  EXPECT_EQ(serv_copy_text_file("missing.txt", "copy.txt"), 0);
  // The source exists but the destination's directory does not, so opening the output fails.
  EXPECT_EQ(serv_copy_text_file("in.txt", "nodir/x.txt"), 0);
  EXPECT_EQ(serv_reserved(nullptr, nullptr, nullptr), 0);

  auto *holder = static_cast<ServNameArray *>(kp_getmem(sizeof(ServNameArray)));
  // Three slots hold two entries and the terminating null. The third is not set here and relies on
  // zeroed memory.
  holder->entries = static_cast<ServNameEntry **>(kp_getmem(3 * sizeof(ServNameEntry *)));
  // The entries are local variables, which works only because serv_free_name_array frees their
  // blocks and not the entries themselves.
  ServNameEntry a{nullptr, kp_getmem(10)}, b{nullptr, kp_getmem(300)};
  holder->entries[0] = &a;
  holder->entries[1] = &b;
  EXPECT_EQ(serv_free_name_array(holder), 1);
  EXPECT_EQ(serv_free_name_array(nullptr), 0);
}

}  // namespace
