// Task ids and the task hook.
#include "platform/plat_task.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatTask, IdIsNonZeroAndTheHookPlaysOtherTasks) {
  const uint16_t real = plat_current_task();
  EXPECT_NE(real, 0);
  EXPECT_EQ(plat_current_task(), real);
  EXPECT_EQ(plat_task_set_hook(42), 0);
  EXPECT_EQ(plat_current_task(), 42);
  EXPECT_EQ(plat_task_set_hook(0), 42);
  EXPECT_EQ(plat_current_task(), real);
}

}  // namespace
