// Hash table: the build engine's dictionary, a chained hash table keyed by NUL-terminated
// strings. The table owns copies of its keys and gives every entry a fixed-size user area for the
// caller's data; the table itself has a user area of its own. The symbol table of the build
// context, the rule and dependency tables, the footprint and archive member tables and the locale
// environment file are built on it.
//
// The bucket count is a power of two (a requested count is rounded DOWN: 5 and 7 give 4, 100
// gives 64, below 1 gives 1). When max_load is positive and count / buckets exceeds it after an
// enter, the bucket array doubles, while the table has at most 8191 buckets. New entries join the
// end of their chain; iteration runs in bucket order, then chain order. The table, its bucket
// array, every entry and every key copy are blocks of the allocation layer (mem.h); an entry made
// by hashtab_enter_spare holds its key copy (and the caller's room) in its own block.
//
// Signatures:
//   HashTable *hashtab_create(int16_t buckets, int16_t max_load, uint16_t entry_size,
//                             uint16_t user_size, HashCompare compare, HashFreeFn free_cb)
//                                                               null: out of memory
//   HashEntry *hashtab_enter(HashTable *t, const char *key)     existing or new entry; null: no memory
//   HashEntry **hashtab_lookup(HashTable *t, const char *key)   link to the entry, or the null link
//                                                               that ends the key's chain
//   int hashtab_delete(HashTable *t, const char *key)           0 deleted, 1 absent
//   long hashtab_delete_if(HashTable *t, HashPredicate pred)    entries examined
//   HashEntry *hashtab_next(HashTable *t, HashIter *it)         next entry, null at the end (the
//                                                               iterator is then zero again)
//   void hashtab_destroy(HashTable *t)
//   uint16_t hashtab_hash(const char *key)                      0 for a null key
//   HashEntry *hashtab_enter_spare(HashTable *t, const char *key, size_t spare, bool *made)
//                                                               as hashtab_enter (made: the entry
//                                                               is new); a new entry, its key copy
//                                                               and spare bytes of the caller's
//                                                               (hashtab_spare) are one block
//   char *hashtab_spare(HashEntry *e)                           that room, or null
//   void hashtab_key(const char *text, HashKey *k)              the key with its hashes, for
//   HashEntry **hashtab_lookup_key(HashTable *t, const HashKey *k)    look-ups and enters of one
//   HashEntry *hashtab_enter_spare_key(HashTable *t, const HashKey *k, size_t spare, bool *made)
//                                                               key that hash it once
//   HashEntry *hashtab_new_entry(HashTable *t, const char *key) unlinked, counted; null: no memory
//   void hashtab_free_entry(HashTable *t, HashEntry *e)         callback, key and entry freed
//   void hashtab_grow(HashTable *t)                             doubles the bucket array
//   void *hashtab_user(HashTable *t), void *hashtab_data(HashEntry *e)   the two user areas
//
// The compare function is called with (key, entry's key) and returns 0 when equal; it is only
// consulted for entries whose stored hash equals the key's hash.
//
// The 16-bit hash places and orders the entries but gives many equal values for names that differ
// only in a few digits (t1234.o), so a table of plain byte comparison that holds many entries also
// keeps a lookup index (a wider hash of each key to its entry and to the link that points to it),
// built on first need and kept up to date by enter, delete and grow (a growth gives the index's
// slots the links of the new chains, entry by entry, and builds nothing again). It changes no
// chain and no order; an entry linked or freed by the caller through hashtab_new_entry or
// hashtab_free_entry changes the count, and the index is then built again. The free callback is
// called with (table user area, entry user area) before an entry is freed. An iterator is zeroed
// by the caller; the entry just returned may be deleted before the next call.
#ifndef TEV_ENGINE_BASE_HASHTAB_H
#define TEV_ENGINE_BASE_HASHTAB_H

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef int (*HashCompare)(const char *key, const char *entry_key);
typedef void (*HashFreeFn)(void *table_user, void *entry_user);

struct HashIndex;

struct HashEntry {
  HashEntry *next;  // next entry of the same chain, null at its end
  uint16_t hash;    // hash of the key
  uint8_t block;    // 0: the key copy is a block of its own; 1: it follows the user area in the
                    // entry's block; 2: so does the caller's spare room behind it
  uint32_t slot;    // where the table's lookup index holds the entry (hashtab.cc); UINT32_MAX: nowhere
  char *key;        // the table's own copy of the key
  // entry_size bytes of user area follow (hashtab_data)
};

struct HashTable {
  long count;             // number of entries
  int16_t buckets;        // number of buckets, a power of two
  uint16_t initial;       // bucket count given at creation (after rounding)
  int16_t max_load;       // average chain length above which the table doubles; <= 0: never
  uint16_t entry_size;    // bytes of each entry's user area
  HashFreeFn free_cb;     // or null
  HashCompare compare;    // or null: exact byte comparison
  HashEntry **bucket;     // buckets heads of the chains
  HashIndex *index;       // lookup index of a large table (hashtab.cc), or null
  // user_size bytes of table user area follow (hashtab_user)
};

// A key and its two hashes (the table's 16-bit one and the lookup index's wide one).
struct HashKey {
  const char *text;
  uint64_t wide;
  uint16_t narrow;
};

struct HashIter {
  uint16_t bucket;   // bucket index
  HashEntry *cur;    // current entry
  HashEntry *next;   // entry after the current one, saved before it was returned
};

typedef int (*HashPredicate)(HashTable *t, HashEntry *e);

inline void *hashtab_user(HashTable *t) { return reinterpret_cast<unsigned char *>(t + 1); }
inline void *hashtab_data(HashEntry *e) { return reinterpret_cast<unsigned char *>(e + 1); }

HashTable *hashtab_create(int16_t buckets, int16_t max_load, uint16_t entry_size,
                          uint16_t user_size, HashCompare compare, HashFreeFn free_cb);
HashEntry *hashtab_enter(HashTable *t, const char *key);
HashEntry **hashtab_lookup(HashTable *t, const char *key);
int hashtab_delete(HashTable *t, const char *key);
long hashtab_delete_if(HashTable *t, HashPredicate pred);
HashEntry *hashtab_next(HashTable *t, HashIter *it);
void hashtab_destroy(HashTable *t);
uint16_t hashtab_hash(const char *key);
HashEntry *hashtab_enter_spare(HashTable *t, const char *key, size_t spare, bool *made);
void hashtab_key(const char *text, HashKey *k);
HashEntry **hashtab_lookup_key(HashTable *t, const HashKey *k);
HashEntry *hashtab_enter_spare_key(HashTable *t, const HashKey *k, size_t spare, bool *made);
inline char *hashtab_spare(HashEntry *e) {
  return e->block == 2 ? e->key + std::strlen(e->key) + 1 : nullptr;
}
HashEntry *hashtab_new_entry(HashTable *t, const char *key);
void hashtab_free_entry(HashTable *t, HashEntry *e);
void hashtab_grow(HashTable *t);

#endif
