// The clipboard emulation (layout in plat_clip.h).
#include "platform/plat_clip.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/plat_rundir.h"

namespace {

// Eight bytes without a terminating zero, hence compared by length and not as a string.
constexpr char kMagic[8] = {'T', 'E', 'V', 'C', 'L', 'I', 'P', '1'};
// Bytes 0-7 hold the magic, 8-15 the counter, 16-17 the task, 18 the kind, 19 the text flag and
// 20-23 the text length, numbers low byte first. The text follows at offset 24.
constexpr size_t kHeader = 24;

std::string *g_dir_hook = nullptr;
std::string *g_selected = nullptr;  // the session clipboard in use; null: the user's

struct Contents {
  uint64_t counter = 0;
  uint16_t task = 0;
  int kind = 0;
  bool has_text = false;
  std::string text;
};

// The clipboard this process holds open; lock_fd >= 0 marks it as open. Changes collect in pending
// and reach the disk only in plat_clip_close.
struct OpenState {
  int lock_fd = -1;
  uint16_t task = 0;
  int kind = 0;
  bool changed = false;
  Contents pending;
} g_open;

std::string base_dir() { return g_dir_hook != nullptr ? *g_dir_hook : plat_rundir("clipboard"); }

std::string session_dir(const std::string &base, const std::string &name) {
  return base.empty() ? std::string() : base + "/" + name;
}

// A session clipboard is a subdirectory of the base directory. The result is empty when there is
// no base, which callers must check.
std::string dir() {
  std::string base = base_dir();
  if (g_selected == nullptr) return base;
  return session_dir(base, *g_selected);
}

// The name becomes a path component, so slashes and dots are refused.
bool valid_name(const std::string &n) {
  if (n.empty() || n.size() > 32) return false;
  for (char c : n)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// The session clipboards this process made, removed at its end (not at the end of a forked
// child, which inherits the list).
struct Made {
  pid_t pid;
  std::string dir;
};
// Allocated once and never destroyed, so the exit handler can still walk it.
std::vector<Made> &made() {
  static auto *v = new std::vector<Made>;
  return *v;
}

void remove_made() {
  for (const Made &m : made()) {
    if (m.pid != getpid()) continue;
    unlink((m.dir + "/data").c_str());
    unlink((m.dir + "/lock").c_str());
    rmdir(m.dir.c_str());  // stays when something else is in it
  }
  made().clear();
}

uint64_t get64(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void put64(unsigned char *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads "data": false when it is missing or damaged (an empty clipboard).
bool read_contents(const std::string &d, Contents *c, bool header_only) {
  *c = Contents{};
  int fd = open((d + "/data").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char h[kHeader];
  bool ok = pread(fd, h, kHeader, 0) == static_cast<ssize_t>(kHeader) &&
            std::memcmp(h, kMagic, sizeof kMagic) == 0;
  if (ok) {
    c->counter = get64(h + 8);
    c->task = static_cast<uint16_t>(h[16] | h[17] << 8);
    c->kind = h[18];
    c->has_text = h[19] != 0;
    uint32_t n = h[20] | h[21] << 8 | h[22] << 16 | static_cast<uint32_t>(h[23]) << 24;
    // Callers that need just the counter or owner skip the text.
    if (c->has_text && !header_only) {
      c->text.resize(n);
      size_t got = 0;
      while (got < n) {
        ssize_t r = pread(fd, c->text.data() + got, n - got, static_cast<off_t>(kHeader + got));
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      // Text shorter than the header promises makes the whole clipboard count as empty.
      if (got < n) ok = false;
    }
  }
  close(fd);
  if (!ok) *c = Contents{};
  return ok;
}

// Writes a temporary file and renames it over "data", so a reader without the lock sees the old
// contents or the new, not a mixture. The process number keeps the temporary names of different
// processes apart.
bool write_contents(const std::string &d, const Contents &c) {
  std::string tmp = d + "/data." + std::to_string(static_cast<long>(getpid())) + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  unsigned char h[kHeader] = {};
  std::memcpy(h, kMagic, sizeof kMagic);
  put64(h + 8, c.counter);
  h[16] = static_cast<unsigned char>(c.task);
  h[17] = static_cast<unsigned char>(c.task >> 8);
  h[18] = static_cast<unsigned char>(c.kind);
  h[19] = c.has_text ? 1 : 0;
  uint32_t n = c.has_text ? static_cast<uint32_t>(c.text.size()) : 0;
  for (int i = 0; i < 4; ++i) h[20 + i] = static_cast<unsigned char>(n >> (8 * i));
  std::string all(reinterpret_cast<char *>(h), kHeader);
  if (c.has_text) all += c.text;
  size_t done = 0;
  while (done < all.size()) {
    ssize_t w = write(fd, all.data() + done, all.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  bool ok = done == all.size();
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), (d + "/data").c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

}  // namespace

// Returns 0 when opened, 1 when this or another process holds it, and -1 when the directory or
// lock file cannot be used.
int plat_clip_open(uint16_t task, int kind) {
  if (g_open.lock_fd >= 0) return 1;
  std::string d = dir();
  if (d.empty()) return -1;
  // The lock has its own file because each write replaces "data" with a new one, which a lock on
  // the old file would not cover.
  int fd = open((d + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return 1;
  }
  g_open.lock_fd = fd;
  g_open.task = task;
  g_open.kind = kind;
  g_open.changed = false;
  // Read after the lock is taken, so no other opener can change the contents in between. A failed
  // read leaves pending empty.
  read_contents(d, &g_open.pending, false);
  return 0;
}

int plat_clip_empty() {
  if (g_open.lock_fd < 0) return -1;
  g_open.pending.has_text = false;
  g_open.pending.text.clear();
  g_open.changed = true;
  return 0;
}

int plat_clip_set_text(const char *data, size_t size) {
  if (g_open.lock_fd < 0) return -1;
  g_open.pending.has_text = true;
  // Null data stores an empty text, which still counts as text, unlike plat_clip_empty.
  g_open.pending.text.assign(data != nullptr ? data : "", data != nullptr ? size : 0);
  g_open.changed = true;
  return 0;
}

int plat_clip_close() {
  if (g_open.lock_fd < 0) return -1;
  int rc = 0;
  if (g_open.changed) {
    std::string d = dir();
    Contents now;
    // The new counter is the stored one plus 1, so a counter of 4 becomes 5. Closing without a
    // change leaves it alone.
    read_contents(d, &now, true);
    g_open.pending.counter = now.counter + 1;
    g_open.pending.task = g_open.task;
    g_open.pending.kind = g_open.kind;
    if (d.empty() || !write_contents(d, g_open.pending)) rc = -1;
  }
  flock(g_open.lock_fd, LOCK_UN);
  close(g_open.lock_fd);
  // Also done after a failed write: the clipboard is closed and the pending change is gone.
  g_open = OpenState{};
  return rc;
}

char *plat_clip_get_text(size_t *size) {
  Contents c;
  const Contents *src = &c;
  // While it is open, this process sees its own unwritten changes.
  if (g_open.lock_fd >= 0) src = &g_open.pending;
  else read_contents(dir(), &c, false);
  if (!src->has_text) return nullptr;
  // The caller frees the buffer. The added zero byte is not part of the reported size.
  char *out = static_cast<char *>(malloc(src->text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, src->text.data(), src->text.size());
  out[src->text.size()] = 0;
  if (size != nullptr) *size = src->text.size();
  return out;
}

uint64_t plat_clip_counter() {
  Contents c;
  read_contents(dir(), &c, true);
  return c.counter;
}

int plat_clip_owner(uint16_t *task, int *kind) {
  Contents c;
  bool ok = read_contents(dir(), &c, true);
  if (task != nullptr) *task = c.task;
  if (kind != nullptr) *kind = c.kind;
  return ok ? 0 : -1;
}

int plat_clip_wait(uint64_t counter, int ms) {
  std::string d = dir();
  // A change made before the call is reported at once, without waiting.
  if (plat_clip_counter() != counter) return 1;
  plat_dir_wait(d, ms, "data");
  return plat_clip_counter() != counter ? 1 : 0;
}

int plat_clip_select(const char *name, bool create) {
  std::string n = name != nullptr ? name : "";
  if (!n.empty() && !valid_name(n)) return -1;
  // Must come before the selection changes, because closing writes to whatever dir() returns at
  // that moment.
  if (g_open.lock_fd >= 0) plat_clip_close();
  delete g_selected;
  g_selected = n.empty() ? nullptr : new std::string(n);
  if (g_selected != nullptr && create) {
    std::string d = dir();
    // Only a directory made by this call is listed for removal at exit; one that already existed
    // stays. A failed mkdir still returns 0.
    if (!d.empty() && mkdir(d.c_str(), 0700) == 0) {
      static std::once_flag once;
      std::call_once(once, [] { std::atexit(remove_made); });
      made().push_back(Made{getpid(), d});
    }
  }
  return 0;
}

std::string plat_clip_selected() { return g_selected != nullptr ? *g_selected : std::string(); }

std::string plat_clip_path() {
  std::string d = dir();
  struct stat st;
  // An empty result means that the directory does not exist yet or cannot be used.
  if (d.empty() || stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  return d;
}

void plat_clip_set_dir(const char *d) {
  // Pending changes go to the old directory before the hook is replaced.
  if (g_open.lock_fd >= 0) plat_clip_close();
  delete g_dir_hook;
  g_dir_hook = d != nullptr ? new std::string(d) : nullptr;
}
