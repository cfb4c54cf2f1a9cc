// Task ids and the task hook.
#include "platform/plat_task.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(PlatTask, IdIsNonZeroAndTheHookPlaysOtherTasks) {
  const uint16_t real = plat_current_task();
  EXPECT_NE(real, 0);
  EXPECT_EQ(plat_current_task(), real);
  EXPECT_EQ(plat_task_set_hook(42), 0);
  EXPECT_EQ(plat_current_task(), 42);
  EXPECT_EQ(plat_task_set_hook(0), 42);
  EXPECT_EQ(plat_current_task(), real);
}

// Ids are claimed in the runtime directory: the id a running process holds is locked there, so
// another process whose process id folds to the same value passes it over.
TEST(PlatTask, RunningProcessHoldsItsIdInTheRuntimeDirectory) {
  char tmpl[] = "/tmp/plattaskXXXXXX";
  std::string dir = mkdtemp(tmpl);
  const char *old = getenv("XDG_RUNTIME_DIR");
  std::string saved = old != nullptr ? old : "";
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  int fds[2], hold[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(pipe(hold), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(hold[1]);
    uint16_t id = plat_current_task();  // a forked process claims an id of its own
    if (write(fds[1], &id, sizeof id) != sizeof id) _exit(1);
    char c;
    if (read(hold[0], &c, 1) < 0) _exit(1);  // holds the id until the parent lets go
    _exit(0);
  }
  close(hold[0]);
  uint16_t child = 0;
  ASSERT_EQ(read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  EXPECT_NE(child, 0);
  char name[16];
  std::snprintf(name, sizeof name, "/tasks/%04x", child);
  int fd = open((dir + name).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);  // held by the child
  close(hold[1]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // free once the child has ended
  close(fd);
  if (old != nullptr) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
