// File length change through ftruncate.
#include "platform/plat_fsize.h"

#include <unistd.h>

int plat_file_set_size(int handle, int64_t length) {
  if (handle < 0 || length < 0) return -1;
  return ftruncate(handle, (off_t)length) == 0 ? 0 : -1;
}
