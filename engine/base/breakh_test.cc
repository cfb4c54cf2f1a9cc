#include "engine/base/breakh.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "engine/base/fakes/mkstub.h"
#include "platform/plat_yield.h"

namespace {

int calls;
int result;
bool in_release;
int calls_in_release;
int handler() {
  ++calls;
  if (in_release) ++calls_in_release;
  return result;
}

// Raises SIGINT itself while it runs, as a second Ctrl-Break would.
int interrupted_handler() {
  ++calls;
  raise(SIGINT);
  return 0;
}

// Ends the build itself, as the make engine's handler does.
int ending_handler() {
  ++calls;
  throw MkExit{4};
}

class Break : public ::testing::Test {
 protected:
  void SetUp() override {
    break_reset();
    mkstub_reset();
    calls = calls_in_release = 0;
    result = 0;
    in_release = false;
  }
  void TearDown() override {
    break_reset();
    mkstub_reset();
  }
  static int release() {
    in_release = true;
    int r = break_release();
    in_release = false;
    return r;
  }
};

TEST_F(Break, InstalledHandlerRunsAtTheNextYieldNotInTheSignal) {
  EXPECT_EQ(break_installed(), 0);
  break_install(handler);
  EXPECT_EQ(break_installed(), 1);
  raise(SIGINT);
  EXPECT_EQ(calls, 0);  // the signal only recorded it
  plat_yield();
  EXPECT_EQ(calls, 1);
  plat_yield();
  EXPECT_EQ(calls, 1);  // delivered once
  raise(SIGTERM);
  plat_yield();
  EXPECT_EQ(calls, 2);
  // The handler returned 0: the build goes on and nothing is pending.
  EXPECT_EQ(break_hold(), 1);
  EXPECT_EQ(release(), 0);
  EXPECT_EQ(calls, 2);
}

TEST_F(Break, TwoSignalsInAHeldSectionAreOneDeliveryAtTheRelease) {
  break_install(handler);
  EXPECT_EQ(break_hold(), 1);
  raise(SIGINT);
  raise(SIGINT);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(release(), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(calls_in_release, 1);
  plat_yield();
  EXPECT_EQ(calls, 1);
}

TEST_F(Break, ABreakTakenAtAYieldInsideTheSectionWaitsForTheRelease) {
  break_install(handler);
  break_hold();
  raise(SIGINT);
  plat_yield();  // taken, but held: only pending
  raise(SIGINT);
  plat_yield();
  EXPECT_EQ(calls, 0);
  release();
  EXPECT_EQ(calls_in_release, 1);
  EXPECT_EQ(calls, 1);
}

TEST_F(Break, InnerSectionsDoNotEndTheOuterOne) {
  break_install(handler);
  int outer = break_hold();
  int inner = break_hold();
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 0);
  raise(SIGINT);
  if (inner) release();  // the engine releases only what it held
  EXPECT_EQ(calls, 0);
  if (outer) release();
  EXPECT_EQ(calls, 1);
  // A release while handling is on does nothing.
  raise(SIGINT);
  EXPECT_EQ(release(), 1);
  EXPECT_EQ(calls_in_release, 1);
}

TEST_F(Break, ANonZeroResultEndsTheBuild) {
  break_install(handler);
  result = 4;
  mkstub_set_build_context(1);
  break_hold();
  raise(SIGINT);
  try {
    release();
    ADD_FAILURE() << "the build went on";
  } catch (const MkExit &e) {
    EXPECT_EQ(e.code, 4);
  }
  in_release = false;
  EXPECT_EQ(calls, 1);
  // Handling is on again after the build ended.
  EXPECT_EQ(break_hold(), 1);
  break_release();
  // Without a build context there is nothing to end.
  mkstub_set_build_context(0);
  raise(SIGINT);
  plat_yield();
  EXPECT_EQ(calls, 2);
}

TEST_F(Break, AHandlerThatEndsTheBuildItselfLeavesNothingBehind) {
  break_install(ending_handler);
  raise(SIGINT);
  EXPECT_THROW(plat_yield(), MkExit);
  EXPECT_EQ(calls, 1);
  plat_yield();
  EXPECT_EQ(calls, 1);
}

TEST_F(Break, SignalsWhileTheHandlerRunsAreDropped) {
  break_install(interrupted_handler);
  raise(SIGINT);
  plat_yield();
  EXPECT_EQ(calls, 1);
  plat_yield();
  EXPECT_EQ(calls, 1);
}

TEST_F(Break, DirectDeliveryFollowsTheHandlingFlag) {
  break_install(handler);
  break_signal(SIGINT);
  EXPECT_EQ(calls, 1);
  break_hold();
  break_signal(SIGINT);
  EXPECT_EQ(calls, 1);
  release();
  EXPECT_EQ(calls, 2);
}

TEST_F(Break, ResetGivesBackOtherPollHooks) {
  break_install(handler);
  break_reset();
  EXPECT_EQ(plat_yield_set_poll(nullptr), nullptr);
  struct sigaction now;
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
