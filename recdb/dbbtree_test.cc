// B-tree index: node layout after insertions, room tests, splits and shifts, the counts, the
// separator checks, deletion, duplicate chains, the count check and the repair operations,
// read back through the library and through the test-side decoder.
#include "dbbtree.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbbtnode.h"
#include "dbdict.h"
#include "dbrel.h"
#include "runtime/kpmem.h"
#include "recdb.h"
#include "tests/decoder.h"

using namespace dbtest;

namespace {

class Index : public DbTest {
 protected:
  void TearDown() override {
    if (h_) db_close(h_);
    h_ = nullptr;
    DbTest::TearDown();
  }
  // A new empty directory for the next case of a table.
  void fresh() {
    if (h_) db_close(h_);
    h_ = nullptr;
    DbTest::TearDown();
    DbTest::SetUp();
  }
  void open(int P, int S) {
    ASSERT_EQ(db_setparam(2, static_cast<int16_t>(P)), 1);
    ASSERT_EQ(db_setparam(1, static_cast<int16_t>(S)), 1);
    h_ = db_create(path("ix").c_str(), 1000);
    ASSERT_NE(h_, nullptr);
    t_ = db_defentity(h_, "PROG", 0, 1);
    ASSERT_NE(t_, nullptr);
  }
  void reopen() {
    if (h_) {
      ASSERT_EQ(db_close(h_), 1);
    }
    h_ = db_open(path("ix").c_str());
    ASSERT_NE(h_, nullptr);
    t_ = db_gettype(h_, "PROG");
    ASSERT_NE(t_, nullptr);
  }
  void ins(const std::string &key, uint32_t dbkey) {
    ASSERT_EQ(db_btinsert(h_, t_, dbkey, key.c_str()), 1) << key << " state " << db_state;
  }
  Db files() {
    Db db;
    std::string err;
    EXPECT_TRUE(load(path("ix"), &db, &err)) << err;
    return db;
  }
  IndexTree tree() {
    Db db = files();
    return index_tree(db, index_root(db, t_->dict_dbkey));
  }
  // The tree, checked sound.
  IndexTree sound() {
    IndexTree it = tree();
    for (const std::string &p : it.problems) ADD_FAILURE() << p;
    return it;
  }
  std::vector<std::string> keys_of(const IndexTree &it) {
    std::vector<std::string> k;
    for (auto &e : it.keys) k.push_back(e.first);
    return k;
  }
  // The counts the root holds for its children.
  std::vector<uint32_t> root_counts() {
    Db db = files();
    uint32_t root = index_root(db, t_->dict_dbkey);
    const uint8_t *pg = db.page(root / db.S + 1);
    std::vector<uint32_t> c;
    if (rd32(pg + db.P - 4) != 2) return c;
    uint32_t n = rd32(pg + 12);
    for (uint32_t i = 0; i < n; ++i) c.push_back(rd32(pg + rd16(pg + db.P - 6 - 2 * i) + 4));
    c.push_back(rd32(pg + rd16(pg + 6) - 4));
    return c;
  }
  DB_HANDLE *h_ = nullptr;
  DB_TYPE *t_ = nullptr;
};

std::vector<uint32_t> list(uint32_t *a) {
  std::vector<uint32_t> v;
  for (uint32_t *p = a; p && *p; ++p) v.push_back(*p);
  db_freeresult(a);
  return v;
}

}  // namespace

TEST_F(Index, FirstKeyMakesARootLeafRecordedInTheDictionary) {
  open(4096, 100);
  EXPECT_EQ(t_->index_root, 0u);
  ins("ALPHA", 777);
  Db db = files();
  uint32_t root = index_root(db, t_->dict_dbkey);
  ASSERT_NE(root, 0u);
  EXPECT_EQ(root, t_->index_root);
  const uint8_t *pg = db.page(root / db.S + 1);
  EXPECT_EQ(rd32(pg + db.P - 4), 1u);                    // a leaf
  EXPECT_EQ(rd32(pg + 12), 1u);                          // one entry
  EXPECT_EQ(rd16(pg + db.P - 6), 24u);                   // at offset 24
  EXPECT_EQ(rd32(pg + 24), 777u);                        // record dbkey
  EXPECT_EQ(rd32(pg + 28), 1u);                          // count
  EXPECT_STREQ(reinterpret_cast<const char *>(pg + 32), "ALPHA");
  EXPECT_EQ(rd16(pg + 6), 24u + 14 + 4);                 // entry, then the trailer
  EXPECT_EQ(rd32(pg + 24 + 14), 0u);                     // trailer of the last leaf
  EXPECT_EQ(static_cast<int16_t>(rd16(pg + 8)), 4096 - 28 - 16 - 4);
  EXPECT_EQ(t_->index_count, 1u);
  reopen();
  EXPECT_EQ(t_->index_root, root);
}

TEST_F(Index, RoomTestInBytesAndSlots) {
  // 372 usable bytes: eleven 20-byte keys (31 each) and the trailer leave 27 = 16 + 11.
  struct Case {
    size_t last_len;
    int leaves;
  } cases[] = {{16, 1}, {17, 2}};
  for (const Case &c : cases) {
    fresh();
    open(400, 100);
    for (int i = 0; i < 11; ++i) ins("K" + std::string(18, 'a') + static_cast<char>('a' + i), i + 1);
    ins("Z" + std::string(c.last_len - 1, 'z'), 99);
    IndexTree it = sound();
    EXPECT_EQ(it.leaves, static_cast<uint32_t>(c.leaves)) << c.last_len;
    EXPECT_EQ(it.root_count, 12u);
  }
  // Slots: four slots take four keys, the fifth splits with bytes to spare.
  fresh();
  open(4096, 4);
  for (const char *k : {"a", "b", "c", "d"}) ins(k, 1);
  EXPECT_EQ(sound().leaves, 1u);
  ins("e", 2);
  EXPECT_EQ(sound().leaves, 2u);
}

TEST_F(Index, LeafSplitCountsByInsertPosition) {
  struct Case {
    std::vector<std::string> keys;
    std::string add;
    std::vector<uint32_t> counts;
  } cases[] = {
      {{"b", "d", "f", "h"}, "a", {2, 3}}, {{"b", "d", "f", "h"}, "c", {1, 4}},
      {{"b", "d", "f", "h"}, "e", {2, 3}}, {{"b", "d", "f", "h"}, "g", {2, 3}},
      {{"b", "d", "f", "h"}, "i", {2, 3}}, {{"b", "d", "f", "h", "j"}, "a", {3, 3}},
      {{"b", "d", "f", "h", "j"}, "c", {3, 3}}, {{"b", "d", "f", "h", "j"}, "e", {2, 4}},
      {{"b", "d", "f", "h", "j"}, "k", {3, 3}},
  };
  for (const Case &c : cases) {
    fresh();
    open(4096, static_cast<int>(c.keys.size()));
    uint32_t old_root = 0;
    for (size_t i = 0; i < c.keys.size(); ++i) ins(c.keys[i], static_cast<uint32_t>(i + 1));
    old_root = t_->index_root;
    ins(c.add, 50);
    EXPECT_EQ(root_counts(), c.counts) << c.add;
    IndexTree it = sound();
    EXPECT_EQ(it.height, 2u);
    EXPECT_EQ(it.root_count, c.keys.size() + 1);
    EXPECT_NE(t_->index_root, old_root);  // a new inner root; the old root is the left child
    Db db = files();
    const uint8_t *pg = db.page(t_->index_root / db.S + 1);
    EXPECT_EQ(rd32(pg + 24), old_root);
  }
}

TEST_F(Index, FullLeafShiftsIntoLeftSiblingWithRoom) {
  open(4096, 4);
  for (const char *k : {"b", "d", "f", "h", "j"}) ins(k, 1);  // [b d] [f h j]
  EXPECT_EQ(root_counts(), (std::vector<uint32_t>{2, 3}));
  ins("l", 2);                                                 // [b d] [f h j l]
  ins("n", 3);                                                 // f moves left
  EXPECT_EQ(root_counts(), (std::vector<uint32_t>{3, 4}));
  IndexTree it = sound();
  EXPECT_EQ(it.leaves, 2u);
  // The leftmost leaf has no left sibling: a full one splits.
  ins("c", 4);
  ins("a", 5);
  it = sound();
  EXPECT_EQ(it.leaves, 3u);
  EXPECT_EQ(keys_of(it), (std::vector<std::string>{"a", "b", "c", "d", "f", "h", "j", "l", "n"}));
}

TEST_F(Index, SearchOperatorsAndKeysEqualToSeparators) {
  open(4096, 4);
  for (const char *k : {"b", "d", "f", "h", "j"}) ins(k, 1);  // separator "f"
  db_btpathfree();
  db_state = 0;
  db_btsearch(h_, t_->index_root, "f", "EQ", 0);
  EXPECT_EQ(db_state, 37);
  ASSERT_NE(db_btcursor.node, nullptr);
  EXPECT_EQ(db_btcursor.position, 0);  // first entry of the right leaf
  EXPECT_STREQ(reinterpret_cast<char *>(db_btcursor.node + 32), "f");
  for (const char *op : {"GT", "NE", "GE", "LE", "XX"}) {
    db_btpathfree();
    db_state = 0;
    db_btsearch(h_, t_->index_root, "a", op, 0);
    ASSERT_NE(db_btcursor.node, nullptr);
    EXPECT_EQ(db_btcursor.position, 3) << op;  // behind the last entry of the rightmost leaf
    EXPECT_EQ(db_state, 0) << op;
  }
  db_btpathfree();
  db_state = 0;
  EXPECT_EQ(db_btfind(h_, t_->index_root, "e", "EQ", 0), 0);
  EXPECT_EQ(db_state, 10);
  db_state = 0;
  db_btfind(h_, t_->index_root, "j", "EQ", 0);
  EXPECT_EQ(db_state, 37);
  db_btpathfree();
}

TEST_F(Index, LongKeysSplitByBytesSoBothHalvesFit) {
  open(400, 100);
  const size_t max = db_btmaxkey(h_);
  ASSERT_GT(max, 100u);
  std::mt19937 rng(7);
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) {
    size_t len = (i % 3 == 0) ? max : 1 + rng() % max;
    std::string k;
    for (size_t j = 0; j < len; ++j) k += static_cast<char>('A' + rng() % 26);
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::string> order = keys;
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i = 0; i < order.size(); ++i) ins(order[i], static_cast<uint32_t>(i + 1));
  IndexTree it = sound();
  EXPECT_EQ(keys_of(it), keys);
  EXPECT_EQ(it.root_count, keys.size());
  // A key too long to leave room for a second of its size is refused.
  std::string too_long(max + 1, 'Q');
  db_state = 0;
  EXPECT_EQ(db_btinsert(h_, t_, 1, too_long.c_str()), 0);
  EXPECT_EQ(db_state, 15);
  EXPECT_EQ(tree().root_count, keys.size());
}

TEST_F(Index, SeparatorAlreadyInParentIsCorruptionAndWritesNothing) {
  open(4096, 4);
  for (const char *k : {"m", "n", "o", "p", "q"}) ins(k, 1);  // [m n] [o p q], separator "o"
  ins("b", 2);
  ins("c", 3);  // [b c m n]
  uint32_t root = t_->index_root;
  ASSERT_EQ(db_close(h_), 1);
  h_ = nullptr;
  {
    // Damage the root: its separator becomes "c", the key that splitting [b c m n] for "a"
    // would hand up.
    Db db = files();
    std::fstream f(path("ix.mdb"), std::ios::in | std::ios::out | std::ios::binary);
    const uint8_t *pg = db.page(root / db.S + 1);
    size_t page_at = static_cast<size_t>(pg - db.files[0].bytes.data());
    f.seekp(static_cast<std::streamoff>(page_at + rd16(pg + db.P - 6) + 8));
    f.put('c');
  }
  reopen();
  uint32_t pages = files().total_pages();
  db_state = 0;
  EXPECT_EQ(db_btinsert(h_, t_, 9, "a"), 0);
  EXPECT_EQ(db_state, 9);
  EXPECT_EQ(files().total_pages(), pages);  // no node was made
  IndexTree it = tree();
  EXPECT_EQ(it.root_count, 7u);
  EXPECT_EQ(keys_of(it), (std::vector<std::string>{"b", "c", "m", "n", "o", "p", "q"}));
}

TEST_F(Index, DeletionLeavesEmptyLeavesThatWalksPassOver) {
  open(4096, 4);
  ins("only", 5);
  uint32_t root = t_->index_root;
  ASSERT_EQ(db_btdelete(h_, t_, "only"), 1);
  EXPECT_EQ(db_idxcount(h_, t_), 0u);
  EXPECT_EQ(db_idxfirst(h_, t_), 0u);
  IndexTree it = sound();
  EXPECT_EQ(it.empty_leaves, 1u);
  ins("again", 6);
  EXPECT_EQ(t_->index_root, root);  // the same leaf takes it
  EXPECT_EQ(db_idxfirst(h_, t_), 6u);
  db_state = 0;
  EXPECT_EQ(db_btdelete(h_, t_, "missing"), 0);
  EXPECT_EQ(db_state, 10);
  EXPECT_EQ(db_btdelete(h_, t_, "again"), 1);

  // A middle leaf emptied: the chain and every walk skip it, its parent holds 0 for it.
  for (const char *k : {"b", "d", "f", "h", "j", "l", "n"}) ins(k, static_cast<uint32_t>(k[0]));
  // [b d f] [h j l n] after a shift; "i" shifts "h" left; "k" splits the right leaf.
  ins("i", 'i');
  ins("k", 'k');  // [b d f h] [i j] [k l n]
  it = sound();
  ASSERT_EQ(it.leaves, 3u);
  for (const char *k : {"i", "j"}) ASSERT_EQ(db_btdelete(h_, t_, k), 1);
  it = sound();
  EXPECT_EQ(it.leaves, 3u);
  EXPECT_EQ(it.empty_leaves, 1u);
  EXPECT_EQ(root_counts(), (std::vector<uint32_t>{4, 0, 3}));
  EXPECT_EQ(keys_of(it), (std::vector<std::string>{"b", "d", "f", "h", "k", "l", "n"}));
  EXPECT_EQ(db_idxnext(h_, t_, "h"), static_cast<uint32_t>('k'));
  EXPECT_EQ(db_idxnext(h_, t_, "i"), static_cast<uint32_t>('k'));
  EXPECT_EQ(db_idxprior(h_, t_, "k"), static_cast<uint32_t>('h'));
  EXPECT_EQ(db_idxprior(h_, t_, "j"), static_cast<uint32_t>('h'));
  EXPECT_EQ(db_idxcount(h_, t_), 7u);
  std::vector<uint32_t> r = list(db_idxrange(h_, t_, 4, 2));
  EXPECT_EQ(r, (std::vector<uint32_t>{'h', 'k'}));
  EXPECT_EQ(list(db_findidx(h_, "PROG")).size(), 7u);
  EXPECT_EQ(db_idxcheck(h_, t_), 1);
  // The first and the last leaf emptied as well: first, last and matches pass over them.
  for (const char *k : {"b", "d", "f", "h", "l", "n"}) ASSERT_EQ(db_btdelete(h_, t_, k), 1);
  ins("m", 'm');  // [] [] [k m]
  it = sound();
  EXPECT_EQ(it.empty_leaves, 2u);
  EXPECT_EQ(db_idxfirst(h_, t_), static_cast<uint32_t>('k'));
  EXPECT_EQ(db_idxlast(h_, t_), static_cast<uint32_t>('m'));
  EXPECT_EQ(list(db_findmatch(h_, "PROG", "*", 1)), (std::vector<uint32_t>{'k', 'm'}));
  EXPECT_EQ(list(db_findmatch(h_, "PROG", "k*", 1)), (std::vector<uint32_t>{'k'}));
  EXPECT_EQ(db_idxprior(h_, t_, "k"), 0u);
  EXPECT_EQ(db_idxnext(h_, t_, "a"), static_cast<uint32_t>('k'));
  EXPECT_EQ(list(db_idxrange(h_, t_, 1, 0)), (std::vector<uint32_t>{'k', 'm'}));
}

TEST_F(Index, DuplicateChains) {
  open(4096, 100);
  ins("a", 1);
  ins("k", 2);
  ins("k", 3);
  EXPECT_EQ(t_->index_count, 3u);
  IndexTree it = sound();
  ASSERT_EQ(it.keys.size(), 2u);
  EXPECT_EQ(it.keys[1].second, (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(db_idxcount(h_, t_), 2u);
  ins("k", 4);
  EXPECT_EQ(list(db_findidx(h_, "PROG")), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(db_idxlast(h_, t_), 2u);  // a chain stands for its key through its first record
  // One record of a chain leaves it; a chain of two becomes a single entry.
  EXPECT_EQ(db_btdeleterec(h_, t_, "k", 3), 1);
  EXPECT_EQ(sound().keys[1].second, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(db_btdeleterec(h_, t_, "k", 2), 1);
  Db db = files();
  it = index_tree(db, t_->index_root);
  EXPECT_EQ(it.keys[1].second, (std::vector<uint32_t>{4}));
  const uint8_t *pg = db.page(t_->index_root / db.S + 1);
  EXPECT_GT(static_cast<int16_t>(rd16(pg + db.P - 8)), 0);  // slot 1 positive again
  db_state = 0;
  EXPECT_EQ(db_btdeleterec(h_, t_, "k", 99), 0);
  EXPECT_EQ(db_state, 10);
  // Deleting the key removes every record of its chain.
  ins("k", 5);
  ASSERT_EQ(db_btdelete(h_, t_, "k"), 1);
  EXPECT_EQ(list(db_findidx(h_, "PROG")), (std::vector<uint32_t>{1}));
  EXPECT_EQ(db_idxfirst(h_, t_), 1u);
}

TEST_F(Index, ChainExtensionInPlaceAtSixFreeBytesElseSplit) {
  // Usable 372 bytes; trailer 4. Eleven 20-byte keys (31 bytes each) leave 27; a 10-byte key
  // (21) leaves 6: a chain of two fits in place. A 11-byte key leaves 5: the leaf splits.
  struct Case {
    size_t len;
    uint32_t leaves;
  } cases[] = {{10, 1}, {11, 2}};
  for (const Case &c : cases) {
    fresh();
    open(400, 100);
    for (int i = 0; i < 11; ++i) ins("K" + std::string(18, 'a') + static_cast<char>('a' + i), i + 1);
    std::string d = "Z" + std::string(c.len - 1, 'z');
    ins(d, 50);
    ins(d, 51);
    IndexTree it = sound();
    EXPECT_EQ(it.leaves, c.leaves) << c.len;
    EXPECT_EQ(it.keys.back().second, (std::vector<uint32_t>{50, 51}));
    if (c.leaves == 2) {
      std::vector<uint32_t> rc = root_counts();
      ASSERT_EQ(rc.size(), 2u);
      EXPECT_EQ(rc[0] + rc[1], 12u);
    }
    EXPECT_EQ(db_idxcheck(h_, t_), 1);
  }
}

TEST_F(Index, CountCheckFindsAWrongRootCount) {
  open(4096, 4);
  ins("a", 1);
  EXPECT_EQ(db_idxcheck(h_, t_), 1);  // a leaf root
  for (const char *k : {"b", "c", "d", "e"}) ins(k, 1);
  EXPECT_EQ(db_idxcheck(h_, t_), 1);
  uint32_t root = t_->index_root;
  ASSERT_EQ(db_close(h_), 1);
  h_ = nullptr;
  {
    Db db = files();
    const uint8_t *pg = db.page(root / db.S + 1);
    size_t at = static_cast<size_t>(pg - db.files[0].bytes.data()) + rd16(pg + db.P - 6) + 4;
    std::fstream f(path("ix.mdb"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(9);
  }
  reopen();
  EXPECT_EQ(db_idxcheck(h_, t_), 0);
}

TEST_F(Index, RawSeparatorReplacementMovesTheEntriesBehind) {
  open(4096, 4);
  for (const char *k : {"b", "d", "f", "h", "j", "l", "n", "p"}) ins(k, 1);
  Db db = files();
  const uint8_t *root = db.page(t_->index_root / db.S + 1);
  std::vector<uint8_t> pg(root, root + db.P);
  ASSERT_EQ(rd32(pg.data() + db.P - 4), 2u);
  ASSERT_GE(rd32(pg.data() + 12), 1u);
  uint16_t fo = rd16(pg.data() + 6);
  int16_t fb = static_cast<int16_t>(rd16(pg.data() + 8));
  uint16_t s0 = rd16(pg.data() + db.P - 6);
  db_btsetkey(pg.data(), db.P, pg.data() + s0 + 8, "fff", 0);
  EXPECT_STREQ(reinterpret_cast<char *>(pg.data() + s0 + 8), "fff");
  EXPECT_EQ(rd16(pg.data() + 6), fo + 2);
  EXPECT_EQ(static_cast<int16_t>(rd16(pg.data() + 8)), fb - 2);
  // The trailer moved with the bytes behind the key.
  EXPECT_EQ(rd32(pg.data() + fo + 2 - 8), rd32(root + fo - 8));
  // Space bookkeeping for one entry.
  std::vector<uint8_t> leaf(db.P, 0);
  leaf[4] = 0xDB;
  leaf[6] = 24;
  uint16_t free0 = static_cast<uint16_t>(db.P - 28);
  leaf[8] = static_cast<uint8_t>(free0);
  leaf[9] = static_cast<uint8_t>(free0 >> 8);
  db_btspace(leaf.data(), 14, 0);
  EXPECT_EQ(rd32(leaf.data() + 12), 1u);
  EXPECT_EQ(rd16(leaf.data() + 6), 38u);
  EXPECT_EQ(rd16(leaf.data() + 8), free0 - 16);
  db_btspace(leaf.data(), 14, 1);
  EXPECT_EQ(rd16(leaf.data() + 8), free0);
}

// ---- changed ranges ----------------------------------------------------------------------------

// bt_span trims a range to its first and last differing byte, wherever those lie (near an end,
// deep inside a long equal stretch, at the page's start) and however long the range is.
TEST(IndexSpans, TrimmedToTheFirstAndLastDifferingByte) {
  std::vector<uint8_t> old(4096), buf;
  std::mt19937 rng(7);
  for (auto &x : old) x = static_cast<uint8_t>(rng());
  const size_t starts[] = {0, 1, 6, 24, 100, 4000};
  const size_t lengths[] = {1, 2, 7, 15, 16, 17, 31, 33, 63, 64, 65, 200};
  for (size_t a : starts)
    for (size_t len : lengths) {
      const size_t b = std::min<size_t>(a + len, old.size());
      // Differing bytes: none, one at each end, one inside, a pair far apart.
      const std::vector<std::vector<size_t>> diffs = {
          {}, {a}, {b - 1}, {a + (b - a) / 2}, {a, b - 1}, {a + (b - a) / 3, a + 2 * (b - a) / 3}};
      for (auto d : diffs) {
        std::sort(d.begin(), d.end());
        d.erase(std::unique(d.begin(), d.end()), d.end());
        buf = old;
        for (size_t i : d) buf[i] ^= 0x5A;
        // Bytes that differ just outside the range are not looked at.
        if (a > 0) buf[a - 1] ^= 1;
        if (b < buf.size()) buf[b] ^= 1;
        BtSpans sp;
        bt_span(&sp, old.data(), buf.data(), a, b);
        if (d.empty()) {
          EXPECT_EQ(sp.n, 0) << a << "+" << len;
          continue;
        }
        ASSERT_EQ(sp.n, 1) << a << "+" << len;
        const size_t lo = *std::min_element(d.begin(), d.end()), hi = *std::max_element(d.begin(), d.end()) + 1;
        EXPECT_EQ(sp.s[0].at, lo) << a << "+" << len;
        EXPECT_EQ(sp.s[0].n, hi - lo) << a << "+" << len;
      }
    }
}

// Ranges that begin at most 16 bytes after the last span end join it; farther ones add a span.
TEST(IndexSpans, CloseRangesJoin) {
  std::vector<uint8_t> old(4096, 0), buf(4096, 0);
  for (size_t i : {100u, 110u, 126u, 143u, 300u}) buf[i] = 1;
  BtSpans sp;
  bt_span(&sp, old.data(), buf.data(), 90, 112);    // [100, 111)
  bt_span(&sp, old.data(), buf.data(), 112, 130);   // 126 is 15 past 111: joined
  bt_span(&sp, old.data(), buf.data(), 130, 200);   // 143 is 16 past 127: joined
  bt_span(&sp, old.data(), buf.data(), 200, 400);   // 300: a span of its own
  ASSERT_EQ(sp.n, 2);
  EXPECT_EQ(sp.s[0].at, 100);
  EXPECT_EQ(sp.s[0].n, 44);
  EXPECT_EQ(sp.s[1].at, 300);
  EXPECT_EQ(sp.s[1].n, 1);
}

// ---- repair ------------------------------------------------------------------------------------

namespace {

struct RepairCase {
  const char *name;
  int slots;
  int keys;
  std::vector<int> empty;  // key numbers whose leaf is emptied, then repaired, in order
  int merges, borrows, collapses;  // at least this many of each
};

// What a repair did with the parent of the emptied leaf.
enum Outcome { kNone, kRemoved, kMerged, kBorrowed, kCollapsed };

std::string knum(int i) {
  char b[16];
  snprintf(b, sizeof b, "k%04d", i);
  return b;
}

}  // namespace

class Repair : public Index, public ::testing::WithParamInterface<RepairCase> {};

// Empties the leaf holding key k and takes it out of the tree with the repair.
static void empty_and_repair(DB_HANDLE *h, DB_TYPE *t, const std::string &k,
                             std::map<std::string, uint32_t> *model, const std::string &file,
                             Outcome *out) {
  *out = kNone;
  db_state = 0;
  db_btpathfree();
  db_btsearch(h, t->index_root, k.c_str(), "EQ", 0);
  ASSERT_EQ(db_state, 37);
  std::vector<std::string> in_leaf;
  const uint32_t P = h->files->page_size;
  for (uint32_t i = 0; i < pg_slot_count(db_btcursor.node); ++i)
    in_leaf.push_back(reinterpret_cast<const char *>(db_btcursor.node + pg_slot(db_btcursor.node, P, i) + 8));
  db_btpathfree();
  db_state = 0;
  for (const std::string &x : in_leaf) {
    ASSERT_EQ(db_btdelete(h, t, x.c_str()), 1);
    model->erase(x);
  }
  db_btsearch(h, t->index_root, k.c_str(), "EQ", 0);
  db_state = 0;
  BtreePathEntry *e = db_btpathpop();
  if (!e) {  // the root leaf: nothing to repair
    db_state = 0;
    return;
  }
  const uint32_t q = e->node;
  const bool q_root = q == t->index_root;
  Db db;
  std::string err;
  ASSERT_TRUE(load(file, &db, &err)) << err;
  const uint32_t q_entries = rd32(db.page(q / db.S + 1) + 12);
  uint32_t next = 0;
  ASSERT_EQ(db_btunderflow(h, e, t->dict_dbkey, next), 1) << "state " << db_state;
  kp_freemem(e);
  db_btpathfree();
  db = Db();
  ASSERT_TRUE(load(file, &db, &err)) << err;
  std::vector<uint32_t> free_pages;
  check(db, nullptr, &free_pages);
  bool q_freed = std::find(free_pages.begin(), free_pages.end(), q) != free_pages.end();
  if (q_entries > 1) *out = kRemoved;
  else if (q_root) *out = q_freed ? kCollapsed : kNone;
  else *out = q_freed ? kMerged : kBorrowed;
}

TEST_P(Repair, EmptiedLeavesLeaveTheTreeWithSoundCounts) {
  const RepairCase &c = GetParam();
  open(4096, c.slots);
  std::map<std::string, uint32_t> model;
  std::vector<int> order(c.keys);
  for (int i = 0; i < c.keys; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (int i : order) {
    ins(knum(i), static_cast<uint32_t>(i + 1));
    model[knum(i)] = static_cast<uint32_t>(i + 1);
  }
  uint32_t pages_before = files().total_pages();
  int seen[5] = {};
  for (int k : c.empty) {
    if (!model.count(knum(k))) continue;
    Outcome o;
    empty_and_repair(h_, t_, knum(k), &model, path("ix"), &o);
    seen[o]++;
    IndexTree it = sound();
    std::vector<std::string> want;
    for (auto &m : model) want.push_back(m.first);
    ASSERT_EQ(keys_of(it), want) << "after emptying the leaf of " << k;
    EXPECT_EQ(it.root_count, model.size());
    EXPECT_EQ(it.empty_leaves, model.empty() ? 1u : 0u);  // only an emptied root leaf stays
    EXPECT_EQ(db_idxcheck(h_, t_), 1);
  }
  EXPECT_GE(seen[kMerged], c.merges);
  EXPECT_GE(seen[kBorrowed], c.borrows);
  EXPECT_GE(seen[kCollapsed], c.collapses);
  // Freed nodes went to the free-page chain: the file did not grow, and new keys reuse pages.
  EXPECT_EQ(files().total_pages(), pages_before);
  Db db = files();
  std::vector<uint32_t> free_pages;
  check(db, nullptr, &free_pages);
  EXPECT_FALSE(free_pages.empty());
  for (int i = c.keys; i < c.keys + 40; ++i) {
    ins(knum(i), static_cast<uint32_t>(i + 1));
    model[knum(i)] = static_cast<uint32_t>(i + 1);
  }
  IndexTree it = sound();
  EXPECT_EQ(it.root_count, model.size());
  std::vector<uint32_t> all = list(db_findidx(h_, "PROG"));
  std::vector<uint32_t> want;
  for (auto &m : model) want.push_back(m.second);
  EXPECT_EQ(all, want);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, Repair,
    ::testing::Values(RepairCase{"collapse_two_levels", 4, 12, {0, 11, 5}, 0, 0, 1},
                      RepairCase{"merges", 3, 60, {0, 3, 6, 9, 12, 15, 18, 21}, 2, 0, 0},
                      RepairCase{"borrows", 3, 200,
                                 {100, 103, 106, 109, 112, 115, 118, 121, 124, 127, 130, 133, 136},
                                 1, 1, 0},
                      RepairCase{"collapse_root", 3, 10, {0, 2, 4, 6, 8, 9}, 0, 0, 1},
                      RepairCase{"everything", 4, 64,
                                 {63, 60, 57, 54, 51, 48, 45, 42, 39, 36, 33, 30, 27, 24, 21, 18,
                                  15, 12, 9, 6, 3, 0},
                                 1, 0, 1}),
    [](const ::testing::TestParamInfo<RepairCase> &i) { return std::string(i.param.name); });

TEST_F(Index, SeparatorForAnUnreadableOrLeafParentIsRefused) {
  open(4096, 4);
  for (const char *k : {"b", "d", "f", "h"}) ins(k, 1);
  uint32_t leaf = t_->index_root;
  struct Case {
    uint32_t parent;
    uint16_t code;
  } cases[] = {{4000000, 9}, {leaf, 36}};
  for (const Case &c : cases) {
    uint32_t pages = files().total_pages();
    db_btpathfree();
    ASSERT_EQ(db_btpathpush(c.parent, 0, 0, 0), 1);
    db_state = 0;
    // Splitting the full leaf would hand "c" or "d" up to the parent on the path.
    EXPECT_EQ(db_btsplit(h_, "c", t_->dict_dbkey, leaf, 7, 1, 0, 0), 0);
    EXPECT_EQ(db_state, c.code) << c.parent;
    db_btpathfree();
    EXPECT_EQ(files().total_pages(), pages);  // no node was made
    IndexTree it = sound();
    EXPECT_EQ(keys_of(it), (std::vector<std::string>{"b", "d", "f", "h"}));
  }
}

namespace {

// A key with its bytes in hexadecimal, for messages.
std::string op_key(const std::string &k) {
  std::string s;
  char b[4];
  for (unsigned char c : k) {
    snprintf(b, sizeof b, "%02x", c);
    s += b;
  }
  return s;
}

std::vector<uint8_t> file_bytes(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(Index, InPlaceNodeChangesGiveTheFilesAndCountsOfDecodedNodes) {
  // Stores with ascending, random and long keys (leaves with room, left shifts, splits),
  // further records under present keys (chains), and deletions of keys and of single records,
  // once with the nodes changed where they stand in the mapping and once decoded and encoded:
  // the same file bytes and the same I/O counts, and fewer write calls and journaled changes in
  // place.
  struct Geometry {
    int P, S;
  };
  for (Geometry geo : {Geometry{400, 6}, Geometry{400, 100}, Geometry{4096, 100}, Geometry{4096, 9}}) {
    SCOPED_TRACE("P " + std::to_string(geo.P) + ", S " + std::to_string(geo.S));
    std::vector<uint8_t> bytes[2];
    DbIoCounts counts[2];
    uint64_t calls[2];
    for (int inplace = 0; inplace < 2; ++inplace) {
      fresh();
      bt_testinplace(inplace == 1);
      open(geo.P, geo.S);
      DB_TYPE *more = db_defentity(h_, "MORE", 0, 0);
      ASSERT_NE(more, nullptr);
      t_ = db_gettype(h_, "PROG");
      std::mt19937 rng(static_cast<unsigned>(geo.P * 7 + geo.S));
      std::vector<std::string> keys;
      int ascending = 0;
      const DbIoCounts c0 = db_iocounts;
      const uint64_t w0 = db_ioways.syscalls + db_ioways.journaled;
      for (int op = 0; op < 4000; ++op) {
        unsigned r = rng() % 20;
        db_state = 0;
        if (r < 11 || keys.empty()) {
          std::string k;
          if (r < 5) {
            char b[16];
            snprintf(b, sizeof b, "a%06d", ascending++);
            k = b;
          } else if (r < 9) {
            k = "r" + std::to_string(rng() % 100000);
          } else {
            k = "L" + std::string(10 + rng() % 60, static_cast<char>('a' + rng() % 26)) + std::to_string(op);
          }
          if (db_store(h_, t_, k.c_str(), "v", 1)) keys.push_back(k);
        } else if (r < 15) {
          const std::string &k = keys[rng() % keys.size()];
          uint32_t d = db_store(h_, more, ("m" + std::to_string(op)).c_str(), "d", 1);
          ASSERT_NE(d, 0u);
          ASSERT_EQ(db_btinsert(h_, t_, d, k.c_str()), 1) << k << " " << db_state;
        } else if (r < 18) {
          size_t i = rng() % keys.size();
          db_delete(h_, t_, keys[i].c_str());
          keys.erase(keys.begin() + static_cast<long>(i));
        } else {
          db_btdeleterec(h_, t_, keys[rng() % keys.size()].c_str(), 0);
        }
      }
      counts[inplace].read = db_iocounts.read - c0.read;
      counts[inplace].written = db_iocounts.written - c0.written;
      calls[inplace] = db_ioways.syscalls + db_ioways.journaled - w0;
      IndexTree it = sound();
      EXPECT_GT(it.height, 1u);
      ASSERT_EQ(db_close(h_), 1);
      h_ = nullptr;
      bytes[inplace] = file_bytes(path("ix.mdb"));
    }
    bt_testinplace(true);
    EXPECT_GT(bytes[0].size(), 10000u);
    EXPECT_TRUE(bytes[0] == bytes[1]);
    EXPECT_EQ(counts[0].read, counts[1].read);
    EXPECT_EQ(counts[0].written, counts[1].written);
    EXPECT_LT(calls[1], calls[0]);
  }
}

TEST_F(Index, KeysOfEveryLengthAndByteFindThePlaceOfTheDecodedPath) {
  // Keys of 1 to 40 bytes made of low and high bytes, most of them a prefix of one of three long
  // keys with one byte changed: keys that differ only in a byte at or after an eight-byte
  // boundary, keys that end where another goes on, bytes above 0x7f. Some are stored more than
  // once (chains). In small pages long keys also lie near the page's end. Stored with nodes
  // changed in place and decoded: the same cursor after every store, the same file, the keys in
  // byte order; searches for stored and unstored keys find exactly the stored ones.
  const unsigned char bytes_of[] = {1, '0', 'a', 0x7f, 0x80, 0xfe, 0xff};
  struct Geometry {
    int P, S;
  };
  for (Geometry geo : {Geometry{400, 40}, Geometry{4096, 100}}) {
    SCOPED_TRACE("P " + std::to_string(geo.P));
    std::vector<uint8_t> file[2];
    std::vector<uint32_t> seen[2];
    std::vector<bool> found[2];
    std::map<std::string, uint32_t> stored;
    std::vector<std::string> probes;
    for (int inplace = 0; inplace < 2; ++inplace) {
      fresh();
      bt_testinplace(inplace == 1);
      open(geo.P, geo.S);
      std::mt19937 rng(3);
      std::string base[3];
      for (std::string &b : base)
        for (int i = 0; i < 40; ++i) b += static_cast<char>(bytes_of[rng() % sizeof bytes_of]);
      stored.clear();
      probes.clear();
      for (int op = 0; op < 700; ++op) {
        std::string k = base[rng() % 3].substr(0, 1 + rng() % (geo.P < 1000 ? 24 : 40));
        if (rng() % 4) k[rng() % k.size()] = static_cast<char>(bytes_of[rng() % sizeof bytes_of]);
        probes.push_back(k + static_cast<char>(bytes_of[rng() % sizeof bytes_of]));
        probes.push_back(k.substr(0, k.size() - 1) + static_cast<char>(bytes_of[rng() % sizeof bytes_of]));
        ins(k, static_cast<uint32_t>(op + 1));
        stored[k]++;
        ASSERT_NE(db_btcursor.node, nullptr) << op;
        seen[inplace].push_back(db_btcursor.dbkey);
        seen[inplace].push_back(db_btcursor.position);
      }
      for (auto &[k, n] : stored) probes.push_back(k);
      for (const std::string &k : probes) {
        if (k.find('\0') != std::string::npos) continue;
        db_btpathfree();
        db_state = 0;
        db_btsearch(h_, t_->index_root, k.c_str(), "EQ", 0);
        found[inplace].push_back(db_state == 37);
        EXPECT_EQ(db_state == 37, stored.count(k) == 1) << op_key(k);
      }
      db_btpathfree();
      IndexTree it = sound();
      ASSERT_EQ(it.keys.size(), stored.size());
      size_t i = 0;
      for (auto &[k, n] : stored) {
        EXPECT_EQ(it.keys[i].first, k);
        EXPECT_EQ(it.keys[i].second.size(), n) << op_key(k);
        ++i;
      }
      ASSERT_EQ(db_close(h_), 1);
      h_ = nullptr;
      file[inplace] = file_bytes(path("ix.mdb"));
    }
    bt_testinplace(true);
    EXPECT_LT(stored.size(), 700u);  // some keys went into chains
    EXPECT_TRUE(seen[0] == seen[1]);
    EXPECT_TRUE(found[0] == found[1]);
    EXPECT_TRUE(file[0] == file[1]);
  }
}

TEST_F(Index, KeysPutIntoALeafInPlaceLeaveTheCursorOfTheDecodedPath) {
  // Keys in random order go into leaves with room at the front, the middle and the end; after
  // each store the cursor (leaf, position, the leaf's used bytes and slots) is the same whether
  // the leaf was changed where it stands or decoded and encoded.
  std::vector<std::vector<uint8_t>> seen[2];
  for (int inplace = 0; inplace < 2; ++inplace) {
    fresh();
    bt_testinplace(inplace == 1);
    open(4096, 100);
    std::mt19937 rng(11);
    for (int op = 0; op < 600; ++op) {
      std::string k = "k" + std::to_string(rng() % 100000) + std::string(rng() % 12, 'x');
      if (db_btinsert(h_, t_, static_cast<uint32_t>(op + 1), k.c_str()) != 1) continue;
      ASSERT_NE(db_btcursor.node, nullptr) << k;
      const uint8_t *c = db_btcursor.node;
      const uint32_t fo = pg_free_offset(c), low = 4096 - 4 - 2 * pg_slot_count(c);
      ASSERT_LE(fo, low) << k;
      std::vector<uint8_t> v(c, c + fo);
      v.insert(v.end(), c + low, c + 4096);
      for (uint32_t x : {db_btcursor.dbkey, static_cast<uint32_t>(db_btcursor.position)})
        v.insert(v.end(), reinterpret_cast<const uint8_t *>(&x), reinterpret_cast<const uint8_t *>(&x) + 4);
      seen[inplace].push_back(std::move(v));
    }
    sound();
  }
  bt_testinplace(true);
  ASSERT_GT(seen[0].size(), 500u);
  ASSERT_EQ(seen[0].size(), seen[1].size());
  for (size_t i = 0; i < seen[0].size(); ++i) ASSERT_TRUE(seen[0][i] == seen[1][i]) << "store " << i;
}

TEST_F(Index, KeysAfterAscendingOnesFindThePlaceOfTheDecodedPath) {
  // Ascending keys go behind the last key of every node on their path; the key that follows
  // them is the last key again (a chain), falls just before it, between the first keys, before
  // all of them or behind them. Its cursor, the tree and the file are those of the decoded path.
  const char *const next_keys[] = {"a000599", "a000598x", "a0005", "a000001x", "0", "b"};
  for (const char *next : next_keys) {
    SCOPED_TRACE(next);
    std::vector<uint8_t> cursor[2], bytes[2];
    for (int inplace = 0; inplace < 2; ++inplace) {
      fresh();
      bt_testinplace(inplace == 1);
      open(4096, 9);
      for (int i = 0; i < 600; ++i) {
        char b[16];
        snprintf(b, sizeof b, "a%06d", i);
        ins(b, static_cast<uint32_t>(i + 1));
      }
      ins(next, 1000);
      ASSERT_NE(db_btcursor.node, nullptr);
      const uint8_t *c = db_btcursor.node;
      const uint32_t fo = pg_free_offset(c), low = 4096 - 4 - 2 * pg_slot_count(c);
      ASSERT_LE(fo, low);
      cursor[inplace].assign(c, c + fo);
      cursor[inplace].insert(cursor[inplace].end(), c + low, c + 4096);
      for (uint32_t x : {db_btcursor.dbkey, static_cast<uint32_t>(db_btcursor.position)})
        cursor[inplace].insert(cursor[inplace].end(), reinterpret_cast<const uint8_t *>(&x),
                               reinterpret_cast<const uint8_t *>(&x) + 4);
      IndexTree it = sound();
      EXPECT_GT(it.height, 2u);
      EXPECT_EQ(it.keys.size(), std::string(next) == "a000599" ? 600u : 601u);
      ASSERT_EQ(db_close(h_), 1);
      h_ = nullptr;
      bytes[inplace] = file_bytes(path("ix.mdb"));
    }
    bt_testinplace(true);
    EXPECT_TRUE(cursor[0] == cursor[1]);
    EXPECT_TRUE(bytes[0] == bytes[1]);
  }
}

TEST_F(Index, TheCursorReadLateHoldsWhatItHeldReadAtOnce) {
  // After a key is stored, the cursor is read at once or only after a table of later steps, with
  // the leaf changed in place and decoded. Steps that do not move the cursor: a record of a type
  // without an index (the file grows), a key refused as too long, a key put before the leaf's
  // first one by other means, the database closed; after them it holds what it held read at
  // once (the leaf's used bytes and slots, position and dbkey), and for a key put into a leaf
  // with room, the leaf as the file held it right after the store. Steps that move it (next
  // key, prior key, a deletion, another store) leave the same cursor in all four ways. The next
  // and the prior key at the end are those of the decoded walk.
  enum Step { kPlain, kRefused, kLeafWritten, kClosed, kNext, kPrior, kDelete, kStore };
  const std::vector<std::vector<Step>> cases = {
      {},          {kPlain},         {kRefused},         {kLeafWritten},       {kClosed},
      {kPlain, kRefused, kClosed},   {kPlain, kLeafWritten}, {kNext},         {kPrior},
      {kDelete},   {kStore},         {kPlain, kDelete, kClosed}, {kLeafWritten, kStore, kNext}};
  constexpr uint32_t P = 1024, S = 40;
  auto moves = [](const std::vector<Step> &steps) {
    return std::any_of(steps.begin(), steps.end(), [](Step x) { return x >= kNext; });
  };
  struct Seen {
    std::vector<uint8_t> bytes;  // used bytes from offset 4 and slots
    uint32_t page_key = 0, dbkey = 0, position = 0;
    bool operator==(const Seen &o) const {
      return bytes == o.bytes && page_key == o.page_key && dbkey == o.dbkey && position == o.position;
    }
  };
  auto seen = [&]() {
    Seen v;
    const uint8_t *pg = db_btcursor.node;
    EXPECT_NE(pg, nullptr);
    if (!pg) return v;
    const uint32_t fo = pg_free_offset(pg), low = P - 4 - 2 * pg_slot_count(pg);
    EXPECT_LE(fo, low);
    v.bytes.assign(pg + 4, pg + (fo <= low ? fo : 4));
    v.bytes.insert(v.bytes.end(), pg + low, pg + P);
    v.page_key = pg_dbkey(pg);
    v.dbkey = db_btcursor.dbkey;
    v.position = db_btcursor.position;
    return v;
  };
  int put_into_room = 0, leaf_written = 0;
  for (const char *k : {"k0500x", "k9999", "k0000", "k4321yy", "k7000"}) {
    Seen first;  // the cursor read at once, the first time
    for (size_t c = 0; c < cases.size(); ++c) {
      Seen ways[2][2];
      for (int inplace = 0; inplace < 2; ++inplace) {
        for (int late = 0; late < 2; ++late) {
          SCOPED_TRACE(testing::Message() << "key " << k << " case " << c << " in place " << inplace << " late " << late);
          fresh();
          bt_testinplace(inplace == 1);
          open(P, S);
          DB_TYPE *plain = db_defentity(h_, "PLAIN", 0, 0);
          ASSERT_NE(plain, nullptr);
          std::mt19937 rng(5);
          std::vector<std::string> keys;
          for (uint32_t i = 1; i <= 150; ++i) {
            char b[16];
            snprintf(b, sizeof b, "k%04u", static_cast<unsigned>(rng() % 10000));
            if (strcmp(b, k) != 0 && db_btinsert(h_, t_, i, b) == 1) keys.push_back(b);
          }
          ins(k, 7777);
          const uint32_t leaf = db_btcursor.dbkey, position = db_btcursor.position;
          if (!late) {
            Seen now = seen();
            if (first.bytes.empty()) {
              first = now;
              Db db = files();
              const uint8_t *pg = db.page(leaf / S + 1);
              ASSERT_NE(pg, nullptr);
              if (position < rd32(pg + 12) &&
                  strcmp(reinterpret_cast<const char *>(pg + rd16(pg + P - 6 - 2 * position) + 8), k) == 0) {
                const uint32_t fo = rd16(pg + 6), low = P - 4 - 2 * rd32(pg + 12);
                std::vector<uint8_t> file(pg + 4, pg + fo);
                file.insert(file.end(), pg + low, pg + P);
                EXPECT_TRUE(now.bytes == file);
                ++put_into_room;
              }
            }
            EXPECT_TRUE(now == first);
          }
          for (Step st : cases[c]) {
            if (st == kPlain) {
              for (int i = 0; i < 8; ++i)
                ASSERT_NE(db_store(h_, plain, ("p" + std::to_string(i)).c_str(), std::string(300, 'p').c_str(), 300), 0u);
            } else if (st == kRefused) {
              EXPECT_EQ(db_btinsert(h_, t_, 1, std::string(P, 'z').c_str()), 0);
              EXPECT_EQ(db_state, 15);
            } else if (st == kLeafWritten) {
              // The leaf gets a key before its first one (when that is not k), written as a
              // node page is written.
              std::vector<uint8_t> buf(P);
              ASSERT_EQ(bt_readpage(h_, leaf, buf.data(), 1), 1);
              if (position == 0 || pg_slot_count(buf.data()) >= S || pg_free_bytes(buf.data()) < 40) continue;
              std::string before = reinterpret_cast<const char *>(buf.data() + rd16(buf.data() + P - 6) + 8);
              before.back()--;
              before += "~";
              ++leaf_written;
              ASSERT_EQ(db_btputkey(h_, buf.data(), leaf, before.c_str(), 8888, 0), 1);
            } else if (st == kClosed) {
              ASSERT_EQ(db_close(h_), 1);
              h_ = nullptr;
            } else {
              if (!h_) reopen();
              if (st == kNext) {
                db_idxnext(h_, t_, k);
              } else if (st == kPrior) {
                db_idxprior(h_, t_, k);
              } else if (st == kDelete) {
                ASSERT_EQ(db_btdelete(h_, t_, keys[keys.size() / 2].c_str()), 1);
              } else {
                ins(std::string(k) + "5", 9999);
              }
            }
          }
          ways[inplace][late] = seen();
          if (!moves(cases[c])) {
            EXPECT_TRUE(ways[inplace][late] == first);
            EXPECT_EQ(ways[inplace][late].page_key, db_pagekey(leaf, S));
          }
          if (!h_) reopen();
          IndexTree it = tree();
          size_t at = 0;
          while (at < it.keys.size() && it.keys[at].first != k) ++at;
          ASSERT_LT(at, it.keys.size());
          EXPECT_EQ(db_idxnext(h_, t_, k), at + 1 < it.keys.size() ? it.keys[at + 1].second[0] : 0u);
          EXPECT_EQ(db_idxprior(h_, t_, k), at > 0 ? it.keys[at - 1].second[0] : 0u);
        }
      }
      EXPECT_TRUE(ways[0][0] == ways[0][1] && ways[0][0] == ways[1][0] && ways[0][0] == ways[1][1])
          << "key " << k << " case " << c;
    }
  }
  bt_testinplace(true);
  EXPECT_GE(put_into_room, 3);
  EXPECT_GE(leaf_written, 8);
}

TEST_F(Index, LeftShiftsInPlaceGiveTheBytesOfDecodedNodes) {
  // Sequences that fill the rightmost leaf or a middle one again and again, so that most
  // insertions shift an entry into the left sibling: separators of the old one's length and of
  // other lengths, entries that move as duplicate chains, new keys that move themselves. The
  // nodes changed in place and decoded and encoded give the same files and I/O counts.
  struct Case {
    const char *name;
    std::function<std::string(int)> key;  // the key of insertion i, in the order made
    int chain_every;                       // every n-th key gets a second record (0: none)
  };
  auto num = [](const char *fmt, int i) {
    char b[32];
    snprintf(b, sizeof b, fmt, i);
    return std::string(b);
  };
  const Case cases[] = {
      {"ascending, one length", [&](int i) { return num("k%06d", i); }, 0},
      {"ascending, lengths varying", [&](int i) { return num("k%06d", i) + std::string(i % 7, 'x'); }, 0},
      {"ascending, lengths growing", [&](int i) { return "k" + std::string(1 + i / 90, 'a') + num("%05d", i); }, 0},
      {"ascending, with chains", [&](int i) { return num("k%06d", i); }, 3},
      {"evens, then the odds between them",
       [&](int i) { return i < 700 ? num("k%06d", 2 * i) : num("k%06d", 2 * (i - 700) + 1); }, 0},
  };
  struct Geometry {
    int P, S;
  };
  for (const Case &c : cases) {
    for (Geometry geo : {Geometry{400, 6}, Geometry{400, 100}, Geometry{4096, 100}}) {
      SCOPED_TRACE(std::string(c.name) + ", P " + std::to_string(geo.P) + ", S " + std::to_string(geo.S));
      std::vector<uint8_t> bytes[2];
      DbIoCounts counts[2];
      for (int inplace = 0; inplace < 2; ++inplace) {
        fresh();
        bt_testinplace(inplace == 1);
        open(geo.P, geo.S);
        const DbIoCounts c0 = db_iocounts;
        std::vector<std::string> keys;
        for (int i = 0; i < 1400; ++i) {
          keys.push_back(c.key(i));
          ins(keys.back(), static_cast<uint32_t>(1000 + i));
          if (c.chain_every && i % c.chain_every == 0) ins(keys.back(), static_cast<uint32_t>(900000 + i));
        }
        counts[inplace].read = db_iocounts.read - c0.read;
        counts[inplace].written = db_iocounts.written - c0.written;
        IndexTree it = sound();
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys_of(it), keys);
        ASSERT_EQ(db_close(h_), 1);
        h_ = nullptr;
        bytes[inplace] = file_bytes(path("ix.mdb"));
      }
      bt_testinplace(true);
      EXPECT_TRUE(bytes[0] == bytes[1]);
      EXPECT_EQ(counts[0].read, counts[1].read);
      EXPECT_EQ(counts[0].written, counts[1].written);
    }
  }
}

TEST(IndexLayout, CanonicalCheckTellsEncodedNodesFromAlteredOnes) {
  // Nodes as the encoder writes them pass; each alteration that decoding and encoding would not
  // give back fails, with and without chains, in leaves and inner nodes, at the first, a middle
  // and the last entry (the eight-at-a-time slot test and its remainder).
  const BtGeom g{4096, 100};
  const uint32_t key = 700;
  auto leaf = [](size_t n, bool chain_at_3) {
    BtNode x;
    x.dbkey = key;
    x.leaf = true;
    x.trailer = true;
    x.link = 1234;
    for (size_t i = 0; i < n; ++i) {
      BtEntry e;
      e.a = static_cast<uint32_t>(100 + i);
      e.key = "k" + std::to_string(1000 + i);
      if (chain_at_3 && i == 3) e.recs = {5, 6, 7};
      x.e.push_back(e);
    }
    return x;
  };
  BtNode inner = leaf(11, false);
  inner.leaf = false;
  inner.tcount = 9;
  for (BtEntry &e : inner.e) e.count = 4;
  struct Case {
    const char *what;
    BtNode node;
    std::function<void(uint8_t *, const BtNode &)> alter;  // null: unchanged
    bool ok;
  };
  auto slot_off = [&](uint32_t i) { return g.P - 6 - 2 * i; };
  auto entry_off = [&](const uint8_t *pg, uint32_t i) {
    return static_cast<uint32_t>(std::abs(static_cast<int16_t>(pg_slot(pg, g.P, i))));
  };
  const std::vector<Case> cases = {
      {"leaf of 20", leaf(20, false), nullptr, true},
      {"leaf of 5 (no full group of slots)", leaf(5, false), nullptr, true},
      {"leaf with a chain", leaf(20, true), nullptr, true},
      {"inner node", inner, nullptr, true},
      {"empty leaf with trailer", leaf(0, false), nullptr, true},
      {"first slot not at 24", leaf(20, false),
       [&](uint8_t *pg, const BtNode &) { db_wr16(pg + slot_off(0), 25); }, false},
      {"slots out of order", leaf(20, false),
       [&](uint8_t *pg, const BtNode &) {
         uint16_t a = pg_slot(pg, g.P, 9), b = pg_slot(pg, g.P, 10);
         db_wr16(pg + slot_off(9), b);
         db_wr16(pg + slot_off(10), a);
       },
       false},
      {"last slot beyond the entries", leaf(17, false),
       [&](uint8_t *pg, const BtNode &) { db_wr16(pg + slot_off(16), static_cast<uint16_t>(pg_free_offset(pg))); }, false},
      {"middle key without NUL", leaf(20, false),
       [&](uint8_t *pg, const BtNode &) { pg[entry_off(pg, 8) - 1] = 'x'; }, false},
      {"last key without NUL", leaf(20, false),
       [&](uint8_t *pg, const BtNode &) { pg[pg_free_offset(pg) - 4 - 1] = 'x'; }, false},
      {"leaf count 2", leaf(20, false),
       [&](uint8_t *pg, const BtNode &) { db_wr32(pg + entry_off(pg, 12) + 4, 2); }, false},
      {"free bytes off by one", leaf(20, false),
       [&](uint8_t *pg, const BtNode &) { pg_set_free_bytes(pg, pg_free_bytes(pg) - 1); }, false},
      {"an entry shorter than a count and a NUL", leaf(20, false),
       [&](uint8_t *pg, const BtNode &) { db_wr16(pg + slot_off(5), static_cast<uint16_t>(entry_off(pg, 4) + 4)); }, false},
      {"chain of one record", leaf(20, true),
       [&](uint8_t *pg, const BtNode &) { db_wr16(pg + entry_off(pg, 3), 1); }, false},
      {"chain slot in an inner node", inner,
       [&](uint8_t *pg, const BtNode &) {
         db_wr16(pg + slot_off(2), static_cast<uint16_t>(-static_cast<int>(entry_off(pg, 2))));
       },
       false},
      {"inner count is not checked", inner,
       [&](uint8_t *pg, const BtNode &) { db_wr32(pg + entry_off(pg, 4) + 4, 77); }, true},
      {"wrong page dbkey", leaf(20, false), [&](uint8_t *pg, const BtNode &) { pg_set_dbkey(pg, key + 100); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> pg(g.P, 0);
    ASSERT_TRUE(bt_encode(c.node, g, pg.data()));
    ASSERT_TRUE(bt_canonical(pg.data(), g, key));
    if (c.alter) c.alter(pg.data(), c.node);
    EXPECT_EQ(bt_canonical(pg.data(), g, key), c.ok);
  }
  // Pages noted as canonical are known again by their bytes: the same bytes pass, and each
  // alteration is judged as without the note.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("noted: ") + c.what);
    std::vector<uint8_t> pg(g.P, 0);
    ASSERT_TRUE(bt_encode(c.node, g, pg.data()));
    bt_notecanonical(pg.data(), g, key);
    std::vector<uint8_t> copy = pg;
    ASSERT_TRUE(bt_canonical(copy.data(), g, key));
    if (c.alter) c.alter(copy.data(), c.node);
    EXPECT_EQ(bt_canonical(copy.data(), g, key), c.ok);
    EXPECT_FALSE(bt_canonical(pg.data(), g, key + 1));
  }
}

namespace {

// A node of n one-record entries: dbkeys a0, a0 + 1, ..., keys prefix + (10000 + i); a leaf
// holds a trailer.
BtNode numbered_node(uint32_t dbkey, bool leaf, size_t n, uint32_t a0, const std::string &prefix) {
  BtNode x;
  x.dbkey = dbkey;
  x.leaf = leaf;
  x.trailer = leaf;
  for (size_t i = 0; i < n; ++i) {
    BtEntry e;
    e.a = static_cast<uint32_t>(a0 + i);
    e.key = prefix + std::to_string(10000 + i);
    x.e.push_back(e);
  }
  return x;
}

}  // namespace

TEST(IndexLayout, CanonicalCheckLooksAtEveryLeafEntry) {
  // A leaf count other than 1, or a key whose NUL is missing, fails at whichever entry it lies
  // (the entries are checked several at a time, then one by one), for leaves of several sizes.
  const BtGeom g{4096, 100};
  const uint32_t key = 900;
  for (size_t n : {2u, 5u, 9u, 23u, 100u}) {
    const BtNode x = numbered_node(key, true, n, 300, "e");
    std::vector<uint8_t> pg(g.P, 0);
    ASSERT_TRUE(bt_encode(x, g, pg.data()));
    ASSERT_TRUE(bt_canonical(pg.data(), g, key)) << n;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t off = bt_rawoff(pg.data(), g, i), len = bt_rawlen(pg.data(), g, i);
      struct Alteration {
        const char *what;
        uint32_t at;
        uint8_t value;
      };
      for (const Alteration &a : {Alteration{"count 2", off + 4, 2}, Alteration{"count 257", off + 5, 1},
                                  Alteration{"key without NUL", off + len - 1, 'z'}}) {
        std::vector<uint8_t> bad = pg;
        bad[a.at] = a.value;
        EXPECT_FALSE(bt_canonical(bad.data(), g, key)) << n << " entries, entry " << i << ": " << a.what;
      }
    }
  }
}

TEST(IndexLayout, CanonicalCheckLooksAtEveryInnerKey) {
  // In an inner node a key whose NUL is missing fails at whichever entry it lies (checked four
  // at a time, then one by one); a count, which inner nodes may hold freely, does not.
  const BtGeom g{4096, 100};
  const uint32_t key = 950;
  for (size_t n : {1u, 2u, 4u, 5u, 6u, 9u, 23u, 100u}) {
    BtNode x = numbered_node(key, false, n, 400, "i");
    x.link = 77;
    x.tcount = 3;
    for (size_t i = 0; i < n; ++i) x.e[i].count = static_cast<uint32_t>(2 + i);
    std::vector<uint8_t> pg(g.P, 0);
    ASSERT_TRUE(bt_encode(x, g, pg.data()));
    ASSERT_TRUE(bt_canonical(pg.data(), g, key)) << n;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t off = bt_rawoff(pg.data(), g, i), len = bt_rawlen(pg.data(), g, i);
      std::vector<uint8_t> bad = pg;
      bad[off + len - 1] = 'z';
      EXPECT_FALSE(bt_canonical(bad.data(), g, key)) << n << " entries, entry " << i;
      std::vector<uint8_t> counted = pg;
      counted[off + 4] = 9;
      EXPECT_TRUE(bt_canonical(counted.data(), g, key)) << n << " entries, entry " << i;
    }
  }
}

TEST(IndexLayout, CanonicalCheckLooksAtEveryPairOfSlots) {
  // Two neighbouring slots swapped, or one made negative as a chain's, fail wherever they lie
  // (the slots are compared eight pairs at a time, the last pairs again), in leaves and inner
  // nodes of several sizes.
  const BtGeom g{4096, 100};
  const uint32_t key = 960;
  for (bool leaf : {true, false}) {
    for (size_t n : {2u, 8u, 9u, 10u, 16u, 17u, 23u, 100u}) {
      const BtNode x = numbered_node(key, leaf, n, 600, "s");
      std::vector<uint8_t> pg(g.P, 0);
      ASSERT_TRUE(bt_encode(x, g, pg.data()));
      ASSERT_TRUE(bt_canonical(pg.data(), g, key)) << n;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = g.P - 6 - 2 * i;
        if (i + 1 < n) {
          std::vector<uint8_t> swapped = pg;
          std::swap(swapped[at], swapped[at - 2]);
          std::swap(swapped[at + 1], swapped[at - 1]);
          EXPECT_FALSE(bt_canonical(swapped.data(), g, key)) << leaf << " " << n << " entries, slots " << i;
        }
        std::vector<uint8_t> negative = pg;
        db_wr16(negative.data() + at, static_cast<uint16_t>(-static_cast<int>(db_rd16(pg.data() + at))));
        EXPECT_FALSE(bt_canonical(negative.data(), g, key)) << leaf << " " << n << " entries, slot " << i;
      }
    }
  }
}

TEST(IndexLayout, CopiesOfKnownPagesAreLentOnceUntilGivenBack) {
  // A page noted canonical is handed out as the note's own copy, once: while it is lent, the
  // same bytes are copied into the caller's buffer and checked; given back, it is lent again;
  // forgotten by bt_unstage, it is not. Altered bytes are never taken for the noted ones.
  const BtGeom g{4096, 100};
  const uint32_t key = 1300;
  BtNode x;
  x.dbkey = key;
  x.trailer = true;
  for (int i = 0; i < 30; ++i) {
    BtEntry e;
    e.a = static_cast<uint32_t>(500 + i);
    e.key = "lend" + std::to_string(100 + i);
    x.e.push_back(e);
  }
  std::vector<uint8_t> pg(g.P, 0), buf(g.P, 0);
  ASSERT_TRUE(bt_encode(x, g, pg.data()));
  bt_unstage();
  bt_notecanonical(pg.data(), g, key);
  bool canonical = false;
  uint8_t *lent = bt_usecopy(buf.data(), pg.data(), g, key, &canonical);
  EXPECT_TRUE(canonical);
  EXPECT_NE(lent, buf.data());
  EXPECT_EQ(memcmp(lent, pg.data(), pg_free_offset(pg.data())), 0);
  uint8_t *again = bt_usecopy(buf.data(), pg.data(), g, key, &canonical);
  EXPECT_EQ(again, buf.data());  // lent already: copied and checked
  EXPECT_TRUE(canonical);
  bt_notecanonical(lent, g, key);
  EXPECT_EQ(bt_usecopy(buf.data(), pg.data(), g, key, &canonical), lent);
  bt_unstage();
  EXPECT_EQ(bt_usecopy(buf.data(), pg.data(), g, key, &canonical), buf.data());
  EXPECT_TRUE(canonical);
  bt_notecanonical(pg.data(), g, key);
  std::vector<uint8_t> altered = pg;
  db_wr32(altered.data() + pg_slot(altered.data(), g.P, 7) + 4, 2);  // a leaf count of 2
  EXPECT_EQ(bt_usecopy(buf.data(), altered.data(), g, key, &canonical), buf.data());
  EXPECT_FALSE(canonical);
  // Copies lent and never given back are forgotten by bt_unstage, so that they leave room for
  // new notes however many there were.
  std::vector<std::vector<uint8_t>> pages;
  for (uint32_t k = 0; k < 40; ++k) {
    x.dbkey = 2000 + 100 * k;
    pages.emplace_back(g.P, 0);
    ASSERT_TRUE(bt_encode(x, g, pages.back().data()));
    bt_notecanonical(pages.back().data(), g, x.dbkey);
    EXPECT_NE(bt_usecopy(buf.data(), pages.back().data(), g, x.dbkey, &canonical), buf.data()) << k;
    if (k % 8 == 7) bt_unstage();
  }
  bt_unstage();
}
