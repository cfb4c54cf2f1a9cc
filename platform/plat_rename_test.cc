/*
 * Checks that a rename works onto a free name and fails when the source is gone or the target
 * exists. The two files hold different characters, so the last read shows that the refused rename
 * kept the target's contents.
 */
#include "platform/plat_rename.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(PlatRename, RenamesOnlyOntoAFreeName) {
  // The process id keeps test runs going on at the same time apart.
  fs::path dir = fs::temp_directory_path() / ("plat_rename_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string a = (dir / "a.mss").string(), b = (dir / "a.msx").string();
  std::ofstream(a).put('1');
  EXPECT_EQ(plat_rename_noreplace(a.c_str(), b.c_str()), 0);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(plat_rename_noreplace(a.c_str(), b.c_str()), -1);  // the name is gone
  std::ofstream(a).put('2');
  EXPECT_EQ(plat_rename_noreplace(a.c_str(), b.c_str()), -1);  // the target exists
  std::ifstream in(b);
  EXPECT_EQ(in.get(), '1');
  fs::remove_all(dir);
}
