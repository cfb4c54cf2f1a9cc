// DosTime: packing and unpacking through local time, file times, touching and delays.
#include <cstring>

#include "engine/base/dllio.h"
#include "engine/base/filesys.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"
#include "platform/plat_ftime.h"
#include "platform/plat_yield.h"

namespace {

// Month names by the month field; the field's values 0 and 13 to 15 name no month.
const char *const kMonthNames[16] = {"xxx", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                                     "Aug", "Sep", "Oct", "Nov", "Dec", "xxx", "xxx", "xxx"};

char text_buf[64];

constexpr int kBaseYear = 1980;
constexpr int kLastYear = kBaseYear + 127;

int days_in_month(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

DosTime dostime_from_time(time_t t) {
  struct tm tm;
  if (plat_local_tm(t, &tm) != 0) return 0;
  int year = tm.tm_year + 1900;
  if (year < kBaseYear || year > kLastYear) return 0;  // the year field cannot hold it
  return static_cast<DosTime>(year - kBaseYear) << 25 | static_cast<DosTime>(tm.tm_mon + 1) << 21 |
         static_cast<DosTime>(tm.tm_mday) << 16 | static_cast<DosTime>(tm.tm_hour) << 11 |
         static_cast<DosTime>(tm.tm_min) << 5 | static_cast<DosTime>(tm.tm_sec / 2);
}

DosTime dostime_now(DosTime *out) {
  time_t now = plat_time_now();
  DosTime d = now == 0 ? 0 : dostime_from_time(now);
  if (out) *out = d;
  return d;
}

time_t dostime_to_time(DosTime d) {
  int sec = static_cast<int>(d & 0x1F) * 2;
  int min = static_cast<int>(d >> 5 & 0x3F);
  int hour = static_cast<int>(d >> 11 & 0x1F);
  int day = static_cast<int>(d >> 16 & 0x1F);
  int month = static_cast<int>(d >> 21 & 0x0F);
  int year = static_cast<int>(d >> 25) + kBaseYear;
  if (sec > 59 || min > 59 || hour > 23 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month))
    return 0;
  struct tm tm = {};
  tm.tm_sec = sec;
  tm.tm_min = min;
  tm.tm_hour = hour;
  tm.tm_mday = day;
  tm.tm_mon = month - 1;
  tm.tm_year = year - 1900;
  time_t t = plat_local_mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : t;
}

const char *dostime_text(const DosTime *d) {
  DosTime v = d ? *d : 0;
  // "%02.2d %s %4.4d %2.2d:%02.2d:%02.2d": with a precision the 0 flag and the width change nothing
  dll_sprintf(text_buf, "%.2d %s %.4d %.2d:%.2d:%.2d", static_cast<int>(v >> 16 & 0x1F),
              kMonthNames[v >> 21 & 0x0F], static_cast<int>(v >> 25) + kBaseYear,
              static_cast<int>(v >> 11 & 0x1F), static_cast<int>(v >> 5 & 0x3F),
              static_cast<int>(v & 0x1F) * 2);
  return text_buf;
}

DosTime mtime(const char *path, DosTime *out) {
  time_t t;
  DosTime d = plat_file_mtime(path, &t) == 0 ? dostime_from_time(t) : 0;
  if (out) *out = d;
  return d;
}

DosTime atime(const char *, DosTime *out) {
  if (out) *out = 0;
  return 0;
}

int stime(const char *path, DosTime d) {
  time_t t = dostime_to_time(d);
  if (t == 0) return -1;
  return plat_file_set_mtime(path, t);
}

namespace {

// 1 when the file exists, 0 when it was created empty, -1 when it cannot be created, -2 when it
// is absent and not to be created.
int make_present(const char *path, int create) {
  if (exists(path)) return 1;
  if (!create) return -2;
  int fd = plat_file_create(path);
  if (fd == -1) return -1;
  plat_file_close(fd);
  return 0;
}

}  // namespace

int touch_at(const char *path, DosTime d, int create) {
  int r = make_present(path, create);
  if (r < 0) return r;
  return stime(path, d);
}

int touch_now(const char *path, int create) {
  int r = make_present(path, create);
  if (r < 0) return r;
  if (r == 0) return 1;  // created now: its time is the current one
  return stime(path, dostime_now(nullptr));
}

int touch(const char *path) { return touch_now(path, 1); }

void delay(uint16_t ms) {
  if (ms != 0) delay_ticks(ms);
}

void delay_ticks(uint16_t ms) {
  uint32_t start = plat_tick_count();
  while (plat_tick_count() - start < ms) plat_yield();
}
