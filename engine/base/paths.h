// Path and file-name helpers: splitting, joining, building a name from directory, base and
// extension, canonicalising "." and "..", full paths, path-list search, splitting a command text
// into an argument vector, and the number readers of the script reader.
//
// Paths are POSIX paths: '/' is the one separator (a backslash is an ordinary character of a
// name), names keep their case, and a path holds no drive prefix, so "x:y" is a file name. The
// byte after a lead byte of a double-byte character (dbcs.h) is never taken for a separator.
// Strings returned as "allocated" come from mem_alloc (null when memory runs out); the caller
// frees them with mem_free.
//
// Signatures:
//   uint16_t rootloc(const char *path)      offset of the file-name part: behind the last '/', else 0
//   int has_drv(const char *path)           0: POSIX paths have no drive prefix
//   int has_ext(const char *path)           1 when the file-name part contains '.'
//   int has_path(const char *path)          1 when rootloc is not 0
//   int is_wild(const char *text)           1 when the text contains '*' or '?'
//   char *path_of(const char *path)         allocated directory part without a trailing '/' (the
//                                           root stays "/"); "" without one; null for null
//   char *path_join(const char *dir, const char *file)   allocated; '/' put between them when both
//                                           are non-empty, dir does not end with '/' and file does
//                                           not begin with '/'
//   char *asm_fnam(const char *dir, const char *name, const char *ext, char *buf, uint16_t size)
//                                           dir (null: the name's own), base name of name and ext
//                                           (null: the name's own; "": none) into buf, cut to
//                                           size - 1 bytes, then canonicalised; returns buf
//   char *bld_fnam(const char *dir, const char *name, const char *ext)
//                                           allocated; as asm_fnam, uncut, the extension unchanged
//                                           (".obj" gives "a..obj")
//   char *can_path(char *path)              canonicalises in place: empty components and "." go,
//                                           ".." removes the component before it (kept at the
//                                           start of a relative path; the parent of the root is
//                                           the root); "." for a path that comes out empty
//   char *norm_seps(char *path)             the path (one separator kind: nothing to unify)
//   char *full_path(const char *path)       allocated absolute canonical path (current directory in
//                                           front of a relative path); null path: the current one
//   char *srchpath(const char *name, const char *list)   allocated path or null; list ':'-separated
//   int chdrv(int letter)                   0 for the one drive C (letter case ignored), else -1
//   uint16_t bld_argv(const char *text, char ***out)     number of words; *out one block: the
//                                           vector (null-terminated) followed by the words
//   uint16_t bld_argv_word(const char **cursor, char *dest)   skips separators, copies (or with a
//                                           null dest measures) one word, moves the cursor behind it
//   uint32_t getval_oct(const char **cursor), getval_hex(const char **cursor)   (getval_dec:
//                                           getval.h) white space skipped, digits read
#ifndef TEV_ENGINE_BASE_PATHS_H
#define TEV_ENGINE_BASE_PATHS_H

#include <cstdint>

#include "engine/base/getval.h"

uint16_t rootloc(const char *path);
int has_drv(const char *path);
int has_ext(const char *path);
int has_path(const char *path);
int is_wild(const char *text);
char *path_of(const char *path);
char *path_join(const char *dir, const char *file);
char *asm_fnam(const char *dir, const char *name, const char *ext, char *buf, uint16_t size);
char *bld_fnam(const char *dir, const char *name, const char *ext);
char *can_path(char *path);
char *norm_seps(char *path);
char *full_path(const char *path);
char *srchpath(const char *name, const char *list);
int chdrv(int letter);
uint16_t bld_argv(const char *text, char ***out);
uint16_t bld_argv_word(const char **cursor, char *dest);
uint32_t getval_oct(const char **cursor);
uint32_t getval_hex(const char **cursor);

#endif
