// Record database B-tree index: removing keys and records, duplicate chains, separator
// replacement, the count check and the repair of a tree whose leaf became empty (see
// dbbtree.h).
//
// A deletion never joins, borrows or frees nodes: an emptied leaf keeps its trailer, stays in
// the leaf chain with the count 0 in its parent, and the walks pass over it. The repair
// operations take such a leaf out of the tree on request.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbbtnode.h"
#include "dbbtree.h"
#include "dbcache.h"
#include "dbformat.h"
#include "runtime/kpmem.h"
#include "runtime/kptrace.h"

namespace {

// Searches key in the type's tree; true when it is present (cursor on its entry).
bool find_key(DB_HANDLE *h, DB_TYPE *type, const char *key) {
  db_btpathfree();
  uint32_t root = db_getroot(h, type->dict_dbkey);
  if (db_state || root == 0) {
    db_state = 10;
    return false;
  }
  db_btsearch(h, root, key, "EQ", 0);
  if (db_state != 37 || !db_btcursor.node) {
    db_state = 10;
    db_btpathfree();
    return false;
  }
  db_state = 0;
  return true;
}

// Removes entry p of node n; for a leaf the counts along the path go down by one.
int remove_entry(DB_HANDLE *h, BtNode *n, size_t p) {
  if (p >= n->e.size()) {
    db_keep(10);
    return 0;
  }
  if (n->leaf) {
    n->e.erase(n->e.begin() + static_cast<long>(p));
    n->trailer = true;
  } else if (p + 1 == n->e.size()) {
    // The last entry goes with the rightmost child; its own child becomes the trailer's.
    n->link = n->e[p].a;
    n->tcount = n->e[p].count;
    n->e.pop_back();
  } else {
    n->e.erase(n->e.begin() + static_cast<long>(p));
  }
  bt_touch(n->dbkey);
  if (n->leaf && bt_pathtop()) return db_btpathcount(h, bt_pathtop(), 0);
  return 1;
}

// True when dbkey still names the first piece of a record with this key.
bool record_lives(DB_HANDLE *h, const char *key, uint32_t dbkey) {
  DB_EXTENT *f = db_getpage(h, dbkey, nullptr);
  if (!f) return false;
  const uint32_t P = f->page_size, s = dbkey % f->slots;
  if (s >= pg_slot_count(f->page)) return false;
  uint16_t off = pg_slot(f->page, P, s);
  if (off < PG_RECORDS || off + REC_HEADER >= P) return false;
  const uint8_t *r = f->page + off;
  if (rec_length(r) <= static_cast<int>(REC_HEADER) || rec_type(r) <= REC_ROOT_TYPE) return false;
  size_t n = strlen(key);
  return off + REC_HEADER + n < P && memcmp(r + REC_HEADER, key, n + 1) == 0;
}

}  // namespace

int db_btremove(DB_HANDLE *h, uint8_t *node, uint16_t position) {
  if (!h || !node) {
    db_keep(11);
    return 0;
  }
  BtScope scope;
  uint32_t k = node == db_btcursor.node ? db_btcursor.dbkey : pg_dbkey(node);
  BtNode *n = bt_adopt(h, node, k);
  int ok = n && remove_entry(h, n, position);
  if (ok) bt_encode(*n, bt_geom(h), node);
  db_btpathfree();
  return scope.finish(h, ok);
}

int db_btdelete(DB_HANDLE *h, DB_TYPE *type, const char *key) {
  if (!bt_goodargs(h, type, key)) return 0;
  db_state = 0;
  bt_settype(type);
  BtScope scope;
  int ok = find_key(h, type, key);
  if (ok) {
    // Called after a record was deleted: a chain loses only the dbkeys whose records are gone
    // and stays for the others. A chain whose records all live goes whole.
    uint16_t at = db_btcursor.position;
    BtNode *n = bt_adopt(h, db_btcursor.node, db_btcursor.dbkey);
    ok = n != nullptr;
    if (ok && n->e[at].chain()) {
      std::vector<uint32_t> live;
      uint16_t keep = db_state;
      for (uint32_t r : n->e[at].recs)
        if (record_lives(h, key, r)) live.push_back(r);
      db_state = keep;
      if (!live.empty() && live.size() < n->e[at].recs.size()) {
        BtEntry &x = n->e[at];
        x.recs = live;
        if (x.recs.size() == 1) {
          x.a = x.recs[0];
          x.recs.clear();
        }
        bt_touch(n->dbkey);
        n = nullptr;
      }
    }
    if (ok && n) ok = remove_entry(h, n, at);
  }
  db_btpathfree();
  ok = scope.finish(h, ok);
  if (ok && type->index_count) type->index_count--;
  bt_settype(nullptr);
  return ok;
}

int db_btdeleterec(DB_HANDLE *h, DB_TYPE *type, const char *key, uint32_t dbkey) {
  if (!bt_goodargs(h, type, key)) return 0;
  db_state = 0;
  bt_settype(type);
  BtScope scope;
  int ok = find_key(h, type, key);
  if (ok) {
    BtNode *n = bt_adopt(h, db_btcursor.node, db_btcursor.dbkey);
    ok = n != nullptr;
    if (ok) {
      BtEntry &x = n->e[db_btcursor.position];
      if (x.chain()) {
        size_t j = 0;
        while (j < x.recs.size() && x.recs[j] != dbkey) ++j;
        if (j == x.recs.size()) {
          db_state = 10;
          ok = 0;
        } else {
          x.recs.erase(x.recs.begin() + static_cast<long>(j));
          if (x.recs.size() == 1) {  // a chain of one is a single entry again
            x.a = x.recs[0];
            x.recs.clear();
          }
          bt_touch(n->dbkey);
        }
      } else if (x.a != dbkey) {
        db_state = 10;
        ok = 0;
      } else {
        ok = remove_entry(h, n, db_btcursor.position);
      }
    }
  }
  db_btpathfree();
  ok = scope.finish(h, ok);
  if (ok && type->index_count) type->index_count--;
  bt_settype(nullptr);
  return ok;
}

void db_btsetkey(uint8_t *node, uint32_t page_size, uint8_t *old_key, const char *new_key,
                 uint16_t position) {
  const uint32_t P = page_size;
  int c = static_cast<int>(strlen(reinterpret_cast<char *>(old_key)));
  int d = static_cast<int>(strlen(new_key));
  int delta = d - c;
  if (delta) {
    uint8_t *tail = old_key + c + 1;
    uint8_t *end = node + pg_free_offset(node);
    memmove(tail + delta, tail, static_cast<size_t>(end - tail));
    uint32_t n = pg_slot_count(node);
    for (uint32_t i = position + 1u; i < n; ++i) {
      int16_t s = static_cast<int16_t>(pg_slot(node, P, i));
      int16_t moved = static_cast<int16_t>(s < 0 ? s - delta : s + delta);
      pg_set_slot(node, P, i, static_cast<uint16_t>(moved));
    }
    pg_set_free_offset(node, static_cast<uint16_t>(pg_free_offset(node) + delta));
    pg_set_free_bytes(node, pg_free_bytes(node) - delta);
  }
  memcpy(old_key, new_key, static_cast<size_t>(d) + 1);
}

// Adds dbkey to entry p of n (a single entry becomes a chain of two); false with 15 when the
// chain would outgrow the largest entry a node takes.
static bool extend_chain(DB_HANDLE *h, BtNode *n, size_t p, uint32_t dbkey) {
  BtEntry &x = n->e[p];
  if (x.chain()) {
    x.recs.push_back(dbkey);
  } else {
    x.recs = {x.a, dbkey};
  }
  if (x.length() + 2 > bt_maxcost(bt_geom(h))) {
    db_keep(15);
    return false;
  }
  bt_touch(n->dbkey);
  return true;
}

int db_btdupput(DB_HANDLE *h, uint8_t *leaf, uint32_t leaf_dbkey, uint32_t dbkey,
                uint16_t position) {
  if (!h || !leaf) {
    db_keep(11);
    return 0;
  }
  BtScope scope;
  BtNode *n = bt_adopt(h, leaf, leaf_dbkey);
  if (!n || position >= n->e.size()) {
    db_keep(10);
    return scope.finish(h, 0);
  }
  if (!extend_chain(h, n, position, dbkey)) return scope.finish(h, 0);
  if (!bt_fits(*n, bt_geom(h))) {
    db_keep(8);
    return scope.finish(h, 0);
  }
  bt_encode(*n, bt_geom(h), leaf);
  return scope.finish(h, 1);
}

int db_btdupsplit(DB_HANDLE *h, uint8_t *leaf, uint32_t dict, uint32_t leaf_dbkey,
                  uint32_t dbkey, uint16_t position) {
  if (!h || !leaf) {
    db_keep(11);
    return 0;
  }
  BtScope scope;
  BtNode *n = bt_get(h, leaf_dbkey);
  if (!n || position >= n->e.size()) {
    db_keep(10);
    return scope.finish(h, 0);
  }
  size_t entries = n->e.size();
  if (!extend_chain(h, n, position, dbkey)) return scope.finish(h, 0);
  int ok = bt_fits(*n, bt_geom(h)) ? 1 : bt_splitnode(h, dict, n, entries / 2);
  return scope.finish(h, ok);
}

int db_btadddup(DB_HANDLE *h, uint32_t dict, uint32_t dbkey) {
  if (!h || !db_btcursor.node) {
    db_keep(11);
    return 0;
  }
  if (pg_free_bytes(db_btcursor.node) >= 6)
    return db_btdupput(h, db_btcursor.node, db_btcursor.dbkey, dbkey, db_btcursor.position);
  return db_btdupsplit(h, db_btcursor.node, dict, db_btcursor.dbkey, dbkey,
                       db_btcursor.position);
}

int db_btfind(DB_HANDLE *h, uint32_t root, const char *key, const char *op, int16_t unused) {
  db_btsearch(h, root, key, op, unused);
  if (db_state != 37) db_state = 10;
  return 0;
}

int db_idxcheck(DB_HANDLE *h, DB_TYPE *type) {
  if (!h || !type || type->dict_dbkey == 0) return 0;
  uint32_t root = db_getroot(h, type->dict_dbkey);
  if (root == 0) return 0;
  BtGeom g = bt_geom(h);
  std::vector<uint8_t> rp(g.P), cp(g.P);
  if (!bt_readpage(h, root, rp.data(), 0)) {
    if (db_state == 10) db_state = 9;
    return 0;
  }
  BtNode r;
  if (!bt_decode(rp.data(), g, &r)) {
    db_keep(9);
    return 0;
  }
  if (r.leaf) return 1;
  for (size_t i = 0; i <= r.e.size(); ++i) {
    uint32_t child = i < r.e.size() ? r.e[i].a : r.link;
    uint32_t held = i < r.e.size() ? r.e[i].count : r.tcount;
    if (!bt_readpage(h, child, cp.data(), 0)) {
      if (db_state == 10) db_state = 9;
      return 0;
    }
    if (static_cast<int32_t>(held) != db_count(h, cp.data())) {
      serv_trace("Counter is not correct for entity %s\n", type->name);
      return 0;
    }
  }
  return 1;
}

// ---- repair ------------------------------------------------------------------------------------

namespace {

// The child right of entry p of an inner node and its count.
uint32_t &right_child(BtNode *n, size_t p) { return p + 1 < n->e.size() ? n->e[p + 1].a : n->link; }
uint32_t &right_count(BtNode *n, size_t p) {
  return p + 1 < n->e.size() ? n->e[p + 1].count : n->tcount;
}

// The leaf that precedes leaf target in the leaf chain, 0 when target is the first.
uint32_t chain_before(DB_HANDLE *h, uint32_t root, uint32_t target) {
  uint32_t k = root;
  for (int depth = 0; depth < 64; ++depth) {
    BtNode *n = bt_get(h, k);
    if (!n) return 0;
    if (n->leaf) break;
    k = n->e.empty() ? n->link : n->e[0].a;
  }
  uint32_t prev = 0;
  for (uint32_t steps = 0; k && k != target && steps < 1000000; ++steps) {
    BtNode *n = bt_get(h, k);
    if (!n) return 0;
    prev = k;
    k = n->link;
  }
  return k == target ? prev : 0;
}

// Node q has lost its last entry and holds only its rightmost child. Merges it into a
// sibling under its parent (the path entry), or borrows an entry from the sibling; without a
// parent the child becomes the root.
int empty_inner(DB_HANDLE *h, uint32_t dict, uint32_t q, BtreePathEntry *parent) {
  if (!parent) {
    BtNode *n = bt_get(h, q);
    if (!n) return 0;
    bt_work().root_dict = dict;
    bt_work().new_root = n->link;
    bt_work().freed.push_back(q);
    return 1;
  }
  return db_btmerge(h, dict, q, parent);
}

}  // namespace

int db_btmerge(DB_HANDLE *h, uint32_t dict, uint32_t node, BtreePathEntry *parent) {
  if (!h || !parent) {
    db_keep(11);
    return 0;
  }
  BtScope scope;
  BtGeom g = bt_geom(h);
  BtNode *gp = bt_get(h, parent->node);
  BtNode *q = gp ? bt_get(h, node) : nullptr;
  if (!q) return scope.finish(h, 0);
  size_t at = parent->position;
  if (gp->leaf || q->leaf || !q->e.empty() || at >= gp->e.size()) {
    db_keep(9);
    return scope.finish(h, 0);
  }
  bool left = parent->direction == 1;  // q lies right of entry at: its sibling is left of it
  uint32_t sk = left ? gp->e[at].a : right_child(gp, at);
  if ((left ? right_child(gp, at) : gp->e[at].a) != node) {
    db_keep(9);
    return scope.finish(h, 0);
  }
  BtNode *s = bt_get(h, sk);
  if (!s) return scope.finish(h, 0);
  if (s->leaf) {
    db_keep(9);
    return scope.finish(h, 0);
  }
  const std::string sep = gp->e[at].key;
  BtNode merged = *s;
  BtEntry x;
  x.key = sep;
  if (left) {  // s, then the separator, then q's child
    x.a = s->link;
    x.count = s->tcount;
    merged.e.push_back(x);
    merged.link = q->link;
    merged.tcount = q->tcount;
  } else {  // q's child, the separator, then s
    x.a = q->link;
    x.count = q->tcount;
    merged.e.insert(merged.e.begin(), x);
  }
  if (bt_fits(merged, g)) {
    *s = std::move(merged);
    bt_touch(sk);
    right_child(gp, at) = sk;
    right_count(gp, at) = s->key_count();
    gp->e.erase(gp->e.begin() + static_cast<long>(at));
    bt_touch(gp->dbkey);
    bt_work().freed.push_back(node);
    int ok = 1;
    if (gp->e.empty()) ok = empty_inner(h, dict, gp->dbkey, parent->older);
    return scope.finish(h, ok);
  }
  if (s->e.size() >= 2) return scope.finish(h, db_btborrow(h, dict, node, sk, parent, left));
  db_keep(8);
  return scope.finish(h, 0);
}

int db_btborrow(DB_HANDLE *h, uint32_t dict, uint32_t node, uint32_t sibling,
                BtreePathEntry *parent, int left) {
  (void)dict;
  if (!h || !parent) {
    db_keep(11);
    return 0;
  }
  BtScope scope;
  BtGeom g = bt_geom(h);
  BtNode *gp = bt_get(h, parent->node);
  BtNode *q = gp ? bt_get(h, node) : nullptr;
  BtNode *s = q ? bt_get(h, sibling) : nullptr;
  if (!s) return scope.finish(h, 0);
  size_t at = parent->position;
  if (gp->leaf || q->leaf || s->leaf || at >= gp->e.size() || s->e.size() < 2) {
    db_keep(9);
    return scope.finish(h, 0);
  }
  BtNode q2 = *q, s2 = *s, g2 = *gp;
  BtEntry x;
  x.key = g2.e[at].key;
  if (left) {  // s's last child passes into q, its separator up into the parent
    BtEntry last = s2.e.back();
    s2.e.pop_back();
    x.a = s2.link;
    x.count = s2.tcount;
    s2.link = last.a;
    s2.tcount = last.count;
    q2.e.insert(q2.e.begin(), x);
    g2.e[at].key = last.key;
    g2.e[at].count = s2.key_count();
    right_count(&g2, at) = q2.key_count();
  } else {  // s's first child passes into q, its separator up into the parent
    BtEntry first = s2.e.front();
    s2.e.erase(s2.e.begin());
    x.a = q2.link;
    x.count = q2.tcount;
    q2.e.push_back(x);
    q2.link = first.a;
    q2.tcount = first.count;
    g2.e[at].key = first.key;
    g2.e[at].count = q2.key_count();
    right_count(&g2, at) = s2.key_count();
  }
  if (!bt_fits(q2, g) || !bt_fits(s2, g) || !bt_fits(g2, g)) {
    db_keep(8);
    return scope.finish(h, 0);
  }
  *q = std::move(q2);
  *s = std::move(s2);
  *gp = std::move(g2);
  bt_touch(node);
  bt_touch(sibling);
  bt_touch(parent->node);
  return scope.finish(h, 1);
}

int db_btunderflow(DB_HANDLE *h, BtreePathEntry *entry, uint32_t dict, uint32_t next_leaf) {
  (void)next_leaf;
  if (!h || !entry) {
    db_keep(11);
    return 0;
  }
  BtScope scope;
  BtNode *q = bt_get(h, entry->node);
  if (!q) return scope.finish(h, 0);
  size_t at = entry->position;
  if (q->leaf || at >= q->e.size()) {
    db_keep(9);
    return scope.finish(h, 0);
  }
  uint32_t child = entry->direction == 1 ? right_child(q, at) : q->e[at].a;
  BtNode *c = bt_get(h, child);
  if (!c) return scope.finish(h, 0);
  if (!c->leaf || !c->e.empty()) {
    db_keep(11);
    return scope.finish(h, 0);
  }
  uint32_t next = c->link;
  uint32_t root = db_getroot(h, dict);
  if (!root) {
    db_keep(10);
    return scope.finish(h, 0);
  }
  // The emptied leaf leaves the chain: the leaf before it takes its link.
  uint32_t before = chain_before(h, root, child);
  if (db_state) return scope.finish(h, 0);
  if (before) {
    BtNode *b = bt_get(h, before);
    if (!b) return scope.finish(h, 0);
    b->link = next;
    bt_touch(before);
  }
  q = bt_get(h, entry->node);
  // The empty child goes with one separator.
  if (entry->direction == 1) {
    if (at + 1 < q->e.size()) {
      q->e[at].key = q->e[at + 1].key;
      q->e.erase(q->e.begin() + static_cast<long>(at) + 1);
    } else {
      q->link = q->e[at].a;
      q->tcount = q->e[at].count;
      q->e.pop_back();
    }
  } else if (at > 0) {
    q->e[at - 1].key = q->e[at].key;
    q->e.erase(q->e.begin() + static_cast<long>(at));
  } else {
    q->e.erase(q->e.begin());
  }
  bt_touch(q->dbkey);
  bt_work().freed.push_back(child);
  int ok = 1;
  if (q->e.empty()) ok = empty_inner(h, dict, q->dbkey, entry->older);
  return scope.finish(h, ok);
}
