// String utilities of the build engine: blanks and character sets, trimming and squeezing,
// searching, in-place editing, allocated strings, argument vectors and date texts.
//
// Functions that test characters step over double-byte characters whole (dbcs.h) and never take a
// byte of one for a blank, a set member or a match; functions that work at byte positions count
// bytes. Case-insensitive comparisons use the upper-case forms of the live CharTable. Sets are
// BigSets over 0..255.
//
// Vocabulary: a blank is space, tab, line feed or carriage return (the library-wide blank set);
// white space is a single-byte character whose CharTable class has CT_SPACE.
//
// In-place editors that can lengthen a string take the size of its buffer (the byte after the
// buffer pointer in the argument list) and return 0 when done, -1 when the result would not fit
// (the string is then unchanged): they never write past the buffer.
//
// Signatures:
//   void blank_set()                        makes the blank set on first use
//   const BigSet *blank_set_get()           the blank set (made when needed)
//   int  is_blank_char(int c), is_blank_char2(int c)       1 for a blank
//   int  is_blank_string(const char *s)     1 for null, empty or only blanks
//   char *skip_white(const char *s)         past leading spaces and tabs
//   void skip_field(int mode, const char **cursor)   0: over white space; 1: to the next white space
//   char *span_set(const char *s, const BigSet *set) first character not in the set
//   void trim_left_set(char *s, const BigSet *set), trim_right_set(char *s, const BigSet *set)
//   int  squeeze_set(char *s, const BigSet *set)     1 when anything was removed
//   int  squeeze_blanks(char *s)            white space trimmed, inner runs to one space; 1 or 0
//   void trim_trailing_blanks(char *s)
//   char *end_of_text(const char *s)        just after the last non-blank (s when all are blanks)
//   char *last_char_ptr(const char *s)      last byte; s when empty; null for null
//   int  last_char(const char *s)           last byte; 0 for empty or null
//   size_t find_blank_run(const char *s, size_t n)   index of the first tab, or of the second of
//                                           two spaces in a row, among the n bytes; n when none
//                                           (bytes, as a byte-wise squeeze of blanks needs them)
//   size_t find_char_n(size_t count, int c, int exact, const char *text)
//   size_t find_substr_n(size_t sublen, size_t textlen, int exact, const char *text, const char *sub)
//                                           index of the first occurrence; textlen when absent,
//                                           for an empty substring or one longer than the text
//   char *find_str(int ignore_case, const char *sub, const char *s)     first occurrence or null
//   long index_of(const char *sub, const char *s)                       index or -1
//   int  which_first(int ignore_case, const char *s, const char *first, const char *second)
//                                           0 neither occurs; 2 the first occurs and the second
//                                           not or later; else 1
//   int  word_at(int ignore_case, const BigSet *seps, const char *pos, const char *word)
//   int  find_word(int ignore_case, char **out, const BigSet *seps, const char *s, const char *word)
//   char *match_bracket(int open, int close, const char *s)   the matching closer or null
//   void shift_left(size_t length, size_t n, char *buf), shift_right(size_t length, size_t n, char *buf)
//   int  insert_str(size_t pos, char *s, size_t size, const char *text)       0 or -1
//   void delete_chars(size_t pos, size_t n, char *s)
//   int  append_char(int c, char *s, size_t size)                             0 or -1
//   int  enclose_str(int first, int last, char *s, size_t size)               0 or -1
//   int  wrap_str(const char *prefix, char *s, size_t size, const char *suffix)   0 or -1
//   int  remove_char(int c, int ignore_case, char *s)                         1 when any removed
//   int  replace_char(size_t count, int from, int to, int exact, char *s)     1 when any replaced
//   int  expand_tabs(int width, char *s, size_t size)     0, or -1 (no room, width not 1..80)
//   int  entab(int width, int leading_only, char *s, size_t size)   0, or -1 as expand_tabs
//   int  is_multiple(long a, long b)        1 when a is not 0 and a mod b is 0 (0 for b 0)
//   void append_alloc(char **s, const char *text)
//   void insert_alloc(size_t pos, const char *text, char **s)
//   int  replace_all(int ignore_case, const char *repl, const char *pattern, char **s)   1 or 0
//   char **argv_find_option(char **argv, const char *name)   slot of "-name" (case ignored) or null
//   void argv_join(int all, const char *opt, char **argv, char **out)   allocated " w1 w2..."
//   int  argv_is_option(const char *word, const char *name)   1 when word is "-name" (case ignored)
//   void argv_option_words(char **argv, const char *opt, int all, take)   take(word) for every word
//        when all is set, else for the non-empty words after "-opt" up to the next word with '-'
//   int  month_number(char *text)           "Jan".."Dec" (case ignored) become "01".."12": 0; else 1
//   void date_text_reorder1(char *text), date_text_reorder2(char *text)
//
// Options start with '-' only: a word that starts with '/' is a path.
#ifndef TEV_ENGINE_BASE_STRUTIL_H
#define TEV_ENGINE_BASE_STRUTIL_H

#include <cstddef>

struct BigSet;

void blank_set();
const BigSet *blank_set_get();
int is_blank_char(int c);
int is_blank_char2(int c);
int is_blank_string(const char *s);
char *skip_white(const char *s);
void skip_field(int mode, const char **cursor);
char *span_set(const char *s, const BigSet *set);
void trim_left_set(char *s, const BigSet *set);
void trim_right_set(char *s, const BigSet *set);
int squeeze_set(char *s, const BigSet *set);
int squeeze_blanks(char *s);
void trim_trailing_blanks(char *s);
char *end_of_text(const char *s);
char *last_char_ptr(const char *s);
int last_char(const char *s);

size_t find_blank_run(const char *s, size_t n);
size_t find_char_n(size_t count, int c, int exact, const char *text);
size_t find_substr_n(size_t sublen, size_t textlen, int exact, const char *text, const char *sub);
char *find_str(int ignore_case, const char *sub, const char *s);
long index_of(const char *sub, const char *s);
int which_first(int ignore_case, const char *s, const char *first, const char *second);
int word_at(int ignore_case, const BigSet *seps, const char *pos, const char *word);
int find_word(int ignore_case, char **out, const BigSet *seps, const char *s, const char *word);
char *match_bracket(int open, int close, const char *s);

void shift_left(size_t length, size_t n, char *buf);
void shift_right(size_t length, size_t n, char *buf);
int insert_str(size_t pos, char *s, size_t size, const char *text);
void delete_chars(size_t pos, size_t n, char *s);
int append_char(int c, char *s, size_t size);
int enclose_str(int first, int last, char *s, size_t size);
int wrap_str(const char *prefix, char *s, size_t size, const char *suffix);
int remove_char(int c, int ignore_case, char *s);
int replace_char(size_t count, int from, int to, int exact, char *s);
int expand_tabs(int width, char *s, size_t size);
int entab(int width, int leading_only, char *s, size_t size);
int is_multiple(long a, long b);

void append_alloc(char **s, const char *text);
void insert_alloc(size_t pos, const char *text, char **s);
int replace_all(int ignore_case, const char *repl, const char *pattern, char **s);

char **argv_find_option(char **argv, const char *name);
void argv_join(int all, const char *opt, char **argv, char **out);
int argv_is_option(const char *word, const char *name);

template <class Take>
void argv_option_words(char **argv, const char *opt, int all, Take &&take) {
  bool collecting = false;
  for (char **p = argv; *p != nullptr; ++p) {
    if (all) {
      take(*p);
    } else if (argv_is_option(*p, opt)) {
      collecting = true;
    } else if ((*p)[0] == '-') {
      collecting = false;
    } else if (collecting && (*p)[0] != 0) {
      take(*p);
    }
  }
}
int month_number(char *text);
void date_text_reorder1(char *text);
void date_text_reorder2(char *text);

#endif
