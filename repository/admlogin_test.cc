// Login tests: password verification, the parameter tree's precedence, the script tree by
// level, kind and option bits, rights checks and the front-end lists.
#include "repository/admlogin.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "repository/adm_testutil.h"

namespace {

// The helpers read the session trees of the latest login; before a login there are none, which
// they report as an empty list or null.
class LoginTest : public AdminRepoTest {
 protected:
  // adm_login writes into its arguments, so the literals are first copied into writable strings.
  int login(const char *user, const char *password) {
    std::string u = user, p = password;
    return adm_login(s_, u.data(), p.data());
  }
  std::vector<std::string> script_names() {
    std::vector<std::string> names;
    if (!s_->scripts) return names;
    for (KP_TNODE *n = kp_tfirst(s_->scripts); n; n = n->next) names.emplace_back(n->key);
    return names;
  }
  // The result points into the script tree and goes stale with the next login, which rebuilds that
  // tree.
  const ScriptInfo *script(const char *name) {
    KP_TNODE *n = s_->scripts ? kp_tfind(s_->scripts, name) : nullptr;
    return n ? static_cast<const ScriptInfo *>(n->data) : nullptr;
  }
};

TEST_F(LoginTest, PasswordIsVerifiedAgainstTheStoredHash) {
  struct {
    const char *user, *password;
    int result;
  } cases[] = {
      {"ADMIN", "SECRET", 1}, {"admin", "secret", 1}, {"ADMIN", "SECRETS", 0},
      {"ADMIN", "", 0},       {"NOBODY", "SECRET", 0},
  };
  // The lower-case pair succeeds because both texts are upper-cased before the look-up and the
  // hash check; SECRETS fails although it begins with the right password.
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    EXPECT_EQ(login(c.user, c.password), c.result);
  }
  // Calls adm_login directly, because the login helper would hide that the caller's own buffers
  // are upper-cased.
  std::string user = "admin", pw = "secret";
  ASSERT_EQ(adm_login(s_, user.data(), pw.data()), 1);
  EXPECT_EQ(user, "ADMIN");
  EXPECT_EQ(pw, "SECRET");
  EXPECT_STREQ(s_->user_name, "ADMIN");
  EXPECT_EQ(s_->user_key, find(AdminModel.User, "ADMIN"));
  EXPECT_STREQ(s_->user_record->level, "SUPERUSER");
  EXPECT_STREQ(s_->user_record->description, "ADMINISTRATOR");
  // The session copy carries the verified password for the state-move command.
  EXPECT_STREQ(s_->user_record->password, "SECRET");

  // The session already has a user here, and the code reported is that of the failed user look-up,
  // which comes before any password check.
  EXPECT_EQ(login("NOBODY", "X"), 0);
  EXPECT_EQ(adm_result, ADM_USER_NOT_FOUND);
  EXPECT_EQ(adm_login(s_, nullptr, pw.data()), 0);
}

// The stored password has exactly ten characters. An entry with the same ten and one more must
// fail, so agreement on the stored part is not enough.
TEST_F(LoginTest, OnlyTenCharactersAreEverStored) {
  ASSERT_EQ(add_user("JOE", "abcdefghij", "SUPERUSER"), 1);
  EXPECT_EQ(login("joe", "ABCDEFGHIJ"), 1);
  EXPECT_EQ(login("joe", "ABCDEFGHIJK"), 0);
}

TEST_F(LoginTest, RepositoryCreatedByTheProgram) {
  // The program runs as its own process, takes the password from the environment and writes its
  // output to out.txt in the current directory.
  std::string cmd = "TEVCRTDB_PASSWORD=Opensesam " + std::string(TEV_BIN_DIR) +
                    "/tevcrtdb -USER boss -REPOS REP -DB REPDB >out.txt 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  RepoSession *r = access_open("REP");
  ASSERT_NE(r, nullptr);
  // The stored Opensesam and the entered opensesam agree once upper-cased. The wrong one has ten
  // characters, which the length limit still lets through, so it is the hash check that refuses
  // it.
  std::string user = "boss", good = "opensesam", bad = "opensesame";
  EXPECT_EQ(adm_login(r, user.data(), bad.data()), 0);
  EXPECT_EQ(adm_login(r, user.data(), good.data()), 1);
  EXPECT_STREQ(r->user_record->level, "SUPERUSER");
  // This session is separate from the fixture's s_, which TearDown closes, so the test must close
  // it itself.
  access_close(r);
}

// Sets the same names at several levels: EDITOR as global and user parameter, USERID as global
// against the login name, DEVPATH as user parameter against the user record. SHELL exists only as
// a global and must come through.
TEST_F(LoginTest, ParameterPrecedence) {
  ASSERT_EQ(add_global("EDITOR", "vi"), 1);
  ASSERT_EQ(add_global("USERID", "nobody"), 1);
  ASSERT_EQ(add_global("SHELL", "sh"), 1);
  ASSERT_EQ(add_parameter("ADMIN", "EDITOR", "emacs"), 1);
  ASSERT_EQ(add_parameter("ADMIN", "DEVPATH", "/elsewhere"), 1);
  ASSERT_EQ(login("ADMIN", "SECRET"), 1);
  char wd[4096];
  // The administrator's DEVPATH is the working directory at creation, so the expected value is
  // read at run time.
  ASSERT_NE(getcwd(wd, sizeof wd), nullptr);
  EXPECT_STREQ(adm_parameter_value(s_, "DEVPATH"), wd);
  EXPECT_STREQ(adm_parameter_value(s_, "USERID"), "ADMIN");
  EXPECT_STREQ(adm_parameter_value(s_, "EDITOR"), "emacs");
  EXPECT_STREQ(adm_parameter_value(s_, "SHELL"), "sh");
  // Not set by this test and absent from the user's own names below, so it is a global parameter
  // that came with the new repository.
  EXPECT_STREQ(adm_parameter_value(s_, "SERVICEPATH"), wd);
  // Look-ups in the tree respect case.
  EXPECT_EQ(adm_parameter_value(s_, "editor"), nullptr);
  EXPECT_EQ(adm_parameter_value(s_, "NOPE"), nullptr);

  char **names = adm_user_parameters(s_, "ADMIN");
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (char **n = names; *n; ++n) got.emplace_back(*n), kp_freemem(*n);
  kp_freemem(names);
  // The list holds the user's own DEVPATH although the tree shows another value for it, because
  // precedence applies only when the tree is built. The order is that of the relationship, not
  // alphabetical.
  EXPECT_EQ(got, (std::vector<std::string>{"EDITOR", "DEVPATH"}));
}

// Both calls return null, and only adm_result tells a user without parameters from a missing
// argument.
TEST_F(LoginTest, UserWithoutParameters) {
  EXPECT_EQ(adm_user_parameters(s_, "ADMIN"), nullptr);
  EXPECT_EQ(adm_result, ADM_PARAMETER_NOT_FOUND);
  EXPECT_EQ(adm_user_parameters(s_, nullptr), nullptr);
  EXPECT_EQ(adm_result, ADM_BAD_ARGUMENT);
  EXPECT_EQ(adm_load_parameters(s_), 0);  // nobody logged in
  EXPECT_EQ(adm_load_scripts(s_), 0);
}

TEST_F(LoginTest, SuperuserScriptTreeByKindAndOptionBits) {
  // Options are passed in as the raw byte, so each case sets exactly the bits it tests against
  // ADM_SCRIPT_OPTION_MASK.
  auto add_script = [&](const char *name, uint8_t options) {
    ScriptInfo i{};
    strcpy(i.file_name, "x.svc");
    i.options = options;
    return adm_script(s_, 'A', name, &i);
  };
  ASSERT_EQ(add_script("Hidden", 0x02), 1);
  ASSERT_EQ(add_script("Allowed", 0x05), 1);
  ASSERT_EQ(add_script("Special", 0), 1);
  // This relationship makes Special reserved. It has to exist before the login, since the kind is
  // worked out while the tree is built.
  ASSERT_EQ(db_relate(db(), AdminModel.reservedBy, find(AdminModel.Script, "Special"),
                      find(AdminModel.Corvane, "FixedService")),
            1);
  ASSERT_EQ(login("ADMIN", "SECRET"), 1);
  std::vector<std::string> names = script_names();
  EXPECT_EQ(names.size(), 11u);  // the nine seeded scripts, Allowed and Special
  EXPECT_EQ(script("Hidden"), nullptr);
  // These assertions stop the test before the lines below would follow a null pointer.
  ASSERT_NE(script("Allowed"), nullptr);
  ASSERT_NE(script("InitialLoad"), nullptr);
  EXPECT_EQ(script("InitialLoad")->kind, ADM_KIND_INITIAL);
  EXPECT_EQ(script("InitialLoad")->reserved, 1);
  EXPECT_STREQ(script("InitialLoad")->file_name, "initial.svc");
  EXPECT_EQ(script("InitialLoad")->mark, 'S');
  EXPECT_EQ(script("CheckOut")->kind, ADM_KIND_PLAIN);
  EXPECT_EQ(script("CheckOut")->reserved, 0);
  EXPECT_EQ(script("Special")->kind, ADM_KIND_RESERVED);
  EXPECT_EQ(script("Allowed")->options, 0);  // not carried into the tree
}

// Builds the whole chain of rights: JOE has level DEV, DEV is enabled for state TEST, and TEST may
// execute two scripts. Leaving out any link would empty the tree.
TEST_F(LoginTest, OtherLevelsGetWhatTheirStatesGrant) {
  ASSERT_EQ(add_level("DEV"), 1);
  ASSERT_EQ(add_user("JOE", "pw", "DEV"), 1);
  ASSERT_EQ(add_state("TEST"), 1);
  ASSERT_EQ(adm_enable(s_, 1, "TEST", "DEV"), 1);
  ASSERT_EQ(adm_execute_right(s_, 1, "CheckIn", "TEST"), 1);
  ASSERT_EQ(adm_execute_right(s_, 1, "Cancel", "TEST"), 1);
  ASSERT_EQ(login("JOE", "PW"), 1);
  // CheckIn was granted first, yet Cancel leads: the tree is ordered by key, not by grant.
  EXPECT_EQ(script_names(), (std::vector<std::string>{"Cancel", "CheckIn"}));
  EXPECT_EQ(adm_state_enabled(s_, "TEST", "DEV"), 1);
  EXPECT_EQ(adm_state_enabled(s_, "DEVELOPMENT", "DEV"), 0);
  EXPECT_EQ(adm_can_execute(s_, "CheckIn", "TEST"), 1);
  EXPECT_EQ(adm_can_execute(s_, "CheckOut", "TEST"), 0);
  ASSERT_EQ(adm_panel(s_, 'A', "Main"), 1);
  // The panel exists but is not enabled yet. The rights checks read the database on each call, so
  // the grant below works without a new login, whereas the script tree would need one.
  EXPECT_EQ(adm_panel_enabled(s_, "Main"), 0);
  ASSERT_EQ(adm_enable(s_, 1, "Main", "DEV"), 1);
  EXPECT_EQ(adm_panel_enabled(s_, "Main"), 1);
  // A second login replaces user and trees.
  ASSERT_EQ(login("ADMIN", "SECRET"), 1);
  EXPECT_STREQ(s_->user_name, "ADMIN");
  // All nine seeded scripts without a single grant to SUPERUSER, in place of JOE's two.
  EXPECT_EQ(script_names().size(), 9u);
}

// The records are linked by hand: user to view by hasArea, view to state by hasActive, and each
// file to the view by hasCollection.
TEST_F(LoginTest, UserViewsAndScriptLists) {
  uint32_t admin = find(AdminModel.User, "ADMIN");
  uint32_t view = db_store(db(), AdminModel.UserView, "ADMIN:DEVELOPMENT", nullptr, 0);
  uint32_t a = store_source("A.CBL", "COBOL");
  uint32_t b = store_source("B.JCL", "JCL");
  ASSERT_TRUE(view && a && b);
  ASSERT_EQ(db_relate(db(), AdminModel.hasArea, admin, view), 1);
  ASSERT_EQ(db_relate(db(), AdminModel.hasActive, view, find(AdminModel.State, "DEVELOPMENT")), 1);
  ASSERT_EQ(db_relate(db(), AdminModel.hasCollection, a, view), 1);
  ASSERT_EQ(db_relate(db(), AdminModel.hasCollection, b, view), 1);
  // An array and not a literal, because adm_user_views upper-cases it in place; only then does the
  // name match ADMIN.
  char user[] = "admin";
  UserViewList *v = adm_user_views(s_, user);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->count, 2);
  EXPECT_STREQ(v->files[0], "A.CBL");
  EXPECT_STREQ(v->types[0], "COBOL");
  EXPECT_STREQ(v->states[0], "DEVELOPMENT");
  EXPECT_STREQ(v->files[1], "B.JCL");
  EXPECT_STREQ(v->types[1], "JCL");
  // The entry after the two rows is the closing null.
  EXPECT_EQ(v->files[2], nullptr);
  EXPECT_EQ(adm_free_user_views(v), 1);
  char nobody[] = "nobody";
  EXPECT_EQ(adm_user_views(s_, nobody), nullptr);

  ASSERT_EQ(add_state("TEST"), 1);
  ScriptInfo i{};
  strcpy(i.file_name, "promote.svc");
  // The target state gives Promote a transformsTo relationship, so it counts among all ten scripts
  // but not among the nine plain ones.
  strcpy(i.state, "TEST");
  ASSERT_EQ(adm_script(s_, 'A', "Promote", &i), 1);
  std::vector<std::string> plain = keys_of(db(), adm_plain_scripts(s_));
  EXPECT_EQ(plain.size(), 9u);
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "Promote"), plain.end());
  ScriptNameList *all = adm_all_scripts(s_);
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->count, 10);
  EXPECT_STREQ(all->names[0], "Cancel");
  EXPECT_STREQ(all->names[9], "Unresolved Objects Report");
  EXPECT_EQ(adm_free_script_names(all), 1);

  EXPECT_EQ(adm_system_flag(s_), 'S');
  char *text = adm_system_data(s_);
  ASSERT_NE(text, nullptr);
  // Nothing follows the flag byte in a new repository: the result is an empty text, not null, and
  // still has to be freed.
  EXPECT_STREQ(text, "");
  kp_freemem(text);
  EXPECT_EQ(adm_script_flag(s_, "CheckIn"), 'S');
  EXPECT_EQ(adm_script_flag(s_, "Nothing"), 0);
}

}  // namespace
