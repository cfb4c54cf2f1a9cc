/*
 * Checks the loader wrappers and the host name mostly through refused arguments and short buffers,
 * with the test program itself standing as the loaded object.
 */
#include "platform/plat_dl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "platform/plat_proc.h"

namespace {

TEST(PlatDl, OpensOnlyByPathNeverBySearch) {
  EXPECT_EQ(plat_dl_open("libc.so.6"), nullptr);  // a bare name would search the loader's paths
  EXPECT_EQ(plat_dl_open(nullptr), nullptr);
  EXPECT_EQ(plat_dl_open("/no/such/lib.so"), nullptr);
  EXPECT_EQ(plat_dl_sym(nullptr, "x"), nullptr);
  EXPECT_EQ(plat_dl_close(nullptr), -1);
}

TEST(PlatDl, DirectoryOfTheCallingCodeIsTheProgramsHere) {
  char dir[4096], exe[4096];
  ASSERT_GT(plat_dl_dir_of(reinterpret_cast<const void *>(&plat_dl_dir_of), dir, sizeof dir), 0);
  ASSERT_GT(plat_exepath(exe, sizeof exe), 0);  // linked statically into the test program
  EXPECT_EQ(std::string(dir), std::filesystem::path(exe).parent_path().string());
  // Two bytes hold one character and the NUL, so a directory longer than "/" does not fit and is
  // refused, not cut.
  EXPECT_EQ(plat_dl_dir_of(reinterpret_cast<const void *>(&plat_dl_dir_of), dir, 2), -1);
}

TEST(PlatDl, HostNameIsCutToFit) {
  // Zero-filled and passed one byte short, so the name stays terminated even at full length.
  char mine[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(mine, sizeof mine - 1), 0);
  char buf[HOST_NAME_MAX + 1];
  ASSERT_EQ(plat_hostname(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, mine);
  char two[2];
  // Here the same two bytes succeed, since a host name is cut to its first character.
  ASSERT_EQ(plat_hostname(two, sizeof two), 0);
  EXPECT_EQ(two[0], mine[0]);
  EXPECT_EQ(two[1], 0);
  EXPECT_EQ(plat_hostname(buf, 0), -1);
}

}  // namespace
