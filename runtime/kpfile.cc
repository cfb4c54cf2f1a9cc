// File search, drive and lock helpers over the platform's file system.
//
// Each search kind keeps one platform search record per program; the name of the entry found last lies
// in it, and an empty name means that no search is in progress.
#include "kpfile.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/plat_fs.h"
#include "platform/plat_lock.h"
#include "platform/plat_proc.h"
#include "runtime/kpmem.h"

namespace {

PlatFind file_search;
PlatFind dir_search;
char volume_label[256];
char cwd_text[4096];

// Attempts of a waiting lock: the first and 10 more, one second apart.
constexpr int kLockRetries = 10;
constexpr unsigned kLockWaitMs = 1000;

char *zone_copy(const std::string &s) {
  if (s.size() >= 0xFFFF) return nullptr;
  auto *p = static_cast<char *>(kp_getmem(static_cast<uint16_t>(s.size() + 1)));
  if (p) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

bool file_exists(const std::string &path) {
  bool found = kp_findfirst(path.c_str()) != nullptr;
  kp_findclose();
  return found;
}

// Cuts the last '/'-separated part off a directory; the root stays the root.
void cut_last(std::string &dir) {
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) {
    dir.clear();
    dir.push_back('/');
  } else {
    dir.resize(slash == 0 ? 1 : slash);
  }
}

// Absolute form of a search-path entry, relative entries taken from the current directory: leading "."
// and ".." components are consumed, the rest is appended as written.
std::string absolute(const std::string &entry, const std::string &cwd) {
  if (!entry.empty() && entry[0] == '/') return entry;
  std::string base = cwd;
  size_t at = 0;
  for (;;) {
    size_t end = entry.find('/', at);
    std::string part = entry.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (part == ".") {
    } else if (part == "..") {
      cut_last(base);
    } else {
      break;
    }
    if (end == std::string::npos) {
      at = entry.size();
      break;
    }
    at = end + 1;
  }
  std::string rest = entry.substr(at);
  if (rest.empty()) return base;
  return base == "/" ? base + rest : base + "/" + rest;
}

}  // namespace

char *kp_pathfind(const char *name, const char *var, int16_t flag) {
  if (!name) return nullptr;
  const char *cwd = kp_getcwd(kp_getdrive());
  if (!cwd) return nullptr;
  std::string home = cwd;
  std::string result;
  if (file_exists(home == "/" ? home + name : home + "/" + name)) {
    result = home;
  } else {
    const char *value = var ? plat_getenv(var) : nullptr;
    if (!value) return nullptr;
    std::string list = value;
    bool found = false;
    for (size_t at = 0; at <= list.size() && !found;) {
      size_t end = list.find(':', at);
      if (end == std::string::npos) end = list.size();
      std::string entry = list.substr(at, end - at);
      at = end + 1;
      if (entry.empty()) continue;
      if (file_exists(entry.back() == '/' ? entry + name : entry + "/" + name)) {
        result = absolute(entry, home);
        found = true;
      }
    }
    if (!found) return nullptr;
  }
  if (flag && result.back() != '/') result += '/';
  return zone_copy(result);
}

const char *kp_findfirst(const char *pattern) {
  if (!pattern) return nullptr;
  return plat_findfirst(pattern, PLAT_A_NORMAL, &file_search) == 0 ? file_search.name : nullptr;
}

const char *kp_findnext() {
  if (!file_search.name[0]) return nullptr;
  return plat_findnext(&file_search) == 0 ? file_search.name : nullptr;
}

int16_t kp_findclose() { return 1; }

namespace {
// Skips entries that are not directories or whose name begins with '.'.
const char *next_dir(int rc) {
  while (rc == 0 && (!(dir_search.attr & PLAT_A_SUBDIR) || dir_search.name[0] == '.'))
    rc = plat_findnext(&dir_search);
  return rc == 0 ? dir_search.name : nullptr;
}
}  // namespace

const char *kp_dirfirst(const char *pattern) {
  if (!pattern) return nullptr;
  return next_dir(plat_findfirst(pattern, PLAT_A_SUBDIR, &dir_search));
}

const char *kp_dirnext() {
  if (!dir_search.name[0]) return nullptr;
  return next_dir(plat_findnext(&dir_search));
}

uint32_t kp_diskfree(const char *path) {
  // Linux paths have no drive letters: only an explicit "X:" names a drive.
  int drive = kp_getdrive();
  if (path && isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
    drive = toupper(static_cast<unsigned char>(path[0])) - 'A' + 1;
  uint64_t bytes = 0;
  if (plat_diskfree(drive, &bytes) != 0) return 0;
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

const char *kp_volume(const char *path) {
  if (!path || !isalpha(static_cast<unsigned char>(path[0]))) return nullptr;
  int drive = toupper(static_cast<unsigned char>(path[0])) - 'A' + 1;
  if (plat_volume(drive, volume_label, sizeof volume_label) != 0) return nullptr;
  return volume_label;
}

int16_t kp_getdrive() { return static_cast<int16_t>(plat_getdrive()); }

const char *kp_getcwd(int16_t drive) {
  int remembered = plat_getdrive();
  if (plat_setdrive(drive) != 0) {
    plat_setdrive(remembered);
    return nullptr;
  }
  int rc = plat_getcwd(cwd_text, sizeof cwd_text);
  plat_setdrive(remembered);
  return rc == 0 ? cwd_text : nullptr;
}

int16_t kp_setdrive(int16_t drive) {
  plat_setdrive(drive);
  return plat_getdrive() == drive ? 1 : 0;
}

int16_t kp_chdir(const char *path) { return plat_chdir(path) == 0 ? 0 : -1; }

int16_t kp_lock(int fd, int16_t mode, int32_t offset, int32_t count) {
  (void)offset;  // the range starts at the current position; callers seek first
  int64_t pos = plat_filepos(fd);
  if (pos < 0) return -1;
  uint64_t length = static_cast<uint32_t>(count);
  switch (mode) {
    case 0:
      return plat_unlock(fd, static_cast<uint64_t>(pos), length) == PLAT_LOCK_OK ? 0 : -1;
    case 1:
    case 3:
      for (int attempt = 0;; ++attempt) {
        int rc = plat_lock(fd, static_cast<uint64_t>(pos), length);
        if (rc == PLAT_LOCK_OK) return 0;
        if (rc != PLAT_LOCK_BUSY || attempt == kLockRetries) return -1;
        plat_lockwait(kLockWaitMs);
      }
    case 2:
    case 4:
      return plat_lock(fd, static_cast<uint64_t>(pos), length) == PLAT_LOCK_OK ? 0 : -1;
    default:
      return -1;
  }
}
