// Record database: what a loading handle remembers of the bucket-chain pages it has read.
//
// A handle in direct mode that holds the in-use marker (a load: nobody else writes the file),
// without a page cache and with one file, keeps a summary of each data page it read along a
// bucket chain: the page's chain links and space, and a 32-bit hash of the key and type of
// every record a key search compares. A search or placement walk then passes over a page that
// cannot hold the key and cannot take the record without bringing it into the page buffer: it
// counts the page's read (and the write of an unchanged page) as the full walk does and moves
// on, and reads only the pages where something happens, so it stops where the full walk stops,
// with the same page in the buffer and the same result. Every page write drops the summary of
// that page (a write through another open of the same file drops all of them); clearing the
// marker, an added file and closing the handle forget everything.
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
DbChainMemo *db_chainmemo(DB_HANDLE *h);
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
// The hash under which a record of this key and type is summarised (type not 0).
uint32_t db_chainkey(const char *key, int16_t type);
// Whether a page summary names a record that a search for this hash, of a key of this type,
// must compare: one whose hash it is, or one of the type that continues (a search reassembles
// each of those).
bool db_chainmayhold(const DbPageSum *s, uint32_t hash, int16_t type);
