/*
 * Turns a broken-down time into text under the control of a format string. One loop copies
 * ordinary characters and hands each "%" to a conversion step, which may run the loop again on a
 * nested format taken from the locale or built in. All writing goes through one bounded append
 * that shares a cursor and a byte count, so nested formats fill the same buffer and the first
 * failure unwinds the whole call. Number text is made in an allocated block that is released right
 * after it is copied. The packed file time is unpacked into the same structure and formatted with
 * "%c".
 */
#include "engine/base/nlstime.h"

#include <cstring>

#include "engine/base/dbcs.h"
#include "engine/base/locales.h"
#include "engine/base/mem.h"
#include "platform/plat_ftime.h"

namespace {

// The outermost format has depth 0, so depths 0 to 8 are accepted and the call at depth 9 fails.
constexpr int kMaxNesting = 8;  // a locale format that names itself must not recurse for ever

char locale_text_buf[256];

// Output state of one nls_strftime call: the text is buf[0 .. *count), room for the NUL is kept.
struct Out {
  // Pointers rather than values, so that nested formats and the caller's own cursors advance
  // together. *out must always equal the buffer start plus *count.
  char **out;
  uint16_t *count;
  uint16_t size;
};

bool put(const Out &o, const char *s, size_t n) {
  // The extra 1 reserves the NUL: with 13 bytes written and a size of 16, four more need 13 + 4 +
  // 1 = 18 and are refused. Nothing is written on refusal.
  if (static_cast<size_t>(*o.count) + n + 1 > o.size) return false;
  std::memcpy(*o.out, s, n);
  *o.out += n;
  *o.count = static_cast<uint16_t>(*o.count + n);
  return true;
}

// A missing locale text counts as an empty one and does not fail the conversion.
bool put_text(const Out &o, const char *s) { return put(o, s ? s : "", s ? std::strlen(s) : 0); }

bool put_num(const Out &o, int value, int width, bool zero_pad) {
  // The range is tested before the narrowing cast, because 65536 would otherwise become 0 and
  // print as a valid number.
  if (value < 0 || value > 0xFFFF) return false;
  char *t = nls_num_text(static_cast<uint16_t>(value), width, zero_pad);
  if (t == nullptr) return false;
  bool ok = put(o, t, static_cast<size_t>(width));
  mem_free(t);
  return ok;
}

bool format(const char *fmt, const Out &o, const struct tm *tm, int depth);

// Handles one "%" sequence. The format cursor moves past it before the work is done, so after a
// failure it may already stand behind the conversion, and a nested format may have left part of
// its text in the buffer.
bool conv(const char **fmt, const Out &o, const struct tm *tm, int depth) {
  const char *p = *fmt;  // at the "%"
  char c = p[1];
  if (c == 0) {  // a "%" at the end is copied and ends the format
    if (!put(o, "%", 1)) return false;
    *fmt = p + 1;
    return true;
  }
  *fmt = p + 2;
  const LocaleTimeNames *names = locale_time();
  // Both indexes go straight into the name tables, so they are checked here; only the conversions
  // that use a name depend on the result.
  bool wday_ok = tm->tm_wday >= 0 && tm->tm_wday <= 6;
  bool mon_ok = tm->tm_mon >= 0 && tm->tm_mon <= 11;
  // Hours 0 and 12 both leave remainder 0 and show as 12, while 13 gives 1. A negative hour stays
  // negative and is rejected by put_num.
  int hour12 = tm->tm_hour % 12 == 0 ? 12 : tm->tm_hour % 12;
  switch (c) {
    case 'a': return wday_ok && put_text(o, names->short_day[tm->tm_wday]);
    case 'A': return wday_ok && put_text(o, names->long_day[tm->tm_wday]);
    case 'b':
    case 'h': return mon_ok && put_text(o, names->short_month[tm->tm_mon]);
    case 'B': return mon_ok && put_text(o, names->long_month[tm->tm_mon]);
    case 'c':
    case 'C': return format(names->date_time_fmt, o, tm, depth + 1);
    case 'd': return put_num(o, tm->tm_mday, 2, true);
    case 'e': return put_num(o, tm->tm_mday, 2, false);
    case 'D': return format("%m/%d/%y", o, tm, depth + 1);
    case 'H':
    case 'k': return put_num(o, tm->tm_hour, 2, true);
    case 'I': return put_num(o, hour12, 2, true);
    case 'l': return put_num(o, hour12, 2, false);
    case 'j': return put_num(o, tm->tm_yday + 1, 3, true);
    case 'm': return put_num(o, tm->tm_mon + 1, 2, true);
    case 'M': return put_num(o, tm->tm_min, 2, true);
    case 'n': return put(o, "\n", 1);
    case 'p': return put_text(o, names->ampm[tm->tm_hour >= 12 ? 1 : 0]);
    case 'r': return format("%I:%M:%S %p", o, tm, depth + 1);
    case 'R': return format("%H:%M", o, tm, depth + 1);
    case 'S': return put_num(o, tm->tm_sec, 2, true);
    case 't': return put(o, "\t", 1);
    case 'T': return format("%H:%M:%S", o, tm, depth + 1);
    // Week number counted from the first Sunday; days before it are week 0. For Monday 1 January
    // 2024 (yday 0, wday 1) this gives (0 + 7 - 1) / 7 = 0.
    case 'U': return put_num(o, (tm->tm_yday + 7 - tm->tm_wday) / 7, 2, true);
    // The same count with weeks starting on Monday: (wday + 6) % 7 renumbers Monday as 0, so 1
    // January 2024 gives (0 + 7 - 0) / 7 = 1.
    case 'W': return put_num(o, (tm->tm_yday + 7 - (tm->tm_wday + 6) % 7) / 7, 2, true);
    case 'w': return put_num(o, tm->tm_wday, 1, true);
    case 'x': return format(names->date_fmt, o, tm, depth + 1);
    case 'X': return format(names->time_fmt, o, tm, depth + 1);
    // The remainder of a negative year is negative in C++, hence the added 100: tm_year -1 (1899)
    // gives 99.
    case 'y': return put_num(o, (tm->tm_year % 100 + 100) % 100, 2, true);
    case 'Y': return put_num(o, tm->tm_year + 1900, 4, true);
    case 'Z': return put_text(o, plat_tz_name(tm->tm_isdst > 0));
    case '%': return put(o, "%", 1);
    default: return put(o, p, 2);
  }
}

bool format(const char *fmt, const Out &o, const struct tm *tm, int depth) {
  if (depth > kMaxNesting) return false;
  if (fmt == nullptr) return true;
  while (*fmt != 0) {
    // The pair test must come before the "%" test, otherwise a second byte equal to "%" would
    // start a conversion.
    int n = mb_charlen(fmt, 2);
    if (n == 2) {
      if (!put(o, fmt, 2)) return false;
      fmt += 2;
    } else if (*fmt == '%') {
      if (!conv(&fmt, o, tm, depth)) return false;
    } else {
      if (!put(o, fmt, 1)) return false;
      fmt++;
    }
  }
  return true;
}

}  // namespace

int nls_strftime(char *buf, uint16_t size, const char *fmt, const struct tm *tm) {
  if (buf == nullptr || fmt == nullptr || tm == nullptr || size == 0) return 0;
  char *out = buf;
  uint16_t count = 0;
  if (!format(fmt, Out{&out, &count, size}, tm, 0)) {
    // Clears whatever was written before the failure, so the caller sees an empty string and not a
    // cut one.
    buf[0] = 0;
    return 0;
  }
  *out = 0;
  return count;
}

// Starts at the caller's position in the buffer and writes no NUL; the caller adds it, and put has
// kept room for it.
int nls_strftime_conv(const char **fmt, char **out, uint16_t *count, uint16_t size,
                      const struct tm *tm) {
  if (fmt == nullptr || *fmt == nullptr || out == nullptr || count == nullptr || tm == nullptr)
    return 0;
  return conv(fmt, Out{out, count, size}, tm, 0) ? 1 : 0;
}

char *nls_num_text(uint16_t value, int width, int zero_pad) {
  if (width <= 0) return nullptr;
  int digits = 1;
  // Starts at one digit, so the value 0 still prints as "0".
  for (unsigned v = value / 10; v != 0; v /= 10) digits++;
  if (digits > width) return nullptr;
  char *t = static_cast<char *>(mem_alloc(static_cast<size_t>(width) + 1));
  if (t == nullptr) return nullptr;
  unsigned v = value;
  for (int i = width - 1; i >= 0; i--) {
    // Filled from the right: 42 in width 4 has two digits, so positions 3 and 2 take '2' and '4'
    // and positions 1 and 0 take the padding.
    if (i >= width - digits)
      t[i] = static_cast<char>('0' + v % 10);
    else
      t[i] = zero_pad ? '0' : ' ';
    v /= 10;
  }
  t[width] = 0;
  return t;
}

const char *dostime_locale_text(const DosTime *d) {
  if (d == nullptr) return nullptr;
  DosTime v = *d;
  struct tm tm = {};
  // Seconds are stored halved, so the result is even. For 20 Dec 2026 13:05:08 the seconds field
  // is 4, the month field 12 (tm_mon 11) and the year field 46, giving tm_year 126.
  tm.tm_sec = static_cast<int>(v & 0x1F) * 2;
  tm.tm_min = static_cast<int>(v >> 5 & 0x3F);
  tm.tm_hour = static_cast<int>(v >> 11 & 0x1F);
  tm.tm_mday = static_cast<int>(v >> 16 & 0x1F);
  tm.tm_mon = static_cast<int>(v >> 21 & 0x0F) - 1;
  tm.tm_year = static_cast<int>(v >> 25) + 80;
  time_t t = plat_local_mktime(&tm);  // normalises, fills the days of the week and year
  if (t == static_cast<time_t>(-1)) return nullptr;
  struct tm local;
  if (plat_local_tm(t, &local) != 0) return nullptr;
  // A length of 0 means failure or an empty text, and both come back as null.
  if (nls_strftime(locale_text_buf, sizeof locale_text_buf, "%c", &local) == 0) return nullptr;
  return locale_text_buf;
}
