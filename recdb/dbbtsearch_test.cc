// B-tree index walks: all records in key order, pattern matches, first, last, next, previous,
// counts and runs by position, over records stored through indexed entity types; large trees
// checked through the test-side decoder; a randomized model test against std::multimap.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbbtree.h"
#include "dbdict.h"
#include "dbrecord.h"
#include "dbrel.h"
#include "recdb.h"
#include "tests/decoder.h"

using namespace dbtest;

namespace {

// Copies a zero-terminated result array into a vector and releases it, so the caller must not use
// the pointer again. A null result also comes out as an empty vector, so a test that must tell
// failure from no records checks the pointer before calling this.
std::vector<uint32_t> take(uint32_t *a) {
  std::vector<uint32_t> v;
  for (uint32_t *p = a; p && *p; ++p) v.push_back(*p);
  db_freeresult(a);
  return v;
}

// Fixture around one database file and the type PROG. names_ remembers the key stored under each
// dbkey, so that walks, which return only dbkeys, can be compared as lists of keys.
class Walks : public DbTest {
 protected:
  void TearDown() override {
    if (h_) db_close(h_);
    h_ = nullptr;
    DbTest::TearDown();
  }
  // P and S are set before db_create so that the new file gets them. A small S forces nodes to
  // split early and gives a deep tree from few keys. A failing ASSERT here leaves only this
  // helper, not the calling test.
  void open(int P, int S, uint32_t expected = 1000) {
    ASSERT_EQ(db_setparam(2, static_cast<int16_t>(P)), 1);
    ASSERT_EQ(db_setparam(1, static_cast<int16_t>(S)), 1);
    h_ = db_create(path("w").c_str(), expected);
    ASSERT_NE(h_, nullptr);
    t_ = db_defentity(h_, "PROG", 0, 1);
    ASSERT_NE(t_, nullptr);
  }
  // Closes and opens the file again, so that later checks depend on what reached the file. The
  // type is fetched anew because t_ came from the closed handle; names_ stays valid because dbkeys
  // do not change across a reopen.
  void reopen() {
    ASSERT_EQ(db_close(h_), 1);
    h_ = db_open(path("w").c_str());
    ASSERT_NE(h_, nullptr);
    t_ = db_gettype(h_, "PROG");
    ASSERT_NE(t_, nullptr);
  }
  uint32_t store(const std::string &key) {
    uint32_t k = db_store(h_, t_, key.c_str(), "data", 4);
    EXPECT_NE(k, 0u) << key << " state " << db_state;
    names_[k] = key;
    return k;
  }
  // An unknown dbkey becomes "?" and shows up as a mismatch. The count test comes first because
  // names_[k] alone would insert an empty name.
  std::vector<std::string> names(const std::vector<uint32_t> &ks) {
    std::vector<std::string> v;
    for (uint32_t k : ks) v.push_back(names_.count(k) ? names_[k] : "?");
    return v;
  }
  // Decodes the index from the file itself, independently of the library's walks, and turns each
  // structural problem into a test failure. It is also called while h_ is open, so it relies on
  // the pages having been written by then.
  IndexTree tree() {
    Db db;
    std::string err;
    EXPECT_TRUE(load(path("w"), &db, &err)) << err;
    IndexTree it = index_tree(db, index_root(db, t_->dict_dbkey));
    for (const std::string &p : it.problems) ADD_FAILURE() << p;
    return it;
  }
  DB_HANDLE *h_ = nullptr;
  DB_TYPE *t_ = nullptr;
  std::map<uint32_t, std::string> names_;
};

}  // namespace

TEST_F(Walks, TypeWithoutTreeAndBadArguments) {
  open(4096, 100);
  EXPECT_EQ(take(db_findidx(h_, "PROG")).size(), 0u);
  // A type without a tree yields an allocated array holding only the terminator, whereas the wrong
  // names below yield null with a code.
  uint32_t *empty = db_findidx(h_, "PROG");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0u);
  db_freeresult(empty);
  EXPECT_EQ(db_idxfirst(h_, t_), 0u);
  EXPECT_EQ(db_idxlast(h_, t_), 0u);
  EXPECT_EQ(db_idxcount(h_, t_), 0u);
  EXPECT_EQ(db_idxnext(h_, t_, "a"), 0u);
  EXPECT_EQ(db_idxrange(h_, t_, 1, 0), nullptr);
  db_state = 0;
  EXPECT_EQ(db_findidx(h_, "NOSUCH"), nullptr);
  EXPECT_EQ(db_state, 20);
  db_state = 0;
  EXPECT_EQ(db_findmatch(h_, "", "*", 1), nullptr);
  EXPECT_EQ(db_state, 11);
  // With a record in the tree, the zeros below come from the refused empty and null keys and not
  // from a missing root.
  store("x");
  EXPECT_EQ(db_idxnext(h_, t_, ""), 0u);
  EXPECT_EQ(db_idxprior(h_, t_, nullptr), 0u);
}

TEST_F(Walks, FirstLastNextPriorAcrossLeavesAndParents) {
  open(4096, 3);  // small nodes: several levels
  std::vector<std::string> keys;
  for (int i = 0; i < 60; ++i) {
    char b[8];
    // Even numbers leave gaps, so odd probes such as k001 test the search for a key that is not
    // stored.
    snprintf(b, sizeof b, "k%03d", i * 2);  // k000, k002, ...
    keys.push_back(b);
  }
  std::vector<std::string> order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  std::map<std::string, uint32_t> dk;
  for (const std::string &k : order) dk[k] = store(k);
  // At least three levels are needed so that stepping to a previous key can climb more than one
  // parent.
  ASSERT_GE(tree().height, 3u);
  EXPECT_EQ(db_idxfirst(h_, t_), dk["k000"]);
  EXPECT_EQ(db_idxlast(h_, t_), dk["k118"]);
  struct Case {
    const char *key;
    const char *next, *prior;  // null: none
  } cases[] = {
      {"k000", "k002", nullptr}, {"k001", "k002", "k000"}, {"k117", "k118", "k116"},
      {"k118", nullptr, "k116"}, {"k2", nullptr, "k118"},   {"a", "k000", nullptr},
      {"k058", "k060", "k056"},  {"k0595", "k060", "k058"},
  };
  // For an absent key the cursor rests at its insertion point: k001 lands on k002, which is the
  // next key, and the position before it is k000. For a stored key the next walk first moves one
  // position on. Keys compare character by character, so k2 lies after k118 and k0595 between k058
  // and k060.
  for (const Case &c : cases) {
    EXPECT_EQ(db_idxnext(h_, t_, c.key), c.next ? dk[c.next] : 0u) << c.key;
    EXPECT_EQ(db_idxprior(h_, t_, c.key), c.prior ? dk[c.prior] : 0u) << c.key;
  }
  // Every key: next and prior walk the whole order, also from the first key of each leaf.
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(db_idxnext(h_, t_, keys[i].c_str()), i + 1 < keys.size() ? dk[keys[i + 1]] : 0u);
    EXPECT_EQ(db_idxprior(h_, t_, keys[i].c_str()), i > 0 ? dk[keys[i - 1]] : 0u);
  }
  // A walk of the report program: first, then next of each record's key.
  std::vector<std::string> walked;
  char key[64];
  for (uint32_t k = db_idxfirst(h_, t_); k; k = db_idxnext(h_, t_, key)) {
    // db_read fills key with the record's own key, which the loop step then uses to find the
    // following record.
    ASSERT_NE(db_read(h_, k, key, nullptr, 0), nullptr);
    walked.push_back(key);
  }
  EXPECT_EQ(walked, keys);
  EXPECT_EQ(db_idxcount(h_, t_), keys.size());
  EXPECT_EQ(names(take(db_findidx(h_, "PROG"))), keys);
}

TEST_F(Walks, RangeByPosition) {
  open(4096, 4);
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("r" + std::to_string(100 + i));
  std::vector<std::string> order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  for (const std::string &k : order) store(k);
  // With 40 keys, start 39 and count 5 would end at 43, so the run is cut to 40 - 39 + 1 = 2 keys.
  // A count of zero or less means up to the end: start 40 with count -3 gives one key. Nodes hold
  // at most four entries here, so the run of five from 17 must cross into another leaf.
  struct Case {
    int first, count;
    int from, n;  // expected: n keys from position from (1-based); n < 0: null with 39
  } cases[] = {{1, 0, 1, 40}, {1, 40, 1, 40}, {1, 1, 1, 1},   {17, 5, 17, 5}, {39, 5, 39, 2},
               {40, 1, 40, 1}, {41, 1, 0, -1}, {40, -3, 40, 1}, {5, 100, 5, 36}, {0, 3, 0, -2}};
  for (const Case &c : cases) {
    db_state = 0;
    uint32_t *r = db_idxrange(h_, t_, c.first, c.count);
    // -1 expects null with code 39, for a start past the last key; -2 expects null alone, because
    // a start below 1 is refused before any code is set.
    if (c.n < 0) {
      EXPECT_EQ(r, nullptr) << c.first;
      if (c.n == -1) {
        EXPECT_EQ(db_state, 39);
      }
      continue;
    }
    std::vector<std::string> want(keys.begin() + (c.from - 1), keys.begin() + (c.from - 1 + c.n));
    EXPECT_EQ(names(take(r)), want) << c.first << "," << c.count;
  }
}

TEST_F(Walks, PatternMatches) {
  open(400, 4);
  const char *stored[] = {"ABC", "ABCD", "ABD", "AB*X", "abc", "Abc", "aBx", "B1", "B22",
                          "XYZ", "AA",   "ac",  "ABCE", "b1",  "*lead"};
  for (const char *k : stored) store(k);
  // Results come in byte order, upper case before lower. With case ignored, abc scans from ABC
  // through abc and passes over ABCD and aBx without stopping. An escaped star belongs to the
  // literal prefix, so AB\*X is an exact key, while a leading wildcard leaves no prefix and the
  // scan starts at the leftmost leaf.
  struct Case {
    const char *pattern;
    int16_t case_flag;
    std::vector<std::string> want;
  } cases[] = {
      {"ABC", 1, {"ABC"}},
      {"ABC", 0, {"ABC", "Abc", "abc"}},
      {"abc", 0, {"ABC", "Abc", "abc"}},
      {"abc", 1, {"abc"}},
      {"AB*", 1, {"AB*X", "ABC", "ABCD", "ABCE", "ABD"}},
      {"ab*", 0, {"AB*X", "ABC", "ABCD", "ABCE", "ABD", "Abc", "aBx", "abc"}},
      {"ab*", 1, {"abc"}},
      {"*C", 1, {"ABC"}},
      {"*C", 0, {"ABC", "Abc", "abc", "ac"}},
      {"AB\\*X", 1, {"AB*X"}},
      {"AB\\**", 1, {"AB*X"}},
      {"\\*lead", 1, {"*lead"}},
      {"*", 1, {"*lead", "AA", "AB*X", "ABC", "ABCD", "ABCE", "ABD", "Abc", "B1", "B22", "XYZ",
                "aBx", "abc", "ac", "b1"}},
      {"B?", 1, {"B1"}},
      {"b?", 0, {"B1", "b1"}},
      {"ABC?", 1, {"ABCD", "ABCE"}},
      {"Q*", 1, {}},
      {"ABCDE", 1, {}},
  };
  for (const Case &c : cases) {
    db_state = 0;
    uint32_t *r = db_findmatch(h_, "PROG", c.pattern, c.case_flag);
    // A pattern without matches, such as Q*, must still return an array; null is kept for
    // failures.
    ASSERT_NE(r, nullptr) << c.pattern;
    EXPECT_EQ(names(take(r)), c.want) << c.pattern << " case " << c.case_flag;
  }
}

TEST_F(Walks, StoreAndDeleteThroughTheRecordLayerKeepTheIndex) {
  open(400, 5);
  std::map<std::string, uint32_t> model;
  for (int i = 0; i < 300; ++i) {
    // 7919 shares no factor with 1000, so the 300 keys are distinct and arrive scattered: rec0,
    // rec919, rec838 and so on.
    std::string k = "rec" + std::to_string(i * 7919 % 1000);
    model[k] = store(k);
  }
  for (int i = 0; i < 300; i += 3) {
    std::string k = "rec" + std::to_string(i * 7919 % 1000);
    ASSERT_EQ(db_delete(h_, t_, k.c_str()), 1) << k;
    model.erase(k);
  }
  // One more record is deleted by its dbkey alone, so the record layer has to find the index key
  // itself. That leaves 300 - 100 - 1 = 199 keys.
  auto it = model.begin();
  std::advance(it, 10);
  ASSERT_EQ(db_deleteat(h_, it->second), 1);
  model.erase(it);
  reopen();
  std::vector<std::string> want;
  for (auto &m : model) want.push_back(m.first);
  EXPECT_EQ(names(take(db_findidx(h_, "PROG"))), want);
  EXPECT_EQ(db_idxcount(h_, t_), model.size());
  IndexTree tr = tree();
  EXPECT_EQ(tr.root_count, model.size());
  EXPECT_GT(tr.empty_leaves + tr.leaves, 0u);
  // A record of a duplicate chain deleted through the record layer leaves only its own
  // dbkey's place; the others stay indexed.
  DB_TYPE *other = db_defentity(h_, "OTHER", 0, 0);
  ASSERT_NE(other, nullptr);
  // The smallest key is used so that the surviving chain member must be the first result of the
  // walk.
  const std::string k = model.begin()->first;
  uint32_t d1 = db_store(h_, other, k.c_str(), "x", 1);
  uint32_t d2 = db_store(h_, other, (k + "2").c_str(), "y", 1);
  // Hangs the OTHER record d1 on the same key as the PROG record. Deleting the PROG record then
  // removes one chain member while the key stays, so the number of results still equals the
  // model's size.
  ASSERT_EQ(db_btinsert(h_, t_, d1, k.c_str()), 1);
  ASSERT_EQ(db_delete(h_, t_, k.c_str()), 1);
  std::vector<uint32_t> all = take(db_findidx(h_, "PROG"));
  EXPECT_EQ(all.size(), model.size());
  EXPECT_EQ(all[0], d1);
  (void)d2;
}

// ---- large trees -----------------------------------------------------------------------------

struct Big {
  int P, S;
};

class LargeIndex : public Walks, public ::testing::WithParamInterface<Big> {};

TEST_P(LargeIndex, FiftyThousandKeysWithDuplicatesInKeyOrder) {
  const Big b = GetParam();
  open(b.P, b.S, 60000);
  DB_TYPE *dups = db_defentity(h_, "DUPS", 0, 0);
  ASSERT_NE(dups, nullptr);
  t_ = db_gettype(h_, "PROG");
  std::mt19937 rng(2024);
  std::set<std::string> seen;
  std::vector<std::string> keys;
  while (keys.size() < 50000) {
    std::string k;
    size_t len = 4 + rng() % 12;
    // Characters run from '0' to 'Z' and lengths from 4 to 15; the set drops repeats, so exactly
    // 50000 different keys remain.
    for (size_t i = 0; i < len; ++i) k += static_cast<char>('0' + rng() % 43);
    if (seen.insert(k).second) keys.push_back(k);
  }
  std::map<std::string, std::vector<uint32_t>> model;
  for (const std::string &k : keys) {
    uint32_t d = db_store(h_, t_, k.c_str(), "v", 1);
    ASSERT_NE(d, 0u) << db_state;
    model[k].push_back(d);
  }
  // Each extra record has its own unique key in DUPS, and its dbkey is then entered in PROG's tree
  // under an existing key. A key may be drawn repeatedly, giving chains longer than two.
  for (int i = 0; i < 5000; ++i) {
    const std::string &k = keys[rng() % keys.size()];
    uint32_t d = db_store(h_, dups, (k + "#" + std::to_string(i)).c_str(), "d", 1);
    ASSERT_NE(d, 0u);
    ASSERT_EQ(db_btinsert(h_, t_, d, k.c_str()), 1) << db_state;
    model[k].push_back(d);
  }
  reopen();
  std::vector<uint32_t> want;
  // Chain members are expected in the order they were inserted, the keys in byte order.
  for (auto &m : model) want.insert(want.end(), m.second.begin(), m.second.end());
  EXPECT_EQ(take(db_findidx(h_, "PROG")), want);
  // Counts are of keys, not records: the walk above returns 55000 dbkeys, the count stays 50000.
  EXPECT_EQ(db_idxcount(h_, t_), 50000u);
  Db db;
  std::string err;
  ASSERT_TRUE(load(path("w"), &db, &err)) << err;
  uint32_t root = index_root(db, t_->dict_dbkey);
  // Turns a dbkey into its page number, with S dbkeys to a page: for S = 100, dbkey 250 is on page
  // 3.
  const uint8_t *rp = db.page(root / db.S + 1);
  EXPECT_EQ(db_count(h_, rp), 50000);
  IndexTree it = index_tree(db, root);
  // The message is evaluated only when the check fails, so problems[0] is read only when it
  // exists.
  EXPECT_TRUE(it.problems.empty()) << it.problems.size() << ": " << it.problems[0];
  EXPECT_EQ(it.root_count, 50000u);
  ASSERT_EQ(it.keys.size(), model.size());
  size_t i = 0;
  for (auto &m : model) {
    ASSERT_EQ(it.keys[i].first, m.first);
    ASSERT_EQ(it.keys[i].second, m.second);
    ++i;
  }
  EXPECT_EQ(db_idxcheck(h_, t_), 1);
  // The storage checker reads every slot as a record; index entries are not records.
  std::vector<std::string> bad;
  for (const std::string &p : check(db)) {
    unsigned g = 0;
    if (sscanf(p.c_str(), "page %u: record outside", &g) == 1 && db.page(g) &&
        (rd32(db.page(g) + db.P - 4) == 1 || rd32(db.page(g) + db.P - 4) == 2))
      continue;
    bad.push_back(p);
  }
  EXPECT_TRUE(bad.empty()) << bad.size() << ": " << bad[0];
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeIndex, ::testing::Values(Big{400, 6}, Big{4096, 100}),
                         [](const ::testing::TestParamInfo<Big> &i) {
                           // Names the runs by their sizes, such as P400_S6, instead of by a
                           // running number.
                           return "P" + std::to_string(i.param.P) + "_S" + std::to_string(i.param.S);
                         });

// ---- model test ------------------------------------------------------------------------------

class IndexModel : public Walks, public ::testing::WithParamInterface<Big> {};

TEST_P(IndexModel, RandomOperationsAgreeWithAMultimapAcrossReopens) {
  const Big b = GetParam();
  open(b.P, b.S);
  // The seed depends on the sizes, so each size gets its own sequence and a failure can be
  // repeated.
  std::mt19937 rng(static_cast<unsigned>(b.P * 31 + b.S));
  // A multimap keeps equal keys in insertion order, which is the order expected of a duplicate
  // chain.
  std::multimap<std::string, uint32_t> model;
  // These dbkeys have no records behind them; the index functions are called directly and must
  // work from the tree alone.
  uint32_t next_dbkey = 5000000;
  auto rand_key = [&]() { return "m" + std::to_string(rng() % 1500); };
  auto distinct = [&]() {
    std::vector<std::string> d;
    // upper_bound jumps over the rest of a chain, so each key is taken once.
    for (auto it = model.begin(); it != model.end(); it = model.upper_bound(it->first))
      d.push_back(it->first);
    return d;
  };
  auto verify = [&]() {
    std::vector<uint32_t> want;
    for (auto &m : model) want.push_back(m.second);
    ASSERT_EQ(take(db_findidx(h_, "PROG")), want);
    std::vector<std::string> d = distinct();
    ASSERT_EQ(db_idxcount(h_, t_), d.size());
    for (int probe = 0; probe < 20 && !d.empty(); ++probe) {
      std::string k = rand_key();
      auto up = model.upper_bound(k);
      EXPECT_EQ(db_idxnext(h_, t_, k.c_str()), up == model.end() ? 0u : up->second) << k;
      auto lo = model.lower_bound(k);
      uint32_t prior = 0;
      // Stepping back from lower_bound reaches the last record of the previous key's chain, but
      // db_idxprior returns the chain's first; the second lower_bound goes there.
      if (lo != model.begin()) {
        --lo;
        prior = model.lower_bound(lo->first)->second;
      }
      EXPECT_EQ(db_idxprior(h_, t_, k.c_str()), prior) << k;
      int32_t first = static_cast<int32_t>(1 + rng() % d.size()), count = static_cast<int32_t>(rng() % 8);
      std::vector<uint32_t> run;
      // The expected run holds one record per key, the first of its chain. With 10 keys, start 8
      // and count 5, it ends after three.
      for (size_t j = first - 1; j < d.size() && (count <= 0 || run.size() < static_cast<size_t>(count)); ++j)
        run.push_back(model.lower_bound(d[j])->second);
      EXPECT_EQ(take(db_idxrange(h_, t_, first, count)), run);
    }
    EXPECT_EQ(db_idxfirst(h_, t_), model.empty() ? 0u : model.begin()->second);
    EXPECT_EQ(db_idxlast(h_, t_),
              model.empty() ? 0u : model.lower_bound(model.rbegin()->first)->second);
  };
  for (int op = 1; op <= 6000; ++op) {
    // Half of the steps insert, three in ten delete a key with its whole chain, and two in ten
    // delete a single record.
    unsigned r = rng() % 10;
    std::string k = rand_key();
    if (r < 5 || model.empty()) {
      if (model.count(k) >= 4) continue;  // chains stay short
      uint32_t d = next_dbkey++;
      ASSERT_EQ(db_btinsert(h_, t_, d, k.c_str()), 1) << db_state;
      model.emplace(k, d);
    } else if (r < 8) {
      // Deleting an absent key must return 0 and leave code 10.
      int want = model.count(k) ? 1 : 0;
      db_state = 0;
      ASSERT_EQ(db_btdelete(h_, t_, k.c_str()), want) << k;
      if (!want) {
        EXPECT_EQ(db_state, 10);
      }
      model.erase(k);
    } else {
      // Takes the first key at or after k, so a random key mostly finds a target, and then a
      // random member of its chain, which exercises removal from the start, middle and end.
      auto it = model.lower_bound(k);
      if (it == model.end()) continue;
      size_t n = model.count(it->first);
      std::advance(it, static_cast<long>(rng() % n));
      ASSERT_EQ(db_btdeleterec(h_, t_, it->first.c_str(), it->second), 1);
      model.erase(it);
    }
    if (op % 500 == 0) verify();
    if (op % 1500 == 0) reopen();
  }
  verify();
  IndexTree it = tree();
  EXPECT_EQ(it.root_count, distinct().size());
  EXPECT_EQ(db_idxcheck(h_, t_), 1);
}

// With S = 3 a node is limited by its slots; with S = 100 on 400-byte pages, the bytes run out
// first.
INSTANTIATE_TEST_SUITE_P(Sizes, IndexModel,
                         ::testing::Values(Big{400, 3}, Big{400, 100}, Big{4096, 8}),
                         [](const ::testing::TestParamInfo<Big> &i) {
                           return "P" + std::to_string(i.param.P) + "_S" + std::to_string(i.param.S);
                         });

TEST_F(Walks, TransactionModeStoresAndRollsBackIndexPages) {
  // Turned off before opening so that the handle starts without direct mode; each walk then has to
  // switch it on for its reads and off again.
  db_testdirect(0);
  open(400, 5);
  ASSERT_FALSE(h_->direct);
  std::vector<std::string> kept;
  for (int i = 0; i < 200; ++i) {
    // 37 shares no factor with 200, so this yields t1000 to t1199, each once and out of order.
    std::string k = "t" + std::to_string(i * 37 % 200 + 1000);
    store(k);
    kept.push_back(k);
  }
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(db_begin(h_), 1);
  // These stores bypass store(), so names_ does not know them; an entry that survived the rollback
  // would make the list differ from kept.
  for (int i = 0; i < 50; ++i) db_store(h_, t_, ("u" + std::to_string(i)).c_str(), "x", 1);
  ASSERT_EQ(db_rollback(h_), 1);
  // Storing again after the rollback makes the tree grow from the restored pages, so a stale node
  // would spoil the order or the count.
  for (int i = 0; i < 100; ++i) {
    std::string k = "v" + std::to_string(i);
    store(k);
    kept.push_back(k);
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names(take(db_findidx(h_, "PROG"))), kept);
  reopen();
  EXPECT_EQ(names(take(db_findidx(h_, "PROG"))), kept);
  EXPECT_EQ(db_idxcount(h_, t_), kept.size());
  tree();
}
