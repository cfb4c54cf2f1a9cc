// TEMPORARY SHIM: see dbshim.h.
#include "dbshim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "runtime/kpmem.h"

// Keeps string-keyed nodes in an ordered map and, separately, takes advisory locks on open files,
// by byte range or whole file. A node keeps its address until it is deleted or its tree destroyed,
// so pointers to it survive other stores. The tree owns the data copies and frees them itself.
struct DbsTree {
  std::map<std::string, DbsNode> nodes;
};

DbsTree *dbs_tinit() { return new DbsTree; }

DbsNode *dbs_tstore(DbsTree *t, const char *key, const void *data, uint16_t size) {
  if (!t || !key || !*key) return nullptr;
  auto [it, fresh] = t->nodes.try_emplace(key);
  if (!fresh) return nullptr;
  // Borrows the map's own key string, which stays put as long as the entry exists.
  it->second.key = it->first.c_str();
  it->second.data = nullptr;
  if (data && size) {
    it->second.data = kp_getmem(size);
    memcpy(it->second.data, data, size);
  }
  return &it->second;
}

DbsNode *dbs_tfind(DbsTree *t, const char *key) {
  if (!t || !key) return nullptr;
  auto it = t->nodes.find(key);
  return it == t->nodes.end() ? nullptr : &it->second;
}

DbsNode *dbs_tfirst(DbsTree *t) {
  if (!t || t->nodes.empty()) return nullptr;
  return &t->nodes.begin()->second;
}

DbsNode *dbs_tnext(DbsTree *t, DbsNode *n) {
  if (!t || !n) return nullptr;
  // Reads n's key to find its place again, so a walk that deletes must fetch the next node first.
  auto it = t->nodes.find(n->key);
  if (it == t->nodes.end() || ++it == t->nodes.end()) return nullptr;
  return &it->second;
}

int dbs_tdelete(DbsTree *t, DbsNode *n) {
  if (!t || !n) return -1;
  auto it = t->nodes.find(n->key);
  if (it == t->nodes.end()) return -1;
  if (it->second.data) kp_freemem(it->second.data);
  t->nodes.erase(it);
  return 0;
}

uint32_t dbs_tcount(DbsTree *t) { return t ? static_cast<uint32_t>(t->nodes.size()) : 0; }

void dbs_tdestroy(DbsTree *t) {
  if (!t) return;
  for (auto &kv : t->nodes)
    if (kv.second.data) kp_freemem(kv.second.data);
  delete t;
}

static void (*lock_delay)(unsigned) = nullptr;
void dbs_setlockdelay(void (*delay)(unsigned)) { lock_delay = delay; }

int dbs_lock(int fd, uint16_t mode, uint32_t, uint32_t count) {
  off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return -1;
  // Zeroed because F_OFD_SETLK requires l_pid to be 0.
  struct flock fl = {};
  fl.l_type = mode == 0 ? F_UNLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = pos;
  // A count of 0 locks through the end of the file, however far it grows.
  fl.l_len = count;
  // Eleven tries leave at most ten delays, as none follows the last.
  int tries = (mode == 1 || mode == 3) ? 11 : 1;
  for (int i = 0; i < tries; ++i) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) return -1;
    if (mode == 0) return -1;
    if (i + 1 < tries && lock_delay) lock_delay(1000);
  }
  return -1;
}

int dbs_share(int fd, int deny_rw) {
  // LOCK_NB turns a conflicting lock into an immediate -1 instead of a wait.
  return flock(fd, (deny_rw ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 ? 0 : -1;
}
