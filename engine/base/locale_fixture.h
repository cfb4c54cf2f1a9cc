// Test support for the locale and double-byte tests: a temporary directory for locale files, a
// task of its own with a chosen environment, and a writer of LC_CTYPE table files.
#ifndef TEV_ENGINE_BASE_LOCALE_FIXTURE_H
#define TEV_ENGINE_BASE_LOCALE_FIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/locales.h"
#include "engine/base/mem.h"
#include "engine/base/taskenv.h"
#include "platform/plat_env.h"
#include "platform/plat_task.h"

namespace eblocale {

// A CharTable to be written as a table file.
struct CharTableBytes {
  std::array<CharTableEntry, 256> e{};

  void Set(int byte, uint16_t cls, uint8_t upper, uint8_t lower) {
    e[static_cast<size_t>(byte)] = CharTableEntry{cls, upper, lower};
  }
  // The file: two header words, then each entry as class bits (little-endian), upper, lower.
  std::string Encode() const {
    std::string out = {'\x43', '\x98', '\x23', '\x23'};
    for (const CharTableEntry &x : e) {
      out.push_back(static_cast<char>(x.cls & 0xFF));
      out.push_back(static_cast<char>(x.cls >> 8));
      out.push_back(static_cast<char>(x.upper));
      out.push_back(static_cast<char>(x.lower));
    }
    return out;
  }
};

class LocaleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    taskenv_reset_tables();  // whatever rows earlier tests left, this test finds free ones
    for (int c = 0; c < 256; c++) builtin_.e[static_cast<size_t>(c)] = char_table[c];
    std::string tmpl = (std::filesystem::temp_directory_path() / "ebloc.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }

  void TearDown() override {
    char *names = set_locale(-1, "C");
    EXPECT_STREQ(names, "C C C C C C");
    mem_free(names);
    EndTask();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Runs the rest of the test as a new task whose environment holds exactly these strings.
  void UseEnv(const std::vector<std::string> &vars) {
    EndTask();
    block_.clear();
    for (const std::string &v : vars) {
      block_ += v;
      block_.push_back('\0');
    }
    plat_env_set_hook(block_.c_str());
    plat_task_set_hook(next_task_++);
    task_ = true;
  }

  // The table of the C locale, as it was live when the test started.
  CharTableBytes BuiltinTable() const { return builtin_; }

  // Runs the rest of the test as a new task whose live LC_CTYPE table is the C one with the bytes
  // of each range (first, last) marked as lead bytes; the table is written as dir/<file>.
  void UseLeadBytes(const std::string &file, std::initializer_list<std::pair<int, int>> ranges) {
    CharTableBytes t = BuiltinTable();
    for (auto [first, last] : ranges)
      for (int b = first; b <= last; b++) t.Set(b, CT_LEAD, static_cast<uint8_t>(b), static_cast<uint8_t>(b));
    std::string path = dir + "/" + file;
    WriteFile(path, t.Encode());
    UseEnv({});
    char *names = set_locale(LC_BIT_CTYPE, path.c_str());
    ASSERT_NE(names, nullptr);
    mem_free(names);
    ASSERT_TRUE(ct_is_lead(0x81));
  }

  static void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
  }

  std::string dir;

 private:
  void EndTask() {
    if (!task_) return;
    FREEENVIRONMENT();
    plat_task_set_hook(0);
    plat_env_set_hook(nullptr);
    task_ = false;
  }

  CharTableBytes builtin_;
  std::string block_;
  bool task_ = false;
  static inline uint16_t next_task_ = 40000;
};

}  // namespace eblocale

#endif
