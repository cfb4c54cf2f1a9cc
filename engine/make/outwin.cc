// Output window: per-task text state, the terminal text window and the headless recorder.
#include "engine/make/outwin.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "engine/base/cvtf.h"
#include "engine/base/mkserv.h"
#include "engine/make/mkexit.h"
#include "platform/plat_task.h"
#include "platform/plat_term.h"

namespace {

constexpr unsigned kSlots = 64;
constexpr size_t kMinBuffer = 1024;
constexpr size_t kTranscriptLimit = 1 << 20;  // the recorder keeps at least the last MiB written

// One task's window state. The record outlives DestroyOutputWindow, so title, font and echo carry
// over to the next opening; CloseOutputWindow deletes it.
struct Record {
  uint16_t task = 0;
  bool open = false;
  int window = 0;
  // Makes closing the window end the build when no close callback is set.
  bool exit_on_close = true;
  bool repaint = true;
  bool echo = true;
  OutwinCloseFn close_cb = nullptr;
  char title[128] = "Stdio Window";
  std::string text;          // lines, each ended by a NUL; the current line after the last NUL
  size_t input_start = 0;    // start of the current input line
  int font = 16;
  size_t bufsize = OUTWIN_BUFFER;
  unsigned column = 0;
  unsigned last_line = 0;
  unsigned char ring[OUTWIN_TYPEAHEAD] = {};
  // Write and read positions of the key ring. Equal positions mean empty, so one place stays
  // unused and the ring holds OUTWIN_TYPEAHEAD - 1 keys.
  unsigned wr = 0, rd = 0;
};

Record *g_slots[kSlots];
int g_next_window = 1;
// Negative asks the terminal whether it is interactive, 1 forces interactive, and other values
// force the headless recorder.
int g_mode = -1;
// Recorded text by task, kept apart from the window records so that it survives closing a window.
std::map<uint16_t, std::string> &transcripts() {
  static std::map<uint16_t, std::string> t;
  return t;
}

// The calling task's record, made in the first empty slot when it has none. A full table is
// reported and gives null: the window functions then do nothing.
Record *find_record(bool create) {
  uint16_t task = plat_current_task();
  int empty = -1;
  for (unsigned i = 0; i < kSlots; ++i) {
    if (g_slots[i] == nullptr) {
      // Remembers the first gap but goes on searching, because the task's own record may sit in a
      // later slot.
      if (empty < 0) empty = static_cast<int>(i);
    } else if (g_slots[i]->task == task) {
      return g_slots[i];
    }
  }
  if (!create) return nullptr;
  if (empty < 0) {
    std::string box = "firstEmptySlot is " + std::to_string(empty < 0 ? kSlots : empty) + ".\n";
    char cell[32];
    for (unsigned i = 0; i < kSlots; ++i) {
      std::snprintf(cell, sizeof cell, "%08lx %06x", g_slots[i] ? 1ul : 0ul,
                    g_slots[i] ? g_slots[i]->task : 0);
      box += cell;
      box += (i + 1) % 6 == 0 ? "\n" : "|";
    }
    std::fprintf(stderr, "Build:  Internal Error: %s\n", box.c_str());
    return nullptr;
  }
  Record *r = new Record;
  r->task = task;
  g_slots[empty] = r;
  return r;
}

bool interactive() { return g_mode >= 0 ? g_mode == 1 : plat_term_interactive() == 1; }

// Turning repaint off stops the drawing only; the text still goes into the buffer.
void draw(Record *r, const char *s, size_t n) {
  if (r->repaint && interactive()) plat_term_write(s, n);
}

// Rebuilds line count and column from the text after a cut. For "ab", NUL, "cde" it finds one
// ended line and column 3.
void recount(Record *r) {
  r->last_line = 0;
  for (char c : r->text)
    if (c == '\0') ++r->last_line;
  size_t nul = r->text.rfind('\0');
  r->column = static_cast<unsigned>(nul == std::string::npos ? r->text.size()
                                                             : r->text.size() - nul - 1);
}

// Discards the oldest whole lines, at least the first 256 bytes, so that need more bytes fit.
void make_room(Record *r, size_t need) {
  if (r->text.size() + need + 8 < r->bufsize) return;
  // Rounds the cut up in steps of 256 and then on to the end of that line. With need 1 the offset
  // is 256; a line ending at byte 300 makes the cut 301.
  size_t offset = (need / 256) * 256 + 256;
  size_t end = r->text.find('\0', offset < r->text.size() ? offset : r->text.size());
  size_t cut = end == std::string::npos ? r->text.size() : end + 1;
  // The line being written always stays.
  size_t last = r->text.rfind('\0');
  size_t keep_from = last == std::string::npos ? 0 : last + 1;
  if (cut > keep_from) cut = keep_from;
  r->text.erase(0, cut);
  // input_start is an index into the text, so it moves back with the cut and stops at 0.
  r->input_start = r->input_start > cut ? r->input_start - cut : 0;
  recount(r);
}

// Leaves input_start alone: a line broken by wrapping still belongs to the same input, and only a
// newline in write_bytes starts a new one.
void end_line(Record *r) {
  make_room(r, 1);
  r->text.push_back('\0');
  ++r->last_line;
  r->column = 0;
  draw(r, "\r\n", 2);
}

void put_char(Record *r, char c) {
  // Wraps when the next character arrives, so a line that exactly fills the width does not cause
  // an empty one.
  if (r->column >= OUTWIN_COLUMNS) end_line(r);
  make_room(r, 1);
  r->text.push_back(c);
  ++r->column;
  draw(r, &c, 1);
}

void write_bytes(Record *r, const char *text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case 7:
        draw(r, "\a", 1);
        break;
      case 8:
        // Backspace can't go past the start of the current input line.
        if (r->text.size() > r->input_start) {
          // A NUL at the end comes from a wrap. Removing it joins the two lines, and the column
          // has to be counted anew.
          if (r->text.back() == '\0') {
            r->text.pop_back();
            recount(r);
          } else {
            r->text.pop_back();
            if (r->column > 0) --r->column;
            draw(r, "\b \b", 3);
          }
        }
        break;
      case 9:
        // Writes at least one blank and stops at the next multiple of 8 or at the right edge: from
        // column 3 it writes five.
        do put_char(r, ' ');
        while (r->column % 8 != 0 && r->column < OUTWIN_COLUMNS);
        break;
      case 10:
        end_line(r);
        r->input_start = r->text.size();
        break;
      case 27:
        // Escape clears the whole current input, across wraps too, and counts the lines once at
        // the end.
        while (r->text.size() > r->input_start) {
          r->text.pop_back();
          draw(r, "\b \b", 3);
        }
        recount(r);
        break;
      default:
        // Drops the remaining control codes. A stored zero byte would look like a line end, and
        // dropping 13 makes "\r\n" count as one line end.
        if (c <= 26 || c == 255) break;
        put_char(r, static_cast<char>(c));
    }
  }
}

int put_key(Record *r, int c) {
  unsigned next = (r->wr + 1) % OUTWIN_TYPEAHEAD;
  // The ring is full: the key is dropped with a bell, and the keys already waiting stay.
  if (next == r->rd) {
    draw(r, "\a", 1);
    return 0;
  }
  r->ring[r->wr] = static_cast<unsigned char>(c);
  r->wr = next;
  return 1;
}

// The headless recorder: keeps the text and, unless a test asked for recording only, passes it
// on to the standard output stream.
void record(const char *text, size_t n) {
  std::string &t = transcripts()[plat_current_task()];
  t.append(text, n);
  // Trims only at twice the limit, so that long output does not move the whole text on each write.
  if (t.size() > 2 * kTranscriptLimit) t.erase(0, t.size() - kTranscriptLimit);
  if (g_mode < 0) {
    std::fwrite(text, 1, n, stdout);
    std::fflush(stdout);
  }
}

}  // namespace

void OutputWindowNoop() {}

int ReportPrintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n;
  if (OutputWindowIsOpen()) {
    n = OutputWindowPrintf(fmt, ap);
  } else {
    // Without a window the text is cut to this buffer. The length is measured from the buffer, as
    // n need not match what fitted.
    char buf[1024];
    n = cvtf_vsnprintf(buf, sizeof buf, fmt, ap);
    size_t len = std::strlen(buf);
    if (interactive())
      plat_term_write(buf, len);
    else
      record(buf, len);
  }
  va_end(ap);
  return n;
}

uint16_t EngineMessagePump() {
  PumpMessages();
  return 0;
}

int OutputWindowInteractive() { return interactive() ? 1 : 0; }

int OpenOutputWindow(uint16_t, uint16_t, uint16_t, uint16_t bufsize) {
  Record *r = find_record(true);
  if (r == nullptr || r->open) return 0;
  // Zero keeps the record's present size, and small values are raised: 500 becomes 1024.
  if (bufsize != 0) r->bufsize = bufsize < kMinBuffer ? kMinBuffer : bufsize;
  r->text.clear();
  r->text.reserve(r->bufsize);
  r->input_start = 0;
  r->column = 0;
  r->last_line = 0;
  r->wr = r->rd = 0;
  // Callers must set their close callback after opening, since an earlier one is dropped here.
  r->close_cb = nullptr;
  r->window = g_next_window++;
  r->open = true;
  if (interactive()) plat_term_keys(1);
  PumpMessages();
  return 1;
}

void DestroyOutputWindow() {
  Record *r = find_record(false);
  if (r == nullptr || !r->open) return;
  // Marked closed before the callback runs, so a nested call to close the window returns at once.
  r->open = false;
  r->window = 0;
  r->text.clear();
  r->text.shrink_to_fit();
  if (interactive()) plat_term_keys(0);
  // A close callback replaces the default of ending the build.
  if (r->close_cb != nullptr)
    r->close_cb();
  else if (r->exit_on_close)
    ExitCurrentBuild(0);
}

void CloseOutputWindow() {
  Record *r = find_record(false);
  if (r == nullptr) return;
  // Keeps the program's own closing from ending the build; a close callback still runs.
  r->exit_on_close = false;
  DestroyOutputWindow();
  for (Record *&slot : g_slots)
    if (slot == r) slot = nullptr;
  delete r;
}

int OutputWindowIsOpen() {
  Record *r = find_record(false);
  return r != nullptr && r->open ? 1 : 0;
}

int GetOutputWindowHandle() {
  Record *r = find_record(false);
  return r != nullptr ? r->window : 0;
}

OutwinCloseFn SetOutputWindowCloseCallback(OutwinCloseFn fn) {
  Record *r = find_record(true);
  if (r == nullptr) return nullptr;
  OutwinCloseFn old = r->close_cb;
  r->close_cb = fn;
  return old;
}

void SetOutputWindowCaption(const char *text) {
  Record *r = find_record(true);
  if (r == nullptr) return;
  // Cuts the title to 127 characters; strncpy adds no terminator then, so the next line does.
  std::strncpy(r->title, text, sizeof r->title - 1);
  r->title[sizeof r->title - 1] = 0;
}

int OutputWindowSetEcho(int on) {
  Record *r = find_record(true);
  if (r == nullptr) return 0;
  int old = r->echo ? 1 : 0;
  r->echo = on != 0;
  return old;
}

int SetOutputWindowFont(int font) {
  Record *r = find_record(true);
  if (r == nullptr || (font != 10 && font != 11 && font != 16)) return 0;
  r->font = font;
  return 1;
}

int SetOutputWindowRepaint(int on) {
  Record *r = find_record(false);
  if (r == nullptr || !r->open) return 0;
  int old = r->repaint ? 1 : 0;
  r->repaint = on != 0;
  return old;
}

void WriteToOutputWindow(const char *text, size_t n) {
  // Recording happens even without an open window, so headless output is kept either way.
  if (!interactive()) record(text, n);
  Record *r = find_record(false);
  if (r == nullptr || !r->open) return;
  write_bytes(r, text, n);
  PumpMessages();
}

int OutputWindowPrintf(const char *fmt, va_list ap) {
  if (!OutputWindowIsOpen()) return 0;
  std::string buf(512, '\0');
  int produced;
  for (;;) {
    va_list copy;
    va_copy(copy, ap);
    produced = cvtf_vsnprintf(buf.data(), buf.size(), fmt, copy);
    va_end(copy);
    // Doubles the buffer from 512 until the text fits. The last try has 32768 bytes, and longer
    // text is cut there. The cast turns a negative result into a huge value, which also leads to a
    // retry.
    if (static_cast<size_t>(produced) < buf.size() - 1 || buf.size() > 16384) break;
    buf.assign(buf.size() * 2, '\0');
  }
  WriteToOutputWindow(buf.c_str(), std::strlen(buf.c_str()));
  return produced;
}

int OutputWindowKeyHit() {
  Record *r = find_record(false);
  if (r == nullptr || !r->open) return 0;
  // Fetches waiting keys first, so the answer covers keys pressed since the last call.
  PumpMessages();
  return r->rd != r->wr ? 1 : 0;
}

int OutputWindowGetChar() {
  Record *r = find_record(false);
  if (r == nullptr || !r->open) return 0;
  while (r->rd == r->wr) {
    // Without a terminal no key will come: the input has ended.
    if (!interactive()) return -1;
    WaitForWindowEvent();
    PumpMessages();
    // Pumping may have closed the window, in which case no key will follow.
    if (!r->open) return 0;
  }
  int c = r->ring[r->rd];
  r->rd = (r->rd + 1) % OUTWIN_TYPEAHEAD;
  // Ctrl-Z ends the input. It is taken out of the ring but not echoed.
  if (c == 26) return -1;
  // The Enter key arrives as 13 and is handed on as a newline.
  if (c == 13) c = 10;
  if (r->echo) {
    char ch = static_cast<char>(c);
    WriteToOutputWindow(&ch, 1);
  }
  return c;
}

void PumpMessages() {
  if (!interactive()) return;
  Record *r = find_record(false);
  if (r == nullptr || !r->open) return;
  for (int c = plat_term_read_key(); c >= 0; c = plat_term_read_key()) {
    if (c == 4) {  // Ctrl-D: the user closes the window
      DestroyOutputWindow();
      // Leaves at once, because the close callback may have removed the record.
      return;
    }
    put_key(r, c);
  }
}

void WaitForWindowEvent() {
  if (interactive()) plat_term_wait_key(100);
}

void outwin_set_interactive(int mode) { g_mode = mode; }

std::string outwin_buffer_text() {
  Record *r = find_record(false);
  if (r == nullptr) return "";
  std::string s = r->text;
  for (char &c : s)
    if (c == '\0') c = '\n';
  return s;
}

size_t outwin_buffer_used() {
  Record *r = find_record(false);
  return r != nullptr ? r->text.size() : 0;
}

size_t outwin_buffer_size() {
  Record *r = find_record(false);
  return r != nullptr ? r->bufsize : 0;
}

std::string outwin_recorded() { return transcripts()[plat_current_task()]; }
void outwin_clear_recorded() { transcripts()[plat_current_task()].clear(); }

// Puts a key straight into the ring, without a terminal. Code 4 is queued like the others here and
// does not close the window.
int outwin_type_key(int c) {
  Record *r = find_record(false);
  return r != nullptr && r->open ? put_key(r, c) : 0;
}

// Drops the records and recorded text of all tasks without running close callbacks. The
// interactive mode and the window numbering stay as they are.
void outwin_reset() {
  for (Record *&slot : g_slots) {
    delete slot;
    slot = nullptr;
  }
  transcripts().clear();
}
