// Data item layout: lengths, offsets and OCCURS expansions of data description entries from
// their clauses (codes 141 to 155).
//
// The DATA DIVISION actions describe each entry clause by clause; the entries of one record (an
// 01, 66 or 77 entry and everything below it) are kept as a list. When the next record starts, or
// the data description ends, the list is laid out, handed to the data item store and freed.
// Lengths and offsets are computed in 32 bits (a record may exceed 64K); only the stored record
// keeps 16 bits (cobitems).
#pragma once
#include <cstdint>

#include "runtime/kplist.h"
#include "runtime/kptoken.h"

// Clause codes of cobofset_set_clause.
enum : int16_t {
  CL_DEPENDING = 141,
  CL_ASCENDING = 142,
  CL_DESCENDING = 143,
  CL_RENAMES = 144,
  CL_RENAMES_THRU = 145,
  CL_REDEFINES = 147,
  CL_NAME = 148,
  CL_PICTURE = 149,
  CL_OCCURS = 150,
  CL_OCCURS_TO = 151,
  CL_USAGE = 152,
  CL_STATEMENT = 153,
  CL_INDEXED = 154,
  CL_SIGN_SEPARATE = 155,
};

// Usage codes.
enum : uint8_t {
  U_NONE = 0, U_COMP1 = 1, U_COMP2 = 2, U_COMP3 = 3, U_COMP4 = 4, U_COMP = 5, U_DISPLAY = 6,
  U_DISPLAY1 = 7, U_INDEX = 8, U_POINTER = 9, U_BINARY = 10, U_PACKED = 11, U_PROCPOINTER = 12,
};

// One data description entry while its layout is computed. Strings are zone copies owned by
// the item.
struct DataItem {
  DataItem *next, *prev;
  int16_t level;
  char *name;            // null for an entry without name
  char *redefines;
  int32_t occurs;        // OCCURS count (the first integer)
  int32_t occursTo;      // OCCURS ... TO count
  char *picture;         // "" for an entry without PICTURE that the layout made elementary
  uint8_t usage;
  int32_t length;        // bytes
  int32_t offset;        // bytes from the start of the record
  uint8_t copybookReused;
  int16_t sequence;      // within its source file, from 1
  int16_t fileCode;
  uint8_t inCopybook;
  uint32_t statement;    // the entry's DATA_ITEM construct
  uint32_t sourceFile;
  uint32_t fileDescription;
  char *dependingOn;
  char *ascendingKeys;   // joined by blanks
  char *descendingKeys;
  char *renames;
  char *renamesThru;
  char *indexNames;      // each name preceded by a blank
  uint8_t signSeparate;
};

// One entry of a layout list (KP_OLIST keyed by cobofset_layout_key, so in offset order, then
// level, then record).
struct LayoutEntry {
  uint32_t item;    // the DataField
  int16_t level;
  int32_t offset;
  int32_t occurs;   // 0 or 1: no table
  int32_t length;   // of one occurrence
};
// The key of a layout entry: offset, level and record ("%010d-%03d-%08x"); the offset is written
// wide enough that 32-bit offsets keep their order. buf holds at least 32 bytes.
char *cobofset_layout_key(char *buf, int32_t offset, int16_t level, uint32_t item);

// Builder state kept by the include stack across copybooks: the item sequence counter and the
// copybook-reused flag (the copybook's SourceFile existed before).
extern int16_t cobofset_sequence;
extern uint8_t cobofset_copybook_reused;
// Set by the copybook inclusion when a copybook of the DATA DIVISION was not found: the record
// gets no lengths and offsets. Cleared whenever a list is freed.
extern uint8_t cobofset_missing_member;

// With a level-number token a new item starts (a level 1, 66 or 77 first finishes the current
// record); without one the current record is finished. 1 when an item was made (or the record
// finished), 0 when no item could be made.
int16_t cobofset_new_item(KP_SYMBOL *level);
// Fills the current item from a clause; nothing without a current item, a token or in reload
// mode. Returns 0.
int16_t cobofset_set_clause(KP_SYMBOL *token, int16_t clause);
// Clause 153: the DATA_ITEM construct of the current item (the first one given is kept).
int16_t cobofset_set_statement(uint32_t construct);
// Lengths and offsets of the current list; 1 when computed.
int16_t cobofset_finish_record();
int16_t cobofset_free_items();
int16_t cobofset_usage_code(DataItem *item, const char *keyword);
int32_t cobofset_picture_length(const char *picture, int16_t display1);
int16_t cobofset_expand_occurs(KP_OLIST *layout);
// The current record's list: first item, or null.
DataItem *cobofset_items();
DataItem *cobofset_current_item();
