// Terminal access for the engine's text windows.
#include "platform/plat_term.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Holds the settings plat_term_keys(1) found; meaningful only while g_keys_on is true.
struct termios g_saved;
bool g_keys_on = false;
}  // namespace

int plat_term_interactive() { return isatty(0) && isatty(1) ? 1 : 0; }

void plat_term_keys(int on) {
  // A repeated on call is skipped, since saving again would store the changed settings and off
  // could not restore the first ones.
  if (on && !g_keys_on && isatty(0)) {
    if (tcgetattr(0, &g_saved) != 0) return;
    struct termios t = g_saved;
    t.c_lflag &= ~(ICANON | ECHO);
    // With VMIN and VTIME both 0, a read returns at once even when no byte is waiting.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &t) == 0) g_keys_on = true;
  } else if (!on && g_keys_on) {
    tcsetattr(0, TCSANOW, &g_saved);
    g_keys_on = false;
  }
}

void plat_term_write(const char *text, size_t n) {
  while (n > 0) {
    // A write may take part of the text, so the loop goes on from there; an error drops the rest.
    ssize_t w = write(1, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

int plat_term_read_key() {
  struct pollfd p = {0, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return -1;
  unsigned char c;
  return read(0, &c, 1) == 1 ? c : -1;
}

void plat_term_wait_key(int ms) {
  struct pollfd p = {0, POLLIN, 0};
  poll(&p, 1, ms);
}
