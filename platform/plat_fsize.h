// File length change on an open file handle.
#ifndef TEV_PLATFORM_PLAT_FSIZE_H
#define TEV_PLATFORM_PLAT_FSIZE_H

#include <cstdint>

// Sets the length of the open file: 0 when done, -1 when it failed.
int plat_file_set_size(int handle, int64_t length);

#endif
