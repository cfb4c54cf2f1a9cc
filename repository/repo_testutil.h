// Test support for the repository tests: a temporary working directory with PATH and ZTR under
// the test's control, small files, and record look-ups.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recdb/dbbtree.h"
#include "recdb/recdb.h"
#include "repository/ztr.h"

class RepoDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    if (const char *p = getenv("PATH")) old_path_ = p, had_path_ = true;
    if (const char *z = getenv("ZTR")) old_ztr_ = z, had_ztr_ = true;
    char tmpl[] = "/tmp/repoXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // Nothing on the search path unless a test puts it there.
    setenv("PATH", (dir_ + "/nowhere").c_str(), 1);
    unsetenv("ZTR");
    ASSERT_EQ(ztr_set_admin("admin", "secret"), 1);
  }
  void TearDown() override {
    ztr_clear_admin();
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    if (had_path_) setenv("PATH", old_path_.c_str(), 1); else unsetenv("PATH");
    if (had_ztr_) setenv("ZTR", old_ztr_.c_str(), 1); else unsetenv("ZTR");
    std::filesystem::remove_all(dir_);
  }

  static void write_file(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  static int open_fds() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
      while (readdir(d)) ++n;
      closedir(d);
    }
    return n;
  }

  std::string dir_;

 private:
  std::string old_cwd_, old_path_, old_ztr_;
  bool had_path_ = false, had_ztr_ = false;
};

// Keys of the records a dbkey list names, in list order; frees the list.
inline std::vector<std::string> keys_of(DB_HANDLE *db, uint32_t *list) {
  std::vector<std::string> keys;
  if (!list) return keys;
  for (uint32_t *p = list; *p; ++p) {
    std::vector<char> key(65536, 0);
    if (db_read(db, *p, key.data(), nullptr, 0)) keys.emplace_back(key.data());
  }
  db_freeresult(list);
  return keys;
}
