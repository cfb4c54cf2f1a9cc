// Platform heap: the C library's malloc family behind a hook that tests use to make requests fail.
//
// The allocation layer (engine/base/mem.h) and the task environment arrays allocate here.
#ifndef TEV_PLATFORM_PLAT_HEAP_H
#define TEV_PLATFORM_PLAT_HEAP_H

#include <cstddef>

void *plat_malloc(size_t size);
void *plat_calloc(size_t count, size_t size);
void *plat_realloc(void *p, size_t size);  // a refused request leaves p untouched
void plat_free(void *p);
size_t plat_msize(const void *p);  // usable size of a block, at least the size requested

// Test hook: called before every malloc, calloc and realloc request with the requested size
// (count*size for calloc); a non-zero answer makes that request fail. Null removes the hook.
typedef int (*PlatHeapHook)(void *user, size_t size);
void plat_heap_set_hook(PlatHeapHook hook, void *user);

#endif
