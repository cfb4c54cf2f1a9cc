// Stand-in make-engine services: headless output windows per task, the exit path, file sizes
// and the removable-drive warning.
#include "engine/base/fakes/mkstub.h"

#include <cstdlib>
#include <deque>
#include <map>

#include "engine/base/cvtf.h"
#include "engine/base/dllio.h"
#include "engine/base/locales.h"
#include "platform/plat_fsize.h"
#include "platform/plat_task.h"

namespace {

// State of one task. keys holds typed characters not yet read, text collects printed output and
// echoed keys, and build_context decides whether ExitCurrentBuild throws.
struct Window {
  bool open = false;
  bool echo = false;
  bool build_context = false;
  std::string text;
  std::deque<char> keys;
};

std::map<uint16_t, Window> &windows() {
  static std::map<uint16_t, Window> w;
  return w;
}

// The first use by a task creates its entry with the defaults, so a task without a window simply
// finds a closed one. The reference stays valid while other tasks add entries, but not across
// mkstub_reset.
Window &mine() { return windows()[plat_current_task()]; }

int g_size_handle = -1;
long g_size_length = -1;
bool g_warned = false;
MkstubRemovableFn g_removable = nullptr;

constexpr size_t kFirstBuffer = 512;
constexpr size_t kLastBuffer = 32768;

}  // namespace

int OutputWindowPrintf(const char *fmt, va_list ap) {
  Window &w = mine();
  if (!w.open) return 0;
  // The text is formatted into a buffer that doubles while the text fills it.
  std::string buf(kFirstBuffer, '\0');
  int produced;
  for (;;) {
    // Formatting consumes the argument list, so each retry needs a fresh copy of ap.
    va_list copy;
    va_copy(copy, ap);
    produced = cvtf_vsnprintf(buf.data(), buf.size(), fmt, copy);
    va_end(copy);
    // Room must be left over before the result counts as complete: 600 characters fail at 512 and
    // pass at 1024. At 32768 the loop stops whatever the result, which bounds the retries.
    if ((size_t)produced < buf.size() - 1 || buf.size() >= kLastBuffer) break;
    buf.assign(buf.size() * 2, '\0');
  }
  w.text.append(buf.c_str());
  return produced;
}

int OutputWindowIsOpen() { return mine().open ? 1 : 0; }

int OutputWindowKeyHit() {
  Window &w = mine();
  return (w.open && !w.keys.empty()) ? 1 : 0;
}

int OutputWindowGetChar() {
  Window &w = mine();
  if (!w.open || w.keys.empty()) return 0;
  char c = w.keys.front();
  w.keys.pop_front();
  if (w.echo) w.text.push_back(c);
  // The cast keeps bytes from 0x80 up positive, so 0xE9 returns 233. The 0 above means that no key
  // was waiting.
  return (unsigned char)c;
}

int OutputWindowSetEcho(int on) {
  Window &w = mine();
  int old = w.echo ? 1 : 0;
  w.echo = on != 0;
  return old;
}

int ExitCurrentBuild(int code) {
  if (!mine().build_context) return 0;
  throw MkExit{code};
}

int ChangeFileSize(int handle, long length) {
  g_size_handle = handle;
  g_size_length = length;
  return plat_file_set_size(handle, length);
}

void WarnVmOnRemovableDrive(const char *name) {
  if (g_warned || name == nullptr) return;
  int letter = 'C';  // the one drive is current
  // Testing name[0] first keeps an empty name from being read past its terminator. "a:x" gives
  // 'A'.
  if (name[0] != 0 && name[1] == ':') letter = ct_toupper((unsigned char)name[0]);
  if (g_removable == nullptr || !g_removable(letter)) return;
  dll_printf("A VCS virtual file has been opened on drive %c:\n", letter);
  dll_printf("Do not remove diskette.\n");
  // Set only after the text is printed, so names on fixed drives do not use up the single warning.
  g_warned = true;
}

void mkstub_reset() {
  windows().clear();
  g_size_handle = -1;
  g_size_length = -1;
  g_warned = false;
  g_removable = nullptr;
}

void mkstub_open_window(int open) { mine().open = open != 0; }
std::string mkstub_window_text() { return mine().text; }
void mkstub_clear_window_text() { mine().text.clear(); }
void mkstub_type_keys(const char *keys) {
  // Keys are queued even while the window is closed and become readable once it opens.
  for (Window &w = mine(); *keys != 0; ++keys) w.keys.push_back(*keys);
}
void mkstub_set_build_context(int has) { mine().build_context = has != 0; }
int mkstub_last_size_handle() { return g_size_handle; }
long mkstub_last_size_length() { return g_size_length; }
void mkstub_set_removable(MkstubRemovableFn fn) { g_removable = fn; }

GlobalSettings *symtab_globalsettings(GlobalSymTab *ctx) { return &ctx->settings; }
