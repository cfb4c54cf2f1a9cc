// File search, drive and lock helpers of the workbench runtime library: thin helpers over the
// platform's file system. Paths are POSIX paths; the system has one drive, C: (number 3), whose root is
// '/', so directory texts carry no drive letter.
//
// Each search kind (file search, directory search, volume-label search) exists once per program; the
// names returned point into its state and are overwritten by the next call.
#pragma once
#include <cstdint>

// Directory that holds the file: the current directory first, then each ':'-separated entry of the
// environment variable var (empty entries skipped). Returns a zone copy (free with kp_freemem) of the
// absolute directory, with a trailing '/' when flag is non-zero, or null when the file is nowhere.
// Runs file searches of its own: a search in progress cannot be continued after it.
char *kp_pathfind(const char *name, const char *var, int16_t flag);

// File search: ordinary files only (no directories, no hidden or system files). The pattern is a path
// whose last component may hold '*' and '?'. Return the bare name found, or null (null pattern, no
// match, end of the search).
const char *kp_findfirst(const char *pattern);
const char *kp_findnext();
int16_t kp_findclose();  // 1; nothing to release

// Directory search: sub-directories whose name does not begin with '.'.
const char *kp_dirfirst(const char *pattern);
const char *kp_dirnext();

// Free bytes of the drive that path names ("C:..."; the current drive for any other path, null or
// empty), at most 0xFFFFFFFF; 0 when the drive cannot be queried.
uint32_t kp_diskfree(const char *path);
// Volume label of the drive that path names (its first character is the drive letter), or null.
const char *kp_volume(const char *path);

int16_t kp_getdrive();                // current drive number (1 is A)
const char *kp_getcwd(int16_t drive); // current directory of the drive (static text), or null
int16_t kp_setdrive(int16_t drive);   // 1 when that drive is current afterwards, else 0
int16_t kp_chdir(const char *path);   // 0 on success, -1 on failure

// Locks (mode 1-4) or unlocks (mode 0) count bytes at the handle's current file position; offset is not
// used (callers seek first). Modes 1 and 3 retry a held range 10 more times, one second apart; modes 2
// and 4 fail at once. Returns 0, or -1 on failure.
int16_t kp_lock(int fd, int16_t mode, int32_t offset, int32_t count);
