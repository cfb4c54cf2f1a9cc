// Text windows: what an XVT document window gave a program that shows lines of text. A window is
// a grid of character cells under a title. On a terminal (plat_term_interactive, TERM is not
// "dumb") it is drawn in place with ANSI sequences each time it is updated; otherwise it is a
// headless recorder that keeps what the last update showed, for tests and pipes.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

struct PlatTextWin;

// Opens a window of rows x cols cells (at least 1 x 1): the window, or null when it cannot be made.
PlatTextWin *plat_twin_open(const char *title, int rows, int cols);
// Closes the window; the terminal keeps what was last drawn, the cursor below it. Null is ignored.
void plat_twin_close(PlatTextWin *w);

int plat_twin_rows(const PlatTextWin *w);
int plat_twin_cols(const PlatTextWin *w);

// Drawing goes to the window's off-screen cells until plat_twin_update shows them.
void plat_twin_clear(PlatTextWin *w);
// Text with its first character at column col of the row (col may be negative: the characters left
// of the window are cut off, as are those past its right edge; a row outside the window draws nothing).
void plat_twin_draw(PlatTextWin *w, int col, int row, const char *text);
// The scroll state shown beside the title: first line shown of the lines there are.
void plat_twin_status(PlatTextWin *w, int first, int count);
void plat_twin_update(PlatTextWin *w);

// What the last update showed, row by row with trailing blanks cut (the recorder and the terminal
// both keep it), and how many updates there were.
const std::vector<std::string> &plat_twin_shown(const PlatTextWin *w);
int plat_twin_updates(const PlatTextWin *w);
const std::string &plat_twin_title(const PlatTextWin *w);

// Test hooks: windows opened from now on draw on the stream as on a terminal (null: choose by the
// standard output again); with fail set, plat_twin_open fails.
void plat_twin_set_terminal(FILE *stream);
void plat_twin_set_fail(int fail);
