// Record database B-tree nodes in memory: decoding and encoding of node pages and the working
// set of one index operation (see dbbtnode.h).
#include "dbbtnode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dbbtree.h"
#include "dbcache.h"
#include "dbchain.h"
#include "dbformat.h"
#include "dbspace.h"

uint32_t BtNode::key_count() const {
  if (leaf) return static_cast<uint32_t>(e.size());
  uint32_t n = tcount;
  for (const BtEntry &x : e) n += x.count;
  return n;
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
  bt_cursorsettle();  // the cursor's leaf copy is made before a node it may name changes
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
  // A page taken from the free-page chain keeps what it held: make it an empty leaf. A page
  // added at a file's end was written as one already, and its file's page buffer holds it.
  // The empty leaf is encoded once for a page size; only its dbkey differs from page to page.
  BtGeom g = bt_geom(h);
  static std::vector<uint8_t> &pg = *new std::vector<uint8_t>;
  if (pg.size() != g.P || pg_next_page(pg.data(), g.P) != PG_LEAF) {
    pg.assign(g.P, 0);
    bt_encode(BtNode{}, g, pg.data());
  }
  pg_set_dbkey(pg.data(), k);
  DB_EXTENT *f = db_extent(h, k);
  if (f && f->page && f->page_size == g.P && f->buffer_dbkey == k && memcmp(f->page, pg.data(), g.P) == 0)
    return k;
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

// Stages the writes of the working set's changed nodes for bt_commit when the handle's nodes
// can be changed in place: 1; 0 with 9 when a node does not fit its page (the nodes before it
// are staged, as they would have been written); -1, nothing staged, when they cannot. A new
// root is staged with them, into its dictionary record (the type's name goes to root_name), so
// that a killed process leaves the tree as it was or as it became.
static int stage_dirty(DB_HANDLE *h, BtWork &w, const BtGeom &g, uint8_t *buf,
                       std::string *root_name) {
  if (!bt_inplace(h)) return -1;
  bt_unstage();
  bt_rawprepare(h);
  std::vector<BtRaw> raws;
  for (uint32_t k : w.dirty) {
    BtRaw r;
    if (!bt_rawget(h, k, &r)) return -1;
    for (const BtRaw &x : raws)
      if (x.f == r.f && x.key == r.key) return -1;  // one page under two dbkeys
    raws.push_back(r);
  }
  BtRaw dict;
  size_t root_at = 0;
  if (w.root_dict) {
    if (!bt_rawget(h, w.root_dict, &dict)) return -1;
    for (const BtRaw &x : raws)
      if (x.f == dict.f && x.key == dict.key) return -1;
    root_at = bt_rootspot(dict.pg, dict.f->page_size, dict.f->slots, w.root_dict, root_name);
    if (!root_at) return -1;
  }
  size_t i = 0;
  const uint32_t P = g.P;
  for (uint32_t k : w.dirty) {
    const BtRaw &r = raws[i++];
    if (!bt_encode(w.nodes[k], g, buf)) {
      db_keep(9);
      return 0;
    }
    // The bytes either page uses: what the new page leaves unused becomes its zeros, the file
    // keeps the gap that neither uses.
    size_t lo = P, hi = P, nlo, nhi;
    uint32_t fo = pg_free_offset(r.pg), sc = pg_slot_count(r.pg);
    if (fo >= PG_RECORDS && 2ull * sc + 4 <= P && fo <= P - 4 - 2 * sc) {
      lo = fo;
      hi = P - 4 - 2 * sc;
    }
    nlo = pg_free_offset(buf);
    nhi = P - 4 - 2 * pg_slot_count(buf);
    BtSpans sp;
    bt_span(&sp, r.pg, buf, 0, lo > nlo ? lo : nlo);
    bt_span(&sp, r.pg, buf, hi < nhi ? hi : nhi, P);
    bt_stage(r, buf, sp);
  }
  if (w.root_dict) {
    // The four bytes of the root, as db_setroot writes them (it reads the page first).
    db_wr32(buf + root_at, w.new_root);
    BtSpans sp;
    sp.s[0] = {static_cast<uint16_t>(root_at), 4};
    sp.n = 1;
    bt_stage(dict, buf, sp);
    db_iocounts.read++;
  }
  return 1;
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
  std::string root_name;
  int staged = stage_dirty(h, w, g, pg.data(), &root_name);
  if (staged >= 0) {
    // In place: the changed byte ranges of every node and the new root, made together.
    if (!bt_commit(h) || staged == 0) ok = 0;
    w.dirty.clear();
    if (ok && w.root_dict) bt_rootnoted(h, w.root_dict, root_name, w.new_root);
    if (staged) w.root_dict = w.new_root = 0;
  }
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
  if (!w.freed.empty()) bt_cursorsettle();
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

// ---- nodes in place --------------------------------------------------------------------------

static bool inplace_on = true;
void bt_testinplace(bool on) { inplace_on = on; }

bool bt_inplace(DB_HANDLE *h) {
  if (!inplace_on || !h || !h->direct || h->cache || h->in_trans || !h->files) return false;
  for (DB_EXTENT *f = h->files; f; f = f->next)
    if (!f->map) return false;
  return true;
}

bool bt_joins(DB_HANDLE *h, uint32_t dbkey) {
  if (!bt_inplace(h)) return false;
  bt_rawprepare(h);
  BtRaw r;
  return bt_rawget(h, dbkey, &r) && bt_canonical(r.pg, bt_geom(h), r.key);
}

void bt_rawprepare(DB_HANDLE *h) {
  for (DB_EXTENT *f = h->files; f; f = f->next)
    if (f->map && f->io_len > f->map_len) db_iopeek(f, 0, f->io_len);
}

void bt_spanscan(BtSpans *sp, const uint8_t *old, const uint8_t *buf, size_t a, size_t b) {
  // The first and the last byte that differ, found sixteen bytes at a time from each end (where
  // SSE2 is missing or the range begins the page, eight and then one).
  bool at_a = false;
#if defined(__SSE2__)
  auto diff16 = [&](size_t at) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(old + at));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + at));
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
  };
  for (; a + 16 <= b; a += 16)
    if (unsigned m = diff16(a)) {
      a += static_cast<unsigned>(__builtin_ctz(m));
      at_a = true;
      break;
    }
  // Fewer than sixteen bytes left: the sixteen that end at b, those before a masked out.
  if (!at_a && a < b && b >= 16) {
    const size_t w = b - 16;
    const unsigned m = diff16(w) >> (a - w) << (a - w);
    if (!m) return;
    a = w + static_cast<unsigned>(__builtin_ctz(m));
    at_a = true;
  }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (!at_a && a + 8 <= b) {
    uint64_t x, y;
    memcpy(&x, old + a, 8);
    memcpy(&y, buf + a, 8);
    if (x != y) {
      a += static_cast<unsigned>(__builtin_ctzll(x ^ y)) / 8;
      at_a = true;
    } else {
      a += 8;
    }
  }
#endif
  if (!at_a)
    while (a < b && old[a] == buf[a]) ++a;
  if (a == b) return;
  // old[a] differs from buf[a]: the search from the end stops at a at the latest.
  bool at_b = false;
#if defined(__SSE2__)
  // Equal stretches at the end (slots that keep their values) are passed 64 bytes at a time.
  for (; b >= a + 64; b -= 64) {
    const unsigned m0 = diff16(b - 64), m1 = diff16(b - 48), m2 = diff16(b - 32), m3 = diff16(b - 16);
    if (m0 | m1 | m2 | m3) {
      const uint64_t m = m0 | static_cast<uint64_t>(m1) << 16 | static_cast<uint64_t>(m2) << 32 |
                         static_cast<uint64_t>(m3) << 48;
      b -= static_cast<unsigned>(__builtin_clzll(m));
      at_b = true;
      break;
    }
  }
  for (; !at_b && b >= a + 16; b -= 16)
    if (unsigned m = diff16(b - 16)) {
      b = b - 16 + 32 - static_cast<unsigned>(__builtin_clz(m));
      at_b = true;
      break;
    }
  // Fewer than sixteen bytes left, the first of them differing: the sixteen that end at b.
  if (!at_b && b >= 16) {
    const size_t w = b - 16;
    const unsigned m = diff16(w) >> (a - w) << (a - w);
    b = w + 32 - static_cast<unsigned>(__builtin_clz(m));
    at_b = true;
  }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (!at_b && b >= a + 8) {
    uint64_t x, y;
    memcpy(&x, old + b - 8, 8);
    memcpy(&y, buf + b - 8, 8);
    if (x != y) {
      b = b - 8 + 8 - static_cast<unsigned>(__builtin_clzll(x ^ y)) / 8;
      at_b = true;
    } else {
      b -= 8;
    }
  }
#endif
  if (!at_b)
    while (b > a && old[b - 1] == buf[b - 1]) --b;
  bt_spanjoin(sp, a, b);
}

namespace {

// A staged node: its place, and its changes, Stage::changes [first, first + n).
struct Staged {
  BtRaw r;
  uint64_t at;  // the page's offset in its file
  uint32_t first, n;
};

// The changes of every staged node, one after the other in staging order, with the offset of
// each change's page; the bytes of a change not held by its caller lie in the pool. The arrays
// grow by doubling (a change's bytes follow the pool when it moves) and are written through
// their counts, with no call per element.
struct Stage {
  std::vector<Staged> node_room = std::vector<Staged>(16);
  std::vector<DbIoChange> change_room = std::vector<DbIoChange>(64);
  std::vector<uint64_t> page_room = std::vector<uint64_t>(64);
  std::vector<uint8_t> pool_room = std::vector<uint8_t>(4096);
  Staged *nd = node_room.data();
  DbIoChange *ch = change_room.data();
  uint64_t *pages = page_room.data();
  uint8_t *pool = pool_room.data();  // its first `used` bytes are staged
  size_t nodes = 0, changes = 0, used = 0;
  size_t node_cap = 16, change_cap = 64, pool_cap = 4096;
  // A bit for each staged node's dbkey hash: a node whose bit is clear is not staged.
  uint64_t seen = 0;
  std::vector<DbIoChange> scratch;  // one file's changes, when the nodes lie in several files
  std::vector<uint64_t> scratch_pages;
  static uint64_t bit(uint32_t key) { return uint64_t{1} << ((key * 0x9E3779B1u) >> 26); }
  // Whether the node of r is staged already: true with 9.
  __attribute__((always_inline)) bool staged(const BtRaw &r) {
    if (!(seen & bit(r.key))) return false;
    for (size_t i = 0; i < nodes; ++i)
      if (nd[i].r.key == r.key && nd[i].r.f == r.f) {
        db_keep(9);
        return true;
      }
    return false;
  }
  // Takes one more node with n changes for r's page: its changes, their page offsets set.
  __attribute__((always_inline)) DbIoChange *add(const BtRaw &r, size_t n) {
    if (nodes == node_cap) {
      node_room.resize(node_cap *= 2);
      nd = node_room.data();
    }
    if (changes + n > change_cap) {
      change_cap = 2 * (changes + n);
      change_room.resize(change_cap);
      page_room.resize(change_cap);
      ch = change_room.data();
      pages = page_room.data();
    }
    const uint64_t at = db_pageoffset(r.p, r.f->page_size, r.f->base);
    nd[nodes++] = {r, at, static_cast<uint32_t>(changes), static_cast<uint32_t>(n)};
    seen |= bit(r.key);
    for (size_t i = 0; i < n; ++i) pages[changes + i] = at;
    DbIoChange *c = ch + changes;
    changes += n;
    return c;
  }
  // Room in the pool for n more bytes.
  uint8_t *room(size_t n) {
    if (used + n > pool_cap) grow(n);
    return pool + used;
  }
  void grow(size_t n) {
    const uint8_t *was = pool;
    pool_cap = std::max(2 * pool_cap, used + n);
    pool_room.resize(pool_cap);
    pool = pool_room.data();
    for (size_t i = 0; i < changes; ++i)
      if (ch[i].bytes >= was && ch[i].bytes < was + used) ch[i].bytes = pool + (ch[i].bytes - was);
  }
};

Stage &stage_ = *new Stage;
inline Stage &stage() { return stage_; }

}  // namespace

template <bool held>
static bool stage_node(const BtRaw &r, const uint8_t *buf, const BtSpans &sp) {
  Stage &st = stage();
  if (st.staged(r)) return false;
  const int n = sp.n;
  DbIoChange *c = st.add(r, static_cast<size_t>(n));
  const uint64_t at = st.nd[st.nodes - 1].at;
  for (int i = 0; i < n; ++i) {
    const uint32_t a = sp.s[i].at, len = sp.s[i].n;
    const uint8_t *bytes = buf + a;
    if (!held) {
      uint8_t *dst = st.room(len);
      memcpy(dst, bytes, len);
      st.used += len;
      bytes = dst;
    }
    c[i] = {at + a, bytes, len};
  }
  return true;
}

bool bt_stage(const BtRaw &r, const uint8_t *buf, const BtSpans &sp) { return stage_node<false>(r, buf, sp); }

bool bt_stageheld(const BtRaw &r, const uint8_t *buf, const BtSpans &sp) { return stage_node<true>(r, buf, sp); }

bool bt_stagecount(const BtRaw &r, uint32_t at) {
  Stage &st = stage();
  if (st.staged(r)) return false;
  DbIoChange *c = st.add(r, 1);
  uint8_t *dst = st.room(4);
  db_wr32(dst, db_rd32(r.pg + at) + 1);
  st.used += 4;
  *c = {st.nd[st.nodes - 1].at + at, dst, 4};
  return true;
}

void bt_unstage() {
  bt_droplent();
  Stage &st = stage();
  st.nodes = st.changes = st.used = 0;
  st.seen = 0;
}

// Copies the staged changes of x into the page buffer pg.
static void apply_staged(Stage &st, const Staged &x, uint8_t *pg) {
  for (uint32_t k = x.first; k < x.first + x.n; ++k) {
    const DbIoChange &c = st.ch[k];
    memcpy(pg + (c.off - x.at), c.bytes, c.n);
  }
}

// Writes the changes of the staged nodes of file f (db_beforewrite and db_chainwritten for each
// first), which are `changes` (their pages' offsets in `pages`): 1, or 0.
static int commit_file(DB_HANDLE *h, Stage &st, DB_EXTENT *f, const DbIoChange *changes,
                       const uint64_t *pages, size_t count) {
  const size_t nodes = st.nodes;
  for (size_t i = 0; i < nodes; ++i) {
    const Staged &x = st.nd[i];
    if (x.r.f != f) continue;
    db_beforewrite();
    db_chainwritten(f, x.r.p);
  }
  int rc = db_iowritepagechanges(f, changes, pages, static_cast<int>(count));
  if (rc == 0) {
    db_state = 2;
    return 0;
  }
  for (size_t i = 0; i < nodes; ++i) {
    const Staged &x = st.nd[i];
    if (x.r.f != f) continue;
    if (rc < 0) {  // not in the mapping after all: through the page services
      DB_EXTENT *g = db_lockpage(h, x.r.key);
      if (!g) {
        db_keep(10);
        return 0;
      }
      apply_staged(st, x, g->page);
      if (!db_writeback(h, x.r.key, g)) return 0;
      continue;
    }
    db_iocounts.written++;
    if (f->buffer_dbkey == x.r.key && pg_dbkey(f->page) == x.r.key) {
      apply_staged(st, x, f->page);
      if (f->unread_key == x.r.key) f->unread_lo = f->unread_hi = 0;
    }
  }
  return 1;
}

int bt_commit(DB_HANDLE *h) {
  bt_cursorsettle();
  Stage &st = stage();
  int ok = 1;
  db_usehandle(h);
  const size_t nodes = st.nodes;
  bool one_file = true;
  for (size_t i = 1; i < nodes; ++i) one_file = one_file && st.nd[i].r.f == st.nd[0].r.f;
  if (nodes && one_file) {
    ok = commit_file(h, st, st.nd[0].r.f, st.ch, st.pages, st.changes);
  } else {
    for (size_t i = 0; i < nodes && ok; ++i) {
      DB_EXTENT *f = st.nd[i].r.f;
      bool first = true;  // the first staged node of its file gathers the file's changes
      for (size_t j = 0; j < i; ++j) first = first && st.nd[j].r.f != f;
      if (!first) continue;
      st.scratch.clear();
      st.scratch_pages.clear();
      for (size_t j = i; j < nodes; ++j) {
        const Staged &x = st.nd[j];
        if (x.r.f != f) continue;
        st.scratch.insert(st.scratch.end(), st.ch + x.first, st.ch + x.first + x.n);
        st.scratch_pages.insert(st.scratch_pages.end(), x.n, x.at);
      }
      ok = commit_file(h, st, f, st.scratch.data(), st.scratch_pages.data(), st.scratch.size());
    }
  }
  bt_unstage();
  return ok;
}

namespace {

// Node pages known to be canonical, by the bytes they use (header and entries up to
// free_offset, the slot directory and the node kind): whether a page is canonical depends on
// those bytes, its dbkey and the geometry alone, so a page whose used bytes equal a known one
// is canonical without its entries being looked at again. The pages that in-place changes
// write are noted as they are staged; the next change of the same nodes compares them.
struct KnownPage {
  uint32_t key = 0, P = 0, S = 0;
  uint64_t used = 0;  // last lookup or note that found it
  bool lent = false;  // handed out by bt_usecopy, not noted back yet
  uint8_t img[DB_MAXPAGESIZE];
};
constexpr int kKnown = 16;

struct Known {
  KnownPage pages[kKnown];
  uint32_t keys[kKnown] = {};  // pages[i].key, side by side: a lookup reads one cache line
  uint64_t clock = 0;
  int lent = 0;  // pages lent
};

Known &known() {
  static Known *k = new Known;
  return *k;
}

// Whether the used bytes of pg lie in bounds the way bt_copyused takes them.
inline bool used_bounds(const uint8_t *pg, const BtGeom &g, uint32_t *fo, uint32_t *n) {
  *fo = pg_free_offset(pg);
  *n = pg_slot_count(pg);
  return *fo >= PG_RECORDS && *n <= g.S && *fo + 4 + 2 * *n <= g.P;
}

// The places among kKnown dbkeys that hold key, as a bit mask (four keys to a compare where
// there is SSE2).
inline uint32_t key_hits(const uint32_t *keys, uint32_t key) {
  uint32_t hits = 0;
#if defined(__SSE2__)
  static_assert(kKnown % 4 == 0);
  const __m128i want = _mm_set1_epi32(static_cast<int>(key));
  for (int i = 0; i < kKnown; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(keys + i));
    hits |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, want)))) << i;
  }
#else
  for (int i = 0; i < kKnown; ++i) hits |= static_cast<uint32_t>(keys[i] == key) << i;
#endif
  return hits;
}

KnownPage *known_find(const uint8_t *pg, const BtGeom &g, uint32_t key) {
  Known &k = known();
  uint32_t fo, n;
  if (!used_bounds(pg, g, &fo, &n)) return nullptr;
  for (uint32_t hits = key_hits(k.keys, key); hits; hits &= hits - 1) {
    const int i = __builtin_ctz(hits);
    KnownPage &e = k.pages[i];
    if (e.P != g.P || e.S != g.S || e.lent) continue;
    const uint32_t tail = g.P - 4 - 2 * n;
    if (memcmp(e.img, pg, fo) == 0 && memcmp(e.img + tail, pg + tail, g.P - tail) == 0) {
      e.used = ++k.clock;
      return &e;
    }
  }
  return nullptr;
}

bool canonical_scan(const uint8_t *pg, const BtGeom &g, uint32_t key);

}  // namespace

void bt_notecanonical(const uint8_t *pg, const BtGeom &g, uint32_t key) {
#ifndef NDEBUG
  if (!canonical_scan(pg, g, key)) abort();  // a change in place left a page it cannot encode
#endif
  uint32_t fo, n;
  if (!used_bounds(pg, g, &fo, &n) || g.P > DB_MAXPAGESIZE) return;
  Known &k = known();
  // A copy lent by bt_usecopy comes back in place. Otherwise the same page replaces its older
  // image, else the one unused longest goes (never one that is lent).
  KnownPage *slot = nullptr;
  const uint8_t *first = k.pages[0].img;
  if (k.lent && pg >= first && pg < k.pages[kKnown - 1].img + DB_MAXPAGESIZE &&
      (pg - first) % sizeof(KnownPage) == 0) {
    const size_t i = static_cast<size_t>(pg - first) / sizeof(KnownPage);
    KnownPage &e = k.pages[i];
    if (e.lent) {
      e.lent = false;
      k.lent--;
      e.key = k.keys[i] = key;
      e.P = g.P;
      e.S = g.S;
      e.used = ++k.clock;
      return;
    }
  }
  for (uint32_t hits = key_hits(k.keys, key); hits && !slot; hits &= hits - 1) {
    KnownPage &e = k.pages[__builtin_ctz(hits)];
    if (e.P == g.P && e.S == g.S && !e.lent) slot = &e;
  }
  if (!slot) {
    for (KnownPage &e : k.pages)
      if (!e.lent && (!slot || e.used < slot->used)) slot = &e;
    if (!slot) return;
  }
  slot->key = k.keys[slot - k.pages] = key;
  slot->P = g.P;
  slot->S = g.S;
  slot->used = ++k.clock;
  const uint32_t tail = g.P - 4 - 2 * n;
  memcpy(slot->img, pg, fo);
  memcpy(slot->img + tail, pg + tail, g.P - tail);
}

bool bt_canonical(const uint8_t *pg, const BtGeom &g, uint32_t key) {
  return known_find(pg, g, key) || canonical_scan(pg, g, key);
}

namespace {
// The pages offered lately, by dbkey: an image is kept only for a page offered before (or
// lent), so that keys met once, as the leaves of scattered insertions are, cost no copy.
uint32_t offered[kKnown];
int offered_next = 0;
}  // namespace

bool bt_offeredlately(uint32_t key) { return key_hits(offered, key) != 0; }

void bt_offercanonical(const uint8_t *pg, const BtGeom &g, uint32_t key) {
  Known &k = known();
  const bool lent = k.lent && pg >= k.pages[0].img && pg < k.pages[kKnown - 1].img + DB_MAXPAGESIZE;
  if (lent || key_hits(offered, key)) {
    bt_notecanonical(pg, g, key);
    return;
  }
  offered[offered_next] = key;
  offered_next = (offered_next + 1) % kKnown;
}

uint8_t *bt_usecopy(uint8_t *buf, const uint8_t *pg, const BtGeom &g, uint32_t key, bool *canonical) {
  if (KnownPage *e = known_find(pg, g, key)) {
    e->lent = true;
    known().lent++;
    *canonical = true;
    return e->img;
  }
  if (!buf) {
    *canonical = canonical_scan(pg, g, key);
    return nullptr;
  }
  bt_copyused(buf, pg, g);
  *canonical = canonical_scan(buf, g, key);
  return buf;
}

void bt_droplent() {
  Known &k = known();
  if (!k.lent) return;
  for (int i = 0; i < kKnown; ++i)
    if (KnownPage &e = k.pages[i]; e.lent) {
      e.lent = false;
      e.key = k.keys[i] = 0;
      e.used = 0;
    }
  k.lent = 0;
}

namespace {

// A little-endian 16-bit field read as one load.
inline size_t slot16(const uint8_t *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
#else
  return db_rd16(p);
#endif
}

bool canonical_scan(const uint8_t *pg, const BtGeom &g, uint32_t key) {
  const uint32_t P = g.P;
  if (pg_dbkey(pg) != key || pg[PG_MAGIC] != DB_MAGIC || pg[5] != 0 ||
      db_rd32(pg + PG_FREE_PREV) != 0 || db_rd32(pg + PG_PREV_PAGE) != 0)
    return false;
  uint32_t kind = pg_next_page(pg, P);
  if (kind != PG_LEAF && kind != PG_INNER) return false;
  bool leaf = kind == PG_LEAF;
  uint32_t n = pg_slot_count(pg), fo = pg_free_offset(pg);
  if (n > g.S || fo < PG_RECORDS || fo + 4 + 2 * n > P) return false;
  if (!leaf && n == 0) return false;
  uint32_t T = leaf ? (n || fo > PG_RECORDS ? BT_LEAF_TRAILER : 0) : BT_INNER_TRAILER;
  if (fo < PG_RECORDS + T) return false;
  if (pg_free_bytes(pg) != static_cast<int>(P - PG_OVERHEAD - (fo - PG_RECORDS) - 2 * n)) return false;
  // Entry i runs from its slot's offset to the next slot's (the trailer for the last one). The
  // checks of an entry are gathered in `bad` without a branch for each.
  const uint32_t end = fo - T;
  if (n == 0) return end == PG_RECORDS;
  if (end <= PG_RECORDS) return false;
  const uint8_t *sl = pg + P - 6;  // slot i at sl - 2i
  {
    // Without chains: the slots rise from 24 by at least a count and a NUL each and the last
    // entry ends at the trailer, so entry i runs from slot i to slot i + 1. In memory the slot
    // directory runs from slot n - 1 down to slot 0 (lo[k] is slot n - 1 - k).
    const uint8_t *lo = pg + P - 4 - 2 * n;
    uint32_t out = db_rd16(sl) != PG_RECORDS;
    out |= static_cast<int32_t>(end - db_rd16(lo)) < static_cast<int32_t>(BT_KEY + 1);
    out |= db_rd16(lo) >= 0x8000u;
    uint32_t k = 0;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight neighbours at a time: lo[k] - lo[k + 1] above 8, every slot below 0x8000 (a chain's
    // negative slot fails both). Offsets are below 32768, so the 16-bit differences are exact.
    const __m128i eight = _mm_set1_epi16(static_cast<short>(BT_KEY));
    __m128i rise = _mm_cmpeq_epi16(eight, eight), sign = _mm_setzero_si128();
    auto block = [&](uint32_t at) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lo + 2 * at));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lo + 2 * at + 2));
      rise = _mm_and_si128(rise, _mm_cmpgt_epi16(_mm_sub_epi16(x, y), eight));
      sign = _mm_or_si128(sign, y);
    };
    for (; k + 9 <= n; k += 8) block(k);
    // The neighbours left over: the last eight pairs, some of them looked at again.
    if (k > 0 && k + 1 < n) {
      block(n - 9);
      k = n - 1;
    }
    out |= static_cast<uint32_t>(_mm_movemask_epi8(rise) != 0xFFFF);
    out |= static_cast<uint32_t>(_mm_movemask_epi8(sign)) & 0xAAAAu;
#endif
    for (; k + 1 < n; ++k) {
      const uint32_t x = db_rd16(lo + 2 * k), y = db_rd16(lo + 2 * k + 2);
      out |= (y >= 0x8000u) | (static_cast<int32_t>(x - y) < static_cast<int32_t>(BT_KEY + 1));
    }
    if (!out) {
      // Each key ends in its NUL right before the next entry (the last one before the trailer);
      // in a leaf, each entry's count is 1.
      uint32_t bad = pg[end - 1];
      if (leaf) {
        bad |= db_rd32(pg + PG_RECORDS + BT_COUNT) ^ 1u;
        // Four entries a turn, in separate accumulators: the loads do not wait on each other.
        // The offsets are taken as size_t (every slot is 24 or more here), so that the byte
        // before an entry and its count are read at fixed displacements from its offset.
        uint32_t bad2 = 0, bad3 = 0, bad4 = 0, j = 1;
        const uint8_t *s = sl - 2;  // slot j
        for (; j + 4 <= n; j += 4, s -= 8) {
          const size_t b0 = slot16(s), b1 = slot16(s - 2), b2 = slot16(s - 4), b3 = slot16(s - 6);
          bad |= pg[b0 - 1] | (db_rd32(pg + b0 + BT_COUNT) ^ 1u);
          bad2 |= pg[b1 - 1] | (db_rd32(pg + b1 + BT_COUNT) ^ 1u);
          bad3 |= pg[b2 - 1] | (db_rd32(pg + b2 + BT_COUNT) ^ 1u);
          bad4 |= pg[b3 - 1] | (db_rd32(pg + b3 + BT_COUNT) ^ 1u);
        }
        for (; j < n; ++j, s -= 2) {
          const size_t b = slot16(s);
          bad |= pg[b - 1] | (db_rd32(pg + b + BT_COUNT) ^ 1u);
        }
        bad |= bad2 | bad3 | bad4;
      } else {
        uint32_t bad2 = 0, j = 1;
        const uint8_t *s = sl - 2;  // slot j
        for (; j + 4 <= n; j += 4, s -= 8) {
          const size_t b0 = slot16(s), b1 = slot16(s - 2), b2 = slot16(s - 4), b3 = slot16(s - 6);
          bad |= pg[b0 - 1] | pg[b1 - 1];
          bad2 |= pg[b2 - 1] | pg[b3 - 1];
        }
        for (; j < n; ++j, s -= 2) bad |= pg[slot16(s) - 1];
        bad |= bad2;
      }
      return !bad;
    }
  }
  uint32_t bad = 0, at = PG_RECORDS;
  int16_t v = static_cast<int16_t>(db_rd16(sl));
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t chain = v < 0 ? 1u : 0u;
    const uint32_t off = static_cast<uint32_t>(chain ? -v : v);
    int16_t w = i + 1 < n ? static_cast<int16_t>(db_rd16(sl - 2 * (i + 1))) : static_cast<int16_t>(end);
    const uint32_t next = static_cast<uint32_t>(w < 0 ? -w : w);
    bad |= (off != at) | (next <= at) | (next > end) | (chain & (leaf ? 0u : 1u));
    if (bad) return false;
    const uint32_t len = next - at;
    // A chain: r >= 2 records whose dbkeys end the entry, the key's NUL before them. A single
    // entry: its key's NUL last, and a count of 1 in a leaf.
    const uint32_t r = db_rd16(pg + at + BT_DUPN);
    const uint32_t nul = chain ? (4 * r + 8 > len ? at : at + len - 4 * r - 1) : at + len - 1;
    bad |= chain ? (r < 2) | (4 * r + 8 > len) : (len < BT_KEY + 1) | (leaf && db_rd32(pg + at + BT_COUNT) != 1);
    bad |= pg[nul] != 0;
    at = next;
    v = w;
  }
  return !bad && at == end;
}

}  // namespace

// bt_splice of count pieces, none of whose bytes lie in buf, into the empty leaf in buf that has
// no trailer yet (as a new leaf is): the pieces' bytes copied a run of neighbouring ones at a
// time, then a zero trailer, the slots and the header, the bytes bt_splice's general path
// writes.
static bool fill_empty(uint8_t *buf, const BtGeom &g, const BtPiece *pc, uint32_t count) {
  const uint32_t P = g.P;
  uint32_t add = 0;
  for (uint32_t k = 0; k < count; ++k) add += pc[k].len;
  const uint32_t fo2 = PG_RECORDS + add + BT_LEAF_TRAILER;
  if (count > g.S || fo2 - PG_RECORDS + 2 * count > P - PG_OVERHEAD) return false;
  uint32_t at = PG_RECORDS;
  for (uint32_t k = 0; k < count;) {
    uint32_t j = k + 1, run = pc[k].len;
    while (j < count && pc[j].bytes == pc[j - 1].bytes + pc[j - 1].len) run += pc[j++].len;
    memcpy(buf + at, pc[k].bytes, run);
    for (; k < j; ++k) {
      pg_set_slot(buf, P, k, static_cast<uint16_t>(pc[k].chain ? -static_cast<int>(at) : static_cast<int>(at)));
      at += pc[k].len;
    }
  }
  db_wr32(buf + at, 0);
  pg_set_free_offset(buf, static_cast<uint16_t>(fo2));
  pg_set_free_bytes(buf, static_cast<int>(P - PG_OVERHEAD - (fo2 - PG_RECORDS) - 2 * count));
  pg_set_slot_count(buf, count);
  return true;
}

bool bt_splice(uint8_t *buf, const BtGeom &g, uint32_t i, uint32_t j, const BtPiece *pieces,
               int count) {
  const uint32_t P = g.P;
  const bool leaf = bt_rawleaf(buf, g);
  const uint32_t n = pg_slot_count(buf), fo = pg_free_offset(buf);
  if (leaf && n == 0 && fo == PG_RECORDS && count > 0) {
    bool apart = true;
    for (int k = 0; k < count && apart; ++k)
      apart = pieces[k].bytes + pieces[k].len <= buf || pieces[k].bytes >= buf + P;
    if (apart) return fill_empty(buf, g, pieces, static_cast<uint32_t>(count));
  }
  const uint32_t T = leaf ? (n || fo > PG_RECORDS ? BT_LEAF_TRAILER : 0) : BT_INNER_TRAILER;
  const uint32_t end = fo - T;  // where the entries end
  const uint32_t from = i < n ? bt_rawoff(buf, g, i) : end;
  const uint32_t upto = j < n ? bt_rawoff(buf, g, j) : end;
  uint32_t add = 0;
  for (int k = 0; k < count; ++k) add += pieces[k].len;
  const uint32_t n2 = n - (j - i) + static_cast<uint32_t>(count);
  const uint32_t T2 = leaf ? (n2 || T ? BT_LEAF_TRAILER : 0) : BT_INNER_TRAILER;
  const uint32_t fo2 = from + add + (end - upto) + T2;
  if (n2 > g.S || fo2 - PG_RECORDS + 2 * n2 > P - PG_OVERHEAD) return false;
  // The new entry area from `from` on, built aside: pieces may lie in buf.
  uint8_t tmp[DB_MAXPAGESIZE];
  uint32_t t = 0;
  for (int k = 0; k < count; ++k) {
    memcpy(tmp + t, pieces[k].bytes, pieces[k].len);
    t += pieces[k].len;
  }
  memcpy(tmp + t, buf + upto, end - upto);
  t += end - upto;
  if (T) memcpy(tmp + t, buf + end, T);
  else if (T2) memset(tmp + t, 0, T2);
  t += T2;
  // Slots: the moved entries keep their signs, the pieces take theirs.
  // Kept aside in their order in the page (slot n - 1 first) while the entries are rewritten.
  const int delta = static_cast<int>(from + add) - static_cast<int>(upto);
  uint8_t moved[1024];
  uint32_t nm = n - j;
  uint8_t *mv = nm <= 512 ? moved : nullptr;
  std::vector<uint8_t> big;
  if (!mv) {
    big.resize(2 * nm);
    mv = big.data();
  }
  if (nm) {
    memcpy(mv, buf + P - 4 - 2 * n, 2 * nm);
    bt_slotsmove(mv, mv, nm, delta);
  }
  memcpy(buf + from, tmp, t);
  if (fo2 < fo) memset(buf + fo2, 0, fo - fo2);
  uint32_t at = from;
  for (int k = 0; k < count; ++k) {
    pg_set_slot(buf, P, i + static_cast<uint32_t>(k),
                static_cast<uint16_t>(pieces[k].chain ? -static_cast<int>(at) : static_cast<int>(at)));
    at += pieces[k].len;
  }
  if (nm) memcpy(buf + P - 4 - 2 * n2, mv, 2 * nm);  // slots i + count .. n2 - 1
  if (n2 < n) memset(buf + P - 4 - 2 * n, 0, 2 * (n - n2));
  pg_set_free_offset(buf, static_cast<uint16_t>(fo2));
  pg_set_free_bytes(buf, static_cast<int>(P - PG_OVERHEAD - (fo2 - PG_RECORDS) - 2 * n2));
  pg_set_slot_count(buf, n2);
  return true;
}

void bt_copyused(uint8_t *buf, const uint8_t *pg, const BtGeom &g) {
  const uint32_t P = g.P, fo = pg_free_offset(pg), n = pg_slot_count(pg);
  if (fo < PG_RECORDS || n > g.S || fo + 4 + 2 * n > P) {
    memcpy(buf, pg, P);
    return;
  }
  memcpy(buf, pg, fo);
  memcpy(buf + P - 4 - 2 * n, pg + P - 4 - 2 * n, 4 + 2 * n);
}

void bt_gapedges(uint8_t *buf, const uint8_t *old, const BtGeom &g) {
  const uint32_t P = g.P, fo = pg_free_offset(old), fo2 = pg_free_offset(buf);
  const uint32_t n = pg_slot_count(old), n2 = pg_slot_count(buf);
  if (n > g.S || n2 > g.S) return;
  const uint32_t a = fo > fo2 ? fo : fo2, lo = P - 4 - 2 * n, lo2 = P - 4 - 2 * n2;
  const uint32_t b = lo < lo2 ? lo : lo2;
  if (a >= b || b > P) return;
  if (b - a <= 64) {
    memcpy(buf + a, old + a, b - a);
  } else {
    memcpy(buf + a, old + a, 32);
    memcpy(buf + b - 32, old + b - 32, 32);
  }
}

void bt_splicespans(BtSpans *sp, const uint8_t *old, const uint8_t *buf, const BtGeom &g,
                    uint32_t i) {
  const uint32_t P = g.P;
  uint32_t n = pg_slot_count(old), n2 = pg_slot_count(buf);
  uint32_t fo = pg_free_offset(old), fo2 = pg_free_offset(buf);
  uint32_t from = i < n ? bt_rawoff(old, g, i) : PG_RECORDS;
  if (i >= n && n) from = bt_rawoff(old, g, n - 1);
  bt_span(sp, old, buf, PG_FREE_OFFSET, PG_FREE_PREV);
  bt_span(sp, old, buf, from, fo > fo2 ? fo : fo2);
  uint32_t nn = n > n2 ? n : n2;
  bt_span(sp, old, buf, P - 4 - 2 * nn, P - 4 - 2 * (i < nn ? i : nn));
}
