// Construct information model: definition order, fixed records and binding.
#include "repository/velt.h"

#include <cstring>
#include <set>
#include <string>

#include "repository/repo_testutil.h"

namespace {

// Checks the construct model against real database files: the step table, the definition with its
// fixed records and preload, and binding after a reopen or with types left out. db_ holds the open
// database, and a test that closes it early must reopen or null it, because TearDown closes
// whatever is still there. ConstructModel is shared by the whole process, so handles left by one
// test would be counted in the next unless cleared.
class VeltTest : public RepoDirTest {
 protected:
  void TearDown() override {
    if (db_) db_close(db_);
    ConstructModel = {};
    RepoDirTest::TearDown();
  }
  // A construct database defined with every step except the names given.
  DB_HANDLE *define_without(const std::set<std::string> &skip) {
    DB_HANDLE *db = db_create("PART", 1000);
    EXPECT_NE(db, nullptr);
    size_t n = 0;
    const VeltModelStep *steps = velt_model_steps(&n);
    for (size_t i = 0; i < n; ++i) {
      // The skip set is matched against first names, so a pair is left out by its own name and not
      // by its inverse's.
      if (skip.count(steps[i].name)) continue;
      // A null inverse selects the entity call; slots and indexed matter only there.
      DB_TYPE *t = steps[i].inverse ? db_defrel(db, steps[i].name, steps[i].inverse)
                                    : db_defentity(db, steps[i].name, steps[i].slots,
                                                   steps[i].indexed);
      EXPECT_NE(t, nullptr) << steps[i].name;
    }
    return db;
  }
  // Counts non-null handles by walking the steps, so a fully bound model gives 168 and a pair
  // counts once, under its first name.
  size_t bound_handles() {
    size_t n = 0, bound = 0;
    const VeltModelStep *steps = velt_model_steps(&n);
    for (size_t i = 0; i < n; ++i)
      if (ConstructModel.*steps[i].handle) ++bound;
    return bound;
  }
  DB_HANDLE *db_ = nullptr;
};

TEST_F(VeltTest, StepsOfTheModel) {
  size_t n = 0;
  const VeltModelStep *steps = velt_model_steps(&n);
  ASSERT_EQ(n, 168u);
  size_t entities = 0, indexed = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!steps[i].inverse) ++entities;
    if (steps[i].indexed) ++indexed;
  }
  EXPECT_EQ(entities, 83u);
  EXPECT_EQ(indexed, 43u);
  // Positions are pinned because the definition order fixes the type ids.
  EXPECT_STREQ(steps[0].name, "Construct");
  EXPECT_STREQ(steps[8].name, "appearsAs");
  EXPECT_STREQ(steps[66].name, "opensI/O");
  EXPECT_STREQ(steps[66].inverse, "isOpenedI/OBy");
  EXPECT_STREQ(steps[167].name, "are");
  EXPECT_STREQ(steps[167].inverse, "isA");
  EXPECT_TRUE(velt_optional_type("Text"));
  EXPECT_TRUE(velt_optional_type("replace"));
  EXPECT_TRUE(velt_optional_type("replaceBy"));
  // The whole name must match: a longer name that merely starts with an optional one is still
  // required.
  EXPECT_FALSE(velt_optional_type("replaceByFor"));
  EXPECT_FALSE(velt_optional_type(nullptr));
}

TEST_F(VeltTest, DefineStoresTheModelInOrderAndTheFixedRecords) {
  db_ = db_create("CON", 1000);
  ASSERT_NE(db_, nullptr);
  ASSERT_EQ(velt_define_model(db_), 1);  // no TORBA.DAT: the SystemInfo records carry it
  EXPECT_EQ(bound_handles(), 168u);

  DB_TYPE **types = nullptr;
  uint32_t *keys = db_listtypes(db_, &types);
  ASSERT_NE(keys, nullptr);
  size_t n = 0;
  const VeltModelStep *steps = velt_model_steps(&n);
  size_t listed = 0;
  while (keys[listed]) ++listed;
  // The key list ends at a zero key. It holds one entry per step, so the inverse of a pair does
  // not appear as a type of its own.
  ASSERT_EQ(listed, n);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(steps[i].name);
    EXPECT_STREQ(types[i]->name, steps[i].name);
    EXPECT_EQ(ConstructModel.*steps[i].handle, db_gettype(db_, steps[i].name));
    if (steps[i].inverse) {
      EXPECT_EQ(types[i]->kind, 2);
      ASSERT_NE(types[i]->inverse, nullptr);
      EXPECT_STREQ(types[i]->inverse->name, steps[i].inverse);
    } else {
      EXPECT_EQ(types[i]->kind, 1);
      EXPECT_EQ(types[i]->reserved_entries, steps[i].slots);
      EXPECT_EQ(types[i]->indexed != 0, steps[i].indexed != 0);
    }
  }
  db_freeresult(keys);
  db_freeresult(types);

  for (const char *counter : {"SourceFile", "Program"}) {
    // Filled with 0xFF so that the zeros checked below must come from the stored counter.
    uint8_t value[2] = {0xFF, 0xFF};
    EXPECT_NE(db_find(db_, ConstructModel.LastCode, counter, value, 2), 0u) << counter;
    EXPECT_EQ(value[0], 0);
    EXPECT_EQ(value[1], 0);
  }
  EXPECT_EQ(keys_of(db_, db_findidx(db_, "SystemInfo")),
            (std::vector<std::string>{"MISSINGCOMPONENT", "UNKNOWN", "UNREFERENCED"}));
  // The pair handle relates in its own direction; the inverse is reached through it.
  EXPECT_STREQ(ConstructModel.isCalledBy->inverse->name, "calls");
  EXPECT_STREQ(ConstructModel.opensIO->name, "opensI/O");
}

TEST_F(VeltTest, DefineRunsThePreload) {
  write_file("tevcrtdb", "");
  // UNKNOWN is also one of the fixed SystemInfo records, so this shows that a preload entry
  // already present does not fail the definition.
  write_file("TORBA.DAT", "ENTITY: OSUtility\nIEFBR14\nENTITY: SystemInfo\nUNKNOWN\n");
  db_ = db_create("CON", 1000);
  ASSERT_NE(db_, nullptr);
  ASSERT_EQ(velt_define_model(db_), 1);
  EXPECT_NE(db_find(db_, ConstructModel.OSUtility, "IEFBR14", nullptr, 0), 0u);
}

TEST_F(VeltTest, NullHandle) {
  EXPECT_EQ(velt_define_model(nullptr), 0);
  EXPECT_EQ(velt_bind_model(nullptr), 0);
  EXPECT_EQ(velt_create_fixed_records(nullptr), 0);
}

TEST_F(VeltTest, BindAfterReopen) {
  db_ = db_create("CON", 1000);
  ASSERT_NE(db_, nullptr);
  ASSERT_EQ(velt_define_model(db_), 1);
  db_close(db_);
  // Cleared so that the count below can come only from the bind; the old handles died with the
  // closed database.
  ConstructModel = {};
  db_ = db_open("CON");
  ASSERT_NE(db_, nullptr);
  EXPECT_EQ(velt_bind_model(db_), 1);
  EXPECT_EQ(bound_handles(), 168u);
  EXPECT_STREQ(ConstructModel.UnresolvedObject->name, "UnresolvedObject");
}

TEST_F(VeltTest, BindWithoutTheOptionalTypes) {
  db_ = define_without({"Text", "replace", "replaceBy"});
  EXPECT_EQ(velt_bind_model(db_), 1);
  EXPECT_EQ(ConstructModel.Text, nullptr);
  EXPECT_EQ(ConstructModel.replace, nullptr);
  EXPECT_EQ(ConstructModel.replaceBy, nullptr);
  // 168 steps less the three optional ones; their absence leaves the result at 1.
  EXPECT_EQ(bound_handles(), 165u);
}

TEST_F(VeltTest, BindWithoutARequiredType) {
  for (const char *missing : {"Construct", "opensI/O", "LastCode", "isCalledBy", "are"}) {
    SCOPED_TRACE(missing);
    db_ = define_without({missing});
    // Without this, handles from the previous round would be counted again.
    ConstructModel = {};
    EXPECT_EQ(velt_bind_model(db_), 0);
    // Even with Construct missing, which is the first step, the other 167 are bound: the lookup
    // goes on past a miss.
    EXPECT_EQ(bound_handles(), 167u);  // the names found are bound
    db_close(db_);
    // Nulled so that a failure in the next round cannot make TearDown close this database twice.
    db_ = nullptr;
    std::filesystem::remove("PART.mdb");
  }
}

TEST_F(VeltTest, DefineFailsWhenACounterCannotBeStored) {
  // A counter that cannot be stored (its key is taken) fails the definition.
  db_ = db_create("CON", 1000);
  ASSERT_NE(db_, nullptr);
  DB_TYPE *last = db_defentity(db_, "LastCode", 2, 0);
  ASSERT_NE(last, nullptr);
  // Takes the key Program before the definition runs, so its own store of that counter is refused.
  ASSERT_NE(db_store(db_, last, "Program", "\1\1", 2), 0u);
  EXPECT_EQ(velt_define_model(db_), 0);
}

}  // namespace
