// Shared opens and the temporary and swap directories.
#include "engine/make/mkfile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/paths.h"
#include "engine/base/taskenv.h"
#include "platform/plat_file.h"
#include "platform/plat_rafile.h"
#include "platform/plat_share.h"

namespace {

// The variable's value, canonicalised, when it names a directory (allocated), else null.
char *dir_of_variable(const char *var) {
  const char *v = dll_getenv(var);
  if (v == nullptr || *v == 0) return nullptr;
  char *copy = mem_strdup(v);
  can_path(copy);
  if (DIREXISTS(copy)) return copy;
  mem_free(copy);
  return nullptr;
}

}  // namespace

int ShareByDrive(GlobalSymTab *ctx, const char *path) {
  int local = QUERYGLOBALSETTING(ctx, GS_SHARE_LOCAL);
  int network = QUERYGLOBALSETTING(ctx, GS_SHARE_NETWORK);
  if (!local && !network) return 0;
  int drive = path != nullptr ? drv_of(path) : 0;
  if (drive == 0) drive = curdrv();
  return drv_is_net(drive) ? (network != 0) : (local != 0);
}

int OpenFileShared(GlobalSymTab *ctx, const char *path, uint16_t flags, int) {
  int fd = plat_ra_open(path, flags);
  if (fd < 0 || !ShareByDrive(ctx, path)) return fd;
  bool read_only = (flags & PLAT_RA_ACCESS) == PLAT_RA_READ;
  if (plat_share(fd, read_only ? PLAT_DENY_WRITE : PLAT_DENY_RW) != 0) {
    plat_ra_close(fd);
    return -1;
  }
  return fd;
}

FILE *OpenStreamShared(GlobalSymTab *ctx, const char *path, const char *mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  std::string m;
  int kinds = 0;
  bool plus = false;
  for (const char *p = mode; *p != 0; ++p) {
    char c = *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p;
    if (c == 'r' || c == 'w' || c == 'a') {
      ++kinds;
      m.insert(m.begin(), c);
    } else if (c == '+') {
      plus = true;
    } else if (c != 'b') {
      return nullptr;
    }
  }
  if (kinds != 1) return nullptr;
  uint16_t flags;
  switch (m[0]) {
    case 'r':
      flags = plus ? PLAT_RA_RDWR : PLAT_RA_READ;
      break;
    case 'w':
      std::remove(path);
      flags = PLAT_RA_CREATE | PLAT_RA_TRUNC | PLAT_RA_RDWR;
      break;
    default:
      flags = PLAT_RA_CREATE | PLAT_RA_RDWR;
      break;
  }
  int fd = OpenFileShared(ctx, path, flags, 0);
  if (fd < 0) return nullptr;
  if (plus) m += '+';
  // An "a" stream appends: the stream sets the handle's append mode.
  FILE *f = fdopen(fd, m.c_str());
  if (f == nullptr) plat_ra_close(fd);
  return f;
}

int DIREXISTS(const char *path) {
  if (path == nullptr) return 0;
  std::string p = path;
  while (!p.empty() && std::strchr(" \t\r\n;", p.back()) != nullptr) p.pop_back();
  if (p.empty()) return 0;
  return plat_file_kind(p.c_str()) == 2 ? 1 : 0;
}

char *GetTempDir() {
  for (const char *var : {"TMP", "TEMP", "WORK"})
    if (char *d = dir_of_variable(var)) return d;
  return nullptr;
}

char *GetSwapDir() {
  if (char *d = dir_of_variable("TMPSWAP")) return d;
  return GetTempDir();
}
