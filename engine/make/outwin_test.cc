// Output window: line breaking, TABs, the bounded text buffer, type-ahead and closing.
#include "engine/make/outwin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/dllio.h"
#include "engine/make/output.h"

namespace {

// Runs the window as a headless recorder, so the results depend on no terminal. Each test begins
// with dropped records and one open window whose close notification does nothing. It then feeds
// text or keys in and compares the text buffer, the transcript or the return values with what is
// expected. Records belong to the calling task, which the tests share, so closing and resetting at
// the end keeps one test's text and keys out of the next.
class OutputWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    outwin_reset();
    outwin_set_interactive(0);
    ASSERT_EQ(OpenOutputWindow(1, 0, 1, 0), 1);
    SetOutputWindowCloseCallback(OutputWindowNoop);
  }
  void TearDown() override {
    CloseOutputWindow();
    outwin_reset();
    outwin_set_interactive(-1);
  }
  static void write(const std::string &s) { WriteToOutputWindow(s.data(), s.size()); }
  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(outwin_buffer_text());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

TEST_F(OutputWindow, LongLineBreaksAt127Characters) {
  write(std::string(300, 'x') + "\n");
  std::vector<std::string> l = lines();
  // 300 characters break into 127 + 127 + 46. The closing line feed adds no fourth entry, since
  // getline yields nothing after the last separator.
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].size(), 127u);
  EXPECT_EQ(l[1].size(), 127u);
  EXPECT_EQ(l[2].size(), 46u);
}

TEST_F(OutputWindow, TabsMoveToTheNextMultipleOfEight) {
  // After "a" the column is 1, so the TAB gives 7 blanks; after eight characters it is already a
  // multiple of 8 and the TAB gives 8 more.
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"a\tb", "a       b"},
      {"\tb", "        b"},
      {"abcdefgh\tc", "abcdefgh        c"},
  };
  for (const Case &c : cases) {
    // Reopening gives each case an empty buffer and column 0.
    CloseOutputWindow();
    ASSERT_EQ(OpenOutputWindow(1, 0, 1, 0), 1);
    write(c.in);
    EXPECT_EQ(outwin_buffer_text(), c.out) << c.in;
  }
}

TEST_F(OutputWindow, BackspaceAndEscapeStopAtTheStartOfTheLine) {
  write("done\nab");
  // Four backspaces meet two characters; the other two must not eat into "done".
  write("\b\b\b\b");
  EXPECT_EQ(outwin_buffer_text(), "done\n");
  write("xyz\x1b");
  EXPECT_EQ(outwin_buffer_text(), "done\n");
  write("k\x01\x1a\xffm");
  EXPECT_EQ(outwin_buffer_text(), "done\nkm");
}

TEST_F(OutputWindow, FullBufferDropsWholeOldLinesAndKeepsTheEnd) {
  std::string all;
  for (int i = 0; all.size() < 20000; ++i) all += "line " + std::to_string(i) + " of the build output\n";
  write(all);
  write("last line, not finished");
  EXPECT_LT(outwin_buffer_used(), outwin_buffer_size());
  std::vector<std::string> l = lines();
  ASSERT_GT(l.size(), 2u);
  EXPECT_EQ(l.back(), "last line, not finished");
  // The lines kept are whole and end with the last ones written.
  size_t end = all.size() - 1;
  // end is the line feed of the last complete line, so the search starts one before it.
  size_t start = all.rfind('\n', end - 1) + 1;
  EXPECT_EQ(l[l.size() - 2], all.substr(start, end - start));
  EXPECT_EQ(l.front().rfind("line ", 0), 0u);
}

TEST_F(OutputWindow, TypeAheadKeeps255Keys) {
  int kept = 0;
  for (int i = 0; i < 300; ++i) kept += outwin_type_key('a' + i % 26);
  EXPECT_EQ(kept, 255);
  EXPECT_EQ(OutputWindowKeyHit(), 1);
  // The first 255 keys were kept and the last 45 refused, so they read back in typing order.
  OutputWindowSetEcho(0);
  int read = 0;
  while (OutputWindowKeyHit()) {
    EXPECT_EQ(OutputWindowGetChar(), 'a' + read % 26);
    ++read;
  }
  EXPECT_EQ(read, 255);
  // Without a terminal no further key comes: the input has ended.
  EXPECT_EQ(OutputWindowGetChar(), -1);
}

TEST_F(OutputWindow, KeysAreMappedAndEchoed) {
  outwin_type_key('\r');
  outwin_type_key(26);
  outwin_type_key('q');
  EXPECT_EQ(OutputWindowGetChar(), '\n');
  // Key 26 reads as the end of input, yet the key behind it is still delivered.
  EXPECT_EQ(OutputWindowGetChar(), -1);
  EXPECT_EQ(dll_getch(), 'q');  // read without echo
  EXPECT_EQ(outwin_buffer_text(), "\n");
}

TEST_F(OutputWindow, PrintfGoesIntoTheWindowAndLongTextsAreCut) {
  EXPECT_EQ(dll_printf("%s %d\n", "count", 3), 8);
  EXPECT_EQ(outwin_recorded(), "count 3\n");
  outwin_clear_recorded();
  std::string big(40000, 'y');
  dll_printf("%s", big.c_str());
  EXPECT_EQ(outwin_recorded().size(), 32767u);
}

TEST_F(OutputWindow, ClosedWindowTakesNothing) {
  CloseOutputWindow();
  EXPECT_EQ(OutputWindowIsOpen(), 0);
  EXPECT_EQ(dll_printf("lost\n"), -1);
  EXPECT_EQ(OutputWindowGetChar(), 0);
  EXPECT_EQ(SetOutputWindowRepaint(1), 0);
}

TEST_F(OutputWindow, QarnrkWriteCutsToTheLength) {
  EXPECT_EQ(QARNRK_WRITE(2, "abcdef", 3), 3);
  EXPECT_EQ(outwin_buffer_text(), "abc");
  // The text ends before the length 10, so 2 is returned and nothing past the end is written.
  EXPECT_EQ(QARNRK_WRITE(1, "gh", 10), 2);
  EXPECT_EQ(outwin_buffer_text(), "abcgh");
}

int g_closed;
void count_close() { ++g_closed; }

TEST_F(OutputWindow, UserCloseCallsTheCloseNotification) {
  g_closed = 0;
  SetOutputWindowCloseCallback(count_close);
  DestroyOutputWindow();
  EXPECT_EQ(g_closed, 1);
  // The callback only counts, so it is DestroyOutputWindow itself that closes the window.
  EXPECT_EQ(OutputWindowIsOpen(), 0);
  ASSERT_EQ(OpenOutputWindow(1, 0, 1, 0), 1);  // a new open reuses the record
  EXPECT_EQ(OutputWindowIsOpen(), 1);
}

}  // namespace
