// Construct store: how a loader records what it recognises in a source file.
//
// For each source the store opens the repository and sets the construct database's in-use marker,
// registers the source as a SourceFile with a fresh file code, writes one LineNo record per source
// line and stores each recognised statement or declaration as a Construct record with its text,
// its ConstructType, its line record and its place in the source order (hasNext chains).
// Constructs read from a copybook are stored once for the copybook and once more, as an expansion,
// for each program that includes it. At the end of the source the store closes the repository and
// clears the marker.
#pragma once
#include <cstdint>

struct DB_HANDLE;

// Clears the in-use marker of the load's construct database, if one is recorded, and forgets the
// handle; a second call does nothing.
void commonst_end_update();
// Records db as the load's construct database (its marker is set). For the store's own open and
// for tests.
void commonst_begin_update(DB_HANDLE *db);
