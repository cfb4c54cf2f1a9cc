// The object window and the process's clipboard viewer chain (objwnd.h).
#include "engine/make/objwnd.h"

#include <string>
#include <vector>

#include "platform/plat_clip.h"

namespace {

// Keeps windows, one registered class, message handlers and a clipboard viewer chain in process
// globals, and delivers messages by direct calls. The class has to be registered for an instance
// before a window can be created for it. Handlers go into one of two tables by message number, and
// OBJWNDPROC looks them up there. SetClipboardViewer puts a window first in the chain, and
// ObjWndPumpClipboard compares change counters to decide whether that viewer gets a message.
constexpr int kLow = 1024;
constexpr int kHigh = 32;

ObjWndHandler g_low[kLow];
struct HighEntry {
  uint16_t msg;
  ObjWndHandler handler;
};
HighEntry g_high[kHigh];
uint16_t g_high_used;

bool g_class_registered;
uint16_t g_class_instance;

struct Window {
  uint16_t id;
  std::string title;
};
std::vector<Window> &windows() {
  static auto *w = new std::vector<Window>;
  return *w;
}
uint16_t g_next_window = 0x100;

// The viewer chain: the first viewer gets WM_DRAWCLIPBOARD and passes it on to the one it was
// given when it joined.
uint16_t g_first_viewer;
uint64_t g_seen_counter;
bool g_seen_valid;

}  // namespace

uint32_t ObjWndDefault(uint16_t, uint16_t, uint16_t, uint32_t) { return 0; }

void RegisterObjWndClass(uint16_t instance) {
  for (auto &h : g_low) h = ObjWndDefault;
  for (auto &e : g_high) e = HighEntry{0, ObjWndDefault};
  if (g_class_registered && g_class_instance == instance) return;
  g_class_registered = true;
  g_class_instance = instance;
}

ObjWndHandler SetObjWndHandler(uint16_t msg, ObjWndHandler handler) {
  ObjWndHandler h = handler != nullptr ? handler : ObjWndDefault;
  if (msg < kLow) {
    ObjWndHandler old = g_low[msg] != nullptr ? g_low[msg] : ObjWndDefault;
    g_low[msg] = h;
    return old;
  }
  for (int i = 0; i < g_high_used; ++i)
    if (g_high[i].msg == msg) {
      ObjWndHandler old = g_high[i].handler != nullptr ? g_high[i].handler : ObjWndDefault;
      g_high[i].handler = h;
      return old;
    }
  // A message already listed was replaced above, so a full table refuses just new numbers. Null
  // differs from ObjWndDefault, which means the entry was added.
  if (g_high_used >= kHigh) return nullptr;
  g_high[g_high_used++] = HighEntry{msg, h};
  return ObjWndDefault;
}

extern "C" uint32_t OBJWNDPROC(uint16_t window, uint16_t msg, uint16_t wparam, uint32_t lparam) {
  if (msg < kLow) {
    ObjWndHandler h = g_low[msg] != nullptr ? g_low[msg] : ObjWndDefault;
    return h(window, msg, wparam, lparam);
  }
  for (int i = 0; i < g_high_used; ++i)
    if (g_high[i].msg == msg) return g_high[i].handler(window, msg, wparam, lparam);
  return ObjWndDefault(window, msg, wparam, lparam);
}

uint16_t CreateObjWnd(uint16_t instance, const char *title) {
  if (!g_class_registered || g_class_instance != instance) return 0;
  uint16_t id = g_next_window++;
  // When the 16-bit counter wraps it restarts at 0x100, because an id of 0 tells the caller that
  // no window was made.
  if (g_next_window == 0) g_next_window = 0x100;
  windows().push_back(Window{id, title != nullptr ? title : ""});
  return id;
}

int IsObjWnd(uint16_t window) {
  for (const Window &w : windows())
    if (w.id == window) return 1;
  return 0;
}

int DestroyObjWnd(uint16_t window) {
  if (!IsObjWnd(window)) return 0;
  // The handler runs while the window is still listed, so IsObjWnd answers 1 inside it.
  OBJWNDPROC(window, WM_DESTROY, 0, 0);
  auto &ws = windows();
  for (size_t i = 0; i < ws.size(); ++i)
    if (ws[i].id == window) {
      ws.erase(ws.begin() + static_cast<long>(i));
      break;
    }
  if (g_first_viewer == window) g_first_viewer = 0;
  return 1;
}

void UnregisterObjWndClass(uint16_t instance) {
  if (g_class_registered && g_class_instance == instance) g_class_registered = false;
}

uint32_t SendObjWndMessage(uint16_t window, uint16_t msg, uint16_t wparam, uint32_t lparam) {
  if (!IsObjWnd(window)) return 0;
  return OBJWNDPROC(window, msg, wparam, lparam);
}

uint16_t SetClipboardViewer(uint16_t window) {
  uint16_t next = g_first_viewer;
  g_first_viewer = window;
  // Taking the current counter here means the new viewer hears of later changes, not of content
  // already there.
  g_seen_counter = plat_clip_counter();
  g_seen_valid = true;
  return next;
}

void ChangeClipboardChain(uint16_t window, uint16_t next) {
  if (g_first_viewer == window) {
    g_first_viewer = next;
    return;
  }
  // The links further down are known to the viewers themselves, so the first one gets the leaver
  // in wparam and its successor in lparam.
  if (g_first_viewer != 0) SendObjWndMessage(g_first_viewer, WM_CHANGECBCHAIN, window, next);
}

void ObjWndPumpClipboard() {
  if (g_first_viewer == 0) return;
  uint64_t now = plat_clip_counter();
  if (g_seen_valid && now == g_seen_counter) return;
  // Stored before the send, so a handler that pumps again does not get the same change twice.
  // Several changes between two pumps give one message.
  g_seen_counter = now;
  g_seen_valid = true;
  SendObjWndMessage(g_first_viewer, WM_DRAWCLIPBOARD, 0, 0);
}

int ObjWndMessageLoop() { return 0; }
int ObjWndPumpOne() { return 0; }
