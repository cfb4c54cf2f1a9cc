// Record database records (see dbrecord.h).
#include "dbrecord.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbcache.h"
#include "dbchain.h"
#include "dbdict.h"
#include "dbidxhook.h"
#include "dbio.h"
#include "dblock.h"
#include "dbrel.h"
#include "dbspace.h"
#include "dbtrans.h"
#include "platform/plat_yield.h"
#include "runtime/kpmem.h"

namespace {

// Delete in progress (one at a time): set by db_delete around its db_deleteat, filled by the
// purge of a record's first piece.
struct DeleteState {
  bool by_key = false;
  uint32_t dbkey = 0;
  std::string key;
  int16_t type = 0;
  bool have_key = false;
};
DeleteState del;

bool bad(DB_HANDLE *h) {
  if (h->magic != DB_MAGIC) {
    db_keep(34);
    return true;
  }
  return false;
}

// The bytes of a record piece's key inside the piece (NUL included, bounded by the piece).
size_t key_bytes(const uint8_t *piece, size_t len) {
  if (len <= REC_HEADER) return 0;
  const void *nul = memchr(piece + REC_HEADER, 0, len - REC_HEADER);
  if (!nul) return len - REC_HEADER;
  return static_cast<size_t>(static_cast<const uint8_t *>(nul) - (piece + REC_HEADER)) + 1;
}

// A record reassembled from its pieces: the first piece's header, then the bytes after the
// header of every piece up to the first continuation piece that holds entries only. The data
// length is the sum over the pieces taken.
bool reassemble(DB_HANDLE *h, const std::vector<uint8_t> &first, std::vector<uint8_t> &out,
                size_t *data_length) {
  out.assign(first.begin(), first.end());
  size_t dl = static_cast<size_t>(std::abs(rec_data_length(first.data())));
  DbWalk walk(h, true);
  for (uint32_t c = rec_cont(first.data()); c;) {
    std::vector<uint8_t> p;
    if (!walk.step()) return false;
    if (!db_readpiece(h, c, p)) {
      db_keep(14);
      return false;
    }
    db_iocounts.chain++;
    db_iocounts.oflow++;
    if (rec_length(p.data()) < 0 && rec_data_length(p.data()) == 0) break;
    dl += static_cast<size_t>(std::abs(rec_data_length(p.data())));
    out.insert(out.end(), p.begin() + REC_HEADER, p.end());
    if (out.size() > MAX_USER_SIZE) {  // longer than any record that can be stored
      db_keep(DB_DAMAGED);
      return false;
    }
    c = rec_cont(p.data());
  }
  *data_length = dl;
  return true;
}

}  // namespace

uint32_t db_storerec(DB_HANDLE *h, DB_TYPE *type, const char *key, const void *data,
                     int16_t length, int *built) {
  if (built) *built = 0;
  if (h->lock_failures) {
    db_state = 23;
    return 0;
  }
  size_t klen = strlen(key);
  uint32_t bucket = db_hash(h, type, key, klen);
  if (db_state) return 0;
  if (!db_keyfits(h->files->page_size, klen)) {
    db_state = 15;
    return 0;
  }
  size_t dlen = length > 0 ? static_cast<size_t>(length) : 0;
  size_t total = REC_HEADER + klen + 1 + dlen + REC_ENTRY * type->reserved_entries;
  // A record must come back in one allocation when it is reassembled.
  if (total > MAX_USER_SIZE) {
    db_keep(8);
    return 0;
  }
  // A short record is built on the stack, a longer one in the heap.
  uint8_t small[256];
  std::vector<uint8_t> big;
  uint8_t *rec = small;
  if (total > sizeof small) {
    big.resize(total);
    rec = big.data();
  }
  // Header, key and its NUL, data (zeros without data), zeros for the reserved entries.
  rec_header(rec, static_cast<int>(total), type->type_id, static_cast<int>(dlen), 0);
  memcpy(rec + REC_HEADER, key, klen);
  rec[REC_HEADER + klen] = 0;
  uint8_t *after = rec + REC_HEADER + klen + 1;
  if (dlen) {
    if (data)
      memcpy(after, data, dlen);
    else
      memset(after, 0, dlen);
  }
  if (type->reserved_entries) memset(after + dlen, 0, total - (REC_HEADER + klen + 1 + dlen));
  if (built) *built = 1;
  // The whole bucket chain is searched for an older record of the type with the key: placement
  // compares keys only in the pages it passes before it finds room. The page where placement
  // begins (the chain's, or the insert page for a new bucket) was mostly read just before.
  DbSearched seen;
  uint32_t old = db_getrec(h, bucket, key, nullptr, 0, type->type_id, 0, &seen);
  if (old) {
    db_state = 22;
    return 0;
  }
  if (db_state != 10 && db_state != 0) return 0;
  db_state = 0;
  uint32_t k = db_putrec(h, bucket, rec, static_cast<uint16_t>(total),
                         type->reserved_entries, 0, 0, 1, &seen);
  if (!k) {
    db_keep(15);
    return 0;
  }
  if (type->indexed && !db_btinsert(h, type, k, key)) {
    db_keep(15);
    return 0;
  }
  return k;
}

uint32_t db_store(DB_HANDLE *h, DB_TYPE *type, const char *key, const void *data,
                  int16_t length) {
  if (!h || !type || !key || !*key) {
    db_keep(11);
    return 0;
  }
  if (bad(h) || type->magic != DB_MAGIC) {
    db_keep(34);
    return 0;
  }
  db_state = 0;
  plat_yield();
  if (h->lock_failures) {
    db_state = 23;
    return 0;
  }
  int own = type->indexed ? db_owntrans(h) : 0;
  int built = 0;
  uint32_t k = db_storerec(h, type, key, data, length, &built);
  if (built) db_iolog(2, key, k);
  if (!db_endtrans(h, own, k != 0)) return 0;
  return k;
}

uint32_t db_storedata(DB_HANDLE *h, DB_TYPE *type, const void *data, int16_t length) {
  if (!h || !type || !data) {
    db_keep(11);
    return 0;
  }
  if (bad(h) || type->magic != DB_MAGIC) {
    db_keep(34);
    return 0;
  }
  db_state = 0;
  if (h->lock_failures) {
    db_state = 23;
    return 0;
  }
  int own = type->indexed ? db_owntrans(h) : 0;
  size_t dlen = length > 0 ? static_cast<size_t>(length) : 0;
  size_t total = REC_HEADER + dlen + REC_ENTRY * type->reserved_entries;
  uint32_t k = 0;
  if (total > MAX_USER_SIZE) {
    db_keep(8);
  } else {
    std::vector<uint8_t> rec(total, 0);
    rec_header(rec.data(), static_cast<int>(total), type->type_id, static_cast<int>(dlen), 0);
    memcpy(rec.data() + REC_HEADER, data, dlen);
    uint32_t start = (h->insert_page - 1) * h->files->slots;
    // Placed as keyless: a split must not take the data's leading bytes for a key (a split
    // keyless record's first piece is marked by a negative length instead).
    k = db_putrec(h, start, rec.data(), static_cast<uint16_t>(total), type->reserved_entries, 0,
                  1, 0);
    if (!k) db_keep(15);
  }
  if (!db_endtrans(h, own, k != 0)) return 0;
  return k;
}

uint32_t db_find(DB_HANDLE *h, DB_TYPE *type, const char *key, void *buf, int16_t length) {
  if (!h || !key || !*key) {
    db_keep(11);
    return 0;
  }
  if (bad(h)) return 0;
  db_state = 0;
  plat_yield();
  if (type && type->magic != DB_MAGIC) {
    db_state = 34;
    return 0;
  }
  size_t klen = strlen(key);
  size_t want = length > 0 ? static_cast<size_t>(length) : 0;
  size_t size = type ? klen + 13 + want : want;
  if (size > 0xFFFF) size = 0xFFFF;
  DB_TYPE any = {};
  any.magic = DB_MAGIC;
  uint32_t bucket = db_hash(h, type ? type : &any, key);
  if (db_state) return 0;
  // The record's first bytes come back here: on the stack when they are few.
  uint8_t small[256];
  std::vector<uint8_t> large;
  uint8_t *work = small;
  if (size > sizeof small) {
    large.assign(size, 0);
    work = large.data();
  } else {
    memset(small, 0, size);
  }
  uint32_t k = db_getrec(h, bucket, key, size ? work : nullptr,
                         static_cast<uint16_t>(size), type ? type->type_id : 0);
  if (!k) {
    db_keep(10);
    return 0;
  }
  if (buf) {
    auto *out = static_cast<uint8_t *>(buf);
    if (want == 0) {
      out[0] = 0;
    } else {
      size_t from = type ? klen + 13 : 0;
      memcpy(out, work + from, want);
    }
  }
  db_iolog(1, key, k);
  return k;
}

namespace {

// The record in one piece at dbkey, read in place in the mapped file where a read through the
// page buffer would bring its page into the buffer or find the buffer left unfilled for it
// (direct mode without a cache or a transaction; the page checked as a read into the buffer
// checks it): its bytes (valid until the file is written), their number in *length. The read
// is counted as that read counts it, and the buffer is left standing for the page as after
// such a read (DB_EXTENT::unfilled). Null, nothing done, otherwise.
bool read_in_place = true;

const uint8_t *record_in_place(DB_HANDLE *h, uint32_t dbkey, uint32_t *length) {
  if (!read_in_place || db_state || !h->direct || h->cache || h->in_trans) return nullptr;
  DB_EXTENT *f = db_extent(h, dbkey);
  if (!f || !f->map) return nullptr;
  const uint32_t P = f->page_size, S = f->slots, key = db_pagekey(dbkey, S), p = db_localpage(f, dbkey);
  if ((p < 1 && f->base == 0) || (f->buffer_dbkey == key && pg_dbkey(f->page) == key)) return nullptr;
  const bool stands = f->buffer_dbkey == key && f->unfilled;
  const uint8_t *m = db_iopeek(f, db_pageoffset(p, P, f->base), P);
  if (!m || m[PG_MAGIC] != DB_MAGIC || !(db_chainknown(f, p) || pg_sound(m, P, S))) return nullptr;
  const uint32_t s = dbkey % S;
  if (s >= pg_slot_count(m)) return nullptr;
  const uint32_t off = pg_slot(m, P, s);
  if (off == 0 || off + REC_HEADER > P) return nullptr;
  const uint32_t len = static_cast<uint32_t>(std::abs(rec_length(m + off)));
  if (len < REC_HEADER || off + len > P || rec_cont(m + off) != 0) return nullptr;
  db_usehandle(h);
  if (!stands) {
    db_iocounts.read++;
    db_leaveunfilled(f, key);
  }
  *length = len;
  return m + off;
}

}  // namespace

void db_testreadinplace(int on) { read_in_place = on != 0; }

DB_TYPE *db_read(DB_HANDLE *h, uint32_t dbkey, char *key, void *data, int16_t length) {
  if (!h || !dbkey) {
    db_keep(11);
    return nullptr;
  }
  if (bad(h)) return nullptr;
  db_state = 0;
  std::vector<uint8_t> rec;
  uint8_t hdr[REC_HEADER];
  uint32_t in_place = 0;
  const uint8_t *r = h->types && *h->types ? record_in_place(h, dbkey, &in_place) : nullptr;
  if (!r) {
    if (!h->types || !*h->types || !db_getslot(h, dbkey, hdr, REC_HEADER)) {
      db_keep(10);
      return nullptr;
    }
    r = hdr;
  }
  DB_TYPE *t = db_typebyid(h, static_cast<int16_t>(std::abs(rec_type(r))));
  if (!t) {
    db_state = 10;
    return nullptr;
  }
  size_t dlen, len;
  if (in_place) {
    dlen = static_cast<size_t>(std::abs(rec_data_length(r)));
    len = in_place;
  } else {
    if (!db_readpiece(h, dbkey, rec)) return nullptr;
    dlen = static_cast<size_t>(std::abs(rec_data_length(rec.data())));
    if (rec_cont(rec.data())) {
      std::vector<uint8_t> whole;
      if (!reassemble(h, rec, whole, &dlen)) return nullptr;
      rec.swap(whole);
    }
    r = rec.data();
    len = rec.size();
  }
  size_t kb = key_bytes(r, len);
  if (key) {
    memcpy(key, r + REC_HEADER, kb);
    if (kb == 0 || key[kb - 1] != 0) key[kb] = 0;
  }
  if (data) {
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    if (dlen < n) n = dlen;
    size_t at = REC_HEADER + kb;
    if (at + n > len) n = at < len ? len - at : 0;
    if (n == 0)
      static_cast<uint8_t *>(data)[0] = 0;
    else
      memcpy(data, r + at, n);
  }
  return t;
}

uint32_t db_modify(DB_HANDLE *h, uint32_t dbkey, const void *data) {
  if (!h || !data || !dbkey) {
    db_keep(11);
    return 0;
  }
  if (bad(h)) return 0;
  db_state = 0;
  if (!h->direct) {
    if (h->lock_failures) {
      db_state = 23;
      return 0;
    }
    if (db_islocked(h, dbkey) != 2) {
      db_state = 28;
      return 0;
    }
  }
  const auto *src = static_cast<const uint8_t *>(data);
  std::vector<uint8_t> first;
  int ok = 0;
  if (db_readpiece(h, dbkey, first)) {
    if (rec_cont(first.data()) == 0) {
      size_t kb = key_bytes(first.data(), first.size());
      size_t dl = static_cast<size_t>(std::abs(rec_data_length(first.data())));
      size_t at = REC_HEADER + kb;
      if (at + dl > first.size()) {
        db_keep(9);
      } else {
        memcpy(first.data() + at, src, dl);
        ok = db_putslot(h, dbkey, first.data(), static_cast<uint16_t>(first.size()));
        if (!ok) db_keep(15);
      }
    } else {
      // Pieces that hold key or data: the first one, then continuation pieces up to the first
      // one of entries only.
      struct Piece {
        uint32_t dbkey;
        std::vector<uint8_t> bytes;
      };
      std::vector<Piece> pieces;
      pieces.push_back({dbkey, first});
      size_t dl = static_cast<size_t>(std::abs(rec_data_length(first.data())));
      bool failed = false;
      DbWalk walk(h, true);
      for (uint32_t c = rec_cont(first.data()); c;) {
        std::vector<uint8_t> p;
        if (!walk.step() || !db_readpiece(h, c, p)) {
          failed = true;
          break;
        }
        if (rec_data_length(p.data()) == 0) break;
        dl += static_cast<size_t>(std::abs(rec_data_length(p.data())));
        uint32_t next = rec_cont(p.data());
        pieces.push_back({c, std::move(p)});
        c = next;
      }
      if (!failed) {
        std::vector<uint8_t> all;
        for (const Piece &p : pieces) all.insert(all.end(), p.bytes.begin() + REC_HEADER, p.bytes.end());
        const void *nul = memchr(all.data(), 0, all.size());
        size_t at = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - all.data()) + 1
                        : all.size();
        if (at + dl > all.size()) {
          db_keep(9);
        } else {
          memcpy(all.data() + at, src, dl);
          size_t pos = 0;
          ok = 1;
          for (Piece &p : pieces) {
            size_t n = p.bytes.size() - REC_HEADER;
            memcpy(p.bytes.data() + REC_HEADER, all.data() + pos, n);
            pos += n;
            if (!db_putslot(h, p.dbkey, p.bytes.data(), static_cast<uint16_t>(p.bytes.size()))) {
              db_keep(15);
              ok = 0;
              break;
            }
          }
        }
      }
    }
  }
  if (!h->direct && !h->in_trans) ok = db_endtrans(h, 0, ok);
  return ok ? dbkey : 0;
}

int db_delete(DB_HANDLE *h, DB_TYPE *type, const char *key) {
  if (!h || !type || !key || !*key) {
    db_keep(11);
    return 0;
  }
  if (bad(h) || type->magic != DB_MAGIC) {
    db_keep(34);
    return 0;
  }
  db_state = 0;
  int own = db_owntrans(h);
  uint32_t k = db_find(h, type, key, nullptr, 0);
  if (!k) {
    db_keep(10);
    if (own) h->in_trans = 0;
    return 0;
  }
  del.by_key = true;
  int ok = db_deleteat(h, k);
  if (ok && type->indexed) ok = db_btdelete(h, type, key);
  if (own) ok = db_endtrans(h, own, ok);
  del.by_key = false;
  return ok;
}

// The descriptor of an entity type id: the cached one, else the one the dictionary defines
// (looked up and cached), else none.
static DB_TYPE *type_of_id(DB_HANDLE *h, int16_t id) {
  DB_TYPE *t = db_typebyid(h, id);
  if (t) return t;
  uint16_t keep = db_state;
  db_state = 0;
  t = db_loadtype(h, id);
  db_state = keep;
  return t;
}

int db_deleteat(DB_HANDLE *h, uint32_t dbkey) {
  plat_yield();
  if (!h || !dbkey) {
    db_keep(11);
    return 0;
  }
  if (bad(h)) return 0;
  db_state = 0;
  if (h->lock_failures) {
    db_state = 23;
    return 0;
  }
  del.dbkey = 0;
  del.have_key = false;
  int ok = db_purge(h, dbkey, 0, 0);
  if (ok && !del.by_key && del.have_key) {
    DB_TYPE *t = type_of_id(h, static_cast<int16_t>(std::abs(del.type)));
    if (t && t->kind == 1 && t->indexed) ok = db_btdelete(h, t, del.key.c_str());
  }
  del.have_key = false;
  del.dbkey = 0;
  if (h->in_trans) return ok;
  return db_endtrans(h, 0, ok);
}

int db_purge(DB_HANDLE *h, uint32_t dbkey, int unlink_only, int continuation) {
  db_reltailsdrop(h);  // the piece may belong to a chain with a resume piece
  DB_EXTENT *f = db_lockpage(h, dbkey);
  if (!f) {
    db_keep(9);
    return 0;
  }
  uint32_t P = f->page_size, S = f->slots, s = dbkey % S;
  auto slot_offset = [&](uint16_t *off) {
    if (s >= pg_slot_count(f->page) || (*off = pg_slot(f->page, P, s)) == 0) {
      db_keep(10);
      return false;
    }
    return true;
  };
  uint16_t off = 0;
  if (!slot_offset(&off)) return 0;
  uint32_t cont = 0;
  if (!unlink_only) {
    size_t len = static_cast<size_t>(std::abs(rec_length(f->page + off)));
    if (off + len > P || len < REC_HEADER) {
      db_keep(9);
      return 0;
    }
    std::vector<uint8_t> piece(f->page + off, f->page + off + len);
    cont = rec_cont(piece.data());
    int has_key = !continuation || rec_data_length(piece.data()) < 0;
    if (!continuation) {
      del.dbkey = dbkey;
      if (has_key && !del.by_key) {
        del.type = rec_type(piece.data());
        del.have_key = true;
        std::vector<uint8_t> whole;
        size_t dl = 0;
        if (cont) {
          if (!reassemble(h, piece, whole, &dl)) return 0;
        } else {
          whole = piece;
        }
        size_t kb = key_bytes(whole.data(), whole.size());
        del.key.assign(reinterpret_cast<const char *>(whole.data() + REC_HEADER), kb ? kb - 1 : 0);
      }
    }
    size_t at = 0;
    long area = db_entryarea(piece.data(), len, has_key, &at);
    for (long e = 0; e + static_cast<long>(REC_ENTRY) <= area; e += REC_ENTRY) {
      const uint8_t *ent = piece.data() + at + e;
      int16_t t = db_rds16(ent + REL_TYPE);
      if (t == 0) break;
      uint32_t k = db_rd32(ent + REL_DBKEY);
      if (k == del.dbkey) continue;
      if (!db_unlink(h, k, del.dbkey, static_cast<int16_t>(-t), 1)) {
        if (db_state != 10) return 0;
        db_state = 0;
      }
    }
    if (!(f = db_lockpage(h, dbkey))) {
      db_keep(9);
      return 0;
    }
    if (!slot_offset(&off)) return 0;
  }
  uint8_t *pg = f->page;
  int len = std::abs(rec_length(pg + off));
  uint32_t fo = pg_free_offset(pg);
  if (off + static_cast<uint32_t>(len) > fo) {
    db_keep(10);
    return 0;
  }
  uint32_t sc = pg_slot_count(pg);
  pg_set_slot(pg, P, s, 0);
  for (uint32_t i = 0; i < sc; ++i) {
    uint16_t o = pg_slot(pg, P, i);
    if (o > off) {
      int n = o - len;
      if (n <= 0) {
        db_keep(9);
        return 0;
      }
      pg_set_slot(pg, P, i, static_cast<uint16_t>(n));
    }
  }
  uint32_t end = off + static_cast<uint32_t>(len);
  if (end < fo) {
    memmove(pg + off, pg + end, fo - end);
    memset(pg + fo - len, 0, static_cast<size_t>(len));
  } else {
    memset(pg + off, 0, static_cast<size_t>(len));
  }
  pg_set_free_offset(pg, static_cast<uint16_t>(fo - len));
  int fb = pg_free_bytes(pg) + len;
  if (s + 1 == sc) {
    do {
      --sc;
      fb += 2;
    } while (sc > 0 && pg_slot(pg, P, sc - 1) == 0);
    pg_set_slot_count(pg, sc);
  }
  pg_set_free_bytes(pg, fb);
  if (!db_writeback(h, dbkey, f)) return 0;
  if (pg_free_offset(pg) == PG_RECORDS && pg_prev_page(pg) != 0) {
    if (!db_freepage(h, f)) return 0;
  }
  if (cont && !db_purge(h, cont, 0, 1)) return 0;
  return 1;
}
