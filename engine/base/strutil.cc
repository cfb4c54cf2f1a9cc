// String editing and searching utilities of the build engine.
#include "engine/base/strutil.h"

#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/base/bigset.h"
#include "engine/base/dbcs.h"
#include "engine/base/locales.h"
#include "engine/base/mem.h"
#include "engine/base/strmatch.h"

namespace {

// Built on first use by blank_set and shared by later callers. It stays null when creation fails,
// so the next call tries again.
BigSet *blanks = nullptr;

inline unsigned char byte_at(const char *s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Bytes of the character at p: 2 for a double-byte character, 1 otherwise (also at the NUL).
inline size_t char_len(const char *p) {
  // Gives 1 for a lead byte right before the NUL, so loops that step by this length cannot jump
  // over the terminator.
  return (ct_is_lead(static_cast<unsigned char>(p[0])) && p[1] != 0) ? 2 : 1;
}

inline bool is_double(const char *p) { return char_len(p) == 2; }

inline bool is_white(unsigned char c) { return (ct_class(c) & CT_SPACE) != 0; }

inline bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool same(unsigned char a, unsigned char b, int exact) {
  return exact ? a == b : ct_toupper(a) == ct_toupper(b);
}

// Case-insensitive (by upper-case forms) or exact comparison of n bytes.
bool same_n(const char *a, const char *b, size_t n, int exact) {
  // There is no stop at a NUL: callers make sure that both texts hold n bytes.
  for (size_t i = 0; i < n; i++)
    if (!same(byte_at(a, i), byte_at(b, i), exact)) return false;
  return true;
}

// Replaces s by text when text fits a buffer of size bytes; -1 otherwise.
int store(char *s, size_t size, const std::string &text) {
  // The extra byte is the NUL: 7 characters need a size of 8. On failure s keeps its old text.
  if (text.size() + 1 > size) return -1;
  memcpy(s, text.c_str(), text.size() + 1);
  return 0;
}

// Shared walk of squeeze_set and squeeze_blanks.
int squeeze(char *s, bool (*member)(unsigned char, const BigSet *), const BigSet *set, bool blank_out) {
  // Edits in place: w never gets ahead of r, so no unread byte is overwritten. Of each run of
  // members only the first is kept, and runs at the start and end vanish. With blanks as members,
  // "  a  b " becomes "a b".
  size_t len = strlen(s);
  size_t r = 0, w = 0;
  // Starting at false is what drops members at the beginning: a member is written only after some
  // other character.
  bool after_other = false;
  bool last_member = false;
  while (r < len) {
    if (is_double(s + r)) {
      s[w++] = s[r++];
      s[w++] = s[r++];
      after_other = true;
      last_member = false;
      continue;
    }
    unsigned char c = byte_at(s, r++);
    if (!member(c, set)) {
      s[w++] = static_cast<char>(c);
      after_other = true;
      last_member = false;
    } else if (after_other) {
      s[w++] = blank_out ? ' ' : static_cast<char>(c);
      after_other = false;
      last_member = true;
    }
  }
  // The last byte written was a member, so the text ended in a run, and its one kept byte goes
  // too.
  if (last_member) --w;
  s[w] = 0;
  // Only the length is compared: squeeze_blanks turns "a\tb" into "a b" and still returns 0.
  return w != len ? 1 : 0;
}

bool in_set(unsigned char c, const BigSet *set) { return bigset_member(c, set) != 0; }
bool white_member(unsigned char c, const BigSet *) { return is_white(c); }

}  // namespace

void blank_set() {
  if (blanks != nullptr) return;
  if (bigset_create_list(&blanks, 4, ' ', '\t', '\n', '\r') != 0) blanks = nullptr;
}

const BigSet *blank_set_get() {
  blank_set();
  return blanks;
}

int is_blank_char(int c) { return is_blank(static_cast<unsigned char>(c)) ? 1 : 0; }
int is_blank_char2(int c) { return is_blank_char(c); }

// Null and empty texts both count as blank.
int is_blank_string(const char *s) {
  if (s == nullptr) return 1;
  for (; *s != 0; ++s)
    if (!is_blank(static_cast<unsigned char>(*s))) return 0;
  return 1;
}

// Stops at line ends, since only spaces and tabs are skipped here, unlike the four bytes of
// is_blank.
char *skip_white(const char *s) {
  if (s == nullptr) return nullptr;
  while (*s == ' ' || *s == '\t') ++s;
  return const_cast<char *>(s);
}

// Mode 0 moves the cursor over white space and other modes move it over a field, so alternating
// calls walk a line field by field. A double-byte character belongs to a field whatever the class
// of its bytes.
void skip_field(int mode, const char **cursor) {
  if (cursor == nullptr || *cursor == nullptr) return;
  const char *p = *cursor;
  if (mode == 0) {
    while (*p != 0 && !is_double(p) && is_white(static_cast<unsigned char>(*p))) ++p;
  } else {
    while (*p != 0 && (is_double(p) || !is_white(static_cast<unsigned char>(*p)))) p += char_len(p);
  }
  *cursor = p;
}

// A double-byte character ends the span even when its lead byte is in the set.
char *span_set(const char *s, const BigSet *set) {
  if (s == nullptr) return nullptr;
  while (*s != 0 && !is_double(s) && bigset_member(static_cast<unsigned char>(*s), set)) ++s;
  return const_cast<char *>(s);
}

void trim_left_set(char *s, const BigSet *set) {
  if (s == nullptr) return;
  char *p = span_set(s, set);
  // The ranges overlap, hence memmove, and the extra byte carries the NUL along.
  if (p != s) memmove(s, p, strlen(p) + 1);
}

void trim_right_set(char *s, const BigSet *set) {
  if (s == nullptr) return;
  // The end of the last character that is not a member (or is double-byte).
  size_t keep = 0, i = 0;
  // Walks from the front because a byte seen from the end could be the second half of a
  // double-byte character. If each character is a member, keep stays 0 and the text becomes empty.
  while (s[i] != 0) {
    size_t n = char_len(s + i);
    if (n == 2 || !bigset_member(byte_at(s, i), set)) keep = i + n;
    i += n;
  }
  s[keep] = 0;
}

int squeeze_set(char *s, const BigSet *set) {
  if (s == nullptr) return 0;
  size_t before = strlen(s);
  squeeze(s, in_set, set, false);
  trim_right_set(s, set);
  return strlen(s) != before ? 1 : 0;
}

// Returns the index of the first tab, or of the second space in a row, and n if there is neither.
// "a  b" gives 2 and "a b" gives 3.
size_t find_blank_run(const char *s, size_t n) {
  size_t i = 0;
  bool prev = false;  // the byte before i is a space
#if defined(__SSE2__)
  // Sixteen bytes at a time: the spaces and tabs of a block as bit masks, a space that follows a
  // space (the one before the block included) is a hit.
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  auto block_hits = [&](size_t at, bool before) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
    const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)));
    const unsigned tabs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab)));
    // Bit 15 stands for the last byte of the block. The before argument is a copy taken at the
    // call, so updating prev here does not disturb the test below.
    prev = (spaces & 0x8000u) != 0;
    // The shift lines each space up with the byte after it. Spaces at offsets 3 and 4 give 0x18,
    // shifted 0x30, and the common bit 0x10 marks offset 4. The low bit stands for the byte before
    // the block.
    return tabs | (spaces & ((spaces << 1) | (before ? 1u : 0u)));
  };
  if (n >= 16) {
    for (; i + 16 <= n; i += 16)
      if (const unsigned hits = block_hits(i, prev)) return i + static_cast<size_t>(__builtin_ctz(hits));
    if (i == n) return n;
    // The rest as the last 16 bytes: those of them already looked at hold no hit.
    const size_t at = n - 16;
    // With n = 20 the loop stops at 16, and this block covers bytes 4 to 19, with byte 3 as the
    // one before. Looking back one byte catches a pair of spaces split by the block's start.
    const unsigned hits = block_hits(at, at != 0 && s[at - 1] == ' ');
    return hits != 0 ? at + static_cast<size_t>(__builtin_ctz(hits)) : n;
  }
#endif
  // Handles texts under 16 bytes, and texts of any length on builds without SSE2.
  for (; i < n; ++i) {
    const char c = s[i];
    if (c == '\t' || (c == ' ' && prev)) return i;
    prev = c == ' ';
  }
  return n;
}

// The byte kept from each run is written as a space, so a lone tab or line end also turns into
// one.
int squeeze_blanks(char *s) {
  if (s == nullptr) return 0;
  return squeeze(s, white_member, nullptr, true);
}

void trim_trailing_blanks(char *s) {
  if (s == nullptr) return;
  size_t len = strlen(s);
  // Cutting from the end byte by byte is right only if no byte can be a trail byte, so the text is
  // scanned for double-byte characters first.
  bool has_double = false;
  for (size_t i = 0; i < len; i += char_len(s + i))
    if (is_double(s + i)) has_double = true;
  if (!has_double) {
    while (len > 0 && is_white(byte_at(s, len - 1))) --len;
    s[len] = 0;
    return;
  }
  // The forward walk of end_of_text tests the four fixed blanks, while the branch above asks the
  // live class table.
  s[end_of_text(s) - s] = 0;
}

// Gives the position behind the last non-blank character, which is s itself when the text is empty
// or all blank.
char *end_of_text(const char *s) {
  if (s == nullptr) return nullptr;
  size_t end = 0, i = 0;
  while (s[i] != 0) {
    size_t n = char_len(s + i);
    if (n == 2 || !is_blank(byte_at(s, i))) end = i + n;
    i += n;
  }
  return const_cast<char *>(s + end);
}

// Points at the last byte, which may be the second half of a double-byte character, or at the NUL
// of an empty text.
char *last_char_ptr(const char *s) {
  if (s == nullptr) return nullptr;
  size_t len = strlen(s);
  return const_cast<char *>(len == 0 ? s : s + len - 1);
}

int last_char(const char *s) {
  if (s == nullptr || *s == 0) return 0;
  return byte_at(s, strlen(s) - 1);
}

// When nothing is found the result is count, or count + 1 if a double-byte character straddles the
// limit, so callers must test for at least count and not for equality.
size_t find_char_n(size_t count, int c, int exact, const char *text) {
  size_t i = 0;
  unsigned char want = static_cast<unsigned char>(c);
  while (i < count) {
    if (is_double(text + i)) {
      i += 2;
      continue;
    }
    if (same(byte_at(text, i), want, exact)) return i;
    ++i;
  }
  return i;
}

// The length of the text stands for "not found", also for an empty sub.
size_t find_substr_n(size_t sublen, size_t textlen, int exact, const char *text, const char *sub) {
  if (sublen == 0 || sublen > textlen) return textlen;
  const size_t last = textlen - sublen;  // last candidate start
  const size_t chunk_max = 32766;
  size_t pos = 0;
  while (pos <= last) {
    // Counts the starts still open: a text of 10 and a sub of 3 give last = 7, so 8 starts at pos
    // 0.
    size_t chunk = last - pos + 1;
    if (chunk > chunk_max) chunk = chunk_max;
    size_t i = find_char_n(chunk, byte_at(sub, 0), exact, text + pos);
    if (i >= chunk) {
      // i may be one more than chunk, and adding i instead of chunk keeps pos on a character
      // boundary.
      pos += i;
      continue;
    }
    size_t cand = pos + i;
    // The first byte has matched already, so only the rest is compared. As cand is at most last,
    // those bytes lie within the text.
    if (same_n(text + cand + 1, sub + 1, sublen - 1, exact)) return cand;
    pos = cand + 1;
  }
  return textlen;
}

// Null means not found, and an empty sub is never found.
char *find_str(int ignore_case, const char *sub, const char *s) {
  if (sub == nullptr || s == nullptr) return nullptr;
  size_t len = strlen(s);
  size_t i = find_substr_n(strlen(sub), len, ignore_case ? 0 : 1, s, sub);
  return i == len ? nullptr : const_cast<char *>(s + i);
}

long index_of(const char *sub, const char *s) {
  if (sub == nullptr || s == nullptr) return -1;
  char *p = dbcs_strstr(s, sub);
  return p == nullptr ? -1 : static_cast<long>(p - s);
}

// Gives 0 if neither text occurs, 2 if first occurs and second is absent or starts later, and 1
// otherwise, which includes both starting at the same place.
int which_first(int ignore_case, const char *s, const char *first, const char *second) {
  const char *a = find_str(ignore_case, first, s);
  const char *b = find_str(ignore_case, second, s);
  if (a == nullptr && b == nullptr) return 0;
  if (a != nullptr && (b == nullptr || b > a)) return 2;
  return 1;
}

int word_at(int ignore_case, const BigSet *seps, const char *pos, const char *word) {
  if (pos == nullptr || word == nullptr) return 0;
  size_t n = strlen(word);
  // strnlen keeps the comparison from reading past the end of a pos shorter than the word.
  if (strnlen(pos, n) < n || !same_n(pos, word, n, ignore_case ? 0 : 1)) return 0;
  unsigned char after = byte_at(pos, n);
  // The end of the text always ends a word, and without seps any following byte will do. Otherwise
  // "cat" fits "cat," only if the comma is in seps.
  if (after == 0 || seps == nullptr) return 1;
  return bigset_member(after, seps) ? 1 : 0;
}

int find_word(int ignore_case, char **out, const BigSet *seps, const char *s, const char *word) {
  char *hit = nullptr;
  // An empty word is turned away here, and out still receives null, so the caller never keeps an
  // old pointer.
  if (s != nullptr && word != nullptr && *word != 0) {
    for (const char *p = find_str(ignore_case, word, s); p != nullptr;
         p = find_str(ignore_case, word, p + char_len(p))) {
      if (word_at(ignore_case, seps, p, word)) {
        hit = const_cast<char *>(p);
        break;
      }
    }
  }
  if (out != nullptr) *out = hit;
  return hit != nullptr ? 1 : 0;
}

// Starts at the first open character and counts nested pairs: in "(a(b)c)" the bracket at 4 brings
// depth back to 0 and the one at 6 is returned. If open and close are the same character, the
// result is null, because the test for open comes first.
char *match_bracket(int open, int close, const char *s) {
  if (s == nullptr) return nullptr;
  const char *p = dbcs_strchr(s, open);
  if (p == nullptr) return nullptr;
  const char *end = end_of_text(p + 1);  // behind it only blanks remain
  int depth = 0;
  for (const char *q = p + 1; q < end; q += char_len(q)) {
    if (is_double(q)) continue;
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == static_cast<unsigned char>(open)) {
      ++depth;
    } else if (c == static_cast<unsigned char>(close)) {
      if (depth == 0) return const_cast<char *>(q);
      --depth;
    }
  }
  return nullptr;
}

// length counts the bytes of the buffer, not those of a string, and the last n bytes keep their
// old values: "abcdef" with length 6 and n 2 becomes "cdefef".
void shift_left(size_t length, size_t n, char *buf) {
  if (buf == nullptr || n >= length) return;
  memmove(buf, buf + n, length - n);
}

// The first n bytes keep their old values: "abcdef" with length 6 and n 2 becomes "ababcd".
void shift_right(size_t length, size_t n, char *buf) {
  if (buf == nullptr || n >= length) return;
  memmove(buf + n, buf, length - n);
}

int insert_str(size_t pos, char *s, size_t size, const char *text) {
  if (s == nullptr || text == nullptr || *text == 0) return 0;
  size_t len = strlen(s), tl = strlen(text);
  if (pos > len) pos = len;
  if (len + tl + 1 > size) return -1;
  // The tail and its NUL must move before the text is copied into the gap, or the copy would
  // overwrite them. As this shifts bytes of s, text must not point into it.
  memmove(s + pos + tl, s + pos, len - pos + 1);
  memcpy(s + pos, text, tl);
  return 0;
}

void delete_chars(size_t pos, size_t n, char *s) {
  if (s == nullptr || n == 0) return;
  size_t len = strlen(s);
  if (pos >= len) return;
  // Written as a subtraction because pos + n could overflow for a very large n. Reaching the end
  // just cuts the text at pos.
  if (n >= len - pos) {
    s[pos] = 0;
    return;
  }
  memmove(s + pos, s + pos + n, len - pos - n + 1);
}

int append_char(int c, char *s, size_t size) {
  if (s == nullptr) return -1;
  size_t len = strlen(s);
  // Two more bytes are needed, the character and the NUL.
  if (len + 2 > size) return -1;
  s[len] = static_cast<char>(c);
  s[len + 1] = 0;
  return 0;
}

int enclose_str(int first, int last, char *s, size_t size) {
  if (s == nullptr) return -1;
  std::string t = s;
  if (t.empty() || static_cast<unsigned char>(t.front()) != static_cast<unsigned char>(first))
    t.insert(t.begin(), static_cast<char>(first));
  // t is not empty by now, so back() is valid. An empty text enclosed in '(' and ')' becomes "()".
  if (static_cast<unsigned char>(t.back()) != static_cast<unsigned char>(last))
    t.push_back(static_cast<char>(last));
  return store(s, size, t);
}

int wrap_str(const char *prefix, char *s, size_t size, const char *suffix) {
  if (s == nullptr) return -1;
  // The result is built apart from s, so prefix and suffix may point into s, and s is unchanged if
  // the result does not fit.
  std::string t = prefix ? prefix : "";
  t += s;
  if (suffix) t += suffix;
  return store(s, size, t);
}

int remove_char(int c, int ignore_case, char *s) {
  if (s == nullptr) return 0;
  unsigned char want = static_cast<unsigned char>(c);
  size_t r = 0, w = 0;
  int removed = 0;
  while (s[r] != 0) {
    // Both bytes are copied together, so a trail byte equal to c is not removed.
    if (is_double(s + r)) {
      s[w++] = s[r++];
      s[w++] = s[r++];
    } else if (same(byte_at(s, r), want, ignore_case ? 0 : 1)) {
      ++r;
      removed = 1;
    } else {
      s[w++] = s[r++];
    }
  }
  s[w] = 0;
  return removed;
}

int replace_char(size_t count, int from, int to, int exact, char *s) {
  if (s == nullptr) return 0;
  unsigned char want = static_cast<unsigned char>(from);
  int replaced = 0;
  // Ends at count bytes or at the NUL, whichever comes first.
  for (size_t i = 0; i < count && s[i] != 0;) {
    if (is_double(s + i)) {
      i += 2;
      continue;
    }
    if (same(byte_at(s, i), want, exact)) {
      s[i] = static_cast<char>(to);
      replaced = 1;
    }
    ++i;
  }
  return replaced;
}

namespace {

bool expand_into(int width, const char *s, std::string &out) {
  // A width of 0 would divide by zero in the column calculation below.
  if (width < 1 || width > 80) return false;
  out.clear();
  // The length of out is the current column: with width 8, "ab\tc" gets 6 spaces after the b, and
  // a tab at column 8 gets a full 8. A line feed does not set the column back.
  for (const char *p = s; *p != 0; ++p) {
    if (*p == '\t')
      out.append(static_cast<size_t>(width) - out.size() % static_cast<size_t>(width), ' ');
    else
      out.push_back(*p);
  }
  return true;
}

}  // namespace

int expand_tabs(int width, char *s, size_t size) {
  if (s == nullptr) return -1;
  std::string out;
  if (!expand_into(width, s, out)) return -1;
  return store(s, size, out);
}

int entab(int width, int leading_only, char *s, size_t size) {
  if (s == nullptr) return -1;
  std::string line;
  // Existing tabs become spaces first, so that index k in line is the column.
  if (!expand_into(width, s, line)) return -1;
  std::string out, blanks_pending, tabs_pending;
  bool seen = false;
  const size_t w = static_cast<size_t>(width);
  for (size_t k = 0; k < line.size(); k++) {
    char c = line[k];
    if (!leading_only || !seen) {
      // At a tab stop, two or more pending blanks become a tab, while a single one stays a blank.
      // With width 4, "ab  cd" becomes "ab\tcd" and "abc d" stays as it is.
      if (k != 0 && k % w == 0 && blanks_pending.size() > 1) {
        tabs_pending.push_back('\t');
        // A lone blank before the previous stop was carried over, so the run spans two stops. With
        // width 4, "abc" and five blanks leave 5 pending at column 8 and need two tabs.
        if (blanks_pending.size() > w) tabs_pending.push_back('\t');
        blanks_pending.clear();
      }
      if (c == ' ') blanks_pending.push_back(' ');
      out += tabs_pending;
      tabs_pending.clear();
      if (c != ' ') {
        out += blanks_pending;
        blanks_pending.clear();
      }
    }
    // Blanks are copied directly only behind the first non-blank in leading-only mode. Those still
    // pending when the line ends are not written, so "ab  " becomes "ab".
    if (c != ' ' || (leading_only && seen)) {
      out.push_back(c);
      seen = true;
    }
  }
  return store(s, size, out);
}

// b is tested before the division, and an a of 0 does not count as a multiple.
int is_multiple(long a, long b) { return (a != 0 && b != 0 && a % b == 0) ? 1 : 0; }

void append_alloc(char **s, const char *text) {
  if (s == nullptr || text == nullptr || *text == 0) return;
  if (*s == nullptr) {
    *s = mem_strdup(text);
    return;
  }
  size_t a = strlen(*s), b = strlen(text);
  // The old block is released only after both copies, so text may point into it. If memory runs
  // out, *s stays as it was.
  char *block = static_cast<char *>(mem_alloc(a + b + 1));
  if (block == nullptr) return;
  memcpy(block, *s, a);
  memcpy(block + a, text, b + 1);
  mem_free(*s);
  *s = block;
}

void insert_alloc(size_t pos, const char *text, char **s) {
  if (s == nullptr || text == nullptr || *text == 0) return;
  if (*s == nullptr) {
    *s = mem_strdup(text);
    return;
  }
  size_t a = strlen(*s), b = strlen(text);
  // The old block may be gone after this call, so text must not point into *s.
  char *block = static_cast<char *>(mem_realloc(*s, a + b + 1));
  if (block == nullptr) return;
  *s = block;
  if (pos > a) pos = a;
  memmove(block + pos + b, block + pos, a - pos + 1);
  memcpy(block + pos, text, b);
}

int replace_all(int ignore_case, const char *repl, const char *pattern, char **s) {
  if (s == nullptr || *s == nullptr || **s == 0 || pattern == nullptr || *pattern == 0) return 0;
  const char *str = *s;
  size_t len = strlen(str), plen = strlen(pattern);
  std::string out;
  bool any = false;
  size_t pos = 0;
  while (pos < len) {
    size_t i = find_substr_n(plen, len - pos, ignore_case ? 0 : 1, str + pos, pattern);
    // The length searched is the "not found" value of find_substr_n.
    if (i == len - pos) break;
    out.append(str + pos, i);
    if (repl) out += repl;
    // Steps over the whole match, so matches do not overlap and inserted text is not searched
    // again: replacing "aa" by "b" in "aaa" gives "ba".
    pos += i + plen;
    any = true;
  }
  if (!any) return 0;
  out.append(str + pos, len - pos);
  // Only a longer result needs a new block, otherwise the caller's pointer stays the same. If that
  // allocation fails, the text is unchanged and 0 is returned.
  if (out.size() > len) {
    char *block = mem_strdup(out.c_str());
    if (block == nullptr) return 0;
    mem_free(*s);
    *s = block;
  } else {
    memcpy(*s, out.c_str(), out.size() + 1);
  }
  return 1;
}

// name is given without the dash and compared without regard to case, so "-Out" fits "out".
int argv_is_option(const char *word, const char *name) {
  return word[0] == '-' && name != nullptr && strmat(word + 1, name, 1) == 1 ? 1 : 0;
}

// Returns the slot in the array and not the word, so the caller can go on to the words behind it.
// The array must end with a null pointer.
char **argv_find_option(char **argv, const char *name) {
  if (argv == nullptr || name == nullptr) return nullptr;
  for (char **p = argv; *p != nullptr; ++p)
    if (argv_is_option(*p, name)) return p;
  return nullptr;
}

void argv_join(int all, const char *opt, char **argv, char **out) {
  if (out == nullptr) return;
  *out = nullptr;
  // Counts the NUL, then each word with one blank: "-o" and "f" need 1 + 3 + 2 = 6 bytes for " -o
  // f".
  size_t size = 1;
  if (argv != nullptr)
    for (char **p = argv; *p != nullptr; ++p) size += strlen(*p) + 1;
  char *block = static_cast<char *>(mem_alloc(size));
  if (block == nullptr) return;
  size_t w = 0;
  if (argv != nullptr) {
    argv_option_words(argv, opt, all, [&](const char *word) {
      size_t n = strlen(word);
      // The blank goes before the word, so a result that is not empty starts with one.
      block[w++] = ' ';
      memcpy(block + w, word, n);
      w += n;
    });
  }
  block[w] = 0;
  *out = block;
}

// Returns 0 on success and 1 otherwise, and overwrites the name with two digits: "Oct" is found at
// m = 9 and becomes "10". Case does not matter, but the text must be exactly three bytes long.
int month_number(char *text) {
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text == nullptr) return 1;
  for (int m = 0; m < 12; m++) {
    if (strlen(text) == 3 && same_n(text, months[m], 3, 0)) {
      text[0] = static_cast<char>('0' + (m + 1) / 10);
      text[1] = static_cast<char>('0' + (m + 1) % 10);
      text[2] = 0;
      return 0;
    }
  }
  return 1;
}

void date_text_reorder2(char *text) {
  // "Www Mmm dd hh:mm:ss yyyy\n" -> "MM-dd-yy  hh:mm:ss"
  if (text == nullptr || strlen(text) < 24) return;
  // With the weekday gone, the month is at 0, the day at 4, the time at 7 and the last two digits
  // of the year at 18. "Wed Jun 30 21:49:08 1993" becomes "06-30-93  21:49:08".
  delete_chars(0, 4, text);
  char month[4] = {text[0], text[1], text[2], 0};
  if (month_number(month) != 0) return;
  std::string t;
  t += month;
  t += '-';
  t.append(text + 4, 2);
  t += '-';
  t.append(text + 18, 2);
  t += "  ";
  t.append(text + 7, 8);
  memcpy(text, t.c_str(), t.size() + 1);
}

void date_text_reorder1(char *text) {
  // "dd-Mmm-yy..." -> the day and month cut out, "ddMM" inserted at 4, spaces and ':' removed
  if (text == nullptr || strlen(text) < 9) return;
  // Day and month are copied out before the cuts below remove them from the text.
  char day[3] = {text[0], text[1], 0};
  char month[4] = {text[3], text[4], text[5], 0};
  if (month_number(month) != 0) return;
  // The month goes first, since cutting the day would move it. "05-Jan-24 10:20" shrinks to "--24
  // 10:20", gets "0501" at 4 and ends as "--2405011020".
  delete_chars(3, 3, text);
  delete_chars(0, 2, text);
  std::string t = text;
  size_t at = t.size() < 4 ? t.size() : 4;
  t.insert(at, std::string(day) + month);
  std::string out;
  for (char c : t)
    if (c != ' ' && c != ':') out.push_back(c);
  memcpy(text, out.c_str(), out.size() + 1);  // never longer: 5 bytes cut, 4 inserted
}
