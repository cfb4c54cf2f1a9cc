// Page I/O and the page cache: counters, magic tests, least-recently-used eviction and the
// flush at close.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "recdb.h"
#include "tests/decoder.h"

using namespace dbtest;

namespace {

// A database with `pages` data pages (page 1 plus empty pages appended), closed.
void make_pages(const std::string &base, int pages) {
  DB_HANDLE *h = db_create(base.c_str(), 1);
  ASSERT_NE(h, nullptr);
  for (int i = 1; i < pages; ++i) ASSERT_NE(db_newpage(h, nullptr, 0, 1), 0u);
  ASSERT_EQ(db_close(h), 1);
}

uint8_t page_byte(const std::string &base, uint32_t g, size_t at) {
  Db db;
  std::string err;
  EXPECT_TRUE(load(base, &db, &err));
  return db.page(g)[at];
}

}  // namespace

using Cache = DbTest;

TEST_F(Cache, WithoutCacheEveryPageGoesToTheFile) {
  const std::string base = path("nocache");
  make_pages(base, 3);
  DB_HANDLE *h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->cache, nullptr);
  DbIoCounts before = db_iocounts;
  for (uint32_t k : {0u, 100u, 0u, 200u}) ASSERT_NE(db_getpage(h, k, nullptr), nullptr);
  EXPECT_EQ(db_iocounts.read - before.read, 4u);
  DB_EXTENT *f = db_getpage(h, 100, nullptr);
  f->page[30] = 0x5A;
  ASSERT_EQ(db_writeback(h, 100, f), 1);
  EXPECT_EQ(db_iocounts.written - before.written, 1u);
  EXPECT_EQ(page_byte(base, 2, 30), 0x5A);  // already in the file
  // Direct mode takes no lock and keeps no image.
  ASSERT_NE(db_lockpage(h, 200), nullptr);
  EXPECT_EQ(h->images, nullptr);
  EXPECT_EQ(h->lock_failures, 0);
  ASSERT_EQ(db_close(h), 1);
}

TEST_F(Cache, PageReadAndWriteErrors) {
  const std::string base = path("err");
  make_pages(base, 2);
  DB_HANDLE *h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  DB_EXTENT *f = h->files;
  std::vector<uint8_t> buf(4096, 0);
  db_state = 0;
  EXPECT_EQ(db_pread(f, 3, buf.data()), 0);  // page N + 1 of a file with N pages
  EXPECT_EQ(db_state, 3);
  db_state = 0;
  DbIoCounts before = db_iocounts;
  EXPECT_EQ(db_pwrite(f, 2, buf.data(), 0), 0);  // byte 4 is 0
  EXPECT_EQ(db_state, 34);
  EXPECT_EQ(db_iocounts.written, before.written);
  ASSERT_EQ(db_close(h), 1);
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err));
  EXPECT_EQ(db.files[0].pages, 2u);
  // A page whose magic byte was lost is refused when read.
  {
    std::fstream io(base + ".mdb", std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(2 * 4096 + 4 + 4);
    io.put(0);
  }
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  db_state = 0;
  EXPECT_EQ(db_getpage(h, 100, nullptr), nullptr);
  EXPECT_EQ(db_state, 34);
  ASSERT_EQ(db_close(h), 1);
}

TEST_F(Cache, HeadIsLookedAtFirstAndLeastRecentlyUsedIsEvicted) {
  const std::string base = path("lru");
  make_pages(base, 4);
  ASSERT_EQ(db_setparam(7, 2), 1);
  DB_HANDLE *h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->cache, nullptr);
  const uint32_t A = 0, B = 100, C = 200, D = 300;
  auto reads = [&](uint32_t k) {
    uint32_t r0 = db_iocounts.read;
    EXPECT_NE(db_getpage(h, k, nullptr), nullptr);
    return db_iocounts.read - r0;
  };
  EXPECT_EQ(reads(A), 1u);
  EXPECT_EQ(reads(B), 1u);
  EXPECT_EQ(reads(A), 0u);  // the head: a hit that leaves the order as it is
  EXPECT_EQ(reads(D), 1u);  // evicts A, the least recently used
  EXPECT_EQ(reads(B), 0u);
  EXPECT_EQ(reads(A), 1u);
  EXPECT_EQ(h->cache->count, 2u);
  (void)C;
  ASSERT_EQ(db_close(h), 1);
}

TEST_F(Cache, DirtyVictimIsWrittenBeforeTheMissIsRead) {
  const std::string base = path("dirty");
  make_pages(base, 4);
  ASSERT_EQ(db_setparam(7, 2), 1);
  DB_HANDLE *h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  for (uint32_t k : {0u, 100u}) {
    DB_EXTENT *f = db_getpage(h, k, nullptr);
    ASSERT_NE(f, nullptr);
    f->page[40] = static_cast<uint8_t>(0x10 + k / 100);
    ASSERT_EQ(db_writeback(h, k, f), 1);
  }
  uint32_t w0 = db_iocounts.written;
  EXPECT_EQ(page_byte(base, 1, 40), 0);  // still only in the cache
  ASSERT_NE(db_getpage(h, 200, nullptr), nullptr);
  EXPECT_EQ(db_iocounts.written - w0, 1u);
  EXPECT_EQ(page_byte(base, 1, 40), 0x10);  // A went to the file
  EXPECT_EQ(page_byte(base, 2, 40), 0);
  ASSERT_EQ(db_close(h), 1);  // the flush writes B
  EXPECT_EQ(page_byte(base, 2, 40), 0x11);
}

TEST_F(Cache, RecordsStoredThroughTheCacheAreOnDiskAfterClose) {
  const std::string base = path("through");
  DB_HANDLE *h = db_create(base.c_str(), 500);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(db_close(h), 1);
  setenv("BUFFERCOUNT", "3", 1);
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->cache, nullptr);
  DB_TYPE t = {};
  t.magic = DB_MAGIC;
  for (int i = 0; i < 3000; ++i) {
    std::string key = "C" + std::to_string(i);
    std::vector<uint8_t> r = keyed(key, 6, std::string(static_cast<size_t>(i % 90), 'q'));
    db_state = 0;
    ASSERT_NE(db_putrec(h, db_hash(h, &t, key.c_str()), r.data(), static_cast<uint16_t>(r.size()), 0, 6, 0, 1), 0u);
  }
  EXPECT_LE(h->cache->count, 3u);
  ASSERT_EQ(db_close(h), 1);
  unsetenv("BUFFERCOUNT");
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err));
  std::map<std::string, uint32_t> keys;
  std::vector<std::string> bad = check(db, &keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
  EXPECT_EQ(keys.size(), 3000u);
}
