// Allocation layer: retry through the out-of-memory handler, statistics and trace lines.
#include "engine/base/mem.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/base/dllio.h"
#include "platform/plat_heap.h"

// Serves all allocation calls from the platform heap, asking the installed handler after each
// refusal whether to try again. When the statistics flag is set, successful calls update the
// shared mem_stats record, and with the trace flag as well they print a line. Freeing and resizing
// measure the old block while it still exists.
MemStats mem_stats;

namespace {
MemHandler g_handler = nullptr;

bool stats_on() { return (mem_stats.flags & MEM_FLAG_MEMSTATS) != 0; }
bool trace_on() {
  return (mem_stats.flags & (MEM_FLAG_MEMSTATS | MEM_FLAG_TRACE)) == (MEM_FLAG_MEMSTATS | MEM_FLAG_TRACE);
}

// Asks the heap with try_once until it succeeds or the handler gives up.
template <class F>
void *with_retry(F try_once) {
  void *p = try_once();
  // One refusal answered with 1 gives two heap requests and one handler call; a request granted at
  // once never reaches the handler.
  for (int attempt = 1; p == nullptr; ++attempt) {
    if (mem_call_handler(attempt) == 0) return nullptr;
    p = try_once();
  }
  return p;
}

void count_allocation(size_t size) {
  mem_stats.in_use += (long)size;
  if ((unsigned long)mem_stats.in_use > mem_stats.peak) mem_stats.peak = (unsigned long)mem_stats.in_use;
  mem_stats.live_blocks++;
  mem_stats.allocations++;
}

void uncount_bytes(size_t size) {
  mem_stats.in_use -= (long)size;
  // Blocks are added by requested size but taken off by usable size, which can be larger: 10 added
  // and 16 taken off would leave -6.
  if (mem_stats.in_use < 0) mem_stats.in_use = 0;
}

void flush_streams() {
  std::fflush(stdout);
  std::fflush(stderr);
}

void trace_free(const void *p) {
  flush_streams();
  dll_printf("%%%%%% mem_free %lu %lu %p\n", mem_stats.allocations, mem_stats.frees, p);
}
}  // namespace

void *mem_alloc(size_t size) {
  void *p = with_retry([&] { return plat_malloc(size); });
  if (p != nullptr && stats_on()) {
    count_allocation(size);
    if (trace_on()) {
      flush_streams();
      dll_printf("%%%%%% mem_alloc %lu %lu %p %u\n", mem_stats.allocations, mem_stats.frees, p, (unsigned)size);
    }
  }
  return p;
}

void *mem_calloc(size_t count, size_t size) {
  void *p = with_retry([&] { return plat_calloc(count, size); });
  if (p != nullptr && stats_on()) {
    count_allocation(count * size);
    if (trace_on()) {
      flush_streams();
      // Only the printed figure is cut to 16 bits; count_allocation gets the whole product.
      dll_printf("%%%%%% mem_calloc %lu %lu %p %u\n", mem_stats.allocations, mem_stats.frees, p,
                 (unsigned)(uint16_t)(count * size));
    }
  }
  return p;
}

void *mem_realloc(void *p, size_t size) {
  const bool stats = stats_on();
  // Measured before the resize, because p may no longer name a block afterwards.
  const size_t old_size = (stats && p != nullptr) ? mem_size(p) : 0;
  const void *old_value = p;  // only printed, never used to reach the block
  // Adding old_size back would not undo a clamped subtraction: 10 less 16 stops at 0, and adding
  // 16 gives 16, not 10.
  const long in_use_before = mem_stats.in_use;
  if (stats) uncount_bytes(old_size);
  void *q = with_retry([&] { return plat_realloc(p, size); });
  if (!stats) return q;
  if (q == nullptr) {
    // The old block stays allocated: its bytes are still in use and nothing moved.
    mem_stats.in_use = in_use_before;
    return nullptr;
  }
  mem_stats.in_use += (long)size;
  if ((unsigned long)mem_stats.in_use > mem_stats.peak) mem_stats.peak = (unsigned long)mem_stats.in_use;
  // A null p also lands here, since the new block differs from null. A resize in place changes
  // only in_use and peak.
  if (q != old_value) {
    // A move counts as a free of the old block and an allocation of the new one.
    mem_stats.frees++;
    if (trace_on()) trace_free(old_value);
    mem_stats.allocations++;
    if (trace_on()) {
      flush_streams();
      dll_printf("%%%%%% mem_realloc %lu %lu %p %u\n", mem_stats.allocations, mem_stats.frees, q, (unsigned)size);
    }
  }
  return q;
}

void mem_free(void *p) {
  if (p == nullptr) return;
  if (stats_on()) {
    uncount_bytes(mem_size(p));
    mem_stats.live_blocks--;
    mem_stats.frees++;
    if (trace_on()) trace_free(p);
  }
  plat_free(p);
}

char *mem_strdup(const char *s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s) + 1;
  char *copy = static_cast<char *>(mem_alloc(n));
  if (copy != nullptr) std::memcpy(copy, s, n);
  return copy;
}

size_t mem_size(const void *p) { return plat_msize(p); }

// Only answers the question: the allocating calls above do not consult the limit.
int mem_over_limit(size_t size) {
  if (mem_stats.limit == 0) return 0;
  return (unsigned long)mem_stats.in_use + size > mem_stats.limit ? 1 : 0;
}

MemHandler mem_set_handler(MemHandler handler) {
  MemHandler old = g_handler;
  g_handler = handler;
  return old;
}

MemHandler mem_get_handler() { return g_handler; }

int mem_call_handler(int attempt) { return g_handler != nullptr ? g_handler(attempt) : 0; }
