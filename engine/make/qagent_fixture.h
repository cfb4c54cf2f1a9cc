// Test support for the tests that run queue agents and builds as processes: start a program with
// its output in a file or a pipe, wait for its exit code, read lines.
#ifndef TEV_ENGINE_MAKE_QAGENT_FIXTURE_H
#define TEV_ENGINE_MAKE_QAGENT_FIXTURE_H

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace qagent {

// Starts the program; its standard output goes to the file out, or, with out empty, to a pipe whose
// reading end is put in *pipe_fd.
inline pid_t spawn(const std::vector<std::string> &args, const std::string &out, int *pipe_fd = nullptr) {
  int fds[2] = {-1, -1};
  if (pipe_fd && pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (pipe_fd) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
    }
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (!out.empty()) {
      if (!freopen(out.c_str(), "w", stdout)) _exit(127);
    }
    setenv("QARN_DELAY", "5", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pipe_fd) {
    close(fds[1]);
    *pipe_fd = fds[0];
  }
  return pid;
}

// The first line the process writes on the pipe (blocks until it is there).
inline std::string read_line(int fd) {
  std::string s;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') s += c;
  return s;
}

inline int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<std::string> lines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace qagent

#endif
