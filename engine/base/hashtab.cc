// Chained hash table keyed by strings (see hashtab.h).
#include "engine/base/hashtab.h"

#include <cstring>

#include "engine/base/mem.h"

namespace {

// A table with more buckets than this does not grow.
constexpr int kMaxGrowBuckets = 8191;

int keys_equal(const HashTable *t, const char *key, const char *entry_key) {
  if (t->compare != nullptr) return t->compare(key, entry_key) == 0;
  return std::strcmp(key, entry_key) == 0;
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
  std::memset(hashtab_user(t), 0, user_size);
  return t;
}

HashEntry **hashtab_lookup(HashTable *t, const char *key) {
  uint16_t h = hashtab_hash(key);
  HashEntry **link = &t->bucket[h & (t->buckets - 1)];
  while (*link != nullptr) {
    HashEntry *e = *link;
    if (e->hash == h && keys_equal(t, key, e->key)) break;
    link = &e->next;
  }
  return link;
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
  std::memset(hashtab_data(e), 0, t->entry_size);
  t->count++;
  return e;
}

void hashtab_free_entry(HashTable *t, HashEntry *e) {
  if (t->free_cb != nullptr) t->free_cb(hashtab_user(t), hashtab_data(e));
  mem_free(e->key);
  mem_free(e);
  t->count--;
}

HashEntry *hashtab_enter(HashTable *t, const char *key) {
  HashEntry **link = hashtab_lookup(t, key);
  if (*link == nullptr) {
    HashEntry *e = hashtab_new_entry(t, key);
    if (e == nullptr) return nullptr;
    *link = e;
  }
  HashEntry *e = *link;
  // Growing moves entries between chains but not in memory, so e stays valid.
  if (t->max_load > 0 && t->count / t->buckets > t->max_load) hashtab_grow(t);
  return e;
}

void hashtab_grow(HashTable *t) {
  int old_n = t->buckets;
  if (old_n > kMaxGrowBuckets) return;
  int new_n = old_n * 2;
  auto **array = static_cast<HashEntry **>(mem_calloc(new_n, sizeof(HashEntry *)));
  if (array == nullptr) return;
  for (int i = 0; i < old_n; i++) {
    HashEntry **low_tail = &array[i];
    HashEntry **high_tail = &array[i + old_n];
    for (HashEntry *e = t->bucket[i]; e != nullptr;) {
      HashEntry *next = e->next;
      e->next = nullptr;
      if ((e->hash & (new_n - 1)) >= old_n) {
        *high_tail = e;
        high_tail = &e->next;
      } else {
        *low_tail = e;
        low_tail = &e->next;
      }
      e = next;
    }
  }
  mem_free(t->bucket);
  t->bucket = array;
  t->buckets = static_cast<int16_t>(new_n);
}

int hashtab_delete(HashTable *t, const char *key) {
  HashEntry **link = hashtab_lookup(t, key);
  HashEntry *e = *link;
  if (e == nullptr) return 1;
  *link = e->next;
  hashtab_free_entry(t, e);
  return 0;
}

long hashtab_delete_if(HashTable *t, HashPredicate pred) {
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
