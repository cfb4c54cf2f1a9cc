// Test support for the file, time and break tests: a temporary directory that is also the
// current directory while a test runs, small file writers, a time-zone guard, packed DOS times
// and UTC dates.
#ifndef TEV_ENGINE_BASE_FILESYS_FIXTURE_H
#define TEV_ENGINE_BASE_FILESYS_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "platform/tz_fixture.h"

namespace ebfile {

// Owns a text from mem_alloc.
struct Owned {
  char *p;
  explicit Owned(char *s) : p(s) {}
  ~Owned() { mem_free(p); }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  std::string str() const { return p ? p : "(null)"; }
};

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ebfile.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd);
    std::error_code ec;
    for (auto &e : std::filesystem::recursive_directory_iterator(dir, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir, ec);
  }

  std::string at(const std::string &rel) const { return dir + "/" + rel; }

  static void Write(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
  }
  static std::string Read(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  std::string dir;
  std::filesystem::path old_cwd;
};

using plattest::ZoneGuard;

// The packed DOS time of a date and time of day.
constexpr DosTime dos_pack(int year, int month, int day, int hour, int min, int sec) {
  return static_cast<DosTime>(year - 1980) << 25 | static_cast<DosTime>(month) << 21 |
         static_cast<DosTime>(day) << 16 | static_cast<DosTime>(hour) << 11 |
         static_cast<DosTime>(min) << 5 | static_cast<DosTime>(sec / 2);
}

// Calendar time of a UTC date.
inline time_t utc_time(int year, int month, int day, int hour, int min, int sec) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return timegm(&tm);
}

}  // namespace ebfile

#endif
