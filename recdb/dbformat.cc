// Record database file format: encoders and decoders of the header, page and record layouts
// documented in dbformat.h, the bucket count and the bucket hash.
#include "dbformat.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

void db_hdr_encode(const DbHeader &h, uint8_t *out) {
  memset(out, 0, HDR_SIZE);
  db_wr32(out + HDR_FIRST_DBKEY, h.first_dbkey);
  db_wr32(out + HDR_LAST_DBKEY, h.last_dbkey);
  db_wr32(out + HDR_PLANNED_PAGES, h.planned_pages);
  db_wr32(out + HDR_DIRECTORY_BYTES, h.directory_bytes);
  db_wr32(out + HDR_FREE_HEAD, h.free_head);
  db_wr32(out + HDR_RESERVED_20, h.reserved_20);
  db_wr16(out + HDR_HEADER_CODE, h.header_code);
  db_wr16(out + HDR_PAGE_SIZE, h.page_size);
  db_wr16(out + HDR_SLOTS, h.slots);
  size_t n = strnlen(h.next_file, HDR_NEXT_FILE_LEN - 1);
  memcpy(out + HDR_NEXT_FILE, h.next_file, n);
  out[HDR_MAGIC] = h.magic;
}

void db_hdr_decode(const uint8_t *in, DbHeader &h) {
  h.first_dbkey = db_rd32(in + HDR_FIRST_DBKEY);
  h.last_dbkey = db_rd32(in + HDR_LAST_DBKEY);
  h.planned_pages = db_rd32(in + HDR_PLANNED_PAGES);
  h.directory_bytes = db_rd32(in + HDR_DIRECTORY_BYTES);
  h.free_head = db_rd32(in + HDR_FREE_HEAD);
  h.reserved_20 = db_rd32(in + HDR_RESERVED_20);
  h.header_code = db_rd16(in + HDR_HEADER_CODE);
  h.page_size = db_rd16(in + HDR_PAGE_SIZE);
  h.slots = db_rd16(in + HDR_SLOTS);
  memcpy(h.next_file, in + HDR_NEXT_FILE, HDR_NEXT_FILE_LEN);
  h.next_file[HDR_NEXT_FILE_LEN - 1] = '\0';
  h.magic = in[HDR_MAGIC];
}

// The records of a data page lie in [24, fo) without overlapping; they mostly come in slot
// order, and each record then begins at or after the end of the one before it.
// Where they are sound, *all_used tells whether every slot is in use.
static bool records_sound(const uint8_t *pg, uint32_t P, uint32_t sc, uint32_t fo, bool *all_used) {
  uint32_t end = PG_RECORDS, i = 0;
  bool bad = false, empty = false;
  // A record's header lies inside [24, fo), and so does the whole record.
  auto record_length = [&](uint32_t off, uint32_t *len) {
    if (off < PG_RECORDS || off + REC_HEADER > fo) return false;
    *len = static_cast<uint32_t>(std::abs(static_cast<int>(rec_length(pg + off))));
    bad |= *len < REC_HEADER || off + *len > fo;
    return true;
  };
#if defined(__SSE2__)
  auto all_zero16 = [](__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xFFFF;
  };
  // Eight slots at a time while all eight are in use, in order and plainly sound: slots i ..
  // i + 7 are the 16 bytes from P - 20 - 2i on, slot i in the last two. Any other block is
  // left to the slot-by-slot loop below.
  const __m128i zero = _mm_setzero_si128(), header = _mm_set1_epi16(REC_HEADER),
                last_start = _mm_set1_epi16(static_cast<int16_t>(fo - REC_HEADER)),
                limit = _mm_set1_epi16(static_cast<int16_t>(fo));
  for (; i + 8 <= sc; i += 8) {
    const uint8_t *at = pg + P - 20 - 2 * i;
    __m128i offs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    // Every header inside [24, fo): no empty slot, none starting past fo - 12 (the order test
    // below puts each at or after the end before it, the first at or after `end` >= 24).
    __m128i out = _mm_or_si128(_mm_cmpeq_epi16(offs, zero), _mm_subs_epu16(offs, last_start));
    if (!all_zero16(out)) break;
    __m128i lens = _mm_setzero_si128();
    lens = _mm_insert_epi16(lens, db_rd16(pg + db_rd16(at + 0)), 0);
    lens = _mm_insert_epi16(lens, db_rd16(pg + db_rd16(at + 2)), 1);
    lens = _mm_insert_epi16(lens, db_rd16(pg + db_rd16(at + 4)), 2);
    lens = _mm_insert_epi16(lens, db_rd16(pg + db_rd16(at + 6)), 3);
    lens = _mm_insert_epi16(lens, db_rd16(pg + db_rd16(at + 8)), 4);
    lens = _mm_insert_epi16(lens, db_rd16(pg + db_rd16(at + 10)), 5);
    lens = _mm_insert_epi16(lens, db_rd16(pg + db_rd16(at + 12)), 6);
    lens = _mm_insert_epi16(lens, db_rd16(pg + db_rd16(at + 14)), 7);
    lens = _mm_max_epi16(lens, _mm_sub_epi16(zero, lens));  // |rec_length|, -32768 as 32768
    __m128i ends = _mm_adds_epu16(offs, lens);
    // Each length at least a header, each record ending by fo, each slot's record starting at
    // or after the end of the one in the slot before (the next lane up).
    out = _mm_or_si128(_mm_subs_epu16(header, lens), _mm_subs_epu16(ends, limit));
    out = _mm_or_si128(out, _mm_subs_epu16(_mm_srli_si128(ends, 2), offs));
    if (!all_zero16(out) || db_rd16(at + 14) < end) break;
    end = static_cast<uint32_t>(_mm_extract_epi16(ends, 0));
  }
#endif
  for (; i < sc; ++i) {
    uint32_t off = pg_slot(pg, P, i), len;
    if (off == 0) {
      empty = true;
      continue;
    }
    if (!record_length(off, &len)) return false;
    if (off < end) break;
    end = off + len;
  }
  if (i == sc) {
    *all_used = !empty;
    return !bad;
  }
  // Out of order from slot i on: the records' starts are marked in a map of the page's bytes
  // and walked in ascending order, each start at or after the end of the record before it. A
  // start already marked is a record twice. Each start's record length is kept by the start's
  // 4-byte unit: two starts in one unit lie closer than any record is long, so the walk refuses
  // them even where the second one's length took the place of the first's.
  uint64_t starts[DB_MAXPAGESIZE / 64 + 1];
  uint16_t length_at[DB_MAXPAGESIZE / 4 + 1];
  const uint32_t words = fo / 64 + 1;
  memset(starts, 0, words * sizeof starts[0]);
  for (uint32_t k = 0; k < sc; ++k) {
    uint32_t off = pg_slot(pg, P, k), len;
    if (off == 0) {
      empty = true;
      continue;
    }
    if (!record_length(off, &len)) return false;
    uint64_t bit = 1ull << (off % 64);
    if (starts[off / 64] & bit) return false;
    starts[off / 64] |= bit;
    length_at[off / 4] = static_cast<uint16_t>(len);
  }
  if (bad) return false;
  end = PG_RECORDS;
  for (uint32_t w = 0; w < words; ++w) {
    for (uint64_t x = starts[w]; x; x &= x - 1) {
      uint32_t off = w * 64 + static_cast<uint32_t>(__builtin_ctzll(x));
      if (off < end) return false;
      end = off + length_at[off / 4];
    }
  }
  *all_used = !empty;
  return true;
}

// The entries of an index page: dbkey and count (a chain: record count and count) before
// the key, the key's NUL, and for a chain at least its first record dbkey, all before fo.
static bool entries_sound(const uint8_t *pg, uint32_t P, uint32_t sc, uint32_t fo) {
  for (uint32_t i = 0; i < sc; ++i) {
    int16_t v = static_cast<int16_t>(pg_slot(pg, P, i));
    if (v == 0) continue;
    bool chain = v < 0;
    uint32_t off = static_cast<uint32_t>(std::abs(static_cast<int>(v)));
    uint32_t ko = off + (chain ? 6 : 8);
    if (off < PG_RECORDS || ko >= fo) return false;
    const void *nul = memchr(pg + ko, 0, fo - ko);
    if (!nul) return false;
    uint32_t after = static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - pg) + 1;
    if (chain && after + 4 > fo) return false;
  }
  return true;
}

static inline bool page_sound(const uint8_t *pg, uint32_t P, uint32_t S, bool *all_used) {
  *all_used = false;
  uint32_t fo = pg_free_offset(pg), sc = pg_slot_count(pg);
  if (sc > S || sc > (P - PG_OVERHEAD) / 2) return false;
  if (fo == 0) return sc == 0;
  if (fo < PG_RECORDS || fo > P - 4 - 2 * sc) return false;  // below the lowest slot entry
  // Free bytes are counted conservatively, but writing a slot entry into an empty slot beyond
  // the last one takes fewer than the gap shrinks by: bounded by the page, not by the gap.
  if (pg_free_bytes(pg) > static_cast<int>(P - 4 - fo)) return false;
  if (records_sound(pg, P, sc, fo, all_used)) return true;
  *all_used = false;
  uint32_t kind = pg_next_page(pg, P);
  return (kind == PG_LEAF || kind == PG_INNER) && entries_sound(pg, P, sc, fo);
}

bool pg_sound(const uint8_t *pg, uint32_t P, uint32_t S) {
  bool all_used;
  return page_sound(pg, P, S, &all_used);
}

bool pg_sound(const uint8_t *pg, uint32_t P, uint32_t S, bool *all_used) {
  return page_sound(pg, P, S, all_used);
}

void pg_format(uint8_t *pg, uint32_t P, uint32_t page_dbkey, int free_bytes, uint32_t prev_page,
               uint32_t next_page) {
  memset(pg, 0, P);
  pg_set_dbkey(pg, page_dbkey);
  pg[PG_MAGIC] = DB_MAGIC;
  pg_set_free_offset(pg, PG_RECORDS);
  pg_set_free_bytes(pg, free_bytes);
  pg_set_prev_page(pg, prev_page);
  pg_set_next_page(pg, P, next_page);
}

uint32_t db_bucketcount(uint32_t n) {
  static const uint32_t primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  for (uint32_t b = n;; ++b) {
    bool ok = true;
    for (uint32_t q : primes)
      if (b % q == 0) {
        ok = false;
        break;
      }
    if (ok) return b;
  }
}

// Exact division of a 32-bit word by 2 .. 64 through a multiply: floor(w * ceil(2^64 / d) /
// 2^64) is floor(w / d), since the multiplier's excess is below d / 2^64.
struct WordDivisors {
  uint64_t m[65] = {};
  constexpr WordDivisors() {
    for (uint64_t d = 2; d <= 64; ++d) m[d] = ~0ull / d + 1;
  }
};
constexpr WordDivisors kDivisors;

// w / d for 2 <= d <= 64.
static inline uint32_t word_div(uint32_t w, uint32_t d) {
  return static_cast<uint32_t>((static_cast<unsigned __int128>(w) * kDivisors.m[d]) >> 64);
}

uint32_t db_hashsum(const char *key) { return db_hashsum(key, strnlen(key, 256)); }

uint32_t db_hashsum(const char *key, size_t klen) {
  // The key's first 256 bytes as little-endian words, the last one padded with zeros; word i
  // (from 1) adds w / i + w * i. The first word, divided by 1, adds twice itself.
  const size_t len = klen < 256 ? klen : 256, full = len / 4;
  const uint8_t *k = reinterpret_cast<const uint8_t *>(key);
  uint32_t h = 0;
  if (full) h = 2 * db_rd32(k);
  for (uint32_t i = 1; i < full; ++i) {
    const uint32_t w = db_rd32(k + 4 * i);
    h += word_div(w, i + 1) + w * (i + 1);
  }
  if (const size_t rest = len % 4) {
    const uint8_t *t = k + 4 * full;
    uint32_t w = t[0];
    if (rest > 1) w |= static_cast<uint32_t>(t[1]) << 8;
    if (rest > 2) w |= static_cast<uint32_t>(t[2]) << 16;
    const uint32_t i = static_cast<uint32_t>(full) + 1;
    h += (i == 1 ? w : word_div(w, i)) + w * i;
  }
  return h;
}
