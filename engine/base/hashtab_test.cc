#include "engine/base/hashtab.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "platform/plat_heap.h"

namespace {

// Makes heap request number `fail_at` (counted from 1 after arming) fail.
struct HeapFailer {
  long seen = 0;
  long fail_at;
  explicit HeapFailer(long n) : fail_at(n) { plat_heap_set_hook(&HeapFailer::hook, this); }
  ~HeapFailer() { plat_heap_set_hook(nullptr, nullptr); }
  static int hook(void *user, size_t) {
    auto *self = static_cast<HeapFailer *>(user);
    return ++self->seen == self->fail_at;
  }
};

struct Freed {
  std::vector<std::string> keys;
};

// Entry user area: a back pointer to its own key, so the free callback can record it.
struct Data {
  const char *key;
  int value;
};

void record_free(void *table_user, void *entry_user) {
  auto *log = *static_cast<Freed **>(table_user);
  log->keys.push_back(static_cast<Data *>(entry_user)->key);
}

HashTable *make_table(int buckets, int max_load, Freed *log = nullptr, HashCompare cmp = nullptr) {
  HashTable *t = hashtab_create(static_cast<int16_t>(buckets), static_cast<int16_t>(max_load),
                                sizeof(Data), sizeof(Freed *), cmp, log ? record_free : nullptr);
  EXPECT_NE(t, nullptr);
  *static_cast<Freed **>(hashtab_user(t)) = log;
  return t;
}

HashEntry *enter(HashTable *t, const std::string &key, int value = 0) {
  HashEntry *e = hashtab_enter(t, key.c_str());
  EXPECT_NE(e, nullptr);
  auto *d = static_cast<Data *>(hashtab_data(e));
  d->key = e->key;
  d->value = value;
  return e;
}

HashEntry *find(HashTable *t, const char *key) { return *hashtab_lookup(t, key); }

// Every entry of chain i has (hash & (buckets - 1)) == i; returns the number of entries.
long check_chains(HashTable *t) {
  long n = 0;
  for (int i = 0; i < t->buckets; i++)
    for (HashEntry *e = t->bucket[i]; e != nullptr; e = e->next, n++)
      EXPECT_EQ(e->hash & (t->buckets - 1), i) << e->key;
  return n;
}

TEST(HashTab, Hash) {
  struct Case {
    const char *key;
    uint16_t want;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"a", 0x61},
      {"ab", 0x62 ^ (0x61 << 1)},
      {"\xE9", 0xFFE9},  // bytes from 0x80 up count as negative
      {"\xE9" "a", static_cast<uint16_t>(0x61 ^ (0xFFE9 << 1))},
  };
  for (const Case &c : cases) EXPECT_EQ(hashtab_hash(c.key), c.want) << (c.key ? c.key : "null");
}

TEST(HashTab, CreateRoundsTheBucketCountDown) {
  struct Case {
    int asked, want;
  } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {5, 4}, {7, 4}, {48, 32}, {100, 64}, {32767, 16384}};
  for (const Case &c : cases) {
    HashTable *t = make_table(c.asked, 2);
    EXPECT_EQ(t->buckets, c.want) << c.asked;
    EXPECT_EQ(t->initial, c.want) << c.asked;
    EXPECT_EQ(t->count, 0);
    for (int i = 0; i < t->buckets; i++) EXPECT_EQ(t->bucket[i], nullptr);
    hashtab_destroy(t);
  }
}

TEST(HashTab, UserAreasStartZeroed) {
  HashTable *t = hashtab_create(8, 0, 40, 24, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  auto *tu = static_cast<unsigned char *>(hashtab_user(t));
  for (int i = 0; i < 24; i++) EXPECT_EQ(tu[i], 0);
  HashEntry *e = hashtab_enter(t, "x");
  auto *eu = static_cast<unsigned char *>(hashtab_data(e));
  for (int i = 0; i < 40; i++) EXPECT_EQ(eu[i], 0);
  hashtab_destroy(t);
}

TEST(HashTab, EnterFindsTheExistingEntryAndOwnsItsKey) {
  HashTable *t = make_table(4, 0);
  char key[] = "alpha";
  HashEntry *a = hashtab_enter(t, key);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->key, key);
  key[0] = 'X';  // the table keeps its own copy
  EXPECT_STREQ(a->key, "alpha");
  EXPECT_EQ(hashtab_enter(t, "alpha"), a);
  EXPECT_EQ(t->count, 1);
  EXPECT_EQ(find(t, "alpha"), a);
  EXPECT_EQ(find(t, "Xlpha"), nullptr);
  EXPECT_EQ(a->hash, hashtab_hash("alpha"));
  hashtab_destroy(t);
}

TEST(HashTab, LookupGivesTheLinkToFillForAnAbsentKey) {
  HashTable *t = make_table(1, 0);
  enter(t, "one");
  enter(t, "two");
  HashEntry **link = hashtab_lookup(t, "three");
  EXPECT_EQ(*link, nullptr);
  EXPECT_EQ(link, &find(t, "two")->next);  // the null link that ends the chain
  EXPECT_EQ(hashtab_lookup(t, "one"), &t->bucket[0]);
  hashtab_destroy(t);
}

TEST(HashTab, ChainsKeepInsertionOrder) {
  HashTable *t = make_table(1, 0);
  std::vector<std::string> keys = {"k3", "k1", "k2", "k0"};
  for (const auto &k : keys) enter(t, k);
  std::vector<std::string> seen;
  for (HashEntry *e = t->bucket[0]; e != nullptr; e = e->next) seen.push_back(e->key);
  EXPECT_EQ(seen, keys);
  hashtab_destroy(t);
}

TEST(HashTab, GrowsWhenTheAverageChainPassesMaxLoad) {
  HashTable *t = make_table(4, 2);
  for (int i = 1; i <= 11; i++) {
    enter(t, "key" + std::to_string(i), i);
    EXPECT_EQ(t->buckets, 4) << "after entry " << i;  // 9 / 4 = 2 and 11 / 4 = 2 are not above 2
  }
  enter(t, "key12", 12);  // 12 / 4 = 3
  EXPECT_EQ(t->buckets, 8);
  EXPECT_EQ(t->initial, 4);
  EXPECT_EQ(check_chains(t), 12);
  for (int i = 1; i <= 12; i++) {
    HashEntry *e = find(t, ("key" + std::to_string(i)).c_str());
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(static_cast<Data *>(hashtab_data(e))->value, i);
  }
  hashtab_destroy(t);
}

TEST(HashTab, GrowthKeepsRelativeOrderInTheSplitChains) {
  HashTable *t = make_table(1, 0);
  std::vector<std::string> keys;
  for (int i = 0; i < 20; i++) keys.push_back("w" + std::to_string(i));
  for (const auto &k : keys) enter(t, k);
  hashtab_grow(t);
  hashtab_grow(t);
  ASSERT_EQ(t->buckets, 4);
  EXPECT_EQ(check_chains(t), 20);
  for (int i = 0; i < 4; i++) {
    std::vector<std::string> want, seen;
    for (const auto &k : keys)
      if ((hashtab_hash(k.c_str()) & 3) == i) want.push_back(k);
    for (HashEntry *e = t->bucket[i]; e != nullptr; e = e->next) seen.push_back(e->key);
    EXPECT_EQ(seen, want) << "chain " << i;
  }
  hashtab_destroy(t);
}

TEST(HashTab, MaxLoadZeroNeverGrowsAndGrowthStopsAbove8191Buckets) {
  HashTable *t = make_table(4, 0);
  for (int i = 0; i < 1000; i++) enter(t, "n" + std::to_string(i));
  EXPECT_EQ(t->buckets, 4);
  EXPECT_EQ(t->count, 1000);
  hashtab_destroy(t);

  t = make_table(4096, 1);
  for (int i = 0; i < 40000; i++) enter(t, "m" + std::to_string(i));
  EXPECT_EQ(t->buckets, 8192);
  EXPECT_EQ(t->count, 40000);  // more entries than a 16-bit count holds
  EXPECT_EQ(check_chains(t), 40000);
  hashtab_destroy(t);
}

TEST(HashTab, DeleteCallsTheFreeCallback) {
  Freed log;
  HashTable *t = make_table(8, 0, &log);
  enter(t, "a");
  enter(t, "b");
  EXPECT_EQ(hashtab_delete(t, "zz"), 1);  // absent: nothing changes
  EXPECT_EQ(t->count, 2);
  EXPECT_TRUE(log.keys.empty());
  EXPECT_EQ(hashtab_delete(t, "a"), 0);
  EXPECT_EQ(log.keys, std::vector<std::string>{"a"});
  EXPECT_EQ(t->count, 1);
  EXPECT_EQ(find(t, "a"), nullptr);
  EXPECT_NE(find(t, "b"), nullptr);
  EXPECT_EQ(hashtab_delete(t, "a"), 1);
  hashtab_destroy(t);
  EXPECT_EQ(log.keys, (std::vector<std::string>{"a", "b"}));
}

int odd_value(HashTable *, HashEntry *e) { return static_cast<Data *>(hashtab_data(e))->value % 2; }

TEST(HashTab, DeleteIfCountsEveryEntryItExamines) {
  Freed log;
  HashTable *t = make_table(4, 0, &log);
  for (int i = 0; i < 10; i++) enter(t, "d" + std::to_string(i), i);
  EXPECT_EQ(hashtab_delete_if(t, odd_value), 10);
  EXPECT_EQ(t->count, 5);
  EXPECT_EQ(log.keys.size(), 5u);
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(find(t, ("d" + std::to_string(i)).c_str()) != nullptr, i % 2 == 0) << i;
  EXPECT_EQ(hashtab_delete_if(t, odd_value), 5);
  EXPECT_EQ(check_chains(t), 5);
  hashtab_destroy(t);
}

TEST(HashTab, IterationRunsInBucketThenChainOrder) {
  HashTable *t = make_table(8, 0);
  for (int i = 0; i < 30; i++) enter(t, "i" + std::to_string(i));
  std::vector<std::string> want;
  for (int b = 0; b < t->buckets; b++)
    for (HashEntry *e = t->bucket[b]; e != nullptr; e = e->next) want.push_back(e->key);
  for (int round = 0; round < 2; round++) {  // after the end the walk starts again
    HashIter it{};
    std::vector<std::string> seen;
    for (HashEntry *e; (e = hashtab_next(t, &it)) != nullptr;) seen.push_back(e->key);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(it.bucket, 0);
    EXPECT_EQ(it.cur, nullptr);
    EXPECT_EQ(it.next, nullptr);
  }
  HashIter it{};
  EXPECT_EQ(hashtab_next(nullptr, &it), nullptr);
  hashtab_destroy(t);
}

TEST(HashTab, IterationMayDeleteTheReturnedEntry) {
  for (int buckets : {1, 4, 64}) {
    HashTable *t = make_table(buckets, 0);
    for (int i = 0; i < 25; i++) enter(t, "e" + std::to_string(i));
    std::multiset<std::string> seen;
    HashIter it{};
    for (HashEntry *e; (e = hashtab_next(t, &it)) != nullptr;) {
      std::string key = e->key;
      seen.insert(key);
      EXPECT_EQ(hashtab_delete(t, key.c_str()), 0);
    }
    EXPECT_EQ(seen.size(), 25u) << buckets;
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 25u);
    EXPECT_EQ(t->count, 0);
    HashIter again{};
    EXPECT_EQ(hashtab_next(t, &again), nullptr);
    hashtab_destroy(t);
  }
}

int fold_compare(const char *a, const char *b) { return strcasecmp(a, b); }

TEST(HashTab, CompareFunctionOnlySeesEqualHashes) {
  HashTable *t = make_table(16, 0, nullptr, fold_compare);
  HashEntry *lower = enter(t, "abc");
  EXPECT_NE(hashtab_enter(t, "ABC"), lower);  // hashes differ: two keys
  EXPECT_EQ(t->count, 2);
  // In a key of 12 bytes the first byte's case bit is shifted out of the 16-bit hash.
  ASSERT_EQ(hashtab_hash("Abcdefghijkl"), hashtab_hash("abcdefghijkl"));
  HashEntry *long_key = enter(t, "abcdefghijkl");
  EXPECT_EQ(hashtab_enter(t, "Abcdefghijkl"), long_key);
  EXPECT_EQ(t->count, 3);
  hashtab_destroy(t);
}

TEST(HashTab, OutOfMemory) {
  {
    HeapFailer f(1);  // the table itself
    EXPECT_EQ(hashtab_create(8, 0, 4, 4, nullptr, nullptr), nullptr);
  }
  {
    HeapFailer f(2);  // the bucket array: the table is freed again
    EXPECT_EQ(hashtab_create(8, 0, 4, 4, nullptr, nullptr), nullptr);
  }
  HashTable *t = make_table(2, 1);
  enter(t, "x");
  {
    HeapFailer f(1);  // the entry
    EXPECT_EQ(hashtab_enter(t, "y"), nullptr);
  }
  {
    HeapFailer f(2);  // the key copy: the half-made entry is freed
    EXPECT_EQ(hashtab_enter(t, "y"), nullptr);
  }
  EXPECT_EQ(t->count, 1);
  EXPECT_EQ(find(t, "y"), nullptr);
  enter(t, "y");
  enter(t, "z");  // 3 / 2 = 1, not above 1
  {
    HeapFailer f(3);  // entry, key, then the grown bucket array
    enter(t, "w");    // 4 / 2 = 2: growth fails, the table keeps its buckets
    EXPECT_EQ(f.seen, 3);
  }
  EXPECT_EQ(t->buckets, 2);
  EXPECT_EQ(t->count, 4);
  for (const char *k : {"x", "y", "z", "w"}) EXPECT_NE(find(t, k), nullptr) << k;
  enter(t, "v");  // growth works again
  EXPECT_EQ(t->buckets, 4);
  EXPECT_EQ(check_chains(t), 5);
  hashtab_destroy(t);
}

TEST(HashTab, EnterSpareMakesEntryKeyAndRoomOneBlock) {
  // A table that walks its chains and one with a lookup index (from 32 entries).
  for (int before : {0, 40}) {
    SCOPED_TRACE(before);
    Freed log;
    HashTable *t = make_table(4, 0, &log);  // no growth: an enter makes only its entry
    for (int i = 0; i < before; i++) enter(t, "T" + std::to_string(i) + ".O");
    bool made = false;
    {
      HeapFailer f(1);  // the only request: nothing is made
      EXPECT_EQ(hashtab_enter_spare(t, "NEW.C", 6, &made), nullptr);
      EXPECT_EQ(f.seen, 1);
      EXPECT_FALSE(made);
    }
    EXPECT_EQ(t->count, before);
    EXPECT_EQ(find(t, "NEW.C"), nullptr);
    HashEntry *e;
    {
      HeapFailer f(2);  // a second request would fail: there is none
      e = hashtab_enter_spare(t, "NEW.C", 6, &made);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(f.seen, 1);
    }
    EXPECT_TRUE(made);
    EXPECT_STREQ(e->key, "NEW.C");
    EXPECT_EQ(e->hash, hashtab_hash("NEW.C"));
    EXPECT_EQ(t->count, before + 1);
    static_cast<Data *>(hashtab_data(e))->key = e->key;
    char *room = hashtab_spare(e);
    ASSERT_NE(room, nullptr);
    std::strcpy(room, "new.c");
    EXPECT_EQ(find(t, "NEW.C"), e);
    EXPECT_EQ(hashtab_enter(t, "NEW.C"), e);
    EXPECT_EQ(hashtab_enter_spare(t, "NEW.C", 6, &made), e);  // found: made tells it is not new
    EXPECT_FALSE(made);
    EXPECT_STREQ(hashtab_spare(e), "new.c");
    EXPECT_STREQ(e->key, "NEW.C");
    // Entries of hashtab_enter have no room; one of no spare bytes holds its key alone.
    EXPECT_EQ(hashtab_spare(enter(t, "OLD.C")), nullptr);
    HashEntry *bare = hashtab_enter_spare(t, "BARE.C", 0, &made);
    EXPECT_TRUE(made);
    EXPECT_EQ(hashtab_spare(bare), nullptr);
    static_cast<Data *>(hashtab_data(bare))->key = bare->key;
    EXPECT_EQ(check_chains(t), before + 3);
    // Deleting gives the block back whole, after the callback has seen the key.
    const uint16_t flags = mem_stats.flags;
    mem_stats.flags = MEM_FLAG_MEMSTATS;
    const unsigned long live = mem_stats.live_blocks;
    EXPECT_EQ(hashtab_delete(t, "NEW.C"), 0);
    EXPECT_EQ(hashtab_delete(t, "BARE.C"), 0);
    EXPECT_EQ(mem_stats.live_blocks, live - 2);
    mem_stats.flags = flags;
    EXPECT_EQ(log.keys, (std::vector<std::string>{"NEW.C", "BARE.C"}));
    EXPECT_EQ(find(t, "NEW.C"), nullptr);
    EXPECT_EQ(t->count, before + 1);
    hashtab_destroy(t);
  }
}

TEST(HashTab, KeysHashedOnceFindAndEnterAsTheirTexts) {
  for (int before : {0, 40}) {  // chains walked, then a lookup index
    SCOPED_TRACE(before);
    HashTable *t = make_table(4, 1);
    for (int i = 0; i < before; i++) enter(t, "T" + std::to_string(i) + ".O");
    HashEntry *old = before > 0 ? find(t, "T7.O") : enter(t, "T7.O");
    HashKey k7, knew;
    hashtab_key("T7.O", &k7);
    hashtab_key("NEW.C", &knew);
    EXPECT_EQ(k7.narrow, hashtab_hash("T7.O"));
    EXPECT_STREQ(knew.text, "NEW.C");
    EXPECT_EQ(*hashtab_lookup_key(t, &k7), old);
    EXPECT_EQ(hashtab_lookup_key(t, &knew), hashtab_lookup(t, "NEW.C"));  // the link to fill
    EXPECT_EQ(*hashtab_lookup_key(t, &knew), nullptr);
    bool made = false;
    EXPECT_EQ(hashtab_enter_spare_key(t, &k7, 4, &made), old);
    EXPECT_FALSE(made);
    HashEntry *e = hashtab_enter_spare_key(t, &knew, 4, &made);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(made);
    EXPECT_EQ(e->hash, knew.narrow);
    EXPECT_NE(hashtab_spare(e), nullptr);
    EXPECT_EQ(*hashtab_lookup_key(t, &knew), e);
    EXPECT_EQ(find(t, "NEW.C"), e);
    EXPECT_EQ(hashtab_enter(t, "NEW.C"), e);
    EXPECT_EQ(check_chains(t), t->count);
    hashtab_destroy(t);
  }
}

int byte_compare(const char *a, const char *b) { return std::strcmp(a, b); }

// Keys in bucket then chain order, with each key's chain number.
std::vector<std::string> layout(HashTable *t) {
  std::vector<std::string> out;
  for (int i = 0; i < t->buckets; i++)
    for (HashEntry *e = t->bucket[i]; e != nullptr; e = e->next)
      out.push_back(std::to_string(i) + ":" + e->key);
  return out;
}

// The chain walk by hand: the link that points to the key's entry or ends its chain.
HashEntry **walk(HashTable *t, const char *key) {
  HashEntry **link = &t->bucket[hashtab_hash(key) & (t->buckets - 1)];
  while (*link != nullptr && std::strcmp((*link)->key, key) != 0) link = &(*link)->next;
  return link;
}

int multiple_of_five(HashTable *, HashEntry *e) {
  return static_cast<Data *>(hashtab_data(e))->value % 5 == 0;
}

// A large table of plain byte comparison looks keys up through its index. The same operations on
// a table with a compare function (which walks its chains) must leave the same chains in the same
// order, and every lookup must give the link the chain walk gives. The keys differ in a few
// digits, so their 16-bit hashes collide by the hundred.
// A growth brings the lookup index along when it matches the table, and drops it when the caller
// linked or freed entries since, unseen by the index (even when the count came out the same, and
// when the entry linked takes the memory of one freed just before, which the index held in its
// first slot): either way every lookup then gives the link a walk of the chains finds, and deletes
// unlink the right entries.
TEST(HashTab, GrowthKeepsLookupsRightWithOrWithoutAMatchingIndex) {
  enum Change { kNone, kLinked, kLinkedAndFreed, kFreedAndLinked };
  for (Change change : {kNone, kLinked, kLinkedAndFreed, kFreedAndLinked}) {
    SCOPED_TRACE("change " + std::to_string(change));
    HashTable *t = make_table(2, 0);
    std::vector<std::string> keys;
    for (int i = 0; i < 200; i++) keys.push_back("T" + std::to_string(i) + ".O");
    for (const std::string &k : keys) enter(t, k, 1);
    ASSERT_NE(find(t, keys[0].c_str()), nullptr);  // the index is up to date
    if (change == kFreedAndLinked) {  // the entry the index holds in slot 0, unlinked and freed
      auto at_slot_0 = std::find_if(keys.begin(), keys.end(), [&](const std::string &k) {
        return (*walk(t, k.c_str()))->slot == 0;
      });
      ASSERT_NE(at_slot_0, keys.end());
      HashEntry **link = walk(t, at_slot_0->c_str());
      HashEntry *e = *link;
      *link = e->next;
      hashtab_free_entry(t, e);
      keys.erase(at_slot_0);
    }
    if (change != kNone) {  // links found by walking the chains: the index sees nothing
      HashEntry **link = walk(t, "NEW.C");
      ASSERT_EQ(*link, nullptr);
      HashEntry *e = hashtab_new_entry(t, "NEW.C");
      ASSERT_NE(e, nullptr);
      static_cast<Data *>(hashtab_data(e))->key = e->key;
      *link = e;
      keys.push_back("NEW.C");
    }
    if (change == kLinkedAndFreed) {
      HashEntry **link = walk(t, keys[7].c_str());
      HashEntry *e = *link;
      ASSERT_NE(e, nullptr);
      *link = e->next;
      hashtab_free_entry(t, e);
      keys.erase(keys.begin() + 7);
    }
    for (int g = 0; g < 4; g++) hashtab_grow(t);
    EXPECT_EQ(t->buckets, 32);
    EXPECT_EQ(check_chains(t), static_cast<long>(keys.size()));
    for (const std::string &k : keys)
      ASSERT_EQ(hashtab_lookup(t, k.c_str()), walk(t, k.c_str())) << k;
    for (size_t i = 0; i < keys.size(); i += 3)
      ASSERT_EQ(hashtab_delete(t, keys[i].c_str()), 0) << keys[i];
    for (size_t i = 0; i < keys.size(); i++) {
      HashEntry **link = hashtab_lookup(t, keys[i].c_str());
      ASSERT_EQ(link, walk(t, keys[i].c_str())) << keys[i];
      EXPECT_EQ(*link == nullptr, i % 3 == 0) << keys[i];
    }
    EXPECT_EQ(check_chains(t), t->count);
    hashtab_destroy(t);
  }
}

TEST(HashTab, IndexedTableKeepsTheChainsOfTheWalkingOne) {
  struct Case {
    int buckets, max_load;
  } cases[] = {{128, 1}, {4, 0}, {8192, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE("buckets " + std::to_string(c.buckets) + " max load " + std::to_string(c.max_load));
    Freed fast_log, slow_log;
    HashTable *fast = make_table(c.buckets, c.max_load, &fast_log);
    HashTable *slow = make_table(c.buckets, c.max_load, &slow_log, byte_compare);
    std::mt19937 rng(7);
    auto key = [&] { return "T" + std::to_string(rng() % 3000) + (rng() % 2 ? ".O" : ".C"); };
    for (int step = 0; step < 20000; step++) {
      int op = static_cast<int>(rng() % 100);
      std::string k = key();
      if (op < 55) {
        int v = static_cast<int>(rng() % 1000);
        enter(fast, k, v);
        enter(slow, k, v);
      } else if (op < 75) {
        ASSERT_EQ(hashtab_delete(fast, k.c_str()), hashtab_delete(slow, k.c_str())) << k;
      } else if (op < 76 && step % 7 == 0) {
        EXPECT_EQ(hashtab_delete_if(fast, multiple_of_five), hashtab_delete_if(slow, multiple_of_five));
      } else if (op < 78) {
        // An entry made apart and stored by the caller in the link the lookup gave.
        for (HashTable *t : {fast, slow}) {
          HashEntry **link = hashtab_lookup(t, k.c_str());
          if (*link != nullptr) continue;
          HashEntry *e = hashtab_new_entry(t, k.c_str());
          ASSERT_NE(e, nullptr);
          static_cast<Data *>(hashtab_data(e))->key = e->key;
          *link = e;
        }
      } else if (op < 80) {
        // An entry unlinked and freed by the caller.
        for (HashTable *t : {fast, slow}) {
          HashEntry **link = hashtab_lookup(t, k.c_str());
          HashEntry *e = *link;
          if (e == nullptr) continue;
          *link = e->next;
          hashtab_free_entry(t, e);
        }
      } else {
        HashEntry **link = hashtab_lookup(fast, k.c_str());
        ASSERT_EQ(link, walk(fast, k.c_str())) << k;
        ASSERT_EQ(*link == nullptr, *hashtab_lookup(slow, k.c_str()) == nullptr) << k;
      }
      if (step % 2000 == 0) {
        ASSERT_EQ(layout(fast), layout(slow)) << "step " << step;
      }
    }
    EXPECT_EQ(fast->count, slow->count);
    EXPECT_GT(fast->count, 1000);
    EXPECT_EQ(check_chains(fast), fast->count);
    EXPECT_EQ(layout(fast), layout(slow));
    std::vector<std::string> fast_walk, slow_walk;
    HashIter fi{}, si{};
    for (HashEntry *e; (e = hashtab_next(fast, &fi)) != nullptr;) fast_walk.push_back(e->key);
    for (HashEntry *e; (e = hashtab_next(slow, &si)) != nullptr;) slow_walk.push_back(e->key);
    EXPECT_EQ(fast_walk, slow_walk);
    for (int i = 0; i < 3000; i++) {
      for (const char *ext : {".O", ".C", ".H"}) {
        std::string k = "T" + std::to_string(i) + ext;
        ASSERT_EQ(hashtab_lookup(fast, k.c_str()), walk(fast, k.c_str())) << k;
      }
    }
    EXPECT_EQ(fast_log.keys, slow_log.keys);
    hashtab_destroy(fast);
    hashtab_destroy(slow);
    EXPECT_EQ(fast_log.keys, slow_log.keys);
  }
}

}  // namespace
