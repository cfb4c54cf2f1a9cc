// Record database file I/O: reading and writing the bytes of a database file at an offset.
//
// Each open file is mapped into memory shared with the file (MAP_SHARED) where the system
// allows it. The mapping shows the operating system's own copy of the file, the same bytes
// every other process reads and writes: nothing read from it can be stale, and a byte stored
// into it is in the file at once, so a process that is killed loses no write that returned.
// Without a mapping (or beyond the part of the file known to exist) pread and pwrite are used.
//
// The kernel copies a write system call into the file 4096 bytes of the file at a time and a
// kill can stop it between two such units: only a write within one unit is all or nothing. A
// database page lies across two units when its offset is not a multiple of 4096 (the bucket
// directory before the pages seldom is), so a page written by pwrite could be left half new
// (db_testsplitwrite reproduces this). A write whose changes reach into more than one such unit
// therefore goes through the file's journal, the file's name with ".jnl" added (see dbio.cc):
// recorded there first, written again by the next open of the file when a kill stopped it.
//
// A copy into the mapping could stop anywhere. A write through the mapping is therefore made
// only when it can be made as safely: the bytes that the old page
// does not use (the free gap between its records and its slot directory, see the page frame
// in dbformat.h) are copied first, and every other changed byte must then lie within
// one 16-byte window, written by a single store instruction. Until that store the page means
// what it meant before; after it, the new page. Any other change goes through pwrite.
#pragma once
#include <cstddef>
#include <cstdint>

#include "dbhandle.h"

// Maps the open file f (nothing when mapping is off or fails); db_iounmap undoes it.
void db_iomap(DB_EXTENT *f);
void db_iounmap(DB_EXTENT *f);

// Reads n bytes at offset off: 1, or 0 when the file ends before off + n or a read fails.
int db_ioread(DB_EXTENT *f, uint64_t off, void *buf, size_t n);
// Writes n bytes at off, all or none as seen by a killed process: 1, or 0 on a failed write.
int db_iowrite(DB_EXTENT *f, uint64_t off, const void *buf, size_t n);
// Reads bytes 4 .. P - 1 of the page in the data-page frame at off into page + 4: 1, or 0 when
// the file ends before the page does. With skip_gap, only the bytes the page uses are copied
// from a mapped file and the page's free gap is set to zeros in the buffer; its range goes to
// *lo and *hi (equal when the whole page was copied).
int db_ioreadpage(DB_EXTENT *f, uint64_t off, uint8_t *page, uint32_t P, int skip_gap,
                  uint16_t *lo, uint16_t *hi);
// Whether the page in the data-page frame at off of a mapped file holds the bytes of `page`
// wherever the file's page uses them (bytes 4 .. P - 1 outside its free gap): 1, else 0 (also
// when the file is not mapped there).
int db_iosame(DB_EXTENT *f, uint64_t off, const uint8_t *page, uint32_t P);
// db_ioreadpage with skip_gap for a buffer that may hold the page already: when the mapped
// file's page holds the buffer's bytes wherever it uses them (db_iosame), only its gap is set
// to zeros in the buffer and its range goes to *lo and *hi: 1. Else 0, nothing changed.
int db_iorefresh(DB_EXTENT *f, uint64_t off, uint8_t *page, uint32_t P, uint16_t *lo,
                 uint16_t *hi);
// Writes the P bytes of a page in the data-page frame at off (see above): 1 or 0. [lo, hi) is
// the gap that the read of this buffer left out (lo == hi: none): where the buffer still holds
// zeros there and the new page does not use the bytes either, the file keeps what it holds, as
// it would after writing back what a whole read had brought in.
int db_iowritepage(DB_EXTENT *f, uint64_t off, const uint8_t *page, uint32_t P, size_t lo = 0,
                   size_t hi = 0);
// A byte range [lo, hi) of a page.
struct DbIoSpan {
  uint32_t lo, hi;
};
// db_iowritepage for a page buffer that was read by db_ioreadpage with skip_gap (its gap
// [lo, hi) left out) and changed since only within the n spans: the same bytes reach the file
// as db_iowritepage would write, found by comparing the spans alone. read_head holds bytes 4 ..
// 23 of the page as read. -1 when that does not hold (the file's page header is no longer what
// was read, the gap is not the file's page gap, a span reaches into the new page's gap, or the
// change needs more than one store): nothing is written then.
int db_iowritespans(DB_EXTENT *f, uint64_t off, const uint8_t *page, uint32_t P, size_t lo,
                    size_t hi, const uint8_t *read_head, const DbIoSpan *spans, int n);
// New bytes for the file at an offset.
struct DbIoChange {
  uint64_t off;
  const uint8_t *bytes;
  uint32_t n;
};
// Makes a set of changes to data pages of a mapped file, all or none as seen by a killed
// process. The changes that lie in the free gap of their page (see above) are copied first;
// when the others change only bytes within one 16-byte window of one page, that is one store.
// Otherwise the changes are first recorded, old and new bytes, in the file's journal, which is
// mapped as well (see dbio.cc), so that no system call is made. 1, 0 on a failed write, or -1
// when a change does not lie in the file's mapping (nothing is written then).
int db_iowritechanges(DB_EXTENT *f, const DbIoChange *changes, int count);
// db_iowritechanges for changes whose pages the caller knows: page_off[i] is the offset of the
// data page that holds change i (a page's changes one after the other).
int db_iowritepagechanges(DB_EXTENT *f, const DbIoChange *changes, const uint64_t *page_off,
                          int count);
// Places a record piece into the data page at off of a mapped file and takes a new slot for
// it, all or none as seen by a killed process: the n bytes of rec at page offset at and the
// 2-byte slot entry at slot_at, both inside the page's free gap (the caller has made sure),
// are copied first; then the 16 bytes from PG_FREE_OFFSET on become those of window (the new
// free offset, free bytes and slot count, the bytes after them as the page holds them) by one
// store. The page's bytes are not read. 1, or -1 when the page does not lie in the file's
// mapping (nothing is written then).
int db_ioplace(DB_EXTENT *f, uint64_t off, const uint8_t *rec, uint32_t at, uint32_t n,
               uint32_t slot_at, const uint8_t *slot, const uint8_t *window);
// Writes again each journaled write of the open file f that a killed process left part-done,
// and clears the records of ended writers: 1, or 0 when such a write fails. Called when the file is opened, before
// anything is read from it.
int db_iorecover(DB_EXTENT *f);
// Region locks on a database file from this offset on claim slots of its journal; they are
// held while the file is open, apart from the page and byte locks of dblock.h.
constexpr uint64_t DB_JOURNAL_LOCKS = 1ull << 62;
// Closes f's journal (kept open once used) and removes the journal file when no other open of
// the file writes through it, once the records left by writers killed meanwhile were written
// again.
void db_iojournalclose(DB_EXTENT *f);
// Removes the journal of the file named file_name (a new file has no write to finish).
void db_iojournaldrop(const char *file_name);
// The mapped bytes of [off, off + n) for reading, or null when the file is not mapped there.
const uint8_t *db_iopeek(DB_EXTENT *f, uint64_t off, size_t n);
// The file's length now: 1, or 0 when it cannot be had.
int db_iolength(DB_EXTENT *f, uint64_t *len);

// Test switch: with 0, files opened from now on are not mapped (every access is a system call).
void db_testmapping(int on);
// How writes reached the files since the program started: stores into a mapping, write
// system calls, and writes recorded in a journal first.
struct DbIoWays {
  uint64_t mapped = 0;
  uint64_t syscalls = 0;
  uint64_t journaled = 0;
};
extern DbIoWays db_ioways;
// Writes made so far, all ways together.
inline uint64_t db_iowrites() { return db_ioways.mapped + db_ioways.syscalls + db_ioways.journaled; }
// Test hook of a write through the mapping, called after the bytes the old contents do not
// use were copied and before the store that makes the change, with the file's bytes at the
// written offset (null: none).
void db_testiostep(void (*hook)(const uint8_t *at, size_t n));
// Test hook of changes made through the mapped journal, called when the journal record is
// complete and half of the first change's bytes are in the file (null: none).
void db_testchangestep(void (*hook)());
// Test hook of a write system call whose bytes span two 4096-byte units of the file: the
// bytes up to the first unit's end are written, then the hook is called (null: none).
void db_testsplitwrite(void (*hook)());
