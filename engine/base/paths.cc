// Path and file-name helpers on POSIX paths.
#include "engine/base/paths.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/locales.h"
#include "engine/base/mem.h"
#include "platform/plat_fs.h"

namespace {

// A lead byte directly before the NUL counts as one byte, so a loop stepping by this length never
// jumps over the end of the string.
inline size_t char_len(const char *p) {
  return (ct_is_lead(static_cast<unsigned char>(p[0])) && p[1] != 0) ? 2 : 1;
}

char *dup_string(const std::string &s) {
  char *p = static_cast<char *>(mem_alloc(s.size() + 1));
  if (p != nullptr) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// True when the last byte of s[0..len) is a separator (not the trail byte of a double-byte
// character).
bool ends_with_sep(const char *s, size_t len) {
  // Walks from the start, because only the characters before it tell whether the last byte is a
  // trail byte. The byte at s[len] may be read, so it must exist; for a whole string it is the
  // NUL.
  if (len == 0) return false;
  size_t i = 0, last = 0;
  while (i < len) {
    last = i;
    i += char_len(s + i);
  }
  // When a pair straddles len, the walk ends beyond it and i == len fails, so the final byte is
  // not taken for a separator.
  return i == len && s[last] == '/' && last == len - 1;
}

// The current directory as an absolute path, or false.
bool current_dir(std::string &out) {
  char *d = curdir(0);
  if (d == nullptr) return false;
  out = d;
  mem_free(d);
  return true;
}

}  // namespace

// The offset is one past the last '/', so "/a/b.c" gives 3, and "a.c" gives 0.
uint16_t rootloc(const char *path) {
  if (path == nullptr) return 0;
  for (size_t i = strlen(path); i > 0; i--)
    if (path[i - 1] == '/') return static_cast<uint16_t>(i);
  return 0;
}

int has_drv(const char *) { return 0; }

int has_ext(const char *path) {
  if (path == nullptr) return 0;
  // Starting at the file-name part keeps dots of directories out: "a.d/b" has no extension. A
  // leading dot does count here, unlike in split_name.
  for (const char *p = path + rootloc(path); *p != 0; p += char_len(p))
    if (*p == '.') return 1;
  return 0;
}

int has_path(const char *path) { return rootloc(path) != 0 ? 1 : 0; }

int is_wild(const char *text) {
  if (text == nullptr) return 0;
  return strpbrk(text, "*?") != nullptr ? 1 : 0;
}

char *path_of(const char *path) {
  if (path == nullptr) return nullptr;
  size_t n = rootloc(path);
  // The n > 1 test keeps the root: "/a" gives "/", while "/a/b" gives "/a".
  if (n > 1 && ends_with_sep(path, n)) --n;
  return dup_string(std::string(path, n));
}

char *path_join(const char *dir, const char *file) {
  std::string d = dir ? dir : "", f = file ? file : "";
  std::string out = d;
  if (!d.empty() && !f.empty() && !ends_with_sep(d.c_str(), d.size()) && f[0] != '/') out += '/';
  out += f;
  return dup_string(out);
}

namespace {

// The parts of a name: directory (up to and including the last separator), base name proper and
// extension (after the last '.' of the file-name part, a leading '.' belonging to the base).
struct NameParts {
  std::string dir, base, ext;
};

// The name must not be null; both callers check that first.
NameParts split_name(const char *name) {
  NameParts parts;
  size_t off = rootloc(name);
  parts.dir.assign(name, off);
  const char *b = name + off;
  const char *dot = nullptr;
  // The last dot wins, and one at the very start is passed over: "a.tar.gz" splits into "a.tar"
  // and "gz", while ".profile" is all base. "a." gives the base "a" and an empty extension, so its
  // dot is lost when the name is put together again.
  for (const char *p = b; *p != 0; p += char_len(p))
    if (*p == '.' && p != b) dot = p;
  if (dot != nullptr) {
    parts.base.assign(b, static_cast<size_t>(dot - b));
    parts.ext = dot + 1;
  } else {
    parts.base = b;
  }
  return parts;
}

}  // namespace

char *asm_fnam(const char *dir, const char *name, const char *ext, char *buf, uint16_t size) {
  if (buf == nullptr || size == 0) return buf;
  // Done before the check of name, so that a null name leaves an empty string in the buffer.
  buf[0] = 0;
  if (name == nullptr) return buf;
  NameParts parts = split_name(name);
  std::string d = dir ? dir : parts.dir;
  std::string e = ext ? ext : parts.ext;
  // From here on out never grows beyond room, so the subtractions below cannot wrap and the final
  // copy with its NUL fits in size bytes.
  const size_t room = size - 1u;
  std::string out = d.substr(0, room);
  if (!out.empty() && !ends_with_sep(out.c_str(), out.size()) && out.size() < room) out += '/';
  out += parts.base.substr(0, room - out.size());
  // Leading dots are skipped, so "obj" and ".obj" act alike, and an extension of nothing but dots
  // adds none. With dir "d", name "x/ab.c", ext ".obj" and size 8, room is 7 and the text becomes
  // "d/ab.ob".
  size_t skip = e.find_first_not_of('.');
  if (skip != std::string::npos && out.size() < room) {
    out += '.';
    out += e.substr(skip, room - out.size());
  }
  memcpy(buf, out.c_str(), out.size() + 1);
  can_path(buf);
  if (buf[0] != 0) norm_seps(buf);
  return buf;
}

char *bld_fnam(const char *dir, const char *name, const char *ext) {
  if (name == nullptr) return nullptr;
  NameParts parts = split_name(name);
  // A null dir keeps the directory of the name, while an empty one drops it: dir "", name "x/a.c"
  // and ext "h" give "a.h".
  std::string d = dir ? dir : parts.dir;
  std::string e = ext ? ext : parts.ext;
  std::string out = d;
  if (!out.empty() && !ends_with_sep(out.c_str(), out.size())) out += '/';
  out += parts.base;
  if (!e.empty()) {
    out += '.';
    out += e;
  }
  char *p = dup_string(out);
  if (p == nullptr) return nullptr;
  can_path(p);
  if (p[0] != 0) norm_seps(p);
  return p;
}

// Collects the components on a stack and writes them back with single separators. "a/./b//../c"
// pushes a, skips ".", pushes b, skips the empty component, pops b at ".." and pushes c, which
// gives "a/c".
char *can_path(char *path) {
  if (path == nullptr) return nullptr;
  const size_t len = strlen(path);
  const bool root = path[0] == '/';
  std::vector<std::string> comps;
  size_t i = 0;
  while (i < len) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < len && path[i] != '/') i += char_len(path + i);
    std::string c(path + start, i - start);
    if (c == ".") continue;
    if (c == "..") {
      if (comps.empty()) {
        // A relative path keeps its leading "..", since nothing before it can be removed: "../x"
        // stays, while "/../x" becomes "/x".
        if (!root) comps.push_back(c);  // the parent of the root is the root
      } else if (comps.back() == "..") {
        // A ".." cannot cancel another "..", so "../../x" keeps both.
        comps.push_back(c);
      } else {
        comps.pop_back();
      }
      continue;
    }
    comps.push_back(c);
  }
  std::string out = root ? "/" : "";
  for (size_t k = 0; k < comps.size(); k++) {
    if (k != 0) out += '/';
    out += comps[k];
  }
  // "a/.." comes out as ".". An empty input stays empty, because its buffer is only sure to hold
  // the NUL.
  if (out.empty() && len > 0) out = ".";
  memcpy(path, out.c_str(), out.size() + 1);  // never longer than the input
  return path;
}

char *norm_seps(char *path) { return path; }

char *full_path(const char *path) {
  std::string text;
  if (path != nullptr && path[0] == '/') {
    text = path;
  } else {
    if (!current_dir(text)) return nullptr;
    // With no path given, the current directory is returned as curdir supplied it, without passing
    // through can_path.
    if (path == nullptr || path[0] == 0) return dup_string(text);
    if (!ends_with_sep(text.c_str(), text.size())) text += '/';
    text += path;
  }
  // can_path rewrites its argument in place, so it gets a writable copy with its own NUL.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  can_path(buf.data());
  return dup_string(buf.data());
}

// Tries the elements from left to right and returns the first match. The elements are copied out,
// so the list itself is not changed.
char *srchpath(const char *name, const char *list) {
  if (name == nullptr || list == nullptr) return nullptr;
  const char *p = list;
  while (true) {
    const char *colon = strchr(p, ':');
    bool last = colon == nullptr;
    std::string elem = last ? std::string(p) : std::string(p, static_cast<size_t>(colon - p));
    bool elem_exists = !elem.empty() && exists(elem.c_str());
    if (last && !elem_exists) return nullptr;  // an empty or missing last element ends the search
    // An element that exists and is not a directory is the result as it stands; name is not
    // appended to it.
    if (elem_exists && !is_dir(elem.c_str())) return dup_string(elem);
    std::string cand = elem;
    if (!ends_with_sep(cand.c_str(), cand.size())) cand += '/';
    cand += name;
    if (exists(cand.c_str())) return dup_string(cand);
    if (last) return nullptr;
    p = colon + 1;
  }
}

int chdrv(int letter) {
  // Drive numbers count from 1, so drive 3 corresponds to 'C'.
  if (ct_toupper(letter) != 'A' + PLAT_DRIVE - 1) return -1;
  return plat_setdrive(PLAT_DRIVE) == 0 ? 0 : -1;
}

namespace {

inline bool word_sep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Meant to be called twice: once with a null dest to learn the length, then with a buffer of that
// length plus 1 for the NUL. Both passes run the same code and differ only in whether bytes are
// stored, so the lengths agree.
uint16_t bld_argv_word(const char **cursor, char *dest) {
  if (cursor == nullptr || *cursor == nullptr) return 0;
  const char *p = *cursor;
  while (word_sep(*p)) ++p;
  size_t n = 0;
  auto put = [&](char c) {
    if (dest != nullptr) dest[n] = c;
    ++n;
  };
  auto put_char = [&](const char *&q) {  // one character, a double-byte one as a pair
    size_t k = char_len(q);
    for (size_t j = 0; j < k; j++) put(q[j]);
    q += k;
  };
  // Holds the open quote character, or 0 outside quotes. Quotes are removed but may begin inside a
  // word: a"b c"d gives the one word ab cd. The other kind of quote is plain text inside, and an
  // unclosed quote runs to the end of the text.
  char quote = 0;
  while (*p != 0) {
    char c = *p;
    // Pairs are copied before any other test, so a trail byte that equals a backslash or a quote
    // has no special effect.
    if (char_len(p) == 2) {
      put_char(p);
      continue;
    }
    if (quote == 0 && (c == ' ' || c == '\t')) break;
    if (c == '\\') {
      char next = p[1];
      if (next == '"' || next == '\'' || next == '\\') {
        put(next);
        p += 2;
      } else if (next == 0) {
        ++p;  // a backslash at the very end is dropped
      } else {
        put(c);
        ++p;
        put_char(p);
      }
      continue;
    }
    if (quote != 0 && c == quote) {
      quote = 0;
      ++p;
    } else if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
      ++p;
    } else {
      put(c);
      ++p;
    }
  }
  if (dest != nullptr) dest[n] = 0;
  *cursor = p;
  return static_cast<uint16_t>(n);
}

uint16_t bld_argv(const char *text, char ***out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  // The words are gathered first because the size of the single block depends on their number and
  // their total length.
  std::vector<std::string> words;
  const char *cur = text ? text : "";
  while (true) {
    while (word_sep(*cur)) ++cur;
    if (*cur == 0) break;
    const char *probe = cur;
    // Measures on a copy of the cursor, so that the second call can start from the same place.
    size_t n = bld_argv_word(&probe, nullptr);
    std::string w(n, '\0');
    // The NUL written behind the word falls on the string's own terminator, so n characters are
    // enough.
    bld_argv_word(&cur, w.data());
    // A word that comes out empty, such as a bare pair of quotes, is dropped; the cursor has still
    // moved past it.
    if (n > 0) words.push_back(std::move(w));
  }
  size_t total = 0;
  for (const std::string &w : words) total += w.size() + 1;
  size_t vec = (words.size() + 1) * sizeof(char *);
  // For "a bc" with 8-byte pointers this is 3 * 8 for the vector, 2 + 3 for the words and 1 for a
  // closing NUL, 30 bytes in all. Text without words still yields a block holding the null
  // pointer, so the caller must free *out even when the count is 0.
  char *block = static_cast<char *>(mem_alloc(vec + total + 1));
  if (block == nullptr) return 0;
  char **argv = reinterpret_cast<char **>(block);
  char *text_area = block + vec;
  for (size_t k = 0; k < words.size(); k++) {
    argv[k] = text_area;
    memcpy(text_area, words[k].c_str(), words[k].size() + 1);
    text_area += words[k].size() + 1;
  }
  argv[words.size()] = nullptr;
  *text_area = 0;
  *out = argv;
  return static_cast<uint16_t>(words.size());
}

namespace {

const unsigned char *skip_space(const char **cursor) {
  // Read as unsigned, so that bytes above 0x7F do not reach the class lookup as negative numbers.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*cursor);
  while (*p != 0 && (ct_class(*p) & CT_SPACE) != 0) ++p;
  return p;
}

}  // namespace

// Reads up to the first character that is not an octal digit: "178" gives 15 and leaves the cursor
// at "8". Larger values wrap modulo 2^32. Without any digit the result is 0 and only white space
// has been passed.
uint32_t getval_oct(const char **cursor) {
  const unsigned char *p = skip_space(cursor);
  uint32_t value = 0;
  while (*p >= '0' && *p <= '7') value = value * 8u + static_cast<uint32_t>(*p++ - '0');
  *cursor = reinterpret_cast<const char *>(p);
  return value;
}

// No prefix is recognised: "1Fg" gives 31 and stops at "g", while "0x10" gives 0 and stops at "x".
// Overflow wraps as in getval_oct.
uint32_t getval_hex(const char **cursor) {
  const unsigned char *p = skip_space(cursor);
  uint32_t value = 0;
  while (true) {
    int c = ct_tolower(*p);
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else
      break;
    value = value * 16u + d;
    ++p;
  }
  *cursor = reinterpret_cast<const char *>(p);
  return value;
}
