// Name comparisons and wildcard matching over the live character table.
#include "engine/base/strmatch.h"

#include <cstring>

#include "engine/base/locales.h"
#include "engine/base/mem.h"

namespace {

// Kind of the character at p: 0 at the NUL, 2 a double-byte character, 1 a single byte.
int kind_at(const unsigned char *p) {
  if (*p == 0) return 0;
  // A lead byte right before the NUL counts as single, so a step of two bytes never passes the
  // terminator.
  return (ct_is_lead(*p) && p[1] != 0) ? 2 : 1;
}

}  // namespace

int strmat(const char *a, const char *b, int fold) {
  if (a == nullptr || b == nullptr) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  // Without folding, characters match exactly when their bytes do, so no look at the character
  // kinds is needed.
  if (!fold) {
    while (*p != 0 && *q != 0) {
      if (*p != *q) return 0;
      ++p;
      ++q;
    }
    return (*p == 0 && *q == 0) ? 1 : 0;
  }
  while (*p != 0 && *q != 0) {
    int kp = kind_at(p), kq = kind_at(q);
    if (kp != kq) return 0;
    if (kp == 2) {
      if (p[0] != q[0] || p[1] != q[1]) return 0;
      p += 2;
      q += 2;
    } else {
      if (ct_tolower(*p) != ct_tolower(*q)) return 0;
      ++p;
      ++q;
    }
  }
  return (*p == 0 && *q == 0) ? 1 : 0;
}

int strnmat(const char *a, const char *b, uint16_t n, int fold) {
  if (a == nullptr || b == nullptr) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  if (!fold) return memcmp(p, q, n) == 0 ? 1 : 0;
  unsigned left = n;
  while (left > 0) {
    int kp = kind_at(p), kq = kind_at(q);
    if (kp != kq) return 0;
    if (kp == 2) {
      if (p[0] != q[0]) return 0;
      // n ends inside this character, so its lead byte alone decides. Without this return, taking
      // 2 from a left of 1 would wrap the unsigned counter and the loop would run on.
      if (left == 1) return 1;
      if (p[1] != q[1]) return 0;
      p += 2;
      q += 2;
      left -= 2;
    } else {
      // Single bytes and NULs: a NUL matches only a NUL.
      if (ct_tolower(*p) != ct_tolower(*q)) return 0;
      ++p;
      ++q;
      --left;
    }
  }
  return 1;
}

int wild_match(const char *pattern, const char *name, int fold) {
  if (pattern == nullptr || name == nullptr) return 0;
  const unsigned char *pat = reinterpret_cast<const unsigned char *>(pattern);
  const unsigned char *p = pat;
  const unsigned char *q = reinterpret_cast<const unsigned char *>(name);
  // Set while p stands on the trail byte of a double-byte character of the pattern.
  bool trail = false;
  // Going on while either text has bytes makes a leftover on either side a mismatch. The star is
  // tested before the end of the name matters, so "a*" matches "a".
  while (*p != 0 || *q != 0) {
    if (*p == 0) return 0;
    if (*p == '*' && !trail) return 1;
    if (*p == '?' && !trail) {
      if (*q == 0) return 0;
      // One "?" takes one byte of the name, so a double-byte character there needs two of them.
      ++p;
      ++q;
      continue;
    }
    // Both halves of a double-byte pattern character come out as not single and are compared
    // exactly, even with fold set.
    bool single = !trail && !(ct_is_lead(*p) && p[1] != 0);
    if (single && fold) {
      if (*q == 0 || ct_tolower(*p) != ct_tolower(*q)) return 0;
    } else if (*p != *q) {
      return 0;
    }
    // Turns true after a lead byte and false again after its trail byte, so a trail byte equal to
    // '*' or '?' is compared as plain text.
    trail = !trail && !single;
    ++p;
    ++q;
  }
  return 1;
}

char *mem_strndup(const char *s, uint16_t n) {
  if (s == nullptr) return nullptr;
  size_t len = 0;
  while (len < n && s[len] != 0) ++len;
  char *copy = static_cast<char *>(mem_alloc(len + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, s, len);
  copy[len] = 0;
  return copy;
}

// The set is counted, not terminated, so a NUL can be a member. The casts let a negative char and
// its value from 128 to 255 compare equal.
int charisin(int c, const char *set, uint16_t count) {
  if (set == nullptr) return 0;
  for (uint16_t i = 0; i < count; i++)
    if (static_cast<unsigned char>(set[i]) == static_cast<unsigned char>(c)) return 1;
  return 0;
}
