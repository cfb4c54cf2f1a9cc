// Platform heap and its failure hook.
#include "platform/plat_heap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Lives on the test's stack and reaches the hook as its user pointer, so the hook must be removed
// before it goes out of scope.
struct HeapLog {
  int calls = 0;
  size_t last = 0;
  bool refuse = false;
};
int logging_hook(void *user, size_t size) {
  HeapLog *log = static_cast<HeapLog *>(user);
  log->calls++;
  log->last = size;
  return log->refuse ? 1 : 0;
}

TEST(PlatHeap, HookSeesEveryRequestAndCanRefuseIt) {
  HeapLog log;
  plat_heap_set_hook(logging_hook, &log);
  void *p = plat_malloc(10);
  ASSERT_NE(p, nullptr);
  EXPECT_GE(plat_msize(p), 10u);
  void *c = plat_calloc(3, 7);
  EXPECT_EQ(log.last, 21u);
  log.refuse = true;
  EXPECT_EQ(plat_malloc(5), nullptr);
  EXPECT_EQ(plat_calloc(2, 2), nullptr);
  // Ten bytes include the terminator, which the string comparison below relies on.
  std::memcpy(p, "123456789", 10);
  EXPECT_EQ(plat_realloc(p, 100), nullptr);
  EXPECT_STREQ(static_cast<char *>(p), "123456789");  // a refused resize keeps the block
  // Two granted and three refused requests; plat_msize does not count.
  EXPECT_EQ(log.calls, 5);
  plat_heap_set_hook(nullptr, nullptr);
  EXPECT_EQ(plat_calloc((size_t)-1, 16), nullptr);  // the product overflows
  plat_free(p);
  plat_free(c);
  EXPECT_EQ(plat_msize(nullptr), 0u);
}

}  // namespace
