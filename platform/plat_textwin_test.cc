// Text windows: drawing is clipped to the window, an update shows it, and on a terminal the window
// is redrawn in place.
#include "platform/plat_textwin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(TextWindow, DrawingIsClippedAndShownOnUpdate) {
  PlatTextWin *w = plat_twin_open("Title", 3, 5);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(plat_twin_rows(w), 3);
  EXPECT_EQ(plat_twin_cols(w), 5);
  plat_twin_draw(w, 0, 0, "abcdefgh");
  plat_twin_draw(w, -2, 1, "xyz");
  // The literal is split because "\x1b2" would be read as one hex escape. The escape byte turns
  // into a blank in column 4, which trimming removes, and "2" falls past the right edge.
  plat_twin_draw(w, 3, 2, "1\x1b" "2");
  plat_twin_draw(w, 0, 3, "outside");
  EXPECT_EQ(plat_twin_updates(w), 0);
  // Drawing has changed the cells alone; the shown rows stay empty until the first update.
  EXPECT_EQ(plat_twin_shown(w), (std::vector<std::string>{"", "", ""}));
  plat_twin_update(w);
  EXPECT_EQ(plat_twin_shown(w), (std::vector<std::string>{"abcde", "z", "   1"}));
  plat_twin_clear(w);
  plat_twin_update(w);
  EXPECT_EQ(plat_twin_shown(w), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(plat_twin_updates(w), 2);
  EXPECT_EQ(plat_twin_title(w), "Title");
  plat_twin_close(w);
}

TEST(TextWindow, OnATerminalEachUpdateRedrawsInPlace) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *term = open_memstream(&buf, &size);
  plat_twin_set_terminal(term);
  PlatTextWin *w = plat_twin_open("T", 2, 10);
  // The window took its stream when it was opened, so the hook can be cleared at once and later
  // windows are unaffected.
  plat_twin_set_terminal(nullptr);
  plat_twin_draw(w, 0, 0, "one");
  plat_twin_status(w, 0, 1);
  plat_twin_update(w);
  plat_twin_draw(w, 0, 1, "two");
  plat_twin_update(w);
  plat_twin_close(w);
  // Closing the stream brings buf and size up to date; the buffer then belongs to the test, which
  // frees it.
  fclose(term);
  std::string out(buf, size);
  free(buf);
  // The second frame goes up 3 lines, title and two rows, and repeats "one" because cells persist
  // between updates.
  EXPECT_EQ(out,
            "\033[2K\033[7m T  [1-1 of 1] \033[0m\n\033[2Kone\n\033[2K\n"
            "\r\033[3A\033[2K\033[7m T  [1-1 of 1] \033[0m\n\033[2Kone\n\033[2Ktwo\n");
}

TEST(TextWindow, OpeningCanBeMadeToFail) {
  plat_twin_set_fail(1);
  EXPECT_EQ(plat_twin_open("T", 1, 1), nullptr);
  // The flag is shared by the whole process, so it is cleared for later tests.
  plat_twin_set_fail(0);
}

}  // namespace
