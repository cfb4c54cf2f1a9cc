/*
 * Checks the wildcard matcher from a table and the directory search on real files in a fresh
 * directory under /tmp. Most search tests build a few entries, run a search to its end through one
 * helper, and compare the sorted names with the expected list. The fixture remembers the current
 * directory, because one test changes it for the whole process. The drive tests use no fixture;
 * the free space one installs a hook and restores the former one.
 */
#include "plat_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct WildCase {
  const char *name;
  const char *pattern;
  int match;
};

// The rows cover letter case, dots inside a '*' run, the empty extension, and '?' needing exactly
// one character: "a?c" takes "abc" but neither "ac" nor "abbc".
const WildCase kWild[] = {
    {"a.cbl", "*.cbl", 1},      {"a.cbl", "*.CBL", 0},     {"a.cbl.bak", "*.cbl", 0},
    {"Makefile", "*.*", 1},     {"a.b.c", "*.*", 1},       {"abc", "abc.*", 1},
    {"abc.x", "abc.*", 1},      {"abd", "abc.*", 0},       {"abc", "a?c", 1},
    {"ac", "a?c", 0},           {"abbc", "a?c", 0},        {"abc", "*", 1},
    {"", "*", 1},               {"abc", "a*b*c", 1},       {"aXbYc", "a*b*c", 1},
    {"acb", "a*b*c", 0},        {"x", "", 0},              {"back\\slash", "back\\slash", 1},
    {".", "*.*", 1},            {"..", "*.*", 1},          {"prog", "prog", 1},
};

TEST(PlatWild, Table) {
  for (const WildCase &c : kWild)
    EXPECT_EQ(plat_wildmatch(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
  EXPECT_EQ(plat_wildmatch(nullptr, "*"), 0);
  EXPECT_EQ(plat_wildmatch("a", nullptr), 0);
}

class PlatFs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/platfsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(getcwd(old_, sizeof old_), old_);
  }
  void TearDown() override {
    // Leaves the temporary directory before it is deleted, so the process does not stay in a
    // removed one.
    ASSERT_EQ(chdir(old_), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void file(const std::string &name, const char *text = "x") {
    int fd = open((dir_ + "/" + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
    close(fd);
  }
  void subdir(const std::string &name) { ASSERT_EQ(mkdir((dir_ + "/" + name).c_str(), 0755), 0); }
  // Runs a search from first to last and returns the names in the order handed out. It also checks
  // that name is empty afterwards, both when nothing matched and when the entries ran out.
  std::vector<std::string> all(const std::string &pattern, unsigned attr) {
    std::vector<std::string> names;
    PlatFind f;
    for (int rc = plat_findfirst(pattern.c_str(), attr, &f); rc == 0; rc = plat_findnext(&f))
      names.push_back(f.name);
    EXPECT_EQ(f.name[0], 0);
    return names;
  }
  std::string dir_;
  char old_[4096];
};

using Names = std::vector<std::string>;

TEST_F(PlatFs, AttributesChooseWhatIsFound) {
  file("b.cbl");
  file("a.cbl", "hello");
  file(".hidden.cbl");
  subdir("sub.cbl");
  EXPECT_EQ(all(dir_ + "/*.cbl", PLAT_A_NORMAL), (Names{"a.cbl", "b.cbl"}));
  EXPECT_EQ(all(dir_ + "/*.cbl", PLAT_A_HIDDEN), (Names{".hidden.cbl", "a.cbl", "b.cbl"}));
  EXPECT_EQ(all(dir_ + "/*.cbl", PLAT_A_SUBDIR), (Names{"a.cbl", "b.cbl", "sub.cbl"}));
  // "." and ".." are directories but not hidden, so the sub-directory bit alone brings them in,
  // while .hidden.cbl stays out.
  EXPECT_EQ(all(dir_ + "/*.*", PLAT_A_SUBDIR), (Names{".", "..", "a.cbl", "b.cbl", "sub.cbl"}));
  EXPECT_EQ(all(dir_ + "/*.txt", PLAT_A_NORMAL), Names{});
  // A pattern that ends in a slash has no last component to match, so the search fails before the
  // directory is opened.
  EXPECT_EQ(all(dir_ + "/", PLAT_A_NORMAL), Names{});
  EXPECT_EQ(all(dir_ + "/nodir/*", PLAT_A_NORMAL), Names{});
}

TEST_F(PlatFs, EntryDetails) {
  file("a.cbl", "hello");
  subdir("d");
  // Mode 0444 lacks the owner's write bit, which gives read-only. The search still finds the file
  // with attr 0, and does not report an archive bit for it.
  ASSERT_EQ(chmod((dir_ + "/a.cbl").c_str(), 0444), 0);
  PlatFind f;
  ASSERT_EQ(plat_findfirst((dir_ + "/a.cbl").c_str(), 0, &f), 0);
  EXPECT_STREQ(f.name, "a.cbl");
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(f.attr, PLAT_A_RDONLY);
  EXPECT_NE(f.mtime, 0);
  EXPECT_EQ(plat_findnext(&f), -1);
  // A second call past the end must fail in the same way as the first.
  EXPECT_EQ(plat_findnext(&f), -1);
  ASSERT_EQ(plat_findfirst((dir_ + "/d").c_str(), PLAT_A_SUBDIR, &f), 0);
  EXPECT_EQ(f.attr, PLAT_A_SUBDIR);
  // stat follows the link and fails, so the entry counts as a system one: it is skipped with attr
  // 0 and found once that bit is given.
  ASSERT_EQ(symlink("/nonexistent/target", (dir_ + "/dangling").c_str()), 0);
  EXPECT_EQ(plat_findfirst((dir_ + "/dangling").c_str(), 0, &f), -1);
  ASSERT_EQ(plat_findfirst((dir_ + "/dangling").c_str(), PLAT_A_SYSTEM, &f), 0);
  EXPECT_EQ(f.attr, PLAT_A_SYSTEM);
  plat_findclose(&f);
  EXPECT_EQ(f.name[0], 0);
}

TEST_F(PlatFs, RelativePatternUsesCurrentDirectory) {
  file("x.dat");
  ASSERT_EQ(plat_chdir(dir_.c_str()), 0);
  EXPECT_EQ(all("*.dat", 0), Names{"x.dat"});
  char buf[4096];
  ASSERT_EQ(plat_getcwd(buf, sizeof buf), 0);
  char real[4096];
  // getcwd returns a path without symbolic links, so the expected path is resolved too in case
  // /tmp is one.
  ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
  EXPECT_STREQ(buf, real);
  // Two bytes cannot hold this path and its terminator.
  EXPECT_EQ(plat_getcwd(buf, 2), -1);
  EXPECT_EQ(plat_chdir((dir_ + "/none").c_str()), -1);
  EXPECT_EQ(plat_chdir(nullptr), -1);
}

TEST(PlatDrive, OneDriveC) {
  EXPECT_EQ(plat_getdrive(), 3);
  EXPECT_EQ(plat_setdrive(3), 0);
  for (int d : {0, 1, 2, 4, 26}) EXPECT_EQ(plat_setdrive(d), -1) << d;
  EXPECT_EQ(plat_getdrive(), 3);
  // The old text shows that the buffer is emptied even though the call fails.
  char buf[16] = "junk";
  EXPECT_EQ(plat_volume(3, buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "");
  PlatFind f;
  EXPECT_EQ(plat_findfirst("/*.*", PLAT_A_VOLID, &f), -1);
}

// The result depends on the drive, which proves that the number reaches the hook: drive 4 gives
// 4000.
int fake_free(int drive, uint64_t *bytes) {
  *bytes = 1000u * static_cast<uint64_t>(drive);
  return 0;
}

TEST(PlatDrive, DiskFree) {
  uint64_t bytes = 0;
  EXPECT_EQ(plat_diskfree(3, &bytes), 0);
  EXPECT_EQ(plat_diskfree(4, &bytes), -1);
  EXPECT_EQ(plat_diskfree(3, nullptr), -1);
  PlatDiskfreeFn old = plat_diskfree_set_hook(fake_free);
  // Drive 4 failed above; with the hook in place it is answered, since the hook is asked first.
  EXPECT_EQ(plat_diskfree(4, &bytes), 0);
  EXPECT_EQ(bytes, 4000u);
  EXPECT_EQ(plat_diskfree_set_hook(old), fake_free);
}

}  // namespace
