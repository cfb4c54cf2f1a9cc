// File length change.
#include "platform/plat_fsize.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <string>

namespace {

// Grows an empty file to 4096 bytes and then cuts it to 10, reading the length back through the
// same descriptor.
TEST(PlatFsize, SetsTheLengthOfAnOpenFile) {
  char tmpl[] = "/tmp/ebmem-fsize-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string name = std::string(tmpl) + "/f";
  // The mode must allow writing, because ftruncate refuses a read-only descriptor.
  FILE *f = std::fopen(name.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  struct stat st;
  EXPECT_EQ(plat_file_set_size(fileno(f), 4096), 0);
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  EXPECT_EQ(st.st_size, 4096);
  EXPECT_EQ(plat_file_set_size(fileno(f), 10), 0);
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  EXPECT_EQ(st.st_size, 10);
  // A negative length or handle is turned away before ftruncate is called.
  EXPECT_EQ(plat_file_set_size(fileno(f), -1), -1);
  EXPECT_EQ(plat_file_set_size(-1, 10), -1);
  std::fclose(f);
  std::remove(name.c_str());
  ::rmdir(tmpl);
}

}  // namespace
