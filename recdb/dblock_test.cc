// Transaction mode (reached through the internal switch): page locks, page images, commit and
// rollback; the I/O log and the debugging allocator.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "dbio.h"
#include "platform/plat_lock.h"
#include "recdb.h"
#include "tests/decoder.h"
#include "tests/keyrec.h"

using namespace dbtest;

namespace {

// Passes the same 5 as find does, so a record stored here is looked up there under the same
// number.
uint32_t store(DB_HANDLE *h, const std::string &key, const std::string &data) {
  return put_keyed(h, key, data, 5);
}

// The record's leading bytes land in buf and are dropped; callers only test the returned dbkey
// against 0.
uint32_t find(DB_HANDLE *h, const std::string &key) {
  uint8_t buf[64];
  return get_keyed(h, key, 5, buf, sizeof buf);
}

// Reads the files from disk with the test decoder instead of through a handle, so it can be called
// while a transaction is open and then shows only what has been written. bad.front() is evaluated
// only when the expectation fails, which is when bad has an element.
size_t keys_in_file(const std::string &base) {
  Db db;
  std::string err;
  EXPECT_TRUE(load(base, &db, &err)) << err;
  std::map<std::string, uint32_t> keys;
  std::vector<std::string> bad = check(db, &keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
  return keys.size();
}

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison.
std::string slurp(const std::string &name) {
  std::ifstream in(name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A lock table standing in for the platform's page and byte locks: ranges held per descriptor,
// and the attempts counted. The journal's slot locks are granted and left out.
struct FakeLocks {
  // Keyed by offset alone: two descriptors asking for the same offset collide even if they belong
  // to different files, so tests that expect no conflict should keep to one database at a time.
  std::map<uint64_t, int> held;  // offset -> descriptor
  // Counts lock requests, granted or refused, but not unlocks.
  int attempts = 0;
};
// The hook gets no context argument, so it finds the running fixture's table through this pointer;
// it must be set whenever fake_lock is installed.
FakeLocks *fake = nullptr;
// An op of 0 unlocks, anything else locks. The range length is ignored. Journal offsets are
// granted before the table is touched, which lets tests demand an empty table after a commit.
int fake_lock(int fd, uint64_t offset, uint64_t, int op) {
  if (offset >= DB_JOURNAL_LOCKS) return PLAT_LOCK_OK;
  if (op == 0) {
    auto it = fake->held.find(offset);
    // Only the holder's unlock removes the entry; another descriptor's unlock still reports
    // success but changes nothing.
    if (it != fake->held.end() && it->second == fd) fake->held.erase(it);
    return PLAT_LOCK_OK;
  }
  fake->attempts++;
  auto it = fake->held.find(offset);
  // A descriptor may lock again what it already holds; only a different holder makes the range
  // busy.
  if (it != fake->held.end() && it->second != fd) return PLAT_LOCK_BUSY;
  fake->held[offset] = fd;
  return PLAT_LOCK_OK;
}
// Takes the place of the wait between lock attempts, so the ten refused attempts of the retry test
// cost no time.
void no_wait(unsigned) {}

class Trans : public DbTest {
 protected:
  // The table pointer is set before the hook goes in, because the first lock call dereferences it.
  // Direct mode is switched off last, so each test body starts in transaction mode.
  void SetUp() override {
    DbTest::SetUp();
    fake = &locks_;
    old_lock_ = plat_lock_set_hook(fake_lock);
    old_wait_ = plat_lockwait_set_hook(no_wait);
    db_testdirect(0);
  }
  // The hooks are taken out before the pointer is cleared; in the other order a late lock call
  // would go through a null table.
  void TearDown() override {
    plat_lock_set_hook(old_lock_);
    plat_lockwait_set_hook(old_wait_);
    fake = nullptr;
    DbTest::TearDown();
  }
  FakeLocks locks_;
  PlatLockFn old_lock_ = nullptr;
  PlatWaitFn old_wait_ = nullptr;
};

}  // namespace

// The test never sets in_trans: creating a database must commit by itself and leave neither an
// image nor a page lock behind.
TEST_F(Trans, CreateCommitsItsFirstPage) {
  const std::string base = path("t");
  DB_HANDLE *h = db_create(base.c_str(), 100);
  ASSERT_NE(h, nullptr) << db_state;
  EXPECT_EQ(h->direct, 0);
  EXPECT_EQ(kp_tcount(h->images), 0);  // committed and released
  EXPECT_TRUE(locks_.held.empty());
  ASSERT_EQ(db_close(h), 1);
  EXPECT_EQ(keys_in_file(base), 0u);
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err));
  Rec root;
  ASSERT_TRUE(db.rec(0, &root));
  EXPECT_EQ(root.length, 412);
}

TEST_F(Trans, CommitWritesImagesAndRollbackDiscardsThem) {
  const std::string base = path("cr");
  DB_HANDLE *h = db_create(base.c_str(), 100);
  ASSERT_NE(h, nullptr);
  h->in_trans = 1;
  for (int i = 0; i < 40; ++i) ASSERT_NE(store(h, "C" + std::to_string(i), "committed"), 0u) << db_state;
  EXPECT_GT(kp_tcount(h->images), 0);
  EXPECT_FALSE(locks_.held.empty());  // the pages stay locked while their images exist
  EXPECT_EQ(keys_in_file(base), 0u);  // nothing reached the file yet
  EXPECT_EQ(find(h, "C7") != 0, true);  // but the transaction sees its own pages
  // Cleared so that the code printed on failure comes from the commit and not from the earlier
  // stores and finds.
  db_state = 0;
  ASSERT_EQ(db_commitimages(h), 1) << db_state;
  EXPECT_EQ(h->in_trans, 0);
  EXPECT_EQ(kp_tcount(h->images), 0);
  EXPECT_TRUE(locks_.held.empty());
  EXPECT_EQ(keys_in_file(base), 40u);

  h->in_trans = 1;
  for (int i = 0; i < 40; ++i) ASSERT_NE(store(h, "R" + std::to_string(i), "rolled back"), 0u);
  // The rollback keeps whatever code db_state had, so it has to start at 0 for the check below to
  // show that the release set none.
  db_state = 0;
  ASSERT_EQ(db_rollbackimages(h), 1);
  EXPECT_EQ(db_state, 0);
  EXPECT_EQ(kp_tcount(h->images), 0);
  EXPECT_TRUE(locks_.held.empty());
  EXPECT_EQ(find(h, "R3"), 0u);
  EXPECT_NE(find(h, "C3"), 0u);
  ASSERT_EQ(db_close(h), 1);
  EXPECT_EQ(keys_in_file(base), 40u);
  // The last look goes through direct mode, which reads the file without images: the committed
  // records must be there and the rolled back ones must not.
  db_testdirect(1);
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 40; ++i) {
    EXPECT_NE(find(h, "C" + std::to_string(i)), 0u);
    EXPECT_EQ(find(h, "R" + std::to_string(i)), 0u);
  }
  ASSERT_EQ(db_close(h), 1);
}

TEST_F(Trans, RefusedPageLockCountsAndBlocksTheHandle) {
  const std::string base = path("lk");
  DB_HANDLE *c = db_create(base.c_str(), 10);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(db_close(c), 1);
  // At least one attempt is made whatever the setting, so 0, 1 and 10 retries give 1, 1 and 10
  // attempts.
  for (int retries : {0, 1, 10}) {
    SCOPED_TRACE(retries);
    db_settings.lock_retries = static_cast<int16_t>(retries);
    DB_HANDLE *a = db_open(base.c_str());
    // Two handles on one database have separate descriptors, which is what makes the fake table
    // treat them as rivals.
    DB_HANDLE *b = db_open(base.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->in_trans = b->in_trans = 1;
    ASSERT_NE(db_lockpage(a, 0), nullptr);
    locks_.attempts = 0;
    db_state = 0;
    EXPECT_EQ(db_lockpage(b, 0), nullptr);
    EXPECT_EQ(db_state, 23);
    EXPECT_EQ(b->lock_failures, 1);
    EXPECT_EQ(locks_.attempts, retries > 1 ? retries : 1);
    locks_.attempts = 0;
    db_state = 0;
    EXPECT_EQ(db_lockpage(b, 0), nullptr);  // refused at once, without trying
    EXPECT_EQ(db_state, 23);
    EXPECT_EQ(locks_.attempts, 0);
    // A commit with pending lock failures rolls back and fails.
    db_state = 0;
    // The failed commit also resets the failure count; without that, b would still be refused
    // after a lets the page go.
    EXPECT_EQ(db_commitimages(b), 0);
    EXPECT_EQ(db_state, 23);
    EXPECT_EQ(b->lock_failures, 0);
    db_state = 0;
    EXPECT_EQ(db_releasepage(a, 0), 1);
    EXPECT_NE(db_lockpage(b, 0), nullptr);
    // Gives up b's lock along with its image, so that the next round finds the page free.
    EXPECT_EQ(db_dropimages(b, 1), 1);
    db_close(a);
    db_close(b);
  }
}

TEST_F(Trans, HeldImagesOutliveTheCommit) {
  DB_HANDLE *h = db_create(path("hold").c_str(), 10);
  ASSERT_NE(h, nullptr);
  db_state = 0;
  EXPECT_EQ(db_commitimages(h), 0);  // nothing to commit
  EXPECT_EQ(db_state, 29);
  h->in_trans = 1;
  // The hold flag counts at the moment the page is taken: the image made by this lock is marked
  // held, and clearing the flag afterwards does not undo that.
  h->hold = 1;
  DB_EXTENT *f = db_lockpage(h, 0);
  ASSERT_NE(f, nullptr);
  h->hold = 0;
  // The division gives 0 for dbkeys below 100, so the record lies in the page held above. Storing
  // it there adds the modified flag to the held image.
  ASSERT_EQ(store(h, "AB", "x") / 100, 0u);
  DB_IMAGE *img = db_findimage(h, nullptr, 0);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->flags, DB_IMG_HELD | DB_IMG_MODIFIED);
  db_state = 0;
  ASSERT_EQ(db_commitimages(h), 1);
  EXPECT_EQ(kp_tcount(h->images), 1);  // the held image stays, its page locked
  EXPECT_EQ(locks_.held.size(), 1u);
  // Without the all argument held images are spared; only the second call, with 1, removes the
  // image and its lock.
  EXPECT_EQ(db_dropimages(h, 0), 1);
  EXPECT_EQ(kp_tcount(h->images), 1);
  EXPECT_EQ(db_dropimages(h, 1), 1);
  EXPECT_EQ(kp_tcount(h->images), 0);
  EXPECT_TRUE(locks_.held.empty());
  db_state = 0;
  EXPECT_EQ(db_writeback(h, 0, h->files), 0);  // no image any more
  EXPECT_EQ(db_state, 28);
  db_close(h);
}

// Keys are right-aligned in 12 characters, and a blank sorts before a digit, so strcmp orders them
// as numbers. Unpadded, "1000" would sort before "200".
TEST_F(Trans, ImagesAreKeyedInPageOrder) {
  char k1[13], k2[13];
  db_imagekey(100, k1);
  db_imagekey(2000, k2);
  EXPECT_STREQ(k1, "         100");
  EXPECT_STREQ(k2, "        2000");
  EXPECT_LT(strcmp(k1, k2), 0);
}

TEST_F(Trans, LinksOfAContinuedPiece) {
  db_testdirect(1);
  DB_HANDLE *h = db_create(path("links").c_str(), 1);
  ASSERT_NE(h, nullptr);
  std::string key = "BIG";
  std::vector<uint8_t> r = keyed(key, 5, std::string(12000, 'z'));
  DB_TYPE t = {};
  t.magic = DB_MAGIC;
  db_state = 0;
  // 12000 data bytes are meant to need at least three pieces, since the test follows two
  // continuation links from the first one.
  uint32_t k = db_putrec(h, db_hash(h, &t, "BIG"), r.data(), static_cast<uint16_t>(r.size()), 0, 5, 0, 1);
  ASSERT_NE(k, 0u);
  uint8_t hd[12];
  ASSERT_EQ(db_getslot(h, k, hd, 12), 1);
  uint32_t c1 = rec_cont(hd);
  ASSERT_NE(c1, 0u);
  ASSERT_EQ(db_getslot(h, c1, hd, 12), 1);
  uint32_t c2 = rec_cont(hd);
  ASSERT_NE(c2, 0u);
  // Starts at a value other than 0 and c2, so an output that was never written would be noticed.
  uint32_t cont = 99;
  uint32_t next = db_nextlinks(h, c1, &cont);
  EXPECT_EQ(cont, c2);
  // Subtracting the remainder by 100 gives the first dbkey of the page, 1200 for 1207 for example;
  // only the page of the next link is compared, not its slot.
  EXPECT_EQ(next - next % 100, c2 - c2 % 100);
  db_close(h);
}

using IoLog = DbTest;

// The first call finds the variable unset and settles the matter, so setting it later must not
// even create the file.
TEST_F(IoLog, UnsetVariableIsLookedAtOnce) {
  db_iolog(1, "K", 7);
  std::string name = path("late.log");
  setenv("ZQIOCNT", name.c_str(), 1);
  db_iolog(1, "K", 7);
  EXPECT_NE(access(name.c_str(), F_OK), 0);
}

TEST_F(IoLog, LinesCarryTheRunningCounts) {
  std::string name = path("io.log");
  setenv("ZQIOCNT", name.c_str(), 1);
  db_iolog_reset();
  db_iolog(1, "AB", 7);
  DB_HANDLE *h = db_create(path("io").c_str(), 10);
  ASSERT_NE(h, nullptr);
  // Set by hand after db_create, whose own page accesses would otherwise alter the expected
  // figures. The columns print them in the order write, read, chain, oflow.
  db_iocounts = DbIoCounts{3, 12, 1, 4};
  db_iolog(2, "PAYROLL", 123456);
  db_iolog(5, "", 0);
  db_close(h);
  EXPECT_EQ(slurp(name),
            "        7 find        0     0     0     0 AB\n"
            "   123456 store       3    12     1     4 PAYROLL\n"
            "        0 findall     3    12     1     4 \n");
  std::string titled = path("titled.log");
  // A log opened by name begins with a title line, unlike the one named by the variable, and the
  // running counts carry over into it.
  db_iolog_open(titled.c_str());
  db_iolog(3, "X", 1);
  EXPECT_EQ(slurp(titled),
            "    dbkey function write  read chain oflow key\n\n"
            "        1 relate      3    12     1     4 X\n");
}

TEST_F(IoLog, DebuggingAllocatorReports) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The allocator writes "memerr.log" into the current directory, so the test moves into its own
  // directory and returns before the log is checked.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  ASSERT_EQ(MEM_INIT(2), 1);
  EXPECT_EQ(MEM_CALLOC(0, 8, "t1"), nullptr);
  EXPECT_EQ(MEM_CALLOC(3, 0, "t2"), nullptr);
  EXPECT_EQ(MEM_MALLOC(0, "t3"), nullptr);
  void *a = MEM_CALLOC(2, 8, "alpha");
  void *b = MEM_MALLOC(20, "beta");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  MEM_FREE(a, "alpha");
  // The second free of a block is reported under the caller's tag with the tag of its allocation
  // in brackets, and it still counts, hence 2 frees in the report.
  MEM_FREE(a, "again");
  ASSERT_EQ(db_memreport("end"), 1);
  // Freed only after the report, so that beta is the one allocation listed as remaining.
  MEM_FREE(b, "beta");
  std::string log = slurp("memerr.log");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_NE(log.find("MEM_CALLOC(t1): bad count 0\n"), std::string::npos);
  EXPECT_NE(log.find("MEM_CALLOC(t2): bad size 0\n"), std::string::npos);
  EXPECT_NE(log.find("MEM_MALLOC(t3): bad size 0\n"), std::string::npos);
  EXPECT_NE(log.find("MEM_FREE(again): (alpha) 0x"), std::string::npos);
  EXPECT_NE(log.find("MEMORY REPORT(end): "), std::string::npos);
  EXPECT_NE(log.find("           1 malloc\n           1 calloc\n           2 free\n"), std::string::npos);
  EXPECT_NE(log.find("          28 total bytes\n"), std::string::npos);
  EXPECT_NE(log.find("Unfree report\n      2-beta 0x"), std::string::npos);
  EXPECT_NE(log.find("\n  1 allocations remain.\nend of MEMORY REPORT\n\n"), std::string::npos);
}

TEST_F(Trans, RollbackLeavesTheCacheAndTheFileAsTheyWere) {
  const std::string base = path("cached");
  DB_HANDLE *h = db_create(base.c_str(), 20);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_NE(store(h, "K" + std::to_string(i), "kept"), 0u);
  ASSERT_EQ(db_commitimages(h), 1);
  ASSERT_EQ(db_close(h), 1);
  // Set between closing and reopening, because the cache belongs to the handle and is set up when
  // it is opened.
  ASSERT_EQ(db_setparam(7, 2), 1);
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->cache, nullptr);
  h->in_trans = 1;
  for (int i = 0; i < 30; ++i) ASSERT_NE(store(h, "U" + std::to_string(i), "undone"), 0u);
  ASSERT_EQ(db_rollbackimages(h), 1);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(find(h, "U" + std::to_string(i)), 0u) << i;
  for (int i = 0; i < 10; ++i) EXPECT_NE(find(h, "K" + std::to_string(i)), 0u) << i;
  ASSERT_EQ(db_close(h), 1);  // the flush must not write an undone page
  EXPECT_EQ(keys_in_file(base), 10u);
}
