/*
 * Checks the program path and environment lookups, both with the real path and with one set
 * through the hook. The hook is global, so the test that sets it must clear it again.
 */
#include "plat_proc.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(PlatProc, ExePathIsThisProgram) {
  char buf[4096];
  int n = plat_exepath(buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), strlen(buf));
  EXPECT_EQ(buf[0], '/');
  std::string path(buf);
  // Ties the test to the name of its binary: building it under another name makes this fail.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_tests");
  EXPECT_EQ(plat_exepath(buf, 2), -1);
  EXPECT_EQ(plat_exepath(nullptr, 10), -1);
}

TEST(PlatProc, ExePathHook) {
  char buf[64];
  plat_exepath_set_hook("/opt/tev/bin/tevcob");
  // The path has 19 characters and needs 20 bytes with its terminator, so the buffer of 19 below
  // is refused.
  EXPECT_EQ(plat_exepath(buf, sizeof buf), 19);
  EXPECT_STREQ(buf, "/opt/tev/bin/tevcob");
  EXPECT_EQ(plat_exepath(buf, 19), -1);
  plat_exepath_set_hook(nullptr);
  EXPECT_GT(plat_exepath(buf, sizeof buf), 0);
  EXPECT_STRNE(buf, "/opt/tev/bin/tevcob");
}

TEST(PlatProc, Getenv) {
  ASSERT_EQ(setenv("TEV_PLAT_TEST", "a:b", 1), 0);
  EXPECT_STREQ(plat_getenv("TEV_PLAT_TEST"), "a:b");
  ASSERT_EQ(unsetenv("TEV_PLAT_TEST"), 0);
  EXPECT_EQ(plat_getenv("TEV_PLAT_TEST"), nullptr);
  EXPECT_EQ(plat_getenv(nullptr), nullptr);
}

}  // namespace
