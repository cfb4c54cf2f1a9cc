// Files by handle and by name, as the DOS run-time library gave them: open for reading, create,
// read, write, close, what a name is, and its attributes. -1 is the only failed handle.
#pragma once
#include <cstddef>

// Opens the file for reading: the handle, or -1.
int plat_file_open_read(const char *path);
// Creates the file (or truncates it) for reading and writing, with write permission: the handle,
// or -1.
int plat_file_create(const char *path);
// Reads up to size bytes: the number read (0 at the end of the file), or -1.
long plat_file_read(int handle, void *buf, size_t size);
// Writes all size bytes: size, or -1.
long plat_file_write(int handle, const void *buf, size_t size);
// Moves to the byte offset from the start: 0, or -1.
int plat_file_seek(int handle, long offset);
// 0, or -1.
int plat_file_close(int handle);

// What the name is: 0 nothing, 1 a file (anything but a directory), 2 a directory.
int plat_file_kind(const char *path);
// The DOS attribute bits of the name (PLAT_A_* of plat_fs.h: read-only when the owner cannot
// write it, sub-directory, system for what is neither file nor directory, archive for a regular
// file), or -1 when it does not exist.
int plat_file_attr(const char *path);
// Makes the name read-only (no write bit for anyone) or writable by its owner: 0, or the
// system's error number.
int plat_file_set_rdonly(const char *path, int rdonly);
// Gives the file execute permission wherever it has read permission: 0 or the system's error.
int plat_file_set_exec(const char *path);
