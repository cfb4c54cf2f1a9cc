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

int16_t keepZones = 1;
uint32_t kp_freezones() { return 0; }
int kp_memstats(FILE *) { return 0; }
FILE *kp_errstream(FILE *fp) { return fp; }
void kp_badmem(const char *, const char *, const void *, int, int) {}
void kp_heapfail(uint16_t) { exit(1); }
void kp_toobig(uint32_t, uint16_t) { exit(1); }
void kp_nomem(uint16_t) { exit(1); }
int kp_memnop(uint16_t, uint16_t, uint16_t) { return 0; }
int kp_zoneof(uint16_t) { return 0; }
static KpMemStats stats;
const KpMemStats &kp_memcounters() { return stats; }
