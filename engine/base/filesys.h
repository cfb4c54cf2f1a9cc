// File, drive and time helpers of the build engine: drive and directory queries, directory
// scanning and wildcard expansion, existence and attributes (with emulated read/write/execute
// modes), file search along directory and extension lists, copying, size setting, executable
// kinds, the packed DOS date and time (DosTime) in which file and footprint times travel,
// touching, delays, the system's name and version, and little-endian field helpers.
//
// Paths are POSIX paths (paths.h): no drive prefix, '/' separates. The system has one drive, C:
// (number 3), fixed and local, whose root is '/'; curdir gives the current directory without a
// drive prefix. Allocated results come from mem_alloc and go back through mem_free.
//
// DosTime, 32 bits: 0-4 seconds / 2, 5-10 minutes, 11-15 hours, 16-20 day, 21-24 month (1-12),
// 25-31 year - 1980. 0 means no time. Conversions go through local time with the daylight-saving
// flag taken from the zone's rules, so a time set on a file reads back the same in summer.
//
// Emulated modes: 0x550 for a read-only file, 0xFF0 otherwise; 0x330 are the write bits; bit 0x20
// of a mode decides the read-only attribute when a mode is set.
//
// Signatures:
//   int curdrv()                           'C'
//   char *curdir(int letter)               allocated current directory of the drive (0: current);
//                                          null for a drive that does not exist
//   int drv_index(int letter)              upper-cased letter - 'A'; 0 gives the current drive's (2)
//   int drv_of(const char *path)           0: POSIX paths name no drive
//   int drv_type(int letter)               1 local, 2 network, -1 unknown or absent; cached per
//                                          drive A to Z for the life of the library
//   int drv_is_net(int letter)             1 when drv_type is 2
//   int isremov(int letter)                1 removable (or not a letter, or the query failed), 0 fixed
//   int dir_first(const char *pattern, unsigned attr, FindRecord *f)   0 when an entry was found
//   int dir_next(FindRecord *f)            0 when an entry was found
//   int dir_scan(const char *dir, unsigned attr, FindRecord *f)   0 found, 1 at the end, -1 out of
//                                          memory; a record whose name is empty starts the search
//   FileNameNode *expand(const char *pattern, int keep_dir)   list of the matching files, null when
//                                          none (or when memory ran out: nothing is kept then)
//   int exists(const char *path), is_dir(const char *path)   1 or 0
//   int getmod(const char *path)           DOS attributes, -1 absent
//   int setmod(const char *path, int attr) 0, the system's error, -1 for a null or empty path
//   int priv_get(const char *path, uint16_t *mode)   0, -1 absent
//   int priv_set(const char *path, uint16_t mode)    result of setmod
//   int priv_change(const char *path, uint16_t set, uint16_t clear)
//   int priv_get_owner(const char *path, long *owner), priv_set_owner(path, owner, group)   -1
//   char *findf(const char *name, const char *dirs, const char *exts)   ';'-separated lists
//   char *findf_dir(const char *dir, const char *name, const char *exts)
//   int fcopy(const char *src, int src_handle, const char *dst, int dst_handle, int16_t *status,
//             FcopyProgress progress)   status: 0 done, 1 source, 2 destination cannot be opened,
//                                          3 read error (or no memory for the buffer), 4 write error
//   int fcopy_names(const char *src, const char *dst, int16_t *status)
//   int fsize(const char *path, int handle, long length)   the handle, or -1
//   int exe_type(const char *path)         0 cannot open, 1 not a program, 2 MS-DOS, 3 Windows (and
//                                          what Linux runs directly: ELF and "#!" scripts),
//                                          4, 5, 6 OS/2 NE kinds, 7 LX, 8 PE
//   DosTime dostime_now(DosTime *out)
//   DosTime dostime_from_time(time_t t)    0 for an instant outside the years 1980 to 2107
//   time_t dostime_to_time(DosTime d)      0 when the fields give no valid time
//   const char *dostime_text(const DosTime *d)   "05 Mar 1994 07:03:08"; static, overwritten
//   DosTime mtime(const char *path, DosTime *out), atime(const char *path, DosTime *out) (0)
//   int stime(const char *path, DosTime d)        0 done, -1 failed
//   int touch_at(const char *path, DosTime d, int create)   -1 cannot create, -2 absent
//   int touch_now(const char *path, int create)   1 when created empty
//   int touch(const char *path)
//   void delay(uint16_t ms), delay_ticks(uint16_t ms)   yields until the tick count has moved on
//   uint8_t *os_major_ptr(), *os_minor_ptr()   the system-version bytes (3 and 10 until the
//                                          library's start routine sets the major byte to 5)
//   const char *os_version_text()          "M.mm"; os_name() "MSDOS"; os_family() "DOS"
//   uint16_t intel_get16(const void *p); uint32_t intel_get32(const void *p)
//   void intel_put16(void *p, uint16_t v), intel_put32(void *p, uint32_t v)
//   uint32_t bldlong(uint16_t high, uint16_t low)
//   void rotl16(uint16_t *w, int count), rotr16(uint16_t *w, int count)
#ifndef TEV_ENGINE_BASE_FILESYS_H
#define TEV_ENGINE_BASE_FILESYS_H

#include <cstdint>
#include <ctime>

#include "platform/plat_fs.h"

typedef uint32_t DosTime;

// A directory search in progress and the entry it found last. Names are Linux names (up to 255
// bytes), not 8.3 names. A record whose name is empty is not searching.
struct FindRecord {
  PlatFind search;   // the search state
  uint8_t attr = 0;  // PLAT_A_* bits
  uint16_t time = 0; // DOS packed time (low half of the DosTime)
  uint16_t date = 0; // DOS packed date (high half)
  uint32_t size = 0; // bytes; 0xFFFFFFFF for a larger file
  char name[256] = {};
};

// A node of the list that expand returns: the name lives in the same block, right behind the
// link. Each node is freed with mem_free.
struct FileNameNode {
  FileNameNode *next;
  char name[];
};

// Called by fcopy before and after each block is written.
typedef void (*FcopyProgress)(const char *src, int src_handle, const char *dst, int dst_handle);

int curdrv();
char *curdir(int letter);
int drv_index(int letter);
int drv_of(const char *path);
int drv_type(int letter);
int drv_is_net(int letter);
int isremov(int letter);
int dir_first(const char *pattern, unsigned attr, FindRecord *f);
int dir_next(FindRecord *f);
int dir_scan(const char *dir, unsigned attr, FindRecord *f);
FileNameNode *expand(const char *pattern, int keep_dir);

int exists(const char *path);
int is_dir(const char *path);
int getmod(const char *path);
int setmod(const char *path, int attr);
int priv_get(const char *path, uint16_t *mode);
int priv_set(const char *path, uint16_t mode);
int priv_change(const char *path, uint16_t set, uint16_t clear);
int priv_get_owner(const char *path, long *owner);
int priv_set_owner(const char *path, long owner, long group);
char *findf(const char *name, const char *dirs, const char *exts);
char *findf_dir(const char *dir, const char *name, const char *exts);
int fcopy(const char *src, int src_handle, const char *dst, int dst_handle, int16_t *status,
          FcopyProgress progress);
int fcopy_names(const char *src, const char *dst, int16_t *status);
int fsize(const char *path, int handle, long length);
int exe_type(const char *path);

DosTime dostime_now(DosTime *out);
DosTime dostime_from_time(time_t t);
time_t dostime_to_time(DosTime d);
const char *dostime_text(const DosTime *d);
DosTime mtime(const char *path, DosTime *out);
DosTime atime(const char *path, DosTime *out);
int stime(const char *path, DosTime d);
int touch_at(const char *path, DosTime d, int create);
int touch_now(const char *path, int create);
int touch(const char *path);
void delay(uint16_t ms);
void delay_ticks(uint16_t ms);

uint8_t *os_major_ptr();
uint8_t *os_minor_ptr();
const char *os_version_text();
const char *os_name();
const char *os_family();
uint16_t intel_get16(const void *p);
uint32_t intel_get32(const void *p);
void intel_put16(void *p, uint16_t v);
void intel_put32(void *p, uint32_t v);
uint32_t bldlong(uint16_t high, uint16_t low);
void rotl16(uint16_t *w, int count);
void rotr16(uint16_t *w, int count);

#endif
