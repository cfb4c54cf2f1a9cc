// Atomic renames that never replace an existing name (renameat2 with RENAME_NOREPLACE).
#include "platform/plat_rename.h"

#include <fcntl.h>
#include <stdio.h>

int plat_rename_noreplace(const char *from, const char *to) {
  if (from == nullptr || to == nullptr) return -1;
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : -1;
}
