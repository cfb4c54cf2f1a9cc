// Record database records: storing a keyed record of an entity type, finding it by type and
// key, reading it by dbkey, rewriting its data and deleting it with its continuation pieces,
// the inverse relation entries in related records and its index entry.
//
// A record is found through the hash bucket of its key and placed by the page-space layer
// (dbspace.h); its relation entries are managed by dbrel.h. Keys compare as unsigned bytes.
#pragma once
#include <cstdint>

#include "dbhandle.h"

uint32_t db_store(DB_HANDLE *h, DB_TYPE *type, const char *key, const void *data,
                  int16_t length);
uint32_t db_storedata(DB_HANDLE *h, DB_TYPE *type, const void *data, int16_t length);
uint32_t db_find(DB_HANDLE *h, DB_TYPE *type, const char *key, void *buf, int16_t length);
DB_TYPE *db_read(DB_HANDLE *h, uint32_t dbkey, char *key, void *data, int16_t length);
// Test switch: with 0, db_read reads no record in place in the mapped file; every read goes
// through the page buffer.
void db_testreadinplace(int on);
uint32_t db_modify(DB_HANDLE *h, uint32_t dbkey, const void *data);
int db_delete(DB_HANDLE *h, DB_TYPE *type, const char *key);
int db_deleteat(DB_HANDLE *h, uint32_t dbkey);
// Removes one piece of a record; unless unlink_only, also the inverse entries of its relations
// and its continuation pieces. continuation: the piece is not a record's first piece.
int db_purge(DB_HANDLE *h, uint32_t dbkey, int unlink_only, int continuation);

// The placement step of a store (arguments checked, db_state 0): lock-failure test, hash,
// composition, duplicate test along the whole bucket chain, placement and index insert.
// *built (when given) tells whether the record was composed.
uint32_t db_storerec(DB_HANDLE *h, DB_TYPE *type, const char *key, const void *data,
                     int16_t length, int *built = nullptr);
