/*
 * Wraps the dynamic loader and host name calls, turning null arguments and failures into null or
 * -1. A handle from plat_dl_open serves plat_dl_sym until plat_dl_close gives it back.
 */
#include "platform/plat_dl.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

void *plat_dl_open(const char *path) {
  if (path == nullptr || std::strchr(path, '/') == nullptr) return nullptr;  // never a search
  // RTLD_NOW makes an unresolved function fail here instead of at its first call.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void *plat_dl_sym(void *handle, const char *name) {
  if (handle == nullptr || name == nullptr) return nullptr;
  return dlsym(handle, name);
}

int plat_dl_close(void *handle) {
  if (handle == nullptr) return -1;
  return dlclose(handle) == 0 ? 0 : -1;
}

int plat_dl_dir_of(const void *addr, char *buf, size_t size) {
  Dl_info info;
  if (dladdr(addr, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == 0) return -1;
  char full[PATH_MAX];
  if (realpath(info.dli_fname, full) == nullptr) return -1;
  char *slash = std::strrchr(full, '/');
  if (slash == nullptr) return -1;
  // A file directly under the root keeps the slash: "/a.so" gives "/" with length 1, while
  // "/lib/a.so" gives "/lib" with length 4.
  size_t len = slash == full ? 1 : static_cast<size_t>(slash - full);
  if (len + 1 > size) return -1;
  std::memcpy(buf, full, len);
  buf[len] = 0;
  return static_cast<int>(len);
}

int plat_hostname(char *buf, size_t size) {
  if (buf == nullptr || size == 0) return -1;
  char name[HOST_NAME_MAX + 1];
  if (gethostname(name, sizeof name) != 0) return -1;
  // gethostname need not terminate a name it had to cut.
  name[HOST_NAME_MAX] = 0;
  std::strncpy(buf, name, size - 1);
  buf[size - 1] = 0;
  return 0;
}
