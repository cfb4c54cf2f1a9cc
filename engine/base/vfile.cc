#include "engine/base/vfile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/base/cvtf.h"
#include "engine/base/dbcs.h"
#include "engine/base/filesys.h"
#include "engine/base/locales.h"
#include "engine/base/mem.h"
#include "engine/base/mkserv.h"
#include "engine/base/msgcat.h"
#include "platform/plat_heap.h"
#include "platform/plat_rafile.h"
#include "platform/plat_task.h"

// The task states, the row get_state found last and the hints of where blocks were made
// resident (vfile.h: the inline spans read them too).
namespace vfile_detail {
VfcTaskState *task_table[V_TASK_ROWS];
int last_row = 0;
VfcBlock *where[V_TASK_ROWS][kWhereSize];
}  // namespace vfile_detail

namespace {

using vfile_detail::kWhereSize;
using vfile_detail::last_row;
using vfile_detail::split;
using vfile_detail::task_table;
using vfile_detail::where;

// Per task row, where a file's block was last made resident, by a hash of its slot and number:
// make_resident looks there before it walks the cache. An entry is only a hint, checked against
// the block it names; a block given back to the heap is cleared from its row first. Kept beside
// the task states, whose size the memory statistics count.
int row_of(const VfcTaskState *st);

VfcBlock *&where_of(int row, int16_t slot, uint16_t n) {
  return where[row][(static_cast<unsigned>(slot) * 97u + n) & (kWhereSize - 1)];
}

// Per task row and file slot, the blocks in use by block number, and per row how many there are:
// exact, as every block taken into use or out of it goes through in_use_set or in_use_clear, so
// that make_resident knows a block is not in the cache, and whether the cache has a free block,
// without walking it. A row whose index could not grow (no memory) walks the cache instead until
// its state is released. Kept beside the task states, like the hints.
std::vector<VfcBlock *> in_use[V_TASK_ROWS][V_FILE_SLOTS];
long in_use_count[V_TASK_ROWS];
bool in_use_lost[V_TASK_ROWS];

// Block b has just been taken into use for its slot and number.
void in_use_set(int row, VfcBlock *b) {
  if (row < 0) return;
  in_use_count[row]++;
  if (in_use_lost[row]) return;
  std::vector<VfcBlock *> &v = in_use[row][b->slot];
  if (b->blkno >= v.size()) {
    try {
      v.resize(b->blkno + 1u > v.size() * 2 ? b->blkno + 1u : v.size() * 2, nullptr);
    } catch (const std::bad_alloc &) {
      in_use_lost[row] = true;
      return;
    }
  }
  v[b->blkno] = b;
}

// Block b, in use, is about to be taken out of use.
void in_use_clear(int row, const VfcBlock *b) {
  if (row < 0) return;
  in_use_count[row]--;
  std::vector<VfcBlock *> &v = in_use[row][b->slot];
  if (b->blkno < v.size() && v[b->blkno] == b) v[b->blkno] = nullptr;
}

void in_use_reset(int row) {
  for (std::vector<VfcBlock *> &v : in_use[row]) std::vector<VfcBlock *>().swap(v);
  in_use_count[row] = 0;
  in_use_lost[row] = false;
}

// Read-ahead. A block read from disk right after the block before it in the same file brings the
// bytes of the blocks behind it along into one library-wide buffer, from which the next blocks
// made resident are taken without reading the disk again. The buffer holds disk bytes only: it
// belongs to one open file (by a number no other opening gets), and every write to that file that
// reaches the bytes it holds, or the end of the file it saw, gives it up. It is no cache memory of
// a task (never counted) and changes nothing of which blocks are resident.
constexpr size_t kAheadBytes = 65536;
struct ReadAhead {
  uint64_t serial = 0;  // the file's opening number, 0 when the buffer holds nothing
  long at = 0;          // disk position of buf[0]
  long len = 0;         // bytes held
  bool at_end = false;  // the file ended at at + len when they were read
  uint8_t buf[kAheadBytes];
};
ReadAhead ahead;
uint64_t last_serial = 0;
// Per task row and file slot: the opening number, and 1 + the block last read from disk (0: none).
uint64_t serial_of[V_TASK_ROWS][V_FILE_SLOTS];
uint32_t last_read[V_TASK_ROWS][V_FILE_SLOTS];

// Gives the buffer up when a write of len bytes at `at` to the file numbered serial reaches it.
void ahead_written(uint64_t serial, long at, long len) {
  if (ahead.serial == 0 || ahead.serial != serial || at + len <= ahead.at) return;
  if (ahead.at_end || at < ahead.at + ahead.len) ahead.serial = 0;
}

uint16_t lib_statflags;

// ---- memory: straight from the heap, counted when memory statistics are on --------------------

void *cache_alloc(VfcTaskState *st, size_t size) {
  void *p = plat_malloc(size);
  if (p != nullptr && st != nullptr && ((st->statflags | lib_statflags) & V_STAT_MEM)) {
    st->mem_count += static_cast<uint32_t>(size);
    if (st->mem_count > st->mem_hwm) st->mem_hwm = st->mem_count;
  }
  return p;
}

bool counting_io(const VfcTaskState *st) { return ((st->statflags | lib_statflags) & V_STAT_IO) != 0; }

// ---- LRU list ---------------------------------------------------------------------------------

void lru_unlink(VfcBlock *b) {
  b->prev->next = b->next;
  b->next->prev = b->prev;
}

void lru_append(VfcTaskState *st, VfcBlock *b) {  // at the most recently used end
  b->prev = st->lru_tail.prev;
  b->next = &st->lru_tail;
  st->lru_tail.prev->next = b;
  st->lru_tail.prev = b;
}

void lru_to_tail(VfcTaskState *st, VfcBlock *b) {
  lru_unlink(b);
  lru_append(st, b);
}

VfcBlock *new_block(VfcTaskState *st) {
  auto *b = static_cast<VfcBlock *>(cache_alloc(st, sizeof(VfcBlock) + st->blksize));
  if (b == nullptr) return nullptr;
  b->slot = 0;
  b->blkno = 0;
  b->flags = 0;
  lru_append(st, b);
  st->resident++;
  return b;
}

void free_block(VfcTaskState *st, VfcBlock *b) {
  int row = row_of(st);
  if (b->flags & VB_INUSE) in_use_clear(row, b);
  if (row >= 0)
    for (VfcBlock *&w : where[row])
      if (w == b) w = nullptr;
  lru_unlink(b);
  st->resident--;
  plat_free(b);
}

// ---- task states --------------------------------------------------------------------------------

void init_state(VfcTaskState *st, uint16_t task) {
  std::memset(static_cast<void *>(st), 0, sizeof *st);
  st->task = task;
  st->signature = V_SIGNATURE;
  st->blksize = 512;
  st->minblks = 0;
  st->maxblks = 65535;
  st->lru_head.next = &st->lru_tail;
  st->lru_tail.prev = &st->lru_head;
}

void release_state(int row) {
  VfcTaskState *st = task_table[row];
  if (st == nullptr) return;
  while (st->lru_head.next != &st->lru_tail) free_block(st, st->lru_head.next);
  for (VfcBlock *&w : where[row]) w = nullptr;
  in_use_reset(row);
  for (VfcFile *&f : st->files) {
    if (f == nullptr) continue;
    if (f->handle >= 0) plat_ra_close(f->handle);
    plat_free(f);
    f = nullptr;
  }
  plat_free(st);
  task_table[row] = nullptr;
}

void internal_error_box(int first_empty) {
  std::vector<char> text(64 * 20 + 64);
  size_t n = static_cast<size_t>(
      std::snprintf(text.data(), text.size(), "firstEmptySlot is %u.\n", static_cast<unsigned>(first_empty)));
  for (int i = 0; i < V_TASK_ROWS; i++) {
    VfcTaskState *st = task_table[i];
    n += static_cast<size_t>(std::snprintf(text.data() + n, text.size() - n, "%08lx %06x%s",
                                           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(st) & 0xFFFFFFFFu),
                                           st != nullptr ? st->task : 0u, (i != 0 && i % 6 == 0) ? "\n" : "|"));
  }
  std::fprintf(stderr, "Internal Error\n%s\n", text.data());
}

// get_state when the task's row is not the one found last: the rows are searched, and one is made
// for a task that has none.
[[gnu::noinline]] VfcTaskState *find_state(uint16_t task) {
  int first_empty = -1;
  for (int i = 0; i < V_TASK_ROWS; i++) {
    if (task_table[i] != nullptr && task_table[i]->task == task) {
      last_row = i;
      return task_table[i];
    }
    if (task_table[i] == nullptr && first_empty < 0) first_empty = i;
  }
  if (first_empty >= 0) {
    auto *st = static_cast<VfcTaskState *>(plat_malloc(sizeof(VfcTaskState)));
    if (st != nullptr) {
      init_state(st, task);
      if (lib_statflags & V_STAT_MEM) st->mem_count = st->mem_hwm = sizeof(VfcTaskState);
      task_table[first_empty] = st;
      last_row = first_empty;
      return st;
    }
  }
  internal_error_box(first_empty < 0 ? 65 : first_empty);
  return nullptr;
}

// The calling task's state, made on first use; null (after the error box) when none can be had.
// Every call of the cache asks for its task's state: the row found last is tried first (a task
// has one row at most).
inline VfcTaskState *get_state() {
  uint16_t task = plat_current_task_inline();
  VfcTaskState *st = task_table[last_row];
  return st != nullptr && st->task == task ? st : find_state(task);
}

int state_row(const VfcTaskState *st) {
  for (int i = 0; i < V_TASK_ROWS; i++)
    if (task_table[i] == st) return i;
  return -1;
}

// The row of a state, the one found last tried first.
int row_of(const VfcTaskState *st) { return task_table[last_row] == st ? last_row : state_row(st); }

VfcFile *get_file(VfcTaskState *st, int16_t h) {
  if (h < 0 || h >= V_FILE_SLOTS || st->files[h] == nullptr || st->files[h]->owner_sig == nullptr ||
      *st->files[h]->owner_sig != V_SIGNATURE) {
    st->last_error = VE_BADFILE;
    return nullptr;
  }
  return st->files[h];
}

// ---- positions ----------------------------------------------------------------------------------

void normalize(const VfcTaskState *st, VfcFile *f) {
  if (f->cur_offset < st->blksize) return;
  uint32_t blocks;
  split(f->cur_offset, st->blksize, &blocks, &f->cur_offset);
  f->cur_block = static_cast<uint16_t>(f->cur_block + blocks);
}

uint32_t file_size(const VfcTaskState *st, const VfcFile *f) {
  return static_cast<uint32_t>(f->whole_blocks) * st->blksize + f->last_bytes;
}

// A file that ends before `end` is made to end there.
void grow_to(const VfcTaskState *st, VfcFile *f, uint32_t end) {
  if (end <= file_size(st, f)) return;
  f->whole_blocks = static_cast<uint16_t>(end / st->blksize);
  f->last_bytes = static_cast<uint16_t>(end % st->blksize);
}

uint32_t file_pos(const VfcTaskState *st, const VfcFile *f) {
  return static_cast<uint32_t>(f->cur_block) * st->blksize + f->cur_offset;
}

uint32_t max_size(const VfcTaskState *st) { return V_MAX_BLOCKS * st->blksize - 1; }

void set_pos(const VfcTaskState *st, VfcFile *f, uint32_t pos) {
  uint32_t block;
  split(pos, st->blksize, &block, &f->cur_offset);
  f->cur_block = static_cast<uint16_t>(block);
}

// ---- backing files ------------------------------------------------------------------------------

int create_backing(VfcTaskState *st, VfcFile *f) {
  if (f->name[0] == 0) {
    st->last_error = VE_CREATE;
    return -1;
  }
  int h = plat_ra_open(f->name, PLAT_RA_CREATE | PLAT_RA_TRUNC | PLAT_RA_RDWR | PLAT_RA_BINARY);
  if (h < 0) {
    st->last_error = VE_CREATE;
    return -1;
  }
  f->handle = h;
  f->mode = PLAT_RA_BINARY | PLAT_RA_RDWR;
  if (f->flags & V_TEMP) WarnVmOnRemovableDrive(f->name);
  return 0;
}

// The most blocks one write puts on disk: the block written back and the whole blocks that follow
// it in the file (the most pieces a write takes).
constexpr int kRunBlocks = 64;
// With a block size that is a power of two, a run ends at a multiple of 64 KB, or of 16 blocks
// when that is more, in the file, so that the runs after it start there: the kernel takes aligned
// writes of whole page-cache folios for less than writes that cut across them.
constexpr long kRunAlign = 65536;
long run_edge(uint16_t blksize) {
  const long blocks16 = 16L * blksize;
  return blocks16 > kRunAlign ? blocks16 : kRunAlign;
}

// Puts block b (len bytes, at) on disk. A whole block of a permanent file takes along the resident
// whole blocks that follow it in the file whose disk bytes are older, in one write: they stay
// dirty, so that each is still written back (and counted) when it is evicted or its file closed,
// but they are no longer stale and their own write-back writes nothing then, unless they change
// again. The block's own bytes failing to go fails; a run that does not go whole is retried with
// the block alone. 0, or -1.
int put_block(VfcTaskState *st, VfcFile *f, VfcBlock *b, long at, long len) {
  PlatRaPiece pieces[kRunBlocks];
  VfcBlock *run[kRunBlocks] = {};  // run[d]: block b->blkno + d, when resident and stale
  int n = 0;
  if (!(f->flags & V_TEMP) && len == st->blksize) {
    int most = kRunBlocks;
    if ((st->blksize & (st->blksize - 1)) == 0) {
      const long edge = run_edge(st->blksize);
      const long to_edge = (edge - at % edge) / st->blksize;  // blocks up to the edge
      if (to_edge < most) most = static_cast<int>(to_edge);
    }
    if (static_cast<long>(f->whole_blocks) - b->blkno < most)
      most = static_cast<int>(f->whole_blocks - b->blkno);
    bool any = false;
    const int row = row_of(st);
    if (most > 1 && row >= 0 && !in_use_lost[row]) {
      // The index names the block of each number in use; it is the same block the walk finds.
      const std::vector<VfcBlock *> &v = in_use[row][b->slot];
      for (int d = 1; d < most && b->blkno + static_cast<size_t>(d) < v.size(); d++) {
        VfcBlock *p = v[b->blkno + d];
        if (p == nullptr || (p->flags & (VB_INUSE | VB_STALE)) != (VB_INUSE | VB_STALE) ||
            p->slot != b->slot || p->blkno != b->blkno + d)
          break;
        run[d] = p;
        any = true;
      }
    } else if (most > 1) {
      for (VfcBlock *p = st->lru_head.next; p != &st->lru_tail; p = p->next) {
        if ((p->flags & (VB_INUSE | VB_STALE)) != (VB_INUSE | VB_STALE) || p->slot != b->slot ||
            p->blkno <= b->blkno || p->blkno - b->blkno >= most)
          continue;
        run[p->blkno - b->blkno] = p;
        any = true;
      }
    }
    if (any)
      while (n + 1 < most && run[n + 1] != nullptr) {
        pieces[n + 1] = {run[n + 1]->data(), st->blksize};
        n++;
      }
  }
  const int row = row_of(st);
  if (row >= 0) ahead_written(serial_of[row][b->slot], at, len * (n + 1));
  if (n > 0) {
    pieces[0] = {b->data(), static_cast<size_t>(len)};
    long wrote = plat_ra_write_pieces_at(f->handle, at, pieces, n + 1);
    if (wrote == len * (n + 1)) {
      for (int i = 1; i <= n; i++) run[i]->flags &= static_cast<uint16_t>(~VB_STALE);
      return 0;
    }
  }
  // Positioned: the block goes to its place without a seek of its own.
  return plat_ra_write_at(f->handle, at, b->data(), static_cast<size_t>(len)) == len ? 0 : -1;
}

int write_back(VfcTaskState *st, VfcBlock *b) {
  if ((b->flags & (VB_INUSE | VB_DIRTY)) != (VB_INUSE | VB_DIRTY)) return 0;
  VfcFile *f = st->files[b->slot];
  if (f == nullptr) return 0;
  if (f->handle < 0 && create_backing(st, f) != 0) return -1;
  long at = static_cast<long>(b->blkno) * st->blksize;
  long len;
  if ((f->flags & V_TEMP) || b->blkno < f->whole_blocks)
    len = st->blksize;
  else
    len = b->blkno == f->whole_blocks ? f->last_bytes : 0;
  if (len > 0) {
    // A block that went to disk along with an earlier one and has not changed since is there.
    if ((b->flags & VB_STALE) && put_block(st, f, b, at, len) != 0) {
      st->last_error = VE_WRITE;
      return -1;
    }
    if (counting_io(st)) {
      if (f->flags & V_TEMP)
        st->temp_out += static_cast<uint32_t>(len);
      else
        st->perm_out += static_cast<uint32_t>(len);
    }
  }
  b->flags &= static_cast<uint16_t>(~(VB_DIRTY | VB_STALE));
  return 0;
}

// Reads block n of the file in slot (of task row row, or -1) from disk into data: the bytes read,
// up to a block, fewer where the file ends; *err set on a failure.
long read_block(VfcTaskState *st, VfcFile *f, int row, int16_t slot, uint16_t n, uint8_t *data,
                int16_t *err) {
  const long at = static_cast<long>(n) * st->blksize;
  if (row >= 0 && serial_of[row][slot] != 0) {
    const uint64_t serial = serial_of[row][slot];
    const bool sequential = last_read[row][slot] == n;  // block n - 1 was read last
    last_read[row][slot] = n + 1u;
    if (ahead.serial == serial && at >= ahead.at && at < ahead.at + ahead.len) {
      const long have = ahead.at + ahead.len - at;
      if (have >= st->blksize || ahead.at_end) {
        const long got = have < st->blksize ? have : st->blksize;
        std::memcpy(data, ahead.buf + (at - ahead.at), static_cast<size_t>(got));
        return got;
      }
    } else if (sequential && st->blksize <= kAheadBytes / 2) {
      const long want = static_cast<long>(kAheadBytes / st->blksize) * st->blksize;
      ahead.serial = 0;
      const long r = plat_ra_read_at(f->handle, at, ahead.buf, static_cast<size_t>(want));
      if (r < 0) {
        *err = VE_READ;
        return 0;
      }
      // A short read is the file's end only when nothing follows it.
      const bool at_end = r < want && plat_ra_read_at(f->handle, at + r, data, 1) == 0;
      if (r >= st->blksize || at_end) {
        ahead.serial = serial;
        ahead.at = at;
        ahead.len = r;
        ahead.at_end = at_end;
        const long got = r < st->blksize ? r : st->blksize;
        std::memcpy(data, ahead.buf, static_cast<size_t>(got));
        return got;
      }
    }
  }
  // Positioned reads: the block is read from its place without a seek of its own.
  long got = 0;
  while (got < st->blksize) {
    long r = plat_ra_read_at(f->handle, at + got, data + got,
                             static_cast<size_t>(st->blksize - got));
    if (r < 0) {
      *err = VE_READ;
      break;
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

// Block n of the file in slot made resident, or null with the error set.
VfcBlock *make_resident(VfcTaskState *st, int16_t slot, uint16_t n) {
  VfcFile *f = st->files[slot];
  VfcBlock *b = f->last_used;
  bool found = b != nullptr && (b->flags & VB_INUSE) && b->slot == slot && b->blkno == n;
  const int row = row_of(st);
  if (!found && row >= 0) {
    VfcBlock *w = where_of(row, slot, n);
    if (w != nullptr && (w->flags & VB_INUSE) && w->slot == slot && w->blkno == n) {
      b = w;
      found = true;
    }
  }
  if (!found) {
    VfcBlock *candidate = nullptr;
    b = nullptr;
    // The index answers at once; the walk finds the same block, or the free block nearest the
    // least recently used end.
    bool walk = row < 0 || in_use_lost[row];
    if (!walk) {
      const std::vector<VfcBlock *> &v = in_use[row][slot];
      VfcBlock *w = n < v.size() ? v[n] : nullptr;
      if (w != nullptr) {
        walk = !((w->flags & VB_INUSE) && w->slot == slot && w->blkno == n);
        b = walk ? nullptr : w;
        found = !walk;
      } else if (in_use_count[row] < st->resident) {
        for (VfcBlock *p = st->lru_head.next; p != &st->lru_tail; p = p->next)
          if (!(p->flags & VB_INUSE)) {
            candidate = p;
            break;
          }
      }
    }
    if (walk) {
      for (VfcBlock *p = st->lru_tail.prev; p != &st->lru_head; p = p->prev) {
        if (p->flags & VB_INUSE) {
          if (p->slot == slot && p->blkno == n) {
            b = p;
            found = true;
            break;
          }
        } else {
          candidate = p;
        }
      }
    }
    if (b == nullptr) b = candidate;
    if (b == nullptr && st->resident < st->maxblks) b = new_block(st);
    if (b == nullptr && st->resident < st->minblks) {
      st->last_error = VE_NOSWAP;
      return nullptr;
    }
    if (b == nullptr) {
      for (VfcBlock *p = st->lru_head.next; p != &st->lru_tail; p = p->next) {
        if (p->flags & VB_LOCKED) continue;
        int16_t before = st->last_error;
        if (write_back(st, p) != 0) {
          if (st->last_error == before) st->last_error = VE_NOSWAP;
          return nullptr;
        }
        if (p->flags & VB_INUSE) {
          VfcFile *owner = st->files[p->slot];
          if (owner != nullptr && owner->last_used == p) owner->last_used = nullptr;
          in_use_clear(row, p);
        }
        p->flags = 0;
        b = p;
        break;
      }
      if (b == nullptr) {
        st->last_error = VE_NOSWAP;
        return nullptr;
      }
    }
  }
  lru_to_tail(st, b);
  f->last_used = b;
  if (row >= 0) where_of(row, slot, n) = b;
  if (found) return b;
  b->flags = VB_INUSE;
  b->slot = static_cast<uint16_t>(slot);
  b->blkno = n;
  in_use_set(row, b);
  long got = 0;
  if (f->handle >= 0 && (n < f->whole_blocks || (n == f->whole_blocks && f->last_bytes > 0))) {
    int16_t err = 0;
    got = read_block(st, f, row, slot, n, b->data(), &err);
    if (err != 0) {
      in_use_clear(row, b);
      b->flags = 0;
      f->last_used = nullptr;
      st->last_error = err;
      return nullptr;
    }
    if (counting_io(st)) {
      if (f->flags & V_TEMP)
        st->temp_in += static_cast<uint32_t>(got);
      else
        st->perm_in += static_cast<uint32_t>(got);
    }
  }
  // What the file does not hold reads as zeros, never as the block's earlier contents.
  std::memset(b->data() + got, 0, static_cast<size_t>(st->blksize - got));
  return b;
}

// make_resident for the usual case first: the block the file used last.
inline VfcBlock *resident(VfcTaskState *st, int16_t slot, uint16_t n) {
  VfcFile *f = st->files[slot];
  VfcBlock *b = f->last_used;
  if (b != nullptr && (b->flags & VB_INUSE) && b->slot == slot && b->blkno == n) {
    if (b->next != &st->lru_tail) lru_to_tail(st, b);
    return b;
  }
  // Then the block the hint names, as make_resident leaves a block it finds in the cache.
  if (task_table[last_row] == st) {
    b = where_of(last_row, slot, n);
    if (b != nullptr && (b->flags & VB_INUSE) && b->slot == slot && b->blkno == n) {
      lru_to_tail(st, b);
      f->last_used = b;
      return b;
    }
  }
  return make_resident(st, slot, n);
}

// Drops the first unlocked block from the least recently used end: 1 dropped, 0 none, -1 failed.
int drop_one(VfcTaskState *st) {
  for (VfcBlock *p = st->lru_head.next; p != &st->lru_tail; p = p->next) {
    if (p->flags & VB_LOCKED) continue;
    if (write_back(st, p) != 0) return -1;
    if (p->flags & VB_INUSE) {
      VfcFile *owner = st->files[p->slot];
      if (owner != nullptr && owner->last_used == p) owner->last_used = nullptr;
    }
    free_block(st, p);
    return 1;
  }
  return 0;
}

int16_t open_file(VfcTaskState *st, const char *name, uint16_t flags) {
  st->last_error = VE_OK;
  uint16_t mode = flags & (V_BINARY | V_ACCESS);
  if (flags & V_CREAT) mode |= PLAT_RA_TRUNC;
  int handle = plat_ra_open(name, mode);
  if (handle < 0 && !(flags & V_CREAT)) {
    st->last_error = VE_CREATE;
    return -1;
  }
  int slot = -1;
  for (int i = 0; i < V_FILE_SLOTS; i++)
    if (st->files[i] == nullptr) {
      slot = i;
      break;
    }
  if (slot < 0) {
    if (handle >= 0) plat_ra_close(handle);
    st->last_error = VE_TABLEFULL;
    return -1;
  }
  size_t len = std::strlen(name);
  auto *f = static_cast<VfcFile *>(cache_alloc(st, sizeof(VfcFile) + len + 1));
  if (f == nullptr) {
    if (handle >= 0) plat_ra_close(handle);
    st->last_error = VE_NOMEM;
    return -1;
  }
  f->owner_sig = &st->signature;
  f->handle = handle;
  f->flags = flags;
  f->mode = mode;
  f->whole_blocks = 0;
  f->last_bytes = 0;
  f->cur_block = 0;
  f->cur_offset = 0;
  f->last_used = nullptr;
  std::memcpy(f->name, name, len + 1);
  if (handle >= 0) {
    long size = plat_ra_seek(handle, 0, 2);
    if (size < 0 || plat_ra_seek(handle, 0, 0) != 0) {
      plat_ra_close(handle);
      plat_free(f);
      st->last_error = VE_SEEK;
      return -1;
    }
    if (static_cast<unsigned long>(size) > max_size(st)) {  // more blocks than a file can number
      plat_ra_close(handle);
      plat_free(f);
      st->last_error = VE_OPEN;
      return -1;
    }
    f->whole_blocks = static_cast<uint16_t>(size / st->blksize);
    f->last_bytes = static_cast<uint16_t>(size % st->blksize);
  }
  st->files[slot] = f;
  st->open_count++;
  const int row = row_of(st);
  if (row >= 0) {
    serial_of[row][slot] = ++last_serial;
    last_read[row][slot] = 0;
  }
  if ((flags & V_CREAT) && !(flags & V_TEMP) && f->handle < 0) create_backing(st, f);
  return static_cast<int16_t>(slot);
}

// Splits name into a literal directory part and its last component, and formats the component
// with i when it takes exactly one integer argument. 0 with the name in out, -1 when the
// component is no such pattern.
int format_unique(const char *name, int i, char *out, size_t room) {
  const char *last = std::strrchr(name, '/');
  size_t dirlen = last == nullptr ? 0 : static_cast<size_t>(last + 1 - name);
  const char *comp = name + dirlen;
  std::vector<CvtfArgType> types;
  if (cvtf_arg_types(comp, 0, &types) != 0 || types.size() != 1 || types[0] != CVTF_ARG_INT) return -1;
  if (dirlen >= room) return -1;
  std::memcpy(out, name, dirlen);
  cvtf_snprintf(out + dirlen, room - dirlen, comp, i);
  return 0;
}

}  // namespace

int16_t v_init(uint16_t blksize, uint16_t minblks, uint16_t maxblks) {
  VfcTaskState *st = get_state();
  if (st == nullptr) return -1;
  st->last_error = VE_OK;
  if (st->open_count != 0 || maxblks < minblks) {
    st->last_error = VE_REINIT;
    return -1;
  }
  if (blksize == 0) {
    st->last_error = VE_BLKSIZE;
    return -1;
  }
  if (blksize != st->blksize) {
    // No file is open, so no block is in use: blocks of the old size go.
    while (st->lru_head.next != &st->lru_tail) free_block(st, st->lru_head.next);
  }
  st->blksize = blksize;
  st->minblks = minblks;
  st->maxblks = maxblks;
  while (st->resident < st->minblks) {
    if (new_block(st) == nullptr) {
      st->last_error = VE_NOMEM;
      return -1;
    }
  }
  while (st->resident > st->maxblks) {
    int r = drop_one(st);
    if (r < 0) return -1;
    if (r == 0) break;
  }
  return 0;
}

int16_t v_open(const char *name, uint16_t flags, ...) {
  VfcTaskState *st = get_state();
  if (st == nullptr || name == nullptr) return -1;
  return open_file(st, name, flags | V_BINARY);
}

int16_t v_mkfile(const char *name, uint16_t flags, ...) {
  VfcTaskState *st = get_state();
  if (st == nullptr || name == nullptr) return -1;
  const char *last = std::strrchr(name, '/');
  const char *comp = last == nullptr ? name : last + 1;
  if (std::strchr(comp, '%') != nullptr) {
    std::vector<char> buf(1024);
    for (int i = 0; i <= 65534; i++) {
      if (format_unique(name, i, buf.data(), buf.size()) != 0) break;
      const char *cand = buf.data();
      if (cand[0] == 0 || exists(cand) || is_dir(cand)) continue;
      int h = plat_ra_open(cand, PLAT_RA_CREATE | PLAT_RA_EXCL | PLAT_RA_RDWR | PLAT_RA_BINARY);
      if (h < 0) continue;
      plat_ra_close(h);
      return open_file(st, cand, flags);
    }
    st->last_error = VE_CREATE;  // no name could be made: a failure, not the previous code
    return -1;
  }
  plat_ra_remove(name);
  return open_file(st, name, flags);
}

int16_t v_close(int16_t h) {
  VfcTaskState *st = get_state();
  if (st == nullptr) return -1;
  VfcFile *f = get_file(st, h);
  if (f == nullptr) return -1;
  bool failed = false;
  for (VfcBlock *p = st->lru_head.next; p != &st->lru_tail; p = p->next) {
    if (!(p->flags & VB_INUSE) || p->slot != static_cast<uint16_t>(h)) continue;
    if (!(f->flags & V_TEMP) && !failed && write_back(st, p) != 0) failed = true;
    in_use_clear(row_of(st), p);
    p->flags = 0;
  }
  f->last_used = nullptr;
  if (f->handle >= 0) {
    if (plat_ra_close(f->handle) != 0) {
      st->last_error = VE_CLOSE;
      return -1;
    }
    f->handle = -1;
    if ((f->flags & V_TEMP) && plat_ra_remove(f->name) != 0) {
      st->last_error = VE_DELETE;
      return -1;
    }
  }
  const int row = row_of(st);
  if (row >= 0) {
    if (ahead.serial == serial_of[row][h]) ahead.serial = 0;
    serial_of[row][h] = 0;
  }
  plat_free(f);
  st->files[h] = nullptr;
  st->open_count--;
  if (st->open_count == 0) release_state(state_row(st));
  return failed ? -1 : 0;
}

namespace {

int32_t read_in(VfcTaskState *st, int16_t h, VfcFile *f, void *buf, uint16_t count) {
  auto *out = static_cast<uint8_t *>(buf);
  int32_t done = 0;
  while (done < count) {
    normalize(st, f);
    uint32_t pos = file_pos(st, f), size = file_size(st, f);
    if (pos >= size) break;
    uint32_t avail = st->blksize - f->cur_offset;
    if (avail > size - pos) avail = size - pos;
    if (avail > static_cast<uint32_t>(count - done)) avail = static_cast<uint32_t>(count - done);
    VfcBlock *b = resident(st, h, f->cur_block);
    if (b == nullptr) return -1;
    std::memcpy(out + done, b->data() + f->cur_offset, avail);
    f->cur_offset = static_cast<uint16_t>(f->cur_offset + avail);
    done += static_cast<int32_t>(avail);
  }
  return done;
}

int32_t write_in(VfcTaskState *st, int16_t h, VfcFile *f, const void *buf, uint16_t count) {
  if ((f->flags & V_ACCESS) == 0) {
    st->last_error = VE_NOWRITE;
    return -1;
  }
  normalize(st, f);
  if (static_cast<uint64_t>(file_pos(st, f)) + count > max_size(st)) {
    st->last_error = VE_WRITE;
    return -1;
  }
  auto *in = static_cast<const uint8_t *>(buf);
  int32_t done = 0;
  while (done < count) {
    normalize(st, f);
    uint32_t avail = st->blksize - f->cur_offset;
    if (avail > static_cast<uint32_t>(count - done)) avail = static_cast<uint32_t>(count - done);
    VfcBlock *b = resident(st, h, f->cur_block);
    if (b == nullptr) return -1;
    std::memcpy(b->data() + f->cur_offset, in + done, avail);
    b->flags |= VB_DIRTY | VB_STALE;
    f->cur_offset = static_cast<uint16_t>(f->cur_offset + avail);
    done += static_cast<int32_t>(avail);
    grow_to(st, f, file_pos(st, f));
  }
  return done;
}

int32_t seek_in(VfcTaskState *st, VfcFile *f, int32_t offset, int16_t whence) {
  normalize(st, f);
  int64_t base;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = file_pos(st, f); break;
    case 2: base = file_size(st, f); break;
    default: st->last_error = VE_SEEKMODE; return -1;
  }
  int64_t pos = base + offset;
  if (pos < 0 || pos > static_cast<int64_t>(max_size(st))) {
    st->last_error = VE_SEEK;
    return -1;
  }
  set_pos(st, f, static_cast<uint32_t>(pos));
  return static_cast<int32_t>(pos);
}

// Seeks to pos from the start: false (with the error set) when the position is out of range.
bool seek_to(VfcTaskState *st, VfcFile *f, uint32_t pos) {
  if (pos > static_cast<uint32_t>(INT32_MAX)) {
    st->last_error = VE_SEEK;
    return false;
  }
  return seek_in(st, f, static_cast<int32_t>(pos), 0) == static_cast<int32_t>(pos);
}

}  // namespace

int32_t v_read(int16_t h, void *buf, uint16_t count) {
  VfcTaskState *st = get_state();
  if (st == nullptr) return -1;
  VfcFile *f = get_file(st, h);
  if (f == nullptr) return -1;
  return read_in(st, h, f, buf, count);
}

int32_t v_write(int16_t h, const void *buf, uint16_t count) {
  VfcTaskState *st = get_state();
  if (st == nullptr) return -1;
  VfcFile *f = get_file(st, h);
  if (f == nullptr) return -1;
  return write_in(st, h, f, buf, count);
}

int32_t v_seek(int16_t h, int32_t offset, int16_t whence) {
  VfcTaskState *st = get_state();
  if (st == nullptr) return -1;
  VfcFile *f = get_file(st, h);
  if (f == nullptr) return -1;
  return seek_in(st, f, offset, whence);
}

namespace {

// The block and offset of a transfer of count bytes at pos that lies within one block, with no
// error possible on the way (the swap file's nodes mostly do): false sends it the long way.
[[gnu::always_inline]] inline bool one_block(const VfcTaskState *st, uint32_t pos, uint16_t count,
                                             uint32_t *block, uint16_t *offset) {
  if (count == 0 || pos > max_size(st)) return false;
  split(pos, st->blksize, block, offset);
  return static_cast<uint32_t>(*offset) + count <= st->blksize;
}

// The resident block that holds the span at (block, offset) of count bytes, with the file's
// position left just behind the span as seek_to and a read or write would leave it; null when the
// block cannot be brought in (the position is then at the span's start).
VfcBlock *span_block(VfcTaskState *st, int16_t h, VfcFile *f, uint32_t block, uint16_t offset,
                     uint16_t count) {
  f->cur_block = static_cast<uint16_t>(block);
  f->cur_offset = offset;
  VfcBlock *b = resident(st, h, f->cur_block);
  if (b != nullptr) f->cur_offset = static_cast<uint16_t>(offset + count);
  return b;
}

}  // namespace

int32_t v_read_at(int16_t h, uint32_t pos, void *buf, uint16_t count) {
  VfcTaskState *st = get_state();
  if (st == nullptr) return -1;
  VfcFile *f = get_file(st, h);
  if (f == nullptr) return -1;
  uint32_t block;
  uint16_t offset;
  if (one_block(st, pos, count, &block, &offset) &&
      static_cast<uint64_t>(pos) + count <= file_size(st, f)) {
    VfcBlock *b = span_block(st, h, f, block, offset, count);
    if (b == nullptr) return -1;
    std::memcpy(buf, b->data() + offset, count);
    return count;
  }
  if (!seek_to(st, f, pos)) return -1;
  return read_in(st, h, f, buf, count);
}

int32_t v_write_at(int16_t h, uint32_t pos, const void *buf, uint16_t count) {
  VfcTaskState *st = get_state();
  if (st == nullptr) return -1;
  VfcFile *f = get_file(st, h);
  if (f == nullptr) return -1;
  uint32_t block;
  uint16_t offset;
  if ((f->flags & V_ACCESS) != 0 && one_block(st, pos, count, &block, &offset) &&
      static_cast<uint64_t>(pos) + count <= max_size(st)) {
    VfcBlock *b = span_block(st, h, f, block, offset, count);
    if (b == nullptr) return -1;
    std::memcpy(b->data() + offset, buf, count);
    b->flags |= VB_DIRTY | VB_STALE;
    grow_to(st, f, pos + count);
    return count;
  }
  if (!seek_to(st, f, pos)) return -1;
  return write_in(st, h, f, buf, count);
}

// The spans' every case, as the inline v_span_at and v_span_grow take the usual one.
int vfc_span_at_long(int16_t h, uint32_t pos, uint16_t count, int write, uint8_t **span, uint16_t *avail) {
  VfcTaskState *st = get_state();
  if (st == nullptr) return -1;
  VfcFile *f = get_file(st, h);
  if (f == nullptr) return -1;
  uint32_t block;
  uint16_t offset;
  const uint32_t size = file_size(st, f);
  if (!one_block(st, pos, count, &block, &offset) || static_cast<uint64_t>(pos) + count > size ||
      (write && (f->flags & V_ACCESS) == 0))
    return 0;
  VfcBlock *b = span_block(st, h, f, block, offset, count);
  if (b == nullptr) return -1;
  if (write) b->flags |= VB_DIRTY | VB_STALE;
  uint32_t room = st->blksize - offset;
  if (room > size - pos) room = size - pos;
  *avail = static_cast<uint16_t>(room);
  *span = b->data() + offset;
  return 1;
}

int vfc_span_grow_long(int16_t h, uint32_t pos, uint16_t count, uint16_t within, uint8_t **span,
                       uint32_t *size_before) {
  VfcTaskState *st = get_state();
  if (st == nullptr) return -1;
  VfcFile *f = get_file(st, h);
  if (f == nullptr) return -1;
  uint32_t block;
  uint16_t offset;
  const uint32_t size = file_size(st, f);
  if ((f->flags & V_ACCESS) == 0 || !one_block(st, pos, count, &block, &offset) ||
      static_cast<uint64_t>(pos) + count > max_size(st) || within > count ||
      static_cast<uint64_t>(pos) + within > size)
    return 0;
  VfcBlock *b = span_block(st, h, f, block, offset, count);
  if (b == nullptr) return -1;
  b->flags |= VB_DIRTY | VB_STALE;
  grow_to(st, f, pos + count);
  *size_before = size;
  *span = b->data() + offset;
  return 1;
}

int32_t v_tell(int16_t h) {
  VfcTaskState *st = get_state();
  if (st == nullptr) return -1;
  VfcFile *f = get_file(st, h);
  if (f == nullptr) return -1;
  return static_cast<int32_t>(file_pos(st, f));
}

int32_t v_size(int16_t h) {
  VfcTaskState *st = get_state();
  if (st == nullptr) return -1;
  VfcFile *f = get_file(st, h);
  if (f == nullptr) return -1;
  return static_cast<int32_t>(file_size(st, f));
}

const char *v_name(int16_t h) {
  VfcTaskState *st = get_state();
  if (st == nullptr) return nullptr;
  VfcFile *f = get_file(st, h);
  return f == nullptr ? nullptr : f->name;
}

int32_t v_find(int16_t h, const void *pattern, uint16_t len, int32_t limit, int16_t mode) {
  if (mode < 0 || mode > 2) return -1;
  VfcTaskState *st = get_state();
  if (st == nullptr) return -1;
  VfcFile *f = get_file(st, h);
  if (f == nullptr) return -1;
  if (len == 0) return 0;
  const auto *pat = static_cast<const uint8_t *>(pattern);
  normalize(st, f);
  const uint32_t start = file_pos(st, f), size = file_size(st, f);
  if (size < len || start > size - len) return -1;
  uint32_t last = size - len;
  if (limit != -1) {
    int64_t l = static_cast<int64_t>(start) + limit - len;
    if (l < static_cast<int64_t>(start)) return -1;
    if (l < last) last = static_cast<uint32_t>(l);
  }
  // Which pattern bytes belong to double-byte characters (compared exactly).
  std::vector<uint8_t> exact(len, mode == 2 ? 1 : 0);
  if (mode != 2) {
    std::vector<char> text(pat, pat + len);
    text.push_back(0);
    for (uint16_t i = 0; i < len; i++)
      if (mb_bytetype(text.data(), i) != 0) exact[i] = 1;
  }
  auto same = [&](uint8_t a, uint8_t p, uint16_t i) {
    if (exact[i]) return a == p;
    a &= 0x7F;
    p &= 0x7F;
    if (mode == 0) return ct_tolower(a) == ct_tolower(p);
    return a == p;
  };
  auto byte_at = [&](uint32_t pos, uint8_t *out) -> bool {
    VfcBlock *b = make_resident(st, h, static_cast<uint16_t>(pos / st->blksize));
    if (b == nullptr) return false;
    *out = b->data()[pos % st->blksize];
    return true;
  };
  uint32_t pos = start;
  while (pos <= last) {
    uint32_t blk = pos / st->blksize;
    uint32_t blk_end = (blk + 1) * st->blksize;
    if (blk_end > size) blk_end = size;
    VfcBlock *b = make_resident(st, h, static_cast<uint16_t>(blk));
    if (b == nullptr) return -1;
    const uint8_t *data = b->data();
    uint32_t base = blk * st->blksize;
    const void *hit = std::memchr(data + (pos - base), pat[0], blk_end - pos);
    if (hit == nullptr) {
      pos = blk_end;
      continue;
    }
    uint32_t cand = base + static_cast<uint32_t>(static_cast<const uint8_t *>(hit) - data);
    if (cand > last) break;
    bool match = true;
    for (uint16_t i = 1; i < len && match; i++) {
      uint8_t c;
      if (!byte_at(cand + i, &c)) return -1;
      match = same(c, pat[i], i);
    }
    if (match) {
      set_pos(st, f, start);
      return static_cast<int32_t>(cand - start);
    }
    pos = cand + 1;
  }
  set_pos(st, f, start);
  return -1;
}

int32_t v_release(uint16_t count) {
  VfcTaskState *st = get_state();
  if (st == nullptr) return -1;
  st->last_error = VE_OK;
  for (uint32_t i = 0; i < count && st->resident > 0; i++) {
    int r = drop_one(st);
    if (r < 0) return -1;
    if (r == 0) break;
  }
  return st->resident;
}

int16_t v_errno() {
  VfcTaskState *st = get_state();
  return st == nullptr ? -1 : st->last_error;
}

uint16_t v_statflags(uint16_t flags) {
  VfcTaskState *st = get_state();
  uint16_t prev = lib_statflags;
  if (st != nullptr) {
    prev = static_cast<uint16_t>(prev | st->statflags);
    st->statflags = flags;
  }
  lib_statflags = flags;
  return prev;
}

uint32_t v_stat_perm_in() {
  VfcTaskState *st = get_state();
  return st == nullptr ? 0 : st->perm_in;
}
uint32_t v_stat_perm_out() {
  VfcTaskState *st = get_state();
  return st == nullptr ? 0 : st->perm_out;
}
uint32_t v_stat_temp_in() {
  VfcTaskState *st = get_state();
  return st == nullptr ? 0 : st->temp_in;
}
uint32_t v_stat_temp_out() {
  VfcTaskState *st = get_state();
  return st == nullptr ? 0 : st->temp_out;
}
uint32_t v_stat_mem_hwm() {
  VfcTaskState *st = get_state();
  return st == nullptr ? 0 : st->mem_hwm;
}

char *vm_errtext(int16_t code) {
  static const char *const texts[] = {
      "succesful operation",
      "error on opening file",
      "error on creating file",
      "error on seeking file",
      "error on writing file",
      "error on reading file",
      "error on closing file",
      "could not delete file",
      "out of memory",
      "no resident vm blocks",
      "system not initialized",
      "attempt to reinitialize",
      "illegal block size requested",
      "non-existent virtual file",
      "bad mode for v_seek",
      "reading not allowed",
      "writing not allowed",
      "file table full",
      "non-existent file specified",
      "no blocks able to be swapped out",
      "excessive block locks",
      "attempt to unlock unlocked block",
      "invalid block ptr on unlock()",
      "attempted to flush locked block",
      "swap (write) error",
      "file existed in presence of V_EXCL",
      "attempt to de-init with files open",
      "out of file handles on open/create",
      "sharing violation on open/create",
  };
  constexpr int count = static_cast<int>(sizeof texts / sizeof texts[0]);
  uint16_t msg;
  const char *def;
  if (code >= 0 && code < count) {
    msg = static_cast<uint16_t>(715 + code);
    def = texts[code];
  } else if (code == -1) {
    msg = 744;
    def = "non-specific error code";
  } else {
    msg = 745;
    def = "unknown cause";
  }
  return mem_strdup(MSGCAT_GETS(1, msg, def));
}

const VfcTaskState *vfc_peek_state() {
  uint16_t task = plat_current_task();
  for (VfcTaskState *st : task_table)
    if (st != nullptr && st->task == task) return st;
  return nullptr;
}

void vfc_reset_all() {
  for (int i = 0; i < V_TASK_ROWS; i++) release_state(i);
  lib_statflags = 0;
}
