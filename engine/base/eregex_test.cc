#include "engine/base/eregex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/base/locale_fixture.h"
#include "engine/base/mem.h"

namespace {

using eblocale::LocaleFixture;

class Regex : public LocaleFixture {};

// Offset of a result cell in the text, or -1 when it is not set.
long Off(const char *cell, const char *text) { return cell == nullptr ? -1 : cell - text; }

struct MatchCase {
  const char *pattern;
  int fold, end_anchor;
  const char *text;
  int want;         // result of the match
  long start, end;  // match start and end as offsets (for a match)
};

TEST_F(Regex, MatchTable) {
  const MatchCase cases[] = {
      {"a*b", 0, 0, "aaab", 1, 0, 4},
      {"a*b", 0, 0, "b", 1, 0, 1},
      {"a*b", 0, 0, "xaab", 1, 1, 4},
      {"*a", 0, 0, "x*a", 1, 1, 3},
      {"*a", 0, 0, "xa", 0, 0, 0},
      {"^abc", 0, 0, "abcd", 1, 0, 3},
      {"^abc", 0, 0, "xabc", 0, 0, 0},
      {"abc$", 0, 0, "xabc", 1, 1, 4},
      {"abc$", 0, 0, "abcx", 0, 0, 0},
      {"a$b", 0, 0, "a$b", 1, 0, 3},
      {"a\\$", 0, 0, "a$", 1, 0, 2},
      {"abc", 0, 1, "xabc", 1, 1, 4},
      {"abc", 0, 1, "abcx", 0, 0, 0},
      {"abc$", 0, 1, "abc", 1, 0, 3},
      {"[a-c]x", 0, 0, "bx", 1, 0, 2},
      {"[a-c]x", 0, 0, "dx", 0, 0, 0},
      {"[]a]", 0, 0, "]", 1, 0, 1},
      {"[a-]", 0, 0, "-", 1, 0, 1},
      {"[-a]", 0, 0, "-", 1, 0, 1},
      {"[^a]", 0, 0, "", 0, 0, 0},
      {"[^a]", 0, 0, "ab", 1, 1, 2},
      {"[a\\-c]", 0, 0, "b", 1, 0, 1},  // an escaped "-" still marks a range
      {"[\\t]", 0, 0, "a\tb", 1, 1, 2},
      {"[\\\\]", 0, 0, "a\\b", 1, 1, 2},
      {"[0-9]*x", 0, 0, "a123x", 1, 1, 5},
      {"\\(ab\\)\\1", 0, 0, "abab", 1, 0, 4},
      {"\\(ab\\)\\1", 0, 0, "abac", 0, 0, 0},
      {"\\(a\\)\\1*b", 0, 0, "aaaab", 1, 0, 5},
      {"\\(ab\\)\\1*$", 0, 0, "abababa", 0, 0, 0},
      {"\\(a\\)*", 0, 0, "a*", 1, 0, 2},  // "*" after a group end is a character
      {"\\(a\\)*", 0, 0, "aa", 0, 0, 0},
      {"\\(*\\)", 0, 0, "*", 1, 0, 1},    // and after a group start
      {"\\(a*\\)b\\1", 0, 0, "b", 1, 0, 1},  // an empty group repeats as nothing
      {"\\(x*\\)\\1", 0, 0, "", 1, 0, 0},
      {"\\(x*\\)\\1*$", 0, 0, "y", 1, 1, 1},
      {"\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)\\9\\1", 0, 0, "xabcdefghiia", 1, 1, 12},
      {"a\\tb", 0, 0, "a\tb", 1, 0, 3},
      {"a\\.b", 0, 0, "a.b", 1, 0, 3},
      {"a\\.b", 0, 0, "axb", 0, 0, 0},
      {"a.c", 0, 0, "abc", 1, 0, 3},
      {"a.c", 0, 0, "ac", 0, 0, 0},
      {".*", 0, 0, "", 1, 0, 0},
      {"x.*y", 0, 0, "axbyc y", 1, 1, 7},
      {"$", 0, 0, "abc", 1, 3, 3},
      {"ABC", 1, 0, "abc", 1, 0, 3},
      {"ABC", 0, 0, "abc", 0, 0, 0},
      {"xa*y", 1, 0, "XAAY", 1, 0, 4},
      {"[a-c]*d", 1, 0, "ABCD", 1, 0, 4},
      {"[^a-c]", 1, 0, "ABx", 1, 2, 3},
      {"\\(ab\\)\\1", 1, 0, "abAB", 0, 0, 0},  // back-references compare exactly
      {"^#[ \\t]*include[ \\t]*[<\"]\\([^>\"]*\\)[>\"]", 0, 0, "#  include <stdio.h>", 1, 0, 20},
  };
  for (const MatchCase &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    ASSERT_EQ(regex_comp_opts(c.pattern, static_cast<int16_t>(c.fold), static_cast<int16_t>(c.end_anchor)), nullptr);
    EXPECT_EQ(regex_exec_static(c.text), c.want);
    if (c.want == 1) {
      EXPECT_EQ(Off(regex_match_start, c.text), c.start);
      EXPECT_EQ(Off(regex_match_end, c.text), c.end);
    } else {
      EXPECT_EQ(Off(regex_match_start, c.text), static_cast<long>(std::strlen(c.text)) + 1);
      EXPECT_EQ(regex_match_end, nullptr);
    }
  }
}

TEST_F(Regex, GroupsRecordTheMatchingAttempt) {
  const char *text = "xx #include <a.h>";
  ASSERT_EQ(regex_comp("#include <\\([^>]*\\)>"), nullptr);
  ASSERT_EQ(regex_exec_static(text), 1);
  EXPECT_EQ(Off(regex_static.group_start[0], text), 13);
  EXPECT_EQ(Off(regex_static.group_end[0], text), 16);
  EXPECT_EQ(regex_static.group_start[1], nullptr);
  EXPECT_EQ(regex_backref(&regex_static, 0, "a.h>"), 1);
  EXPECT_EQ(regex_backref(&regex_static, 0, "a.x"), 0);
  EXPECT_EQ(regex_backref(&regex_static, 1, "a.h"), 0);  // group 2 never ended
}

TEST_F(Regex, Marks) {
  struct Case {
    const char *pattern, *text;
    long mark1, mark2;
  } cases[] = {
      {"x@y@z", "xyz", 1, 2},
      {"x\\iy\\iz", "xyz", 1, 2},
      {"@abc", "zabc", 1, -1},
      {"abc@", "abc", 3, -1},
      // A mark passed by an attempt that failed is not in the result.
      {"a@b", "acab", 3, -1},
      {"a@b@c", "abxabc", 4, 5},
      // Nor one passed while a repeated element gave back characters.
      {".*@x", "axbx", 3, -1},
      {"a*@ab@", "aaab", 2, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    ASSERT_EQ(regex_comp(c.pattern), nullptr);
    ASSERT_EQ(regex_exec_static(c.text), 1);
    EXPECT_EQ(Off(regex_mark1, c.text), c.mark1);
    EXPECT_EQ(Off(regex_mark2, c.text), c.mark2);
  }
  // A failed match leaves no marks.
  ASSERT_EQ(regex_comp("a@b"), nullptr);
  EXPECT_EQ(regex_exec_static("acac"), 0);
  EXPECT_EQ(regex_mark1, nullptr);
  EXPECT_EQ(regex_mark2, nullptr);
}

TEST_F(Regex, BadPrograms) {
  const char *cases[] = {"@*", "a\\1", "\\(a\\1\\)", "\\2\\(a\\)\\(b\\)"};
  for (const char *p : cases) {
    SCOPED_TRACE(p);
    ASSERT_EQ(regex_comp(p), nullptr);
    EXPECT_EQ(regex_exec_static("aab"), -1);
  }
  // A program emptied by a failed compile is not run.
  EXPECT_NE(regex_comp("\\(a"), nullptr);
  EXPECT_EQ(regex_exec_static("a"), -1);
}

TEST_F(Regex, CompileErrors) {
  std::string ten;
  for (int i = 0; i < 10; i++) ten += "\\(";
  std::string long_pattern(600, 'a');
  std::string long_class = "[" + std::string(300, 'b') + "]";
  std::string class_tail = std::string(250, 'a') + "[a-z]";  // the range crosses the limit
  struct Case {
    std::string pattern;
    const char *error;
  } cases[] = {
      {ten, "too many \\(\\) pairs"},
      {"\\(a", "unmatched \\("},
      {"a\\)", "unmatched \\)"},
      {"ab\\", "trailing escape (\\) is missing argument"},
      {"[abc", "missing ]"},
      {"[a-", "missing ]"},
      {"[", "missing ]"},
      {long_pattern, "Regular expression too long"},
      {std::string(256, 'a'), "Regular expression too long"},  // no room for the end of program
      {long_class, "Regular expression too long"},
      {class_tail, "Regular expression too long"},
  };
  // A class of more members than its count byte can say.
  std::string all = "[";
  all += '\x01';
  all += "-";
  all += '\xff';
  all += "]";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    ASSERT_EQ(regex_comp("ok"), nullptr);
    const char *err = regex_comp(c.pattern.c_str());
    if (c.error == nullptr) {
      EXPECT_EQ(err, nullptr);
      continue;
    }
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, c.error);
    EXPECT_EQ(regex_static.code[0], 0);
    // The emptied program cannot be reused.
    EXPECT_STREQ(regex_comp(""), "No previous regular expression");
  }
  EXPECT_STREQ(regex_comp(all.c_str()), "Regular expression too long");
  std::string most = "[";
  most += '\x01';
  most += "-";
  most += '\xfe';
  most += "]";
  ASSERT_EQ(regex_comp(most.c_str()), nullptr);  // 254 members fit
  EXPECT_EQ(regex_static.code[1], 255);
  EXPECT_EQ(regex_exec_static("\xfe"), 1);
  EXPECT_EQ(regex_exec_static("\xff"), 0);
  // The largest program that fits: 255 characters and the end of program fill 512 bytes.
  EXPECT_EQ(regex_comp(std::string(255, 'a').c_str()), nullptr);
}

TEST_F(Regex, EmptyPatternReusesTheProgram) {
  ASSERT_EQ(regex_comp("b*c"), nullptr);
  EXPECT_EQ(regex_comp(""), nullptr);
  EXPECT_EQ(regex_comp(nullptr), nullptr);
  EXPECT_EQ(regex_exec_static("abbc"), 1);
  EXPECT_EQ(regex_comp_opts("", 1, 0), nullptr);  // the fold flag is still taken
  EXPECT_EQ(regex_exec_static("ABBC"), 1);
}

TEST_F(Regex, CompiledProgramsBelongToTheCaller) {
  RegexProgram *prog = nullptr;
  ASSERT_EQ(regex_compile("HE*LLO", &prog, 1), nullptr);
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(regex_current, prog);
  ASSERT_EQ(regex_comp("other"), nullptr);  // the static program is a different one
  EXPECT_EQ(regex_exec("say hello", prog), 1);
  EXPECT_EQ(regex_exec("say hallo", prog), 0);
  mem_free(prog);

  RegexProgram *bad = reinterpret_cast<RegexProgram *>(1);
  EXPECT_STREQ(regex_compile("[x", &bad, 0), "missing ]");
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(regex_current, nullptr);
  EXPECT_STREQ(regex_compile("", &bad, 0), "No previous regular expression");
  EXPECT_EQ(bad, nullptr);
}

TEST_F(Regex, Wildcards) {
  struct Case {
    const char *pattern;
    int anchor, fold;
    const char *text;
    int want;
  } cases[] = {
      {"*.c", 1, 0, "main.c", 1},  {"*.c", 1, 0, "main.cpp", 0}, {"*.c", 0, 0, "main.cpp", 1},
      {"a?c", 1, 0, "abc", 1},     {"a?c", 1, 0, "ac", 0},       {"*.C", 1, 1, "main.c", 1},
      {"*.C", 1, 0, "main.c", 0},  {"", 1, 0, "", 1},            {"", 1, 0, "x", 0},
      {"x*", 1, 0, "ax", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    ASSERT_EQ(regex_comp_wild(c.pattern, static_cast<int16_t>(c.anchor), static_cast<int16_t>(c.fold)), -1);
    EXPECT_EQ(regex_current, &regex_static);
    EXPECT_EQ(regex_exec_static(c.text), c.want);
  }
  EXPECT_EQ(regex_comp_wild(std::string(300, 'x').c_str(), 1, 0), 0);
  EXPECT_EQ(regex_comp_wild(std::string(254, '*').c_str(), 0, 0), -1);
}

// Everything a match leaves: result, match cells, marks and (after a match) the groups.
struct Outcome {
  int result;
  long start, end, mark1, mark2;
  std::vector<long> groups;
  bool operator==(const Outcome &o) const = default;
};

Outcome MatchAll(const char *text) {
  Outcome o;
  o.result = regex_exec_static(text);
  o.start = Off(regex_match_start, text);
  o.end = Off(regex_match_end, text);
  o.mark1 = Off(regex_mark1, text);
  o.mark2 = Off(regex_mark2, text);
  if (o.result == 1)
    for (int i = 0; i < REGEX_GROUPS; i++) {
      o.groups.push_back(Off(regex_static.group_start[i], text));
      o.groups.push_back(Off(regex_static.group_end[i], text));
    }
  return o;
}

// The matcher that remembers failures gives what the plain backtracking search gives, over
// random patterns with repeats, classes, groups, back-references, marks and anchors.
TEST_F(Regex, RememberedFailuresChangeNoResult) {
  const char *pieces[] = {"a",      "b",          "c",   "A",     ".",      "*",   "[ab]",
                          "[^a]",   "\\(",        "\\)", "\\1",   "\\2",    "\\1*", "@",
                          "a*",     "b*",         ".*",  "[ab]*", "\\(a*\\)", "\\(.*\\)", "\\([ab]*\\)"};
  std::mt19937 rng(16);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int compared = 0, matched = 0;
  for (int round = 0; round < 6000; round++) {
    std::string pattern = pick(6) == 0 ? "^" : "";
    for (int k = pick(9); k >= 0; k--) pattern += pieces[pick(sizeof pieces / sizeof *pieces)];
    if (pick(5) == 0) pattern += "$";
    const int16_t fold = static_cast<int16_t>(pick(3) == 0);
    if (regex_comp_opts(pattern.c_str(), fold, 0) != nullptr) continue;
    for (int t = 0; t < 8; t++) {
      std::string text;
      for (int k = pick(12); k > 0; k--) text += "abAc"[pick(4)];
      SCOPED_TRACE(pattern + " ~ " + text);
      regex_memo_off = true;
      Outcome plain = MatchAll(text.c_str());
      regex_memo_off = false;
      Outcome remembered = MatchAll(text.c_str());
      ASSERT_TRUE(plain == remembered);
      compared++;
      matched += plain.result == 1;
    }
  }
  EXPECT_GT(compared, 10000);
  EXPECT_GT(matched, 2000);
}

// Patterns whose plain backtracking search takes time that grows as a power of the text: each
// completes here, with the right result, in work that grows about linearly with the text (with
// its square where the referenced group changes at every start position).
TEST_F(Regex, PathologicalPatternsComplete) {
  struct Case {
    const char *pattern;
    size_t n;          // length of the run of "a"
    const char *tail;  // appended to it
    int want;
    bool square;       // the work may grow with the square of the text
  } cases[] = {
      {"a*a*a*a*a*a*a*a*b", 3000, "", 0, false},
      {"a*a*a*a*a*a*a*a*b", 3000, "b", 1, false},
      {".*a.*a.*a.*a.*a.*a.*a.*b", 3000, "", 0, false},
      {".*a.*a.*a.*a.*a.*a.*a.*b", 3000, "xb", 1, false},
      {"[ab]*[ab]*[ab]*[ab]*[ab]*[ab]*c", 3000, "", 0, false},
      {"^x*a*a*a*a*a*a*$", 3000, "b", 0, false},
      {"a*a*a*a*a*a*\\(b\\)\\1", 3000, "bb", 1, false},  // the group lies behind every repeat
      {"\\(a\\).*.*.*.*.*.*\\1b", 300, "", 0, true},       // the group changes with the start
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string text = std::string(c.n, 'a') + c.tail;
    ASSERT_EQ(regex_comp(c.pattern), nullptr);
    unsigned long before = regex_step_count;
    EXPECT_EQ(regex_exec_static(text.c_str()), c.want);
    if (c.want == 1) {
      EXPECT_EQ(regex_match_start, text.c_str());
    }
    unsigned long bound = 40 * text.size() * (c.square ? text.size() : 1);
    EXPECT_LE(regex_step_count - before, bound);
  }
}

TEST_F(Regex, WildcardStarsAreLinear) {
  const std::string text(5000, 'a');
  const char *patterns[] = {"*a*a*a*a*a*a*a*a*b", "*a**a***a*a*a*?*a*a*b", "*?*?*?*?*?*?*b"};
  for (const char *pattern : patterns) {
    for (int anchor = 0; anchor <= 1; anchor++) {
      SCOPED_TRACE(std::string(pattern) + (anchor ? " anchored" : ""));
      ASSERT_EQ(regex_comp_wild(pattern, static_cast<int16_t>(anchor), 0), -1);
      unsigned long before = regex_step_count;
      EXPECT_EQ(regex_exec_static(text.c_str()), 0);
      EXPECT_LE(regex_step_count - before, 40 * text.size());
      EXPECT_EQ(regex_exec_static((text + "b").c_str()), 1);
    }
  }
  // A run of "*" is one element: 600 of them fit the program.
  ASSERT_EQ(regex_comp_wild(std::string(600, '*').c_str(), 1, 0), -1);
  EXPECT_EQ(regex_static.code[0], RX_ANY + RX_REPEAT);
  EXPECT_EQ(regex_static.code[1], RX_EOT);
  EXPECT_EQ(regex_exec_static("anything"), 1);
}

TEST_F(Regex, ClassTests) {
  const uint8_t cls[] = {4, 'a', 'B', 'c'};
  EXPECT_EQ(regex_class_has(cls, 'a'), 1);
  EXPECT_EQ(regex_class_has(cls, 'b'), 0);
  EXPECT_EQ(regex_class_has_fold(cls, 'b'), 1);
  EXPECT_EQ(regex_class_has_fold(cls, 'C'), 1);
  EXPECT_EQ(regex_class_lacks(cls, 'x'), 1);
  EXPECT_EQ(regex_class_lacks(cls, 'B'), 0);
  EXPECT_EQ(regex_class_lacks(cls, 0), 0);
  EXPECT_EQ(regex_class_lacks_fold(cls, 'A'), 0);
  EXPECT_EQ(regex_class_lacks_fold(cls, 0), 0);
}

// With a table that marks 0x81 to 0x9F as lead bytes and folds nothing specially.
class RegexDbcs : public LocaleFixture {
 protected:
  void SetUp() override {
    LocaleFixture::SetUp();
    if (HasFatalFailure()) return;
    UseLeadBytes("dbcs.TAB", {{0x81, 0x9F}});
  }
};

TEST_F(RegexDbcs, FoldingLeavesDoubleByteCharactersExact) {
  // 0x81 'A' is one double-byte character: its second byte is not folded.
  ASSERT_EQ(regex_comp_opts("\x81" "A", 1, 0), nullptr);
  EXPECT_EQ(regex_exec_static("x\x81" "A"), 1);
  EXPECT_EQ(regex_exec_static("x\x81" "a"), 0);
  // A single-byte letter beside it still folds.
  ASSERT_EQ(regex_comp_opts("b\x81" "A", 1, 0), nullptr);
  EXPECT_EQ(regex_exec_static("B\x81" "A"), 1);
  // A first character folds at every position, also one inside a double-byte character.
  ASSERT_EQ(regex_comp_opts("Ab", 1, 0), nullptr);
  EXPECT_EQ(regex_exec_static("\x81" "ab"), 1);
  EXPECT_EQ(Off(regex_match_start, "\x81" "ab"), 1);
  // Double-byte members of a class are skipped when folding.
  ASSERT_EQ(regex_comp_opts("[\x81" "Az]", 1, 0), nullptr);
  EXPECT_EQ(regex_exec_static("a"), 0);
  EXPECT_EQ(regex_exec_static("Z"), 1);
  ASSERT_EQ(regex_comp_opts("[\x81" "Az]", 0, 0), nullptr);
  EXPECT_EQ(regex_exec_static("A"), 1);
}

}  // namespace
