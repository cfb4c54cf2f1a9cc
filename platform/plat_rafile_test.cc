/*
 * Runs the random-access file calls on a file in a fresh temporary directory for each test. One
 * test follows a file through creation, sequential use, truncation and removal; the other shows
 * that reads and writes at an offset do not move the position. The write-failure hook is global,
 * so each test removes it right after use.
 */
#include "platform/plat_rafile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

TEST(PlatRaFile, ModesSeekReadWriteRemove) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "plra.XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  std::string path = tmpl + "/f";
  EXPECT_EQ(plat_ra_open(path.c_str(), PLAT_RA_RDWR), -1);  // no create: missing
  int h = plat_ra_open(path.c_str(), PLAT_RA_CREATE | PLAT_RA_EXCL | PLAT_RA_RDWR);
  ASSERT_GE(h, 0);
  // The same call that created the file now fails, because PLAT_RA_EXCL refuses an existing name.
  EXPECT_EQ(plat_ra_open(path.c_str(), PLAT_RA_CREATE | PLAT_RA_EXCL | PLAT_RA_RDWR), -1);
  EXPECT_EQ(plat_ra_write(h, "hello", 5), 5);
  EXPECT_EQ(plat_ra_seek(h, 0, 2), 5);
  EXPECT_EQ(plat_ra_seek(h, 1, 0), 1);
  char buf[8] = {};
  // From position 1 only 4 of the 5 bytes are left, so the read is short. The zeroed buffer ends
  // the string for the comparison.
  EXPECT_EQ(plat_ra_read(h, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "ello");
  EXPECT_EQ(plat_ra_seek(h, 0, 7), -1);
  plat_ra_set_write_fail([](int, size_t) { return 1; });
  EXPECT_EQ(plat_ra_write(h, "x", 1), -1);
  plat_ra_set_write_fail(nullptr);
  EXPECT_EQ(plat_ra_close(h), 0);

  h = plat_ra_open(path.c_str(), PLAT_RA_RDWR | PLAT_RA_TRUNC);
  ASSERT_GE(h, 0);
  // Truncation emptied the existing file, so its end is at 0.
  EXPECT_EQ(plat_ra_seek(h, 0, 2), 0);
  EXPECT_EQ(plat_ra_close(h), 0);
  h = plat_ra_open(path.c_str(), PLAT_RA_READ);
  EXPECT_EQ(plat_ra_write(h, "x", 1), -1);  // opened for reading only
  EXPECT_EQ(plat_ra_close(h), 0);
  EXPECT_EQ(plat_ra_close(-1), -1);
  EXPECT_EQ(plat_ra_remove(path.c_str()), 0);
  EXPECT_EQ(plat_ra_remove(path.c_str()), -1);
  std::filesystem::remove_all(tmpl);
}

TEST(PlatRaFile, PositionedReadAndWriteLeaveThePositionAlone) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "plra.XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  std::string path = tmpl + "/f";
  int h = plat_ra_open(path.c_str(), PLAT_RA_CREATE | PLAT_RA_RDWR);
  ASSERT_GE(h, 0);
  EXPECT_EQ(plat_ra_write(h, "abc", 3), 3);
  EXPECT_EQ(plat_ra_write_at(h, 6, "xy", 2), 2);  // past the end: a gap of zeros
  // The position is still 3 from the sequential write, although the file now ends at 6 + 2 = 8.
  EXPECT_EQ(plat_ra_seek(h, 0, 1), 3);
  EXPECT_EQ(plat_ra_seek(h, 0, 2), 8);
  EXPECT_EQ(plat_ra_seek(h, 1, 0), 1);
  char buf[16] = {};
  // Bytes 2 to 7 are there: the c, three zeros from the gap and xy. The comparison gives the
  // length 6 because the zeros would otherwise end the string.
  EXPECT_EQ(plat_ra_read_at(h, 2, buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), std::string("c\0\0\0xy", 6));
  // Offset 8 is exactly the end of the file, which gives 0 and not an error.
  EXPECT_EQ(plat_ra_read_at(h, 8, buf, sizeof buf), 0);
  EXPECT_EQ(plat_ra_seek(h, 0, 1), 1);
  EXPECT_EQ(plat_ra_read_at(h, -1, buf, 1), -1);
  EXPECT_EQ(plat_ra_write_at(h, -1, "z", 1), -1);
  plat_ra_set_write_fail([](int, size_t) { return 1; });
  EXPECT_EQ(plat_ra_write_at(h, 0, "z", 1), -1);
  plat_ra_set_write_fail(nullptr);
  EXPECT_EQ(plat_ra_read_at(h, 0, buf, 1), 1);
  // The refused write at offset 0 left the first byte as it was.
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(plat_ra_close(h), 0);
  EXPECT_EQ(plat_ra_read_at(h, 0, buf, 1), -1);  // closed
  std::filesystem::remove_all(tmpl);
}

}  // namespace
