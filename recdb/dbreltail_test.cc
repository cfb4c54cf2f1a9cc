// Resume pieces of long entry chains: a handle holding the in-use marker appends relation
// entries without walking the chain, and the file it writes is byte for byte the file a handle
// without resume pieces writes for the same operations.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbio.h"
#include "recdb.h"
#include "tests/decoder.h"
#include "tests/relcheck.h"

using namespace dbtest;

namespace {

std::vector<uint8_t> file_bytes(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint32_t> list(uint32_t *a) {
  std::vector<uint32_t> v;
  for (size_t i = 0; a && a[i]; ++i) v.push_back(a[i]);
  db_freeresult(a);
  return v;
}

struct Outcome {
  std::vector<long> results;  // every operation's result and db_state, and every search
  bool resumed = false;       // a resume piece was in use at some point
};

// A relate-heavy mix: hubs related to many items (chains of many pieces, entry pieces in pages
// of their own and in pages shared with new records), a hub whose data spans two pieces,
// relations of a record to itself and between hubs, removals in early pieces and deletions.
// marked: the handle holds the in-use marker while it works.
Outcome workload(const std::string &base, bool marked) {
  Outcome run;
  auto note = [&](long v) {
    run.results.push_back(v);
    run.results.push_back(db_state);
  };
  DB_HANDLE *h = db_create(base.c_str(), 50);
  if (!h) return run;
  if (marked && !db_inuse(h, 1)) return run;
  DB_TYPE *hub = db_defentity(h, "Hub", 2, 0);
  DB_TYPE *item = db_defentity(h, "Item", 3, 0);
  DB_TYPE *r = db_defrel(h, "r", "r-1");
  DB_TYPE *s = db_defrel(h, "s", "s-1");
  std::vector<uint32_t> hubs;
  hubs.push_back(db_store(h, hub, "h0", "hub zero", 8));
  hubs.push_back(db_store(h, hub, "h1", nullptr, 0));
  std::string big(3000, 'd');
  hubs.push_back(db_store(h, hub, "h2", big.data(), static_cast<int16_t>(big.size())));
  for (uint32_t k : hubs) note(k);
  std::vector<uint32_t> items;
  uint32_t seed = 12345;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 1500; ++step) {
    if (items.empty() || rnd(4) == 0) {
      std::string key = "i" + std::to_string(step);
      std::string data(rnd(40), 'x');
      uint32_t k = db_store(h, item, key.c_str(), data.data(), static_cast<int16_t>(data.size()));
      note(k);
      if (k) items.push_back(k);
      continue;
    }
    uint32_t hk = hubs[rnd(static_cast<uint32_t>(hubs.size()))];
    uint32_t ik = items[rnd(static_cast<uint32_t>(items.size()))];
    switch (rnd(20)) {
      case 0:
        note(db_unrel(h, r, hk, ik));
        break;
      case 1:
        note(db_relate(h, s, hk, hk));
        break;
      case 2:
        note(db_relate(h, s, hubs[0], hubs[1]));
        break;
      case 3:
        if (items.size() > 10) {
          size_t at = rnd(static_cast<uint32_t>(items.size()));
          note(db_deleteat(h, items[at]));
          items.erase(items.begin() + static_cast<long>(at));
        }
        break;
      case 4:
        note(db_isrel(h, r, hk, ik));
        break;
      default:
        note(db_relate(h, rnd(3) ? r : s, hk, ik));
        break;
    }
    for (uint32_t k : hubs)
      if (db_reltail(h, k)) run.resumed = true;
  }
  for (uint32_t k : hubs) {
    std::vector<uint32_t> v = list(db_findrel(h, r, k));
    note(static_cast<long>(v.size()));
    run.results.insert(run.results.end(), v.begin(), v.end());
    v = list(db_findall(h, k, nullptr));
    note(static_cast<long>(v.size()));
    run.results.insert(run.results.end(), v.begin(), v.end());
  }
  // Both files end with the marker set and cleared once.
  if (!marked) db_inuse(h, 1);
  note(db_inuse(h, 0));
  note(db_close(h));
  return run;
}

}  // namespace

using ResumePieces = DbTest;

TEST_F(ResumePieces, FileBytesMatchTheFullChainWalk) {
  const std::string plain = path("plain"), resumed = path("resumed");
  Outcome a = workload(plain, false);
  Outcome b = workload(resumed, true);
  EXPECT_FALSE(a.resumed);
  EXPECT_TRUE(b.resumed);
  EXPECT_EQ(a.results, b.results);
  std::vector<uint8_t> fa = file_bytes(plain + ".mdb"), fb = file_bytes(resumed + ".mdb");
  ASSERT_GT(fa.size(), 8192u);
  EXPECT_TRUE(fa == fb) << "file sizes " << fa.size() << " and " << fb.size();
  Db db;
  std::string err;
  ASSERT_TRUE(load(resumed, &db, &err)) << err;
  std::map<std::string, uint32_t> keys;
  std::vector<std::string> bad = check(db, &keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
  bad = check_relations(db, keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
}

// Entries added in place in the mapped file (pieces in another page than the page buffer's)
// leave the file a handle writes through its page buffer alone would leave.
TEST_F(ResumePieces, InPlaceEntriesMatchThePageBufferWrites) {
  const std::string mapped = path("mapped"), unmapped = path("unmapped");
  db_testmapping(0);
  Outcome a = workload(unmapped, false);
  db_testmapping(1);
  Outcome b = workload(mapped, false);
  EXPECT_EQ(a.results, b.results);
  std::vector<uint8_t> fa = file_bytes(unmapped + ".mdb"), fb = file_bytes(mapped + ".mdb");
  ASSERT_GT(fa.size(), 8192u);
  EXPECT_TRUE(fa == fb) << "file sizes " << fa.size() << " and " << fb.size();
  Db db;
  std::string err;
  ASSERT_TRUE(load(mapped, &db, &err)) << err;
  std::map<std::string, uint32_t> keys;
  std::vector<std::string> bad = check(db, &keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
  bad = check_relations(db, keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
}

// An entry added to a record in the page that the page buffer holds goes into the file in place
// and into the buffer alike: the record read back right after takes the buffer as it is (no
// page read) and holds the entry, for records stored in the buffer's page and for records that
// share it with others.
TEST_F(ResumePieces, AnEntryInTheBuffersPageLeavesTheBufferAsTheFile) {
  db_testmapping(1);
  DB_HANDLE *h = db_create(path("held").c_str(), 50);
  ASSERT_NE(h, nullptr);
  // Room for every entry of the hub from the start: its adds never take the page buffer.
  DB_TYPE *hub = db_defentity(h, "Hub", 64, 0);
  DB_TYPE *item = db_defentity(h, "Item", 3, 0);
  DB_TYPE *r = db_defrel(h, "r", "r-1");
  uint32_t hk = db_store(h, hub, "hub", "hub data", 8);
  ASSERT_NE(hk, 0u);
  for (int i = 0; i < 60; ++i) {
    std::string key = "item" + std::to_string(i), data(static_cast<size_t>(i % 7) * 5, 'x');
    uint32_t k = db_store(h, item, key.c_str(), data.data(), static_cast<int16_t>(data.size()));
    ASSERT_NE(k, 0u) << key;
    ASSERT_EQ(db_relate(h, r, hk, k), 1) << key;
    const DbIoCounts before = db_iocounts;
    EXPECT_EQ(list(db_findrel(h, r->inverse, k)), std::vector<uint32_t>{hk}) << key;
    EXPECT_EQ(db_iocounts.read - before.read, 0u) << key;
  }
  EXPECT_EQ(list(db_findrel(h, r, hk)).size(), 60u);
  ASSERT_EQ(db_close(h), 1);
  Db db;
  std::string err;
  ASSERT_TRUE(load(path("held"), &db, &err)) << err;
  std::map<std::string, uint32_t> keys;
  std::vector<std::string> bad = check(db, &keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
  bad = check_relations(db, keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
}

// Relation tests of a handle holding the marker (pieces read in place from the pages it found
// sound) answer as those of an unmarked handle do, for records stored before the marker was set
// and records stored since, while their chains grow.
TEST_F(ResumePieces, RelationTestsOfAMarkedHandleAnswerAsTheWalk) {
  db_testmapping(1);
  const std::string before = path("before");
  DB_HANDLE *h = db_create(before.c_str(), 20);
  ASSERT_NE(h, nullptr);
  DB_TYPE *item = db_defentity(h, "Item", 2, 0);
  ASSERT_NE(db_defrel(h, "r", "r-1"), nullptr);
  ASSERT_NE(db_defrel(h, "s", "s-1"), nullptr);
  std::vector<uint32_t> old;
  for (int i = 0; i < 6; ++i) {
    std::string key = "old" + std::to_string(i);
    old.push_back(db_store(h, item, key.c_str(), "o", 1));
    ASSERT_NE(old.back(), 0u);
  }
  DB_TYPE *r0 = db_gettype(h, "r");
  for (size_t i = 0; i + 1 < old.size(); i += 2) ASSERT_EQ(db_relate(h, r0, old[i], old[i + 1]), 1);
  ASSERT_EQ(db_close(h), 1);
  const std::vector<uint8_t> start = file_bytes(before + ".mdb");
  std::vector<std::vector<long>> results;
  std::vector<std::vector<uint8_t>> files;
  long related = 0;
  for (bool marked : {false, true}) {
    const std::string base = path(marked ? "marked" : "unmarked");
    {
      std::ofstream out(base + ".mdb", std::ios::binary);
      out.write(reinterpret_cast<const char *>(start.data()), static_cast<std::streamsize>(start.size()));
    }
    h = db_open(base.c_str());
    ASSERT_NE(h, nullptr);
    if (marked) {
      ASSERT_EQ(db_inuse(h, 1), 1);
    }
    DB_TYPE *t = db_gettype(h, "Item"), *r = db_gettype(h, "r"), *s = db_gettype(h, "s");
    std::vector<uint32_t> all = old;
    std::vector<long> got;
    for (int i = 0; i < 40; ++i) {
      std::string key = "new" + std::to_string(i);
      uint32_t k = db_store(h, t, key.c_str(), "n", 1);
      ASSERT_NE(k, 0u) << key;
      // Many relations to the first new records (chains beyond their reserved entries), some
      // to old records in both directions, and both types.
      got.push_back(db_relate(h, i % 3 ? r : s, all[static_cast<size_t>(i) % all.size()], k));
      if (i % 4 == 0) got.push_back(db_relate(h, r, k, old[static_cast<size_t>(i) % old.size()]));
      all.push_back(k);
      for (uint32_t a : all)
        for (uint32_t b : {all[static_cast<size_t>(i * 7) % all.size()], k, old[0]})
          for (DB_TYPE *type : {r, s, r->inverse}) {
            long v = db_isrel(h, type, a, b);
            got.push_back(v);
            got.push_back(db_state);
            if (!marked && v == 2) ++related;
          }
    }
    results.push_back(got);
    // Both files end with the marker set and cleared once.
    if (!marked) db_inuse(h, 1);
    db_inuse(h, 0);
    ASSERT_EQ(db_close(h), 1);
    files.push_back(file_bytes(base + ".mdb"));
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_TRUE(files[0] == files[1]);
  EXPECT_GT(related, 100);
}

// A page whose slots are unsound apart from the one of the record related is refused by a handle
// holding the marker as by one without it, after a page found sound was written in place.
TEST_F(ResumePieces, AMarkedHandleRefusesADamagedPageAsAnUnmarkedOne) {
  db_testmapping(1);
  const std::string sound = path("sound");
  DB_HANDLE *h = db_create(sound.c_str(), 1);
  ASSERT_NE(h, nullptr);
  DB_TYPE *item = db_defentity(h, "Item", 3, 0);
  ASSERT_NE(db_defrel(h, "r", "r-1"), nullptr);
  // Records of three pages; the first page also holds the dictionary, which an open reads.
  const uint32_t S = h->files->slots;
  std::vector<std::vector<uint32_t>> pages;
  const std::string data(200, 'x');
  for (int i = 0; pages.size() < 3 || pages[2].size() < 2; ++i) {
    std::string key = "item" + std::to_string(i);
    uint32_t k = db_store(h, item, key.c_str(), data.data(), static_cast<int16_t>(data.size()));
    ASSERT_NE(k, 0u) << key;
    if (pages.empty() || db_pagekey(k, S) != db_pagekey(pages.back()[0], S)) pages.emplace_back();
    pages.back().push_back(k);
  }
  const std::vector<uint32_t> &sound_page = pages[1], &damaged_page = pages[2];
  ASSERT_GE(sound_page.size(), 2u);
  ASSERT_EQ(db_close(h), 1);
  // The damaged page's last slot points into the page's free gap.
  Db db;
  std::string err;
  ASSERT_TRUE(load(sound, &db, &err)) << err;
  std::vector<uint8_t> bytes = file_bytes(sound + ".mdb");
  const uint32_t victim = damaged_page.back();
  const size_t page = static_cast<size_t>(db.page(victim / db.S + 1) - db.files[0].bytes.data());
  const size_t slot = page + db.P - 6 - 2 * (victim % db.S);
  const uint16_t gap = rd16(bytes.data() + page + 6);  // the free offset
  bytes[slot] = static_cast<uint8_t>(gap + 8);
  bytes[slot + 1] = static_cast<uint8_t>((gap + 8) >> 8);
  std::vector<std::vector<long>> results;
  for (bool marked : {false, true}) {
    const std::string base = path(marked ? "marked" : "unmarked");
    {
      std::ofstream out(base + ".mdb", std::ios::binary);
      out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    h = db_open(base.c_str());
    ASSERT_NE(h, nullptr);
    if (marked) {
      ASSERT_EQ(db_inuse(h, 1), 1);
    }
    DB_TYPE *r = db_gettype(h, "r");
    ASSERT_NE(r, nullptr);
    std::vector<long> got;
    got.push_back(db_relate(h, r, sound_page[0], sound_page[1]));
    got.push_back(db_relate(h, r, sound_page[1], sound_page[0]));
    got.push_back(db_relate(h, r, sound_page[0], damaged_page[0]));
    got.push_back(db_state);
    results.push_back(got);
    db_state = 0;
    if (marked) db_inuse(h, 0);
    db_close(h);
  }
  EXPECT_EQ(results[0], (std::vector<long>{1, 1, 0, DB_DAMAGED}));
  EXPECT_EQ(results[1], results[0]);
}

TEST_F(ResumePieces, KeptOnlyWhileMarkedAndForgottenOnRemoval) {
  const std::string base = path("kept");
  DB_HANDLE *h = db_create(base.c_str(), 10);
  DB_TYPE *t = db_defentity(h, "T", 1, 0);
  DB_TYPE *tf = db_defentity(h, "F", 0, 0);
  DB_TYPE *r = db_defrel(h, "r", "r-1");
  uint32_t a = db_store(h, t, "a", nullptr, 0), b = db_store(h, t, "b", nullptr, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(db_relate(h, r, a, b), 1);
  EXPECT_EQ(db_reltail(h, a), 0u);  // no marker: nothing kept
  // A filler leaves a's page without free bytes: the next entries go to entry pieces.
  DB_EXTENT *f = db_getpage(h, a, nullptr);
  ASSERT_NE(f, nullptr);
  int filler = pg_free_bytes(f->page) - 2;
  ASSERT_GT(filler, 14);
  std::string fd(static_cast<size_t>(filler - 14), 'f');
  uint32_t fk = db_store(h, tf, "f", fd.data(), static_cast<int16_t>(fd.size()));
  ASSERT_EQ(db_pagekey(fk, 100), db_pagekey(a, 100));
  ASSERT_EQ(db_inuse(h, 1), 1);
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  uint32_t tail = db_reltail(h, a);
  EXPECT_NE(tail, 0u);
  EXPECT_NE(db_pagekey(tail, 100), db_pagekey(a, 100));
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  EXPECT_EQ(db_reltail(h, a), tail);
  ASSERT_EQ(db_unrel(h, r, a, b), 1);
  EXPECT_EQ(db_reltail(h, a), 0u);
  // The freed entry of the first piece takes the next relation again.
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  EXPECT_EQ(db_reltail(h, a), 0u);
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  EXPECT_EQ(db_reltail(h, a), tail);
  ASSERT_EQ(db_deleteat(h, b), 1);
  EXPECT_EQ(db_reltail(h, a), 0u);
  EXPECT_TRUE(list(db_findrel(h, r, a)).empty());
  uint32_t c = db_store(h, t, "c", nullptr, 0);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(db_relate(h, r, a, c), 1);
  EXPECT_NE(db_reltail(h, a), 0u);
  ASSERT_EQ(db_inuse(h, 0), 1);
  EXPECT_EQ(db_reltail(h, a), 0u);
  ASSERT_EQ(db_inuse(h, 1), 1);
  ASSERT_EQ(db_relate(h, r, a, c), 1);
  EXPECT_EQ(list(db_findrel(h, r, a)), std::vector<uint32_t>(61, c));
  // A record related to itself only is deleted without touching another record.
  uint32_t d = db_store(h, t, "d", nullptr, 0);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(db_relate(h, r, d, d), 1);
  EXPECT_NE(db_reltail(h, d), 0u);
  ASSERT_EQ(db_deleteat(h, d), 1);
  EXPECT_EQ(db_reltail(h, d), 0u);
  ASSERT_EQ(db_close(h), 1);  // with resume pieces still kept
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err)) << err;
  std::map<std::string, uint32_t> keys;
  std::vector<std::string> bad = check(db, &keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
  bad = check_relations(db, keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
}

// Entries resumed inside a record's first piece: a record whose first piece holds a hundred
// entries (grown in place) takes relations with removals in between; with and without the
// marker every result and every byte of the file agree.
TEST_F(ResumePieces, ResumeInsideTheFirstPieceLandsWhereTheWalkDoes) {
  auto run = [&](const std::string &base, bool marked, std::vector<long> *out) {
    DB_HANDLE *h = db_create(base.c_str(), 10);
    ASSERT_NE(h, nullptr);
    if (marked) {
      ASSERT_EQ(db_inuse(h, 1), 1);
    }
    DB_TYPE *t = db_defentity(h, "T", 0, 0);
    DB_TYPE *r = db_defrel(h, "r", "r-1");
    uint32_t a = db_store(h, t, "a", nullptr, 0), b = db_store(h, t, "b", nullptr, 0),
             c = db_store(h, t, "c", nullptr, 0);
    auto note = [&](long v) {
      out->push_back(v);
      out->push_back(db_state);
    };
    for (int i = 0; i < 40; ++i) note(db_relate(h, r, a, b));
    note(db_unrel(h, r, a, b));  // frees the first of a's entries
    for (int i = 0; i < 30; ++i) note(db_relate(h, r, a, c));
    for (int i = 0; i < 3; ++i) note(db_unrel(h, r, a, c));
    for (int i = 0; i < 50; ++i) note(db_relate(h, r, a, i % 2 ? b : c));  // fills the piece and goes on
    for (uint32_t k : list(db_findrel(h, r, a))) note(k);
    if (!marked) db_inuse(h, 1);
    note(db_inuse(h, 0));
    note(db_close(h));
  };
  const std::string plain = path("first-plain"), resumed = path("first-resumed");
  std::vector<long> ra, rb;
  run(plain, false, &ra);
  run(resumed, true, &rb);
  EXPECT_EQ(ra, rb);
  EXPECT_GT(ra.size(), 240u);
  EXPECT_TRUE(file_bytes(plain + ".mdb") == file_bytes(resumed + ".mdb"));
}
