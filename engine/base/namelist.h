// Name lists: the build engine's plain lists of texts (target names, dependents, search paths,
// option arguments, the words of a script line), each entry with a 16-bit caller value, and the
// ways to make them from texts: words (a group in braces stays one word), wildcard words expanded
// to the matching file names (several directories may be given in front as "{dir1;dir2}"), lines
// of a list file and pieces of a text cut at a set of separator characters.
//
// A NameList is the first node or null (the empty list). A node and its inline text are one block
// from mem_alloc; a grown text lives in a block of its own that the node owns. Whoever makes a
// list frees it with FREE_NAMELIST. Appending walks to the end: linear in the list's length.
//
// Signatures (list references are NameList *; "node" results are NameListNode *):
//   NameListNode *append_namelist(NameList *list, const char *text, uint16_t value)
//                                           null text: nothing appended (null result)
//   NameListNode *append_namelist_n(NameList *list, const char *bytes, size_t n, uint16_t value)
//                                           n bytes, the terminating zero included
//   int new_namelist_node(NameListNode *next, NameListNode **out, const char *text, uint16_t value)
//                                           1, or 0 (null text or no memory: *out null)
//   void drop_namelist_head(NameList *list)
//   NameList copy_namelist(NameList list)
//   int grow_namelist_node(NameListNode *node, size_t n)       1, or 0 out of memory; the text
//                                           moves into a block of n bytes of its own (a buffer
//                                           of n bytes or more stays as it is)
//   int FREE_NAMELIST(NameList *list)       frees every node; *list becomes null; 0
//   void move_namelist(NameList *target, NameList *source)
//   char *join_namelist(NameList list)      allocated, texts joined by single blanks; null if empty
//   int find_namelist(const char *text, NameList list, int fold)
//   int find_namelist_containing(const char *text, size_t len, NameList list, int fold,
//                                NameListNode **out)
//   int find_namelist_substr(const char *text, NameList list, int fold, NameListNode **out)
//   int find_namelist_word(const char *name, NameList list, int fold, const BigSet *seps,
//                          NameListNode **out)
//   int read_namelist(const char *file, NameList *list)   1, or 0 when the file cannot be opened;
//                                           lines of any length (each one entry, blanks squeezed)
//   int write_namelist(NameList list, const char *file)   1 or 0; the file is replaced; every
//                                           entry is written as "\r\n" and its text
//   NameList split_words(const char *text)
//   NameList add_words_namelist(NameList list, const char *text, uint16_t value)
//   void expand_wild_names(NameList *list, const char *word, uint16_t value)
//   NameList split_namelist_set(NameList list, const char *text, const BigSet *set, int sort,
//                               int keep_duplicates)
//   void drop_duplicate_next(NameList list)
//   size_t namelist_count(NameList list), namelist_total_length(NameList list)
//   NameListNode *namelist_last(NameList), namelist_before_last(NameList),
//                 namelist_nth(NameList, size_t n)     n from 1; 0 or past the end: the last
//   void argv_to_namelist(NameList *list, char **argv, const char *option, int all)
//   void append_to_last_name(NameList *list, const char *text, uint16_t value)
//                                           the last entry's text is extended by text and takes
//                                           the value; an empty list gets a new entry
//   void move_expand_list(FileNameNode **names, NameList *list, uint16_t value)
//                                           the file names of expand (filesys.h) appended, their
//                                           nodes freed; *names becomes null
//
// Options start with '-' only: a word that starts with '/' is a path.
#ifndef TEV_ENGINE_BASE_NAMELIST_H
#define TEV_ENGINE_BASE_NAMELIST_H

#include <cstddef>
#include <cstdint>

struct BigSet;
struct FileNameNode;

struct NameListNode {
  NameListNode *next;  // null at the end
  uint16_t value;      // the owner's value (origin, flags)
  size_t size;         // bytes of the text buffer: length + 1, or the grown size
  char *text;          // the inline text right behind the node, or a block the node owns
};

typedef NameListNode *NameList;

NameListNode *append_namelist(NameList *list, const char *text, uint16_t value);
NameListNode *append_namelist_n(NameList *list, const char *bytes, size_t n, uint16_t value);
int new_namelist_node(NameListNode *next, NameListNode **out, const char *text, uint16_t value);
void drop_namelist_head(NameList *list);
NameList copy_namelist(NameList list);
int grow_namelist_node(NameListNode *node, size_t n);
extern "C" int FREE_NAMELIST(NameList *list);
void move_namelist(NameList *target, NameList *source);
char *join_namelist(NameList list);
int find_namelist(const char *text, NameList list, int fold);
int find_namelist_containing(const char *text, size_t len, NameList list, int fold,
                             NameListNode **out);
int find_namelist_substr(const char *text, NameList list, int fold, NameListNode **out);
int find_namelist_word(const char *name, NameList list, int fold, const BigSet *seps,
                       NameListNode **out);
int read_namelist(const char *file, NameList *list);
int write_namelist(NameList list, const char *file);
NameList split_words(const char *text);
NameList add_words_namelist(NameList list, const char *text, uint16_t value);
void expand_wild_names(NameList *list, const char *word, uint16_t value);
NameList split_namelist_set(NameList list, const char *text, const BigSet *set, int sort,
                            int keep_duplicates);
void drop_duplicate_next(NameList list);
size_t namelist_count(NameList list);
size_t namelist_total_length(NameList list);
NameListNode *namelist_last(NameList list);
NameListNode *namelist_before_last(NameList list);
NameListNode *namelist_nth(NameList list, size_t n);
void argv_to_namelist(NameList *list, char **argv, const char *option, int all);
void append_to_last_name(NameList *list, const char *text, uint16_t value);
void move_expand_list(FileNameNode **names, NameList *list, uint16_t value);

#endif
