// Formatting engine: specifications, positional references, truncation and format checking.
#include "engine/base/cvtf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/dllio.h"
#include "engine/base/getval.h"
#include "engine/base/locales.h"

namespace {

// Formats through cvtf_vsnprintf and returns the text up to its first NUL. The "[]" expected below
// for "[%c]" with 0 therefore means that a NUL character puts nothing into the output; otherwise
// the result would end at "[".
std::string F(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  cvtf_vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

struct IntCase {
  const char *fmt;
  int value;
  const char *want;
};

// Integers are 16 bits wide without "l": 0x12345 prints as 2345 under "%x", and 0xFFFF is -1 under
// "%d" but 65535 under "%u". A number longer than its limit becomes stars, so 12345 gives "***"
// under "%,3d". Zero padding goes in front of the "0x" prefix, and to the right of the digits when
// "-" is given. An unknown conversion prints as it stands: in "a%-3%b" the "%-3" is text and the
// "%b" after it still takes the 1.
const IntCase kIntCases[] = {
    {"%5d", 42, "   42"},       {"%-5d|", 42, "42   |"},   {"%05d", -42, "-0042"},
    {"%+05d", 42, "+0042"},     {"%-05d|", 42, "42000|"},  {"%,3d", 12345, "***"},
    {"%3,2d", 12345, "***"},    {"%,5d", 123, "123"},      {"%.0x", 0, ""},
    {"%.0o", 0, ""},            {"%.0u", 0, "0"},          {"%5.0x|", 0, "    0|"},
    {"%#.0x", 0, "0x0"},        {"%#x", 255, "0xff"},      {"%#X", 255, "0XFF"},
    {"%#06x", 255, "000xff"},   {"%#o", 8, "010"},         {"%#o", 0, "0"},
    {"%o", 8, "10"},            {"%b", 5, "101"},          {"%b", 0, "0"},
    {"%X", 0xabc, "ABC"},       {"%x", 0x12345, "2345"},   {"%+d", 0, "+0"},
    {"% d", 7, " 7"},           {"%+ d", 7, "+7"},         {"% +d", 7, "+7"},
    {"%d", 0xFFFF, "-1"},       {"%u", 0xFFFF, "65535"},   {"%d", -32768, "-32768"},
    {"%c", 'A', "A"},           {"[%c]", 0, "[]"},         {"[%3c]", 'z', "[  z]"},
    {"%q", 1, "%q"},            {"%f", 1, "%f"},           {"%5q", 1, "%5q"},
    {"100%", 1, "100"},         {"%%", 1, "%"},            {"%5%", 1, "%5"},
    {"a%-3%b", 1, "a%-31"},     {"%5", 1, ""},            
};

TEST(CvtfFormat, IntegerAndMiscSpecifications) {
  for (const IntCase &c : kIntCases) EXPECT_EQ(F(c.fmt, c.value), c.want) << "format " << c.fmt;
}

// The arguments carry an L or UL suffix because a variable argument list converts nothing: the
// value must already have the type the conversion reads. 65536 is 0x10000, which would print as 0
// if it were cut to 16 bits. The last line puts a long between two ints to show that the int after
// it is still read from the right place.
TEST(CvtfFormat, LongConversionsTakeLongArguments) {
  EXPECT_EQ(F("%lX", 65536L), "10000");
  EXPECT_EQ(F("%ld", -100000L), "-100000");
  EXPECT_EQ(F("%lu", 4294967295UL), "4294967295");
  EXPECT_EQ(F("%lb", 0x80000001UL), "10000000000000000000000000000001");
  EXPECT_EQ(F("%lo", 01234567012L), "1234567012");
  EXPECT_EQ(F("%d %ld %d", 1, 70000L, 2), "1 70000 2");
}

struct StrCase {
  const char *fmt;
  const char *value;
  const char *want;
};

// Limit and precision both cut a string, and the width then pads what is left: "%3,5s" keeps five
// of eight characters, already more than the width of 3. A "." needs a digit or "*" after it, so
// "%.s" prints as it stands while "%.0s" prints nothing.
const StrCase kStrCases[] = {
    {"%,3s", "abcdef", "abc"}, {"%.2s", "abcdef", "ab"},   {"%5s", "ab", "   ab"},
    {"%-5s|", "ab", "ab   |"}, {"%.0s|", "abc", "|"},      {"%3,5s", "abcdefgh", "abcde"},
    {"%.s|", "abc", "%.s|"},      {"%05s", "ab", "000ab"},    {"<%s>", "", "<>"},
};

TEST(CvtfFormat, StringSpecifications) {
  for (const StrCase &c : kStrCases) EXPECT_EQ(F(c.fmt, c.value), c.want) << "format " << c.fmt;
}

// Star arguments are taken in the order they stand in the format, ahead of the value. In "%*,*s" 6
// is the width and 3 the limit, so "abcdef" is cut to "abc" and then padded to six characters.
TEST(CvtfFormat, StarTakesWidthLimitAndPrecisionFromArguments) {
  EXPECT_EQ(F("%*d", 5, 42), "   42");
  EXPECT_EQ(F("%0*d", 5, 42), "00042");
  EXPECT_EQ(F("%-*d|", 4, 7), "7   |");
  EXPECT_EQ(F("%.*s", 2, "abcdef"), "ab");
  EXPECT_EQ(F("%,*d", 2, 12345), "**");
  EXPECT_EQ(F("%*,*s|", 6, 3, "abcdef"), "   abc|");
}

// The C library's "%lx" of the same address gives the expected text, so "%p" has no "0x" prefix.
TEST(CvtfFormat, PointerPrintsInHex) {
  int x;
  char want[40];
  std::snprintf(want, sizeof want, "%lx", (unsigned long)(uintptr_t)&x);
  EXPECT_EQ(F("%p", (void *)&x), want);
  EXPECT_EQ(F("%p", (void *)nullptr), "0");
}

// The return value is the full length, 12 here, even though seven characters and the NUL are
// stored. A caller can compare it with the size to detect truncation.
TEST(CvtfVsnprintf, TruncatingBufferKeepsSizeLessOneAndReturnsFullLength) {
  char buf[8];
  std::memset(buf, 'Q', sizeof buf);
  EXPECT_EQ(cvtf_snprintf(buf, 8, "%s", "abcdefghijkl"), 12);
  EXPECT_STREQ(buf, "abcdefg");

  // With room for one byte, that byte goes to the NUL.
  char one[1] = {'Q'};
  EXPECT_EQ(cvtf_snprintf(one, 1, "abc"), 3);
  EXPECT_EQ(one[0], 0);

  // Size 0 leaves no room even for the NUL, so the marker must survive while the length is still
  // counted.
  char none[1] = {'Q'};
  EXPECT_EQ(cvtf_snprintf(none, 0, "abc"), 3);
  EXPECT_EQ(none[0], 'Q');

  // Seven characters and the NUL fill the eight bytes exactly, the largest result that is not cut.
  char exact[8];
  EXPECT_EQ(cvtf_snprintf(exact, 8, "%ld", 1234567L), 7);
  EXPECT_STREQ(exact, "1234567");
}

// The callback has no context parameter, so its output gathers in this shared string, which a test
// must clear before it formats.
std::string collected;
void collect(int c) { collected.push_back((char)c); }

TEST(CvtfFormat, CallbackReceivesEveryCharacter) {
  collected.clear();
  EXPECT_EQ(cvtf_cprintf(collect, "[%3d|%s]", 5, "x"), 7);
  EXPECT_EQ(collected, "[  5|x]");
}

// The arguments are fetched in list order by type and then printed in conversion order. In the
// second case an int, a long and a pointer are read, but the pointer prints first. The last case
// needs two-digit references: arguments 10 to 12 are 0, 1 and 2, so the output begins with 210.
TEST(Posarg, ReordersArgumentsOfAnyType) {
  EXPECT_EQ(F("%2$s %1$s", "a", "b"), "b a");
  EXPECT_EQ(F("%3$s %1$d %2$ld", 7, 70000L, "x"), "x 7 70000");
  EXPECT_EQ(F("%2$-4s|%1$05d", -42, "ab"), "ab  |-0042");
  EXPECT_EQ(F("%%%1$d", 5), "%5");
  // Twelve references: more than any fixed buffer of the old layout held.
  EXPECT_EQ(F("%12$d%11$d%10$d%9$d%8$d%7$d%6$d%5$d%4$d%3$d%2$d%1$d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2),
            "210987654321");
}

TEST(Posarg, NineDoublesAreReadByTypeEvenWhereTheEngineDoesNotConvertThem) {
  // The engine has no "f": every conversion prints as it stands, yet each double is read.
  EXPECT_EQ(F("%9$f %8$f %7$f %6$f %5$f %4$f %3$f %2$f %1$f|", 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5),
            "%f %f %f %f %f %f %f %f %f|");
  // The "s" then meets the double in its place: it is never taken for a pointer.
  EXPECT_EQ(F("%2$f|%1$s|", "x", 1.5), "%f||");
}

// The same nine doubles are really converted here, since this formatter knows "f". dll_sprintf
// takes no buffer size, so the buffer has the formatter's full output room.
TEST(Posarg, NineDoublesPositionallyInTheCStyleFormatter) {
  char out[POSARG_OUTPUT_ROOM];
  dll_sprintf(out, "%9$.1f %8$.1f %7$.1f %6$.1f %5$.1f %4$.1f %3$.1f %2$.1f %1$.1f", 1.5, 2.5, 3.5, 4.5, 5.5,
              6.5, 7.5, 8.5, 9.5);
  EXPECT_STREQ(out, "9.5 8.5 7.5 6.5 5.5 4.5 3.5 2.5 1.5");
  // Four argument types of different kinds are mixed, and 1LL << 40 does not fit in 32 bits, so a
  // value read by the wrong type would show in the output.
  dll_sprintf(out, "%2$s=%1$.3e %3$Lf %4$lld", 2.0, "v", (long double)0.5, 1LL << 40);
  EXPECT_STREQ(out, "v=2.000e+00 0.500000 1099511627776");
}

struct ScanCase {
  const char *fmt;
  int count;
};

// A count of 0 means that the format is not treated as positional. That covers numbered and plain
// conversions mixed, an argument used twice, a gap ("%2$s" alone leaves argument 1 without a
// type), number 0, a star, and an unknown or absent conversion letter.
const ScanCase kScanCases[] = {
    {"%2$s %1$s", 2}, {"%1$s %s", 0},   {"%1$s %1$s", 0},    {"%2$s", 0},       {"%0$s", 0},
    {"%1$*d", 0},     {"%1$q", 0},      {"plain", 0},        {"100%% %1$d", 0}, {"%1$d 100%%", 1},
    {"%1$", 0},       {"%1$ld%2$c", 2}, {"%1$5.2f", 1},
};

TEST(Posarg, ScanAcceptsOnlyCompleteNumberedFormats) {
  for (const ScanCase &c : kScanCases) {
    PositionalInfo info;
    EXPECT_EQ(posarg_scan(c.fmt, &info), c.count) << "format " << c.fmt;
  }
  PositionalInfo info;
  // Conversion 0 uses argument 1 and conversion 1 uses argument 0. Such a swap is its own inverse,
  // which is why both index vectors read {1, 0}. The types follow conversion order, so the long
  // comes first.
  ASSERT_EQ(posarg_scan("<%2$ld|%1$s>", &info), 2);
  EXPECT_EQ(info.format, "<%ld|%s>");
  EXPECT_EQ(info.argument_of_conversion, (std::vector<int>{1, 0}));
  EXPECT_EQ(info.user_of_argument, (std::vector<int>{1, 0}));
  EXPECT_EQ(info.conv_type, (std::vector<CvtfArgType>{CVTF_ARG_LONG, CVTF_ARG_STR}));

  // Four characters plus 1024 make the format too long to be positional, although its one
  // reference is complete.
  std::string longer(POSARG_FORMAT_ROOM, 'x');
  EXPECT_EQ(posarg_scan(("%1$s" + longer).c_str(), &info), 0);
}

// The cursor stops on the "$". A second call finds no digit there and returns 0.
TEST(Posarg, ReadNumberCountsDigits) {
  const char *s = "123$";
  int v = 0;
  EXPECT_EQ(posarg_read_number(&s, &v), 3);
  EXPECT_EQ(v, 123);
  EXPECT_EQ(*s, '$');
  EXPECT_EQ(posarg_read_number(&s, &v), 0);
}

// A mixed format is refused as positional, so "%1$s" prints as text and uses up no argument; "a"
// is left for the plain "%s".
TEST(Posarg, NotPositionalFormatsPassUnchanged) { EXPECT_EQ(F("%1$s %s", "a"), "%1$s a"); }

struct CheckCase {
  const char *text;
  const char *builtin;
  bool text_used;
};

// A text may take fewer arguments than the built-in one, but not more, and not in another type or
// order. A star counts as an int, so "%*d" matches "%d %d". "%2$s %1$ld" is refused because its
// argument 1 is a long where the built-in text passes a string. Width, limit and precision may
// reach 1024; 1025 is refused in plain and positional forms.
const CheckCase kCheckCases[] = {
    {"Fichier %s ligne %d", "File %s line %d", true},
    {"%2$d: %1$s", "%s: %d", true},
    {"%s", "%s %d", true},
    {"%d %s", "%s %d", false},
    {"%ld", "%d", false},
    {"%s %d %d", "%s %d", false},
    {"%f", "%d", false},
    {"%5.1f", "%5.2f", true},
    {"%*d", "%d %d", true},
    {"%2$s %1$ld", "%s %ld", false},
    {"%lu:%p", "%lu %p", true},
    // Fields wider than any message needs.
    {"%999999999s", "%s", false},
    {"%.999999999f", "%.2f", false},
    {"%.999999999f", "%s", false},
    {"%1024s|%.1024s", "%s %s", true},
    {"%1025s", "%s", false},
    {"%-1025d", "%d", false},
    {"%.1025s", "%s", false},
    {"%,1025s", "%s", false},
    {"%1$.1025s", "%s", false},
    {"%1$1024s", "%s", true},
};

// EXPECT_EQ compares the pointers here, not the characters, so it shows which of the two texts
// came back.
TEST(CvtfCheckedFormat, FileTextUsedOnlyWithMatchingArguments) {
  for (const CheckCase &c : kCheckCases)
    EXPECT_EQ(cvtf_checked_format(c.text, c.builtin), c.text_used ? c.text : c.builtin)
        << c.text << " / " << c.builtin;
  EXPECT_STREQ(cvtf_checked_format(nullptr, "%d"), "%d");
}

// The engine has no "f" and lists no argument for it, while the C-style formatter lists a double.
// For a positional format the types come in argument order, hence int before string for "%2$s
// %1$c". The vector is reused without clearing, so a call has to replace its old contents.
TEST(CvtfCheckedFormat, ArgumentTypesFollowEachFormatter) {
  std::vector<CvtfArgType> t;
  ASSERT_EQ(cvtf_arg_types("%*d %s %lx %f", 0, &t), 0);
  EXPECT_EQ(t, (std::vector<CvtfArgType>{CVTF_ARG_INT, CVTF_ARG_INT, CVTF_ARG_STR, CVTF_ARG_LONG}));
  ASSERT_EQ(cvtf_arg_types("%*d %s %lx %f", 1, &t), 0);
  EXPECT_EQ(t, (std::vector<CvtfArgType>{CVTF_ARG_INT, CVTF_ARG_INT, CVTF_ARG_STR, CVTF_ARG_LONG,
                                         CVTF_ARG_DOUBLE}));
  ASSERT_EQ(cvtf_arg_types("%2$s %1$c", 0, &t), 0);
  EXPECT_EQ(t, (std::vector<CvtfArgType>{CVTF_ARG_INT, CVTF_ARG_STR}));
}

struct GetvalCase {
  const char *text;
  uint32_t value;
  size_t stop;
};

// The stop value is the offset of the first character not read. Text without digits gives 0 and
// leaves the cursor at its start. 4294967296 is 2 to the power 32, which wraps to 0 in 32 bits,
// yet its ten digits are all consumed.
const GetvalCase kGetvalCases[] = {
    {"  123x", 123, 5}, {"abc", 0, 0}, {"\t 7", 7, 3}, {"4294967296", 0, 10}, {"", 0, 0}, {"007,", 7, 3},
};

TEST(GetvalDec, SkipsWhiteSpaceAndReadsDigits) {
  for (const GetvalCase &c : kGetvalCases) {
    const char *cur = c.text;
    EXPECT_EQ(getval_dec(&cur), c.value) << c.text;
    EXPECT_EQ((size_t)(cur - c.text), c.stop) << c.text;
  }
}

}  // namespace

namespace {

// Marks 0x81 as a double-byte lead byte in a copy of the live table for the test's lifetime.
class LeadByteTable : public ::testing::Test {
 protected:
  // The live table is reached through a pointer, so the test changes a private copy and publishes
  // that. The old pointer has to be saved before it is replaced.
  void SetUp() override {
    saved_ = char_table;
    std::memcpy(table_, char_table, sizeof table_);
    table_[0x81].cls |= CT_LEAD;
    char_table = table_;
  }
  // The copy dies with the fixture, so the pointer must go back before then or later code would
  // read freed memory.
  void TearDown() override { char_table = saved_; }
  CharTableEntry table_[256];
  const CharTableEntry *saved_ = nullptr;
};

TEST_F(LeadByteTable, TrailBytesAreNeverSpecifications) {
  // The "%" after 0x81 is its trail byte, so the "d" is plain text and the 5 goes to the second
  // "%d".
  EXPECT_EQ(F("\x81%d|%d", 5), "\x81%d|5");
  EXPECT_EQ(F("%5\x81%d", 5), "\x81%    5");  // the pair prints at once; the conversion goes on
  EXPECT_EQ(F("ab\x81"), "ab\x81");        // a lead byte before the NUL is a single byte
  PositionalInfo info;
  // The first "%" is again a trail byte, so "2$s" is text and keeps its number in the resulting
  // format. The one real reference, number 1, is complete by itself.
  EXPECT_EQ(posarg_scan("\x81%2$s %1$s", &info), 1);
  EXPECT_EQ(info.format, "\x81%2$s %s");
}

}  // namespace
