// Zone memory allocator of the workbench runtime library.
//
// All workbench code allocates with kp_getmem and frees with kp_freemem. Every allocation is
// zero-filled; a bad pointer given to kp_freemem is reported and ignored.
#pragma once
#include <cstdint>
#include <cstdio>

void *kp_getmem(uint16_t size);
uint16_t kp_freemem(void *p);
