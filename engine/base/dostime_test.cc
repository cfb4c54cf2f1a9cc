/*
 * Checks packed times against UTC instants, reads and sets file times through them, and times the
 * delay loop. Conversions depend on the local zone, so tests that compare instants fix it with a
 * ZoneGuard first. The file tests mix at("f") with the bare name "f", which works only while the
 * fixture's directory is the current one. Clock, tick and yield hooks outlast a test unless
 * removed, so each test that sets one takes it out at its end.
 */
#include <filesystem>
#include <string>

#include "engine/base/filesys.h"
#include "engine/base/filesys_fixture.h"
#include "platform/plat_clock.h"
#include "platform/plat_ftime.h"
#include "platform/plat_yield.h"

namespace {

using ebfile::TempDirTest;
using ebfile::ZoneGuard;
constexpr auto utc = ebfile::utc_time;
constexpr auto pack = ebfile::dos_pack;



TEST(DosTime, ConvertsThroughLocalTimeInWinterAndSummer) {
  ZoneGuard zone("Europe/Berlin");
  struct Case {
    DosTime d;
    time_t t;
  } cases[] = {
      {pack(2026, 1, 15, 12, 30, 20), utc(2026, 1, 15, 11, 30, 20)},   // CET, UTC+1
      {pack(2026, 7, 15, 12, 30, 20), utc(2026, 7, 15, 10, 30, 20)},   // CEST, UTC+2
      {pack(1980, 1, 1, 0, 0, 0), utc(1979, 12, 31, 23, 0, 0)},
      {pack(2107, 12, 31, 23, 59, 58), utc(2107, 12, 31, 22, 59, 58)},
  };
  // Each pair is checked in both directions. The last two rows are the ends of the seven-bit year
  // field, 1980 + 0 and 1980 + 127. The 1980 instant still lies in 1979 by UTC, so the range check
  // has to use the local year.
  for (const Case &c : cases) {
    EXPECT_EQ(dostime_to_time(c.d), c.t) << dostime_text(&c.d);
    EXPECT_EQ(dostime_from_time(c.t), c.d) << dostime_text(&c.d);
  }
}

TEST_F(TempDirTest, FileTimeSetAndReadBackAgreeInWinterAndSummer) {
  ZoneGuard zone("Europe/Berlin");
  Write(at("f"), "x");
  // The third time lies half an hour after the clocks jump from 02:00 to 03:00, where a wrong
  // summer time offset would show as a shift of one hour.
  for (DosTime d : {pack(2026, 1, 15, 12, 30, 20), pack(2026, 7, 15, 12, 30, 20),
                    pack(2026, 3, 29, 3, 30, 0), pack(1995, 10, 29, 1, 59, 58)}) {
    ASSERT_EQ(stime(at("f").c_str(), d), 0) << dostime_text(&d);
    // A nonzero start value shows that mtime really stores its result through the pointer.
    DosTime out = 1;
    EXPECT_EQ(mtime(at("f").c_str(), &out), d) << dostime_text(&d);
    EXPECT_EQ(out, d);
  }
}

TEST(DosTime, OddSecondsAreLostAndTheTextShowsTheRest) {
  ZoneGuard zone("UTC");
  DosTime d = dostime_from_time(utc(1994, 3, 5, 7, 3, 9));
  // Seconds are stored halved: 9 / 2 gives 4, which unpacks to 8.
  EXPECT_EQ(d & 0x1F, 4u);
  EXPECT_EQ(d, pack(1994, 3, 5, 7, 3, 8));
  EXPECT_STREQ(dostime_text(&d), "05 Mar 1994 07:03:08");
  DosTime dec = pack(2026, 12, 20, 13, 5, 8);
  EXPECT_STREQ(dostime_text(&dec), "20 Dec 2026 13:05:08");
}

TEST(DosTime, TextOfMonthsThatDoNotExist) {
  for (DosTime month : {0u, 13u, 14u, 15u}) {
    // The month sits in bits 21 to 24; they are cleared and refilled directly, leaving the other
    // fields as packed.
    DosTime d = (pack(2000, 1, 9, 1, 2, 4) & ~(0x0Fu << 21)) | month << 21;
    EXPECT_STREQ(dostime_text(&d), "09 xxx 2000 01:02:04") << month;
  }
  DosTime zero = 0;
  // Day and month print as stored, while the year field 0 still has 1980 added.
  EXPECT_STREQ(dostime_text(&zero), "00 xxx 1980 00:00:00");
}

TEST(DosTime, FieldsThatGiveNoTime) {
  ZoneGuard zone("UTC");
  // The values fit their bit fields but name no real time. Second 60, for example, is stored as
  // 30, and 30 * 2 is above 59 on unpacking.
  for (DosTime d : {0u, pack(2001, 0, 1, 0, 0, 0), pack(2001, 13, 1, 0, 0, 0),
                    pack(2001, 4, 31, 0, 0, 0), pack(2001, 2, 29, 0, 0, 0), pack(2001, 1, 0, 0, 0, 0),
                    pack(2001, 1, 1, 24, 0, 0), pack(2001, 1, 1, 0, 60, 0),
                    pack(2001, 1, 1, 0, 0, 60)})
    EXPECT_EQ(dostime_to_time(d), 0) << std::hex << d;
  // 2000 is divisible by 400 and so a leap year, unlike 2001 above.
  EXPECT_NE(dostime_to_time(pack(2000, 2, 29, 0, 0, 0)), 0);
  // Instants whose year the field cannot hold.
  EXPECT_EQ(dostime_from_time(utc(1979, 12, 31, 23, 59, 59)), 0u);
  // 2108 would need a year field of 128, one more than seven bits hold.
  EXPECT_EQ(dostime_from_time(utc(2108, 1, 1, 0, 0, 0)), 0u);
}

time_t now_value;
time_t fixed_now() { return now_value; }

TEST(DosTime, NowComesFromTheClock) {
  ZoneGuard zone("UTC");
  plat_time_set_hook(fixed_now);
  now_value = utc(2026, 12, 21, 17, 6, 41);
  DosTime out = 0;
  EXPECT_EQ(dostime_now(&out), pack(2026, 12, 21, 17, 6, 40));
  EXPECT_EQ(out, pack(2026, 12, 21, 17, 6, 40));
  EXPECT_EQ(dostime_now(nullptr), out);
  // A clock reading of 0 gives the packed time 0, and the output value is overwritten rather than
  // left at the earlier time.
  now_value = 0;  // the system time reads as 0
  EXPECT_EQ(dostime_now(&out), 0u);
  EXPECT_EQ(out, 0u);
  plat_time_set_hook(nullptr);
}

TEST_F(TempDirTest, MissingFilesHaveNoTime) {
  DosTime out = 1;
  EXPECT_EQ(mtime("none", &out), 0u);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(mtime(nullptr, nullptr), 0u);
  Write(at("f"), "");
  out = 1;
  EXPECT_EQ(atime("f", &out), 0u);  // access times are not kept
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(stime("none", pack(2000, 1, 1, 0, 0, 0)), -1);
  // The file exists here, so the failure comes from the value: a packed time that converts to 0 is
  // refused before the file is changed.
  EXPECT_EQ(stime("f", 0), -1);
  EXPECT_EQ(stime("f", pack(2000, 13, 1, 0, 0, 0)), -1);
}

TEST_F(TempDirTest, TouchCreatesOnlyWhenAsked) {
  ZoneGuard zone("UTC");
  plat_time_set_hook(fixed_now);
  now_value = utc(2020, 6, 1, 10, 0, 0);
  DosTime d = pack(2001, 2, 3, 4, 5, 6);

  EXPECT_EQ(touch_now("a", 0), -2);
  EXPECT_FALSE(std::filesystem::exists(at("a")));
  // touch_now returns 1 for a file it has just created and 0 for an existing one whose time it
  // set.
  EXPECT_EQ(touch_now("a", 1), 1);
  EXPECT_TRUE(std::filesystem::exists(at("a")));
  EXPECT_EQ(touch_at("a", d, 0), 0);
  EXPECT_EQ(mtime("a", nullptr), d);
  EXPECT_EQ(touch_now("a", 0), 0);  // an existing file takes the current time
  EXPECT_EQ(mtime("a", nullptr), pack(2020, 6, 1, 10, 0, 0));

  EXPECT_EQ(touch_at("b", d, 0), -2);
  EXPECT_FALSE(std::filesystem::exists(at("b")));
  // touch_at returns 0 even when it creates the file, because its result is that of setting the
  // time afterwards.
  EXPECT_EQ(touch_at("b", d, 1), 0);
  EXPECT_EQ(mtime("b", nullptr), d);
  // The directory "no" does not exist, so creation fails with -1, distinct from the -2 of an
  // absent file that was not to be created.
  EXPECT_EQ(touch_at("no/b", d, 1), -1);
  EXPECT_EQ(touch_now("no/b", 1), -1);

  EXPECT_EQ(touch("c"), 1);
  EXPECT_EQ(touch("c"), 0);
  EXPECT_EQ(mtime("c", nullptr), pack(2020, 6, 1, 10, 0, 0));
  plat_time_set_hook(nullptr);
}

uint32_t ticks, tick_step, tick_reads;
// Returns the current count and then advances it, so the first read in a delay is the case's start
// value.
uint32_t stepping_clock() {
  ++tick_reads;
  uint32_t t = ticks;
  ticks += tick_step;
  return t;
}
int yields;
void count_yield() { ++yields; }

TEST(Delay, YieldsUntilTheTicksHaveMovedOn) {
  struct Case {
    uint32_t start, step;
    uint16_t ms;
    int yields;
  } cases[] = {
      {1000, 3, 10, 3},          // reads 1003, 1006, 1009 are short of 1010
      {1000, 10, 10, 0},
      {0xFFFFFFF0u, 4, 32, 7},   // the count wraps
      {5, 1, 1, 0},
  };
  plat_clock_set_hook(stepping_clock);
  PlatIdleFn old = plat_yield_set_hook(count_yield);
  // The loop yields once for each read whose distance from the start is below ms. In the wrapping
  // case the distances 4, 8 and so on to 28 give 7 yields and 32 ends it; unsigned subtraction
  // keeps them right past zero.
  for (const Case &c : cases) {
    ticks = c.start;
    tick_step = c.step;
    yields = 0;
    delay(c.ms);
    EXPECT_EQ(yields, c.yields) << c.start << " " << c.ms;
  }
  tick_reads = 0;
  delay(0);
  EXPECT_EQ(tick_reads, 0u);  // returns at once
  plat_yield_set_hook(old);
  plat_clock_set_hook(nullptr);
}

}  // namespace
