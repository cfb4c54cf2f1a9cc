// File-name transforms of macro values, member references and the file-name character sets.
#include "engine/base/fnxform.h"

#include <cstring>
#include <string>

#include "engine/base/bigset.h"
#include "engine/base/dbcs.h"
#include "engine/base/filesys.h"
#include "engine/base/locales.h"
#include "engine/base/mem.h"
#include "engine/base/strutil.h"

namespace {

// Every scan here steps by this length, so a trail byte that happens to equal '/' or '.' is not
// taken for a separator. A lead byte directly before the terminator counts as one byte, which
// keeps a step from jumping over the end.
inline size_t char_len(const char *p) {
  return (ct_is_lead(static_cast<unsigned char>(p[0])) && p[1] != 0) ? 2 : 1;
}

// The length test comes first so that the class of a lead byte cannot make a two-byte character
// look like a blank.
inline bool is_white_at(const char *p) {
  return char_len(p) == 1 && (ct_class(static_cast<unsigned char>(*p)) & CT_SPACE) != 0;
}

// Index just behind the word that starts at start.
size_t word_end(const char *s, size_t start) {
  // A start on a blank or on the terminator is returned unchanged, meaning an empty word. For
  // "a/b.c d" from 0 the result is 5.
  size_t i = start;
  while (s[i] != 0 && !is_white_at(s + i)) i += char_len(s + i);
  return i;
}

// The ranges overlap, hence memmove, and the extra byte carries the terminator along. An empty
// range changes nothing.
void erase(char *s, size_t from, size_t to) {
  if (to <= from) return;
  memmove(s + from, s + to, strlen(s + to) + 1);
}

// Offset of the file-name part within s[0..end): behind the last '/'.
size_t name_offset(const char *s, size_t end) {
  // Without a '/' the offset is 0; "a/b/c.o" gives 4, and a trailing '/' gives end, an empty name
  // part.
  size_t off = 0;
  for (size_t i = 0; i < end; i += char_len(s + i))
    if (s[i] == '/') off = i + 1;
  return off;
}

// Index of the first (or, with last, the final) single-byte c in s[from..end), or end.
size_t find_byte(const char *s, size_t from, size_t end, char c, bool last) {
  // Returning end for a miss lets callers use [from, hit) as the part before c whether or not c
  // was there, as set_suffix does.
  size_t hit = end;
  for (size_t i = from; i < end; i += char_len(s + i)) {
    if (char_len(s + i) == 1 && s[i] == c) {
      hit = i;
      if (!last) break;
    }
  }
  return hit;
}

// Index of the first '.' in the file-name part of the word s[start..end), or end.
size_t name_dot(const char *s, size_t start, size_t end) {
  // The word transforms cut at the first dot, so "a.tar.gz" splits after "a". set_suffix, ext_of
  // and truncate_name look for the last dot instead.
  return find_byte(s, start + name_offset(s + start, end - start), end, '.', false);
}

// Brackets mean nothing here: "lib.a(x/y.o)" would shrink to "y.o)". That is why xf_strip_dir
// takes the member out first.
int strip_dir_plain(char *s, size_t start) {
  size_t end = word_end(s, start);
  size_t off = name_offset(s + start, end - start);
  if (off == 0) return 0;
  erase(s, start, start + off);
  return 1;
}

}  // namespace

// Replaces everything from the last dot of the name part, or appends when there is none:
// "dir.d/foo" with ".obj" becomes "dir.d/foo.obj". At most three bytes of the suffix count, and an
// empty one leaves a final dot. The result is built aside, so -1 leaves the name as it was; size
// includes the terminator.
int set_suffix(char *name, size_t size, const char *suffix) {
  if (name == nullptr || suffix == nullptr) return -1;
  if (*suffix == '.') ++suffix;
  std::string suf(suffix, strnlen(suffix, 3));
  size_t len = strlen(name);
  size_t off = name_offset(name, len);
  size_t dot = find_byte(name, off, len, '.', true);
  std::string out(name, dot);
  out += '.';
  out += suf;
  if (out.size() + 1 > size) return -1;
  memcpy(name, out.c_str(), out.size() + 1);
  return 0;
}

int is_member_ref(const char *name) { return name != nullptr && strchr(name, '(') != nullptr ? 1 : 0; }

// For "lib(a.o)" the buffer receives "a.o". A name without a member is no error: it gives 0 and an
// empty buffer. -1 means there is no buffer or it is too small.
int member_of(const char *name, char *buf, size_t size) {
  if (buf == nullptr || size == 0) return -1;
  buf[0] = 0;
  if (name == nullptr) return 0;
  const char *open = dbcs_strchr(name, '(');
  if (open == nullptr) return 0;
  const char *close = match_bracket('(', ')', name);
  if (close == nullptr) return 0;
  std::string m(open + 1, static_cast<size_t>(close - open - 1));
  std::string work = m;
  squeeze_blanks(work.data());
  // Blanks are squeezed in the string's own storage, which does not update its length; this brings
  // the length back in line before the size check.
  work.resize(strlen(work.c_str()));
  if (work.size() + 1 > size) return -1;
  memcpy(buf, work.c_str(), work.size() + 1);
  return 0;
}

void ext_of(const char *name, char buf[4]) {
  buf[0] = 0;
  if (name == nullptr) return;
  size_t len = strlen(name);
  size_t off = name_offset(name, len);
  size_t dot = find_byte(name, off, len, '.', true);
  if (dot == len) return;
  const char *ext = name + dot + 1;
  size_t n = strlen(ext);
  // The buffer holds three bytes and a terminator. A longer extension is not cut but reported as
  // empty, so "x.html" gives "".
  if (n > 3 || (n > 0 && char_len(ext) == 2)) return;
  memcpy(buf, ext, n + 1);
}

// Equal base names give 0 whatever their directories, so "a/x.c" equals "b/x.c". When they differ,
// the result comes from the whole names, directories included.
int cmp_base_names(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return dbcs_stricmp(a, b);
  int r = dbcs_stricmp(a + base_offset(a), b + base_offset(b));
  if (r == 0) return 0;
  return dbcs_stricmp(a, b);
}

int cmp_stem_names(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return dbcs_stricmp(a, b);
  // The transform edits in place, so it runs on copies. "a/x.c" and "b/x.o" both shrink to "x" and
  // compare equal.
  std::string x = a, y = b;
  xf_base_name(x.size(), 0, x.data());
  xf_base_name(y.size(), 0, y.data());
  int r = dbcs_stricmp(x.c_str(), y.c_str());
  if (r == 0) return 0;
  return dbcs_stricmp(a, b);
}

int has_suffix(const char *suffix, const char *name, int exact) {
  if (suffix == nullptr || name == nullptr) return 0;
  const char *dot = dbcs_strrchr(name, '.');
  // Only names whose extension is exactly three bytes long can match.
  if (dot == nullptr || strlen(dot + 1) != 3) return 0;
  std::string want = suffix;
  // The suffix may come with or without its dot; from here on it has one, like the text at dot.
  if (want.empty() || want[0] != '.') want.insert(want.begin(), '.');
  if (want.size() > strlen(dot)) return 0;
  for (size_t i = 0; i < want.size(); i++) {
    unsigned char p = static_cast<unsigned char>(dot[i]), q = static_cast<unsigned char>(want[i]);
    if (exact ? p != q : ct_toupper(p) != ct_toupper(q)) return 0;
  }
  return 1;
}

// Both limits count bytes, and the directory is not counted. With 8 and 3, "d/longfilename.html"
// becomes "d/longfile.htm". A name without a dot gets none.
void truncate_name(int base_max, int ext_max, char *name) {
  if (name == nullptr || base_max < 0 || ext_max < 0) return;
  size_t len = strlen(name);
  size_t off = name_offset(name, len);
  size_t dot = find_byte(name, off, len, '.', true);
  // Cut lengths rounded down to a character boundary.
  auto cut = [](const char *p, size_t n, size_t max) {
    size_t i = 0;
    while (i < n) {
      size_t k = char_len(p + i);
      if (i + k > max) break;
      i += k;
    }
    return i < n ? i : n;
  };
  std::string out(name, off);
  out.append(name + off, cut(name + off, dot - off, static_cast<size_t>(base_max)));
  if (dot < len) {
    out += '.';
    const char *e = name + dot + 1;
    out.append(e, cut(e, strlen(e), static_cast<size_t>(ext_max)));
  }
  memcpy(name, out.c_str(), out.size() + 1);  // never longer
}

size_t base_offset(const char *word) {
  if (word == nullptr) return 0;
  return name_offset(word, word_end(word, 0));
}

// Returns the length of the text when nothing matches, so callers test for the terminator at the
// result. Two-byte characters never match.
size_t find_in_set(const char *s, const BigSet *set) {
  if (s == nullptr) return 0;
  size_t i = 0;
  while (s[i] != 0) {
    if (char_len(s + i) == 1 && bigset_member(static_cast<unsigned char>(s[i]), set)) return i;
    i += char_len(s + i);
  }
  return i;
}

// Success returns the current drive letter and 0 means failure. The stored directory ends in '/',
// and both sizes include the terminator. The directory is written before the name is checked, so
// it may be filled even when the result is 0.
int split_path(size_t dir_size, size_t name_size, char *name_buf, char *dir_buf, int *drive,
               const char *path) {
  if (name_buf == nullptr || dir_buf == nullptr || path == nullptr) return 0;
  if (name_size > 0) name_buf[0] = 0;
  if (dir_size > 0) dir_buf[0] = 0;
  const int letter = curdrv();
  if (drive != nullptr) *drive = letter;
  std::string dir;
  const char *p = path;
  const char *rest = path;
  while (*p != 0) {
    if (char_len(p) == 1 && *p == '/') {
      // Each separator moves the piece before it, slash included, to dir. "a/b/c.o" adds "a/",
      // then "b/", and leaves "c.o" in rest.
      dir.append(rest, static_cast<size_t>(p - rest) + 1);
      rest = p + 1;
    }
    p += char_len(p);
  }
  // A bare name belongs to the current directory. curdir hands over its text, which has to be
  // freed once copied.
  if (dir.empty()) {
    char *cwd = curdir(0);
    if (cwd == nullptr) return 0;
    dir = cwd;
    mem_free(cwd);
    if (dir.empty() || dir[0] != '/') dir.insert(dir.begin(), '/');
    if (dir.back() != '/') dir += '/';
  }
  if (dir.size() + 1 > dir_size) return 0;
  memcpy(dir_buf, dir.c_str(), dir.size() + 1);
  // With a wildcard in the last part the name buffer stays empty, yet the call still succeeds.
  if (strpbrk(rest, "*?") == nullptr) {
    size_t n = strlen(rest);
    if (n + 1 > name_size) return 0;
    memcpy(name_buf, rest, n + 1);
  }
  return letter;
}

// Creates a set where the caller's pointer is null and otherwise adds to the existing one. The
// codes are ASCII and include letters, digits, '.', '*' and '?', but leave out the blank,
// brackets, '/', ':' and '|'.
void init_name_sets(BigSet **names, BigSet **seps) {
  if (names != nullptr) {
    if (*names == nullptr) bigset_create(0, 255, names);
    if (*names != nullptr) {
      BigSet *n = *names;
      bigset_add(33, n);
      bigset_add_range(35, 39, n);
      bigset_add(42, n);
      bigset_add_range(45, 46, n);
      bigset_add_range(48, 57, n);
      bigset_add_range(63, 90, n);
      bigset_add_range(94, 123, n);
      bigset_add_range(125, 126, n);
    }
  }
  if (seps != nullptr) {
    if (*seps == nullptr) bigset_create(0, 255, seps);
    if (*seps != nullptr) {
      bigset_add('.', *seps);
      bigset_add('/', *seps);
    }
  }
}

// The callback returns 0 for no change, 1 for a change, or 2 and above for the number of extra
// bytes it needs before being called again. The text must come from mem_alloc because it may be
// reallocated. Blanks are squeezed first, so the text can differ even when 0 is returned.
int transform_words(char **s, NameTransform xf) {
  if (s == nullptr || *s == nullptr || xf == nullptr) return 0;
  blank_set();
  squeeze_blanks(*s);
  const size_t len = strlen(*s);
  // Word starts, visited from the last to the first so that edits never move a word still to come.
  size_t count = 0;
  // This pass only counts; the second loop must find the same words, or the array would not fit.
  // Offsets are stored, not pointers, so they stay valid when the text moves.
  for (size_t i = 0; i < len; i = word_end(*s, i)) {
    while (i < len && is_white_at(*s + i)) ++i;
    if (i >= len) break;
    ++count;
  }
  size_t *where = static_cast<size_t *>(mem_alloc((count ? count : 1) * sizeof(size_t)));
  if (where == nullptr) return 0;
  size_t k = 0;
  for (size_t i = 0; i < len; i = word_end(*s, i)) {
    while (i < len && is_white_at(*s + i)) ++i;
    if (i >= len) break;
    where[k++] = i;
  }
  int changed = 0;
  // The capacity without the terminator. It grows with the block but is not lowered when a
  // transform shortens the text.
  size_t room = len;
  while (k > 0) {
    size_t start = where[--k];
    int r = xf(room, start, *s);
    while (r >= 2) {
      char *bigger = static_cast<char *>(mem_realloc(*s, room + 1 + static_cast<size_t>(r)));
      // *s still points at the old block here, and words already handled keep their changes.
      if (bigger == nullptr) {
        mem_free(where);
        return changed;
      }
      *s = bigger;
      room += static_cast<size_t>(r);
      r = xf(room, start, *s);
    }
    if (r == 1) changed = 1;
  }
  mem_free(where);
  return changed;
}

// Turns "lib.a(x.o)" into "lib.a" and hands "x.o" to the caller, who must free it or give it to
// paste_member. On 0 the word is unchanged and nothing was allocated for the caller.
int cut_member(char *word, char **saved) {
  if (word == nullptr || saved == nullptr) return 0;
  *saved = nullptr;
  size_t end = word_end(word, 0);
  size_t open = find_byte(word, 0, end, '(', false);
  if (open == end) return 0;
  // Matching on a copy of the first word keeps a bracket in a later word from closing this one.
  std::string w(word, end);
  const char *close = match_bracket('(', ')', w.c_str());
  if (close == nullptr) return 0;
  size_t c = static_cast<size_t>(close - w.c_str());
  // For "lib(a.o)" open is 3 and c is 7: four bytes, three of text and the terminator.
  char *copy = static_cast<char *>(mem_alloc(c - open));
  if (copy == nullptr) return 0;
  memcpy(copy, word + open + 1, c - open - 1);
  copy[c - open - 1] = 0;
  *saved = copy;
  erase(word, open, c + 1);
  return 1;
}

// The member goes back at the end of the word. Only success frees the saved text and clears the
// pointer; after -1 the caller still owns it.
int paste_member(char *word, size_t room, char **saved) {
  if (word == nullptr || saved == nullptr || *saved == nullptr) return 0;
  size_t end = word_end(word, 0);
  std::string ins = std::string("(") + *saved + ")";
  if (insert_str(end, word, room, ins.c_str()) != 0) return -1;
  mem_free_null(saved);
  return 0;
}

// "d/lib.a(x/y.o)" is taken apart into "d/lib.a" and "x/y.o", each loses its directory, and the
// result is "lib.a(y.o)". Without a complete member the word is treated as a plain path.
int xf_strip_dir(size_t len, size_t start, char *s) {
  if (len == 0 || s == nullptr) return 0;
  size_t end = word_end(s, start);
  if (find_byte(s, start, end, '(', false) == end) return strip_dir_plain(s, start);
  char *member = nullptr;
  if (!cut_member(s + start, &member)) return strip_dir_plain(s, start);
  int changed = strip_dir_plain(s, start);
  // The member text on its own gets the same treatment.
  std::string m = member;
  if (strip_dir_plain(m.data(), 0)) {
    changed = 1;
    m.resize(strlen(m.c_str()));
    memcpy(member, m.c_str(), m.size() + 1);
  }
  // The room passed is what remains from this word's start, terminator included.
  if (paste_member(s + start, len + 1 - start, &member) != 0) mem_free(member);
  return changed;
}

// Everything from the first dot of the name part to the end of the word goes, a member included:
// "lib.a(x.o)" becomes "lib".
int xf_strip_ext(size_t len, size_t start, char *s) {
  if (len == 0 || s == nullptr) return 0;
  size_t end = word_end(s, start);
  size_t dot = name_dot(s, start, end);
  if (dot == end) return 0;
  erase(s, dot, end);
  return 1;
}

int xf_base_name(size_t len, size_t start, char *s) {
  // Both results are stored first, so the directory is stripped even when the extension already
  // changed the word.
  int a = xf_strip_ext(len, start, s);
  int b = xf_strip_dir(len, start, s);
  return (a || b) ? 1 : 0;
}

// "a/b/c.o" gives "a/b" and "/c.o" gives "/". A word without a '/' is erased completely.
int xf_dir_part(size_t len, size_t start, char *s) {
  if (len == 0 || s == nullptr) return 0;
  size_t end = word_end(s, start);
  size_t off = name_offset(s + start, end - start);
  size_t from = start + off;
  // The separator before the file-name part goes too, except the root's own '/'.
  if (off > 1) {
    if (mb_bytetype(s + start, static_cast<int>(off - 1)) != 2) --from;
  }
  if (from == end) return 0;
  erase(s, from, end);
  return 1;
}

// Text behind the ')' is kept, so "lib(a)x" becomes "libx". Without a ')' in the same word nothing
// changes.
int xf_strip_member(size_t len, size_t start, char *s) {
  if (len == 0 || s == nullptr) return 0;
  size_t end = word_end(s, start);
  size_t open = find_byte(s, start, end, '(', false);
  if (open == end) return 0;
  size_t close = find_byte(s, open + 1, end, ')', false);
  if (close == end) return 0;
  erase(s, open, close + 1);
  return 1;
}

// The dot goes along with everything before it: "d/x.c" becomes "c". A word without an extension
// is kept whole.
int xf_keep_ext(size_t len, size_t start, char *s) {
  if (len == 0 || s == nullptr) return 0;
  size_t end = word_end(s, start);
  size_t dot = name_dot(s, start, end);
  if (dot == end) return 0;
  erase(s, start, dot + 1);
  return 1;
}

// Stripping the directory first matters for names without a dot: "d/make" becomes "make", while
// "d/x.c" still ends as "c".
int xf_strip_dir_keep_ext(size_t len, size_t start, char *s) {
  int a = xf_strip_dir(len, start, s);
  int b = xf_keep_ext(len, start, s);
  return (a || b) ? 1 : 0;
}
