// Locale time formatting: the library's own strftime over the names and formats of the current
// locale's time category (locale_time(), locales.h), stepping over double-byte characters of the
// format whole, and the locale's text of a DosTime.
//
// Conversions: %a %A %b %h %B names; %c %C the locale's date-and-time format, %x its date and %X
// its time format, %D "%m/%d/%y", %r "%I:%M:%S %p", %R "%H:%M", %T "%H:%M:%S" (each formatted in
// turn, into the rest of the buffer); %d %H %k %I %j %m %M %S %U %W %y %Y zero-padded numbers,
// %e %l blank-padded, %w one digit; %p the morning or afternoon text; %n %t %%; %Z the zone's
// name. Any other conversion is copied as it stands; a "%" at the end of the format is copied.
// A day of the week or month outside its range, a number that does not fit its width, or formats
// nested more than eight deep fail the conversion.
//
// Signatures:
//   int nls_strftime(char *buf, uint16_t size, const char *fmt, const struct tm *tm)
//        length of the text (without its NUL), or 0 when it and its NUL do not fit, or for a null
//        buffer, format or time, or a size of 0
//   int nls_strftime_conv(const char **fmt, char **out, uint16_t *count, uint16_t size,
//                         const struct tm *tm)
//        1 with one conversion written at *out (*fmt at its "%"); both cursors and *count (bytes of
//        buf written so far, NUL not counted) moved on; 0 when it does not fit
//   char *nls_num_text(uint16_t value, int width, int zero_pad)
//        allocated text of exactly width characters, right-aligned; null when the value needs more
//        digits (or memory is short)
//   const char *dostime_locale_text(const DosTime *d)
//        the "%c" text of the time in a 256-byte static buffer shared by every task, or null
#ifndef TEV_ENGINE_BASE_NLSTIME_H
#define TEV_ENGINE_BASE_NLSTIME_H

#include <cstdint>
#include <ctime>

#include "engine/base/filesys.h"

int nls_strftime(char *buf, uint16_t size, const char *fmt, const struct tm *tm);
int nls_strftime_conv(const char **fmt, char **out, uint16_t *count, uint16_t size,
                      const struct tm *tm);
char *nls_num_text(uint16_t value, int width, int zero_pad);
const char *dostime_locale_text(const DosTime *d);

#endif
