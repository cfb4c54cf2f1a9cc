// Editor-style regular expressions: compiler into a byte program and backtracking matcher.
#include "engine/base/eregex.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "engine/base/locales.h"
#include "engine/base/mem.h"

RegexProgram *regex_current = nullptr;
RegexProgram regex_static;
const char *regex_match_start = nullptr;
const char *regex_match_end = nullptr;
const char *regex_mark1 = nullptr;
const char *regex_mark2 = nullptr;
unsigned long regex_step_count = 0;
bool regex_memo_off = false;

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
[[gnu::always_inline]] inline int element_size(const uint8_t *code, int pc) {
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

// The matcher remembers where the rest of the program behind a repeated element (its
// continuation) failed, so that no (program position, text position) pair is worked out twice;
// without it the cost grows as a power of the number of repeats ("*a*a*a*b"). Only failures are
// remembered: a success or a bad program ends the search. Marks never decide whether a match
// succeeds, and the groups that a continuation passes are recorded again before anything reads
// them, so what a continuation does from a text position depends only on that position and on
// the values of the groups recorded before it that its back-references read. A continuation
// without such reads is decided by the position alone (generation 1, always). For the others
// every remembered failure carries the generation of the referenced groups' values, which moves
// on at every change of them, so that older failures count no more. Back-references to groups
// whose values change inside nested repeats can still take time that grows as a power of the
// text; matching with back-references is not generally possible in polynomial time.
//
// Two records per repeated element:
//   - for each text position, the generation in which the continuation failed there (one table of
//     repeats x text positions, made on the first failure; not made when it would pass
//     kMemoMaxCells cells, 16 MB, as for a text of megabytes);
//   - for elements that take one byte at a time, the last span lo..hi of positions where the
//     continuation failed, hi being the end of the run from lo. A run from inside the span ends
//     at hi as well, so the element fails at once there, and a run from below the span only needs
//     the positions below it. This keeps wildcard programs ("*" any run) linear in the text per
//     repeat.
constexpr size_t kMemoMaxCells = size_t{1} << 22;

struct Span {
  const char *lo, *hi;
  uint32_t gen;  // 0: no span
};

// What the memo needs to know of a program. It depends only on the program's bytes up to its
// end (code_len of them), so the facts of the last program scanned serve until other bytes come.
struct ProgramFacts {
  uint8_t code[REGEX_CODE_SIZE];
  int code_len = 0;                    // 0: nothing scanned yet
  bool referenced[REGEX_GROUPS];       // groups that a back-reference reads
  int repeats;                         // repeated elements of the program
  int16_t rep_of_pc[REGEX_CODE_SIZE];  // index of the repeated element at pc (set only there)
  // By repeat index: whether the continuation reads group values recorded before it.
  bool reads_groups[REGEX_CODE_SIZE];
};
ProgramFacts facts_cache;

struct Matcher {
  RegexProgram *prog;
  const ProgramFacts *facts;
  bool dbcs[REGEX_CODE_SIZE];  // character elements that are bytes of a double-byte character
  const char *mark[2];
  const char *text;
  size_t len = SIZE_MAX;  // the text's length once it is needed
  unsigned long steps = 0;
  bool memo = true;   // remember failures
  uint32_t gen = 1;   // generation of the referenced groups' values
  Span span[REGEX_CODE_SIZE];          // by repeat index; only the first facts->repeats are set
  std::unique_ptr<uint32_t[]> failed;  // [rep * (len + 1) + position]: generation of a failure
  bool no_table = false;               // the table was refused (too large, or no memory)
};

inline size_t text_len(Matcher *m) {
  if (m->len == SIZE_MAX) m->len = std::strlen(m->text);
  return m->len;
}

inline bool is_repeat(uint8_t op) { return (op & RX_REPEAT) != 0 && op != RX_GROUP && op != RX_MARK + RX_REPEAT; }

// Finds the program's repeated elements, the groups that back-references read and the
// continuations that read groups recorded before them.
void scan_program(const uint8_t *code, ProgramFacts *f) {
  int16_t pcs[REGEX_CODE_SIZE];  // the elements in order
  int elements = 0;
  bool any_backref = false;
  std::memset(f->referenced, 0, sizeof f->referenced);
  f->repeats = 0;
  int pc = 0;
  while (pc < REGEX_CODE_SIZE) {
    int size = element_size(code, pc);
    if (size == 0 || code[pc] == RX_END) break;
    pcs[elements++] = static_cast<int16_t>(pc);
    uint8_t op = code[pc];
    if ((op & ~RX_REPEAT) == RX_BACKREF && code[pc + 1] < REGEX_GROUPS) {
      f->referenced[code[pc + 1]] = true;
      any_backref = true;
    }
    if (is_repeat(op)) {
      f->rep_of_pc[pc] = static_cast<int16_t>(f->repeats);
      f->reads_groups[f->repeats++] = false;
    }
    pc += size;
  }
  // The bytes that decided the scan: the last element and the byte after it.
  f->code_len = std::min(pc + 2, REGEX_CODE_SIZE);
  std::memcpy(f->code, code, static_cast<size_t>(f->code_len));
  if (!any_backref) return;
  // Backwards: a group's start (end) is needed when a back-reference reads it before the
  // continuation passes the group's start (end).
  bool need_start[REGEX_GROUPS] = {}, need_end[REGEX_GROUPS] = {};
  int needed = 0;  // groups with either need
  for (int i = elements - 1; i >= 0; i--) {
    int at = pcs[i];
    uint8_t op = code[at];
    int n = code[at + 1];
    // The continuation of a repeat begins behind it: what is needed from there on.
    if (is_repeat(op)) f->reads_groups[f->rep_of_pc[at]] = needed > 0;
    auto count = [&](bool was, bool now) { needed += (now ? 1 : 0) - (was ? 1 : 0); };
    if ((op & ~RX_REPEAT) == RX_BACKREF && n < REGEX_GROUPS) {
      bool was = need_start[n] || need_end[n];
      need_start[n] = need_end[n] = true;
      count(was, true);
    } else if ((op == RX_GROUP || op == RX_GROUP_END) && n < REGEX_GROUPS) {
      bool was = need_start[n] || need_end[n];
      (op == RX_GROUP ? need_start : need_end)[n] = false;
      count(was, need_start[n] || need_end[n]);
    }
  }
}

const ProgramFacts *facts_of(const RegexProgram *prog) {
  ProgramFacts *f = &facts_cache;
  if (f->code_len == 0 || std::memcmp(f->code, prog->code, static_cast<size_t>(f->code_len)) != 0)
    scan_program(prog->code, f);
  return f;
}

// Moves to a new generation. Should the counter wrap, the match goes on without records.
void next_generation(Matcher *m) {
  if (++m->gen != 0) return;
  m->gen = 1;
  m->memo = false;
  m->failed.reset();
  m->no_table = true;
}

inline void set_group(Matcher *m, const char **cell, int n, const char *s) {
  if (*cell == s) return;
  *cell = s;
  if (m->facts->referenced[n]) next_generation(m);
}

// Generation in which the continuation of repeat rep is judged now.
inline uint32_t generation(const Matcher *m, int rep) { return m->facts->reads_groups[rep] ? m->gen : 1; }

inline size_t cell_of(const Matcher *m, int rep, const char *s) {
  return static_cast<size_t>(rep) * (m->len + 1) + static_cast<size_t>(s - m->text);
}

inline bool known_failure(const Matcher *m, int rep, const char *s) {
  return m->failed && m->failed[cell_of(m, rep, s)] == generation(m, rep);
}

void note_failure(Matcher *m, int rep, const char *s, uint32_t gen) {
  if (!m->failed) {
    if (m->no_table) return;
    size_t cells = static_cast<size_t>(m->facts->repeats) * (text_len(m) + 1);
    if (cells > kMemoMaxCells) {
      m->no_table = true;
      return;
    }
    m->failed.reset(new (std::nothrow) uint32_t[cells]());
    if (!m->failed) {
      m->no_table = true;
      return;
    }
  }
  m->failed[cell_of(m, rep, s)] = gen;
}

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
    m->steps++;
    int size = element_size(code, pc);
    if (size == 0) return -1;
    uint8_t op = code[pc];
    switch (op) {
      case RX_GROUP:
        if (code[pc + 1] >= REGEX_GROUPS) return -1;
        set_group(m, &prog->group_start[code[pc + 1]], code[pc + 1], s);
        break;
      case RX_GROUP_END:
        if (code[pc + 1] >= REGEX_GROUPS) return -1;
        set_group(m, &prog->group_end[code[pc + 1]], code[pc + 1], s);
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
        const int rep = m->facts->rep_of_pc[pc];
        Span &span = m->span[rep];
        const bool bytewise = op - RX_REPEAT != RX_BACKREF;
        const uint32_t gen = generation(m, rep);
        const bool have_span = m->memo && bytewise && span.gen == gen;
        // Inside a span whose continuation failed everywhere the run ends at the same place.
        if (have_span && span.lo <= s && s <= span.hi) return 0;
        // A run that reaches a span from below ends where the span's run ends.
        const char *limit = have_span && span.lo > s ? span.lo : nullptr;
        switch (op - RX_REPEAT) {
          case RX_CHAR:
            while (s != limit && char_matches(*m, pc, *s)) s++;
            break;
          case RX_ANY:
            s = m->text + text_len(m);
            break;
          case RX_CLASS:
          case RX_NCLASS:
            while (s != limit && class_matches(*m, pc, *s)) s++;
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
        if (limit != nullptr && s == limit) s = span.hi;
        const char *run_end = s;
        // The lengths that reach into the span have failed already.
        if (have_span && span.hi == run_end && span.lo > start) s = span.lo - 1;
        const char *saved[2] = {m->mark[0], m->mark[1]};
        while (true) {
          m->steps++;
          if (!known_failure(m, rep, s)) {
            const uint32_t before = generation(m, rep);
            int r = match_here(m, pc + size, s);
            if (r != 0) return r;
            // A failure counts for the group values the continuation began with.
            if (m->memo && generation(m, rep) == before) note_failure(m, rep, s, before);
            m->mark[0] = saved[0];
            m->mark[1] = saved[1];
          }
          if (s == start) break;
          s -= step;
        }
        // Every length from the run's end down to none failed in this generation.
        if (m->memo && bytewise && generation(m, rep) == gen) span = Span{start, run_end, gen};
        return 0;
      }
    }
    pc += size;
  }
}

// One attempt at text position s, with fresh groups and marks.
int attempt(Matcher *m, const char *s) {
  for (int i = 0; i < REGEX_GROUPS; i++) {
    set_group(m, &m->prog->group_start[i], i, nullptr);
    set_group(m, &m->prog->group_end[i], i, nullptr);
  }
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
      // A run of "*" matches what one does.
      if (p[1] != '*') e.put(RX_ANY + RX_REPEAT);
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
  m.text = text;
  m.memo = !regex_memo_off;
  m.facts = facts_of(prog);
  for (int i = 0; i < m.facts->repeats; i++) m.span[i] = Span{};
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
  regex_step_count += m.steps;
  if (hit != nullptr) {
    regex_match_start = hit;
    regex_mark1 = m.mark[0];
    regex_mark2 = m.mark[1];
    return 1;
  }
  regex_match_end = nullptr;
  regex_match_start = text + text_len(&m) + 1;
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
