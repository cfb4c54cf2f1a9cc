// Record database relationships and entry lists (see dbrel.h).
#include "dbrel.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "dbcache.h"
#include "dbchain.h"
#include "dblock.h"
#include "dbrecord.h"
#include "dbspace.h"
#include "dbtrans.h"
#include "platform/plat_heap.h"
#include "platform/plat_yield.h"
#include "runtime/kpmem.h"

// ---- pieces and entry areas ------------------------------------------------------------------

int db_readpiece(DB_HANDLE *h, uint32_t dbkey, std::vector<uint8_t> &out) {
  uint8_t hdr[REC_HEADER];
  uint16_t keep = db_state;
  db_state = 0;
  int ok = h->direct ? db_getslot(h, dbkey, hdr, REC_HEADER) : db_readrec(h, dbkey, hdr, REC_HEADER);
  int len = ok ? std::abs(rec_length(hdr)) : 0;
  if (ok && len < static_cast<int>(REC_HEADER)) {
    db_state = keep ? keep : 9;
    return 0;
  }
  if (ok) {
    // In direct mode the slot read fills every byte (zeros past the page), so that a buffer
    // kept from an earlier piece need not be cleared first.
    if (h->direct)
      out.resize(static_cast<size_t>(len));
    else
      out.assign(static_cast<size_t>(len), 0);
    ok = h->direct ? db_getslot(h, dbkey, out.data(), static_cast<uint16_t>(len), 1)
                   : db_readrec(h, dbkey, out.data(), static_cast<uint16_t>(len));
  }
  if (!ok) {
    db_state = keep ? keep : (db_state ? db_state : 10);
    return 0;
  }
  db_state = keep;
  return 1;
}

long db_entryarea(const uint8_t *piece, size_t length, int has_key, size_t *offset) {
  size_t at = REC_HEADER;
  if (has_key && length > REC_HEADER) {
    const void *nul = memchr(piece + REC_HEADER, 0, length - REC_HEADER);
    at = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - piece) + 1 : length;
  }
  at += static_cast<size_t>(std::abs(rec_data_length(piece)));
  *offset = at;
  return static_cast<long>(length) - static_cast<long>(at);
}

// ---- result arrays ---------------------------------------------------------------------------

void *db_resultalloc(size_t n, size_t size) { return kp_getarray(n, size); }

void db_freeresult(void *array) { kp_freemem(array); }

// ---- descriptors by id -----------------------------------------------------------------------

DB_TYPE *db_typebyid(DB_HANDLE *h, int16_t id) {
  if (!h->types) return nullptr;
  for (KP_TNODE *n = kp_tfirst(h->types); n; n = kp_tnext(n)) {
    auto *t = static_cast<DB_TYPE *>(n->data);
    if (t && t->type_id == id) return t;
  }
  return nullptr;
}

int db_linkslots(DB_HANDLE *h, int16_t id) {
  if (id == 0) return 100;
  DB_TYPE *t = db_typebyid(h, id);
  return t && t->reserved_entries > 0 ? t->reserved_entries : 100;
}

// ---- resume pieces -------------------------------------------------------------------------

// Where the search for a free entry resumes: a piece, and in it the bytes of the entry area
// before which every entry is taken.
struct DbRelResume {
  uint32_t piece;
  uint32_t skip;
};

namespace {

// One bit per dbkey, in blocks made on first use.
class KeyBits {
 public:
  bool test(uint32_t k) const {
    const size_t b = k >> kShift;
    return b < blocks_.size() && blocks_[b] && (blocks_[b][(k & kMask) >> 6] >> (k & 63) & 1);
  }
  void set(uint32_t k) {
    const size_t b = k >> kShift;
    if (b >= blocks_.size()) blocks_.resize(b + 1);
    if (!blocks_[b]) blocks_[b].reset(new uint64_t[kWords]());
    blocks_[b][(k & kMask) >> 6] |= uint64_t{1} << (k & 63);
  }
  void reset(uint32_t k) {
    const size_t b = k >> kShift;
    if (b < blocks_.size() && blocks_[b]) blocks_[b][(k & kMask) >> 6] &= ~(uint64_t{1} << (k & 63));
  }
  void clear() { blocks_.clear(); }

 private:
  static constexpr unsigned kShift = 15;  // 32768 dbkeys, 4 KB, a block
  static constexpr uint32_t kMask = (1u << kShift) - 1;
  static constexpr size_t kWords = (size_t{1} << kShift) / 64;
  std::vector<std::unique_ptr<uint64_t[]>> blocks_;
};

uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Resume places by first piece: open addressing with linear probing, removal by shifting the
// entries after the removed one back.
class ResumeMap {
 public:
  const DbRelResume *find(uint32_t k) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(k);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot &s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == k) return &s.at;
    }
  }
  void put(uint32_t k, DbRelResume at) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 1024 : slots_.size() * 2);
    size_t i = home(k);
    while (slots_[i].used && slots_[i].key != k) i = (i + 1) & (slots_.size() - 1);
    if (!slots_[i].used) ++count_;
    slots_[i] = Slot{k, true, at};
  }
  void erase(uint32_t k) {
    if (slots_.empty()) return;
    const size_t m = slots_.size() - 1;
    size_t i = home(k);
    while (slots_[i].used && slots_[i].key != k) i = (i + 1) & m;
    if (!slots_[i].used) return;
    // Each entry after the hole that may take it (its home not between the hole and itself).
    for (size_t j = (i + 1) & m; slots_[j].used; j = (j + 1) & m) {
      const size_t h = home(slots_[j].key);
      if (((j - h) & m) >= ((j - i) & m)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i].used = false;
    --count_;
  }

 private:
  struct Slot {
    uint32_t key = 0;
    bool used = false;
    DbRelResume at{};
  };
  size_t home(uint32_t k) const { return static_cast<size_t>(mix64(k)) & (slots_.size() - 1); }
  void rehash(size_t n) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(n, Slot{});
    count_ = 0;
    for (const Slot &s : old)
      if (s.used) put(s.key, s.at);
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace

// What a handle holding the marker knows of the entry chains it added to and the pages it read.
struct DbRelTails {
  KeyBits resumed;    // first pieces with a place in `resume`
  ResumeMap resume;   // by first piece
  // Pages found sound, by first dbkey / slots: with nobody else writing the file, the handle's
  // own writes keep them so, and a piece is read from them in place without the page's check.
  KeyBits sound;
};

// The handle's resume pieces, made on first use; null when the handle may not keep any.
static DbRelTails *tails_of(DB_HANDLE *h) {
  if (!h->direct || !h->in_use) return nullptr;
  if (!h->rel_tails) h->rel_tails = new DbRelTails;
  return h->rel_tails;
}

void db_reltailsdrop(DB_HANDLE *h) {
  if (!h || !h->rel_tails) return;
  delete h->rel_tails;
  h->rel_tails = nullptr;
}

uint32_t db_reltail(DB_HANDLE *h, uint32_t dbkey) {
  if (!h || !h->rel_tails || !h->rel_tails->resumed.test(dbkey)) return 0;
  const DbRelResume *at = h->rel_tails->resume.find(dbkey);
  return !at || at->piece == dbkey ? 0 : at->piece;
}

// ---- adding ----------------------------------------------------------------------------------

// Grows the last piece of a chain by an in-place enlargement or an entry piece holding the new
// entry first; *placed receives the piece that took the entry.
static int grow(DB_HANDLE *h, uint32_t piece, const std::vector<uint8_t> &bytes, uint32_t target,
                int16_t id, int dict, uint32_t *placed) {
  int esize = dict ? static_cast<int>(DICT_ENTRY) : static_cast<int>(REC_ENTRY);
  int n = db_linkslots(h, rec_type(bytes.data()));
  int growth = dict ? 400 : esize * n;
  DB_EXTENT *f = db_lockpage(h, piece);
  if (!f) {
    db_keep(10);
    return 0;
  }
  uint32_t P = f->page_size, S = f->slots, s = piece % S;
  uint8_t *pg = f->page;
  int fb = pg_free_bytes(pg);
  if (fb < growth && fb > 8) growth = fb / esize * esize;
  int oldlen = static_cast<int>(bytes.size());
  if (fb >= growth) {
    uint16_t off = s < pg_slot_count(pg) ? pg_slot(pg, P, s) : 0;
    uint32_t fo = pg_free_offset(pg);
    if (off == 0 || off + static_cast<uint32_t>(oldlen) > fo) {
      db_keep(9);
      return 0;
    }
    std::vector<uint8_t> grown(bytes);
    grown.resize(static_cast<size_t>(oldlen + growth), 0);
    uint8_t *e = grown.data() + oldlen;
    if (dict) {
      db_wr32(e, target);
    } else {
      db_wr16(e + REL_TYPE, static_cast<uint16_t>(id));
      db_wr32(e + REL_DBKEY, target);
    }
    int len = oldlen + growth;
    rec_set_length(grown.data(), rec_length(bytes.data()) < 0 ? -len : len);
    uint32_t sc = pg_slot_count(pg);
    for (uint32_t i = 0; i < sc; ++i) {
      uint16_t o = pg_slot(pg, P, i);
      if (o > off) {
        int m = o - oldlen;
        if (m <= 0) {
          db_keep(9);
          return 0;
        }
        pg_set_slot(pg, P, i, static_cast<uint16_t>(m));
      }
    }
    uint32_t end = off + static_cast<uint32_t>(oldlen);
    memmove(pg + off, pg + end, fo - end);
    uint32_t at = fo - static_cast<uint32_t>(oldlen);
    memcpy(pg + at, grown.data(), static_cast<size_t>(len));
    pg_set_slot(pg, P, s, static_cast<uint16_t>(at));
    pg_set_free_offset(pg, static_cast<uint16_t>(at + len));
    pg_set_free_bytes(pg, fb - growth);
    if (!db_writeback(h, piece, f)) {
      db_keep(15);
      return 0;
    }
    *placed = piece;
    return 1;
  }
  // An entry piece, in the next page of the chain or in a new page behind this one.
  int count = dict ? (oldlen - static_cast<int>(REC_HEADER)) / esize : n;
  if (count < 1) count = 1;
  int plen = static_cast<int>(REC_HEADER) + esize * count;
  std::vector<uint8_t> ep(static_cast<size_t>(plen), 0);
  rec_header(ep.data(), -plen, rec_type(bytes.data()), 0, 0);
  ep[REC_RESERVED] = bytes[REC_RESERVED];
  ep[REC_RESERVED + 1] = bytes[REC_RESERVED + 1];
  uint8_t *e = ep.data() + REC_HEADER;
  if (dict) {
    db_wr32(e, target);
  } else {
    db_wr16(e + REL_TYPE, static_cast<uint16_t>(id));
    db_wr32(e + REL_DBKEY, target);
  }
  uint32_t pk = db_pagekey(piece, S);
  uint32_t next = pg_next_page(pg, P);
  uint32_t start, made = 0;
  if (next) {
    start = db_pagekey(next, S);
  } else {
    uint32_t np = db_newpage(h, f, pk + S - 1, 1);
    if (!np) {
      db_keep(14);
      return 0;
    }
    made = (np - 1) * S;
    start = made;
  }
  uint32_t ck = db_putrec(h, start, ep.data(), static_cast<uint16_t>(plen),
                          static_cast<uint16_t>(count), 0, 1, 0);
  if (!ck) {
    db_keep(14);
    return 0;
  }
  if (!(f = db_lockpage(h, piece))) {
    db_keep(10);
    return 0;
  }
  pg = f->page;
  uint16_t off = s < pg_slot_count(pg) ? pg_slot(pg, P, s) : 0;
  if (off == 0) {
    db_keep(10);
    return 0;
  }
  if (made) pg_set_next_page(pg, P, made);
  rec_set_cont(pg + off, ck);
  if (!db_writeback(h, piece, f)) {
    db_keep(15);
    return 0;
  }
  *placed = ck;
  return 1;
}

// Where a piece read in place from the mapped file lies: its file and the file offset of its
// first byte (file null: the piece was read through the page buffer).
struct PeekedPiece {
  DB_EXTENT *file = nullptr;
  uint64_t at = 0;
  uint8_t *mirror = nullptr;  // the same piece in the page buffer, changed alongside the file
};

// Reads the piece dbkey from the page buffer that holds its page, when the mapped file holds
// the same piece at the same place (its slot and bytes): the entry is then written into the file
// in place and into the buffer alike, so that the buffer stays as the file is and no write
// compares the whole page. The buffer's layout was found sound where the page entered memory;
// the read counts as none, as the buffer is taken again without reading. False, nothing read,
// otherwise.
static bool held_piece(DB_EXTENT *f, uint32_t dbkey, std::vector<uint8_t> &out, PeekedPiece *pp) {
  const uint32_t P = f->page_size, S = f->slots, s = dbkey % S;
  uint8_t *pg = f->page;
  if (pg_free_offset(pg) == 0 || s >= pg_slot_count(pg)) return false;
  const uint32_t off = pg_slot(pg, P, s);
  if (off == 0 || off + REC_HEADER > P) return false;
  const uint32_t len = static_cast<uint32_t>(std::abs(rec_length(pg + off)));
  if (len < REC_HEADER || off + len > P) return false;
  const uint64_t page_at = db_pageoffset(db_localpage(f, dbkey), P, f->base);
  const uint8_t *m = db_iopeek(f, page_at, P);
  if (!m || s >= pg_slot_count(m) || pg_slot(m, P, s) != off || memcmp(m + off, pg + off, len) != 0)
    return false;
  out.assign(pg + off, pg + off + len);
  pp->file = f;
  pp->at = page_at + off;
  pp->mirror = pg + off;
  return true;
}

// Reads the piece dbkey from its page in the mapped file when that page is not the one in the
// page buffer (direct mode without a cache; the page is checked as the in-place key search
// checks it), so that the buffer keeps its page and no whole page is copied. False, nothing
// read, when the piece is not read so: the page buffer path then reads it as before.
static bool peek_piece(DB_HANDLE *h, uint32_t dbkey, std::vector<uint8_t> &out, PeekedPiece *pp) {
  pp->file = nullptr;
  pp->mirror = nullptr;
  if (db_state || !h->direct || h->cache || h->in_trans) return false;
  DB_EXTENT *f = db_extent(h, dbkey);
  if (!f || !f->map) return false;
  uint32_t P = f->page_size, S = f->slots, key = db_pagekey(dbkey, S);
  // A buffer that holds the page gives the piece. One left unfilled for it stands for the page
  // as the file holds it: the piece is read from the file as a fill of the buffer would read
  // it (no read counted, the page checked as that fill checks it), and the buffer, still
  // unfilled, stands for the page with the entry written in place.
  if (f->buffer_dbkey == key && pg_dbkey(f->page) == key) return held_piece(f, dbkey, out, pp);
  DbRelTails *t = h->in_use ? h->rel_tails : nullptr;
  const uint32_t p = db_localpage(f, dbkey);
  const bool stands = db_bufferholds(f, key);
  if (stands && !(f->unfilled && p >= 1)) return false;
  DB_EXTENT *mf = nullptr;
  const uint8_t *m = nullptr;
  if (stands) {
    m = db_iopeek(f, db_pageoffset(p, P, f->base), P);
    if (!m || m[PG_MAGIC] != DB_MAGIC ||
        !((t && t->sound.test(key / S)) || db_chainknown(f, p) || pg_sound(m, P, S)))
      return false;
    db_usehandle(h);
    mf = f;
  } else if (t && t->sound.test(key / S) && p >= 1) {
    m = db_iopeek(f, db_pageoffset(p, P, f->base), P);
    if (m && m[PG_MAGIC] == DB_MAGIC) {
      db_usehandle(h);
      mf = f;
    } else {
      m = nullptr;
    }
  }
  if (!m) {
    m = db_peekpage(h, dbkey, &mf, false);
    if (m && mf == f && t) t->sound.set(key / S);
  }
  if (!m || mf != f) return false;
  uint32_t s = dbkey % S;
  if (s >= pg_slot_count(m)) return false;
  uint32_t off = pg_slot(m, P, s);
  if (off == 0 || off + REC_HEADER > P) return false;
  uint32_t len = static_cast<uint32_t>(std::abs(rec_length(m + off)));
  if (len < REC_HEADER || off + len > P) return false;
  out.assign(m + off, m + off + len);
  if (!stands) db_iocounts.read++;  // the read that the page stands for
  pp->file = f;
  pp->at = db_pageoffset(db_localpage(f, dbkey), P, f->base) + off;
  return true;
}

// Writes the n changed bytes at `rel` of a piece read in place straight into the mapped file,
// all or none as a killed process sees them: 1, 0 on a failed write (db_state set), -1 when
// the bytes do not lie in the mapping (nothing written).
static int put_in_place(const PeekedPiece &pp, uint32_t rel, const uint8_t *bytes, uint32_t n) {
  DB_EXTENT *f = pp.file;
  const uint32_t P = f->page_size;
  const uint64_t off = pp.at + rel;
  db_beforewrite();
  // Entries lie past the record's key: the page's summary, if kept, holds through the write.
  const uint32_t p = static_cast<uint32_t>((off - f->base) / P);
  const uint64_t page_at = db_pageoffset(p, P, f->base);
  const uint8_t *pg = db_iopeek(f, page_at, P);
  const bool keep = db_chainbodywrite(f, p, pg, static_cast<uint32_t>(pp.at - page_at),
                                      static_cast<uint32_t>(off - page_at), n);
  const DbIoChange ch = {off, bytes, n};
  int rc = db_iowritechanges(f, &ch, 1);
  if (rc <= 0 && keep) db_chainwritten(f, p);
  if (rc == 0) {
    db_state = 2;
    return 0;
  }
  if (rc > 0) db_iocounts.written++;
  return rc;
}

// Puts the entry into the first free entry of the chain from piece on (in that piece, from
// `skip` bytes into its entry area on), else grows its last piece. *placed receives the piece
// that took it, *placed_end the bytes of its entry area up to the end of the entry taken (0
// when the piece grew).
static int add_at(DB_HANDLE *h, uint32_t piece, uint32_t target, int16_t id, int first,
                  uint32_t skip, uint32_t *placed, uint32_t *placed_end) {
  int dict = id == 0;
  // The piece's bytes go into a buffer kept for the thread, so that an add allocates nothing
  // (nothing an add calls adds an entry in turn).
  static thread_local std::vector<uint8_t> bytes;
  DbWalk walk(h, true);
  bool through_buffer = false;  // the piece is read again through the page buffer
  for (;;) {
    uint64_t mark = db_readmark();
    if (!through_buffer && !walk.step()) return 0;
    PeekedPiece pp;
    if ((through_buffer || !peek_piece(h, piece, bytes, &pp)) && !db_readpiece(h, piece, bytes))
      return 0;
    through_buffer = false;
    size_t len = bytes.size();
    size_t at = REC_HEADER;
    long area;
    if (dict) {
      area = static_cast<long>(len) - static_cast<long>(REC_HEADER);
    } else {
      int has_key = first || rec_data_length(bytes.data()) < 0;
      area = db_entryarea(bytes.data(), len, has_key, &at);
      if (area < 0) {
        db_keep(9);
        return 0;
      }
    }
    long esize = dict ? static_cast<long>(DICT_ENTRY) : static_cast<long>(REC_ENTRY);
    long from = skip % esize == 0 && static_cast<long>(skip) <= area ? static_cast<long>(skip) : 0;
    uint32_t skipped = skip;
    skip = 0;
    for (long e = from; e + esize <= area; e += esize) {
      uint8_t *ent = bytes.data() + at + e;
      if (dict ? db_rd32(ent) != 0 : db_rds16(ent + REL_TYPE) != 0) continue;
      if (dict) {
        db_wr32(ent, target);
      } else {
        db_wr16(ent + REL_TYPE, static_cast<uint16_t>(id));
        db_wr32(ent + REL_DBKEY, target);
      }
      if (pp.file) {
        int rc = put_in_place(pp, static_cast<uint32_t>(at + e), ent, static_cast<uint32_t>(esize));
        if (rc == 0) return 0;
        if (rc < 0) {
          through_buffer = true;
          skip = skipped;
          break;
        }
        if (pp.mirror) memcpy(pp.mirror + at + e, ent, static_cast<size_t>(esize));
      } else if (!db_putslot(h, piece, bytes.data(), static_cast<uint16_t>(len), mark)) {
        db_keep(15);
        return 0;
      }
      *placed = piece;
      *placed_end = static_cast<uint32_t>(e + esize);
      return 1;
    }
    if (through_buffer) continue;
    uint32_t c = rec_cont(bytes.data());
    *placed_end = 0;
    if (!c) return grow(h, piece, bytes, target, id, dict, placed) && db_state == 0;
    db_iocounts.chain++;
    db_iocounts.oflow++;
    piece = c;
    first = 0;
  }
}

constexpr uint32_t kResumeWithin = 16 * REC_ENTRY;

static int add_entry(DB_HANDLE *h, uint32_t piece, uint32_t target, int16_t id, int first) {
  if (db_state) return 0;
  // Pieces before the one that took an entry have no free entry left: the next search of the
  // same chain may start there.
  DbRelTails *t = id != 0 && first ? tails_of(h) : nullptr;
  uint32_t head = piece, from = piece, skip = 0;
  if (t && t->resumed.test(head)) {
    if (const DbRelResume *at = t->resume.find(head)) {
      from = at->piece;
      skip = at->skip;
      if (from != head) first = 0;
    }
  }
  uint32_t placed = 0, placed_end = 0;
  if (!add_at(h, from, target, id, first, skip, &placed, &placed_end)) {
    db_reltailsdrop(h);
    return 0;
  }
  if (t) {
    // Within the first piece the place is kept only once the taken entries are many.
    if (placed != head || placed_end >= kResumeWithin) {
      t->resume.put(head, DbRelResume{placed, placed_end});
      t->resumed.set(head);
    } else if (t->resumed.test(head)) {
      t->resume.erase(head);
      t->resumed.reset(head);
    }
  }
  return 1;
}

int db_addentry(DB_HANDLE *h, uint32_t piece, uint32_t target, int16_t id, int first) {
  return add_entry(h, piece, target, id, first);
}

// ---- removing --------------------------------------------------------------------------------

// Removes the entry (id, target) from the chain from piece on. When the entry is the only one
// of an entry piece, the piece is removed and the piece before it takes over its cont_dbkey;
// *removed_cont receives that link when the removed piece is the first one walked (db_state
// 21, the caller links around it).
static int unlink_entry(DB_HANDLE *h, uint32_t piece, uint32_t target, int16_t id, int first,
                        uint32_t *removed_cont) {
  std::vector<uint8_t> before;  // the piece walked before this one, as read
  uint32_t before_key = 0;
  DbWalk walk(h, true);
  for (;;) {
    std::vector<uint8_t> bytes;
    if (!walk.step() || !db_readpiece(h, piece, bytes)) return 0;
    size_t len = bytes.size();
    uint32_t cont = rec_cont(bytes.data());
    int has_key = first || rec_data_length(bytes.data()) < 0;
    size_t at = 0;
    long area = db_entryarea(bytes.data(), len, has_key, &at);
    if (area < 0) {
      db_keep(9);
      return 0;
    }
    long used = 0;
    while ((used + 1) * static_cast<long>(REC_ENTRY) <= area &&
           db_rds16(bytes.data() + at + used * REC_ENTRY + REL_TYPE) != 0)
      ++used;
    for (long i = 0; i < used; ++i) {
      uint8_t *ent = bytes.data() + at + i * REC_ENTRY;
      if (db_rds16(ent + REL_TYPE) != id || db_rd32(ent + REL_DBKEY) != target) continue;
      if (used == 1 && !first && rec_data_length(bytes.data()) == 0) {
        if (!db_purge(h, piece, 1, 1)) return 0;
        if (before.empty()) {
          *removed_cont = cont;
          db_state = 21;
          return 1;
        }
        rec_set_cont(before.data(), cont);
        if (!db_putslot(h, before_key, before.data(), static_cast<uint16_t>(before.size()))) {
          db_keep(15);
          return 0;
        }
        return 1;
      }
      uint8_t *area_end = bytes.data() + at + area;
      memmove(ent, ent + REC_ENTRY, static_cast<size_t>(area_end - (ent + REC_ENTRY)));
      memset(bytes.data() + at + (used - 1) * REC_ENTRY, 0, REC_ENTRY);
      if (!db_putslot(h, piece, bytes.data(), static_cast<uint16_t>(len))) {
        db_keep(15);
        return 0;
      }
      return 1;
    }
    if (!cont) return 1;
    db_iocounts.chain++;
    db_iocounts.oflow++;
    before.swap(bytes);
    before_key = piece;
    piece = cont;
    first = 0;
  }
}

int db_unlink(DB_HANDLE *h, uint32_t piece, uint32_t target, int16_t id, int first) {
  db_reltailsdrop(h);  // a freed entry or piece may lie before a resume piece
  uint32_t link = 0;
  return unlink_entry(h, piece, target, id, first, &link);
}

// ---- searching and collecting ------------------------------------------------------------------

// Reads a piece for looking at its entries: in place in the mapped file where adds read it so,
// else through the page buffer.
static bool look_at_piece(DB_HANDLE *h, uint32_t dbkey, std::vector<uint8_t> &bytes) {
  PeekedPiece pp;
  return peek_piece(h, dbkey, bytes, &pp) || db_readpiece(h, dbkey, bytes);
}

int db_isrel_r(DB_HANDLE *h, uint32_t piece, uint32_t target, int16_t id, int first) {
  DbWalk walk(h, true);
  std::vector<uint8_t> bytes;
  for (;;) {
    if (!walk.step() || !look_at_piece(h, piece, bytes)) return 0;
    size_t at = 0;
    int has_key = first || rec_data_length(bytes.data()) < 0;
    long area = db_entryarea(bytes.data(), bytes.size(), has_key, &at);
    for (long e = 0; e + static_cast<long>(REC_ENTRY) <= area; e += REC_ENTRY) {
      const uint8_t *ent = bytes.data() + at + e;
      int16_t t = db_rds16(ent + REL_TYPE);
      if (t == 0) break;
      if (t == id && db_rd32(ent + REL_DBKEY) == target) {
        db_state = 22;
        return 1;
      }
    }
    uint32_t c = rec_cont(bytes.data());
    if (!c) return 1;
    db_iocounts.chain++;
    db_iocounts.oflow++;
    piece = c;
    first = 0;
  }
}

int db_collect(DB_HANDLE *h, uint32_t piece, int16_t filter, int dict, int want_ids, int first,
               DbCollected *out) {
  if (db_state) return 0;
  DbWalk walk(h, true);
  std::vector<uint8_t> bytes;
  for (;;) {
    if (!walk.step() || !look_at_piece(h, piece, bytes)) {
      out->keys.clear();
      out->ids.clear();
      return 0;
    }
    size_t len = bytes.size();
    if (dict) {
      for (size_t e = REC_HEADER; e + DICT_ENTRY <= len; e += DICT_ENTRY) {
        uint32_t k = db_rd32(bytes.data() + e);
        if (k == 0) break;
        out->keys.push_back(k);
      }
    } else {
      size_t at = 0;
      int has_key = first || rec_data_length(bytes.data()) < 0;
      long area = db_entryarea(bytes.data(), len, has_key, &at);
      for (long e = 0; e + static_cast<long>(REC_ENTRY) <= area; e += REC_ENTRY) {
        const uint8_t *ent = bytes.data() + at + e;
        int16_t t = db_rds16(ent + REL_TYPE);
        if (t == 0) break;
        if (filter && t != filter) continue;
        out->keys.push_back(db_rd32(ent + REL_DBKEY));
        if (want_ids) out->ids.push_back(t);
      }
    }
    uint32_t c = rec_cont(bytes.data());
    if (!c) return 1;
    db_iocounts.chain++;
    db_iocounts.oflow++;
    piece = c;
    first = 0;
  }
}

// ---- public operations -------------------------------------------------------------------------

static int check(DB_HANDLE *h, DB_TYPE *type, uint32_t a, uint32_t b) {
  if (!h || !type || !a || !b) {
    db_keep(11);
    return 0;
  }
  if (h->magic != DB_MAGIC || type->magic != DB_MAGIC) {
    db_keep(34);
    return 0;
  }
  db_state = 0;
  return 1;
}

int db_relate(DB_HANDLE *h, DB_TYPE *type, uint32_t a, uint32_t b) {
  if (!check(h, type, a, b)) return 0;
  if (h->lock_failures) {
    db_state = 23;
    return 0;
  }
  int16_t id = type->type_id;
  if (!db_addentry(h, a, b, id, 1) || !db_addentry(h, b, a, static_cast<int16_t>(-id), 1)) {
    db_endtrans(h, 0, 0);
    return 0;
  }
  db_iolog(3, nullptr, a);
  return db_endtrans(h, 0, 1);
}

int db_unrel(DB_HANDLE *h, DB_TYPE *type, uint32_t a, uint32_t b) {
  plat_yield();
  if (!check(h, type, a, b)) return 0;
  if (h->lock_failures) {
    db_state = 23;
    return 0;
  }
  int16_t id = type->type_id;
  db_unlink(h, a, b, id, 1);
  if (db_state == 0 || db_state == 21) {
    db_state = 0;
    db_unlink(h, b, a, static_cast<int16_t>(-id), 1);
  }
  if (db_state == 0 || db_state == 21) {
    db_state = 0;
    return db_endtrans(h, 0, 1);
  }
  db_endtrans(h, 0, 0);
  return 0;
}

int db_isrel(DB_HANDLE *h, DB_TYPE *type, uint32_t a, uint32_t b) {
  if (!check(h, type, a, b)) return 0;
  db_isrel_r(h, a, b, type->type_id, 1);
  if (db_state == 0) return 1;
  if (db_state == 22) {
    db_state = 0;
    return 2;
  }
  return 0;
}

int db_haskey(DB_HANDLE *h, uint32_t dbkey, int16_t type_id, const char *key) {
  if (!h || !dbkey || !key || h->magic != DB_MAGIC) return 0;
  db_state = 0;
  static thread_local std::vector<uint8_t> bytes;
  PeekedPiece pp;
  if (!peek_piece(h, dbkey, bytes, &pp) && !db_readpiece(h, dbkey, bytes)) {
    db_state = 0;
    return 0;
  }
  // A first piece found by key search: positive length, the type itself, the whole key in it.
  if (bytes.size() <= REC_HEADER || rec_length(bytes.data()) <= 0 || rec_type(bytes.data()) != type_id) return 0;
  const size_t n = bytes.size() - REC_HEADER, klen = strlen(key);
  return klen < n && memcmp(bytes.data() + REC_HEADER, key, klen + 1) == 0 ? 1 : 0;
}

static uint32_t *key_array(const std::vector<uint32_t> &keys) {
  auto *r = static_cast<uint32_t *>(db_resultalloc(keys.size() + 1, sizeof(uint32_t)));
  if (!keys.empty()) memcpy(r, keys.data(), keys.size() * sizeof(uint32_t));
  r[keys.size()] = 0;
  return r;
}

uint32_t *db_findrel(DB_HANDLE *h, DB_TYPE *type, uint32_t dbkey) {
  if (!check(h, type, dbkey, 1)) return nullptr;
  DbCollected c;
  if (!db_collect(h, dbkey, type->type_id, 0, 0, 1, &c)) return nullptr;
  db_iolog(4, nullptr, dbkey);
  return key_array(c.keys);
}

uint32_t *db_findall(DB_HANDLE *h, uint32_t dbkey, DB_TYPE ***types) {
  if (!h || !dbkey) {
    db_keep(11);
    return nullptr;
  }
  if (h->magic != DB_MAGIC) {
    db_keep(34);
    return nullptr;
  }
  db_state = 0;
  DbCollected c;
  if (!db_collect(h, dbkey, 0, 0, types != nullptr, 1, &c)) return nullptr;
  if (!c.keys.empty()) db_iolog(5, nullptr, dbkey);
  if (!types) return key_array(c.keys);
  std::vector<uint32_t> keys;
  std::vector<DB_TYPE *> descs;
  for (size_t i = 0; i < c.keys.size(); ++i) {
    DB_TYPE *t = db_typebyid(h, c.ids[i]);
    if (!t) continue;
    keys.push_back(c.keys[i]);
    descs.push_back(t);
  }
  auto *d = static_cast<DB_TYPE **>(db_resultalloc(descs.size() + 1, sizeof(DB_TYPE *)));
  for (size_t i = 0; i < descs.size(); ++i) d[i] = descs[i];
  d[descs.size()] = nullptr;
  *types = d;
  return key_array(keys);
}

int db_manyrels(DB_HANDLE *h, uint32_t dbkey, int first) {
  if (!h || !dbkey) {
    db_keep(11);
    return 0;
  }
  DbWalk walk(h, true);
  for (;;) {
    std::vector<uint8_t> bytes;
    if (!walk.step() || !db_readpiece(h, dbkey, bytes)) return 0;
    size_t at = 0;
    int has_key = first || rec_data_length(bytes.data()) < 0;
    long area = db_entryarea(bytes.data(), bytes.size(), has_key, &at);
    int used = 0;
    for (long e = 0; e + static_cast<long>(REC_ENTRY) <= area; e += REC_ENTRY)
      if (db_rds16(bytes.data() + at + e + REL_TYPE) != 0) ++used; else break;
    if (used > 2) return 1;
    uint32_t c = rec_cont(bytes.data());
    if (!c) return 0;
    dbkey = c;
    first = 0;
  }
}
