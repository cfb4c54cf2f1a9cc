// The shared clipboard: one opener at a time across processes, whole replacement, the counter and
// the owner, a wait that ends at a change made by another process, and the session clipboards.
#include "platform/plat_clip.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class Clip : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/platclipXXXXXX";
    dir_ = mkdtemp(tmpl);
    plat_clip_set_dir(dir_.c_str());
  }
  void TearDown() override {
    plat_clip_select(nullptr, false);
    plat_clip_set_dir(nullptr);
    fs::remove_all(dir_);
  }
  static std::string text() {
    size_t n = 0;
    char *t = plat_clip_get_text(&n);
    std::string s = t != nullptr ? std::string(t, n) : "<none>";
    std::free(t);
    return s;
  }
  static void put(const char *s, int kind) {
    ASSERT_EQ(plat_clip_open(7, kind), 0);
    plat_clip_empty();
    plat_clip_set_text(s, std::strlen(s) + 1);
    ASSERT_EQ(plat_clip_close(), 0);
  }
  std::string dir_;
};

TEST_F(Clip, ChangesShowAtCloseWithTheCounterAndTheOwner) {
  EXPECT_EQ(text(), "<none>");
  EXPECT_EQ(plat_clip_counter(), 0u);
  ASSERT_EQ(plat_clip_open(7, PLAT_CLIP_DOSBOX), 0);
  EXPECT_EQ(plat_clip_open(7, PLAT_CLIP_DOSBOX), 1);  // already open
  plat_clip_set_text("abc", 4);
  EXPECT_EQ(plat_clip_counter(), 0u);  // not written before the close
  ASSERT_EQ(plat_clip_close(), 0);
  EXPECT_EQ(text(), std::string("abc\0", 4));
  EXPECT_EQ(plat_clip_counter(), 1u);
  uint16_t task = 0;
  int kind = 0;
  EXPECT_EQ(plat_clip_owner(&task, &kind), 0);
  EXPECT_EQ(task, 7);
  EXPECT_EQ(kind, PLAT_CLIP_DOSBOX);
  // An open and close without a change changes nothing.
  ASSERT_EQ(plat_clip_open(8, PLAT_CLIP_WINDOWS), 0);
  ASSERT_EQ(plat_clip_close(), 0);
  EXPECT_EQ(plat_clip_counter(), 1u);
  ASSERT_EQ(plat_clip_open(8, PLAT_CLIP_WINDOWS), 0);
  plat_clip_empty();
  ASSERT_EQ(plat_clip_close(), 0);
  EXPECT_EQ(text(), "<none>");
  EXPECT_EQ(plat_clip_counter(), 2u);
  EXPECT_EQ(plat_clip_close(), -1);
  EXPECT_EQ(plat_clip_set_text("x", 2), -1);
}

TEST_F(Clip, AnotherProcessHoldingItOpenKeepsUsOutAndItsChangeEndsOurWait) {
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  uint64_t before = plat_clip_counter();
  pid_t pid = fork();
  if (pid == 0) {
    int rc = plat_clip_open(9, PLAT_CLIP_DOSBOX);
    char c = rc == 0 ? 'o' : 'x';
    if (write(to_parent[1], &c, 1) != 1) _exit(2);
    if (read(to_child[0], &c, 1) != 1) _exit(2);
    plat_clip_set_text("from the child", 15);
    _exit(plat_clip_close() == 0 ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'o');
  EXPECT_EQ(plat_clip_open(1, PLAT_CLIP_WINDOWS), 1);  // busy
  EXPECT_EQ(plat_clip_wait(before, 0), 0);
  ASSERT_EQ(write(to_child[1], "go", 1), 1);
  while (plat_clip_wait(before, 1000) == 0) {
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  EXPECT_EQ(WEXITSTATUS(ws), 0);
  EXPECT_EQ(text(), std::string("from the child\0", 15));
  EXPECT_EQ(plat_clip_open(1, PLAT_CLIP_WINDOWS), 0);  // the child's lock went with it
  EXPECT_EQ(plat_clip_close(), 0);
  // Only whole contents are ever in place: no file but "data" and "lock" is left behind.
  for (const auto &e : fs::directory_iterator(dir_)) {
    std::string n = e.path().filename().string();
    EXPECT_TRUE(n == "data" || n == "lock") << n;
  }
}

TEST_F(Clip, DamagedContentsReadAsAnEmptyClipboard) {
  put("abc", PLAT_CLIP_WINDOWS);
  FILE *f = std::fopen((dir_ + "/data").c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fputs("XXXX", f);
  std::fclose(f);
  EXPECT_EQ(text(), "<none>");
  put("again", PLAT_CLIP_WINDOWS);
  EXPECT_EQ(text(), std::string("again\0", 6));
}

TEST_F(Clip, SessionClipboardsAreApartFromTheUsersAndFromEachOther) {
  put("the user's", PLAT_CLIP_WINDOWS);
  ASSERT_EQ(plat_clip_select("QARNWXEC00a1", true), 0);
  EXPECT_EQ(plat_clip_selected(), "QARNWXEC00a1");
  EXPECT_EQ(plat_clip_path(), dir_ + "/QARNWXEC00a1");
  EXPECT_EQ(text(), "<none>");
  put("QARNWXEC00a1 echo one", PLAT_CLIP_WINDOWS);
  ASSERT_EQ(plat_clip_select("QARNWXEC00a2", true), 0);
  uint64_t before = plat_clip_counter();
  put("QARNWXEC00a2 echo two", PLAT_CLIP_WINDOWS);
  EXPECT_EQ(plat_clip_counter(), before + 1);
  ASSERT_EQ(plat_clip_select("QARNWXEC00a1", false), 0);
  EXPECT_EQ(text(), std::string("QARNWXEC00a1 echo one\0", 22));
  ASSERT_EQ(plat_clip_select(nullptr, false), 0);
  EXPECT_EQ(plat_clip_path(), dir_);
  EXPECT_EQ(text(), std::string("the user's\0", 11));
  // A name that would lead out of the clipboard directory is refused and changes nothing.
  for (const char *bad : {"../x", "a/b", ".", "x y", "A123456789012345678901234567890123"}) {
    EXPECT_EQ(plat_clip_select(bad, true), -1) << bad;
    EXPECT_EQ(plat_clip_selected(), "") << bad;
  }
  // Without create a missing session clipboard is not usable.
  ASSERT_EQ(plat_clip_select("QARNWXEC00a3", false), 0);
  EXPECT_EQ(plat_clip_path(), "");
  EXPECT_EQ(plat_clip_open(7, PLAT_CLIP_DOSBOX), -1);
}

TEST_F(Clip, TheSessionClipboardsAProcessMadeGoAtItsEnd) {
  ASSERT_EQ(plat_clip_select("QARNWXEC00b1", true), 0);  // made here: a child's end keeps it
  pid_t pid = fork();
  if (pid == 0) {
    int rc = plat_clip_select("QARNWXEC00b2", true);
    put("QARNWXEC00b2 x", PLAT_CLIP_WINDOWS);
    std::exit(rc == 0 && fs::exists(dir_ + "/QARNWXEC00b2/data") ? 0 : 1);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  EXPECT_EQ(WEXITSTATUS(ws), 0);
  EXPECT_FALSE(fs::exists(dir_ + "/QARNWXEC00b2"));
  EXPECT_TRUE(fs::exists(dir_ + "/QARNWXEC00b1"));
}

}  // namespace
