// Transactions and page holds: direct mode answers, and commit, rollback, locks and holds
// with direct mode off.
#include <cstring>
#include <string>

#include "recdb.h"
#include "tests/decoder.h"

using namespace dbtest;

using Transactions = DbTest;

// Drives the transaction calls through real database files and checks each answer together with
// db_state and the handle's flags. The first test runs in the fixture's default direct mode; the
// others call db_testdirect(0) before db_create, since the mode is taken up when a handle is made.
// db_state is compared right after the call it belongs to, because the next call may overwrite it.
// db_islocked serves as the probe for page images: 2 while one is held, 1 when none is.
TEST_F(Transactions, DirectModeAnswersAtOnce) {
  DB_HANDLE *h = db_create(path("direct").c_str(), 10);
  ASSERT_TRUE(h->direct);
  DB_TYPE *t = db_defentity(h, "T", 0, 0);
  EXPECT_EQ(db_commit(h), 0);
  EXPECT_EQ(db_state, 27);
  EXPECT_EQ(db_begin(h), 1);
  EXPECT_EQ(db_state, 0);
  EXPECT_EQ(db_begin(h), 1);
  EXPECT_EQ(db_state, 26);
  uint32_t k = db_store(h, t, "a", "1", 1);
  EXPECT_EQ(db_rollback(h), 1);  // undoes nothing
  EXPECT_EQ(db_find(h, t, "a", nullptr, 0), k);
  EXPECT_EQ(db_commit(h), 1);
  // In direct mode a successful db_commit leaves in_trans as db_begin set it.
  EXPECT_TRUE(h->in_trans);
  EXPECT_EQ(db_islocked(h, k), 1);
  EXPECT_EQ(db_modify(h, k, "2"), k);  // no page taken first
  EXPECT_EQ(db_findlock(h, t, "a", nullptr, 0), k);
  EXPECT_NE(db_readlock(h, k, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(db_release(h, k), 1);
  EXPECT_EQ(db_releaseall(h), 1);
  EXPECT_NE(db_storecommit(h, t, "b", "3", 1), 0u);
  EXPECT_EQ(db_islocked(h, 0), 0);
  EXPECT_EQ(db_state, 11);
  db_close(h);
}

TEST_F(Transactions, CommitWritesAndRollbackDiscards) {
  db_testdirect(0);
  const std::string base = path("trans");
  DB_HANDLE *h = db_create(base.c_str(), 10);
  ASSERT_NE(h, nullptr);
  ASSERT_FALSE(h->direct);
  ASSERT_EQ(db_close(h), 1);
  // A handle that never had a page image: the commit fails and the transaction stays open.
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr) << db_state;
  ASSERT_EQ(db_begin(h), 1);
  EXPECT_EQ(db_commit(h), 0);
  EXPECT_EQ(db_state, 29);
  EXPECT_TRUE(h->in_trans);
  // The failed commit left the transaction open, so a rollback is what closes it, even with no
  // image to discard.
  EXPECT_EQ(db_rollback(h), 1);
  EXPECT_FALSE(h->in_trans);

  DB_TYPE *t = db_defentity(h, "T", 2, 0);
  DB_TYPE *r = db_defrel(h, "r", "ri");
  ASSERT_TRUE(t && r);
  // No transaction is open here, so the store marks its own and commits it before returning.
  uint32_t a = db_store(h, t, "a", "1", 1);
  ASSERT_NE(a, 0u);
  EXPECT_FALSE(h->in_trans);
  EXPECT_EQ(db_islocked(h, a), 1);  // committed and released

  ASSERT_EQ(db_begin(h), 1);
  uint32_t b = db_store(h, t, "b", "2", 1);
  ASSERT_NE(b, 0u);
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  EXPECT_EQ(db_islocked(h, b), 2);
  EXPECT_EQ(db_rollback(h), 1);
  EXPECT_FALSE(h->in_trans);
  EXPECT_EQ(db_find(h, t, "b", nullptr, 0), 0u);
  // The link was made from a, which was committed earlier, so this shows that the rollback also
  // undid the change to an older record. A result list ends with 0; an empty one is still a list
  // to be freed.
  uint32_t *rel = db_findrel(h, r, a);
  ASSERT_NE(rel, nullptr);
  EXPECT_EQ(rel[0], 0u);
  db_freeresult(rel);

  ASSERT_EQ(db_begin(h), 1);
  b = db_store(h, t, "b", "2", 1);
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  ASSERT_EQ(db_commit(h), 1);
  EXPECT_EQ(db_islocked(h, b), 1);
  // After a commit that released every image the next empty commit closes the transaction.
  ASSERT_EQ(db_begin(h), 1);
  EXPECT_EQ(db_commit(h), 0);
  EXPECT_EQ(db_state, 29);
  EXPECT_FALSE(h->in_trans);

  // db_modify needs the page taken first.
  EXPECT_EQ(db_modify(h, a, "9"), 0u);
  EXPECT_EQ(db_state, 28);
  // The lock is taken outside a transaction and stays until db_modify commits.
  ASSERT_EQ(db_findlock(h, t, "a", nullptr, 0), a);
  EXPECT_EQ(db_islocked(h, a), 2);
  EXPECT_EQ(db_modify(h, a, "9"), a);
  EXPECT_EQ(db_islocked(h, a), 1);  // its own commit released the page
  ASSERT_EQ(db_close(h), 1);

  h = db_open(base.c_str());
  // The type pointers came from the closed handle and are fetched anew; the dbkeys a and b stay
  // valid because they are positions in the files.
  t = db_gettype(h, "T");
  r = db_gettype(h, "r");
  char data[4] = {};
  EXPECT_NE(db_read(h, a, nullptr, data, 1), nullptr);
  EXPECT_EQ(data[0], '9');
  rel = db_findrel(h, r, a);
  ASSERT_NE(rel, nullptr);
  EXPECT_EQ(rel[0], b);
  db_freeresult(rel);
  db_close(h);
}

TEST_F(Transactions, StoreCommitKeepsItsPagesUntilReleased) {
  db_testdirect(0);
  DB_HANDLE *h = db_create(path("hold").c_str(), 10);
  DB_TYPE *t = db_defentity(h, "T", 0, 0);
  uint32_t k = db_storecommit(h, t, "held", "x", 1);
  ASSERT_NE(k, 0u) << db_state;
  EXPECT_FALSE(h->in_trans);
  // The transaction is over, yet the page still has its image: hold carried it through the commit.
  EXPECT_EQ(db_islocked(h, k), 2);
  EXPECT_EQ(db_release(h, k), 1);
  EXPECT_EQ(db_islocked(h, k), 1);
  EXPECT_FALSE(h->hold);
  uint32_t k2 = db_storecommit(h, t, "held2", "y", 1);
  ASSERT_NE(k2, 0u);
  EXPECT_EQ(db_islocked(h, k2), 2);
  EXPECT_EQ(db_releaseall(h), 1);
  EXPECT_EQ(db_islocked(h, k2), 1);
  // The key "held" exists already, so the store is refused and db_storecommit takes its rollback
  // path. The lookup of "held2" below shows that the earlier commit is untouched by it.
  EXPECT_EQ(db_storecommit(h, t, "held", "z", 1), 0u);
  EXPECT_EQ(db_state, 22);
  EXPECT_EQ(db_islocked(h, 99999999), 1);  // beyond every file
  EXPECT_EQ(db_find(h, t, "held2", nullptr, 0), k2);
  db_close(h);
}

TEST_F(Transactions, PendingLockFailuresRefuseUpdates) {
  db_testdirect(0);
  DB_HANDLE *h = db_create(path("locks").c_str(), 10);
  DB_TYPE *t = db_defentity(h, "T", 1, 0);
  DB_TYPE *r = db_defrel(h, "r", "ri");
  uint32_t a = db_store(h, t, "a", "1", 1);
  // Setting the counter by hand stands in for a real lock conflict. The refused updates leave it
  // standing, which is why three calls in a row answer 23 until db_clearlock.
  h->lock_failures = 1;
  EXPECT_EQ(db_store(h, t, "b", "2", 1), 0u);
  EXPECT_EQ(db_state, 23);
  EXPECT_EQ(db_deleteat(h, a), 0);
  EXPECT_EQ(db_state, 23);
  EXPECT_EQ(db_relate(h, r, a, a), 0);
  EXPECT_EQ(db_state, 23);
  EXPECT_EQ(db_clearlock(h), 1);
  EXPECT_NE(db_store(h, t, "b", "2", 1), 0u);
  ASSERT_EQ(db_begin(h), 1);
  h->lock_failures = 2;
  // Unlike a refused update, a refused commit also resets the counter and closes the transaction.
  EXPECT_EQ(db_commit(h), 0);  // rolls back
  EXPECT_EQ(db_state, 23);
  EXPECT_EQ(h->lock_failures, 0);
  EXPECT_FALSE(h->in_trans);
  db_close(h);
}
