/*
 * Checks the settings through a stand-alone GlobalSymTab whose record the fixture fills and frees
 * around each test that uses it. The tests switch settings by the plain, command-line and
 * directive routes, then read back the value and both markers, partly through the functions and
 * partly by looking into the sets. The out-of-memory case works on a bare record with an
 * allocation hook.
 */
#include "engine/base/globalset.h"

#include <gtest/gtest.h>

#include "engine/base/bigset.h"
#include "engine/base/fakes/mkstub.h"
#include "platform/plat_heap.h"

namespace {

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(globalsettings_init(&ctx.settings), 0);
    // As the context's initialisation leaves them.
    GLOBALSETTING(&ctx, GS_SIGNON, 1);
    GLOBALSETTING(&ctx, GS_SHELL, 1);
  }
  void TearDown() override {
    globalsettings_free(&ctx.settings);
    // Freeing must also clear the pointer, so that a context released once reads as having no
    // settings.
    EXPECT_EQ(ctx.settings.current, nullptr);
  }
  // Value-initialised, and new for each test because gtest builds a fixture object per test; no
  // marker carries over.
  GlobalSymTab ctx{};
};

// The numbers are spelled out so that an entry inserted into or dropped from the enum, which would
// break the fixed numbering, is noticed.
TEST_F(Settings, NumbersAndNames) {
  struct Case {
    int value, want;
  } cases[] = {
      {GS_ALL, 1},           {GS_DEBUG, 3},          {GS_DEBUG_TOGGLE, 10},
      {GS_DEPSOURCES, 11},   {GS_KEEPWORKING, 23},   {GS_MEMSWAP, 25},
      {GS_SIGNON, 26},       {GS_NONESTING, 31},     {GS_NO_FINISH_MESSAGE, 42},
      {GS_SHELL, 45},        {GS_SILENT, 48},        {GS_SYSTEM, 50},
      {GS_UNIXPATHS, 54},    {GS_LOCAL_JOB, 57},     {GS_KEEP_UNREF_MACROS, 58},
  };
  for (const Case &c : cases) EXPECT_EQ(c.value, c.want);
  EXPECT_EQ(ctx.settings.current->lo, 1);
  EXPECT_EQ(ctx.settings.current->hi, 59);
}

TEST_F(Settings, AfterInitialisationOnlySignonAndShellAreOn) {
  // Runs one past each end of 1..59, so 0 and 60 are also checked to read as off.
  for (int n = 0; n <= 60; n++) {
    uint16_t want = (n == GS_SIGNON || n == GS_SHELL) ? 1 : 0;
    EXPECT_EQ(QUERYGLOBALSETTING(&ctx, static_cast<int16_t>(n)), want) << n;
    EXPECT_EQ(is_cmdline_globalsetting(&ctx, n), 0) << n;
    EXPECT_EQ(is_directive_globalsetting(&ctx, n), 0) << n;
  }
}

TEST_F(Settings, SwitchEverySetting) {
  for (int n = 1; n <= 59; n++) {
    GLOBALSETTING(&ctx, static_cast<int16_t>(n), 1);
    EXPECT_EQ(QUERYGLOBALSETTING(&ctx, static_cast<int16_t>(n)), 1) << n;
    GLOBALSETTING(&ctx, static_cast<int16_t>(n), 0);
    EXPECT_EQ(QUERYGLOBALSETTING(&ctx, static_cast<int16_t>(n)), 0) << n;
    GLOBALSETTING(&ctx, static_cast<int16_t>(n), 7);  // any non-zero flag turns it on
    EXPECT_EQ(QUERYGLOBALSETTING(&ctx, static_cast<int16_t>(n)), 1) << n;
  }
  // After all 59 settings were switched three times each, plain switching must have left both
  // marker sets empty.
  EXPECT_EQ(bigset_is_empty(ctx.settings.cmdline), 1);
  EXPECT_EQ(bigset_is_empty(ctx.settings.directive), 1);
}

TEST_F(Settings, NumbersOutsideTheRange) {
  for (int16_t n : {0, 60, -1, 1000}) {
    GLOBALSETTING(&ctx, n, 1);
    EXPECT_EQ(QUERYGLOBALSETTING(&ctx, n), 0) << n;
    cmdline_globalsetting(&ctx, n, 1);
    directive_globalsetting(&ctx, n, 1);
    EXPECT_EQ(is_cmdline_globalsetting(&ctx, n), 0) << n;
    EXPECT_EQ(is_directive_globalsetting(&ctx, n), 0) << n;
  }
  EXPECT_EQ(bigset_is_empty(ctx.settings.cmdline), 1);
  EXPECT_EQ(bigset_is_empty(ctx.settings.directive), 1);
  // Takes the two settings that SetUp turned on away from the current values. An empty rest shows
  // that no out-of-range number landed on some setting inside the range; it would not show that
  // one of the two had been lost.
  BigSet *on = nullptr;
  ASSERT_EQ(bigset_create_list(&on, 2, GS_SIGNON, GS_SHELL), 0);
  BigSet *rest = nullptr;
  ASSERT_EQ(bigset_create(1, 59, &rest), 0);
  bigset_difference(ctx.settings.current, on, rest);
  EXPECT_EQ(bigset_is_empty(rest), 1);
  bigset_free(&on);
  bigset_free(&rest);
}

TEST_F(Settings, MarkersRecordThatASettingWasGiven) {
  cmdline_globalsetting(&ctx, GS_DEBUG, 0);  // given off: off but marked
  EXPECT_EQ(QUERYGLOBALSETTING(&ctx, GS_DEBUG), 0);
  EXPECT_EQ(is_cmdline_globalsetting(&ctx, GS_DEBUG), 1);
  EXPECT_EQ(is_directive_globalsetting(&ctx, GS_DEBUG), 0);

  cmdline_globalsetting(&ctx, GS_SILENT, 1);
  EXPECT_EQ(QUERYGLOBALSETTING(&ctx, GS_SILENT), 1);
  cmdline_globalsetting(&ctx, GS_SILENT, 0);  // a marker is never removed
  EXPECT_EQ(QUERYGLOBALSETTING(&ctx, GS_SILENT), 0);
  EXPECT_EQ(is_cmdline_globalsetting(&ctx, GS_SILENT), 1);

  directive_globalsetting(&ctx, GS_KEEP_UNREF_MACROS, 1);
  EXPECT_EQ(QUERYGLOBALSETTING(&ctx, GS_KEEP_UNREF_MACROS), 1);
  EXPECT_EQ(is_directive_globalsetting(&ctx, GS_KEEP_UNREF_MACROS), 1);
  EXPECT_EQ(is_cmdline_globalsetting(&ctx, GS_KEEP_UNREF_MACROS), 0);
  // Switching without marking leaves the directive marker as it was.
  GLOBALSETTING(&ctx, GS_KEEP_UNREF_MACROS, 0);
  EXPECT_EQ(QUERYGLOBALSETTING(&ctx, GS_KEEP_UNREF_MACROS), 0);
  EXPECT_EQ(is_directive_globalsetting(&ctx, GS_KEEP_UNREF_MACROS), 1);

  // GS_SHELL is on from SetUp, so this checks that a directive can turn a setting off and still be
  // recorded as having given it.
  directive_globalsetting(&ctx, GS_SHELL, 0);
  EXPECT_EQ(QUERYGLOBALSETTING(&ctx, GS_SHELL), 0);
  EXPECT_EQ(is_directive_globalsetting(&ctx, GS_SHELL), 1);
}

// The three switching calls have no result to check; they only have to return without touching a
// record.
TEST_F(Settings, NullContextReadsAllOff) {
  EXPECT_EQ(QUERYGLOBALSETTING(nullptr, GS_SIGNON), 0);
  GLOBALSETTING(nullptr, GS_ALL, 1);
  cmdline_globalsetting(nullptr, GS_ALL, 1);
  directive_globalsetting(nullptr, GS_ALL, 1);
  EXPECT_EQ(is_cmdline_globalsetting(nullptr, GS_ALL), 0);
  EXPECT_EQ(is_directive_globalsetting(nullptr, GS_ALL), 0);
}

// Non-zero on the third call only, which makes that one allocation fail; user points to the call
// counter.
int fail_third(void *user, size_t) { return ++*static_cast<int *>(user) == 3; }

TEST(SettingsInit, OutOfMemoryLeavesNoSet) {
  int seen = 0;
  GlobalSettings gs{};
  plat_heap_set_hook(fail_third, &seen);
  uint16_t rc = globalsettings_init(&gs);
  // Removed before the checks, since the hook holds the address of the local seen, which ends with
  // this test.
  plat_heap_set_hook(nullptr, nullptr);
  EXPECT_EQ(rc, 8);
  // All three must be null, including any set that was created before the failure: the failed call
  // cleans up after itself, and the caller has nothing to free.
  EXPECT_EQ(gs.cmdline, nullptr);
  EXPECT_EQ(gs.directive, nullptr);
  EXPECT_EQ(gs.current, nullptr);
}

}  // namespace
