// Name lists and the ways to build them from texts, list files and wildcard words.
#include "engine/base/namelist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/bigset.h"
#include "engine/base/dbcs.h"
#include "engine/base/filesys.h"
#include "engine/base/locales.h"
#include "engine/base/mem.h"
#include "engine/base/paths.h"
#include "engine/base/strutil.h"

namespace {

// Points to the first byte behind the header, where make_node reserves the n text bytes.
inline char *inline_text(NameListNode *node) { return reinterpret_cast<char *>(node + 1); }
// Ownership is read off the pointer itself, with no flag kept: a text at any other address counts
// as a separate block and gets its own mem_free. Never point text at memory that mem_free cannot
// take.
inline bool is_inline(NameListNode *node) { return node->text == inline_text(node); }

// Step for walking double-byte text. A lead byte directly before the terminating zero counts as 1,
// so that a walk cannot jump over the end of the string.
inline size_t char_len(const char *p) {
  return (ct_is_lead(static_cast<unsigned char>(p[0])) && p[1] != 0) ? 2 : 1;
}

inline bool is_white(unsigned char c) { return (ct_class(c) & CT_SPACE) != 0; }

// Here n is the whole buffer size and no zero is added: append_namelist passes 4 for "abc". The
// bytes are copied by count, so zeros inside them survive. Gives null when memory runs out.
NameListNode *make_node(const char *bytes, size_t n, uint16_t value, NameListNode *next) {
  NameListNode *node = static_cast<NameListNode *>(mem_alloc(sizeof(NameListNode) + n));
  if (node == nullptr) return nullptr;
  node->next = next;
  node->value = value;
  node->size = n;
  node->text = inline_text(node);
  if (n > 0) memcpy(node->text, bytes, n);
  return node;
}

// The text has to go first, because both the test and the pointer are read from the node.
void free_node(NameListNode *node) {
  if (!is_inline(node)) mem_free(node->text);
  mem_free(node);
}

// The slot that holds the list's terminating null: appending there links a node at the end.
NameListNode **tail_slot(NameList *list) {
  // Starting at the head pointer makes the empty list an ordinary case: the slot returned is then
  // list itself.
  NameListNode **slot = list;
  while (*slot != nullptr) slot = &(*slot)->next;
  return slot;
}

// Accepts the result of make_node unchecked. A null node leaves the list as it was and is passed
// on, which is how the append functions report a failed allocation.
NameListNode *link_last(NameList *list, NameListNode *node) {
  if (node == nullptr) return nullptr;
  NameListNode **slot = list;
  while (*slot != nullptr) slot = &(*slot)->next;
  *slot = node;
  return node;
}

}  // namespace

NameListNode *append_namelist(NameList *list, const char *text, uint16_t value) {
  if (list == nullptr || text == nullptr) return nullptr;
  return link_last(list, make_node(text, strlen(text) + 1, value, nullptr));
}

// The bytes need a zero somewhere within n, since join_namelist, find_namelist and write_namelist
// read the text as a C string.
NameListNode *append_namelist_n(NameList *list, const char *bytes, size_t n, uint16_t value) {
  if (list == nullptr || bytes == nullptr) return nullptr;
  return link_last(list, make_node(bytes, n, value, nullptr));
}

// The new node points at next, but no list head is changed. To put it in front of a list, the
// caller passes the old head as next and stores *out as the new one.
int new_namelist_node(NameListNode *next, NameListNode **out, const char *text, uint16_t value) {
  if (out == nullptr) return 0;
  *out = text == nullptr ? nullptr : make_node(text, strlen(text) + 1, value, next);
  return *out != nullptr ? 1 : 0;
}

void drop_namelist_head(NameList *list) {
  if (list == nullptr || *list == nullptr) return;
  NameListNode *head = *list;
  *list = head->next;
  free_node(head);
}

// Copies by buffer size, so bytes behind the first zero and grown space come along. A grown text
// becomes inline in the copy.
NameList copy_namelist(NameList list) {
  NameList copy = nullptr;
  NameListNode **slot = &copy;
  for (NameListNode *n = list; n != nullptr; n = n->next) {
    NameListNode *c = make_node(n->text, n->size, n->value, nullptr);
    // Out of memory ends the copy early: the result is then a shorter but properly terminated
    // list.
    if (c == nullptr) break;
    *slot = c;
    slot = &c->next;
  }
  return copy;
}

// After a successful growth, pointers to the old text must be fetched again from the node, because
// the buffer may have moved.
int grow_namelist_node(NameListNode *node, size_t n) {
  if (node == nullptr) return 0;
  // A buffer never shrinks here: a smaller size would cut the text on the next move.
  if (n <= node->size) return 1;
  // An inline text is part of the node's own block and cannot be reallocated alone, so the first
  // growth allocates and later ones use mem_realloc.
  char *block = is_inline(node) ? static_cast<char *>(mem_alloc(n))
                                : static_cast<char *>(mem_realloc(node->text, n));
  if (block == nullptr) return 0;
  // This test still sees the old buffer, as node->text is only replaced below. In the other case
  // mem_realloc has already carried the bytes over.
  if (is_inline(node)) memcpy(block, node->text, node->size);
  // Growing from 6 to 32 bytes clears the 26 bytes from offset 6 on.
  memset(block + node->size, 0, n - node->size);
  node->text = block;
  node->size = n;
  return 1;
}

extern "C" int FREE_NAMELIST(NameList *list) {
  if (list == nullptr) return 0;
  while (*list != nullptr) drop_namelist_head(list);
  return 0;
}

// Entries are rebuilt in the target, not relinked, so pointers to source nodes are dead
// afterwards. With a null target the source is simply emptied.
void move_namelist(NameList *target, NameList *source) {
  if (source == nullptr) return;
  NameListNode **slot = target != nullptr ? tail_slot(target) : nullptr;
  while (*source != nullptr) {
    NameListNode *n = *source;
    if (slot != nullptr) {
      NameListNode *node = make_node(n->text, n->size, n->value, nullptr);
      if (node != nullptr) {
        *slot = node;
        slot = &node->next;
      }
    }
    // Runs even when the copy could not be made: that entry is lost, but the loop always ends with
    // an empty source.
    drop_namelist_head(source);
  }
}

char *join_namelist(NameList list) {
  if (list == nullptr) return nullptr;
  // The length first, so that the text is written once into a block of its size.
  size_t total = 0;
  // The extra byte pays for the blank in front of each later entry and, for the first, for the
  // final zero: "a" and "b" need 2 + 2 = 4 bytes.
  for (NameListNode *n = list; n != nullptr; n = n->next) total += strlen(n->text) + 1;
  char *p = static_cast<char *>(mem_alloc(total));
  if (p == nullptr) return nullptr;
  char *w = p;
  for (NameListNode *n = list; n != nullptr; n = n->next) {
    if (n != list) *w++ = ' ';
    size_t len = strlen(n->text);
    memcpy(w, n->text, len);
    w += len;
  }
  *w = 0;
  return p;
}

int find_namelist(const char *text, NameList list, int fold) {
  if (text == nullptr) return 0;
  for (NameListNode *n = list; n != nullptr; n = n->next)
    if (fold ? dbcs_stricmp(n->text, text) == 0 : strcmp(n->text, text) == 0) return 1;
  return 0;
}

int find_namelist_containing(const char *text, size_t len, NameList list, int fold,
                             NameListNode **out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr) return 0;
  for (NameListNode *n = list; n != nullptr; n = n->next) {
    // The whole buffer is searched, not just the part up to the first zero, and a result below its
    // size counts as a hit. Note that the case argument is the reverse of fold.
    if (find_substr_n(len, n->size, fold ? 0 : 1, n->text, text) < n->size) {
      if (out != nullptr) *out = n;
      return 1;
    }
  }
  return 0;
}

int find_namelist_substr(const char *text, NameList list, int fold, NameListNode **out) {
  return find_namelist_containing(text, text ? strlen(text) : 0, list, fold, out);
}

int find_namelist_word(const char *name, NameList list, int fold, const BigSet *seps,
                       NameListNode **out) {
  if (out != nullptr) *out = nullptr;
  if (name == nullptr || *name == 0) return 0;
  for (NameListNode *n = list; n != nullptr; n = n->next) {
    const char *p = find_str(fold, name, n->text);  // only the first occurrence counts
    if (p == nullptr) continue;
    // The order of the two tests matters: p[-1] may only be read when the hit is not at the start
    // of the text.
    bool start = p == n->text || bigset_member(static_cast<unsigned char>(p[-1]), seps);
    // The end of the word is left to word_at: with a blank as separator, "lib" in "lib/x.lib"
    // starts correctly but is refused.
    if (start && word_at(fold, seps, p, name)) {
      if (out != nullptr) *out = n;
      return 1;
    }
  }
  return 0;
}

int read_namelist(const char *file, NameList *list) {
  if (file == nullptr || list == nullptr) return 0;
  FILE *f = fopen(file, "rb");
  if (f == nullptr) return 0;
  std::string line;
  // Turns the collected line into at most one entry. squeeze_blanks edits in place and needs a
  // terminated, writable buffer, hence the copy. Lines with nothing but blanks add no entry.
  auto flush = [&]() {
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back(0);
    squeeze_blanks(buf.data());
    if (!is_blank_string(buf.data())) append_namelist(list, buf.data(), 0);
    line.clear();
  };
  int c;
  bool pending = false;
  while ((c = fgetc(f)) != EOF) {
    if (c == '\n') {
      flush();
      pending = false;
    } else {
      line.push_back(static_cast<char>(c));
      pending = true;
    }
  }
  // Only a last line without a newline is still waiting here; after a final '\n' pending is false.
  if (pending) flush();
  fclose(f);
  return 1;
}

int write_namelist(NameList list, const char *file) {
  if (file == nullptr) return 0;
  FILE *f = fopen(file, "wb");
  if (f == nullptr) return 0;
  bool ok = true;
  for (NameListNode *n = list; n != nullptr; n = n->next) {
    // The break comes before the text, so the file begins with an empty line and ends without a
    // newline. read_namelist copes with both: it skips the blank line and flushes the pending last
    // one.
    if (fputs("\r\n", f) < 0 || fputs(n->text, f) < 0) ok = false;
  }
  // Buffered output may reach the disk only at this point, so a write error can first show up
  // here.
  if (fclose(f) != 0) ok = false;
  return ok ? 1 : 0;
}

NameList split_words(const char *text) {
  NameList words = nullptr;
  if (text == nullptr) return words;
  const char *p = text;
  while (true) {
    while (*p != 0 && char_len(p) == 1 && is_white(static_cast<unsigned char>(*p))) ++p;
    if (*p == 0) break;
    const char *start = p;
    // The length is tested first so that a double-byte character is never taken for white space.
    while (*p != 0 && (char_len(p) == 2 || !is_white(static_cast<unsigned char>(*p)))) {
      if (*p == '{') {
        // A matched group is passed over in one step, blanks included, and the word goes on behind
        // it: "{x y}.h" is one word. Without a partner the brace is an ordinary character.
        const char *close = match_bracket('{', '}', p);
        if (close != nullptr) {
          p = close + 1;
          continue;
        }
      }
      p += char_len(p);
    }
    std::string w(start, static_cast<size_t>(p - start));
    append_namelist(&words, w.c_str(), 0);
  }
  return words;
}

void expand_wild_names(NameList *list, const char *word, uint16_t value) {
  if (list == nullptr || word == nullptr) return;
  std::string w = word;
  while (!w.empty() && is_blank_char(static_cast<unsigned char>(w.back()))) w.pop_back();
  // The name part follows the last '}' or '/' (never a trail byte of a double-byte character).
  size_t name_at = 0;
  for (size_t i = 0; i < w.size(); i += char_len(w.c_str() + i))
    if (w[i] == '}' || w[i] == '/') name_at = i + 1;
  std::string name = w.substr(name_at);
  std::vector<std::string> dirs;
  if (name_at > 0 && w[name_at - 1] == '/') {
    size_t from = 0;
    for (size_t i = 0; i < name_at; i += char_len(w.c_str() + i))
      if (w[i] == '{' || w[i] == ';') from = i + 1;
    dirs.push_back(w.substr(from, name_at - from));
  } else if (name_at > 0) {
    // For "{src;lib}*.c" close is 8 and open is 0, so group is "src;lib" and the search order
    // becomes "lib", "src". Without a '{' the group starts at the beginning of the word.
    size_t close = name_at - 1;
    size_t open = w.rfind('{', close);
    std::string group = open == std::string::npos ? w.substr(0, close) : w.substr(open + 1, close - open - 1);
    std::vector<std::string> items;
    size_t s = 0;
    while (true) {
      size_t semi = group.find(';', s);
      items.push_back(group.substr(s, semi == std::string::npos ? std::string::npos : semi - s));
      if (semi == std::string::npos) break;
      s = semi + 1;
    }
    dirs.assign(items.rbegin(), items.rend());  // the last directory is searched first
  } else {
    // One empty directory makes the loop below run once, with the name alone.
    dirs.emplace_back();
  }
  for (const std::string &d : dirs) {
    char *pattern = bld_fnam(d.c_str(), name.c_str(), nullptr);
    if (pattern == nullptr) return;
    FileNameNode *names = expand(pattern, 1);
    mem_free(pattern);
    bool any = false;
    // Only a nonempty name counts as a match. A list holding just empty names is freed below and
    // the next directory is tried.
    for (FileNameNode *n = names; n != nullptr; n = n->next) any = any || n->name[0] != 0;
    if (any) {
      move_expand_list(&names, list, value);
      return;
    }
    while (names != nullptr) {
      FileNameNode *next = names->next;
      mem_free(names);
      names = next;
    }
  }
}

// With a null list the names are only freed. A name whose node cannot be allocated is freed too,
// so *names always ends up null.
void move_expand_list(FileNameNode **names, NameList *list, uint16_t value) {
  if (names == nullptr) return;
  // One walk to the end, then each name is linked behind the one before.
  NameListNode **slot = list != nullptr ? tail_slot(list) : nullptr;
  while (*names != nullptr) {
    FileNameNode *n = *names;
    *names = n->next;
    if (slot != nullptr) {
      NameListNode *node = make_node(n->name, strlen(n->name) + 1, value, nullptr);
      if (node != nullptr) {
        *slot = node;
        slot = &node->next;
      }
    }
    mem_free(n);
  }
}

// Callers must take the returned head, because an empty list gets its first node here. The words
// are only a temporary list: their texts are copied before it is freed.
NameList add_words_namelist(NameList list, const char *text, uint16_t value) {
  NameList words = split_words(text);
  for (NameListNode *n = words; n != nullptr; n = n->next) {
    if (is_wild(n->text))
      expand_wild_names(&list, n->text, value);
    else
      append_namelist(&list, n->text, value);
  }
  FREE_NAMELIST(&words);
  return list;
}

NameList split_namelist_set(NameList list, const char *text, const BigSet *set, int sort,
                            int keep_duplicates) {
  if (text == nullptr) return list;
  std::vector<std::string> pieces;
  // A double-byte character is never a separator, and with a null set nothing is, so the text
  // stays one piece.
  auto sep = [&](const char *p) {
    return set != nullptr && char_len(p) == 1 && bigset_member(static_cast<unsigned char>(*p), set);
  };
  const char *p = text;
  while (*p != 0 && sep(p)) ++p;
  while (*p != 0) {
    const char *start = p;
    while (*p != 0 && !sep(p)) p += char_len(p);
    std::string piece(start, static_cast<size_t>(p - start));
    // Trailing blanks go before sorting and comparing, so that "a  " and "a" count as the same
    // piece.
    piece.resize(static_cast<size_t>(end_of_text(piece.c_str()) - piece.c_str()));
    pieces.push_back(std::move(piece));
    while (*p != 0 && sep(p)) ++p;
  }
  // Only the new pieces are sorted; entries already in list keep their place in front.
  if (sort) std::sort(pieces.begin(), pieces.end());  // ascending byte order
  // The search covers the list as it grows, so a piece is dropped whether its twin was there
  // before or came from this text.
  for (const std::string &piece : pieces)
    if (keep_duplicates || !find_namelist(piece.c_str(), list, 0)) append_namelist(&list, piece.c_str(), 0);
  return list;
}

// Compares neighbours only, so equal texts further apart both stay. The first node of a run
// survives with its value, and n moves on only when the run is gone.
void drop_duplicate_next(NameList list) {
  for (NameListNode *n = list; n != nullptr; n = n->next) {
    while (n->next != nullptr && strcmp(n->next->text, n->text) == 0) {
      NameListNode *dup = n->next;
      n->next = dup->next;
      free_node(dup);
    }
  }
}

size_t namelist_count(NameList list) {
  size_t k = 0;
  for (NameListNode *n = list; n != nullptr; n = n->next) ++k;
  return k;
}

// Adds buffer sizes, not string lengths: terminating zeros and grown space are included.
size_t namelist_total_length(NameList list) {
  size_t k = 0;
  for (NameListNode *n = list; n != nullptr; n = n->next) k += n->size;
  return k;
}

NameListNode *namelist_last(NameList list) {
  if (list == nullptr) return nullptr;
  while (list->next != nullptr) list = list->next;
  return list;
}

// A single entry is returned itself, so check that list->next is set before treating the result as
// a predecessor.
NameListNode *namelist_before_last(NameList list) {
  if (list == nullptr || list->next == nullptr) return list;
  while (list->next->next != nullptr) list = list->next;
  return list;
}

NameListNode *namelist_nth(NameList list, size_t n) {
  if (list == nullptr) return nullptr;
  if (n == 0) return namelist_last(list);
  NameListNode *node = list;
  // Counting starts at 1 on the first node: n = 3 takes two steps, and a larger n stops at the
  // last node.
  for (size_t k = 1; k < n && node->next != nullptr; k++) node = node->next;
  return node;
}

// argv_option_words chooses the words; here each one it hands over is appended with value 0.
void argv_to_namelist(NameList *list, char **argv, const char *option, int all) {
  if (list == nullptr || argv == nullptr) return;
  argv_option_words(argv, option, all, [list](const char *word) { append_namelist(list, word, 0); });
}

void append_to_last_name(NameList *list, const char *text, uint16_t value) {
  if (list == nullptr || text == nullptr) return;
  if (*list == nullptr) {
    append_namelist(list, text, value);
    return;
  }
  // The slot is kept instead of the node, because the last node is replaced as a whole.
  NameListNode **slot = list;
  while ((*slot)->next != nullptr) slot = &(*slot)->next;
  // Joins up to the first zero, so spare grown bytes are dropped: "ab" and "cd" give a buffer of
  // 5. The old node is freed only once the new one exists, so a failed allocation changes nothing;
  // afterwards pointers to the old node are dead.
  std::string joined = std::string((*slot)->text) + text;
  NameListNode *node = make_node(joined.c_str(), joined.size() + 1, value, nullptr);
  if (node == nullptr) return;
  free_node(*slot);
  *slot = node;
}
