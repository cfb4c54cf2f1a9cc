// Recording handler for SIGINT and SIGTERM.
#include "plat_signal.h"

#include <signal.h>

#include <atomic>

namespace {

std::atomic<int> recorded{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free cell");

bool installed = false;
struct sigaction old_int, old_term;

void record(int sig) {
  int expected = 0;
  recorded.compare_exchange_strong(expected, sig);  // keep the first of several
}

}  // namespace

void plat_signal_install() {
  // A second install would save record itself as the earlier handler, and uninstall could then
  // never put the real one back.
  if (installed) return;
  struct sigaction sa = {};
  sa.sa_handler = record;
  sigemptyset(&sa.sa_mask);
  // Lets calls such as a blocking read resume after the signal; poll and nanosleep still return
  // early with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);
  installed = true;
}

void plat_signal_uninstall() {
  if (installed) {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    installed = false;
  }
  recorded.store(0);
}

// Reads and clears in one step, so a signal arriving in between is not lost.
int plat_signal_take() { return recorded.exchange(0); }
