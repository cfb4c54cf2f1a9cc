// Record database transactions and page holds (see dbtrans.h).
#include "dbtrans.h"

#include <set>

#include "dbcache.h"
#include "dblock.h"
#include "dbrecord.h"
#include "dbspace.h"

// Opens, commits and rolls back a handle's transaction and locks or releases the page images
// behind it. The handle carries the state: in_trans is a flag, not a depth counter, hold is set by
// db_storecommit and cleared by the release calls, and db_state takes the reason for a refusal. An
// updating operation calls db_owntrans first and hands the answer to db_endtrans last, so a
// transaction the caller began stays open while the operation's own one ends with it.
static bool bad_handle(DB_HANDLE *h) {
  if (!h) {
    db_keep(11);
    return true;
  }
  if (h->magic != DB_MAGIC) {
    db_keep(34);
    return true;
  }
  return false;
}

int db_owntrans(DB_HANDLE *h) {
  if (h->direct || h->in_trans) return 0;
  h->in_trans = 1;
  return 1;
}

int db_endtrans(DB_HANDLE *h, int own, int ok) {
  if (own) h->in_trans = 0;
  // With own 0, in_trans 1 and ok 1 the answer is 1 and nothing is committed here: the caller's
  // db_commit or db_rollback decides.
  if (!own && h->in_trans) return ok;
  if (ok) return db_commitimages(h);
  db_rollbackimages(h);
  return 0;
}

int db_begin(DB_HANDLE *h) {
  if (bad_handle(h)) return 0;
  db_state = 0;
  if (h->in_trans) db_state = 26;
  h->in_trans = 1;
  return 1;
}

int db_commit(DB_HANDLE *h) {
  if (bad_handle(h)) return 0;
  db_state = 0;
  if (!h->in_trans) {
    db_state = 27;
    return 0;
  }
  return db_commitimages(h);
}

int db_rollback(DB_HANDLE *h) {
  if (bad_handle(h)) return 0;
  return db_rollbackimages(h);
}

int db_islocked(DB_HANDLE *h, uint32_t dbkey) {
  if (!h || !dbkey) {
    db_keep(11);
    return 0;
  }
  if (bad_handle(h)) return 0;
  db_state = 0;
  DB_EXTENT *f = db_extent(h, dbkey);
  // A key beyond the files gets the answer 1, not an error, so whatever db_extent left in db_state
  // is cleared.
  db_state = 0;
  if (!f) return 1;
  return db_findimage(h, nullptr, db_pagekey(dbkey, f->slots)) ? 2 : 1;
}

int db_clearlock(DB_HANDLE *h) {
  if (bad_handle(h)) return 0;
  db_state = 0;
  h->lock_failures = 0;
  return 1;
}

uint32_t db_findlock(DB_HANDLE *h, DB_TYPE *type, const char *key, void *buf, int16_t length) {
  uint32_t k = db_find(h, type, key, buf, length);
  if (!k) return 0;
  if (!db_lockpage(h, k)) {
    db_keep(10);
    return 0;
  }
  return k;
}

DB_TYPE *db_readlock(DB_HANDLE *h, uint32_t dbkey, char *key, void *data, int16_t length) {
  DB_TYPE *t = db_read(h, dbkey, key, data, length);
  if (!t) return nullptr;
  if (!db_lockpage(h, dbkey)) {
    db_keep(10);
    return nullptr;
  }
  return t;
}

// Releases the page of dbkey after the pages that hang on it: the next page of its chain and
// a continuation piece in a later page. Pages without an image end the walk.
static void release_from(DB_HANDLE *h, uint32_t dbkey, std::set<uint32_t> &seen) {
  DB_EXTENT *f = db_extent(h, dbkey);
  if (!f) return;
  uint32_t S = f->slots, key = db_pagekey(dbkey, S);
  // Adding the page to seen before recursing stops links that lead back to a page already on the
  // walk.
  if (!seen.insert(key).second || !db_findimage(h, nullptr, key)) return;
  uint32_t cont = 0;
  // Both links are read while the page still has its image, before db_releasepage.
  uint32_t next = db_nextlinks(h, dbkey, &cont);
  db_state = 0;
  if (cont) release_from(h, cont, seen);
  if (next) release_from(h, db_pagekey(next, S), seen);
  db_releasepage(h, key);
  db_state = 0;
}

int db_release(DB_HANDLE *h, uint32_t dbkey) {
  if (!h || !dbkey) {
    db_keep(11);
    return 0;
  }
  if (bad_handle(h)) return 0;
  db_state = 0;
  if (!h->direct) {
    std::set<uint32_t> seen;
    release_from(h, dbkey, seen);
  }
  h->hold = 0;
  return 1;
}

int db_releaseall(DB_HANDLE *h) {
  if (bad_handle(h)) return 0;
  db_state = 0;
  db_dropimages(h, 1);
  db_state = 0;
  h->hold = 0;
  return 1;
}

uint32_t db_storecommit(DB_HANDLE *h, DB_TYPE *type, const char *key, const void *data,
                        int16_t length) {
  if (!h || !type || !key || !*key) {
    db_keep(11);
    return 0;
  }
  if (h->magic != DB_MAGIC || type->magic != DB_MAGIC) {
    db_keep(34);
    return 0;
  }
  db_state = 0;
  h->hold = 1;
  // With in_trans up, db_owntrans answers 0, so an operation that ends through db_endtrans leaves
  // the commit to the code below.
  h->in_trans = 1;
  uint32_t k = db_storerec(h, type, key, data, length);
  h->in_trans = 0;
  if (k) {
    if (!db_commitimages(h)) return 0;
    return k;
  }
  db_rollbackimages(h);
  return 0;
}
