// Admin information model: creation settings, definition, seed, panels, binding and the
// administrator's password hash.
#include "repository/ztr.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "repository/repo_testutil.h"

namespace {

using Keys = std::vector<std::string>;

// Runs the admin model against real database files: the creation settings and path limits, what
// definition seeds, how panels are read, binding, and the password hash. Most tests create ADM
// through create(), define the model in it and read records back through the handles in
// AdminModel. Those handles belong to the open database, so TearDown closes db_ and clears them
// together; a test that closes db_ itself has to null it.
class ZtrTest : public RepoDirTest {
 protected:
  void TearDown() override {
    if (db_) db_close(db_);
    AdminModel = {};
    RepoDirTest::TearDown();
  }
  void create() {
    db_ = db_create("ADM", 20000);
    ASSERT_NE(db_, nullptr);
  }
  // Lists through the type's index, which gives keys in name order.
  Keys all(const char *type) { return keys_of(db_, db_findidx(db_, type)); }
  // Follows the relation from one record and returns the keys at its far end, in the order they
  // were related. An unknown start key is a test failure and gives an empty list.
  Keys related(DB_TYPE *rel, DB_TYPE *type, const char *key) {
    uint32_t k = db_find(db_, type, key, nullptr, 0);
    EXPECT_NE(k, 0u) << key;
    return k ? keys_of(db_, db_findrel(db_, rel, k)) : Keys{};
  }
  std::string text(DB_TYPE *type, const char *key, size_t at, size_t bytes) {
    // One zero byte more than is read, so the text ends even when the record fills all the bytes
    // asked for.
    std::vector<char> data(bytes + 1, 0);
    EXPECT_NE(db_find(db_, type, key, data.data(), static_cast<int16_t>(bytes)), 0u) << key;
    return std::string(data.data() + at);
  }
  DB_HANDLE *db_ = nullptr;
};

TEST_F(ZtrTest, CreationSettings) {
  // The limit is tested on both sides: ten characters are taken, eleven are refused.
  struct Case {
    const char *user;
    const char *password;
    int taken;
  } cases[] = {
      {"admin", "secret", 1},      {"ADMIN", "0123456789", 1}, {"admin", "01234567890", 0},
      {"", "secret", 0},           {nullptr, "secret", 0},     {"admin", "", 0},
      {"admin", nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.user ? c.user : "(null)");
    EXPECT_EQ(ztr_set_admin(c.user, c.password), c.taken);
    // Follows the latest call: the refused cases come after accepted ones, so this also shows that
    // a refusal drops the earlier settings.
    EXPECT_EQ(ztr_check_creation("ADM", "REPO"), c.taken);
  }
  ztr_clear_admin();
  EXPECT_EQ(ztr_check_creation("ADM", "REPO"), 0);
  create();
  EXPECT_EQ(ztr_define_model(db_, "ADM", "REPO"), 0);
  EXPECT_EQ(db_gettype(db_, "Corvane"), nullptr);  // refused before anything is defined
}

TEST_F(ZtrTest, DefineSeedsTheRepository) {
  // Mixed case on purpose, to show below that both the name and the password are kept upper-cased.
  ASSERT_EQ(ztr_set_admin("admin", "Secret"), 1);
  create();
  // The refused calls must leave the database untouched, because the same one is then defined
  // successfully.
  EXPECT_EQ(ztr_define_model(db_, nullptr, "REPO"), 0);
  EXPECT_EQ(ztr_define_model(db_, "ADM", nullptr), 0);
  EXPECT_EQ(ztr_define_model(nullptr, "ADM", "REPO"), 0);
  ASSERT_EQ(ztr_define_model(db_, "ADM", "REPO"), 1);

  // 22 types in order, entity types with 4 slots and an index.
  const char *order[] = {"Corvane", "reservedBy", "User", "UserParameter", "UserView",
                         "SourceFile", "State", "SecurityLevel", "Panel", "Script",
                         "GlobalParameter", "FileTypeZtr", "VELTLoader", "hasParm", "hasArea",
                         "hasCollection", "isAuthorizedTo", "canExecute", "isEnabledFor",
                         "transformsTo", "hasActive", "runs"};
  DB_TYPE **types = nullptr;
  uint32_t *keys = db_listtypes(db_, &types);
  ASSERT_NE(keys, nullptr);
  for (size_t i = 0; i < 22; ++i) {
    SCOPED_TRACE(order[i]);
    ASSERT_NE(keys[i], 0u);
    EXPECT_STREQ(types[i]->name, order[i]);
    // Kind 1 is an entity type; pairs have no slots or index to check here.
    if (types[i]->kind == 1) {
      EXPECT_EQ(types[i]->reserved_entries, 4);
      EXPECT_NE(types[i]->indexed, 0);
    }
  }
  // The zero right after 22 keys shows that nothing else was defined and that inverses are not
  // listed separately.
  EXPECT_EQ(keys[22], 0u);
  db_freeresult(keys);
  db_freeresult(types);
  EXPECT_STREQ(AdminModel.isAuthorizedTo->inverse->name, "hasAuthorization");
  EXPECT_STREQ(AdminModel.runs->inverse->name, "isRunBy");

  // The administrator, with the password only as a hash.
  EXPECT_EQ(all("User"), Keys{"ADMIN"});
  // The extra zero byte ends the last text, the hash, even if it filled its field.
  uint8_t user[ZTR_USER_BYTES + 1] = {};
  ASSERT_NE(db_find(db_, AdminModel.User, "ADMIN", user, ZTR_USER_BYTES), 0u);
  EXPECT_STREQ(reinterpret_cast<char *>(user) + ZTR_USER_DESCRIPTION, "ADMINISTRATOR");
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(user[ZTR_USER_PASSWORD + i], 0) << i;
  std::string wd = std::filesystem::current_path().string();
  EXPECT_EQ(std::string(reinterpret_cast<char *>(user) + ZTR_USER_DEVPATH), wd);
  const char *hash = reinterpret_cast<char *>(user) + ZTR_USER_HASH;
  EXPECT_EQ(strncmp(hash, "$y$", 3), 0);
  EXPECT_EQ(ztr_password_verify("SECRET", hash), 1);  // kept upper-cased
  // Verification does not change case, so the password as first typed no longer matches.
  EXPECT_EQ(ztr_password_verify("Secret", hash), 0);
  // Built with an explicit length, so the search covers the whole record and does not stop at the
  // first NUL.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(user), ZTR_USER_BYTES).find("SECRET"),
            std::string::npos);

  EXPECT_EQ(text(AdminModel.SecurityLevel, "SUPERUSER", 0, 51), "Administrator security level");
  EXPECT_EQ(related(AdminModel.isAuthorizedTo, AdminModel.SecurityLevel, "SUPERUSER"),
            Keys{"ADMIN"});
  uint8_t system[52] = {};
  ASSERT_NE(db_find(db_, AdminModel.Corvane, "ZTR", system, 52), 0u);
  EXPECT_EQ(system[0], 'S');
  EXPECT_EQ(system[1], 0);
  // ZTR is stored first but listed last, as the index orders by key.
  EXPECT_EQ(all("Corvane"), (Keys{"FirstState", "FixedService", "ZTR"}));
  EXPECT_EQ(all("State"), Keys{"DEVELOPMENT"});
  EXPECT_EQ(related(AdminModel.reservedBy, AdminModel.State, "DEVELOPMENT"),
            Keys{"FirstState"});
  EXPECT_EQ(related(AdminModel.isEnabledFor, AdminModel.State, "DEVELOPMENT"),
            Keys{"SUPERUSER"});

  struct Script {
    const char *key, *file;
  } scripts[] = {
      {"InitialLoad", "initial.svc"},
      {"CheckOut", "checkOut.svc"},
      {"CheckIn", "checkIn.svc"},
      {"Cancel", "cancel.svc"},
      {"Delete", "delete.svc"},
      {"Missing Components Report", "missing.svc"},
      {"Unreferenced Components Report", "unref.svc"},
      {"Unresolved Objects Report", "unreslv.svc"},
      {"Unknown Objects Report", "unknown.svc"},
  };
  Keys in_order;
  for (const Script &s : scripts) {
    SCOPED_TRACE(s.key);
    uint8_t data[16];
    // Filled with 0xEE, so the zeros expected in bytes 14 and 15 must have come from the record.
    memset(data, 0xEE, sizeof data);
    ASSERT_NE(db_find(db_, AdminModel.Script, s.key, data, 16), 0u);
    EXPECT_STREQ(reinterpret_cast<char *>(data), s.file);
    // The mark follows directly on the 13-byte file name field, bytes 0 to 12.
    EXPECT_EQ(data[13], 'S');
    EXPECT_EQ(data[14], 0);
    EXPECT_EQ(data[15], 0);
    in_order.push_back(s.key);
  }
  // Related keys come back in the order the relations were made, not sorted: CheckOut stands
  // before CheckIn.
  EXPECT_EQ(related(AdminModel.canExecute, AdminModel.State, "DEVELOPMENT"), in_order);
  EXPECT_EQ(related(AdminModel.reservedBy, AdminModel.Script, "InitialLoad"),
            Keys{"FixedService"});
  EXPECT_EQ(related(AdminModel.reservedBy, AdminModel.Script, "CheckOut"), Keys{});

  struct Loader {
    const char *key, *description;
  } loaders[] = {
      {"TEVCOB", "IBM COBOL (TEVCOB)"},         {"TEVBMS", "CICS BMS Loader (TEVBMS)"},
      {"TEVJCL", "OS/JCL Loader (TEVJCL)"},     {"TEVCIC", "CICS Tables Loader (TEVCIC)"},
      {"TEVDB2", "DB2 Loader (TEVDB2)"},        {"TEVPSB", "PSB Loader (TEVPSB)"},
      {"TEVDBD", "DBD Loader (TEVDBD)"},        {"TEVMFS", "MFS Loader (TEVMFS)"},
      {"TEVTXT", "TEXT (TEVTXT)"},              {"TEVRDO", "CICS RDO Loader (TEVRDO)"},
  };
  // Reads 64 bytes and takes the text from byte 13, where the description begins.
  for (const Loader &l : loaders)
    EXPECT_EQ(text(AdminModel.VELTLoader, l.key, 13, 64), l.description);
  EXPECT_EQ(all("VELTLoader").size(), 10u);

  EXPECT_EQ(all("Panel"), Keys{});  // no panels.dat anywhere
  // The construct database lies beside the admin database: DBPATH holds its name alone.
  EXPECT_EQ(text(AdminModel.GlobalParameter, "DBPATH", 0, 51), "REPO");
  EXPECT_EQ(text(AdminModel.GlobalParameter, "SOURCEPATH", 0, 51), wd);
  EXPECT_EQ(text(AdminModel.GlobalParameter, "SERVICEPATH", 0, 51), wd);
}

TEST_F(ZtrTest, DbpathIsRelativeBesideTheAdminDatabaseElseAbsolute) {
  // The same directory written in different ways must still give the bare name. The sub/.. case is
  // folded as text, so sub need not exist, and /REPO checks that the root does not produce a
  // double slash.
  struct Case {
    std::string construct, dbpath;
  } cases[] = {
      {dir_ + "/REPO", "REPO"},
      {"./REPO", "REPO"},
      {"sub/REPO", dir_ + "/sub/REPO"},
      {dir_ + "/sub/../REPO", "REPO"},
      {"/REPO", "/REPO"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.construct);
    char dbpath[ZTR_PATH_MAX + 1];
    ASSERT_TRUE(ztr_dbpath("ADM", c.construct.c_str(), dbpath, sizeof dbpath));
    EXPECT_EQ(std::string(dbpath), c.dbpath);
  }
  create();
  // The directory sub is not created in this test; definition only records the path.
  ASSERT_EQ(ztr_define_model(db_, "ADM", (dir_ + "/sub/REPO").c_str()), 1);
  EXPECT_EQ(text(AdminModel.GlobalParameter, "DBPATH", 0, 51), dir_ + "/sub/REPO");
}

TEST_F(ZtrTest, Panels) {
  struct Case {
    const char *what;
    std::string file;
    Keys panels;
  } cases[] = {
      {"trailing blanks cut, empty lines skipped", "Main   \t\n\n   \nUsers\n", {"Main", "Users"}},
      {"leading blanks kept", "   Indented\n", {"   Indented"}},
      {"CR LF", "Main\r\nUsers\r\n", {"Main", "Users"}},
      {"a long line in pieces of 127", std::string(127, 'P') + std::string(10, 'Q') + "\n",
       {std::string(127, 'P'), std::string(10, 'Q')}},
      {"a duplicate is skipped", "Main\nMain\n", {"Main"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_file("panels.dat", c.file);
    create();
    ASSERT_EQ(ztr_define_model(db_, "ADM", "REPO"), 1);
    EXPECT_EQ(all("Panel"), c.panels);
    // Every panel is checked for its relation, including both pieces of the long line and the one
    // kept from a duplicate.
    for (const std::string &p : c.panels)
      EXPECT_EQ(related(AdminModel.isEnabledFor, AdminModel.Panel, p.c_str()), Keys{"SUPERUSER"});
    db_close(db_);
    db_ = nullptr;
    // The file goes as well as the handle, so the next round starts with a new ADM.
    std::filesystem::remove("ADM.mdb");
  }
}

TEST_F(ZtrTest, PanelsFoundOnPath) {
  mkdir("bin", 0755);
  write_file("bin/panels.dat", "FromPath\n");
  // The first directory on PATH does not exist; the search has to go on to the second.
  setenv("PATH", (dir_ + "/nowhere:" + dir_ + "/bin").c_str(), 1);
  create();
  ASSERT_EQ(ztr_define_model(db_, "ADM", "REPO"), 1);
  EXPECT_EQ(all("Panel"), Keys{"FromPath"});
}

TEST_F(ZtrTest, PathsLongerThanTheirFieldAreRefused) {
  // A current directory of 50 characters takes a repository in it: DBPATH is the name alone.
  std::string deep = dir_ + "/" + std::string(50 - dir_.size() - 1, 'd');
  // The slash and the padding fill up to the limit exactly: a test directory of 20 characters gets
  // 29 times 'd', and 20 + 1 + 29 = 50.
  ASSERT_EQ(deep.size(), 50u);
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  EXPECT_EQ(ztr_check_creation("ADM", "R"), 1);
  create();
  ASSERT_EQ(ztr_define_model(db_, "ADM", "R"), 1);
  EXPECT_EQ(text(AdminModel.GlobalParameter, "DBPATH", 0, 51), "R");
  EXPECT_EQ(text(AdminModel.GlobalParameter, "SOURCEPATH", 0, 51), deep);
  db_close(db_);
  db_ = nullptr;
  // Beyond 50 characters: a repository in the current directory is refused, naming that
  // directory; one named by a short absolute path is taken, its directory the working directory.
  std::string deeper = deep + "/x";
  // Two characters more, 52 in all, is past the limit for a working directory.
  ASSERT_EQ(mkdir(deeper.c_str(), 0755), 0);
  ASSERT_EQ(chdir(deeper.c_str()), 0);
  std::string refused;
  EXPECT_EQ(ztr_check_creation("ADM", "R", &refused), 0);
  EXPECT_EQ(refused, deeper);
  std::string admin = dir_ + "/ADM";
  // The current directory is still too long here, yet the check passes, because only the admin
  // database's directory counts. refused still holds the last path and must come back empty.
  EXPECT_EQ(ztr_check_creation(admin.c_str(), (dir_ + "/R").c_str(), &refused), 1);
  EXPECT_EQ(refused, "");
  db_ = db_create(admin.c_str(), 20000);
  ASSERT_NE(db_, nullptr);
  ASSERT_EQ(ztr_define_model(db_, admin.c_str(), (dir_ + "/R").c_str()), 1);
  EXPECT_EQ(text(AdminModel.GlobalParameter, "DBPATH", 0, 51), "R");
  // SOURCEPATH is the directory of the admin database, not the one the process runs in.
  EXPECT_EQ(text(AdminModel.GlobalParameter, "SOURCEPATH", 0, 51), dir_);
  // A construct database elsewhere whose path does not fit is refused, naming that path.
  EXPECT_EQ(ztr_check_creation(admin.c_str(), "R", &refused), 0);
  // The bare name R lies in the current directory, away from the admin database, so its absolute
  // path of 54 characters would be needed.
  EXPECT_EQ(refused, deeper + "/R");
  EXPECT_EQ(ztr_define_model(db_, admin.c_str(), "R"), 0);
}

TEST_F(ZtrTest, Bind) {
  create();
  ASSERT_EQ(ztr_define_model(db_, "ADM", "REPO"), 1);
  // A copy to compare with after the handles are cleared. The database stays open, so binding must
  // return the very same pointers, and a struct of pointers alone can be compared as bytes.
  ZtrModel defined = AdminModel;
  AdminModel = {};
  EXPECT_EQ(ztr_bind_model(nullptr), 0);
  EXPECT_EQ(ztr_bind_model(db_), 1);
  EXPECT_EQ(memcmp(&defined, &AdminModel, sizeof defined), 0);
}

TEST_F(ZtrTest, BindStopsAtTheFirstIncompleteGroup) {
  // Corvane and reservedBy, then the entity types without SecurityLevel, then the pairs.
  create();
  ASSERT_NE(db_defentity(db_, "Corvane", 4, 1), nullptr);
  ASSERT_NE(db_defrel(db_, "reservedBy", "isReservedFor"), nullptr);
  for (const char *e : {"User", "UserParameter", "UserView", "SourceFile", "State", "Panel",
                        "Script", "GlobalParameter", "FileTypeZtr", "VELTLoader"})
    ASSERT_NE(db_defentity(db_, e, 4, 1), nullptr);
  // runs does exist in the database, so only skipping the pairs group can leave its handle
  // unchanged.
  ASSERT_NE(db_defrel(db_, "runs", "isRunBy"), nullptr);
  DB_TYPE marker = {};
  AdminModel = {};
  // An address the database would not hand out, which shows whether the handle was written.
  AdminModel.runs = &marker;
  EXPECT_EQ(ztr_bind_model(db_), 0);
  EXPECT_NE(AdminModel.Corvane, nullptr);
  // VELTLoader comes after SecurityLevel in its group, so the group was finished despite the miss.
  EXPECT_NE(AdminModel.VELTLoader, nullptr);
  EXPECT_EQ(AdminModel.SecurityLevel, nullptr);
  EXPECT_EQ(AdminModel.runs, &marker);  // the pairs were not looked up
  // marker is local to this test, so its address must not stay in the shared model.
  AdminModel = {};
}

TEST_F(ZtrTest, PasswordHash) {
  char a[ZTR_USER_HASH_SIZE], b[ZTR_USER_HASH_SIZE];
  ASSERT_EQ(ztr_password_hash("SECRET", a, sizeof a), 1);
  ASSERT_EQ(ztr_password_hash("SECRET", b, sizeof b), 1);
  EXPECT_STRNE(a, b);  // salted
  EXPECT_EQ(ztr_password_verify("SECRET", a), 1);
  EXPECT_EQ(ztr_password_verify("SECRET", b), 1);
  // A password that is only a prefix of the right one is refused.
  EXPECT_EQ(ztr_password_verify("SECRE", a), 0);
  EXPECT_EQ(ztr_password_verify("SECRET", ""), 0);
  EXPECT_EQ(ztr_password_verify("SECRET", "SECRET"), 0);  // a clear text is no hash
  std::string damaged = a;
  // Changes just the last character and keeps the length, so the comparison has to reach the final
  // byte.
  damaged.back() = damaged.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(ztr_password_verify("SECRET", damaged.c_str()), 0);
  EXPECT_EQ(ztr_password_verify(nullptr, a), 0);
  char small[8];
  // Eight bytes cannot hold the hash: nothing is cut to fit, and the buffer is left as an empty
  // text.
  EXPECT_EQ(ztr_password_hash("SECRET", small, sizeof small), 0);
  EXPECT_EQ(small[0], 0);
}

}  // namespace
