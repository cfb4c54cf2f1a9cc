// Record database: summaries of bucket-chain pages kept by a loading handle (see dbchain.h).
#include "dbchain.h"

#include <sys/stat.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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
// zero-padded, at least four words and one word more than the key's full words. The first four
// are multiplied by four constants and added, so that their products are made side by side;
// words after them are mixed in one by one; the type and the length are mixed in last. The
// fixed four words let the short keys of a page be hashed without a branch on their length.
constexpr uint64_t kWordFactor[4] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full,
                                     0x165667b19e3779f9ull, 0xd6e8feb86659fd93ull};
static inline uint64_t hash_word(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0xff51afd7ed558ccdull;
  return h ^ (h >> 29);
}
static inline uint32_t hash_finish(uint64_t h, int16_t type, size_t n) {
  h ^= (static_cast<uint64_t>(static_cast<uint16_t>(type)) << 40) ^ n;
  h = (h ^ (h >> 32)) * 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 29;
  return static_cast<uint32_t>(h >> 32);
}
constexpr size_t kHashFixed = 32;

// The hash of the n key bytes at s (only those are read).
static uint32_t hash_key(const uint8_t *s, size_t n, int16_t type) {
  uint64_t h = 0;
  size_t words = n / 8 + 1 > kHashFixed / 8 ? n / 8 + 1 : kHashFixed / 8;
  for (size_t j = 0; j < words; ++j) {
    uint64_t w = 0;
    size_t at = 8 * j;
    if (at + 8 <= n) {
      memcpy(&w, s + at, 8);
    } else {
      for (size_t k = 0; at + k < n; ++k) w |= static_cast<uint64_t>(s[at + k]) << (8 * k);
    }
    h = j < 4 ? h + w * kWordFactor[j] : hash_word(h, w);
  }
  return hash_finish(h, type, n);
}

uint32_t db_chainkey(const char *key, int16_t type) {
  return hash_key(reinterpret_cast<const uint8_t *>(key), strlen(key), type);
}

// The hash db_chainkey gives the NUL-terminated key at s, found within its first `limit` bytes;
// false when there is no NUL there. With `room`, kHashFixed bytes may be read from s: a key
// shorter than that is found and hashed on the fixed words without a loop.
static inline bool key_hash(const uint8_t *s, size_t limit, bool room, int16_t type, uint32_t *out) {
#if defined(__SSE2__)
  if (room) {
    const __m128i zero = _mm_setzero_si128();
    unsigned z = static_cast<unsigned>(_mm_movemask_epi8(
                     _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)), zero))) |
                 static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16)), zero)))
                     << 16;
    if (z) {
      size_t n = static_cast<size_t>(__builtin_ctz(z));
      if (n >= limit) return false;
      // Masks keeping the bytes of each word that lie before the NUL.
      static constexpr uint64_t kKeep[9] = {0,
                                            0xffull,
                                            0xffffull,
                                            0xffffffull,
                                            0xffffffffull,
                                            0xffffffffffull,
                                            0xffffffffffffull,
                                            0xffffffffffffffull,
                                            ~0ull};
      uint64_t w[4];
      memcpy(w, s, sizeof w);
      auto keep = [&](size_t j) { return kKeep[n <= 8 * j ? 0 : n - 8 * j < 8 ? n - 8 * j : 8]; };
      uint64_t h = (w[0] & keep(0)) * kWordFactor[0] + (w[1] & keep(1)) * kWordFactor[1] +
                   (w[2] & keep(2)) * kWordFactor[2] + (w[3] & keep(3)) * kWordFactor[3];
      *out = hash_finish(h, type, n);
      return true;
    }
    if (limit <= kHashFixed) return false;
  }
#else
  (void)room;
#endif
  const void *nul = memchr(s, 0, limit);
  if (!nul) return false;
  *out = hash_key(s, static_cast<size_t>(static_cast<const uint8_t *>(nul) - s), type);
  return true;
}

static inline void key_bits_set(uint64_t *bits, uint32_t hash) {
  uint32_t a = (hash >> 16) & 255, b = hash >> 24;
  bits[a / 64] |= 1ull << (a % 64);
  bits[b / 64] |= 1ull << (b % 64);
}
static inline bool key_bits_have(const uint64_t *bits, uint32_t hash) {
  uint32_t a = (hash >> 16) & 255, b = hash >> 24;
  return (bits[a / 64] >> (a % 64) & 1) && (bits[b / 64] >> (b % 64) & 1);
}

void db_chainlearn(DbChainMemo *m, uint32_t p, const uint8_t *pg, uint32_t P, uint32_t S) {
  if (!m) return;
  DbPageSum &s = m->at(p);
  s.must_visit = false;
  s.cont_type = 0;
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
  uint64_t bits[4] = {};
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t off = pg_slot(pg, P, i);
    if (off == 0 || off + REC_HEADER > P) continue;
    const uint8_t *r = pg + off;
    if (rec_length(r) < 0 || rec_type(r) == REC_ROOT_TYPE) continue;
    if (rec_cont(r) != 0) {
      int16_t type = rec_type(r);
      if (!s.must_visit) s.cont_type = type;
      else if (s.cont_type != type) s.cont_type = -1;
      s.must_visit = true;
      continue;
    }
    size_t len = static_cast<size_t>(std::abs(rec_length(r)));
    if (off + len > P) len = P - off;
    if (len <= REC_HEADER) continue;
    uint32_t hash;
    bool room = off + REC_HEADER + kHashFixed <= P;
    if (!key_hash(r + REC_HEADER, len - REC_HEADER, room, rec_type(r), &hash)) continue;
    s.keys[count++] = hash;
    key_bits_set(bits, hash);
  }
  s.key_count = static_cast<uint16_t>(count);
  memcpy(s.key_bits, bits, sizeof bits);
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

bool db_chainmayhold(const DbPageSum *s, uint32_t hash, int16_t type) {
  if (s->must_visit && (s->cont_type == type || s->cont_type == -1)) return true;
  if (!key_bits_have(s->key_bits, hash)) return false;
  bool any = false;
  for (uint32_t i = 0; i < s->key_count; ++i) any |= s->keys[i] == hash;
  return any;
}
