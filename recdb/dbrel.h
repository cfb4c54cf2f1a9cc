// Record database relationships and entry lists.
//
// Relating record a to record b through a relationship type of id r writes the relation entry
// (r, b) into a and (-r, a) into b. An entry is 8 bytes inside a record piece:
//   0 i16 type id (0 = free)   2 u16 reserved   4 u32 dbkey of the related record
// A piece's entries follow its key (when it carries one) and its data; used entries are packed
// at the start of the area. A full piece continues in its continuation piece; at the end of
// the chain the last piece grows inside its page or gets an entry piece (a continuation piece
// of entries only). The root dictionary record keeps 4-byte dbkeys of dictionary records the
// same way, right after its header.
//
// A handle that holds the in-use marker in direct mode (a load: nobody else writes the file)
// remembers, for records with many entries, the piece where the search for a free entry
// resumes and the place in it: every piece and entry before it is taken, so an append does not
// walk the whole chain and lands where the walk from the first piece would. It also remembers the
// pages it found sound, to read pieces from them in place without checking the whole page again.
// Removing an entry or a piece, a failed add and dropping the marker or closing the handle forget
// all of it.
//
// Result arrays are zero-terminated and of any size (kp_getarray); the caller frees them with
// kp_freemem (db_freeresult does the same).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbhandle.h"

constexpr size_t REL_TYPE = 0;
constexpr size_t REL_RESERVED = 2;
constexpr size_t REL_DBKEY = 4;
constexpr size_t DICT_ENTRY = 4;  // one dictionary entry

int db_relate(DB_HANDLE *h, DB_TYPE *type, uint32_t a, uint32_t b);
int db_unrel(DB_HANDLE *h, DB_TYPE *type, uint32_t a, uint32_t b);
int db_isrel(DB_HANDLE *h, DB_TYPE *type, uint32_t a, uint32_t b);
uint32_t *db_findrel(DB_HANDLE *h, DB_TYPE *type, uint32_t dbkey);
uint32_t *db_findall(DB_HANDLE *h, uint32_t dbkey, DB_TYPE ***types);
int db_manyrels(DB_HANDLE *h, uint32_t dbkey, int first);

int db_addentry(DB_HANDLE *h, uint32_t piece, uint32_t target, int16_t id, int first);
int db_unlink(DB_HANDLE *h, uint32_t piece, uint32_t target, int16_t id, int first);
int db_isrel_r(DB_HANDLE *h, uint32_t piece, uint32_t target, int16_t id, int first);

// Entries collected from a record's pieces, in chain order.
struct DbCollected {
  std::vector<uint32_t> keys;
  std::vector<int16_t> ids;
};
int db_collect(DB_HANDLE *h, uint32_t piece, int16_t filter, int dict, int want_ids, int first,
               DbCollected *out);

// Forgets the handle's resume pieces (and frees their memory).
void db_reltailsdrop(DB_HANDLE *h);
// The resume piece remembered for a record's chain, 0 when none or the first piece (for tests).
uint32_t db_reltail(DB_HANDLE *h, uint32_t dbkey);

DB_TYPE *db_typebyid(DB_HANDLE *h, int16_t id);
int db_linkslots(DB_HANDLE *h, int16_t id);

// 1 when the record at dbkey is the one a key search finds for (type_id, key): a first piece of
// that type holding the whole key; 0 otherwise (also when it cannot be read: db_state 0). The
// piece is read in place in the mapped file where relationship adds read it so.
int db_haskey(DB_HANDLE *h, uint32_t dbkey, int16_t type_id, const char *key);

// Reads a record piece whole (header included); 0 with 10 when it cannot be read.
int db_readpiece(DB_HANDLE *h, uint32_t dbkey, std::vector<uint8_t> &out);
// Offset of a piece's relation entry area and its length in bytes; has_key: the piece carries
// the key. A negative length means inconsistent lengths.
long db_entryarea(const uint8_t *piece, size_t length, int has_key, size_t *offset);

// Result arrays of any size: n entries of size bytes, zeroed; freed by kp_freemem or db_freeresult.
void *db_resultalloc(size_t n, size_t size);
void db_freeresult(void *array);
