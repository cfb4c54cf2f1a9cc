// Data item store: DataField and ConditionalValue records with their relationships, and the
// links of CICS maps to their symbolic map data.
//
// A laid-out record is stored entry by entry: the DataField (ConditionalValue for level 88) with
// its layout as 28 bytes of data, the unqualified record of its name, hasMember/has88Level to its
// group, declares, hasInstances, hasRecord, isValueOf and its index names. Clauses that name other
// entries (DEPENDING ON, KEY, REDEFINES, RENAMES) wait until the end of the source, when every
// name is known.
#pragma once
#include <cstdint>

#include "recdb/recdb.h"
#include "runtime/kplist.h"
#include "runtime/kptree.h"

// DataField data (little-endian).
constexpr int DF_OFFSET = 0;
constexpr int DF_LENGTH = 2;
constexpr int DF_OCCURS = 4;
constexpr int DF_OCCURS_TO = 6;
constexpr int DF_LEVEL = 8;
constexpr int DF_USAGE = 10;
constexpr int DF_PICTURE = 18;
constexpr int DF_PICTURE_MAX = 9;
constexpr int DF_SIZE = 28;

// A BMS field for the symbolic map matching (ordered list keyed by the field's position number).
struct MapField {
  uint32_t field;
  int16_t length;
};

int16_t cobofset_store_items();
int16_t cobofset_refresh_items();
// Queues a pending name relationship; with no item, names, record and type it resolves and
// frees the queue.
int16_t cobofset_pending_names(uint32_t statement, const char *names, uint32_t item, DB_TYPE *type, int16_t existed);
// Depth (1 for the node itself) at which the ancestor lies above the node; 0 when it does not.
int16_t cobofset_is_below(KP_TNODE *node, KP_TNODE *ancestor);
// An FD entry starts a new level list with its data-name node as level "00".
void cobofset_fd_level(KP_TNODE *fd_node);
int16_t cobofset_map_links();
int16_t cobofset_link_map(uint32_t map, const char *mapset, const char *map_name, const char *data_name);
int16_t cobofset_link_symbolic_buffer(uint32_t bms_map, KP_TNODE *node);
int16_t cobofset_match_fields(KP_TNODE *node, KP_OLIST *fields);

// End of a source: the pending item and the clauses that wait for the end.
int16_t cobofset_end_items();
int16_t cobofset_end_clauses();
void cobofset_reset();
