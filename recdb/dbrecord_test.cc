// Records: store, find, read, modify and delete through the public operations, checked
// through the library and through the test-side decoder.
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <map>
#include <string>
#include <vector>

#include "dbrecord.h"
#include "recdb.h"
#include "tests/decoder.h"
#include "tests/relcheck.h"

using namespace dbtest;

namespace {

std::string data_for(int i, size_t len) {
  std::string s;
  while (s.size() < len) s += "v" + std::to_string(i * 31 + 7) + "-";
  s.resize(len);
  return s;
}

uint32_t store(DB_HANDLE *h, DB_TYPE *t, const std::string &key, const std::string &data) {
  return db_store(h, t, key.c_str(), data.data(), static_cast<int16_t>(data.size()));
}

// Index calls seen by the stand-in index.
struct IndexLog {
  std::vector<std::string> inserted, deleted;
};
IndexLog ilog;
int log_insert(DB_HANDLE *, DB_TYPE *t, uint32_t, const char *key) {
  ilog.inserted.push_back(std::string(t->name) + ":" + key);
  return 1;
}
int log_delete(DB_HANDLE *, DB_TYPE *t, const char *key) {
  ilog.deleted.push_back(std::string(t->name) + ":" + key);
  return 1;
}

}  // namespace

using Records = DbTest;

TEST_F(Records, HundredThousandRecordsFoundByKeyAfterReopen) {
  const std::string base = path("big");
  DB_HANDLE *h = db_create(base.c_str(), 100000);
  ASSERT_NE(h, nullptr) << db_state;
  DB_TYPE *t = db_defentity(h, "Item", 1, 0);
  ASSERT_NE(t, nullptr);
  const int N = 100000;
  std::vector<uint32_t> keys(N);
  for (int i = 0; i < N; ++i) {
    keys[i] = store(h, t, "item" + std::to_string(i), data_for(i, i % 40));
    ASSERT_NE(keys[i], 0u) << i << " state " << db_state;
  }
  ASSERT_EQ(db_close(h), 1);
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  t = db_gettype(h, "Item");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type_id, 4);
  EXPECT_EQ(t->reserved_entries, 1);
  char key[64], data[64];
  for (int i = 0; i < N; ++i) {
    std::string k = "item" + std::to_string(i);
    ASSERT_EQ(db_find(h, t, k.c_str(), nullptr, 0), keys[i]) << k;
    if (i % 997 == 0) {
      std::string d = data_for(i, i % 40);
      memset(data, 'x', sizeof data);
      ASSERT_EQ(db_read(h, keys[i], key, data, sizeof data), t);
      EXPECT_STREQ(key, k.c_str());
      if (!d.empty()) {
        EXPECT_EQ(std::string(data, d.size()), d);
      }
    }
  }
  EXPECT_EQ(db_find(h, t, "item100000", nullptr, 0), 0u);
  EXPECT_EQ(db_state, 10);
  ASSERT_EQ(db_close(h), 1);
}

TEST_F(Records, ReadModifyAndFindResults) {
  DB_HANDLE *h = db_create(path("rm").c_str(), 50);
  ASSERT_NE(h, nullptr);
  DB_TYPE *t = db_defentity(h, "Doc", 2, 0);
  uint32_t k = store(h, t, "alpha", "0123456789");
  ASSERT_NE(k, 0u);

  char key[32], data[32];
  memset(data, '#', sizeof data);
  EXPECT_EQ(db_read(h, k, key, data, 4), t);
  EXPECT_STREQ(key, "alpha");
  EXPECT_EQ(std::string(data, 5), "0123#");  // only 4 bytes, no NUL

  EXPECT_EQ(db_modify(h, k, "abcdefghijXYZ"), k);  // exactly the stored data length is taken
  memset(data, 0, sizeof data);
  EXPECT_EQ(db_read(h, k, nullptr, data, sizeof data), t);
  EXPECT_STREQ(data, "abcdefghij");

  // A result longer than the data gets the relation entries and zeros after it.
  uint8_t buf[40];
  memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(db_find(h, t, "alpha", buf, 30), k);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 10), "abcdefghij");
  for (int i = 10; i < 30; ++i) EXPECT_EQ(buf[i], 0) << i;
  EXPECT_EQ(buf[30], 0xEE);
  buf[0] = 'q';
  EXPECT_EQ(db_find(h, t, "alpha", buf, 0), k);
  EXPECT_EQ(buf[0], 0);
  // Without a type the result starts at the record header.
  EXPECT_EQ(db_find(h, nullptr, "alpha", buf, 12), k);
  EXPECT_EQ(rec_type(buf), t->type_id);
  EXPECT_EQ(rec_data_length(buf), 10);

  EXPECT_EQ(db_read(h, 0, key, data, 4), nullptr);
  EXPECT_EQ(db_state, 11);
  db_close(h);

  // On a handle that has not looked the type up the record cannot be read.
  h = db_open(path("rm").c_str());
  EXPECT_EQ(db_read(h, k, key, data, 4), nullptr);
  EXPECT_EQ(db_state, 10);
  db_close(h);
}

TEST_F(Records, ArgumentAndMagicChecks) {
  DB_HANDLE *h = db_create(path("args").c_str(), 10);
  DB_TYPE *t = db_defentity(h, "T", 0, 0);
  uint32_t k = store(h, t, "k", "d");
  DB_TYPE bad = *t;
  bad.magic = 0;
  struct Case {
    const char *what;
    std::function<bool()> call;  // true when the call succeeded
    int code;
  } cases[] = {
      {"store null type", [&] { return db_store(h, nullptr, "k", "d", 1) != 0; }, 11},
      {"store empty key", [&] { return db_store(h, t, "", "d", 1) != 0; }, 11},
      {"store bad type", [&] { return db_store(h, &bad, "k", "d", 1) != 0; }, 34},
      {"find empty key", [&] { return db_find(h, t, "", nullptr, 0) != 0; }, 11},
      {"find bad type", [&] { return db_find(h, &bad, "k", nullptr, 0) != 0; }, 34},
      {"modify null data", [&] { return db_modify(h, k, nullptr) != 0; }, 11},
      {"modify empty slot", [&] { return db_modify(h, k + 1, "x") != 0; }, 10},
      {"delete null key", [&] { return db_delete(h, t, nullptr) != 0; }, 11},
      {"delete missing", [&] { return db_delete(h, t, "nope") != 0; }, 10},
      {"deleteat 0", [&] { return db_deleteat(h, 0) != 0; }, 11},
      {"deleteat beyond files", [&] { return db_deleteat(h, 999999) != 0; }, 10},
      {"storedata null data", [&] { return db_storedata(h, t, nullptr, 3) != 0; }, 11},
      {"store duplicate", [&] { return db_store(h, t, "k", "e", 1) != 0; }, 22},
  };
  for (const Case &c : cases) {
    db_state = 0;
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(db_state, c.code) << c.what;
  }
  db_close(h);
}

TEST_F(Records, DuplicateKeyIsRefusedAnywhereInTheBucketChain) {
  // One bucket and small pages: the chain grows over several pages.
  ASSERT_EQ(db_setparam(2, 400), 1);
  DB_HANDLE *h = db_create(path("dup").c_str(), 1);
  ASSERT_NE(h, nullptr);
  DB_TYPE *t = db_defentity(h, "T", 0, 0);
  DB_TYPE *u = db_defentity(h, "U", 0, 0);
  std::vector<uint32_t> k;
  for (int i = 0; i < 40; ++i) k.push_back(store(h, t, "key" + std::to_string(i), data_for(i, 30)));
  for (uint32_t x : k) ASSERT_NE(x, 0u);
  ASSERT_GT(k.back() / 100, k.front() / 100);  // several pages
  EXPECT_EQ(store(h, t, "key0", "again"), 0u);
  EXPECT_EQ(db_state, 22);
  // Room in the first page again: the key of a record in a later page is still refused.
  ASSERT_EQ(db_deleteat(h, k[0]), 1);
  ASSERT_EQ(db_deleteat(h, k[1]), 1);
  EXPECT_EQ(store(h, t, "key39", "again"), 0u);
  EXPECT_EQ(db_state, 22);
  EXPECT_NE(store(h, u, "key39", "other type"), 0u);
  EXPECT_EQ(db_find(h, t, "key39", nullptr, 0), k[39]);
  db_close(h);
}

TEST_F(Records, KeysAlikeInLengthEndsOrPrefixesAreToldApart) {
  // One bucket: every record lies on the chain that each search and store compares with.
  DB_HANDLE *h = db_create(path("alike").c_str(), 1);
  ASSERT_NE(h, nullptr);
  DB_TYPE *t = db_defentity(h, "T", 0, 0);
  const std::vector<std::string> keys = {
      "a", "b", "ab", "ba", "ac", "node1", "node2", "node10", "node100", "node1000",
      "node10000", "node100000", "Xnode10000", "Ynode10000", "node10001", "1234567",
      "12345678", "123456789", "0123456789abcdef", "1123456789abcdef", "0123456789abcdeg",
      "0123456789abcdef0"};
  std::map<std::string, uint32_t> at;
  for (const std::string &k : keys) {
    at[k] = store(h, t, k, "d:" + k);
    ASSERT_NE(at[k], 0u) << k;
  }
  for (const std::string &k : keys) {
    char data[32] = {};
    EXPECT_EQ(db_find(h, t, k.c_str(), data, static_cast<int16_t>(k.size() + 2)), at[k]) << k;
    EXPECT_EQ(std::string(data), "d:" + k);
    EXPECT_EQ(store(h, t, k, "again"), 0u) << k;
    EXPECT_EQ(db_state, 22) << k;
  }
  for (const char *absent : {"c", "ad", "node3", "node", "node1000000", "Znode10000", "node10002", "123456",
                             "0123456789abcde", "0123456789abcdefg", "2123456789abcdef"}) {
    EXPECT_EQ(db_find(h, t, absent, nullptr, 0), 0u) << absent;
    EXPECT_EQ(db_state, 10) << absent;
  }
  db_close(h);
}

class DeleteAll : public DbTest, public ::testing::WithParamInterface<int> {};

TEST_P(DeleteAll, NonFirstPagesReturnToTheFreeChain) {
  ASSERT_EQ(db_setparam(2, static_cast<int16_t>(GetParam())), 1);
  const std::string base = path("del");
  DB_HANDLE *h = db_create(base.c_str(), 30);
  DB_TYPE *t = db_defentity(h, "T", 2, 0);
  DB_TYPE *r = db_defrel(h, "links", "linked by");
  std::vector<uint32_t> k;
  for (int i = 0; i < 3000; ++i) k.push_back(store(h, t, "r" + std::to_string(i), data_for(i, i % 90)));
  for (size_t i = 1; i < k.size(); ++i) ASSERT_EQ(db_relate(h, r, k[i], k[i / 2]), 1);
  ASSERT_EQ(db_close(h), 1);
  Db before;
  std::string err;
  ASSERT_TRUE(load(base, &before, &err)) << err;
  std::map<std::string, uint32_t> keys;
  ASSERT_TRUE(check(before, &keys).empty());
  EXPECT_TRUE(check_relations(before, keys).empty());

  h = db_open(base.c_str());
  t = db_gettype(h, "T");
  for (int i = 0; i < 3000; ++i) {
    if (i % 2) {
      ASSERT_EQ(db_delete(h, t, ("r" + std::to_string(i)).c_str()), 1) << i << " " << db_state;
    } else {
      ASSERT_EQ(db_deleteat(h, k[i]), 1) << i << " " << db_state;
    }
  }
  EXPECT_EQ(db_find(h, t, "r7", nullptr, 0), 0u);
  ASSERT_EQ(db_close(h), 1);

  Db after;
  ASSERT_TRUE(load(base, &after, &err)) << err;
  std::vector<uint32_t> free_pages;
  keys.clear();
  std::vector<std::string> bad = check(after, &keys, &free_pages);
  EXPECT_TRUE(bad.empty()) << bad.front();
  for (const auto &[key, dbkey] : keys) {
    Rec rec;
    ASSERT_TRUE(after.rec(dbkey, &rec));
    EXPECT_TRUE(rec.type == 1 || rec.type == 2) << key;  // only the dictionary is left
  }
  // Every page that holds no record and is not a bucket's first page is free.
  std::set<uint32_t> first_pages(after.directory.begin(), after.directory.end());
  std::set<uint32_t> free_set;
  for (uint32_t key : free_pages) free_set.insert(key / after.S + 1);
  uint32_t empty_non_first = 0;
  for (uint32_t g = 2; g <= after.total_pages(); ++g) {
    const uint8_t *pg = after.page(g);
    if (rd16(pg + 6) == 24 && !first_pages.count(g)) {
      ++empty_non_first;
      EXPECT_TRUE(free_set.count(g)) << "page " << g << " prev " << rd32(pg + 20) << " fprev "
                                     << rd32(pg + 16) << " next " << rd32(pg + GetParam() - 4);
    }
  }
  EXPECT_GT(free_set.size(), 0u);
  EXPECT_EQ(free_set.size(), empty_non_first);
}

INSTANTIATE_TEST_SUITE_P(PageSizes, DeleteAll, ::testing::Values(400, 4096));

TEST_F(Records, DeleteLeavesOtherRecordsSound) {
  const std::string base = path("self");
  DB_HANDLE *h = db_create(base.c_str(), 20);
  DB_TYPE *t = db_defentity(h, "T", 1, 0);
  DB_TYPE *r = db_defrel(h, "r", "r of");
  uint32_t a = store(h, t, "a", "x"), b = store(h, t, "b", "y"), c = store(h, t, "c", "z");
  ASSERT_EQ(db_relate(h, r, a, a), 1);
  ASSERT_EQ(db_relate(h, r, b, c), 1);
  ASSERT_EQ(db_relate(h, r, c, b), 1);
  ASSERT_EQ(db_deleteat(h, a), 1);  // related to itself only
  // b loses its inverse entry of the relation to c; deleting c still succeeds.
  ASSERT_EQ(db_unlink(h, b, c, static_cast<int16_t>(-r->type_id), 1), 1);
  ASSERT_EQ(db_deleteat(h, c), 1);
  uint32_t *rel = db_findall(h, b, nullptr);
  ASSERT_NE(rel, nullptr);
  EXPECT_EQ(rel[0], 0u);
  db_freeresult(rel);
  EXPECT_EQ(db_read(h, a, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(db_state, 10);
  EXPECT_EQ(db_deleteat(h, a), 0);
  EXPECT_EQ(db_state, 10);
  db_close(h);
}

TEST_F(Records, LargeRecordsSplitIntoPiecesAreReadModifiedAndDeleted) {
  ASSERT_EQ(db_setparam(2, 400), 1);
  const std::string base = path("split");
  DB_HANDLE *h = db_create(base.c_str(), 10);
  DB_TYPE *t = db_defentity(h, "T", 3, 0);
  DB_TYPE *r = db_defrel(h, "r", "ri");
  std::string longkey = "long";
  std::string big = data_for(1, 900), big2 = data_for(2, 900);
  uint32_t a = store(h, t, longkey, big);
  uint32_t b = store(h, t, "short", data_for(3, 500));
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(db_find(h, t, longkey.c_str(), nullptr, 0), a);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(db_relate(h, r, a, b), 1);
  ASSERT_EQ(db_modify(h, a, big2.data()), a);
  std::vector<char> key(400), data(1000);
  ASSERT_EQ(db_read(h, a, key.data(), data.data(), 1000), t);
  EXPECT_EQ(std::string(key.data()), longkey);
  EXPECT_EQ(std::string(data.data(), 900), big2);
  uint32_t *rel = db_findrel(h, r, a);
  int n = 0;
  while (rel[n]) EXPECT_EQ(rel[n++], b);
  EXPECT_EQ(n, 5);
  db_freeresult(rel);
  ASSERT_EQ(db_close(h), 1);
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err)) << err;
  std::map<std::string, uint32_t> keys;
  std::vector<std::string> bad = check(db, &keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
  bad = check_relations(db, keys);
  EXPECT_TRUE(bad.empty()) << bad.front();

  h = db_open(base.c_str());
  t = db_gettype(h, "T");
  ASSERT_EQ(db_delete(h, t, longkey.c_str()), 1) << db_state;
  rel = db_findall(h, b, nullptr);
  EXPECT_EQ(rel[0], 0u);
  db_freeresult(rel);
  ASSERT_EQ(db_close(h), 1);
  Db after;
  ASSERT_TRUE(load(base, &after, &err)) << err;
  keys.clear();
  bad = check(after, &keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
  EXPECT_EQ(keys.count(longkey), 0u);
}

TEST_F(Records, KeysLongerThanTheHashedPartAreComparedWhole) {
  DB_HANDLE *h = db_create(path("long").c_str(), 10);
  DB_TYPE *t = db_defentity(h, "T", 0, 0);
  std::string a(256, 'k'), b = a;
  a += "-one";
  b += "-two";
  uint32_t ka = store(h, t, a, "1"), kb = store(h, t, b, "2");
  ASSERT_NE(ka, 0u);
  ASSERT_NE(kb, 0u);
  EXPECT_EQ(db_find(h, t, a.c_str(), nullptr, 0), ka);
  EXPECT_EQ(db_find(h, t, b.c_str(), nullptr, 0), kb);
  EXPECT_EQ(db_find(h, t, a.substr(0, 258).c_str(), nullptr, 0), 0u);
  std::vector<char> key(400);
  ASSERT_EQ(db_read(h, kb, key.data(), nullptr, 0), t);
  EXPECT_EQ(std::string(key.data()), b);
  db_close(h);
}

TEST_F(Records, IndexedTypesKeepTheirIndexInStep) {
  const std::string base = path("idx");
  DB_HANDLE *h = db_create(base.c_str(), 20);
  DB_TYPE *t = db_defentity(h, "Indexed", 0, 1);
  DB_TYPE *p = db_defentity(h, "Plain", 0, 0);
  const int16_t id = t->type_id;
  // The index calls are watched while the stand-ins are linked; the index module, when it is
  // linked instead, is exercised the same way without the log.
  ilog = {};
  db_testindex(log_insert, log_delete);
  DB_TYPE probe = {};
  db_btinsert(nullptr, &probe, 0, "probe");
  const bool watched = !ilog.inserted.empty();
  ilog = {};
  uint32_t a = store(h, t, "a", "1"), b = store(h, t, "b", "2"), c = store(h, t, "c", "3");
  ASSERT_TRUE(a && b && c);
  ASSERT_NE(store(h, p, "p", "4"), 0u);
  if (watched) {
    EXPECT_EQ(ilog.inserted, (std::vector<std::string>{"Indexed:a", "Indexed:b", "Indexed:c"}));
  }
  ASSERT_EQ(db_delete(h, t, "a"), 1);
  ASSERT_EQ(db_deleteat(h, b), 1);
  if (watched) {
    EXPECT_EQ(ilog.deleted, (std::vector<std::string>{"Indexed:a", "Indexed:b"}));
  }
  db_close(h);

  // A handle that never looked the type up loads it from the dictionary and removes the index
  // entry too.
  h = db_open(base.c_str());
  ilog = {};
  EXPECT_EQ(db_typebyid(h, id), nullptr);
  ASSERT_EQ(db_deleteat(h, c), 1) << db_state;
  ASSERT_NE(db_typebyid(h, id), nullptr);
  EXPECT_STREQ(db_typebyid(h, id)->name, "Indexed");
  if (watched) {
    EXPECT_EQ(ilog.deleted, (std::vector<std::string>{"Indexed:c"}));
  }
  db_testindex(nullptr, nullptr);
  db_close(h);
}

TEST_F(Records, TwoOpensStoringIntoTheSameChainsLoseNoRecord) {
  // Two opens of one file take turns storing into a few long bucket chains; before each of its
  // stores, an open finds the record the other open stored last, so its page buffer holds a
  // chain page that the other open changes next. Each store must work on the file as it is
  // then: every record stays findable through both opens, a later open and the decoder.
  for (int expected : {2, 40}) {
    SCOPED_TRACE(expected);
    const std::string base = path("two" + std::to_string(expected));
    DB_HANDLE *h = db_create(base.c_str(), static_cast<uint32_t>(expected));
    ASSERT_NE(h, nullptr) << db_state;
    ASSERT_NE(db_defentity(h, "Node", 1, 0), nullptr);
    ASSERT_EQ(db_close(h), 1);
    DB_HANDLE *hs[2] = {db_open(base.c_str()), db_open(base.c_str())};
    ASSERT_TRUE(hs[0] && hs[1]);
    DB_TYPE *ts[2] = {db_gettype(hs[0], "Node"), db_gettype(hs[1], "Node")};
    ASSERT_TRUE(ts[0] && ts[1]);
    std::map<std::string, uint32_t> stored;
    std::string last;
    for (int i = 0; i < 600; ++i) {
      int w = (i / 3) % 2;  // three stores by one open, then three by the other
      if (!last.empty()) {
        db_state = 0;
        ASSERT_EQ(db_find(hs[w], ts[w], last.c_str(), nullptr, 0), stored[last]) << i;
      }
      std::string key = "k" + std::to_string(i * 7919 % 1000);
      db_state = 0;
      uint32_t k = store(hs[w], ts[w], key, data_for(i, 20 + i % 50));
      ASSERT_NE(k, 0u) << i << " state " << db_state;
      stored[key] = k;
      last = key;
    }
    for (DB_HANDLE *x : {hs[0], hs[1]})
      for (auto &[key, k] : stored) {
        db_state = 0;
        ASSERT_EQ(db_find(x, db_gettype(x, "Node"), key.c_str(), nullptr, 0), k) << key;
      }
    ASSERT_EQ(db_close(hs[0]), 1);
    ASSERT_EQ(db_close(hs[1]), 1);
    Db db;
    std::string err;
    ASSERT_TRUE(load(base, &db, &err)) << err;
    std::map<std::string, uint32_t> keys;
    std::vector<std::string> bad = check(db, &keys);
    EXPECT_TRUE(bad.empty()) << bad.front();
    keys.erase("Node");  // the type's dictionary record
    EXPECT_EQ(keys, stored);
  }
}

TEST_F(Records, AChangeAfterAnotherOpenStoredIntoThePageKeepsThatStore) {
  // One open finds a record, which leaves its page in that open's page buffer; another open
  // then stores a record into the same page; the first open then changes the found record in
  // place. The change is made to the page as the file holds it: the other open's record stays.
  struct Change {
    const char *name;
    std::function<int(DB_HANDLE *, DB_TYPE *, uint32_t, uint32_t)> run;
  };
  const Change changes[] = {
      {"relate", [](DB_HANDLE *h, DB_TYPE *rel, uint32_t a, uint32_t b) {
         return db_relate(h, rel, a, b);
       }},
      {"modify", [](DB_HANDLE *h, DB_TYPE *, uint32_t a, uint32_t) {
         return db_modify(h, a, "9") ? 1 : 0;
       }},
  };
  for (const Change &c : changes) {
    SCOPED_TRACE(c.name);
    const std::string base = path(std::string("held_") + c.name);
    DB_HANDLE *h = db_create(base.c_str(), 2);
    ASSERT_NE(h, nullptr) << db_state;
    ASSERT_NE(db_defentity(h, "Node", 2, 0), nullptr);
    ASSERT_NE(db_defrel(h, "links", "linked by"), nullptr);
    ASSERT_EQ(db_close(h), 1);
    DB_HANDLE *a = db_open(base.c_str()), *b = db_open(base.c_str());
    ASSERT_TRUE(a && b);
    DB_TYPE *ta = db_gettype(a, "Node"), *tb = db_gettype(b, "Node"), *rel = db_gettype(a, "links");
    ASSERT_TRUE(ta && tb && rel);
    uint32_t k1 = store(a, ta, "one", "1"), k2 = store(a, ta, "two", "2");
    ASSERT_TRUE(k1 && k2);
    db_state = 0;
    ASSERT_EQ(db_find(a, ta, "one", nullptr, 0), k1);
    uint32_t k3 = store(b, tb, "three", "3");
    ASSERT_NE(k3, 0u);
    ASSERT_EQ(k3 / 100, k1 / 100);  // the same page
    db_state = 0;
    ASSERT_EQ(c.run(a, rel, k1, k2), 1) << db_state;
    for (DB_HANDLE *x : {a, b}) {
      db_state = 0;
      EXPECT_EQ(db_find(x, db_gettype(x, "Node"), "three", nullptr, 0), k3);
    }
    ASSERT_EQ(db_close(a), 1);
    ASSERT_EQ(db_close(b), 1);
    Db db;
    std::string err;
    ASSERT_TRUE(load(base, &db, &err)) << err;
    std::vector<std::string> bad = check(db);
    EXPECT_TRUE(bad.empty()) << bad.front();
  }
}

TEST_F(Records, AFindCountsOneReadPerChainPageItLooksAt) {
  // One bucket: a chain of several pages, with records that continue into pieces of their own
  // (their keys are compared through the page buffer) among records in one piece (compared in
  // place in the file). Each find counts the directory entry and one read per page it looks at,
  // one more than its steps along the chain, and finds the record with its data.
  DB_HANDLE *h = db_create(path("count").c_str(), 1);
  ASSERT_NE(h, nullptr);
  DB_TYPE *t = db_defentity(h, "T", 0, 0);
  std::map<std::string, uint32_t> at;
  for (int i = 0; i < 400; ++i) {
    std::string key = "c" + std::to_string(i);
    at[key] = store(h, t, key, data_for(i, i % 40 == 7 ? 3000 : 30));
    ASSERT_NE(at[key], 0u) << key;
  }
  uint32_t most_steps = 0;
  for (const auto &[key, k] : at) {
    const DbIoCounts before = db_iocounts;
    char data[32] = {};
    ASSERT_EQ(db_find(h, t, key.c_str(), data, 20), k) << key;
    int i = std::stoi(key.substr(1));
    EXPECT_EQ(std::string(data), data_for(i, 20)) << key;
    uint32_t steps = db_iocounts.oflow - before.oflow, pieces = db_iocounts.chain - before.chain;
    EXPECT_EQ(db_iocounts.read - before.read, steps - pieces + 2) << key;
    most_steps = std::max(most_steps, steps - pieces);
  }
  EXPECT_GE(most_steps, 3u);
  db_close(h);
}

// Reads of records (in one piece and continued, just stored or stored long before, in the page
// the page buffer holds, in the page it was left unfilled for and in others) among stores,
// relations, finds, rewrites and deletes, in direct mode with the file mapped, read in place
// and read through the page buffer: each operation's result, state and I/O counts, the keys
// and data read and the file's bytes agree.
TEST_F(Records, ReadsInPlaceCountAndLeaveTheFileAsReadsThroughThePageBuffer) {
  struct Run {
    std::vector<std::string> seen;
    std::vector<uint8_t> file;
  };
  Run runs[2];
  for (int mapped = 0; mapped < 2; ++mapped) {
    SCOPED_TRACE(mapped ? "in place" : "through the page buffer");
    db_testreadinplace(mapped);
    const std::string base = path("reads" + std::to_string(mapped));
    DB_HANDLE *h = db_create(base.c_str(), 60);
    ASSERT_NE(h, nullptr);
    DB_TYPE *t = db_defentity(h, "T", 2, 0), *u = db_defentity(h, "U", 0, 0);
    DB_TYPE *rel = db_defrel(h, "r", "r-1");
    ASSERT_TRUE(t && u && rel);
    std::vector<uint32_t> keys;
    uint32_t seed = 99, last = 0;
    auto rnd = [&](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % n;
    };
    db_iocounts = DbIoCounts{};
    std::vector<std::string> &seen = runs[mapped].seen;
    for (int i = 0; i < 3000; ++i) {
      db_state = 0;
      long r = 0;
      std::string got;
      const std::string key = "k" + std::to_string(rnd(700));
      switch (rnd(10)) {
        case 0:
        case 1:
        case 2: {
          r = store(h, rnd(4) ? t : u, key, data_for(i, rnd(12) == 0 ? 2500 : rnd(50)));
          if (r) keys.push_back(last = static_cast<uint32_t>(r));
          break;
        }
        case 3:
        case 4:
        case 5: {
          // The record just stored, or any other.
          const uint32_t k = last && rnd(2) ? last : keys.empty() ? 0 : keys[rnd(static_cast<uint32_t>(keys.size()))];
          char kbuf[256] = {}, data[64] = {};
          DB_TYPE *rt = k ? db_read(h, k, kbuf, data, 40) : nullptr;
          r = rt ? rt->type_id : -1;
          got = std::string(kbuf) + "/" + std::string(data, 40);
          break;
        }
        case 6:
          if (keys.size() > 1)
            r = db_relate(h, rel, keys[rnd(static_cast<uint32_t>(keys.size()))], last ? last : keys[0]);
          break;
        case 7: {
          char data[32] = {};
          r = db_find(h, t, key.c_str(), data, 20);
          got = data;
          break;
        }
        case 8:
          if (last) r = db_modify(h, last, data_for(i + 1, 2500).data());
          break;
        default:
          if (keys.size() > 20) {
            const size_t at = rnd(static_cast<uint32_t>(keys.size()));
            r = db_deleteat(h, keys[at]);
            if (keys[at] == last) last = 0;
            keys.erase(keys.begin() + static_cast<long>(at));
          }
      }
      seen.push_back(std::to_string(i) + ": " + std::to_string(r) + " state " + std::to_string(db_state) + " read " +
                     std::to_string(db_iocounts.read) + " written " + std::to_string(db_iocounts.written) +
                     " chain " + std::to_string(db_iocounts.chain) + " oflow " + std::to_string(db_iocounts.oflow) +
                     " " + got);
    }
    ASSERT_EQ(db_close(h), 1);
    std::ifstream in(base + ".mdb", std::ios::binary);
    runs[mapped].file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  db_testreadinplace(1);
  ASSERT_EQ(runs[0].seen.size(), runs[1].seen.size());
  for (size_t i = 0; i < runs[0].seen.size(); ++i) ASSERT_EQ(runs[0].seen[i], runs[1].seen[i]);
  EXPECT_GT(runs[0].file.size(), 20u * 4096);
  EXPECT_TRUE(runs[0].file == runs[1].file);
}
