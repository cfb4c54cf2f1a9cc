// String and wildcard matching of names: whole-text and prefix comparisons, the "?"/"*" pattern
// match, bounded copies and byte-set membership.
//
// With the fold flag, single-byte characters compare by their lower-case forms in the live
// CharTable (locales.h); double-byte characters (dbcs.h) always compare exactly, byte for byte.
//
// Signatures:
//   int strmat(const char *a, const char *b, int fold)           1 equal, 0 different or a null text
//   int strnmat(const char *a, const char *b, uint16_t n, int fold)
//                                     1 when the first n bytes match (1 for n 0); 0 otherwise or a
//                                     null text. A NUL compares like any other byte: the caller
//                                     keeps n within both texts
//   int wild_match(const char *pattern, const char *name, int fold)   1 match, 0 no match; "?" one
//                                     byte, "*" everything that is left (the rest of the pattern
//                                     is not looked at)
//   char *mem_strndup(const char *s, uint16_t n)  allocated (mem_alloc) copy of the first n bytes,
//                                     stopping early at a NUL, plus a NUL; null when out of memory
//                                     or for a null text. (The engine's own strndup: the C library
//                                     owns that name.)
//   int charisin(int c, const char *set, uint16_t count)   1 when c is one of the first count bytes
#ifndef TEV_ENGINE_BASE_STRMATCH_H
#define TEV_ENGINE_BASE_STRMATCH_H

#include <cstdint>

int strmat(const char *a, const char *b, int fold);
int strnmat(const char *a, const char *b, uint16_t n, int fold);
int wild_match(const char *pattern, const char *name, int fold);
char *mem_strndup(const char *s, uint16_t n);
int charisin(int c, const char *set, uint16_t count);

#endif
