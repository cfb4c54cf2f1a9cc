// Decimal number reader.
#include "engine/base/getval.h"

#include "engine/base/locales.h"

uint32_t getval_dec(const char **cursor) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*cursor);
  while (*p != 0 && (ct_class(*p) & CT_SPACE) != 0) ++p;
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') {
    // Unsigned arithmetic keeps the wrap well defined: "4294967297" yields 1, and the caller gets
    // no sign of it.
    value = value * 10u + (uint32_t)(*p - '0');
    ++p;
  }
  *cursor = reinterpret_cast<const char *>(p);
  return value;
}
