// Record database: the calls that keep an indexed entity type's B-tree in step with its
// records. Record operations call them for types whose descriptor has the indexed flag; the
// index module provides them.
#pragma once
#include <cstdint>

#include "dbhandle.h"

// Enters key with the record's dbkey into the type's index; 1 or 0.
int db_btinsert(DB_HANDLE *h, DB_TYPE *type, uint32_t dbkey, const char *key);
// Removes key (of the record being deleted) from the type's index; 1 or 0.
int db_btdelete(DB_HANDLE *h, DB_TYPE *type, const char *key);

// Test hooks that stand in for the index until it exists (null: the call succeeds and does
// nothing).
using DbBtInsertFn = int (*)(DB_HANDLE *, DB_TYPE *, uint32_t, const char *);
using DbBtDeleteFn = int (*)(DB_HANDLE *, DB_TYPE *, const char *);
void db_testindex(DbBtInsertFn insert, DbBtDeleteFn remove);
