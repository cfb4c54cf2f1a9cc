// Double-byte string functions over the live CharTable (see dbcs.h).
#include "engine/base/dbcs.h"

#include <cstring>

#include "engine/base/locales.h"

namespace {

constexpr int kRoom = 2;  // room for a whole character

unsigned char ub(const char *p) { return static_cast<unsigned char>(*p); }

// Value of the character at p and its length (0 at the NUL).
int char_at(const char *p, uint16_t *value) { return mb_getchar(value, p, kRoom); }

// 1 when the set holds a character of the given value.
bool set_has(const char *set, uint16_t value) {
  uint16_t v;
  for (int n; (n = char_at(set, &v)) != 0; set += n)
    if (v == value) return true;
  return false;
}

int sign(int d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

// Compares the characters at a and b (neither at its end): 0 when equal.
int compare_chars(const char *a, int la, const char *b, int lb) {
  if (la == 1 && lb == 1) return sign(ct_toupper(ub(a)) - ct_toupper(ub(b)));
  if (la == 2 && lb == 2) {
    if (a[0] != b[0]) return sign(ub(a) - ub(b));
    return sign(ub(a + 1) - ub(b + 1));
  }
  // A single-byte and a double-byte character: their first bytes decide. Equal first bytes mean
  // the single-byte one is a lead byte right before its NUL, so its string ends first.
  if (a[0] != b[0]) return sign(ub(a) - ub(b));
  return la == 1 ? -1 : 1;
}

int compare(const char *a, const char *b, bool bounded, int n) {
  if (a == nullptr && b == nullptr) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  for (int done = 0; !bounded || done < n; done++) {
    int la = mb_charlen(a, kRoom), lb = mb_charlen(b, kRoom);
    if (la == 0 || lb == 0) return la == 0 && lb == 0 ? 0 : (la != 0 ? 1 : -1);
    int d = compare_chars(a, la, b, lb);
    if (d != 0) return d;
    a += la;
    b += lb;
  }
  return 0;
}

char *find_char(const char *s, int c, bool last) {
  if (s == nullptr) return nullptr;
  unsigned char want = static_cast<unsigned char>(c);
  const char *found = nullptr;
  for (;;) {
    int n = mb_charlen(s, kRoom);
    if (n == 0) {
      if (want == 0) found = s;
      break;
    }
    if (n == 1 && ub(s) == want) {
      found = s;
      if (!last) break;
    }
    s += n;
  }
  return const_cast<char *>(found);
}

char *convert_case(char *s, bool upper) {
  if (s == nullptr) return nullptr;
  // The table is read once: the stores through p could otherwise be its own bytes to the
  // compiler, which would read it again for every character.
  const CharTableEntry *table = char_table;
  for (char *p = s; *p != '\0';) {
    const CharTableEntry &e = table[ub(p)];
    if ((e.cls & CT_LEAD) != 0 && p[1] != '\0') {  // a double-byte character stays
      p += 2;
      continue;
    }
    *p = static_cast<char>(upper ? e.upper : e.lower);
    ++p;
  }
  return s;
}

// Saved position of mb_strtok, shared by all tasks.
char *tok_saved = nullptr;

}  // namespace

int mb_charlen(const char *s, int room) {
  if (s == nullptr || *s == '\0') return 0;
  if (room >= 2 && ct_is_lead(ub(s)) && s[1] != '\0') return 2;
  return 1;
}

int mb_getchar(uint16_t *value, const char *s, int room) {
  int n = mb_charlen(s, room);
  if (value != nullptr) {
    if (n == 2)
      *value = static_cast<uint16_t>(ub(s) << 8 | ub(s + 1));
    else
      *value = n == 1 ? ub(s) : 0;
  }
  return n;
}

int mb_to_wide(uint16_t *out, const char *s, int count) {
  if (s == nullptr || out == nullptr || count <= 0) return 0;
  int stored = 0;
  while (stored < count) {
    int n = char_at(s, &out[stored]);
    if (n == 0) break;
    s += n;
    stored++;
  }
  if (stored < count) out[stored] = 0;
  return stored;
}

int mb_from_wide(char *buf, const uint16_t *values, int size) {
  if (buf == nullptr || values == nullptr || size <= 0) return 0;
  int written = 0;
  for (; *values != 0; values++) {
    uint16_t v = *values;
    int need = v < 256 ? 1 : 2;
    if (written + need > size) break;
    if (need == 2) buf[written++] = static_cast<char>(v >> 8);
    buf[written++] = static_cast<char>(v & 0xFF);
  }
  if (written < size) buf[written] = '\0';
  return written;
}

int mb_bytetype(const char *s, int index) {
  if (s == nullptr || index < 0) return 0;
  if (ct_is_lead(ub(s + index))) return 1;
  if (index > 0 && ct_is_lead(ub(s + index - 1))) return 2;
  return 0;
}

size_t mb_strlen(const char *s) {
  size_t count = 0;
  for (int n; (n = mb_charlen(s, kRoom)) != 0; s += n) count++;
  return count;
}

char *mb_strchr(const char *s, int c) { return find_char(s, c, false); }
char *mb_strrchr(const char *s, int c) { return find_char(s, c, true); }

char *mb_strstr(const char *s, const char *sub) {
  if (s == nullptr) return nullptr;
  if (sub == nullptr) return const_cast<char *>(s);
  if (*s == '\0') return nullptr;
  if (*sub == '\0') return const_cast<char *>(s);
  size_t len = std::strlen(sub);
  for (int n; (n = mb_charlen(s, kRoom)) != 0; s += n)
    if (std::strncmp(s, sub, len) == 0) return const_cast<char *>(s);
  return nullptr;
}

char *mb_strpbrk(const char *s, const char *set) {
  if (s == nullptr || set == nullptr) return nullptr;
  uint16_t v;
  for (int n; (n = char_at(s, &v)) != 0; s += n)
    if (set_has(set, v)) return const_cast<char *>(s);
  return nullptr;
}

size_t mb_strspn(const char *s, const char *set) {
  if (s == nullptr || set == nullptr) return 0;
  const char *start = s;
  uint16_t v;
  for (int n; (n = char_at(s, &v)) != 0 && set_has(set, v); s += n) {
  }
  return static_cast<size_t>(s - start);
}

size_t mb_strcspn(const char *s, const char *set) {
  if (s == nullptr) return 0;
  const char *start = s;
  uint16_t v;
  for (int n; (n = char_at(s, &v)) != 0 && (set == nullptr || !set_has(set, v)); s += n) {
  }
  return static_cast<size_t>(s - start);
}

char *mb_strtok(char *s, const char *delims) {
  if (delims == nullptr || *delims == '\0') return nullptr;
  if (s != nullptr && *s == '\0') return nullptr;
  if (s == nullptr) s = tok_saved;
  if (s == nullptr) return nullptr;
  s += mb_strspn(s, delims);
  char *d = mb_strpbrk(s, delims);
  if (d != nullptr) {
    int n = mb_charlen(d, kRoom);
    std::memset(d, 0, static_cast<size_t>(n));
    tok_saved = d + n;
  } else {
    tok_saved = s + std::strlen(s);
  }
  return *s != '\0' ? s : nullptr;
}

int mb_stricmp(const char *a, const char *b) { return compare(a, b, false, 0); }
int mb_stricmp2(const char *a, const char *b) { return compare(a, b, false, 0); }
int mb_strnicmp(const char *a, const char *b, int n) { return compare(a, b, true, n); }
int mb_strnicmp2(const char *a, const char *b, int n) { return compare(a, b, true, n); }

char *mb_strupr(char *s) { return convert_case(s, true); }

size_t mb_strupr_copy(char *dst, const char *src, size_t room) {
  // One pass that copies and converts as convert_case converts in place.
  const CharTableEntry *table = char_table;
  size_t i = 0;
  while (i < room) {
    const char c = src[i];
    if (c == '\0') {
      dst[i] = '\0';
      return i;
    }
    const CharTableEntry &e = table[static_cast<unsigned char>(c)];
    if ((e.cls & CT_LEAD) != 0 && src[i + 1] != '\0') {  // a double-byte character stays
      if (i + 1 >= room) return room;
      dst[i] = c;
      dst[i + 1] = src[i + 1];
      i += 2;
      continue;
    }
    dst[i] = static_cast<char>(e.upper);
    ++i;
  }
  return room;
}
char *mb_strlwr(char *s) { return convert_case(s, false); }

char *mb_strrev(char *s) {
  if (s == nullptr) return nullptr;
  // Swap the two bytes of every double-byte character, then reverse the whole string: each
  // character lands in reverse order with its own bytes back in their order.
  for (char *p = s; *p != '\0';) {
    int n = mb_charlen(p, kRoom);
    if (n == 2) {
      char t = p[0];
      p[0] = p[1];
      p[1] = t;
    }
    p += n;
  }
  size_t len = std::strlen(s);
  for (size_t i = 0, j = len; i + 1 < j; i++, j--) {
    char t = s[i];
    s[i] = s[j - 1];
    s[j - 1] = t;
  }
  return s;
}

int mb_init_lead_bytes(uint8_t ranges[6]) {
  (void)ranges;
  return 0;
}

char *dbcs_strchr(const char *s, int c) { return mb_strchr(s, c); }
char *dbcs_strrchr(const char *s, int c) { return mb_strrchr(s, c); }
char *dbcs_strstr(const char *s, const char *sub) { return mb_strstr(s, sub); }
char *dbcs_strpbrk(const char *s, const char *set) { return mb_strpbrk(s, set); }
int dbcs_stricmp(const char *a, const char *b) { return mb_stricmp(a, b); }
char *dbcs_strupr(char *s) { return mb_strupr(s); }
char *dbcs_strlwr(char *s) { return mb_strlwr(s); }
