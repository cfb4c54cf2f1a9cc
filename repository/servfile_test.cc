// Source-file registration tests: registering into the first state, moves between users and
// states, view clean-up, look-ups with their codes, extract names and password checks.
#include "repository/servfile.h"

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "repository/adm_testutil.h"
#include "repository/admlogin.h"

namespace {

// Fixture with the user DEV logged in to an admin repository. Tests call the service functions on
// the session s_, then check the admin records, the log text and serv_error.
class ServFileTest : public AdminRepoTest {
 protected:
  void SetUp() override {
    AdminRepoTest::SetUp();
    // The code is a global that successful calls do not reset, so one left by an earlier test has
    // to be cleared.
    serv_error = 0;
    ASSERT_EQ(add_user("DEV", "pw", "SUPERUSER"), 1);
    ASSERT_EQ(login("DEV"), 1);
  }
  // The users these tests log in all have the password "pw". Local strings are used because
  // adm_login takes writable text.
  int login(const char *user) {
    std::string u = user, p = "pw";
    return adm_login(s_, u.data(), p.data());
  }
  // A log that was not created reads as empty text, so a comparison with "" also covers the case
  // that nothing was written.
  std::string log_text() {
    std::ifstream f(log_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Copies a returned text and frees it. Null becomes "(none)", which keeps it apart from an empty
  // text.
  std::string take(char *text) {
    std::string s = text ? text : "(none)";
    if (text) kp_freemem(text);
    return s;
  }
  std::string log_ = "serv.log";
};

TEST_F(ServFileTest, RegisteringPutsTheFileIntoTheFirstState) {
  ASSERT_EQ(serv_register_file(s_, "COBOL", "/src/PROG1.CBL", log_.c_str()), 1);
  // These three checks follow one registration through the records: the user has the view as an
  // area, the view has the state as active, and the file belongs to the view's collection.
  EXPECT_EQ(related(AdminModel.User, "DEV", AdminModel.hasArea),
            std::vector<std::string>{"DEV:DEVELOPMENT"});
  EXPECT_EQ(related(AdminModel.UserView, "DEV:DEVELOPMENT", AdminModel.hasActive),
            std::vector<std::string>{"DEVELOPMENT"});
  EXPECT_EQ(related(AdminModel.SourceFile, "PROG1.CBL", AdminModel.hasCollection),
            std::vector<std::string>{"DEV:DEVELOPMENT"});
  EXPECT_EQ(take(serv_file_state(s_, "PROG1.CBL")), "DEVELOPMENT");
  EXPECT_EQ(take(serv_file_owner(s_, "PROG1.CBL")), "DEV");
  EXPECT_EQ(take(serv_file_type(s_, "PROG1.CBL")), "COBOL");
  EXPECT_EQ(log_text(), "");

  // The other directory makes no difference, because the file is registered under its base name.
  EXPECT_EQ(serv_register_file(s_, "COBOL", "/other/PROG1.CBL", log_.c_str()), 0);
  EXPECT_EQ(log_text(), "File PROG1.CBL already in Maintenance Database\n");
}

TEST_F(ServFileTest, InvalidArgumentsAreLogged) {
  // Each call sits in a lambda so that it runs inside the loop, after the log of the previous case
  // is gone. The cases depend on the order of the checks: the move without a file names a state
  // that this test has not defined, yet the missing file is reported.
  struct {
    const char *what;
    std::function<int()> op;
    const char *text;
  } cases[] = {
      {"register without type", [&] { return serv_register_file(s_, nullptr, "A", log_.c_str()); },
       "Invalid database or file type or file name.\n"},
      {"move without file", [&] { return serv_move_file(s_, 0, 0, "TEST", nullptr, "T", log_.c_str()); },
       "Invalid database or file name.\n"},
      {"move without state", [&] { return serv_move_file(s_, 0, 0, nullptr, "A", "T", log_.c_str()); },
       "Invalid state name to move around.\n"},
      {"move without type", [&] { return serv_move_file(s_, 0, 0, "DEVELOPMENT", "A", nullptr, log_.c_str()); },
       "Invalid file type given.\n"},
      {"move to an unknown state", [&] { return serv_move_file(s_, 0, 0, "NOWHERE", "A", "T", log_.c_str()); },
       "Invalid state name given.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The log is appended to, so without the removal each case would also read the texts of those
    // before it.
    std::filesystem::remove(log_);
    EXPECT_EQ(c.op(), 0);
    EXPECT_EQ(log_text(), c.text);
  }
  // The name is freed and then set to null, so that the session does not keep a pointer to freed
  // memory when the next login fills it again.
  kp_freemem(s_->user_name);
  s_->user_name = nullptr;
  std::filesystem::remove(log_);
  EXPECT_EQ(serv_move_file(s_, 0, 0, "DEVELOPMENT", "A", "T", log_.c_str()), 0);
  EXPECT_EQ(log_text(), "Invalid user login name.\n");
  // The first state cannot be found once nothing reserves it.
  ASSERT_EQ(login("DEV"), 1);
  // FirstState is a reserved name tied to the state DEVELOPMENT by reservedBy. With the relation
  // gone, registration fails before it gets to the move.
  ASSERT_EQ(db_unrel(db(), AdminModel.reservedBy, find(AdminModel.State, "DEVELOPMENT"),
                     find(AdminModel.Corvane, "FirstState")),
            1);
  std::filesystem::remove(log_);
  EXPECT_EQ(serv_register_file(s_, "COBOL", "B.CBL", log_.c_str()), 0);
  EXPECT_EQ(log_text(), "Unable to get the system fixed STATE name.\n");
}

TEST_F(ServFileTest, MovesBetweenStatesAndUsers) {
  ASSERT_EQ(add_state("TEST"), 1);
  ASSERT_EQ(serv_register_file(s_, "COBOL", "PROG1.CBL", log_.c_str()), 1);
  // To the state it is in: refused without a text.
  EXPECT_EQ(serv_move_file(s_, 0, 0, "DEVELOPMENT", "PROG1.CBL", "COBOL", log_.c_str()), 0);
  // To TEST: the emptied view DEV:DEVELOPMENT is deleted.
  ASSERT_EQ(serv_move_file(s_, 0, 0, "TEST", "PROG1.CBL", "COBOL", log_.c_str()), 1);
  EXPECT_EQ(find(AdminModel.UserView, "DEV:DEVELOPMENT"), 0u);
  // The area relation to the deleted view went with it, so the user is left with the new view
  // alone.
  EXPECT_EQ(related(AdminModel.User, "DEV", AdminModel.hasArea),
            std::vector<std::string>{"DEV:TEST"});
  EXPECT_EQ(take(serv_file_state(s_, "PROG1.CBL")), "TEST");

  // Another user may not move it.
  ASSERT_EQ(add_user("OTHER", "pw", "SUPERUSER"), 1);
  ASSERT_EQ(login("OTHER"), 1);
  EXPECT_EQ(serv_move_file(s_, 0, 0, "DEVELOPMENT", "PROG1.CBL", "COBOL", log_.c_str()), 0);
  // The file is still in DEV:TEST. Its state is hidden from OTHER, while the owner is told to any
  // user.
  EXPECT_EQ(take(serv_file_state(s_, "PROG1.CBL")), "(none)");
  EXPECT_EQ(take(serv_file_owner(s_, "PROG1.CBL")), "DEV");
  // Both refused moves, to the same state and by the wrong user, left the log without a text.
  EXPECT_EQ(log_text(), "");

  // With flag A and no state the file leaves its view and the admin database.
  ASSERT_EQ(login("DEV"), 1);
  // Flag A makes the null state and the null type acceptable.
  ASSERT_EQ(serv_move_file(s_, 1, 0, nullptr, "PROG1.CBL", nullptr, log_.c_str()), 1);
  EXPECT_EQ(find(AdminModel.SourceFile, "PROG1.CBL"), 0u);
  EXPECT_EQ(find(AdminModel.UserView, "DEV:TEST"), 0u);
}

TEST_F(ServFileTest, UserNamesThatArePrefixesOfOthers) {
  ASSERT_EQ(add_state("TEST"), 1);
  ASSERT_EQ(add_user("AB", "pw", "SUPERUSER"), 1);
  ASSERT_EQ(add_user("ABC", "pw", "SUPERUSER"), 1);
  ASSERT_EQ(login("ABC"), 1);
  // The file was not registered before: a move to a state creates its record, and it need not be
  // the first state.
  ASSERT_EQ(serv_move_file(s_, 0, 0, "TEST", "X.CBL", "COBOL", log_.c_str()), 1);
  ASSERT_EQ(login("AB"), 1);
  // The view key is "ABC:TEST", which begins with the login name AB. The character after the name
  // is C and not a colon, so the view is not taken as AB's.
  EXPECT_EQ(take(serv_file_state(s_, "X.CBL")), "(none)");
  EXPECT_EQ(serv_move_file(s_, 0, 0, "DEVELOPMENT", "X.CBL", "COBOL", log_.c_str()), 0);
  // Eight bytes hold "?STATE?" exactly, seven characters and the terminator.
  char user[8], state[8];
  ASSERT_EQ(serv_file_user_state(s_, "X.CBL", user, state, sizeof user), 1);
  EXPECT_STREQ(user, "ABC");
  EXPECT_STREQ(state, "?STATE?");
}

TEST_F(ServFileTest, LookUpsAndTheirCodes) {
  // A record as a move would write it: two zero bytes, then the type from byte 2. It is stored
  // directly, so it belongs to no view and has neither owner nor state.
  uint8_t data[54] = {0, 0, 'J', 'C', 'L'};
  ASSERT_NE(db_store(db(), AdminModel.SourceFile, "LOOSE.JCL", data, 54), 0u);
  char user[16], state[16];
  ASSERT_EQ(serv_file_user_state(s_, "LOOSE.JCL", user, state, sizeof user), 1);
  EXPECT_STREQ(user, "?USER?");
  EXPECT_STREQ(state, "?STATE?");
  EXPECT_EQ(serv_file_user_state(s_, "NONE", user, state, sizeof user), 0);

  EXPECT_EQ(take(serv_file_state(nullptr, "A")), "(none)");
  EXPECT_EQ(serv_error, SERV_NO_REPOSITORY);
  EXPECT_EQ(take(serv_file_owner(s_, "NONE")), "(none)");
  EXPECT_EQ(serv_error, SERV_NO_FILE);
  EXPECT_EQ(take(serv_file_type(s_, nullptr)), "(none)");
  EXPECT_EQ(serv_error, SERV_NO_FILE);
  EXPECT_EQ(take(serv_file_type_loader(s_, nullptr)), "(none)");
  EXPECT_EQ(serv_error, SERV_NO_TYPE);

  char name[] = "cobol", text[51] = "COBOL";
  // Ties the file type COBOL to the loader TEVCOB, which the look-ups below reach through the
  // upper-cased type name.
  ASSERT_EQ(adm_file_type(s_, 'A', name, text, find(AdminModel.VELTLoader, "TEVCOB")), 1);
  EXPECT_EQ(take(serv_file_type_loader(s_, "cobol")), "TEVCOB");
  EXPECT_EQ(take(serv_file_type_loader(s_, "\"Cobol\" sources")), "TEVCOB");
  EXPECT_EQ(take(serv_file_type_loader(s_, "PL1")), "(none)");

  // The construct database's file type wins over the admin record.
  uint32_t source = db_store(s_->construct, ConstructModel.SourceFile, "LOOSE.JCL", nullptr, 0);
  uint32_t type = db_store(s_->construct, ConstructModel.FileType, "MVSJCL", nullptr, 0);
  ASSERT_TRUE(source && type);
  EXPECT_EQ(serv_in_repository(s_, "LOOSE.JCL"), 1);
  // The file is in both databases now, so it does not count as unregistered.
  EXPECT_EQ(serv_loaded_unregistered(s_, "LOOSE.JCL"), 0);
  // The construct database knows the file but has no type for it yet. The JCL of the admin record
  // is not used in its place.
  EXPECT_EQ(take(serv_file_type(s_, "LOOSE.JCL")), "(none)");
  ASSERT_EQ(db_relate(s_->construct, ConstructModel.identifies, type, source), 1);
  EXPECT_EQ(take(serv_file_type(s_, "LOOSE.JCL")), "MVSJCL");
  ASSERT_NE(db_store(s_->construct, ConstructModel.SourceFile, "ONLY.CBL", nullptr, 0), 0u);
  EXPECT_EQ(serv_loaded_unregistered(s_, "ONLY.CBL"), 1);
  EXPECT_EQ(serv_in_repository(s_, "NONE"), 0);

  EXPECT_EQ(take(serv_unload_program()), "TEVUNLD.EXE");
  EXPECT_EQ(take(serv_extract_program()), "TEVXTRCT.EXE");
  EXPECT_EQ(take(serv_relink_program()), "TEVRELNK.EXE");
  // The 7 shows that the second value is written and not just left at 0.
  uint16_t version = 0, second = 7;
  EXPECT_EQ(serv_windows_version(&version, &second), 1);
  EXPECT_EQ(second, 0);
}

TEST_F(ServFileTest, ExtractFileNames) {
  // The directory name has a dot of its own, which must not be mistaken for the start of the
  // extension.
  std::string dev = dir_ + "/dev.1";
  std::filesystem::create_directories(dev);
  ASSERT_EQ(add_user("EXT", "pw", "SUPERUSER", dev.c_str()), 1);
  ASSERT_EQ(login("EXT"), 1);
  // Two different extensions: a number is taken as soon as a file with any extension has it, so
  // the first free one is 2.
  write_file(dev + "/XTR00000.LST", "x");
  write_file(dev + "/XTR00001.TMP", "x");
  EXPECT_EQ(take(serv_extract_file_name(s_)), dev + "/XTR00002");
  EXPECT_EQ(take(serv_extract_file_name(nullptr)), "(none)");
  EXPECT_EQ(serv_error, SERV_NO_REPOSITORY);
  // Without parameters there is no DEVPATH to find. The pointer is set to null so that the
  // destroyed tree is not used again.
  kp_tdestroy(s_->parameters);
  s_->parameters = nullptr;
  EXPECT_EQ(take(serv_extract_file_name(s_)), "(none)");
  EXPECT_EQ(serv_error, SERV_NO_DEVPATH);
}

TEST_F(ServFileTest, PasswordsAreVerifiedNotHandedOut) {
  // The check opens and closes the repository by itself, so the fixture's session is closed first
  // and opened again at the end for the clean-up.
  access_close(s_);
  s_ = nullptr;
  // User name and password are upper-cased before the comparison, so "dev" with "pw" and "DEV"
  // with "PW" both match.
  EXPECT_EQ(serv_verify_password("dev", "ADM", "pw"), 0);
  EXPECT_EQ(serv_verify_password("DEV", "ADM", "PW"), 0);
  EXPECT_EQ(serv_verify_password("DEV", "ADM", "px"), 1);
  EXPECT_EQ(serv_verify_password("NOBODY", "ADM", "pw"), 1);
  EXPECT_EQ(serv_verify_password("DEV", "MISSING", "pw"), 1);
  EXPECT_EQ(serv_verify_password(nullptr, "ADM", "pw"), 1);
  s_ = access_open("ADM");
  ASSERT_NE(s_, nullptr);
}

TEST_F(ServFileTest, ReportErrorAppends) {
  EXPECT_EQ(serv_report_error(log_.c_str(), "one %d\n", 1), 0);
  EXPECT_EQ(serv_report_error(log_.c_str(), "%s", ""), 0);
  EXPECT_EQ(serv_report_error(log_.c_str(), "two\n"), 0);
  EXPECT_EQ(serv_report_error(nullptr, "nowhere\n"), 0);
  // A log that cannot be opened does not change the result.
  EXPECT_EQ(serv_report_error("/nonexistent/dir/log", "lost\n"), 0);
  // The empty text added nothing, and the second message follows the first instead of replacing
  // it.
  EXPECT_EQ(log_text(), "one 1\ntwo\n");
}

}  // namespace
