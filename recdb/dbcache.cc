// Record database page I/O, page cache and page-access paths (see dbcache.h).
#include "dbcache.h"

#include <unistd.h>

#include <cstring>

#include "dbchain.h"
#include "dbio.h"
#include "dblock.h"
#include "dbspace.h"
#include "runtime/kpmem.h"

static DB_HANDLE *cur_handle = nullptr;

void db_usehandle(DB_HANDLE *h) { cur_handle = h; }
DB_HANDLE *db_curhandle() { return cur_handle; }

static DB_CACHE *cur_cache() { return cur_handle ? cur_handle->cache : nullptr; }

int db_seek(DB_EXTENT *f, uint64_t offset) {
  return lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

// How often a page found unsound is read again before it counts as damaged.
constexpr int kSoundRereads = 3;

static uint64_t read_count = 0;

uint64_t db_readmark() { return read_count; }

int db_pread(DB_EXTENT *file, uint32_t p, uint8_t *buf) {
  uint32_t P = file->page_size;
  if (buf == file->page) {
    file->unread_lo = file->unread_hi = 0;
    file->read_seq = 0;
    file->unfilled = 0;
  }
  if (p >= 1 || file->base != 0) {
    // The page buffer of a handle in direct mode is filled without the page's free gap: the
    // writes of this handle write the buffer straight back (dbio.h).
    bool skip = buf == file->page && cur_handle && cur_handle->direct && !cur_cache();
    uint16_t lo, hi;
    // Checked once, where the page enters memory (a page that a loading handle found sound and
    // has not written since is the same page). A copy made while another process changes the
    // page can hold part of that change (its single store is whole for a kill, not for a
    // reader's copy): a page found unsound is read again before it counts as damaged.
    bool known = db_chainknown(file, p);
    // A buffer that holds the page still as the file does needs no copy and no check: it was
    // found sound when it entered memory, and this handle's changes keep it so.
    const uint32_t key = (p - 1) * file->slots + file->first_dbkey;
    bool held = skip && file->buffer_dbkey == key && pg_dbkey(buf) == key &&
                buf[PG_MAGIC] == DB_MAGIC &&
                db_iorefresh(file, db_pageoffset(p, P, file->base), buf, P, &lo, &hi);
    for (int attempt = 0; !held; ++attempt) {
      // A short read counts as failed: a torn last page is not a page.
      if (!db_ioreadpage(file, db_pageoffset(p, P, file->base), buf, P, skip, &lo, &hi)) {
        db_state = 3;
        return 0;
      }
      if (buf[PG_MAGIC] != DB_MAGIC) {
        db_state = 34;
        return 0;
      }
      if (known || pg_sound(buf, P, file->slots)) break;
      if (attempt == kSoundRereads) {
        db_state = DB_DAMAGED;
        return 0;
      }
    }
    if (lo != hi) {
      file->unread_key = (p - 1) * file->slots + file->first_dbkey;
      file->unread_lo = lo;
      file->unread_hi = hi;
    }
  } else if (!db_ioread(file, 0, buf, P)) {
    db_state = 3;
    return 0;
  }
  db_iocounts.read++;
  if (buf == file->page) {
    file->read_seq = ++read_count;
    memcpy(file->read_head, buf + 4, sizeof file->read_head);
  }
  return 1;
}

// The spans that the page buffer being written back was changed in (db_writebackspans).
static const DbIoSpan *pending_spans = nullptr;
static int pending_count = 0;

int db_pwrite(DB_EXTENT *file, uint32_t p, const uint8_t *buf, int cache_flag) {
  uint32_t P = file->page_size;
  bool header = p == 0 && file->base == 0;
  if (!header && buf[PG_MAGIC] != DB_MAGIC) {
    db_state = 34;
    return 0;
  }
  db_beforewrite();
  db_chainwritten(file, p);
  bool as_read = file->read_seq != 0;
  file->read_seq = 0;
  uint64_t off = db_pageoffset(p, P, file->base);
  int ok;
  if (header) {
    ok = db_iowrite(file, off, buf, P);
  } else if (buf == file->page && file->unread_lo != file->unread_hi &&
             file->unread_key == (p - 1) * file->slots + file->first_dbkey) {
    ok = -1;
    if (as_read && pending_count)
      ok = db_iowritespans(file, off, buf, P, file->unread_lo, file->unread_hi, file->read_head,
                           pending_spans, pending_count);
    if (ok < 0) ok = db_iowritepage(file, off, buf, P, file->unread_lo, file->unread_hi);
  } else {
    ok = db_iowritepage(file, off, buf, P);
  }
  if (!ok) {
    db_state = 2;
    return 0;
  }
  db_iocounts.written++;
  if (cache_flag && cur_cache()) return db_cachenew(file, p, buf);
  return 1;
}

// ---- cache list ----------------------------------------------------------------------------

DB_CACHE *db_cachemake(DB_HANDLE *h, uint32_t capacity) {
  auto *c = static_cast<DB_CACHE *>(db_calloc(1, sizeof(DB_CACHE)));
  if (!c) {
    db_state = 8;
    return nullptr;
  }
  c->capacity = capacity;
  c->pages = new std::unordered_map<uint32_t, DB_CACHEPAGE *>;
  h->cache = c;
  return c;
}

// Gives a cache page another page key, keeping the page map in step.
static void set_key(DB_CACHE *c, DB_CACHEPAGE *cp, uint32_t key) {
  if (cp->page_key == key) return;
  if (cp->page_key != DB_NOPAGE) {
    auto it = c->pages->find(cp->page_key);
    if (it != c->pages->end() && it->second == cp) c->pages->erase(it);
  }
  cp->page_key = key;
  if (key != DB_NOPAGE) (*c->pages)[key] = cp;
}

static void unlink_page(DB_CACHE *c, DB_CACHEPAGE *cp) {
  if (cp->next == cp) {
    c->head = nullptr;
  } else {
    cp->prev->next = cp->next;
    cp->next->prev = cp->prev;
    if (c->head == cp) c->head = cp->next;
  }
  cp->next = cp->prev = cp;
}

void db_cachetouch(DB_CACHE *c, DB_CACHEPAGE *cp) {
  if (!c->head) {
    cp->next = cp->prev = cp;
    c->head = cp;
    return;
  }
  if (c->head == cp) {  // the head moves to the most-recently-used end by turning the ring
    c->head = cp->next;
    return;
  }
  if (c->head->prev == cp) return;
  if (cp->next != cp) {  // detach from its place (a new page is linked to itself)
    cp->prev->next = cp->next;
    cp->next->prev = cp->prev;
  }
  DB_CACHEPAGE *h = c->head;
  cp->prev = h->prev;
  cp->next = h;
  h->prev->next = cp;
  h->prev = cp;
}

DB_CACHEPAGE *db_cachealloc(uint32_t page_size) {
  auto *cp = static_cast<DB_CACHEPAGE *>(
      db_calloc(1, static_cast<uint16_t>(sizeof(DB_CACHEPAGE) + page_size)));
  if (!cp) {
    db_state = 8;
    return nullptr;
  }
  cp->bytes = reinterpret_cast<uint8_t *>(cp + 1);
  cp->page_key = DB_NOPAGE;
  cp->next = cp->prev = cp;
  return cp;
}

DB_CACHEPAGE *db_cachefind(DB_CACHE *c, uint32_t key) {
  if (!c->head) return nullptr;
  if (c->head->page_key == key) return c->head;
  auto it = c->pages->find(key);
  if (it == c->pages->end()) return nullptr;
  db_cachetouch(c, it->second);
  return it->second;
}

// A cache page for a page not in the cache: a new one while the count allows, else the
// least recently used one, written first when dirty. Null when that write fails.
static DB_CACHEPAGE *cache_slot(DB_CACHE *c, uint32_t page_size) {
  if (c->count >= c->capacity && c->head) {
    DB_CACHEPAGE *v = c->head;
    if (v->dirty) {
      DB_EXTENT *f = db_extent(cur_handle, v->page_key);
      if (!f) {
        db_state = 10;
        return nullptr;
      }
      if (!db_pwrite(f, db_localpage(f, v->page_key), v->bytes, 0)) return nullptr;
      v->dirty = 0;
    }
    db_cachetouch(c, v);
    return v;
  }
  DB_CACHEPAGE *cp = db_cachealloc(page_size);
  if (!cp) return nullptr;
  c->count++;
  db_cachetouch(c, cp);
  return cp;
}

static uint32_t page_key_of(const DB_EXTENT *file, uint32_t p) {
  return (p - 1) * file->slots + file->first_dbkey;
}

int db_cacheget(DB_EXTENT *file, uint32_t p, uint8_t *buf) {
  DB_CACHE *c = cur_cache();
  if (buf == file->page) file->unread_lo = file->unread_hi = 0;
  uint32_t key = page_key_of(file, p);
  if (!c) {
    if (!db_pread(file, p, buf)) return 0;
    pg_set_dbkey(buf, key);
    return 1;
  }
  DB_CACHEPAGE *cp = db_cachefind(c, key);
  if (!cp) {
    cp = cache_slot(c, file->page_size);
    if (!cp) return 0;
    set_key(c, cp, DB_NOPAGE);
    cp->dirty = 0;
    if (!db_pread(file, p, cp->bytes)) return 0;
    pg_set_dbkey(cp->bytes, key);
    set_key(c, cp, key);
  }
  if (cp->bytes != buf) memcpy(buf, cp->bytes, file->page_size);
  return 1;
}

int db_cacheput(DB_EXTENT *file, uint32_t p, const uint8_t *buf) {
  DB_CACHE *c = cur_cache();
  if (!c) return db_pwrite(file, p, buf, 0);
  if (buf[PG_MAGIC] != DB_MAGIC) {  // refused now rather than at eviction
    db_state = 34;
    return 0;
  }
  uint32_t key = page_key_of(file, p);
  DB_CACHEPAGE *cp = db_cachefind(c, key);
  if (!cp) cp = cache_slot(c, file->page_size);
  if (!cp) return 0;
  set_key(c, cp, key);
  memcpy(cp->bytes, buf, file->page_size);
  cp->dirty = 1;
  return 1;
}

int db_cachenew(DB_EXTENT *file, uint32_t p, const uint8_t *buf) {
  DB_CACHE *c = cur_cache();
  if (!c) return 1;
  DB_CACHEPAGE *cp = db_cachefind(c, page_key_of(file, p));
  if (!cp) cp = cache_slot(c, file->page_size);
  if (!cp) return 0;
  set_key(c, cp, page_key_of(file, p));
  memcpy(cp->bytes, buf, file->page_size);
  cp->dirty = 0;
  return 1;
}

int db_flush(DB_HANDLE *h) {
  DB_CACHE *c = h ? h->cache : nullptr;
  if (!c || !c->head) return 0;
  db_usehandle(h);
  int result = 1;
  DB_CACHEPAGE *cp = c->head;
  do {
    if (cp->dirty && cp->page_key != DB_NOPAGE) {
      DB_EXTENT *f = db_extent(h, cp->page_key);
      if (!f) {
        db_state = 10;
        result = 0;
        break;
      }
      uint16_t keep = db_state;
      if (db_pwrite(f, db_localpage(f, cp->page_key), cp->bytes, 0)) {
        cp->dirty = 0;
      } else if (keep) {
        db_state = keep;
      }
    }
    cp = cp->next;
  } while (cp != c->head);
  while (c->head) {
    DB_CACHEPAGE *x = c->head;
    unlink_page(c, x);
    kp_freemem(x);
  }
  c->pages->clear();
  c->count = 0;
  return result;
}

void db_cachefree(DB_HANDLE *h) {
  if (!h->cache) return;
  DB_CACHE *c = h->cache;
  while (c->head) {
    DB_CACHEPAGE *x = c->head;
    unlink_page(c, x);
    kp_freemem(x);
  }
  delete c->pages;
  kp_freemem(c);
  h->cache = nullptr;
}

// ---- page-access paths ---------------------------------------------------------------------

DB_EXTENT *db_getpage(DB_HANDLE *h, uint32_t dbkey, uint8_t *copy) {
  db_usehandle(h);
  DB_EXTENT *f = db_extent(h, dbkey);
  if (!f) {
    db_keep(10);
    return nullptr;
  }
  uint32_t key = db_pagekey(dbkey, f->slots);
  bool from_image = h->in_trans && h->images && db_findimage(h, f, key);
  if (!from_image) {
    if (!db_cacheget(f, db_localpage(f, dbkey), f->page)) return nullptr;
  } else {
    f->read_seq = 0;
  }
  f->unfilled = 0;
  f->buffer_dbkey = key;
  pg_set_dbkey(f->page, key);
  if (copy && copy != f->page) memcpy(copy, f->page, f->page_size);
  return f;
}

DB_EXTENT *db_readsince(DB_HANDLE *h, uint32_t dbkey, uint64_t mark) {
  if (!h->direct || h->cache || h->in_trans) return nullptr;
  DB_EXTENT *f = db_extent(h, dbkey);
  if (!f) return nullptr;
  uint32_t key = db_pagekey(dbkey, f->slots);
  if (f->read_seq <= mark || f->buffer_dbkey != key || pg_dbkey(f->page) != key) return nullptr;
  db_usehandle(h);
  db_iocounts.read++;
  return f;
}

const uint8_t *db_peekpage(DB_HANDLE *h, uint32_t dbkey, DB_EXTENT **file, bool unless_last) {
  if (!h->direct || h->cache || h->in_trans) return nullptr;
  DB_EXTENT *f = db_extent(h, dbkey);
  if (!f || !f->map) return nullptr;
  uint32_t p = db_localpage(f, dbkey), P = f->page_size;
  if (p < 1 && f->base == 0) return nullptr;  // the header page
  const uint8_t *m = db_iopeek(f, db_pageoffset(p, P, f->base), P);
  if (!m || m[PG_MAGIC] != DB_MAGIC || (unless_last && pg_next_page(m, P) == 0) ||
      !(db_chainknown(f, p) || pg_sound(m, P, f->slots)))
    return nullptr;
  db_usehandle(h);
  *file = f;
  return m;
}

void db_leaveunfilled(DB_EXTENT *f, uint32_t key) {
  if (pg_dbkey(f->page) == key) pg_set_dbkey(f->page, DB_NOPAGE);
  f->buffer_dbkey = key;
  f->unfilled = 1;
  f->read_seq = 0;
}

bool db_fillbuffer(DB_EXTENT *f, uint32_t key) {
  if (f->buffer_dbkey != key) return false;
  if (pg_dbkey(f->page) == key || !f->unfilled) return pg_dbkey(f->page) == key;
  f->unfilled = 0;
  f->buffer_dbkey = DB_NOPAGE;
  uint32_t P = f->page_size, p = db_localpage(f, key);
  const uint64_t off = db_pageoffset(p, P, f->base);
  uint16_t lo, hi;
  if (!f->map || (p < 1 && f->base == 0) || !db_iopeek(f, off, P) ||
      !db_ioreadpage(f, off, f->page, P, 1, &lo, &hi) || f->page[PG_MAGIC] != DB_MAGIC ||
      !(db_chainknown(f, p) || pg_sound(f->page, P, f->slots)))
    return false;
  f->read_seq = 0;
  f->unread_key = key;
  f->unread_lo = lo;
  f->unread_hi = hi;
  pg_set_dbkey(f->page, key);
  f->buffer_dbkey = key;
  return true;
}

DB_EXTENT *db_lockpage(DB_HANDLE *h, uint32_t dbkey) {
  if (h->direct) return db_getpage(h, dbkey, nullptr);
  db_usehandle(h);
  if (h->lock_failures) {
    db_state = 23;
    return nullptr;
  }
  DB_EXTENT *f = db_extent(h, dbkey);
  if (!f) {
    db_keep(10);
    return nullptr;
  }
  uint32_t key = db_pagekey(dbkey, f->slots);
  f->buffer_dbkey = key;
  f->unfilled = 0;
  if (db_findimage(h, f, key)) {
    pg_set_dbkey(f->page, key);
    return f;
  }
  int r = db_lockrgn(h, key, 1);
  if (r == 24) {
    h->lock_failures++;
    return nullptr;
  }
  if (r != 1) return nullptr;
  if (!db_cacheget(f, db_localpage(f, dbkey), f->page)) {
    db_lockrgn(h, key, 0);
    return nullptr;
  }
  pg_set_dbkey(f->page, key);
  db_iocounts.read++;
  if (!db_saveimage(h, f, key)) {
    db_lockrgn(h, key, 0);
    return nullptr;
  }
  return f;
}

int db_writeback(DB_HANDLE *h, uint32_t dbkey, DB_EXTENT *file) {
  db_usehandle(h);
  if (h->direct) return db_cacheput(file, db_localpage(file, dbkey), file->page);
  DB_IMAGE *img = db_findimage(h, nullptr, db_pagekey(dbkey, file->slots));
  if (!img) {
    db_keep(28);
    return 0;
  }
  img->flags |= DB_IMG_MODIFIED;
  // The change stays in the image until the commit writes it through the cache; putting it
  // into the cache now would let an eviction write a page that a rollback must undo.
  db_imgin(img->copy, file->page, file->page_size);
  return 1;
}

int db_writebackspans(DB_HANDLE *h, uint32_t dbkey, DB_EXTENT *file, const DbIoSpan *spans,
                      int count) {
  pending_spans = spans;
  pending_count = count;
  int ok = db_writeback(h, dbkey, file);
  pending_spans = nullptr;
  pending_count = 0;
  return ok;
}

int db_readrec(DB_HANDLE *h, uint32_t dbkey, uint8_t *buf, uint16_t length) {
  if (h->direct) return db_getslot(h, dbkey, buf, length);
  DB_EXTENT *f = db_lockpage(h, dbkey);
  if (!f) return 0;
  uint32_t P = f->page_size;
  uint32_t s = dbkey % f->slots;
  if (pg_slot_count(f->page) == 0 || s >= pg_slot_count(f->page)) return 0;
  uint16_t off = pg_slot(f->page, P, s);
  if (off == 0) return 0;
  if (off + length > P) length = static_cast<uint16_t>(P - off);
  memcpy(buf, f->page + off, length);
  return 1;
}
