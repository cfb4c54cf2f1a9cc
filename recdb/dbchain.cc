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

// A run: summarised pages that follow each other along a chain, each naming the next as its
// next page and the one before (by its last dbkey) as its previous page, as they did when the
// walk went from one to the next. The run keeps, by place, each page's free bytes, whether a
// walk must look at it (its summary forgotten, no free offset), whether it holds a record that
// continues (and of which type: a search for a key of that type must look at it) and whether
// its slots are all taken, and a table of the key hashes of all its pages by page: a walk that
// enters a run at a page passes in one step over the pages up to the first one where
// something happens. What a pass reads of a page lies together in one place entry.
struct DbRunPlace {
  uint32_t page;       // local page number
  int16_t free_bytes;  // the page's free bytes
  int16_t cont_type;   // with kRunCont: the summary's cont_type
  uint8_t flags;       // kRunStop, kRunFull, kRunCont
};
struct DbRun {
  std::vector<DbRunPlace> places;  // in chain order
  std::vector<uint64_t> table;     // hash << 32 | page, open addressing; 0: empty
  uint32_t used = 0;               // entries in the table
};
constexpr uint8_t kRunStop = 1, kRunFull = 2, kRunCont = 4;

// A page's run + 1 (0 when in none) and its place there.
struct DbRunAt {
  uint32_t run = 0;
  uint32_t place = 0;
};

struct DbChainMemo {
  DB_HANDLE *owner;
  DB_EXTENT *file;
  dev_t dev;
  ino_t ino;
  std::vector<std::unique_ptr<DbPageSum[]>> blocks;  // by local page number / kBlockPages
  std::vector<std::unique_ptr<uint32_t[]>> arenas;
  uint32_t arena_used = kArenaKeys;  // entries taken from the last arena
  std::vector<DbRun> runs;
  std::vector<uint32_t> spare_runs;  // runs not in use
  std::vector<DbRunAt> run_of;       // by local page

  DbChainMemo(DB_HANDLE *h, DB_EXTENT *f, dev_t d, ino_t i) : owner(h), file(f), dev(d), ino(i) {}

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

// The run of local page p + 1, 0 when it is in none.
static inline uint32_t run_id(const DbChainMemo *m, uint32_t p) { return p < m->run_of.size() ? m->run_of[p].run : 0; }
// The place of local page p in its run (p in one).
static inline uint32_t place_of(const DbChainMemo *m, uint32_t p) { return m->run_of[p].place; }

// The memos alive in the process (one per loading handle).
static std::vector<DbChainMemo *> live;

DbChainMemo *db_chainmemoof(DB_HANDLE *h) {
  if (!h->direct || !h->in_use || h->cache || !h->files || h->files->next || h->files->first_dbkey != 0) {
    if (h->chain_memo) db_chainmemodrop(h);
    return nullptr;
  }
  if (!h->chain_memo) {
    struct stat st;
    if (fstat(h->files->fd, &st) != 0) return nullptr;
    auto *m = new DbChainMemo(h, h->files, st.st_dev, st.st_ino);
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

// A write of page p of file f: the summary of the file's own memo is forgotten unless
// keep_own, the memos of other opens of the same file are dropped.
static void page_written(DB_EXTENT *f, uint32_t p, bool keep_own) {
  bool known = false;
  struct stat st;
  for (size_t i = 0; i < live.size();) {
    DbChainMemo *m = live[i];
    if (m->file == f) {
      if (!keep_own) {
        if (DbPageSum *s = m->find(p)) s->valid = false;
        if (uint32_t id = run_id(m, p)) m->runs[id - 1].places[place_of(m, p)].flags |= kRunStop;
      }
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

void db_chainwritten(DB_EXTENT *f, uint32_t p) {
  if (!live.empty()) page_written(f, p, false);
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

// ---- runs ----------------------------------------------------------------------------------

static inline uint32_t run_slot(uint32_t hash, size_t mask) { return (hash * 0x9e3779b1u) & mask; }

static void table_put(DbRun &r, uint32_t hash, uint32_t page);
static void table_grow(DbRun &r) {
  std::vector<uint64_t> old;
  old.swap(r.table);
  r.table.assign(old.empty() ? 256 : old.size() * 2, 0);
  r.used = 0;
  for (uint64_t e : old)
    if (e) table_put(r, static_cast<uint32_t>(e >> 32), static_cast<uint32_t>(e));
}

static void table_put(DbRun &r, uint32_t hash, uint32_t page) {
  if (2 * (r.used + 1) > r.table.size()) table_grow(r);
  const size_t mask = r.table.size() - 1;
  size_t i = run_slot(hash, mask);
  while (r.table[i]) i = (i + 1) & mask;
  r.table[i] = static_cast<uint64_t>(hash) << 32 | page;
  ++r.used;
}

// Takes one entry (hash, page) out of the table; the entries after it in its probe sequence
// move back so that no probe sequence has a hole.
static void table_take(DbRun &r, uint32_t hash, uint32_t page) {
  if (r.table.empty()) return;
  const size_t mask = r.table.size() - 1;
  const uint64_t want = static_cast<uint64_t>(hash) << 32 | page;
  size_t i = run_slot(hash, mask);
  while (r.table[i] && r.table[i] != want) i = (i + 1) & mask;
  if (!r.table[i]) return;
  r.table[i] = 0;
  --r.used;
  for (size_t j = (i + 1) & mask; r.table[j]; j = (j + 1) & mask) {
    size_t home = run_slot(static_cast<uint32_t>(r.table[j] >> 32), mask);
    // The entry at j may fill the hole at i when its home does not lie in (i, j].
    if (((j - home) & mask) >= ((j - i) & mask)) {
      r.table[i] = r.table[j];
      r.table[j] = 0;
      i = j;
    }
  }
}

static inline uint32_t last_dbkey(uint32_t page, uint32_t S) { return (page - 1) * S + S - 1; }
// The local page a summary's next page link leads a walk to (0: none).
static inline uint32_t next_of(const DbPageSum &s, uint32_t S) { return s.next_page ? s.next_page / S + 1 : 0; }


// The flags of the page at place i of run r from its summary.
static void run_note(DbChainMemo *m, DbRun &r, uint32_t i) {
  DbRunPlace &e = r.places[i];
  const DbPageSum *s = m->find(e.page);
  const uint32_t S = m->file->slots;
  e.free_bytes = s->free_bytes;
  e.cont_type = s->must_visit ? s->cont_type : 0;
  e.flags = static_cast<uint8_t>((!s->valid || s->free_offset == 0 ? kRunStop : 0) | (s->must_visit ? kRunCont : 0) |
                                 (s->slot_count >= S ? kRunFull : 0));
}

static void run_putkeys(DbChainMemo *m, DbRun &r, uint32_t page) {
  const DbPageSum *s = m->find(page);
  for (uint32_t k = 0; k < s->key_count; ++k) table_put(r, s->keys[k], page);
}

static void run_forget(DbChainMemo *m, uint32_t id) {
  DbRun &r = m->runs[id - 1];
  for (const DbRunPlace &e : r.places) m->run_of[e.page].run = 0;
  r = DbRun{};
  m->spare_runs.push_back(id);
}

static uint32_t run_new(DbChainMemo *m) {
  if (!m->spare_runs.empty()) {
    uint32_t id = m->spare_runs.back();
    m->spare_runs.pop_back();
    return id;
  }
  m->runs.emplace_back();
  return static_cast<uint32_t>(m->runs.size());
}

static void run_place(DbChainMemo *m, uint32_t p, uint32_t id, uint32_t i) {
  if (p >= m->run_of.size()) m->run_of.resize(p + 1 + p / 4);
  m->run_of[p] = {id, i};
}

// Summarised pages, in chain order, join run id at its end (at_end) or its front.
static void run_add(DbChainMemo *m, uint32_t id, const std::vector<uint32_t> &pages, bool at_end) {
  DbRun &r = m->runs[id - 1];
  const size_t n = pages.size();
  if (at_end) {
    for (uint32_t p : pages) {
      run_place(m, p, id, static_cast<uint32_t>(r.places.size()));
      r.places.push_back({p, 0, 0, 0});
      run_note(m, r, static_cast<uint32_t>(r.places.size() - 1));
    }
  } else {
    std::vector<DbRunPlace> front(n);
    for (size_t i = 0; i < n; ++i) front[i] = {pages[i], 0, 0, 0};
    r.places.insert(r.places.begin(), front.begin(), front.end());
    for (uint32_t i = 0; i < r.places.size(); ++i) run_place(m, r.places[i].page, id, i);
    for (uint32_t i = 0; i < n; ++i) run_note(m, r, i);
  }
  for (uint32_t p : pages) run_putkeys(m, r, p);
}

// Whether the summary of page p, at place i of run r, still names its neighbours in the run.
static bool run_links_hold(const DbChainMemo *m, const DbRun &r, uint32_t i, const DbPageSum &s) {
  const uint32_t S = m->file->slots;
  if (i > 0 && s.prev_page != last_dbkey(r.places[i - 1].page, S)) return false;
  if (i + 1 < r.places.size() && next_of(s, S) != r.places[i + 1].page) return false;
  return true;
}

void db_chainlink(DbChainMemo *m, uint32_t a, uint32_t b) {
  if (!m || a == b) return;
  uint32_t ra = run_id(m, a), rb = run_id(m, b);
  if (ra && ra == rb && place_of(m, b) == place_of(m, a) + 1) return;
  const DbPageSum *sa = db_chainpage(m, a), *sb = db_chainpage(m, b);
  const uint32_t S = m->file->slots;
  if (!sa || !sb || next_of(*sa, S) != b || sb->prev_page != last_dbkey(a, S)) return;
  if (ra && ra == rb) {  // a chain that comes back to a page of its own run
    run_forget(m, ra);
    return;
  }
  if (ra && place_of(m, a) + 1 != m->runs[ra - 1].places.size()) run_forget(m, ra), ra = 0;
  if (rb && place_of(m, b) != 0) run_forget(m, rb), rb = 0;
  if (!ra && !rb) {
    uint32_t id = run_new(m);
    run_add(m, id, {a, b}, true);
  } else if (!rb) {
    run_add(m, ra, {b}, true);
  } else if (!ra) {
    run_add(m, rb, {a}, false);
  } else {
    // The shorter run's pages join the longer one.
    const bool to_a = m->runs[ra - 1].places.size() >= m->runs[rb - 1].places.size();
    const uint32_t from = to_a ? rb : ra;
    std::vector<uint32_t> moved;
    for (const DbRunPlace &e : m->runs[from - 1].places) moved.push_back(e.page);
    run_forget(m, from);
    run_add(m, to_a ? ra : rb, moved, to_a);
  }
}

// Whether a page whose place entry is e holds a record that continues of a type q searches
// (db_chainmayhold then says the page may hold the key).
static inline bool cont_searched(const DbRunPlace &e, const DbChainQuery &q) {
  if (!(e.flags & kRunCont)) return false;
  if (e.cont_type == -1) return true;
  for (int h = 0; h < q.hashes; ++h)
    if (e.cont_type == q.type[h]) return true;
  return false;
}

uint32_t db_chainpass(DbChainMemo *m, uint32_t p, const DbChainQuery &q, uint32_t *to, uint32_t *last) {
  if (!m || p >= m->run_of.size()) return 0;
  const DbRunAt where = m->run_of[p];
  if (!where.run) return 0;
  const DbRun &r = m->runs[where.run - 1];
  const uint32_t i0 = where.place;
  uint32_t k = static_cast<uint32_t>(r.places.size() - 1);  // the run's last page is always looked at
  if (i0 >= k) return 0;
  const size_t mask = r.table.size() - 1;
  const uint64_t *table = r.table.data();
  // The hashes' first probes are fetched while the places are looked at.
  if (table)
    for (int h = 0; h < q.hashes; ++h) __builtin_prefetch(table + run_slot(q.hash[h], mask));
  const DbRunPlace *e = r.places.data();
  if (q.place) {
    // A page that is not the run's first and not to be looked at names the page before it in
    // the run as its previous page.
    if (!q.first && (i0 > 0 ? q.from_last != last_dbkey(e[i0 - 1].page, m->file->slots) && !(e[i0].flags & kRunStop)
                            : m->find(p)->prev_page != q.from_last))
      return 0;
    for (uint32_t i = i0; i < k; ++i) {
      const int fb = e[i].free_bytes;
      if ((e[i].flags & kRunStop) || cont_searched(e[i], q) ||
          (!(e[i].flags & kRunFull) && (fb >= q.need_all || (q.need_all > q.whole && fb >= q.whole / 2)))) {
        k = i;
        break;
      }
    }
  } else {
    for (uint32_t i = i0; i < k; ++i)
      if ((e[i].flags & kRunStop) || cont_searched(e[i], q)) {
        k = i;
        break;
      }
  }
  if (k > i0 && table) {
    for (int h = 0; h < q.hashes; ++h)
      for (size_t j = run_slot(q.hash[h], mask); table[j]; j = (j + 1) & mask) {
        if (static_cast<uint32_t>(table[j] >> 32) != q.hash[h]) continue;
        uint32_t at = place_of(m, static_cast<uint32_t>(table[j]));
        if (at >= i0 && at < k) k = at;
      }
  }
  if (k == i0) return 0;
  *to = e[k].page;
  *last = e[k - 1].page;
  return k - i0;
}

// Whether record piece r, at offset off of a page of P bytes, is one a key search compares, and
// then its hash in *hash; *cont set when it is one that continues (searches reassemble it).
static inline bool searched_record(const uint8_t *pg, uint32_t P, uint16_t off, bool *cont, uint32_t *hash) {
  *cont = false;
  if (off == 0 || off + REC_HEADER > P) return false;
  const uint8_t *r = pg + off;
  if (rec_length(r) < 0 || rec_type(r) == REC_ROOT_TYPE) return false;
  if (rec_cont(r) != 0) {
    *cont = true;
    return false;
  }
  size_t len = static_cast<size_t>(std::abs(rec_length(r)));
  if (off + len > P) len = P - off;
  if (len <= REC_HEADER) return false;
  bool room = off + REC_HEADER + kHashFixed <= P;
  return key_hash(r + REC_HEADER, len - REC_HEADER, room, rec_type(r), hash);
}

static inline void note_cont(DbPageSum &s, int16_t type) {
  if (!s.must_visit) s.cont_type = type;
  else if (s.cont_type != type) s.cont_type = -1;
  s.must_visit = true;
}

void db_chainlearn(DbChainMemo *m, uint32_t p, const uint8_t *pg, uint32_t P, uint32_t S) {
  if (!m) return;
  DbPageSum &s = m->at(p);
  const uint32_t id = run_id(m, p);
  // The hashes the run's table holds for the page: a page learnt again mostly has the same.
  static std::vector<uint32_t> had;
  if (id) had.assign(s.keys, s.keys + s.key_count);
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
    uint32_t hash;
    bool cont;
    if (!searched_record(pg, P, off, &cont, &hash)) {
      if (cont) note_cont(s, rec_type(pg + off));
      continue;
    }
    s.keys[count++] = hash;
    key_bits_set(bits, hash);
  }
  s.key_count = static_cast<uint16_t>(count);
  memcpy(s.key_bits, bits, sizeof bits);
  s.valid = true;
  if (id) {
    DbRun &r = m->runs[id - 1];
    const uint32_t i = place_of(m, p);
    if (!run_links_hold(m, r, i, s)) {
      run_forget(m, id);
      return;
    }
    if (had.size() != count || !std::equal(had.begin(), had.end(), s.keys)) {
      for (uint32_t h : had) table_take(r, h, p);
      run_putkeys(m, r, p);
    }
    run_note(m, r, i);
  }
}

void db_chainstored(DbChainMemo *m, uint32_t p, const uint8_t *pg, uint32_t P, uint32_t S, uint32_t i) {
  DbPageSum *s = m ? m->find(p) : nullptr;
  if (!s || s->valid) return;
  // The page was sound before the store, as a page of records (an index page's next_page is
  // PG_LEAF or PG_INNER and is checked another way). The store put the record at the free
  // offset, below every slot entry, and changed nothing but the header's space fields, slot i
  // and the record's bytes: the records of the other slots end at or before the old free
  // offset, so the page is sound when the new record lies within [old free offset, new free
  // offset) and the header's bounds hold.
  const uint32_t old_fo = s->free_offset, old_sc = s->slot_count;
  const uint32_t fo = pg_free_offset(pg), sc = pg_slot_count(pg), at = pg_slot(pg, P, i);
  if (s->next_page == PG_LEAF || s->next_page == PG_INNER || pg_next_page(pg, P) != s->next_page ||
      pg_prev_page(pg) != s->prev_page || old_fo < PG_RECORDS || at != old_fo || i > old_sc ||
      sc != (i + 1 > old_sc ? i + 1 : old_sc) || sc > S || sc > (P - PG_OVERHEAD) / 2 ||
      fo > P - 4 - 2 * sc || pg_free_bytes(pg) > static_cast<int>(P - 4 - fo))
    return;
  const uint32_t len = static_cast<uint32_t>(std::abs(static_cast<int>(rec_length(pg + at))));
  if (at + REC_HEADER > fo || len < REC_HEADER || at + len > fo) return;
  uint32_t hash;
  bool cont;
  if (searched_record(pg, P, static_cast<uint16_t>(at), &cont, &hash)) {
    if (s->key_count + 1u > s->key_room) {
      // Room for twice as many, so that a page filled record by record is copied a few times.
      uint32_t room = std::min(S, std::max({sc, 2u * s->key_room, 8u}));
      uint32_t *keys = m->take(room);
      if (s->key_count) memcpy(keys, s->keys, s->key_count * sizeof *keys);
      s->keys = keys;
      s->key_room = static_cast<uint16_t>(room);
    }
    s->keys[s->key_count++] = hash;
    key_bits_set(s->key_bits, hash);
    if (uint32_t id = run_id(m, p)) table_put(m->runs[id - 1], hash, p);
  } else if (cont) {
    note_cont(*s, rec_type(pg + at));
  }
  s->free_offset = static_cast<uint16_t>(fo);
  s->free_bytes = pg_free_bytes(pg);
  s->slot_count = sc;
  s->valid = true;
  if (uint32_t id = run_id(m, p)) run_note(m, m->runs[id - 1], place_of(m, p));
}

static DbChainMemo *memo_of(const DB_EXTENT *f) {
  for (DbChainMemo *m : live)
    if (m->file == f) return m;
  return nullptr;
}

// Whether some slot of the first sc slots of the page names offset at.
static bool slot_names(const uint8_t *pg, uint32_t P, uint32_t sc, uint32_t at) {
  uint32_t i = 0;
#if defined(__SSE2__)
  // Slots i .. i + 7 lie in the 16 bytes from P - 20 - 2i on.
  const __m128i want = _mm_set1_epi16(static_cast<int16_t>(at));
  for (; i + 8 <= sc; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pg + P - 20 - 2 * i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, want))) return true;
  }
#endif
  for (; i < sc; ++i)
    if (pg_slot(pg, P, i) == at) return true;
  return false;
}

// db_chainbodyonly; at_slot: a slot of the page is known to name offset at.
static bool body_only(const DB_EXTENT *f, uint32_t p, const uint8_t *pg, uint32_t at, uint32_t from, uint32_t n,
                      bool at_slot) {
  DbChainMemo *m = memo_of(f);
  const DbPageSum *s = m ? db_chainpage(m, p) : nullptr;
  if (!s || n == 0) return false;
  const uint32_t P = f->page_size, S = f->slots, fo = s->free_offset;
  // The page is sound as summarised: the record at a slot's offset lies within [24, fo) and
  // overlaps no other, so its body holds no header, slot entry or other record.
  if (at < PG_RECORDS || at + REC_HEADER > fo || from < at + REC_HEADER) return false;
  const uint8_t *r = pg + at;
  const uint32_t len = static_cast<uint32_t>(std::abs(static_cast<int>(rec_length(r))));
  if (at + len > fo || from + n > at + len) return false;
  if (!at_slot && !slot_names(pg, P, s->slot_count < S ? s->slot_count : S, at)) return false;
  // The key a search compares (and hashes) ends at the first NUL after the header.
  bool searched = rec_length(r) >= 0 && rec_type(r) != REC_ROOT_TYPE && rec_cont(r) == 0;
  return !searched || memchr(r + REC_HEADER, 0, from - at - REC_HEADER) != nullptr;
}

bool db_chainbodyonly(const DB_EXTENT *f, uint32_t p, const uint8_t *pg, uint32_t at, uint32_t from, uint32_t n) {
  return body_only(f, p, pg, at, from, n, false);
}

bool db_chainbodywrite(DB_EXTENT *f, uint32_t p, const uint8_t *pg, uint32_t at, uint32_t from, uint32_t n) {
  if (live.empty()) return false;
  const bool keep = pg && body_only(f, p, pg, at, from, n, true);
  page_written(f, p, keep);
  return keep;
}

bool db_chainrewrite(const DB_EXTENT *f, uint32_t p, const uint8_t *pg, uint32_t at, const uint8_t *bytes,
                     uint32_t length) {
  DbChainMemo *m = memo_of(f);
  const DbPageSum *s = m ? db_chainpage(m, p) : nullptr;
  if (!s) return false;
  const uint32_t P = f->page_size, S = f->slots, fo = s->free_offset;
  const uint32_t sc = s->slot_count < S ? s->slot_count : S;
  DB_EXTENT *file = const_cast<DB_EXTENT *>(f);
  const uint8_t *mp = db_iopeek(file, db_pageoffset(p, P, f->base), P);
  // The header, the records and the slot entries with the next page link: all but the gap.
  if (!mp || fo < PG_RECORDS || at + length > fo || 4 + 2 * sc > P - fo || memcmp(pg, mp, fo) != 0 ||
      memcmp(pg + P - 4 - 2 * sc, mp + P - 4 - 2 * sc, 4 + 2 * sc) != 0)
    return false;
  // The changed bytes [d, e), found eight bytes at a time.
  const uint8_t *old = mp + at;
  uint32_t d = 0, e = length;
  for (uint64_t a, b; d + 8 <= e; d += 8) {
    memcpy(&a, old + d, 8);
    memcpy(&b, bytes + d, 8);
    if (a != b) break;
  }
  while (d < e && old[d] == bytes[d]) ++d;
  for (uint64_t a, b; e >= d + 8; e -= 8) {
    memcpy(&a, old + e - 8, 8);
    memcpy(&b, bytes + e - 8, 8);
    if (a != b) break;
  }
  while (e > d && old[e - 1] == bytes[e - 1]) --e;
  if (d == e) return true;  // nothing changes
  return db_chainbodyonly(f, p, mp, at, at + d, e - d);
}

void db_chainkeep(const DB_EXTENT *f, uint32_t p) {
  DbChainMemo *m = memo_of(f);
  if (DbPageSum *s = m ? m->find(p) : nullptr) {
    s->valid = true;
    if (uint32_t id = run_id(m, p)) run_note(m, m->runs[id - 1], place_of(m, p));
  }
}

// Whether the memo's runs agree with its summaries: places, links, flags and key tables.
static bool runs_agree(DbChainMemo *m) {
  for (uint32_t id = 1; id <= m->runs.size(); ++id) {
    DbRun &r = m->runs[id - 1];
    std::vector<uint64_t> want, have;
    for (uint32_t i = 0; i < r.places.size(); ++i) {
      const uint32_t p = r.places[i].page;
      const DbPageSum *s = m->find(p);
      if (run_id(m, p) != id || place_of(m, p) != i || !s) return false;
      const DbRunPlace had = r.places[i];
      run_note(m, r, i);
      const DbRunPlace &now = r.places[i];
      if (s->valid && (!run_links_hold(m, r, i, *s) || had.free_bytes != now.free_bytes ||
                       had.flags != now.flags || had.cont_type != now.cont_type))
        return false;
      if (!s->valid && !(had.flags & kRunStop)) return false;
      r.places[i] = had;
      for (uint32_t k = 0; k < s->key_count; ++k) want.push_back(static_cast<uint64_t>(s->keys[k]) << 32 | p);
    }
    for (uint64_t e : r.table)
      if (e) have.push_back(e);
    std::sort(want.begin(), want.end());
    std::sort(have.begin(), have.end());
    if (want != have || have.size() != r.used) return false;
  }
  for (uint32_t p = 0; p < m->run_of.size(); ++p) {
    const DbRunAt a = m->run_of[p];
    if (a.run && (a.run > m->runs.size() || a.place >= m->runs[a.run - 1].places.size() ||
                  m->runs[a.run - 1].places[a.place].page != p))
      return false;
  }
  return true;
}

bool db_chainmatchesfile(DbChainMemo *m) {
  if (!m) return true;
  if (!runs_agree(m)) return false;
  DB_EXTENT *f = m->file;
  const uint32_t P = f->page_size, S = f->slots;
  std::vector<uint8_t> page(P);
  DbChainMemo fresh(m->owner, f, m->dev, m->ino);
  for (size_t b = 0; b < m->blocks.size(); ++b) {
    if (!m->blocks[b]) continue;
    for (uint32_t k = 0; k < kBlockPages; ++k) {
      const DbPageSum &s = m->blocks[b][k];
      if (!s.valid) continue;
      uint32_t p = static_cast<uint32_t>(b) * kBlockPages + k;
      if (!db_ioread(f, db_pageoffset(p, P, f->base), page.data(), P) || !pg_sound(page.data(), P, S)) return false;
      db_chainlearn(&fresh, p, page.data(), P, S);
      const DbPageSum &t = *fresh.find(p);
      std::vector<uint32_t> a(s.keys, s.keys + s.key_count), c(t.keys, t.keys + t.key_count);
      std::sort(a.begin(), a.end());
      std::sort(c.begin(), c.end());
      if (a != c || s.must_visit != t.must_visit || s.cont_type != t.cont_type || s.free_offset != t.free_offset ||
          s.free_bytes != t.free_bytes || s.slot_count != t.slot_count || s.prev_page != t.prev_page ||
          s.next_page != t.next_page || memcmp(s.key_bits, t.key_bits, sizeof s.key_bits) != 0)
        return false;
    }
  }
  return true;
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
