// Test support: a test that runs with a published character table marking the Shift-JIS lead
// bytes (0x81 to 0x9F and 0xE0 to 0xFC), and a temporary directory that is the current directory
// while the test runs.
#ifndef TEV_ENGINE_BASE_SJIS_FIXTURE_H
#define TEV_ENGINE_BASE_SJIS_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/locale_fixture.h"

namespace ebpath {

class SjisFixture : public eblocale::LocaleFixture {
 protected:
  void SetUp() override {
    LocaleFixture::SetUp();
    if (HasFatalFailure()) return;
    UseLeadBytes("sjis.TAB", {{0x81, 0x9F}, {0xE0, 0xFC}});
  }
};

// A fresh directory made current for the test; the previous current directory comes back after.
class TempDirFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::string tmpl = (std::filesystem::temp_directory_path() / "ebpath.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = std::filesystem::canonical(tmpl).string();
    std::filesystem::current_path(root);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // Makes the file (and its directories) below the temporary directory.
  void Touch(const std::string &rel, const std::string &bytes = "") {
    std::filesystem::path p = std::filesystem::path(root) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  void MkDir(const std::string &rel) { std::filesystem::create_directories(std::filesystem::path(root) / rel); }

  std::string root;

 private:
  std::filesystem::path old_;
};

}  // namespace ebpath

#endif
