// Environment blocks.
#include "platform/plat_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(PlatEnv, BlockHoldsTheProcessEnvironment) {
  ::setenv("EBMEM_PLAT_ENV", "v1", 1);
  const char *block = plat_env_block();
  bool found = false;
  // Each step skips one string and its NUL; the empty string that ends the block stops the walk.
  for (const char *s = block; *s != 0; s += std::strlen(s) + 1)
    if (std::strcmp(s, "EBMEM_PLAT_ENV=v1") == 0) found = true;
  EXPECT_TRUE(found);
  ::unsetenv("EBMEM_PLAT_ENV");
  // Static storage keeps the block alive while hooked, since the pointer itself is handed back.
  static const char fake[] = "A=1\0\0";
  plat_env_set_hook(fake);
  EXPECT_EQ(plat_env_block(), fake);
  plat_env_set_hook(nullptr);
  EXPECT_NE(plat_env_block(), fake);
}

}  // namespace
