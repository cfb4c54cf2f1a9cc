// Page space and record slots: placement along bucket chains, splitting and reassembly,
// the free-page chain, checked through the library and through the test-side decoder.
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <string>

#include "recdb.h"
#include "runtime/kpmem.h"
#include "tests/decoder.h"
#include "tests/keyrec.h"

using namespace dbtest;

namespace {

uint32_t store(DB_HANDLE *h, const std::string &key, const std::string &data, int16_t type = 7,
               int entries = 0) {
  return put_keyed(h, key, data, type, entries);
}

// The record of a key, reassembled; empty when absent.
std::vector<uint8_t> find(DB_HANDLE *h, const std::string &key, int16_t type = 7,
                          uint32_t *dbkey = nullptr) {
  std::vector<uint8_t> buf(16000, 0);
  uint32_t k = get_keyed(h, key, type, buf.data(), static_cast<uint16_t>(buf.size()));
  if (dbkey) *dbkey = k;
  if (!k && db_state == 0) return {};
  if (!k) return {};
  buf.resize(static_cast<size_t>(std::abs(rec_length(buf.data()))));
  return buf;
}

std::string data_for(int i, size_t len) {
  std::string s;
  while (s.size() < len) s += "d" + std::to_string(i * 7919 % 1000003) + ";";
  s.resize(len);
  return s;
}

}  // namespace

class ManyRecords : public DbTest, public ::testing::WithParamInterface<int> {};

TEST_P(ManyRecords, TenThousandKeyedRecordsSurviveCloseAndReopen) {
  const int P = GetParam();
  ASSERT_EQ(db_setparam(2, static_cast<int16_t>(P)), 1);
  const std::string base = path("many");
  DB_HANDLE *h = db_create(base.c_str(), 2000);
  ASSERT_NE(h, nullptr) << db_state;
  const int N = 10000;
  std::map<std::string, uint32_t> stored;
  for (int i = 0; i < N; ++i) {
    std::string key = "KEY" + std::to_string(i);
    uint32_t k = store(h, key, data_for(i, 5 + i % 60));
    ASSERT_NE(k, 0u) << key << " state " << db_state;
    stored[key] = k;
  }
  ASSERT_EQ(db_close(h), 1);

  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err)) << err;
  std::map<std::string, uint32_t> seen;
  std::vector<std::string> bad = check(db, &seen);
  EXPECT_TRUE(bad.empty()) << bad.front();
  EXPECT_EQ(seen, stored);
  EXPECT_EQ(db.P, static_cast<uint32_t>(P));
  EXPECT_EQ(db.B, 2003u);

  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr) << db_state;
  for (int i = 0; i < N; ++i) {
    std::string key = "KEY" + std::to_string(i);
    uint32_t k = 0;
    std::vector<uint8_t> r = find(h, key, 7, &k);
    ASSERT_FALSE(r.empty()) << key;
    EXPECT_EQ(k, stored[key]);
    std::string d = data_for(i, 5 + i % 60);
    ASSERT_EQ(rec_data_length(r.data()), static_cast<int16_t>(d.size()));
    EXPECT_EQ(0, memcmp(r.data() + 12 + key.size() + 1, d.data(), d.size())) << key;
  }
  EXPECT_EQ(find(h, "KEY" + std::to_string(N)).size(), 0u);
  EXPECT_EQ(find(h, "KEY5", 8).size(), 0u);  // other type id
  ASSERT_EQ(db_close(h), 1);
}

INSTANTIATE_TEST_SUITE_P(PageSizes, ManyRecords, ::testing::Values(400, 4096));

using Space = DbTest;

TEST_F(Space, DuplicateKeyOfSameTypeIsRefused) {
  DB_HANDLE *h = db_create(path("dup").c_str(), 10);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(store(h, "AB", "one"), 0u);
  EXPECT_EQ(store(h, "AB", "two"), 0u);
  EXPECT_EQ(db_state, 22);
  EXPECT_NE(store(h, "AB", "three", 9), 0u);  // another type id
  db_close(h);
}

TEST_F(Space, RecordLargerThanPageIsSplitAndReassembled) {
  struct Case {
    int P;
    size_t key_len, data_len;
    int entries;
  } cases[] = {
      {4096, 10, 5000, 0},   // one continuation (case 2)
      {4096, 10, 12000, 3},  // continuation split again
      {400, 8, 371 - 21, 0}, // one byte more than fits an empty page
      {400, 168, 300, 2},    // the longest key taken (171 bytes); split behind it (case 2)
      {400, 5, 300, 20},     // entries spill into the continuation (case 3)
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.P);
    db_settings = DbSettings{};
    ASSERT_EQ(db_setparam(2, static_cast<int16_t>(c.P)), 1);
    std::string base = path("split" + std::to_string(c.P) + "_" + std::to_string(c.data_len));
    DB_HANDLE *h = db_create(base.c_str(), 5);
    ASSERT_NE(h, nullptr);
    std::string key(c.key_len, 'K');
    key += std::to_string(c.data_len);
    std::string data = data_for(3, c.data_len);
    std::vector<uint8_t> full = keyed(key, 7, data, c.entries);
    ASSERT_GT(full.size() + 2, static_cast<size_t>(c.P - 28));
    uint32_t k = store(h, key, data, 7, c.entries);
    ASSERT_NE(k, 0u) << db_state;
    uint8_t first[12];
    db_state = 0;
    ASSERT_EQ(db_getslot(h, k, first, 12), 1);
    EXPECT_NE(rec_cont(first), 0u);
    std::vector<uint8_t> piece(static_cast<size_t>(std::abs(rec_length(first))));
    ASSERT_EQ(db_getslot(h, k, piece.data(), static_cast<uint16_t>(piece.size())), 1);
    int16_t dl = -1;
    uint8_t *g = db_gather(h, k, piece.data(), &dl);
    ASSERT_NE(g, nullptr) << db_state;
    EXPECT_EQ(dl, static_cast<int16_t>(data.size()));
    // Key and data come back whole; entries held in a continuation of their own are not part
    // of the reassembly.
    EXPECT_EQ(0, memcmp(g + 12, full.data() + 12, key.size() + 1 + data.size()));
    kp_freemem(g);
    std::vector<uint8_t> found = find(h, key);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(0, memcmp(found.data() + 12, full.data() + 12, key.size() + 1 + data.size()));
    ASSERT_EQ(db_close(h), 1);
    Db db;
    std::string err;
    ASSERT_TRUE(load(base, &db, &err)) << err;
    std::map<std::string, uint32_t> keys;
    std::vector<std::string> bad = check(db, &keys);
    EXPECT_TRUE(bad.empty()) << bad.front();
    EXPECT_EQ(keys.count(key), 1u);
  }
}

TEST_F(Space, ExactFitAndOneByteMore) {
  DB_HANDLE *h = db_create(path("fit").c_str(), 1);
  ASSERT_NE(h, nullptr);
  // Bucket 0 starts on page 1 (with the root record); fill factor 50 keeps new buckets there
  // while more than 2050 bytes are free, so a P - 30 record goes to a page of its own.
  const int P = 4096;
  std::string key = "X";
  std::string data(static_cast<size_t>(P - 30 - 14), 'a');
  uint32_t k = store(h, key, data);
  ASSERT_NE(k, 0u);
  uint8_t hd[12];
  db_state = 0;
  ASSERT_EQ(db_getslot(h, k, hd, 12), 1);
  EXPECT_EQ(rec_cont(hd), 0u);
  EXPECT_EQ(rec_length(hd), P - 30);
  uint32_t k2 = store(h, "Y", data + "b");
  ASSERT_NE(k2, 0u);
  db_state = 0;
  ASSERT_EQ(db_getslot(h, k2, hd, 12), 1);
  EXPECT_NE(rec_cont(hd), 0u);
  db_close(h);
}

TEST_F(Space, NewBucketsShareTheInsertPageUpToTheFillFactor) {
  DB_HANDLE *h = db_create(path("fill").c_str(), 1000);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->buckets, 1009u);
  DB_TYPE t = any_type();
  EXPECT_EQ(db_hash(h, &t, "AB"), 625u);
  EXPECT_EQ(db_hash(h, &t, "PAYROLL"), 813u);
  uint32_t k = store(h, "AB", std::string(100, 'x'));
  EXPECT_EQ(k / 100, 0u);  // page 1
  // Fill page 1 with keys of distinct buckets until it passes the fill factor.
  int i = 0;
  while (h->insert_page == 1) ASSERT_NE(store(h, "B" + std::to_string(i++), std::string(100, 'x')), 0u);
  DB_EXTENT *f = db_getpage(h, 0, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_LE(pg_free_bytes(f->page), 4096 - 4096 * 50 / 100 + 2 + 118);
  EXPECT_EQ(h->insert_page, 2u);
  db_close(h);
}

TEST_F(Space, EmptiedPageIsFreedAndReused) {
  ASSERT_EQ(db_setparam(2, 400), 1);
  ASSERT_EQ(db_setparam(1, 4), 1);  // 4 slots a page make chains quickly
  DB_HANDLE *h = db_create(path("free").c_str(), 1);
  ASSERT_NE(h, nullptr);
  // One bucket: every record goes into its chain.
  std::vector<uint32_t> keys;
  for (int i = 0; i < 10; ++i) {
    uint32_t k = store(h, "R" + std::to_string(i), "data");
    ASSERT_NE(k, 0u);
    keys.push_back(k);
  }
  // The chain's second page: empty it by hand (the record layer's deletion does this) and free it.
  uint32_t second = 0;
  {
    DB_EXTENT *f = db_getpage(h, 0, nullptr);
    second = pg_next_page(f->page, 400);
    ASSERT_NE(second, 0u);
  }
  second -= second % 4;
  DB_EXTENT *f = db_getpage(h, second, nullptr);
  uint32_t third = pg_next_page(f->page, 400);
  uint32_t prev = pg_prev_page(f->page);
  ASSERT_NE(third, 0u);
  ASSERT_NE(prev, 0u);
  for (uint32_t i = 0; i < pg_slot_count(f->page); ++i) pg_set_slot(f->page, 400, i, 0);
  pg_set_slot_count(f->page, 0);
  pg_set_free_offset(f->page, 24);
  pg_set_free_bytes(f->page, 400 - 28);
  ASSERT_EQ(db_writeback(h, second, f), 1);
  db_state = 0;
  ASSERT_EQ(db_freepage(h, f), 1);
  EXPECT_EQ(db_state, 0);
  ASSERT_EQ(db_close(h), 1);

  std::string base = path("free");
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err)) << err;
  EXPECT_EQ(db.files[0].free_head, second);
  std::vector<uint32_t> freed;
  std::vector<std::string> bad = check(db, nullptr, &freed);
  EXPECT_TRUE(bad.empty()) << bad.front();
  EXPECT_EQ(freed, std::vector<uint32_t>{second});
  const uint8_t *first_page = db.page(1);
  EXPECT_EQ(rd32(first_page + 400 - 4) - rd32(first_page + 400 - 4) % 4, third - third % 4);
  const uint8_t *fp = db.page(second / 4 + 1);
  EXPECT_EQ(rd32(fp + 16), second);  // a chain of one links to itself
  EXPECT_EQ(rd32(fp + 20), second);

  // Opening makes the last page the insert page; new pages come off the free chain first.
  uint32_t pages_before = db.total_pages();
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  db_state = 0;
  uint32_t g = db_newpage(h, nullptr, 0, 1);
  EXPECT_EQ(g, second / 4 + 1);
  db_state = 0;
  EXPECT_EQ(db_takefree(h), 0u);
  for (int i = 0; i < 10; ++i) {
    bool on_freed = keys[i] / 4 == second / 4;
    EXPECT_EQ(find(h, "R" + std::to_string(i)).empty(), on_freed) << i;
  }
  ASSERT_EQ(db_close(h), 1);
  Db db2;
  ASSERT_TRUE(load(base, &db2, &err));
  EXPECT_EQ(db2.files[0].free_head, 0u);
  EXPECT_EQ(db2.total_pages(), pages_before);
}

TEST_F(Space, TakeFreeFromTwoPageChain) {
  ASSERT_EQ(db_setparam(2, 400), 1);
  ASSERT_EQ(db_setparam(1, 2), 1);
  DB_HANDLE *h = db_create(path("two").c_str(), 1);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 12; ++i) ASSERT_NE(store(h, "T" + std::to_string(i), "x"), 0u);
  // Free the second and third pages of the chain.
  std::vector<uint32_t> freed;
  for (int n = 0; n < 2; ++n) {
    DB_EXTENT *f = db_getpage(h, 0, nullptr);
    uint32_t d = pg_next_page(f->page, 400);
    d -= d % 2;
    f = db_getpage(h, d, nullptr);
    pg_set_slot(f->page, 400, 0, 0);
    pg_set_slot(f->page, 400, 1, 0);
    pg_set_slot_count(f->page, 0);
    pg_set_free_offset(f->page, 24);
    pg_set_free_bytes(f->page, 372);
    ASSERT_EQ(db_writeback(h, d, f), 1);
    db_state = 0;
    ASSERT_EQ(db_freepage(h, f), 1);
    freed.push_back(d);
  }
  db_state = 0;
  uint32_t head = db_freehead(h);
  EXPECT_EQ(head, freed[0]);
  uint32_t a = db_takefree(h);
  EXPECT_EQ(a, freed[0]);
  db_state = 0;
  EXPECT_EQ(db_freehead(h), freed[1]);
  DB_EXTENT *f = db_getpage(h, freed[1], nullptr);
  EXPECT_EQ(pg_free_prev(f->page), freed[1]);
  EXPECT_EQ(pg_free_next(f->page), freed[1]);
  db_close(h);
}

TEST_F(Space, SlotAndExtentEdges) {
  DB_HANDLE *h = db_create(path("edge").c_str(), 1);
  ASSERT_NE(h, nullptr);
  uint8_t buf[16];
  db_state = 10;
  EXPECT_EQ(db_getslot(h, 0, buf, 12), 0);  // a left-over state fails at once
  db_state = 0;
  EXPECT_EQ(db_getslot(h, 1, buf, 12), 0);  // empty slot
  EXPECT_EQ(db_state, 10);
  db_state = 0;
  EXPECT_EQ(db_extent(h, 100), nullptr);  // beyond the last page, also after the refresh
  EXPECT_NE(db_extent(h, 99), nullptr);
  db_state = 0;
  EXPECT_EQ(db_getslot(h, 0, buf, 12), 1);
  EXPECT_EQ(rec_length(buf), 412);
  EXPECT_EQ(rec_type(buf), 3);
  // Writing into an empty slot of a page takes length + 2 from the free offset.
  uint8_t bytes[20] = {20, 0, 9, 0};
  db_state = 0;
  ASSERT_EQ(db_putslot(h, 5, bytes, 20), 1);
  DB_EXTENT *f = db_getpage(h, 5, nullptr);
  EXPECT_EQ(pg_slot(f->page, 4096, 5), 24 + 412);
  EXPECT_EQ(pg_slot_count(f->page), 6u);
  EXPECT_EQ(pg_free_offset(f->page), 24 + 412 + 22);
  EXPECT_EQ(pg_free_bytes(f->page), 4096 - 28 - 414 - 24);
  db_close(h);
}

TEST_F(Space, FreePageAtTheEndDoesNotTakeNewBuckets) {
  ASSERT_EQ(db_setparam(2, 400), 1);
  ASSERT_EQ(db_setparam(1, 4), 1);
  const std::string base = path("endfree");
  DB_HANDLE *h = db_create(base.c_str(), 100);
  ASSERT_NE(h, nullptr);
  // Keys of one bucket grow its chain at the end of the file.
  std::vector<std::string> same;
  for (int i = 0; same.size() < 12; ++i) {
    std::string k = "Z" + std::to_string(i);
    if (hash(k, 101) == 7) same.push_back(k);
  }
  for (const std::string &k : same) ASSERT_NE(store(h, k, "chain"), 0u);
  // Empty the chain's last page, which is the file's last page, and free it.
  uint32_t first = (db_bucket(h, 7, 0) - 1) * 4, last = first;
  for (;;) {
    DB_EXTENT *f = db_getpage(h, last, nullptr);
    uint32_t n = pg_next_page(f->page, 400);
    if (!n) break;
    last = n - n % 4;
  }
  ASSERT_EQ(last, h->files->last_dbkey - 3);
  DB_EXTENT *f = db_getpage(h, last, nullptr);
  for (uint32_t i = 0; i < pg_slot_count(f->page); ++i) pg_set_slot(f->page, 400, i, 0);
  pg_set_slot_count(f->page, 0);
  pg_set_free_offset(f->page, 24);
  pg_set_free_bytes(f->page, 372);
  ASSERT_EQ(db_writeback(h, last, f), 1);
  db_state = 0;
  ASSERT_EQ(db_freepage(h, f), 1);
  ASSERT_EQ(db_close(h), 1);
  // After the open the free page is the insert page; a new bucket must not begin on it.
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->insert_page, last / 4 + 1);
  std::string other;
  for (int i = 0; other.empty(); ++i) {
    std::string k = "N" + std::to_string(i);
    if (db_bucket(h, hash(k, 101), 0) == 0) other = k;
  }
  ASSERT_NE(store(h, other, "new bucket"), 0u);
  ASSERT_EQ(db_close(h), 1);
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err));
  std::map<std::string, uint32_t> keys;
  std::vector<std::string> bad = check(db, &keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
  EXPECT_EQ(db.files[0].free_head, 0u);  // the page was taken off the chain properly
  EXPECT_EQ(keys.count(other), 1u);
}

TEST_F(Space, PageSplitOffPageOneIsNeverTakenForANewBucket) {
  // In 400-byte pages the root record does not fit page 1: its continuation goes to a page
  // split off page 1, which must name page 1 as its predecessor. Were it marked as a chain's
  // first page, after a reopen (where it is the insert page) a new bucket would begin on it,
  // and emptied through page 1's chain it would be freed while the directory still names it.
  ASSERT_EQ(db_setparam(2, 400), 1);
  const std::string base = path("split1");
  DB_HANDLE *h = db_create(base.c_str(), 100);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(db_close(h), 1);
  {
    Db db;
    std::string err;
    ASSERT_TRUE(load(base, &db, &err)) << err;
    ASSERT_EQ(db.total_pages(), 2u);
    EXPECT_EQ(rd32(db.page(1) + 396), 100u);  // page 1 -> page 2
    EXPECT_EQ(rd32(db.page(2) + 20), 99u);    // page 2 names page 1 by its last dbkey
  }
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  auto key_of_bucket = [&](const std::string &prefix, auto want) {
    for (int i = 0;; ++i) {
      std::string k = prefix + std::to_string(i);
      if (want(hash(k, 101))) return k;
    }
  };
  std::string a = key_of_bucket("A", [](uint32_t b) { return b != 0; });
  std::string z = key_of_bucket("Z", [](uint32_t b) { return b == 0; });
  uint32_t ka = store(h, a, "new bucket");
  ASSERT_NE(ka, 0u);
  EXPECT_NE(ka / 100 + 1, 2u) << "a new bucket began on page 2";
  uint32_t kz = store(h, z, "bucket of the root");  // passes page 1 and lands on page 2
  ASSERT_NE(kz, 0u);
  EXPECT_EQ(kz / 100 + 1, 2u);
  ASSERT_EQ(db_purge(h, kz, 0, 0), 1);
  ASSERT_EQ(db_purge(h, ka, 0, 0), 1);
  // The bucket of a keeps its records through more stores, a close and a reopen.
  std::vector<std::string> more;
  for (int i = 0; more.size() < 6; ++i) {
    std::string k = "M" + std::to_string(i);
    if (hash(k, 101) == hash(a, 101)) more.push_back(k);
  }
  for (const std::string &k : more) ASSERT_NE(store(h, k, std::string(40, 'm')), 0u) << k;
  for (int i = 0; i < 30; ++i) ASSERT_NE(store(h, "X" + std::to_string(i), "other"), 0u);
  ASSERT_EQ(db_close(h), 1);
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err)) << err;
  std::map<std::string, uint32_t> keys;
  std::vector<std::string> bad = check(db, &keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  for (const std::string &k : more) EXPECT_FALSE(find(h, k).empty()) << k;
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(find(h, "X" + std::to_string(i)).empty()) << i;
  ASSERT_EQ(db_close(h), 1);
}

TEST_F(Space, KeysThatDoNotFitHalfAnEmptyPageAreRefused) {
  // 12 header bytes + key + NUL + a 2-byte slot entry must fit (P - 28) / 2 bytes: a key of at
  // most 171 bytes at P = 400, 2019 at P = 4096. A longer key could be cut by a split, and a
  // piece beginning with the rest of a key cannot be marked once it is split again.
  struct Case {
    int P;
    size_t key_len, data_len;
    bool taken;
  } cases[] = {
      {400, 171, 0, true},    {400, 171, 900, true},   {400, 172, 0, false},
      {400, 300, 800, false}, {4096, 2019, 9000, true}, {4096, 2020, 10, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.P) + " " + std::to_string(c.key_len));
    db_settings = DbSettings{};
    ASSERT_EQ(db_setparam(2, static_cast<int16_t>(c.P)), 1);
    std::string base = path("key" + std::to_string(c.P) + "_" + std::to_string(c.key_len));
    DB_HANDLE *h = db_create(base.c_str(), 5);
    ASSERT_NE(h, nullptr);
    DB_TYPE *t = db_defentity(h, "Thing", 2, 0);
    ASSERT_NE(t, nullptr) << db_state;
    std::string key(c.key_len, 'k');
    std::string data = data_for(5, c.data_len);
    // Through the bucket layer and through the record layer.
    uint32_t k = store(h, key, data);
    uint16_t put_state = db_state;
    uint32_t r = db_store(h, t, key.c_str(), data.data(), static_cast<int16_t>(data.size()));
    if (c.taken) {
      ASSERT_NE(k, 0u) << put_state;
      ASSERT_NE(r, 0u) << db_state;
      EXPECT_FALSE(find(h, key).empty());
      std::vector<char> back(data.size() + 1, 0);
      char kb[2100] = {};
      ASSERT_EQ(db_read(h, r, kb, back.data(), static_cast<int16_t>(data.size())), t);
      EXPECT_EQ(std::string(kb), key);
      EXPECT_EQ(0, memcmp(back.data(), data.data(), data.size()));
    } else {
      EXPECT_EQ(k, 0u);
      EXPECT_EQ(put_state, 15);
      EXPECT_EQ(r, 0u);
      EXPECT_EQ(db_state, 15);
    }
    ASSERT_EQ(db_close(h), 1);
    Db db;
    std::string err;
    ASSERT_TRUE(load(base, &db, &err)) << err;
    std::vector<std::string> bad = check(db);
    EXPECT_TRUE(bad.empty()) << bad.front();
  }
}

TEST_F(Space, KeylessRecordsSplitWithoutTakingDataForAKey) {
  // Data without a NUL is not a key: a keyless record larger than two pages is split behind
  // its header and comes back whole.
  ASSERT_EQ(db_setparam(2, 400), 1);
  DB_HANDLE *h = db_create(path("keyless").c_str(), 5);
  ASSERT_NE(h, nullptr);
  DB_TYPE t = any_type();
  t.type_id = 9;
  std::string data = std::string(1500, 'x');
  uint32_t k = db_storedata(h, &t, data.data(), static_cast<int16_t>(data.size()));
  ASSERT_NE(k, 0u) << db_state;
  uint8_t hd[12];
  db_state = 0;
  ASSERT_EQ(db_getslot(h, k, hd, 12), 1);
  EXPECT_LT(rec_length(hd), 0);  // a split keyless first piece is not found by key search
  std::vector<uint8_t> piece(static_cast<size_t>(-rec_length(hd)));
  ASSERT_EQ(db_getslot(h, k, piece.data(), static_cast<uint16_t>(piece.size())), 1);
  int16_t dl = -1;
  uint8_t *g = db_gather(h, k, piece.data(), &dl);
  ASSERT_NE(g, nullptr) << db_state;
  EXPECT_EQ(dl, 1500);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(g) + 12, 1500), data);
  kp_freemem(g);
  ASSERT_EQ(db_close(h), 1);
}

TEST_F(Space, FreeingOntoAChainThatLeadsIntoAPageInUseIsRefused) {
  ASSERT_EQ(db_setparam(2, 400), 1);
  ASSERT_EQ(db_setparam(1, 4), 1);
  DB_HANDLE *h = db_create(path("freebad").c_str(), 100);
  ASSERT_NE(h, nullptr);
  std::vector<std::string> same;
  for (int i = 0; same.size() < 16; ++i) {
    std::string k = "Z" + std::to_string(i);
    if (hash(k, 101) == 7) same.push_back(k);
  }
  for (const std::string &k : same) ASSERT_NE(store(h, k, "chain"), 0u);
  // Empties a page of the chain by hand, as deletion leaves it.
  auto empty = [&](uint32_t k) {
    DB_EXTENT *f = db_getpage(h, k, nullptr);
    for (uint32_t i = 0; i < pg_slot_count(f->page); ++i) pg_set_slot(f->page, 400, i, 0);
    pg_set_slot_count(f->page, 0);
    pg_set_free_offset(f->page, 24);
    pg_set_free_bytes(f->page, 372);
    EXPECT_EQ(db_writeback(h, k, f), 1);
    return f;
  };
  uint32_t first = (db_bucket(h, 7, 0) - 1) * 4;
  uint32_t second = db_pagekey(pg_next_page(db_getpage(h, first, nullptr)->page, 400), 4);
  db_state = 0;
  ASSERT_EQ(db_freepage(h, empty(second)), 1);
  // The free page's links are cleared, as if it were in use: freeing the next page would link
  // it into a chain whose head is taken for a page in use.
  DB_EXTENT *f = db_getpage(h, second, nullptr);
  pg_set_free_prev(f->page, 0);
  pg_set_free_next(f->page, 0);
  ASSERT_EQ(db_writeback(h, second, f), 1);
  uint32_t third = db_pagekey(pg_next_page(db_getpage(h, first, nullptr)->page, 400), 4);
  ASSERT_NE(third, 0u);
  db_state = 0;
  EXPECT_EQ(db_freepage(h, empty(third)), 0);
  EXPECT_EQ(db_state, DB_DAMAGED);
  db_state = 0;
  db_close(h);
}

namespace {

// What one operation left: its result, db_state and the I/O counts after it.
struct Outcome {
  uint64_t result;
  uint16_t state;
  uint32_t read, written, chain, oflow;
  bool operator==(const Outcome &o) const {
    return result == o.result && state == o.state && read == o.read && written == o.written &&
           chain == o.chain && oflow == o.oflow;
  }
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
  return os << "result " << o.result << " state " << o.state << " read " << o.read << " written "
            << o.written << " chain " << o.chain << " oflow " << o.oflow;
}

// Keyed stores into few buckets (chains of several pages, records that split, duplicate keys),
// with reads, rewrites, relations, finds and deletes of the record just stored and of others
// in between, and stores without a key. *left_unfilled counts the stores after which the page
// buffer stood for the stored record's page without holding it.
std::vector<Outcome> mixed_stores(DB_HANDLE *h, int *left_unfilled) {
  DB_TYPE *t = db_defentity(h, "Node", 2, 0);
  DB_TYPE *u = db_defentity(h, "Other", 0, 0);
  DB_TYPE *rel = db_defrel(h, "links", "linked by");
  std::vector<Outcome> out;
  if (!t || !u || !rel) return out;
  std::mt19937 rng(4242);
  std::vector<uint32_t> keys;
  uint32_t last = 0;
  db_iocounts = DbIoCounts{};
  for (int i = 0; i < 2500; ++i) {
    std::string key = "n" + std::to_string(rng() % 900);
    std::string data = data_for(i, i % 23 == 0 ? 900 : 16);
    char buf[64] = {}, kbuf[64] = {};
    db_state = 0;
    uint64_t r = 0;
    const uint32_t op = rng() % 16;
    if (op < 8) {
      r = db_store(h, op == 7 ? u : t, key.c_str(), data.data(), static_cast<int16_t>(data.size()));
      if (r) {
        keys.push_back(static_cast<uint32_t>(r));
        last = static_cast<uint32_t>(r);
        DB_EXTENT *f = db_extent(h, last);
        if (f && f->unfilled && f->buffer_dbkey == db_pagekey(last, f->slots)) ++*left_unfilled;
      }
    } else if (op == 8 && last) {
      r = reinterpret_cast<uintptr_t>(db_read(h, last, kbuf, buf, 16)) != 0;
      r = r * 1000 + static_cast<uint8_t>(buf[3]);
    } else if (op == 9 && last) {
      const std::string with = data_for(i + 1, 1000);  // as long as any record's data
      r = db_modify(h, last, with.data());
    } else if (op == 10 && last && !keys.empty()) {
      r = db_relate(h, rel, last, keys[rng() % keys.size()]);
    } else if (op == 11) {
      r = db_find(h, t, key.c_str(), buf, 20);
    } else if (op == 12) {
      r = db_delete(h, t, key.c_str());
      last = 0;
    } else if (op == 13) {
      r = db_storedata(h, u, data.data(), 16);
    } else if (op == 14 && last) {
      uint32_t *all = db_findall(h, last, nullptr);
      for (size_t n = 0; all && all[n]; ++n) r = r * 31 + all[n];
      if (all) db_freeresult(all);
    } else if (!keys.empty()) {
      r = reinterpret_cast<uintptr_t>(db_read(h, keys[rng() % keys.size()], kbuf, buf, 16)) != 0;
    }
    out.push_back({r, db_state, db_iocounts.read, db_iocounts.written, db_iocounts.chain,
                   db_iocounts.oflow});
  }
  return out;
}

}  // namespace

TEST_F(Space, StoresIntoTheMappedFileMatchStoresThroughThePageBuffer) {
  // The same operations with records placed straight into the mapped file where they can be,
  // and with every placement through the page buffer: each operation's result, state and I/O
  // counts and the file's bytes must agree.
  for (int P : {400, 4096}) {
    SCOPED_TRACE(P);
    std::vector<Outcome> runs[2];
    std::vector<uint8_t> files[2];
    int unfilled[2] = {0, 0};
    for (int mapped = 0; mapped < 2; ++mapped) {
      db_settings = DbSettings{};
      ASSERT_EQ(db_setparam(2, static_cast<int16_t>(P)), 1);
      db_testmapplace(mapped);
      const std::string base = path("mix" + std::to_string(P) + "_" + std::to_string(mapped));
      DB_HANDLE *h = db_create(base.c_str(), P == 400 ? 40 : 120);
      ASSERT_NE(h, nullptr);
      runs[mapped] = mixed_stores(h, &unfilled[mapped]);
      ASSERT_EQ(db_close(h), 1);
      std::ifstream in(base + ".mdb", std::ios::binary);
      files[mapped].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    db_testmapplace(1);
    EXPECT_EQ(unfilled[0], 0);
    EXPECT_GT(unfilled[1], 100);
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); ++i) ASSERT_EQ(runs[0][i], runs[1][i]) << "operation " << i;
    EXPECT_GT(files[0].size(), 8u * static_cast<size_t>(P));
    EXPECT_TRUE(files[0] == files[1]);
  }
}

// One bucket, so that every search walks the same pages: keys that differ only in their first
// bytes, short keys, keys of another type and a record split behind its key sit in the slots
// a search passes eight at a time; each key is found at its dbkey, and absent keys that share
// a present key's last bytes or a prefix are not.
TEST_F(Space, KeySearchPassesBlocksOfSlotsWithoutMissingAKey) {
  DB_HANDLE *h = db_create(path("blocks").c_str(), 1);
  ASSERT_NE(h, nullptr);
  struct Stored {
    std::string key;
    int16_t type;
    uint32_t dbkey;
  };
  std::vector<Stored> stored;
  for (int i = 0; i < 60; ++i) {
    std::string key = i % 3 == 0 ? "k" + std::to_string(i)                          // short
                      : i % 3 == 1 ? std::string(1, static_cast<char>('a' + i % 26)) +
                                         "-same-tail-" + std::to_string(i % 7)       // shared tail
                                   : "key number " + std::to_string(i);
    int16_t type = i % 5 == 4 ? 9 : 7;
    std::string data = data_for(i, i == 37 ? 5000 : 10);  // slot 37's record is split
    uint32_t k = store(h, key, data, type);
    if (!k) {
      EXPECT_EQ(db_state, 22) << key;  // a key of the same type met again
      db_state = 0;
      continue;
    }
    stored.push_back({key, type, k});
  }
  ASSERT_GT(stored.size(), 40u);
  for (const Stored &s : stored) {
    SCOPED_TRACE(s.key);
    uint32_t k = 0;
    EXPECT_FALSE(find(h, s.key, s.type, &k).empty());
    EXPECT_EQ(k, s.dbkey);
    EXPECT_EQ(store(h, s.key, "again", s.type), 0u);
    EXPECT_EQ(db_state, 22);
  }
  for (const char *absent : {"z-same-tail-1", "k", "k1000", "key number", "ey number 2",
                                    "-same-tail-3", "key number 61"}) {
    SCOPED_TRACE(absent);
    uint32_t k = 1;
    EXPECT_TRUE(find(h, absent, 7, &k).empty());
    EXPECT_EQ(k, 0u);
  }
  ASSERT_EQ(db_close(h), 1);
}
