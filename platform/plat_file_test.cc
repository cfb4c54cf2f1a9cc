/*
 * Runs the file calls on real files in a temporary directory that is made before each test and
 * removed after it, so no test sees another's files. The handle test goes through create, write,
 * close and reopen, then checks what a read-only handle refuses. The drive test needs no
 * directory; it swaps a hook in shared state and takes it out again before it ends.
 */
#include "plat_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "plat_drive.h"
#include "plat_fs.h"

namespace {

class PlatFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "plfile.XXXXXX").string();
    // mkdtemp writes the unique suffix into the string itself, so tmpl holds the real path only
    // after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // Passing ec keeps a missing /f from throwing, since not every test creates it.
    std::filesystem::permissions(dir + "/f", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

TEST_F(PlatFile, CreateWriteSeekRead) {
  std::string f = dir + "/f";
  int fd = plat_file_create(f.c_str());
  ASSERT_NE(fd, -1);
  EXPECT_EQ(plat_file_write(fd, "hello world", 11), 11);
  EXPECT_EQ(plat_file_close(fd), 0);
  fd = plat_file_open_read(f.c_str());
  ASSERT_NE(fd, -1);
  char buf[16] = {};
  EXPECT_EQ(plat_file_seek(fd, 6), 0);
  // Offset 6 of 11 bytes leaves 5, fewer than the 16 asked for; the zeroed buffer supplies the
  // terminator.
  EXPECT_EQ(plat_file_read(fd, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(plat_file_read(fd, buf, sizeof buf), 0);
  EXPECT_EQ(plat_file_seek(fd, -1), -1);
  EXPECT_EQ(plat_file_write(fd, "x", 1), -1);  // opened for reading only
  plat_file_close(fd);
  // Creating again truncates.
  fd = plat_file_create(f.c_str());
  plat_file_close(fd);
  EXPECT_EQ(std::filesystem::file_size(f), 0u);
}

TEST_F(PlatFile, FailuresGiveMinusOne) {
  EXPECT_EQ(plat_file_open_read((dir + "/none").c_str()), -1);
  EXPECT_EQ(plat_file_open_read(""), -1);
  EXPECT_EQ(plat_file_open_read(nullptr), -1);
  EXPECT_EQ(plat_file_create((dir + "/no/such/dir").c_str()), -1);
  EXPECT_EQ(plat_file_create(""), -1);
}

TEST_F(PlatFile, KindsAndAttributes) {
  std::string f = dir + "/f";
  plat_file_close(plat_file_create(f.c_str()));
  EXPECT_EQ(plat_file_kind(f.c_str()), 1);
  EXPECT_EQ(plat_file_kind(dir.c_str()), 2);
  EXPECT_EQ(plat_file_kind((dir + "/none").c_str()), 0);
  EXPECT_EQ(plat_file_kind(""), 0);
  EXPECT_EQ(plat_file_attr(f.c_str()), PLAT_A_ARCH);
  EXPECT_EQ(plat_file_attr(dir.c_str()), PLAT_A_SUBDIR);
  EXPECT_EQ(plat_file_attr("/dev/null"), PLAT_A_SYSTEM);
  EXPECT_EQ(plat_file_attr((dir + "/none").c_str()), -1);

  // 0664 has a group write bit, so both directions show: read-only clears it too (0444), and
  // writable gives back only the owner's (0644).
  ASSERT_EQ(chmod(f.c_str(), 0664), 0);
  EXPECT_EQ(plat_file_set_rdonly(f.c_str(), 1), 0);
  struct stat st;
  stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(plat_file_attr(f.c_str()), PLAT_A_ARCH | PLAT_A_RDONLY);
  EXPECT_EQ(plat_file_set_rdonly(f.c_str(), 0), 0);
  stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // writable by its owner again
  EXPECT_NE(plat_file_set_rdonly((dir + "/none").c_str(), 1), 0);
}

// Differs from the built-in answer for drives 1 and 3, so a hooked reply cannot be mistaken for
// it.
int hook_kind(int drive) { return drive == 1 ? PLAT_DRIVE_REMOVABLE : PLAT_DRIVE_REMOTE; }

TEST(PlatDrive, OnlyDriveCExistsAndIsFixed) {
  for (int d = 1; d <= 26; d++)
    EXPECT_EQ(plat_drive_kind(d), d == PLAT_DRIVE ? PLAT_DRIVE_FIXED : PLAT_DRIVE_ABSENT) << d;
  EXPECT_EQ(plat_drive_set_hook(hook_kind), nullptr);
  EXPECT_EQ(plat_drive_kind(1), PLAT_DRIVE_REMOVABLE);
  EXPECT_EQ(plat_drive_kind(3), PLAT_DRIVE_REMOTE);
  // Removing the hook hands it back, and drive 3 is fixed again for later tests.
  EXPECT_EQ(plat_drive_set_hook(nullptr), hook_kind);
  EXPECT_EQ(plat_drive_kind(3), PLAT_DRIVE_FIXED);
}

}  // namespace
