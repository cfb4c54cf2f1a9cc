// Virtual file cache of the build engine: random access to disk files through fixed-size blocks
// kept in memory and written back when they are evicted or the file is closed.
//
// State is kept per task (plat_current_task): each task has its own 16 file slots, resident
// blocks, geometry, statistics and last error code. A handle is the slot index 0 to 15; -1 means
// failure with the reason in the task's last error code (v_errno). Only the task table and one
// statistics flags word are library-wide.
//
// Positions and sizes are 32-bit; block numbers are 16-bit and a file holds fewer than
// V_MAX_BLOCKS blocks, so its size stays below V_MAX_BLOCKS * block size. A write that would pass
// that size fails with error 4 and writes nothing; a seek outside 0 .. that size fails with
// error 3. A block that is made resident is filled with the file's bytes where the file has them
// and with zeros elsewhere, so a gap left by seeking past the end reads as zeros and no block
// ever shows bytes of another file.
//
// Blocks go to disk by positioned writes. A whole block of a permanent file that is written back
// takes the resident changed whole blocks that follow it in the file along in the same write (up to
// 64 blocks; with a block size that is a power of two, up to the next 64 KB edge, or 16-block edge
// when that is more, so that the writes after it start aligned); those stay dirty and are still
// written back and counted when their turn comes, but write nothing then unless they changed again
// (VB_STALE marks a block whose disk bytes are older). So the disk is never behind what the
// write-backs so far put there, and the counters are those of one write per write-back. A block
// read from disk right after the block before it in the same file reads the blocks behind it ahead
// into a library-wide buffer of disk bytes (vfile.cc), from which the blocks that follow are made
// resident; a write that reaches those bytes or the end of the file they saw gives the buffer up,
// so a block always reads what the disk holds for it then.
//
// Signatures:
//   int16_t v_init(uint16_t blksize, uint16_t minblks, uint16_t maxblks)   0, or -1 (11 files open
//                              or maximum below minimum, 12 block size 0, 8, or a write-back error)
//   int16_t v_open(const char *name, uint16_t flags, ...)        handle or -1 (binary is added)
//   int16_t v_mkfile(const char *name, uint16_t flags, ...)      handle or -1; a '%' in the name's
//                              last component makes it a pattern formatted with 0, 1, ... 65534;
//                              when no name can be made the error is 2
//   int16_t v_close(int16_t h)                                   0, or -1
//   int32_t v_read(int16_t h, void *buf, uint16_t count)         bytes read (0 at the end), or -1
//   int32_t v_write(int16_t h, const void *buf, uint16_t count)  bytes written, or -1
//   int32_t v_seek(int16_t h, int32_t offset, int16_t whence)    new position, or -1
//   int32_t v_read_at(int16_t h, uint32_t pos, void *buf, uint16_t count)
//   int32_t v_write_at(int16_t h, uint32_t pos, const void *buf, uint16_t count)
//                                      v_seek to pos from the start, then v_read or v_write, in one
//                                      call; -1 when the seek fails
//   int v_span_at(int16_t h, uint32_t pos, uint16_t count, int write, uint8_t **span,
//                 uint16_t *avail)     1: *span is the count bytes at pos in their cache block, to
//                                      be read (and with write changed) in place until the next
//                                      call of the cache, *avail the bytes from pos to the end of
//                                      the block or the file, and the position pos + count, as
//                                      v_read_at leaves it; 0: they do not lie in one block within
//                                      the file (nothing done); -1: the block cannot be had (the
//                                      error set)
//   int v_span_grow(int16_t h, uint32_t pos, uint16_t count, uint16_t within, uint8_t **span,
//                   uint32_t *size_before)
//                                      1: *span is the count bytes at pos in their cache block, to
//                                      be changed in place until the next call of the cache, the
//                                      file grown to end at least at pos + count and the position
//                                      left there, as v_write_at of those bytes leaves them (bytes
//                                      the file did not hold read as the block has them), and
//                                      *size_before the size before; 0: the file is read only, the
//                                      span does not lie in one block or passes the largest size,
//                                      or its first within bytes are not in the file (nothing
//                                      done); -1: the block cannot be had (the error set)
//   int32_t v_tell(int16_t h), v_size(int16_t h)                 position / size, or -1
//   const char *v_name(int16_t h)                                stored name, or null
//   int32_t v_find(int16_t h, const void *pat, uint16_t len, int32_t limit, int16_t mode)
//                              offset of the match from the current position, or -1
//   int32_t v_release(uint16_t count)                            blocks left resident, or -1
//   int16_t v_errno()                                            the task's last error code
//   uint16_t v_statflags(uint16_t flags)                         previous flags
//   uint32_t v_stat_perm_in(), v_stat_perm_out(), v_stat_temp_in(), v_stat_temp_out(),
//            v_stat_mem_hwm()
//   char *vm_errtext(int16_t code)        mem_alloc'ed text of the code (catalog set 1, 715 + code)
#ifndef TEV_ENGINE_BASE_VFILE_H
#define TEV_ENGINE_BASE_VFILE_H

#include <cstdint>

#include "platform/plat_task.h"

// Open flags.
enum : uint16_t {
  V_RDONLY = 0x0000,
  V_WRONLY = 0x0001,
  V_RDWR = 0x0002,
  V_ACCESS = 0x0003,
  V_CREAT = 0x0100,
  V_TRUNC = 0x0200,
  V_TEMP = 0x4000,
  V_BINARY = 0x8000,
};

// Flags of a resident block.
enum : uint16_t {
  VB_INUSE = 1,
  VB_DIRTY = 2,
  VB_LOCKED = 4,
  VB_STALE = 8,  // the disk holds older bytes than the block (set with VB_DIRTY)
};

// Statistics flags: cache memory, backing-file bytes.
enum : uint16_t {
  V_STAT_MEM = 2,
  V_STAT_IO = 4,
};

// Error codes (texts through vm_errtext).
enum : int16_t {
  VE_OK = 0,
  VE_OPEN = 1,
  VE_CREATE = 2,
  VE_SEEK = 3,
  VE_WRITE = 4,
  VE_READ = 5,
  VE_CLOSE = 6,
  VE_DELETE = 7,
  VE_NOMEM = 8,
  VE_REINIT = 11,
  VE_BLKSIZE = 12,
  VE_BADFILE = 13,
  VE_SEEKMODE = 14,
  VE_NOWRITE = 16,
  VE_TABLEFULL = 17,
  VE_NOSWAP = 19,
};

constexpr int V_FILE_SLOTS = 16;
constexpr int V_TASK_ROWS = 64;
constexpr uint16_t V_SIGNATURE = 5533;
constexpr uint32_t V_MAX_BLOCKS = 32768;

// One resident block; its data (block-size bytes) follow the record in the same allocation.
struct VfcBlock {
  VfcBlock *next;  // towards the most recently used end
  VfcBlock *prev;  // towards the least recently used end
  uint16_t slot;
  uint16_t blkno;
  uint16_t flags;  // VB_*
  uint8_t *data() { return reinterpret_cast<uint8_t *>(this + 1); }
};

// One open virtual file; the name is stored inline behind the record.
struct VfcFile {
  const uint16_t *owner_sig;  // the owning state's signature word
  int handle;                 // backing file, -1 while there is none
  uint16_t flags;             // as the caller gave them
  uint16_t mode;              // open mode used for the disk file (plat_ra bits)
  uint16_t whole_blocks;
  uint16_t last_bytes;
  uint16_t cur_block;
  uint16_t cur_offset;  // may reach the block size after a transfer
  VfcBlock *last_used;
  char name[];
};

// The cache state of one task.
struct VfcTaskState {
  uint16_t task;
  uint16_t statflags;
  uint32_t perm_in, perm_out, temp_in, temp_out;
  uint32_t mem_hwm, mem_count;
  uint16_t signature;
  VfcBlock lru_head;  // sentinel before the least recently used block
  VfcBlock lru_tail;  // sentinel after the most recently used block
  VfcFile *files[V_FILE_SLOTS];
  uint16_t minblks, maxblks, resident, blksize;
  uint16_t open_count;
  int16_t last_error;
};

int16_t v_init(uint16_t blksize, uint16_t minblks, uint16_t maxblks);
int16_t v_open(const char *name, uint16_t flags, ...);
int16_t v_mkfile(const char *name, uint16_t flags, ...);
int16_t v_close(int16_t h);
int32_t v_read(int16_t h, void *buf, uint16_t count);
int32_t v_write(int16_t h, const void *buf, uint16_t count);
int32_t v_seek(int16_t h, int32_t offset, int16_t whence);
int32_t v_read_at(int16_t h, uint32_t pos, void *buf, uint16_t count);
int32_t v_write_at(int16_t h, uint32_t pos, const void *buf, uint16_t count);
// v_span_at and v_span_grow are inline (below): the usual span lies in a block the file used
// lately, found without a call; every other case goes to these.
int vfc_span_at_long(int16_t h, uint32_t pos, uint16_t count, int write, uint8_t **span, uint16_t *avail);
int vfc_span_grow_long(int16_t h, uint32_t pos, uint16_t count, uint16_t within, uint8_t **span,
                       uint32_t *size_before);
int32_t v_tell(int16_t h);
int32_t v_size(int16_t h);
const char *v_name(int16_t h);
int32_t v_find(int16_t h, const void *pattern, uint16_t len, int32_t limit, int16_t mode);
int32_t v_release(uint16_t count);
int16_t v_errno();
uint16_t v_statflags(uint16_t flags);
uint32_t v_stat_perm_in();
uint32_t v_stat_perm_out();
uint32_t v_stat_temp_in();
uint32_t v_stat_temp_out();
uint32_t v_stat_mem_hwm();
char *vm_errtext(int16_t code);

// ---- the spans' usual case, inline ----------------------------------------------------------

namespace vfile_detail {
// The task states, the row get_state found last, and per row where a file's block was last made
// resident (a hint by a hash of its slot and number, checked against the block it names): kept
// by vfile.cc, each copy of the library with its own.
constexpr int kWhereSize = 256;
[[gnu::visibility("hidden")]] extern VfcTaskState *task_table[V_TASK_ROWS];
[[gnu::visibility("hidden")]] extern int last_row;
[[gnu::visibility("hidden")]] extern VfcBlock *where[V_TASK_ROWS][kWhereSize];

// Block number and offset of a position (the usual block sizes are powers of two: no division).
[[gnu::always_inline]] inline void split(uint32_t pos, uint16_t blksize, uint32_t *block, uint16_t *offset) {
  if ((blksize & (blksize - 1)) == 0) {
    *block = pos >> __builtin_ctz(blksize);
    *offset = static_cast<uint16_t>(pos & (blksize - 1u));
  } else {
    *block = pos / blksize;
    *offset = static_cast<uint16_t>(pos % blksize);
  }
}

// The state of the calling task and the file of handle h when the task's row is the one found
// last and h names an open file: the first steps of finding the task's state and the file, with
// nothing set (null: the long way).
[[gnu::always_inline]] inline VfcFile *quick_file(int16_t h, VfcTaskState **out) {
  VfcTaskState *st = task_table[last_row];
  if (st == nullptr || static_cast<uint16_t>(h) >= V_FILE_SLOTS || st->task != plat_current_task_inline())
    return nullptr;
  VfcFile *f = st->files[h];
  if (f == nullptr || f->owner_sig == nullptr || *f->owner_sig != V_SIGNATURE) return nullptr;
  *out = st;
  return f;
}

// Block n of the file in slot h when it is the block the file used last or the one its hint
// names, moved to the most recently used end and made the file's last as the long way does;
// null when the long way would look further (nothing done).
[[gnu::always_inline]] inline bool is_block(const VfcBlock *b, int16_t h, uint16_t n) {
  return b != nullptr && b->blkno == n && b->slot == static_cast<uint16_t>(h) && (b->flags & VB_INUSE);
}
[[gnu::always_inline]] inline VfcBlock *quick_block(VfcTaskState *st, VfcFile *f, int16_t h, uint16_t n) {
  VfcBlock *b = f->last_used;
  if (!is_block(b, h, n)) {
    b = where[last_row][(static_cast<unsigned>(h) * 97u + n) & (kWhereSize - 1)];
    if (!is_block(b, h, n)) return nullptr;
    f->last_used = b;
  } else if (b->next == &st->lru_tail) {
    return b;
  }
  b->prev->next = b->next;  // to the most recently used end
  b->next->prev = b->prev;
  b->prev = st->lru_tail.prev;
  b->next = &st->lru_tail;
  st->lru_tail.prev->next = b;
  st->lru_tail.prev = b;
  return b;
}
}  // namespace vfile_detail

[[gnu::always_inline]] inline int v_span_at(int16_t h, uint32_t pos, uint16_t count, int write,
                                            uint8_t **span, uint16_t *avail) {
  using namespace vfile_detail;
  VfcTaskState *st;
  VfcFile *f = quick_file(h, &st);
  if (f != nullptr && count != 0 && (!write || (f->flags & V_ACCESS) != 0)) {
    uint32_t block;
    uint16_t offset;
    split(pos, st->blksize, &block, &offset);
    const uint32_t size = static_cast<uint32_t>(f->whole_blocks) * st->blksize + f->last_bytes;
    // Within the file, so within the largest size and below the largest block number.
    if (static_cast<uint32_t>(offset) + count <= st->blksize && static_cast<uint64_t>(pos) + count <= size) {
      VfcBlock *b = quick_block(st, f, h, static_cast<uint16_t>(block));
      if (b != nullptr) {
        f->cur_block = static_cast<uint16_t>(block);
        f->cur_offset = static_cast<uint16_t>(offset + count);
        if (write) b->flags |= VB_DIRTY | VB_STALE;
        uint32_t room = st->blksize - offset;
        if (room > size - pos) room = size - pos;
        *avail = static_cast<uint16_t>(room);
        *span = reinterpret_cast<uint8_t *>(b + 1) + offset;
        return 1;
      }
    }
  }
  return vfc_span_at_long(h, pos, count, write, span, avail);
}

[[gnu::always_inline]] inline int v_span_grow(int16_t h, uint32_t pos, uint16_t count, uint16_t within,
                                              uint8_t **span, uint32_t *size_before) {
  using namespace vfile_detail;
  VfcTaskState *st;
  VfcFile *f = quick_file(h, &st);
  if (f != nullptr && count != 0 && (f->flags & V_ACCESS) != 0 && within <= count) {
    uint32_t block;
    uint16_t offset;
    split(pos, st->blksize, &block, &offset);
    const uint32_t size = static_cast<uint32_t>(f->whole_blocks) * st->blksize + f->last_bytes;
    if (static_cast<uint32_t>(offset) + count <= st->blksize &&
        static_cast<uint64_t>(pos) + count <= V_MAX_BLOCKS * st->blksize - 1 &&
        static_cast<uint64_t>(pos) + within <= size) {
      VfcBlock *b = quick_block(st, f, h, static_cast<uint16_t>(block));
      if (b != nullptr) {
        f->cur_block = static_cast<uint16_t>(block);
        f->cur_offset = static_cast<uint16_t>(offset + count);
        b->flags |= VB_DIRTY | VB_STALE;
        const uint32_t end = pos + count;
        if (end > size) {  // the file grows to end there
          uint32_t whole;
          split(end, st->blksize, &whole, &f->last_bytes);
          f->whole_blocks = static_cast<uint16_t>(whole);
        }
        *size_before = size;
        *span = reinterpret_cast<uint8_t *>(b + 1) + offset;
        return 1;
      }
    }
  }
  return vfc_span_grow_long(h, pos, count, within, span, size_before);
}

// ---- test hooks -----------------------------------------------------------------------------

// The calling task's state (null when it has none yet); nothing is created.
const VfcTaskState *vfc_peek_state();
// Releases every task's state with its blocks and files (backing files closed, nothing written)
// and clears the library-wide flags word.
void vfc_reset_all();

#endif
