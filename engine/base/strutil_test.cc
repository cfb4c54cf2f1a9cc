/*
 * Drives the string utilities with literal inputs and compares exact results: returned indexes,
 * pointers into the input, edited text and return codes. In-place editors work on writable copies,
 * since string literals must not be written to, and larger groups of inputs sit in tables that one
 * loop runs through. Character sets come from a small owning wrapper, while the blank set comes
 * from the library itself. Blocks made by the allocating functions belong to the test, which
 * releases them with mem_free. The last test runs under a fixture because it needs double-byte
 * characters.
 */
#include "engine/base/strutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/bigset.h"
#include "engine/base/mem.h"
#include "engine/base/sjis_fixture.h"

namespace {

// Owns a BigSet for the length of one test. The tests pass on only the raw pointer s, so the Set
// has to outlive each call that uses it.
struct Set {
  BigSet *s = nullptr;
  explicit Set(const char *chars) {
    bigset_create(0, 255, &s);
    // The cast keeps bytes above 127 within the set's range of 0..255 where char is signed.
    for (const char *p = chars; *p; ++p) bigset_add(static_cast<unsigned char>(*p), s);
  }
  ~Set() { bigset_free(&s); }
};

// Separates the two notions of empty space: vertical tab is no member of the blank set, yet
// skip_field steps over it because it goes by the CharTable class.
TEST(StrUtil, Blanks) {
  for (int c : {' ', '\t', '\n', '\r'}) EXPECT_EQ(is_blank_char(c), 1) << c;
  for (int c : {int{'\v'}, int{'\f'}, int{'a'}, 0}) EXPECT_EQ(is_blank_char2(c), 0) << c;
  EXPECT_EQ(bigset_member('\r', blank_set_get()), 1);
  EXPECT_EQ(bigset_member('\v', blank_set_get()), 0);
  EXPECT_EQ(is_blank_string(nullptr), 1);
  EXPECT_EQ(is_blank_string(" \t\r\n"), 1);
  EXPECT_EQ(is_blank_string(" x "), 0);
  const char *s = " \t x";
  EXPECT_EQ(skip_white(s), s + 3);
  // Mode 0 passes the space, the vertical tab and the next space. Mode 1 then starts on the w and
  // stops at the space after the word without consuming it.
  const char *cur = " \v word next";
  skip_field(0, &cur);
  EXPECT_STREQ(cur, "word next");
  skip_field(1, &cur);
  EXPECT_STREQ(cur, " next");
  // A cursor that holds null is accepted and stays null.
  const char *none = nullptr;
  skip_field(1, &none);
  EXPECT_EQ(none, nullptr);
}

TEST(StrUtil, TrimAndSqueeze) {
  Set semi(";,");
  // The result column stays 0 for the functions that return nothing, because r is then never
  // assigned. In ";;a;,;b;" the set characters at both ends go and the inner run ";,;" becomes one
  // ";", which gives "a;b".
  struct Case {
    const char *in;
    int which;  // 0 squeeze_blanks, 1 squeeze_set, 2 trim_left_set, 3 trim_right_set, 4 trim_trailing
    const char *out;
    int result;
  } cases[] = {
      {"  a   b ", 0, "a b", 1},
      {"a\t\v b", 0, "a b", 1},
      {"a b", 0, "a b", 0},
      {"", 0, "", 0},
      {";;a;,;b;", 1, "a;b", 1},
      {"a;b", 1, "a;b", 0},
      {";;a;", 2, "a;", 0},
      {";;a;,", 3, ";;a", 0},
      {"a \t\v\r\n", 4, "a", 0},
  };
  for (const Case &c : cases) {
    // The edit shortens the text inside the string's own storage, but the std::string keeps its
    // old size. The check below therefore compares up to the new terminator and not the whole
    // object.
    std::string buf = c.in;
    int r = 0;
    switch (c.which) {
      case 0: r = squeeze_blanks(buf.data()); break;
      case 1: r = squeeze_set(buf.data(), semi.s); break;
      case 2: trim_left_set(buf.data(), semi.s); break;
      case 3: trim_right_set(buf.data(), semi.s); break;
      default: trim_trailing_blanks(buf.data()); break;
    }
    EXPECT_STREQ(buf.c_str(), c.out) << c.in;
    EXPECT_EQ(r, c.result) << c.in;
  }
  const char *t = "ab  ";
  EXPECT_EQ(end_of_text(t), t + 2);
  const char *b = "   ";
  EXPECT_EQ(end_of_text(b), b);
  EXPECT_EQ(*last_char_ptr("xyz"), 'z');
  const char *e = "";
  EXPECT_EQ(last_char_ptr(e), e);
  EXPECT_EQ(last_char_ptr(nullptr), nullptr);
  EXPECT_EQ(last_char("ab"), 'b');
  EXPECT_EQ(last_char(""), 0);
  EXPECT_EQ(last_char(nullptr), 0);
  const char *sp = ";,x;";
  EXPECT_EQ(span_set(sp, semi.s), sp + 2);
}

// A hit is a tab or the second of two adjacent spaces, so "a  b" gives 2 and not 1. Line feeds and
// carriage returns are no hit: "a\n\nb" gives 4, its length.
TEST(StrUtil, FindBlankRun) {
  struct Case {
    const char *in;
    size_t at;
  } cases[] = {
      {"", 0},        {"a b c", 5},  {" a b", 4},      {"a  b", 2},  {"a\tb", 1},
      {"  ", 1},      {"\t", 0},     {"a \t", 2},      {"a\n\nb", 4}, {"a\r b", 4},
  };
  for (const Case &c : cases) EXPECT_EQ(find_blank_run(c.in, std::strlen(c.in)), c.at) << c.in;
  // Every place of a tab or a second space, across the borders of 16-byte blocks; single spaces
  // in between are no hit, nor is a space that ends a block followed by a letter.
  for (size_t n = 1; n <= 50; ++n) {
    // Spaces at the even indexes never touch each other, so this text has no hit until a byte is
    // replaced by a tab.
    std::string alternate(n, 'x');
    for (size_t k = 0; k < n; k += 2) alternate[k] = ' ';
    EXPECT_EQ(find_blank_run(alternate.data(), n), n) << n;
    for (size_t at = 0; at < n; ++at) {
      std::string t = alternate;
      t[at] = '\t';
      EXPECT_EQ(find_blank_run(t.data(), n), at) << n << " tab " << at;
      // A pair needs a byte before it, so index 0 can only be tested with a tab.
      if (at == 0) continue;
      std::string d(n, 'y');
      d[at - 1] = d[at] = ' ';
      EXPECT_EQ(find_blank_run(d.data(), n), at) << n << " pair " << at;
      // The second space lies beyond the n bytes looked at.
      EXPECT_EQ(find_blank_run(d.data(), at), at) << n << " cut " << at;
    }
  }
}

// Absence is reported as the length searched and not as -1: looking for 'c' in the first 2 bytes
// of "abcde" gives 2, although it stands at index 2 just outside them. In "ababac" the partial
// match "ba" at index 1 must not hide the full match at 3.
TEST(StrUtil, Search) {
  EXPECT_EQ(find_char_n(5, 'C', 1, "abcde"), 5u);
  EXPECT_EQ(find_char_n(5, 'C', 0, "abcde"), 2u);
  EXPECT_EQ(find_char_n(2, 'c', 1, "abcde"), 2u);
  EXPECT_EQ(find_substr_n(0, 5, 1, "abcde", ""), 5u);
  EXPECT_EQ(find_substr_n(6, 5, 1, "abcde", "abcdef"), 5u);
  EXPECT_EQ(find_substr_n(2, 5, 1, "abcde", "cd"), 2u);
  EXPECT_EQ(find_substr_n(2, 5, 1, "abcde", "CD"), 5u);
  EXPECT_EQ(find_substr_n(2, 5, 0, "abcde", "CD"), 2u);
  EXPECT_EQ(find_substr_n(2, 5, 1, "abcde", "de"), 3u);  // the last candidate
  EXPECT_EQ(find_substr_n(3, 6, 1, "aabaab", "aab"), 0u);
  EXPECT_EQ(find_substr_n(3, 6, 1, "ababac", "bac"), 3u);

  // Matches at and around the 32766-byte chunk boundary are found, and only the first one counts.
  for (size_t at : {size_t{32765}, size_t{32766}, size_t{32767}, size_t{65533}, size_t{70000}}) {
    // Ten bytes from the match position on leave room for the 3-byte pattern. At 32765 the pattern
    // covers 32765..32767 and so straddles the boundary.
    std::string text(at + 10, 'x');
    text.replace(at, 3, "abc");
    EXPECT_EQ(find_substr_n(3, text.size(), 1, text.c_str(), "abc"), at) << at;
    EXPECT_EQ(find_str(1, "ABC", text.c_str()), text.c_str() + at) << at;
  }
  std::string two(40000, 'x');
  two.replace(32766, 2, "ab");
  two.replace(39000, 2, "ab");
  EXPECT_EQ(find_substr_n(2, two.size(), 1, two.c_str(), "ab"), 32766u);

  const char *s = "hello World";
  EXPECT_EQ(find_str(0, "world", s), nullptr);
  EXPECT_EQ(find_str(1, "world", s), s + 6);
  EXPECT_EQ(find_str(1, "", s), nullptr);
  EXPECT_EQ(index_of("lo", s), 3);
  EXPECT_EQ(index_of("zz", s), -1);
  EXPECT_EQ(which_first(0, "a b c", "b", "c"), 2);
  EXPECT_EQ(which_first(0, "a b c", "c", "b"), 1);
  EXPECT_EQ(which_first(0, "a b c", "b", "z"), 2);
  EXPECT_EQ(which_first(0, "a b c", "z", "b"), 1);
  EXPECT_EQ(which_first(0, "a b c", "y", "z"), 0);
  EXPECT_EQ(which_first(0, "abc", "ab", "a"), 1);  // same start
}

// The separator set is tested only on the character after the word. The end of the string also
// ends a word, and a null set turns the test off, so "foobar" then matches "foo".
TEST(StrUtil, Words) {
  Set blank(" ");
  EXPECT_EQ(word_at(0, blank.s, "foo bar", "foo"), 1);
  EXPECT_EQ(word_at(0, blank.s, "foobar", "foo"), 0);
  EXPECT_EQ(word_at(0, nullptr, "foobar", "foo"), 1);
  EXPECT_EQ(word_at(0, blank.s, "foo", "foo"), 1);
  EXPECT_EQ(word_at(1, blank.s, "FOO x", "foo"), 1);
  EXPECT_EQ(word_at(0, blank.s, "fo", "foo"), 0);
  const char *s = "xfoo foox foo y";
  char *at = nullptr;
  EXPECT_EQ(find_word(0, &at, blank.s, s, "foo"), 1);
  EXPECT_EQ(at, s + 1);  // "xfoo": only what follows counts
  // The pointer still holds the earlier match here, so the null checked next shows that a failed
  // search clears it.
  EXPECT_EQ(find_word(0, &at, blank.s, "foox", "foo"), 0);
  EXPECT_EQ(at, nullptr);
  // The "foo" at index 3 is followed by x and is rejected; the search goes on and accepts the one
  // at index 8.
  const char *t = "ab foox foo";
  EXPECT_EQ(find_word(0, &at, blank.s, t, "foo"), 1);
  EXPECT_EQ(at, t + 8);
}

// The text need not begin with the opener. In "f(a(b)c)d" the closer at 5 belongs to the inner
// opener at 3, so the outer opener at 1 is matched at 7. With one closer for two openers the
// result is null.
TEST(StrUtil, Brackets) {
  const char *s = "f(a(b)c)d";
  EXPECT_EQ(match_bracket('(', ')', s), s + 7);
  EXPECT_EQ(match_bracket('(', ')', "f(a(b)"), nullptr);
  EXPECT_EQ(match_bracket('(', ')', "no brackets"), nullptr);
  EXPECT_EQ(match_bracket('"', '"', "\"a\""), nullptr);  // same opener and closer never match
  EXPECT_EQ(match_bracket('(', ')', "(a   "), nullptr);
  const char *t = "{x y}.h";
  EXPECT_EQ(match_bracket('{', '}', t), t + 4);
}

TEST(StrUtil, EditInPlace) {
  char b[16] = "abcdef";
  // Bytes 2..5 move to 0..3 and the last two keep their old values, hence "cdefef". Both shifts
  // work within the given length and leave the vacated bytes as they were.
  shift_left(6, 2, b);
  EXPECT_EQ(std::string(b, 6), "cdefef");
  strcpy(b, "abcdef");
  shift_right(6, 2, b);
  EXPECT_EQ(std::string(b, 6), "ababcd");
  strcpy(b, "abc");
  // A shift as long as the text changes nothing.
  shift_left(3, 3, b);
  EXPECT_STREQ(b, "abc");

  struct Ins {
    size_t pos;
    const char *s, *text, *want;
  } ins[] = {{1, "ac", "b", "abc"}, {9, "ab", "cd", "abcd"}, {0, "b", "a", "ab"}, {1, "ab", "", "ab"}};
  for (const Ins &c : ins) {
    char buf[16];
    strcpy(buf, c.s);
    EXPECT_EQ(insert_str(c.pos, buf, sizeof buf, c.text), 0);
    EXPECT_STREQ(buf, c.want);
  }
  struct Del {
    size_t pos, n;
    const char *s, *want;
  } del[] = {{1, 2, "abcd", "ad"}, {1, 9, "abcd", "a"}, {4, 1, "abcd", "abcd"}, {0, 0, "ab", "ab"}};
  for (const Del &c : del) {
    char buf[16];
    strcpy(buf, c.s);
    delete_chars(c.pos, c.n, buf);
    EXPECT_STREQ(buf, c.want);
  }
  char e[8] = "x";
  EXPECT_EQ(enclose_str('(', ')', e, sizeof e), 0);
  EXPECT_STREQ(e, "(x)");
  // Text that already has both enclosing characters is not enclosed again.
  EXPECT_EQ(enclose_str('(', ')', e, sizeof e), 0);
  EXPECT_STREQ(e, "(x)");
  char q[8] = "";
  // With equal first and last characters an empty text gets just one of them.
  EXPECT_EQ(enclose_str('"', '"', q, sizeof q), 0);
  EXPECT_STREQ(q, "\"");
  char w[16] = "mid";
  EXPECT_EQ(wrap_str("<", w, sizeof w, ">"), 0);
  EXPECT_STREQ(w, "<mid>");
  char a[4] = "ab";
  EXPECT_EQ(append_char('c', a, sizeof a), 0);
  EXPECT_STREQ(a, "abc");

  char r[16] = "aAbBa";
  EXPECT_EQ(remove_char('a', 1, r), 1);
  EXPECT_STREQ(r, "bB");
  EXPECT_EQ(remove_char('z', 0, r), 0);
  char rc[16] = "aAaA";
  // The comparison is exact, so only the lower-case letters at 0 and 2 change. The later call
  // ignores case and replaces both remaining capitals.
  EXPECT_EQ(replace_char(3, 'a', 'x', 1, rc), 1);
  EXPECT_STREQ(rc, "xAxA");
  EXPECT_EQ(replace_char(4, 'a', 'y', 0, rc), 1);
  EXPECT_STREQ(rc, "xyxy");
  EXPECT_EQ(is_multiple(16, 8), 1);
  EXPECT_EQ(is_multiple(0, 8), 0);
  EXPECT_EQ(is_multiple(12, 8), 0);
  EXPECT_EQ(is_multiple(8, 0), 0);
}

// Editors that lengthen a text refuse a result that does not fit its buffer, and leave it alone.
TEST(StrUtil, EditorsNeverWritePastTheBuffer) {
  char buf[8];
  // Fills the buffer with non-zero bytes, so the terminator must come from the functions and not
  // from zeros already there.
  memset(buf, 'Z', sizeof buf);
  strcpy(buf, "abcde");  // 6 of 8 bytes
  // The size includes the terminator: 5 + 3 + 1 is 9 and is refused, while two characters make
  // exactly 8 and fit. After that the buffer is full and each further lengthening fails.
  EXPECT_EQ(insert_str(2, buf, 8, "xyz"), -1);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(insert_str(2, buf, 8, "xy"), 0);
  EXPECT_STREQ(buf, "abxycde");
  EXPECT_EQ(append_char('!', buf, 8), -1);
  EXPECT_EQ(enclose_str('(', ')', buf, 8), -1);
  EXPECT_EQ(wrap_str("<", buf, 8, ">"), -1);
  EXPECT_STREQ(buf, "abxycde");
  char tabs[8] = "a\tb";
  EXPECT_EQ(expand_tabs(8, tabs, sizeof tabs), -1);  // would need 10 bytes
  EXPECT_STREQ(tabs, "a\tb");
  EXPECT_EQ(expand_tabs(0, tabs, sizeof tabs), -1);
  EXPECT_EQ(expand_tabs(81, tabs, sizeof tabs), -1);
  // A line far beyond 256 bytes is re-tabbed whole.
  std::string line(1000, ' ');
  line += "x";
  // The text is copied into a writable buffer with its own terminator. The 1000 spaces end on a
  // tab stop, so at width 8 they become 125 tabs with no space left over.
  std::vector<char> big(line.begin(), line.end());
  big.push_back(0);
  EXPECT_EQ(entab(8, 0, big.data(), big.size()), 0);
  EXPECT_EQ(std::string(big.data()), std::string(125, '\t') + "x");
}

TEST(StrUtil, Tabs) {
  // A leading value of -1 selects expand_tabs; 0 or 1 is passed to entab as leading_only. Tabs
  // count columns, not characters: after "abc" a tab of width 8 becomes 5 spaces, but after
  // "12345678" it becomes 8. In the last case the space before the tab is dropped, since the tab
  // reaches column 4 either way.
  struct Case {
    int width, leading;
    const char *in, *out;
  } cases[] = {
      {8, -1, "abc\tx", "abc     x"},
      {4, -1, "\t\tx", "        x"},
      {8, -1, "12345678\tx", "12345678        x"},
      {8, 0, "        x", "\tx"},
      {8, 0, "a       b", "a\tb"},
      {8, 0, "ab  ", "ab"},                  // trailing blanks go
      {8, 0, "a b", "a b"},
      {8, 0, "a\t\tb", "a\t\tb"},
      {8, 1, "        x       y", "\tx       y"},  // only the leading blanks
      {4, 0, " \tx", "\tx"},
  };
  for (const Case &c : cases) {
    char buf[64];
    strcpy(buf, c.in);
    if (c.leading < 0)
      EXPECT_EQ(expand_tabs(c.width, buf, sizeof buf), 0);
    else
      EXPECT_EQ(entab(c.width, c.leading, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

// The functions take the address of the string pointer because the block may change. Null stands
// for an empty string: appending nothing leaves it null, and inserting into it at any position
// makes a new block.
TEST(StrUtil, AllocatedStrings) {
  char *s = nullptr;
  append_alloc(&s, "");
  EXPECT_EQ(s, nullptr);
  append_alloc(&s, "ab");
  EXPECT_STREQ(s, "ab");
  append_alloc(&s, "cd");
  EXPECT_STREQ(s, "abcd");
  insert_alloc(1, "XY", &s);
  EXPECT_STREQ(s, "aXYbcd");
  insert_alloc(99, "!", &s);
  EXPECT_STREQ(s, "aXYbcd!");
  // Kept only to compare addresses while the block stays in place; the longer replacement further
  // down changes the block.
  char *before = s;
  EXPECT_EQ(replace_all(1, "z", "xy", &s), 1);  // shorter: the same block
  EXPECT_EQ(s, before);
  EXPECT_STREQ(s, "azbcd!");
  EXPECT_EQ(replace_all(0, "LONGER", "b", &s), 1);  // longer: a new block
  EXPECT_STREQ(s, "azLONGERcd!");
  EXPECT_EQ(replace_all(0, "q", "nothere", &s), 0);
  EXPECT_EQ(replace_all(0, nullptr, "LONGER", &s), 1);  // a null replacement is empty
  EXPECT_STREQ(s, "azcd!");
  EXPECT_EQ(replace_all(0, "x", "", &s), 0);
  mem_free(s);
  char *t = nullptr;
  insert_alloc(3, "new", &t);
  EXPECT_STREQ(t, "new");
  mem_free(t);
  // Matches are taken at 0 and 2, and the search resumes after each one, so four letters give two
  // replacements.
  char *aa = mem_strdup("aaaa");
  EXPECT_EQ(replace_all(0, "b", "aa", &aa), 1);  // non-overlapping, from the left
  EXPECT_STREQ(aa, "bb");
  mem_free(aa);
}

// The option is present twice, and finding it gives the first slot. Joining collects a and b,
// stops at "-Z", which leaves out c and "/path", starts again at "-opt", drops the empty word and
// adds d.
TEST(StrUtil, ArgumentVectors) {
  const char *words[] = {"x", "-OPT", "a", "b", "-Z", "c", "/path", "-opt", "", "d", nullptr};
  char **argv = const_cast<char **>(words);
  EXPECT_EQ(argv_find_option(argv, "opt"), argv + 1);
  EXPECT_EQ(argv_find_option(argv, "z"), argv + 4);
  EXPECT_EQ(argv_find_option(argv, "path"), nullptr);  // '/' starts a path, not an option
  EXPECT_EQ(argv_find_option(argv, "q"), nullptr);
  char *out = nullptr;
  argv_join(0, "OPT", argv, &out);
  EXPECT_STREQ(out, " a b d");
  mem_free(out);
  const char *short_words[] = {"x", "-OPT", "a", "b", "-Z", "c", nullptr};
  argv_join(0, "OPT", const_cast<char **>(short_words), &out);
  EXPECT_STREQ(out, " a b");
  mem_free(out);
  // With all set, option words are joined like the others, and the option name may be null.
  argv_join(1, nullptr, const_cast<char **>(short_words), &out);
  EXPECT_STREQ(out, " x -OPT a b -Z c");
  mem_free(out);
}

// A month name shrinks from three letters to two digits within its own buffer, and an unknown name
// leaves the text as it was.
TEST(StrUtil, Dates) {
  char m[4] = "may";
  EXPECT_EQ(month_number(m), 0);
  EXPECT_STREQ(m, "05");
  char d[4] = "DEC";
  EXPECT_EQ(month_number(d), 0);
  EXPECT_STREQ(d, "12");
  char bad[4] = "Foo";
  EXPECT_NE(month_number(bad), 0);
  EXPECT_STREQ(bad, "Foo");
  // The input has the layout of ctime, with its line feed. The weekday and the line feed go, and
  // the year keeps its last two digits.
  char t2[32] = "Wed Dec 20 13:05:08 2026\n";
  date_text_reorder2(t2);
  EXPECT_STREQ(t2, "12-20-26  13:05:08");
  char t1[32] = "20-Dec-26";
  date_text_reorder1(t1);
  // The order is two dashes, year, day, month: 26, 20, 12. When a time follows, its hour and
  // minute are added without the colon.
  EXPECT_STREQ(t1, "--262012");
  char t1b[32] = "07-Mar-94 10:11";
  date_text_reorder1(t1b);
  EXPECT_STREQ(t1b, "--94070310" "11");
}

class StrUtilDbcs : public ebpath::SjisFixture {};

// Here 0x81 is a lead byte that takes the following byte with it, whatever that byte's value. In
// the first text the 0x20 after it belongs to the character, so only one real blank follows and
// there is nothing to squeeze.
TEST_F(StrUtilDbcs, DoubleByteCharactersStayWhole) {
  BigSet *blanks = const_cast<BigSet *>(blank_set_get());
  // A word ending in a double-byte character whose trail byte is 0x20 keeps the space after it.
  char s1[] = "a\x81\x20 b";
  EXPECT_EQ(squeeze_set(s1, blanks), 0);
  EXPECT_STREQ(s1, "a\x81\x20 b");
  char s2[] = "\x81\x20 x";
  trim_left_set(s2, blanks);
  EXPECT_STREQ(s2, "\x81\x20 x");
  char s3[] = "x\x81\x20";
  trim_right_set(s3, blanks);
  EXPECT_STREQ(s3, "x\x81\x20");
  char s4[] = "x\x81\x20  \t";
  trim_trailing_blanks(s4);
  EXPECT_STREQ(s4, "x\x81\x20");
  EXPECT_EQ(find_char_n(3, 0x41, 1, "\x81\x41x"), 3u);  // a trail byte is no match
  // The character starts inside the count but ends outside it, so the result can be greater than
  // the count. A check for absence has to allow for that.
  EXPECT_EQ(find_char_n(1, 'x', 1, "\x81\x41x"), 2u);   // just past a character across the count
  // The literal is split because A is a hex digit and would otherwise be read as part of the
  // escape.
  const char *s5 = "\x81\x41" "A";
  EXPECT_EQ(find_str(0, "A", s5), s5 + 2);
  char s6[] = "\x81\x61" "a";
  EXPECT_EQ(remove_char('a', 0, s6), 1);
  EXPECT_STREQ(s6, "\x81\x61");
  const char *s7 = "(\x81)x)";
  EXPECT_EQ(match_bracket('(', ')', s7), s7 + 4);  // 0x81 0x29 is one character
}

}  // namespace
