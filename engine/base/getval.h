// Number reader of the script reader and the formatting engine.
//
//   uint32_t getval_dec(const char **cursor)
// Skips white space (the white-space class of the live character table), then reads decimal
// digits; the value wraps at 32 bits. The cursor is left behind the last digit (behind the
// white space when no digit follows).
#ifndef TEV_ENGINE_BASE_GETVAL_H
#define TEV_ENGINE_BASE_GETVAL_H

#include <cstdint>

uint32_t getval_dec(const char **cursor);
inline uint32_t getval_dec(char **cursor) { return getval_dec(const_cast<const char **>(cursor)); }

#endif
