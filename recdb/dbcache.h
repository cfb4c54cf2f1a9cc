// Record database page I/O, page cache and the page-access paths.
//
// All page traffic passes through here: one page of one file read or written at its offset
// (with the page magic test and the I/O log counters), the optional least-recently-used page
// cache of a handle, and db_getpage / db_lockpage / db_writeback on which every record
// operation is built. Each file owns one page buffer; a page is worked on in the page buffer
// of its file. In direct mode db_lockpage is db_getpage and db_writeback writes at once; in
// transaction mode pages taken for update are locked and kept as page images (dblock.h).
#pragma once
#include <cstdint>
#include <unordered_map>

#include "dbhandle.h"
#include "dbio.h"

struct DB_CACHEPAGE {
  uint32_t page_key;  // first dbkey of the cached page; DB_NOPAGE when it holds none
  DB_CACHEPAGE *next;
  DB_CACHEPAGE *prev;
  uint16_t dirty;
  uint8_t *bytes;  // P bytes, allocated with the record
};

// Circular list from least recently used (head) to most recently used (head->prev).
// The page map finds a cached page by its key without walking the list.
struct DB_CACHE {
  DB_CACHEPAGE *head;
  uint32_t count;     // cache pages made so far
  uint32_t capacity;  // buffer count when the cache was made
  std::unordered_map<uint32_t, DB_CACHEPAGE *> *pages;  // page key -> cache page holding it
};

constexpr uint32_t DB_NOPAGE = 0xFFFFFFFFu;

// The handle on whose behalf pages are read and written (its cache is used).
void db_usehandle(DB_HANDLE *h);
DB_HANDLE *db_curhandle();

int db_pread(DB_EXTENT *file, uint32_t p, uint8_t *buf);
int db_pwrite(DB_EXTENT *file, uint32_t p, const uint8_t *buf, int cache_flag);
int db_cacheget(DB_EXTENT *file, uint32_t p, uint8_t *buf);
int db_cacheput(DB_EXTENT *file, uint32_t p, const uint8_t *buf);
int db_flush(DB_HANDLE *h);

DB_CACHE *db_cachemake(DB_HANDLE *h, uint32_t capacity);
void db_cachefree(DB_HANDLE *h);
DB_CACHEPAGE *db_cachefind(DB_CACHE *c, uint32_t key);
DB_CACHEPAGE *db_cachealloc(uint32_t page_size);
void db_cachetouch(DB_CACHE *c, DB_CACHEPAGE *cp);
int db_cachenew(DB_EXTENT *file, uint32_t p, const uint8_t *buf);

DB_EXTENT *db_getpage(DB_HANDLE *h, uint32_t dbkey, uint8_t *copy);
// Every whole page read into a file's page buffer is numbered; db_readmark is the number of
// the last one made so far.
uint64_t db_readmark();
// The file's page buffer when it holds, exactly as read (no write or other fill of the buffer
// since), the page of dbkey, and that read came after db_readmark() returned `mark`; null
// otherwise. A handle in direct mode without a cache takes such a page again without reading
// it (the read is counted as made): an operation that read a page a moment ago need not read
// it twice, and a page read by an earlier operation is never trusted this way.
DB_EXTENT *db_readsince(DB_HANDLE *h, uint32_t dbkey, uint64_t mark);
// The page of dbkey for reading in place in its mapped file, without the page buffer: when the
// handle reads through the mapping (direct mode, no page cache, no transaction) and the page
// there is formatted and sound. Its bytes, with its file in *file; null otherwise (the page is
// then read as usual, with the rereads and state codes of a read; with unless_last, also when
// the page is the last of its chain, next_page 0). Counts no read. The bytes
// are the file's own: another process may change them while they are looked at, so that
// every offset taken from them is to be bounded by the page.
const uint8_t *db_peekpage(DB_HANDLE *h, uint32_t dbkey, DB_EXTENT **file, bool unless_last);
// Whether the file's page buffer stands for the page of key: it holds the page, or it was
// left unfilled for it by a placement in the mapped file (DB_EXTENT::unfilled).
inline bool db_bufferholds(const DB_EXTENT *f, uint32_t key) {
  return f->buffer_dbkey == key && (pg_dbkey(f->page) == key || f->unfilled);
}
// Leaves the file's page buffer unfilled for the page of key: its own page_dbkey is made to
// name no page when it names that one (its bytes are not the page's as the file holds it).
void db_leaveunfilled(DB_EXTENT *f, uint32_t key);
// Fills an unfilled page buffer that stands for the page of key from the mapped file, checked
// as a read checks it, without counting a read (the buffer stands for that page already):
// true then, and when the buffer holds the page. False when it stands for another page, or
// when it cannot be filled so (it then stands for none, and the page is read as usual).
bool db_fillbuffer(DB_EXTENT *f, uint32_t key);
DB_EXTENT *db_lockpage(DB_HANDLE *h, uint32_t dbkey);
int db_writeback(DB_HANDLE *h, uint32_t dbkey, DB_EXTENT *file);
// db_writeback of a page that was read into the page buffer and changed since only within the
// spans (byte ranges of the page): where the page was read without its gap, its write
// compares those spans alone (dbio.h). The read must have come after anything else that
// changed the buffer.
int db_writebackspans(DB_HANDLE *h, uint32_t dbkey, DB_EXTENT *file, const DbIoSpan *spans,
                      int count);
int db_readrec(DB_HANDLE *h, uint32_t dbkey, uint8_t *buf, uint16_t length);

// Local page number of a dbkey inside its file.
inline uint32_t db_localpage(const DB_EXTENT *f, uint32_t dbkey) {
  return (dbkey - f->first_dbkey) / f->slots + 1;
}
// Seeks the file to an offset; 1 or 0.
int db_seek(DB_EXTENT *f, uint64_t offset);
