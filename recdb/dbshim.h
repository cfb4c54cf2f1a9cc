// TEMPORARY SHIM: stand-ins for runtime helpers that are being written at the same time
// (string-keyed trees, file region locks, file share modes). They keep the record database
// buildable until the runtime headers land; each is replaced by the runtime call of the same
// purpose (dbs_t* -> kp_t*, dbs_lock -> kp_lock, dbs_share -> the platform's share mode).
#pragma once
#include <cstdint>

struct DbsTree;
struct DbsNode {
  const char *key;
  void *data;
};

DbsTree *dbs_tinit();
// Stores a copy of key and of size bytes of data; refuses a present key (null).
DbsNode *dbs_tstore(DbsTree *t, const char *key, const void *data, uint16_t size);
DbsNode *dbs_tfind(DbsTree *t, const char *key);
DbsNode *dbs_tfirst(DbsTree *t);
DbsNode *dbs_tnext(DbsTree *t, DbsNode *n);
int dbs_tdelete(DbsTree *t, DbsNode *n);  // frees the node's key and data copies
uint32_t dbs_tcount(DbsTree *t);
void dbs_tdestroy(DbsTree *t);

// Byte-range lock at the descriptor's current position. Modes: 0 unlock, 1 and 3 lock with
// retries, 2 and 4 lock with a single try. 0 on success, -1 on failure.
int dbs_lock(int fd, uint16_t mode, uint32_t offset, uint32_t count);
// Test hook: the delay between retries of mode 1 (default none inside the shim).
void dbs_setlockdelay(void (*delay)(unsigned ms));

// Share mode of an open file: 1 deny read-write (exclusive), 0 deny none. 0 or -1.
int dbs_share(int fd, int deny_rw);
