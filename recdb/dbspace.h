// Record database page space and record slots.
//
// Where a dbkey lives (db_extent), where new pages come from (the free-page chain, else the
// end of a file), which page a new bucket begins on (the insert page and the fill factor), and
// how records are read from and written into slots, found by key along a bucket chain, stored
// with page overflow and split into continuation pieces, and reassembled. Pages that became
// empty are freed onto the free-page chain. Page allocation runs in data mode, or in index
// mode around the B-tree code's own calls.
#pragma once
#include <cstdint>

#include "dbhandle.h"

void *db_calloc(uint16_t count, uint16_t size);
DB_EXTENT *db_extentof(DB_HANDLE *h, uint32_t dbkey);
// The same, answered inline when the first file holds the dbkey.
inline DB_EXTENT *db_extent(DB_HANDLE *h, uint32_t dbkey) {
  DB_EXTENT *f = h ? h->files : nullptr;
  // An extent whose last dbkey lies below its first holds no page yet.
  if (f && f->last_dbkey + 1 > f->first_dbkey && dbkey >= f->first_dbkey && dbkey <= f->last_dbkey)
    return f;
  return db_extentof(h, dbkey);
}

// Data pages of all files of the database; with refresh, counted from the file lengths.
uint64_t db_pagecount(DB_HANDLE *h, bool refresh);

// A walk along a chain whose links come from the files (bucket chains, index descents and leaf
// chains: pages; continuation and relation chains: record pieces). A sound chain visits no
// page or piece twice, so it takes at most as many steps as the database has pages (pieces:
// slots); a walk that needs more runs in a circle and stops with DB_DAMAGED.
class DbWalk {
 public:
  DbWalk(DB_HANDLE *h, bool pieces) : h_(h), pieces_(pieces) {}
  // Counts one step; false (DB_DAMAGED kept) once the chain is longer than the database.
  bool step();
  // Counts n steps at once when none of them passes the bound known so far (on a walk's first
  // steps, before the bound is worked out, the bound as the extents give it): false, nothing
  // counted, otherwise (the steps are then taken one by one).
  bool advance(uint64_t n) {
    if (steps_ + n > bound_ && !(bound_ == 0 && first_bound() && steps_ + n <= bound_)) return false;
    steps_ += n;
    return true;
  }

 private:
  DB_HANDLE *h_;
  bool pieces_;
  // Sets the bound from the extents as known, as the third step does: true.
  bool first_bound();
  bool refreshed_ = false;
  uint64_t steps_ = 0, bound_ = 0;
};

// Index mode on (1) or off (0); in index mode a new page is a leaf named by its first dbkey
// and a freed page is not unlinked from a bucket chain.
void db_setindexmode(int on);
int db_indexmode();

uint32_t db_newpage(DB_HANDLE *h, DB_EXTENT *near, uint32_t prev, int at_end);
uint32_t db_takefree(DB_HANDLE *h);
int db_freepage(DB_HANDLE *h, DB_EXTENT *file);
uint32_t db_freehead(DB_HANDLE *h);
int db_puthead(DB_HANDLE *h);
// The free_head field of the header copy (the copy that db_freehead read).
void db_setfreehead(uint32_t dbkey);

uint32_t db_bucket(DB_HANDLE *h, uint32_t bucket, int lock);
// With entry: the bucket's directory entry as the same operation just read it (in direct mode,
// no file written since), taken for the read of it.
uint32_t db_newbucket(DB_HANDLE *h, uint32_t bucket, const uint32_t *entry = nullptr);

// Copies the first length bytes of the record at dbkey (zeros past the page's end). The page
// buffer is used as it is when it holds the page and the file still does (a page cache's
// handle: when it holds it), or with `again`, when the call just before fetched that page.
int db_getslot(DB_HANDLE *h, uint32_t dbkey, uint8_t *buf, uint16_t length, int again = 0);
// With read_mark (a db_readmark() of the caller), a record rewritten in place in a page read
// since, the buffer unchanged since that read, has its write compare the record alone.
int db_putslot(DB_HANDLE *h, uint32_t dbkey, const uint8_t *bytes, uint16_t length,
               uint64_t read_mark = UINT64_MAX);
// What a key search saw of the bucket-chain pages it read, kept for the placement that follows
// it within the same operation (a keyed store): where the chain's pages have no room, the
// placement passes over them as the search left them instead of reading them again. Nothing
// is kept once any file was written since the search began, and never beyond the operation.
struct DbSearched {
  struct Page {
    uint32_t pk;  // the page's first dbkey
    uint16_t free_offset;
    int16_t free_bytes;
    uint32_t slot_count, prev_page, next_page;
    bool all_used;  // the search found every one of the slot_count slots in use
  };
  static constexpr int kPages = 16;
  uint64_t read_mark = 0;   // db_readmark() when the search began
  uint64_t write_mark = 0;  // db_iowrites() when the search began
  bool have_entry = false;  // the search read the directory entry of `bucket`: `entry`
  uint32_t bucket = 0, entry = 0;
  int count = 0;
  Page pages[kPages];
  explicit DbSearched();
  // The page at pk as the search read it, or null (not read, or a file was written since).
  const Page *find(uint32_t pk) const;
};
// The first record of the bucket's chain keyed by key, of type type_id (0: any) or, when
// other_type is not 0, of that type: its dbkey, up to length bytes copied to buf; 0 when none.
// With seen, the pages read are noted there.
uint32_t db_getrec(DB_HANDLE *h, uint32_t bucket, const char *key, uint8_t *buf, uint16_t length,
                   int16_t type_id, int16_t other_type = 0, DbSearched *seen = nullptr);
// Whether a key of klen bytes (without its NUL) fits, with a record header and a slot entry,
// into half an empty page. Longer keys are refused (15): split off a page, such a key would be
// cut, and the format cannot mark a continuation that begins with the rest of a key once that
// continuation is split again.
inline bool db_keyfits(uint32_t page_size, size_t klen) {
  return REC_HEADER + klen + 1 + 2 <= (page_size - PG_OVERHEAD) / 2;
}
// With seen (the search just made by the same operation, type_id 0), a page the search read
// is taken again without reading it while it is in the page buffer as read, and a page
// without room that already links back as placement would link it is passed over.
uint32_t db_putrec(DB_HANDLE *h, uint32_t start, const uint8_t *rec, uint16_t length,
                   uint16_t entries, int16_t type_id, int keyless, int bucket_flag,
                   const DbSearched *seen = nullptr);
// Test switch: with 0, no record is placed straight into the mapped file (see dbspace.cc);
// every placement goes through the page buffer.
void db_testmapplace(int on);
uint8_t *db_gather(DB_HANDLE *h, uint32_t dbkey, const uint8_t *first, int16_t *data_length);
