// Double-byte strings: every string function of the engine that looks at characters goes through
// these, so that a double-byte character of an Asian code page is never split, matched by half or
// case-converted.
//
// A byte is a lead byte when its entry in the live CharTable (locales.h) has CT_LEAD; a lead byte
// followed by a non-NUL byte forms one double-byte character, every other byte is a single-byte
// character (a lead byte right before the NUL is single). The built-in "C" table marks no lead
// bytes. A character's value is its byte (0..255), or lead * 256 + trail. Only single-byte
// characters have case forms (the CharTable's columns). The table is read on every byte, so a
// newly published LC_CTYPE table takes effect at once.
//
// A null string argument never faults; the results for null are given below.
//
// Signatures:
//   int mb_charlen(const char *s, int room)            0 at the NUL, 2 double-byte (room >= 2), 1 (null: 0)
//   int mb_getchar(uint16_t *value, const char *s, int room)   bytes used; value stored when not null
//   int mb_to_wide(uint16_t *out, const char *s, int count)    characters stored; 0 follows when < count
//   int mb_from_wide(char *buf, const uint16_t *values, int size)  bytes written; NUL follows when < size
//   int mb_bytetype(const char *s, int index)          0 single, 1 lead byte, 2 trail byte
//   size_t mb_strlen(const char *s)                    characters
//   char *mb_strchr(const char *s, int c)              first single-byte character c (null: null);
//   char *mb_strrchr(const char *s, int c)             last; c == 0 finds the NUL
//   char *mb_strstr(const char *s, const char *sub)    "" sub gives s; "" s gives null; null sub gives s
//   char *mb_strpbrk(const char *s, const char *set)   first character that occurs in set
//   size_t mb_strspn(const char *s, const char *set)   bytes of the leading part made of set's characters
//   size_t mb_strcspn(const char *s, const char *set)  bytes of the leading part without them
//   char *mb_strtok(char *s, const char *delims)       one library-wide saved position
//   int mb_stricmp(const char *a, const char *b)       0, 1 or -1 (both null 0, a null -1, b null 1)
//   int mb_strnicmp(const char *a, const char *b, int n)   over at most n characters; n 0 gives 0
//   char *mb_strupr(char *s), char *mb_strlwr(char *s)     single-byte characters, in place
//   char *mb_strrev(char *s)                           characters reversed, double-byte kept in order
//   size_t mb_strupr_copy(char *dst, const char *src, size_t room)
//                                                      src's mb_strupr into dst: its length when it
//                                                      fits in room bytes with its NUL, else room
//                                                      (dst then holds no finished string)
//   mb_stricmp2, mb_strnicmp2: second names of mb_stricmp and mb_strnicmp
//   dbcs_strchr, dbcs_stricmp, dbcs_strlwr, dbcs_strpbrk, dbcs_strrchr, dbcs_strstr, dbcs_strupr:
//                                                      the mb_ functions of the same ending
//   int mb_init_lead_bytes(uint8_t ranges[6])          1 with DOS's lead-byte ranges, else 0; Linux
//                                                      has no such table, so always 0
#ifndef TEV_ENGINE_BASE_DBCS_H
#define TEV_ENGINE_BASE_DBCS_H

#include <cstddef>
#include <cstdint>

int mb_charlen(const char *s, int room);
int mb_getchar(uint16_t *value, const char *s, int room);
int mb_to_wide(uint16_t *out, const char *s, int count);
int mb_from_wide(char *buf, const uint16_t *values, int size);
int mb_bytetype(const char *s, int index);
size_t mb_strlen(const char *s);
char *mb_strchr(const char *s, int c);
char *mb_strrchr(const char *s, int c);
char *mb_strstr(const char *s, const char *sub);
char *mb_strpbrk(const char *s, const char *set);
size_t mb_strspn(const char *s, const char *set);
size_t mb_strcspn(const char *s, const char *set);
char *mb_strtok(char *s, const char *delims);
int mb_stricmp(const char *a, const char *b);
int mb_stricmp2(const char *a, const char *b);
int mb_strnicmp(const char *a, const char *b, int n);
int mb_strnicmp2(const char *a, const char *b, int n);
char *mb_strupr(char *s);
char *mb_strlwr(char *s);
char *mb_strrev(char *s);
size_t mb_strupr_copy(char *dst, const char *src, size_t room);
int mb_init_lead_bytes(uint8_t ranges[6]);

char *dbcs_strchr(const char *s, int c);
char *dbcs_strrchr(const char *s, int c);
char *dbcs_strstr(const char *s, const char *sub);
char *dbcs_strpbrk(const char *s, const char *set);
int dbcs_stricmp(const char *a, const char *b);
char *dbcs_strupr(char *s);
char *dbcs_strlwr(char *s);

#endif
