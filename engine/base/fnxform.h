// File-name transforms: library-member references lib(member), short extensions, name
// truncation, comparisons that ignore directories, the word transforms that the script language
// applies to every word of a macro value for its file-name modifiers (B base name, D directory
// part, F file name, R name without extension), and the file-name character sets.
//
// Names are NUL-terminated byte strings; double-byte characters (dbcs.h) are never split. The
// file-name part of a word starts just behind its last '/' (POSIX paths: no drive prefix, the
// backslash is an ordinary character); white space ends a word.
//
// A NameTransform gets the string's length before the transforms, the word's start index and the
// string; it edits the word in place (never lengthening the string) and returns 1 when it changed
// the word, 0 otherwise, or a number of 2 or more to ask for that many more bytes. A transform
// asked about a string of length 0 does nothing and returns 0.
//
// In-place editors that can lengthen a text take its buffer size and return 0, or -1 when the
// result would not fit (the text is then unchanged).
//
// Signatures:
//   int set_suffix(char *name, size_t size, const char *suffix)   0 or -1; leading '.' of the suffix
//                                           dropped, suffix cut to 3 characters, replaces the
//                                           extension of the file-name part or is appended
//   int is_member_ref(const char *name)     1 when the name contains '('
//   int member_of(const char *name, char *buf, size_t size)   member text, blanks squeezed ("" when
//                                           none): 0, or -1 when it does not fit (buf then "")
//   void ext_of(const char *name, char buf[4])   extension of at most 3 characters, else ""
//   int cmp_base_names(const char *a, const char *b), cmp_stem_names(const char *a, const char *b)
//                                           0 equal (case ignored), else the last comparison's result
//   int has_suffix(const char *suffix, const char *name, int exact)   1 or 0
//   void truncate_name(int base_max, int ext_max, char *name)
//   size_t base_offset(const char *word)    offset of the word's file-name part
//   size_t find_in_set(const char *s, const BigSet *set)   first member's index, else the length
//   int split_path(size_t dir_size, size_t name_size, char *name_buf, char *dir_buf,
//                  int *drive, const char *path)   the drive letter (also in *drive), or 0 when a
//                                           part does not fit
//   void init_name_sets(BigSet **names, BigSet **seps)   sets made when null, then filled
//   int transform_words(char **s, NameTransform xf)   1 when any word changed, 0 otherwise (also
//                                           when out of memory)
//   xf_strip_dir (F), xf_strip_ext (R), xf_base_name (B), xf_dir_part (D), xf_strip_member,
//   xf_keep_ext, xf_strip_dir_keep_ext      the transforms
//   int cut_member(char *word, char **saved)   1 when the word's "(member)" was taken off (the
//                                           member kept in an allocated copy), else 0
//   int paste_member(char *word, size_t room, char **saved)   puts "(member)" back behind the word
//                                           (room: bytes of the buffer from word on) and frees the
//                                           copy: 0, or -1 when it does not fit (copy kept)
#ifndef TEV_ENGINE_BASE_FNXFORM_H
#define TEV_ENGINE_BASE_FNXFORM_H

#include <cstddef>

struct BigSet;

typedef int (*NameTransform)(size_t len, size_t start, char *s);

int set_suffix(char *name, size_t size, const char *suffix);
int is_member_ref(const char *name);
int member_of(const char *name, char *buf, size_t size);
void ext_of(const char *name, char buf[4]);
int cmp_base_names(const char *a, const char *b);
int cmp_stem_names(const char *a, const char *b);
int has_suffix(const char *suffix, const char *name, int exact);
void truncate_name(int base_max, int ext_max, char *name);
size_t base_offset(const char *word);
size_t find_in_set(const char *s, const BigSet *set);
int split_path(size_t dir_size, size_t name_size, char *name_buf, char *dir_buf, int *drive,
               const char *path);
void init_name_sets(BigSet **names, BigSet **seps);
int transform_words(char **s, NameTransform xf);
int xf_strip_dir(size_t len, size_t start, char *s);
int xf_strip_ext(size_t len, size_t start, char *s);
int xf_base_name(size_t len, size_t start, char *s);
int xf_dir_part(size_t len, size_t start, char *s);
int xf_strip_member(size_t len, size_t start, char *s);
int xf_keep_ext(size_t len, size_t start, char *s);
int xf_strip_dir_keep_ext(size_t len, size_t start, char *s);
int cut_member(char *word, char **saved);
int paste_member(char *word, size_t room, char **saved);

#endif
