// Construct store: how a loader records what it recognises in a source file.
//
// For each source the store opens the repository and sets the construct database's in-use marker,
// registers the source as a SourceFile with a fresh file code, writes one LineNo record per source
// line and stores each recognised statement or declaration as a Construct record with its text,
// its ConstructType, its line record and its place in the source order (hasNext chains).
// Constructs read from a copybook are stored once for the copybook and once more, as an expansion,
// for each program that includes it. At the end of the source the store closes the repository and
// clears the marker. Pages a cache (BUFFERCOUNT) still holds are written before the marker is
// cleared.
//
// Beside it, the reporting record operations: thin wrappers over the record database that report
// every failure as a numbered message ending with the caller's call-site number, so that a load
// goes on and the log says what was lost; placeholders marked as missing components; literals,
// unresolved objects, sections, paragraphs and job schedules; and the token position stack.
//
// Every type named here belongs to the construct information model (velt.h).
#pragma once
#include <cstdint>

#include "recdb/recdb.h"
#include "runtime/kpinput.h"
#include "runtime/kplist.h"
#include "runtime/kptree.h"

struct RepoSession;
struct KP_PIB;

// ConstructData, the data of a Construct record (little-endian).
constexpr int CONSTRUCT_START_LINE = 0;  // 32-bit signed, 0-based
constexpr int CONSTRUCT_END_LINE = 4;    // 32-bit signed, 0-based
constexpr int CONSTRUCT_NESTING = 8;     // 16-bit
constexpr int CONSTRUCT_TEXT = 10;       // NUL-terminated text, then two zero bytes
constexpr int CONSTRUCT_TEXT_MAX = 999;
constexpr int CONSTRUCT_KEY_SIZE = 50;

// One construct to store.
struct ConstructInfo {
  const char *type;             // construct type name
  const char *text;             // statement text
  int16_t length;               // its length
  KP_OLIST *pending;            // constructs waiting to be chained (sequence key -> Construct key)
  KP_OLIST *lines;              // line records of the source (line key -> LineNo key)
  KP_OLIST *expansion_pending;  // expansion constructs waiting to be chained
  int32_t start_line;           // 1-based, 0 none
  int32_t end_line;
  uint32_t chain_head;          // record a hasNext chain starts at; 0: do not chain
  uint32_t previous;            // the construct stored last
  int16_t file_code;
  int16_t copybook_code;        // 0 outside copybooks
  int16_t program_code;         // 0 when none
  int32_t line;                 // line of the construct's first token
  int16_t column;               // its column, from 1
  int32_t instance;             // copy instance of the copybook within the program
  uint32_t spare;               // the caller's; not read
};

// Store modes.
enum : int8_t {
  COMMONST_FIND_PENDING = 0,   // found or stored, kept pending
  COMMONST_STORE_CHAIN = 1,    // stored, chained now
  COMMONST_FOUND_CHAIN = 2,    // found (copybook loaded before), chained now
  COMMONST_FOUND_PENDING = 3,  // found, kept pending
};

// PositionStackCommand.
enum : int16_t {
  COMMONST_POS_PUSH = 1501,
  COMMONST_POS_START = 1502,
  COMMONST_POS_END = 1503,
  COMMONST_POS_PREV_START = 1504,
  COMMONST_POS_PREV_END = 1505,
  COMMONST_POS_POP_END = 1506,
};

extern char current_file_code[20];  // decimal file code of the current source
extern int16_t construct_nesting;   // nesting depth stored with each construct

// Opening and closing a load.
DB_HANDLE *commonst_open_repository(RepoSession **cell, const char *name);
int16_t commonst_close_repository(RepoSession *session);
void commonst_end_update();
// The signal (SIGINT, SIGTERM) that cut a load of this run, or 0. While the construct database's
// in-use marker is set these signals are recorded instead of ending the program; the record
// database's yields turn them into message 986 (severity 10), which ends the run.
int commonst_interrupted();
// While a load holds the marker: an interrupt that came after the last yield becomes its message
// now, as clearing the marker would make it (for a load that keeps the marker between sources).
void commonst_poll_interrupt();
// For a fatal stop: writes the cached pages of the load's construct database and clears its in-use
// marker; 1 when a marker was cleared, 0 when none was held or clearing failed.
int commonst_fatal_release();

// Sources, codes, lines and constructs.
uint32_t commonst_source_file(DB_HANDLE *db, const char *name, int16_t lines, const char *text, int16_t *reuse);
int16_t commonst_set_line_count(DB_HANDLE *db, KP_INPUT *stream, uint32_t source);
char *commonst_next_code(DB_HANDLE *db, const char *counter, char *buf, int16_t size);
char *commonst_join_words(char *buf, int16_t size, int16_t count, ...);
char *commonst_position_key(char *buf, int16_t size, int32_t line, int16_t column, int16_t code1, int16_t code2);
char *commonst_range_key(char *buf, int16_t size, int32_t line, int16_t column, int32_t instance, int16_t code1,
                         int16_t code2);
int16_t commonst_line_record(DB_HANDLE *db, int32_t line, int32_t position, KP_OLIST *lines);
uint32_t commonst_store_construct(DB_HANDLE *db, ConstructInfo info, int8_t mode);
int16_t commonst_chain_append(DB_HANDLE *db, KP_OLIST *list, uint32_t from, uint32_t added, const char *key);
uint32_t commonst_chain_flush(DB_HANDLE *db, KP_OLIST *list, uint32_t after);

// Reporting record operations (severity of the failure message, call-site number).
uint32_t commonst_find_or_store(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data, int16_t length);
uint32_t commonst_store_or_find(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data, int16_t length);
uint32_t commonst_store_checked(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data, int16_t length,
                                int16_t sev, int16_t site);
uint32_t commonst_find_checked(DB_HANDLE *db, DB_TYPE *type, const char *key, void *data, int16_t length,
                               int16_t sev, int16_t site);
uint32_t commonst_find_or_store_checked(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data,
                                        int16_t length, int16_t sev, int16_t site);
uint32_t commonst_store_or_find_checked(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data,
                                        int16_t length, int16_t sev, int16_t site);
DB_TYPE *commonst_read_locked(DB_HANDLE *db, uint32_t record, char *key, void *data, int16_t length, int16_t sev,
                              int16_t site);
uint32_t commonst_modify_checked(DB_HANDLE *db, uint32_t record, const void *data, int16_t sev, int16_t site);
int16_t commonst_relate_once(DB_HANDLE *db, DB_TYPE *rel, uint32_t a, uint32_t b);
int16_t commonst_relate_checked(DB_HANDLE *db, DB_TYPE *rel, uint32_t a, uint32_t b, int16_t sev, int16_t site);
void commonst_report_relate_failure(DB_HANDLE *db, int16_t sev, uint32_t a, uint32_t b, DB_TYPE *rel,
                                    int16_t site);

// Placeholders and missing components.
bool commonst_is_missing(DB_HANDLE *db, uint32_t record);
uint32_t commonst_find_or_store_missing(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data,
                                        int16_t length);
uint32_t commonst_find_or_store_resolving(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data,
                                          int16_t length);

uint32_t commonst_find_program_file(DB_HANDLE *db, const char *name);
int16_t commonst_merge_placeholder(DB_HANDLE *db, const char *name, uint32_t source);
uint32_t commonst_relate_unresolved(DB_HANDLE *db, DB_TYPE *type, uint32_t record, const char *name, DB_TYPE *rel);

// Other stores.
uint32_t commonst_store_literal(DB_HANDLE *db, const char *text);
uint32_t commonst_store_section(DB_HANDLE *db, const char *name, char *code, int16_t size, uint32_t program);
uint32_t commonst_store_paragraph(DB_HANDLE *db, const char *name, uint32_t program);
uint32_t commonst_store_schedule(DB_HANDLE *db, const char *name, char *code, int16_t size);
// Enters each file name that an ASSIGN of the program or of the programs it calls names, with
// the defining construct's key as its 4-byte data.
void commonst_collect_assign_names(DB_HANDLE *db, uint32_t program, KP_TREE names, int16_t top);

// Token position stack; the stream is needed by the push only.
int32_t commonst_position_stack(KP_PIB *parser, KP_INPUT *stream, int16_t command);

// Test support: forgets every piece of module state (cache, system-record keys, contexts,
// position stack, the recorded load).
void commonst_reset();
