/*
 * Wraps the POSIX file calls for open handles and for path attributes. The two opening calls give
 * a descriptor that reading, writing and seeking use until plat_file_close releases it, with -1
 * for failure. The two mode setters return 0 or an errno value instead. Path queries follow
 * symbolic links.
 */
#include "plat_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_fs.h"

int plat_file_open_read(const char *path) {
  if (path == nullptr || *path == 0) return -1;
  int fd;
  do fd = open(path, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
}

int plat_file_create(const char *path) {
  if (path == nullptr || *path == 0) return -1;
  int fd;
  do fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
}

long plat_file_read(int handle, void *buf, size_t size) {
  ssize_t n;
  do n = read(handle, buf, size);
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<long>(n);
}

long plat_file_write(int handle, const void *buf, size_t size) {
  const char *p = static_cast<const char *>(buf);
  size_t done = 0;
  // write may take fewer bytes than asked, so the rest is sent again; after a failure midway the
  // earlier bytes stay written.
  while (done < size) {
    ssize_t n = write(handle, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(size);
}

int plat_file_seek(int handle, long offset) {
  if (offset < 0) return -1;
  return lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int plat_file_close(int handle) { return close(handle) == 0 ? 0 : -1; }

int plat_file_kind(const char *path) {
  struct stat st;
  if (path == nullptr || *path == 0 || stat(path, &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 2 : 1;
}

int plat_file_attr(const char *path) {
  struct stat st;
  if (path == nullptr || *path == 0 || stat(path, &st) != 0) return -1;
  int attr = PLAT_A_NORMAL;
  if (S_ISDIR(st.st_mode))
    attr |= PLAT_A_SUBDIR;
  else if (S_ISREG(st.st_mode))
    attr |= PLAT_A_ARCH;
  else
    attr |= PLAT_A_SYSTEM;
  if (!(st.st_mode & S_IWUSR)) attr |= PLAT_A_RDONLY;
  return attr;
}

int plat_file_set_rdonly(const char *path, int rdonly) {
  struct stat st;
  if (path == nullptr || *path == 0) return EINVAL;
  if (stat(path, &st) != 0) return errno;
  mode_t mode = st.st_mode & 07777;
  // Setting drops write permission for everyone, while clearing returns it to the owner only: 0664
  // becomes 0444, then 0644.
  mode = rdonly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  if (mode == (st.st_mode & 07777)) return 0;
  return chmod(path, mode) == 0 ? 0 : errno;
}

int plat_file_set_exec(const char *path) {
  struct stat st;
  if (path == nullptr || *path == 0) return EINVAL;
  if (stat(path, &st) != 0) return errno;
  mode_t mode = st.st_mode & 07777;
  // Each read bit moves two places down onto its execute bit: 0640 has 0440, shifted to 0110,
  // giving 0750.
  mode |= (mode & 0444) >> 2;
  return chmod(path, mode) == 0 ? 0 : errno;
}
