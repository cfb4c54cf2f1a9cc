// Started programs: posix_spawn to start (an exec failure comes back as its error number, so a
// program that never ran is never reported as started), a pidfd and poll to wait.
#include "platform/plat_spawn.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char **environ;

namespace {

// Called through syscall, so no C library wrapper is needed. On -1 the child still runs, and waits
// fall back to short sleeps.
int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return static_cast<int>(fd);
#endif
  return -1;
}

// Exit code 7 stays 7, and an end by SIGKILL (9) gives 137. A program that exits with 137 itself
// looks the same.
int decode(int ws) {
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  return 1;
}

// Collects the end when it has come: 1 ended, 0 running, -1 error.
int reap(PlatChild *c) {
  int ws = 0;
  pid_t r;
  do r = waitpid(c->pid, &ws, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return 0;
  if (r < 0) return -1;
  // The process is now reaped and the system may give its pid to another, so ended keeps later
  // waits and signals away from that number.
  c->ended = 1;
  c->status = decode(ws);
  if (c->pidfd >= 0) close(c->pidfd);
  c->pidfd = -1;
  return 1;
}

long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

int plat_spawn(const char *path, char *const argv[], char *const envp[], PlatChild *child) {
  // Cleared before anything can fail, so after a failed start pid is 0 and the other calls see no
  // child. A child still held in the struct must be released first.
  std::memset(child, 0, sizeof *child);
  child->pidfd = -1;
  if (path == nullptr || *path == 0) return ENOENT;
  pid_t pid = 0;
  int rc = std::strchr(path, '/') != nullptr
               ? posix_spawn(&pid, path, nullptr, nullptr, argv, envp != nullptr ? envp : environ)
               : posix_spawnp(&pid, path, nullptr, nullptr, argv, envp != nullptr ? envp : environ);
  if (rc != 0) return rc;
  child->pid = pid;
  child->pidfd = open_pidfd(pid);
  return 0;
}

int plat_child_wait(PlatChild *child, int ms, int *status) {
  if (child == nullptr || child->pid == 0) return -1;
  if (!child->ended) {
    long until = ms < 0 ? -1 : now_ms() + ms;
    for (;;) {
      // Looks before checking the time, so a limit of 0 still collects a child that has already
      // ended.
      int r = reap(child);
      if (r != 0) {
        if (r < 0) return -1;
        break;
      }
      // A wait without limit goes in rounds of 1000 ms. Waking early does no harm, since each
      // round starts with a new look.
      long left = until < 0 ? 1000 : until - now_ms();
      if (left <= 0) return 0;
      if (child->pidfd >= 0) {
        struct pollfd p = {child->pidfd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
      } else {
        // Without a pidfd the end is noticed by looking again after at most 5 ms.
        struct timespec ts = {0, (left < 5 ? left : 5) * 1000000L};
        nanosleep(&ts, nullptr);
      }
    }
  }
  if (status != nullptr) *status = child->status;
  return 1;
}

int plat_child_signal(PlatChild *child, int sig) {
  if (child == nullptr || child->pid == 0 || child->ended) return -1;
  return kill(child->pid, sig) == 0 ? 0 : -1;
}

void plat_child_release(PlatChild *child) {
  if (child == nullptr || child->pid == 0) return;
  // Blocks until the child ends and does not stop it; a caller in a hurry must signal it first.
  if (!child->ended) plat_child_wait(child, -1, nullptr);
  if (child->pidfd >= 0) close(child->pidfd);
  child->pidfd = -1;
  // Makes a second release do nothing.
  child->pid = 0;
}
