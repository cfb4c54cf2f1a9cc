// Wildcard matching over a cached compiled pattern, and the null-safe string helpers that know
// double-byte characters.
//
// A pattern compiles into a chain of segments that ends in exactly one terminal segment:
//   anchored literal   the next n bytes equal the literal
//   floating literal   the literal anywhere at or after the current position (it followed a '*')
//   skip n             any n bytes ('?' runs)
//   rest               everything that is left (terminal; the pattern ended in a '*')
//   end                the end of the text (terminal)
#include "kpmatch.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

bool is_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

enum class Kind { Anchored, Floating, Skip, Rest, End };

struct Segment {
  Kind kind;
  std::string text;  // the literal of Anchored and Floating
  size_t count;      // bytes of a Skip
};

// The pattern compiled last and its chain.
struct Cache {
  bool valid = false;
  std::string pattern;
  std::vector<Segment> chain;
};
Cache cache;

std::vector<Segment> compile(const char *p) {
  std::vector<Segment> chain;
  size_t n = strlen(p), i = 0;
  bool star = false;
  while (i < n) {
    if (p[i] == '*') {
      star = true;
      ++i;
      continue;
    }
    if (p[i] == '?') {
      size_t q = 0;
      for (; i < n && (p[i] == '?' || p[i] == '*'); ++i) {
        if (p[i] == '?')
          ++q;
        else
          star = true;
      }
      chain.push_back({Kind::Skip, {}, q});
      continue;
    }
    std::string lit;
    bool at_first = true;
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(p[i]);
      if (!at_first) {  // second byte of a pair: always literal
        lit += p[i++];
        at_first = true;
      } else if (c == '*' || c == '?') {
        break;
      } else if (is_lead(c)) {
        lit += p[i++];
        at_first = false;
      } else if (c == '\\' && i + 1 < n) {
        ++i;
        bool lead = is_lead(static_cast<unsigned char>(p[i]));
        lit += p[i++];
        if (lead && i < n) lit += p[i++];
      } else {
        lit += p[i++];
      }
    }
    chain.push_back({star ? Kind::Floating : Kind::Anchored, lit, 0});
    star = false;
  }
  chain.push_back({star ? Kind::Rest : Kind::End, {}, 0});
  return chain;
}

// Start of the character after the one at p.
const char *next_char(const char *p) {
  return is_lead(static_cast<unsigned char>(*p)) && p[1] ? p + 2 : p + 1;
}

// Walks the chain over the text. A failure after a floating literal retries that literal's next
// occurrence; going back further is never needed, since the latest floating literal can move as far
// right as any earlier one could have pushed it.
bool run(const std::vector<Segment> &chain, const char *text) {
  size_t len = strlen(text);
  size_t seg = 0, pos = 0;
  size_t back_seg = SIZE_MAX;      // the latest floating literal
  const char *back_from = nullptr; // where its next occurrence is searched
  for (;;) {
    bool ok = false;
    const Segment &s = chain[seg];
    switch (s.kind) {
      case Kind::Anchored:
        ok = len - pos >= s.text.size() && memcmp(text + pos, s.text.data(), s.text.size()) == 0;
        if (ok) pos += s.text.size();
        break;
      case Kind::Floating: {
        const char *occ = kp_strstr(text + pos, s.text.c_str());
        if (occ) {
          back_seg = seg;
          back_from = next_char(occ);
          pos = static_cast<size_t>(occ - text) + s.text.size();
          ok = true;
        }
        break;
      }
      case Kind::Skip:
        ok = len - pos >= s.count;
        if (ok) pos += s.count;
        break;
      case Kind::Rest:
        return true;
      case Kind::End:
        if (pos == len) return true;
        break;
    }
    if (ok) {
      ++seg;
      continue;
    }
    if (back_seg == SIZE_MAX || chain[seg].kind == Kind::Floating) return false;
    const char *occ = *back_from ? kp_strstr(back_from, chain[back_seg].text.c_str()) : nullptr;
    if (!occ) return false;
    back_from = next_char(occ);
    pos = static_cast<size_t>(occ - text) + chain[back_seg].text.size();
    seg = back_seg + 1;
  }
}

int16_t sign(int v) { return static_cast<int16_t>(v < 0 ? -1 : v > 0 ? 1 : 0); }

std::string upper(const char *s) {
  std::string u = s;
  kp_strupr(u.data());
  return u;
}

}  // namespace

int16_t kp_match(const char *text, const char *pattern, int16_t case_sensitive) {
  if (!pattern) return -1;
  if (!text) return 0;
  std::string wtext, wpattern;
  if (!case_sensitive) {
    wtext = upper(text);
    wpattern = upper(pattern);
    text = wtext.c_str();
    pattern = wpattern.c_str();
  }
  if (!cache.valid || kp_strcmp(cache.pattern.c_str(), pattern) != 0) {
    cache.chain = compile(pattern);
    cache.pattern = pattern;
    cache.valid = true;
  }
  if (run(cache.chain, text)) return 1;
  const Segment &first = cache.chain.front();
  if ((first.kind == Kind::Anchored || first.kind == Kind::Floating) &&
      kp_strcmp(first.text.c_str(), text) == -1)
    return -1;
  return 0;
}

int16_t kp_strcmp(const char *a, const char *b) {
  if (!a || !b) return -2;
  return sign(strcmp(a, b));  // strcmp orders by unsigned bytes
}

int16_t kp_stricmp(const char *a, const char *b) {
  if (!a || !b) return -2;
  return kp_strcmp(upper(a).c_str(), upper(b).c_str());
}

int16_t kp_stricmp2(const char *a, const char *b) { return kp_stricmp(a, b); }

int16_t kp_strncmp(const char *a, const char *b, uint16_t n) {
  if (!a || !b) return -2;
  return sign(strncmp(a, b, n));
}

int16_t kp_strnicmp(const char *a, const char *b, uint16_t n) {
  if (!a || !b) return -2;
  return kp_strncmp(upper(a).c_str(), upper(b).c_str(), n);
}

namespace {
template <class Convert>
char *convert_case(char *text, Convert conv) {
  if (!text) return nullptr;
  bool at_first = true;
  for (char *p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!at_first)
      at_first = true;
    else if (is_lead(c))
      at_first = false;
    else
      *p = conv(*p);
  }
  return text;
}
}  // namespace

char *kp_strupr(char *text) {
  return convert_case(text, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
}

char *kp_strlwr(char *text) {
  return convert_case(text, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
}

char *kp_strstr(const char *text, const char *lit) {
  if (!text || !lit) return nullptr;
  size_t a = strlen(text), b = strlen(lit);
  if (b > a) return nullptr;
  bool lit_lead = b > 0 && is_lead(static_cast<unsigned char>(lit[0]));
  bool at_first = true;
  for (size_t i = 0; i + b <= a; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!at_first) {
      at_first = true;
      continue;
    }
    if (is_lead(c)) {
      at_first = false;
      if (!lit_lead) continue;
    }
    if (memcmp(text + i, lit, b) == 0) return const_cast<char *>(text + i);
  }
  return nullptr;
}

int16_t kp_isleadpos(const char *text, int16_t pos) {
  if (!text || pos < 0) return 0;
  bool at_first = true;
  for (int i = 0; i < pos && text[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!at_first)
      at_first = true;
    else if (is_lead(c))
      at_first = false;
  }
  return at_first ? 1 : 0;
}
