// Platform heap: the C library's malloc family, each request first offered to the test hook.
#include "platform/plat_heap.h"

#include <malloc.h>
#include <cstdlib>

namespace {
PlatHeapHook g_hook = nullptr;
void *g_hook_user = nullptr;

// True when the hook turns the request down; without a hook no request is refused.
bool refused(size_t size) { return g_hook != nullptr && g_hook(g_hook_user, size) != 0; }
}  // namespace

void plat_heap_set_hook(PlatHeapHook hook, void *user) {
  g_hook = hook;
  g_hook_user = user;
}

void *plat_malloc(size_t size) { return refused(size) ? nullptr : std::malloc(size); }

void *plat_calloc(size_t count, size_t size) {
  size_t total;
  // An overflowing product fails before the hook is asked, as there is no true size to give it.
  if (__builtin_mul_overflow(count, size, &total)) return nullptr;
  return refused(total) ? nullptr : std::calloc(count, size);
}

// A refusal returns before realloc runs, so p stays valid and still belongs to the caller.
void *plat_realloc(void *p, size_t size) { return refused(size) ? nullptr : std::realloc(p, size); }

void plat_free(void *p) { std::free(p); }

// malloc_usable_size takes a non-const pointer, hence the cast.
size_t plat_msize(const void *p) { return p ? malloc_usable_size(const_cast<void *>(p)) : 0; }
