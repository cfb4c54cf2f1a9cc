// Tests of the string-keyed threaded AVL trees and their error state.
#include "kptree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/plat_heap.h"
#include "runtime/kpmem.h"

namespace {

// Deterministic pseudo-random numbers for shuffles.
struct Lcg {
  uint32_t s;
  // The multiplier and increment are both odd, so the lowest bit of the state flips on each step.
  // Callers that need a small range therefore go through below().
  uint32_t next() { return s = s * 1664525u + 1013904223u; }
  // Drops the low 8 bits, whose patterns repeat soonest, before reducing to 0..n-1. n must not be
  // 0. The state advances once per call, so an added or removed call changes the rest of a test's
  // sequence.
  uint32_t below(uint32_t n) { return (next() >> 8) % n; }
};

// Checks the search order and the parent-child structure; collects the in-order sequence.
void inorder(const KP_TNODE *n, std::vector<const KP_TNODE *> &out) {
  // Recursion goes as deep as the tree is high, and the nodes are only read, so the links are
  // checked without using the next/prior thread.
  if (!n) return;
  inorder(n->left, out);
  out.push_back(n);
  inorder(n->right, out);
}

// Height of the subtree; with check_avl also checks every balance factor against the heights.
int height(const KP_TNODE *n, bool check_avl, bool &ok) {
  if (!n) return 0;
  int l = height(n->left, check_avl, ok), r = height(n->right, check_avl, ok);
  // A single mismatch clears ok and nothing sets it again, so the caller must start it as true.
  // The stored factor must equal right height minus left height and also lie in -1..1: a node with
  // heights 1 and 3 fails even if its balance says 2.
  if (check_avl && (r - l != n->balance || r - l < -1 || r - l > 1)) ok = false;
  return 1 + std::max(l, r);
}

// The tree is a search tree whose in-order sequence is exactly the key-order thread.
::testing::AssertionResult consistent(KP_TREE tree, bool check_avl) {
  // The tree handle must not be null, since the root is read through it. Pass check_avl as false
  // once a node has been deleted: kp_tdelete can leave balance factors that no longer match the
  // heights, while order and threads must still hold.
  std::vector<const KP_TNODE *> seq;
  inorder(*tree, seq);
  for (size_t i = 0; i < seq.size(); i++) {
    // The sequence comes from the child links alone, so comparing it with prior and next checks
    // one structure against the other. The first node must have no prior and the last no next.
    if (seq[i]->prior != (i ? seq[i - 1] : nullptr))
      return ::testing::AssertionFailure() << "prior thread wrong at " << seq[i]->key;
    if (seq[i]->next != (i + 1 < seq.size() ? seq[i + 1] : nullptr))
      return ::testing::AssertionFailure() << "next thread wrong at " << seq[i]->key;
    // Only a strictly greater neighbour is an error, because equal keys may stand side by side.
    if (i && strcmp(seq[i - 1]->key, seq[i]->key) > 0)
      return ::testing::AssertionFailure() << "keys out of order at " << seq[i]->key;
  }
  bool ok = true;
  height(*tree, check_avl, ok);
  if (!ok) return ::testing::AssertionFailure() << "balance factors do not match heights";
  return ::testing::AssertionSuccess();
}

std::vector<std::string> walk_keys(KP_TREE tree) {
  std::vector<std::string> keys;
  // The step past the last node is a failing kp_tnext, so after a walk of a non-empty tree the
  // error state holds code 12. Tests that check an earlier error must do so before walking.
  for (KP_TNODE *n = kp_tfirst(tree); n; n = kp_tnext(n)) keys.push_back(n->key);
  return keys;
}

std::string key_of(int i) {
  char buf[16];
  // Zero padding makes string order agree with numeric order: 37 gives "000037", which sorts
  // before "000100", whereas plain "37" would sort after "100". This holds for 0 to 999999.
  snprintf(buf, sizeof buf, "%06d", i);
  return buf;
}

// Gives each test an empty tree and a cleared error state. That state belongs to the module, not
// to a tree, so codes and counts from an earlier test would otherwise carry over.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kp_terrclear();
    tree_ = kp_tinit();
    ASSERT_NE(tree_, nullptr);
    ASSERT_EQ(*tree_, nullptr);
  }
  // Runs before the members are destroyed, so the key texts in texts_ still exist while the tree
  // is taken down. If SetUp got no tree, kp_tdestroy receives null, which it answers with an error
  // code.
  void TearDown() override { kp_tdestroy(tree_); }

  // Keys whose texts stay alive as long as the tree (kp_tinsert keeps the pointers).
  const char *keep(const std::string &s) {
    // Each string has its own heap object because a growing vector moves its elements, and a short
    // string may keep its characters inside the object. With plain strings in the vector, pointers
    // handed out earlier could then dangle.
    texts_.push_back(std::make_unique<std::string>(s));
    return texts_.back()->c_str();
  }

  KP_TREE tree_ = nullptr;
  std::vector<std::unique_ptr<std::string>> texts_;
};

TEST_F(TreeTest, WalksInKeyOrderBothWays) {
  kp_tinsert(tree_, "b", nullptr);
  kp_tinsert(tree_, "a", nullptr);
  kp_tinsert(tree_, "c", nullptr);
  EXPECT_EQ(walk_keys(tree_), (std::vector<std::string>{"a", "b", "c"}));
  // The failing step that ended the walk set this code, and the message names the key of the node
  // it stood on.
  EXPECT_EQ(kp_terrcode(), 12);
  EXPECT_STREQ(kp_terrmsg(), "there is no next of key 'c'");

  std::vector<std::string> back;
  for (KP_TNODE *n = kp_tlast(tree_); n; n = kp_tprior(n)) back.push_back(n->key);
  EXPECT_EQ(back, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(kp_terrcode(), 13);
  EXPECT_STREQ(kp_terrmsg(), "there is no prior of key 'a'");
}

TEST_F(TreeTest, KeysCompareAsUnsignedBytesCaseSensitively) {
  // The byte 0xE9 is 233 unsigned and sorts after 'b' (98). Compared as a signed char it would be
  // -23 and come first. The 't' also ends the hex escape, as it is no hex digit.
  for (const char *k : {"b", "B", "\xe9t\xe9", "a", "A", "ab"}) kp_tinsert(tree_, k, nullptr);
  EXPECT_EQ(walk_keys(tree_),
            (std::vector<std::string>{"A", "B", "a", "ab", "b", "\xe9t\xe9"}));
}

// Builds the same 2000 keys in four orders, so that growth at the right edge, at the left edge, at
// random places and in the middle all have to be rebalanced.
TEST_F(TreeTest, InsertionOrdersKeepTheTreeBalanced) {
  enum Order { Ascending, Descending, Shuffled, ZigZag };
  for (Order order : {Ascending, Descending, Shuffled, ZigZag}) {
    SCOPED_TRACE(order);
    KP_TREE t = kp_tinit();
    const int n = 2000;
    std::vector<int> ids(n);
    for (int i = 0; i < n; i++) ids[i] = i;
    if (order == Descending) std::reverse(ids.begin(), ids.end());
    if (order == Shuffled) {
      Lcg r{7};
      // Swaps each position with one at or below it, so the result is still a permutation of the
      // ids; the fixed seed makes a failure repeatable.
      for (int i = n - 1; i > 0; i--) std::swap(ids[i], ids[r.below(i + 1)]);
    }
    // Takes ids alternately from both ends: 0, 1999, 1, 1998 and so on, ending with 999 and 1000.
    // Each new key falls between the low keys and the high keys already present.
    if (order == ZigZag)
      for (int i = 0; i < n; i++) ids[i] = i % 2 ? n - 1 - i / 2 : i / 2;
    for (int i = 0; i < n; i++) {
      // kp_tstore copies the key, which matters here: the string from key_of dies at the end of
      // the statement, and kp_tinsert would keep a pointer into it.
      ASSERT_NE(kp_tstore(t, key_of(ids[i]).c_str(), nullptr, 0, 0), nullptr);
      // The check visits the whole tree, so it runs on every 97th insertion and once more after
      // the last.
      if (i % 97 == 0) {
        ASSERT_TRUE(consistent(t, true));
      }
    }
    ASSERT_TRUE(consistent(t, true));
    bool ok = true;
    // An AVL tree of 2000 nodes is at most 1.44 * log2(2002) < 16 high.
    EXPECT_LE(height(*t, false, ok), 15);
    EXPECT_EQ(kp_tcount(t), n);
    for (int i = 0; i < n; i += 37) {
      KP_TNODE *f = kp_tfind(t, key_of(i).c_str());
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->key, key_of(i));
    }
    kp_tdestroy(t);
  }
}

TEST_F(TreeTest, DuplicatesFollowTheEqualKeysAlreadyPresent) {
  // Many equal keys among others, so that rotations move equal keys around.
  Lcg r{3};
  // Each data pointer leads to its insertion number, which later tells equal keys apart.
  int tags[600];
  for (int i = 0; i < 600; i++) {
    tags[i] = i;
    bool dup = r.below(3) == 0;
    // The random letter can itself be 'k', so the run of "k" also grows through this branch.
    std::string k = dup ? "k" : std::string(1, static_cast<char>('a' + r.below(26)));
    ASSERT_NE(kp_tinsert_dup(tree_, keep(k), &tags[i]), nullptr);
    ASSERT_TRUE(consistent(tree_, true));
  }
  // Within each run of equal keys, the data tags ascend in insertion order.
  for (KP_TNODE *n = kp_tfirst(tree_); n && n->next; n = n->next) {
    if (strcmp(n->key, n->next->key) == 0) {
      ASSERT_LT(*static_cast<int *>(n->data), *static_cast<int *>(n->next->data)) << n->key;
    }
  }
  KP_TNODE *f = kp_tfind(tree_, "k");
  ASSERT_NE(f, nullptr);
  // The node found must be the first of its run, not whichever "k" lies nearest the root, so its
  // predecessor has to exist and carry a different key.
  ASSERT_NE(f->prior, nullptr);
  EXPECT_STRNE(f->prior->key, "k");  // the oldest of them
}

TEST_F(TreeTest, InsertRefusesDuplicates) {
  int one = 1, two = 2;
  ASSERT_NE(kp_tinsert(tree_, "k", &one), nullptr);
  EXPECT_EQ(kp_tinsert(tree_, "k", &two), nullptr);
  // Code and text are read before kp_tcount, which clears the error state when given a tree.
  EXPECT_EQ(kp_terrcode(), 1);
  EXPECT_STREQ(kp_terrmsg(), "Cannot insert duplicate k");
  EXPECT_EQ(kp_tcount(tree_), 1);
  // The refused insertion must not have replaced the data of the node already there.
  EXPECT_EQ(kp_tfind(tree_, "k")->data, &one);
}

struct CondCase {
  int16_t mode;
  const char *key;
  const char *expect;  // null: nothing found
};

TEST_F(TreeTest, ConditionalFindsOnDistinctKeys) {
  for (const char *k : {"10", "20", "30"}) kp_tinsert(tree_, k, nullptr);
  // Covers hits, gaps and both ends for the modes. Modes 5 and -1 are outside the enum and must
  // end like a search without a result, even though key "20" exists.
  const CondCase cases[] = {
      {KP_TGE, "15", "20"}, {KP_TGT, "20", "30"}, {KP_TLE, "25", "20"}, {KP_TLT, "10", nullptr},
      {KP_TEQ, "20", "20"}, {KP_TEQ, "15", nullptr}, {KP_TGE, "30", "30"}, {KP_TGE, "31", nullptr},
      {KP_TGE, "05", "10"}, {KP_TGT, "30", nullptr}, {KP_TGT, "05", "10"}, {KP_TLE, "05", nullptr},
      {KP_TLE, "10", "10"}, {KP_TLE, "99", "30"}, {KP_TLT, "11", "10"}, {KP_TLT, "30", "20"},
      {5, "20", nullptr},   {-1, "20", nullptr},
  };
  for (const CondCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.key);
    KP_TNODE *n = kp_tfind_cond(tree_, c.key, c.mode);
    if (c.expect) {
      ASSERT_NE(n, nullptr);
      EXPECT_STREQ(n->key, c.expect);
      // The previous case may have left code 4 behind, so this also shows that a successful search
      // clears it.
      EXPECT_EQ(kp_terrcode(), 0);
    } else {
      EXPECT_EQ(n, nullptr);
      EXPECT_EQ(kp_terrcode(), 4);
      // An exact search through kp_tfind_cond reports this general text, while kp_tfind names the
      // missing key in its message.
      EXPECT_STREQ(kp_terrmsg(), "no record found to match criteria");
    }
  }
}

// Expected result of each mode, by position in the key-ordered sequence.
const KP_TNODE *expected_cond(const std::vector<const KP_TNODE *> &seq, const std::string &key,
                              int mode) {
  // The two searches pass their arguments in opposite order, element first for lower_bound and key
  // first for upper_bound, hence two comparators.
  auto less = [](const KP_TNODE *n, const std::string &k) { return n->key < k; };
  auto greater = [](const std::string &k, const KP_TNODE *n) { return k < n->key; };
  // lb is the first position whose key is not smaller, ub the first whose key is greater. With the
  // runs used below, "f" gives lb 4 and ub 44, and the absent "c" gives 3 for both, so lb < ub
  // means that the key is present.
  long lb = std::lower_bound(seq.begin(), seq.end(), key, less) - seq.begin();
  long ub = std::upper_bound(seq.begin(), seq.end(), key, greater) - seq.begin();
  bool match = lb < ub;
  long n = static_cast<long>(seq.size());
  // Turns a position before the start or past the end into null, the result for nothing found.
  auto at = [&](long i) { return i >= 0 && i < n ? seq[i] : nullptr; };
  switch (mode) {
    case KP_TEQ: return match ? at(lb) : nullptr;
    case KP_TGE: return at(lb);
    case KP_TGT: return at(ub);
    // On a match this is the first node of the equal run, not the last: "f" gives position 4.
    // Without a match it is the node just before the gap: "c" gives position 2, the last "b".
    case KP_TLE: return match ? at(lb) : at(lb - 1);
    case KP_TLT: return at(lb - 1);
  }
  return nullptr;
}

TEST_F(TreeTest, ConditionalFindsOnRunsOfEqualKeys) {
  // Runs of equal keys of various lengths, also at both ends; inserted in scrambled order.
  std::vector<std::string> keys;
  // The runs get the letters b, d, f, h, j, l and n, 79 keys in total. The letters between them
  // stay absent, so the loop from 'a' to 'p' also searches in gaps and beyond both ends.
  const int runs[] = {3, 1, 40, 2, 1, 25, 7};
  for (int r = 0; r < 7; r++)
    for (int j = 0; j < runs[r]; j++) keys.push_back(std::string(1, static_cast<char>('b' + 2 * r)));
  Lcg rnd{11};
  for (size_t i = keys.size() - 1; i > 0; i--) std::swap(keys[i], keys[rnd.below(i + 1)]);
  for (const auto &k : keys) ASSERT_NE(kp_tstore(tree_, k.c_str(), nullptr, 0, 1), nullptr);
  ASSERT_TRUE(consistent(tree_, true));

  std::vector<const KP_TNODE *> seq;
  inorder(*tree_, seq);
  for (char c = 'a'; c <= 'p'; c++) {
    for (int mode = 0; mode <= 4; mode++) {
      std::string key(1, c);
      SCOPED_TRACE(key + " mode " + std::to_string(mode));
      const KP_TNODE *want = expected_cond(seq, key, mode);
      KP_TNODE *got = kp_tfind_cond(tree_, key.c_str(), static_cast<int16_t>(mode));
      // Compares node addresses, not keys, so returning another member of the same run counts as a
      // failure.
      EXPECT_EQ(got, want);
      EXPECT_EQ(kp_terrcode(), want ? 0 : 4);
    }
    KP_TNODE *f = kp_tfind(tree_, std::string(1, c).c_str());
    EXPECT_EQ(f, expected_cond(seq, std::string(1, c), KP_TEQ));
  }
}

// What a failing call must leave behind. A null what marks the end of the cases.
struct ErrCase {
  const char *what;
  int16_t code;
  const char *text;
};

TEST_F(TreeTest, ArgumentErrorsRecordTheirCodeAndText) {
  KP_TREE none = nullptr;
  KP_TREE empty = tree_;
  // Makes the call first and then returns the expected outcome, so the loop can read the error
  // count before each case. The checks inside are EXPECT because an ASSERT returns without a
  // value, which this lambda cannot do.
  auto run = [&](int i) -> ErrCase {
    switch (i) {
      case 0: kp_tinsert(none, "k", nullptr); return {"insert no tree", 6, "Tree not initialized"};
      case 1: kp_tinsert_dup(none, "k", nullptr); return {"dup no tree", 6, "Tree not initialized"};
      case 2: kp_tstore(none, "k", nullptr, 0, 0); return {"store no tree", 6, "Tree not initialized"};
      case 3: kp_tfind(none, "k"); return {"find no tree", 6, "Tree not initialized"};
      case 4: kp_tfind_cond(none, "k", 0); return {"cond no tree", 6, "Tree not initialized"};
      case 5: kp_tfirst(none); return {"first no tree", 6, "Tree not initialized"};
      case 6: kp_tlast(none); return {"last no tree", 6, "Tree not initialized"};
      case 7: EXPECT_EQ(kp_tdestroy(none), 0); return {"destroy no tree", 6, "Tree not initialized"};
      // Both arguments are invalid here, and the missing tree is reported rather than the missing
      // node.
      case 8: EXPECT_EQ(kp_tdelete(none, nullptr), -1); return {"delete no tree", 6, "Tree not initialized"};
      case 9: kp_tinsert(empty, nullptr, nullptr); return {"insert null key", 5, "Invalid argument for key"};
      case 10: kp_tinsert(empty, "", nullptr); return {"insert empty key", 5, "Invalid argument for key"};
      case 11: kp_tinsert_dup(empty, "", nullptr); return {"dup empty key", 5, "Invalid argument for key"};
      case 12: kp_tstore(empty, "", nullptr, 0, 1); return {"store empty key", 5, "Invalid argument for key"};
      case 13: kp_tfind(empty, nullptr); return {"find null key", 5, "Invalid argument for key"};
      case 14: kp_tfind_cond(empty, "", 1); return {"cond empty key", 5, "Invalid argument for key"};
      case 15: kp_tfind(empty, "k"); return {"find in empty", 11, "No records in tree"};
      case 16: kp_tfind_cond(empty, "k", 1); return {"cond in empty", 11, "No records in tree"};
      case 17: kp_tfirst(empty); return {"first of empty", 11, "No records in tree"};
      case 18: kp_tlast(empty); return {"last of empty", 11, "No records in tree"};
      case 19: kp_tnext(nullptr); return {"next of null", 9, "cannot find next of NULL node"};
      case 20: kp_tprior(nullptr); return {"prior of null", 10, "cannot find prior of NULL node"};
      // Shares code 5 with the invalid keys; only the text tells them apart.
      case 21: EXPECT_EQ(kp_tdelete(empty, nullptr), -1); return {"delete null", 5, "Invalid node argument"};
      // Without a tree kp_tcount fails like the others and adds to the error count, whereas with a
      // valid tree it resets that count.
      case 22: EXPECT_EQ(kp_tcount(none), 0); return {"count no tree", 6, "Tree not initialized"};
    }
    return {nullptr, 0, nullptr};
  };
  for (int i = 0;; i++) {
    int32_t before = kp_terrcount();
    ErrCase c = run(i);
    if (!c.what) break;
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kp_terrcode(), c.code);
    EXPECT_STREQ(kp_terrmsg(), c.text);
    // One failing call counts once, even where it might have been noticed at more than one level.
    EXPECT_EQ(kp_terrcount(), before + 1);
  }
  // The refused insertions must not have left a node behind.
  EXPECT_EQ(*tree_, nullptr);
}

TEST_F(TreeTest, EachOperationClearsTheLastErrorButCountsOn) {
  kp_tinsert(tree_, "a", nullptr);
  EXPECT_EQ(kp_tfind(tree_, "zz"), nullptr);
  EXPECT_EQ(kp_terrcode(), 4);
  EXPECT_STREQ(kp_terrmsg(), "key 'zz' not found");
  EXPECT_EQ(kp_tfind(tree_, "zz"), nullptr);
  // The second failure counts although it repeats the first one exactly.
  EXPECT_EQ(kp_terrcount(), 2);
  EXPECT_NE(kp_tfind(tree_, "a"), nullptr);
  EXPECT_EQ(kp_terrcode(), 0);
  EXPECT_STREQ(kp_terrmsg(), "");
  EXPECT_EQ(kp_terrcount(), 2);
  kp_terrclear();
  EXPECT_EQ(kp_terrcount(), 0);
}

TEST_F(TreeTest, CountClearsTheErrorState) {
  kp_tinsert(tree_, "x", nullptr);
  kp_tfind(tree_, "nope");
  EXPECT_EQ(kp_terrcount(), 1);
  EXPECT_EQ(kp_tinsert(tree_, "y", nullptr) != nullptr, true);
  EXPECT_NE(kp_tinsert(tree_, "z", nullptr), nullptr);
  EXPECT_EQ(kp_tcount(tree_), 3);
  EXPECT_EQ(kp_terrcode(), 0);
  // The successful insertions left the count at 1, so it is kp_tcount that brings it to 0. Read
  // kp_terrcount before kp_tcount if the number of failures matters.
  EXPECT_EQ(kp_terrcount(), 0);
  KP_TREE empty = kp_tinit();
  EXPECT_EQ(kp_tcount(empty), 0);
  // Counting an empty tree is no error, unlike kp_tfirst or kp_tfind on it, which record code 11.
  EXPECT_EQ(kp_terrcode(), 0);
  kp_tdestroy(empty);
}

TEST_F(TreeTest, StoreOwnsCopiesOfKeyAndData) {
  char key[] = "key1";
  char data[] = "payload";
  KP_TNODE *n = kp_tstore(tree_, key, data, sizeof data, 0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->owns, 1);
  EXPECT_NE(n->key, key);
  EXPECT_NE(n->data, data);
  // Changes the caller's buffers after the store; the node must still show the old bytes.
  key[0] = 'X';
  data[0] = 'X';
  EXPECT_STREQ(n->key, "key1");
  EXPECT_STREQ(static_cast<char *>(n->data), "payload");

  // With no data given, the size of 10 is ignored and the node simply has no data.
  KP_TNODE *bare = kp_tstore(tree_, "key2", nullptr, 10, 0);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->data, nullptr);

  KP_TNODE *plain = kp_tinsert(tree_, "key3", data);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->owns, 0);
  EXPECT_EQ(plain->data, data);
  EXPECT_STREQ(plain->key, "key3");
}

// Stored copies of every size keep their bytes while other nodes come and go, the data aligned
// for any type of their size; deleting and destroying give every zone object back.
TEST_F(TreeTest, StoredCopiesOfAnySizeStayIntactAndAreFreed) {
  // Sums the live objects over the zones. The test compares two such sums, because the fixture's
  // own tree already counts in the first one.
  auto in_use = [] {
    uint32_t n = 0;
    for (const KpZoneStats &z : kp_memcounters().zone) n += z.objects;
    return n;
  };
  const uint32_t before = in_use(), bad_before = kp_memcounters().bad_frees;
  const uint16_t sizes[] = {1, 7, 16, 24, 40, 100, 180, 200, 300, 5000};
  std::vector<std::string> keys;
  for (uint16_t size : sizes)
    for (size_t key_len : {1, 9, 70}) keys.push_back(std::string(key_len, 'k') + std::to_string(size));
  auto data_of = [](const std::string &key, uint16_t size) {
    std::vector<unsigned char> d(size);
    // The bytes depend on the key length and the position, so the expected contents can be
    // computed again later without keeping a copy.
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(key.size() * 31 + i * 7);
    return d;
  };
  KP_TREE tree = kp_tinit();
  size_t k = 0;
  for (uint16_t size : sizes)
    for (int j = 0; j < 3; ++j, ++k) {
      std::vector<unsigned char> d = data_of(keys[k], size);
      KP_TNODE *n = kp_tstore(tree, keys[k].c_str(), d.data(), size, 0);
      ASSERT_NE(n, nullptr) << keys[k];
      EXPECT_EQ(n->owns, 1);
      // size & -size is the lowest set bit, the largest power of two that divides the size, and 16
      // is the upper limit. So 24 asks for alignment 8, 100 for 4, 7 for 1 and 16 for 16.
      const unsigned align = std::min(16u, static_cast<unsigned>(size & -size));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(n->data) % align, 0u) << keys[k];
    }
  // Size 0 is accepted when there is no data pointer; with a pointer the same size makes the store
  // fail.
  KP_TNODE *bare = kp_tstore(tree, "bare", nullptr, 0, 0);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->data, nullptr);
  // Every other node deleted, then the rest checked.
  for (size_t i = 0; i < keys.size(); i += 2) EXPECT_EQ(kp_tdelete(tree, kp_tfind(tree, keys[i].c_str())), 0);
  k = 0;
  for (uint16_t size : sizes)
    for (int j = 0; j < 3; ++j, ++k) {
      KP_TNODE *n = kp_tfind(tree, keys[k].c_str());
      // k counts the keys in the order they were built, so even positions are the ones deleted
      // above.
      if (k % 2 == 0) {
        EXPECT_EQ(n, nullptr) << keys[k];
        continue;
      }
      ASSERT_NE(n, nullptr) << keys[k];
      EXPECT_STREQ(n->key, keys[k].c_str());
      std::vector<unsigned char> d = data_of(keys[k], size);
      EXPECT_EQ(memcmp(n->data, d.data(), size), 0) << keys[k];
    }
  kp_tdestroy(tree);
  // The tree was created after the first sum was taken, so its handle has to be given back along
  // with the nodes and copies.
  EXPECT_EQ(in_use(), before);
  EXPECT_EQ(kp_memcounters().bad_frees, bad_before);
}

TEST_F(TreeTest, StoreOfARefusedKeyFreesItsCopies) {
  int v = 1;
  ASSERT_NE(kp_tstore(tree_, "dup", &v, sizeof v, 0), nullptr);
  EXPECT_EQ(kp_tstore(tree_, "dup", &v, sizeof v, 0), nullptr);
  EXPECT_EQ(kp_terrcode(), 1);
  EXPECT_STREQ(kp_terrmsg(), "Cannot insert duplicate dup");
  EXPECT_EQ(kp_tcount(tree_), 1);
  KP_TNODE *second = kp_tstore(tree_, "dup", &v, sizeof v, 1);
  ASSERT_NE(second, nullptr);
  // The search returns the older node, and the accepted duplicate is threaded directly behind it.
  EXPECT_EQ(kp_tfind(tree_, "dup")->next, second);
  // A data size of 0 cannot be allocated.
  EXPECT_EQ(kp_tstore(tree_, "zero", &v, 0, 0), nullptr);
  EXPECT_EQ(kp_tcount(tree_), 2);
}

TEST_F(TreeTest, DeletingTheOnlyNodeEmptiesTheTree) {
  KP_TNODE *n = kp_tstore(tree_, "only", "d", 2, 0);
  ASSERT_EQ(kp_tdelete(tree_, n), 0);
  // The handle stays valid with an empty root, so TearDown can still destroy it.
  EXPECT_EQ(*tree_, nullptr);
  EXPECT_EQ(kp_tcount(tree_), 0);
}

TEST_F(TreeTest, DeletingAFullNodePutsItsPredecessorInItsPlace) {
  // This order fills the tree level by level without a rotation, which makes "d" the root with two
  // full subtrees.
  for (const char *k : {"d", "b", "f", "a", "c", "e", "g"}) kp_tinsert(tree_, k, nullptr);
  KP_TNODE *root = *tree_;
  ASSERT_STREQ(root->key, "d");
  KP_TNODE *pred = root->prior;
  ASSERT_STREQ(pred->key, "c");
  ASSERT_EQ(kp_tdelete(tree_, root), 0);
  EXPECT_EQ(*tree_, pred);
  EXPECT_STREQ((*tree_)->left->key, "b");
  EXPECT_STREQ((*tree_)->right->key, "f");
  EXPECT_TRUE(consistent(tree_, false));
  EXPECT_EQ(walk_keys(tree_), (std::vector<std::string>{"a", "b", "c", "e", "f", "g"}));
  // The predecessor is the direct left child here.
  KP_TNODE *b = (*tree_)->left;
  // "c" has moved up to the root, so "b" now has only the child "a", which takes its place.
  ASSERT_EQ(kp_tdelete(tree_, b), 0);
  EXPECT_STREQ((*tree_)->left->key, "a");
  EXPECT_TRUE(consistent(tree_, false));
  EXPECT_EQ(walk_keys(tree_), (std::vector<std::string>{"a", "c", "e", "f", "g"}));
}

TEST_F(TreeTest, MixedDeletesAndInsertsKeepSearchOrderAndThreads) {
  Lcg r{5};
  std::vector<std::string> live;
  for (int step = 0; step < 3000; step++) {
    // Deletes in about two of five steps, so the tree keeps growing on the whole while both
    // operations stay mixed.
    bool del = !live.empty() && r.below(5) < 2;
    if (del) {
      size_t i = r.below(static_cast<uint32_t>(live.size()));
      KP_TNODE *n = kp_tfind(tree_, live[i].c_str());
      ASSERT_NE(n, nullptr);
      // Equal keys: delete a later one of the run now and then.
      while (n->next && strcmp(n->next->key, n->key) == 0 && r.below(2)) n = n->next;
      ASSERT_EQ(kp_tdelete(tree_, n), 0) << kp_terrmsg();
      // Removing one text is right whichever equal node was deleted, since live only records how
      // often each key occurs.
      live.erase(live.begin() + static_cast<long>(i));
    } else {
      // Only 400 different keys are drawn over 3000 steps, so runs of equal keys form regularly.
      std::string k = key_of(static_cast<int>(r.below(400)));
      ASSERT_NE(kp_tstore(tree_, k.c_str(), k.c_str(), static_cast<uint16_t>(k.size() + 1), 1),
                nullptr);
      live.push_back(k);
    }
    ASSERT_TRUE(consistent(tree_, false)) << "step " << step;
  }
  std::sort(live.begin(), live.end());
  EXPECT_EQ(walk_keys(tree_), live);
}

TEST_F(TreeTest, InsertionAfterADeletionLeftAStaleBalance) {
  // m, f, t, a leaves f leaning left; deleting a keeps that balance although f is a leaf now.
  for (const char *k : {"m", "f", "t", "a"}) kp_tinsert(tree_, k, nullptr);
  KP_TNODE *a = kp_tfind(tree_, "a");
  ASSERT_EQ(kp_tdelete(tree_, a), 0);
  // "e" becomes the left child of "f", whose factor already says left higher although it had no
  // child. Insertions alone never give a leaf such a factor, so rebalancing must not rely on it to
  // tell which children exist.
  ASSERT_NE(kp_tinsert(tree_, "e", nullptr), nullptr);
  ASSERT_NE(kp_tinsert(tree_, "b", nullptr), nullptr);
  ASSERT_NE(kp_tinsert(tree_, "g", nullptr), nullptr);
  EXPECT_TRUE(consistent(tree_, false));
  EXPECT_EQ(walk_keys(tree_), (std::vector<std::string>{"b", "e", "f", "g", "m", "t"}));
}

TEST_F(TreeTest, DeleteReportsStructureErrors) {
  for (const char *k : {"d", "b", "f", "a", "c", "e", "g"}) kp_tinsert(tree_, k, nullptr);
  KP_TREE other = kp_tinit();
  KP_TNODE *stranger = kp_tinsert(other, "c", nullptr);
  kp_tinsert(other, "a", nullptr);
  // tree_ has its own "c", so the descent does meet an equal key; only the very same node counts
  // as found. The other tree must stay alive until the message has been checked.
  EXPECT_EQ(kp_tdelete(tree_, stranger), -1);
  EXPECT_EQ(kp_terrcode(), 3);
  EXPECT_STREQ(kp_terrmsg(), "Could not find parent of c");
  kp_tdestroy(other);

  KP_TNODE *b = kp_tfind(tree_, "b");
  KP_TNODE *saved = b->prior;
  // "b" has two children, so its deletion depends on the prior thread to find the replacement.
  b->prior = nullptr;
  EXPECT_EQ(kp_tdelete(tree_, b), -1);
  EXPECT_STREQ(kp_terrmsg(), "Found node with both children but no prior/next");
  // The true predecessor of a node with two children is the rightmost node of its left subtree and
  // so has no right child. "d" has one, which exposes the wrong thread.
  b->prior = kp_tfind(tree_, "d");  // a node with a right child
  EXPECT_EQ(kp_tdelete(tree_, b), -1);
  EXPECT_EQ(kp_terrcode(), 3);
  EXPECT_STREQ(kp_terrmsg(), "prior of full node has a right child");
  b->prior = saved;
  // Both refusals must come before any link is changed: once prior is restored, even the balance
  // factors still match.
  EXPECT_TRUE(consistent(tree_, true));
  EXPECT_EQ(kp_tcount(tree_), 7);
}

TEST_F(TreeTest, DestroyFreesOwnedCopies) {
  KP_TREE t = kp_tinit();
  for (int i = 0; i < 100; i++) kp_tstore(t, key_of(i).c_str(), "data", 5, 1);
  EXPECT_EQ(kp_tdestroy(t), 0);
  EXPECT_EQ(kp_terrcode(), 0);
}

TEST(TreeHeapTest, CountedHeapBlocks) {
  kp_terrclear();
  // Takes no captures, so it converts to the plain function pointer the hook needs. Its result of
  // 1 makes the allocation fail.
  auto fail = [](void *, size_t) { return 1; };
  long base = 0;
  // The running byte total appears only in the out-of-memory message, so a forced failure is used
  // to read it. The hook is set just around the one call, so that other allocations are not
  // affected.
  auto used_in_failure = [&](int size) {
    plat_heap_set_hook(fail, nullptr);
    EXPECT_EQ(kp_tgetmem(size), nullptr);
    plat_heap_set_hook(nullptr, nullptr);
    EXPECT_EQ(kp_terrcode(), 7);
    long used = -1;
    int req = -1;
    // A result of 2 means that both numbers were read. The starting values of -1 keep a failed
    // parse from looking like a real total.
    EXPECT_EQ(sscanf(kp_terrmsg(), "insufficient memory, used %ld bytes, requested %d", &used, &req), 2)
        << kp_terrmsg();
    EXPECT_EQ(req, size);
    return used;
  };
  // Totals are compared with this starting value, as earlier allocations may already be counted.
  base = used_in_failure(50);
  auto *p = static_cast<unsigned char *>(kp_tgetmem(100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kp_terrcode(), 0);
  for (int i = 0; i < 100; i++) ASSERT_EQ(p[i], 0);
  // Only the 100 bytes obtained are added; the failed requests for 50 bytes leave the total alone.
  EXPECT_EQ(used_in_failure(50), base + 100);
  kp_tfreemem(p);
  // Freeing takes off the full 100 bytes although the caller passes only the pointer.
  EXPECT_EQ(used_in_failure(7), base);
}

}  // namespace
