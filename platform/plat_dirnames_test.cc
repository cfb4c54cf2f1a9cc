/*
 * Lists a scratch directory filled with near misses of the pattern: a directory, another
 * extension, a hidden name and a name one digit too long.
 */
#include "platform/plat_dirnames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(PlatDirNames, MatchingRegularFilesOnly) {
  fs::path dir = fs::path("/tmp") / ("plat_dirnames_" + std::to_string(::getpid()));
  fs::create_directories(dir / "j0000009.pnd");  // a directory is not listed
  for (const char *n : {"j0000000.pnd", "j0000001.pnd", "j0000001.ctl", ".j0000002.pnd", "j00000033.pnd"})
    std::ofstream(dir / n).put('x');
  // A link to a regular file is listed, because the type is taken from its target.
  fs::create_symlink(dir / "j0000000.pnd", dir / "j0000004.pnd");
  std::vector<std::string> names;
  ASSERT_EQ(plat_dir_names(dir.c_str(), "j???????.pnd", &names), 0);
  // readdir promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"j0000000.pnd", "j0000001.pnd", "j0000004.pnd"}));
  EXPECT_EQ(plat_dir_names((dir / "none").c_str(), "*", &names), -1);
  fs::remove_all(dir);
}
