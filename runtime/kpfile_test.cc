/*
 * Checks the search, path, drive and lock helpers against real files in temporary places. One
 * fixture builds a tree and moves the process into it; since the current directory and KPF_PATH
 * belong to the whole process, its teardown puts the first back and clears the second. The lock
 * fixture opens one file twice and replaces the wait function, so retries are counted without real
 * delay. The free-space test replaces the platform query to choose its answers. Hooks are global
 * as well, so whoever sets one restores it.
 */
#include "kpfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plat_fs.h"
#include "platform/plat_lock.h"
#include "runtime/kpmem.h"

namespace {

// A temporary tree; the test runs inside base/A/B.
class KpFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kpfileXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char real[PATH_MAX];
    // kp_getcwd reports the resolved directory, so base_ must be free of symbolic links or the
    // string comparisons would fail where /tmp is one.
    ASSERT_NE(realpath(tmpl, real), nullptr);
    base_ = real;
    ASSERT_EQ(getcwd(old_, sizeof old_), old_);
    dir("A");
    dir("A/B");
    ASSERT_EQ(chdir((base_ + "/A/B").c_str()), 0);
    // An inherited value would spoil the check in PathfindMisses that needs the variable unset.
    unsetenv("KPF_PATH");
  }
  void TearDown() override {
    unsetenv("KPF_PATH");
    // Leave the tree before deleting it; the next test also records its starting directory with
    // getcwd, which fails in a deleted one.
    ASSERT_EQ(chdir(old_), 0);
    std::string cmd = "rm -rf '" + base_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // A failed assertion here returns from the helper only: the test is marked failed but runs on.
  void dir(const std::string &rel) { ASSERT_EQ(mkdir((base_ + "/" + rel).c_str(), 0755), 0); }
  void file(const std::string &rel) {
    int fd = open((base_ + "/" + rel).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  // kp_pathfind as a string ("<null>" for null), freeing the zone copy.
  std::string find(const char *name, int16_t flag) {
    char *p = kp_pathfind(name, "KPF_PATH", flag);
    if (!p) return "<null>";
    std::string s = p;
    kp_freemem(p);
    return s;
  }
  std::string base_;
  char old_[PATH_MAX];
};

TEST_F(KpFile, PathfindPrefersTheCurrentDirectory) {
  file("A/B/prog");
  dir("BIN");
  file("BIN/prog");
  setenv("KPF_PATH", (base_ + "/BIN").c_str(), 1);
  EXPECT_EQ(find("prog", 0), base_ + "/A/B");
  EXPECT_EQ(find("prog", 1), base_ + "/A/B/");
}

TEST_F(KpFile, PathfindInTheRootDirectory) {
  dir("R");
  file("R/f");
  // With base_ "/tmp/kpfileX" this is "tmp/kpfileX/R/f", found because kp_pathfind joins it to the
  // root without a second '/'. The result "/" already ends in a slash, so flag 1 adds none.
  std::string rel = base_.substr(1) + "/R/f";  // the name relative to '/'
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(find(rel.c_str(), 0), "/");
  EXPECT_EQ(find(rel.c_str(), 1), "/");
}

TEST_F(KpFile, PathfindMakesEntriesAbsolute) {
  dir("A/TOOLS");
  file("A/TOOLS/t1");
  dir("A/B/BIN");
  file("A/B/BIN/b1");
  dir("X");
  file("X/x1");
  std::string up = "../../..";  // from base/A/B to base's parent
  std::string basename = base_.substr(base_.rfind('/') + 1);
  std::string parent = base_.substr(0, base_.rfind('/'));
  if (parent.empty()) parent = "/";
  // Cutting the root leaves the root, so surplus ".." parts change nothing and the rest is
  // appended to "/".
  std::string deep = "../../../../../../../../../../../../../../../../..";  // beyond the root
  struct Case {
    std::string entry, name, want;
  } cases[] = {
      {"../TOOLS", "t1", base_ + "/A/TOOLS"},
      {"../TOOLS/", "t1", base_ + "/A/TOOLS/"},
      {"./BIN", "b1", base_ + "/A/B/BIN"},
      {"BIN", "b1", base_ + "/A/B/BIN"},
      {"./../TOOLS", "t1", base_ + "/A/TOOLS"},
      {up + "/" + basename + "/X", "x1", (parent == "/" ? "/" : parent + "/") + basename + "/X"},
      {deep + base_ + "/X", "x1", base_ + "/X"},
      {base_ + "/X", "x1", base_ + "/X"},
      {"../.x/../TOOLS", "t1", base_ + "/A/.x/../TOOLS"},
  };
  // The lookup itself passes through ".x", so it must exist. The result keeps "/.x/../" because
  // only leading "." and ".." parts are folded: "../.x/../TOOLS" cuts A/B to A, then appends
  // ".x/../TOOLS" unchanged.
  dir("A/.x");
  for (const Case &c : cases) {
    // Before the entry come a directory that does not exist and an empty entry, which must both be
    // passed over. base_ comes last and holds none of the files, so it cannot hide a miss.
    setenv("KPF_PATH", ("/nonexistent::" + c.entry + ":" + base_).c_str(), 1);
    EXPECT_EQ(find(c.name.c_str(), 0), c.want) << c.entry;
  }
  setenv("KPF_PATH", "../TOOLS", 1);
  EXPECT_EQ(find("t1", 1), base_ + "/A/TOOLS/");
}

TEST_F(KpFile, PathfindMisses) {
  file("A/f");
  EXPECT_EQ(find("f", 0), "<null>");  // variable unset
  setenv("KPF_PATH", "", 1);
  EXPECT_EQ(find("f", 0), "<null>");
  setenv("KPF_PATH", "::/nonexistent::", 1);
  EXPECT_EQ(find("f", 0), "<null>");
  // An entry made up of ".." alone leaves nothing to append, so the shortened current directory is
  // the whole answer.
  setenv("KPF_PATH", "..", 1);
  EXPECT_EQ(find("f", 0), base_ + "/A");
  EXPECT_EQ(kp_pathfind(nullptr, "KPF_PATH", 0), nullptr);
  EXPECT_EQ(kp_pathfind("f", nullptr, 0), nullptr);
  dir("A/B/sub");
  setenv("KPF_PATH", "", 1);
  EXPECT_EQ(find("sub", 0), "<null>");  // only ordinary files count
}

// Copies each name at once, since the returned pointer leads into the one search record that the
// next call overwrites.
std::vector<std::string> files(const char *pattern) {
  std::vector<std::string> names;
  for (const char *n = kp_findfirst(pattern); n; n = kp_findnext()) names.push_back(n);
  return names;
}

std::vector<std::string> dirs(const char *pattern) {
  std::vector<std::string> names;
  for (const char *n = kp_dirfirst(pattern); n; n = kp_dirnext()) names.push_back(n);
  return names;
}

using Names = std::vector<std::string>;

// Each kind has decoys: a hidden file and a directory named e.cbl for the file search, .git and
// plain files for the directory search. Entries are created out of order while the expected lists
// are sorted, so the order of results is tested too.
TEST_F(KpFile, FindFilesAndDirectories) {
  for (const char *f : {"b.cbl", "a.cbl", ".h.cbl", "c.cpy"}) file(std::string("A/B/") + f);
  for (const char *d : {"d2", "d1", ".git", "e.cbl"}) dir(std::string("A/B/") + d);
  EXPECT_EQ(files("*.cbl"), (Names{"a.cbl", "b.cbl"}));
  EXPECT_EQ(files((base_ + "/A/B/?.c*").c_str()), (Names{"a.cbl", "b.cbl", "c.cpy"}));
  EXPECT_EQ(files("*.none"), Names{});
  EXPECT_EQ(dirs("*.*"), (Names{"d1", "d2", "e.cbl"}));
  EXPECT_EQ(dirs("d*"), (Names{"d1", "d2"}));
  EXPECT_EQ(dirs("*.cpy"), Names{});
  EXPECT_EQ(kp_findfirst(nullptr), nullptr);
  EXPECT_EQ(kp_dirfirst(nullptr), nullptr);
  EXPECT_EQ(kp_findclose(), 1);
}

// The two searches are interleaved to show that they keep separate records, and repeated calls
// after an end must go on returning null.
TEST_F(KpFile, SearchEndsStayEnded) {
  file("A/B/x1");
  file("A/B/x2");
  dir("A/B/d");
  ASSERT_STREQ(kp_findfirst("x*"), "x1");
  ASSERT_STREQ(kp_dirfirst("*"), "d");
  EXPECT_EQ(kp_dirnext(), nullptr);  // the directory search ends...
  EXPECT_EQ(kp_dirnext(), nullptr);
  EXPECT_STREQ(kp_findnext(), "x2");  // ...and the file search goes on
  EXPECT_EQ(kp_findnext(), nullptr);
  EXPECT_EQ(kp_findnext(), nullptr);
  EXPECT_EQ(kp_findfirst("none"), nullptr);
  EXPECT_EQ(kp_findnext(), nullptr);
}

TEST_F(KpFile, Drives) {
  EXPECT_EQ(kp_getdrive(), 3);
  EXPECT_STREQ(kp_getcwd(3), (base_ + "/A/B").c_str());
  // Drive 1 is A, so 27 lies just past Z. kp_getcwd switches drives for its query, so the current
  // drive is checked after each refusal.
  for (int16_t d : {0, 1, 4, 27}) {
    EXPECT_EQ(kp_getcwd(d), nullptr) << d;
    EXPECT_EQ(kp_setdrive(d), 0) << d;
    EXPECT_EQ(kp_getdrive(), 3);
  }
  EXPECT_EQ(kp_setdrive(3), 1);
  EXPECT_EQ(kp_chdir(".."), 0);
  EXPECT_STREQ(kp_getcwd(3), (base_ + "/A").c_str());
  EXPECT_EQ(kp_chdir("nonexistent"), -1);
  EXPECT_EQ(kp_volume("C:"), nullptr);
  EXPECT_EQ(kp_volume(nullptr), nullptr);
}

uint64_t free_bytes;
int free_rc;
int last_drive;
// Replaces the platform query: hands out the chosen size and result, and records which drive
// kp_diskfree derived from the path.
int fake_free(int drive, uint64_t *bytes) {
  last_drive = drive;
  *bytes = free_bytes;
  return free_rc;
}

TEST(KpDiskfree, DriveAndRange) {
  PlatDiskfreeFn old = plat_diskfree_set_hook(fake_free);
  struct Case {
    const char *path;
    uint64_t bytes;
    int rc;
    int drive;
    uint32_t want;
  } cases[] = {
      {nullptr, 1234, 0, 3, 1234},
      {"", 1234, 0, 3, 1234},
      {"data.mdb", 1234, 0, 3, 1234},  // a Linux path, not drive D
      {"c:/x", 1234, 0, 3, 1234},
      {"D:", 99, -1, 4, 0},
      {"a:", 0, 0, 1, 0},
      {"C:", 5ull << 30, 0, 3, 0xFFFFFFFFu},  // more than 32 bits can hold
      {"/", 0xFFFFFFFFull, 0, 3, 0xFFFFFFFFu},
  };
  for (const Case &c : cases) {
    free_bytes = c.bytes;
    free_rc = c.rc;
    // No case expects drive 0, so a query that was never made shows up as a mismatch.
    last_drive = 0;
    EXPECT_EQ(kp_diskfree(c.path), c.want) << (c.path ? c.path : "null");
    EXPECT_EQ(last_drive, c.drive) << (c.path ? c.path : "null");
  }
  // The last check needs the real query, which must fail for drive Q (17) and so give 0.
  plat_diskfree_set_hook(old);
  EXPECT_EQ(kp_diskfree("Q:"), 0u);
}

// Lock tests: two descriptors of one file play two programs.
class KpLock : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kplockXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
    mine_ = open(path_.c_str(), O_RDWR);
    // A second open, not a duplicate of mine_: duplicates share one file position, and kp_lock
    // takes the start of its range from there.
    other_ = open(path_.c_str(), O_RDWR);
    ASSERT_GE(mine_, 0);
    ASSERT_GE(other_, 0);
    waits_ = 0;
    // The wait count is at least 1 when compared, so -1 means that the other side never unlocks.
    unlock_at_ = -1;
    // The hook is a plain function without an object, so it reaches the running fixture through
    // this pointer, set before the hook goes in.
    self_ = this;
    old_wait_ = plat_lockwait_set_hook(wait);
  }
  void TearDown() override {
    plat_lockwait_set_hook(old_wait_);
    close(mine_);
    close(other_);
    unlink(path_.c_str());
  }
  // The injected wait: counts, and lets the other side unlock at a chosen wait.
  static void wait(unsigned ms) {
    EXPECT_EQ(ms, 1000u);
    if (++self_->waits_ == self_->unlock_at_) {
      // Unlocking also starts at the current position, so return to 0, where the tests that use
      // this took the lock.
      lseek(self_->other_, 0, SEEK_SET);
      EXPECT_EQ(kp_lock(self_->other_, 0, 0, 4), 0);
    }
  }
  std::string path_;
  int mine_ = -1, other_ = -1;
  int waits_ = 0, unlock_at_ = -1;
  PlatWaitFn old_wait_ = nullptr;
  static KpLock *self_;
};
KpLock *KpLock::self_ = nullptr;

// Modes 1 and 3 make 11 attempts but wait 10 times, because the last failure returns without
// waiting.
TEST_F(KpLock, HeldByAnotherDescriptor) {
  ASSERT_EQ(kp_lock(other_, 2, 0, 4), 0);
  struct Case {
    int16_t mode;
    int waits;
  } cases[] = {{2, 0}, {4, 0}, {1, 10}, {3, 10}};
  for (const Case &c : cases) {
    waits_ = 0;
    EXPECT_EQ(kp_lock(mine_, c.mode, 0, 4), -1) << c.mode;
    EXPECT_EQ(waits_, c.waits) << c.mode;
  }
}

TEST_F(KpLock, WaitingLockSucceedsOnceReleased) {
  ASSERT_EQ(kp_lock(other_, 2, 0, 4), 0);
  // Attempts 0, 1 and 2 find the range held; the third wait releases it and attempt 3 succeeds.
  unlock_at_ = 3;
  EXPECT_EQ(kp_lock(mine_, 1, 0, 4), 0);
  EXPECT_EQ(waits_, 3);
  EXPECT_EQ(kp_lock(other_, 2, 0, 4), -1);
  EXPECT_EQ(kp_lock(mine_, 0, 0, 4), 0);
  EXPECT_EQ(kp_lock(other_, 2, 0, 4), 0);
}

// mine_ holds bytes 100 to 103. A range from 102 overlaps it and is refused; one from 104 only
// touches it and is granted.
TEST_F(KpLock, RangeStartsAtTheCurrentPosition) {
  ASSERT_EQ(lseek(mine_, 100, SEEK_SET), 100);
  ASSERT_EQ(kp_lock(mine_, 2, 0, 4), 0);  // the offset argument is not used
  EXPECT_EQ(kp_lock(other_, 2, 100, 4), 0);  // other_ is at 0
  ASSERT_EQ(lseek(other_, 102, SEEK_SET), 102);
  EXPECT_EQ(kp_lock(other_, 2, 0, 4), -1);
  ASSERT_EQ(lseek(other_, 104, SEEK_SET), 104);
  EXPECT_EQ(kp_lock(other_, 2, 0, 4), 0);
}

int not_available(int, uint64_t, uint64_t, int) { return PLAT_LOCK_NONE; }

TEST_F(KpLock, Failures) {
  EXPECT_EQ(kp_lock(mine_, 5, 0, 4), -1);
  EXPECT_EQ(kp_lock(mine_, -1, 0, 4), -1);
  EXPECT_EQ(kp_lock(mine_, 2, 0, 0), -1);
  EXPECT_EQ(kp_lock(-1, 2, 0, 4), -1);
  EXPECT_EQ(kp_lock(-1, 0, 0, 4), -1);
  // Only a busy answer is worth retrying, so with this hook even modes 1 and 3 must give up
  // without a single wait.
  PlatLockFn old = plat_lock_set_hook(not_available);
  for (int16_t mode : {0, 1, 2, 3, 4}) EXPECT_EQ(kp_lock(mine_, mode, 0, 4), -1) << mode;
  EXPECT_EQ(waits_, 0);
  plat_lock_set_hook(old);
}

}  // namespace
