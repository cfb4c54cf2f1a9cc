// Record database file I/O through a shared mapping of each file (see dbio.h).
#include "dbio.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

int db_iolength(DB_EXTENT *f, uint64_t *len) {
  struct stat st;
  if (fstat(f->fd, &st) != 0) return 0;
  *len = static_cast<uint64_t>(st.st_size);
  if (f->map && *len > f->io_len) f->io_len = *len;
  return 1;
}

// The mapped bytes [off, off + n), or null when they are not known to lie inside the file
// (another process may have made the file longer: its length is asked for again then).
static uint8_t *mapped(DB_EXTENT *f, uint64_t off, size_t n) {
  if (!f->map) return nullptr;
  uint64_t end = off + n;
  if (end > f->io_len) {
    uint64_t len;
    if (!db_iolength(f, &len) || end > len) return nullptr;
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

// The unit in which the kernel copies a write into the file's page cache; it stops a write
// killed between two such units.
constexpr uint64_t kSysPage = 4096;

// ---- system calls --------------------------------------------------------------------------

static int sys_read(DB_EXTENT *f, uint64_t off, uint8_t *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(f->fd, buf + got, n - got, static_cast<off_t>(off + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    got += static_cast<size_t>(r);
  }
  return 1;
}

static void (*split_hook)() = nullptr;
void db_testsplitwrite(void (*hook)()) { split_hook = hook; }

static int sys_write(DB_EXTENT *f, uint64_t off, const uint8_t *buf, size_t n) {
  size_t put = 0;
  if (split_hook && off / kSysPage != (off + n - 1) / kSysPage) {
    // What a kill leaves when it comes while the kernel copies the first system page.
    size_t first = static_cast<size_t>(kSysPage - off % kSysPage);
    if (pwrite(f->fd, buf, first, static_cast<off_t>(off)) == static_cast<ssize_t>(first)) split_hook();
  }
  while (put < n) {
    ssize_t r = pwrite(f->fd, buf + put, n - put, static_cast<off_t>(off + put));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    put += static_cast<size_t>(r);
  }
  db_ioways.syscalls++;
  if (f->map && off + n > f->io_len) f->io_len = off + n;
  return 1;
}

int db_ioread(DB_EXTENT *f, uint64_t off, void *buf, size_t n) {
  if (n == 0) return 1;
  if (const uint8_t *m = mapped(f, off, n)) {
    memcpy(buf, m, n);
    return 1;
  }
  return sys_read(f, off, static_cast<uint8_t *>(buf), n);
}

// ---- comparing old and new bytes -----------------------------------------------------------

// Offset of the first byte in [from, to) where a and b differ, or to. Equal stretches are
// passed over 64 bytes at a time by the library's compare.
static size_t first_diff(const uint8_t *a, const uint8_t *b, size_t from, size_t to) {
  size_t i = from;
  while (i + 64 <= to && memcmp(a + i, b + i, 64) == 0) i += 64;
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
  while (i >= from + 64 && memcmp(a + i - 64, b + i - 64, 64) == 0) i -= 64;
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

int db_iowrite(DB_EXTENT *f, uint64_t off, const void *buf, size_t n) {
  const uint8_t *nw = static_cast<const uint8_t *>(buf);
  if (n == 0) return 1;
  uint8_t *old = mapped(f, off, n);
  if (!old) return sys_write(f, off, nw, n);
  size_t lo = first_diff(old, nw, 0, n);
  if (lo == n) {  // the file holds these bytes already
    db_ioways.mapped++;
    return 1;
  }
  size_t hi = last_diff(old, nw, lo, n);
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
  size_t glo = P, ghi = P;
  if (skip_gap) page_gap(m, P, &glo, &ghi);
  memcpy(page + 4, m + 4, glo - 4);
  memset(page + glo, 0, ghi - glo);
  memcpy(page + ghi, m + ghi, P - ghi);
  *lo = static_cast<uint16_t>(glo);
  *hi = static_cast<uint16_t>(ghi);
  return 1;
}

int db_iowritepage(DB_EXTENT *f, uint64_t off, const uint8_t *nw, uint32_t P, size_t ulo,
                   size_t uhi) {
  uint8_t *old = P >= 16 ? mapped(f, off, P) : nullptr;
  if (!old) return sys_write(f, off, nw, P);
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
