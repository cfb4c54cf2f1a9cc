// Record database transactions and page holds.
//
// With direct mode off a handle works in transactions: pages taken for update are locked and
// kept as page images until db_commit writes them or db_rollback discards them; db_storecommit
// keeps its pages held across its own commit until db_release or db_releaseall. In direct mode
// (the workbench's setting) every change is written as it happens and these calls answer at
// once. Record operations that run without an open transaction end through db_endtrans.
#pragma once
#include <cstdint>

#include "dbhandle.h"

int db_begin(DB_HANDLE *h);
int db_commit(DB_HANDLE *h);
int db_rollback(DB_HANDLE *h);
int db_islocked(DB_HANDLE *h, uint32_t dbkey);
int db_clearlock(DB_HANDLE *h);
uint32_t db_findlock(DB_HANDLE *h, DB_TYPE *type, const char *key, void *buf, int16_t length);
DB_TYPE *db_readlock(DB_HANDLE *h, uint32_t dbkey, char *key, void *data, int16_t length);
int db_release(DB_HANDLE *h, uint32_t dbkey);
int db_releaseall(DB_HANDLE *h);
uint32_t db_storecommit(DB_HANDLE *h, DB_TYPE *type, const char *key, const void *data,
                        int16_t length);

// An operation's own transaction: marked open when direct mode is off and none is open; 1 when
// it was marked.
int db_owntrans(DB_HANDLE *h);
// The end of an updating operation: with its own transaction, or when no transaction is open,
// commit on success (the result is the commit's) and roll back on failure; inside the caller's
// transaction the result is ok as it stands.
int db_endtrans(DB_HANDLE *h, int own, int ok);
