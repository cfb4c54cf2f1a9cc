// Stand-in index calls (see dbidxhook.h): they succeed without an index, or pass the call to
// a test's hook. They are weak definitions, so the index module's own functions replace them
// when it is linked.
#include "dbidxhook.h"

static DbBtInsertFn insert_hook = nullptr;
static DbBtDeleteFn delete_hook = nullptr;

void db_testindex(DbBtInsertFn insert, DbBtDeleteFn remove) {
  insert_hook = insert;
  delete_hook = remove;
}

[[gnu::weak]] int db_btinsert(DB_HANDLE *h, DB_TYPE *type, uint32_t dbkey, const char *key) {
  return insert_hook ? insert_hook(h, type, dbkey, key) : 1;
}

[[gnu::weak]] int db_btdelete(DB_HANDLE *h, DB_TYPE *type, const char *key) {
  return delete_hook ? delete_hook(h, type, key) : 1;
}
