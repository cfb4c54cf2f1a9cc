// Shared objects loaded at run time (what LoadLibrary, GetProcAddress and FreeLibrary gave), the
// directory of the code that calls, and the host's name.
#pragma once
#include <cstddef>

// Loads the shared object at the path (which must name a file: no search is made): its handle,
// or null.
void *plat_dl_open(const char *path);
// Address of the exported symbol, or null.
void *plat_dl_sym(void *handle, const char *name);
// Unloads the object: 0, or -1.
int plat_dl_close(void *handle);
// Directory (without a trailing '/') of the loaded object that holds the code at addr: the
// length written into buf, or -1 when it cannot be found or does not fit.
int plat_dl_dir_of(const void *addr, char *buf, size_t size);

// The host's name into buf (NUL-terminated, cut to fit): 0, or -1.
int plat_hostname(char *buf, size_t size);
