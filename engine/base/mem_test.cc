// Allocation layer: retry through the handler, statistics and trace lines.
#include "engine/base/mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/fakes/mkstub.h"
#include "platform/plat_heap.h"

namespace {

// Heap hook: counts requests and refuses the first `refuse` of them.
struct HeapScript {
  int tries = 0;
  int refuse = 0;
};
int scripted(void *user, size_t) {
  HeapScript *s = static_cast<HeapScript *>(user);
  // Non-zero refuses the request. With refuse = 1 the first request compares 1 <= 1 and fails, the
  // second compares 2 <= 1 and goes through.
  return ++s->tries <= s->refuse ? 1 : 0;
}

std::vector<int> handler_calls;
std::vector<int> handler_answers;
int scripted_handler(int attempt) {
  handler_calls.push_back(attempt);
  size_t i = handler_calls.size() - 1;
  // Answers are taken by call position; once the list is used up the answer is 0, which ends the
  // retry loop.
  return i < handler_answers.size() ? handler_answers[i] : 0;
}

std::string hex(const void *p) {
  char buf[40];
  // Bare hexadecimal without a prefix, to match the pointers in the trace lines; null comes out as
  // 0.
  std::snprintf(buf, sizeof buf, "%lx", (unsigned long)(uintptr_t)p);
  return buf;
}

class MemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Statistics and handler are globals that outlive a test, so each test starts from a cleared
    // record and no handler.
    mem_stats = MemStats{};
    mem_set_handler(nullptr);
    handler_calls.clear();
    handler_answers.clear();
    mkstub_reset();
    // A closed window drops what is printed, so the trace tests need one open.
    mkstub_open_window(1);
  }
  void TearDown() override {
    // The hook holds the address of this fixture's heap member and must be gone before the fixture
    // is destroyed.
    plat_heap_set_hook(nullptr, nullptr);
    mem_set_handler(nullptr);
    mem_stats = MemStats{};
    mkstub_reset();
  }
  HeapScript heap;
  void script_heap(int refuse) {
    // Leaves tries as it is; a test that scripts the heap repeatedly resets the record first.
    heap.refuse = refuse;
    plat_heap_set_hook(scripted, &heap);
  }
};

TEST_F(MemTest, WithoutHandlerAFailingRequestTriesTheHeapOnce) {
  // Far more refusals than the test makes requests, so an unwanted retry would show up in tries.
  script_heap(100);
  EXPECT_EQ(mem_alloc(10), nullptr);
  EXPECT_EQ(heap.tries, 1);
  EXPECT_EQ(mem_call_handler(1), 0);
}

struct RetryCase {
  std::vector<int> answers;  // what the handler answers, in order
  int refuse;                // heap requests refused before one succeeds
  int want_tries;
  std::vector<int> want_calls;
  bool want_block;
};

const RetryCase kRetryCases[] = {
    {{1, 1, 0}, 100, 3, {1, 2, 3}, false},  // 1, 1, 0: three heap tries in all
    {{1}, 1, 2, {1}, true},                 // the retry after the first answer succeeds
    {{0}, 1, 1, {1}, false},
    {{1, 1, 1, 1}, 3, 4, {1, 2, 3}, true},
    {{}, 0, 1, {}, true},
};

TEST_F(MemTest, RetryProtocolOfEveryAllocatingCall) {
  mem_set_handler(scripted_handler);
  for (int which = 0; which < 3; ++which) {
    for (const RetryCase &c : kRetryCases) {
      handler_calls.clear();
      handler_answers = c.answers;
      // Allocated before the script is installed, so this request is neither counted nor refused.
      void *old = which == 2 ? mem_alloc(4) : nullptr;
      heap = HeapScript{};
      script_heap(c.refuse);
      void *p = which == 0 ? mem_alloc(16) : which == 1 ? mem_calloc(4, 4) : mem_realloc(old, 64);
      // Without this, leftover refusals would hit the mem_alloc(4) that prepares the next resize
      // case.
      plat_heap_set_hook(nullptr, nullptr);
      EXPECT_EQ(heap.tries, c.want_tries) << "call " << which;
      EXPECT_EQ(handler_calls, c.want_calls) << "call " << which;
      EXPECT_EQ(p != nullptr, c.want_block) << "call " << which;
      // After a successful resize p stands for the old block too, so only p is freed. For the
      // other two calls old is null.
      if (p != nullptr) mem_free(p);
      else mem_free(old);  // a failed resize keeps the old block
    }
  }
}

TEST_F(MemTest, CallocZeroesAndStrdupCopies) {
  unsigned char *p = static_cast<unsigned char *>(mem_calloc(8, 4));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_GE(mem_size(p), 32u);
  mem_free(p);
  char *s = mem_strdup("text");
  EXPECT_STREQ(s, "text");
  mem_free_null(&s);
  EXPECT_EQ(s, nullptr);
  mem_free_null(&s);  // already null: nothing happens
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(mem_strdup(nullptr), nullptr);
  mem_free(nullptr);
}

TEST_F(MemTest, StatisticsCountBytesBlocksAndCalls) {
  mem_stats.flags = MEM_FLAG_MEMSTATS;
  void *a = mem_alloc(10);
  EXPECT_EQ(mem_stats.in_use, 10);
  void *b = mem_calloc(3, 5);
  // 10 from the first block plus 3 * 5 from the second.
  EXPECT_EQ(mem_stats.in_use, 25);
  EXPECT_EQ(mem_stats.peak, 25u);
  EXPECT_EQ(mem_stats.live_blocks, 2u);
  EXPECT_EQ(mem_stats.allocations, 2u);
  mem_free(a);
  mem_free(b);
  // The heap's block size can exceed what was counted: in use stops at 0.
  EXPECT_EQ(mem_stats.in_use, 0);
  EXPECT_EQ(mem_stats.peak, 25u);
  EXPECT_EQ(mem_stats.live_blocks, 0u);
  EXPECT_EQ(mem_stats.frees, 2u);
}

TEST_F(MemTest, StatisticsOfRealloc) {
  mem_stats.flags = MEM_FLAG_MEMSTATS;
  void *p = mem_realloc(nullptr, 20);  // from null: one free and one allocation
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mem_stats.frees, 1u);
  EXPECT_EQ(mem_stats.allocations, 1u);
  EXPECT_EQ(mem_stats.live_blocks, 0u);
  EXPECT_EQ(mem_stats.in_use, 20);
  // A failed resize changes no count and keeps the old block's bytes in use.
  script_heap(100);
  // No handler is installed, so the first refusal already gives null; in_use has to return to 20.
  EXPECT_EQ(mem_realloc(p, 4000), nullptr);
  plat_heap_set_hook(nullptr, nullptr);
  EXPECT_EQ(mem_stats.in_use, 20);
  EXPECT_EQ(mem_stats.frees, 1u);
  EXPECT_EQ(mem_stats.allocations, 1u);
  mem_free(p);
}

TEST_F(MemTest, NothingCountedOrPrintedWithoutStatisticsFlag) {
  // The trace flag alone must have no effect, as tracing needs the statistics flag as well.
  mem_stats.flags = MEM_FLAG_TRACE;
  void *p = mem_alloc(10);
  p = mem_realloc(p, 100);
  mem_free(p);
  EXPECT_EQ(mem_stats.allocations, 0u);
  EXPECT_EQ(mem_stats.frees, 0u);
  EXPECT_EQ(mem_stats.peak, 0u);
  EXPECT_EQ(mkstub_window_text(), "");
}

TEST_F(MemTest, TraceLinesGoToTheOutputWindow) {
  mem_stats.flags = MEM_FLAG_MEMSTATS | MEM_FLAG_TRACE;
  void *a = mem_alloc(10);
  void *c = mem_calloc(3, 30000);  // the product prints as a 16-bit value
  void *r = mem_realloc(nullptr, 20);
  mem_free(a);
  // The two numbers after each name are allocations and frees so far. Resizing from null first
  // logs a free of 0 (2 1), then the allocation (3 1). The calloc size is 90000 - 65536 = 24464.
  std::string want = "%%% mem_alloc 1 0 " + hex(a) + " 10\n" + "%%% mem_calloc 2 0 " + hex(c) + " 24464\n" +
                     "%%% mem_free 2 1 0\n" + "%%% mem_realloc 3 1 " + hex(r) + " 20\n" + "%%% mem_free 3 2 " +
                     hex(a) + "\n";
  // Compared before c and r are freed, since those calls would add lines of their own.
  EXPECT_EQ(mkstub_window_text(), want);
  mem_free(c);
  mem_free(r);
}

TEST_F(MemTest, FailedAllocationPrintsNoLine) {
  mem_stats.flags = MEM_FLAG_MEMSTATS | MEM_FLAG_TRACE;
  script_heap(100);
  EXPECT_EQ(mem_alloc(10), nullptr);
  EXPECT_EQ(mem_calloc(1, 10), nullptr);
  EXPECT_EQ(mkstub_window_text(), "");
  EXPECT_EQ(mem_stats.allocations, 0u);
}

int ending_handler(int attempt) {
  // Attempt 1 asks for a retry, the heap refuses again, and attempt 2 throws out through the retry
  // loop: two heap tries.
  if (attempt >= 2) ExitCurrentBuild(5);
  return 1;
}

TEST_F(MemTest, HandlerThatEndsTheBuildLeavesThroughTheExitPath) {
  mem_set_handler(ending_handler);
  script_heap(100);
  // Without a build context ExitCurrentBuild returns 0, the handler would go on answering 1, and
  // the request would succeed after 100 refusals.
  mkstub_set_build_context(1);
  try {
    mem_alloc(10);
    FAIL() << "the build should have ended";
  } catch (const MkExit &e) {
    EXPECT_EQ(e.code, 5);
  }
  EXPECT_EQ(heap.tries, 2);
}

TEST_F(MemTest, HandlerCellAndLimit) {
  EXPECT_EQ(mem_set_handler(scripted_handler), nullptr);
  EXPECT_EQ(mem_get_handler(), scripted_handler);
  EXPECT_EQ(mem_set_handler(nullptr), scripted_handler);
  EXPECT_EQ(mem_over_limit(1000000), 0);  // no limit
  mem_stats.limit = 100;
  mem_stats.in_use = 60;
  // 60 + 40 equals the limit and still fits; one byte more exceeds it.
  EXPECT_EQ(mem_over_limit(40), 0);
  EXPECT_EQ(mem_over_limit(41), 1);
}

}  // namespace
