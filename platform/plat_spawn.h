// Started programs and their end: what WinExec and the task-exit notification gave a program that
// starts another one and waits for it. A child is waited on through a process descriptor, so a
// wait blocks in the kernel until the child ends or the time runs out; nothing polls.
#pragma once
#include <cstdint>

struct PlatChild {
  int pid;      // 0: no child
  int pidfd;    // -1 when the kernel gives none (the wait then sleeps between looks)
  int ended;    // 1 once the end was collected
  int status;   // exit code 0..255, or 128 + the signal that ended it
};

// Starts path (a name without '/' is looked for along PATH) with argv and envp (null: this process's
// environment). 0 when the program runs; otherwise the system's error number (ENOENT, EACCES, E2BIG,
// ENOMEM...), and nothing runs.
int plat_spawn(const char *path, char *const argv[], char *const envp[], PlatChild *child);
// Waits up to ms milliseconds (-1: until it ends) for the child to end: 1 ended (status in
// *status and child->status), 0 still running, -1 no child.
int plat_child_wait(PlatChild *child, int ms, int *status);
// Sends a signal to a running child: 0, or -1.
int plat_child_signal(PlatChild *child, int sig);
// Waits for the child to end (when not yet collected) and releases what it holds.
void plat_child_release(PlatChild *child);
