// Record database B-tree index: key-order walks over an entity type's tree — all records,
// records by pattern, first, last, next and previous key, the number of keys and a run of
// keys by position (see dbbtree.h).
//
// The walks read nodes as they stand in the page buffers (nothing is changed). Leaves are
// followed through their trailers, so leaves emptied by deletions are passed over; inner nodes
// are chosen by their key counts, so a position is reached by reading one node per level.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbbtnode.h"
#include "dbbtree.h"
#include "dbcache.h"
#include "dbrecord.h"
#include "dbrel.h"
#include "runtime/kpmatch.h"
#include "runtime/kpmem.h"

namespace {

// Switches direct mode on for a walk's reads and back off when the walk switched it on.
class DirectReads {
 public:
  explicit DirectReads(DB_HANDLE *h) : h_(h), was_(h->direct) { h->direct = 1; }
  ~DirectReads() {
    if (!was_) h_->direct = 0;
  }
  DirectReads(const DirectReads &) = delete;
  DirectReads &operator=(const DirectReads &) = delete;

 private:
  DB_HANDLE *h_;
  uint16_t was_;
};

// A node as it stands in its file's page buffer (valid until the next page read); null with
// code (kept) when it cannot be read or is not a node.
const uint8_t *node_at(DB_HANDLE *h, uint32_t k, uint16_t code) {
  DB_EXTENT *f = db_getpage(h, k, nullptr);
  if (!f) {
    if (db_state == 10) db_state = code;
    else db_keep(code);
    return nullptr;
  }
  BtGeom g = bt_geom(h);
  uint32_t kind = pg_next_page(f->page, g.P);
  if ((kind != PG_LEAF && kind != PG_INNER) || pg_slot_count(f->page) > g.S) {
    db_keep(code);
    return nullptr;
  }
  return f->page;
}

// The next-leaf link of a leaf (0 for a leaf without trailer).
uint32_t leaf_link(const uint8_t *pg) {
  uint16_t fo = pg_free_offset(pg);
  return fo >= PG_RECORDS + BT_LEAF_TRAILER ? db_rd32(pg + fo - BT_LEAF_TRAILER) : 0;
}

// Child i of an inner node (i = slot_count: the rightmost child) and its key count.
uint32_t child_at(const uint8_t *pg, const BtGeom &g, uint32_t i, uint32_t *count) {
  if (i < pg_slot_count(pg)) {
    int16_t s = static_cast<int16_t>(pg_slot(pg, g.P, i));
    if (!s) {
      *count = 0;
      return 0;
    }
    *count = db_rd32(pg + std::abs(s) + BT_COUNT);
    return db_rd32(pg + std::abs(s) + BT_DBKEY);
  }
  uint16_t fo = pg_free_offset(pg);
  *count = db_rd32(pg + fo - 4);
  return db_rd32(pg + fo - BT_INNER_TRAILER);
}

// A bound on the leaves of a walk: the pages of the database.
uint32_t page_bound(DB_HANDLE *h) {
  uint32_t n = 0;
  for (DB_EXTENT *f = h->files; f; f = f->next)
    n += (f->last_dbkey - f->first_dbkey) / f->slots + 2;
  return n + 16;
}

// The leftmost leaf below root; 0 with code when a node cannot be read.
uint32_t leftmost(DB_HANDLE *h, uint32_t root, uint16_t code) {
  BtGeom g = bt_geom(h);
  uint32_t k = root;
  for (int depth = 0; depth < 64; ++depth) {
    const uint8_t *pg = node_at(h, k, code);
    if (!pg) return 0;
    if (bt_rawleaf(pg, g)) return k;
    uint32_t c;
    k = child_at(pg, g, 0, &c);
  }
  db_keep(DB_DAMAGED);  // deeper than any tree: the children run in a circle
  return 0;
}

uint32_t *result_of(const std::vector<uint32_t> &keys) {
  auto *r = static_cast<uint32_t *>(db_resultalloc(keys.size() + 1, sizeof(uint32_t)));
  if (!r) {
    db_keep(8);
    return nullptr;
  }
  if (!keys.empty()) memcpy(r, keys.data(), keys.size() * sizeof(uint32_t));
  r[keys.size()] = 0;
  return r;
}

// Appends the record dbkeys of leaf entry i (a chain's in their stored order).
bool take_entry(const uint8_t *pg, const BtGeom &g, uint32_t i, std::vector<uint32_t> *out) {
  int16_t s = static_cast<int16_t>(pg_slot(pg, g.P, i));
  if (s == 0) return false;
  if (s > 0) {
    out->push_back(db_rd32(pg + s + BT_DBKEY));
    return true;
  }
  size_t off = static_cast<size_t>(-s);
  uint32_t r = db_rd16(pg + off + BT_DUPN);
  const char *k = reinterpret_cast<const char *>(pg + off + BT_DUPKEY);
  const uint8_t *d = pg + off + BT_DUPKEY + strlen(k) + 1;
  for (uint32_t j = 0; j < r && d + 4 * (j + 1) <= pg + g.P; ++j) out->push_back(db_rd32(d + 4 * j));
  return true;
}

// The dictionary record and the root of a type named by text: 0 with 11 or 20 on failure;
// root 0 for a type without a tree.
bool named_root(DB_HANDLE *h, const char *name, uint32_t *root) {
  if (!h || !name || !*name) {
    db_keep(11);
    return false;
  }
  if (h->magic != DB_MAGIC) {
    db_keep(34);
    return false;
  }
  uint32_t dict = db_find(h, nullptr, name, nullptr, 0);
  if (!dict) {
    db_state = 20;
    return false;
  }
  db_state = 0;
  *root = db_getroot(h, dict);
  return db_state == 0;
}

bool has_letters(const std::string &s) {
  for (unsigned char c : s)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80) return true;
  return false;
}

}  // namespace

uint32_t *db_findidx(DB_HANDLE *h, const char *type_name) {
  uint32_t root = 0;
  if (!named_root(h, type_name, &root)) return nullptr;
  std::vector<uint32_t> keys;
  if (root == 0) return result_of(keys);
  DirectReads direct(h);
  BtGeom g = bt_geom(h);
  uint32_t k = leftmost(h, root, 9);
  if (!k) return nullptr;
  for (uint32_t steps = page_bound(h); k; --steps) {
    if (!steps) {  // more leaves than pages: the leaf chain runs in a circle
      db_keep(DB_DAMAGED);
      return nullptr;
    }
    const uint8_t *pg = node_at(h, k, 9);
    if (!pg) return nullptr;
    uint32_t n = pg_slot_count(pg);
    for (uint32_t i = 0; i < n; ++i)
      if (!take_entry(pg, g, i, &keys)) {
        db_state = 10;
        return nullptr;
      }
    k = leaf_link(pg);
  }
  return result_of(keys);
}

uint32_t *db_findmatch(DB_HANDLE *h, const char *type_name, const char *pattern,
                       int16_t case_flag) {
  uint32_t root = 0;
  if (!pattern) {
    db_keep(11);
    return nullptr;
  }
  if (!named_root(h, type_name, &root)) return nullptr;
  std::vector<uint32_t> keys;
  if (root == 0) return result_of(keys);
  DirectReads direct(h);
  BtGeom g = bt_geom(h);
  // The literal prefix: up to the first wildcard that is not escaped.
  std::string prefix;
  bool wild = false;
  for (const char *p = pattern; *p; ++p) {
    if (*p == '*' || *p == '?') {
      wild = true;
      break;
    }
    if (*p == '\\' && p[1]) ++p;
    prefix += *p;
  }
  // With case ignored, every spelling of the prefix sorts between its upper-case and its
  // lower-case form; the scan runs over that range and a mismatch does not end it.
  std::string lo = prefix, hi = prefix;
  bool ignore = case_flag == 0 && has_letters(prefix);
  if (ignore) {
    kp_strupr(lo.data());
    kp_strlwr(hi.data());
  }
  db_btpathfree();
  uint32_t k;
  uint32_t start = 0;
  if (!lo.empty()) {
    db_btsearch(h, root, lo.c_str(), "EQ", 0);
    uint16_t code = db_state;
    db_btpathfree();
    if (!db_btcursor.node || (code != 0 && code != 37)) return nullptr;
    k = db_btcursor.dbkey;
    start = db_btcursor.position;
  } else {
    k = leftmost(h, root, 9);
    if (!k) return nullptr;
  }
  const size_t plen = prefix.size();
  bool done = false;
  for (uint32_t steps = page_bound(h); k && !done; --steps) {
    if (!steps) {  // more leaves than pages: the leaf chain runs in a circle
      db_keep(DB_DAMAGED);
      return nullptr;
    }
    const uint8_t *pg = node_at(h, k, 9);
    if (!pg) return nullptr;
    uint32_t n = pg_slot_count(pg);
    for (uint32_t i = start; i < n; ++i) {
      const char *key = bt_rawkey(pg, g, i);
      if (!key) {
        db_state = 10;
        return nullptr;
      }
      if (plen) {
        int c = strncmp(key, ignore ? hi.c_str() : prefix.c_str(), plen);
        if (ignore ? c > 0 : c != 0) {
          done = true;
          break;
        }
      }
      if (kp_match(key, pattern, case_flag) > 0) {
        take_entry(pg, g, i, &keys);
      } else if (!wild && !ignore) {
        done = true;
        break;
      }
    }
    start = 0;
    if (!done) k = leaf_link(pg);
  }
  return result_of(keys);
}

namespace {

// The record of the index's first key (or last): down the first (last) subtree that holds keys,
// along the leaf chain past empty leaves.
uint32_t end_record(DB_HANDLE *h, DB_TYPE *type, bool last) {
  if (!h || !type || type->dict_dbkey == 0) return 0;
  DirectReads direct(h);
  uint32_t k = db_getroot(h, type->dict_dbkey);
  BtGeom g = bt_geom(h);
  for (uint32_t steps = page_bound(h); k && steps; --steps) {
    const uint8_t *pg = node_at(h, k, 9);
    if (!pg) return 0;
    uint32_t n = pg_slot_count(pg);
    if (bt_rawleaf(pg, g)) {
      if (n) return bt_rawrecord(pg, g, last ? n - 1 : 0);
      k = leaf_link(pg);
      continue;
    }
    uint32_t next = 0;
    for (uint32_t j = 0; j <= n && !next; ++j) {
      uint32_t c, child = child_at(pg, g, last ? n - j : j, &c);
      if (c > 0) next = child;
    }
    k = next;
  }
  return 0;
}

// Looks the key up in the type's index, leaving cursor and path at it; false when the index
// has no root.
bool seek_key(DB_HANDLE *h, DB_TYPE *type, const char *key) {
  uint32_t root = db_getroot(h, type->dict_dbkey);
  if (!root) return false;
  db_btpathfree();
  db_btsearch(h, root, key, "EQ", 0);
  return true;
}

}  // namespace

uint32_t db_idxfirst(DB_HANDLE *h, DB_TYPE *type) { return end_record(h, type, false); }

uint32_t db_idxlast(DB_HANDLE *h, DB_TYPE *type) { return end_record(h, type, true); }

uint32_t db_idxnext(DB_HANDLE *h, DB_TYPE *type, const char *key) {
  if (!h || !type || type->dict_dbkey == 0 || !key || !*key) return 0;
  DirectReads direct(h);
  if (!seek_key(h, type, key)) return 0;
  BtGeom g = bt_geom(h);
  db_btpathfree();
  if (!db_btcursor.node) return 0;
  uint32_t pos = db_btcursor.position;
  if (db_state == 37) {
    db_state = 0;
    ++pos;
  }
  const uint8_t *pg = db_btcursor.node;
  uint32_t n = pg_slot_count(pg);
  if (n && pos < n) return bt_rawrecord(pg, g, pos);
  uint32_t k = leaf_link(pg);
  for (uint32_t steps = page_bound(h); k && steps; --steps) {
    pg = node_at(h, k, 9);
    if (!pg || !bt_rawleaf(pg, g)) return 0;
    if (pg_slot_count(pg)) return bt_rawrecord(pg, g, 0);
    k = leaf_link(pg);
  }
  return 0;
}

uint32_t db_idxprior(DB_HANDLE *h, DB_TYPE *type, const char *key) {
  if (!h || !type || type->dict_dbkey == 0 || !key || !*key) return 0;
  DirectReads direct(h);
  if (!seek_key(h, type, key)) return 0;
  BtGeom g = bt_geom(h);
  if (!db_btcursor.node) {
    db_btpathfree();
    return 0;
  }
  db_state = 0;
  int want = static_cast<int>(db_btcursor.position) - 1;
  if (pg_slot_count(db_btcursor.node) && want >= 0) {
    db_btpathfree();
    return bt_rawrecord(db_btcursor.node, g, static_cast<uint32_t>(want));
  }
  // Back up the path to the nearest subtree on the left that holds keys.
  uint32_t down = 0;
  while (!down) {
    BtreePathEntry *e = db_btpathpop();
    if (!e) {
      db_state = 0;
      return 0;
    }
    const uint8_t *pg = node_at(h, e->node, 10);
    if (!pg) {
      kp_freemem(e);
      db_btpathfree();
      return 0;
    }
    int i = e->direction == 1 ? e->position : e->position - 1;
    for (; i >= 0 && !down; --i) {
      uint32_t c, child = child_at(pg, g, static_cast<uint32_t>(i), &c);
      if (c > 0) down = child;
    }
    kp_freemem(e);
  }
  db_btpathfree();
  for (int depth = 0; depth < 64; ++depth) {
    const uint8_t *pg = node_at(h, down, 9);
    if (!pg) return 0;
    uint32_t n = pg_slot_count(pg);
    if (bt_rawleaf(pg, g)) return n ? bt_rawrecord(pg, g, n - 1) : 0;
    uint32_t next = 0;
    for (uint32_t i = n + 1; i-- > 0 && !next;) {
      uint32_t c, child = child_at(pg, g, i, &c);
      if (c > 0) next = child;
    }
    if (!next) return 0;
    down = next;
  }
  return 0;
}

uint32_t db_idxcount(DB_HANDLE *h, DB_TYPE *type) {
  if (!h || !type || type->dict_dbkey == 0) return 0;
  DirectReads direct(h);
  uint32_t root = db_getroot(h, type->dict_dbkey);
  if (!root) return 0;
  const uint8_t *pg = node_at(h, root, 9);
  if (!pg) return 0;
  int32_t c = db_count(h, pg);
  return c > 0 ? static_cast<uint32_t>(c) : 0;
}

uint32_t *db_idxrange(DB_HANDLE *h, DB_TYPE *type, int32_t first, int32_t count) {
  if (!h || !type || first < 1 || type->dict_dbkey == 0) return nullptr;
  DirectReads direct(h);
  uint32_t root = db_getroot(h, type->dict_dbkey);
  if (!root) return nullptr;
  BtGeom g = bt_geom(h);
  const uint8_t *pg = node_at(h, root, 39);
  if (!pg) return nullptr;
  int64_t total = db_count(h, pg);
  const int64_t a = first;
  if (total < a) {
    db_state = 39;
    return nullptr;
  }
  int64_t n = count > 0 ? count : total;
  if (count > 0 && a + count - 1 > total) n = total - a + 1;
  std::vector<uint32_t> keys;
  keys.reserve(static_cast<size_t>(n));
  // Down by the counts: s keys lie before the current node.
  int64_t s = 0;
  uint32_t k = root;
  for (int depth = 0; !bt_rawleaf(pg, g); ++depth) {
    uint32_t entries = pg_slot_count(pg);
    uint32_t next = 0;
    for (uint32_t i = 0; i < entries && !next; ++i) {
      uint32_t c, child = child_at(pg, g, i, &c);
      if (s + c >= a) next = child;
      else s += c;
    }
    if (!next) {
      uint32_t c, child = child_at(pg, g, entries, &c);
      if (s + c < a) {
        db_state = 39;
        return nullptr;
      }
      next = child;
    }
    k = next;
    pg = depth < 64 ? node_at(h, k, 39) : nullptr;
    if (!pg) {
      db_state = 39;
      return nullptr;
    }
  }
  uint32_t i = static_cast<uint32_t>(a - s - 1);
  if (i >= pg_slot_count(pg)) {
    db_state = 39;
    return nullptr;
  }
  for (uint32_t steps = page_bound(h); static_cast<int64_t>(keys.size()) < n && steps; --steps) {
    uint32_t entries = pg_slot_count(pg);
    for (; i < entries && static_cast<int64_t>(keys.size()) < n; ++i)
      keys.push_back(bt_rawrecord(pg, g, i));
    if (static_cast<int64_t>(keys.size()) >= n) break;
    k = leaf_link(pg);
    if (!k) break;
    pg = node_at(h, k, 39);
    if (!pg) {
      db_state = 39;
      return nullptr;
    }
    i = 0;
  }
  return result_of(keys);
}
