// Shared opens and the temporary and swap directories, on files of a temporary directory.
#include "engine/make/mkfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/taskenv.h"
#include "engine/script/reader_fixture.h"

namespace {

namespace fs = std::filesystem;

class SharedOpen : public reader_test::Reader {
 protected:
  std::string text(const char *name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The flock another open of the file can take while the stream holds it: "ex", "sh" or "none".
  std::string other_lock(const char *name) {
    int fd = ::open(name, O_RDONLY);
    std::string got = "none";
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) got = "ex";
    else if (flock(fd, LOCK_SH | LOCK_NB) == 0) got = "sh";
    ::close(fd);
    return got;
  }
};

TEST_F(SharedOpen, ModesOpenCreateAppendAndRefuse) {
  write("f", "old");
  struct Case {
    const char *mode;
    bool opens;
    const char *written;
    const char *after;
  } cases[] = {
      {"r", true, nullptr, "old"},       {"R+", true, "N", "Nld"},   {"w", true, "new", "new"},
      {"a", true, "+", "old+"},          {"ab+", true, "+", "old+"}, {"rw", false, nullptr, "old"},
      {"wa", false, nullptr, "old"},     {"+", false, nullptr, "old"}, {"rt", false, nullptr, "old"},
  };
  for (const Case &c : cases) {
    write("f", "old");
    FILE *f = OpenStreamShared(ctx_, "f", c.mode);
    EXPECT_EQ(f != nullptr, c.opens) << c.mode;
    if (f != nullptr) {
      if (c.written != nullptr) {
        EXPECT_GE(std::fputs(c.written, f), 0) << c.mode;
      }
      std::fclose(f);
    }
    EXPECT_EQ(text("f"), c.after) << c.mode;
  }
  // "w" removes the file first: another name for it keeps the old contents.
  write("f", "old");
  fs::create_hard_link("f", "link");
  FILE *f = OpenStreamShared(ctx_, "f", "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(text("link"), "old");
  EXPECT_EQ(text("f"), "");
  EXPECT_EQ(OpenStreamShared(ctx_, "missing", "r"), nullptr);
}

TEST_F(SharedOpen, ShareModesFollowTheSettingOfTheDrive) {
  write("f", "x");
  struct Case {
    int local, network;
    const char *mode;
    const char *other;  // what another open can still take
  } cases[] = {
      {0, 0, "r", "ex"},   {0, 0, "r+", "ex"},  {1, 0, "r", "sh"},
      {1, 0, "r+", "none"}, {1, 0, "a", "none"}, {0, 1, "r", "ex"},  // the drive is local
  };
  for (const Case &c : cases) {
    GLOBALSETTING(ctx_, GS_SHARE_LOCAL, c.local);
    GLOBALSETTING(ctx_, GS_SHARE_NETWORK, c.network);
    EXPECT_EQ(ShareByDrive(ctx_, "f"), c.local) << c.local << c.network;
    FILE *f = OpenStreamShared(ctx_, "f", c.mode);
    ASSERT_NE(f, nullptr) << c.mode;
    EXPECT_EQ(other_lock("f"), c.other) << c.local << c.network << " " << c.mode;
    std::fclose(f);
  }
  // A file held deny-read-write by another open cannot be opened with share modes.
  GLOBALSETTING(ctx_, GS_SHARE_LOCAL, 1);
  int fd = ::open("f", O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(OpenStreamShared(ctx_, "f", "r"), nullptr);
  GLOBALSETTING(ctx_, GS_SHARE_LOCAL, 0);
  FILE *f = OpenStreamShared(ctx_, "f", "r");
  EXPECT_NE(f, nullptr);
  if (f != nullptr) std::fclose(f);
  ::close(fd);
}

TEST_F(SharedOpen, TempAndSwapDirectoriesComeFromTheFirstVariableNamingADirectory) {
  fs::create_directories("t/s");
  std::string here = fs::current_path().string();
  write("plain", "x");
  struct Case {
    const char *tmp, *temp, *work, *tmpswap;
    std::string temp_dir, swap_dir;  // "" for none
  } cases[] = {
      {"", "", "", "", "", ""},
      {"nodir", "plain", "t//./s/", "", "t/s", "t/s"},
      {"t", "t/s", "", "t/s", "t", "t/s"},
      {"", "t/../t", "", "nodir", "t", "t"},
  };
  for (const Case &c : cases) {
    InstanceSetenv("TMP", c.tmp);
    InstanceSetenv("TEMP", c.temp);
    InstanceSetenv("WORK", c.work);
    InstanceSetenv("TMPSWAP", c.tmpswap);
    char *t = GetTempDir();
    char *s = GetSwapDir();
    EXPECT_EQ(t != nullptr ? std::string(t) : "", c.temp_dir) << c.tmp << "," << c.temp;
    EXPECT_EQ(s != nullptr ? std::string(s) : "", c.swap_dir) << c.tmpswap;
    mem_free(t);
    mem_free(s);
    FREEENVIRONMENT();  // the task's copy goes with the values set here; the next case starts anew
  }
  struct Dir {
    const char *path;
    int exists;
  } dirs[] = {{"t", 1}, {"t/s ;\t\r\n", 1}, {"plain", 0}, {"  ", 0}, {"", 0}, {nullptr, 0}};
  for (const Dir &d : dirs) EXPECT_EQ(DIREXISTS(d.path), d.exists) << (d.path ? d.path : "null");
}

}  // namespace

namespace {

using reader_test::g_output;

// Temporary names: the first number not taken, created exclusively and owner-only; a '%' that is
// no counter conversion stays as written (the pattern is never a format); a directory that
// refuses the file sends the names to the current directory; a name without a counter is tried
// once.
TEST_F(SharedOpen, TemporaryNamesTakeTheFirstFreeNumber) {
  fs::create_directories("d");
  fs::create_directories("a%s%n");
  write("d/t0000.tmp", "taken");
  write("fixed.tmp", "taken");
  struct Case {
    const char *pattern;
    std::string name;  // "" when no file can be made
  } cases[] = {
      {"d/t%04x.tmp", "d/t0001.tmp"},
      {"d/t%04x.tmp", "d/t0002.tmp"},  // the one before is made now
      {"a%s%n/t%x_100%%.tmp", "a%s%n/t0_100%.tmp"},
      {"nodir/t%04x.tmp", "lis_0001.tmp"},  // the numbers after the refused one
      {"d/once.tmp", "d/once.tmp"},
      {"fixed.tmp", ""},
  };
  for (const Case &c : cases) {
    std::string name;
    int fd = CreateTempFile(ctx_, c.pattern, &name);
    EXPECT_EQ(fd >= 0 ? name : "", c.name) << c.pattern;
    if (fd < 0) continue;
    ::close(fd);
    EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  EXPECT_EQ(text("d/t0000.tmp"), "taken");
  EXPECT_EQ(text("fixed.tmp"), "taken");
  char *full = TempFileName(ctx_, "d/t%04x.tmp");
  EXPECT_EQ(std::string(full), (fs::current_path() / "d/t0003.tmp").string());
  mem_free(full);
}

TEST_F(SharedOpen, TemporaryFileOpensReadWriteOrEndsTheBuild) {
  fs::create_directories("d");
  mem_free(ctx_->temp_pattern);
  ctx_->temp_pattern = mem_strdup("d/temp%04x.tmp");
  char *name = nullptr;
  FILE *f = OpenTempFile(ctx_, &name);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(name, "d/temp0000.tmp");
  std::fputs("back", f);
  std::rewind(f);
  char buf[8] = "";
  EXPECT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "back");
  std::fclose(f);
  mem_free(name);
  write("fixed.tmp", "taken");
  mem_free(ctx_->temp_pattern);
  ctx_->temp_pattern = mem_strdup("fixed.tmp");
  EXPECT_EQ(exit_code([&](GlobalSymTab *ctx) { OpenTempFile(ctx, nullptr); }), 5);
  EXPECT_NE(g_output.find("Can't open temporary file \"fixed.tmp\""), std::string::npos) << g_output;
  EXPECT_EQ(text("fixed.tmp"), "taken");
}

}  // namespace
