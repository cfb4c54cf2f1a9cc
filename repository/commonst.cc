// Construct store (see commonst.h).
#include "commonst.h"

#include "recdb/dbfile.h"
#include "runtime/kpmsg.h"

namespace {
constexpr int16_t kMsgInUse = 214;

DB_HANDLE *load_db = nullptr;  // construct database whose in-use marker this run set
}  // namespace

void commonst_begin_update(DB_HANDLE *db) { load_db = db; }

void commonst_end_update() {
  if (!load_db) return;
  if (!db_inuse(load_db, 0)) kp_msg(nullptr, 0, kMsgInUse, 10);
  load_db = nullptr;
}
