// Tasks: the id starts from the process id folded into 1..65535 and is claimed with a lock file in
// the per-user runtime directory ("tasks/<id>"), held for the life of the process; an id that
// another live process holds is passed over for the next one. So the session tags and message-file
// names made from ids differ between the processes that share the clipboard and the temporary
// directory. Without a usable runtime directory the folded process id is taken as it is.
#include "platform/plat_task.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/plat_rundir.h"

namespace plat_task_detail {
uint16_t hook_task = 0;
// The process's id, claimed once. A forked child forgets it and claims its own.
uint16_t task = 0;
}  // namespace plat_task_detail

namespace {
void forget_task() { plat_task_detail::task = 0; }

uint16_t folded_pid() { return static_cast<uint16_t>(static_cast<unsigned long>(getpid()) % 0xFFFFu + 1u); }

uint16_t claim() {
  uint16_t id = folded_pid();
  std::string dir = plat_rundir("tasks");
  if (dir.empty()) return id;
  for (unsigned tries = 0; tries < 0xFFFFu; ++tries) {
    char name[16];
    std::snprintf(name, sizeof name, "/%04x", id);
    int fd = open((dir + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) break;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return id;  // the descriptor stays open: the claim
    close(fd);
    id = static_cast<uint16_t>(id == 0xFFFF ? 1 : id + 1);
  }
  return folded_pid();
}
}  // namespace

// The first call in a process claims the id; out of line, so that the calls after it (inline)
// save no registers.
uint16_t plat_task_detail::claim_once() {
  static bool registered = (pthread_atfork(nullptr, nullptr, forget_task), true);
  (void)registered;
  task = claim();
  return task;
}

uint16_t plat_current_task() { return plat_current_task_inline(); }

uint16_t plat_task_set_hook(uint16_t id) {
  uint16_t old = plat_task_detail::hook_task;
  plat_task_detail::hook_task = id;
  return old;
}
