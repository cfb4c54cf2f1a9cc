// Record database dictionary of entity and relationship types (see dbdict.h).
#include "dbdict.h"

#include <cstring>
#include <string>
#include <vector>

#include "dbcache.h"
#include "dbrel.h"
#include "dbspace.h"
#include "dbtrans.h"
#include "runtime/kptree.h"

namespace {

// Looks types up, defines them and lists them through two layers: the handle's type tree, which
// holds DB_TYPE copies by name, and the dictionary records in the file. A lookup tries the tree,
// then searches the name's hash bucket and caches what it decodes. A definition starts with that
// lookup, builds the record with its id left blank, and has define number it, place it and list it
// in the root record. The pointers handed out lead into the tree's nodes, and failures leave a
// code in db_state.
bool bad(DB_HANDLE *h) {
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

// Caches a copy of the descriptor under its name; the node, or null with 18.
KP_TNODE *cache(DB_HANDLE *h, const DB_TYPE &t) {
  if (!h->types && !(h->types = kp_tinit())) {
    db_keep(18);
    return nullptr;
  }
  KP_TNODE *n = kp_tstore(h->types, t.name, &t, sizeof t, 0);
  if (!n) db_keep(18);
  return n;
}

// Caches a relationship under its name and its inverse name; the name's node or null.
KP_TNODE *cache_pair(DB_HANDLE *h, DB_TYPE t, const char *inverse) {
  KP_TNODE *n = cache(h, t);
  if (!n) return nullptr;
  h->last_type = n;
  // t came by value and the tree already holds its own copy, so the same struct can now become the
  // inverse: id 5 turns into -5 and the name is replaced, while dict_dbkey still names the one
  // record both share.
  t.type_id = static_cast<int16_t>(-t.type_id);
  snprintf(t.name, sizeof t.name, "%s", inverse);
  KP_TNODE *m = cache(h, t);
  if (!m) return nullptr;
  // The links must join the tree's copies, not the local t, which is gone after the return.
  auto *a = static_cast<DB_TYPE *>(n->data);
  auto *b = static_cast<DB_TYPE *>(m->data);
  a->inverse = b;
  b->inverse = a;
  return n;
}

// The dictionary record (kind 1 or 2) keyed by name, whole; its dbkey or 0 with 10. A name
// names one type of either kind, so one walk of the chain looks for both: it stops at the
// record, which the dictionary's records early in the chain mostly are.
uint32_t find_dict(DB_HANDLE *h, const char *name, std::vector<uint8_t> &rec) {
  DB_TYPE any = {};
  any.magic = DB_MAGIC;
  // define hashes with a descriptor that already has its kind and id, here only magic is set: a
  // record is found again only because both give the same bucket.
  uint32_t bucket = db_hash(h, &any, name);
  if (db_state) return 0;
  // Room for the longest record of this name: header 12, the name's NUL 1, and for a relationship
  // its id 2, an inverse of up to 255 and its NUL 1, together 271. An entity needs just 12 + 1 +
  // 24 besides the name.
  size_t size = strlen(name) + 271;
  rec.assign(size, 0);
  uint32_t k = db_getrec(h, bucket, name, rec.data(), static_cast<uint16_t>(size), DICT_ENTITY,
                         DICT_RELATION);
  if (k) return k;
  // Any other state is a real failure, such as a damaged page, and is passed on rather than
  // reported as a missing name.
  if (db_state != 10 && db_state != 0) return 0;
  db_state = 10;
  return 0;
}

bool valid_name(const char *name) { return name && *name && strlen(name) <= 255; }

}  // namespace

DB_TYPE *db_gettype(DB_HANDLE *h, const char *name) {
  if (!h || !name || !*name) {
    db_keep(11);
    return nullptr;
  }
  if (bad(h)) return nullptr;
  db_state = 0;
  if (h->types && *h->types) {
    auto *last = static_cast<KP_TNODE *>(h->last_type);
    // Repeated lookups of one name are answered by the last node without a tree search. An inverse
    // name can be found only here in the tree, since no record is keyed by it.
    KP_TNODE *n = last && strcmp(last->key, name) == 0 ? last : kp_tfind(h->types, name);
    if (n) {
      auto *t = static_cast<DB_TYPE *>(n->data);
      if (t->magic != DB_MAGIC) {
        db_state = 34;
        return nullptr;
      }
      h->last_type = n;
      return t;
    }
  }
  // valid_name lets no longer name be defined, so the answer is 10 without reading the file.
  if (strlen(name) > 255) {
    db_state = 10;
    return nullptr;
  }
  // Only dictionary records are looked at: a data record keyed by a type name cannot hide it.
  std::vector<uint8_t> rec;
  uint32_t k = find_dict(h, name, rec);
  if (!k) return nullptr;
  DB_TYPE t = {};
  t.rec_length = rec_length(rec.data());
  t.kind = static_cast<uint16_t>(rec_type(rec.data()));
  t.data_length = rec_data_length(rec.data());
  size_t nlen = strlen(name);
  // The data follows the header, the name and its NUL: for "Paragraph" it begins at 12 + 9 + 1 =
  // 22.
  const uint8_t *d = rec.data() + REC_HEADER + nlen + 1;
  snprintf(t.name, sizeof t.name, "%s", name);
  t.magic = DB_MAGIC;
  if (t.kind == DICT_ENTITY) {
    t.indexed = db_rd16(d + ENT_INDEXED);
    t.type_id = db_rds16(d + ENT_TYPE_ID);
    t.reserved_entries = db_rd16(d + ENT_RESERVED);
    t.spare = db_rd32(d + ENT_SPARE);
    t.bucket_count = db_rd32(d + ENT_BUCKETS);
    t.index_root = db_rd32(d + ENT_INDEX_ROOT);
    t.index_count = db_rd32(d + ENT_INDEX_COUNT);
    t.dict_dbkey = k;
    KP_TNODE *n = cache(h, t);
    if (!n) return nullptr;
    h->last_type = n;
    return static_cast<DB_TYPE *>(n->data);
  }
  t.type_id = db_rds16(d + RELT_TYPE_ID);
  t.dict_dbkey = k;
  std::string inverse(reinterpret_cast<const char *>(d + RELT_INVERSE));
  KP_TNODE *n = cache_pair(h, t, inverse.c_str());
  if (!n) return nullptr;
  h->last_type = n;
  return static_cast<DB_TYPE *>(n->data);
}

// Follows the list piece by piece through its continuation keys until one is 0. The count is added
// to, so the caller must set it to zero first; on a failed read it may already hold part of the
// sum.
int db_countentries(DB_HANDLE *h, uint32_t dbkey, uint32_t *count) {
  DbWalk walk(h, true);
  for (uint32_t k = dbkey;;) {
    std::vector<uint8_t> piece;
    if (!walk.step() || !db_readpiece(h, k, piece)) return 0;
    for (size_t e = REC_HEADER; e + DICT_ENTRY <= piece.size(); e += DICT_ENTRY) {
      // A zero entry ends the count for this piece only; the walk still goes on to the next piece.
      if (db_rd32(piece.data() + e) == 0) break;
      ++*count;
    }
    k = rec_cont(piece.data());
    if (!k) return 1;
  }
}

// Places a dictionary record and lists it in the root dictionary record, under an own
// transaction when none is open; the record's dbkey, or 0.
static uint32_t define(DB_HANDLE *h, std::vector<uint8_t> &rec, const char *name, size_t id_at,
                       DB_TYPE &t, int *own) {
  *own = db_owntrans(h);
  uint32_t count = 0;
  if (!db_countentries(h, 0, &count)) return 0;
  // The id is 4 plus the number of dictionary records already listed, entities and relationships
  // alike: the first type gets 4, and after 168 types the next gets 172.
  int16_t id = static_cast<int16_t>(4 + count);
  h->last_type_id = id;
  // The caller built the record before the id was known, so it is filled in here, at an offset
  // that differs between the two kinds, and must be in place before the record is stored.
  db_wr16(rec.data() + id_at, static_cast<uint16_t>(id));
  t.type_id = id;
  uint32_t bucket = db_hash(h, &t, name);
  if (db_state) return 0;
  uint32_t k = db_putrec(h, bucket, rec.data(), static_cast<uint16_t>(rec.size()), 0, 0, 0, 1);
  if (!k) {
    db_keep(15);
    return 0;
  }
  // Listing the key in the root record is what makes the next definition count this one, and what
  // db_listtypes and db_loadtype go through.
  if (!db_addentry(h, 0, k, 0, 0)) {
    db_keep(15);
    return 0;
  }
  return k;
}

DB_TYPE *db_defentity(DB_HANDLE *h, const char *name, int16_t reserved, int16_t indexed) {
  if (!h || !valid_name(name)) {
    db_keep(11);
    return nullptr;
  }
  if (bad(h)) return nullptr;
  db_state = 0;
  if (DB_TYPE *t = db_gettype(h, name)) return t;
  // A lookup that found nothing leaves 10 behind, and define gives up when it sees db_state set
  // after hashing.
  db_state = 0;
  size_t nlen = strlen(name);
  size_t len = REC_HEADER + nlen + 1 + ENT_DATA;
  // The zero fill also supplies the name's NUL and the empty spare, index root and index count
  // fields.
  std::vector<uint8_t> rec(len, 0);
  rec_header(rec.data(), static_cast<int>(len), DICT_ENTITY, static_cast<int>(ENT_DATA), 0);
  memcpy(rec.data() + REC_HEADER, name, nlen);
  size_t d = REC_HEADER + nlen + 1;
  db_wr16(rec.data() + d + ENT_INDEXED, static_cast<uint16_t>(indexed));
  db_wr16(rec.data() + d + ENT_RESERVED, static_cast<uint16_t>(reserved));
  db_wr32(rec.data() + d + ENT_BUCKETS, h->buckets);
  DB_TYPE t = {};
  t.rec_length = static_cast<int16_t>(len);
  t.kind = DICT_ENTITY;
  t.data_length = static_cast<int16_t>(ENT_DATA);
  t.bucket_count = h->buckets;
  t.reserved_entries = static_cast<uint16_t>(reserved);
  t.indexed = static_cast<uint16_t>(indexed);
  snprintf(t.name, sizeof t.name, "%s", name);
  t.magic = DB_MAGIC;
  int own = 0;
  uint32_t k = define(h, rec, name, d + ENT_TYPE_ID, t, &own);
  // The descriptor is cached before the transaction ends, so that n tells db_endtrans whether the
  // definition succeeded, caching included.
  KP_TNODE *n = nullptr;
  if (k) {
    t.dict_dbkey = k;
    n = cache(h, t);
    if (n) h->last_type = n;
  }
  // Within a transaction the caller opened, nothing is ended here: that remains up to the caller.
  if (own || !h->in_trans) {
    if (!db_endtrans(h, own, n != nullptr)) return nullptr;
  }
  return n ? static_cast<DB_TYPE *>(n->data) : nullptr;
}

DB_TYPE *db_defrel(DB_HANDLE *h, const char *name, const char *inverse) {
  if (!h || !valid_name(name) || !valid_name(inverse)) {
    db_keep(11);
    return nullptr;
  }
  if (bad(h)) return nullptr;
  db_state = 0;
  if (DB_TYPE *t = db_gettype(h, name)) return t;
  db_state = 0;
  size_t nlen = strlen(name), ilen = strlen(inverse);
  // For "contains" with the inverse "contained in" the data takes 2 + 12 + 1 = 15 bytes and the
  // record 12 + 8 + 1 + 15 = 36.
  size_t dlen = RELT_INVERSE + ilen + 1;
  size_t len = REC_HEADER + nlen + 1 + dlen;
  std::vector<uint8_t> rec(len, 0);
  rec_header(rec.data(), static_cast<int>(len), DICT_RELATION, static_cast<int>(dlen), 0);
  memcpy(rec.data() + REC_HEADER, name, nlen);
  size_t d = REC_HEADER + nlen + 1;
  memcpy(rec.data() + d + RELT_INVERSE, inverse, ilen);
  DB_TYPE t = {};
  t.rec_length = static_cast<int16_t>(len);
  t.kind = DICT_RELATION;
  t.data_length = static_cast<int16_t>(dlen);
  snprintf(t.name, sizeof t.name, "%s", name);
  t.magic = DB_MAGIC;
  int own = 0;
  uint32_t k = define(h, rec, name, d + RELT_TYPE_ID, t, &own);
  // Unlike for an entity, the transaction ends before the pair is cached, so its outcome depends
  // on the stored record alone.
  if (own || !h->in_trans) {
    if (!db_endtrans(h, own, k != 0)) return nullptr;
  }
  if (!k) return nullptr;
  t.dict_dbkey = k;
  KP_TNODE *n = cache_pair(h, t, inverse);
  if (!n) return nullptr;
  h->last_type = n;
  return static_cast<DB_TYPE *>(n->data);
}

uint32_t *db_listtypes(DB_HANDLE *h, DB_TYPE ***types) {
  if (!h || !types) {
    db_keep(11);
    return nullptr;
  }
  if (bad(h)) return nullptr;
  db_state = 0;
  if (!db_getpage(h, 0, nullptr)) {
    db_keep(10);
    return nullptr;
  }
  DbCollected c;
  if (!db_collect(h, 0, 0, 1, 0, 1, &c)) return nullptr;
  std::vector<DB_TYPE *> descs, inverses;
  for (uint32_t k : c.keys) {
    std::vector<uint8_t> rec;
    if (!db_readpiece(h, k, rec)) return nullptr;
    // The length is bounded by the piece, so a name without a NUL cannot lead the read past its
    // end.
    std::string name(reinterpret_cast<const char *>(rec.data() + REC_HEADER),
                     strnlen(reinterpret_cast<const char *>(rec.data() + REC_HEADER),
                             rec.size() - REC_HEADER));
    DB_TYPE *t = db_gettype(h, name.c_str());
    if (!t) return nullptr;
    descs.push_back(t);
    if (t->kind == DICT_RELATION) {
      if (!t->inverse) {
        db_keep(10);
        return nullptr;
      }
      inverses.push_back(t->inverse);
    }
  }
  // Inverses go after all the listed types, so that keys[i] and types[i] belong together for every
  // key; the inverses at the tail have no key of their own.
  descs.insert(descs.end(), inverses.begin(), inverses.end());
  // The extra element is the terminating 0 the caller looks for. Nothing here writes it, so the
  // allocation has to come zeroed; the same holds for the null that ends the descriptors.
  auto *keys = static_cast<uint32_t *>(db_resultalloc(c.keys.size() + 1, sizeof(uint32_t)));
  for (size_t i = 0; i < c.keys.size(); ++i) keys[i] = c.keys[i];
  auto *d = static_cast<DB_TYPE **>(db_resultalloc(descs.size() + 1, sizeof(DB_TYPE *)));
  for (size_t i = 0; i < descs.size(); ++i) d[i] = descs[i];
  *types = d;
  return keys;
}

// Scans the root list in definition order, reading each record until the id matches, then goes
// through db_gettype so the result is the cached descriptor. The negative id of an inverse is not
// stored in any record, so it finds nothing.
DB_TYPE *db_loadtype(DB_HANDLE *h, int16_t id) {
  DbCollected c;
  db_state = 0;
  if (!db_collect(h, 0, 0, 1, 0, 1, &c)) return nullptr;
  for (uint32_t k : c.keys) {
    std::vector<uint8_t> rec;
    if (!db_readpiece(h, k, rec)) return nullptr;
    int kind = rec_type(rec.data());
    size_t nlen = strnlen(reinterpret_cast<const char *>(rec.data() + REC_HEADER),
                          rec.size() - REC_HEADER);
    size_t d = REC_HEADER + nlen + 1;
    size_t at = kind == DICT_ENTITY ? d + ENT_TYPE_ID : d + RELT_TYPE_ID;
    if (at + 2 > rec.size() || db_rds16(rec.data() + at) != id) continue;
    std::string name(reinterpret_cast<const char *>(rec.data() + REC_HEADER), nlen);
    return db_gettype(h, name.c_str());
  }
  return nullptr;
}
