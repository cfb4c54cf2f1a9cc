// Region locks on open files. DOS region locks belonged to a handle; the Linux form is the
// open-file-description lock (F_OFD_SETLK), so two descriptors opened separately conflict even inside
// one process, while descriptors that share a description (dup, fork) share its locks.
#pragma once
#include <cstdint>

enum {
  PLAT_LOCK_OK = 0,
  PLAT_LOCK_BUSY = 1,    // the range is held through another open file description
  PLAT_LOCK_FAIL = -1,   // bad descriptor or range
  PLAT_LOCK_NONE = -2,   // region locking is not available for this file
};

// Locks length bytes at offset without waiting. A descriptor open for writing takes an exclusive lock;
// a read-only one takes a shared lock (Linux allows no exclusive lock through it), which still
// conflicts with every exclusive lock. A length of 0 is refused (Linux would lock to the end of file).
int plat_lock(int fd, uint64_t offset, uint64_t length);
// Releases the range (releasing an unlocked range succeeds).
int plat_unlock(int fd, uint64_t offset, uint64_t length);

// Current file position of the descriptor (where a DOS lock call starts its range), or -1.
int64_t plat_filepos(int fd);

// Test hook that replaces both calls: op is 1 to lock, 0 to unlock. Null restores them. Returns the
// previous hook.
using PlatLockFn = int (*)(int fd, uint64_t offset, uint64_t length, int op);
PlatLockFn plat_lock_set_hook(PlatLockFn fn);

// The wait between two lock attempts, in milliseconds; tests replace it so they never wait.
void plat_lockwait(unsigned ms);
using PlatWaitFn = void (*)(unsigned ms);
PlatWaitFn plat_lockwait_set_hook(PlatWaitFn fn);
