/*
 * Tells whether a path is an executable regular file; the type test keeps out directories, whose
 * execute bit means search.
 */
#include "plat_exec.h"

#include <sys/stat.h>
#include <unistd.h>

int plat_is_program(const char *path) {
  struct stat st;
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return access(path, X_OK) == 0 ? 1 : 0;
}
