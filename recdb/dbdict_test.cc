// Type dictionary: definitions, ids, lookups by name, the descriptor cache and the root
// dictionary record's growth, checked through the library and the test-side decoder.
#include <cstring>
#include <string>
#include <vector>

#include "recdb.h"
#include "tests/decoder.h"

using namespace dbtest;

using Dictionary = DbTest;

// Defines types in fresh databases and checks the descriptors, then mostly closes and reopens the
// file so that the answers must come from its records and not from the handle's cache. Ids,
// inverse links, argument errors, name clashes with data records and the growth of the root record
// are covered. Where the layout in the file matters, the test-side decoder reads it independently
// of the library. Expected ids follow from the order of definition, starting at 4.
TEST_F(Dictionary, IdsCountFromFourOverBothKinds) {
  const std::string base = path("ids");
  DB_HANDLE *h = db_create(base.c_str(), 20);
  DB_TYPE *a = db_defentity(h, "Program", 3, 0);
  DB_TYPE *r = db_defrel(h, "contains", "contained in");
  DB_TYPE *b = db_defentity(h, "Paragraph", 0, 1);
  ASSERT_TRUE(a && r && b);
  EXPECT_EQ(a->type_id, 4);
  EXPECT_EQ(a->kind, 1);
  EXPECT_EQ(a->reserved_entries, 3);
  EXPECT_EQ(a->bucket_count, h->buckets);
  EXPECT_EQ(r->type_id, 5);
  EXPECT_EQ(r->kind, 2);
  EXPECT_EQ(b->type_id, 6);
  EXPECT_EQ(b->indexed, 1);
  EXPECT_NE(b->dict_dbkey, 0u);
  EXPECT_EQ(h->last_type_id, 6);
  ASSERT_NE(r->inverse, nullptr);
  EXPECT_EQ(r->inverse->type_id, -5);
  EXPECT_STREQ(r->inverse->name, "contained in");
  EXPECT_EQ(r->inverse->inverse, r);
  // A name already defined returns the existing descriptor, of whatever kind.
  EXPECT_EQ(db_defentity(h, "Program", 9, 1), a);
  EXPECT_EQ(db_defentity(h, "contains", 0, 0), r);
  EXPECT_EQ(db_defrel(h, "Paragraph", "x"), b);
  EXPECT_EQ(db_gettype(h, "contained in"), r->inverse);
  ASSERT_EQ(db_close(h), 1);

  // The new handle starts with no cached types, so the lookups below read the dictionary records.
  h = db_open(base.c_str());
  // The inverse name has no dictionary record: it is known only once the name was looked up.
  EXPECT_EQ(db_gettype(h, "contained in"), nullptr);
  EXPECT_EQ(db_state, 10);
  EXPECT_EQ(db_gettype(h, "nothing"), nullptr);
  EXPECT_EQ(db_state, 10);
  r = db_gettype(h, "contains");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type_id, 5);
  DB_TYPE *inv = db_gettype(h, "contained in");
  ASSERT_NE(inv, nullptr);
  EXPECT_EQ(inv->type_id, -5);
  EXPECT_EQ(inv->inverse, r);
  b = db_gettype(h, "Paragraph");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->indexed, 1);
  EXPECT_EQ(b->data_length, 24);
  // Header 12, nine letters and a NUL, and 24 bytes of entity data make 46.
  EXPECT_EQ(b->rec_length, static_cast<int16_t>(12 + 10 + 24));
  EXPECT_EQ(db_gettype(h, "Paragraph"), b);  // the last-found node answers
  // Three records are listed in the file, so the next id is 4 + 3; the cached inverse does not
  // count.
  EXPECT_EQ(db_defentity(h, "Later", 0, 0)->type_id, 7);
  ASSERT_EQ(db_close(h), 1);
}

TEST_F(Dictionary, ArgumentChecks) {
  DB_HANDLE *h = db_create(path("args").c_str(), 5);
  EXPECT_EQ(db_gettype(h, ""), nullptr);
  EXPECT_EQ(db_state, 11);
  // Cleared before each call, so that the 11 checked next comes from that call and not from the
  // one before.
  db_state = 0;
  EXPECT_EQ(db_defentity(h, nullptr, 0, 0), nullptr);
  EXPECT_EQ(db_state, 11);
  db_state = 0;
  EXPECT_EQ(db_defrel(h, "r", ""), nullptr);
  EXPECT_EQ(db_state, 11);
  db_state = 0;
  EXPECT_EQ(db_listtypes(h, nullptr), nullptr);
  EXPECT_EQ(db_state, 11);
  DB_TYPE **types = nullptr;
  uint32_t *keys = db_listtypes(h, &types);
  ASSERT_TRUE(keys && types);
  // With nothing defined both lists consist of just their terminator, yet they are real
  // allocations and have to be freed.
  EXPECT_EQ(keys[0], 0u);
  EXPECT_EQ(types[0], nullptr);
  db_freeresult(keys);
  db_freeresult(types);
  db_close(h);
}

TEST_F(Dictionary, DataRecordKeyedByATypeNameDoesNotHideTheType) {
  const std::string base = path("hide");
  DB_HANDLE *h = db_create(base.c_str(), 1);  // one bucket: the data record comes first
  DB_TYPE *t = db_defentity(h, "Holder", 0, 0);
  uint32_t data = db_store(h, t, "Member", "d", 1);
  ASSERT_NE(data, 0u);
  DB_TYPE *m = db_defentity(h, "Member", 2, 0);
  ASSERT_NE(m, nullptr);
  // Reopening empties the cache; otherwise "Member" would be answered from the tree and the search
  // past the data record would go untested.
  db_close(h);
  h = db_open(base.c_str());
  m = db_gettype(h, "Member");
  ASSERT_NE(m, nullptr) << db_state;
  EXPECT_EQ(m->kind, 1);
  EXPECT_EQ(m->reserved_entries, 2);
  // A type-less find still returns the first record with the key.
  EXPECT_EQ(db_find(h, nullptr, "Member", nullptr, 0), data);
  db_close(h);
}

class ManyTypes : public DbTest, public ::testing::WithParamInterface<int> {};

// Runs once for each page size, set before the file is created. It defines 168 types, every third
// a relationship, and checks the root record through the decoder and the listing through the
// library.
TEST_P(ManyTypes, RootDictionaryGrowsAndListsInDefinitionOrder) {
  ASSERT_EQ(db_setparam(2, static_cast<int16_t>(GetParam())), 1);
  const std::string base = path("many");
  DB_HANDLE *h = db_create(base.c_str(), 200);
  std::vector<std::string> names;
  for (int i = 0; i < 168; ++i) {
    std::string n = "type" + std::to_string(i);
    DB_TYPE *t = i % 3 == 1 ? db_defrel(h, n.c_str(), (n + "-inverse").c_str())
                            : db_defentity(h, n.c_str(), static_cast<int16_t>(i % 4), 0);
    ASSERT_NE(t, nullptr) << n << " " << db_state;
    EXPECT_EQ(t->type_id, 4 + i);
    names.push_back(n);
  }
  ASSERT_EQ(db_close(h), 1);

  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err)) << err;
  std::vector<std::string> bad = check(db);
  EXPECT_TRUE(bad.empty()) << bad.front();
  // The root dictionary record's pieces hold the 168 dictionary dbkeys.
  uint32_t entries = 0, room = 0;
  // Starts at the root record, dbkey 0, and follows its continuation keys; room counts every
  // 4-byte slot after the 12-byte header, entries only those in use.
  for (uint32_t k = 0;;) {
    Rec r;
    ASSERT_TRUE(db.rec(k, &r));
    for (size_t e = 12; e + 4 <= r.bytes.size(); e += 4, ++room)
      if (rd32(r.bytes.data() + e)) ++entries;
    if (!r.cont) break;
    k = r.cont;
  }
  EXPECT_EQ(entries, 168u);
  EXPECT_GE(room, 168u);

  h = db_open(base.c_str());
  DB_TYPE **types = nullptr;
  uint32_t *keys = db_listtypes(h, &types);
  ASSERT_NE(keys, nullptr) << db_state;
  size_t n = 0;
  while (keys[n]) ++n;
  ASSERT_EQ(n, 168u);
  std::vector<std::string> listed;
  for (size_t i = 0; types[i]; ++i) listed.push_back(types[i]->name);
  std::vector<std::string> want = names;
  // The relationships are types 1, 4, 7 and so on; their inverses are expected after all 168
  // names, in the same order.
  for (int i = 1; i < 168; i += 3) want.push_back(names[i] + "-inverse");
  EXPECT_EQ(listed, want);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(types[i]->type_id, static_cast<int16_t>(4 + i));
  // The first descriptor past the keys is the inverse of type1, which has id 5.
  EXPECT_EQ(types[n]->type_id, -5);
  db_freeresult(keys);
  db_freeresult(types);
  EXPECT_EQ(db_defentity(h, "one more", 0, 0)->type_id, 172);
  ASSERT_EQ(db_close(h), 1);
}

// The 168 entries take 672 bytes, more than a whole page of 400, so there the root record has to
// continue on other pages.
INSTANTIATE_TEST_SUITE_P(PageSizes, ManyTypes, ::testing::Values(400, 1024, 4096));

TEST_F(Dictionary, RootGrowsInPlaceWhenItsPageHasRoom) {
  const std::string base = path("inplace");
  DB_HANDLE *h = db_create(base.c_str(), 2000);  // many buckets: dictionary records spread out
  for (int i = 0; i < 101; ++i) ASSERT_NE(db_defentity(h, ("e" + std::to_string(i)).c_str(), 0, 0), nullptr);
  ASSERT_EQ(db_close(h), 1);
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err)) << err;
  Rec r;
  ASSERT_TRUE(db.rec(0, &r));
  // 101 entries need 404 bytes and the record now has 800, room for 200. The sign of the length is
  // dropped because only the size matters here, and a continuation key of 0 shows that it grew as
  // a single piece.
  EXPECT_EQ(std::abs(r.length), 12 + 800);
  EXPECT_EQ(r.cont, 0u);
}
