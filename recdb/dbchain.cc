// Record database: summaries of bucket-chain pages kept by a loading handle (see dbchain.h).
#include "dbchain.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dbio.h"

struct DbChainMemo {
  DB_HANDLE *owner;
  DB_EXTENT *file;
  dev_t dev;
  ino_t ino;
  std::vector<DbPageSum> pages;  // by local page number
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
    auto *m = new DbChainMemo{h, h->files, st.st_dev, st.st_ino, {}};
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
      if (p < m->pages.size()) {
        m->pages[p].valid = false;
        m->pages[p].keys.clear();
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

bool db_chainknown(const DB_EXTENT *f, uint32_t p) {
  for (const DbChainMemo *m : live)
    if (m->file == f) return p < m->pages.size() && m->pages[p].valid;
  return false;
}

const DbPageSum *db_chainpage(DbChainMemo *m, uint32_t p) {
  if (!m || p >= m->pages.size() || !m->pages[p].valid) return nullptr;
  return &m->pages[p];
}

static uint32_t hash_bytes(const uint8_t *s, size_t n, int16_t type) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ (static_cast<uint64_t>(static_cast<uint16_t>(type)) << 40) ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, s + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 29;
  }
  uint64_t t = 0;
  for (size_t k = 0; i < n; ++i, ++k) t |= static_cast<uint64_t>(s[i]) << (8 * k);
  h = (h ^ t) * 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

uint32_t db_chainkey(const char *key, int16_t type) {
  return hash_bytes(reinterpret_cast<const uint8_t *>(key), strlen(key), type);
}

void db_chainlearn(DbChainMemo *m, uint32_t p, const uint8_t *pg, uint32_t P, uint32_t S) {
  if (!m) return;
  if (p >= m->pages.size()) m->pages.resize(p + 1 + p / 4);
  DbPageSum &s = m->pages[p];
  s.keys.clear();
  s.must_visit = false;
  s.free_offset = pg_free_offset(pg);
  s.free_bytes = pg_free_bytes(pg);
  s.slot_count = pg_slot_count(pg);
  s.prev_page = pg_prev_page(pg);
  s.next_page = pg_next_page(pg, P);
  // The records a key search compares: in a slot, header inside the page, not a continuation
  // or split keyless piece, not the root record. Their key is the string after the header,
  // ended by a NUL inside the record (a record without one matches no key).
  for (uint32_t i = 0; i < s.slot_count && i < S; ++i) {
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
    const void *nul = memchr(r + REC_HEADER, 0, len - REC_HEADER);
    if (!nul) continue;
    size_t klen = static_cast<size_t>(static_cast<const uint8_t *>(nul) - (r + REC_HEADER));
    s.keys.push_back(hash_bytes(r + REC_HEADER, klen, rec_type(r)));
  }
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
  if (next > PG_INNER && next / S + 1 < m->pages.size() + (1u << 16) && !db_chainpage(m, next / S + 1)) {
    if (const uint8_t *np = db_iopeek(f, db_pageoffset(next / S + 1, P, f->base), P))
      for (uint32_t i = 0; i < P; i += 64) __builtin_prefetch(np + i);
  }
  if (!pg_sound(pg, P, S)) return nullptr;
  db_chainlearn(m, p, pg, P, S);
  return &m->pages[p];
}

bool db_chainmayhold(const DbPageSum *s, uint32_t hash) {
  if (s->must_visit) return true;
  bool any = false;
  for (uint32_t k : s->keys) any |= k == hash;
  return any;
}
