// Preload of a new construct database from TORBA.DAT, the file that lies beside the repository
// creation program tevcrtdb.
//
// TORBA.DAT is read in pieces of at most 80 characters, each handled as a line: '!' at the
// start or an empty line is skipped, a line holding "ENTITY:" selects the entity type named by
// the first word after the next blank, and any other line's first word is the key of a record
// of that type, stored with no data unless it exists.
#pragma once
#include "recdb/recdb.h"

// The program beside which TORBA.DAT is looked for, and the file itself.
constexpr const char *PRELOAD_PROGRAM = "tevcrtdb";
constexpr const char *PRELOAD_FILE = "TORBA.DAT";

// 1 when the file was read to its end; 0 for a null handle, no tevcrtdb in the current
// directory or on PATH, or a TORBA.DAT that cannot be opened.
int preload_records(DB_HANDLE *db);
// The entity type of that name among the types the handle has cached, or null.
DB_TYPE *preload_find_entity_type(DB_HANDLE *db, const char *name);
