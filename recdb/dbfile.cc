// Record database files: create, open, close, extension files, in-use marker (see dbfile.h).
#include "dbfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dbbtree.h"
#include "dbcache.h"
#include "dbchain.h"
#include "dbio.h"
#include "dbrel.h"
#include "platform/plat_share.h"
#include "dblock.h"
#include "dbspace.h"
#include "runtime/kpfile.h"
#include "runtime/kpmem.h"

// Creates, opens, extends and closes database files, with one DB_EXTENT per file on the handle's
// chain. Creating runs from db_create through db_mkfile, which writes the header page and an empty
// directory, to db_initpage, which adds page 1 and the root record. Opening runs through
// db_openfiles, which calls itself for the next file named in a header. Failures travel as a zero,
// null or -1 result with the reason in the shared db_state, which must be 0 when db_fcreate or
// db_fopen is called. An allocated handle is given up through release_handle, after a failure and
// in db_close alike.
static char *copy_text(const char *s) {
  size_t n = strlen(s) + 1;
  auto *c = static_cast<char *>(kp_getmem(static_cast<uint16_t>(n)));
  if (c) memcpy(c, s, n);
  return c;
}

// Decimal value of an environment variable, clamped to 16 bits; false when unset.
static bool env_value(const char *var, int16_t *out) {
  const char *v = getenv(var);
  if (!v) return false;
  // Text without leading digits counts as 0. Clamping before the cast keeps a large number from
  // changing sign: "99999" becomes 32767, which callers can still refuse as too large.
  long x = strtol(v, nullptr, 10);
  if (x > SHRT_MAX) x = SHRT_MAX;
  if (x < SHRT_MIN) x = SHRT_MIN;
  *out = static_cast<int16_t>(x);
  return true;
}

int db_nop() { return 1; }

int db_hasext(const char *name) {
  // Only the database's own name counts; directories above it may contain dots.
  const char *last = strrchr(name, '/');
  // Without a slash the whole name is searched: "x.y" has an extension, while "a.b/repo" is judged
  // by "repo" alone and has none.
  return strchr(last ? last + 1 : name, '.') != nullptr;
}

// Does nothing but return -1 while db_state holds a code, so callers clear it first. A file
// already there is unlinked, not truncated, and a name that did not exist (ENOENT) is no error.
int db_fcreate(const char *name) {
  if (db_state) return -1;
  if (unlink(name) != 0 && errno != ENOENT) return -1;
  db_iojournaldrop(name);
  // O_EXCL makes the open fail if the name has come back since the unlink, so the descriptor
  // returned belongs to a new, empty file.
  int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd == -1) return -1;
  if (plat_share(fd, PLAT_DENY_RW) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int db_fopen(const char *name) {
  if (db_state) return -1;
  int fd = open(name, O_RDWR | O_CLOEXEC);
  if (fd == -1) return -1;
  // An open file is shared with others, unlike one being created, which db_fcreate holds with
  // PLAT_DENY_RW until its descriptor is closed.
  if (plat_share(fd, PLAT_DENY_NONE) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Returns an extent without an open file, or null with nothing left allocated. With page_size 0 no
// page buffer is made; db_openfiles uses that because it learns the size only from the header.
static DB_EXTENT *new_extent(const char *name, uint32_t page_size) {
  auto *f = static_cast<DB_EXTENT *>(db_calloc(1, sizeof(DB_EXTENT)));
  if (!f) return nullptr;
  // The zeroed memory from db_calloc would read as descriptor 0, which is a valid one, so "not
  // open" has to be set as -1.
  f->fd = -1;
  f->jfd = -1;
  f->jslot = -1;
  f->name = copy_text(name);
  if (page_size) f->page = static_cast<uint8_t *>(db_calloc(1, static_cast<uint16_t>(page_size)));
  if (!f->name || (page_size && !f->page)) {
    if (f->name) kp_freemem(f->name);
    if (f->page) kp_freemem(f->page);
    kp_freemem(f);
    return nullptr;
  }
  return f;
}

// Frees a single extent and does not follow next; callers walk the chain and read next beforehand.
// The mapping and the journal are given up while the descriptor is still open.
static void free_extent(DB_EXTENT *f) {
  db_iounmap(f);
  db_iojournalclose(f);
  if (f->fd != -1) close(f->fd);
  if (f->page) kp_freemem(f->page);
  if (f->name) kp_freemem(f->name);
  kp_freemem(f);
}

// 0, or 2 for a failed write (1 was a failed seek before writes were positioned).
static int write_at(DB_EXTENT *f, uint64_t off, const uint8_t *buf, size_t n) {
  return db_iowrite(f, off, buf, n) ? 0 : 2;
}

// Ends the life of a handle in whatever state it was left, which is why the trees are tested for
// null. Callers that want to report a code save db_state around this call, since the cleanup may
// change it.
static void release_handle(DB_HANDLE *h) {
  db_reltailsdrop(h);
  db_chainmemodrop(h);
  db_cachefree(h);
  db_closefiles(h);
  // The copies hang on the nodes' data, so they are freed in a walk of their own before the tree
  // that leads to them is destroyed.
  if (h->images) {
    for (KP_TNODE *n = kp_tfirst(h->images); n; n = kp_tnext(n))
      db_imagefree(static_cast<DB_IMAGE *>(n->data)->copy);
    kp_tdestroy(h->images);
  }
  if (h->types) {
    for (KP_TNODE *n = kp_tfirst(h->types); n; n = kp_tnext(n))
      if (n->data) static_cast<DB_TYPE *>(n->data)->magic = 0;
    kp_tdestroy(h->types);
  }
  // Clearing the magic and the current-handle pointer comes before the memory is freed, so the
  // library does not go on using this handle as its current one.
  h->magic = 0;
  if (db_curhandle() == h) db_usehandle(nullptr);
  kp_freemem(h);
}

// ---- create --------------------------------------------------------------------------------

int db_mkfile(DB_HANDLE *h, const char *name, uint32_t expected) {
  db_state = 0;
  if (db_hasext(name)) {
    db_state = 7;
    return 0;
  }
  uint32_t P = static_cast<uint16_t>(db_settings.page_size);
  uint32_t S = static_cast<uint16_t>(db_settings.slots);
  DB_EXTENT *f = new_extent(h->name, P);
  if (!f) {
    db_state = 8;
    return 0;
  }
  f->first_dbkey = 0;
  // Rounds up to whole pages: with 100 slots, 300 expected records plan 3 pages and 301 plan 4.
  // The count must be at least 1, which db_create has checked, because 0 - 1 would wrap around.
  f->planned_pages = (expected - 1) / S + 1;
  f->page_size = static_cast<uint16_t>(P);
  f->slots = static_cast<uint16_t>(S);
  int fd = db_fcreate(f->name);
  if (fd == -1) {
    free_extent(f);
    db_state = 6;
    return 0;
  }
  f->fd = static_cast<int16_t>(fd);
  db_iomap(f);
  // From here the handle owns the extent. The failure returns below leave it in place, and the
  // caller's release_handle closes and frees it.
  h->files = f;
  // The directory has 4 bytes for each bucket and lies between page 0 and page 1, so base shifts
  // the data pages. For 1000 expected records there are 1009 buckets, hence 4036 bytes, and with
  // 4096-byte pages page 1 starts at 8132.
  uint32_t B = db_bucketcount(expected);
  f->last_dbkey = S - 1;
  h->buckets = B;
  h->dir_bytes = 4 * B;
  f->base = 4 * B;
  DbHeader hd;
  hd.first_dbkey = 0;
  hd.last_dbkey = S - 1;
  hd.planned_pages = f->planned_pages;
  hd.directory_bytes = 4 * B;
  hd.page_size = static_cast<uint16_t>(P);
  hd.slots = static_cast<uint16_t>(S);
  memset(f->page, 0, P);
  db_hdr_encode(hd, f->page);
  if (write_at(f, 0, f->page, P) != 0) {
    db_state = 2;
    return 0;
  }
  auto *zero = static_cast<uint8_t *>(db_calloc(1, 4096));
  if (!zero) {
    db_state = 8;
    return 0;
  }
  // The directory is written as zeros, meaning empty buckets, in pieces of up to 4096 bytes right
  // behind the header page. The last piece may be shorter: 4036 bytes take a single write.
  uint64_t left = 4ull * B, off = P;
  while (left) {
    size_t n = left > 4096 ? 4096 : static_cast<size_t>(left);
    if (write_at(f, off, zero, n) != 0) {
      kp_freemem(zero);
      db_state = 2;
      return 0;
    }
    off += n;
    left -= n;
  }
  kp_freemem(zero);
  return 1;
}

// Makes page 1, enters it in the directory for bucket 0 and stores the root record there under
// dbkey 0. It needs the extent and header that db_mkfile left in h->files.
int db_initpage(DB_HANDLE *h) {
  db_nop();
  uint8_t root[REC_ROOT_LENGTH] = {};
  rec_header(root, REC_ROOT_LENGTH, REC_ROOT_TYPE, 0, 0);
  DB_EXTENT *f = h->files;
  h->insert_page = db_newpage(h, f, 0, 1);
  if (!h->insert_page) return 0;
  bool locked = false;
  if (!h->direct) {
    if (!db_lockbyte(f->fd, 0, 1, 1)) return 0;
    locked = true;
  }
  // Each exit after the lock goes through here. Unlocking may itself set db_state, so a code from
  // the failed step is put back afterwards; with no earlier code, the one from unlocking stays.
  auto done = [&](int ok) {
    if (locked) {
      uint16_t keep = db_state;
      db_lockbyte(f->fd, 0, 1, 0);
      if (keep) db_state = keep;
    }
    return ok;
  };
  uint8_t e[4];
  // Bucket 0's entry is the first 4 bytes after the header page, hence the offset page_size.
  db_wr32(e, h->insert_page);
  int w = write_at(f, f->page_size, e, 4);
  if (w) {
    db_state = w == 1 ? 1 : 3;
    return done(0);
  }
  // The root record's dbkey is 0, so a result of 0 is no failure by itself; only a code in
  // db_state along with it makes it one.
  if (db_putrec(h, 0, root, REC_ROOT_LENGTH, 0, 0, 1, 1) == 0 && db_state) return done(0);
  if (!h->direct && !db_commitimages(h)) return done(0);
  return done(1);
}

DB_HANDLE *db_create(const char *name, uint32_t expected) {
  if (!name || !*name || expected < 1) {
    db_keep(11);
    return nullptr;
  }
  auto *h = static_cast<DB_HANDLE *>(db_calloc(1, sizeof(DB_HANDLE)));
  if (!h) {
    db_state = 8;
    return nullptr;
  }
  db_state = 0;
  h->lock_retries = static_cast<uint16_t>(db_settings.lock_retries);
  h->direct = static_cast<uint16_t>(db_settings.direct);
  h->fill_factor = db_settings.fill_factor;
  h->insert_page = 1;
  int16_t v;
  // A code of 0 means that db_state already holds the reason. It is saved across release_handle so
  // that the caller sees why the create failed and not what the cleanup left.
  auto fail = [&](uint16_t code) -> DB_HANDLE * {
    if (code) db_state = code;
    uint16_t keep = db_state;
    release_handle(h);
    db_state = keep;
    return nullptr;
  };
  // PAGESIZE asking for the page size already in force changes no setting, so it is taken
  // also while another database is open (a repository creates its second database while
  // the first is open, both under the same PAGESIZE); a different value is refused then (35).
  if (env_value("PAGESIZE", &v) && !(db_settings.frozen && v == db_settings.page_size) &&
      !db_setparam(2, v))
    return fail(0);
  // Only values above 100 are refused; 0 and negative ones are taken as they are. The value goes
  // into this handle alone, whereas LINKTUNE below changes the shared settings.
  if (env_value("FILLFACTOR", &v)) {
    if (v > 100) return fail(16);
    h->fill_factor = v;
  }
  if (env_value("LINKTUNE", &v)) {
    if (v <= 0) return fail(17);
    db_settings.link_tune = v;
  }
  // 251 characters and ".mdb" make 255, so with the terminator the full name takes 256 bytes.
  if (strlen(name) > 251) return fail(11);
  snprintf(h->name, sizeof h->name, "%s.mdb", name);
  if (!db_mkfile(h, name, expected)) {
    db_keep(6);
    return fail(0);
  }
  h->magic = DB_MAGIC;
  db_usehandle(h);
  if (!db_initpage(h)) return fail(db_state ? 0 : 6);
  // Set last, so a create that fails does not itself freeze the settings.
  db_settings.frozen = true;
  return h;
}

// ---- open ----------------------------------------------------------------------------------

// Whether the file open in f is one of the handle's files already.
static bool in_chain(DB_HANDLE *h, DB_EXTENT *f) {
  struct stat me;
  if (fstat(f->fd, &me) != 0) return false;
  for (const DB_EXTENT *x = h->files; x; x = x->next) {
    struct stat st;
    // Device and inode identify the file itself, so a second path or a link to a file already in
    // the chain is recognised too.
    if (fstat(x->fd, &st) == 0 && st.st_dev == me.st_dev && st.st_ino == me.st_ino) return true;
  }
  return false;
}

// Whether a file's header can describe a file of this database of length L; *pages receives
// its number of data pages. The first file carries the bucket directory and page 1 (the root
// record); an extension file has the first file's page size and slot count and begins after
// the file before it, on a page boundary. Pages are
// written with their first dbkey (never read back otherwise): the last page's must be the one
// the header's slot count gives it, else the slots per page are not those of the pages.
static bool header_fits(DB_HANDLE *h, DB_EXTENT *f, const DbHeader &hd, uint64_t L,
                        uint64_t *pages) {
  uint32_t P = hd.page_size, S = hd.slots;
  if (P < DB_MINPAGESIZE || P > DB_MAXPAGESIZE || S == 0) return false;
  uint64_t D = hd.directory_bytes;
  DB_EXTENT *last = h->files;
  while (last && last->next) last = last->next;
  if (!last) {
    // The first file needs at least a header page, its directory and page 1. With 4096-byte pages
    // and one bucket that is 2 * 4096 + 4 = 8196 bytes, exactly the size of a newly created
    // database.
    if (hd.first_dbkey != 0 || D == 0 || D % 4 != 0 || L < 2 * P + D) return false;
  } else {
    const DB_EXTENT *first = h->files;
    if (D != 0 || P != first->page_size || S != first->slots || hd.first_dbkey % S != 0 ||
        hd.first_dbkey <= last->last_dbkey)
      return false;
  }
  // Whole pages after the directory, less the header page: (8196 - 4) / 4096 = 2, so one data
  // page. A partial page at the end is not counted.
  uint64_t n = L >= D ? (L - D) / P : 0;
  n = n ? n - 1 : 0;
  // The highest dbkey, first_dbkey + n * S - 1, must fit in 32 bits; db_openfiles relies on this
  // when it casts last_dbkey.
  if (hd.first_dbkey + n * S > UINT32_MAX + 1ull) return false;
  *pages = n;
  if (n >= 2) {
    uint8_t b[4];
    uint64_t at = db_pageoffset(static_cast<uint32_t>(n), P, static_cast<uint32_t>(D));
    if (pread(f->fd, b, 4, static_cast<off_t>(at)) != 4) return false;
    // With first dbkey 0, 100 slots and 3 pages, the last page must begin with dbkey 200.
    if (db_rd32(b) != hd.first_dbkey + (n - 1) * S) return false;
  }
  return true;
}

// Opens the named file, appends it to the chain and then calls itself for the file its header
// names. Each level keeps byte 0 of its file locked until the files after it are open, so the
// locks are released from the last file back to the first.
int db_openfiles(DB_HANDLE *h, const char *name) {
  db_state = 0;
  DB_EXTENT *f = new_extent(name, 0);
  if (!f) {
    db_state = 8;
    return 0;
  }
  auto fail = [&](uint16_t code) {
    if (code) db_state = code;
    // Unlink f (and whatever a deeper call may have left behind it) from the chain.
    DB_EXTENT **pp = &h->files;
    while (*pp && *pp != f) pp = &(*pp)->next;
    // Cutting the link before freeing keeps release_handle from freeing f a second time. When f
    // was never linked, the walk ends at a null pointer and nothing changes.
    if (*pp == f) *pp = nullptr;
    for (DB_EXTENT *x = f->next; x;) {
      DB_EXTENT *n = x->next;
      free_extent(x);
      x = n;
    }
    free_extent(f);
    return 0;
  };
  int fd = db_fopen(name);
  if (fd == -1) return fail(5);
  f->fd = static_cast<int16_t>(fd);
  // This has to come before f joins the chain, or the file would match itself. Without it a circle
  // of next_file names would recurse without end.
  if (in_chain(h, f)) return fail(DB_DAMAGED);  // the extension chain runs in a circle
  db_iomap(f);
  if (!db_seek(f, 0)) return fail(1);
  if (kp_lock(f->fd, 1, 0, 1) != 0) return fail(23);
  auto unlock0 = [&]() {
    if (db_seek(f, 0)) kp_lock(f->fd, 0, 0, 1);
  };
  // Recovery runs under the lock and ahead of the first read, so the header and length checked
  // below are those it leaves.
  if (!db_iorecover(f)) {
    unlock0();
    return fail(2);
  }
  uint8_t hdr[HDR_SIZE];
  // The real page size is still unknown, so page 0 is read as if pages were just the header's 288
  // bytes long; a larger size would overrun hdr. The true values replace these once the header is
  // decoded.
  f->page_size = HDR_SIZE;
  f->base = 0;
  if (!db_pread(f, 0, hdr)) {
    unlock0();
    return fail(db_state ? 0 : 10);
  }
  if (hdr[HDR_MAGIC] != DB_MAGIC) {
    unlock0();
    return fail(34);
  }
  DbHeader hd;
  db_hdr_decode(hdr, hd);
  f->first_dbkey = hd.first_dbkey;
  f->planned_pages = hd.planned_pages;
  f->page_size = hd.page_size;
  f->slots = hd.slots;
  f->base = hd.directory_bytes;
  uint64_t L;
  if (!db_iolength(f, &L)) {
    unlock0();
    return fail(1);
  }
  uint64_t pages = 0;
  if (!header_fits(h, f, hd, static_cast<uint64_t>(L), &pages)) {
    unlock0();
    return fail(DB_DAMAGED);
  }
  // Worked out from the file's length, not taken from the header's last_dbkey, which is written
  // when the file is made. Three pages of 100 slots from dbkey 0 give 299.
  f->last_dbkey = static_cast<uint32_t>(f->first_dbkey + pages * f->slots - 1);
  f->page = static_cast<uint8_t *>(db_calloc(1, f->page_size));
  if (!f->page) {
    unlock0();
    return fail(8);
  }
  DB_EXTENT **pp = &h->files;
  while (*pp) pp = &(*pp)->next;
  *pp = f;
  // Only the first file has a directory; for an extension file the handle's bucket count must stay
  // as the first file set it.
  if (hd.directory_bytes != 0) {
    h->dir_bytes = f->base;
    h->buckets = f->base / 4;
    h->fill_factor = db_settings.fill_factor;
  }
  if (hd.next_file[0]) {
    if (!db_openfiles(h, hd.next_file)) {
      db_keep(5);
      unlock0();
      return fail(0);
    }
  } else {
    // Reached only in the last file of the chain, so new buckets go to its last page: 299 / 100 +
    // 1 = 3.
    h->insert_page = f->last_dbkey / f->slots + 1;
  }
  // db_open sets the buffer count to 0 around this call, so the lock on byte 0 is released here
  // once the chain is complete.
  if (db_settings.buffer_count == 0) {
    if (!db_seek(f, 0)) return fail(1);
    if (kp_lock(f->fd, 0, 0, 1) != 0) return fail(23);
  }
  return 1;
}

DB_HANDLE *db_open(const char *name) {
  if (!name || !*name) {
    db_keep(11);
    return nullptr;
  }
  if (db_hasext(name)) {
    db_keep(7);
    return nullptr;
  }
  if (strlen(name) > 251) {
    db_keep(11);
    return nullptr;
  }
  auto *h = static_cast<DB_HANDLE *>(db_calloc(1, sizeof(DB_HANDLE)));
  if (!h) {
    db_state = 8;
    return nullptr;
  }
  db_state = 0;
  db_settings.link_tune = 100;
  snprintf(h->name, sizeof h->name, "%s.mdb", name);
  h->direct = static_cast<uint16_t>(db_settings.direct);
  h->lock_retries = static_cast<uint16_t>(db_settings.lock_retries);
  // The count is put aside because db_openfiles tests it. The fail lambda restores it; a
  // successful open stores the final count, which may come from BUFFERCOUNT.
  int16_t kept = db_settings.buffer_count;
  db_settings.buffer_count = 0;
  auto fail = [&](uint16_t code) -> DB_HANDLE * {
    if (code) db_state = code;
    uint16_t keep = db_state;
    db_settings.buffer_count = kept;
    release_handle(h);
    db_state = keep;
    return nullptr;
  };
  if (!db_openfiles(h, h->name)) {
    // A code set deeper down survives db_keep, so a locked file still ends as 23 and a wrong magic
    // as 34; 5 stands only when no reason was given.
    db_keep(5);
    return fail(0);
  }
  int16_t v;
  if (env_value("FILLFACTOR", &v)) {
    if (v > 100) return fail(16);
    h->fill_factor = v;
  }
  if (env_value("LINKTUNE", &v)) {
    if (v <= 0) return fail(17);
    db_settings.link_tune = v;
  }
  // A buffer count set with db_setparam 7 applies unless BUFFERCOUNT says otherwise.
  int16_t count = kept;
  if (env_value("BUFFERCOUNT", &v)) {
    if (v < 0) return fail(11);
    count = v;
  }
  db_settings.buffer_count = count;
  h->magic = DB_MAGIC;
  db_settings.frozen = true;
  // A count of 0 opens the database without a cache. The settings are frozen before the cache is
  // made, so a failure here has to lift that again.
  if (count != 0 && !db_cachemake(h, static_cast<uint32_t>(count))) {
    db_settings.frozen = false;
    return fail(8);
  }
  db_usehandle(h);
  return h;
}

// ---- close ---------------------------------------------------------------------------------

void db_closefiles(DB_HANDLE *h) {
  bt_cursorsettle();  // the cursor's leaf copy is made while the files are open
  // Byte 0 of every file was released when the file was opened: nothing to unlock here.
  for (DB_EXTENT *f = h->files; f;) {
    DB_EXTENT *n = f->next;
    free_extent(f);
    f = n;
  }
  h->files = nullptr;
}

// Once the magic is accepted the handle is released whatever happens, even when the flush fails; a
// result of 0 then reports the failure but leaves no handle to close again.
int db_close(DB_HANDLE *h) {
  if (!h) {
    db_keep(11);
    return 0;
  }
  if (h->magic != DB_MAGIC) {
    db_keep(34);
    return 0;
  }
  db_state = 0;
  // Flushing comes first because release_handle frees the cache and closes the files.
  if (h->cache) db_flush(h);
  db_settings.frozen = false;
  uint16_t keep = db_state;
  release_handle(h);
  db_state = keep;
  return db_state == 0;
}

// ---- in-use marker -------------------------------------------------------------------------

int db_inuse(DB_HANDLE *h, int flag) {
  if (!h || !h->files) return 0;
  DB_EXTENT *f = h->files;
  uint64_t off = static_cast<uint64_t>(f->page_size) - 1;
  uint8_t b = 0;
  if (!db_ioread(f, off, &b, 1)) {
    db_keep(3);
    return 0;
  }
  if (flag) {
    if (b == '~') {
      db_keep(23);
      return 0;
    }
    b = '~';
  } else {
    if (b != '~') {
      db_keep(23);
      return 0;
    }
    b = ' ';
  }
  int w = write_at(f, off, &b, 1);
  if (w) {
    db_keep(w == 1 ? 1 : 2);
    return 0;
  }
  h->in_use = flag ? 1 : 0;
  // Taking the marker off also drops the chain and tail notes kept on the handle, so later work
  // does not build on those from the load.
  if (!flag) {
    db_reltailsdrop(h);
    db_chainmemodrop(h);
  }
  return 1;
}

void db_placeasopened(DB_HANDLE *h) {
  if (!h || !h->files) return;
  DB_EXTENT *f = h->files;
  while (f->next) f = f->next;
  h->insert_page = f->last_dbkey / f->slots + 1;
  h->fill_factor = db_settings.fill_factor;
  int16_t v;
  // A value above 100 is passed over here and the setting stays, since this function has no way to
  // report a failure; db_open refuses it with 16.
  if (env_value("FILLFACTOR", &v) && v <= 100) h->fill_factor = v;
}

// ---- extension files -----------------------------------------------------------------------

// Sets next_file in the header of file f: its 288 header bytes are read, changed, written.
static int set_next_file(DB_EXTENT *f, const char *name) {
  uint8_t hdr[HDR_SIZE];
  if (!db_ioread(f, 0, hdr, HDR_SIZE)) {
    db_state = 3;
    return 0;
  }
  DbHeader hd;
  db_hdr_decode(hdr, hd);
  // Clearing the whole field and copying one byte less than its size leaves the name terminated
  // and no remains of a longer old name.
  memset(hd.next_file, 0, sizeof hd.next_file);
  strncpy(hd.next_file, name, sizeof hd.next_file - 1);
  db_hdr_encode(hd, hdr);
  int w = write_at(f, 0, hdr, HDR_SIZE);
  if (w) {
    db_state = static_cast<uint16_t>(w);
    return 0;
  }
  return 1;
}

// The checks an extension-file operation makes after its argument test: a name that fits (40), a
// sound handle (34) with its files open (6). On success db_state is cleared.
static int extent_handle_ok(DB_HANDLE *h, const char *name) {
  if (strlen(name) >= 256) {
    db_keep(40);
    return 0;
  }
  if (h->magic != DB_MAGIC) {
    db_keep(34);
    return 0;
  }
  if (!h->files) {
    db_keep(6);
    return 0;
  }
  db_state = 0;
  return 1;
}

// The new file gets its header and a formatted first page before the preceding file's header names
// it, and joins the chain in memory last. Until then this function owns f and frees it on each
// failure.
int db_addextent(DB_HANDLE *h, const char *name, uint32_t expected) {
  if (!h || !name || !*name) {
    db_keep(11);
    return 0;
  }
  if (!extent_handle_ok(h, name)) return 0;
  if (expected < 1) expected = 1;
  DB_EXTENT *last = h->files;
  while (last->next) last = last->next;
  // Page size and slot count come from the preceding file, not from the settings, because
  // header_fits refuses an extension file that differs from the first.
  uint32_t P = last->page_size, S = last->slots;
  DB_EXTENT *f = new_extent(name, P);
  if (!f) {
    db_state = 8;
    return 0;
  }
  // Dbkeys run on across files: after a file ending at 299, this one takes 300 to 399 and its
  // first page is number 300 / 100 + 1 = 4.
  f->first_dbkey = last->last_dbkey + 1;
  f->last_dbkey = f->first_dbkey + S - 1;
  f->planned_pages = (expected - 1) / S + 1;
  f->page_size = static_cast<uint16_t>(P);
  f->slots = static_cast<uint16_t>(S);
  int fd = db_fcreate(name);
  if (fd == -1) {
    free_extent(f);
    db_state = 6;
    return 0;
  }
  f->fd = static_cast<int16_t>(fd);
  db_iomap(f);
  uint32_t insert = f->first_dbkey / S + 1;
  DbHeader hd;
  hd.first_dbkey = f->first_dbkey;
  hd.last_dbkey = f->last_dbkey;
  hd.planned_pages = f->planned_pages;
  hd.directory_bytes = 0;
  hd.reserved_20 = insert;
  hd.page_size = static_cast<uint16_t>(P);
  hd.slots = static_cast<uint16_t>(S);
  memset(f->page, 0, P);
  db_hdr_encode(hd, f->page);
  if (write_at(f, 0, f->page, P) != 0) {
    free_extent(f);
    db_state = 2;
    return 0;
  }
  pg_format(f->page, P, (insert - 1) * S, static_cast<int>(P - PG_OVERHEAD), 0, 0);
  if (write_at(f, P, f->page, P) != 0) {
    free_extent(f);
    db_state = 2;
    return 0;
  }
  // The page buffer still holds the page just formatted, and this notes which one it is.
  f->buffer_dbkey = (insert - 1) * S;
  if (!set_next_file(last, name)) {
    free_extent(f);
    return 0;
  }
  last->next = f;
  h->insert_page = insert;
  return 1;
}

// Changes only the name stored in the header of the file before it. The file on disk and the name
// in the open handle stay, so the caller moves the file itself before the next open.
int db_renameextent(DB_HANDLE *h, const char *ext_name, const char *new_name) {
  if (!h || !ext_name || !new_name) {
    db_keep(11);
    return 0;
  }
  if (!extent_handle_ok(h, new_name)) return 0;
  DB_EXTENT *f = h->files;
  while (f->next && strcmp(f->next->name, ext_name) != 0) f = f->next;
  // The search compares f->next, so the first file can never be the one renamed, and a database
  // without extension files ends here with 41.
  if (!f->next) {
    db_keep(41);
    return 0;
  }
  return set_next_file(f, new_name);
}
