/*
 * Runs the double-byte string functions under two character tables, one without lead bytes and one
 * with them. The functions look up the live table as they run, so the fixture a test uses decides
 * whether a byte such as 0x81 stands alone or joins the next one. Many inputs use the trail byte
 * 0x5C, which equals a backslash, or trail bytes that equal letters, so code that split a pair
 * would give a visibly wrong result. Functions that write in place get std::string buffers, not
 * literals. The tokenizer keeps its position between calls, so its calls depend on their order.
 */
#include "engine/base/dbcs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/locale_fixture.h"
#include "engine/base/sjis_fixture.h"

namespace {

using eblocale::LocaleFixture;

// With the C table: every byte is a single-byte character.
class DbcsC : public LocaleFixture {};

// With a published table that marks 0x81 to 0x9F and 0xE0 to 0xFC as lead bytes.
class Dbcs : public ebpath::SjisFixture {};

TEST_F(DbcsC, EveryByteIsOneCharacter) {
  // Holds the byte values 1 to 255; 0 is left out because it would end the string.
  std::string all;
  for (int b = 1; b < 256; b++) all.push_back(static_cast<char>(b));
  EXPECT_EQ(mb_strlen(all.c_str()), all.size());
  for (size_t i = 0; i < all.size(); i++) EXPECT_EQ(mb_bytetype(all.c_str(), static_cast<int>(i)), 0);
  const char *s = "\x81\x5C";
  EXPECT_EQ(mb_strchr(s, '\\'), s + 1);  // no lead bytes: the second byte is a character
}

TEST_F(Dbcs, CharacterLength) {
  // With room 1 a double-byte character counts as one byte, since its trail byte lies outside the
  // room.
  struct Case {
    const char *s;
    int room, want;
  } cases[] = {
      {"\x81\x5C", 2, 2}, {"\x81\x5C", 1, 1}, {"\x81", 2, 1},  // lead byte right before the NUL
      {"a\x81", 2, 1},    {"", 2, 0},         {nullptr, 2, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(mb_charlen(c.s, c.room), c.want) << (c.s ? c.s : "null");
  // The five characters are a pair, "a", "b", a pair, and a lead byte alone before the NUL. The
  // literals are split because a hex escape would otherwise swallow the "a" and "b" that follow
  // it.
  EXPECT_EQ(mb_strlen("\x81\x5C" "ab\x82\xA0" "\x81"), 5u);
  EXPECT_EQ(mb_strlen(nullptr), 0u);
}

TEST_F(Dbcs, TrailBytesAreNeverFound) {
  // Offsets 0 and 1 are a pair, 2 is a real backslash, 3 is "x", and 4 and 5 are a pair. Both
  // search directions must give 2, although bytes 1 and 5 hold the same value.
  const char *s = "\x81\x5C" "\\x\x81\x5C";
  EXPECT_EQ(mb_strchr(s, '\\'), s + 2);
  EXPECT_EQ(mb_strrchr(s, '\\'), s + 2);
  EXPECT_EQ(mb_strchr(s, 0x81), nullptr);  // a lead byte of a double-byte character is no match
  EXPECT_EQ(mb_strchr(s, 0), s + std::strlen(s));
  EXPECT_EQ(mb_strrchr(s, 0), s + std::strlen(s));
  const char *end_lead = "a\x81";
  EXPECT_EQ(mb_strchr(end_lead, 0x81), end_lead + 1);  // single before the NUL
  EXPECT_EQ(mb_strchr(nullptr, 'a'), nullptr);
  EXPECT_EQ(dbcs_strchr(s, '\\'), s + 2);
  EXPECT_EQ(dbcs_strrchr(s, 'x'), s + 3);

  // Substrings start only at character boundaries.
  EXPECT_EQ(mb_strstr("\x81\x5C", "\x5C"), nullptr);
  EXPECT_EQ(mb_strstr(s, "\\x"), s + 2);
  // A match has to start on a character boundary but may end inside a character, because the
  // comparison from there is by bytes: this one ends on the lead byte at offset 4.
  EXPECT_EQ(dbcs_strstr(s, "x\x81"), s + 3);
}

// The order of the checks decides these results: an empty string is tested before an empty
// substring, so "" in "" gives null while "" in "abc" gives the start.
TEST_F(Dbcs, StrstrEdges) {
  const char *s = "abc";
  EXPECT_EQ(mb_strstr("", ""), nullptr);
  EXPECT_EQ(mb_strstr(s, ""), s);
  EXPECT_EQ(mb_strstr(s, nullptr), s);
  EXPECT_EQ(mb_strstr(nullptr, "a"), nullptr);
  EXPECT_EQ(mb_strstr("", "a"), nullptr);
  EXPECT_EQ(mb_strstr(s, "cd"), nullptr);
}

TEST_F(Dbcs, CharacterValues) {
  uint16_t v = 0;
  EXPECT_EQ(mb_getchar(&v, "\xE9", 2), 1);  // 0xE9 is a lead byte here, but NUL follows
  EXPECT_EQ(v, 233);
  EXPECT_EQ(mb_getchar(&v, "\x82\xA0", 2), 2);
  EXPECT_EQ(v, 0x82A0);
  EXPECT_EQ(mb_getchar(nullptr, "\x82\xA0", 2), 2);
  EXPECT_EQ(mb_getchar(&v, "", 2), 0);

  uint16_t wide[8];
  // Four bytes become three values, and the free fourth slot receives the closing 0.
  EXPECT_EQ(mb_to_wide(wide, "a\x82\xA0" "b", 8), 3);
  EXPECT_EQ(wide[0], 'a');
  EXPECT_EQ(wide[1], 0x82A0);
  EXPECT_EQ(wide[2], 'b');
  EXPECT_EQ(wide[3], 0);
  // Plants a marker where a closing 0 would land, to show that a filled output gets none.
  wide[2] = 0x7777;
  EXPECT_EQ(mb_to_wide(wide, "a\x82\xA0" "b", 2), 2);
  EXPECT_EQ(wide[2], 0x7777);  // count reached: no 0 behind
  EXPECT_EQ(mb_to_wide(wide, "a", 0), 0);
  EXPECT_EQ(mb_to_wide(wide, nullptr, 4), 0);

  // In the fourth case "a" takes one of two bytes and the pair needs two, so writing stops there;
  // the "b" behind it is not tried although it would fit. The spare byte then takes the NUL.
  struct Case {
    std::vector<uint16_t> values;
    int size;
    std::string bytes;
    int written;
  } cases[] = {
      {{0xE9, 0}, 4, "\xE9", 1},
      {{0x82A0, 0}, 4, "\x82\xA0", 2},
      {{'a', 0x82A0, 'b', 0}, 8, "a\x82\xA0" "b", 4},
      {{'a', 0x82A0, 'b', 0}, 2, "a", 1},  // the double-byte character would not fit
      {{'a', 'b', 0}, 2, "ab", 2},        // full: no NUL
  };
  for (const Case &c : cases) {
    char buf[16];
    // The fill lets the check at buf[c.written] tell a written NUL from a byte left alone when the
    // output is full.
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(mb_from_wide(buf, c.values.data(), c.size), c.written) << c.bytes;
    EXPECT_EQ(std::string(buf, static_cast<size_t>(c.written)), c.bytes);
    EXPECT_EQ(buf[c.written], c.written < c.size ? '\0' : 'Z') << c.bytes;
  }
  char buf[4];
  uint16_t one[] = {'x', 0};
  EXPECT_EQ(mb_from_wide(buf, one, 0), 0);
  EXPECT_EQ(mb_from_wide(nullptr, one, 4), 0);
}

// The index counts bytes, not characters, so the two bytes of the pair get answers of their own: 1
// for lead, 2 for trail.
TEST_F(Dbcs, ByteType) {
  const char *s = "a\x81\x5C" "b";
  int want[] = {0, 1, 2, 0};
  for (int i = 0; i < 4; i++) EXPECT_EQ(mb_bytetype(s, i), want[i]) << i;
  EXPECT_EQ(mb_bytetype(s, -1), 0);
  EXPECT_EQ(mb_bytetype(nullptr, 0), 0);
}

// The limit n counts characters: with n 2, "a" and a pair are compared, three bytes in all, and
// the "z" after them is not reached. 0xE0 ranks above "a" because bytes compare as 224 and 97; as
// signed values the order would turn round.
TEST_F(Dbcs, CaseInsensitiveCompare) {
  struct Case {
    const char *a, *b;
    int n;  // -1: unbounded
    int want;
  } cases[] = {
      {"abcd", "ABCE", 3, 0},
      {"abcd", "ABCE", 4, -1},
      {"abc", "ABCD", -1, -1},
      {"ABCD", "abc", -1, 1},
      {"Hello", "hELLO", -1, 0},
      {"b", "A", -1, 1},
      {"\x81\x61", "\x81\x41", -1, 1},  // double-byte characters compare exactly
      {"\x81\x61", "\x81\x61", -1, 0},
      {"\x81", "\x81\x41", -1, -1},     // single lead byte at the end against a double-byte one
      {"\x81\x41", "\x81", -1, 1},
      {"a\x81\x41", "A\x81\x41z", 2, 0},
      {"xyz", "abc", 0, 0},
      {nullptr, nullptr, -1, 0},
      {nullptr, "a", -1, -1},
      {"a", nullptr, -1, 1},
      {"\xE0\x40", "a", -1, 1},  // bytes compare unsigned
  };
  for (const Case &c : cases) {
    // A std::string cannot be built from a null pointer, so null arguments get a printable name.
    std::string label = std::string(c.a ? c.a : "null") + " / " + (c.b ? c.b : "null");
    if (c.n < 0) {
      EXPECT_EQ(mb_stricmp(c.a, c.b), c.want) << label;
      EXPECT_EQ(mb_stricmp2(c.a, c.b), c.want) << label;
      EXPECT_EQ(dbcs_stricmp(c.a, c.b), c.want) << label;
    } else {
      EXPECT_EQ(mb_strnicmp(c.a, c.b, c.n), c.want) << label << " n=" << c.n;
      EXPECT_EQ(mb_strnicmp2(c.a, c.b, c.n), c.want) << label << " n=" << c.n;
    }
  }
}

TEST_F(Dbcs, CaseConversionSkipsDoubleByteCharacters) {
  std::string s = "a\x81" "ab\x81";  // 0x81 0x61 is one character; the last 0x81 is single
  EXPECT_EQ(mb_strupr(s.data()), s.data());
  EXPECT_EQ(s, "A\x81" "aB\x81");
  // The "A" is the trail byte of 0x82 and must stay upper case while "X" and "Y" change.
  std::string t = "X\x82" "AY";
  mb_strlwr(t.data());
  EXPECT_EQ(t, "x\x82" "Ay");
  std::string u = "mixed";
  dbcs_strupr(u.data());
  EXPECT_EQ(u, "MIXED");
  dbcs_strlwr(u.data());
  EXPECT_EQ(u, "mixed");
  EXPECT_EQ(mb_strupr(nullptr), nullptr);
}

// The in-place conversion supplies the expected text, so the two functions are held to the same
// result.
TEST_F(Dbcs, UpperCaseCopyMatchesInPlaceConversion) {
  struct Case {
    const char *src;
    size_t room;
  };
  // The string "a", 0x81, "a" is three bytes long. Room 4 holds it with its NUL, and room 3 lacks
  // the byte for the NUL. With room 2 the pair would begin in the last byte, so the copy gives up
  // without storing half of it.
  const Case cases[] = {
      {"", 1},          {"abc", 4},         {"abc", 3},          {"a\x81" "ab\x81", 6},
      {"a\x81" "a", 4}, {"a\x81" "a", 3},  {"a\x81" "a", 2},   {"\x81", 2},
      {"mixed.Obj", 64}, {"x\x82" "AyZ", 6}, {"x\x82" "AyZ", 5},
  };
  for (const Case &c : cases) {
    std::string want = c.src;
    mb_strupr(want.data());
    // One byte more than the room is allocated as a guard for the last check of the loop.
    std::vector<char> dst(c.room + 1, '#');
    size_t got = mb_strupr_copy(dst.data(), c.src, c.room);
    // The comparison is strict because the NUL needs a byte too. When it fails, only the return
    // value is checked, as dst then holds no finished string.
    if (want.size() < c.room) {
      EXPECT_EQ(got, want.size()) << c.src << " room " << c.room;
      EXPECT_STREQ(dst.data(), want.c_str()) << c.src << " room " << c.room;
    } else {
      EXPECT_EQ(got, c.room) << c.src << " room " << c.room;
    }
    EXPECT_EQ(dst[c.room], '#') << c.src << " room " << c.room;  // nothing past room is written
  }
}

// The bytes of a pair are swapped first and the whole string is then reversed: a b 82 A0 becomes a
// b A0 82 and then 82 A0 b a. In the second string the single 0x81 at the end simply moves to the
// front.
TEST_F(Dbcs, Reverse) {
  std::string s = "ab\x82\xA0";
  EXPECT_EQ(mb_strrev(s.data()), s.data());
  EXPECT_EQ(s, "\x82\xA0" "ba");
  std::string t = "\x81\x5C" "x\x82\xA0" "\x81";
  mb_strrev(t.data());
  EXPECT_EQ(t, "\x81\x82\xA0" "x\x81\x5C");
  std::string empty;
  mb_strrev(empty.data());
  EXPECT_EQ(empty, "");
  EXPECT_EQ(mb_strrev(nullptr), nullptr);
}

TEST_F(Dbcs, SpansAndSets) {
  EXPECT_EQ(mb_strspn("aab", "a"), 2u);
  EXPECT_EQ(mb_strcspn("aab", "b"), 2u);
  // Characters are compared by value: the trail byte 0x5C is not the character '\'.
  EXPECT_EQ(mb_strspn("\\\x81\x5C", "\\"), 1u);
  // The set is one double-byte character, and the span is counted in bytes: two such characters
  // give 4.
  EXPECT_EQ(mb_strspn("\x81\x5C\x81\x5C" "a", "\x81\x5C"), 4u);
  // "a", "b" and the pair make four bytes; the scan passes over the trail byte and stops at the
  // real backslash.
  EXPECT_EQ(mb_strcspn("ab\x81\x5C\\", "\\"), 4u);
  EXPECT_EQ(mb_strspn(nullptr, "a"), 0u);
  EXPECT_EQ(mb_strcspn(nullptr, "a"), 0u);

  const char *s = "x\x81\x5C" "\\";
  EXPECT_EQ(mb_strpbrk(s, "\\"), s + 3);
  EXPECT_EQ(mb_strpbrk(s, "\x81\x5C"), s + 1);
  // The result is the first character of s that is in the set, whatever its place in the set.
  EXPECT_EQ(dbcs_strpbrk(s, "qx"), s);
  EXPECT_EQ(mb_strpbrk(s, "q"), nullptr);
  EXPECT_EQ(mb_strpbrk(nullptr, "q"), nullptr);
}

// Leading delimiters are skipped, so the two commas in a row yield no empty token. Once the string
// is used up, the saved position rests on its NUL and further calls keep giving null. That
// position points into the caller's buffer, so the buffer must outlive the calls that pass null.
TEST_F(Dbcs, Tokens) {
  std::string s = ",a,,b";
  char *t1 = mb_strtok(s.data(), ",");
  ASSERT_NE(t1, nullptr);
  EXPECT_STREQ(t1, "a");
  char *t2 = mb_strtok(nullptr, ",");
  ASSERT_NE(t2, nullptr);
  EXPECT_STREQ(t2, "b");
  EXPECT_EQ(mb_strtok(nullptr, ","), nullptr);
  EXPECT_EQ(mb_strtok(nullptr, ","), nullptr);

  // A double-byte delimiter is overwritten with two NULs; a trail byte never delimits.
  std::string d = "p\x81\x5Cq\x5Cr";
  EXPECT_STREQ(mb_strtok(d.data(), "\x81\x5C"), "p");
  EXPECT_EQ(d[1], '\0');
  EXPECT_EQ(d[2], '\0');
  // The scan resumes behind both NULs. The single 0x5C between "q" and "r" is not the double-byte
  // delimiter, so it stays in the token.
  EXPECT_STREQ(mb_strtok(nullptr, "\x81\x5C"), "q\x5Cr");

  // Nothing is left once the leading delimiters are skipped, so the result is null and not an
  // empty token.
  std::string only = ",,,";
  EXPECT_EQ(mb_strtok(only.data(), ","), nullptr);
  std::string empty;
  EXPECT_EQ(mb_strtok(empty.data(), ","), nullptr);
  std::string x = "x";
  EXPECT_EQ(mb_strtok(x.data(), ""), nullptr);
  EXPECT_EQ(mb_strtok(x.data(), nullptr), nullptr);
}

TEST_F(Dbcs, LeadByteRangesFromDos) {
  // The values are nonzero so that a cleared array would be noticed; the function leaves it as it
  // was.
  uint8_t ranges[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(mb_init_lead_bytes(ranges), 0);  // no DOS table on this system
  EXPECT_EQ(ranges[0], 1);
}

}  // namespace
