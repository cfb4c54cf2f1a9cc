// File I/O through the shared mapping: what a page write leaves at its one visible instant,
// byte-identical files with and without the mapping, writers killed at random points, and a
// second process seeing a first one's stores.
#include "dbio.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "recdb.h"
#include "tests/decoder.h"

using namespace dbtest;

namespace {

std::vector<uint8_t> file_bytes(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes a reader of a page uses: header, records and slot directory (all but the free gap).
std::vector<uint8_t> used_bytes(const uint8_t *pg, uint32_t P) {
  uint32_t fo = pg_free_offset(pg), sc = pg_slot_count(pg);
  uint32_t low = P - 4 - 2 * sc;
  std::vector<uint8_t> u(pg, pg + fo);
  u.insert(u.end(), pg + low, pg + P);
  return u;
}

const uint8_t *step_at = nullptr;
std::vector<uint8_t> at_step;
void note_step(const uint8_t *at, size_t n) {
  step_at = at;
  at_step.assign(at, at + n);
}

}  // namespace

using Io = DbTest;

TEST_F(Io, APageWriteChangesWhatReadersSeeInOneStore) {
  // A page with three records and an empty slot; each change is written through the mapping
  // or by a write call. Where the mapping is used, the file page just before the last store
  // must still mean the old page (only its free gap differs), and afterwards be the new page.
  ASSERT_EQ(db_setparam(2, 400), 1);
  DB_HANDLE *h = db_create(path("io").c_str(), 1);
  ASSERT_NE(h, nullptr);
  DB_EXTENT *f = h->files;
  const uint32_t P = 400;
  uint32_t page = db_newpage(h, f, 0, 1);
  ASSERT_NE(page, 0u);
  uint64_t off = db_pageoffset(page, P, f->base);
  std::vector<uint8_t> base(P);
  pg_format(base.data(), P, (page - 1) * 100, static_cast<int>(P - PG_OVERHEAD), 0, 0);
  auto put = [&](std::vector<uint8_t> &pg, uint32_t slot, const std::string &key) {
    std::vector<uint8_t> r = keyed(key, 5, "data", 1);
    uint16_t at = pg_free_offset(pg.data());
    memcpy(pg.data() + at, r.data(), r.size());
    pg_set_slot(pg.data(), P, slot, at);
    pg_set_free_offset(pg.data(), static_cast<uint16_t>(at + r.size()));
    pg_set_free_bytes(pg.data(), pg_free_bytes(pg.data()) - static_cast<int>(r.size() + 2));
    if (pg_slot_count(pg.data()) < slot + 1) pg_set_slot_count(pg.data(), slot + 1);
  };
  put(base, 0, "one");
  put(base, 1, "two");
  put(base, 2, "three");
  pg_set_slot(base.data(), P, 1, 0);  // slot 1 emptied (its bytes stay)
  struct Case {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> change;
    bool mapped;
  };
  std::vector<Case> cases = {
      {"record into a new slot", [&](std::vector<uint8_t> &pg) { put(pg, 3, "four"); }, true},
      {"record into the empty slot", [&](std::vector<uint8_t> &pg) { put(pg, 1, "again"); }, false},
      {"relation entry", [&](std::vector<uint8_t> &pg) {
         uint16_t r = pg_slot(pg.data(), P, 2);  // "three": entries after key, NUL and data
         db_wr16(pg.data() + r + 12 + 6 + 4 + REL_TYPE, 9);
         db_wr32(pg.data() + r + 12 + 6 + 4 + REL_DBKEY, 4711);
       }, true},
      {"next page link", [&](std::vector<uint8_t> &pg) { pg_set_next_page(pg.data(), P, 700); }, true},
      {"chain link and next page", [&](std::vector<uint8_t> &pg) {
         pg_set_prev_page(pg.data(), 99);
         pg_set_next_page(pg.data(), P, 700);
       }, false},
      {"records moved down", [&](std::vector<uint8_t> &pg) {
         uint16_t a = pg_slot(pg.data(), P, 0), b = pg_slot(pg.data(), P, 2);
         uint16_t fo = pg_free_offset(pg.data());
         memmove(pg.data() + a, pg.data() + b, fo - b);
         pg_set_slot(pg.data(), P, 0, 0);
         pg_set_slot(pg.data(), P, 2, a);
         pg_set_free_offset(pg.data(), static_cast<uint16_t>(fo - (b - a)));
       }, false},
  };
  db_testiostep(note_step);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(db_iowrite(f, off, base.data(), P), 1);
    std::vector<uint8_t> now = base;
    c.change(now);
    DbIoWays before = db_ioways;
    step_at = nullptr;
    ASSERT_EQ(db_iowritepage(f, off, now.data(), P), 1);
    EXPECT_EQ(db_ioways.mapped - before.mapped, c.mapped ? 1u : 0u);
    EXPECT_EQ(db_ioways.syscalls - before.syscalls, c.mapped ? 0u : 1u);
    if (c.mapped) {
      ASSERT_NE(step_at, nullptr);
      EXPECT_EQ(used_bytes(at_step.data(), P), used_bytes(base.data(), P));
    }
    std::vector<uint8_t> file = file_bytes(path("io.mdb"));
    ASSERT_GE(file.size(), off + P);
    EXPECT_TRUE(std::equal(now.begin(), now.end(), file.begin() + static_cast<long>(off)));
  }
  db_testiostep(nullptr);
  ASSERT_EQ(db_close(h), 1);
}

TEST_F(Io, ASmallWriteIsOneStoreExactlyWhenItsChangedBytesFitOneSingleStore) {
  // Writes of 1 to 16 bytes changing bytes at either end, inside or nowhere: a write is made by
  // one store (no write call) when it changes nothing, or when its changed bytes lie within the
  // widest single store that fits it and its size is one a store takes whole (1, 2, 4, 8, 16);
  // otherwise by a write call. Either way the file holds the new bytes.
  db_settings = DbSettings{};
  ASSERT_EQ(db_setparam(2, 4096), 1);
  const std::string base = path("small");
  DB_HANDLE *h = db_create(base.c_str(), 1);
  ASSERT_NE(h, nullptr);
  DB_EXTENT *f = h->files;
  const uint32_t page = db_newpage(h, f, 0, 1);
  ASSERT_NE(page, 0u);
  const uint64_t at = db_pageoffset(page, 4096, f->base) + 200;
  std::vector<uint8_t> now(16, 0);
  ASSERT_EQ(db_iowrite(f, at, now.data(), 16), 1);
  for (size_t n = 1; n <= 16; ++n) {
    const std::vector<std::vector<size_t>> changed = {
        {}, {0}, {n - 1}, {n / 2}, {0, n - 1}, {1, n - 2}, {n / 3, (2 * n) / 3}};
    for (auto d : changed) {
      std::vector<uint8_t> nw(now.begin(), now.begin() + static_cast<long>(n));
      bool any = false;
      size_t lo = n, hi = 0;
      for (size_t i : d)
        if (i < n && nw[i] == now[i]) {
          nw[i] = static_cast<uint8_t>(now[i] + 1 + i);
          any = true;
          lo = std::min(lo, i);
          hi = std::max(hi, i + 1);
        }
      const size_t w = n >= 16 ? 16 : n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 1;
      const bool one_store = !any || (hi - lo <= w && (n >= 16 || w == n));
      const DbIoWays before = db_ioways;
      ASSERT_EQ(db_iowrite(f, at, nw.data(), n), 1);
      SCOPED_TRACE(std::to_string(n) + " bytes, changed " + std::to_string(lo) + ".." + std::to_string(hi));
      EXPECT_EQ(db_ioways.mapped - before.mapped, one_store ? 1u : 0u);
      EXPECT_EQ(db_ioways.syscalls - before.syscalls, one_store ? 0u : 1u);
      std::vector<uint8_t> got(n);
      ASSERT_EQ(db_ioread(f, at, got.data(), n), 1);
      EXPECT_EQ(got, nw);
      std::copy(nw.begin(), nw.end(), now.begin());
    }
  }
  ASSERT_EQ(db_close(h), 1);
}

TEST_F(Io, AWideChangeToPagesAddedAfterTheMappingGoesThroughTheMappingWithNoWriteCall) {
  // Two pages are added to a mapped file (the file grows past the length it was mapped at);
  // then changes that reach across a system page boundary, or over most of a page, are
  // written: each is made in the mapping through the mapped journal (no write call), leaves
  // no journal record behind, and gives the file the same bytes as with mapping off.
  struct Case {
    const char *name;
    int64_t from;  // offset of the change from the first system page boundary after the pages' start
    uint32_t n;
  };
  const Case cases[] = {{"across a boundary", -100, 200}, {"most of a page", -4000, 4050}, {"short", -3, 9}};
  std::vector<uint8_t> out[2];
  for (int mapped = 1; mapped >= 0; --mapped) {
    SCOPED_TRACE(mapped ? "mapped" : "write calls");
    db_settings = DbSettings{};
    ASSERT_EQ(db_setparam(2, 4096), 1);
    db_testmapping(mapped);
    const std::string base = path("wide" + std::to_string(mapped));
    DB_HANDLE *h = db_create(base.c_str(), 1);
    ASSERT_NE(h, nullptr);
    DB_EXTENT *f = h->files;
    const uint32_t P = 4096;
    uint64_t len0 = 0;
    ASSERT_EQ(db_iolength(f, &len0), 1);
    const uint32_t page = db_newpage(h, f, 0, 1);
    ASSERT_NE(page, 0u);
    ASSERT_EQ(db_newpage(h, f, 0, 1), page + 1);
    const uint64_t off = db_pageoffset(page, P, f->base);
    ASSERT_GE(off, len0);  // both pages lie past the length the file was mapped at
    std::vector<uint8_t> pg(P);
    for (uint32_t g = 0; g < 2; ++g) {
      pg_format(pg.data(), P, (page + g - 1) * 100, static_cast<int>(P - PG_OVERHEAD), 0, 0);
      ASSERT_EQ(db_iowrite(f, off + g * P, pg.data(), P), 1);
    }
    const uint64_t boundary = (off + 4096) / 4096 * 4096;
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<uint8_t> bytes(c.n);
      for (uint32_t i = 0; i < c.n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + c.n);
      const uint64_t at = boundary + c.from;
      ASSERT_GE(at, off);
      ASSERT_LE(at + c.n, off + 2 * P);
      const DbIoWays before = db_ioways;
      ASSERT_EQ(db_iowrite(f, at, bytes.data(), c.n), 1);
      if (mapped) {
        EXPECT_EQ(db_ioways.syscalls, before.syscalls);
        EXPECT_EQ(db_ioways.journaled - before.journaled, 1u);
        std::vector<uint8_t> jnl = file_bytes(base + ".mdb.jnl");
        if (jnl.size() >= 4) {
          EXPECT_EQ(rd32(jnl.data()), 0u);  // no record left
        }
      }
      std::vector<uint8_t> file = file_bytes(base + ".mdb");
      ASSERT_GE(file.size(), at + c.n);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(at)));
    }
    ASSERT_EQ(db_close(h), 1);
    out[mapped] = file_bytes(base + ".mdb");
  }
  db_testmapping(1);
  EXPECT_TRUE(out[0] == out[1]);
}

TEST_F(Io, AChangeSetIsOneStoreOnlyWhenAllItsLiveChangesLieInOneWindowOfOnePage) {
  // Two pages, each with records up to offset 100 and two slots (its gap is [100, P - 8)).
  // A set of changes is made by one store when every byte it changes outside the gaps lies in
  // one 16-byte window of one page, else through the mapped journal; either way the file gets
  // every change's bytes. Changes may hold unchanged bytes at their ends or span a gap's edge.
  const uint32_t P = 400;
  ASSERT_EQ(db_setparam(2, static_cast<int16_t>(P)), 1);
  DB_HANDLE *h = db_create(path("set").c_str(), 1);
  ASSERT_NE(h, nullptr);
  DB_EXTENT *f = h->files;
  const uint32_t page = db_newpage(h, f, 0, 1);
  ASSERT_NE(page, 0u);
  ASSERT_EQ(db_newpage(h, f, 0, 1), page + 1);
  const uint64_t off[2] = {db_pageoffset(page, P, f->base), db_pageoffset(page + 1, P, f->base)};
  std::vector<uint8_t> base[2];
  for (int g = 0; g < 2; ++g) {
    base[g].assign(P, 0);
    uint8_t *pg = base[g].data();
    pg_format(pg, P, (page + g - 1) * 100, static_cast<int>(P - PG_OVERHEAD), 0, 0);
    for (uint32_t i = PG_RECORDS; i < 100; ++i) pg[i] = static_cast<uint8_t>(i * 3 + g);
    pg_set_slot(pg, P, 0, PG_RECORDS);
    pg_set_slot(pg, P, 1, 60);
    pg_set_slot_count(pg, 2);
    pg_set_free_offset(pg, 100);
  }
  // A change: page g, page offset, length, and the new bytes' value at each offset (a copy of
  // the old byte where `keep` says so).
  struct Change {
    int g;
    uint32_t at, n;
  };
  struct Case {
    const char *name;
    std::vector<Change> changes;
    bool one_store;
  };
  const uint32_t gap_end = P - 8;
  const Case cases[] = {
      {"gap only, both pages", {{0, 120, 30}, {1, 200, 10}}, true},
      {"one window of live bytes and gap bytes", {{0, 40, 12}, {0, 150, 40}}, true},
      {"one window across two changes of one page", {{0, 40, 4}, {0, 50, 6}, {1, 300, 8}}, true},
      {"live bytes over 17 bytes", {{0, 40, 4}, {0, 53, 4}}, false},
      {"live bytes in two pages", {{0, 40, 4}, {1, 40, 4}}, false},
      {"a change over the gap's start", {{1, 92, 20}}, true},
      {"a change over the gap's end", {{1, gap_end - 6, 10}}, true},
      {"a change over a whole page's gap and both its edges", {{0, 90, gap_end - 90 + 8}}, false},
      {"unchanged ends around one window", {{0, 30, 40}}, true},
      {"unchanged ends around live bytes far apart", {{0, 30, 60}}, false},
  };
  // New bytes: each changed offset gets a new value, but for "unchanged ends" cases where only
  // [44, 52) (one window) or [40, 44) and [80, 84) change.
  auto new_byte = [&](const Case &c, int g, uint32_t i) -> uint8_t {
    uint8_t old = base[g][i];
    std::string name = c.name;
    if (name == "unchanged ends around one window" && (i < 44 || i >= 52)) return old;
    if (name == "unchanged ends around live bytes far apart" && !(i >= 40 && i < 44) && !(i >= 80 && i < 84))
      return old;
    return static_cast<uint8_t>(old ^ 0x5a);
  };
  db_testiostep(note_step);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int g = 0; g < 2; ++g) ASSERT_EQ(db_iowrite(f, off[g], base[g].data(), P), 1);
    std::vector<uint8_t> want[2] = {base[0], base[1]};
    std::vector<std::vector<uint8_t>> bytes;
    for (const Change &x : c.changes) {
      std::vector<uint8_t> b(x.n);
      for (uint32_t i = 0; i < x.n; ++i) want[x.g][x.at + i] = b[i] = new_byte(c, x.g, x.at + i);
      bytes.push_back(b);
    }
    std::vector<DbIoChange> set;
    for (size_t i = 0; i < c.changes.size(); ++i)
      set.push_back({off[c.changes[i].g] + c.changes[i].at, bytes[i].data(), c.changes[i].n});
    const DbIoWays before = db_ioways;
    step_at = nullptr;
    ASSERT_EQ(db_iowritechanges(f, set.data(), static_cast<int>(set.size())), 1);
    EXPECT_EQ(db_ioways.syscalls, before.syscalls);
    EXPECT_EQ(db_ioways.mapped - before.mapped, 1u);
    EXPECT_EQ(db_ioways.journaled - before.journaled, c.one_store ? 0u : 1u);
    if (c.one_store && step_at) {
      // Just before the one store, each page still means what it meant.
      int g = step_at == db_iopeek(f, off[0], P) ? 0 : 1;
      EXPECT_EQ(used_bytes(at_step.data(), P), used_bytes(base[g].data(), P));
    }
    std::vector<uint8_t> file = file_bytes(path("set.mdb"));
    ASSERT_GE(file.size(), off[1] + P);
    for (int g = 0; g < 2; ++g)
      EXPECT_TRUE(std::equal(want[g].begin(), want[g].end(), file.begin() + static_cast<long>(off[g]))) << g;
  }
  db_testiostep(nullptr);
  ASSERT_EQ(db_close(h), 1);
}

namespace {

// Stores, relates, modifies, deletes and indexed stores in a fixed pseudo-random order, with
// records small, large (continued) and growing relation chains.
void workload(DB_HANDLE *h) {
  DB_TYPE *t = db_defentity(h, "Node", 2, 0);
  DB_TYPE *x = db_defentity(h, "Indexed", 0, 1);
  DB_TYPE *rel = db_defrel(h, "links", "linked by");
  ASSERT_TRUE(t && x && rel);
  std::mt19937 rng(1717);
  std::vector<uint32_t> keys;
  for (int i = 0; i < 3000; ++i) {
    std::string key = "k" + std::to_string(rng() % 5000);
    std::string data(i % 17 == 0 ? 700 : 16, static_cast<char>('a' + i % 26));
    db_state = 0;
    switch (rng() % 8) {
      case 0: case 1: case 2: {
        uint32_t k = db_store(h, t, key.c_str(), data.data(), 16);
        if (k) keys.push_back(k);
        break;
      }
      case 3:
        db_store(h, x, key.c_str(), data.data(), static_cast<int16_t>(data.size()));
        break;
      case 4:
        if (keys.size() > 2) db_relate(h, rel, keys[rng() % keys.size()], keys[rng() % 3]);
        break;
      case 5:
        if (!keys.empty()) db_modify(h, keys[rng() % keys.size()], "0123456789abcdef");
        break;
      case 6:
        db_delete(h, t, key.c_str());
        break;
      default:
        db_delete(h, x, key.c_str());
        break;
    }
  }
}

}  // namespace

namespace {

int changes_left = -1;
void exit_in_change() {
  if (changes_left-- == 0) _exit(0);
}

}  // namespace

TEST_F(Io, AWriteStoppedWhileAnotherOpenLivesIsFinishedOnceBothHaveEnded) {
  // An open of the file lives while a child's open stores indexed records and, from its 300th
  // store on, stops half-way through its n-th change set through the journal (its record
  // complete). The living open then either closes, having used the journal before the child
  // came, or first makes a journaled store of its own under another type, taking a journal
  // slot only now. Then an open must find every store the child made and a sound tree.
  const uint32_t P = 4096;
  for (bool claims_late : {false, true}) {
    SCOPED_TRACE(claims_late ? "takes a slot after the child ended" : "had a slot before the child came");
    for (int n = 0; n < 6; ++n) {
      SCOPED_TRACE(n);
      db_settings = DbSettings{};
      ASSERT_EQ(db_setparam(2, static_cast<int16_t>(P)), 1);
      const std::string base = path("alive" + std::to_string(claims_late) + std::to_string(n));
      DB_HANDLE *h = db_create(base.c_str(), 500);
      ASSERT_NE(h, nullptr);
      ASSERT_NE(db_defentity(h, "Prog", 0, 1), nullptr);
      ASSERT_NE(db_defentity(h, "Side", 0, 1), nullptr);
      ASSERT_EQ(db_close(h), 1);
      DB_HANDLE *o = db_open(base.c_str());
      ASSERT_NE(o, nullptr);
      DB_TYPE *side = db_gettype(o, "Side");
      ASSERT_NE(side, nullptr);
      int side_keys = 0;
      auto side_store = [&]() {
        for (int i = 0; i < 150; ++i)  // enough for a change set through the journal
          ASSERT_NE(db_store(o, side, ("s" + std::to_string(side_keys++)).c_str(), "side", 4), 0u);
      };
      if (!claims_late) side_store();
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(fds[0]);
        DB_HANDLE *c = db_open(base.c_str());
        DB_TYPE *t = c ? db_gettype(c, "Prog") : nullptr;
        if (!t) _exit(2);
        for (int i = 0; i < 3000; ++i) {
          if (i == 300) {
            changes_left = n;
            db_testchangestep(exit_in_change);
          }
          char key[32];
          snprintf(key, sizeof key, "R%08u.%d", static_cast<unsigned>((i * 2654435761u) % 100000000u), i);
          uint32_t k = db_store(c, t, key, "data", 4);
          if (!k) _exit(4);
          if (write(fds[1], &i, sizeof i) != sizeof i) _exit(5);
        }
        _exit(1);
      }
      close(fds[1]);
      int stored = 0, i;
      while (read(fds[0], &i, sizeof i) == sizeof i) stored = i + 1;
      close(fds[0]);
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
      if (claims_late) side_store();
      ASSERT_EQ(db_close(o), 1);
      o = db_open(base.c_str());
      ASSERT_NE(o, nullptr);
      DB_TYPE *t = db_gettype(o, "Prog");
      for (int j = 0; j < stored; ++j) {
        char key[32];
        snprintf(key, sizeof key, "R%08u.%d", static_cast<unsigned>((j * 2654435761u) % 100000000u), j);
        ASSERT_NE(db_find(o, t, key, nullptr, 0), 0u) << j;
      }
      uint32_t dicts[2] = {t->dict_dbkey, db_gettype(o, "Side")->dict_dbkey};
      ASSERT_EQ(db_close(o), 1);
      Db db;
      std::string err;
      ASSERT_TRUE(load(base, &db, &err)) << err;
      for (uint32_t d : dicts) {
        IndexTree it = index_tree(db, index_root(db, d));
        EXPECT_TRUE(it.problems.empty()) << it.problems.front();
      }
    }
  }
}

TEST_F(Io, AKeyedStoreIntoTheMappedPageChangesWhatReadersSeeInOneStore) {
  // Keyed stores into one bucket's page, each placed straight into the mapped file: no write
  // call, and at the single store the page a reader sees is still the old page (only its free
  // gap holds the new record and slot entry); afterwards it is the new page with the record.
  DB_HANDLE *h = db_create(path("place").c_str(), 1);
  ASSERT_NE(h, nullptr);
  DB_TYPE *t = db_defentity(h, "T", 0, 0);
  ASSERT_NE(t, nullptr);
  const uint32_t first = db_store(h, t, "first", "0123456789", 10);
  ASSERT_NE(first, 0u);
  DB_EXTENT *f = h->files;
  const uint32_t P = f->page_size;
  const uint64_t off = db_pageoffset(db_localpage(f, first), P, f->base);
  db_testiostep(note_step);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const std::string key = "key" + std::to_string(i), data(10 + i, static_cast<char>('a' + i));
    std::vector<uint8_t> file = file_bytes(path("place.mdb"));
    ASSERT_GE(file.size(), off + P);
    const std::vector<uint8_t> before(file.begin() + static_cast<long>(off),
                                      file.begin() + static_cast<long>(off + P));
    const DbIoWays ways = db_ioways;
    step_at = nullptr;
    const uint32_t k = db_store(h, t, key.c_str(), data.data(), static_cast<int16_t>(data.size()));
    ASSERT_EQ(db_pagekey(k, f->slots), db_pagekey(first, f->slots));
    EXPECT_EQ(db_ioways.syscalls, ways.syscalls);
    EXPECT_EQ(db_ioways.journaled, ways.journaled);
    ASSERT_NE(step_at, nullptr);
    EXPECT_EQ(used_bytes(at_step.data(), P), used_bytes(before.data(), P));
    file = file_bytes(path("place.mdb"));
    const uint8_t *pg = file.data() + off;
    EXPECT_EQ(pg_slot_count(pg), pg_slot_count(before.data()) + 1);
    const uint16_t at = pg_slot(pg, P, k % f->slots);
    EXPECT_EQ(at, pg_free_offset(before.data()));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pg + at + 12)), key);
    EXPECT_EQ(0, memcmp(pg + at + 12 + key.size() + 1, data.data(), data.size()));
    // The record and its slot entry were in the gap before the store.
    const size_t slot_at = pg_slot_off(P, k % f->slots), len = 12 + key.size() + 1 + data.size();
    EXPECT_EQ(0, memcmp(at_step.data() + at, pg + at, len));
    EXPECT_EQ(0, memcmp(at_step.data() + slot_at, pg + slot_at, 2));
    char got[64] = {};
    EXPECT_EQ(db_find(h, t, key.c_str(), got, 40), k);
  }
  db_testiostep(nullptr);
  ASSERT_EQ(db_close(h), 1);
}

TEST_F(Io, FilesAreByteIdenticalWithAndWithoutTheMapping) {
  for (int P : {400, 4096}) {
    SCOPED_TRACE(P);
    std::vector<uint8_t> out[2];
    for (int mapped = 0; mapped < 2; ++mapped) {
      db_settings = DbSettings{};
      ASSERT_EQ(db_setparam(2, static_cast<int16_t>(P)), 1);
      db_testmapping(mapped);
      std::string base = path("same" + std::to_string(mapped));
      DB_HANDLE *h = db_create(base.c_str(), 2000);
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(h->files->map != nullptr, mapped == 1);
      uint64_t journaled = db_ioways.journaled;
      workload(h);
      EXPECT_GT(db_ioways.journaled, journaled);
      ASSERT_EQ(db_close(h), 1);
      // The journal beside the file goes with the last open that wrote through it.
      EXPECT_FALSE(std::ifstream(base + ".mdb.jnl").good());
      out[mapped] = file_bytes(base + ".mdb");
      // Reads leave a page's free gap out, which holds zeros in every file these
      // operations write.
      Db db;
      std::string err;
      ASSERT_TRUE(load(base, &db, &err)) << err;
      for (uint32_t g = 1; g <= db.total_pages(); ++g) {
        const uint8_t *pg = db.page(g);
        uint32_t fo = rd16(pg + 6), sc = rd32(pg + 12);
        if (fo < 24 || fo > db.P - 4 - 2 * sc) continue;
        for (uint32_t i = fo; i < db.P - 4 - 2 * sc; ++i) ASSERT_EQ(pg[i], 0) << "page " << g;
      }
    }
    db_testmapping(1);
    EXPECT_GT(out[0].size(), 20000u);
    EXPECT_TRUE(out[0] == out[1]);
  }
}

namespace {

std::string node_key(int round, int i) { return "r" + std::to_string(round) + "n" + std::to_string(i); }

}  // namespace

// A SIGKILL can stop one pwrite of a page between two 4096-byte units of the file (the test
// AWriteStoppedBetweenTwoSystemPagesLosesNothingReturned makes it happen at a chosen write); the
// journal must make good what such a kill leaves.
TEST_F(Io, KilledWriterLosesNoReturnedStoreOrRelate) {
  // Default settings, writes through the mapping: a child stores records and relates each to
  // the one before and is killed at a random point. Every store and relate that had returned
  // is in the file and the file is sound. Half the rounds hold the in-use marker, as a loader.
  for (int P : {400, 4096}) {
    SCOPED_TRACE(P);
    db_settings = DbSettings{};
    ASSERT_EQ(db_setparam(2, static_cast<int16_t>(P)), 1);
    const std::string base = path("kill" + std::to_string(P));
    DB_HANDLE *h = db_create(base.c_str(), 500);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(db_defentity(h, "Node", 1, 0), nullptr);
    ASSERT_NE(db_defrel(h, "next", "previous"), nullptr);
    ASSERT_EQ(db_close(h), 1);
    std::mt19937 rng(P);
    std::vector<std::pair<int, int>> acked;  // round, count of records stored and related
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(round);
      int fds[2], hold[2];
      ASSERT_EQ(pipe(fds), 0);
      ASSERT_EQ(pipe(hold), 0);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(fds[0]);
        close(hold[1]);
        DB_HANDLE *c = db_open(base.c_str());
        if (!c) _exit(2);
        if (round % 2 && !db_inuse(c, 1)) _exit(3);
        DB_TYPE *t = db_gettype(c, "Node");
        DB_TYPE *r = db_gettype(c, "next");
        uint32_t last = 0;
        for (int i = 0; i < 4000; ++i) {
          std::string key = node_key(round, i);
          std::string data = std::string(i % 11 == 0 ? 600 : 20, static_cast<char>('a' + i % 26));
          uint32_t k = db_store(c, t, key.c_str(), data.data(), 20);
          if (!k) _exit(4);
          if (last && !db_relate(c, r, last, k)) _exit(5);
          last = k;
          if (write(fds[1], &i, sizeof i) != sizeof i) _exit(6);
        }
        char x;
        if (read(hold[0], &x, 1) < 0) _exit(7);  // stays until killed
        _exit(0);
      }
      close(fds[1]);
      close(hold[0]);
      int target = 1 + static_cast<int>(rng() % 3000), got = 0, i = -1;
      while (got < target && read(fds[0], &i, sizeof i) == sizeof i) ++got;
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      while (read(fds[0], &i, sizeof i) == sizeof i) {
      }
      close(fds[0]);
      close(hold[1]);
      ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
      acked.emplace_back(round, i + 1);

      DB_HANDLE *o = db_open(base.c_str());
      ASSERT_NE(o, nullptr) << db_state;
      if (round % 2) {
        ASSERT_EQ(db_inuse(o, 0), 1);  // the killed loader left its marker
      }
      DB_TYPE *t = db_gettype(o, "Node");
      DB_TYPE *r = db_gettype(o, "next");
      DB_TYPE *back = db_gettype(o, "previous");
      ASSERT_TRUE(t && r && back);
      for (auto [rd, n] : acked) {
        uint32_t prev = 0;
        for (int k = 0; k < n; ++k) {
          db_state = 0;
          uint32_t dk = db_find(o, t, node_key(rd, k).c_str(), nullptr, 0);
          ASSERT_NE(dk, 0u) << node_key(rd, k);
          if (prev) {  // both sides of the relationship (2: related)
            ASSERT_EQ(db_isrel(o, r, prev, dk), 2) << node_key(rd, k);
            ASSERT_EQ(db_isrel(o, back, dk, prev), 2) << node_key(rd, k);
          }
          prev = dk;
        }
      }
      ASSERT_EQ(db_close(o), 1);
      Db db;
      std::string err;
      ASSERT_TRUE(load(base, &db, &err)) << err;
      std::vector<std::string> bad = check(db);
      EXPECT_TRUE(bad.empty()) << bad.front();
    }
  }
}

TEST_F(Io, ASecondProcessSeesEveryCompletedStore) {
  // Neither process holds the in-use marker. The child stores and reports each key; this
  // process, with a handle open from before the first store, finds every reported key, and a
  // handle opened afterwards finds them too. Then this process stores a record and the child,
  // its handle still open, finds it.
  const std::string base = path("two");
  DB_HANDLE *h = db_create(base.c_str(), 200);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(db_defentity(h, "Node", 0, 0), nullptr);
  ASSERT_EQ(db_close(h), 1);
  DB_HANDLE *mine = db_open(base.c_str());
  ASSERT_NE(mine, nullptr);
  DB_TYPE *t = db_gettype(mine, "Node");
  ASSERT_NE(t, nullptr);
  int acks[2], go[2];
  ASSERT_EQ(pipe(acks), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(acks[0]);
    close(go[1]);
    DB_HANDLE *c = db_open(base.c_str());
    if (!c) _exit(2);
    DB_TYPE *ct = db_gettype(c, "Node");
    for (int i = 0; i < 300; ++i) {
      std::string key = "c" + std::to_string(i);
      uint32_t k = db_store(c, ct, key.c_str(), "child data", 10);
      if (!k || write(acks[1], &k, sizeof k) != sizeof k) _exit(3);
    }
    char x = 0;
    if (read(go[0], &x, 1) != 1) _exit(4);
    db_state = 0;
    _exit(db_find(c, ct, "parent", nullptr, 0) != 0 ? 0 : 5);
  }
  close(acks[1]);
  close(go[0]);
  std::vector<uint32_t> got;
  uint32_t k = 0;
  while (got.size() < 300 && read(acks[0], &k, sizeof k) == sizeof k) {
    got.push_back(k);
    std::string key = "c" + std::to_string(got.size() - 1);
    db_state = 0;
    ASSERT_EQ(db_find(mine, t, key.c_str(), nullptr, 0), k) << key;
  }
  ASSERT_EQ(got.size(), 300u);
  DB_HANDLE *later = db_open(base.c_str());
  ASSERT_NE(later, nullptr);
  DB_TYPE *lt = db_gettype(later, "Node");
  for (size_t i = 0; i < got.size(); ++i) {
    db_state = 0;
    ASSERT_EQ(db_find(later, lt, ("c" + std::to_string(i)).c_str(), nullptr, 0), got[i]);
  }
  ASSERT_EQ(db_close(later), 1);
  db_state = 0;
  ASSERT_NE(db_store(mine, t, "parent", "parent data", 11), 0u);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  close(acks[0]);
  close(go[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  ASSERT_EQ(db_close(mine), 1);
}

namespace {

int splits_left = 0;
void stop_at_split() {
  if (splits_left-- == 0) _exit(0);
}

}  // namespace

// Without the journal this loses relates: a page write by one system call is not all or nothing
// under a kill when the page spans two 4096-byte units, and the in-place growth of a relation
// entry area is such a write.
TEST_F(Io, AWriteStoppedBetweenTwoSystemPagesLosesNothingReturned) {
  // A kill that comes while the kernel copies a write call's first 4096-byte unit of the file
  // leaves the first part of the write done and the rest not. Pages of 4096 bytes lie across
  // two such units (the bucket directory before them is not a multiple of 4096 bytes long). A
  // child stores and relates records and stops so after its n-th such write, n = 0, 1, ...:
  // every store and relate that had returned is still there and the file is sound.
  ASSERT_EQ(db_setparam(2, 4096), 1);
  const std::string base = path("split");
  DB_HANDLE *h = db_create(base.c_str(), 500);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(db_defentity(h, "Node", 1, 0), nullptr);
  ASSERT_NE(db_defrel(h, "next", "previous"), nullptr);
  ASSERT_EQ(db_close(h), 1);
  const std::vector<uint8_t> pristine = file_bytes(base + ".mdb");
  for (int marker = 0; marker < 2; ++marker) {
    for (int n = 0; n < 6; ++n) {
      SCOPED_TRACE("marker " + std::to_string(marker) + ", stopped at split write " + std::to_string(n));
      {
        std::ofstream out(base + ".mdb", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(pristine.data()), static_cast<std::streamsize>(pristine.size()));
      }
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(fds[0]);
        DB_HANDLE *c = db_open(base.c_str());
        if (!c) _exit(2);
        if (marker && !db_inuse(c, 1)) _exit(3);
        DB_TYPE *t = db_gettype(c, "Node");
        DB_TYPE *r = db_gettype(c, "next");
        splits_left = n;
        db_testsplitwrite(stop_at_split);
        uint32_t last = 0;
        for (int i = 0; i < 300; ++i) {
          std::string key = node_key(0, i);
          uint32_t k = db_store(c, t, key.c_str(), "twenty bytes of data", 20);
          if (!k) _exit(4);
          if (last && !db_relate(c, r, last, k)) _exit(5);
          last = k;
          if (write(fds[1], &i, sizeof i) != sizeof i) _exit(6);
        }
        _exit(1);
      }
      close(fds[1]);
      int i = -1, acked = 0;
      while (read(fds[0], &i, sizeof i) == sizeof i) acked = i + 1;
      close(fds[0]);
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with " << WEXITSTATUS(status);
      DB_HANDLE *o = db_open(base.c_str());
      ASSERT_NE(o, nullptr) << db_state;
      DB_TYPE *t = db_gettype(o, "Node");
      DB_TYPE *r = db_gettype(o, "next");
      ASSERT_TRUE(t && r);
      uint32_t prev = 0;
      for (int k = 0; k < acked; ++k) {
        db_state = 0;
        uint32_t dk = db_find(o, t, node_key(0, k).c_str(), nullptr, 0);
        ASSERT_NE(dk, 0u) << node_key(0, k) << " of " << acked;
        if (prev) {
          ASSERT_EQ(db_isrel(o, r, prev, dk), 2) << node_key(0, k) << " of " << acked;
        }
        prev = dk;
      }
      ASSERT_EQ(db_close(o), 1);
      Db db;
      std::string err;
      ASSERT_TRUE(load(base, &db, &err)) << err;
      std::vector<std::string> bad = check(db);
      EXPECT_TRUE(bad.empty()) << bad.front();
    }
  }
}

namespace {

int pause_fd = -1, resume_fd = -1;
int split_count = 0;
// Stops at the file write of the first journaled write (the second write spanning two system
// pages from its journal record on): tells the parent, waits for a byte, ends.
void pause_at_file_write() {
  if (db_ioways.journaled == 0 || ++split_count != 2) return;
  char x = 1;
  if (write(pause_fd, &x, 1) != 1) _exit(8);
  if (read(resume_fd, &x, 1) < 0) _exit(9);
  _exit(0);
}

}  // namespace

TEST_F(Io, AnOpenFinishesAStoppedWriteOnlyOnceItsWriterHasEndedAndOnlyOnTheFileItStopped) {
  // A child stores and relates until the file write of its first journaled write has done its
  // first system page, and pauses there. While it lives, an open in this process leaves the
  // half-written file as it is (the child still owns its journal record). Once the child has
  // ended: with the file as the child left it, an open completes the write; with the file
  // replaced meanwhile by its earlier copy, the open leaves it alone.
  ASSERT_EQ(db_setparam(2, 4096), 1);
  const std::string base = path("resume");
  DB_HANDLE *h = db_create(base.c_str(), 500);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(db_defentity(h, "Node", 1, 0), nullptr);
  ASSERT_NE(db_defrel(h, "next", "previous"), nullptr);
  ASSERT_EQ(db_close(h), 1);
  const std::vector<uint8_t> pristine = file_bytes(base + ".mdb");
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "file replaced" : "file as left");
    {
      std::ofstream out(base + ".mdb", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char *>(pristine.data()), static_cast<std::streamsize>(pristine.size()));
    }
    int paused[2], resume[2];
    ASSERT_EQ(pipe(paused), 0);
    ASSERT_EQ(pipe(resume), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(paused[0]);
      close(resume[1]);
      pause_fd = paused[1];
      resume_fd = resume[0];
      DB_HANDLE *c = db_open(base.c_str());
      if (!c) _exit(2);
      DB_TYPE *t = db_gettype(c, "Node");
      DB_TYPE *r = db_gettype(c, "next");
      db_testsplitwrite(pause_at_file_write);
      uint32_t last = 0;
      for (int i = 0; i < 300; ++i) {
        uint32_t k = db_store(c, t, node_key(0, i).c_str(), "twenty bytes of data", 20);
        if (!k || (last && !db_relate(c, r, last, k))) _exit(4);
        last = k;
      }
      _exit(5);  // no journaled write came
    }
    close(paused[1]);
    close(resume[0]);
    char x = 0;
    ASSERT_EQ(read(paused[0], &x, 1), 1);
    const std::vector<uint8_t> torn = file_bytes(base + ".mdb");
    DB_HANDLE *o = db_open(base.c_str());
    ASSERT_NE(o, nullptr) << db_state;
    ASSERT_EQ(db_close(o), 1);
    EXPECT_TRUE(file_bytes(base + ".mdb") == torn);  // the living writer's record is not used
    ASSERT_EQ(write(resume[1], "x", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    close(paused[0]);
    close(resume[1]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    EXPECT_TRUE(file_bytes(base + ".mdb") == torn);
    if (replaced) {
      std::ofstream out(base + ".mdb", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char *>(pristine.data()), static_cast<std::streamsize>(pristine.size()));
    }
    o = db_open(base.c_str());
    ASSERT_NE(o, nullptr) << db_state;
    ASSERT_EQ(db_close(o), 1);
    std::vector<uint8_t> after = file_bytes(base + ".mdb");
    if (replaced) {
      EXPECT_TRUE(after == pristine);
    } else {
      ASSERT_EQ(after.size(), torn.size());
      EXPECT_FALSE(after == torn);  // the stopped write was made whole
      size_t diff = 0, first = after.size(), last = 0;
      for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != torn[i]) {
          ++diff;
          if (first == after.size()) first = i;
          last = i;
        }
      // Only what lay beyond the first system page of the stopped write changed.
      EXPECT_EQ(first / 4096, last / 4096) << diff;
    }
    Db db;
    std::string err;
    ASSERT_TRUE(load(base, &db, &err)) << err;
    std::vector<std::string> bad = check(db);
    EXPECT_TRUE(bad.empty()) << bad.front();
  }
}
