// File system services that DOS gave the workbench: directory searches with DOS wildcards, the one
// drive (C:, number 3, whose root is '/'), the current directory, free disk space and the volume label
// (there is none).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Attribute bits of a directory entry, as DOS reports them. Linux has no hidden or system bits: a name
// that begins with '.' (other than "." and "..") counts as hidden, and anything that is neither a regular
// file nor a directory (device, fifo, socket, dangling link) counts as a system file.
enum : uint8_t {
  PLAT_A_NORMAL = 0x00,
  PLAT_A_RDONLY = 0x01,
  PLAT_A_HIDDEN = 0x02,
  PLAT_A_SYSTEM = 0x04,
  PLAT_A_VOLID = 0x08,
  PLAT_A_SUBDIR = 0x10,
  PLAT_A_ARCH = 0x20,
};

// The one drive of the system.
constexpr int PLAT_DRIVE = 3;

struct PlatFindEntry {
  std::string name;
  uint8_t attr = 0;
  uint64_t size = 0;
  time_t mtime = 0;
};

// A directory search. The entry found last is copied into name/attr/size/mtime; name[0] == 0 means
// that no search is in progress.
struct PlatFind {
  char name[256] = {};
  uint8_t attr = 0;
  uint64_t size = 0;
  time_t mtime = 0;
  std::vector<PlatFindEntry> found;  // every match of the search, sorted by name
  size_t next = 0;                   // index of the next entry to hand out
};

// 1 when the bare name matches the DOS wildcard pattern: '*' any run of characters (dots included),
// '?' exactly one character, and a pattern ending in ".*" also matches the name without extension (so
// "*.*" matches every name). Letter case counts, as Linux names keep it.
int plat_wildmatch(const char *name, const char *pattern);

// Starts a search of the directory entries that match the pattern's last component, in the directory
// its leading components name (the current directory when there are none). Ordinary files always match;
// hidden, system and sub-directory entries only when their bits are in attr. A search for PLAT_A_VOLID
// finds nothing (no drive has a label). Returns 0 with the first entry in f, or -1 when nothing matches
// (f->name[0] is then 0).
int plat_findfirst(const char *pattern, unsigned attr, PlatFind *f);
// Next entry of the search: 0, or -1 at its end (f->name[0] is then 0).
int plat_findnext(PlatFind *f);
// Ends the search and releases its entries.
void plat_findclose(PlatFind *f);

// Drives: only drive 3 (C:) exists and it is always current.
int plat_getdrive();
int plat_setdrive(int drive);                // 0 when drive is 3, else -1
int plat_getcwd(char *buf, size_t size);     // the current directory as an absolute path: 0 or -1
int plat_chdir(const char *path);            // 0 or -1

// Free bytes on the drive: 0 with *bytes set, or -1 when the drive cannot be queried.
int plat_diskfree(int drive, uint64_t *bytes);
// Test hook: replaces the query (null restores it). Returns the previous hook.
using PlatDiskfreeFn = int (*)(int drive, uint64_t *bytes);
PlatDiskfreeFn plat_diskfree_set_hook(PlatDiskfreeFn fn);

// Volume label of the drive into buf: 0, or -1 when it has none (always, on Linux).
int plat_volume(int drive, char *buf, size_t size);
