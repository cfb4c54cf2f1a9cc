// Record database file I/O through a shared mapping of each file (see dbio.h).
#include "dbio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plat_lock.h"

DbIoWays db_ioways;

static bool mapping_on = true;
void db_testmapping(int on) { mapping_on = on != 0; }

static void (*step_hook)(const uint8_t *, size_t) = nullptr;
void db_testiostep(void (*hook)(const uint8_t *, size_t)) { step_hook = hook; }

// Address space reserved for a mapping beyond the file's length, so that a growing file seldom
// needs a new mapping. Bytes beyond the end of the file are never touched.
constexpr uint64_t kMinMapping = 32ull << 20;

static uint64_t mapping_size(uint64_t need) {
  uint64_t n = need * 2 > kMinMapping ? need * 2 : kMinMapping;
  return (n + (1u << 20) - 1) & ~static_cast<uint64_t>((1u << 20) - 1);
}

// ---- single-store writes -------------------------------------------------------------------

// A store that a killed process has made entirely or not at all must be one instruction.
#if defined(__x86_64__)
constexpr bool kSingleStores = true;
static inline void store16(uint8_t *dst, const uint8_t *src) {
  asm volatile("movdqu (%1), %%xmm0\n\tmovdqu %%xmm0, (%0)" : : "r"(dst), "r"(src) : "xmm0", "memory");
}
static inline void store8(uint8_t *dst, const uint8_t *src) {
  asm volatile("movq (%1), %%rax\n\tmovq %%rax, (%0)" : : "r"(dst), "r"(src) : "rax", "memory");
}
static inline void store4(uint8_t *dst, const uint8_t *src) {
  asm volatile("movl (%1), %%eax\n\tmovl %%eax, (%0)" : : "r"(dst), "r"(src) : "rax", "memory");
}
static inline void store2(uint8_t *dst, const uint8_t *src) {
  asm volatile("movw (%1), %%ax\n\tmovw %%ax, (%0)" : : "r"(dst), "r"(src) : "rax", "memory");
}
static inline void store1(uint8_t *dst, const uint8_t *src) {
  asm volatile("movb (%1), %%al\n\tmovb %%al, (%0)" : : "r"(dst), "r"(src) : "rax", "memory");
}
#else
constexpr bool kSingleStores = false;
static inline void store16(uint8_t *, const uint8_t *) {}
static inline void store8(uint8_t *, const uint8_t *) {}
static inline void store4(uint8_t *, const uint8_t *) {}
static inline void store2(uint8_t *, const uint8_t *) {}
static inline void store1(uint8_t *, const uint8_t *) {}
#endif

// ---- the mapping ---------------------------------------------------------------------------

void db_iomap(DB_EXTENT *f) {
  f->map = nullptr;
  f->map_len = 0;
  f->io_len = 0;
  if (!mapping_on || !kSingleStores || f->fd < 0) return;
  struct stat st;
  if (fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  uint64_t len = mapping_size(static_cast<uint64_t>(st.st_size));
  void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, f->fd, 0);
  if (m == MAP_FAILED) return;
  f->map = static_cast<uint8_t *>(m);
  f->map_len = len;
  f->io_len = static_cast<uint64_t>(st.st_size);
}

void db_iounmap(DB_EXTENT *f) {
  if (f->map) munmap(f->map, f->map_len);
  f->map = nullptr;
  f->map_len = 0;
  f->io_len = 0;
}

// The file whose length db_iolength has just asked for, until the next access through
// mapped(): a new page is written at the length its caller has just asked for, and that
// write need not ask again to learn that it lies beyond the file's end.
static const DB_EXTENT *length_asked = nullptr;

// The length comes from a seek to the end rather than from fstat: a file whose times were
// asked for has its times set anew, finely, by the next write, which then also writes the
// inode; a new page is written at the end just after its length was asked. The descriptor's
// position is left at the end: reads and writes name their offsets, and every region lock
// seeks to its range first.
int db_iolength(DB_EXTENT *f, uint64_t *len) {
  length_asked = nullptr;
  off_t end = lseek(f->fd, 0, SEEK_END);
  if (end < 0) return 0;
  *len = static_cast<uint64_t>(end);
  if (f->map && *len > f->io_len) f->io_len = *len;
  if (f->map) length_asked = f;
  return 1;
}

// The mapped bytes [off, off + n), or null when they are not known to lie inside the file
// (another process may have made the file longer: its length is asked for again then, unless
// it was asked for just before). mapped() below answers the common case inline.
__attribute__((noinline)) static uint8_t *mapped_grown(DB_EXTENT *f, uint64_t off, size_t n) {
  const bool asked = length_asked == f;
  length_asked = nullptr;
  if (!f->map) return nullptr;
  uint64_t end = off + n;
  if (end > f->io_len) {
    uint64_t len;
    if (asked) return nullptr;
    bool known = db_iolength(f, &len);
    length_asked = nullptr;
    if (!known || end > len) return nullptr;
  }
  if (end > f->map_len) {
    uint64_t len = mapping_size(f->io_len);
    void *m = mremap(f->map, f->map_len, len, MREMAP_MAYMOVE);
    if (m == MAP_FAILED) return nullptr;
    f->map = static_cast<uint8_t *>(m);
    f->map_len = len;
  }
  return f->map + off;
}
// mapped_grown, with the bytes within the file's known length and the mapping answered inline.
static inline uint8_t *mapped(DB_EXTENT *f, uint64_t off, size_t n) {
  const uint64_t end = off + n;
  if (f->map && end <= f->io_len && end <= f->map_len) {
    length_asked = nullptr;
    return f->map + off;
  }
  return mapped_grown(f, off, n);
}

// The unit in which the kernel copies a write into the file's page cache; it stops a write
// killed between two such units.
constexpr uint64_t kSysPage = 4096;

static size_t first_diff(const uint8_t *a, const uint8_t *b, size_t from, size_t to);
static size_t last_diff(const uint8_t *a, const uint8_t *b, size_t from, size_t to);

// ---- system calls --------------------------------------------------------------------------

static size_t get(int fd, uint64_t off, uint8_t *buf, size_t n);
static int sys_read(DB_EXTENT *f, uint64_t off, uint8_t *buf, size_t n) {
  return get(f->fd, off, buf, n) == n;
}

static void (*split_hook)() = nullptr;
void db_testsplitwrite(void (*hook)()) { split_hook = hook; }

// Writes n bytes at off into descriptor fd: 1, or 0 on a failed write.
static int put(int fd, uint64_t off, const uint8_t *buf, size_t n) {
  size_t done = 0;
  if (split_hook && off / kSysPage != (off + n - 1) / kSysPage) {
    // What a kill leaves when it comes while the kernel copies the first system page.
    size_t first = static_cast<size_t>(kSysPage - off % kSysPage);
    if (pwrite(fd, buf, first, static_cast<off_t>(off)) == static_cast<ssize_t>(first)) split_hook();
  }
  while (done < n) {
    ssize_t r = pwrite(fd, buf + done, n - done, static_cast<off_t>(off + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    done += static_cast<size_t>(r);
  }
  db_ioways.syscalls++;
  return 1;
}

// Reads up to n bytes at off from descriptor fd; the count read (short at the end of the file).
static size_t get(int fd, uint64_t off, uint8_t *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, buf + got, n - got, static_cast<off_t>(off + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

static bool one_unit(uint64_t off, size_t n) { return off / kSysPage == (off + n - 1) / kSysPage; }

// ---- the write journal ---------------------------------------------------------------------
//
// A write whose changes reach into two or more system pages of the file is first recorded in
// the file's journal (its name with ".jnl" added), written by one call: the offset, the new
// bytes, a hash of what each system page of the range held before, and a hash of the record.
// Then the file is written, then the record is cleared. A process killed in between leaves a
// complete record, which the next open of the file writes again (db_iorecover); a record that
// the kill tore fails its hash and means that the file was not touched yet. A record is written again only
// when each system page of its range holds either the old or the new bytes (a write stopped
// part-way): a file replaced since, or written over, is left alone.
//
// The journal has slots 1 MiB apart, one for each open of the file that writes through it. The
// first journaled write of an open claims the first free slot by a region lock far beyond the
// file's data (DB_JOURNAL_LOCKS + slot) and holds it until the file is closed; an open that
// finds a record in a slot whose lock it can take knows that the slot's writer has ended, and
// only then writes the record again (a living writer's record may be older than its later
// changes): when the file is opened, when it claims such a slot, and when it is the last open
// that wrote through the journal and closes, before it removes the journal.
//
// Record layout, numbers little-endian:
//   0 magic "JNL2" (zeros: no record)   4 length n   8 file offset   16 bytes of the range the
//   file held before   24 hash of the rest of the record   32 new bytes [n]   then for each
//   system page of the range the hash of the bytes it held (8 bytes each)
constexpr size_t kJnlHead = 32;
constexpr uint8_t kJnlMagic[4] = {'J', 'N', 'L', '2'};
constexpr uint8_t kJnlChangeMagic[4] = {'J', 'N', 'L', '3'};  // a set of changes (see below)
constexpr uint64_t kJnlLock = DB_JOURNAL_LOCKS;
constexpr uint64_t kJnlSlot = 1ull << 20;
constexpr int kJnlSlots = 16;
constexpr size_t kJnlMaxWrite = kJnlSlot / 2;

static inline uint64_t mix(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0x9e3779b97f4a7c15ull;
  return h ^ (h >> 31);
}

// A 64-bit hash of n bytes; four lanes of scalar multiplies, so that it runs near memory speed
// (the empty asm keeps each lane in a general register: packed 64-bit multiplies are slow).
static uint64_t jnl_hash(const uint8_t *p, size_t n) {
  uint64_t h0 = 0x6a09e667f3bcc908ull ^ n, h1 = 0xbb67ae8584caa73bull, h2 = 0x3c6ef372fe94f82bull,
           h3 = 0xa54ff53a5f1d36f1ull;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    uint64_t w[4];
    memcpy(w, p + i, 32);
    h0 = mix(h0, w[0]);
    h1 = mix(h1, w[1]);
    h2 = mix(h2, w[2]);
    h3 = mix(h3, w[3]);
    asm("" : "+r"(h0), "+r"(h1), "+r"(h2), "+r"(h3));
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, p + i, 8);
    h0 = mix(h0, w);
  }
  uint64_t tail = 0;
  for (size_t k = 0; i < n; ++i, ++k) tail |= static_cast<uint64_t>(p[i]) << (8 * k);
  uint64_t r = mix(mix(mix(mix(h0, tail), h1), h2), h3);
  r *= 0xbf58476d1ce4e5b9ull;
  return r ^ (r >> 32);
}

static void wr64(uint8_t *p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  memcpy(p, &v, 8);  // one store
#else
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
#endif
}
static uint64_t rd64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The system pages of the range [off, off + n), and the end of the i-th within the range.
static size_t units(uint64_t off, size_t n) {
  return static_cast<size_t>((off + n - 1) / kSysPage - off / kSysPage + 1);
}
static size_t unit_end(uint64_t off, size_t n, size_t i) {
  uint64_t e = (off / kSysPage + i + 1) * kSysPage - off;
  return e < n ? static_cast<size_t>(e) : n;
}
static size_t record_size(uint64_t off, size_t n) { return kJnlHead + n + 8 * units(off, n); }

// The hash of a record: its header fields, with the hash field left out, and what follows.
static uint64_t record_hash(const uint8_t *r, size_t size) {
  return mix(jnl_hash(r, 24), jnl_hash(r + kJnlHead, size - kJnlHead));
}

static std::string jnl_name(const char *file_name) { return std::string(file_name) + ".jnl"; }

static int recover_slot(DB_EXTENT *f, int jfd, int k);

// Whether slot k of the journal jfd holds a record (of either kind).
static bool holds_record(int jfd, int k) {
  uint8_t magic[4];
  return get(jfd, kJnlSlot * static_cast<uint64_t>(k), magic, 4) == 4 &&
         (memcmp(magic, kJnlMagic, 4) == 0 || memcmp(magic, kJnlChangeMagic, 4) == 0);
}

// Closes f's journal; the journal file is removed when no other open of the file holds a slot
// (all slot locks taken for the moment), after the records left by writers that ended were
// written again, so that it stays only while a writer lives or when such a write failed.
void db_iojournalclose(DB_EXTENT *f) {
  if (f->jfd >= 0 && f->jslot >= 0) {
    int taken = 0;
    bool alone = true;
    for (int k = 0; k < kJnlSlots && alone; ++k) {
      if (k == f->jslot) continue;
      if (plat_lock(f->fd, kJnlLock + static_cast<uint64_t>(k), 1) != PLAT_LOCK_OK) {
        alone = false;
        break;
      }
      taken = k + 1;
    }
    // Every other slot's writer has ended: a record one of them left behind (killed while
    // this open lived) is written again now, as the next open would, before the journal goes.
    for (int k = 0; k < kJnlSlots && alone; ++k)
      if (k != f->jslot && holds_record(f->jfd, k)) alone = recover_slot(f, f->jfd, k) == 1;
    if (alone) unlink(jnl_name(f->name).c_str());
    for (int k = 0; k < taken; ++k)
      if (k != f->jslot) plat_unlock(f->fd, kJnlLock + static_cast<uint64_t>(k), 1);
  }
  if (f->jmap) munmap(f->jmap, f->jmap_len);
  f->jmap = nullptr;
  f->jmap_len = 0;
  if (f->jslot >= 0) plat_unlock(f->fd, kJnlLock + static_cast<uint64_t>(f->jslot), 1);
  if (f->jfd >= 0) close(f->jfd);
  f->jfd = -1;
  f->jslot = -1;
}

void db_iojournaldrop(const char *file_name) { unlink(jnl_name(file_name).c_str()); }

// Clears the record of a slot (its magic; one write within one system page).
static int jnl_clear(int jfd, int slot) {
  static const uint8_t zero[4] = {};
  return pwrite(jfd, zero, 4, static_cast<off_t>(kJnlSlot * static_cast<uint64_t>(slot))) == 4;
}

// Opens f's journal and claims a slot: true, or false when there is no journal to be had (a
// directory that takes no new file, every slot held); such writes are made as they stand.
static bool jnl_claim(DB_EXTENT *f) {
  if (f->jfd >= 0) return f->jslot >= 0;
  if (f->jslot == -2) return false;
  f->jslot = -2;
  for (int attempt = 0; attempt < 3; ++attempt) {
    f->jfd = open(jnl_name(f->name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (f->jfd < 0) return false;
    int k = 0, rc = PLAT_LOCK_BUSY;
    for (; k < kJnlSlots; ++k) {
      rc = plat_lock(f->fd, kJnlLock + static_cast<uint64_t>(k), 1);
      if (rc != PLAT_LOCK_BUSY) break;
    }
    if (rc == PLAT_LOCK_NONE) {  // without region locks: the first slot
      f->jslot = 0;
      return true;
    }
    if (rc != PLAT_LOCK_OK) return false;
    // The last other open's close may have removed the file between the open and the lock.
    struct stat st;
    if (fstat(f->jfd, &st) == 0 && st.st_nlink > 0) {
      // The slot's writer has ended (perhaps killed since this open began): a record it left
      // is written again before the slot takes this open's records, as an open would.
      const bool kept = !holds_record(f->jfd, k) || recover_slot(f, f->jfd, k) == 1;
      if (kept) {
        f->jslot = static_cast<int16_t>(k);
        return true;
      }
      plat_unlock(f->fd, kJnlLock + static_cast<uint64_t>(k), 1);
      close(f->jfd);
      f->jfd = -1;
      return false;
    }
    plat_unlock(f->fd, kJnlLock + static_cast<uint64_t>(k), 1);
    close(f->jfd);
    f->jfd = -1;
  }
  return false;
}

static int journaled_write(DB_EXTENT *f, uint64_t off, const uint8_t *buf, size_t n) {
  if (n > kJnlMaxWrite || !jnl_claim(f)) return put(f->fd, off, buf, n);
  static std::vector<uint8_t> rec, before;
  const size_t size = record_size(off, n), u = units(off, n);
  rec.resize(size);
  uint8_t *r = rec.data();
  memcpy(r, kJnlMagic, 4);
  db_wr32(r + 4, static_cast<uint32_t>(n));
  wr64(r + 8, off);
  const uint8_t *old = mapped(f, off, n);
  size_t had = n;
  if (!old) {
    before.resize(n);
    had = get(f->fd, off, before.data(), n);
    old = before.data();
  }
  wr64(r + 16, had);
  memcpy(r + kJnlHead, buf, n);
  for (size_t i = 0, a = 0; i < u; a = unit_end(off, n, i), ++i) {
    size_t e = unit_end(off, n, i), oe = had < a ? a : had > e ? e : had;
    wr64(r + kJnlHead + n + 8 * i, jnl_hash(old + a, oe - a));
  }
  wr64(r + 24, record_hash(r, size));
  db_ioways.journaled++;
  const uint64_t at = kJnlSlot * static_cast<uint64_t>(f->jslot);
  int ok = put(f->jfd, at, r, size) && put(f->fd, off, buf, n);
  // Cleared also after a failed write: its record would otherwise outlive later changes.
  jnl_clear(f->jfd, f->jslot);
  return ok;
}

// ---- changes through the mapped journal ----------------------------------------------------
//
// A set of changes (db_iowritechanges) is recorded in this open's journal slot through a
// mapping of the slot, then copied into the file's mapping, then the record is cleared: stores
// only, no system call. A killed process leaves in memory (the operating system's copy of both
// files) every store made before the kill, in order (x86 stores are not reordered with each
// other; a fence follows each block copy), so the record's magic, stored after the rest of the
// record, stands for a complete record, and a record without magic means the file was not
// touched yet. The next open writes a complete record's new bytes again when each byte of its
// ranges holds the old or the new byte, at least one the new and one the old (a copy stopped
// part-way); otherwise the file was replaced or written over and is left alone.
//
// Record layout, numbers little-endian:
//   0 magic "JNL3" (zeros: no record)   4 change count c   8 bytes of all changes n
//   12 zero   then for each change: u64 file offset, u32 length, its old bytes, its new bytes
constexpr size_t kJnlChangeHead = 16;
constexpr int kMaxChanges = 256;

static void page_gap(const uint8_t *pg, uint32_t P, size_t *lo, size_t *hi);
static int sys_write(DB_EXTENT *f, uint64_t off, const uint8_t *buf, size_t n, bool beyond = false);

static int jnl_store(DB_EXTENT *f, const DbIoChange *c, int count, size_t total, bool hook);

static void (*change_hook)() = nullptr;
void db_testchangestep(void (*hook)()) { change_hook = hook; }

#if defined(__x86_64__)
static inline void store_fence() { asm volatile("sfence" : : : "memory"); }
#else
static inline void store_fence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
#endif

// memcpy for the many small changes of a change set: up to 16 bytes by two loads and two
// stores that may overlap, with no call.
static inline void copy_bytes(uint8_t *dst, const uint8_t *src, size_t n) {
  if (n > 16) {
    memcpy(dst, src, n);
  } else if (n >= 8) {
    uint64_t x, y;
    memcpy(&x, src, 8);
    memcpy(&y, src + n - 8, 8);
    memcpy(dst, &x, 8);
    memcpy(dst + n - 8, &y, 8);
  } else if (n >= 4) {
    uint32_t x, y;
    memcpy(&x, src, 4);
    memcpy(&y, src + n - 4, 4);
    memcpy(dst, &x, 4);
    memcpy(dst + n - 4, &y, 4);
  } else if (n > 0) {
    uint8_t x = src[0], y = src[n / 2], z = src[n - 1];
    dst[0] = x;
    dst[n / 2] = y;
    dst[n - 1] = z;
  }
}

// The mapping of this open's journal slot, large enough for a record of `size` bytes; null
// when there is none to be had.
static uint8_t *jnl_mapped(DB_EXTENT *f, size_t size) {
  if (!kSingleStores || !jnl_claim(f) || f->jfd < 0) return nullptr;
  if (f->jmap && size <= f->jmap_len) return f->jmap;
  size_t len = (size + kSysPage - 1) / kSysPage * kSysPage;
  if (len < 64 * kSysPage) len = 64 * kSysPage;
  if (len > kJnlSlot) return nullptr;
  const off_t at = static_cast<off_t>(kJnlSlot * static_cast<uint64_t>(f->jslot));
  // The file grows to cover the slot, never shrinks: another open may map a later slot.
  if (posix_fallocate(f->jfd, at, static_cast<off_t>(len)) != 0) return nullptr;
  void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, f->jfd, at);
  if (m == MAP_FAILED) return nullptr;
  if (f->jmap) munmap(f->jmap, f->jmap_len);
  f->jmap = static_cast<uint8_t *>(m);
  f->jmap_len = static_cast<uint32_t>(len);
  return f->jmap;
}

// The live changed bytes of change [a, b) of the page pg (new bytes nw at their page offsets)
// outside the page's gap [glo, ghi) widen [*lo, *hi); false when a part holds none. The ends of
// a part are looked at first: a change trimmed to its differing bytes needs no scan. Once the
// window is wider than 16 bytes it takes no single store, and where the part ends is not looked
// for.
__attribute__((always_inline)) static inline bool live_diffs(const uint8_t *pg, const uint8_t *nw, size_t x0,
                                                            size_t x1, size_t *lo, size_t *hi) {
  if (x0 >= x1) return false;
  size_t x = pg[x0] != nw[x0] ? x0 : first_diff(pg, nw, x0, x1);
  if (x == x1) return false;
  if (x < *lo) *lo = x;
  if (x + 1 > *hi) *hi = x + 1;
  if (*hi - *lo > 16) return true;
  size_t y = pg[x1 - 1] != nw[x1 - 1] ? x1 : last_diff(pg, nw, x, x1);
  if (y > *hi) *hi = y;
  return true;
}

int db_iowritechanges(DB_EXTENT *f, const DbIoChange *c, int count) {
  const uint32_t P = f->page_size;
  if (count <= 0) return 1;
  if (count > kMaxChanges || P < 16) return -1;
  uint64_t page_off[kMaxChanges];
  for (int i = 0; i < count; ++i) {
    if (c[i].off < f->base + P) return -1;  // data pages only
    // Changes of one page come one after the other: its place is found once.
    const bool same = i > 0 && c[i].off >= page_off[i - 1] && c[i].off - page_off[i - 1] < P;
    page_off[i] = same ? page_off[i - 1] : (c[i].off - f->base) / P * P + f->base;
  }
  return db_iowritepagechanges(f, c, page_off, count);
}

int db_iowritepagechanges(DB_EXTENT *f, const DbIoChange *c, const uint64_t *page_off, int count) {
  const uint32_t P = f->page_size;
  if (count <= 0) return 1;
  if (count > kMaxChanges || P < 16) return -1;
  uint32_t rel[kMaxChanges];
  uint64_t last = 0;  // the highest page
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (page_off[i] < f->base + P || c[i].off < page_off[i]) return -1;  // data pages only
    rel[i] = static_cast<uint32_t>(c[i].off - page_off[i]);
    if (c[i].off - page_off[i] + c[i].n > P) return -1;
    if (page_off[i] > last) last = page_off[i];
    total += c[i].n;
  }
  // The file's pages lie one after the other: when the highest is in the mapping, all are (and
  // the mapping does not move from here on).
  if (!mapped(f, last, P)) return -1;
  // Whether the changed bytes outside their page's old gap all lie in one page, within one
  // 16-byte window: the first evidence against it ends the search.
  uint64_t live_page = 0;
  size_t lo = SIZE_MAX, hi = 0;
  bool one_window = true;
  size_t glo = 0, ghi = 0;
  for (int i = 0; i < count && one_window; ++i) {
    const uint8_t *pg = f->map + page_off[i];
    if (i == 0 || page_off[i] != page_off[i - 1]) page_gap(pg, P, &glo, &ghi);
    const size_t a = rel[i], b = a + c[i].n;
    const uint8_t *nw = c[i].bytes - a;  // the new bytes at their page offsets
    const size_t had = lo;
    bool live = live_diffs(pg, nw, a, b < glo ? b : glo, &lo, &hi);
    live = live_diffs(pg, nw, a > ghi ? a : ghi, b, &lo, &hi) || live;
    if (!live) continue;
    if (had != SIZE_MAX && live_page != page_off[i]) one_window = false;
    live_page = page_off[i];
    if (hi - lo > 16) one_window = false;  // it only widens: the changes go through the journal
  }
  if (one_window) {
    // The gap parts first, then one store of the window that holds every other change.
    for (int i = 0; i < count; ++i) {
      uint8_t *pg = f->map + page_off[i];
      size_t glo, ghi, a = rel[i], b = a + c[i].n;
      page_gap(pg, P, &glo, &ghi);
      size_t x = a < glo ? glo : a, y = b > ghi ? ghi : b;
      if (x < y) memcpy(pg + x, c[i].bytes + (x - a), y - x);
    }
    if (lo != SIZE_MAX) {
      uint8_t *lp = f->map + live_page;
      size_t w_at = lo + 16 <= P ? lo : P - 16;
      uint8_t w[16];
      memcpy(w, lp + w_at, 16);
      for (int i = 0; i < count; ++i) {
        if (page_off[i] != live_page) continue;
        size_t a = rel[i], b = a + c[i].n;
        size_t x = a < w_at ? w_at : a, y = b > w_at + 16 ? w_at + 16 : b;
        if (x < y) memcpy(w + (x - w_at), c[i].bytes + (x - a), y - x);
      }
      store_fence();
      if (step_hook) step_hook(lp, P);
      store16(lp + w_at, w);
    }
    db_ioways.mapped++;
    return 1;
  }
  if (jnl_store(f, c, count, total, true) > 0) return 1;
  // No journal to write through: each change by the calls above.
  for (int i = 0; i < count; ++i)
    if (!sys_write(f, c[i].off, c[i].bytes, c[i].n)) return 0;
  return 1;
}

// Records the changes c (each within the file's mapping, `total` bytes of changes in all) in
// this open's mapped journal slot, then makes them, then clears the record:
// 1, or -1 when there is no mapped journal to be had (nothing is written then). With `hook`,
// the test hook of changes is called.
static int jnl_store(DB_EXTENT *f, const DbIoChange *c, int count, size_t total, bool hook) {
  const size_t size = kJnlChangeHead + 12 * static_cast<size_t>(count) + 2 * total;
  uint8_t *r = jnl_mapped(f, size);
  if (!r) return -1;
  uint8_t *const m = f->map;  // change i lies at m + c[i].off
  db_wr32(r + 4, static_cast<uint32_t>(count));
  db_wr32(r + 8, static_cast<uint32_t>(total));
  db_wr32(r + 12, 0);
  uint8_t *q = r + kJnlChangeHead;
  for (int i = 0; i < count; ++i) {
    wr64(q, c[i].off);
    db_wr32(q + 8, c[i].n);
    copy_bytes(q + 12, m + c[i].off, c[i].n);
    copy_bytes(q + 12 + c[i].n, c[i].bytes, c[i].n);
    q += 12 + 2 * static_cast<size_t>(c[i].n);
  }
  store_fence();
  store4(r, kJnlChangeMagic);
  store_fence();
  int i = 0;
  if (hook && change_hook) {
    const size_t n = c[0].n;
    memcpy(m + c[0].off, c[0].bytes, n / 2);
    store_fence();
    change_hook();
    memcpy(m + c[0].off + n / 2, c[0].bytes + n / 2, n - n / 2);
    i = 1;
  }
  for (; i < count; ++i) copy_bytes(m + c[i].off, c[i].bytes, c[i].n);
  store_fence();
  static const uint8_t zero[4] = {};
  store4(r, zero);
  db_ioways.mapped++;
  db_ioways.journaled++;
  return 1;
}

int db_ioplace(DB_EXTENT *f, uint64_t off, const uint8_t *rec, uint32_t at, uint32_t n,
               uint32_t slot_at, const uint8_t *slot, const uint8_t *window) {
  const uint32_t P = f->page_size;
  uint8_t *pg = kSingleStores && P >= PG_FREE_OFFSET + 16 && at + n <= P && slot_at + 2 <= P
                    ? mapped(f, off, P)
                    : nullptr;
  if (!pg) return -1;
  memcpy(pg + at, rec, n);
  memcpy(pg + slot_at, slot, 2);
  store_fence();
  if (step_hook) step_hook(pg, P);
  store16(pg + PG_FREE_OFFSET, window);
  db_ioways.mapped++;
  return 1;
}

// Recovers a changes record at offset at of the journal jfd (its header in head): 1, or 0
// when writing it again fails.
static int recover_changes(DB_EXTENT *f, int jfd, uint64_t at, const uint8_t *head) {
  uint32_t count = db_rd32(head + 4), total = db_rd32(head + 8);
  if (count == 0 || count > kMaxChanges || total > kJnlSlot) return 1;
  size_t size = 12 * static_cast<size_t>(count) + 2 * static_cast<size_t>(total);
  std::vector<uint8_t> rec(size);
  if (get(jfd, at + kJnlChangeHead, rec.data(), size) != size) return 1;
  bool some_new = false, some_old = false;
  std::vector<uint8_t> now;
  size_t q = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (q + 12 > size) return 1;
    uint64_t off = rd64(rec.data() + q);
    size_t n = db_rd32(rec.data() + q + 8);
    if (n > size - q - 12 || 2 * n > size - q - 12 || off >= (1ull << 48)) return 1;
    const uint8_t *o = rec.data() + q + 12, *w = o + n;
    now.resize(n);
    if (get(f->fd, off, now.data(), n) != n) return 1;
    for (size_t j = 0; j < n; ++j) {
      uint8_t b = now[j];
      if (b != o[j] && b != w[j]) return 1;  // neither: the file is not the one written
      if (o[j] != w[j]) (b == w[j] ? some_new : some_old) = true;
    }
    q += 12 + 2 * n;
  }
  if (!some_new || !some_old) return 1;
  q = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t off = rd64(rec.data() + q);
    size_t n = db_rd32(rec.data() + q + 8);
    if (n && !put(f->fd, off, rec.data() + q + 12 + n, n)) return 0;
    q += 12 + 2 * n;
  }
  return 1;
}

// Whether the file's range [off, off + n), of which `got` bytes exist, holds a write that was
// stopped part-way: each system page holds the old or the new bytes, at least one the new and
// at least one not the new.
static bool stopped_part_way(const uint8_t *file, size_t got, uint64_t off, size_t n,
                             const uint8_t *nw, const uint8_t *old_hashes, size_t had) {
  bool some_new = false, some_not_new = false;
  for (size_t i = 0, a = 0; i < units(off, n); a = unit_end(off, n, i), ++i) {
    size_t b = unit_end(off, n, i);
    size_t fe = got < a ? a : got > b ? b : got;  // the file holds [a, fe)
    size_t oe = had < a ? a : had > b ? b : had;  // it held [a, oe)
    bool is_new = fe == b && memcmp(file + a, nw + a, b - a) == 0;
    bool is_old = fe == oe && jnl_hash(file + a, fe - a) == rd64(old_hashes + 8 * i);
    if (!is_new && !is_old) return false;
    if (is_new)
      some_new = true;
    else
      some_not_new = true;
  }
  return some_new && some_not_new;
}

// Recovers the record in slot k of the journal jfd, whose writer has ended: 1, or 0 when
// writing it again fails (the record is kept then).
static int recover_slot(DB_EXTENT *f, int jfd, int k) {
  const uint64_t at = kJnlSlot * static_cast<uint64_t>(k);
  uint8_t head[kJnlHead];
  if (get(jfd, at, head, kJnlHead) != kJnlHead) return 1;
  if (memcmp(head, kJnlChangeMagic, 4) == 0) {
    if (!recover_changes(f, jfd, at, head)) return 0;
    jnl_clear(jfd, k);
    return 1;
  }
  if (memcmp(head, kJnlMagic, 4) != 0) return 1;
  size_t n = db_rd32(head + 4);
  uint64_t off = rd64(head + 8), had = rd64(head + 16);
  if (n > 0 && n <= kJnlMaxWrite && had <= n && off < (1ull << 48)) {
    std::vector<uint8_t> rec(record_size(off, n));
    if (get(jfd, at, rec.data(), rec.size()) == rec.size() &&
        rd64(rec.data() + 24) == record_hash(rec.data(), rec.size())) {
      const uint8_t *nw = rec.data() + kJnlHead, *old = nw + n;
      std::vector<uint8_t> now(n);
      size_t got = get(f->fd, off, now.data(), n);
      if (stopped_part_way(now.data(), got, off, n, nw, old, had)) {
        if (!put(f->fd, off, nw, n)) return 0;
        if (f->map && off + n > f->io_len) f->io_len = off + n;
      }
    }
  }
  // Written again, torn, or not this file's: in each case the record has done its part.
  jnl_clear(jfd, k);
  return 1;
}

int db_iorecover(DB_EXTENT *f) {
  int jfd = open(jnl_name(f->name).c_str(), O_RDWR | O_CLOEXEC);
  if (jfd < 0) return 1;
  struct stat st;
  int ok = 1;
  if (fstat(jfd, &st) == 0) {
    uint64_t slots = (static_cast<uint64_t>(st.st_size) + kJnlSlot - 1) / kJnlSlot;
    for (int k = 0; ok && k < kJnlSlots && static_cast<uint64_t>(k) < slots; ++k) {
      if (!holds_record(jfd, k)) continue;
      // A slot held by a living writer is that writer's to finish.
      int rc = plat_lock(f->fd, kJnlLock + static_cast<uint64_t>(k), 1);
      if (rc != PLAT_LOCK_OK && rc != PLAT_LOCK_NONE) continue;
      ok = recover_slot(f, jfd, k);
      if (rc == PLAT_LOCK_OK) plat_unlock(f->fd, kJnlLock + static_cast<uint64_t>(k), 1);
    }
  }
  close(jfd);
  return ok;
}

// Whether [off, off + n) is one page (or less) from the end of the file on. With `asked`, the
// mapping's known length was just brought up to date (it is never below the file's length).
static bool appends_a_page(DB_EXTENT *f, uint64_t off, size_t n, bool asked) {
  if (!f->page_size || n > f->page_size) return false;
  if (asked && f->map) return off >= f->io_len;
  uint64_t len;
  return db_iolength(f, &len) && off >= len;
}

// Maps the system pages of [off, off + n), just written to the file, for writing in the
// mapping: a locked OR of zero into one byte of each changes no byte (also while another
// process writes there) but is a store, so that its fault maps the page writable. Otherwise
// the first read through the mapping maps it read-only and the first store faults again.
static void touch_for_write(DB_EXTENT *f, uint64_t off, size_t n) {
#if defined(__x86_64__)
  if (!f->map || n == 0 || off + n > f->map_len) return;
  for (uint64_t a = off; a < off + n; a = (a / kSysPage + 1) * kSysPage)
    asm volatile("lock orb $0, (%0)" : : "r"(f->map + a) : "memory");
#else
  (void)f, (void)off, (void)n;
#endif
}

// A write the mapping cannot take; `beyond` when the mapping was just found not to reach it.
static int sys_write(DB_EXTENT *f, uint64_t off, const uint8_t *buf, size_t n, bool beyond) {
  int ok;
  uint8_t *old = nullptr;
  if (one_unit(off, n)) {
    ok = put(f->fd, off, buf, n);
  } else if (!beyond && (old = mapped(f, off, n))) {
    // Only the changed part is written; when it lies within one system page, no kill can
    // leave it half done. A wider change goes through the mapped journal (stores only, no
    // system call), or else the journal by write calls; the test hook of a split write call
    // stands for a write call stopped part-way, so that it keeps to write calls.
    size_t lo = first_diff(old, buf, 0, n);
    if (lo == n) return 1;
    size_t hi = last_diff(old, buf, lo, n);
    const DbIoChange c{off + lo, buf + lo, static_cast<uint32_t>(hi - lo)};
    if (one_unit(off + lo, hi - lo))
      ok = put(f->fd, off + lo, buf + lo, hi - lo);
    else if (split_hook || jnl_store(f, &c, 1, hi - lo, false) < 0)
      ok = journaled_write(f, off + lo, buf + lo, hi - lo);
    else
      ok = 1;
  } else if (appends_a_page(f, off, n, beyond)) {
    // Stopped part-way, it leaves a part page at the end, which no reader counts as a page
    // and the next new page overwrites.
    ok = put(f->fd, off, buf, n);
    if (ok) touch_for_write(f, off, n);
  } else {
    ok = journaled_write(f, off, buf, n);
  }
  if (ok && f->map && off + n > f->io_len) f->io_len = off + n;
  return ok;
}

const uint8_t *db_iopeek(DB_EXTENT *f, uint64_t off, size_t n) { return mapped(f, off, n); }

int db_ioread(DB_EXTENT *f, uint64_t off, void *buf, size_t n) {
  if (n == 0) return 1;
  if (const uint8_t *m = mapped(f, off, n)) {
    if (n == 4)  // a directory entry: one load and store, no call
      memcpy(buf, m, 4);
    else
      memcpy(buf, m, n);
    return 1;
  }
  return sys_read(f, off, static_cast<uint8_t *>(buf), n);
}

// ---- comparing old and new bytes -----------------------------------------------------------

#if defined(__SSE2__)
// Bit i set where byte i of the 16 bytes at a and b differ.
static inline unsigned diff_mask16(const uint8_t *a, const uint8_t *b) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
  __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
}
#endif

// Offset of the first byte in [from, to) where a and b differ, or to. Equal stretches are
// passed over 64 bytes at a time.
static size_t first_diff(const uint8_t *a, const uint8_t *b, size_t from, size_t to) {
  size_t i = from;
#if defined(__SSE2__)
  for (; i + 64 <= to; i += 64) {
    unsigned m0 = diff_mask16(a + i, b + i), m1 = diff_mask16(a + i + 16, b + i + 16),
             m2 = diff_mask16(a + i + 32, b + i + 32), m3 = diff_mask16(a + i + 48, b + i + 48);
    uint64_t m = m0 | static_cast<uint64_t>(m1) << 16 | static_cast<uint64_t>(m2) << 32 |
                 static_cast<uint64_t>(m3) << 48;
    if (m) return i + static_cast<size_t>(__builtin_ctzll(m));
  }
  for (; i + 16 <= to; i += 16)
    if (unsigned m = diff_mask16(a + i, b + i)) return i + static_cast<size_t>(__builtin_ctz(m));
#else
  while (i + 64 <= to && memcmp(a + i, b + i, 64) == 0) i += 64;
#endif
  for (; i + 8 <= to; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    if (x != y) break;
  }
  for (; i < to; ++i)
    if (a[i] != b[i]) return i;
  return to;
}

// Offset just after the last byte in [from, to) where a and b differ, or from.
static size_t last_diff(const uint8_t *a, const uint8_t *b, size_t from, size_t to) {
  size_t i = to;
#if defined(__SSE2__)
  for (; i >= from + 64; i -= 64) {
    const uint8_t *x = a + i - 64, *y = b + i - 64;
    unsigned m0 = diff_mask16(x, y), m1 = diff_mask16(x + 16, y + 16), m2 = diff_mask16(x + 32, y + 32),
             m3 = diff_mask16(x + 48, y + 48);
    uint64_t m = m0 | static_cast<uint64_t>(m1) << 16 | static_cast<uint64_t>(m2) << 32 |
                 static_cast<uint64_t>(m3) << 48;
    if (m) return i - static_cast<size_t>(__builtin_clzll(m));
  }
  for (; i >= from + 16; i -= 16)
    if (unsigned m = diff_mask16(a + i - 16, b + i - 16))
      return i - 16 + 32 - static_cast<size_t>(__builtin_clz(m));
#else
  while (i >= from + 64 && memcmp(a + i - 64, b + i - 64, 64) == 0) i -= 64;
#endif
  for (; i >= from + 8; i -= 8) {
    uint64_t x, y;
    memcpy(&x, a + i - 8, 8);
    memcpy(&y, b + i - 8, 8);
    if (x != y) break;
  }
  for (; i > from; --i)
    if (a[i - 1] != b[i - 1]) return i;
  return from;
}

static bool differ(const uint8_t *a, const uint8_t *b, size_t from, size_t to) {
  return from < to && memcmp(a + from, b + from, to - from) != 0;
}

// Stores the window of `width` bytes of src at dst by one instruction.
static void store_window(uint8_t *dst, const uint8_t *src, size_t width) {
  switch (width) {
    case 16: store16(dst, src); break;
    case 8: store8(dst, src); break;
    case 4: store4(dst, src); break;
    case 2: store2(dst, src); break;
    default: store1(dst, src); break;
  }
}

// The widest single store that fits into n bytes.
static size_t widest(size_t n) { return n >= 16 ? 16 : n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 1; }

// ---- writes --------------------------------------------------------------------------------

// first_diff and last_diff of [0, n) for 4 <= n <= 16 (else false): two words that cover the
// range (overlapping where it is not twice their size) are compared from each end.
static inline bool small_diffs(const uint8_t *a, const uint8_t *b, size_t n, size_t *lo, size_t *hi) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t d0, d1;
  size_t k;  // the width of a word
  // The words at both ends of the range, each the bytes of a and b xor-ed.
  auto ends = [&](auto word) {
    decltype(word) x0, y0, x1, y1;
    k = sizeof word;
    memcpy(&x0, a, k);
    memcpy(&y0, b, k);
    memcpy(&x1, a + n - k, k);
    memcpy(&y1, b + n - k, k);
    d0 = x0 ^ y0;
    d1 = x1 ^ y1;
  };
  if (n >= 8 && n <= 16)
    ends(uint64_t{});
  else if (n >= 4 && n < 8)
    ends(uint32_t{});
  else
    return false;
  if (!d0 && !d1) {
    *lo = *hi = n;
    return true;
  }
  *lo = d0 ? static_cast<size_t>(__builtin_ctzll(d0)) / 8 : n - k + static_cast<size_t>(__builtin_ctzll(d1)) / 8;
  *hi = d1 ? n - k + (63 - static_cast<size_t>(__builtin_clzll(d1))) / 8 + 1
           : (63 - static_cast<size_t>(__builtin_clzll(d0))) / 8 + 1;
  return true;
#else
  (void)a, (void)b, (void)n, (void)lo, (void)hi;
  return false;
#endif
}

int db_iowrite(DB_EXTENT *f, uint64_t off, const void *buf, size_t n) {
  const uint8_t *nw = static_cast<const uint8_t *>(buf);
  if (n == 0) return 1;
  uint8_t *old = mapped(f, off, n);
  if (!old) return sys_write(f, off, nw, n, f->map != nullptr);
  size_t lo, hi;
  if (!small_diffs(old, nw, n, &lo, &hi)) {
    lo = first_diff(old, nw, 0, n);
    hi = lo == n ? n : last_diff(old, nw, lo, n);
  }
  if (lo == n) {  // the file holds these bytes already
    db_ioways.mapped++;
    return 1;
  }
  size_t w = widest(n);
  // All changed bytes within one window inside the written range; a range of an odd size
  // below 16 bytes is whole only when it is one of the single-store sizes.
  if (hi - lo > w || (n < 16 && w != n)) return sys_write(f, off, nw, n);
  size_t at = lo + w <= n ? lo : n - w;
  if (step_hook) step_hook(old, n);
  store_window(old + at, nw + at, w);
  db_ioways.mapped++;
  return 1;
}

// The free gap [*lo, *hi) of a page in the data-page frame: bytes no reader of the page looks
// at. Empty (P, P) for a page that is not a sound formatted page.
static void page_gap(const uint8_t *pg, uint32_t P, size_t *lo, size_t *hi) {
  *lo = *hi = P;
  if (pg[PG_MAGIC] != DB_MAGIC) return;
  uint32_t fo = db_rd16(pg + PG_FREE_OFFSET), sc = db_rd32(pg + PG_SLOT_COUNT);
  if (fo < PG_RECORDS || sc > P) return;
  uint64_t low = static_cast<uint64_t>(P) - 4 - 2ull * sc;
  if (2ull * sc + 4 > P || fo > low) return;
  *lo = fo;
  *hi = static_cast<size_t>(low);
}

// True when n bytes from p are all zero: the first is, and each equals the one after it.
static bool all_zero(const uint8_t *p, size_t n) {
  return n == 0 || (p[0] == 0 && memcmp(p, p + 1, n - 1) == 0);
}

int db_ioreadpage(DB_EXTENT *f, uint64_t off, uint8_t *page, uint32_t P, int skip_gap,
                  uint16_t *lo, uint16_t *hi) {
  *lo = *hi = 0;
  const uint8_t *m = P > 4 ? mapped(f, off, P) : nullptr;
  if (!m) return sys_read(f, off + 4, page + 4, P - 4);
  // Every line of the page is asked for at once, so that the copy below waits for memory about
  // once rather than line by line.
  for (uint32_t i = 0; i < P; i += 64) __builtin_prefetch(m + i);
  size_t glo = P, ghi = P;
  if (skip_gap) page_gap(m, P, &glo, &ghi);
  memcpy(page + 4, m + 4, glo - 4);
  memset(page + glo, 0, ghi - glo);
  memcpy(page + ghi, m + ghi, P - ghi);
  *lo = static_cast<uint16_t>(glo);
  *hi = static_cast<uint16_t>(ghi);
  return 1;
}

int db_iosame(DB_EXTENT *f, uint64_t off, const uint8_t *page, uint32_t P) {
  const uint8_t *m = P > 4 ? mapped(f, off, P) : nullptr;
  if (!m) return 0;
  size_t glo, ghi;
  page_gap(m, P, &glo, &ghi);
  return !differ(m, page, 4, glo) && !differ(m, page, ghi, P);
}

int db_iorefresh(DB_EXTENT *f, uint64_t off, uint8_t *page, uint32_t P, uint16_t *lo,
                 uint16_t *hi) {
  const uint8_t *m = P > 4 ? mapped(f, off, P) : nullptr;
  if (!m) return 0;
  size_t glo, ghi;
  page_gap(m, P, &glo, &ghi);
  if (differ(m, page, 4, glo) || differ(m, page, ghi, P)) return 0;
  memset(page + glo, 0, ghi - glo);
  *lo = static_cast<uint16_t>(glo);
  *hi = static_cast<uint16_t>(ghi);
  return 1;
}

int db_iowritespans(DB_EXTENT *f, uint64_t off, const uint8_t *nw, uint32_t P, size_t ulo,
                    size_t uhi, const uint8_t *read_head, const DbIoSpan *spans, int n) {
  uint8_t *old = P >= 24 ? mapped(f, off, P) : nullptr;
  if (!old || memcmp(old + 4, read_head, 20) != 0) return -1;
  size_t glo, ghi;
  page_gap(old, P, &glo, &ghi);
  if (glo >= ghi || ulo != glo || uhi != ghi) return -1;
  size_t nlo, nhi;
  page_gap(nw, P, &nlo, &nhi);
  size_t a = nlo < glo ? glo : nlo > ghi ? ghi : nlo;  // new records end
  size_t b = nhi > ghi ? ghi : nhi < a ? a : nhi;      // new slot directory begins
  // Outside the spans the buffer is the page as read: the file's bytes there, and zeros in the
  // gap left out, of which [a, b) stays unused (the file keeps it, as db_iowritepage decides
  // for such zeros). The changed bytes outside the old gap are those the spans hold.
  size_t lo = P, hi = 0;
  for (int i = 0; i < n; ++i) {
    size_t s0 = spans[i].lo, s1 = spans[i].hi;
    if (s1 > P || s0 > s1 || (s0 < b && a < s1)) return -1;
    for (int part = 0; part < 2; ++part) {
      size_t x0 = part ? (s0 > ghi ? s0 : ghi) : s0, x1 = part ? s1 : (s1 < glo ? s1 : glo);
      if (x0 >= x1) continue;
      size_t x = first_diff(old, nw, x0, x1);
      if (x == x1) continue;
      if (x < lo) lo = x;
      size_t y = last_diff(old, nw, x, x1);
      if (y > hi) hi = y;
    }
  }
  bool live = lo < P;
  size_t at = 0;
  if (live) {
    at = lo + 16 <= P ? lo : P - 16;
    if (hi > at + 16) return -1;
  }
  size_t x = first_diff(old, nw, glo, a);
  if (x < a) memcpy(old + x, nw + x, last_diff(old, nw, x, a) - x);
  size_t y = first_diff(old, nw, b, ghi);
  if (y < ghi) memcpy(old + y, nw + y, last_diff(old, nw, y, ghi) - y);
  if (live) {
    if (step_hook) step_hook(old, P);
    store16(old + at, nw + at);
  }
  db_ioways.mapped++;
  return 1;
}

int db_iowritepage(DB_EXTENT *f, uint64_t off, const uint8_t *nw, uint32_t P, size_t ulo,
                   size_t uhi) {
  uint8_t *old = P >= 16 ? mapped(f, off, P) : nullptr;
  if (!old) return sys_write(f, off, nw, P, P >= 16 && f->map != nullptr);
  size_t glo, ghi;
  page_gap(old, P, &glo, &ghi);
  // The first changed byte that the old page uses, and the 16-byte window from it.
  size_t lo = first_diff(old, nw, 0, glo);
  if (lo == glo) lo = first_diff(old, nw, ghi, P);
  bool live = lo < P;
  size_t at = 0;
  if (live) {
    at = lo + 16 <= P ? lo : P - 16;
    size_t end = at + 16;
    if (differ(old, nw, end, glo) || differ(old, nw, end > ghi ? end : ghi, P))
      return sys_write(f, off, nw, P);
  }
  // The gap: the parts the new page uses are copied where they differ; the part it leaves
  // free is compared as well, unless the read left it out and the buffer still holds zeros.
  if (glo < ghi) {
    size_t nlo, nhi;
    page_gap(nw, P, &nlo, &nhi);
    size_t a = nlo < glo ? glo : nlo > ghi ? ghi : nlo;  // new records end
    size_t b = nhi > ghi ? ghi : nhi < a ? a : nhi;      // new slot directory begins
    size_t x = first_diff(old, nw, glo, a);
    if (x < a) memcpy(old + x, nw + x, last_diff(old, nw, x, a) - x);
    bool kept = ulo <= a && b <= uhi && all_zero(nw + a, b - a);
    if (!kept && differ(old, nw, a, b)) {
      size_t y = first_diff(old, nw, a, b);
      memcpy(old + y, nw + y, last_diff(old, nw, y, b) - y);
    }
    size_t y = first_diff(old, nw, b, ghi);
    if (y < ghi) memcpy(old + y, nw + y, last_diff(old, nw, y, ghi) - y);
  }
  if (live) {
    if (step_hook) step_hook(old, P);
    store16(old + at, nw + at);
  }
  db_ioways.mapped++;
  return 1;
}
