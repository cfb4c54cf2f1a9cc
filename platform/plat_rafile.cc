/*
 * Wraps the POSIX file calls so that failures come back as -1, and repeats opens, reads and writes
 * that a signal interrupted. A handle is a plain file descriptor. The plain read, write and seek
 * share the descriptor's position, while the calls that take an offset leave it alone. The write
 * calls ask the write_fail hook before the system call, so a forced failure leaves the file
 * untouched.
 */
#include "platform/plat_rafile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace {
PlatRaWriteFailFn write_fail = nullptr;
}

int plat_ra_open(const char *path, uint16_t mode) {
  if (path == nullptr) return -1;
  int flags = O_CLOEXEC;
  // The access bits are a two-bit number and not separate flags, so the value 3 falls to the
  // default and opens read-only. Mode 0x0102 becomes O_RDWR with O_CREAT.
  switch (mode & PLAT_RA_ACCESS) {
    case PLAT_RA_WRITE: flags |= O_WRONLY; break;
    case PLAT_RA_RDWR: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  if (mode & PLAT_RA_CREATE) flags |= O_CREAT;
  if (mode & PLAT_RA_TRUNC) flags |= O_TRUNC;
  if (mode & PLAT_RA_EXCL) flags |= O_EXCL;
  int fd;
  do {
    fd = open(path, flags, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
}

long plat_ra_seek(int handle, long offset, int whence) {
  // Any other whence becomes -1 and is refused before lseek is called.
  int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
  if (handle < 0 || w < 0) return -1;
  off_t r = lseek(handle, static_cast<off_t>(offset), w);
  return r < 0 ? -1 : static_cast<long>(r);
}

long plat_ra_read(int handle, void *buf, size_t size) {
  if (handle < 0) return -1;
  ssize_t r;
  do {
    r = read(handle, buf, size);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : static_cast<long>(r);
}

long plat_ra_write(int handle, const void *buf, size_t size) {
  if (handle < 0) return -1;
  if (write_fail != nullptr && write_fail(handle, size)) return -1;
  ssize_t r;
  do {
    r = write(handle, buf, size);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : static_cast<long>(r);
}

long plat_ra_read_at(int handle, long offset, void *buf, size_t size) {
  if (handle < 0 || offset < 0) return -1;
  ssize_t r;
  do {
    r = pread(handle, buf, size, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : static_cast<long>(r);
}

long plat_ra_write_at(int handle, long offset, const void *buf, size_t size) {
  if (handle < 0 || offset < 0) return -1;
  if (write_fail != nullptr && write_fail(handle, size)) return -1;
  ssize_t r;
  do {
    r = pwrite(handle, buf, size, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : static_cast<long>(r);
}

long plat_ra_write_pieces_at(int handle, long offset, const PlatRaPiece *pieces, int count) {
  constexpr int kMax = 64;
  // The pieces go into a fixed array on the stack, so a count of 65 is refused before anything is
  // written.
  if (handle < 0 || offset < 0 || count < 0 || count > kMax) return -1;
  iovec iov[kMax];
  size_t total = 0;
  for (int i = 0; i < count; i++) {
    // iov_base has no const form; the cast is harmless because pwritev only reads from the pieces.
    iov[i].iov_base = const_cast<void *>(pieces[i].data);
    iov[i].iov_len = pieces[i].size;
    total += pieces[i].size;
  }
  // The hook sees the gathered write as one: pieces of 10 and 20 bytes are reported as 30.
  if (write_fail != nullptr && write_fail(handle, total)) return -1;
  ssize_t r;
  do {
    r = pwritev(handle, iov, count, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : static_cast<long>(r);
}

int plat_ra_close(int handle) {
  if (handle < 0) return -1;
  // Not repeated on EINTR, unlike the calls above: Linux has already freed the descriptor by then,
  // and a second close could hit a file another thread has just opened.
  return close(handle) == 0 ? 0 : -1;
}

int plat_ra_remove(const char *path) {
  if (path == nullptr) return -1;
  return unlink(path) == 0 ? 0 : -1;
}

void plat_ra_set_write_fail(PlatRaWriteFailFn fn) { write_fail = fn; }
