// Text windows on the terminal, or recorded when there is none.
#include "platform/plat_textwin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/plat_term.h"

struct PlatTextWin {
  std::string title;
  int rows = 0, cols = 0;
  std::vector<std::string> cells;  // rows strings of cols characters
  std::vector<std::string> shown;
  int updates = 0;
  int first = 0, count = 0;
  FILE *terminal = nullptr;  // null: headless
  bool drawn = false;        // the terminal holds the window's lines below the cursor's row
};

namespace {

FILE *g_terminal_hook = nullptr;
int g_fail = 0;

FILE *terminal_stream() {
  if (g_terminal_hook) return g_terminal_hook;
  const char *term = getenv("TERM");
  if (!plat_term_interactive() || !term || !*term || strcmp(term, "dumb") == 0) return nullptr;
  return stdout;
}

// A string of blanks alone gives npos and so becomes empty.
std::string cut_trailing(const std::string &s) {
  size_t n = s.find_last_not_of(' ');
  return n == std::string::npos ? std::string() : s.substr(0, n + 1);
}

// Redraws the title line and every row in place: the cursor goes back up over what was drawn
// before, each line is erased and written again, all in one write.
void paint_terminal(PlatTextWin *w) {
  std::string out;
  // After a paint the cursor stands below the last row, so it goes up by the rows plus the title
  // line: 2 rows give 3.
  if (w->drawn) out += "\r\033[" + std::to_string(w->rows + 1) + "A";
  std::string status;
  if (w->count > 0) {
    // The last line shown is capped at count: first 20, rows 24 and count 30 give "[21-30 of 30]".
    int last = w->first + w->rows < w->count ? w->first + w->rows : w->count;
    status = "  [" + std::to_string(w->first + 1) + "-" + std::to_string(last) + " of " + std::to_string(w->count) + "]";
  }
  out += "\033[2K\033[7m " + w->title + status + " \033[0m\n";
  for (const std::string &row : w->cells) out += "\033[2K" + cut_trailing(row) + "\n";
  if (w->terminal == stdout) {
    // plat_term_write goes straight to descriptor 1, past the stdio buffer, so text already
    // buffered must leave first or it would appear after the window.
    fflush(stdout);
    plat_term_write(out.data(), out.size());
  } else {
    fwrite(out.data(), 1, out.size(), w->terminal);
    fflush(w->terminal);
  }
  w->drawn = true;
}

}  // namespace

PlatTextWin *plat_twin_open(const char *title, int rows, int cols) {
  if (g_fail) return nullptr;
  PlatTextWin *w = new PlatTextWin;
  w->title = title ? title : "";
  w->rows = rows < 1 ? 1 : rows;
  w->cols = cols < 1 ? 1 : cols;
  w->cells.assign(static_cast<size_t>(w->rows), std::string(static_cast<size_t>(w->cols), ' '));
  // One empty string per row, so that plat_twin_update can assign by the index of cells.
  w->shown.assign(static_cast<size_t>(w->rows), std::string());
  // The stream is chosen once, at opening; a later plat_twin_set_terminal leaves this window as it
  // is. The window does not own the stream, and closing leaves it open.
  w->terminal = terminal_stream();
  return w;
}

void plat_twin_close(PlatTextWin *w) { delete w; }

int plat_twin_rows(const PlatTextWin *w) { return w->rows; }
int plat_twin_cols(const PlatTextWin *w) { return w->cols; }

void plat_twin_clear(PlatTextWin *w) {
  for (std::string &row : w->cells) row.assign(static_cast<size_t>(w->cols), ' ');
}

void plat_twin_draw(PlatTextWin *w, int col, int row, const char *text) {
  if (!text || row < 0 || row >= w->rows) return;
  std::string &cells = w->cells[static_cast<size_t>(row)];
  for (long i = 0; text[i]; ++i) {
    // Each byte takes one cell. With col -2, "xyz" puts x at -2 and y at -1, both skipped, and z
    // at 0.
    long c = col + i;
    if (c >= w->cols) break;
    if (c >= 0) {
      unsigned char ch = static_cast<unsigned char>(text[i]);
      // Control characters become blanks, as an escape or newline in the text would upset the
      // cursor position that paint_terminal counts on. Bytes from 0x80 up are kept.
      cells[static_cast<size_t>(c)] = ch < 0x20 || ch == 0x7F ? ' ' : static_cast<char>(ch);
    }
  }
}

// Takes effect at the next plat_twin_update; first counts from 0, and a count of 0 or less shows
// no range.
void plat_twin_status(PlatTextWin *w, int first, int count) {
  w->first = first;
  w->count = count;
}

void plat_twin_update(PlatTextWin *w) {
  // The copy is made with or without a terminal, so plat_twin_shown gives the same answer in both
  // cases.
  for (size_t i = 0; i < w->cells.size(); ++i) w->shown[i] = cut_trailing(w->cells[i]);
  ++w->updates;
  if (w->terminal) paint_terminal(w);
}

const std::vector<std::string> &plat_twin_shown(const PlatTextWin *w) { return w->shown; }
int plat_twin_updates(const PlatTextWin *w) { return w->updates; }
const std::string &plat_twin_title(const PlatTextWin *w) { return w->title; }

void plat_twin_set_terminal(FILE *stream) { g_terminal_hook = stream; }
void plat_twin_set_fail(int fail) { g_fail = fail; }
