/*
 * Checks the signal recorder by raising real signals in the test process, and the order of the two
 * plat_yield hooks. The fixture installs the handlers before each test and removes them
 * afterwards, which also clears any signal left over.
 */
#include "plat_signal.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "plat_yield.h"

namespace {

class PlatSignal : public ::testing::Test {
 protected:
  void SetUp() override { plat_signal_install(); }
  void TearDown() override { plat_signal_uninstall(); }
};

TEST_F(PlatSignal, RecordsTheSignalUntilTaken) {
  EXPECT_EQ(plat_signal_take(), 0);
  ASSERT_EQ(raise(SIGINT), 0);  // the process lives on: the handler only records
  EXPECT_EQ(plat_signal_take(), SIGINT);
  EXPECT_EQ(plat_signal_take(), 0);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(plat_signal_take(), SIGTERM);
}

TEST_F(PlatSignal, SeveralSignalsAreOneRecordOfTheFirst) {
  raise(SIGTERM);
  raise(SIGINT);
  raise(SIGINT);
  EXPECT_EQ(plat_signal_take(), SIGTERM);
  EXPECT_EQ(plat_signal_take(), 0);
}

TEST_F(PlatSignal, UninstallPutsTheEarlierHandlersBack) {
  raise(SIGINT);
  plat_signal_uninstall();
  EXPECT_EQ(plat_signal_take(), 0);  // forgotten
  // Passing null as the new action only queries the current handler. The test expects the default
  // one, so it relies on the test program having set none of its own.
  struct sigaction now;
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  plat_signal_install();  // installing twice keeps the first saved handlers
  plat_signal_install();
  plat_signal_uninstall();
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Each hook stores the next value of the shared counter, so the numbers show which ran first.
int polls, idles, order;
void poll() { polls = ++order; }
void idle() { idles = ++order; }

TEST(PlatYieldPoll, PollHookRunsBeforeTheIdleHook) {
  polls = idles = order = 0;
  PlatIdleFn old_poll = plat_yield_set_poll(poll);
  PlatIdleFn old_idle = plat_yield_set_hook(idle);
  plat_yield();
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(idles, 2);
  EXPECT_EQ(plat_yield_set_poll(old_poll), poll);
  plat_yield();
  // With the poll hook taken out, its number stays 1 while the idle hook moves on to 3.
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(idles, 3);
  plat_yield_set_hook(old_idle);
}

}  // namespace
