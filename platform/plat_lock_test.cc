/*
 * Checks byte-range locks, the file position query and the two hooks of plat_lock against a real
 * temporary file. The fixture makes a fresh empty file for each test, and open_fd opens it anew on
 * each call, so two descriptors can conflict inside one process. A hook stays set until it is
 * replaced, so the hook test puts null back before it ends.
 */
#include "plat_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class PlatLock : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/platlockXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override {
    // A test that opens or duplicates a descriptor itself must either add it to fds_ or close it,
    // since only the listed ones are closed here.
    for (int fd : fds_) close(fd);
    unlink(path_.c_str());
  }
  int open_fd(int flags = O_RDWR) {
    int fd = open(path_.c_str(), flags);
    // EXPECT is used because ASSERT returns without a value and so works only in void functions.
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  std::string path_;
  std::vector<int> fds_;
};

// Descriptor a holds bytes 0 to 3, so the one-byte range at 2 conflicts, while the range at 4
// covers bytes 4 to 7 and does not.
TEST_F(PlatLock, SecondDescriptorOfOneProcessConflicts) {
  int a = open_fd(), b = open_fd();
  ASSERT_EQ(plat_lock(a, 0, 4), PLAT_LOCK_OK);
  EXPECT_EQ(plat_lock(b, 0, 4), PLAT_LOCK_BUSY);
  EXPECT_EQ(plat_lock(b, 2, 1), PLAT_LOCK_BUSY);   // overlapping range
  EXPECT_EQ(plat_lock(b, 4, 4), PLAT_LOCK_OK);     // adjacent range is free
  EXPECT_EQ(plat_lock(a, 0, 4), PLAT_LOCK_OK);     // the holder may lock again
  ASSERT_EQ(plat_unlock(a, 0, 4), PLAT_LOCK_OK);
  EXPECT_EQ(plat_lock(b, 0, 4), PLAT_LOCK_OK);
  EXPECT_EQ(plat_unlock(b, 100, 4), PLAT_LOCK_OK);  // nothing held there
}

// dup gives a second number for the same open file, so the lock belongs to the open file and not
// to the number.
TEST_F(PlatLock, DuplicatedDescriptorSharesTheLock) {
  int a = open_fd();
  int d = dup(a);
  ASSERT_GE(d, 0);
  fds_.push_back(d);
  ASSERT_EQ(plat_lock(a, 0, 1), PLAT_LOCK_OK);
  EXPECT_EQ(plat_lock(d, 0, 1), PLAT_LOCK_OK);
}

TEST_F(PlatLock, ClosingTheDescriptorReleasesItsLocks) {
  // Opened directly and not through open_fd, because the test closes it and TearDown must not
  // close the same number again.
  int a = open(path_.c_str(), O_RDWR);
  ASSERT_GE(a, 0);
  int b = open_fd();
  ASSERT_EQ(plat_lock(a, 0, 8), PLAT_LOCK_OK);
  EXPECT_EQ(plat_lock(b, 0, 8), PLAT_LOCK_BUSY);
  close(a);
  EXPECT_EQ(plat_lock(b, 0, 8), PLAT_LOCK_OK);
}

TEST_F(PlatLock, ReadOnlyDescriptorTakesASharedLock) {
  int r1 = open_fd(O_RDONLY), r2 = open_fd(O_RDONLY), w = open_fd(O_RDWR);
  ASSERT_EQ(plat_lock(r1, 0, 4), PLAT_LOCK_OK);
  EXPECT_EQ(plat_lock(r2, 0, 4), PLAT_LOCK_OK);
  EXPECT_EQ(plat_lock(w, 0, 4), PLAT_LOCK_BUSY);
  ASSERT_EQ(plat_unlock(r1, 0, 4), PLAT_LOCK_OK);
  ASSERT_EQ(plat_unlock(r2, 0, 4), PLAT_LOCK_OK);
  // The writing descriptor gets its lock only after both shared holders have let go.
  ASSERT_EQ(plat_lock(w, 0, 4), PLAT_LOCK_OK);
  EXPECT_EQ(plat_lock(r1, 0, 4), PLAT_LOCK_BUSY);
}

TEST_F(PlatLock, FilePosition) {
  int a = open_fd();
  EXPECT_EQ(plat_filepos(a), 0);
  ASSERT_EQ(lseek(a, 77, SEEK_SET), 77);
  EXPECT_EQ(plat_filepos(a), 77);
  EXPECT_EQ(plat_filepos(-1), -1);
}

TEST_F(PlatLock, BadArguments) {
  int a = open_fd();
  EXPECT_EQ(plat_lock(a, 0, 0), PLAT_LOCK_FAIL);
  EXPECT_EQ(plat_lock(-1, 0, 1), PLAT_LOCK_FAIL);
  // This start does not fit in a signed 64-bit file offset.
  EXPECT_EQ(plat_lock(a, UINT64_MAX, 1), PLAT_LOCK_FAIL);
  EXPECT_EQ(plat_unlock(-1, 0, 1), PLAT_LOCK_FAIL);
}

int hook_calls;
int hook_op;
// Stands in for the real lock call and notes the operation: 1 for a lock, 0 for an unlock. Its
// return value becomes the result the caller sees.
int refuse(int, uint64_t, uint64_t, int op) {
  ++hook_calls;
  hook_op = op;
  return PLAT_LOCK_NONE;
}

unsigned waited;
// Adds up the requested times without sleeping, so two waits of 1000 give 2000 at once.
void no_wait(unsigned ms) { waited += ms; }

TEST_F(PlatLock, Hooks) {
  int a = open_fd();
  hook_calls = 0;
  ASSERT_EQ(plat_lock_set_hook(refuse), nullptr);
  EXPECT_EQ(plat_lock(a, 0, 1), PLAT_LOCK_NONE);
  EXPECT_EQ(hook_op, 1);
  EXPECT_EQ(plat_unlock(a, 0, 1), PLAT_LOCK_NONE);
  EXPECT_EQ(hook_op, 0);
  EXPECT_EQ(hook_calls, 2);
  EXPECT_EQ(plat_lock_set_hook(nullptr), refuse);
  EXPECT_EQ(plat_lock(a, 0, 1), PLAT_LOCK_OK);

  waited = 0;
  ASSERT_EQ(plat_lockwait_set_hook(no_wait), nullptr);
  plat_lockwait(1000);
  plat_lockwait(1000);
  EXPECT_EQ(waited, 2000u);
  EXPECT_EQ(plat_lockwait_set_hook(nullptr), no_wait);
  plat_lockwait(0);
}

}  // namespace
