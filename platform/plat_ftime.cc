#include "plat_ftime.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {
PlatTimeHook time_hook = nullptr;
}

time_t plat_time_now() { return time_hook ? time_hook() : time(nullptr); }

void plat_time_set_hook(PlatTimeHook hook) { time_hook = hook; }

int plat_local_tm(time_t t, struct tm *out) { return localtime_r(&t, out) ? 0 : -1; }

time_t plat_local_mktime(struct tm *tm) {
  tm->tm_isdst = -1;
  return mktime(tm);
}

const char *plat_tz_name(int dst) {
  tzset();
  const char *name = tzname[dst ? 1 : 0];
  return name ? name : "";
}

void plat_tz_reset() { tzset(); }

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
