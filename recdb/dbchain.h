// Record database: what a loading handle remembers of the bucket-chain pages it has read.
//
// A handle in direct mode that holds the in-use marker (a load: nobody else writes the file),
// without a page cache and with one file, keeps a summary of each data page it read along a
// bucket chain: the page's chain links and space, and a 32-bit hash of the key and type of
// every record a key search compares. A search or placement walk then passes over a page that
// cannot hold the key and cannot take the record without bringing it into the page buffer: it
// counts the page's read (and the write of an unchanged page) as the full walk does and moves
// on, and reads only the pages where something happens, so it stops where the full walk stops,
// with the same page in the buffer and the same result. Summarised pages that a walk went
// through one after the other are kept as runs (db_chainlink), each with the key hashes of all
// its pages: a walk that enters a run passes over all the pages up to the first one where
// something happens in one step (db_chainpass). Every page write drops the summary of that
// page (a write through another open of the same file drops all of them), except that a record
// stored into a page as summarised brings its summary up to date when the page is plainly still
// sound, and a rewrite of a record's body past its key leaves the summary as it is; clearing
// the marker, an added file and closing the handle forget everything.
#pragma once
#include <cstdint>
#include "dbhandle.h"

struct alignas(64) DbPageSum {
  bool valid = false;
  bool must_visit = false;  // a searched record continues: its key needs reassembly
  uint16_t free_offset = 0;
  int16_t free_bytes = 0;
  uint16_t key_count = 0;
  uint32_t slot_count = 0;
  uint32_t prev_page = 0;
  uint32_t next_page = 0;
  uint16_t key_room = 0;  // hashes the array at keys can take
  int16_t cont_type = 0;  // the type of every record that continues (-1: of several types)
  // Two bits of 256 set for each hash (bytes 2 and 3 of the hash): most misses need no look at
  // the hashes themselves.
  uint64_t key_bits[4] = {};
  uint32_t *keys = nullptr;  // hashes of (key, type) of the records a search compares
};

struct DbChainMemo;

// The handle's memo, made on first use; null when the handle may not keep one.
DbChainMemo *db_chainmemoof(DB_HANDLE *h);
// The same, answered inline for a handle without the in-use marker that keeps no memo.
inline DbChainMemo *db_chainmemo(DB_HANDLE *h) {
  return !h->in_use && !h->chain_memo ? nullptr : db_chainmemoof(h);
}
// Forgets the handle's memo (and frees its memory).
void db_chainmemodrop(DB_HANDLE *h);
// Every page write of file f (local page p) passes here.
void db_chainwritten(DB_EXTENT *f, uint32_t p);
// Whether local page p of file f is summarised by a memo: it was found sound and has not been
// written since.
bool db_chainknown(const DB_EXTENT *f, uint32_t p);
// The summary of local page p, or null when none is kept.
const DbPageSum *db_chainpage(DbChainMemo *m, uint32_t p);
// Summarises local page p from the P bytes of a page just read whole into the page buffer.
void db_chainlearn(DbChainMemo *m, uint32_t p, const uint8_t *page, uint32_t P, uint32_t S);
// Summarises local page p of the memo's file from the file's own bytes, when the file is
// mapped there and the page would be read without failing (magic and soundness as a read
// tests them): the summary, or null (the page is then read as usual).
const DbPageSum *db_chainpeek(DbChainMemo *m, uint32_t p);
// A record was just stored into slot i of local page p, the P bytes at page being the page as
// written. Before the store the page was summarised and read as the summary says, and slot i
// was empty (or the first slot past the last). When the stored record lies at the summary's
// free offset and the page as written passes the soundness checks that a read makes (only what
// the store changed needs a look: the rest was found sound), the page's summary is brought up
// to date and the page stays known; otherwise it stays forgotten.
void db_chainstored(DbChainMemo *m, uint32_t p, const uint8_t *page, uint32_t P, uint32_t S, uint32_t i);
// Whether a write of the n bytes from offset `from` of local page p of file f, whose bytes
// before the write are at page, changes nothing a summary of the page holds nor anything a
// soundness check reads: a memo summarises the page, and the bytes lie in the body of the
// record that begins at offset `at` (a slot's record), after its header and after its key's NUL.
// Then the write may be followed by db_chainkeep.
bool db_chainbodyonly(const DB_EXTENT *f, uint32_t p, const uint8_t *page, uint32_t at, uint32_t from, uint32_t n);
// Before a write of the n bytes from offset `from` of local page p of file f, whose bytes
// before the write are at page (none: null), into the body of the record at offset `at`, which
// a slot of the page names: as db_chainwritten, except that the page's summary is kept when
// db_chainbodyonly says the write changes nothing it holds (true then: should the write not
// be made in full, db_chainwritten must follow it).
bool db_chainbodywrite(DB_EXTENT *f, uint32_t p, const uint8_t *page, uint32_t at, uint32_t from, uint32_t n);
// Whether the page buffer pg of file f, holding local page p, writes nothing summarised once
// the `length` bytes at offset `at` (a slot's record) are replaced by `bytes` and the page is
// written: a memo summarises the page, the buffer holds what the file does outside the page's
// free gap, and the bytes that change lie in the record's body past its key (db_chainbodyonly).
bool db_chainrewrite(const DB_EXTENT *f, uint32_t p, const uint8_t *pg, uint32_t at, const uint8_t *bytes,
                     uint32_t length);
// After a write that db_chainbodyonly found to change nothing summarised (and that wrote all
// it was given): the page's summary holds again.
void db_chainkeep(const DB_EXTENT *f, uint32_t p);
// Whether every page summary the memo holds is the one its page in the file gives now, and its
// runs agree with the summaries (a test's check of what stores and rewrites keep up to date).
bool db_chainmatchesfile(DbChainMemo *m);
// The walk went from local page a to local page b, a's next page: when both are summarised
// and b names a as its previous page, they are kept as neighbours in a run of pages.
void db_chainlink(DbChainMemo *m, uint32_t a, uint32_t b);
// What a walk passes a page over for: a key search for up to two hashes (hash[h] that of the
// key with type[h]), or a placement that also needs room for a record (need_all bytes with its
// slot; whole: a page's record space) and the page it enters to name the page before by
// from_last, unless that page is the walk's first (first).
struct DbChainQuery {
  uint32_t hash[2] = {0, 0};
  int16_t type[2] = {0, 0};
  int hashes = 0;
  bool place = false;
  bool first = false;
  int need_all = 0, whole = 0;
  uint32_t from_last = 0;
};
// How many pages, from local page p on along p's run, the walk passes over for q: each of them
// summarised, not the run's last, holding none of q's hashes, no record that continues of a
// type q searches for (db_chainmayhold) and (placing) no room for the record. When some, the page the walk reaches after them goes to
// *to and the last page passed to *last.
uint32_t db_chainpass(DbChainMemo *m, uint32_t p, const DbChainQuery &q, uint32_t *to, uint32_t *last);
// The hash under which a record of this key and type is summarised (type not 0).
uint32_t db_chainkey(const char *key, int16_t type);
// Whether a page summary names a record that a search for this hash, of a key of this type,
// must compare: one whose hash it is, or one of the type that continues (a search reassembles
// each of those).
bool db_chainmayhold(const DbPageSum *s, uint32_t hash, int16_t type);
