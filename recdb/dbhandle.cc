// Record database result code, library settings and the bucket hash of a handle.
#include "dbhandle.h"

#include <cstring>

uint16_t db_state = 0;
DbSettings db_settings;
DbIoCounts db_iocounts;

int db_setpagesize(int16_t value) {
  // Above DB_MAXPAGESIZE a page buffer could not be allocated.
  if (value < static_cast<int16_t>(DB_MINPAGESIZE) || value > static_cast<int16_t>(DB_MAXPAGESIZE)) {
    db_state = 17;
    return 0;
  }
  db_settings.page_size = value;
  return 1;
}

int db_setslots(int16_t value) {
  if (value < 1) {
    db_state = 17;
    return 0;
  }
  db_settings.slots = value;
  return 1;
}

int db_setparam(int16_t number, int16_t value) {
  if (value < 0) {
    db_keep(11);
    return 0;
  }
  if (db_settings.frozen) {
    db_keep(35);
    return 0;
  }
  db_state = 0;
  switch (number) {
    case 1: return db_setslots(value);
    case 2: return db_setpagesize(value);
    case 3: db_settings.lock_retries = value; return 1;
    case 4: db_settings.direct = 1; return 1;
    case 5:
      if (value == 0) { db_state = 11; return 0; }
      db_settings.fill_factor = value;
      return 1;
    case 6:
      if (value == 0) { db_state = 11; return 0; }
      db_settings.link_tune = value;
      return 1;
    case 7: db_settings.buffer_count = value > 0 ? value : 50; return 1;
    default: return 1;
  }
}

static void (*write_hook)() = nullptr;
void db_testwrites(void (*hook)()) { write_hook = hook; }
void db_beforewrite() {
  if (write_hook) write_hook();
}

void db_testdirect(int on) { db_settings.direct = on ? 1 : 0; }

uint32_t db_hash(DB_HANDLE *h, DB_TYPE *type, const char *key) {
  return db_hash(h, type, key, key ? strnlen(key, 256) : 0);
}

uint32_t db_hash(DB_HANDLE *h, DB_TYPE *type, const char *key, size_t klen) {
  if (!h || !type || !key || !*key) {
    db_keep(11);
    return 0;
  }
  if (h->magic != DB_MAGIC || type->magic != DB_MAGIC) {
    db_keep(34);
    return 0;
  }
  db_state = 0;
  if (!h->buckets) return 0;
  // The remainder by the bucket count without a division: with M = ceil(2^64 / d), the low 64
  // bits of M * x times d, shifted down by 64, are x % d for every 32-bit x (d >= 2).
  thread_local uint32_t divisor = 0;
  thread_local uint64_t magic = 0;
  const uint32_t d = h->buckets, x = db_hashsum(key, klen);
  if (d == 1) return 0;
  if (d != divisor) {
    divisor = d;
    magic = UINT64_MAX / d + 1;
  }
  return static_cast<uint32_t>((static_cast<unsigned __int128>(magic * x) * d) >> 64);
}
