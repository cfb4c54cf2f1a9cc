// Service runner window: the line list, the window's scroll state and painting, the task window
// and the start timer.
#include "kpspscr.h"

#include <cstdio>
#include <cstring>

#include "kpsp.h"
#include "platform/plat_event.h"
#include "platform/plat_textwin.h"
#include "runtime/kpmem.h"
#include "runtime/kptoken.h"

// Shows a service run in a text window and starts that run from a timer. kpspscr_start sends a
// create event to the task handler, which opens the window and passes create and size events to
// kpsp_window_handler; the event loop then runs until kpspscr_close_task. The timer callback comes
// back as an event too: it runs the current service file, stores the result in kpsp_state and
// closes the window. Lines shown meanwhile join the window's list, adjust the scroll ranges and
// cause a repaint. This variable holds the values those steps share, and kpspscr_reset restores
// the same ones.
KpspScreen kpspscr_state = {nullptr, 16, 128, 30, 1, 0};

namespace {

constexpr char kTitle[] = "Ordavex";
constexpr int kRows = 12;        // the window is 12 lines high
constexpr int kCols = 80;        // and as wide as a terminal line
constexpr uint32_t kStartDelay = 2000;

// Depends on line_height: with the starting value of 16, a 12-row window would give 12 / 16 = 0
// lines, so the create event sets it to 1 before working out a range.
int16_t visible_lines(const KpspWindowRecord *r) {
  return static_cast<int16_t>(r->height / kpspscr_state.line_height);
}
int16_t visible_columns(const KpspWindowRecord *r) {
  return static_cast<int16_t>(r->char_width ? r->width / r->char_width : r->width);
}

void show_scroll_state(KpspWindow *w) {
  KpspWindowRecord *r = w->record;
  plat_twin_status(w->twin, r->vpos, r->lines ? r->lines->count : 0);
}

// The largest position is the line count less the visible lines: 40 lines in 12 rows give 28. Text
// shorter than the window would give a negative value, so maximum and position both become 0.
void vertical_setup(KpspWindow *w, int count, bool reset) {
  KpspWindowRecord *r = w->record;
  r->vextent = static_cast<int16_t>(count);
  int max = r->vextent - visible_lines(r);
  if (max < 0) {
    max = 0;
    r->vpos = 0;
  }
  r->vmax = static_cast<int16_t>(max);
  if (reset) r->vpos = 0;
  show_scroll_state(w);
}

void horizontal_setup(KpspWindow *w, int count, bool reset) {
  KpspWindowRecord *r = w->record;
  r->hextent = static_cast<int16_t>(count < 0 ? 0 : count);
  int max = r->hextent - visible_columns(r);
  if (max < 0) {
    max = 0;
    r->hpos = 0;
  }
  r->hmax = static_cast<int16_t>(max);
  if (reset) r->hpos = 0;
}

void paint(KpspWindow *w) {
  KpspWindowRecord *r = w->record;
  plat_twin_clear(w->twin);
  KpspLines *list = r->lines;
  if (!list || list->count == 0) return;
  int first = r->vpos < 1 ? 0 : r->vpos;
  // An inclusive index: position 5 in 12 rows gives 17. The two caps below hold it within the
  // extent and the list, so a short list ends the drawing early.
  int last = r->vpos + visible_lines(r);
  if (r->vextent < last) last = r->vextent;
  if (list->count - 1 < last) last = list->count - 1;
  KpspLineNode *n = list->first;
  for (int i = 0; n && i < first; ++i) n = n->next;
  // A positive hpos makes x negative, which moves the text left by that many columns.
  for (int i = first; n && i <= last; ++i, n = n->next)
    plat_twin_draw(w->twin, -r->char_width * r->hpos, (i - first) * kpspscr_state.line_height, n->text);
}

// Invalidating the window repaints it at once: a text window has no pending paint.
void invalidate(KpspWindow *w) {
  paint(w);
  plat_twin_update(w->twin);
}

void vertical_scroll(KpspWindow *w, int16_t action, int16_t position) {
  KpspWindowRecord *r = w->record;
  int pos = r->vpos;
  switch (action) {
    case KPSP_SC_LINE_UP: pos = pos > 0 ? pos - 1 : 0; break;
    case KPSP_SC_LINE_DOWN: if (pos < r->vmax) ++pos; break;
    case KPSP_SC_PAGE_UP: pos -= visible_lines(r); if (pos < 0) pos = 0; break;
    case KPSP_SC_PAGE_DOWN: pos += visible_lines(r); if (pos > r->vmax) pos = r->vmax; break;
    case KPSP_SC_THUMB: pos = position; break;
    default: break;
  }
  // An action that moves nothing, or an unknown one, leaves the ranges and the status as they are.
  if (pos == r->vpos) return;
  r->vpos = static_cast<int16_t>(pos);
  int max = r->vextent - visible_lines(r);
  if (max < 0) {
    max = 0;
    r->vpos = 0;
  }
  r->vmax = static_cast<int16_t>(max);
  show_scroll_state(w);
  invalidate(w);
}

void horizontal_scroll(KpspWindow *w, int16_t action, int16_t position) {
  KpspWindowRecord *r = w->record;
  int pos = r->hpos;
  switch (action) {
    case KPSP_SC_LINE_UP: pos = pos > 0 ? pos - 1 : 0; break;
    case KPSP_SC_LINE_DOWN: if (pos < r->hmax) ++pos; break;
    case KPSP_SC_PAGE_UP: pos -= 20; if (pos < 0) pos = 0; break;
    case KPSP_SC_PAGE_DOWN: pos += 20; if (pos > r->hmax) pos = r->hmax; break;
    case KPSP_SC_THUMB: pos = position; break;
    default: break;
  }
  if (pos == r->hpos) return;
  r->hpos = static_cast<int16_t>(pos);
  horizontal_setup(w, r->hextent, false);
  invalidate(w);
}

void size_window(KpspWindow *w, int16_t width, int16_t height) {
  KpspWindowRecord *r = w->record;
  if (r->char_width == 0) r->char_width = 1;
  // Compared before r->width is overwritten below. The size event sent right after create repeats
  // the stored width, so it keeps the extent and only refreshes the ranges and the picture.
  if (width != r->width) {
    kpspscr_state.half_page = static_cast<int16_t>(width / r->char_width / 2);
    r->hextent = static_cast<int16_t>(kpspscr_state.widest_line + kpspscr_state.half_page);
  }
  r->width = width;
  r->height = height;
  vertical_setup(w, r->vextent, false);
  horizontal_setup(w, r->hextent, false);
  invalidate(w);
}

// data is the window given to plat_timer_set, so a live timer has to be killed before that window
// is deleted; the destroy event does this.
void on_timer(uint32_t, void *data) {
  KpspEvent e{};
  e.code = KPSP_E_TIMER;
  kpsp_window_handler(static_cast<KpspWindow *>(data), e);
}

// The destroy event goes first, as it needs w and its record to kill the timer and free the lines.
// Both shared pointers are cleared afterwards, so a second call returns at the null check.
void destroy_window() {
  KpspWindow *w = kpspscr_state.window;
  if (!w) return;
  KpspEvent e{};
  e.code = KPSP_E_DESTROY;
  kpsp_window_handler(w, e);
  plat_twin_close(w->twin);
  delete w;
  kpspscr_state.window = nullptr;
  kpsp_state.window = nullptr;
}

}  // namespace

// No field is set here, so an empty list relies on kp_getmem handing out zeroed memory; the next
// pointer of an appended node does too.
KpspLines *kpspscr_new_lines() { return static_cast<KpspLines *>(kp_getmem(sizeof(KpspLines))); }

void kpspscr_append_line(KpspLines *list, const char *text) {
  if (!list) return;
  // A full list shrinks from 400 to 395 and the new line makes it 396, so in a long run one append
  // in five pays for the trimming.
  if (list->count >= KPSP_MAX_LINES) {
    for (int i = 0; i < KPSP_DROP_LINES && list->first; ++i) {
      KpspLineNode *n = list->first;
      list->first = n->next;
      kp_freemem(n->text);
      kp_freemem(n);
      --list->count;
    }
    // Without this an emptied list would keep last pointing at a freed node, and the append below
    // would write to it.
    if (!list->first) list->last = nullptr;
  }
  KpspLineNode *n = static_cast<KpspLineNode *>(kp_getmem(sizeof(KpspLineNode)));
  n->text = kp_strdup(text ? text : "");
  if (list->last) list->last->next = n; else list->first = n;
  list->last = n;
  ++list->count;
}

void kpspscr_drop_lines(KpspLines *list) {
  if (!list) return;
  for (KpspLineNode *n = list->first; n;) {
    // Read before the node is freed, since n->next is gone afterwards.
    KpspLineNode *next = n->next;
    kp_freemem(n->text);
    kp_freemem(n);
    n = next;
  }
  kp_freemem(list);
}

void kpspscr_show_line(KpspWindow *w, const char *text) {
  if (!w || !w->record) return;
  KpspWindowRecord *r = w->record;
  kpspscr_append_line(r->lines, text);
  int length = static_cast<int>(strlen(text ? text : ""));
  if (length > kpspscr_state.widest_line) {
    kpspscr_state.widest_line = static_cast<int16_t>(length);
    horizontal_setup(w, kpspscr_state.widest_line + kpspscr_state.half_page, false);
  }
  vertical_setup(w, r->lines->count, false);
  if (static_cast<uint16_t>(r->lines->count - r->vpos) > static_cast<uint16_t>(visible_lines(r) - 2))
    vertical_scroll(w, KPSP_SC_LINE_DOWN, 0);
  invalidate(w);
}

void kpsp_task_handler(const KpspEvent &event) {
  switch (event.code) {
    case KPSP_E_CREATE: {
      kpspscr_state.task_open = 1;
      KpspWindowRecord *r = static_cast<KpspWindowRecord *>(kp_getmem(sizeof(KpspWindowRecord)));
      PlatTextWin *twin = plat_twin_open(kTitle, kRows, kCols);
      if (!twin) {
        kp_freemem(r);
        fputs("Unable to open Ordavex window.\n", stderr);
        // No window is registered at this point, so this clears task_open and ends the loop;
        // kpspscr_start sees the cleared flag and does not enter it.
        kpspscr_close_task();
        return;
      }
      KpspWindow *w = new KpspWindow{twin, r};
      // Stored before the create event, which derives the widest line, the half page and both
      // ranges from them.
      r->width = static_cast<int16_t>(plat_twin_cols(twin));
      r->height = static_cast<int16_t>(plat_twin_rows(twin));
      KpspEvent e{};
      e.code = KPSP_E_CREATE;
      kpsp_window_handler(w, e);
      e.code = KPSP_E_SIZE;
      e.width = r->width;
      e.height = r->height;
      kpsp_window_handler(w, e);
      break;
    }
    case KPSP_E_CLOSE:
    case KPSP_E_QUIT:
      kpspscr_close_task();
      break;
    default:
      break;
  }
}

void kpsp_window_handler(KpspWindow *w, const KpspEvent &event) {
  if (!w || !w->record) {
    fputs("Unable to access window information.\n", stderr);
    kpspscr_close_task();
    return;
  }
  KpspWindowRecord *r = w->record;
  switch (event.code) {
    case KPSP_E_CREATE:
      kpspscr_state.window = w;
      kpsp_state.window = w;
      plat_twin_clear(w->twin);
      plat_twin_update(w->twin);
      kpspscr_state.line_height = 1;
      r->lines = kpspscr_new_lines();
      r->char_width = 1;
      // Needs char_width set above. With 80 columns widest_line is 80 and half_page 40, so the
      // extent starts at 120 and hmax ends up as 40; only a line longer than 80 widens them.
      kpspscr_state.widest_line = visible_columns(r);
      kpspscr_state.half_page = static_cast<int16_t>(r->width / (2 * r->char_width));
      r->vextent = static_cast<int16_t>(r->lines->count + 1);
      vertical_setup(w, r->vextent, true);
      r->hpos = 0;
      r->hmax = kpspscr_state.widest_line;
      horizontal_setup(w, kpspscr_state.widest_line + kpspscr_state.half_page, true);
      r->timer = static_cast<int32_t>(plat_timer_set(kStartDelay, on_timer, w));
      break;
    case KPSP_E_DESTROY:
      // The timer event leaves -1 here after killing its timer, so that one is not killed twice.
      if (r->timer > 0) plat_timer_kill(static_cast<uint32_t>(r->timer));
      kpspscr_drop_lines(r->lines);
      kp_freemem(r);
      w->record = nullptr;
      break;
    case KPSP_E_SIZE:
      size_window(w, event.width, event.height);
      break;
    case KPSP_E_UPDATE:
      paint(w);
      break;
    case KPSP_E_CLOSE:
    case KPSP_E_QUIT:
      kpspscr_close_task();
      break;
    case KPSP_E_VSCROLL:
      vertical_scroll(w, event.action, event.position);
      invalidate(w);
      break;
    case KPSP_E_HSCROLL:
      horizontal_scroll(w, event.action, event.position);
      break;
    case KPSP_E_TIMER:
      if (!kpspscr_state.run_pending) break;
      plat_timer_kill(static_cast<uint32_t>(r->timer));
      // Cleared before the run, so a further timer event would stop at the check above and could
      // not start the file again.
      kpspscr_state.run_pending = 0;
      r->timer = -1;
      if (ServiceRun *run = kpsp_state.current) {
        // The run frees its record at its end; the name it is given must outlive it.
        char *name = kp_strdup(run->service_file_name);
        kpsp_state.run_result = kpsp_run_service_file(run, name, 0);
        kp_freemem(name);
      }
      // Deletes w and frees r, so neither may be used after this call.
      kpspscr_close_task();
      break;
    default:
      break;
  }
}

void kpspscr_start() {
  KpspEvent e{};
  e.code = KPSP_E_CREATE;
  kpsp_task_handler(e);
  if (kpspscr_state.task_open) plat_event_run();
}

void kpspscr_close_task() {
  destroy_window();
  kpspscr_state.task_open = 0;
  plat_event_quit();
}

void kpspscr_reset() {
  // Must precede the assignment, which would otherwise lose the only pointers to an open window,
  // its timer and its lines.
  destroy_window();
  kpspscr_state = KpspScreen{nullptr, 16, 128, 30, 1, 0};
}
