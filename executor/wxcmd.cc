// Running one command in the executor: redirections, the command interpreter or the program
// itself, and the exec error and return code of the reply.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "engine/base/paths.h"
#include "executor/wxexec.h"
#include "platform/plat_exec.h"
#include "platform/plat_spawn.h"

// Runs one command and reports two numbers: an exec error, 0 when the command could be run, and
// its return code. ExecuteCommand redirects handles 1 and 2, then hands the line to the
// interpreter when it starts with the COMSPEC text, or else finds and starts the program itself.
// Both ways end in spawn_wait, which passes on the executor's current environment, so earlier
// settings reach the child.
extern char **environ;

namespace {

std::string comspec() {
  const char *v = getenv("COMSPEC");
  return v != nullptr && *v != 0 ? v : "/bin/sh";
}

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> out;
  char **w = nullptr;
  uint16_t n = bld_argv(text.c_str(), &w);
  for (uint16_t i = 0; i < n && w != nullptr; ++i) out.push_back(w[i]);
  mem_free(w);
  return out;
}

// Runs argv and waits: the spawn error (0 when it ran) and the status.
int spawn_wait(const std::string &path, std::vector<std::string> args, int *status) {
  // The pointers refer to the strings in args, which is taken by value so that they are this
  // call's own writable copies and outlive the spawn.
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  PlatChild child;
  std::fflush(nullptr);
  int rc = plat_spawn(path.c_str(), argv.data(), environ, &child);
  if (rc != 0) return rc;
  plat_child_wait(&child, -1, status);
  plat_child_release(&child);
  return 0;
}

int16_t sw_sys_exec(const std::string &command, int16_t *rc) {
  std::vector<std::string> argv = words(comspec());
  if (argv.empty()) return 9;
  argv.push_back("-c");
  // The whole line is one argument, so quotes, pipes and variables in it are left to the
  // interpreter.
  argv.push_back(command);
  int status = 0;
  if (spawn_wait(argv[0], argv, &status) != 0) {
    *rc = 0;
    return -1;  // the interpreter could not be started
  }
  *rc = static_cast<int16_t>(status);
  return 0;
}

// A name with a slash is tried as it stands. Otherwise the PATH entries are tried in order, an
// empty one meaning the current directory: "/bin::/opt" gives /bin/x, ./x and /opt/x. An empty
// result means not found.
std::string find_program(const std::string &name) {
  if (name.find('/') != std::string::npos) return plat_is_program(name.c_str()) ? name : "";
  const char *p = getenv("PATH");
  std::string list = p != nullptr ? p : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = list.find(':', start);
    std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (plat_is_program(cand.c_str())) return cand;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

int16_t sw_exec_cmd(const std::string &command, int16_t *rc, const std::string &swap) {
  size_t cut = command.find_first_of(" \t\r\n");
  std::string name = command.substr(0, cut);
  std::string args = cut == std::string::npos ? "" : command.substr(cut);
  std::string prog = find_program(name);
  *rc = 0;
  if (prog.empty()) {
    if (!swap.empty()) unlink(swap.c_str());
    return 1;
  }
  std::vector<std::string> argv = words(args);
  // The program sees its name as typed, not the path found for it.
  argv.insert(argv.begin(), name);
  int status = 0;
  int err = spawn_wait(prog, argv, &status);
  if (err != 0) {
    *rc = 1;
    return err == ENOENT ? 1 : err == E2BIG ? 6 : err == ENOMEM ? 2 : 5;
  }
  *rc = static_cast<int16_t>(status);
  return 0;
}

// Handles 1 and 2 on the kept redirection files, appended to; restored afterwards.
struct Redirect {
  int saved1 = -1, saved2 = -1;
  Redirect(const std::string &out, const std::string &err) {
    // Text still buffered belongs to the old target, so it is written out before the handles move.
    std::fflush(nullptr);
    if (!out.empty()) {
      int fd = open(out.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) {
        saved1 = dup(1);
        dup2(fd, 1);
        close(fd);
        wx_debug("Redirected output to handle %d\n", 1);
      }
    }
    if (!err.empty()) {
      // For one shared file, handle 2 becomes a copy of handle 1, so both use the same open file.
      // If the output file could not be opened, the error file is opened by itself.
      if (!out.empty() && out == err && saved1 >= 0) {
        saved2 = dup(2);
        dup2(1, 2);
      } else {
        int fd = open(err.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
          saved2 = dup(2);
          dup2(fd, 2);
          close(fd);
        }
      }
    }
  }
  ~Redirect() {
    std::fflush(nullptr);
    if (saved1 >= 0) {
      dup2(saved1, 1);
      close(saved1);
    }
    if (saved2 >= 0) {
      dup2(saved2, 2);
      close(saved2);
    }
  }
};

}  // namespace

// Takes "/bin/sh /c exit 3" apart: the 7 characters of COMSPEC must match and a blank must follow,
// so "/bin/shx" is refused. The switch and its blank take 3 more, from 8 to 11, which leaves "exit
// 3". With nothing left the result is 0 and the line is run as a program.
int SplitComspecCommand(const std::string &command, std::string *rest) {
  std::string cs = comspec();
  if (command.size() <= cs.size() || command.compare(0, cs.size(), cs) != 0) return 0;
  size_t k = cs.size();
  if (command[k] != ' ' && command[k] != '\t') return 0;
  ++k;
  if (k < command.size() && (command[k] == '-' || command[k] == '/')) k += 3;
  if (k >= command.size()) return 0;
  *rest = command.substr(k);
  return 1;
}

// Weights each byte by its position, which runs on across the entries, so moved text changes the
// sum as well: "AB" gives 66 and "BA" 65. Position and products are cut to 16 bits.
uint32_t EnvironmentChecksum() {
  uint32_t sum = 0;
  uint16_t pos = 0;
  for (char **e = environ; e != nullptr && *e != nullptr; ++e)
    for (const char *c = *e; *c != 0; ++c, ++pos)
      sum += static_cast<uint16_t>(pos * static_cast<int16_t>(static_cast<signed char>(*c)));
  return sum;
}

void ExecuteCommand(std::string text, const std::string &out, const std::string &err,
                    const std::string &swap, int16_t *exec_error, int16_t *return_code) {
  if (!text.empty() && text[0] == ':') text.erase(0, 1);  // swapping: nothing to swap out
  // Lives until the function returns, so the warning and the debug lines below also go to the
  // redirected output.
  Redirect redirect(out, err);
  std::string rest;
  int16_t e = 0, rc = 0;
  uint32_t before = EnvironmentChecksum();
  bool through = SplitComspecCommand(text, &rest) != 0;
  if (through) {
    wx_debug("Preparing to execute \"%s\" through COMSPEC.\n", rest.c_str());
    e = sw_sys_exec(rest, &rc);
  } else {
    wx_debug("Preparing to execute \"%s\"\n", text.c_str());
    e = sw_exec_cmd(text, &rc, swap);
  }
  if (EnvironmentChecksum() != before) {
    std::printf("\n\nWARNING: previous command corrupted the environment.\n\n");
    // An earlier exec error is kept, as it tells why the command did not run.
    if (e == 0) e = 2;
  }
  wx_debug(through ? "sw_sys_exec returned %d\n" : "sw_exec_cmd returned %d\n", e);
  *exec_error = e;
  *return_code = rc;
}
