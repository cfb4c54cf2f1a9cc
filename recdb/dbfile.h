// Record database files: creating, opening and closing databases, extension files and the
// in-use marker.
//
// db_create writes a new first file (header page, empty bucket directory, page 1 with the root
// dictionary record); db_open opens the first file and its chain of extension files, reading
// each header under a lock on the file's byte 0; db_close flushes the page cache and releases
// everything. The in-use marker (last byte of the first file's page 0) is "~" while a loader
// updates the database.
#pragma once
#include <cstdint>

#include "dbhandle.h"

DB_HANDLE *db_create(const char *name, uint32_t expected);
DB_HANDLE *db_open(const char *name);
int db_close(DB_HANDLE *h);
int db_inuse(DB_HANDLE *h, int flag);
// Puts an open handle's placement where a new open of its files would put it: new buckets go to
// the last page of the last file, under the fill factor an open takes. What the handle remembers
// of the pages it has read stays; a loader that keeps one handle for several sources calls this
// between them so that they store as they would through a handle of their own.
void db_placeasopened(DB_HANDLE *h);
int db_addextent(DB_HANDLE *h, const char *name, uint32_t expected);
int db_renameextent(DB_HANDLE *h, const char *ext_name, const char *new_name);

int db_mkfile(DB_HANDLE *h, const char *name, uint32_t expected);
int db_initpage(DB_HANDLE *h);
int db_openfiles(DB_HANDLE *h, const char *name);
void db_closefiles(DB_HANDLE *h);
int db_fcreate(const char *name);  // file handle, -1 on failure
int db_fopen(const char *name);    // file handle, -1 on failure
int db_hasext(const char *name);
int db_nop();
