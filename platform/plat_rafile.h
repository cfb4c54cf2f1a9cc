// Files opened for random access, as the DOS run-time library's open, lseek, read, write, close
// and unlink gave them to the virtual file cache. -1 is the only failed handle.
#pragma once
#include <cstddef>
#include <cstdint>

// Open-mode bits, as the DOS run-time library numbered them.
enum : uint16_t {
  PLAT_RA_READ = 0x0000,
  PLAT_RA_WRITE = 0x0001,
  PLAT_RA_RDWR = 0x0002,
  PLAT_RA_ACCESS = 0x0003,  // mask of the three above
  PLAT_RA_CREATE = 0x0100,
  PLAT_RA_TRUNC = 0x0200,
  PLAT_RA_EXCL = 0x0400,
  PLAT_RA_BINARY = 0x8000,  // no meaning on Linux: every file is binary
};

// Opens the file with the mode bits; a created file gets read and write permission for its owner
// (before the umask). The handle, or -1.
int plat_ra_open(const char *path, uint16_t mode);
// Moves the file position (whence 0 start, 1 current, 2 end): the new position, or -1.
long plat_ra_seek(int handle, long offset, int whence);
// Reads up to size bytes: the number read (0 at the end of the file), or -1.
long plat_ra_read(int handle, void *buf, size_t size);
// Writes up to size bytes: the number written, or -1.
long plat_ra_write(int handle, const void *buf, size_t size);
// Reads up to size bytes at offset without moving the file position: the number read (0 at the
// end of the file), or -1.
long plat_ra_read_at(int handle, long offset, void *buf, size_t size);
// Writes up to size bytes at offset without moving the file position: the number written, or -1.
long plat_ra_write_at(int handle, long offset, const void *buf, size_t size);
// One piece of a gathered write.
struct PlatRaPiece {
  const void *data;
  size_t size;
};
// Writes the pieces (at most 64) one after the other from offset on in one call, without moving
// the file position: the number of bytes written (short when not all went), or -1.
long plat_ra_write_pieces_at(int handle, long offset, const PlatRaPiece *pieces, int count);
// 0, or -1.
int plat_ra_close(int handle);
// Removes the file: 0, or -1 (also for a missing file).
int plat_ra_remove(const char *path);

// Test hook: while set, every write (plat_ra_write, plat_ra_write_at, plat_ra_write_pieces_at)
// whose handle and size (all pieces together) the function accepts (returns non-zero) fails with
// -1. Null removes it.
using PlatRaWriteFailFn = int (*)(int handle, size_t size);
void plat_ra_set_write_fail(PlatRaWriteFailFn fn);
