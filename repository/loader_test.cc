// Loader options and run state: everything starts empty, and the parser cell drives kp_parse.
#include "loader.h"

#include <gtest/gtest.h>

namespace {

TEST(LoaderState, StartsEmpty) {
  EXPECT_STREQ(file_type, "");
  EXPECT_EQ(repository, nullptr);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(syntax_only, 0);
  EXPECT_EQ(flag_k, 0);
  EXPECT_EQ(program_name, nullptr);
  EXPECT_EQ(loader_parser, nullptr);
  EXPECT_EQ(loader_input, nullptr);
  EXPECT_EQ(loader_last_token, nullptr);
  EXPECT_STREQ(loader_source_dir, "");
}

TEST(LoaderState, EmptyParserCellIsRefused) {
  ASSERT_EQ(loader_parser, nullptr);
  EXPECT_EQ(kp_parse(&loader_parser), -1);
}

}  // namespace
