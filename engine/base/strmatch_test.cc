/*
 * Checks the name comparisons, the wildcard match, the bounded copy and the byte-set test, mostly
 * through tables that pair inputs with the expected result. The plain tests use ASCII texts and
 * cover empty and null input, the fold flag and texts of unequal length. Two fixture classes then
 * run the same functions with and without Shift-JIS lead bytes, because the character table
 * decides whether a byte pair is one character. The same byte strings therefore give opposite
 * results in the two groups.
 */
#include "engine/base/strmatch.h"

#include <gtest/gtest.h>

#include "engine/base/mem.h"
#include "engine/base/sjis_fixture.h"

namespace {

// The "abc" and "abcd" rows make sure that a common prefix is not taken for equality, with folding
// and without.
TEST(StrMatch, WholeText) {
  struct Case {
    const char *a, *b;
    int fold, want;
  } cases[] = {
      {"Make.BLD", "make.bld", 1, 1}, {"Make.BLD", "make.bld", 0, 0}, {"abc", "abcd", 1, 0},
      {"abc", "abcd", 0, 0},          {"", "", 0, 1},                 {"", "", 1, 1},
      {"abc", "abc", 0, 1},           {"abd", "abc", 1, 0},           {nullptr, "a", 1, 0},
      {"a", nullptr, 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(strmat(c.a, c.b, c.fold), c.want) << (c.a ? c.a : "null") << "/" << (c.b ? c.b : "null");
}

TEST(StrMatch, Prefix) {
  struct Case {
    const char *a, *b;
    uint16_t n;
    int fold, want;
  } cases[] = {
      {"FOO.obj", "foo", 3, 1, 1}, {"FOO.obj", "foo", 3, 0, 0}, {"x", "y", 0, 1, 1},
      {"x", "y", 0, 0, 1},         {"abc", "abd", 2, 0, 1},     {"abc", "abd", 3, 0, 0},
      {"ab", "ab", 3, 0, 1},       {"ab", "abc", 3, 1, 0},      // the NUL is compared as a byte
      {nullptr, "a", 0, 1, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(strnmat(c.a, c.b, c.n, c.fold), c.want) << c.a << " " << c.n;
}

// "*x" matches "abc" because the match ends at the star and the x behind it is not looked at.
TEST(StrMatch, Wildcards) {
  struct Case {
    const char *pat, *name;
    int fold, want;
  } cases[] = {
      {"a?c", "abc", 0, 1}, {"a?c", "ac", 0, 0},    {"ab*", "abxyz", 0, 1}, {"*x", "abc", 0, 1},
      {"", "", 0, 1},       {"abc", "ab", 0, 0},    {"ab", "abc", 0, 0},    {"A?C", "abc", 1, 1},
      {"A?C", "abc", 0, 0}, {"*", "", 0, 1},        {"?", "", 0, 0},        {"a*", "a", 0, 1},
      {"", "a", 0, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(wild_match(c.pat, c.name, c.fold), c.want) << c.pat << " " << c.name;
}

TEST(StrMatch, CopiesAndSets) {
  // Each copy is a separate block, so it is released before p is used again.
  char *p = mem_strndup("abcdef", 3);
  EXPECT_STREQ(p, "abc");
  mem_free(p);
  p = mem_strndup("ab", 10);  // stops at the NUL
  EXPECT_STREQ(p, "ab");
  mem_free(p);
  p = mem_strndup("ab", 0);
  EXPECT_STREQ(p, "");
  mem_free(p);
  EXPECT_EQ(mem_strndup(nullptr, 3), nullptr);

  EXPECT_EQ(charisin('b', "abc", 1), 0);
  EXPECT_EQ(charisin('b', "abc", 3), 1);
  EXPECT_EQ(charisin('a', "abc", 0), 0);
  // Where char is signed, the set byte is negative while c is 233, so this holds only if both are
  // reduced to unsigned char.
  EXPECT_EQ(charisin(0xE9, "\xE9", 1), 1);
}

class StrMatchDbcs : public ebpath::SjisFixture {};

TEST_F(StrMatchDbcs, DoubleByteCharactersCompareExactly) {
  // 0x81 0x41 is one character; its second byte must not be folded to match 'a'.
  EXPECT_EQ(strmat("\x81\x41", "\x81\x61", 1), 0);
  EXPECT_EQ(strmat("\x81\x41x", "\x81\x41X", 1), 1);
  EXPECT_EQ(strmat("A\x81", "a\x81", 1), 1);  // a lead byte before the NUL is single
  EXPECT_EQ(strnmat("\x81\x41zz", "\x81\x41yy", 2, 1), 1);  // just the one character
  EXPECT_EQ(strnmat("\x81\x41", "\x81\x61", 2, 1), 0);
  EXPECT_EQ(strnmat("\x81\x41", "\x81\x61", 1, 1), 1);      // one byte of n left
  EXPECT_EQ(strnmat("\x81\x41", "A\x41", 2, 1), 0);         // kinds differ
  // The trail bytes 0x41 and 0x61 are the letters A and a, yet the fold flag must not join them
  // here.
  EXPECT_EQ(wild_match("\x81\x41*", "\x81\x61x", 1), 0);
  EXPECT_EQ(wild_match("\x81\x41?", "\x81\x41X", 1), 1);
  EXPECT_EQ(wild_match("x\x81\x41", "X\x81\x41", 1), 1);
}

class StrMatchC : public eblocale::LocaleFixture {};

// With no lead bytes marked, 0x81 is a character of its own and the 0x41 behind it folds like any
// letter, which reverses the results of the Shift-JIS tests.
TEST_F(StrMatchC, WithoutLeadBytesEveryByteFolds) {
  EXPECT_EQ(strmat("\x81\x41", "\x81\x61", 1), 1);
  EXPECT_EQ(wild_match("\x81\x41*", "\x81\x61x", 1), 1);
}

}  // namespace
