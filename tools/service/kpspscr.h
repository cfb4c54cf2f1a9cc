// Service runner window "Ordavex": a scrolling list of the command lines of the run, and the
// one-shot 2000 ms timer that starts the run.
//
// The window is a text window (plat_textwin.h) of 12 rows: its metrics are character cells, so a
// line is one cell high and a character one cell wide. The task window has no surface of its own:
// closing it closes the document window and ends the event loop (plat_event.h), which ends the
// program. The window keeps at most 400 lines; appending to a full list first drops the 5 oldest.
#pragma once
#include <cstdint>

struct PlatTextWin;

// Line list.
struct KpspLineNode {
  char *text;  // zone copy; "" for an absent text
  KpspLineNode *next;
};
struct KpspLines {
  uint16_t count;
  KpspLineNode *first;
  KpspLineNode *last;
};
constexpr uint16_t KPSP_MAX_LINES = 400;
constexpr uint16_t KPSP_DROP_LINES = 5;

KpspLines *kpspscr_new_lines();
void kpspscr_append_line(KpspLines *list, const char *text);
void kpspscr_drop_lines(KpspLines *list);

// Window record, attached to the window as its application data.
struct KpspWindowRecord {
  int16_t vpos;        // index of the first line shown
  int16_t hpos;        // first column shown
  int16_t vmax;        // largest vertical position (never below 0)
  int16_t hmax;        // largest horizontal position
  int16_t hextent;     // columns the text may occupy
  int16_t vextent;     // lines the text occupies
  int16_t char_width;  // cells of the text "A"
  int16_t width;       // client rectangle, in cells
  int16_t height;
  KpspLines *lines;
  int32_t timer;       // timer id; -1 once killed
};

// A window: its text window and its application data.
struct KpspWindow {
  PlatTextWin *twin;
  KpspWindowRecord *record;
};

// Events, by their codes.
enum : int16_t {
  KPSP_E_CREATE = 0,
  KPSP_E_DESTROY = 1,
  KPSP_E_SIZE = 3,
  KPSP_E_UPDATE = 4,
  KPSP_E_CLOSE = 5,
  KPSP_E_VSCROLL = 11,
  KPSP_E_HSCROLL = 12,
  KPSP_E_TIMER = 16,
  KPSP_E_QUIT = 17,
};
// Scroll actions: line up, line down, page up, page down, to a position.
enum : int16_t { KPSP_SC_LINE_UP = 1, KPSP_SC_LINE_DOWN, KPSP_SC_PAGE_UP, KPSP_SC_PAGE_DOWN, KPSP_SC_THUMB };

struct KpspEvent {
  int16_t code;
  int16_t action;    // scroll events
  int16_t position;  // scroll events, action KPSP_SC_THUMB
  int16_t width;     // size event, in cells
  int16_t height;
};

// Program-wide values of the window.
struct KpspScreen {
  KpspWindow *window;     // the "Ordavex" window, or null
  int16_t line_height;    // 16 until the window's create event measures the font
  int16_t widest_line;    // 128 until the create event
  int16_t half_page;      // 30 until the create event
  int16_t run_pending;    // 1 until the timer has fired
  int16_t task_open;      // the task window is open
};
extern KpspScreen kpspscr_state;

void kpsp_task_handler(const KpspEvent &event);
void kpsp_window_handler(KpspWindow *window, const KpspEvent &event);
// Appends a line to the window and brings it into view; a null window shows nothing.
void kpspscr_show_line(KpspWindow *window, const char *text);

// Starts the application: the task window's create event, then the event loop until the task
// window closes.
void kpspscr_start();
// Closes the task window: the document window is destroyed and the event loop ends.
void kpspscr_close_task();
// Test support: the program-wide values as at program start (an open window is closed).
void kpspscr_reset();
