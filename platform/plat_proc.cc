// The running program's own path and its environment.
#include "plat_proc.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
std::string *exe_override = nullptr;
}

int plat_exepath(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  if (exe_override) {
    if (exe_override->size() >= size) return -1;
    memcpy(buf, exe_override->c_str(), exe_override->size() + 1);
    return static_cast<int>(exe_override->size());
  }
  ssize_t n = readlink("/proc/self/exe", buf, size);
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;  // a full buffer may mean a cut path
  buf[n] = 0;
  return static_cast<int>(n);
}

void plat_exepath_set_hook(const char *path) {
  delete exe_override;
  exe_override = path ? new std::string(path) : nullptr;
}

const char *plat_getenv(const char *name) { return name ? getenv(name) : nullptr; }
