// Admin maintenance tests: every lettered operation with its result code, the switch
// operations, renaming a state with its user views, users with hashed passwords, reservations
// and loader look-ups.
#include "repository/adm.h"

#include <functional>

#include <gtest/gtest.h>

#include "repository/adm_testutil.h"
#include "repository/admlogin.h"

namespace {

using Op = std::function<int(AdminRepoTest &t, RepoSession *s)>;

// One row of the table test. A row's function receives the fixture as well as the session, so it
// can first store the records it needs through helpers such as add_user and then return the result
// of the call under test.
struct Case {
  const char *what;
  Op op;
  int result;
  // No result code has the value 0, so 0 can stand for an operation that recorded nothing. As
  // operations do not clear adm_result, a preparing step that fails inside a row also shows up
  // here.
  uint16_t code;  // adm_result afterwards (0: untouched)
};

class AdmOpsTest : public AdminRepoTest {};

// The rows rely on what a newly created repository already holds, among others the user ADMIN, the
// level SUPERUSER, the state DEVELOPMENT and the script InitialLoad. Since the loop recreates the
// repository for each row, a row may delete or change these records without affecting the next
// one.
TEST_F(AdmOpsTest, LetteredOperationsAndTheirCodes) {
  const Case cases[] = {
      {"unknown letter", [](auto &, RepoSession *s) {
         // Names are passed in writable arrays because the interface upper-cases them in place; a
         // string literal could not be handed over as char *.
         char n[] = "X1", v[51] = "v";
         return adm_global_parameter(s, 'X', n, v);
       }, 0, ADM_BAD_LETTER},
      {"null repository", [](auto &, RepoSession *) {
         char n[] = "X1", v[51] = "v";
         return adm_global_parameter(nullptr, 'A', n, v);
       }, 0, ADM_BAD_ARGUMENT},
      {"global add lower-case letter", [](auto &, RepoSession *s) {
         char n[] = "editor", v[51] = "vi";
         return adm_global_parameter(s, 'a', n, v);
       }, 1, 0},
      {"global select missing", [](auto &, RepoSession *s) {
         char n[] = "NOPE", v[51] = {};
         return adm_global_parameter(s, 'S', n, v);
       }, 0, ADM_GLOBAL_NOT_FOUND},
      {"global change missing", [](auto &, RepoSession *s) {
         char n[] = "NOPE", v[51] = {};
         return adm_global_parameter(s, 'C', n, v);
       }, 0, ADM_GLOBAL_NOT_FOUND},
      {"global delete", [](auto &, RepoSession *s) {
         // The lower-case name finds the record of the new repository because it is upper-cased
         // before the look-up. A delete needs no value, hence the null pointer.
         char n[] = "sourcepath";
         return adm_global_parameter(s, 'D', n, nullptr);
       }, 1, 0},
      {"level delete with relationships", [](auto &, RepoSession *s) {
         // In a new repository SUPERUSER is related to the user ADMIN and the state DEVELOPMENT,
         // and a level that is still related must not be deleted.
         char n[] = "superuser";
         return adm_security_level(s, 'D', n, nullptr);
       }, 0, ADM_LEVEL_RELATED},
      {"level delete unrelated", [](auto &t, RepoSession *s) {
         // The level is created within the row, so nothing refers to it yet and the delete goes
         // through.
         t.add_level("DEV");
         char n[] = "dev";
         return adm_security_level(s, 'D', n, nullptr);
       }, 1, 0},
      {"level select missing", [](auto &, RepoSession *s) {
         char n[] = "NONE", d[51];
         return adm_security_level(s, 'S', n, d);
       }, 0, ADM_LEVEL_NOT_FOUND},
      {"state delete that executes scripts", [](auto &, RepoSession *s) {
         // DEVELOPMENT may execute scripts in a new repository. It is also the state reserved by
         // FirstState, but the code expected here is the one for the scripts.
         char n[] = "development";
         return adm_state(s, 'D', n, nullptr);
       }, 0, ADM_STATE_EXECUTES},
      {"state delete missing", [](auto &, RepoSession *s) {
         char n[] = "NOWHERE";
         return adm_state(s, 'D', n, nullptr);
       }, 0, ADM_STATE_NOT_FOUND},
      {"state delete plain", [](auto &t, RepoSession *s) {
         // Adding a state also enables it for SUPERUSER, so this row shows that such a
         // relationship does not block the delete, while the right to execute scripts does.
         t.add_state("TEST");
         char n[] = "TEST";
         return adm_state(s, 'D', n, nullptr);
       }, 1, 0},
      {"state rename without new name", [](auto &, RepoSession *s) {
         char n[] = "DEVELOPMENT";
         return adm_state(s, 'C', n, nullptr);
       }, 0, ADM_BAD_ARGUMENT},
      {"state rename missing", [](auto &, RepoSession *s) {
         char n[] = "NOWHERE", m[] = "ELSEWHERE";
         return adm_state(s, 'C', n, m);
       }, 0, ADM_STATE_NOT_FOUND},
      {"state select is no letter of states", [](auto &, RepoSession *s) {
         // The state exists, so the failure comes from the letter alone: 'S' is valid for other
         // kinds of record but not for states.
         char n[] = "DEVELOPMENT";
         return adm_state(s, 'S', n, nullptr);
       }, 0, ADM_BAD_LETTER},
      {"panel delete in another case", [](auto &, RepoSession *s) {
         // Panel names are taken as const and keep their case, so "MAIN" does not match the stored
         // "Main". This differs from states and users, whose names are upper-cased.
         adm_panel(s, 'A', "Main");
         return adm_panel(s, 'D', "MAIN");
       }, 0, ADM_PANEL_NOT_FOUND},
      {"panel delete", [](auto &, RepoSession *s) {
         adm_panel(s, 'A', "Main");
         return adm_panel(s, 'd', "Main");
       }, 1, 0},
      {"panel change", [](auto &, RepoSession *s) { return adm_panel(s, 'C', "Main"); }, 0,
       ADM_BAD_LETTER},
      {"script delete reserved", [](auto &, RepoSession *s) {
         return adm_script(s, 'D', "InitialLoad", nullptr);
       }, 0, ADM_SCRIPT_RESERVED},
      {"script delete plain", [](auto &, RepoSession *s) {
         return adm_script(s, 'D', "CheckOut", nullptr);
       }, 1, 0},
      {"script delete missing", [](auto &, RepoSession *s) {
         return adm_script(s, 'D', "Nothing", nullptr);
       }, 0, ADM_SCRIPT_NOT_FOUND},
      {"script add with missing target state", [](auto &, RepoSession *s) {
         ScriptInfo i{};
         strcpy(i.file_name, "go.svc");
         // A missing target state has its own code, distinct from ADM_STATE_NOT_FOUND, which
         // reports the state an operation itself is about.
         strcpy(i.state, "nowhere");
         return adm_script(s, 'A', "Go", &i);
       }, 0, ADM_TARGET_STATE_NOT_FOUND},
      {"script select without info", [](auto &, RepoSession *s) {
         return adm_script(s, 'S', "CheckOut", nullptr);
       }, 0, ADM_BAD_ARGUMENT},
      {"user delete with parameters", [](auto &t, RepoSession *s) {
         // A user's parameters are not deleted along with the user: as long as one exists, the
         // delete is refused.
         t.add_parameter("admin", "editor", "vi");
         char n[] = "admin";
         return adm_user(s, 'D', n, nullptr);
       }, 0, ADM_USER_HAS_PARAMETERS},
      {"user delete plain", [](auto &t, RepoSession *s) {
         // JOE is related to SUPERUSER through the level, yet the delete succeeds, so that
         // relationship does not hold the user back as a parameter would.
         t.add_user("JOE", "pw", "SUPERUSER");
         char n[] = "joe";
         return adm_user(s, 'D', n, nullptr);
       }, 1, 0},
      {"user add with missing level", [](auto &t, RepoSession *) {
         return t.add_user("JOE", "pw", "NOLEVEL");
       }, 0, ADM_LEVEL_NOT_FOUND},
      {"user select missing", [](auto &, RepoSession *s) {
         UserRecordData u{};
         char n[] = "NOBODY";
         return adm_user(s, 'S', n, &u);
       }, 0, ADM_USER_NOT_FOUND},
      {"user parameter add for missing user", [](auto &t, RepoSession *) {
         return t.add_parameter("NOBODY", "X", "1");
       }, 0, ADM_USER_NOT_FOUND},
      {"user parameter select missing", [](auto &, RepoSession *s) {
         char u[] = "ADMIN", n[] = "NONE", v[51];
         return adm_user_parameter(s, 'S', u, n, v);
       }, 0, ADM_PARAMETER_NOT_FOUND},
      {"user parameter without user name", [](auto &, RepoSession *s) {
         char n[] = "NONE", v[51];
         return adm_user_parameter(s, 'S', nullptr, n, v);
       }, 0, ADM_BAD_ARGUMENT},
      {"user parameter delete", [](auto &t, RepoSession *s) {
         t.add_parameter("ADMIN", "EDITOR", "vi");
         char u[] = "admin", n[] = "editor";
         return adm_user_parameter(s, 'D', u, n, nullptr);
       }, 1, 0},
      {"file type select missing", [](auto &, RepoSession *s) {
         char n[] = "COBOL", d[51];
         return adm_file_type(s, 'S', n, d, 0);
       }, 0, ADM_FILE_TYPE_NOT_FOUND},
      {"file type delete missing", [](auto &, RepoSession *s) {
         char n[] = "COBOL";
         return adm_file_type(s, 'D', n, nullptr, 0);
       }, 0, ADM_FILE_TYPE_NOT_FOUND},
      {"system record change", [](auto &, RepoSession *s) {
         // The record is passed as a bare pointer without a length, so the buffer must have the
         // full ADM_SYSTEM_BYTES (52) even if just the first bytes are filled.
         uint8_t d[52] = {'S', 'h', 'i'};
         return adm_system_record(s, 'C', d);
       }, 1, 0},
      {"system record delete", [](auto &, RepoSession *s) {
         uint8_t d[52] = {};
         return adm_system_record(s, 'D', d);
       }, 0, ADM_BAD_LETTER},
      {"enable with an unknown switch", [](auto &, RepoSession *s) {
         // The switch takes 1 for on and 0 for off. Another value is refused with the code for a
         // bad letter, although this operation has no letter.
         return adm_enable(s, 5, "DEVELOPMENT", "SUPERUSER");
       }, 0, ADM_BAD_LETTER},
      {"enable an unknown state", [](auto &, RepoSession *s) {
         // The name may be that of a state or a panel, so one code covers the case where neither
         // is found.
         return adm_enable(s, 1, "NOWHERE", "SUPERUSER");
       }, 0, ADM_STATE_OR_PANEL_NOT_FOUND},
      {"enable for an unknown level", [](auto &, RepoSession *s) {
         return adm_enable(s, 1, "DEVELOPMENT", "NOLEVEL");
       }, 0, ADM_LEVEL_NOT_FOUND},
      {"execute right of an unknown script", [](auto &, RepoSession *s) {
         return adm_execute_right(s, 1, "Nothing", "DEVELOPMENT");
       }, 0, ADM_SCRIPT_NOT_FOUND},
      {"reserve for an unknown system record", [](auto &, RepoSession *s) {
         return adm_reserve_state(s, "Nothing", "DEVELOPMENT");
       }, 0, ADM_SYSTEM_NOT_FOUND},
      {"reserve an unknown state", [](auto &, RepoSession *s) {
         return adm_reserve_state(s, "FirstState", "NOWHERE");
       }, 0, ADM_STATE_NOT_FOUND},
      {"is reserved with no record", [](auto &, RepoSession *s) {
         // Key 0 is what a failed look-up yields. It is refused as a bad argument and so stays
         // distinct from 2, the answer for an existing record that is not reserved.
         return adm_is_reserved(s, 0);
       }, 0, ADM_BAD_ARGUMENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new repository.
    access_close(s_);
    // The session is closed before its files are removed. The directory itself stays, and the new
    // repository is created in it.
    for (const auto &e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(e);
    s_ = access_create("ADM", "CON", 1000);
    // Without a session the remaining rows could not run, so a failure here ends the whole test
    // instead of one row.
    ASSERT_NE(s_, nullptr);
    // Cleared after the repository is created and right before the operation. Otherwise a row
    // expecting 0 would see the code left by the row before it.
    adm_result = 0;
    EXPECT_EQ(c.op(*this, s_), c.result);
    EXPECT_EQ(adm_result, c.code);
  }
}

TEST_F(AdmOpsTest, NamesAreUpperCasedWhereTheInterfaceSaysSo) {
  char name[] = "editor", value[51] = "vi";
  ASSERT_EQ(adm_global_parameter(s_, 'A', name, value), 1);
  EXPECT_STREQ(name, "EDITOR");
  char got[51] = {};
  char again[] = "EDITOR";
  ASSERT_EQ(adm_global_parameter(s_, 'S', again, got), 1);
  EXPECT_STREQ(got, "vi");

  char state[] = "test";
  ASSERT_EQ(adm_state(s_, 'A', state, nullptr), 1);
  EXPECT_STREQ(state, "TEST");
  // A new state is enabled for SUPERUSER.
  EXPECT_EQ(related(AdminModel.State, "TEST", AdminModel.isEnabledFor),
            std::vector<std::string>{"SUPERUSER"});

  char user[] = "admin", parm[] = "path";
  ASSERT_EQ(adm_user_parameter(s_, 'A', user, parm, value), 1);
  // The record's key joins the upper-cased user and parameter names with a dot: "admin" and "path"
  // become ADMIN.PATH.
  EXPECT_NE(find(AdminModel.UserParameter, "ADMIN.PATH"), 0u);
  EXPECT_EQ(related(AdminModel.User, "ADMIN", AdminModel.hasParm),
            std::vector<std::string>{"ADMIN.PATH"});
}

TEST_F(AdmOpsTest, StateAddedWithoutSuperuserLevel) {
  // Take SUPERUSER out of the way: a new state is still added.
  uint32_t level = find(AdminModel.SecurityLevel, "SUPERUSER");
  ASSERT_NE(level, 0u);
  // The level is deleted directly in the database because adm_security_level would refuse with
  // ADM_LEVEL_RELATED.
  ASSERT_EQ(db_deleteat(db(), level), 1);
  ASSERT_EQ(add_state("TEST"), 1);
  EXPECT_TRUE(related(AdminModel.State, "TEST", AdminModel.isEnabledFor).empty());
}

// A user view is named after its user and state, as in JOE:DEVELOPMENT, so renaming the state must
// rename the view too, without losing the view's links to user, state and source file.
TEST_F(AdmOpsTest, RenamingAStateRenamesItsUserViews) {
  ASSERT_EQ(add_user("JOE", "pw", "SUPERUSER"), 1);
  uint32_t joe = find(AdminModel.User, "JOE");
  uint32_t view = db_store(db(), AdminModel.UserView, "JOE:DEVELOPMENT", nullptr, 0);
  uint32_t file = store_source("PROG1.CBL", "COBOL");
  ASSERT_TRUE(view && file);
  ASSERT_EQ(db_relate(db(), AdminModel.hasArea, joe, view), 1);
  ASSERT_EQ(db_relate(db(), AdminModel.hasActive, view, find(AdminModel.State, "DEVELOPMENT")), 1);
  // This relationship runs from the file to the view, which is why the check at the end reads it
  // from the view through the inverse.
  ASSERT_EQ(db_relate(db(), AdminModel.hasCollection, file, view), 1);

  char old_name[] = "development", new_name[] = "test";
  ASSERT_EQ(adm_state(s_, 'C', old_name, new_name), 1);
  EXPECT_EQ(find(AdminModel.State, "DEVELOPMENT"), 0u);
  ASSERT_NE(find(AdminModel.State, "TEST"), 0u);
  // The state keeps every relationship: its scripts, its level and its reservation.
  EXPECT_EQ(related(AdminModel.State, "TEST", AdminModel.canExecute).size(), 9u);
  EXPECT_EQ(related(AdminModel.State, "TEST", AdminModel.isEnabledFor),
            std::vector<std::string>{"SUPERUSER"});
  // The name is returned in memory that the caller owns and must release with kp_freemem.
  char *first = adm_reserved_name(s_, "FirstState");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "TEST");
  kp_freemem(first);
  // The view is JOE:TEST with all its relationships.
  EXPECT_EQ(find(AdminModel.UserView, "JOE:DEVELOPMENT"), 0u);
  EXPECT_EQ(related(AdminModel.User, "JOE", AdminModel.hasArea),
            std::vector<std::string>{"JOE:TEST"});
  EXPECT_EQ(related(AdminModel.UserView, "JOE:TEST", AdminModel.hasActive),
            std::vector<std::string>{"TEST"});
  EXPECT_EQ(related(AdminModel.UserView, "JOE:TEST", AdminModel.hasCollection->inverse),
            std::vector<std::string>{"PROG1.CBL"});
}

TEST_F(AdmOpsTest, UsersStoreAHashAndNoPassword) {
  ASSERT_EQ(add_user("joe", "pass", "superuser", "/home/joe"), 1);
  uint8_t data[ZTR_USER_BYTES] = {};
  ASSERT_NE(db_find(db(), AdminModel.User, "JOE", data, int16_t(ZTR_USER_BYTES)), 0u);
  // Checks the password field byte by byte up to the next field, so characters left behind a
  // leading zero would be noticed as well.
  for (size_t i = ZTR_USER_PASSWORD; i < ZTR_USER_DEVPATH; ++i) EXPECT_EQ(data[i], 0) << i;
  const char *hash = reinterpret_cast<char *>(data) + ZTR_USER_HASH;
  EXPECT_EQ(strncmp(hash, "$y$", 3), 0);
  // The password was given as "pass" but hashed as "PASS". Verification does not change case
  // itself, so its caller has to upper-case the input first.
  EXPECT_EQ(ztr_password_verify("PASS", hash), 1);
  EXPECT_EQ(ztr_password_verify("pass", hash), 0);

  UserRecordData u{};
  char name[] = "joe";
  ASSERT_EQ(adm_user(s_, 'S', name, &u), 1);
  EXPECT_STREQ(u.description, "a user");
  EXPECT_STREQ(u.password, "");
  EXPECT_STREQ(u.level, "SUPERUSER");
  EXPECT_STREQ(u.devpath, "/home/joe");

  // A change with the selected (blank) password keeps the hash; a new password replaces it.
  strcpy(u.description, "changed");
  ASSERT_EQ(adm_user(s_, 'C', name, &u), 1);
  char kept[ZTR_USER_HASH_SIZE];
  ASSERT_EQ(adm_user_hash(s_, "JOE", kept, sizeof kept), 1);
  // The expected hash still points into the record read before the change. Because hashes are
  // salted, hashing the same password again would give a different string, so equality shows that
  // the stored hash was left alone.
  EXPECT_STREQ(kept, hash);
  strcpy(u.password, "other");
  ASSERT_EQ(adm_user(s_, 'C', name, &u), 1);
  ASSERT_EQ(adm_user_hash(s_, "JOE", kept, sizeof kept), 1);
  EXPECT_EQ(ztr_password_verify("OTHER", kept), 1);
  EXPECT_EQ(ztr_password_verify("PASS", kept), 0);
  UserRecordData back{};
  ASSERT_EQ(adm_user(s_, 'S', name, &back), 1);
  EXPECT_STREQ(back.description, "changed");
}

TEST_F(AdmOpsTest, ChangingAUsersLevel) {
  ASSERT_EQ(add_level("DEV"), 1);
  ASSERT_EQ(add_user("JOE", "pw", "SUPERUSER"), 1);
  UserRecordData u{};
  char name[] = "JOE";
  ASSERT_EQ(adm_user(s_, 'S', name, &u), 1);
  // The same level changes no relationship.
  ASSERT_EQ(adm_user(s_, 'C', name, &u), 1);
  EXPECT_EQ(related(AdminModel.User, "JOE", AdminModel.isAuthorizedTo->inverse),
            std::vector<std::string>{"SUPERUSER"});
  strcpy(u.level, "dev");
  ASSERT_EQ(adm_user(s_, 'C', name, &u), 1);
  // The relationship runs from the level to the user, so the user's level is read through the
  // inverse. Exactly one entry must remain: the change replaces the old level and does not add a
  // second.
  EXPECT_EQ(related(AdminModel.User, "JOE", AdminModel.isAuthorizedTo->inverse),
            std::vector<std::string>{"DEV"});
  EXPECT_EQ(related(AdminModel.SecurityLevel, "SUPERUSER", AdminModel.isAuthorizedTo),
            std::vector<std::string>{"ADMIN"});
}

TEST_F(AdmOpsTest, ScriptsAndTheirTargetState) {
  ASSERT_EQ(add_state("TEST"), 1);
  ScriptInfo info{};
  strcpy(info.file_name, "promote_long.svc");  // only 12 characters are kept
  strcpy(info.state, "test");
  info.mark = 'U';
  info.options = 0x04;
  ASSERT_EQ(adm_script(s_, 'A', "Promote", &info), 1);
  EXPECT_STREQ(info.state, "TEST");
  ScriptInfo got{};
  ASSERT_EQ(adm_script(s_, 'S', "Promote", &got), 1);
  EXPECT_STREQ(got.file_name, "promote_long");
  EXPECT_STREQ(got.state, "TEST");
  EXPECT_EQ(got.mark, 'U');
  EXPECT_EQ(got.options, 0x04);
  EXPECT_EQ(adm_script_flag(s_, "Promote"), 'U');

  // A change without a state removes the target.
  info.state[0] = 0;
  ASSERT_EQ(adm_script(s_, 'C', "Promote", &info), 1);
  // The structure still holds "TEST" from the earlier select, so the empty string below shows that
  // a select also overwrites the state when there is no target.
  ASSERT_EQ(adm_script(s_, 'S', "Promote", &got), 1);
  EXPECT_STREQ(got.state, "");
  EXPECT_TRUE(related(AdminModel.Script, "Promote", AdminModel.transformsTo).empty());
  // Script names keep their case.
  EXPECT_EQ(adm_script(s_, 'S', "PROMOTE", &got), 0);
  EXPECT_EQ(adm_result, ADM_SCRIPT_NOT_FOUND);
}

TEST_F(AdmOpsTest, SwitchingRelationships) {
  ASSERT_EQ(add_level("DEV"), 1);
  ASSERT_EQ(add_state("TEST"), 1);
  ASSERT_EQ(adm_enable(s_, 1, "TEST", "DEV"), 1);
  ASSERT_EQ(adm_enable(s_, 1, "TEST", "DEV"), 1);  // already set: nothing more
  // SUPERUSER comes first because adding the state set it. DEV appears once although it was
  // switched on twice.
  EXPECT_EQ(related(AdminModel.State, "TEST", AdminModel.isEnabledFor),
            (std::vector<std::string>{"SUPERUSER", "DEV"}));
  ASSERT_EQ(adm_enable(s_, 0, "TEST", "SUPERUSER"), 1);
  EXPECT_EQ(related(AdminModel.State, "TEST", AdminModel.isEnabledFor),
            std::vector<std::string>{"DEV"});
  // Panels are found when no state has the name.
  ASSERT_EQ(adm_panel(s_, 'A', "Main"), 1);
  ASSERT_EQ(adm_enable(s_, 1, "Main", "DEV"), 1);
  EXPECT_EQ(related(AdminModel.Panel, "Main", AdminModel.isEnabledFor),
            std::vector<std::string>{"DEV"});

  ASSERT_EQ(adm_execute_right(s_, 1, "CheckIn", "TEST"), 1);
  EXPECT_EQ(related(AdminModel.State, "TEST", AdminModel.canExecute),
            std::vector<std::string>{"CheckIn"});
  ASSERT_EQ(adm_execute_right(s_, 0, "CheckIn", "TEST"), 1);
  EXPECT_TRUE(related(AdminModel.State, "TEST", AdminModel.canExecute).empty());
}

TEST_F(AdmOpsTest, ReservingAState) {
  ASSERT_EQ(add_state("TEST"), 1);
  ASSERT_EQ(adm_reserve_state(s_, "FirstState", "DEVELOPMENT"), 1);  // already: no change
  EXPECT_EQ(related(AdminModel.Corvane, "FirstState", AdminModel.reservedBy->inverse),
            std::vector<std::string>{"DEVELOPMENT"});
  // A system record reserves one state at a time: reserving TEST releases DEVELOPMENT, which then
  // counts as not reserved (2).
  ASSERT_EQ(adm_reserve_state(s_, "FirstState", "TEST"), 1);
  EXPECT_EQ(related(AdminModel.Corvane, "FirstState", AdminModel.reservedBy->inverse),
            std::vector<std::string>{"TEST"});
  EXPECT_EQ(adm_is_reserved(s_, find(AdminModel.State, "TEST")), 1);
  EXPECT_EQ(adm_is_reserved(s_, find(AdminModel.State, "DEVELOPMENT")), 2);
  EXPECT_EQ(adm_is_reserved(s_, find(AdminModel.Script, "InitialLoad")), 1);
  EXPECT_EQ(adm_reserved_name(s_, "Nothing"), nullptr);
}

TEST_F(AdmOpsTest, FileTypesAndLoaders) {
  uint32_t cob = find(AdminModel.VELTLoader, "TEVCOB");
  uint32_t txt = find(AdminModel.VELTLoader, "TEVTXT");
  ASSERT_TRUE(cob && txt);
  char name[] = "cobol", data[51] = "COBOL sources";
  ASSERT_EQ(adm_file_type(s_, 'A', name, data, cob), 1);
  EXPECT_EQ(related(AdminModel.FileTypeZtr, "COBOL", AdminModel.runs),
            std::vector<std::string>{"TEVCOB"});
  char change[] = "Cobol";
  // The name is upper-cased to COBOL and so finds the existing type. The given loader takes the
  // place of the old one, leaving a single relationship.
  ASSERT_EQ(adm_file_type(s_, 'C', change, data, txt), 1);
  EXPECT_EQ(related(AdminModel.FileTypeZtr, "COBOL", AdminModel.runs),
            std::vector<std::string>{"TEVTXT"});
  char got[51] = {};
  ASSERT_EQ(adm_file_type(s_, 'S', change, got, 0), 1);
  EXPECT_STREQ(got, "COBOL sources");
  // A file type that runs no loader only gets the given one.
  uint32_t plain = db_store(db(), AdminModel.FileTypeZtr, "TEXT", data, 51);
  ASSERT_NE(plain, 0u);
  char text[] = "TEXT";
  ASSERT_EQ(adm_file_type(s_, 'C', text, data, cob), 1);
  EXPECT_EQ(related(AdminModel.FileTypeZtr, "TEXT", AdminModel.runs),
            std::vector<std::string>{"TEVCOB"});
  ASSERT_EQ(adm_file_type(s_, 'D', text, nullptr, 0), 1);
  EXPECT_EQ(find(AdminModel.FileTypeZtr, "TEXT"), 0u);

  // The description "DB2 Loader (TEVDB2)" has 19 characters, so with its terminator it exactly
  // fills the 20 bytes.
  char desc[20] = {};
  ASSERT_EQ(adm_loader(s_, "TEVDB2", desc, sizeof desc), 1);
  EXPECT_STREQ(desc, "DB2 Loader (TEVDB2)");
  // A buffer that is too small is no error: the text is cut to three characters plus the
  // terminator and the call still returns 1.
  char small[4] = {};
  ASSERT_EQ(adm_loader(s_, "TEVDB2", small, sizeof small), 1);
  EXPECT_STREQ(small, "DB2");
  EXPECT_EQ(adm_loader(s_, "NOPE", desc, sizeof desc), 0);
  char *found = adm_find_loader(s_, "OS/JCL Loader (TEVJCL)");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "TEVJCL");
  kp_freemem(found);
  // Descriptions are compared with their case, and a miss returns null, so there is nothing to
  // free.
  EXPECT_EQ(adm_find_loader(s_, "os/jcl loader (tevjcl)"), nullptr);
}

TEST_F(AdmOpsTest, SystemRecord) {
  uint8_t data[52] = {};
  ASSERT_EQ(adm_system_record(s_, 's', data), 1);
  EXPECT_EQ(data[0], 'S');
  data[0] = 'X';
  // The text starts behind the first byte and overwrites 10 bytes with its terminator. The rest
  // keep what the select read, and the final comparison covers the full 52 bytes.
  strcpy(reinterpret_cast<char *>(data) + 1, "site text");
  ASSERT_EQ(adm_system_record(s_, 'C', data), 1);
  uint8_t back[52] = {};
  ASSERT_EQ(adm_system_record(s_, 'S', back), 1);
  EXPECT_EQ(memcmp(back, data, sizeof data), 0);
}

}  // namespace
