// Record database dictionary of entity and relationship types.
//
// Every type is a dictionary record keyed by its name, placed through the name's hash bucket;
// the root dictionary record (dbkey 0) lists the dbkeys of all dictionary records in definition
// order. Dictionary record data after the name's NUL:
//   entity (rec_type 1), 24 bytes:        relationship (rec_type 2):
//     0 u16 indexed flag                    0 i16 type id
//     2 i16 type id                         2 ... inverse name, NUL
//     4 u16 reserved relation entries
//     6 u16 0
//     8 u32 spare (0)
//     12 u32 bucket count at definition
//     16 u32 index root dbkey
//     20 u32 index key count
// Descriptors (DB_TYPE) are cached in the handle's type tree by name; a relationship is cached
// twice, under its inverse name with the negated id, the two copies pointing at each other.
#pragma once
#include <cstdint>

#include "dbhandle.h"

constexpr int16_t DICT_ENTITY = 1;
constexpr int16_t DICT_RELATION = 2;
constexpr size_t ENT_INDEXED = 0;
constexpr size_t ENT_TYPE_ID = 2;
constexpr size_t ENT_RESERVED = 4;
constexpr size_t ENT_ZERO = 6;
constexpr size_t ENT_SPARE = 8;
constexpr size_t ENT_BUCKETS = 12;
constexpr size_t ENT_INDEX_ROOT = 16;
constexpr size_t ENT_INDEX_COUNT = 20;
constexpr size_t ENT_DATA = 24;
constexpr size_t RELT_TYPE_ID = 0;
constexpr size_t RELT_INVERSE = 2;

DB_TYPE *db_gettype(DB_HANDLE *h, const char *name);
DB_TYPE *db_defentity(DB_HANDLE *h, const char *name, int16_t reserved, int16_t indexed);
DB_TYPE *db_defrel(DB_HANDLE *h, const char *name, const char *inverse);
uint32_t *db_listtypes(DB_HANDLE *h, DB_TYPE ***types);
// Adds the used 4-byte entries of a list record and its continuation pieces to *count.
int db_countentries(DB_HANDLE *h, uint32_t dbkey, uint32_t *count);
// The entity or relationship type of an id, looked up through the dictionary and cached;
// null when no dictionary record defines it.
DB_TYPE *db_loadtype(DB_HANDLE *h, int16_t id);
