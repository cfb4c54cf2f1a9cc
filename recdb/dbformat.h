// Record database file format: every byte layout of a database file, in one place.
//
// A database is a first file "<name>.mdb" optionally followed by a chain of extension files.
// Every file is an array of fixed-size pages of P bytes. All integers are little-endian.
//
//   file offset        contents
//   0                  page 0, the header page (288 header bytes, then zeros; the first
//                      file's in-use marker in its last byte, offset P - 1)
//   P                  first file only: the bucket directory, D = 4 x B bytes (not padded)
//   p x P + D          data page p (p = 1, 2, ...); D is 0 in extension files
//
// Header page (first 288 bytes of page 0):
//   0  u32 first_dbkey     first dbkey of this file (0 in the first file)
//   4  u32 last_dbkey      last dbkey when written (opening recomputes it from the length)
//   8  u32 planned_pages   (expected records - 1) / S + 1
//   12 u32 directory_bytes D: 4 x buckets in the first file, 0 in extension files
//   16 u32 free_head       first file: a dbkey of the free-page chain's head page, 0 = empty
//   20 u32 reserved_20     never read (an added extension file gets the insert page)
//   24 u16 header_code     always 20
//   26 u16 page_size       P
//   28 u16 slots_per_page  S
//   30 256 next_file       next extension file's name, NUL-terminated, empty for the last
//   286 u8 magic           0xDB
//   287 u8                 0
//
// Bucket directory: entry b at offset P + 4b, u32 global page number of the first page of
// bucket b's chain, 0 while the bucket is empty.
//
// Data page (index pages use the same frame):
//   0   u32 page_dbkey     first dbkey of the page; the page's lock region. Written with the
//                          page, never read back: readers fill it in from the page number
//   4   u8  magic          0xDB
//   5   u8                 0
//   6   u16 free_offset    first free byte after the records; 24 when empty; 0 = unformatted
//   8   i16 free_bytes     bytes still free (P - 28 in a fresh page)
//   10  u16                0
//   12  u32 slot_count     slot entries in use
//   16  u32 free_prev      free page: previous page of the free chain; in use: 0
//   20  u32 prev_page      in use: a dbkey in the previous page of its bucket chain
//       (free_next)        free page: next page of the free chain
//   24  ...                records, packed upwards
//   P-6-2i u16 slot i      page offset of slot i's record, 0 = empty; grows downwards
//   P-4 u32 next_page      data page: a dbkey of the next page of the chain, 0 = end;
//                          index page: 1 leaf, 2 inner node
//
// Record (the bytes a slot entry addresses):
//   0  i16 rec_length      length of this piece incl. header; negative for a piece not found
//                          by key search (continuation, or split keyless first piece)
//   2  i16 rec_type        type id; 3 = root dictionary record; negated in a split-case-2
//                          continuation
//   4  i16 data_length     length of the data (see the split cases)
//   6  u16 reserved        written as 0
//   8  u32 cont_dbkey      dbkey of the continuation piece, 0 at the end
//   12 ...                 keyed: key, NUL, data, 8-byte relation entries;
//                          keyless: data, relation entries
//
// dbkey = (global page - 1) x S + slot. dbkey 0 is the root dictionary record: page 1 slot 0
// of the first file, a 412-byte keyless record of type 3 holding 100 zeroed dbkeys.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- little-endian field access ------------------------------------------------------------
// On a little-endian host each is one load or store (by memcpy, which any alignment allows).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline uint16_t db_rd16(const uint8_t *p) {
  uint16_t v;
  __builtin_memcpy(&v, p, 2);
  return v;
}
inline uint32_t db_rd32(const uint8_t *p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline void db_wr16(uint8_t *p, uint16_t v) { __builtin_memcpy(p, &v, 2); }
inline void db_wr32(uint8_t *p, uint32_t v) { __builtin_memcpy(p, &v, 4); }
#else
inline uint16_t db_rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t db_rd32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void db_wr16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void db_wr32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
#endif
inline int16_t db_rds16(const uint8_t *p) { return static_cast<int16_t>(db_rd16(p)); }

constexpr uint8_t DB_MAGIC = 0xDB;
constexpr uint16_t DB_MINPAGESIZE = 400;
// The largest page size: a page, and a cached page with its list record, must fit one request
// of the zone allocator (31744 bytes).
constexpr uint16_t DB_MAXPAGESIZE = 31680;

// ---- header page ---------------------------------------------------------------------------
constexpr size_t HDR_FIRST_DBKEY = 0;
constexpr size_t HDR_LAST_DBKEY = 4;
constexpr size_t HDR_PLANNED_PAGES = 8;
constexpr size_t HDR_DIRECTORY_BYTES = 12;
constexpr size_t HDR_FREE_HEAD = 16;
constexpr size_t HDR_RESERVED_20 = 20;
constexpr size_t HDR_HEADER_CODE = 24;
constexpr size_t HDR_PAGE_SIZE = 26;
constexpr size_t HDR_SLOTS = 28;
constexpr size_t HDR_NEXT_FILE = 30;
constexpr size_t HDR_NEXT_FILE_LEN = 256;
constexpr size_t HDR_MAGIC = 286;
constexpr size_t HDR_SIZE = 288;
constexpr uint16_t HDR_CODE_VALUE = 20;

// The header in memory.
struct DbHeader {
  uint32_t first_dbkey = 0;
  uint32_t last_dbkey = 0;
  uint32_t planned_pages = 0;
  uint32_t directory_bytes = 0;
  uint32_t free_head = 0;
  uint32_t reserved_20 = 0;
  uint16_t header_code = HDR_CODE_VALUE;
  uint16_t page_size = 0;
  uint16_t slots = 0;
  char next_file[HDR_NEXT_FILE_LEN] = {};
  uint8_t magic = DB_MAGIC;
};

// Writes the 288 header bytes (unused bytes of next_file and byte 287 as zero).
void db_hdr_encode(const DbHeader &h, uint8_t *out);
// Reads 288 header bytes; next_file is always NUL-terminated afterwards.
void db_hdr_decode(const uint8_t *in, DbHeader &h);

// ---- data page -----------------------------------------------------------------------------
constexpr size_t PG_DBKEY = 0;
constexpr size_t PG_MAGIC = 4;
constexpr size_t PG_FREE_OFFSET = 6;
constexpr size_t PG_FREE_BYTES = 8;
constexpr size_t PG_SLOT_COUNT = 12;
constexpr size_t PG_FREE_PREV = 16;
constexpr size_t PG_PREV_PAGE = 20;  // free_next on a free page
constexpr size_t PG_RECORDS = 24;
constexpr size_t PG_OVERHEAD = 28;  // header (24) + next_page (4)
constexpr uint32_t PG_LEAF = 1;     // next_page of an index leaf
constexpr uint32_t PG_INNER = 2;    // next_page of an inner index node

inline size_t pg_slot_off(uint32_t P, uint32_t i) { return P - 6 - 2 * static_cast<size_t>(i); }
inline size_t pg_next_off(uint32_t P) { return P - 4; }

inline uint32_t pg_dbkey(const uint8_t *pg) { return db_rd32(pg + PG_DBKEY); }
inline void pg_set_dbkey(uint8_t *pg, uint32_t v) { db_wr32(pg + PG_DBKEY, v); }
inline uint8_t pg_magic(const uint8_t *pg) { return pg[PG_MAGIC]; }
inline uint16_t pg_free_offset(const uint8_t *pg) { return db_rd16(pg + PG_FREE_OFFSET); }
inline void pg_set_free_offset(uint8_t *pg, uint16_t v) { db_wr16(pg + PG_FREE_OFFSET, v); }
inline int16_t pg_free_bytes(const uint8_t *pg) { return db_rds16(pg + PG_FREE_BYTES); }
inline void pg_set_free_bytes(uint8_t *pg, int v) {
  db_wr16(pg + PG_FREE_BYTES, static_cast<uint16_t>(v));
}
inline uint32_t pg_slot_count(const uint8_t *pg) { return db_rd32(pg + PG_SLOT_COUNT); }
inline void pg_set_slot_count(uint8_t *pg, uint32_t v) { db_wr32(pg + PG_SLOT_COUNT, v); }
inline uint32_t pg_free_prev(const uint8_t *pg) { return db_rd32(pg + PG_FREE_PREV); }
inline void pg_set_free_prev(uint8_t *pg, uint32_t v) { db_wr32(pg + PG_FREE_PREV, v); }
inline uint32_t pg_prev_page(const uint8_t *pg) { return db_rd32(pg + PG_PREV_PAGE); }
inline void pg_set_prev_page(uint8_t *pg, uint32_t v) { db_wr32(pg + PG_PREV_PAGE, v); }
inline uint32_t pg_free_next(const uint8_t *pg) { return db_rd32(pg + PG_PREV_PAGE); }
inline void pg_set_free_next(uint8_t *pg, uint32_t v) { db_wr32(pg + PG_PREV_PAGE, v); }
inline uint16_t pg_slot(const uint8_t *pg, uint32_t P, uint32_t i) {
  return db_rd16(pg + pg_slot_off(P, i));
}
inline void pg_set_slot(uint8_t *pg, uint32_t P, uint32_t i, uint16_t v) {
  db_wr16(pg + pg_slot_off(P, i), v);
}
inline uint32_t pg_next_page(const uint8_t *pg, uint32_t P) { return db_rd32(pg + pg_next_off(P)); }
inline void pg_set_next_page(uint8_t *pg, uint32_t P, uint32_t v) {
  db_wr32(pg + pg_next_off(P), v);
}

// Whether a page read from a file can be used: slot_count within S and the slot directory,
// free_offset 0 (never formatted, no slots) or between the records' start and the lowest slot
// entry, free_bytes not beyond the page, and every slot in use addressing the record area: a
// data page's records (rec_length 12 or more) lie inside it without overlapping; an index
// page's entries (next_page 1 or 2; a leaf slot may hold a negated offset) have their fixed
// fields and key inside it.
bool pg_sound(const uint8_t *pg, uint32_t P, uint32_t S);
// The same; a sound data page also tells whether every one of its slot_count slots is in use
// (*all_used; false for any other page).
bool pg_sound(const uint8_t *pg, uint32_t P, uint32_t S, bool *all_used);

// Formats a whole page buffer as an empty page: zeros, page_dbkey, magic, free_offset 24,
// free_bytes free_bytes, prev_page, next_page.
void pg_format(uint8_t *pg, uint32_t P, uint32_t page_dbkey, int free_bytes, uint32_t prev_page,
               uint32_t next_page);

// ---- record --------------------------------------------------------------------------------
constexpr size_t REC_LENGTH = 0;
constexpr size_t REC_TYPE = 2;
constexpr size_t REC_DATA_LENGTH = 4;
constexpr size_t REC_RESERVED = 6;
constexpr size_t REC_CONT = 8;
constexpr size_t REC_HEADER = 12;
constexpr size_t REC_ENTRY = 8;  // one relation entry
constexpr int16_t REC_ROOT_TYPE = 3;
constexpr int16_t REC_ROOT_LENGTH = 412;
constexpr int REC_ROOT_ENTRIES = 100;

inline int16_t rec_length(const uint8_t *r) { return db_rds16(r + REC_LENGTH); }
inline int16_t rec_type(const uint8_t *r) { return db_rds16(r + REC_TYPE); }
inline int16_t rec_data_length(const uint8_t *r) { return db_rds16(r + REC_DATA_LENGTH); }
inline uint32_t rec_cont(const uint8_t *r) { return db_rd32(r + REC_CONT); }
inline void rec_set_length(uint8_t *r, int v) { db_wr16(r + REC_LENGTH, static_cast<uint16_t>(v)); }
inline void rec_set_type(uint8_t *r, int v) { db_wr16(r + REC_TYPE, static_cast<uint16_t>(v)); }
inline void rec_set_data_length(uint8_t *r, int v) {
  db_wr16(r + REC_DATA_LENGTH, static_cast<uint16_t>(v));
}
inline void rec_set_cont(uint8_t *r, uint32_t v) { db_wr32(r + REC_CONT, v); }
// Writes a whole 12-byte record header (reserved word 0).
inline void rec_header(uint8_t *r, int length, int type, int data_length, uint32_t cont) {
  rec_set_length(r, length);
  rec_set_type(r, type);
  rec_set_data_length(r, data_length);
  db_wr16(r + REC_RESERVED, 0);
  rec_set_cont(r, cont);
}

// ---- dbkey arithmetic and hashing ------------------------------------------------------------
// Global page number (from 1) of a dbkey, and the page's first dbkey.
inline uint32_t db_pageno(uint32_t dbkey, uint32_t S) { return dbkey / S + 1; }
inline uint32_t db_pagekey(uint32_t dbkey, uint32_t S) { return dbkey - dbkey % S; }
// File offset of local page p in a file whose directory is D bytes.
inline uint64_t db_pageoffset(uint32_t p, uint32_t P, uint32_t D) {
  return static_cast<uint64_t>(p) * P + D;
}

// Bucket count for an expected record count n > 0: the smallest number >= n that no prime up
// to 37 divides.
uint32_t db_bucketcount(uint32_t n);
// The bucket hash sum of a key (before taking it modulo the bucket count).
uint32_t db_hashsum(const char *key);
// The same of a key of klen bytes (its strlen, or at least 256 when it is longer).
uint32_t db_hashsum(const char *key, size_t klen);
