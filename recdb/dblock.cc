// Record database page locks, page images, the I/O log and the debugging allocator
// (see dblock.h).
#include "dblock.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dbcache.h"
#include "dbspace.h"
#include "runtime/kpfile.h"
#include "runtime/kpmem.h"

// ---- region locks --------------------------------------------------------------------------

int db_lockrgn(DB_HANDLE *h, uint32_t dbkey, int flag) {
  DB_EXTENT *f = db_extent(h, dbkey);
  if (!f) return 0;
  // Any dbkey on the page gives the same offset, so callers may pass a record's key or the page
  // key.
  uint64_t off = db_pageoffset(db_localpage(f, dbkey), f->page_size, f->base);
  if (!db_seek(f, off)) {
    db_keep(1);
    return 0;
  }
  int ok;
  // A non-zero flag asks for the lock and zero releases it. The request is repeated at once, with
  // no pause here, until it succeeds or the tries run out; a lock_retries of 0 or 1 still makes
  // one attempt.
  if (flag) {
    int tries = h->lock_retries > 1 ? h->lock_retries : 1;
    ok = 0;
    for (int i = 0; i < tries && !ok; ++i) ok = kp_lock(f->fd, 2, 0, 4) == 0;
  } else {
    ok = kp_lock(f->fd, 0, 0, 4) == 0;
  }
  // Results are 1 for success, 0 for an unknown extent or failed seek, and 24 for a refused lock.
  // Compare with 1 rather than testing for non-zero.
  if (ok) return 1;
  db_keep(23);
  if (db_seek(f, off)) kp_lock(f->fd, 0, 0, 4);
  return 24;
}

// Works on a raw descriptor and an explicit byte range instead of a page, and makes one attempt
// only. A failed seek sets db_state to 1 and a refused lock or unlock sets it to 23; both return
// 0.
int db_lockbyte(int fd, uint32_t offset, uint32_t length, int flag) {
  if (lseek(fd, offset, SEEK_SET) != static_cast<off_t>(offset)) {
    db_state = 1;
    return 0;
  }
  if (flag) {
    if (kp_lock(fd, 1, static_cast<int32_t>(offset), static_cast<int32_t>(length)) != 0) {
      db_state = 23;
      // After a refusal the range is unlocked again as cleanup. Its result is ignored because the
      // failure is already recorded.
      if (lseek(fd, offset, SEEK_SET) == static_cast<off_t>(offset)) kp_lock(fd, 0, static_cast<int32_t>(offset), static_cast<int32_t>(length));
      return 0;
    }
  } else if (kp_lock(fd, 0, static_cast<int32_t>(offset), static_cast<int32_t>(length)) != 0) {
    db_state = 23;
    return 0;
  }
  return 1;
}

// ---- page images ---------------------------------------------------------------------------

void db_imagekey(uint32_t page_key, char out[13]) {
  // Padding to 12 characters plus the terminator fills the 13-byte buffer exactly. Right alignment
  // makes text order follow numeric order: 42 becomes ten spaces and "42", which sorts before
  // "100" padded the same way.
  snprintf(out, 13, "%12ld", static_cast<long>(page_key));
}

void *db_imagealloc(uint16_t size) {
  void *m = db_calloc(1, size);
  if (!m) db_state = 31;
  return m;
}

int db_imagefree(void *mem) {
  if (mem) kp_freemem(mem);
  return 1;
}

int db_imgin(void *dest, const void *src, uint16_t length) {
  memcpy(dest, src, length);
  return 1;
}

int db_imgout(void *dest, const void *src, uint16_t length) {
  memcpy(dest, src, length);
  return 1;
}

// Takes a private copy of the page now in file->page and files it under page_key, creating the
// tree on first use. The extent buffer can then be reused for another page without losing this
// one.
int db_saveimage(DB_HANDLE *h, DB_EXTENT *file, uint32_t page_key) {
  if (!h->images) {
    h->images = kp_tinit();
    if (!h->images) {
      db_state = 29;
      return 0;
    }
  }
  auto *copy = static_cast<uint8_t *>(db_imagealloc(file->page_size));
  if (!copy) return 0;
  db_imgin(copy, file->page, file->page_size);
  // A held image stays in the tree when db_dropimages runs with all set to 0, so it outlasts
  // commit and rollback.
  DB_IMAGE img = {page_key, copy, static_cast<uint16_t>(h->hold ? DB_IMG_HELD : 0)};
  char key[13];
  db_imagekey(page_key, key);
  // Once stored, the page copy belongs to the tree and drop_node frees it. If the store fails
  // nothing else owns it, so it is freed here.
  if (!kp_tstore(h->images, key, &img, sizeof img, 0)) {
    db_imagefree(copy);
    db_state = 18;
    return 0;
  }
  return 1;
}

// Pass a null file to look up the image alone; otherwise the saved bytes also overwrite
// file->page. The returned pointer refers to the node's own data, so it must not be used after
// that node is dropped.
DB_IMAGE *db_findimage(DB_HANDLE *h, DB_EXTENT *file, uint32_t page_key) {
  if (!h->images) return nullptr;
  char key[13];
  db_imagekey(page_key, key);
  KP_TNODE *n = kp_tfind(h->images, key);
  if (!n) return nullptr;
  auto *img = static_cast<DB_IMAGE *>(n->data);
  if (file) db_imgout(file->page, img->copy, file->page_size);
  return img;
}

int db_putimage(DB_HANDLE *h, DB_IMAGE *img, const uint8_t *bytes) {
  DB_EXTENT *f = db_extent(h, img->page_key);
  if (!f) {
    db_keep(10);
    return 0;
  }
  // db_cacheput takes no handle argument, so the handle is selected before the call.
  db_usehandle(h);
  return db_cacheput(f, db_localpage(f, img->page_key), bytes);
}

static void drop_node(DB_HANDLE *h, KP_TNODE *n) {
  auto *img = static_cast<DB_IMAGE *>(n->data);
  // The image record sits inside the node's data, so its page copy must be freed before the node
  // is deleted.
  db_imagefree(img->copy);
  kp_tdelete(h->images, n);
}

// Unlocks and discards one page image, held or not. It returns 0 when there is no image, and also
// when db_state was already non-zero on entry, since the result is read from db_state.
int db_releasepage(DB_HANDLE *h, uint32_t dbkey) {
  DB_EXTENT *f = db_extent(h, dbkey);
  if (!f || !h->images) return 0;
  uint32_t key = db_pagekey(dbkey, f->slots);
  char k[13];
  db_imagekey(key, k);
  KP_TNODE *n = kp_tfind(h->images, k);
  if (!n) return 0;
  db_lockrgn(h, key, 0);
  drop_node(h, n);
  return db_state == 0;
}

int db_dropimages(DB_HANDLE *h, int all) {
  if (h->direct || !h->images || kp_tcount(h->images) == 0) return 1;
  // Locks go first, while every image still supplies its page key.
  for (KP_TNODE *n = kp_tfirst(h->images); n; n = kp_tnext(n)) {
    auto *img = static_cast<DB_IMAGE *>(n->data);
    if (all || !(img->flags & DB_IMG_HELD)) db_lockrgn(h, img->page_key, 0);
  }
  // Keys are gathered before anything is deleted, because removing a node during the walk would
  // leave kp_tnext stepping from a dead node. Each key is then looked up afresh.
  std::vector<std::string> gone;
  for (KP_TNODE *n = kp_tfirst(h->images); n; n = kp_tnext(n)) {
    auto *img = static_cast<DB_IMAGE *>(n->data);
    if (all || !(img->flags & DB_IMG_HELD)) gone.emplace_back(n->key);
  }
  for (const std::string &k : gone) drop_node(h, kp_tfind(h->images, k.c_str()));
  return db_state == 0;
}

int db_rollbackimages(DB_HANDLE *h) {
  if (h->direct) return 1;
  // The result of db_dropimages depends on db_state, so the old code is set aside and cleared. An
  // error raised while unlocking takes its place; otherwise the old code is put back.
  uint16_t keep = db_state;
  h->lock_failures = 0;
  h->in_trans = 0;
  db_state = 0;
  db_dropimages(h, 0);
  if (db_state == 0) db_state = keep;
  return 1;
}

int db_commitimages(DB_HANDLE *h) {
  if (h->direct) return 1;
  // One failed lock in the transaction turns the commit into a rollback. Code 23 is set afterwards
  // because the rollback restores the earlier db_state.
  if (h->lock_failures) {
    db_rollbackimages(h);
    db_state = 23;
    return 0;
  }
  if (h->images) {
    h->in_trans = 0;
    h->lock_failures = 0;
  }
  if (!h->images || kp_tcount(h->images) == 0) {
    db_state = 29;
    return 0;
  }
  for (KP_TNODE *n = kp_tfirst(h->images); n; n = kp_tnext(n)) {
    auto *img = static_cast<DB_IMAGE *>(n->data);
    if (!(img->flags & DB_IMG_MODIFIED)) continue;
    DB_EXTENT *f = db_extent(h, img->page_key);
    if (!f) {
      db_keep(10);
      return 0;
    }
    db_imgout(f->page, img->copy, f->page_size);
    // The extent buffer now holds this page, so its label must change with it; otherwise it would
    // still name the previous page.
    f->buffer_dbkey = img->page_key;
    if (!db_putimage(h, img, f->page)) return 0;
    // Clearing the flag page by page means that, if a later page fails, the images stay in the
    // tree and only those still flagged are written by another commit.
    img->flags &= static_cast<uint16_t>(~DB_IMG_MODIFIED);
  }
  return db_dropimages(h, 0);
}

// Returns the next page in the chain, or 0 if the page can't be locked or the slot is beyond the
// count or empty. Through cont it also gives the record's continuation key, if that lies on a
// later page.
uint32_t db_nextlinks(DB_HANDLE *h, uint32_t dbkey, uint32_t *cont) {
  if (cont) *cont = 0;
  DB_EXTENT *f = db_lockpage(h, dbkey);
  if (!f) return 0;
  // With 16 slots per page, dbkey 57 is slot 57 % 16 = 9.
  uint32_t P = f->page_size, S = f->slots, s = dbkey % S;
  if (s >= pg_slot_count(f->page)) return 0;
  uint16_t off = pg_slot(f->page, P, s);
  if (off == 0) return 0;
  const uint8_t *r = f->page + off;
  uint32_t first = db_pagekey(dbkey, S);
  // A negative length marks a record with a continuation. If first is 48 and S is 16, a
  // continuation key of 64 or more is reported, while a lower one leaves *cont at 0.
  if (rec_length(r) < 0 && rec_cont(r) >= first + S && cont) *cont = rec_cont(r);
  return pg_next_page(f->page, P);
}

// ---- I/O log -------------------------------------------------------------------------------

static bool iolog_looked = false;
static FILE *iolog_fp = nullptr;
static std::string iolog_name;

static const char *op_name(int op) {
  static const char *names[] = {"nothing", "find", "store", "relate", "findrel", "findall"};
  return op >= 0 && op <= 5 ? names[op] : "nothing";
}

void db_iolog(int op, const char *key, uint32_t dbkey) {
  // The environment is consulted once, on the first logged call, so a run without the variable
  // costs only a flag test afterwards.
  if (!iolog_looked) {
    iolog_looked = true;
    const char *name = getenv("ZQIOCNT");
    if (name && *name) {
      iolog_name = name;
      iolog_fp = fopen(name, "w");
    }
  }
  if (!iolog_fp) return;
  fprintf(iolog_fp, "%9ld %-7s %5ld %5ld %5ld %5ld %s\n", static_cast<long>(dbkey), op_name(op),
          static_cast<long>(db_iocounts.written), static_cast<long>(db_iocounts.read),
          static_cast<long>(db_iocounts.chain), static_cast<long>(db_iocounts.oflow),
          key ? key : "");
  // Flushing each line keeps the log complete up to the last operation if the process dies.
  fflush(iolog_fp);
}

void db_iolog_open(const char *name) {
  // An explicit open, even with a null name, stops db_iolog from consulting the environment later.
  // A null name leaves any log already open in use.
  iolog_looked = true;
  if (!name) return;
  iolog_name = name;
  if (iolog_fp) fclose(iolog_fp);
  iolog_fp = fopen(name, "w");
  if (!iolog_fp) return;
  fputs("    dbkey function write  read chain oflow key\n\n", iolog_fp);
  fflush(iolog_fp);
}

void db_iolog_reset() { db_iocounts = DbIoCounts{}; }

void db_iolog_forget() {
  if (iolog_fp) fclose(iolog_fp);
  iolog_fp = nullptr;
  // The next db_iolog call will read the environment again.
  iolog_looked = false;
  iolog_name.clear();
}

// ---- debugging allocator -------------------------------------------------------------------

namespace {
struct MemEntry {
  std::string tag;
  void *block = nullptr;
  uint16_t size = 0;
  uint16_t count = 0;
  uint16_t seq = 0;
  bool in_use = false;
};
struct MemState {
  bool inited = false;
  bool enabled = false;
  std::vector<MemEntry> table;
  size_t cycle = 0;
  uint16_t seq = 0;
  long n_malloc = 0, n_calloc = 0, n_free = 0;
  long now = 0, peak = 0, total = 0;
  FILE *log = nullptr;
};
// The state is heap-allocated and never destroyed, so allocations made during static destruction
// can still use it.
MemState &mem() {
  static MemState *m = new MemState;
  return *m;
}
constexpr const char *kMemLog = "memerr.log";

void mem_record(void *block, const char *tag, uint16_t size, uint16_t count) {
  MemState &m = mem();
  if (!m.enabled || m.table.empty()) return;
  MemEntry *e = nullptr;
  for (MemEntry &x : m.table)
    if (!x.in_use) {
      e = &x;
      break;
    }
  // With the table full, slots are overwritten in rotation: for three entries, 0, 1, 2, then 0
  // again. The overwritten block no longer appears in the report.
  if (!e) {
    e = &m.table[m.cycle];
    m.cycle = (m.cycle + 1) % m.table.size();
  }
  *e = MemEntry{tag ? tag : "", block, size, count, ++m.seq, true};
}

void mem_tally(uint16_t size) {
  MemState &m = mem();
  m.now += size;
  m.total += size;
  if (m.now > m.peak) m.peak = m.now;
}
}  // namespace

// Only the first successful call sets the table size and clears the counters; later calls return 1
// and ignore entries.
int MEM_INIT(int entries) {
  MemState &m = mem();
  if (m.inited) return 1;
  m.log = fopen(kMemLog, "w");
  if (!m.log) {
    fprintf(stderr, "Can't open the error log, %s\n", kMemLog);
    return 0;
  }
  if (entries <= 0) {
    fputs("MEM_INIT: cannot allocate memory log.\n", m.log);
    return 0;
  }
  m.table.assign(static_cast<size_t>(entries), MemEntry{});
  m.inited = m.enabled = true;
  m.cycle = 0;
  m.seq = 0;
  m.n_malloc = m.n_calloc = m.n_free = m.now = m.peak = m.total = 0;
  return 1;
}

void *MEM_CALLOC(uint16_t count, uint16_t size, const char *tag) {
  MemState &m = mem();
  if (size == 0) {
    if (m.log) fprintf(m.log, "MEM_CALLOC(%s): bad size %d\n", tag ? tag : "", size);
    return nullptr;
  }
  if (count == 0) {
    if (m.log) fprintf(m.log, "MEM_CALLOC(%s): bad count %d\n", tag ? tag : "", count);
    return nullptr;
  }
  void *b = kp_getmem(static_cast<uint16_t>(count * size));
  if (!b) return nullptr;
  mem_tally(size);
  m.n_calloc++;
  mem_record(b, tag, size, count);
  return b;
}

void *MEM_MALLOC(uint16_t size, const char *tag) {
  MemState &m = mem();
  if (size == 0) {
    if (m.log) fprintf(m.log, "MEM_MALLOC(%s): bad size %d\n", tag ? tag : "", size);
    return nullptr;
  }
  void *b = kp_getmem(size);
  if (!b) return nullptr;
  mem_tally(size);
  m.n_malloc++;
  mem_record(b, tag, size, 1);
  return b;
}

void MEM_FREE(void *block, const char *tag) {
  MemState &m = mem();
  m.n_free++;
  // Without a table there is nothing to match, so the block goes straight back.
  if (!m.enabled) {
    kp_freemem(block);
    return;
  }
  // The first match is the current one. mem_record fills the lowest free slot, so a reused address
  // lands at or before any stale entry for it.
  for (MemEntry &e : m.table) {
    if (e.block != block) continue;
    if (!e.in_use) {
      if (m.log)
        fprintf(m.log, "MEM_FREE(%s): (%s) 0x%X already free\n", tag ? tag : "", e.tag.c_str(),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)));
      return;
    }
    e.in_use = false;
    kp_freemem(block);
    // Takes off the same size that mem_tally added, keeping the running total balanced.
    m.now -= e.size;
    return;
  }
  if (m.log)
    fprintf(m.log, "MEM_FREE(%s): can't locate 0x%X.\n", tag ? tag : "",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)));
}

int db_memreport(const char *tag) {
  MemState &m = mem();
  if (!m.log) return 0;
  time_t t = time(nullptr);
  char when[32];
  struct tm tmv;
  localtime_r(&t, &tmv);
  // The format ends in a newline, which is why the heading printed next has none.
  strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y\n", &tmv);
  fprintf(m.log, "MEMORY REPORT(%s): %s", tag ? tag : "", when);
  fputs("Call counts by type:\n", m.log);
  fprintf(m.log, "%12d malloc\n", static_cast<int>(m.n_malloc));
  fprintf(m.log, "%12d calloc\n", static_cast<int>(m.n_calloc));
  fprintf(m.log, "%12d free\n", static_cast<int>(m.n_free));
  fprintf(m.log, "%12ld total bytes\n", m.total);
  fprintf(m.log, "%12ld peak allocation\n", m.peak);
  int listed = 0;
  for (const MemEntry &e : m.table) {
    if (!e.in_use) continue;
    if (listed++ == 0) fputs("Unfree report\n", m.log);
    fprintf(m.log, "    %3d-%s 0x%X\n", e.seq, e.tag.c_str(),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(e.block)));
  }
  fprintf(m.log, "\n  %d allocations remain.\nend of MEMORY REPORT\n\n", listed);
  // Closing forces the report out, and append mode keeps it when logging resumes. If reopening
  // fails the log stays null, and later messages are skipped.
  fclose(m.log);
  m.log = fopen(kMemLog, "a");
  if (!m.log) {
    fprintf(stderr, "Can't re-open the error log, %s\n", kMemLog);
    return 0;
  }
  return 1;
}
