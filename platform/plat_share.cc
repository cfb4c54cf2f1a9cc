// Share modes of open files (see plat_share.h).
#include "plat_share.h"

#include <sys/file.h>

int plat_share(int fd, int mode) {
  return flock(fd, (mode == PLAT_DENY_RW ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 ? 0 : -1;
}
