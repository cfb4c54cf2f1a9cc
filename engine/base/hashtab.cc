// Chained hash table keyed by strings (see hashtab.h).
#include "engine/base/hashtab.h"

#include <cstring>
#include <new>
#include <vector>

#include "engine/base/mem.h"

// Lookup index of a table: open addressing with linear probing over a 64-bit hash of the keys.
// Each slot holds an entry and the link that points to it; tails holds, per bucket, the null link
// that ends its chain. It lives outside the allocation layer: it is a cache that the table can do
// without, and a failure to build it only makes lookups walk the chains.
struct HashIndex {
  struct Slot {
    uint64_t wide;     // wide hash of the entry's key
    HashEntry *e;      // null: free slot
    HashEntry **link;  // the link that points to e
  };
  std::vector<Slot> slots;  // size a power of two, at most three quarters full
  size_t used = 0;
  std::vector<HashEntry **> tails;
  long count = 0;        // the table's count that the index matches
  int buckets = 0;       // and its bucket count
  bool usable = true;  // false: the chains did not hold count entries; walk them
};

namespace {

// A table with more buckets than this does not grow.
constexpr int kMaxGrowBuckets = 8191;

// Tables with fewer entries walk their chains without an index.
constexpr long kIndexFrom = 32;

int keys_equal(const HashTable *t, const char *key, const char *entry_key) {
  if (t->compare != nullptr) return t->compare(key, entry_key) == 0;
  return std::strcmp(key, entry_key) == 0;
}

// The table's 16-bit hash and a 64-bit hash (FNV-1a) of the key in one pass.
uint64_t wide_hash(const char *key, uint16_t *narrow) {
  uint16_t h = 0;
  uint64_t w = 0xcbf29ce484222325ull;
  for (const char *p = key; *p != '\0'; p++) {
    h = static_cast<uint16_t>(static_cast<signed char>(*p) ^ (h << 1));
    w = (w ^ static_cast<unsigned char>(*p)) * 0x100000001b3ull;
  }
  *narrow = h;
  return w;
}

void index_drop(HashTable *t) {
  delete t->index;
  t->index = nullptr;
}

HashIndex::Slot *index_find(HashIndex *x, uint64_t wide, uint16_t narrow, const char *key) {
  size_t mask = x->slots.size() - 1;
  for (size_t i = wide & mask;; i = (i + 1) & mask) {
    HashIndex::Slot &s = x->slots[i];
    if (s.e == nullptr) return nullptr;
    if (s.wide == wide && s.e->hash == narrow && std::strcmp(key, s.e->key) == 0) return &s;
  }
}

// The slot of entry e (which the index holds).
HashIndex::Slot *index_slot_of(HashIndex *x, HashEntry *e) {
  if (e->slot < x->slots.size() && x->slots[e->slot].e == e) return &x->slots[e->slot];
  uint16_t narrow;
  uint64_t wide = wide_hash(e->key, &narrow);
  size_t mask = x->slots.size() - 1;
  for (size_t i = wide & mask;; i = (i + 1) & mask)
    if (x->slots[i].e == e) return &x->slots[i];
}

void index_place(HashIndex *x, const HashIndex::Slot &s) {
  size_t mask = x->slots.size() - 1;
  size_t i = s.wide & mask;
  while (x->slots[i].e != nullptr) i = (i + 1) & mask;
  x->slots[i] = s;
  s.e->slot = static_cast<uint32_t>(i);
}

// Adds a slot, doubling the slot array first when it would be more than three quarters full
// (a fuller array is slower to probe, an emptier one falls out of the cache).
void index_add(HashIndex *x, uint64_t wide, HashEntry *e, HashEntry **link) {
  if ((x->used + 1) * 4 > x->slots.size() * 3) {
    std::vector<HashIndex::Slot> old(x->slots.size() * 2, HashIndex::Slot{0, nullptr, nullptr});
    old.swap(x->slots);
    for (const HashIndex::Slot &s : old)
      if (s.e != nullptr) index_place(x, s);
  }
  index_place(x, HashIndex::Slot{wide, e, link});
  x->used++;
}

// Removes a slot; the slots after it in its probe run move back to keep every run unbroken.
void index_remove(HashIndex *x, HashIndex::Slot *gone) {
  size_t mask = x->slots.size() - 1;
  size_t hole = static_cast<size_t>(gone - x->slots.data());
  x->slots[hole].e = nullptr;
  for (size_t i = (hole + 1) & mask; x->slots[i].e != nullptr; i = (i + 1) & mask) {
    size_t home = x->slots[i].wide & mask;
    // The slot may fill the hole when its home is not in (hole, i] along the ring.
    bool stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (stays) continue;
    x->slots[hole] = x->slots[i];
    x->slots[hole].e->slot = static_cast<uint32_t>(hole);
    x->slots[i].e = nullptr;
    hole = i;
  }
  x->used--;
}

void index_build(HashTable *t) {
  auto *x = t->index;
  x->slots.assign(64, HashIndex::Slot{0, nullptr, nullptr});
  while (x->slots.size() * 3 < static_cast<size_t>(t->count) * 4) x->slots.resize(x->slots.size() * 2);
  x->used = 0;
  x->tails.assign(t->buckets, nullptr);
  long n = 0;
  for (int i = 0; i < t->buckets; i++) {
    HashEntry **link = &t->bucket[i];
    for (HashEntry *e = *link; e != nullptr; e = *link, n++) {
      uint16_t narrow;
      index_add(x, wide_hash(e->key, &narrow), e, link);
      link = &e->next;
    }
    x->tails[i] = link;
  }
  x->count = t->count;
  x->buckets = t->buckets;
  x->usable = n == t->count;
}

// index_of when the index does not match the table.
HashIndex *index_update(HashTable *t) {
  HashIndex *x = t->index;
  if (x == nullptr && t->count < kIndexFrom) return nullptr;
  try {
    if (x == nullptr) t->index = new HashIndex;
    index_build(t);
  } catch (const std::bad_alloc &) {
    index_drop(t);
    return nullptr;
  }
  return t->index->usable ? t->index : nullptr;
}

// The table's index, brought up to date; null when lookups walk the chains.
inline HashIndex *index_of(HashTable *t) {
  if (t->compare != nullptr) return nullptr;
  HashIndex *x = t->index;
  if (x != nullptr && x->count == t->count && x->buckets == t->buckets) return x->usable ? x : nullptr;
  return index_update(t);
}

// Records a new entry e just stored in the null link ending chain b.
void index_append(HashTable *t, HashIndex *x, uint64_t wide, HashEntry *e, int b) {
  try {
    index_add(x, wide, e, x->tails[b]);
  } catch (const std::bad_alloc &) {
    index_drop(t);
    return;
  }
  x->tails[b] = &e->next;
  x->count = t->count;
}

}  // namespace

uint16_t hashtab_hash(const char *key) {
  if (key == nullptr) return 0;
  uint16_t h = 0;
  // Each byte is taken as a signed 8-bit value, so bytes from 0x80 up set all high bits.
  for (const char *p = key; *p != '\0'; p++) {
    int c = static_cast<signed char>(*p);
    h = static_cast<uint16_t>(c ^ (h << 1));
  }
  return h;
}

HashTable *hashtab_create(int16_t buckets, int16_t max_load, uint16_t entry_size,
                          uint16_t user_size, HashCompare compare, HashFreeFn free_cb) {
  int n = buckets < 1 ? 1 : buckets;
  int rounded = 1;
  while (rounded * 2 <= n) rounded *= 2;

  auto *t = static_cast<HashTable *>(mem_alloc(sizeof(HashTable) + user_size));
  if (t == nullptr) return nullptr;
  auto **array = static_cast<HashEntry **>(mem_calloc(rounded, sizeof(HashEntry *)));
  if (array == nullptr) {
    mem_free(t);
    return nullptr;
  }
  t->count = 0;
  t->buckets = static_cast<int16_t>(rounded);
  t->initial = static_cast<uint16_t>(rounded);
  t->max_load = max_load;
  t->entry_size = entry_size;
  t->free_cb = free_cb;
  t->compare = compare;
  t->bucket = array;
  t->index = nullptr;
  std::memset(hashtab_user(t), 0, user_size);
  return t;
}

namespace {

// The link of a key of hash h in its chain, walked.
HashEntry **chain_link(HashTable *t, const char *key, uint16_t h) {
  HashEntry **link = &t->bucket[h & (t->buckets - 1)];
  while (*link != nullptr) {
    HashEntry *e = *link;
    if (e->hash == h && keys_equal(t, key, e->key)) break;
    link = &e->next;
  }
  return link;
}

}  // namespace

HashEntry **hashtab_lookup(HashTable *t, const char *key) {
  if (HashIndex *x = key != nullptr ? index_of(t) : nullptr) {
    uint16_t narrow;
    uint64_t wide = wide_hash(key, &narrow);
    HashIndex::Slot *s = index_find(x, wide, narrow, key);
    return s != nullptr ? s->link : x->tails[narrow & (t->buckets - 1)];
  }
  return chain_link(t, key, hashtab_hash(key));
}

void hashtab_key(const char *text, HashKey *k) {
  k->text = text;
  k->wide = wide_hash(text, &k->narrow);
}

HashEntry **hashtab_lookup_key(HashTable *t, const HashKey *k) {
  if (HashIndex *x = index_of(t)) {
    HashIndex::Slot *s = index_find(x, k->wide, k->narrow, k->text);
    return s != nullptr ? s->link : x->tails[k->narrow & (t->buckets - 1)];
  }
  return chain_link(t, k->text, k->narrow);
}

HashEntry *hashtab_new_entry(HashTable *t, const char *key) {
  auto *e = static_cast<HashEntry *>(mem_alloc(sizeof(HashEntry) + t->entry_size));
  if (e == nullptr) return nullptr;
  e->key = mem_strdup(key);
  if (e->key == nullptr) {
    mem_free(e);
    return nullptr;
  }
  e->next = nullptr;
  e->hash = hashtab_hash(key);
  e->block = 0;
  e->slot = UINT32_MAX;  // held by no slot until the index places it
  std::memset(hashtab_data(e), 0, t->entry_size);
  t->count++;
  return e;
}

void hashtab_free_entry(HashTable *t, HashEntry *e) {
  if (t->free_cb != nullptr) t->free_cb(hashtab_user(t), hashtab_data(e));
  if (e->block == 0) mem_free(e->key);
  mem_free(e);
  t->count--;
}

namespace {

// An unlinked, counted entry whose key copy and spare bytes follow its user area in its block.
HashEntry *new_entry_spare(HashTable *t, const char *key, uint16_t narrow, size_t spare) {
  size_t len = std::strlen(key) + 1;
  auto *e = static_cast<HashEntry *>(mem_alloc(sizeof(HashEntry) + t->entry_size + len + spare));
  if (e == nullptr) return nullptr;
  e->key = static_cast<char *>(hashtab_data(e)) + t->entry_size;
  std::memcpy(e->key, key, len);
  e->next = nullptr;
  e->hash = narrow;
  e->block = spare != 0 ? 2 : 1;
  e->slot = UINT32_MAX;
  std::memset(hashtab_data(e), 0, t->entry_size);
  t->count++;
  return e;
}

// Whether an enter is to grow the table: the average chain is longer than max_load (count /
// buckets > max_load, as count >= (max_load + 1) * buckets) and the table may still grow. A table
// at its cap is not asked again for every entry that follows.
inline bool over_load(const HashTable *t) {
  return t->max_load > 0 && t->buckets <= kMaxGrowBuckets &&
         t->count >= (static_cast<long>(t->max_load) + 1) * t->buckets;
}

// hashtab_enter; a new entry is made by hashtab_new_entry, or in one block with spare bytes when
// spare_block is set. The key's hashes are hk's when it is given.
HashEntry *enter(HashTable *t, const char *key, bool spare_block, size_t spare, bool *made,
                 const HashKey *hk = nullptr) {
  *made = false;
  auto make = [&](uint16_t narrow) {
    HashEntry *e = spare_block ? new_entry_spare(t, key, narrow, spare) : hashtab_new_entry(t, key);
    *made = e != nullptr;
    return e;
  };
  HashIndex *x = key != nullptr ? index_of(t) : nullptr;
  if (x != nullptr) {
    uint16_t narrow;
    uint64_t wide;
    if (hk != nullptr) {
      wide = hk->wide;
      narrow = hk->narrow;
    } else {
      wide = wide_hash(key, &narrow);
    }
    HashIndex::Slot *s = index_find(x, wide, narrow, key);
    HashEntry *e = s != nullptr ? s->e : nullptr;
    if (e == nullptr) {
      int b = narrow & (t->buckets - 1);
      e = make(narrow);
      if (e == nullptr) return nullptr;
      *x->tails[b] = e;
      index_append(t, x, wide, e, b);
    }
    if (over_load(t)) hashtab_grow(t);
    return e;
  }
  const uint16_t h = hk != nullptr ? hk->narrow : hashtab_hash(key);
  HashEntry **link = key != nullptr ? chain_link(t, key, h) : hashtab_lookup(t, key);
  if (*link == nullptr) {
    HashEntry *e = make(h);
    if (e == nullptr) return nullptr;
    *link = e;
  }
  HashEntry *e = *link;
  // Growing moves entries between chains but not in memory, so e stays valid.
  if (over_load(t)) hashtab_grow(t);
  return e;
}

}  // namespace

HashEntry *hashtab_enter(HashTable *t, const char *key) {
  bool made;
  return enter(t, key, false, 0, &made);
}

HashEntry *hashtab_enter_spare(HashTable *t, const char *key, size_t spare, bool *made) {
  return enter(t, key, key != nullptr, spare, made);
}

HashEntry *hashtab_enter_spare_key(HashTable *t, const HashKey *k, size_t spare, bool *made) {
  return enter(t, k->text, true, spare, made, k);
}

// A growth moves every link. An index that matches the table takes the links of the new chains
// in the same pass that splits them, each through the slot its entry names (so every entry is
// visited once). Any entry that the index does not hold there, or a count of entries other than
// the index's, drops the index (built again when next needed). Only the index's own slots and
// tails are written.
void hashtab_grow(HashTable *t) {
  int old_n = t->buckets;
  if (old_n > kMaxGrowBuckets) return;
  int new_n = old_n * 2;
  auto **array = static_cast<HashEntry **>(mem_calloc(new_n, sizeof(HashEntry *)));
  if (array == nullptr) return;
  HashIndex *x = t->index;
  if (x != nullptr && (!x->usable || x->count != t->count || x->buckets != old_n)) x = nullptr;
  if (x != nullptr) {
    try {
      x->tails.assign(new_n, nullptr);
    } catch (const std::bad_alloc &) {
      x = nullptr;
    }
  }
  if (x == nullptr) index_drop(t);
  HashIndex::Slot *slots = x != nullptr ? x->slots.data() : nullptr;
  const size_t nslots = x != nullptr ? x->slots.size() : 0;
  size_t seen = 0;
  bool held = x != nullptr;  // every entry seen so far is where the index says
  for (int i = 0; i < old_n; i++) {
    HashEntry **low_tail = &array[i];
    HashEntry **high_tail = &array[i + old_n];
    for (HashEntry *e = t->bucket[i]; e != nullptr;) {
      HashEntry *next = e->next;
      e->next = nullptr;
      HashEntry ***tail = (e->hash & (new_n - 1)) >= old_n ? &high_tail : &low_tail;
      if (held) {
        if (e->slot < nslots && slots[e->slot].e == e)
          slots[e->slot].link = *tail;
        else
          held = false;
      }
      **tail = e;
      *tail = &e->next;
      seen++;
      e = next;
    }
    if (held) {
      x->tails[i] = low_tail;
      x->tails[i + old_n] = high_tail;
    }
  }
  mem_free(t->bucket);
  t->bucket = array;
  t->buckets = static_cast<int16_t>(new_n);
  if (x == nullptr) return;
  if (!held || seen != x->used) {
    index_drop(t);
    return;
  }
  x->buckets = new_n;
}

int hashtab_delete(HashTable *t, const char *key) {
  if (HashIndex *x = key != nullptr ? index_of(t) : nullptr) {
    uint16_t narrow;
    uint64_t wide = wide_hash(key, &narrow);
    HashIndex::Slot *s = index_find(x, wide, narrow, key);
    if (s == nullptr) return 1;
    HashEntry *e = s->e;
    HashEntry **link = s->link;
    index_remove(x, s);
    *link = e->next;
    if (e->next != nullptr)
      index_slot_of(x, e->next)->link = link;
    else
      x->tails[narrow & (t->buckets - 1)] = link;
    x->count = t->count - 1;  // as it will be once the entry is freed
    hashtab_free_entry(t, e);
    return 0;
  }
  HashEntry **link = hashtab_lookup(t, key);
  HashEntry *e = *link;
  if (e == nullptr) return 1;
  *link = e->next;
  hashtab_free_entry(t, e);
  return 0;
}

long hashtab_delete_if(HashTable *t, HashPredicate pred) {
  index_drop(t);
  long examined = 0;
  for (int i = 0; i < t->buckets; i++) {
    HashEntry **link = &t->bucket[i];
    while (*link != nullptr) {
      HashEntry *e = *link;
      examined++;
      if (pred(t, e) != 0) {
        *link = e->next;
        hashtab_free_entry(t, e);
      } else {
        link = &e->next;
      }
    }
  }
  return examined;
}

HashEntry *hashtab_next(HashTable *t, HashIter *it) {
  if (t == nullptr) return nullptr;
  if (it->bucket == 0 && it->cur == nullptr)
    it->cur = t->bucket[0];
  else if (it->cur != nullptr)
    it->cur = it->next;
  while (it->cur == nullptr) {
    if (it->bucket + 1 >= t->buckets) {
      *it = HashIter{};
      return nullptr;
    }
    it->bucket++;
    it->cur = t->bucket[it->bucket];
  }
  it->next = it->cur->next;
  return it->cur;
}

void hashtab_destroy(HashTable *t) {
  if (t == nullptr) return;
  index_drop(t);
  for (int i = 0; i < t->buckets; i++) {
    for (HashEntry *e = t->bucket[i]; e != nullptr;) {
      HashEntry *next = e->next;
      hashtab_free_entry(t, e);
      e = next;
    }
  }
  mem_free(t->bucket);
  mem_free(t);
}
