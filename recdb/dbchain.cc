// Record database: summaries of bucket-chain pages kept by a loading handle (see dbchain.h).
#include "dbchain.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>
#include <cstdlib>
#include <cstring>

#include "dbio.h"

// Summaries are kept in blocks of kBlockPages pages, made when a page of the block is first
// summarised: a process pays for the pages it reads, not for the length of the file. The key
// hashes of the pages live in arrays of kArenaKeys entries that are never moved, so that a
// summary can point into them; a page summarised again reuses its place when it fits.
constexpr uint32_t kBlockShift = 9, kBlockPages = 1u << kBlockShift;
constexpr uint32_t kArenaKeys = 1u << 14;

struct DbChainMemo {
  DB_HANDLE *owner;
  DB_EXTENT *file;
  dev_t dev;
  ino_t ino;
  std::vector<std::unique_ptr<DbPageSum[]>> blocks;  // by local page number / kBlockPages
  std::vector<std::unique_ptr<uint32_t[]>> arenas;
  uint32_t arena_used = kArenaKeys;  // entries taken from the last arena

  DbPageSum *find(uint32_t p) const {
    uint32_t b = p >> kBlockShift;
    return b < blocks.size() && blocks[b] ? &blocks[b][p & (kBlockPages - 1)] : nullptr;
  }
  DbPageSum &at(uint32_t p) {
    uint32_t b = p >> kBlockShift;
    if (b >= blocks.size()) blocks.resize(b + 1 + b / 4);
    if (!blocks[b]) blocks[b].reset(new DbPageSum[kBlockPages]);
    return blocks[b][p & (kBlockPages - 1)];
  }
  // Room for n hashes (n <= kArenaKeys).
  uint32_t *take(uint32_t n) {
    if (arena_used + n > kArenaKeys) {
      arenas.emplace_back(new uint32_t[kArenaKeys]);
      arena_used = 0;
    }
    uint32_t *k = arenas.back().get() + arena_used;
    arena_used += n;
    return k;
  }
};

// The memos alive in the process (one per loading handle).
static std::vector<DbChainMemo *> live;

DbChainMemo *db_chainmemo(DB_HANDLE *h) {
  if (!h->direct || !h->in_use || h->cache || !h->files || h->files->next || h->files->first_dbkey != 0) {
    if (h->chain_memo) db_chainmemodrop(h);
    return nullptr;
  }
  if (!h->chain_memo) {
    struct stat st;
    if (fstat(h->files->fd, &st) != 0) return nullptr;
    auto *m = new DbChainMemo{h, h->files, st.st_dev, st.st_ino, {}, {}};
    live.push_back(m);
    h->chain_memo = m;
  }
  return h->chain_memo;
}

void db_chainmemodrop(DB_HANDLE *h) {
  if (!h || !h->chain_memo) return;
  live.erase(std::remove(live.begin(), live.end(), h->chain_memo), live.end());
  delete h->chain_memo;
  h->chain_memo = nullptr;
}

void db_chainwritten(DB_EXTENT *f, uint32_t p) {
  if (live.empty()) return;
  bool known = false;
  struct stat st;
  for (size_t i = 0; i < live.size();) {
    DbChainMemo *m = live[i];
    if (m->file == f) {
      if (DbPageSum *s = m->find(p)) s->valid = false;
      ++i;
      continue;
    }
    if (!known) {
      known = true;
      if (fstat(f->fd, &st) != 0) st.st_ino = 0, st.st_dev = 0;
    }
    if (st.st_dev == m->dev && st.st_ino == m->ino) {
      db_chainmemodrop(m->owner);  // another open of the file wrote it
      continue;
    }
    ++i;
  }
}

bool db_chainknown(const DB_EXTENT *f, uint32_t p) {
  for (const DbChainMemo *m : live)
    if (m->file == f) {
      const DbPageSum *s = m->find(p);
      return s && s->valid;
    }
  return false;
}

const DbPageSum *db_chainpage(DbChainMemo *m, uint32_t p) {
  DbPageSum *s = m ? m->find(p) : nullptr;
  return s && s->valid ? s : nullptr;
}

// The hash of a key with its type: its bytes up to the NUL taken as little-endian 8-byte words,
// the last one padded with zeros, then the key's length.
static inline uint32_t hash_finish(uint64_t h, size_t n) {
  h = (h ^ n) * 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}
static inline uint64_t hash_word(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0xff51afd7ed558ccdull;
  return h ^ (h >> 29);
}
static inline uint64_t hash_seed(int16_t type) {
  return 0x9e3779b97f4a7c15ull ^ (static_cast<uint64_t>(static_cast<uint16_t>(type)) << 40);
}

uint32_t db_chainkey(const char *key, int16_t type) {
  const uint8_t *s = reinterpret_cast<const uint8_t *>(key);
  size_t n = strlen(key), i = 0;
  uint64_t h = hash_seed(type);
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, s + i, 8);
    h = hash_word(h, w);
  }
  uint64_t t = 0;
  for (size_t k = 0; i < n; ++i, ++k) t |= static_cast<uint64_t>(s[i]) << (8 * k);
  return hash_finish(hash_word(h, t), n);
}

// The hash db_chainkey gives the NUL-terminated key at s, found within its first `limit` bytes;
// false when there is no NUL there. The NUL is looked for in the words as they are hashed.
static inline bool key_hash(const uint8_t *s, size_t limit, int16_t type, uint32_t *out) {
  constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  uint64_t h = hash_seed(type);
  size_t i = 0;
  for (; i + 8 <= limit; i += 8) {
    uint64_t w;
    memcpy(&w, s + i, 8);
    uint64_t z = (w - kLow) & ~w & kHigh;  // the lowest set bit marks the first zero byte
    if (z) {
      unsigned at = static_cast<unsigned>(__builtin_ctzll(z)) / 8;
      uint64_t tail = at ? w & (~0ull >> (64 - 8 * at)) : 0;
      *out = hash_finish(hash_word(h, tail), i + at);
      return true;
    }
    h = hash_word(h, w);
  }
  uint64_t t = 0;
  for (size_t k = 0; i < limit; ++i, ++k) {
    if (s[i] == 0) {
      *out = hash_finish(hash_word(h, t), i);
      return true;
    }
    t |= static_cast<uint64_t>(s[i]) << (8 * k);
  }
  return false;
}

static inline uint64_t key_bit(uint32_t hash) { return 1ull << (hash >> 26); }

void db_chainlearn(DbChainMemo *m, uint32_t p, const uint8_t *pg, uint32_t P, uint32_t S) {
  if (!m) return;
  DbPageSum &s = m->at(p);
  s.must_visit = false;
  s.free_offset = pg_free_offset(pg);
  s.free_bytes = pg_free_bytes(pg);
  s.slot_count = pg_slot_count(pg);
  s.prev_page = pg_prev_page(pg);
  s.next_page = pg_next_page(pg, P);
  uint32_t n = s.slot_count < S ? s.slot_count : S;
  if (n > s.key_room) {
    s.keys = m->take(n);
    s.key_room = static_cast<uint16_t>(n);
  }
  // The records a key search compares: in a slot, header inside the page, not a continuation
  // or split keyless piece, not the root record. Their key is the string after the header,
  // ended by a NUL inside the record (a record without one matches no key).
  uint32_t count = 0;
  uint64_t bits = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t off = pg_slot(pg, P, i);
    if (off == 0 || off + REC_HEADER > P) continue;
    const uint8_t *r = pg + off;
    if (rec_length(r) < 0 || rec_type(r) == REC_ROOT_TYPE) continue;
    if (rec_cont(r) != 0) {
      s.must_visit = true;
      continue;
    }
    size_t len = static_cast<size_t>(std::abs(rec_length(r)));
    if (off + len > P) len = P - off;
    if (len <= REC_HEADER) continue;
    uint32_t hash;
    if (!key_hash(r + REC_HEADER, len - REC_HEADER, rec_type(r), &hash)) continue;
    s.keys[count++] = hash;
    bits |= key_bit(hash);
  }
  s.key_count = static_cast<uint16_t>(count);
  s.key_bits = bits;
  s.valid = true;
}

const DbPageSum *db_chainpeek(DbChainMemo *m, uint32_t p) {
  if (!m || p == 0) return nullptr;
  DB_EXTENT *f = m->file;
  uint32_t P = f->page_size;
  const uint8_t *pg = db_iopeek(f, db_pageoffset(p, P, f->base), P);
  if (!pg || pg[PG_MAGIC] != DB_MAGIC) return nullptr;
  // The next page of the chain is fetched into the processor's cache while this one is looked
  // at: a walk mostly reads pages that no earlier walk of this process brought in.
  uint32_t next = pg_next_page(pg, P), S = f->slots;
  if (next > PG_INNER && next <= f->last_dbkey && !db_chainpage(m, next / S + 1)) {
    if (const uint8_t *np = db_iopeek(f, db_pageoffset(next / S + 1, P, f->base), P))
      for (uint32_t i = 0; i < P; i += 64) __builtin_prefetch(np + i);
  }
  if (!pg_sound(pg, P, S)) return nullptr;
  db_chainlearn(m, p, pg, P, S);
  return m->find(p);
}

bool db_chainmayhold(const DbPageSum *s, uint32_t hash) {
  if (s->must_visit) return true;
  if (!(s->key_bits & key_bit(hash))) return false;
  bool any = false;
  for (uint32_t i = 0; i < s->key_count; ++i) any |= s->keys[i] == hash;
  return any;
}
