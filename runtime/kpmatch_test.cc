#include "kpmatch.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

struct MatchCase {
  const char *text;
  const char *pattern;
  int16_t case_sensitive;
  int16_t want;
};

// Double-byte characters: 0x82 0xA0 is a pair; 0x83 0x5C ends in the byte of '\'.
const MatchCase kMatch[] = {
    {"", "*", 1, 1},
    {"anything", "*", 1, 1},
    {"", "", 1, 1},
    {"x", "", 1, 0},
    {"A", "A*", 1, 1},
    {"ABC", "A*", 1, 1},
    {"B", "A*", 1, -1},
    {"0", "A*", 1, 0},
    {"BA", "*A", 1, 1},
    {"BAB", "*A", 1, -1},
    {"ABC", "A?C", 1, 1},
    {"AC", "A?C", 1, -1},
    {"X", "?*", 1, 1},
    {"", "?*", 1, 0},
    {"XA", "*?A", 1, 1},
    {"XA", "?*A", 1, 1},
    {"A", "*?A", 1, 0},
    {"A", "?*A", 1, 0},
    {"A*B", "A\\*B", 1, 1},
    {"AXB", "A\\*B", 1, -1},  // '*' sorts before 'X'
    {"A?", "A\\?", 1, 1},
    {"AB", "A\\?", 1, -1},
    {"A\\", "A\\", 1, 1},
    {"\\", "\\\\", 1, 1},
    {"\\\\", "\\\\", 1, -1},
    {"ABC", "ab*", 0, 1},
    {"abc", "ab*", 0, 1},
    {"abc", "ab*", 1, 1},
    {"ABC", "ab*", 1, 0},  // 'a' sorts after 'A'
    {"ABC", "AB", 1, -1},
    {"ABD", "ABC", 1, -1},
    {"ABB", "ABC", 1, 0},
    {"xAyAz", "*A*Az", 1, 1},
    {"xAyAzq", "*A*Az", 1, -1},
    {"aaab", "*a*a*b", 1, 1},
    {"aaaa", "*a*a*b", 1, -1},
    {"abcabd", "*ab?", 1, 1},
    {"abcabdx", "*ab?", 1, -1},
    {"abxaby", "*ab?", 1, 1},
    {"ab", "a*b*", 1, 1},
    {"CUSTOMER-RECORD", "CUST*-REC*", 1, 1},
    {"CUSTOMER-RECORD", "*-REC?RD", 1, 1},
    {"\x82\xA0", "??", 1, 1},
    {"\x82\xA0", "?", 1, 0},
    {"\x83\x5CX", "\x83\x5CX", 1, 1},  // the '\' byte of a pair is no escape
    {"\x83\x5C*", "\x83\x5C*", 1, 1},
    {"\x83\x5C", "\x83\x5C*", 1, 1},
};

TEST(KpMatch, Table) {
  for (const MatchCase &c : kMatch)
    EXPECT_EQ(kp_match(c.text, c.pattern, c.case_sensitive), c.want)
        << "'" << c.text << "' ~ '" << c.pattern << "' cs=" << c.case_sensitive;
}

// Plain recursive glob matching, as a reference for the chain walk.
bool reference(const char *t, const char *p) {
  if (!*p) return !*t;
  if (*p == '*') return reference(t, p + 1) || (*t && reference(t + 1, p));
  if (!*t) return false;
  return (*p == '?' || *p == *t) && reference(t + 1, p + 1);
}

TEST(KpMatch, AgreesWithReferenceOnRandomPatterns) {
  unsigned seed = 12345;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int i = 0; i < 5000; ++i) {
    std::string text, pattern;
    for (unsigned k = next(8); k > 0; --k) text += "ab"[next(2)];
    for (unsigned k = next(7); k > 0; --k) pattern += "ab*?"[next(4)];
    bool want = reference(text.c_str(), pattern.c_str());
    EXPECT_EQ(kp_match(text.c_str(), pattern.c_str(), 1) == 1, want) << "'" << text << "' ~ '" << pattern << "'";
  }
}

TEST(KpMatch, NullArguments) {
  EXPECT_EQ(kp_match("a", nullptr, 1), -1);
  EXPECT_EQ(kp_match(nullptr, "a", 1), 0);
  EXPECT_EQ(kp_match(nullptr, nullptr, 0), -1);
}

TEST(KpMatch, CacheFollowsThePattern) {
  // The same pattern over many texts, then a new one, then the first again.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kp_match("KEY-1", "KEY-?", 1), 1);
    EXPECT_EQ(kp_match("KEY-12", "KEY-?", 1), -1);
    EXPECT_EQ(kp_match("KEY-12", "KEY-*", 1), 1);
    EXPECT_EQ(kp_match("key-1", "KEY-?", 0), 1);
    EXPECT_EQ(kp_match("key-1", "key-?", 1), 1);
    EXPECT_EQ(kp_match("KEY-1", "key-?", 1), 0);
    EXPECT_EQ(kp_match("KEY-2", "KEY-1", 1), -1);
  }
}

TEST(KpMatch, DoubleByteLiteralAfterStar) {
  // The pair 0x82 0x82 ends in a lead-range byte: "\x82\x41" must not be found across the pair.
  EXPECT_EQ(kp_match("\x82\x82\x41", "*\x82\x41", 1), -1);
  // After a failed try the next occurrence is searched from the next character, never from the
  // second byte of the pair just tried.
  EXPECT_EQ(kp_match("\x82\x82\x82\x41", "*\x82\x82?", 1), -1);
  EXPECT_EQ(kp_match("\x82\x82Q", "*\x82\x82?", 1), 1);
  EXPECT_EQ(kp_match("\x82\x82\x82\x82Q", "*\x82\x82?", 1), 1);
  EXPECT_EQ(kp_match("X\x82\x41", "*\x82\x41", 1), 1);
  EXPECT_EQ(kp_match("\x82\x41\x82\x41Z", "*\x82\x41Z", 1), 1);
}

struct CmpCase {
  const char *a, *b;
  int16_t cmp, icmp;
};

TEST(KpCompare, Table) {
  const CmpCase cases[] = {
      {"abc", "abc", 0, 0},   {"abc", "ABC", 1, 0},   {"ABC", "abd", -1, -1},
      {"a", "ab", -1, -1},    {"", "", 0, 0},         {"\xE0", "a", 1, 1},
      {nullptr, "a", -2, -2}, {"a", nullptr, -2, -2}, {nullptr, nullptr, -2, -2},
  };
  for (const CmpCase &c : cases) {
    EXPECT_EQ(kp_strcmp(c.a, c.b), c.cmp) << (c.a ? c.a : "null") << "/" << (c.b ? c.b : "null");
    EXPECT_EQ(kp_stricmp(c.a, c.b), c.icmp) << (c.a ? c.a : "null") << "/" << (c.b ? c.b : "null");
    EXPECT_EQ(kp_stricmp2(c.a, c.b), c.icmp);
  }
  EXPECT_EQ(kp_strncmp("abcX", "abcY", 3), 0);
  EXPECT_EQ(kp_strncmp("abcX", "abcY", 4), -1);
  EXPECT_EQ(kp_strncmp("ab", "abc", 5), -1);
  EXPECT_EQ(kp_strncmp("x", "y", 0), 0);
  EXPECT_EQ(kp_strncmp(nullptr, "y", 0), -2);
  EXPECT_EQ(kp_strnicmp("abcX", "ABCY", 3), 0);
  EXPECT_EQ(kp_strnicmp("abcY", "ABCX", 4), 1);
  EXPECT_EQ(kp_strnicmp("a", nullptr, 1), -2);
}

TEST(KpCase, SingleByteLettersOnly) {
  char s[] = "abc-XYZ \x82\x61z\x82";
  EXPECT_EQ(kp_strupr(s), s);
  EXPECT_STREQ(s, "ABC-XYZ \x82\x61Z\x82");  // the pair's second byte 'a' stays
  char t[] = "ABC \x83\x41Q";
  EXPECT_EQ(kp_strlwr(t), t);
  EXPECT_STREQ(t, "abc \x83\x41q");
  EXPECT_EQ(kp_strupr(nullptr), nullptr);
  EXPECT_EQ(kp_strlwr(nullptr), nullptr);
  // The pair 0x82 0x61 keeps the stricmp of 'a' and 'A' apart.
  EXPECT_NE(kp_stricmp("\x82\x61", "\x82\x41"), 0);
}

TEST(KpStrstr, NeverAtASecondByte) {
  const char text[] = "\x82\x41xA";
  EXPECT_EQ(kp_strstr(text, "A"), text + 3);
  EXPECT_EQ(kp_strstr(text, "\x82\x41"), text);
  EXPECT_EQ(kp_strstr("\x82\x41", "A"), nullptr);
  const char abc[] = "abcabc";
  EXPECT_EQ(kp_strstr(abc, "ca"), abc + 2);
  EXPECT_EQ(kp_strstr(abc, "abcabcd"), nullptr);
  EXPECT_EQ(kp_strstr(abc, ""), abc);
  EXPECT_EQ(kp_strstr(nullptr, "a"), nullptr);
  EXPECT_EQ(kp_strstr(abc, nullptr), nullptr);
  char writable[] = "xyz";
  char *hit = kp_strstr(writable, "y");
  ASSERT_EQ(hit, writable + 1);
  *hit = 'Y';
  EXPECT_STREQ(writable, "xYz");
}

TEST(KpIsLeadPos, Positions) {
  const char text[] = "a\x82\x41" "b\xE0";
  const int16_t want[] = {1, 1, 0, 1, 1, 0, 0};  // positions 0..6; the walk stops at the end
  for (int16_t pos = 0; pos < 7; ++pos) EXPECT_EQ(kp_isleadpos(text, pos), want[pos]) << pos;
  EXPECT_EQ(kp_isleadpos(text, -1), 0);
  EXPECT_EQ(kp_isleadpos(nullptr, 0), 0);
}

}  // namespace
