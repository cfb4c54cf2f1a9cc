// Record database page space and record slots (see dbspace.h).
#include "dbspace.h"

#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbcache.h"
#include "dbchain.h"
#include "dbio.h"
#include "dblock.h"
#include "runtime/kpfile.h"
#include "runtime/kpmem.h"

static int index_mode = 0;
void db_setindexmode(int on) { index_mode = on ? 1 : 0; }
int db_indexmode() { return index_mode; }

// The process-wide copy of the first file's header, read before and written after every
// change of the free-page chain.
static uint8_t hdr_copy[HDR_SIZE];
static bool hdr_changed = false;

void *db_calloc(uint16_t count, uint16_t size) {
  if (count == 0 || size == 0) return nullptr;
  uint16_t n = static_cast<uint16_t>(count * size);
  if (n == 0) return nullptr;
  return kp_getmem(n);
}

static int file_length(DB_EXTENT *f, uint64_t *len) { return db_iolength(f, len); }

static bool holds(const DB_EXTENT *f, uint32_t dbkey) {
  // An extent whose last dbkey lies below its first holds no page yet.
  return f->last_dbkey + 1 > f->first_dbkey && dbkey >= f->first_dbkey && dbkey <= f->last_dbkey;
}

// Recomputes every file's last dbkey from its length; 0 (state 1) when a seek fails.
static int refresh_extents(DB_HANDLE *h) {
  for (DB_EXTENT *f = h->files; f; f = f->next) {
    uint64_t L;
    if (!file_length(f, &L)) {
      db_state = 1;
      return 0;
    }
    uint64_t pages = L >= f->base ? (L - f->base) / f->page_size : 0;
    pages = pages ? pages - 1 : 0;
    f->last_dbkey = static_cast<uint32_t>(f->first_dbkey + pages * f->slots - 1);
  }
  return 1;
}

DB_EXTENT *db_extentof(DB_HANDLE *h, uint32_t dbkey) {
  if (!h) return nullptr;
  for (DB_EXTENT *f = h->files; f; f = f->next)
    if (holds(f, dbkey)) return f;
  if (!refresh_extents(h)) return nullptr;
  for (DB_EXTENT *f = h->files; f; f = f->next)
    if (holds(f, dbkey)) return f;
  return nullptr;
}

uint64_t db_pagecount(DB_HANDLE *h, bool refresh) {
  if (!h) return 0;
  if (refresh) {
    uint16_t keep = db_state;
    refresh_extents(h);
    db_state = keep;
  }
  uint64_t n = 0;
  for (DB_EXTENT *f = h->files; f; f = f->next)
    if (f->last_dbkey + 1 > f->first_dbkey) n += (f->last_dbkey + 1ull - f->first_dbkey) / f->slots;
  return n;
}

bool DbWalk::first_bound() {
  uint64_t n = db_pagecount(h_, false);
  if (pieces_ && h_->files) n *= h_->files->slots;
  bound_ = n + 2;
  return true;
}

bool DbWalk::step() {
  // The bound is at least 2: a walk's first two steps pass it whatever the extents say, so it
  // is first worked out at the third.
  if (++steps_ <= bound_ || (bound_ == 0 && steps_ <= 2)) return true;
  // The bound first comes from the extents as known; once passed, from the file lengths (the
  // files may have grown meanwhile). One step more than that is a circle.
  for (;;) {
    uint64_t n = db_pagecount(h_, refreshed_);
    if (pieces_ && h_->files) n *= h_->files->slots;
    bound_ = n + 2;
    if (steps_ <= bound_) return true;
    if (refreshed_) break;
    refreshed_ = true;
  }
  db_keep(DB_DAMAGED);
  return false;
}

// A page taken for update; 10 (kept) when it cannot be taken.
static DB_EXTENT *take(DB_HANDLE *h, uint32_t dbkey) {
  DB_EXTENT *f = db_lockpage(h, dbkey);
  if (!f) db_keep(10);
  return f;
}

static bool trans_mode(const DB_HANDLE *h) { return !h->direct; }

// ---- free-page chain -----------------------------------------------------------------------

uint32_t db_freehead(DB_HANDLE *h) {
  DB_EXTENT *f = h->files;
  if (trans_mode(h) && !db_lockbyte(f->fd, 1, 1, 1)) return 0;
  if (!db_ioread(f, 0, hdr_copy, HDR_SIZE)) {
    db_state = 3;
    return 0;
  }
  hdr_changed = false;
  return db_rd32(hdr_copy + HDR_FREE_HEAD);
}

void db_setfreehead(uint32_t dbkey) {
  db_wr32(hdr_copy + HDR_FREE_HEAD, dbkey);
  hdr_changed = true;
}

int db_puthead(DB_HANDLE *h) {
  DB_EXTENT *f = h->files;
  if (hdr_changed) {
    db_beforewrite();
    if (!db_iowrite(f, 0, hdr_copy, HDR_SIZE)) {
      db_state = 3;
      return 0;
    }
    hdr_changed = false;
  }
  if (trans_mode(h) && !db_lockbyte(f->fd, 1, 1, 0)) return 0;
  return 1;
}

static void unlock_head(DB_HANDLE *h) {
  if (trans_mode(h)) {
    uint16_t keep = db_state;
    db_lockbyte(h->files->fd, 1, 1, 0);
    if (keep) db_state = keep;
  }
}

uint32_t db_takefree(DB_HANDLE *h) {
  uint32_t a = db_freehead(h);
  if (db_state) return 0;
  if (a == 0) {
    unlock_head(h);
    return 0;
  }
  DB_EXTENT *f = take(h, a);
  if (!f) {
    unlock_head(h);
    return 0;
  }
  uint32_t S = f->slots;
  a = db_pagekey(a, S);
  uint32_t p = pg_free_prev(f->page), n = pg_free_next(f->page);
  // A free page names its neighbours on the chain (itself when alone); no page links to
  // dbkey 0, which is page 1, the first page of bucket 0's chain. A page in use has free_prev
  // 0: handing it out would put two owners on it.
  if (p == 0 || n == 0 || a == 0 || !db_extent(h, p) || !db_extent(h, n)) {
    db_keep(DB_DAMAGED);
    unlock_head(h);
    return 0;
  }
  if (db_pagekey(p, S) == a && db_pagekey(n, S) == a) {
    db_setfreehead(0);
  } else {
    DB_EXTENT *fp = take(h, p);
    if (!fp) {
      unlock_head(h);
      return 0;
    }
    pg_set_free_next(fp->page, n);
    if (!db_writeback(h, p, fp)) {
      unlock_head(h);
      return 0;
    }
    DB_EXTENT *fn = take(h, n);
    if (!fn) {
      unlock_head(h);
      return 0;
    }
    pg_set_free_prev(fn->page, p);
    if (!db_writeback(h, n, fn)) {
      unlock_head(h);
      return 0;
    }
    db_setfreehead(p);
  }
  if (!db_puthead(h)) return 0;
  return a;
}

static int fail_head(DB_HANDLE *h) {
  unlock_head(h);
  return 0;
}

int db_freepage(DB_HANDLE *h, DB_EXTENT *file) {
  uint32_t P = file->page_size;
  uint32_t D = file->buffer_dbkey;
  uint32_t L = pg_next_page(file->page, P), X = pg_prev_page(file->page);
  if (!index_mode && X == 0) return 1;
  DB_EXTENT *f;
  // The page leaves its bucket chain before it joins the free-page chain: interrupted in
  // between, the page is only lost to reuse, whereas a page on both chains would be handed
  // out again while a bucket chain still runs through it.
  if (!index_mode) {
    if (!(f = take(h, X))) return 0;
    pg_set_next_page(f->page, P, L);
    if (!db_writeback(h, X, f)) return 0;
    if (L != 0) {
      if (!(f = take(h, L))) return 0;
      pg_set_prev_page(f->page, X);
      if (!db_writeback(h, L, f)) return 0;
    }
  }
  // The page's own links are written first and the header last, so that the chain never
  // leads into a page that is not yet linked as free.
  uint32_t H = db_freehead(h);
  if (db_state) return 0;
  if (H == 0) {
    if (!(f = take(h, D))) return fail_head(h);
    pg_set_free_prev(f->page, D);
    pg_set_free_next(f->page, D);
    if (!db_writeback(h, D, f)) return fail_head(h);
    db_setfreehead(D);
  } else {
    if (!(f = take(h, H))) return fail_head(h);
    uint32_t Y = pg_free_next(f->page);
    // The head and its successor must be free pages (both links set): linking a page in use
    // into the chain would have it handed out while it is in use.
    auto on_chain = [&](const uint8_t *pg) {
      return pg_free_prev(pg) != 0 && pg_free_next(pg) != 0;
    };
    if (!on_chain(f->page) || Y == 0) {
      db_keep(DB_DAMAGED);
      return fail_head(h);
    }
    if (db_pagekey(Y, f->slots) != db_pagekey(H, f->slots)) {
      if (!(f = take(h, Y))) return fail_head(h);
      if (!on_chain(f->page)) {
        db_keep(DB_DAMAGED);
        return fail_head(h);
      }
    }
    if (!(f = take(h, D))) return fail_head(h);
    pg_set_free_prev(f->page, H);
    pg_set_free_next(f->page, Y);
    if (!db_writeback(h, D, f)) return fail_head(h);
    if (!(f = take(h, H))) return fail_head(h);
    pg_set_free_next(f->page, D);
    if (!db_writeback(h, H, f)) return fail_head(h);
    if (!(f = take(h, Y))) return fail_head(h);
    pg_set_free_prev(f->page, D);
    if (!db_writeback(h, Y, f)) return fail_head(h);
  }
  return db_puthead(h);
}

// ---- new pages -----------------------------------------------------------------------------

uint32_t db_newpage(DB_HANDLE *h, DB_EXTENT *near, uint32_t prev, int at_end) {
  db_usehandle(h);
  uint32_t a = db_takefree(h);
  if (db_state) return 0;
  if (a) {
    DB_EXTENT *f = take(h, a);
    if (!f) return 0;
    uint32_t P = f->page_size, S = f->slots;
    pg_set_prev_page(f->page, prev);
    pg_set_free_prev(f->page, 0);
    pg_set_next_page(f->page, P, index_mode ? PG_LEAF : 0);
    if (!db_writeback(h, a, f)) return 0;
    return index_mode ? a : a / S + 1;
  }
  DB_EXTENT *f = nullptr;
  if (at_end) {
    for (f = h->files; f && f->next; f = f->next) {
    }
  } else {
    f = near;
  }
  if (!f) {
    db_keep(10);
    return 0;
  }
  bool lock0 = trans_mode(h) && !h->cache;
  if (lock0 && !db_lockbyte(f->fd, 0, 1, 1)) return 0;
  auto fail = [&]() -> uint32_t {
    if (lock0) {
      uint16_t keep = db_state;
      db_lockbyte(f->fd, 0, 1, 0);
      if (keep) db_state = keep;
    }
    return 0;
  };
  uint32_t P = f->page_size, S = f->slots;
  uint64_t L;
  if (!file_length(f, &L)) {
    db_state = 1;
    return fail();
  }
  uint32_t p = static_cast<uint32_t>((L - f->base) / P);
  uint32_t key = (p - 1) * S + f->first_dbkey;
  pg_format(f->page, P, key, static_cast<int>(P - PG_OVERHEAD), prev, index_mode ? PG_LEAF : 0);
  f->unfilled = 0;
  if (!db_pwrite(f, p, f->page, 1)) return fail();
  f->last_dbkey = f->first_dbkey + p * S - 1;
  f->buffer_dbkey = key;
  if (trans_mode(h)) {
    if (!db_seek(f, db_pageoffset(p, P, f->base))) {
      db_state = 1;
      return fail();
    }
    if (kp_lock(f->fd, 1, 0, 4) != 0) {
      db_state = 23;
      return fail();
    }
    if (!db_saveimage(h, f, key)) {
      db_lockrgn(h, key, 0);
      return fail();
    }
    if (lock0 && !db_lockbyte(f->fd, 0, 1, 0)) return 0;
  }
  uint32_t g = p + f->first_dbkey / S;
  return index_mode ? (g - 1) * S : g;
}

// ---- bucket directory ----------------------------------------------------------------------

static uint64_t entry_offset(const DB_EXTENT *f, uint32_t b) {
  return static_cast<uint64_t>(f->page_size) + 4ull * b;
}

static void unlock_entry(DB_HANDLE *h, uint32_t b) {
  DB_EXTENT *f = h->files;
  if (!db_seek(f, entry_offset(f, b))) {
    db_keep(1);
    return;
  }
  if (kp_lock(f->fd, 0, 0, 4) != 0) db_keep(23);
}

uint32_t db_bucket(DB_HANDLE *h, uint32_t bucket, int lock) {
  DB_EXTENT *f = h->files;
  if (!f) {
    db_keep(10);
    return 0;
  }
  if (trans_mode(h) && lock) {
    if (!db_seek(f, entry_offset(f, bucket))) {
      db_state = 1;
      return 0;
    }
    if (kp_lock(f->fd, 2, 0, 4) != 0) {
      db_state = 23;
      if (db_seek(f, entry_offset(f, bucket))) kp_lock(f->fd, 0, 0, 4);
      return 0;
    }
  }
  // The entry is read in place where the file is mapped there.
  const uint64_t at = entry_offset(f, bucket);
  uint32_t e;
  if (const uint8_t *m = db_iopeek(f, at, 4)) {
    e = db_rd32(m);
  } else {
    uint8_t b[4];
    if (!db_ioread(f, at, b, 4)) {
      db_state = 3;
      return 0;
    }
    e = db_rd32(b);
  }
  db_iocounts.read++;
  return e;
}

// ---- placement in the mapped file ----------------------------------------------------------
//
// A keyed store of a handle in direct mode without a page cache, outside a transaction, places
// a record that takes a new slot after the page's last one straight into the mapped file: the
// record and its slot entry go into the page's free gap, then free offset, free bytes and slot
// count by one store (db_ioplace), as db_iowritespans writes the same change from the
// page buffer. The page is checked as a read into the buffer would check it, and the reads
// and writes are counted as that placement counts them. A page buffer that holds the page as
// the file does is changed alike; otherwise it is left unfilled for the page
// (DB_EXTENT::unfilled), so that it stands for the page as it does after a placement through it.

// A page fit for such a placement: its file, its offset, and its bytes as the file holds them
// (in the page buffer when that holds the page as the file does, else in the mapping).
struct MappedPage {
  DB_EXTENT *f = nullptr;
  uint64_t off = 0;
  const uint8_t *view = nullptr;
  bool held = false;  // the page buffer holds the page as the file does
  bool all_used = false;  // this operation found every slot of the page in use
};

// The insert page as db_newbucket found it in the mapped file for a new bucket, for the
// placement that follows in the same operation (while no file was written since).
static struct {
  const DB_EXTENT *f = nullptr;
  uint32_t pk = 0;
  uint64_t writes = 0;
  uint32_t used = UINT32_MAX;  // the slot count of a page found with every slot in use
} bucket_page;

static bool map_place = true;
void db_testmapplace(int on) { map_place = on != 0; }

// The page of pk in the mapped file, when the handle may place into it there and it is sound
// as a read into the page buffer would find it: true with *mp set. sound: this operation found
// the file's page sound, and no file was written since; same: this operation found the page
// buffer holding the page as the file does (or wrote the page from it), and no file was
// written since.
static bool map_page(DB_HANDLE *h, uint32_t pk, bool sound, bool same, MappedPage *mp) {
  if (!map_place || !h->direct || h->cache || h->in_trans || index_mode) return false;
  DB_EXTENT *f = db_extent(h, pk);
  if (!f || !f->map) return false;
  const uint32_t P = f->page_size, S = f->slots, p = db_localpage(f, pk);
  if (p < 1 && f->base == 0) return false;
  const uint64_t off = db_pageoffset(p, P, f->base);
  const uint8_t *m = db_iopeek(f, off, P);
  if (!m) return false;
  const bool held =
      f->buffer_dbkey == pk && pg_dbkey(f->page) == pk && f->page[PG_MAGIC] == DB_MAGIC;
  // A page the buffer holds as the file did when this operation last looked is not looked at
  // in the file again (a page just added to the file is thus first touched by the placement's
  // write, which maps it in one fault rather than a read's and a write's).
  if (held && same) {
    *mp = {f, off, f->page, true};
    return true;
  }
  // Its first four bytes name the page, as those of the page buffer written back would.
  if (m[PG_MAGIC] != DB_MAGIC || db_rd32(m) != pk) return false;
  if (held && db_iosame(f, off, f->page, P)) {
    *mp = {f, off, f->page, true};
    return true;
  }
  bool all_used = false;
  if (!sound && !db_chainknown(f, p) && !pg_sound(m, P, S, &all_used)) return false;
  *mp = {f, off, m, false, all_used};
  return true;
}

// After a page was taken through the mapping: the page buffer stands for it (see above).
static void stand_for(const MappedPage &mp, uint32_t pk) {
  if (!mp.held) db_leaveunfilled(mp.f, pk);
}

static int64_t first_zero_slot(const uint8_t *pg, uint32_t P, uint32_t m);

// Places record rec (n bytes) into a new slot after the last of the mapped page (its first
// dbkey pk): the record's dbkey, 0 when the write failed (state 2), or DB_NOPAGE when the
// record does not go in so (nothing written, nothing counted).
static uint32_t place_mapped(DB_HANDLE *h, const MappedPage &mp, uint32_t pk, const uint8_t *rec, uint16_t n) {
  DB_EXTENT *f = mp.f;
  const uint32_t P = f->page_size, S = f->slots;
  const uint8_t *m = mp.view;
  const uint32_t sc = pg_slot_count(m), fo = pg_free_offset(m);
  const int fb = pg_free_bytes(m);
  // The record fits as placement would put it (no empty slot before the last, room by the
  // free bytes), and the record and the new slot entry lie inside the free gap.
  if (fo < PG_RECORDS || sc >= S || fb < n + 2 || fo + n + 2ull + 4 + 2ull * sc > P ||
      (!mp.all_used && first_zero_slot(m, P, sc) >= 0))
    return DB_NOPAGE;
  uint8_t head[PG_RECORDS], slot[2];
  memcpy(head, m, PG_RECORDS);
  pg_set_free_offset(head, static_cast<uint16_t>(fo + n));
  pg_set_free_bytes(head, fb - (n + 2));
  pg_set_slot_count(head, sc + 1);
  db_wr16(slot, static_cast<uint16_t>(fo));
  const uint32_t slot_at = static_cast<uint32_t>(pg_slot_off(P, sc));
  // A page summarised as the file holds it keeps its summary through the store.
  const uint32_t p = db_localpage(f, pk);
  DbChainMemo *memo = h->chain_memo && db_chainpage(h->chain_memo, p) ? h->chain_memo : nullptr;
  db_beforewrite();
  db_chainwritten(f, p);
  if (db_ioplace(f, mp.off, rec, fo, n, slot_at, slot, head + PG_FREE_OFFSET) < 0)
    return DB_NOPAGE;  // not in the mapping after all (it was a moment ago): nothing written
  if (memo && memo == h->chain_memo) db_chainstored(memo, p, m, P, S, sc);
  db_iocounts.read++;  // the read of the page that placement through the buffer makes
  db_iocounts.written++;
  if (mp.held) {
    uint8_t *pg = f->page;
    memcpy(pg + fo, rec, n);
    memcpy(pg + slot_at, slot, 2);
    memcpy(pg + PG_FREE_OFFSET, head + PG_FREE_OFFSET, PG_SLOT_COUNT + 4 - PG_FREE_OFFSET);
    f->read_seq = 0;
  } else {
    stand_for(mp, pk);
  }
  return pk + sc;
}

uint32_t db_newbucket(DB_HANDLE *h, uint32_t bucket, const uint32_t *entry) {
  uint32_t e = 0;
  if (entry && h->files && !trans_mode(h)) {
    e = *entry;
    db_iocounts.read++;  // the read of the entry that it stands for
  } else {
    e = db_bucket(h, bucket, 1);
    if (db_state) return 0;
  }
  DB_EXTENT *first = h->files;
  uint32_t S = first->slots;
  int P = first->page_size;
  if (e) {
    if (trans_mode(h)) unlock_entry(h, bucket);
    return (e - 1) * S;
  }
  auto fail = [&]() -> uint32_t {
    if (trans_mode(h)) {
      uint16_t keep = db_state;
      unlock_entry(h, bucket);
      if (keep) db_state = keep;
    }
    return 0;
  };
  uint32_t r = (h->insert_page - 1) * S;
  // The insert page is looked at in the mapped file where the handle may place into it there.
  MappedPage mp;
  DB_EXTENT *f = nullptr;
  const uint8_t *ip = nullptr;
  const bool looked = map_page(h, r, false, false, &mp);
  if (looked) {
    db_iocounts.read++;  // the read that taking the page counts
    stand_for(mp, r);
    f = mp.f;
    ip = mp.view;
  } else {
    f = take(h, r);
    if (!f) return fail();
    ip = f->page;
  }
  uint32_t nxt = pg_next_page(ip, P);
  int limit = P - (P * h->fill_factor) / 100 + 2;
  // A page of the free-page chain (free_prev set) cannot take a bucket either: after an
  // open the insert page is the last page of the database, which may be a free page. Nor can
  // a page that continues another bucket's chain (prev_page set): emptied, it would be given
  // back to the free-page chain while the new bucket's directory entry still names it.
  const bool new_page = nxt == PG_LEAF || nxt == PG_INNER || pg_slot_count(ip) >= S ||
                        !(pg_free_bytes(ip) > limit) || pg_free_prev(ip) != 0 ||
                        pg_prev_page(ip) != 0;
  if (new_page) {
    uint32_t np = db_newpage(h, f, 0, 1);
    if (!np) return fail();
    h->insert_page = np;
    h->fill_factor = db_settings.fill_factor;
    r = (np - 1) * S;
  }
  uint8_t b[4];
  db_wr32(b, h->insert_page);
  db_beforewrite();
  if (!db_iowrite(first, entry_offset(first, bucket), b, 4)) {
    db_state = 3;
    return fail();
  }
  db_iocounts.written++;
  if (trans_mode(h)) unlock_entry(h, bucket);
  // The placement that follows takes the page as found here, or the new page as written.
  DB_EXTENT *rf = new_page ? db_extent(h, r) : f;
  if (rf && (new_page ? rf->buffer_dbkey == r && pg_dbkey(rf->page) == r : looked))
    bucket_page = {rf, r, db_iowrites(),
                   !new_page && mp.all_used ? pg_slot_count(mp.view) : UINT32_MAX};
  return r;
}

// ---- slots ---------------------------------------------------------------------------------

int db_getslot(DB_HANDLE *h, uint32_t dbkey, uint8_t *buf, uint16_t length, int again) {
  if (db_state) return 0;
  DB_EXTENT *f = db_extent(h, dbkey);
  if (!f) {
    db_keep(10);
    return 0;
  }
  uint32_t P = f->page_size, S = f->slots, key = db_pagekey(dbkey, S);
  // A page still in the buffer from before is used again only while the file holds it: another
  // process may have changed the page since (a handle with a page cache trusts its cache). A
  // buffer left unfilled for the page is filled from the file, which it then holds.
  bool filled = f->unfilled && pg_dbkey(f->page) != key && db_fillbuffer(f, key);
  bool held = filled ||
              (pg_dbkey(f->page) == key && f->buffer_dbkey == key &&
               (again || h->cache || !h->direct ||
                db_iosame(f, db_pageoffset(db_localpage(f, dbkey), P, f->base), f->page, P)));
  if (!held) {
    if (!db_getpage(h, dbkey, nullptr)) {
      db_keep(10);
      return 0;
    }
  }
  uint32_t s = dbkey % S;
  if (pg_slot_count(f->page) == 0 || s >= pg_slot_count(f->page)) {
    db_state = 10;
    return 0;
  }
  uint16_t off = pg_slot(f->page, P, s);
  if (off == 0) {
    db_state = 10;
    return 0;
  }
  uint32_t n = length;
  if (off + n > P) {  // never copy from beyond the page
    n = off < P ? P - off : 0;
    memset(buf + n, 0, length - n);
  }
  memcpy(buf, f->page + off, n);
  return 1;
}

int db_putslot(DB_HANDLE *h, uint32_t dbkey, const uint8_t *bytes, uint16_t length,
               uint64_t read_mark) {
  DB_EXTENT *f = db_extent(h, dbkey);
  if (!f) {
    db_keep(10);
    return 0;
  }
  uint32_t P = f->page_size, S = f->slots, key = db_pagekey(dbkey, S), s = dbkey % S;
  if (f->unfilled) db_fillbuffer(f, key);
  if (!(f->buffer_dbkey == key && pg_dbkey(f->page) == key && pg_free_offset(f->page) != 0)) {
    if (!take(h, dbkey)) return 0;
  }
  uint8_t *pg = f->page;
  uint16_t off = s < pg_slot_count(pg) ? pg_slot(pg, P, s) : 0;
  const bool in_place = off != 0;
  if (off == 0) {
    if (pg_free_offset(pg) == 0) {
      pg_set_free_offset(pg, PG_RECORDS);
      pg_set_free_bytes(pg, static_cast<int>(P) - 30);
      pg_set_slot_count(pg, 0);
      pg_set_free_prev(pg, 0);
      pg_set_prev_page(pg, 0);
    }
    if (length + 2 > pg_free_bytes(pg)) return 0;
    off = pg_free_offset(pg);
    pg_set_slot(pg, P, s, off);
    pg_set_free_offset(pg, static_cast<uint16_t>(off + length + 2));
    pg_set_free_bytes(pg, pg_free_bytes(pg) - (length + 4));
    if (pg_slot_count(pg) < s + 1) pg_set_slot_count(pg, s + 1);
  } else if (off + length > P) {
    db_keep(9);
    return 0;
  }
  // A record rewritten in the page whose body past its key alone changes keeps the page's
  // summary, if one is kept, through the write.
  const uint32_t p = key / S + 1;
  const bool keep = in_place && h->chain_memo && db_chainrewrite(f, p, pg, off, bytes, length);
  memcpy(pg + off, bytes, length);
  int ok;
  if (in_place && f->read_seq > read_mark) {
    // The record is rewritten in place in the page as read.
    const DbIoSpan span = {off, static_cast<uint32_t>(off + length)};
    ok = db_writebackspans(h, dbkey, f, &span, 1);
  } else {
    ok = db_writeback(h, dbkey, f);
  }
  if (ok && keep) db_chainkeep(f, p);
  return ok;
}

// ---- reassembly ----------------------------------------------------------------------------

// Reassembles the record whose first piece is `first`; the result's length goes to *total.
static uint8_t *gather(DB_HANDLE *h, const uint8_t *first, int16_t *data_length, size_t *total) {
  std::vector<uint8_t> out(first, first + REC_HEADER);
  int dl = 0;
  bool any = false;
  if (!(rec_length(first) < 0 && rec_data_length(first) == 0)) {
    std::vector<uint8_t> piece(first, first + std::abs(rec_length(first)));
    DbWalk walk(h, true);
    for (;;) {
      int len = std::abs(rec_length(piece.data()));
      if (len == 0) {
        db_state = 9;
        return nullptr;
      }
      if (len < static_cast<int>(REC_HEADER)) {
        db_state = 9;
        return nullptr;
      }
      dl += std::abs(rec_data_length(piece.data()));
      out.insert(out.end(), piece.begin() + REC_HEADER, piece.begin() + len);
      if (out.size() > MAX_USER_SIZE) {  // longer than any record that can be stored
        db_keep(DB_DAMAGED);
        return nullptr;
      }
      any = any || len > static_cast<int>(REC_HEADER);
      uint32_t c = rec_cont(piece.data());
      if (c == 0) break;
      if (!walk.step()) return nullptr;
      uint8_t hdr[REC_HEADER];
      if (!db_getslot(h, c, hdr, REC_HEADER)) {
        db_keep(10);
        return nullptr;
      }
      db_iocounts.chain++;
      db_iocounts.oflow++;
      if (rec_length(hdr) < 0 && rec_data_length(hdr) == 0) break;
      int n = std::abs(rec_length(hdr));
      piece.assign(static_cast<size_t>(n), 0);
      if (n < static_cast<int>(REC_HEADER) ||
          !db_getslot(h, c, piece.data(), static_cast<uint16_t>(n), 1)) {
        db_keep(n < static_cast<int>(REC_HEADER) ? 9 : 10);
        return nullptr;
      }
    }
  }
  if (data_length) *data_length = static_cast<int16_t>(dl);
  if (!any) {
    auto *z = static_cast<uint8_t *>(kp_getmem(1));
    if (total) *total = 1;
    return z;
  }
  auto *r = static_cast<uint8_t *>(kp_getmem(static_cast<uint16_t>(out.size())));
  if (!r) {
    db_state = 8;
    return nullptr;
  }
  memcpy(r, out.data(), out.size());
  if (total) *total = out.size();
  return r;
}

uint8_t *db_gather(DB_HANDLE *h, uint32_t, const uint8_t *first, int16_t *data_length) {
  if (data_length) *data_length = 0;
  return gather(h, first, data_length, nullptr);
}

// A searched key, measured once for the many records a page walk compares with it.
struct SoughtKey {
  const char *text;
  size_t n;  // bytes with the NUL
  // The 8 key bytes that end with the NUL (a shorter key's bytes with its NUL, masked): a
  // record whose 8 bytes from `at` on differ under the mask has another key.
  size_t at, reach;  // reach: key bytes read, at least 8
  uint64_t word, mask;
  explicit SoughtKey(const char *k) : text(k), n(strlen(k) + 1), at(0), reach(8), word(0), mask(~0ull) {
    if (n >= 8) {
      at = n - 8;
      reach = n;
    } else {
      mask = (1ull << (8 * n)) - 1;
    }
    memcpy(&word, text + at, n >= 8 ? 8 : n);
  }
  // Whether the record piece r, whose key bytes [0, reach) lie inside its page, has another
  // key for certain.
  bool other(const uint8_t *r) const {
    uint64_t w;
    memcpy(&w, r + REC_HEADER + at, 8);
    return ((w ^ word) & mask) != 0;
  }
  // Whether none of slots i .. i + 7 of page pg can name a record with this key: each names
  // a record in one piece whose key bytes [0, reach) lie inside the page and that other()
  // tells apart. False leaves the slots to be looked at one by one.
  bool no_match8(const uint8_t *pg, uint32_t P, uint32_t i) const {
#if defined(__SSE2__)
    if (P < REC_HEADER + reach + 1) return false;
    const uint32_t last = P - REC_HEADER - static_cast<uint32_t>(reach);  // last start taken
    const uint16_t lim = static_cast<uint16_t>(last > 0xFFFF ? 0xFFFF : last);
    // Slots i .. i + 7 are the 16 bytes from P - 20 - 2i on, slot i in the last two.
    const __m128i offs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pg + P - 20 - 2 * i));
    const __m128i out = _mm_or_si128(_mm_cmpeq_epi16(offs, _mm_setzero_si128()),
                                     _mm_subs_epu16(offs, _mm_set1_epi16(static_cast<int16_t>(lim))));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(out, _mm_setzero_si128())) != 0xFFFF) return false;
    // One mark for a record with the key's word or that continues; each record's word and
    // continuation taken by its offset from two fixed places.
    uint32_t hit = 0;
    const uint8_t *words = pg + REC_HEADER + at, *conts = pg + REC_CONT;
    const uint64_t wd = word, mk = mask;
    auto look = [&](uint32_t off) {
      uint64_t w;
      uint32_t c;
      memcpy(&w, words + off, 8);
      memcpy(&c, conts + off, 4);
      hit |= c | static_cast<uint32_t>(((w ^ wd) & mk) == 0);
    };
    look(static_cast<uint32_t>(_mm_extract_epi16(offs, 0)));
    look(static_cast<uint32_t>(_mm_extract_epi16(offs, 1)));
    look(static_cast<uint32_t>(_mm_extract_epi16(offs, 2)));
    look(static_cast<uint32_t>(_mm_extract_epi16(offs, 3)));
    look(static_cast<uint32_t>(_mm_extract_epi16(offs, 4)));
    look(static_cast<uint32_t>(_mm_extract_epi16(offs, 5)));
    look(static_cast<uint32_t>(_mm_extract_epi16(offs, 6)));
    look(static_cast<uint32_t>(_mm_extract_epi16(offs, 7)));
    return hit == 0;
#else
    (void)pg, (void)P, (void)i;
    return false;
#endif
  }
};

// The key (leading NUL-terminated string of the body) of a record piece equals key. The NUL's
// place and the key's last bytes are looked at first: they tell most other keys apart.
static inline bool key_equal(const uint8_t *rec, size_t rec_len, const SoughtKey &key) {
  const size_t n = key.n;
  if (rec_len < REC_HEADER + n) return false;
  const uint8_t *k = rec + REC_HEADER;
  if (k[n - 1] != 0) return false;
  if (n > 8) {
    uint64_t a, b;
    memcpy(&a, k + n - 9, 8);
    memcpy(&b, key.text + n - 9, 8);
    if (a != b) return false;
    return memcmp(k, key.text, n - 9) == 0;
  }
  return memcmp(k, key.text, n - 1) == 0;
}

// Compares the key of the record in slot `off` of the file's page buffer with key,
// reassembling it first when it continues; the page buffer is restored afterwards. With
// `out`, the matching record (reassembled when split) is kept there.
static int compare_record(DB_HANDLE *h, DB_EXTENT *f, uint16_t off, const SoughtKey &key,
                          std::vector<uint8_t> *out) {
  uint32_t P = f->page_size;
  const uint8_t *r = f->page + off;
  size_t len = static_cast<size_t>(std::abs(rec_length(r)));
  if (off + len > P) len = P - off;
  if (rec_cont(r) == 0) {
    bool eq = key_equal(r, len, key);
    if (eq && out) out->assign(r, r + len);
    return eq ? 1 : 0;
  }
  std::vector<uint8_t> page(f->page, f->page + P);
  uint32_t held = f->buffer_dbkey;
  size_t total = 0;
  uint8_t *g = gather(h, page.data() + off, nullptr, &total);
  memcpy(f->page, page.data(), P);
  f->buffer_dbkey = held;
  f->read_seq = 0;  // the bytes as read, but not what the reads since left beside them
  if (!g) {
    db_keep(14);
    return -1;
  }
  bool eq = total > 1 && key_equal(g, total, key);
  if (eq && out) out->assign(g, g + total);
  kp_freemem(g);
  return eq ? 1 : 0;
}

DbSearched::DbSearched() : read_mark(db_readmark()), write_mark(db_iowrites()) {}

const DbSearched::Page *DbSearched::find(uint32_t pk) const {
  if (db_iowrites() != write_mark) return nullptr;
  for (int i = 0; i < count; ++i)
    if (pages[i].pk == pk) return &pages[i];
  return nullptr;
}

uint32_t db_getrec(DB_HANDLE *h, uint32_t bucket, const char *key, uint8_t *buf, uint16_t length,
                   int16_t type_id, int16_t other_type, DbSearched *seen) {
  if (db_state) return 0;
  uint32_t e = db_bucket(h, bucket, 0);
  if (db_state) return 0;
  if (seen) {
    seen->have_entry = true;
    seen->bucket = bucket;
    seen->entry = e;
  }
  if (e == 0) {
    db_keep(10);
    return 0;
  }
  uint32_t S = h->files->slots;
  uint32_t pk = (e - 1) * S;
  DbWalk walk(h, false);
  const SoughtKey sought(key);
  DbChainMemo *memo = type_id ? db_chainmemo(h) : nullptr;
  uint32_t hash = memo ? db_chainkey(key, type_id) : 0;
  uint32_t other_hash = memo && other_type ? db_chainkey(key, other_type) : 0;
  DbChainQuery query;
  query.hash[0] = hash;
  query.hash[1] = other_hash;
  query.type[0] = type_id;
  query.type[1] = other_type;
  query.hashes = other_type ? 2 : 1;
  uint32_t came_from = 0;  // the page the walk came from, when summarised
  for (;;) {
    const uint32_t p = pk / S + 1;
    // The page and those after it along its run that the walk would pass over are passed
    // over at once, each counted as read, when the page lies in a run.
    if (memo) {
      if (came_from) db_chainlink(memo, came_from, p);
      uint32_t to = 0, last = 0, n = db_chainpass(memo, p, query, &to, &last);
      if (n && walk.advance(n)) {
        db_iocounts.read += n;
        db_iocounts.oflow += n;
        pk = (to - 1) * S;
        came_from = last;
        continue;
      }
    }
    // A remembered page that cannot hold the key and is not the chain's last is passed over
    // as the walk below would pass it.
    const DbPageSum *s = memo ? db_chainpage(memo, p) : nullptr;
    if (memo && !s) s = db_chainpeek(memo, p);
    if (s) {
      if (came_from) db_chainlink(memo, came_from, p);
      if (s->free_offset != 0 && s->next_page != 0 && !db_chainmayhold(s, hash, type_id) &&
          (!other_type || !db_chainmayhold(s, other_hash, other_type))) {
        db_iocounts.read++;
        if (!walk.step()) return 0;
        db_iocounts.oflow++;
        pk = db_pagekey(s->next_page, S);
        came_from = p;
        continue;
      }
    }
    came_from = s ? p : 0;
    // The page is searched in place in the mapped file, unless a store's placement will want
    // it in the page buffer next (it is the chain's last page, and placement into the mapped
    // file is off).
    DB_EXTENT *f = nullptr;
    const uint8_t *pg = db_peekpage(h, pk, &f, seen != nullptr && !map_place);
    if (pg) {
      db_iocounts.read++;  // the read that the page stands for
      // A store's search ends on its chain's last page, which the page buffer then stands
      // for as it did when that page was read into it for the placement that follows.
      if (seen && pg_next_page(pg, f->page_size) == 0 && !db_bufferholds(f, pk))
        db_leaveunfilled(f, pk);
    } else {
      f = db_getpage(h, pk, nullptr);
      if (!f) {
        db_keep(9);
        return 0;
      }
      pg = f->page;
    }
    uint32_t P = f->page_size;
    if (memo && !db_chainpage(memo, pk / S + 1)) db_chainlearn(memo, pk / S + 1, pg, P, S);
    // The records of a remembered page that holds none the search compares need no look.
    const DbPageSum *ps = memo ? db_chainpage(memo, pk / S + 1) : nullptr;
    const bool none = ps && !db_chainmayhold(ps, hash, type_id) &&
                      (!other_type || !db_chainmayhold(ps, other_hash, other_type));
    bool noted = false;
    DbSearched::Page *note = nullptr;
  scan:
    uint32_t sc = pg_slot_count(pg), nxt = pg_next_page(pg, P);
    if (seen && !noted && seen->count < DbSearched::kPages) {
      note = &seen->pages[seen->count++];
      *note = {pk, pg_free_offset(pg), pg_free_bytes(pg), sc, pg_prev_page(pg), nxt, false};
    }
    noted = true;
    bool empty = false;  // a slot the search looked at one by one is empty
    if (pg_free_offset(pg) == 0 || (sc == 0 && nxt == 0)) return 0;
    const uint32_t slots = sc < S ? sc : S;
    for (uint32_t i = 0, stop = 0; !none && i < slots; ++i) {
      // Blocks of eight slots whose records certainly hold other keys are passed at once.
      if (i == stop) {
        while (i + 8 <= slots && sought.no_match8(pg, P, i)) i += 8;
        if (i == slots) break;
        stop = i + 8 <= slots ? i + 8 : slots;
      }
      uint16_t off = pg_slot(pg, P, i);
      empty |= off == 0;
      if (off == 0 || off + REC_HEADER > P) continue;
      const uint8_t *r = pg + off;
      // Most records are told apart by one word: a record in one piece whose last key bytes
      // up to the sought key's NUL differ is no match.
      if (off + REC_HEADER + sought.reach <= P && sought.other(r) && rec_cont(r) == 0) continue;
      if (rec_length(r) < 0 || rec_type(r) == REC_ROOT_TYPE) continue;
      if (type_id && rec_type(r) != type_id && (!other_type || rec_type(r) != other_type)) continue;
      if (rec_cont(r) == 0) {
        // A record in one piece is compared in place and copied out from the page.
        size_t len = static_cast<size_t>(std::abs(rec_length(r)));
        if (off + len > P) len = P - off;
        if (!key_equal(r, len, sought)) continue;
        if (buf) memcpy(buf, r, length < len ? length : len);
        return pk + i;
      }
      if (pg != f->page) {
        // A record that continues is reassembled from the page buffer: the page is read into
        // it (in place of the read counted above) and searched again there.
        db_iocounts.read--;
        if (!db_getpage(h, pk, nullptr)) {
          db_keep(9);
          return 0;
        }
        pg = f->page;
        note = nullptr;
        goto scan;
      }
      std::vector<uint8_t> match;
      int eq = compare_record(h, f, off, sought, &match);
      if (eq < 0) return 0;
      if (eq) {
        size_t n = length < match.size() ? length : match.size();
        if (buf) memcpy(buf, match.data(), n);
        return pk + i;
      }
    }
    // Every slot was looked at, those of blocks passed at once being in use.
    if (note && !none && slots == sc) note->all_used = !empty;
    if (nxt == 0) return 0;
    if (!walk.step()) return 0;
    db_iocounts.oflow++;
    pk = db_pagekey(nxt, S);
  }
}

// ---- placement -----------------------------------------------------------------------------

// Stores a record piece into slot i of the page in the file's page buffer; as_read when the
// buffer holds the page as read, unchanged.
static uint32_t store_here(DB_HANDLE *h, DB_EXTENT *f, uint32_t pk, uint32_t i, const uint8_t *rec,
                           uint16_t n, bool as_read = false) {
  uint32_t P = f->page_size;
  uint8_t *pg = f->page;
  uint16_t at = pg_free_offset(pg);
  // A page summarised as the buffer holds it keeps its summary through the store.
  const uint32_t p = pk / f->slots + 1;
  DbChainMemo *memo = as_read && h->chain_memo && db_chainpage(h->chain_memo, p) &&
                              (i >= pg_slot_count(pg) || pg_slot(pg, P, i) == 0)
                          ? h->chain_memo
                          : nullptr;
  pg_set_slot(pg, P, i, at);
  memcpy(pg + at, rec, n);
  pg_set_free_offset(pg, static_cast<uint16_t>(at + n));
  pg_set_free_bytes(pg, pg_free_bytes(pg) - (n + 2));
  if (pg_slot_count(pg) < i + 1) pg_set_slot_count(pg, i + 1);
  // The header's free offset, free bytes and slot count, the slot entry and the record.
  const uint32_t slot = static_cast<uint32_t>(pg_slot_off(P, i));
  const DbIoSpan spans[3] = {
      {PG_FREE_OFFSET, PG_SLOT_COUNT + 4}, {slot, slot + 2}, {at, static_cast<uint32_t>(at + n)}};
  if (!(as_read ? db_writebackspans(h, pk, f, spans, 3) : db_writeback(h, pk, f))) return 0;
  if (memo && memo == h->chain_memo) db_chainstored(memo, p, pg, P, f->slots, i);
  return pk + i;
}

// The first of slots 0 .. m - 1 of a page that is empty, or -1; eight slot entries at a time.
static int64_t first_zero_slot(const uint8_t *pg, uint32_t P, uint32_t m) {
  uint32_t i = 0;
#if defined(__SSE2__)
  // Slots i .. i + 7 lie in the 16 bytes from P - 20 - 2i on, slot i in the last two.
  for (; i + 8 <= m; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pg + P - 20 - 2 * i));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())));
    if (mask) return i + 7 - (31 - __builtin_clz(mask)) / 2;
  }
#endif
  for (; i < m; ++i)
    if (pg_slot(pg, P, i) == 0) return i;
  return -1;
}

uint32_t db_putrec(DB_HANDLE *h, uint32_t start, const uint8_t *rec, uint16_t n, uint16_t entries,
                   int16_t type_id, int keyless, int bucket_flag, const DbSearched *seen) {
  if (type_id) seen = nullptr;  // the search's pages are passed over only without a key test
  if (db_state) return 0;
  // The directory entry the search read, while no file was written since, in direct mode.
  const uint32_t *entry = seen && seen->have_entry && seen->bucket == start && h->direct &&
                                  db_iowrites() == seen->write_mark
                              ? &seen->entry
                              : nullptr;
  // A key no longer than the record's body fits where the whole body would.
  if (!keyless && n > REC_HEADER && !db_keyfits(h->files->page_size, n - REC_HEADER) &&
      !db_keyfits(h->files->page_size,
                  strnlen(reinterpret_cast<const char *>(rec + REC_HEADER), n - REC_HEADER))) {
    db_state = 15;
    return 0;
  }
  if (bucket_flag) {
    start = db_newbucket(h, start, entry);
    if (db_state) return 0;
  }
  // The page db_newbucket just found sound in the mapped file needs no second look.
  const bool bucket_checked = bucket_flag && bucket_page.f &&
                              bucket_page.pk == db_pagekey(start, h->files->slots) &&
                              bucket_page.writes == db_iowrites();
  const uint32_t bucket_used = bucket_checked ? bucket_page.used : UINT32_MAX;
  bucket_page.f = nullptr;
  uint32_t S = h->files->slots;
  uint32_t pk = db_pagekey(start, S);
  bool linked = false, created = false;
  uint32_t from_last = 0;
  // created_same: the page buffer holds the page created last as db_newpage wrote it, and the
  // files were written no more since than created_writes counts.
  bool created_same = false;
  uint64_t created_writes = 0;
  const char *key = reinterpret_cast<const char *>(rec + REC_HEADER);
  const SoughtKey sought(type_id ? key : "");
  DbWalk walk(h, false);
  DbChainMemo *memo = db_chainmemo(h);
  uint32_t hash = memo && type_id ? db_chainkey(key, type_id) : 0;
  const int need_all = n + 2, whole = static_cast<int>(h->files->page_size - PG_OVERHEAD);
  // Passes over a page that cannot take the record, may hold no duplicate and already links
  // back to the page before, counting what the walk below would count for it: true when done.
  DbChainQuery query;
  query.hash[0] = hash;
  query.type[0] = type_id;
  query.hashes = type_id && memo ? 1 : 0;
  query.place = true;
  query.need_all = need_all;
  query.whole = whole;
  uint32_t came_from = 0;  // the page the walk came from, when summarised
  auto pass_over = [&](const auto *pg, bool may_hold) {
    bool room = pg->slot_count < S &&
                (pg->free_bytes >= need_all || (need_all > whole && pg->free_bytes >= whole / 2));
    if (pg->free_offset == 0 || pg->next_page == 0 || room || may_hold ||
        (linked && (created || pg->prev_page != from_last)))
      return false;
    db_iocounts.read++;
    if (linked) {
      db_beforewrite();
      db_iocounts.written++;
    }
    from_last = pk + S - 1;
    linked = true;
    db_iocounts.oflow++;
    pk = db_pagekey(pg->next_page, S);
    return true;
  };
  for (;;) {
    if (memo && !linked) {
      // The walk's first page, when it lies in a run, and the pages after it there that the
      // walk would pass over are passed over at once: each counted as read and, but the
      // first, as written.
      query.first = true;
      uint32_t to = 0, last = 0, n = db_chainpass(memo, pk / S + 1, query, &to, &last);
      query.first = false;
      if (n && walk.advance(n)) {
        db_iocounts.read += n;
        for (uint32_t k = 1; k < n; ++k) db_beforewrite();
        db_iocounts.written += n - 1;
        db_iocounts.oflow += n;
        linked = true;
        from_last = (last - 1) * S + S - 1;
        pk = (to - 1) * S;
        came_from = last;
        continue;
      }
    }
    if (!walk.step()) return 0;
    // A remembered page that cannot take the record, holds no duplicate and already links
    // back to the page before is passed over: the walk below would only write it unchanged.
    const uint32_t p = pk / S + 1;
    const DbPageSum *s = memo ? db_chainpage(memo, p) : nullptr;
    if (memo && !s) s = db_chainpeek(memo, p);
    if (s && came_from) db_chainlink(memo, came_from, p);
    came_from = s ? p : 0;
    // A page the search of this operation read is passed over in the same way.
    const DbSearched::Page *sp = !s && seen ? seen->find(pk) : nullptr;
    if (sp ? pass_over(sp, false) : s && pass_over(s, type_id && db_chainmayhold(s, hash, type_id))) {
      // The pages after a remembered one along its run that the walk would pass over as well
      // are passed over at once: each is read and, linked again to what it held, written.
      uint32_t to = 0, last = 0, n = 0;
      if (s) {
        query.from_last = from_last;
        n = db_chainpass(memo, pk / S + 1, query, &to, &last);
      }
      if (n && walk.advance(n)) {
        db_iocounts.read += n;
        for (uint32_t k = 0; k < n; ++k) db_beforewrite();
        db_iocounts.written += n;
        db_iocounts.oflow += n;
        from_last = (last - 1) * S + S - 1;
        pk = (to - 1) * S;
        came_from = last;
      }
      continue;
    }
    // A keyed store's record that takes a new slot after the last goes into the mapped file.
    // So does a new page's link from the chain's last page that has no room for a record that
    // needs no split.
    MappedPage mp;
    const bool same =
        linked ? created && created_same && db_iowrites() == created_writes : bucket_checked;
    const DbSearched::Page *searched = seen ? seen->find(pk) : nullptr;
    if (seen && (!created || same) && map_page(h, pk, searched || same, same, &mp) &&
        (!linked || pg_prev_page(mp.view) == from_last) &&
        (!created || pg_next_page(mp.view, mp.f->page_size) == 0)) {
      // The search found every slot in use, and the page has the slots it found; or
      // db_newbucket did, for the page it found for a new bucket.
      if ((searched && searched->all_used && searched->slot_count == pg_slot_count(mp.view)) ||
          (!linked && bucket_used == pg_slot_count(mp.view)))
        mp.all_used = true;
      uint32_t k = place_mapped(h, mp, pk, rec, n);
      if (k != DB_NOPAGE) return k;
      DB_EXTENT *f = mp.f;
      const uint32_t P = f->page_size, p = db_localpage(f, pk);
      const uint32_t sc = pg_slot_count(mp.view);
      if (!created && pg_free_offset(mp.view) != 0 && pg_next_page(mp.view, P) == 0 &&
          n + 2 <= static_cast<int>(P - PG_OVERHEAD) &&
          !(sc < S && pg_free_bytes(mp.view) >= n + 2)) {
        db_iocounts.read++;  // the read of the page that taking it counts
        if (linked) {        // its prev_page set again to what it holds: written unchanged
          db_beforewrite();
          db_chainwritten(f, p);
          db_iocounts.written++;
        }
        const uint64_t off = mp.off;
        uint32_t np = db_newpage(h, f, pk + S - 1, 1);
        if (!np) return 0;
        uint32_t nxt = (np - 1) * S;
        uint8_t link[4];
        db_wr32(link, nxt);
        db_iocounts.read++;  // the page taken again to be linked
        db_beforewrite();
        db_chainwritten(f, p);
        if (!db_iowrite(f, off + pg_next_off(P), link, 4)) {
          db_state = 2;
          return 0;
        }
        db_iocounts.written++;
        // The new page is taken next: its file's page buffer holds it as db_newpage left it.
        // Another file's buffer stands for the page just linked, as after taking it.
        DB_EXTENT *nf = db_extent(h, nxt);
        created_same = nf && nf->buffer_dbkey == nxt && pg_dbkey(nf->page) == nxt;
        if (nf != f) db_leaveunfilled(f, pk);
        created_writes = db_iowrites();
        created = true;
        linked = true;
        from_last = pk + S - 1;
        db_iocounts.oflow++;
        pk = nxt;
        continue;
      }
    }
    DB_EXTENT *f = seen ? db_readsince(h, pk, seen->read_mark) : nullptr;
    if (!f && !(f = take(h, pk))) return 0;
    uint32_t P = f->page_size;
    uint8_t *pg = f->page;
    if (memo && !db_chainpage(memo, pk / S + 1)) db_chainlearn(memo, pk / S + 1, pg, P, S);
    // changed: the page is written even where it takes no record; as_read: its bytes are still
    // those read (links set again to what they held).
    bool changed = false, as_read = true;
    if (pg_free_offset(pg) == 0) {
      pg_set_free_offset(pg, PG_RECORDS);
      pg_set_free_bytes(pg, static_cast<int>(P - PG_OVERHEAD));
      pg_set_free_prev(pg, 0);
      pg_set_prev_page(pg, 0);
      pg_set_slot_count(pg, 0);
      changed = true;
      as_read = false;
    }
    if (linked) {
      if (pg_prev_page(pg) != from_last || (created && pg_next_page(pg, P) != 0)) as_read = false;
      pg_set_prev_page(pg, from_last);
      if (created) pg_set_next_page(pg, P, 0);
      changed = true;
    }
    // Duplicate test and the first empty slot.
    int64_t first_empty = -1;
    uint32_t sc = pg_slot_count(pg);
    // A remembered page that holds no record of this key and type needs no duplicate test.
    const DbPageSum *ps = memo && type_id ? db_chainpage(memo, pk / S + 1) : nullptr;
    const bool no_duplicate = !type_id || (ps && !db_chainmayhold(ps, hash, type_id));
    if (no_duplicate) first_empty = first_zero_slot(pg, P, sc < S ? sc : S);
    for (uint32_t i = 0; !no_duplicate && i < sc && i < S; ++i) {
      uint16_t off = pg_slot(pg, P, i);
      if (off == 0) {
        if (first_empty < 0) first_empty = i;
        continue;
      }
      if (!type_id || off + REC_HEADER > P) continue;
      const uint8_t *r = pg + off;
      if (rec_length(r) < 0 || rec_type(r) == REC_ROOT_TYPE || rec_type(r) != type_id) continue;
      int eq = compare_record(h, f, off, sought, nullptr);
      if (eq < 0) return 0;
      if (eq) {
        db_keep(22);
        return 0;
      }
    }
    uint32_t i = first_empty >= 0 ? static_cast<uint32_t>(first_empty) : sc;
    int need = n + 2;
    int fb = pg_free_bytes(pg);
    if (sc < S && fb >= need) return store_here(h, f, pk, i, rec, n, as_read);
    if (sc < S && need > static_cast<int>(P - PG_OVERHEAD) &&
        fb >= static_cast<int>(P - PG_OVERHEAD) / 2) {
      // Split: a first piece that fills this page, the rest into a continuation piece.
      int avail = fb - 2, space = avail - 12;
      int dlen = rec_data_length(rec);
      int D = std::abs(dlen);
      int K = 0;
      if (!(keyless && dlen >= 0)) K = static_cast<int>(strnlen(key, n - REC_HEADER)) + 1;
      std::vector<uint8_t> first(rec, rec + n);
      int hlen, cont_dl, cont_type = rec_type(rec);
      uint16_t cont_entries = 0;
      if (space < K) {
        hlen = avail;
        rec_set_data_length(first.data(), 0);
        cont_dl = -D;
      } else if (space < K + D) {
        hlen = avail;
        rec_set_data_length(first.data(), space - K);
        cont_dl = D - (space - K);
        cont_type = -cont_type;
        cont_entries = entries;
      } else {
        // The bytes behind key and data are 8-byte entries whatever count the caller gave;
        // counting them keeps a split of a record without key or data (the root dictionary
        // record in a small page) from making a continuation as long as the record itself.
        int have = (n - 12 - K - D) / 8;
        if (entries < have) entries = static_cast<uint16_t>(have);
        int fit = (space - K - D) / 8;
        if (fit > entries) fit = entries;
        hlen = 12 + K + D + 8 * fit;
        cont_dl = 0;
        cont_entries = static_cast<uint16_t>(entries - fit);
      }
      int rest = n - hlen;
      if (rest < 0) {
        db_keep(9);
        return 0;
      }
      std::vector<uint8_t> cont(REC_HEADER + rest);
      rec_header(cont.data(), -(12 + rest), cont_type, cont_dl, 0);
      memcpy(cont.data() + REC_HEADER, rec + hlen, rest);
      rec_set_length(first.data(), keyless ? -hlen : hlen);
      if (changed && !db_writeback(h, pk, f)) return 0;
      // The new page names the current one by its last dbkey, as an appended page does: the
      // first dbkey of page 1 is 0, which would mark the new page as a chain's first page.
      uint32_t np = db_newpage(h, f, pk + S - 1, 1);
      if (!np) return 0;
      uint32_t nk = (np - 1) * S;
      if (!(f = take(h, pk))) return 0;
      uint32_t old_next = pg_next_page(f->page, P);
      // The new page is linked to the rest of the chain before the current page points at
      // it, so that an interruption between the writes cuts nothing off the chain.
      DB_EXTENT *fn = take(h, nk);
      if (!fn) return 0;
      pg_set_next_page(fn->page, P, old_next);
      if (!db_writeback(h, nk, fn)) return 0;
      if (!(f = take(h, pk))) return 0;
      pg_set_next_page(f->page, P, nk);
      if (!db_writeback(h, pk, f)) return 0;
      if (old_next) {
        DB_EXTENT *fo = take(h, old_next);
        if (!fo) return 0;
        pg_set_prev_page(fo->page, nk);
        if (!db_writeback(h, old_next, fo)) return 0;
      }
      uint32_t ck = db_putrec(h, nk, cont.data(), static_cast<uint16_t>(cont.size()), cont_entries,
                              0, 1, 0);
      if (!ck) {
        db_keep(15);
        return 0;
      }
      db_iocounts.chain++;
      db_iocounts.oflow++;
      rec_set_cont(first.data(), ck);
      if (!(f = take(h, pk))) return 0;
      return store_here(h, f, pk, i, first.data(), static_cast<uint16_t>(hlen));
    }
    // Next page of the chain, made when there is none.
    uint32_t nxt = pg_next_page(pg, P);
    if (nxt == 0) {
      if (changed && !db_writeback(h, pk, f)) return 0;
      // The new page names its predecessor from the start (the same value the next round
      // sets), so that no interruption leaves it looking like the first page of a chain.
      uint32_t np = db_newpage(h, f, pk + S - 1, 1);
      if (!np) return 0;
      nxt = (np - 1) * S;
      if (!(f = take(h, pk))) return 0;
      pg_set_next_page(f->page, P, nxt);
      if (!db_writeback(h, pk, f)) return 0;
      created = true;
    } else {
      if (changed && !db_writeback(h, pk, f)) return 0;
      if (trans_mode(h) && !h->in_trans) {
        // Outside a transaction a page passed over is released, unless it holds a change.
        DB_IMAGE *img = db_findimage(h, nullptr, pk);
        if (img && !(img->flags & DB_IMG_MODIFIED)) db_releasepage(h, pk);
      }
      created = false;
    }
    linked = true;
    from_last = pk + S - 1;
    db_iocounts.oflow++;
    pk = db_pagekey(nxt, S);
  }
}
