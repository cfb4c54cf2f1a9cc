// Record database handle, type descriptor, library settings and result codes.
//
// An open database is a DB_HANDLE owning one DB_EXTENT per file. Every operation of the
// record database leaves its result code in db_state; the numbered settings below are shared
// by all handles and copied into each new handle by db_create and db_open.
#pragma once
#include <cstdint>

#include "dbformat.h"
#include "runtime/kptree.h"

struct DB_CACHE;
struct DbRelTails;
struct DbChainMemo;

// One file of a database.
struct DB_EXTENT {
  char *name;             // file name (first file: "<name>.mdb")
  uint8_t *page;          // this file's page buffer, P bytes
  uint32_t first_dbkey;
  uint32_t last_dbkey;
  uint32_t planned_pages;
  uint32_t base;          // D for the first file, 0 for extension files
  uint32_t buffer_dbkey;  // first dbkey of the page held in `page` (see `unfilled`)
  DB_EXTENT *next;
  uint8_t *map;           // the file mapped shared, or null (dbio.h)
  uint64_t map_len;       // bytes of address space the mapping holds
  uint64_t io_len;        // bytes of the file known to exist, the part of the mapping used
  uint32_t unread_key;    // page whose free gap [unread_lo, unread_hi) was not read into
  uint16_t unread_lo;     // `page` but set to zeros there (none when lo == hi)
  uint16_t unread_hi;
  uint64_t read_seq;      // number of the last whole read into `page` (0: none since a write
                          // or another fill of the buffer), see db_readsince (dbcache.h)
  uint8_t read_head[20];  // bytes 4 .. 23 of the page as that read found them
  int32_t jfd;            // the file's write journal (name + ".jnl") once opened, else -1 (dbio.cc)
  int16_t jslot;          // the journal slot this open holds; -1 none yet, -2 none to be had
  uint8_t *jmap;          // this open's journal slot mapped shared, or null (dbio.cc)
  uint32_t jmap_len;
  int16_t fd;
  uint16_t page_size;
  uint16_t slots;
  // The page buffer stands for the page of buffer_dbkey without holding its bytes (its own
  // page_dbkey names another page): a record was placed into that page in the mapped file
  // (dbspace.cc). It is filled from the file where it is used as held (db_fillbuffer).
  uint8_t unfilled;
};

// An open database.
struct DB_HANDLE {
  DB_EXTENT *files;
  KP_TREE types;     // cached type descriptors by name
  void *last_type;    // the type node found last
  KP_TREE images;    // page images keyed by "%12ld" of the page's first dbkey
  void *results;      // result block list of the relationship walks
  DB_CACHE *cache;
  DbRelTails *rel_tails;  // where appends to long entry chains resume (dbrel.h)
  DbChainMemo *chain_memo;  // summaries of bucket-chain pages read while loading (dbchain.h)
  uint32_t dir_bytes;
  uint32_t insert_page;
  uint32_t buckets;
  int16_t last_type_id;
  int16_t fill_factor;
  uint16_t lock_failures;
  uint16_t lock_retries;
  uint16_t direct;
  char name[256];
  uint8_t magic;
  uint8_t in_trans;
  uint8_t hold;
  uint8_t in_use;  // this handle set the in-use marker
};

// Descriptor of an entity or relationship type.
struct DB_TYPE {
  int16_t rec_length;
  uint16_t kind;  // 1 entity, 2 relationship, 3 root dictionary record
  int16_t data_length;
  int16_t type_id;
  uint32_t index_root;
  uint32_t index_count;
  uint32_t dict_dbkey;
  DB_TYPE *inverse;  // relationship: the other direction
  uint32_t spare;    // entity: value copied from the dictionary record
  uint32_t bucket_count;
  uint16_t reserved_entries;
  uint16_t indexed;
  char name[256];
  uint8_t magic;
};

// The result code of the last operation.
extern uint16_t db_state;

// db_state of a damaged file: a header that cannot describe a database (page size outside
// 400 .. DB_MAXPAGESIZE, no slots, a directory or first dbkey that does not fit the file, pages
// written with another slot count, a chain of extension files that runs in a circle), a page
// whose fields point outside it or whose records overlap, or a chain of pages or record pieces
// (bucket, continuation, relation, free-page chain, index descent or leaf chain) that runs in a
// circle or into a page of the wrong kind. A database file is outside input: it is refused
// with this code, never read past its pages or walked for ever.
constexpr uint16_t DB_DAMAGED = 42;

// Stores code in db_state only while db_state is 0 (the first failure of a chain survives).
inline void db_keep(uint16_t code) {
  if (db_state == 0) db_state = code;
}

// Running counts of the I/O log: pages written and read, continuation pieces read or
// written ("chain"), and page steps along bucket chains and to continuation pieces ("oflow").
struct DbIoCounts {
  uint32_t written = 0;
  uint32_t read = 0;
  uint32_t chain = 0;
  uint32_t oflow = 0;
};
extern DbIoCounts db_iocounts;

// Library settings, numbered as db_setparam takes them.
struct DbSettings {
  int16_t slots = 100;          // 1
  int16_t page_size = 4096;     // 2
  int16_t lock_retries = 0;     // 3
  int16_t direct = 1;           // 4
  int16_t fill_factor = 50;     // 5
  int16_t link_tune = 100;      // 6
  int16_t buffer_count = 0;     // 7 (page cache size; 0 = no cache)
  bool frozen = false;          // set by a successful create or open, cleared by close
};
extern DbSettings db_settings;

// Changes a setting; 1 when taken (also for a number that has no setting), else 0.
int db_setparam(int16_t number, int16_t value);
// The checks behind settings 2 and 1 (17 on failure).
int db_setpagesize(int16_t value);
int db_setslots(int16_t value);

// Internal switch for tests: with 0, handles made from now on run in transaction mode (page
// locks, page images, commit and rollback). The public settings can only switch direct mode
// on; the workbench never calls this.
void db_testdirect(int on);

// Test hook called before every page, header-copy and directory-entry write (null: none);
// a crash test stops the process there to see what an interruption leaves behind.
void db_testwrites(void (*hook)());
void db_beforewrite();

// Bucket number of a key (0 with db_state 11 or 34 on bad arguments).
uint32_t db_hash(DB_HANDLE *h, DB_TYPE *type, const char *key);
// The same of a key of klen bytes (its strlen, or at least 256 when it is longer).
uint32_t db_hash(DB_HANDLE *h, DB_TYPE *type, const char *key, size_t klen);
