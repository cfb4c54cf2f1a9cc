// Decimal number reader.
#include "engine/base/getval.h"

#include "engine/base/cvtf_ctype.h"

uint32_t getval_dec(const char **cursor) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*cursor);
  while (*p != 0 && cvtf_is_space(*p)) ++p;
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10u + (uint32_t)(*p - '0');
    ++p;
  }
  *cursor = reinterpret_cast<const char *>(p);
  return value;
}
