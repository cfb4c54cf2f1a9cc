// Record database B-tree index: the root reference, the descent path and cursor, key counts
// and insertion with its left shift and node split (see dbbtree.h).
#include "dbbtree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "dbbtnode.h"
#include "dbcache.h"
#include "dbrel.h"
#include "dbspace.h"
#include "runtime/kpmem.h"

BtreeCursor db_btcursor;

static std::vector<uint8_t> &cursor_page() {
  static auto *v = new std::vector<uint8_t>;
  return *v;
}

// The deepest tree a descent follows; deeper means the nodes lead in a circle.
constexpr int MAX_DEPTH = 64;

// ---- descent path ----------------------------------------------------------------------------

static BtreePathEntry *path = nullptr;
BtreePathEntry *bt_pathtop() { return path; }

int db_btpathpush(uint32_t node, uint16_t position, uint16_t direction, uint16_t equal) {
  auto *e = static_cast<BtreePathEntry *>(kp_getmem(sizeof(BtreePathEntry)));
  if (!e) {
    db_state = 8;
    return 0;
  }
  e->node = node;
  e->position = position;
  e->direction = direction;
  e->equal = equal;
  e->older = path;
  path = e;
  return 1;
}

BtreePathEntry *db_btpathpop() {
  if (!path) {
    db_state = 38;
    return nullptr;
  }
  BtreePathEntry *e = path;
  path = e->older;
  return e;
}

void db_btpathfree() {
  while (path) {
    BtreePathEntry *e = path;
    path = e->older;
    kp_freemem(e);
  }
}

// ---- dictionary record -------------------------------------------------------------------------

// The offset in r of the first zero byte of [from, end), or end when there is none; a word at
// a time where the host is little-endian (the keys are short: no call).
static inline uint32_t first_nul(const uint8_t *r, uint32_t from, uint32_t end) {
  uint32_t i = from;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i + 8 <= end; i += 8) {
    uint64_t x;
    memcpy(&x, r + i, 8);
    if (uint64_t z = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull)
      return i + static_cast<uint32_t>(__builtin_ctzll(z)) / 8;
  }
#endif
  while (i < end && r[i]) ++i;
  return i;
}

// Offset of the data of the dictionary record in slot s of a page; 0 when the slot holds no
// keyed record with a whole data part. kind receives the record's kind, name its key.
[[gnu::always_inline]] static inline size_t dict_data_at(const uint8_t *pg, uint32_t P, uint32_t s, int *kind,
                                                     const char **name) {
  if (s >= pg_slot_count(pg)) return 0;
  uint16_t off = pg_slot(pg, P, s);
  if (off < PG_RECORDS || off + REC_HEADER >= P) return 0;
  const uint8_t *r = pg + off;
  int len = rec_length(r);
  if (len <= static_cast<int>(REC_HEADER) || off + static_cast<uint32_t>(len) > P) return 0;
  const uint32_t nul = first_nul(r, REC_HEADER, static_cast<uint32_t>(len));
  if (nul == static_cast<uint32_t>(len)) return 0;
  size_t data = off + nul + 1;
  *kind = rec_type(r);
  *name = reinterpret_cast<const char *>(r + REC_HEADER);
  if (*kind == 1 && data + DICT_INDEX_COUNT + 4 > static_cast<size_t>(off + len)) return 0;
  return data;
}

// The same for the dictionary record dict.
static size_t dict_data(const uint8_t *pg, uint32_t P, uint32_t S, uint32_t dict, int *kind,
                        const char **name) {
  return dict_data_at(pg, P, dict % S, kind, name);
}

uint32_t db_getroot(DB_HANDLE *h, uint32_t dict) {
  if (!h) {
    db_keep(11);
    return 0;
  }
  DB_EXTENT *f = db_getpage(h, dict, nullptr);
  if (!f) {
    db_keep(10);
    return 0;
  }
  int kind = 0;
  const char *name = nullptr;
  size_t d = dict_data(f->page, f->page_size, f->slots, dict, &kind, &name);
  if (!d) {
    db_keep(10);
    return 0;
  }
  if (kind != 1) return 0;
  return db_rd32(f->page + d + DICT_INDEX_ROOT);
}

size_t bt_rootspot(const uint8_t *pg, uint32_t P, uint32_t S, uint32_t dict, std::string *name) {
  int kind = 0;
  const char *n = nullptr;
  size_t d = dict_data(pg, P, S, dict, &kind, &n);
  if (!d || kind != 1) return 0;
  *name = n;
  return d + DICT_INDEX_ROOT;
}

void bt_rootnoted(DB_HANDLE *h, uint32_t dict, const std::string &type_name, uint32_t root) {
  if (h->types) {
    if (KP_TNODE *n = kp_tfind(h->types, type_name.c_str())) {
      if (auto *t = static_cast<DB_TYPE *>(n->data)) {
        t->index_root = root;
        t->dict_dbkey = dict;
      }
    }
  }
  if (DB_TYPE *t = bt_curtype(); t && t->dict_dbkey == dict) t->index_root = root;
}

void db_setroot(DB_HANDLE *h, uint32_t dict, uint32_t root) {
  if (!h) {
    db_keep(11);
    return;
  }
  DB_EXTENT *f = db_lockpage(h, dict);
  if (!f) {
    db_keep(10);
    return;
  }
  int kind = 0;
  const char *name = nullptr;
  size_t d = dict_data(f->page, f->page_size, f->slots, dict, &kind, &name);
  if (!d) {
    db_keep(10);
    return;
  }
  if (kind != 1) return;
  std::string type_name = name;
  db_wr32(f->page + d + DICT_INDEX_ROOT, root);
  if (!db_writeback(h, dict, f)) return;
  bt_rootnoted(h, dict, type_name, root);
}

int db_btnewroot(DB_HANDLE *h, DB_TYPE *type, uint32_t dict, int mode) {
  if (!h || !type || dict == 0) {
    db_keep(11);
    return 0;
  }
  DB_EXTENT *f = db_getpage(h, dict, nullptr);
  int kind = 0;
  const char *name = nullptr;
  if (!f || !dict_data(f->page, f->page_size, f->slots, dict, &kind, &name)) {
    db_keep(10);
    return 0;
  }
  uint32_t k = bt_newpage(h);
  if (!k) return 0;
  if (mode == 1) {
    db_setroot(h, dict, k);
    if (db_state) return 0;
    type->index_root = k;
    type->dict_dbkey = dict;
    return 1;
  }
  return db_addentry(h, dict, k, type->type_id, 1);
}

// ---- counts ------------------------------------------------------------------------------------

int32_t db_count(DB_HANDLE *h, const uint8_t *node) {
  if (!h || !node) {
    db_keep(11);
    return -1;
  }
  BtGeom g = bt_geom(h);
  uint32_t n = pg_slot_count(node);
  if (bt_rawleaf(node, g)) return static_cast<int32_t>(n);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n && i < g.S; ++i) {
    int16_t s = static_cast<int16_t>(pg_slot(node, g.P, i));
    if (s == 0) return static_cast<int32_t>(sum);
    sum += db_rd32(node + std::abs(s) + BT_COUNT);
  }
  uint16_t fo = pg_free_offset(node);
  if (fo >= PG_RECORDS + BT_INNER_TRAILER && fo <= g.P) sum += db_rd32(node + fo - 4);
  return static_cast<int32_t>(sum);
}

// The count held for the path entry's child in its node.
static uint32_t *child_count(BtNode *n, const BtreePathEntry *e) {
  if (n->leaf || e->position >= n->e.size()) return nullptr;
  if (e->direction == 0) return &n->e[e->position].count;
  if (e->position + 1u < n->e.size()) return &n->e[e->position + 1].count;
  return &n->tcount;
}

// The count of the path entry's child changed in place in the node's page.
static int count_raw(DB_HANDLE *h, BtreePathEntry *e, int up) {
  DB_EXTENT *f = db_lockpage(h, e->node);
  if (!f) {
    db_keep(10);
    return 0;
  }
  BtGeom g = bt_geom(h);
  uint8_t *pg = f->page;
  if (bt_rawleaf(pg, g)) return 1;
  uint32_t n = pg_slot_count(pg);
  uint32_t i = e->direction == 0 ? e->position : e->position + 1u;
  size_t off;
  if (e->position >= n || n > g.S) {
    db_keep(9);
    return 0;
  }
  if (i < n) {
    int16_t s = static_cast<int16_t>(pg_slot(pg, g.P, i));
    off = static_cast<size_t>(std::abs(s)) + BT_COUNT;
  } else {
    off = pg_free_offset(pg) - 4u;
  }
  if (off + 4 > g.P || off < PG_RECORDS) {
    db_keep(9);
    return 0;
  }
  uint32_t c = db_rd32(pg + off);
  if (up) ++c;
  else if (c > 0) --c;
  db_wr32(pg + off, c);
  bt_cursorsettle();
  return db_writeback(h, e->node, f);
}

static int count_one(DB_HANDLE *h, BtreePathEntry *e, int up) {
  if (!bt_work().nodes.count(e->node) && !bt_joins(h, e->node)) return count_raw(h, e, up);
  BtNode *n = bt_get(h, e->node);
  if (!n) return 0;
  if (n->leaf) return 1;
  uint32_t *c = child_count(n, e);
  if (!c) {
    db_keep(9);
    return 0;
  }
  if (up) ++*c;
  else if (*c > 0) --*c;
  bt_touch(n->dbkey);
  return 1;
}

int db_btpathcount(DB_HANDLE *h, BtreePathEntry *entry, int up) {
  BtScope scope;
  int ok = 1;
  for (BtreePathEntry *e = entry; e && ok; e = e->older) ok = count_one(h, e, up);
  return scope.finish(h, ok);
}

int db_btchildcount(DB_HANDLE *h, BtreePathEntry *entry, int up) {
  if (!entry) return 0;
  BtScope scope;
  return scope.finish(h, count_one(h, entry, up));
}

void db_btspace(uint8_t *node, uint16_t length, int remove) {
  int sign = remove ? -1 : 1;
  pg_set_slot_count(node, pg_slot_count(node) + sign);
  pg_set_free_offset(node, static_cast<uint16_t>(pg_free_offset(node) + sign * length));
  pg_set_free_bytes(node, pg_free_bytes(node) - sign * (length + 2));
}

size_t db_btmaxkey(DB_HANDLE *h) {
  BtGeom g = bt_geom(h);
  size_t c = bt_maxcost(g);
  return c > BT_KEY + 3 ? c - BT_KEY - 3 : 0;
}

// ---- descent -----------------------------------------------------------------------------------

uint32_t db_btchild(const uint8_t *node, uint32_t node_dbkey, uint16_t position,
                    uint16_t direction, uint16_t equal) {
  DB_HANDLE *h = db_curhandle();
  BtGeom g = bt_geom(h);
  if (!db_btpathpush(node_dbkey, position, direction, equal)) return 0;
  uint32_t n = pg_slot_count(node);
  uint32_t i = direction == 0 ? position : position + 1u;
  if (i < n) {
    int16_t s = static_cast<int16_t>(pg_slot(node, g.P, i));
    return s ? db_rd32(node + std::abs(s) + BT_DBKEY) : 0;
  }
  uint16_t fo = pg_free_offset(node);
  return fo >= PG_RECORDS + BT_INNER_TRAILER ? db_rd32(node + fo - BT_INNER_TRAILER) : 0;
}

namespace {
bool search_inplace(DB_HANDLE *h, uint32_t root, const char *key);
}  // namespace

void db_btsearch(DB_HANDLE *h, uint32_t root, const char *key, const char *op, int16_t) {
  int code = 6;
  if (op) {
    static const char *const ops[] = {"EQ", "NE", "GE", "GT", "LE"};
    for (int i = 0; i < 5; ++i)
      if (strcmp(op, ops[i]) == 0) code = i + 1;
  }
  db_btcursor.node = nullptr;
  if (!h || !key) {
    db_keep(11);
    return;
  }
  if (code == 1 && search_inplace(h, root, key)) return;
  BtGeom g = bt_geom(h);
  uint32_t node = root;
  for (int depth = 0;; ++depth) {
    if (depth > MAX_DEPTH) {  // deeper than any tree: the children run in a circle
      db_keep(DB_DAMAGED);
      return;
    }
    DB_EXTENT *f = db_lockpage(h, node);
    if (!f) {
      db_keep(10);
      return;
    }
    const uint8_t *pg = f->page;
    uint32_t kind = pg_next_page(pg, g.P);
    uint32_t n = pg_slot_count(pg);
    if ((kind != PG_LEAF && kind != PG_INNER) || n > g.S || (kind == PG_INNER && n == 0)) {
      db_keep(9);
      return;
    }
    bool leaf = kind == PG_LEAF;
    auto at_leaf = [&](uint32_t pos) {
      std::vector<uint8_t> &c = cursor_page();
      c.assign(pg, pg + g.P);
      db_btcursor.node = c.data();
      db_btcursor.position = static_cast<uint16_t>(pos);
      db_btcursor.dbkey = node;
    };
    if (leaf && n == 0) {
      at_leaf(0);
      return;
    }
    uint32_t i = 0;
    bool equal = false;
    for (; i < n; ++i) {
      const char *k = bt_rawkey(pg, g, i);
      if (!k) return;  // an empty slot ends the search
      if (code != 1) continue;
      int c = strcmp(k, key);
      if (c == 0) {
        if (leaf) {
          at_leaf(i);
          db_state = 37;
          return;
        }
        equal = true;
        break;
      }
      if (c > 0) break;
    }
    if (leaf) {
      at_leaf(i);
      return;
    }
    uint32_t child;
    if (equal) child = db_btchild(pg, node, static_cast<uint16_t>(i), 1, 1);
    else if (i > 0) child = db_btchild(pg, node, static_cast<uint16_t>(i - 1), 1, 0);
    else child = db_btchild(pg, node, 0, 0, 0);
    if (!child) {
      db_keep(db_state ? db_state : 9);
      return;
    }
    node = child;
  }
}

// ---- insertion ---------------------------------------------------------------------------------

static std::string take_sep(char *separator) {
  std::string s = separator ? separator : "";
  if (separator) kp_freemem(separator);
  return s;
}

// Where a node of n entries divides when entry i (1-based; n + 1: behind the last) is added:
// the number of entries that stay in the left node (for an inner node: the position of the
// entry whose separator goes up).
static size_t preferred_split(size_t n, size_t i) {
  size_t m = (n + 1) / 2;
  if (i > m) ++m;
  return (m - 1) + (i < m ? 1 : 0);
}

// A division of the entries of an overfull node in which both halves fit: the preferred one
// when it fits, else the one whose larger half is smallest. npos when there is none.
static size_t choose_split(const BtNode &n, size_t prefer, const BtGeom &g) {
  const size_t N = n.e.size();
  std::vector<size_t> pre(N + 1, 0);
  for (size_t i = 0; i < N; ++i) pre[i + 1] = pre[i] + n.e[i].length() + 2;
  const size_t cap = g.P - PG_OVERHEAD;
  auto sizes = [&](size_t u, size_t *l, size_t *r) -> bool {
    if (n.leaf) {
      if (u < 1 || u >= N || u > g.S || N - u > g.S) return false;
      *l = pre[u] + BT_LEAF_TRAILER;
      *r = pre[N] - pre[u] + BT_LEAF_TRAILER;
    } else {
      if (u < 1 || u + 1 >= N || u > g.S || N - u - 1 > g.S) return false;
      *l = pre[u] + BT_INNER_TRAILER;
      *r = pre[N] - pre[u + 1] + BT_INNER_TRAILER;
    }
    return *l <= cap && *r <= cap;
  };
  size_t l, r;
  if (sizes(prefer, &l, &r)) return prefer;
  size_t best = std::string::npos, best_max = 0;
  for (size_t u = 1; u < N; ++u) {
    if (!sizes(u, &l, &r)) continue;
    size_t mx = l > r ? l : r;
    if (best == std::string::npos || mx < best_max) {
      best = u;
      best_max = mx;
    }
  }
  return best;
}

static int add_sep(DB_HANDLE *h, uint32_t dict, uint32_t l, uint32_t lc, uint32_t r,
                   uint32_t rc, const std::string &s);

// The path's newest entry must name an inner node that can take separator s: readable (else
// 9), not a leaf (36), without s already (9).
static int parent_takes(DB_HANDLE *h, const std::string &s) {
  if (!path) return 1;
  BtNode *p = bt_get(h, path->node, 9);
  if (!p) return 0;
  if (p->leaf) {
    db_state = 36;
    return 0;
  }
  for (const BtEntry &x : p->e)
    if (x.key == s) {
      db_keep(9);
      return 0;
    }
  return 1;
}

// Splits n, whose entries (new one included) no longer fit, into n and a new right node, and
// hands the separator to the parent on the path.
int bt_splitnode(DB_HANDLE *h, uint32_t dict, BtNode *n, size_t prefer) {
  BtGeom g = bt_geom(h);
  size_t u = choose_split(*n, prefer, g);
  if (u == std::string::npos) {
    db_keep(15);
    return 0;
  }
  std::string sep = n->e[u].key;
  if (!parent_takes(h, sep)) return 0;
  uint32_t nkey = n->dbkey;
  BtNode *r = bt_make(h, n->leaf);
  if (!r) return 0;
  n = &bt_work().nodes[nkey];
  if (n->leaf) {
    r->e.assign(n->e.begin() + static_cast<long>(u), n->e.end());
    r->link = n->link;
    r->trailer = true;
    n->e.resize(u);
    n->link = r->dbkey;
    n->trailer = true;
  } else {
    r->e.assign(n->e.begin() + static_cast<long>(u) + 1, n->e.end());
    r->link = n->link;
    r->tcount = n->tcount;
    n->link = n->e[u].a;
    n->tcount = n->e[u].count;
    n->e.resize(u);
  }
  bt_touch(nkey);
  return add_sep(h, dict, nkey, n->key_count(), r->dbkey, r->key_count(), sep);
}

// Puts separator key at place at of inner node n, child left (with its key count) before it
// and child right after it: in the next entry, or in the node's link when the separator is last.
static void put_separator(BtNode *n, size_t at, const std::string &key, uint32_t left,
                          uint32_t left_count, uint32_t right, uint32_t right_count) {
  BtEntry x;
  x.a = left;
  x.count = left_count;
  x.key = key;
  n->e.insert(n->e.begin() + static_cast<long>(at), std::move(x));
  if (at + 1 < n->e.size()) {
    n->e[at + 1].a = right;
    n->e[at + 1].count = right_count;
  } else {
    n->link = right;
    n->tcount = right_count;
  }
}

static int add_sep(DB_HANDLE *h, uint32_t dict, uint32_t l, uint32_t lc, uint32_t r,
                   uint32_t rc, const std::string &s) {
  BtreePathEntry *pe = db_btpathpop();
  if (!pe) {
    db_state = 0;
    BtNode *root = bt_make(h, false);
    if (!root) return 0;
    put_separator(root, 0, s, l, lc, r, rc);
    bt_work().root_dict = dict;
    bt_work().new_root = root->dbkey;
    return 1;
  }
  uint32_t pkey = pe->node;
  kp_freemem(pe);
  BtNode *p = bt_get(h, pkey, 9);
  if (!p) return 0;
  if (p->leaf) {
    db_state = 36;
    return 0;
  }
  size_t at = 0;
  for (; at < p->e.size(); ++at) {
    int c = p->e[at].key.compare(s);
    if (c == 0) {
      db_keep(9);
      return 0;
    }
    if (c > 0) break;
  }
  // The child that split must be the one that the separator's place names.
  uint32_t held = at < p->e.size() ? p->e[at].a : p->link;
  if (held != l) {
    db_keep(9);
    return 0;
  }
  size_t old_n = p->e.size();
  put_separator(p, at, s, l, lc, r, rc);
  bt_touch(pkey);
  if (bt_fits(*p, bt_geom(h))) return 1;
  return bt_splitnode(h, dict, p, preferred_split(old_n, at + 1));
}

int db_btaddsep(DB_HANDLE *h, uint32_t dict, uint32_t left, uint32_t left_count, uint32_t right,
                uint32_t right_count, char *separator) {
  std::string s = take_sep(separator);
  BtScope scope;
  return scope.finish(h, add_sep(h, dict, left, left_count, right, right_count, s));
}

static BtEntry leaf_entry(const char *key, uint32_t dbkey) {
  BtEntry x;
  x.a = dbkey;
  x.count = 1;
  x.key = key;
  return x;
}

int db_btputkey(DB_HANDLE *h, uint8_t *node, uint32_t node_dbkey, const char *key,
                uint32_t dbkey, uint16_t position) {
  if (!h || !node || !key) {
    db_keep(11);
    return 0;
  }
  BtGeom g = bt_geom(h);
  const size_t L = strlen(key) + BT_KEY + 1;
  // Within a larger change whose nodes are written together, the leaf joins them.
  if (!bt_work().nodes.count(node_dbkey) && !(bt_work().depth > 0 && bt_joins(h, node_dbkey)) &&
      bt_rawleaf(node, g) &&
      static_cast<uint16_t>(pg_free_bytes(node)) >= L + 2 && pg_slot_count(node) < g.S) {
    // The common case, in place: the entries from the position on (and the trailer) move up.
    uint32_t n = pg_slot_count(node);
    uint32_t p = position > n ? n : position;
    uint16_t fo = pg_free_offset(node);
    bool has_trailer = fo > PG_RECORDS || n > 0;
    uint32_t trailer = has_trailer ? db_rd32(node + fo - BT_LEAF_TRAILER) : 0;
    size_t at;
    if (p < n) {
      at = static_cast<size_t>(std::abs(static_cast<int16_t>(pg_slot(node, g.P, p))));
      memmove(node + at + L, node + at, fo - at);
      for (uint32_t k = n; k > p; --k) {
        int16_t s = static_cast<int16_t>(pg_slot(node, g.P, k - 1));
        pg_set_slot(node, g.P, k, static_cast<uint16_t>(s < 0 ? s - static_cast<int>(L) : s + static_cast<int>(L)));
      }
      pg_set_free_offset(node, static_cast<uint16_t>(fo + L));
    } else {
      at = has_trailer ? fo - BT_LEAF_TRAILER : fo;
      db_wr32(node + at + L, trailer);
      pg_set_free_offset(node, static_cast<uint16_t>(at + L + BT_LEAF_TRAILER));
    }
    pg_set_slot(node, g.P, p, static_cast<uint16_t>(at));
    db_wr32(node + at + BT_DBKEY, dbkey);
    db_wr32(node + at + BT_COUNT, 1);
    memcpy(node + at + BT_KEY, key, L - BT_KEY);
    pg_set_slot_count(node, n + 1);
    pg_set_free_bytes(node, pg_free_bytes(node) - static_cast<int>(L + 2) -
                                (has_trailer ? 0 : static_cast<int>(BT_LEAF_TRAILER)));
    return bt_writepage(h, node_dbkey, node);
  }
  BtScope scope;
  BtNode *n = bt_adopt(h, node, node_dbkey);
  if (!n) return scope.finish(h, 0);
  size_t p = position > n->e.size() ? n->e.size() : position;
  n->e.insert(n->e.begin() + static_cast<long>(p), leaf_entry(key, dbkey));
  if (!bt_fits(*n, bt_geom(h))) {
    db_keep(15);
    return scope.finish(h, 0);
  }
  bt_encode(*n, bt_geom(h), node);
  bt_touch(node_dbkey);
  return scope.finish(h, 1);
}

int db_btleftfull(DB_HANDLE *h, uint32_t leaf, BtreePathEntry *parent) {
  BtGeom g = bt_geom(h);
  std::vector<uint8_t> pg(g.P);
  if (!parent || !bt_readpage(h, parent->node, pg.data(), 0)) {
    db_keep(10);
    return 0;
  }
  if (parent->position >= pg_slot_count(pg.data())) {
    db_keep(9);
    return 0;
  }
  int16_t s = static_cast<int16_t>(pg_slot(pg.data(), g.P, parent->position));
  uint32_t sib = s ? db_rd32(pg.data() + std::abs(s) + BT_DBKEY) : 0;
  if (parent->direction == 0 || sib == leaf) return 1;
  if (!bt_readpage(h, sib, pg.data(), 0)) {
    db_keep(10);
    return 0;
  }
  return pg_slot_count(pg.data()) >= g.S ? 1 : 0;
}

int db_btsplit(DB_HANDLE *h, const char *key, uint32_t dict, uint32_t node, uint32_t left,
               uint32_t left_count, uint32_t right, uint32_t right_count) {
  if (!h || !key) {
    db_keep(11);
    return 0;
  }
  BtScope scope;
  BtNode *n = bt_get(h, node);
  if (!n) return scope.finish(h, 0);
  size_t old_n = n->e.size();
  size_t i = 0;
  while (i < old_n && n->e[i].key.compare(key) <= 0) ++i;
  if (n->leaf) {
    BtEntry x = leaf_entry(key, left);
    x.count = left_count;
    n->e.insert(n->e.begin() + static_cast<long>(i), std::move(x));
  } else {
    put_separator(n, i, key, left, left_count, right, right_count);
  }
  bt_touch(n->dbkey);
  int ok = bt_fits(*n, bt_geom(h)) ? 1 : bt_splitnode(h, dict, n, preferred_split(old_n, i + 1));
  return scope.finish(h, ok);
}

int db_btshift(DB_HANDLE *h, uint32_t dict, uint32_t leaf, const char *key, uint32_t dbkey,
               uint16_t position, BtreePathEntry *parent) {
  if (!h || !key || !parent) {
    db_keep(11);
    return 0;
  }
  BtScope scope;
  BtGeom g = bt_geom(h);
  auto split = [&]() { return scope.finish(h, db_btsplit(h, key, dict, leaf, dbkey, 1, 0, 0)); };
  BtNode *q = bt_get(h, parent->node);
  BtNode *n = q ? bt_get(h, leaf) : nullptr;
  if (!n) return scope.finish(h, 0);
  size_t qp = parent->position;
  if (q->leaf || n->e.empty() || parent->direction != 1 || qp >= q->e.size()) return split();
  uint32_t right_of_q = qp + 1 < q->e.size() ? q->e[qp + 1].a : q->link;
  if (right_of_q != leaf) return split();
  BtNode *s = bt_get(h, q->e[qp].a);
  if (!s) return scope.finish(h, 0);
  if (!s->leaf) return split();
  std::vector<BtEntry> seq = n->e;
  size_t p = position > seq.size() ? seq.size() : position;
  seq.insert(seq.begin() + static_cast<long>(p), leaf_entry(key, dbkey));
  BtNode s2 = *s, n2 = *n, q2 = *q;
  s2.e.push_back(seq[0]);
  s2.trailer = true;
  n2.e.assign(seq.begin() + 1, seq.end());
  q2.e[qp].key = n2.e[0].key;
  q2.e[qp].count += 1;
  if (!bt_fits(s2, g) || !bt_fits(n2, g) || !bt_fits(q2, g)) return split();
  uint32_t qk = q->dbkey, sk = s->dbkey, nk = n->dbkey;
  *q = std::move(q2);
  *s = std::move(s2);
  *n = std::move(n2);
  bt_touch(qk);
  bt_touch(sk);
  bt_touch(nk);
  if (path == parent) kp_freemem(db_btpathpop());
  return scope.finish(h, 1);
}

// ---- insertion in place ------------------------------------------------------------------------
//
// For a handle whose nodes can be used in place (bt_inplace) an insertion that puts the key
// into a leaf with room, adds a record to a present key's chain, or shifts a key into the left
// sibling is made on the pages in the mapping: the descent reads the nodes where they stand and
// each changed node is written as the byte ranges that change. The pages and results are those
// of the general path below, which takes over (before anything is written) for everything else:
// a new tree, a split, a node that is not laid out as the encoder lays it out, anything unusual.

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kWordCmp = true;
#else
constexpr bool kWordCmp = false;
#endif

// The search key with its NUL. For the comparisons of the descent also its eight-byte words
// (through the one that holds the NUL) with their first byte highest, so that a page key's word,
// swapped the same way, compares as the bytes do.
struct SearchKey {
  std::vector<uint8_t> b;
  size_t len = 0;
  size_t wend = 0;  // the word that holds the key's NUL
  std::vector<uint64_t> w;
  uint64_t mask0 = 0;  // the page key's bytes compared with word 0
  uint64_t mask = 0;   // the same for word wend: its bytes through the NUL
  void set(const char *key, size_t n) {
    len = n;
    if (b.size() < len + 1) b.resize(len + 1);
    memcpy(b.data(), key, len);
    b[len] = 0;
    wend = len / 8;
    if (w.size() < wend + 1) w.resize(wend + 1);
    // The words from the key itself: a word read back from b just written would wait for the
    // writes of its bytes.
    for (size_t i = 0; i < wend; ++i) {
      uint64_t x;
      memcpy(&x, key + 8 * i, 8);
      w[i] = __builtin_bswap64(x);
    }
    const unsigned r = static_cast<unsigned>(len % 8);
    uint64_t last = 0;  // the key's bytes of word wend, its first byte highest
    if (wend > 0 && kWordCmp) {
      // The key's last eight bytes hold them as their highest r bytes.
      uint64_t x;
      memcpy(&x, key + len - 8, 8);
      if (r) last = __builtin_bswap64(x >> (64 - 8 * r));
    } else {
      for (unsigned j = 0; j < r; ++j)
        last |= uint64_t{static_cast<uint8_t>(key[8 * wend + j])} << (56 - 8 * j);
    }
    w[wend] = last;
    mask = r == 7 ? ~uint64_t{0} : (uint64_t{1} << (8 * (r + 1))) - 1;
    mask0 = wend == 0 ? mask : ~uint64_t{0};
  }
  void set(const char *key) { set(key, strlen(key)); }
};

// strcmp(a, key) for a page key a of which at most limit bytes lie in the page: <0, 0, >0, or
// 2 when a has no NUL within the limit before a difference.
inline int key_cmp(const uint8_t *a, size_t limit, const SearchKey &k) {
  const uint8_t *kb = k.b.data();
  for (size_t i = 0; i < limit; ++i) {
    if (a[i] != kb[i]) return a[i] < kb[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 2;
}

// key_cmp for a page key whose first 8 * (k.wend + 1) bytes lie in the page and whose first word
// is as the search key's, from word 1 on, a word at a time: the first byte that differs is the
// highest one that differs of the swapped words; in the last word the page key's bytes behind
// the search key's NUL are left out (both keys end there when the bytes before agree).
[[gnu::noinline]] int key_cmprest(const uint8_t *a, const SearchKey &k) {
  for (size_t i = 1;; ++i) {
    uint64_t x;
    memcpy(&x, a + 8 * i, 8);
    if (i == k.wend) x &= k.mask;
    x = __builtin_bswap64(x);
    if (x != k.w[i]) return x < k.w[i] ? -1 : 1;
    if (i == k.wend) return 0;
  }
}

// The keys of one node page for the halving of the descent. The key of entry i: <0, 0, >0 as
// strcmp(key, search key), or 2 when the entry or its key does not begin inside the entries
// (below fo; a free slot, 0, neither). With Words the first 8 * (k.wend + 1) bytes behind every
// key that begins below fo lie in the page and the key is compared a word at a time.
struct NodeKeys {
  const uint8_t *pg;
  const uint8_t *slot0;  // slot 0; slot i lies 2 * i bytes below
  uint32_t fo;
  uint32_t chain;  // leaf: a negated slot's key lies BT_KEY - BT_DUPKEY bytes nearer (a chain)
  uint64_t w0, mask0;  // the search key's first word and the page key's bytes it is compared with

  template <bool Words>
  [[gnu::always_inline]] int cmp(uint32_t i, uint32_t P, const SearchKey &k) const {
    const int32_t v = static_cast<int16_t>(db_rd16(slot0 - 2 * static_cast<size_t>(i)));
    const uint32_t neg = static_cast<uint32_t>(v >> 31);  // all ones for a negated slot
    const uint32_t off = (static_cast<uint32_t>(v) ^ neg) - neg;
    const uint32_t ko = off + BT_KEY - (neg & chain);
    if (off < PG_RECORDS || ko >= fo) return 2;
    const uint8_t *a = pg + ko;
    if constexpr (Words) {
      uint64_t x;
      memcpy(&x, a, 8);
      x = __builtin_bswap64(x & mask0);
      if (x != w0) return x < w0 ? -1 : 1;
      return k.wend == 0 ? 0 : key_cmprest(a, k);
    } else {
      return key_cmp(a, P - ko, k);
    }
  }
};

struct Step {
  uint32_t node;
  uint16_t position, direction, equal;
};

struct Descent {
  Step path[MAX_DEPTH + 1];
  BtRaw raws[MAX_DEPTH + 1];  // the inner nodes of the path as the descent found them
  int depth = 0;
  uint32_t leaf = 0;  // the leaf's dbkey as its parent names it
  BtRaw raw;
  uint32_t position = 0;
  bool found = false;
};

uint32_t last_leaf = 0;  // the leaf the last insertion's descent reached
uint64_t right_hint = 0;  // bit d: the last descent went behind the last key at depth d

// The EQ descent of db_btsearch on the pages in place; false (nothing changed) when a node is
// not where or what the descent expects. It finds in each node the place that the scan of
// db_btsearch finds, in a number of key comparisons that grows with the logarithm of the
// entries.
bool descend(DB_HANDLE *h, uint32_t root, const SearchKey &k, Descent *d, bool prefetch) {
  const BtGeom g = bt_geom(h);
  const uint64_t w0 = k.w[0], mask0 = k.mask0;
  uint32_t node = root;
  uint64_t bit = 1;  // the depth's bit of right_hint (none from depth 64 on)
  for (d->depth = 0;; ++d->depth, bit <<= 1) {
    if (d->depth > MAX_DEPTH || !bt_rawget(h, node, &d->raw)) return false;
    const uint8_t *pg = d->raw.pg;
    const uint32_t kind = pg_next_page(pg, g.P), n = pg_slot_count(pg), fo = pg_free_offset(pg);
    if ((kind != PG_LEAF && kind != PG_INNER) || n > g.S || fo < PG_RECORDS || fo + 4 + 2 * n > g.P)
      return false;
    const bool leaf = kind == PG_LEAF;
    if (!leaf && n == 0) return false;
    const NodeKeys nk = {pg, pg + pg_slot_off(g.P, 0), fo, leaf ? uint32_t{BT_KEY - BT_DUPKEY} : 0u, w0, mask0};
    // For an insertion, whose leaves are seldom in the cache, every line of a leaf's entries
    // and slots is asked for at once: the halving below then waits for memory about once per
    // leaf rather than once per key it looks at. The few inner nodes above stay in the cache.
    // The leaf of the insertion before, as the next key in ascending order finds it, is left
    // out: it was just read and written. The entries, of which the halving reads a few, are
    // asked for into the second-level cache (measured faster than into the first, which the
    // many lines crowd), the slots, which it reads first, into the first.
    if (prefetch && leaf && node != last_leaf) {
      for (uint32_t a = 64; a < fo; a += 128) {  // two lines a step (the second may be a slots' line)
        __builtin_prefetch(pg + a, 0, 2);
        __builtin_prefetch(pg + a + 64, 0, 2);
      }
      for (uint32_t a = g.P - 4 - 2 * n; a < g.P; a += 64) __builtin_prefetch(pg + a);
    }
    // The first key not below the search key, by halving: the keys of a node are in order,
    // so this is where the scan from position 0 stops. Each key looked at is checked to lie
    // in the page.
    uint32_t lo = 0, hi = n;
    bool equal = false;
    // Where the descent before went behind the last key of its node at this depth (as keys
    // stored in ascending order do), the last key is looked at first.
    auto halve = [&](auto words) {
      constexpr bool W = decltype(words)::value;
      if ((right_hint & bit) && n > 0) {
        int c = nk.cmp<W>(n - 1, g.P, k);
        if (c == 2) return false;
        if (c < 0) lo = n;
        else if (c == 0) lo = hi = n - 1, equal = true;
        else hi = n - 1;
      }
      while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        int c = nk.cmp<W>(mid, g.P, k);
        if (c == 2) return false;
        if (c == 0) {
          lo = mid;
          equal = true;
          break;
        }
        if (c < 0) lo = mid + 1;
        else hi = mid;
      }
      return true;
    };
    if (kWordCmp && fo + 8 * (k.wend + 1) <= g.P ? !halve(std::true_type{}) : !halve(std::false_type{}))
      return false;
    const uint32_t i = lo;
    right_hint = !equal && i == n && n > 0 ? right_hint | bit : right_hint & ~bit;
    if (leaf) {
      d->leaf = node;
      d->position = i;
      d->found = equal;
      if (prefetch) last_leaf = node;
      return true;
    }
    Step st;
    st.node = node;
    uint32_t ci;  // the child's entry, n for the trailer
    st.equal = equal ? 1 : 0;
    if (equal) {
      st.position = static_cast<uint16_t>(i);
      st.direction = 1;
      ci = i + 1;
    } else if (i > 0) {
      st.position = static_cast<uint16_t>(i - 1);
      st.direction = 1;
      ci = i;
    } else {
      st.position = 0;
      st.direction = 0;
      ci = 0;
    }
    uint32_t child;
    if (ci < n) {
      int16_t v = static_cast<int16_t>(pg_slot(pg, g.P, ci));
      uint32_t off = static_cast<uint32_t>(std::abs(v));
      if (v == 0 || off < PG_RECORDS || off + BT_KEY > fo) return false;
      child = db_rd32(pg + off + BT_DBKEY);
    } else {
      if (fo < PG_RECORDS + BT_INNER_TRAILER) return false;
      child = db_rd32(pg + fo - BT_INNER_TRAILER);
    }
    if (!child) return false;
    d->path[d->depth] = st;
    d->raws[d->depth] = d->raw;
    node = child;
  }
}

// The index root held in the dictionary record, read in place; false when it cannot be had so.
// dict_data checks the record's own bounds; the rest of the page is not looked at. The slot's
// number is had without a division where the file's dbkeys begin at 0.
bool root_inplace(DB_HANDLE *h, uint32_t dict, uint32_t *root) {
  BtRaw r;
  if (!bt_rawget(h, dict, &r)) return false;
  const uint32_t s = r.f->first_dbkey == 0 ? dict - r.key : dict % r.f->slots;
  int kind = 0;
  const char *name = nullptr;
  const size_t at = dict_data_at(r.pg, r.f->page_size, s, &kind, &name);
  if (!at || kind != 1) return false;
  *root = db_rd32(r.pg + at + DICT_INDEX_ROOT);
  return true;
}

// The leaf as the descent read it becomes the cursor's node. With open_n, the bytes of the leaf
// from open_at to its free offset land open_n bytes higher (as a move of them in the copy would
// leave them), so that an entry of open_n bytes goes in at open_at with no second copy.
void cursor_at(const BtRaw &leaf, uint32_t leaf_dbkey, uint32_t position, uint32_t P, uint32_t open_at = 0,
               uint32_t open_n = 0) {
  std::vector<uint8_t> &c = cursor_page();
  // The bytes the leaf uses; of its free gap, as a read through the page services leaves it,
  // zeros at both ends (where a write's ranges may be joined across a few bytes of the gap),
  // and in between what the copy held before, which nothing reads or writes.
  c.resize(P);
  const uint32_t fo = pg_free_offset(leaf.pg), low = P - 4 - 2 * pg_slot_count(leaf.pg);
  memcpy(c.data(), leaf.pg, open_n ? open_at : fo);
  memcpy(c.data() + low, leaf.pg + low, P - low);
  if (low - fo <= 64) {
    memset(c.data() + fo, 0, low - fo);
  } else {
    memset(c.data() + fo, 0, 32);
    memset(c.data() + low - 32, 0, 32);
  }
  if (open_n) memcpy(c.data() + open_at + open_n, leaf.pg + open_at, fo - open_at);
  pg_set_dbkey(c.data(), leaf.key);
  db_btcursor.node = c.data();
  db_btcursor.position = static_cast<uint16_t>(position);
  db_btcursor.dbkey = leaf_dbkey;
}

// Raises by one the key count of the child on the path at each step from `from` down to the
// oldest (count_raw in place); 1, or 0 with a code. same_map: no file grew since the descent,
// so that its pages still lie where it found them.
int counts_inplace(DB_HANDLE *h, const Descent &d, int from, bool same_map) {
  const BtGeom g = bt_geom(h);
  for (int i = from; i >= 0; --i) {
    const Step &e = d.path[i];
    BtRaw got;
    if (!same_map && !bt_rawget(h, e.node, &got)) {
      db_keep(10);
      return 0;
    }
    const BtRaw &r = same_map ? d.raws[i] : got;
    db_iocounts.read++;
    const uint8_t *pg = r.pg;
    if (bt_rawleaf(pg, g)) continue;
    uint32_t n = pg_slot_count(pg);
    uint32_t ci = e.direction == 0 ? e.position : e.position + 1u;
    if (e.position >= n || n > g.S) {
      db_keep(9);
      return 0;
    }
    size_t off = ci < n ? static_cast<size_t>(std::abs(static_cast<int16_t>(pg_slot(pg, g.P, ci)))) + BT_COUNT
                        : pg_free_offset(pg) - 4u;
    if (off + 4 > g.P || off < PG_RECORDS) {
      db_keep(9);
      return 0;
    }
    // Only the four bytes at their place in the page are written.
    if (!bt_stagecount(r, static_cast<uint32_t>(off))) return 0;
  }
  return 1;
}

// A leaf entry of a single record: dbkey, count 1, key.
size_t single_entry(uint8_t *out, uint32_t dbkey, const SearchKey &k) {
  db_wr32(out + BT_DBKEY, dbkey);
  db_wr32(out + BT_COUNT, 1);
  memcpy(out + BT_KEY, k.b.data(), k.len + 1);
  return k.len + BT_KEY + 1;
}

// The key of entry i of a node page.
const char *entry_key(const uint8_t *pg, const BtGeom &g, uint32_t i) {
  return reinterpret_cast<const char *>(pg + bt_rawoff(pg, g, i) + (bt_rawchain(pg, g, i) ? BT_DUPKEY : BT_KEY));
}

// Slot j of a node lies 2 bytes below slot j - 1: slots [a, b) begin at the place of slot b - 1.
uint8_t *slots_at(uint8_t *node, uint32_t P, uint32_t b) { return node + P - 4 - 2 * b; }
const uint8_t *slots_at(const uint8_t *node, uint32_t P, uint32_t b) { return node + P - 4 - 2 * b; }

// The cursor an insertion in place leaves to be made (BtreeCursorNode): the leaf's handle and
// page, and its free offset and slot count as the change left them. A key put into the leaf: the
// ranges the change wrote, whose new bytes stand in put_page at their page offsets (outside them
// the leaf holds what it held before). A left shift, after which the cursor holds the leaf as it
// was before: the new key's position p (when p > 0 the key went in at p - 1 and entry 0, moved,
// left), from which the leaf as it was is made again.
struct CursorMemo {
  DB_HANDLE *h = nullptr;
  BtGeom g;
  uint32_t key = 0, fo = 0, n = 0;
  bool shifted = false;
  const uint8_t *from = nullptr;  // the leaf's new bytes to make the copy from, else its page
  BtSpan r[3];
  uint32_t p = 0;
  BtPiece moved = {nullptr, 0, false};
  bool pending = false;  // the cursor to be made lazy once the change is written
};
CursorMemo memo;
uint8_t put_page[DB_MAXPAGESIZE];
uint8_t moved_entry[DB_MAXPAGESIZE];

// db_btputkey in place: the new bytes of the leaf are made in put_page only where they change
// (header, the new entry and the entries behind it, the slots from the new one on) and staged
// from there. The cursor's copy of the leaf is left to be made when it is read.
int putkey_inplace(DB_HANDLE *h, const BtRaw &leaf, uint32_t leaf_dbkey, const SearchKey &k, uint32_t dbkey,
                   uint32_t p) {
  const BtGeom g = bt_geom(h);
  const uint32_t P = g.P;
  const size_t L = k.len + BT_KEY + 1;
  const uint8_t *old = leaf.pg;
  uint32_t n = pg_slot_count(old);
  uint16_t fo = pg_free_offset(old);
  size_t at = 0;
  if (p < n) {
    at = static_cast<size_t>(std::abs(static_cast<int16_t>(pg_slot(old, P, p))));
    if (at < PG_RECORDS || at > fo) {
      cursor_at(leaf, leaf_dbkey, p, P);
      return -1;
    }
  }
  db_btcursor.node = nullptr;  // the cursor follows once the change is written
  db_btcursor.position = static_cast<uint16_t>(p);
  db_btcursor.dbkey = leaf_dbkey;
  uint8_t *node = put_page;
  memcpy(node + PG_FREE_OFFSET, old + PG_FREE_OFFSET, PG_FREE_PREV - PG_FREE_OFFSET);
  bool has_trailer = fo > PG_RECORDS || n > 0;
  if (p < n) {
    // The entries from at on move behind the new one, their slots one place down.
    memcpy(node + at + L, old + at, fo - at);
    bt_slotscopy(slots_at(node, P, n + 1), old + P - 4 - 2 * n, n - p, static_cast<int>(L));
    pg_set_free_offset(node, static_cast<uint16_t>(fo + L));
  } else {
    uint32_t trailer = has_trailer ? db_rd32(old + fo - BT_LEAF_TRAILER) : 0;
    at = has_trailer ? fo - BT_LEAF_TRAILER : fo;
    db_wr32(node + at + L, trailer);
    pg_set_free_offset(node, static_cast<uint16_t>(at + L + BT_LEAF_TRAILER));
  }
  pg_set_slot(node, P, p, static_cast<uint16_t>(at));
  single_entry(node + at, dbkey, k);
  pg_set_slot_count(node, n + 1);
  pg_set_free_bytes(node, pg_free_bytes(node) - static_cast<int>(L + 2) -
                              (has_trailer ? 0 : static_cast<int>(BT_LEAF_TRAILER)));
  const uint32_t fo2 = pg_free_offset(node), low2 = P - 6 - 2 * n;
  // bt_span joins ranges less than 17 bytes apart, taking the bytes between: those of the
  // header before the entries, and the new free gap, zeros, as the copy of the whole leaf
  // holds them.
  if (at <= PG_RECORDS + 16) memcpy(node + PG_FREE_PREV, old + PG_FREE_PREV, at - PG_FREE_PREV);
  if (low2 - fo2 <= 16) memset(node + fo2, 0, low2 - fo2);
  memo.h = h;
  memo.g = g;
  memo.key = leaf.key;
  memo.from = nullptr;
  memo.fo = fo2;
  memo.n = n + 1;
  memo.shifted = false;
  memo.r[0] = {static_cast<uint16_t>(PG_FREE_OFFSET), static_cast<uint16_t>(PG_FREE_PREV - PG_FREE_OFFSET)};
  memo.r[1] = {static_cast<uint16_t>(at), static_cast<uint16_t>(fo2 - at)};
  memo.r[2] = {static_cast<uint16_t>(low2), static_cast<uint16_t>(2 * (n - p + 1))};
  memo.pending = true;
  BtSpans sp;
  for (const BtSpan &x : memo.r) bt_span(&sp, old, node, x.at, x.at + x.n);
  return bt_stageheld(leaf, node, sp) ? 1 : 0;
}

// The record added to the chain of the key at the cursor (db_btdupput), in place; -1 when the
// general path must do it.
int dupput_inplace(DB_HANDLE *h, const BtRaw &leaf, uint32_t dbkey, uint32_t p) {
  const BtGeom g = bt_geom(h);
  uint8_t *node = db_btcursor.node;
  if (pg_free_bytes(node) < 6 || !bt_canonical(leaf.pg, g, leaf.key) || db_btcursor.dbkey != leaf.key)
    return -1;
  const uint8_t *e = leaf.pg + bt_rawoff(leaf.pg, g, p);
  const uint32_t len = bt_rawlen(leaf.pg, g, p);
  uint8_t x[DB_MAXPAGESIZE];
  uint32_t n;
  if (bt_rawchain(leaf.pg, g, p)) {
    uint32_t r = db_rd16(e + BT_DUPN);
    if (r >= 0xFFFF) return -1;
    memcpy(x, e, len);
    db_wr16(x + BT_DUPN, static_cast<uint16_t>(r + 1));
    db_wr32(x + len, dbkey);
    n = len + 4;
  } else {
    const uint32_t klen = len - BT_KEY;  // key and NUL
    db_wr16(x + BT_DUPN, 2);
    db_wr32(x + BT_DUPCOUNT, db_rd32(e + BT_COUNT));
    memcpy(x + BT_DUPKEY, e + BT_KEY, klen);
    db_wr32(x + BT_DUPKEY + klen, db_rd32(e + BT_DBKEY));
    db_wr32(x + BT_DUPKEY + klen + 4, dbkey);
    n = BT_DUPKEY + klen + 8;
  }
  if (n + 2 > bt_maxcost(g)) return -1;
  BtPiece piece = {x, n, true};
  if (!bt_splice(node, g, p, p + 1, &piece, 1)) return -1;
  BtSpans sp;
  bt_splicespans(&sp, leaf.pg, node, g, p);
  return bt_stageheld(leaf, node, sp) ? 1 : 0;
}

// The leaf N of a left shift made in buf from old, its canonical bytes (buf itself, or a
// different page buffer when it is built from them), p > 0: entry 0 leaves, the new entry (k,
// klen bytes) goes to position p - 1, in one pass over the entries. The bytes and header are
// those of bt_splice removing entry 0 and then putting the new entry at p - 1; false, buf
// unchanged, when the result does not fit the page. Bytes change only below *changed in the
// entries and in slots 0 .. *kept - 1 (the entries behind the new one and their slots keep
// their places when it is as long as entry 0).
bool shift_rebuild(uint8_t *buf, const uint8_t *old, const BtGeom &g, uint32_t p, const uint8_t *k,
                   uint32_t klen, uint32_t *changed, uint32_t *kept) {
  const uint32_t P = g.P, n = pg_slot_count(old), fo = pg_free_offset(old);
  if (p > n || n == 0) return false;
  const uint32_t end = fo - BT_LEAF_TRAILER;
  const uint32_t off1 = n > 1 ? bt_rawoff(old, g, 1) : end;  // entry 1 (or the trailer)
  const uint32_t offp = p < n ? bt_rawoff(old, g, p) : end;  // entry p (or the trailer)
  // old may be the mapped page, checked just before and read here again: its values are
  // checked against each other, so that a page another process rewrote meanwhile cannot make
  // a copy reach outside it. A canonical page always passes.
  if (n > g.S || fo < PG_RECORDS + BT_LEAF_TRAILER || fo + 4 + 2 * n > P || off1 < PG_RECORDS ||
      off1 > offp || offp > end)
    return false;
  const uint32_t L0 = off1 - PG_RECORDS;
  const uint32_t fo2 = fo - L0 + klen;
  if (fo2 - PG_RECORDS + 2 * n > P - PG_OVERHEAD) return false;
  // Entries 1 .. p - 1 move down to 24; entries p .. n - 1 and the trailer move behind the new
  // entry. In place, the first move leaves the second's bytes alone, whose target lies above
  // the first's.
  const uint32_t at = offp - L0;
  if (buf != old) {
    memcpy(buf, old, PG_RECORDS);
    memcpy(buf + PG_RECORDS, old + off1, offp - off1);
    memcpy(buf + at + klen, old + offp, fo - offp);
    memcpy(buf + P - 4, old + P - 4, 4);  // the node kind
  } else {
    memmove(buf + PG_RECORDS, buf + off1, offp - off1);
    memmove(buf + at + klen, buf + offp, fo - offp);
  }
  memcpy(buf + at, k, klen);
  if (fo2 < fo) memset(buf + fo2, 0, fo - fo2);
  const int up = static_cast<int>(klen) - static_cast<int>(L0);
  // Slots 1 .. p - 1 become slots 0 .. p - 2, slots p .. n - 1 stay where they are.
  bt_slotsmove(slots_at(buf, P, p - 1), slots_at(old, P, p), p - 1, -static_cast<int>(L0));
  pg_set_slot(buf, P, p - 1, static_cast<uint16_t>(at));
  bt_slotsmove(slots_at(buf, P, n), slots_at(old, P, n), n - p, up);
  pg_set_free_offset(buf, static_cast<uint16_t>(fo2));
  pg_set_free_bytes(buf, static_cast<int>(P - PG_OVERHEAD - (fo2 - PG_RECORDS) - 2 * n));
  *changed = up == 0 ? at + klen : (fo > fo2 ? fo : fo2);
  *kept = up == 0 ? p : n;
  return true;
}

// A node changed in place, its new bytes, and the entry its change starts from; spans, when
// set, holds the ranges that changed (else they are found by comparing from that entry on).
struct StagedNode {
  const BtRaw *r;
  uint8_t *buf;
  uint32_t from;
  const BtSpans *spans = nullptr;
};

// Stages the three nodes of a change in the order of their dbkeys, as the working set writes them.
int stage_three(StagedNode (&outs)[3], const BtGeom &g) {
  auto order = [&](int a, int b) {
    if (outs[b].r->key < outs[a].r->key) std::swap(outs[a], outs[b]);
  };
  order(0, 1);
  order(1, 2);
  order(0, 1);
  for (const StagedNode &o : outs) {
    BtSpans sp;
    if (o.spans) {
      sp = *o.spans;
    } else {
      bt_gapedges(o.buf, o.r->pg, g);
      bt_splicespans(&sp, o.r->pg, o.buf, g, o.from);
    }
    if (!bt_stageheld(*o.r, o.buf, sp)) return 0;
    bt_offercanonical(o.buf, g, o.r->key);
  }
  return 1;
}

// bt_splice of the piece behind the last entry of the canonical leaf in buf, which holds a
// trailer, made in place: the entry takes the trailer's place, the trailer moves behind it, a
// slot and the header follow. The ranges that differ from old (the page buf was copied from)
// are added to sp. false, buf unchanged, when the leaf has no trailer or the result does not
// fit the page.
bool append_entry(uint8_t *buf, const uint8_t *old, const BtGeom &g, const BtPiece &e, BtSpans *sp) {
  const uint32_t P = g.P, n = pg_slot_count(buf), fo = pg_free_offset(buf);
  if ((n == 0 && fo == PG_RECORDS) || fo < PG_RECORDS + BT_LEAF_TRAILER) return false;
  const uint32_t end = fo - BT_LEAF_TRAILER, fo2 = fo + e.len, n2 = n + 1;
  if (n2 > g.S || fo2 - PG_RECORDS + 2 * n2 > P - PG_OVERHEAD) return false;
  const uint32_t link = db_rd32(buf + end);
  memcpy(buf + end, e.bytes, e.len);
  db_wr32(buf + end + e.len, link);
  pg_set_slot(buf, P, n, static_cast<uint16_t>(e.chain ? -static_cast<int>(end) : static_cast<int>(end)));
  pg_set_free_offset(buf, static_cast<uint16_t>(fo2));
  pg_set_free_bytes(buf, static_cast<int>(P - PG_OVERHEAD - (fo2 - PG_RECORDS) - 2 * n2));
  pg_set_slot_count(buf, n2);
  // The new entry's range and the new slot's may be joined across a few bytes of the gap.
  bt_gapedges(buf, old, g);
  bt_span(sp, old, buf, PG_FREE_OFFSET, PG_FREE_PREV);
  bt_span(sp, old, buf, end, fo2);
  bt_span(sp, old, buf, P - 6 - 2 * n, P - 4 - 2 * n);
  return true;
}

// db_btshift in place for the full leaf of the descent: its newest path step is the parent Q,
// whose entry at the step's position holds the left sibling. -1 when the general path must do
// it (a split among others), else 1 or 0 with a code.
int shift_inplace(DB_HANDLE *h, const Descent &d, const SearchKey &k, uint32_t dbkey) {
  const BtGeom g = bt_geom(h);
  const Step &pe = d.path[d.depth - 1];
  BtRaw q, n = d.raw, s;
  if (pe.direction != 1 || !bt_rawget(h, pe.node, &q)) return -1;
  // Q and S are looked at in copies of the bytes they use, which the changes are then made on.
  static uint8_t qbuf[DB_MAXPAGESIZE], nbuf[DB_MAXPAGESIZE], sbuf[DB_MAXPAGESIZE];
  bool canonical;
  uint8_t *qb = bt_usecopy(qbuf, q.pg, g, q.key, &canonical);
  const uint32_t qp = pe.position, qn = pg_slot_count(qb);
  if (!canonical || bt_rawleaf(qb, g) || qp >= qn) return -1;
  // N: a known copy is changed where it stands; else the page itself is checked and the
  // shifted leaf built from it (a copy of it when the new key goes to its left).
  uint8_t *nb = bt_usecopy(nullptr, n.pg, g, n.key, &canonical);
  const uint8_t *nold = nb ? nb : n.pg;
  if (!canonical || pg_slot_count(nold) == 0) return -1;
  const uint32_t p = d.position;
  if (!nb) {
    nb = nbuf;
    if (p == 0) bt_copyused(nbuf, n.pg, g);
  }
  const uint8_t *qe = qb + bt_rawoff(qb, g, qp);
  uint32_t right = qp + 1 < qn ? db_rd32(qb + bt_rawoff(qb, g, qp + 1) + BT_DBKEY)
                               : db_rd32(qb + pg_free_offset(qb) - BT_INNER_TRAILER);
  if (right != d.leaf) return -1;
  if (!bt_rawget(h, db_rd32(qe + BT_DBKEY), &s)) return -1;
  // S: a known copy, or a copy of the bytes it uses when staging is to keep its image. Else
  // only the bytes that appending an entry reads are taken (the header and the trailer) and
  // the page is checked where it stands; the rest is copied should the append not do.
  uint8_t *sb = bt_usecopy(nullptr, s.pg, g, s.key, &canonical);
  if (!canonical || !bt_rawleaf(s.pg, g)) return -1;
  bool spart = false;
  if (!sb) {
    sb = sbuf;
    if (const uint32_t fo = pg_free_offset(s.pg); bt_offeredlately(s.key) || fo < PG_RECORDS + BT_LEAF_TRAILER) {
      bt_copyused(sbuf, s.pg, g);
    } else {
      memcpy(sbuf, s.pg, PG_RECORDS);
      memcpy(sbuf + fo - BT_LEAF_TRAILER, s.pg + fo - BT_LEAF_TRAILER, BT_LEAF_TRAILER);
      spart = true;
    }
  }
  if (s.key == n.key || s.key == q.key || n.key == q.key) return -1;
  uint8_t kent[DB_MAXPAGESIZE];
  const uint32_t klen = static_cast<uint32_t>(single_entry(kent, dbkey, k));
  // The entry that moves into S, and the smallest key left in N: the new separator.
  BtPiece moved = p > 0 ? BtPiece{n.pg + bt_rawoff(nold, g, 0), bt_rawlen(nold, g, 0), bt_rawchain(nold, g, 0)}
                        : BtPiece{kent, klen, false};
  // (in N's page, whose used bytes a known copy equals: they stay as they are while N changes)
  const char *sep = p == 1 ? reinterpret_cast<const char *>(k.b.data()) : entry_key(n.pg, g, p == 0 ? 0 : 1);
  const size_t slen = p == 1 ? k.len : strlen(sep);
  const uint32_t sn = pg_slot_count(sb);
  BtSpans sspans, qspans;
  const BtSpans *ssp = &sspans, *qsp = nullptr;
  if (!append_entry(sb, s.pg, g, moved, &sspans)) {
    if (spart) bt_copyused(sbuf, s.pg, g);
    if (!bt_splice(sb, g, sn, sn, &moved, 1)) return -1;
    ssp = nullptr;
  }
  // N's changed ranges: those bt_splicespans finds from entry 0, looked for only where the
  // rebuild changed bytes.
  BtSpans nspans;
  const BtSpans *nsp = nullptr;
  if (p > 0) {
    uint32_t changed, kept;
    if (!shift_rebuild(nb, nold, g, p, kent, klen, &changed, &kept)) return -1;
    bt_gapedges(nb, n.pg, g);
    bt_span(&nspans, n.pg, nb, PG_FREE_OFFSET, PG_FREE_PREV);
    bt_span(&nspans, n.pg, nb, PG_RECORDS, changed);
    bt_span(&nspans, n.pg, nb, g.P - 4 - 2 * kept, g.P - 4);
    nsp = &nspans;
#ifndef NDEBUG
    BtSpans all;
    bt_splicespans(&all, n.pg, nb, g, 0);
    if (all.n != nspans.n) abort();
    for (int i = 0; i < all.n; ++i)
      if (all.s[i].at != nspans.s[i].at || all.s[i].n != nspans.s[i].n) abort();
#endif
  }
  const uint32_t qo = bt_rawoff(qb, g, qp), qlen = bt_rawlen(qb, g, qp);
  if (qlen == BT_KEY + slen + 1) {
    // A separator of the old one's length: its bytes and the count change where they stand.
    uint8_t *at = qb + qo;
    db_wr32(at + BT_COUNT, db_rd32(at + BT_COUNT) + 1);
    memcpy(at + BT_KEY, sep, slen + 1);
    bt_span(&qspans, q.pg, qb, qo + BT_COUNT, qo + qlen);
    qsp = &qspans;
  } else {
    uint8_t qent[DB_MAXPAGESIZE];
    memcpy(qent, qe, BT_KEY);
    db_wr32(qent + BT_COUNT, db_rd32(qe + BT_COUNT) + 1);
    memcpy(qent + BT_KEY, sep, slen + 1);
    BtPiece qpiece = {qent, static_cast<uint32_t>(BT_KEY + slen + 1), false};
    if (!bt_splice(qb, g, qp, qp + 1, &qpiece, 1)) return -1;
  }
  db_iocounts.read += 5;  // the sibling test reads parent and sibling, the shift those and the leaf
  memo.h = h;
  memo.g = g;
  memo.key = n.key;
  memo.from = nb;
  memo.fo = pg_free_offset(nb);
  memo.n = pg_slot_count(nb);
  memo.shifted = true;
  memo.p = p;
  if (p > 0) {
    memcpy(moved_entry, moved.bytes, moved.len);
    memo.moved = {moved_entry, moved.len, moved.chain};
  }
  StagedNode outs[3] = {{&q, qb, qp, qsp}, {&s, sb, sn, ssp}, {&n, nb, 0, nsp}};
  return stage_three(outs, g);
}

// db_btsplit in place for the full leaf N of the descent whose parent Q (the newest path step)
// can take the separator: the new right leaf R is allocated as the general path allocates it,
// and N, R and Q are changed together with the counts above Q. `reads`: the pages the sibling
// test read. -1 when the general path must do it (nothing allocated or changed then), else 1,
// or 0 with a code.
int split_inplace(DB_HANDLE *h, const Descent &d, const SearchKey &k, uint32_t dbkey, uint32_t reads) {
  const BtGeom g = bt_geom(h);
  const Step &pe = d.path[d.depth - 1];
  BtRaw q, n = d.raw;
  if (!bt_rawget(h, pe.node, &q) || q.key == n.key) return -1;
  static uint8_t ob[DB_MAXPAGESIZE], nb[DB_MAXPAGESIZE], qb[DB_MAXPAGESIZE], rb[DB_MAXPAGESIZE];
  bt_copyused(ob, n.pg, g);
  bt_copyused(qb, q.pg, g);
  if (!bt_canonical(ob, g, n.key) || !bt_rawleaf(ob, g) || !bt_canonical(qb, g, q.key) || bt_rawleaf(qb, g))
    return -1;
  const uint32_t nn = pg_slot_count(ob), qn = pg_slot_count(qb), p = d.position;
  if (nn == 0 || p > nn) return -1;
  uint8_t kent[DB_MAXPAGESIZE];
  const uint32_t klen = static_cast<uint32_t>(single_entry(kent, dbkey, k));
  // The entries with the new one at p, and where they divide (choose_split for a leaf).
  // Entry j of the canonical leaf runs from its slot's offset to the next one's (the trailer
  // for the last one); a negative slot is a chain.
  static std::vector<BtPiece> e;
  e.resize(nn + 1);
  const uint32_t oend = pg_free_offset(ob) - BT_LEAF_TRAILER;
  {
    const uint8_t *sl = ob + g.P - 6;  // slot j at sl - 2j
    int16_t v = static_cast<int16_t>(db_rd16(sl));
    BtPiece *out = e.data();
    for (uint32_t j = 0; j < nn; ++j) {
      if (j == p) *out++ = {kent, klen, false};
      const uint32_t off = static_cast<uint32_t>(v < 0 ? -v : v);
      const int16_t w = j + 1 < nn ? static_cast<int16_t>(db_rd16(sl - 2 * (j + 1))) : static_cast<int16_t>(oend);
      *out++ = {ob + off, static_cast<uint32_t>(w < 0 ? -w : w) - off, v < 0};
      v = w;
    }
    if (p == nn) *out = {kent, klen, false};
  }
  const size_t N = e.size(), cap = g.P - PG_OVERHEAD;
  // The bytes and slots of the first j entries of the sequence: the leaf's entries before
  // the j (or j - 1) of them ahead of the new one end where the next one begins.
  auto pre = [&](size_t j) -> size_t {
    const size_t i = j <= p ? j : j - 1;
    const size_t end = i < nn ? static_cast<size_t>(e[i < p ? i : i + 1].bytes - ob) : oend;
    return end - PG_RECORDS + (j > p ? klen : 0) + 2 * j;
  };
  const size_t total = pre(N);
#ifndef NDEBUG
  for (size_t j = 0, sum = 0; j <= N; sum += j < N ? e[j].len + 2 : 0, ++j)
    if (pre(j) != sum) abort();
#endif
  auto larger = [&](size_t u) -> size_t {  // the larger half of division u, 0 when it does not fit
    if (u < 1 || u >= N || u > g.S || N - u > g.S) return 0;
    size_t l = pre(u) + BT_LEAF_TRAILER, r = total - pre(u) + BT_LEAF_TRAILER;
    return l <= cap && r <= cap ? (l > r ? l : r) : 0;
  };
  size_t u = preferred_split(nn, p + 1);
  if (!larger(u)) {
    size_t best = 0, best_max = 0;
    for (size_t c = 1; c < N; ++c)
      if (size_t m = larger(c); m && (!best || m < best_max)) best = c, best_max = m;
    if (!best) return -1;
    u = best;
  }
  const uint8_t *sk = e[u].bytes + (e[u].chain ? BT_DUPKEY : BT_KEY);
  const size_t slen = strlen(reinterpret_cast<const char *>(sk));
  // Q takes the separator before its first greater one; the child there must be N, and Q must
  // have room for the new entry.
  uint32_t at = 0;
  for (; at < qn; ++at) {
    int c = strcmp(reinterpret_cast<const char *>(qb + bt_rawoff(qb, g, at) + BT_KEY), reinterpret_cast<const char *>(sk));
    if (c == 0) return -1;
    if (c > 0) break;
  }
  const uint32_t held = at < qn ? db_rd32(qb + bt_rawoff(qb, g, at) + BT_DBKEY)
                                : db_rd32(qb + pg_free_offset(qb) - BT_INNER_TRAILER);
  if (held != d.leaf || qn + 1 > g.S ||
      static_cast<size_t>(pg_free_bytes(qb)) < slen + BT_KEY + 1 + 2)
    return -1;
  // Everything is known to fit: the new leaf, allocated as db_btsplit allocates it.
  const uint32_t rk = bt_newpage(h);
  if (!rk) return 0;
  bt_rawprepare(h);
  BtRaw r;
  if (!bt_rawget(h, pe.node, &q) || !bt_rawget(h, d.leaf, &n) || !bt_rawget(h, rk, &r) || r.key == q.key ||
      r.key == n.key) {
    db_keep(9);
    return 0;
  }
  bt_copyused(rb, r.pg, g);
  if (!bt_canonical(rb, g, r.key) || pg_slot_count(rb) != 0) {
    db_keep(9);
    return 0;
  }
  const uint32_t old_link = db_rd32(ob + pg_free_offset(ob) - BT_LEAF_TRAILER);
  // N keeps entries [0, u) of the sequence, R takes the rest.
  bt_copyused(nb, n.pg, g);
  uint32_t nfrom;
  bool ok;
  if (p < u) {
    BtPiece kp = {kent, klen, false};
    ok = bt_splice(nb, g, static_cast<uint32_t>(u - 1), nn, nullptr, 0) && bt_splice(nb, g, p, p, &kp, 1);
    nfrom = p < u - 1 ? p : static_cast<uint32_t>(u - 1);
  } else {
    ok = bt_splice(nb, g, static_cast<uint32_t>(u), nn, nullptr, 0);
    nfrom = static_cast<uint32_t>(u);
  }
  ok = ok && bt_splice(rb, g, 0, 0, e.data() + u, static_cast<int>(N - u));
  if (ok) {
    db_wr32(nb + pg_free_offset(nb) - BT_LEAF_TRAILER, r.key);
    db_wr32(rb + pg_free_offset(rb) - BT_LEAF_TRAILER, old_link);
    // Q: the separator with N and its count before the entry that held N, which now holds R.
    uint8_t sent[DB_MAXPAGESIZE];
    db_wr32(sent + BT_DBKEY, d.leaf);
    db_wr32(sent + BT_COUNT, static_cast<uint32_t>(u));
    memcpy(sent + BT_KEY, sk, slen + 1);
    BtPiece sp = {sent, static_cast<uint32_t>(BT_KEY + slen + 1), false};
    ok = bt_splice(qb, g, at, at, &sp, 1);
    if (ok) {
      const uint32_t ro = at + 1 < qn + 1 ? bt_rawoff(qb, g, at + 1) : pg_free_offset(qb) - BT_INNER_TRAILER;
      db_wr32(qb + ro + BT_DBKEY, r.key);
      db_wr32(qb + ro + BT_COUNT, static_cast<uint32_t>(N - u));
    }
  }
  if (!ok) {
    db_keep(9);
    return 0;
  }
  db_iocounts.read += reads + 2;  // the sibling test's reads, then the leaf and the parent
  StagedNode outs[3] = {{&q, qb, at}, {&n, nb, nfrom}, {&r, rb, 0}};
  return stage_three(outs, g);
}

// 1 done, 0 failed with a code, -1 not done (nothing changed): the general path takes over.
// klen: strlen(key).
int insert_inplace(DB_HANDLE *h, DB_TYPE *type, uint32_t dbkey, const char *key, size_t klen) {
  memo.pending = false;
  if (!bt_inplace(h) || type->dict_dbkey == 0) return -1;
  db_usehandle(h);
  bt_rawprepare(h);
  uint32_t root = 0;
  if (!root_inplace(h, type->dict_dbkey, &root) || root == 0) return -1;
  bt_unstage();
  static SearchKey k;
  k.set(key, klen);
  static Descent d;
  if (!descend(h, root, k, &d, true)) return -1;
  const BtGeom g = bt_geom(h);
  const uint8_t *lp = d.raw.pg;
  const uint32_t reads = 1 + static_cast<uint32_t>(d.depth) + 1;  // the root reference, the descent
  int r;
  if (d.found) {
    cursor_at(d.raw, d.leaf, d.position, g.P);
    r = dupput_inplace(h, d.raw, dbkey, d.position);
  } else if (static_cast<uint16_t>(pg_free_bytes(lp)) >= k.len + BT_KEY + 3 && pg_slot_count(lp) < g.S) {
    r = putkey_inplace(h, d.raw, d.leaf, k, dbkey, d.position);
    if (r == 1 && d.depth > 0) r = counts_inplace(h, d, d.depth - 1, true);
    if (r < 0) return -1;
  } else {
    if (d.depth == 0) return -1;
    // db_btleftfull: a shift when the sibling left of the leaf under the same parent has a free
    // slot, else a split.
    const Step &pe = d.path[d.depth - 1];
    BtRaw q, s;
    if (!bt_rawget(h, pe.node, &q)) return -1;
    uint32_t qn = pg_slot_count(q.pg);
    if (pe.position >= qn) return -1;
    int16_t v = static_cast<int16_t>(pg_slot(q.pg, g.P, pe.position));
    uint32_t off = static_cast<uint32_t>(std::abs(v));
    if (!v || off < PG_RECORDS || off + BT_KEY > g.P) return -1;
    uint32_t sib = db_rd32(q.pg + off + BT_DBKEY);
    bool full = true;
    uint32_t test_reads = 1;
    if (pe.direction != 0 && sib != d.leaf) {
      if (!bt_rawget(h, sib, &s)) return -1;
      test_reads = 2;
      full = pg_slot_count(s.pg) >= g.S;
    }
    if (full) {
      cursor_at(d.raw, d.leaf, d.position, g.P);
      r = split_inplace(h, d, k, dbkey, test_reads);
      if (r < 0) return -1;
      if (r == 1 && d.depth > 1) r = counts_inplace(h, d, d.depth - 2, false);
      if (r != 1) bt_unstage();
    } else {
      // The cursor holds the leaf as the descent found it: made later from the leaf as the
      // shift leaves it, or now when the shift is not made whole (nothing is written yet).
      db_btcursor.node = nullptr;
      r = shift_inplace(h, d, k, dbkey);
      if (r != 1) cursor_at(d.raw, d.leaf, d.position, g.P);
      if (r < 0) return -1;
      if (r == 1) {
        db_btcursor.position = static_cast<uint16_t>(d.position);
        db_btcursor.dbkey = d.leaf;
        memo.pending = true;
        if (d.depth > 1) r = counts_inplace(h, d, d.depth - 2, true);
      }
    }
  }
  if (r < 0) {
    bt_unstage();
    return -1;
  }
  db_iocounts.read += reads;
  const bool written = bt_commit(h);
  if (!written) r = 0;
  if (memo.pending) {
    memo.pending = false;
    db_btcursor.node.lazy = true;
    // The leaf after a shift may be left as it was or as it became by a failed write: its
    // copy is made now, from the shifted leaf's bytes that the change was made in.
    if (!written && memo.shifted) {
      bt_cursorload();
    } else {
      memo.from = nullptr;
    }
  }
  type->index_root = root;
  if (r == 1) type->index_count++;
  return r;
}

// db_btsearch with "EQ" on the nodes in place: path, cursor and code as the scan leaves them;
// false, nothing changed, when the page services must do it.
bool search_inplace(DB_HANDLE *h, uint32_t root, const char *key) {
  if (!bt_inplace(h)) return false;
  db_usehandle(h);
  bt_rawprepare(h);
  static SearchKey k;
  k.set(key);
  static Descent d;
  if (!descend(h, root, k, &d, false)) return false;
  db_iocounts.read += static_cast<uint32_t>(d.depth) + 1;
  for (int i = 0; i < d.depth; ++i) {
    const Step &e = d.path[i];
    if (!db_btpathpush(e.node, e.position, e.direction, e.equal)) return true;
  }
  cursor_at(d.raw, d.leaf, d.position, h->files->page_size);
  if (d.found) db_state = 37;
  return true;
}

}  // namespace

int db_btinsert(DB_HANDLE *h, DB_TYPE *type, uint32_t dbkey, const char *key) {
  if (!bt_goodargs(h, type, key)) return 0;
  db_state = 0;
  const size_t klen = strlen(key);
  if (klen > db_btmaxkey(h)) {
    db_state = 15;
    return 0;
  }
  db_btpathfree();
  if (int r = insert_inplace(h, type, dbkey, key, klen); r >= 0) return r;
  bt_settype(type);
  BtScope scope;
  // The dictionary record holds the root; a rolled-back transaction may have left the
  // descriptor's copy behind.
  if (type->dict_dbkey) {
    uint32_t root = db_getroot(h, type->dict_dbkey);
    if (db_state) {
      bt_settype(nullptr);
      return scope.finish(h, 0);
    }
    type->index_root = root;
  }
  if (type->index_root == 0 && !db_btnewroot(h, type, type->dict_dbkey, 1)) {
    bt_settype(nullptr);
    return scope.finish(h, 0);
  }
  db_btsearch(h, type->index_root, key, "EQ", 0);
  BtreePathEntry *parent = nullptr;
  if (db_btcursor.node && (db_state == 0 || db_state == 37)) {
    if (db_state == 37) {
      db_state = 0;
      db_btadddup(h, type->dict_dbkey, dbkey);
    } else {
      BtGeom g = bt_geom(h);
      parent = db_btpathpop();
      if (!parent) db_state = 0;
      const uint8_t *leaf = db_btcursor.node;
      uint32_t lk = db_btcursor.dbkey;
      uint16_t p = db_btcursor.position;
      size_t need = strlen(key) + BT_KEY + 3;
      bool room = static_cast<uint16_t>(pg_free_bytes(leaf)) >= need && pg_slot_count(leaf) < g.S;
      if (room) {
        if (db_btputkey(h, db_btcursor.node, lk, key, dbkey, p) && parent)
          db_btpathcount(h, parent, 1);
      } else {
        int full = 1;
        if (parent) {
          full = db_btleftfull(h, lk, parent);
          db_btpathpush(parent->node, parent->position, parent->direction, parent->equal);
        }
        if (db_state == 0) {
          if (!parent || full) db_btsplit(h, key, type->dict_dbkey, lk, dbkey, 1, 0, 0);
          else db_btshift(h, type->dict_dbkey, lk, key, dbkey, p, path);
        }
        if (db_state == 0 && path) db_btpathcount(h, path, 1);
      }
    }
  } else if (!db_btcursor.node) {
    db_keep(9);
  }
  db_btpathfree();
  if (parent) kp_freemem(parent);
  int ok = scope.finish(h, db_state == 0);
  if (ok) type->index_count++;
  bt_settype(nullptr);
  return ok;
}

uint8_t *bt_cursorload() {
  BtreeCursorNode &c = db_btcursor.node;
  c.lazy = false;
  std::vector<uint8_t> &v = cursor_page();
  const uint32_t P = memo.g.P;
  v.resize(P);
  uint8_t *d = v.data();
  // The leaf as it stands (after a put, outside the ranges written, it holds what it held before).
  uint32_t fo = memo.fo, low = P - 4 - 2 * memo.n;
  BtRaw r;
  const uint8_t *src = memo.from;
  if (!src) {
    bt_rawprepare(memo.h);
    if (bt_rawget(memo.h, memo.key, &r) && r.f->page_size == P) src = r.pg;
  }
  if (src) {
    memcpy(d, src, fo);
    memcpy(d + low, src + low, P - low);
  } else if (DB_EXTENT *f = db_extent(memo.h, memo.key); !f || f->page_size != P ||
             !db_ioread(f, db_pageoffset((memo.key - f->first_dbkey) / f->slots + 1, P, f->base), d, P)) {
    memset(d, 0, P);
  }
  if (!memo.shifted) {
    for (const BtSpan &x : memo.r) memcpy(d + x.at, put_page + x.at, x.n);
  } else if (memo.p > 0) {
    // The shift's change undone: the new key out of p - 1, the moved entry back at 0.
    bt_splice(d, memo.g, memo.p - 1, memo.p, nullptr, 0);
    bt_splice(d, memo.g, 0, 0, &memo.moved, 1);
    fo = pg_free_offset(d);
    low = P - 4 - 2 * pg_slot_count(d);
  }
  memo.from = nullptr;
  // Of the free gap, zeros at both ends, as cursor_at leaves them.
  if (low - fo <= 64) {
    memset(d + fo, 0, low - fo);
  } else {
    memset(d + fo, 0, 32);
    memset(d + low - 32, 0, 32);
  }
  pg_set_dbkey(d, memo.key);
  c.p = d;
  return d;
}
