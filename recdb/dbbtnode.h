// Record database B-tree nodes in memory (internal to the index code).
//
// A node page is decoded into a BtNode (entries with their keys, record dbkeys or children
// and counts, the trailer) and encoded back into the layout of dbbtree.h. Changes that touch
// several nodes gather the decoded nodes in a working set and write them together at the end,
// only when every node still fits its page.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbbtree.h"
#include "dbhandle.h"
#include "dbio.h"
#include "dbspace.h"

struct BtEntry {
  uint32_t a = 0;      // single entry: record dbkey; inner entry: child
  uint32_t count = 1;  // key count (1 for a leaf entry)
  std::string key;
  std::vector<uint32_t> recs;  // duplicate chain: its record dbkeys (two or more)
  bool chain() const { return recs.size() >= 2; }
  // Bytes of the entry in a page (without its slot).
  size_t length() const { return chain() ? key.size() + 7 + 4 * recs.size() : key.size() + 9; }
  uint32_t first_record() const { return chain() ? recs[0] : a; }
};

struct BtNode {
  uint32_t dbkey = 0;
  bool leaf = true;
  bool trailer = false;  // leaf: holds a trailer (every leaf that ever had an entry)
  uint32_t link = 0;     // leaf: next leaf; inner: rightmost child
  uint32_t tcount = 0;   // inner: the rightmost child's key count
  std::vector<BtEntry> e;
  uint32_t key_count() const;  // leaf: entries; inner: the sum of the children's counts
};

// Page geometry of a handle.
struct BtGeom {
  uint32_t P = 0, S = 0;
};
inline BtGeom bt_geom(DB_HANDLE *h) {
  BtGeom g;
  if (h && h->files) {
    g.P = h->files->page_size;
    g.S = h->files->slots;
  }
  return g;
}

// Decodes a node page; false when its layout does not add up.
bool bt_decode(const uint8_t *pg, const BtGeom &g, BtNode *out);
// Bytes a node needs (entries, slots, trailer) and whether it fits a page.
size_t bt_bytes(const BtNode &n);
bool bt_fits(const BtNode &n, const BtGeom &g);
// Encodes a node into a page buffer (whole page rewritten); false when it does not fit.
bool bt_encode(const BtNode &n, const BtGeom &g, uint8_t *pg);
// Largest cost (entry bytes + slot) of one entry.
inline size_t bt_maxcost(const BtGeom &g) { return (g.P - PG_OVERHEAD - BT_INNER_TRAILER) / 2; }

// Reads a node page into buf (P bytes): for update, or as a plain read. 0 when unreadable (the
// page layer's code, else 10 kept).
int bt_readpage(DB_HANDLE *h, uint32_t dbkey, uint8_t *buf, int update);
// Writes a page buffer to a node's page; 1 or 0.
int bt_writepage(DB_HANDLE *h, uint32_t dbkey, const uint8_t *buf);
// A new index page (formatted as an empty leaf on disk); 0 on failure.
uint32_t bt_newpage(DB_HANDLE *h);

// ---- working set -----------------------------------------------------------------------------
// The nodes read and changed by one operation. A scope opens it when none is open; the
// outermost scope writes the changed nodes when finished with success and forgets them.
struct BtWork {
  std::map<uint32_t, BtNode> nodes;
  std::set<uint32_t> dirty;
  uint32_t root_dict = 0;  // a new root to record once the nodes are written
  uint32_t new_root = 0;
  std::vector<uint32_t> freed;  // pages to return to the free-page chain afterwards
  int depth = 0;
};
BtWork &bt_work();

class BtScope {
 public:
  BtScope();
  ~BtScope();
  BtScope(const BtScope &) = delete;
  BtScope &operator=(const BtScope &) = delete;
  // Writes the changes when this is the outermost scope, ok is set and db_state is 0.
  int finish(DB_HANDLE *h, int ok);

 private:
  bool outer_;
};

// The node of a dbkey in the working set, read for update when not there yet; null with 10
// (kept) when unreadable, 9 when its layout is broken. unreadable_code replaces 10.
BtNode *bt_get(DB_HANDLE *h, uint32_t dbkey, uint16_t unreadable_code = 10);
// Marks a node of the working set changed.
void bt_touch(uint32_t dbkey);
// A node made from a new page, in the working set and marked changed.
BtNode *bt_make(DB_HANDLE *h, bool leaf);
// Puts a node taken from a page buffer into the working set (replacing what it held).
BtNode *bt_adopt(DB_HANDLE *h, const uint8_t *pg, uint32_t dbkey);

// Splits node n (in the working set), whose entries no longer fit, into itself and a new right
// node, preferring prefer entries on the left, and hands the separator to the parent on the
// path. 1, or 0 with a code (nothing is written then).
int bt_splitnode(DB_HANDLE *h, uint32_t dict, BtNode *n, size_t prefer);
// The newest entry of the descent path.
struct BtreePathEntry;
BtreePathEntry *bt_pathtop();

// The arguments of a keyed index operation: false with 11 kept when one is missing or the key
// is empty, with 34 when the handle or type is not one of the library's.
inline bool bt_goodargs(DB_HANDLE *h, DB_TYPE *type, const char *key) {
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

// Offset in a page of the index root held by the dictionary record dict, with the type's name;
// 0 when the slot holds no entity's dictionary record.
size_t bt_rootspot(const uint8_t *pg, uint32_t P, uint32_t S, uint32_t dict, std::string *name);
// The descriptors of the type (by name) and of the current operation follow a written root.
void bt_rootnoted(DB_HANDLE *h, uint32_t dict, const std::string &type_name, uint32_t root);

// The type descriptor an index operation works for (its cached root follows db_setroot).
void bt_settype(DB_TYPE *type);
DB_TYPE *bt_curtype();

// Key of entry i of a raw node page, or null when the slot is empty or outside the page.
const char *bt_rawkey(const uint8_t *pg, const BtGeom &g, uint32_t i);
// First record dbkey of leaf entry i of a raw page.
uint32_t bt_rawrecord(const uint8_t *pg, const BtGeom &g, uint32_t i);
inline bool bt_rawleaf(const uint8_t *pg, const BtGeom &g) {
  return pg[g.P - 4] == 1 && pg[g.P - 3] == 0 && pg[g.P - 2] == 0 && pg[g.P - 1] == 0;
}

// ---- nodes in place --------------------------------------------------------------------------
// A handle in direct mode without page cache or transaction reads nodes where they stand in
// its files' shared mapping and writes only the byte ranges of a node that change (through
// db_iowritechanges): no page copies, no decoding. Everything else goes through the page
// services and the working set above. The writes of one change are staged and made together
// through db_iowritechanges.
struct BtRaw {
  DB_EXTENT *f = nullptr;
  const uint8_t *pg = nullptr;  // the page in the mapping (valid until the file grows)
  uint32_t key = 0;             // the page's first dbkey
  uint32_t p = 0;               // local page number in its file
};
// Whether the handle's nodes can be used in place.
bool bt_inplace(DB_HANDLE *h);
// Test switch: with false, nodes are never used in place (every change goes through the page
// services and the working set).
void bt_testinplace(bool on);
// Makes each file's mapping cover the part of the file known to exist; from then on until the
// file grows, bt_rawget's pages stay where they are.
void bt_rawprepare(DB_HANDLE *h);
// Whether a change of the node at dbkey, made by a larger change, can join the working set
// rather than be written at once: the handle's nodes are used in place (where the working
// set's changes are written together) and the node's page is laid out as its decoded form
// encodes, so that encoding it gives the bytes a change in place gives.
bool bt_joins(DB_HANDLE *h, uint32_t dbkey);
// The page of dbkey in place: false when it lies outside the files or the part of the mapping
// known to exist, or has no page magic. Counts no read (the caller counts the reads the page services would make).
// Inline, as a descent asks for one page a level.
inline bool bt_rawget(DB_HANDLE *h, uint32_t dbkey, BtRaw *out) {
  DB_EXTENT *f = db_extent(h, dbkey);
  if (!f || !f->map || f->slots == 0) return false;
  // One division gives both the local page and the page's first dbkey (a file's first dbkey
  // is a multiple of the slots per page): a multiplication by the slots' inverse, kept for the
  // last slot count (exact for every 32-bit dividend).
  static uint32_t div_by = 0;
  static uint64_t inverse = 0;
  if (f->slots != div_by) {
    div_by = f->slots;
    inverse = div_by > 1 ? ~uint64_t{0} / div_by + 1 : 0;
  }
  const uint32_t x = dbkey - f->first_dbkey;
  const uint32_t q = div_by > 1 ? static_cast<uint32_t>((static_cast<unsigned __int128>(inverse) * x) >> 64) : x;
  uint32_t P = f->page_size, p = q + 1;
  uint64_t off = db_pageoffset(p, P, f->base);
  // Only pages known to lie in the mapping, so that the mapping does not move meanwhile.
  if (off + P > f->io_len || off + P > f->map_len) return false;
  const uint8_t *pg = f->map + off;
  if (pg[PG_MAGIC] != DB_MAGIC) return false;
  out->f = f;
  out->pg = pg;
  out->key = f->first_dbkey + q * f->slots;
  out->p = p;
  return true;
}

// Changed ranges of one node write: offsets in the page and lengths.
struct BtSpan {
  uint16_t at;
  uint16_t n;
};
struct BtSpans {
  BtSpan s[8];
  int n = 0;
};
// Adds the changed range [a, b) to the spans: a range that begins at most 16 bytes after the
// last one is joined to it; with no room left, the last range grows to take it.
inline void bt_spanjoin(BtSpans *sp, size_t a, size_t b) {
  if (sp->n && a <= sp->s[sp->n - 1].at + sp->s[sp->n - 1].n + 16u && a >= sp->s[sp->n - 1].at) {
    BtSpan &l = sp->s[sp->n - 1];
    if (b > l.at + l.n) l.n = static_cast<uint16_t>(b - l.at);
    return;
  }
  if (sp->n == 8) {
    BtSpan &l = sp->s[7];
    size_t lo = a < l.at ? a : l.at, hi = b > l.at + l.n ? b : l.at + l.n;
    l.at = static_cast<uint16_t>(lo);
    l.n = static_cast<uint16_t>(hi - lo);
    return;
  }
  sp->s[sp->n++] = {static_cast<uint16_t>(a), static_cast<uint16_t>(b - a)};
}
// bt_span by scanning from both ends (see below).
void bt_spanscan(BtSpans *sp, const uint8_t *old, const uint8_t *buf, size_t a, size_t b);
// Adds the part of [a, b) where buf differs from old (trimmed at both ends) to the spans
// (bt_spanjoin). old and buf are node pages and [a, b) lies in them. Most ranges differ within
// their first and their last sixteen bytes, or are no longer than sixteen bytes (then the
// sixteen bytes that end with the range, which lie in the page, are compared): those are
// trimmed here by one comparison at each end; others are scanned.
__attribute__((always_inline)) inline void bt_span(BtSpans *sp, const uint8_t *old, const uint8_t *buf, size_t a,
                                                 size_t b) {
#if defined(__SSE2__)
  auto diff16 = [&](size_t at) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(old + at));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + at));
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
  };
  if (b >= a + 16) {
    const unsigned m0 = diff16(a), m1 = diff16(b - 16);
    if (m0 && m1) {
      bt_spanjoin(sp, a + static_cast<unsigned>(__builtin_ctz(m0)),
                  b - 16 + 32 - static_cast<unsigned>(__builtin_clz(m1)));
      return;
    }
  } else if (a < b && b >= 16) {
    const size_t w = b - 16;
    const unsigned m = diff16(w) >> (a - w) << (a - w);
    if (!m) return;
    bt_spanjoin(sp, w + static_cast<unsigned>(__builtin_ctz(m)), w + 32 - static_cast<unsigned>(__builtin_clz(m)));
    return;
  }
#endif
  bt_spanscan(sp, old, buf, a, b);
}
// The node writes of one in-place change, made together by bt_commit: all or none for a
// killed process when the nodes lie in one file. bt_stage takes the spans' bytes of buf, the
// node's new bytes; false with 9 when the node is staged already.
bool bt_stage(const BtRaw &r, const uint8_t *buf, const BtSpans &sp);
// bt_stage for a buffer that stays as it is until bt_commit or bt_unstage: its bytes are
// taken from it then, not copied now.
bool bt_stageheld(const BtRaw &r, const uint8_t *buf, const BtSpans &sp);
// bt_stage of one four-byte span: the count at page offset at of r's page, raised by one.
bool bt_stagecount(const BtRaw &r, uint32_t at);
// Writes the staged nodes as db_writeback writes pages (write hook, counts, each file's page
// buffer kept in step) and forgets them: 1, or 0 with 2.
int bt_commit(DB_HANDLE *h);
void bt_unstage();

// Whether a node page is laid out exactly as bt_encode writes its decoded form: entries packed
// in slot order from offset 24, then the trailer; counts of single leaf entries 1; free_bytes,
// unused header bytes and the page's dbkey as encoded. An in-place change of such a page gives
// the bytes that decoding, changing and encoding give. key: the page's first dbkey.
bool bt_canonical(const uint8_t *pg, const BtGeom &g, uint32_t key);
// Notes the used bytes of a canonical page (one that an in-place change of canonical nodes
// made), so that bt_canonical knows the same bytes again by comparing them; builds with
// assertions check it first.
void bt_notecanonical(const uint8_t *pg, const BtGeom &g, uint32_t key);
// bt_notecanonical for a page that was offered lately (or is a copy lent by bt_usecopy); a page
// offered for the first time is only remembered by its dbkey.
void bt_offercanonical(const uint8_t *pg, const BtGeom &g, uint32_t key);
// Whether bt_offercanonical, given a page of key that is not a lent copy, keeps its image.
bool bt_offeredlately(uint32_t key);
// The used bytes of the node page pg to change, and whether they are canonical: the copy of a
// noted page with the same used bytes, lent until bt_notecanonical is given it back (its
// unused bytes hold anything), else buf with bt_copyused's copy. bt_unstage forgets the copies
// lent and not given back. With a null buf no copy is made: pg itself is checked and null
// returned when it is not known.
uint8_t *bt_usecopy(uint8_t *buf, const uint8_t *pg, const BtGeom &g, uint32_t key, bool *canonical);
// Forgets the copies lent and not given back (their pages are no longer known canonical).
void bt_droplent();
// Offset and length of entry i of a canonical node.
inline uint32_t bt_rawoff(const uint8_t *pg, const BtGeom &g, uint32_t i) {
  const int16_t v = static_cast<int16_t>(pg_slot(pg, g.P, i));
  return static_cast<uint32_t>(v < 0 ? -v : v);
}
inline uint32_t bt_rawlen(const uint8_t *pg, const BtGeom &g, uint32_t i) {
  const uint32_t n = pg_slot_count(pg);
  const uint32_t next = i + 1 < n ? bt_rawoff(pg, g, i + 1)
                                  : pg_free_offset(pg) - (bt_rawleaf(pg, g) ? BT_LEAF_TRAILER : BT_INNER_TRAILER);
  return next - bt_rawoff(pg, g, i);
}
inline bool bt_rawchain(const uint8_t *pg, const BtGeom &g, uint32_t i) {
  return static_cast<int16_t>(pg_slot(pg, g.P, i)) < 0 && bt_rawleaf(pg, g);
}

// count slots of a node page copied from src to dst, which either do not overlap or are the
// same place, following their entries by delta bytes: a positive slot (a single or inner entry)
// grows by delta, a negative one (a chain) shrinks by it. One pass.
inline void bt_slotscopy(uint8_t *dst, const uint8_t *src, uint32_t count, int delta) {
  uint32_t k = 0;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const __m128i l = _mm_set1_epi16(static_cast<short>(delta));
  for (; k + 8 <= count; k += 8) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * k));
    __m128i neg = _mm_srai_epi16(x, 15);  // all ones where the slot is negative
    __m128i d = _mm_sub_epi16(_mm_xor_si128(l, neg), neg);  // delta, or -delta where negative
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * k), _mm_add_epi16(x, d));
  }
#endif
  for (; k < count; ++k) {
    int16_t v = static_cast<int16_t>(db_rd16(src + 2 * k));
    db_wr16(dst + 2 * k, static_cast<uint16_t>(v < 0 ? v - delta : v + delta));
  }
}

// bt_slotscopy for ranges that may overlap.
inline void bt_slotsmove(uint8_t *dst, const uint8_t *src, uint32_t count, int delta) {
  if (dst != src) memmove(dst, src, 2 * count);
  bt_slotscopy(dst, dst, count, delta);
}

// One entry placed by bt_splice: its bytes and whether its slot is negative (a chain).
struct BtPiece {
  const uint8_t *bytes;
  uint32_t len;
  bool chain;
};
// Replaces entries [i, j) of the canonical node in buf by the pieces (their bytes may lie in
// buf), moving the entries behind and the trailer and setting slots and header as bt_encode
// sets them; bytes the node no longer uses become zeros. A leaf without trailer gets one (link
// 0). false, buf unchanged, when the result would not fit the page.
bool bt_splice(uint8_t *buf, const BtGeom &g, uint32_t i, uint32_t j, const BtPiece *pieces,
               int count);
// Copies the bytes a node page uses into buf: the header and entries up to free_offset, the
// slot directory and the node kind (the whole page when its header does not add up). The rest
// of buf keeps what it held: bt_canonical, bt_splice and bt_splicespans do not read it.
void bt_copyused(uint8_t *buf, const uint8_t *pg, const BtGeom &g);
// After bt_splice on a buffer from bt_copyused: the bytes that neither the old node nor the new
// one uses take the old page's values at both ends of that gap, where bt_splicespans may join
// its ranges across a few of them.
void bt_gapedges(uint8_t *buf, const uint8_t *old, const BtGeom &g);
// The ranges where buf differs from old after bt_splice from entry i on: header, entries, slots.
void bt_splicespans(BtSpans *sp, const uint8_t *old, const uint8_t *buf, const BtGeom &g,
                    uint32_t i);
