// Allocation layer of the build engine base library.
//
// Every block the engine allocates comes from mem_alloc, mem_calloc, mem_realloc or mem_strdup
// and goes back through mem_free or mem_free_null. Underneath is the platform heap (plat_heap.h).
// The layer adds a retry protocol through an installable out-of-memory handler, library-wide
// statistics and, for the benchmark options, one trace line per call written to the calling
// task's output window through dll_printf.
//
// Sizes are size_t: on a 64-bit system pointer arrays are twice as large as the 16-bit engine
// assumed, so a 16-bit size would cut blocks that the engine needs (a hash table of 8192
// buckets alone is 64 KB).
//
// Signatures:
//   void *mem_alloc(size_t size)                      block or null
//   void *mem_calloc(size_t count, size_t size)       zeroed block of count*size bytes or null
//   void *mem_realloc(void *p, size_t size)           resized block (null p allocates) or null,
//                                                     the old block unchanged on failure
//   void  mem_free(void *p)                           null is accepted
//   void  mem_free_null(T **pp)                       frees *pp when not null and sets it to null
//   char *mem_strdup(const char *s)                   copy, or null for null s / out of memory
//   size_t mem_size(const void *p)                    usable size of the block (>= requested)
//   int   mem_over_limit(size_t size)                 1 when a limit is set and in_use+size exceeds it
//   MemHandler mem_set_handler(MemHandler h)          installs h, returns the previous handler
//   MemHandler mem_get_handler(void)
//   int   mem_call_handler(int attempt)               handler's answer, 0 without a handler
//
// Statistics (MEM_FLAG_MEMSTATS) and trace lines (MEM_FLAG_MEMSTATS with MEM_FLAG_TRACE) follow
// every successful call; a failed mem_realloc changes no count, as the old block stays.
//
// Retry: when the heap refuses a request the handler is called with 1, 2, 3, ... and the same
// request is tried again after every non-zero answer; the first 0 gives a null result.
#ifndef TEV_ENGINE_BASE_MEM_H
#define TEV_ENGINE_BASE_MEM_H

#include <cstddef>
#include <cstdint>

// Out-of-memory handler: takes the attempt number (1 for the first retry), returns non-zero to
// have the request tried again, 0 to give up.
typedef int (*MemHandler)(int attempt);

// Benchmark switches in MemStats::flags.
enum : uint16_t {
  MEM_FLAG_TIMING = 1,    // timing report
  MEM_FLAG_MEMSTATS = 2,  // memory statistics
  MEM_FLAG_IOSTATS = 4,   // input/output statistics
  MEM_FLAG_TRACE = 8,     // memory trace (needs MEM_FLAG_MEMSTATS too)
};

// Library-wide statistics: one record for every task that uses the library.
struct MemStats {
  long in_use;                // bytes allocated as counted; never below 0
  unsigned long peak;         // highest value of in_use
  unsigned long live_blocks;  // blocks allocated and not yet freed
  unsigned long limit;        // memory limit in bytes; 0 means none
  unsigned long allocations;  // allocations counted
  unsigned long frees;        // frees counted
  uint16_t flags;             // MEM_FLAG_* switches
  // Kept by the make engine's benchmark options and reported at the end of a build.
  unsigned long mem_break;    // break value of the memory options (stored, not read)
  unsigned long io_perm_in;
  unsigned long io_perm_out;
  unsigned long io_temp_in;
  unsigned long io_temp_out;
};

extern MemStats mem_stats;

void *mem_alloc(size_t size);
void *mem_calloc(size_t count, size_t size);
void *mem_realloc(void *p, size_t size);
void mem_free(void *p);
char *mem_strdup(const char *s);
size_t mem_size(const void *p);
int mem_over_limit(size_t size);

MemHandler mem_set_handler(MemHandler handler);
MemHandler mem_get_handler();
int mem_call_handler(int attempt);

// Frees the block that *pp holds, when not null, and sets *pp to null.
template <class T>
inline void mem_free_null(T **pp) {
  if (*pp != nullptr) {
    mem_free((void *)*pp);
    *pp = nullptr;
  }
}

#endif
