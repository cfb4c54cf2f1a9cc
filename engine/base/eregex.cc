// Editor-style regular expressions: compiler into a byte program and backtracking matcher.
#include "engine/base/eregex.h"

#include <cstring>

#include "engine/base/locales.h"
#include "engine/base/mem.h"

RegexProgram *regex_current = nullptr;
RegexProgram regex_static;
const char *regex_match_start = nullptr;
const char *regex_match_end = nullptr;
const char *regex_mark1 = nullptr;
const char *regex_mark2 = nullptr;

namespace {

const char kTooLong[] = "Regular expression too long";
const char kNoPrevious[] = "No previous regular expression";
const char kUnmatchedOpen[] = "unmatched \\(";
const char kMissingBracket[] = "missing ]";
const char kTooManyPairs[] = "too many \\(\\) pairs";
const char kUnmatchedClose[] = "unmatched \\)";
const char kTrailingEscape[] = "trailing escape (\\) is missing argument";
const char kNoMemory[] = "Couldn't allocate memory";

// A class holds at most this many members: its count byte is members + 1.
constexpr int kMaxClassMembers = 254;

// Writes program bytes; a byte that would fall outside the program sets overflow instead.
struct Emitter {
  uint8_t *code;
  int pos = 0;
  bool overflow = false;

  void put(int b) {
    if (pos >= REGEX_CODE_SIZE) {
      overflow = true;
      return;
    }
    code[pos++] = static_cast<uint8_t>(b);
  }
};

inline int lower(int c) { return ct_tolower(c); }

// Bytes taken by the element at pc, or 0 when the opcode is unknown or the element does not fit.
int element_size(const uint8_t *code, int pc) {
  if (pc >= REGEX_CODE_SIZE) return 0;
  int size = 0;
  switch (code[pc] & ~RX_REPEAT) {
    case RX_GROUP & ~RX_REPEAT:  // opcodes 0 and 1; only 1 is an element
      size = code[pc] == RX_GROUP ? 2 : 0;
      break;
    case RX_CHAR:
    case RX_BACKREF:
      size = 2;
      break;
    case RX_ANY:
    case RX_MARK:
      size = 1;
      break;
    case RX_CLASS:
    case RX_NCLASS:
      if (pc + 1 < REGEX_CODE_SIZE && code[pc + 1] != 0) size = 1 + code[pc + 1];
      break;
    case RX_EOT:  // 10 end of text, 11 end of program
      size = code[pc] == RX_EOT ? 1 : 2;
      break;
    case RX_GROUP_END:
      size = code[pc] == RX_GROUP_END ? 2 : 0;
      break;
    default:
      break;
  }
  if (size == 0 || pc + size > REGEX_CODE_SIZE) return 0;
  return size;
}

// Compiles one class from the character after "[" (p) and returns the pattern position behind
// "]", or null with *err set.
const unsigned char *compile_class(const unsigned char *p, Emitter *e, const char **err) {
  int op = RX_CLASS;
  if (*p == '^') {
    op = RX_NCLASS;
    p++;
  }
  e->put(op);
  int count_pos = e->pos;
  e->put(0);
  int members = 0;
  int prev = -1;
  bool first = true;
  auto add = [&](int b) {
    if (++members > kMaxClassMembers) e->overflow = true;
    e->put(b);
  };
  // Reads one character of the class; a backslash takes the next one ("\t" is a tab).
  auto take = [&](int *c) {
    if (*p == 0) return false;
    int ch = *p++;
    if (ch == '\\') {
      if (*p == 0) return false;
      ch = *p++;
      if (ch == 't') ch = '\t';
    }
    *c = ch;
    return true;
  };
  while (true) {
    if (e->overflow || e->pos >= REGEX_CODE_SIZE) {
      *err = kTooLong;
      return nullptr;
    }
    int m;
    if (!take(&m)) {
      *err = kMissingBracket;
      return nullptr;
    }
    if (m == ']' && !first) break;
    if (m == '-' && !first) {
      if (*p == ']') {  // "-" before "]": a member, and the class ends
        p++;
        add('-');
        break;
      }
      int hi;
      if (!take(&hi)) {
        *err = kMissingBracket;
        return nullptr;
      }
      for (int b = prev + 1; b <= hi; b++) {
        if (e->overflow || e->pos >= REGEX_CODE_SIZE) break;
        add(b);
      }
      prev = hi;
      continue;
    }
    add(m);
    prev = m;
    first = false;
  }
  if (e->overflow) {
    *err = kTooLong;
    return nullptr;
  }
  e->code[count_pos] = static_cast<uint8_t>(members + 1);
  return p;
}

// ---- matching --------------------------------------------------------------------------------

struct Matcher {
  RegexProgram *prog;
  bool dbcs[REGEX_CODE_SIZE];  // character elements that are bytes of a double-byte character
  const char *mark[2];
};

// Marks the character elements whose bytes form double-byte characters, judged over the
// program's sequence of character elements with the live character table.
void find_dbcs_elements(Matcher *m) {
  const uint8_t *code = m->prog->code;
  std::memset(m->dbcs, 0, sizeof m->dbcs);
  int lead = -1;  // element holding a lead byte that waits for its second byte
  for (int pc = 0; pc < REGEX_CODE_SIZE;) {
    int size = element_size(code, pc);
    if (size == 0 || code[pc] == RX_END) break;
    if ((code[pc] & ~RX_REPEAT) == RX_CHAR) {
      int c = code[pc + 1];
      if (lead >= 0) {
        m->dbcs[lead] = true;
        m->dbcs[pc] = true;
        lead = -1;
      } else if (ct_is_lead(c)) {
        lead = pc;
      }
    } else {
      lead = -1;
    }
    pc += size;
  }
}

inline bool char_matches(const Matcher &m, int pc, char t) {
  int c = m.prog->code[pc + 1];
  int b = static_cast<unsigned char>(t);
  if (b == 0) return false;
  if (!m.prog->fold || m.dbcs[pc]) return b == c;
  return lower(b) == lower(c);
}

inline bool class_matches(const Matcher &m, int pc, char t) {
  const uint8_t *cls = m.prog->code + pc + 1;
  int b = static_cast<unsigned char>(t);
  if (b == 0) return false;
  bool negated = (m.prog->code[pc] & ~RX_REPEAT) == RX_NCLASS;
  if (m.prog->fold) return negated ? regex_class_lacks_fold(cls, b) : regex_class_has_fold(cls, b);
  return negated ? regex_class_lacks(cls, b) : regex_class_has(cls, b);
}

// Length of group n's text, or -1 when the group has not ended.
inline long group_length(const RegexProgram *prog, int n) {
  if (n >= REGEX_GROUPS) return -1;
  const char *s = prog->group_start[n];
  const char *e = prog->group_end[n];
  if (s == nullptr || e == nullptr || e < s) return -1;
  return e - s;
}

// Runs the program from element pc at text position s: 1 match, 0 none, -1 bad program. Marks
// set on a path that fails are taken back, so only the matching path's marks remain.
int match_here(Matcher *m, int pc, const char *s) {
  RegexProgram *prog = m->prog;
  const uint8_t *code = prog->code;
  while (true) {
    int size = element_size(code, pc);
    if (size == 0) return -1;
    uint8_t op = code[pc];
    switch (op) {
      case RX_GROUP:
        if (code[pc + 1] >= REGEX_GROUPS) return -1;
        prog->group_start[code[pc + 1]] = s;
        break;
      case RX_GROUP_END:
        if (code[pc + 1] >= REGEX_GROUPS) return -1;
        prog->group_end[code[pc + 1]] = s;
        break;
      case RX_CHAR:
        if (!char_matches(*m, pc, *s)) return 0;
        s++;
        break;
      case RX_ANY:
        if (*s == 0) return 0;
        s++;
        break;
      case RX_CLASS:
      case RX_NCLASS:
        if (!class_matches(*m, pc, *s)) return 0;
        s++;
        break;
      case RX_EOT:
        if (*s != 0) return 0;
        break;
      case RX_END:
        regex_match_end = s;
        return 1;
      case RX_BACKREF: {
        long len = group_length(prog, code[pc + 1]);
        if (len < 0) return -1;
        if (std::strncmp(s, prog->group_start[code[pc + 1]], static_cast<size_t>(len)) != 0) return 0;
        s += len;
        break;
      }
      case RX_MARK:
        if (m->mark[0] == nullptr)
          m->mark[0] = s;
        else
          m->mark[1] = s;
        break;
      case RX_MARK + RX_REPEAT:
        return -1;
      default: {  // a repeated element: the longest run, then shorter ones
        const char *start = s;
        long step = 1;
        switch (op - RX_REPEAT) {
          case RX_CHAR:
            while (char_matches(*m, pc, *s)) s++;
            break;
          case RX_ANY:
            s += std::strlen(s);
            break;
          case RX_CLASS:
          case RX_NCLASS:
            while (class_matches(*m, pc, *s)) s++;
            break;
          case RX_BACKREF: {
            step = group_length(prog, code[pc + 1]);
            if (step < 0) return -1;
            const char *g = prog->group_start[code[pc + 1]];
            // An empty group repeats as nothing.
            if (step > 0)
              while (std::strncmp(s, g, static_cast<size_t>(step)) == 0) s += step;
            break;
          }
          default:
            return -1;
        }
        const char *saved[2] = {m->mark[0], m->mark[1]};
        while (true) {
          int r = match_here(m, pc + size, s);
          if (r != 0) return r;
          m->mark[0] = saved[0];
          m->mark[1] = saved[1];
          if (s == start) return 0;
          s -= step;
        }
      }
    }
    pc += size;
  }
}

// One attempt at text position s, with fresh groups and marks.
int attempt(Matcher *m, const char *s) {
  for (int i = 0; i < REGEX_GROUPS; i++) m->prog->group_start[i] = m->prog->group_end[i] = nullptr;
  m->mark[0] = m->mark[1] = nullptr;
  return match_here(m, 0, s);
}

}  // namespace

const char *regex_compile_into(const char *pattern, int16_t fold, int16_t end_anchor) {
  RegexProgram *prog = regex_current;
  if (prog == nullptr) return kNoPrevious;
  prog->fold = fold != 0 ? 1 : 0;
  if (pattern == nullptr || *pattern == 0) return prog->code[0] == 0 ? kNoPrevious : nullptr;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(pattern);
  if (*p == '^') {
    prog->anchored = 1;
    p++;
  } else {
    prog->anchored = 0;
  }
  Emitter e{prog->code};
  auto fail = [&](const char *err) {
    prog->code[0] = 0;
    return err;
  };
  int last = -1;  // where the last element begins
  int open[REGEX_GROUPS];
  int open_count = 0;
  int groups = 0;
  while (*p != 0) {
    if (e.pos >= REGEX_CODE_SIZE) return fail(kTooLong);
    int c = *p++;
    if (c == '*' && last >= 0 && e.code[last] != RX_GROUP && e.code[last] != RX_GROUP_END) {
      e.code[last] |= RX_REPEAT;
      continue;
    }
    last = e.pos;
    switch (c) {
      case '.':
        e.put(RX_ANY);
        break;
      case '$':
        if (*p == 0) {
          e.put(RX_EOT);
        } else {
          e.put(RX_CHAR);
          e.put('$');
        }
        break;
      case '@':
        e.put(RX_MARK);
        break;
      case '[': {
        const char *err = nullptr;
        p = compile_class(p, &e, &err);
        if (p == nullptr) return fail(err);
        break;
      }
      case '\\': {
        if (*p == 0) return fail(kTrailingEscape);
        int x = *p++;
        if (x == '(') {
          if (groups >= REGEX_GROUPS) return fail(kTooManyPairs);
          open[open_count++] = groups;
          e.put(RX_GROUP);
          e.put(groups++);
        } else if (x == ')') {
          if (open_count == 0) return fail(kUnmatchedClose);
          e.put(RX_GROUP_END);
          e.put(open[--open_count]);
        } else if (x >= '1' && x <= '9') {
          e.put(RX_BACKREF);
          e.put(x - '1');
        } else if (x == 'i') {
          e.put(RX_MARK);
        } else {
          e.put(RX_CHAR);
          e.put(x == 't' ? '\t' : x);
        }
        break;
      }
      default:
        e.put(RX_CHAR);
        e.put(c);
        break;
    }
    if (e.overflow) return fail(kTooLong);
  }
  if (open_count != 0) return fail(kUnmatchedOpen);
  if (end_anchor && !(last >= 0 && e.code[last] == RX_EOT)) e.put(RX_EOT);
  e.put(RX_END);
  e.put(0);
  if (e.overflow) return fail(kTooLong);
  return nullptr;
}

const char *regex_compile(const char *pattern, RegexProgram **out, int16_t fold) {
  if (out != nullptr) *out = nullptr;
  RegexProgram *prog = static_cast<RegexProgram *>(mem_calloc(1, sizeof(RegexProgram)));
  regex_current = prog;
  if (prog == nullptr) return kNoMemory;
  const char *err = regex_compile_into(pattern, fold, 0);
  if (err != nullptr || out == nullptr) {
    mem_free(prog);
    regex_current = nullptr;
    return err;
  }
  *out = prog;
  return nullptr;
}

const char *regex_comp_opts(const char *pattern, int16_t fold, int16_t end_anchor) {
  regex_current = &regex_static;
  return regex_compile_into(pattern, fold, end_anchor);
}

const char *regex_comp(const char *pattern) { return regex_comp_opts(pattern, 0, 0); }

const char *regex_comp_static(const char *pattern) { return regex_comp_opts(pattern, 0, 0); }

int16_t regex_comp_wild(const char *pattern, int16_t anchor, int16_t fold) {
  RegexProgram *prog = &regex_static;
  regex_current = prog;
  prog->fold = fold != 0 ? 1 : 0;
  prog->anchored = anchor != 0 ? 1 : 0;
  Emitter e{prog->code};
  for (const char *p = pattern != nullptr ? pattern : ""; *p != 0 && !e.overflow; p++) {
    if (*p == '*') {
      e.put(RX_ANY + RX_REPEAT);
    } else if (*p == '?') {
      e.put(RX_ANY);
    } else {
      e.put(RX_CHAR);
      e.put(static_cast<unsigned char>(*p));
    }
  }
  if (anchor) e.put(RX_EOT);
  e.put(RX_END);
  e.put(0);
  if (e.overflow) {
    prog->code[0] = 0;
    return 0;
  }
  return -1;
}

int16_t regex_exec(const char *text, RegexProgram *prog) {
  regex_match_start = regex_match_end = regex_mark1 = regex_mark2 = nullptr;
  if (prog == nullptr) return -1;
  for (int i = 0; i < REGEX_GROUPS; i++) prog->group_start[i] = prog->group_end[i] = nullptr;
  if (text == nullptr) text = "";
  Matcher m;
  m.prog = prog;
  if (prog->fold) find_dbcs_elements(&m);  // only folding looks at them
  const uint8_t *code = prog->code;
  const char *hit = nullptr;
  int r = 0;
  // Tries a match at s; true when the search ends there (a match, or an error).
  auto try_at = [&](const char *s) {
    r = attempt(&m, s);
    if (r == 1) hit = s;
    return r != 0;
  };
  if (prog->anchored) {
    try_at(text);
  } else if (code[0] == RX_CHAR) {
    // Only positions that can hold the first character are tried.
    int first = code[1];
    if (!prog->fold) {
      for (const char *s = std::strchr(text, first); s != nullptr && first != 0; s = std::strchr(s + 1, first)) {
        if (try_at(s)) break;
      }
    } else {
      int want = lower(first);
      bool trail = false;  // this byte is the second byte of a double-byte character
      for (const char *s = text; *s != 0; s++) {
        int b = static_cast<unsigned char>(*s);
        bool in_dbcs = trail || (ct_is_lead(b) && s[1] != 0);
        trail = !trail && in_dbcs;
        if (!in_dbcs && lower(b) != want) continue;
        if (try_at(s)) break;
      }
    }
  } else {
    for (const char *s = text;; s++) {
      if (try_at(s) || *s == 0) break;
    }
  }
  if (hit != nullptr) {
    regex_match_start = hit;
    regex_mark1 = m.mark[0];
    regex_mark2 = m.mark[1];
    return 1;
  }
  regex_match_end = nullptr;
  regex_match_start = text + std::strlen(text) + 1;
  return r < 0 ? -1 : 0;
}

int16_t regex_exec_static(const char *text) { return regex_exec(text, &regex_static); }

int regex_backref(const RegexProgram *prog, int group, const char *pos) {
  if (prog == nullptr || pos == nullptr || group < 0) return 0;
  long len = group_length(prog, group);
  if (len < 0) return 0;
  return std::strncmp(pos, prog->group_start[group], static_cast<size_t>(len)) == 0 ? 1 : 0;
}

int regex_class_has(const uint8_t *cls, int c) {
  int count = cls[0];
  for (int i = 1; i < count; i++)
    if (cls[i] == static_cast<uint8_t>(c)) return 1;
  return 0;
}

int regex_class_has_fold(const uint8_t *cls, int c) {
  int count = cls[0];
  int want = lower(static_cast<uint8_t>(c));
  for (int i = 1; i < count; i++) {
    if (ct_is_lead(cls[i]) && i + 1 < count) {  // a double-byte member: never matched folded
      i++;
      continue;
    }
    if (lower(cls[i]) == want) return 1;
  }
  return 0;
}

int regex_class_lacks(const uint8_t *cls, int c) {
  return static_cast<uint8_t>(c) != 0 && !regex_class_has(cls, c) ? 1 : 0;
}

int regex_class_lacks_fold(const uint8_t *cls, int c) {
  return static_cast<uint8_t>(c) != 0 && !regex_class_has_fold(cls, c) ? 1 : 0;
}
