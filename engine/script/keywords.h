// Keyword tables and the word cutters of the script readers.
//
//   struct KeywordRow { id, text, len }   tables end with a row of length 0 whose id is the
//                                          table's answer when nothing matches
//   int  is_word_sep(int c)                the word-separator set of the readers: blank, tab, CR,
//        LF, Ctrl-Z, the double quote, backslash and ( ) [ ] { } < > = , . / - ! & | # $ * % ~ ' :
//   const BigSet *word_sep_set()           the same as a set (made on first use)
//   uint16_t FindKeyword(table, text, seps, &len, &kw)   first row standing at the start of text
//        (case folded) and followed by the end or a character of seps (null: is_word_sep)
//   char *FirstWord(text, seps)            lower-cased copy of the first word (leading separators
//        belong to it; it ends at the first separator after a non-separator)
//   char *NextWord(char **cursor)          cuts the next blank-separated word in place; a group
//        in braces stays in the word; null when no word is left
//   int  MatchVcsKeyword(line, &keyword, &value, &form)   1 for a configuration-keyword line;
//        form 0 plain, 1 "no" prefix, 2 with a value; keyword and value point into the line
#ifndef TEV_ENGINE_SCRIPT_KEYWORDS_H
#define TEV_ENGINE_SCRIPT_KEYWORDS_H

#include <cstdint>

struct BigSet;

struct KeywordRow {
  uint16_t id;
  const char *text;
  uint16_t len;
};

int is_word_sep(int c);
const BigSet *word_sep_set();
uint16_t FindKeyword(const KeywordRow *table, const char *text, const BigSet *seps,
                     uint16_t *len, const char **kw);
char *FirstWord(const char *text, const BigSet *seps);
char *NextWord(char **cursor);
int MatchVcsKeyword(const char *line, const char **keyword, const char **value, int *form);

#endif
