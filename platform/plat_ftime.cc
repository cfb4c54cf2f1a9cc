#include "plat_ftime.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {
PlatTimeHook time_hook = nullptr;

// The last instants converted to local time, per thread: file times read one after another are
// mostly a few instants. An entry holds while the library's zone is the one it was made in: each
// call here that reads TZ again starts a new generation, and the zone's names and offset as the
// library holds them are compared as well, for a zone read again elsewhere.
struct LocalEntry {
  time_t t;
  struct tm tm;
  unsigned gen;
  long zone_offset;
  const char *std_name;
  const char *dst_name;
};
constexpr int kLocalEntries = 2;
unsigned zone_gen = 1;  // 0 marks an unused entry
thread_local LocalEntry local_cache[kLocalEntries];
thread_local int local_next = 0;

void new_zone_gen() { __atomic_add_fetch(&zone_gen, 1, __ATOMIC_RELAXED); }
}  // namespace

time_t plat_time_now() { return time_hook ? time_hook() : time(nullptr); }

void plat_time_set_hook(PlatTimeHook hook) { time_hook = hook; }

int plat_local_tm(time_t t, struct tm *out) {
  unsigned gen = __atomic_load_n(&zone_gen, __ATOMIC_RELAXED);
  for (const LocalEntry &e : local_cache)
    if (e.gen == gen && e.t == t && e.zone_offset == timezone && e.std_name == tzname[0] &&
        e.dst_name == tzname[1]) {
      *out = e.tm;
      return 0;
    }
  if (localtime_r(&t, out) == nullptr) return -1;
  // The zone's globals are read after the conversion, which loads the zone on first use.
  LocalEntry &e = local_cache[local_next];
  local_next = (local_next + 1) % kLocalEntries;
  e = LocalEntry{t, *out, gen, timezone, tzname[0], tzname[1]};
  return 0;
}

time_t plat_local_mktime(struct tm *tm) {
  tm->tm_isdst = -1;
  time_t t = mktime(tm);  // reads TZ again
  new_zone_gen();
  return t;
}

const char *plat_tz_name(int dst) {
  tzset();
  new_zone_gen();
  const char *name = tzname[dst ? 1 : 0];
  return name ? name : "";
}

void plat_tz_reset() {
  tzset();
  new_zone_gen();
}

int plat_file_mtime(const char *path, time_t *out) {
  struct stat st;
  if (path == nullptr || *path == 0 || stat(path, &st) != 0) return -1;
  *out = st.st_mtime;
  return 0;
}

int plat_file_set_mtime(const char *path, time_t t) {
  if (path == nullptr || *path == 0) return -1;
  struct timespec ts[2];
  ts[0].tv_sec = t;
  ts[0].tv_nsec = 0;
  ts[1] = ts[0];
  return utimensat(AT_FDCWD, path, ts, 0) == 0 ? 0 : -1;
}
