// Bucket-chain summaries: a handle holding the in-use marker passes over remembered pages of
// long bucket chains, and returns, counts and writes exactly what the full walk does.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbchain.h"
#include "dbformat.h"
#include "dbio.h"
#include "recdb.h"
#include "tests/decoder.h"

using namespace dbtest;

namespace {

std::vector<uint8_t> file_bytes(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
  std::vector<long> results;  // every operation's result, db_state and the I/O counts after it
  bool summarised = false;    // pages were passed over by their summaries
  int stale_at = -1;          // the first step after which a kept summary differed from its page
};

// One bucket, so that every keyed record lies on one long chain (or a few buckets, whose chains
// begin on shared pages and run on through the same pages): stores of two types with
// keys shared between them and duplicates, finds with and without type, hits and misses,
// relations (which rewrite pages in the chain), deletions (empty slots, records out of slot
// order) and records split into continuation pieces.
Outcome workload(const std::string &base, bool marked, uint32_t expected = 1) {
  Outcome run;
  auto note = [&](long v) {
    run.results.push_back(v);
    run.results.push_back(db_state);
    run.results.push_back(db_iocounts.read);
    run.results.push_back(db_iocounts.written);
    run.results.push_back(db_iocounts.oflow);
  };
  DB_HANDLE *h = db_create(base.c_str(), expected);
  if (!h) return run;
  if (marked && !db_inuse(h, 1)) return run;
  db_iocounts = DbIoCounts{};
  DB_TYPE *a = db_defentity(h, "A", 2, 0), *b = db_defentity(h, "B", 1, 0);
  DB_TYPE *r = db_defrel(h, "r", "r-1");
  std::vector<uint32_t> keys;
  uint32_t seed = 777;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 2500; ++step) {
    if (marked && step % 50 == 0 && run.stale_at < 0 && !db_chainmatchesfile(h->chain_memo)) run.stale_at = step;
    std::string key = "k" + std::to_string(rnd(900));
    DB_TYPE *t = rnd(3) ? a : b;
    switch (rnd(12)) {
      case 0:
        note(db_find(h, nullptr, key.c_str(), nullptr, 0));
        break;
      case 1:
      case 2:
        note(db_find(h, t, key.c_str(), nullptr, 0));
        break;
      case 3:
        if (keys.size() > 20) {
          size_t at = rnd(static_cast<uint32_t>(keys.size()));
          note(db_deleteat(h, keys[at]));
          keys.erase(keys.begin() + static_cast<long>(at));
        }
        break;
      case 4:
        if (keys.size() > 2)
          note(db_relate(h, r, keys[rnd(static_cast<uint32_t>(keys.size()))],
                         keys[rnd(static_cast<uint32_t>(keys.size()))]));
        break;
      default: {
        std::string data(rnd(9) == 0 ? 2500 + rnd(3000) : rnd(60), 'd');
        uint32_t k = db_store(h, t, key.c_str(), data.data(), static_cast<int16_t>(data.size()));
        note(k);
        if (k) keys.push_back(k);
      }
    }
  }
  for (int i = 0; i < 900; ++i) note(db_find(h, a, ("k" + std::to_string(i)).c_str(), nullptr, 0));
  if (marked && run.stale_at < 0 && !db_chainmatchesfile(h->chain_memo)) run.stale_at = 2500;
  DbIoCounts counts = db_iocounts;
  run.summarised = marked && db_inuse(h, 0) == 1;
  if (!marked) {
    db_inuse(h, 1);
    db_inuse(h, 0);
  }
  db_iocounts = counts;
  note(db_close(h));
  return run;
}

}  // namespace

using ChainSummaries = DbTest;

TEST_F(ChainSummaries, SameResultsCountsAndFileBytesAsTheFullWalk) {
  for (uint32_t expected : {1u, 7u, 40u}) {
    SCOPED_TRACE("expected records " + std::to_string(expected));
    const std::string plain = path("plain" + std::to_string(expected)), marked = path("marked" + std::to_string(expected));
    Outcome x = workload(plain, false, expected);
    Outcome y = workload(marked, true, expected);
    ASSERT_TRUE(y.summarised);
    EXPECT_EQ(y.stale_at, -1);
    ASSERT_GT(x.results.size(), 10000u);
    EXPECT_EQ(x.results, y.results);
    std::vector<uint8_t> fx = file_bytes(plain + ".mdb"), fy = file_bytes(marked + ".mdb");
    ASSERT_GT(fx.size(), 40u * 4096);
    EXPECT_TRUE(fx == fy) << "file sizes " << fx.size() << " and " << fy.size();
    Db db;
    std::string err;
    ASSERT_TRUE(load(marked, &db, &err)) << err;
    std::vector<std::string> bad = check(db);
    EXPECT_TRUE(bad.empty()) << bad.front();
  }
}

// Keys of many lengths on one long chain, around the word sizes a key's hash is taken in, and
// keys that differ from them only in their last byte or their length: each stored key is found
// and refused as a duplicate, each other key is not found, on the walk that remembers the pages
// and on the walks that pass over them.
TEST_F(ChainSummaries, KeysOfEveryLengthAreFoundThroughTheirSummaries) {
  const std::string base = path("lengths");
  DB_HANDLE *h = db_create(base.c_str(), 1);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(db_inuse(h, 1), 1);
  DB_TYPE *t = db_defentity(h, "T", 0, 0);
  ASSERT_NE(t, nullptr);
  auto key_of = [](size_t n, int variant) {
    std::string k;
    for (size_t i = 0; i < n; ++i) k += static_cast<char>('a' + (i * 7 + n) % 26);
    k[n - 1] = static_cast<char>('A' + variant);
    return k;
  };
  std::vector<std::pair<std::string, uint32_t>> stored;
  for (size_t n = 1; n <= 90; ++n)
    for (int variant = 0; variant < 12; variant += 2) {
      std::string k = key_of(n, variant);
      std::string data(static_cast<size_t>((n * 37 + static_cast<size_t>(variant)) % 50), 'd');
      uint32_t at = db_store(h, t, k.c_str(), data.data(), static_cast<int16_t>(data.size()));
      ASSERT_NE(at, 0u) << k;
      stored.emplace_back(k, at);
    }
  for (int round = 0; round < 3; ++round) {
    for (const auto &[k, at] : stored) {
      EXPECT_EQ(db_find(h, t, k.c_str(), nullptr, 0), at) << k << " round " << round;
      EXPECT_EQ(db_store(h, t, k.c_str(), "x", 1), 0u) << k;
      EXPECT_EQ(db_state, 22) << k;
      std::string other = k;
      other.back() = static_cast<char>(other.back() + 1);  // an odd variant: never stored
      EXPECT_EQ(db_find(h, t, other.c_str(), nullptr, 0), 0u) << other;
      EXPECT_EQ(db_find(h, t, (k + "a").c_str(), nullptr, 0), 0u) << k;
    }
  }
  ASSERT_EQ(db_inuse(h, 0), 1);
  ASSERT_EQ(db_close(h), 1);
}

// A write into a summarised page leaves its summary standing only where it changes a record's
// body past its key: not its header, its key or its key's NUL, nothing past its end, and only
// at a record that a slot names.
TEST_F(ChainSummaries, OnlyARecordsBodyPastItsKeyLeavesTheSummary) {
  const std::string base = path("body");
  DB_HANDLE *h = db_create(base.c_str(), 1);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(db_inuse(h, 1), 1);
  DB_TYPE *t = db_defentity(h, "T", 0, 0);
  ASSERT_NE(t, nullptr);
  // The data begins with bytes that would read as a record length of 32.
  const std::string body = std::string("\x20\x00", 2) + std::string(38, 'x');
  uint32_t a = db_store(h, t, "alpha", body.data(), static_cast<int16_t>(body.size()));
  ASSERT_NE(a, 0u);
  ASSERT_NE(db_store(h, t, "beta", "abcdefghij", 10), 0u);
  EXPECT_EQ(db_find(h, t, "absent", nullptr, 0), 0u);  // the page is read and summarised
  DB_EXTENT *f = h->files;
  const uint32_t P = f->page_size, S = f->slots, p = a / S + 1;
  const uint8_t *pg = db_iopeek(f, db_pageoffset(p, P, f->base), P);
  ASSERT_NE(pg, nullptr);
  const uint32_t at = pg_slot(pg, P, a % S), len = static_cast<uint32_t>(std::abs(rec_length(pg + at)));
  const uint32_t key = at + static_cast<uint32_t>(REC_HEADER), data = key + 6;  // past "alpha" and its NUL
  ASSERT_EQ(memcmp(pg + key, "alpha", 6), 0);
  ASSERT_GE(len, REC_HEADER + 6 + body.size());
  struct Case {
    const char *what;
    uint32_t at, from, n;
    bool stands;
  } cases[] = {
      {"the data", at, data, 4, true},
      {"the record's last byte", at, at + len - 1, 1, true},
      {"the key's NUL", at, data - 1, 1, false},
      {"the key", at, key, 2, false},
      {"the header", at, at + 2, 2, false},
      {"past the record's end", at, data, len, false},
      {"at no record's start", data, data + 14, 2, false},
      {"nothing", at, data, 0, false},
  };
  for (const Case &c : cases) EXPECT_EQ(db_chainbodyonly(f, p, pg, c.at, c.from, c.n), c.stands) << c.what;
  EXPECT_FALSE(db_chainbodyonly(f, p + 1, pg, at, data, 4)) << "a page not summarised";
  ASSERT_EQ(db_inuse(h, 0), 1);
  EXPECT_FALSE(db_chainbodyonly(f, p, pg, at, data, 4)) << "the marker cleared";
  ASSERT_EQ(db_close(h), 1);
}

// A second open of the file in the same process writes while the first holds the marker: the
// first forgets what it remembered and finds the new record.
TEST_F(ChainSummaries, AWriteThroughAnotherOpenIsSeen) {
  const std::string base = path("two");
  DB_HANDLE *h = db_create(base.c_str(), 1);
  DB_TYPE *t = db_defentity(h, "T", 0, 0);
  for (int i = 0; i < 600; ++i) ASSERT_NE(db_store(h, t, ("x" + std::to_string(i)).c_str(), "data", 4), 0u);
  ASSERT_EQ(db_close(h), 1);
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(db_inuse(h, 1), 1);
  t = db_gettype(h, "T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(db_find(h, t, "late", nullptr, 0), 0u);  // the whole chain walked and remembered
  DB_HANDLE *other = db_open(base.c_str());
  ASSERT_NE(other, nullptr);
  uint32_t k = db_store(other, db_gettype(other, "T"), "late", "new", 3);
  ASSERT_NE(k, 0u);
  ASSERT_EQ(db_close(other), 1);
  EXPECT_EQ(db_find(h, t, "late", nullptr, 0), k);
  EXPECT_EQ(db_store(h, t, "late", "again", 5), 0u);
  EXPECT_EQ(db_state, 22);
  ASSERT_EQ(db_inuse(h, 0), 1);
  ASSERT_EQ(db_close(h), 1);
}

// A damaged page in the middle of a chain is refused by a marked handle as by any other.
TEST_F(ChainSummaries, ADamagedChainPageIsRefused) {
  const std::string base = path("bad");
  DB_HANDLE *h = db_create(base.c_str(), 1);
  DB_TYPE *t = db_defentity(h, "T", 0, 0);
  for (int i = 0; i < 600; ++i) ASSERT_NE(db_store(h, t, ("x" + std::to_string(i)).c_str(), "data", 4), 0u);
  ASSERT_EQ(db_close(h), 1);
  // Page 3 (past the 4-byte directory): its second record made to overlap its first.
  std::vector<uint8_t> bytes = file_bytes(base + ".mdb");
  const size_t P = 4096, page = 3 * P + 4;
  ASSERT_GT(bytes.size(), page + P);
  uint16_t first = rd16(&bytes[page + P - 6]);
  bytes[page + P - 8] = static_cast<uint8_t>(first + 1);
  bytes[page + P - 7] = static_cast<uint8_t>((first + 1) >> 8);
  std::ofstream(base + ".mdb", std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
  for (int marked = 0; marked < 2; ++marked) {
    h = db_open(base.c_str());
    ASSERT_NE(h, nullptr);
    if (marked) {
      ASSERT_EQ(db_inuse(h, 1), 1);
    }
    t = db_gettype(h, "T");
    ASSERT_NE(t, nullptr);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(db_find(h, t, "missing", nullptr, 0), 0u);
      EXPECT_EQ(db_state, DB_DAMAGED) << "marked " << marked << " round " << round;
      EXPECT_EQ(db_store(h, t, "missing", "d", 1), 0u);
      EXPECT_EQ(db_state, DB_DAMAGED) << "marked " << marked << " round " << round;
    }
    if (marked) db_inuse(h, 0);
    db_close(h);
  }
}
