// Runtime directory and directory waits (inotify watches kept for the life of the process).
#include "platform/plat_rundir.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// An existing name counts as success, also when another process made it first, but only if stat
// finds a directory there and not a file.
bool make_dir(const std::string &d) {
  if (mkdir(d.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st;
    return stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

struct Watch {
  // -1 means no watch yet and -2 that adding the watch failed, which is not tried again. When
  // inotify_init1 itself fails the value stays -1, so the next wait tries anew.
  int fd = -1;
};

std::map<std::string, Watch> &watches() {
  static auto *m = new std::map<std::string, Watch>;
  return *m;
}

std::string find_rundir(const char *sub);

long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

std::string plat_rundir(const char *sub) {
  // The last answer holds while the environment names the same place.
  static auto *known = new std::map<std::string, std::string>;
  const char *xv = getenv("XDG_RUNTIME_DIR"), *tv = getenv("TMPDIR");
  // Unset and empty variables give the same key, which is right because find_rundir treats them
  // alike.
  std::string key = std::string(xv != nullptr ? xv : "") + '\n' + (tv != nullptr ? tv : "") + '\n' +
                    (sub != nullptr ? sub : "");
  auto it = known->find(key);
  if (it != known->end()) return it->second;
  std::string found = find_rundir(sub);
  // A failure is not kept, so the next call tries to make the directory again.
  if (!found.empty()) (*known)[key] = found;
  return found;
}

namespace {

std::string find_rundir(const char *sub) {
  std::string base;
  const char *x = getenv("XDG_RUNTIME_DIR");
  // Only absolute paths are accepted. With neither variable usable, user id 1000 and sub "x", the
  // result is /tmp/tev-1000/x.
  if (x != nullptr && *x == '/') {
    base = x;
  } else {
    const char *t = getenv("TMPDIR");
    base = (t != nullptr && *t == '/') ? t : "/tmp";
    base += "/tev-" + std::to_string(static_cast<unsigned long>(getuid()));
    if (!make_dir(base)) return "";
  }
  if (sub == nullptr || *sub == 0) return base;
  std::string d = base + "/" + sub;
  return make_dir(d) ? d : "";
}

}  // namespace

int plat_dir_wait(const std::string &dir, int ms, const char *prefix) {
  Watch &w = watches()[dir.empty() ? std::string(".") : dir];
  if (w.fd == -1) {
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd >= 0 &&
        inotify_add_watch(w.fd, dir.empty() ? "." : dir.c_str(),
                          IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                              IN_MOVED_FROM | IN_ATTRIB) < 0) {
      close(w.fd);
      w.fd = -2;
    }
  }
  if (w.fd < 0) {
    // Nothing can be watched, so the caller is told to look for itself; the short sleep keeps its
    // loop from spinning.
    struct timespec ts = {0, 1000000L};
    nanosleep(&ts, nullptr);
    return 1;
  }
  size_t plen = prefix != nullptr ? std::strlen(prefix) : 0;
  // The end time is fixed once, so events for other names do not lengthen the wait. A zero or
  // negative ms still takes one look at the queue.
  long until = now_ms() + (ms > 0 ? ms : 0);
  for (;;) {
    long left = until - now_ms();
    struct pollfd p = {w.fd, POLLIN, 0};
    if (poll(&p, 1, left > 0 ? static_cast<int>(left) : 0) <= 0) return 0;
    alignas(struct inotify_event) char buf[4096];
    bool hit = false;
    ssize_t n;
    // Reads until the non-blocking descriptor is empty, so a burst of changes ends one wait and
    // not several.
    while ((n = read(w.fd, buf, sizeof buf)) > 0) {
      for (char *q = buf; q < buf + n;) {
        auto *ev = reinterpret_cast<struct inotify_event *>(q);
        // Events about the directory itself carry no name and count only without a prefix. A queue
        // overflow always counts, because the lost events may have included a match.
        if (plen == 0 || (ev->len > 0 && std::strncmp(ev->name, prefix, plen) == 0) ||
            (ev->mask & IN_Q_OVERFLOW))
          hit = true;
        // Events vary in size: the name, with its padding, follows the fixed part.
        q += sizeof(struct inotify_event) + ev->len;
      }
    }
    if (hit) return 1;
  }
}
