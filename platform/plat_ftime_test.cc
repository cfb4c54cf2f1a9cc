/*
 * Checks the clock hook, conversions between local and calendar time, and file times. The zone
 * tests hold a guard for the zone they need while they convert, and compare with hours and offsets
 * worked out beforehand. Conversions are repeated within a zone and across zones because
 * plat_local_tm keeps recent results per thread, and a result from an earlier zone must not come
 * back.
 */
#include "plat_ftime.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tz_fixture.h"

namespace {

using plattest::ZoneGuard;

time_t fixed_now() { return 1234567890; }

TEST(PlatFtime, NowHasATestHook) {
  plat_time_set_hook(fixed_now);
  EXPECT_EQ(plat_time_now(), 1234567890);
  plat_time_set_hook(nullptr);
  // With the hook gone the real clock answers, and it is well past this instant in 2009.
  EXPECT_GT(plat_time_now(), 1234567890);
}

TEST(PlatFtime, LocalTimeRoundTripsInWinterAndSummer) {
  ZoneGuard zone("Europe/Berlin");
  struct Case {
    int year, mon, day, hour, isdst;
    long offset;  // seconds east of UTC
  } cases[] = {{2026, 0, 15, 12, 0, 3600}, {2026, 6, 15, 12, 1, 7200}};
  // Noon goes to an instant and back. In July the flag must change from the 0 given to 1, and the
  // offset from 3600 to 7200 seconds.
  for (const Case &c : cases) {
    struct tm tm = {};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.mon;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_isdst = 0;  // whatever the caller left here, the zone's rules decide
    time_t t = plat_local_mktime(&tm);
    ASSERT_NE(t, -1);
    EXPECT_EQ(tm.tm_isdst, c.isdst);
    struct tm back;
    ASSERT_EQ(plat_local_tm(t, &back), 0);
    EXPECT_EQ(back.tm_hour, c.hour);
    EXPECT_EQ(back.tm_gmtoff, c.offset);
  }
  EXPECT_STREQ(plat_tz_name(0), "CET");
  EXPECT_STREQ(plat_tz_name(1), "CEST");
}

// The same instants converted again, in the same zone and after the zone changes, give the
// zone's own answer each time (winter and summer in each zone).
TEST(PlatFtime, LocalTimeOfAnInstantFollowsTheZone) {
  const time_t winter = 1768478400, summer = 1784116800;  // 2026-01-15 and 2026-07-15, 12:00 UTC
  struct Case {
    const char *zone;
    // The hours are 12:00 UTC plus the zone's offset: Berlin +1 and +2, New York -5 and -4. Berlin
    // comes again at the end to show that returning to a zone works too.
    int winter_hour, summer_hour;
  } cases[] = {{"Europe/Berlin", 13, 14}, {"UTC", 12, 12}, {"America/New_York", 7, 8},
               {"Europe/Berlin", 13, 14}};
  for (const Case &c : cases) {
    ZoneGuard zone(c.zone);
    // The cache has two entries and there are two instants, so the second round can be answered
    // from it.
    for (int round = 0; round < 2; ++round) {
      struct tm w, s;
      ASSERT_EQ(plat_local_tm(winter, &w), 0);
      ASSERT_EQ(plat_local_tm(summer, &s), 0);
      EXPECT_EQ(w.tm_hour, c.winter_hour) << c.zone << " round " << round;
      EXPECT_EQ(s.tm_hour, c.summer_hour) << c.zone << " round " << round;
      EXPECT_EQ(w.tm_mday, 15) << c.zone;
      EXPECT_EQ(s.tm_mon, 6) << c.zone;
    }
  }
}

TEST(PlatFtime, FileTimesSetAndRead) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "plftime.XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  std::string f = tmpl + "/f";
  std::ofstream(f) << "x";
  // Whole seconds are set, so the value read back must be equal exactly.
  EXPECT_EQ(plat_file_set_mtime(f.c_str(), 1000000000), 0);
  time_t t = 0;
  EXPECT_EQ(plat_file_mtime(f.c_str(), &t), 0);
  EXPECT_EQ(t, 1000000000);
  EXPECT_EQ(plat_file_mtime((tmpl + "/none").c_str(), &t), -1);
  EXPECT_EQ(plat_file_set_mtime((tmpl + "/none").c_str(), 1), -1);
  EXPECT_EQ(plat_file_mtime("", &t), -1);
  std::filesystem::remove_all(tmpl);
}

}  // namespace
