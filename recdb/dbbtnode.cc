// Record database B-tree nodes in memory: decoding and encoding of node pages and the working
// set of one index operation (see dbbtnode.h).
#include "dbbtnode.h"

#include <cstdlib>
#include <cstring>

#include "dbbtree.h"
#include "dbcache.h"
#include "dbformat.h"
#include "dbspace.h"

uint32_t BtNode::key_count() const {
  if (leaf) return static_cast<uint32_t>(e.size());
  uint32_t n = tcount;
  for (const BtEntry &x : e) n += x.count;
  return n;
}

BtGeom bt_geom(DB_HANDLE *h) {
  BtGeom g;
  if (h && h->files) {
    g.P = h->files->page_size;
    g.S = h->files->slots;
  }
  return g;
}

static int16_t slot_at(const uint8_t *pg, const BtGeom &g, uint32_t i) {
  return static_cast<int16_t>(pg_slot(pg, g.P, i));
}

bool bt_decode(const uint8_t *pg, const BtGeom &g, BtNode *out) {
  const uint32_t P = g.P;
  out->e.clear();
  out->dbkey = pg_dbkey(pg);
  uint32_t kind = pg_next_page(pg, P);
  if (kind != PG_LEAF && kind != PG_INNER) return false;
  out->leaf = kind == PG_LEAF;
  uint32_t n = pg_slot_count(pg);
  uint32_t fo = pg_free_offset(pg);
  if (n > g.S || fo < PG_RECORDS || fo > P - 4 - 2 * n) return false;
  size_t trailer = out->leaf ? (fo > PG_RECORDS || n ? BT_LEAF_TRAILER : 0) : BT_INNER_TRAILER;
  if (fo < PG_RECORDS + trailer) return false;
  size_t end = fo - trailer;  // where the entries end
  out->e.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    int16_t s = slot_at(pg, g, i);
    bool chain = out->leaf && s < 0;
    size_t off = static_cast<size_t>(std::abs(s));
    if (off < PG_RECORDS || off >= end) return false;
    size_t ko = off + (chain ? BT_DUPKEY : BT_KEY);
    if (ko >= end) return false;
    const void *nul = memchr(pg + ko, 0, end - ko);
    if (!nul) return false;
    BtEntry x;
    x.key.assign(reinterpret_cast<const char *>(pg + ko),
                 static_cast<const uint8_t *>(nul) - (pg + ko));
    if (chain) {
      uint32_t r = db_rd16(pg + off + BT_DUPN);
      size_t rp = ko + x.key.size() + 1;
      if (r < 2 || rp + 4 * static_cast<size_t>(r) > end) return false;
      x.count = db_rd32(pg + off + BT_DUPCOUNT);
      for (uint32_t j = 0; j < r; ++j) x.recs.push_back(db_rd32(pg + rp + 4 * j));
    } else {
      x.a = db_rd32(pg + off + BT_DBKEY);
      x.count = db_rd32(pg + off + BT_COUNT);
    }
    out->e.push_back(std::move(x));
  }
  out->trailer = trailer != 0;
  out->link = trailer ? db_rd32(pg + end) : 0;
  out->tcount = out->leaf ? 0 : db_rd32(pg + end + 4);
  return true;
}

size_t bt_bytes(const BtNode &n) {
  size_t b = 0;
  for (const BtEntry &x : n.e) b += x.length() + 2;
  if (!n.leaf) b += BT_INNER_TRAILER;
  else if (n.trailer || !n.e.empty()) b += BT_LEAF_TRAILER;
  return b;
}

bool bt_fits(const BtNode &n, const BtGeom &g) {
  return n.e.size() <= g.S && bt_bytes(n) <= g.P - PG_OVERHEAD;
}

size_t bt_maxcost(const BtGeom &g) { return (g.P - PG_OVERHEAD - BT_INNER_TRAILER) / 2; }

bool bt_encode(const BtNode &n, const BtGeom &g, uint8_t *pg) {
  if (!bt_fits(n, g)) return false;
  const uint32_t P = g.P;
  memset(pg, 0, P);
  pg_set_dbkey(pg, n.dbkey);
  pg[PG_MAGIC] = DB_MAGIC;
  size_t off = PG_RECORDS;
  for (uint32_t i = 0; i < n.e.size(); ++i) {
    const BtEntry &x = n.e[i];
    uint8_t *p = pg + off;
    if (n.leaf && x.chain()) {
      db_wr16(p + BT_DUPN, static_cast<uint16_t>(x.recs.size()));
      db_wr32(p + BT_DUPCOUNT, x.count);
      memcpy(p + BT_DUPKEY, x.key.c_str(), x.key.size() + 1);
      uint8_t *r = p + BT_DUPKEY + x.key.size() + 1;
      for (size_t j = 0; j < x.recs.size(); ++j) db_wr32(r + 4 * j, x.recs[j]);
      pg_set_slot(pg, P, i, static_cast<uint16_t>(-static_cast<int16_t>(off)));
    } else {
      db_wr32(p + BT_DBKEY, n.leaf ? x.first_record() : x.a);
      db_wr32(p + BT_COUNT, n.leaf ? 1 : x.count);
      memcpy(p + BT_KEY, x.key.c_str(), x.key.size() + 1);
      pg_set_slot(pg, P, i, static_cast<uint16_t>(off));
    }
    off += x.length();
  }
  if (!n.leaf) {
    db_wr32(pg + off, n.link);
    db_wr32(pg + off + 4, n.tcount);
    off += BT_INNER_TRAILER;
  } else if (n.trailer || !n.e.empty()) {
    db_wr32(pg + off, n.link);
    off += BT_LEAF_TRAILER;
  }
  pg_set_free_offset(pg, static_cast<uint16_t>(off));
  pg_set_free_bytes(pg, static_cast<int>(P - PG_OVERHEAD - bt_bytes(n)));
  pg_set_slot_count(pg, static_cast<uint32_t>(n.e.size()));
  pg_set_next_page(pg, P, n.leaf ? PG_LEAF : PG_INNER);
  return true;
}

// ---- page access -----------------------------------------------------------------------------

int bt_readpage(DB_HANDLE *h, uint32_t dbkey, uint8_t *buf, int update) {
  DB_EXTENT *f = update ? db_lockpage(h, dbkey) : db_getpage(h, dbkey, nullptr);
  if (!f) {
    db_keep(10);
    return 0;
  }
  memcpy(buf, f->page, f->page_size);
  return 1;
}

int bt_writepage(DB_HANDLE *h, uint32_t dbkey, const uint8_t *buf) {
  DB_EXTENT *f = h->direct ? db_extent(h, dbkey) : db_lockpage(h, dbkey);
  if (!f) {
    db_keep(10);
    return 0;
  }
  memcpy(f->page, buf, f->page_size);
  f->buffer_dbkey = db_pagekey(dbkey, f->slots);
  return db_writeback(h, dbkey, f);
}

uint32_t bt_newpage(DB_HANDLE *h) {
  db_setindexmode(1);
  uint32_t k = db_newpage(h, nullptr, 0, 1);
  db_setindexmode(0);
  if (!k) {
    db_keep(10);
    return 0;
  }
  // A page taken from the free-page chain keeps what it held: make it an empty leaf.
  BtGeom g = bt_geom(h);
  std::vector<uint8_t> pg(g.P);
  BtNode n;
  n.dbkey = k;
  bt_encode(n, g, pg.data());
  if (!bt_writepage(h, k, pg.data())) return 0;
  return k;
}

// ---- working set -----------------------------------------------------------------------------

BtWork &bt_work() {
  static BtWork *w = new BtWork;
  return *w;
}

BtScope::BtScope() : outer_(bt_work().depth == 0) { bt_work().depth++; }

BtScope::~BtScope() {
  BtWork &w = bt_work();
  w.depth--;
  if (outer_) {
    w.nodes.clear();
    w.dirty.clear();
    w.root_dict = w.new_root = 0;
    w.freed.clear();
  }
}

int BtScope::finish(DB_HANDLE *h, int ok) {
  if (!outer_) return ok;
  BtWork &w = bt_work();
  if (!ok || db_state != 0) {
    w.nodes.clear();
    w.dirty.clear();
    w.root_dict = w.new_root = 0;
    w.freed.clear();
    return 0;
  }
  BtGeom g = bt_geom(h);
  std::vector<uint8_t> pg(g.P);
  for (uint32_t k : w.freed) w.dirty.erase(k);
  for (uint32_t k : w.dirty) {
    const BtNode &n = w.nodes[k];
    if (!bt_encode(n, g, pg.data())) {
      db_keep(9);
      ok = 0;
      break;
    }
    if (!bt_writepage(h, k, pg.data())) {
      ok = 0;
      break;
    }
  }
  w.nodes.clear();
  w.dirty.clear();
  if (ok && w.root_dict) {
    db_setroot(h, w.root_dict, w.new_root);
    ok = db_state == 0;
  }
  w.root_dict = w.new_root = 0;
  for (uint32_t k : w.freed) {
    if (!ok) break;
    DB_EXTENT *f = db_lockpage(h, k);
    if (!f) {
      db_keep(10);
      ok = 0;
      break;
    }
    db_setindexmode(1);
    ok = db_freepage(h, f);
    db_setindexmode(0);
  }
  w.freed.clear();
  return ok;
}

BtNode *bt_get(DB_HANDLE *h, uint32_t dbkey, uint16_t unreadable_code) {
  BtWork &w = bt_work();
  uint32_t key = db_pagekey(dbkey, bt_geom(h).S ? bt_geom(h).S : 1);
  auto it = w.nodes.find(key);
  if (it != w.nodes.end()) return &it->second;
  BtGeom g = bt_geom(h);
  std::vector<uint8_t> pg(g.P);
  if (!bt_readpage(h, key, pg.data(), 1)) {
    if (unreadable_code != 10 && db_state == 10) db_state = unreadable_code;
    else db_keep(unreadable_code);
    return nullptr;
  }
  BtNode n;
  if (!bt_decode(pg.data(), g, &n)) {
    db_keep(9);
    return nullptr;
  }
  n.dbkey = key;
  return &(w.nodes[key] = std::move(n));
}

void bt_touch(uint32_t dbkey) { bt_work().dirty.insert(dbkey); }

BtNode *bt_make(DB_HANDLE *h, bool leaf) {
  uint32_t k = bt_newpage(h);
  if (!k) return nullptr;
  BtNode n;
  n.dbkey = k;
  n.leaf = leaf;
  BtWork &w = bt_work();
  w.dirty.insert(k);
  return &(w.nodes[k] = std::move(n));
}

BtNode *bt_adopt(DB_HANDLE *h, const uint8_t *pg, uint32_t dbkey) {
  BtNode n;
  if (!bt_decode(pg, bt_geom(h), &n)) {
    db_keep(9);
    return nullptr;
  }
  n.dbkey = dbkey;
  return &(bt_work().nodes[dbkey] = std::move(n));
}

bool bt_goodargs(DB_HANDLE *h, DB_TYPE *type, const char *key) {
  if (!h || !type || !key || !*key) {
    db_keep(11);
    return false;
  }
  if (h->magic != DB_MAGIC || type->magic != DB_MAGIC) {
    db_keep(34);
    return false;
  }
  return true;
}

static DB_TYPE *cur_type = nullptr;
void bt_settype(DB_TYPE *type) { cur_type = type; }
DB_TYPE *bt_curtype() { return cur_type; }

const char *bt_rawkey(const uint8_t *pg, const BtGeom &g, uint32_t i) {
  int16_t s = slot_at(pg, g, i);
  if (s == 0) return nullptr;
  bool chain = s < 0 && bt_rawleaf(pg, g);
  size_t off = static_cast<size_t>(std::abs(s)) + (chain ? BT_DUPKEY : BT_KEY);
  if (off >= g.P) return nullptr;
  return reinterpret_cast<const char *>(pg + off);
}

uint32_t bt_rawrecord(const uint8_t *pg, const BtGeom &g, uint32_t i) {
  int16_t s = slot_at(pg, g, i);
  if (s == 0) return 0;
  if (s > 0) return db_rd32(pg + s + BT_DBKEY);
  size_t off = static_cast<size_t>(-s);
  const char *k = reinterpret_cast<const char *>(pg + off + BT_DUPKEY);
  return db_rd32(pg + off + BT_DUPKEY + strlen(k) + 1);
}
