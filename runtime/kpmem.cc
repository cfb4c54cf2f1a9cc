// Provisional allocator until the zone allocator lands: calloc with a size prefix.
#include "kpmem.h"
#include <cstdlib>
#include <cstring>

void *kp_getmem(uint16_t size) {
  if (size == 0) return nullptr;
  auto *p = static_cast<unsigned char *>(calloc(1, size + 16u));
  if (!p) abort();
  memcpy(p, &size, sizeof size);
  return p + 16;
}

uint16_t kp_freemem(void *p) {
  if (!p) return 0;
  auto *b = static_cast<unsigned char *>(p) - 16;
  uint16_t size;
  memcpy(&size, b, sizeof size);
  free(b);
  return size;
}
