// Region locks through open-file-description locks, and the wait between lock attempts.
#include "plat_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

PlatLockFn lock_hook = nullptr;
PlatWaitFn wait_hook = nullptr;

int setlock(int fd, uint64_t offset, uint64_t length, bool lock) {
  // The range must end within INT64_MAX. Testing offset first keeps the subtraction from wrapping,
  // and comparing this way avoids the sum offset + length, which could overflow.
  if (fd < 0 || length == 0 || offset > static_cast<uint64_t>(INT64_MAX) ||
      length > static_cast<uint64_t>(INT64_MAX) - offset)
    return PLAT_LOCK_FAIL;
  struct flock fl = {};
  if (lock) {
    // The lock type follows how the descriptor was opened, since a write lock needs write access.
    // Unlocking does not need to know.
    int fl_flags = fcntl(fd, F_GETFL);
    if (fl_flags < 0) return PLAT_LOCK_FAIL;
    fl.l_type = (fl_flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  } else {
    fl.l_type = F_UNLCK;
  }
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for open-file-description locks
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return PLAT_LOCK_OK;
  // Busy is kept apart from the rest because a caller can wait and try again, while a file without
  // region locks will not change its answer.
  switch (errno) {
    case EAGAIN:
    case EACCES:
      return PLAT_LOCK_BUSY;
    case ENOLCK:
    case EOPNOTSUPP:
    case EINVAL:  // file system or kernel without region locks
      return PLAT_LOCK_NONE;
    default:
      return PLAT_LOCK_FAIL;
  }
}

}  // namespace

int plat_lock(int fd, uint64_t offset, uint64_t length) {
  // The hook takes over before the range checks, so it sees the arguments as given.
  if (lock_hook) return lock_hook(fd, offset, length, 1);
  return setlock(fd, offset, length, true);
}

int plat_unlock(int fd, uint64_t offset, uint64_t length) {
  if (lock_hook) return lock_hook(fd, offset, length, 0);
  return setlock(fd, offset, length, false);
}

int64_t plat_filepos(int fd) {
  // Moving by 0 from the current place reports the position without changing it; a pipe has none
  // and gives -1.
  off_t pos = lseek(fd, 0, SEEK_CUR);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

// Returning the old hook lets a caller put it back afterwards.
PlatLockFn plat_lock_set_hook(PlatLockFn fn) {
  PlatLockFn old = lock_hook;
  lock_hook = fn;
  return old;
}

void plat_lockwait(unsigned ms) {
  // A hook replaces the sleep entirely, so no time passes unless it waits itself.
  if (wait_hook) {
    wait_hook(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

PlatWaitFn plat_lockwait_set_hook(PlatWaitFn fn) {
  PlatWaitFn old = wait_hook;
  wait_hook = fn;
  return old;
}
