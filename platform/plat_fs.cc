// Directory searches, the one drive, current directory, free space and volume label on Linux.
#include "plat_fs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

PlatDiskfreeFn diskfree_hook = nullptr;

// '*' any run, '?' one character; backtracks only to the last '*'.
bool wild(const char *n, const char *p) {
  // star is the last '*' seen and resume is where its run ends for now. On a mismatch the run
  // grows by one and matching restarts after the star: "abbc" with "a*c" tries c against b, b and
  // then c.
  const char *star = nullptr, *resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || *p == *n) {
      ++p;
      ++n;
    } else if (star) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // Trailing stars match an empty run, so anything else left in the pattern is unmatched.
  return *p == 0;
}

uint8_t attributes(const char *name, const struct stat &st, bool stat_ok) {
  uint8_t attr = PLAT_A_NORMAL;
  bool dots = strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
  if (name[0] == '.' && !dots) attr |= PLAT_A_HIDDEN;
  // After a failed stat st holds nothing usable, so the mode tests below must not be reached.
  if (!stat_ok) return attr | PLAT_A_SYSTEM;
  if (S_ISDIR(st.st_mode))
    attr |= PLAT_A_SUBDIR;
  else if (!S_ISREG(st.st_mode))
    attr |= PLAT_A_SYSTEM;
  if (!(st.st_mode & S_IWUSR)) attr |= PLAT_A_RDONLY;
  return attr;
}

// Needs next below found.size(), which both callers make sure of. A name over 255 bytes is cut to
// leave room for the terminator.
void take(PlatFind *f) {
  const PlatFindEntry &e = f->found[f->next++];
  size_t n = std::min(e.name.size(), sizeof f->name - 1);
  memcpy(f->name, e.name.data(), n);
  f->name[n] = 0;
  f->attr = e.attr;
  f->size = e.size;
  f->mtime = e.mtime;
}

void clear(PlatFind *f) {
  f->name[0] = 0;
  f->attr = 0;
  f->size = 0;
  f->mtime = 0;
  f->found.clear();
  f->next = 0;
}

}  // namespace

int plat_wildmatch(const char *name, const char *pattern) {
  if (!name || !pattern) return 0;
  if (wild(name, pattern)) return 1;
  // "X.*" also matches "X": DOS gave every name an extension, empty or not.
  size_t n = strlen(pattern);
  // "abc.*" fails against "abc" above for want of a dot, so the stem "abc" is tried alone. Names
  // with a dot stay out: "a.b.*" does not match "a.b".
  if (n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*' && !strchr(name, '.')) {
    std::string stem(pattern, n - 2);
    return wild(name, stem.c_str()) ? 1 : 0;
  }
  return 0;
}

int plat_findfirst(const char *pattern, unsigned attr, PlatFind *f) {
  if (!f) return -1;
  clear(f);
  if (!pattern || !*pattern || (attr & PLAT_A_VOLID)) return -1;
  const char *slash = strrchr(pattern, '/');
  std::string dir = slash ? std::string(pattern, slash - pattern + 1) : std::string();
  const char *last = slash ? slash + 1 : pattern;
  if (!*last) return -1;
  // The whole directory is read and closed in this call; plat_findnext only walks the stored list,
  // so later changes on disk do not show in it.
  DIR *d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return -1;
  const unsigned special = PLAT_A_HIDDEN | PLAT_A_SYSTEM | PLAT_A_SUBDIR;
  while (struct dirent *de = readdir(d)) {
    if (!plat_wildmatch(de->d_name, last)) continue;
    std::string path = dir + de->d_name;
    struct stat st;
    bool ok = stat(path.c_str(), &st) == 0;  // fails for a dangling link: a system entry
    uint8_t a = attributes(de->d_name, st, ok);
    // Drops an entry with a special bit the caller did not ask for: a hidden directory (0x12)
    // needs both bits in attr. Read-only is not special and never excludes.
    if ((a & special) & ~attr) continue;
    PlatFindEntry e;
    e.name = de->d_name;
    e.attr = a;
    if (ok) {
      e.size = static_cast<uint64_t>(st.st_size);
      e.mtime = st.st_mtime;
    }
    f->found.push_back(std::move(e));
  }
  closedir(d);
  // readdir promises no order; comparing bytes puts capitals before small letters.
  std::sort(f->found.begin(), f->found.end(),
            [](const PlatFindEntry &a, const PlatFindEntry &b) { return a.name < b.name; });
  if (f->found.empty()) return -1;
  take(f);
  return 0;
}

int plat_findnext(PlatFind *f) {
  if (!f) return -1;
  if (f->next >= f->found.size()) {
    // This empties the list and resets next, so further calls keep returning -1.
    clear(f);
    return -1;
  }
  take(f);
  return 0;
}

void plat_findclose(PlatFind *f) {
  if (f) clear(f);
}

int plat_getdrive() { return PLAT_DRIVE; }

int plat_setdrive(int drive) { return drive == PLAT_DRIVE ? 0 : -1; }

int plat_getcwd(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  return getcwd(buf, size) ? 0 : -1;
}

int plat_chdir(const char *path) {
  if (!path) return -1;
  return chdir(path) == 0 ? 0 : -1;
}

int plat_diskfree(int drive, uint64_t *bytes) {
  if (!bytes) return -1;
  // The hook comes before the drive check, so it can answer for drives other than 3.
  if (diskfree_hook) return diskfree_hook(drive, bytes);
  if (drive != PLAT_DRIVE) return -1;
  struct statvfs sv;
  if (statvfs("/", &sv) != 0) return -1;
  *bytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
  return 0;
}

PlatDiskfreeFn plat_diskfree_set_hook(PlatDiskfreeFn fn) {
  PlatDiskfreeFn old = diskfree_hook;
  diskfree_hook = fn;
  return old;
}

int plat_volume(int, char *buf, size_t size) {
  if (buf && size) buf[0] = 0;
  return -1;
}
