// Repository access: creating, opening and closing a repository, the look-ups by name, rename,
// data sizes, construct-key numbers, and the tevcrtdb program.
#include "repository/access.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "repository/repo_testutil.h"
#include "repository/velt.h"
#include "repository/ztr.h"
#include "runtime/kpmem.h"

namespace {

using Keys = std::vector<std::string>;

// Tests repository access against real database files, made mostly by relative name in the test's
// own directory. AccessTest keeps the open session in s_, which its teardown closes, so a test
// that closes the session itself must set s_ to null. The fixtures built on it add a construct
// database defined by hand, a State record with relationships to rename, and runs of the tevcrtdb
// program. The bound model handles are global, so they are counted to see what an open has bound
// and cleared between tests. Handles left open after a failure show up as a changed count from
// open_fds.
size_t bound_construct_handles() {
  size_t n = 0, bound = 0;
  const VeltModelStep *steps = velt_model_steps(&n);
  for (size_t i = 0; i < n; ++i)
    if (ConstructModel.*steps[i].handle) ++bound;
  return bound;
}

// Views AdminModel as a plain array of DB_TYPE pointers, which holds only while the struct has no
// other kind of member. A handle added to the model changes the 22 that the tests expect.
size_t bound_admin_handles() {
  DB_TYPE *const *h = reinterpret_cast<DB_TYPE *const *>(&AdminModel);
  size_t bound = 0;
  for (size_t i = 0; i < sizeof AdminModel / sizeof(DB_TYPE *); ++i)
    if (h[i]) ++bound;
  return bound;
}

// Copies the names and then frees the list, so the list must not be used afterwards. A null list
// and an empty one both give no names; tests that care about null compare the pointer itself.
std::vector<std::string> names_of(const char **list) {
  std::vector<std::string> names;
  if (!list) return names;
  for (const char **p = list; *p; ++p) names.emplace_back(*p);
  kp_freemem(list);
  return names;
}

class AccessTest : public RepoDirTest {
 protected:
  // The session is closed while the test directory still exists. The rename hook and both models
  // are global, so they are reset here, or a test that stopped early would pass its state on to
  // the next.
  void TearDown() override {
    if (s_) access_close(s_);
    access_testfail(0);
    ConstructModel = {};
    AdminModel = {};
    RepoDirTest::TearDown();
  }
  // Leaves both databases closed, ready to be opened in the way a test needs. A failed ASSERT ends
  // only this helper, not the test that called it.
  void create_repository() {
    s_ = access_create("ADM", "CON", 1000);
    ASSERT_NE(s_, nullptr);
    access_close(s_);
    s_ = nullptr;
  }
  // Changes the DBPATH parameter of a closed repository (null deletes it).
  void set_dbpath(const char *value) {
    RepoSession *a = access_open_admin("ADM");
    ASSERT_NE(a, nullptr);
    if (value) {
      // The record takes 51 bytes; copying at most 50 keeps a NUL at the end whatever the length
      // of value.
      char data[51] = {};
      strncpy(data, value, 50);
      uint32_t k = db_find(a->admin, AdminModel.GlobalParameter, "DBPATH", nullptr, 0);
      ASSERT_NE(k, 0u);
      ASSERT_NE(db_modify(a->admin, k, data), 0u);
    } else {
      // Once the record is deleted, a later call with a value fails, because that branch modifies
      // an existing record and does not store a new one.
      ASSERT_EQ(db_delete(a->admin, AdminModel.GlobalParameter, "DBPATH"), 1);
    }
    access_close(a);
  }
  RepoSession *s_ = nullptr;
};

TEST_F(AccessTest, RepositoryName) {
  EXPECT_STREQ(access_repository_name(), "ZTR");
  setenv("ZTR", "", 1);
  // An empty ZTR counts as set, so the empty name is returned as it stands, and opening a
  // repository by it fails.
  EXPECT_STREQ(access_repository_name(), "");
  EXPECT_EQ(access_open(access_repository_name()), nullptr);
  setenv("ZTR", "MYREPO", 1);
  EXPECT_STREQ(access_repository_name(), "MYREPO");
}

TEST_F(AccessTest, CreateAndOpen) {
  EXPECT_EQ(access_create(nullptr, "CON", 10), nullptr);
  EXPECT_EQ(access_create("ADM", nullptr, 10), nullptr);
  EXPECT_EQ(access_create("ADM", "CON", 0), nullptr);
  s_ = access_create("ADM", "CON", 1000);
  ASSERT_NE(s_, nullptr);
  EXPECT_NE(s_->admin, nullptr);
  EXPECT_NE(s_->construct, nullptr);
  EXPECT_EQ(s_->user_name, nullptr);
  EXPECT_EQ(s_->user_key, 0u);
  EXPECT_EQ(access_close(s_), 1);
  s_ = nullptr;
  EXPECT_EQ(access_close(nullptr), 0);
  // Creating has already bound both models. Clearing them shows that the counts below come from
  // access_open.
  ConstructModel = {};
  AdminModel = {};

  EXPECT_EQ(access_open(nullptr), nullptr);
  s_ = access_open("ADM");
  ASSERT_NE(s_, nullptr);
  EXPECT_EQ(bound_construct_handles(), 168u);
  EXPECT_EQ(bound_admin_handles(), 22u);
  // One byte more than the 51 read, so the text is terminated even if the record fills its data.
  char dbpath[52] = {};
  ASSERT_NE(db_find(s_->admin, AdminModel.GlobalParameter, "DBPATH", dbpath, 51), 0u);
  EXPECT_EQ(std::string(dbpath), "CON");
  // This record is put there when the construct model is defined, so finding it shows that the
  // right database was opened and bound.
  EXPECT_NE(db_find(s_->construct, ConstructModel.SystemInfo, "UNKNOWN", nullptr, 0), 0u);
  EXPECT_EQ(access_rebind(s_, 0), 0);
  EXPECT_EQ(access_rebind(nullptr, 1), 0);
  // Emptied again so that the full count after the call can only come from access_rebind.
  ConstructModel = {};
  EXPECT_EQ(access_rebind(s_, 1), 1);
  EXPECT_EQ(bound_construct_handles(), 168u);

  RepoSession *a = access_open_admin("ADM2");
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(access_open_admin(nullptr), nullptr);
}

TEST_F(AccessTest, OpenAdminOnly) {
  create_repository();
  s_ = access_open_admin("ADM");
  ASSERT_NE(s_, nullptr);
  EXPECT_EQ(s_->construct, nullptr);
  EXPECT_EQ(bound_admin_handles(), 22u);
  // Without a construct database there is nothing to bind again, so even a nonzero marker is
  // refused.
  EXPECT_EQ(access_rebind(s_, 1), 0);
}

TEST_F(AccessTest, OpenFailuresLeaveNothingOpen) {
  create_repository();
  // Taken while the repository is closed, so each failed open must bring the count back to exactly
  // this number.
  int fds = open_fds();
  // The case without a record must stay last: set_dbpath deletes DBPATH for it and cannot put it
  // back.
  struct Case {
    const char *what;
    const char *dbpath;  // null: no DBPATH record
  } cases[] = {
      {"DBPATH names a missing database", "/nonexistent/CON"},
      {"DBPATH is empty", ""},
      {"DBPATH missing", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    set_dbpath(c.dbpath);
    EXPECT_EQ(access_open("ADM"), nullptr);
    EXPECT_EQ(open_fds(), fds);
  }
  EXPECT_EQ(access_open("MISSING"), nullptr);
  EXPECT_EQ(open_fds(), fds);
}

TEST_F(AccessTest, RelativeDbpathIsTakenBesideTheAdminDatabase) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  s_ = access_create("sub/ADM", "sub/CON", 1000);
  ASSERT_NE(s_, nullptr);
  access_close(s_);
  s_ = nullptr;
  // Opened from another directory, by a relative and by an absolute name.
  ASSERT_EQ(mkdir("other", 0755), 0);
  // From here "CON" names nothing in the working directory, so an open that took DBPATH relative
  // to it would fail.
  ASSERT_EQ(chdir("other"), 0);
  for (std::string name : {std::string("../sub/ADM"), dir_ + "/sub/ADM"}) {
    SCOPED_TRACE(name);
    s_ = access_open(name.c_str());
    ASSERT_NE(s_, nullptr);
    char dbpath[52] = {};
    ASSERT_NE(db_find(s_->admin, AdminModel.GlobalParameter, "DBPATH", dbpath, 51), 0u);
    // Only "CON" is stored, although the database was created as "sub/CON"; the directory comes
    // from the admin name at each open.
    EXPECT_STREQ(dbpath, "CON");
    EXPECT_NE(db_find(s_->construct, ConstructModel.SystemInfo, "UNKNOWN", nullptr, 0), 0u);
    access_close(s_);
    s_ = nullptr;
  }
  EXPECT_EQ(access_construct_path("ADM", "CON"), "CON");
  EXPECT_EQ(access_construct_path("/r/ADM", "/abs/CON"), "/abs/CON");
  EXPECT_EQ(access_construct_path("/r/ADM", "CON"), "/r/CON");
}

TEST_F(AccessTest, CreateTakesPagesizeForBothDatabasesAndKeepsTheFailingState) {
  setenv("PAGESIZE", "1024", 1);
  s_ = access_create("ADM", "CON", 1000);
  // Removed right after the create, so the 1024 seen on reopening comes from the database file and
  // not from the environment.
  unsetenv("PAGESIZE");
  ASSERT_NE(s_, nullptr) << "database state " << db_state;
  EXPECT_EQ(s_->admin->files->page_size, 1024);
  EXPECT_EQ(s_->construct->files->page_size, 1024);
  EXPECT_EQ(bound_admin_handles(), 22u);
  EXPECT_EQ(bound_construct_handles(), 168u);
  access_close(s_);
  s_ = access_open("ADM");
  ASSERT_NE(s_, nullptr);
  EXPECT_EQ(s_->construct->files->page_size, 1024);
  access_close(s_);
  s_ = nullptr;

  struct Case {
    const char *what, *pagesize, *construct;
    uint16_t state;
  } cases[] = {
      {"page size below 400", "300", "CON2", 17},
      {"construct database in a missing directory", nullptr, "nodir/CON2", 6},
      {"construct name with an extension", nullptr, "CON2.x", 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.pagesize) setenv("PAGESIZE", c.pagesize, 1);
    // The last two cases fail only at the construct database, when the admin file already exists.
    // It is removed so that each case starts without one and fails for its own reason.
    std::filesystem::remove("ADM2.mdb");
    EXPECT_EQ(access_create("ADM2", c.construct, 1000), nullptr);
    unsetenv("PAGESIZE");
    // The admin database is closed after the failing step, so this also checks that the close does
    // not replace the code.
    EXPECT_EQ(db_state, c.state);
  }
  ASSERT_EQ(db_setparam(2, 4096), 1);  // the library keeps the page size for later creates
}

TEST_F(AccessTest, OpenAdminDatabaseWithoutTheModel) {
  DB_HANDLE *db = db_create("BARE", 100);
  ASSERT_NE(db, nullptr);
  // The type that holds DBPATH is defined but the rest of the model is not, so the open has to
  // fail without leaving the handle open.
  ASSERT_NE(db_defentity(db, "GlobalParameter", 4, 1), nullptr);
  db_close(db);
  int fds = open_fds();
  EXPECT_EQ(access_open("BARE"), nullptr);
  EXPECT_EQ(open_fds(), fds);
  s_ = access_open_admin("BARE");  // returned whatever the binding gave
  ASSERT_NE(s_, nullptr);
  EXPECT_EQ(AdminModel.Corvane, nullptr);
}

// An admin database seeded for CON, and CON defined by hand without some model names.
class AccessBindTest : public AccessTest {
 protected:
  // Builds the pair as access_create does, but defines the construct types one at a time and
  // leaves out the names in skip. Both databases are closed at the end, so the test's own open
  // does the binding.
  void make(const std::set<std::string> &skip) {
    DB_HANDLE *admin = db_create("ADM", 20000);
    ASSERT_NE(admin, nullptr);
    ASSERT_EQ(ztr_define_model(admin, "ADM", "CON"), 1);
    db_close(admin);
    DB_HANDLE *con = db_create("CON", 100);
    ASSERT_NE(con, nullptr);
    size_t n = 0;
    const VeltModelStep *steps = velt_model_steps(&n);
    for (size_t i = 0; i < n; ++i) {
      if (skip.count(steps[i].name)) continue;
      // A step with an inverse name defines a relationship; one without defines an entity type
      // with its slots and index setting.
      if (steps[i].inverse)
        ASSERT_NE(db_defrel(con, steps[i].name, steps[i].inverse), nullptr);
      else
        ASSERT_NE(db_defentity(con, steps[i].name, steps[i].slots, steps[i].indexed), nullptr);
    }
    db_close(con);
  }
};

TEST_F(AccessBindTest, WithoutTheOptionalTypes) {
  make({"Text", "replace", "replaceBy"});
  s_ = access_open("ADM");
  ASSERT_NE(s_, nullptr);
  EXPECT_EQ(ConstructModel.Text, nullptr);
  // The full 168 handles less the three names left out; the open succeeds all the same.
  EXPECT_EQ(bound_construct_handles(), 165u);
}

TEST_F(AccessBindTest, WithoutARequiredType) {
  // One missing relationship that the model requires is enough to refuse the open, and both
  // databases must then be closed.
  make({"hasViews"});
  int fds = open_fds();
  EXPECT_EQ(access_open("ADM"), nullptr);
  EXPECT_EQ(open_fds(), fds);
}

TEST_F(AccessTest, CreateRefusesLongPathsBeforeMakingFiles) {
  // Sixty characters do not fit the path field, which takes 50. The check comes before the first
  // create, so not even the admin file appears.
  std::string name(60, 'N');
  EXPECT_EQ(access_create("ADM", name.c_str(), 10), nullptr);
  EXPECT_FALSE(std::filesystem::exists("ADM.mdb"));
  // Without its creation settings the model cannot be seeded, and this too is found before any
  // file is made.
  ztr_clear_admin();
  EXPECT_EQ(access_create("ADM", "CON", 10), nullptr);  // no creation settings
  EXPECT_FALSE(std::filesystem::exists("ADM.mdb"));
}

TEST_F(AccessTest, CreateFailureLeavesNothingOpen) {
  int fds = open_fds();
  // The record database refuses a name with a '.': the seeded admin database is closed again.
  EXPECT_EQ(access_create("ADM", "CON.X", 10), nullptr);
  EXPECT_EQ(open_fds(), fds);
  // Here the admin database itself is refused, so the failure comes at the first create, with no
  // handle to close yet.
  EXPECT_EQ(access_create("ADM.X", "CON", 10), nullptr);
  EXPECT_EQ(open_fds(), fds);
}

TEST_F(AccessTest, CloseFreesTheLoginState) {
  create_repository();
  s_ = access_open("ADM");
  ASSERT_NE(s_, nullptr);
  // Filled in by hand as a login would leave them. The blocks come from kp_getmem because
  // access_close gives them back with kp_freemem.
  s_->user_name = static_cast<char *>(kp_getmem(8));
  // The block must be at least as large as UserRecordData, because access_close overwrites that
  // many bytes before freeing it.
  s_->user_record = static_cast<UserRecordData *>(kp_getmem(144));
  s_->parameters = kp_tinit();
  s_->scripts = kp_tinit();
  ASSERT_NE(kp_tstore(s_->parameters, "NAME", "value", 6, 0), nullptr);
  int fds = open_fds();
  EXPECT_EQ(access_close(s_), 1);
  s_ = nullptr;
  // Shows that the database files were closed; the release of the memory is not measured here.
  EXPECT_LT(open_fds(), fds);
}

TEST_F(AccessTest, TypeNames) {
  EXPECT_EQ(access_entity_type_names(nullptr), nullptr);
  EXPECT_EQ(access_relationship_type_names(nullptr), nullptr);
  DB_HANDLE *db = db_create("T", 100);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(names_of(access_entity_type_names(db)), Keys{});
  EXPECT_EQ(names_of(access_relationship_type_names(db)), Keys{});
  ASSERT_NE(db_defentity(db, "Program", 2, 1), nullptr);
  // Names that begin with SYS are counted but not listed, so this type must be absent from the
  // result below, as must the inverse name SYScalled.
  ASSERT_NE(db_defentity(db, "SYSThing", 2, 1), nullptr);
  ASSERT_NE(db_defentity(db, "Paragraph", 2, 0), nullptr);
  ASSERT_NE(db_defrel(db, "calls", "SYScalled"), nullptr);
  // The names come in the order of the type tree, not in the order of definition: Paragraph before
  // Program.
  EXPECT_EQ(names_of(access_entity_type_names(db)), (Keys{"Paragraph", "Program"}));
  EXPECT_EQ(names_of(access_relationship_type_names(db)), Keys{"calls"});
  db_close(db);
}

TEST_F(AccessTest, LookUpsByName) {
  create_repository();
  s_ = access_open_admin("ADM");
  ASSERT_NE(s_, nullptr);
  DB_HANDLE *db = s_->admin;
  EXPECT_EQ(access_records_of_type(nullptr, "State"), nullptr);
  EXPECT_EQ(access_records_of_type(db, nullptr), nullptr);
  EXPECT_EQ(keys_of(db, access_records_of_type(db, "Corvane")),
            (Keys{"FirstState", "FixedService", "ZTR"}));
  EXPECT_EQ(keys_of(db, access_related_records(db, "Script", "CheckIn", "isExecutableFor")),
            Keys{"DEVELOPMENT"});
  EXPECT_EQ(keys_of(db, access_related_records(db, "SecurityLevel", "SUPERUSER",
                                               "isAuthorizedTo")),
            Keys{"ADMIN"});
  // Each argument is wrong in turn: an unknown type, an unknown relationship, a null key and a key
  // without a record all give null.
  EXPECT_EQ(access_related_records(db, "Nope", "CheckIn", "isExecutableFor"), nullptr);
  EXPECT_EQ(access_related_records(db, "Script", "CheckIn", "nope"), nullptr);
  EXPECT_EQ(access_related_records(db, "Script", nullptr, "isExecutableFor"), nullptr);
  EXPECT_EQ(access_related_records(db, "Script", "Nope", "isExecutableFor"), nullptr);

  uint32_t k = access_find(db, "Script", "Missing Components Report");
  EXPECT_NE(k, 0u);
  EXPECT_EQ(access_find(db, "Nope", "CheckIn"), 0u);
  EXPECT_EQ(access_find(db, "Script", "Nope"), 0u);

  // The sizes include the NUL: 4 cuts "Script" to "Scr", 8 cuts the key to the seven letters of
  // "Missing", and 1 leaves an empty text.
  struct Case {
    size_t type_size, key_size;
    const char *type, *key;
  } cases[] = {
      {32, 64, "Script", "Missing Components Report"},
      {4, 8, "Scr", "Missing"},
      {1, 1, "", ""},
  };
  for (const Case &c : cases) {
    char type[64], key[64];
    // Filled with letters so that a missing NUL shows up as a longer text.
    memset(type, 'x', sizeof type);
    memset(key, 'x', sizeof key);
    ASSERT_EQ(access_read(db, k, type, c.type_size, key, c.key_size), 1);
    EXPECT_STREQ(type, c.type);
    EXPECT_STREQ(key, c.key);
  }
  // Both outputs may be left out; the result then only tells whether the record can be read.
  EXPECT_EQ(access_read(db, k, nullptr, 0, nullptr, 0), 1);
  EXPECT_EQ(access_read(db, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(access_read(nullptr, k, nullptr, 0, nullptr, 0), 0);
}

TEST_F(AccessTest, DataSizes) {
  struct Case {
    const char *type;
    int kind;
    int known;
    int16_t size;
  } cases[] = {
      {"SecurityLevel", 0, 1, 51},   {"State", 0, 1, 0},
      {"User", 0, 1, int16_t(ZTR_USER_BYTES)},
      {"UserParameter", 0, 1, 51},   {"SourceFile", 0, 1, 54},
      {"Panel", 0, 1, 0},            {"Script", 0, 1, 16},
      {"GlobalParameter", 0, 1, 51}, {"FileTypeZtr", 0, 1, 51},
      {"VELTLoader", 0, 1, 64},      {"Corvane", 0, 0, 0},
      {"UserView", 0, 0, 0},         {"user", 0, 0, 0},
      {"Script", 1, 0, 0},           {"Script", 2, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    DB_TYPE t = {};
    // The size look-up uses nothing of the descriptor but its name, so a bare one will do. The
    // match is exact: "user" is unknown although "User" is known.
    strcpy(t.name, c.type);
    // Starts at a value that no case expects, so a refusal that left size untouched would be
    // noticed.
    int16_t size = 99;
    EXPECT_EQ(access_data_size(c.kind, &t, &size), c.known);
    EXPECT_EQ(size, c.size);
  }
  int16_t size = 99;
  EXPECT_EQ(access_data_size(0, nullptr, &size), 0);
  EXPECT_EQ(size, 0);
}

TEST_F(AccessTest, ParseNumbers) {
  struct Case {
    const char *text;
    int result;
    int32_t a, b, c, d;  // -7: left as it was
  } cases[] = {
      {"10 20 1 30 40", 1, 10, 20, 30, 40},
      {"10 20 1 40", 1, 10, 20, 0, 40},
      {"  10   20  1   40  ", 1, 10, 20, 0, 40},
      {"10 20 1", 0, 10, 20, -7, -7},
      {"10 x 1 40", 1, 10, 0, 0, 40},
      {"1 2 3 4 5 6", 0, -7, -7, -7, -7},
      {"", 0, 0, 0, -7, -7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The -7 tells a result that was never written from one set to 0. Three words set only a and
    // b, six words set nothing, and an empty text sets a and b to 0.
    int32_t a = -7, b = -7, cc = -7, d = -7;
    EXPECT_EQ(access_parse_numbers(c.text, &a, &b, &cc, &d), c.result);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(cc, c.c);
    EXPECT_EQ(d, c.d);
  }
  EXPECT_EQ(access_parse_numbers("1 2 3 4", nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(access_parse_numbers(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // One character over the limit. It holds only blanks, so nothing but its length and its lack of
  // words can refuse it.
  std::string longer(ACCESS_NUMBERS_MAX + 1, ' ');
  EXPECT_EQ(access_parse_numbers(longer.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
}

// A state with relationships in both directions, one of them through ENT_SYS.
class RenameTest : public AccessTest {
 protected:
  // Adds the ENT_SYS relationship and links the state DEVELOPMENT to the ZTR record through it, so
  // that each test has one relationship which a rename must leave behind.
  void SetUp() override {
    AccessTest::SetUp();
    create_repository();
    s_ = access_open_admin("ADM");
    ASSERT_NE(s_, nullptr);
    db_ = s_->admin;
    sys_ = db_defrel(db_, "ENT_SYS", "SYS_ENT");
    ASSERT_NE(sys_, nullptr);
    uint32_t state = db_find(db_, AdminModel.State, "DEVELOPMENT", nullptr, 0);
    uint32_t system = db_find(db_, AdminModel.Corvane, "ZTR", nullptr, 0);
    ASSERT_NE(db_relate(db_, sys_, state, system), 0);
  }
  // Everything the state relates to, as "relationship>key", sorted.
  std::set<std::string> relations(const char *key) {
    // A set drops repeats, so a relationship stored twice looks the same as one stored once.
    std::set<std::string> out;
    uint32_t k = db_find(db_, AdminModel.State, key, nullptr, 0);
    // A missing state gives an empty set, just like a state without relationships; tests that need
    // the difference look the key up themselves.
    if (!k) return out;
    DB_TYPE **types = nullptr;
    uint32_t *list = db_findall(db_, k, &types);
    for (size_t i = 0; list && list[i]; ++i) {
      char other[256] = {};
      db_read(db_, list[i], other, nullptr, 0);
      out.insert(std::string(types[i]->name) + ">" + other);
    }
    db_freeresult(list);
    db_freeresult(types);
    return out;
  }
  // Reads the live record, so it has to be called before the rename that deletes DEVELOPMENT.
  std::set<std::string> expected_moved() {
    std::set<std::string> out = relations("DEVELOPMENT");
    out.erase("ENT_SYS>ZTR");
    return out;
  }
  DB_HANDLE *db_ = nullptr;
  DB_TYPE *sys_ = nullptr;
};

TEST_F(RenameTest, MovesRelationshipsExceptEntSys) {
  std::set<std::string> before = relations("DEVELOPMENT");
  ASSERT_EQ(before.size(), 12u);  // 9 canExecute, reservedBy, isEnabledFor, ENT_SYS
  // The 12 relationships less ENT_SYS, so 11 are expected on the renamed state.
  std::set<std::string> moved = expected_moved();
  EXPECT_EQ(access_rename(db_, 0, AdminModel.State, "DEVELOPMENT", "BUILD"), 1);
  EXPECT_EQ(db_find(db_, AdminModel.State, "DEVELOPMENT", nullptr, 0), 0u);
  EXPECT_EQ(relations("BUILD"), moved);
  // The other sides see the renamed record, in the inverse direction.
  EXPECT_EQ(keys_of(db_, access_related_records(db_, "Script", "CheckIn", "isExecutableFor")),
            Keys{"BUILD"});
  // The link to ZTR was not carried over and went with the old record, so nothing is left on the
  // other side.
  EXPECT_EQ(keys_of(db_, access_related_records(db_, "Corvane", "ZTR", "SYS_ENT")), Keys{});
  EXPECT_EQ(keys_of(db_, access_records_of_type(db_, "State")), Keys{"BUILD"});
}

TEST_F(RenameTest, KeepsTheData) {
  ASSERT_EQ(access_rename(db_, 0, AdminModel.SecurityLevel, "SUPERUSER", "ROOT"), 1);
  char text[52] = {};
  ASSERT_NE(db_find(db_, AdminModel.SecurityLevel, "ROOT", text, 51), 0u);
  EXPECT_STREQ(text, "Administrator security level");
  // A user keeps the hash stored after the specified fields.
  uint8_t before[ZTR_USER_BYTES] = {}, after[ZTR_USER_BYTES] = {};
  ASSERT_NE(db_find(db_, AdminModel.User, "ADMIN", before, ZTR_USER_BYTES), 0u);
  // The security level was renamed just before, so the last check of this test shows a
  // relationship that has come through a rename at either end.
  ASSERT_EQ(access_rename(db_, 0, AdminModel.User, "ADMIN", "CHIEF"), 1);
  ASSERT_NE(db_find(db_, AdminModel.User, "CHIEF", after, ZTR_USER_BYTES), 0u);
  EXPECT_EQ(memcmp(before, after, ZTR_USER_BYTES), 0);
  // Equal bytes alone could both be zero; verifying the password shows that a real hash was read
  // and moved.
  EXPECT_EQ(ztr_password_verify("SECRET", reinterpret_cast<char *>(after) + ZTR_USER_HASH), 1);
  EXPECT_EQ(keys_of(db_, access_related_records(db_, "SecurityLevel", "ROOT", "isAuthorizedTo")),
            Keys{"CHIEF"});
}

TEST_F(RenameTest, Refusals) {
  std::set<std::string> before = relations("DEVELOPMENT");
  // Occupies the key TEST, so that the first rename below meets a new key already in use.
  ASSERT_NE(db_store(db_, AdminModel.State, "TEST", nullptr, 0), 0u);
  EXPECT_EQ(access_rename(db_, 0, AdminModel.State, "DEVELOPMENT", "TEST"), 0);
  // Kind 1 has no known data sizes, and neither has the type Corvane in the next call, so both are
  // refused before anything is stored.
  EXPECT_EQ(access_rename(db_, 1, AdminModel.State, "DEVELOPMENT", "OTHER"), 0);
  EXPECT_EQ(access_rename(db_, 0, AdminModel.Corvane, "ZTR", "OTHER"), 0);
  EXPECT_EQ(access_rename(db_, 0, AdminModel.State, "NOPE", "OTHER"), 0);
  EXPECT_EQ(access_rename(nullptr, 0, AdminModel.State, "DEVELOPMENT", "OTHER"), 0);
  EXPECT_EQ(access_rename(db_, 0, nullptr, "DEVELOPMENT", "OTHER"), 0);
  EXPECT_EQ(access_rename(db_, 0, AdminModel.State, nullptr, "OTHER"), 0);
  EXPECT_EQ(access_rename(db_, 0, AdminModel.State, "DEVELOPMENT", nullptr), 0);
  EXPECT_EQ(relations("DEVELOPMENT"), before);
  EXPECT_EQ(db_find(db_, AdminModel.State, "OTHER", nullptr, 0), 0u);
}

TEST_F(RenameTest, SurvivesAFailureAtEveryStep) {
  std::set<std::string> before = relations("DEVELOPMENT");
  std::set<std::string> moved = expected_moved();
  // Changes: the store, one relate per moved relationship, the delete of the old record.
  const int changes = 1 + static_cast<int>(moved.size()) + 1;
  for (int step = 1; step <= changes; ++step) {
    SCOPED_TRACE(step);
    access_testfail(step);
    // Each round starts from what the failed round before left behind, so an incomplete undo would
    // also upset the rounds that follow.
    EXPECT_EQ(access_rename(db_, 0, AdminModel.State, "DEVELOPMENT", "BUILD"), 0);
    EXPECT_EQ(relations("DEVELOPMENT"), before);
    EXPECT_EQ(db_find(db_, AdminModel.State, "BUILD", nullptr, 0), 0u);
    EXPECT_EQ(keys_of(db_, access_related_records(db_, "Script", "CheckIn", "isExecutableFor")),
              Keys{"DEVELOPMENT"});
    EXPECT_EQ(keys_of(db_, access_records_of_type(db_, "State")), Keys{"DEVELOPMENT"});
  }
  // Step 14 is never reached, so the hook is on but the rename goes through, which confirms that
  // the count of changes is right.
  access_testfail(changes + 1);
  EXPECT_EQ(access_rename(db_, 0, AdminModel.State, "DEVELOPMENT", "BUILD"), 1);
  EXPECT_EQ(relations("BUILD"), moved);
}

TEST_F(RenameTest, SurvivesAFailureInTransactionMode) {
  access_close(s_);
  // The setting is changed only around the open, so the session has to be closed and opened again
  // to run in the other mode.
  db_testdirect(0);
  s_ = access_open_admin("ADM");
  db_testdirect(1);
  ASSERT_NE(s_, nullptr);
  // The old handle is closed, so db_ must follow the new session. sys_ still belongs to the old
  // one and must not be used from here on.
  db_ = s_->admin;
  std::set<std::string> before = relations("DEVELOPMENT");
  std::set<std::string> moved = expected_moved();
  // Stands for the three kinds of change: 1 is the store, 5 the fourth relate and 13 the delete.
  for (int step : {1, 5, 2 + static_cast<int>(moved.size())}) {
    SCOPED_TRACE(step);
    access_testfail(step);
    EXPECT_EQ(access_rename(db_, 0, AdminModel.State, "DEVELOPMENT", "BUILD"), 0);
    EXPECT_EQ(relations("DEVELOPMENT"), before);
    EXPECT_EQ(db_find(db_, AdminModel.State, "BUILD", nullptr, 0), 0u);
  }
  access_testfail(0);
  EXPECT_EQ(access_rename(db_, 0, AdminModel.State, "DEVELOPMENT", "BUILD"), 1);
  EXPECT_EQ(relations("BUILD"), moved);
}

TEST_F(RenameTest, RelationshipWithItself) {
  uint32_t state = db_find(db_, AdminModel.State, "DEVELOPMENT", nullptr, 0);
  // The record's list now holds this relationship twice, once in each direction, both naming the
  // record itself.
  ASSERT_NE(db_relate(db_, AdminModel.transformsTo, state, state), 0);
  ASSERT_EQ(access_rename(db_, 0, AdminModel.State, "DEVELOPMENT", "BUILD"), 1);
  // One key in each direction: a second relate would list BUILD twice, and a link still aimed at
  // the old record would not give BUILD.
  EXPECT_EQ(keys_of(db_, access_related_records(db_, "State", "BUILD", "transformsTo")),
            Keys{"BUILD"});
  EXPECT_EQ(keys_of(db_, access_related_records(db_, "State", "BUILD", "isTransformedToBy")),
            Keys{"BUILD"});
}

// The tevcrtdb program, run from the build's bin/ directory in a temporary directory.
class CrtdbTest : public AccessTest {
 protected:
  // Runs tevcrtdb with the arguments and the password variable (null: unset) and stdin text;
  // returns the exit status, with stdout and stderr together in *output.
  int run(const std::string &args, const char *password, const char *input,
          std::string *output) {
    std::string cmd = std::string(TEV_BIN_DIR) + "/tevcrtdb " + args + " >out.txt 2>&1";
    if (password)
      setenv("TEVCRTDB_PASSWORD", password, 1);
    else
      unsetenv("TEVCRTDB_PASSWORD");
    // Written even when there is no input, so the program meets an empty file and does not wait
    // for a terminal.
    write_file("in.txt", input ? input : "");
    cmd += " <in.txt";
    int status = system(cmd.c_str());
    // Cleared from the test's own environment, so that a later run does not inherit the password.
    unsetenv("TEVCRTDB_PASSWORD");
    FILE *f = fopen("out.txt", "rb");
    output->clear();
    if (f) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) output->append(buf, n);
      fclose(f);
    }
    // A program ended by a signal gives -1, which none of the expected statuses equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(CrtdbTest, CreatesARepository) {
  ztr_clear_admin();
  std::string out;
  ASSERT_EQ(run("-USER boss", "Pass1234", nullptr, &out), 0) << out;
  // The password is kept in capitals, so neither the form given nor the stored form may appear in
  // the output.
  EXPECT_EQ(out.find("Pass1234"), std::string::npos);
  EXPECT_EQ(out.find("PASS1234"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists("ZTR.mdb"));
  EXPECT_TRUE(std::filesystem::exists("ZTRDB.mdb"));

  s_ = access_open(access_repository_name());
  ASSERT_NE(s_, nullptr);
  EXPECT_EQ(bound_construct_handles(), 168u);
  EXPECT_EQ(bound_admin_handles(), 22u);
  char dbpath[52] = {};
  ASSERT_NE(db_find(s_->admin, AdminModel.GlobalParameter, "DBPATH", dbpath, 51), 0u);
  EXPECT_EQ(std::string(dbpath), "ZTRDB");

  DB_HANDLE *a = s_->admin;
  // The user was given as "boss"; the record's key is in capitals.
  EXPECT_EQ(keys_of(a, access_records_of_type(a, "User")), Keys{"BOSS"});
  uint8_t user[ZTR_USER_BYTES] = {};
  ASSERT_NE(db_find(a, AdminModel.User, "BOSS", user, ZTR_USER_BYTES), 0u);
  EXPECT_EQ(ztr_password_verify("PASS1234", reinterpret_cast<char *>(user) + ZTR_USER_HASH), 1);
  EXPECT_EQ(keys_of(a, access_records_of_type(a, "State")), Keys{"DEVELOPMENT"});
  EXPECT_EQ(keys_of(a, access_records_of_type(a, "Script")).size(), 9u);
  EXPECT_EQ(keys_of(a, access_records_of_type(a, "VELTLoader")).size(), 10u);
  Keys panels = keys_of(a, access_records_of_type(a, "Panel"));
  EXPECT_FALSE(panels.empty());
  EXPECT_NE(std::find(panels.begin(), panels.end(), "Users"), panels.end());

  // The keys of the TORBA.DAT beside the program, and nothing of its comments.
  DB_HANDLE *c = s_->construct;
  for (const char *k : {"RETURN-CODE", "SQLCODE", "WHEN-COMPILED"})
    EXPECT_NE(db_find(c, ConstructModel.SystemVariable, k, nullptr, 0), 0u) << k;
  Keys utilities = keys_of(c, access_records_of_type(c, "OSUtility"));
  EXPECT_NE(std::find(utilities.begin(), utilities.end(), "IEFBR14"), utilities.end());
  // "do" and the "!" below stand in the data file's comments only, so finding either would mean
  // that comment text was loaded as keys.
  EXPECT_EQ(std::find(utilities.begin(), utilities.end(), "do"), utilities.end());
  EXPECT_EQ(db_find(c, ConstructModel.SystemVariable, "!", nullptr, 0), 0u);
}

TEST_F(CrtdbTest, NamesAndPasswordFromStandardInput) {
  std::string out;
  // The password variable is unset, so the program takes the line from standard input. The option
  // names are in lower case here and are accepted as well.
  ASSERT_EQ(run("-repos MAIN -db PARTS -records 500 -user boss", nullptr, "word\n", &out), 0)
      << out;
  EXPECT_EQ(out.find("word"), std::string::npos);
  s_ = access_open("MAIN");
  ASSERT_NE(s_, nullptr);
  char dbpath[52] = {};
  ASSERT_NE(db_find(s_->admin, AdminModel.GlobalParameter, "DBPATH", dbpath, 51), 0u);
  EXPECT_EQ(std::string(dbpath), "PARTS");
}

TEST_F(CrtdbTest, NeverReplacesAnExistingDatabase) {
  std::string out;
  ASSERT_EQ(run("-USER boss", "pw", nullptr, &out), 0) << out;
  auto size_and_bytes = [](const char *file) {
    std::string bytes;
    FILE *f = fopen(file, "rb");
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, f)) bytes.append(buf, n);
    fclose(f);
    return bytes;
  };
  // Whole contents, not just sizes, are kept so that even a change in place would be seen after
  // the refused runs.
  std::string admin = size_and_bytes("ZTR.mdb"), construct = size_and_bytes("ZTRDB.mdb");
  struct Case {
    std::string args, named;
  } cases[] = {
      {"-USER boss", "ZTR.mdb exists"},
      {"-USER boss -REPOS NEW -DB ZTRDB", "ZTRDB.mdb exists"},
      {"-USER boss -REPOS ZTRDB", "ZTRDB.mdb exists"},
      {"-USER boss -REPOS SAME -DB " + dir_ + "/SAME", "SAME.mdb exists"},
      {"-USER boss -REPOS ONE -DB ./ONE", "cannot be the same file ONE.mdb"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    // Made only for its own case. One byte is enough, since the program must stop because the file
    // exists, whatever it holds.
    if (c.named == "SAME.mdb exists") write_file("SAME.mdb", "x");
    EXPECT_EQ(run(c.args, "pw", nullptr, &out), 1) << out;
    EXPECT_NE(out.find(c.named), std::string::npos) << out;
    // The second case has a free admin name and a taken construct name, so this shows that both
    // names are checked before either file is made.
    EXPECT_FALSE(std::filesystem::exists("NEW.mdb"));
    EXPECT_FALSE(std::filesystem::exists("ONE.mdb"));
  }
  EXPECT_EQ(size_and_bytes("ZTR.mdb"), admin);
  EXPECT_EQ(size_and_bytes("ZTRDB.mdb"), construct);
}

TEST_F(CrtdbTest, AFailedCreateLeavesNoFilesAndSaysWhy) {
  struct Case {
    const char *what;
    std::string args;
    const char *pagesize;
    const char *said;
  } cases[] = {
      {"construct directory missing", "-USER boss -DB nodir/CDB", nullptr,
       "a database file cannot be created (database state 6)"},
      {"page size below 400", "-USER boss", "300", "PAGESIZE is below 400, or LINKTUNE is not positive (database state 17)"},
      {"admin name with an extension", "-USER boss -REPOS ZTR.mdb", nullptr, "has an extension"},
      {"construct name with an extension", "-USER boss -DB CON.x", nullptr, "has an extension"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.pagesize) setenv("PAGESIZE", c.pagesize, 1);
    std::string out;
    // In the first case the admin database is made and seeded before the construct database fails,
    // so the program has to remove that file again.
    EXPECT_EQ(run(c.args, "pw", nullptr, &out), 1) << out;
    unsetenv("PAGESIZE");
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    // State 0 would mean that the code of the failing step was lost before the message was built.
    EXPECT_EQ(out.find("state 0"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists("ZTR.mdb"));
    EXPECT_FALSE(std::filesystem::exists("ZTRDB.mdb"));
  }
}

TEST_F(CrtdbTest, PagesizeFromTheEnvironment) {
  for (const char *size : {"4096", "1024", "400"}) {
    SCOPED_TRACE(size);
    // Each size gets its own name, because the program does not replace a database that exists.
    std::string name = std::string("P") + size;
    setenv("PAGESIZE", size, 1);
    std::string out;
    EXPECT_EQ(run("-USER boss -REPOS " + name, "pw", nullptr, &out), 0) << out;
    unsetenv("PAGESIZE");
    s_ = access_open(name.c_str());
    ASSERT_NE(s_, nullptr);
    // 400 is the smallest page size accepted. The variable is already unset, so the size read here
    // is the one kept in the file.
    EXPECT_EQ(s_->admin->files->page_size, atoi(size));
    EXPECT_EQ(s_->construct->files->page_size, atoi(size));
    access_close(s_);
    s_ = nullptr;
  }
}

TEST_F(CrtdbTest, RecordCountIsBounded) {
  // The first value fits 32 bits without a sign but is far over the limit, the second is one over
  // it, and the third would become huge if taken without its sign.
  for (const char *n : {"4000000000", "10000001", "-5"}) {
    SCOPED_TRACE(n);
    std::string out;
    EXPECT_EQ(run(std::string("-USER boss -RECORDS ") + n, "pw", nullptr, &out), 2) << out;
    EXPECT_NE(out.find("1 to 10000000"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists("ZTR.mdb"));
  }
}

TEST_F(CrtdbTest, LongCurrentDirectoryWithAShortAbsoluteRepository) {
  // The last directory name alone has 60 characters, so the full path is over 50 wherever the test
  // directory lies.
  std::string deep = dir_ + "/" + std::string(60, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  std::string out;
  // In the long directory itself the repository's working directory does not fit.
  EXPECT_EQ(run("-USER boss", "pw", nullptr, &out), 1) << out;
  EXPECT_NE(out.find("the path " + deep + " is longer than the 50 characters"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists("ZTR.mdb"));
  // A construct database elsewhere whose path does not fit is named.
  EXPECT_EQ(run("-USER boss -REPOS " + dir_ + "/R -DB CDB", "pw", nullptr, &out), 1) << out;
  EXPECT_NE(out.find("the path " + deep + "/CDB is longer"), std::string::npos) << out;
  // A short absolute repository name is taken, and it opens from anywhere.
  ASSERT_EQ(run("-USER boss -REPOS " + dir_ + "/R", "pw", nullptr, &out), 0) << out;
  // The open must not depend on the working directory, so it is done from the root.
  ASSERT_EQ(chdir("/"), 0);
  s_ = access_open((dir_ + "/R").c_str());
  ASSERT_NE(s_, nullptr);
  char dbpath[52] = {};
  ASSERT_NE(db_find(s_->admin, AdminModel.GlobalParameter, "DBPATH", dbpath, 51), 0u);
  // Without -DB the name is the repository's with DB added. It is stored without a directory, so
  // it is found beside the admin database.
  EXPECT_STREQ(dbpath, "RDB");
  // Brings the process back to the test directory before the teardown.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
}

TEST_F(CrtdbTest, RepositoryNameFromZtr) {
  std::string out;
  // The program inherits the variable through system, and without -REPOS takes both database names
  // from it.
  setenv("ZTR", "ENVREPO", 1);
  ASSERT_EQ(run("-USER boss", "pw", nullptr, &out), 0) << out;
  EXPECT_TRUE(std::filesystem::exists("ENVREPO.mdb"));
  EXPECT_TRUE(std::filesystem::exists("ENVREPODB.mdb"));
}

TEST_F(CrtdbTest, RefusesMissingOrBadInputs) {
  struct Case {
    const char *what;
    std::string args;
    const char *password;
    int status;
  } cases[] = {
      {"no user", "", "pw", 2},
      {"user without value", "-USER", "pw", 2},
      {"unknown option", "-USER boss -X", "pw", 2},
      {"a word that is not an option", "-USER boss /tmp", "pw", 2},
      {"no password at all", "-USER boss", nullptr, 2},
      {"empty password", "-USER boss", "", 2},
      {"password too long", "-USER boss", "12345678901", 2},
      {"bad record count", "-USER boss -RECORDS 0", "pw", 2},
      {"construct path too long", "-USER boss -DB " + std::string(60, 'n'), "pw", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(run(c.args, c.password, nullptr, &out), c.status) << out;
    EXPECT_FALSE(std::filesystem::exists("ZTR.mdb"));
    // An empty text is found in any output, so only a password with characters in it can be
    // searched for.
    if (c.password && *c.password) {
      EXPECT_EQ(out.find(c.password), std::string::npos) << out;
    }
  }
}

}  // namespace
