/*
 * Checks the locale time formatting with GoogleTest, mostly by tables of format and expected text.
 * Helpers build a complete broken-down time and fold the length and the text of a result into one
 * string, so a failed conversion can be compared like any other text. The later tests switch the
 * time zone or the locale before formatting. The locale ones first write a category file into a
 * directory and point LOCPATH at it, since the category can only be set once its file exists.
 */
#include "engine/base/nlstime.h"

#include <cstring>
#include <string>

#include "engine/base/filesys_fixture.h"
#include "engine/base/locale_fixture.h"

namespace {

using ebfile::Owned;
using ebfile::ZoneGuard;

// A broken-down time with the days of the week and of the year filled in.
struct tm make_tm(int year, int month, int day, int hour, int min, int sec) {
  // gmtime_r derives the day of the week and of the year from the time value and sets tm_isdst to
  // 0, so a test about summer time has to set that flag itself.
  time_t t = ebfile::utc_time(year, month, day, hour, min, sec);
  struct tm tm = {};
  gmtime_r(&t, &tm);
  return tm;
}

// "(0)" stands for a returned length of 0, so a failure and an empty text look the same here. The
// size passed must not exceed the 256 bytes of the local buffer.
std::string fmt(const char *format, const struct tm &tm, uint16_t size = 256) {
  char buf[256];
  int n = nls_strftime(buf, size, format, &tm);
  if (n == 0) return "(0)";
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
  return buf;
}

// The day of the year is 353 counted from 0, so %j shows 354, %U is (353 + 7 - 0) / 7 = 51 and %W
// is (353 + 7 - 6) / 7 = 50.
TEST(NlsStrftime, ConversionsInTheCLocale) {
  struct tm tm = make_tm(2026, 12, 20, 13, 5, 8);  // a Sunday, day 354 of the year
  struct Case {
    const char *format, *text;
  } cases[] = {
      {"%a|%A|%b|%h|%B", "Sun|Sunday|Dec|Dec|December"},
      {"%c", "20 Dec 2026 13:05:08"},
      {"%C", "20 Dec 2026 13:05:08"},
      {"%d %e %D", "20 20 12/20/26"},
      {"%H %k %I %l", "13 13 01  1"},
      {"%j %m %M %S", "354 12 05 08"},
      {"a%nb%tc", "a\nb\tc"},
      {"%p %r", "PM 01:05:08 PM"},
      {"%R|%T|%x|%X", "13:05|13:05:08|12/20/26|13:05:08"},
      {"%U %W %w", "51 50 0"},
      {"%y %Y", "26 2026"},
      {"100%%", "100%"},
      {"%Q%5", "%Q%5"},  // unknown conversions are copied
      {"end%", "end%"},
      {"", "(0)"},  // an empty text has the length 0
  };
  for (const Case &c : cases) EXPECT_EQ(fmt(c.format, tm), c.text) << c.format;
}

// Midnight and noon both read 12 and differ only in AM and PM. Day 5 and hour 9 show blank against
// zero padding.
TEST(NlsStrftime, TwelveHourClockAndPadding) {
  struct Case {
    int hour, day;
    const char *text;  // "%I|%l|%p|%e|%d"
  } cases[] = {
      {0, 5, "12|12|AM| 5|05"},  {12, 5, "12|12|PM| 5|05"}, {9, 10, "09| 9|AM|10|10"},
      {23, 31, "11|11|PM|31|31"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fmt("%I|%l|%p|%e|%d", make_tm(2026, 1, c.day, c.hour, 0, 0)), c.text) << c.hour;
}

// The first days of three years lie on either side of the week boundary. For Sunday 31 December
// 2023 the day of the year is 364, so %U is 371 / 7 = 53 and %W is 365 / 7 = 52.
TEST(NlsStrftime, WeeksOfTheYear) {
  struct Case {
    int year, month, day;
    const char *text;  // "%U %W %j"
  } cases[] = {
      {2023, 1, 1, "01 00 001"},  // the year starts on a Sunday
      {2024, 1, 1, "00 01 001"},  // ... on a Monday
      {2022, 1, 1, "00 00 001"},  // ... on a Saturday
      {2023, 12, 31, "53 52 365"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fmt("%U %W %j", make_tm(c.year, c.month, c.day, 0, 0, 0)), c.text) << c.year;
}

TEST(NlsStrftime, TextAndItsNulMustFit) {
  struct tm tm = make_tm(2026, 1, 2, 3, 4, 5);
  EXPECT_EQ(fmt("abcdefghi", tm, 10), "abcdefghi");
  EXPECT_EQ(fmt("abcdefghij", tm, 10), "(0)");
  // Seven letters, two digits and the NUL are exactly 10 bytes; one more letter makes the
  // conversion itself fail.
  EXPECT_EQ(fmt("abcdefg%d", tm, 10), "abcdefg02");
  EXPECT_EQ(fmt("abcdefgh%d", tm, 10), "(0)");  // a conversion that does not fit
  EXPECT_EQ(fmt("%c", tm, 20), "(0)");           // nor a nested format
  // The C locale's date-and-time text has 20 characters, so 21 is the smallest size that holds it.
  EXPECT_EQ(fmt("%c", tm, 21), "02 Jan 2026 03:04:05");
  // The buffer starts non-empty so that the last check of this test proves the NUL was written for
  // an empty text.
  char buf[8] = "xyz";
  EXPECT_EQ(nls_strftime(buf, 0, "a", &tm), 0);
  EXPECT_EQ(nls_strftime(nullptr, 8, "a", &tm), 0);
  EXPECT_EQ(nls_strftime(buf, 8, nullptr, &tm), 0);
  EXPECT_EQ(nls_strftime(buf, 8, "a", nullptr), 0);
  EXPECT_EQ(nls_strftime(buf, 1, "", &tm), 0);  // an empty text
  EXPECT_EQ(buf[0], 0);
}

TEST(NlsStrftime, FieldsOutsideTheirRangeFail) {
  struct tm tm = make_tm(2026, 1, 2, 3, 4, 5);
  struct tm bad = tm;
  bad.tm_wday = 7;
  EXPECT_EQ(fmt("%a", bad), "(0)");
  // The bad weekday does no harm here, because a field is checked only by the conversions that
  // read it.
  EXPECT_EQ(fmt("%d", bad), "02");
  bad = tm;
  bad.tm_mon = -1;
  EXPECT_EQ(fmt("%B", bad), "(0)");
  bad = tm;
  // The year 10000 needs five digits and %Y has a width of four, so the number is refused rather
  // than cut.
  bad.tm_year = 10000 - 1900;
  EXPECT_EQ(fmt("%Y", bad), "(0)");
  bad.tm_hour = -1;
  EXPECT_EQ(fmt("%H", bad), "(0)");
}

TEST(NlsStrftime, OneConversionMovesTheCursors) {
  struct tm tm = make_tm(2026, 7, 4, 9, 8, 7);
  char buf[16] = "ab";
  const char *format = "%M:rest";
  char *out = buf + 2;
  // The count must match the position of out: two bytes are already in the buffer, and the two
  // digits of the minute move both to 4.
  uint16_t count = 2;
  EXPECT_EQ(nls_strftime_conv(&format, &out, &count, sizeof buf, &tm), 1);
  EXPECT_STREQ(format, ":rest");
  EXPECT_EQ(count, 4);
  EXPECT_EQ(out, buf + 4);
  // Compared by length because a single conversion writes no NUL.
  EXPECT_EQ(std::string(buf, 4), "ab08");
  format = "%Y";
  count = 13;  // four digits and the NUL do not fit in 16 from 13
  out = buf + 13;
  EXPECT_EQ(nls_strftime_conv(&format, &out, &count, sizeof buf, &tm), 0);
}

TEST(NlsStrftime, ZoneNames) {
  ZoneGuard zone("Europe/Berlin");
  struct tm tm = make_tm(2026, 7, 4, 9, 8, 7);
  tm.tm_isdst = 1;
  EXPECT_EQ(fmt("%Z", tm), "CEST");
  // The date is still in July: the name follows tm_isdst alone, not the day being formatted.
  tm.tm_isdst = 0;
  EXPECT_EQ(fmt("%Z", tm), "CET");
}

// Covers the value 0, an exact fit, one digit too many, a width of 0 and the largest 16-bit value.
TEST(NlsNumText, RightAlignedInExactlyTheWidth) {
  struct Case {
    uint16_t value;
    int width, zero;
    const char *text;  // null: does not fit
  } cases[] = {
      {0, 2, 0, " 0"},     {0, 2, 1, "00"},     {5, 3, 0, "  5"},    {5, 3, 1, "005"},
      {42, 2, 0, "42"},    {123, 2, 1, nullptr}, {65535, 5, 0, "65535"}, {65535, 4, 1, nullptr},
      {7, 1, 0, "7"},      {0, 0, 1, nullptr},   {100, 3, 0, "100"},   {10, 4, 0, "  10"},
  };
  for (const Case &c : cases) {
    Owned t(nls_num_text(c.value, c.width, c.zero));
    EXPECT_EQ(t.str(), c.text ? c.text : "(null)") << c.value << " " << c.width;
  }
}

// Each result is compared before the next call, because every successful call fills the same
// static buffer.
TEST(DostimeLocaleText, CLocaleAndSummerTime) {
  DosTime dec = ebfile::dos_pack(2026, 12, 20, 13, 5, 8);
  EXPECT_STREQ(dostime_locale_text(&dec), "20 Dec 2026 13:05:08");
  // In summer the text keeps the hour that was packed.
  ZoneGuard zone("Europe/Berlin");
  DosTime jul = ebfile::dos_pack(2026, 7, 15, 12, 30, 20);
  EXPECT_STREQ(dostime_locale_text(&jul), "15 Jul 2026 12:30:20");
  EXPECT_STREQ(dostime_locale_text(&dec), "20 Dec 2026 13:05:08");
  EXPECT_EQ(dostime_locale_text(nullptr), nullptr);
}

class NlsLocale : public eblocale::LocaleFixture {};

// The date-and-time format names %x and %X, so this also exercises nesting: the weekday, then the
// locale's date, then its time go into one buffer. The day lists begin with Sunday because tm_wday
// counts from there.
TEST_F(NlsLocale, NamesAndFormatsComeFromTheTimeCategory) {
  std::string loc = dir + "/loc";
  std::filesystem::create_directory(loc);
  WriteFile(loc + "/de.ENV",
            "NLSDAY=So:Mo:Di:Mi:Do:Fr:Sa\n"
            "NLLDAY=Sonntag:Montag:Dienstag:Mittwoch:Donnerstag:Freitag:Samstag\n"
            "NLSMONTH=Jan:Feb:Mrz:Apr:Mai:Jun:Jul:Aug:Sep:Okt:Nov:Dez\n"
            "NLLMONTH=Januar:Februar:M\xE4rz:April:Mai:Juni:Juli:August:September:Oktober:"
            "November:Dezember\n"
            "AMPMSTR=vorm.:nachm.\n"
            "NLTIME=%H.%M\n"
            "NLDATE=%d.%m.%Y\n"
            "NLDATIM=%A, %x %X\n");
  WriteFile(loc + "/loop.ENV", "NLDATIM=%c\n");  // a format that names itself
  UseEnv({"LOCPATH=" + loc});
  struct tm tm = make_tm(2026, 12, 20, 13, 5, 8);
  Owned names(set_locale(LC_BIT_TIME, "de"));
  ASSERT_STREQ(names.p, "de");
  EXPECT_EQ(fmt("%a %B %p", tm), "So Dezember nachm.");
  EXPECT_EQ(fmt("%c", tm), "Sonntag, 20.12.2026 13.05");
  DosTime d = ebfile::dos_pack(2026, 12, 20, 13, 5, 8);
  EXPECT_STREQ(dostime_locale_text(&d), "Sonntag, 20.12.2026 13.05");
  Owned loop(set_locale(LC_BIT_TIME, "loop"));
  ASSERT_STREQ(loop.p, "loop");
  // Every %c opens the same format one level deeper until the nesting limit fails the call; %d
  // never reads that format and still works.
  EXPECT_EQ(fmt("%c", tm), "(0)");
  EXPECT_EQ(fmt("%d", tm), "20");
  Owned c(set_locale(LC_BIT_TIME, "C"));
  // Back in the C locale the English names return, so the names follow the category in force at
  // the time of the call.
  EXPECT_EQ(fmt("%a %B", tm), "Sun December");
}

TEST_F(NlsLocale, DoubleByteCharactersOfTheFormatAreCopiedWhole) {
  eblocale::CharTableBytes jp = BuiltinTable();
  // Marks 0x81 as a lead byte, so that it and the byte after it form one character.
  jp.Set(0x81, CT_LEAD, 0x81, 0x81);
  std::string loc = dir + "/loc";
  std::filesystem::create_directory(loc);
  WriteFile(loc + "/jp.TAB", jp.Encode());
  UseEnv({"LOCPATH=" + loc});
  struct tm tm = make_tm(2026, 12, 20, 13, 5, 8);
  // The literal is split because a hex escape takes in all hex digits that follow, and the "20"
  // would become part of it.
  EXPECT_EQ(fmt("\x81%d", tm), "\x81" "20");  // the C table has no lead bytes
  Owned names(set_locale(LC_BIT_CTYPE, "jp"));
  ASSERT_STREQ(names.p, "jp");
  // Here 0x81 and "%" are copied as a pair, which leaves "d" as an ordinary letter.
  EXPECT_EQ(fmt("\x81%d", tm), "\x81%d");
  EXPECT_EQ(fmt("%d\x81", tm), "20\x81");  // a lead byte before the NUL is a single byte
}

}  // namespace
