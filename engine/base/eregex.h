// Editor-style regular expressions of the build engine: a pattern is compiled into a small byte
// program (at most 512 bytes) and run by a backtracking matcher. The dependency scanner and the
// script language use it to recognise lines and names.
//
// Dialect: "." any character, "*" repeats the element before it (an ordinary character at the
// start, after "\(" and after "\)"), "$" at the end anchors at the end of the text, a leading "^"
// anchors at the start, "[...]" and "[^...]" classes with ranges, "\(" "\)" groups (at most 9),
// "\1" to "\9" back-references, "\t" a tab, "@" and "\i" a mark. Letter case can be folded through
// the live character table; the bytes of double-byte characters are always compared exactly.
//
// Library-wide state (shared by every task; a caller compiles, matches and reads the results
// without yielding in between): the current program that the compilers write into, one static
// program, and the result cells of the last match: match start, match end and two marks.
//
// Signatures:
//   const char *regex_compile(const char *pattern, RegexProgram **out, int16_t fold)
//        null with *out a new program (the caller frees it with mem_free), else the error text
//        with *out null
//   int16_t regex_exec(const char *text, RegexProgram *prog)   1 match, 0 none, -1 bad program
//   const char *regex_compile_into(const char *pattern, int16_t fold, int16_t end_anchor)
//        into the current program: null, or the error text (the program is then empty). A null
//        or empty pattern keeps the program for reuse ("No previous regular expression" when
//        it is empty)
//   const char *regex_comp(const char *pattern), regex_comp_static(const char *pattern)
//   const char *regex_comp_opts(const char *pattern, int16_t fold, int16_t end_anchor)
//        into the static program, which becomes current
//   int16_t regex_comp_wild(const char *pattern, int16_t anchor, int16_t fold)
//        "*" and "?" wildcards into the static program: -1 done, 0 too long
//   int16_t regex_exec_static(const char *text)
//   int regex_backref(const RegexProgram *prog, int group, const char *pos)
//        1 when the text of group (0 to 8, as numbered in the program) occurs at pos
//   int regex_class_has(const uint8_t *cls, int c), regex_class_has_fold, regex_class_lacks,
//   regex_class_lacks_fold                          membership tests; cls is the count byte
//                                                   followed by the members
//
// The matcher remembers the failures of the program's rest behind each repeated element, so
// that the work stays polynomial in the text (wildcard programs: linear per "*") instead of
// growing as a power of the number of repeats; only back-references to groups whose text changes
// inside nested repeats can still cost more. The results are those of the plain backtracking
// search. A run of "*" in a wildcard pattern compiles as one.
//
// Marks and groups belong to the attempt that matched: a mark set on a path that failed (an
// earlier start position, or a shorter run of a repeated element) is not in the result.
#ifndef TEV_ENGINE_BASE_EREGEX_H
#define TEV_ENGINE_BASE_EREGEX_H

#include <cstdint>

constexpr int REGEX_CODE_SIZE = 512;
constexpr int REGEX_GROUPS = 9;

// Opcodes of the program; the repeated form of an element is its opcode plus 1.
enum : uint8_t {
  RX_GROUP = 1,       // start of group n: opcode, n
  RX_CHAR = 2,        // one character: opcode, character
  RX_ANY = 4,         // any character: opcode
  RX_CLASS = 6,       // class: opcode, count (members + 1), members
  RX_NCLASS = 8,      // negated class: as RX_CLASS
  RX_EOT = 10,        // end of text: opcode
  RX_END = 11,        // end of program: opcode, 0
  RX_GROUP_END = 12,  // end of group n: opcode, n
  RX_BACKREF = 18,    // back-reference to group n: opcode, n
  RX_MARK = 20,       // mark: opcode
  RX_REPEAT = 1,      // added to an opcode: the element repeated
};

struct RegexProgram {
  uint8_t code[REGEX_CODE_SIZE];
  const char *group_start[REGEX_GROUPS];  // where group n began in the current attempt
  const char *group_end[REGEX_GROUPS];    // where it ended
  uint8_t anchored;                       // 1 when the pattern began with "^"
  uint16_t fold;                          // 1 when letter case is folded
};

// Library-wide state.
extern RegexProgram *regex_current;
extern RegexProgram regex_static;
extern const char *regex_match_start;
extern const char *regex_match_end;
extern const char *regex_mark1;
extern const char *regex_mark2;
// Diagnostics: elements the matcher has stepped through since the library was loaded, and a
// switch that turns the remembering off (every failure is worked out again), for comparisons.
extern unsigned long regex_step_count;
extern bool regex_memo_off;

const char *regex_compile(const char *pattern, RegexProgram **out, int16_t fold);
int16_t regex_exec(const char *text, RegexProgram *prog);
const char *regex_compile_into(const char *pattern, int16_t fold, int16_t end_anchor);
const char *regex_comp(const char *pattern);
const char *regex_comp_static(const char *pattern);
const char *regex_comp_opts(const char *pattern, int16_t fold, int16_t end_anchor);
int16_t regex_comp_wild(const char *pattern, int16_t anchor, int16_t fold);
int16_t regex_exec_static(const char *text);
int regex_backref(const RegexProgram *prog, int group, const char *pos);
int regex_class_has(const uint8_t *cls, int c);
int regex_class_has_fold(const uint8_t *cls, int c);
int regex_class_lacks(const uint8_t *cls, int c);
int regex_class_lacks_fold(const uint8_t *cls, int c);

#endif
