// Service runner window and program: the line list, scrolling, the start timer on the event loop
// and the program's exit code.
#include "kpspscr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_testutil.h"

namespace service_test {
namespace {

// Checks the line list directly, and the window both through single events and through whole
// program runs. Tests that call open() send the create event without entering the event loop, so
// they hand further events to the handler themselves and read the outcome from the window record
// and plat_twin_shown. Tests that call main_with go through kpsp_main, where the loop advances the
// fake tick clock until the start timer fires. The fixture's set-up resets the shared state and
// installs the fake runner that fills g_calls.
class Window : public ServiceTest {
 protected:
  // Opens the window as the application start does, without running the event loop.
  KpspWindow *open() {
    KpspEvent e{};
    e.code = KPSP_E_CREATE;
    kpsp_task_handler(e);
    // Set by the window's create event; after a failed open it is still null.
    return kpspscr_state.window;
  }
  // Follows the links from first to last, so comparing the result checks the chain and its order
  // as well as the count.
  static std::vector<std::string> texts(const KpspLines *list) {
    std::vector<std::string> t;
    for (KpspLineNode *n = list->first; n; n = n->next) t.push_back(n->text);
    return t;
  }
  int main_with(const char *service_file) {
    // A writable copy for argv, which has to live until kpsp_main returns.
    std::string arg = service_file;
    char *argv[] = {const_cast<char *>(TEV_BIN_DIR "/tevexec"), arg.data(), nullptr};
    return kpsp_main(2, argv);
  }
};

TEST_F(Window, TheFourHundredAndFirstLineDropsTheFiveOldest) {
  KpspLines *list = kpspscr_new_lines();
  for (int i = 1; i <= 401; ++i) kpspscr_append_line(list, ("line " + std::to_string(i)).c_str());
  EXPECT_EQ(list->count, 396);
  std::vector<std::string> t = texts(list);
  ASSERT_EQ(t.size(), 396u);
  EXPECT_EQ(t.front(), "line 6");
  EXPECT_EQ(t.back(), "line 401");
  // A null text still counts as a line and is stored as an empty string.
  kpspscr_append_line(list, nullptr);
  EXPECT_EQ(list->count, 397);
  EXPECT_STREQ(list->last->text, "");
  kpspscr_drop_lines(list);
}

TEST_F(Window, NewLinesStayInViewAndScrollOneLineAtTheBottom) {
  KpspWindow *w = open();
  ASSERT_NE(w, nullptr);
  KpspWindowRecord *r = w->record;
  ASSERT_EQ(r->height, 12);
  for (int i = 1; i <= 12; ++i) kpspscr_show_line(w, ("line " + std::to_string(i)).c_str());
  EXPECT_EQ(r->vmax, 0);
  EXPECT_EQ(r->vpos, 0);
  const std::vector<std::string> &shown = plat_twin_shown(w->twin);
  EXPECT_EQ(shown.front(), "line 1");
  EXPECT_EQ(shown.back(), "line 12");

  // Twelve lines just filled the rows; the thirteenth gives vmax 13 - 12 = 1 and moves the view by
  // one line.
  kpspscr_show_line(w, "line 13");
  EXPECT_EQ(r->vmax, 1);
  EXPECT_EQ(r->vpos, 1);
  EXPECT_EQ(plat_twin_shown(w->twin).front(), "line 2");
  EXPECT_EQ(plat_twin_shown(w->twin).back(), "line 13");

  for (int i = 14; i <= 401; ++i) kpspscr_show_line(w, ("line " + std::to_string(i)).c_str());
  EXPECT_EQ(r->lines->count, 396);
  const std::vector<std::string> &last = plat_twin_shown(w->twin);
  EXPECT_NE(std::find(last.begin(), last.end(), "line 401"), last.end());
}

TEST_F(Window, ALongLineWidensTheHorizontalRange) {
  KpspWindow *w = open();
  KpspWindowRecord *r = w->record;
  ASSERT_EQ(kpspscr_state.widest_line, r->width);
  kpspscr_show_line(w, "short");
  // Taken after a line shorter than the window, which leaves the extent as the create event set
  // it.
  int16_t extent = r->hextent;
  std::string wide(200, 'w');
  kpspscr_show_line(w, (wide + "END").c_str());
  EXPECT_EQ(kpspscr_state.widest_line, 203);
  EXPECT_EQ(r->hextent, 203 + kpspscr_state.half_page);
  EXPECT_GT(r->hextent, extent);
  EXPECT_EQ(r->hmax, r->hextent - r->width);

  KpspEvent e{};
  e.code = KPSP_E_HSCROLL;
  e.action = KPSP_SC_THUMB;
  e.position = 190;
  kpsp_window_handler(w, e);
  EXPECT_EQ(r->hpos, 190);
  // Row 1, as "short" is on row 0. Scrolling 190 of the 203 characters away leaves 13: ten of the
  // letter w and END.
  EXPECT_EQ(plat_twin_shown(w->twin)[1], "wwwwwwwwwwEND");
}

TEST_F(Window, ScrollActionsStayInRange) {
  KpspWindow *w = open();
  KpspWindowRecord *r = w->record;
  for (int i = 1; i <= 40; ++i) kpspscr_show_line(w, ("line " + std::to_string(i)).c_str());
  ASSERT_EQ(r->vmax, 28);
  // The cases build on each other, each starting from the position the last one left: 5, 4, then 4
  // - 12 held at 0, and on to 12, 24 and 36 held at vmax 28.
  struct Case {
    int16_t action, position, expect;
  } cases[] = {
      {KPSP_SC_THUMB, 5, 5}, {KPSP_SC_LINE_UP, 0, 4},    {KPSP_SC_PAGE_UP, 0, 0},  {KPSP_SC_LINE_UP, 0, 0},
      {KPSP_SC_PAGE_DOWN, 0, 12}, {KPSP_SC_PAGE_DOWN, 0, 24}, {KPSP_SC_PAGE_DOWN, 0, 28},
      {KPSP_SC_LINE_DOWN, 0, 28},
  };
  for (const Case &c : cases) {
    KpspEvent e{};
    e.code = KPSP_E_VSCROLL;
    e.action = c.action;
    e.position = c.position;
    kpsp_window_handler(w, e);
    EXPECT_EQ(r->vpos, c.expect) << c.action;
    EXPECT_EQ(plat_twin_shown(w->twin).front(), "line " + std::to_string(c.expect + 1)) << c.action;
  }
}

TEST_F(Window, TimerRunsTheServiceFileOnceAndTheProgramExitsWithItsResult) {
  write(dir_ / "ok.svc", "#DEVPATH=dev\necho one\nTEVSTATE x PW:secret\n");
  EXPECT_EQ(main_with("ok.svc"), 0);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].tick, 2000u);  // the run starts when the 2000 ms timer fires
  EXPECT_EQ(g_ticks, 2000u);          // and the loop ends with it: the timer fired once
  EXPECT_FALSE(fs::exists(dir_ / "ok.svc"));
  EXPECT_EQ(kpspscr_state.window, nullptr);

  // Set-up clears these between tests, but not between two runs inside one test.
  g_calls.clear();
  g_ticks = 0;
  write(dir_ / "bad.svc", "#DEVPATH=dev\nFAIL one\n! comment\n");
  // The fake runner returns 1 for a command that begins with FAIL, and the program passes this on
  // as its exit code.
  EXPECT_EQ(main_with("bad.svc"), 1);
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(Window, ShownLinesAreMasked) {
  KpspWindow *w = open();
  write(dir_ / "job.svc", "#DEVPATH=dev\nTEVSTATE x pw:Hidden\n");
  char *argv[] = {const_cast<char *>("tevexec"), const_cast<char *>("job.svc"), nullptr};
  ServiceRun *run = kpsp_new_service(2, argv);
  kpsp_state.current = run;
  // Called directly instead of through the timer event, which would close the window before its
  // lines could be read.
  EXPECT_EQ(kpsp_run_service_file(run, run->service_file_name, 0), 0);
  EXPECT_EQ(plat_twin_shown(w->twin).front(), "TEVSTATE x PW:********");
}

TEST_F(Window, WithoutAWindowTheServiceFileIsNotRun) {
  write(dir_ / "job.svc", "#DEVPATH=dev\necho one\n");
  // Makes the window fail to open, so no start timer is set and the loop is not entered: the file
  // stays in place and no command runs. Tear-down switches the failure off again.
  plat_twin_set_fail(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(main_with("job.svc"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open Ordavex window.\n");
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(fs::exists(dir_ / "job.svc"));
}

TEST_F(Window, ProgramNeedsExactlyOneArgument) {
  char *argv[] = {const_cast<char *>(TEV_BIN_DIR "/tevexec"), const_cast<char *>("a"),
                  const_cast<char *>("b"), nullptr};
  // The count includes the program name, so 1 means no argument and 3 means two.
  EXPECT_EQ(kpsp_main(1, argv), 1);
  EXPECT_EQ(kpsp_main(3, argv), 1);
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
}  // namespace service_test
