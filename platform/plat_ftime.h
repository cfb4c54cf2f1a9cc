// Wall-clock time, local-time conversions and file times. Local time follows TZ; a local time is
// turned into a calendar time with the daylight-saving flag left to the zone's rules, so a time set
// in summer reads back as the same time.
#pragma once
#include <ctime>

// The current calendar time.
time_t plat_time_now();
// Test hook: while set, plat_time_now returns what the function returns. Null removes it.
typedef time_t (*PlatTimeHook)();
void plat_time_set_hook(PlatTimeHook hook);

// The local broken-down time of the instant: 0, or -1 when it cannot be expressed.
int plat_local_tm(time_t t, struct tm *out);
// The calendar time of the local broken-down time, or -1. Whether daylight saving is in force is
// decided from the zone's rules (tm_isdst is set to -1 first); the fields are normalised and the
// day of the week and of the year filled in.
time_t plat_local_mktime(struct tm *tm);
// The zone's name for standard time (dst 0) or daylight time (dst non-zero).
const char *plat_tz_name(int dst);
// Makes the library read TZ again (after a test changes it).
void plat_tz_reset();

// The file's modification time: 0, or -1 when it cannot be read.
int plat_file_mtime(const char *path, time_t *out);
// Sets the file's modification and access times: 0, or -1.
int plat_file_set_mtime(const char *path, time_t t);
